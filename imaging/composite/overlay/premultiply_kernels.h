// Premultiplying rows by alpha, for the overlay's pictures.
//
// Every value v with alpha a becomes f(v x a), f(x) = ((x + 128) + ((x + 128) >> 8)) >> 8 with
// arithmetic shifts: x / 255 to nearest, halves up. Widths are in pixels, at least 1; nothing is
// read or written past the last pixel. No alignment is promised. Source and destination may be
// the same row. Every level gives the scalar form's bytes.
#pragma once

#include <cstdint>

#include "platform/win32/cpu.h"

namespace overlay {

// 32-bit B, G, R, A pixels: colour premultiplied, alpha kept.
using PremultiplyRgbRow = void (*)(uint8_t* dst, const uint8_t* src, int32_t width);
// 24-bit B, G, R pixels into 32-bit pixels with alpha 255.
using ExpandRgbRow = void (*)(uint8_t* dst, const uint8_t* src, int32_t width);
// Packed Cb Y0 Cr Y1 pairs with one alpha byte a pixel: Y by its own pixel's alpha, Cb and Cr by
// the alpha of the pair's even pixel, around the video offsets 16 and 128; the alpha bytes are
// copied. An odd width ends with Cb, Y0, Cr of a last pair whose Y1 is not touched.
using PremultiplyYuvRow = void (*)(uint8_t* dst, uint8_t* dstAlpha, const uint8_t* src, const uint8_t* srcAlpha,
                                   int32_t width);

// Each routine handles whole steps of `...Step` pixels; RunPremultiply... give the rest of a row to
// the scalar form at the same offsets.
struct PremultiplyRoutines {
    PremultiplyRgbRow premultiplyRgb;
    int32_t premultiplyRgbStep;
    // The SSE2 form streams its stores past the cache when the destination row starts on 16 bytes.
    ExpandRgbRow expandRgb;
    int32_t expandRgbStep;
    PremultiplyYuvRow premultiplyYuv;
    int32_t premultiplyYuvStep;
};

// Scalar forms, then each rung up to `level` overwrites what it implements.
PremultiplyRoutines SelectPremultiplyRoutines(win32::CpuLevel level);

void RunPremultiplyRgb(const PremultiplyRoutines& r, uint8_t* dst, const uint8_t* src, int32_t width);
void RunExpandRgb(const PremultiplyRoutines& r, uint8_t* dst, const uint8_t* src, int32_t width);
void RunPremultiplyYuv(const PremultiplyRoutines& r, uint8_t* dst, uint8_t* dstAlpha, const uint8_t* src,
                       const uint8_t* srcAlpha, int32_t width);

// The forms, for the selector and the parity tests.
void premultiplyRgbRow_scalar(uint8_t* dst, const uint8_t* src, int32_t width);
void expandRgbRow_scalar(uint8_t* dst, const uint8_t* src, int32_t width);
void premultiplyYuvRow_scalar(uint8_t* dst, uint8_t* dstAlpha, const uint8_t* src, const uint8_t* srcAlpha,
                              int32_t width);
void premultiplyRgbRow_mmx(uint8_t* dst, const uint8_t* src, int32_t width);  // step 2
void expandRgbRow_mmx(uint8_t* dst, const uint8_t* src, int32_t width);       // step 2
void premultiplyYuvRow_mmx(uint8_t* dst, uint8_t* dstAlpha, const uint8_t* src, const uint8_t* srcAlpha,
                           int32_t width);                                        // step 4
void premultiplyRgbRow_sse2(uint8_t* dst, const uint8_t* src, int32_t width);  // step 4
void expandRgbRow_sse2(uint8_t* dst, const uint8_t* src, int32_t width);       // step 4
void premultiplyYuvRow_sse2(uint8_t* dst, uint8_t* dstAlpha, const uint8_t* src, const uint8_t* srcAlpha,
                            int32_t width);                                       // step 8

}  // namespace overlay
