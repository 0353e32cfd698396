// SSE2 store kernels for full-size 4:2:0 and two-channel 4:2:2 macroblocks to packed 4:2:2, RGB24 and RGB32.
// Loads and stores are unaligned, so any picture address and stride is served; bytes equal the scalar kernels'.
#include <emmintrin.h>

#include <cstring>

#include "codecs/dv/decoder/rgb.h"
#include "codecs/dv/decoder/store.h"

namespace dvc {

namespace {

// 4:2:0 (16 lines, areas 0-3 luma, 4 Cr, 5 Cb) or 4:2:2 (8 lines, areas 0-1 luma, 2 Cr, 3 Cb).
template <bool Uyvy, bool Is422>
void StorePackedFull(const void* scratch, uint8_t* luma, ptrdiff_t stride) {
    const uint8_t* s = static_cast<const uint8_t*>(scratch);
    constexpr int kLines = Is422 ? 8 : 16;
    constexpr int kCr = Is422 ? 2 : 4, kCb = Is422 ? 3 : 5;
    for (int y = 0; y < kLines; ++y) {
        const uint8_t* top = s + ((y / 8) * 2) * 64 + (y % 8) * 8;
        const __m128i lumaRow = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)),
                                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + 64)));
        // Each field's chroma line serves two lines of its own field.
        const int cl = Is422 ? y : 2 * (y / 4) + (y % 2);
        const __m128i cb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + kCb * 64 + cl * 8));
        const __m128i cr = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + kCr * 64 + cl * 8));
        const __m128i uv = _mm_unpacklo_epi8(cb, cr);
        __m128i lo, hi;
        if (Uyvy) {
            lo = _mm_unpacklo_epi8(uv, lumaRow);
            hi = _mm_unpackhi_epi8(uv, lumaRow);
        } else {
            lo = _mm_unpacklo_epi8(lumaRow, uv);
            hi = _mm_unpackhi_epi8(lumaRow, uv);
        }
        uint8_t* d = luma + y * stride;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), hi);
    }
}

// Eight pixels of one colour component from 16-bit terms: (Add(Add(c, ys), 16) >> 5).
inline __m128i Component(__m128i c, __m128i ys) {
    return _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(c, ys), _mm_set1_epi16(16)), 5);
}

// Eight pixels' B, G, R words (not yet clamped) from luma and per-pixel chroma bytes in the low halves.
struct Bgr8 {
    __m128i b, g, r;
};

inline Bgr8 Convert8(__m128i y8, __m128i cb8, __m128i cr8, const RgbWords& w) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i y16 = _mm_sub_epi16(_mm_unpacklo_epi8(y8, zero), _mm_set1_epi16(w.lumaOffset));
    const __m128i ys = _mm_mulhi_epi16(_mm_slli_epi16(y16, 7), _mm_set1_epi16(w.kY));
    const __m128i cb = _mm_sub_epi16(_mm_unpacklo_epi8(cb8, zero), _mm_set1_epi16(128));
    const __m128i cr = _mm_sub_epi16(_mm_unpacklo_epi8(cr8, zero), _mm_set1_epi16(128));
    const __m128i bc = _mm_mulhi_epi16(_mm_slli_epi16(cb, 8), _mm_set1_epi16(w.kB));
    const __m128i rc = _mm_mulhi_epi16(_mm_slli_epi16(cr, 8), _mm_set1_epi16(w.kR));
    // gU * cb + gV * cr per pixel in 32 bits, >> 10, saturated to 16 bits.
    const __m128i gk = _mm_set1_epi32(int32_t((uint32_t(uint16_t(w.gV)) << 16) | uint16_t(w.gU)));
    const __m128i g0 = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cb, cr), gk), 10);
    const __m128i g1 = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cb, cr), gk), 10);
    const __m128i gc = _mm_packs_epi32(g0, g1);
    return Bgr8{Component(bc, ys), Component(gc, ys), Component(rc, ys)};
}

// 4:2:0 (16 lines) or 4:2:2 (8 lines) to B, G, R(, alpha) bytes: 16 pixels a line.
template <bool Rgb32, bool Is422>
void StoreRgbFull(const void* scratch, uint8_t* dst, ptrdiff_t stride, uint32_t alpha4) {
    const uint8_t* s = static_cast<const uint8_t*>(scratch);
    constexpr int kLines = Is422 ? 8 : 16;
    constexpr int kCr = Is422 ? 2 : 4, kCb = Is422 ? 3 : 5;
    const RgbWords w = CurrentRgbWords();
    const __m128i alpha = _mm_set1_epi8(char(uint8_t(alpha4)));
    for (int y = 0; y < kLines; ++y) {
        const uint8_t* top = s + ((y / 8) * 2) * 64 + (y % 8) * 8;
        const int cl = Is422 ? y : 2 * (y / 4) + (y % 2);
        __m128i cb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + kCb * 64 + cl * 8));
        __m128i cr = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + kCr * 64 + cl * 8));
        cb = _mm_unpacklo_epi8(cb, cb);  // one chroma sample per pixel pair
        cr = _mm_unpacklo_epi8(cr, cr);
        const Bgr8 left = Convert8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)), cb, cr, w);
        const Bgr8 right = Convert8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + 64)), _mm_srli_si128(cb, 8),
                                    _mm_srli_si128(cr, 8), w);
        const __m128i b = _mm_packus_epi16(left.b, right.b);
        const __m128i g = _mm_packus_epi16(left.g, right.g);
        const __m128i r = _mm_packus_epi16(left.r, right.r);
        const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
        const __m128i raLo = _mm_unpacklo_epi8(r, alpha), raHi = _mm_unpackhi_epi8(r, alpha);
        const __m128i px[4] = {_mm_unpacklo_epi16(bgLo, raLo), _mm_unpackhi_epi16(bgLo, raLo),
                               _mm_unpacklo_epi16(bgHi, raHi), _mm_unpackhi_epi16(bgHi, raHi)};
        uint8_t* d = dst + y * stride;
        if (Rgb32) {
            for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * k), px[k]);
        } else {
            alignas(16) uint8_t line[64];
            for (int k = 0; k < 4; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(line + 16 * k), px[k]);
            for (int x = 0; x < 16; ++x) std::memcpy(d + 3 * x, line + 4 * x, 3);
        }
    }
}

}  // namespace

void Store420Rgb24Full_sse2(const void* scratch, uint8_t* luma, uint8_t*, uint8_t*, ptrdiff_t stride, uint32_t a) {
    StoreRgbFull<false, false>(scratch, luma, stride, a);
}

void Store420Rgb32Full_sse2(const void* scratch, uint8_t* luma, uint8_t*, uint8_t*, ptrdiff_t stride, uint32_t a) {
    StoreRgbFull<true, false>(scratch, luma, stride, a);
}

void Store422Rgb24Full_sse2(const void* scratch, uint8_t* luma, uint8_t*, uint8_t*, ptrdiff_t stride, uint32_t a) {
    StoreRgbFull<false, true>(scratch, luma, stride, a);
}

void Store422Rgb32Full_sse2(const void* scratch, uint8_t* luma, uint8_t*, uint8_t*, ptrdiff_t stride, uint32_t a) {
    StoreRgbFull<true, true>(scratch, luma, stride, a);
}

void Store420YuyvFull_sse2(const void* scratch, uint8_t* luma, uint8_t*, uint8_t*, ptrdiff_t stride, uint32_t) {
    StorePackedFull<false, false>(scratch, luma, stride);
}

void Store420UyvyFull_sse2(const void* scratch, uint8_t* luma, uint8_t*, uint8_t*, ptrdiff_t stride, uint32_t) {
    StorePackedFull<true, false>(scratch, luma, stride);
}

void Store422YuyvFull_sse2(const void* scratch, uint8_t* luma, uint8_t*, uint8_t*, ptrdiff_t stride, uint32_t) {
    StorePackedFull<false, true>(scratch, luma, stride);
}

void Store422UyvyFull_sse2(const void* scratch, uint8_t* luma, uint8_t*, uint8_t*, ptrdiff_t stride, uint32_t) {
    StorePackedFull<true, true>(scratch, luma, stride);
}

}  // namespace dvc
