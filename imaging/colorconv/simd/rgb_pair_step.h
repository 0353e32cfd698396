// The RGB-to-4:2:2 pair step of the fixed-point kernels (RGB to packed 4:2:2, to the block layout
// and to 4:2:2 with an alpha plane): luma of each pixel from its lanes plus the input offsets,
// >> 13; chroma of a pair from the lane sums plus twice the input offsets (the pair's mean colour),
// >> 14; both saturated to 16 bits. Offsets are the block's doubles truncated to 16-bit words.
#pragma once

#include <cmath>
#include <cstdint>

#include "imaging/colorconv/simd/fixed_step.h"

namespace Oru::fixed {

inline uint8_t Clamp8(int32_t v, int32_t lo = 0, int32_t hi = 255) { return uint8_t(v < lo ? lo : v > hi ? hi : v); }

// A double offset as a 16-bit word: truncated, saturated, NaN as 0.
inline int16_t OffsetWord(double v) {
    if (v != v) return 0;
    v = std::trunc(v);
    return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Input offsets of the lanes B, G, R, fourth (the fourth takes G's, as the kernels load them) and
// output offsets of Cb, Y, Cr.
struct PairOffsets {
    int16_t in[4];
    int16_t out[3];
};
inline PairOffsets PairOffsetsOf(const SimdParameterBlock& b) {
    return {{OffsetWord(b.O[0][0]), OffsetWord(b.O[0][1]), OffsetWord(b.O[0][2]), OffsetWord(b.O[0][1])},
            {OffsetWord(b.O[1][0]), OffsetWord(b.O[1][1]), OffsetWord(b.O[1][2])}};
}

// Row r of A applied to four 16-bit lanes, the 32-bit sum wrapping like the multiply-adds.
inline int32_t Dot(const SimdParameterBlock& b, int r, const int16_t lanes[4]) {
    int64_t s = 0;
    for (int c = 0; c < 4; ++c) s += int64_t(b.A[r][c]) * lanes[c];
    return Wrap32(s);
}

inline void PixelLanes(const uint8_t* px, int bytes, int16_t lanes[4]) {
    for (int c = 0; c < 4; ++c) lanes[c] = c < bytes ? px[c] : 0;  // 24-bit pixels: the fourth lane is 0
}

inline int16_t PixelLuma(const SimdParameterBlock& b, const PairOffsets& o, const int16_t x[4]) {
    int16_t lanes[4];
    for (int c = 0; c < 4; ++c) lanes[c] = Saturate16(x[c] + o.in[c]);
    return Saturate16(Dot(b, 1, lanes) >> 13);
}
inline int16_t PairChroma(const SimdParameterBlock& b, const PairOffsets& o, int r, const int16_t p[4],
                          const int16_t q[4]) {
    int16_t lanes[4];
    for (int c = 0; c < 4; ++c) lanes[c] = Saturate16(p[c] + q[c] + 2 * o.in[c]);
    return Saturate16(Dot(b, r, lanes) >> 14);
}

// The four bytes Cb, Y_p, Cr, Y_q of a pair, each with its output offset, saturated to 0..255.
inline void PairBytes(const SimdParameterBlock& b, const PairOffsets& o, const int16_t p[4], const int16_t q[4],
                      uint8_t out[4]) {
    out[0] = Clamp8(Saturate16(PairChroma(b, o, 0, p, q) + o.out[0]));
    out[1] = Clamp8(Saturate16(PixelLuma(b, o, p) + o.out[1]));
    out[2] = Clamp8(Saturate16(PairChroma(b, o, 2, p, q) + o.out[2]));
    out[3] = Clamp8(Saturate16(PixelLuma(b, o, q) + o.out[1]));
}

}  // namespace Oru::fixed
