// Sub-pixel overlay blends: each foreground byte S is first mixed with its left neighbour L and
// the byte U above it, F = (Wh L + Wv U + Wc S) >> 8 (weights summing to 256; a mode without a
// direction gives that weight 0 and never reads that neighbour), then laid over the background.
//
// RGB rows: 24- or 32-bit pixels, every byte of a pixel interpolated alike (byte 3 is alpha A).
// 4:2:2 rows: pairs Cb, Y0, Cr, Y1 with alpha planes; left neighbours are the previous pair's same
// bytes, except that Y1 and A1 take their own pair's Y0 and A0 under the scalar rule and the
// previous pair's Y1 and A1 under the vector rule. An odd width ends with Cb, Y0, Cr (and A0) of a
// last pair. scale255(s) = (t + (t >> 8)) >> 8, t = s + 128, arithmetic shifts. Results are
// limited to 0..255. Nothing is read or written past the width; no alignment is needed.
#pragma once

#include <cstdint>

#include "platform/win32/cpu.h"

namespace overlay {

enum class SubMode : int { Both = 0, Horiz = 1, Vert = 2 };  // HORIZVERT / VERTHORIZ, HORIZ, VERT

struct SubWeights {
    int32_t h = 0, v = 0, c = 256;
};

// ---- RGB ----

// One middle line: fg points at the first used pixel, left at the pixel taken as its left
// neighbour (the one before it, or a zero pixel), up at the pixels above (a foreground line or the
// zeroed black line).
struct Rgb1Line {
    uint8_t* dst;
    const uint8_t* bg;
    const uint8_t* fg;
    const uint8_t* up;
    const uint8_t* left;
    int32_t width;
};
using Rgb1Row = void (*)(const Rgb1Line&, const SubWeights&);

enum Rgb1Op : int {
    kRgb1_24_24,         // D = F
    kRgb1_32_24,         // D = F, alpha 255
    kRgb1_24_32_Premul,  // scale255((255 - A) B) + F
    kRgb1_24_32,         // scale255((255 - A) B + A F)
    kRgb1_32_32_Premul,  // all four bytes scale255((255 - A) B) + F
    kRgb1_32_32,         // s = 255 A / Ao truncated, scale255((255 - s) B + s F), alpha Ao
    kRgb1OpCount,
};

struct Rgb1Candidate {
    Rgb1Row row = nullptr;
    int32_t widthMultiple = 1;
};

// Per mode and operation, its forms from the highest level down; the last is the scalar form.
// Only the premultiplied 32-over-32 operation has vector forms; they give the scalar bytes, except
// that the horizontal vector form weighs the background by (Wh (255 - L3) + Wc (255 - C3)) >> 8,
// one less than 255 - A whenever Wh L3 + Wc C3 is not a multiple of 256.
struct Rgb1BlendRoutines {
    Rgb1Candidate forms[3][kRgb1OpCount][3];
    int32_t counts[3][kRgb1OpCount];
    Rgb1Row Choose(SubMode mode, Rgb1Op op, int32_t width) const;
};
Rgb1BlendRoutines SelectRgb1BlendRoutines(win32::CpuLevel level);

// The scalar forms, and the horizontal vector form's rule one pixel at a time.
Rgb1Row Rgb1Scalar(SubMode mode, Rgb1Op op);
void rgb1_horiz_32_32_premul_vectorrule_scalar(const Rgb1Line& l, const SubWeights& w);
void rgb1_both_32_32_premul_sse2(const Rgb1Line& l, const SubWeights& w);   // 2 pixels a step
void rgb1_horiz_32_32_premul_sse2(const Rgb1Line& l, const SubWeights& w);  // 2 pixels a step
void rgb1_vert_32_32_premul_sse2(const Rgb1Line& l, const SubWeights& w);   // 2 pixels a step

// ---- 4:2:2 ----

// One middle line: prev holds the previous pair (4 bytes) and prevA its two alphas; up and upA the
// line above (a foreground line, or the black and zero lines).
struct Yuv1Line {
    uint8_t* dst;
    uint8_t* dstA;  // null for a 16-bit destination
    const uint8_t* bg;
    const uint8_t* bgA;  // null for a 16-bit background
    const uint8_t* fg;
    const uint8_t* fgA;  // null for a 16-bit foreground
    const uint8_t* up;
    const uint8_t* upA;
    const uint8_t* prev;
    const uint8_t* prevA;
    int32_t width;
};
using Yuv1Row = void (*)(const Yuv1Line&, const SubWeights&);

enum Yuv1Op : int {
    kYuv1_16_16,         // D = F
    kYuv1_16_24,         // o + scale255((255 - a)(B - o) + a (F - o))
    kYuv1_16_24_Premul,  // F + scale255((255 - a)(B - o))
    kYuv1_24_24,         // o + scale255((255 - w)(B - o) + w (F - o)), w = 255 a / ao truncated; alpha ao
    kYuv1_24_24_Premul,  // F + scale255((255 - a)(B - o)); alpha a + scale255((255 - a) b)
    kYuv1OpCount,
};

struct Yuv1Candidate {
    Yuv1Row row = nullptr;
    int32_t minWidth = 1;
};

// Per mode and operation, its forms from the highest level down; the last is the scalar form.
// Vector forms follow the vector neighbour rule (identical bytes in the vertical mode).
struct Yuv1BlendRoutines {
    Yuv1Candidate forms[3][kYuv1OpCount][3];
    int32_t counts[3][kYuv1OpCount];
    Yuv1Row Choose(SubMode mode, Yuv1Op op, int32_t width) const;
};
Yuv1BlendRoutines SelectYuv1BlendRoutines(win32::CpuLevel level);

// The scalar forms (scalar neighbour rule) and the same arithmetic under the vector rule.
Yuv1Row Yuv1Scalar(SubMode mode, Yuv1Op op);
Yuv1Row Yuv1VectorRule(SubMode mode, Yuv1Op op);
// Vector forms: eight pixels a group (four for the 16-bit horizontal form), then 4, 2 and 1.
Yuv1Row Yuv1Sse2(SubMode mode, Yuv1Op op);

}  // namespace overlay
