#include "imaging/colorconv/conversion_matrix.h"

#include "imaging/colorconv/kernel_util.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace Oru {

namespace {

const ColorRange kRangeTable[3][3] = {
    {{0, 255}, {0, 255}, {0, 255}},
    {{16, 235}, {16, 235}, {16, 235}},
    {{16, 240}, {16, 235}, {16, 240}},
};

void Identity(double m[4][4]) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m[i][j] = i == j ? 1.0 : 0.0;
}

double RoundTo4096(double c) {
    return c >= 0 ? std::trunc(c * 4096.0 + 0.5) / 4096.0 : std::trunc(c * 4096.0 - 0.5) / 4096.0;
}

}  // namespace

void FillBaseMatrix(int32_t type, double m[4][4]) {
    Identity(m);
    if (type == 2 || type == 3) {
        const double rows[3][4] = {{0.5, -0.587 / 1.772, -0.299 / 1.772, 0},
                                   {0.114, 0.587, 0.299, 0},
                                   {-0.114 / 1.402, -0.587 / 1.402, 0.5, 0}};
        std::memcpy(m, rows, sizeof rows);
    } else if (type == 1 || type == 4) {
        const double rows[3][4] = {{1.772, 1, 0, 0},
                                   {-0.114 * 1.772 / 0.587, 1, -0.299 * 1.402 / 0.587, 0},
                                   {0, 1, 1.402, 0}};
        std::memcpy(m, rows, sizeof rows);
    }
}

void MultiplyMatrix(double a[4][4], double b[4][4], bool storeIntoB) {
    double t[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a[r][k] * b[k][c];
            t[r][c] = s;
        }
    std::memcpy(storeIntoB ? b : a, t, sizeof t);
}

int32_t ComposeConversionMatrix(int32_t type, const ColorRange src[3], const ColorRange dst[3], double matrix[4][4],
                                double offsets[2][4]) {
    double S[4][4];
    Identity(S);
    for (int i = 0; i < 3; ++i)
        S[i][i] = double(dst[i].maximum - dst[i].minimum) / double(src[i].maximum - src[i].minimum);
    FillBaseMatrix(type, matrix);
    static const double kPre[5][4] = {
        {0, 0, 0, 0}, {-0.5, -0.0625, -0.5, 0}, {-0.0625, -0.0625, -0.0625, 0}, {0, 0, 0, 0}, {-0.5, -0.0625, -0.5, 0}};
    static const double kPost[5][4] = {
        {0, 0, 0, 0}, {0.0625, 0.0625, 0.0625, 0}, {0.5, 0.0625, 0.5, 0}, {0.5, 0.0625, 0.5, 0}, {0, 0, 0, 0}};
    if (type == 1 || type == 4)
        MultiplyMatrix(matrix, S, false);  // B x S: input scaled first
    else
        MultiplyMatrix(S, matrix, true);   // S x B: output scaled
    const int t = type >= 0 && type <= 4 ? type : 0;
    std::memcpy(offsets[0], kPre[t], sizeof kPre[t]);
    std::memcpy(offsets[1], kPost[t], sizeof kPost[t]);
    return 0;
}

int32_t SelectConversionRanges(int32_t type, double matrix[4][4], double offsets[2][4]) {
    static const ColorRangeSet kSets[5][2] = {{RangeFullRgb, RangeFullRgb},
                                              {RangeYcc, RangeStudioRgb},
                                              {RangeStudioRgb, RangeYcc},
                                              {RangeFullRgb, RangeYcc},
                                              {RangeYcc, RangeFullRgb}};
    if (type < 0 || type > 4) return 1;
    return ComposeConversionMatrix(type, kRangeTable[kSets[type][0]], kRangeTable[kSets[type][1]], matrix, offsets);
}

void BuildConversionMatrix(double matrix[4][4], double offsets[2][4], int32_t type) {
    SelectConversionRanges(type, matrix, offsets);
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 4; ++j) offsets[k][j] *= 256.0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) matrix[i][j] = RoundTo4096(matrix[i][j]);
}

int32_t ConversionTypeOfPair(FormatCode s, FormatCode d) {
    using F = FormatCode;
    auto in = [d](std::initializer_list<F> list) {
        for (F f : list)
            if (f == d) return true;
        return false;
    };
    switch (s) {
        case F::Rgb32:
            if (in({F::Uyva, F::Uyvy, F::Yuv420p, F::Yuv420pInterlaced, F::Yuv411p, F::Yuv422Block, F::UyvyAlphaPremul,
                    F::UyvyAlpha}))
                return 3;
            break;
        case F::Rgb32Clamped:
            if (d == F::Uyva) return 3;
            break;
        case F::Rgb24:
            if (in({F::Uyvy, F::Yuy2})) return 3;
            break;
        case F::Rgb32Premul:
            if (in({F::Uyvy, F::UyvyAlphaPremul, F::UyvyAlpha})) return 3;
            break;
        case F::Rgb32StudioClamped:
            if (d == F::Uyva) return 2;
            break;
        case F::Rgb32Studio:
            if (in({F::Uyva, F::Uyvy, F::Yuv411p, F::Yuv422Block, F::UyvyAlphaPremul, F::UyvyAlpha})) return 2;
            break;
        case F::Uyva:
            if (in({F::Rgb32StudioClamped, F::Rgb32Studio})) return 1;
            if (in({F::Rgb32, F::Rgb32Clamped})) return 4;
            break;
        case F::Uyvy:
            if (in({F::Rgb32StudioClamped, F::Rgb32Studio})) return 1;
            if (in({F::Rgb32, F::Rgb24, F::Rgb32Premul})) return 4;
            break;
        case F::Yuv420p:
        case F::Yuv420pInterlaced:
        case F::Yuv411p:
            if (d == F::Rgb32Studio) return 1;
            if (d == F::Rgb32) return 4;
            break;
        case F::Yuy2:
            if (d == F::Rgb32Studio) return 1;
            if (in({F::Rgb32, F::Rgb24})) return 4;
            break;
        case F::Yuv422Block:
            if (d == F::Rgb32Studio) return 1;
            break;
        case F::UyvyAlphaPremul:
            if (d == F::Rgb32Studio) return 1;
            if (in({F::Rgb32, F::Rgb32Premul})) return 4;
            break;
        case F::UyvyAlpha:
            if (d == F::Rgb32Studio) return 1;
            if (in({F::Rgb32, F::Rgb24, F::Rgb32Premul})) return 4;
            break;
        default:
            break;
    }
    return 0;
}

void ConversionTypeForFormats(double matrix[4][4], double offsets[2][4], FormatCode source, FormatCode destination) {
    BuildConversionMatrix(matrix, offsets, ConversionTypeOfPair(source, destination));
}

void BuildConversionMatrixForFormats(double matrix[16], double offsets[8], FormatCode source,
                                     FormatCode destination) {
    double m[4][4] = {}, o[2][4] = {};
    ConversionTypeForFormats(m, o, source, destination);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) matrix[4 * i + j] = m[i][j];
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 4; ++j) offsets[4 * k + j] = o[k][j];
}

uint32_t ConvertPixel32ByMatrix(uint32_t pixel, const double* m, const double* o) {
    return kernel::MatrixStep(pixel, m, o);
}

}  // namespace Oru
