// The SSE2 word arithmetic the overlay's vector forms share. Included only by the SSE2 sources; each
// gets its own copy.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace overlay {
namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// x / 255 rounded, on unsigned words up to 255 x 255.
inline __m128i Scale255Words(__m128i x) {
    const __m128i t = _mm_add_epi16(x, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// x / 255 rounded, on signed dwords.
inline __m128i Scale255Dwords(__m128i x) {
    const __m128i t = _mm_add_epi32(x, _mm_set1_epi32(128));
    return _mm_srai_epi32(_mm_add_epi32(t, _mm_srai_epi32(t, 8)), 8);
}

// scale255(x1 w1 + x2 w2) on eight signed words (32-bit sums).
inline __m128i Blend2(__m128i x1, __m128i w1, __m128i x2, __m128i w2) {
    const __m128i lo = Scale255Dwords(_mm_madd_epi16(_mm_unpacklo_epi16(x1, x2), _mm_unpacklo_epi16(w1, w2)));
    const __m128i hi = Scale255Dwords(_mm_madd_epi16(_mm_unpackhi_epi16(x1, x2), _mm_unpackhi_epi16(w1, w2)));
    return _mm_packs_epi32(lo, hi);
}

// Four pixels' words (p0 p1 p2 p3 in the low four lanes) -> p0 p0 p0 p1 p2 p2 p2 p3: the weight of
// each byte of two 4:2:2 pairs.
inline __m128i PairWords(__m128i four) {
    const __m128i twice = _mm_unpacklo_epi32(four, four);
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(twice, _MM_SHUFFLE(1, 0, 0, 0)), _MM_SHUFFLE(1, 0, 0, 0));
}

// Two four-word pixels: each pixel's alpha word (its fourth) in all four of its words.
inline __m128i AlphaWords(__m128i twoPixels) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(twoPixels, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

}  // namespace
}  // namespace overlay
