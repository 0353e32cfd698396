// Row routines of the hue and saturation stages' planar run without tables, in their vector rule: chroma
// offsets u = Cb - 128, v = Cr - 128 in single precision, rounded once (to nearest, ties to even) and
// saturated last:
//   hue:            Cb' = rhe((u c + v s) + 128),       Cr' = rhe((v c - u s) + 128)
//   saturation:     Cb' = rhe(u g + 128),               Cr' = rhe(v g + 128)
// The scalar forms are this rule's reference; the stages' own scalar paths (tables or per-sample), which
// the packed corrections take at every level, round each product and clamp in between, another rule.
//
// Counts are samples of each chroma plane; nothing is read or written past the last one, no alignment is
// promised, source and destination may be the same row.
#pragma once

#include <cstdint>

#include "platform/win32/cpu.h"

namespace BaseCC {

struct ChromaCoefficients {
    float cosine;
    float sine;
    float gain;
};

// Planes. With clamp127 the rounded offset (no 128 added before the conversion) is held to
// -127..127 and then 128 added (results 1..255); otherwise 128 is added before the conversion and
// the result saturated to 0..255.
using ChromaPlanarRow = void (*)(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                                 int32_t samples, const ChromaCoefficients& c, bool clamp127);

struct ChromaRowRoutines {
    ChromaPlanarRow huePlanar;
    ChromaPlanarRow saturationPlanar;
    int32_t planarStep;  // samples
};

ChromaRowRoutines SelectChromaRowRoutines(win32::CpuLevel level);

void RunChromaPlanar(ChromaPlanarRow routine, int32_t step, ChromaPlanarRow tail, uint8_t* dstCb, uint8_t* dstCr,
                     const uint8_t* srcCb, const uint8_t* srcCr, int32_t samples, const ChromaCoefficients& c,
                     bool clamp127);

void huePlanarRow_scalar(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr, int32_t samples,
                         const ChromaCoefficients& c, bool clamp127);
void saturationPlanarRow_scalar(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                                int32_t samples, const ChromaCoefficients& c, bool clamp127);

// Single-precision arithmetic in SSE registers, integers in MMX registers; step 4.
void huePlanarRow_sse(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr, int32_t samples,
                      const ChromaCoefficients& c, bool clamp127);
void saturationPlanarRow_sse(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                             int32_t samples, const ChromaCoefficients& c, bool clamp127);

// SSE2; step 4.
void huePlanarRow_sse2(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr, int32_t samples,
                       const ChromaCoefficients& c, bool clamp127);
void saturationPlanarRow_sse2(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                              int32_t samples, const ChromaCoefficients& c, bool clamp127);

}  // namespace BaseCC
