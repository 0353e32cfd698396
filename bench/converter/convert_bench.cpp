// The converter's roads, each against libavformat + libavcodec in this process doing the same work (bench/run's
// "convert" rows): the converter's graph as its builder makes it (reader, splitter, decoders, VideoScaler, Video
// Resampler, encoders, SampleRater, multiplexer, writer) against a pipeline of the libraries that demuxes, decodes,
// fits the picture (crop, scale, bars) and converts the frame rate exactly as the converter's scaler and resampler
// were set up for that file, encodes with the settings the converter gave its encoders and writes the same
// container. The peer's settings are read back from our built graph, so they follow the converter wherever it
// goes. Processor time of the whole process: the graph spreads its work over its streaming threads by design, so
// all of them count; every engine runs with one thread on both sides, the peer on the calling thread. Interleaved rounds, best
// round of each (MIVO_BENCH_ROUNDS, default 3).
//
// Quality: every output picture against the picture the source was made from (its libavfilter source, made again
// here), fitted by the same geometry and picked at the same instant; the sound against the source's sound where
// the rate stays. Both sides are measured the same way and both are printed.
//
// Usage: convert [work folder] [road number] [ours|peer]   (sources are made once in process and kept in the
// folder; a road number runs that road alone, and naming a side runs that side alone, for a profiler)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/tx.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/graph/dialogs.h"
#include "app/graph/graph.h"
#include "app/graph/outside_filters.h"
#include "app/graph/video_graph.h"
#include "bench_table.h"
#include "media.h"
#include "outside/filters/mpeg_engine.h"
#include "outside/filters/scaler_geometry.h"
#include "platform/com/objbase.h"
#include "platform/dshow/timeline.h"
#include "platform/com/ptr.h"
#include "platform/dshow/mtype.h"
#include "register.h"

namespace fs = std::filesystem;
using mivo::bench::ProcessSeconds;

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "convert bench: %s\n", what.c_str());
    std::exit(1);
}

void Check(int r, const char* what) {
    if (r < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(r, text, sizeof text);
        Fail(std::string(what) + ": " + text);
    }
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// ---- the roads

using Builder = std::function<HRESULT(LPCWSTR in, LPCWSTR out)>;

struct Road {
    const char* name;          // the row's case
    const char* file;          // the source's file name in the work folder
    mivo::bench::MediaSpec source;
    int format;                // the converter's OutputFormat
    Builder build;
    const char* muxer;         // the peer's container
    const char* audioEncoder;  // the peer's sound engine ("" for PCM); its bit rate is the converter's
    int audioBitRate;
    const char* peerName;      // what the peer column says besides its speed
};

mivo::bench::MediaSpec Spec(const char* video, const char* codec, const char* options, const char* audio,
                            const char* audioCodec, const char* audioOptions, double seconds, const char* format) {
    mivo::bench::MediaSpec s;
    s.video = video;
    s.videoCodec = codec;
    s.videoOptions = options;
    s.audio = audio;
    s.audioCodec = audioCodec;
    s.audioOptions = audioOptions;
    if (s.audioCodec == "aac") s.sampleFormat = "fltp";
    s.seconds = seconds;
    s.format = format;
    return s;
}

mivo::bench::MediaSpec Sound(const char* audio, double seconds) {
    mivo::bench::MediaSpec s;
    s.audio = audio;
    s.audioCodec = "pcm_s16le";
    s.seconds = seconds;
    s.format = "wav";
    return s;
}

const char kPal[] = "testsrc2=size=720x576:rate=25";
const char kPhone[] = "testsrc2=size=1280x720:rate=30";
const char kCif[] = "testsrc2=size=352x288:rate=25";
const char kTone48[] = "sine=frequency=440:sample_rate=48000";
const char kTone44[] = "sine=frequency=440:sample_rate=44100";
const char kMpeg2[] = "b=6000000:maxrate=9000000:bufsize=1835008:g=12:bf=2";

std::vector<Road> Roads() {
    const auto mpeg = [](int mode, LONG rate, int target) {
        return [=](LPCWSTR in, LPCWSTR out) { return BuildMpegGraph(in, out, nullptr, mode, rate, target, 0); };
    };
    const auto vob = Spec(kPal, "mpeg2video", kMpeg2, kTone48, "mp2", "b=192000", 30, "vob");
    const auto phone = Spec(kPhone, "libx264", "preset=fast:crf=20", kTone48, "aac", "b=128000", 20, "mp4");
    return {
        {"DV AVI 60 s 720x576 -> MPEG-2 PS 6.5M + mp2 192k (format 2)", "source_dv.avi",
         Spec(kPal, "dvvideo", "", kTone48, "pcm_s16le", "", 60, "avi"), 2, mpeg(0, 6500000, 3), "vob", "mp2", 192000,
         "dvvideo, mpeg2video, mp2, vob"},
        {"VOB 30 s 720x576 MPEG-2 + mp2 -> MPEG-2 PS 6.5M (format 2, re-encoded)", "source.vob", vob, 2,
         mpeg(0, 6500000, 3), "vob", "mp2", 192000, "mpeg2video, mpeg2video, mp2, vob"},
        {"TS 30 s 720x576 MPEG-2 + mp2 -> MPEG-2 PS (format 2, video copied)", "source.ts",
         Spec(kPal, "mpeg2video", kMpeg2, kTone48, "mp2", "b=192000", 30, "mpegts"), 2, mpeg(0, 6500000, 3), "vob",
         "mp2", 192000, "video copied, mp2, vob"},
        {"VOB 30 s 720x576 MPEG-2 + mp2 -> DV AVI (format 5)", "source.vob", vob, 5,
         [](LPCWSTR in, LPCWSTR out) { return BuildDvAviGraph(in, out, nullptr); }, "avi", "", 0,
         "mpeg2video, dvvideo, pcm, avi"},
        {"phone MP4 20 s 1280x720 30p H.264 + AAC -> MPEG-4 AVI (format 6)", "phone.mp4", phone, 6,
         [](LPCWSTR in, LPCWSTR out) { return BuildMpeg4AviGraph(in, out, nullptr); }, "avi", "libmp3lame", 128000,
         "h264, swscale, mpeg4, swresample, libmp3lame, avi"},
        {"phone MP4 20 s 1280x720 30p H.264 + AAC -> MPEG-1 1.15M (format 3)", "phone.mp4", phone, 3,
         mpeg(1, 1150000, 1), "mpeg", "mp2", 192000, "h264, swscale, mpeg1video, swresample, mp2, mpeg"},
        {"WAV 300 s 44.1 kHz -> MP3 128k (format 1)", "source.wav", Sound(kTone44, 300), 1,
         [](LPCWSTR in, LPCWSTR out) { return BuildMp3Graph(in, out, nullptr); }, "mp3", "libmp3lame", 128000,
         "pcm, libmp3lame, mp3"},
        {"VOB 30 s 352x288 MPEG-2 + mp2 -> DV AVI (format 5, scaled to 720x576)", "source_cif.vob",
         Spec(kCif, "mpeg2video", kMpeg2, kTone48, "mp2", "b=192000", 30, "vob"), 5,
         [](LPCWSTR in, LPCWSTR out) { return BuildDvAviGraph(in, out, nullptr); }, "avi", "", 0,
         "mpeg2video, swscale, dvvideo, pcm, avi"},
    };
}

// ---- what the converter decided for a file, read back from its built graph

struct Decided {
    bool video = false, copy = false;  // a picture road; the picture copied as it is
    int inWidth = 0, inHeight = 0;
    LONG scaler[13] = {};              // VideoScaler settings by id; all 0 without a scaler
    REFERENCE_TIME frameTime = 0;      // of the pictures the encoder receives
    bool resampled = false;            // a Video Resampler sets that frame time
    bool holdOver = false;             // ... and leaves the instants a picture holds over empty
    LONG mpeg[14] = {};                // IMpegEncoderSettings by id (an "MPEG Encoder" graph)
    const char* encoder = "";          // the peer's picture engine
    int audioRate = 0;                 // SampleRater's output rate; 0 without sound
};

com::Ptr<IBaseFilter> Named(const char16_t* name) {
    com::Ptr<IBaseFilter> f;
    CurrentGraph->FindFilterByName(reinterpret_cast<LPCWSTR>(name), f.Put());
    return f;
}

REFERENCE_TIME OutputFrameTime(IBaseFilter* filter) {
    AM_MEDIA_TYPE mt{};
    com::Ptr<IPin> pin;
    if (FAILED(GetPin(filter, 0, PINDIR_OUTPUT, pin.Put())) || FAILED(pin->ConnectionMediaType(&mt))) return 0;
    REFERENCE_TIME t = 0;
    if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        t = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
    } else if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        t = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame;
    }
    FreeMediaType(mt);
    return t;
}

HRESULT Build(const Road& road, const std::string& in, const std::string& out) {
    fs::remove(out);
    const std::u16string win = Wide(in), wout = Wide(out);
    return road.build(reinterpret_cast<LPCWSTR>(win.c_str()), reinterpret_cast<LPCWSTR>(wout.c_str()));
}

Decided Inspect(const Road& road, const std::string& in, const std::string& out) {
    if (FAILED(Build(road, in, out))) Fail(std::string("our graph for ") + road.name + " cannot be built");
    Decided d;
    if (com::Ptr<IBaseFilter> scaler = Named(u"VideoScaler")) {
        d.video = true;
        com::Ptr<IVideoScalerSettings> s;
        scaler->QueryInterface(outside::IID_IVideoScalerSettings, s.PutVoid());
        for (LONG id = 1; id <= 12; ++id) s->GetValue(id, &d.scaler[id]);
        d.inWidth = d.scaler[5];
        d.inHeight = d.scaler[6];
        d.frameTime = OutputFrameTime(scaler.Get());
    } else if (road.format >= 2) {
        d.video = d.copy = true;
    }
    if (com::Ptr<IBaseFilter> resampler = Named(u"Video Resampler")) {
        d.frameTime = OutputFrameTime(resampler.Get());
        d.resampled = true;
    }
    if (Named(u"MPEG4 Codec (DivX)")) d.holdOver = d.resampled;  // the MPEG-4 AVI target's Video Resampler
    if (com::Ptr<IBaseFilter> encoder = Named(u"MPEG Encoder")) {
        com::Ptr<IMpegEncoderSettings> s;
        encoder->QueryInterface(outside::IID_IMpegEncoderSettings, s.PutVoid());
        for (LONG id = 1; id <= 13; ++id) s->GetValue(id, &d.mpeg[id]);
        d.encoder = d.mpeg[9] == 2 ? "mpeg2video" : "mpeg1video";
    }
    if (Named(u"MS DV Encoder")) d.encoder = "dvvideo";
    if (Named(u"MPEG4 Codec (DivX)")) d.encoder = "mpeg4";
    if (com::Ptr<IBaseFilter> rater = Named(u"SampleRater")) {
        com::Ptr<IResamplerSettings> s;
        rater->QueryInterface(outside::IID_IResamplerSettings, s.PutVoid());
        LONG rate = 0;
        s->GetValue(outside::ResamplerOutputRate, &rate);
        d.audioRate = rate;
    }
    DestroyGraph();
    if (d.video && !d.copy && !*d.encoder) Fail(std::string("no picture engine known for ") + road.name);
    return d;
}

// ---- ours: the converter's graph

void OurConvert(const Road& road, const std::string& in, const std::string& out) {
    HRESULT hr = Build(road, in, out);
    if (SUCCEEDED(hr)) hr = RunGraph();
    LONG code = 0;
    if (SUCCEEDED(hr)) {
        com::Ptr<IMediaEvent> events;
        hr = CurrentGraph->QueryInterface(IID_IMediaEvent, events.PutVoid());
        if (SUCCEEDED(hr)) hr = events->WaitForCompletion(INFINITE, &code);
    }
    DestroyGraph();
    if (FAILED(hr) || code != EC_COMPLETE) {
        char text[96];
        std::snprintf(text, sizeof text, "our conversion failed [%x], event %d", unsigned(hr), int(code));
        Fail(text);
    }
}

// ---- the picture as the converter's scaler fits it, for the peer and for the quality reference

// The VideoScaler's own placement of its settings on the input picture, and what the peer needs besides.
struct Geometry : ScalerGeometry {
    bool pass = true;  // nothing cut, scaled or added: the picture goes on as it is
    int flags = 0;     // the scaling engine's filter
    bool fields = false;
};

Geometry Place(const Decided& d) {
    Geometry g;
    static_cast<ScalerGeometry&>(g) = PlaceScaled(d.scaler, d.inWidth, d.inHeight);
    g.fields = d.scaler[12] == 1;
    g.flags = ScalingFilterFor(d.scaler[7]);
    g.pass = g.cropWidth == d.inWidth && g.cropHeight == d.inHeight && g.pictureWidth == g.cropWidth &&
             g.pictureHeight == g.cropHeight && g.frameWidth == d.inWidth && g.frameHeight == d.inHeight;
    return g;
}

// Fits decoded pictures (planar 4:2:0) into the target's frame: the crop scaled onto a black frame, field by field
// (each field through a scratch picture, as the scaler does, so the scaling engine's stores past a line's end
// never land on the other field) where the target keeps fields and the picture is interlaced, whole otherwise.
class Fitter {
public:
    explicit Fitter(const Geometry& g) : g_(g) {}
    ~Fitter() {
        for (SwsContext* sws : sws_) sws_freeContext(sws);
        av_frame_free(&out_);
        av_frame_free(&scratch_);
    }
    // The fitted picture of `in` (the target's frame size); `in` itself when nothing changes.
    AVFrame* Fit(AVFrame* in) {
        if (in->format != AV_PIX_FMT_YUV420P && in->format != AV_PIX_FMT_YUVJ420P) Fail("a source picture not 4:2:0");
        if (g_.pass) return in;
        const int step = g_.fields && in->interlaced_frame ? 2 : 1;
        Fresh(&out_, g_.frameWidth, g_.frameHeight);
        if (g_.pictureWidth != g_.frameWidth || g_.pictureHeight != g_.frameHeight) {
            for (int p = 0; p < 3; ++p) {
                const int h = p ? g_.frameHeight / 2 : g_.frameHeight;
                std::memset(out_->data[p], p ? 128 : 16, size_t(out_->linesize[p]) * h);
            }
        }
        SwsContext*& sws = sws_[step - 1];
        sws = sws_getCachedContext(sws, g_.cropWidth, g_.cropHeight / step, AVPixelFormat(in->format),
                                   g_.pictureWidth, g_.pictureHeight / step, AV_PIX_FMT_YUV420P, g_.flags, nullptr,
                                   nullptr, nullptr);
        if (!sws) Fail("no scaling context");
        for (int first = 0; first < step; ++first) {
            uint8_t* src[4] = {};
            int srcStride[4] = {};
            uint8_t* dst[4] = {};
            int dstStride[4] = {};
            Window(in, g_.cropX, g_.cropY, first, step, src, srcStride);
            Window(out_, g_.pictureX, g_.pictureY, first, step, dst, dstStride);
            if (step == 1) {
                sws_scale(sws, src, srcStride, 0, g_.cropHeight, dst, dstStride);
                continue;
            }
            Fresh(&scratch_, g_.pictureWidth + 64, g_.pictureHeight / 2);
            sws_scale(sws, src, srcStride, 0, g_.cropHeight / 2, scratch_->data, scratch_->linesize);
            av_image_copy(dst, dstStride, const_cast<const uint8_t**>(scratch_->data), scratch_->linesize,
                          AV_PIX_FMT_YUV420P, g_.pictureWidth, g_.pictureHeight / 2);
        }
        return out_;
    }

private:
    static void Fresh(AVFrame** f, int width, int height) {
        if (*f && av_frame_is_writable(*f)) return;
        if (!*f) *f = av_frame_alloc();
        av_frame_unref(*f);
        (*f)->format = AV_PIX_FMT_YUV420P;
        (*f)->width = width;
        (*f)->height = height;
        Check(av_frame_get_buffer(*f, 0), "a fitted picture");
    }
    // The planes of the rectangle at (x, y), every `step`-th line from line `first` (the scaler's Window).
    static void Window(AVFrame* f, int x, int y, int first, int step, uint8_t* planes[4], int strides[4]) {
        planes[0] = f->data[0] + ptrdiff_t(y + first) * f->linesize[0] + x;
        strides[0] = f->linesize[0] * step;
        const int chromaY = step == 2 ? y / 4 * 2 : y / 2;
        for (int i = 1; i < 3; ++i) {
            planes[i] = f->data[i] + ptrdiff_t(chromaY + first) * f->linesize[i] + x / 2;
            strides[i] = f->linesize[i] * step;
        }
    }

    Geometry g_;
    SwsContext* sws_[2] = {};  // whole pictures, single fields
    AVFrame* out_ = nullptr;
    AVFrame* scratch_ = nullptr;
};

// Picks the pictures of the output's instants as the Video Resampler does: each picture shows from the output
// instant nearest its start (origin + n x frame time, at most half a frame time off) until the next picture's
// instant, so one whose instant the next one takes is not shown; the last shows for its own length, at least once.
class RateKeeper {
public:
    RateKeeper(REFERENCE_TIME frameTime, bool holdOver) : t_(frameTime), holdOver_(holdOver) {}
    ~RateKeeper() { av_frame_free(&last_); }
    // Gives the instants that the picture before this one (starting at `start`, 100 ns) covers, then keeps it;
    // held over, only the first of them (emit(picture, instant)).
    template <class Emit>
    void Take(AVFrame* f, int64_t start, Emit emit) {
        if (!have_) {
            origin_ = start;
            have_ = true;
        } else {
            Cover(InstantOf(start), emit);
        }
        av_frame_unref(last_);
        av_frame_ref(last_, f);
        lastStart_ = start;
    }
    template <class Emit>
    void End(int64_t duration, Emit emit) {
        if (!have_) return;
        Cover(std::max(next_ + 1, InstantOf(lastStart_ + duration)), emit);
    }

private:
    template <class Emit>
    void Cover(int64_t until, Emit emit) {
        for (const int64_t from = next_; next_ < until; ++next_) {
            if (!holdOver_ || next_ == from) emit(last_, next_);
        }
    }

    int64_t InstantOf(int64_t start) const { return (start - origin_ + t_ / 2) / t_; }

    REFERENCE_TIME t_;
    bool holdOver_;
    bool have_ = false;
    int64_t origin_ = 0, next_ = 0, lastStart_ = 0;
    AVFrame* last_ = av_frame_alloc();
};

// ---- the peer: libavformat + libavcodec (+ libswscale, libswresample)

AVCodecContext* OpenDecoder(const AVStream* st) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) Fail("no decoder for a source's stream");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, st->codecpar);
    c->pkt_timebase = st->time_base;
    c->thread_count = 1;
    Check(avcodec_open2(c, codec, nullptr), "opening a decoder");
    return c;
}

// The picture engine as the converter sets it up (outside/filters/mpegenc.cpp, mpeg4enc.cpp; the platform's DV
// encoder).
AVCodecContext* OpenVideoEncoder(const Decided& d, int width, int height) {
    if (d.mpeg[9]) {
        // The MPEG encoder's own set-up of its engine, for the settings read back from our graph.
        AVCodecContext* c = MpegEngineFor(d.mpeg, width, height);
        if (!c) Fail("no MPEG video engine");
        c->thread_count = 1;
        Check(avcodec_open2(c, c->codec, nullptr), "opening the MPEG video encoder");
        return c;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name(d.encoder);
    if (!codec) Fail(std::string("no encoder ") + d.encoder);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->thread_count = 1;
    if (std::strcmp(d.encoder, "mpeg4") == 0) {
        // As the MPEG-4 stand-in sets its engine: the exact picture time, in the 16 bits the encoder holds.
        ExactPictureTime(d.frameTime, &c->time_base.num, &c->time_base.den);
        if (c->time_base.den > 65535) av_reduce(&c->time_base.num, &c->time_base.den, c->time_base.num, c->time_base.den, 65535);
        c->framerate = av_inv_q(c->time_base);
        c->codec_tag = MKTAG('D', 'I', 'V', 'X');
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = 4 * FF_QP2LAMBDA;
        c->gop_size = 250;
        c->max_b_frames = 0;
        Check(avcodec_open2(c, codec, nullptr), "opening the MPEG-4 encoder");
    } else {
        c->time_base = d.frameTime == 400000 ? AVRational{1, 25} : AVRational{1001, 30000};
        c->framerate = av_inv_q(c->time_base);
        Check(avcodec_open2(c, codec, nullptr), "opening the DV encoder");
    }
    return c;
}

struct PeerJob {
    const Road& road;
    const Decided& d;
    AVFormatContext* in = nullptr;
    AVFormatContext* out = nullptr;
    int videoIn = -1, audioIn = -1;
    AVCodecContext *videoDec = nullptr, *audioDec = nullptr, *videoEnc = nullptr, *audioEnc = nullptr;
    AVStream *videoOut = nullptr, *audioOut = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVFrame* audioFrame = av_frame_alloc();
    AVFrame* converted = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    AVPacket* coded = av_packet_alloc();
    Fitter* fitter = nullptr;
    RateKeeper* rate = nullptr;
    int64_t pictures = 0, samples = 0;
    int64_t copyOrigin = AV_NOPTS_VALUE;

    const char* soundEngine;  // the peer's sound encoder by name

    PeerJob(const Road& r, const Decided& decided, const char* engine) : road(r), d(decided), soundEngine(engine) {}
    ~PeerJob() {
        delete fitter;
        delete rate;
        av_frame_free(&frame);
        av_frame_free(&audioFrame);
        av_frame_free(&converted);
        av_packet_free(&packet);
        av_packet_free(&coded);
        av_audio_fifo_free(fifo);
        swr_free(&swr);
        for (AVCodecContext** c : {&videoDec, &audioDec, &videoEnc, &audioEnc}) avcodec_free_context(c);
        avformat_close_input(&in);
        if (out) {
            avio_closep(&out->pb);
            avformat_free_context(out);
        }
    }

    void Write(AVCodecContext* enc, AVStream* st) {
        for (;;) {
            const int r = avcodec_receive_packet(enc, coded);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            Check(r, "encoding");
            av_packet_rescale_ts(coded, enc->time_base, st->time_base);
            coded->stream_index = st->index;
            Check(av_interleaved_write_frame(out, coded), "multiplexing");
        }
    }

    // `instant`: the picture's slot at the output's rate; by default the next one.
    void EncodePicture(AVFrame* f, int64_t instant = -1) {
        AVFrame* fitted = nullptr;
        if (f) {
            fitted = fitter->Fit(f);
            fitted->pts = instant >= 0 ? instant : pictures;
            ++pictures;
            fitted->pict_type = AV_PICTURE_TYPE_NONE;
            fitted->interlaced_frame = d.mpeg[9] == 2 && d.mpeg[6];
            fitted->top_field_first = d.mpeg[10] ? 1 : 0;
        }
        Check(avcodec_send_frame(videoEnc, fitted), "sending a picture");
        Write(videoEnc, videoOut);
    }

    void TakePicture(AVFrame* f) {
        if (!d.resampled) return EncodePicture(f);
        const int64_t t = f->best_effort_timestamp;
        const int64_t start = t == AV_NOPTS_VALUE ? 0 : av_rescale_q(t, in->streams[videoIn]->time_base, {1, 10000000});
        rate->Take(f, start, [this](AVFrame* p, int64_t instant) { EncodePicture(p, instant); });
    }

    // Decoded sound regrouped into the encoder's frames; `flush` sends the rest and ends.
    void EncodeAudio(bool flush) {
        const int n = audioEnc->frame_size > 0 ? audioEnc->frame_size : 1152;
        while (av_audio_fifo_size(fifo) >= n || (flush && av_audio_fifo_size(fifo) > 0)) {
            av_frame_unref(audioFrame);
            audioFrame->nb_samples = std::min(n, av_audio_fifo_size(fifo));
            audioFrame->format = audioEnc->sample_fmt;
            av_channel_layout_copy(&audioFrame->ch_layout, &audioEnc->ch_layout);
            audioFrame->sample_rate = audioEnc->sample_rate;
            Check(av_frame_get_buffer(audioFrame, 0), "an audio frame");
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(audioFrame->data), audioFrame->nb_samples);
            audioFrame->pts = samples;
            samples += audioFrame->nb_samples;
            Check(avcodec_send_frame(audioEnc, audioFrame), "sending sound");
            Write(audioEnc, audioOut);
        }
        if (flush) {
            Check(avcodec_send_frame(audioEnc, nullptr), "ending the sound");
            Write(audioEnc, audioOut);
        }
    }

    // The resampler's output for `n` input frames at `data` (null: what it still holds).
    void Resample(const uint8_t** data, int n) {
        const int room = swr_get_out_samples(swr, n);
        if (room <= 0) return;
        av_frame_unref(converted);
        converted->nb_samples = room;
        converted->format = audioEnc->sample_fmt;
        converted->sample_rate = audioEnc->sample_rate;
        av_channel_layout_copy(&converted->ch_layout, &audioEnc->ch_layout);
        Check(av_frame_get_buffer(converted, 0), "a resampled frame");
        const int got = swr_convert(swr, converted->data, room, data, n);
        Check(got, "resampling");
        av_audio_fifo_write(fifo, reinterpret_cast<void**>(converted->data), got);
    }

    void TakeSound(AVFrame* f) {
        if (swr) {
            Resample(const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        } else {
            av_audio_fifo_write(fifo, reinterpret_cast<void**>(f->extended_data), f->nb_samples);
        }
        EncodeAudio(false);
    }

    void Decode(AVCodecContext* dec, const AVPacket* p, bool video) {
        Check(avcodec_send_packet(dec, p), "decoding");
        for (;;) {
            const int r = avcodec_receive_frame(dec, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            Check(r, "decoding");
            if (video) {
                TakePicture(frame);
            } else {
                TakeSound(frame);
            }
            av_frame_unref(frame);
        }
    }

    void CopyPicture(AVPacket* p) {
        // The copied stream starts where its first packet does, as the multiplexer places it.
        if (copyOrigin == AV_NOPTS_VALUE) copyOrigin = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
        if (p->pts != AV_NOPTS_VALUE) p->pts -= copyOrigin;
        if (p->dts != AV_NOPTS_VALUE) p->dts -= copyOrigin;
        av_packet_rescale_ts(p, in->streams[videoIn]->time_base, videoOut->time_base);
        p->stream_index = videoOut->index;
        Check(av_interleaved_write_frame(out, p), "multiplexing a copied picture");
    }

    void OpenSound() {
        audioDec = OpenDecoder(in->streams[audioIn]);
        const AVCodec* codec = avcodec_find_encoder_by_name(*soundEngine ? soundEngine : "pcm_s16le");
        if (!codec) Fail(std::string("no encoder ") + soundEngine);
        audioEnc = avcodec_alloc_context3(codec);
        // twolame as our Layer II compressor sets it up: joint stereo, its default psychoacoustic model.
        if (std::strcmp(soundEngine, "libtwolame") == 0) av_opt_set(audioEnc->priv_data, "mode", "joint_stereo", 0);
        audioEnc->sample_rate = d.audioRate;
        audioEnc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
            if (*f == AV_SAMPLE_FMT_S16) audioEnc->sample_fmt = AV_SAMPLE_FMT_S16;
        }
        av_channel_layout_default(&audioEnc->ch_layout, 2);
        if (road.audioBitRate) audioEnc->bit_rate = road.audioBitRate;
        audioEnc->time_base = {1, d.audioRate};
        audioEnc->thread_count = 1;
        Check(avcodec_open2(audioEnc, codec, nullptr), "opening the sound encoder");
        const bool same = audioDec->sample_fmt == audioEnc->sample_fmt && audioDec->sample_rate == audioEnc->sample_rate &&
                          audioDec->ch_layout.nb_channels == 2;
        if (!same) {
            Check(swr_alloc_set_opts2(&swr, &audioEnc->ch_layout, audioEnc->sample_fmt, audioEnc->sample_rate,
                                      &audioDec->ch_layout, audioDec->sample_fmt, audioDec->sample_rate, 0, nullptr),
                  "a resampler");
            Check(swr_init(swr), "the resampler");
        }
        fifo = av_audio_fifo_alloc(audioEnc->sample_fmt, 2, 4096);
        audioOut = avformat_new_stream(out, nullptr);
        avcodec_parameters_from_context(audioOut->codecpar, audioEnc);
        audioOut->time_base = audioEnc->time_base;
    }

    void Run(const std::string& inPath, const std::string& outPath) {
        Check(avformat_open_input(&in, inPath.c_str(), nullptr, nullptr), "opening the source");
        Check(avformat_find_stream_info(in, nullptr), "reading the source");
        videoIn = d.video ? av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
        audioIn = d.audioRate ? av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1;
        Check(avformat_alloc_output_context2(&out, nullptr, road.muxer, outPath.c_str()), "the muxer");
        // The sound encoder's priming stamps start before 0; shifting every stream by it put an empty slot before
        // the second picture of an AVI.
        out->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
        if (videoIn >= 0 && d.copy) {
            videoOut = avformat_new_stream(out, nullptr);
            avcodec_parameters_copy(videoOut->codecpar, in->streams[videoIn]->codecpar);
            videoOut->time_base = in->streams[videoIn]->time_base;
        } else if (videoIn >= 0) {
            videoDec = OpenDecoder(in->streams[videoIn]);
            const Geometry g = Place(d);
            fitter = new Fitter(g);
            rate = new RateKeeper(d.frameTime, d.holdOver);
            videoEnc = OpenVideoEncoder(d, g.frameWidth, g.frameHeight);
            videoOut = avformat_new_stream(out, nullptr);
            avcodec_parameters_from_context(videoOut->codecpar, videoEnc);
            videoOut->time_base = videoEnc->time_base;
        }
        if (audioIn >= 0) OpenSound();
        Check(avio_open(&out->pb, outPath.c_str(), AVIO_FLAG_WRITE), "opening the output");
        Check(avformat_write_header(out, nullptr), "writing the header");
        while (av_read_frame(in, packet) >= 0) {
            if (packet->stream_index == videoIn && d.copy) {
                CopyPicture(packet);
            } else if (packet->stream_index == videoIn) {
                Decode(videoDec, packet, true);
            } else if (packet->stream_index == audioIn) {
                Decode(audioDec, packet, false);
            }
            av_packet_unref(packet);
        }
        if (videoDec) {
            Decode(videoDec, nullptr, true);
            if (d.resampled) rate->End(d.frameTime, [this](AVFrame* p, int64_t instant) { EncodePicture(p, instant); });
            EncodePicture(nullptr);
        }
        if (audioDec) {
            Decode(audioDec, nullptr, false);
            if (swr) Resample(nullptr, 0);
            EncodeAudio(true);
        }
        Check(av_write_trailer(out), "writing the trailer");
    }
};

// The peer's conversion; `soundEngine` names its sound encoder where it is not the road's.
void PeerConvert(const Road& road, const Decided& d, const std::string& in, const std::string& out,
                 const char* soundEngine = nullptr) {
    PeerJob job(road, d, soundEngine ? soundEngine : road.audioEncoder);
    job.Run(in, out);
}

// ---- quality

// Decodes a file's pictures (or sound) one by one.
struct Decoded {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    AVPacket* packet = av_packet_alloc();
    int stream = -1;
    bool drained = false;

    Decoded(const std::string& path, AVMediaType kind) {
        Check(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), "opening a file to measure");
        Check(avformat_find_stream_info(fmt, nullptr), "reading a file to measure");
        stream = av_find_best_stream(fmt, kind, -1, -1, nullptr, 0);
        if (stream >= 0) dec = OpenDecoder(fmt->streams[stream]);
    }
    ~Decoded() {
        av_packet_free(&packet);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }
    bool Next(AVFrame* f) {
        if (!dec) return false;
        for (;;) {
            const int r = avcodec_receive_frame(dec, f);
            if (r >= 0) return true;
            if (r == AVERROR_EOF || drained) return false;
            if (av_read_frame(fmt, packet) < 0) {
                drained = true;
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            if (packet->stream_index == stream) avcodec_send_packet(dec, packet);
            av_packet_unref(packet);
        }
    }
};

// The frames a libavfilter source makes: the pictures (or sound) a bench source was made from.
struct Original {
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterContext* sink = nullptr;

    Original(const std::string& description, bool audio) {
        const AVFilter* filter = avfilter_get_by_name(audio ? "abuffersink" : "buffersink");
        Check(avfilter_graph_create_filter(&sink, filter, "out", nullptr, nullptr, graph), "a buffer sink");
        AVFilterInOut* outputs = avfilter_inout_alloc();
        outputs->name = av_strdup("out");
        outputs->filter_ctx = sink;
        AVFilterInOut* inputs = nullptr;
        Check(avfilter_graph_parse_ptr(graph, description.c_str(), &outputs, &inputs, nullptr), "a source graph");
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        Check(avfilter_graph_config(graph, nullptr), "the source graph");
    }
    ~Original() { avfilter_graph_free(&graph); }
    bool Next(AVFrame* f) { return av_buffersink_get_frame(sink, f) >= 0; }
};

struct Fidelity {
    double psnr = 0;  // Y, Cb and Cr together
    int pictures = 0;
};

// Every output picture against the original fitted as the converter fits it, at the output picture's instant.
Fidelity MeasurePictures(const mivo::bench::MediaSpec& source, const Decided& d, const std::string& output) {
    Original original(source.video + ",format=yuv420p", false);
    Decoded out(output, AVMEDIA_TYPE_VIDEO);
    Fitter fitter(d.copy ? Geometry{} : Place(d));
    AVFrame* o = av_frame_alloc();
    AVFrame* f = av_frame_alloc();
    AVFrame* next = av_frame_alloc();
    bool haveNext = original.Next(next);
    const AVRational base = av_buffersink_get_time_base(original.sink);
    const AVRational outBase = out.stream >= 0 ? out.fmt->streams[out.stream]->time_base : AVRational{1, 1};
    double se = 0, count = 0;
    Fidelity q;
    int64_t first = AV_NOPTS_VALUE;
    for (; out.Next(f); av_frame_unref(f)) {
        if (d.resampled) {
            // The output picture's slot, by its stamp: slots held over are empty, not decoded.
            const int64_t pts = f->best_effort_timestamp;
            if (first == AV_NOPTS_VALUE) first = pts;
            const int64_t slot =
                pts == AV_NOPTS_VALUE
                    ? q.pictures
                    : (av_rescale_q(pts - first, outBase, {1, 10000000}) + d.frameTime / 2) / d.frameTime;
            // The original picture this output picture shows: the last one that starts less than half a frame time
            // after its instant, as the Video Resampler picks it.
            const int64_t instant = slot * d.frameTime + d.frameTime / 2 - 1;
            while (haveNext && (!o->buf[0] || av_rescale_q(next->pts, base, {1, 10000000}) <= instant)) {
                av_frame_unref(o);
                av_frame_move_ref(o, next);
                haveNext = original.Next(next);
            }
        } else if (haveNext) {
            av_frame_unref(o);
            av_frame_move_ref(o, next);
            haveNext = original.Next(next);
        } else {
            break;
        }
        if (!o->buf[0]) break;
        const AVFrame* ref = fitter.Fit(o);
        if (f->format != AV_PIX_FMT_YUV420P || f->width != ref->width || f->height != ref->height) {
            Fail(output + " does not hold 4:2:0 pictures of the fitted size");
        }
        for (int p = 0; p < 3; ++p) {
            const int w = p ? f->width / 2 : f->width, h = p ? f->height / 2 : f->height;
            for (int y = 0; y < h; ++y) {
                const uint8_t* a = ref->data[p] + ptrdiff_t(y) * ref->linesize[p];
                const uint8_t* b = f->data[p] + ptrdiff_t(y) * f->linesize[p];
                int64_t s = 0;
                for (int x = 0; x < w; ++x) s += (a[x] - b[x]) * (a[x] - b[x]);
                se += double(s);
            }
            count += double(w) * h;
        }
        ++q.pictures;
    }
    av_frame_free(&o);
    av_frame_free(&f);
    av_frame_free(&next);
    q.psnr = se > 0 ? 10 * std::log10(255.0 * 255.0 * count / se) : 99.0;
    return q;
}

// The noise-to-mask ratio of `noise` under `signal` (stereo, interleaved, 48 or 44.1 kHz), a perceptual measure of
// the coding noise: per 2,048-sample Hann window (half overlapping) and critical band (1 Bark wide), the noise's
// energy against the masking threshold the signal's own bands set (Schroeder's spreading function, a tonal masker
// offset of 14.5 + z dB, never below the threshold in quiet with full scale at 92 dB SPL); the mean ratio in dB.
// Below 0 dB the noise is masked; each dB less is noise less audible.
double NoiseToMask(const std::vector<double>& signal, const std::vector<double>& noise, int rate) {
    constexpr int kN = 2048, kBands = 25;
    AVTXContext* tx = nullptr;
    av_tx_fn fft = nullptr;
    const double scale = 1.0;
    Check(av_tx_init(&tx, &fft, AV_TX_DOUBLE_FFT, 0, kN, &scale, 0), "an FFT");
    std::vector<double> window(kN);
    for (int i = 0; i < kN; ++i) window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / (kN - 1));
    std::vector<int> band(kN / 2 + 1);
    std::vector<double> quiet(kBands, 1e30);
    double windowEnergy = 0;
    for (double w : window) windowEnergy += w * w;
    for (int k = 0; k <= kN / 2; ++k) {
        const double f = std::max(20.0, double(k) * rate / kN), khz = f / 1000;
        const double z = 13 * std::atan(0.00076 * f) + 3.5 * std::atan((f / 7500) * (f / 7500));
        band[k] = std::min(int(z), kBands - 1);
        const double db = 3.64 * std::pow(khz, -0.8) - 6.5 * std::exp(-0.6 * (khz - 3.3) * (khz - 3.3)) +
                          1e-3 * std::pow(khz, 4) - 92;
        quiet[band[k]] = std::min(quiet[band[k]], std::pow(10, db / 10) * windowEnergy / 4);
    }
    std::vector<int> lines(kBands);
    for (int k = 0; k <= kN / 2; ++k) ++lines[band[k]];
    std::vector<AVComplexDouble> in(kN), out(kN);
    const auto bandEnergies = [&](const std::vector<double>& x, size_t at, int channel, double* energies) {
        for (int i = 0; i < kN; ++i) in[i] = {x[2 * (at + i) + channel] * window[i], 0};
        fft(tx, out.data(), in.data(), sizeof(AVComplexDouble));
        std::fill(energies, energies + kBands, 0.0);
        for (int k = 0; k <= kN / 2; ++k) energies[band[k]] += out[k].re * out[k].re + out[k].im * out[k].im;
    };
    double sum = 0;
    int count = 0;
    const size_t frames = std::min(signal.size(), noise.size()) / 2;
    double s[kBands], e[kBands];
    for (int channel = 0; channel < 2; ++channel) {
        for (size_t at = 0; at + kN <= frames; at += kN / 2) {
            bandEnergies(signal, at, channel, s);
            bandEnergies(noise, at, channel, e);
            double frame = 0;
            for (int i = 0; i < kBands; ++i) {
                double mask = 0;
                for (int j = 0; j < kBands; ++j) {
                    const double dz = i - j + 0.474;
                    mask += s[j] * std::pow(10, (15.81 + 7.5 * dz - 17.5 * std::sqrt(1 + dz * dz)) / 10);
                }
                mask = std::max(mask * std::pow(10, -(14.5 + i) / 10), quiet[i] * lines[i]);
                frame += e[i] / mask;
            }
            sum += frame / kBands;
            ++count;
        }
    }
    av_tx_uninit(&tx);
    return count && sum > 0 ? 10 * std::log10(sum / count) : -99.0;
}

struct SoundFidelity {
    double snr = 0;  // dB, higher is better
    double nmr = 0;  // dB, lower is better
};

// The sound of an output against the original sound (same rate), after the best alignment: its SNR and its
// noise-to-mask ratio over the first 20 s.
SoundFidelity MeasureSound(const mivo::bench::MediaSpec& source, const std::string& output) {
    std::vector<double> a, b;
    int rate = 0;
    {
        Original original(source.audio + ",aformat=sample_fmts=dbl:channel_layouts=stereo", true);
        AVFrame* f = av_frame_alloc();
        while (a.size() < size_t(2 * 48000 * 20) && original.Next(f)) {
            const double* s = reinterpret_cast<const double*>(f->data[0]);
            a.insert(a.end(), s, s + 2 * f->nb_samples);
            rate = f->sample_rate;
            av_frame_unref(f);
        }
        av_frame_free(&f);
    }
    {
        Decoded out(output, AVMEDIA_TYPE_AUDIO);
        AVFrame* f = av_frame_alloc();
        SwrContext* swr = nullptr;
        while (b.size() < a.size() + 8192 && out.Next(f)) {
            if (!swr) {
                AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
                Check(swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_DBL, f->sample_rate, &f->ch_layout,
                                          AVSampleFormat(f->format), f->sample_rate, 0, nullptr),
                      "a sample converter");
                Check(swr_init(swr), "the sample converter");
            }
            std::vector<double> s(size_t(2 * f->nb_samples));
            uint8_t* dst = reinterpret_cast<uint8_t*>(s.data());
            const int got = swr_convert(swr, &dst, f->nb_samples, const_cast<const uint8_t**>(f->extended_data),
                                        f->nb_samples);
            b.insert(b.end(), s.begin(), s.begin() + 2 * std::max(got, 0));
            av_frame_unref(f);
        }
        swr_free(&swr);
        av_frame_free(&f);
    }
    const size_t n = std::min(a.size(), b.size()) / 2;
    if (n < 40000) return {};
    int best = 0;
    double bestError = -1;
    for (int delay = 0; delay < 4000; ++delay) {
        double e = 0;
        for (size_t i = 10000; i < 30000; ++i) e += std::pow(a[2 * i] - b[2 * (i + delay)], 2);
        if (bestError < 0 || e < bestError) bestError = e, best = delay;
    }
    double signal = 0, error = 0;
    std::vector<double> clean, noise;
    for (size_t i = 5000; i + best + 5000 < n; ++i) {
        for (int c = 0; c < 2; ++c) {
            const double d = b[2 * (i + best) + c] - a[2 * i + c];
            signal += a[2 * i + c] * a[2 * i + c];
            error += d * d;
            clean.push_back(a[2 * i + c]);
            noise.push_back(d);
        }
    }
    SoundFidelity q;
    q.snr = error > 0 ? 10 * std::log10(signal / error) : 99.0;
    q.nmr = NoiseToMask(clean, noise, rate);
    return q;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp/mivo-convert-bench";
    const int only = argc > 2 ? std::atoi(argv[2]) : 0;
    const std::string side = argc > 3 ? argv[3] : "";
    const int rounds = mivo::bench::Rounds(3);
    fs::create_directories(dir);
    setenv("MIVO_REGISTRY", (dir + "/registry.txt").c_str(), 1);
    setenv("MIVO_UI", "headless", 1);
    setenv("MIVO_PRIORITIES", "recorded", 1);
    // Our engines on one thread each, as the peer's: the rows compare the work (bench/program-wall-time takes
    // the threads each program uses). Set, it is kept, to see what the engines' threads make of the outputs.
    setenv("MIVO_ENGINE_THREADS", "1", 0);
    for (const char* server : {CONVERT_QUARTZ, CONVERT_QMEDIA, CONVERT_QDV, CONVERT_AUDIO, CONVERT_VIDEO,
                               CONVERT_ENCODE, CONVERT_VFW, CONVERT_RATER}) {
        if (!mivo::bench::RegisterServer(server)) Fail(std::string("cannot register ") + server);
    }
    av_log_set_level(AV_LOG_ERROR);
    CoInitialize(nullptr);
    // The program's answers at start-up (app/startup.cpp): PAL, the MPEG-4 compressor of the category, MP3.
    LONG last = -1;
    EnumVideoCompressors(&last);
    int mpeg4 = -1;
    for (int i = 0; i <= last; ++i) {
        std::string name = VideoCompressorNames[i];
        for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (name.find("DIVX") != std::string::npos && name.find("CODEC") != std::string::npos &&
            name.find('.') != std::string::npos) {
            mpeg4 = i;
        }
    }
    VideoTargetChoice choice;
    choice.chooseTvStandard = [] { return LONG{1}; };
    choice.mpeg4CompressorIndex = [mpeg4] { return mpeg4; };
    choice.mp3Available = [] { return true; };
    SetVideoTargetChoice(choice);

    const std::vector<Road> roads = Roads();
    for (size_t i = 0; i < roads.size(); ++i) {
        const Road& road = roads[i];
        if (only && int(i) + 1 != only) continue;
        const std::string in = dir + "/" + road.file;
        if (!mivo::bench::MakeMedia(in, road.source)) Fail("cannot make " + in);
        const std::string ours = dir + "/ours" + std::to_string(i + 1), peer = dir + "/peer" + std::to_string(i + 1);
        const Decided d = Inspect(road, in, ours);
        if (side == "ours" || side == "peer") {
            for (int r = 0; r < rounds; ++r) {
                const double t0 = ProcessSeconds();
                if (side == "ours") OurConvert(road, in, ours);
                else PeerConvert(road, d, in, peer);
                std::fprintf(stderr, "%s: %.2f s of processor time\n", side.c_str(), ProcessSeconds() - t0);
            }
            continue;
        }
        // Where the peer writes Layer II, it also runs with our engine's setting (libavcodec's libtwolame), for a row
        // at equal sound quality.
        const bool layer2 = std::strcmp(road.audioEncoder, "mp2") == 0;
        const std::string peerTwolame = peer + "b";
        mivo::bench::Best best;
        double bestTwolame = 0;
        for (int r = 0; r < rounds; ++r) {
            double t0 = ProcessSeconds();
            OurConvert(road, in, ours);
            const double a = ProcessSeconds() - t0;
            t0 = ProcessSeconds();
            PeerConvert(road, d, in, peer);
            const double b = ProcessSeconds() - t0;
            double c = 0;
            if (layer2) {
                t0 = ProcessSeconds();
                PeerConvert(road, d, in, peerTwolame, "libtwolame");
                c = ProcessSeconds() - t0;
            }
            std::fprintf(stderr, "%s, round %d: ours %.2f s, peer %.2f s (with libtwolame %.2f s) of processor time\n",
                         road.name, r + 1, a, b, c);
            if (r == 0 || a < best.ours) best.ours = a;
            if (r == 0 || b < best.peer) best.peer = b;
            if (r == 0 || c < bestTwolame) bestTwolame = c;
        }
        double units = road.source.seconds;
        const char* unit = "s of media/s";
        Fidelity qo;
        if (d.video) {
            qo = MeasurePictures(road.source, d, ours);
            units = qo.pictures;
            unit = "frames/s";
        }
        const bool sound = d.audioRate && road.source.audio.find(std::to_string(d.audioRate)) != std::string::npos;
        const SoundFidelity so = sound ? MeasureSound(road.source, ours) : SoundFidelity{};
        const auto row = [&](const std::string& name, double seconds, const std::string& output, const char* engine) {
            std::string quality;
            if (d.video) {
                const Fidelity qp = MeasurePictures(road.source, d, output);
                char text[160];
                std::snprintf(text, sizeof text, "pictures vs the original: ours %.2f dB (%d), peer %.2f dB (%d)",
                              qo.psnr, qo.pictures, qp.psnr, qp.pictures);
                quality = text;
            }
            if (sound) {
                const SoundFidelity sp = MeasureSound(road.source, output);
                char text[160];
                std::snprintf(text, sizeof text, "%ssound SNR: ours %.1f dB, peer %.1f dB; noise to mask: ours %.1f dB, "
                              "peer %.1f dB", quality.empty() ? "" : "; ", so.snr, sp.snr, so.nmr, sp.nmr);
                quality += text;
            }
            std::string peerName = std::string("libavformat+libavcodec 5.1 (") + road.peerName;
            if (engine) peerName += std::string(", sound by ") + engine + " as ours";
            if (d.audioRate) peerName += ", sound " + std::to_string(d.audioRate) + " Hz";
            peerName += ", the converter's settings, 1 thread)";
            mivo::bench::Row("convert", name, mivo::bench::Rate(units, best.ours, unit),
                             mivo::bench::Rate(units, seconds, unit) + " " + peerName, seconds / best.ours, quality);
        };
        row(road.name, best.peer, peer, nullptr);
        if (layer2) row(std::string(road.name) + ", peer's sound as ours", bestTwolame, peerTwolame, "libtwolame");
    }
    CoUninitialize();
    return 0;
}
