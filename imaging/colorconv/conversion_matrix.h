// BT.601 conversion matrices and offsets between full-range RGB, studio RGB and YCbCr.
//
// Channel order is the byte order of a 32-bit pixel: B, G, R, A or Cb, Y, Cr, A. A pixel transform
// is out_i = sum_j M[i][j] * (in_j + pre_j) + post_i; offsets are in 8-bit levels.
#pragma once

#include <cstdint>

#include "imaging/colorconv/format_code.h"

namespace Oru {

enum ConversionType : int32_t {
    ConversionIdentity = 0,
    ConversionYccToStudioRgb = 1,
    ConversionStudioRgbToYcc = 2,
    ConversionFullRgbToYcc = 3,
    ConversionYccToFullRgb = 4,
};

struct ColorRange {
    uint32_t minimum;
    uint32_t maximum;
};
// Full RGB, studio RGB, YCbCr; three channels each.
enum ColorRangeSet : int32_t { RangeFullRgb = 0, RangeStudioRgb = 1, RangeYcc = 2 };

void FillBaseMatrix(int32_t type, double matrix[4][4]);
// T = a x b, stored into b when storeIntoB, else into a.
void MultiplyMatrix(double a[4][4], double b[4][4], bool storeIntoB);
int32_t ComposeConversionMatrix(int32_t type, const ColorRange source[3], const ColorRange destination[3],
                                double matrix[4][4], double offsets[2][4]);
// 1 (nothing touched) for a type outside 0..4.
int32_t SelectConversionRanges(int32_t type, double matrix[4][4], double offsets[2][4]);
// Composes the type, scales the offsets to 8-bit levels and rounds every coefficient to the
// nearest 1/4096 (halves away from zero).
void BuildConversionMatrix(double matrix[4][4], double offsets[2][4], int32_t type);
int32_t ConversionTypeOfPair(FormatCode source, FormatCode destination);
void ConversionTypeForFormats(double matrix[4][4], double offsets[2][4], FormatCode source, FormatCode destination);
// Flat forms: matrix[4 * i + j], offsets pre 0..3 then post 0..3.
void BuildConversionMatrixForFormats(double matrix[16], double offsets[8], FormatCode source, FormatCode destination);

// The matrix step of the scalar kernels: bytes 0..2 through rows 0..2, alpha through its offsets,
// each result clamped to 0..255 and truncated.
uint32_t ConvertPixel32ByMatrix(uint32_t pixel, const double* matrix, const double* offsets);

}  // namespace Oru
