#include <gtest/gtest.h>

#include <memory>
#include <new>

#include "imaging/composite/overlay/overlay_picture.h"
#include "imaging/composite/overlay/overlay_picture_view.h"
#include "imaging/composite/overlay/tests/overlay_test_util.h"

namespace {

using namespace Lumbo;
using overlaytest::Header;

TEST(OverlayPicture, EmptyAndClientPictures) {
    CPicture empty;
    EXPECT_FALSE(empty.IsHeaderValid());
    EXPECT_FALSE(empty.HasMemory());
    EXPECT_EQ(empty.GetImageSize(), 0u);
    EXPECT_EQ(empty.GetPitch(false), 0);
    EXPECT_EQ(empty.GetPlaneAddress(3, false), nullptr);
    EXPECT_EQ(empty.GetOrigin(), kBottomLeft);
    EXPECT_EQ(empty.GetAlphaAlignment(), 4u);
    OverlayImageRecord out;
    std::memset(&out, 0xAB, sizeof out);
    empty.GetHeader(out);
    EXPECT_EQ(out.size | out.width | out.lineAlignment, 0u);

    // A bottom-up picture of pitch 1440 over a buffer whose start is 64-byte aligned: the pitch
    // (a multiple of 32, not 64) sets the measured line alignment; the top line is the last in memory.
    alignas(1024) static uint8_t buffer[1440 * 8];
    CPicture up(Header(kBiYuv, 16, 720, 8, 0), kBottomLeft, buffer, 1440, nullptr, 0, 16);
    EXPECT_EQ(up.GetPitch(false), -1440);
    EXPECT_EQ(up.GetPitch(true), 1440);
    EXPECT_EQ(up.GetFirstLine(false), buffer + 1440 * 7);
    EXPECT_EQ(up.GetFirstLine(true), buffer);
    OverlayImageRecord h;
    up.GetHeader(h);
    EXPECT_EQ(h.lineAlignment, 32u);
    EXPECT_EQ(h.pitch, 1440u);
    EXPECT_EQ(up.GetPlacement(), CRect(0, 0, 0, 0));
    CPicture zeroPitch(Header(kBiRgb, 32, 4, 1), kTopLeft, buffer + 64 * 3, 0, nullptr, 0, 16);
    zeroPitch.GetHeader(h);
    EXPECT_EQ(h.lineAlignment, 64u);  // pitch 0 counts as 1024; the address decides

    // Sizes are 64-bit: pitch x height past 2^32 does not wrap.
    CPicture huge(Header(kBiRgb, 32, 1 << 18, 4096), kTopLeft, buffer, 1u << 20, nullptr, 0, 16);
    EXPECT_EQ(huge.GetImageSize(), uint64_t(1) << 32);
}

TEST(OverlayPicture, PerHeaderRules) {
    struct Case {
        const char* name;
        uint32_t compression;
        uint16_t bits, planes;
        uint32_t yuvLayout, variant, size;
        uint32_t bytesPerPixel;
        bool hasAlpha;
        int32_t alphaPitch;
    };
    const Case cases[] = {
        {"rgb24", kBiRgb, 24, 1, 0, 0, 160, 3, false, 0},
        {"rgb32", kBiRgb, 32, 1, 0, 0, 160, 4, true, 0},
        {"yuv16", kBiYuv, 16, 1, 512, 0, 160, 2, false, 0},
        {"yuv24", kBiYuv, 24, 2, 512, 0, 160, 2, true, 16},
        {"yuv24 variant 1", kBiYuv, 24, 2, 512, 1, 160, 2, false, 16},
        {"yuv24 layout 16", kBiYuv, 24, 2, 16, 0, 160, 2, false, 0},
        {"yuv24 short", kBiYuv, 24, 2, 512, 0, 140, 2, false, 0},
        {"rgb48", kBiRgb, 48, 1, 0, 0, 160, 6, false, 0},
    };
    static uint8_t px[64 * 4], alpha[64 * 4];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OverlayImageRecord r = Header(c.compression, c.bits, 16, 4);
        r.planes = c.planes;
        r.yuvLayout = c.yuvLayout;
        r.yuvLayoutVariant = c.variant;
        r.size = c.size;
        CPicture p(r, kTopLeft, px, 64, alpha, 16, 16);
        EXPECT_EQ(p.GetBytesPerPixel(), c.bytesPerPixel);
        EXPECT_EQ(p.HasAlpha(), c.hasAlpha);
        // A two-plane picture names its alpha plane; only recognised layouts give it a pitch.
        EXPECT_EQ(p.GetPlaneAddress(3, true), c.planes == 2 ? alpha : nullptr);
        EXPECT_EQ(p.GetPlanePitch(3, true), c.alphaPitch);
        EXPECT_EQ(p.GetPlaneAddress(0, true), nullptr);
    }
    OverlayImageRecord bad[4] = {Header(kBiRgb, 8, 4, 4), Header(kBiRgb, 24, 4, 0), Header(kBiRgb, 24, 4, 4),
                                 Header(0x32595559, 16, 4, 4)};
    bad[2].planes = 5;
    for (auto& r : bad) EXPECT_FALSE(CPicture(r, kTopLeft, px, 64, nullptr, 0, 16).IsHeaderValid());

    CPicture f(Header(kBiRgb, 24, 4, 4), kTopLeft, px, 64, nullptr, 0, 16);
    EXPECT_TRUE(f.IsTopFieldFirst());
    f.SwapFieldOrder();
    EXPECT_TRUE(f.IsBottomFieldFirst());
    f.SwapFieldOrder();
    EXPECT_TRUE(f.IsTopFieldFirst());
    OverlayImageRecord odd = Header(kBiRgb, 24, 4, 4);
    odd.fieldOrder = 16;
    CPicture g(odd, kTopLeft, px, 64, nullptr, 0, 16);
    g.SwapFieldOrder();
    EXPECT_FALSE(g.IsTopFieldFirst() || g.IsBottomFieldFirst());
    // Frame-packed means "render as one frame": the front end's field packing 2 gives 1.
    EXPECT_TRUE(f.IsFramePacked());
    EXPECT_FALSE(f.IsFieldPacked());
}

TEST(OverlayPicture, PitchesForTemporaryPictures) {
    OverlayImageRecord r = Header(kBiYuv, 16, 720, 4, 64);
    EXPECT_EQ(PitchForRecord(&r), 1472u);
    r = Header(kBiYuv, 24, 720, 4, 64);
    EXPECT_EQ(PitchForRecord(&r), 1472u);
    EXPECT_EQ(AlphaPitchForRecord(&r, 64), 768u);
    EXPECT_EQ(AlphaPitchForRecord(&r, 1), 720u);
    r.size = 140;
    EXPECT_EQ(PitchForRecord(&r), 1440u);
    r = Header(kBiYuv, 16, 720, 4, 64);
    EXPECT_EQ(AlphaPitchForRecord(&r, 64), 0u);
    r.planes = 3;
    EXPECT_EQ(PitchForRecord(&r), 0u);
    EXPECT_EQ(AlignUp(13, 8), 16u);
}

TEST(OverlayPicture, OwnMemoryBlocksAndRefusals) {
    // Each block is its size plus its alignment plus 1056 bytes, and the start is aligned.
    OverlayImageRecord r = Header(kBiYuv, 24, 720, 5, 64);
    CPicture own(r, kTopLeft, nullptr, 1472, nullptr, 768, 128);
    EXPECT_EQ(LastOverlayBlockRequestForTesting(), size_t(768) * 5 + 128 + 1056);
    EXPECT_TRUE(own.HasMemory());
    EXPECT_EQ(own.GetImageSize(), 1472u * 5);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(own.GetFirstLine(true)) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(own.GetPlaneAddress(3, true)) % 128, 0u);
    EXPECT_EQ(own.GetROI(), CRect(0, 0, 720, 5));
    EXPECT_TRUE(own.HasAlpha());
    // No alpha alignment given: the line alignment serves.
    CPicture own2(r, kTopLeft, nullptr, 1472, nullptr, 768, 0);
    EXPECT_EQ(own2.GetAlphaAlignment(), 64u);

    // Planar headers get no memory (nothing gives their planes pitches), nor do invalid ones.
    OverlayImageRecord planar = Header(kBiYuv, 16, 16, 4);
    planar.planes = 3;
    planar.yuvLayout = kYuvLayoutPlanar;
    CPicture p;
    EXPECT_FALSE(p.Allocate(&planar, 16, 0, 16));
    EXPECT_FALSE(p.HasMemory());
    OverlayImageRecord zero{};
    EXPECT_FALSE(p.Allocate(&zero, 16, 0, 16));

    // A block that cannot be had throws; what was obtained is released by the destructor.
    FailOverlayBlockForTesting(2);
    EXPECT_THROW(CPicture(r, kTopLeft, nullptr, 1472, nullptr, 768, 64), std::bad_alloc);
    FailOverlayBlockForTesting(0);
    CPicture q;
    FailOverlayBlockForTesting(1);
    EXPECT_THROW(q.Allocate(&r, 1472, 768, 64), std::bad_alloc);
    FailOverlayBlockForTesting(0);
    EXPECT_FALSE(q.HasMemory());

    // Assign copies layout and pixels; assigning a picture to itself changes nothing.
    own.Assign(own);
    EXPECT_TRUE(own.HasMemory());
    std::memset(own.GetFirstLine(true), 0x5A, own.GetImageSize());
    CPicture copy;
    copy.Assign(own);
    EXPECT_EQ(copy.GetPitch(true), 1472);
    EXPECT_EQ(copy.GetFirstLine(true)[1440 + 1472 * 4 - 1], 0x5A);
}

}  // namespace
