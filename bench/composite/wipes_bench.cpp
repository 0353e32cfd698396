// The gradient wipe and the key tables on 1920x1080 frames against libavfilter's maskedmerge and
// OpenCV's LUT, in process, one thread: the same input and output, processor time, interleaved
// rounds, the best round of each side; rows go to bench/run's table.
#define __STDC_CONSTANT_MACROS
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}
#include <cstdio>
#include <cstring>
#include <functional>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench_table.h"
#include "imaging/composite/chroma_keyer.h"
#include "imaging/composite/compositor.h"
#include "imaging/composite/keyers.h"
#include "imaging/model/image.h"

namespace {

using namespace Oru;
namespace mb = mivo::bench;

constexpr int kW = 1920, kH = 1080;

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// A filter graph of `filter` over `inputs` buffer sources of one format; frames pushed and pulled
// once per run.
struct Graph {
    AVFilterGraph* graph = avfilter_graph_alloc();
    std::vector<AVFilterContext*> sources;
    std::vector<AVFrame*> frames;
    AVFilterContext* sink = nullptr;
    AVFrame* out = av_frame_alloc();
    AVFrame* last = av_frame_alloc();
    int64_t pts = 0;

    Graph(const char* filter, const char* options, int inputs, AVPixelFormat format, int w, int h) {
        const std::string args = "video_size=" + std::to_string(w) + "x" + std::to_string(h) +
                                 ":pix_fmt=" + std::to_string(int(format)) + ":time_base=1/25:pixel_aspect=1/1";
        AVFilterContext* f = nullptr;
        graph->nb_threads = 1;
        avfilter_graph_create_filter(&f, avfilter_get_by_name(filter), "f", options, nullptr, graph);
        for (int i = 0; i < inputs; ++i) {
            AVFilterContext* s = nullptr;
            avfilter_graph_create_filter(&s, avfilter_get_by_name("buffer"), ("in" + std::to_string(i)).c_str(),
                                         args.c_str(), nullptr, graph);
            avfilter_link(s, 0, f, unsigned(i));
            sources.push_back(s);
            AVFrame* fr = av_frame_alloc();
            fr->format = format, fr->width = w, fr->height = h;
            av_frame_get_buffer(fr, 64);
            frames.push_back(fr);
        }
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "sink", nullptr, nullptr, graph);
        avfilter_link(f, 0, sink, 0);
        if (avfilter_graph_config(graph, nullptr) < 0) std::fprintf(stderr, "ffmpeg %s graph failed\n", filter);
    }
    ~Graph() {
        for (AVFrame*& f : frames) av_frame_free(&f);
        av_frame_free(&out);
        av_frame_free(&last);
        avfilter_graph_free(&graph);
    }
    // An in-place filter gets its one input frame without our reference (so that it need not copy
    // it) and gives it back as its output, which is the next run's input.
    void Run(bool inPlace = false) {
        for (size_t i = 0; i < sources.size(); ++i) {
            frames[i]->pts = pts;
            if (av_buffersrc_add_frame_flags(sources[i], frames[i], inPlace ? 0 : AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
                std::fprintf(stderr, "ffmpeg refused a frame\n");
        }
        ++pts;
        while (av_buffersink_get_frame(sink, out) >= 0) {
            av_frame_unref(last);
            av_frame_move_ref(last, out);
        }
        if (inPlace) av_frame_move_ref(frames[0], last);
    }
};

template <class Ours, class Peer>
void Row(const std::string& work, const std::string& ourName, const std::string& peerName, Ours ours, Peer peer,
         const std::function<std::string()>& quality) {
    ours(), peer();
    const std::string q = quality();
    const mb::Best b = mb::Interleaved(mb::Rounds(15), ours, peer);
    const double mpx = double(kW) * kH / 1e6;
    mb::Row("compositor", work, mb::Rate(mpx, b.ours, "Mpx/s") + " (" + ourName + ")",
            peerName + ": " + mb::Rate(mpx, b.peer, "Mpx/s"), b.peer / b.ours, q);
}

// The 8-pixel-rule wipe of two BGRA frames by a map, against maskedmerge of the same frames as four
// planes (gbrap) with the weights as the mask of every plane. The weights come from a hard map (so
// the two sides' masks are equal); maskedmerge's mask is given, ours is computed from the map.
void WipeAgainstMaskedmerge() {
    const auto a = Random(size_t(kW) * kH * 4, 1), b = Random(size_t(kW) * kH * 4, 2), map = Random(size_t(kW) * kH, 3);
    std::vector<uint8_t> dst(a.size());
    OruCompositor c;
    const double t = 100.0 / 255.0, k = 1.0;
    Graph g("maskedmerge", nullptr, 3, AV_PIX_FMT_GBRAP, kW, kH);
    // Plane order of gbrap: G, B, R, A; ours: B, G, R, A.
    const int byteOfPlane[4] = {1, 0, 2, 3};
    for (int p = 0; p < 4; ++p)
        for (int y = 0; y < kH; ++y) {
            uint8_t* ra = g.frames[0]->data[p] + y * g.frames[0]->linesize[p];
            uint8_t* rb = g.frames[1]->data[p] + y * g.frames[1]->linesize[p];
            uint8_t* rm = g.frames[2]->data[p] + y * g.frames[2]->linesize[p];
            for (int x = 0; x < kW; ++x) {
                ra[x] = a[(size_t(y) * kW + x) * 4 + byteOfPlane[p]];
                rb[x] = b[(size_t(y) * kW + x) * 4 + byteOfPlane[p]];
                rm[x] = map[size_t(y) * kW + x] > 100 ? 255 : 0;
            }
        }
    auto u32 = [](const std::vector<uint8_t>& v) {
        return reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(v.data()));
    };
    Row(
        "Gradient wipe BGRA (8-pixel rule)", "raw style 2", "ffmpeg maskedmerge gbrap, mask given (one thread)",
        [&] {
            c.CompositeTwoSrcAndAlphaGradient(u32(a), u32(b), u32(map), u32(dst), kW, kH, kW * 4, kW * 4, kW, kW * 4, t,
                                              k, 2);
        },
        [&] { g.Run(); },
        [&]() -> std::string {
            int worst = 0;
            for (int p = 0; p < 4; ++p)
                for (int y = 0; y < kH; ++y)
                    for (int x = 0; x < kW; ++x)
                        worst = std::max(worst, std::abs(int(g.last->data[p][y * g.last->linesize[p] + x]) -
                                                         int(dst[(size_t(y) * kW + x) * 4 + byteOfPlane[p]])));
            return "hard map; bytes within " + std::to_string(worst);
        });
}

void LookUpAgainstCvLut() {
    const auto src = Random(size_t(kW) * kH, 4);
    uint8_t table[256];
    keying::BuildKeyTable(table, 0.5, 0.1, 0.2, 1.0, 0.0, false);
    cv::Mat s(kH, kW, CV_8U, const_cast<uint8_t*>(src.data())), ours(kH, kW, CV_8U), peer(kH, kW, CV_8U),
        lut(1, 256, CV_8U, table);
    Row(
        "LookUpBytes 8-bit plane", "key table", "OpenCV LUT (8U, one thread)",
        [&] { keying::LookUpBytes(s.data, ours.data, kW, kH, kW, kW, table); }, [&] { cv::LUT(s, lut, peer); },
        [&]() -> std::string { return cv::norm(ours, peer, cv::NORM_INF) == 0 ? "same bytes" : "bytes differ"; });
}

// The 4:2:2 chroma key of a green-screen frame into a key plane (and the spill-suppressed picture),
// against ffmpeg's chromakey on yuva422p (the key into the alpha plane). The two key by different
// models (a hue wedge against a distance in the chroma plane), so only the work is alike.
void ChromaKeyAgainstFfmpeg() {
    auto desc = [](ColorSpaceEnum cs, AggregateChannelSamplingEnum s) {
        return ImageDescriptor(kW, kH, cs, s, cs == ColorSpaceAlpha ? OrderRGB : OrderCbYCr, Packed, Progressive,
                               FieldPackingDefault, TopDown, 1.0f, Straight);
    };
    Image src(desc(ColorSpaceYCrCb, Sampling422), 64, 16), dst(desc(ColorSpaceYCrCb, Sampling422), 64, 16),
        key(desc(ColorSpaceAlpha, Sampling4444), 64, 16);
    std::mt19937 rng(7);
    Graph g("chromakey", "color=0x00FF00:similarity=0.2:blend=0.1", 1, AV_PIX_FMT_YUVA422P, kW, kH);
    AVFrame* f = g.frames[0];
    for (int y = 0; y < kH; ++y) {
        uint8_t* row = src.GetMemoryPointer(0) + size_t(y) * src.GetPitch(0);
        for (int i = 0; i < kW / 2; ++i) {
            // Half the frame near green (Cb, Cr low), half anything.
            const bool green = (i / 64 + y / 64) % 2 == 0;
            const uint8_t cb = green ? uint8_t(40 + rng() % 30) : uint8_t(rng()),
                          cr = green ? uint8_t(30 + rng() % 30) : uint8_t(rng());
            const uint8_t y0 = uint8_t(16 + rng() % 200), y1 = uint8_t(16 + rng() % 200);
            row[4 * i] = cb, row[4 * i + 1] = y0, row[4 * i + 2] = cr, row[4 * i + 3] = y1;
            f->data[0][y * f->linesize[0] + 2 * i] = y0, f->data[0][y * f->linesize[0] + 2 * i + 1] = y1;
            f->data[1][y * f->linesize[1] + i] = cb, f->data[2][y * f->linesize[2] + i] = cr;
            f->data[3][y * f->linesize[3] + 2 * i] = f->data[3][y * f->linesize[3] + 2 * i + 1] = 255;
        }
    }
    ImageView sv(&src), dv(&dst), kv(&key);
    ChromaKeyerYUV k;
    k.SetHueAngle(225), k.SetAcceptanceAngle(60), k.SetSaturationMinimum(0.1);
    Row(
        "Chroma key 4:2:2 into a key plane", "style 2, no background",
        "ffmpeg chromakey yuva422p similarity 0.2 blend 0.1 (one thread)",
        [&] { k.Do(sv, nullptr, dv, &kv, IntegerSimd); }, [&] { g.Run(true); },
        [] { return std::string("different keying models; not compared"); });
}

}  // namespace

int main() {
    cv::setNumThreads(1);
    WipeAgainstMaskedmerge();
    LookUpAgainstCvLut();
    ChromaKeyAgainstFfmpeg();
    return 0;
}
