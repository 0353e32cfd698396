// Quality of the engine beside sox's resampler on the same input, for every rate pair the property page
// offers: tone frequency, pass-band flatness up to 0.45 x the lower rate, headroom, and image or alias
// rejection (printed for both).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filters/transform/resampler/engine.h"
#include "testing/media.h"

namespace mt = mivo::testing;

namespace {

const int kPageRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

using Pcm = std::vector<int16_t>;

Pcm Tones(const std::vector<double>& freqs, double amp, double rate, size_t frames) {
    Pcm v(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        double s = 0;
        for (double f : freqs) s += amp * std::sin(2 * M_PI * f * double(i) / rate + f);
        const int16_t x = int16_t(std::lround(s));
        v[2 * i] = x;
        v[2 * i + 1] = int16_t(-x);
    }
    return v;
}

Pcm Ours(const Pcm& in, int inRate, int outRate) {
    resampler::SampleRateEngine e;
    e.Setup(inRate, outRate);
    Pcm out(size_t(double(in.size() / 2) * outRate / inRate + 8) * 2);
    size_t used = 0;
    out.resize(2 * e.Process(in.data(), in.size() / 2, double(outRate) / inRate, out.data(), out.size() / 2, &used));
    return out;
}

Pcm Sox(const Pcm& in, int inRate, int outRate, const std::string& tag) {
    const std::string src = mt::ScratchPath(tag + "-in.raw"), dst = mt::ScratchPath(tag + "-out.raw");
    std::vector<uint8_t> bytes(in.size() * 2);
    std::memcpy(bytes.data(), in.data(), bytes.size());
    mt::WriteFileBytes(src, bytes);
    const auto r = mt::Run("sox -t raw -e signed -b 16 -c 2 -r " + std::to_string(inRate) + " '" + src +
                           "' -t raw -e signed -b 16 -c 2 '" + dst + "' rate " + std::to_string(outRate));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const auto outBytes = mt::ReadFileBytes(dst);
    Pcm out(outBytes.size() / 2);
    std::memcpy(out.data(), outBytes.data(), out.size() * 2);
    return out;
}

// Hann-windowed DFT amplitude of one frequency on the left channel of [from, from + count).
double Amplitude(const Pcm& v, size_t from, size_t count, double freq, double rate) {
    double re = 0, im = 0, wsum = 0;
    for (size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (double(i) + 0.5) / double(count));
        const double y = v[2 * (from + i)] * w, ph = 2 * M_PI * freq * double(from + i) / rate;
        re += y * std::cos(ph);
        im -= y * std::sin(ph);
        wsum += w;
    }
    return 2 * std::hypot(re, im) / wsum;
}

// Frequency of a single tone from its first and last rising zero crossings (interpolated).
double ToneFrequency(const Pcm& v, size_t from, double rate) {
    double first = -1, last = -1;
    int cycles = -1;
    for (size_t i = from + 1; i < v.size() / 2; ++i) {
        const double a = v[2 * (i - 1)], b = v[2 * i];
        if (a < 0 && b >= 0) {
            const double t = double(i - 1) + (-a) / (b - a);
            if (first < 0) first = t;
            last = t;
            ++cycles;
        }
    }
    return cycles > 0 ? cycles * rate / (last - first) : 0;
}

double Db(double ratio) { return 20 * std::log10(ratio + 1e-12); }

}  // namespace

TEST(ResamplerQuality, EveryPageRatePairBesideSox) {
    ASSERT_TRUE(mt::HaveTool("sox")) << "sox is installed by scripts/deps";
    std::printf("%-15s %10s %10s %12s %12s\n", "pair", "ripple dB", "sox dB", "reject dB", "sox dB");
    for (int inRate : kPageRates) {
        for (int outRate : kPageRates) {
            const std::string pair = std::to_string(inRate) + "->" + std::to_string(outRate);
            SCOPED_TRACE(pair);
            const double lower = std::min(inRate, outRate);
            const size_t frames = size_t(inRate) / 2;  // half a second
            const size_t skip = size_t(outRate) / 20;  // both resamplers have settled after 50 ms
            auto count = [&](const Pcm& v) { return v.size() / 2 - 2 * skip; };

            // One tone: its frequency and the headroom.
            const double f0 = 0.1 * lower;
            const Pcm tone = Tones({f0}, 29000, inRate, frames);
            const Pcm ours = Ours(tone, inRate, outRate);
            const double measured = ToneFrequency(ours, skip, outRate);
            EXPECT_LT(std::fabs(measured - f0) / f0, 0.001) << measured;
            int peak = 0;
            for (int16_t s : ours) peak = std::max(peak, std::abs(int(s)));
            EXPECT_LT(peak, 32767) << "clipped";

            // Eight tones across the pass band: the spread of their gains.
            std::vector<double> band;
            for (int k = 0; k < 8; ++k) band.push_back(lower * (0.03 + k * 0.06));
            const Pcm multi = Tones(band, 3000, inRate, frames);
            const Pcm o = Ours(multi, inRate, outRate), s = Sox(multi, inRate, outRate, "multi");
            double oMin = 1e9, oMax = -1e9, sMin = 1e9, sMax = -1e9;
            for (double f : band) {
                const double go = Db(Amplitude(o, skip, count(o), f, outRate) / 3000);
                const double gs = Db(Amplitude(s, skip, count(s), f, outRate) / 3000);
                oMin = std::min(oMin, go); oMax = std::max(oMax, go);
                sMin = std::min(sMin, gs); sMax = std::max(sMax, gs);
            }
            // And the edge of the band by itself.
            const double edge = 0.45 * lower;
            const Pcm edgeTone = Tones({edge}, 10000, inRate, frames);
            const Pcm oe = Ours(edgeTone, inRate, outRate);
            const double ge = Db(Amplitude(oe, skip, count(oe), edge, outRate) / 10000);
            oMin = std::min(oMin, ge); oMax = std::max(oMax, ge);
            EXPECT_LT(oMax - oMin, 0.5);
            EXPECT_LT(std::fabs(oMax), 0.5);

            // Rejection: what lands at the image (upsampling) or alias (downsampling) of a tone.
            double rejectOurs = 0, rejectSox = 0;
            if (inRate != outRate) {
                double src, seen;
                if (inRate < outRate) {
                    src = 0.3 * inRate;
                    seen = inRate - src;  // first image
                } else {
                    // Above the output's Nyquist frequency, below the input's; folds into the output band.
                    src = std::min(0.7 * outRate, 0.5 * outRate + 0.75 * (0.5 * inRate - 0.5 * outRate));
                    seen = outRate - src;
                }
                const Pcm t = Tones({src}, 20000, inRate, frames);
                const Pcm a = Ours(t, inRate, outRate), b = Sox(t, inRate, outRate, "reject");
                rejectOurs = Db(Amplitude(a, skip, count(a), seen, outRate) / 20000);
                rejectSox = Db(Amplitude(b, skip, count(b), seen, outRate) / 20000);
                EXPECT_LT(rejectOurs, -70);
            }
            std::printf("%-15s %10.4f %10.4f %12.1f %12.1f\n", pair.c_str(), oMax - oMin, sMax - sMin, rejectOurs,
                        rejectSox);
        }
    }
}

namespace {

// Noise and distortion of the left channel against a tone of `freq`, in dB below the tone (negative): the
// sine, cosine and constant that fit [from, to) best in least squares are taken away, and what remains is
// set against the fitted tone's power.
double SinadDb(const Pcm& v, size_t from, size_t to, double freq, double rate) {
    double m[3][4] = {};  // normal equations, right-hand side in the last column
    auto basis = [&](size_t i, double* b) {
        const double w = 2 * M_PI * freq * double(i) / rate;
        b[0] = std::sin(w), b[1] = std::cos(w), b[2] = 1;
    };
    for (size_t i = from; i < to; ++i) {
        double b[3];
        basis(i, b);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
            m[r][3] += b[r] * v[2 * i];
        }
    }
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 3; ++r)
            if (r != p) {
                const double f = m[r][p] / m[p][p];
                for (int c = 0; c < 4; ++c) m[r][c] -= f * m[p][c];
            }
    double signal = 0, noise = 0;
    for (size_t i = from; i < to; ++i) {
        double b[3];
        basis(i, b);
        const double tone = m[0][3] / m[0][0] * b[0] + m[1][3] / m[1][1] * b[1];
        signal += tone * tone;
        const double e = v[2 * i] - tone - m[2][3] / m[2][2];
        noise += e * e;
    }
    return 10 * std::log10(noise / signal);
}

}  // namespace

// A 997 Hz tone at -1 dBFS: noise and distortion within a few dB of the 16-bit output's own (-98 dB), where
// 16-bit coefficients alone would leave them near -80 dB; sox's figure is printed beside ours. The fit
// itself is checked on the tone written straight at the output rate.
TEST(ResamplerQuality, NoiseAndDistortionOfATone) {
    ASSERT_TRUE(mt::HaveTool("sox")) << "sox is installed by scripts/deps";
    const double amplitude = 32767 * std::pow(10.0, -1.0 / 20);
    for (auto [inRate, outRate] : {std::pair{44100, 48000}, {48000, 44100}, {48000, 8000}, {8000, 48000},
                                   {32000, 44100}}) {
        const std::string pair = std::to_string(inRate) + "->" + std::to_string(outRate);
        SCOPED_TRACE(pair);
        const Pcm tone = Tones({997}, amplitude, inRate, size_t(inRate));
        const Pcm ours = Ours(tone, inRate, outRate), sox = Sox(tone, inRate, outRate, "sinad");
        auto sinad = [&](const Pcm& v) { return SinadDb(v, v.size() / 20, v.size() / 2 - v.size() / 20, 997, outRate); };
        const double direct = sinad(Tones({997}, amplitude, outRate, size_t(outRate)));
        EXPECT_LT(direct, -96.5);
        EXPECT_LT(sinad(ours), -91) << "sox " << sinad(sox);
        std::printf("%-12s SINAD at 997 Hz: ours %6.1f dB, sox %6.1f dB, the tone written at %d Hz %6.1f dB\n",
                    pair.c_str(), sinad(ours), sinad(sox), outRate, direct);
    }
}

// Equal rates under a drift correction: the output instants fall between input frames, and a tone keeps
// its level up to 0.45 x the rate and comes out at its frequency over the step.
TEST(ResamplerQuality, EqualRatesUnderDriftCorrection) {
    const int rate = 48000;
    const size_t frames = size_t(rate) / 2;
    const size_t skip = size_t(rate) / 20;
    for (double step : {47976.0 / 48000, 48030.0 / 48000}) {
        for (double share : {0.1, 0.3, 0.45}) {
            SCOPED_TRACE(std::to_string(step) + " " + std::to_string(share));
            const double f = share * rate;
            const Pcm in = Tones({f}, 10000, rate, frames);
            double level[2];
            for (bool corrected : {false, true}) {
                resampler::SampleRateEngine e;
                e.Setup(rate, rate, corrected);
                EXPECT_EQ(e.Direct(), !corrected);
                Pcm out(size_t(double(frames) * step + 8) * 2);
                size_t used = 0;
                out.resize(2 * e.Process(in.data(), frames, step, out.data(), out.size() / 2, &used));
                const size_t count = out.size() / 2 - 2 * skip;
                level[corrected] = Db(Amplitude(out, skip, count, f / step, rate) / 10000);
                if (corrected) {
                    const double measured = ToneFrequency(out, skip, rate);
                    EXPECT_LT(std::fabs(measured - f / step) / (f / step), 0.001) << measured;
                }
            }
            std::printf("step %.6f tone %.2f x rate: %7.3f dB (cubic between frames: %7.3f dB)\n", step, share,
                        level[1], level[0]);
            EXPECT_LT(std::fabs(level[1]), 0.5);
        }
    }
}

namespace {

// Power of the left channel at one frequency (Hann window applied by the caller), by Goertzel's recurrence.
double PowerAt(const std::vector<double>& x, double freq, double rate) {
    const double w = 2 * M_PI * freq / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (double v : x) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

std::vector<double> Windowed(const Pcm& v, size_t from, size_t count) {
    std::vector<double> x(count);
    for (size_t i = 0; i < count; ++i)
        x[i] = v[2 * (from + i)] * (0.5 - 0.5 * std::cos(2 * M_PI * (double(i) + 0.5) / double(count)));
    return x;
}

}  // namespace

// White noise: the spectrum in nine bands up to 0.45 x the lower rate matches sox's within 0.5 dB.
TEST(ResamplerQuality, WhiteNoiseSpectrumBesideSox) {
    ASSERT_TRUE(mt::HaveTool("sox")) << "sox is installed by scripts/deps";
    uint32_t seed = 12345;
    for (int inRate : kPageRates) {
        for (int outRate : kPageRates) {
            const std::string pair = std::to_string(inRate) + "->" + std::to_string(outRate);
            SCOPED_TRACE(pair);
            const size_t frames = size_t(inRate);  // one second
            Pcm noise(frames * 2);
            for (auto& s : noise) {
                seed = seed * 1664525u + 1013904223u;
                s = int16_t(int((seed >> 16) % 16001) - 8000);
            }
            const Pcm o = Ours(noise, inRate, outRate), x = Sox(noise, inRate, outRate, "noise");
            // sox's output is aligned with its input; ours lags by the engine's latency. Comparing the same
            // stretch of noise keeps the measurement free of the noise's own randomness.
            resampler::SampleRateEngine e;
            e.Setup(inRate, outRate);
            const size_t lag = size_t(std::lround(e.Latency() * double(outRate) / inRate));
            const size_t skip = size_t(outRate) / 20, count = 4096;
            ASSERT_GE(o.size() / 2, skip + lag + count);
            ASSERT_GE(x.size() / 2, skip + count);
            const auto wo = Windowed(o, skip + lag, count), wx = Windowed(x, skip, count);
            const double lower = std::min(inRate, outRate);
            double worst = 0;
            for (int band = 0; band < 9; ++band) {
                double po = 0, px = 0;
                for (int k = 0; k < 16; ++k) {
                    const double f = lower * 0.05 * (band + (k + 0.5) / 16);
                    po += PowerAt(wo, f, outRate);
                    px += PowerAt(wx, f, outRate);
                }
                worst = std::max(worst, std::fabs(10 * std::log10(po / px)));
            }
            EXPECT_LT(worst, 0.5);
            std::printf("%-15s largest band difference from sox %.3f dB\n", pair.c_str(), worst);
        }
    }
}
