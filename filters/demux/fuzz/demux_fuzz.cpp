// libFuzzer targets: one binary per parser family, chosen at build time by DEMUX_FUZZ_KIND
// (1 program stream, 2 transport stream, 3 video frames, 4 audio frames). The transport stream is streamed to
// its end as the filter streams it. An input reaches the parsers when a stream hands out a frame.
#include <cstdint>
#include <thread>
#include <vector>

#include "filters/demux/demultiplexer.h"
#include "filters/demux/source.h"
#include "platform/dshow/mtype.h"
#include "testing/fuzz_seeds.h"

using namespace demux;

namespace {

#if DEMUX_FUZZ_KIND == 1
void DrainFrames(CDemultiplexer* d) {
    for (int32_t i = 0; i < d->StreamCount(); ++i) {
        StreamInfo si;
        int32_t id;
        si.size = sizeof si;
        if (FAILED(d->GetStreamInfoAt(i, &id, &si))) continue;
        for (int k = 0; k < 64; ++k) {
            int32_t flags, len, off;
            uint8_t* p;
            int64_t t, e;
            if (FAILED(d->GetNextFrame(id, &flags, &p, &len, &off, &t, &e))) break;
            if (len > 0) fuzzing::Reached();
            volatile uint8_t sink = len ? p[len - 1] : 0;
            (void)sink;
        }
        int64_t a, b, c, g;
        int32_t f;
        FramePosition s;
        d->SeekStream(id, si.firstTime + (si.lastTime - si.firstTime) / 2, &a, &b, &f, &c, &g, &s);
    }
}

#endif

#if DEMUX_FUZZ_KIND == 2
// Takes the transport-stream parser's program-stream output and drops it.
class NullSink final : public ISequentialStream {
public:
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
        volatile uint8_t sink = cb && pv ? static_cast<const uint8_t*>(pv)[cb - 1] : 0;
        (void)sink;
        if (written) *written = cb;
        return S_OK;
    }
};

void Drain(CDemultiplexer* d, int32_t id) {
    int32_t flags, len, off;
    uint8_t* p;
    int64_t t, e;
    while (SUCCEEDED(d->GetNextFrame(id, &flags, &p, &len, &off, &t, &e))) {
        if (len > 0) fuzzing::Reached();
        volatile uint8_t sink = len ? p[len - 1] : 0;
        (void)sink;
        d->QueryFormatChange(id);
    }
}

// Streams the chosen service as the filter does: both elementary streams drained on threads of their own while
// the parser writes its program-stream output, then every stream described.
void StreamTransport(CDemultiplexer* d) {
    d->CreateStream(0xE0, 1, 1);
    d->CreateStream(0xC0, 0, 1);
    ServiceRecord rec;
    int32_t count = 0;
    d->GetServiceCount(&count);
    for (int32_t i = 0; i < count; ++i) d->GetService(i, &rec);
    NullSink sink;
    d->EnablePSMux(1, &sink);
    d->StartStreaming(0xE0);
    d->StartStreaming(0xC0);
    if (SUCCEEDED(d->StartParsing())) {
        std::thread video([d] { Drain(d, 0xE0); });
        Drain(d, 0xC0);
        video.join();
    }
    d->StopParsing();
    for (int32_t i = 0; i < d->StreamCount(); ++i) {
        AM_MEDIA_TYPE mt{};
        if (SUCCEEDED(d->GetStreamMediaType(i, nullptr, &mt, nullptr, nullptr))) FreeMediaType(mt);
    }
}
#endif

#if DEMUX_FUZZ_KIND == 3 || DEMUX_FUZZ_KIND == 4
void RunFrameParser(const uint8_t* data, size_t size, bool video) {
    ByteRing ring(0x100000, 0x40000, false);
    std::unique_ptr<CBitstreamParser> p;
    if (video) p = std::make_unique<CMPEGVideoFrameParser>(&ring, 0);
    else if (size && (data[0] & 1)) p = std::make_unique<CAC3AudioFrameParser>(&ring, nullptr, 0);
    else p = std::make_unique<CMPEGAudioFrameParser>(&ring, nullptr, 0);
    p->SetPushMode(1);
    p->PutData(data, uint32_t(std::min<size_t>(size, 0x80000)));
    ring.Abort();
    for (ParseCommand command : {ParseCommand::ScanStart, ParseCommand::NextFrame, ParseCommand::NextFrame,
                                 ParseCommand::NextFrame}) {
        ParseRequest r;
        r.command = command;
        p->Start(r, false);
        ParserState state;
        p->CopyState(&state);
        if (command == ParseCommand::NextFrame && (state.count > 0 || state.frameLength > 0)) fuzzing::Reached();
    }
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if DEMUX_FUZZ_KIND == 3
    RunFrameParser(data, size, true);
#elif DEMUX_FUZZ_KIND == 4
    RunFrameParser(data, size, false);
#else
    auto* src = new MemoryStream(std::vector<uint8_t>(data, data + size));
    auto* d = new CDemultiplexer(0x200000);
#if DEMUX_FUZZ_KIND == 2
    if (SUCCEEDED(d->AttachSource(src, 6, 1))) StreamTransport(d);
#else
    int32_t n = 0;
    if (SUCCEEDED(d->AttachStream(src, &n))) DrainFrames(d);
#endif
    d->Release();
    src->Release();
#endif
    return 0;
}
