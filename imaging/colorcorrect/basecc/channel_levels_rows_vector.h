// The single-precision part of the vector channel-levels rows, the same at every level that has it:
// Y'CbCr to R'G'B' through the level tables, and the weighted sums back. Included only by the level
// sources; each gets its own copy.
#pragma once

#include <xmmintrin.h>

#include "imaging/colorcorrect/basecc/channel_levels_rows.h"

namespace BaseCC {
namespace {

inline __m128 Dot(float a, __m128 x, float b, __m128 y, float c, __m128 z) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(a), x), _mm_mul_ps(_mm_set1_ps(b), y)),
                      _mm_mul_ps(_mm_set1_ps(c), z));
}

// R', G', B' of both pixels of four pairs, each through its table where it has one; `Gather(table, c)`
// is the level's lookup of T[rhe(c + 512)] for four lanes.
template <class Level>
inline void LevelsRgb(__m128 cbIn, __m128 y0In, __m128 crIn, __m128 y1In, const LevelTables& t, __m128 r[2],
                      __m128 g[2], __m128 b[2]) {
    using namespace levels;
    const __m128 bias = _mm_set1_ps(128.0f);
    const __m128 u = _mm_sub_ps(cbIn, bias), v = _mm_sub_ps(crIn, bias);
    const __m128 dR = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(kRu), u), _mm_mul_ps(_mm_set1_ps(kRv), v));
    const __m128 dG = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(kGu), u), _mm_mul_ps(_mm_set1_ps(kGv), v));
    const __m128 dB = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(kBu), u), _mm_mul_ps(_mm_set1_ps(kBv), v));
    const __m128 ys[2] = {y0In, y1In};
    for (int k = 0; k < 2; ++k) {
        r[k] = _mm_add_ps(ys[k], dR);
        g[k] = _mm_add_ps(ys[k], dG);
        b[k] = _mm_add_ps(ys[k], dB);
        if (t.red) r[k] = Level::Gather(t.red, r[k]);
        if (t.green) g[k] = Level::Gather(t.green, g[k]);
        if (t.blue) b[k] = Level::Gather(t.blue, b[k]);
    }
}

}  // namespace
}  // namespace BaseCC
