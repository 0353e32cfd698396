/*
 * Prepares one table of matrix row functions per instruction level and returns the one for the
 * requested level, limited to the range from ScalarOnly to SSE2.
 */
#include <array>

#include "imaging/colorconv/simd/matrix_rows.h"

namespace Oru {

namespace {

MatrixRowRoutines Build(CPUinstructionSetEnum level) {
    using namespace matrix_rows;
    MatrixRowRoutines r{Packed32_scalar, UyvyToRgb32_scalar, Yuy2ToRgb32_scalar, UyvyToRgb24_scalar,
                        Yuy2ToRgb24_scalar};
    // Levels below SSE2 keep the scalar rows, so their tables are identical.
    if (level < SSE2) return r;
    r.packed32 = Packed32_sse2;
    r.uyvyToRgb32 = UyvyToRgb32_sse2;
    r.yuy2ToRgb32 = Yuy2ToRgb32_sse2;
    r.uyvyToRgb24 = UyvyToRgb24_sse2;
    r.yuy2ToRgb24 = Yuy2ToRgb24_sse2;
    return r;
}

}  // namespace

const MatrixRowRoutines& SelectMatrixRowRoutines(CPUinstructionSetEnum level) {
    // Built once, on the first call, and constant afterwards, so callers may keep the reference.
    static const std::array<MatrixRowRoutines, 5> tables = {Build(ScalarOnly), Build(MMX), Build(SSE_MMX),
                                                            Build(SIMD), Build(SSE2)};
    return tables[level < ScalarOnly ? 0 : level > SSE2 ? 4 : level];
}

}  // namespace Oru
