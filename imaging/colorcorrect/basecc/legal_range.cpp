/*
 * Holds the luma and chroma bytes of a picture between limits chosen by two flags, writing the
 * result to a destination line by line. Setup stores the flags; ProcessPlanes answers with a
 * status before touching pixels when the stage is inactive or the flags leave nothing to do, then
 * picks a kernel by the plane counts and the destination's layout. The kernels visit the lines
 * that the field mode gives and, apart from the three- and four-byte pixel path, hand each line to
 * row routines chosen by CPU level. Limits are derived from the flags on each call, so no table
 * has to be rebuilt when the flags change.
 */
#include "imaging/colorcorrect/basecc/legal_range.h"

#include "imaging/colorcorrect/basecc/legal_range_rows.h"

namespace BaseCC {

namespace {

// Byte 0 is the lowest byte, so chroma lands on positions 0 and 2 and luma on 1 and 3, matching a
// packed Cb, Y0, Cr, Y1 row. Pattern(44, 16) gives 0x102C102C.
uint32_t Pattern(uint8_t chroma, uint8_t luma) {
    return uint32_t(chroma) | uint32_t(luma) << 8 | uint32_t(chroma) << 16 | uint32_t(luma) << 24;
}
// A plane holds one kind of sample, so all four positions get the same limit: Repeat(16) is
// 0x10101010. The product cannot carry between bytes because b is at most 255.
uint32_t Repeat(uint8_t b) { return 0x01010101u * b; }

// The routines for planes: SSE2 only where both sides' lines start on 16 bytes.
win32::CpuLevel PlaneLevel(const uint8_t* dst, int64_t dstPitch, const uint8_t* src, int64_t srcPitch,
                           const FieldWalk& walk) {
    // Below SSE2 the level passes through unchanged, since alignment only decides between the SSE2
    // and integer-SSE routines.
    const win32::CpuLevel level = StageCpuLevel();
    if (level < win32::CpuLevel::Sse2) return level;
    const bool aligned = LinesAligned16(LineAt(dst, dstPitch, walk.first), dstPitch, walk) &&
                         LinesAligned16(LineAt(src, srcPitch, walk.first), srcPitch, walk);
    return aligned ? level : win32::CpuLevel::Isse;
}

// Rounds up so that an odd width keeps its last chroma sample: width 5 gives 3. The sum is done in
// 64 bits because width + 1 would overflow at the largest int32_t.
int32_t ChromaSamples(int32_t width) { return int32_t((int64_t(width) + 1) / 2); }

}  // namespace

// With the luma clip off, luma gets 0..255, which lets each value through, so one clamp can serve
// the whole packed row. Narrow chroma alone gives 0x002C002C here and 0xFFD4FFD4 as the high
// pattern. Chroma is held to at least 16..240 even when only the luma clip is on.
uint32_t CLegalRange::LowLimits() const { return Pattern(chromaNarrow_ ? 44 : 16, lumaClip_ ? 16 : 0); }
uint32_t CLegalRange::HighLimits() const { return Pattern(chromaNarrow_ ? 212 : 240, lumaClip_ ? 235 : 255); }

// An inactive stage counts as neutral too, which is why the process methods test IsActive first:
// otherwise they would answer kStatusIsDefault instead of kStatusNotInitialized.
bool CLegalRange::IsNeutral() const { return !active || (!lumaClip_ && !chromaNarrow_); }
bool CLegalRange::IsSame(bool clipA, bool clipB) const {
    return active && lumaClip_ == clipA && chromaNarrow_ == clipB;
}

int32_t CLegalRange::Setup(bool clipA, bool clipB, bool, bool videoRange) {
    if (IsSame(clipA, clipB)) return 0;
    Activate();
    lumaClip_ = clipA || videoRange;
    chromaNarrow_ = clipB;
    return 0;
}

int32_t CLegalRange::Process(const OverlayImageRecord* dstRecord, uint8_t* dst, const OverlayImageRecord* srcRecord,
                             const uint8_t* src, uint32_t fieldMode) {
    return ProcessPlanes(dstRecord, dst, nullptr, nullptr, srcRecord, src, nullptr, nullptr, fieldMode);
}

int32_t CLegalRange::ProcessPlanes(const OverlayImageRecord* dstRecord, uint8_t* dstY, uint8_t* dstCb,
                                   uint8_t* dstCr, const OverlayImageRecord* srcRecord, const uint8_t* srcY,
                                   const uint8_t* srcCb, const uint8_t* srcCr, uint32_t fieldMode) {
    if (!IsActive()) return kStatusNotInitialized;
    if (IsNeutral()) return kStatusIsDefault;
    if (!dstRecord || !srcRecord || !dstY || !srcY) return kStatusInvalidArgument;
    if (srcRecord->planes == 3) {
        // A planar source needs its chroma planes (Process passes none).
        if (!srcCb || !srcCr) return kStatusInvalidArgument;
        if (dstRecord->planes == 1) {
            if (dstRecord->yuvLayout == kYuvLayoutCommonPitch) return kStatusConversionFailed;
            return ClipPlanarTo422(dstRecord, dstY, srcRecord, srcY, srcCb, srcCr, fieldMode);
        }
        if (dstRecord->planes == 3) {
            if (!dstCb || !dstCr) return kStatusInvalidArgument;
            // With the luma clip off, dstY is not written here; only the chroma planes are.
            if (lumaClip_) ClipLumaPlane(dstRecord, dstY, srcRecord, srcY, fieldMode);
            return ClipChromaPlanes(dstRecord, dstCb, dstCr, srcRecord, srcCb, srcCr, fieldMode);
        }
        return kStatusConversionFailed;
    }
    if (srcRecord->planes == 1) {
        if (dstRecord->planes != 1) return kStatusConversionFailed;
        if (dstRecord->yuvLayout == kYuvLayoutCommonPitch) {
            // Three or four bytes a pixel on both sides, or nothing that the clamp could walk.
            const uint32_t sb = srcRecord->bitCount / 8u, db = dstRecord->bitCount / 8u;
            if ((sb != 3 && sb != 4) || (db != 3 && db != 4)) return kStatusConversionFailed;
            return Clip444(dstRecord, dstY, srcRecord, srcY, fieldMode);
        }
        return Clip422(dstRecord, dstY, dstCb, dstCr, srcRecord, srcY, srcCb, srcCr, fieldMode);
    }
    return kStatusConversionFailed;
}

// Goes straight to the planar kernels without testing pointers or plane counts, so the caller must
// pass three valid planes on each side.
int32_t CLegalRange::ProcessPlanar(const OverlayImageRecord* dstRecord, uint8_t* dstY, uint8_t* dstCb,
                                   uint8_t* dstCr, const OverlayImageRecord* srcRecord, const uint8_t* srcY,
                                   const uint8_t* srcCb, const uint8_t* srcCr, uint32_t fieldMode) {
    if (!IsActive()) return kStatusNotInitialized;
    if (IsNeutral()) return kStatusIsDefault;
    if (lumaClip_) ClipLumaPlane(dstRecord, dstY, srcRecord, srcY, fieldMode);
    return ClipChromaPlanes(dstRecord, dstCb, dstCr, srcRecord, srcCb, srcCr, fieldMode);
}

int32_t CLegalRange::Clip422(const OverlayImageRecord* dstRecord, uint8_t* dst0, uint8_t*, uint8_t*,
                             const OverlayImageRecord* srcRecord, const uint8_t* src0, const uint8_t*, const uint8_t*,
                             uint32_t fieldMode) {
    const int32_t width = srcRecord->width, height = srcRecord->height;
    // An empty picture is a success with nothing written, as in the other kernels.
    if (width <= 0 || height <= 0) return 0;
    // An odd width's last pair ends after its Cr: 2 x width + 1 bytes a line.
    const int32_t bytes = int32_t(2 * int64_t(width) + (width & 1));
    // The plain CPU level is enough here: the SSE2 row loads unaligned and picks its kind of store
    // from the destination address.
    const LegalRangeRowRoutines r = SelectLegalRangeRowRoutines(StageCpuLevel());
    const uint32_t lo = LowLimits(), hi = HighLimits();
    const FieldWalk walk = WalkOf(fieldMode);
    // Only lines reached from walk.first in steps of walk.step are written; the others keep their
    // contents. For width 5 each line is 11 bytes: two whole pairs of 4, then Cb, Y and Cr.
    for (int32_t y = walk.first; y < height; y += walk.step)
        RunClampBytes(r, LineAt(dst0, dstRecord->pitch, y), LineAt(src0, srcRecord->pitch, y), bytes, lo, hi);
    return 0;
}

int32_t CLegalRange::Clip444(const OverlayImageRecord* dstRecord, uint8_t* dst, const OverlayImageRecord* srcRecord,
                             const uint8_t* src, uint32_t fieldMode) {
    // The size comes from the destination record, unlike the other kernels, which use the
    // source's.
    const int32_t width = dstRecord->width, height = dstRecord->height;
    const uint32_t sb = srcRecord->bitCount / 8u, db = dstRecord->bitCount / 8u;
    if (width <= 0 || height <= 0 || sb < 3 || db < 3) return 0;
    // These repeat the numbers in LowLimits and HighLimits because the bytes here run luma,
    // chroma, chroma and do not fit the four-byte pattern. A changed limit must be changed there,
    // here and in the two plane kernels.
    const uint8_t lumaLo = lumaClip_ ? 16 : 0, lumaHi = lumaClip_ ? 235 : 255;
    const uint8_t chromaLo = chromaNarrow_ ? 44 : 16, chromaHi = chromaNarrow_ ? 212 : 240;
    auto hold = [](uint8_t v, uint8_t lo, uint8_t hi) { return v < lo ? lo : v > hi ? hi : v; };
    const FieldWalk walk = WalkOf(fieldMode);
    for (int32_t y = walk.first; y < height; y += walk.step) {
        uint8_t* d = LineAt(dst, dstRecord->pitch, y);
        const uint8_t* s = LineAt(src, srcRecord->pitch, y);
        // The two sides step by their own pixel size, so 3-byte pixels can go to 4-byte ones. A
        // fourth destination byte is left as it was.
        for (int32_t x = 0; x < width; ++x, d += db, s += sb) {
            const uint8_t l = s[0], c1 = s[1], c2 = s[2];
            d[0] = hold(l, lumaLo, lumaHi);
            d[1] = hold(c1, chromaLo, chromaHi);
            d[2] = hold(c2, chromaLo, chromaHi);
        }
    }
    return 0;
}

int32_t CLegalRange::ClipPlanarTo422(const OverlayImageRecord* dstRecord, uint8_t* dst,
                                     const OverlayImageRecord* srcRecord, const uint8_t* srcY, const uint8_t* srcCb,
                                     const uint8_t* srcCr, uint32_t fieldMode) {
    const int32_t width = srcRecord->width, height = srcRecord->height;
    if (width <= 0 || height <= 0) return 0;
    const int32_t pairs = WholePairs(width);
    const LegalRangeRowRoutines r = SelectLegalRangeRowRoutines(StageCpuLevel());
    const uint32_t lo = LowLimits(), hi = HighLimits();
    const int64_t yPitch = srcRecord->pitch, cPitch = srcRecord->chromaPitch;
    const FieldWalk walk = WalkOf(fieldMode);
    for (int32_t y = walk.first; y < height; y += walk.step) {
        uint8_t* d = LineAt(dst, dstRecord->pitch, y);
        const uint8_t* ly = LineAt(srcY, yPitch, y);
        // Chroma is taken from the same line number as luma, so the chroma planes must have as
        // many lines as the luma plane.
        const uint8_t* lcb = LineAt(srcCb, cPitch, y);
        const uint8_t* lcr = LineAt(srcCr, cPitch, y);
        if (pairs > 0) RunClampPlanarTo422(r, d, ly, lcb, lcr, pairs, lo, hi);
        // The scalar row writes four bytes a pair, which would run one past an odd line, so it
        // writes to a local buffer and three bytes are copied. With width 5 and two whole pairs,
        // ly[4] and chroma sample 2 fill d[8] to d[10].
        if (HasHalfPair(width)) {
            // The last luma sample stands in for the one past the line; Cb, Y0, Cr are written.
            uint8_t out[4];
            const uint8_t two[2] = {ly[width - 1], ly[width - 1]};
            clampPlanarTo422Row_scalar(out, two, lcb + pairs, lcr + pairs, 1, lo, hi);
            d[4 * pairs] = out[0];
            d[4 * pairs + 1] = out[1];
            d[4 * pairs + 2] = out[2];
        }
    }
    return 0;
}

// Holds luma to 16..235 without looking at lumaClip_; the callers make that test.
int32_t CLegalRange::ClipLumaPlane(const OverlayImageRecord* dstRecord, uint8_t* dstY,
                                   const OverlayImageRecord* srcRecord, const uint8_t* srcY, uint32_t fieldMode) {
    const int32_t width = srcRecord->width, height = srcRecord->height;
    if (width <= 0 || height <= 0) return 0;
    const FieldWalk walk = WalkOf(fieldMode);
    const int64_t dp = dstRecord->pitch, sp = srcRecord->pitch;
    const LegalRangeRowRoutines r = SelectLegalRangeRowRoutines(PlaneLevel(dstY, dp, srcY, sp, walk));
    for (int32_t y = walk.first; y < height; y += walk.step)
        RunClampBytes(r, LineAt(dstY, dp, y), LineAt(srcY, sp, y), width, Repeat(16), Repeat(235));
    return 0;
}

int32_t CLegalRange::ClipChromaPlanes(const OverlayImageRecord* dstRecord, uint8_t* dstCb, uint8_t* dstCr,
                                      const OverlayImageRecord* srcRecord, const uint8_t* srcCb, const uint8_t* srcCr,
                                      uint32_t fieldMode) {
    const int32_t width = srcRecord->width, height = srcRecord->height;
    if (width <= 0 || height <= 0) return 0;
    const int32_t samples = ChromaSamples(width);
    const FieldWalk walk = WalkOf(fieldMode);
    const int64_t dp = dstRecord->chromaPitch, sp = srcRecord->chromaPitch;
    // Only the Cb lines are tested for alignment, and the routine chosen serves Cr as well. That
    // works for Cr lines placed differently because the SSE2 row checks each destination itself.
    const LegalRangeRowRoutines r = SelectLegalRangeRowRoutines(PlaneLevel(dstCb, dp, srcCb, sp, walk));
    const uint32_t lo = Repeat(chromaNarrow_ ? 44 : 16), hi = Repeat(chromaNarrow_ ? 212 : 240);
    for (int32_t y = walk.first; y < height; y += walk.step) {
        RunClampBytes(r, LineAt(dstCb, dp, y), LineAt(srcCb, sp, y), samples, lo, hi);
        RunClampBytes(r, LineAt(dstCr, dp, y), LineAt(srcCr, sp, y), samples, lo, hi);
    }
    return 0;
}

}  // namespace BaseCC
