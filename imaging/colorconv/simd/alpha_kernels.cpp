// Premultiply, un-premultiply, 4:2:2 + alpha to and from RGB32, alpha-plane re-packing and plus-function
// kernels: bodies in their SIMD arithmetic over whole groups, the rest of a row by each kernel's rest
// rule; the flag-false forms that hand the whole call to a scalar routine do so.
#include "imaging/colorconv/scalar_kernels.h"
#include "imaging/colorconv/scalar_rows.h"
#include "imaging/colorconv/simd/alpha_rows.h"
#include "imaging/colorconv/simd/color_kernels.h"
#include "imaging/colorconv/simd/kernel_level.h"

namespace Oru {

namespace {

const AlphaRowRoutines& Rows(CPUinstructionSetEnum highest) { return SelectAlphaRowRoutines(KernelLevel(highest)); }

RowArgs BlockArgs(const SimdParameterBlock& block, bool integerSse) {
    RowArgs a;
    a.block = &block;
    a.matrix = &block.M[0][0];  // the double tails read the same conversion as doubles
    a.offsets = &block.O[0][0];
    a.integerSse = integerSse;
    return a;
}

void RunPacked(const RowKernel& k, const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
               const RowArgs& args = {}) {
    RunRows(k, forms::kPacked, PackedPlanes(src, sp), PackedPlanes(dst, dp), w, h, args);
}

// The colour plane through the row kernel (alpha read from slot 3), then the alpha plane copied to a
// destination plane that exists and is another plane.
void RunColourAlpha(const RowKernel& k, const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dstColour,
                    uint8_t* dstAlpha, uint32_t w, uint32_t h, int32_t sc, int32_t sa, int32_t dc, int32_t da) {
    RunRows(k, forms::kAlphaIn, ColourAlphaPlanes(srcColour, sc, srcAlpha, sa), PackedPlanes(dstColour, dc), w, h, {});
    if (dstAlpha && dstAlpha != srcAlpha) CopyByteRows(srcAlpha, dstAlpha, w, h, sa, da);
}

}  // namespace

// Both loops give the bytes of rule P1 (P2 equals it), so the whole row takes one routine.
void ShapeRgb32Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                   int32_t dstPitch, bool useIntegerSse) {
    RunPacked({Rows(useIntegerSse ? SSE2 : MMX).shapeRgb32}, src, dst, width, height, srcPitch, dstPitch);
}

// Groups of 16 by the body rule; the rest of the row by (p + 128) / 255.
void ShapePackedSse2(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                     int32_t dstPitch) {
    RunPacked({Rows(SSE2).shapeRgb32, 16, alpha_rows::ShapeRgb32Rest}, src, dst, width, height, srcPitch, dstPitch);
}

void ShapeUyvyAlphaMmx(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dstColour, uint8_t* dstAlpha,
                       uint32_t width, uint32_t height, int32_t srcColourPitch, int32_t srcAlphaPitch,
                       int32_t dstColourPitch, int32_t dstAlphaPitch, bool useIntegerSse) {
    if (!useIntegerSse) {
        ShapeUyvyAlphaScalar(srcColour, srcAlpha, dstColour, dstAlpha, width, height, srcColourPitch, srcAlphaPitch,
                             dstColourPitch, dstAlphaPitch);
        return;
    }
    RunColourAlpha({Rows(SSE2).shapeUyvyAlpha, 16, rows::ShapeUyvyAlpha}, srcColour, srcAlpha, dstColour, dstAlpha,
                   width, height, srcColourPitch, srcAlphaPitch, dstColourPitch, dstAlphaPitch);
}

void ShapePlanarAlphaSse2(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dstColour, uint8_t* dstAlpha,
                          uint32_t width, uint32_t height, int32_t srcColourPitch, int32_t srcAlphaPitch,
                          int32_t dstColourPitch, int32_t dstAlphaPitch) {
    RunColourAlpha({Rows(SSE2).shapeUyvyAlpha, 8, rows::ShapeUyvyAlpha}, srcColour, srcAlpha, dstColour, dstAlpha,
                   width, height, srcColourPitch, srcAlphaPitch, dstColourPitch, dstAlphaPitch);
}

void UnshapeRgb32Sse2(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                      int32_t dstPitch) {
    RunPacked({Rows(SSE2).unshapeRgb32, 16, alpha_rows::UnshapeRgb32Rest}, src, dst, width, height, srcPitch,
              dstPitch);
}

void UnshapeUyvyAlphaSse2(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dstColour, uint8_t* dstAlpha,
                          uint32_t width, uint32_t height, int32_t srcColourPitch, int32_t srcAlphaPitch,
                          int32_t dstColourPitch, int32_t dstAlphaPitch) {
    RunColourAlpha({Rows(SSE2).unshapeUyvyAlpha, 32, alpha_rows::UnshapeUyvyAlphaRest}, srcColour, srcAlpha,
                   dstColour, dstAlpha, width, height, srcColourPitch, srcAlphaPitch, dstColourPitch, dstAlphaPitch);
}

void UnshapeUyvyAlphaSse(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dstColour, uint8_t* dstAlpha,
                         uint32_t width, uint32_t height, int32_t srcColourPitch, int32_t srcAlphaPitch,
                         int32_t dstColourPitch, int32_t dstAlphaPitch) {
    RunColourAlpha({Rows(SIMD).unshapeUyvyAlpha, 16, alpha_rows::UnshapeUyvyAlphaRest}, srcColour, srcAlpha,
                   dstColour, dstAlpha, width, height, srcColourPitch, srcAlphaPitch, dstColourPitch, dstAlphaPitch);
}

namespace {

void RunAlphaIn(const RowKernel& k, const uint8_t* colour, const uint8_t* alpha, uint8_t* dst, uint32_t w, uint32_t h,
                int32_t sc, int32_t sa, int32_t dp, const RowArgs& args) {
    RunRows(k, forms::kAlphaIn, ColourAlphaPlanes(colour, sc, alpha, sa), PackedPlanes(dst, dp), w, h, args);
}
void RunAlphaOut(const RowKernel& k, const uint8_t* src, uint8_t* colour, uint8_t* alpha, uint32_t w, uint32_t h,
                 int32_t sp, int32_t dc, int32_t da, const RowArgs& args) {
    RunRows(k, forms::kAlphaOut, PackedPlanes(src, sp), ColourAlphaPlanes(colour, dc, alpha, da), w, h, args);
}

}  // namespace

// The kernels below keep their one rule with the flag clear too, where the scalar twin's double
// precision (floored chroma means, the scalar premultiply and divide rules, no 1..254 limit) would
// give other bytes: a conversion gives the same picture at every processor level.
void ConvertUyvyAlphaPremulToRgb32Mmx(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t width,
                                      uint32_t height, int32_t srcColourPitch, int32_t srcAlphaPitch, int32_t dstPitch,
                                      SimdParameterBlock block, bool useSse) {
    RunAlphaIn({Rows(useSse ? SSE2 : MMX).uyvyAlphaPremulToRgb32, 8, rows::UyvyAlphaPremulToRgb32}, srcColour,
               srcAlpha, dst, width, height, srcColourPitch, srcAlphaPitch, dstPitch, BlockArgs(block, useSse));
}

void ConvertUyvyAlphaToRgb32Mmx(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t width,
                                uint32_t height, int32_t srcColourPitch, int32_t srcAlphaPitch, int32_t dstPitch,
                                SimdParameterBlock block, bool useIntegerSse) {
    RunAlphaIn({Rows(useIntegerSse ? SSE2 : MMX).uyvyAlphaToRgb32, 8, rows::UyvyAlphaToRgb32}, srcColour, srcAlpha,
               dst, width, height, srcColourPitch, srcAlphaPitch, dstPitch, BlockArgs(block, useIntegerSse));
}

void ConvertUyvyAlphaToRgb32PremulMmx(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t width,
                                      uint32_t height, int32_t srcColourPitch, int32_t srcAlphaPitch, int32_t dstPitch,
                                      SimdParameterBlock block, bool useIntegerSse) {
    RunAlphaIn({Rows(useIntegerSse ? SSE2 : MMX).uyvyAlphaToRgb32Premul, 8, rows::UyvyAlphaToRgb32Premul}, srcColour,
               srcAlpha, dst, width, height, srcColourPitch, srcAlphaPitch, dstPitch, BlockArgs(block, useIntegerSse));
}

void ConvertRgb32ToUyvyAlphaMmx(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t width,
                                uint32_t height, int32_t srcPitch, int32_t dstColourPitch, int32_t dstAlphaPitch,
                                SimdParameterBlock block, bool useIntegerSse) {
    RunAlphaOut({Rows(useIntegerSse ? SSE2 : MMX).rgb32ToUyvyAlpha, 8, rows::Rgb32ToUyvyAlpha}, src, dstColour,
                dstAlpha, width, height, srcPitch, dstColourPitch, dstAlphaPitch, BlockArgs(block, useIntegerSse));
}

void ConvertRgb32ToUyvyAlphaPremulMmx(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t width,
                                      uint32_t height, int32_t srcPitch, int32_t dstColourPitch, int32_t dstAlphaPitch,
                                      SimdParameterBlock block, bool useIntegerSse) {
    RunAlphaOut({Rows(useIntegerSse ? SSE2 : MMX).rgb32ToUyvyAlphaPremul, 8, rows::Rgb32ToUyvyAlphaPremul}, src,
                dstColour, dstAlpha, width, height, srcPitch, dstColourPitch, dstAlphaPitch,
                BlockArgs(block, useIntegerSse));
}

void ConvertRgb32PremulToUyvyAlphaMmx(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t width,
                                      uint32_t height, int32_t srcPitch, int32_t dstColourPitch, int32_t dstAlphaPitch,
                                      SimdParameterBlock block, bool useSse) {
    RunAlphaOut({Rows(useSse ? SSE2 : MMX).rgb32PremulToUyvyAlpha, 8, rows::Rgb32PremulToUyvyAlpha}, src, dstColour,
                dstAlpha, width, height, srcPitch, dstColourPitch, dstAlphaPitch, BlockArgs(block, useSse));
}

// The re-packings give the same bytes in both loops for every split of a row.
void ConvertUyvaToUyvyAlphaMmx(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t width,
                               uint32_t height, int32_t srcPitch, int32_t dstColourPitch, int32_t dstAlphaPitch,
                               bool useIntegerSse) {
    RunAlphaOut({Rows(useIntegerSse ? SSE2 : MMX).uyvaToUyvyAlpha}, src, dstColour, dstAlpha, width, height, srcPitch,
                dstColourPitch, dstAlphaPitch, {});
}
void ConvertYuvaToUyvyAlphaMmx(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t width,
                               uint32_t height, int32_t srcPitch, int32_t dstColourPitch, int32_t dstAlphaPitch,
                               bool useIntegerSse) {
    RunAlphaOut({Rows(useIntegerSse ? SSE2 : MMX).yuvaToUyvyAlpha}, src, dstColour, dstAlpha, width, height, srcPitch,
                dstColourPitch, dstAlphaPitch, {});
}
// The plain form hands the call to the scalar routine, which writes every pixel as the loop does.
void ConvertUyvyAlphaToUyvaMmx(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t width,
                               uint32_t height, int32_t srcColourPitch, int32_t srcAlphaPitch, int32_t dstPitch,
                               bool useIntegerSse) {
    if (!useIntegerSse) {
        ConvertUyvyAlphaToUyvaScalar(srcColour, srcAlpha, dst, width, height, srcColourPitch, srcAlphaPitch, dstPitch);
        return;
    }
    RunAlphaIn({Rows(SSE2).uyvyAlphaToUyva}, srcColour, srcAlpha, dst, width, height, srcColourPitch, srcAlphaPitch,
               dstPitch, {});
}

namespace {

// Groups of 8 by the body in both loops (the plain loop's groups of 2 would hand other pixels to the
// rest and change bytes with the processor level); the rest of the row by the scalar engine's
// plus-function step (clamped sources, the plus function's double rule).
template <int kPlus>
void PlusKernel(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch, int32_t dstPitch,
                const SimdParameterBlock& block, bool useIntegerSse) {
    RowArgs a = BlockArgs(block, useIntegerSse);
    a.source = FormatCode::Rgb32Clamped;
    a.plus = kPlus;
    RunPacked({Rows(useIntegerSse ? SSE2 : MMX).plus[kPlus], 8, rows::Packed32}, src, dst, width,
              height, srcPitch, dstPitch, a);
}

}  // namespace

#define MIVO_PLUS_KERNEL(n)                                                                                     \
    void ConvertRgb32ClampedToUyvaPlus##n##Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, \
                                               int32_t srcPitch, int32_t dstPitch, SimdParameterBlock block,      \
                                               bool useIntegerSse) {                                              \
        PlusKernel<n>(src, dst, width, height, srcPitch, dstPitch, block, useIntegerSse);                         \
    }
MIVO_PLUS_KERNEL(0)
MIVO_PLUS_KERNEL(1)
MIVO_PLUS_KERNEL(2)
MIVO_PLUS_KERNEL(3)
MIVO_PLUS_KERNEL(4)
MIVO_PLUS_KERNEL(5)
MIVO_PLUS_KERNEL(6)
#undef MIVO_PLUS_KERNEL

}  // namespace Oru
