// Line routines: the table of each level, the arithmetic's worked cases and edges. Every level against the
// model of its form: line_parity_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/scaler/line_routines.h"
#include "codecs/scaler/tests/line_models.h"

namespace iscl {
namespace {

using namespace test;

// ---------------- tests ----------------

TEST(LineRoutines, LevelsOutsideTheRangeHaveNoSet) {
    for (LineSetKind k : kKinds) {
        EXPECT_EQ(SelectLineRoutineSet(k, -1), nullptr);
        EXPECT_EQ(SelectLineRoutineSet(k, 6), nullptr);
        for (int level = 0; level <= 5; ++level) ASSERT_NE(SelectLineRoutineSet(k, level), nullptr);
    }
}

TEST(LineRoutines, AccumulatorLineBytes) {
    const struct {
        LineSetKind k;
        int32_t bytes720;
    } cases[] = {{LineSetKind::Planar, 1440},
                 {LineSetKind::Packed24, 4336},
                 {LineSetKind::Packed32, 5760},
                 {LineSetKind::Yuyv, 2880},
                 {LineSetKind::Uyvy, 2880}};
    for (const auto& c : cases)
        for (int level = 0; level <= 5; ++level)
            EXPECT_EQ(SelectLineRoutineSet(c.k, level)->LineBytes(720), c.bytes720) << KindName(c.k);
}

TEST(LineRoutines, StoreWordsClampsAndTruncates) {
    const int16_t acc[] = {8160, 8191, 32767, -1, -32768, 31, 32, 4000};
    const uint8_t want[] = {255, 255, 255, 0, 0, 0, 1, 125};
    for (int level = 0; level <= 5; ++level) {
        uint8_t out[8];
        SelectLineRoutineSet(LineSetKind::Planar, level)->StoreAccumulator(acc, out, 8);
        EXPECT_EQ(0, std::memcmp(out, want, 8)) << level;
    }
}

TEST(LineRoutines, TwoEqualTapsAverageWithTruncation) {
    ListFixture l({{10, {8192, 8192}}}, 12, 2);
    std::vector<uint8_t> src(12);
    for (int i = 0; i < 12; ++i) src[i] = uint8_t(i);
    for (int level = 0; level <= 5; ++level) {
        uint8_t out = 0;
        SelectLineRoutineSet(LineSetKind::Planar, level)->ResampleLine(src.data(), &out, l.list);
        EXPECT_EQ(out, 10) << level;  // (8192 * 21) >> 14
    }
}

TEST(LineRoutines, Packed422IdentityCopiesChromaToo) {
    std::mt19937 rng(3);
    std::vector<Row> rows;
    for (int i = 0; i < 10; ++i) rows.push_back({i, {16384}});
    ListFixture l(rows, 10, 1);
    ASSERT_TRUE(l.list.identity);
    std::vector<uint8_t> src(20), dst(20);
    FillPattern(rng, src.data(), src.size(), 0);
    for (LineSetKind k : {LineSetKind::Yuyv, LineSetKind::Uyvy})
        for (int level = 0; level <= 5; ++level) {
            SelectLineRoutineSet(k, level)->ResampleLine(src.data(), dst.data(), l.list);
            EXPECT_EQ(dst, src) << KindName(k) << " " << level;
        }
}

// The worked cases: a unit's class shows in its first output sample (src 100, interpolation above).
struct UnitCase {
    const char* what;
    LineSetKind k;
    bool simd;
    std::vector<int> diffs;        // per unit: m (plain) or d (SIMD), put on the unit's first sample
    std::vector<Cls> expected;     // per unit
};

TEST(Blend, ThresholdFollowsTheWorkedCases) {
    const UnitCase cases[] = {
        // a climbs from 500 by a/7 per still unit to 800: then 1500 <= 2a is only moderate.
        {"plain planar, still then 1500", LineSetKind::Planar, false, {0, 0, 0, 0, 0, 0, 0, 0, 1500}, {kStill, kStill, kStill, kStill, kStill, kStill, kStill, kStill, kModerate}},
        // 1500 at a = 500 is motion and a becomes 467: 934 is then moderate, 935 motion.
        {"plain planar, motion to 467 (934)", LineSetKind::Planar, false, {1500, 934}, {kMotion, kModerate}},
        {"plain planar, motion to 467 (935)", LineSetKind::Planar, false, {1500, 935}, {kMotion, kMotion}},
        // 1000 at a = 800 is moderate for 3-byte pixels and a becomes 784.
        {"plain 24, moderate to 784 (1568)", LineSetKind::Packed24, false, {1000, 1568, 0}, {kModerate, kModerate, kStill}},
        {"plain 24, moderate to 784 (1569)", LineSetKind::Packed24, false, {1000, 1569, 0}, {kModerate, kMotion, kStill}},
        // SIMD planar: d = 20 at a = 15 is moderate and a stays 15, so 30 is then motion, 29 moderate.
        {"simd planar, 20 then 30", LineSetKind::Planar, true, {20, 30}, {kModerate, kMotion}},
        {"simd planar, 20 then 29", LineSetKind::Planar, true, {20, 29}, {kModerate, kModerate}},
        // SIMD: still units raise a by -e >> 3 up to the bound (25 for planar output).
        {"simd planar, still then 49", LineSetKind::Planar, true, {0, 0, 0, 0, 0, 0, 0, 0, 49}, {kStill, kStill, kStill, kStill, kStill, kStill, kStill, kStill, kModerate}},
        {"simd planar, still then 50", LineSetKind::Planar, true, {0, 0, 0, 0, 0, 0, 0, 0, 50}, {kStill, kStill, kStill, kStill, kStill, kStill, kStill, kStill, kMotion}},
    };
    for (const auto& c : cases) {
        const int ub = c.k == LineSetKind::Packed24 ? 3 : 4;
        const int units = static_cast<int>(c.diffs.size());
        const int w = c.k == LineSetKind::Planar ? 4 * units : units;
        std::vector<uint8_t> src(units * ub, 100);
        std::vector<int16_t> acc(units * ub, 3200);
        for (int u = 0; u < units; ++u) acc[u * ub] = int16_t(c.simd ? 32 * (100 + c.diffs[u]) : 3200 + c.diffs[u]);
        for (int level : c.simd ? std::vector<int>{3, 4, 5} : std::vector<int>{0, 1, 2}) {
            std::vector<uint8_t> dst(src.size());
            SelectLineRoutineSet(c.k, level)->BlendOutput(acc.data(), src.data(), dst.data(), w);
            for (int u = 0; u < units; ++u) {
                const int a0 = acc[u * ub], i8 = Clamp(a0 >> 5);
                const int moderate = c.simd ? (100 + i8 + 1) >> 1 : Clamp((a0 + 3200) >> 6);
                const int want = c.expected[u] == kStill ? 100 : c.expected[u] == kModerate ? moderate : i8;
                EXPECT_EQ(dst[u * ub], want) << c.what << " unit " << u << " level " << level;
            }
        }
    }
}

TEST(Blend, PlanarTailTakesTheInterpolation) {
    // Six samples: one judged group, samples 4 and 5 take the interpolated value at every level.
    std::vector<uint8_t> src = {10, 10, 10, 10, 10, 10};
    std::vector<int16_t> acc = {320, 320, 320, 320, 32 * 77, 32 * 78};
    for (int level = 0; level <= 5; ++level) {
        std::vector<uint8_t> dst(6, 0);
        SelectLineRoutineSet(LineSetKind::Planar, level)->BlendOutput(acc.data(), src.data(), dst.data(), 6);
        EXPECT_EQ(dst, (std::vector<uint8_t>{10, 10, 10, 10, 77, 78})) << level;
    }
}

}  // namespace
}  // namespace iscl
