// Line routines: all per-pixel work of the scaler, one line at a time.
//
// Sample domains: 8-bit picture samples; the accumulator line of signed 16-bit values holding
// sample x 32 (five fractional bits), 32-byte aligned in the scaler's work buffer, with at least
// 32 readable bytes past the line's end and 32 before its start (a list with a lane table reads
// there, with zero weights); tap weights with 14 fractional bits.
//
// Two arithmetic forms. The plain form (levels 0..2) sums exact products in 32 bits. The SIMD form
// (levels 3..5) reduces every tap product to 16 bits before summing, and its horizontal sums wrap
// in 16 bits:
//   ResampleLine:        sum_t ((w * s) >> 9), then >> 5
//   ResampleAccumulator: sum_t ((w * acc) >> 16), then >> 3
// The vertical primitives are exact in both forms. The blends differ too (blend notes below).
//
// Contracts: widths count pixels; nothing is read or written past a line's last pixel of the
// caller's pictures (the accumulator has its slack); packed 4:2:2 lines are whole pixel pairs
// (PictureLineBytes), read and written as such: an odd width's last pair carries its lone pixel's
// luma, both chroma samples, and a second luma made with the first's taps.
#pragma once

#include <cstdint>

#include "codecs/scaler/resample_kernel.h"
#include "platform/win32/types.h"

namespace iscl {

enum class LineSetKind { Planar, Yuyv, Uyvy, Packed24, Packed32 };

// Per-sample operations. n counts samples, except for the packed 4:2:2 sets where it counts pixels
// (two samples each, processed as pairs of four).
struct LinePrimitives {
    // acc[i] = sat16(acc[i] + ((weight * src[i]) >> 9))
    void (*AccumulateSamples)(const uint8_t* src, int16_t* acc, int32_t weight, int32_t n);
    // acc[i] = sat16(acc[i] + ((weight * src[i]) >> 14))
    void (*AccumulateWords)(const int16_t* src, int16_t* acc, int32_t weight, int32_t n);
    // dst[i] = clamp(acc[i] >> 5, 0, 255)
    void (*StoreWords)(const int16_t* acc, uint8_t* dst, int32_t n);
    // Several lines at once, n samples (every set): acc[i] = (fresh ? 0 : acc[i]) followed by
    // AccumulateSamples of src[0..taps-1] with w[0..taps-1] in that order; the same bytes as
    // clearing and accumulating line by line, with one pass over the accumulator.
    void (*AccumulateRows)(const uint8_t* const* src, const int16_t* w, int32_t taps, int16_t* acc, int32_t n,
                           bool fresh);
};

// Lines AccumulateRows takes per call (the driver splits longer rows).
inline constexpr int32_t kRowsPerPass = 8;

struct LineRoutineSet {
    const char* name;          // "planar/plain", "yuyv/simd", ... for logs and test messages
    LineSetKind kind;
    int32_t samplesPerPixel;   // accumulator samples per pixel
    int32_t primitiveUnit;     // primitive count per pixel (1 for the 4:2:2 sets, which take pixels)
    const LinePrimitives* primitives;

    // Slot 0: bytes of one accumulator line for w pixels.
    int32_t (*LineBytes)(int32_t w);
    // Slot 1: horizontal resampling of an 8-bit line into list.count pixels.
    void (*ResampleLine)(const uint8_t* src, uint8_t* dst, const TapList& list);
    // Slot 3: horizontal resampling of the accumulator line into list.count 8-bit pixels.
    void (*ResampleAccumulator)(const int16_t* acc, uint8_t* dst, const TapList& list);
    // Slot 7: motion-adaptive choice between the interpolated line (acc) and the real one (src),
    // written to dst (which may be src).
    void (*BlendOutput)(const int16_t* acc, const uint8_t* src, uint8_t* dst, int32_t w);
    // Slot 8: the same choice written back into acc.
    void (*BlendUpdate)(int16_t* acc, const uint8_t* src, int32_t w);

    // Slot 2: acc += weight x one 8-bit line of w pixels.
    void AccumulateLine(const uint8_t* src, int16_t* acc, int32_t weight, int32_t w) const {
        primitives->AccumulateSamples(src, acc, weight, w * primitiveUnit);
    }
    // Slot 4: reserved.
    HRESULT Reserved() const { return E_NOTIMPL; }
    // Slot 5: acc += weight x another accumulator line (no driver calls it).
    void AccumulateAccumulator(const int16_t* acc2, int16_t* acc, int32_t weight, int32_t w) const {
        primitives->AccumulateWords(acc2, acc, weight, w * primitiveUnit);
    }
    // Slot 6: accumulator line to 8-bit samples.
    void StoreAccumulator(const int16_t* acc, uint8_t* dst, int32_t w) const {
        primitives->StoreWords(acc, dst, w * primitiveUnit);
    }
};

// The set for a kind at a processor level (0..5 as oxelGetCPULevel reports); null outside 0..5.
// Pure: tests may ask for any level.
const LineRoutineSet* SelectLineRoutineSet(LineSetKind kind, int32_t level);

// Factories that ask the utility library for the level.
const LineRoutineSet* GetPlanarLineRoutines();
const LineRoutineSet* GetYuyvLineRoutines();
const LineRoutineSet* GetUyvyLineRoutines();
const LineRoutineSet* GetPacked24LineRoutines();
const LineRoutineSet* GetPacked32LineRoutines();

// Tables per form, used by the selector.
const LineRoutineSet* PlainLineRoutines(LineSetKind kind);
const LineRoutineSet* SimdLineRoutines(LineSetKind kind);
const LineRoutineSet* SimdSse2LineRoutines(LineSetKind kind);

// Regroups the rows of a horizontal list into list.lanes for the SIMD routines of that layout (they
// fall back to row by row without it). Identity and sample-picking lists get none.
void BuildLaneTable(TapList& list, LineSetKind kind);

// Plain primitives, shared by the tables and the tails of the SIMD ones.
void AccumulateSamplesPlain(const uint8_t* src, int16_t* acc, int32_t weight, int32_t n);
void AccumulateWordsPlain(const int16_t* src, int16_t* acc, int32_t weight, int32_t n);
void StoreWordsPlain(const int16_t* acc, uint8_t* dst, int32_t n);
void AccumulateRowsPlain(const uint8_t* const* src, const int16_t* w, int32_t taps, int16_t* acc, int32_t n,
                         bool fresh);

// Blends, plain and SIMD forms (blend_plain.cpp, blend_simd.cpp).
struct BlendRoutines {
    void (*BlendOutput)(const int16_t* acc, const uint8_t* src, uint8_t* dst, int32_t w);
    void (*BlendUpdate)(int16_t* acc, const uint8_t* src, int32_t w);
};
BlendRoutines PlainBlendRoutines(LineSetKind kind);
BlendRoutines SimdBlendRoutines(LineSetKind kind);

inline uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
inline int16_t Saturate16(int32_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

}  // namespace iscl
