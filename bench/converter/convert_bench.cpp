// Wall time of a 60 s 720 x 576 DV AVI (PCM 48 kHz) converted to the 6.5 Mbit/s MPEG-2 program stream through
// the converter's graph (the same builder as output format 2), against the equivalent ffmpeg command
// (mpeg2video 6.5 Mbit/s, mp2 192 kbit/s, -f vob, one thread) on the same file in the same run. Rounds are
// interleaved; the best of each side and the ratio are printed (goal: at most 1.1x ffmpeg's time).
// Usage: convert_bench [work folder] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/graph/graph.h"
#include "app/graph/video_graph.h"
#include "platform/com/objbase.h"
#include "platform/com/ptr.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point a) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

bool Sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string BinDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

double OurSeconds(const std::string& in, const std::string& out) {
    fs::remove(out);
    const auto t0 = std::chrono::steady_clock::now();
    const std::u16string win = Wide(in), wout = Wide(out);
    HRESULT hr = BuildMpegGraph(reinterpret_cast<LPCWSTR>(win.c_str()), reinterpret_cast<LPCWSTR>(wout.c_str()),
                                nullptr, 0, 6500000, 3, 0);
    if (SUCCEEDED(hr)) hr = RunGraph();
    LONG code = 0;
    if (SUCCEEDED(hr)) {
        com::Ptr<IMediaEvent> events;
        hr = CurrentGraph->QueryInterface(IID_IMediaEvent, events.PutVoid());
        if (SUCCEEDED(hr)) hr = events->WaitForCompletion(INFINITE, &code);
    }
    DestroyGraph();
    const double s = Seconds(t0);
    if (FAILED(hr) || code != EC_COMPLETE) {
        std::fprintf(stderr, "our conversion failed [%x], event %d\n", static_cast<unsigned>(hr), static_cast<int>(code));
        std::exit(1);
    }
    return s;
}

// The command of the goal, and the same with the encoder settings the converter gives its MPEG encoder for a DV
// source (GOP 13, two B-pictures, search range 20, interlaced DCT bottom field first, VBR up to 9.75 Mbit/s).
const char* const kPlain = "-c:v mpeg2video -b:v 6500k";
const char* const kSameSettings = "-c:v mpeg2video -b:v 6500k -g 13 -bf 2 -me_range 20 -flags +ildct -top 0 "
                                  "-intra_vlc 1 -maxrate 9750k -bufsize 1835008";

double FfmpegSeconds(const std::string& in, const std::string& out, const char* video) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!Sh("ffmpeg -nostdin -v error -y -threads 1 -i '" + in + "' -threads 1 " + video +
            " -c:a mp2 -b:a 192k -ar 48000 -f vob '" + out + "'")) {
        std::fprintf(stderr, "ffmpeg failed\n");
        std::exit(1);
    }
    return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp/convert_bench";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    fs::create_directories(dir);
    setenv("MIVO_REGISTRY", (dir + "/registry.txt").c_str(), 1);
    setenv("MIVO_UI", "headless", 1);
    setenv("MIVO_PRIORITIES", "recorded", 1);
    const std::string bin = BinDir();
    for (const char* server : {"quartz.so", "qmedia.so", "oxelAudio.so", "oxelVideo.so", "oxelEncode.so",
                               "SampleRater.so"}) {
        if (!Sh("'" + bin + "/regsvr' '" + bin + "/" + server + "' >/dev/null")) {
            std::fprintf(stderr, "cannot register %s\n", server);
            return 1;
        }
    }
    const std::string in = dir + "/source_dv.avi";
    if (!fs::exists(in) &&
        !Sh("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi "
            "-i sine=frequency=440:sample_rate=48000 -t 60 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 "
            "-f avi '" + in + "'")) {
        std::fprintf(stderr, "cannot make %s\n", in.c_str());
        return 1;
    }
    CoInitialize(nullptr);
    double ours = 1e9, plain = 1e9, same = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const double a = OurSeconds(in, dir + "/ours.mpg");
        const double b = FfmpegSeconds(in, dir + "/ffmpeg.mpg", kPlain);
        const double c = FfmpegSeconds(in, dir + "/ffmpeg_same.mpg", kSameSettings);
        std::printf("round %d: ours %.2f s, ffmpeg %.2f s, ffmpeg with our encoder settings %.2f s\n", r + 1, a, b, c);
        ours = std::min(ours, a);
        plain = std::min(plain, b);
        same = std::min(same, c);
    }
    std::printf("DV AVI 60 s 720x576 -> MPEG-2 PS 6.5 Mbit/s, best rounds: ours %.2f s; ffmpeg %.2f s, ratio %.2fx "
                "(goal <= 1.1x); ffmpeg with our encoder settings %.2f s, ratio %.2fx\n",
                ours, plain, ours / plain, same, ours / same);
    CoUninitialize();
    return 0;
}
