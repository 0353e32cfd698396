// The single-precision kernels at every processor level against the direct sums, which round the
// exact mean: equal bytes and equal results for every odd window below 25,741 pixels.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/effects/defocus/defocus_kernels.h"
#include "testing/parity.h"

namespace {

namespace parity = mivo::parity;
using namespace Oru;

struct Window {
    uint32_t sx, sy;
};

void Compare(DefocusKernel candidate, parity::Rng& rng) {
    const Window windows[] = {{1, 1}, {3, 3}, {5, 3}, {3, 7}, {9, 5}};
    for (parity::Shape s : parity::Shapes(4, true)) {
        // Pixels are whole 32-bit words: starts and gaps keep their alignment.
        for (parity::Layout* l : {&s.src, &s.dst}) {
            l->misalign &= ~3;
            l->gap &= ~3;
        }
        const int h = 9;
        parity::Area src(4 * s.width, h, s.src);
        src.Fill(s.pattern, rng);
        for (const Window& w : windows) {
            parity::Area a(4 * s.width, h, s.dst, parity::kReferenceFill);
            parity::Area b(4 * s.width, h, s.dst, parity::kCandidateFill);
            auto run = [&](DefocusKernel k, parity::Area& dst) {
                return k(reinterpret_cast<const uint32_t*>(src.Origin()), reinterpret_cast<uint32_t*>(dst.Origin()),
                         uint32_t(s.width), uint32_t(h), int32_t(src.Pitch()), int32_t(dst.Pitch()), w.sx, w.sy, 8,
                         0, uint32_t(s.width), 0, uint32_t(h));
            };
            const int32_t expected = run(DefocusKernelDirect, a);
            ASSERT_EQ(run(candidate, b), expected) << s << " window " << w.sx << "x" << w.sy;
            if (expected == 0) {
                ASSERT_TRUE(parity::SameOutput(a, b)) << s << " window " << w.sx << "x" << w.sy;
            }
        }
    }
    // Large windows on a few lines: single-precision division by N still rounds as the exact mean.
    const uint32_t W = 203, H = 131;
    parity::Area src(4 * W, H, parity::Layout{});
    src.Fill(parity::Pattern::Random, rng);
    const Window large[] = {{151, 121}, {201, 127}, {199, 129}, {65, 65}};
    for (const Window& w : large) {
        parity::Area a(4 * W, H, parity::Layout{}, parity::kReferenceFill);
        parity::Area b(4 * W, H, parity::Layout{}, parity::kCandidateFill);
        const std::pair<DefocusKernel, parity::Area*> runs[] = {{DefocusKernelDirect, &a}, {candidate, &b}};
        for (auto [k, dst] : runs) {
            ASSERT_EQ(k(reinterpret_cast<const uint32_t*>(src.Origin()), reinterpret_cast<uint32_t*>(dst->Origin()),
                        W, H, int32_t(src.Pitch()), int32_t(dst->Pitch()), w.sx, w.sy, 8, 0, W, 60, 62),
                      0);
        }
        // Only lines 60 and 61 are written.
        for (int y = 60; y < 62; ++y)
            ASSERT_EQ(0, std::memcmp(a.Row(y), b.Row(y), 4 * W)) << "window " << w.sx << "x" << w.sy << " line " << y;
    }
}

TEST(DefocusParity, SinglePrecisionKernelsRoundAsTheExactMean) {
    // The scalar slots' portable form first, then every level's kernels, against the direct kernel.
    parity::Rng rng(parity::Seed());
    Compare(DefocusKernelSinglePortable, rng);
    const int checked = parity::CheckLevels<DefocusRoutines>(
        "defocus", SelectDefocusRoutines, [](const DefocusRoutines& scalar, const DefocusRoutines& t,
                                             parity::Level& level) {
            level.Slot("singlePrecision", scalar.singlePrecision, t.singlePrecision,
                       [](auto, auto fn, parity::Rng& rng) { Compare(fn, rng); });
            level.Slot("singlePrecisionWide", scalar.singlePrecisionWide, t.singlePrecisionWide,
                       [](auto, auto fn, parity::Rng& rng) { Compare(fn, rng); });
        });
    EXPECT_GE(checked, 0);
}

// Beyond the sums that single precision holds exactly the kernels no longer round as the exact mean,
// but every level still gives the bytes of the scalar level's portable form (which Do takes below
// SSE): the same sums in the same order, the same rounding.
TEST(DefocusParity, SinglePrecisionKernelsGiveThePortableFormsBytes) {
    const uint32_t W = 409, H = 147;
    parity::Area src(4 * W, H, parity::Layout{});
    parity::Rng rng(parity::Seed());
    src.Fill(parity::Pattern::Random, rng);
    struct Window {
        uint32_t sx, sy;
    };
    const Window windows[] = {{5, 3}, {401, 139}, {257, 145}};  // 55,739 and 37,265 pixels: inexact sums
    const int checked = parity::CheckLevels<DefocusRoutines>(
        "defocus (portable)", SelectDefocusRoutines,
        [&](const DefocusRoutines& scalar, const DefocusRoutines& t, parity::Level& level) {
            auto compare = [&](auto ref, auto fn, parity::Rng&) {
                for (const Window& w : windows) {
                    parity::Area a(4 * W, H, parity::Layout{}, parity::kReferenceFill);
                    parity::Area b(4 * W, H, parity::Layout{}, parity::kCandidateFill);
                    for (auto [k, dst] : {std::pair{ref, &a}, std::pair{fn, &b}})
                        ASSERT_EQ(k(reinterpret_cast<const uint32_t*>(src.Origin()),
                                    reinterpret_cast<uint32_t*>(dst->Origin()), W, H, int32_t(src.Pitch()),
                                    int32_t(dst->Pitch()), w.sx, w.sy, 8, 0, W, 0, H),
                                  0);
                    ASSERT_TRUE(parity::SameOutput(a, b)) << "window " << w.sx << "x" << w.sy;
                }
            };
            level.Slot("singlePrecision", scalar.singlePrecision, t.singlePrecision, compare);
            level.Slot("singlePrecisionWide", scalar.singlePrecisionWide, t.singlePrecisionWide, compare);
        });
    EXPECT_GE(checked, 0);
}

}  // namespace
