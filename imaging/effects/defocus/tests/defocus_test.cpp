/*
 * Tests the defocus box blur on two levels: RunKernel calls the kernels themselves, while the
 * DefocusDo tests go through DeepDefocus, which adds checks of format, size and style. The
 * direct-sum kernel is the reference for the faster ones, and a Python script checks it in turn
 * against numpy, with OpenCV's blur as a second opinion on the running sums. Many tests fill the
 * destination with a known value first, so that a write outside the rectangle or after a refusal
 * shows up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "imaging/effects/defocus/deep_defocus.h"
#include "imaging/effects/defocus/defocus_kernels.h"
#include "imaging/effects/defocus/tests/defocus_fixture.h"
#include "testing/media.h"

namespace {

using defocus_test::Picture;
using namespace Oru;

constexpr ProcessingStyleEnum Style(int s) { return ProcessingStyleEnum(s); }

// Passes the source's width and height but not the destination's, so with a smaller destination
// the rectangle must stay inside it. The ~0u ends mean the whole picture and count on the kernel
// to cut them to the source size.
int32_t RunKernel(DefocusKernel k, Picture& src, Picture& dst, uint32_t sx, uint32_t sy, uint32_t bits = 8,
            uint32_t x0 = 0, uint32_t x1 = ~0u, uint32_t y0 = 0, uint32_t y1 = ~0u) {
    return k(reinterpret_cast<const uint32_t*>(src.view.GetMemoryPointer(0)),
             reinterpret_cast<uint32_t*>(dst.view.GetMemoryPointer(0)), src.view.GetWidth(), src.view.GetHeight(),
             src.view.GetPitch(0), dst.view.GetPitch(0), sx, sy, bits, x0, x1, y0, y1);
}

struct NamedKernel {
    const char* name;
    DefocusKernel kernel;
};
const NamedKernel kKernels[] = {{"direct", DefocusKernelDirect},
                                {"running sums", DefocusKernelRunningSums},
                                {"SSE", DefocusKernelSSE},
                                {"SSE2", DefocusKernelSSE2}};

TEST(DefocusDo, ChecksInOrder) {
    Picture src(41, 31), dst(41, 31);
    DeepDefocus d;
    Image yuv(defocus_test::Rgba(40, 30, TopDown, Sampling422), 16, 16);
    ImageView yuvView(&yuv);
    // The format comes first, even when the window is refused too.
    EXPECT_EQ(d.Do(yuvView, dst.view, 1e9, 1e9, 0, 40, 0, 30, Style(0)), 4);
    EXPECT_EQ(d.Do(src.view, yuvView, 0, 0, 0, 40, 0, 30, Style(0)), 4);
    ImageView empty;
    EXPECT_EQ(d.Do(empty, dst.view, 3, 3, 0, 40, 0, 30, Style(0)), 1);
    // The guard uses the requested sizes: 4105 x 4103 x 255 fits 32 bits, 4105 x 4105 does not.
    EXPECT_EQ(d.Do(src.view, dst.view, 4105, 4103, 0, 40, 0, 30, Style(0)), -3);
    // These sides are also larger than the picture, yet the result is -10 and not -3: the overflow
    // guard runs before the sides are compared with the picture.
    for (int style : {0, 2, 4, 5}) EXPECT_EQ(d.Do(src.view, dst.view, 4105, 4105, 0, 40, 0, 30, Style(style)), -10);
    for (uint32_t bits : {7u, 17u, 0u, 32u}) {
        DeepDefocus odd(bits);
        EXPECT_EQ(odd.Do(src.view, dst.view, 3, 3, 0, 40, 0, 30, Style(0)), -10) << bits;
    }
}

TEST(DefocusDo, WindowSidesPerStyle) {
    struct Case {
        double requested;
        int style;
        int32_t result;
    };
    // Style 0 drops the fraction and refuses an unusable rest: 2.5 becomes 2 and gives -2 for
    // even, 0.3 becomes 0 and gives -1, as NAN does. The other styles listed adjust instead: under
    // style 2, 4.0 becomes 5 and 0.3 becomes 1. A side of 41 equals the picture's width and
    // already counts as too large.
    const Case cases[] = {
        {4.0, 0, -2}, {4.0, 2, 0}, {2.5, 2, 0}, {2.5, 0, -2}, {0.3, 2, 0},  {0.3, 5, 0}, {0.3, 0, -1},
        {41, 0, -3},  {41, 2, -3}, {40.6, 3, -3}, {45, 4, -3}, {1.0, 4, 0}, {3.9, 6, 0}, {NAN, 0, -1},
    };
    // An odd width, so that a side clamped to it is refused as too large rather than as even.
    Picture src(41, 31), dst(41, 31);
    src.Random(1);
    DeepDefocus d;
    for (const Case& c : cases) {
        EXPECT_EQ(d.Do(src.view, dst.view, c.requested, 3, 0, 40, 0, 30, Style(c.style)), c.result)
            << c.requested << " style " << c.style;
    }
    EXPECT_EQ(DefocusWindowSide(4.0, 40, Style(2)), 5u);
    EXPECT_EQ(DefocusWindowSide(2.5, 40, Style(3)), 3u);
    EXPECT_EQ(DefocusWindowSide(0.3, 40, Style(5)), 1u);
    EXPECT_EQ(DefocusWindowSide(40.0, 40, Style(2)), 41u);
    EXPECT_EQ(DefocusWindowSide(3.9, 40, Style(6)), 3u);
}

TEST(DefocusDo, OneByOneCopiesTheRectangleOnly) {
    Picture src(20, 12), dst(20, 12);
    src.Random(2);
    for (int style : {0, 2, 4, 5}) {
        dst.Fill(0x5A5A5A5A);
        // Style 2 raises 0.3 to a side of 1, where style 0 would refuse it with -1, so both ways
        // to a 1 x 1 window are covered.
        ASSERT_EQ(DeepDefocus().Do(src.view, dst.view, style == 2 ? 0.3 : 1.0, 1.0, 3, 9, 2, 7, Style(style)), 0);
        for (uint32_t y = 0; y < 12; ++y)
            for (uint32_t x = 0; x < 20; ++x) {
                const bool inside = x >= 3 && x < 9 && y >= 2 && y < 7;
                ASSERT_EQ(dst.At(x, y), inside ? src.At(x, y) : 0x5A5A5A5Au) << x << "," << y << " style " << style;
            }
    }
}

TEST(DefocusKernels, MirrorAtTheEdges) {
    Picture src(8, 7), dst(8, 7);
    for (uint32_t y = 0; y < 7; ++y)
        for (uint32_t x = 0; x < 8; ++x) src.At(x, y) = (x * 30) | (y * 40) << 8;
    for (const NamedKernel& k : kKernels) {
        ASSERT_EQ(RunKernel(k.kernel, src, dst, 3, 5), 0) << k.name;
        // Column 0 averages columns 1, 0, 1; column 7 averages 6, 7, 6; line 0 averages 2, 1, 0, 1, 2.
        // The running sums may land one below the rounded mean.
        const int tolerance = k.kernel == DefocusKernelRunningSums ? 1 : 0;
        // Across, (30 + 0 + 30) / 3 = 20 and (180 + 210 + 180) / 3 = 190; down, (80 + 40 + 0 + 40
        // + 80) / 5 = 48. Repeating the edge sample instead of mirroring would give 10 in column
        // 0.
        EXPECT_NEAR(int(dst.At(0, 0) & 0xFF), 20, tolerance) << k.name;
        EXPECT_NEAR(int(dst.At(7, 0) & 0xFF), 190, tolerance) << k.name;
        EXPECT_NEAR(int(dst.At(0, 0) >> 8 & 0xFF), 48, tolerance) << k.name;
        EXPECT_NEAR(int(dst.At(0, 6) >> 8 & 0xFF), 192, tolerance) << k.name;
    }
}

TEST(DefocusKernels, RefusalsWriteNothing) {
    Picture src(300, 300), dst(300, 300);
    src.Random(3);
    dst.Fill(7);
    struct Case {
        uint32_t sx, sy;
        int32_t result;
    };
    for (const NamedKernel& k : kKernels) {
        for (const Case& c : {Case{0, 3, -1}, Case{3, 4, -2}, Case{301, 3, -3}, Case{3, 301, -3}}) {
            EXPECT_EQ(RunKernel(k.kernel, src, dst, c.sx, c.sy), c.result) << k.name;
        }
    }
    // 257 x 257 is odd and fits the picture, so this refusal comes from the fixed-point scale,
    // which has no valid value for that many samples; 257 x 255 below still has one.
    EXPECT_EQ(RunKernel(DefocusKernelRunningSums, src, dst, 257, 257), -5);
    for (uint32_t v : dst.Pixels()) ASSERT_EQ(v, 7u);
    EXPECT_EQ(RunKernel(DefocusKernelRunningSums, src, dst, 257, 255), 0);
    // Empty rectangles.
    Picture small(10, 10);
    small.Fill(9);
    for (const NamedKernel& k : kKernels) {
        EXPECT_EQ(RunKernel(k.kernel, src, small, 3, 3, 8, 5, 5, 0, 10), 0);
        EXPECT_EQ(RunKernel(k.kernel, src, small, 3, 3, 8, 400, 500, 0, 10), 0);
        EXPECT_EQ(RunKernel(k.kernel, src, small, 3, 3, 8, 0, 10, 6, 2), 0);
    }
    for (uint32_t v : small.Pixels()) ASSERT_EQ(v, 9u);
}

TEST(DefocusKernels, FixedPointScale) {
    struct Case {
        uint32_t n, bits, shift, k, m;
    };
    // In each row shift is the least that brings the largest window sum into 16 bits, k is 31 -
    // bits + shift, and the multiplier is 2^k / n rounded to nearest. For n = 289, 289 x 255 =
    // 73,695 needs one shift, k is 24, and 2^24 / 289 = 58,052.65 becomes 58053.
    const Case cases[] = {{1, 8, 0, 23, 8388608},      {9, 8, 0, 23, 932068},      {25, 8, 0, 23, 335544},
                          {81, 8, 0, 23, 103563},      {225, 8, 0, 23, 37283},     {289, 8, 1, 24, 58053},
                          {151 * 177, 8, 7, 30, 40174}, {255 * 257, 8, 8, 31, 32769}, {9, 16, 4, 19, 58254}};
    for (const Case& c : cases) {
        const DefocusScale s = DefocusNormalisation(c.n, c.bits);
        EXPECT_TRUE(s.valid);
        EXPECT_EQ(s.shift, c.shift) << c.n;
        EXPECT_EQ(s.k, c.k) << c.n;
        EXPECT_EQ(s.multiplier, c.m) << c.n;
    }
    // 257 x 257 x 255 = 16,842,495 is still 65,791 after 8 shifts, more than 16 bits hold.
    EXPECT_FALSE(DefocusNormalisation(257 * 257, 8).valid);
}

TEST(DefocusKernels, UniformAreas) {
    Picture src(40, 40), dst(40, 40);
    struct Case {
        uint32_t value, side, scalar;
    };
    // The integer running sums fall one short where the multiplier does; the others are exact.
    const Case cases[] = {{100, 1, 100}, {100, 3, 100}, {100, 15, 100}, {100, 5, 99}, {100, 7, 99},
                          {100, 9, 99},  {255, 3, 255}, {255, 5, 254}};
    // With side 5 the sum 2500 times the multiplier 335544 is 838,860,000, just under 100 x 2^23 =
    // 838,860,800, so dropping the fraction leaves 99. With side 3 the multiplier 932068 was
    // rounded up, and 900 x 932068 = 838,861,200 reaches 100.
    for (const Case& c : cases) {
        src.Fill(c.value * 0x01010101u);
        ASSERT_EQ(RunKernel(DefocusKernelRunningSums, src, dst, c.side, c.side), 0);
        EXPECT_EQ(dst.At(20, 20), c.scalar * 0x01010101u) << c.value << " " << c.side;
        EXPECT_EQ(dst.At(0, 39), c.scalar * 0x01010101u) << c.value << " " << c.side;
        for (DefocusKernel k : {DefocusKernelDirect, DefocusKernelSSE, DefocusKernelSSE2}) {
            ASSERT_EQ(RunKernel(k, src, dst, c.side, c.side), 0);
            EXPECT_EQ(dst.At(39, 0), c.value * 0x01010101u);
        }
    }
}

// 13,363 samples of 236 and 13,364 of 237 in one 151 x 177 window: the mean 236.50... rounds to 237
// in double precision, to 236 in single precision; the fixed-point scale gives 236.
TEST(DefocusKernels, HalfwayWindowPerKernel) {
    Picture src(152, 178), dst(152, 178);
    uint32_t n = 0;
    for (uint32_t y = 0; y < 178; ++y)
        for (uint32_t x = 0; x < 152; ++x) {
            const bool inWindow = x < 151 && y < 177;
            // n++ is reached only inside the window, so the first 13,363 window samples in line
            // order get 236 and the other 13,364 get 237.
            src.At(x, y) = (inWindow && n++ < 13363 ? 236u : 237u) * 0x01010101u;
        }
    const std::pair<DefocusKernel, uint32_t> expected[] = {{DefocusKernelSSE, 236},
                                                            {DefocusKernelSSE2, 236},
                                                            {DefocusKernelDirect, 237},
                                                            {DefocusKernelRunningSums, 236}};
    for (auto [k, v] : expected) {
        ASSERT_EQ(RunKernel(k, src, dst, 151, 177, 8, 75, 76, 88, 89), 0);
        EXPECT_EQ(dst.At(75, 88), v * 0x01010101u);
    }
}

// Rectangles at the borders, single lines and columns, windows wider than a fixed column table
// would hold, bottom-up and padded images: every running-sum kernel against the direct sums.
TEST(DefocusKernels, RunningSumsAgreeWithTheDirectSums) {
    struct Case {
        uint32_t w, h, sx, sy, x0, x1, y0, y1;
    };
    const Case cases[] = {
        {37, 23, 5, 3, 0, 37, 0, 23},     {37, 23, 9, 7, 33, 37, 2, 20},  {37, 23, 35, 21, 0, 37, 0, 23},
        {37, 23, 3, 3, 10, 11, 0, 23},    {37, 23, 3, 5, 0, 37, 11, 12},  {37, 23, 1, 1, 4, 30, 3, 9},
        {2200, 6, 41, 5, 0, 2200, 0, 6},  {2200, 4, 3, 3, 2090, 2200, 1, 3},
    };
    for (const Case& c : cases) {
        for (OriginEnum origin : {TopDown, BottomUp}) {
            Picture src(c.w, c.h, origin), ref(c.w, c.h), dst(c.w, c.h);
            src.Random(c.w * 7 + c.sx);
            // The same fill in ref and dst brings the pixels outside the rectangle into the
            // comparison: a stray write by one kernel shows as a difference.
            ref.Fill(0x11223344);
            ASSERT_EQ(RunKernel(DefocusKernelDirect, src, ref, c.sx, c.sy, 8, c.x0, c.x1, c.y0, c.y1), 0);
            for (DefocusKernel k : {DefocusKernelSSE, DefocusKernelSSE2, DefocusKernelRunningSums}) {
                dst.Fill(0x11223344);
                ASSERT_EQ(RunKernel(k, src, dst, c.sx, c.sy, 8, c.x0, c.x1, c.y0, c.y1), 0);
                const std::vector<uint32_t> a = ref.Pixels(), b = dst.Pixels();
                for (size_t i = 0; i < a.size(); ++i) {
                    const int tolerance = k == DefocusKernelRunningSums ? 1 : 0;
                    for (int s = 0; s < 32; s += 8) {
                        // The order of the subtraction matters: a running-sum result may be one
                        // below the direct one but not above it.
                        const int d = int(a[i] >> s & 0xFF) - int(b[i] >> s & 0xFF);
                        ASSERT_TRUE(d >= 0 && d <= tolerance)
                            << "pixel " << i % c.w << "," << i / c.w << " window " << c.sx << "x" << c.sy;
                    }
                }
            }
        }
    }
}

TEST(DefocusDo, SmallerViewSetsTheWorkingSize) {
    Picture src(72, 58), dst(64, 48), ref(64, 48);
    src.Random(5);
    // The rectangle is cut to the 64 x 48 destination. With the source's 72 x 58 as working size,
    // the pixels near column 63 would average real samples instead of mirrored ones.
    ASSERT_EQ(DeepDefocus().Do(src.view, dst.view, 5, 5, 0, 1000, 0, 1000, Style(4)), 0);
    // Mirroring happens at column 63 and line 47: the same as a 64 x 48 source.
    Picture cut(64, 48);
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 64; ++x) cut.At(x, y) = src.At(x, y);
    ASSERT_EQ(DeepDefocus().Do(cut.view, ref.view, 5, 5, 0, 64, 0, 48, Style(4)), 0);
    EXPECT_EQ(dst.Pixels(), ref.Pixels());
}

// Independent oracles: numpy's reflect-padded box means (rounded to nearest, N odd) equal the
// direct kernel; OpenCV's blur with the same reflection is within 1 of the running sums.
TEST(DefocusOracle, NumpyAndOpenCv) {
    ASSERT_TRUE(mivo::testing::HaveTool("/usr/bin/python3")) << "/usr/bin/python3 with numpy and cv2 is required";
    const uint32_t W = 53, H = 31;
    Picture src(W, H);
    src.Random(11);
    // The script repeats this list as wins, in the same order. Change both together, because the
    // data file holds no window sizes.
    const std::pair<uint32_t, uint32_t> windows[] = {{3, 3}, {7, 5}, {15, 9}};
    std::vector<uint8_t> bytes;
    auto append = [&](Picture& p) {
        for (uint32_t v : p.Pixels())
            for (int s = 0; s < 32; s += 8) bytes.push_back(uint8_t(v >> s));
    };
    append(src);
    for (auto [sx, sy] : windows) {
        Picture direct(W, H), sums(W, H);
        ASSERT_EQ(DeepDefocus().Do(src.view, direct.view, sx, sy, 0, W, 0, H, Style(4)), 0);
        ASSERT_EQ(DeepDefocus().Do(src.view, sums.view, sx, sy, 0, W, 0, H, Style(2)), 0);
        append(direct);
        append(sums);
    }
    const std::string data = mivo::testing::ScratchPath("defocus_oracle.raw");
    mivo::testing::WriteFileBytes(data, bytes);
    // Expects the source first, then for window k the direct picture at index 1 + 2k and the
    // running sums at 2 + 2k. S takes the window sums from a summed-area table with a leading row
    // and column of zeros. (2S + n) // (2n) rounds to nearest in whole numbers; n is odd, so there
    // are no ties.
    const std::string script = R"PY(
import sys, numpy as np, cv2
W, H = int(sys.argv[2]), int(sys.argv[3])
wins = [(3, 3), (7, 5), (15, 9)]
a = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(1 + 2 * len(wins), H, W, 4)
src = a[0].astype(np.int64)
bad = 0
for k, (sx, sy) in enumerate(wins):
    hx, hy = sx // 2, sy // 2
    p = np.pad(src, ((hy, hy), (hx, hx), (0, 0)), mode='reflect')
    c = np.cumsum(np.cumsum(np.pad(p, ((1, 0), (1, 0), (0, 0))), 0), 1)
    S = c[sy:, sx:] - c[:-sy, sx:] - c[sy:, :-sx] + c[:-sy, :-sx]
    n = sx * sy
    mean = (2 * S + n) // (2 * n)
    if not np.array_equal(mean, a[1 + 2 * k]): bad += 1; print('direct differs', sx, sy)
    blur = cv2.blur(a[0], (sx, sy), borderType=cv2.BORDER_REFLECT_101).astype(int)
    d = np.abs(blur - a[2 + 2 * k].astype(int)).max()
    if d > 1: bad += 1; print('running sums differ from blur by', d, sx, sy)
print('checked', bad)
)PY";
    const std::string scriptPath = mivo::testing::ScratchPath("defocus_oracle.py");
    mivo::testing::WriteFileBytes(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
    const auto r = mivo::testing::Run("/usr/bin/python3 " + scriptPath + " " + data + " " + std::to_string(W) + " " +
                                      std::to_string(H));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The script exits with 0 even when pictures differ, so the number of mismatches it prints has
    // to be checked as well.
    EXPECT_NE(r.output.find("checked 0"), std::string::npos) << r.output;
}

}  // namespace
