// SSE2 quantiser: eight scan positions per step, and a count that visits only the nonzero
// positions. Every step has a power-of-two reciprocal, so the multiply-and-shift of the scalar
// path is a high-half multiply here, with identical results.
#include <emmintrin.h>

#include <cstdlib>

#include "codecs/dv/encoder/encoder.h"

namespace dvc::enc {

namespace {

// Quantises positions 0..63 (zero from n on); returns the mask of nonzero positions 1..n-1.
inline uint64_t QuantiseBlock(const int16_t* scan, int16_t* out, int32_t cls, int32_t qno, int32_t quality) {
    const QuantVectors& t = QuantTables(cls, qno);
    const int n = QuantisedExtent(quality);
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(255);
    const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), limit = _mm_set1_epi16(int16_t(n));
    __m128i q[8];
    for (int g = 0; g < 8; ++g) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scan + 8 * g));
        const __m128i a = _mm_max_epi16(x, _mm_subs_epi16(zero, x));  // |x|, at most 32767
        const __m128i ar = _mm_adds_epi16(a, _mm_load_si128(reinterpret_cast<const __m128i*>(t.off + 8 * g)));
        const __m128i mul = _mm_load_si128(reinterpret_cast<const __m128i*>(t.mulhi + 8 * g));
        const __m128i unit = _mm_cmpeq_epi16(mul, zero);  // step 1: no shift
        __m128i v = _mm_or_si128(_mm_and_si128(unit, ar), _mm_andnot_si128(unit, _mm_mulhi_epu16(ar, mul)));
        v = _mm_min_epi16(v, top);
        const __m128i sign = _mm_srai_epi16(x, 15);
        v = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
        v = _mm_and_si128(v, _mm_cmplt_epi16(_mm_add_epi16(lane, _mm_set1_epi16(int16_t(8 * g))), limit));
        q[g] = v;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * g), v);
    }
    // The DC has its own rule.
    const int x0 = scan[0];
    const int a0 = (std::abs(x0) + 1) >> 1;
    out[0] = int16_t(x0 < 0 ? -a0 : a0);
    uint64_t mask = 0;
    for (int h = 0; h < 4; ++h) {
        const __m128i b = _mm_packs_epi16(q[2 * h], q[2 * h + 1]);
        mask |= uint64_t(uint16_t(~_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero)))) << (16 * h);
    }
    return mask & ~uint64_t(1);
}

}  // namespace

int32_t QuantiseAndCountSse2(const int16_t* scan, int16_t* out, int32_t cls, int32_t qno, int32_t quality) {
    uint64_t m = QuantiseBlock(scan, out, cls, qno, quality);
    const uint8_t* len = CodeLengthTable();
    int32_t bits = 4;
    int prev = 0;
    while (m) {
        const int p = __builtin_ctzll(m);
        const int a = std::abs(int(out[p]));
        bits += len[(p - prev - 1) * 256 + a];
        prev = p;
        m &= m - 1;
    }
    return bits;
}

void QuantiseSse2(const int16_t* scan, int16_t* out, int32_t cls, int32_t qno, int32_t quality) {
    QuantiseBlock(scan, out, cls, qno, quality);
}

}  // namespace dvc::enc
