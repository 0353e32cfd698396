#include <gtest/gtest.h>

#include "imaging/model/image_view.h"

namespace {

using namespace Oru;

ImageDescriptor Desc(uint32_t w, uint32_t h, ColorSpaceEnum cs, AggregateChannelSamplingEnum s, ComponentOrderEnum o,
                     PixelPackingEnum p, ScanStyleEnum scan = Progressive, OriginEnum origin = TopDown) {
    return ImageDescriptor(w, h, cs, s, o, p, scan, FieldPackingDefault, origin, 1.0f, Straight);
}

TEST(Rectangle, Intersection) {
    struct Case {
        Rectangle a, b, expected;
    };
    const Case cases[] = {
        {{10, 10, 5, 5}, {0, 0, 12, 100}, {10, 10, 2, 5}},
        {{10, 10, 5, 5}, {20, 0, 5, 5}, {20, 10, 0, 0}},
        {{-4, -4, 8, 8}, {0, 0, 720, 576}, {0, 0, 4, 4}},
        {{0, 0, 3, 3}, {0, 0, 3, 3}, {0, 0, 3, 3}},
    };
    for (const Case& c : cases) {
        const Rectangle r = c.a.intersection(c.b);
        EXPECT_EQ(r.getLeft(), c.expected.getLeft());
        EXPECT_EQ(r.getTop(), c.expected.getTop());
        EXPECT_EQ(r.getWidth(), c.expected.getWidth());
        EXPECT_EQ(r.getHeight(), c.expected.getHeight());
    }
}

TEST(ImageView, RegionClippingAndPackedLeftEdge) {
    Image rgb(Desc(720, 576, ColorSpaceRGB, Sampling4444, OrderRGB, Packed), 16, 16);
    ImageView v(&rgb, Rectangle(-4, -4, 8, 8), WholeFrame);
    EXPECT_EQ(v.GetRegionOfInterest().getLeft(), 0);
    EXPECT_EQ(v.GetWidth(), 4u);
    EXPECT_EQ(v.GetHeight(), 4u);
    Image yuv(Desc(720, 576, ColorSpaceYCrCb, Sampling422, OrderCbYCr, Packed), 16, 16);
    ImageView p(&yuv, Rectangle(7, 0, 10, 2), WholeFrame);
    EXPECT_EQ(p.GetRegionOfInterest().getLeft(), 6);
    EXPECT_EQ(p.GetWidth(), 10u);
    ImageView none;
    EXPECT_EQ(none.GetWidth(), 0u);
    EXPECT_EQ(none.GetHeight(), 0u);
    EXPECT_EQ(none.GetPitch(0), 0);
    EXPECT_EQ(none.GetMemoryPointer(0), nullptr);
    ImageView whole(&yuv);
    EXPECT_EQ(whole.GetMemoryPointer(3), nullptr);  // channel index equal to the count
    EXPECT_EQ(whole.GetMemoryPointer(0), yuv.GetMemoryPointer(0));
}

TEST(ImageView, FieldLineCountsAndNames) {
    struct Case {
        ScanStyleEnum scan;
        int32_t top, height;
        WhichFieldEnum field;
        uint32_t lines;
    };
    const Case cases[] = {
        {Progressive, 1, 3, EvenLinesField, 1},     // line 2
        {Progressive, 1, 3, OddLinesField, 2},      // lines 1 and 3
        {Progressive, 0, 5, WholeFrame, 5},
        {InterlacedEvenFirst, 0, 5, FirstTemporalField, 3},   // even lines 0, 2, 4
        {InterlacedEvenFirst, 0, 5, SecondTemporalField, 2},
        {InterlacedOddFirst, 0, 5, FirstTemporalField, 2},    // odd lines
        {Progressive, 0, 5, FirstTemporalField, 2},           // progressive: field 1 reads odd lines
        {Progressive, 2, 1, OddLinesField, 0},
        {Progressive, 3, 1, OddLinesField, 1},
    };
    for (const Case& c : cases) {
        Image image(Desc(16, 16, ColorSpaceRGB, Sampling4444, OrderRGB, Packed, c.scan), 16, 16);
        ImageView v(&image, Rectangle(0, c.top, 16, c.height), c.field);
        EXPECT_EQ(v.GetHeight(), c.lines) << c.scan << " " << c.top << " " << c.height << " " << c.field;
    }
    Image evenFirst(Desc(4, 4, ColorSpaceRGB, Sampling4444, OrderRGB, Packed, InterlacedEvenFirst), 16, 16);
    EXPECT_EQ(GetSpatialField(&evenFirst, FirstTemporalField), EvenLinesField);
    EXPECT_EQ(GetSpatialField(&evenFirst, SecondTemporalField), OddLinesField);
    EXPECT_EQ(GetSpatialField(nullptr, OddLinesField), EvenLinesField);
    EXPECT_EQ(GetTemporalField(&evenFirst, OddLinesField), SecondTemporalField);
    EXPECT_EQ(GetTemporalField(nullptr, OddLinesField), FirstTemporalField);
    EXPECT_EQ(GetOtherSpatialField(EvenLinesField), OddLinesField);
    EXPECT_EQ(GetOtherSpatialField(WholeFrame), EvenLinesField);
    EXPECT_EQ(GetOtherTemporalField(FirstTemporalField), SecondTemporalField);
    EXPECT_EQ(GetOtherTemporalField(SecondTemporalField), FirstTemporalField);
}

TEST(ImageView, FieldAndOriginAddressing) {
    // 720 pixels of 4:2:2: pitch 1440.
    struct Case {
        OriginEnum origin;
        int32_t top;
        WhichFieldEnum field;
        int64_t line;  // line of the plane the address lands on
        int32_t pitch;
    };
    const Case cases[] = {
        {TopDown, 10, EvenLinesField, 10, 2880},
        {TopDown, 11, EvenLinesField, 12, 2880},
        {TopDown, 10, OddLinesField, 11, 2880},
        {TopDown, 10, WholeFrame, 10, 1440},
        {BottomUp, 0, WholeFrame, 575, -1440},
        {BottomUp, 0, OddLinesField, 574, -2880},
        {BottomUp, 0, EvenLinesField, 575, -2880},
    };
    for (const Case& c : cases) {
        Image image(Desc(720, 576, ColorSpaceYCrCb, Sampling422, OrderCbYCr, Packed, Progressive, c.origin), 16, 16);
        ASSERT_EQ(image.GetPitch(0), 1440u);
        ImageView v(&image, Rectangle(4, c.top, 100, 100), c.field);
        const uint8_t* base = image.GetMemoryPointer(0);
        EXPECT_EQ(v.GetMemoryPointer(1) - base, c.line * 1440 + 4 * 2) << c.origin << " " << c.top << " " << c.field;
        EXPECT_EQ(v.GetPitch(1), c.pitch);
    }
}

TEST(ImageView, PlanarChromaOffsets) {
    Image i420(Desc(64, 32, ColorSpaceYCrCb, Sampling420, OrderPlanar, Planar), 16, 16);
    ImageView v(&i420, Rectangle(8, 5, 16, 8), WholeFrame);
    EXPECT_EQ(v.GetMemoryPointer(0) - i420.GetMemoryPointer(0), 5 * 64 + 8);
    // Chroma: top halved (T = 2) and the left edge divided by the horizontal subsampling.
    EXPECT_EQ(v.GetMemoryPointer(1) - i420.GetMemoryPointer(1), 2 * 32 + 4);
    EXPECT_EQ(v.GetMemoryPointer(2) - i420.GetMemoryPointer(2), 2 * 32 + 4);
    Image i411(Desc(64, 4, ColorSpaceYCrCb, Sampling411, OrderPlanar, Planar), 16, 16);
    ImageView w(&i411, Rectangle(8, 1, 16, 2), WholeFrame);
    EXPECT_EQ(w.GetMemoryPointer(1) - i411.GetMemoryPointer(1), 1 * 16 + 2);
    // Bottom-up 4:2:0: chroma starts at its own last line.
    Image up(Desc(64, 32, ColorSpaceYCrCb, Sampling420, OrderPlanar, Planar, Progressive, BottomUp), 16, 16);
    ImageView u(&up);
    EXPECT_EQ(u.GetMemoryPointer(1) - up.GetMemoryPointer(1), 15 * 32);
    EXPECT_EQ(u.GetPitch(1), -32);
    // 4:2:2:4: the colour plane takes two bytes a pixel, the alpha plane one.
    Image a(Desc(64, 4, ColorSpaceYCrCb, Sampling4224, OrderCbYCr, Packed), 16, 16);
    ImageView av(&a, Rectangle(6, 1, 8, 2), WholeFrame);
    EXPECT_EQ(av.GetMemoryPointer(0) - a.GetMemoryPointer(0), 128 + 12);
    EXPECT_EQ(av.GetMemoryPointer(3) - a.GetMemoryPointer(3), 64 + 6);
}

}  // namespace
