// Whole-pixel overlay throughput: premultiplied RGB32 over RGB32 at 1920x1080 against pixman's OVER,
// straight 4:2:2 + alpha over 4:2:2 + alpha at 720x576 against ffmpeg's overlay filter on yuva422p,
// and each vector blend form against its scalar form. One thread, processor time, best of
// interleaved rounds. pixman is limited to its SSE2 paths (the process restarts itself with
// PIXMAN_DISABLE set) so that both sides use the same instruction set.
#define __STDC_CONSTANT_MACROS
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}
#include <pixman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/overlay/bench_timing.h"
#include "imaging/composite/overlay/blend_rgb0.h"
#include "imaging/composite/overlay/blend_yuv0.h"
#include "imaging/composite/overlay/mixup.h"
#include "imaging/model/image.h"
#include "imaging/model/image_view.h"

namespace {

using namespace Oru;
using overlaybench::Side;

std::unique_ptr<Image> Make(bool yuv, uint32_t w, uint32_t h, ShapedEnum shaping) {
    ImageDescriptor d(w, h, yuv ? ColorSpaceYCrCb : ColorSpaceRGB, yuv ? Sampling4224 : Sampling4444,
                      yuv ? OrderCbYCr : OrderRGB, Packed, Progressive, FieldPackingDefault, TopDown, 1.0f, shaping);
    auto im = std::make_unique<Image>(d, 64, 64);
    for (uint32_t c = 0; c < im->GetNumberOfChannels(); ++c)
        if (uint8_t* p = im->GetMemoryPointer(c))
            for (uint32_t i = 0; i < im->GetMemorySize(c); ++i) p[i] = uint8_t((i * 2654435761u) >> 13);
    return im;
}

void RgbAgainstPixman() {
    const uint32_t w = 1920, h = 1080;
    auto fg = Make(false, w, h, Shaped), bg = Make(false, w, h, Shaped);
    // Valid premultiplied pixels: colour at most alpha.
    for (Image* im : {fg.get(), bg.get()}) {
        uint8_t* p = im->GetMemoryPointer(0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* px = p + size_t(y) * im->GetPitch(0) + 4 * x;
                for (int c = 0; c < 3; ++c) px[c] = uint8_t(px[c] * px[3] / 255);
            }
    }
    ImageView fv(fg.get()), bv(bg.get());
    MixupPosition::Mixup m;
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h,
                                                   reinterpret_cast<uint32_t*>(fg->GetMemoryPointer(0)), fg->GetPitch(0));
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h,
                                                   reinterpret_cast<uint32_t*>(bg->GetMemoryPointer(0)), bg->GetPitch(0));
    // Both blend in place into the background.
    std::vector<Side> s{{"overlay Do (in place)", [&] { m.Do(fv, bv, bv, IntegerSimd); }},
                        {"pixman OVER", [&] { pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h); }}};
    overlaybench::Interleave(s, 7, 3);
    overlaybench::Row("RGB32 premultiplied over RGB32, 1920x1080", s[0], s[1], double(w) * h);
    pixman_image_unref(src);
    pixman_image_unref(dst);
}

// ffmpeg's overlay on yuva422p frames, one filter graph, frames pushed and pulled each round.
struct FfmpegOverlay {
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterContext *main = nullptr, *over = nullptr, *sink = nullptr;
    AVFrame *mainFrame = av_frame_alloc(), *overFrame = av_frame_alloc(), *out = av_frame_alloc();

    FfmpegOverlay(int w, int h) {
        const std::string args = "video_size=" + std::to_string(w) + "x" + std::to_string(h) +
                                 ":pix_fmt=yuva422p:time_base=1/25:pixel_aspect=1/1";
        avfilter_graph_create_filter(&main, avfilter_get_by_name("buffer"), "main", args.c_str(), nullptr, graph);
        avfilter_graph_create_filter(&over, avfilter_get_by_name("buffer"), "over", args.c_str(), nullptr, graph);
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "sink", nullptr, nullptr, graph);
        AVFilterContext* ov = nullptr;
        avfilter_graph_create_filter(&ov, avfilter_get_by_name("overlay"), "ov", "format=yuv422:eof_action=pass",
                                     nullptr, graph);
        avfilter_link(main, 0, ov, 0);
        avfilter_link(over, 0, ov, 1);
        avfilter_link(ov, 0, sink, 0);
        if (avfilter_graph_config(graph, nullptr) < 0) std::fprintf(stderr, "ffmpeg overlay graph failed\n");
        for (AVFrame* f : {mainFrame, overFrame}) {
            f->format = AV_PIX_FMT_YUVA422P;
            f->width = w;
            f->height = h;
            av_frame_get_buffer(f, 64);
            for (int p = 0; p < 4; ++p)
                for (int i = 0; i < f->linesize[p] * h; ++i) f->data[p][i] = uint8_t((i * 2654435761u) >> 13);
        }
    }
    ~FfmpegOverlay() {
        av_frame_free(&mainFrame);
        av_frame_free(&overFrame);
        av_frame_free(&out);
        avfilter_graph_free(&graph);
    }
    int64_t pts = 0;
    void Run() {
        mainFrame->pts = overFrame->pts = pts++;
        av_buffersrc_add_frame_flags(main, mainFrame, AV_BUFFERSRC_FLAG_KEEP_REF);
        av_buffersrc_add_frame_flags(over, overFrame, AV_BUFFERSRC_FLAG_KEEP_REF);
        while (av_buffersink_get_frame(sink, out) >= 0) av_frame_unref(out);
    }
};

void YuvAgainstFfmpeg() {
    const uint32_t w = 720, h = 576;
    auto fg = Make(true, w, h, Straight), bg = Make(true, w, h, Straight);
    ImageView fv(fg.get()), bv(bg.get());
    MixupPosition::Mixup m;
    FfmpegOverlay ff(w, h);
    std::vector<Side> s{{"overlay Do (in place)", [&] { m.Do(fv, bv, bv, IntegerSimd); }},
                        {"ffmpeg overlay yuva422p", [&] { ff.Run(); }}};
    overlaybench::Interleave(s, 7, 5);
    overlaybench::Row("4:2:2+A straight over 4:2:2+A, 720x576", s[0], s[1], double(w) * h);
}

// Each vector form against its scalar form on one 1920-pixel row, repeated over 1080 rows.
void FormsAgainstScalar() {
    const int32_t w = 1920, h = 1080;
    std::vector<uint8_t> fg(size_t(w) * 4 * h), bg(fg.size()), dst(fg.size()), fa(size_t(w) * h), ba(fa.size()),
        da(fa.size());
    for (size_t i = 0; i < fg.size(); ++i) {
        fg[i] = uint8_t((i * 2654435761u) >> 13);
        bg[i] = uint8_t((i * 40503u) >> 7);
    }
    for (size_t i = 0; i < fa.size(); ++i) {
        fa[i] = uint8_t((i * 2654435761u) >> 11);
        ba[i] = uint8_t((i * 40503u) >> 5);
    }
    const auto rs = overlay::SelectRgb0BlendRoutines(win32::CpuLevel::Scalar);
    const auto rv = overlay::SelectRgb0BlendRoutines(win32::GetCpuInfo().level);
    const auto ys = overlay::SelectYuv0BlendRoutines(win32::CpuLevel::Scalar);
    const auto yv = overlay::SelectYuv0BlendRoutines(win32::GetCpuInfo().level);
    struct Form {
        const char* name;
        std::function<void(bool)> run;
    };
    auto rgb = [&](overlay::Rgb0Form f, int fb, int bb) {
        return [&, f, fb, bb](bool vec) {
            const overlay::Rgb0Row row = (vec ? rv : rs).Choose(f, w);
            for (int32_t y = 0; y < h; ++y)
                row(&dst[size_t(y) * w * bb], &bg[size_t(y) * w * bb], &fg[size_t(y) * w * fb], w);
        };
    };
    auto yuv = [&](overlay::Yuv0Form f) {
        return [&, f](bool vec) {
            const overlay::Yuv0Row row = (vec ? yv : ys).Choose(f, w);
            for (int32_t y = 0; y < h; ++y)
                row(&dst[size_t(y) * w * 2], &da[size_t(y) * w], &bg[size_t(y) * w * 2], &ba[size_t(y) * w],
                    &fg[size_t(y) * w * 2], &fa[size_t(y) * w], w);
        };
    };
    const Form forms[] = {{"RGB0_32_32_PREMUL", rgb(overlay::kRgb0_32_32_Premul, 4, 4)},
                          {"RGB0_32_32", rgb(overlay::kRgb0_32_32, 4, 4)},
                          {"RGB0_24_32", rgb(overlay::kRgb0_24_32, 4, 3)},
                          {"RGB0_32_24", rgb(overlay::kRgb0_32_24, 3, 4)},
                          {"YUV0_16_24", yuv(overlay::kYuv0_16_24)},
                          {"YUV0_24_24", yuv(overlay::kYuv0_24_24)},
                          {"YUV0_24_24_PREMUL", yuv(overlay::kYuv0_24_24_Premul)}};
    for (const auto& f : forms) {
        std::vector<Side> s{{std::string(f.name) + " SIMD", [&] { f.run(true); }},
                            {std::string(f.name) + " C", [&] { f.run(false); }}};
        overlaybench::Interleave(s, 5, 2);
        overlaybench::Row(std::string(f.name) + " 1920x1080", s[0], s[1], double(w) * h);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // pixman reads its switch when it loads: restart once with its faster-than-SSE2 paths off.
    if (!std::getenv("PIXMAN_DISABLE")) {
        setenv("PIXMAN_DISABLE", "ssse3 avx2", 1);
        execv("/proc/self/exe", argv);
    }
    (void)argc;
    std::printf("overlay whole-pixel blends, processor level %d (4 = SSE2), pixman without: %s\n",
                int(win32::GetCpuInfo().level), std::getenv("PIXMAN_DISABLE"));
    RgbAgainstPixman();
    YuvAgainstFfmpeg();
    FormsAgainstScalar();
    return 0;
}
