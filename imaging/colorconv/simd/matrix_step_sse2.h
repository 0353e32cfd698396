// The fixed-point matrix step on four pixels at a time (SSE2), byte for byte fixed_step.h.
#pragma once

#include <emmintrin.h>

#include "imaging/colorconv/simd_parameter_block.h"

namespace Oru::sse2 {

struct MatrixConstants {
    __m128i row[4];     // matrix rows 0..2 twice; row 3 = (0, 0, 0, 8192) twice: lane 3 >> 3
    __m128i input;      // B0 twice
    __m128i output01;   // B1[0] x 4, B1[1] x 4
    __m128i output23;   // B1[2] x 4, B1[3] x 4
};

inline MatrixConstants LoadMatrixConstants(const SimdParameterBlock& b) {
    MatrixConstants k;
    for (int r = 0; r < 3; ++r) k.row[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.C[r]));
    k.row[3] = _mm_set_epi16(8192, 0, 0, 0, 8192, 0, 0, 0);
    k.input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.D[0]));
    k.output01 = _mm_set_epi16(b.B1[1], b.B1[1], b.B1[1], b.B1[1], b.B1[0], b.B1[0], b.B1[0], b.B1[0]);
    k.output23 = _mm_set_epi16(b.B1[3], b.B1[3], b.B1[3], b.B1[3], b.B1[2], b.B1[2], b.B1[2], b.B1[2]);
    return k;
}

// Four bytes of each of two pixels (the low 8 bytes of v) as lanes 128 x byte + B0.
inline __m128i LanesLow(const MatrixConstants& k, __m128i v) {
    return _mm_adds_epi16(_mm_srli_epi16(_mm_unpacklo_epi8(_mm_setzero_si128(), v), 1), k.input);
}
inline __m128i LanesHigh(const MatrixConstants& k, __m128i v) {
    return _mm_adds_epi16(_mm_srli_epi16(_mm_unpackhi_epi8(_mm_setzero_si128(), v), 1), k.input);
}

// Sum of the two multiply-add pairs of each pixel: pixels 0, 1 from lo, 2, 3 from hi.
inline __m128i SumPairs(__m128i lo, __m128i hi) {
    const __m128 l = _mm_castsi128_ps(lo), h = _mm_castsi128_ps(hi);
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(even, odd);
}

// The output bytes of four pixels in pixel order (byte k of pixel i at 4 i + k) from their lanes
// (pixels 0, 1 in lo, 2, 3 in hi).
inline __m128i MatrixStep4(const MatrixConstants& k, __m128i lo, __m128i hi) {
    __m128i t[4];
    for (int r = 0; r < 4; ++r)
        t[r] = _mm_srai_epi32(SumPairs(_mm_madd_epi16(lo, k.row[r]), _mm_madd_epi16(hi, k.row[r])), 16);
    const __m128i v01 = _mm_srai_epi16(_mm_adds_epi16(_mm_packs_epi32(t[0], t[1]), k.output01), 4);
    const __m128i v23 = _mm_srai_epi16(_mm_adds_epi16(_mm_packs_epi32(t[2], t[3]), k.output23), 4);
    const __m128i e = _mm_unpacklo_epi16(v01, v23);  // o0 o2 of pixels 0..3
    const __m128i f = _mm_unpackhi_epi16(v01, v23);  // o1 o3 of pixels 0..3
    return _mm_packus_epi16(_mm_unpacklo_epi16(e, f), _mm_unpackhi_epi16(e, f));
}

}  // namespace Oru::sse2
