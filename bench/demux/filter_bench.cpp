// The demultiplexer filter in a graph: file reader -> demultiplexer -> null sinks on its video and audio
// outputs, on a 200 MB transport stream and program stream, against libavformat reading every packet of the
// same file in this process (its MPEG video parser splits the video into pictures, as ours does). Processor
// time of the whole process: the filter's work is spread over its reader, parser and delivery threads by
// design, so all of them count; libavformat runs on the calling thread. Interleaved rounds, best round of
// each; rows for bench/run (MB/s of file and the ratio; goal: at least 1.0).
// Usage: demux_filter [work folder]   (the media is made once in process and kept there; MIVO_BENCH_ROUNDS)
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_table.h"
#include "demux_media.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/version.h>
}

#include "filters/demux/filter.h"
#include "platform/com/objbase.h"
#include "platform/com/ptr.h"
#include "platform/dshow/fgmgr.h"
#include "platform/dshow/filters/asyncrdr.h"

namespace fs = std::filesystem;
using mivo::bench::ProcessSeconds;

namespace {

// Takes everything and keeps nothing.
class NullSink;
class NullPin final : public CBaseInputPin {
public:
    NullPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr) : CBaseInputPin("NullPin", filter, lock, phr, u"In") {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    STDMETHODIMP Receive(IMediaSample* sample) override {
        bytes += sample->GetActualDataLength();
        return S_OK;
    }
    STDMETHODIMP EndOfStream() override {
        m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
        return S_OK;
    }
    int64_t bytes = 0;
};

MIVO_GUID(CLSID_BenchNullSink, 0x1A2B3E01, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x01);

class NullSink final : public CBaseFilter {
public:
    NullSink() : CBaseFilter("NullSink", nullptr, &m_lock, CLSID_BenchNullSink), m_pin(this, &m_lock, &m_hr) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    NullPin* Pin() { return &m_pin; }

private:
    CCritSec m_lock;
    HRESULT m_hr = S_OK;
    NullPin m_pin;
};

template <class T>
com::Ptr<T> Made(CUnknown* object, REFIID iid) {
    com::Ptr<T> p;
    object->NonDelegatingQueryInterface(iid, p.PutVoid());
    return p;
}

// One run of the graph over the file; returns processor seconds (0 on failure) and the payload delivered.
double OurRun(const std::string& file, int64_t* payload) {
    const double t0 = ProcessSeconds();
    HRESULT hr = S_OK;
    auto graph = Made<IGraphBuilder>(CFilterGraph::CreateInstance(nullptr, &hr), IID_IGraphBuilder);
    graph.As<IMediaFilter>()->SetSyncSource(nullptr);
    auto reader = Made<IBaseFilter>(CAsyncReader::CreateInstance(nullptr, &hr), IID_IBaseFilter);
    const std::u16string wide(file.begin(), file.end());
    if (FAILED(reader.As<IFileSourceFilter>()->Load(wide.c_str(), nullptr))) return 0;
    auto* demux = static_cast<demux::CDemuxNGFilter*>(demux::CDemuxNGFilter::CreateInstance(nullptr, &hr));
    auto demuxRef = com::Share<IBaseFilter>(demux);
    graph->AddFilter(reader.Get(), u"Reader");
    graph->AddFilter(demux, u"Demux");
    com::Ptr<IEnumPins> pins;
    com::Ptr<IPin> out;
    reader->EnumPins(pins.Put());
    pins->Next(1, out.Put(), nullptr);
    if (FAILED(graph->ConnectDirect(out.Get(), demux->InputPin(), nullptr)) || demux->OutputCount() < 2) return 0;
    NullSink* sinks[2];
    com::Ptr<IBaseFilter> sinkRefs[2];
    for (int i = 0; i < 2; ++i) {
        sinks[i] = new NullSink();
        sinkRefs[i] = com::Share<IBaseFilter>(sinks[i]);
        graph->AddFilter(sinks[i], i ? u"Audio" : u"Video");
        if (FAILED(graph->ConnectDirect(demux->OutputPin(i), sinks[i]->Pin(), nullptr))) return 0;
    }
    auto control = graph.As<IMediaControl>();
    auto events = graph.As<IMediaEventEx>();
    control->Run();
    LONG code = 0;
    LONG_PTR a = 0, b = 0;
    const bool done = SUCCEEDED(events->GetEvent(&code, &a, &b, 600000)) && code == EC_COMPLETE;
    control->Stop();
    *payload = sinks[0]->Pin()->bytes + sinks[1]->Pin()->bytes;
    return done ? ProcessSeconds() - t0 : 0;
}

// libavformat reading every packet of the file (its MPEG video parser splits the video into pictures, as ours).
double PeerRun(const std::string& file, int64_t* payload) {
    const double t0 = ProcessSeconds();
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) < 0) return 0;
    avformat_find_stream_info(ctx, nullptr);
    AVPacket* packet = av_packet_alloc();
    *payload = 0;
    while (av_read_frame(ctx, packet) >= 0) {
        *payload += packet->size;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&ctx);
    return ProcessSeconds() - t0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp/mivo-demux-filter-bench";
    const int rounds = mivo::bench::Rounds(3);
    fs::create_directories(dir);
    av_log_set_level(AV_LOG_QUIET);
    CoInitialize(nullptr);
    struct {
        const char* file;
        const char* format;
        const char* peer;
    } kinds[] = {{"filter_bench.ts", "mpegts", "mpegts demuxer"}, {"filter_bench.mpg", "vob", "mpeg demuxer"}};
    for (auto& k : kinds) {
        const std::string f = mivo::bench::DemuxMedia(dir, k.file, k.format);
        const double mb = double(fs::file_size(f)) / 1e6;
        double ours = 0, peer = 0;
        int64_t ourPayload = 0, peerPayload = 0;
        for (int r = 0; r < rounds; ++r) {
            const double o = OurRun(f, &ourPayload);
            if (o <= 0) {
                std::fprintf(stderr, "the graph did not run over %s\n", f.c_str());
                return 1;
            }
            const double p = PeerRun(f, &peerPayload);
            if (p <= 0) {
                std::fprintf(stderr, "libavformat could not read %s\n", f.c_str());
                return 1;
            }
            if (r == 0 || o < ours) ours = o;
            if (r == 0 || p < peer) peer = p;
        }
        char name[96], quality[128];
        std::snprintf(name, sizeof name, "%s 720x576 MPEG-2 9 Mbit/s + MP2, %.0f MB", k.format, mb);
        std::snprintf(quality, sizeof quality, "payload delivered: ours %.2f MB, peer %.2f MB",
                      double(ourPayload) / 1e6, double(peerPayload) / 1e6);
        mivo::bench::Row("demux filter", name, mivo::bench::Rate(mb, ours, "MB/s"),
                         mivo::bench::Rate(mb, peer, "MB/s") + " (" LIBAVFORMAT_IDENT " " + std::string(k.peer) +
                             ", av_read_frame over every packet)",
                         peer / ours, quality);
    }
    CoUninitialize();
    return 0;
}
