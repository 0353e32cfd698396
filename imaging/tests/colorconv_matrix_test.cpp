#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "imaging/colorconv/conversion_matrix.h"
#include "imaging/colorconv/simd_parameter_block.h"

namespace {

using namespace Oru;

TEST(ConversionMatrix, RoundedNumeratorsAndOffsetsOfEveryType) {
    struct Case {
        int type;
        int rows[3][3];
        double pre[4], post[4];
    };
    const Case cases[] = {
        {0, {{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {1, {{7096, 4096, 0}, {-1378, 4096, -2860}, {0, 4096, 5614}}, {-128, -16, -128, 0}, {16, 16, 16, 0}},
        {2, {{2095, -1388, -707}, {467, 2404, 1225}, {-341, -1754, 2095}}, {-16, -16, -16, 0}, {128, 16, 128, 0}},
        {3, {{1799, -1192, -607}, {401, 2065, 1052}, {-293, -1506, 1799}}, {0, 0, 0, 0}, {128, 16, 128, 0}},
        {4, {{8263, 4769, 0}, {-1605, 4769, -3330}, {0, 4769, 6537}}, {-128, -16, -128, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        double m[4][4], o[2][4];
        BuildConversionMatrix(m, o, c.type);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) EXPECT_EQ(m[i][j] * 4096, c.rows[i][j]) << c.type << " " << i << j;
            EXPECT_EQ(m[i][3], 0.0);
            EXPECT_EQ(m[3][i], 0.0);
        }
        EXPECT_EQ(m[3][3], 1.0);
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(o[0][j], c.pre[j]) << c.type;
            EXPECT_EQ(o[1][j], c.post[j]) << c.type;
        }
    }
    // A type outside 0..4 leaves the matrix as given, only scaled and rounded.
    double m[4][4] = {{0.5 / 4096, -0.5 / 4096, 0.3, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    double o[2][4] = {{1, 0, 0, 0}, {0, 0, 0, 0}};
    BuildConversionMatrix(m, o, 9);
    EXPECT_EQ(m[0][0], 1.0 / 4096);   // a half rounds away from zero
    EXPECT_EQ(m[0][1], -1.0 / 4096);
    EXPECT_EQ(m[0][2], 1229.0 / 4096);
    EXPECT_EQ(o[0][0], 256.0);
    EXPECT_EQ(SelectConversionRanges(5, m, o), 1);
}

// BT.601 from its definition (Kr 0.299, Kb 0.114), written independently of the builder.
TEST(ConversionMatrix, AgreesWithAnIndependentBt601Model) {
    const double kr = 0.299, kb = 0.114, kg = 1 - kr - kb;
    // Full-range R, G, B (0..255) to studio Y, Cb, Cr.
    auto toYcc = [&](double b, double g, double r, double out[3]) {
        const double y = kr * r + kg * g + kb * b;  // 0..255
        out[1] = 16 + 219 * y / 255;
        out[0] = 128 + 224 * (b - y) / (2 * (1 - kb)) / 255;
        out[2] = 128 + 224 * (r - y) / (2 * (1 - kr)) / 255;
    };
    double m3[4][4], o3[2][4], m4[4][4], o4[2][4];
    BuildConversionMatrix(m3, o3, 3);
    BuildConversionMatrix(m4, o4, 4);
    for (int b = 0; b < 256; b += 51)
        for (int g = 0; g < 256; g += 51)
            for (int r = 0; r < 256; r += 51) {
                double ref[3];
                toYcc(b, g, r, ref);
                const double in[3] = {double(b), double(g), double(r)};
                for (int i = 0; i < 3; ++i) {
                    double v = o3[1][i];
                    for (int j = 0; j < 3; ++j) v += m3[i][j] * (in[j] + o3[0][j]);
                    // Coefficients are rounded to 1/4096: three of them over 255 levels.
                    EXPECT_NEAR(v, ref[i], 3 * 255.0 / 8192 + 1e-9);
                }
                // And back: type 4 inverts type 3 within the same rounding.
                double back[3];
                for (int i = 0; i < 3; ++i) {
                    back[i] = o4[1][i];
                    for (int j = 0; j < 3; ++j) back[i] += m4[i][j] * (ref[j] + o4[0][j]);
                    EXPECT_NEAR(back[i], in[i], 0.35);
                }
            }
    // White and black through the rounded matrix.
    const double white = (m3[1][0] + m3[1][1] + m3[1][2]) * 255 + 16;
    EXPECT_NEAR(white, 235.016, 0.001);
    EXPECT_EQ(white, 3518.0 * 255 / 4096 + 16);
    EXPECT_EQ((m3[0][0] + m3[0][1] + m3[0][2]) * 255 + 128, 128.0);
    EXPECT_EQ(ConvertPixel32ByMatrix(0x00FFFFFF, &m3[0][0], &o3[0][0]) & 0xFFFFFF, 0x80EB80u);
    const uint32_t black = ConvertPixel32ByMatrix(0x00801080, &m4[0][0], &o4[0][0]);
    EXPECT_EQ(black & 0xFFFFFF, 0u);
    EXPECT_EQ(ConvertPixel32ByMatrix(0x0080EB80, &m4[0][0], &o4[0][0]) & 0xFFFFFF, 0xFEFEFEu);  // 254.98 -> 254
}

TEST(ConversionMatrix, TypeByFormatPair) {
    using F = FormatCode;
    struct Case {
        F s, d;
        int type;
    };
    const Case cases[] = {
        {F::Rgb32, F::Uyvy, 3},          {F::Rgb32, F::UyvyAlpha, 3},    {F::Rgb32Clamped, F::Uyva, 3},
        {F::Rgb24, F::Yuy2, 3},          {F::Rgb32Premul, F::Uyvy, 3},   {F::Rgb32StudioClamped, F::Uyva, 2},
        {F::Rgb32Studio, F::Yuv411p, 2}, {F::Uyva, F::Rgb32Studio, 1},   {F::Uyva, F::Rgb32Clamped, 4},
        {F::Uyvy, F::Rgb24, 4},          {F::Yuv411p, F::Rgb32, 4},      {F::Yuy2, F::Rgb32Studio, 1},
        {F::UyvyAlpha, F::Rgb32Premul, 4}, {F::Yuv422Block, F::Rgb32, 0}, {F::Rgb32Studio, F::Yuv420p, 0},
        {F::Rgb32, F::Rgb32, 0},         {F::Rgb32, F::Yuva, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConversionTypeOfPair(c.s, c.d), c.type) << int(c.s) << "->" << int(c.d);
    double m[16], o[8];
    BuildConversionMatrixForFormats(m, o, F::Uyvy, F::Rgb32);
    EXPECT_EQ(m[0] * 4096, 8263);
    EXPECT_EQ(m[1] * 4096, 4769);
    EXPECT_EQ(o[0], -128);
    EXPECT_EQ(o[1], -16);
    EXPECT_EQ(m[15], 1.0);
}

TEST(ConversionMatrix, PixelStepClampsAndTruncates) {
    const double id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Case {
        double pre0;
        uint32_t byte0;
    };
    // 127.999 -> 127, -0.5 -> 0, 255.5 -> 255
    const Case cases[] = {{127.999 - 100, 127}, {-100.5, 0}, {155.5, 255}};
    for (const Case& c : cases) {
        const double o[8] = {c.pre0, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(ConvertPixel32ByMatrix(100, id, o) & 0xFF, c.byte0);
    }
    // Alpha passes through its two offsets whatever the matrix holds.
    const double zero[16] = {};
    const double o[8] = {0, 0, 0, 5, 0, 0, 0, 10};
    EXPECT_EQ(ConvertPixel32ByMatrix(0x64000000u, zero, o) >> 24, 115u);
}

TEST(SimdParameterBlock, GroupsAndOffsetsOfThePairs) {
    using F = FormatCode;
    struct Case {
        F s, d;
        int16_t groups[4][4];
        int16_t pre[4], post[4];
    };
    const Case cases[] = {
        {F::Rgb32, F::Uyvy,
         {{3598, -2384, -1214, 0}, {802, 4130, 2104, 0}, {-586, -3012, 3598, 0}, {0, 0, 0, 8192}},
         {0, 0, 0, 0}, {128, 16, 128, 0}},
        {F::Rgb32, F::Uyva,
         {{3598, -2384, -1214, 0}, {802, 4130, 2104, 0}, {-586, -3012, 3598, 0}, {0, 0, 0, 8192}},
         {0, 0, 0, 0}, {2048, 256, 2048, 0}},
        {F::Yuv420p, F::Rgb32,
         {{16526, -3210, 0, 0}, {9538, 9538, 9538, 0}, {0, -6660, 13074, 0}, {0, 0, 0, 8192}},
         {-2048, -256, -2048, 0}, {0, 0, 0, 0}},
        {F::Uyvy, F::Rgb32,
         {{16526, 9538, 0, 0}, {-3210, 9538, -6660, 0}, {0, 9538, 13074, 0}, {0, 0, 0, 8192}},
         {-16384, -2048, -16384, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const SimdParameterBlock b = BuildSimdParameterBlock(c.s, c.d, nullptr, nullptr);
        // Read through the raw bytes: the layout is what the kernels load.
        uint8_t raw[336];
        std::memcpy(raw, &b, sizeof raw);
        for (int g = 0; g < 4; ++g)
            for (int e = 0; e < 4; ++e) {
                int16_t four, eightA, eightB;
                std::memcpy(&four, raw + 192 + 8 * g + 2 * e, 2);
                std::memcpy(&eightA, raw + 240 + 16 * g + 2 * e, 2);
                std::memcpy(&eightB, raw + 240 + 16 * g + 8 + 2 * e, 2);
                EXPECT_EQ(four, c.groups[g][e]) << int(c.s) << "->" << int(c.d) << " " << g << e;
                EXPECT_EQ(eightA, four);
                EXPECT_EQ(eightB, four);
            }
        for (int e = 0; e < 4; ++e) {
            int16_t pre, post, pre8a, pre8b, post8a, post8b;
            std::memcpy(&pre, raw + 224 + 2 * e, 2);
            std::memcpy(&post, raw + 232 + 2 * e, 2);
            std::memcpy(&pre8a, raw + 304 + 2 * e, 2);
            std::memcpy(&pre8b, raw + 312 + 2 * e, 2);
            std::memcpy(&post8a, raw + 320 + 2 * e, 2);
            std::memcpy(&post8b, raw + 328 + 2 * e, 2);
            EXPECT_EQ(pre, c.pre[e]);
            EXPECT_EQ(post, c.post[e]);
            EXPECT_EQ(pre8a, pre);
            EXPECT_EQ(pre8b, pre);
            EXPECT_EQ(post8a, post);
            EXPECT_EQ(post8b, post);
        }
        double m[16], o[8];
        std::memcpy(m, raw, 128);
        std::memcpy(o, raw + 128, 64);
        double em[16], eo[8];
        BuildConversionMatrixForFormats(em, eo, c.s, c.d);
        EXPECT_EQ(std::memcmp(m, em, sizeof m), 0);
        EXPECT_EQ(std::memcmp(o, eo, sizeof o), 0);
    }
}

TEST(SimdParameterBlock, CallersMatrixAndOffsetsEachOnTheirOwn) {
    double m[16] = {};
    m[0] = 1.5 / 8192;     // half a unit: away from zero
    m[1] = -1.5 / 8192;
    m[2] = 4.0;            // does not fit: low 16 bits kept
    m[15] = 1.0;
    const SimdParameterBlock b = BuildSimdParameterBlock(FormatCode::Rgb32, FormatCode::Uyvy, m, nullptr);
    EXPECT_EQ(b.A[0][0], 2);
    EXPECT_EQ(b.A[0][1], -2);
    EXPECT_EQ(b.A[0][2], int16_t(uint16_t(32768)));
    EXPECT_EQ(b.M[0][0], m[0]);
    EXPECT_EQ(b.O[1][0], 128.0);  // computed offsets of the pair
    EXPECT_EQ(b.B1[0], 128);
    const double o[8] = {-0.9, 1.9, 0, 0, 10.7, 0, 0, 0};
    const SimdParameterBlock c = BuildSimdParameterBlock(FormatCode::Rgb32, FormatCode::Uyva, nullptr, o);
    EXPECT_EQ(c.B0[0], -115);  // -0.9 x 128 = -115.2, truncated
    EXPECT_EQ(c.B0[1], 243);
    EXPECT_EQ(c.B1[0], 171);   // 10.7 x 16
    EXPECT_EQ(c.matrixFixed[1][1], 4130);
    // The short builder writes only the doubles.
    double mm[16], oo[8];
    BuildSimdParameterBlock(mm, oo, FormatCode::Uyvy, FormatCode::Rgb32);
    EXPECT_EQ(mm[0] * 4096, 8263);
}

}  // namespace
