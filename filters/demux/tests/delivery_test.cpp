// Delivery through the output pins: samples against ffmpeg's and ffprobe's view of the same streams, LPCM
// conversion, format changes, the pass-through outputs, seeking and stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "filters/demux/tests/filter_fixture.h"

using namespace demux;
using namespace demuxtest;
using mivo::testing::MakeMedia;
using mivo::testing::ReadFileBytes;
using mivo::testing::Run;
using mivo::testing::ScratchPath;

namespace {

class Delivery : public DemuxGraphTest {};

struct Packet {
    int64_t pts, dts;  // 100 ns (x 10000 / 90), kNoTime when absent
    size_t size;
    bool key;
};

int64_t To100ns(const std::string& v) { return v == "N/A" || v.empty() ? kNoTime : std::stoll(v) * 10000 / 90; }

// ffprobe's packets of one stream, in file order.
std::vector<Packet> Packets(const std::string& file, const std::string& select) {
    auto r = Run("ffprobe -v error -select_streams " + select + " -show_entries packet=pts,dts,size,flags -of csv=p=0 '" +
                 file + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<Packet> out;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ls(line);
        std::string cell;
        while (std::getline(ls, cell, ',')) f.push_back(cell);
        if (f.size() < 4) continue;
        out.push_back({To100ns(f[0]), To100ns(f[1]), size_t(std::stoul(f[2])), f[3].find('K') != std::string::npos});
    }
    return out;
}

std::vector<uint8_t> FfmpegCopy(const std::string& in, const std::string& map, const std::string& format,
                                const std::string& name) {
    const std::string out = ScratchPath(name);
    auto r = Run("ffmpeg -y -nostdin -v error -i '" + in + "' -map " + map + " -c copy -f " + format + " '" + out + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return ReadFileBytes(out);
}

// Reader -> demultiplexer -> a capture sink on each of the first `outputs` pins, run to the end.
struct PullRun {
    Graph g;
    FilterHolder h;
    std::vector<CaptureSink*> sinks;
    explicit PullRun(const std::string& file, int outputs = 2) {
        IBaseFilter* reader = g.Reader(file);
        EXPECT_EQ(g.graph->AddFilter(h.Base(), u"Demux"), S_OK);
        EXPECT_EQ(g.graph->ConnectDirect(FirstPin(reader), h.f->InputPin(), nullptr), S_OK);
        for (int i = 0; i < outputs && i < h.f->OutputCount(); ++i) {
            sinks.push_back(g.Sink(i == 0 ? u"Sink 0" : i == 1 ? u"Sink 1" : u"Sink 2"));
            EXPECT_EQ(g.graph->ConnectDirect(h.f->OutputPin(i), sinks.back()->Pin(), nullptr), S_OK) << i;
        }
    }
};

std::string PsMp2() {
    const std::string p = ScratchPath("ps_mp2.mpg");
    MakeMedia(p, kTestVideo + kTone48 + "-t 3 -c:v mpeg2video -b:v 1M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 -f vob");
    return p;
}

std::string VobAc3() {
    const std::string p = ScratchPath("vob_ac3.vob");
    MakeMedia(p, kTestVideo + kTone48 + "-t 3 -c:v mpeg2video -b:v 1M -g 12 -bf 2 -c:a ac3 -b:a 192k -ac 2 -f vob");
    return p;
}

}  // namespace

// Every video sample is one picture as ffprobe lists the packets, stamped from the common start; every audio
// sample is one frame, byte-exact.
TEST_F(Delivery, SamplesAreTheStreamsFrames) {
    struct Case {
        std::string file;
        std::string audioFormat;
        bool headerApart;  // the first sequence header only describes the stream (transport streams)
    } cases[] = {{PsMp2(), "mp2", false}, {VobAc3(), "ac3", false}, {Ts1(), "mp2", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PullRun run(c.file);
        ASSERT_EQ(run.sinks.size(), 2u);
        ASSERT_TRUE(run.g.RunToCompletion());
        auto video = run.sinks[0]->Samples();
        auto audio = run.sinks[1]->Samples();
        auto vp = Packets(c.file, "v:0");
        auto ap = Packets(c.file, "a:0");
        ASSERT_FALSE(vp.empty());
        // The video pin leads: its first picture's presentation time is the common start, and the audio pin
        // drops the frames before it. Video samples carry their decode times, counted from that picture.
        const int64_t common = vp[0].pts;
        size_t skipped = 0, skippedBytes = 0;
        for (; skipped < ap.size() && ap[skipped].pts < common; ++skipped) skippedBytes += ap[skipped].size;
        ASSERT_EQ(video.size(), vp.size());
        ASSERT_EQ(audio.size() + skipped, ap.size());
        // The bytes: ffmpeg's copies, the video of a transport stream from its first GOP on.
        auto refV = FfmpegCopy(c.file, "0:v", "mpeg2video", "delivery_v.m2v");
        size_t header = 0;
        if (c.headerApart) {
            const uint8_t gop[4] = {0, 0, 1, 0xB8};
            header = size_t(std::search(refV.begin(), refV.end(), gop, gop + 4) - refV.begin());
        }
        EXPECT_TRUE(run.sinks[0]->Bytes() == std::vector<uint8_t>(refV.begin() + std::ptrdiff_t(header), refV.end()));
        EXPECT_EQ(video[0].bytes.size() + header, vp[0].size);
        auto refA = FfmpegCopy(c.file, "0:a", c.audioFormat, "delivery_a.raw");
        EXPECT_TRUE(run.sinks[1]->Bytes() == std::vector<uint8_t>(refA.begin() + std::ptrdiff_t(skippedBytes), refA.end()));
        for (size_t i = 1; i < video.size(); ++i) ASSERT_EQ(video[i].bytes.size(), vp[i].size) << i;
        for (size_t i = 0; i < audio.size(); ++i) ASSERT_EQ(audio[i].bytes.size(), ap[skipped + i].size) << i;
        // Flags: a discontinuity first, sync points on the I pictures.
        EXPECT_TRUE(video[0].discontinuity);
        EXPECT_TRUE(audio[0].discontinuity);
        for (size_t i = 1; i < video.size(); ++i) EXPECT_FALSE(video[i].discontinuity) << i;
        for (size_t i = 0; i < video.size(); ++i) EXPECT_EQ(video[i].sync, vp[i].key) << i;
        // Times from one common start: the video's first picture starts at 0.
        ASSERT_EQ(video[0].timeResult, S_OK);
        EXPECT_EQ(video[0].start, 0);
        for (size_t i = 0; i < video.size(); ++i) {
            ASSERT_EQ(video[i].timeResult, S_OK) << i;
            EXPECT_EQ(video[i].start, vp[i].dts - vp[0].dts) << i;
            if (HasFailure()) break;
        }
        for (size_t i = 0; i < audio.size(); ++i) {
            EXPECT_EQ(audio[i].start, ap[skipped + i].pts - common) << i;
            if (HasFailure()) break;
        }
    }
}
