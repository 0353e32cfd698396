// Odd sizes through the conversions that subsample or pair chroma: a flat colour stays that colour
// to the last row and column, on the floating-point engine and the SIMD one alike (an odd last
// column or row repeats its own pixel; the last pixel of an odd width is written).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "imaging/colorconv/color_space_converter.h"
#include "imaging/tests/colorconv_images.h"

namespace {

using namespace colortest;
using F = Oru::FormatCode;

TEST(ColorConversionOddSizes, FlatColourToTheLastRowAndColumn) {
    struct Pair {
        F s, d;
    };
    const Pair pairs[] = {{F::Rgb32, F::Uyvy},       {F::Rgb24, F::Uyvy},        {F::Rgb24, F::Yuy2},
                          {F::Rgb32, F::Yuv420p},    {F::Rgb32, F::Yuv411p},     {F::Rgb32, F::Yuv422Block},
                          {F::Rgb32, F::UyvyAlpha},  {F::Uyv24, F::Uyvy},        {F::Uyva, F::Uyvy},
                          {F::Uyva, F::UyvyAlpha},   {F::Uyvy, F::Yuv420p},      {F::Uyvy, F::Yuv422p},
                          {F::Uyvy, F::Yuy2},        {F::Uyvy, F::Uyvy},         {F::Uyvy, F::Yuv422Block},
                          {F::Yuv422Block, F::Uyvy}, {F::Uyvy, F::Rgb32},        {F::UyvyAlpha, F::Uyvy}};
    struct Size {
        uint32_t w, h;
    };
    const Size sizes[] = {{1, 1}, {1, 3}, {5, 1}, {7, 5}, {9, 7}, {13, 3}};
    const Rgba colour{200, 40, 60, 255};
    for (const Pair& p : pairs)
        for (const Size& z : sizes)
            for (Oru::ProcessingStyleEnum style : {Oru::FloatingPointScalar, Oru::IntegerSimd}) {
                SCOPED_TRACE(testing::Message() << int(p.s) << " -> " << int(p.d) << ", " << z.w << "x" << z.h
                                                << ", style " << int(style));
                // The source has its pixels over the whole (rounded) layout; the conversion's region is
                // the destination's declared size.
                auto src = MakeImage(p.s, z.w, z.h), dst = MakeImage(p.d, z.w, z.h);
                const Access sa = AccessOf(*src), da = AccessOf(*dst);
                for (uint32_t y = 0; y < src->GetHeight(); ++y)
                    for (uint32_t x = 0; x < src->GetWidth(); ++x) WritePixel(p.s, sa, x, y, colour);
                Oru::ImageView sv(src.get()), dv(dst.get());
                Oru::Rectangle region(0, 0, int32_t(z.w), int32_t(z.h));
                sv.SetRegionOfInterest(region, Oru::WholeFrame), dv.SetRegionOfInterest(region, Oru::WholeFrame);
                Oru::ColorSpaceConverter cc;
                const int32_t r = cc.Do(sv, dv, style, nullptr, nullptr);
                if (style != Oru::FloatingPointScalar && r == Oru::kUnsupportedPair) continue;  // no SIMD kernel
                ASSERT_EQ(r, 0);
                // The flat colour as the destination holds it: one interior pixel of a large picture.
                auto big = MakeImage(p.d, 16, 8);
                auto bigSrc = MakeImage(p.s, 16, 8);
                const Access ba = AccessOf(*big), bsa = AccessOf(*bigSrc);
                for (uint32_t y = 0; y < 8; ++y)
                    for (uint32_t x = 0; x < 16; ++x) WritePixel(p.s, bsa, x, y, colour);
                Oru::ImageView bsv(bigSrc.get()), bv(big.get());
                ASSERT_EQ(Oru::ColorSpaceConverter().Do(bsv, bv, style, nullptr, nullptr), 0);
                const Rgba want = ReadPixel(p.d, ba, 4, 2);
                for (uint32_t y = 0; y < z.h; ++y)
                    for (uint32_t x = 0; x < z.w; ++x) {
                        const Rgba got = ReadPixel(p.d, da, x, y);
                        const double d = std::max({std::fabs(got.r - want.r), std::fabs(got.g - want.g),
                                                   std::fabs(got.b - want.b)});
                        EXPECT_LE(d, 2.0) << "pixel " << x << ", " << y;
                    }
            }
}

}  // namespace
