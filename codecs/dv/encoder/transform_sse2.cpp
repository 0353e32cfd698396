// SSE2 forward DCTs: the same integer matrix products as the scalar path (16-bit products summed
// in 32 bits with pmaddwd), so both give identical coefficients.
#include <emmintrin.h>

#include "codecs/dv/encoder/encoder.h"
#include "codecs/dv/encoder/transform_tables.h"

namespace dvc::enc {

namespace {

inline void Transpose8(__m128i* r) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

inline __m128i Pair(int16_t a, int16_t b) {
    return _mm_set1_epi32(int32_t(uint32_t(uint16_t(a)) | (uint32_t(uint16_t(b)) << 16)));
}

// out = (sum over j of m[j] * in[first + j] + round) >> shift, for n inputs (n even), 8 lanes.
inline __m128i Dot(const __m128i* in, const int16_t* m, int n, int round, int shift) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (int j = 0; j < n; j += 2) {
        const __m128i c = Pair(m[j], m[j + 1]);
        lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(in[j], in[j + 1]), c));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(in[j], in[j + 1]), c));
    }
    const __m128i r = _mm_set1_epi32(round);
    lo = _mm_srai_epi32(_mm_add_epi32(lo, r), shift);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, r), shift);
    return _mm_packs_epi32(lo, hi);
}

// Line pass: rows r[z] (8 samples each) -> r[z] = their 8 weighted frequencies (3 fraction bits).
inline void Lines(__m128i* r, const DctMatrices& m) {
    Transpose8(r);  // r[y] = column y over the lines
    __m128i t[8];
    for (int v = 0; v < 8; ++v) t[v] = Dot(r, m.row[v], 8, 1 << 9, 10);  // t[v] over the lines
    Transpose8(t);
    for (int z = 0; z < 8; ++z) r[z] = t[z];
}

void Fdct88Sse2(int16_t* b) {
    const DctMatrices& m = Matrices();
    __m128i r[8];
    for (int z = 0; z < 8; ++z) r[z] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * z));
    Lines(r, m);
    for (int u = 0; u < 8; ++u)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8 * u), Dot(r, m.col[u], 8, 1 << 17, 18));
}

void Fdct248Sse2(int16_t* b) {
    const DctMatrices& m = Matrices();
    __m128i r[8];
    for (int k = 0; k < 4; ++k) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k + 8));
        r[k] = _mm_add_epi16(a, c);
        r[k + 4] = _mm_sub_epi16(a, c);
    }
    Lines(r, m);
    for (int h = 0; h < 2; ++h)
        for (int u = 0; u < 4; ++u)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8 * (4 * h + u)), Dot(r + 4 * h, m.col4[u], 4, 1 << 17, 18));
}

const Kernels kSse2 = {Fdct88Sse2,          Fdct248Sse2,           QuantiseAndCountSse2, QuantiseSse2,
                       FetchLumaPlanarSse2, FetchChromaPlanarSse2, HasFieldMotionSse2,
                       Fetch420Sse2,        Fetch422Sse2, Fetch411Sse2};

}  // namespace

const Kernels& Sse2Kernels() {
    Matrices();
    return kSse2;
}

}  // namespace dvc::enc
