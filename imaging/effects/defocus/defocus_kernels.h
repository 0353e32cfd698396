// The box-average kernels of the defocus: every pixel of a rectangle becomes the mean of the source
// pixels in an odd window centred on it, mirrored at the borders (the edge pixel is not repeated).
// Pixels are four independent 8-bit samples.
#pragma once

#include <cstdint>

#include "platform/win32/cpu.h"

namespace Oru {

// Source, destination, working width and height, signed pitches in bytes, odd window width and
// height, bits per sample, then the processed columns [firstColumn, endColumn) and lines
// [firstLine, endLine), both cut to the working size. Results: 0; -1 a window side of 0; -2 an even
// side; -3 a side reaching the width or height; -4 a size above 2^31; -5 a window too large for the
// fixed-point scale; 1 no memory for the column table. Nothing is written unless the result is 0.
using DefocusKernel = int32_t (*)(const uint32_t* source, uint32_t* destination, uint32_t width, uint32_t height,
                                  int32_t sourcePitch, int32_t destinationPitch, uint32_t windowWidth,
                                  uint32_t windowHeight, uint32_t bitsPerSample, uint32_t firstColumn,
                                  uint32_t endColumn, uint32_t firstLine, uint32_t endLine);

// Sums the whole window for every pixel; the mean rounded to nearest.
int32_t DefocusKernelDirect(const uint32_t*, uint32_t*, uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t,
                            uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
// Running column and window sums in 32-bit integers, divided by a fixed-point multiplier and shifts:
// never above the mean rounded down.
int32_t DefocusKernelRunningSums(const uint32_t*, uint32_t*, uint32_t, uint32_t, int32_t, int32_t, uint32_t,
                                 uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
// Running sums in single-precision lanes, multiplied by 1/N and rounded to nearest even: the rounded
// mean while the sums are exact (windows below 25,741 pixels). SSE with MMX packing, and SSE2.
int32_t DefocusKernelSSE(const uint32_t*, uint32_t*, uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t,
                         uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
// The same single-precision sums and rounding in portable float code: the bytes of the SSE forms.
int32_t DefocusKernelSinglePortable(const uint32_t*, uint32_t*, uint32_t, uint32_t, int32_t, int32_t, uint32_t,
                                    uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
int32_t DefocusKernelSSE2(const uint32_t*, uint32_t*, uint32_t, uint32_t, int32_t, int32_t, uint32_t, uint32_t,
                          uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);

// The kernels the processing styles reach on a processor: `singlePrecision` for styles 2 and 3,
// `singlePrecisionWide` for style 5. Without SSE both are the portable single-precision form, not the
// integer running sums (which floor), so that the picture does not change with the processor.
struct DefocusRoutines {
    DefocusKernel singlePrecision;
    DefocusKernel singlePrecisionWide;
};
DefocusRoutines SelectDefocusRoutines(win32::CpuLevel level);

// The fixed-point division of the integer running sums: mean ~ ((S >> shift) * multiplier) >> (k - shift).
struct DefocusScale {
    bool valid;  // false when no multiplier fits (windows above 65,536 pixels at 8 bits)
    uint32_t shift;
    uint32_t k;
    uint32_t multiplier;
};
DefocusScale DefocusNormalisation(uint32_t windowPixels, uint32_t bitsPerSample);

}  // namespace Oru
