// The integer SIMD engine's kernels, one per format pair (or group of pairs), buffer form and
// instruction set, each converting a whole width x height region.
//
// Calling forms: src/dst and their pitches are plane 0 of packed images; planar sides take the
// converter's plane and pitch tables (Y, Cb, Cr); one-buffer kernels take the whole planar image
// with its luma pitch. `block` carries the matrix; `useIntegerSse` chooses the loop whose bytes a
// kernel follows where its two loops differ (and permits vector code above MMX); names ending in
// Sse2 are chosen by the engine with SSE2 present. Pitches are exact signed byte distances.
// Each kernel runs its rows through the row frame with the row routines of the processor level it
// may use (kernel_level.h), splitting a row into whole groups and a tail where its arithmetic
// depends on the split.
#pragma once

#include <cstdint>

#include "imaging/colorconv/simd_parameter_block.h"

namespace Oru {

// Packed 32-bit through the matrix.
void ConvertPacked32Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                        int32_t dstPitch, SimdParameterBlock block, bool useIntegerSse);
void ConvertPacked32Sse2(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                         int32_t dstPitch, SimdParameterBlock block);

// Packed 4:2:2 to RGB.
void ConvertUyvyToRgb32Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                           int32_t dstPitch, SimdParameterBlock block, uint8_t alphaByte, bool useIntegerSse);
void ConvertUyvyToRgb32Sse2(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                            int32_t dstPitch, SimdParameterBlock block, uint8_t alphaByte);
void ConvertYuy2ToRgb32Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                           int32_t dstPitch, SimdParameterBlock block, uint8_t alphaByte, bool useIntegerSse);
void ConvertUyvyToRgb24Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                           int32_t dstPitch, SimdParameterBlock block, bool useIntegerSse);
void ConvertYuy2ToRgb24Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                           int32_t dstPitch, SimdParameterBlock block, bool useIntegerSse);

// Layout only.
void ConvertUyvyToYuv422pMmx(const uint8_t* src, uint8_t* const* dstPlanes, uint32_t width, uint32_t height,
                             int32_t srcPitch, const int32_t* dstPitches, bool useIntegerSse);
void ConvertUyvyToYuv422pOneBufferMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                      int32_t srcPitch, int32_t dstPitch, bool useIntegerSse);
void ConvertUyvyToYuv420pMmx(const uint8_t* src, uint8_t* const* dstPlanes, uint32_t width, uint32_t height,
                             int32_t srcPitch, const int32_t* dstPitches, bool useIntegerSse);
void ConvertUyvyToYuv420pOneBufferMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                      int32_t srcPitch, int32_t dstPitch, bool useIntegerSse);
void ConvertYuv422pToUyvyMmx(uint8_t* const* srcPlanes, uint8_t* dst, uint32_t width, uint32_t height,
                             const int32_t* srcPitches, int32_t dstPitch, bool useIntegerSse);
void ConvertUyvyToYuy2Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                          int32_t dstPitch, uint8_t alphaByte, bool useIntegerSse);
void ConvertUyvaToUyvyMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                          int32_t dstPitch, bool useIntegerSse);
void ConvertUyvyToUyvaMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                          int32_t dstPitch, uint8_t alphaByte, bool useIntegerSse);
void ConvertRgb32ToRgb24Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                            int32_t dstPitch, bool useIntegerSse);
void ConvertRgb24ToRgb32Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                            int32_t dstPitch, uint8_t alphaByte, bool useIntegerSse);
void ForceMonoChromaMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                        int32_t dstPitch, bool useIntegerSse);
// `width` counts 32-bit words.
void CopyPixelRowsMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                      int32_t dstPitch, bool useIntegerSse, bool useStreamingStores);
void CopyPixelRowsSse2(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                       int32_t dstPitch);

// RGB to packed 4:2:2: pairs in fixed point, the rest of a row by the double-precision tail.
void ConvertRgb32ToUyvyMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                           int32_t dstPitch, SimdParameterBlock block, bool useIntegerSse);
void ConvertRgb24ToUyvyMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                           int32_t dstPitch, SimdParameterBlock block, bool useIntegerSse);
void ConvertRgb24ToYuy2Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                           int32_t dstPitch, SimdParameterBlock block, bool useIntegerSse);

// Planar 4:2:0 to RGB32: groups of 16 pixels in fixed point, the rest of a line in double precision.
void ConvertYuv420pToRgb32Mmx(uint8_t* const* srcPlanes, uint8_t* dst, uint32_t width, uint32_t height,
                              const int32_t* srcPitches, int32_t dstPitch, SimdParameterBlock block,
                              uint8_t alphaByte, bool useIntegerSse);
void ConvertYuv420pToRgb32OneBufferMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                       int32_t srcPitch, int32_t dstPitch, SimdParameterBlock block,
                                       uint8_t alphaByte, bool useIntegerSse);
void ConvertYuv420pToRgb32Sse2(uint8_t* const* srcPlanes, uint8_t* dst, uint32_t width, uint32_t height,
                               const int32_t* srcPitches, int32_t dstPitch, SimdParameterBlock block,
                               uint8_t alphaByte, bool useIntegerSse);
void ConvertYuv420pToRgb32OneBufferSse2(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                        int32_t srcPitch, int32_t dstPitch, SimdParameterBlock block,
                                        uint8_t alphaByte, bool useIntegerSse);
void ConvertYuv420pInterlacedToRgb32Mmx(uint8_t* const* srcPlanes, uint8_t* dst, uint32_t width, uint32_t height,
                                        const int32_t* srcPitches, int32_t dstPitch, SimdParameterBlock block,
                                        uint8_t alphaByte, bool useIntegerSse);
void ConvertYuv420pInterlacedToRgb32OneBufferMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                                 int32_t srcPitch, int32_t dstPitch, SimdParameterBlock block,
                                                 uint8_t alphaByte, bool useIntegerSse);

// RGB32 to planar 4:2:0: 2 x 2 blocks in fixed point, every pixel.
void ConvertRgb32ToYuv420pMmx(const uint8_t* src, uint8_t* const* dstPlanes, uint32_t width, uint32_t height,
                              int32_t srcPitch, const int32_t* dstPitches, SimdParameterBlock block,
                              bool useIntegerSse);
void ConvertRgb32ToYuv420pOneBufferMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                       int32_t srcPitch, int32_t dstPitch, SimdParameterBlock block,
                                       bool useIntegerSse);
void ConvertRgb32ToYuv420pInterlacedMmx(const uint8_t* src, uint8_t* const* dstPlanes, uint32_t width,
                                        uint32_t height, int32_t srcPitch, const int32_t* dstPitches,
                                        SimdParameterBlock block, bool useIntegerSse);
void ConvertRgb32ToYuv420pInterlacedOneBufferMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                                 int32_t srcPitch, int32_t dstPitch, SimdParameterBlock block,
                                                 bool useIntegerSse);

// Planar 4:1:1.
void ConvertRgb32ToYuv411pMmx(const uint8_t* src, uint8_t* const* dstPlanes, uint32_t width, uint32_t height,
                              int32_t srcPitch, const int32_t* dstPitches, SimdParameterBlock block,
                              bool useIntegerSse);
void ConvertRgb32ToYuv411pOneBufferMmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                       int32_t srcPitch, int32_t dstPitch, SimdParameterBlock block,
                                       bool useIntegerSse);
void ConvertYuv411pToRgb32Mmx(uint8_t* const* srcPlanes, uint8_t* dst, uint32_t width, uint32_t height,
                              const int32_t* srcPitches, int32_t dstPitch, SimdParameterBlock block,
                              uint8_t alphaByte, bool useIntegerSse);

// Block-planar 4:2:2 (plane 0 luma, plane 1 chroma in runs of 8 Cb and 8 Cr bytes per 16 pixels).
void ConvertRgb32ToYuv422BlockMmx(const uint8_t* src, uint8_t* const* dstPlanes, uint32_t width, uint32_t height,
                                  int32_t srcPitch, const int32_t* dstPitches, SimdParameterBlock block,
                                  bool useIntegerSse);
void ConvertUyvyToYuv422BlockMmx(const uint8_t* src, uint8_t* const* dstPlanes, uint32_t width, uint32_t height,
                                 int32_t srcPitch, const int32_t* dstPitches, bool useIntegerSse);
void ConvertYuv422BlockToUyvyMmx(uint8_t* const* srcPlanes, uint8_t* dst, uint32_t width, uint32_t height,
                                 const int32_t* srcPitches, int32_t dstPitch, bool useIntegerSse);

// Premultiplying and un-premultiplying (may run in place: the same pointers and pitches on both
// sides). The alpha-plane kernels copy the alpha plane to a destination plane that exists and is
// another plane; `dstAlpha` may be null.
void ShapeRgb32Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                   int32_t dstPitch, bool useIntegerSse);
void ShapePackedSse2(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                     int32_t dstPitch);
void ShapeUyvyAlphaMmx(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dstColour, uint8_t* dstAlpha,
                       uint32_t width, uint32_t height, int32_t srcColourPitch, int32_t srcAlphaPitch,
                       int32_t dstColourPitch, int32_t dstAlphaPitch, bool useIntegerSse);
void ShapePlanarAlphaSse2(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dstColour, uint8_t* dstAlpha,
                          uint32_t width, uint32_t height, int32_t srcColourPitch, int32_t srcAlphaPitch,
                          int32_t dstColourPitch, int32_t dstAlphaPitch);
// Un-premultiplying in SSE2 keeps results of its own: within one of the scalar form on every valid
// (c <= a), and different from it on some (pinned by AlphaKernels.UnpremultiplyFormsStayWithinOneOfEachOther).
void UnshapeRgb32Sse2(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                      int32_t dstPitch);
void UnshapeUyvyAlphaSse2(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dstColour, uint8_t* dstAlpha,
                          uint32_t width, uint32_t height, int32_t srcColourPitch, int32_t srcAlphaPitch,
                          int32_t dstColourPitch, int32_t dstAlphaPitch);
void UnshapeUyvyAlphaSse(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dstColour, uint8_t* dstAlpha,
                         uint32_t width, uint32_t height, int32_t srcColourPitch, int32_t srcAlphaPitch,
                         int32_t dstColourPitch, int32_t dstAlphaPitch);

// 4:2:2 + alpha plane to 32-bit RGB; `flag` is useSse for the first, useIntegerSse for the others.
void ConvertUyvyAlphaPremulToRgb32Mmx(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t width,
                                      uint32_t height, int32_t srcColourPitch, int32_t srcAlphaPitch, int32_t dstPitch,
                                      SimdParameterBlock block, bool useSse);
void ConvertUyvyAlphaToRgb32Mmx(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t width,
                                uint32_t height, int32_t srcColourPitch, int32_t srcAlphaPitch, int32_t dstPitch,
                                SimdParameterBlock block, bool useIntegerSse);
void ConvertUyvyAlphaToRgb32PremulMmx(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t width,
                                      uint32_t height, int32_t srcColourPitch, int32_t srcAlphaPitch, int32_t dstPitch,
                                      SimdParameterBlock block, bool useIntegerSse);

// 32-bit RGB to 4:2:2 + alpha plane; `flag` is useSse for the last, useIntegerSse for the others.
void ConvertRgb32ToUyvyAlphaMmx(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t width,
                                uint32_t height, int32_t srcPitch, int32_t dstColourPitch, int32_t dstAlphaPitch,
                                SimdParameterBlock block, bool useIntegerSse);
void ConvertRgb32ToUyvyAlphaPremulMmx(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t width,
                                      uint32_t height, int32_t srcPitch, int32_t dstColourPitch, int32_t dstAlphaPitch,
                                      SimdParameterBlock block, bool useIntegerSse);
void ConvertRgb32PremulToUyvyAlphaMmx(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t width,
                                      uint32_t height, int32_t srcPitch, int32_t dstColourPitch, int32_t dstAlphaPitch,
                                      SimdParameterBlock block, bool useSse);

// Alpha-plane re-packing.
void ConvertUyvaToUyvyAlphaMmx(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t width,
                               uint32_t height, int32_t srcPitch, int32_t dstColourPitch, int32_t dstAlphaPitch,
                               bool useIntegerSse);
void ConvertYuvaToUyvyAlphaMmx(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t width,
                               uint32_t height, int32_t srcPitch, int32_t dstColourPitch, int32_t dstAlphaPitch,
                               bool useIntegerSse);
void ConvertUyvyAlphaToUyvaMmx(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t width,
                               uint32_t height, int32_t srcColourPitch, int32_t srcAlphaPitch, int32_t dstPitch,
                               bool useIntegerSse);

// Rgb32Clamped / Rgb32StudioClamped to Uyva with the plus functions 0..6.
using PlusFunctionKernel = void (*)(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                    int32_t srcPitch, int32_t dstPitch, SimdParameterBlock block, bool useIntegerSse);
void ConvertRgb32ClampedToUyvaPlus0Mmx(const uint8_t*, uint8_t*, uint32_t, uint32_t, int32_t, int32_t,
                                       SimdParameterBlock, bool);
void ConvertRgb32ClampedToUyvaPlus1Mmx(const uint8_t*, uint8_t*, uint32_t, uint32_t, int32_t, int32_t,
                                       SimdParameterBlock, bool);
void ConvertRgb32ClampedToUyvaPlus2Mmx(const uint8_t*, uint8_t*, uint32_t, uint32_t, int32_t, int32_t,
                                       SimdParameterBlock, bool);
void ConvertRgb32ClampedToUyvaPlus3Mmx(const uint8_t*, uint8_t*, uint32_t, uint32_t, int32_t, int32_t,
                                       SimdParameterBlock, bool);
void ConvertRgb32ClampedToUyvaPlus4Mmx(const uint8_t*, uint8_t*, uint32_t, uint32_t, int32_t, int32_t,
                                       SimdParameterBlock, bool);
void ConvertRgb32ClampedToUyvaPlus5Mmx(const uint8_t*, uint8_t*, uint32_t, uint32_t, int32_t, int32_t,
                                       SimdParameterBlock, bool);
void ConvertRgb32ClampedToUyvaPlus6Mmx(const uint8_t*, uint8_t*, uint32_t, uint32_t, int32_t, int32_t,
                                       SimdParameterBlock, bool);

}  // namespace Oru
