// Colour correction against its peers, rows for bench/run: the base colour corrector on packed 4:2:2
// (UYVY order) at 720x576 and 1920x1080 (one channel-levels stage against ffmpeg's colorlevels through
// planar RGB and back, as the stage goes through RGB; every stage against eq + hue + colorlevels; a
// misaligned destination, which takes the working picture and its copy back, against an aligned one),
// and the 4:2:2 tables of LookUpTable::Do against cv::LUT on the same bytes seen as four-channel
// pixels; the stages on their own (legal range, luma table, packer, histogram count) and the colour
// adjustment's fixed-point path. ffmpeg gets and gives back the format each row names. One thread,
// processor time, best of interleaved rounds.
#define __STDC_CONSTANT_MACROS
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}
#include <libyuv.h>
extern "C" {
}
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_table.h"
#include "imaging/colorcorrect/basecc/base_color_correction.h"
#include "imaging/colorcorrect/basecc/legal_range.h"
#include "imaging/colorcorrect/basecc/luma_stages.h"
#include "imaging/colorcorrect/basecc/yuv422_packer.h"
#include "imaging/colorcorrect/color_adjustment.h"
#include "imaging/colorcorrect/histogram.h"
#include "imaging/colorcorrect/lookup_table.h"
#include "imaging/model/image.h"
#include "imaging/model/image_view.h"

namespace {

using namespace Oru;
// A 4:2:2 picture over our own memory, its start `offset` bytes past a 64-byte boundary.
struct Picture {
    std::vector<uint8_t> memory;
    std::unique_ptr<Image> image;
    ImageView view;
    Picture(uint32_t w, uint32_t h, size_t offset) {
        const uint32_t pitch = 2 * w + (offset ? 8 : 0);
        memory.resize(size_t(pitch) * h + 128);
        uint8_t* base = memory.data() + ((64 - reinterpret_cast<uintptr_t>(memory.data()) % 64) % 64) + offset;
        for (size_t i = 0; i < size_t(pitch) * h; ++i) base[i] = uint8_t((i * 2654435761u) >> 13);
        const ImageDescriptor d(w, h, ColorSpaceYCrCb, Sampling422, OrderCbYCr, Packed, Progressive,
                                FieldPackingDefault, TopDown, 1.0f, Straight);
        image = std::make_unique<Image>(base, pitch, d, 1, 1);
        view.Set(image.get());
    }
};

struct Ffmpeg {
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterContext *in = nullptr, *sink = nullptr;
    AVFrame *frame = av_frame_alloc(), *out = av_frame_alloc();
    int64_t pts = 0;

    Ffmpeg(int w, int h, const std::string& chain, AVPixelFormat format = AV_PIX_FMT_UYVY422) {
        const std::string name = av_get_pix_fmt_name(format);
        const std::string args = "video_size=" + std::to_string(w) + "x" + std::to_string(h) + ":pix_fmt=" + name +
                                 ":time_base=1/25:pixel_aspect=1/1";
        graph->nb_threads = 1;  // read when the first filter is made
        avfilter_graph_create_filter(&in, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph);
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph);
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        outputs->name = av_strdup("in");
        outputs->filter_ctx = in;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        const std::string full = chain + ",format=" + name;
        if (avfilter_graph_parse_ptr(graph, full.c_str(), &inputs, &outputs, nullptr) < 0 ||
            avfilter_graph_config(graph, nullptr) < 0)
            std::fprintf(stderr, "ffmpeg graph failed: %s\n", full.c_str());
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        frame->format = format;
        frame->width = w;
        frame->height = h;
        av_frame_get_buffer(frame, 64);
        // Every format used here has planes of full height.
        for (int p = 0; p < 4 && frame->data[p]; ++p)
            for (int i = 0; i < frame->linesize[p] * h; ++i) frame->data[p][i] = uint8_t((i * 2654435761u) >> 13);
    }
    ~Ffmpeg() {
        av_frame_free(&frame);
        av_frame_free(&out);
        avfilter_graph_free(&graph);
    }
    void Run() {
        frame->pts = pts++;
        if (av_buffersrc_add_frame_flags(in, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
            std::fprintf(stderr, "ffmpeg refused a frame\n");
        while (av_buffersink_get_frame(sink, out) >= 0) av_frame_unref(out);
    }
};

void Row(const std::string& caseName, const mivo::bench::Best& best, double pixels, const std::string& peer,
         const std::string& quality) {
    mivo::bench::Row("colorcorrect", caseName, mivo::bench::Rate(pixels / 1e6, best.ours, "Mpx/s"),
                     peer + " " + mivo::bench::Rate(pixels / 1e6, best.peer, "Mpx/s"), best.peer / best.ours, quality);
}

void Compare(uint32_t w, uint32_t h) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const double pixels = double(w) * h;
    const int rounds = mivo::bench::Rounds(15);
    Picture src(w, h, 0), dst(w, h, 0), misaligned(w, h, 8);
    Oru::BaseCC::BaseColorCorrection cc;

    Oru::BaseCC::tagBASECOLORCORRINFO levels{};
    levels.size = 38;
    levels.greenBlack = 20;
    levels.greenWhite = -30;
    levels.greenGamma = 40;
    Ffmpeg ffLevels(int(w), int(h), "format=gbrp,colorlevels=gimin=0.08:gimax=0.88");
    Row("one channel-levels stage " + size,
        mivo::bench::Interleaved(rounds, [&] { cc.Do(src.view, dst.view, levels, IntegerSimd); }, [&] { ffLevels.Run(); }),
        pixels, "ffmpeg format=gbrp,colorlevels,format=uyvy422", "curves differ (levels of the same kind)");

    Oru::BaseCC::tagBASECOLORCORRINFO all = levels;
    all.flags = 1;
    all.brightness = 10;
    all.contrast = 20;
    all.lumaWhite = -10;
    all.hue = 30;
    all.saturation = 25;
    all.redGamma = 15;
    all.blueBlack = 5;
    Ffmpeg ffAll(int(w), int(h),
                 "eq=brightness=0.04:contrast=1.15:saturation=1.2,hue=h=21,format=gbrp,"
                 "colorlevels=rimin=0.0:gimin=0.08:gimax=0.88:bimin=0.02");
    Row("every stage " + size,
        mivo::bench::Interleaved(rounds, [&] { cc.Do(src.view, dst.view, all, IntegerSimd); }, [&] { ffAll.Run(); }),
        pixels, "ffmpeg eq,hue,format=gbrp,colorlevels,format=uyvy422", "curves differ (adjustments of the same kind)");

    Row("every stage, misaligned destination " + size,
        mivo::bench::Interleaved(rounds, [&] { cc.Do(src.view, misaligned.view, all, IntegerSimd); },
                                 [&] { cc.Do(src.view, dst.view, all, IntegerSimd); }),
        pixels, "ours, aligned destination", "equal");
}

void Tables() {
    const uint32_t w = 1920, h = 1080;
    const ImageDescriptor d(w, h, ColorSpaceYCrCb, Sampling422, OrderCbYCr, Packed, Progressive, FieldPackingDefault,
                            TopDown, 1.0f, Straight);
    Image src(d, 64, 16), dst(d, 64, 16);
    uint8_t* s = src.GetMemoryPointer(0);
    for (uint32_t i = 0; i < src.GetMemorySize(0); ++i) s[i] = uint8_t((i * 2654435761u) >> 13);
    LookUpTable t(3, 256, 8);
    t.SetLUTtoGammaCorrect(0, Gamma709, 0, 1);
    t.SetLUTtoGammaCorrect(1, Gamma709Inverse, 0, 1);
    t.SetLUTtoGammaCorrect(2, GammaIdentity, 0, 1);
    cv::Mat table(1, 256, CV_8UC4);
    for (int i = 0; i < 256; ++i)
        table.at<cv::Vec4b>(0, i) = cv::Vec4b(uint8_t(t.GetLUT(0, i)), uint8_t(t.GetLUT(1, i)), uint8_t(t.GetLUT(2, i)),
                                              uint8_t(t.GetLUT(1, i)));
    cv::Mat in(int(h), int(w / 2), CV_8UC4, s, src.GetPitch(0)), out(int(h), int(w / 2), CV_8UC4);
    ImageView sv(&src), dv(&dst);
    Row("4:2:2 tables 1920x1080",
        mivo::bench::Interleaved(mivo::bench::Rounds(25), [&] { t.Do(sv, dv, IntegerSimd); },
                                 [&] { cv::LUT(in, table, out); }),
        double(w) * h, "cv::LUT CV_8UC4", "equal (same tables)");
}

// One packed 4:2:2 plane as the stages take it.
OverlayImageRecord PackedRecord(int32_t w, int32_t h) {
    OverlayImageRecord r{};
    r.size = 160;
    r.width = w;
    r.height = h;
    r.planes = 1;
    r.bitCount = 16;
    r.compression = kBiYuv;
    r.lineAlignment = 16;
    r.pitch = uint32_t(2 * w);
    r.colorSpace = 1;
    r.componentBits = 8;
    r.yuvLayout = kYuvLayoutPacked422;
    return r;
}

std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 2654435761u) >> 13);
    return v;
}

// The stages of the base corrector on their own, 1920x1080 4:2:2: the legal-range clamp against a
// plain copy of the same bytes, the luma table against lut on the luma plane alone (a gray8 picture of
// the same size: the peer's table touches no chroma), the packer against libyuv (masked to SSE2, the
// highest level ours has and the lowest of its packing rows, and unmasked), and the histogram count
// against calcHist (four calls, one channel each: four passes over the picture where ours makes one).
void Stages() {
    const int32_t w = 1920, h = 1080;
    const double pixels = double(w) * h;
    const int rounds = mivo::bench::Rounds(25);
    const OverlayImageRecord packed = PackedRecord(w, h);
    std::vector<uint8_t> src = Bytes(size_t(2 * w) * h), dst(src.size());

    ::BaseCC::CLegalRange legal;
    legal.Setup(true, false, true, false);
    Row("legal range 4:2:2 1920x1080",
        mivo::bench::Interleaved(rounds, [&] { legal.Process(&packed, dst.data(), &packed, src.data(), 0); },
                                 [&] { std::memcpy(dst.data(), src.data(), src.size()); }),
        pixels, "memcpy of the same bytes", "clamped vs copied");

    ::BaseCC::CLumaLevels luma;
    luma.Setup(20, 30, -25, true, false);
    Ffmpeg ffLut(w, h, "lut=c0='clip(val*1.1-10,0,255)'", AV_PIX_FMT_GRAY8);
    Row("luma levels stage 4:2:2 1920x1080",
        mivo::bench::Interleaved(rounds, [&] { luma.Process(&packed, dst.data(), &packed, src.data(), 0); },
                                 [&] { ffLut.Run(); }),
        pixels, "libavfilter lut on gray8, the luma plane alone (graph nb_threads = 1)",
        "curves differ (one table lookup a luma sample each; ours also copies the chroma)");

    OverlayImageRecord planar = packed;
    planar.planes = 3;
    planar.yuvLayout = kYuvLayoutPlanar;
    std::vector<uint8_t> y = Bytes(size_t(w) * h), cb = Bytes(size_t(w / 2) * h), cr = Bytes(size_t(w / 2) * h);
    ::BaseCC::CYuv422Packer packer;
    auto pack = [&] { packer.Pack(dst.data(), 2 * w, &planar, y.data(), cb.data(), cr.data(), 0); };
    auto peerPack = [&] {
        libyuv::I422ToUYVY(y.data(), w, cb.data(), w / 2, cr.data(), w / 2, dst.data(), 2 * w, w, h);
    };
    libyuv::MaskCpuFlags(libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2);
    Row("packer yuv422p to uyvy 1920x1080", mivo::bench::Interleaved(rounds, pack, peerPack), pixels,
        "libyuv I422ToUYVY, mask SSE2", "equal (same bytes)");
    libyuv::MaskCpuFlags(-1);
    Row("packer yuv422p to uyvy 1920x1080", mivo::bench::Interleaved(rounds, pack, peerPack), pixels,
        "libyuv I422ToUYVY, unmasked", "equal (same bytes)");

    // The 4:2:2 bytes read as 32-bit pixels: 960 x 1080 of them, four tables.
    HistogramTables tables;
    for (int i = 0; i < 4; ++i) {
        tables.emplace_back(new AlignedMemoryBuffer(256 * 4, 128, NoWorkAround64Kalias));
        std::memset(tables.back()->GetAlignedPointer(), 0, 256 * 4);
    }
    cv::Mat quads(h, w / 2, CV_8UC4, src.data(), size_t(2 * w)), hist;
    const int bins = 256;
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    Row("histogram of 32-bit pixels 960x1080",
        mivo::bench::Interleaved(rounds, [&] { CountHistogram(src.data(), w / 2, h, 2 * w, tables); },
                                 [&] {
                                     for (int c = 0; c < 4; ++c)
                                         cv::calcHist(&quads, 1, &c, cv::Mat(), hist, 1, &bins, ranges);
                                 }),
        pixels / 2, "cv::calcHist CV_8UC4, 4 calls = 4 passes over the picture (one channel each)",
        "equal (same counts)");
}

// The fixed-point adjustment of Cb, Y, Cr, A pixels against eq (contrast, brightness, saturation)
// and hue on yuv444p: the same work on the same number of pixels, our alpha byte carried along.
void Adjustment() {
    const uint32_t w = 1920, h = 1080;
    const ImageDescriptor d(w, h, ColorSpaceYCrCb, Sampling4444, OrderCbYCr, Packed, Progressive, FieldPackingDefault,
                            TopDown, 1.0f, Straight);
    Image src(d, 64, 16), dst(d, 64, 16);
    uint8_t* s = src.GetMemoryPointer(0);
    for (uint32_t i = 0; i < src.GetMemorySize(0); ++i) s[i] = uint8_t((i * 2654435761u) >> 13);
    ColorAdjustment a;
    a.SetContrast(1.2);
    a.SetBrightness(0.05);
    a.SetSaturation(1.3);
    a.SetHue(30);
    ImageView sv(&src), dv(&dst);
    Ffmpeg ff(int(w), int(h), "eq=contrast=1.2:brightness=0.05:saturation=1.3,hue=h=30", AV_PIX_FMT_YUV444P);
    Row("adjustment Cb,Y,Cr,A fixed point 1920x1080",
        mivo::bench::Interleaved(mivo::bench::Rounds(15), [&] { a.Do(sv, dv, IntegerSimd); }, [&] { ff.Run(); }),
        double(w) * h, "ffmpeg eq,hue on yuv444p", "rules differ (fixed point in 1/256 vs eq's and hue's own)");
}

}  // namespace

int main() {
    cv::setNumThreads(0);
    Compare(720, 576);
    Compare(1920, 1080);
    Tables();
    Stages();
    Adjustment();
    return 0;
}
