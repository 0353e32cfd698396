// Row routines of the matrix kernels' fixed-point bodies (the step of fixed_step.h).
//
// Each routine converts pixels [begin, end) of one row (row_frame.h); RowArgs::block holds the
// coefficients. The 4:2:2 sources give both pixels of a pair the pair's chroma (no interpolation),
// and an odd last pixel takes Y0 of its word. RowArgs::integerSse names the loop whose fourth
// byte the 32-bit destinations of the 4:2:2 routines take: false, the alpha byte; true, the
// computed fourth byte ORed with the alpha byte (the two agree for the built-in conversions, whose
// alpha offsets are 0). No alignment is required of rows or pitches.
#pragma once

#include "imaging/colorconv/row_frame.h"
#include "imaging/model/cpu_capabilities.h"

namespace Oru {

struct MatrixRowRoutines {
    RowFn packed32;     // 32-bit pixels in, 32-bit pixels out
    RowFn uyvyToRgb32;
    RowFn yuy2ToRgb32;
    RowFn uyvyToRgb24;  // three bytes a pixel out; nothing past them written
    RowFn yuy2ToRgb24;
};

// Starts from the scalar routines and overwrites, rung by rung, what each level up to `level` has.
const MatrixRowRoutines& SelectMatrixRowRoutines(CPUinstructionSetEnum level);

namespace matrix_rows {
MIVO_COLOR_ROW(Packed32_scalar);
MIVO_COLOR_ROW(UyvyToRgb32_scalar);
MIVO_COLOR_ROW(Yuy2ToRgb32_scalar);
MIVO_COLOR_ROW(UyvyToRgb24_scalar);
MIVO_COLOR_ROW(Yuy2ToRgb24_scalar);
MIVO_COLOR_ROW(Packed32_sse2);
MIVO_COLOR_ROW(UyvyToRgb32_sse2);
MIVO_COLOR_ROW(Yuy2ToRgb32_sse2);
MIVO_COLOR_ROW(UyvyToRgb24_sse2);
MIVO_COLOR_ROW(Yuy2ToRgb24_sse2);
}  // namespace matrix_rows

}  // namespace Oru
