/*
 * Picks the luma row routines by CPU level and runs rows of any length through them. Each routine
 * is stored with its step, and the matching Run function uses that step to split a row into a
 * vector body and a scalar tail. Changing a routine without its step would leave samples
 * unwritten.
 */
#include "imaging/colorcorrect/basecc/luma_rows.h"

namespace BaseCC {

LumaRowRoutines SelectLumaRowRoutines(win32::CpuLevel level) {
    LumaRowRoutines r{lumaTablePackedRow_scalar, 1, brightnessContrastPackedRow_scalar, 1,
                      brightnessContrastPlaneRow_scalar, 1};
    // Each test returns what has been gathered so far, so the levels must compare in ascending
    // order: Isse, Sse, Sse2.
    if (level < win32::CpuLevel::Isse) return r;
    r.tablePacked = lumaTablePackedRow_isse;
    r.tablePackedStep = 2;
    if (level < win32::CpuLevel::Sse) return r;
    r.brightnessContrastPlane = brightnessContrastPlaneRow_sse;
    r.brightnessContrastPlaneStep = 4;
    if (level < win32::CpuLevel::Sse2) return r;
    r.brightnessContrastPacked = brightnessContrastPackedRow_sse2;
    r.brightnessContrastPackedStep = 4;
    return r;
}

void RunLumaTablePacked(const LumaRowRoutines& r, uint8_t* dst, const uint8_t* src, int32_t pairs,
                        const uint8_t* table) {
    // Five pairs with step 2 give a body of 4 and a tail of one pair at byte 16. With the scalar
    // step of 1 there is no tail.
    const int32_t body = pairs - pairs % r.tablePackedStep;
    if (body > 0) r.tablePacked(dst, src, body, table);
    if (body < pairs) lumaTablePackedRow_scalar(dst + 4 * body, src + 4 * body, pairs - body, table);
}

void RunBrightnessContrastPacked(const LumaRowRoutines& r, uint8_t* dst, const uint8_t* src, int32_t pairs,
                                 const BrightnessContrastCoefficients& c) {
    const int32_t body = pairs - pairs % r.brightnessContrastPackedStep;
    if (body > 0) r.brightnessContrastPacked(dst, src, body, c);
    if (body < pairs) brightnessContrastPackedRow_scalar(dst + 4 * body, src + 4 * body, pairs - body, c);
}

void RunBrightnessContrastPlane(const LumaRowRoutines& r, uint8_t* dst, const uint8_t* src, int32_t samples,
                                const BrightnessContrastCoefficients& c) {
    // A sample is one byte, so the tail offset is body itself, not 4 * body as in packed rows.
    const int32_t body = samples - samples % r.brightnessContrastPlaneStep;
    if (body > 0) r.brightnessContrastPlane(dst, src, body, c);
    if (body < samples) brightnessContrastPlaneRow_scalar(dst + body, src + body, samples - body, c);
}

}  // namespace BaseCC
