// Overlay throughput, rows for bench/run: premultiplied RGB32 over RGB32 at 1920x1080 against pixman's
// OVER, straight 4:2:2 + alpha over 4:2:2 + alpha at 720x576 against libavfilter's overlay on yuva422p
// (its graph set to one thread: left alone it slices the blend over threads of its own that the
// calling thread's clock does not see), each vector blend form against its scalar form, and the
// sub-pixel blends against pixman's bilinear OVER. One thread, processor time, best of interleaved
// rounds of at least 50 ms (bench/common/bench_table.h). pixman is limited to its SSE2 paths (the
// process restarts itself with PIXMAN_DISABLE set) so that both sides use the same instruction set.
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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_table.h"
#include "imaging/composite/overlay/blend_rgb0.h"
#include "imaging/composite/overlay/blend_subpixel.h"
#include "imaging/composite/overlay/blend_yuv0.h"
#include "imaging/composite/overlay/overlay_renderer.h"
#include "imaging/composite/overlay/mixup.h"
#include "imaging/model/image.h"
#include "imaging/model/image_view.h"

namespace {

using namespace Oru;
namespace mb = mivo::bench;

// pixman and the paths it may take here.
std::string Pixman(const char* op) {
    // PIXMAN_DISABLE must be set before this is called, because getenv returns null otherwise and
    // a null pointer cannot be appended to a string. main sets it before it starts any of the
    // benchmarks.
    return std::string("pixman ") + pixman_version_string() + " " + op + " (SSE2 paths, PIXMAN_DISABLE=" +
           std::getenv("PIXMAN_DISABLE") + ")";
}

// One contender in a comparison. best stays 0 until Interleave has filled it, and Row divides by
// it, so a side must be timed before it is printed.
struct Side {
    std::string name;
    std::function<void()> run;  // one frame of work
    double best = 0;            // seconds of one frame in the fastest round
};

// Hands the work to the shared timer and copies the times back by index, so paced and sides must
// keep the same order. The functions are copied, but closures that capture by reference still work
// on the caller's buffers.
void Interleave(std::vector<Side>& sides, int rounds) {
    std::vector<mb::Paced> paced(sides.size());
    for (size_t i = 0; i < sides.size(); ++i) paced[i].pass = sides[i].run;
    mb::Interleave(paced, rounds);
    for (size_t i = 0; i < sides.size(); ++i) sides[i].best = paced[i].best;
}

// best is seconds per frame, so the peer's time over ours equals our throughput over the peer's:
// 0.003 s against 0.002 s gives 1.5, and a value above 1 means ours is faster. Both sides are
// credited with the same pixel count, so they must cover the same area.
void Row(const std::string& work, const Side& ours, const Side& peer, double pixels, const std::string& quality) {
    mb::Row("overlay", work, mb::Rate(pixels / 1e6, ours.best, "Mpx/s") + " (" + ours.name + ")",
            peer.name + ": " + mb::Rate(pixels / 1e6, peer.best, "Mpx/s"), peer.best / ours.best, quality);
}

// "same bytes", or the largest difference of two outputs.
std::string Compare(const uint8_t* a, const uint8_t* b, size_t n) {
    // The bytes are widened to int before subtracting, so the difference keeps its sign until abs:
    // 3 against 250 counts as 247. Both buffers must hold at least n bytes.
    int worst = 0;
    for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst == 0 ? "same bytes" : "bytes within " + std::to_string(worst);
}

// Builds a packed, top-down test image, either 4:2:2 with alpha or 4:4:4 RGB, and fills it with a
// repeatable pattern. The caller owns the image and must keep it alive for as long as a view or a
// pixman wrapper uses its memory.
std::unique_ptr<Image> Make(bool yuv, uint32_t w, uint32_t h, ShapedEnum shaping) {
    ImageDescriptor d(w, h, yuv ? ColorSpaceYCrCb : ColorSpaceRGB, yuv ? Sampling4224 : Sampling4444,
                      yuv ? OrderCbYCr : OrderRGB, Packed, Progressive, FieldPackingDefault, TopDown, 1.0f, shaping);
    auto im = std::make_unique<Image>(d, 64, 64);
    // Channels without memory are skipped. The product wraps modulo 2^32 and bits 13 to 20 become
    // the byte, so i = 1 gives 187. The pattern depends only on the index, so every run sees the
    // same content, row padding included.
    for (uint32_t c = 0; c < im->GetNumberOfChannels(); ++c)
        if (uint8_t* p = im->GetMemoryPointer(c))
            for (uint32_t i = 0; i < im->GetMemorySize(c); ++i) p[i] = uint8_t((i * 2654435761u) >> 13);
    return im;
}

// Compares one blend by each side from identical pixels first, then times both. The comparison has
// to come first because the timed runs blend in place again and again and never restore the
// background.
void RgbAgainstPixman() {
    const uint32_t w = 1920, h = 1080;
    auto fg = Make(false, w, h, Shaped), bg = Make(false, w, h, Shaped);
    // Valid premultiplied pixels: colour at most alpha.
    for (Image* im : {fg.get(), bg.get()}) {
        // Rows are addressed through the pitch, since a row in memory may be longer than 4 * w
        // bytes. Only the three colour bytes are scaled and alpha in byte 3 stays as it was.
        uint8_t* p = im->GetMemoryPointer(0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* px = p + size_t(y) * im->GetPitch(0) + 4 * x;
                // Integer division rounds down, so colour 200 with alpha 128 becomes 25600 / 255 =
                // 100. As colour never exceeds alpha, the source plus the dimmed background stays
                // within 255 and the result does not hinge on how a blend clips overflow.
                for (int c = 0; c < 3; ++c) px[c] = uint8_t(px[c] * px[3] / 255);
            }
    }
    ImageView fv(fg.get()), bv(bg.get());
    MixupPosition::Mixup m;
    // pixman uses the given memory in place and takes the stride in bytes, so both sides read the
    // same foreground. In this format a little-endian pixel has alpha in its fourth byte, which
    // matches px[3] above.
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h,
                                                   reinterpret_cast<uint32_t*>(fg->GetMemoryPointer(0)), fg->GetPitch(0));
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h,
                                                   reinterpret_cast<uint32_t*>(bg->GetMemoryPointer(0)), bg->GetPitch(0));
    // Each blends once into a copy of the same background, for the comparison.
    const std::vector<uint8_t> background(bg->GetMemoryPointer(0), bg->GetMemoryPointer(0) + bg->GetMemorySize(0));
    // Copied before anything has been blended, so pixman's single pass and ours both start from
    // the untouched background.
    std::vector<uint8_t> pixmanOut = background;
    pixman_image_t* once = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, reinterpret_cast<uint32_t*>(pixmanOut.data()),
                                                    bg->GetPitch(0));
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, once, 0, 0, 0, 0, 0, 0, w, h);
    pixman_image_unref(once);
    // The background view is also the destination, so this overwrites bg. It must run after the
    // copy above was taken and before the timed rounds.
    m.Do(fv, bv, bv, IntegerSimd);
    // Covers the whole allocation with any row padding. The padding was copied along with the
    // pixels, so it starts out equal on both sides.
    const std::string quality = Compare(bg->GetMemoryPointer(0), pixmanOut.data(), pixmanOut.size());
    // Both blend in place into the background.
    std::vector<Side> s{{"overlay Do (in place)", [&] { m.Do(fv, bv, bv, IntegerSimd); }},
                        {Pixman("OVER"), [&] { pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h); }}};
    Interleave(s, 7);
    Row("RGB32 premultiplied over RGB32 1920x1080", s[0], s[1], double(w) * h, quality);
    // This releases pixman's wrappers only. The pixels belong to fg and bg, which free them when
    // the function returns.
    pixman_image_unref(src);
    pixman_image_unref(dst);
}

// ffmpeg's overlay on yuva422p frames, one filter graph, frames pushed and pulled each round.
struct FfmpegOverlay {
    // The graph and the three frames are allocated by these initialisers before the constructor
    // body runs, and the destructor releases them.
    AVFilterGraph* graph = avfilter_graph_alloc();
    // The filter contexts belong to the graph and go away with it, so they are not freed on their
    // own.
    AVFilterContext *main = nullptr, *over = nullptr, *sink = nullptr;
    AVFrame *mainFrame = av_frame_alloc(), *overFrame = av_frame_alloc(), *out = av_frame_alloc();

    FfmpegOverlay(int w, int h) {
        graph->nb_threads = 1;  // read when the first filter is made
        // For 720x576 this gives
        // "video_size=720x576:pix_fmt=yuva422p:time_base=1/25:pixel_aspect=1/1". Both sources use
        // it, so it has to agree with the format and size given to the frames below.
        const std::string args = "video_size=" + std::to_string(w) + "x" + std::to_string(h) +
                                 ":pix_fmt=yuva422p:time_base=1/25:pixel_aspect=1/1";
        avfilter_graph_create_filter(&main, avfilter_get_by_name("buffer"), "main", args.c_str(), nullptr, graph);
        avfilter_graph_create_filter(&over, avfilter_get_by_name("buffer"), "over", args.c_str(), nullptr, graph);
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "sink", nullptr, nullptr, graph);
        AVFilterContext* ov = nullptr;
        avfilter_graph_create_filter(&ov, avfilter_get_by_name("overlay"), "ov", "format=yuv422:eof_action=pass",
                                     nullptr, graph);
        // Input 0 of the overlay filter is the background and input 1 the picture laid over it.
        // Swapping the two links would swap their roles.
        avfilter_link(main, 0, ov, 0);
        avfilter_link(over, 0, ov, 1);
        avfilter_link(ov, 0, sink, 0);
        if (avfilter_graph_config(graph, nullptr) < 0) std::fprintf(stderr, "ffmpeg overlay graph failed\n");
        // Format and size must be set before av_frame_get_buffer, which derives the plane layout
        // from them. The buffers it makes are reference counted, which is what lets Run push the
        // same frames again and again.
        for (AVFrame* f : {mainFrame, overFrame}) {
            f->format = AV_PIX_FMT_YUVA422P;
            f->width = w;
            f->height = h;
            av_frame_get_buffer(f, 64);
            // The planes are Y, U, V and alpha. 4:2:2 halves chroma horizontally only, so each
            // plane has h rows and linesize * h covers it, padding included.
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
    // Keeps counting across calls, because the graph expects timestamps that move forward.
    int64_t pts = 0;
    // One unit of work: push a frame into each source, then pull until the sink has nothing more
    // to give. Each pulled frame is unreferenced at once, so out is empty again for the next pull.
    void Run() {
        // Both inputs get the same timestamp so that the overlay pairs them with each other.
        mainFrame->pts = overFrame->pts = pts++;
        // KEEP_REF leaves our reference in place, otherwise the source would take the frame over
        // and the next call would have nothing to push. While we hold it the buffers are shared,
        // so a filter has to copy before it writes and the input pixels stay the same from round
        // to round.
        if (av_buffersrc_add_frame_flags(main, mainFrame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
            av_buffersrc_add_frame_flags(over, overFrame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
            std::fprintf(stderr, "ffmpeg overlay refused a frame\n");
        while (av_buffersink_get_frame(sink, out) >= 0) av_frame_unref(out);
    }
};

void YuvAgainstFfmpeg() {
    const uint32_t w = 720, h = 576;
    // Straight alpha here, so unlike in the RGB comparison the pattern needs no scaling of colour
    // by alpha.
    auto fg = Make(true, w, h, Straight), bg = Make(true, w, h, Straight);
    ImageView fv(fg.get()), bv(bg.get());
    MixupPosition::Mixup m;
    // The graph is built here, outside the timed function, so its setup cost is not part of a
    // frame.
    FfmpegOverlay ff(w, h);
    std::vector<Side> s{{"overlay Do (in place)", [&] { m.Do(fv, bv, bv, IntegerSimd); }},
                        {"libavfilter overlay=format=yuv422 on yuva422p (graph nb_threads = 1)", [&] { ff.Run(); }}};
    Interleave(s, 7);
    Row("4:2:2+A straight over 4:2:2+A 720x576", s[0], s[1], double(w) * h,
        "not compared: ours packed 4:2:2 + alpha plane, libavfilter planar yuva422p");
}

// Each vector form against its scalar form on one 1920-pixel row, repeated over 1080 rows.
void FormsAgainstScalar() {
    const int32_t w = 1920, h = 1080;
    // Sized for the widest form at 4 bytes a pixel, 8,294,400 bytes. Forms with 3 or 2 bytes a
    // pixel pack their rows tightly from the start and leave the tail unused.
    std::vector<uint8_t> fg(size_t(w) * 4 * h), bg(fg.size()), dst(fg.size()), fa(size_t(w) * h), ba(fa.size()),
        da(fa.size());
    // Foreground and background use different multipliers and shifts so that they do not carry the
    // same pattern.
    for (size_t i = 0; i < fg.size(); ++i) {
        fg[i] = uint8_t((i * 2654435761u) >> 13);
        bg[i] = uint8_t((i * 40503u) >> 7);
    }
    for (size_t i = 0; i < fa.size(); ++i) {
        fa[i] = uint8_t((i * 2654435761u) >> 11);
        ba[i] = uint8_t((i * 40503u) >> 5);
    }
    // One routine table is pinned to the scalar level and one follows this processor's level. The
    // same form is later chosen from either of them.
    const auto rs = overlay::SelectRgb0BlendRoutines(win32::CpuLevel::Scalar);
    const auto rv = overlay::SelectRgb0BlendRoutines(win32::GetCpuInfo().level);
    const auto ys = overlay::SelectYuv0BlendRoutines(win32::CpuLevel::Scalar);
    const auto yv = overlay::SelectYuv0BlendRoutines(win32::GetCpuInfo().level);
    struct Form {
        const char* name;
        std::function<void(bool)> run;
    };
    // Returns a function that blends one frame with form f, where fb and bb are the bytes per
    // pixel of foreground and background. These three are captured by value because they are
    // parameters that end with this call; the buffers and tables are captured by reference and
    // outlive the forms.
    auto rgb = [&](overlay::Rgb0Form f, int fb, int bb) {
        return [&, f, fb, bb](bool vec) {
            // The row routine is chosen once per frame, so the cost of the choice is spread over
            // 1080 rows.
            const overlay::Rgb0Row row = (vec ? rv : rs).Choose(f, w);
            // The destination has the background's pixel size. With fb = 4 and bb = 3, row 1
            // starts at byte 7680 of the foreground and at byte 5760 of the background and the
            // destination.
            for (int32_t y = 0; y < h; ++y)
                row(&dst[size_t(y) * w * bb], &bg[size_t(y) * w * bb], &fg[size_t(y) * w * fb], w);
        };
    };
    // The 4:2:2 counterpart: colour takes 2 bytes a pixel and alpha 1 byte in a buffer of its own,
    // so each row call gets both pointers for destination, background and foreground.
    auto yuv = [&](overlay::Yuv0Form f) {
        return [&, f](bool vec) {
            const overlay::Yuv0Row row = (vec ? yv : ys).Choose(f, w);
            for (int32_t y = 0; y < h; ++y)
                row(&dst[size_t(y) * w * 2], &da[size_t(y) * w], &bg[size_t(y) * w * 2], &ba[size_t(y) * w],
                    &fg[size_t(y) * w * 2], &fa[size_t(y) * w], w);
        };
    };
    // In the RGB names the first number is the background's depth and the second the foreground's:
    // RGB0_24_32 passes 4 bytes for the foreground and 3 for the background.
    const Form forms[] = {{"RGB0_32_32_PREMUL", rgb(overlay::kRgb0_32_32_Premul, 4, 4)},
                          {"RGB0_32_32", rgb(overlay::kRgb0_32_32, 4, 4)},
                          {"RGB0_24_32", rgb(overlay::kRgb0_24_32, 4, 3)},
                          {"RGB0_32_24", rgb(overlay::kRgb0_32_24, 3, 4)},
                          {"YUV0_16_24", yuv(overlay::kYuv0_16_24)},
                          {"YUV0_24_24", yuv(overlay::kYuv0_24_24)},
                          {"YUV0_24_24_PREMUL", yuv(overlay::kYuv0_24_24_Premul)}};
    for (const auto& f : forms) {
        // The scalar form runs first and its output is saved, then the vector form writes into the
        // same buffers. Bytes that a form does not reach are the same in both copies and cannot
        // cause a difference.
        f.run(false);
        const std::vector<uint8_t> scalar = dst, scalarAlpha = da;
        f.run(true);
        // Colour is judged first, and alpha is looked at only when colour agrees. The RGB forms
        // leave da alone, so for them the alpha check passes trivially.
        std::string quality = Compare(dst.data(), scalar.data(), dst.size());
        if (quality == "same bytes" && Compare(da.data(), scalarAlpha.data(), da.size()) != "same bytes")
            quality = "alpha differs";
        std::vector<Side> s{{std::string(f.name) + " SIMD", [&] { f.run(true); }},
                            {std::string(f.name) + " C (ours, scalar form)", [&] { f.run(false); }}};
        Interleave(s, 5);
        Row(std::string(f.name) + " 1920x1080", s[0], s[1], double(w) * h, quality);
    }
}

// A packed picture over a buffer, its whole frame as region.
std::unique_ptr<Lumbo::CPicture> Picture(bool yuv, int32_t w, int32_t h, std::vector<uint8_t>& pixels,
                                         std::vector<uint8_t>& alpha, int32_t left, int32_t top) {
    // Fields not set below stay zero.
    OverlayImageRecord r{};
    r.size = 160;
    r.width = w;
    r.height = h;
    r.compression = yuv ? kBiYuv : kBiRgb;
    r.bitCount = yuv ? 24 : 32;
    r.planes = yuv ? 2 : 1;
    r.interleaved = 1;
    r.shaping = kShapingPremultiplied;
    if (yuv) {
        r.colorSpace = 1;
        r.componentBits = 8;
        r.yuvLayout = kYuvLayoutPacked422;
    }
    // Rows have no padding: a 720-pixel row takes 1440 bytes in 4:2:2 and 2880 in RGB32.
    const uint32_t pitch = uint32_t(w) * (yuv ? 2 : 4);
    // The vectors belong to the caller and the picture is laid over them, so they must stay alive
    // and keep their size while it is in use.
    pixels.assign(size_t(pitch) * h, 0);
    // For RGB32 the alpha vector is left empty, its fill loop does nothing and the picture gets a
    // null alpha pointer with pitch 0.
    alpha.assign(yuv ? size_t(w) * h : 0, 0);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 2654435761u) >> 13);
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = uint8_t((i * 40503u) >> 5);
    // Valid premultiplied content: RGB colour within alpha; 4:2:2 samples near their offsets.
    if (!yuv)
        for (size_t i = 0; i < pixels.size(); i += 4)
            for (int c = 0; c < 3; ++c) pixels[i + c] = uint8_t(pixels[i + c] * pixels[i + 3] / 255);
    auto p = std::make_unique<Lumbo::CPicture>(r, Lumbo::kTopLeft, pixels.data(), pitch,
                                               yuv ? alpha.data() : nullptr, yuv ? uint32_t(w) : 0, 16);
    p->SetPlacement(Lumbo::CRect(left, top, left + w, top + h));
    p->SetROI(Lumbo::CRect(left, top, left + w, top + h));
    return p;
}

// The foreground (the frame's size less a margin) moved by a fraction of a pixel in both
// directions over the background, in place: ours through the render dispatch, pixman with a
// bilinear-filtered translate of the same size.
void SubPixel(int32_t w, int32_t h) {
    // Leaves a margin of 8 pixels on each side, so a shift of less than one pixel keeps the
    // foreground inside the background. At 1920x1080 the foreground is 1904x1064.
    const int32_t fw = w - 16, fh = h - 16;
    // Declared before the pictures, so these buffers are destroyed after the pictures that point
    // into them.
    std::vector<uint8_t> bgPixels, bgAlpha, fgPixels, fgAlpha, yb, yba, yf, yfa;
    auto bg = Picture(false, w, h, bgPixels, bgAlpha, 0, 0), fg = Picture(false, fw, fh, fgPixels, fgAlpha, 8, 8);
    auto ybg = Picture(true, w, h, yb, yba, 0, 0), yfg = Picture(true, fw, fh, yf, yfa, 8, 8);
    OverlayImageRecord bh{};
    bg->GetHeader(bh);
    const Mixup::COverlayParams params(kBiRgb, true, 0, 2, 0, &bh);
    ybg->GetHeader(bh);
    const Mixup::COverlayParams yparams(kBiYuv, true, 0, 2, 0, &bh);
    Mixup::COverlay r;
    // 0.4 and 0.3 pixels as percent of the frame.
    const double px = 40.0 / w, py = -30.0 / h;
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, fw, fh, reinterpret_cast<uint32_t*>(fgPixels.data()),
                                                   fw * 4);
    // pixman blends into a copy of its own, because our side writes into bgPixels in place.
    std::vector<uint8_t> peerDst = bgPixels;
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, reinterpret_cast<uint32_t*>(peerDst.data()),
                                                   w * 4);
    pixman_transform_t t;
    // pixman's transform maps destination to source coordinates, so the negative offsets move the
    // picture right and down: destination pixel x is sampled at x - 0.4. In 16.16 fixed point -0.4
    // becomes -26214.
    pixman_transform_init_translate(&t, pixman_double_to_fixed(-0.4), pixman_double_to_fixed(-0.3));
    pixman_image_set_transform(src, &t);
    // Without this filter pixman would take the nearest source pixel and do no interpolation,
    // which is far less work than the blend it is compared with.
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    // The single pixman side is the peer of both the RGB and the 4:2:2 row.
    std::vector<Side> s{
        {"RGB1 HORIZVERT (Render)", [&] { r.Render(params, bg.get(), fg.get(), bg.get(), px, py, true, true, 1); }},
        {"YUV1 VERTHORIZ (Render)", [&] { r.Render(yparams, ybg.get(), yfg.get(), ybg.get(), px, py, true, true, 1); }},
        {Pixman("OVER, bilinear translate"),
         [&] { pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 8, 8, fw, fh); }}};
    Interleave(s, 7);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    // Throughput counts the blended foreground only, 2,025,856 pixels at the larger size instead
    // of the 2,073,600 of the whole frame.
    Row("RGB32 premul sub-pixel " + size, s[0], s[2], double(fw) * fh,
        "outputs not compared (both bilinear)");
    Row("4:2:2+A premul sub-pixel " + size, s[1], s[2], double(fw) * fh,
        "not compared: pixman blends RGB32 (same pixel count)");
    // The timed functions in s refer to these two handles, so they must not be run after this
    // point.
    pixman_image_unref(src);
    pixman_image_unref(dst);

    // The vector forms against the scalar forms, rows of the same size.
    overlay::SubWeights wt;
    // Fixed weights that are not derived from the shift above. Together they make 26 + 19 + 211 =
    // 256.
    wt.h = 26;
    wt.v = 19;
    wt.c = 256 - 45;
    // There is a single output row, which each line overwrites, so after a pass only the last line
    // is left to compare.
    std::vector<uint8_t> out(size_t(w) * 4), outA(w), up(size_t(w) * 4, 7), upA(w, 9);
    const uint8_t prev[4] = {128, 16, 128, 16}, prevA[2] = {0, 0};
    const auto rgbScalar = overlay::Rgb1Scalar(overlay::SubMode::Both, overlay::kRgb1_32_32_Premul);
    const auto yuvScalar = overlay::Yuv1Scalar(overlay::SubMode::Both, overlay::kYuv1_24_24_Premul);
    const auto yuvVector = overlay::Yuv1Sse2(overlay::SubMode::Both, overlay::kYuv1_24_24_Premul);
    // Runs a row routine over fh lines of fw pixels. Background lines step by the full width w and
    // foreground lines by fw, since the two buffers have different pitches.
    auto rgbRows = [&](overlay::Rgb1Row row) {
        for (int32_t y = 0; y < fh; ++y) {
            overlay::Rgb1Line l{out.data(), &bgPixels[size_t(y) * w * 4], &fgPixels[size_t(y) * fw * 4], up.data(),
                                prev, fw};
            row(l, wt);
        }
    };
    auto yuvRows = [&](overlay::Yuv1Row row) {
        for (int32_t y = 0; y < fh; ++y) {
            overlay::Yuv1Line l{out.data(), outA.data(), &yb[size_t(y) * w * 2], &yba[size_t(y) * w],
                                &yf[size_t(y) * fw * 2], &yfa[size_t(y) * fw], up.data(), upA.data(), prev, prevA, fw};
            row(l, wt);
        }
    };
    // The last line of each form, compared.
    auto lastLine = [&](const std::function<void()>& rows) {
        // The rows land in the shared out and outA, so the result is returned as a copy that
        // survives the next form's run. The RGB rows are given no alpha output, so outA adds the
        // same bytes to both of their copies.
        rows();
        std::vector<uint8_t> line = out;
        line.insert(line.end(), outA.begin(), outA.end());
        return line;
    };
    const std::string rgbQuality = lastLine([&] { rgbRows(overlay::rgb1_both_32_32_premul_sse2); }) ==
                                           lastLine([&] { rgbRows(rgbScalar); })
                                       ? "same bytes (last line)"
                                       : "bytes differ (last line)";
    const std::string yuvQuality =
        lastLine([&] { yuvRows(yuvVector); }) == lastLine([&] { yuvRows(yuvScalar); }) ? "same bytes (last line)"
                                                                                      : "bytes differ (last line)";
    // Vector and scalar forms alternate, and the rows below pair them by index: 0 with 1, and 2
    // with 3.
    std::vector<Side> k{{"RGB1_HORIZVERT_32_32_PREMUL_SSE2", [&] { rgbRows(overlay::rgb1_both_32_32_premul_sse2); }},
                        {"RGB1_HORIZVERT_32_32_PREMUL (ours, scalar form)", [&] { rgbRows(rgbScalar); }},
                        {"YUV1_VERTHORIZ_24_24_PREMUL_SSE2", [&] { yuvRows(yuvVector); }},
                        {"YUV1_VERTHORIZ_24_24_PREMUL (ours, scalar form)", [&] { yuvRows(yuvScalar); }}};
    Interleave(k, 5);
    Row("RGB1 HORIZVERT SIMD vs C " + size, k[0], k[1], double(fw) * fh, rgbQuality);
    Row("YUV1 VERTHORIZ SIMD vs C " + size, k[2], k[3], double(fw) * fh, yuvQuality);
}

}  // namespace

// Makes sure that pixman's switch is in the environment and then runs the comparisons one after
// another. Each of them builds its own buffers, so their order does not affect the pixels.
int main(int argc, char** argv) {
    // pixman reads its switch when it loads: restart once with its faster-than-SSE2 paths off.
    if (!std::getenv("PIXMAN_DISABLE")) {
        // The new process inherits the environment, finds the variable set and skips this branch,
        // so the restart happens once. A value set by the caller is kept as it is and shows up in
        // the row labels.
        setenv("PIXMAN_DISABLE", "ssse3 avx2", 1);
        // Replaces the running program with a fresh copy of itself and the same arguments; it
        // returns only on failure.
        execv("/proc/self/exe", argv);
    }
    (void)argc;
    std::fprintf(stderr, "overlay blends, processor level %d (4 = SSE2), pixman without: %s\n",
                int(win32::GetCpuInfo().level), std::getenv("PIXMAN_DISABLE"));
    RgbAgainstPixman();
    YuvAgainstFfmpeg();
    FormsAgainstScalar();
    // The sub-pixel comparison runs at both frame sizes used by the whole-pixel comparisons above.
    SubPixel(1920, 1080);
    SubPixel(720, 576);
    return 0;
}
