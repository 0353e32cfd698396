// The coefficient record that every matrix kernel of the SIMD engines receives by value.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "imaging/colorconv/format_code.h"

namespace Oru {

// The same matrix and offsets as doubles and as signed 16-bit fixed point (13 fractional bits),
// in groups that one 64-bit or 128-bit load takes. Two names per field: the kernels' short ones
// and the descriptive ones used by the compositor and colour adjustment.
struct alignas(16) SimdParameterBlock {
    union {
        double M[4][4];       // M[r][c]: weight of input component c in output component r
        double matrix[4][4];
    };
    union {
        double O[2][4];       // O[0]: pre-offsets, O[1]: post-offsets, 8-bit levels
        double offsets[2][4];
    };
    union {
        int16_t A[4][4];      // groups of four: rows of M x 8192 (columns for planar YCbCr -> RGB)
        int16_t matrixFixed[4][4];
    };
    union {
        struct {
            int16_t B0[4];    // pre-offsets x s0
            int16_t B1[4];    // post-offsets x s1
        };
        int16_t offsetsFixed[8];
    };
    union {
        int16_t C[4][8];      // each group of A twice
        __m128i matrixFixedWide[4];
    };
    union {
        int16_t D[2][8];      // B0 twice, then B1 twice
        __m128i offsetsFixedWide[2];
    };
};
static_assert(sizeof(SimdParameterBlock) == 336, "parameter block size");
static_assert(alignof(SimdParameterBlock) == 16, "parameter block alignment");
static_assert(offsetof(SimdParameterBlock, O) == 128, "offsets at byte 128");
static_assert(offsetof(SimdParameterBlock, A) == 192, "groups of four at byte 192");
static_assert(offsetof(SimdParameterBlock, offsetsFixed) == 224, "offset groups at byte 224");
static_assert(offsetof(SimdParameterBlock, C) == 240, "groups of eight at byte 240");
static_assert(offsetof(SimdParameterBlock, D) == 304, "offset groups of eight at byte 304");

// The six planar YCbCr -> RGB pairs whose coefficient groups are columns of the matrix.
bool IsPlanarYccToRgbPair(FormatCode source, FormatCode destination);
// Offset scales (s0, s1) of a pair: (16, 16), (128, 1) or (128, 16).
void SimdOffsetScales(FormatCode source, FormatCode destination, int32_t& s0, int32_t& s1);

// Fills the block from the caller's matrix and offsets where given (16 and 8 doubles), else from
// the pair's default conversion; each of the two is decided on its own.
SimdParameterBlock BuildSimdParameterBlock(FormatCode source, FormatCode destination, const double* matrix,
                                           const double* offsets);
// Writes only the pair's matrix and offsets (the first 192 bytes of a block); the fixed-point words
// are the caller's to derive.
void BuildSimdParameterBlock(double* matrix16, double* offsets8, FormatCode source, FormatCode destination);

}  // namespace Oru
