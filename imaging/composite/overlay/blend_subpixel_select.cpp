/*
 * Builds tables of row routines for a processor level, then picks one from them by the width of a
 * row. Each list starts with its scalar form, and every later push goes to the front, so levels
 * must be added from lowest to highest. The scalar form thereby ends up last, where Choose uses it
 * as the fallback. Choose relies on each count being at least 1, which the Select functions
 * ensure.
 */
#include <initializer_list>

#include "imaging/composite/overlay/blend_subpixel.h"

namespace overlay {

namespace {
// Shifts from the end so that no entry is overwritten before it has moved. The capacity of three
// is not checked: after the scalar entry a list can take two pushes, and horizontal
// kRgb1_32_32_Premul and kYuv1_16_16 use both.
template <typename T>
void Push(T (&list)[3], int32_t& count, T candidate) {
    for (int i = count; i > 0; --i) list[i] = list[i - 1];
    list[0] = candidate;
    ++count;
}
// The order must match the enum values, since tables are filled by position here and read by
// int(mode) in Choose.
constexpr SubMode kModes[3] = {SubMode::Both, SubMode::Horiz, SubMode::Vert};
}  // namespace

Rgb1BlendRoutines SelectRgb1BlendRoutines(win32::CpuLevel level) {
    Rgb1BlendRoutines r{};
    for (int m = 0; m < 3; ++m)
        for (int op = 0; op < kRgb1OpCount; ++op) {
            r.forms[m][op][0] = {Rgb1Scalar(kModes[m], static_cast<Rgb1Op>(op)), 1};
            r.counts[m][op] = 1;
        }
    const int both = int(SubMode::Both), horiz = int(SubMode::Horiz), vert = int(SubMode::Vert);
    // MMX (with the integer SSE instructions): the horizontal premultiplied form, one pixel a step,
    // the scalar form's bytes.
    if (level < win32::CpuLevel::Isse) return r;
    Push(r.forms[horiz][kRgb1_32_32_Premul], r.counts[horiz][kRgb1_32_32_Premul],
         Rgb1Candidate{Rgb1Scalar(SubMode::Horiz, kRgb1_32_32_Premul), 1});
    if (level < win32::CpuLevel::Sse2) return r;
    Push(r.forms[both][kRgb1_32_32_Premul], r.counts[both][kRgb1_32_32_Premul],
         Rgb1Candidate{rgb1_both_32_32_premul_sse2, 2});
    // Odd widths pass over this entry and take the one pushed before it.
    Push(r.forms[horiz][kRgb1_32_32_Premul], r.counts[horiz][kRgb1_32_32_Premul],
         Rgb1Candidate{rgb1_horiz_32_32_premul_sse2, 2});
    Push(r.forms[vert][kRgb1_32_32_Premul], r.counts[vert][kRgb1_32_32_Premul],
         Rgb1Candidate{rgb1_vert_32_32_premul_sse2, 2});
    return r;
}

// The whole row goes to one routine: width 7 fails the multiple of 2 and is not split into 6 + 1.
Rgb1Row Rgb1BlendRoutines::Choose(SubMode mode, Rgb1Op op, int32_t width) const {
    const int m = int(mode);
    for (int i = 0; i < counts[m][op]; ++i)
        if (width % forms[m][op][i].widthMultiple == 0) return forms[m][op][i].row;
    return forms[m][op][counts[m][op] - 1].row;
}

Yuv1BlendRoutines SelectYuv1BlendRoutines(win32::CpuLevel level) {
    Yuv1BlendRoutines r{};
    for (int m = 0; m < 3; ++m)
        for (int op = 0; op < kYuv1OpCount; ++op) {
            r.forms[m][op][0] = {Yuv1Scalar(kModes[m], static_cast<Yuv1Op>(op)), 1};
            r.counts[m][op] = 1;
        }
    const int horiz = int(SubMode::Horiz);
    // MMX (with the integer SSE instructions): the horizontal 16-bit form, groups of four.
    if (level < win32::CpuLevel::Isse) return r;
    Push(r.forms[horiz][kYuv1_16_16], r.counts[horiz][kYuv1_16_16],
         Yuv1Candidate{Yuv1Sse2(SubMode::Horiz, kYuv1_16_16), 4});
    if (level < win32::CpuLevel::Sse2) return r;
    Push(r.forms[horiz][kYuv1_16_16], r.counts[horiz][kYuv1_16_16],
         Yuv1Candidate{Yuv1Sse2(SubMode::Horiz, kYuv1_16_16), 4});
    // kYuv1_24_24 is left out and keeps its scalar form at every level.
    for (int m = 0; m < 3; ++m)
        for (Yuv1Op op : {kYuv1_16_24, kYuv1_16_24_Premul, kYuv1_24_24_Premul})
            Push(r.forms[m][op], r.counts[m][op], Yuv1Candidate{Yuv1Sse2(kModes[m], op), 8});
    return r;
}

// Tests a minimum, not a multiple, because the vector forms finish their own remainders: with a
// minimum of 8, width 13 takes the vector form and width 7 the scalar one.
Yuv1Row Yuv1BlendRoutines::Choose(SubMode mode, Yuv1Op op, int32_t width) const {
    const int m = int(mode);
    for (int i = 0; i < counts[m][op]; ++i)
        if (width >= forms[m][op][i].minWidth) return forms[m][op][i].row;
    return forms[m][op][counts[m][op] - 1].row;
}

}  // namespace overlay
