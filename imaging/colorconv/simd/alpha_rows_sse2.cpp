/*
 * Premultiplies and un-premultiplies rows with SSE2, for 32-bit pixels and for packed 4:2:2 with a
 * separate alpha plane. Each row function widens bytes to larger lanes, scales them by the pixel's
 * alpha and packs them back with saturation. Whole groups are handled here, and the pixels left
 * over go to the scalar function of the same name, which continues at x.
 */
#include <emmintrin.h>

#include <array>

#include "imaging/colorconv/simd/alpha_rows.h"
#include "imaging/colorconv/simd/alpha_step.h"

namespace Oru::alpha_rows {

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

// Four pixels a step; the multiplier (A, A, A, 255) brings the alpha lane back unchanged.
MIVO_COLOR_ROW(ShapeRgb32_sse2) {
    // _mm_set_epi16 lists the highest lane first, so the zeros fall on the alpha lanes 3 and 7.
    const __m128i zero = _mm_setzero_si128(), colour = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i opaque = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0), half = _mm_set1_epi16(128);
    auto shape = [&](__m128i w) {
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(w, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
        // At most 255 x 255 + 128 = 65153, which fits an unsigned word; hence the logical shifts
        // below. Colour 200 with alpha 128: 25728, plus 100, shifted by 8 gives 100.
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(w, _mm_or_si128(_mm_and_si128(alpha, colour), opaque)), half);
        return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
    uint32_t x = begin;
    for (; x + 4 <= end; x += 4) {
        const __m128i v = Load(in.p[0] + 4 * x);
        Store(out.p[0] + 4 * x, _mm_packus_epi16(shape(_mm_unpacklo_epi8(v, zero)), shape(_mm_unpackhi_epi8(v, zero))));
    }
    if (x < end) ShapeRgb32_scalar(in, out, x, end, a);
}

// Four pixels a step: each colour byte as c x 256 times R[A], the high half, at most 255. The
// multiplier of a pixel, (R[A], R[A], R[A], 256), is one 64-bit table entry; 256 gives A back.
MIVO_COLOR_ROW(UnshapeRgb32_sse2) {
    static const std::array<uint64_t, 256> multipliers = [] {
        std::array<uint64_t, 256> t{};
        // R is at most 65280, so the multiplication copies it into the three low words without a
        // carry between them.
        for (uint32_t i = 0; i < 256; ++i)
            t[i] = uint64_t(alpha_step::Reciprocal256(i)) * 0x000000010001'0001ull | uint64_t(256) << 48;
        return t;
    }();
    const __m128i zero = _mm_setzero_si128(), limit = _mm_set1_epi16(255);
    auto divide = [&](__m128i bytes, const uint8_t* px) {  // two pixels
        const __m128i r = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&multipliers[px[3]])),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&multipliers[px[7]])));
        const __m128i q = _mm_mulhi_epu16(bytes, r);
        // Without this limit the signed pack would take a quotient above 32767 as negative and
        // store 0: colour 200 with alpha 1 gives 51000.
        return _mm_sub_epi16(q, _mm_subs_epu16(q, limit));  // min(q, 255)
    };
    auto four = [&](const uint8_t* s, uint8_t* d) {
        const __m128i v = Load(s);
        // Both halves are computed before the store, so s and d may be the same address. Colour
        // 100 with alpha 200: R = 326, 100 x 326 / 256 gives 127.
        Store(d, _mm_packus_epi16(divide(_mm_unpacklo_epi8(zero, v), s), divide(_mm_unpackhi_epi8(zero, v), s + 8)));
    };
    uint32_t x = begin;
    for (; x + 8 <= end; x += 8) {
        four(in.p[0] + 4 * x, out.p[0] + 4 * x);
        four(in.p[0] + 4 * x + 16, out.p[0] + 4 * x + 16);
    }
    for (; x + 4 <= end; x += 4) four(in.p[0] + 4 * x, out.p[0] + 4 * x);
    if (x < end) UnshapeRgb32_scalar(in, out, x, end, a);
}

// Eight pixels (four words) a step: d x 255 x rcp(max(a, 1)) in single precision.
MIVO_COLOR_ROW(UnshapeUyvyAlpha_sse2) {
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    const __m128i offsets = _mm_set_epi32(16, 128, 16, 128);
    const __m128 scale = _mm_set1_ps(255.0f);
    uint32_t x = begin;
    for (; x + 8 <= end; x += 8) {
        // Alpha 0 counts as 1; an infinite reciprocal times a zero distance would be NaN.
        const __m128i alpha = _mm_max_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in.p[3] + x)), zero), one);
        const __m128 r0 = _mm_rcp_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(alpha, zero)));  // pixels 0..3
        const __m128 r1 = _mm_rcp_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(alpha, zero)));  // pixels 4..7
        // Word lanes run Cb, Y, Cr, Y: the first three take the even pixel's alpha, the last the
        // odd pixel's. This needs an even begin.
        const __m128 perWord[4] = {_mm_shuffle_ps(r0, r0, _MM_SHUFFLE(1, 0, 0, 0)),
                                   _mm_shuffle_ps(r0, r0, _MM_SHUFFLE(3, 2, 2, 2)),
                                   _mm_shuffle_ps(r1, r1, _MM_SHUFFLE(1, 0, 0, 0)),
                                   _mm_shuffle_ps(r1, r1, _MM_SHUFFLE(3, 2, 2, 2))};
        const __m128i v = Load(in.p[0] + 2 * x);
        const __m128i words[2] = {_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)};
        __m128i result[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i lanes = (k & 1) ? _mm_unpackhi_epi16(words[k / 2], zero) : _mm_unpacklo_epi16(words[k / 2], zero);
            const __m128 d = _mm_cvtepi32_ps(_mm_sub_epi32(lanes, offsets));
            // The product order matches UnpremultiplyU5, since regrouping could round differently.
            // Luma 76 with alpha 128: 60 x 255 / 128 is about 119.5, rounded to 120, plus 16 gives
            // 136.
            result[k] = _mm_add_epi32(_mm_cvtps_epi32(_mm_mul_ps(_mm_mul_ps(d, scale), perWord[k])), offsets);
        }
        // Two saturating packs bring out-of-range sums to 0..255. Only the colour plane is
        // written.
        Store(out.p[0] + 2 * x,
              _mm_packus_epi16(_mm_packs_epi32(result[0], result[1]), _mm_packs_epi32(result[2], result[3])));
    }
    if (x < end) UnshapeUyvyAlpha_scalar(in, out, x, end, a);
}

}  // namespace Oru::alpha_rows
