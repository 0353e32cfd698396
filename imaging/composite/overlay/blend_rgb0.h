// Whole-pixel RGB overlay blends: one row of `width` pixels under the foreground.
//
// 24-bit pixels are three colour bytes, 32-bit pixels three colour bytes and alpha. a is the
// foreground's alpha, f and b foreground and background bytes, scale255(x) = x / 255 to nearest.
// Rows may start anywhere; nothing is read or written past the width. dst may be bg (in place).
#pragma once

#include <cstdint>

#include "platform/win32/cpu.h"

namespace overlay {

using Rgb0Row = void (*)(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width);

// The per-pixel operations; each names its forms by their labels' tail.
enum Rgb0Form : int {
    kRgb0_24_32_Premul,  // c = scale255(b (255 - a)) + f, limited to 255
    kRgb0_24_32,         // c = scale255(f a + b (255 - a))
    kRgb0_32_24,         // colour = f, alpha 255
    kRgb0_32_32_Premul,  // all four bytes: scale255(b (255 - a)) + f, limited to 255
    kRgb0_32_32,         // straight over straight (weight rule per form, below)
    kRgb0FormCount,
};

// A form usable for widths that are a multiple of `widthMultiple`.
struct Rgb0Candidate {
    Rgb0Row row = nullptr;
    int32_t widthMultiple = 1;
};

// Per operation, its forms from the highest level down; the last is the scalar form (any width).
// Every form of an operation gives the same bytes. The straight 32-over-32 forms all take the
// foreground weight w = 255 a / ao as the vector forms make it, a x 255 divided by ao + 0.0001 in
// single precision and rounded to nearest even (StraightWeightRounded), where a truncated weight
// in the scalar form would make the picture change with the processor and the row's width.
struct Rgb0BlendRoutines {
    Rgb0Candidate forms[kRgb0FormCount][3];
    int32_t counts[kRgb0FormCount];
    // The first form whose width condition holds.
    Rgb0Row Choose(Rgb0Form form, int32_t width) const;
};

Rgb0BlendRoutines SelectRgb0BlendRoutines(win32::CpuLevel level);

void rgb0_24_32_premul_scalar(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width);
void rgb0_24_32_scalar(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width);
void rgb0_32_24_scalar(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width);
void rgb0_32_32_premul_scalar(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width);
void rgb0_32_32_scalar(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width);
// Vector forms (SSE2 instructions; the lower rungs take them under the width conditions of their own).
void rgb0_24_32_premul_sse2(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width);  // 4 a step
void rgb0_24_32_sse2(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width);         // 4 a step
void rgb0_32_24_sse2(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width);  // 4, then single
void rgb0_32_32_premul_sse2(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width);  // 4, then 1
void rgb0_32_32_sse2(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width);  // 4 a step, then 2

// The foreground weight of the straight 32-bit forms for alphas a (foreground) and ao (result).
inline int32_t StraightWeightTruncated(int32_t a, int32_t ao) { return ao == 0 ? 0 : a * 255 / ao; }
int32_t StraightWeightRounded(int32_t a, int32_t ao);

inline int32_t Scale255(int32_t x) {
    const int32_t t = x + 128;
    return (t + (t >> 8)) >> 8;
}

}  // namespace overlay
