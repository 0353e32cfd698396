// DV25 625/50 encoding from planar 4:2:0 pictures on one thread: DVC_Encode against libavcodec's dvvideo
// encoder on the same pictures, both writing 144000-byte DV frames. Processor time of this thread,
// interleaved rounds, best round (bench/common/bench_table.h). Quality: PSNR of libavcodec's decode of each
// side's frames against the source, luma and chroma together.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_table.h"
#include "media.h"
#include "codecs/dv/encoder/dvenc.h"

namespace {

// Two synthetic sources are encoded by both encoders into DV buffers kept in memory, and the
// frames of each are then decoded by the same libavcodec decoder, so speed and picture quality
// come from one run. Ours and AvEncoder wrap the two encoders behind the same Pass(src, dv), which
// encodes every picture of src into consecutive 144000-byte slots. main times the passes in turn,
// then gives both buffers to DecodedPsnr, outside the clock.
constexpr int kWidth = 720, kHeight = 576, kFrames = 50;
// 414720 luma bytes and two chroma planes of 103680 each, 622080 in all, stored one after another
// without padding.
constexpr size_t kPicture = size_t(kWidth) * kHeight * 3 / 2;
constexpr uint32_t kFrameBytes = 144000;

// The name becomes part of the file path, so each source needs its own or they would share one
// file.
std::vector<uint8_t> Source(const char* name, const char* lavfi) {
    mivo::bench::MediaSpec spec;
    spec.video = lavfi;
    spec.videoCodec = "rawvideo";
    spec.frames = kFrames;
    spec.format = "rawvideo";
    return mivo::bench::Media(std::string("/tmp/mivo-bench-dvenc-") + name + ".yuv", spec);
}

// Holds the encoder open for its lifetime, so opening and closing are not timed. No format or
// layout is set: the planar 4:2:0 pictures go in under the settings OPEN leaves.
struct Ours {
    DVC_Params p{};
    Ours() {
        p.type = dvc::DVC_TYPE_DV625;
        DVC_Encode(dvc::DVC_CMD_OPEN, 0, &p);
    }
    ~Ours() { DVC_Encode(dvc::DVC_CMD_CLOSE, 0, &p); }
    // dv must already have room for 144000 bytes per picture; nothing is resized here.
    void Pass(const std::vector<uint8_t>& src, std::vector<uint8_t>& dv) {
        for (size_t f = 0; f < src.size() / kPicture; ++f) {
            // The parameter block has a non-const input pointer, hence the cast.
            p.input = const_cast<uint8_t*>(src.data() + f * kPicture);
            p.output = dv.data() + f * kFrameBytes;
            p.quality = 63;
            DVC_Encode(dvc::DVC_CMD_PROCESS, 0, &p);
        }
    }
};

// The peer, with codec, frame and packet made once and reused by every Pass.
struct AvEncoder {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
    AVCodecContext* c = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    AvEncoder() {
        c = avcodec_alloc_context3(codec);
        c->thread_count = 1;
        c->width = kWidth;
        c->height = kHeight;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = AVRational{1, 25};
        // Gives the picture a 4:3 shape: 720 * 16 / 15 = 768, and 768 / 576 = 4 / 3.
        c->sample_aspect_ratio = AVRational{16, 15};
        avcodec_open2(c, codec, nullptr);
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = kWidth;
        frame->height = kHeight;
    }
    ~AvEncoder() {
        avcodec_free_context(&c);
        av_frame_free(&frame);
        av_packet_free(&pkt);
    }
    void Pass(const std::vector<uint8_t>& src, std::vector<uint8_t>& dv) {
        for (size_t f = 0; f < src.size() / kPicture; ++f) {
            uint8_t* y = const_cast<uint8_t*>(src.data() + f * kPicture);
            // The frame borrows the planes in src instead of owning a buffer: U starts at byte
            // 414720 of the picture and V at 518400. src must therefore outlive the call that
            // sends it.
            frame->data[0] = y;
            frame->data[1] = y + kWidth * kHeight;
            frame->data[2] = frame->data[1] + kWidth * kHeight / 4;
            frame->linesize[0] = kWidth;
            frame->linesize[1] = frame->linesize[2] = kWidth / 2;
            frame->pts = int64_t(f);
            avcodec_send_frame(c, frame);
            while (avcodec_receive_packet(c, pkt) == 0) {
                // A packet goes into the slot of the picture just sent, which relies on the
                // encoder returning each picture before it takes the next. A packet of another
                // size is not copied, and the slot keeps what it held.
                if (pkt->size == int(kFrameBytes)) std::memcpy(dv.data() + f * kFrameBytes, pkt->data, kFrameBytes);
                av_packet_unref(pkt);
            }
        }
    }
};

// PSNR of libavcodec's decode of the DV frames against the source pictures.
double DecodedPsnr(const std::vector<uint8_t>& dv, const std::vector<uint8_t>& src) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->thread_count = 1;
    avcodec_open2(c, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    // Summed over all planes and frames, so luma, with two thirds of the samples, weighs twice as
    // much as both chroma planes together.
    double se = 0, count = 0;
    for (size_t f = 0; f < src.size() / kPicture; ++f) {
        // The packet only points into dv and has no buffer reference, so freeing it leaves the
        // vector's memory alone.
        pkt->data = const_cast<uint8_t*>(dv.data() + f * kFrameBytes);
        pkt->size = int(kFrameBytes);
        avcodec_send_packet(c, pkt);
        // A frame that gives no picture adds neither error nor samples, so the result covers only
        // the frames that decoded.
        if (avcodec_receive_frame(c, frame) != 0) continue;
        const uint8_t* s = src.data() + f * kPicture;
        const int widths[3] = {kWidth, kWidth / 2, kWidth / 2}, heights[3] = {kHeight, kHeight / 2, kHeight / 2};
        size_t offset = 0;
        for (int p = 0; p < 3; ++p) {
            for (int y = 0; y < heights[p]; ++y)
                for (int x = 0; x < widths[p]; ++x) {
                    // Decoded rows are linesize bytes apart and may be padded, while source rows
                    // follow each other directly, so the two need different strides.
                    const double d = double(frame->data[p][y * frame->linesize[p] + x]) - double(s[offset + size_t(y) * widths[p] + x]);
                    se += d * d;
                }
            offset += size_t(widths[p]) * heights[p];
            count += double(widths[p]) * heights[p];
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    // Identical pictures would mean dividing by zero, so 99 stands in for infinity. Otherwise a
    // mean squared error of 4 gives 10 * log10(65025 / 4), about 42.11 dB.
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * count / se);
}

}  // namespace

int main() {
    const int rounds = mivo::bench::Rounds(5);
    const struct {
        const char* name;
        const char* lavfi;
    } sources[] = {
        {"noisy", "testsrc2=size=720x576:rate=25,noise=alls=12:allf=t+u"},
        {"mandelbrot", "mandelbrot=size=720x576:rate=25"},
    };
    for (const auto& s : sources) {
        const auto src = Source(s.name, s.lavfi);
        if (src.size() < kPicture) {
            std::fprintf(stderr, "could not make the %s source\n", s.name);
            return 1;
        }
        const double frames = double(src.size() / kPicture);
        std::vector<uint8_t> ours(size_t(frames) * kFrameBytes), peer(ours.size());
        Ours enc;
        AvEncoder av;
        // Every round writes the same buffers again, so afterwards they hold the last round's
        // frames, which the PSNR below is taken from.
        const auto best = mivo::bench::Interleaved(rounds, [&] { enc.Pass(src, ours); }, [&] { av.Pass(src, peer); });
        char quality[96];
        std::snprintf(quality, sizeof quality, "PSNR ours %.2f dB, libavcodec %.2f dB", DecodedPsnr(ours, src),
                      DecodedPsnr(peer, src));
        // best holds seconds here, so the ratio is peer over ours: 0.5 s against 0.25 s gives 2,
        // and above 1 means DVC_Encode is faster.
        mivo::bench::Row("dv encode", std::string("DV25 625/50 from 4:2:0, ") + s.name,
                         mivo::bench::Rate(frames, best.ours, "frames/s"),
                         "libavcodec dvvideo (1 thread): " + mivo::bench::Rate(frames, best.peer, "frames/s"),
                         best.peer / best.ours, quality);
    }
    return 0;
}
