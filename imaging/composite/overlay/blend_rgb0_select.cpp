/*
 * Builds a table of blend functions for a processor level and picks one from it by row width. Each
 * operation starts with its scalar form, and higher levels are pushed in front, so a search from
 * the front meets the fastest usable form first.
 */
#include "imaging/composite/overlay/blend_rgb0.h"

namespace overlay {

namespace {
// Shifts existing entries back to put the new one first. The array holds three, so two pushes per
// operation fill it.
void Push(Rgb0BlendRoutines& r, Rgb0Form form, Rgb0Row row, int32_t multiple) {
    Rgb0Candidate* c = r.forms[form];
    for (int i = r.counts[form]; i > 0; --i) c[i] = c[i - 1];
    c[0] = {row, multiple};
    ++r.counts[form];
}
}  // namespace

Rgb0BlendRoutines SelectRgb0BlendRoutines(win32::CpuLevel level) {
    Rgb0BlendRoutines r{};
    // Must follow the order of Rgb0Form, which indexes it.
    const Rgb0Row scalar[kRgb0FormCount] = {rgb0_24_32_premul_scalar, rgb0_24_32_scalar, rgb0_32_24_scalar,
                                            rgb0_32_32_premul_scalar, rgb0_32_32_scalar};
    for (int f = 0; f < kRgb0FormCount; ++f) {
        r.forms[f][0] = {scalar[f], 1};
        r.counts[f] = 1;
    }
    // MMX with the integer SSE instructions: the opaque and the premultiplied 32-bit forms.
    if (level < win32::CpuLevel::Isse) return r;
    Push(r, kRgb0_32_24, rgb0_32_24_sse2, 1);
    Push(r, kRgb0_32_32_Premul, rgb0_32_32_premul_sse2, 1);
    // SSE: the straight 32-bit form with its single-precision weight, two pixels a step.
    if (level < win32::CpuLevel::Sse) return r;
    Push(r, kRgb0_32_32, rgb0_32_32_sse2, 2);
    if (level < win32::CpuLevel::Sse2) return r;
    Push(r, kRgb0_24_32_Premul, rgb0_24_32_premul_sse2, 4);
    Push(r, kRgb0_24_32, rgb0_24_32_sse2, 4);
    Push(r, kRgb0_32_24, rgb0_32_24_sse2, 1);
    Push(r, kRgb0_32_32_Premul, rgb0_32_32_premul_sse2, 2);
    Push(r, kRgb0_32_32, rgb0_32_32_sse2, 4);
    return r;
}

// At the SSE2 level, straight 32-over-32 with width 6 fails the multiple of 4 and takes the entry
// for 2; width 5 falls to scalar.
Rgb0Row Rgb0BlendRoutines::Choose(Rgb0Form form, int32_t width) const {
    for (int i = 0; i < counts[form]; ++i)
        if (width % forms[form][i].widthMultiple == 0) return forms[form][i].row;
    return forms[form][counts[form] - 1].row;
}

}  // namespace overlay
