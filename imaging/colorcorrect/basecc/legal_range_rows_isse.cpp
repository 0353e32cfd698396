// Integer-SSE forms of the legal-range rows: unsigned byte maximum and minimum in MMX registers,
// eight bytes a step, read ahead and stored past the cache.
#include <xmmintrin.h>

#include <cstring>

#include "imaging/colorcorrect/basecc/legal_range_rows.h"

namespace BaseCC {

namespace {
inline __m64 Pattern(uint32_t v) { return _mm_set_pi32(static_cast<int32_t>(v), static_cast<int32_t>(v)); }
}  // namespace

void clampBytesRow_isse(uint8_t* dst, const uint8_t* src, int32_t bytes, uint32_t low, uint32_t high) {
    const __m64 lo = Pattern(low), hi = Pattern(high);
    for (int32_t i = 0; i + 8 <= bytes; i += 8) {
        _mm_prefetch(reinterpret_cast<const char*>(src + i + 64), _MM_HINT_NTA);
        __m64 v;
        std::memcpy(&v, src + i, 8);
        _mm_stream_pi(reinterpret_cast<__m64*>(dst + i), _mm_min_pu8(_mm_max_pu8(v, lo), hi));
    }
    _mm_sfence();
    _mm_empty();
}

void clampPlanarTo422Row_isse(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t pairs,
                              uint32_t low, uint32_t high) {
    const __m64 lo = Pattern(low), hi = Pattern(high);
    for (int32_t i = 0; i + 4 <= pairs; i += 4, dst += 16) {
        __m64 luma;
        std::memcpy(&luma, y + 2 * i, 8);
        int32_t b4, r4;
        std::memcpy(&b4, cb + i, 4);
        std::memcpy(&r4, cr + i, 4);
        const __m64 chroma = _mm_unpacklo_pi8(_mm_cvtsi32_si64(b4), _mm_cvtsi32_si64(r4));  // Cb Cr Cb Cr ...
        const __m64 a = _mm_unpacklo_pi8(chroma, luma);  // Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3
        const __m64 b = _mm_unpackhi_pi8(chroma, luma);
        _mm_stream_pi(reinterpret_cast<__m64*>(dst), _mm_min_pu8(_mm_max_pu8(a, lo), hi));
        _mm_stream_pi(reinterpret_cast<__m64*>(dst + 8), _mm_min_pu8(_mm_max_pu8(b, lo), hi));
    }
    _mm_sfence();
    _mm_empty();
}

}  // namespace BaseCC
