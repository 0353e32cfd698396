/*
 * Adds up the three low byte lanes of packed words, either as they are or as distances from a mean
 * per lane. Each sum has a scalar form and an SSE2 form that must agree exactly, and the selector
 * returns the pair that suits the processor. The vector forms share the widening and final store,
 * and finish the words left over from steps of four one at a time.
 */
#include "imaging/effects/noise/window_sums.h"

#include <emmintrin.h>

#include <cstdlib>

namespace Oru {
namespace {

void LaneSumsScalar(const uint32_t* words, uint32_t n, uint32_t sums[3]) {
    uint32_t s0 = 0, s1 = 0, s2 = 0;
    for (uint32_t k = 0; k < n; ++k) {
        s0 += words[k] & 0xFF;
        s1 += (words[k] >> 8) & 0xFF;
        s2 += (words[k] >> 16) & 0xFF;
    }
    sums[0] = s0;
    sums[1] = s1;
    sums[2] = s2;
}

void DistanceSumsScalar(const uint32_t* words, uint32_t n, const int32_t mean[3], uint32_t sums[3]) {
    uint32_t s[3] = {0, 0, 0};
    for (uint32_t k = 0; k < n; ++k)
        for (int c = 0; c < 3; ++c) s[c] += uint32_t(std::abs(int32_t((words[k] >> (8 * c)) & 0xFF) - mean[c]));
    for (int c = 0; c < 3; ++c) sums[c] = s[c];
}

// Four words a step: their bytes widened to 16 bits (two words per register), the two halves added,
// then widened again into 32-bit lane totals, so no window size can wrap them.
inline __m128i Widen32(__m128i acc, __m128i halfSums) {
    // The 16-bit inputs are at most 2 x 255 = 510, so interleaving with zero widens them without
    // any sign trouble.
    const __m128i z = _mm_setzero_si128();
    return _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(halfSums, z), _mm_unpackhi_epi16(halfSums, z)));
}

// The fourth lane, which belongs to the unused top byte, is dropped here.
void Finish(__m128i acc, uint32_t sums[3]) {
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    for (int c = 0; c < 3; ++c) sums[c] = lanes[c];
}

void LaneSumsSse2(const uint32_t* words, uint32_t n, uint32_t sums[3]) {
    const __m128i z = _mm_setzero_si128();
    __m128i acc = z;
    uint32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        // The unaligned load lets a window start at any word.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + k));
        acc = Widen32(acc, _mm_add_epi16(_mm_unpacklo_epi8(v, z), _mm_unpackhi_epi8(v, z)));
    }
    for (; k < n; ++k) {
        // A tail word is loaded by itself, so nothing beyond words[n - 1] is read.
        acc = _mm_add_epi32(acc, _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(words[k])), z), z));
    }
    Finish(acc, sums);
}

void DistanceSumsSse2(const uint32_t* words, uint32_t n, const int32_t mean[3], uint32_t sums[3]) {
    const __m128i z = _mm_setzero_si128();
    const __m128i m = _mm_setr_epi16(int16_t(mean[0]), int16_t(mean[1]), int16_t(mean[2]), 0, int16_t(mean[0]),
                                     int16_t(mean[1]), int16_t(mean[2]), 0);
    // Larger minus smaller gives the absolute difference without a sign step: sample 10 and mean
    // 200 give 200 - 10 = 190. Samples and means lie in 0..255, so the signed 16-bit compare is
    // exact and the result can be zero-extended.
    auto distance = [&m](__m128i x) { return _mm_sub_epi16(_mm_max_epi16(x, m), _mm_min_epi16(x, m)); };
    __m128i acc = z;
    uint32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + k));
        acc = Widen32(acc, _mm_add_epi16(distance(_mm_unpacklo_epi8(v, z)), distance(_mm_unpackhi_epi8(v, z))));
    }
    for (; k < n; ++k) {
        const __m128i d = distance(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(words[k])), z));
        acc = _mm_add_epi32(acc, _mm_unpacklo_epi16(d, z));
    }
    Finish(acc, sums);
}

}  // namespace

WindowSumRoutines SelectWindowSumRoutines(win32::CpuLevel level) {
    WindowSumRoutines r{LaneSumsScalar, DistanceSumsScalar};
    // Levels above Sse2 also get the SSE2 pair; only lower ones keep the scalar routines.
    if (level < win32::CpuLevel::Sse2) return r;
    r.laneSums = LaneSumsSse2;
    r.distanceSums = DistanceSumsSse2;
    return r;
}

}  // namespace Oru
