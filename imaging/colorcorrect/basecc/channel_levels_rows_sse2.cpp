// SSE2 forms of the channel-levels rows: four pairs (eight pixels) a step. Table lookups are
// gathered one value at a time.
#include <emmintrin.h>

#include "imaging/colorcorrect/basecc/bytes_sse2.h"
#include "imaging/colorcorrect/basecc/channel_levels_rows_vector.h"

namespace BaseCC {

using namespace levels;
using sse2::LoadFour;
using sse2::StoreFour;

namespace {

struct Pairs {
    __m128 cb, y0, cr, y1;  // as floats, one pair a lane
};

inline __m128i Byte(__m128i w, int shift) { return _mm_and_si128(_mm_srli_epi32(w, shift), _mm_set1_epi32(0xFF)); }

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
                      const LevelTables& t, bool planarChroma, __m128i& cbOut, __m128i& y0Out, __m128i& crOut,
                      __m128i& y1Out) {
    const __m128 bias = _mm_set1_ps(128.0f);
    __m128 r[2], g[2], b[2];
    LevelsRgb<Sse2>(cbIn, y0In, crIn, y1In, t, r, g, b);
    y0Out = Saturate(_mm_cvtps_epi32(Dot(kYr, r[0], kYg, g[0], kYb, b[0])), 0, 255);
    y1Out = Saturate(_mm_cvtps_epi32(Dot(kYr, r[1], kYg, g[1], kYb, b[1])), 0, 255);
    const __m128 cb = Dot(kCbR, r[0], kCbG, g[0], kCbB, b[0]), cr = Dot(kCrR, r[0], kCrG, g[0], kCrB, b[0]);
    if (planarChroma) {
        cbOut = _mm_add_epi32(Saturate(_mm_cvtps_epi32(cb), -128, 127), _mm_set1_epi32(128));
        crOut = _mm_add_epi32(Saturate(_mm_cvtps_epi32(cr), -128, 127), _mm_set1_epi32(128));
        // Saturate's unpack leaves the sign bits of negative words in the upper halves: keep a byte.
        cbOut = _mm_and_si128(cbOut, _mm_set1_epi32(0xFF));
        crOut = _mm_and_si128(crOut, _mm_set1_epi32(0xFF));
    } else {
        cbOut = Saturate(_mm_cvtps_epi32(_mm_add_ps(cb, bias)), 0, 255);
        crOut = Saturate(_mm_cvtps_epi32(_mm_add_ps(cr, bias)), 0, 255);
    }
}

// Fixed-point products of 16-bit lanes: sum of a x p + b x q + c x s + 32, shifted right by 6.
inline __m128i Mix6(__m128i p, int a, __m128i q, int b, __m128i s, int c) {
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(p, _mm_set1_epi16(int16_t(a))),
                                                    _mm_mullo_epi16(q, _mm_set1_epi16(int16_t(b)))),
                                      _mm_add_epi16(_mm_mullo_epi16(s, _mm_set1_epi16(int16_t(c))), _mm_set1_epi16(32)));
    return _mm_srai_epi16(sum, 6);
}

}  // namespace

void channelLevelsPackedRow_sse2(uint8_t* dst, const uint8_t* src, int32_t pairs, const LevelTables& t) {
    for (int32_t i = 0; i + 4 <= pairs; i += 4, src += 16, dst += 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        __m128i cb, y0, cr, y1;
        Transform(_mm_cvtepi32_ps(Byte(w, 0)), _mm_cvtepi32_ps(Byte(w, 8)), _mm_cvtepi32_ps(Byte(w, 16)),
                  _mm_cvtepi32_ps(_mm_srli_epi32(w, 24)), t, false, cb, y0, cr, y1);
        const __m128i out = _mm_or_si128(_mm_or_si128(cb, _mm_slli_epi32(y0, 8)),
                                         _mm_or_si128(_mm_slli_epi32(cr, 16), _mm_slli_epi32(y1, 24)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
    }
}

void channelLevelsPlanarRow_sse2(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcY,
                                 const uint8_t* srcCb, const uint8_t* srcCr, int32_t pairs, const LevelTables& t) {
    for (int32_t i = 0; i + 4 <= pairs; i += 4) {
        __m128i luma = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(srcY + 2 * i));
        luma = _mm_unpacklo_epi8(luma, _mm_setzero_si128());  // Y0 Y1 Y0 Y1 ... as words
        const __m128i even = _mm_and_si128(luma, _mm_set1_epi32(0xFFFF)), odd = _mm_srli_epi32(luma, 16);
        __m128i cb, y0, cr, y1;
        Transform(LoadFour(srcCb + i), _mm_cvtepi32_ps(even), LoadFour(srcCr + i), _mm_cvtepi32_ps(odd), t, true, cb,
                  y0, cr, y1);
        const __m128i y = _mm_or_si128(y0, _mm_slli_epi32(y1, 16));  // words Y0' Y1' ...
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstY + 2 * i), _mm_packus_epi16(y, y));
        StoreFour(dstCb + i, cb);
        StoreFour(dstCr + i, cr);
    }
}

void channelLevelsPackedFixedRow_sse2(uint8_t* dst, const uint8_t* src, int32_t pairs, const LevelTables& t) {
    const __m128i c128 = _mm_set1_epi32(128);
    for (int32_t i = 0; i + 4 <= pairs; i += 4, src += 16, dst += 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i u = _mm_sub_epi32(Byte(w, 0), c128), v = _mm_sub_epi32(Byte(w, 16), c128);
        // (u, v) word pairs against the coefficient pairs: u + 359 v, -88 u - 183 v, 454 u - v.
        const __m128i uv = _mm_or_si128(_mm_and_si128(u, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(v, 16));
        const __m128i tr = _mm_madd_epi16(uv, _mm_set1_epi32((359 << 16) | 1));
        const __m128i tg = _mm_madd_epi16(uv, _mm_set1_epi32(int32_t((uint32_t(-183) << 16) | uint16_t(-88))));
        const __m128i tb = _mm_madd_epi16(uv, _mm_set1_epi32(int32_t((uint32_t(-1) << 16) | 454u)));
        __m128i r[2], g[2], b[2];
        const __m128i ys[2] = {Byte(w, 8), _mm_srli_epi32(w, 24)};
        for (int k = 0; k < 2; ++k) {
            const __m128i y = _mm_add_epi32(_mm_slli_epi32(ys[k], 8), c128);
            alignas(16) int32_t idx[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(idx), _mm_srai_epi32(_mm_add_epi32(y, tr), 8));
            r[k] = _mm_set_epi32(t.red[512 + idx[3]], t.red[512 + idx[2]], t.red[512 + idx[1]], t.red[512 + idx[0]]);
            g[k] = _mm_srai_epi32(_mm_add_epi32(y, tg), 8);
            b[k] = _mm_srai_epi32(_mm_add_epi32(y, tb), 8);
        }
        // Every sum below fits 16 bits: pixel 0 in the low four words, pixel 1 in the high four.
        const __m128i R = _mm_packs_epi32(r[0], r[1]), G = _mm_packs_epi32(g[0], g[1]), B = _mm_packs_epi32(b[0], b[1]);
        const __m128i luma = Mix6(R, 19, G, 38, B, 7);  // Y0' x4, Y1' x4
        const __m128i chroma = _mm_unpacklo_epi64(Mix6(R, -11, G, -21, B, 32), Mix6(R, 32, G, -27, B, -5));
        const __m128i chromaBytes = _mm_xor_si128(_mm_packs_epi16(chroma, chroma), _mm_set1_epi8(int8_t(0x80)));
        const __m128i lumaBytes = _mm_packus_epi16(luma, luma);  // Y0' x4, Y1' x4
        // Cb' x4 Cr' x4 and Y0' x4 Y1' x4 into pairs: Cb Y0 Cr Y1.
        const __m128i cbY0 = _mm_unpacklo_epi8(chromaBytes, lumaBytes);         // Cb0 Y00 Cb1 Y01 ... Cr0 Y10 ...
        const __m128i lo = _mm_unpacklo_epi16(cbY0, _mm_srli_si128(cbY0, 8));  // (Cb Y0)(Cr Y1) per pair
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), lo);
    }
}

}  // namespace BaseCC
