/*
 * Chooses the row routines for a processor level and splits a row between vector and scalar forms.
 * The SSE2 level replaces one entry and keeps the integer-SSE rows for the rest.
 */
#include "imaging/colorcorrect/color_adjust_rows.h"

namespace Oru {

ColorAdjustRoutines SelectColorAdjustRoutines(win32::CpuLevel level) {
    ColorAdjustRoutines r{adjustUyvaRow_scalar, adjustYuvaRow_scalar, adjustRgb32Row_scalar, adjustRgb24Row_scalar, 1};
    if (level < win32::CpuLevel::Isse) return r;
    r = {adjustUyvaRow_isse, adjustYuvaRow_isse, adjustRgb32Row_isse, adjustRgb24Row_isse, 8};
    if (level < win32::CpuLevel::Sse2) return r;
    r.uyva = adjustUyvaRow_sse2;
    return r;
}

void RunColorAdjustRow(ColorAdjustRow row, ColorAdjustRow scalar, int32_t step, int32_t bytesPerPixel,
                       const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k) {
    // With step 8, width 13 gives a body of 8; with step 1 nothing is left over.
    const int32_t body = width - width % step;
    if (body > 0) row(src, dst, body, k);
    if (body < width)
        scalar(src + size_t(bytesPerPixel) * body, dst + size_t(bytesPerPixel) * body, width - body, k);
}

}  // namespace Oru
