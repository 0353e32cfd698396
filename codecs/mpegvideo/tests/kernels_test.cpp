// The per-processor kernels: the inverse DCT's accuracy against a floating-point reference
// (IEEE 1180-1990 procedure), the output and prediction arithmetic, the one-call reconstruction
// against the transform followed by the write, and the choice of table. Every level against the
// scalar forms: routines_parity_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/mpegvideo/core.h"
#include "codecs/mpegvideo/idct_tables.h"
#include "codecs/mpegvideo/routines.h"
#include "codecs/mpegvideo/tests/support.h"
#include "platform/win32/cpu.h"

namespace {

// ---- IEEE 1180-1990 ----------------------------------------------------------------------

// The standard's generator: randx = randx * 1103515245 + 12345 on a 32-bit long.
struct Ieee1180Random {
    int32_t randx = 1;
    int32_t operator()(int32_t L, int32_t H) {
        randx = int32_t(uint32_t(randx) * 1103515245u + 12345u);
        int32_t i = randx & 0x7ffffffe;
        double x = double(i) / double(0x7fffffff);
        x *= (L + H + 1);
        int32_t j = int32_t(x);
        return j - L;
    }
};

struct DctMatrix {
    double c[8][8];
    DctMatrix() {
        const double pi = std::acos(-1.0);
        for (int k = 0; k < 8; ++k)
            for (int n = 0; n < 8; ++n)
                c[k][n] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * k * pi / 16);
    }
};

void ForwardDct(const double in[64], double out[64], const DctMatrix& m) {
    double t[64];
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) {
            double s = 0;
            for (int n = 0; n < 8; ++n) s += m.c[k][n] * in[8 * r + n];
            t[8 * r + k] = s;
        }
    for (int c = 0; c < 8; ++c)
        for (int k = 0; k < 8; ++k) {
            double s = 0;
            for (int n = 0; n < 8; ++n) s += m.c[k][n] * t[8 * n + c];
            out[8 * k + c] = s;
        }
}

void InverseDctRef(const double in[64], double out[64], const DctMatrix& m) {
    double t[64];
    for (int r = 0; r < 8; ++r)
        for (int n = 0; n < 8; ++n) {
            double s = 0;
            for (int k = 0; k < 8; ++k) s += m.c[k][n] * in[8 * r + k];
            t[8 * r + n] = s;
        }
    for (int c = 0; c < 8; ++c)
        for (int n = 0; n < 8; ++n) {
            double s = 0;
            for (int k = 0; k < 8; ++k) s += m.c[k][n] * t[8 * k + c];
            out[8 * n + c] = s;
        }
}

int Clip(double v, int lo, int hi) {
    double r = std::floor(v + 0.5);
    return int(std::max<double>(lo, std::min<double>(hi, r)));
}

struct Ieee1180Case {
    int L, H, sign;
};

class Ieee1180 : public ::testing::TestWithParam<Ieee1180Case> {};

TEST_P(Ieee1180, AccuracyWithinLimits) {
    const auto [L, H, sign] = GetParam();
    DctMatrix m;
    Ieee1180Random rnd;
    double err[64] = {}, sq[64] = {};
    int peak = 0;
    alignas(64) int16_t blk[64], blkSimd[64];
    for (int iter = 0; iter < 10000; ++iter) {
        double px[64], coef[64], ref[64];
        for (int j = 0; j < 64; ++j) px[j] = double(rnd(L, H) * sign);
        ForwardDct(px, coef, m);
        double coefRounded[64];
        for (int j = 0; j < 64; ++j) {
            int v = Clip(coef[j], -2048, 2047);
            coefRounded[j] = v;
            blk[j] = int16_t(v);
        }
        InverseDctRef(coefRounded, ref, m);
        std::memcpy(blkSimd, blk, sizeof blk);
        mpv::scalar::InverseDct(blk);
        mpv::simd::InverseDct(blkSimd);
        ASSERT_EQ(0, std::memcmp(blk, blkSimd, sizeof blk)) << "vector IDCT differs, block " << iter;
        for (int j = 0; j < 64; ++j) {
            int ours = std::clamp<int>(blk[j], -256, 255);
            int d = ours - Clip(ref[j], -256, 255);
            peak = std::max(peak, std::abs(d));
            err[j] += d;
            sq[j] += double(d) * d;
        }
    }
    double totalErr = 0, totalSq = 0, worstMse = 0, worstMean = 0;
    for (int j = 0; j < 64; ++j) {
        worstMse = std::max(worstMse, sq[j] / 10000);
        worstMean = std::max(worstMean, std::fabs(err[j]) / 10000);
        totalErr += err[j];
        totalSq += sq[j];
    }
    EXPECT_LE(peak, 1);
    EXPECT_LE(worstMse, 0.06);
    EXPECT_LE(totalSq / 640000, 0.02);
    EXPECT_LE(worstMean, 0.015);
    EXPECT_LE(std::fabs(totalErr) / 640000, 0.0015);
}

INSTANTIATE_TEST_SUITE_P(Ranges, Ieee1180,
                         ::testing::Values(Ieee1180Case{256, 255, 1}, Ieee1180Case{256, 255, -1},
                                           Ieee1180Case{5, 5, 1}, Ieee1180Case{5, 5, -1},
                                           Ieee1180Case{300, 300, 1}, Ieee1180Case{300, 300, -1}));

// ---- output kernels ----------------------------------------------------------------------

struct Planes420 {
    int pitch, rows;
    std::vector<uint8_t> y, cb, cr;
    Planes420(int width, int height, uint32_t seed) {
        pitch = (width + 15) / 16 * 16;
        rows = (height + 15) / 16 * 16;
        std::mt19937 rng(seed);
        y.resize(size_t(pitch) * rows);
        cb.resize(size_t(pitch / 2) * rows);  // room for 4:2:2 chroma
        cr.resize(cb.size());
        for (auto* v : {&y, &cb, &cr})
            for (auto& b : *v) b = uint8_t(rng());
    }
    mpv::OutputArgs Args(uint8_t* bitmap, int width, int height, int stride, int chromaRowStep = 1) const {
        return {y.data(), cb.data(), cr.data(), pitch, pitch / 2, bitmap, width, height, stride, chromaRowStep, 1};
    }
};

TEST(OutputKernels, Rgb24QuarterFormulaPoints) {
    // Grey levels: black, white and mid-grey of the BT.601 range.
    const struct {
        uint8_t y, expect;
    } points[] = {{16, 0}, {235, 255}, {128, 130}};
    for (auto pt : points) {
        Planes420 p(16, 2, 1);
        std::fill(p.y.begin(), p.y.end(), pt.y);
        std::fill(p.cb.begin(), p.cb.end(), 128);
        std::fill(p.cr.begin(), p.cr.end(), 128);
        std::vector<uint8_t> out(3 * 8, 0);
        mpv::scalar::OutputRgb24Quarter(p.Args(out.data(), 16, 2, 24));
        for (uint8_t v : out) EXPECT_EQ(v, pt.expect) << "Y " << int(pt.y);
    }
    EXPECT_EQ(mpv::RgbQuarterConstants().ky, 19070);
    EXPECT_EQ(mpv::RgbQuarterConstants().kb, 16523);
    EXPECT_EQ(mpv::RgbQuarterConstants().kr, 13074);
    EXPECT_EQ(mpv::RgbQuarterConstants().kgb, -12845);
    EXPECT_EQ(mpv::RgbQuarterConstants().kgr, -26640);
}

// ---- prediction and reconstruction ---------------------------------------------------------

struct Store {
    mpv::StoreGeometry g;
    std::vector<uint8_t> mem;
    mpv::Planes planes;
    Store(int mbw, int mbh, uint32_t seed, int format = 1) {
        g.lumaPitch = 16 * mbw;
        g.lumaHeight = 16 * mbh;
        g.chromaPitch = g.lumaPitch / 2;
        g.chromaHeight = format == 1 ? g.lumaHeight / 2 : g.lumaHeight;
        g.chromaFormat = format;
        size_t luma = size_t(g.lumaPitch) * g.lumaHeight, chroma = size_t(g.chromaPitch) * g.chromaHeight;
        mem.resize(luma + 2 * chroma);
        std::mt19937 rng(seed);
        for (auto& b : mem) b = uint8_t(rng());
        planes = {mem.data(), mem.data() + luma, mem.data() + luma + chroma};
    }
};

TEST(PredictionKernels, HalfSampleArithmeticAndChromaRounding) {
    // A luma vector (-3, 1) reads from column x - 2 with both half-sample flags; the 4:2:0
    // chroma vector of dx = -3 is -1 (toward zero).
    Store ref(2, 2, 5), cur(2, 2, 6);
    const int P = ref.g.lumaPitch;
    mpv::scalar::FormPrediction(ref.g, ref.planes, 0, cur.planes, 0, P, 16, 16, 0, -3, 1, 0);
    auto Y = [&](int x, int y) { return int(ref.planes.y[y * P + x]); };
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) {
            int x = 16 - 2 + i, y = j;
            int expect = (Y(x, y) + Y(x + 1, y) + Y(x, y + 1) + Y(x + 1, y + 1) + 2) >> 2;
            ASSERT_EQ(cur.planes.y[j * P + 16 + i], expect);
        }
    const int Pc = ref.g.chromaPitch;
    auto C = [&](int x, int y) { return int(ref.planes.cb[y * Pc + x]); };
    // Chroma vector (-1, 0): column 8 + (-1 >> 1) = 7 with the horizontal half-sample flag.
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ(cur.planes.cb[j * Pc + 8 + i], (C(7 + i, j) + C(8 + i, j) + 1) >> 1);
}

// The one-call reconstruction of every table against the scalar transform followed by the
// scalar whole-macroblock routine: coded blocks written and left zero, the others neither read
// nor written. 4:2:0 and 4:2:2 (the vector tables' generic path).
TEST(ReconstructionKernels, CodedBlocksMatchTransformThenWrite) {
    std::mt19937 rng(13);
    mpv::VideoDecoderCore core;
    // The tables that hold other routines (a table repeating one below cannot fail differently).
    std::vector<const mpv::DecoderRoutineTable*> tables;
    for (int l = 0; l < win32::kCpuLevelCount; ++l) {
        const mpv::DecoderRoutineTable& t = mpv::RoutineTableForLevel(win32::CpuLevel(l));
        if (tables.empty() || !mpvtest::SameRoutines(t, *tables.back())) tables.push_back(&t);
    }
    const int P = 48, H = 48;
    for (int iter = 0; iter < 1500; ++iter) {
        const int format = iter % 4 == 3 ? 2 : 1, count = format == 2 ? 8 : 6;
        mpv::StoreGeometry g{P, H, P / 2, format == 2 ? H : H / 2, format};
        const size_t luma = size_t(P) * H, chroma = size_t(g.chromaPitch) * g.chromaHeight;
        std::vector<uint8_t> before(luma + 2 * chroma);
        for (auto& v : before) v = uint8_t(rng());
        auto planes = [&](std::vector<uint8_t>& m) {
            return mpv::Planes{m.data(), m.data() + luma, m.data() + luma + chroma};
        };
        std::vector<int16_t> coef(64 * count, 0);
        for (int i = 0; i < count; ++i) {
            const int kind = int(rng() % 4);  // DC only, first and last rows, sparse, dense
            for (int j = 0; j < 64; ++j) {
                const bool set = kind == 0 ? j == 0 : kind == 1 ? (j < 8 || j == 63) : kind == 2 ? rng() % 6 == 0 : true;
                if (set) coef[64 * i + j] = rng() % 16 == 0 ? int16_t(rng()) : int16_t(int(rng() % 1024) - 512);
            }
        }
        // Intra macroblocks have every block coded.
        const bool intra = iter & 1;
        const int mask = intra ? (1 << count) - 1 : int(rng() % (1u << count));
        const int x = 16 * int(rng() % 3), y = 16 * int(rng() % 3), dct = int(rng() & 1);
        std::vector<uint8_t> expect = before;
        for (int i = 0; i < 12; ++i) {
            int16_t* blk = core.block(i);
            std::fill(blk, blk + 64, int16_t(0));
            if (i < count && (mask & (1 << i))) {
                std::memcpy(blk, &coef[64 * i], 128);
                mpv::scalar::InverseDct(blk);
            }
        }
        core.SetPictureForTesting(g, planes(expect), count);
        if (intra) mpv::scalar::PutIntraMacroblock(core, x, y, dct);
        else mpv::scalar::AddMacroblock(core, x, y, dct);
        for (const mpv::DecoderRoutineTable* t : tables) {
            std::vector<uint8_t> got = before;
            for (int i = 0; i < 12; ++i) {
                int16_t* blk = core.block(i);
                if (i < count && (mask & (1 << i))) std::memcpy(blk, &coef[64 * i], 128);
                else std::fill(blk, blk + 64, int16_t(0x1357));
            }
            core.SetPictureForTesting(g, planes(got), count);
            (intra ? t->PutIntraBlocks : t->AddCodedBlocks)(core, x, y, dct, mask);
            ASSERT_TRUE(got == expect) << t->name << (intra ? " put" : " add") << " mask " << mask << " dct "
                                       << dct << " format " << format;
            for (int i = 0; i < 12; ++i) {
                const int16_t want = i < count && (mask & (1 << i)) ? 0 : 0x1357;
                for (int j = 0; j < 64; ++j) ASSERT_EQ(core.block(i)[j], want) << t->name << " block " << i;
            }
        }
    }
}

TEST(ReconstructionKernels, ZeroBlocks) {
    // Clearing leaves 64 zeros, and a block of zeros transforms into zeros, at every level.
    for (int l = 0; l < win32::kCpuLevelCount; ++l) {
        const mpv::DecoderRoutineTable& t = mpv::RoutineTableForLevel(win32::CpuLevel(l));
        alignas(64) int16_t blk[64];
        std::fill(blk, blk + 64, int16_t(-7));
        t.ClearBlock(blk);
        for (int16_t v : blk) ASSERT_EQ(v, 0) << t.name;
        t.InverseDct(blk);
        for (int16_t v : blk) ASSERT_EQ(v, 0) << t.name;
    }
}

// ---- processor levels ---------------------------------------------------------------------

TEST(RoutineTables, ChosenByFeatureMask) {
    using namespace mpv;
    EXPECT_STREQ(SelectRoutineTable(0).name, "default");
    EXPECT_STREQ(SelectRoutineTable(kCpuId | kCpuMmx).name, "mmx");
    EXPECT_STREQ(SelectRoutineTable(kCpuId | kCpuMmx | kCpuMmxExt).name, "mmxext");
    EXPECT_STREQ(SelectRoutineTable(kCpuId | kCpuMmx | kCpuMmxExt | kCpuSse).name, "sse");
    EXPECT_STREQ(SelectRoutineTable(kCpuId | kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2).name, "sse2");
    EXPECT_EQ(DefaultRoutineTable().slotCount, 12);
    EXPECT_EQ(SelectRoutineTable(kCpuId | kCpuMmx).slotCount, 12);
    EXPECT_EQ(SelectRoutineTable(kCpuId | kCpuMmx | kCpuMmxExt).slotCount, 15);
    EXPECT_EQ(SelectRoutineTable(kCpuId | kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2).slotCount, 15);
    // AMD MMX extensions without SSE choose the MMX-extensions table too.
    EXPECT_STREQ(SelectRoutineTable(CpuFeaturesOf(win32::DecodeCpuid(
                     [] {
                         win32::CpuidWords w{};
                         w.leaf0[0] = 1;
                         w.leaf1[3] = 1u << 23;
                         w.ext0[0] = 0x80000001u;
                         w.ext1[3] = 1u << 22;
                         return w;
                     }(),
                     win32::CpuLevel::Sse2)))
                     .name,
                 "mmxext");

    struct Level {
        const char* env;
        const char* table;
    };
    const Level levels[] = {{"scalar", "default"}, {"mmx", "mmx"}, {"isse", "mmxext"}, {"sse", "sse"}, {"sse2", "sse2"}};
    for (const Level& l : levels) {
        setenv("MIVO_CPU", l.env, 1);
        ResetProcessCpuFeaturesForTesting();
        EXPECT_STREQ(SelectRoutineTable(ProcessCpuFeatures()).name, l.table) << l.env;
    }
    unsetenv("MIVO_CPU");
    ResetProcessCpuFeaturesForTesting();
}

}  // namespace
