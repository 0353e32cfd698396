// libFuzzer targets: one binary per parser family, chosen at build time by DEMUX_FUZZ_KIND
// (1 program stream, 2 transport stream, 3 video frames, 4 audio frames).
#include <cstdint>
#include <vector>

#include "filters/demux/demultiplexer.h"
#include "filters/demux/tests/memory_stream.h"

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
    if (SUCCEEDED(d->AttachSource(src, 6, 1))) {
        d->CreateStream(0xE0, 1, 1);
        d->CreateStream(0xC0, 0, 1);
        ServiceRecord rec;
        int32_t count = 0;
        d->GetServiceCount(&count);
        for (int32_t i = 0; i < count; ++i) d->GetService(i, &rec);
    }
#else
    int32_t n = 0;
    if (SUCCEEDED(d->AttachStream(src, &n))) DrainFrames(d);
#endif
    d->Release();
    src->Release();
#endif
    return 0;
}
