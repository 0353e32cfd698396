#include <emmintrin.h>

#include <cstring>

#include "imaging/colorconv/simd/matrix_rows.h"
#include "imaging/colorconv/simd/matrix_step_sse2.h"

namespace Oru::matrix_rows {

using namespace sse2;

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Lanes (Cb, Y, Cr, 0) of four pixels from two pair words in the low 8 bytes of v, pixels 0, 1 in
// lo and 2, 3 in hi. kCb..kY1 are the byte positions within the pair word.
template <int kCb, int kY0, int kCr, int kY1>
inline void PairLanes(const MatrixConstants& k, __m128i words, __m128i& lo, __m128i& hi) {
    const __m128i threeLanes = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    // Lane order Cb, Y, Cr, (any) for each pixel of each word.
    constexpr int kEven = _MM_SHUFFLE(kY1, kCr, kY0, kCb);
    constexpr int kOdd = _MM_SHUFFLE(kY0, kCr, kY1, kCb);
    const __m128i even = _mm_and_si128(_mm_shufflehi_epi16(_mm_shufflelo_epi16(words, kEven), kEven), threeLanes);
    const __m128i odd = _mm_and_si128(_mm_shufflehi_epi16(_mm_shufflelo_epi16(words, kOdd), kOdd), threeLanes);
    lo = _mm_adds_epi16(_mm_unpacklo_epi64(even, odd), k.input);
    hi = _mm_adds_epi16(_mm_unpackhi_epi64(even, odd), k.input);
}

// 4:2:2 to 32-bit pixels, eight pixels (16 source bytes) a step.
template <int kCb, int kY0, int kCr, int kY1>
void PairsToRgb32(const RowIn& in, const RowOut& out, uint32_t& x, uint32_t end, const RowArgs& a) {
    const MatrixConstants k = LoadMatrixConstants(*a.block);
    const __m128i keep = a.integerSse ? _mm_set1_epi32(-1) : _mm_set1_epi32(0x00FFFFFF);
    const __m128i alpha = _mm_set1_epi32(int32_t(uint32_t(a.alpha) << 24));
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= end; x += 8) {
        const __m128i v = Load(in.p[0] + 2 * x);
        __m128i lo, hi;
        PairLanes<kCb, kY0, kCr, kY1>(k, _mm_srli_epi16(_mm_unpacklo_epi8(zero, v), 1), lo, hi);
        Store(out.p[0] + 4 * x, _mm_or_si128(_mm_and_si128(MatrixStep4(k, lo, hi), keep), alpha));
        PairLanes<kCb, kY0, kCr, kY1>(k, _mm_srli_epi16(_mm_unpackhi_epi8(zero, v), 1), lo, hi);
        Store(out.p[0] + 4 * x + 16, _mm_or_si128(_mm_and_si128(MatrixStep4(k, lo, hi), keep), alpha));
    }
}

// 4:2:2 to 24-bit pixels: the four result words of each half packed to 12 bytes.
inline void Store12(uint8_t* d, __m128i px) {
    const uint64_t lo = uint64_t(_mm_cvtsi128_si64(px)), hi = uint64_t(_mm_cvtsi128_si64(_mm_srli_si128(px, 8)));
    const uint64_t first = (lo & 0xFFFFFF) | (lo >> 32 & 0xFFFFFF) << 24 | (hi & 0xFFFF) << 48;
    const uint32_t second = uint32_t(hi >> 16 & 0xFF) | uint32_t(hi >> 32 & 0xFFFFFF) << 8;
    std::memcpy(d, &first, 8);
    std::memcpy(d + 8, &second, 4);
}

template <int kCb, int kY0, int kCr, int kY1>
void PairsToRgb24(const RowIn& in, const RowOut& out, uint32_t& x, uint32_t end, const RowArgs& a) {
    const MatrixConstants k = LoadMatrixConstants(*a.block);
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= end; x += 8) {
        const __m128i v = Load(in.p[0] + 2 * x);
        __m128i lo, hi;
        PairLanes<kCb, kY0, kCr, kY1>(k, _mm_srli_epi16(_mm_unpacklo_epi8(zero, v), 1), lo, hi);
        Store12(out.p[0] + 3 * x, MatrixStep4(k, lo, hi));
        PairLanes<kCb, kY0, kCr, kY1>(k, _mm_srli_epi16(_mm_unpackhi_epi8(zero, v), 1), lo, hi);
        Store12(out.p[0] + 3 * x + 12, MatrixStep4(k, lo, hi));
    }
}

}  // namespace

MIVO_COLOR_ROW(Packed32_sse2) {
    const MatrixConstants k = LoadMatrixConstants(*a.block);
    uint32_t x = begin;
    for (; x + 4 <= end; x += 4) {
        const __m128i v = Load(in.p[0] + 4 * x);
        Store(out.p[0] + 4 * x, MatrixStep4(k, LanesLow(k, v), LanesHigh(k, v)));
    }
    if (x < end) Packed32_scalar(in, out, x, end, a);
}

// Pixels past the last whole step go to the scalar routine, which does the same arithmetic.
MIVO_COLOR_ROW(UyvyToRgb32_sse2) {
    uint32_t x = begin;
    PairsToRgb32<0, 1, 2, 3>(in, out, x, end, a);
    if (x < end) UyvyToRgb32_scalar(in, out, x, end, a);
}
MIVO_COLOR_ROW(Yuy2ToRgb32_sse2) {
    uint32_t x = begin;
    PairsToRgb32<1, 0, 3, 2>(in, out, x, end, a);
    if (x < end) Yuy2ToRgb32_scalar(in, out, x, end, a);
}
MIVO_COLOR_ROW(UyvyToRgb24_sse2) {
    uint32_t x = begin;
    PairsToRgb24<0, 1, 2, 3>(in, out, x, end, a);
    if (x < end) UyvyToRgb24_scalar(in, out, x, end, a);
}
MIVO_COLOR_ROW(Yuy2ToRgb24_sse2) {
    uint32_t x = begin;
    PairsToRgb24<1, 0, 3, 2>(in, out, x, end, a);
    if (x < end) Yuy2ToRgb24_scalar(in, out, x, end, a);
}

}  // namespace Oru::matrix_rows
