/*
 * Portable fixed-point row loops between RGB and subsampled YCbCr, together with the
 * double-precision tails for RGB to 4:2:2. They serve as the routines of the levels below SSE2 and
 * also finish the pixels that the SSE2 loops leave, so shifts, saturation points and the order of
 * additions must match those loops bit for bit. The RGB readers form a weighted sum per pixel for
 * luma and one per pixel group for chroma; the shift is 13, 14 or 15 for one, two or four pixels,
 * which turns a sum into a mean. Routines keep no state between calls: everything comes from the
 * row pointers, the range and the row arguments.
 */
#include <algorithm>
#include <cmath>

#include "imaging/colorconv/kernel_util.h"
#include "imaging/colorconv/simd/fixed_step.h"
#include "imaging/colorconv/simd/rgb_pair_step.h"
#include "imaging/colorconv/simd/subsample_rows.h"

namespace Oru::subsample_rows {

using fixed::Saturate16;
using fixed::Wrap32;
using kernel::Load32;
using kernel::Store32;

namespace {

using fixed::Dot;
using fixed::PairChroma;
using fixed::PixelLanes;
using fixed::PixelLuma;
using Offsets = fixed::PairOffsets;
inline uint8_t Clamp(int32_t v, int32_t lo = 0, int32_t hi = 255) { return fixed::Clamp8(v, lo, hi); }
inline Offsets OffsetsOf(const SimdParameterBlock& b) { return fixed::PairOffsetsOf(b); }

// kBytes: 4 (RGB32) or 3 (RGB24) per source pixel; kY0.. the destination byte of each value;
// lo, hi the byte limits.
template <int kBytes, int kCb, int kY0, int kCr, int kY1>
void PairsTo422(const RowIn& in, const RowOut& out, uint32_t begin, uint32_t end, const RowArgs& a, int32_t lo,
                int32_t hi) {
    const SimdParameterBlock& b = *a.block;
    const Offsets o = OffsetsOf(b);
    // Only whole pairs are converted: for a range of 0 to 7 the pairs start at 0, 2 and 4, and
    // pixel 6 is left unwritten for the tail.
    for (uint32_t x = begin; x + 2 <= end; x += 2) {
        int16_t p[4], q[4];
        PixelLanes(in.p[0] + kBytes * x, kBytes, p);
        PixelLanes(in.p[0] + kBytes * (x + 1), kBytes, q);
        uint8_t* d = out.p[0] + 2 * x;
        // The offset is added to an already saturated 16-bit value and the byte limits come last.
        // With limits 1 and 254, a luma of 250 plus an offset of 16 gives 266 and is stored as
        // 254.
        d[kY0] = Clamp(Saturate16(PixelLuma(b, o, p) + o.out[1]), lo, hi);
        d[kY1] = Clamp(Saturate16(PixelLuma(b, o, q) + o.out[1]), lo, hi);
        d[kCb] = Clamp(Saturate16(PairChroma(b, o, 0, p, q) + o.out[0]), lo, hi);
        d[kCr] = Clamp(Saturate16(PairChroma(b, o, 2, p, q) + o.out[2]), lo, hi);
    }
}

// Luma and chroma of the 4:2:0 and 4:1:1 writers.
inline uint8_t SubsampledLuma(int32_t dot) {
    // The clamp comes before the 16 is added, so negative sums end at 16 and never lower. A dot of
    // 1000000 gives 122 after the shift and 138 as a byte; a shifted value of 300 becomes 255,
    // then 271, then 254.
    const int32_t v = Saturate16(dot >> 13);
    return uint8_t(std::min(254, int(Clamp(v)) + 16));
}
inline uint8_t SubsampledChroma(int32_t dot) {
    // The shift floors, so a dot of -1 becomes -1 and the byte 127, not 128.
    return Clamp(Clamp(Saturate16(Saturate16(dot >> 15) + 128)), 1, 254);
}

inline uint32_t Pixel(const uint8_t* row, uint32_t x) { return Load32(row + 4 * x); }
inline uint32_t Byte(uint32_t word, int c) { return (word >> (8 * c)) & 0xFF; }

}  // namespace

MIVO_COLOR_ROW(Rgb32ToUyvy_scalar) { PairsTo422<4, 0, 1, 2, 3>(in, out, begin, end, a, 1, 254); }
MIVO_COLOR_ROW(Rgb24ToUyvy_scalar) { PairsTo422<3, 0, 1, 2, 3>(in, out, begin, end, a, 0, 255); }
MIVO_COLOR_ROW(Rgb24ToYuy2_scalar) { PairsTo422<3, 1, 0, 3, 2>(in, out, begin, end, a, 0, 255); }


MIVO_COLOR_ROW(Rgb32ToYuv420_scalar) {
    const SimdParameterBlock& b = *a.block;
    // A block without a second line uses the first line twice, so the sum still holds four pixels
    // and the shift by 15 still yields their mean.
    const uint8_t* line1 = in.p[1] ? in.p[1] : in.p[0];
    for (uint32_t x = begin; x < end; x += 2) {
        const uint32_t right = x + 1 < end ? x + 1 : x;
        const uint32_t px[4] = {Pixel(in.p[0], x), Pixel(in.p[0], right), Pixel(line1, x), Pixel(line1, right)};
        // Four bytes add up to at most 1020, so the 16-bit sums cannot overflow.
        int16_t sum[4] = {};
        for (uint32_t p : px)
            for (int c = 0; c < 4; ++c) sum[c] = int16_t(sum[c] + int16_t(Byte(p, c)));
        for (int i = 0; i < 4; ++i) {
            uint8_t* line = out.p[i / 2];
            const uint32_t column = x + uint32_t(i % 2);
            // Repeated pixels count towards chroma but must not be written as luma: with x = 4 and
            // end = 5, column 5 is skipped on both lines.
            if (!line || column >= end) continue;
            const int16_t lanes[4] = {int16_t(Byte(px[i], 0)), int16_t(Byte(px[i], 1)), int16_t(Byte(px[i], 2)),
                                      int16_t(Byte(px[i], 3))};
            line[column] = SubsampledLuma(Dot(b, 1, lanes));
        }
        // Slot 2 stands for both chroma slots, so slot 3 must be set whenever slot 2 is.
        if (out.p[2]) {
            out.p[2][x / 2] = SubsampledChroma(Dot(b, 0, sum));
            out.p[3][x / 2] = SubsampledChroma(Dot(b, 2, sum));
        }
    }
}

MIVO_COLOR_ROW(Rgb32ToYuv411_scalar) {
    const SimdParameterBlock& b = *a.block;
    const Offsets o = OffsetsOf(b);
    for (uint32_t x = begin; x < end; x += 4) {
        int16_t sum[4] = {};
        for (uint32_t k = 0; k < 4; ++k) {
            // Past the end the last pixel is repeated: x = 4 with end = 6 reads pixels 4, 5, 5, 5.
            const uint32_t p = Pixel(in.p[0], x + k < end ? x + k : end - 1);
            int16_t lanes[4];
            for (int c = 0; c < 4; ++c) {
                lanes[c] = Saturate16(int32_t(Byte(p, c)) + o.in[c]);
                sum[c] = int16_t(sum[c] + int16_t(Byte(p, c)));
            }
            if (x + k < end) out.p[0][x + k] = SubsampledLuma(Dot(b, 1, lanes));
        }
        // The sums above hold raw bytes, so the input offset is due four times. Four lanes of 200
        // with an offset of -16 give 800 - 64 = 736, four times 184; adding the offset inside the
        // loop too would count it twice.
        for (int c = 0; c < 4; ++c) sum[c] = Saturate16(sum[c] + 4 * o.in[c]);
        out.p[1][x / 4] = SubsampledChroma(Dot(b, 0, sum));
        out.p[2][x / 4] = SubsampledChroma(Dot(b, 2, sum));
    }
}

MIVO_COLOR_ROW(Rgb32ToYuv422Block_scalar) {
    const SimdParameterBlock& b = *a.block;
    const Offsets o = OffsetsOf(b);
    for (uint32_t x = begin; x < end; x += 2) {
        int16_t p[4], q[4];
        PixelLanes(in.p[0] + 4 * x, 4, p);
        PixelLanes(in.p[0] + 4 * (x + 1 < end ? x + 1 : x), 4, q);  // a lone last pixel is its own pair
        out.p[0][x] = Clamp(Saturate16(PixelLuma(b, o, p) + o.out[1]));
        if (x + 1 < end) out.p[0][x + 1] = Clamp(Saturate16(PixelLuma(b, o, q) + o.out[1]));
        // The first term is the start of the 16-byte group, the second the pair's place among its
        // eight. Pixel 18 gives 16 + 1 = 17 for Cb and 25 for Cr.
        const uint32_t cb = (x & ~15u) + (x / 2) % 8;
        out.p[1][cb] = Clamp(Saturate16(PairChroma(b, o, 0, p, q) + o.out[0]));
        out.p[2][cb + 8] = Clamp(Saturate16(PairChroma(b, o, 2, p, q) + o.out[2]));
    }
}

namespace {

// The high half of a 16 x 16 product, as the multiply-high instruction gives it.
inline int16_t High(int16_t a, int16_t b) { return int16_t((int32_t(a) * b) >> 16); }

// Pre-scaled samples with the fixed offsets 16 and 128.
inline int16_t LumaSample(uint32_t y) { return int16_t(128 * int32_t(y) - 2048); }
// The range fits a signed word: 0 gives -16384, 128 gives 0 and 255 gives 16256.
inline int16_t ChromaSample(uint32_t c) { return int16_t(128 * int32_t(c) - 16384); }

}  // namespace

MIVO_COLOR_ROW(Yuv420ToRgb32_scalar) {
    const SimdParameterBlock& b = *a.block;  // rows of A are the inputs Cb, Y, Cr (transposed)
    for (uint32_t x = begin; x < end; ++x) {
        const int16_t y = LumaSample(in.p[0][x]), cb = ChromaSample(in.p[1][x / 2]), cr = ChromaSample(in.p[2][x / 2]);
        uint32_t word = 0;
        for (int k = 0; k < 4; ++k) {
            // Chroma and offset are added first and luma last, as in the SSE2 loop. Saturating
            // sums depend on their order: 30000 + 10000 - 20000 gives 12767 from left to right,
            // but 20000 if the last two are added first.
            const int16_t c = Saturate16(Saturate16(High(cb, b.A[0][k]) + High(cr, b.A[2][k])) + b.B1[k]);
            // A weight of 8192 is a gain of 1: luma 116 becomes 12800, its high product 1600, and
            // the shift by 4 gives 100. The offset in B1 is therefore counted in sixteenths.
            word |= uint32_t(Clamp(Saturate16(High(y, b.A[1][k]) + c) >> 4)) << (8 * k);
        }
        Store32(out.p[0] + 4 * x, word | uint32_t(a.alpha) << 24);
    }
}

MIVO_COLOR_ROW(Yuv411ToRgb32_scalar) {
    const SimdParameterBlock& b = *a.block;
    for (uint32_t x = begin; x < end; ++x) {
        const int16_t y = LumaSample(in.p[0][x]), cb = ChromaSample(in.p[1][x / 4]), cr = ChromaSample(in.p[2][x / 4]);
        uint32_t word = 0;
        for (int k = 0; k < 4; ++k) {
            // Here luma and Cb are added first, then Cr, then the offset. Saturation can strike at
            // other points than in the 4:2:0 routine, so the two sums are not interchangeable.
            const int16_t t = Saturate16(
                Saturate16(Saturate16(High(y, b.A[1][k]) + High(cb, b.A[0][k])) + High(cr, b.A[2][k])) + b.B1[k]);
            word |= uint32_t(Clamp(t >> 4)) << (8 * k);
        }
        Store32(out.p[0] + 4 * x, word | uint32_t(a.alpha) << 24);
    }
}

namespace {

// The pairs the vector steps leave, by the steps' own rule in double precision: each pixel's luma,
// and for the pair the chroma of its mean colour, so that no pair of a row takes another rule. A
// lone last pixel is its own pair and leaves the word's second luma byte as it was.
template <int kBytes, int kCb, int kY0, int kCr, int kY1>
void RgbToPairsTail(const RowIn& in, const RowOut& out, uint32_t begin, uint32_t end, const RowArgs& a) {
    // A 24-bit pixel has no fourth byte; reading one would take the next pixel's first byte or run
    // past the row.
    auto word = [](const uint8_t* s) { return kernel::Word(s[0], s[1], s[2], kBytes == 4 ? s[3] : 0); };
    for (uint32_t x = begin; x < end; x += 2) {
        const uint8_t* p = in.p[0] + kBytes * x;
        const uint8_t* q = x + 1 < end ? p + kBytes : p;
        double mean[3];
        // The offsets pointer starts at the first offset row, so these are the input offsets. The
        // mean keeps its half: 100 and 101 give 100.5.
        for (int c = 0; c < 3; ++c) mean[c] = (double(p[c]) + double(q[c])) / 2 + a.offsets[c];
        uint8_t* d = out.p[0] + 2 * x;
        d[kCb] = kernel::MatrixRowByte(mean[0], mean[1], mean[2], a.matrix, a.offsets, 0);
        d[kCr] = kernel::MatrixRowByte(mean[0], mean[1], mean[2], a.matrix, a.offsets, 2);
        // Luma is the second byte of the converted word; the cast drops the bytes above it.
        d[kY0] = uint8_t(kernel::MatrixStep(word(p), a.matrix, a.offsets) >> 8);
        if (x + 1 < end) d[kY1] = uint8_t(kernel::MatrixStep(word(q), a.matrix, a.offsets) >> 8);
    }
}

}  // namespace

MIVO_COLOR_ROW(Rgb32ToUyvyTail) { RgbToPairsTail<4, 0, 1, 2, 3>(in, out, begin, end, a); }
MIVO_COLOR_ROW(Rgb24ToUyvyTail) { RgbToPairsTail<3, 0, 1, 2, 3>(in, out, begin, end, a); }
MIVO_COLOR_ROW(Rgb24ToYuy2Tail) { RgbToPairsTail<3, 1, 0, 3, 2>(in, out, begin, end, a); }

}  // namespace Oru::subsample_rows
