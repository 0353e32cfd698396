// Whole-pixel packed 4:2:2 overlay blends: one row of `width` pixels under the foreground.
//
// Rows start on a pair (Cb, Y0, Cr, Y1); an odd width ends with the Cb, Y0 and Cr of a pair whose
// Y1 is neither read nor written. Alpha planes have one byte a pixel; a pair's chroma takes its
// even pixel's alpha (or weight), each luma its own. Samples are weighted about their video
// offsets o (16 luma, 128 chroma); scale255(s) = (t + (t >> 8)) >> 8, t = s + 128, arithmetic
// shifts. Results are limited to 0..255. Nothing is read or written past the width; no alignment
// is needed; dst may be bg (in place).
#pragma once

#include <cstdint>

#include "platform/win32/cpu.h"

namespace overlay {

// dstAlpha and bgAlpha are null for a 16-bit background.
using Yuv0Row = void (*)(uint8_t* dst, uint8_t* dstAlpha, const uint8_t* bg, const uint8_t* bgAlpha,
                         const uint8_t* fg, const uint8_t* fgAlpha, int32_t width);

enum Yuv0Form : int {
    kYuv0_16_24,         // o + scale255((255 - a)(B - o) + a (F - o))
    kYuv0_16_24_Premul,  // F + scale255((255 - a)(B - o))
    kYuv0_24_24,         // a over b, weight w = 255 a / ao per form (below); alpha ao = a + b - scale255(a b)
    kYuv0_24_24_Premul,  // F + scale255((255 - a)(B - o)); alpha a + scale255((255 - a) b)
    kYuv0FormCount,
};

struct Yuv0Candidate {
    Yuv0Row row = nullptr;
    int32_t minWidth = 1;
};

// Per operation, its forms from the highest level down; the last is the scalar form. Every form of
// an operation gives the same bytes: the straight alpha-over-alpha blend takes the eight-pixel rule
// o + scale255(wr (F - o) + (255 - wr)(B - o)), wr = a x 255 / (ao + 0.0001) in single precision
// rounded to nearest even, at every level. The routines of the other two rules (B + scale255(w (F - B))
// with w truncated, or with wr: yuv0_24_24_scalar, the four-pixel forms) are not in the tables.
struct Yuv0BlendRoutines {
    Yuv0Candidate forms[kYuv0FormCount][3];
    int32_t counts[kYuv0FormCount];
    Yuv0Row Choose(Yuv0Form form, int32_t width) const;
};

Yuv0BlendRoutines SelectYuv0BlendRoutines(win32::CpuLevel level);

void yuv0_16_24_scalar(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t);
void yuv0_16_24_premul_scalar(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                              int32_t);
void yuv0_24_24_scalar(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t);
void yuv0_24_24_premul_scalar(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                              int32_t);
// The vector forms' rules for the straight blend, one pixel at a time (their remainders).
void yuv0_24_24_four_scalar(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                            int32_t);
void yuv0_24_24_eight_scalar(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                             int32_t);
// Vector forms: blocks of eight pixels (SSE2 instructions), the remainder by the same rule.
void yuv0_16_24_sse2(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int32_t);
void yuv0_16_24_premul_sse2(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                            int32_t);
void yuv0_24_24_premul_sse2(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                            int32_t);
void yuv0_24_24_four_sse2(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                          int32_t);   // the four-pixel form's rule
void yuv0_24_24_eight_sse2(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                           int32_t);  // the eight-pixel form's rule

}  // namespace overlay
