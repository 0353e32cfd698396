// Frames per second of the engine decoding to full-size YUY2 on one thread, against
// ffmpeg -threads 1 on the same stream in the same run; the ratio is printed. Both sides count
// processor time (the machine is shared), in interleaved rounds (ours, then ffmpeg's), each side's
// best round.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/mpegvideo/core.h"

namespace {

struct StreamDef {
    const char* name;
    int width, height, frames;
    const char* args;
};

const StreamDef kStreams[] = {
    {"pal_6500k", 720, 576, 100,
     "-c:v mpeg2video -b:v 6500k -maxrate 9000k -bufsize 1835k -g 12 -bf 2"},
    {"hd_1080i", 1920, 1080, 50,
     "-c:v mpeg2video -b:v 25M -maxrate 40M -bufsize 9781248 -flags +ildct+ilme -top 1 -g 12 -bf 2"},
};

std::string Run(const std::string& cmd) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string MakeStream(const StreamDef& s) {
    std::string path = "/tmp/mivo-bench-mpegvideo-" + std::string(s.name) + ".m2v";
    std::ifstream probe(path);
    if (!probe.good()) {
        Run("ffmpeg -y -v error -f lavfi -i \"testsrc2=size=" + std::to_string(s.width) + "x" +
            std::to_string(s.height) + ":rate=25,noise=alls=12:allf=t+u\" -frames:v " +
            std::to_string(s.frames) + " " + s.args + " -f mpeg2video " + path);
    }
    return path;
}

std::vector<std::vector<uint8_t>> Split(const std::vector<uint8_t>& es) {
    std::vector<std::vector<uint8_t>> out;
    size_t start = 0;
    bool picture = false;
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
        uint8_t c = es[i + 3];
        if ((c == 0xB3 || c == 0xB8 || c == 0x00) && picture) {
            out.emplace_back(es.begin() + long(start), es.begin() + long(i));
            start = i;
            picture = false;
        }
        if (c == 0x00) picture = true;
    }
    out.emplace_back(es.begin() + long(start), es.end());
    for (auto& b : out) b.insert(b.end(), {0, 0, 1, 0xB9, 0, 0, 0, 0});
    return out;
}

// ffmpeg decodes the stream this many times in one run, so that its 10 ms user-time steps weigh little.
constexpr int kFfmpegLoops = 5;

// Processor time of this thread: like ffmpeg's user time, it leaves out the time other processes
// of the shared machine take.
double ThreadSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// ffmpeg's user time for decoding the stream kFfmpegLoops times on one thread (0 if it failed).
// `output` is empty for its own planar pictures, or options that make it write YUY2 pictures too.
double FfmpegSeconds(const std::string& path, const std::string& output = "") {
    std::string out = Run("ffmpeg -nostdin -hide_banner -nostats -benchmark -threads 1 -stream_loop " +
                          std::to_string(kFfmpegLoops - 1) + " -i " + path + " " + output + " -f null -");
    auto pos = out.find("utime=");
    return pos == std::string::npos ? 0 : std::atof(out.c_str() + pos + 6);
}

// Rounds of the peer comparison: each round times our kFfmpegLoops passes and then one ffmpeg
// run, so both sides see the same load of the shared machine; each side's best round counts.
constexpr int kRounds = 5;

void BM_Decode(benchmark::State& state, const StreamDef* def) {
    std::string path = MakeStream(*def);
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> es((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto pictures = Split(es);
    std::vector<uint8_t> bitmap(size_t(def->width) * def->height * 2);
    mpv::VideoDecoderCore core;
    core.routines = &mpv::SelectRoutineTable(mpv::ProcessCpuFeatures());
    core.Init();
    int32_t consumed;
    // Stores are made once, as in a real graph; each pass restarts the stream. Returns the thread
    // time of the pass and the frames it output.
    auto pass = [&](int64_t& frames) {
        const double t0 = ThreadSeconds();
        int64_t n = 0;
        core.DecodeStream(0, pictures[0].data(), int32_t(pictures[0].size() - 8), nullptr, 3, &consumed);
        for (size_t i = 1; i < pictures.size(); ++i)
            n += core.DecodeStream(1, pictures[i].data(), int32_t(pictures[i].size() - 8), bitmap.data(), 3,
                                   &consumed);
        n += core.DecodeStream(-1, pictures[0].data(), 0, bitmap.data(), 3, &consumed);
        frames = n;
        return ThreadSeconds() - t0;
    };
    double best = 0;  // fastest pass over the stream (thread time): the machine is shared
    int64_t framesPerPass = 0;
    for (auto _ : state) {
        const double t = pass(framesPerPass);
        if (best == 0 || t < best) best = t;
    }
    state.counters["frames/s"] = best > 0 ? double(framesPerPass) / best : 0;
    // The ratio that counts is against ffmpeg's decode alone (it writes no YUY2 picture, we do);
    // the one against ffmpeg writing YUY2 as well is printed beside it.
    double oursBest = 0, ffBest = 0, ffYuy2Best = 0;
    for (int round = 0; round < kRounds; ++round) {
        double t = 0;
        for (int k = 0; k < kFfmpegLoops; ++k) t += pass(framesPerPass);
        if (oursBest == 0 || t < oursBest) oursBest = t;
        const double ff = FfmpegSeconds(path);
        if (ff > 0 && (ffBest == 0 || ff < ffBest)) ffBest = ff;
        const double ffYuy2 = FfmpegSeconds(path, "-pix_fmt yuyv422 -filter_threads 1");
        if (ffYuy2 > 0 && (ffYuy2Best == 0 || ffYuy2 < ffYuy2Best)) ffYuy2Best = ffYuy2;
    }
    if (ffBest > 0 && oursBest > 0) {
        const double ours = double(kFfmpegLoops) * double(framesPerPass) / oursBest;
        const double ffFps = double(kFfmpegLoops) * double(pictures.size()) / ffBest;
        state.counters["interleaved_frames/s"] = ours;
        state.counters["ffmpeg_frames/s"] = ffFps;
        state.counters["ratio"] = ours / ffFps;
        std::printf("%s: engine %.1f frames/s, ffmpeg -threads 1 %.1f frames/s, ratio %.2f\n", def->name,
                    ours, ffFps, ours / ffFps);
        if (ffYuy2Best > 0) {
            const double ffYuy2Fps = double(kFfmpegLoops) * double(pictures.size()) / ffYuy2Best;
            state.counters["ratio_vs_yuy2_peer"] = ours / ffYuy2Fps;
            std::printf("%s: ffmpeg -threads 1 writing YUY2 too %.1f frames/s, ratio %.2f\n", def->name,
                        ffYuy2Fps, ours / ffYuy2Fps);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const StreamDef& s : kStreams)
        benchmark::RegisterBenchmark((std::string("decode_yuy2/") + s.name).c_str(), BM_Decode, &s)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
