// Mpixel/s of UYVY <-> RGB32 conversions: our engines (one thread and all workers) against libyuv
// and swscale on the same frames. The ratios to the peers print at the end.
#include <benchmark/benchmark.h>
#include <libyuv.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "imaging/colorconv/color_space_converter_mt.h"

namespace {

using namespace Oru;

constexpr uint32_t kW = 1920, kH = 1080;

std::map<std::string, double>& Rates() {
    static std::map<std::string, double> rates;
    return rates;
}

void Record(benchmark::State& state, const std::string& name) {
    const double pixels = double(kW) * kH * double(state.iterations());
    state.counters["Mpixel/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(int64_t(pixels));
    (void)name;
}

struct Frames {
    std::vector<uint8_t> uyvy = std::vector<uint8_t>(kW * kH * 2);
    std::vector<uint8_t> bgra = std::vector<uint8_t>(kW * kH * 4);
    Frames() {
        for (size_t i = 0; i < uyvy.size(); ++i) uyvy[i] = uint8_t(16 + (i * 7) % 220);
        for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = uint8_t((i * 13) % 256);
    }
};
Frames& TheFrames() {
    static Frames f;
    return f;
}

void Ours(benchmark::State& state, FormatCode s, FormatCode d, ProcessingStyleEnum style, bool threads) {
    Frames& f = TheFrames();
    const bool fromUyvy = s == FormatCode::Uyvy;
    std::vector<uint8_t> out(kW * kH * 4);
    uint8_t* src = fromUyvy ? f.uyvy.data() : f.bgra.data();
    const uint32_t sp = fromUyvy ? 2 * kW : 4 * kW, dp = fromUyvy ? 4 * kW : (d == FormatCode::Uyvy ? 2 * kW : 4 * kW);
    auto desc = [](FormatCode c) {
        const bool yuv = c == FormatCode::Uyvy;
        return ImageDescriptor(kW, kH, yuv ? ColorSpaceYCrCb : ColorSpaceRGB, yuv ? Sampling422 : Sampling4444,
                               yuv ? OrderCbYCr : OrderRGB, Packed, Progressive, FieldPackingDefault, TopDown, 1.0f,
                               Straight);
    };
    ImageDescriptor sd = desc(s), dd = desc(d);
    if (d == FormatCode::Uyva) dd = ImageDescriptor(kW, kH, ColorSpaceYCrCb, Progressive, FieldPackingDefault, TopDown, 1.0f);
    Image si(src, sp, sd, 16, 16), di(out.data(), dp, dd, 16, 16);
    ImageView sv(&si), dv(&di);
    ColorSpaceConverter single;
    ColorSpaceConverterMT pool(threads ? ColorSpaceConverterMT::CPUinstructionSet.GetNumberOfPhysicalProcessors() : 1);
    for (auto _ : state) {
        const int32_t r = threads ? pool.Do(sv, dv, style, nullptr, nullptr) : single.Do(sv, dv, style, nullptr, nullptr);
        if (r != 0) {
            state.SkipWithError("conversion refused");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    Record(state, "");
}

void BM_UyvyToRgb32_Style0(benchmark::State& s) { Ours(s, FormatCode::Uyvy, FormatCode::Rgb32, FloatingPointScalar, false); }
void BM_UyvyToRgb32_Style0_AllThreads(benchmark::State& s) {
    Ours(s, FormatCode::Uyvy, FormatCode::Rgb32, FloatingPointScalar, true);
}
void BM_Rgb32ToUyvy_Style0(benchmark::State& s) { Ours(s, FormatCode::Rgb32, FormatCode::Uyvy, FloatingPointScalar, false); }
void BM_Rgb32ToUyvy_Style0_AllThreads(benchmark::State& s) {
    Ours(s, FormatCode::Rgb32, FormatCode::Uyvy, FloatingPointScalar, true);
}
// Style 1 serves Rgb32 -> Uyva (fixed point) among the colour conversions.
void BM_Rgb32ToUyva_Style1(benchmark::State& s) { Ours(s, FormatCode::Rgb32, FormatCode::Uyva, FixedPointScalar, false); }
void BM_Rgb32ToUyva_Style1_AllThreads(benchmark::State& s) {
    Ours(s, FormatCode::Rgb32, FormatCode::Uyva, FixedPointScalar, true);
}

void BM_Libyuv_UyvyToArgb(benchmark::State& state) {
    Frames& f = TheFrames();
    std::vector<uint8_t> out(kW * kH * 4);
    for (auto _ : state) {
        libyuv::UYVYToARGB(f.uyvy.data(), 2 * kW, out.data(), 4 * kW, kW, kH);
        benchmark::DoNotOptimize(out.data());
    }
    Record(state, "");
}
void BM_Libyuv_ArgbToUyvy(benchmark::State& state) {
    Frames& f = TheFrames();
    std::vector<uint8_t> out(kW * kH * 2);
    for (auto _ : state) {
        libyuv::ARGBToUYVY(f.bgra.data(), 4 * kW, out.data(), 2 * kW, kW, kH);
        benchmark::DoNotOptimize(out.data());
    }
    Record(state, "");
}

void Swscale(benchmark::State& state, AVPixelFormat from, AVPixelFormat to) {
    Frames& f = TheFrames();
    std::vector<uint8_t> out(kW * kH * 4);
    SwsContext* ctx = sws_getContext(kW, kH, from, kW, kH, to, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t* src[4] = {from == AV_PIX_FMT_UYVY422 ? f.uyvy.data() : f.bgra.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {int(from == AV_PIX_FMT_UYVY422 ? 2 * kW : 4 * kW), 0, 0, 0};
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(to == AV_PIX_FMT_UYVY422 ? 2 * kW : 4 * kW), 0, 0, 0};
    for (auto _ : state) {
        sws_scale(ctx, src, srcStride, 0, kH, dst, dstStride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(ctx);
    Record(state, "");
}
void BM_Swscale_UyvyToBgra(benchmark::State& s) { Swscale(s, AV_PIX_FMT_UYVY422, AV_PIX_FMT_BGRA); }
void BM_Swscale_BgraToUyvy(benchmark::State& s) { Swscale(s, AV_PIX_FMT_BGRA, AV_PIX_FMT_UYVY422); }

BENCHMARK(BM_UyvyToRgb32_Style0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UyvyToRgb32_Style0_AllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Libyuv_UyvyToArgb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Swscale_UyvyToBgra)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rgb32ToUyvy_Style0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rgb32ToUyvy_Style0_AllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rgb32ToUyva_Style1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rgb32ToUyva_Style1_AllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Libyuv_ArgbToUyvy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Swscale_BgraToUyvy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Collects each run's real time so the ratios can be printed after all benchmarks.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred) Rates()[r.benchmark_name()] = double(kW) * kH / (r.GetAdjustedRealTime() / 1e3) / 1e6;
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto ratio = [](const char* ours, const char* peer) {
            const auto& r = Rates();
            const auto a = r.find(ours), b = r.find(peer);
            if (a != r.end() && b != r.end())
                std::printf("%-40s / %-28s = %.2f\n", ours, peer, a->second / b->second);
        };
        for (const char* o : {"BM_UyvyToRgb32_Style0/real_time", "BM_UyvyToRgb32_Style0_AllThreads/real_time"}) {
            ratio(o, "BM_Libyuv_UyvyToArgb/real_time");
            ratio(o, "BM_Swscale_UyvyToBgra/real_time");
        }
        for (const char* o : {"BM_Rgb32ToUyvy_Style0/real_time", "BM_Rgb32ToUyvy_Style0_AllThreads/real_time",
                              "BM_Rgb32ToUyva_Style1/real_time", "BM_Rgb32ToUyva_Style1_AllThreads/real_time"}) {
            ratio(o, "BM_Libyuv_ArgbToUyvy/real_time");
            ratio(o, "BM_Swscale_BgraToUyvy/real_time");
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
