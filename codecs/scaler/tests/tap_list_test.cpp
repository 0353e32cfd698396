// Tap lists: the worked numbers of known scalings, identity detection, kernel choice by quality,
// and invariants over many geometries (every tap inside the source, rows within capacity).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codecs/scaler/resample_kernel.h"

namespace iscl {
namespace {

// A list with its own row storage (the scaler keeps rows in its work buffer).
struct OwnedList {
    TapList list;
    std::vector<uint8_t> storage;

    OwnedList(std::unique_ptr<ResampleKernel> k, int32_t src, int32_t dst) {
        ReplaceKernel(list, std::move(k));
        SizeTapList(list, src, dst);
        storage.assign(static_cast<size_t>(list.StorageBytes()), 0xEE);
        list.rows = storage.data();
        EXPECT_EQ(BuildTapList(src, list), S_OK);
    }
    std::vector<int16_t> Weights(int32_t i) const {
        TapRowRef r = list.row(i);
        return std::vector<int16_t>(r.weights(), r.weights() + r.tapCount());
    }
};

using W = std::vector<int16_t>;

TEST(TapList, HalvingWithTriangleFoldsTheLeftEdge) {
    for (int32_t q : {0, 7500, 10000}) {
        auto k = std::make_unique<TriangleKernel>();
        k->SetQuality(q);
        OwnedList l(std::move(k), 720, 360);
        ASSERT_EQ(l.list.maxTaps, 5);
        EXPECT_EQ(l.list.row(0).firstIndex(), 0);
        EXPECT_EQ(l.Weights(0), (W{12288, 4096}));
        for (int32_t i = 1; i < 360; ++i) {
            ASSERT_EQ(l.list.row(i).firstIndex(), 2 * i - 1) << i;
            ASSERT_EQ(l.Weights(i), (W{4096, 8192, 4096})) << i;
        }
        EXPECT_FALSE(l.list.singleTap);
    }
}

TEST(TapList, TwoThirdsWithBoxAlternatesOneAndTwoTaps) {
    OwnedList l(std::make_unique<BoxKernel>(), 720, 480);
    ASSERT_EQ(l.list.maxTaps, 2);
    for (int32_t i = 0; i < 480; ++i) {
        const int32_t first = i / 2 * 3 + i % 2;  // 0, 1, 3, 4, 6, 7, ...
        ASSERT_EQ(l.list.row(i).firstIndex(), first) << i;
        ASSERT_EQ(l.Weights(i), i % 2 ? (W{8192, 8192}) : (W{16384})) << i;
    }
}

TEST(TapList, ConstantKernelPicksSamples) {
    OwnedList l(std::make_unique<ConstantKernel>(), 720, 360);
    ASSERT_EQ(l.list.maxTaps, 1);
    for (int32_t i = 0; i < 360; ++i) {
        ASSERT_EQ(l.list.row(i).firstIndex(), 2 * i);
        ASSERT_EQ(l.Weights(i), (W{16384}));
    }
    EXPECT_TRUE(l.list.singleTap);
    EXPECT_FALSE(l.list.identity);
    // Enlarging: the last outputs would land one past the last sample and move back onto it.
    OwnedList up(std::make_unique<ConstantKernel>(), 5, 12);
    for (int32_t i = 0; i < 12; ++i) EXPECT_LE(up.list.row(i).firstIndex(), 4);
    EXPECT_EQ(up.list.row(11).firstIndex(), 4);
}

TEST(TapList, EqualCountsAreIdentityExceptForTheBSplines) {
    struct Case {
        const char* name;
        std::unique_ptr<ResampleKernel> (*make)();
        bool identity;
    };
    const Case cases[] = {
        {"constant", [] { return std::unique_ptr<ResampleKernel>(new ConstantKernel); }, true},
        {"box", [] { return std::unique_ptr<ResampleKernel>(new BoxKernel); }, true},
        {"triangle", [] { return std::unique_ptr<ResampleKernel>(new TriangleKernel); }, true},
        {"hermite", [] { return std::unique_ptr<ResampleKernel>(new HermiteKernel); }, true},
        {"lanczos", [] { return std::unique_ptr<ResampleKernel>(new LanczosKernel); }, true},
        {"sinc2", [] { return std::unique_ptr<ResampleKernel>(new SincSquaredKernel); }, true},
        {"quadratic", [] { return std::unique_ptr<ResampleKernel>(new QuadraticBSplineKernel); }, false},
        {"cubic", [] { return std::unique_ptr<ResampleKernel>(new CubicBSplineKernel); }, false},
    };
    for (const auto& c : cases) {
        // At the low end of the quality range the threshold (up to 0.5) hides the B-splines' side
        // taps too; at the qualities their bands give them, they smooth.
        for (int32_t q : {7500, 10000}) {
            auto k = c.make();
            k->SetQuality(q);
            OwnedList l(std::move(k), 97, 97);
            EXPECT_EQ(l.list.identity, c.identity) << c.name << " q " << q;
        }
    }
}

TEST(TapList, LanczosDoublingKeepsNegativeLobesAndFoldsAboveUnity) {
    auto k = std::make_unique<LanczosKernel>();
    k->SetQuality(9000);
    OwnedList l(std::move(k), 720, 1440);
    EXPECT_EQ(l.list.row(1439).firstIndex(), 718);
    EXPECT_EQ(l.Weights(1439), (W{-4681, 21065}));
    bool negative = false;
    for (int32_t i = 0; i < 1440; ++i)
        for (int16_t w : l.Weights(i)) negative |= w < 0;
    EXPECT_TRUE(negative);
}

TEST(Kernel, QualityAndPrecisionSettings) {
    LanczosKernel k;
    EXPECT_EQ(k.quality, 7500);
    EXPECT_DOUBLE_EQ(k.threshold, 1.0 / 17);
    const struct {
        int32_t in, stored;
    } cases[] = {{-5, 0}, {0, 0}, {4000, 4000}, {10000, 10000}, {12000, 10000}};
    for (const auto& c : cases) {
        EXPECT_EQ(k.SetQuality(c.in), S_OK);
        EXPECT_EQ(k.quality, c.stored) << c.in;
        EXPECT_DOUBLE_EQ(k.threshold, 500.0 / (c.stored + 1000)) << c.in;
    }
    EXPECT_EQ(k.SetPrecision(16), E_INVALIDARG);
    EXPECT_EQ(k.precision, 14);
    EXPECT_EQ(k.SetPrecision(12), S_OK);
    EXPECT_DOUBLE_EQ(k.scale, 4096.0);
    // ScaledValue truncates toward zero; the negative lobe of sinc squared keeps its sign.
    SincSquaredKernel s;
    EXPECT_EQ(s.ScaledValue(0), 16384);
    EXPECT_LT(s.ScaledValue(1.5), 0);
    EXPECT_EQ(s.ScaledValue(2.5), 0);
}

TEST(Kernel, BoxIsOpenOnTheLeft) {
    BoxKernel b;
    EXPECT_EQ(b.Value(-0.5), 0.0);
    EXPECT_EQ(b.Value(0.5), 1.0);
}

TEST(Kernel, ComputeTapsRefusesRowsWithoutCapacity) {
    TriangleKernel k;
    uint8_t row[16] = {};
    TapRowRef r{row};
    r.setTapCount(0);
    EXPECT_EQ(k.ComputeTaps(r, 0, 1, 10, 0), E_INVALIDARG);
    EXPECT_EQ(k.ComputeTaps(TapRowRef{}, 0, 1, 10, 0), E_INVALIDARG);
    TapList list;
    EXPECT_EQ(BuildTapList(10, list), E_INVALIDARG);  // no kernel
    ReplaceKernel(list, std::make_unique<TriangleKernel>());
    SizeTapList(list, 0, 4);
    std::vector<uint8_t> storage(static_cast<size_t>(list.StorageBytes()));
    list.rows = storage.data();
    EXPECT_EQ(BuildTapList(0, list), E_INVALIDARG);
}

struct Band {
    int32_t q;
    bool lowPass, up;
    const char* kernel;
    int32_t quality;
};

const char* KernelName(const ResampleKernel& k) {
    if (dynamic_cast<const ConstantKernel*>(&k)) return "constant";
    if (dynamic_cast<const BoxKernel*>(&k)) return "box";
    if (dynamic_cast<const TriangleKernel*>(&k)) return "triangle";
    if (dynamic_cast<const QuadraticBSplineKernel*>(&k)) return "quadratic";
    if (dynamic_cast<const CubicBSplineKernel*>(&k)) return "cubic";
    if (dynamic_cast<const HermiteKernel*>(&k)) return "hermite";
    if (dynamic_cast<const LanczosKernel*>(&k)) return "lanczos";
    if (dynamic_cast<const SincSquaredKernel*>(&k)) return "sinc2";
    return "?";
}

TEST(Kernel, QualityBandsChooseKernels) {
    const Band bands[] = {
        {50, false, true, "constant", 50},      {50, true, false, "box", 50},
        {99, true, true, "box", 99},            {-7, false, false, "constant", 0},
        {100, false, true, "box", 1000},        {500, true, false, "box", 5000},
        {550, true, true, "hermite", 5500},     {999, true, true, "hermite", 9990},
        {1000, false, true, "triangle", 5000},  {1000, true, false, "triangle", 5000},
        {2000, true, true, "quadratic", 10000}, {2499, false, false, "triangle", 10000},
        {2500, false, true, "sinc2", 5000},     {2500, true, true, "quadratic", 5000},
        {3999, false, false, "quadratic", 7998}, {4000, false, true, "lanczos", 6000},
        {4500, true, false, "cubic", 8000},     {5000, false, false, "lanczos", 10000},
        {1 << 30, false, true, "lanczos", 10000},
    };
    for (const auto& b : bands) {
        auto k = MakeKernelForQuality(b.q, b.lowPass, b.up);
        EXPECT_STREQ(KernelName(*k), b.kernel) << "q " << b.q << " lp " << b.lowPass << " up " << b.up;
        EXPECT_EQ(k->quality, b.quality) << "q " << b.q;
    }
}

// Every kernel at both ends of its quality range, over reductions, enlargements and tiny sources:
// rows stay within capacity, every tap addresses a source sample, the weights sum to about one,
// and the unused rest of a row is zero.
TEST(TapList, RowsStayInsideTheSourceForEveryGeometry) {
    const int32_t sizes[] = {1, 2, 3, 4, 5, 7, 16, 45, 90, 180, 360, 480, 576, 720, 1080, 1920};
    for (int32_t q : {0, 5000, 10000}) {
        for (bool lp : {false, true}) {
            for (int32_t src : sizes) {
                for (int32_t dst : sizes) {
                    auto k = MakeKernelForQuality(q, lp, 3 * dst > 2 * src);
                    const std::string name = KernelName(*k);
                    OwnedList l(std::move(k), src, dst);
                    for (int32_t i = 0; i < dst; ++i) {
                        TapRowRef r = l.list.row(i);
                        ASSERT_GE(r.tapCount(), 1) << name << " " << src << "->" << dst << " row " << i;
                        ASSERT_LE(r.tapCount(), l.list.maxTaps) << name << " " << src << "->" << dst;
                        ASSERT_GE(r.firstIndex(), 0) << name << " " << src << "->" << dst << " row " << i;
                        ASSERT_LE(r.firstIndex() + r.tapCount(), src) << name << " " << src << "->" << dst << " row " << i;
                        int32_t sum = 0;
                        for (int16_t w : l.Weights(i)) sum += w;
                        ASSERT_NEAR(sum, 16384, 16) << name << " " << src << "->" << dst << " row " << i;
                        // The SIMD routines read whole groups of weights up to maxTaps.
                        for (int32_t t = r.tapCount(); t < l.list.maxTaps; ++t) ASSERT_EQ(r.weights()[t], 0);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace iscl
