// Base colour corrector throughput on packed 4:2:2 (UYVY order) at 720x576 and 1920x1080: one
// channel-levels stage against ffmpeg's colorlevels (through planar RGB and back, as the stage goes
// through RGB), every stage against eq + hue + colorlevels, and a misaligned destination (the
// working picture and its copy back) against an aligned one. ffmpeg gets uyvy422 frames and gives
// uyvy422 back, like ours. One thread, processor time, best of interleaved rounds.
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/overlay/bench_timing.h"
#include "imaging/colorcorrect/basecc/base_color_correction.h"
#include "imaging/model/image.h"
#include "imaging/model/image_view.h"
#include "platform/win32/cpu.h"

namespace {

using namespace Oru;
using overlaybench::Side;

// A 4:2:2 picture over our own memory, its start `offset` bytes past a 64-byte boundary.
struct Picture {
    // Owns the bytes that `image` is built over and `view` points at through `image`. Declared
    // first, so it is destroyed last, after both of them.
    std::vector<uint8_t> memory;
    std::unique_ptr<Image> image;
    ImageView view;
    Picture(uint32_t w, uint32_t h, size_t offset) {
        // Two bytes a pixel. A non-zero offset also widens the row: 720 pixels give 1440 bytes, a
        // multiple of 16, or 1448, which is not. With an offset of 8, row 0 then starts 8 bytes
        // past a 16-byte boundary and row 1, at 8 + 1448 = 1456, on one.
        const uint32_t pitch = 2 * w + (offset ? 8 : 0);
        // The 128 spare bytes cover the worst shift of the start: up to 63 to reach the boundary,
        // plus the offset of 8.
        memory.resize(size_t(pitch) * h + 128);
        // The outer % 64 turns a step of 64 into 0 when the vector is already aligned; an address
        // 16 past a boundary moves on by 48.
        uint8_t* base = memory.data() + ((64 - reinterpret_cast<uintptr_t>(memory.data()) % 64) % 64) + offset;
        // Keeps bits 13 to 20 of the product, a repeatable scrambled pattern, so every run and
        // every picture starts from the same bytes.
        for (size_t i = 0; i < size_t(pitch) * h; ++i) base[i] = uint8_t((i * 2654435761u) >> 13);
        const ImageDescriptor d(w, h, ColorSpaceYCrCb, Sampling422, OrderCbYCr, Packed, Progressive,
                                FieldPackingDefault, TopDown, 1.0f, Straight);
        image = std::make_unique<Image>(base, pitch, d, 1, 1);
        view.Set(image.get());
    }
};

// Runs one filter chain between a buffer source and a sink. It owns raw libav pointers that the
// destructor frees, so an instance must not be copied.
struct Ffmpeg {
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterContext *in = nullptr, *sink = nullptr;
    AVFrame *frame = av_frame_alloc(), *out = av_frame_alloc();
    int64_t pts = 0;

    Ffmpeg(int w, int h, const std::string& chain) {
        // Size and pixel format here must agree with those set on `frame` below, since the source
        // is configured from this string.
        const std::string args = "video_size=" + std::to_string(w) + "x" + std::to_string(h) +
                                 ":pix_fmt=uyvy422:time_base=1/25:pixel_aspect=1/1";
        avfilter_graph_create_filter(&in, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph);
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph);
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        // The names are seen from outside the chain: `outputs` is the source's open end, which
        // feeds the chain's unlabelled input "in", and `inputs` is the sink's, fed by "out".
        // av_strdup is needed because avfilter_inout_free releases the names.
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
        // Allocates from the format, width and height, so those three must be set first. The
        // resulting linesize can exceed 2 * w, and the fill covers that padding too.
        av_frame_get_buffer(frame, 64);
        for (int i = 0; i < frame->linesize[0] * h; ++i) frame->data[0][i] = uint8_t((i * 2654435761u) >> 13);
    }
    // Freeing the graph also frees the filter contexts, so `in` and `sink` get no call of their
    // own.
    ~Ffmpeg() {
        av_frame_free(&frame);
        av_frame_free(&out);
        avfilter_graph_free(&graph);
    }
    // Pushes one frame and drains the sink until it has no more to give, so the filtering falls
    // inside the timed call and no output piles up between calls.
    void Run() {
        frame->pts = pts++;
        // KEEP_REF leaves our reference in place; without it the source would take the frame over
        // and the next call would have no picture to send.
        av_buffersrc_add_frame_flags(in, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
        while (av_buffersink_get_frame(sink, out) >= 0) av_frame_unref(out);
    }
};

void Compare(uint32_t w, uint32_t h) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    Picture src(w, h, 0), dst(w, h, 0), misaligned(w, h, 8);
    BaseCC::BaseColorCorrection cc;

    BaseCC::tagBASECOLORCORRINFO levels{};
    levels.size = 38;
    levels.greenBlack = 20;
    levels.greenWhite = -30;
    levels.greenGamma = 40;
    // The limits are fractions of full scale: 0.08 * 255 is about 20, like greenBlack, and 0.88 *
    // 255 about 224, close to 255 - 30 for greenWhite. The chain has no counterpart to greenGamma.
    Ffmpeg ffLevels(int(w), int(h), "format=gbrp,colorlevels=gimin=0.08:gimax=0.88");
    std::vector<Side> one{{"green levels Do", [&] { cc.Do(src.view, dst.view, levels, IntegerSimd); }},
                          {"ffmpeg colorlevels (gbrp)", [&] { ffLevels.Run(); }}};
    overlaybench::Interleave(one, 5, 3);
    overlaybench::Row("one channel-levels stage, " + size, one[0], one[1], double(w) * h);

    // Starts as a copy, so the size and the three green settings carry over.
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
    std::vector<Side> every{{"every stage Do", [&] { cc.Do(src.view, dst.view, all, IntegerSimd); }},
                            {"ffmpeg eq,hue,colorlevels", [&] { ffAll.Run(); }}};
    overlaybench::Interleave(every, 5, 3);
    overlaybench::Row("every stage, " + size, every[0], every[1], double(w) * h);

    // Source and settings are the same on both sides, so the destination's start and pitch are the
    // only difference; the aligned side takes the place ffmpeg has in the other rows.
    std::vector<Side> align{{"misaligned destination", [&] { cc.Do(src.view, misaligned.view, all, IntegerSimd); }},
                            {"aligned destination", [&] { cc.Do(src.view, dst.view, all, IntegerSimd); }}};
    overlaybench::Interleave(align, 5, 3);
    overlaybench::Row("working picture, every stage, " + size, align[0], align[1], double(w) * h);
}

}  // namespace

int main() {
    std::printf("base colour corrector, processor level %d (4 = SSE2)\n", int(win32::GetCpuInfo().level));
    Compare(720, 576);
    Compare(1920, 1080);
    return 0;
}
