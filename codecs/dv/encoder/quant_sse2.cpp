// SSE2 quantiser: eight scan positions per step, and a count that visits only the nonzero
// positions. Every step has a power-of-two reciprocal, so the multiply-and-shift of the scalar
// path is a high-half multiply here, with identical results.
#include <emmintrin.h>

#include <cstdlib>

#include "codecs/dv/encoder/encoder.h"

namespace dvc::enc {

namespace {

// Amplitudes 0..255 of positions 0..63 (DC lane 0, zero from n on) for a group of eight.
inline __m128i Amplitudes(__m128i x, const QuantVectors& t, int g, __m128i limit) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_max_epi16(x, _mm_subs_epi16(zero, x));  // |x|, at most 32767
    const __m128i ar = _mm_adds_epi16(a, _mm_load_si128(reinterpret_cast<const __m128i*>(t.off + 8 * g)));
    // ar < 2^15, so 2 ar fits 16 unsigned bits and a multiply by 2^(15 - s) keeps ar >> s.
    const __m128i mul = _mm_load_si128(reinterpret_cast<const __m128i*>(t.mulhi + 8 * g));
    const __m128i v = _mm_min_epi16(_mm_mulhi_epu16(_mm_slli_epi16(ar, 1), mul), _mm_set1_epi16(255));
    const __m128i lane = _mm_add_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(int16_t(8 * g)));
    return _mm_and_si128(v, _mm_cmplt_epi16(lane, limit));
}

inline uint64_t NonzeroMask(const __m128i* bytes) {
    const __m128i zero = _mm_setzero_si128();
    uint64_t mask = 0;
    for (int h = 0; h < 4; ++h)
        mask |= uint64_t(uint16_t(~_mm_movemask_epi8(_mm_cmpeq_epi8(bytes[h], zero)))) << (16 * h);
    return mask;
}

// Code lengths of the nonzero positions of `mask` with amplitudes `amp`, plus the end of block.
inline int32_t CountCodes(uint64_t mask, const uint8_t* amp) {
    const uint8_t* len = CodeLengthTable();
    int32_t bits = 4;
    int next = 1;  // the position after the previous nonzero one
    while (mask) {
        const int p = __builtin_ctzll(mask);
        bits += len[(p - next) * 256 + amp[p]];
        next = p + 1;
        mask &= mask - 1;
    }
    return bits;
}

// Quantises positions 0..63 (zero from n on) into `out`; amplitudes into `amp`; returns the mask
// of nonzero positions 1..n-1.
inline uint64_t QuantiseBlock(const int16_t* scan, int16_t* out, uint8_t* amp, int32_t cls, int32_t qno,
                              int32_t quality) {
    const QuantVectors& t = QuantTables(cls, qno);
    const __m128i limit = _mm_set1_epi16(int16_t(QuantisedExtent(quality)));
    __m128i bytes[4];
    for (int h = 0; h < 4; ++h) {
        __m128i v[2];
        for (int k = 0; k < 2; ++k) {
            const int g = 2 * h + k;
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scan + 8 * g));
            v[k] = Amplitudes(x, t, g, limit);
            const __m128i sign = _mm_srai_epi16(x, 15);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * g), _mm_sub_epi16(_mm_xor_si128(v[k], sign), sign));
        }
        bytes[h] = _mm_packus_epi16(v[0], v[1]);
        if (amp) _mm_storeu_si128(reinterpret_cast<__m128i*>(amp + 16 * h), bytes[h]);
    }
    // The DC has its own rule.
    const int x0 = scan[0];
    const int a0 = (std::abs(x0) + 1) >> 1;
    out[0] = int16_t(x0 < 0 ? -a0 : a0);
    return NonzeroMask(bytes);
}

}  // namespace

int32_t QuantiseAndCountSse2(const int16_t* scan, int16_t* out, int32_t cls, int32_t qno, int32_t quality) {
    alignas(16) uint8_t amp[64];
    return CountCodes(QuantiseBlock(scan, out, amp, cls, qno, quality), amp);
}

uint64_t QuantiseSse2(const int16_t* scan, int16_t* out, int32_t cls, int32_t qno, int32_t quality) {
    return QuantiseBlock(scan, out, nullptr, cls, qno, quality);
}

int32_t CountBitsSse2(const int16_t* scan, int32_t cls, int32_t qno, int32_t quality, bool* clamped) {
    const QuantVectors& t = QuantTables(cls, qno);
    const __m128i limit = _mm_set1_epi16(int16_t(QuantisedExtent(quality)));
    alignas(16) uint8_t amp[64];
    __m128i bytes[4], top = _mm_setzero_si128();
    for (int h = 0; h < 4; ++h) {
        const __m128i v0 = Amplitudes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scan + 16 * h)), t, 2 * h, limit);
        const __m128i v1 = Amplitudes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scan + 16 * h + 8)), t, 2 * h + 1, limit);
        bytes[h] = _mm_packus_epi16(v0, v1);
        top = _mm_or_si128(top, _mm_cmpeq_epi8(bytes[h], _mm_set1_epi8(-1)));
        _mm_store_si128(reinterpret_cast<__m128i*>(amp + 16 * h), bytes[h]);
    }
    *clamped = _mm_movemask_epi8(top) != 0;
    return CountCodes(NonzeroMask(bytes), amp);
}

}  // namespace dvc::enc
