// Row routines of the kernels with alpha: premultiplying and un-premultiplying (32-bit pixels and
// the 4:2:2 colour plane with its alpha plane in slot 3), 4:2:2 + alpha to and from 32-bit RGB
// through the block, the alpha-plane re-packings and the seven plus functions, each in its SIMD
// body's arithmetic. The kernels' tails use other rules (alpha_kernels.cpp); these routines are the
// bodies.
//
// Rounding rules of the bodies:
// - shapeRgb32: c a / 255 rounded, (p + (p >> 8) + (p >> 15) + 128) >> 8 (equal to the SSE2
//   form ((p + 128) + ((p + 128) >> 8)) >> 8 for every byte product); A kept.
// - unshapeRgb32: min(255, (c R[a]) >> 8), R[a] = round(65280 / a), R[0] = 0: floored; A kept.
// - shapeUyvyAlpha: d = c - o (o 128 chroma, 16 luma), |d| a / 255 rounded to nearest, its sign
//   given back, o added (the scalar kernels' bytes); Cb, Y0, Cr by the even pixel's alpha, Y1 by the odd.
// - unshapeUyvyAlpha: d 255 r with r the processor's approximate reciprocal of max(a, 1) in single
//   precision, rounded to nearest even, o added, saturated to 0..255.
// The 4:2:2 shaping routines write only the colour plane; an odd last pixel keeps its word's Y1.
#pragma once

#include "imaging/colorconv/row_frame.h"
#include "imaging/model/cpu_capabilities.h"

namespace Oru {

struct AlphaRowRoutines {
    RowFn shapeRgb32;
    RowFn unshapeRgb32;
    RowFn shapeUyvyAlpha;
    RowFn unshapeUyvyAlpha;
    RowFn uyvyAlphaToRgb32;        // the fourth byte: the pixel's alpha
    RowFn uyvyAlphaToRgb32Premul;  // then B, G, R by the fourth byte, rounded
    RowFn uyvyAlphaPremulToRgb32;  // the colour first divided by alpha (the un-premultiply body rule)
    RowFn rgb32ToUyvyAlpha;        // pairs as RGB to 4:2:2, held to 1..254; alpha bytes copied
    RowFn rgb32ToUyvyAlphaPremul;  // the pair's values premultiplied (even pixel's alpha for chroma)
    RowFn rgb32PremulToUyvyAlpha;  // each pixel divided by its alpha (reciprocal, nearest) first
    RowFn uyvaToUyvyAlpha;         // the 4:4:4 pair rule (rows::PairsOf444); alpha per pixel
    RowFn yuvaToUyvyAlpha;
    RowFn uyvyAlphaToUyva;         // every pixel
    RowFn plus[7];                 // Rgb32Clamped -> Uyva with plus function 0..6
};

const AlphaRowRoutines& SelectAlphaRowRoutines(CPUinstructionSetEnum level);

namespace alpha_rows {
MIVO_COLOR_ROW(ShapeRgb32_scalar);
MIVO_COLOR_ROW(UnshapeRgb32_scalar);
MIVO_COLOR_ROW(ShapeUyvyAlpha_scalar);
MIVO_COLOR_ROW(UnshapeUyvyAlpha_scalar);
MIVO_COLOR_ROW(UyvyAlphaToRgb32_scalar);
MIVO_COLOR_ROW(UyvyAlphaToRgb32Premul_scalar);
MIVO_COLOR_ROW(UyvyAlphaPremulToRgb32_scalar);
MIVO_COLOR_ROW(Rgb32ToUyvyAlpha_scalar);
MIVO_COLOR_ROW(Rgb32ToUyvyAlphaPremul_scalar);
MIVO_COLOR_ROW(Rgb32PremulToUyvyAlpha_scalar);
MIVO_COLOR_ROW(UyvaToUyvyAlpha_scalar);
MIVO_COLOR_ROW(YuvaToUyvyAlpha_scalar);
MIVO_COLOR_ROW(UyvyAlphaToUyva_scalar);
MIVO_COLOR_ROW(Plus0_scalar);
MIVO_COLOR_ROW(Plus1_scalar);
MIVO_COLOR_ROW(Plus2_scalar);
MIVO_COLOR_ROW(Plus3_scalar);
MIVO_COLOR_ROW(Plus4_scalar);
MIVO_COLOR_ROW(Plus5_scalar);
MIVO_COLOR_ROW(Plus6_scalar);
MIVO_COLOR_ROW(ShapeRgb32_sse2);
MIVO_COLOR_ROW(UnshapeRgb32_sse2);
MIVO_COLOR_ROW(UnshapeUyvyAlpha_sse2);
MIVO_COLOR_ROW(UyvyAlphaToRgb32_sse2);

// Tails with the rules the kernels' per-pixel rests use: the body's c a / 255 rounded, U3 (double,
// rounded, at most 255) and U6 (double, rounded half away from zero, alpha 0 gives the offset).
MIVO_COLOR_ROW(ShapeRgb32Rest);
MIVO_COLOR_ROW(UnshapeRgb32Rest);
MIVO_COLOR_ROW(UnshapeUyvyAlphaRest);
}  // namespace alpha_rows

}  // namespace Oru
