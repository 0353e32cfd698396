// SSE2 store kernels for the 4:2:0 full-size macroblock to packed 4:2:2. Loads and stores are
// unaligned, so any picture address and stride is served; bytes equal the scalar kernels'.
#include <emmintrin.h>

#include "codecs/dv/decoder/store.h"

namespace dvc {

namespace {

template <bool Uyvy>
void Store420PackedFull(const void* scratch, uint8_t* luma, ptrdiff_t stride) {
    const uint8_t* s = static_cast<const uint8_t*>(scratch);
    for (int y = 0; y < 16; ++y) {
        const uint8_t* top = s + ((y / 8) * 2) * 64 + (y % 8) * 8;
        const __m128i lumaRow = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)),
                                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + 64)));
        // Each field's chroma line serves two lines of its own field.
        const int cl = 2 * (y / 4) + (y % 2);
        const __m128i cb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 5 * 64 + cl * 8));
        const __m128i cr = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 4 * 64 + cl * 8));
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
    Store420PackedFull<false>(scratch, luma, stride);
}

void Store420UyvyFull_sse2(const void* scratch, uint8_t* luma, uint8_t*, uint8_t*, ptrdiff_t stride, uint32_t) {
    Store420PackedFull<true>(scratch, luma, stride);
}

}  // namespace dvc
