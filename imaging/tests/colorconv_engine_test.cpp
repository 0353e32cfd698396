/*
 * Checks the colour-space converter from the outside in: how an image maps to a format code, how
 * codes are adjusted for alpha, which result each processing style gives for a pair, and then the
 * scalar kernels and the row frame. The conversion tests build small images, wrap them in views,
 * run the converter and compare bytes with hand-worked values or with a second route to the same
 * answer. Destinations are often filled with a marker first, so that a skipped or stray write
 * shows. A converter keeps its matrix, offsets and alpha byte between calls, so the order of calls
 * on one converter matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/colorconv/conversion_matrix.h"
#include "imaging/colorconv/row_frame.h"
#include "imaging/colorconv/scalar_kernels.h"
#include "imaging/tests/colorconv_images.h"

namespace {

using namespace Oru;
using colortest::MakeImage;
using F = FormatCode;

// Each row describes an image by its descriptor plus the properties set after construction, since
// the format code depends on both: the same RGBA descriptor yields four different codes depending
// only on levels and clamps.
TEST(Classification, TableOfImages) {
    struct Case {
        const char* name;
        ImageDescriptor desc;
        // Kept as a plain number and cast to ColorEnum when applied, so a row can use values
        // without naming an enumerator. On the same packed 4:2:2 layout, 1 gives Uyvy, 2 gives
        // Unsupported and 3 gives UyvyMono.
        int colour;
        float blackWhiteLow, blackWhiteHigh;  // channels 0, 1 black/white, when not negative
        float clampLow, clampHigh;
        AlphaDescriptionEnum alpha;
        F code;
    };
    // Fixes what the table does not vary (8 x 4 pixels, default field packing, top-down, aspect 1)
    // so that a row shows only the properties under test. Scan style defaults to progressive
    // because just one row, interlaced 4:2:0, needs another value.
    auto D = [](ColorSpaceEnum cs, AggregateChannelSamplingEnum s, ComponentOrderEnum o, PixelPackingEnum p,
                ShapedEnum sh, ScanStyleEnum scan = Progressive) {
        return ImageDescriptor(8, 4, cs, s, o, p, scan, FieldPackingDefault, TopDown, 1.0f, sh);
    };
    // Levels are fractions of full scale, so the 8-bit studio limits 16 and 235 are divided by
    // 255.
    const float lo = 16.0f / 255, hi = 235.0f / 255;
    const Case cases[] = {
        {"RGBA", D(ColorSpaceRGB, Sampling4444, OrderRGB, Packed, Straight), 0, -1, -1, -1, -1, AlphaNew, F::Rgb32},
        {"RGBA studio levels", D(ColorSpaceRGB, Sampling4444, OrderRGB, Packed, Straight), 0, lo, hi, -1, -1, AlphaNew,
         F::Rgb32Studio},
        {"RGBA clamped", D(ColorSpaceRGB, Sampling4444, OrderRGB, Packed, Straight), 0, -1, -1, lo, hi, AlphaNew,
         F::Rgb32Clamped},
        {"RGBA studio clamped", D(ColorSpaceRGB, Sampling4444, OrderRGB, Packed, Straight), 0, lo, hi, lo, hi,
         AlphaNew, F::Rgb32StudioClamped},
        {"RGBA shaped, description 2", D(ColorSpaceRGB, Sampling4444, OrderRGB, Packed, Shaped), 0, -1, -1, -1, -1,
         AlphaShapingIgnored, F::Rgb32Premul},
        {"4:2:2 colour 2", D(ColorSpaceYCrCb, Sampling422, OrderCbYCr, Packed, Straight), 2, -1, -1, -1, -1, AlphaNew,
         F::Unsupported},
        {"4:2:2 colour 3", D(ColorSpaceYCrCb, Sampling422, OrderCbYCr, Packed, Straight), 3, -1, -1, -1, -1, AlphaNew,
         F::UyvyMono},
        {"4:2:2", D(ColorSpaceYCrCb, Sampling422, OrderCbYCr, Packed, Straight), 1, -1, -1, -1, -1, AlphaNew, F::Uyvy},
        {"4:2:0 progressive", D(ColorSpaceYCrCb, Sampling420, OrderPlanar, Planar, Straight), 0, -1, -1, -1, -1,
         AlphaNew, F::Yuv420p},
        {"4:2:0 interlaced", D(ColorSpaceYCrCb, Sampling420, OrderPlanar, Planar, Straight, InterlacedOddFirst), 0, -1,
         -1, -1, -1, AlphaNew, F::Yuv420pInterlaced},
        {"Y Cb Cr A, levels not ITU", D(ColorSpaceYCrCb, Sampling4444, OrderYCbCr, Packed, Straight), 0, 0.0f, 1.0f,
         -1, -1, AlphaNew, F::Yuva},
        {"single component", D(ColorSpaceAlpha, Sampling422, OrderPlanar, Planar, Shaped), 3, -1, -1, -1, -1, AlphaNew,
         F::Single8},
        {"4:2:2:4 shaped", D(ColorSpaceYCrCb, Sampling4224, OrderCbYCr, Packed, Shaped), 0, -1, -1, -1, -1, AlphaNew,
         F::UyvyAlphaPremul},
        {"4:2:2:4 shaped mono", D(ColorSpaceYCrCb, Sampling4224, OrderCbYCr, Packed, Shaped), 3, -1, -1, -1, -1,
         AlphaNew, F::UyvyAlphaPremulMono},
        {"4:4:4 Cb Y Cr", D(ColorSpaceYCrCb, Sampling444, OrderCbYCr, Packed, Straight), 0, -1, -1, -1, -1, AlphaNew,
         F::Uyv24},
        {"planar 4:2:2 block", D(ColorSpaceYCrCb, Sampling422, OrderPlanarBlock, Planar, Straight), 0, -1, -1, -1, -1,
         AlphaNew, F::Yuv422Block},
        {"RGB 24", D(ColorSpaceRGB, Sampling444, OrderRGB, Packed, Straight), 0, -1, -1, -1, -1, AlphaNew, F::Rgb24},
    };
    // A negative level in a row means the setter is not called and the image keeps its own
    // default, which is how the plain RGBA row differs from the studio and clamped ones. The image
    // is rebuilt for each row, so no level carries over to the next.
    for (const Case& c : cases) {
        Image image(c.desc, 16, 16);
        image.SetColor(static_cast<ColorEnum>(c.colour));
        image.SetAlphaChannelDescription(c.alpha);
        for (uint32_t ch = 0; ch < 2; ++ch) {
            if (c.blackWhiteLow >= 0) image.SetBlackAndWhiteLevel(c.blackWhiteLow, c.blackWhiteHigh, ch);
            if (c.clampLow >= 0) image.SetClampLowAndHighLevel(c.clampLow, c.clampHigh, ch);
        }
        EXPECT_EQ(ClassifyImage(image), c.code) << c.name;
    }
}

// Rows pair the codes before adjustment (s, d) with the codes expected after it (s2, d2). The
// colour number matters too: Rgb32 to Rgb32Premul under AlphaUnshapeOnlyMarks keeps its
// destination at colour 0, but falls back to plain Rgb32 at colour 1.
TEST(Classification, AlphaFixUp) {
    struct Case {
        F s, d;
        AlphaDescriptionEnum a;
        int colour;
        F s2, d2;
    };
    const Case cases[] = {
        {F::UyvyAlphaPremul, F::Rgb32, AlphaShapingIgnored, 0, F::UyvyAlpha, F::Rgb32},
        {F::UyvyAlphaPremul, F::Rgb32, AlphaNone, 0, F::UyvyAlphaPremul, F::Rgb32},
        {F::Rgb32, F::Rgb32Premul, AlphaUnshapeOnlyMarks, 0, F::Rgb32, F::Rgb32Premul},
        {F::Rgb32, F::Rgb32Premul, AlphaUnshapeOnlyMarks, 1, F::Rgb32, F::Rgb32},
        {F::UyvyAlpha, F::Rgb32Premul, AlphaShapingIgnored, 0, F::UyvyAlpha, F::Rgb32},
        {F::Rgb32Premul, F::UyvyAlpha, AlphaUnshapeOnlyMarks, 0, F::Rgb32, F::UyvyAlpha},
        {F::Rgb32, F::UyvyAlphaPremul, AlphaShapingIgnored, 0, F::Rgb32, F::UyvyAlpha},
        {F::UyvyAlpha, F::UyvyAlphaPremul, AlphaUnshapeOnlyMarks, 1, F::UyvyAlpha, F::UyvyAlpha},
        {F::Uyvy, F::Rgb32, AlphaShapingIgnored, 0, F::Uyvy, F::Rgb32},
    };
    for (const Case& c : cases) {
        // The function changes both codes in place, so it works on copies; the failure text still
        // needs the codes the row started with.
        F s = c.s, d = c.d;
        AdjustFormatCodesForAlpha(s, d, c.a, static_cast<ColorEnum>(c.colour));
        EXPECT_EQ(s, c.s2) << int(c.s) << "->" << int(c.d);
        EXPECT_EQ(d, c.d2) << int(c.s) << "->" << int(c.d);
    }
}

// A 4 x 4 matrix in 16 consecutive entries. The diagonal lies at indices 0, 5, 10 and 15, hence
// the step of 5.
std::vector<double> Identity() {
    std::vector<double> m(16, 0.0);
    for (int i = 0; i < 4; ++i) m[5 * i] = 1;
    return m;
}

// One converter serves the whole test, and each read of the matrix reports what the latest Do call
// left there. Moving a Do call therefore changes what the checks after it mean.
TEST(ColorSpaceConverter, NewConverterAndMatrixBookkeeping) {
    ColorSpaceConverter cc;
    double m[16], o[8];
    cc.GetMatrixCoef(m);
    cc.GetOffset(o);
    EXPECT_EQ(std::vector<double>(m, m + 16), Identity());
    EXPECT_EQ(std::vector<double>(o, o + 8), std::vector<double>(8, 0.0));

    auto src = MakeImage(F::Rgb32, 8, 2), dst = MakeImage(F::Uyvy, 8, 2);
    std::memset(src->GetMemoryPointer(0), 0x40, src->GetMemorySize(0));
    ImageView sv(src.get()), dv(dst.get());
    // A caller's matrix with null offsets: the matrix stays, the offsets are the pair's defaults.
    std::vector<double> mine = Identity();
    // One entry off the diagonal makes this matrix differ from the identity a new converter holds,
    // so finding it afterwards proves that Do stored the caller's matrix.
    mine[1] = 0.25;
    for (int style : {0}) {
        ASSERT_EQ(cc.Do(sv, dv, ProcessingStyleEnum(style), mine.data(), nullptr), 0);
        cc.GetMatrixCoef(m);
        cc.GetOffset(o);
        EXPECT_EQ(std::vector<double>(m, m + 16), mine);
        // The second half of the eight offsets is added on the output side. For Uyvy the first two
        // are 128, the neutral chroma value, and 16, the luma value of black.
        EXPECT_EQ(o[4], 128.0);
        EXPECT_EQ(o[5], 16.0);
    }
    // Without a matrix the pair's default is reported afterwards.
    ASSERT_EQ(cc.Do(sv, dv, FloatingPointScalar, nullptr, nullptr), 0);
    cc.GetMatrixCoef(m);
    // The coefficient is 1799/4096, about 0.4392 or 112/255, the weight of blue in Cb. Scaling by
    // a power of two is exact in a double, so comparing for equality is sound here.
    EXPECT_EQ(m[0] * 4096, 1799);
    // Same layout: the floating-point engine stores the identity.
    auto copy = MakeImage(F::Rgb32, 8, 2);
    ImageView cv(copy.get());
    ASSERT_EQ(cc.Do(sv, cv, FloatingPointScalar, nullptr, nullptr), 0);
    cc.GetMatrixCoef(m);
    EXPECT_EQ(std::vector<double>(m, m + 16), Identity());
    // 32 bytes are the first line only: 8 pixels of 4 bytes.
    EXPECT_EQ(std::memcmp(copy->GetMemoryPointer(0), src->GetMemoryPointer(0), 32), 0);
}

// Here 0 means converted, 4 that the style has no route for the pair, and 5 that the plus function
// is out of range. The same pair can give different results by style: Rgb32 to Yuva is refused at
// style 2 but converted at style 5, which goes on to another engine.
TEST(ColorSpaceConverter, StyleDispatchAndResults) {
    struct Case {
        F s, d;
        int style;
        uint32_t plus;
        int32_t result;
    };
    const Case cases[] = {
        {F::Rgb32, F::Uyvy, 0, 0, 0},
        {F::Rgb32, F::Uyvy, 2, 0, 0},
        {F::Rgb32, F::Yuva, 2, 0, 4},          // the integer SIMD engine has no kernel for this pair
        {F::Rgb32, F::Yuva, 4, 0, 4},          // unnamed styles run the integer SIMD engine
        {F::Rgb32, F::Yuva, 7, 0, 4},
        {F::Rgb32, F::Yuva, -3, 0, 4},
        {F::Rgb32, F::Uyvy, 5, 0, 0},          // falls through to the floating-point engine
        {F::Rgb32, F::Yuva, 5, 0, 0},
        {F::Rgb32, F::Rgb32Studio, 5, 0, 0},   // neither engine: the generic converter
        {F::Rgb32, F::Rgb32Studio, 0, 0, 4},
        {F::Rgb32Clamped, F::Uyva, 0, 7, 5},   // plus function out of range: reported
        {F::Rgb32Clamped, F::Uyva, 5, 7, 5},
        {F::Rgb32Clamped, F::Uyva, 0, 6, 0},
        {F::Rgb32, F::Uyva, 1, 0, 0},          // fixed-point engine
        {F::Uyvy, F::Rgb32, 1, 0, 4},
        {F::Rgb32, F::Uyva, 3, 0, 0},          // the SSE arithmetic, in scalar lanes without SSE
        {F::Rgb32, F::Uyvy, 3, 0, 4},
        {F::UyvyAlphaPremul, F::UyvyAlphaPremul, 0, 0, 4},
        {F::UyvyMono, F::Rgb32, 0, 0, 4},
        {F::Yuv422p, F::Uyvy, 0, 0, 4},
        {F::Yuv420pInterlaced, F::Rgb32, 6, 0, 4},  // no rules for that code: refused, not defaults
        {F::Single8, F::Rgb32, 6, 0, 4},
    };
    for (const Case& c : cases) {
        auto src = MakeImage(c.s, 8, 4), dst = MakeImage(c.d, 8, 4);
        // A mono image has the same layout as ordinary Uyvy and is told apart only by its colour
        // property, so that has to be set before the image is classified.
        if (c.s == F::UyvyMono) src->SetColor(ColorMonochrome);
        // Confirms that the built image really has the code the row names; otherwise the result
        // below would be about a different pair. A mismatch ends the test at once.
        ASSERT_EQ(ClassifyImage(*src), c.s);
        ImageView sv(src.get()), dv(dst.get());
        // A new converter for each row keeps a plus function or planes from an earlier row out of
        // the result.
        ColorSpaceConverter cc;
        cc.SetPlusFunction(c.plus);
        EXPECT_EQ(cc.Do(sv, dv, ProcessingStyleEnum(c.style), nullptr, nullptr), c.result)
            << int(c.s) << "->" << int(c.d) << " style " << c.style;
    }
}

// Covers how sizes are reconciled and which check answers first. The result codes are 1 for a null
// buffer or missing plane, 2 for a pitch, 3 for a width, and 100 for a raw-pointer style above 3.
TEST(ColorSpaceConverter, CheckOrderAndSizes) {
    auto src = MakeImage(F::Uyvy, 720, 4), dst = MakeImage(F::Uyvy, 704, 4);
    std::memset(src->GetMemoryPointer(0), 0x33, src->GetMemorySize(0));
    std::memset(dst->GetMemoryPointer(0), 0, dst->GetMemorySize(0));
    ImageView sv(src.get()), dv(dst.get());
    ColorSpaceConverter cc;
    ASSERT_EQ(cc.Do(sv, dv, FloatingPointScalar, nullptr, nullptr), 0);
    // Widths 720 and 704 differ, so the smaller one is converted. At 2 bytes per pixel, index 1407
    // is the last byte of pixel 704 on the first line; the destination was cleared, so 0x33 there
    // shows the line was filled to its end.
    EXPECT_EQ(dst->GetMemoryPointer(0)[2 * 704 - 1], 0x33);  // 704 pixels of each line
    // Style 1 refuses a pitch that is not a multiple of 4 before looking at the pair.
    uint32_t buf[64] = {};
    // The destination pitch is 1442, which leaves 2 when divided by 4.
    EXPECT_EQ(cc.Do(buf, buf + 32, 2, 2, 16, 2 * 720 + 2, 2, 2, 1, nullptr, nullptr), 2);
    // A width with bit 31 set: 3 in every engine.
    for (uint32_t style : {0u, 1u, 2u, 3u})
        EXPECT_EQ(cc.Do(buf, buf + 32, 0x80000000u, 1, 16, 16, 0, 1, style, nullptr, nullptr), 3) << style;
    // Null buffers: 1.
    for (uint32_t style : {0u, 1u, 2u, 3u})
        EXPECT_EQ(cc.Do(nullptr, buf, 2, 1, 16, 16, 0, 1, style, nullptr, nullptr), 1) << style;
    // Raw-pointer styles above 3: 100, nothing written.
    for (uint32_t style : {4u, 5u, 6u, 100u})
        EXPECT_EQ(cc.Do(buf, buf + 32, 2, 1, 16, 16, 0, 1, style, nullptr, nullptr), 100) << style;
    // The SSE converter tests bit 1 of the pitches only.
    EXPECT_EQ(cc.Do(buf, buf + 32, 2, 1, 4 * 2 + 2, 16, 0, 1, 3, nullptr, nullptr), 2);
    // 9 is binary 1001, with bit 1 clear, so it passes, while the pitch of 10 above is 1010 and is
    // refused. Neither is a multiple of 4, so a plain divisibility test would refuse both.
    EXPECT_EQ(cc.Do(buf, buf + 32, 2, 1, 4 * 2 + 1, 16, 0, 1, 3, nullptr, nullptr), 0);
    // Planes of a 4-channel source stay in the converter for a later 3-channel one.
    auto a = MakeImage(F::UyvyAlpha, 8, 2), b = MakeImage(F::UyvyAlpha, 8, 2);
    ImageView av(a.get()), bv(b.get());
    // Uses the alpha planes of both sides, so the three-channel conversion that follows starts
    // with a converter already used for four channels and must still succeed.
    ASSERT_EQ(cc.Do(av, bv, FloatingPointScalar, nullptr, nullptr), 0);
    auto c = MakeImage(F::Uyvy, 8, 2), d = MakeImage(F::Uyvy, 8, 2);
    ImageView cv(c.get()), dv2(d.get());
    ASSERT_EQ(cc.Do(cv, dv2, FloatingPointScalar, nullptr, nullptr), 0);
    // An image without channels (a layout the model has none for) has no plane 0: 1, even after a
    // conversion left planes in the converter.
    Image empty(ImageDescriptor(8, 2, ColorSpaceRGB, Sampling422, OrderRGB, Packed, Progressive, FieldPackingDefault,
                                TopDown, 1.0f, Straight),
                16, 16);
    // Guards the premise of the loop below: if this layout ever gained channels, the missing-plane
    // result would no longer be what is tested.
    ASSERT_EQ(empty.GetNumberOfChannels(), 0u);
    ImageView ev(&empty);
    // The empty image is tried once as source and once as destination, because each side has to be
    // checked for its own plane 0.
    for (int style : {0, 2, 6}) {
        EXPECT_EQ(cc.Do(ev, dv2, ProcessingStyleEnum(style), nullptr, nullptr), 1) << style;
        EXPECT_EQ(cc.Do(cv, ev, ProcessingStyleEnum(style), nullptr, nullptr), 1) << style;
    }
}

TEST(ColorSpaceConverter, AlphaPlaneCopiesAndFills) {
    // 4:2:2:4 copy of a width that is not a multiple of 4: every alpha byte of the line arrives.
    auto src = MakeImage(F::UyvyAlpha, 6, 3), dst = MakeImage(F::UyvyAlpha, 6, 3);
    // The pattern is never 0: it runs from 1 to 26 (y = 2, x = 5). With the destination alpha
    // cleared below, a byte that was not copied cannot pass for a correct one. Width 6 leaves 2
    // pixels after a group of 4, and those are the ones at risk.
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 6; ++x) src->GetMemoryPointer(3)[y * src->GetPitch(3) + x] = uint8_t(10 * y + x + 1);
    std::memset(dst->GetMemoryPointer(3), 0, dst->GetMemorySize(3));
    ImageView sv(src.get()), dv(dst.get());
    ColorSpaceConverter cc;
    ASSERT_EQ(cc.Do(sv, dv, FloatingPointScalar, nullptr, nullptr), 0);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ(dst->GetMemoryPointer(3)[y * dst->GetPitch(3) + x], 10 * y + x + 1) << x << "," << y;
    // Uyvy -> UyvyAlpha with alpha byte 128: a copy of the colour and an alpha plane of 128.
    auto plain = MakeImage(F::Uyvy, 6, 3);
    std::memset(plain->GetMemoryPointer(0), 0x5C, plain->GetMemorySize(0));
    ImageView pv(plain.get());
    // The alpha byte stays set on the converter and applies to later conversions from sources
    // without alpha. The destination still holds 1 to 26 from the copy above, so reading 128
    // everywhere shows the plane was filled anew.
    cc.SetAlphaChannel(128);
    ASSERT_EQ(cc.Do(pv, dv, FloatingPointScalar, nullptr, nullptr), 0);
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(dst->GetMemoryPointer(3)[y * dst->GetPitch(3) + x], 128);
        for (uint32_t x = 0; x < 12; ++x) EXPECT_EQ(dst->GetMemoryPointer(0)[y * dst->GetPitch(0) + x], 0x5C);
    }
}

// A source without alpha gives a 32-bit RGB destination the converter's alpha byte, whatever the
// source's layout and whichever engine the style runs: planar 4:2:0 (progressive and interlaced) and
// 4:1:1 gave alpha 0 where packed 4:2:2 gave the alpha byte.
TEST(ColorSpaceConverter, OpaqueSourcesGiveRgb32TheAlphaByte) {
    const F sources[] = {F::Uyvy, F::Yuy2, F::Yuv420p, F::Yuv420pInterlaced, F::Yuv411p, F::Yuv422p,
                         F::Yuv422Block, F::Rgb24, F::Uyv24, F::Yuv24};
    // Counts the combinations that actually converted. Refused ones are skipped without failing,
    // so without this count the test would pass even if every pair were refused.
    int served = 0;
    for (const F s : sources)
        for (const F d : {F::Rgb32, F::Rgb32Studio})
            for (const int style : {0, 2, 4, 5, 6})
                for (const uint8_t alpha : {uint8_t(255), uint8_t(77)}) {
                    // Alpha is tried with 255 and 77 because a route that wrote a fixed 255 would
                    // pass the first value and fail only the second.
                    auto src = MakeImage(s, 16, 8), dst = MakeImage(d, 16, 8);
                    for (uint32_t c = 0; c < src->GetNumberOfChannels(); ++c)
                        for (uint32_t i = 0; i < src->GetMemorySize(c); ++i)
                            src->GetMemoryPointer(c)[i] = uint8_t(i * 37 + c * 11);
                    // 0x5A is 90, neither of the two alpha bytes, so a pixel whose alpha was never
                    // written is counted as wrong.
                    std::memset(dst->GetMemoryPointer(0), 0x5A, dst->GetMemorySize(0));
                    ImageView sv(src.get()), dv(dst.get());
                    ColorSpaceConverter cc;
                    cc.SetAlphaChannel(alpha);
                    if (cc.Do(sv, dv, ProcessingStyleEnum(style), nullptr, nullptr) != 0) continue;
                    ++served;
                    int wrong = 0, first = -1;
                    for (uint32_t y = 0; y < 8; ++y)
                        for (uint32_t x = 0; x < 16; ++x) {
                            // Alpha is byte 3 of each 4-byte pixel. The row is widened to a signed
                            // 64-bit value before multiplying, so a negative pitch, as a view can
                            // have, still steps correctly.
                            const uint8_t got = dv.GetMemoryPointer(0)[int64_t(y) * dv.GetPitch(0) + 4 * x + 3];
                            // The post-increment counts every mismatch but records only the first
                            // value, which keeps the failure to one line per combination instead
                            // of one per pixel.
                            if (got != alpha && wrong++ == 0) first = got;
                        }
                    EXPECT_EQ(wrong, 0) << int(s) << " -> " << int(d) << " at style " << style << " with alpha byte "
                                        << int(alpha) << ": the first wrong alpha is " << first;
                }
    // The loops give 10 sources x 2 destinations x 5 styles x 2 alpha bytes = 200 combinations, of
    // which at least 140 must convert.
    EXPECT_GE(served, 140);
}

// The raw form takes one pointer and one pitch per side, so the position of each plane within a
// planar buffer follows from the pitch and the size.
TEST(ColorSpaceConverter, RawPointerOneBufferLayouts) {
    // A 4 x 2 Yuv420p buffer with pitch 4: Y bytes 0..7, Cb 8..9, Cr 10..11.
    uint8_t yuv[12] = {16, 50, 90, 235, 16, 50, 90, 235, 100, 160, 120, 200};
    uint32_t rgb[8] = {};
    ColorSpaceConverter cc;
    ASSERT_EQ(cc.Do(reinterpret_cast<uint32_t*>(yuv), rgb, 4, 2, 4, 16, uint32_t(F::Yuv420p), uint32_t(F::Rgb32), 0,
                    nullptr, nullptr),
              0);
    double m[16], o[8];
    BuildConversionMatrixForFormats(m, o, F::Yuv420p, F::Rgb32);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            // Rebuilds the packed pixel the kernel should see. Both lines share one chroma row, so
            // y appears only in the luma index. For x = 3, y = 1: Cb is yuv[9] = 160, Y is yuv[7]
            // = 235 and Cr is yuv[11] = 200, giving 0xFFC8EBA0.
            const uint32_t word =
                yuv[8 + x / 2] | uint32_t(yuv[4 * y + x]) << 8 | uint32_t(yuv[10 + x / 2]) << 16 | 255u << 24;
            EXPECT_EQ(rgb[4 * y + x], ConvertPixel32ByMatrix(word, m, o)) << x << "," << y;
        }
    // And back into a one-buffer 4:2:2: Cb 8..11, Cr 12..15.
    uint32_t uyvy[4] = {0x20108010u, 0x40308020u, 0x60508030u, 0x80708040u};
    uint8_t planar[16] = {};
    ASSERT_EQ(cc.Do(uyvy, reinterpret_cast<uint32_t*>(planar), 4, 2, 8, 4, uint32_t(F::Uyvy), uint32_t(F::Yuv422p), 0,
                    nullptr, nullptr),
              0);
    // Words are Cb, Y0, Cr, Y1 from the low byte.
    const uint8_t expected[16] = {0x80, 0x20, 0x80, 0x40, 0x80, 0x60, 0x80, 0x80,
                                  0x10, 0x20, 0x30, 0x40, 0x10, 0x30, 0x50, 0x70};
    // Traced for the first word, 0x20108010: its bytes are 10, 80, 10, 20, so Cb 0x10 goes to
    // index 8, Y0 0x80 to index 0, Cr 0x10 to index 12 and Y1 0x20 to index 1.
    EXPECT_EQ(std::vector<uint8_t>(planar, planar + 16), std::vector<uint8_t>(expected, expected + 16));
    // A matrix argument is what GetMatrixCoef reports afterwards.
    std::vector<double> mine = Identity();
    uint32_t a[2] = {0x01020304u, 0x05060708u}, b[2];
    ASSERT_EQ(cc.Do(a, b, 2, 1, 8, 8, 0, 1, 0, mine.data(), nullptr), 0);
    cc.GetMatrixCoef(m);
    EXPECT_EQ(std::vector<double>(m, m + 16), mine);
    // Pairs that need planes the raw form cannot set are refused.
    struct Refused {
        F s, d;
    };
    const Refused refused[] = {{F::Yuv411p, F::Rgb32}, {F::Rgb32, F::Yuv422Block}, {F::Uyvy, F::UyvyAlpha},
                               {F::UyvyAlpha, F::UyvyAlphaPremul}, {F::Rgb32, F::UyvyAlpha}};
    uint32_t big[64] = {};
    for (const Refused& r : refused)
        EXPECT_EQ(cc.Do(big, big + 32, 4, 2, 16, 16, uint32_t(r.s), uint32_t(r.d), 0, nullptr, nullptr), 4)
            << int(r.s) << "->" << int(r.d);
    // Plane 0 of a 4:2:2:4 source is enough for these.
    EXPECT_EQ(cc.Do(big, big + 32, 4, 2, 16, 16, uint32_t(F::UyvyAlpha), uint32_t(F::Uyvy), 0, nullptr, nullptr), 0);
    // One-buffer planar sides need a non-negative pitch.
    EXPECT_EQ(cc.Do(big, big + 40, 4, 2, 16, -4, uint32_t(F::Rgb32), uint32_t(F::Yuv420p), 0, nullptr, nullptr), 2);
    // Rgb24 -> Rgb32PremulDesc2: B, G, R and the alpha byte.
    uint8_t bgr[6] = {1, 2, 3, 4, 5, 6};
    uint32_t out[2] = {};
    ASSERT_EQ(cc.Do(reinterpret_cast<uint32_t*>(bgr), out, 2, 1, 6, 8, uint32_t(F::Rgb24),
                    uint32_t(F::Rgb32PremulDesc2), 0, nullptr, nullptr),
              0);
    // Source bytes 1, 2, 3 keep their order in the low three bytes, and the top byte is the
    // converter's alpha, 255 because this test never sets another.
    EXPECT_EQ(out[0], 0xFF030201u);
    EXPECT_EQ(out[1], 0xFF060504u);
}

// Shape multiplies colour by alpha and Unshape divides it out, both in place. The image's shaping
// flag decides whether there is anything to do: a call that asks for the state the image is
// already in returns 4.
TEST(ColorSpaceConverter, ShapeAndUnshape) {
    auto rgba = MakeImage(F::Rgb32, 3, 2);
    // The three pixels cover the distinct cases: partial alpha scales the colour, alpha 255 leaves
    // it alone, and alpha 0 clears it.
    const uint32_t px[3] = {0x80000064u, 0xFF102030u, 0x00FFFFFFu};  // B 100 A 128; A 255; A 0
    for (uint32_t y = 0; y < 2; ++y) std::memcpy(rgba->GetMemoryPointer(0) + y * rgba->GetPitch(0), px, 12);
    ImageView v(rgba.get());
    ColorSpaceConverter cc;
    EXPECT_EQ(cc.Unshape(v, FloatingPointScalar), 4);  // straight already
    for (ProcessingStyleEnum style : {FloatingPointScalar, ProcessingStyleEnum(100)}) {
        ASSERT_EQ(cc.Shape(v, style), 0);
        uint32_t got[3];
        std::memcpy(got, rgba->GetMemoryPointer(0), 12);
        // 100 * 128 / 255 is 50.2, stored as 50 (0x32). The way back, 50 * 255 / 128 = 99.6,
        // rounds to 100.
        EXPECT_EQ(got[0], 0x80000032u);  // 100 -> 50
        EXPECT_EQ(got[1], 0xFF102030u);
        EXPECT_EQ(got[2], 0u);
        EXPECT_EQ(rgba->GetPixelShaping(), Shaped);
        EXPECT_EQ(cc.Shape(v, style), 4);
        ASSERT_EQ(cc.Unshape(v, style), 0);
        std::memcpy(got, rgba->GetMemoryPointer(0), 12);
        EXPECT_EQ(got[0], 0x80000064u);  // 50 -> 100
        // Shaping cleared the colour of the pixel with alpha 0 and Unshape cannot bring it back,
        // so the first line is reloaded before the next style runs on it.
        std::memcpy(rgba->GetMemoryPointer(0), px, 12);
    }
    // Alpha description 2: only the flag changes.
    rgba->SetAlphaChannelDescription(AlphaShapingIgnored);
    ASSERT_EQ(cc.Shape(v, FloatingPointScalar), 0);
    EXPECT_EQ(std::memcmp(rgba->GetMemoryPointer(0), px, 12), 0);
    EXPECT_EQ(rgba->GetPixelShaping(), Shaped);

    auto yuva = MakeImage(F::UyvyAlpha, 2, 1);
    uint8_t* c = yuva->GetMemoryPointer(0);
    uint8_t* a = yuva->GetMemoryPointer(3);
    const uint8_t colour[4] = {100, 235, 100, 60};
    std::memcpy(c, colour, 4);
    a[0] = a[1] = 128;
    ImageView yv(yuva.get());
    ASSERT_EQ(cc.Shape(yv, FloatingPointScalar), 0);
    // Chroma is scaled around 128 and luma around 16. Cb: 128 + (100 - 128) * 128 / 255 = 113.95,
    // stored as 114. Y: 16 + (235 - 16) * 128 / 255 = 125.9, stored as 126.
    EXPECT_EQ(c[0], 114);
    EXPECT_EQ(c[1], 126);
    // The original bytes go back in while the image stays marked as shaped, so Unshape now treats
    // them as premultiplied and moves them away from neutral: Cb becomes 128 - 28 * 255 / 128 =
    // 72.2, stored as 72.
    std::memcpy(c, colour, 4);
    ASSERT_EQ(cc.Unshape(yv, FloatingPointScalar), 0);
    EXPECT_EQ(c[0], 72);
    // 16 + 44 * 255 / 128 is 103.66 and 103 is expected, so the fraction is dropped here.
    EXPECT_EQ(c[3], 103);
    a[0] = a[1] = 0;
    // The Unshape above left the image straight, and a second one would be refused with 4, so the
    // flag is set again by hand. With alpha 0 nothing can be recovered, and each sample becomes
    // its neutral value: 128 for chroma, 16 for luma.
    yuva->SetPixelShaping(Shaped);
    ASSERT_EQ(cc.Unshape(yv, FloatingPointScalar), 0);
    EXPECT_EQ(c[0], 128);
    EXPECT_EQ(c[1], 16);
}

// The arguments are the sample, its neutral value and alpha. With alpha 1 the distance from
// neutral grows 255 times, so 255 around 16 far exceeds the range and clamps to 255, while 0
// around 128 falls far below it and clamps to 0.
TEST(ScalarKernels, ArithmeticExamples) {
    EXPECT_EQ(PremultiplySample(235, 16, 128), 126);
    EXPECT_EQ(UnpremultiplySample(126, 16, 128), 235);
    EXPECT_EQ(UnpremultiplySample(77, 16, 0), 16);
    EXPECT_EQ(UnpremultiplySample(255, 16, 1), 255);
    EXPECT_EQ(UnpremultiplySample(0, 128, 1), 0);
    // RGB unpremultiply beyond what alpha allows saturates.
    uint32_t over = 0x10FF8040u, out;
    // Alpha is 16, so even the smallest channel, 64, becomes 64 * 255 / 16 = 1020 and is clamped
    // to 255. Alpha itself is passed through.
    UnshapeRgb32Scalar(reinterpret_cast<uint8_t*>(&over), reinterpret_cast<uint8_t*>(&out), 1, 1, 4, 4);
    EXPECT_EQ(out, 0x10FFFFFFu);
    // Premultiplied RGB through the conversion kernels: (100, 50, 0, 128) -> (199, 100, 0).
    double m[16], o[8];
    BuildConversionMatrixForFormats(m, o, F::Rgb32, F::UyvyAlpha);
    const uint32_t premul[2] = {0x80003264u, 0x80003264u}, straight[2] = {0x800064C7u, 0x800064C7u};
    uint8_t c1[4], a1[2], c2[4], a2[2];
    ConvertRgb32PremulToUyvyAlphaScalar(reinterpret_cast<const uint8_t*>(premul), c1, a1, 2, 1, 8, 4, 2, m, o);
    ConvertRgb32ToUyvyAlphaScalar(reinterpret_cast<const uint8_t*>(straight), c2, a2, 2, 1, 8, 4, 2, m, o);
    // The premultiplied kernel must equal unpremultiplying first and converting afterwards; the
    // straight input holds those intermediate values, 0xC7 = 199 and 0x64 = 100.
    EXPECT_EQ(std::memcmp(c1, c2, 4), 0);
    EXPECT_EQ(a1[0], 128);

    // The fixed-point kernel: white and black, and nothing for another pair.
    const uint32_t wb[2] = {0xFFFFFFFFu, 0x7F000000u};
    uint32_t uyva[2] = {1, 1};
    ConvertRgb32ToUyvaFixed(reinterpret_cast<const uint8_t*>(wb), reinterpret_cast<uint8_t*>(uyva), 2, 1, 8, 8,
                            F::Rgb32, F::Uyva, 0);
    // From the low byte: Cb 128, Y 235, Cr 128, alpha 255. White and black both have neutral
    // chroma, so only Y and the copied alpha differ in the second word, where Y is 16 and alpha
    // 0x7F.
    EXPECT_EQ(uyva[0], 0xFF80EB80u);
    EXPECT_EQ(uyva[1], 0x7F801080u);
    uint32_t untouched[2] = {1, 1};
    ConvertRgb32ToUyvaFixed(reinterpret_cast<const uint8_t*>(wb), reinterpret_cast<uint8_t*>(untouched), 2, 1, 8, 8,
                            F::Rgb32, F::Uyvy, 0);
    EXPECT_EQ(untouched[0], 1u);

    // Plus functions on an identity matrix.
    const double id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, zero[8] = {};
    // With an identity matrix and zero offsets the conversion changes nothing by itself, so a
    // difference between in and out comes from clamping or from the plus function.
    struct Plus {
        uint32_t plus, in, out;
    };
    const Plus cases[] = {
        {0, 0x80FF0005u, 0x80EB1010u},  // B, G, R clamped to 16..235
        {1, 0x00808080u, 0xFF808080u},
        {3, 0xFF808080u, 0x00000000u},
        {6, 0x12808080u, 0xFF808080u},
        {2, 0x00808080u, 0x00000000u},
    };
    for (const Plus& p : cases) {
        // The marker matches none of the expected words, so a kernel that wrote nothing would fail
        // in each case. For plus function 0, blue 0x05 and green 0x00 rise to 0x10, red 0xFF drops
        // to 0xEB, and alpha 0x80 is kept.
        uint32_t r = 0xDEADBEEFu;
        ConvertPacked32Scalar(reinterpret_cast<const uint8_t*>(&p.in), reinterpret_cast<uint8_t*>(&r), 1, 1, 4, 4,
                              F::Rgb32Clamped, p.plus, id, zero);
        EXPECT_EQ(r, p.out) << p.plus;
    }
    uint32_t r = 0xDEADBEEFu, in = 0x01020304u;
    ConvertPacked32Scalar(reinterpret_cast<const uint8_t*>(&in), reinterpret_cast<uint8_t*>(&r), 1, 1, 4, 4,
                          F::Rgb32Clamped, 7, id, zero);
    // Plus function 7 is out of range: the kernel leaves the destination alone, and the converter
    // reports the same value as result 5.
    EXPECT_EQ(r, 0xDEADBEEFu);

    // Averaged chroma rounds down; the odd-width 24-bit pair repeats its one pixel.
    const uint8_t uyv[6] = {100, 50, 101, 103, 60, 200};
    uint8_t pair[4] = {0, 0, 0, 0xEE};
    // With one pixel, its chroma is averaged with itself and stays 100 and 101. The fourth byte
    // belongs to a second pixel that does not exist, so it keeps its marker.
    ConvertUyv24ToUyvyScalar(uyv, pair, 1, 1, 6, 4);
    EXPECT_EQ(pair[0], 100);
    EXPECT_EQ(pair[2], 101);
    EXPECT_EQ(pair[3], 0xEE);
    ConvertUyv24ToUyvyScalar(uyv, pair, 2, 1, 6, 4);
    // (100 + 103) / 2 = 101.5 gives 101, and (101 + 200) / 2 = 150.5 gives 150.
    EXPECT_EQ(pair[0], 101);
    EXPECT_EQ(pair[2], 150);
    // Uyvy -> Uyva writes the last pixel of an odd width and steps rows by the exact pitch.
    const uint8_t two[2][8] = {{10, 20, 30, 40, 11, 21, 31, 41}, {50, 60, 70, 80, 51, 61, 71, 81}};
    uint8_t uyva3[2 * 14 + 2];
    std::memset(uyva3, 0xEE, sizeof uyva3);
    // Three pixels fill 12 bytes of a 14-byte pitch, so two marker bytes must survive in each row.
    // Pixels 0 and 1 share one chroma pair, while pixel 2 takes chroma and the first luma of the
    // next group and leaves its second luma, 41, unused.
    ConvertUyvyToUyvaScalar(&two[0][0], uyva3, 3, 2, 8, 14, 200);
    const uint8_t uyvaRow[2][14] = {{10, 20, 30, 200, 10, 40, 30, 200, 11, 21, 31, 200, 0xEE, 0xEE},
                                    {50, 60, 70, 200, 50, 80, 70, 200, 51, 61, 71, 200, 0xEE, 0xEE}};
    EXPECT_EQ(std::memcmp(uyva3, uyvaRow, sizeof uyvaRow), 0);
    // 4:2:2 -> 4:2:0: vertical chroma mean rounds down.
    const uint32_t rows[2] = {0x10801064u, 0x10801067u};
    uint8_t Y[4], U[1], V[1];
    uint8_t* planes[3] = {Y, U, V};
    const int32_t pitches[3] = {2, 1, 1};
    ConvertUyvyToYuv420pScalar(reinterpret_cast<const uint8_t*>(rows), planes, 2, 2, 4, pitches);
    // The low bytes of the two rows are Cb 0x64 = 100 and 0x67 = 103; their mean, 101.5, is stored
    // as 101.
    EXPECT_EQ(U[0], 101);
}

// The row frame: whole groups to the body, the rest to the tail at the same offsets; rows of a
// bottom-up plane walk down in memory; the interlaced 4:2:0 writer pairs the lines of one field.
std::vector<std::string> g_calls;
// The recording kernels convert nothing. They log the first byte of the row they are given, and
// since the test fills line i with the value i, that byte tells which line the frame visited.
void RecordBody(const RowIn& in, const RowOut&, uint32_t begin, uint32_t end, const RowArgs&) {
    g_calls.push_back("body " + std::to_string(in.p[0][0]) + " " + std::to_string(begin) + ".." + std::to_string(end));
}
void RecordTail(const RowIn& in, const RowOut&, uint32_t begin, uint32_t end, const RowArgs&) {
    g_calls.push_back("tail " + std::to_string(in.p[0][0]) + " " + std::to_string(begin) + ".." + std::to_string(end));
}
// A null second input means the line has no partner in its field, and a null chroma output means
// no chroma row is written; both are logged as a dash.
void RecordPair(const RowIn& in, const RowOut& out, uint32_t, uint32_t, const RowArgs&) {
    g_calls.push_back(std::to_string(in.p[0][0]) + "," + (in.p[1] ? std::to_string(in.p[1][0]) : "-") + " -> " +
                      (out.p[2] ? std::to_string(out.p[2][0]) : "-"));
}

TEST(RowFrame, SplitsRowsIntoBodyAndTailAndVisitsLines) {
    uint8_t lines[8];
    for (int i = 0; i < 8; ++i) lines[i] = uint8_t(i);
    uint8_t sink[8] = {};
    struct Case {
        uint32_t width;
        std::vector<std::string> calls;
    };
    // Two rows of a bottom-up plane: row 0 is the last line in memory.
    const Case cases[] = {
        {17, {"body 7 0..16", "tail 7 16..17", "body 6 0..16", "tail 6 16..17"}},
        {16, {"body 7 0..16", "body 6 0..16"}},
        {3, {"tail 7 0..3", "tail 6 0..3"}},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        // The body takes groups of 8 pixels, so width 17 splits at 16 and width 3 goes to the tail
        // alone. Starting at the last byte with pitch -1, row 0 reads 7 and row 1 reads 6. Widths
        // may exceed the tiny buffers only because the recorders touch nothing beyond the first
        // byte of a row.
        RunRows({RecordBody, 8, RecordTail}, forms::kPacked, PackedPlanes(lines + 7, -1), PackedPlanes(sink, 0),
                c.width, 2, {});
        EXPECT_EQ(g_calls, c.calls) << c.width;
    }
    // Six lines of interlaced 4:2:0 (three chroma rows): (0, 2) -> 0, (1, 3) -> 1, (4, -) -> 2, (5, -) -> none.
    uint8_t chroma[4] = {0, 1, 2, 3};
    PlaneSet planar = {{sink, chroma, chroma, nullptr}, {1, 1, 1, 0}};
    g_calls.clear();
    RunRows({RecordPair}, forms::kPlanar420InterlacedDestination, PackedPlanes(lines, 1), planar, 2, 6, {});
    EXPECT_EQ(g_calls, (std::vector<std::string>{"0,2 -> 0", "1,3 -> 1", "4,- -> 2", "5,- -> -"}));
}

TEST(ScalarKernels, SinglePixelStoresStayInside) {
    uint8_t buf[2 * 8];
    std::memset(buf, 0xEE, sizeof buf);
    // Pixel (1, 1) starts at 1 * 8 + 1 * 4 = 12, the last four bytes of the buffer, and is stored
    // low byte first.
    StorePixel32(buf, 2, 2, 8, 1, 1, 0x44332211u);
    StorePixel32(buf, 2, 2, 8, 2, 0, 0);  // x outside: nothing
    StorePixel32(buf, 2, 2, 8, 0, 2, 0);  // y outside: nothing
    // Only three bytes are stored: the top byte 0x99 is dropped and offset 3 keeps its marker.
    StorePixel24(buf, 2, 2, 8, 0, 0, 0x99AABBCCu);
    const uint8_t expected[16] = {0xCC, 0xBB, 0xAA, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                  0xEE, 0xEE, 0xEE, 0xEE, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(std::memcmp(buf, expected, 16), 0);
}

TEST(ScalarKernels, NothingWrittenOutsideTheArea) {
    // Odd sizes on the 4:2:0 and 4:1:1 writers and the interlaced reader stay inside their planes:
    // the sanitizer build catches a stray access; here the guard bytes are checked as well.
    double m[16], o[8];
    BuildConversionMatrixForFormats(m, o, F::Rgb32, F::Yuv420p);
    // The odd width needs rounding up: 7 pixels take 4 chroma samples per row, and 6 lines take 3
    // chroma rows, hence 4 * 3 bytes per chroma plane followed by 8 guard bytes.
    const uint32_t w = 7, h = 6;
    std::vector<uint32_t> rgb(w * h, 0x00808080u);
    std::vector<uint8_t> Y(w * h + 8, 0xEE), U(4 * 3 + 8, 0xEE), V(4 * 3 + 8, 0xEE);
    uint8_t* planes[3] = {Y.data(), U.data(), V.data()};
    const int32_t pitches[3] = {int32_t(w), 4, 4};
    ConvertRgb32ToYuv420pInterlacedScalar(reinterpret_cast<uint8_t*>(rgb.data()), planes, w, h, 4 * w, pitches, m, o);
    for (size_t i = w * h; i < Y.size(); ++i) EXPECT_EQ(Y[i], 0xEE);
    for (size_t i = 12; i < U.size(); ++i) EXPECT_EQ(U[i], 0xEE);
    std::vector<uint32_t> back(w * h + 2, 0xEEEEEEEEu);
    // The same arrays are reused for the opposite direction, so the matrix must be rebuilt after
    // the first conversion and before the second.
    BuildConversionMatrixForFormats(m, o, F::Yuv420pInterlaced, F::Rgb32);
    ConvertYuv420pInterlacedToRgb32Scalar(planes, reinterpret_cast<uint8_t*>(back.data()), w, h, pitches, 4 * w, m, o);
    EXPECT_EQ(back[w * h], 0xEEEEEEEEu);
}

TEST(ColorSpaceConverter, OriginsAndFieldsAreHiddenByTheViews) {
    // The same picture stored top-down and bottom-up converts to the same top-down result; a field
    // view converts every other line.
    const uint32_t w = 10, h = 6;
    auto down = MakeImage(F::Uyvy, w, h), up = MakeImage(F::Uyvy, w, h, BottomUp);
    // The pattern changes with both x and y, so a swapped or repeated line would alter the result.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < 2 * w; ++x) {
            const uint8_t v = uint8_t(16 + 7 * x + 23 * y);
            down->GetMemoryPointer(0)[y * down->GetPitch(0) + x] = v;
            up->GetMemoryPointer(0)[(h - 1 - y) * up->GetPitch(0) + x] = v;  // line y is stored last-first
        }
    auto a = MakeImage(F::Rgb32, w, h), b = MakeImage(F::Rgb32, w, h);
    ImageView dv(down.get()), uv(up.get()), av(a.get()), bv(b.get());
    ColorSpaceConverter cc;
    ASSERT_EQ(cc.Do(dv, av, FloatingPointScalar, nullptr, nullptr), 0);
    ASSERT_EQ(cc.Do(uv, bv, FloatingPointScalar, nullptr, nullptr), 0);
    EXPECT_EQ(std::memcmp(a->GetMemoryPointer(0), b->GetMemoryPointer(0), a->GetMemorySize(0)), 0);
    // Odd lines of the source into the first three lines of a small destination.
    auto field = MakeImage(F::Rgb32, w, 3);
    ImageView odd(down.get(), Rectangle(0, 0, int32_t(w), int32_t(h)), OddLinesField), fv(field.get());
    ASSERT_EQ(cc.Do(odd, fv, FloatingPointScalar, nullptr, nullptr), 0);
    for (uint32_t y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(field->GetMemoryPointer(0) + y * field->GetPitch(0),
                              a->GetMemoryPointer(0) + (2 * y + 1) * a->GetPitch(0), 4 * w),
                  0)
            << y;
}

}  // namespace
