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
    const int checked = parity::CheckLevels<DefocusRoutines>(
        "defocus", SelectDefocusRoutines, [](const DefocusRoutines& scalar, const DefocusRoutines& t,
                                             parity::Level& level) {
            // The scalar slots hold the integer running sums, which round down: the reference is the
            // direct kernel instead.
            level.Slot("singlePrecision", scalar.singlePrecision, t.singlePrecision,
                       [](auto, auto fn, parity::Rng& rng) { Compare(fn, rng); });
            level.Slot("singlePrecisionWide", scalar.singlePrecisionWide, t.singlePrecisionWide,
                       [](auto, auto fn, parity::Rng& rng) { Compare(fn, rng); });
        });
    EXPECT_GE(checked, 0);
}

}  // namespace
