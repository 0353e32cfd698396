// SSE2 forms of the packer rows: eight pairs a step.
#include <emmintrin.h>

#include "imaging/colorcorrect/basecc/pack422_rows.h"

namespace BaseCC {

// Leaves a remainder under eight pairs untouched; RunPack finishes it.
void packRow_sse2(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t pairs) {
    for (int32_t i = 0; i + 8 <= pairs; i += 8, dst += 32) {
        const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * i));
        // Interleaves to Cb0 Cr0 Cb1 Cr1 and so on; interleaving that with luma then yields Cb0 Y0
        // Cr0 Y1.
        const __m128i chroma = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + i)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(chroma, luma));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi8(chroma, luma));
    }
}

void unpackRow_sse2(uint8_t* y, uint8_t* cb, uint8_t* cr, const uint8_t* src, int32_t pairs) {
    const __m128i low = _mm_set1_epi16(0xFF);
    for (int32_t i = 0; i + 8 <= pairs; i += 8, src += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        // Luma is the high byte of each little-endian word. After the shift no word exceeds 255,
        // so the saturating pack changes no value.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 2 * i),
                         _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
        const __m128i chroma = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));  // Cb Cr Cb Cr ...
        // Splits chroma the same way: the eight Cb bytes land in the low half and the eight Cr
        // bytes in the high half, hence the shift by 8 bytes before the second store.
        const __m128i both = _mm_packus_epi16(_mm_and_si128(chroma, low), _mm_srli_epi16(chroma, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + i), both);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + i), _mm_srli_si128(both, 8));
    }
}

}  // namespace BaseCC
