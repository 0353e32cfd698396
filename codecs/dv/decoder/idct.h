// Dequantisation and inverse DCT of one decoded block, in 16-bit fixed point with saturating
// additions and high-half multiplications. Every routine leaves the slot's 64 coefficient words
// at zero (except word 0 after the DC-only shortcut), so the next segment decodes into a clean slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/cpu.h"

#include "codecs/dv/common/scan.h"
#include "codecs/dv/decoder/vlc.h"

namespace dvc {

// Quantisation shift of scan position k for row r (0..21) and class 3 flag.
int QuantShift(int r, bool classThree, int k);

// SD block routine: (slot, quantisation row r, mode word, destination, signed stride in bytes).
using BlockRoutine = void (*)(BlockSlot* slot, int r, uint32_t mode, uint8_t* dst, ptrdiff_t stride);
// Split routine for the chroma blocks of the 4:1:1 right-edge macroblock: columns 0-3 to dst0,
// columns 4-7 to dst1.
using SplitRoutine = void (*)(BlockSlot* slot, int r, uint32_t mode, uint8_t* dst0, uint8_t* dst1, ptrdiff_t stride);
// DVCPRO HD block routine: (slot, 64 step words, 64 output words).
using HdBlockRoutine = void (*)(BlockSlot* slot, const int16_t* steps, int16_t* out);

struct IdctRoutines {
    BlockRoutine block[3][8];  // [size: full, half, quarter][mode word]
    SplitRoutine split[8];
    HdBlockRoutine hd[14];
};

// Scalar reference routines, and the table for a processor level: the scalar table with the SSE2
// rung over it (a ladder; pure).
const IdctRoutines& ScalarIdctRoutines();
const IdctRoutines& SelectIdctRoutines(win32::CpuLevel level);

// Class offsets of the quantisation row: r = QNO + kClassOffset[class].
constexpr int kClassOffset[4] = {6, 3, 0, 1};

namespace scalar {
void IdctFull88(BlockSlot* slot, int r, uint32_t mode, uint8_t* dst, ptrdiff_t stride);
void IdctFull248(BlockSlot* slot, int r, uint32_t mode, uint8_t* dst, ptrdiff_t stride);
}  // namespace scalar

namespace sse2 {
void IdctFull88(BlockSlot* slot, int r, uint32_t mode, uint8_t* dst, ptrdiff_t stride);
void IdctFull248(BlockSlot* slot, int r, uint32_t mode, uint8_t* dst, ptrdiff_t stride);
}  // namespace sse2

}  // namespace dvc
