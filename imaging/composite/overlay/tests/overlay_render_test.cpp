// The renderer on pictures: its tables, centring borders and fields, 4:2:2 line parts, alpha planes.
#include <gtest/gtest.h>

#include <memory>

#include "imaging/composite/overlay/overlay_renderer.h"
#include "imaging/composite/overlay/tests/overlay_test_util.h"

namespace {

using namespace Lumbo;
using namespace overlaytest;
using Mixup::COverlay;
using Mixup::COverlayParams;

TEST(OverlayRenderer, TablesAndParameters) {
    COverlay r;
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(r.BlackLine()[i], i % 2 ? 0x10 : 0x80);
    for (int i = 0; i < 4000; ++i) ASSERT_EQ(r.ScratchLine()[i], 0);
    const OverlayImageRecord h = Header(kBiYuv, 24, 6, 4);
    struct Case {
        uint32_t mode, selector;
        bool frame, both, first;
    };
    for (const Case c : {Case{1, 2, false, true, false}, Case{1, 0, false, false, true}, Case{1, 1, false, false, false},
                         Case{0, 1, true, false, false}}) {
        const COverlayParams p(kBiYuv, true, c.mode, c.selector, 1, &h);
        EXPECT_EQ(p.IsFrame(), c.frame);
        EXPECT_EQ(p.IsBothFields(), c.both);
        EXPECT_EQ(p.IsFirstField(), c.first);
        OverlayImageRecord copy;
        p.GetBackgroundHeader(&copy);
        EXPECT_EQ(std::memcmp(&copy, &h, sizeof h), 0);
    }
}

// A picture at (left, top) in render coordinates with its whole frame as region.
std::unique_ptr<CPicture> Placed(const OverlayImageRecord& h, Memory& m, int32_t left, int32_t top,
                                 uint32_t origin = kTopLeft) {
    std::unique_ptr<CPicture> p(Over(h, m, origin));
    p->SetPlacement(CRect(left, top, left + h.width, top + h.height));
    p->SetROI(CRect(left, top, left + h.width, top + h.height));
    return p;
}

TEST(OverlayRenderer, CentringBordersAndFields) {
    COverlay r;
    // RGB: black with alpha 0 around the source; field 2 writes only the odd lines.
    const OverlayImageRecord dh = Header(kBiRgb, 32, 8, 6), sh = Header(kBiRgb, 32, 4, 2);
    Memory dm = MakeMemory(dh, 1, 0), sm = MakeMemory(sh, 2, 0);
    const Memory before = dm;
    auto d = Placed(dh, dm, 0, 0), s = Placed(sh, sm, 2, 2);
    ASSERT_EQ(r.CenterRGB(d.get(), s.get(), 2), 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t* got = &dm.pixels[(y * 8 + x) * 4];
            if (y % 2 == 0) {
                EXPECT_EQ(std::memcmp(got, &before.pixels[(y * 8 + x) * 4], 4), 0);
            } else if (x >= 2 && x < 6 && y >= 2 && y < 4) {
                EXPECT_EQ(std::memcmp(got, &sm.pixels[((y - 2) * 4 + x - 2) * 4], 4), 0);
            } else {
                EXPECT_EQ(got[0] | got[1] | got[2] | got[3], 0) << x << "," << y;
            }
        }
    // Regions that share no column: the whole region is black, nothing is copied.
    auto far = Placed(sh, sm, 20, 2);
    ASSERT_EQ(r.CenterRGB(d.get(), far.get(), 0), 0);
    for (uint8_t b : dm.pixels) ASSERT_EQ(b, 0);
    // Differing bit counts.
    const OverlayImageRecord h24 = Header(kBiRgb, 24, 4, 2);
    Memory m24 = MakeMemory(h24, 3);
    auto s24 = Placed(h24, m24, 2, 2);
    EXPECT_EQ(r.CenterRGB(d.get(), s24.get(), 0), 3);
    const OverlayImageRecord y16 = Header(kBiYuv, 16, 8, 2), y24 = Header(kBiYuv, 24, 8, 2);
    Memory my16 = MakeMemory(y16, 4), my24 = MakeMemory(y24, 5);
    auto py16 = Placed(y16, my16, 0, 0), py24 = Placed(y24, my24, 0, 0);
    EXPECT_EQ(r.CenterYUV(py24.get(), py16.get(), 0), 3);

    // 4:2:2 source at an odd column: the left border ends with Cb, Y, Cr of the pair the source's
    // first pixel completes; the copy starts with that pixel's luma; the right border starts with a
    // lone luma when it starts on an odd pixel.
    const OverlayImageRecord wide = Header(kBiYuv, 24, 10, 1), narrow = Header(kBiYuv, 24, 4, 1);
    Memory wm = MakeMemory(wide, 6, 0), nm = MakeMemory(narrow, 7, 0);
    auto wp = Placed(wide, wm, 0, 0), np = Placed(narrow, nm, 3, 0);
    np->SetPlacement(CRect(2, 0, 6, 1));  // placement even, region from its second pixel
    np->SetROI(CRect(3, 0, 6, 1));
    ASSERT_EQ(r.CenterYUV(wp.get(), np.get(), 0), 0);
    const std::vector<uint8_t> line(wm.pixels.begin(), wm.pixels.begin() + 20);
    const std::vector<uint8_t> want = {0x80, 0x10, 0x80, 0x10, 0x80, 0x10, 0x80, nm.pixels[3], nm.pixels[4],
                                       nm.pixels[5], nm.pixels[6], nm.pixels[7], 0x80, 0x10, 0x80, 0x10,
                                       0x80, 0x10, 0x80, 0x10};
    EXPECT_EQ(line, want);
    EXPECT_EQ(std::vector<uint8_t>(wm.alpha.begin(), wm.alpha.begin() + 10),
              (std::vector<uint8_t>{0, 0, 0, nm.alpha[1], nm.alpha[2], nm.alpha[3], 0, 0, 0, 0}));
}

// 4:2:2 line parts: a region of odd width gets 2 x width + 1 bytes a line, middle lines included;
// an odd overlap ends with the blend's Cb, Y0, Cr and the background's second luma.
TEST(OverlayRenderer, YuvLinePartsAndAlphaPlanes) {
    COverlay r;
    const OverlayImageRecord bh = Header(kBiYuv, 24, 9, 3), fh = Header(kBiYuv, 24, 3, 1);
    Memory bm = MakeMemory(bh, 8, 4), fm = MakeMemory(fh, 9, 4), dm = MakeMemory(bh, 10, 4);
    for (auto& a : fm.alpha) a = 255;
    const Memory dBefore = dm;
    auto b = Placed(bh, bm, 0, 0), f = Placed(fh, fm, 2, 1), d = Placed(bh, dm, 0, 0);
    CRectD overlap;
    overlap.extent = CPointD(2, 0.5);
    ASSERT_EQ(r.RenderYUV0(d.get(), b.get(), f.get(), &overlap, 0), 0);
    const int pitch = static_cast<int>(dm.pitch);
    for (int y = 0; y < 3; ++y) {
        const uint8_t* got = &dm.pixels[y * pitch];
        const uint8_t* bgl = &bm.pixels[y * pitch];
        for (int i = 0; i < 19; ++i) {
            // Pixels 2..4 of line 1 take the (opaque) foreground: bytes 4..10 (Cb, Y, Cr, Y, Cb, Y, Cr).
            const bool under = y == 1 && i >= 4 && i < 11;
            EXPECT_EQ(got[i], under ? fm.pixels[i - 4] : bgl[i]) << y << " " << i;
        }
        EXPECT_EQ(got[19], dBefore.pixels[y * pitch + 19]) << "past the region's 2 x 9 + 1 bytes";
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(dm.alpha[y * dm.alphaPitch + x], y == 1 && x >= 2 && x < 5 ? 255 : bm.alpha[y * bm.alphaPitch + x]);
    }
    // A 16-bit foreground over 24 bits: alpha 255 under it, the background's elsewhere.
    const OverlayImageRecord f16 = Header(kBiYuv, 16, 4, 1);
    Memory m16 = MakeMemory(f16, 11, 4);
    auto p16 = Placed(f16, m16, 4, 2);
    ASSERT_EQ(r.RenderYUV0(d.get(), b.get(), p16.get(), &overlap, 0), 0);
    for (int x = 0; x < 9; ++x)
        EXPECT_EQ(dm.alpha[2 * dm.alphaPitch + x], x >= 4 && x < 8 ? 255 : bm.alpha[2 * bm.alphaPitch + x]);
    EXPECT_EQ(std::memcmp(&dm.pixels[2 * pitch + 8], m16.pixels.data(), 8), 0);
    // Unsupported bit counts: 1 for 4:2:2, 3 for RGB, nothing written.
    const OverlayImageRecord rgb = Header(kBiRgb, 32, 4, 1);
    Memory rm = MakeMemory(rgb, 12);
    auto pr = Placed(rgb, rm, 0, 0);
    const Memory dAfter = dm;
    EXPECT_EQ(r.RenderYUV0(d.get(), b.get(), pr.get(), &overlap, 0), 1);
    EXPECT_EQ(r.RenderRGB0(d.get(), p16.get(), pr.get(), &overlap, 0), 3);
    EXPECT_EQ(dm.pixels, dAfter.pixels);
}

}  // namespace
