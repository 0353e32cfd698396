#include "imaging/colorcorrect/basecc/chroma_rows.h"

namespace BaseCC {

ChromaRowRoutines SelectChromaRowRoutines(win32::CpuLevel level) {
    ChromaRowRoutines r{huePackedRow_scalar, saturationPackedRow_scalar, hueSaturationPackedRow_scalar, 1,
                        huePlanarRow_scalar, saturationPlanarRow_scalar, 1};
    if (level < win32::CpuLevel::Sse) return r;
    r.huePacked = huePackedRow_sse;
    r.saturationPacked = saturationPackedRow_sse;
    r.hueSaturationPacked = hueSaturationPackedRow_sse;
    r.packedStep = 4;
    r.huePlanar = huePlanarRow_sse;
    r.saturationPlanar = saturationPlanarRow_sse;
    r.planarStep = 4;
    if (level < win32::CpuLevel::Sse2) return r;
    r.huePacked = huePackedRow_sse2;
    r.saturationPacked = saturationPackedRow_sse2;
    r.hueSaturationPacked = hueSaturationPackedRow_sse2;
    r.huePlanar = huePlanarRow_sse2;
    r.saturationPlanar = saturationPlanarRow_sse2;
    return r;
}

void RunChromaPacked(ChromaPackedRow routine, int32_t step, ChromaPackedRow tail, uint8_t* dst, const uint8_t* src,
                     int32_t pairs, const ChromaCoefficients& c) {
    const int32_t body = pairs - pairs % step;
    if (body > 0) routine(dst, src, body, c);
    if (body < pairs) tail(dst + 4 * body, src + 4 * body, pairs - body, c);
}

void RunChromaPlanar(ChromaPlanarRow routine, int32_t step, ChromaPlanarRow tail, uint8_t* dstCb, uint8_t* dstCr,
                     const uint8_t* srcCb, const uint8_t* srcCr, int32_t samples, const ChromaCoefficients& c,
                     bool clamp127) {
    const int32_t body = samples - samples % step;
    if (body > 0) routine(dstCb, dstCr, srcCb, srcCr, body, c, clamp127);
    if (body < samples)
        tail(dstCb + body, dstCr + body, srcCb + body, srcCr + body, samples - body, c, clamp127);
}

}  // namespace BaseCC
