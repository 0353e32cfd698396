// Scalar forms of the fixed-point adjustment rows: the reference every vector form reproduces.
#include <cmath>
#include <cstring>

#include "imaging/colorconv/conversion_matrix.h"
#include "imaging/colorcorrect/color_adjust_rows.h"

namespace Oru {

namespace {

// Matches the signed pack of the vector forms: a 32-bit sum too large for a 16-bit lane stops at
// the limit instead of wrapping.
inline int32_t Sat16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }
inline int32_t Sat(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline int32_t ClampInt(int32_t v) { return Sat(v, 0, 255); }
// Shifts of signed values are arithmetic here (C++20), i.e. divisions rounding toward minus infinity.

// One pixel as bytes (Cb, Y, Cr, A) -> adjusted bytes.
inline void AdjustFixed(uint8_t px[4], const ColorAdjustConstants& k) {
    const int32_t u = px[0] - 128, y = px[1] - 16, v = px[2] - 128;
    // The shift rounds down: with C = 384 a luma byte of 15 gives (-1 * 384) >> 8 = -2, not -1.
    // Nothing is cut to a byte until the 16 is back on.
    const int32_t luma = Sat16(((y * k.C) >> 8) + k.B);
    const int32_t ur = Sat16((u * k.Kc + v * k.Ks) >> 7);
    const int32_t vr = Sat16((u * -k.Ks + v * k.Kc) >> 7);
    // Held to -128..127 so that adding 128 lands in 0..255; the vector rows reach the same bytes
    // by adding first and packing with unsigned saturation.
    const int32_t us = Sat(Sat16((ur * k.S) >> 8), -128, 127);
    const int32_t vs = Sat(Sat16((vr * k.S) >> 8), -128, 127);
    px[0] = uint8_t(us + 128);
    px[1] = uint8_t(ClampInt(luma + 16));
    px[2] = uint8_t(vs + 128);
}

// Bytes p0..p3 through a record's fixed-point matrix (rows 0 to 2) and the alpha lane.
inline void ConvertFixed(uint8_t px[4], const SimdParameterBlock& r) {
    int32_t x[4];
    for (int j = 0; j < 4; ++j) x[j] = Sat16(128 * px[j] + r.offsetsFixed[j]);
    uint8_t out[4];
    for (int i = 0; i < 3; ++i) {
        const int32_t t = (x[0] * r.matrixFixed[i][0] + x[1] * r.matrixFixed[i][1]) +
                          (x[2] * r.matrixFixed[i][2] + x[3] * r.matrixFixed[i][3]);
        // Inputs carry 7 fractional bits and weights 13, so >> 16 leaves 4, the scale of the
        // output offsets. A byte of 100 with a weight of 1.0 gives 12800 * 8192 >> 16 = 1600, and
        // >> 4 returns 100.
        out[i] = uint8_t(ClampInt((Sat16(t >> 16) + r.offsetsFixed[4 + i]) >> 4));
    }
    // Alpha bypasses the matrix; >> 3 takes it from 7 to 4 fractional bits, so it meets its offset
    // at the colours' scale.
    out[3] = uint8_t(ClampInt(((x[3] >> 3) + r.offsetsFixed[7]) >> 4));
    std::memcpy(px, out, 4);
}

inline void AdjustRgbFixed(uint8_t px[4], const ColorAdjustConstants& k) {
    ConvertFixed(px, *k.forward);
    AdjustFixed(px, k);
    ConvertFixed(px, *k.back);
}

// The double-precision finish of a 32-bit RGB line, with the records' double fields.
inline uint32_t AdjustRgbPixelFlp(uint32_t pixel, const ColorAdjustConstants& k) {
    const uint32_t ycc = ConvertPixel32ByMatrix(pixel, &k.forward->matrix[0][0], &k.forward->offsets[0][0]);
    int32_t cb = ycc & 0xFF, y = (ycc >> 8) & 0xFF, cr = (ycc >> 16) & 0xFF;
    AdjustPixelFlp(y, cb, cr, k.contrast, k.b255, k.c, k.s, k.saturation);
    const uint32_t adjusted = uint32_t(cb) | uint32_t(y) << 8 | uint32_t(cr) << 16 | (pixel & 0xFF000000u);
    const uint32_t rgb = ConvertPixel32ByMatrix(adjusted, &k.back->matrix[0][0], &k.back->offsets[0][0]);
    // Alpha is taken from the incoming pixel, whatever the two matrix passes made of that byte.
    return (rgb & 0x00FFFFFFu) | (pixel & 0xFF000000u);
}

}  // namespace

void AdjustPixelFlp(int32_t& y, int32_t& cb, int32_t& cr, double contrast, double b255, double c, double s,
                    double saturation) {
    // The clamp before brightness sets this apart from the fixed-point rule: luma 200 with
    // contrast 1.5 and b255 = -25.5 gives 292, held to 255, then 230, while AdjustFixed reaches
    // 267 and stores 255.
    if (contrast != 1.0) y = ClampInt(int32_t(double(y - 16) * contrast + 16.0));
    if (b255 != 0.0) y = ClampInt(y + int32_t(b255));
    if (c != 1.0) {
        const double u = cb - 128, v = cr - 128;
        cb = ClampInt(int32_t(c * u + s * v) + 128);
        cr = ClampInt(int32_t(c * v - s * u) + 128);
    }
    if (saturation != 1.0) {
        // The 128 goes on before the cut, so negative offsets round down: -10 * 1.25 gives 115.5
        // and then 115, where cutting first would give 116.
        cr = ClampInt(int32_t(double(cr - 128) * saturation + 128.0));
        cb = ClampInt(int32_t(double(cb - 128) * saturation + 128.0));
    }
}

ColorAdjustConstants MakeColorAdjustConstants(double contrast, double b255, double c, double s, double saturation,
                                              const SimdParameterBlock* forward, const SimdParameterBlock* back) {
    ColorAdjustConstants k{};
    // Adding 0.5 rounds to nearest only for gains that are not negative. Contrast 1.5 becomes 384,
    // while b255 = 25.5 is simply cut to 25.
    k.C = int32_t(contrast * 256 + 0.5);
    k.B = int32_t(b255);
    k.S = int32_t(saturation * 256 + 0.5);
    k.Kc = int32_t(c * 128);
    k.Ks = int32_t(s * 128);
    k.contrast = contrast;
    k.b255 = b255;
    k.c = c;
    k.s = s;
    k.saturation = saturation;
    k.forward = forward;
    k.back = back;
    return k;
}

SimdParameterBlock BuildColorAdjustRecord(FormatCode source, FormatCode destination) {
    SimdParameterBlock r{};
    BuildConversionMatrixForFormats(&r.matrix[0][0], &r.offsets[0][0], source, destination);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // Half is added away from zero because the cast truncates. A weight must stay below
            // 4.0 in size, since 4 * 8192 = 32768 no longer fits the word.
            const double m = r.matrix[i][j] * 8192;
            r.matrixFixed[i][j] = int16_t(m >= 0 ? m + 0.5 : m - 0.5);
        }
    for (int j = 0; j < 4; ++j) {
        r.offsetsFixed[j] = int16_t(r.offsets[0][j] * 128);
        r.offsetsFixed[4 + j] = int16_t(r.offsets[1][j] * 16);
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) r.C[i][j] = r.matrixFixed[i][j % 4];
    for (int j = 0; j < 8; ++j) {
        r.D[0][j] = r.offsetsFixed[j % 4];
        r.D[1][j] = r.offsetsFixed[4 + j % 4];
    }
    return r;
}

void adjustUyvaRow_scalar(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k) {
    for (int32_t x = 0; x < width; ++x) {
        uint8_t px[4];
        std::memcpy(px, src + 4 * x, 4);
        AdjustFixed(px, k);
        std::memcpy(dst + 4 * x, px, 4);
    }
}

void adjustYuvaRow_scalar(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k) {
    for (int32_t x = 0; x < width; ++x) {
        const uint8_t* p = src + 4 * x;
        uint8_t px[4] = {p[1], p[0], p[2], p[3]};
        AdjustFixed(px, k);
        const uint8_t out[4] = {px[1], px[0], px[2], px[3]};
        std::memcpy(dst + 4 * x, out, 4);
    }
}

void adjustRgb32Row_scalar(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k) {
    // This split keeps both tables alike. At width 13 the scalar table sends the whole row here, 8
    // pixels fixed and 5 double; the vector table sends only the last 5, so groups is 0 and they
    // again finish in double precision.
    const int32_t groups = width - width % 8;
    for (int32_t x = 0; x < groups; ++x) {
        uint8_t px[4];
        std::memcpy(px, src + 4 * x, 4);
        const uint8_t alpha = px[3];
        AdjustRgbFixed(px, k);
        px[3] = alpha;
        std::memcpy(dst + 4 * x, px, 4);
    }
    for (int32_t x = groups; x < width; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, src + 4 * x, 4);
        pixel = AdjustRgbPixelFlp(pixel, k);
        std::memcpy(dst + 4 * x, &pixel, 4);
    }
}

void adjustRgb24Row_scalar(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k) {
    for (int32_t x = 0; x < width; ++x) {
        // The zero only fills the alpha lane and is dropped on storing; every pixel here stays in
        // fixed point.
        uint8_t px[4] = {src[3 * x], src[3 * x + 1], src[3 * x + 2], 0};
        AdjustRgbFixed(px, k);
        std::memcpy(dst + 3 * x, px, 3);
    }
}

}  // namespace Oru
