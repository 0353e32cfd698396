// Every pair of the floating-point engine against the BT.601 model of colorconv_images.h: the
// destination, read back through the model, shows the source picture within the rounding of the
// formats involved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/tests/colorconv_images.h"

namespace {

using namespace colortest;
using F = FormatCode;

struct Pair {
    F s, d;
};

// The pairs the floating-point engine serves (Rgb24 -> Rgb32PremulDesc2 is covered by the raw-pointer
// tests: no image classifies as that code).
const Pair kPairs[] = {
    {F::Rgb32, F::Rgb32}, {F::Uyva, F::Uyva}, {F::Rgb32Clamped, F::Rgb32Clamped},
    {F::Rgb32StudioClamped, F::Rgb32StudioClamped}, {F::Rgb32Studio, F::Rgb32Studio}, {F::Yuva, F::Yuva},
    {F::Rgb32Premul, F::Rgb32Premul}, {F::UyvaPremul, F::UyvaPremul}, {F::Uyvy, F::Uyvy}, {F::UyvyAlpha, F::Uyvy},
    {F::UyvyAlpha, F::UyvyAlpha}, {F::Uyvy, F::UyvyAlpha}, {F::Rgb24, F::Rgb24}, {F::Rgb32, F::Uyva},
    {F::Rgb32Studio, F::Uyva}, {F::Uyva, F::Rgb32}, {F::Uyva, F::Rgb32Studio}, {F::Rgb32Clamped, F::Uyva},
    {F::Rgb32StudioClamped, F::Uyva}, {F::Yuv420p, F::Rgb32}, {F::Yuv420p, F::Rgb32Studio},
    {F::Yuv420pInterlaced, F::Rgb32}, {F::Yuv420pInterlaced, F::Rgb32Studio}, {F::Yuv411p, F::Rgb32},
    {F::Yuv411p, F::Rgb32Studio}, {F::Rgb32, F::Yuv420p}, {F::Rgb32, F::Yuv420pInterlaced}, {F::Rgb32, F::Yuv411p},
    {F::Rgb32Studio, F::Yuv411p}, {F::Rgb32, F::Yuv422Block}, {F::Rgb32Studio, F::Yuv422Block},
    {F::Uyvy, F::Yuv420p}, {F::Uyvy, F::Yuv422p}, {F::Uyvy, F::Yuv422Block}, {F::Yuv422Block, F::Uyvy},
    {F::Uyvy, F::Rgb32}, {F::Uyvy, F::Rgb32Studio}, {F::Yuy2, F::Rgb32}, {F::Yuy2, F::Rgb32Studio},
    {F::Uyvy, F::Rgb24}, {F::UyvyAlpha, F::Rgb24}, {F::Yuy2, F::Rgb24}, {F::Rgb32, F::Uyvy},
    {F::Rgb32Studio, F::Uyvy}, {F::Rgb32Premul, F::Uyvy}, {F::Rgb24, F::Uyvy}, {F::Rgb24, F::Yuy2},
    {F::Rgb32, F::Yuva}, {F::Rgb32Premul, F::YuvaPremul}, {F::Rgb32, F::YuvaPremul}, {F::Rgb32, F::Rgb24},
    {F::Rgb24, F::Rgb32}, {F::Uyva, F::Uyvy}, {F::Uyvy, F::Uyva}, {F::Uyvy, F::Yuy2}, {F::Yuy2, F::Uyvy},
    {F::Uyvy, F::Yuva}, {F::Uyvy, F::YuvaPremul}, {F::Uyvy, F::Yuv24}, {F::Yuv24, F::Uyvy}, {F::Uyv24, F::Uyvy},
    {F::Rgb32, F::Rgb32Premul}, {F::Rgb32Premul, F::Rgb32}, {F::UyvyAlpha, F::UyvyAlphaPremul},
    {F::UyvyAlphaPremul, F::UyvyAlpha}, {F::Uyva, F::UyvyAlpha}, {F::UyvaPremul, F::UyvyAlphaPremul},
    {F::UyvyAlpha, F::Uyva}, {F::UyvyAlphaPremul, F::UyvaPremul}, {F::Yuva, F::UyvyAlpha},
    {F::UyvyAlpha, F::Rgb32}, {F::UyvyAlpha, F::Rgb32Studio}, {F::UyvyAlpha, F::Rgb32Premul},
    {F::UyvyAlphaPremul, F::Rgb32}, {F::UyvyAlphaPremul, F::Rgb32Studio}, {F::UyvyAlphaPremul, F::Yuva},
    {F::UyvyAlpha, F::Yuva}, {F::UyvyAlphaPremul, F::YuvaPremul}, {F::UyvyAlpha, F::YuvaPremul},
    {F::Rgb32, F::UyvyAlpha}, {F::Rgb32Studio, F::UyvyAlpha}, {F::Rgb32, F::UyvyAlphaPremul},
    {F::Rgb32Studio, F::UyvyAlphaPremul}, {F::Rgb32Premul, F::UyvyAlpha},
};

bool IsYccFormat(F c) {
    return !(c == F::Rgb32 || c == F::Rgb32Clamped || c == F::Rgb32StudioClamped || c == F::Rgb32Studio ||
             c == F::Rgb32Premul || c == F::Rgb24);
}

TEST(FloatEngine, EveryPairMatchesTheBt601Model) {
    const uint32_t w = 48, h = 24;  // whole 4:1:1 groups and interlaced 4:2:0 row groups
    double worstOverall = 0;
    for (const Pair& p : kPairs) {
        SCOPED_TRACE(testing::Message() << int(p.s) << " -> " << int(p.d));
        auto src = MakeImage(p.s, w, h);
        auto dst = MakeImage(p.d, w, h);
        ASSERT_EQ(Oru::ClassifyImage(*src), p.s);
        ASSERT_EQ(Oru::ClassifyImage(*dst), p.d);
        const Access sa = AccessOf(*src), da = AccessOf(*dst);
        for (uint32_t y = 0; y < src->GetHeight(); ++y)
            for (uint32_t x = 0; x < src->GetWidth(); ++x) WritePixel(p.s, sa, x, y, SmoothPixel(x, y, 1));
        Oru::ColorSpaceConverter cc;
        Oru::ImageView sv(src.get()), dv(dst.get());
        ASSERT_EQ(cc.Do(sv, dv, Oru::FloatingPointScalar, nullptr, nullptr), 0);
        // Budget in RGB codes: a chroma code is worth up to 2.02 (the B gain), a luma code 1.16.
        // Within YCbCr, a floored chroma mean loses one chroma code. Between RGB and YCbCr, Y, Cb
        // and Cr truncate (one code each) and subsampled chroma adds the floored mean. Premultiplied
        // forms at alpha >= 132 lose up to three codes more.
        double tolerance = 2.1;
        if (IsYccFormat(p.s) != IsYccFormat(p.d)) tolerance = 6.5;
        if (IsPremultiplied(p.s) || IsPremultiplied(p.d)) tolerance += 3;
        double worst = 0;
        const uint32_t cw = std::min(src->GetWidth(), dst->GetWidth());
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < cw; ++x) {
                // Pairs that drop the last column of an odd width write nothing there; w is even.
                Rgba a = ReadPixel(p.s, sa, x, y);
                const Rgba b = ReadPixel(p.d, da, x, y);
                if (IsPremultiplied(p.s) && !HasAlpha(p.d)) {
                    // Premultiplied colour into a format without alpha: the picture over black.
                    a.r *= a.a / 255, a.g *= a.a / 255, a.b *= a.a / 255;
                }
                worst = std::max({worst, std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
                if (HasAlpha(p.s) && HasAlpha(p.d)) worst = std::max(worst, std::fabs(a.a - b.a));
            }
        EXPECT_LE(worst, tolerance);
        worstOverall = std::max(worstOverall, worst);
    }
    RecordProperty("worst", std::to_string(worstOverall));
}

// The generic per-pixel converter (style 6) through the same model, on pairs of every layout kind,
// including pairs no kernel serves.
TEST(GenericConverter, PairsMatchTheBt601Model) {
    const Pair pairs[] = {{F::Rgb32, F::Uyva},       {F::Uyvy, F::Rgb24},   {F::Rgb32, F::Yuv420p},
                          {F::Yuv422Block, F::Rgb32}, {F::Yuv411p, F::Yuy2}, {F::Yuv24, F::Rgb32Studio},
                          {F::Rgb32, F::Rgb32Studio}, {F::Yuv422p, F::Uyv24}, {F::Rgb24, F::Yuva}};
    const uint32_t w = 48, h = 24;
    for (const Pair& p : pairs) {
        SCOPED_TRACE(testing::Message() << int(p.s) << " -> " << int(p.d));
        auto src = MakeImage(p.s, w, h), dst = MakeImage(p.d, w, h);
        const Access sa = AccessOf(*src), da = AccessOf(*dst);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) WritePixel(p.s, sa, x, y, SmoothPixel(x, y, 2));
        Oru::ColorSpaceConverter cc;
        Oru::ImageView sv(src.get()), dv(dst.get());
        ASSERT_EQ(cc.Do(sv, dv, Oru::ProcessingStyleEnum(6), nullptr, nullptr), 0);
        const double tolerance = IsYccFormat(p.s) != IsYccFormat(p.d) ? 6.5 : 2.1;
        double worst = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const Rgba a = ReadPixel(p.s, sa, x, y);
                const Rgba b = ReadPixel(p.d, da, x, y);
                worst = std::max({worst, std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
            }
        EXPECT_LE(worst, tolerance);
    }
}

// Studio-range and clamped RGB into every destination at every style: each engine that converts
// the pair (the generic converter too, which styles 5 and 6 reach) reads the source by its own
// levels and clamps and writes the destination by its own, one picture in every packed 4:2:2 byte
// order alike. The model is BT.601 written here: studio RGB 16..235 stands for 0..255, clamped
// RGB holds 16..235. The picture is 4 x 4 blocks of one colour each, so every chroma cell of every
// subsampled layout sees one colour; the levels include black and white, values beyond them and
// colours at the corners of the gamut.
TEST(StudioAndClampedRgb, EveryDestinationAndStyleKeepsTheLevels) {
    struct Bgr {
        int b, g, r;
    };
    const Bgr blocks[] = {{16, 16, 16},   {235, 235, 235}, {0, 5, 10},    {240, 250, 255},
                          {126, 126, 126}, {16, 235, 16},  {200, 40, 90}, {60, 180, 220}};
    const uint32_t w = 32, h = 4;
    auto clamped = [](F code) { return code == F::Rgb32Clamped || code == F::Rgb32StudioClamped; };
    // A copy to the same code keeps its bytes; every other pair reads a clamped source held to 16..235.
    auto full = [&](F code, F to, int v) {
        double c = v;
        if (clamped(code) && to != code) c = std::clamp(c, 16.0, 235.0);
        return IsStudioRgb(code) ? (c - 16) * 255 / 219 : c;
    };
    // The SIMD kernels into 4:1:1 hold luma to 16..254 and chroma to 1..254, those into the 4:2:2:4
    // colour plane every byte to 1..254: beyond black and white a byte may sit at such a limit.
    auto limited = [](F to, int k, double v) {
        if (to == F::Yuv411p) return std::clamp(v, k == 0 ? 16.0 : 1.0, 254.0);
        if (to == F::UyvyAlpha || to == F::UyvyAlphaPremul) return std::clamp(v, 1.0, 254.0);
        return v;
    };
    const std::vector<int32_t> styles = {0, 1, 2, 3, 5, 6, 7};
    // The codes the generic converter has no rules for; it serves every other destination.
    const std::vector<F> noRules = {F::Yuv420pInterlaced, F::UyvyAlphaPremul, F::UyvyAlpha, F::UyvyAlphaMono,
                                    F::UyvyAlphaPremulMono, F::Single8};
    for (const F s : {F::Rgb32Clamped, F::Rgb32StudioClamped, F::Rgb32Studio})
        for (uint32_t code = 0; code <= uint32_t(F::Single8); ++code) {
            const F d = F(code);
            if (d == F::Rgb32PremulDesc2) continue;  // no image classifies as it
            for (const int32_t style : styles) {
                SCOPED_TRACE(testing::Message() << int(s) << " -> " << int(d) << " at style " << style);
                auto src = MakeImage(s, w, h);
                const F twin = d == F::UyvyAlphaMono        ? F::UyvyAlpha
                               : d == F::UyvyAlphaPremulMono ? F::UyvyAlphaPremul
                                                             : d;
                auto dst = MakeImage(twin, w, h);
                if (d == F::UyvyMono || d == F::UyvyAlphaMono || d == F::UyvyAlphaPremulMono)
                    dst->SetColor(Oru::ColorMonochrome);
                ASSERT_EQ(Oru::ClassifyImage(*dst), d);
                const Access sa = AccessOf(*src), da = AccessOf(*dst);
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) {
                        const Bgr& c = blocks[x / 4];
                        uint8_t* p = sa.at(0, 4 * x, y);
                        p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r), p[3] = 255;
                    }
                Oru::ColorSpaceConverter cc;
                Oru::ImageView sv(src.get()), dv(dst.get());
                const int32_t r = cc.Do(sv, dv, Oru::ProcessingStyleEnum(style), nullptr, nullptr);
                ASSERT_TRUE(r == Oru::kSuccess || r == Oru::kUnsupportedPair) << "answer " << r;
                if (style == 6) {
                    EXPECT_EQ(r == Oru::kSuccess, std::find(noRules.begin(), noRules.end(), d) == noRules.end());
                }
                if (r != Oru::kSuccess) continue;
                for (uint32_t x = 0; x < w; ++x) {
                    const Bgr& c = blocks[x / 4];
                    const double B = full(s, d, c.b), G = full(s, d, c.g), R = full(s, d, c.r);
                    // Expected bytes and the bytes found, in the destination's own terms.
                    double want[3];
                    int got[3];
                    if (IsYccFormat(d)) {
                        const double l = 0.299 * R + 0.587 * G + 0.114 * B;
                        want[0] = 16 + 219 * l / 255;
                        want[1] = 128 + 224 * (B - l) / 1.772 / 255;
                        want[2] = 128 + 224 * (R - l) / 1.402 / 255;
                        double yy, cb, cr, alpha;
                        ASSERT_TRUE(ReadYccBytes(d, da, x, 1, yy, cb, cr, alpha));
                        got[0] = int(yy), got[1] = int(cb), got[2] = int(cr);
                    } else {
                        const bool studio = IsStudioRgb(d);
                        const double in[3] = {B, G, R};
                        for (int k = 0; k < 3; ++k) {
                            double v = studio ? 16 + in[k] * 219 / 255 : in[k];
                            v = std::clamp(v, 0.0, 255.0);
                            if (clamped(d) && d != s) v = std::clamp(v, 16.0, 235.0);
                            want[k] = v;
                        }
                        const uint8_t* q = da.at(0, (d == F::Rgb24 ? 3 : 4) * x, 1);
                        got[0] = q[0], got[1] = q[1], got[2] = q[2];
                    }
                    // Black and white of a studio source are exact in every layout: Y 16 and 235, chroma 128.
                    if (IsStudioRgb(s) && IsYccFormat(d) && x < 8) {
                        EXPECT_EQ(std::vector<int>(got, got + 3), (std::vector<int>{x < 4 ? 16 : 235, 128, 128}))
                            << "pixel " << x;
                    }
                    for (int k = 0; k < 3; ++k) {
                        const double v = std::clamp(want[k], 0.0, 255.0), l = limited(d, k, v);
                        EXPECT_TRUE((got[k] >= v - 1.6 && got[k] <= v + 0.6) || (got[k] >= l - 1.6 && got[k] <= l + 0.6))
                            << "pixel " << x << " component " << k << ": " << got[k] << " for " << v;
                    }
                }
            }
        }
}

}  // namespace
