// MPEG-2 decoding to full-size YUY2 pictures on one thread: the engine against libavcodec's mpeg2video
// decoder and against libmpeg2, each of which decodes to planar 4:2:0 and is followed by libyuv's
// I420ToYUY2 so that all three write the same pictures. Same elementary stream, split into pictures
// beforehand for the engine and into packets for libavcodec; libmpeg2 is given the whole stream.
// Processor time of this thread, interleaved rounds, best round (bench/common/bench_table.h).
extern "C" {
#include <libavcodec/avcodec.h>
#include <mpeg2dec/mpeg2.h>
}
#include <libyuv/convert_from.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_table.h"
#include "codecs/mpegvideo/core.h"

namespace {

struct StreamDef {
    const char* name;
    int width, height, frames;
    const char* args;
};

const StreamDef kStreams[] = {
    {"720x576 6.5 Mbit/s", 720, 576, 100, "-c:v mpeg2video -b:v 6500k -maxrate 9000k -bufsize 1835k -g 12 -bf 2"},
    {"1920x1080i 25 Mbit/s", 1920, 1080, 50,
     "-c:v mpeg2video -b:v 25M -maxrate 40M -bufsize 9781248 -flags +ildct+ilme -top 1 -g 12 -bf 2"},
};

std::vector<uint8_t> MakeStream(const StreamDef& s) {
    const std::string path = "/tmp/mivo-bench-mpeg2-" + std::to_string(s.width) + "x" + std::to_string(s.height) + ".m2v";
    std::ifstream probe(path, std::ios::binary);
    if (!probe.good()) {
        const std::string cmd = "ffmpeg -y -v error -f lavfi -i \"testsrc2=size=" + std::to_string(s.width) + "x" +
                                std::to_string(s.height) + ":rate=25,noise=alls=12:allf=t+u\" -frames:v " +
                                std::to_string(s.frames) + " " + s.args + " -f mpeg2video " + path;
        if (std::system(cmd.c_str()) != 0) return {};
    }
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The buffers the filter hands the engine: each picture with the headers before it, then an end code.
std::vector<std::vector<uint8_t>> SplitPictures(const std::vector<uint8_t>& es) {
    std::vector<std::vector<uint8_t>> out;
    size_t start = 0;
    bool picture = false;
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
        const uint8_t c = es[i + 3];
        if ((c == 0xB3 || c == 0xB8 || c == 0x00) && picture) {
            out.emplace_back(es.begin() + long(start), es.begin() + long(i));
            start = i;
            picture = false;
        }
        if (c == 0x00) picture = true;
    }
    out.emplace_back(es.begin() + long(start), es.end());
    for (auto& b : out) b.insert(b.end(), {0, 0, 1, 0xB9, 0, 0, 0, 0});
    return out;
}

using Pictures = std::vector<std::vector<uint8_t>>;

// ---- the engine

struct Ours {
    mpv::VideoDecoderCore core;
    Ours() {
        core.routines = &mpv::SelectRoutineTable(mpv::ProcessCpuFeatures());
        core.Init();
    }
    // One pass over the stream; `keep` collects every output picture when given.
    int Pass(const Pictures& pictures, std::vector<uint8_t>& bitmap, std::vector<std::vector<uint8_t>>* keep = nullptr) {
        int32_t consumed;
        int n = 0;
        core.DecodeStream(0, pictures[0].data(), int32_t(pictures[0].size() - 8), nullptr, 3, &consumed);
        for (size_t i = 1; i <= pictures.size(); ++i) {
            const bool last = i == pictures.size();
            const bool out = last ? core.DecodeStream(-1, pictures[0].data(), 0, bitmap.data(), 3, &consumed)
                                  : core.DecodeStream(1, pictures[i].data(), int32_t(pictures[i].size() - 8),
                                                      bitmap.data(), 3, &consumed);
            if (out) {
                ++n;
                if (keep) keep->push_back(bitmap);
            }
        }
        return n;
    }
};

// ---- libavcodec

struct Avcodec {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    std::vector<AVPacket*> packets;
    AVFrame* frame = av_frame_alloc();
    explicit Avcodec(const std::vector<uint8_t>& es) {
        AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
        AVCodecContext* c = avcodec_alloc_context3(codec);
        const uint8_t* p = es.data();
        int left = int(es.size());
        while (left > 0 || packets.empty()) {
            uint8_t* data = nullptr;
            int size = 0;
            const int used = av_parser_parse2(parser, c, &data, &size, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            p += used;
            left -= used;
            if (size > 0) {
                AVPacket* pkt = av_packet_alloc();
                av_new_packet(pkt, size);
                std::copy(data, data + size, pkt->data);
                packets.push_back(pkt);
            }
            if (used == 0 && size == 0) break;
        }
        uint8_t* data = nullptr;
        int size = 0;
        av_parser_parse2(parser, c, &data, &size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (size > 0) {
            AVPacket* pkt = av_packet_alloc();
            av_new_packet(pkt, size);
            std::copy(data, data + size, pkt->data);
            packets.push_back(pkt);
        }
        av_parser_close(parser);
        avcodec_free_context(&c);
    }
    ~Avcodec() {
        for (AVPacket* p : packets) av_packet_free(&p);
        av_frame_free(&frame);
    }
    int Pass(int width, int height, std::vector<uint8_t>& bitmap, std::vector<std::vector<uint8_t>>* keep = nullptr) {
        AVCodecContext* c = avcodec_alloc_context3(codec);
        c->thread_count = 1;
        avcodec_open2(c, codec, nullptr);
        int n = 0;
        auto drain = [&] {
            while (avcodec_receive_frame(c, frame) == 0) {
                libyuv::I420ToYUY2(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                                   frame->data[2], frame->linesize[2], bitmap.data(), 2 * width, width, height);
                ++n;
                if (keep) keep->push_back(bitmap);
            }
        };
        for (AVPacket* p : packets) {
            avcodec_send_packet(c, p);
            drain();
        }
        avcodec_send_packet(c, nullptr);
        drain();
        avcodec_free_context(&c);
        return n;
    }
};

// ---- libmpeg2

int Libmpeg2Pass(const std::vector<uint8_t>& es, int width, int height, std::vector<uint8_t>& bitmap,
                 std::vector<std::vector<uint8_t>>* keep = nullptr) {
    mpeg2dec_t* dec = mpeg2_init();
    const mpeg2_info_t* info = mpeg2_info(dec);
    mpeg2_buffer(dec, const_cast<uint8_t*>(es.data()), const_cast<uint8_t*>(es.data() + es.size()));
    int n = 0;
    bool fed = true;
    for (;;) {
        const mpeg2_state_t state = mpeg2_parse(dec);
        if (state == STATE_BUFFER) {
            if (!fed) break;
            // The end of the stream: an end code makes the decoder give out its last picture.
            static uint8_t end[] = {0, 0, 1, 0xB7};
            mpeg2_buffer(dec, end, end + 4);
            fed = false;
        } else if ((state == STATE_SLICE || state == STATE_END || state == STATE_INVALID_END) && info->display_fbuf) {
            const uint8_t* const* b = info->display_fbuf->buf;
            libyuv::I420ToYUY2(b[0], width, b[1], width / 2, b[2], width / 2, bitmap.data(), 2 * width, width, height);
            ++n;
            if (keep) keep->push_back(bitmap);
        }
    }
    mpeg2_close(dec);
    return n;
}

double Psnr(const std::vector<std::vector<uint8_t>>& a, const std::vector<std::vector<uint8_t>>& b) {
    double se = 0, count = 0;
    for (size_t f = 0; f < std::min(a.size(), b.size()); ++f)
        for (size_t i = 0; i < a[f].size(); ++i) {
            const double d = double(a[f][i]) - double(b[f][i]);
            se += d * d;
            ++count;
        }
    if (a.size() != b.size()) return -1;
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * count / se);
}

std::string Quality(double psnr, const char* what) {
    char s[96];
    if (psnr < 0) std::snprintf(s, sizeof s, "%s: frame counts differ", what);
    else if (psnr >= 99) std::snprintf(s, sizeof s, "%s: identical pictures", what);
    else std::snprintf(s, sizeof s, "%s: PSNR %.1f dB", what, psnr);
    return s;
}

}  // namespace

int main() {
    const int rounds = mivo::bench::Rounds(5);
    mpeg2_accel(MPEG2_ACCEL_DETECT);
    for (const StreamDef& s : kStreams) {
        const auto es = MakeStream(s);
        if (es.empty()) {
            std::fprintf(stderr, "could not make the %s stream (ffmpeg)\n", s.name);
            return 1;
        }
        const auto pictures = SplitPictures(es);
        std::vector<uint8_t> bitmap(size_t(s.width) * s.height * 2);
        Ours ours;
        Avcodec av(es);
        // The pictures each side writes, against libavcodec's (the reference decoder here).
        std::vector<std::vector<uint8_t>> po, pa, pm;
        ours.Pass(pictures, bitmap, &po);
        av.Pass(s.width, s.height, bitmap, &pa);
        Libmpeg2Pass(es, s.width, s.height, bitmap, &pm);
        const std::string quality = Quality(Psnr(po, pa), "ours vs libavcodec") + "; " +
                                    Quality(Psnr(pm, pa), "libmpeg2 vs libavcodec");
        const double frames = double(po.size()), avFrames = double(pa.size()), mFrames = double(pm.size());
        const auto vsAv = mivo::bench::Interleaved(
            rounds, [&] { ours.Pass(pictures, bitmap); }, [&] { av.Pass(s.width, s.height, bitmap); });
        mivo::bench::Row("mpeg2", std::string(s.name) + " to YUY2", mivo::bench::Rate(frames, vsAv.ours, "frames/s"),
                         "libavcodec mpeg2video (1 thread) + libyuv I420ToYUY2: " +
                             mivo::bench::Rate(avFrames, vsAv.peer, "frames/s"),
                         (frames / vsAv.ours) / (avFrames / vsAv.peer), quality);
        const auto vsM = mivo::bench::Interleaved(
            rounds, [&] { ours.Pass(pictures, bitmap); }, [&] { Libmpeg2Pass(es, s.width, s.height, bitmap); });
        mivo::bench::Row("mpeg2", std::string(s.name) + " to YUY2", mivo::bench::Rate(frames, vsM.ours, "frames/s"),
                         "libmpeg2 0.5.1 (accel detect) + libyuv I420ToYUY2: " +
                             mivo::bench::Rate(mFrames, vsM.peer, "frames/s"),
                         (frames / vsM.ours) / (mFrames / vsM.peer), quality);
    }
    return 0;
}
