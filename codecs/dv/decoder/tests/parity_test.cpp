// Every kernel level against the scalar forms through the parity harness: the block transforms and
// the store kernels on random and extreme inputs into guarded pictures, and whole frames decoded
// under each MIVO_CPU cap that chooses other kernels.
#include "testing/parity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/dv/decoder/decoder.h"
#include "codecs/dv/decoder/idct.h"
#include "codecs/dv/decoder/rgb.h"
#include "codecs/dv/decoder/store.h"
#include "codecs/dv/decoder/tests/dv_test_util.h"
#include "platform/win32/cpu.h"

namespace dvc {
namespace {

namespace parity = mivo::parity;
using parity::CpuLevel;

struct DecoderKernels {
    const IdctRoutines* idct;
    const StoreRoutines* store;
};
DecoderKernels SelectDecoderKernels(CpuLevel level) { return {&SelectIdctRoutines(level), &SelectStoreRoutines(level)}; }

// Random slot: a few or many coefficients, small or extreme values, DC-only sometimes.
BlockSlot RandomSlot(parity::Rng& rng, int flavour) {
    BlockSlot s{};
    s.coef[0] = int16_t(rng() % 512);
    const int count = flavour == 0 ? 0 : flavour == 1 ? 3 : flavour == 2 ? 20 : 63;
    for (int i = 0; i < count; ++i) {
        const int k = 1 + int(rng() % 63);
        s.coef[k] = int16_t(flavour == 3 ? ((rng() & 1) ? 255 : -255) : int(rng() % 61) - 30);  // 3: saturation
    }
    s.mode = rng() % 8;
    s.state = flavour == 0 ? kDcOnlyState : int32_t(rng() % 64);
    return s;
}

// Pixels a block routine of a size writes per side (full 8, half 4, quarter 2).
constexpr int kBlockSide[3] = {8, 4, 2};

void CheckBlockRoutine(BlockRoutine ref, BlockRoutine fn, parity::Rng& rng, int size) {
    const int side = kBlockSide[size];
    int n = 0;
    for (const parity::Layout& layout : parity::Layouts()) {
        for (int c = 0; c < 4 * 125; ++c, ++n) {
            const int flavour = c % 4;
            BlockSlot a = RandomSlot(rng, flavour);
            BlockSlot b = a;
            const int r = int(rng() % 22);
            parity::Area da(side, side, layout, parity::kReferenceFill);
            parity::Area db(side, side, layout, parity::kCandidateFill);
            ref(&a, r, a.mode, da.Origin(), da.Pitch());
            fn(&b, r, b.mode, db.Origin(), db.Pitch());
            ASSERT_TRUE(parity::SameOutput(da, db)) << "mode " << a.mode << " r " << r << ", " << layout;
            ASSERT_EQ(std::memcmp(a.coef, b.coef, sizeof a.coef), 0) << "slot not left alike, case " << n;
        }
    }
}

void CheckSplitRoutine(SplitRoutine ref, SplitRoutine fn, parity::Rng& rng) {
    for (const parity::Layout& layout : parity::Layouts()) {
        for (int flavour = 0; flavour < 4; ++flavour) {
            BlockSlot a = RandomSlot(rng, flavour);
            BlockSlot b = a;
            const int r = int(rng() % 22);
            parity::Area a0(4, 8, layout, parity::kReferenceFill), a1(4, 8, layout, parity::kReferenceFill);
            parity::Area b0(4, 8, layout, parity::kCandidateFill), b1(4, 8, layout, parity::kCandidateFill);
            ref(&a, r, a.mode, a0.Origin(), a1.Origin(), a0.Pitch());
            fn(&b, r, b.mode, b0.Origin(), b1.Origin(), b0.Pitch());
            ASSERT_TRUE(parity::SameOutput(a0, b0)) << "columns 0-3, " << layout;
            ASSERT_TRUE(parity::SameOutput(a1, b1)) << "columns 4-7, " << layout;
            ASSERT_EQ(std::memcmp(a.coef, b.coef, sizeof a.coef), 0);
        }
    }
}

void CheckHdRoutine(HdBlockRoutine ref, HdBlockRoutine fn, parity::Rng& rng) {
    for (int iter = 0; iter < 400; ++iter) {
        BlockSlot a = RandomSlot(rng, iter % 4);
        BlockSlot b = a;
        int16_t steps[64], oa[64], ob[64];
        for (auto& s : steps) s = int16_t(1 + rng() % 64);
        std::memset(oa, 0xA5, sizeof oa);
        std::memset(ob, 0xA5, sizeof ob);
        ref(&a, steps, oa);
        fn(&b, steps, ob);
        ASSERT_EQ(std::memcmp(oa, ob, sizeof oa), 0) << "case " << iter;
        ASSERT_EQ(std::memcmp(a.coef, b.coef, sizeof a.coef), 0) << "case " << iter;
    }
}

// Pixels a store kernel writes: its macroblock's width and height at size N (8, 4, 2).
struct MbShape {
    int w, h;
    bool hd;  // 16-bit scratch of eight areas
};
MbShape Sd411Shape(int n, bool edge) { return edge ? MbShape{2 * n, 2 * n, false} : MbShape{4 * n, n, false}; }
MbShape HdShape(int size, int shape) {
    const int n = kBlockSide[size];
    switch (shape) {
        case HD_FRAME: return {2 * n, 2 * n, true};
        case HD_FRAME_HALF: return {4 * n, n, true};
        case HD_FIELD: return size == 0 ? MbShape{16, 16, true} : MbShape{2 * n, 2 * n, true};
        default: return size == 0 ? MbShape{32, 8, true} : MbShape{4 * n, n, true};
    }
}
constexpr int kOutputBytes[OUT_COUNT] = {2, 2, 4, 3, 4, 1};  // bytes per pixel of the first plane

void CheckStoreKernel(StoreKernel ref, StoreKernel fn, parity::Rng& rng, int out, MbShape mb) {
    int n = 0;
    for (int rep = 0; rep < 6; ++rep)
    for (const parity::Layout& layout : parity::Layouts())
        for (parity::Pattern pattern : parity::kPatterns) {
        alignas(64) uint8_t scratch[8 * 128];
        parity::FillBytes(scratch, sizeof scratch, pattern, rng);
        if (mb.hd && n++ % 2) {
            // Words as the HD transforms leave them: samples x 32 around the 0..255 range.
            int16_t* w = reinterpret_cast<int16_t*>(scratch);
            for (int i = 0; i < 8 * 64; ++i) w[i] = int16_t(int(rng() % 9000) - 500);
        }
        // Planar: chroma planes at half the stride, so the luma pitch stays even.
        parity::Layout luma = layout;
        if (out == OUT_PLANAR) luma.gap &= ~1;
        const int rowBytes = mb.w * kOutputBytes[out];
        parity::Area la(rowBytes, mb.h, luma, parity::kReferenceFill), lb(rowBytes, mb.h, luma, parity::kCandidateFill);
        parity::Layout chroma = luma;
        chroma.gap = luma.gap / 2;
        parity::Area ca1(mb.w / 2, mb.h, chroma, parity::kReferenceFill), cb1(mb.w / 2, mb.h, chroma, parity::kCandidateFill);
        parity::Area ca2(mb.w / 2, mb.h, chroma, parity::kReferenceFill), cb2(mb.w / 2, mb.h, chroma, parity::kCandidateFill);
        const uint32_t alpha4 = (rng() & 1 ? 0x80u : 0xFFu) * 0x01010101u;
        const bool planar = out == OUT_PLANAR;
        ref(scratch, la.Origin(), planar ? ca2.Origin() : nullptr, planar ? ca1.Origin() : nullptr, la.Pitch(), alpha4);
        fn(scratch, lb.Origin(), planar ? cb2.Origin() : nullptr, planar ? cb1.Origin() : nullptr, lb.Pitch(), alpha4);
        ASSERT_TRUE(parity::SameOutput(la, lb)) << luma;
        if (planar) {
            ASSERT_TRUE(parity::SameOutput(ca1, cb1)) << "Cb plane, " << luma;
            ASSERT_TRUE(parity::SameOutput(ca2, cb2)) << "Cr plane, " << luma;
        }
    }
}

TEST(DvDecoderParity, KernelsMatchScalarAtEveryLevel) {
    // The colour words in force (the built-in coefficients unless a colour library answers).
    ResetColourStateForTesting();
    BuildRgbCoefficients();
    ASSERT_NE(CurrentRgbWords().kY, 0);
    static const char* kOut[OUT_COUNT] = {"UYVY", "YUYV", "YUVA", "RGB24", "RGB32", "planar"};
    const int checked = parity::CheckLevels<DecoderKernels>(
        "dv decoder", SelectDecoderKernels,
        [](const DecoderKernels& s, const DecoderKernels& t, parity::Level& level) {
            for (int size = 0; size < 3; ++size)
                for (int m = 0; m < 8; ++m)
                    level.Slot("block size " + std::to_string(size) + " mode " + std::to_string(m),
                               s.idct->block[size][m], t.idct->block[size][m],
                               [&](BlockRoutine ref, BlockRoutine fn, parity::Rng& rng) {
                                   CheckBlockRoutine(ref, fn, rng, size);
                               });
            for (int m = 0; m < 8; ++m)
                level.Slot("split mode " + std::to_string(m), s.idct->split[m], t.idct->split[m], CheckSplitRoutine);
            for (int i = 0; i < 14; ++i)
                level.Slot("hd block " + std::to_string(i), s.idct->hd[i], t.idct->hd[i], CheckHdRoutine);
            for (int out = 0; out < OUT_COUNT; ++out)
                for (int size = 0; size < 3; ++size) {
                    const int n = kBlockSide[size];
                    const std::string at = std::string(kOut[out]) + " size " + std::to_string(size);
                    auto store = [&](const std::string& name, StoreKernel a, StoreKernel b, MbShape mb) {
                        level.Slot(name + " " + at, a, b, [&](StoreKernel ref, StoreKernel fn, parity::Rng& rng) {
                            CheckStoreKernel(ref, fn, rng, out, mb);
                        });
                    };
                    for (int edge = 0; edge < 2; ++edge)
                        store(edge ? "4:1:1 edge" : "4:1:1", s.store->sd411[out][size][edge],
                              t.store->sd411[out][size][edge], Sd411Shape(n, edge));
                    store("4:2:0", s.store->sd420[out][size], t.store->sd420[out][size], MbShape{2 * n, 2 * n, false});
                    store("4:2:2", s.store->sd422[out][size], t.store->sd422[out][size], MbShape{2 * n, n, false});
                    for (int shape = 0; shape < 4; ++shape)
                        store("hd shape " + std::to_string(shape), s.store->hd[out][size][shape],
                              t.store->hd[out][size][shape], HdShape(size, shape));
                }
        });
    if (win32::GetCpuInfo().level >= CpuLevel::Sse2) {
        EXPECT_GT(checked, 0);
    }
}

// Whole frames: each MIVO_CPU level that chooses other kernels gives the bytes of the scalar level.
TEST(DvDecoderParity, WholeFramesAtEveryLevel) {
    using test::DvMedia;
    const DvMedia media[] = {test::kDv25, test::kPro25n, test::kPro50};
    struct Setting {
        int32_t format, layout, divisor;
    };
    const Setting settings[] = {{0, 0, 1}, {7, 1, 1}, {7, -1, 1}, {8, 1, 1}, {11, 1, 1}, {11, 1, 2}};
    // The levels whose tables differ from the level below.
    std::vector<CpuLevel> levels;
    DecoderKernels previous = SelectDecoderKernels(CpuLevel::Scalar);
    for (CpuLevel l : parity::LevelsToCheck()) {
        const DecoderKernels k = SelectDecoderKernels(l);
        if (k.idct != previous.idct || k.store != previous.store) levels.push_back(l);
        previous = k;
    }
    for (const auto& m : media) {
        auto dv = test::LoadDv(m);
        ASSERT_GE(dv.size(), m.frameBytes);
        for (const auto& st : settings) {
            std::vector<uint8_t> reference;
            for (int i = -1; i < int(levels.size()); ++i) {
                const char* level = win32::CpuLevelName(i < 0 ? CpuLevel::Scalar : levels[size_t(i)]);
                setenv("MIVO_CPU", level, 1);
                win32::ResetCpuInfoForTesting();
                ASSERT_EQ(KernelLevel(), i < 0 ? CpuLevel::Scalar : levels[size_t(i)]);
                test::DecodeSettings s;
                s.format = st.format;
                s.layout = st.layout;
                s.divisor = st.divisor;
                test::Decoded d = test::DecodeOne(m.type, dv.data(), s);
                ASSERT_EQ(d.rc, 1) << level;
                if (reference.empty()) reference = d.picture;
                else EXPECT_EQ(d.picture, reference) << m.name << " level " << level << " format " << st.format;
            }
        }
    }
    unsetenv("MIVO_CPU");
    win32::ResetCpuInfoForTesting();
}

}  // namespace
}  // namespace dvc
