// Packed 32-bit and packed 4:2:2 to RGB kernels: fixed-point bodies over whole groups of pixels,
// the double-precision step for the rest of a row where the kernel has such a tail.
#include "imaging/colorconv/scalar_rows.h"
#include "imaging/colorconv/simd/color_kernels.h"
#include "imaging/colorconv/simd/kernel_level.h"
#include "imaging/colorconv/simd/matrix_rows.h"

namespace Oru {

namespace {

RowArgs BlockArgs(const SimdParameterBlock& block, uint8_t alphaByte, bool integerSse) {
    RowArgs a;
    a.block = &block;
    a.matrix = &block.M[0][0];  // the double tails read the same matrix as doubles
    a.offsets = &block.O[0][0];
    a.alpha = alphaByte;
    a.integerSse = integerSse;
    return a;
}

void RunPacked(const RowKernel& kernel, const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
               int32_t srcPitch, int32_t dstPitch, const RowArgs& args) {
    RunRows(kernel, forms::kPacked, PackedPlanes(src, srcPitch), PackedPlanes(dst, dstPitch), width, height, args);
}

}  // namespace

// The matrix kernels of one pair split a row alike in every loop and at every level (groups of 16 in
// fixed point, the rest in double precision) and give their 32-bit destinations the integer-SSE
// loop's fourth byte: under a caller's matrix the fixed-point groups and the double rest differ, and
// a split or a fourth byte that followed the loop would change the picture with the processor.
void ConvertPacked32Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                        int32_t dstPitch, SimdParameterBlock block, bool useIntegerSse) {
    const MatrixRowRoutines& r = SelectMatrixRowRoutines(MmxKernelLevel(useIntegerSse));
    RunPacked({r.packed32, 16, rows::Packed32}, src, dst, width, height, srcPitch, dstPitch,
              BlockArgs(block, 0, true));
}

void ConvertPacked32Sse2(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                         int32_t dstPitch, SimdParameterBlock block) {
    const MatrixRowRoutines& r = SelectMatrixRowRoutines(KernelLevel(SSE2));
    RunPacked({r.packed32, 16, rows::Packed32}, src, dst, width, height, srcPitch, dstPitch, BlockArgs(block, 0, true));
}

// Groups of 16, then the double step; the fourth byte of the groups is the computed one ORed with the
// alpha byte, that of the tail the alpha byte through the alpha offsets.
void ConvertUyvyToRgb32Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                           int32_t dstPitch, SimdParameterBlock block, uint8_t alphaByte, bool useIntegerSse) {
    const MatrixRowRoutines& r = SelectMatrixRowRoutines(MmxKernelLevel(useIntegerSse));
    RunPacked({r.uyvyToRgb32, 16, rows::UyvyToRgb32}, src, dst, width, height, srcPitch, dstPitch,
              BlockArgs(block, alphaByte, true));
}

void ConvertUyvyToRgb32Sse2(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                            int32_t dstPitch, SimdParameterBlock block, uint8_t alphaByte) {
    const MatrixRowRoutines& r = SelectMatrixRowRoutines(KernelLevel(SSE2));
    RunPacked({r.uyvyToRgb32, 16, rows::UyvyToRgb32}, src, dst, width, height, srcPitch, dstPitch,
              BlockArgs(block, alphaByte, true));
}

// These three convert every pixel of a row in fixed point: no group boundary changes a byte.
void ConvertYuy2ToRgb32Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                           int32_t dstPitch, SimdParameterBlock block, uint8_t alphaByte, bool useIntegerSse) {
    const MatrixRowRoutines& r = SelectMatrixRowRoutines(MmxKernelLevel(useIntegerSse));
    RunPacked({r.yuy2ToRgb32}, src, dst, width, height, srcPitch, dstPitch, BlockArgs(block, alphaByte, true));
}

void ConvertUyvyToRgb24Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                           int32_t dstPitch, SimdParameterBlock block, bool useIntegerSse) {
    const MatrixRowRoutines& r = SelectMatrixRowRoutines(MmxKernelLevel(useIntegerSse));
    RunPacked({r.uyvyToRgb24}, src, dst, width, height, srcPitch, dstPitch, BlockArgs(block, 0, true));
}

void ConvertYuy2ToRgb24Mmx(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, int32_t srcPitch,
                           int32_t dstPitch, SimdParameterBlock block, bool useIntegerSse) {
    const MatrixRowRoutines& r = SelectMatrixRowRoutines(MmxKernelLevel(useIntegerSse));
    RunPacked({r.yuy2ToRgb24}, src, dst, width, height, srcPitch, dstPitch, BlockArgs(block, 0, true));
}

}  // namespace Oru
