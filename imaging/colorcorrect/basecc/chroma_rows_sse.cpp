// SSE forms of the chroma rows: single-precision arithmetic in SSE registers, the integer work in
// MMX registers; four samples of each plane a step.
#include <xmmintrin.h>

#include <cstring>

#include "imaging/colorcorrect/basecc/chroma_rows_vector.h"

namespace BaseCC {

namespace {

struct Sse {
    // Four words 0..255 (or 1..255 with clamp127).
    static __m64 Finish(const Vectors& k, __m128 x, bool clamp127) {
        if (clamp127) {
            __m64 o = _mm_cvtps_pi16(x);
            o = _mm_min_pi16(_mm_max_pi16(o, _mm_set1_pi16(-127)), _mm_set1_pi16(127));
            return _mm_add_pi16(o, _mm_set1_pi16(128));
        }
        const __m64 o = _mm_cvtps_pi16(_mm_add_ps(x, k.bias));
        return _mm_min_pi16(_mm_max_pi16(o, _mm_setzero_si64()), _mm_set1_pi16(255));
    }

    static __m128 LoadFour(const uint8_t* p) {
        int32_t four;
        std::memcpy(&four, p, 4);
        return _mm_cvtpu8_ps(_mm_cvtsi32_si64(four));
    }

    static void StoreFour(uint8_t* p, __m64 words) {
        const int32_t four = _mm_cvtsi64_si32(_mm_packs_pu16(words, words));
        std::memcpy(p, &four, 4);
    }

    static void End() { _mm_empty(); }
};

}  // namespace

void huePlanarRow_sse(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr, int32_t samples,
                      const ChromaCoefficients& c, bool clamp127) {
    PlanarRow<Sse, Op::Hue>(dstCb, dstCr, srcCb, srcCr, samples, c, clamp127);
}
void saturationPlanarRow_sse(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                             int32_t samples, const ChromaCoefficients& c, bool clamp127) {
    PlanarRow<Sse, Op::Saturation>(dstCb, dstCr, srcCb, srcCr, samples, c, clamp127);
}

}  // namespace BaseCC
