// The 8-pixel wipe in MMX registers, for processors without SSE2. The word minimum and maximum of
// integer SSE are used where the processor may; compares stand in for them otherwise. The MMX state
// is cleared before the kernel returns.
//
// Its weight rule is its own, shared with its SSE2-level twin: levels in 1/32640, truncated, where the
// scalar kernel, which processors without integer SSE run, rounds a double weight (MMX has no floating
// point). So a 32-bit wipe at styles 2, 3 and 5 (and the raw wipe at style 2) lies up to three levels
// from the scalar level's bytes on a processor with integer SSE (wipe::MmxRuleHolds says why, and
// where the methods take the float rule instead); the parity harness's table of known differences
// holds it to that bound.
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstring>
#include <type_traits>

#include "imaging/composite/pitch_step.h"
#include "imaging/composite/wipe_kernels.h"

namespace Oru {

namespace {

inline __m64 Load64(const void* p) {
    int64_t v;
    std::memcpy(&v, p, 8);
    return _mm_cvtsi64_m64(v);
}
inline void Store64(void* p, __m64 v) {
    const int64_t w = _mm_cvtm64_si64(v);
    std::memcpy(p, &w, 8);
}

inline __m64 Max16(__m64 a, __m64 b, bool isse) {
    if (isse) return _mm_max_pi16(a, b);
    const __m64 gt = _mm_cmpgt_pi16(a, b);
    return _mm_or_si64(_mm_and_si64(gt, a), _mm_andnot_si64(gt, b));
}
inline __m64 Min16(__m64 a, __m64 b, bool isse) {
    if (isse) return _mm_min_pi16(a, b);
    const __m64 gt = _mm_cmpgt_pi16(a, b);
    return _mm_or_si64(_mm_and_si64(gt, b), _mm_andnot_si64(gt, a));
}

// Two pixels (8 bytes) of a and b, each by its weight in lanes 0 and 1 of `w2` (as 16-bit lanes
// repeated: w0 w0 w1 w1).
inline __m64 MixTwo(__m64 a, __m64 b, __m64 w2) {
    const __m64 z = _mm_setzero_si64(), c255 = _mm_set1_pi16(255), c128 = _mm_set1_pi16(128);
    const __m64 wl = _mm_unpacklo_pi32(w2, w2), wh = _mm_unpackhi_pi32(w2, w2);
    auto mix = [&](__m64 x, __m64 y, __m64 w) {
        const __m64 n = _mm_add_pi16(_mm_mullo_pi16(x, _mm_sub_pi16(c255, w)), _mm_mullo_pi16(y, w));
        const __m64 r = _mm_add_pi16(n, c128);
        return _mm_srli_pi16(_mm_add_pi16(r, _mm_srli_pi16(r, 8)), 8);
    };
    return _mm_packs_pu16(mix(_mm_unpacklo_pi8(a, z), _mm_unpacklo_pi8(b, z), wl),
                          mix(_mm_unpackhi_pi8(a, z), _mm_unpackhi_pi8(b, z), wh));
}

}  // namespace

int32_t GradientWipeRowsMmx(MIVO_WIPE_ARGS, bool useIntegerSse) {
    const wipe::MmxRule rule = wipe::MmxRuleOf(t, k);
    const __m64 T = _mm_set1_pi16(rule.T), K = _mm_set1_pi16(rule.K), z = _mm_setzero_si64();
    const __m64 top = _mm_set1_pi16(32640), w255 = _mm_set1_pi16(255);
    const uint32_t whole = width & ~7u;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < whole; x += 8) {
            const __m64 m = Load64(map + x);
            for (int half = 0; half < 2; ++half) {
                const __m64 g = half ? _mm_unpackhi_pi8(m, z) : _mm_unpacklo_pi8(m, z);
                __m64 e = _mm_subs_pi16(_mm_slli_pi16(g, 7), T);
                e = Min16(Max16(e, z, useIntegerSse), top, useIntegerSse);
                const __m64 lo = _mm_mullo_pi16(e, K), hi = _mm_mulhi_pi16(e, K);
                const __m64 p0 = _mm_srai_pi32(_mm_unpacklo_pi16(lo, hi), 14);
                const __m64 p1 = _mm_srai_pi32(_mm_unpackhi_pi16(lo, hi), 14);
                const __m64 w = Min16(Max16(_mm_packs_pi32(p0, p1), z, useIntegerSse), w255, useIntegerSse);
                const uint32_t x0 = x + 4 * half;
                Store64(dst + x0, MixTwo(Load64(a + x0), Load64(b + x0), _mm_unpacklo_pi16(w, w)));
                Store64(dst + x0 + 2, MixTwo(Load64(a + x0 + 2), Load64(b + x0 + 2), _mm_unpackhi_pi16(w, w)));
            }
        }
        if (whole < width) {
            _mm_empty();
            GradientWipeRowsMmxRuleC(a + whole, b + whole, map + whole, dst + whole, width - whole, 1, 0, 0, 0, 0, t, k,
                                     useIntegerSse);
        }
        a = Step(a, pitchA), b = Step(b, pitchB), map += pitchMap, dst = Step(dst, pitchDst);
    }
    _mm_empty();
    return 0;
}

}  // namespace Oru
