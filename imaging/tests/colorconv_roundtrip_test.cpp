// Every pair of the floating-point engine against the BT.601 model of colorconv_images.h: the
// destination, read back through the model, shows the source picture within the rounding of the
// formats involved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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
        // The generic path passes RGB codes through unchanged (no range conversion for code 5).
        const F readAs = p.d == F::Rgb32Studio ? F::Rgb32 : p.d;
        const double tolerance = IsYccFormat(p.s) != IsYccFormat(p.d) ? 6.5 : 2.1;
        double worst = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const Rgba a = ReadPixel(p.s == F::Rgb32 && p.d == F::Rgb32Studio ? F::Rgb32 : p.s, sa, x, y);
                const Rgba b = ReadPixel(readAs, da, x, y);
                worst = std::max({worst, std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
            }
        EXPECT_LE(worst, tolerance);
    }
}

}  // namespace
