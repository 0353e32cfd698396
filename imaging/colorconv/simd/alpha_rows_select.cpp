/*
 * Supplies the set of alpha row functions for a processor level. Each table starts out scalar, and
 * at SSE2 four entries are replaced by vector bodies. All tables are built on the first selection
 * and handed out by reference afterwards.
 */
#include <array>

#include "imaging/colorconv/simd/alpha_rows.h"

namespace Oru {

namespace {

AlphaRowRoutines Build(CPUinstructionSetEnum level) {
    using namespace alpha_rows;
    // The initialisers are positional, so their order has to follow the members of
    // AlphaRowRoutines.
    AlphaRowRoutines r{ShapeRgb32_scalar,
                       UnshapeRgb32_scalar,
                       ShapeUyvyAlpha_scalar,
                       UnshapeUyvyAlpha_scalar,
                       UyvyAlphaToRgb32_scalar,
                       UyvyAlphaToRgb32Premul_scalar,
                       UyvyAlphaPremulToRgb32_scalar,
                       Rgb32ToUyvyAlpha_scalar,
                       Rgb32ToUyvyAlphaPremul_scalar,
                       Rgb32PremulToUyvyAlpha_scalar,
                       UyvaToUyvyAlpha_scalar,
                       YuvaToUyvyAlpha_scalar,
                       UyvyAlphaToUyva_scalar,
                       {Plus0_scalar, Plus1_scalar, Plus2_scalar, Plus3_scalar, Plus4_scalar, Plus5_scalar,
                        Plus6_scalar}};
    // MMX, SSE_MMX and SIMD therefore share the scalar choices.
    if (level < SSE2) return r;
    r.shapeRgb32 = ShapeRgb32_sse2;
    r.unshapeRgb32 = UnshapeRgb32_sse2;
    r.unshapeUyvyAlpha = UnshapeUyvyAlpha_sse2;
    r.uyvyAlphaToRgb32 = UyvyAlphaToRgb32_sse2;
    return r;
}

}  // namespace

const AlphaRowRoutines& SelectAlphaRowRoutines(CPUinstructionSetEnum level) {
    // Indexed by the level's own value, so the order must match the enumerators.
    static const std::array<AlphaRowRoutines, 5> tables = {Build(ScalarOnly), Build(MMX), Build(SSE_MMX),
                                                           Build(SIMD), Build(SSE2)};
    return tables[level < ScalarOnly ? 0 : level > SSE2 ? 4 : level];
}

}  // namespace Oru
