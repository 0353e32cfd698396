// Picture scaling on one thread: the scaling library against swscale with the same kernel, the same
// format in and out (packed 4:2:2 Y U Y V or planar 4:2:0), 720x576 <-> 1920x1080. Kernels by name:
// triangle (ours at quality 2000, swscale SWS_BILINEAR: both the tent of width 2, widened when reducing),
// Lanczos-3 (quality 9000, SWS_LANCZOS with 3 lobes, and beside it with 2 lobes) and the cubic B-spline
// (quality 9000 with the low-pass flag, SWS_BICUBIC with B = 1, C = 0). Ours drops weights below its
// quality's threshold, so its Lanczos-3 has fewer taps than the kernel spans, about as many as swscale's
// Lanczos-2: each row states the taps per output sample, horizontal x vertical, of luma (ours: the mean
// length of its tap lists; swscale: the kernel's span in source samples, 2 x lobes, times the reduction
// ratio when reducing, which its filters cover). Processor time of this thread, interleaved rounds of at
// least 50 ms, best round (bench/common/bench_table.h); quality: PSNR of our output against swscale's.
extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_table.h"
#include "codecs/scaler/image_scaler.h"
#include "codecs/scaler/iscl.h"

namespace {

struct Frame {
    int w, h;
    bool planar;
    std::vector<uint8_t> y, u, v;
    PictureDesc d{};
    Frame(int w_, int h_, bool planar_) : w(w_), h(h_), planar(planar_) {
        // Smooth content with detail at several scales, like a picture (the two scalers place samples
        // alike, so their outputs compare), with a little noise.
        std::mt19937 rng(1);
        auto luma = [&](int x, int r) {
            return uint8_t(128 + 60 * std::sin(x * 0.05) * std::cos(r * 0.07) + 30 * std::sin(x * 0.013 + r * 0.011) +
                           int(rng() % 5) - 2);
        };
        auto cb = [](int x, int r) { return uint8_t(128 + 50 * std::sin(x * 0.031 + r * 0.02)); };
        auto cr = [](int x, int r) { return uint8_t(128 + 50 * std::cos(x * 0.017 - r * 0.029)); };
        if (planar) {
            y.resize(size_t(w) * h);
            u.resize(size_t(w / 2) * (h / 2));
            v.resize(u.size());
            d = {w, h, w, y.data(), u.data(), v.data(), PictureFormatYuv420, PictureLayoutPlanar, 0};
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < w; ++x) y[size_t(r) * w + x] = luma(x, r);
            for (int r = 0; r < h / 2; ++r)
                for (int x = 0; x < w / 2; ++x) u[size_t(r) * (w / 2) + x] = cb(x, r), v[size_t(r) * (w / 2) + x] = cr(x, r);
        } else {
            y.resize(size_t(w) * h * 2);
            d = {w, h, 2 * w, y.data(), nullptr, nullptr, PictureFormatYuv422, PictureLayoutPacked, 0};
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < w; x += 2) {
                    uint8_t* p = &y[size_t(r) * 2 * w + 2 * x];
                    p[0] = luma(x, r), p[1] = cb(x / 2, r), p[2] = luma(x + 1, r), p[3] = cr(x / 2, r);
                }
        }
    }
    double Psnr(const Frame& o) const {
        double se = 0, n = 0;
        for (const auto* p : {&y, &u, &v})
            for (size_t i = 0; i < p->size(); ++i) {
                const std::vector<uint8_t>& q = p == &y ? o.y : p == &u ? o.u : o.v;
                const double d = double((*p)[i]) - double(q[i]);
                se += d * d;
                ++n;
            }
        return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / se);
    }
};

// Mean taps per output sample of one of our lists.
double MeanTaps(const iscl::TapList& list) {
    if (list.count <= 0) return 0;
    double sum = 0;
    for (int32_t i = 0; i < list.count; ++i) sum += list.row(i).tapCount();
    return sum / list.count;
}

// Source samples a kernel of `span` (in output samples when enlarging) covers per output sample.
double SpanTaps(double span, int src, int dst) { return src > dst ? span * src / dst : span; }

std::string Taps(const char* what, double h, double v) {
    char s[64];
    std::snprintf(s, sizeof s, "%s %.1f x %.1f taps", what, h, v);
    return s;
}

}  // namespace

int main() {
    const int rounds = mivo::bench::Rounds(7);
    struct Peer {
        int flag;
        double params[2];
        double span;  // the kernel's width in samples when enlarging
        const char* name;
    };
    const struct {
        const char* name;
        int32_t quality, lowPass;
        std::vector<Peer> peers;
    } kernels[] = {
        {"triangle", 2000, 0, {{SWS_BILINEAR, {SWS_PARAM_DEFAULT, SWS_PARAM_DEFAULT}, 2, "swscale SWS_BILINEAR"}}},
        {"Lanczos-3",
         9000,
         0,
         {{SWS_LANCZOS, {3, SWS_PARAM_DEFAULT}, 6, "swscale SWS_LANCZOS, 3 lobes"},
          {SWS_LANCZOS, {2, SWS_PARAM_DEFAULT}, 4, "swscale SWS_LANCZOS, 2 lobes"}}},
        {"cubic B-spline", 9000, 1, {{SWS_BICUBIC, {1, 0}, 4, "swscale SWS_BICUBIC, B = 1, C = 0"}}},
    };
    const struct {
        int sw, sh, dw, dh;
    } sizes[] = {{720, 576, 1920, 1080}, {1920, 1080, 720, 576}};
    for (bool planar : {false, true}) {
        for (const auto& k : kernels) {
            for (const auto& s : sizes) {
                for (const Peer& k2 : k.peers) {
                    Frame src(s.sw, s.sh, planar), dst(s.dw, s.dh, planar), peer(s.dw, s.dh, planar);
                    ISclHandle h = ISclCreate();
                    if (ISclInit(h, &src.d, &dst.d, k.quality, k.lowPass) != 0) return 1;
                    const auto* scaler = static_cast<const iscl::CImageScaler*>(h);
                    const std::string ourTaps = Taps("mean", MeanTaps(scaler->hLuma), MeanTaps(scaler->vLuma));
                    const std::string peerTaps =
                        Taps("kernel span", SpanTaps(k2.span, s.sw, s.dw), SpanTaps(k2.span, s.sh, s.dh));
                    const AVPixelFormat fmt = planar ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUYV422;
                    SwsContext* c =
                        sws_getContext(s.sw, s.sh, fmt, s.dw, s.dh, fmt, k2.flag, nullptr, nullptr, k2.params);
                    const uint8_t* sp[4] = {src.y.data(), src.u.data(), src.v.data(), nullptr};
                    int ss[4] = {planar ? s.sw : 2 * s.sw, s.sw / 2, s.sw / 2, 0};
                    uint8_t* dp[4] = {peer.y.data(), peer.u.data(), peer.v.data(), nullptr};
                    int ds[4] = {planar ? s.dw : 2 * s.dw, s.dw / 2, s.dw / 2, 0};
                    const auto best = mivo::bench::Interleaved(rounds, [&] { ISclDo(h, &src.d, &dst.d); },
                                                               [&] { sws_scale(c, sp, ss, 0, s.sh, dp, ds); });
                    ISclClose(h);
                    sws_freeContext(c);
                    const double mpx = double(s.dw) * s.dh / 1e6;
                    char name[96], quality[64];
                    std::snprintf(name, sizeof name, "%s %s %dx%d -> %dx%d", planar ? "4:2:0" : "YUY2", k.name, s.sw,
                                  s.sh, s.dw, s.dh);
                    std::snprintf(quality, sizeof quality, "ours vs swscale: PSNR %.1f dB", dst.Psnr(peer));
                    mivo::bench::Row("scaler", name,
                                     mivo::bench::Rate(mpx, best.ours, "Mpixel/s") + " (" + ourTaps + ")",
                                     std::string(k2.name) + " (" + peerTaps +
                                         "): " + mivo::bench::Rate(mpx, best.peer, "Mpixel/s"),
                                     best.peer / best.ours, quality);
                }
            }
        }
    }
    return 0;
}
