// The stage base of the base colour corrector and what every stage shares: the 160-byte picture
// record, the statuses, the line walk of the field modes and the processor level of a call.
//
// A packed 4:2:2 line is a run of pixel pairs Cb, Y0, Cr, Y1. A line of odd width ends with a
// pair whose Y1 lies outside the picture: the stages never read or write that byte (Y0 stands in
// for it), so a line of 2 x width + 1 bytes is enough, as the engine's copy-back assumes.
#pragma once

#include <cstdint>

#include "imaging/composite/overlay/overlay_image_record.h"
#include "imaging/composite/overlay/overlay_status.h"
#include "platform/win32/cpu.h"

class CProcessorInfo;

namespace BaseCC {

class CStage {
public:
    CStage() = default;
    CStage(const CStage&) = default;
    CStage& operator=(const CStage&) = default;

    virtual bool IsActive() const { return active; }
    virtual void Activate() { active = true; }
    // Reads the source picture (width and height from its record) and writes the destination
    // (only its pitch is read from its record); the two may be one buffer. 0, or a status.
    virtual int32_t Process(const OverlayImageRecord* dstRecord, uint8_t* dst, const OverlayImageRecord* srcRecord,
                            const uint8_t* src, uint32_t fieldMode) = 0;
    // After the three operations every stage shares, so their order stays.
    virtual ~CStage() = default;

protected:
    bool active = false;
};

// Lines a field mode covers: 0 every line; 2 lines 1, 3, 5, ...; any other value 0, 2, 4, ...
struct FieldWalk {
    int32_t first;
    int32_t step;
};
constexpr FieldWalk WalkOf(uint32_t fieldMode) {
    return fieldMode == 0 ? FieldWalk{0, 1} : fieldMode == 2 ? FieldWalk{1, 2} : FieldWalk{0, 2};
}

// Line y of a buffer whose lines are `pitch` bytes apart.
inline uint8_t* LineAt(uint8_t* base, int64_t pitch, int32_t y) { return base + pitch * y; }
inline const uint8_t* LineAt(const uint8_t* base, int64_t pitch, int32_t y) { return base + pitch * y; }

// Whole pixel pairs of a line, and whether an odd width leaves a last half pair (Cb, Y0, Cr).
inline int32_t WholePairs(int32_t width) { return width > 0 ? width / 2 : 0; }
inline bool HasHalfPair(int32_t width) { return width > 0 && (width & 1); }

// The processor information object the stages ask on every call (null when it cannot be had),
// unless a test has put another source in its place.
CProcessorInfo* GetStageProcessorInfo();
void SetStageProcessorInfoSourceForTesting(CProcessorInfo* (*source)());

// SSE2 usable -> Sse2, SSE usable -> Sse, MMX with integer SSE usable -> Isse, else Scalar (also
// without the object).
win32::CpuLevel StageCpuLevel(const CProcessorInfo* info);
win32::CpuLevel StageCpuLevel();

// Address and step (pitch times the walk's step) both multiples of 16.
inline bool LinesAligned16(const uint8_t* firstLine, int64_t pitch, const FieldWalk& walk) {
    return (reinterpret_cast<uintptr_t>(firstLine) & 15) == 0 && ((pitch * walk.step) & 15) == 0;
}

}  // namespace BaseCC

namespace BaseCC {

// The last half pair of an odd-width line through a whole-pair routine: Cb, Y0, Cr are read, Y0
// stands in for the missing Y1, and only Cb, Y0', Cr' are written.
template <class PairRoutine>
inline void RunHalfPair(uint8_t* dst, const uint8_t* src, PairRoutine run) {
    const uint8_t in[4] = {src[0], src[1], src[2], src[1]};
    uint8_t out[4];
    run(out, in);
    dst[0] = out[0];
    dst[1] = out[1];
    dst[2] = out[2];
}

}  // namespace BaseCC

namespace BaseCC {

// Runs `row`(dst line, src line, whole pairs) over the lines of a field mode, with the source's
// width and height, and gives an odd width's last half pair to `row` through RunHalfPair.
template <class Row>
void WalkPackedLines(const OverlayImageRecord* dstRecord, uint8_t* dst, const OverlayImageRecord* srcRecord,
                     const uint8_t* src, uint32_t fieldMode, Row row) {
    const int32_t width = srcRecord->width, height = srcRecord->height;
    if (width <= 0 || height <= 0) return;
    const int32_t pairs = WholePairs(width);
    const bool half = HasHalfPair(width);
    const FieldWalk walk = WalkOf(fieldMode);
    const int64_t dstPitch = dstRecord->pitch, srcPitch = srcRecord->pitch;
    for (int32_t y = walk.first; y < height; y += walk.step) {
        uint8_t* d = LineAt(dst, dstPitch, y);
        const uint8_t* s = LineAt(src, srcPitch, y);
        if (pairs > 0) row(d, s, pairs);
        if (half) RunHalfPair(d + 4 * int64_t(pairs), s + 4 * int64_t(pairs), [&](uint8_t* o, const uint8_t* i) { row(o, i, 1); });
    }
}

// Rounds half away from zero.
inline int32_t RoundHalfAway(double t) { return static_cast<int32_t>(t > 0 ? t + 0.5 : t - 0.5); }
inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline int32_t ClampSetting(int32_t v) { return Clamp(v, -255, 255); }

}  // namespace BaseCC
