// Defocus of a 1920 x 1080 four-sample picture against OpenCV's blur with the same mirrored border
// (one thread, processor time), the window-size independence of the running sums, the pool on two
// workers against one object (wall time: the work is on other threads), and the single-precision
// smoothing form against the exact one on 4:2:2 frames. Interleaved rounds of at least 50 ms, best
// round (bench/common/bench_table.h).
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_table.h"
#include "imaging/effects/defocus/deep_defocus.h"
#include "imaging/effects/noise/noise_reduction.h"

namespace {

using namespace Oru;
namespace bench = mivo::bench;

ImageDescriptor Rgba(uint32_t w, uint32_t h) {
    return ImageDescriptor(w, h, ColorSpaceRGB, Sampling4444, OrderRGB, Packed, Progressive, FieldPackingDefault,
                           TopDown, 1.0f, Straight);
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main() {
    cv::setNumThreads(0);
    const uint32_t W = 1920, H = 1080;
    Image source(Rgba(W, H), 64, 64), destination(Rgba(W, H), 64, 64);
    ImageView sv(&source), dv(&destination);
    std::mt19937 rng(1);
    for (uint32_t y = 0; y < H; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(sv.GetMemoryPointer(0) + ptrdiff_t(sv.GetPitch(0)) * y);
        for (uint32_t x = 0; x < W; ++x) row[x] = rng();
    }
    cv::Mat cvSource(int(H), int(W), CV_8UC4, sv.GetMemoryPointer(0), size_t(sv.GetPitch(0)));
    cv::Mat cvDestination(int(H), int(W), CV_8UC4);
    const int rounds = bench::Rounds(5);
    double seconds5 = 0, seconds51 = 0;
    DeepDefocus defocus;
    for (int window : {5, 15, 51}) {
        const bench::Best b = bench::Interleaved(
            rounds,
            [&] { defocus.Do(sv, dv, window, window, 0, W, 0, H, ProcessingStyleEnum(5)); },
            [&] { cv::blur(cvSource, cvDestination, cv::Size(window, window), cv::Point(-1, -1), cv::BORDER_REFLECT_101); });
        if (window == 5) seconds5 = b.ours;
        if (window == 51) seconds51 = b.ours;
        bench::Row("effects", "defocus 1920x1080 RGBA " + std::to_string(window) + "x" + std::to_string(window) + " style 5",
                   bench::Rate(1, b.ours, "frames/s"), bench::Rate(1, b.peer, "frames/s") + " OpenCV blur REFLECT_101",
                   b.peer / b.ours, "both the rounded mean (OpenCV within 1)");
    }
    std::printf("BENCH\teffects\tdefocus time(51) / time(5)\t%.2f\t\t\tgoal <= 1.3\n", seconds51 / seconds5);

    // Pool: wall time of 2 workers against one object on the same work.
    DeepDefocusMT pool(2, 8);
    std::vector<bench::Paced> sides(2);
    sides[0].pass = [&] { defocus.Do(sv, dv, 15, 15, 0, W, 0, H, ProcessingStyleEnum(5)); };
    sides[1].pass = [&] { pool.Do(sv, dv, 15, 15, 0, W, 0, H, ProcessingStyleEnum(5)); };
    for (bench::Paced& s : sides) s.clock = WallSeconds;
    bench::Interleave(sides, rounds);
    const double one = sides[0].best, two = sides[1].best;
    bench::Row("effects", "defocus pool 2 workers, 15x15 (wall)", bench::Rate(1, two, "frames/s"),
               bench::Rate(1, one, "frames/s") + " one DeepDefocus", one / two, "equal bytes");

    // Smoothing: style 3 against style 2, 720 x 576 packed 4:2:2, 5 x 5 x 3 window.
    const uint32_t w = 720, h = 576, pairs = w / 2;
    std::vector<std::vector<uint32_t>> frames(3, std::vector<uint32_t>(size_t(pairs) * h));
    for (auto& f : frames)
        for (uint32_t& v : f) v = 0x80808080u ^ (rng() & 0x0F0F0F0Fu);
    const uint32_t* pointers[3] = {frames[0].data(), frames[1].data(), frames[2].data()};
    std::vector<uint32_t> out(size_t(pairs) * h);
    NoiseReduction nr;
    const float levels[3] = {4, 4, 4};
    nr.SetBaseNoiseLevel(levels);
    auto smooth = [&](uint32_t style) {
        nr.DoFilterSSF(pointers, out.data(), w, h, pairs * 4, pairs * 4, nullptr, 5, 5, 3, AlphaWeightedSum, false, 1.0,
                       2, style);
    };
    const bench::Best s = bench::Interleaved(bench::Rounds(3), [&] { smooth(3); }, [&] { smooth(2); });
    bench::Row("effects", "smoothing 720x576 4:2:2 5x5x3, style 3", bench::Rate(1, s.ours, "frames/s"),
               bench::Rate(1, s.peer, "frames/s") + " style 2", s.peer / s.ours, "single precision vs exact; goal 4x");
    return 0;
}
