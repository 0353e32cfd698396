// Demultiplexing throughput (MB/s) of a 200 MB transport stream and program stream, against
// `ffmpeg -c copy -f null` on the same files in the same run; prints the ratio (goal: at least 1.0x).
// Usage: demux_bench [work folder]   (media is made once with ffmpeg and kept there)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "filters/demux/demultiplexer.h"

using namespace demux;
namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point a) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

bool Sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// A 20 MB piece repeated to 200 MB: the demultiplexer's work does not depend on the content.
std::string Make(const std::string& dir, const std::string& name, const std::string& format) {
    std::string out = dir + "/" + name;
    if (fs::exists(out) && fs::file_size(out) > 150u << 20) return out;
    std::string piece = dir + "/piece_" + name;
    Sh("ffmpeg -y -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25,noise=alls=20:allf=t+u "
       "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 16 -c:v mpeg2video -b:v 9M -maxrate 9M "
       "-bufsize 1835k -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 -f " + format + " '" + piece + "'");
    std::string cat = "cat";
    for (int i = 0; i < 10; ++i) cat += " '" + piece + "'";
    Sh(cat + " > '" + out + "'");
    return out;
}

double OurSeconds(const std::string& file, bool transport) {
    auto t0 = std::chrono::steady_clock::now();
    auto* d = new CDemultiplexer();
    int32_t count = 0;
    if (FAILED(d->OpenFile(file.c_str(), 0, &count))) {
        std::fprintf(stderr, "cannot open %s\n", file.c_str());
        std::exit(1);
    }
    std::vector<int32_t> ids;
    if (transport) {
        d->CreateStream(0xE0, 1, 1);
        d->CreateStream(0xC0, 0, 1);
        ids = {0xE0, 0xC0};
    } else {
        for (int32_t i = 0; i < d->StreamCount(); ++i) {
            StreamInfo si;
            si.size = sizeof si;
            int32_t id;
            d->GetStreamInfoAt(i, &id, &si);
            ids.push_back(id);
        }
    }
    for (int32_t id : ids) d->StartStreaming(id);
    d->StartParsing();
    std::vector<std::thread> readers;
    for (int32_t id : ids)
        readers.emplace_back([d, id] {
            int32_t flags, len, off;
            uint8_t* p;
            int64_t t, e;
            while (SUCCEEDED(d->GetNextFrame(id, &flags, &p, &len, &off, &t, &e))) {
            }
        });
    for (auto& r : readers) r.join();
    d->StopParsing();
    d->Release();
    return Seconds(t0);
}

double FfmpegSeconds(const std::string& file) {
    auto t0 = std::chrono::steady_clock::now();
    Sh("ffmpeg -nostdin -v error -i '" + file + "' -map 0:v:0 -map 0:a:0 -c copy -f null - ");
    return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp/mivo-demux-bench";
    fs::create_directories(dir);
    struct {
        const char* name;
        const char* format;
        bool transport;
    } kinds[] = {{"bench.ts", "mpegts", true}, {"bench.mpg", "vob", false}};
    for (auto& k : kinds) {
        std::string f = Make(dir, k.name, k.format);
        double mb = double(fs::file_size(f)) / 1e6;
        OurSeconds(f, k.transport);  // warm the page cache
        double ours = OurSeconds(f, k.transport);
        double peer = FfmpegSeconds(f);
        std::printf("%-10s %7.1f MB  ours %8.1f MB/s  ffmpeg %8.1f MB/s  ratio %.2fx\n", k.name, mb, mb / ours,
                    mb / peer, peer / ours);
    }
    return 0;
}
