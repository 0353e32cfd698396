// Layout-only kernels. Their bytes do not depend on how a row is split into groups, so each runs
// its row routine over the whole row.
#include "imaging/colorconv/simd/color_kernels.h"
#include "imaging/colorconv/simd/kernel_level.h"
#include "imaging/colorconv/simd/layout_rows.h"

namespace Oru {

namespace {

// MmxKernelLevel turns the flag into a level, and the level picks one prebuilt table. The selector
// clamps the level to its table range, so the reference is valid for the whole run of the program.
const LayoutRowRoutines& Rows(bool useIntegerSse) { return SelectLayoutRowRoutines(MmxKernelLevel(useIntegerSse)); }

// Common path of the kernels whose source and destination are each a single packed buffer.
// alphaByte travels in RowArgs to the row routine; uyvyToUyva and rgb24ToRgb32 store it as byte 3
// of each pixel, so callers of the other kernels can leave the default.
void RunPacked(RowFn row, const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
               int32_t dstPitch, uint8_t alphaByte = 255) {
    RowArgs a;
    a.alpha = alphaByte;
    RunRows({row}, forms::kPacked, PackedPlanes(src, srcPitch), PackedPlanes(dst, dstPitch), width, height, a);
}

}  // namespace

// The row routine writes Y through out.p[0], Cb through out.p[1] and Cr through out.p[2]. An odd
// width rounds the chroma up: width 5 writes chroma bytes 0, 1 and 2 of a row.
void ConvertUyvyToYuv422pMmx(const uint8_t* src, uint8_t* const* dstPlanes, uint32_t width, uint32_t height,
                             int32_t srcPitch, const int32_t* dstPitches, bool useIntegerSse) {
    RunRows({Rows(useIntegerSse).uyvyToYuv422}, forms::kPlanarDestination, PackedPlanes(src, srcPitch),
            PlanarPlanes(dstPlanes, dstPitches), width, height, {});
}

// Runs the same row routine as the version with separate planes. Only the plane description
// differs: OneBufferPlanes gets the layout, size and pitch in place of the caller's plane
// pointers.
void ConvertUyvyToYuv422pOneBufferMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                      int32_t srcPitch, int32_t dstPitch, bool useIntegerSse) {
    RunRows({Rows(useIntegerSse).uyvyToYuv422}, forms::kPlanarDestination, PackedPlanes(src, srcPitch),
            OneBufferPlanes(OneBufferLayout::Yuv422, dst, width, height, dstPitch), width, height, {});
}

// The row routine works on two lines at a time, with slots 0 and 1 for the two luma rows and 2 and
// 3 for Cb and Cr, so it must be paired with the 4:2:0 form and not the plain planar one.
void ConvertUyvyToYuv420pMmx(const uint8_t* src, uint8_t* const* dstPlanes, uint32_t width, uint32_t height,
                             int32_t srcPitch, const int32_t* dstPitches, bool useIntegerSse) {
    RunRows({Rows(useIntegerSse).uyvyToYuv420}, forms::kPlanar420Destination, PackedPlanes(src, srcPitch),
            PlanarPlanes(dstPlanes, dstPitches), width, height, {});
}

void ConvertUyvyToYuv420pOneBufferMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                      int32_t srcPitch, int32_t dstPitch, bool useIntegerSse) {
    RunRows({Rows(useIntegerSse).uyvyToYuv420}, forms::kPlanar420Destination, PackedPlanes(src, srcPitch),
            OneBufferPlanes(OneBufferLayout::Yuv420, dst, width, height, dstPitch), width, height, {});
}

// With an odd width the last word gets Cb, Y and Cr, and its byte 3 keeps what the destination
// held: width 5 leaves byte 11 of the row alone.
void ConvertYuv422pToUyvyMmx(uint8_t* const* srcPlanes, uint8_t* dst, uint32_t width, uint32_t height,
                             const int32_t* srcPitches, int32_t dstPitch, bool useIntegerSse) {
    RunRows({Rows(useIntegerSse).yuv422ToUyvy}, forms::kPlanarSource, PlanarPlanes(srcPlanes, srcPitches),
            PackedPlanes(dst, dstPitch), width, height, {});
}

// The unnamed byte parameter is ignored, as the exchange writes no alpha. Whole words are read and
// written, so width 5 needs 12 bytes in both the source and the destination row.
void ConvertUyvyToYuy2Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                          int32_t dstPitch, uint8_t, bool useIntegerSse) {
    RunPacked(Rows(useIntegerSse).uyvyToYuy2, src, dst, width, height, srcPitch, dstPitch);
}

// This conversion loses chroma detail: a pair with Cb 100 and 103 comes out with the single value
// 101.
void ConvertUyvaToUyvyMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                          int32_t dstPitch, bool useIntegerSse) {
    RunPacked(Rows(useIntegerSse).uyvaToUyvy, src, dst, width, height, srcPitch, dstPitch);
}

// Both loops write every pixel: the plain one hands the row to the scalar routine, which writes
// the last pixel of an odd width too.
void ConvertUyvyToUyvaMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                          int32_t dstPitch, uint8_t alphaByte, bool useIntegerSse) {
    RunPacked(Rows(useIntegerSse).uyvyToUyva, src, dst, width, height, srcPitch, dstPitch, alphaByte);
}

// The scalar row serves this conversion in each table, so the flag does not change the routine
// that runs.
void ConvertRgb32ToRgb24Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                            int32_t dstPitch, bool useIntegerSse) {
    RunPacked(Rows(useIntegerSse).rgb32ToRgb24, src, dst, width, height, srcPitch, dstPitch);
}

// Like the opposite direction, this uses the scalar row at each level. It reads three bytes a
// pixel, so a source row may end right after its last pixel.
void ConvertRgb24ToRgb32Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                            int32_t dstPitch, uint8_t alphaByte, bool useIntegerSse) {
    RunPacked(Rows(useIntegerSse).rgb24ToRgb32, src, dst, width, height, srcPitch, dstPitch, alphaByte);
}

// Luma bytes keep their place and value, which is why src and dst may be the same image if the
// pitches match.
void ForceMonoChromaMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                        int32_t dstPitch, bool useIntegerSse) {
    RunPacked(Rows(useIntegerSse).forceMonoChroma, src, dst, width, height, srcPitch, dstPitch);
}

void CopyPixelRowsMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                      int32_t dstPitch, bool useIntegerSse, bool) {
    // A missing image makes the call a no-op; the test has to precede the plane setup, which takes
    // both pointers.
    if (!src || !dst) return;
    // copy32 is a memcpy of four bytes a pixel, so the source and destination rows must not
    // overlap.
    RunPacked(Rows(useIntegerSse).copy32, src, dst, width, height, srcPitch, dstPitch);
}

void CopyPixelRowsSse2(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                       int32_t dstPitch) {
    // Asks for the level through KernelLevel instead of the MMX mapping. The copy32 entry is the
    // same function in each table, so the bytes match those of CopyPixelRowsMmx.
    RunPacked(SelectLayoutRowRoutines(KernelLevel(SSE2)).copy32, src, dst, width, height, srcPitch, dstPitch);
}

}  // namespace Oru
