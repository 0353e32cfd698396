/*
 * Picks clamp routines by CPU level and runs rows of any length through them. The vector routines
 * stop at their last whole step, so the Run functions give them that part and finish with the
 * scalar form.
 */
#include "imaging/colorcorrect/basecc/legal_range_rows.h"

namespace BaseCC {

LegalRangeRowRoutines SelectLegalRangeRowRoutines(win32::CpuLevel level) {
    LegalRangeRowRoutines r{clampBytesRow_scalar, 4, clampPlanarTo422Row_scalar, 1};
    if (level < win32::CpuLevel::Isse) return r;
    r.clampBytes = clampBytesRow_isse;
    r.clampBytesStep = 8;
    r.planarTo422 = clampPlanarTo422Row_isse;
    r.planarTo422Step = 4;
    // SSE2 replaces only the byte clamp; the planar-to-packed row stays on the integer-SSE form.
    if (level < win32::CpuLevel::Sse2) return r;
    r.clampBytes = clampBytesRow_sse2;
    r.clampBytesStep = 16;
    return r;
}

void RunClampBytes(const LegalRangeRowRoutines& r, uint8_t* dst, const uint8_t* src, int32_t bytes, uint32_t low,
                   uint32_t high) {
    // Steps are multiples of 4, so the tail starts on the same limit position as the row.
    const int32_t body = bytes - bytes % r.clampBytesStep;
    if (body > 0) r.clampBytes(dst, src, body, low, high);
    if (body < bytes) clampBytesRow_scalar(dst + body, src + body, bytes - body, low, high);
}

void RunClampPlanarTo422(const LegalRangeRowRoutines& r, uint8_t* dst, const uint8_t* y, const uint8_t* cb,
                         const uint8_t* cr, int32_t pairs, uint32_t low, uint32_t high) {
    // Seven pairs with step 4 split into 4 and 3; the tail then starts at dst + 16, y + 8 and
    // chroma sample 4.
    const int32_t body = pairs - pairs % r.planarTo422Step;
    if (body > 0) r.planarTo422(dst, y, cb, cr, body, low, high);
    if (body < pairs)
        clampPlanarTo422Row_scalar(dst + 4 * body, y + 2 * body, cb + body, cr + body, pairs - body, low, high);
}

}  // namespace BaseCC
