// Vector sub-pixel 4:2:2 forms: eight pixels a group (16 packed bytes, 8 alpha bytes), unaligned
// loads and stores. Under the vector neighbour rule every byte's left neighbour is the same byte of
// the previous pair, so a group's left neighbours are the group shifted by one pair with the
// previous pair carried in. The pixels after the last whole group take the same rule one pixel pair
// at a time, so nothing past the width is read.
#include <emmintrin.h>

#include "imaging/composite/overlay/blend_subpixel.h"
#include "imaging/composite/overlay/sse2_words.h"

namespace overlay {

namespace {

inline __m128i Load4(const uint8_t* p) {
    int32_t v;
    __builtin_memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
inline __m128i Load2(const uint8_t* p) {
    uint16_t v;
    __builtin_memcpy(&v, p, 2);
    return _mm_cvtsi32_si128(v);
}

// (Wh L + Wv U + Wc S) >> 8 on eight unsigned words (at most 255 x 256).
template <SubMode M>
inline __m128i Mix(__m128i l, __m128i u, __m128i s, __m128i wh, __m128i wv, __m128i wc) {
    __m128i sum = _mm_mullo_epi16(s, wc);
    if (M != SubMode::Vert) sum = _mm_add_epi16(sum, _mm_mullo_epi16(l, wh));
    if (M != SubMode::Horiz) sum = _mm_add_epi16(sum, _mm_mullo_epi16(u, wv));
    return _mm_srli_epi16(sum, 8);
}

template <SubMode M, Yuv1Op Op>
void Rows(const Yuv1Line& l, const SubWeights& w) {
    constexpr bool fgAlpha = Op != kYuv1_16_16;
    constexpr bool alphaOut = Op == kYuv1_24_24_Premul;
    const __m128i z = _mm_setzero_si128(), full = _mm_set1_epi16(255);
    const __m128i o = _mm_set_epi16(16, 128, 16, 128, 16, 128, 16, 128);
    const __m128i wh = _mm_set1_epi16(static_cast<int16_t>(w.h)), wv = _mm_set1_epi16(static_cast<int16_t>(w.v));
    const __m128i wc = _mm_set1_epi16(static_cast<int16_t>(w.c));
    __m128i prev = Load4(l.prev);
    __m128i prevA = fgAlpha && M != SubMode::Vert ? Load2(l.prevA) : z;
    int32_t x = 0;
    for (; x + 8 <= l.width; x += 8) {
        const __m128i s = Load16(l.fg + 2 * x);
        const __m128i left = _mm_or_si128(_mm_slli_si128(s, 4), prev);
        const __m128i up = M == SubMode::Horiz ? z : Load16(l.up + 2 * x);
        __m128i f[2];
        f[0] = Mix<M>(_mm_unpacklo_epi8(left, z), _mm_unpacklo_epi8(up, z), _mm_unpacklo_epi8(s, z), wh, wv, wc);
        f[1] = Mix<M>(_mm_unpackhi_epi8(left, z), _mm_unpackhi_epi8(up, z), _mm_unpackhi_epi8(s, z), wh, wv, wc);
        prev = _mm_srli_si128(s, 12);
        __m128i out[2];
        __m128i a = z;
        if (fgAlpha) {
            const __m128i sa = Load8(l.fgA + x);
            const __m128i la = _mm_or_si128(_mm_slli_si128(sa, 2), prevA);
            const __m128i ua = M == SubMode::Horiz ? z : Load8(l.upA + x);
            a = Mix<M>(_mm_unpacklo_epi8(la, z), _mm_unpacklo_epi8(ua, z), _mm_unpacklo_epi8(sa, z), wh, wv, wc);
            prevA = _mm_srli_epi64(sa, 48);  // bytes 6, 7 -> 0, 1
        }
        for (int h = 0; h < 2; ++h) {
            const __m128i F = f[h];
            if (Op == kYuv1_16_16) {
                out[h] = F;
                continue;
            }
            const __m128i aw = PairWords(h ? _mm_srli_si128(a, 8) : a);
            const __m128i B = h ? _mm_unpackhi_epi8(Load16(l.bg + 2 * x), z) : _mm_unpacklo_epi8(Load16(l.bg + 2 * x), z);
            if (Op == kYuv1_16_24)
                out[h] = _mm_add_epi16(o, Blend2(_mm_sub_epi16(B, o), _mm_sub_epi16(full, aw), _mm_sub_epi16(F, o), aw));
            else
                out[h] = _mm_add_epi16(F, Blend2(_mm_sub_epi16(B, o), _mm_sub_epi16(full, aw), z, z));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(l.dst + 2 * x), _mm_packus_epi16(out[0], out[1]));
        if (alphaOut) {
            const __m128i b = _mm_unpacklo_epi8(Load8(l.bgA + x), z);
            const __m128i ao = _mm_add_epi16(a, Blend2(_mm_sub_epi16(full, a), b, z, z));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(l.dstA + x), _mm_packus_epi16(ao, z));
        }
    }
    if (x == l.width) return;
    Yuv1Line tail = l;
    tail.dst += 2 * x;
    tail.bg += 2 * x;
    tail.fg += 2 * x;
    tail.up += M == SubMode::Horiz ? 0 : 2 * x;
    if (fgAlpha) {
        tail.fgA += x;
        if (M != SubMode::Horiz) tail.upA += x;
    }
    if (alphaOut) {
        tail.dstA += x;
        tail.bgA += x;
    }
    if (x > 0) {
        tail.prev = l.fg + 2 * x - 4;
        if (fgAlpha) tail.prevA = l.fgA + x - 2;
    }
    tail.width = l.width - x;
    Yuv1VectorRule(M, Op)(tail, w);
}

template <SubMode M>
Yuv1Row For(Yuv1Op op) {
    switch (op) {
        case kYuv1_16_16: return Rows<M, kYuv1_16_16>;
        case kYuv1_16_24: return Rows<M, kYuv1_16_24>;
        case kYuv1_16_24_Premul: return Rows<M, kYuv1_16_24_Premul>;
        case kYuv1_24_24_Premul: return Rows<M, kYuv1_24_24_Premul>;
        default: return Yuv1VectorRule(M, op);  // the straight alpha-over-alpha blend has no vector form
    }
}

}  // namespace

Yuv1Row Yuv1Sse2(SubMode mode, Yuv1Op op) {
    switch (mode) {
        case SubMode::Both: return For<SubMode::Both>(op);
        case SubMode::Horiz: return For<SubMode::Horiz>(op);
        default: return For<SubMode::Vert>(op);
    }
}

}  // namespace overlay
