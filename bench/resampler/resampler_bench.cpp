// Stereo 16-bit sample-rate conversion on one thread: the resampler's engine against soxr at its
// high-quality recipe (SOXR_HQ, one thread), 16-bit interleaved in and out on both sides, the same input.
// Processor time of this thread, interleaved rounds, best round (bench/common/bench_table.h). Quality:
// SINAD of a 997 Hz tone at -1 dBFS (noise and distortion against the tone, negative: lower is better).
#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_table.h"
#include "filters/transform/resampler/engine.h"

namespace {

constexpr size_t kFrames = 1 << 17;

std::vector<int16_t> Noise() {
    std::vector<int16_t> v(kFrames * 2);
    std::mt19937 rng(1);
    for (size_t i = 0; i < kFrames; ++i) {
        v[2 * i] = int16_t(12000 * std::sin(double(i) * 0.031) + int(rng() % 4000) - 2000);
        v[2 * i + 1] = int16_t(12000 * std::sin(double(i) * 0.047) + int(rng() % 4000) - 2000);
    }
    return v;
}

std::vector<int16_t> Tone(int rate, size_t frames) {
    std::vector<int16_t> v(frames * 2);
    const double a = 32767.0 * std::pow(10.0, -1.0 / 20);
    for (size_t i = 0; i < frames; ++i) v[2 * i] = v[2 * i + 1] = int16_t(std::lround(a * std::sin(2 * M_PI * 997.0 * double(i) / rate)));
    return v;
}

// Noise and distortion of the left channel against the best-fitting 997 Hz sine, in dB below it; the
// first and last tenth of the output (filter start-up and end) are left out.
double SinadDb(const std::vector<int16_t>& out, int rate) {
    const size_t n = out.size() / 2, from = n / 10, to = n - n / 10;
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0, x0 = 0, count = 0;
    for (size_t i = from; i < to; ++i) {
        const double w = 2 * M_PI * 997.0 * double(i) / rate, s = std::sin(w), c = std::cos(w), x = out[2 * i];
        ss += s * s, sc += s * c, cc += c * c, xs += x * s, xc += x * c, x0 += x, ++count;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det, dc = x0 / count;
    double signal = 0, noise = 0;
    for (size_t i = from; i < to; ++i) {
        const double w = 2 * M_PI * 997.0 * double(i) / rate, fit = a * std::sin(w) + b * std::cos(w);
        signal += fit * fit;
        const double e = double(out[2 * i]) - fit - dc;
        noise += e * e;
    }
    return 10 * std::log10(noise / signal);
}

struct Soxr {
    soxr_t s = nullptr;
    Soxr(int inRate, int outRate) {
        soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        soxr_runtime_spec_t rt = soxr_runtime_spec(1);
        s = soxr_create(inRate, outRate, 2, nullptr, &io, &q, &rt);
    }
    ~Soxr() { soxr_delete(s); }
    // The next block of a stream.
    size_t Process(const std::vector<int16_t>& in, std::vector<int16_t>& out) {
        size_t idone = 0, odone = 0;
        soxr_process(s, in.data(), in.size() / 2, &idone, out.data(), out.size() / 2, &odone);
        return odone;
    }
    // A whole signal: the block, then the end of the input.
    size_t ProcessAll(const std::vector<int16_t>& in, std::vector<int16_t>& out) {
        size_t total = Process(in, out), odone = 0;
        soxr_process(s, nullptr, 0, nullptr, out.data() + 2 * total, out.size() / 2 - total, &odone);
        return total + odone;
    }
};

// The next block of a stream (both sides stream: soxr_clear would rebuild soxr's filter on every pass).
size_t OursProcess(resampler::SampleRateEngine& e, double step, const std::vector<int16_t>& in, std::vector<int16_t>& out) {
    size_t used = 0;
    return e.Process(in.data(), in.size() / 2, step, out.data(), out.size() / 2, &used);
}

}  // namespace

int main() {
    const int rounds = mivo::bench::Rounds(7);
    const auto noise = Noise();
    for (auto [inRate, outRate] : {std::pair{44100, 48000}, {48000, 44100}, {48000, 8000}}) {
        const double step = double(outRate) / inRate;
        std::vector<int16_t> out(size_t(double(kFrames) * step + 64) * 2);
        // Quality on a tone, each side fresh.
        double oursSinad, peerSinad;
        {
            resampler::SampleRateEngine e;
            e.Setup(inRate, outRate);
            Soxr sx(inRate, outRate);
            const auto tone = Tone(inRate, size_t(inRate) * 2);
            std::vector<int16_t> toneOut(size_t(double(tone.size() / 2) * step + 64) * 2);
            const size_t no = OursProcess(e, step, tone, toneOut);
            oursSinad = SinadDb(std::vector<int16_t>(toneOut.begin(), toneOut.begin() + long(2 * no)), outRate);
            const size_t np = sx.ProcessAll(tone, toneOut);
            peerSinad = SinadDb(std::vector<int16_t>(toneOut.begin(), toneOut.begin() + long(2 * np)), outRate);
        }
        resampler::SampleRateEngine e;
        e.Setup(inRate, outRate);
        Soxr sx(inRate, outRate);
        // Speed on noise: both sides take all of it in one call.
        if (OursProcess(e, step, noise, out) + 64 < size_t(double(kFrames) * step)) {
            std::fprintf(stderr, "the engine stopped early\n");
            return 1;
        }
        const auto best = mivo::bench::Interleaved(rounds, [&] { OursProcess(e, step, noise, out); },
                                                   [&] { sx.Process(noise, out); });
        char quality[96];
        std::snprintf(quality, sizeof quality, "SINAD at 997 Hz: ours %.1f dB, soxr %.1f dB", oursSinad, peerSinad);
        mivo::bench::Row("resampler", std::to_string(inRate) + " -> " + std::to_string(outRate) + " stereo 16-bit",
                         mivo::bench::Rate(double(kFrames) / 1e6, best.ours, "Mframes/s"),
                         "soxr 0.1.3 SOXR_HQ (1 thread): " + mivo::bench::Rate(double(kFrames) / 1e6, best.peer, "Mframes/s"),
                         best.peer / best.ours, quality);
    }
    return 0;
}
