/*
 * SSE2 loops for RGB32 to UYVY, RGB32 to 4:2:0 and 4:2:0 to RGB32. Each loads its weights once,
 * runs whole steps of 8 or 16 pixels and passes the remaining range to the scalar routine of the
 * same conversion. Since one row can be finished by either code, every step here must give the
 * bytes the scalar routine would give. Bytes are widened to 16-bit lanes, multiplied with the
 * weights, shifted, and packed back with saturation.
 */
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "imaging/colorconv/simd/matrix_step_sse2.h"
#include "imaging/colorconv/simd/rgb_pair_step.h"
#include "imaging/colorconv/simd/subsample_rows.h"

namespace Oru::subsample_rows {

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void Store4(uint8_t* p, __m128i v) {
    // Going through memcpy writes exactly four bytes at an address that need not be aligned.
    const int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, 4);
}

using fixed::OffsetWord;

// The load takes eight words, since a register holds two pixels of four lanes; the row therefore
// has to carry its four weights twice, or the second pixel would be weighted differently.
inline __m128i Row(const SimdParameterBlock& b, int r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.C[r])); }

// 32-bit sums of row r for the four pixels whose 16-bit lanes are in lo (pixels 0, 1) and hi (2, 3).
inline __m128i Dot4(__m128i lo, __m128i hi, __m128i row) {
    // The multiply-add already joins neighbouring lanes, leaving two 32-bit halves per pixel;
    // adding those halves gives one sum for each of the four pixels.
    return sse2::SumPairs(_mm_madd_epi16(lo, row), _mm_madd_epi16(hi, row));
}

// The four lanes of two pixels summed into one pixel's lanes (low 4 words).
inline __m128i PairSum(__m128i twoPixels) { return _mm_add_epi16(twoPixels, _mm_srli_si128(twoPixels, 8)); }

}  // namespace

// Eight pixels (four pairs) a step; the pairs after the last whole step go to the scalar routine.
MIVO_COLOR_ROW(Rgb32ToUyvy_sse2) {
    const SimdParameterBlock& b = *a.block;
    const int16_t i0 = OffsetWord(b.O[0][0]), i1 = OffsetWord(b.O[0][1]), i2 = OffsetWord(b.O[0][2]);
    // The intrinsic lists words from the highest down, so in memory order the lanes get i0, i1,
    // i2, i1; the fourth lane takes the second offset, as in the scalar pair step.
    const __m128i input = _mm_set_epi16(i1, i2, i1, i0, i1, i2, i1, i0);
    const __m128i lumaOut = _mm_set1_epi16(OffsetWord(b.O[1][1]));
    const int16_t jb = OffsetWord(b.O[1][0]), jr = OffsetWord(b.O[1][2]);
    // The low four words carry the Cb offset and the high four the Cr offset, matching the order
    // in which the chroma sums are packed below.
    const __m128i chromaOut = _mm_set_epi16(jr, jr, jr, jr, jb, jb, jb, jb);
    const __m128i yRow = Row(b, 1), cbRow = Row(b, 0), crRow = Row(b, 2), zero = _mm_setzero_si128();
    uint32_t x = begin;
    for (; x + 8 <= end; x += 8) {
        const __m128i v0 = Load(in.p[0] + 4 * x), v1 = Load(in.p[0] + 4 * x + 16);
        const __m128i w0 = _mm_unpacklo_epi8(v0, zero), w1 = _mm_unpackhi_epi8(v0, zero);
        const __m128i w2 = _mm_unpacklo_epi8(v1, zero), w3 = _mm_unpackhi_epi8(v1, zero);
        // Luma: each pixel's lanes plus the input offsets.
        const __m128i y03 = _mm_srai_epi32(Dot4(_mm_adds_epi16(w0, input), _mm_adds_epi16(w1, input), yRow), 13);
        const __m128i y47 = _mm_srai_epi32(Dot4(_mm_adds_epi16(w2, input), _mm_adds_epi16(w3, input), yRow), 13);
        const __m128i luma = _mm_adds_epi16(_mm_packs_epi32(y03, y47), lumaOut);
        // Chroma: the pair sums plus twice the input offsets.
        const __m128i pairs01 = _mm_adds_epi16(_mm_adds_epi16(_mm_unpacklo_epi64(PairSum(w0), PairSum(w1)), input), input);
        // Adding the offset twice with saturation avoids doubling it in a 16-bit word: an offset
        // of 20000 doubled would not fit, whereas two saturating additions end at 32767, as the
        // scalar code does.
        const __m128i pairs23 = _mm_adds_epi16(_mm_adds_epi16(_mm_unpacklo_epi64(PairSum(w2), PairSum(w3)), input), input);
        const __m128i cb = _mm_srai_epi32(Dot4(pairs01, pairs23, cbRow), 14);
        const __m128i cr = _mm_srai_epi32(Dot4(pairs01, pairs23, crRow), 14);
        const __m128i chroma = _mm_adds_epi16(_mm_packs_epi32(cb, cr), chromaOut);  // Cb 0..3, Cr 0..3
        // Interleaving twice builds the byte order: first Cb0, Cr0, Cb1, Cr1, then with luma Cb0,
        // Y0, Cr0, Y1.
        const __m128i cbcr = _mm_unpacklo_epi16(chroma, _mm_srli_si128(chroma, 8));
        __m128i bytes = _mm_packus_epi16(_mm_unpacklo_epi16(cbcr, luma), _mm_unpackhi_epi16(cbcr, luma));
        // The limits are applied to unsigned bytes, which works only because the pack has already
        // turned negative values into 0 and large ones into 255.
        bytes = _mm_min_epu8(_mm_max_epu8(bytes, _mm_set1_epi8(1)), _mm_set1_epi8(char(254)));
        Store(out.p[0] + 2 * x, bytes);
    }
    // The scalar routine takes the remaining whole pairs; a lone last pixel stays unwritten there
    // too.
    if (x < end) Rgb32ToUyvy_scalar(in, out, x, end, a);
}

// Eight pixels of both lines a step (four 2 x 2 blocks); blocks without a second line or cut by
// the width go to the scalar routine.
MIVO_COLOR_ROW(Rgb32ToYuv420_sse2) {
    const SimdParameterBlock& b = *a.block;
    const __m128i yRow = Row(b, 1), cbRow = Row(b, 0), crRow = Row(b, 2), zero = _mm_setzero_si128();
    const __m128i sixteen = _mm_set1_epi8(16), one = _mm_set1_epi8(1), top = _mm_set1_epi8(char(254));
    const __m128i centre = _mm_set1_epi16(128);
    uint32_t x = begin;
    // Without both lines the loop is skipped and the whole range goes to the scalar routine, which
    // repeats the first line and writes luma only where a line exists.
    if (in.p[1] && out.p[1]) {
        for (; x + 8 <= end; x += 8) {
            __m128i w[2][4];
            for (int line = 0; line < 2; ++line) {
                const __m128i v0 = Load(in.p[line] + 4 * x), v1 = Load(in.p[line] + 4 * x + 16);
                w[line][0] = _mm_unpacklo_epi8(v0, zero);
                w[line][1] = _mm_unpackhi_epi8(v0, zero);
                w[line][2] = _mm_unpacklo_epi8(v1, zero);
                w[line][3] = _mm_unpackhi_epi8(v1, zero);
                const __m128i y03 = _mm_srai_epi32(Dot4(w[line][0], w[line][1], yRow), 13);
                const __m128i y47 = _mm_srai_epi32(Dot4(w[line][2], w[line][3], yRow), 13);
                // Packing to 0..255 before the 16 is added keeps the scalar order, so negative
                // luma ends at 16. No lower limit is needed afterwards.
                const __m128i luma = _mm_packus_epi16(_mm_packs_epi32(y03, y47), zero);
                Store8(out.p[line] + x, _mm_min_epu8(_mm_adds_epu8(luma, sixteen), top));
            }
            __m128i blocks[4];
            // Adding the lines and then the neighbouring pixels gives the sum of a 2 x 2 block, at
            // most 1020 a lane, so plain additions do not overflow.
            for (int i = 0; i < 4; ++i) blocks[i] = PairSum(_mm_add_epi16(w[0][i], w[1][i]));
            const __m128i blocks01 = _mm_unpacklo_epi64(blocks[0], blocks[1]);
            const __m128i blocks23 = _mm_unpacklo_epi64(blocks[2], blocks[3]);
            const __m128i cb = _mm_srai_epi32(Dot4(blocks01, blocks23, cbRow), 15);
            const __m128i cr = _mm_srai_epi32(Dot4(blocks01, blocks23, crRow), 15);
            // The centre is added while the values are still signed words: -100 becomes 28,
            // whereas packing first would have cut it to 0.
            __m128i chroma = _mm_packus_epi16(_mm_adds_epi16(_mm_packs_epi32(cb, cr), centre), zero);
            chroma = _mm_min_epu8(_mm_max_epu8(chroma, one), top);  // Cb 0..3, Cr 0..3
            if (out.p[2]) {
                Store4(out.p[2] + x / 2, chroma);
                // Bytes 4 to 7 hold Cr, so they are shifted down before the four-byte store.
                Store4(out.p[3] + x / 2, _mm_srli_si128(chroma, 4));
            }
        }
    }
    if (x < end) Rgb32ToYuv420_scalar(in, out, x, end, a);
}

// Sixteen pixels of a line a step; each chroma sample's part is formed once for its two pixels.
MIVO_COLOR_ROW(Yuv420ToRgb32_sse2) {
    const SimdParameterBlock& b = *a.block;
    __m128i cbWeight[4], crWeight[4], yWeight[4], offset[4];
    for (int k = 0; k < 4; ++k) {
        cbWeight[k] = _mm_set1_epi16(b.A[0][k]);
        yWeight[k] = _mm_set1_epi16(b.A[1][k]);
        crWeight[k] = _mm_set1_epi16(b.A[2][k]);
        offset[k] = _mm_set1_epi16(b.B1[k]);
    }
    // The biases are the sample offsets times 128: 16 * 128 = 2048 and 128 * 128 = 16384.
    const __m128i zero = _mm_setzero_si128(), lumaBias = _mm_set1_epi16(2048), chromaBias = _mm_set1_epi16(16384);
    const __m128i alpha = _mm_set1_epi32(int32_t(uint32_t(a.alpha) << 24));
    uint32_t x = begin;
    // The range has to begin at an even pixel, because each chroma sample is applied to the two
    // pixels x and x + 1.
    for (; x + 16 <= end; x += 16) {
        const __m128i yBytes = Load(in.p[0] + x);
        // The shift by 7 multiplies by 128; 255 becomes 32640, which still fits a signed word.
        const __m128i yLow = _mm_sub_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(yBytes, zero), 7), lumaBias);
        const __m128i yHigh = _mm_sub_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(yBytes, zero), 7), lumaBias);
        const __m128i cb = _mm_sub_epi16(
            _mm_slli_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in.p[1] + x / 2)), zero), 7),
            chromaBias);
        const __m128i cr = _mm_sub_epi16(
            _mm_slli_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in.p[2] + x / 2)), zero), 7),
            chromaBias);
        __m128i low[4], high[4];  // output k as words, pixels 0..7 and 8..15
        for (int k = 0; k < 4; ++k) {
            const __m128i c = _mm_adds_epi16(
                _mm_adds_epi16(_mm_mulhi_epi16(cb, cbWeight[k]), _mm_mulhi_epi16(cr, crWeight[k])), offset[k]);
            // Unpacking c with itself doubles each chroma term, c0, c0, c1, c1, so it lines up
            // with the two luma words that share it.
            low[k] = _mm_srai_epi16(_mm_adds_epi16(_mm_mulhi_epi16(yLow, yWeight[k]), _mm_unpacklo_epi16(c, c)), 4);
            high[k] = _mm_srai_epi16(_mm_adds_epi16(_mm_mulhi_epi16(yHigh, yWeight[k]), _mm_unpackhi_epi16(c, c)), 4);
        }
        for (int half = 0; half < 2; ++half) {
            const __m128i* t = half ? high : low;
            const __m128i bg = _mm_packus_epi16(t[0], t[1]), ra = _mm_packus_epi16(t[2], t[3]);
            // Outputs 0 and 1 sit in the two halves of the register; interleaving them, and then
            // these pairs with outputs 2 and 3, yields four-byte pixels in the scalar routine's
            // order.
            const __m128i bgPixels = _mm_unpacklo_epi8(bg, _mm_srli_si128(bg, 8));
            const __m128i raPixels = _mm_unpacklo_epi8(ra, _mm_srli_si128(ra, 8));
            Store(out.p[0] + 4 * (x + 8 * half), _mm_or_si128(_mm_unpacklo_epi16(bgPixels, raPixels), alpha));
            Store(out.p[0] + 4 * (x + 8 * half) + 16, _mm_or_si128(_mm_unpackhi_epi16(bgPixels, raPixels), alpha));
        }
    }
    if (x < end) Yuv420ToRgb32_scalar(in, out, x, end, a);
}

}  // namespace Oru::subsample_rows
