// Frames per second of DVC_Encode on one thread for DV25 625/50 from planar 4:2:0, next to
// ffmpeg's dvvideo encoder with -threads 1 on the same pictures, both by processor time (a loaded
// machine stretches wall-clock times); prints the ratio and the PSNR of ffmpeg's decode of both
// encodings against the source.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/dv/encoder/dvenc.h"

namespace {

constexpr size_t kPicture = 720 * 576 * 3 / 2;
constexpr uint32_t kFrameBytes = 144000;
const char* kSource = "/tmp/mivo_bench_dvenc_src.yuv";

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> Source() {
    std::ifstream probe(kSource, std::ios::binary);
    if (!probe) {
        const std::string cmd = std::string("ffmpeg -y -v error -f lavfi -i testsrc2=size=720x576:rate=25,noise=alls=12:allf=t+u "
                                            "-frames:v 100 -pix_fmt yuv420p -f rawvideo ") + kSource;
        if (std::system(cmd.c_str()) != 0) return {};
    }
    return ReadAll(kSource);
}

double RunSeconds(const std::string& cmd) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string FfmpegEncode(const std::string& extra) {
    return std::string("ffmpeg -y -v error -threads 1 -f rawvideo -pix_fmt yuv420p -s 720x576 -r 25 -i ") + kSource + extra +
           " -c:v dvvideo -threads 1 -f dv /tmp/mivo_bench_dvenc_ref.dv >/dev/null 2>&1";
}

// User and system time of the finished child processes (their own children included).
double ChildCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double RunCpuSeconds(const std::string& cmd) {
    const double t0 = ChildCpuSeconds();
    if (std::system(cmd.c_str()) != 0) return -1;
    return ChildCpuSeconds() - t0;
}

// ffmpeg's encoding rate by processor time without its start-up: all frames minus one frame.
double FfmpegFps(size_t frames) {
    const double all = RunCpuSeconds(FfmpegEncode(""));
    const double one = RunCpuSeconds(FfmpegEncode(" -frames:v 1"));
    if (all <= 0 || one < 0 || all <= one) return 0;
    return double(frames - 1) / (all - one);
}

double ProcessorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// PSNR over all frames of ffmpeg's decode of a DV file against the source.
double DecodedPsnr(const std::string& dv, const std::vector<uint8_t>& src) {
    const std::string out = dv + ".yuv";
    if (RunSeconds("ffmpeg -y -v quiet -f dv -i " + dv + " -f rawvideo -pix_fmt yuv420p " + out) < 0) return 0;
    const auto dec = ReadAll(out);
    const size_t n = std::min(dec.size(), src.size());
    if (!n) return 0;
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(dec[i]) - double(src[i]);
        se += d * d;
    }
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

void BM_Encode(benchmark::State& state) {
    const auto src = Source();
    if (src.size() < kPicture) {
        state.SkipWithError("no source");
        return;
    }
    const size_t frames = src.size() / kPicture;
    DVC_Params p{};
    p.type = dvc::DVC_TYPE_DV625;
    DVC_Encode(dvc::DVC_CMD_OPEN, 0, &p);
    std::vector<uint8_t> dv(frames * kFrameBytes, 0xFF);
    double ours = 0, peer = 0;
    for (auto _ : state) {
        // Each side encodes the clip five times, alternately, and its best run counts: on a shared
        // machine the best run is the one least disturbed.
        for (int round = 0; round < 5; ++round) {
            const double t0 = ProcessorSeconds();
            for (size_t f = 0; f < frames; ++f) {
                p.input = const_cast<uint8_t*>(src.data() + f * kPicture);
                p.output = dv.data() + f * kFrameBytes;
                p.quality = 63;
                benchmark::DoNotOptimize(DVC_Encode(dvc::DVC_CMD_PROCESS, 0, &p));
            }
            ours = std::max(ours, double(frames) / (ProcessorSeconds() - t0));
            peer = std::max(peer, FfmpegFps(frames));
        }
    }
    DVC_Encode(dvc::DVC_CMD_CLOSE, 0, &p);
    RunSeconds(FfmpegEncode(""));  // leave the whole file for the PSNR
    state.counters["frames/s"] = ours;
    state.counters["ffmpeg frames/s"] = peer;
    {
        std::ofstream o("/tmp/mivo_bench_dvenc_ours.dv", std::ios::binary);
        o.write(reinterpret_cast<const char*>(dv.data()), std::streamsize(dv.size()));
    }
    state.counters["PSNR"] = DecodedPsnr("/tmp/mivo_bench_dvenc_ours.dv", src);
    state.counters["ffmpeg PSNR"] = DecodedPsnr("/tmp/mivo_bench_dvenc_ref.dv", src);
    state.SetLabel("dv25_625");
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    struct Reporter : benchmark::ConsoleReporter {
        void ReportRuns(const std::vector<Run>& runs) override {
            ConsoleReporter::ReportRuns(runs);
            for (const auto& r : runs) {
                auto get = [&](const char* k) {
                    auto it = r.counters.find(k);
                    return it == r.counters.end() ? 0.0 : double(it->second.value);
                };
                const double ours = get("frames/s"), peer = get("ffmpeg frames/s");
                if (peer > 0)
                    std::printf("%s: %.1f frames/s, ffmpeg %.1f frames/s (processor time), ratio %.2fx; PSNR %.2f dB, "
                                "ffmpeg %.2f dB\n",
                                r.report_label.c_str(), ours, peer, ours / peer, get("PSNR"), get("ffmpeg PSNR"));
            }
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
