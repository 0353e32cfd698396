// Scalar forms of the chroma rows' vector rule.
#include <cmath>

#include "imaging/colorcorrect/basecc/chroma_rows.h"

namespace BaseCC {

namespace {

inline int32_t RoundEven(float v) { return static_cast<int32_t>(std::nearbyint(v)); }
inline uint8_t Saturate8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
inline float Offset(uint8_t b) { return static_cast<float>(int32_t(b) - 128); }

// The chroma pair after the operation, before the 128 is added back.
struct Rotated {
    float p, q;
};
// Both results use the unrotated u and v: cosine 0 and sine 1 turn u = 10, v = 20 into p = 20, q =
// -10.
inline Rotated Hue(float u, float v, const ChromaCoefficients& c) { return {u * c.cosine + v * c.sine, v * c.cosine - u * c.sine}; }
inline Rotated Saturation(float u, float v, const ChromaCoefficients& c) { return {u * c.gain, v * c.gain}; }

// The two modes part at the low end: x = -128 gives -127 + 128 = 1 with clamp127 and 0 without it.
// At the high end both stop at 255.
inline uint8_t Finish(float x, bool clamp127) {
    if (clamp127) {
        const int32_t o = RoundEven(x);
        return static_cast<uint8_t>((o < -127 ? -127 : o > 127 ? 127 : o) + 128);
    }
    return Saturate8(RoundEven(x + 128.0f));
}

// The operation is a template argument, so one loop serves both rows and the callee is fixed at
// compile time.
template <Rotated (*Op)(float, float, const ChromaCoefficients&)>
void PlanarRow(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr, int32_t samples,
               const ChromaCoefficients& c, bool clamp127) {
    for (int32_t i = 0; i < samples; ++i) {
        // Both samples are read before either is stored: hue needs the old Cb for the new Cr, also
        // when source and destination are the same row.
        const Rotated r = Op(Offset(srcCb[i]), Offset(srcCr[i]), c);
        dstCb[i] = Finish(r.p, clamp127);
        dstCr[i] = Finish(r.q, clamp127);
    }
}

}  // namespace

void huePlanarRow_scalar(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr, int32_t samples,
                         const ChromaCoefficients& c, bool clamp127) {
    PlanarRow<Hue>(dstCb, dstCr, srcCb, srcCr, samples, c, clamp127);
}
void saturationPlanarRow_scalar(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                                int32_t samples, const ChromaCoefficients& c, bool clamp127) {
    PlanarRow<Saturation>(dstCb, dstCr, srcCb, srcCr, samples, c, clamp127);
}

}  // namespace BaseCC
