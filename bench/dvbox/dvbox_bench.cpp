// The DV filters against the DV libraries called directly and against libavcodec's dvvideo in this
// process: DV25 625/50 decoded to YUY2 and YUY2 encoded to DV25 625/50, on one thread, same input,
// same output format (the peer converts with libyuv where dvvideo has no YUY2, as the DV decode bench
// does: I420ToYUY2 after decoding, YUY2ToI420 before encoding; unmasked). Processor time of the thread,
// interleaved rounds, best round per side; frames per second and ratios.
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
}
#include <libyuv/convert.h>
#include <libyuv/convert_from.h>

#include "bench_table.h"
#include "push_chain.h"
#include "media.h"
#include "codecs/dv/decoder/dvdec.h"
#include "codecs/dv/encoder/dvenc.h"
#include "filters/transform/dv/dv_decoder.h"
#include "filters/transform/dv/dv_encoder.h"
#include "platform/dshow/uuids.h"

using namespace dvbox;
using mivo::bench::NewFilter;
using mivo::bench::PushChain;
using mivo::bench::Media;
using mivo::bench::ThreadSeconds;

namespace {

// Each direction is timed three ways on the same frames: pushed through the filter's chain, handed
// straight to the DV library, and run through dvvideo with libyuv doing the colour conversion.
// main makes a DV file and a YUY2 file from the same test video and passes one to BenchDecode and
// the other to BenchEncode. Both set up all three sides first, so set-up stays outside the clock,
// then let them take turns in every round. Each side keeps its fastest round, and Report turns the
// three figures into two table rows.
constexpr int kWidth = 720, kHeight = 576;
constexpr uint32_t kFrameBytes = 144000;
// 720 * 576 * 2 = 829440 bytes, since YUY2 spends two bytes on a pixel; LONG because Push and
// PushChain are handed their sizes in that type.
constexpr LONG kPictureBytes = kWidth * kHeight * 2;
constexpr int kRounds = 7;

// Media type for the source end of a PushChain, used with DV frames by the decoder and with YUY2
// pictures by the encoder. The size is a parameter because it does not follow from the bit count
// for DV: 720 * 576 at 24 bits would be 1244160 bytes, while a DV frame has 144000.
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
    // The same byte count goes into the bitmap header and the sample size, so the two cannot
    // disagree about how large a sample is.
    v.bmiHeader.biSizeImage = bytes;
    mt.SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v);
    mt.SetSampleSize(bytes);
    return mt;
}

// Best frames per second over the rounds of each side, the sides taking turns within a round.
struct Side {
    const char* name;
    // Frames per second, so larger is better; starting at 0 lets the first round replace it
    // through std::max.
    double best = 0;
};

// One decimal is kept: 1234.56 becomes "1234.6 frames/s".
std::string Fps(double fps) {
    char s[64];
    std::snprintf(s, sizeof s, "%.1f frames/s", fps);
    return s;
}

// Two rows of bench/run's table: the filter against the codec library alone and against the peer.
void Report(const char* what, Side& ours, Side& codec, Side& peer) {
    // The ratio is filter speed over the other side's speed, so 900 against 1000 frames/s gives
    // 0.90, and the shortfall from 1 in this row is what the filter chain costs on top of the
    // codec.
    mivo::bench::Row("dvbox", what, Fps(ours.best), std::string(codec.name) + ": " + Fps(codec.best),
                     ours.best / codec.best, "same frames as the library alone");
    mivo::bench::Row("dvbox", what, Fps(ours.best), std::string(peer.name) + ": " + Fps(peer.best),
                     ours.best / peer.best, "the peer's own DV codec (different pictures)");
}

int BenchDecode(const std::vector<uint8_t>& dv) {
    // Whole frames only: the division drops an incomplete frame at the end of the file.
    const size_t frames = dv.size() / kFrameBytes;
    // The filter: default settings (quality 40, full size), first output type YUY2.
    auto* filter = NewFilter<CDVDecoderFilter>();
    PushChain chain(filter, VideoInfo(MEDIASUBTYPE_dvsd, kFourccDvsd, 24, kFrameBytes), LONG(kFrameBytes));
    if (!chain.ok) {
        std::fprintf(stderr, "decoder chain does not connect\n");
        return 1;
    }
    // The library alone, same settings.
    DVC_Params p{};
    // One parameter block serves every call: OPEN comes first, each SET takes its setting from
    // p.value, and PROCESS later reads the buffers and quality from the same block, so p has to
    // live until CLOSE.
    p.type = kDvType625;
    DVC_Decode(dvc::DVC_CMD_OPEN, 0, &p);
    p.value = 7;
    DVC_Decode(dvc::DVC_CMD_SET, dvc::DVC_PROP_FORMAT, &p);
    p.value = 1;
    DVC_Decode(dvc::DVC_CMD_SET, dvc::DVC_PROP_LAYOUT, &p);
    std::vector<uint8_t> picture(static_cast<size_t>(kPictureBytes));
    // Set once, as every decoded frame may overwrite the last one; the peer's YUY2 conversion
    // writes to this buffer too, which is fine because the sides never run at the same time.
    p.output = picture.data();
    // libavcodec's dvvideo with libyuv's packing to YUY2.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // The clock counts this thread's processor time only, so work done on codec worker threads
    // would not be charged to the peer.
    ctx->thread_count = 1;
    ctx->width = kWidth;
    ctx->height = kHeight;
    if (avcodec_open2(ctx, codec, nullptr) < 0) return 1;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Stays true only while every decoded frame is planar 4:2:0, the layout I420ToYUY2 reads; one
    // frame of another format clears it for good and the bench ends with an error instead of a
    // table row.
    bool planar420 = true;

    Side ours{"OXELDVBox filter"}, lib{"the DV decoder library called directly (DVC_Decode)"},
        peer{"libavcodec dvvideo (1 thread) + libyuv I420ToYUY2"};
    for (int round = 0; round < kRounds; ++round) {
        double t = ThreadSeconds();
        for (size_t i = 0; i < frames; ++i) chain.source->Pin()->Push(dv.data() + i * kFrameBytes, LONG(kFrameBytes));
        // Speed of this round alone: 50 frames in 0.05 s give 1000 frames/s. Keeping the maximum
        // drops rounds slowed by other load on the machine.
        ours.best = std::max(ours.best, double(frames) / (ThreadSeconds() - t));

        t = ThreadSeconds();
        std::vector<uint8_t> in(kFrameBytes);
        for (size_t i = 0; i < frames; ++i) {
            std::memcpy(in.data(), dv.data() + i * kFrameBytes, kFrameBytes);  // as the filter's source copies
            p.input = in.data();
            // The quality the filter uses by default, so both sides do the same decoding work.
            p.quality = 40;
            DVC_Decode(dvc::DVC_CMD_PROCESS, 0, &p);
        }
        lib.best = std::max(lib.best, double(frames) / (ThreadSeconds() - t));

        t = ThreadSeconds();
        for (size_t i = 0; i < frames; ++i) {
            // A fresh packet per frame gives the decoder a reference-counted payload with the
            // padding libavcodec requires behind the data; the copy also matches the one made for
            // the library side.
            av_new_packet(pkt, int(kFrameBytes));
            std::memcpy(pkt->data, dv.data() + i * kFrameBytes, kFrameBytes);
            avcodec_send_packet(ctx, pkt);
            // Only this side's reference is dropped; the decoder holds its own if it still needs
            // the data.
            av_packet_unref(pkt);
            // Takes whatever is ready and stops at the first nonzero result, which in normal
            // running just means that the decoder wants the next packet.
            while (avcodec_receive_frame(ctx, frame) == 0) {
                planar420 = planar420 && frame->format == AV_PIX_FMT_YUV420P;
                libyuv::I420ToYUY2(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                                   frame->data[2], frame->linesize[2], picture.data(), kWidth * 2, kWidth, kHeight);
            }
        }
        peer.best = std::max(peer.best, double(frames) / (ThreadSeconds() - t));
    }
    // One output sample is expected per push over all rounds, so 50 frames make 350. A mismatch is
    // only reported on stderr; the rows are still printed.
    if (chain.sink->Pin()->received != int64_t(frames) * kRounds) std::fprintf(stderr, "frames lost on the way\n");
    if (!planar420) {
        std::fprintf(stderr, "dvvideo gave pictures other than 4:2:0\n");
        return 1;
    }
    Report("dv25 625/50 decode -> YUY2", ours, lib, peer);
    DVC_Decode(dvc::DVC_CMD_CLOSE, 0, &p);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return 0;
}

int BenchEncode(const std::vector<uint8_t>& yuy2) {
    const size_t frames = yuy2.size() / size_t(kPictureBytes);
    auto* filter = NewFilter<CDVEncoderFilter>();  // quality 63, dvsd, 625/50
    // The filter takes the same packed pictures as the library side, with 16 bits a pixel and
    // 829440 bytes a sample.
    PushChain chain(filter, VideoInfo(MEDIASUBTYPE_YUY2, kFourccYUY2, 16, DWORD(kPictureBytes)), kPictureBytes);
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
    // dvvideo picks its DV profile from the picture size, pixel format and time base, so these
    // have to be set before avcodec_open2. Ticks of 1/25 s also make pts a plain frame number.
    ctx->time_base = {1, 25};
    if (avcodec_open2(ctx, codec, nullptr) < 0) return 1;
    AVFrame* frame = av_frame_alloc();
    // Format and size must be in place before av_frame_get_buffer, which works out the plane sizes
    // from them.
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = kWidth;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 32);
    AVPacket* pkt = av_packet_alloc();

    Side ours{"OXELDVBox filter"}, lib{"the DV encoder library called directly (DVC_Encode)"},
        peer{"libyuv YUY2ToI420 + libavcodec dvvideo (1 thread)"};
    for (int round = 0; round < kRounds; ++round) {
        double t = ThreadSeconds();
        for (size_t i = 0; i < frames; ++i) chain.source->Pin()->Push(yuy2.data() + i * size_t(kPictureBytes), kPictureBytes);
        ours.best = std::max(ours.best, double(frames) / (ThreadSeconds() - t));

        t = ThreadSeconds();
        for (size_t i = 0; i < frames; ++i) {
            // The copy stands for the one made on the filter's way in, so the two sides differ by
            // the filter's own cost and not by a memcpy.
            std::memcpy(in.data(), yuy2.data() + i * size_t(kPictureBytes), size_t(kPictureBytes));
            p.input = in.data();
            p.output = out.data();
            // Matches the filter's default quality, as in the decode bench.
            p.quality = 63;
            DVC_Encode(dvc::DVC_CMD_PROCESS, 0, &p);
        }
        lib.best = std::max(lib.best, double(frames) / (ThreadSeconds() - t));

        t = ThreadSeconds();
        for (size_t i = 0; i < frames; ++i) {
            // The encoder may still hold a reference to the last picture; this gives the frame a
            // buffer of its own in that case, so the conversion below cannot change data the
            // encoder is using.
            av_frame_make_writable(frame);
            libyuv::YUY2ToI420(yuy2.data() + i * size_t(kPictureBytes), kWidth * 2, frame->data[0], frame->linesize[0],
                               frame->data[1], frame->linesize[1], frame->data[2], frame->linesize[2], kWidth, kHeight);
            frame->pts = int64_t(i);
            // The packets are drained and thrown away at once: only the encoding time matters
            // here, and the pictures are not compared.
            avcodec_send_frame(ctx, frame);
            while (avcodec_receive_packet(ctx, pkt) == 0) av_packet_unref(pkt);
        }
        peer.best = std::max(peer.best, double(frames) / (ThreadSeconds() - t));
    }
    if (chain.sink->Pin()->received != int64_t(frames) * kRounds) std::fprintf(stderr, "frames lost on the way\n");
    Report("YUY2 encode -> dv25 625/50", ours, lib, peer);
    DVC_Encode(dvc::DVC_CMD_CLOSE, 0, &p);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return 0;
}

}  // namespace

int main() {
    // Our decoder on one thread, as the peer's and as the processor time of this thread counts.
    setenv("MIVO_ENGINE_THREADS", "1", 1);
    mivo::bench::MediaSpec dvSpec;
    dvSpec.video = "testsrc2=size=720x576:rate=25,noise=alls=12:allf=t+u";
    dvSpec.frames = 50;
    // Copied before the codec and container are filled in, so both files share the test video and
    // frame count and differ only in how they are stored.
    mivo::bench::MediaSpec yuy2Spec = dvSpec;
    dvSpec.videoCodec = "dvvideo";
    dvSpec.format = "dv";
    yuy2Spec.pixelFormat = "yuyv422";
    yuy2Spec.videoCodec = "rawvideo";
    yuy2Spec.format = "rawvideo";
    const auto dv = Media("/tmp/mivo_bench_dvbox_50.dv", dvSpec);
    const auto yuy2 = Media("/tmp/mivo_bench_dvbox_50.yuy2", yuy2Spec);
    // At least one whole frame of each is needed, or the loops would have nothing to time.
    if (dv.size() < kFrameBytes || yuy2.size() < size_t(kPictureBytes)) {
        std::fprintf(stderr, "dvbox_bench: could not make the media\n");
        return 1;
    }
    std::fprintf(stderr, "one thread, processor time, best of %d interleaved rounds of %zu frames\n", kRounds,
                dv.size() / kFrameBytes);
    // The single | runs both benches even when one fails, and the exit code is 1 if either
    // returned 1. The language does not fix which of the two runs first.
    return BenchDecode(dv) | BenchEncode(yuy2);
}
