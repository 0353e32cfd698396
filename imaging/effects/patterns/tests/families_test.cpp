// The tiled cells, angular sweeps, centred shapes and cones: grids, cell orders, symmetries, the
// worked samples of the pattern definitions, and sweep angles evaluated independently by numpy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "imaging/effects/patterns/polygon_outline.h"
#include "imaging/effects/patterns/tests/pattern_fixture.h"
#include "testing/media.h"

using namespace GradientGenerator;
using namespace patterns_test;
using Line = std::vector<uint32_t>;

namespace {

// Draws pattern codes into small pictures and compares the samples with worked tables, with
// mirrored or flipped copies, and with formulas evaluated outside the library. For the cell codes,
// CellEnds recovers the grid from the places where samples change, and Positions turns levels back
// into visiting numbers; both draw with Wide, whose 16-bit scale keeps the levels of neighbouring
// positions apart. The sweeps are also handed to a numpy script through scratch files, and the
// cone tests use worked lines or the outline vertices returned by the detail functions. Each test
// builds its own options and pictures, so their order does not matter.
DrawOptions Wide() {
    DrawOptions o;
    o.bitDepth = 16;
    o.maxValue = 65535;
    return o;
}

// Where the samples change along line 0 and down column 0: the ends of the cell columns and rows
// (a raster gives every cell its own level).
std::pair<Line, Line> CellEnds(uint32_t w, uint32_t h, float aspect, float cellSize) {
    DrawOptions o = Wide();
    o.aspect = aspect;
    o.cellSize = cellSize;
    // An end is found only where two neighbouring cells differ in level. The largest grid measured
    // here has 32 x 32 cells, which still leaves about 64 levels (65535 / 1024) between
    // consecutive positions.
    const Picture p = Draw(352, w, h, o);
    Line cols, rows;
    for (uint32_t x = 1; x < w; ++x)
        if (p.At(x, 0) != p.At(x - 1, 0)) cols.push_back(x);
    // No change of sample marks the right edge, so it is appended by hand. The list size is then
    // the number of columns, and a single column gives just {w}.
    cols.push_back(w);
    for (uint32_t y = 1; y < h; ++y)
        if (p.At(0, y) != p.At(0, y - 1)) rows.push_back(y);
    rows.push_back(h);
    return {cols, rows};
}

// A cell is cellSize * h lines high, and one sample is h * aspect / w lines wide. In the first
// case the cell is 0.25 * 48 = 12 lines and a sample is one line wide, so five columns need 60 of
// the 64 samples; the spare 4 are split between the outer columns, which become 14 wide while the
// inner ones stay 12. In the second case six 18-sample columns are 8 too many, and the outer two
// shrink to 14.
TEST(CellPatterns, Grids) {
    struct Case {
        uint32_t w, h;
        float aspect, cellSize;
        Line cols, rows;
    } cases[] = {
        {64, 48, 4.0f / 3, 0.25f, {14, 26, 38, 50, 64}, {12, 24, 36, 48}},
        {100, 60, 100.0f / 60, 0.3f, {14, 32, 50, 68, 86, 100}, {21, 39, 60}},
        {720, 576, 4.0f / 3, 0.1f, {63, 117, 171, 225, 279, 333, 387, 441, 495, 549, 603, 657, 720},
         {58, 115, 173, 230, 288, 346, 403, 461, 518, 576}},
        {720, 480, 16.0f / 9, 0.2f, {76, 157, 238, 319, 401, 482, 563, 644, 720}, {96, 192, 288, 384, 480}},
        {64, 9, 1.0f, 0.9f, {}, {5, 9}},
    };
    // An empty cols list means the column ends are not compared; the 64 x 9 case is there for its
    // rows of 5 and 4 lines.
    for (const Case& c : cases) {
        const auto [cols, rows] = CellEnds(c.w, c.h, c.aspect, c.cellSize);
        if (!c.cols.empty()) { EXPECT_EQ(cols, c.cols) << c.w << "x" << c.h; }
        EXPECT_EQ(rows, c.rows) << c.w << "x" << c.h;
    }
    // The requested cell would be 0.064 lines high. The grid stops at cells of 2 x 2 samples,
    // hence 32 columns and 32 rows for 64 samples.
    const auto [cols, rows] = CellEnds(64, 64, 1.0f, 0.001f);
    EXPECT_EQ(cols.size(), 32u);
    EXPECT_EQ(rows.size(), 32u);
    // A picture far narrower than a cell still has one column of cells.
    int32_t rc = -1;
    DrawOptions thin;
    thin.aspect = 0.01f;
    thin.cellSize = 0.5f;
    // The picture is 40 * 0.01 = 0.4 lines wide in cell units, against a cell of 20 lines. Every
    // line must then hold one repeated value.
    const Picture p = Draw(352, 8, 40, thin, &rc);
    EXPECT_EQ(rc, 0);
    for (uint32_t y = 0; y < 40; ++y) EXPECT_EQ(p.Line(y), Line(8, p.At(0, y)));
}

// The position numbers of an nX x nY grid: cells ranked by level, 1 = the first position.
std::string Positions(uint32_t code, uint32_t nX, uint32_t nY, bool ascending = false) {
    // 12-sample cells: W = 12 nX, H = 12 nY, cell size 1 / nY, aspect W / H.
    DrawOptions o = Wide();
    // These two settings make a sample square and a cell exactly 12 samples each way, so cell (c,
    // r) starts at (12c, 12r) with no uneven outer cells.
    o.cellSize = 1.0f / nY;
    o.aspect = static_cast<float>(nX) / nY;
    const Picture p = Draw(code, 12 * nX, 12 * nY, o);
    // The set removes duplicates, so cells drawn at the same level, such as mirrored twins, end up
    // with one shared number.
    std::set<uint32_t> levels;
    for (uint32_t v : p.samples) levels.insert(v);
    std::map<uint32_t, int> rank;
    int k = 0;
    if (ascending) {
        for (auto it = levels.begin(); it != levels.end(); ++it) rank[*it] = ++k;
    } else {
        // Position 1 has the highest level, so ranking runs from the top down. Ranks are
        // consecutive even if the levels are unevenly spaced, which is why the level values have a
        // test of their own.
        for (auto it = levels.rbegin(); it != levels.rend(); ++it) rank[*it] = ++k;
    }
    std::ostringstream out;
    for (uint32_t r = 0; r < nY; ++r) {
        if (r) out << " / ";
        // Sampling 6 in from the cell's corner reads its middle, away from the borders. Each
        // sample read was put in the set above, so the map lookup finds a rank and never inserts a
        // zero.
        for (uint32_t c = 0; c < nX; ++c) out << (c ? " " : "") << rank[p.At(12 * c + 6, 12 * r + 6)];
    }
    return out.str();
}

// Each string lists the grid row by row, with " / " between rows. Code 301 runs back and forth
// along the rows, and 310 winds inwards from the top left. Repeated numbers belong to symmetric
// orders: 320 on 5 x 4 numbers three columns, 12 positions, and the right two columns mirror the
// left two. The grids with one column or odd counts pin down what happens to a middle row or
// column that has no twin.
TEST(CellPatterns, WorkedOrders) {
    struct Case {
        uint32_t code, nX, nY;
        const char* positions;
    } cases[] = {
        {301, 5, 4, "1 2 3 4 5 / 10 9 8 7 6 / 11 12 13 14 15 / 20 19 18 17 16"},
        {302, 5, 4, "1 8 9 16 17 / 2 7 10 15 18 / 3 6 11 14 19 / 4 5 12 13 20"},
        {303, 5, 4, "1 2 6 7 14 / 3 5 8 13 15 / 4 9 12 16 19 / 10 11 17 18 20"},
        {304, 5, 4, "14 7 6 2 1 / 15 13 8 5 3 / 19 16 12 9 4 / 20 18 17 11 10"},
        {310, 5, 4, "1 2 3 4 5 / 14 15 16 17 6 / 13 20 19 18 7 / 12 11 10 9 8"},
        {311, 5, 4, "11 12 13 14 1 / 10 19 20 15 2 / 9 18 17 16 3 / 8 7 6 5 4"},
        {314, 5, 4, "1 14 13 12 11 / 2 15 20 19 10 / 3 16 17 18 9 / 4 5 6 7 8"},
        {317, 5, 4, "12 11 10 9 8 / 13 20 19 18 7 / 14 15 16 17 6 / 1 2 3 4 5"},
        {320, 5, 4, "1 8 9 8 1 / 2 7 10 7 2 / 3 6 11 6 3 / 4 5 12 5 4"},
        {322, 5, 4, "1 8 9 5 4 / 2 7 10 6 3 / 3 6 11 7 2 / 4 5 12 8 1"},
        {324, 5, 4, "1 2 3 4 5 / 10 9 8 7 6 / 10 9 8 7 6 / 1 2 3 4 5"},
        {326, 5, 4, "1 2 3 4 5 / 10 9 8 7 6 / 6 7 8 9 10 / 5 4 3 2 1"},
        {340, 5, 4, "1 10 9 10 1 / 2 11 8 11 2 / 3 12 7 12 3 / 4 5 6 5 4"},
        {342, 5, 4, "1 2 3 4 5 / 10 9 8 7 6 / 10 9 8 7 6 / 1 2 3 4 5"},
        {344, 5, 4, "1 6 5 6 1 / 2 3 4 3 2 / 2 3 4 3 2 / 1 6 5 6 1"},
        {345, 5, 4, "1 2 3 2 1 / 6 5 4 5 6 / 6 5 4 5 6 / 1 2 3 2 1"},
        {350, 5, 4, "1 5 9 13 17 / 2 6 10 14 18 / 3 7 11 15 19 / 4 8 12 16 20"},
        {353, 5, 4, "5 4 3 2 1 / 10 9 8 7 6 / 15 14 13 12 11 / 20 19 18 17 16"},
        {342, 6, 6, "1 2 3 4 5 6 / 14 15 16 17 18 7 / 13 12 11 10 9 8 / 13 12 11 10 9 8 / "
                    "14 15 16 17 18 7 / 1 2 3 4 5 6"},
        {310, 3, 6, "1 2 3 / 14 15 4 / 13 16 5 / 12 17 6 / 11 18 7 / 10 9 8"},
        {311, 7, 3, "11 12 13 14 15 16 1 / 10 21 20 19 18 17 2 / 9 8 7 6 5 4 3"},
        {320, 1, 3, "3 / 2 / 1"},
        {312, 1, 3, "3 / 2 / 1"},
        {314, 1, 3, "1 / 2 / 3"},
        {344, 5, 5, "1 8 7 8 1 / 2 9 6 9 2 / 3 4 5 4 3 / 2 9 6 9 2 / 1 8 7 8 1"},
        {345, 5, 5, "1 2 3 2 1 / 8 9 4 9 8 / 7 6 5 6 7 / 8 9 4 9 8 / 1 2 3 2 1"},
        {320, 7, 4, "1 8 9 16 9 8 1 / 2 7 10 15 10 7 2 / 3 6 11 14 11 6 3 / 4 5 12 13 12 5 4"},
        {322, 7, 4, "1 8 9 16 12 5 4 / 2 7 10 15 11 6 3 / 3 6 11 14 10 7 2 / 4 5 12 13 9 8 1"},
    };
    // Positions returns a std::string, so this compares text and not pointers.
    for (const Case& c : cases) EXPECT_EQ(Positions(c.code, c.nX, c.nY), c.positions) << c.code << " " << c.nX << "x" << c.nY;
    // The ascending scheme: levels rise with the position.
    EXPECT_EQ(Positions(328, 5, 4, true), "1 2 6 7 10 / 3 5 8 9 4 / 4 9 8 5 3 / 10 7 6 2 1");
    // Code 329 gives the rows of 328 read from right to left.
    EXPECT_EQ(Positions(329, 5, 4, true), "10 7 6 2 1 / 4 9 8 5 3 / 3 5 8 9 4 / 1 2 6 7 10");
    // Cells here pair up by a half turn about the centre. With 15 cells the middle one is its own
    // partner, which leaves 7 pairs and one single cell, 8 numbers in all.
    EXPECT_EQ(Positions(328, 5, 3, true), "1 2 6 7 4 / 3 5 8 5 3 / 4 7 6 2 1");
}

// Checks the level values that Positions discards by ranking. With n positions, position k gets (n
// + 1 - k) / n of full scale: for code 301 n is 20, so position 2 is 65535 * 19 / 20 = 62258.25,
// drawn as 62258. Code 324 mirrors its rows and has n = 10, so its steps are twice as large.
TEST(CellPatterns, LevelsOfTheRunningFraction) {
    DrawOptions o = Wide();
    o.cellSize = 0.25f;
    o.aspect = 1.25f;
    const Picture p301 = Draw(301, 60, 48, o);
    const Picture p324 = Draw(324, 60, 48, o);
    auto row = [](const Picture& p, uint32_t r) {
        Line out;
        for (uint32_t c = 0; c < 5; ++c) out.push_back(p.At(12 * c + 6, 12 * r + 6));
        return out;
    };
    EXPECT_EQ(row(p301, 0), (Line{65535, 62258, 58981, 55705, 52428}));
    EXPECT_EQ(row(p301, 3), (Line{3277, 6553, 9830, 13107, 16384}));
    // The exact value is 32767.5. Here it comes out as 32767, while position 6 of code 324 below
    // has the same exact value and comes out as 32768. The accumulated fraction decides which way
    // a half goes, so a change to the arithmetic can move either number.
    EXPECT_EQ(p301.At(6, 2 * 12 + 6), 32767u);  // position 11
    EXPECT_EQ(row(p324, 0), (Line{65535, 58982, 52428, 45875, 39321}));
    EXPECT_EQ(p324.At(4 * 12 + 6, 12 + 6), 32768u);  // position 6
    DrawOptions narrow = o;
    narrow.bitDepth = 8;
    narrow.maxValue = 255;
    // The same fractions on the 8-bit scale: 255 * 19 / 20 = 242.25 gives 242, and 216.75 gives
    // 217.
    EXPECT_EQ(row(Draw(301, 60, 48, narrow), 0), (Line{255, 242, 229, 217, 204}));
    // 8- and 16-bit records share the grid and order: the low bits of the same entries.
    narrow.maxValue = 255;
    // A 16-bit picture limited to 255 must hold the same numbers as the 8-bit one, so bit depth
    // may affect storage but not the grid, the order or the rounding.
    DrawOptions wide255 = Wide();
    wide255.maxValue = 255;
    wide255.cellSize = o.cellSize, wide255.aspect = o.aspect;
    for (uint32_t code : {303u, 317u, 345u}) EXPECT_EQ(Draw(code, 60, 48, narrow).samples, Draw(code, 60, 48, wide255).samples);
}

// A 7 x 5 grid has 35 cells. If a spiral gave two cells one level, they would share a rank and the
// set would hold fewer than 35 numbers.
TEST(CellPatterns, SpiralsVisitEveryCellOnce) {
    for (uint32_t code = 310; code <= 317; ++code) {
        const std::string pos = Positions(code, 7, 5);
        std::set<int> seen;
        std::istringstream in(pos);
        std::string tok;
        while (in >> tok)
            if (tok != "/") seen.insert(std::stoi(tok));
        EXPECT_EQ(seen.size(), 35u) << code << ": " << pos;
    }
    // 310 ends on the middle row's cells (2, 2), (2, 3), (2, 4); 311 the other way.
    auto middleRow = [](uint32_t code) {
        const std::string pos = Positions(code, 7, 5);
        // The inner find locates the separator after row 0, and the outer one the separator after
        // row 1, so start is the first character of row 2, the middle of five.
        const size_t start = pos.find(" / ", pos.find(" / ") + 3) + 3;
        return pos.substr(start, pos.find(" / ", start) - start);
    };
    // The outer ring takes 1 to 20, which puts 9 on the right edge of this row and 19 on the left.
    // The inner ring takes 21 to 32, and the last three cells are then filled from left to right.
    EXPECT_EQ(middleRow(310), "19 32 33 34 35 26 9");
    EXPECT_EQ(middleRow(311), "13 28 35 34 33 22 3");
}

TEST(SweepPatterns, Symmetries) {
    // An odd width and an even height cover both a middle column that mirrors onto itself and a
    // middle that falls between two lines.
    const uint32_t W = 23, H = 16;
    DrawOptions o;
    o.aspect = 1.4f;
    auto p = [&](uint32_t code) { return Draw(code, W, H, o); };
    // These codes must be left-right mirrors. ASSERT ends the test at the first mismatch instead
    // of reporting hundreds of samples.
    for (uint32_t code : {211u, 213u, 214u, 231u, 233u, 235u, 236u, 251u, 253u, 228u, 262u, 263u, 264u}) {
        const Picture q = p(code);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) ASSERT_EQ(q.At(x, y), q.At(W - 1 - x, y)) << code;
    }
    // These codes must be top-bottom mirrors. 213, 214, 235, 236, 263 and 264 appear in both lists
    // and so have both symmetries.
    for (uint32_t code : {212u, 213u, 214u, 232u, 234u, 235u, 236u, 252u, 254u, 227u, 261u, 263u, 264u}) {
        const Picture q = p(code);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) ASSERT_EQ(q.At(x, y), q.At(x, H - 1 - y)) << code;
    }
    const Picture t225 = p(225), t226 = p(226);
    const uint32_t hW = (W + 1) / 2, hH = (H + 1) / 2;
    for (uint32_t y = 0; y < H; ++y) {
        // For code 225 the right part is the left part given a half turn, paired around the edge
        // between columns hW - 1 and hW. With W = 23 and hW = 12, column 12 pairs with 11 and
        // column 22 with 1, so column 0 has no partner. Code 226 below pairs columns with W - 1 -
        // x instead, so none is left over.
        for (uint32_t x = hW; x < W; ++x) ASSERT_EQ(t225.At(x, y), t225.At(2 * hW - 1 - x, H - 1 - y));
        if (y >= H - hH) {
            for (uint32_t x = 0; x < W; ++x) ASSERT_EQ(t226.At(x, y), t226.At(W - 1 - x, H - 1 - y));
        }
    }
    // Flipped variants.
    EXPECT_EQ(Draw(253, W, H, o).Line(0), Draw(251, W, H, o).Line(H - 1));
    // Code 254 is 252 with its columns reversed, checked on a single line.
    const Line l252 = Draw(252, W, H, o).Line(3), l254 = Draw(254, W, H, o).Line(3);
    EXPECT_EQ(Line(l252.rbegin(), l252.rend()), l254);
}

TEST(SweepPatterns, DiagonalCornerSweepsIgnoreTheAspect) {
    for (uint32_t code : {245u, 246u}) {
        DrawOptions a, b;
        // Both aspects lie inside the accepted range of 0.01 to 100, so the equality cannot come
        // from clamping them to one value.
        a.aspect = 0.3f, b.aspect = 7.0f;
        const Picture p = Draw(code, 30, 20, a);
        EXPECT_EQ(p.samples, Draw(code, 30, 20, b).samples) << code;
    }
    // Row 0 of code 245 has its divider at column 0.
    EXPECT_EQ(Draw(245, 30, 20).At(0, 0), 0u);
}

// With 20 columns the centre line falls between columns 9 and 10. Just left of it on the top line
// the angle is close to -pi, which gives a fraction just above 0; just right of it the angle is
// close to +pi and the fraction is just below 1.
TEST(SweepPatterns, ClockWipeJumpsAtTheCentreLine) {
    const Picture p = Draw(201, 20, 12);
    EXPECT_LT(p.At(9, 0), 30u);
    EXPECT_GT(p.At(10, 0), 225u);
}

// Sweep angles evaluated per pixel by numpy from the closed forms (positions by multiplication,
// the library's single-precision 1/(2 pi)), against our samples: within one value, cyclically.
TEST(SweepPatterns, AnglesAgreeWithNumpy) {
    // A machine without the interpreter fails this test rather than skipping it, so the comparison
    // cannot silently go missing.
    ASSERT_TRUE(mivo::testing::HaveTool("/usr/bin/python3")) << "/usr/bin/python3 with numpy is required";
    const uint32_t W = 41, H = 30;
    const float aspect = 1.3f;
    // The script receives this same list and splits the samples by it, so the order here, in the
    // sample file and in the argument must agree. Each code also needs an entry in the script's
    // forms table.
    const uint32_t codes[] = {201, 202, 205, 207, 221, 222, 223, 224, 241, 242, 243, 244, 227, 228, 261, 262};
    DrawOptions o;
    o.aspect = aspect;
    std::string text;
    for (uint32_t code : codes) {
        for (uint32_t v : Draw(code, W, H, o).samples) text += std::to_string(v) + " ";
    }
    const std::string in = mivo::testing::ScratchPath("sweep_samples.txt");
    mivo::testing::WriteFileBytes(in, std::vector<uint8_t>(text.begin(), text.end()));
    // Each form supplies X, Y, a number of turns and an offset; the fraction of atan2(X, Y) *
    // turns / (2 pi) + offset is scaled to 255. The offsets keep that sum from going negative,
    // which matters because trunc rounds towards zero and would give a negative fraction.
    // Differences are taken around a cycle of 256: 0 against 255 is a plain difference of 255 but
    // counts as 1, since the two values meet at the jump of a sweep.
    const std::string script = R"PY(
import sys, numpy as np
W, H, aspect = int(sys.argv[2]), int(sys.argv[3]), float(np.float32(sys.argv[4]))
codes = [int(c) for c in sys.argv[5].split(',')]
ours = np.loadtxt(sys.argv[1], dtype=np.int64).reshape(len(codes), H, W)
inv = float(np.frombuffer(np.uint32(0x3E22F983).tobytes(), dtype=np.float32)[0])
s = H * aspect / W
i = np.arange(W)[None, :].astype(float); j = np.arange(H)[:, None].astype(float)
hW, hH = (W + 1) // 2, (H + 1) // 2
mid = lambda n: (n - 1) / 2 + (0.5 if n % 2 else 0)
im = np.minimum(i, W - 1 - i); jm = np.minimum(j, H - 1 - j)
f32 = lambda v: float(np.float32(v))
def pt(cx, cy, off, turns): return ((i - cx) * s + 0 * j, j - cy + 0 * i, turns, off)
forms = {
  201: ((i - mid(W)) * s + 0 * j, j - mid(H) + 0 * i, 1, 0.5), 202: ((i - mid(W)) * s + 0 * j, j - mid(H) + 0 * i, 1, 0.75),
  205: ((i - mid(W)) * s + 0 * j, j - mid(H) + 0 * i, 2, 1.0), 207: ((i - mid(W)) * s + 0 * j, j - mid(H) + 0 * i, 4, 2.0),
  221: pt(f32(W * 0.5), -0.5, 0.5, 2), 222: pt(f32(W - 0.5), f32(H * 0.5), 1, 2),
  223: pt(f32(W * 0.5), f32(H - 0.5), 1.5, 2), 224: pt(-0.5, f32(H * 0.5), 0, 2),
  241: pt(-0.5, -0.5, 1, 4), 242: pt(-0.5, f32(H - 0.5), 5, -4), 243: pt(f32(W - 0.5), f32(H - 0.5), 2, 4),
  244: pt(f32(W - 0.5), -0.5, 5, -4),
  227: ((i - hW) * s + 0 * j, 0.5 + jm + 0 * i, 2, 0.5), 228: (-(im + 0.5) * s + 0 * j, hH - j + 0 * i, 2, 1),
  261: ((i - mid(W)) * s + 0 * j, mid(hH) - jm + 0 * i, 1, 0.5), 262: ((im - mid(hW)) * s + 0 * j, mid(H) - j + 0 * i, 1, 0.75),
}
worst = 0
for k, c in enumerate(codes):
    X, Y, turns, off = forms[c]
    t = np.arctan2(X, Y) * (turns * inv) + off
    f = t - np.trunc(t)
    expect = np.trunc(f * 255 + 0.5)
    d = np.abs(expect - ours[k]); d = np.minimum(d, 256 - d)
    worst = max(worst, int(d.max()))
    if d.max() > 1: print('code %d differs by %d' % (c, d.max()))
print('worst', worst)
)PY";
    const std::string scriptPath = mivo::testing::ScratchPath("sweeps.py");
    mivo::testing::WriteFileBytes(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
    std::string list;
    for (uint32_t code : codes) list += (list.empty() ? "" : ",") + std::to_string(code);
    const auto r = mivo::testing::Run("/usr/bin/python3 " + scriptPath + " " + in + " " + std::to_string(W) + " " +
                                      std::to_string(H) + " " + std::to_string(aspect) + " " + list);
    // The script exits with 0 even when samples disagree, so the exit code only catches a crash or
    // a missing form. The word "worst" shows that the loop reached its end, and the absence of
    // "differs" shows that each code stayed within one value.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("worst"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("differs"), std::string::npos) << r.output;
}

TEST(ShapePatterns, FlippedVariantsAndSymmetry) {
    const uint32_t W = 31, H = 22;
    DrawOptions o;
    o.aspect = 1.2f;
    // In each pair the second code is the first one upside down. The even height means there is no
    // middle line that would match itself trivially.
    const std::pair<uint32_t, uint32_t> rowFlips[] = {{103, 105}, {107, 109}};
    for (auto [a, b] : rowFlips) {
        const Picture pa = Draw(a, W, H, o), pb = Draw(b, W, H, o);
        for (uint32_t y = 0; y < H; ++y) EXPECT_EQ(pa.Line(y), pb.Line(H - 1 - y)) << a;
    }
    // In each pair the second code is the first one with every line reversed.
    const std::pair<uint32_t, uint32_t> columnFlips[] = {{104, 106}, {108, 110}};
    for (auto [a, b] : columnFlips) {
        const Picture pa = Draw(a, W, H, o), pb = Draw(b, W, H, o);
        for (uint32_t y = 0; y < H; ++y) {
            const Line l = pa.Line(y);
            EXPECT_EQ(Line(l.rbegin(), l.rend()), pb.Line(y)) << a;
        }
    }
    for (uint32_t code : {101u, 102u, 113u, 114u}) {
        const Picture p = Draw(code, W, H, o);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                ASSERT_EQ(p.At(x, y), p.At(W - 1 - x, y)) << code;
                ASSERT_EQ(p.At(x, y), p.At(x, H - 1 - y)) << code;
            }
    }
}

// The brightest sample must reach 255 exactly, whatever the proportions of the picture. With W =
// 20, hW is 10 and the two columns tested for code 107 are 9 and 10, either side of the centre;
// with W = 31 both expressions give column 15. Code 108 is tested the same way with lines in place
// of columns.
TEST(ShapePatterns, ArrowheadsReachFullScale) {
    for (auto [W, H] : {std::pair{31u, 22u}, std::pair{20u, 40u}, std::pair{64u, 16u}}) {
        const uint32_t hW = (W + 1) / 2, hH = (H + 1) / 2;
        const Picture p107 = Draw(107, W, H), p108 = Draw(108, W, H);
        EXPECT_EQ(p107.At(hW - 1, hH), 255u) << W << "x" << H;
        EXPECT_EQ(p107.At(W - hW, hH), 255u);
        EXPECT_EQ(p108.At(hW, hH - 1), 255u);
        EXPECT_EQ(p108.At(hW, H - hH), 255u);
    }
}

// For code 119 a sample falls with its distance from the middle, reaching 0 in the corners. On 8 x
// 8, sample (1, 0) is 2 columns and 3 lines from the nearest of the four middle samples, and the
// corner is 3 and 3 away, so it gets 1 - sqrt(13) / sqrt(18) = 0.150, or 38 of 255.
TEST(ConePatterns, WorkedLines) {
    struct Case {
        uint32_t code, w, h;
        float cellSize;
        std::vector<Line> lines;  // the top lines; the rest mirror them
    } cases[] = {
        {119, 8, 8, 0.1f, {{0, 38, 65, 75, 75, 65, 38, 0}, {38, 85, 121, 135, 135, 121, 85, 38},
                           {65, 121, 170, 195, 195, 170, 121, 65}, {75, 135, 195, 255, 255, 195, 135, 75}}},
        {119, 9, 8, 0.1f, {{0, 35, 64, 83, 91, 83, 64, 35, 0}}},
        {122, 8, 8, 1.0f, {{0, 31, 53, 60, 60, 53, 31, 0}}},
        {122, 8, 8, 0.001f, {{0, 21, 34, 38, 38, 34, 21, 0}, {47, 72, 87, 93, 93, 87, 72, 47},
                             {92, 121, 140, 147, 147, 140, 121, 92}, {133, 168, 192, 201, 201, 192, 168, 133}}},
    };
    for (const Case& c : cases) {
        DrawOptions o;
        o.cellSize = c.cellSize;
        const Picture p = Draw(c.code, c.w, c.h, o);
        for (uint32_t y = 0; y < c.lines.size(); ++y) {
            EXPECT_EQ(p.Line(y), c.lines[y]) << c.code << " line " << y;
            EXPECT_EQ(p.Line(c.h - 1 - y), c.lines[y]) << c.code << " mirrored line " << y;
        }
    }
    DrawOptions one;
    one.cellSize = 1.0f;
    // At the largest cell size code 122 stays below full scale even in the middle.
    EXPECT_EQ(Draw(122, 8, 8, one).At(3, 3), 206u);
    // With square samples the lens of code 123 is that of 122 transposed.
    DrawOptions lens;
    lens.cellSize = 0.3f;
    const Picture p122 = Draw(122, 12, 12, lens), p123 = Draw(123, 12, 12, lens);
    for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 12; ++x) EXPECT_EQ(p122.At(x, y), p123.At(y, x));
    // maxValue 0: every sample 0.
    DrawOptions zero;
    zero.maxValue = 0;
    for (uint32_t code : {119u, 120u, 121u, 122u, 123u, 111u, 112u, 127u, 128u, 129u})
        for (uint32_t v : Draw(code, 16, 12, zero).samples) ASSERT_EQ(v, 0u) << code;
}

// The outline holds the right half of the star, from the top tip P0 down to P5 on the axis, with
// inner vertices at the odd indices. They lie at radius 0.381966, at 36, 108 and 180 degrees from
// the top: P1 is 0.381966 * (sin 36, cos 36) = (0.2245, 0.3090).
TEST(ConePatterns, FiveStarInnerVertices) {
    const detail::PolygonOutline star = detail::UnitPolygon(detail::PolygonShape::FiveStar);
    ASSERT_EQ(star.n, 5);
    const std::pair<float, float> expected[] = {{0.224514f, 0.309017f}, {0.363271f, -0.118034f}, {0.0f, -0.381966f}};
    const int index[] = {1, 3, 5};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(star.P[index[k]].x, expected[k].first, 2e-6) << "P" << index[k];
        EXPECT_NEAR(star.P[index[k]].y, expected[k].second, 2e-6) << "P" << index[k];
    }
}

// The centre sample of the line y = 0 is 1 - 1 / x_b, x_b where that line meets the outline,
// computed here from the fitted vertices by an intersection of our own. A small aspect stretches the
// stars' edges flatter than the flat-edge test, while their tips on the axis keep rays of slope 0.
TEST(ConePatterns, PolygonCentreOfTheMiddleLine) {
    const std::pair<uint32_t, detail::PolygonShape> shapes[] = {
        {111, detail::PolygonShape::Pentagon}, {112, detail::PolygonShape::PentagonVertexDown},
        {127, detail::PolygonShape::FourStar}, {128, detail::PolygonShape::FiveStar},
        {129, detail::PolygonShape::SixStar}};
    struct Size {
        uint32_t W, H;
        float aspect;
        uint32_t bitDepth;
    } sizes[] = {{41, 31, 1.0f, 8}, {40, 30, 1.0f, 8}, {352, 8, 0.01f, 16}, {100, 60, 0.01f, 8}};
    for (const Size& z : sizes) {
        for (auto [code, shape] : shapes) {
            const detail::PolygonOutline o = detail::FitPolygonOutline(shape, z.W, z.H, z.aspect);
            double xb = 0;
            for (int j = 1; j <= o.n; ++j) {
                const auto& a = o.P[j - 1];
                const auto& b = o.P[j];
                // Picks the edge that passes from above the axis to below it. An edge lying along
                // the axis is excluded because the interpolation would divide by zero. From (0, 2)
                // to (4, -2) the crossing is 0 + 4 * (-2) / (-4) = 2.
                if (a.y >= 0 && b.y <= 0 && a.y != b.y) {
                    xb = a.x + (b.x - a.x) * (0.0 - a.y) / (static_cast<double>(b.y) - a.y);
                    break;
                }
            }
            // xb is still 0 if no edge crossed the axis. A value of 1 or less would also make the
            // expected fraction zero or negative.
            ASSERT_GT(xb, 1.0) << code;
            DrawOptions options;
            options.aspect = z.aspect;
            options.bitDepth = z.bitDepth;
            options.maxValue = (1u << z.bitDepth) - 1;
            const Picture p = Draw(code, z.W, z.H, options);
            const uint32_t centre = p.At((z.W + 2) / 2 - 1, (z.H + 1) / 2);
            // With xb = 5 the expected sample at 8 bits is 0.8 * 255 = 204. One value of slack
            // absorbs rounding differences between the double arithmetic here and the drawn
            // sample.
            EXPECT_NEAR(static_cast<double>(centre), std::trunc((1 - 1 / xb) * options.maxValue + 0.5), 1.0)
                << code << " " << z.W << "x" << z.H << " aspect " << z.aspect;
        }
    }
}

// Aspects below the smallest one, however small or odd, draw as the smallest one.
TEST(ConePatterns, TinyAspectsDrawAsTheSmallest) {
    DrawOptions smallest;
    smallest.aspect = 0.01f;
    smallest.bitDepth = 16;
    smallest.maxValue = 65535;
    for (uint32_t code : {127u, 129u}) {
        const Picture want = Draw(code, 352, 8, smallest);
        // Zero, a negative subnormal, a tiny positive number and an ordinary negative one must all
        // be raised to 0.01 before anything divides by the aspect or tests its sign.
        for (float aspect : {0.0f, -1.8e-40f, 4.9e-25f, -1.0f}) {
            DrawOptions o = smallest;
            o.aspect = aspect;
            int32_t rc = -1;
            EXPECT_EQ(Draw(code, 352, 8, o, &rc).samples, want.samples) << code << " aspect " << aspect;
            EXPECT_EQ(rc, GradientGenerator::kPatternOk);
        }
    }
}

}  // namespace
