// The overlay's front end: statuses in their order, placement, fields, origins, alpha kinds.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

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

// The counter is static and shared by all users of this callback, so odd and even calls stay in
// step only while each image makes exactly two requests.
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
    // Neither callback reads the context pointer, so the value 1 is not dereferenced here. The two
    // asserts confirm the setup: a packed plane that exists and an alpha plane that does not.
    Image noAlpha(reinterpret_cast<void*>(1), NoAlphaPlane, Release, uyva, 16, 16);
    ASSERT_NE(noAlpha.GetMemoryPointer(0), nullptr);
    ASSERT_EQ(noAlpha.GetMemoryPointer(3), nullptr);
    auto wide32 = MakeImage(Fmt::Rgb32, 16, 8), smaller = MakeImage(Fmt::Rgb24, 14, 8);

    ImageView fg(rgb.get()), bg(rgb2.get()), result(out.get()), none;
    ImageView a(alphaOnly.get()), y(yuv.get()), yOut(yuvOut.get()), y420(yuv420.get()), na(&noAlpha);
    ImageView w32(wide32.get()), small(smaller.get());
    // Emptied first, so that the check for silence further down covers just the calls made in this
    // test.
    win32::ClearDebugOutput();
    ImageView field1(out.get(), Rectangle(0, 0, 16, 8), FirstTemporalField);
    Mixup m;
    // 72 and the caught exception come from the processor information object.
    overlay::SetOverlayProcessorInfoSourceForTesting([]() -> CProcessorInfo* { return nullptr; });
    EXPECT_EQ(m.Do(fg, bg, result, IntegerSimd), 72);
    EXPECT_EQ(m.Center(fg, result, IntegerSimd), 72);
    overlay::SetOverlayProcessorInfoSourceForTesting(
        []() -> CProcessorInfo* { throw std::runtime_error("processor information failed"); });
    // The exception must not leave Do; it comes back as a status.
    EXPECT_EQ(m.Do(fg, bg, result, IntegerSimd), kStatusCatastrophicFailure);
    // Null puts the normal source back. Without this the throwing source would still be in place
    // for the table below, whose last row expects 0.
    overlay::SetOverlayProcessorInfoSourceForTesting(nullptr);

    struct Case {
        const char* name;
        ImageView *fg, *bg, *result;
        int32_t status;
    };
    // Each row spoils one thing and keeps the rest usable, except the last, which is valid
    // throughout. Status 3 appears twice: for colour spaces that differ, and for a 32-bit
    // background under a 24-bit result.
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
    // Zero switches the forced failure off again, so the calls below can get their memory.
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
    // The inputs stay the same and each style draws into a fresh result, so identical bytes in all
    // four outputs show that the style has no influence.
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
        // The foreground is one constant marker colour, so any pixel of it that lands outside the
        // expected rectangle shows up against the background's coordinates.
        for (uint32_t yy = 0; yy < c.fgH; ++yy)
            for (uint32_t x = 0; x < c.fgW; ++x) std::memcpy(Row(*fg, yy) + 3 * x, "\xFF\x01\x01", 3);
        for (uint32_t yy = 0; yy < c.bgH; ++yy)
            for (uint32_t x = 0; x < c.bgW; ++x) {
                uint8_t* p = Row(*bg, yy) + 3 * x;
                p[0] = uint8_t(x);
                p[1] = uint8_t(yy);
                p[2] = uint8_t(x >> 8);
            }
        // The 0xEE fill marks lines that the overlay has not written, which is how the untouched
        // field is recognised.
        FillConstant(*res, Fmt::Rgb24, {0xEE});
        ImageView f(fg.get()), b(bg.get()), r(res.get(), Rectangle(0, 0, 720, 576), c.field);
        ASSERT_EQ(m.Do(f, b, r, IntegerSimd), 0);
        const int32_t bx = (720 - int32_t(c.bgW)) / 2, by = (576 - int32_t(c.bgH)) / 2;
        int bad = 0;
        for (int32_t yy = 0; yy < 576; ++yy) {
            const bool written = c.field == WholeFrame || (c.field == EvenLinesField) == (yy % 2 == 0);
            for (int32_t x = 0; x < 720; ++x) {
                const uint8_t* p = Row(*res, yy) + 3 * x;
                // The rectangle is in frame lines for the field cases too: drawing one field
                // neither halves the foreground's height nor moves its top.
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
                // Mismatches are counted and checked once per case, because a result has 720 * 576
                // = 414720 pixels and a separate failure for each would bury the log.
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
    // Every pair has exactly one straight and one premultiplied picture, in both orders and for
    // both layouts with alpha.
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
        // The result was created as Straight, so Shaped here proves that the call set the mark
        // itself.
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
                    // Adding 127 before the division rounds to nearest: colour 101 with alpha 128
                    // gives (12928 + 127) / 255 = 51, where plain truncation would give 50.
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
        // Background and result are two views of one image, so the picture is read and written in
        // the same memory. The copy taken before the call is the reference.
        ImageView f(fg.get()), b(bg.get()), r(bg.get());
        ASSERT_EQ(m.Do(f, b, r, IntegerSimd), 0);
        const auto after = Pixels(*bg, fmt);
        const uint32_t bpp = PixelBytes(fmt);
        // Pixels puts the packed rows first and without padding, so yy * 20 * bpp + i addresses a
        // colour byte; the alpha bytes of the 4:2:2 layout come after all of them.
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

// The overlay sets its own SSE mode around its work and gives the caller's back, flags and all: a
// host's denormals are not flushed after a call.
TEST(OverlayFrontEnd, CallersFloatingPointStateKept) {
    // The control register belongs to the thread, so the test saves it here and puts it back at
    // the end for whatever runs next.
    const uint32_t original = _mm_getcsr();
    Mixup m;
    for (Fmt fmt : {Fmt::Rgb32, Fmt::Uyva}) {
        auto fg = MakeImage(fmt, 6, 4), bg = MakeImage(fmt, 10, 8), res = MakeImage(fmt, 10, 8);
        FillRandom(*fg, fmt, 1), FillRandom(*bg, fmt, 2);
        ImageView f(fg.get()), b(bg.get()), r(res.get());
        // This value masks all exceptions, leaves flushing of denormals off and has the sticky
        // precision flag already set. Restoring only the modes, or letting the overlay's own
        // arithmetic add a flag, would change it. It is set on each round because the denormal
        // arithmetic below can raise a flag too.
        _mm_setcsr(0x1FA0);
        EXPECT_EQ(m.Do(f, b, r, IntegerSimd), 0);
        EXPECT_EQ(_mm_getcsr(), 0x1FA0u);
        EXPECT_EQ(m.Center(f, r, IntegerSimd), 0);
        EXPECT_EQ(_mm_getcsr(), 0x1FA0u);
        // 1e-39 lies below the smallest normal float, about 1.18e-38, so it turns to zero if
        // flushing is left on. Volatile keeps the compiler from working the product out in
        // advance.
        volatile float tiny = 1e-39f;
        EXPECT_NE(tiny * 1.0f, 0.0f);
    }
    _mm_setcsr(original);
}

// A picture over client memory of exactly its rows (an odd 4:2:2 width stays odd).
struct ClientPicture {
    std::vector<uint8_t> colour, alpha;
    std::unique_ptr<Image> image;
    ClientPicture(Fmt f, uint32_t w, uint32_t h) {
        const bool yuv = f == Fmt::Uyva;
        // A 4:2:2 line holds whole pairs of 4 bytes: width 3 needs 4 * 2 = 8 bytes, while its
        // alpha line has exactly 3.
        const uint32_t line = yuv ? 4 * ((w + 1) / 2) : 4 * w;
        colour.assign(size_t(line) * h, 0), alpha.assign(size_t(w) * h, 0);
        // The alpha plane is handed over as entry 1, although Row reads it back as channel 3.
        // Entries not listed are zero-initialised, in the pitch array as well.
        uint8_t* planes[4] = {colour.data(), yuv ? alpha.data() : nullptr};
        const uint32_t bpl[4] = {line, yuv ? w : 0};
        const ImageDescriptor d(w, h, yuv ? ColorSpaceYCrCb : ColorSpaceRGB, yuv ? Sampling4224 : Sampling4444,
                                yuv ? OrderCbYCr : OrderRGB, Packed, Progressive, FieldPackingDefault, TopDown, 1.0f,
                                Straight);
        image = std::make_unique<Image>(planes, bpl, d, 1, 1);
    }
};

// Foregrounds one pixel wide, one line high or both, and results one line high (a rule, a caption
// line), with opaque and transparent pixels over an opaque background: the foreground shows exactly
// where it lies, the background everywhere else. A one-line 4:2:2 + alpha picture is one with an
// alpha plane.
TEST(OverlayFrontEnd, ThinPicturesDrawnAsOver) {
    struct Case {
        Fmt fmt;
        uint32_t fw, fh, bw, bh;
    };
    // Foregrounds may be higher than the result but not wider, since the expected column below is
    // computed from an unsigned difference of widths.
    const Case cases[] = {{Fmt::Rgb32, 1, 4, 8, 5}, {Fmt::Rgb32, 6, 1, 8, 5}, {Fmt::Rgb32, 1, 1, 8, 5},
                          {Fmt::Rgb32, 4, 1, 8, 1}, {Fmt::Rgb32, 4, 3, 8, 1}, {Fmt::Rgb32, 1, 1, 7, 1},
                          {Fmt::Uyva, 1, 4, 8, 5},  {Fmt::Uyva, 6, 1, 8, 5},  {Fmt::Uyva, 1, 1, 8, 5},
                          {Fmt::Uyva, 4, 1, 8, 1},  {Fmt::Uyva, 4, 3, 8, 1},  {Fmt::Uyva, 3, 1, 10, 1}};
    Mixup m;
    // One generator with a fixed seed feeds all cases in turn, so runs repeat exactly, but
    // inserting a case changes the content of those after it.
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fmt == Fmt::Rgb32 ? "32-bit " : "4:2:2 + alpha ") + std::to_string(c.fw) + "x" +
                     std::to_string(c.fh) + " over " + std::to_string(c.bw) + "x" + std::to_string(c.bh));
        const bool yuv = c.fmt == Fmt::Uyva;
        ClientPicture client(c.fmt, c.fw, c.fh);
        Image* fg = client.image.get();
        ASSERT_EQ(fg->GetWidth(), c.fw);
        auto bg = MakeImage(c.fmt, c.bw, c.bh), res = MakeImage(c.fmt, c.bw, c.bh);
        FillRandom(*fg, c.fmt, rng());
        FillRandom(*bg, c.fmt, rng());
        // Opaque background; foreground pixels opaque or transparent (a 4:2:2 pair alike).
        std::vector<std::vector<bool>> opaque(c.fh, std::vector<bool>(c.fw));
        for (uint32_t y = 0; y < c.fh; ++y)
            for (uint32_t x = 0; x < c.fw; ++x) {
                // The odd pixel of a 4:2:2 pair copies its neighbour's choice, because the two
                // share their chroma and a mixed pair would have no exact expected value.
                // Otherwise three draws in four are opaque.
                opaque[y][x] = yuv && (x & 1) ? opaque[y][x - 1] : (rng() & 3) != 0;
                const uint8_t a = opaque[y][x] ? 255 : 0;
                if (yuv) Row(*fg, y, 3)[x] = a;
                else Row(*fg, y)[4 * x + 3] = a;
            }
        for (uint32_t y = 0; y < c.bh; ++y)
            for (uint32_t x = 0; x < c.bw; ++x) {
                if (yuv) Row(*bg, y, 3)[x] = 255;
                else Row(*bg, y)[4 * x + 3] = 255;
            }
        ImageView f(fg), b(bg.get()), r(res.get());
        ASSERT_EQ(m.Do(f, b, r, IntegerSimd), 0);

        // Centred, then moved to an even column.
        const int32_t x0 = int32_t((c.bw - c.fw) / 2) & ~1, y0 = (int32_t(c.bh) - int32_t(c.fh)) / 2;
        for (uint32_t y = 0; y < c.bh; ++y) {
            // The expected line starts as the background, and only opaque foreground pixels
            // replace bytes in it.
            std::vector<uint8_t> want(Row(*bg, y), Row(*bg, y) + c.bw * PixelBytes(c.fmt));
            const int32_t fy = int32_t(y) - y0;
            if (fy >= 0 && fy < int32_t(c.fh))
                for (uint32_t x = 0; x < c.fw; ++x) {
                    if (!opaque[size_t(fy)][x]) continue;
                    const uint8_t* from = Row(*fg, uint32_t(fy));
                    const uint32_t at = x0 + x;
                    if (!yuv) {
                        std::memcpy(&want[4 * at], from + 4 * x, 4);
                        continue;
                    }
                    // Luma is the odd byte of each pixel, and the even pixel also brings both
                    // chroma bytes of its pair. With width 3 at column 2, the last pixel lands at
                    // 4: bytes 8, 9 and 10 are replaced, while byte 11, the luma of column 5,
                    // stays the background's.
                    want[2 * at + 1] = from[2 * x + 1];
                    if (!(x & 1)) want[2 * at] = from[2 * x], want[2 * at + 2] = from[2 * x + 2];
                }
            const std::vector<uint8_t> got(Row(*res, y), Row(*res, y) + c.bw * PixelBytes(c.fmt));
            EXPECT_EQ(got, want) << "line " << y;
            if (yuv) {
                // Opaque and transparent pixels over an opaque background both give full alpha, so
                // every alpha byte must be 255.
                EXPECT_EQ(std::vector<uint8_t>(Row(*res, y, 3), Row(*res, y, 3) + c.bw), std::vector<uint8_t>(c.bw, 255))
                    << "alpha line " << y;
            }
        }
    }
}

}  // namespace
