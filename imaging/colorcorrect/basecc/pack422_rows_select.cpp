/*
 * Picks the row routines for a processor level and runs them over any number of pairs, handing the
 * remainder to the scalar form.
 */
#include "imaging/colorcorrect/basecc/pack422_rows.h"

namespace BaseCC {

Pack422RowRoutines SelectPack422RowRoutines(win32::CpuLevel level) {
    Pack422RowRoutines r{packRow_scalar, unpackRow_scalar, 1};
    if (level < win32::CpuLevel::Isse) return r;
    r = {packRow_isse, unpackRow_isse, 4};
    if (level < win32::CpuLevel::Sse2) return r;
    r = {packRow_sse2, unpackRow_sse2, 8};
    return r;
}

void RunPack(const Pack422RowRoutines& r, uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
             int32_t pairs) {
    // The wide routines handle full steps and would skip a remainder. With 21 pairs and step 8,
    // body is 16 and the scalar form takes 5 pairs from dst + 64, y + 32 and cb + 16.
    const int32_t body = pairs - pairs % r.step;
    if (body > 0) r.pack(dst, y, cb, cr, body);
    if (body < pairs) packRow_scalar(dst + 4 * body, y + 2 * body, cb + body, cr + body, pairs - body);
}

void RunUnpack(const Pack422RowRoutines& r, uint8_t* y, uint8_t* cb, uint8_t* cr, const uint8_t* src, int32_t pairs) {
    const int32_t body = pairs - pairs % r.step;
    if (body > 0) r.unpack(y, cb, cr, src, body);
    if (body < pairs) unpackRow_scalar(y + 2 * body, cb + body, cr + body, src + 4 * body, pairs - body);
}

}  // namespace BaseCC
