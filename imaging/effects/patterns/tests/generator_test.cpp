// The generator's front end: record checks in their order, clamps on a working copy, picks and
// dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imaging/effects/patterns/tests/pattern_fixture.h"
#include "platform/win32/crt.h"

using namespace GradientGenerator;
using namespace patterns_test;

namespace {

struct RecordCase {
    const char* name;
    void (*edit)(WexGradientData&);
    uint32_t code;
    int32_t expected;
};

TEST(GradientGenerator, RecordChecksInOrder) {
    const RecordCase cases[] = {
        {"size one short", [](WexGradientData& r) { r.size = sizeof(WexGradientData) - 1; }, 9, 2},
        {"longer record", [](WexGradientData& r) { r.size = 100; }, 1, 0},
        {"bit depth 12", [](WexGradientData& r) { r.bitDepth = 12; }, 1, 3},
        {"9 significant bits at 8", [](WexGradientData& r) { r.significantBits = 9; }, 1, 4},
        {"max 256 at 8 bits", [](WexGradientData& r) { r.maxValue = 256; }, 1, 4},
        {"no significant bits, max 0", [](WexGradientData& r) { r.significantBits = 0, r.maxValue = 0; }, 1, 0},
        {"width 7", [](WexGradientData& r) { r.width = 7; }, 1, 5},
        {"pitch -8", [](WexGradientData& r) { r.pitch = -8; r.buffer = static_cast<uint8_t*>(r.buffer) + 7 * 16; }, 1, 0},
        {"pitch 15 at 16 bits", [](WexGradientData& r) { r.bitDepth = 16, r.significantBits = 16, r.pitch = 15; }, 1, 5},
        {"line past 32 bits", [](WexGradientData& r) { r.width = 0x80000000u, r.bitDepth = 16, r.significantBits = 16, r.pitch = 0x7FFFFFFF; }, 1, 5},
        {"null buffer", [](WexGradientData& r) { r.buffer = nullptr; }, 1, 1},
        {"bad record before bad code", [](WexGradientData& r) { r.bitDepth = 12; }, 9, 3},
        {"code 0", [](WexGradientData&) {}, 0, 9},
        {"code 9", [](WexGradientData&) {}, 9, 9},
        {"code 354", [](WexGradientData&) {}, 354, 9},
        {"code 500", [](WexGradientData&) {}, 500, 9},
        {"validate only, dead code", [](WexGradientData& r) { r.flags = kValidateOnly; }, 9, 9},
    };
    std::vector<uint8_t> memory(16 * 8, 0x5A);
    for (const RecordCase& c : cases) {
        WexGradientData r = Record(8, 8, {});
        r.pitch = 16;
        r.buffer = memory.data();
        c.edit(r);
        const WexGradientData before = r;
        EXPECT_EQ(WexGenerateGradient(&r, c.code), c.expected) << c.name;
        EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0) << c.name << ": the caller's record changed";
    }
    EXPECT_EQ(WexGenerateGradient(nullptr, 1), 1);
}

TEST(GradientGenerator, FailedAndValidateOnlyCallsWriteNothing) {
    std::vector<uint8_t> memory(8 * 8, 0x5A);
    WexGradientData r = Record(8, 8, {});
    r.pitch = 8;
    r.buffer = memory.data();
    r.flags = kValidateOnly;
    EXPECT_EQ(WexGenerateGradient(&r, 1), 0);
    r.flags = 0;
    EXPECT_EQ(WexGenerateGradient(&r, 9), 9);
    r.maxValue = 300;
    EXPECT_EQ(WexGenerateGradient(&r, 1), 4);
    for (uint8_t b : memory) ASSERT_EQ(b, 0x5A);
}

TEST(GradientGenerator, AspectAndCellSizeAreClampedOnTheWorkingCopy) {
    // The zigzag ramp reads both fields, so clamped values draw like their bounds.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float aspect, cellSize, sameAsAspect, sameAsCell;
    } cases[] = {
        {0.0f, 0.1f, 0.01f, 0.1f},   {-3.0f, 0.1f, 0.01f, 0.1f}, {1000.0f, 0.1f, 100.0f, 0.1f},
        {nan, 0.1f, 100.0f, 0.1f},   {1.0f, 0.0f, 1.0f, 0.001f}, {1.0f, 5.0f, 1.0f, 1.0f},
        {1.0f, nan, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        for (uint32_t code : {71u, 72u}) {
            DrawOptions a, b;
            a.aspect = c.aspect, a.cellSize = c.cellSize;
            b.aspect = c.sameAsAspect, b.cellSize = c.sameAsCell;
            EXPECT_EQ(Draw(code, 40, 30, a).samples, Draw(code, 40, 30, b).samples)
                << "code " << code << " aspect " << c.aspect << " cell " << c.cellSize;
        }
    }
}

TEST(GradientGenerator, PicksDrawAPatternOfTheirFamily) {
    // Each pick advances the C runtime's generator once, so a fixed seed repeats the pick.
    for (uint32_t pick : {501u, 409u}) {
        for (uint32_t seed : {1u, 7u, 12345u}) {
            win32::crt_srand(seed);
            int32_t rc = -1;
            const Picture picked = Draw(pick, 24, 16, {}, &rc);
            win32::crt_srand(seed);
            int32_t again = -1;
            EXPECT_EQ(Draw(pick, 24, 16, {}, &again).samples, picked.samples);
            EXPECT_EQ(rc, again);
            if (pick == 409 && rc == 9) continue;  // a family whose kernels are not drawn here
            ASSERT_EQ(rc, 0) << pick;
            bool found = false;
            for (uint32_t code = 1; code <= 74 && !found; ++code) {
                int32_t r = -1;
                const Picture candidate = Draw(code, 24, 16, {}, &r);
                found = r == 0 && candidate.samples == picked.samples;
            }
            EXPECT_TRUE(found) << "pick " << pick << " seed " << seed << " drew no linear pattern";
        }
    }
}

TEST(GradientGenerator, EveryLinearCodeDrawsEveryLineWithinItsSamples) {
    for (uint32_t code = 1; code <= 74; ++code) {
        for (uint32_t bits : {8u, 16u}) {
            DrawOptions o;
            o.bitDepth = bits;
            o.maxValue = bits == 8 ? 200 : 60000;
            o.padding = 3;
            int32_t rc = -1;
            bool intact = false;
            const Picture p = Draw(code, 13, 11, o, &rc, &intact);
            if (rc == 9) continue;
            ASSERT_EQ(rc, 0) << code;
            EXPECT_TRUE(intact) << "code " << code << " wrote past a line";
            for (uint32_t v : p.samples) ASSERT_LE(v, o.maxValue) << "code " << code << " bits " << bits;
        }
    }
}

}  // namespace
