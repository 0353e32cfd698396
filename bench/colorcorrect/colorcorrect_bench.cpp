// Colour correction against its peers, rows for bench/run: the base colour corrector on packed 4:2:2
// (UYVY order) at 720x576 and 1920x1080 (one channel-levels stage against ffmpeg's colorlevels through
// planar RGB and back, as the stage goes through RGB; every stage against eq + hue + colorlevels; a
// misaligned destination, which takes the working picture and its copy back, against an aligned one),
// and the 4:2:2 tables of LookUpTable::Do against cv::LUT on the same bytes seen as four-channel
// pixels. ffmpeg gets uyvy422 frames and gives uyvy422 back, like ours. One thread, processor time,
// best of interleaved rounds.
#define __STDC_CONSTANT_MACROS
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}
#include <opencv2/core.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_table.h"
#include "imaging/colorcorrect/basecc/base_color_correction.h"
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

    Ffmpeg(int w, int h, const std::string& chain) {
        const std::string args = "video_size=" + std::to_string(w) + "x" + std::to_string(h) +
                                 ":pix_fmt=uyvy422:time_base=1/25:pixel_aspect=1/1";
        avfilter_graph_create_filter(&in, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph);
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph);
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        outputs->name = av_strdup("in");
        outputs->filter_ctx = in;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        graph->nb_threads = 1;
        const std::string full = chain + ",format=uyvy422";
        if (avfilter_graph_parse_ptr(graph, full.c_str(), &inputs, &outputs, nullptr) < 0 ||
            avfilter_graph_config(graph, nullptr) < 0)
            std::fprintf(stderr, "ffmpeg graph failed: %s\n", full.c_str());
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        frame->format = AV_PIX_FMT_UYVY422;
        frame->width = w;
        frame->height = h;
        av_frame_get_buffer(frame, 64);
        for (int i = 0; i < frame->linesize[0] * h; ++i) frame->data[0][i] = uint8_t((i * 2654435761u) >> 13);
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
    BaseCC::BaseColorCorrection cc;

    BaseCC::tagBASECOLORCORRINFO levels{};
    levels.size = 38;
    levels.greenBlack = 20;
    levels.greenWhite = -30;
    levels.greenGamma = 40;
    Ffmpeg ffLevels(int(w), int(h), "format=gbrp,colorlevels=gimin=0.08:gimax=0.88");
    Row("one channel-levels stage " + size,
        mivo::bench::Interleaved(rounds, [&] { cc.Do(src.view, dst.view, levels, IntegerSimd); }, [&] { ffLevels.Run(); }),
        pixels, "ffmpeg format=gbrp,colorlevels,format=uyvy422", "curves differ (levels of the same kind)");

    BaseCC::tagBASECOLORCORRINFO all = levels;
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

}  // namespace

int main() {
    cv::setNumThreads(0);
    Compare(720, 576);
    Compare(1920, 1080);
    Tables();
    return 0;
}
