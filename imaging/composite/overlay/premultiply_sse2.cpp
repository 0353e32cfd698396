// SSE2 forms: unaligned loads and stores, except the expansion's streamed stores on aligned rows.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "imaging/composite/overlay/premultiply_kernels.h"
#include "imaging/composite/overlay/sse2_words.h"

namespace overlay {

namespace {

// Two B, G, R, A pixels as words, times (a, a, a, 255) each, scaled.
inline __m128i PremultiplyTwo(__m128i words) {
    __m128i a = _mm_shufflelo_epi16(words, _MM_SHUFFLE(3, 3, 3, 3));
    a = _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i lane3 = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m128i factors = _mm_or_si128(_mm_andnot_si128(lane3, a), _mm_and_si128(lane3, _mm_set1_epi16(255)));
    return Scale255Words(_mm_mullo_epi16(words, factors));
}

// Two pairs' Cb, Y0, Cr, Y1 words minus offsets, times their alphas, scaled, offsets back.
inline __m128i PremultiplyPairs(__m128i samples, __m128i alphas, __m128i offsets) {
    const __m128i d = _mm_sub_epi16(samples, offsets);
    const __m128i lo = _mm_mullo_epi16(d, alphas);
    const __m128i hi = _mm_mulhi_epi16(d, alphas);
    const __m128i p0 = Scale255Dwords(_mm_unpacklo_epi16(lo, hi));
    const __m128i p1 = Scale255Dwords(_mm_unpackhi_epi16(lo, hi));
    return _mm_add_epi16(_mm_packs_epi32(p0, p1), offsets);
}

}  // namespace

void premultiplyRgbRow_sse2(uint8_t* dst, const uint8_t* src, int32_t width) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t x = 0; x + 4 <= width; x += 4, src += 16, dst += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i lo = PremultiplyTwo(_mm_unpacklo_epi8(p, zero));
        const __m128i hi = PremultiplyTwo(_mm_unpackhi_epi8(p, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(lo, hi));
    }
}

void expandRgbRow_sse2(uint8_t* dst, const uint8_t* src, int32_t width) {
    const __m128i opaque = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    // Aligned rows are streamed past the cache; a row on any other address takes plain stores,
    // since a streamed store must be aligned.
    const bool stream = (reinterpret_cast<uintptr_t>(dst) & 15) == 0;
    for (int32_t x = 0; x + 4 <= width; x += 4, src += 12, dst += 16) {
        // Twelve bytes, without reading the thirteenth.
        int32_t last;
        std::memcpy(&last, src + 8, 4);
        const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)),
                                             _mm_cvtsi32_si128(last));
        const __m128i p01 = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
        const __m128i p23 = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
        const __m128i out = _mm_or_si128(_mm_unpacklo_epi64(p01, p23), opaque);
        if (stream) _mm_stream_si128(reinterpret_cast<__m128i*>(dst), out);
        else _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
    }
    if (stream) _mm_sfence();
}

void premultiplyYuvRow_sse2(uint8_t* dst, uint8_t* dstAlpha, const uint8_t* src, const uint8_t* srcAlpha,
                            int32_t width) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i offsets = _mm_set_epi16(16, 128, 16, 128, 16, 128, 16, 128);
    for (int32_t x = 0; x + 8 <= width; x += 8, src += 16, dst += 16) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(srcAlpha + x));
        const __m128i aw = _mm_unpacklo_epi8(a, zero);  // a0 .. a7
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i r0 = PremultiplyPairs(_mm_unpacklo_epi8(p, zero), PairWords(aw), offsets);
        const __m128i r1 = PremultiplyPairs(_mm_unpackhi_epi8(p, zero), PairWords(_mm_srli_si128(aw, 8)), offsets);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(r0, r1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstAlpha + x), a);
    }
}

}  // namespace overlay
