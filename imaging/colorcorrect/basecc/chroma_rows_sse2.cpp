// SSE2 forms of the chroma rows: four pairs (or four samples of each plane) a step.
#include <emmintrin.h>

#include <cstring>

#include "imaging/colorcorrect/basecc/chroma_rows.h"

namespace BaseCC {

namespace {

enum class Op { Hue, Saturation, HueSaturation };

struct Vectors {
    __m128 cosine, sine, gain, bias;
    explicit Vectors(const ChromaCoefficients& c)
        : cosine(_mm_set1_ps(c.cosine)), sine(_mm_set1_ps(c.sine)), gain(_mm_set1_ps(c.gain)),
          bias(_mm_set1_ps(128.0f)) {}
};

// u, v as offsets; the results before the 128 is added.
template <Op op>
inline void Apply(const Vectors& k, __m128 u, __m128 v, __m128& p, __m128& q) {
    if (op == Op::Saturation) {
        p = _mm_mul_ps(u, k.gain);
        q = _mm_mul_ps(v, k.gain);
        return;
    }
    p = _mm_add_ps(_mm_mul_ps(u, k.cosine), _mm_mul_ps(v, k.sine));
    q = _mm_sub_ps(_mm_mul_ps(v, k.cosine), _mm_mul_ps(u, k.sine));
    if (op == Op::HueSaturation) {
        p = _mm_mul_ps(p, k.gain);
        q = _mm_mul_ps(q, k.gain);
    }
}

// Four dword results, rounded and saturated to 0..255 (or held to -127..127 plus 128).
inline __m128i Finish(const Vectors& k, __m128 x, bool clamp127) {
    if (clamp127) {
        __m128i o = _mm_cvtps_epi32(x);
        o = _mm_packs_epi32(o, o);
        o = _mm_min_epi16(_mm_max_epi16(o, _mm_set1_epi16(-127)), _mm_set1_epi16(127));
        return _mm_unpacklo_epi16(_mm_add_epi16(o, _mm_set1_epi16(128)), _mm_setzero_si128());
    }
    __m128i o = _mm_cvtps_epi32(_mm_add_ps(x, k.bias));
    o = _mm_packs_epi32(o, o);
    o = _mm_min_epi16(_mm_max_epi16(o, _mm_setzero_si128()), _mm_set1_epi16(255));
    return _mm_unpacklo_epi16(o, _mm_setzero_si128());
}

template <Op op>
void PackedRow(uint8_t* dst, const uint8_t* src, int32_t pairs, const ChromaCoefficients& c) {
    const Vectors k(c);
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i lumaMask = _mm_set1_epi32(static_cast<int32_t>(0xFF00FF00u));
    for (int32_t i = 0; i + 4 <= pairs; i += 4, src += 16, dst += 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128 u = _mm_sub_ps(_mm_cvtepi32_ps(_mm_and_si128(w, low)), k.bias);
        const __m128 v = _mm_sub_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(w, 16), low)), k.bias);
        __m128 p, q;
        Apply<op>(k, u, v, p, q);
        const __m128i out = _mm_or_si128(_mm_and_si128(w, lumaMask),
                                         _mm_or_si128(Finish(k, p, false), _mm_slli_epi32(Finish(k, q, false), 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
    }
}

inline __m128 LoadFour(const uint8_t* p) {
    int32_t four;
    std::memcpy(&four, p, 4);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), _mm_setzero_si128()),
                                              _mm_setzero_si128()));
}

inline void StoreFour(uint8_t* p, __m128i dwords) {
    const __m128i w = _mm_packs_epi32(dwords, dwords);
    const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
    std::memcpy(p, &four, 4);
}

template <Op op>
void PlanarRow(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr, int32_t samples,
               const ChromaCoefficients& c, bool clamp127) {
    const Vectors k(c);
    for (int32_t i = 0; i + 4 <= samples; i += 4) {
        const __m128 u = _mm_sub_ps(LoadFour(srcCb + i), k.bias);
        const __m128 v = _mm_sub_ps(LoadFour(srcCr + i), k.bias);
        __m128 p, q;
        Apply<op>(k, u, v, p, q);
        StoreFour(dstCb + i, Finish(k, p, clamp127));
        StoreFour(dstCr + i, Finish(k, q, clamp127));
    }
}

}  // namespace

void huePackedRow_sse2(uint8_t* dst, const uint8_t* src, int32_t pairs, const ChromaCoefficients& c) {
    PackedRow<Op::Hue>(dst, src, pairs, c);
}
void saturationPackedRow_sse2(uint8_t* dst, const uint8_t* src, int32_t pairs, const ChromaCoefficients& c) {
    PackedRow<Op::Saturation>(dst, src, pairs, c);
}
void hueSaturationPackedRow_sse2(uint8_t* dst, const uint8_t* src, int32_t pairs, const ChromaCoefficients& c) {
    PackedRow<Op::HueSaturation>(dst, src, pairs, c);
}
void huePlanarRow_sse2(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr, int32_t samples,
                       const ChromaCoefficients& c, bool clamp127) {
    PlanarRow<Op::Hue>(dstCb, dstCr, srcCb, srcCr, samples, c, clamp127);
}
void saturationPlanarRow_sse2(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                              int32_t samples, const ChromaCoefficients& c, bool clamp127) {
    PlanarRow<Op::Saturation>(dstCb, dstCr, srcCb, srcCr, samples, c, clamp127);
}

}  // namespace BaseCC
