// Row routines of the layout-only kernels: bytes move, values stay (the one exception is the
// floored vertical chroma mean of 4:2:2 to 4:2:0).
//
// Per-pixel (or per-pair) rules, so that any split of a row into body and tail writes the same bytes:
// - uyvyToYuy2: every pixel writes its whole word, bytes 0..3 from source bytes 1, 0, 3, 2; the
//   same exchange serves Yuy2 -> Uyvy, so the last word of an odd width is exchanged whole too (its
//   chroma bytes are 1 and 3 one way, 0 and 2 the other; its second luma lies outside the picture).
// - uyvaToUyvy: pairs by the 4:4:4 pair rule (rows::PairsOf444): the two lumas and the floored
//   mean of the two Cb and of the two Cr; a lone last pixel its own; both alphas are dropped.
// - uyvyToUyva: every pixel (Cb, its Y, Cr, alpha byte).
// - forceMonoChroma: an even pixel writes (128, Y0, 128) into bytes 0..2, an odd pixel Y1 into byte
//   3; may run in place.
// - uyvyToYuv422 (planar destination): every pixel its Y; an even pixel its word's Cb and Cr.
// - uyvyToYuv420 (LinePairs420 slots): both lines' Y; an even pixel the floored mean of the two
//   lines' Cb and Cr; a missing second line repeats the first and writes no Y.
// - yuv422ToUyvy (planar source): an even pixel writes bytes 0..2 (Cb, Y, Cr), an odd pixel byte 3.
// - rgb32ToRgb24, rgb24ToRgb32: every pixel; exactly three bytes per 24-bit pixel read or written.
// - uyvyToYuv422Block, yuv422BlockToUyvy (plane 1 Cb, plane 2 Cr at their block positions): pairs;
//   a lone last pixel carries its pair's Cb and Cr and no Y1, as the floating-point engine's routines.
#pragma once

#include "imaging/colorconv/row_frame.h"
#include "imaging/model/cpu_capabilities.h"

namespace Oru {

struct LayoutRowRoutines {
    RowFn copy32;  // 32-bit words
    RowFn uyvyToYuy2;
    RowFn uyvaToUyvy;
    RowFn uyvyToUyva;
    RowFn rgb32ToRgb24;
    RowFn rgb24ToRgb32;
    RowFn forceMonoChroma;
    RowFn uyvyToYuv422;
    RowFn uyvyToYuv420;
    RowFn yuv422ToUyvy;
    RowFn uyvyToYuv422Block;
    RowFn yuv422BlockToUyvy;
};

const LayoutRowRoutines& SelectLayoutRowRoutines(CPUinstructionSetEnum level);

namespace layout_rows {
MIVO_COLOR_ROW(Copy32_scalar);
MIVO_COLOR_ROW(UyvyToYuy2_scalar);
MIVO_COLOR_ROW(UyvaToUyvy_scalar);
MIVO_COLOR_ROW(UyvyToUyva_scalar);
MIVO_COLOR_ROW(Rgb32ToRgb24_scalar);
MIVO_COLOR_ROW(Rgb24ToRgb32_scalar);
MIVO_COLOR_ROW(ForceMonoChroma_scalar);
MIVO_COLOR_ROW(UyvyToYuv422_scalar);
MIVO_COLOR_ROW(UyvyToYuv420_scalar);
MIVO_COLOR_ROW(Yuv422ToUyvy_scalar);
MIVO_COLOR_ROW(UyvyToYuy2_sse2);
MIVO_COLOR_ROW(UyvaToUyvy_sse2);
MIVO_COLOR_ROW(UyvyToUyva_sse2);
MIVO_COLOR_ROW(ForceMonoChroma_sse2);
MIVO_COLOR_ROW(UyvyToYuv422_sse2);
MIVO_COLOR_ROW(UyvyToYuv420_sse2);
MIVO_COLOR_ROW(Yuv422ToUyvy_sse2);
}  // namespace layout_rows

}  // namespace Oru
