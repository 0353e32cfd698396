/*
 * Builds one routine table per instruction-set level, once, at the first request; tables below
 * SSE2 are fully scalar, and the SSE2 table replaces three entries.
 */
#include <array>

#include "imaging/colorconv/simd/subsample_rows.h"

namespace Oru {

namespace {

SubsampleRowRoutines Build(CPUinstructionSetEnum level) {
    using namespace subsample_rows;
    SubsampleRowRoutines r{Rgb32ToUyvy_scalar,   Rgb24ToUyvy_scalar,        Rgb24ToYuy2_scalar,
                           Rgb32ToYuv420_scalar, Rgb32ToYuv411_scalar,      Rgb32ToYuv422Block_scalar,
                           Yuv420ToRgb32_scalar, Yuv411ToRgb32_scalar};
    if (level < SSE2) return r;
    r.rgb32ToUyvy = Rgb32ToUyvy_sse2;
    r.rgb32ToYuv420 = Rgb32ToYuv420_sse2;
    r.yuv420ToRgb32 = Yuv420ToRgb32_sse2;
    return r;
}

}  // namespace

const SubsampleRowRoutines& SelectSubsampleRowRoutines(CPUinstructionSetEnum level) {
    static const std::array<SubsampleRowRoutines, 5> tables = {Build(ScalarOnly), Build(MMX), Build(SSE_MMX),
                                                               Build(SIMD), Build(SSE2)};
    // Levels outside the range use the nearest end table, and the array order must follow the
    // enum's numeric values.
    return tables[level < ScalarOnly ? 0 : level > SSE2 ? 4 : level];
}

}  // namespace Oru
