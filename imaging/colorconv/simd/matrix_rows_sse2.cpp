#include <emmintrin.h>

#include <cstring>

#include "imaging/colorconv/simd/fixed_step.h"
#include "imaging/colorconv/simd/alpha_rows.h"
#include "imaging/colorconv/simd/matrix_rows.h"
#include "imaging/colorconv/simd/matrix_step_sse2.h"

namespace Oru::matrix_rows {

using namespace sse2;

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// 4:2:2 pairs through the matrix, eight pixels (four pair words) a step. Both pixels of a pair share
// its chroma, so each output's chroma part, A[k][0] Cb + A[k][2] Cr + A[k][3] x lane 3, is formed
// once per pair and the luma part A[k][1] Y once per pixel. The 32-bit sums wrap like the
// multiply-add pairs of the reference, and wrapping addition does not depend on the order, so the
// bytes are the reference's exactly. The fourth lane is 0 + B0[3] for every pixel: its output is
// a constant of the call.
struct PairConstants {
    __m128i chroma[3];  // (A[k][0], A[k][2]) four times
    __m128i luma[3];    // A[k][1] eight times
    __m128i fourth[3];  // A[k][3] x lane 3, four times (32-bit)
    __m128i chromaInput, lumaInput, output[3];
    __m128i fourthByte;  // the pixels' fourth output byte, as words
};

PairConstants LoadPairConstants(const SimdParameterBlock& b, uint8_t fourthByte) {
    PairConstants k;
    for (int r = 0; r < 3; ++r) {
        k.chroma[r] = _mm_set_epi16(b.A[r][2], b.A[r][0], b.A[r][2], b.A[r][0], b.A[r][2], b.A[r][0], b.A[r][2],
                                    b.A[r][0]);
        k.luma[r] = _mm_set1_epi16(b.A[r][1]);
        k.fourth[r] = _mm_set1_epi32(int32_t(b.A[r][3]) * b.B0[3]);
        k.output[r] = _mm_set1_epi16(b.B1[r]);
    }
    k.chromaInput = _mm_set_epi16(b.B0[2], b.B0[0], b.B0[2], b.B0[0], b.B0[2], b.B0[0], b.B0[2], b.B0[0]);
    k.lumaInput = _mm_set1_epi16(b.B0[1]);
    k.fourthByte = _mm_set1_epi16(fourthByte);
    return k;
}

// Output k of eight pixels as words, from the chroma lanes of four pairs and the luma lanes.
inline __m128i PairOutput(const PairConstants& k, int r, __m128i chroma, __m128i luma) {
    const __m128i perPair = _mm_add_epi32(_mm_madd_epi16(chroma, k.chroma[r]), k.fourth[r]);
    const __m128i productLow = _mm_mullo_epi16(luma, k.luma[r]), productHigh = _mm_mulhi_epi16(luma, k.luma[r]);
    const __m128i first = _mm_add_epi32(_mm_unpacklo_epi16(productLow, productHigh),
                                        _mm_shuffle_epi32(perPair, _MM_SHUFFLE(1, 1, 0, 0)));
    const __m128i second = _mm_add_epi32(_mm_unpackhi_epi16(productLow, productHigh),
                                         _mm_shuffle_epi32(perPair, _MM_SHUFFLE(3, 3, 2, 2)));
    const __m128i t = _mm_packs_epi32(_mm_srai_epi32(first, 16), _mm_srai_epi32(second, 16));
    return _mm_srai_epi16(_mm_adds_epi16(t, k.output[r]), 4);
}

// Eight pixels from 16 source bytes: pixels 0..3 in `low`, 4..7 in `high`, bytes B, G, R, fourth.
// kLumaHigh: the luma bytes are the odd ones (UYVY), else the even ones (YUY2).
template <bool kLumaHigh>
inline void PairsToPixels8(const PairConstants& k, __m128i v, __m128i& low, __m128i& high) {
    const __m128i byteMask = _mm_set1_epi16(0x00FF);
    const __m128i lumaBytes = kLumaHigh ? _mm_srli_epi16(v, 8) : _mm_and_si128(v, byteMask);
    const __m128i chromaBytes = kLumaHigh ? _mm_and_si128(v, byteMask) : _mm_srli_epi16(v, 8);
    const __m128i luma = _mm_adds_epi16(_mm_slli_epi16(lumaBytes, 7), k.lumaInput);
    const __m128i chroma = _mm_adds_epi16(_mm_slli_epi16(chromaBytes, 7), k.chromaInput);
    const __m128i bg = _mm_packus_epi16(PairOutput(k, 0, chroma, luma), PairOutput(k, 1, chroma, luma));
    const __m128i ra = _mm_packus_epi16(PairOutput(k, 2, chroma, luma), k.fourthByte);
    const __m128i bgPixels = _mm_unpacklo_epi8(bg, _mm_srli_si128(bg, 8));
    const __m128i raPixels = _mm_unpacklo_epi8(ra, _mm_srli_si128(ra, 8));
    low = _mm_unpacklo_epi16(bgPixels, raPixels);
    high = _mm_unpackhi_epi16(bgPixels, raPixels);
}

// The fourth byte a 32-bit destination takes (RowArgs::integerSse, matrix_rows.h).
uint8_t FourthByte(const RowArgs& a) {
    const uint8_t computed = fixed::AlphaOutput(*a.block, fixed::Lane(0, a.block->B0[3]));
    return a.integerSse ? uint8_t(computed | a.alpha) : a.alpha;
}

template <bool kLumaHigh>
void PairsToRgb32(const RowIn& in, const RowOut& out, uint32_t& x, uint32_t end, const RowArgs& a) {
    const PairConstants k = LoadPairConstants(*a.block, FourthByte(a));
    for (; x + 8 <= end; x += 8) {
        __m128i low, high;
        PairsToPixels8<kLumaHigh>(k, Load(in.p[0] + 2 * x), low, high);
        Store(out.p[0] + 4 * x, low);
        Store(out.p[0] + 4 * x + 16, high);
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

template <bool kLumaHigh>
void PairsToRgb24(const RowIn& in, const RowOut& out, uint32_t& x, uint32_t end, const RowArgs& a) {
    const PairConstants k = LoadPairConstants(*a.block, 0);
    for (; x + 8 <= end; x += 8) {
        __m128i low, high;
        PairsToPixels8<kLumaHigh>(k, Load(in.p[0] + 2 * x), low, high);
        Store12(out.p[0] + 3 * x, low);
        Store12(out.p[0] + 3 * x + 12, high);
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
    PairsToRgb32<true>(in, out, x, end, a);
    if (x < end) UyvyToRgb32_scalar(in, out, x, end, a);
}
MIVO_COLOR_ROW(Yuy2ToRgb32_sse2) {
    uint32_t x = begin;
    PairsToRgb32<false>(in, out, x, end, a);
    if (x < end) Yuy2ToRgb32_scalar(in, out, x, end, a);
}
MIVO_COLOR_ROW(UyvyToRgb24_sse2) {
    uint32_t x = begin;
    PairsToRgb24<true>(in, out, x, end, a);
    if (x < end) UyvyToRgb24_scalar(in, out, x, end, a);
}
MIVO_COLOR_ROW(Yuy2ToRgb24_sse2) {
    uint32_t x = begin;
    PairsToRgb24<false>(in, out, x, end, a);
    if (x < end) Yuy2ToRgb24_scalar(in, out, x, end, a);
}

}  // namespace Oru::matrix_rows

namespace Oru::alpha_rows {

// 4:2:2 + alpha plane to 32-bit: the 4:2:2 rows' eight pixels a step, each pixel's alpha as the
// fourth byte.
MIVO_COLOR_ROW(UyvyAlphaToRgb32_sse2) {
    using namespace matrix_rows;
    const PairConstants k = LoadPairConstants(*a.block, 0);
    const __m128i zero = _mm_setzero_si128();
    uint32_t x = begin;
    for (; x + 8 <= end; x += 8) {
        __m128i low, high;
        PairsToPixels8<true>(k, Load(in.p[0] + 2 * x), low, high);
        const __m128i alphaWords = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in.p[3] + x)), zero);
        Store(out.p[0] + 4 * x, _mm_or_si128(low, _mm_slli_epi32(_mm_unpacklo_epi16(alphaWords, zero), 24)));
        Store(out.p[0] + 4 * x + 16, _mm_or_si128(high, _mm_slli_epi32(_mm_unpackhi_epi16(alphaWords, zero), 24)));
    }
    if (x < end) UyvyAlphaToRgb32_scalar(in, out, x, end, a);
}

}  // namespace Oru::alpha_rows
