// Row routines of the kernels that turn 32-bit or 24-bit RGB into subsampled YCbCr, and of those
// that turn planar YCbCr back into 32-bit RGB, in their fixed-point arithmetic (RowArgs::block).
//
// RGB to 4:2:2 (rgb32ToUyvy, rgb24ToUyvy, rgb24ToYuy2): luma of each pixel from its lanes plus the
// input offsets, chroma of each pixel pair from the lane sums plus twice the input offsets (the
// pair's mean colour); >> 13 and >> 14 floor; output offsets added saturating; rgb32ToUyvy holds
// every byte to 1..254, the 24-bit routines to 0..255. Pairs only: the kernels' tails take the
// rest of a row.
// RGB to 4:2:0 (rgb32ToYuv420, LinePairs420 slots) and 4:1:1 (rgb32ToYuv411, planar destination):
// luma 16 + clamp(dot >> 13, 0, 255), at most 254; chroma 128 + the block's dot >> 15 (sums of four
// pixels), held to 1..254. A 2 x 2 block missing its right column or second line, or a 4:1:1 group
// cut short by the width, repeats its last pixel (so chroma is the mean of the pixels it has).
// 4:1:1 applies the block's input offsets (luma and, four times, the chroma sums); 4:2:0 has none.
// RGB to the block layout (rgb32ToYuv422Block, planar destination: plane 1 Cb, plane 2 Cr at the
// block positions): luma and pair chroma as for 4:2:2, saturated to 0..255; an odd last pixel is
// its own pair.
// Planar to RGB (yuv420ToRgb32 under the Chroma420 geometries, yuv411ToRgb32): fixed offsets 16 and
// 128, each product's high half (>> 16) on its own, output offsets B1; >> 4, saturated; the fourth
// byte ORed with the converter's alpha byte (RowArgs::alpha), as the packed 4:2:2 routines give it.
#pragma once

#include "imaging/colorconv/row_frame.h"
#include "imaging/model/cpu_capabilities.h"

namespace Oru {

struct SubsampleRowRoutines {
    RowFn rgb32ToUyvy;
    RowFn rgb24ToUyvy;
    RowFn rgb24ToYuy2;
    RowFn rgb32ToYuv420;
    RowFn rgb32ToYuv411;
    RowFn rgb32ToYuv422Block;
    RowFn yuv420ToRgb32;
    RowFn yuv411ToRgb32;
};

const SubsampleRowRoutines& SelectSubsampleRowRoutines(CPUinstructionSetEnum level);

namespace subsample_rows {
MIVO_COLOR_ROW(Rgb32ToUyvy_scalar);
MIVO_COLOR_ROW(Rgb24ToUyvy_scalar);
MIVO_COLOR_ROW(Rgb24ToYuy2_scalar);
MIVO_COLOR_ROW(Rgb32ToYuv420_scalar);
MIVO_COLOR_ROW(Rgb32ToYuv411_scalar);
MIVO_COLOR_ROW(Rgb32ToYuv422Block_scalar);
MIVO_COLOR_ROW(Yuv420ToRgb32_scalar);
MIVO_COLOR_ROW(Yuv411ToRgb32_scalar);
MIVO_COLOR_ROW(Rgb32ToUyvy_sse2);
MIVO_COLOR_ROW(Rgb32ToYuv420_sse2);
MIVO_COLOR_ROW(Yuv420ToRgb32_sse2);

// The kernels' tails in double precision (the block's M and O through RowArgs::matrix/offsets), by
// the pair rule of the bodies: each pixel's luma, the chroma of the pair's mean colour, each value
// clamped to 0..255 and truncated; a last lone pixel is its own pair (Cb, Y0, Cr written, Y1 kept).
MIVO_COLOR_ROW(Rgb32ToUyvyTail);
MIVO_COLOR_ROW(Rgb24ToUyvyTail);
MIVO_COLOR_ROW(Rgb24ToYuy2Tail);
}  // namespace subsample_rows

}  // namespace Oru
