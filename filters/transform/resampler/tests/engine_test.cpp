// The sample-rate engine on its own: pre-filter taps, phase bookkeeping, the direct path, pass band and stop
// band against analytic sines, clamping, output bounds, kernel levels, drift.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <tuple>
#include <vector>

#include "filters/transform/resampler/engine.h"
#include "platform/win32/cpu.h"
#include "testing/parity.h"

using resampler::DesignPrefilter;
using resampler::DriftState;
using resampler::SampleRateEngine;

namespace {

const int kPageRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

std::vector<int16_t> Resample(SampleRateEngine& e, const std::vector<int16_t>& in, double step) {
    std::vector<int16_t> out(size_t((in.size() / 2) * step + 8) * 2);
    size_t used = 0;
    size_t n = e.Process(in.data(), in.size() / 2, step, out.data(), out.size() / 2, &used);
    EXPECT_EQ(used, in.size() / 2);
    out.resize(n * 2);
    return out;
}

std::vector<int16_t> Sine(double freq, double rate, size_t frames, double amp, double rightFreq = 0) {
    std::vector<int16_t> v(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        v[2 * i] = int16_t(std::lround(amp * std::sin(2 * M_PI * freq * i / rate)));
        v[2 * i + 1] = int16_t(std::lround(amp * std::sin(2 * M_PI * (rightFreq ? rightFreq : freq) * i / rate)));
    }
    return v;
}

// Amplitude of one frequency in one channel over [from, from + count): Hann-windowed DFT, whose side lobes
// keep a strong tone elsewhere from leaking into the measurement.
double Amplitude(const std::vector<int16_t>& v, int ch, size_t from, size_t count, double freq, double rate) {
    double re = 0, im = 0, wsum = 0;
    for (size_t i = 0; i < count; ++i) {
        double w = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / count);
        double y = v[2 * (from + i) + ch] * w, ph = 2 * M_PI * freq * double(from + i) / rate;
        re += y * std::cos(ph);
        im -= y * std::sin(ph);
        wsum += w;
    }
    return 2 * std::hypot(re, im) / wsum;
}

}  // namespace

TEST(ResamplerEngine, PhaseOfFirstFrames48000To44100) {
    SampleRateEngine e;
    e.Setup(48000, 44100);
    double step = 44100.0 / 48000.0;
    int16_t in[4] = {1000, -1000, 2000, -2000};
    int16_t out[8];
    size_t used;
    EXPECT_EQ(e.Process(in, 1, step, out, 4, &used), 0u);
    EXPECT_DOUBLE_EQ(e.Phase(), 0.91875);
    // The second frame brings the phase to 1.8375: one frame is due, then 0.8375 remains.
    EXPECT_EQ(e.Process(in + 2, 1, step, out, 4, &used), 1u);
    EXPECT_NEAR(e.Phase(), 0.8375, 1e-12);
}

// The windowed-sinc taps at cut-offs of 0.35 x input rate / output rate, to six decimals, and the window.
TEST(ResamplerEngine, PrefilterTaps) {
    struct Row {
        double in, out, e, c0, c1, c2, c3;
    } rows[] = {
        {48000, 44100, 0.380952, 0.761905, 0.184799, -0.079355, 0.012148},
        {44100, 48000, 0.321563, 0.643125, 0.244689, -0.062300, -0.003419},
        {48000, 48000, 0.35, 0.7, 0.219805, -0.075683, 0.004802},
        {22050, 44100, 0.175, 0.35, 0.242082, 0.064380, -0.002431},
    };
    for (const Row& r : rows) {
        const double e = 0.35 * r.in / r.out;
        EXPECT_NEAR(e, r.e, 1e-6);  // 0.3215625 is tabled as 0.321563
        const auto p = DesignPrefilter(e);
        const double want[4] = {r.c0, r.c1, r.c2, r.c3};
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(p.c[k], want[k], 5e-7) << r.in << " -> " << r.out << " c" << k;
    }
    const double window[4] = {1, 0.853553, 0.5, 0.146447};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(resampler::HannFactor(k), window[k], 5e-7);
    // At half the rate the sinc vanishes on every other tap: exactly the identity, unity gain at DC.
    const auto half = DesignPrefilter(0.5);
    EXPECT_EQ(half.c[0], 1.0);
    EXPECT_EQ(half.c[1], 0.0);
    EXPECT_EQ(half.c[2], 0.0);
    EXPECT_EQ(half.c[3], 0.0);
}

// The direct path with any taps: every input frame gives one output frame at t = 1, the pre-filtered
// input delayed five frames (oracle: the 7-tap convolution written out here).
TEST(ResamplerEngine, DirectPathIsThePrefilteredInputDelayedFiveFrames) {
    std::mt19937 rng(5);
    std::vector<int16_t> in(2 * 2000);
    for (auto& s : in) s = int16_t(int(rng() % 60000) - 30000);
    const auto taps = DesignPrefilter(0.35);
    SampleRateEngine e;
    e.SetupDirect(taps);
    EXPECT_EQ(e.Latency(), 5);
    auto out = Resample(e, in, 1.0);
    ASSERT_EQ(out.size(), in.size());
    auto x = [&](long n, int ch) { return n < 0 ? 0.0 : double(in[2 * n + ch]); };
    for (long n = 0; n < long(in.size() / 2); ++n) {
        for (int ch = 0; ch < 2; ++ch) {
            const long m = n - 5;  // the centre tap's frame
            double y = taps.c[0] * x(m, ch);
            for (int k = 1; k < 4; ++k) y += taps.c[k] * (x(m - k, ch) + x(m + k, ch));
            const int want = std::clamp(int(y), -32768, 32767);
            ASSERT_LE(std::abs(out[2 * n + ch] - want), 1) << n;  // truncated; the cubic at t = 1 may differ by an ulp
        }
    }
}

// Output instants are evenly spaced at any step, above 2 too (a ramp is reproduced exactly by the cubic,
// so uneven instants show at once), and the first frames keep the phase bookkeeping.
TEST(ResamplerEngine, DirectPathSpacesOutputInstantsEvenly) {
    for (double step : {0.75, 0.995, 1.0, 1.6, 2.5, 6.0}) {
        SCOPED_TRACE(step);
        std::vector<int16_t> ramp(2 * 400);
        for (size_t i = 0; i < 400; ++i) ramp[2 * i] = ramp[2 * i + 1] = int16_t(60 * i - 12000);
        SampleRateEngine e;
        e.Setup(44100, 44100);
        auto out = Resample(e, ramp, step);
        EXPECT_NEAR(double(out.size() / 2), 400 * step, 1.0);
        // Output j stands for input frame (j + 1) / step - 1 - 5 (the first is due once the phase reaches 1).
        for (size_t j = 0; j < out.size() / 2; ++j) {
            const double at = (double(j) + 1) / step - 6;
            if (at < 4) continue;  // the history still holds the silence before the stream
            ASSERT_NEAR(out[2 * j], 60 * at - 12000, 1.0) << j;
        }
    }
}

TEST(ResamplerEngine, EqualRatesPassTheInputDelayed) {
    std::mt19937 rng(7);
    std::vector<int16_t> in(2 * 3000);
    for (auto& s : in) s = int16_t(int(rng() % 65536) - 32768);
    for (int rate : {8000, 44100, 48000}) {
        SampleRateEngine e;
        e.Setup(rate, rate);
        EXPECT_TRUE(e.Direct());
        EXPECT_EQ(e.Latency(), 5);
        auto out = Resample(e, in, 1.0);
        ASSERT_EQ(out.size(), in.size());
        size_t lag = size_t(e.Latency());
        for (size_t i = 0; i < lag * 2; ++i) ASSERT_EQ(out[i], 0) << i;
        for (size_t i = lag * 2; i < out.size(); ++i) ASSERT_EQ(out[i], in[i - lag * 2]) << rate << " at " << i;
    }
}

// Every pair the property page offers: unity gain at DC, a flat pass band up to 0.45 x the lower rate,
// images and aliases above 0.55 x the lower rate (folded into the output band) far down, frames in proportion.
TEST(ResamplerEngine, EveryPageRatePair) {
    for (int inRate : kPageRates) {
        for (int outRate : kPageRates) {
            SCOPED_TRACE(std::to_string(inRate) + " -> " + std::to_string(outRate));
            SampleRateEngine e;
            e.Setup(inRate, outRate);
            double step = double(outRate) / inRate;
            size_t frames = size_t(inRate) / 4;  // a quarter second

            std::vector<int16_t> dc(frames * 2, 20000);
            dc[1] = 20000;
            auto out = Resample(e, dc, step);
            size_t expect = size_t(frames * step);
            EXPECT_NEAR(double(out.size() / 2), double(expect), 1.0);
            size_t settled = size_t((2 * e.Latency() + 2) * step) + 2;  // the window holds only signal
            for (size_t i = settled * 2; i < out.size(); ++i) ASSERT_NEAR(out[i], 20000, 1) << i;

            double lower = std::min(inRate, outRate);
            double pass = 0.45 * lower;
            e.Reset();
            auto tone = Resample(e, Sine(pass, inRate, frames, 16000, 0.1 * lower), step);
            size_t n = tone.size() / 2 - settled;
            double gainEdge = 20 * std::log10(Amplitude(tone, 0, settled, n, pass, outRate) / 16000);
            double gainLow = 20 * std::log10(Amplitude(tone, 1, settled, n, 0.1 * lower, outRate) / 16000);
            EXPECT_LT(std::fabs(gainEdge), 0.05);
            EXPECT_LT(std::fabs(gainLow), 0.05);

            if (inRate != outRate) {
                // A tone above the lower rate's band: downsampling must not alias it, upsampling must not image it.
                double f = inRate > outRate ? 0.56 * outRate : inRate - 0.44 * inRate;  // alias / image frequency
                double src = inRate > outRate ? f : 0.44 * inRate;
                double seen = inRate > outRate ? outRate - f : f;
                e.Reset();
                auto t2 = Resample(e, Sine(src, inRate, frames, 16000), step);
                double leak = Amplitude(t2, 0, settled, t2.size() / 2 - settled, seen, outRate);
                if (inRate > outRate) {
                    EXPECT_LT(20 * std::log10(leak / 16000 + 1e-9), -70);
                } else {
                    // 0.56 x the input rate of an upsampled 0.44 tone lies in the transition band of 0.45-0.55;
                    // check the image of a tone well inside the band instead.
                    e.Reset();
                    auto t3 = Resample(e, Sine(0.3 * inRate, inRate, frames, 16000), step);
                    double img = Amplitude(t3, 0, settled, t3.size() / 2 - settled, 0.7 * inRate, outRate);
                    EXPECT_LT(20 * std::log10(img / 16000 + 1e-9), -70);
                }
            }
        }
    }
}

TEST(ResamplerEngine, OverShootIsClampedNotWrapped) {
    // A full-scale square wave rings past the 16-bit range on each edge: through the sinc, and through the
    // cubic of the direct path between whole frames (equal rates with a drift-corrected step).
    struct Case {
        int inRate, outRate;
        double step;
    } cases[] = {{48000, 44100, 44100.0 / 48000}, {48000, 48000, 0.9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        size_t frames = 4800;
        std::vector<int16_t> in(frames * 2);
        for (size_t i = 0; i < frames; ++i) in[2 * i] = in[2 * i + 1] = (i / 240) % 2 ? -32768 : 32767;
        SampleRateEngine e;
        e.Setup(c.inRate, c.outRate);
        auto out = Resample(e, in, c.step);
        int top = 0, bottom = 0;
        for (size_t i = 0; i < out.size(); i += 2) {
            top += out[i] == 32767;
            bottom += out[i] == -32768;
        }
        EXPECT_GT(top, 0);
        EXPECT_GT(bottom, 0);
        // Inside a plateau (away from the edges, after the latency) the sign never flips.
        double lag = e.Latency();
        for (size_t k = 0; k < out.size() / 2; ++k) {
            double t = k / c.step - lag;  // input frame the output stands for
            if (t < 0) continue;
            double inPlateau = std::fmod(t, 240);
            if (inPlateau < 40 || inPlateau > 200) continue;
            bool positive = (size_t(t) / 240) % 2 == 0;
            ASSERT_EQ(out[2 * k] > 0, positive) << k;
        }
    }
}

TEST(ResamplerEngine, ChunkedCallsMatchOneCall) {
    std::mt19937 rng(3);
    std::vector<int16_t> in(2 * 4000);
    for (auto& s : in) s = int16_t(int(rng() % 40000) - 20000);
    struct Case {
        int inRate, outRate;
        double step;
    } cases[] = {{8000, 48000, 6.0}, {48000, 11025, 11025.0 / 48000}, {44100, 48000, 48000.0 / 44100},
                 {44100, 44100, 0.97}, {44100, 44100, 1.0}};
    for (auto [inRate, outRate, step] : cases) {
        SampleRateEngine whole;
        whole.Setup(inRate, outRate);
        auto ref = Resample(whole, in, step);

        SampleRateEngine parts;
        parts.Setup(inRate, outRate);
        std::vector<int16_t> got;
        size_t pos = 0;
        int16_t buf[2 * 5];
        // Small input blocks, and an output of 5 frames that is often too small for them.
        while (pos < in.size() / 2 || parts.OutputPending()) {
            size_t take = std::min<size_t>(37, in.size() / 2 - pos), used = 0;
            size_t n = parts.Process(in.data() + 2 * pos, take, step, buf, 5, &used);
            got.insert(got.end(), buf, buf + 2 * n);
            pos += used;
        }
        EXPECT_EQ(got, ref) << inRate << " -> " << outRate;
    }
}

// Equal rates: a drift-corrected step after a stretch at the nominal step (where the output is the input delayed,
// taken without arithmetic) continues from the same delay line, history and phase, so a ramp goes on evenly across
// the change, and back again.
TEST(ResamplerEngine, DriftCorrectionContinuesTheNominalStretchOfEqualRates) {
    std::vector<int16_t> ramp(2 * 900);
    for (size_t i = 0; i < 900; ++i) ramp[2 * i] = ramp[2 * i + 1] = int16_t(30 * int(i) - 12000);
    const auto part = [&](size_t from, size_t to) {
        return std::vector<int16_t>(ramp.begin() + 2 * from, ramp.begin() + 2 * to);
    };
    SampleRateEngine e;
    e.Setup(48000, 48000);
    std::vector<int16_t> out = Resample(e, part(0, 300), 1.0);
    ASSERT_EQ(out.size(), 2u * 300);
    const size_t nominal = out.size() / 2;
    for (const auto& [from, to, step] : {std::tuple{300, 600, 0.97}, std::tuple{600, 900, 1.0}}) {
        const auto more = Resample(e, part(size_t(from), size_t(to)), step);
        out.insert(out.end(), more.begin(), more.end());
    }
    // After the history's silence, every output stands for an input instant spaced 1 or 1 / 0.97 frames after the
    // one before: the ramp's values 30 or 30.9 apart (truncated to whole samples).
    for (size_t j = 10; j < out.size() / 2; ++j) {
        const int step = out[2 * j] - out[2 * (j - 1)];
        ASSERT_GE(step, 29) << j;
        ASSERT_LE(step, j < nominal ? 30 : 32) << j;
        ASSERT_EQ(out[2 * j], out[2 * j + 1]) << j;
    }
    EXPECT_EQ(out[2 * (nominal - 1)], 30 * int(nominal - 1 - 5) - 12000);
}

// Equal rates whose step changes between the nominal one and drift-corrected ones: big blocks (the nominal
// stretches taken a block at a time) give the stream that blocks of a few frames into a two-frame output give.
TEST(ResamplerEngine, EqualRatesGiveOneStreamWhateverTheBlocks) {
    std::mt19937 rng(11);
    std::vector<int16_t> in(2 * 2000);
    for (auto& s : in) s = int16_t(int(rng() % 50000) - 25000);
    const std::tuple<size_t, double> parts[] = {{300, 1.0}, {200, 0.97}, {9, 1.0},  {8, 1.0},   {7, 1.0},
                                                {250, 1.03}, {400, 1.0}, {300, 0.99}, {526, 1.0}};
    const auto run = [&](size_t block, size_t room) {
        SampleRateEngine e;
        e.Setup(48000, 48000);
        std::vector<int16_t> out, buf(2 * room);
        size_t pos = 0;
        for (const auto& [frames, step] : parts) {
            const size_t end = pos + frames;
            while (pos < end || e.OutputPending()) {
                size_t used = 0;
                const size_t n =
                    e.Process(in.data() + 2 * pos, std::min(block, end - pos), step, buf.data(), room, &used);
                out.insert(out.end(), buf.begin(), buf.begin() + ptrdiff_t(2 * n));
                pos += used;
            }
        }
        return out;
    };
    const std::vector<int16_t> small = run(3, 2);
    ASSERT_GT(small.size(), 2u * 1900);
    for (const auto& [block, room] : {std::pair<size_t, size_t>{4000, 4000}, {100, 64}, {64, 100}, {8, 8}}) {
        EXPECT_EQ(run(block, room), small) << block << " frames in, room for " << room;
    }
}

// At the nominal step of whole rates the phase is counted in whole units; a step one ulp away takes the
// general path, which must find the same instants and give the same stream.
TEST(ResamplerEngine, NominalStepMatchesTheGeneralPath) {
    std::mt19937 rng(9);
    std::vector<int16_t> in(2 * 3000);
    for (auto& s : in) s = int16_t(int(rng() % 50000) - 25000);
    for (auto [inRate, outRate] : {std::pair{44100, 48000}, {48000, 44100}, {8000, 44100}, {48000, 11025}}) {
        const double step = double(outRate) / inRate;
        SampleRateEngine nominal, general;
        nominal.Setup(inRate, outRate);
        general.Setup(inRate, outRate);
        auto a = Resample(nominal, in, step);
        auto b = Resample(general, in, std::nextafter(step, 2 * step));
        EXPECT_EQ(a, b) << inRate << " -> " << outRate;
        EXPECT_NEAR(nominal.Phase(), general.Phase(), 1e-9);
    }
}

void CheckDot(resampler::DotRoutine ref, resampler::DotRoutine fn, mivo::parity::Rng& rng) {
    const resampler::RowShape shapes[] = {{8, 0, 0},    {16, 0, 1},        {24, 1, 2},       {64, 3, 2},
                                          {136, 7, 4},  {688, 40, 2},      {8, 0, 0, true},  {24, 1, 2, true},
                                          {96, 5, 2, true}, {104, 5, 3, true}, {136, 7, 4, true}};
    for (const resampler::RowShape& shape : shapes) {
        const int n = shape.taps, blocks = n / 8;
        SCOPED_TRACE(std::to_string(n) + " taps, split " + std::to_string(shape.splitFrom) + "+" +
                     std::to_string(shape.splitBlocks) + (shape.joined ? ", joined" : ""));
        // Values as large as the design allows: in each accumulator (even blocks, odd blocks, high parts)
        // the magnitudes of two in every eight taps add up to 65535 at most; joined, those of two in every
        // eight of all blocks, and of all high parts. The rows are 16-byte aligned, the channels' windows
        // start anywhere.
        const int bound = std::min(32767, 65535 / (2 * (shape.joined ? blocks : (blocks + 1) / 2)));
        const int highBound = !shape.splitBlocks ? 0
                              : std::min(32767, 65535 / ((shape.joined ? 8 : 2) * shape.splitBlocks));
        std::vector<int16_t> l(size_t(n) + 1), r(size_t(n) + 3);
        struct alignas(16) Block {
            int16_t v[8];
        };
        std::vector<Block> row(size_t(blocks + shape.splitBlocks));
        int16_t* c = row.data()->v;
        const int total = n + 8 * shape.splitBlocks;
        auto limit = [&](int j) { return j < n ? bound : highBound; };
        // The exact sums, tap by tap.
        auto expect = [&](const int16_t* x) {
            int64_t sum = 0;
            for (int j = 0; j < n; ++j) {
                int64_t coefficient = c[j];
                const int k = j - 8 * shape.splitFrom;
                if (k >= 0 && k < 8 * shape.splitBlocks) coefficient += int64_t(c[n + k]) * (1 << SampleRateEngine::kLowBits);
                sum += x[j] * coefficient;
            }
            return sum;
        };
        for (auto& x : l) x = int16_t(int(rng() % 65536) - 32768);
        for (auto& x : r) x = int16_t(int(rng() % 65536) - 32768);
        for (int j = 0; j < total; ++j) c[j] = int16_t(int(rng() % (2 * limit(j) + 1)) - limit(j));
        int64_t l1, r1, l2, r2;
        ref(l.data() + 1, r.data() + 3, c, shape, &l1, &r1);
        fn(l.data() + 1, r.data() + 3, c, shape, &l2, &r2);
        EXPECT_EQ(l1, expect(l.data() + 1));
        EXPECT_EQ(r1, expect(r.data() + 3));
        EXPECT_EQ(l2, l1);
        EXPECT_EQ(r2, r1);
        // Every lane at its extreme: the whole sum is far beyond 32 bits.
        std::fill(l.begin(), l.end(), int16_t(-32768));
        std::fill(r.begin(), r.end(), int16_t(32767));
        for (int j = 0; j < total; ++j) c[j] = int16_t(-limit(j));
        ref(l.data() + 1, r.data() + 3, c, shape, &l1, &r1);
        fn(l.data() + 1, r.data() + 3, c, shape, &l2, &r2);
        EXPECT_EQ(l1, expect(l.data() + 1));
        EXPECT_EQ(r1, expect(r.data() + 3));
        EXPECT_EQ(l2, l1);
        EXPECT_EQ(r2, r1);
    }
}

// The output loops give the same streams: random frames, then blocks of full-scale frames signed as the
// kernel around a centre, whose sums pass 2^31 and clamp; at the nominal step (one call, and many small
// calls with small outputs) and at a drifting step.
void CheckSincLoop(resampler::SincLoopRoutine ref, resampler::SincLoopRoutine fn, mivo::parity::Rng& rng) {
    std::vector<int16_t> in(2 * 3000);
    for (auto& s : in) s = int16_t(int(rng() % 65536) - 32768);
    for (int block = 0; block < 40; ++block) {
        SampleRateEngine shape;
        shape.Setup(44100, 48000);
        for (int i = 0; i < 160; ++i) {
            const double k = shape.Kernel(i - 80 + block * 0.025);
            in.push_back(k < 0 ? -32768 : 32767);
            in.push_back(k < 0 ? 32767 : -32768);
        }
    }
    // All input in one call, or in calls of `take` frames into outputs of `room` frames.
    auto run = [&](resampler::SincLoopRoutine loop, int inRate, int outRate, double step, size_t take, size_t room) {
        SampleRateEngine e;
        e.Setup(inRate, outRate);
        std::vector<int16_t> out, buf(2 * std::max<size_t>(room, in.size()));
        for (size_t pos = 0; pos < in.size() / 2 || e.OutputPending();) {
            size_t used = 0;
            const size_t n = loop(e, in.data() + 2 * pos, std::min(take, in.size() / 2 - pos), step, buf.data(),
                                  std::min(room, buf.size() / 2), &used);
            out.insert(out.end(), buf.begin(), buf.begin() + long(2 * n));
            pos += used;
            if (n == 0 && used == 0) break;
        }
        return out;
    };
    const std::pair<int, int> pairs[] = {{44100, 48000}, {48000, 44100}, {48000, 8000}, {8000, 44100}};
    for (auto [inRate, outRate] : pairs) {
        // Both designs of the SSE2 sums: one accumulator per channel for the common pairs, three for 48000 -> 8000.
        SampleRateEngine design;
        design.Setup(inRate, outRate);
        EXPECT_EQ(design.Shape().joined, outRate != 8000) << inRate << " -> " << outRate;
        const double nominal = double(outRate) / inRate;
        const size_t all = in.size();
        const auto whole = run(ref, inRate, outRate, nominal, all, all);
        EXPECT_EQ(run(fn, inRate, outRate, nominal, all, all), whole) << inRate << " -> " << outRate;
        EXPECT_EQ(run(fn, inRate, outRate, nominal, 53, 7), whole) << inRate << " -> " << outRate << " in pieces";
        EXPECT_EQ(run(fn, inRate, outRate, nominal * (1 - 2e-4), all, all),
                  run(ref, inRate, outRate, nominal * (1 - 2e-4), all, all))
            << inRate << " -> " << outRate << " drifting";
        EXPECT_EQ(*std::max_element(whole.begin(), whole.end()), 32767) << inRate << " -> " << outRate;
        EXPECT_EQ(*std::min_element(whole.begin(), whole.end()), -32768) << inRate << " -> " << outRate;
    }
}

TEST(ResamplerEngine, KernelLevelsAgreeBitForBit) {
    namespace parity = mivo::parity;
    parity::CheckLevels<const resampler::ResamplerRoutines*>(
        "resampler", [](parity::CpuLevel l) { return &resampler::SelectResamplerRoutines(l); },
        [](const resampler::ResamplerRoutines* s, const resampler::ResamplerRoutines* t, parity::Level& level) {
            level.Slot("dot", s->dot, t->dot, CheckDot);
            level.Slot("sinc loop", s->sincLoop, t->sincLoop, CheckSincLoop);
        });
    // And engines made under each processor cap give one stream.
    const auto in = Sine(1000, 44100, 4000, 12000);
    std::vector<int16_t> first;
    for (const char* cap : {"scalar", "sse2"}) {
        setenv("MIVO_CPU", cap, 1);
        win32::ResetCpuInfoForTesting();
        SampleRateEngine e;
        e.Setup(44100, 48000);
        const auto out = Resample(e, in, 48000.0 / 44100);
        if (first.empty()) first = out;
        EXPECT_EQ(out, first) << cap;
    }
    unsetenv("MIVO_CPU");
    win32::ResetCpuInfoForTesting();
}

TEST(ResamplerEngine, UnusableRatesProduceNothingAndDoNotCrash) {
    SampleRateEngine e;
    for (auto [a, b] : {std::pair{0.0, 44100.0}, {48000.0, 0.0}, {-5.0, 8000.0}, {NAN, 8000.0}}) {
        e.Setup(a, b);
        std::vector<int16_t> in(200, 1000), out(200);
        size_t used;
        EXPECT_EQ(e.Process(in.data(), 100, 0.0, out.data(), 100, &used), 0u);
        EXPECT_EQ(used, 100u);
        EXPECT_EQ(e.Process(in.data(), 100, -1.0, out.data(), 100, &used), 0u);
    }
    // An extreme pair keeps its filter bounded.
    e.Setup(1000000, 8000);
    EXPECT_LE(e.Latency(), SampleRateEngine::kMaxHalfLength);
}

TEST(ResamplerDrift, UpdatesAndCorrection) {
    DriftState d;
    d.referenceDuration = 400000;  // 40 ms reference frames
    d.Reset();
    EXPECT_EQ(d.referenceDuration, 400000);
    // Ten reference samples, a hole of three durations, then one more.
    for (int i = 0; i < 10; ++i) d.AddReference(true, i * 400000LL);
    d.AddReference(true, 13 * 400000LL);
    d.AddReference(false, 0);
    EXPECT_EQ(d.referenceCount, 12);
    EXPECT_EQ(d.gapTotal, 4);  // 13 - 9 durations
    EXPECT_EQ(d.previousReferenceStart, 13 * 400000LL);

    // First block restarts the count: m = 0.5 s of output with no reference: offset takes half.
    d.Update(true, 0.5);
    EXPECT_EQ(d.referenceCount, 0);
    EXPECT_DOUBLE_EQ(d.offset, 0.25);
    EXPECT_DOUBLE_EQ(d.drift, 0.05 * 0.5);
    EXPECT_EQ(d.warmUp, 9);
    // m = (1.0 - 0.25) - 0 = 0.75; offset follows while warming up.
    d.Update(false, 1.0);
    EXPECT_DOUBLE_EQ(d.offset, 0.375);
    EXPECT_DOUBLE_EQ(d.drift, 0.95 * 0.025 + 0.05 * 0.75);
    // A per-frame correction of drift / block seconds x 0.01; nothing for an empty block or no rate.
    EXPECT_DOUBLE_EQ(d.Correction(4 * 480, 48000), d.drift / 0.01 * 0.01);
    EXPECT_EQ(d.Correction(0, 48000), 0);
    EXPECT_EQ(d.Correction(400, 0), 0);
    // Far too much output keeps the drift within one second.
    for (int i = 0; i < 500; ++i) d.Update(false, 1000.0);
    EXPECT_EQ(d.drift, 1.0);
    EXPECT_EQ(d.warmUp, 0);
    for (int i = 0; i < 500; ++i) d.Update(false, -1000.0);
    EXPECT_EQ(d.drift, -1.0);
}
