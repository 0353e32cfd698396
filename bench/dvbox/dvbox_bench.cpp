// The DV filters against the DV libraries called directly and against libavcodec's dvvideo in this
// process: DV25 625/50 decoded to YUY2 and YUY2 encoded to DV25 625/50, on one thread, same input,
// same output format (the peer converts with libswscale where dvvideo has no YUY2). Processor time
// of the thread, interleaved rounds, best round per side; frames per second and ratios.
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "bench_table.h"
#include "codecs/dv/decoder/dvdec.h"
#include "codecs/dv/encoder/dvenc.h"
#include "filters/transform/dv/dv_decoder.h"
#include "filters/transform/dv/dv_encoder.h"
#include "platform/dshow/uuids.h"

using namespace dvbox;

namespace {

constexpr int kWidth = 720, kHeight = 576;
constexpr uint32_t kFrameBytes = 144000;
constexpr LONG kPictureBytes = kWidth * kHeight * 2;
constexpr int kRounds = 7;

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

std::vector<uint8_t> Media(const std::string& path, const std::string& args) {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
        const std::string cmd = "ffmpeg -y -v error " + args + " " + path;
        if (std::system(cmd.c_str()) != 0) return {};
    }
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ---- a source that pushes on the caller's thread, and a sink that drops what it gets ----

MIVO_GUID(CLSID_BenchSource, 0x1A2B3C61, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x61);
MIVO_GUID(CLSID_BenchSink, 0x1A2B3C62, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x62);

class SourcePin final : public CBaseOutputPin {
public:
    SourcePin(CBaseFilter* f, CCritSec* lock, const CMediaType& mt, LONG bytes)
        : CBaseOutputPin("bench source pin", f, lock, &m_hr, u"Out"), m_type(mt), m_bytes(bytes) {}
    HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt == m_type ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int i, CMediaType* pmt) override {
        if (i != 0) return VFW_S_NO_MORE_ITEMS;
        *pmt = m_type;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        p->cBuffers = 1;
        p->cbBuffer = m_bytes;
        p->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual{};
        return a->SetProperties(p, &actual);
    }
    // The copy into the sample buffer stands for the upstream filter's own work and is timed too.
    HRESULT Push(const uint8_t* data, LONG bytes) {
        IMediaSample* s = nullptr;
        HRESULT hr = GetDeliveryBuffer(&s, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::memcpy(p, data, size_t(bytes));
        s->SetActualDataLength(bytes);
        hr = Deliver(s);
        s->Release();
        return hr;
    }

private:
    HRESULT m_hr = S_OK;
    CMediaType m_type;
    LONG m_bytes;
};

class Source final : public CBaseFilter {
public:
    Source(const CMediaType& mt, LONG bytes) : CBaseFilter("bench source", nullptr, &m_lock, CLSID_BenchSource) {
        m_pin = new SourcePin(this, &m_lock, mt, bytes);
    }
    ~Source() override { delete m_pin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    SourcePin* Pin() { return m_pin; }

private:
    CCritSec m_lock;
    SourcePin* m_pin;
};

class SinkPin final : public CBaseInputPin {
public:
    SinkPin(CBaseFilter* f, CCritSec* lock) : CBaseInputPin("bench sink pin", f, lock, &m_hr, u"In") {}
    HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt->Type() == MEDIATYPE_Video ? S_OK : S_FALSE; }
    STDMETHODIMP Receive(IMediaSample* s) override {
        HRESULT hr = CBaseInputPin::Receive(s);
        if (hr == S_OK) ++received;
        return hr;
    }
    long received = 0;

private:
    HRESULT m_hr = S_OK;
};

class Sink final : public CBaseFilter {
public:
    Sink() : CBaseFilter("bench sink", nullptr, &m_lock, CLSID_BenchSink) { m_pin = new SinkPin(this, &m_lock); }
    ~Sink() override { delete m_pin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    SinkPin* Pin() { return m_pin; }

private:
    CCritSec m_lock;
    SinkPin* m_pin;
};

// source -> filter -> sink, paused; the filter's first output type.
struct Chain {
    Source* source;
    CTransformFilter* filter;
    Sink* sink = new Sink();
    bool ok = false;
    Chain(CTransformFilter* f, const CMediaType& in, LONG inBytes) : source(new Source(in, inBytes)), filter(f) {
        source->NonDelegatingAddRef();
        filter->NonDelegatingAddRef();
        sink->NonDelegatingAddRef();
        CMediaType out;
        ok = source->Pin()->Connect(filter->GetPin(0), &in) == S_OK && filter->GetMediaType(0, &out) == S_OK &&
             filter->GetPin(1)->Connect(sink->Pin(), &out) == S_OK && sink->Pause() == S_OK &&
             filter->Pause() == S_OK && source->Pause() == S_OK;
    }
    ~Chain() {
        source->Stop();
        filter->Stop();
        sink->Stop();
        filter->GetPin(1)->Disconnect();
        sink->Pin()->Disconnect();
        source->Pin()->Disconnect();
        filter->GetPin(0)->Disconnect();
        sink->NonDelegatingRelease();
        filter->NonDelegatingRelease();
        source->NonDelegatingRelease();
    }
};

CMediaType VideoInfo(const GUID& subtype, uint32_t compression, WORD bits, DWORD bytes) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER v{};
    v.AvgTimePerFrame = kFrameTime625;
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biWidth = kWidth;
    v.bmiHeader.biHeight = kHeight;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = bits;
    v.bmiHeader.biCompression = compression;
    v.bmiHeader.biSizeImage = bytes;
    mt.SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v);
    mt.SetSampleSize(bytes);
    return mt;
}

template <class F>
F* New() {
    HRESULT hr = S_OK;
    return static_cast<F*>(F::CreateInstance(nullptr, &hr));
}

// Best frames per second over the rounds of each side, the sides taking turns within a round.
struct Side {
    const char* name;
    double best = 0;
};

std::string Fps(double fps) {
    char s[64];
    std::snprintf(s, sizeof s, "%.1f frames/s", fps);
    return s;
}

// Two rows of bench/run's table: the filter against the codec library alone and against the peer.
void Report(const char* what, Side& ours, Side& codec, Side& peer) {
    mivo::bench::Row("dvbox", what, Fps(ours.best), std::string(codec.name) + ": " + Fps(codec.best),
                     ours.best / codec.best, "same frames as the library alone");
    mivo::bench::Row("dvbox", what, Fps(ours.best), std::string(peer.name) + ": " + Fps(peer.best),
                     ours.best / peer.best, "the peer's own DV codec (different pictures)");
}

int BenchDecode(const std::vector<uint8_t>& dv) {
    const size_t frames = dv.size() / kFrameBytes;
    // The filter: default settings (quality 40, full size), first output type YUY2.
    auto* filter = New<CDVDecoderFilter>();
    Chain chain(filter, VideoInfo(MEDIASUBTYPE_dvsd, kFourccDvsd, 24, kFrameBytes), LONG(kFrameBytes));
    if (!chain.ok) {
        std::fprintf(stderr, "decoder chain does not connect\n");
        return 1;
    }
    // The library alone, same settings.
    DVC_Params p{};
    p.type = kDvType625;
    DVC_Decode(dvc::DVC_CMD_OPEN, 0, &p);
    p.value = 7;
    DVC_Decode(dvc::DVC_CMD_SET, dvc::DVC_PROP_FORMAT, &p);
    p.value = 1;
    DVC_Decode(dvc::DVC_CMD_SET, dvc::DVC_PROP_LAYOUT, &p);
    std::vector<uint8_t> picture(static_cast<size_t>(kPictureBytes));
    p.output = picture.data();
    // libavcodec's dvvideo with libswscale to YUY2.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    ctx->width = kWidth;
    ctx->height = kHeight;
    if (avcodec_open2(ctx, codec, nullptr) < 0) return 1;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;

    Side ours{"OXELDVBox filter"}, lib{"the DV decoder library called directly (DVC_Decode)"},
        peer{"libavcodec dvvideo (1 thread) + libswscale SWS_POINT to YUYV422"};
    for (int round = 0; round < kRounds; ++round) {
        double t = ThreadSeconds();
        for (size_t i = 0; i < frames; ++i) chain.source->Pin()->Push(dv.data() + i * kFrameBytes, LONG(kFrameBytes));
        ours.best = std::max(ours.best, double(frames) / (ThreadSeconds() - t));

        t = ThreadSeconds();
        std::vector<uint8_t> in(kFrameBytes);
        for (size_t i = 0; i < frames; ++i) {
            std::memcpy(in.data(), dv.data() + i * kFrameBytes, kFrameBytes);  // as the filter's source copies
            p.input = in.data();
            p.quality = 40;
            DVC_Decode(dvc::DVC_CMD_PROCESS, 0, &p);
        }
        lib.best = std::max(lib.best, double(frames) / (ThreadSeconds() - t));

        t = ThreadSeconds();
        for (size_t i = 0; i < frames; ++i) {
            av_new_packet(pkt, int(kFrameBytes));
            std::memcpy(pkt->data, dv.data() + i * kFrameBytes, kFrameBytes);
            avcodec_send_packet(ctx, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(ctx, frame) == 0) {
                sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), kWidth,
                                           kHeight, AV_PIX_FMT_YUYV422, SWS_POINT, nullptr, nullptr, nullptr);
                uint8_t* dst[4] = {picture.data(), nullptr, nullptr, nullptr};
                int dstStride[4] = {kWidth * 2, 0, 0, 0};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
            }
        }
        peer.best = std::max(peer.best, double(frames) / (ThreadSeconds() - t));
    }
    if (chain.sink->Pin()->received != long(frames) * kRounds) std::fprintf(stderr, "frames lost on the way\n");
    Report("dv25 625/50 decode -> YUY2", ours, lib, peer);
    DVC_Decode(dvc::DVC_CMD_CLOSE, 0, &p);
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return 0;
}

int BenchEncode(const std::vector<uint8_t>& yuy2) {
    const size_t frames = yuy2.size() / size_t(kPictureBytes);
    auto* filter = New<CDVEncoderFilter>();  // quality 63, dvsd, 625/50
    Chain chain(filter, VideoInfo(MEDIASUBTYPE_YUY2, kFourccYUY2, 16, DWORD(kPictureBytes)), kPictureBytes);
    if (!chain.ok) {
        std::fprintf(stderr, "encoder chain does not connect\n");
        return 1;
    }
    DVC_Params p{};
    p.type = kDvType625;
    DVC_Encode(dvc::DVC_CMD_OPEN, 0, &p);
    p.value = 7;
    DVC_Encode(dvc::DVC_CMD_SET, dvc::DVC_PROP_FORMAT, &p);
    p.value = 1;
    DVC_Encode(dvc::DVC_CMD_SET, dvc::DVC_PROP_LAYOUT, &p);
    std::vector<uint8_t> out(kFrameBytes), in(static_cast<size_t>(kPictureBytes));

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, 25};
    if (avcodec_open2(ctx, codec, nullptr) < 0) return 1;
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 32);
    AVPacket* pkt = av_packet_alloc();
    SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUYV422, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                     SWS_POINT, nullptr, nullptr, nullptr);

    Side ours{"OXELDVBox filter"}, lib{"the DV encoder library called directly (DVC_Encode)"},
        peer{"libswscale SWS_POINT from YUYV422 + libavcodec dvvideo (1 thread)"};
    for (int round = 0; round < kRounds; ++round) {
        double t = ThreadSeconds();
        for (size_t i = 0; i < frames; ++i) chain.source->Pin()->Push(yuy2.data() + i * size_t(kPictureBytes), kPictureBytes);
        ours.best = std::max(ours.best, double(frames) / (ThreadSeconds() - t));

        t = ThreadSeconds();
        for (size_t i = 0; i < frames; ++i) {
            std::memcpy(in.data(), yuy2.data() + i * size_t(kPictureBytes), size_t(kPictureBytes));
            p.input = in.data();
            p.output = out.data();
            p.quality = 63;
            DVC_Encode(dvc::DVC_CMD_PROCESS, 0, &p);
        }
        lib.best = std::max(lib.best, double(frames) / (ThreadSeconds() - t));

        t = ThreadSeconds();
        for (size_t i = 0; i < frames; ++i) {
            const uint8_t* src[4] = {yuy2.data() + i * size_t(kPictureBytes), nullptr, nullptr, nullptr};
            int srcStride[4] = {kWidth * 2, 0, 0, 0};
            av_frame_make_writable(frame);
            sws_scale(sws, src, srcStride, 0, kHeight, frame->data, frame->linesize);
            frame->pts = int64_t(i);
            avcodec_send_frame(ctx, frame);
            while (avcodec_receive_packet(ctx, pkt) == 0) av_packet_unref(pkt);
        }
        peer.best = std::max(peer.best, double(frames) / (ThreadSeconds() - t));
    }
    if (chain.sink->Pin()->received != long(frames) * kRounds) std::fprintf(stderr, "frames lost on the way\n");
    Report("YUY2 encode -> dv25 625/50", ours, lib, peer);
    DVC_Encode(dvc::DVC_CMD_CLOSE, 0, &p);
    sws_freeContext(sws);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return 0;
}

}  // namespace

int main() {
    const std::string src = "-f lavfi -i testsrc2=size=720x576:rate=25,noise=alls=12:allf=t+u -frames:v 50";
    const auto dv = Media("/tmp/mivo_bench_dvbox_50.dv", src + " -c:v dvvideo -pix_fmt yuv420p -an -f dv");
    const auto yuy2 = Media("/tmp/mivo_bench_dvbox_50.yuy2", src + " -pix_fmt yuyv422 -f rawvideo");
    if (dv.size() < kFrameBytes || yuy2.size() < size_t(kPictureBytes)) {
        std::fprintf(stderr, "dvbox_bench: ffmpeg could not make the media\n");
        return 1;
    }
    std::fprintf(stderr, "one thread, processor time, best of %d interleaved rounds of %zu frames\n", kRounds,
                dv.size() / kFrameBytes);
    return BenchDecode(dv) | BenchEncode(yuy2);
}
