// SSE2 quantiser: eight scan positions per step, and a count that visits only the nonzero
// positions. Every step has a power-of-two reciprocal, so the multiply-and-shift of the scalar
// path is a high-half multiply here, with identical results.
#include <emmintrin.h>

#include <cstdlib>

#include "codecs/dv/encoder/encoder.h"

namespace dvc::enc {

namespace {

// Amplitudes 0..255 of positions 8g..8g+7 (0 at the DC and from n on; Full: n = 64).
template <bool Full = false>
inline __m128i Amplitudes(const int16_t* scan, const QuantVectors& t, int g, __m128i limit, __m128i* sign) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scan + 8 * g));
    if (sign) *sign = _mm_srai_epi16(x, 15);
    const __m128i a = _mm_max_epi16(x, _mm_subs_epi16(zero, x));  // |x|, at most 32767
    const __m128i ar = _mm_adds_epi16(a, _mm_load_si128(reinterpret_cast<const __m128i*>(t.off + 8 * g)));
    // ar < 2^15, so 2 ar fits 16 unsigned bits and a multiply by 2^(15 - s) keeps ar >> s.
    const __m128i mul = _mm_load_si128(reinterpret_cast<const __m128i*>(t.mulhi + 8 * g));
    const __m128i v = _mm_min_epi16(_mm_mulhi_epu16(_mm_slli_epi16(ar, 1), mul), _mm_set1_epi16(255));
    if (Full) return v;
    const __m128i lane = _mm_setr_epi16(int16_t(8 * g), int16_t(8 * g + 1), int16_t(8 * g + 2), int16_t(8 * g + 3),
                                        int16_t(8 * g + 4), int16_t(8 * g + 5), int16_t(8 * g + 6), int16_t(8 * g + 7));
    return _mm_and_si128(v, _mm_cmplt_epi16(lane, limit));
}

// Bit p of the result: amplitude p (of v[0..7], 8 per vector) is nonzero.
inline uint64_t NonzeroMask(const __m128i* v) {
    const __m128i zero = _mm_setzero_si128();
    uint64_t mask = 0;
#pragma GCC unroll 4
    for (int h = 0; h < 4; ++h) {
        const __m128i b = _mm_packus_epi16(v[2 * h], v[2 * h + 1]);
        mask |= uint64_t(uint16_t(~_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero)))) << (16 * h);
    }
    return mask;
}

// key[p] = 256 p + amplitude p, so that the length table index (256 run + amplitude) of a
// nonzero position is one subtraction.
inline void StoreKeys(const __m128i* v, uint16_t* key) {
#pragma GCC unroll 8
    for (int g = 0; g < 8; ++g) {
        const __m128i pos = _mm_setr_epi16(int16_t(2048 * g), int16_t(2048 * g + 256), int16_t(2048 * g + 512),
                                           int16_t(2048 * g + 768), int16_t(2048 * g + 1024), int16_t(2048 * g + 1280),
                                           int16_t(2048 * g + 1536), int16_t(2048 * g + 1792));
        _mm_store_si128(reinterpret_cast<__m128i*>(key + 8 * g), _mm_add_epi16(v[g], pos));
    }
}

// Code lengths of the nonzero positions of `mask`, plus the end of block.
inline int32_t CountCodes(uint64_t mask, const uint16_t* key) {
    const uint8_t* len = CodeLengthTable();
    int32_t bits = 4;
    uint64_t next = 256;  // 256 x the position after the previous nonzero one
    while (mask) {
        const uint64_t p = uint64_t(__builtin_ctzll(mask));
        bits += len[key[p] - next];
        next = (p + 1) << 8;
        mask &= mask - 1;
    }
    return bits;
}

// Quantises positions 0..63 (zero from n on) into `out` and their amplitudes into v.
inline void QuantiseBlock(const int16_t* scan, int16_t* out, int32_t cls, int32_t qno, int32_t quality, __m128i* v) {
    const QuantVectors& t = QuantTables(cls, qno);
    const __m128i limit = _mm_set1_epi16(int16_t(QuantisedExtent(quality)));
#pragma GCC unroll 8
    for (int g = 0; g < 8; ++g) {
        __m128i sign;
        v[g] = Amplitudes(scan, t, g, limit, &sign);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * g), _mm_sub_epi16(_mm_xor_si128(v[g], sign), sign));
    }
    // The DC has its own rule.
    const int x0 = scan[0];
    const int a0 = (std::abs(x0) + 1) >> 1;
    out[0] = int16_t(x0 < 0 ? -a0 : a0);
}

}  // namespace

int32_t QuantiseAndCountSse2(const int16_t* scan, int16_t* out, int32_t cls, int32_t qno, int32_t quality) {
    __m128i v[8];
    QuantiseBlock(scan, out, cls, qno, quality, v);
    alignas(16) uint16_t key[64];
    StoreKeys(v, key);
    return CountCodes(NonzeroMask(v), key);
}

uint64_t QuantiseSse2(const int16_t* scan, int16_t* out, int32_t cls, int32_t qno, int32_t quality) {
    __m128i v[8];
    QuantiseBlock(scan, out, cls, qno, quality, v);
    return NonzeroMask(v);
}

namespace {

template <bool Full>
int32_t CountBits(const int16_t* scan, const QuantVectors& t, int32_t n, bool* clamped) {
    const __m128i limit = _mm_set1_epi16(int16_t(n));
    __m128i v[8], top = _mm_setzero_si128();
#pragma GCC unroll 8
    for (int g = 0; g < 8; ++g) {
        v[g] = Amplitudes<Full>(scan, t, g, limit, nullptr);
        top = _mm_max_epi16(top, v[g]);
    }
    *clamped = _mm_movemask_epi8(_mm_cmpeq_epi16(top, _mm_set1_epi16(255))) != 0;
    alignas(16) uint16_t key[64];
    StoreKeys(v, key);
    return CountCodes(NonzeroMask(v), key);
}

}  // namespace

int32_t CountBitsSse2(const int16_t* scan, int32_t cls, int32_t qno, int32_t quality, bool* clamped) {
    const int32_t n = QuantisedExtent(quality);
    const QuantVectors& t = QuantTables(cls, qno);
    return n == 64 ? CountBits<true>(scan, t, n, clamped) : CountBits<false>(scan, t, n, clamped);
}

}  // namespace dvc::enc
