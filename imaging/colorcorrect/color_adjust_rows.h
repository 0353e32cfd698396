// Row routines of the colour adjustment's fixed-point path: contrast and brightness on the luma,
// rotation and gain on the chroma, in 16-bit lanes with 32-bit products and arithmetic shifts
// (rounding toward minus infinity), clamped only at the end. RGB rows go to studio-range Cb, Y, Cr
// and back through the two fixed-point records of the path.
//
// Widths are pixels, at least 1; nothing is read or written past the last pixel; no alignment is
// promised; source and destination may be the same row. The vector forms work in groups of 8 pixels
// and stream their stores past the cache; RunColorAdjustRow gives the last width mod 8 pixels to the
// scalar form, which is exact in the same arithmetic (the 32-bit RGB row finishes a line in double
// precision instead, as its own rule says).
#pragma once

#include <cstdint>

#include "imaging/colorconv/simd_parameter_block.h"
#include "platform/win32/cpu.h"

namespace Oru {

// The adjustment in both arithmetics, made once per call from the object's values.
struct ColorAdjustConstants {
    // Fixed point: luma gain (8 fractional bits), luma offset, chroma gain (8 bits), cosine and
    // sine (7 bits, cut toward zero).
    int32_t C, B, S, Kc, Ks;
    // Double precision, for the per-pixel finish of 32-bit RGB lines.
    double contrast, b255, c, s, saturation;
    // RGB -> Cb, Y, Cr and back; null for the YCbCr rows.
    const SimdParameterBlock* forward;
    const SimdParameterBlock* back;
};
ColorAdjustConstants MakeColorAdjustConstants(double contrast, double b255, double c, double s, double saturation,
                                              const SimdParameterBlock* forward, const SimdParameterBlock* back);

// The record of one conversion of the RGB rows: the pair's matrix and offsets, and their fixed-point
// words with the scales 128 (inputs) and 16 (outputs) that the rows' shifts assume.
SimdParameterBlock BuildColorAdjustRecord(FormatCode source, FormatCode destination);

using ColorAdjustRow = void (*)(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k);

struct ColorAdjustRoutines {
    ColorAdjustRow uyva;   // Cb, Y, Cr, A
    ColorAdjustRow yuva;   // Y, Cb, Cr, A
    ColorAdjustRow rgb32;  // B, G, R, A
    ColorAdjustRow rgb24;  // B, G, R
    int32_t step;          // pixels a vector step (1 for the scalar table)
};

ColorAdjustRoutines SelectColorAdjustRoutines(win32::CpuLevel level);

// The routine over the whole groups of the row, the scalar form over the rest.
void RunColorAdjustRow(ColorAdjustRow row, ColorAdjustRow scalar, int32_t step, int32_t bytesPerPixel,
                       const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k);

// One pixel of the double-precision adjustment (luma, then chroma), each step skipped when its
// value is neutral, truncating and clamping to 0..255 after each step.
void AdjustPixelFlp(int32_t& y, int32_t& cb, int32_t& cr, double contrast, double b255, double c, double s,
                    double saturation);

void adjustUyvaRow_scalar(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k);
void adjustYuvaRow_scalar(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k);
void adjustRgb32Row_scalar(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k);
void adjustRgb24Row_scalar(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k);
// Step 8; with a read-ahead hint.
void adjustUyvaRow_isse(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k);
void adjustYuvaRow_isse(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k);
void adjustRgb32Row_isse(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k);
void adjustRgb24Row_isse(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k);
// Step 8; the same arithmetic as the integer-SSE form, no read-ahead hint.
void adjustUyvaRow_sse2(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k);

}  // namespace Oru
