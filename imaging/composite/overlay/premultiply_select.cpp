/*
 * Picks row routines for a processor level and runs them over widths that need not be a multiple
 * of the step. Each rung replaces a routine together with its step, because the step decides where
 * the vector part of a row ends. The remainder goes to the scalar form, which is invisible in the
 * result because both give the same bytes.
 */
#include "imaging/composite/overlay/premultiply_kernels.h"

namespace overlay {

PremultiplyRoutines SelectPremultiplyRoutines(win32::CpuLevel level) {
    PremultiplyRoutines r{premultiplyRgbRow_scalar, 1, expandRgbRow_scalar, 1, premultiplyYuvRow_scalar, 2};
    if (level < win32::CpuLevel::Mmx) return r;
    r.premultiplyRgb = premultiplyRgbRow_mmx;
    r.premultiplyRgbStep = 2;
    r.expandRgb = expandRgbRow_mmx;
    r.expandRgbStep = 2;
    r.premultiplyYuv = premultiplyYuvRow_mmx;
    r.premultiplyYuvStep = 4;
    // A level between Mmx and Sse2 keeps the MMX set.
    if (level < win32::CpuLevel::Sse2) return r;
    r.premultiplyRgb = premultiplyRgbRow_sse2;
    r.premultiplyRgbStep = 4;
    r.expandRgb = expandRgbRow_sse2;
    r.expandRgbStep = 4;
    r.premultiplyYuv = premultiplyYuvRow_sse2;
    r.premultiplyYuvStep = 8;
    return r;
}

void RunPremultiplyRgb(const PremultiplyRoutines& r, uint8_t* dst, const uint8_t* src, int32_t width) {
    const int32_t body = width - width % r.premultiplyRgbStep;
    if (body > 0) r.premultiplyRgb(dst, src, body);
    if (body < width) premultiplyRgbRow_scalar(dst + body * 4, src + body * 4, width - body);
}

void RunExpandRgb(const PremultiplyRoutines& r, uint8_t* dst, const uint8_t* src, int32_t width) {
    // Width 7 at step 4 leaves 3 pixels, read from byte 12 and written from byte 16.
    const int32_t body = width - width % r.expandRgbStep;
    if (body > 0) r.expandRgb(dst, src, body);
    if (body < width) expandRgbRow_scalar(dst + body * 4, src + body * 3, width - body);
}

void RunPremultiplyYuv(const PremultiplyRoutines& r, uint8_t* dst, uint8_t* dstAlpha, const uint8_t* src,
                       const uint8_t* srcAlpha, int32_t width) {
    // Steps are even, so the tail starts on a pair.
    const int32_t body = width - width % r.premultiplyYuvStep;
    // Width 13 at step 8 leaves 5 pixels, starting at sample byte 16 and alpha byte 8.
    if (body > 0) r.premultiplyYuv(dst, dstAlpha, src, srcAlpha, body);
    if (body < width)
        premultiplyYuvRow_scalar(dst + body * 2, dstAlpha + body, src + body * 2, srcAlpha + body, width - body);
}

}  // namespace overlay
