// Frames per second of DVC_Decode on one thread (full size, packed U Y V Y) for DV25 625/50 and
// DVCPRO50 625/50, next to ffmpeg's decoder with -threads 1 on the same file; prints the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/dv/decoder/dvdec.h"

namespace {

struct Clip {
    const char* name;
    const char* args;
    uint8_t type;
    uint32_t frameBytes;
};

const Clip kClips[] = {
    {"dv25_625", "-f lavfi -i testsrc2=size=720x576:rate=25,noise=alls=12:allf=t+u -t 8 -c:v dvvideo -pix_fmt yuv420p -f dv", 1, 144000},
    {"dvcpro50_625", "-f lavfi -i testsrc2=size=720x576:rate=25,noise=alls=12:allf=t+u -t 8 -c:v dvvideo -pix_fmt yuv422p -f dv", 7, 288000},
};

std::string PathOf(const Clip& c) { return std::string("/tmp/mivo_bench_8s_") + c.name + ".dv"; }

std::vector<uint8_t> Load(const Clip& c) {
    const std::string path = PathOf(c);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const std::string cmd = std::string("ffmpeg -y -v error ") + c.args + " " + path;
        if (std::system(cmd.c_str()) != 0) return {};
        in.open(path, std::ios::binary);
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

double RunSeconds(const std::string& cmd) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ffmpeg's decoding rate without its start-up: the time of all frames minus the time of one.
double FfmpegFps(const Clip& c, size_t frames) {
    const std::string base = std::string("ffmpeg -v error -threads 1 -i ") + PathOf(c);
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const double all = RunSeconds(base + " -f null - >/dev/null 2>&1");
        const double one = RunSeconds(base + " -frames:v 1 -f null - >/dev/null 2>&1");
        if (all <= 0 || one < 0 || all <= one) continue;
        const double fps = double(frames - 1) / (all - one);
        if (fps > best) best = fps;
    }
    return best;
}

void BM_Decode(benchmark::State& state) {
    const Clip& c = kClips[state.range(0)];
    const auto dv = Load(c);
    if (dv.empty()) {
        state.SkipWithError("no media");
        return;
    }
    const size_t frames = dv.size() / c.frameBytes;
    DVC_Params p{};
    p.type = c.type;
    DVC_Decode(dvc::DVC_CMD_OPEN, 0, &p);
    p.value = uint16_t(dvc::DVC_FMT_YUV422);
    DVC_Decode(dvc::DVC_CMD_SET, dvc::DVC_PROP_FORMAT, &p);
    p.value = uint16_t(int16_t(dvc::DVC_LAYOUT_UYVY));
    DVC_Decode(dvc::DVC_CMD_SET, dvc::DVC_PROP_LAYOUT, &p);
    std::vector<uint8_t> picture(720 * 576 * 2);
    p.output = picture.data();
    size_t i = 0, decoded = 0;
    for (auto _ : state) {
        p.input = const_cast<uint8_t*>(dv.data() + (i++ % frames) * c.frameBytes);
        p.quality = 63;
        benchmark::DoNotOptimize(DVC_Decode(dvc::DVC_CMD_PROCESS, 0, &p));
        ++decoded;
    }
    DVC_Decode(dvc::DVC_CMD_CLOSE, 0, &p);
    state.counters["frames/s"] = benchmark::Counter(double(decoded), benchmark::Counter::kIsRate);
    const double peer = FfmpegFps(c, frames);
    state.counters["ffmpeg frames/s"] = peer;
    state.SetLabel(c.name);
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Ratio lines after the table: ours / ffmpeg.
    struct Reporter : benchmark::ConsoleReporter {
        void ReportRuns(const std::vector<Run>& runs) override {
            ConsoleReporter::ReportRuns(runs);
            for (const auto& r : runs) {
                auto ours = r.counters.find("frames/s");
                auto peer = r.counters.find("ffmpeg frames/s");
                if (ours != r.counters.end() && peer != r.counters.end() && peer->second.value > 0)
                    std::printf("%s: %.1f frames/s, ffmpeg %.1f frames/s, ratio %.2fx\n", r.report_label.c_str(),
                                ours->second.value, peer->second.value, ours->second.value / peer->second.value);
            }
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
