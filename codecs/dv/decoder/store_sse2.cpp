// SSE2 store kernels for full-size 4:2:0 and two-channel 4:2:2 macroblocks to packed 4:2:2. Loads and stores are
// unaligned, so any picture address and stride is served; bytes equal the scalar kernels'.
#include <emmintrin.h>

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

}  // namespace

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
