/*
 * Picks the hue and saturation rows for a CPU level and runs a chosen row over any number of
 * samples. The vector rows work in whole steps of four, so a scalar tail takes the rest.
 */
#include "imaging/colorcorrect/basecc/chroma_rows.h"

namespace BaseCC {

ChromaRowRoutines SelectChromaRowRoutines(win32::CpuLevel level) {
    ChromaRowRoutines r{huePlanarRow_scalar, saturationPlanarRow_scalar, 1};
    if (level < win32::CpuLevel::Sse) return r;
    r.huePlanar = huePlanarRow_sse;
    r.saturationPlanar = saturationPlanarRow_sse;
    r.planarStep = 4;
    if (level < win32::CpuLevel::Sse2) return r;
    r.huePlanar = huePlanarRow_sse2;
    r.saturationPlanar = saturationPlanarRow_sse2;
    return r;
}

void RunChromaPlanar(ChromaPlanarRow routine, int32_t step, ChromaPlanarRow tail, uint8_t* dstCb, uint8_t* dstCr,
                     const uint8_t* srcCb, const uint8_t* srcCr, int32_t samples, const ChromaCoefficients& c,
                     bool clamp127) {
    // 7 samples at step 4 give a body of 4 and a tail of 3. The caller must pass a tail of the
    // same operation as the routine; nothing here checks it.
    const int32_t body = samples - samples % step;
    if (body > 0) routine(dstCb, dstCr, srcCb, srcCr, body, c, clamp127);
    if (body < samples)
        tail(dstCb + body, dstCr + body, srcCb + body, srcCr + body, samples - body, c, clamp127);
}

}  // namespace BaseCC
