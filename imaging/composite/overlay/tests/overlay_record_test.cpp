/*
 * Runs FillOverlayImageRecord over a table of image layouts and checks the status and, where a
 * layout is accepted, the whole resulting record. Each row builds an Image from its descriptor and
 * passes it with a record pre-filled with junk. The named words are compared first and the
 * remaining bytes are then held against zero. Rejected layouts are checked by status alone.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/composite/overlay/overlay_image_record.h"
#include "imaging/composite/overlay/overlay_status.h"
#include "imaging/model/image.h"

namespace {

using namespace Oru;

// The enum fields go into the ImageDescriptor, whose constructor takes them in another order, with
// shaping last. The words after status mirror the record; rows with a failing status fill them
// with zeros that are not looked at.
struct RecordCase {
    const char* name;
    ColorSpaceEnum colorSpace;
    AggregateChannelSamplingEnum sampling;
    ComponentOrderEnum order;
    PixelPackingEnum packing;
    ShapedEnum shaping;
    ScanStyleEnum scan;
    FieldPackingEnum fieldPacking;
    int32_t status;
    // Expected words when the status is 0.
    uint16_t planes, bitCount;
    uint32_t compression, shapingWord, fieldOrder, interleaved, colorSpaceWord, componentBits, yuvLayout;
};

TEST(OverlayImageRecord, DescribesEachLayoutTheRendererTakes) {
    const int32_t bad = kStatusFormatNotSupported;
    // In these rows the shaping word is 2 only for shaped layouts that carry alpha, and the scan
    // style counts only under FieldPacking0, where interleaved is 0 and odd first gives field
    // order 32. The 4:2:2 layout with alpha has 16 + 8 = 24 bits, the same count as plain RGB, so
    // planes and compression tell the two apart.
    const RecordCase cases[] = {
        {"rgba straight", ColorSpaceRGB, Sampling4444, OrderRGB, Packed, Straight, Progressive, FieldPackingDefault, 0,
         1, 32, kBiRgb, 0, 0, 1, 0, 0, 0},
        {"rgba shaped", ColorSpaceRGB, Sampling4444, OrderRGB, Packed, Shaped, Progressive, FieldPackingDefault, 0, 1,
         32, kBiRgb, 2, 0, 1, 0, 0, 0},
        {"rgb shaped flag ignored", ColorSpaceRGB, Sampling444, OrderRGB, Packed, Shaped, Progressive,
         FieldPackingDefault, 0, 1, 24, kBiRgb, 0, 0, 1, 0, 0, 0},
        {"uyvy shaped flag ignored", ColorSpaceYCrCb, Sampling422, OrderCbYCr, Packed, Shaped, Progressive,
         FieldPackingDefault, 0, 1, 16, kBiYuv, 0, 0, 1, 1, 8, 512},
        {"uyvy + alpha shaped", ColorSpaceYCrCb, Sampling4224, OrderCbYCr, Packed, Shaped, Progressive,
         FieldPackingDefault, 0, 2, 24, kBiYuv, 2, 0, 1, 1, 8, 512},
        {"interleaved ignores scan style", ColorSpaceRGB, Sampling444, OrderRGB, Packed, Straight,
         InterlacedOddFirst, FieldPackingDefault, 0, 1, 24, kBiRgb, 0, 0, 1, 0, 0, 0},
        {"field packed, odd first", ColorSpaceYCrCb, Sampling422, OrderCbYCr, Packed, Straight, InterlacedOddFirst,
         FieldPacking0, 0, 1, 16, kBiYuv, 0, 32, 0, 1, 8, 512},
        {"field packed, even first", ColorSpaceRGB, Sampling4444, OrderRGB, Packed, Straight, InterlacedEvenFirst,
         FieldPacking0, 0, 1, 32, kBiRgb, 0, 0, 0, 0, 0, 0},
        {"field packed, progressive", ColorSpaceRGB, Sampling4444, OrderRGB, Packed, Straight, Progressive,
         FieldPacking0, bad, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"field packing 1", ColorSpaceRGB, Sampling4444, OrderRGB, Packed, Straight, InterlacedEvenFirst,
         FieldPacking1, bad, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"4:2:0", ColorSpaceYCrCb, Sampling420, OrderPlanar, Planar, Straight, Progressive, FieldPackingDefault, bad, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"planar 4:2:2", ColorSpaceYCrCb, Sampling422, OrderPlanar, Planar, Straight, Progressive, FieldPackingDefault, bad, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"yuy2 order", ColorSpaceYCrCb, Sampling422, OrderYCbCr422, Packed, Straight, Progressive,
         FieldPackingDefault, bad, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"yuv 4:4:4:4", ColorSpaceYCrCb, Sampling4444, OrderCbYCr, Packed, Straight, Progressive, FieldPackingDefault, bad, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"single component", ColorSpaceAlpha, Sampling4444, OrderRGB, Packed, Straight, Progressive,
         FieldPackingDefault, bad, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageDescriptor d(46, 6, c.colorSpace, c.sampling, c.order, c.packing, c.scan, c.fieldPacking, TopDown, 1.0f,
                          c.shaping);
        Image image(d, 64, 32);
        OverlayImageRecord r;
        // With junk instead of zeros, a word that the call leaves unwritten fails its own check or
        // the final memcmp.
        std::memset(&r, 0xCD, sizeof r);
        // A wrong status ends the whole test here, since the words below have no meaning without
        // the right one.
        ASSERT_EQ(FillOverlayImageRecord(&r, &image), c.status);
        if (c.status != 0) continue;
        EXPECT_EQ(r.size, 160u);
        EXPECT_EQ(r.width, 46);
        EXPECT_EQ(r.height, 6);
        EXPECT_EQ(r.planes, c.planes);
        EXPECT_EQ(r.bitCount, c.bitCount);
        EXPECT_EQ(r.compression, c.compression);
        EXPECT_EQ(r.shaping, c.shapingWord);
        EXPECT_EQ(r.fieldOrder, c.fieldOrder);
        EXPECT_EQ(r.interleaved, c.interleaved);
        // Compared with what the image itself reports, so the table needs no column for it.
        EXPECT_EQ(r.lineAlignment, image.GetLineAlignment(0));
        EXPECT_EQ(r.pitch, 0u);
        EXPECT_EQ(r.colorSpace, c.colorSpaceWord);
        EXPECT_EQ(r.componentBits, c.componentBits);
        EXPECT_EQ(r.yuvLayout, c.yuvLayout);
        EXPECT_EQ(r.yuvLayoutVariant, 0u);
        // Every byte outside the named words is zero.
        OverlayImageRecord named = r;
        // pitch and yuvLayoutVariant are not cleared because they must be 0 already. A new word
        // that the record fills with a non-zero value has to join this list, or the memcmp fails.
        named.size = named.width = named.height = 0;
        named.planes = named.bitCount = 0;
        named.compression = named.shaping = named.fieldOrder = named.interleaved = named.lineAlignment = 0;
        named.colorSpace = named.componentBits = named.yuvLayout = 0;
        const OverlayImageRecord zero{};
        EXPECT_EQ(std::memcmp(&named, &zero, sizeof zero), 0);
    }
}

}  // namespace
