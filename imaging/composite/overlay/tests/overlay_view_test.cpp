#include <gtest/gtest.h>

#include <memory>

#include "imaging/composite/overlay/overlay_picture_view.h"
#include "imaging/composite/overlay/tests/overlay_test_util.h"

namespace {

using namespace Lumbo;
using namespace overlaytest;

TEST(OverlayPictureView, FieldMappingAndPacking) {
    OverlayImageRecord h = Header(kBiYuv, 16, 720, 576);
    static uint8_t px[1440 * 576];
    CPicture frame(h, kBottomLeft, px, 1440, nullptr, 0, 16);
    frame.SetPlacement(CRect(0, 0, 720, 576));
    frame.SetROI(CRect(0, 0, 720, 576));

    // Frame-packed (interleaved 1) kept: lines stay put unless a positive shift is set.
    CPictureView kept(frame, 1, 1, true);
    EXPECT_EQ(kept.GetHeader().interleaved, 1u);
    EXPECT_EQ(kept.GetHeader().fieldOrder, 0u);
    EXPECT_EQ(kept.MapLine(3), 3);
    kept.SetLineShift(-1);
    EXPECT_EQ(kept.MapLine(3), 3);
    kept.SetLineShift(0);
    EXPECT_EQ(kept.MapLine(3), 3);
    kept.SetLineShift(2);
    EXPECT_EQ(kept.MapLine(3), 5);
    // Rendered by field, a frame-packed picture is walked as field-packed in the renderer's order.
    CPictureView field1(frame, 1, 1, false);
    EXPECT_EQ(field1.GetHeader().interleaved, 0u);
    EXPECT_EQ(field1.GetHeader().fieldOrder, 32u);
    const int32_t want1[] = {0, 2, 2, 4};
    for (int y = 0; y < 4; ++y) EXPECT_EQ(field1.MapLine(y), want1[y]);
    CPictureView field2(frame, 0, 2, false);
    EXPECT_EQ(field2.GetHeader().fieldOrder, 0u);
    const int32_t want2[] = {1, 1, 3, 3};
    for (int y = 0; y < 4; ++y) EXPECT_EQ(field2.MapLine(y), want2[y]);
    CPictureView whole(frame, 1, 0, false);
    EXPECT_EQ(whole.GetHeader().interleaved, 1u);
    EXPECT_EQ(whole.MapLine(3), 3);

    // Bottom-up: the placement's top line is the last memory line; field 2 maps it one down.
    const CRect top(4, 0, 6, 1);
    EXPECT_EQ(whole.GetAddressOf(top), px + 575 * 1440 + 8);
    EXPECT_EQ(field2.GetAddressOf(top), px + 574 * 1440 + 8);
    // The view keeps the buffer start and the unsigned pitch.
    EXPECT_EQ(whole.GetOrigin(), kBottomLeft);

    // Line counts: a rectangle starting on an odd line of a field-1 view loses its first line.
    bool shifted = false;
    EXPECT_EQ(field1.GetMiddleLines(CRect(0, 5, 10, 15), &shifted), 9);
    EXPECT_TRUE(shifted);
    EXPECT_EQ(whole.GetMiddleLines(CRect(0, 5, 10, 15), &shifted), 10);
    EXPECT_FALSE(shifted);
    EXPECT_EQ(whole.GetUpperLines(CRect(0, 5, 10, 15)), 5);
    EXPECT_EQ(whole.GetLowerLines(CRect(0, 5, 10, 15)), 561);
    EXPECT_EQ(whole.GetUpperLines(CRect(0, -20, 10, -10)), 0);
    EXPECT_EQ(whole.GetLowerLines(CRect(0, 600, 10, 610)), 0);
    EXPECT_EQ(whole.GetLeftPixels(CRect(-3, 0, 10, 1)), -3);
}

TEST(OverlayPictureView, BytesAndRegions) {
    static uint8_t px[64 * 8], alpha[32 * 8];
    CPicture yuv(Header(kBiYuv, 24, 20, 8), kTopLeft, px, 64, alpha, 32, 16);
    yuv.SetPlacement(CRect(10, 2, 30, 10));
    yuv.SetROI(CRect(10, 2, 30, 10));
    CPictureView v(yuv, 0, 0, false);
    EXPECT_EQ(v.GetColumnOffset(3), 7);
    EXPECT_EQ(v.GetColumnOffset(4), 8);
    EXPECT_EQ(v.GetLineBytesOf(CRect(2, 0, 5, 1)), 7);
    EXPECT_EQ(v.GetLineBytesOf(CRect(3, 0, 6, 1)), 5);
    EXPECT_EQ(v.GetLineBytesOf(CRect(3, 0, 7, 1)), 8);
    EXPECT_EQ(v.GetPlaneLineBytesOf(CRect(3, 0, 7, 1), 3), 4);
    EXPECT_EQ(v.GetPlaneLineBytesOf(CRect(3, 0, 7, 1), 1), 0);
    EXPECT_EQ(v.GetAddressOf(CRect(13, 4, 15, 5)), px + 2 * 64 + 7);
    EXPECT_EQ(v.GetPlaneAddressOf(CRect(13, 4, 15, 5), 3), alpha + 2 * 32 + 3);
    EXPECT_EQ(v.GetPlaneAddressOf(CRect(13, 4, 15, 5), 0), nullptr);
    // A rectangle one pixel beyond the placement is refused and the region stays.
    EXPECT_FALSE(v.SetROI(CRect(10, 2, 31, 10)));
    EXPECT_EQ(v.GetROI(), CRect(10, 2, 30, 10));
    EXPECT_TRUE(v.SetROI(CRect(12, 3, 20, 9)));
    EXPECT_EQ(v.GetROIWidth(), 8);
    EXPECT_EQ(v.GetAddress(), px + 64 + 4);

    static uint8_t rgba[16 * 4 * 2];
    CPicture rgb(Header(kBiRgb, 32, 16, 2), kBottomLeft, rgba, 64, nullptr, 0, 16);
    CPictureView r(rgb, 0, 0, false);
    EXPECT_EQ(r.GetLineBytesOf(CRect(0, 0, 3, 1)), 12);
    EXPECT_EQ(r.GetPlaneAddress(3), nullptr);  // the alpha of 32-bit RGB lies in the pixels
    CPicture none;
    CPictureView n(none, 0, 1, false);
    EXPECT_EQ(n.GetAddress(), nullptr);
    EXPECT_EQ(n.GetHeader().size, 0u);
}

}  // namespace
