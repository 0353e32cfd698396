#include "imaging/colorconv/simd_parameter_block.h"

#include <cmath>
#include <cstring>

#include "imaging/colorconv/conversion_matrix.h"

namespace Oru {

bool IsPlanarYccToRgbPair(FormatCode s, FormatCode d) {
    const bool planar = s == FormatCode::Yuv420p || s == FormatCode::Yuv420pInterlaced || s == FormatCode::Yuv411p;
    return planar && (d == FormatCode::Rgb32 || d == FormatCode::Rgb32Studio);
}

void SimdOffsetScales(FormatCode s, FormatCode d, int32_t& s0, int32_t& s1) {
    using F = FormatCode;
    if (IsPlanarYccToRgbPair(s, d)) {
        s0 = 16;
        s1 = 16;
        return;
    }
    bool unitPost = false;
    switch (s) {
        case F::Rgb32:
        case F::Rgb32Premul:
            unitPost = d == F::Uyvy || d == F::UyvyAlpha || d == F::UyvyAlphaPremul ||
                       (s == F::Rgb32 && d == F::Yuv422Block);
            break;
        case F::Rgb32Studio:
            unitPost = d == F::Uyvy || d == F::UyvyAlphaPremul || d == F::Yuv422Block;
            break;
        case F::Rgb24:
            unitPost = d == F::Uyvy || d == F::Yuy2;
            break;
        default:
            break;
    }
    s0 = 128;
    s1 = unitPost ? 1 : 16;
}

namespace {

// A NaN from a caller's matrix becomes 0 (converting it to an integer would be undefined).
int16_t Fixed13(double c) {
    if (c != c) return 0;
    const double x = c * 8192.0;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int64_t>(std::trunc(x >= 0 ? x + 0.5 : x - 0.5))));
}

int16_t ScaledOffset(double o, int32_t scale) {
    if (o != o) return 0;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int64_t>(std::trunc(o * scale))));
}

}  // namespace

SimdParameterBlock BuildSimdParameterBlock(FormatCode source, FormatCode destination, const double* matrix,
                                           const double* offsets) {
    SimdParameterBlock b;
    std::memset(&b, 0, sizeof b);
    double m[16], o[8];
    if (!matrix || !offsets) BuildConversionMatrixForFormats(m, o, source, destination);
    if (matrix) std::memcpy(m, matrix, sizeof m);
    if (offsets) std::memcpy(o, offsets, sizeof o);
    std::memcpy(b.M, m, sizeof m);
    std::memcpy(b.O, o, sizeof o);
    const bool columns = IsPlanarYccToRgbPair(source, destination);
    for (int g = 0; g < 4; ++g)
        for (int e = 0; e < 4; ++e) {
            const int16_t q = Fixed13(columns ? m[4 * e + g] : m[4 * g + e]);
            b.A[g][e] = q;
            b.C[g][e] = q;
            b.C[g][e + 4] = q;
        }
    int32_t s0, s1;
    SimdOffsetScales(source, destination, s0, s1);
    for (int e = 0; e < 4; ++e) {
        b.B0[e] = ScaledOffset(o[e], s0);
        b.B1[e] = ScaledOffset(o[4 + e], s1);
        b.D[0][e] = b.D[0][e + 4] = b.B0[e];
        b.D[1][e] = b.D[1][e + 4] = b.B1[e];
    }
    return b;
}

void BuildSimdParameterBlock(double* matrix16, double* offsets8, FormatCode source, FormatCode destination) {
    BuildConversionMatrixForFormats(matrix16, offsets8, source, destination);
}

}  // namespace Oru
