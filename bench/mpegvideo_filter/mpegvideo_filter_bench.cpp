// 720x576 MPEG-2 to full-size YUY2 on one thread: the decoder filter (a source copying the stream into
// 64 KB samples, the filter, a sink that drops what it gets; a start and a stop per pass) against the
// engine called directly with the pictures cut beforehand (each copied once, as the source does), and
// against libavcodec's mpeg2video decoder followed by libyuv's I420ToYUY2.
// Processor time of this thread, interleaved rounds, best round (bench/common/bench_table.h).
extern "C" {
#include <libavcodec/avcodec.h>
}
#include <libyuv/convert_from.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_table.h"
#include "media.h"
#include "mpeg2_stream.h"
#include "register.h"
#include "codecs/mpegvideo/idecoder.h"
#include "filters/transform/mpegvideo/mpeg_video_decoder.h"
#include "platform/com/objbase.h"
#include "platform/com/ptr.h"
#include "push_chain.h"
#include "platform/dshow/uuids.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kWidth = 720, kHeight = 576, kFrames = 250;  // ten seconds: a run commits its buffers once

Bytes MakeStream() {
    mivo::bench::MediaSpec spec;
    spec.video = "testsrc2=size=720x576:rate=25,noise=alls=12:allf=t+u";
    spec.videoCodec = "mpeg2video";
    spec.videoOptions = "b=6500k:maxrate=9000k:bufsize=1835k:g=12:bf=2";
    spec.frames = kFrames;
    spec.format = "mpeg2video";
    return mivo::bench::Media("/tmp/mivo-bench-mpvfilter-720x576-250.m2v", spec);
}

// ---- the filter between a source and a sink

Bytes SequenceHeaderOf(const Bytes& es) {
    for (size_t i = 4; i + 3 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && (es[i + 3] == 0xB8 || es[i + 3] == 0x00))
            return Bytes(es.begin(), es.begin() + long(i));
    return {};
}

CMediaType Mpeg2Type(const Bytes& seq) {
    Bytes block(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + seq.size());
    auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block.data());
    info->hdr.AvgTimePerFrame = 400000;
    info->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->hdr.bmiHeader.biWidth = kWidth;
    info->hdr.bmiHeader.biHeight = kHeight;
    info->cbSequenceHeader = DWORD(seq.size());
    std::memcpy(info->dwSequenceHeader, seq.data(), seq.size());
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    mt.SetFormatType(&FORMAT_MPEG2Video);
    mt.SetFormat(block.data(), ULONG(block.size()));
    return mt;
}

// The whole stream through the filter in samples of 64 KB, then the end of the stream; the pictures that came out.
constexpr LONG kPiece = 65536;
int FilterPass(mivo::bench::PushChain& chain, const Bytes& es, std::vector<Bytes>* keep = nullptr) {
    auto* sink = chain.sink->Pin();
    const int64_t before = sink->received;
    sink->keep = keep;
    for (size_t at = 0; at < es.size(); at += kPiece)
        chain.source->Pin()->Push(es.data() + at, LONG(std::min<size_t>(kPiece, es.size() - at)));
    chain.source->Pin()->DeliverEndOfStream();
    chain.Restart();
    sink->keep = nullptr;
    return int(sink->received - before);
}

// ---- the engine called directly

// Each picture is first copied into a buffer of its own, as the filter's source copies the stream into
// its samples: both sides then pay for one copy of the stream before the decoder sees it.
int EnginePass(IDecoder* engine, const std::vector<Bytes>& pictures, Bytes& bitmap, std::vector<Bytes>* keep = nullptr) {
    LONG consumed = 0, result = 0;
    int n = 0;
    static Bytes data(1 << 21);
    engine->DeInit();
    std::memcpy(data.data(), pictures[0].data(), pictures[0].size());
    engine->Decode(0, data.data(), LONG(pictures[0].size() - 8), nullptr, 3, 2, &consumed, &result);
    for (size_t i = 1; i <= pictures.size(); ++i) {
        const bool last = i == pictures.size();
        const Bytes& p = pictures[last ? 0 : i];
        if (!last) std::memcpy(data.data(), p.data(), p.size());
        engine->Decode(last ? -1 : 1, data.data(), last ? 0 : LONG(p.size() - 8), bitmap.data(), 3, 2, &consumed,
                       &result);
        if (SUCCEEDED(result)) {
            ++n;
            if (keep) keep->push_back(bitmap);
        }
    }
    return n;
}

}  // namespace

int main() {
    // The filter creates the engine through COM: a registry of the bench's own with the engine in it.
    const std::string registry = "/tmp/mivo-bench-mpvfilter-registry.txt";
    setenv("MIVO_REGISTRY", registry.c_str(), 1);
    if (!mivo::bench::RegisterServer(MPVF_ENGINE)) {
        std::fprintf(stderr, "could not register the engine\n");
        return 1;
    }
    CoInitialize(nullptr);
    const Bytes es = MakeStream();
    if (es.empty()) {
        std::fprintf(stderr, "could not make the stream\n");
        return 1;
    }
    mivo::bench::PushChain chain(mivo::bench::NewFilter<CMpegVideoDecoderFilter>(), Mpeg2Type(SequenceHeaderOf(es)),
                                 kPiece);
    if (!chain.ok) {
        std::fprintf(stderr, "could not build the filter chain\n");
        return 1;
    }
    com::Ptr<IDecoder> engine;
    if (FAILED(CoCreateInstance(CLSID_Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IDecoder, engine.PutVoid()))) return 1;
    engine->SetOutputFormat(0, 6);
    engine->Init();
    const auto pictures = mivo::bench::SplitPictures(es);
    Bytes bitmap(size_t(kWidth) * kHeight * 2);
    mivo::bench::Mpeg2Avcodec av(es);

    // Both ways give the same pictures.
    std::vector<Bytes> viaFilter, direct;
    const int frames = FilterPass(chain, es, &viaFilter);
    EnginePass(engine.Get(), pictures, bitmap, &direct);
    const bool same = viaFilter == direct;
    const int rounds = mivo::bench::Rounds(5);
    const auto vsEngine = mivo::bench::Interleaved(
        rounds, [&] { FilterPass(chain, es); }, [&] { EnginePass(engine.Get(), pictures, bitmap); });
    mivo::bench::Row("mpegvideo_filter", "720x576 6.5 Mbit/s to YUY2", mivo::bench::Rate(frames, vsEngine.ours, "frames/s"),
                     "the engine mpvmod2 called directly: " + mivo::bench::Rate(double(direct.size()), vsEngine.peer, "frames/s"),
                     (frames / vsEngine.ours) / (double(direct.size()) / vsEngine.peer),
                     same ? "identical pictures" : "pictures differ");
    int avFrames = 0;
    const auto vsAv = mivo::bench::Interleaved(rounds, [&] { FilterPass(chain, es); }, [&] { avFrames = av.Pass(kWidth, kHeight, bitmap); });
    mivo::bench::Row("mpegvideo_filter", "720x576 6.5 Mbit/s to YUY2", mivo::bench::Rate(frames, vsAv.ours, "frames/s"),
                     "libavcodec mpeg2video (1 thread) + libyuv I420ToYUY2: " + mivo::bench::Rate(avFrames, vsAv.peer, "frames/s"),
                     (frames / vsAv.ours) / (avFrames / vsAv.peer), "engine vs libavcodec: see the mpeg2 rows");
    return 0;
}
