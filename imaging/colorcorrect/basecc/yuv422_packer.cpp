/*
 * Converts between three separate planes and packed 4:2:2 lines. Pack and Unpack check their
 * pointers and the planar record, ask for the processor level and pass to the form for it; those
 * forms differ just in the level they hand to PackWith or UnpackWith. The record gives the picture
 * size and, through PlanePitches, the pitches of the planes, while the pitch of the packed side
 * comes from the caller.
 */
#include "imaging/colorcorrect/basecc/yuv422_packer.h"

#include "imaging/colorcorrect/basecc/pack422_rows.h"
#include "imaging/colorcorrect/basecc/stage.h"

namespace BaseCC {

namespace {

// Walks the lines of the field mode, packing whole pairs with the chosen routines and then the
// half pair of an odd width. An empty picture, or a record whose pitches cannot be worked out,
// ends with 0 and nothing written; on the way through Pack, CheckPlanarRecord has already refused
// the second case.
int32_t PackWith(win32::CpuLevel level, uint8_t* dst, int32_t dstPitch, const OverlayImageRecord* record,
                 const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr, uint32_t fieldMode) {
    int32_t lumaPitch, chromaPitch;
    if (!CYuv422Packer::PlanePitches(*record, lumaPitch, chromaPitch)) return 0;
    const int32_t width = record->width, height = record->height;
    if (width <= 0 || height <= 0) return 0;
    const int32_t pairs = WholePairs(width);
    const Pack422RowRoutines r = SelectPack422RowRoutines(level);
    const FieldWalk walk = WalkOf(fieldMode);
    for (int32_t y = walk.first; y < height; y += walk.step) {
        uint8_t* d = LineAt(dst, dstPitch, y);
        const uint8_t* ly = LineAt(srcY, lumaPitch, y);
        const uint8_t* lcb = LineAt(srcCb, chromaPitch, y);
        const uint8_t* lcr = LineAt(srcCr, chromaPitch, y);
        if (pairs > 0) RunPack(r, d, ly, lcb, lcr, pairs);
        // With width 5 there are 2 whole pairs, and Cb[2], Y[4] and Cr[2] go to bytes 8, 9 and 10,
        // the last of the line's 11.
        if (HasHalfPair(width)) {
            // Cb, Y0, Cr of the last pair; no luma sample is read past the line, no byte written
            // past the picture's 2 x width + 1.
            d[4 * pairs] = lcb[pairs];
            d[4 * pairs + 1] = ly[width - 1];
            d[4 * pairs + 2] = lcr[pairs];
        }
    }
    return 0;
}

// Mirrors PackWith with the roles of the buffers exchanged; lines outside the field mode keep
// their old content in the planes.
int32_t UnpackWith(win32::CpuLevel level, const OverlayImageRecord* record, uint8_t* dstY, uint8_t* dstCb,
                   uint8_t* dstCr, const uint8_t* src, int32_t srcPitch, uint32_t fieldMode) {
    int32_t lumaPitch, chromaPitch;
    if (!CYuv422Packer::PlanePitches(*record, lumaPitch, chromaPitch)) return 0;
    const int32_t width = record->width, height = record->height;
    if (width <= 0 || height <= 0) return 0;
    const int32_t pairs = WholePairs(width);
    const Pack422RowRoutines r = SelectPack422RowRoutines(level);
    const FieldWalk walk = WalkOf(fieldMode);
    for (int32_t y = walk.first; y < height; y += walk.step) {
        const uint8_t* s = LineAt(src, srcPitch, y);
        uint8_t* ly = LineAt(dstY, lumaPitch, y);
        uint8_t* lcb = LineAt(dstCb, chromaPitch, y);
        uint8_t* lcr = LineAt(dstCr, chromaPitch, y);
        if (pairs > 0) RunUnpack(r, ly, lcb, lcr, s, pairs);
        // An odd width has one chroma sample more than it has whole pairs. With width 5, bytes 8
        // to 10 fill Cb[2], Y[4] and Cr[2], and byte 11 is not read.
        if (HasHalfPair(width)) {
            lcb[pairs] = s[4 * pairs];
            ly[width - 1] = s[4 * pairs + 1];
            lcr[pairs] = s[4 * pairs + 2];
        }
    }
    return 0;
}

}  // namespace

// Derives both pitches from the width and the line alignment alone, so the planes must have been
// laid out by the same rule. On false the two outputs are left unset.
bool CYuv422Packer::PlanePitches(const OverlayImageRecord& record, int32_t& lumaPitch, int32_t& chromaPitch) {
    const int64_t a = record.lineAlignment == 0 ? 4 : record.lineAlignment;
    // The mask rounding below works just for powers of two, so other alignments are refused.
    if (a > 4096 || (a & (a - 1)) != 0) return false;
    const int64_t w = record.width > 0 ? record.width : 0;
    // Rounds up to a multiple of the alignment, with chroma width rounded up first. Width 719 at
    // alignment 16 gives luma 720, and chroma 360 becomes 368. The sums are 64-bit, so a width
    // near the 32-bit limit does not overflow before the check.
    const int64_t luma = (w + a - 1) & -a, chroma = ((w + 1) / 2 + a - 1) & -a;
    // Chroma is never wider than luma here, so this one test covers both narrowing casts.
    if (luma > INT32_MAX) return false;
    lumaPitch = int32_t(luma);
    chromaPitch = int32_t(chroma);
    return true;
}

// Separates a missing record (kStatusInvalidArgument) from one that does not describe 8-bit planar
// 4:2:2 (kStatusImageNotValid). The size is tested first, so a record that declares itself too
// short is refused before its other fields count.
int32_t CYuv422Packer::CheckPlanarRecord(const OverlayImageRecord* record) {
    if (!record) return kStatusInvalidArgument;
    int32_t lp, cp;
    if (record->size < 160 || record->compression != kBiYuv || record->bitCount != 16 || record->planes != 3 ||
        record->componentBits != 8 || record->yuvLayout != kYuvLayoutPlanar || record->yuvLayoutVariant != 0 ||
        !PlanePitches(*record, lp, cp))
        return kStatusImageNotValid;
    return 0;
}

// Checks run from the cheapest to the processor query, and nothing is written until they have
// passed.
int32_t CYuv422Packer::Pack(uint8_t* dst, int32_t dstPitch, const OverlayImageRecord* record, const uint8_t* srcY,
                            const uint8_t* srcCb, const uint8_t* srcCr, uint32_t fieldMode) {
    if (!dst || !srcY || !srcCb || !srcCr) return kStatusInvalidArgument;
    if (const int32_t bad = CheckPlanarRecord(record)) return bad;
    const CProcessorInfo* info = GetStageProcessorInfo();
    // StageCpuLevel would answer Scalar for a null object; the packer reports a failure instead,
    // so this test has to stay ahead of the switch.
    if (!info) return kStatusConversionFailed;
    switch (StageCpuLevel(info)) {
        case win32::CpuLevel::Sse2: return PackSSE2(dst, dstPitch, record, srcY, srcCb, srcCr, fieldMode);
        // The row routines have no separate SSE form, so this level shares the one for MMX with
        // integer SSE.
        case win32::CpuLevel::Sse:
        case win32::CpuLevel::Isse: return PackMMX(dst, dstPitch, record, srcY, srcCb, srcCr, fieldMode);
        default: return PackScalar(dst, dstPitch, record, srcY, srcCb, srcCr, fieldMode);
    }
}

// Applies the same checks and the same choice of level as Pack, so a record that one direction
// accepts is accepted by the other.
int32_t CYuv422Packer::Unpack(const OverlayImageRecord* record, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                              const uint8_t* src, int32_t srcPitch, uint32_t fieldMode) {
    if (!src || !dstY || !dstCb || !dstCr) return kStatusInvalidArgument;
    if (const int32_t bad = CheckPlanarRecord(record)) return bad;
    const CProcessorInfo* info = GetStageProcessorInfo();
    if (!info) return kStatusConversionFailed;
    switch (StageCpuLevel(info)) {
        case win32::CpuLevel::Sse2: return UnpackSSE2(record, dstY, dstCb, dstCr, src, srcPitch, fieldMode);
        case win32::CpuLevel::Sse:
        case win32::CpuLevel::Isse: return UnpackMMX(record, dstY, dstCb, dstCr, src, srcPitch, fieldMode);
        default: return UnpackScalar(record, dstY, dstCb, dstCr, src, srcPitch, fieldMode);
    }
}

int32_t CYuv422Packer::PackSSE2(uint8_t* dst, int32_t dstPitch, const OverlayImageRecord* record, const uint8_t* srcY,
                                const uint8_t* srcCb, const uint8_t* srcCr, uint32_t fieldMode) {
    return PackWith(win32::CpuLevel::Sse2, dst, dstPitch, record, srcY, srcCb, srcCr, fieldMode);
}
int32_t CYuv422Packer::PackMMX(uint8_t* dst, int32_t dstPitch, const OverlayImageRecord* record, const uint8_t* srcY,
                               const uint8_t* srcCb, const uint8_t* srcCr, uint32_t fieldMode) {
    return PackWith(win32::CpuLevel::Isse, dst, dstPitch, record, srcY, srcCb, srcCr, fieldMode);
}
int32_t CYuv422Packer::PackScalar(uint8_t* dst, int32_t dstPitch, const OverlayImageRecord* record,
                                  const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr, uint32_t fieldMode) {
    return PackWith(win32::CpuLevel::Scalar, dst, dstPitch, record, srcY, srcCb, srcCr, fieldMode);
}
int32_t CYuv422Packer::UnpackSSE2(const OverlayImageRecord* record, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                                  const uint8_t* src, int32_t srcPitch, uint32_t fieldMode) {
    return UnpackWith(win32::CpuLevel::Sse2, record, dstY, dstCb, dstCr, src, srcPitch, fieldMode);
}
int32_t CYuv422Packer::UnpackMMX(const OverlayImageRecord* record, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                                 const uint8_t* src, int32_t srcPitch, uint32_t fieldMode) {
    return UnpackWith(win32::CpuLevel::Isse, record, dstY, dstCb, dstCr, src, srcPitch, fieldMode);
}
int32_t CYuv422Packer::UnpackScalar(const OverlayImageRecord* record, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                                    const uint8_t* src, int32_t srcPitch, uint32_t fieldMode) {
    return UnpackWith(win32::CpuLevel::Scalar, record, dstY, dstCb, dstCr, src, srcPitch, fieldMode);
}

}  // namespace BaseCC
