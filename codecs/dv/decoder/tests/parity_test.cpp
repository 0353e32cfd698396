// Every kernel level against the scalar reference: the block transforms and the store kernels on
// random and extreme inputs, and whole frames decoded under each MIVO_CPU cap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "codecs/dv/decoder/idct.h"
#include "codecs/dv/decoder/rgb.h"
#include "codecs/dv/decoder/store.h"
#include "codecs/dv/decoder/tests/dv_test_util.h"
#include "platform/win32/cpu.h"

namespace dvc {
namespace {

uint32_t Seed() {
    const char* s = std::getenv("MIVO_TEST_SEED");
    return s ? uint32_t(std::strtoul(s, nullptr, 10)) : 20261214u;
}

// Random slot: a few or many coefficients, small or extreme values, DC-only sometimes.
BlockSlot RandomSlot(std::mt19937& rng, int flavour) {
    BlockSlot s{};
    s.coef[0] = int16_t(rng() % 512);
    const int count = flavour == 0 ? 0 : flavour == 1 ? 3 : flavour == 2 ? 20 : 63;
    for (int i = 0; i < count; ++i) {
        const int k = 1 + int(rng() % 63);
        int v;
        switch (flavour) {
        case 3: v = (rng() & 1) ? 255 : -255; break;  // saturation worst case
        default: v = int(rng() % 61) - 30; break;
        }
        s.coef[k] = int16_t(v);
    }
    s.mode = rng() % 8;
    s.state = flavour == 0 ? kDcOnlyState : int32_t(rng() % 64);
    return s;
}

TEST(DvParity, FullSizeTransformsMatchScalar) {
    std::mt19937 rng(Seed());
    const IdctRoutines& scalar = ScalarIdctRoutines();
    const IdctRoutines& sse2 = SelectIdctRoutines(4);
    for (int iter = 0; iter < 4000; ++iter) {
        const int flavour = iter % 4;
        BlockSlot a = RandomSlot(rng, flavour);
        BlockSlot b = a;
        const int r = int(rng() % 22);
        // Destinations with a canary border and a negative or odd stride.
        const ptrdiff_t strides[] = {8, 13, -21};
        const ptrdiff_t stride = strides[iter % 3];
        uint8_t bufA[400], bufB[400];
        std::memset(bufA, 0xA5, sizeof bufA);
        std::memset(bufB, 0xA5, sizeof bufB);
        const ptrdiff_t start = stride < 0 ? 7 * -stride + 20 : 20;
        scalar.block[0][a.mode](&a, r, a.mode, bufA + start, stride);
        sse2.block[0][b.mode](&b, r, b.mode, bufB + start, stride);
        ASSERT_EQ(std::memcmp(bufA, bufB, sizeof bufA), 0) << "iteration " << iter << " mode " << a.mode << " seed " << Seed();
        ASSERT_EQ(std::memcmp(a.coef, b.coef, sizeof a.coef), 0) << "slot not cleared alike, iteration " << iter;
    }
}

TEST(DvParity, PackedStoreMatchesScalar) {
    std::mt19937 rng(Seed());
    const StoreRoutines& scalar = ScalarStoreRoutines();
    const StoreRoutines& sse2 = SelectStoreRoutines(4);
    struct Pair {
        const char* name;
        StoreKernel ref, fast;
        int lineBytes = 32;
    };
    const Pair pairs[] = {
        {"4:2:0 UYVY", scalar.sd420[OUT_UYVY][0], sse2.sd420[OUT_UYVY][0]},
        {"4:2:0 YUYV", scalar.sd420[OUT_YUYV][0], sse2.sd420[OUT_YUYV][0]},
        {"4:2:2 UYVY", scalar.sd422[OUT_UYVY][0], sse2.sd422[OUT_UYVY][0]},
        {"4:2:2 YUYV", scalar.sd422[OUT_YUYV][0], sse2.sd422[OUT_YUYV][0]},
        {"4:2:0 RGB24", scalar.sd420[OUT_RGB24][0], sse2.sd420[OUT_RGB24][0], 48},
        {"4:2:0 RGB32", scalar.sd420[OUT_RGB32][0], sse2.sd420[OUT_RGB32][0], 64},
        {"4:2:2 RGB24", scalar.sd422[OUT_RGB24][0], sse2.sd422[OUT_RGB24][0], 48},
        {"4:2:2 RGB32", scalar.sd422[OUT_RGB32][0], sse2.sd422[OUT_RGB32][0], 64},
    };
    // The colour words in force (the built-in coefficients unless a colour library answers).
    ResetColourStateForTesting();
    BuildRgbCoefficients();
    ASSERT_NE(CurrentRgbWords().kY, 0);
    for (const auto& k : pairs) {
        ASSERT_NE(k.ref, k.fast) << k.name;
        for (int iter = 0; iter < 200; ++iter) {
            alignas(64) uint8_t scratch[6 * 64];
            for (auto& v : scratch) v = uint8_t(iter % 3 == 0 ? (rng() & 1) * 255 : rng());
            const ptrdiff_t strides[] = {k.lineBytes, k.lineBytes + 5, -(k.lineBytes + 13), 1440};
            const ptrdiff_t stride = strides[iter % 4];
            const size_t span = size_t(16 * (stride < 0 ? -stride : stride) + 64);
            std::vector<uint8_t> a(span + 32, 0x5A), b(span + 32, 0x5A);
            const ptrdiff_t offset = (stride < 0 ? 15 * -stride : 0) + 1 + iter % 15;  // any alignment
            const uint32_t alpha4 = (iter % 2 ? 0x80u : 0xFFu) * 0x01010101u;
            k.ref(scratch, a.data() + offset, nullptr, nullptr, stride, alpha4);
            k.fast(scratch, b.data() + offset, nullptr, nullptr, stride, alpha4);
            ASSERT_EQ(a, b) << k.name << " stride " << stride << " iteration " << iter;
        }
    }
}

// Whole frames: each MIVO_CPU level gives the bytes of the scalar level.
TEST(DvParity, WholeFramesAtEveryLevel) {
    using test::DvMedia;
    const DvMedia media[] = {
        {"dv25_625", "-f lavfi -i testsrc2=size=720x576:rate=25 -t 0.12 -c:v dvvideo -pix_fmt yuv420p -f dv", 144000, 1, "yuv420p", 720, 576},
        {"dvcpro25_525", "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -t 0.1 -c:v dvvideo -pix_fmt yuv411p -f dv", 120000, 5, "yuv411p", 720, 480},
        {"dvcpro50_625", "-f lavfi -i testsrc2=size=720x576:rate=25 -t 0.12 -c:v dvvideo -pix_fmt yuv422p -f dv", 288000, 7, "yuv422p", 720, 576},
    };
    struct Setting {
        int32_t format, layout, divisor;
    };
    const Setting settings[] = {{0, 0, 1}, {7, 1, 1}, {7, -1, 1}, {8, 1, 1}, {11, 1, 1}, {11, 1, 2}};
    const char* levels[] = {"scalar", "mmx", "isse", "sse", "sse2"};
    for (const auto& m : media) {
        auto dv = test::LoadDv(m);
        ASSERT_GE(dv.size(), m.frameBytes);
        for (const auto& st : settings) {
            std::vector<uint8_t> reference;
            for (const char* level : levels) {
                setenv("MIVO_CPU", level, 1);
                win32::ResetCpuInfoForTesting();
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
