// MMX forms: 64-bit registers, plain MMX instructions; the MMX state is cleared before returning.
#include <mmintrin.h>

#include <cstring>

#include "imaging/composite/overlay/premultiply_kernels.h"

namespace overlay {

namespace {

inline __m64 Load32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si64(v);
}
inline void Store32(uint8_t* p, __m64 v) {
    const int32_t x = _mm_cvtsi64_si32(v);
    std::memcpy(p, &x, 4);
}
inline __m64 Load64(const uint8_t* p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void Store64(uint8_t* p, __m64 v) { std::memcpy(p, &v, 8); }

// f(x) on four unsigned words x <= 255 x 255: every intermediate fits 16 bits.
inline __m64 Scale255Words(__m64 x) {
    const __m64 t = _mm_add_pi16(x, _mm_set1_pi16(128));
    return _mm_srli_pi16(_mm_add_pi16(t, _mm_srli_pi16(t, 8)), 8);
}

// One B, G, R, A pixel as words, times (a, a, a, 255), scaled.
inline __m64 PremultiplyPixel(__m64 words) {
    const __m64 ra = _mm_unpackhi_pi16(words, words);  // r r a a
    const __m64 aaaa = _mm_unpackhi_pi32(ra, ra);
    const __m64 factors = _mm_or_si64(_mm_and_si64(aaaa, _mm_set_pi16(0, -1, -1, -1)), _mm_set_pi16(255, 0, 0, 0));
    return Scale255Words(_mm_mullo_pi16(words, factors));
}

// f(x) on signed 32-bit lanes.
inline __m64 Scale255Dwords(__m64 x) {
    const __m64 t = _mm_add_pi32(x, _mm_set1_pi32(128));
    return _mm_srai_pi32(_mm_add_pi32(t, _mm_srai_pi32(t, 8)), 8);
}

// One pair's Cb, Y0, Cr, Y1 words minus their offsets, times (a0, a0, a0, a1), scaled, offsets
// back. Luma products need 32 bits.
inline __m64 PremultiplyPair(__m64 samples, __m64 alphas, __m64 offsets) {
    const __m64 d = _mm_sub_pi16(samples, offsets);
    const __m64 lo = _mm_mullo_pi16(d, alphas);
    const __m64 hi = _mm_mulhi_pi16(d, alphas);
    const __m64 p01 = Scale255Dwords(_mm_unpacklo_pi16(lo, hi));
    const __m64 p23 = Scale255Dwords(_mm_unpackhi_pi16(lo, hi));
    return _mm_add_pi16(_mm_packs_pi32(p01, p23), offsets);
}

}  // namespace

void premultiplyRgbRow_mmx(uint8_t* dst, const uint8_t* src, int32_t width) {
    const __m64 zero = _mm_setzero_si64();
    for (int32_t x = 0; x + 2 <= width; x += 2, src += 8, dst += 8) {
        const __m64 p = Load64(src);
        const __m64 lo = PremultiplyPixel(_mm_unpacklo_pi8(p, zero));
        const __m64 hi = PremultiplyPixel(_mm_unpackhi_pi8(p, zero));
        Store64(dst, _mm_packs_pu16(lo, hi));
    }
    _mm_empty();
}

void expandRgbRow_mmx(uint8_t* dst, const uint8_t* src, int32_t width) {
    const __m64 opaque = _mm_set1_pi32(static_cast<int32_t>(0xFF000000u));
    for (int32_t x = 0; x + 2 <= width; x += 2, src += 6, dst += 8) {
        // Bytes 0..3 and 2..5: the second pixel without reading past the sixth byte.
        const __m64 p0 = Load32(src);
        const __m64 p1 = _mm_srli_si64(Load32(src + 2), 8);
        Store64(dst, _mm_or_si64(_mm_unpacklo_pi32(p0, p1), opaque));
    }
    _mm_empty();
}

void premultiplyYuvRow_mmx(uint8_t* dst, uint8_t* dstAlpha, const uint8_t* src, const uint8_t* srcAlpha,
                           int32_t width) {
    const __m64 zero = _mm_setzero_si64();
    const __m64 offsets = _mm_set_pi16(16, 128, 16, 128);
    for (int32_t x = 0; x + 4 <= width; x += 4, src += 8, dst += 8) {
        const __m64 a = Load32(srcAlpha + x);
        const __m64 aw = _mm_unpacklo_pi8(a, zero);  // a0 a1 a2 a3
        const __m64 aHigh = _mm_srli_si64(aw, 32);   // a2 a3
        const __m64 alphas01 = _mm_unpacklo_pi32(_mm_unpacklo_pi16(aw, aw), aw);             // a0 a0 a0 a1
        const __m64 alphas23 = _mm_unpacklo_pi32(_mm_unpacklo_pi16(aHigh, aHigh), aHigh);  // a2 a2 a2 a3
        const __m64 p = Load64(src);
        const __m64 r0 = PremultiplyPair(_mm_unpacklo_pi8(p, zero), alphas01, offsets);
        const __m64 r1 = PremultiplyPair(_mm_unpackhi_pi8(p, zero), alphas23, offsets);
        Store64(dst, _mm_packs_pu16(r0, r1));
        Store32(dstAlpha + x, a);
    }
    _mm_empty();
}

}  // namespace overlay
