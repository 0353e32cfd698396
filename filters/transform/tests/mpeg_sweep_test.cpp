// Streams of every picture size through the MPEG video decoder filter: MPEG-2 4:2:0 and 4:2:2 streams whose
// sequence header states the size (coded in whole macroblocks around it, as an encoder does), decoded into the YUY2
// type the filter offers. Every picture against libavcodec's decode of the same stream (4:2:0 chroma lines each
// serving two lines), every byte of every row written, sample sizes equal to the type's and to ffmpeg's rows.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include <cstring>
#include <stdexcept>

#include "filters/transform/mpegvideo/mpeg_video_decoder.h"
#include "filters/transform/tests/picture_oracle.h"
#include "filters/transform/tests/sweep_rig.h"
#include "filters/transform/tests/sweep_table.h"
#include "platform/com/objbase.h"
#include "platform/dshow/uuids.h"
#include "testing/media.h"

namespace {

using namespace sweep;

// Also the encoder's GOP length, so the stream fits in one GOP, and the exact number of pictures
// the reference decode has to reach.
constexpr int kFrames = 3;

// The function-local static runs the registration once per process, however often this is called.
// A failing regsvr is recorded with its output, but the test carries on.
void RegisterEngine() {
    static const bool done = [] {
        CoInitialize(nullptr);
        const auto r = mivo::testing::Run("'" + mivo::testing::BinPath("regsvr") + "' '" +
                                          mivo::testing::BinPath("mpvmod2.so") + "'");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return true;
    }();
    (void)done;
}

// Rounds up to a multiple of 16, the macroblock side: 17 gives 32 / 16 * 16 = 32, while 16 gives
// 31 / 16 * 16 = 16.
int32_t Coded(int32_t v) { return (v + 15) / 16 * 16; }

// An MPEG-2 elementary stream of kFrames pictures, coded at whole macroblocks by libavcodec, whose sequence header
// then states w x h (the picture the coded one holds at its top left).
Bytes Encode(int32_t w, int32_t h, bool chroma422) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = Coded(w);
    c->height = Coded(h);
    c->time_base = {1, 25};
    c->framerate = {25, 1};
    c->pix_fmt = chroma422 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
    c->gop_size = kFrames;
    // A B picture is coded after the later picture it refers to, so both decoders have to put the
    // pictures back into display order.
    c->max_b_frames = 1;
    c->bit_rate = 8000000;
    c->thread_count = 1;
    if (avcodec_open2(c, codec, nullptr) < 0) throw std::runtime_error("libavcodec's MPEG-2 encoder refused");
    const Format& f = FormatNamed(chroma422 ? "P422" : "P420");
    Bytes es;
    AVPacket* packet = av_packet_alloc();
    // Runs until the encoder reports that it wants more input or, after the flush, that the stream
    // has ended. A single frame sent may yield no packet or several.
    auto drain = [&] {
        while (avcodec_receive_packet(c, packet) == 0) {
            es.insert(es.end(), packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    };
    for (int i = 0; i < kFrames; ++i) {
        // The waves fill the whole coded size, so macroblocks crossing the stated edge hold real
        // picture rather than padding. Seeds 7 apart shift the phase from one picture to the next,
        // giving the encoder motion to code.
        const Bytes picture = Picture(f, c->width, c->height, Seed() + uint32_t(i) * 7);
        AVFrame* frame = av_frame_alloc();
        frame->width = c->width;
        frame->height = c->height;
        frame->format = c->pix_fmt;
        frame->pts = i;
        // Alignment 1 matches the tightly packed planes Picture lays out. The frame only points
        // into `picture`; it has no reference-counted buffer, so the encoder copies what it needs
        // before `picture` goes out of scope.
        av_image_fill_arrays(frame->data, frame->linesize, picture.data(), c->pix_fmt, c->width, c->height, 1);
        avcodec_send_frame(c, frame);
        av_frame_free(&frame);
        drain();
    }
    // A null frame starts the flush, which releases pictures still held back for B picture
    // ordering.
    avcodec_send_frame(c, nullptr);
    drain();
    av_packet_free(&packet);
    avcodec_free_context(&c);
    // horizontal_size and vertical_size: the 12 bits each after every sequence start code.
    for (size_t i = 0; i + 7 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB3) {
            // The two sizes share the middle byte. For 720 x 480 (0x2D0 x 0x1E0) the bytes become
            // 0x2D, 0x01, 0xE0. Twelve bits hold sizes up to 4095; the extension bits above them
            // stay as the encoder wrote them.
            es[i + 4] = uint8_t(w >> 4);
            es[i + 5] = uint8_t((w & 15) << 4 | (h >> 8));
            es[i + 6] = uint8_t(h);
        }
    return es;
}

// libavcodec's pictures of the stream, in display order, laid out as YUY2 (Format `yuy2`): each 4:2:0 chroma line
// serves its two lines.
std::vector<Bytes> Decode(const Bytes& es, const Format& yuy2, int32_t w, int32_t h) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->thread_count = 1;
    avcodec_open2(c, codec, nullptr);
    std::vector<Bytes> pictures;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto take = [&] {
        while (avcodec_receive_frame(c, frame) == 0) {
            // Luma lines per chroma line: 2 for 4:2:0, otherwise 1, which is what the 4:2:2
            // streams need.
            const int rows = frame->format == AV_PIX_FMT_YUV420P ? 2 : 1;
            Bytes out(size_t(FrameBytes(yuy2, w, h)));
            const int32_t row = PlanesOf(yuy2, w, h)[0].rowBytes;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < 2 * ((w + 1) / 2); ++x) {
                    // YUY2 puts luma in even bytes and alternates Cb and Cr in odd ones, so even x
                    // takes plane 1 and odd x plane 2, both at chroma column x / 2. At width 5 the
                    // loop runs to x = 5, and that sixth pixel repeats the luma of column 4.
                    uint8_t* p = out.data() + size_t(y) * row + 2 * size_t(x);
                    p[0] = frame->data[0][size_t(y) * frame->linesize[0] + std::min(x, w - 1)];
                    p[1] = frame->data[1 + x % 2][size_t(y / rows) * frame->linesize[1 + x % 2] + x / 2];
                }
            pictures.push_back(std::move(out));
        }
    };
    // The stream cut into pictures, as a demultiplexer hands them over.
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
    // The bound is inclusive: a last call with no bytes left makes the parser give up the final
    // picture, which it holds until it sees where the next one starts.
    for (size_t at = 0; at <= es.size();) {
        uint8_t* data = nullptr;
        int size = 0;
        const int used = av_parser_parse2(parser, c, &data, &size, es.data() + at, int(es.size() - at), AV_NOPTS_VALUE,
                                          AV_NOPTS_VALUE, 0);
        if (size > 0) {
            // The packet borrows the parser's memory, valid until the next parse call, so it has
            // to be sent within this round.
            packet->data = data;
            packet->size = size;
            avcodec_send_packet(c, packet);
            take();
        }
        if (at == es.size()) break;
        at += size_t(used);
    }
    av_parser_close(parser);
    packet->data = nullptr;
    packet->size = 0;
    // Starts the drain: the last reference picture is held back for display order and comes out in
    // the take that follows.
    avcodec_send_packet(c, nullptr);
    take();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return pictures;
}

// The decoder's input type: MPEG-2 video with the stream's sequence header (up to its first GOP or picture).
CMediaType InputType(const Bytes& es, int32_t w, int32_t h) {
    // Starts past the sequence header's own start code. Extensions that follow the header are
    // kept, since the scan stops at a GOP (0xB8) or picture (0x00) start code.
    size_t end = 4;
    while (end + 3 < es.size() &&
           !(es[end] == 0 && es[end + 1] == 0 && es[end + 2] == 1 && (es[end + 3] == 0xB8 || es[end + 3] == 0)))
        ++end;
    // dwSequenceHeader is the variable-length tail of the structure, so the block is sized from
    // its offset and ends on the last header byte.
    Bytes block(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + end);
    auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block.data());
    info->hdr.rcSource = {0, 0, w, h};
    // In units of 100 ns: 40 ms a picture, the 25 per second the encoder was given.
    info->hdr.AvgTimePerFrame = 400000;
    info->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->hdr.bmiHeader.biWidth = w;
    info->hdr.bmiHeader.biHeight = h;
    info->cbSequenceHeader = DWORD(end);
    std::memcpy(info->dwSequenceHeader, es.data(), end);
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    mt.SetFormatType(&FORMAT_MPEG2Video);
    mt.SetFormat(block.data(), ULONG(block.size()));
    return mt;
}

struct Decoded {
    std::string why;  // empty: it ran
    int64_t sampleSize = 0;
    std::vector<Bytes> pictures;
};

// The stream through a fresh decoder filter into its YUY2 output, buffers filled with `fill`.
Decoded RunStream(const Bytes& es, int32_t w, int32_t h, uint8_t fill) {
    Decoded d;
    HRESULT hr = S_OK;
    CUnknown* object = CMpegVideoDecoderFilter::CreateInstance(nullptr, &hr);
    if (!object) {
        d.why = "no decoder filter";
        return d;
    }
    auto* filter = static_cast<CMpegVideoDecoderFilter*>(object);
    // The test's own reference keeps the filter alive until the inner scope has destroyed the
    // chain; the matching release comes after that scope.
    filter->NonDelegatingAddRef();
    {
        Chain chain(filter, InputType(es, w, h), nullptr, LONG(es.size()));
        if (FAILED(chain.ConnectInput()) || FAILED(chain.ConnectOutput())) {
            // The test compares this exact text to list the size as refused instead of failed.
            d.why = "refused";
        } else {
            d.sampleSize = int64_t(chain.OutputType().GetSampleSize());
            hr = chain.Pause();
            // Each step runs only if the one before succeeded, but Stop and Take run either way,
            // so pictures delivered before a failure are kept.
            if (SUCCEEDED(hr)) hr = chain.Push(es, fill);
            if (SUCCEEDED(hr)) hr = chain.EndOfStream();
            chain.Stop();
            for (Arrival& a : chain.Take()) d.pictures.push_back(std::move(a.data));
            if (FAILED(hr)) d.why = "the stream was refused: " + std::to_string(hr);
        }
    }
    filter->NonDelegatingRelease();
    return d;
}

TEST(SizeSweep, MpegVideoDecoderAtEverySize) {
    RegisterEngine();
    const Format& yuy2 = FormatNamed("YUY2");
    Table table("MPEG video decoder: streams of every picture size into YUY2");
    for (const Size& s : Sizes(1.0, true)) {
        for (const bool chroma422 : {false, true}) {
            const std::string row = std::string("MPEG decoder: ") + (chroma422 ? "MPEG-2 4:2:2" : "MPEG-2 4:2:0") +
                                    " -> YUY2";
            const Bytes es = Encode(s.w, s.h, chroma422);
            const std::vector<Bytes> want = Decode(es, yuy2, s.w, s.h);
            // The two fills differ in every bit. A byte the decoder leaves alone keeps its fill
            // and so differs between the runs, whatever the picture holds.
            const Decoded a = RunStream(es, s.w, s.h, 0xA5), b = RunStream(es, s.w, s.h, 0x5A);
            const int64_t bytes = FrameBytes(yuy2, s.w, s.h);
            std::string why = a.why == "refused" ? "" : a.why;
            if (a.why == "refused") {
                table.Refused(row, s);
                continue;
            }
            if (why.empty() && a.sampleSize != bytes)
                why = "the output type's samples are " + std::to_string(a.sampleSize) + " bytes, ffmpeg's " +
                      std::to_string(bytes);
            // The filter may deliver more pictures than the reference but not fewer, and the
            // reference itself must hold kFrames.
            if (why.empty() && (a.pictures.size() < want.size() || want.size() != size_t(kFrames)))
                why = std::to_string(a.pictures.size()) + " pictures where libavcodec decodes " +
                      std::to_string(want.size());
            // 99 is what the comparison reports for identical planes, so the minimum starts there.
            double worst = 99;
            for (size_t i = 0; why.empty() && i < want.size(); ++i) {
                if (int64_t(a.pictures[i].size()) != bytes) {
                    why = "a sample of " + std::to_string(a.pictures[i].size()) + " bytes, ffmpeg's " + std::to_string(bytes);
                    break;
                }
                for (size_t k = 0; k < a.pictures[i].size() && why.empty(); ++k)
                    if (a.pictures[i][k] != b.pictures[i][k])
                        why = "picture " + std::to_string(i) + " row " + std::to_string(k / PlanesOf(yuy2, s.w, s.h)[0].rowBytes) +
                              " byte " + std::to_string(k % PlanesOf(yuy2, s.w, s.h)[0].rowBytes) + " is never written";
                // 50 dB allows a mean squared error of about 0.65 (65025 / 100000), and no sample
                // may be more than 8 levels off. At odd widths the repeated last luma byte is not
                // compared here; only the fill check above covers it.
                const Verdict v = Compare(yuy2, a.pictures[i], want[i], s.w, s.h, 50.0, 8);
                if (why.empty() && !v.ok) why = "picture " + std::to_string(i) + ": " + v.where;
                worst = std::min(worst, v.worstPsnr);
            }
            if (why.empty()) table.Pass(row, worst);
            else table.Fail(row, s, why);
        }
    }
}

}  // namespace
