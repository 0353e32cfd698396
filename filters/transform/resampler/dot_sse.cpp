#include <xmmintrin.h>

#include "filters/transform/resampler/engine.h"

namespace resampler {

void DotSse(const float* xl, const float* xr, const float* t, const float* d, float a, int n, float* yl,
            float* yr) {
    __m128 av = _mm_set1_ps(a), l = _mm_setzero_ps(), r = _mm_setzero_ps();
    for (int k = 0; k < n; k += 4) {
        __m128 c = _mm_add_ps(_mm_loadu_ps(t + k), _mm_mul_ps(av, _mm_loadu_ps(d + k)));
        l = _mm_add_ps(l, _mm_mul_ps(_mm_loadu_ps(xl + k), c));
        r = _mm_add_ps(r, _mm_mul_ps(_mm_loadu_ps(xr + k), c));
    }
    // (lane0 + lane2) + (lane1 + lane3), as the scalar routine adds its partial sums.
    l = _mm_add_ps(l, _mm_movehl_ps(l, l));
    r = _mm_add_ps(r, _mm_movehl_ps(r, r));
    l = _mm_add_ss(l, _mm_shuffle_ps(l, l, 1));
    r = _mm_add_ss(r, _mm_shuffle_ps(r, r, 1));
    *yl = _mm_cvtss_f32(l);
    *yr = _mm_cvtss_f32(r);
}

}  // namespace resampler
