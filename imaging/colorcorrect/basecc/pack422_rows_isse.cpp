// MMX forms of the packer rows, with read-ahead hints (integer SSE): four pairs a step.
#include <xmmintrin.h>

#include <cstring>

#include "imaging/colorcorrect/basecc/pack422_rows.h"

namespace BaseCC {

void packRow_isse(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t pairs) {
    for (int32_t i = 0; i + 4 <= pairs; i += 4, dst += 16) {
        _mm_prefetch(reinterpret_cast<const char*>(y + 2 * i + 128), _MM_HINT_NTA);
        __m64 luma;
        std::memcpy(&luma, y + 2 * i, 8);
        int32_t b4, r4;
        std::memcpy(&b4, cb + i, 4);
        std::memcpy(&r4, cr + i, 4);
        const __m64 chroma = _mm_unpacklo_pi8(_mm_cvtsi32_si64(b4), _mm_cvtsi32_si64(r4));
        const __m64 a = _mm_unpacklo_pi8(chroma, luma), b = _mm_unpackhi_pi8(chroma, luma);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + 8, &b, 8);
    }
    _mm_empty();
}

void unpackRow_isse(uint8_t* y, uint8_t* cb, uint8_t* cr, const uint8_t* src, int32_t pairs) {
    const __m64 low = _mm_set1_pi16(0xFF);
    for (int32_t i = 0; i + 4 <= pairs; i += 4, src += 16) {
        _mm_prefetch(reinterpret_cast<const char*>(src + 128), _MM_HINT_NTA);
        __m64 a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + 8, 8);
        const __m64 luma = _mm_packs_pu16(_mm_srli_pi16(a, 8), _mm_srli_pi16(b, 8));
        // Chroma words Cb Cr Cb Cr; Cb in the low byte of each dword.
        const __m64 chroma = _mm_packs_pu16(_mm_and_si64(a, low), _mm_and_si64(b, low));  // Cb0 Cr0 Cb1 Cr1 ...
        const __m64 cbw = _mm_and_si64(chroma, low), crw = _mm_srli_pi16(chroma, 8);
        const __m64 both = _mm_packs_pu16(cbw, crw);  // Cb0..Cb3 Cr0..Cr3
        std::memcpy(y + 2 * i, &luma, 8);
        const int32_t b4 = _mm_cvtsi64_si32(both), r4 = _mm_cvtsi64_si32(_mm_srli_si64(both, 32));
        std::memcpy(cb + i, &b4, 4);
        std::memcpy(cr + i, &r4, 4);
    }
    _mm_empty();
}

}  // namespace BaseCC
