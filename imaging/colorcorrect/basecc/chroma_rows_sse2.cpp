// SSE2 forms of the chroma rows: four pairs (or four samples of each plane) a step.
#include <emmintrin.h>

#include "imaging/colorcorrect/basecc/bytes_sse2.h"
#include "imaging/colorcorrect/basecc/chroma_rows_vector.h"

namespace BaseCC {

namespace {

struct Sse2 {
    // Four dword results, rounded and saturated to 0..255 (or held to -127..127 plus 128).
    static __m128i Finish(const Vectors& k, __m128 x, bool clamp127) {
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

    static __m128 LoadFour(const uint8_t* p) { return sse2::LoadFour(p); }
    static void StoreFour(uint8_t* p, __m128i dwords) { sse2::StoreFour(p, dwords); }

    static void End() {}
};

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
        const __m128i chroma = _mm_or_si128(Sse2::Finish(k, p, false), _mm_slli_epi32(Sse2::Finish(k, q, false), 16));
        const __m128i out = _mm_or_si128(_mm_and_si128(w, lumaMask), chroma);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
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
    PlanarRow<Sse2, Op::Hue>(dstCb, dstCr, srcCb, srcCr, samples, c, clamp127);
}
void saturationPlanarRow_sse2(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                              int32_t samples, const ChromaCoefficients& c, bool clamp127) {
    PlanarRow<Sse2, Op::Saturation>(dstCb, dstCr, srcCb, srcCr, samples, c, clamp127);
}

}  // namespace BaseCC
