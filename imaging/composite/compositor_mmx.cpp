// The compositor's MMX kernels that every processor runs for its SIMD styles (the two-source
// composite has no SSE2 form; the raw separate-alpha mix and the difference map take the MMX kernel
// by their style). MMX registers, with the integer-SSE word shuffle and sum of absolute differences
// where the processor may use them; the MMX state is cleared before each kernel returns.
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstring>
#include <type_traits>

#include "imaging/composite/compositor_kernels.h"
#include "imaging/composite/pitch_step.h"

namespace Oru {

namespace {

inline __m64 Load32(const void* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si64(v);
}
inline __m64 Load64(const void* p) {
    int64_t v;
    std::memcpy(&v, p, 8);
    return _mm_cvtsi64_m64(v);
}
inline void Store32(void* p, __m64 v) {
    const int32_t w = _mm_cvtsi64_si32(v);
    std::memcpy(p, &w, 4);
}
inline void Store64(void* p, __m64 v) {
    const int64_t w = _mm_cvtm64_si64(v);
    std::memcpy(p, &w, 8);
}

// A 16-bit lane value in all four lanes: the word shuffle, or shifts and unpacking without integer SSE.
inline __m64 Broadcast3(__m64 v, bool integerSse) {
    if (integerSse) return _mm_shuffle_pi16(v, 0xFF);
    const __m64 t = _mm_srli_si64(v, 48);
    const __m64 u = _mm_unpacklo_pi16(t, t);
    return _mm_unpacklo_pi32(u, u);
}

// One word of b over a by b's alpha: every lane (255 - aB) A + aB B, the alpha lane included, then
// t = x + (x >> 8) + (x >> 15) + 128, t >> 8.
inline __m64 TwoSourcesWord(__m64 a, __m64 b, bool integerSse) {
    const __m64 z = _mm_setzero_si64();
    const __m64 a16 = _mm_unpacklo_pi8(a, z), b16 = _mm_unpacklo_pi8(b, z);
    const __m64 alpha = Broadcast3(b16, integerSse);
    const __m64 x = _mm_add_pi16(_mm_mullo_pi16(a16, _mm_sub_pi16(_mm_set1_pi16(255), alpha)), _mm_mullo_pi16(b16, alpha));
    const __m64 t = _mm_add_pi16(_mm_add_pi16(x, _mm_srli_pi16(x, 8)), _mm_add_pi16(_mm_srli_pi16(x, 15), _mm_set1_pi16(128)));
    return _mm_packs_pu16(_mm_srli_pi16(t, 8), z);
}

// One word of a and b mixed by `alpha`: (255 - alpha) A + alpha B, t = x + 128, (t + (t >> 8)) >> 8.
inline __m64 MixWord(__m64 a, __m64 b, __m64 alpha) {
    const __m64 z = _mm_setzero_si64();
    const __m64 x = _mm_add_pi16(_mm_mullo_pi16(_mm_unpacklo_pi8(a, z), _mm_sub_pi16(_mm_set1_pi16(255), alpha)),
                                 _mm_mullo_pi16(_mm_unpacklo_pi8(b, z), alpha));
    const __m64 t = _mm_add_pi16(x, _mm_set1_pi16(128));
    return _mm_packs_pu16(_mm_srli_pi16(_mm_add_pi16(t, _mm_srli_pi16(t, 8)), 8), z);
}

}  // namespace

int32_t CompositeTwoSourcesRowsMmx(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t words,
                                   uint32_t height, int32_t pitchA, int32_t pitchB, int32_t pitchDst,
                                   bool useIntegerSse) {
    for (uint32_t y = 0; y < height; ++y, a = Step(a, pitchA), b = Step(b, pitchB), dst = Step(dst, pitchDst)) {
        uint32_t i = 0;
        // Blocks of 4 words, two at a time; both sources are read before the words are written.
        for (; i + 4 <= words; i += 4)
            for (uint32_t k = 0; k < 4; k += 2) {
                const __m64 va = Load64(a + i + k), vb = Load64(b + i + k);
                const __m64 lo = TwoSourcesWord(va, vb, useIntegerSse);
                const __m64 hi = TwoSourcesWord(_mm_srli_si64(va, 32), _mm_srli_si64(vb, 32), useIntegerSse);
                Store64(dst + i + k, _mm_unpacklo_pi32(lo, hi));
            }
        for (; i < words; ++i) Store32(dst + i, TwoSourcesWord(Load32(a + i), Load32(b + i), useIntegerSse));
    }
    _mm_empty();
    return 0;
}

int32_t CompositeTwoSrcAndAlphaRowsMmx(const uint32_t* a, const uint32_t* b, const uint8_t* alpha, uint32_t* dst,
                                       uint32_t words, uint32_t height, int32_t pitchA, int32_t pitchB,
                                       int32_t pitchAlpha, int32_t pitchDst, bool) {
    for (uint32_t y = 0; y < height;
         ++y, a = Step(a, pitchA), b = Step(b, pitchB), alpha += pitchAlpha, dst = Step(dst, pitchDst)) {
        uint32_t i = 0;
        for (; i + 8 <= words; i += 8)
            for (uint32_t k = 0; k < 8; k += 2) {
                const __m64 va = Load64(a + i + k), vb = Load64(b + i + k);
                const __m64 lo = MixWord(va, vb, _mm_set1_pi16(int16_t(alpha[i + k])));
                const __m64 hi = MixWord(_mm_srli_si64(va, 32), _mm_srli_si64(vb, 32), _mm_set1_pi16(int16_t(alpha[i + k + 1])));
                Store64(dst + i + k, _mm_unpacklo_pi32(lo, hi));
            }
        for (; i < words; ++i) Store32(dst + i, MixWord(Load32(a + i), Load32(b + i), _mm_set1_pi16(int16_t(alpha[i]))));
    }
    _mm_empty();
    return 0;
}

int32_t SumOfAbsDiffsRowsMmx(const uint32_t* a, const uint32_t* b, uint8_t* map, uint32_t width, uint32_t height,
                             int32_t pitchA, int32_t pitchB, int32_t pitchMap) {
    const __m64 low = _mm_cvtsi64_m64(0x0000000000FFFFFFll), high = _mm_cvtsi64_m64(0x00FFFFFF00000000ll);
    for (uint32_t y = 0; y < height; ++y, a = Step(a, pitchA), b = Step(b, pitchB), map += pitchMap) {
        uint32_t x = 0;
        // Blocks of 8 pixels: one sum of absolute differences per pixel over its colour bytes, the
        // eight sums packed to bytes with unsigned saturation (the clamp to 255).
        for (; x + 8 <= width; x += 8) {
            __m64 sums[2];
            for (uint32_t half = 0; half < 2; ++half) {
                __m64 s = _mm_setzero_si64();
                for (uint32_t k = 0; k < 2; ++k) {
                    const __m64 va = Load64(a + x + 4 * half + 2 * k), vb = Load64(b + x + 4 * half + 2 * k);
                    const __m64 d0 = _mm_sad_pu8(_mm_and_si64(va, low), _mm_and_si64(vb, low));
                    const __m64 d1 = _mm_sad_pu8(_mm_and_si64(va, high), _mm_and_si64(vb, high));
                    s = _mm_or_si64(s, _mm_slli_si64(_mm_or_si64(d0, _mm_slli_si64(d1, 16)), 32 * k));
                }
                sums[half] = s;
            }
            Store64(map + x, _mm_packs_pu16(sums[0], sums[1]));
        }
        for (; x < width; ++x) {
            uint32_t d = 0;
            for (int i = 0; i < 3; ++i) {
                const int32_t pa = int32_t((LoadWord(a + x) >> (8 * i)) & 255), pb = int32_t((LoadWord(b + x) >> (8 * i)) & 255);
                d += uint32_t(pa > pb ? pa - pb : pb - pa);
            }
            map[x] = uint8_t(d > 255 ? 255 : d);
        }
    }
    _mm_empty();
    return 0;
}

}  // namespace Oru
