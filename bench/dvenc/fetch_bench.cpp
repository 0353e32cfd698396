// Packed and 32-bit fetch kernels, scalar against SSE2 (macroblocks per second), and whole DV25
// 525/60 frames from packed Y U Y V with the 4:1:1 decimation filter at both kernel levels.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "codecs/dv/encoder/dvenc.h"
#include "codecs/dv/encoder/encoder.h"
#include "platform/win32/cpu.h"

namespace {

using namespace dvc::enc;

// Times the encoder's fetch step alone and then whole frames, each with scalar and SSE2 kernels.
// BM_Fetch calls a chosen kernel table directly, while BM_EncodePacked411 goes through DVC_Encode
// and steers the choice with an environment variable. Both read pictures from this generator,
// whose fixed seed gives the same bytes on every run, so results can be compared.
std::vector<uint8_t> Noise(size_t n) {
    std::mt19937 rng(5);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// range(0): 0/1 4:1:1 Y U Y V plain/filtered, 2/3 4:1:1 32-bit plain/filtered, 4 4:2:0 32-bit,
// 5 4:2:2 32-bit; range(1): 0 scalar, 1 SSE2.
void BM_Fetch(benchmark::State& state) {
    const int which = int(state.range(0));
    const Kernels& k = state.range(1) ? Sse2Kernels() : ScalarKernels();
    const PixelKind kind = which < 2 ? kPixYuyv : kPixYuva;
    // 1440 bytes a line for Y U Y V, 2880 for the 32-bit kind.
    const ptrdiff_t stride = 720 * (kind == kPixYuva ? 4 : 2);
    const auto pic = Noise(size_t(stride) * 16);
    const int mbPixels = which < 4 ? 32 : 16;
    alignas(16) int16_t blocks[6][64];
    // Starts one macroblock in and wraps while one still fits on the right, as the calls claim
    // kEdgeInterior and the filter may look at neighbouring pixels. With 32 pixels x runs from 32
    // to 640, with 16 from 16 to 688.
    int x = mbPixels;
    size_t mbs = 0;
    for (auto _ : state) {
        const uint8_t* src = pic.data() + x * (kind == kPixYuva ? 4 : 2);
        // Odd cases, 1 and 3, switch the filter on.
        if (which < 4) k.fetch411(kind, which & 1, src, stride, kEdgeInterior, blocks);
        else if (which == 4) k.fetch420(kind, src, stride, blocks);
        else k.fetch422(kind, src, stride, blocks);
        benchmark::DoNotOptimize(blocks);
        x += mbPixels;
        if (x + 2 * mbPixels > 720) x = mbPixels;
        ++mbs;
    }
    state.counters["MB/s"] = benchmark::Counter(double(mbs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Fetch)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}});

// range(0): 0 scalar kernels, 1 SSE2 kernels.
void BM_EncodePacked411(benchmark::State& state) {
    // The variable must be set before the reset and both before OPEN, so that CPU detection runs
    // afresh and the encoder sees the requested level.
    setenv("MIVO_CPU", state.range(0) ? "sse2" : "scalar", 1);
    win32::ResetCpuInfoForTesting();
    const size_t picture = 720 * 480 * 2;
    const auto pic = Noise(picture);
    DVC_Params p{};
    p.type = dvc::DVC_TYPE_DV525;
    DVC_Encode(dvc::DVC_CMD_OPEN, 0, &p);
    p.value = dvc::DVC_FMT_YUV422;
    DVC_Encode(dvc::DVC_CMD_SET, dvc::DVC_PROP_FORMAT, &p);
    p.value = uint16_t(dvc::DVC_LAYOUT_YUYV);
    DVC_Encode(dvc::DVC_CMD_SET, dvc::DVC_PROP_LAYOUT, &p);
    std::vector<uint8_t> dv(120000);
    size_t frames = 0;
    for (auto _ : state) {
        p.input = const_cast<uint8_t*>(pic.data());
        p.output = dv.data();
        p.quality = 63;  // above 44: the decimation filter
        benchmark::DoNotOptimize(DVC_Encode(dvc::DVC_CMD_PROCESS, 0, &p));
        ++frames;
    }
    DVC_Encode(dvc::DVC_CMD_CLOSE, 0, &p);
    // Put back so that benchmarks run later in this process detect the CPU normally.
    unsetenv("MIVO_CPU");
    win32::ResetCpuInfoForTesting();
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodePacked411)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
