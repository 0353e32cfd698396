// DV decoding to packed Y U Y V pictures on one thread: DVC_Decode against libavcodec's dvvideo decoder
// (planar, followed by libyuv's packing, which repeats 4:2:0 chroma by line pairs where DV and ours repeat
// it within each field) and, for DV25, against libdv (which writes Y U Y V itself, at its best quality). The same frames, read from memory; processor time of this thread, interleaved rounds,
// best round (bench/common/bench_table.h).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libdv/dv.h>
}
#include <libyuv/convert_from.h>

// In the library but not in its headers.
namespace libyuv {
// With C linkage the symbol carries no parameter types, so the linker can't catch a mismatch:
// order and types here must agree with the library's own definition.
extern "C" int I422ToYUY2(const uint8_t* src_y, int src_stride_y, const uint8_t* src_u, int src_stride_u,
                          const uint8_t* src_v, int src_stride_v, uint8_t* dst_yuy2, int dst_stride_yuy2, int width,
                          int height);
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_table.h"
#include "media.h"
#include "codecs/dv/decoder/dvdec.h"

namespace {

// One row of the benchmark: how to make the clip, how to cut it into frames and which conversion
// the peer's planar output needs.
struct Clip {
    const char* name;
    const char* pixelFormat;
    // Goes to our decoder as DVC_Params::type and into the clip's file name, so it must differ
    // between rows or two clips would share one path.
    uint8_t type;
    // Fixed size of a coded frame. The Pass methods find frame f at f * frameBytes without
    // searching for headers, so a wrong value would misplace every frame after the first.
    uint32_t frameBytes;
    bool is422;
};

const Clip kClips[] = {
    {"DV25 625/50 4:2:0", "yuv420p", 1, 144000, false},
    {"DVCPRO50 625/50 4:2:2", "yuv422p", 7, 288000, true},
};
// A kept picture takes 720 * 576 * 2 = 829440 bytes, so 100 of them need about 83 MB per decoder.
// DV25 holds three such sets at once.
constexpr int kWidth = 720, kHeight = 576, kFrames = 100;

std::vector<uint8_t> Load(const Clip& c) {
    mivo::bench::MediaSpec spec;
    spec.video = "testsrc2=size=720x576:rate=25,noise=alls=12:allf=t+u";
    spec.pixelFormat = c.pixelFormat;
    spec.videoCodec = "dvvideo";
    spec.frames = kFrames;
    spec.format = "dv";
    return mivo::bench::Media(std::string("/tmp/mivo-bench-dv-") + std::to_string(c.type) + ".dv", spec);
}

using Pictures = std::vector<std::vector<uint8_t>>;

// One parameter block serves as the decoder's handle from open to close, so settings made in the
// constructor hold for each later Pass.
struct Ours {
    DVC_Params p{};
    explicit Ours(uint8_t type) {
        p.type = type;
        DVC_Decode(dvc::DVC_CMD_OPEN, 0, &p);
        // The value field is reused: each SET call must be made before the next property's value
        // overwrites it.
        p.value = uint16_t(dvc::DVC_FMT_YUV422);
        DVC_Decode(dvc::DVC_CMD_SET, dvc::DVC_PROP_FORMAT, &p);
        p.value = uint16_t(int16_t(dvc::DVC_LAYOUT_YUYV));
        DVC_Decode(dvc::DVC_CMD_SET, dvc::DVC_PROP_LAYOUT, &p);
    }
    ~Ours() { DVC_Decode(dvc::DVC_CMD_CLOSE, 0, &p); }
    // Decodes whole frames only and ignores a shorter tail: 300000 bytes at 144000 a frame give
    // two, since a third would need 432000. The picture must already have its full size, because
    // the decoder writes through a raw pointer.
    void Pass(const std::vector<uint8_t>& dv, uint32_t frameBytes, std::vector<uint8_t>& picture, Pictures* keep = nullptr) {
        p.output = picture.data();
        for (size_t f = 0; (f + 1) * frameBytes <= dv.size(); ++f) {
            p.input = const_cast<uint8_t*>(dv.data() + f * frameBytes);
            p.quality = 63;
            DVC_Decode(dvc::DVC_CMD_PROCESS, 0, &p);
            // Every frame overwrites the same picture, so comparison needs a copy. Timed passes
            // leave keep null and don't pay for it.
            if (keep) keep->push_back(picture);
        }
    }
};

struct Avcodec {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    AVCodecContext* c = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    Avcodec() {
        c = avcodec_alloc_context3(codec);
        // Must be set before avcodec_open2, which is where the threading is set up.
        c->thread_count = 1;
        c->width = kWidth;
        c->height = kHeight;
        avcodec_open2(c, codec, nullptr);
    }
    ~Avcodec() {
        avcodec_free_context(&c);
        av_frame_free(&frame);
        av_packet_free(&pkt);
    }
    void Pass(const std::vector<uint8_t>& dv, uint32_t frameBytes, bool is422, std::vector<uint8_t>& picture,
              Pictures* keep = nullptr) {
        for (size_t f = 0; (f + 1) * frameBytes <= dv.size(); ++f) {
            // The packet only borrows the clip's memory; it has no buffer reference, so freeing
            // the packet leaves the vector alone.
            pkt->data = const_cast<uint8_t*>(dv.data() + f * frameBytes);
            pkt->size = int(frameBytes);
            avcodec_send_packet(c, pkt);
            // No null packet is sent to drain the decoder at the end. DV frames are coded
            // independently and come out without delay, and draining would make the context refuse
            // the next Pass until flushed.
            while (avcodec_receive_frame(c, frame) == 0) {
                if (is422)
                    libyuv::I422ToYUY2(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                                       frame->data[2], frame->linesize[2], picture.data(), 2 * kWidth, kWidth, kHeight);
                else
                    libyuv::I420ToYUY2(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                                       frame->data[2], frame->linesize[2], picture.data(), 2 * kWidth, kWidth, kHeight);
                if (keep) keep->push_back(picture);
            }
        }
    }
};

struct Libdv {
    dv_decoder_t* d = dv_decoder_new(0, 0, 0);
    Libdv() { dv_set_quality(d, DV_QUALITY_BEST); }
    ~Libdv() { dv_decoder_free(d); }
    void Pass(const std::vector<uint8_t>& dv, uint32_t frameBytes, std::vector<uint8_t>& picture, Pictures* keep = nullptr) {
        // Packed output uses the first plane alone, at 2 * 720 = 1440 bytes a line.
        uint8_t* planes[3] = {picture.data(), nullptr, nullptr};
        int pitches[3] = {2 * kWidth, 0, 0};
        for (size_t f = 0; (f + 1) * frameBytes <= dv.size(); ++f) {
            const uint8_t* frame = dv.data() + f * frameBytes;
            // Comes before decoding because it sets the system and sampling fields in d that
            // dv_decode_full_frame relies on.
            dv_parse_header(d, frame);
            dv_decode_full_frame(d, frame, e_dv_color_yuv, planes, pitches);
            if (keep) keep->push_back(picture);
        }
    }
};

// Compares luma and chroma bytes together over the whole clip. Returns -1 when the counts differ
// or nothing was decoded, and 99 for no difference, which also avoids dividing by zero. If every
// byte is off by one, se equals count and the result is 10 * log10(65025), about 48.1 dB.
double Psnr(const Pictures& a, const Pictures& b) {
    if (a.size() != b.size() || a.empty()) return -1;
    double se = 0, count = 0;
    for (size_t f = 0; f < a.size(); ++f)
        for (size_t i = 0; i < a[f].size(); ++i) {
            const double d = double(a[f][i]) - double(b[f][i]);
            se += d * d;
            ++count;
        }
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * count / se);
}

std::string Quality(double psnr, const char* what) {
    char s[96];
    if (psnr < 0) std::snprintf(s, sizeof s, "%s: picture counts differ", what);
    else if (psnr >= 99) std::snprintf(s, sizeof s, "%s: identical", what);
    else std::snprintf(s, sizeof s, "%s: PSNR %.1f dB", what, psnr);
    return s;
}

}  // namespace

int main() {
    // Our decoder on one thread, as the peer's and as the processor time of this thread counts.
    setenv("MIVO_ENGINE_THREADS", "1", 1);
    const int rounds = mivo::bench::Rounds(5);
    // libdv's global tables must be ready before the first Libdv is constructed.
    dv_init(0, 0);
    for (const Clip& c : kClips) {
        const auto dv = Load(c);
        if (dv.size() < c.frameBytes) {
            std::fprintf(stderr, "could not make the %s clip\n", c.name);
            return 1;
        }
        // The integer division comes before the conversion, so a partial tail is dropped exactly
        // as in Pass and the rate counts only decoded frames.
        const double frames = double(dv.size() / c.frameBytes);
        std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 2);
        Ours ours(c.type);
        Avcodec av;
        Pictures po, pa;
        // These untimed passes collect the pictures for the quality column before any measuring
        // starts.
        ours.Pass(dv, c.frameBytes, picture, &po);
        av.Pass(dv, c.frameBytes, c.is422, picture, &pa);
        const auto vsAv = mivo::bench::Interleaved(
            rounds, [&] { ours.Pass(dv, c.frameBytes, picture); },
            [&] { av.Pass(dv, c.frameBytes, c.is422, picture); });
        const std::string caseName = std::string(c.name) + " to YUY2";
        mivo::bench::Row("dv decode", caseName, mivo::bench::Rate(frames, vsAv.ours, "frames/s"),
                         std::string("libavcodec dvvideo (1 thread) + libyuv ") + (c.is422 ? "I422ToYUY2" : "I420ToYUY2") +
                             ": " + mivo::bench::Rate(frames, vsAv.peer, "frames/s"),
                         vsAv.peer / vsAv.ours, Quality(Psnr(po, pa), "ours vs libavcodec"));
        if (c.is422) continue;  // libdv decodes DV25 only
        Libdv ldv;
        Pictures pl;
        ldv.Pass(dv, c.frameBytes, picture, &pl);
        // Ours is timed again beside libdv, so that this ratio too comes from rounds run
        // alternately under the same conditions.
        const auto vsDv = mivo::bench::Interleaved(
            rounds, [&] { ours.Pass(dv, c.frameBytes, picture); }, [&] { ldv.Pass(dv, c.frameBytes, picture); });
        mivo::bench::Row("dv decode", caseName, mivo::bench::Rate(frames, vsDv.ours, "frames/s"),
                         "libdv 1.0 (best quality, YUY2 out): " + mivo::bench::Rate(frames, vsDv.peer, "frames/s"),
                         vsDv.peer / vsDv.ours, Quality(Psnr(po, pl), "ours vs libdv"));
    }
    return 0;
}
