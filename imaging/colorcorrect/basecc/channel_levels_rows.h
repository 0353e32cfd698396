// Row routines of the channel-levels stages' planar run: each pixel pair of a 4:2:2 picture to R, G, B,
// the mapped channels through their levels tables (1024 signed 16-bit entries, entry 512 + x for the
// channel value x), and back to one pair. Chroma comes from the pair's first pixel alone. (Packed
// corrections take the stages' scalar table rule at every level.)
//
// Vector rule (single precision): u = Cb - 128, v = Cr - 128;
//   dR = 0.003714 u + 1.403591 v, dG = -0.34355 u - 0.713068 v, dB = 1.773109 u - 0.002002 v;
//   R = Y + dR, G = Y + dG, B = Y + dB; a mapped channel c becomes T[rhe(c + 512)], a kept one
//   stays unrounded; Y' = rhe(0.298828 R' + 0.587891 G' + 0.113281 B') saturated to 0..255;
//   Cb' = -0.167969 R'0 - 0.332031 G'0 + 0.5 B'0, Cr' = 0.5 R'0 - 0.417969 G'0 - 0.0820312 B'0,
//   rounded, held to -128..127 and 128 added.
// The scalar form is the rule's reference. Counts are whole pairs; nothing is read or written
// past the last one; no alignment is promised; source and destination may be the same memory.
#pragma once

#include <cstdint>

#include "platform/win32/cpu.h"

namespace BaseCC {

// The mapped channels' tables; null for a kept channel.
struct LevelTables {
    const int16_t* red;
    const int16_t* green;
    const int16_t* blue;
};

using ChannelLevelsPlanarRow = void (*)(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcY,
                                        const uint8_t* srcCb, const uint8_t* srcCr, int32_t pairs,
                                        const LevelTables& t);

struct ChannelLevelsRowRoutines {
    ChannelLevelsPlanarRow planar;  // vector rule
    int32_t planarStep;
};

ChannelLevelsRowRoutines SelectChannelLevelsRowRoutines(win32::CpuLevel level);

void RunChannelLevelsPlanar(const ChannelLevelsRowRoutines& r, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                            const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr, int32_t pairs,
                            const LevelTables& t);

void channelLevelsPlanarRow_scalar(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcY,
                                   const uint8_t* srcCb, const uint8_t* srcCr, int32_t pairs, const LevelTables& t);
// Single precision in SSE registers, conversions and gathers through MMX registers; step 4.
void channelLevelsPlanarRow_sse(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcY,
                                const uint8_t* srcCb, const uint8_t* srcCr, int32_t pairs, const LevelTables& t);
// Step 4.
void channelLevelsPlanarRow_sse2(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcY,
                                 const uint8_t* srcCb, const uint8_t* srcCr, int32_t pairs, const LevelTables& t);

// The rule's coefficients, as single-precision numbers.
namespace levels {
constexpr float kRu = 0.003714f, kRv = 1.403591f, kGu = -0.34355f, kGv = -0.713068f, kBu = 1.773109f,
                kBv = -0.002002f;
constexpr float kYr = 0.298828f, kYg = 0.587891f, kYb = 0.113281f;
constexpr float kCbR = -0.167969f, kCbG = -0.332031f, kCbB = 0.5f;
constexpr float kCrR = 0.5f, kCrG = -0.417969f, kCrB = -0.0820312f;
}  // namespace levels

}  // namespace BaseCC
