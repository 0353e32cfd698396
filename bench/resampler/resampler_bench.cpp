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

// Noise and distortion of the left channel against the best-fitting 997 Hz sine, in dB below it: the sine,
// cosine and constant that fit best in least squares (found together: a constant fitted apart from the tone
// over a stretch that is not a whole number of its periods would leave part of the tone behind) are taken
// away. The first and last tenth of the output (filter start-up and end) are left out.
double SinadDb(const std::vector<int16_t>& out, int rate) {
    const size_t n = out.size() / 2, from = n / 10, to = n - n / 10;
    double m[3][4] = {};  // normal equations, right-hand side in the last column
    auto basis = [&](size_t i, double* b) {
        const double w = 2 * M_PI * 997.0 * double(i) / rate;
        b[0] = std::sin(w), b[1] = std::cos(w), b[2] = 1;
    };
    for (size_t i = from; i < to; ++i) {
        double b[3];
        basis(i, b);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
            m[r][3] += b[r] * out[2 * i];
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
        const double e = out[2 * i] - tone - m[2][3] / m[2][2];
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
