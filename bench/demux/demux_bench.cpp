// The demultiplexer core against libavformat, both in this process, on a 200 MB transport stream and program
// stream (MPEG-2 video, MPEG audio): every video picture and audio frame of the file handed out, ours through
// GetNextFrame on one reader thread per stream, libavformat through av_read_frame with its MPEG parsers splitting
// the same pictures and frames. Processor time of the whole process (our parsing and reader threads together;
// libavformat runs on one), interleaved rounds, best round of each. Rows for bench/run.
// Usage: demux [work folder]   (the media is made once in process and kept there)
//        demux --ours-only FILE  (one run of ours, for a profiler)
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "bench_table.h"
#include "demux_media.h"
#include "filters/demux/demultiplexer.h"

using namespace demux;
namespace fs = std::filesystem;
using mivo::bench::ProcessSeconds;

namespace {

struct Counts {
    int64_t frames = 0;
    int64_t bytes = 0;
};

// Every frame of the file's first video and first audio stream.
Counts OurRun(const std::string& file, bool transport) {
    auto* d = new CDemultiplexer();
    int32_t n = 0;
    if (FAILED(d->OpenFile(file.c_str(), 0, &n))) {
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
    std::vector<Counts> counts(ids.size());
    std::vector<std::thread> readers;
    for (size_t i = 0; i < ids.size(); ++i)
        readers.emplace_back([d, id = ids[i], c = &counts[i]] {
            int32_t flags, len, off;
            uint8_t* p;
            int64_t t, e;
            while (SUCCEEDED(d->GetNextFrame(id, &flags, &p, &len, &off, &t, &e))) {
                ++c->frames;
                c->bytes += len;
            }
        });
    for (auto& r : readers) r.join();
    d->StopParsing();
    d->Release();
    Counts all;
    for (auto& c : counts) {
        all.frames += c.frames;
        all.bytes += c.bytes;
    }
    return all;
}

Counts PeerRun(const std::string& file) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) < 0) {
        std::fprintf(stderr, "libavformat cannot open %s\n", file.c_str());
        std::exit(1);
    }
    avformat_find_stream_info(ctx, nullptr);
    const int video = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (int(i) != video && int(i) != audio) ctx->streams[i]->discard = AVDISCARD_ALL;
    AVPacket* packet = av_packet_alloc();
    Counts c;
    while (av_read_frame(ctx, packet) >= 0) {
        if (packet->stream_index == video || packet->stream_index == audio) {
            ++c.frames;
            c.bytes += packet->size;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&ctx);
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    if (argc > 2 && std::strcmp(argv[1], "--ours-only") == 0) {
        const std::string f = argv[2];
        const bool transport = f.size() > 3 && f.compare(f.size() - 3, 3, ".ts") == 0;
        const double t0 = ProcessSeconds();
        const Counts c = OurRun(f, transport);
        std::printf("%lld frames, %lld bytes, %.3f s processor time\n", (long long)c.frames, (long long)c.bytes,
                    ProcessSeconds() - t0);
        return 0;
    }
    const std::string dir = argc > 1 ? argv[1] : "/tmp/mivo-demux-bench";
    fs::create_directories(dir);
    const int rounds = mivo::bench::Rounds(3);
    struct {
        const char* name;
        const char* format;
        bool transport;
        const char* label;
    } kinds[] = {{"bench.ts", "mpegts", true, "transport stream"}, {"bench.mpg", "vob", false, "program stream"}};
    for (auto& k : kinds) {
        const std::string f = mivo::bench::DemuxMedia(dir, k.name, k.format);
        const double mb = double(fs::file_size(f)) / 1e6;
        Counts ours, peer;
        double bestOurs = 0, bestPeer = 0;
        for (int r = 0; r < rounds; ++r) {
            double t0 = ProcessSeconds();
            ours = OurRun(f, k.transport);
            const double o = ProcessSeconds() - t0;
            t0 = ProcessSeconds();
            peer = PeerRun(f);
            const double p = ProcessSeconds() - t0;
            if (r == 0 || o < bestOurs) bestOurs = o;
            if (r == 0 || p < bestPeer) bestPeer = p;
        }
        char caseName[160], quality[160];
        std::snprintf(caseName, sizeof caseName, "core, %s %.0f MB, MPEG-2 video + MPEG audio, every frame", k.label,
                      mb);
        std::snprintf(quality, sizeof quality, "frames ours %lld, peer %lld; payload ours %.1f MB, peer %.1f MB",
                      (long long)ours.frames, (long long)peer.frames, double(ours.bytes) / 1e6,
                      double(peer.bytes) / 1e6);
        mivo::bench::Row("demux", caseName, mivo::bench::Rate(mb, bestOurs, "MB/s"),
                         "libavformat av_read_frame (MPEG parsers split pictures and frames) " +
                             mivo::bench::Rate(mb, bestPeer, "MB/s"),
                         bestPeer / bestOurs, quality);
        std::fprintf(stderr, "%s: processor time of the best round: ours %.3f s (all threads), libavformat %.3f s\n",
                     k.name, bestOurs, bestPeer);
    }
    return 0;
}
