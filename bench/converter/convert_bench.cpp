// A 60 s 720 x 576 DV AVI (PCM 48 kHz stereo) converted to the 6.5 Mbit/s MPEG-2 program stream: the
// converter's graph as output format 2 builds it (reader, AVI splitter, DV decoder, VideoScaler, Video
// Resampler, MPEG encoder; SampleRater, Layer II compressor; multiplexer, file writer) against libavformat +
// libavcodec in this process doing the same work: AVI demuxed, DV decoded, MPEG-2 encoded with the settings
// the converter gives its encoder, PCM encoded to MPEG-1 Layer II at 192 kbit/s, multiplexed to a program
// stream file. Processor time of the whole process: the graph spreads its work over its streaming threads by
// design, so all of them count; the peer runs on the calling thread. Interleaved rounds, best round of each
// (MIVO_BENCH_ROUNDS, default 3). The quality of each output is its PSNR against the decoded source, both
// decoded by libavcodec. Goal: at most 1.1x the peer's time.
// Usage: convert [work folder] [ours|peer]   (the source is made once in process and kept there; naming a side
// runs that side alone, for a profiler)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
}

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/graph/graph.h"
#include "app/graph/video_graph.h"
#include "bench_table.h"
#include "media.h"
#include "register.h"
#include "platform/com/objbase.h"
#include "platform/com/ptr.h"

namespace fs = std::filesystem;
using mivo::bench::ProcessSeconds;

namespace {

constexpr int kWidth = 720, kHeight = 576, kSeconds = 60, kFrames = kSeconds * 25;

// What the converter's format 2 asks of its MPEG encoder for a DV source (mode 2, quality 0): 6.5 Mbit/s,
// VBR up to 1.5x (9.75 Mbit/s) in a 1835008-bit buffer, GOP 13, two B-pictures, search range 20, interlaced
// DCT with the bottom field first, the intra VLC table, a 4:3 picture.
constexpr int kBitRate = 6500000, kMaxRate = 9750000, kBuffer = 1835008, kGop = 13, kBFrames = 2, kRange = 20;
const char* const kPeerSetting =
    "libavformat+libavcodec 5.1 (dvvideo, mpeg2video 6.5M maxrate 9.75M buf 1835008 g13 bf2 me_range 20 "
    "ildct bff intra_vlc, mp2 192k, vob)";

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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

// ---- ours: the converter's graph for output format 2

void OurConvert(const std::string& in, const std::string& out) {
    fs::remove(out);
    const std::u16string win(in.begin(), in.end()), wout(out.begin(), out.end());
    HRESULT hr = BuildMpegGraph(reinterpret_cast<LPCWSTR>(win.c_str()), reinterpret_cast<LPCWSTR>(wout.c_str()),
                                nullptr, 0, kBitRate, 3, 0);
    if (SUCCEEDED(hr)) hr = RunGraph();
    LONG code = 0;
    if (SUCCEEDED(hr)) {
        com::Ptr<IMediaEvent> events;
        hr = CurrentGraph->QueryInterface(IID_IMediaEvent, events.PutVoid());
        if (SUCCEEDED(hr)) hr = events->WaitForCompletion(INFINITE, &code);
    }
    DestroyGraph();
    if (FAILED(hr) || code != EC_COMPLETE) {
        char text[64];
        std::snprintf(text, sizeof text, "our conversion failed [%x], event %d", unsigned(hr), int(code));
        Fail(text);
    }
}

// ---- the peer: libavformat + libavcodec

AVCodecContext* OpenDecoder(const AVStream* st) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) Fail("no decoder for the source's stream");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, st->codecpar);
    c->thread_count = 1;
    Check(avcodec_open2(c, codec, nullptr), "opening a decoder");
    return c;
}

struct PeerJob {
    AVFormatContext* in = nullptr;
    AVFormatContext* out = nullptr;
    int videoIn = -1, audioIn = -1;
    AVCodecContext *videoDec = nullptr, *audioDec = nullptr, *videoEnc = nullptr, *audioEnc = nullptr;
    AVStream *videoOut = nullptr, *audioOut = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVFrame* audioFrame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    AVPacket* coded = av_packet_alloc();
    int64_t pictures = 0, samples = 0;

    ~PeerJob() {
        av_frame_free(&frame);
        av_frame_free(&audioFrame);
        av_packet_free(&packet);
        av_packet_free(&coded);
        av_audio_fifo_free(fifo);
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

    void EncodePicture(AVFrame* f) {
        if (f) {
            f->pts = pictures++;
            f->pict_type = AV_PICTURE_TYPE_NONE;
            f->interlaced_frame = 1;
            f->top_field_first = 0;
        }
        Check(avcodec_send_frame(videoEnc, f), "sending a picture");
        Write(videoEnc, videoOut);
    }

    // The decoded PCM regrouped into the encoder's 1152-sample frames; `flush` sends the rest and ends.
    void EncodeAudio(bool flush) {
        const int n = audioEnc->frame_size;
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
            Check(avcodec_send_frame(audioEnc, audioFrame), "sending audio");
            Write(audioEnc, audioOut);
        }
        if (flush) {
            Check(avcodec_send_frame(audioEnc, nullptr), "ending audio");
            Write(audioEnc, audioOut);
        }
    }

    void Decode(AVCodecContext* dec, const AVPacket* p, bool video) {
        Check(avcodec_send_packet(dec, p), "decoding");
        for (;;) {
            const int r = avcodec_receive_frame(dec, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            Check(r, "decoding");
            if (video) {
                if (frame->format != AV_PIX_FMT_YUV420P || frame->width != kWidth || frame->height != kHeight) {
                    Fail("the DV source is not 720x576 4:2:0");
                }
                EncodePicture(frame);
            } else {
                av_audio_fifo_write(fifo, reinterpret_cast<void**>(frame->extended_data), frame->nb_samples);
                EncodeAudio(false);
            }
            av_frame_unref(frame);
        }
    }

    void Run(const std::string& inPath, const std::string& outPath) {
        Check(avformat_open_input(&in, inPath.c_str(), nullptr, nullptr), "opening the source");
        Check(avformat_find_stream_info(in, nullptr), "reading the source");
        videoIn = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        audioIn = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (videoIn < 0 || audioIn < 0) Fail("the source lacks video or audio");
        videoDec = OpenDecoder(in->streams[videoIn]);
        audioDec = OpenDecoder(in->streams[audioIn]);

        const AVCodec* mpeg2 = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
        videoEnc = avcodec_alloc_context3(mpeg2);
        videoEnc->width = kWidth;
        videoEnc->height = kHeight;
        videoEnc->pix_fmt = AV_PIX_FMT_YUV420P;
        videoEnc->framerate = {25, 1};
        videoEnc->time_base = {1, 25};
        videoEnc->sample_aspect_ratio = av_d2q(4.0 * kHeight / (3.0 * kWidth), 255);
        videoEnc->bit_rate = kBitRate;
        videoEnc->rc_max_rate = kMaxRate;
        videoEnc->rc_buffer_size = kBuffer;
        videoEnc->gop_size = kGop;
        videoEnc->max_b_frames = kBFrames;
        videoEnc->me_range = kRange;
        videoEnc->thread_count = 1;
        videoEnc->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
        videoEnc->field_order = AV_FIELD_BB;
        av_opt_set_int(videoEnc->priv_data, "intra_vlc", 1, 0);
        Check(avcodec_open2(videoEnc, mpeg2, nullptr), "opening the MPEG-2 encoder");

        const AVCodec* mp2 = avcodec_find_encoder(AV_CODEC_ID_MP2);
        audioEnc = avcodec_alloc_context3(mp2);
        audioEnc->sample_rate = 48000;
        audioEnc->sample_fmt = AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&audioEnc->ch_layout, 2);
        audioEnc->bit_rate = 192000;
        audioEnc->time_base = {1, 48000};
        audioEnc->thread_count = 1;
        Check(avcodec_open2(audioEnc, mp2, nullptr), "opening the Layer II encoder");
        if (audioDec->sample_fmt != AV_SAMPLE_FMT_S16 || audioDec->sample_rate != 48000 ||
            audioDec->ch_layout.nb_channels != 2) {
            Fail("the source's audio is not 48 kHz 16-bit stereo");
        }
        fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, 2, audioEnc->frame_size * 4);

        Check(avformat_alloc_output_context2(&out, nullptr, "vob", outPath.c_str()), "the program stream muxer");
        videoOut = avformat_new_stream(out, nullptr);
        audioOut = avformat_new_stream(out, nullptr);
        avcodec_parameters_from_context(videoOut->codecpar, videoEnc);
        avcodec_parameters_from_context(audioOut->codecpar, audioEnc);
        videoOut->time_base = videoEnc->time_base;
        audioOut->time_base = audioEnc->time_base;
        Check(avio_open(&out->pb, outPath.c_str(), AVIO_FLAG_WRITE), "opening the output");
        Check(avformat_write_header(out, nullptr), "writing the header");

        while (av_read_frame(in, packet) >= 0) {
            if (packet->stream_index == videoIn) Decode(videoDec, packet, true);
            if (packet->stream_index == audioIn) Decode(audioDec, packet, false);
            av_packet_unref(packet);
        }
        Decode(videoDec, nullptr, true);
        Decode(audioDec, nullptr, false);
        EncodePicture(nullptr);
        EncodeAudio(true);
        Check(av_write_trailer(out), "writing the trailer");
    }
};

void PeerConvert(const std::string& in, const std::string& out) {
    PeerJob job;
    job.Run(in, out);
}

// ---- quality: every picture of an output against the source's picture of the same index

struct Pictures {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    AVPacket* packet = av_packet_alloc();
    int stream = -1;
    bool drained = false;

    explicit Pictures(const std::string& path) {
        Check(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), "opening a file to measure");
        Check(avformat_find_stream_info(fmt, nullptr), "reading a file to measure");
        stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream < 0) Fail(path + " has no video");
        dec = OpenDecoder(fmt->streams[stream]);
    }
    ~Pictures() {
        av_packet_free(&packet);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }
    bool Next(AVFrame* f) {
        for (;;) {
            const int r = avcodec_receive_frame(dec, f);
            if (r >= 0) return true;
            if (r == AVERROR_EOF) return false;
            if (drained) return false;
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

struct Fidelity {
    double psnr = 0;  // over Y, Cb and Cr together, as ffmpeg's psnr filter's "average"
    double psnrY = 0;
    int pictures = 0;
};

Fidelity Measure(const std::string& source, const std::string& output) {
    Pictures a(source), b(output);
    AVFrame* fa = av_frame_alloc();
    AVFrame* fb = av_frame_alloc();
    double sse[3] = {}, count[3] = {};
    Fidelity q;
    while (a.Next(fa) && b.Next(fb)) {
        if (fa->format != AV_PIX_FMT_YUV420P || fb->format != AV_PIX_FMT_YUV420P || fa->width != fb->width ||
            fa->height != fb->height) {
            Fail(output + " does not hold 4:2:0 pictures of the source's size");
        }
        for (int p = 0; p < 3; ++p) {
            const int w = p ? fa->width / 2 : fa->width, h = p ? fa->height / 2 : fa->height;
            for (int y = 0; y < h; ++y) {
                const uint8_t* ra = fa->data[p] + ptrdiff_t(y) * fa->linesize[p];
                const uint8_t* rb = fb->data[p] + ptrdiff_t(y) * fb->linesize[p];
                int64_t s = 0;
                for (int x = 0; x < w; ++x) s += (ra[x] - rb[x]) * (ra[x] - rb[x]);
                sse[p] += double(s);
            }
            count[p] += double(w) * h;
        }
        ++q.pictures;
        av_frame_unref(fa);
        av_frame_unref(fb);
    }
    av_frame_free(&fa);
    av_frame_free(&fb);
    const auto psnr = [](double e, double n) { return e > 0 ? 10 * std::log10(255.0 * 255.0 * n / e) : 99.0; };
    q.psnrY = psnr(sse[0], count[0]);
    q.psnr = psnr(sse[0] + sse[1] + sse[2], count[0] + count[1] + count[2]);
    return q;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp/mivo-convert-bench";
    const int rounds = mivo::bench::Rounds(3);
    fs::create_directories(dir);
    setenv("MIVO_REGISTRY", (dir + "/registry.txt").c_str(), 1);
    setenv("MIVO_UI", "headless", 1);
    setenv("MIVO_PRIORITIES", "recorded", 1);
    for (const char* server : {CONVERT_QUARTZ, CONVERT_QMEDIA, CONVERT_AUDIO, CONVERT_VIDEO, CONVERT_ENCODE,
                               CONVERT_RATER}) {
        if (!mivo::bench::RegisterServer(server)) {
            Fail(std::string("cannot register ") + server);
        }
    }
    const std::string in = dir + "/source_dv.avi";
    mivo::bench::MediaSpec spec;
    spec.video = "testsrc2=size=720x576:rate=25";
    spec.videoCodec = "dvvideo";
    spec.audio = "sine=frequency=440:sample_rate=48000";
    spec.audioCodec = "pcm_s16le";
    spec.seconds = kSeconds;
    spec.format = "avi";
    if (!mivo::bench::MakeMedia(in, spec)) Fail("cannot make " + in);
    av_log_set_level(AV_LOG_ERROR);
    CoInitialize(nullptr);
    const std::string ours = dir + "/ours.mpg", peer = dir + "/peer.mpg";
    double oursWall = 0, peerWall = 0;
    const auto timed = [](auto&& work, double* wall) {
        const double w0 = WallSeconds(), t0 = ProcessSeconds();
        work();
        const double t = ProcessSeconds() - t0, w = WallSeconds() - w0;
        if (*wall == 0 || w < *wall) *wall = w;
        return t;
    };
    const std::string only = argc > 2 ? argv[2] : "";
    if (only == "ours" || only == "peer") {
        for (int r = 0; r < rounds; ++r) {
            const double t0 = ProcessSeconds();
            if (only == "ours") OurConvert(in, ours);
            else PeerConvert(in, peer);
            std::fprintf(stderr, "%s: %.2f s of processor time\n", only.c_str(), ProcessSeconds() - t0);
        }
        CoUninitialize();
        return 0;
    }
    mivo::bench::Best best;
    for (int r = 0; r < rounds; ++r) {
        const double a = timed([&] { OurConvert(in, ours); }, &oursWall);
        const double b = timed([&] { PeerConvert(in, peer); }, &peerWall);
        std::fprintf(stderr, "round %d: ours %.2f s, peer %.2f s of processor time\n", r + 1, a, b);
        if (r == 0 || a < best.ours) best.ours = a;
        if (r == 0 || b < best.peer) best.peer = b;
    }
    std::fprintf(stderr, "best wall time: ours %.2f s, peer %.2f s\n", oursWall, peerWall);
    const Fidelity qo = Measure(in, ours), qp = Measure(in, peer);
    if (qo.pictures != kFrames || qp.pictures != kFrames) {
        std::fprintf(stderr, "pictures: ours %d, peer %d (source %d)\n", qo.pictures, qp.pictures, kFrames);
    }
    char quality[200];
    std::snprintf(quality, sizeof quality, "PSNR vs decoded source: ours %.2f dB (Y %.2f), peer %.2f dB (Y %.2f)",
                  qo.psnr, qo.psnrY, qp.psnr, qp.psnrY);
    mivo::bench::Row("convert", "DV AVI 60 s 720x576 -> MPEG-2 PS 6.5M + mp2 192k (format 2)",
                     mivo::bench::Rate(kFrames, best.ours, "frames/s"),
                     mivo::bench::Rate(kFrames, best.peer, "frames/s") + " " + kPeerSetting,
                     best.peer / best.ours, quality);
    CoUninitialize();
    return 0;
}
