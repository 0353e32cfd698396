// SSE2 forms of the chroma rows: four samples of each plane a step.
#include <emmintrin.h>

#include "imaging/colorcorrect/basecc/bytes_sse2.h"
#include "imaging/colorcorrect/basecc/chroma_rows_vector.h"

namespace BaseCC {

namespace {

// This level's part of the shared PlanarRow. Results travel from Finish to StoreFour as dwords
// that are already within byte range.
struct Sse2 {
    // Four dword results, rounded and saturated to 0..255 (or held to -127..127 plus 128).
    static __m128i Finish(const Vectors& k, __m128 x, bool clamp127) {
        if (clamp127) {
            __m128i o = _mm_cvtps_epi32(x);
            // SSE2 has min and max for signed words but not for signed dwords, so the values are
            // narrowed first. The pack saturates: 40000 becomes 32767 and still ends at the upper
            // limit instead of wrapping.
            o = _mm_packs_epi32(o, o);
            o = _mm_min_epi16(_mm_max_epi16(o, _mm_set1_epi16(-127)), _mm_set1_epi16(127));
            // The 128 is added before widening, so the words are 1..255 and unpacking with zeros
            // is a correct extension.
            return _mm_unpacklo_epi16(_mm_add_epi16(o, _mm_set1_epi16(128)), _mm_setzero_si128());
        }
        __m128i o = _mm_cvtps_epi32(_mm_add_ps(x, k.bias));
        o = _mm_packs_epi32(o, o);
        o = _mm_min_epi16(_mm_max_epi16(o, _mm_setzero_si128()), _mm_set1_epi16(255));
        return _mm_unpacklo_epi16(o, _mm_setzero_si128());
    }

    static __m128 LoadFour(const uint8_t* p) { return sse2::LoadFour(p); }
    static void StoreFour(uint8_t* p, __m128i dwords) { sse2::StoreFour(p, dwords); }

    // Finish keeps its integers in XMM registers, so there is no MMX state to clear after a row,
    // unlike in the SSE form.
    static void End() {}
};

}  // namespace

void huePlanarRow_sse2(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr, int32_t samples,
                       const ChromaCoefficients& c, bool clamp127) {
    PlanarRow<Sse2, Op::Hue>(dstCb, dstCr, srcCb, srcCr, samples, c, clamp127);
}
void saturationPlanarRow_sse2(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                              int32_t samples, const ChromaCoefficients& c, bool clamp127) {
    PlanarRow<Sse2, Op::Saturation>(dstCb, dstCr, srcCb, srcCr, samples, c, clamp127);
}

}  // namespace BaseCC
