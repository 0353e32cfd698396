/*
 * Builds one complete table of row functions per instruction level and hands out a reference to
 * the one that fits. Each table starts out scalar, so no entry is left empty, and SSE2 then
 * replaces those it has.
 */
#include <array>

#include "imaging/colorconv/scalar_rows.h"
#include "imaging/colorconv/simd/layout_rows.h"

namespace Oru {

namespace {

LayoutRowRoutines Build(CPUinstructionSetEnum level) {
    using namespace layout_rows;
    // The initialisers are positional and must follow the member order of LayoutRowRoutines; all
    // are RowFn, so the compiler would not notice a swap.
    LayoutRowRoutines r{Copy32_scalar,       UyvyToYuy2_scalar,      UyvaToUyvy_scalar,   UyvyToUyva_scalar,
                        Rgb32ToRgb24_scalar, Rgb24ToRgb32_scalar,    ForceMonoChroma_scalar,
                        UyvyToYuv422_scalar, UyvyToYuv420_scalar,    Yuv422ToUyvy_scalar,
                        rows::UyvyToYuv422Block, rows::Yuv422BlockToUyvy};
    if (level < SSE2) return r;
    r.uyvyToYuy2 = UyvyToYuy2_sse2;
    r.uyvaToUyvy = UyvaToUyvy_sse2;
    r.uyvyToUyva = UyvyToUyva_sse2;
    r.forceMonoChroma = ForceMonoChroma_sse2;
    r.uyvyToYuv422 = UyvyToYuv422_sse2;
    r.uyvyToYuv420 = UyvyToYuv420_sse2;
    r.yuv422ToUyvy = Yuv422ToUyvy_sse2;
    return r;
}

}  // namespace

const LayoutRowRoutines& SelectLayoutRowRoutines(CPUinstructionSetEnum level) {
    static const std::array<LayoutRowRoutines, 5> tables = {Build(ScalarOnly), Build(MMX), Build(SSE_MMX),
                                                            Build(SIMD), Build(SSE2)};
    // The level doubles as the index, so the tables must stand in enumerator order; higher levels
    // use the SSE2 table.
    return tables[level < ScalarOnly ? 0 : level > SSE2 ? 4 : level];
}

}  // namespace Oru
