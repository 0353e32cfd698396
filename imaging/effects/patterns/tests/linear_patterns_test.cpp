// The linear family's samples: the worked lines of the pattern definitions, and closed forms
// evaluated independently with numpy.
#include <gtest/gtest.h>

#include <sstream>

#include "imaging/effects/patterns/tests/pattern_fixture.h"
#include "testing/media.h"

using namespace GradientGenerator;
using namespace patterns_test;
using Line = std::vector<uint32_t>;

namespace {

// Checks the linear codes in two ways: single lines against worked numbers, and whole pictures
// against closed forms evaluated by numpy. A LineCase names a code, a picture size, one line and
// its expected samples, with options that default to a plain draw. The zigzag codes have tests of
// their own for the period of their offset and for clamping at both ends of the scale. The numpy
// test writes its samples and script to scratch files and judges the result from the script's
// output.
struct LineCase {
    uint32_t code, w, h, line;
    Line expected;
    DrawOptions options = {};
};

TEST(LinearPatterns, WorkedLines) {
    DrawOptions wide;
    wide.bitDepth = 16;
    wide.maxValue = 65535;
    DrawOptions zigzag;
    zigzag.aspect = 1.0f;
    zigzag.cellSize = 0.1f;
    // Code 1 shows the scale: sample x is (W - x) / W of the maximum, so at W = 8 it starts at
    // 255, passes 127.5, rounded up to 128, and ends at 32 without reaching 0. Code 21 rises to
    // full scale in the middle: 9 samples have one peak in steps of 255 / 5 = 51, and 10 samples
    // repeat the peak. Where several lines of one code are listed, they pin how it changes down
    // the picture.
    const LineCase cases[] = {
        {1, 8, 8, 5, {255, 223, 191, 159, 128, 96, 64, 32}},
        {1, 8, 8, 0, {65535, 57343, 49151, 40959, 32768, 24576, 16384, 8192}, wide},
        {21, 9, 8, 3, {51, 102, 153, 204, 255, 204, 153, 102, 51}},
        {21, 10, 8, 0, {51, 102, 153, 204, 255, 255, 204, 153, 102, 51}},
        {3, 8, 8, 0, {255, 223, 191, 159, 128, 96, 64, 32}},
        {3, 8, 8, 1, {223, 223, 191, 159, 128, 96, 64, 32}},
        {3, 8, 8, 7, {32, 32, 32, 32, 32, 32, 32, 32}},
        {4, 8, 8, 1, {32, 64, 96, 128, 159, 191, 223, 223}},
        {5, 8, 8, 6, {32, 64, 96, 128, 159, 191, 223, 223}},
        {6, 8, 8, 7, {255, 223, 191, 159, 128, 96, 64, 32}},
        {7, 9, 9, 0, {255, 204, 153, 102, 51, 102, 153, 204, 255}},
        {7, 9, 9, 4, {51, 51, 51, 51, 51, 51, 51, 51, 51}},
        {8, 10, 10, 0, {85, 85, 85, 85, 85, 85, 85, 85, 85, 85}},
        {8, 10, 10, 4, {85, 85, 85, 85, 85, 85, 85, 85, 85, 85}},
        {8, 10, 10, 5, {85, 85, 85, 85, 85, 85, 85, 85, 85, 85}},
        {8, 10, 10, 2, {85, 170, 255, 170, 85, 85, 170, 255, 170, 85}},
        {8, 10, 10, 7, {85, 170, 255, 170, 85, 85, 170, 255, 170, 85}},
        {23, 9, 9, 0, {51, 102, 153, 204, 255, 204, 153, 102, 51}},
        {23, 9, 9, 1, {51, 102, 153, 204, 227, 204, 153, 102, 51}},
        {23, 9, 9, 8, {51, 28, 28, 28, 28, 28, 28, 28, 51}},
        {25, 9, 9, 8, {51, 102, 153, 204, 255, 204, 153, 102, 51}},
        {25, 9, 9, 0, {51, 28, 28, 28, 28, 28, 28, 28, 51}},
        {24, 8, 9, 0, {32, 64, 51, 51, 51, 51, 51, 51}},
        {24, 8, 9, 4, {32, 64, 96, 128, 159, 191, 223, 255}},
        {26, 8, 9, 4, {255, 223, 191, 159, 128, 96, 64, 32}},
        {41, 8, 8, 0, {255, 239, 223, 207, 191, 175, 159, 143}},
        {41, 8, 8, 7, {143, 128, 112, 96, 80, 64, 48, 32}},
        {42, 8, 8, 0, {143, 159, 175, 191, 207, 223, 239, 255}},
        {45, 8, 8, 0, {0, 32, 64, 96, 128, 159, 191, 223}},
        {45, 8, 8, 7, {223, 255, 223, 191, 159, 128, 96, 64}},
        {65, 9, 8, 0, {255, 204, 153, 102, 51, 102, 153, 204, 255}},
        {65, 9, 8, 2, {242, 255, 217, 166, 115, 166, 217, 255, 242}},
        {61, 8, 8, 0, {159, 191, 223, 255, 255, 223, 191, 159}},
        {64, 8, 8, 0, {112, 96, 80, 64, 48, 32, 16, 0}},
    };
    for (const LineCase& c : cases) {
        // The same line must read back the same whether the buffer is stored top-down or
        // bottom-up, so the expected values serve both.
        for (bool bottomUp : {false, true}) {
            DrawOptions o = c.options;
            o.bottomUp = bottomUp;
            int32_t rc = -1;
            const Picture p = Draw(c.code, c.w, c.h, o, &rc);
            ASSERT_EQ(rc, 0) << c.code;
            EXPECT_EQ(p.Line(c.line), c.expected) << "code " << c.code << " " << c.w << "x" << c.h << " line "
                                                  << c.line << (bottomUp ? " bottom-up" : "");
        }
    }
    // Down the lines: codes 2 and 22 repeat one value per line.
    const Picture ramp = Draw(2, 8, 8);
    const Picture tent = Draw(22, 8, 9);
    // These are the numbers of code 1 at 8 samples and code 21 at 9 samples, now running down the
    // lines.
    const Line rampDown = {255, 223, 191, 159, 128, 96, 64, 32};
    const Line tentDown = {51, 102, 153, 204, 255, 204, 153, 102, 51};
    for (uint32_t y = 0; y < 8; ++y) EXPECT_EQ(ramp.Line(y), Line(8, rampDown[y]));
    for (uint32_t y = 0; y < 9; ++y) EXPECT_EQ(tent.Line(y), Line(8, tentDown[y]));
}

TEST(LinearPatterns, ZigzagOffsetIsATriangleWave) {
    DrawOptions o;
    o.aspect = 1.0f;
    o.cellSize = 0.1f;
    const Picture p = Draw(71, 100, 100, o);
    const Line firstSamples = {242, 245, 247, 250, 252, 255, 252, 250, 247, 245, 242};
    for (uint32_t y = 0; y < 100; ++y) {
        EXPECT_EQ(p.At(0, y), firstSamples[y % 10]) << "line " << y;
    }
}

TEST(LinearPatterns, ZigzagFractionsStayWithinFullScale) {
    // A large aspect times cell size pushes the amplitude above 1; samples clamp instead of wrapping.
    DrawOptions o;
    o.aspect = 100.0f;
    o.cellSize = 1.0f;
    for (uint32_t code : {71u, 72u, 73u, 74u}) {
        // Codes 72 and 74 are drawn with the opposite extreme of the aspect.
        o.aspect = (code == 71 || code == 73) ? 100.0f : 0.01f;
        const Picture p = Draw(code, 16, 16, o);
        for (uint32_t v : p.samples) ASSERT_LE(v, 255u) << code;
        // Both 0 and 255 must occur, so a picture flattened to one end of the scale does not pass.
        bool sawFull = false, sawZero = false;
        for (uint32_t v : p.samples) sawFull |= v == 255, sawZero |= v == 0;
        EXPECT_TRUE(sawFull && sawZero) << code;
    }
}

// Closed forms of the maps, written from their definitions and evaluated by numpy, against our
// samples: within one sample value (the running sums round at exact halves either way).
TEST(LinearPatterns, ClosedFormsAgreeWithNumpy) {
    ASSERT_TRUE(mivo::testing::HaveTool("/usr/bin/python3")) << "/usr/bin/python3 with numpy is required";
    // Both sizes are odd, so the mirrored forms have a middle column and line without a twin; the
    // half sizes round up to 19 and 15.
    const uint32_t W = 37, H = 29;
    // The script splits the sample file by this list, so the order must stay the same in both
    // places, and each code needs an entry in its forms table.
    const uint32_t codes[] = {1, 2, 21, 22, 41, 42, 43, 44, 45, 46, 47, 48, 61, 62, 63, 64};
    for (uint32_t bits : {8u, 16u}) {
        DrawOptions o;
        o.bitDepth = bits;
        o.maxValue = bits == 8 ? 255 : 65535;
        std::ostringstream samples;
        for (uint32_t code : codes) {
            const Picture p = Draw(code, W, H, o);
            for (uint32_t v : p.samples) samples << v << ' ';
        }
        // The bit depth is part of the name, so the two passes do not overwrite each other's
        // samples.
        const std::string in = mivo::testing::ScratchPath("linear_samples_" + std::to_string(bits) + ".txt");
        const std::string text = samples.str();
        mivo::testing::WriteFileBytes(in, std::vector<uint8_t>(text.begin(), text.end()));
        // Each form gives a fraction of full scale, multiplied by the maximum M and rounded with
        // halves going up. For code 1 the last column is 1 / 37, which is 6.89 at 8 bits and so 7.
        // xm and ym count from the nearer edge, which gives the mirrored codes their symmetry, and
        // ridge is a tent of slope 1 / n around a peak that moves with the line. The limit is one
        // sample value at both depths, so the 16-bit pass is far stricter.
        const std::string script = R"PY(
import sys, numpy as np
W, H, M = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
codes = [int(c) for c in sys.argv[5].split(',')]
ours = np.loadtxt(sys.argv[1], dtype=np.int64).reshape(len(codes), H, W)
x = np.arange(W)[None, :].astype(float); y = np.arange(H)[:, None].astype(float)
hw, hh = (W + 1) // 2, (H + 1) // 2
xm = np.minimum(x, W - 1 - x); ym = np.minimum(y, H - 1 - y)
def ridge(v, n):  # 1 - |x + 1 - p| / n with p = (1 - v) n
    return 1 - np.abs(xm + 1 - (1 - v) * n) / n
forms = {
  1: (W - x) / W + 0 * y, 2: 1 - y / H + 0 * x,
  21: (xm + 1) / hw + 0 * y, 22: (ym + 1) / hh + 0 * x,
  41: 1 - (x / W + y / H) / 2, 42: 1 - ((W - 1 - x) / W + y / H) / 2,
  43: 0.5 + (xm + 1) / (2 * hw) - ym / (2 * hh), 44: 0.5 - (xm + 1) / (2 * hw) + ym / (2 * hh),
  45: 1 - np.abs(x - (1 - y / H) * W) / W, 46: 1 - np.abs((W - 1 - x) - (1 - y / H) * W) / W,
  47: ridge(1 - ym / hh, hw), 48: ridge((ym + 1) / hh, hw),
  61: 0.5 + (xm + 1) / (2 * hw) - y / (2 * H), 63: (xm + 1) / (2 * hw) + y / (2 * H),
  62: (x + 1) / (2 * W) + ym / (2 * hh), 64: 0.5 - (x + 1) / (2 * W) + ym / (2 * hh),
}
worst = 0
for i, c in enumerate(codes):
    expect = np.trunc(forms[c] * M + 0.5)
    d = int(np.abs(expect - ours[i]).max())
    if d > 1: print('code %d differs by %d' % (c, d))
    worst = max(worst, d)
print('worst', worst)
)PY";
        const std::string scriptPath = mivo::testing::ScratchPath("linear_forms.py");
        mivo::testing::WriteFileBytes(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
        std::string list;
        for (uint32_t code : codes) list += (list.empty() ? "" : ",") + std::to_string(code);
        const auto result = mivo::testing::Run("/usr/bin/python3 " + scriptPath + " " + in + " " + std::to_string(W) + " " +
                                               std::to_string(H) + " " + std::to_string(o.maxValue) + " " + list);
        // A disagreement does not change the exit code, so the output is searched as well: "worst"
        // is printed only after the last code, and "differs" only for a code that is off by more
        // than one.
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find("worst"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("differs"), std::string::npos) << result.output;
    }
}

}  // namespace
