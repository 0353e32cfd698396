// What the filter tests share: the registry set-up, a graph with its sinks and sources, a filter object held
// by the test, and the streams made by ffmpeg.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filters/demux/filter.h"
#include "filters/demux/tests/graph_filters.h"
#include "platform/com/objbase.h"
#include "platform/com/ptr.h"
#include "platform/dshow/fgmgr.h"
#include "testing/media.h"

namespace demuxtest {

inline void Regsvr(const std::string& library, bool unregister = false) {
    using mivo::testing::BinPath;
    const auto r = mivo::testing::Run("'" + BinPath("regsvr") + "' " + (unregister ? "-u " : "") + "'" +
                                      BinPath(library) + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

class DemuxGraphTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        Regsvr("quartz.so");
        Regsvr("OXELDemux4.so");
    }
    static void TearDownTestSuite() { CoUninitialize(); }
};

// A filter object made here (not through COM), with one reference held by the test.
struct FilterHolder {
    demux::CDemuxNGFilter* f;
    FilterHolder() {
        HRESULT hr = S_OK;
        f = static_cast<demux::CDemuxNGFilter*>(demux::CDemuxNGFilter::CreateInstance(nullptr, &hr));
        f->NonDelegatingAddRef();
    }
    ~FilterHolder() { f->NonDelegatingRelease(); }
    FilterHolder(const FilterHolder&) = delete;
    FilterHolder& operator=(const FilterHolder&) = delete;
    IBaseFilter* Base() { return static_cast<IBaseFilter*>(f); }
};

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::u16string PinName(CBasePin* pin) { return pin ? std::u16string(pin->Name()) : u"<none>"; }

inline std::vector<CMediaType> OfferedTypes(IPin* pin) {
    std::vector<CMediaType> types;
    IEnumMediaTypes* e = nullptr;
    if (FAILED(pin->EnumMediaTypes(&e))) return types;
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    while (e->Next(1, &mt, &got) == S_OK && got == 1) {
        types.emplace_back(*mt);
        DeleteMediaType(mt);
    }
    e->Release();
    return types;
}

// The first pin of a filter (no reference kept: the filter holds it).
inline IPin* FirstPin(IBaseFilter* f) {
    IEnumPins* e = nullptr;
    IPin* pin = nullptr;
    if (SUCCEEDED(f->EnumPins(&e))) {
        ULONG got = 0;
        e->Next(1, &pin, &got);
        e->Release();
    }
    if (pin) pin->Release();
    return pin;
}

// A graph that runs without a clock; filters made through it are released with it.
struct Graph {
    com::Ptr<IGraphBuilder> graph;
    com::Ptr<IMediaControl> control;
    com::Ptr<IMediaEventEx> events;
    std::vector<com::Ptr<IBaseFilter>> owned;

    Graph() {
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
                  S_OK);
        control = graph.As<IMediaControl>();
        events = graph.As<IMediaEventEx>();
        graph.As<IMediaFilter>()->SetSyncSource(nullptr);
    }
    ~Graph() {
        control->Stop();
        control.Reset();
        events.Reset();
        graph.Reset();
    }
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    // The system file reader on `path`, added to the graph.
    IBaseFilter* Reader(const std::string& path) {
        com::Ptr<IBaseFilter> reader;
        EXPECT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reader.PutVoid()),
                  S_OK);
        EXPECT_EQ(reader.As<IFileSourceFilter>()->Load(Wide(path).c_str(), nullptr), S_OK) << path;
        EXPECT_EQ(graph->AddFilter(reader.Get(), u"Reader"), S_OK);
        owned.push_back(reader);
        return reader.Get();
    }
    CaptureSink* Sink(const char16_t* name) {
        auto* sink = new CaptureSink();
        owned.push_back(com::Share<IBaseFilter>(sink));
        EXPECT_EQ(graph->AddFilter(sink, name), S_OK);
        return sink;
    }
    BytePusher* Pusher(const CMediaType& type, std::vector<uint8_t> bytes, LONG chunk) {
        auto* p = new BytePusher(type, std::move(bytes), chunk);
        owned.push_back(com::Share<IBaseFilter>(p));
        EXPECT_EQ(graph->AddFilter(p, u"Pusher"), S_OK);
        return p;
    }
    // Runs until every stream end has arrived (EC_COMPLETE); false on a time-out or another event.
    bool RunToCompletion(int seconds = 120) {
        LONG code = 0;
        LONG_PTR a = 0, b = 0;
        // Events of an earlier run (one that completed before it was stopped) are not this run's.
        while (events->GetEvent(&code, &a, &b, 0) == S_OK) events->FreeEventParams(code, a, b);
        if (FAILED(control->Run())) return false;
        const HRESULT hr = events->GetEvent(&code, &a, &b, seconds * 1000);
        if (FAILED(hr)) return false;
        events->FreeEventParams(code, a, b);
        return code == EC_COMPLETE;
    }
};

// ---- oracles and runs ----

struct Packet {
    int64_t pts, dts;  // 100 ns (x 10000 / 90), kNoTime when absent
    size_t size;
    bool key;
};

inline int64_t To100ns(const std::string& v) {
    return v == "N/A" || v.empty() ? demux::kNoTime : std::stoll(v) * 10000 / 90;
}

// ffprobe's packets of one stream, in file order.
inline std::vector<Packet> Packets(const std::string& file, const std::string& select) {
    auto r = mivo::testing::Run("ffprobe -v error -select_streams " + select +
                                " -show_entries packet=pts,dts,size,flags -of csv=p=0 '" + file + "'");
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

// Of a video stream's packets (file order), the I picture a seek to `target` (presentation time, 100 ns) plays from:
// the last one shown at or before it.
inline size_t KeyAtOrBefore(const std::vector<Packet>& vp, int64_t target) {
    size_t key = 0;
    for (size_t i = 0; i < vp.size(); ++i)
        if (vp[i].key && vp[i].pts <= target) key = i;
    return key;
}

// The elementary stream `es` of those packets from that picture on: what the video pin delivers after the seek.
inline std::vector<uint8_t> StreamFrom(const std::vector<uint8_t>& es, const std::vector<Packet>& vp, int64_t target) {
    size_t at = 0;
    for (size_t i = 0, key = KeyAtOrBefore(vp, target); i < key; ++i) at += vp[i].size;
    return std::vector<uint8_t>(es.begin() + std::ptrdiff_t(at), es.end());
}

// (`inputOptions` go in front of the input, for example a longer probe.)
inline std::vector<uint8_t> FfmpegCopy(const std::string& in, const std::string& map, const std::string& format,
                                       const std::string& name, const std::string& inputOptions = "") {
    const std::string out = mivo::testing::ScratchPath(name);
    auto r = mivo::testing::Run("ffmpeg -y -nostdin -v error " + inputOptions + " -i '" + in + "' -map " + map +
                                " -c copy -f " + format + " '" + out + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return mivo::testing::ReadFileBytes(out);
}

// Reader -> demultiplexer -> a capture sink on each of the first `outputs` pins.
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

// Runs `work` on a thread of its own and gives it `seconds`: work that hangs ends the test program with a
// failure, since its threads hold locks that no clean-up could take.
inline void WithinDeadline(int seconds, const std::string& what, const std::function<void()>& work) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread t([&] {
        work();
        std::lock_guard<std::mutex> l(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> l(m);
    if (!cv.wait_for(l, std::chrono::seconds(seconds), [&] { return done; })) {
        std::fprintf(stderr, "FAILED: %s did not finish within %d s (a hang)\n", what.c_str(), seconds);
        std::fflush(stderr);
        std::_Exit(1);
    }
    l.unlock();
    t.join();
}

// Writes `bytes` to `path` and dates the file an hour back: a finished file, which no reader takes for a recording
// still being written.
inline std::string SettledFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    mivo::testing::WriteFileBytes(path, bytes);
    mivo::testing::SetModifiedAgo(path, 3600);
    return path;
}

// ---- program and elementary streams as tools write them ----

// Calls pes(at, code, length) for each PES packet of the program stream `ps` from `from` on (`at`: where its start
// code is; `length`: its PES_packet_length), stepping over pack headers. `pes` may change the packet's bytes.
template <class Pes>
void ForEachPes(const std::vector<uint8_t>& ps, size_t from, Pes&& pes) {
    for (size_t at = from; at + 9 <= ps.size();) {
        if (!(ps[at] == 0 && ps[at + 1] == 0 && ps[at + 2] == 1)) {
            ++at;
            continue;
        }
        const uint8_t code = ps[at + 3];
        if (code == 0xBA) {
            at += (ps[at + 4] & 0xC0) == 0x40 ? 14 + (ps[at + 13] & 7) : 12;
            continue;
        }
        if (code < 0xBB) {
            at += 4;
            continue;
        }
        const size_t length = size_t(ps[at + 4]) << 8 | ps[at + 5];
        pes(at, code, length);
        at += 6 + length;
    }
}

// The program stream with the time stamps of its PES packets (of every stream, or of its audio only) turned into
// stuffing bytes, as a tool that writes no stamps leaves them: the header keeps its length, the fields after the
// stamps move up.
inline std::vector<uint8_t> WithoutStamps(std::vector<uint8_t> ps, bool audioOnly) {
    ForEachPes(ps, 0, [&](size_t at, uint8_t code, size_t) {
        const bool audio = code >= 0xC0 && code <= 0xDF, video = code >= 0xE0 && code <= 0xEF;
        if ((audio || (video && !audioOnly)) && (ps[at + 6] & 0xC0) == 0x80 && (ps[at + 7] & 0xC0)) {
            const size_t stamps = (ps[at + 7] & 0xC0) == 0xC0 ? 10 : 5, data = ps[at + 8];
            uint8_t* fields = &ps[at + 9];
            std::memmove(fields, fields + stamps, data - stamps);
            std::memset(fields + data - stamps, 0xFF, stamps);
            ps[at + 7] &= 0x3F;
        }
    });
    return ps;
}

// The pictures of an elementary stream in decode order: where each one's packet begins (with the sequence and GOP
// headers before it, as ffprobe cuts them), its coding type and its index in display order (GOPs one after the
// other, each picture at its temporal reference in its GOP).
struct Picture {
    size_t offset;
    int type;
    size_t display;
};
inline std::vector<Picture> PicturesOf(const std::vector<uint8_t>& es) {
    std::vector<Picture> pictures;
    size_t gopStart = 0, inGop = 0, headersAt = SIZE_MAX;
    for (size_t at = 0; at + 6 <= es.size(); ++at) {
        if (!(es[at] == 0 && es[at + 1] == 0 && es[at + 2] == 1)) continue;
        const uint8_t code = es[at + 3];
        if ((code == 0xB3 || code == 0xB8) && headersAt == SIZE_MAX) headersAt = at;
        if (code == 0xB8) {
            gopStart += inGop;
            inGop = 0;
        } else if (code == 0x00) {
            const int tr = (es[at + 4] << 2) | (es[at + 5] >> 6), type = (es[at + 5] >> 3) & 7;
            pictures.push_back({headersAt == SIZE_MAX ? at : headersAt, type, gopStart + size_t(tr)});
            headersAt = SIZE_MAX;
            ++inGop;
        }
    }
    return pictures;
}

// ---- streams made by ffmpeg (cached in the build tree) ----

inline const std::string kTestVideo = "-f lavfi -i testsrc2=size=352x288:rate=25 ";
inline const std::string kTone48 = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";

// A program stream with one MPEG-2 video and three MP2 streams.
inline std::string Ps3Audio() {
    const std::string p = mivo::testing::ScratchPath("ps_3audio.mpg");
    mivo::testing::MakeMedia(p, kTestVideo + kTone48 + "-f lavfi -i sine=frequency=660:sample_rate=48000 " +
                                    "-f lavfi -i sine=frequency=880:sample_rate=48000 " +
                                    "-map 0:v -map 1:a -map 2:a -map 3:a -t 2 -c:v mpeg2video -b:v 1M -g 12 -bf 2 "
                                    "-c:a mp2 -b:a 128k -ac 2 -f vob");
    return p;
}

// A transport stream with one service: MPEG-2 video and MP2.
inline std::string Ts1() {
    const std::string p = mivo::testing::ScratchPath("ts_1service.ts");
    mivo::testing::MakeMedia(p, kTestVideo + kTone48 +
                                    "-t 2 -c:v mpeg2video -b:v 1M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 "
                                    "-mpegts_service_id 7 -metadata service_name=One -f mpegts");
    return p;
}

// A transport stream with two services, 101 ("ChannelOne") and 202 ("ChannelTwo").
inline std::string Ts2() {
    const std::string p = mivo::testing::ScratchPath("ts_2services.ts");
    mivo::testing::MakeMedia(p, kTestVideo + kTone48 + "-f lavfi -i smptebars=size=352x288:rate=25 " +
                                    "-f lavfi -i sine=frequency=880:sample_rate=48000 " +
                                    "-map 0:v -map 1:a -map 2:v -map 3:a -t 2 -c:v mpeg2video -b:v 1M -g 12 -bf 2 "
                                    "-c:a mp2 -b:a 192k -ac 2 -program program_num=101:title=ChannelOne:st=0:st=1 "
                                    "-program program_num=202:title=ChannelTwo:st=2:st=3 -f mpegts");
    return p;
}

}  // namespace demuxtest
