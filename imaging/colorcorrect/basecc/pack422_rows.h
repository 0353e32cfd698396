// Row routines of the 4:2:2 packer: three planes (Y, Cb, Cr) to packed Cb, Y0, Cr, Y1 pairs and
// back. Counts are whole pairs; nothing is read or written past the last one; no alignment is
// promised.
#pragma once

#include <cstdint>

#include "platform/win32/cpu.h"

namespace BaseCC {

using PackRow = void (*)(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t pairs);
using UnpackRow = void (*)(uint8_t* y, uint8_t* cb, uint8_t* cr, const uint8_t* src, int32_t pairs);

struct Pack422RowRoutines {
    PackRow pack;
    UnpackRow unpack;
    int32_t step;  // pairs
};

Pack422RowRoutines SelectPack422RowRoutines(win32::CpuLevel level);

void RunPack(const Pack422RowRoutines& r, uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
             int32_t pairs);
void RunUnpack(const Pack422RowRoutines& r, uint8_t* y, uint8_t* cb, uint8_t* cr, const uint8_t* src, int32_t pairs);

void packRow_scalar(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t pairs);
void unpackRow_scalar(uint8_t* y, uint8_t* cb, uint8_t* cr, const uint8_t* src, int32_t pairs);
// MMX registers with read-ahead hints; four pairs a step.
void packRow_isse(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t pairs);
void unpackRow_isse(uint8_t* y, uint8_t* cb, uint8_t* cr, const uint8_t* src, int32_t pairs);
// Eight pairs a step.
void packRow_sse2(uint8_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t pairs);
void unpackRow_sse2(uint8_t* y, uint8_t* cb, uint8_t* cr, const uint8_t* src, int32_t pairs);

}  // namespace BaseCC
