// The fixed-point matrix step of the SIMD bodies, as plain integer code: the reference every vector
// form reproduces byte for byte.
//
// Lanes: each input byte x becomes 128 x (the byte in the high half of a 16-bit word shifted right
// by one) plus the block's input offset B0, a saturating 16-bit add. Colour outputs k = 0..2:
// S = sum of A[k][c] x lane c, as two 16x16 multiply-add pairs added in 32 bits; t = S >> 16.
// Alpha: t3 = lane 3 >> 3 (the alpha lane bypasses the matrix). Each t is saturated to 16 bits,
// the output offset B1 added (saturating), shifted right by 4 and saturated to 0..255. No rounding
// term anywhere: results are floored, which with the built-in matrices (multiples of 1/4096) and
// whole-number offsets equals the double-precision step exactly.
#pragma once

#include <cstdint>

#include "imaging/colorconv/simd_parameter_block.h"

namespace Oru::fixed {

inline int16_t Saturate16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
// A signed 16-bit word saturated to a byte, as packing with unsigned saturation does.
inline uint8_t Clamp8OfWord(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
inline int32_t Wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// The lane of one input byte.
inline int16_t Lane(uint32_t byte, int16_t inputOffset) { return Saturate16(int32_t(byte) * 128 + inputOffset); }

inline uint8_t OutputByte(int32_t t, int16_t outputOffset) {
    const int32_t u = Saturate16(int32_t(Saturate16(t)) + outputOffset) >> 4;
    return uint8_t(u < 0 ? 0 : u > 255 ? 255 : u);
}

// Colour output k (0..2) of lanes l0..l3.
inline uint8_t ColourOutput(const SimdParameterBlock& b, int k, int16_t l0, int16_t l1, int16_t l2, int16_t l3) {
    const int32_t pair0 = Wrap32(int64_t(b.A[k][0]) * l0 + int64_t(b.A[k][1]) * l1);
    const int32_t pair1 = Wrap32(int64_t(b.A[k][2]) * l2 + int64_t(b.A[k][3]) * l3);
    return OutputByte(Wrap32(int64_t(pair0) + pair1) >> 16, b.B1[k]);
}

inline uint8_t AlphaOutput(const SimdParameterBlock& b, int16_t l3) { return OutputByte(l3 >> 3, b.B1[3]); }

// The whole step on the four bytes of a pixel word (byte c is input component c); returns the
// output word (byte k is output component k).
inline uint32_t MatrixStep(const SimdParameterBlock& b, uint32_t x0, uint32_t x1, uint32_t x2, uint32_t x3) {
    const int16_t l0 = Lane(x0, b.B0[0]), l1 = Lane(x1, b.B0[1]), l2 = Lane(x2, b.B0[2]), l3 = Lane(x3, b.B0[3]);
    return uint32_t(ColourOutput(b, 0, l0, l1, l2, l3)) | uint32_t(ColourOutput(b, 1, l0, l1, l2, l3)) << 8 |
           uint32_t(ColourOutput(b, 2, l0, l1, l2, l3)) << 16 | uint32_t(AlphaOutput(b, l3)) << 24;
}
inline uint32_t MatrixStep(const SimdParameterBlock& b, uint32_t word) {
    return MatrixStep(b, word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF, word >> 24);
}

}  // namespace Oru::fixed
