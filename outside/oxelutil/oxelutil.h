// The outside utility library the scaling library imports: processor level and fast fill and copy.
// This stand-in answers from the project's CPU module, so MIVO_CPU selects the level.
#pragma once

#include <cstdint>

extern "C" {

// Processor level 0..5:
//   0 no MMX; 1 MMX; 2 MMX with 3DNow! but without the integer SSE instructions;
//   3 MMX with the integer SSE instructions (word shuffle, SAD, rounding averages, prefetch);
//   4 SSE; 5 SSE2.
int32_t oxelGetCPULevel();

// Fills `count` 32-bit words at dst with value.
void oxelmemset(void* dst, uint32_t value, uint32_t count);

// Copies `bytes` bytes between regions that do not overlap.
void oxelmemcpy(void* dst, const void* src, uint32_t bytes);

}
