#include <xmmintrin.h>

#include "filters/transform/resampler/engine.h"

namespace resampler {

namespace {

// (lane0 + lane2) + (lane1 + lane3), as the scalar routines add their partial sums.
inline float Horizontal(__m128 v) {
    v = _mm_add_ps(v, _mm_movehl_ps(v, v));
    v = _mm_add_ss(v, _mm_shuffle_ps(v, v, 1));
    return _mm_cvtss_f32(v);
}

}  // namespace

// Two accumulators per channel (taps k..k+3 and k+4..k+7 of every 8) keep two additions in flight.
void DotSse(const float* xl, const float* xr, const float* t, const float* d, float a, int n, float* yl,
            float* yr) {
    const __m128 av = _mm_set1_ps(a);
    __m128 l0 = _mm_setzero_ps(), l1 = l0, r0 = l0, r1 = l0;
    for (int k = 0; k < n; k += 8) {
        const __m128 c0 = _mm_add_ps(_mm_loadu_ps(t + k), _mm_mul_ps(av, _mm_loadu_ps(d + k)));
        const __m128 c1 = _mm_add_ps(_mm_loadu_ps(t + k + 4), _mm_mul_ps(av, _mm_loadu_ps(d + k + 4)));
        l0 = _mm_add_ps(l0, _mm_mul_ps(_mm_loadu_ps(xl + k), c0));
        r0 = _mm_add_ps(r0, _mm_mul_ps(_mm_loadu_ps(xr + k), c0));
        l1 = _mm_add_ps(l1, _mm_mul_ps(_mm_loadu_ps(xl + k + 4), c1));
        r1 = _mm_add_ps(r1, _mm_mul_ps(_mm_loadu_ps(xr + k + 4), c1));
    }
    *yl = Horizontal(_mm_add_ps(l0, l1));
    *yr = Horizontal(_mm_add_ps(r0, r1));
}

void RowSse(const float* xl, const float* xr, const float* t, int n, float* yl, float* yr) {
    __m128 l0 = _mm_setzero_ps(), l1 = l0, r0 = l0, r1 = l0;
    for (int k = 0; k < n; k += 8) {
        const __m128 c0 = _mm_loadu_ps(t + k), c1 = _mm_loadu_ps(t + k + 4);
        l0 = _mm_add_ps(l0, _mm_mul_ps(_mm_loadu_ps(xl + k), c0));
        r0 = _mm_add_ps(r0, _mm_mul_ps(_mm_loadu_ps(xr + k), c0));
        l1 = _mm_add_ps(l1, _mm_mul_ps(_mm_loadu_ps(xl + k + 4), c1));
        r1 = _mm_add_ps(r1, _mm_mul_ps(_mm_loadu_ps(xr + k + 4), c1));
    }
    *yl = Horizontal(_mm_add_ps(l0, l1));
    *yr = Horizontal(_mm_add_ps(r0, r1));
}

}  // namespace resampler
