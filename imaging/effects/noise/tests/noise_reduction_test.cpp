#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/effects/noise/noise_reduction.h"
#include "testing/media.h"

namespace {

using namespace Oru;

// A sequence of frames of one geometry, rows tightly packed.
struct Frames {
    uint32_t words;  // per row
    uint32_t height;
    std::vector<std::vector<uint32_t>> data;
    Frames(uint32_t count, uint32_t wordsPerRow, uint32_t rows) : words(wordsPerRow), height(rows) {
        data.assign(count, std::vector<uint32_t>(size_t(wordsPerRow) * rows));
    }
    std::vector<const uint32_t*> Pointers() const {
        std::vector<const uint32_t*> p;
        for (const auto& f : data) p.push_back(f.data());
        return p;
    }
    void Random(uint32_t seed, int spread = 256) {
        std::mt19937 rng(seed);
        for (auto& f : data)
            for (uint32_t& w : f) {
                w = 0;
                for (int k = 0; k < 4; ++k) w |= uint32_t(128 - spread / 2 + int(rng() % spread)) << (8 * k);
            }
    }
};

struct Call {
    uint32_t ww = 3, wh = 3, wf = 1;
    AlphaControlEnum mode = AlphaWeightedSum;
    bool limit = false;
    double detail = 1.0;
    uint32_t sampling = 2, style = 2;
    const double* weights = nullptr;
};

int32_t Filter(NoiseReduction& nr, const Frames& in, std::vector<uint32_t>& out, uint32_t width, const Call& c) {
    out.assign(in.data[0].size(), 0xCCCCCCCCu);
    const auto frames = in.Pointers();
    return nr.DoFilterSSF(frames.data(), out.data(), width, in.height, in.words * 4, in.words * 4, c.weights, c.ww,
                          c.wh, c.wf, c.mode, c.limit, c.detail, c.sampling, c.style);
}

NoiseReduction WithLevels(float a, float b, float c) {
    NoiseReduction nr;
    const float levels[3] = {a, b, c};
    nr.SetBaseNoiseLevel(levels);
    return nr;
}

TEST(NoiseReduction, LevelsAndHistory) {
    NoiseReduction nr;
    float measured[4] = {9, 9, 9, 9};
    nr.GetMeasuredNoiseLevel(measured);
    for (float m : measured) EXPECT_EQ(m, 0.0f);
    int32_t base[3];
    nr.BaseNoiseLevels(base);
    EXPECT_EQ(base[0] + base[1] + base[2], 0);
    nr = WithLevels(300, 10, 255);
    nr.BaseNoiseLevels(base);
    EXPECT_EQ(base[0], 0);
    EXPECT_EQ(base[1], 10);
    EXPECT_EQ(base[2], 0);
    nr = WithLevels(-5, 2.5f, 254.6f);
    nr.BaseNoiseLevels(base);
    EXPECT_EQ(base[0], 0);
    EXPECT_EQ(base[1], 3);
    EXPECT_EQ(base[2], 255);
    EXPECT_EQ(nr.DoFilterPureMedian(nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0), 0);
}

TEST(NoiseReduction, RefusalsWriteNothing) {
    NoiseReduction nr = WithLevels(4, 4, 4);
    Frames in(3, 8, 8);
    in.Random(1);
    std::vector<uint32_t> out;
    Call c;
    c.wf = 3;
    Call evenWidth = c, evenFrames = c, badSampling = c, badStyle = c;
    evenWidth.ww = 4;
    evenFrames.wf = 2;
    badSampling.sampling = 1;
    badStyle.style = 4;
    EXPECT_EQ(Filter(nr, in, out, 16, evenWidth), -2);
    EXPECT_EQ(Filter(nr, in, out, 16, evenFrames), -2);
    EXPECT_EQ(Filter(nr, in, out, 16, badSampling), -1);
    EXPECT_EQ(Filter(nr, in, out, 16, badStyle), -1);
    for (uint32_t w : out) ASSERT_EQ(w, 0xCCCCCCCCu);
    EXPECT_EQ(nr.DoFilterSSF(nullptr, out.data(), 16, 8, 32, 32, nullptr, 3, 3, 1, AlphaMinimum, false, 1, 2, 3), -1);
    // A refused style-3 call leaves the history as it was.
    nr.AutomaticNoiseLevelAdjustment(true);
    Call style3 = evenWidth;
    style3.style = 3;
    EXPECT_EQ(Filter(nr, in, out, 16, style3), -2);
    int32_t base[3];
    nr.BaseNoiseLevels(base);
    EXPECT_EQ(base[0], 4);
}

TEST(NoiseReduction, ConstantAndTrivialWindows) {
    for (uint32_t style : {0u, 1u, 2u, 3u}) {
        NoiseReduction nr = WithLevels(3, 0, 7);
        Frames flat(3, 5, 6);
        for (auto& f : flat.data) f.assign(f.size(), 0x3CA03C80u);
        std::vector<uint32_t> out;
        Call c;
        c.wf = 3;
        c.style = style;
        c.ww = 5;
        c.wh = 9;  // taller than the frame: edge rows repeat
        ASSERT_EQ(Filter(nr, flat, out, 10, c), 0);
        EXPECT_EQ(out, flat.data[1]) << "style " << style;
        Frames noisy(1, 5, 6);
        noisy.Random(style);
        Call one;
        one.ww = one.wh = 1;
        one.style = style;
        ASSERT_EQ(Filter(nr, noisy, out, 10, one), 0);
        EXPECT_EQ(out, noisy.data[0]) << "style " << style;
    }
}

// Independent means: numpy's edge-padded window means (rounded half up) are what every 4:2:2 style
// writes with detail preservation 0, for windows up to and beyond 257 samples.
TEST(NoiseReduction, MeansAgreeWithNumpy) {
    ASSERT_TRUE(mivo::testing::HaveTool("/usr/bin/python3")) << "/usr/bin/python3 with numpy is required";
    const uint32_t pairs = 9, W = 17, H = 11;
    Frames in(5, pairs, H);
    in.Random(7);
    struct Window {
        uint32_t ww, wh, wf;
    };
    const Window windows[] = {{3, 3, 1}, {5, 3, 3}, {7, 7, 5}, {9, 9, 5}};
    std::vector<uint8_t> bytes;
    auto append = [&bytes](const std::vector<uint32_t>& words) {
        for (uint32_t w : words)
            for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(w >> (8 * k)));
    };
    for (const auto& f : in.data) append(f);
    for (const Window& w : windows) {
        for (uint32_t style : {0u, 2u, 3u}) {
            NoiseReduction nr = WithLevels(10, 10, 10);
            Frames use(w.wf, pairs, H);
            for (uint32_t t = 0; t < w.wf; ++t) use.data[t] = in.data[t];
            std::vector<uint32_t> out;
            Call c;
            c.ww = w.ww;
            c.wh = w.wh;
            c.wf = w.wf;
            c.detail = 0;
            c.style = style;
            ASSERT_EQ(Filter(nr, use, out, W, c), 0);
            append(out);
        }
    }
    const std::string data = mivo::testing::ScratchPath("ssf_means.raw");
    mivo::testing::WriteFileBytes(data, bytes);
    const std::string script = R"PY(
import sys, numpy as np
W, H = 17, 11
wins = [(3, 3, 1), (5, 3, 3), (7, 7, 5), (9, 9, 5)]
a = np.fromfile(sys.argv[1], dtype=np.uint8)
frames = a[:5 * H * 9 * 4].reshape(5, H, 9, 4).astype(np.int64)
outs = a[5 * H * 9 * 4:].reshape(len(wins), 3, H, 9, 4).astype(np.int64)
y = np.empty((5, H, W), np.int64); y[:, :, 0::2] = frames[:, :, :, 1]; y[:, :, 1::2] = frames[:, :, :W // 2, 3]
cb = np.repeat(frames[:, :, :, 0], 2, axis=2)[:, :, :W]; cr = np.repeat(frames[:, :, :, 2], 2, axis=2)[:, :, :W]
bad = 0
for k, (ww, wh, wf) in enumerate(wins):
    def means(p):
        q = np.pad(p[:wf], ((0, 0), (wh // 2, wh // 2), (ww // 2, ww // 2)), mode='edge')
        s = sum(q[t, j:j + H, i:i + W] for t in range(wf) for j in range(wh) for i in range(ww))
        n = ww * wh * wf
        return (2 * s + n) // (2 * n)
    my, mcb, mcr = means(y), means(cb), means(cr)
    expect = np.stack([mcb[:, 0::2], my[:, 0::2], mcr[:, 0::2], np.empty((H, 9), np.int64)], axis=2)
    expect[:, :W // 2, 3] = my[:, 1::2]; expect[:, W // 2, 3] = my[:, W - 1]
    for s in range(3):
        if not np.array_equal(outs[k, s], expect): bad += 1; print('window', ww, wh, wf, 'style index', s, 'differs')
print('checked', bad)
)PY";
    const std::string scriptPath = mivo::testing::ScratchPath("ssf_means.py");
    mivo::testing::WriteFileBytes(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
    const auto r = mivo::testing::Run("/usr/bin/python3 " + scriptPath + " " + data);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("checked 0"), std::string::npos) << r.output;
}

TEST(NoiseReduction, FourSampleBordersAndAlpha) {
    NoiseReduction nr;  // levels 0
    Frames in(1, 6, 5);
    for (uint32_t& w : in.data[0]) w = 0x7FC8C8C8u;  // 200 in every colour, alpha 127
    std::vector<uint32_t> out;
    Call c;
    c.sampling = 0;
    c.detail = 0;
    ASSERT_EQ(Filter(nr, in, out, 6, c), 0);
    // Outside the frame counts as 0: a corner averages four of nine samples, an edge six.
    EXPECT_EQ(out[0], 0x7F595959u);   // 200 * 4 / 9 + 0.5 -> 89
    EXPECT_EQ(out[1], 0x7F858585u);   // 200 * 6 / 9 + 0.5 -> 133
    EXPECT_EQ(out[6 + 1], 0x7FC8C8C8u);
}

TEST(NoiseReduction, LimitAndSaturation) {
    Frames in(3, 12, 10);
    in.Random(5);
    for (uint32_t style : {0u, 3u}) {
        NoiseReduction nr = WithLevels(4, 4, 4);
        std::vector<uint32_t> out;
        Call c;
        c.wf = 3;
        c.ww = c.wh = 5;
        c.limit = true;
        c.detail = 0;
        c.style = style;
        ASSERT_EQ(Filter(nr, in, out, 24, c), 0);
        for (size_t i = 0; i < out.size(); ++i)
            for (int k = 0; k < 4; ++k)
                ASSERT_LE(std::abs(int(out[i] >> (8 * k) & 0xFF) - int(in.data[1][i] >> (8 * k) & 0xFF)), 4);
    }
    // A negative detail preservation pushes a spike away from its window mean, past the range: a
    // bright spike saturates at 0, a dark one at 255, never wrapping.
    for (auto [flat, spikeWord, saturated] : {std::tuple{0x10101010u, 0xF0F0F0F0u, 0x00u}, std::tuple{0xF0F0F0F0u, 0x10101010u, 0xFFu}}) {
        Frames spike(1, 4, 4);
        for (uint32_t& w : spike.data[0]) w = flat;
        spike.data[0][5] = spikeWord;
        NoiseReduction nr = WithLevels(1, 1, 1);
        std::vector<uint32_t> out;
        Call c;
        c.detail = -3;
        c.mode = AlphaPerComponent;
        ASSERT_EQ(Filter(nr, spike, out, 8, c), 0);
        EXPECT_EQ((out[5] >> 8) & 0xFF, saturated) << std::hex << spikeWord;
    }
}

// Gaussian noise of a known spread on mid-grey frames, small and full size: the measurement is the
// median deviation of the interior windows (the middle of their odd count) as numpy finds it, whatever
// the frame's size; a flat patch does not make the frame look clean. Deviations are ninths, so the
// median's neighbours lie a ninth or more away; the model's mean and 30th and 70th percentiles of the
// same deviations lie further from it than the tolerance, so none of them would pass for it.
TEST(NoiseReduction, MeasurementIsTheMedianWindowDeviation) {
    ASSERT_TRUE(mivo::testing::HaveTool("/usr/bin/python3")) << "/usr/bin/python3 with numpy is required";
    struct Case {
        uint32_t width, height;
        double sigma;
    };
    const Case cases[] = {{64, 48, 8}, {64, 48, 16}, {720, 576, 8}, {720, 576, 16}};
    std::vector<uint8_t> bytes;
    std::vector<float> ours;
    std::mt19937 rng(21);
    for (const Case& k : cases) {
        Frames in(1, k.width / 2, k.height);
        std::normal_distribution<double> noise(0.0, k.sigma);
        for (uint32_t& w : in.data[0]) {
            w = 0;
            for (int b = 0; b < 4; ++b) {
                const long v = std::lround(128.0 + noise(rng));
                w |= uint32_t(v < 0 ? 0 : v > 255 ? 255 : v) << (8 * b);
            }
        }
        // A flat patch well inside the small frames.
        if (k.width == 64)
            for (uint32_t y = 10; y < 20; ++y)
                for (uint32_t p = 5; p < 12; ++p) in.data[0][y * 32 + p] = 0x80808080u;
        for (uint32_t w : in.data[0])
            for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(w >> (8 * b)));
        NoiseReduction nr = WithLevels(5, 5, 5);
        std::vector<uint32_t> out;
        Call c;
        c.style = 3;
        ASSERT_EQ(Filter(nr, in, out, k.width, c), 0);
        float measured[4];
        nr.GetMeasuredNoiseLevel(measured);
        ours.insert(ours.end(), measured, measured + 3);
    }
    const std::string data = mivo::testing::ScratchPath("ssf_noise.raw");
    mivo::testing::WriteFileBytes(data, bytes);
    // Per frame and component: the median, then the mean and the 30th and 70th percentiles.
    const std::string script = R"PY(
import sys, numpy as np
a = np.fromfile(sys.argv[1], dtype=np.uint8)
at = 0
for W, H in [(64, 48), (64, 48), (720, 576), (720, 576)]:
    f = a[at:at + W * H * 2].reshape(H, W // 2, 4).astype(np.float64); at += W * H * 2
    y = np.empty((H, W)); y[:, 0::2] = f[:, :, 1]; y[:, 1::2] = f[:, :, 3]
    planes = [np.repeat(f[:, :, 0], 2, axis=1), y, np.repeat(f[:, :, 2], 2, axis=1)]
    for p in planes:
        q = np.pad(p, 1, mode='edge')
        win = np.stack([q[j:j + H, i:i + W] for j in range(3) for i in range(3)])
        mean = np.rint(win.sum(axis=0) / 9)
        dev = np.sort((np.abs(win - mean).sum(axis=0) / 9)[6:H - 5, 6:W - 5].ravel())
        n = dev.size
        print('%.6f %.6f %.6f %.6f' % (dev[n // 2], dev.mean(), dev[int(0.3 * n)], dev[int(0.7 * n)]))
)PY";
    const std::string scriptPath = mivo::testing::ScratchPath("ssf_noise.py");
    mivo::testing::WriteFileBytes(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
    const auto r = mivo::testing::Run("/usr/bin/python3 " + scriptPath + " " + data);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream lines(r.output);
    const double tolerance = 1e-3;  // single-precision ninths against exact ones
    for (size_t i = 0; i < ours.size(); ++i) {
        double median = 0, mean = 0, p30 = 0, p70 = 0;
        ASSERT_TRUE(lines >> median >> mean >> p30 >> p70) << r.output;
        const Case& k = cases[i / 3];
        SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << " sigma " << k.sigma << " component "
                                        << i % 3);
        for (double other : {mean, p30, p70}) ASSERT_GT(std::fabs(other - median), tolerance);
        EXPECT_NEAR(ours[i], median, tolerance);
    }
}

TEST(NoiseReduction, MeasurementHistory) {
    // Three calls on frames without interior pixels replace the history with their measurements.
    NoiseReduction nr = WithLevels(5, 5, 5);
    nr.AutomaticNoiseLevelAdjustment(true);
    std::vector<uint32_t> out;
    Call c;
    c.style = 3;
    Frames small(1, 4, 8);
    small.Random(3);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Filter(nr, small, out, 8, c), 0);
    float measured[4];
    nr.GetMeasuredNoiseLevel(measured);
    EXPECT_EQ(measured[1], 255.0f);  // no interior pixel in an 8 x 8 frame
    int32_t base[3];
    nr.BaseNoiseLevels(base);
    EXPECT_EQ(base[0], 255);
}

// The destination as the centre frame, as another frame, or as every frame: each sampling and
// style writes what it writes into a separate destination.
TEST(NoiseReduction, InPlaceEqualsOutOfPlace) {
    struct Layout {
        uint32_t sampling, style;
    };
    for (const Layout l : {Layout{0, 0}, Layout{2, 0}, Layout{2, 1}, Layout{2, 2}, Layout{2, 3}})
        for (int where : {1, 0, -1}) {
            SCOPED_TRACE("sampling " + std::to_string(l.sampling) + ", style " + std::to_string(l.style) +
                         (where == 1 ? ", centre frame" : where == 0 ? ", first frame" : ", every frame"));
            const uint32_t words = 11, width = l.sampling == 2 ? 21 : 11, rows = 9;
            Frames in(3, words, rows);
            in.Random(17, 60);
            if (where < 0) in.data[1] = in.data[2] = in.data[0];
            Call c;
            c.wf = 3, c.ww = 5, c.sampling = l.sampling, c.style = l.style, c.detail = 0.5;
            NoiseReduction apart = WithLevels(12, 9, 15), inPlace = apart;
            std::vector<uint32_t> want;
            ASSERT_EQ(Filter(apart, in, want, width, c), 0);
            std::vector<uint32_t> buffer = in.data[where == 0 ? 0 : 1];
            std::vector<const uint32_t*> frames = in.Pointers();
            if (where < 0) frames.assign(3, buffer.data());
            else frames[size_t(where == 0 ? 0 : 1)] = buffer.data();
            ASSERT_EQ(inPlace.DoFilterSSF(frames.data(), buffer.data(), width, rows, words * 4, words * 4, c.weights,
                                          c.ww, c.wh, c.wf, c.mode, c.limit, c.detail, c.sampling, c.style),
                      0);
            EXPECT_EQ(buffer, want);
            float a[4], b[4];
            apart.GetMeasuredNoiseLevel(a), inPlace.GetMeasuredNoiseLevel(b);
            EXPECT_EQ(std::vector<float>(a, a + 3), std::vector<float>(b, b + 3));
        }
}

TEST(NoiseReduction, MotionAdaptiveThreeFrames) {
    const uint32_t W = 5, pairs = 3;
    std::vector<uint32_t> prev(pairs, 0x40404040u), cur(pairs, 0x50505050u), next(pairs, 0x60606060u), out;
    NoiseReduction nr;
    auto run = [&](uint8_t low, uint8_t high, const double* weights, const double* gains) {
        out.assign(pairs, 0xCCCCCCCCu);
        return nr.DoFilterSAT(prev.data(), cur.data(), next.data(), out.data(), W, 1, pairs * 4, pairs * 4, low, high,
                              weights, gains, 0);
    };
    // Motion 16 (Cb, Y, Cr differ by 16): below 10..30's middle; f = 0.3.
    ASSERT_EQ(run(10, 30, nullptr, nullptr), 0);
    const uint32_t mixed = uint32_t(0.7 * 80 + 0.3 * 80 + 0.5);
    EXPECT_EQ(out[0], mixed * 0x01010101u);
    // Motion 20 of 10..30: half the average, half the current sample.
    prev.assign(pairs, 0x3C3C3C3Cu);
    next.assign(pairs, 0x64646464u);
    const double weights[3] = {0.5, 0.25, 0.25};
    ASSERT_EQ(run(10, 30, weights, nullptr), 0);
    const double a = 0.5 * 60 + 0.25 * 80 + 0.25 * 100;
    EXPECT_EQ(out[1] & 0xFF, uint32_t(0.5 * a + 0.5 * 80 + 0.5));
    // Keep the current frame at full motion; the odd last pixel repeats its luma.
    ASSERT_EQ(run(0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(out[0], 0x50505050u);
    EXPECT_EQ(out[2], 0x50505050u);
    cur[2] = 0x90515253u;  // Y1 differs, but x = 4 has no partner: Y1 = its Y0
    ASSERT_EQ(run(255, 255, nullptr, nullptr), 0);
    EXPECT_EQ(out[2] >> 24, (out[2] >> 8) & 0xFF);
    const double noChroma[3] = {0, 1, 0};
    std::vector<uint32_t> before = out;
    EXPECT_EQ(nr.DoFilterSAT(prev.data(), nullptr, next.data(), out.data(), W, 1, 12, 12, 0, 0, nullptr, noChroma, 0),
              -1);
    EXPECT_EQ(out, before);
}

}  // namespace

// Weights, gains and detail preservation that are not finite are refused without a write; huge
// finite ones act as any beyond the picture's range do (1e300 as 1e30): blends and motion saturate.
TEST(NoiseReduction, NonFiniteArgumentsRefusedAndHugeOnesSaturate) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    Frames in(3, 8, 6);
    in.Random(9);
    for (uint32_t style : {0u, 3u})
        for (AlphaControlEnum mode : {AlphaMinimum, AlphaWeightedSum, AlphaPerComponent}) {
            SCOPED_TRACE("style " + std::to_string(style) + ", mode " + std::to_string(mode));
            std::vector<uint32_t> out;
            Call c;
            c.wf = 3;
            c.style = style;
            c.mode = mode;
            for (double bad : {nan, inf, -inf}) {
                NoiseReduction nr = WithLevels(6, 6, 6);
                Call detail = c, weights = c;
                detail.detail = bad;
                const double w[3] = {0.5, bad, 0.5};
                weights.weights = w;
                EXPECT_EQ(Filter(nr, in, out, 16, detail), -1);
                EXPECT_EQ(Filter(nr, in, out, 16, weights), -1);
                for (uint32_t word : out) ASSERT_EQ(word, 0xCCCCCCCCu);
            }
            for (double huge : {-1e300, 1e300}) {
                NoiseReduction nr = WithLevels(6, 6, 6);
                std::vector<uint32_t> large;
                Call h = c, l = c;
                h.detail = huge;
                l.detail = huge / 1e270;
                ASSERT_EQ(Filter(nr, in, out, 16, h), 0);
                ASSERT_EQ(Filter(nr, in, large, 16, l), 0);
                EXPECT_EQ(out, large) << "detail " << huge;
            }
        }

    const uint32_t pairs = 4;
    std::vector<uint32_t> prev(pairs), cur(pairs), next(pairs), out;
    std::mt19937 rng(3);
    for (auto* v : {&prev, &cur, &next})
        for (uint32_t& w : *v) w = rng();
    NoiseReduction nr;
    auto run = [&](const double* weights, const double* gains) {
        out.assign(pairs, 0xCCCCCCCCu);
        return nr.DoFilterSAT(prev.data(), cur.data(), next.data(), out.data(), 2 * pairs, 1, pairs * 4, pairs * 4,
                              20, 120, weights, gains, 0);
    };
    for (double bad : {nan, inf, -inf}) {
        const double v[3] = {0.25, bad, 0.25};
        EXPECT_EQ(run(v, nullptr), -1);
        EXPECT_EQ(run(nullptr, v), -1);
        for (uint32_t word : out) ASSERT_EQ(word, 0xCCCCCCCCu);
    }
    for (double huge : {-1e300, 1e300}) {
        const double gains[3] = {huge, huge, huge}, large[3] = {huge / 1e270, huge / 1e270, huge / 1e270};
        ASSERT_EQ(run(nullptr, large), 0);
        const std::vector<uint32_t> expected = out;
        ASSERT_EQ(run(nullptr, gains), 0);
        EXPECT_EQ(out, expected) << "gains " << huge;
    }
    // Weights of both signs past the double range meet as inf - inf: the average counts as 0, so the
    // pixels are those weights of 0 give. Every sample is 2 or more (each term infinite), and the
    // frames move little, so the average shows in every pixel.
    std::mt19937 still(5);
    for (uint32_t i = 0; i < pairs; ++i) {
        cur[i] = prev[i] = next[i] = 0;
        for (int k = 0; k < 4; ++k) {
            const uint32_t v = 2 + still() % 200;
            cur[i] |= v << (8 * k);
            prev[i] |= (v + still() % 8) << (8 * k);
            next[i] |= (v + still() % 40) << (8 * k);
        }
    }
    const double opposed[3] = {1e308, -1e308, 1e308}, none[3] = {0, 0, 0};
    ASSERT_EQ(run(none, nullptr), 0);
    const std::vector<uint32_t> zeroAverage = out;
    EXPECT_EQ(run(opposed, nullptr), 0);
    EXPECT_EQ(out, zeroAverage);
}
