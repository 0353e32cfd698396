// Output store kernels: one macroblock's reconstructed blocks from the scratch area into the
// picture, in the output format in force, converting the stream's chroma sampling by repeating
// samples. A kernel writes exactly its macroblock's rectangle and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/cpu.h"

namespace dvc {

// (scratch, luma or packed address, third-plane (Cr) address, second-plane (Cb) address,
//  signed stride in bytes, alpha byte repeated four times)
using StoreKernel = void (*)(const void* scratch, uint8_t* luma, uint8_t* plane2, uint8_t* plane1, ptrdiff_t stride,
                             uint32_t alpha4);

enum StoreOutput : int {
    OUT_UYVY = 0,     // format 7, layout -1
    OUT_YUYV = 1,     // format 7, layout 1
    OUT_YUVA = 2,     // format 17
    OUT_RGB24 = 3,    // format 8
    OUT_RGB32 = 4,    // format 11
    OUT_PLANAR = 5,   // format 7, layout 3 (4:2:2 sources); planar 4:2:0 / 4:1:1 at reduced sizes
    OUT_COUNT = 6,
};

// HD macroblock shapes, in the order the HD reconstruction indexes them (2 x field + half-height).
enum HdShape : int { HD_FRAME = 0, HD_FRAME_HALF = 1, HD_FIELD = 2, HD_FIELD_HALF = 3 };

struct StoreRoutines {
    // SD scratch: six areas of 64 bytes (line pitch 8; quarter size: 4 packed bytes).
    StoreKernel sd411[OUT_COUNT][3][2];   // [output][divisor / 2][normal, right edge]
    StoreKernel sd420[OUT_COUNT][3];
    StoreKernel sd422[OUT_COUNT][3];      // scratch areas 0, 1 luma, 2 Cr, 3 Cb
    // HD scratch: eight areas of 64 words (blocks 0, 1, 4, 6, then 2, 3, 5, 7).
    StoreKernel hd[OUT_COUNT][3][4];      // [output][divisor / 2][shape]
};

const StoreRoutines& ScalarStoreRoutines();
// Table for a processor level: the scalar table with the SSE2 rung over it (a ladder; pure).
const StoreRoutines& SelectStoreRoutines(win32::CpuLevel level);

// SSE2 packed kernels at full size (unaligned loads and stores: any address and stride).
void Store420YuyvFull_sse2(const void* scratch, uint8_t* luma, uint8_t* plane2, uint8_t* plane1, ptrdiff_t stride,
                           uint32_t alpha4);
void Store422YuyvFull_sse2(const void* scratch, uint8_t* luma, uint8_t* plane2, uint8_t* plane1, ptrdiff_t stride,
                           uint32_t alpha4);
void Store422UyvyFull_sse2(const void* scratch, uint8_t* luma, uint8_t* plane2, uint8_t* plane1, ptrdiff_t stride,
                           uint32_t alpha4);
void Store420UyvyFull_sse2(const void* scratch, uint8_t* luma, uint8_t* plane2, uint8_t* plane1, ptrdiff_t stride,
                           uint32_t alpha4);
// SSE2 B, G, R (and alpha) kernels at full size, with the colour words in force.
void Store420Rgb24Full_sse2(const void* scratch, uint8_t* luma, uint8_t* plane2, uint8_t* plane1, ptrdiff_t stride,
                            uint32_t alpha4);
void Store420Rgb32Full_sse2(const void* scratch, uint8_t* luma, uint8_t* plane2, uint8_t* plane1, ptrdiff_t stride,
                            uint32_t alpha4);
void Store422Rgb24Full_sse2(const void* scratch, uint8_t* luma, uint8_t* plane2, uint8_t* plane1, ptrdiff_t stride,
                            uint32_t alpha4);
void Store422Rgb32Full_sse2(const void* scratch, uint8_t* luma, uint8_t* plane2, uint8_t* plane1, ptrdiff_t stride,
                            uint32_t alpha4);

}  // namespace dvc
