// RGB to packed 4:2:2, planar 4:2:0 and 4:1:1 to and from RGB32, and the block-planar 4:2:2 kernels.
#include "imaging/colorconv/scalar_rows.h"
#include "imaging/colorconv/simd/color_kernels.h"
#include "imaging/colorconv/simd/kernel_level.h"
#include "imaging/colorconv/simd/layout_rows.h"
#include "imaging/colorconv/simd/subsample_rows.h"

namespace Oru {

namespace {

// The flag is turned into a level first and the level into a table of row routines, so a
// converter's choice of loop depends on the flag through this one place; the two UYVY/block layout
// converters look up their own table instead.
const SubsampleRowRoutines& Rows(bool useIntegerSse) {
    return SelectSubsampleRowRoutines(MmxKernelLevel(useIntegerSse));
}

// The result points into the block it is given, so that block has to outlive the RunRows call. The
// converters take their block by value, which keeps the copy alive until they return. The alpha
// byte matters only to the routines that write RGB32; the RGB readers ignore it, hence the
// default.
RowArgs BlockArgs(const SimdParameterBlock& block, uint8_t alphaByte = 255) {
    RowArgs a;
    a.block = &block;
    a.matrix = &block.M[0][0];  // the double tails read the same conversion as doubles
    a.offsets = &block.O[0][0];
    a.alpha = alphaByte;
    return a;
}

// The block layout's chroma plane holds both Cb and Cr (at their block positions).
PlaneSet BlockPlanes(uint8_t* const* planes, const int32_t* pitches) {
    // The same pointer and pitch fill slots 1 and 2, so a routine can write Cb through slot 1 and
    // Cr through slot 2 and both land in one plane. Only two entries of each caller array are
    // read.
    return {{planes[0], planes[1], planes[1], nullptr}, {pitches[0], pitches[1], pitches[1], 0}};
}

void RunPacked(const RowKernel& k, const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
               const SimdParameterBlock& block) {
    // The alpha byte stays at its default here, because every caller of this helper writes 4:2:2,
    // which has no alpha.
    RunRows(k, forms::kPacked, PackedPlanes(src, sp), PackedPlanes(dst, dp), w, h, BlockArgs(block));
}

// 4:2:0 to RGB32: the geometry picks each line's chroma row; groups of 16 in fixed point, the rest
// of the line in double precision (the same tail for every twin).
void Run420ToRgb(const RowForm& form, const PlaneSet& planes, uint8_t* dst, uint32_t w, uint32_t h, int32_t dp,
                 const SimdParameterBlock& block, uint8_t alphaByte, bool useIntegerSse) {
    // The group size is fixed at 16 whatever the level, so the split between fixed point and
    // double precision depends on the width alone. A line of 50 pixels gives 48 to the row routine
    // and 2 to the tail. The SSE2 loop also steps by 16, so both levels cut the line at the same
    // pixel.
    RunRows({Rows(useIntegerSse).yuv420ToRgb32, 16, rows::Yuv420ToRgb32}, form, planes, PackedPlanes(dst, dp), w, h,
            BlockArgs(block, alphaByte));
}

}  // namespace

// Pairs in fixed point (groups of 4 or 8 pixels), the rest by the kernels' double-precision tails.
void ConvertRgb32ToUyvyMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                           int32_t dstPitch, SimdParameterBlock block, bool useIntegerSse) {
    // With groups of 4, a width of 10 sends 8 pixels to the fixed-point routine and 2 to the tail.
    // The SSE2 loop takes 8 pixels a step and hands a remaining group of 4 to the scalar routine,
    // so the same pixels stay in fixed point at every level.
    RunPacked({Rows(useIntegerSse).rgb32ToUyvy, 4, subsample_rows::Rgb32ToUyvyTail}, src, dst, width, height,
              srcPitch, dstPitch, block);
}
void ConvertRgb24ToUyvyMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                           int32_t dstPitch, SimdParameterBlock block, bool useIntegerSse) {
    // Groups are 8 pixels here: a width of 14 leaves 6 pixels to the tail, where the RGB32 kernel
    // would leave 2. Changing the number moves the border between the two arithmetics and can
    // change output bytes.
    RunPacked({Rows(useIntegerSse).rgb24ToUyvy, 8, subsample_rows::Rgb24ToUyvyTail}, src, dst, width, height,
              srcPitch, dstPitch, block);
}
void ConvertRgb24ToYuy2Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                           int32_t dstPitch, SimdParameterBlock block, bool useIntegerSse) {
    // Body and tail have to agree on the byte order Y0, Cb, Y1, Cr; pairing this routine with the
    // UYVY tail would swap luma and chroma at the right edge.
    RunPacked({Rows(useIntegerSse).rgb24ToYuy2, 8, subsample_rows::Rgb24ToYuy2Tail}, src, dst, width, height,
              srcPitch, dstPitch, block);
}

void ConvertYuv420pToRgb32Mmx(uint8_t* const* srcPlanes, uint8_t* dst, uint32_t width, uint32_t height,
                              const int32_t* srcPitches, int32_t dstPitch, SimdParameterBlock block,
                              uint8_t alphaByte, bool useIntegerSse) {
    // The form decides which chroma row goes with a line; the row routine only sees the pointers
    // it is handed, so it needs no knowledge of the vertical layout.
    Run420ToRgb(forms::kPlanar420Source, PlanarPlanes(srcPlanes, srcPitches), dst, width, height, dstPitch, block,
                alphaByte, useIntegerSse);
}
void ConvertYuv420pToRgb32OneBufferMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                       int32_t srcPitch, int32_t dstPitch, SimdParameterBlock block,
                                       uint8_t alphaByte, bool useIntegerSse) {
    // The three planes are worked out from one base pointer, so width, height and pitch must
    // describe the buffer as it was laid out, not merely the part to convert.
    Run420ToRgb(forms::kPlanar420Source, OneBufferPlanes(OneBufferLayout::Yuv420, src, width, height, srcPitch), dst,
                width, height, dstPitch, block, alphaByte, useIntegerSse);
}
void ConvertYuv420pToRgb32Sse2(uint8_t* const* srcPlanes, uint8_t* dst, uint32_t width, uint32_t height,
                               const int32_t* srcPitches, int32_t dstPitch, SimdParameterBlock block,
                               uint8_t alphaByte, bool useIntegerSse) {
    // Both names run the same code, so the instruction set comes from the flag and not from the
    // function called. The parameter block is copied once more on the way, and the inner copy is
    // the one the row arguments point into.
    ConvertYuv420pToRgb32Mmx(srcPlanes, dst, width, height, srcPitches, dstPitch, block, alphaByte, useIntegerSse);
}
void ConvertYuv420pToRgb32OneBufferSse2(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                        int32_t srcPitch, int32_t dstPitch, SimdParameterBlock block,
                                        uint8_t alphaByte, bool useIntegerSse) {
    // As with the separate-plane pair, this only forwards, so a change to the one-buffer kernel
    // reaches both names.
    ConvertYuv420pToRgb32OneBufferMmx(src, dst, width, height, srcPitch, dstPitch, block, alphaByte, useIntegerSse);
}
void ConvertYuv420pInterlacedToRgb32Mmx(uint8_t* const* srcPlanes, uint8_t* dst, uint32_t width, uint32_t height,
                                        const int32_t* srcPitches, int32_t dstPitch, SimdParameterBlock block,
                                        uint8_t alphaByte, bool useIntegerSse) {
    // Only the form differs from the progressive kernel: lines are matched with chroma rows by
    // field, while the arithmetic, the groups of 16 and the tail are shared.
    Run420ToRgb(forms::kPlanar420InterlacedSource, PlanarPlanes(srcPlanes, srcPitches), dst, width, height,
                dstPitch, block, alphaByte, useIntegerSse);
}
void ConvertYuv420pInterlacedToRgb32OneBufferMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                                 int32_t srcPitch, int32_t dstPitch, SimdParameterBlock block,
                                                 uint8_t alphaByte, bool useIntegerSse) {
    // Field order and buffer layout are independent choices: the form handles the first, the plane
    // set the second.
    Run420ToRgb(forms::kPlanar420InterlacedSource,
                OneBufferPlanes(OneBufferLayout::Yuv420, src, width, height, srcPitch), dst, width, height, dstPitch,
                block, alphaByte, useIntegerSse);
}

void ConvertRgb32ToYuv420pMmx(const uint8_t* src, uint8_t* const* dstPlanes, uint32_t width, uint32_t height,
                              int32_t srcPitch, const int32_t* dstPitches, SimdParameterBlock block,
                              bool useIntegerSse) {
    // No group size or tail is given, because the routine handles the whole width itself. It takes
    // two source lines at a time and repeats the last pixel or line where a 2 x 2 block is
    // incomplete, so odd sizes need no extra step here.
    RunRows({Rows(useIntegerSse).rgb32ToYuv420}, forms::kPlanar420Destination, PackedPlanes(src, srcPitch),
            PlanarPlanes(dstPlanes, dstPitches), width, height, BlockArgs(block));
}
void ConvertRgb32ToYuv420pOneBufferMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                       int32_t srcPitch, int32_t dstPitch, SimdParameterBlock block,
                                       bool useIntegerSse) {
    // The destination is split into planes by the same layout that the one-buffer reader uses, so
    // a buffer written here can be read back with equal width, height and pitch.
    RunRows({Rows(useIntegerSse).rgb32ToYuv420}, forms::kPlanar420Destination, PackedPlanes(src, srcPitch),
            OneBufferPlanes(OneBufferLayout::Yuv420, dst, width, height, dstPitch), width, height, BlockArgs(block));
}
void ConvertRgb32ToYuv420pInterlacedMmx(const uint8_t* src, uint8_t* const* dstPlanes, uint32_t width,
                                        uint32_t height, int32_t srcPitch, const int32_t* dstPitches,
                                        SimdParameterBlock block, bool useIntegerSse) {
    // The interlaced form changes which two lines are paired for a chroma row; the routine
    // averages whichever lines it receives.
    RunRows({Rows(useIntegerSse).rgb32ToYuv420}, forms::kPlanar420InterlacedDestination, PackedPlanes(src, srcPitch),
            PlanarPlanes(dstPlanes, dstPitches), width, height, BlockArgs(block));
}
void ConvertRgb32ToYuv420pInterlacedOneBufferMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                                 int32_t srcPitch, int32_t dstPitch, SimdParameterBlock block,
                                                 bool useIntegerSse) {
    RunRows({Rows(useIntegerSse).rgb32ToYuv420}, forms::kPlanar420InterlacedDestination, PackedPlanes(src, srcPitch),
            OneBufferPlanes(OneBufferLayout::Yuv420, dst, width, height, dstPitch), width, height, BlockArgs(block));
}

void ConvertRgb32ToYuv411pMmx(const uint8_t* src, uint8_t* const* dstPlanes, uint32_t width, uint32_t height,
                              int32_t srcPitch, const int32_t* dstPitches, SimdParameterBlock block,
                              bool useIntegerSse) {
    // Chroma is reduced across the line only, so each line is converted on its own. A width of 6
    // gives two chroma samples, the second from pixels 4, 5, 5, 5, so the chroma planes need the
    // width divided by 4, rounded up.
    RunRows({Rows(useIntegerSse).rgb32ToYuv411}, forms::kPlanarDestination, PackedPlanes(src, srcPitch),
            PlanarPlanes(dstPlanes, dstPitches), width, height, BlockArgs(block));
}
void ConvertRgb32ToYuv411pOneBufferMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                       int32_t srcPitch, int32_t dstPitch, SimdParameterBlock block,
                                       bool useIntegerSse) {
    RunRows({Rows(useIntegerSse).rgb32ToYuv411}, forms::kPlanarDestination, PackedPlanes(src, srcPitch),
            OneBufferPlanes(OneBufferLayout::Yuv411, dst, width, height, dstPitch), width, height, BlockArgs(block));
}
void ConvertYuv411pToRgb32Mmx(uint8_t* const* srcPlanes, uint8_t* dst, uint32_t width, uint32_t height,
                              const int32_t* srcPitches, int32_t dstPitch, SimdParameterBlock block,
                              uint8_t alphaByte, bool useIntegerSse) {
    // Each pixel is computed on its own in fixed point, so there is no group boundary and no
    // double-precision tail, unlike the 4:2:0 kernels.
    RunRows({Rows(useIntegerSse).yuv411ToRgb32}, forms::kPlanarSource, PlanarPlanes(srcPlanes, srcPitches),
            PackedPlanes(dst, dstPitch), width, height, BlockArgs(block, alphaByte));
}

void ConvertRgb32ToYuv422BlockMmx(const uint8_t* src, uint8_t* const* dstPlanes, uint32_t width, uint32_t height,
                                  int32_t srcPitch, const int32_t* dstPitches, SimdParameterBlock block,
                                  bool useIntegerSse) {
    // Chroma bytes sit in 16-byte groups, Cb in the first eight and Cr in the last eight. For a
    // width of 20 the last pair writes Cb at byte 17 and Cr at byte 25, so a chroma row must have
    // room for its last group beyond the width itself.
    RunRows({Rows(useIntegerSse).rgb32ToYuv422Block}, forms::kPlanarDestination, PackedPlanes(src, srcPitch),
            BlockPlanes(dstPlanes, dstPitches), width, height, BlockArgs(block));
}
void ConvertUyvyToYuv422BlockMmx(const uint8_t* src, uint8_t* const* dstPlanes, uint32_t width, uint32_t height,
                                 int32_t srcPitch, const int32_t* dstPitches, bool useIntegerSse) {
    // Samples only change place, so the converter takes no parameter block and passes empty row
    // arguments; a layout routine run from here must not depend on a matrix.
    RunRows({SelectLayoutRowRoutines(MmxKernelLevel(useIntegerSse)).uyvyToYuv422Block}, forms::kPlanarDestination,
            PackedPlanes(src, srcPitch), BlockPlanes(dstPlanes, dstPitches), width, height, {});
}
void ConvertYuv422BlockToUyvyMmx(uint8_t* const* srcPlanes, uint8_t* dst, uint32_t width, uint32_t height,
                                 const int32_t* srcPitches, int32_t dstPitch, bool useIntegerSse) {
    // The reverse direction reads Cb and Cr through the same doubled plane slot, so both
    // directions share one description of the block layout.
    RunRows({SelectLayoutRowRoutines(MmxKernelLevel(useIntegerSse)).yuv422BlockToUyvy}, forms::kPlanarSource,
            BlockPlanes(srcPlanes, srcPitches), PackedPlanes(dst, dstPitch), width, height, {});
}

}  // namespace Oru
