// The generator's front end: record checks in their order, clamps on a working copy, picks and
// dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

#include "imaging/effects/patterns/tests/pattern_fixture.h"
#include "platform/win32/crt.h"

using namespace GradientGenerator;
using namespace patterns_test;

namespace {

// Exercises WexGenerateGradient from the outside: the result code for each kind of bad record, the
// limits placed on aspect and cell size, which codes are live, and what the random picks draw.
// RecordCase pairs one edit of a valid record with the result expected for it. The other tests
// mostly go through Draw and compare whole pictures, with IsLive as the test's own table of valid
// codes. Picks depend on the C runtime's random state, so that test seeds it before each pick.
struct RecordCase {
    const char* name;
    void (*edit)(WexGradientData&);
    uint32_t code;
    int32_t expected;
};

TEST(GradientGenerator, RecordChecksInOrder) {
    // The results follow the order of the checks: size gives 2, bit depth 3, significant bits or
    // maximum 4, and line geometry 5, while a dead code gives 9 only once the record has passed.
    // The 0x80000000-wide case needs exactly 2^32 bytes per line at 16 bits, which would wrap to 0
    // in 32-bit arithmetic and seem to fit the pitch. With pitch -8 the buffer points at byte 112
    // and the lines run down to byte 56, inside the 128 bytes.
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
        // Each case starts from a fresh valid record, so its edit is the only thing that can
        // change the result.
        WexGradientData r = Record(8, 8, {});
        r.pitch = 16;
        r.buffer = memory.data();
        c.edit(r);
        const WexGradientData before = r;
        EXPECT_EQ(WexGenerateGradient(&r, c.code), c.expected) << c.name;
        // Comparing the whole record shows that adjusted values stay on the generator's own copy.
        EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0) << c.name << ": the caller's record changed";
    }
    // A null record gives the same result as a null buffer.
    EXPECT_EQ(WexGenerateGradient(nullptr, 1), 1);
}

// The buffer is filled with 0x5A and must keep it through three calls: a validation that succeeds,
// a dead code, and a maximum of 300 that 8 bits cannot hold.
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
    // The first two fields are the input and the last two the values it must behave like. Aspect
    // is held to 0.01 to 100 and cell size to 0.001 to 1. NaN ends up at the upper bound in both,
    // a result that depends on how the comparisons are written, so reordering them can break these
    // rows.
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

// This list is kept by hand, apart from the generator's own. A new code must be added here and the
// total of 129 below raised, or the next test fails.
bool IsLive(uint32_t code) {
    return (code >= 1 && code <= 8) || (code >= 21 && code <= 26) || (code >= 41 && code <= 48) ||
           (code >= 61 && code <= 68) || (code >= 71 && code <= 74) || (code >= 101 && code <= 114) ||
           (code >= 119 && code <= 123) || (code >= 127 && code <= 129) || (code >= 201 && code <= 207) ||
           (code >= 211 && code <= 214) || (code >= 221 && code <= 228) || (code >= 231 && code <= 236) ||
           (code >= 241 && code <= 246) || (code >= 251 && code <= 254) || (code >= 261 && code <= 264) ||
           (code >= 301 && code <= 306) || (code >= 310 && code <= 317) || (code >= 320 && code <= 329) ||
           (code >= 340 && code <= 345) || (code >= 350 && code <= 353);
}

TEST(GradientGenerator, ExactlyTheLiveCodesDraw) {
    int live = 0;
    for (uint32_t code = 0; code <= 600; ++code) {
        int32_t rc = -1;
        Draw(code, 8, 8, {}, &rc);
        const bool pick = code == 409 || (code >= 501 && code <= 504);
        // The || binds tighter than the ?:, so live codes and picks expect 0 and the rest 9. Picks
        // are left out of the count below.
        EXPECT_EQ(rc, IsLive(code) || pick ? 0 : 9) << code;
        live += IsLive(code) && rc == 0;
    }
    EXPECT_EQ(live, 129);
}

TEST(GradientGenerator, PicksDrawAPatternOfTheirFamily) {
    // Each pick advances the C runtime's generator once, so a fixed seed repeats the pick.
    const std::pair<uint32_t, std::pair<uint32_t, uint32_t>> picks[] = {
        {409, {1, 353}}, {501, {1, 74}}, {502, {101, 129}}, {503, {201, 264}}, {504, {301, 353}}};
    for (const auto& [pick, family] : picks) {
        for (uint32_t seed : {1u, 7u, 12345u}) {
            win32::crt_srand(seed);
            int32_t rc = -1;
            const Picture picked = Draw(pick, 24, 16, {}, &rc);
            // Seeding again before the second call makes it choose the same code; without this the
            // two pictures could differ.
            win32::crt_srand(seed);
            EXPECT_EQ(Draw(pick, 24, 16).samples, picked.samples);
            ASSERT_EQ(rc, 0) << pick;
            bool found = false;
            // The chosen code is not reported, so it is found by drawing the family's live codes
            // until one matches sample for sample.
            for (uint32_t code = family.first; code <= family.second && !found; ++code) {
                if (!IsLive(code)) continue;
                found = Draw(code, 24, 16).samples == picked.samples;
            }
            EXPECT_TRUE(found) << "pick " << pick << " seed " << seed << " drew no pattern of its family";
        }
    }
}

TEST(GradientGenerator, EveryCodeDrawsEveryLineWithinItsSamples) {
    for (uint32_t code = 1; code <= 353; ++code) {
        if (!IsLive(code)) continue;
        for (uint32_t bits : {8u, 16u}) {
            DrawOptions o;
            o.bitDepth = bits;
            // Below the fill pattern 0xA5 / 0xA5A5, so a sample left unwritten shows.
            o.maxValue = bits == 8 ? 100 : 40000;
            // The padding gives each line spare room behind its samples, so a write past the end
            // shows up in intact instead of landing in the next line.
            o.padding = 3;
            // Odd and even sizes, wide and tall, are combined with aspects at both limits, 0.01
            // and 100, where scaled coordinates grow most extreme.
            for (const auto& [w, h, aspect] : {std::tuple{13u, 11u, 1.0f}, std::tuple{16u, 64u, 0.3f},
                                              std::tuple{40u, 9u, 100.0f}, std::tuple{9u, 40u, 0.01f}}) {
                o.aspect = aspect;
                int32_t rc = -1;
                bool intact = false;
                const Picture p = Draw(code, w, h, o, &rc, &intact);
                ASSERT_EQ(rc, 0) << code;
                EXPECT_TRUE(intact) << "code " << code << " wrote past a line";
                for (uint32_t v : p.samples) {
                    ASSERT_LE(v, o.maxValue) << "code " << code << " bits " << bits << " " << w << "x" << h
                                             << " aspect " << aspect;
                }
            }
        }
    }
}

}  // namespace
