// The image scaler and the deinterlacer filters in a graph (a source pushing on this thread, the filter, a
// sink that drops the samples) against the scaling library called directly with the same descriptions, and
// against libswscale and libavfilter's yadif in this process. 720 x 576 YUY2 scaled to 352 x 288, and 720 x
// 576 YUY2 deinterlaced in place (yadif takes no packed 4:2:2, so it gets the same samples as planar
// 4:2:2). Every side copies its input frame into its working buffer first, as the graph's source does. One
// thread, processor time, interleaved rounds of at least 50 ms, best round per side
// (bench/common/bench_table.h).
#define __STDC_CONSTANT_MACROS
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_table.h"
#include "push_chain.h"
#include "filters/transform/csc/deinterlacer_filter.h"
#include "filters/transform/csc/scaler_filter.h"

using namespace oxelcsc;
using mivo::bench::NewFilter;
using mivo::bench::PushChain;

namespace {

constexpr int kW = 720, kH = 576, kSw = 352, kSh = 288;
// YUY2 packs two pixels into four bytes, so a row is 1440 bytes with no padding and a frame is
// 829440. Sources, working buffers and the planar copy below all rely on this exact size.
constexpr LONG kBytes = kW * kH * 2;
constexpr size_t kFrameBytes = size_t(kBytes);
// Frames in one call of a side's pass, and the count Rows divides by that side's best time.
// Because it is odd and the passes alternate two pictures starting from picture 0, each full pass
// also ends on picture 0, which is the one compared afterwards.
constexpr int kFramesPerRound = 25;

CMediaType Yuy2Type() {
    VIDEOINFOHEADER2 v{};
    // In units of 100 ns: 400000 is 40 ms, or 25 frames per second.
    v.AvgTimePerFrame = 400000;
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biWidth = kW;
    v.bmiHeader.biHeight = kH;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = 16;
    v.bmiHeader.biCompression = kFourccYUY2;
    CMediaType mt;
    BuildVideoType(&mt, MEDIASUBTYPE_YUY2, v, true, kW, kH);
    return mt;
}

// Two woven frames of smooth picture content with a bar that moves between the fields.
std::vector<uint8_t> Frame(int n) {
    std::vector<uint8_t> f(kFrameBytes);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; x += 2) {
            // Even and odd rows are half a frame period apart. Frame 0 has the bar at x = 100 on
            // even rows and 124 on odd ones, frame 1 at 148 and 172, so each frame combs at the
            // bar's edges and gives a deinterlacer real motion to work on.
            const int instant = 2 * n + (y & 1), bar = 100 + 24 * instant;
            auto luma = [&](int px) {
                // The two waves add at most 90 to either side of 128, so the value stays within 38
                // to 218 and the cast to a byte can't wrap.
                const double v = 128 + 60 * std::sin(px * 0.05) * std::cos(y * 0.07) + 30 * std::sin(px * 0.013 + y * 0.011);
                return uint8_t(px >= bar && px < bar + 64 ? 235 : v);
            };
            uint8_t* p = &f[(size_t(y) * kW + x) * 2];
            // Byte order is Y0 U Y1 V: luma is computed for both pixels, chroma once per pair at
            // the even x.
            p[0] = luma(x);
            p[1] = uint8_t(128 + 50 * std::sin(x * 0.031 + y * 0.02));
            p[2] = luma(x + 1);
            p[3] = uint8_t(128 + 50 * std::cos(x * 0.017 - y * 0.029));
        }
    return f;
}

// Three sides taking turns (bench_table.h); best[i] is side i's pass in its fastest round, runs[i] its
// passes made.
template <class A, class B, class C>
void Interleaved3(int rounds, double best[3], A a, B b, C c, int* runs = nullptr) {
    std::vector<mivo::bench::Paced> s(3);
    s[0].pass = a;
    s[1].pass = b;
    s[2].pass = c;
    mivo::bench::Interleave(s, rounds);
    for (int i = 0; i < 3; ++i) {
        best[i] = s[i].best;
        // Callers that don't need the pass counts leave runs null.
        if (runs) runs[i] = s[i].runs;
    }
}

// Signal to noise over all the bytes as they lie, luma and chroma alike. Sizes that differ, or
// empty pictures, give 0, and identical ones give 99 instead of dividing by zero. If every byte is
// off by one, the result is 10 * log10(65025), about 48.1 dB.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// The stored descriptions made ready for the library, as the filters do per sample.
PictureDesc Desc(int w, int h, uint8_t* p, int32_t fieldOrder) {
    // Only the raw pointer goes in, so the buffer behind p must neither be resized nor freed while
    // the description is in use.
    PictureDesc d{w, h, 0, p, nullptr, nullptr, PictureFormatYuv422, PictureLayoutPacked, fieldOrder};
    PreparePictureDesc(&d);
    return d;
}

// Prints two rows for a case, both with the graph's rate first. The ratio is the other side's time
// over the graph's: 9 ms against 10 ms gives 0.9, so below 1 means the graph is slower. Differing
// pictures change the text only, not the exit code.
void Rows(const char* caseName, const double best[3], bool sameBytes, const std::string& third,
          const std::string& quality3) {
    const double frames = kFramesPerRound;
    mivo::bench::Row("csc", std::string(caseName) + " (graph vs library alone)",
                     mivo::bench::Rate(frames, best[0], "frames/s"),
                     "oxelIScl called directly: " + mivo::bench::Rate(frames, best[1], "frames/s"), best[1] / best[0],
                     sameBytes ? "equal (same bytes)" : "DIFFERENT pictures");
    mivo::bench::Row("csc", std::string(caseName) + " (graph vs peer)", mivo::bench::Rate(frames, best[0], "frames/s"),
                     third + ": " + mivo::bench::Rate(frames, best[2], "frames/s"), best[2] / best[0], quality3);
}

int ScaleCase(int rounds, const std::vector<uint8_t> frames[2]) {
    CImageScalerFilter* f = NewFilter<CImageScalerFilter>();
    if (!f) return 1;
    IVideoFilterSettings* s = f;
    // The output width and height are set before the chain is built, and they must match kSw and
    // kSh, which size the buffers of the two other sides.
    s->SetValue(105, kSw);
    s->SetValue(106, kSh);
    LONG quality = 0;
    // Read back from the filter so that the direct library call is initialised with the same
    // quality; otherwise neither the times nor the bytes would be comparable.
    s->GetValue(1, &quality);
    double best[3] = {};
    std::vector<uint8_t> graphOut, libOut(size_t(kSw) * kSh * 2), peerOut(libOut.size());
    {
        const CMediaType in = Yuy2Type();
        PushChain chain(f, in, kBytes);
        if (!chain.ok) return 1;
        const ScalerEntryPoints& lib = ImageScaler();
        ISclHandle h = lib.create();
        std::vector<uint8_t> src(kFrameBytes);
        // Both descriptions are bound to their buffers once. The timed pass only refills src and
        // scales again, so set-up cost stays out of the measurement.
        PictureDesc sd = Desc(kW, kH, src.data(), 0), dd = Desc(kSw, kSh, libOut.data(), 1);
        if (lib.init(h, &sd, &dd, quality * kScalerQualityScale, 0) != 0) return 1;
        SwsContext* sws = sws_getContext(kW, kH, AV_PIX_FMT_YUYV422, kSw, kSh, AV_PIX_FMT_YUYV422, SWS_BICUBIC, nullptr,
                                         nullptr, nullptr);
        std::vector<uint8_t> peerIn(kFrameBytes);
        const uint8_t* sp[4] = {peerIn.data(), nullptr, nullptr, nullptr};
        // Strides in bytes: 1440 in and 704 out, all in plane 0 because the format is packed.
        const int ss[4] = {kW * 2, 0, 0, 0};
        uint8_t* dp[4] = {peerOut.data(), nullptr, nullptr, nullptr};
        const int ds[4] = {kSw * 2, 0, 0, 0};
        Interleaved3(
            rounds, best,
            [&] {
                for (int i = 0; i < kFramesPerRound; ++i) chain.source->Pin()->Push(frames[i & 1].data(), kBytes);
            },
            [&] {
                for (int i = 0; i < kFramesPerRound; ++i) {
                    std::memcpy(src.data(), frames[i & 1].data(), src.size());
                    lib.scale(h, &sd, &dd);
                }
            },
            [&] {
                for (int i = 0; i < kFramesPerRound; ++i) {
                    std::memcpy(peerIn.data(), frames[i & 1].data(), peerIn.size());
                    sws_scale(sws, sp, ss, 0, kH, dp, ds);
                }
            });
        std::vector<std::vector<uint8_t>> kept;
        // The sink keeps samples only for this one extra push, so the timed passes don't pay for
        // copies. The index works out as 24 & 1 = 0, the same picture that the library side scaled
        // last into libOut.
        chain.sink->Pin()->keep = &kept;
        chain.source->Pin()->Push(frames[(kFramesPerRound - 1) & 1].data(), kBytes);
        // Cleared again so that the sink isn't left pointing at a local vector, which is destroyed
        // before the chain.
        chain.sink->Pin()->keep = nullptr;
        // If nothing arrived, graphOut stays empty and the comparison reports different pictures.
        if (!kept.empty()) graphOut = kept.back();
        lib.close(h);
        sws_freeContext(sws);
    }
    char quality3[96];
    // The figure compares the direct library output with swscale's; it speaks for the graph too
    // only when the first row says the bytes are equal.
    std::snprintf(quality3, sizeof quality3, "ours (quality %d) vs swscale: PSNR %.1f dB", int(quality),
                  Psnr(libOut, peerOut));
    Rows("YUY2 720x576 -> 352x288", best, graphOut == libOut, "swscale SWS_BICUBIC, YUYV422 both sides", quality3);
    return 0;
}

int DeinterlaceCase(int rounds, const std::vector<uint8_t> frames[2]) {
    CDeinterlacerFilter* f = NewFilter<CDeinterlacerFilter>();
    if (!f) return 1;
    double best[3] = {};
    std::vector<uint8_t> graphOut, libBuf(kFrameBytes);
    {
        const CMediaType in = Yuy2Type();
        PushChain chain(f, in, kBytes, &in);
        if (!chain.ok) return 1;
        const ScalerEntryPoints& lib = ImageScaler();
        ISclHandle h = lib.create();
        // Both descriptions point at libBuf, so the result overwrites the input; they differ only
        // in the field order, 1 for the source and 0 for the result.
        PictureDesc sd = Desc(kW, kH, libBuf.data(), 1), dd = Desc(kW, kH, libBuf.data(), 0);
        LONG quality = 0;
        static_cast<IVideoFilterSettings*>(f)->GetValue(1, &quality);
        if (lib.init(h, &sd, &dd, quality * kScalerQualityScale, 0) != 0) return 1;

        // yadif (send one frame per frame, both fields, top field first) on one thread, planar 4:2:2.
        AVFilterGraph* graph = avfilter_graph_alloc();
        graph->nb_threads = 1;
        AVFilterContext *src = nullptr, *yadif = nullptr, *sink = nullptr;
        char args[160];
        std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", kW, kH,
                      int(AV_PIX_FMT_YUV422P));
        if (avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in", args, nullptr, graph) < 0 ||
            avfilter_graph_create_filter(&yadif, avfilter_get_by_name("yadif"), "yadif", "mode=0:parity=tff:deint=all",
                                         nullptr, graph) < 0 ||
            avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) < 0 ||
            avfilter_link(src, 0, yadif, 0) < 0 || avfilter_link(yadif, 0, sink, 0) < 0 ||
            avfilter_graph_config(graph, nullptr) < 0)
            return 1;
        yadif->nb_threads = 1;
        // The same samples as planar 4:2:2, split once outside the timing.
        std::vector<uint8_t> planes[2];
        for (int n = 0; n < 2; ++n) {
            planes[n].resize(kFrameBytes);
            // The planes lie back to back: 414720 bytes of Y, then 207360 each of U and V,
            // together exactly kFrameBytes. Chroma has half the width but the full height.
            uint8_t *y = planes[n].data(), *u = y + kW * kH, *v = u + kW * kH / 2;
            // i counts pixel pairs: i = 1 reads bytes 4 to 7 and fills y[2], u[1], y[3] and v[1].
            for (size_t i = 0; i < size_t(kW) * kH / 2; ++i) {
                const uint8_t* p = &frames[n][4 * i];
                y[2 * i] = p[0], u[i] = p[1], y[2 * i + 1] = p[2], v[i] = p[3];
            }
        }
        AVFrame* frame = av_frame_alloc();
        AVFrame* out = av_frame_alloc();
        // Runs on across passes, because the filter graph lives through all of them and needs
        // rising timestamps.
        int64_t pts = 0;
        long produced = 0;
        int runs[3] = {0, 0, 0};
        Interleaved3(
            rounds, best,
            [&] {
                for (int i = 0; i < kFramesPerRound; ++i) chain.source->Pin()->Push(frames[i & 1].data(), kBytes);
            },
            [&] {
                for (int i = 0; i < kFramesPerRound; ++i) {
                    // The copy is needed for each frame, not just for fairness: the previous call
                    // left its deinterlaced result in this buffer.
                    std::memcpy(libBuf.data(), frames[i & 1].data(), libBuf.size());
                    lib.scale(h, &sd, &dd);
                }
            },
            [&] {
                for (int i = 0; i < kFramesPerRound; ++i) {
                    // Handing the frame to the graph resets it, so its format, size and flags are
                    // set again each time, before the buffer is allocated from them.
                    frame->format = AV_PIX_FMT_YUV422P;
                    frame->width = kW;
                    frame->height = kH;
                    frame->interlaced_frame = 1;
                    frame->top_field_first = 1;
                    av_frame_get_buffer(frame, 32);
                    const uint8_t* p = planes[i & 1].data();
                    for (int c = 0; c < 3; ++c) {
                        const int w = c ? kW / 2 : kW;
                        // Copied row by row, since the frame's line size may be padded beyond the
                        // width while the source planes are tight.
                        for (int y = 0; y < kH; ++y, p += w) std::memcpy(frame->data[c] + y * frame->linesize[c], p, size_t(w));
                    }
                    frame->pts = pts++;
                    if (av_buffersrc_add_frame(src, frame) < 0) break;  // takes the reference
                    // Takes whatever is ready, which may be nothing: yadif looks at the following
                    // frame too, so its output lags behind the input.
                    while (av_buffersink_get_frame(sink, out) >= 0) {
                        ++produced;
                        av_frame_unref(out);
                    }
                }
            },
            runs);
        std::vector<std::vector<uint8_t>> kept;
        chain.sink->Pin()->keep = &kept;
        chain.source->Pin()->Push(frames[(kFramesPerRound - 1) & 1].data(), kBytes);
        chain.sink->Pin()->keep = nullptr;
        if (!kept.empty()) graphOut = kept.back();
        // The allowance of 2 covers frames still held inside yadif. Three passes send 75 frames,
        // so fewer than 73 out prints a warning; the run goes on.
        if (produced < long(runs[2]) * kFramesPerRound - 2) std::fprintf(stderr, "yadif gave %ld frames\n", produced);
        av_frame_free(&frame);
        av_frame_free(&out);
        avfilter_graph_free(&graph);
        lib.close(h);
    }
    Rows("YUY2 720x576 deinterlaced in place", best, graphOut == libBuf, "libavfilter yadif mode=0 deint=all, planar 4:2:2, 1 thread",
         "different methods (motion-adaptive blend vs yadif): not compared");
    return 0;
}

}  // namespace

int main() {
    const int rounds = mivo::bench::Rounds(7);
    // Both cases read the same two pictures and never write to them, as each side works on its own
    // copy.
    const std::vector<uint8_t> frames[2] = {Frame(0), Frame(1)};
    if (ScaleCase(rounds, frames) != 0) {
        std::fprintf(stderr, "scaler case could not be set up\n");
        return 1;
    }
    if (DeinterlaceCase(rounds, frames) != 0) {
        std::fprintf(stderr, "deinterlacer case could not be set up\n");
        return 1;
    }
    return 0;
}
