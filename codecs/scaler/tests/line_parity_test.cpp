// Every level's line routines through the parity harness. The scaler has two arithmetic forms (plain for
// levels 0..2, SIMD for 3..5, line_routines.h), so each routine is checked against the model of its form
// written from the definitions (line_models.h) rather than against the plain routine: the plain set at
// the scalar level, the SIMD sets at the first level that brings each. Outputs go into guarded areas
// with misaligned starts; sources are exactly sized heap blocks, so the sanitizer catches any read past
// a line.
#include "testing/parity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codecs/scaler/line_routines.h"
#include "codecs/scaler/tests/line_models.h"

namespace iscl {
namespace {

using namespace test;
namespace parity = mivo::parity;
using parity::CpuLevel;

// The utility library's level of a processor that stops at `level` (no 3DNow!).
int32_t OxelLevel(CpuLevel level) {
    static constexpr int32_t kLevels[] = {0, 1, 3, 4, 5};
    return kLevels[int(level)];
}

// A one-line destination area for n bytes, filled for its side.
parity::Area Line(size_t n, int misalign, uint8_t fill) {
    return parity::Area(int(n), 1, parity::Layout{false, 0, misalign}, fill);
}

// Lane tables the checks used: both lane-group forms, the line-end fallback and padded (fixed-count)
// tables must have run.
struct LaneCoverage {
    int pairedGroups = 0, outsideGroups = 0, uniformLists = 0, longUniformLists = 0;
    int pairing[3] = {};  // lists with mixed, no and only paired groups
};
LaneCoverage g_lanes;

// Horizontal passes: source and output widths 1..64 (even for 4:2:2, whose lines are whole pairs),
// random and extreme weights and samples. `check` gets each list, source line and accumulator line, and
// is called again with the list's lane table for the SIMD form.
template <class Check>
void ForEachHorizontalCase(LineSetKind k, bool simd, parity::Rng& rng, Check check) {
    LaneCoverage& c = g_lanes;
    const int bpp = BytesPerPixel(k);
    const int step = Is422(k) ? 2 : 1;
    for (int srcCount = step; srcCount <= 64; srcCount += step) {
        for (int trial = 0; trial < 6; ++trial) {
            const int count = step * (1 + int(rng() % (64 / step)));
            const int maxTaps = 1 + int(rng() % 17);
            const int style = trial % 3 == 2 ? 1 : 0;
            std::vector<Row> rows = trial == 0 ? std::vector<Row>() : RandomRows(rng, srcCount, count, maxTaps, style);
            if (trial == 0)  // a sample-picking list
                for (int i = 0; i < count; ++i) rows.push_back({int(int64_t{i} * srcCount / count), {16384}});
            ListFixture l(rows, srcCount, std::max(maxTaps, 1));
            std::vector<uint8_t> src(static_cast<size_t>(srcCount) * bpp);
            FillPattern(rng, src.data(), src.size(), trial % 4);
            // The accumulator line with the scaler's slack of 16 samples on both sides (lane tables read
            // there with zero weights), filled with values that must not matter.
            std::vector<int16_t> accBuf(static_cast<size_t>(SelectLineRoutineSet(k, 0)->LineBytes(srcCount)) / 2 + 32);
            for (int16_t& a : accBuf) a = int16_t(rng());
            int16_t* acc = accBuf.data() + 16;
            for (size_t i = 0; i + 32 < accBuf.size(); ++i)
                acc[i] = style ? int16_t(rng() % 2 ? 8160 : -300) : int16_t(int(rng() % 9000) - 400);
            const int misalign = int(rng() % 16);
            check(l, rows, src, acc, count, misalign, false);
            if (!simd) continue;
            BuildLaneTable(l.list, k);
            ASSERT_EQ(l.list.lanes.empty(), l.list.singleTap) << KindName(k);
            c.uniformLists += l.list.lanes.uniform != 0;
            c.longUniformLists += l.list.lanes.uniform > 8;
            if (!l.list.lanes.empty()) ++c.pairing[l.list.lanes.pairing];
            for (uint8_t f : l.list.lanes.flags) {
                c.pairedGroups += (f & LaneTable::kPaired) != 0;
                c.outsideGroups += (f & LaneTable::kInside) == 0;
            }
            check(l, rows, src, acc, count, misalign, true);
        }
    }
}

using ResampleLineFn = void (*)(const uint8_t* src, uint8_t* dst, const TapList& list);
using ResampleAccFn = void (*)(const int16_t* acc, uint8_t* dst, const TapList& list);
using BlendOutputFn = void (*)(const int16_t* acc, const uint8_t* src, uint8_t* dst, int32_t w);
using BlendUpdateFn = void (*)(int16_t* acc, const uint8_t* src, int32_t w);

void CheckResampleLine(LineSetKind k, bool simd, ResampleLineFn fn, parity::Rng& rng) {
    ForEachHorizontalCase(k, simd, rng, [&](ListFixture& l, const std::vector<Row>& rows, const std::vector<uint8_t>& src,
                                            const int16_t*, int count, int misalign, bool lanes) {
        const auto want = ModelResample(src.data(), k, rows, l.list.srcCount, l.list.identity, l.list.singleTap, simd);
        parity::Area a = Line(want.size(), misalign, parity::kReferenceFill);
        parity::Area b = Line(want.size(), misalign, parity::kCandidateFill);
        std::memcpy(a.Row(0), want.data(), want.size());
        fn(src.data(), b.Row(0), l.list);
        ASSERT_TRUE(parity::SameOutput(a, b)) << KindName(k) << (lanes ? " (lanes)" : "") << " src "
                                              << l.list.srcCount << " count " << count;
    });
}

void CheckResampleAccumulator(LineSetKind k, bool simd, ResampleAccFn fn, parity::Rng& rng) {
    ForEachHorizontalCase(k, simd, rng, [&](ListFixture& l, const std::vector<Row>& rows, const std::vector<uint8_t>&,
                                            const int16_t* acc, int count, int misalign, bool lanes) {
        const auto want = ModelResample(acc, k, rows, l.list.srcCount, l.list.identity, false, simd);
        parity::Area a = Line(want.size(), misalign, parity::kReferenceFill);
        parity::Area b = Line(want.size(), misalign, parity::kCandidateFill);
        std::memcpy(a.Row(0), want.data(), want.size());
        fn(acc, b.Row(0), l.list);
        ASSERT_TRUE(parity::SameOutput(a, b)) << KindName(k) << (lanes ? " (lanes)" : "") << " src "
                                              << l.list.srcCount << " count " << count;
    });
}

// Blends: widths 1..64 (whole pairs for 4:2:2), output into a separate line and in place, and the update.
void CheckBlendOutput(LineSetKind k, bool simd, BlendOutputFn fn, parity::Rng& rng) {
    const int step = Is422(k) ? 2 : 1;
    for (int w = step; w <= 64; w += step) {
        for (int trial = 0; trial < 4; ++trial) {
            std::vector<int16_t> acc0;
            std::vector<uint8_t> src;
            MakeBlendLine(rng, w * BytesPerPixel(k), acc0, src);
            const BlendModel model{k, simd};
            std::vector<int16_t> accCopy = acc0;
            std::vector<uint8_t> want(src.size());
            model.Run(accCopy, src, want, w, true);
            const int misalign = (w + trial) % 16;
            parity::Area a = Line(want.size(), misalign, parity::kReferenceFill);
            parity::Area b = Line(want.size(), misalign, parity::kCandidateFill);
            std::memcpy(a.Row(0), want.data(), want.size());
            fn(acc0.data(), src.data(), b.Row(0), w);
            ASSERT_TRUE(parity::SameOutput(a, b)) << KindName(k) << " w " << w << " trial " << trial;
            std::vector<uint8_t> inPlace = src;
            fn(acc0.data(), inPlace.data(), inPlace.data(), w);
            ASSERT_EQ(inPlace, want) << KindName(k) << " in place, w " << w;
        }
    }
}

void CheckBlendUpdate(LineSetKind k, bool simd, BlendUpdateFn fn, parity::Rng& rng) {
    const int step = Is422(k) ? 2 : 1;
    for (int w = step; w <= 64; w += step) {
        for (int trial = 0; trial < 4; ++trial) {
            std::vector<int16_t> acc0;
            std::vector<uint8_t> src;
            MakeBlendLine(rng, w * BytesPerPixel(k), acc0, src);
            std::vector<int16_t> accWant = acc0, accGot = acc0;
            std::vector<uint8_t> unused(src.size());
            BlendModel{k, simd}.Run(accWant, src, unused, w, false);
            fn(accGot.data(), src.data(), w);
            ASSERT_EQ(accGot, accWant) << KindName(k) << " w " << w << " trial " << trial;
        }
    }
}

// The per-sample primitives are exact in both forms: each against its formula, counts 0..64, then the
// several-line form against clearing and accumulating line by line (saturating weights too).
void CheckPrimitives(LineSetKind k, const LinePrimitives* p, parity::Rng& rng) {
    if (!p) return;
    const int per = Is422(k) ? 2 : 1;  // samples per primitive count
    for (int n = 0; n <= 64; ++n) {
        const int samples = n * per;
        std::vector<uint8_t> src(samples);
        FillPattern(rng, src.data(), src.size(), n % 4);
        std::vector<int16_t> acc(samples), want(samples);
        for (int i = 0; i < samples; ++i) acc[i] = want[i] = int16_t(int(rng() % 65536) - 32768);
        const int32_t weight = int32_t(rng() % 65536) - 32768;
        p->AccumulateSamples(src.data(), acc.data(), weight, n);
        for (int i = 0; i < samples; ++i) want[i] = int16_t(std::clamp(want[i] + ((weight * src[i]) >> 9), -32768, 32767));
        ASSERT_EQ(acc, want) << "AccumulateSamples n " << n;

        std::vector<int16_t> other(samples);
        for (auto& v : other) v = int16_t(int(rng() % 65536) - 32768);
        p->AccumulateWords(other.data(), acc.data(), weight, n);
        for (int i = 0; i < samples; ++i) want[i] = int16_t(std::clamp(want[i] + ((weight * other[i]) >> 14), -32768, 32767));
        ASSERT_EQ(acc, want) << "AccumulateWords n " << n;

        parity::Area a = Line(size_t(samples), n % 16, parity::kReferenceFill);
        parity::Area b = Line(size_t(samples), n % 16, parity::kCandidateFill);
        for (int i = 0; i < samples; ++i) a.Row(0)[i] = uint8_t(Clamp(acc[i] >> 5));
        p->StoreWords(acc.data(), b.Row(0), n);
        ASSERT_TRUE(parity::SameOutput(a, b)) << "StoreWords n " << n;

        for (int taps = 1; taps <= kRowsPerPass; ++taps) {
            const bool fresh = (n + taps) % 2;
            std::vector<std::vector<uint8_t>> lines(taps, std::vector<uint8_t>(samples));
            std::vector<const uint8_t*> ptrs;
            std::vector<int16_t> ws;
            for (auto& l : lines) {
                FillPattern(rng, l.data(), l.size(), int(rng() % 4));
                ptrs.push_back(l.data());
                ws.push_back(int16_t(rng() % 3 ? int(rng() % 24000) - 4000 : int(rng() % 65536) - 32768));
            }
            std::vector<int16_t> rows(samples), model(samples);
            for (int i = 0; i < samples; ++i) rows[i] = model[i] = int16_t(int(rng() % 65536) - 32768);
            if (fresh) std::fill(model.begin(), model.end(), int16_t(0));
            for (int t = 0; t < taps; ++t) AccumulateSamplesPlain(ptrs[t], model.data(), ws[t], samples);
            p->AccumulateRows(ptrs.data(), ws.data(), taps, rows.data(), samples, fresh);
            ASSERT_EQ(rows, model) << "AccumulateRows n " << n << " taps " << taps;
        }
    }
}

TEST(LineRoutinesParity, EveryLevelMatchesTheModelOfItsForm) {
    // The scalar level too: the plain routines are checked against their model like the others.
    std::vector<CpuLevel> levels = {CpuLevel::Scalar};
    for (CpuLevel l : parity::LevelsToCheck()) levels.push_back(l);
    g_lanes = {};
    for (LineSetKind k : kKinds) {
        parity::CheckLevels<const LineRoutineSet*>(
            KindName(k), [k](CpuLevel l) { return SelectLineRoutineSet(k, OxelLevel(l)); },
            [k](const LineRoutineSet*, const LineRoutineSet* t, parity::Level& level) {
                // Levels from integer SSE up have the SIMD form.
                const bool simd = level.level() >= CpuLevel::Isse;
                // No routine is the reference: each is checked once, against its form's model.
                level.Slot("ResampleLine", ResampleLineFn(nullptr), t->ResampleLine,
                           [&](ResampleLineFn, ResampleLineFn fn, parity::Rng& rng) { CheckResampleLine(k, simd, fn, rng); });
                level.Slot("ResampleAccumulator", ResampleAccFn(nullptr), t->ResampleAccumulator,
                           [&](ResampleAccFn, ResampleAccFn fn, parity::Rng& rng) {
                               CheckResampleAccumulator(k, simd, fn, rng);
                           });
                level.Slot("BlendOutput", BlendOutputFn(nullptr), t->BlendOutput,
                           [&](BlendOutputFn, BlendOutputFn fn, parity::Rng& rng) { CheckBlendOutput(k, simd, fn, rng); });
                level.Slot("BlendUpdate", BlendUpdateFn(nullptr), t->BlendUpdate,
                           [&](BlendUpdateFn, BlendUpdateFn fn, parity::Rng& rng) { CheckBlendUpdate(k, simd, fn, rng); });
                level.Slot("primitives", static_cast<const LinePrimitives*>(nullptr), t->primitives,
                           [&](const LinePrimitives*, const LinePrimitives* p, parity::Rng& rng) {
                               CheckPrimitives(k, p, rng);
                           });
            },
            levels);
    }
    if (win32::GetCpuInfo().level >= CpuLevel::Isse) {
        EXPECT_GT(g_lanes.pairedGroups, 100);
        EXPECT_GT(g_lanes.outsideGroups, 100);
        EXPECT_GT(g_lanes.uniformLists, 100);
        EXPECT_GT(g_lanes.longUniformLists, 20);
        for (int p : g_lanes.pairing) EXPECT_GT(p, 5);
    }
}

}  // namespace
}  // namespace iscl
