// Small helpers shared by the scalar kernels (internal to the colour converter).
#pragma once

#include <cstdint>
#include <cstring>

namespace Oru::kernel {

inline const uint8_t* Row(const uint8_t* p, uint32_t y, int32_t pitch) { return p + int64_t(y) * pitch; }
inline uint8_t* Row(uint8_t* p, uint32_t y, int32_t pitch) { return p + int64_t(y) * pitch; }

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline uint32_t Word(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
    return (b0 & 0xFF) | (b1 & 0xFF) << 8 | (b2 & 0xFF) << 16 | (b3 & 0xFF) << 24;
}
inline uint32_t Byte(uint32_t word, int k) { return (word >> (8 * k)) & 0xFF; }

// The pixel word of a missing YCbCr sample: Cb 128, Y 16, Cr 128, A 0.
constexpr uint32_t kMissingYcc = 0x801080u;

// Rounds to the nearest integer, halves away from zero.
inline int32_t RoundAway(double v) { return static_cast<int32_t>(v >= 0 ? v + 0.5 : v - 0.5); }

// Clamps to 0..255 and truncates; NaN (from a caller's matrix) gives 0 rather than an undefined
// conversion.
inline uint8_t ClampByte(double v) {
    if (!(v > 0)) return 0;
    if (v > 255) v = 255;
    return static_cast<uint8_t>(v);
}

constexpr double kInv255 = 0.00392156862745098;

// Output i of the matrix step for the inputs x0..x2 (the input offsets already added).
inline uint8_t MatrixRowByte(double x0, double x1, double x2, const double* m, const double* o, int i) {
    return ClampByte(((x2 * m[4 * i + 2] + x1 * m[4 * i + 1]) + x0 * m[4 * i]) + o[4 + i]);
}

// The matrix step (ConvertPixel32ByMatrix), inline for the kernels' inner loops.
inline uint32_t MatrixStep(uint32_t pixel, const double* m, const double* o) {
    const double x0 = double(pixel & 0xFF) + o[0];
    const double x1 = double((pixel >> 8) & 0xFF) + o[1];
    const double x2 = double((pixel >> 16) & 0xFF) + o[2];
    uint32_t r = 0;
    for (int i = 0; i < 3; ++i) r |= uint32_t(MatrixRowByte(x0, x1, x2, m, o, i)) << (8 * i);
    return r | uint32_t(ClampByte(double(pixel >> 24) + o[3] + o[7])) << 24;
}

}  // namespace Oru::kernel
