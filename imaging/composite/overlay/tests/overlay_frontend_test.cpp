// The overlay's front end: statuses in their order, placement, fields, origins, alpha kinds.
#include <gtest/gtest.h>

#include <stdexcept>

#include "imaging/composite/overlay/mixup.h"
#include "imaging/composite/overlay/overlay_picture.h"
#include "imaging/composite/overlay/overlay_processor.h"
#include "imaging/composite/overlay/overlay_status.h"
#include "imaging/composite/overlay/tests/overlay_images.h"
#include "imaging/model/processor_info.h"
#include "platform/win32/kernel.h"

namespace {

using namespace Oru;
using namespace overlaytest;
using MixupPosition::Mixup;

uint8_t* NoAlphaPlane(void*, uint32_t size, uint32_t, uint32_t) {
    static int calls = 0;
    // The packed plane is allocated, the alpha plane (the second request) is not.
    return ++calls % 2 == 1 ? new uint8_t[size] : nullptr;
}
void Release(void*, uint8_t* p) { delete[] p; }

TEST(OverlayFrontEnd, StatusesInTheirOrder) {
    auto rgb = MakeImage(Fmt::Rgb24, 16, 8), rgb2 = MakeImage(Fmt::Rgb24, 16, 8), out = MakeImage(Fmt::Rgb24, 16, 8);
    auto yuv = MakeImage(Fmt::Uyvy, 16, 8), yuvOut = MakeImage(Fmt::Uyvy, 16, 8);
    auto alphaOnly = std::make_unique<Image>(
        ImageDescriptor(16, 8, ColorSpaceAlpha, Progressive, FieldPackingDefault, TopDown, 1.0f), 16, 16);
    auto yuv420 = std::make_unique<Image>(ImageDescriptor(16, 8, ColorSpaceYCrCb, Sampling420, OrderPlanar, Planar,
                                                          Progressive, FieldPackingDefault, TopDown, 1.0f, Straight),
                                          16, 16);
    const ImageDescriptor uyva(16, 8, ColorSpaceYCrCb, Sampling4224, OrderCbYCr, Packed, Progressive,
                               FieldPackingDefault, TopDown, 1.0f, Straight);
    Image noAlpha(reinterpret_cast<void*>(1), NoAlphaPlane, Release, uyva, 16, 16);
    ASSERT_NE(noAlpha.GetMemoryPointer(0), nullptr);
    ASSERT_EQ(noAlpha.GetMemoryPointer(3), nullptr);
    auto wide32 = MakeImage(Fmt::Rgb32, 16, 8), smaller = MakeImage(Fmt::Rgb24, 14, 8);

    ImageView fg(rgb.get()), bg(rgb2.get()), result(out.get()), none;
    ImageView a(alphaOnly.get()), y(yuv.get()), yOut(yuvOut.get()), y420(yuv420.get()), na(&noAlpha);
    ImageView w32(wide32.get()), small(smaller.get());
    win32::ClearDebugOutput();
    ImageView field1(out.get(), Rectangle(0, 0, 16, 8), FirstTemporalField);
    Mixup m;
    // 72 and the caught exception come from the processor information object.
    overlay::SetOverlayProcessorInfoSourceForTesting([]() -> CProcessorInfo* { return nullptr; });
    EXPECT_EQ(m.Do(fg, bg, result, IntegerSimd), 72);
    EXPECT_EQ(m.Center(fg, result, IntegerSimd), 72);
    overlay::SetOverlayProcessorInfoSourceForTesting(
        []() -> CProcessorInfo* { throw std::runtime_error("processor information failed"); });
    EXPECT_EQ(m.Do(fg, bg, result, IntegerSimd), kStatusCatastrophicFailure);
    overlay::SetOverlayProcessorInfoSourceForTesting(nullptr);

    struct Case {
        const char* name;
        ImageView *fg, *bg, *result;
        int32_t status;
    };
    const Case cases[] = {
        {"no image", &none, &bg, &result, 1},
        {"single component", &a, &bg, &result, 2},
        {"rgb over yuv", &fg, &y, &result, 3},
        {"4:2:0", &y, &y420, &yOut, kStatusFormatNotSupported},
        {"no alpha plane", &y, &na, &yOut, kStatusAlphaPlaneMissing},
        {"temporal field", &fg, &bg, &field1, kStatusUnknownFormat},
        {"render status: 24-bit result, 32-bit background", &fg, &w32, &result, 3},
        {"done", &fg, &bg, &result, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(m.Do(*c.fg, *c.bg, *c.result, IntegerSimd), c.status) << c.name;
    // A temporary background (the background is smaller) that cannot be had.
    Lumbo::FailOverlayBlockForTesting(1);
    EXPECT_EQ(m.Do(fg, small, result, IntegerSimd), kStatusOutOfMemory);
    Lumbo::FailOverlayBlockForTesting(0);
    EXPECT_EQ(m.Center(none, result, IntegerSimd), 1);
    EXPECT_EQ(m.Center(fg, y, IntegerSimd), 3);
    EXPECT_EQ(m.Center(fg, field1, IntegerSimd), kStatusUnknownFormat);

    // The trace is switched off: nothing reached the debugger output.
    EXPECT_EQ(win32::DebugOutput(), "");

    // The style is not used.
    auto fgA = MakeImage(Fmt::Rgb32, 30, 10), bgA = MakeImage(Fmt::Rgb32, 34, 12);
    FillRandom(*fgA, Fmt::Rgb32, 1);
    FillRandom(*bgA, Fmt::Rgb32, 2);
    std::vector<std::vector<uint8_t>> outs;
    for (ProcessingStyleEnum style : {FloatingPointScalar, FixedPointScalar, IntegerSimd, SseSinglePrecision}) {
        auto o = MakeImage(Fmt::Rgb32, 34, 12);
        ImageView f(fgA.get()), b(bgA.get()), r(o.get());
        ASSERT_EQ(m.Do(f, b, r, style), 0);
        outs.push_back(Pixels(*o, Fmt::Rgb32));
    }
    for (const auto& o : outs) EXPECT_EQ(o, outs[0]);
}

// Where each pixel of the result came from: the foreground's marked pixels against the background's.
TEST(OverlayFrontEnd, PlacementAndFields) {
    Mixup m;
    struct Case {
        uint32_t fgW, fgH, bgW, bgH;
        WhichFieldEnum field;
        int32_t left, top;  // where the foreground lands
    };
    const Case cases[] = {
        {360, 288, 720, 576, WholeFrame, 180, 144},
        {361, 288, 720, 576, WholeFrame, 178, 144},  // dx 179 is odd: one column left
        {360, 288, 720, 576, EvenLinesField, 180, 144},
        {360, 288, 720, 576, OddLinesField, 180, 144},
        {720, 576, 800, 600, WholeFrame, 0, 0},  // the background is larger: its frame starts at (-40, -12)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fgW << "x" << c.fgH << " field " << c.field);
        auto fg = MakeImage(Fmt::Rgb24, c.fgW, c.fgH), bg = MakeImage(Fmt::Rgb24, c.bgW, c.bgH);
        auto res = MakeImage(Fmt::Rgb24, 720, 576);
        for (uint32_t yy = 0; yy < c.fgH; ++yy)
            for (uint32_t x = 0; x < c.fgW; ++x) std::memcpy(Row(*fg, yy) + 3 * x, "\xFF\x01\x01", 3);
        for (uint32_t yy = 0; yy < c.bgH; ++yy)
            for (uint32_t x = 0; x < c.bgW; ++x) {
                uint8_t* p = Row(*bg, yy) + 3 * x;
                p[0] = uint8_t(x);
                p[1] = uint8_t(yy);
                p[2] = uint8_t(x >> 8);
            }
        FillConstant(*res, Fmt::Rgb24, {0xEE});
        ImageView f(fg.get()), b(bg.get()), r(res.get(), Rectangle(0, 0, 720, 576), c.field);
        ASSERT_EQ(m.Do(f, b, r, IntegerSimd), 0);
        const int32_t bx = (720 - int32_t(c.bgW)) / 2, by = (576 - int32_t(c.bgH)) / 2;
        int bad = 0;
        for (int32_t yy = 0; yy < 576; ++yy) {
            const bool written = c.field == WholeFrame || (c.field == EvenLinesField) == (yy % 2 == 0);
            for (int32_t x = 0; x < 720; ++x) {
                const uint8_t* p = Row(*res, yy) + 3 * x;
                const bool under = x >= c.left && x < c.left + int32_t(c.fgW) && yy >= c.top && yy < c.top + int32_t(c.fgH);
                uint8_t want[3];
                if (!written) {
                    std::memset(want, 0xEE, 3);
                } else if (under) {
                    std::memcpy(want, "\xFF\x01\x01", 3);
                } else {
                    want[0] = uint8_t(x - bx);
                    want[1] = uint8_t(yy - by);
                    want[2] = uint8_t((x - bx) >> 8);
                }
                bad += std::memcmp(p, want, 3) != 0;
            }
        }
        EXPECT_EQ(bad, 0);
    }
}

// Bottom-up pictures are seen top line first, whatever the origins of the others.
TEST(OverlayFrontEnd, MixedOriginsLineUp) {
    Mixup m;
    for (OriginEnum fgOrigin : {TopDown, BottomUp})
        for (OriginEnum resultOrigin : {TopDown, BottomUp}) {
            auto fg = MakeImage(Fmt::Rgb32, 6, 4, fgOrigin), bg = MakeImage(Fmt::Rgb32, 10, 8);
            auto res = MakeImage(Fmt::Rgb32, 10, 8, resultOrigin);
            FillConstant(*bg, Fmt::Rgb32, {0, 0, 0, 255});
            for (uint32_t yy = 0; yy < 4; ++yy)
                for (uint32_t x = 0; x < 6; ++x) {
                    uint8_t* p = Row(*fg, yy) + 4 * x;
                    p[0] = uint8_t(10 * yy + x);
                    p[1] = p[2] = 0;
                    p[3] = 255;
                }
            ImageView f(fg.get()), b(bg.get()), r(res.get());
            ASSERT_EQ(m.Do(f, b, r, IntegerSimd), 0);
            for (uint32_t yy = 0; yy < 4; ++yy)
                for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(Row(*res, yy + 2)[4 * (x + 2)], 10 * yy + x);
        }
}

// The caller's images keep their pixels; the straight one of two alpha kinds is premultiplied into
// a temporary, and the result is marked as what it holds.
TEST(OverlayFrontEnd, InputsUntouchedAndResultMarked) {
    Mixup m;
    struct Case {
        Fmt fmt;
        ShapedEnum fgShaping, bgShaping;
    };
    for (const Case c : {Case{Fmt::Rgb32, Straight, Shaped}, Case{Fmt::Rgb32, Shaped, Straight},
                         Case{Fmt::Uyva, Straight, Shaped}, Case{Fmt::Uyva, Shaped, Straight}}) {
        auto fg = MakeImage(c.fmt, 8, 4, TopDown, c.fgShaping), bg = MakeImage(c.fmt, 8, 4, TopDown, c.bgShaping);
        auto res = MakeImage(c.fmt, 8, 4, TopDown, Straight);
        FillRandom(*fg, c.fmt, 3, c.fgShaping == Shaped);
        FillRandom(*bg, c.fmt, 4, c.bgShaping == Shaped);
        const auto fgBefore = Pixels(*fg, c.fmt), bgBefore = Pixels(*bg, c.fmt);
        ImageView f(fg.get()), b(bg.get()), r(res.get());
        ASSERT_EQ(m.Do(f, b, r, IntegerSimd), 0);
        EXPECT_EQ(Pixels(*fg, c.fmt), fgBefore);
        EXPECT_EQ(Pixels(*bg, c.fmt), bgBefore);
        EXPECT_EQ(res->GetPixelShaping(), Shaped);
        // An opaque foreground pixel shows unchanged; a transparent one shows the premultiplied background.
        if (c.fmt == Fmt::Rgb32) {
            for (uint32_t x = 0; x < 8; ++x) {
                const uint8_t* fp = Row(*fg, 0) + 4 * x;
                const uint8_t* bp = Row(*bg, 0) + 4 * x;
                const uint8_t* rp = Row(*res, 0) + 4 * x;
                if (fp[3] == 255) {
                    EXPECT_EQ(std::memcmp(rp, fp, 4), 0);
                }
                if (fp[3] == 0 && c.bgShaping == Straight) {
                    EXPECT_EQ(rp[0], (bp[0] * bp[3] + 127) / 255) << x;
                }
            }
        }
    }
    // Straight over straight leaves the result straight.
    auto fg = MakeImage(Fmt::Rgb32, 8, 4), bg = MakeImage(Fmt::Rgb32, 8, 4), res = MakeImage(Fmt::Rgb32, 8, 4, TopDown, Shaped);
    ImageView f(fg.get()), b(bg.get()), r(res.get());
    ASSERT_EQ(m.Do(f, b, r, IntegerSimd), 0);
    EXPECT_EQ(res->GetPixelShaping(), Straight);
}

TEST(OverlayFrontEnd, InPlaceTouchesOnlyTheForeground) {
    Mixup m;
    for (Fmt fmt : {Fmt::Rgb32, Fmt::Uyva}) {
        auto fg = MakeImage(fmt, 6, 4), bg = MakeImage(fmt, 20, 10);
        FillRandom(*fg, fmt, 5);
        FillRandom(*bg, fmt, 6);
        const auto before = Pixels(*bg, fmt);
        ImageView f(fg.get()), b(bg.get()), r(bg.get());
        ASSERT_EQ(m.Do(f, b, r, IntegerSimd), 0);
        const auto after = Pixels(*bg, fmt);
        const uint32_t bpp = PixelBytes(fmt);
        for (uint32_t yy = 0; yy < 10; ++yy)
            for (uint32_t i = 0; i < 20 * bpp; ++i) {
                const uint32_t x = i / bpp;
                // (20 - 6) / 2 = 7 is an odd column: the foreground lies at 6.
                const bool under = x >= 6 && x < 12 && yy >= 3 && yy < 7;
                if (!under) {
                    ASSERT_EQ(after[yy * 20 * bpp + i], before[yy * 20 * bpp + i]) << x << "," << yy;
                }
            }
    }
}

}  // namespace
