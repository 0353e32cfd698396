// Stereo 16-bit frames per second through our engine and through soxr at its default quality, for
// 44100 -> 48000 and 48000 -> 44100; the ratio ours / soxr is printed at the end.
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "filters/transform/resampler/engine.h"

namespace {

constexpr size_t kFrames = 1 << 16;

std::vector<int16_t> Input() {
    std::vector<int16_t> v(kFrames * 2);
    std::mt19937 rng(1);
    for (size_t i = 0; i < kFrames; ++i) {
        v[2 * i] = int16_t(12000 * std::sin(i * 0.031) + int(rng() % 4000) - 2000);
        v[2 * i + 1] = int16_t(12000 * std::sin(i * 0.047) + int(rng() % 4000) - 2000);
    }
    return v;
}


void Ours(benchmark::State& state, int inRate, int outRate) {
    const auto in = Input();
    std::vector<int16_t> out(size_t(kFrames * double(outRate) / inRate + 8) * 2);
    resampler::SampleRateEngine e;
    e.Setup(inRate, outRate);
    for (auto _ : state) {
        size_t used = 0;
        benchmark::DoNotOptimize(
            e.Process(in.data(), kFrames, double(outRate) / inRate, out.data(), out.size() / 2, &used));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void Soxr(benchmark::State& state, int inRate, int outRate) {
    const auto in = Input();
    std::vector<int16_t> out(size_t(kFrames * double(outRate) / inRate + 8) * 2);
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);  // the library's default recipe
    soxr_error_t err = nullptr;
    soxr_t s = soxr_create(inRate, outRate, 2, &err, &io, &q, nullptr);
    if (err) {
        state.SkipWithError(err);
        return;
    }
    for (auto _ : state) {
        size_t idone = 0, odone = 0;
        soxr_process(s, in.data(), kFrames, &idone, out.data(), out.size() / 2, &odone);
        benchmark::DoNotOptimize(odone);
    }
    soxr_delete(s);
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

}  // namespace

BENCHMARK_CAPTURE(Ours, up, 44100, 48000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Soxr, up, 44100, 48000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, down, 48000, 44100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Soxr, down, 48000, 44100)->Unit(benchmark::kMillisecond);

namespace {

// Processor time of the whole process (every thread soxr may start counts).
double ProcessorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Frames per processor second of `body`: the best of its runs over about 0.2 s.
template <class F>
double FramesPerSecond(F body) {
    double best = 1e30, total = 0;
    while (total < 0.2) {
        const double t0 = ProcessorSeconds();
        body();
        const double seconds = ProcessorSeconds() - t0;
        best = std::min(best, seconds);
        total += seconds;
    }
    return double(kFrames) / best;
}

// Each side is timed ten times, alternately, and its best run counts: on a shared machine the best run is
// the one least disturbed by other work.
void PrintRatio(int inRate, int outRate) {
    const auto in = Input();
    std::vector<int16_t> out(size_t(kFrames * double(outRate) / inRate + 8) * 2);
    resampler::SampleRateEngine e;
    e.Setup(inRate, outRate);
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t s = soxr_create(inRate, outRate, 2, nullptr, &io, &q, nullptr);
    double ours = 0, peer = 0;
    for (int round = 0; round < 10; ++round) {
        ours = std::max(ours, FramesPerSecond([&] {
            size_t used = 0;
            e.Process(in.data(), kFrames, double(outRate) / inRate, out.data(), out.size() / 2, &used);
        }));
        peer = std::max(peer, FramesPerSecond([&] {
            size_t idone = 0, odone = 0;
            soxr_process(s, in.data(), kFrames, &idone, out.data(), out.size() / 2, &odone);
        }));
    }
    soxr_delete(s);
    std::printf("%d -> %d: ours %.3g frames/s, soxr %.3g frames/s (processor time), ratio %.2f\n", inRate, outRate, ours, peer,
                ours / peer);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatio(44100, 48000);
    PrintRatio(48000, 44100);
    return 0;
}
