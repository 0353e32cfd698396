// Throughput of the scaling library against swscale on one thread: 720x576 <-> 1920x1080, packed
// 4:2:2 and planar 4:2:0, triangle and Lanczos kernels. Prints output Mpixel/s of both and the ratio.
// Usage: scaler_bench [seconds per case, default 1] [only cases whose line contains this text]
extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codecs/scaler/iscl.h"
#include "outside/oxelutil/oxelutil.h"

namespace {

struct Frame {
    int w, h;
    bool planar;
    std::vector<uint8_t> y, u, v;
    PictureDesc d{};
    Frame(int w_, int h_, bool planar_) : w(w_), h(h_), planar(planar_) {
        std::mt19937 rng(1);
        if (planar) {
            y.resize(size_t(w) * h);
            u.resize(size_t(w / 2) * (h / 2));
            v.resize(u.size());
            d = {w, h, w, y.data(), u.data(), v.data(), PictureFormatYuv420, PictureLayoutPlanar, 0};
        } else {
            y.resize(size_t(w) * h * 2);
            d = {w, h, 2 * w, y.data(), nullptr, nullptr, PictureFormatYuv422, PictureLayoutPacked, 0};
        }
        // Smooth content with some detail, like a picture rather than noise.
        for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t((i % 997) / 4 + (rng() & 15));
        for (size_t i = 0; i < u.size(); ++i) u[i] = uint8_t(128 + (i % 61)), v[i] = uint8_t(128 - (i % 53));
    }
};

template <typename F>
double Rate(F&& once, double seconds, int pixels) {
    once();  // warm up
    int n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    double elapsed = 0;
    do {
        once();
        ++n;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } while (elapsed < seconds);
    return double(pixels) * n / elapsed / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    const std::string only = argc > 2 ? argv[2] : "";
    std::printf("processor level %d\n", oxelGetCPULevel());
    std::printf("%-8s %-9s %-20s %12s %12s %7s\n", "layout", "kernel", "size", "ours Mpx/s", "sws Mpx/s", "ratio");
    const struct {
        const char* name;
        int32_t quality;
        int flag;
    } kernels[] = {{"triangle", 3000, SWS_BILINEAR}, {"lanczos", 9000, SWS_LANCZOS}};
    const struct {
        int sw, sh, dw, dh;
    } sizes[] = {{720, 576, 1920, 1080}, {1920, 1080, 720, 576}};
    for (bool planar : {false, true}) {
        for (const auto& k : kernels) {
            for (const auto& s : sizes) {
                char size[32];
                std::snprintf(size, sizeof size, "%dx%d->%dx%d", s.sw, s.sh, s.dw, s.dh);
                const std::string label = std::string(planar ? "4:2:0 " : "YUY2 ") + k.name + " " + size;
                if (label.find(only) == std::string::npos) continue;
                Frame src(s.sw, s.sh, planar), dst(s.dw, s.dh, planar), peer(s.dw, s.dh, planar);
                ISclHandle h = ISclCreate();
                if (ISclInit(h, &src.d, &dst.d, k.quality, 0) != 0) return 1;
                const double ours = Rate([&] { ISclDo(h, &src.d, &dst.d); }, seconds, s.dw * s.dh);
                ISclClose(h);

                const AVPixelFormat fmt = planar ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUYV422;
                SwsContext* c = sws_getContext(s.sw, s.sh, fmt, s.dw, s.dh, fmt, k.flag, nullptr, nullptr, nullptr);
                const uint8_t* sp[4] = {src.y.data(), src.u.data(), src.v.data()};
                int ss[4] = {planar ? s.sw : 2 * s.sw, s.sw / 2, s.sw / 2};
                uint8_t* dp[4] = {peer.y.data(), peer.u.data(), peer.v.data()};
                int ds[4] = {planar ? s.dw : 2 * s.dw, s.dw / 2, s.dw / 2};
                const double theirs = Rate([&] { sws_scale(c, sp, ss, 0, s.sh, dp, ds); }, seconds, s.dw * s.dh);
                sws_freeContext(c);
                std::printf("%-8s %-9s %-20s %12.1f %12.1f %6.2fx\n", planar ? "4:2:0" : "YUY2", k.name, size, ours,
                            theirs, ours / theirs);
            }
        }
    }
    return 0;
}
