// The wipes' SSE2 kernels: the 8-pixel weight rule and the colour-converting wipe. Each writes the
// bytes of its portable form and finishes a row's last pixels through it.
#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

#include "imaging/composite/pitch_step.h"
#include "imaging/composite/wipe_kernels.h"

namespace Oru {

namespace {

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Four pixels of a and b (16 bytes each) mixed as (255 - w) a + w b over 255, rounded to nearest;
// w01 holds the weights of pixels 0 and 1, w23 those of 2 and 3, each over its pixel's four lanes.
// The sum plus the rounding half is 256 a + 128 - a + (b - a) w, exact modulo 2^16 and below 2^16,
// and t / 255 rounded is ((t + 128) x 257) >> 16; 256 a + 128 is a unpacked over the byte 128.
inline __m128i MixHalf(__m128i ua, __m128i ub, __m128i a128, __m128i w) {
    const __m128i t = _mm_add_epi16(_mm_sub_epi16(a128, ua), _mm_mullo_epi16(_mm_sub_epi16(ub, ua), w));
    return _mm_mulhi_epu16(t, _mm_set1_epi16(257));
}
inline __m128i MixPixels(__m128i a, __m128i b, __m128i w01, __m128i w23) {
    const __m128i z = _mm_setzero_si128(), half = _mm_set1_epi8(-128);
    const __m128i lo = MixHalf(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(half, a), w01);
    const __m128i hi = MixHalf(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(half, a), w23);
    return _mm_packus_epi16(lo, hi);
}

}  // namespace

int32_t GradientWipeRowsSse2(MIVO_WIPE_ARGS, bool useIntegerSse) {
    const wipe::MmxRule rule = wipe::MmxRuleOf(t, k);
    // w = (e K) >> 14 for e, K >= 0 is the high half of 2e x 2K; a negative ramp gives 0 as K = 0 does.
    const __m128i T = _mm_set1_epi16(rule.T), z = _mm_setzero_si128();
    const __m128i K2 = _mm_set1_epi16(int16_t(uint16_t(2 * (rule.K > 0 ? rule.K : 0))));
    const __m128i top = _mm_set1_epi16(32640), w255 = _mm_set1_epi16(255);
    const uint32_t whole = width & ~7u;
    for (uint32_t y = 0; y < height; ++y) {
        const bool aligned = (reinterpret_cast<uintptr_t>(dst) & 15) == 0;
        for (uint32_t x = 0; x < whole; x += 8) {
            const __m128i g = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(map + x)), z);
            const __m128i e = _mm_min_epi16(_mm_max_epi16(_mm_subs_epi16(_mm_slli_epi16(g, 7), T), z), top);
            // Unsigned minimum with 255: the product's high half reaches 65279.
            const __m128i p = _mm_mulhi_epu16(_mm_slli_epi16(e, 1), K2);
            const __m128i w = _mm_sub_epi16(p, _mm_subs_epu16(p, w255));
            // Each weight over four lanes: pixels 0..3 from the low half, 4..7 from the high one.
            const __m128i wl = _mm_unpacklo_epi16(w, w), wh = _mm_unpackhi_epi16(w, w);
            const __m128i p0 = MixPixels(Load(a + x), Load(b + x), _mm_unpacklo_epi32(wl, wl), _mm_unpackhi_epi32(wl, wl));
            const __m128i p1 =
                MixPixels(Load(a + x + 4), Load(b + x + 4), _mm_unpacklo_epi32(wh, wh), _mm_unpackhi_epi32(wh, wh));
            // Streaming stores where the row allows them, so that the result does not displace the sources.
            if (aligned) {
                _mm_stream_si128(reinterpret_cast<__m128i*>(dst + x), p0);
                _mm_stream_si128(reinterpret_cast<__m128i*>(dst + x + 4), p1);
            } else {
                Store(dst + x, p0), Store(dst + x + 4, p1);
            }
        }
        if (whole < width)
            GradientWipeRowsMmxRuleC(a + whole, b + whole, map + whole, dst + whole, width - whole, 1, 0, 0, 0, 0, t, k,
                                     useIntegerSse);
        a = Step(a, pitchA), b = Step(b, pitchB), map += pitchMap, dst = Step(dst, pitchDst);
    }
    _mm_sfence();
    return 0;
}

namespace {

// The block's fixed-point words as the kernel's lanes.
struct CscLanes {
    __m128i pre[4];          // pre-offset words
    __m128i post[3];         // post-offset words
    __m128i w01[3], w23[3];  // matrix words of row j in pairs, for the multiply-add
};

CscLanes LanesOf(const SimdParameterBlock& block) {
    CscLanes l;
    for (int i = 0; i < 4; ++i) l.pre[i] = _mm_set1_epi16(block.offsetsFixed[i]);
    for (int j = 0; j < 3; ++j) {
        l.post[j] = _mm_set1_epi16(block.offsetsFixed[4 + j]);
        const auto pair = [](int16_t lo, int16_t hi) { return int32_t(uint16_t(lo) | uint32_t(uint16_t(hi)) << 16); };
        l.w01[j] = _mm_set1_epi32(pair(block.matrixFixed[j][0], block.matrixFixed[j][1]));
        l.w23[j] = _mm_set1_epi32(pair(block.matrixFixed[j][2], block.matrixFixed[j][3]));
    }
    return l;
}

// Output component j of eight pixels (16-bit lanes, 0..255) from their pre-offset inputs.
inline __m128i ConvertComponent(const CscLanes& l, int j, __m128i xcb, __m128i xy, __m128i xcr) {
    const __m128i x3 = l.pre[3];
    const __m128i s0 = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(xcb, xy), l.w01[j]),
                                     _mm_madd_epi16(_mm_unpacklo_epi16(xcr, x3), l.w23[j]));
    const __m128i s1 = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(xcb, xy), l.w01[j]),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(xcr, x3), l.w23[j]));
    const __m128i s = _mm_packs_epi32(_mm_srai_epi32(s0, 16), _mm_srai_epi32(s1, 16));
    const __m128i v = _mm_srai_epi16(_mm_adds_epi16(s, l.post[j]), 4);
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}

// Eight pairs (two loads of four words) as 16-bit lanes: Cb, Y0, Cr, Y1 of each pair.
struct Pairs {
    __m128i cb, y0, cr, y1;
};
inline Pairs PairsOf(const uint32_t* p) {
    const __m128i v0 = Load(p), v1 = Load(p + 4), m = _mm_set1_epi32(0xFF);
    auto part = [&](int shift) {
        return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(v0, shift), m),
                               _mm_and_si128(_mm_srli_epi32(v1, shift), m));
    };
    return {part(0), part(8), part(16), part(24)};
}

// B, G, R of the eight even (or odd) pixels of eight pairs.
struct Rgb {
    __m128i c[3];
};
inline void ConvertPairs(const CscLanes& l, const Pairs& p, Rgb& even, Rgb& odd) {
    const __m128i xcb = _mm_adds_epi16(_mm_slli_epi16(p.cb, 7), l.pre[0]);
    const __m128i xcr = _mm_adds_epi16(_mm_slli_epi16(p.cr, 7), l.pre[2]);
    const __m128i xy0 = _mm_adds_epi16(_mm_slli_epi16(p.y0, 7), l.pre[1]);
    const __m128i xy1 = _mm_adds_epi16(_mm_slli_epi16(p.y1, 7), l.pre[1]);
    for (int j = 0; j < 3; ++j) {
        even.c[j] = ConvertComponent(l, j, xcb, xy0, xcr);
        odd.c[j] = ConvertComponent(l, j, xcb, xy1, xcr);
    }
}

// Eight pixels' words (two registers) from B, G, R lanes and an alpha byte.
inline void PixelWords(const __m128i c[3], __m128i alphaHigh, __m128i& lo, __m128i& hi) {
    const __m128i bg = _mm_or_si128(c[0], _mm_slli_epi16(c[1], 8)), ra = _mm_or_si128(c[2], alphaHigh);
    lo = _mm_unpacklo_epi16(bg, ra), hi = _mm_unpackhi_epi16(bg, ra);
}

inline __m128i CscMix16(__m128i a, __m128i b, __m128i w) {
    const __m128i v = _mm_add_epi16(_mm_mullo_epi16(a, _mm_sub_epi16(_mm_set1_epi16(255), w)), _mm_mullo_epi16(b, w));
    const __m128i s = _mm_add_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)),
                                    _mm_add_epi16(_mm_srli_epi16(v, 15), _mm_set1_epi16(128)));
    return _mm_srli_epi16(s, 8);
}

}  // namespace

int32_t CscGradientWipeRowsSse2(MIVO_CSC_ARGS) {
    const wipe::CscRule rule = wipe::CscRuleOf(t, k);
    const CscLanes lanes = LanesOf(block);
    // e >> 8 of a positive e = 256 g - T is g less the threshold rounded up to a whole level.
    const __m128i level = _mm_set1_epi16(int16_t((rule.T + 255) >> 8)), K8 = _mm_set1_epi16(int16_t(rule.K8));
    const __m128i z = _mm_setzero_si128(), w255 = _mm_set1_epi16(255), low = _mm_set1_epi16(0xFF);
    const __m128i alphaHigh = _mm_set1_epi16(int16_t(uint16_t(alpha) << 8));
    auto weights = [&](__m128i g) {
        return _mm_min_epi16(_mm_mullo_epi16(_mm_max_epi16(_mm_sub_epi16(g, level), z), K8), w255);
    };
    const uint32_t whole = width & ~15u;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < whole; x += 16) {
            const __m128i m = Load(map + x);
            const __m128i we = weights(_mm_and_si128(m, low)), wo = weights(_mm_srli_epi16(m, 8));
            Rgb ae, ao, be, bo, oe, oo;
            ConvertPairs(lanes, PairsOf(a + x / 2), ae, ao);
            ConvertPairs(lanes, PairsOf(b + x / 2), be, bo);
            for (int j = 0; j < 3; ++j) {
                oe.c[j] = CscMix16(ae.c[j], be.c[j], we);
                oo.c[j] = CscMix16(ao.c[j], bo.c[j], wo);
            }
            __m128i elo, ehi, olo, ohi;
            PixelWords(oe.c, alphaHigh, elo, ehi);
            PixelWords(oo.c, alphaHigh, olo, ohi);
            Store(dst + x, _mm_unpacklo_epi32(elo, olo));
            Store(dst + x + 4, _mm_unpackhi_epi32(elo, olo));
            Store(dst + x + 8, _mm_unpacklo_epi32(ehi, ohi));
            Store(dst + x + 12, _mm_unpackhi_epi32(ehi, ohi));
        }
        if (whole < width)
            CscGradientWipeRowsC(a + whole / 2, b + whole / 2, map + whole, dst + whole, width - whole, 1, 0, 0, 0, 0,
                                 t, k, block, alpha);
        a = Step(a, pitchA), b = Step(b, pitchB), map += pitchMap, dst = Step(dst, pitchDst);
    }
    return 0;
}

}  // namespace Oru
