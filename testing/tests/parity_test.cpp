// The parity harness itself: a correct vector form passes, and planted faults fail it (a kernel that
// skips its last pixel, one that writes a byte past the row, one that reads past it).
#include "testing/parity.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

namespace parity = mivo::parity;
using parity::CpuLevel;

// A row kernel: each source byte into two destination bytes (value, 255 - value).
using RowFn = void (*)(const uint8_t* src, uint8_t* dst, int width);
struct SplitRoutines {
    RowFn row;
};

void SplitScalar(const uint8_t* src, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x) {
        dst[2 * x] = src[x];
        dst[2 * x + 1] = uint8_t(255 - src[x]);
    }
}
// Correct, in steps of 16 with the scalar form over the tail.
void SplitGood(const uint8_t* src, uint8_t* dst, int width) {
    const int body = width / 16 * 16;
    for (int x = 0; x < body; x += 16)
        for (int i = 0; i < 16; ++i) {
            dst[2 * (x + i)] = src[x + i];
            dst[2 * (x + i) + 1] = uint8_t(~src[x + i]);
        }
    SplitScalar(src + body, dst + 2 * body, width - body);
}
void SplitSkipsLastPixel(const uint8_t* src, uint8_t* dst, int width) { SplitScalar(src, dst, width - 1); }
void SplitWritesPastTheRow(const uint8_t* src, uint8_t* dst, int width) {
    SplitScalar(src, dst, width);
    dst[2 * width] = 0;
}
void SplitReadsTheGap(const uint8_t* src, uint8_t* dst, int width) {
    SplitScalar(src, dst, width);
    if (width > 1) dst[2 * width - 1] = uint8_t(255 - src[width]);
}
// A vector load of 16 bytes from the row's last pixel on, its result unused.
void SplitReadsPastTheRow(const uint8_t* src, uint8_t* dst, int width) {
    SplitScalar(src, dst, width);
    volatile uint8_t sink = 0;
    for (int i = 0; i < 16; ++i) sink = uint8_t(sink + src[width - 1 + i]);
}

// Checks one candidate through the harness, the row kernel run row by row over every shape.
int CheckSplit(RowFn candidate, CpuLevel from = CpuLevel::Mmx) {
    return parity::CheckLevels<SplitRoutines>(
        "split", [&](CpuLevel level) { return SplitRoutines{level >= from ? candidate : SplitScalar}; },
        [](const SplitRoutines& scalar, const SplitRoutines& t, parity::Level& level) {
            level.Slot("row", scalar.row, t.row, [](RowFn ref, RowFn fn, parity::Rng& rng) {
                for (const parity::Shape& s : parity::Shapes(16)) {
                    parity::Area src(s.width, s.height, s.src);
                    src.Fill(s.pattern, rng);
                    parity::Area a(2 * s.width, s.height, s.dst, parity::kReferenceFill);
                    parity::Area b(2 * s.width, s.height, s.dst, parity::kCandidateFill);
                    for (int y = 0; y < s.height; ++y) ref(src.Row(y), a.Row(y), s.width);
                    for (int y = 0; y < s.height; ++y) fn(src.Row(y), b.Row(y), s.width);
                    ASSERT_TRUE(parity::SameOutput(a, b)) << s;
                }
            });
        },
        {CpuLevel::Mmx, CpuLevel::Sse2});  // the planted routines are plain C++: any machine runs them
}

// Runs a check with its failures captured; returns the first failure's message ("" when none).
template <class F>
std::string FirstFailure(F check) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        check();
    }
    for (int i = 0; i < results.size(); ++i)
        if (results.GetTestPartResult(i).failed()) return results.GetTestPartResult(i).message();
    return "";
}

TEST(ParityHarness, PassesACorrectVectorFormAndCatchesPlantedFaults) {
    int checked = 0;
    EXPECT_EQ(FirstFailure([&] { checked = CheckSplit(SplitGood); }), "");
    EXPECT_EQ(checked, 1) << "one new routine, checked once at its lowest level";
    struct Fault {
        const char* name;
        RowFn fn;
        const char* message;
    };
    const Fault faults[] = {
        {"skips its last pixel", SplitSkipsLastPixel, "left it unwritten"},
    };
    for (const Fault& f : faults) {
        const std::string failure = FirstFailure([&] { CheckSplit(f.fn); });
        EXPECT_NE(failure.find(f.message), std::string::npos) << f.name << ": " << failure;
        EXPECT_NE(failure.find("split / row at level mmx"), std::string::npos) << f.name << ": " << failure;
    }
    // A level whose table holds only the scalar routine compares nothing: that fails the run.
    const std::string none = FirstFailure([&] { EXPECT_EQ(CheckSplit(SplitGood, CpuLevel(99)), 0); });
    EXPECT_NE(none.find("split: no level up to sse2 holds a routine of its own"), std::string::npos) << none;
}

// Areas end with the last row: a read or a write past it stops the process (the page after the row
// cannot be touched; the bytes before that page are poisoned under AddressSanitizer).
TEST(ParityHarnessDeathTest, ReadsAndWritesPastTheAreaStopTheTest) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(CheckSplit(SplitReadsPastTheRow), "");
    // A gap's garbage shows in the output where a gap follows the row; the last row has none.
    EXPECT_DEATH(CheckSplit(SplitReadsTheGap), "");
    EXPECT_DEATH(CheckSplit(SplitWritesPastTheRow), "");
    const parity::Layout layouts[] = {{false, 0, 0}, {true, 3, 5}, {false, 7, 13}};
    for (const auto& l : layouts) {
        parity::Area a(21, 3, l);
        const uint8_t* end = (l.bottomUp ? a.Row(0) : a.Row(2)) + 21;
        EXPECT_DEATH(std::printf("%d\n", *reinterpret_cast<const volatile uint8_t*>(end)), "") << l;
        EXPECT_DEATH(std::printf("%d\n", reinterpret_cast<const volatile uint8_t*>(end)[63]), "") << l;
    }
}

TEST(ParityHarness, AreasKeepTheirGuardsAndPitchSigns) {
    const parity::Layout layouts[] = {{false, 0, 0}, {true, 3, 5}, {false, 7, 15}};
    for (const auto& l : layouts) {
        parity::Area a(5, 3, l, 0x11);
        EXPECT_EQ(a.Pitch(), l.bottomUp ? -(5 + l.gap) : 5 + l.gap);
        EXPECT_EQ((reinterpret_cast<uintptr_t>(l.bottomUp ? a.Row(2) : a.Row(0)) & 63), uintptr_t(l.misalign));
        for (int y = 0; y < 3; ++y) std::memset(a.Row(y), 0x77, 5);
        parity::Area b(5, 3, l, 0x22);
        for (int y = 0; y < 3; ++y) std::memset(b.Row(y), 0x77, 5);
        EXPECT_TRUE(parity::SameOutput(a, b));
    }
}

TEST(ParityHarness, ShapesCoverTheTailsAndBothPitchSigns) {
    const auto shapes = parity::Shapes(8);
    bool width[18] = {}, flips[4] = {};
    for (const auto& s : shapes) {
        if (s.width <= 17) width[s.width] = true;
        flips[int(s.src.bottomUp) + 2 * int(s.dst.bottomUp)] = true;
    }
    for (int w = 1; w <= 17; ++w) EXPECT_TRUE(width[w]) << w;
    for (bool f : flips) EXPECT_TRUE(f);
}

}  // namespace
