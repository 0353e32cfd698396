// An MPEG-2 video elementary stream prepared for the decoding benches: cut into the buffers the engine is
// handed, and into libavcodec's packets for the peer.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <libyuv/convert_from.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace mivo::bench {

// The buffers the filter hands the engine: each picture with the headers before it, then an end code.
inline std::vector<std::vector<uint8_t>> SplitPictures(const std::vector<uint8_t>& es) {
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

// libavcodec's mpeg2video decoder on one thread followed by libyuv's I420ToYUY2, over packets its parser
// cut beforehand (outside the timing).
struct Mpeg2Avcodec {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    std::vector<AVPacket*> packets;
    AVFrame* frame = av_frame_alloc();
    explicit Mpeg2Avcodec(const std::vector<uint8_t>& es) {
        AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
        AVCodecContext* c = avcodec_alloc_context3(codec);
        const uint8_t* p = es.data();
        int left = int(es.size());
        const auto keep = [&](const uint8_t* data, int size) {
            if (size <= 0) return;
            AVPacket* pkt = av_packet_alloc();
            av_new_packet(pkt, size);
            std::copy(data, data + size, pkt->data);
            packets.push_back(pkt);
        };
        while (left > 0 || packets.empty()) {
            uint8_t* data = nullptr;
            int size = 0;
            const int used = av_parser_parse2(parser, c, &data, &size, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            p += used;
            left -= used;
            keep(data, size);
            if (used == 0 && size == 0) break;
        }
        // The parser holds the last picture until it is flushed.
        uint8_t* data = nullptr;
        int size = 0;
        av_parser_parse2(parser, c, &data, &size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        keep(data, size);
        av_parser_close(parser);
        avcodec_free_context(&c);
    }
    ~Mpeg2Avcodec() {
        for (AVPacket* p : packets) av_packet_free(&p);
        av_frame_free(&frame);
    }
    Mpeg2Avcodec(const Mpeg2Avcodec&) = delete;
    Mpeg2Avcodec& operator=(const Mpeg2Avcodec&) = delete;
    // One pass over the stream; `keep` collects every output picture when given.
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

}  // namespace mivo::bench
