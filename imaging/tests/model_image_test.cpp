#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imaging/model/image.h"
#include "imaging/model/image_view.h"

namespace {

using namespace Oru;

ImageDescriptor Desc(uint32_t w, uint32_t h, ColorSpaceEnum cs, AggregateChannelSamplingEnum s, ComponentOrderEnum o,
                     PixelPackingEnum p, AggregateBitsPerChannelEnum bits = Bits8) {
    return ImageDescriptor(w, h, cs, s, o, p, Progressive, FieldPackingDefault, TopDown, bits, 1.0f, Straight);
}

TEST(ImageDescriptor, DefaultsAndShortConstructor) {
    ImageDescriptor d;
    EXPECT_EQ(d.fieldPacking, FieldPackingDefault);
    EXPECT_EQ(d.aspectRatio, 1.0f);
    EXPECT_EQ(d.width, 0u);
    EXPECT_EQ(d.colorSpace, ColorSpaceRGB);
    EXPECT_EQ(d.componentOrder, OrderRGB);
    EXPECT_TRUE(d.channels.empty());
    EXPECT_GE(d.channels.capacity(), 4u);
    const struct {
        ColorSpaceEnum cs;
        ComponentOrderEnum order;
    } cases[] = {{ColorSpaceYCrCb, OrderCbYCr}, {ColorSpaceRGB, OrderRGB}, {ColorSpaceAlpha, OrderRGB}};
    for (const auto& c : cases) {
        ImageDescriptor s(8, 8, c.cs, Progressive, FieldPackingDefault, TopDown, 1.0f);
        EXPECT_EQ(s.componentOrder, c.order);
        EXPECT_EQ(s.channelSampling, Sampling4444);
        EXPECT_EQ(s.pixelPacking, Packed);
    }
}

TEST(ImageDescriptor, AssignmentSharesChannelBuffers) {
    Kez::RCPtr<AlignedMemoryBuffer> buf(new AlignedMemoryBuffer(16u, 16u, NoWorkAround64Kalias));
    ImageDescriptor three, four;
    for (int i = 0; i < 3; ++i) {
        ChannelDescriptor c;
        c.SetAlpha(0.0f, buf, 4, 4, Progressive, FieldPackingDefault, 8);
        three.channels.push_back(c);
    }
    four = three;
    four.channels.push_back(four.channels[0]);
    EXPECT_TRUE(buf->IsShared());
    four = three;
    EXPECT_EQ(four.channels.size(), 3u);
    four = four;
    EXPECT_EQ(four.channels.size(), 3u);
    // SetAlpha replaces colour levels.
    ChannelDescriptor c;
    c.SetColor(0.0f, buf, 4, 4, Progressive, FieldPackingDefault, 8, ChannelFull, Gamma1, 0.1f, 0.9f, 0.05f, 0.95f);
    EXPECT_EQ(c.role, 0);
    EXPECT_EQ(c.alphaDescription, AlphaNone);
    c.SetAlpha(0.0f, 4, 4, Progressive, FieldPackingDefault, 8);
    EXPECT_EQ(c.role, 1);
    EXPECT_EQ(c.blackLevel, 0.0f);
    EXPECT_EQ(c.whiteLevel, 1.0f);
    EXPECT_EQ(c.clampLowLevel, 0.0f);
    EXPECT_EQ(c.clampHighLevel, 1.0f);
    EXPECT_EQ(c.buffer.get(), buf.get());
}

struct ChannelExpect {
    uint32_t width, height;
    ChannelSamplingEnum sampling;
    uint32_t bits;
    int plane;  // index into the distinct buffers, -1 for none
};

struct LayoutCase {
    const char* name;
    ImageDescriptor desc;
    uint32_t width, height;
    std::vector<uint32_t> planeBytesPerLine;  // computed bytes per line, by plane
    std::vector<ChannelExpect> channels;
    float bytesPerPixel;
};

TEST(Image, ChannelDerivationTable) {
    const LayoutCase cases[] = {
        {"packed 4:2:2 Cb first, odd width", Desc(721, 3, ColorSpaceYCrCb, Sampling422, OrderCbYCr, Packed), 722, 3,
         {1444},
         {{361, 3, ChannelHalfHorizontal, 8, 0}, {722, 3, ChannelFull, 8, 0}, {361, 3, ChannelHalfHorizontal, 8, 0}},
         2.0f},
        {"packed 4:2:2 Y first", Desc(6, 2, ColorSpaceYCrCb, Sampling422, OrderYCbCr422, Packed), 6, 2, {12},
         {{6, 2, ChannelFull, 8, 0}, {3, 2, ChannelHalfHorizontal, 8, 0}, {3, 2, ChannelHalfHorizontal, 8, 0}}, 2.0f},
        {"packed 4:2:2:4", Desc(5, 2, ColorSpaceYCrCb, Sampling4224, OrderCbYCr, Packed), 6, 2, {12, 6},
         {{3, 2, ChannelHalfHorizontal, 8, 0},
          {6, 2, ChannelFull, 8, 0},
          {3, 2, ChannelHalfHorizontal, 8, 0},
          {6, 2, ChannelFull, 8, 1}},
         3.0f},
        {"planar 4:2:0 odd", Desc(721, 481, ColorSpaceYCrCb, Sampling420, OrderPlanar, Planar), 722, 482,
         {722, 361, 361},
         {{722, 482, ChannelFull, 8, 0}, {361, 241, ChannelHalfBoth, 8, 1}, {361, 241, ChannelHalfBoth, 8, 2}}, 1.5f},
        {"planar 4:1:1", Desc(722, 4, ColorSpaceYCrCb, Sampling411, OrderPlanar, Planar), 724, 4, {724, 181, 181},
         {{724, 4, ChannelFull, 8, 0},
          {181, 4, ChannelQuarterHorizontal, 8, 1},
          {181, 4, ChannelQuarterHorizontal, 8, 2}},
         1.5f},
        {"planar 4:2:2 block chroma", Desc(7, 2, ColorSpaceYCrCb, Sampling422, OrderPlanarBlock, Planar), 8, 2,
         {8, 16},
         {{8, 2, ChannelFull, 8, 0}, {4, 2, ChannelHalfHorizontal, 8, 1}, {4, 2, ChannelHalfHorizontal, 8, 1}}, 2.0f},
        {"RGB 4:4:4:4 16-bit", Desc(100, 2, ColorSpaceRGB, Sampling4444, OrderRGB, Packed, Bits16), 100, 2, {800},
         {{100, 2, ChannelFull, 16, 0},
          {100, 2, ChannelFull, 16, 0},
          {100, 2, ChannelFull, 16, 0},
          {100, 2, ChannelFull, 16, 0}},
         8.0f},
        {"RGB 4:4:4:4 8-bit", Desc(3, 2, ColorSpaceRGB, Sampling4444, OrderCbYCr, Packed), 3, 2, {12},
         {{3, 2, ChannelFull, 8, 0}, {3, 2, ChannelFull, 8, 0}, {3, 2, ChannelFull, 8, 0}, {3, 2, ChannelFull, 8, 0}},
         4.0f},
        {"RGB 4:4:4 ignores bits", Desc(3, 2, ColorSpaceRGB, Sampling444, OrderRGB, Packed, Bits32), 3, 2, {9},
         {{3, 2, ChannelFull, 8, 0}, {3, 2, ChannelFull, 8, 0}, {3, 2, ChannelFull, 8, 0}}, 3.0f},
        {"single alpha 32-bit", Desc(10, 2, ColorSpaceAlpha, Sampling422, OrderPlanar, Planar, Bits32), 10, 2, {40},
         {{10, 2, ChannelFull, 32, 0}}, 4.0f},
        {"RGB 4:2:2 has no channels", Desc(8, 2, ColorSpaceRGB, Sampling422, OrderRGB, Packed), 8, 2, {}, {}, 0.0f},
        {"YCrCb packed 4:2:0 has no channels", Desc(8, 2, ColorSpaceYCrCb, Sampling420, OrderCbYCr, Packed), 8, 2, {},
         {}, 0.0f},
        {"YCrCb packed 4:2:2 other order: default entries", Desc(5, 2, ColorSpaceYCrCb, Sampling422, OrderPlanar, Packed),
         6, 2, {}, {{0, 0, ChannelFull, 0, -1}, {0, 0, ChannelFull, 0, -1}, {0, 0, ChannelFull, 0, -1}}, 0.0f},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        Image image(c.desc, 16, 16);
        ASSERT_NE(image.GetImageDescriptor(), nullptr);
        EXPECT_EQ(image.GetWidth(), c.width);
        EXPECT_EQ(image.GetHeight(), c.height);
        ASSERT_EQ(image.GetNumberOfChannels(), c.channels.size());
        EXPECT_FLOAT_EQ(image.GetBytesPerPixel(), c.bytesPerPixel);
        std::vector<const uint8_t*> planes;
        for (uint32_t i = 0; i < c.channels.size(); ++i) {
            const ChannelExpect& e = c.channels[i];
            const ChannelDescriptor& ch = image.GetImageDescriptor()->channels[i];
            EXPECT_EQ(image.GetWidth(i), e.width) << i;
            EXPECT_EQ(image.GetHeight(i), e.height) << i;
            EXPECT_EQ(ch.sampling, e.sampling) << i;
            EXPECT_EQ(ch.bitsPerSample, e.bits) << i;
            if (e.plane < 0) {
                EXPECT_EQ(image.GetMemoryPointer(i), nullptr);
                EXPECT_EQ(ch.version, -1.0f);
                continue;
            }
            EXPECT_EQ(ch.version, 0.0f);
            if (size_t(e.plane) == planes.size()) planes.push_back(image.GetMemoryPointer(i));
            EXPECT_EQ(image.GetMemoryPointer(i), planes[e.plane]) << i;
            const uint32_t bpl = c.planeBytesPerLine[e.plane];
            const uint32_t lines = image.GetHeight(i);
            const uint32_t expectedPitch = lines > 1 ? (bpl + 15) / 16 * 16 : 0;
            EXPECT_EQ(image.GetPitch(i), expectedPitch) << i;
            EXPECT_EQ(image.GetMemorySize(i), (bpl + 15) / 16 * 16 * lines) << i;
        }
        EXPECT_EQ(planes.size(), c.planeBytesPerLine.size());
    }
}

TEST(Image, LevelsGivenByCreation) {
    Image ycc(Desc(4, 2, ColorSpaceYCrCb, Sampling4224, OrderCbYCr, Packed), 16, 16);
    const ChannelDescriptor* ch = ycc.GetImageDescriptor()->channels.data();
    EXPECT_FLOAT_EQ(ch[0].blackLevel, 16.0f / 255);
    EXPECT_FLOAT_EQ(ch[0].whiteLevel, 240.0f / 255);
    EXPECT_FLOAT_EQ(ch[1].whiteLevel, 235.0f / 255);
    EXPECT_EQ(ch[0].gamma, Gamma1);
    EXPECT_EQ(ch[3].role, 1);
    EXPECT_EQ(ch[3].whiteLevel, 1.0f);
    EXPECT_EQ(ch[3].gamma, Gamma0);
    EXPECT_EQ(ycc.GetAlphaChannelDescription(), AlphaNew);
    EXPECT_EQ(ycc.SetAlphaChannelDescription(AlphaShapingIgnored), 0);
    EXPECT_EQ(ycc.GetAlphaChannelDescription(), AlphaShapingIgnored);
    EXPECT_TRUE(ycc.AreYCrCbBlackAndWhiteLevelsAtITU601());

    Image rgb(Desc(4, 2, ColorSpaceRGB, Sampling444, OrderRGB, Packed), 16, 16);
    EXPECT_TRUE(rgb.IsBlackLevelAtZero(0, 3));
    EXPECT_TRUE(rgb.IsWhiteLevelAtMax(0, 3));
    EXPECT_EQ(rgb.GetAlphaChannelDescription(), AlphaNone);
    EXPECT_EQ(rgb.SetAlphaChannelDescription(AlphaNew), -1);
    EXPECT_FALSE(rgb.AreYCrCbBlackAndWhiteLevelsAtITU601());
}

TEST(Image, LevelSettersAndRangeTests) {
    Image image(Desc(4, 2, ColorSpaceRGB, Sampling444, OrderRGB, Packed), 16, 16);
    EXPECT_EQ(image.SetBlackAndWhiteLevel(1.5f, 0.9f, 0), 1);
    EXPECT_EQ(image.GetImageDescriptor()->channels[0].blackLevel, 0.0f);
    EXPECT_EQ(image.SetBlackAndWhiteLevel(0.1f, 0.9f, 7), 2);
    EXPECT_EQ(image.SetBlackAndWhiteLevel(1.0f, 0.0f, 2), 0);  // bounds allowed, order not checked
    EXPECT_EQ(image.SetClampLowAndHighLevel(-0.1f, 0.5f, 0), 1);
    EXPECT_EQ(image.SetClampLowAndHighLevel(0.25f, 0.5f, 1), 0);
    // Channel 2 now has black 1.0: [0, 2) is still at zero, [1, 1) tests channel 1 only.
    EXPECT_TRUE(image.IsBlackLevelAtZero(0, 2));
    EXPECT_FALSE(image.IsBlackLevelAtZero(0, 3));
    EXPECT_TRUE(image.IsBlackLevelAtZero(1, 1));
    EXPECT_FALSE(image.IsBlackLevelAtZero(2, 0));
    EXPECT_FALSE(image.IsBlackLevelAtZero(3, 4));
    EXPECT_FALSE(image.IsClampLowLevelAtZero(1, 2));
    EXPECT_FALSE(image.IsClampHighLevelAtMax(1, 2));
    EXPECT_TRUE(image.IsClampHighLevelAtMax(0, 1));

    Image yuy(Desc(4, 2, ColorSpaceYCrCb, Sampling422, OrderCbYCr, Packed), 16, 16);
    EXPECT_TRUE(yuy.AreYCrCbBlackAndWhiteLevelsAtITU601());
    EXPECT_EQ(yuy.SetBlackAndWhiteLevel(16.0f / 255, 1.0f, 1), 0);
    EXPECT_FALSE(yuy.AreYCrCbBlackAndWhiteLevelsAtITU601());
    Image planar(Desc(4, 2, ColorSpaceYCrCb, Sampling420, OrderPlanar, Planar), 16, 16);
    EXPECT_TRUE(planar.AreYCrCbBlackAndWhiteLevelsAtITU601());
}

TEST(Image, AddAndDeleteAlphaChannel) {
    Image image(Desc(6, 3, ColorSpaceYCrCb, Sampling422, OrderCbYCr, Packed), 16, 16);
    ChannelDescriptor colour;
    colour.SetColor(0.0f, nullptr, 6, 3, Progressive, FieldPackingDefault, 8, ChannelFull, Gamma1, 0, 1, 0, 1);
    EXPECT_EQ(image.AddChannel(colour, 16, 16), -1);
    ChannelDescriptor alpha;
    alpha.SetAlpha(0.0f, 6, 3, Progressive, FieldPackingDefault, 8);
    EXPECT_EQ(image.AddChannel(alpha, 16, 16), 3);
    EXPECT_EQ(image.GetChannelSampling(), Sampling4224);
    ASSERT_NE(image.GetMemoryPointer(3), nullptr);
    EXPECT_EQ(image.GetPitch(3), 16u);
    EXPECT_EQ(image.AddChannel(nullptr, 8, alpha, 16, 16), -2);
    EXPECT_EQ(image.AddChannel(nullptr, nullptr, nullptr, alpha, 16, 16), -2);
    EXPECT_EQ(image.DeleteChannel(1), 0);  // a colour channel stays
    EXPECT_EQ(image.GetNumberOfChannels(), 4u);
    EXPECT_EQ(image.DeleteChannel(9), 0);
    EXPECT_EQ(image.DeleteChannel(3), 0);
    EXPECT_EQ(image.GetNumberOfChannels(), 3u);
    EXPECT_EQ(image.GetChannelSampling(), Sampling422);
}

TEST(Image, ClientPlanesAndFailures) {
    alignas(64) static uint8_t y[64 * 4], u[32 * 2], v[32 * 2];
    uint8_t* planes[3] = {y, u, v};
    const uint32_t bpl[3] = {64, 32, 32};
    const ImageDescriptor d420 = Desc(8, 4, ColorSpaceYCrCb, Sampling420, OrderPlanar, Planar);
    Image client(planes, bpl, d420, 16, 16);
    EXPECT_EQ(client.GetMemoryPointer(0), y);
    EXPECT_EQ(client.GetMemoryPointer(2), v);
    EXPECT_EQ(client.GetPitch(0), 64u);
    EXPECT_EQ(client.GetPitch(1), 32u);

    uint8_t* missing[3] = {y, u, nullptr};
    Image refused(missing, bpl, d420, 16, 16);
    EXPECT_EQ(refused.GetImageDescriptor(), nullptr);
    EXPECT_EQ(refused.GetWidth(), 0u);
    EXPECT_EQ(refused.GetMemoryPointer(0), nullptr);
    EXPECT_EQ(refused.GetAlphaChannelDescription(), AlphaNone);
    EXPECT_EQ(refused.SetBlackAndWhiteLevel(0, 1, 0), 2);
    // One client buffer serves a one-plane layout only.
    Image single(y, 64, d420, 16, 16);
    EXPECT_EQ(single.GetImageDescriptor(), nullptr);
    Image packed(y, 64, Desc(8, 4, ColorSpaceYCrCb, Sampling422, OrderCbYCr, Packed), 16, 16);
    EXPECT_EQ(packed.GetMemoryPointer(1), y);
    // Planar 4:2:2 needs order 3 or 4.
    Image badOrder(Desc(8, 4, ColorSpaceYCrCb, Sampling422, OrderCbYCr, Planar), 16, 16);
    EXPECT_EQ(badOrder.GetImageDescriptor(), nullptr);
    // A buffer alignment that is not a multiple of the line alignment leaves the planes empty.
    Image empty(d420, 32, 64);
    ASSERT_NE(empty.GetImageDescriptor(), nullptr);
    EXPECT_EQ(empty.GetNumberOfChannels(), 3u);
    EXPECT_EQ(empty.GetMemoryPointer(0), nullptr);
}

// A client's packed 4:2:2 picture keeps its declared width (its last pair half in it), and a
// bytes-per-line shorter than the row it describes is refused, for every plane.
TEST(Image, ClientPicturesKeepTheirWidthAndTheirLines) {
    static uint8_t colour[16 * 3], alpha[7 * 3];
    uint8_t* planes[2] = {colour, alpha};
    for (AggregateChannelSamplingEnum s : {Sampling422, Sampling4224}) {
        const uint32_t bpl[2] = {16, 7};
        Image natural(planes, bpl, Desc(7, 3, ColorSpaceYCrCb, s, OrderCbYCr, Packed), 1, 1);
        ASSERT_NE(natural.GetImageDescriptor(), nullptr) << s;
        EXPECT_EQ(natural.GetWidth(), 7u);
        EXPECT_EQ(natural.GetWidth(1), 7u);
        EXPECT_EQ(natural.GetWidth(0), 4u) << "chroma samples of a row";
        if (s == Sampling4224) {
            EXPECT_EQ(natural.GetWidth(3), 7u);
        }
        ImageView v(&natural);
        EXPECT_EQ(v.GetWidth(), 7u);
        const uint32_t shortColour[2] = {15, 7}, shortAlpha[2] = {16, 6};
        EXPECT_EQ(Image(planes, shortColour, Desc(7, 3, ColorSpaceYCrCb, s, OrderCbYCr, Packed), 1, 1)
                      .GetImageDescriptor(),
                  nullptr);
        if (s == Sampling4224) {
            EXPECT_EQ(Image(planes, shortAlpha, Desc(7, 3, ColorSpaceYCrCb, s, OrderCbYCr, Packed), 1, 1)
                          .GetImageDescriptor(),
                      nullptr);
        }
    }
    // One plane: 8 RGBA pixels need 32 bytes a line.
    EXPECT_EQ(Image(colour, 31, Desc(8, 1, ColorSpaceRGB, Sampling4444, OrderRGB, Packed), 1, 1).GetImageDescriptor(),
              nullptr);
    EXPECT_NE(Image(colour, 32, Desc(8, 1, ColorSpaceRGB, Sampling4444, OrderRGB, Packed), 1, 1).GetImageDescriptor(),
              nullptr);
    // Own memory still holds whole pairs.
    EXPECT_EQ(Image(Desc(7, 3, ColorSpaceYCrCb, Sampling422, OrderCbYCr, Packed), 16, 16).GetWidth(), 8u);
    // The block layout's chroma row is whole groups of 16 pixels (8 Cb, then 8 Cr bytes): 17 pixels,
    // rounded to 18, need 32 bytes there.
    static uint8_t luma[18 * 2], chroma[32 * 2];
    uint8_t* block[2] = {luma, chroma};
    const ImageDescriptor blockDesc = Desc(17, 2, ColorSpaceYCrCb, Sampling422, OrderPlanarBlock, Planar);
    const uint32_t whole[2] = {18, 32}, cut[2] = {18, 31};
    EXPECT_NE(Image(block, whole, blockDesc, 1, 1).GetImageDescriptor(), nullptr);
    EXPECT_EQ(Image(block, cut, blockDesc, 1, 1).GetImageDescriptor(), nullptr);
}

TEST(Image, DefaultLineAlignmentFollowsSse2) {
    const ImageDescriptor d = Desc(10, 4, ColorSpaceRGB, Sampling4444, OrderRGB, Packed);
    Image image(d, 128);
    const uint32_t expected = Image::CPUinstructionSet.IsSSE2supported() ? 64 : 32;
    EXPECT_EQ(image.GetPitch(0), expected == 64 ? 64u : 64u);  // 40 bytes rounds to 64 either way
    EXPECT_GE(image.GetLineAlignment(0), expected);
    Image narrow(Desc(2, 4, ColorSpaceAlpha, Sampling4444, OrderRGB, Packed), 128);
    EXPECT_EQ(narrow.GetPitch(0), expected);
}

TEST(Image, CopiesShareBuffers) {
    Image a(Desc(4, 2, ColorSpaceRGB, Sampling4444, OrderRGB, Packed), 16, 16);
    Image b(a);
    EXPECT_EQ(b.GetMemoryPointer(0), a.GetMemoryPointer(0));
    Image c(Desc(2, 2, ColorSpaceAlpha, Sampling4444, OrderRGB, Packed), 16, 16);
    c = a;
    EXPECT_EQ(c.GetMemoryPointer(0), a.GetMemoryPointer(0));
    EXPECT_NE(c.GetImageDescriptor(), a.GetImageDescriptor());
}

}  // namespace
