// SSE2 form of the brightness and contrast packed row: four pairs a step; the eight luma bytes in
// single precision, chroma merged back unchanged.
#include <emmintrin.h>

#include "imaging/colorcorrect/basecc/luma_rows.h"

namespace BaseCC {

void brightnessContrastPackedRow_sse2(uint8_t* dst, const uint8_t* src, int32_t pairs,
                                      const BrightnessContrastCoefficients& c) {
    const __m128 k = _mm_set1_ps(c.k);
    const __m128i offset = _mm_set1_epi16(static_cast<int16_t>(c.brightness - c.contrast));
    const __m128i chromaMask = _mm_set1_epi16(0x00FF);
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(255);
    for (int32_t i = 0; i + 4 <= pairs; i += 4, src += 16, dst += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i luma = _mm_srli_epi16(v, 8);
        const __m128i lo = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(luma, zero)), k));
        const __m128i hi = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(luma, zero)), k));
        __m128i y = _mm_adds_epi16(_mm_packs_epi32(lo, hi), offset);
        y = _mm_min_epi16(_mm_max_epi16(y, zero), top);
        const __m128i out = _mm_or_si128(_mm_and_si128(v, chromaMask), _mm_slli_epi16(y, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
    }
}

}  // namespace BaseCC
