// Row routines of the legal-range stage: bytes held between per-position limits.
//
// The limits are 32-bit patterns read as four bytes: byte i of a row is held between byte i mod 4
// of `low` and of `high` (a packed 4:2:2 row: chroma at 0 and 2, luma at 1 and 3; a plane: four
// equal bytes). Counts are bytes (or whole pixel pairs); nothing is read or written past the last
// one, no alignment is promised, source and destination may be the same row. The vector forms
// stream their stores past the cache: in the engine this stage is the last to touch the picture.
#pragma once

#include <cstdint>

#include "platform/win32/cpu.h"

namespace BaseCC {

using ClampBytesRow = void (*)(uint8_t* dst, const uint8_t* src, int32_t bytes, uint32_t low, uint32_t high);
// Pairs of a Y plane (two samples a pair) and the Cb and Cr planes into packed Cb, Y0, Cr, Y1,
// each byte held to its limits.
using ClampPlanarTo422Row = void (*)(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                     int32_t pairs, uint32_t low, uint32_t high);

struct LegalRangeRowRoutines {
    ClampBytesRow clampBytes;
    int32_t clampBytesStep;  // bytes, a multiple of 4
    ClampPlanarTo422Row planarTo422;
    int32_t planarTo422Step;  // pairs
};

LegalRangeRowRoutines SelectLegalRangeRowRoutines(win32::CpuLevel level);

void RunClampBytes(const LegalRangeRowRoutines& r, uint8_t* dst, const uint8_t* src, int32_t bytes, uint32_t low,
                   uint32_t high);
void RunClampPlanarTo422(const LegalRangeRowRoutines& r, uint8_t* dst, const uint8_t* y, const uint8_t* cb,
                         const uint8_t* cr, int32_t pairs, uint32_t low, uint32_t high);

void clampBytesRow_scalar(uint8_t* dst, const uint8_t* src, int32_t bytes, uint32_t low, uint32_t high);
void clampBytesRow_isse(uint8_t* dst, const uint8_t* src, int32_t bytes, uint32_t low, uint32_t high);  // step 8
void clampBytesRow_sse2(uint8_t* dst, const uint8_t* src, int32_t bytes, uint32_t low, uint32_t high);  // step 16
void clampPlanarTo422Row_scalar(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t pairs,
                                uint32_t low, uint32_t high);
void clampPlanarTo422Row_isse(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t pairs,
                              uint32_t low, uint32_t high);  // step 4

}  // namespace BaseCC
