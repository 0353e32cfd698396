// DV frames of every kind through the DV decoder filter, at each of its four sizes into every output type it offers,
// at the quality that decodes straight into the output and at the one that converts; and pictures of every format the
// DV encoder filter takes into each kind. Rows as ffmpeg lays them, every byte of every row written, sample sizes
// equal to the type's and to ffmpeg's; the decoder's pictures against libavcodec's decode of the same frame (at its
// reduced sizes libavcodec's low-resolution decode), the encoder's frames decoded by libavcodec against the source.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include <cstring>
#include <stdexcept>

#include "filters/transform/dv/dv_decoder.h"
#include "filters/transform/dv/dv_encoder.h"
#include "filters/transform/tests/picture_oracle.h"
#include "filters/transform/tests/sweep_cases.h"
#include "filters/transform/tests/sweep_rig.h"
#include "filters/transform/tests/sweep_table.h"
#include "platform/com/objbase.h"
#include "platform/dshow/uuids.h"

namespace {

using namespace sweep;

struct DvKind {
    const char* name;
    const GUID* subtype;
    uint32_t fourcc;
    int32_t lines;
    REFERENCE_TIME frameTime;
    AVPixelFormat pixFmt;  // what libavcodec encodes: it picks the profile from size, rate and this
    int frameBytes;
    const char* native;    // the decoder's native output
};

const DvKind kKinds[] = {
    {"DV25 625/50", &MEDIASUBTYPE_dvsd, 0x64737664, 576, 400000, AV_PIX_FMT_YUV420P, 144000, "P420"},
    {"DV25 525/60", &MEDIASUBTYPE_dvsd, 0x64737664, 480, 333667, AV_PIX_FMT_YUV411P, 120000, "P411"},
    {"DVCPRO25 625/50", &MEDIASUBTYPE_dv25, 0x35327664, 576, 400000, AV_PIX_FMT_YUV411P, 144000, "P411"},
    {"DVCPRO50 625/50", &MEDIASUBTYPE_dv50, 0x30357664, 576, 400000, AV_PIX_FMT_YUV422P, 288000, "P422"},
    {"DVCPRO50 525/60", &MEDIASUBTYPE_dv50, 0x30357664, 480, 333667, AV_PIX_FMT_YUV422P, 240000, "P422"},
};

AVCodecContext* Codec(bool encoder, const DvKind& k, int lowres = 0) {
    const AVCodec* codec = encoder ? avcodec_find_encoder(AV_CODEC_ID_DVVIDEO) : avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = 720;
    c->height = k.lines;
    c->pix_fmt = k.pixFmt;
    c->time_base = k.lines == 576 ? AVRational{1, 25} : AVRational{1001, 30000};
    c->thread_count = 1;
    c->lowres = lowres;
    if (avcodec_open2(c, codec, nullptr) < 0) throw std::runtime_error("libavcodec's DV codec refused");
    return c;
}

// libavcodec's DV frame of a picture in the kind's own format. 525/60 DV25 as a consumer camera writes it: its
// header blocks without the DVCPRO marking (APT and AP1 to AP3 cleared).
Bytes EncodeFrame(const DvKind& k, const Bytes& picture) {
    AVCodecContext* c = Codec(true, k);
    AVFrame* frame = av_frame_alloc();
    frame->width = 720;
    frame->height = k.lines;
    frame->format = k.pixFmt;
    av_image_fill_arrays(frame->data, frame->linesize, picture.data(), k.pixFmt, 720, k.lines, 1);
    AVPacket* packet = av_packet_alloc();
    avcodec_send_frame(c, frame);
    Bytes out;
    if (avcodec_receive_packet(c, packet) == 0) out.assign(packet->data, packet->data + packet->size);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    if (k.fourcc == 0x64737664 && k.lines == 480)
        for (size_t seq = 0; seq + 8 <= out.size(); seq += 12000)
            for (size_t b = 4; b < 8; ++b) out[seq + b] &= ~7;
    return out;
}

// libavcodec's decode of a DV frame (at 1/2^lowres of its size) in format f.
Bytes DecodeFrame(const DvKind& k, const Bytes& dv, const Format& f, int lowres) {
    AVCodecContext* c = Codec(false, k, lowres);
    AVPacket* packet = av_packet_alloc();
    packet->data = const_cast<uint8_t*>(dv.data());
    packet->size = int(dv.size());
    AVFrame* frame = av_frame_alloc();
    Bytes out;
    if (avcodec_send_packet(c, packet) == 0 && avcodec_receive_frame(c, frame) == 0) {
        const uint8_t* planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
        const int strides[3] = {frame->linesize[0], frame->linesize[1], frame->linesize[2]};
        out = FromFrame(f, planes, strides, frame->format, frame->width, frame->height);
    }
    packet->data = nullptr;
    packet->size = 0;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return out;
}

CMediaType DvType(const DvKind& k) {
    VIDEOINFOHEADER v{};
    v.rcSource = v.rcTarget = RECT{0, 0, 720, k.lines};
    v.AvgTimePerFrame = k.frameTime;
    v.bmiHeader.biSize = sizeof v.bmiHeader;
    v.bmiHeader.biWidth = 720;
    v.bmiHeader.biHeight = k.lines;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = 24;
    v.bmiHeader.biCompression = k.fourcc;
    v.bmiHeader.biSizeImage = DWORD(k.frameBytes);
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(k.subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v);
    mt.SetSampleSize(ULONG(k.frameBytes));
    mt.SetTemporalCompression(FALSE);
    return mt;
}

const char* const kDecoderOutputs[] = {"YUY2", "RGB32", "RGB24", "UYVY", "ARGB32", "YUVA", "P420", "P411", "P422"};

TEST(SizeSweep, DvDecoderIntoEveryOutputAtEverySize) {
    CoInitialize(nullptr);
    Table table("DV decoder: every kind, size and output type, straight (quality 40) and converted (63)");
    for (const DvKind& k : kKinds) {
        const Bytes dv = EncodeFrame(k, Picture(FormatNamed(k.native), 720, k.lines, Seed()));
        const CMediaType type = DvType(k);
        for (int level = 0; level < 4; ++level) {
            const Size size{720 >> level, k.lines >> level};
            for (const char* name : kDecoderOutputs) {
                const Format& out = FormatNamed(name);
                const Bytes want = DecodeFrame(k, dv, out, level);
                for (const int quality : {40, 63}) {
                    // A low-resolution decode is an approximation on either side: wider bounds there.
                    Case c{"DV decoder q" + std::to_string(quality), nullptr,
                           &out, size, false, level ? 28.0 : 34.0, level ? 48 : 24, k.name};
                    auto make = [&]() -> CBaseFilter* {
                        HRESULT hr = S_OK;
                        auto* f = static_cast<CDVDecoderFilter*>(CDVDecoderFilter::CreateInstance(nullptr, &hr));
                        if (!f) return nullptr;
                        f->NonDelegatingAddRef();
                        f->SetValue(0, 1000 + level);
                        f->SetValue(4, quality);
                        return f;
                    };
                    RunCase(table, c, make, {&dv, &type}, &want);
                }
            }
        }
    }
    CoUninitialize();
}

const char* const kEncoderInputs[] = {"YUY2", "UYVY", "YUVA", "P420", "YV12", "P411", "P422", "RGB24", "RGB32"};

TEST(SizeSweep, DvEncoderFromEveryInput) {
    CoInitialize(nullptr);
    Table table("DV encoder: every input format into every kind");
    for (const DvKind& k : kKinds) {
        const Format& native = FormatNamed(k.native);
        const Bytes truth = Picture(native, 720, k.lines, Seed());
        for (const char* name : kEncoderInputs) {
            const Format& in = FormatNamed(name);
            const Bytes picture = Picture(in, 720, k.lines, Seed());
            const CMediaType type = TypeOf(in, 720, k.lines, true, k.frameTime);
            const Case c{"DV encoder", &in, &native, {720, k.lines}, false, 32.0, 40, "", k.name};
            auto make = [&]() -> CBaseFilter* {
                HRESULT hr = S_OK;
                auto* f = static_cast<CDVEncoderFilter*>(CDVEncoderFilter::CreateInstance(nullptr, &hr));
                if (!f) return nullptr;
                f->NonDelegatingAddRef();
                f->SetValue(5, LONG(k.fourcc));
                f->SetValue(101, k.lines == 576 ? 2001 : 2000);
                return f;
            };
            // The frame as libavcodec decodes it, against the source picture in the kind's own format.
            auto decoded = [&](const Bytes& frame) { return DecodeFrame(k, frame, native, 0); };
            RunEncodeCase(table, c, make, {&picture, &type}, k.frameBytes, decoded, truth);
        }
    }
    CoUninitialize();
}

}  // namespace

