// The kernels with alpha: premultiply and un-premultiply rules over every (component, alpha), the
// documented example values, the engine's choices and libyuv.
#include <gtest/gtest.h>
#include <libyuv.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/colorconv/scalar_kernels.h"
#include "imaging/colorconv/simd/color_kernels.h"
#include "imaging/colorconv/simd_parameter_block.h"
#include "imaging/tests/colorconv_images.h"

namespace {

using namespace Oru;
using colortest::MakeImage;
using F = FormatCode;

// Every (c, a) as one 32-bit pixel with B = G = R = c: 256 rows of 256.
std::vector<uint32_t> RgbGrid() {
    std::vector<uint32_t> px(65536);
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t c = 0; c < 256; ++c) px[a * 256 + c] = c * 0x010101u | a << 24;
    return px;
}
const uint8_t* Bytes(const std::vector<uint32_t>& v) { return reinterpret_cast<const uint8_t*>(v.data()); }
uint8_t* Bytes(std::vector<uint32_t>& v) { return reinterpret_cast<uint8_t*>(v.data()); }

// Every form of premultiplying gives c a / 255 rounded to nearest (no exact halves occur), its vector
// bodies and per-pixel rests alike, so the picture is the same at every processor level.
TEST(AlphaKernels, PremultiplyRulesOverEveryComponentAndAlpha) {
    const std::vector<uint32_t> grid = RgbGrid();
    std::vector<uint32_t> p1(65536), p2(65536), p3(65536);
    ShapeRgb32Scalar(Bytes(grid), Bytes(p1), 256, 256, 1024, 1024);
    ShapePackedSse2(Bytes(grid), Bytes(p2), 256, 256, 1024, 1024);  // whole groups of 16: the body
    ShapePackedSse2(Bytes(grid), Bytes(p3), 1, 65536, 4, 4);        // one pixel a row: the rest
    for (uint32_t i = 0; i < 65536; ++i) {
        const uint32_t c = i & 255, a = i >> 8;
        ASSERT_EQ(p1[i], p2[i]) << c << " " << a;
        ASSERT_EQ(p1[i], p3[i]) << c << " " << a;
        ASSERT_EQ(p1[i] & 0xFF, uint32_t(std::lround(c * a / 255.0))) << c << " " << a;
    }
    // 4:2:2: the SIMD body against the scalar rule, 128 + (c - 128) a / 255 and 16 + (y - 16) a / 255
    // rounded half away from zero. Row a holds alpha a and the words (k, k, k, k) for every k, so that
    // each component value meets each alpha once as Cb and once as Y0.
    std::vector<uint8_t> colour(1024 * 256), alpha(512 * 256), body(colour.size()), scalar(colour.size());
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t k = 0; k < 256; ++k) std::memset(&colour[1024 * a + 4 * k], int(k), 4);
        std::memset(&alpha[512 * a], int(a), 512);
    }
    ShapePlanarAlphaSse2(colour.data(), alpha.data(), body.data(), nullptr, 512, 256, 1024, 512, 1024, 0);
    ShapeUyvyAlphaScalar(colour.data(), alpha.data(), scalar.data(), nullptr, 512, 256, 1024, 512, 1024, 0);
    EXPECT_EQ(body, scalar);
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t k = 0; k < 256; ++k) {
            const double cb = 128 + (double(k) - 128) * a / 255, y = 16 + (double(k) - 16) * a / 255;
            ASSERT_EQ(body[1024 * a + 4 * k], uint8_t(std::lround(cb))) << k << " " << a;
            ASSERT_EQ(body[1024 * a + 4 * k + 1], uint8_t(std::lround(y))) << k << " " << a;
        }
}

TEST(AlphaKernels, UnpremultiplyRules) {
    // U1 (scalar): of the 615 (c <= a) whose exact quotient 255 c / a ends in a half, 92 go down.
    int halves = 0, low = 0;
    for (uint32_t a = 1; a < 256; ++a)
        for (uint32_t c = 0; c <= a; ++c) {
            if ((510 * c) % (2 * a) != a) continue;
            ++halves;
            uint32_t in = c * 0x010101u | a << 24, out;
            UnshapeRgb32Scalar(reinterpret_cast<uint8_t*>(&in), reinterpret_cast<uint8_t*>(&out), 1, 1, 4, 4);
            if ((out & 0xFF) == (510 * c) / (2 * a)) ++low;
        }
    EXPECT_EQ(halves, 615);
    EXPECT_EQ(low, 92);
    // Component 1 with alpha 2: scalar 128, the SSE2 body 127, the SSE2 rest 128; 11 with 22: 127;
    // 200 with alpha 1: 255 everywhere; alpha 255 keeps the colour; alpha 0 gives 0.
    struct Case {
        uint32_t c, a, scalar, body, rest;
    };
    const Case cases[] = {{1, 2, 128, 127, 128}, {11, 22, 127, 127, 128}, {200, 1, 255, 255, 255},
                          {77, 255, 77, 77, 77},  {9, 0, 0, 0, 0}};
    for (const Case& k : cases) {
        std::vector<uint32_t> in(16, k.c * 0x010101u | k.a << 24), s(16), b(16), r(1);
        UnshapeRgb32Scalar(Bytes(in), Bytes(s), 16, 1, 64, 64);
        UnshapeRgb32Sse2(Bytes(in), Bytes(b), 16, 1, 64, 64);
        UnshapeRgb32Sse2(Bytes(in), Bytes(r), 1, 1, 4, 4);
        EXPECT_EQ(s[0] & 0xFF, k.scalar) << k.c << "/" << k.a;
        EXPECT_EQ(b[0] & 0xFF, k.body) << k.c << "/" << k.a;
        EXPECT_EQ(r[0] & 0xFF, k.rest) << k.c << "/" << k.a;
        EXPECT_EQ(b[0] >> 24, k.a);
    }
    // U5 (the SIMD 4:2:2 body) is within one of 255 d / a rounded half to even, over every
    // (component, alpha) of valid premultiplied luma.
    std::vector<uint8_t> colour(4 * 16), alpha(32), out(colour.size());
    int worst = 0;
    for (int a = 1; a < 256; ++a)
        for (int d = 0; d <= std::min(a, 239); ++d) {
            for (int k = 0; k < 16; ++k) colour[4 * k + 1] = colour[4 * k + 3] = uint8_t(16 + d), colour[4 * k] = colour[4 * k + 2] = 128;
            std::memset(alpha.data(), a, 32);
            UnshapeUyvyAlphaSse2(colour.data(), alpha.data(), out.data(), nullptr, 32, 1, 64, 32, 64, 0);
            const double exact = std::nearbyint(255.0 * d / a);
            worst = std::max(worst, int(std::fabs(double(out[1] - 16) - std::min(exact, 239.0))));
        }
    EXPECT_LE(worst, 1);
    // Luma 17 with alpha 2: scalar (U4) 143, the per-pixel rest (U6) 144; alpha 0: 16 and 128.
    uint8_t word[4] = {128, 17, 128, 17}, a2[2] = {2, 2}, o1[4], o2[4];
    UnshapeUyvyAlphaScalar(word, a2, o1, nullptr, 2, 1, 4, 2, 4, 0);
    UnshapeUyvyAlphaSse2(word, a2, o2, nullptr, 2, 1, 4, 2, 4, 0);
    EXPECT_EQ(o1[1], 143);
    EXPECT_EQ(o2[1], 144);
    uint8_t odd[4] = {60, 99, 200, 44}, zero[2] = {0, 0};
    UnshapeUyvyAlphaSse2(odd, zero, o2, nullptr, 2, 1, 4, 2, 4, 0);
    EXPECT_EQ(std::vector<uint8_t>(o2, o2 + 4), (std::vector<uint8_t>{128, 16, 128, 16}));
}

// The un-premultiplying forms keep results of their own: over every valid (c <= a) of 32-bit RGB,
// the SSE2 body (whole groups of 16) and its per-pixel rest stay within one of the scalar form, and
// do differ from it. Pinned so that neither side is brought to the other without a decision.
TEST(AlphaKernels, UnpremultiplyFormsStayWithinOneOfEachOther) {
    const std::vector<uint32_t> grid = RgbGrid();
    std::vector<uint32_t> scalar(65536), body(65536), rest(65536);
    UnshapeRgb32Scalar(Bytes(grid), Bytes(scalar), 256, 256, 1024, 1024);
    UnshapeRgb32Sse2(Bytes(grid), Bytes(body), 256, 256, 1024, 1024);
    UnshapeRgb32Sse2(Bytes(grid), Bytes(rest), 1, 65536, 4, 4);
    int worst = 0, bodyDiffers = 0, restDiffers = 0;
    for (uint32_t a = 1; a < 256; ++a)
        for (uint32_t c = 0; c <= a; ++c) {
            const uint32_t i = a * 256 + c;
            for (int k = 0; k < 4; ++k) {
                const int s = int((scalar[i] >> (8 * k)) & 0xFF), b = int((body[i] >> (8 * k)) & 0xFF),
                          r = int((rest[i] >> (8 * k)) & 0xFF);
                worst = std::max({worst, std::abs(s - b), std::abs(s - r)});
                bodyDiffers += s != b, restDiffers += s != r;
            }
        }
    EXPECT_EQ(worst, 1);
    EXPECT_GT(bodyDiffers, 0);
    EXPECT_GT(restDiffers, 0);
    std::printf("[ bounds ] un-premultiply: worst %d, body differs in %d samples, rest in %d\n", worst, bodyDiffers,
                restDiffers);
}

TEST(AlphaKernels, PremultiplyNumbers) {
    // 127 with alpha 1: 0 in every path, the rest of a ShapePackedSse2 row too.
    std::vector<uint32_t> in(17, 0x017F7F7Fu), out(17);
    ShapePackedSse2(Bytes(in), Bytes(out), 17, 1, 68, 68);
    EXPECT_EQ(out[0], 0x01000000u);
    EXPECT_EQ(out[16], 0x01000000u);
    for (bool isse : {true, false}) {
        ShapeRgb32Mmx(Bytes(in), Bytes(out), 17, 1, 68, 68, isse);
        EXPECT_EQ(out[16], 0x01000000u);
    }
    // 4:2:2 chroma 0 with alpha 1 (d a = -128): 127 in the SIMD bodies as in the scalar rule.
    std::vector<uint8_t> colour(4 * 8, 0), alpha(16, 1), body(colour.size()), scalar(colour.size());
    ShapePlanarAlphaSse2(colour.data(), alpha.data(), body.data(), nullptr, 16, 1, 32, 16, 32, 0);
    ShapeUyvyAlphaMmx(colour.data(), alpha.data(), scalar.data(), nullptr, 2, 1, 32, 16, 32, 0, true);  // below the step
    EXPECT_EQ(body[0], 127);
    EXPECT_EQ(scalar[0], 127);
    // An odd 4:2:2 width keeps the last word's Y1 and touches no alpha byte at or past the width.
    uint8_t word[8] = {200, 200, 200, 200, 100, 100, 100, 0xEE}, al[4] = {128, 128, 128, 0xEE}, dstAlpha[4] = {0, 0, 0, 0xAB};
    uint8_t dst[8];
    std::memcpy(dst, word, 8);
    ShapePlanarAlphaSse2(word, al, dst, dstAlpha, 3, 1, 8, 4, 8, 4);
    EXPECT_EQ(dst[7], 0xEE);
    EXPECT_EQ(dstAlpha[3], 0xAB);
    EXPECT_EQ(dstAlpha[2], 128);
}

// The engine's choices for the premultiplied pairs.
TEST(AlphaKernels, EngineSteps) {
    // Uyvy -> UyvyAlphaPremul with alpha byte 100: an alpha plane of 100, the colour premultiplied
    // in place; with 255 the colour unchanged.
    for (uint8_t alphaByte : {uint8_t(100), uint8_t(255)}) {
        auto src = MakeImage(F::Uyvy, 16, 2), dst = MakeImage(F::UyvyAlphaPremul, 16, 2);
        const uint8_t px[4] = {200, 235, 50, 100};
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t k = 0; k < 8; ++k) std::memcpy(src->GetMemoryPointer(0) + y * src->GetPitch(0) + 4 * k, px, 4);
        ImageView sv(src.get()), dv(dst.get());
        ColorSpaceConverter cc;
        cc.SetAlphaChannel(alphaByte);
        ASSERT_EQ(cc.Do(sv, dv, IntegerSimd, nullptr, nullptr), 0);
        const uint8_t* c = dst->GetMemoryPointer(0);
        EXPECT_EQ(dst->GetMemoryPointer(3)[5], alphaByte);
        const int expected = alphaByte == 255 ? 235 : 16 + int(std::lround(219 * 100 / 255.0));
        EXPECT_EQ(c[1], expected);
    }
    // UyvyAlpha -> Uyvy: into a destination marked premultiplied the colour is premultiplied by the
    // source alpha; into a straight one it is copied.
    for (ShapedEnum shaping : {Shaped, Straight}) {
        auto src = MakeImage(F::UyvyAlpha, 16, 1), dst = MakeImage(F::Uyvy, 16, 1);
        dst->SetPixelShaping(shaping);
        std::memset(src->GetMemoryPointer(0), 235, src->GetMemorySize(0));
        std::memset(src->GetMemoryPointer(3), 0, src->GetMemorySize(3));
        ImageView sv(src.get()), dv(dst.get());
        ColorSpaceConverter cc;
        ASSERT_EQ(cc.Do(sv, dv, IntegerSimd, nullptr, nullptr), 0);
        EXPECT_EQ(dst->GetMemoryPointer(0)[1], shaping == Shaped ? 16 : 235);
        EXPECT_EQ(dst->GetMemoryPointer(0)[0], shaping == Shaped ? 128 : 235);
    }
    // Rgb32 -> UyvyAlphaPremul with alpha 0 gives 16 / 128 / 128; the source alpha reaches the alpha
    // plane unchanged; a transparent neutral premultiplied pixel comes back black with alpha 0.
    {
        auto src = MakeImage(F::Rgb32, 16, 1), dst = MakeImage(F::UyvyAlphaPremul, 16, 1), back = MakeImage(F::Rgb32, 16, 1);
        for (uint32_t x = 0; x < 16; ++x) {
            const uint32_t p = x == 0 ? 0x00FF8040u : 0xFF000000u | (x * 0x0F0F0Fu) | ((x * 17) & 0xFF) << 24;
            std::memcpy(src->GetMemoryPointer(0) + 4 * x, &p, 4);
        }
        ImageView sv(src.get()), dv(dst.get()), bv(back.get());
        ColorSpaceConverter cc;
        ASSERT_EQ(cc.Do(sv, dv, IntegerSimd, nullptr, nullptr), 0);
        const uint8_t* c = dst->GetMemoryPointer(0);
        EXPECT_EQ(c[0], 128);
        EXPECT_EQ(c[1], 16);
        EXPECT_EQ(c[2], 128);
        for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(dst->GetMemoryPointer(3)[x], src->GetMemoryPointer(0)[4 * x + 3]) << x;
        ASSERT_EQ(cc.Do(dv, bv, IntegerSimd, nullptr, nullptr), 0);
        uint32_t first;
        std::memcpy(&first, back->GetMemoryPointer(0), 4);
        EXPECT_EQ(first, 0u);
    }
}

TEST(AlphaKernels, PlusFunctionNumbers) {
    const SimdParameterBlock b = BuildSimdParameterBlock(F::Rgb32Clamped, F::Uyva, nullptr, nullptr);
    auto run = [&](PlusFunctionKernel k, uint32_t pixel, uint32_t width, bool isse) {
        std::vector<uint32_t> in(width, pixel), out(width);
        k(Bytes(in), Bytes(out), width, 1, int32_t(4 * width), int32_t(4 * width), b, isse);
        return out;
    };
    // (255, 255, 255) converts like (235, 235, 235); plus 6 gives alpha 255; plus 1 gives 255 - A,
    // in the groups and in the tail (width 9: eight in groups, one in the tail, in both loops; width
    // 7 with the integer-SSE loop: all in the tail).
    for (bool isse : {true, false})
        for (uint32_t width : {7u, 9u}) {
            EXPECT_EQ(run(ConvertRgb32ClampedToUyvaPlus0Mmx, 0x40FFFFFFu, width, isse),
                      run(ConvertRgb32ClampedToUyvaPlus0Mmx, 0x40EBEBEBu, width, isse));
            for (uint32_t v : run(ConvertRgb32ClampedToUyvaPlus6Mmx, 0x12808080u, width, isse)) EXPECT_EQ(v >> 24, 255u);
            for (uint32_t v : run(ConvertRgb32ClampedToUyvaPlus1Mmx, 0x30808080u, width, isse)) EXPECT_EQ(v >> 24, 255u - 0x30);
            for (uint32_t v : run(ConvertRgb32ClampedToUyvaPlus2Mmx, 0x00808080u, width, isse)) EXPECT_EQ(v, 0u);
        }
    // Plus 2 with a converted colour of exactly 200 and alpha 200: 157 in the groups, 156 in the tail.
    // An identity matrix with zero offsets passes B = 200 straight through as Cb.
    std::vector<double> m(16, 0.0), o(8, 0.0);
    for (int i = 0; i < 4; ++i) m[5 * i] = 1;
    const SimdParameterBlock identity = BuildSimdParameterBlock(F::Rgb32Clamped, F::Uyva, m.data(), o.data());
    std::vector<uint32_t> in(9, 0xC8C8C8C8u), out(9);
    ConvertRgb32ClampedToUyvaPlus2Mmx(Bytes(in), Bytes(out), 9, 1, 36, 36, identity, true);
    EXPECT_EQ(out[0] & 0xFF, 157u);
    EXPECT_EQ(out[8] & 0xFF, 156u);
    // The engine answers 5 for a plus function above 6, and writes nothing.
    uint32_t src[4] = {}, dst[4] = {7, 7, 7, 7};
    ColorSpaceConverter cc;
    cc.SetPlusFunction(7);
    EXPECT_EQ(cc.Do(src, dst, 4, 1, 16, 16, uint32_t(F::Rgb32Clamped), uint32_t(F::Uyva), 2, nullptr, nullptr), 5);
    EXPECT_EQ(dst[0], 7u);
}

// libyuv's attenuate within one on every (c, a); un-premultiplying of valid data (c <= a) against
// the exact quotient beside libyuv's unattenuate.
TEST(AlphaKernels, AgainstLibyuv) {
    const std::vector<uint32_t> grid = RgbGrid();
    std::vector<uint32_t> ours(65536), theirs(65536);
    ShapePackedSse2(Bytes(grid), Bytes(ours), 256, 256, 1024, 1024);
    libyuv::ARGBAttenuate(Bytes(grid), 1024, Bytes(theirs), 1024, 256, 256);
    int worst = 0;
    for (uint32_t i = 0; i < 65536; ++i)
        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(int((ours[i] >> 8 * k) & 0xFF) - int((theirs[i] >> 8 * k) & 0xFF)));
    EXPECT_LE(worst, 1) << "ARGBAttenuate";
    // Un-premultiply valid data (c <= a).
    std::vector<uint32_t> valid(65536);
    for (uint32_t i = 0; i < 65536; ++i) {
        const uint32_t c = i & 255, a = i >> 8;
        valid[i] = std::min(c, a) * 0x010101u | a << 24;
    }
    // Un-premultiplying floors (255 c / a within one below the exact quotient); libyuv's own table
    // lands up to two from it, so the two can lie three apart. Both against the exact quotient.
    UnshapeRgb32Sse2(Bytes(valid), Bytes(ours), 256, 256, 1024, 1024);
    libyuv::ARGBUnattenuate(Bytes(valid), 1024, Bytes(theirs), 1024, 256, 256);
    int oursWorst = 0, theirsWorst = 0;
    for (uint32_t i = 256; i < 65536; ++i) {
        const uint32_t a = i >> 8, c = std::min(i & 255, a);
        const int exact = int(std::lround(255.0 * c / a));
        oursWorst = std::max(oursWorst, std::abs(int(ours[i] & 0xFF) - exact));
        theirsWorst = std::max(theirsWorst, std::abs(int(theirs[i] & 0xFF) - exact));
    }
    EXPECT_LE(oursWorst, 1) << "UnshapeRgb32Sse2";
    EXPECT_LE(theirsWorst, 2) << "ARGBUnattenuate";
}

}  // namespace
