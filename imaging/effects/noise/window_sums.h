// Sums over a window of packed (Cb, Y, Cr, 0) words, the statistics of the single-precision smoothing
// filter: per lane the sum of the samples and the sum of their distances from a mean.
#pragma once

#include <cstdint>

#include "platform/win32/cpu.h"

namespace Oru {

struct WindowSumRoutines {
    // sums[c] = sum over the n words of lane c (bytes 0, 1, 2).
    void (*laneSums)(const uint32_t* words, uint32_t n, uint32_t sums[3]);
    // sums[c] = sum over the n words of |lane c - mean[c]|; mean[c] in 0..255.
    void (*distanceSums)(const uint32_t* words, uint32_t n, const int32_t mean[3], uint32_t sums[3]);
};
WindowSumRoutines SelectWindowSumRoutines(win32::CpuLevel level);

}  // namespace Oru
