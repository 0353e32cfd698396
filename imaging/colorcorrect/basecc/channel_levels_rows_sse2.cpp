// SSE2 form of the channel-levels rows: four pairs (eight pixels) a step. Table lookups are gathered
// one value at a time.
#include <emmintrin.h>

#include "imaging/colorcorrect/basecc/bytes_sse2.h"
#include "imaging/colorcorrect/basecc/channel_levels_rows_vector.h"

namespace BaseCC {

using namespace levels;
using sse2::LoadFour;
using sse2::StoreFour;

namespace {

struct Sse2 {
    static __m128 Gather(const int16_t* table, __m128 c) {
        alignas(16) int32_t i[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(i), _mm_cvtps_epi32(_mm_add_ps(c, _mm_set1_ps(512.0f))));
        return _mm_cvtepi32_ps(_mm_set_epi32(table[i[3]], table[i[2]], table[i[1]], table[i[0]]));
    }
};

inline __m128i Saturate(__m128i v, int lo, int hi) {
    const __m128i w = _mm_packs_epi32(v, v);
    return _mm_unpacklo_epi16(_mm_min_epi16(_mm_max_epi16(w, _mm_set1_epi16(int16_t(lo))), _mm_set1_epi16(int16_t(hi))),
                              _mm_setzero_si128());
}

// Y' of both pixels and Cb', Cr' (as dwords 0..255) of four pairs.
inline void Transform(const __m128& cbIn, const __m128& y0In, const __m128& crIn, const __m128& y1In,
                      const LevelTables& t, __m128i& cbOut, __m128i& y0Out, __m128i& crOut, __m128i& y1Out) {
    __m128 r[2], g[2], b[2];
    LevelsRgb<Sse2>(cbIn, y0In, crIn, y1In, t, r, g, b);
    y0Out = Saturate(_mm_cvtps_epi32(Dot(kYr, r[0], kYg, g[0], kYb, b[0])), 0, 255);
    y1Out = Saturate(_mm_cvtps_epi32(Dot(kYr, r[1], kYg, g[1], kYb, b[1])), 0, 255);
    const __m128 cb = Dot(kCbR, r[0], kCbG, g[0], kCbB, b[0]), cr = Dot(kCrR, r[0], kCrG, g[0], kCrB, b[0]);
    cbOut = _mm_add_epi32(Saturate(_mm_cvtps_epi32(cb), -128, 127), _mm_set1_epi32(128));
    crOut = _mm_add_epi32(Saturate(_mm_cvtps_epi32(cr), -128, 127), _mm_set1_epi32(128));
    // Saturate's unpack leaves the sign bits of negative words in the upper halves: keep a byte.
    cbOut = _mm_and_si128(cbOut, _mm_set1_epi32(0xFF));
    crOut = _mm_and_si128(crOut, _mm_set1_epi32(0xFF));
}

}  // namespace

void channelLevelsPlanarRow_sse2(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcY,
                                 const uint8_t* srcCb, const uint8_t* srcCr, int32_t pairs, const LevelTables& t) {
    for (int32_t i = 0; i + 4 <= pairs; i += 4) {
        __m128i luma = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(srcY + 2 * i));
        luma = _mm_unpacklo_epi8(luma, _mm_setzero_si128());  // Y0 Y1 Y0 Y1 ... as words
        const __m128i even = _mm_and_si128(luma, _mm_set1_epi32(0xFFFF)), odd = _mm_srli_epi32(luma, 16);
        __m128i cb, y0, cr, y1;
        Transform(LoadFour(srcCb + i), _mm_cvtepi32_ps(even), LoadFour(srcCr + i), _mm_cvtepi32_ps(odd), t, cb, y0, cr,
                  y1);
        const __m128i y = _mm_or_si128(y0, _mm_slli_epi32(y1, 16));  // words Y0' Y1' ...
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstY + 2 * i), _mm_packus_epi16(y, y));
        StoreFour(dstCb + i, cb);
        StoreFour(dstCr + i, cr);
    }
}

}  // namespace BaseCC
