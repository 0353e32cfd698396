// SSE2 form of the legal-range byte clamp: sixteen bytes a step, streamed when the destination
// lies on 16 bytes (a streamed store must), plain stores otherwise.
#include <emmintrin.h>

#include "imaging/colorcorrect/basecc/legal_range_rows.h"

namespace BaseCC {

void clampBytesRow_sse2(uint8_t* dst, const uint8_t* src, int32_t bytes, uint32_t low, uint32_t high) {
    const __m128i lo = _mm_set1_epi32(static_cast<int32_t>(low)), hi = _mm_set1_epi32(static_cast<int32_t>(high));
    const bool stream = (reinterpret_cast<uintptr_t>(dst) & 15) == 0;
    for (int32_t i = 0; i + 16 <= bytes; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i out = _mm_min_epu8(_mm_max_epu8(v, lo), hi);
        if (stream) _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), out);
        else _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
    }
    if (stream) _mm_sfence();
}

}  // namespace BaseCC
