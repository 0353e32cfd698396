// Four bytes in and out of SSE2 lanes, for the SSE2 row forms of the colour corrector.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace BaseCC::sse2 {

// Four bytes as four floats.
inline __m128 LoadFour(const uint8_t* p) {
    int32_t four;
    std::memcpy(&four, p, 4);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), _mm_setzero_si128()),
                                              _mm_setzero_si128()));
}

// Four 32-bit lanes as four bytes (saturated).
inline void StoreFour(uint8_t* p, __m128i dwords) {
    const __m128i w = _mm_packs_epi32(dwords, dwords);
    const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
    std::memcpy(p, &four, 4);
}

}  // namespace BaseCC::sse2
