// The sub-pixel blends: the split of a position into skips, fractions and weights; line buffers;
// every form against the scalar form or the vector rule; and the whole routines against a numpy
// model written from their description (subpixel_model.py).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "imaging/composite/overlay/blend_subpixel.h"
#include "imaging/composite/overlay/overlay_placement.h"
#include "imaging/composite/overlay/overlay_processor.h"
#include "imaging/composite/overlay/overlay_renderer.h"
#include "imaging/composite/overlay/tests/overlay_test_util.h"
#include "testing/media.h"

namespace {

using namespace Lumbo;
using namespace overlaytest;
using overlay::SubMode;
using overlay::SubWeights;

// The overlap the render dispatch makes for a foreground region in a frame, moved by target.
CRectD Overlap(const CRect& frame, const CRect& fgRoi, CPointD target) {
    // Placing the frame within itself gives both rectangles the same centre-based coordinates, in
    // which a positive y moves up. Only the foreground is moved, and the intersection stays in
    // doubles so that the fraction of the shift survives for the split.
    const CCenterRect result = overlay::PlaceInFrame(frame, frame);
    CCenterRect fg = overlay::PlaceInFrame(frame, fgRoi);
    fg.centre += target;
    CRectD out;
    IntersectCenterRects(out, result, fg);
    return out;
}

TEST(OverlaySubPixel, SplitsAndWeights) {
    const CRect frame(0, 0, 100, 100), fgFrame(40, 40, 60, 60);
    struct Case {
        double tx, ty;
        int32_t fgSkipColumns, bgSkipColumns, bgSkipLines, columns;
        double fracX, fracY;
    };
    // The skips come from the floor of the moved edge and the fraction is what remains. With -42.3
    // the left edge goes from 40 to -2.3, whose floor is -3: three foreground columns fall outside
    // the frame, 17 of 20 remain and the fraction is 0.7. Vertically a positive target moves up,
    // so 0.25 puts the top edge at 39.75, giving skip 39 and fraction 0.75.
    const Case cases[] = {
        {0.3, -0.25, 0, 40, 40, 20, 0.3, 0.25},
        {-0.3, 0.25, 0, 39, 39, 20, 0.7, 0.75},
        {-42.3, 0.0, 3, 0, 40, 17, 0.7, 0.0},
        {2.0, -3.0, 0, 42, 43, 20, 0.0, 0.0},  // whole pixels: no fraction
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tx);
        const CPointD t(c.tx, c.ty);
        const auto s = overlay::SplitSubPixel(frame, fgFrame, frame, Overlap(frame, fgFrame, t), t, false);
        EXPECT_EQ(s.fgSkipColumns, c.fgSkipColumns);
        EXPECT_EQ(s.fgSkipLines, 0);
        EXPECT_EQ(s.bgSkipColumns, c.bgSkipColumns);
        EXPECT_EQ(s.bgSkipLines, c.bgSkipLines);
        EXPECT_EQ(s.columns, c.columns);
        EXPECT_EQ(s.lines, 20);
        EXPECT_NEAR(s.fracX, c.fracX, 1e-9);
        EXPECT_NEAR(s.fracY, c.fracY, 1e-9);
    }
    // A foreground off the frame's centre lands where its frame is, not mirrored.
    const CRect right(70, 10, 80, 20);
    const auto off = overlay::SplitSubPixel(frame, right, frame, Overlap(frame, right, CPointD(0.5, 0)), CPointD(0.5, 0),
                                            false);
    EXPECT_EQ(off.bgSkipColumns, 70);
    EXPECT_EQ(off.bgSkipLines, 10);

    struct W {
        bool h, v;
        double fx, fy;
        int32_t wh, wv, wc;
    };
    // Weights are in 256ths, rounded to nearest, and the centre weight takes the remainder so that
    // the three sum to 256. With one direction the fraction is scaled by 256: 0.3 gives 76.8, so
    // 77, and 179 is left. With both directions each fraction is scaled by 64 only: 0.3 gives 19,
    // 0.25 gives 16, and 221 is left.
    for (const W c : {W{true, false, 0.3, 0.25, 77, 0, 179}, W{false, true, 0.3, 0.25, 0, 64, 192},
                      W{true, true, 0.3, 0.25, 19, 16, 221}, W{false, true, 0.3, 0.5, 0, 128, 128},
                      W{true, true, 0.3, 0.5, 19, 32, 205}, W{true, false, 1.0, 0.0, 256, 0, 0}}) {
        const SubWeights w = overlay::SubPixelWeights(c.h, c.v, c.fx, c.fy);
        EXPECT_EQ(w.h, c.wh);
        EXPECT_EQ(w.v, c.wv);
        EXPECT_EQ(w.c, c.wc);
    }
    // 4:2:2 pairs: skip columns made even.
    struct E {
        int32_t fore, back;
        double fracX;
        int32_t wantFore, wantBack;
        double wantFrac;
    };
    // The foreground's offset in the background is back - fore + fraction, and both skips are
    // rounded down to even. Two odd skips keep the offset: 5 - 3 + 0.3 and 4 - 2 + 0.3 are both
    // 2.3. When only one is odd, the fraction goes to the end of its range nearest the wanted
    // offset: 1.3 becomes 2 + 0.0, and 3.3 becomes 2 + 1.0.
    for (const E c : {E{3, 5, 0.3, 2, 4, 0.3}, E{3, 4, 0.3, 2, 4, 0.0}, E{2, 5, 0.3, 2, 4, 1.0}}) {
        int32_t f = c.fore, b = c.back;
        double x = c.fracX;
        overlay::EvenPairColumns(f, b, x);
        EXPECT_EQ(f, c.wantFore);
        EXPECT_EQ(b, c.wantBack);
        EXPECT_EQ(x, c.wantFrac);
    }
}

// A picture placed at (left, top) in render coordinates with its whole frame as region.
std::unique_ptr<CPicture> Placed(const OverlayImageRecord& h, Memory& m, int32_t left, int32_t top,
                                 uint32_t origin = kTopLeft) {
    // Over sets placement and region at the origin, and both are replaced here. The picture is
    // owned by the returned pointer but its pixels are those of m, so m must outlive the picture
    // and its vectors must not be resized meanwhile.
    std::unique_ptr<CPicture> p(Over(h, m, origin));
    p->SetPlacement(CRect(left, top, left + h.width, top + h.height));
    p->SetROI(CRect(left, top, left + h.width, top + h.height));
    return p;
}

TEST(OverlaySubPixel, LineBuffersAndRefusals) {
    Mixup::COverlay r;
    struct Case {
        int32_t width;
        size_t request;  // the last block asked for; 0 when none
    };
    // These widths sit on both sides of the points where the buffers change. From 999 the request
    // is twice the width plus 1058, so 1998 + 1058 = 3056. At 4000 the last request seen is the
    // width plus 1056. The hook reports just the latest request, so an earlier one in the same
    // call would not show here.
    for (const Case c : {Case{998, 0}, Case{999, 3056}, Case{3999, 2 * 3999 + 1058}, Case{4000, 5056}}) {
        OverlayImageRecord bh = Header(kBiYuv, 16, c.width + 2, 4), fh = Header(kBiYuv, 16, c.width, 2);
        Memory bm = MakeMemory(bh, 1), fm = MakeMemory(fh, 2), dm = MakeMemory(bh, 3);
        auto b = Placed(bh, bm, 0, 0), f = Placed(fh, fm, 0, 1), d = Placed(bh, dm, 0, 0);
        const CPointD t(0.5, 0);
        const CRectD overlap = Overlap(b->GetPlacement(), f->GetROI(), t);
        FreeOverlayBlock(AllocateOverlayBlock(1));  // a request of 1 byte marks "none since"

        ASSERT_EQ(r.RenderYUV1(d.get(), b.get(), f.get(), &overlap, t, true, false, 0), 0) << c.width;
        EXPECT_EQ(LastOverlayBlockRequestForTesting(), c.request ? c.request : 1) << c.width;
        if (c.width == 999) {
            // A buffer that cannot be had: 4, the line above the foreground written, nothing else.
            Memory fresh = MakeMemory(bh, 4);
            // A deep copy of the vectors, taken before the render, to prove later which bytes were
            // left alone.
            const Memory untouched = fresh;
            auto d2 = Placed(bh, fresh, 0, 0);
            // The forced failure is switched off again right after the call, or the renders that
            // follow would meet it too. The check between the two is an EXPECT, so a mismatch
            // still reaches the reset.
            FailOverlayBlockForTesting(1);
            EXPECT_EQ(r.RenderYUV1(d2.get(), b.get(), f.get(), &overlap, t, true, false, 0), 4);
            FailOverlayBlockForTesting(0);
            EXPECT_EQ(std::memcmp(fresh.pixels.data(), bm.pixels.data(), 2 * (c.width + 2)), 0);
            // Comparing from the second line on shows that the failure came before any foreground
            // line was written.
            EXPECT_EQ(std::vector<uint8_t>(fresh.pixels.begin() + fresh.pitch, fresh.pixels.end()),
                      std::vector<uint8_t>(untouched.pixels.begin() + fresh.pitch, untouched.pixels.end()));
            // Unsupported bit counts: 1 (4:2:2) and 3 (RGB), nothing written.
            OverlayImageRecord y24 = Header(kBiYuv, 24, c.width + 2, 4);
            // The destination has 24 bits while background and foreground keep their 16. Its bytes
            // depend on the seed alone, so making the memory again with seed 5 gives the reference
            // for "nothing written".
            Memory m24 = MakeMemory(y24, 5);
            auto d24 = Placed(y24, m24, 0, 0);
            EXPECT_EQ(r.RenderYUV1(d24.get(), b.get(), f.get(), &overlap, t, true, false, 0), 1);
            EXPECT_EQ(r.RenderRGB1(d24.get(), b.get(), f.get(), &overlap, t, true, false, 0), 3);
            EXPECT_EQ(m24.pixels, MakeMemory(y24, 5).pixels);
        }
    }
    // RGB: the renderer's scratch line while width x 4 is below 4000, else a zeroed block.
    OverlayImageRecord bh = Header(kBiRgb, 32, 1002, 4), fh = Header(kBiRgb, 32, 1000, 2);
    Memory bm = MakeMemory(bh, 1), fm = MakeMemory(fh, 2), dm = MakeMemory(bh, 3);
    auto b = Placed(bh, bm, 0, 0), f = Placed(fh, fm, 0, 1), d = Placed(bh, dm, 0, 0);
    const CPointD t(0.5, 0);
    const CRectD overlap = Overlap(b->GetPlacement(), f->GetROI(), t);
    ASSERT_EQ(r.RenderRGB1(d.get(), b.get(), f.get(), &overlap, t, true, false, 0), 0);
    // Here width x 4 is 4000, the first value no longer below the limit, so a block of 4000 + 1056
    // = 5056 bytes is requested.
    EXPECT_EQ(LastOverlayBlockRequestForTesting(), size_t(1000) * 4 + 1056);
}

}  // namespace

namespace {

// Random bytes; alphas favour 0 and 255. Premultiplied content keeps colour within alpha (about the
// video offsets for 4:2:2).
void Fill(std::vector<uint8_t>& v, std::mt19937& rng) {
    // The low three bits pick the case, so about one byte in eight is 0 and one in eight is 255,
    // the values where blends take their extreme results. The other bytes come from higher bits,
    // which the choice doesn't bias.
    for (auto& b : v) {
        const uint32_t r = rng();
        b = (r & 7) == 0 ? 0 : (r & 7) == 1 ? 255 : static_cast<uint8_t>(r >> 8);
    }
}

// Every vector form against the scalar form, or, where the rule differs (horizontal neighbours of
// Y1 and A1; the horizontal RGB background weight), against the same arithmetic under its rule.
TEST(OverlaySubPixel, VectorFormsFollowTheirRules) {
    // A fixed seed makes each run use the same weights and bytes, so a failure can be repeated
    // from the op, mode, width and level it prints.
    std::mt19937 rng(5);
    const SubMode modes[] = {SubMode::Both, SubMode::Horiz, SubMode::Vert};
    for (win32::CpuLevel level : {win32::CpuLevel::Isse, win32::CpuLevel::Sse2}) {
        // Forms above the level of the running CPU would execute instructions it lacks, so they
        // are passed over.
        if (level > win32::GetCpuInfo().level) continue;
        const auto yr = overlay::SelectYuv1BlendRoutines(level);
        const auto rr = overlay::SelectRgb1BlendRoutines(level);
        for (SubMode mode : modes)
            for (int32_t width = 1; width <= 35; ++width) {
                // The weights keep the invariant that they sum to 256. With both directions h and
                // v each reach at most 64, leaving a centre of at least 128. With a single
                // direction its weight covers the full range 0 to 256, including the end where the
                // centre weight is 0.
                SubWeights w;
                w.h = mode == SubMode::Vert ? 0 : int32_t(rng() % (mode == SubMode::Both ? 65 : 257));
                w.v = mode == SubMode::Horiz ? 0 : int32_t(rng() % (mode == SubMode::Both ? 65 : 257 - w.h));
                w.c = 256 - w.h - w.v;
                for (int op = 0; op < overlay::kYuv1OpCount; ++op) {
                    const auto o = static_cast<overlay::Yuv1Op>(op);
                    const overlay::Yuv1Row row = yr.Choose(mode, o, width);
                    // Choose may return the scalar form for a given width. The model is then that
                    // same function, and the comparison mainly checks the bytes past the width.
                    const overlay::Yuv1Row model = row == overlay::Yuv1Scalar(mode, o) ? row : overlay::Yuv1VectorRule(mode, o);
                    const size_t bytes = 2 * width + 2;
                    // The foreground has four extra bytes in front, one 4:2:2 pair, and its alpha
                    // two extra values. The current line starts after them, so the left neighbour
                    // of the first pair is real data lying directly before it, as it does in a
                    // picture with skipped columns.
                    std::vector<uint8_t> fg(bytes + 4), up(bytes), bg(bytes), fa(width + 3), ua(width + 1), ba(width + 1);
                    for (auto* v : {&fg, &up, &bg, &fa, &ua, &ba}) Fill(*v, rng);
                    // The two outputs start with different fill bytes, so a byte that neither form
                    // writes inside the width shows up as a mismatch. The eight spare bytes behind
                    // them catch writes past the end.
                    std::vector<uint8_t> want(bytes + 8, 0x11), got(bytes + 8, 0xEE), wantA(width + 8, 0x22),
                        gotA(width + 8, 0xDD);
                    overlay::Yuv1Line l{nullptr, nullptr, bg.data(), ba.data(), fg.data() + 4, fa.data() + 2,
                                        up.data(), ua.data(), fg.data(), fa.data(), width};
                    // The alpha output is set only for the operations whose destination has an
                    // alpha plane; the others get a null pointer.
                    const bool alphaOut = o == overlay::kYuv1_24_24 || o == overlay::kYuv1_24_24_Premul;
                    l.dst = want.data();
                    l.dstA = alphaOut ? wantA.data() : nullptr;
                    model(l, w);
                    l.dst = got.data();
                    l.dstA = alphaOut ? gotA.data() : nullptr;
                    row(l, w);
                    // An odd width ends in half a pair, of which Cb, Y0 and Cr are written but not
                    // Y1. Width 5 therefore writes 11 bytes, and the twelfth must still hold the
                    // fill.
                    const size_t written = 2 * width + (width & 1);
                    ASSERT_TRUE(std::equal(want.begin(), want.begin() + written, got.begin()))
                        << "op " << op << " mode " << int(mode) << " width " << width << " level " << int(level);
                    for (size_t i = written; i < got.size(); ++i) ASSERT_EQ(got[i], 0xEE) << "past width " << width;
                    if (alphaOut) {
                        ASSERT_TRUE(std::equal(wantA.begin(), wantA.begin() + width, gotA.begin()));
                        for (size_t i = width; i < gotA.size(); ++i) ASSERT_EQ(gotA[i], 0xDD);
                    }
                }
                for (int op = 0; op < overlay::kRgb1OpCount; ++op) {
                    const auto o = static_cast<overlay::Rgb1Op>(op);
                    const overlay::Rgb1Row row = rr.Choose(mode, o, width);
                    // This is the one RGB form compared under a rule of its own; the other chosen
                    // forms must equal the scalar form of the same mode and operation.
                    const bool horizVector = row == overlay::rgb1_horiz_32_32_premul_sse2;
                    const overlay::Rgb1Row model =
                        horizVector ? overlay::rgb1_horiz_32_32_premul_vectorrule_scalar : overlay::Rgb1Scalar(mode, o);
                    // One 4-byte pixel precedes the foreground line as the left neighbour of its
                    // first column. The buffers are sized for 32 bits, which is more than the
                    // 24-bit operations use.
                    std::vector<uint8_t> fg(4 * width + 4), up(4 * width), bg(4 * width);
                    for (auto* v : {&fg, &up, &bg}) Fill(*v, rng);
                    std::vector<uint8_t> want(4 * width + 8, 0x11), got(4 * width + 8, 0xEE);
                    overlay::Rgb1Line l{want.data(), bg.data(), fg.data() + 4, up.data(), fg.data(), width};
                    model(l, w);
                    l.dst = got.data();
                    row(l, w);
                    // Bytes per destination pixel: the first number in an operation's name is the
                    // background's bit count, which the destination shares. The comparison has to
                    // stop at 3 x width for 24 bits, as the rest of the buffers still holds the
                    // two different fills.
                    const int bb = o == overlay::kRgb1_24_24 || o == overlay::kRgb1_24_32 ||
                                           o == overlay::kRgb1_24_32_Premul ? 3 : 4;
                    ASSERT_TRUE(std::equal(want.begin(), want.begin() + bb * width, got.begin()))
                        << "rgb op " << op << " mode " << int(mode) << " width " << width;
                }
            }
    }
}

// Worked values of the 4:2:2 forms: interpolated neighbours, the left neighbour rules, alphas.
TEST(OverlaySubPixel, WorkedValues) {
    // Wh 256: every byte is its left neighbour; Y1 its own pair's Y0 (scalar) or the previous pair's
    // Y1 (vector rule).
    const uint8_t prev[4] = {10, 20, 30, 40}, fg[4] = {50, 60, 70, 80}, bg[4] = {0}, up[4] = {0};
    uint8_t out[4];
    SubWeights w;
    w.h = 256;
    w.c = 0;
    // The left-neighbour pointer covers one pair only. Further pairs take their neighbour from the
    // foreground line itself, so four bytes are enough for prev whatever the width.
    overlay::Yuv1Line l{out, nullptr, bg, nullptr, fg, nullptr, up, nullptr, prev, nullptr, 2};
    overlay::Yuv1Scalar(SubMode::Horiz, overlay::kYuv1_16_16)(l, w);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{10, 20, 30, 60}));
    overlay::Yuv1VectorRule(SubMode::Horiz, overlay::kYuv1_16_16)(l, w);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{10, 20, 30, 40}));

    // Straight over 16 bits, alphas 0 and 255: the pair's Cb, Y0, Cr stay the background's, Y1 is the
    // foreground's. Straight over 24 bits a128 b128: ao 192; a0 b0: ao 0 and the background's colour.
    SubWeights none;
    const uint8_t f2[4] = {200, 201, 202, 203}, b2[4] = {100, 101, 102, 103}, fa[2] = {0, 255}, pa[2] = {0, 0};
    overlay::Yuv1Line s{out, nullptr, b2, nullptr, f2, fa, up, pa, prev, pa, 2};
    overlay::Yuv1Scalar(SubMode::Horiz, overlay::kYuv1_16_24)(s, none);
    // Cb, Y0 and Cr follow the alpha of the pair's first pixel, here 0, and Y1 that of the second,
    // here 255. This is why a single pair can hold both background and foreground bytes.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{100, 101, 102, 203}));
    uint8_t outA[2];
    const uint8_t fa2[2] = {128, 0}, ba2[2] = {128, 0};
    overlay::Yuv1Line t{out, outA, b2, ba2, f2, fa2, up, pa, prev, pa, 2};
    overlay::Yuv1Scalar(SubMode::Vert, overlay::kYuv1_24_24)(t, none);
    // The output alpha is a + b x (255 - a) / 255: 128 + 128 x 127 / 255 is about 191.75, which
    // rounds to 192.
    EXPECT_EQ(outA[0], 192);
    EXPECT_EQ(outA[1], 0);
    // With both alphas 0 there is no coverage to divide the colour by, so the background's Y1,
    // 103, is kept.
    EXPECT_EQ(out[3], 103);
    // Premultiplied over 24 bits, a255: alpha 255 whatever b.
    const uint8_t fa3[2] = {255, 255}, ba3[2] = {7, 200};
    overlay::Yuv1Line p{out, outA, b2, ba3, f2, fa3, up, pa, prev, pa, 2};
    overlay::Yuv1Scalar(SubMode::Vert, overlay::kYuv1_24_24_Premul)(p, none);
    EXPECT_EQ(outA[0], 255);
    EXPECT_EQ(outA[1], 255);
    // Width 5: two pairs, then Cb, Y0, Cr of the third, not its Y1.
    uint8_t five[12], fiveOut[12];
    for (int i = 0; i < 12; ++i) five[i] = uint8_t(i + 1);
    std::memset(fiveOut, 0xEE, 12);
    // Foreground, background and line above are the same buffer, so the result equals the input
    // and only the number of bytes written is under test.
    overlay::Yuv1Line f5{fiveOut, nullptr, five, nullptr, five, nullptr, five, nullptr, prev, nullptr, 5};
    overlay::Yuv1Scalar(SubMode::Vert, overlay::kYuv1_16_16)(f5, none);
    EXPECT_EQ(std::vector<uint8_t>(fiveOut, fiveOut + 12),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xEE}));
    // RGB: the first column of a line without skipped columns mixes with a zero pixel; a whole-pixel
    // target (Wh 0) gives the foreground itself.
    const uint8_t zero[4] = {0, 0, 0, 0}, c[8] = {100, 100, 100, 255, 50, 50, 50, 255}, b8[8] = {0};
    uint8_t o8[8];
    SubWeights half;
    half.h = 128;
    half.c = 128;
    overlay::Rgb1Line r{o8, b8, c, zero, zero, 2};
    overlay::Rgb1Scalar(SubMode::Horiz, overlay::kRgb1_32_32_Premul)(r, half);
    // Left neighbour and own pixel count half each. The first column gives (0 + 100) / 2 = 50 and
    // an alpha of 127.5, cut to 127. The second takes the first foreground pixel as its neighbour:
    // (100 + 50) / 2 = 75. The zero background adds nothing to either.
    EXPECT_EQ(std::vector<uint8_t>(o8, o8 + 8), (std::vector<uint8_t>{50, 50, 50, 127, 75, 75, 75, 255}));
    overlay::Rgb1Scalar(SubMode::Horiz, overlay::kRgb1_32_32_Premul)(r, none);
    EXPECT_EQ(std::vector<uint8_t>(o8, o8 + 8), std::vector<uint8_t>(c, c + 8));
}

}  // namespace

namespace {

// Top-down rows of a picture's plane as one block (width bytes a row); the memory may be bottom-up.
std::vector<uint8_t> Rows(const std::vector<uint8_t>& plane, uint32_t pitch, int32_t height, size_t rowBytes,
                          uint32_t origin) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t line = origin == kBottomLeft ? height - 1 - y : y;
        out.insert(out.end(), plane.begin() + size_t(line) * pitch, plane.begin() + size_t(line) * pitch + rowBytes);
    }
    return out;
}

// The whole sub-pixel routines against the numpy model: random pictures and fractions, every
// operation and mode, widths 1 to 33, fields 0 to 2, top-down and bottom-up pictures.
TEST(OverlaySubPixel, RoutinesMatchTheModel) {
    // An ASSERT instead of a skip: without its oracle the test fails, and can't pass without
    // having compared anything.
    ASSERT_EQ(mivo::testing::Run("/usr/bin/python3 -c 'import numpy'").exitCode, 0)
        << "/usr/bin/python3 with numpy (python3-numpy) is the oracle of this test";
    struct Op {
        bool yuv;
        const char* name;
        uint16_t fgBits, bgBits;
        bool premultiplied;
    };
    // The names give the background's bits first, then the foreground's, with a trailing p for
    // premultiplied; the columns after them have the foreground first. "16_16" appears twice
    // because a foreground without alpha uses the same operation over a 16-bit and a 24-bit
    // background.
    const Op ops[] = {{false, "24_24", 24, 24, false}, {false, "32_24", 24, 32, false},
                      {false, "24_32p", 32, 24, true},  {false, "24_32", 32, 24, false},
                      {false, "32_32p", 32, 32, true},  {false, "32_32", 32, 32, false},
                      {true, "16_16", 16, 16, false},   {true, "16_16", 16, 24, false},
                      {true, "16_24", 24, 16, false},   {true, "16_24p", 24, 16, true},
                      {true, "24_24", 24, 24, false},   {true, "24_24p", 24, 24, true}};
    const char* modes[] = {"both", "horiz", "vert"};
    std::mt19937 rng(17);
    // The destinations are kept until the model has run once for all cases, along with what is
    // needed to read them back in top-down order.
    struct Run {
        std::string name;
        Memory dst;
        OverlayImageRecord header;
        uint32_t origin;
        size_t rowBytes;
    };
    std::vector<Run> runs;
    std::ostringstream manifest;
    Mixup::COverlay renderer;
    const auto level = overlay::OverlayCpuLevel();
    int index = 0;
    for (const Op& op : ops)
        for (int m = 0; m < 3; ++m)
            for (int k = 0; k < 5; ++k, ++index) {
                // A foreground one pixel wide or high overlaps nothing (the render dispatch then only
                // copies the background): from 2 on.
                const int32_t w = 2 + int32_t(rng() % 32), h = 2 + int32_t(rng() % 5);
                const int32_t field = int32_t(rng() % 3);
                // The frame is larger than any shift drawn below needs, so the foreground is not
                // clipped. For 4:2:2 an odd foreground gets one more column, which keeps the frame
                // even: widths 5 and 6 both give 14.
                const int32_t W = w + 8 + (op.yuv ? (w & 1) : 0), H = h + 6;
                const int32_t X = op.yuv ? 2 : 1 + int32_t(rng() % 3), Y = 1 + int32_t(rng() % 2);
                // For 4:2:2 both X and the whole-pixel shift are even, so the blend starts on a
                // pair boundary and the fraction passes unchanged. The fractions below run from
                // 0.01 to 0.99 and are never 0.
                const int32_t kx = op.yuv ? 2 * int32_t(rng() % 2) : int32_t(rng() % 3), ky = int32_t(rng() % 2);
                const double fx = (1 + rng() % 99) / 100.0, fy = (1 + rng() % 99) / 100.0;
                const uint32_t compression = op.yuv ? kBiYuv : kBiRgb;
                OverlayImageRecord fh = Header(compression, op.fgBits, w, h), bh = Header(compression, op.bgBits, W, H);
                // Set before the pictures are made, because their constructor is handed the
                // header.
                fh.shaping = bh.shaping = op.premultiplied ? kShapingPremultiplied : kShapingStraight;
                const uint32_t fgOrigin = rng() & 1, bgOrigin = rng() & 1, dstOrigin = rng() & 1;
                Memory fm = MakeMemory(fh, rng(), 4), bm = MakeMemory(bh, rng(), 4), dm = MakeMemory(bh, rng(), 4);
                if (op.yuv) {
                    // Alphas are drawn again so that 0 and 255 turn up often. For 16-bit headers
                    // the plane is empty and the call does nothing.
                    Fill(fm.alpha, rng);
                    Fill(bm.alpha, rng);
                }
                auto fg = Placed(fh, fm, X, Y, fgOrigin), bg = Placed(bh, bm, 0, 0, bgOrigin),
                     dst = Placed(bh, dm, 0, 0, dstOrigin);
                // Positive y is up in the renderer, while ky and fy count downwards from the top
                // edge as the model gets them, hence the minus sign.
                const CPointD target(kx + fx, -(ky + fy));
                // m also indexes the mode names and is cast to SubMode below, so all of these must
                // keep the order both, horizontal, vertical.
                const bool hFlag = m != 2, vFlag = m != 1;
                const CRectD overlap = Overlap(bg->GetPlacement(), fg->GetROI(), target);
                // Which rule the chosen form follows.
                const auto mode = static_cast<SubMode>(m);
                std::string rule = "scalar";
                if (op.yuv) {
                    const overlay::Yuv1Op yop = std::string(op.name) == "16_16"     ? overlay::kYuv1_16_16
                                                : std::string(op.name) == "16_24"   ? overlay::kYuv1_16_24
                                                : std::string(op.name) == "16_24p"  ? overlay::kYuv1_16_24_Premul
                                                : std::string(op.name) == "24_24"   ? overlay::kYuv1_24_24
                                                                                    : overlay::kYuv1_24_24_Premul;
                    // The scalar and vector forms differ in their left neighbours, so the model
                    // has to be told which one the renderer will use. The answer depends on the
                    // width as well as on the CPU level.
                    if (overlay::SelectYuv1BlendRoutines(level).Choose(mode, yop, w) != overlay::Yuv1Scalar(mode, yop))
                        rule = "vector";
                } else if (std::string(op.name) == "32_32p" &&
                           overlay::SelectRgb1BlendRoutines(level).Choose(mode, overlay::kRgb1_32_32_Premul, w) ==
                               overlay::rgb1_horiz_32_32_premul_sse2) {
                    rule = "vector";
                }
                const std::string name = mivo::testing::ScratchPath("sub" + std::to_string(index));
                const size_t fRow = PackedBytes(fh), bRow = PackedBytes(bh);
                // The inputs must be saved before the render. The destination is saved too, since
                // the model starts from its old contents and the render is about to overwrite
                // them.
                mivo::testing::WriteFileBytes(name + ".fg", Rows(fm.pixels, fm.pitch, h, fRow, fgOrigin));
                mivo::testing::WriteFileBytes(name + ".bg", Rows(bm.pixels, bm.pitch, H, bRow, bgOrigin));
                mivo::testing::WriteFileBytes(name + ".dst", Rows(dm.pixels, dm.pitch, H, bRow, dstOrigin));
                if (op.yuv && op.fgBits == 24)
                    mivo::testing::WriteFileBytes(name + ".fga", Rows(fm.alpha, fm.alphaPitch, h, w, fgOrigin));
                if (op.yuv && op.bgBits == 24) {
                    mivo::testing::WriteFileBytes(name + ".bga", Rows(bm.alpha, bm.alphaPitch, H, W, bgOrigin));
                    mivo::testing::WriteFileBytes(name + ".dsta", Rows(dm.alpha, dm.alphaPitch, H, W, dstOrigin));
                }
                const int32_t status = op.yuv ? renderer.RenderYUV1(dst.get(), bg.get(), fg.get(), &overlap, target,
                                                                    hFlag, vFlag, field)
                                              : renderer.RenderRGB1(dst.get(), bg.get(), fg.get(), &overlap, target,
                                                                    hFlag, vFlag, field);
                ASSERT_EQ(status, 0);
                // The fields are positional, so their order must agree with what the model script
                // reads. The fractions have two decimals, which the stream's default precision
                // prints in full.
                manifest << name << ' ' << (op.yuv ? "yuv" : "rgb") << ' ' << op.name << ' ' << modes[m] << ' '
                         << field << ' ' << rule << ' ' << W << ' ' << H << ' ' << X << ' ' << Y << ' ' << w << ' '
                         << h << ' ' << kx << ' ' << ky << ' ' << fx << ' ' << fy << ' '
                         << (op.yuv ? (op.fgBits == 24 ? 3 : 2) : op.fgBits / 8) << ' '
                         << (op.yuv ? (op.bgBits == 24 ? 3 : 2) : op.bgBits / 8) << ' '
                         << (dst->IsTopFieldFirst() ? 1 : 0) << '\n';
                // Moving the vectors hands over their buffers without copying the pixels. The last
                // use of the dst picture, the field order above, comes before this.
                runs.push_back({name, std::move(dm), bh, dstOrigin, bRow});
            }
    // The model writes what each destination must hold, from the pictures as they were.
    const std::string list = mivo::testing::ScratchPath("subpixel_cases.txt");
    // The temporary stream closes at the end of the statement, so the list is complete on disk
    // before the script starts.
    std::ofstream(list) << manifest.str();
    const auto r = mivo::testing::Run(std::string("/usr/bin/python3 ") + MIVO_SOURCE_DIR +
                                      "/imaging/composite/overlay/tests/subpixel_model.py " + list);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    int failures = 0;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        const auto got = Rows(run.dst.pixels, run.dst.pitch, run.header.height, run.rowBytes, run.origin);
        mivo::testing::WriteFileBytes(run.name + ".got", got);  // for a look when they differ
        bool same = got == mivo::testing::ReadFileBytes(run.name + ".want");
        // Two planes mean a separate alpha plane, which has to match as well for the case to count
        // as equal.
        if (run.header.planes == 2) {
            const auto gotA = Rows(run.dst.alpha, run.dst.alphaPitch, run.header.height, run.header.width, run.origin);
            mivo::testing::WriteFileBytes(run.name + ".gota", gotA);
            same = same && gotA == mivo::testing::ReadFileBytes(run.name + ".wanta");
        }
        failures += !same;
        EXPECT_TRUE(same);
    }
    EXPECT_EQ(failures, 0) << "of " << runs.size();
}

}  // namespace

namespace {

// The render dispatch takes the sub-pixel blend only with a quality and a flag: the same bytes as
// the blend called with the position's shift; quality 0 blends at whole pixels whatever the flags.
TEST(OverlaySubPixel, RenderChoosesTheBlend) {
    for (bool yuv : {false, true}) {
        const uint32_t c = yuv ? kBiYuv : kBiRgb;
        const uint16_t bits = yuv ? 24 : 32;
        OverlayImageRecord fh = Header(c, bits, 10, 6), bh = Header(c, bits, 30, 20);
        Memory fm = MakeMemory(fh, 1), bm = MakeMemory(bh, 2);
        // Each call builds its pictures from the same seeds, so two results can differ only
        // through the path taken. The quality has no effect when the blend is called directly.
        auto out = [&](uint32_t quality, bool viaBlend) {
            Memory dm = MakeMemory(bh, 3);
            auto fg = Placed(fh, fm, 10, 7), bg = Placed(bh, bm, 0, 0), dst = Placed(bh, dm, 0, 0);
            Mixup::COverlay r;
            // 5% of 30 columns and 10% of 20 lines: 1.5 right, 2 up.
            if (viaBlend) {
                const CPointD t(1.5, 2.0);
                const CRectD overlap = Overlap(bg->GetPlacement(), fg->GetROI(), t);
                EXPECT_EQ(yuv ? r.RenderYUV1(dst.get(), bg.get(), fg.get(), &overlap, t, true, true, 0)
                              : r.RenderRGB1(dst.get(), bg.get(), fg.get(), &overlap, t, true, true, 0),
                          0);
            } else {
                // The percentages refer to the background's size: 5% of 30 is 1.5 and 10% of 20 is
                // 2. Render takes the foreground before the background, the reverse of the two
                // blend routines.
                const Mixup::COverlayParams params(c, true, 0, 2, 0, &bh);
                EXPECT_EQ(r.Render(params, dst.get(), fg.get(), bg.get(), 5.0, 10.0, true, true, quality), 0);
            }
            return dm.pixels;
        };
        EXPECT_EQ(out(1, false), out(0, true));
        const auto whole = out(0, false);
        // Without this check the equality above could also hold if the blend ignored the
        // half-pixel shift in both paths.
        EXPECT_NE(whole, out(1, false));
    }
}

}  // namespace
