// Quality against independent references. A natural test picture (ffmpeg's test source) is scaled
// down and up in planar 4:2:0, packed 4:2:2 and 4-byte RGB at every processor level; each plane or
// channel is compared with the ideal result of the same kernel computed here in double precision
// (no threshold, no fixed point, same sample positions and mirrored edges). swscale scales the same
// planes with its kernel of the same family, and its result is compared with the ideal of its own
// (centre-aligned) sample positions. Both PSNRs are printed; ours is bounded.
#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "codecs/scaler/iscl.h"
#include "codecs/scaler/tests/picture.h"
#include "platform/win32/cpu.h"
#include "testing/media.h"

namespace iscl {
namespace {

using test::Picture;

const double kPi = 3.14159265358979323846;
double SincD(double t) { return t == 0 ? 1 : std::sin(kPi * t) / (kPi * t); }

struct KernelDef {
    const char* name;
    int32_t quality;  // caller quality that selects it for both directions (low-pass off)
    double support;
    std::function<double(double)> f;
    int swsFlag;
};

const KernelDef kKernels[] = {
    {"triangle", 3000, 1.0, [](double x) { x = std::fabs(x); return x < 1 ? 1 - x : 0; }, SWS_BILINEAR},
    {"lanczos3", 9000, 3.0, [](double x) { x = std::fabs(x); return x < 3 ? SincD(x) * SincD(x / 3) : 0; },
     SWS_LANCZOS},
};

// Ideal 1-D resampling of n samples (stride `step`) into m, output i centred on source position
// centre(i); reductions widen the kernel by n / m; edges mirror about -0.5 and n - 0.5.
std::vector<double> Resample1D(const std::vector<double>& in, int n, int m, const KernelDef& k,
                               const std::function<double(int)>& centre) {
    std::vector<double> out(m);
    const double scale = m < n ? double(m) / n : 1.0;
    const double reach = k.support / scale;
    for (int i = 0; i < m; ++i) {
        const double c = centre(i);
        double sum = 0, wsum = 0;
        for (int j = int(std::ceil(c - reach)); j <= int(std::floor(c + reach)); ++j) {
            const double w = k.f((j - c) * scale);
            if (w == 0) continue;
            int s = j;
            while (s < 0 || s >= n) s = s < 0 ? -1 - s : 2 * n - 1 - s;
            sum += w * in[s];
            wsum += w;
        }
        out[i] = sum / wsum;
    }
    return out;
}

using Plane2D = std::vector<double>;  // row-major

// Separable ideal: vertical first, then horizontal (linear, so the order does not matter).
Plane2D Ideal(const std::vector<uint8_t>& src, int w, int h, int dw, int dh, const KernelDef& k, bool centred) {
    auto centreFor = [centred](int n, int m) {
        return [=](int i) { return centred ? (i + 0.5) * n / m - 0.5 : double(i) * n / m; };
    };
    Plane2D tmp(size_t(w) * dh), out(size_t(dw) * dh);
    std::vector<double> col(h);
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) col[y] = src[size_t(y) * w + x];
        auto r = Resample1D(col, h, dh, k, centreFor(h, dh));
        for (int y = 0; y < dh; ++y) tmp[size_t(y) * w + x] = r[y];
    }
    for (int y = 0; y < dh; ++y) {
        std::vector<double> row(tmp.begin() + size_t(y) * w, tmp.begin() + size_t(y + 1) * w);
        auto r = Resample1D(row, w, dw, k, centreFor(w, dw));
        std::copy(r.begin(), r.end(), out.begin() + size_t(y) * dw);
    }
    return out;
}

double PsnrToIdeal(const std::vector<uint8_t>& got, const Plane2D& ideal) {
    double se = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const double ref = std::clamp(ideal[i], 0.0, 255.0);
        se += (got[i] - ref) * (got[i] - ref);
    }
    const double mse = se / double(got.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<uint8_t> SwsScale(const std::vector<uint8_t>& src, int w, int h, int dw, int dh, int flag) {
    SwsContext* c = sws_getContext(w, h, AV_PIX_FMT_GRAY8, dw, dh, AV_PIX_FMT_GRAY8,
                                   flag | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
    EXPECT_NE(c, nullptr);
    std::vector<uint8_t> out(size_t(dw) * dh);
    const uint8_t* sp[4] = {src.data()};
    int ss[4] = {w};
    uint8_t* dp[4] = {out.data()};
    int ds[4] = {dw};
    sws_scale(c, sp, ss, 0, h, dp, ds);
    sws_freeContext(c);
    return out;
}

// One channel of a plane: every `every`-th byte starting at `offset`, line by line.
std::vector<uint8_t> Channel(const Picture& p, int plane, int offset, int every) {
    std::vector<uint8_t> v;
    for (int y = 0; y < p.planes[plane].height; ++y)
        for (int x = offset; x < p.planes[plane].lineBytes; x += every) v.push_back(p.planes[plane].Line(y)[x]);
    return v;
}

struct Layout {
    const char* name;
    const char* pixFmt;  // ffmpeg name for the test picture
    int32_t format, layout;
};

struct Comparison {
    int plane, offset, every;  // channel extraction
    const char* what;
    bool swsPeer;              // compared with swscale too
};

TEST(Quality, ScalingMatchesTheIdealKernel) {
    const int W = 720, H = 576;
    const Layout layouts[] = {
        {"4:2:0 planar", "yuv420p", 5, 3},
        {"4:2:2 packed", "yuyv422", 7, 1},
        {"RGB32", "bgra", 11, 1},
    };
    const struct {
        int dw, dh;
    } sizes[] = {{352, 288}, {1280, 720}};
    std::printf("%-14s %-9s %-10s %-6s %-9s %8s %8s %8s\n", "layout", "kernel", "size", "form", "channel", "ours dB",
                "sws dB", "");
    for (const Layout& L : layouts) {
        const std::string path = mivo::testing::ScratchPath(std::string("testsrc2_720x576_") + L.pixFmt + ".raw");
        mivo::testing::MakeMedia(path, std::string("-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 1 -f rawvideo "
                                                   "-pix_fmt ") + L.pixFmt);
        const std::vector<uint8_t> raw = mivo::testing::ReadFileBytes(path);
        Picture src(W, H, L.format, L.layout);
        size_t pos = 0;
        for (int p = 0; p < src.count; ++p)
            for (int y = 0; y < src.planes[p].height; ++y) {
                ASSERT_LE(pos + src.planes[p].lineBytes, raw.size());
                std::copy_n(raw.data() + pos, src.planes[p].lineBytes, src.planes[p].Line(y));
                pos += size_t(src.planes[p].lineBytes);
            }
        ASSERT_EQ(pos, raw.size());

        std::vector<Comparison> comps;
        if (L.format == 5) comps = {{0, 0, 1, "Y", true}, {1, 0, 1, "U", false}, {2, 0, 1, "V", false}};
        else if (L.format == 7) comps = {{0, 0, 2, "Y", true}};
        else comps = {{0, 0, 4, "B", true}, {0, 1, 4, "G", true}, {0, 2, 4, "R", true}, {0, 3, 4, "A", false}};

        for (const KernelDef& k : kKernels) {
            for (const auto& sz : sizes) {
                // The plain and the SIMD form of the arithmetic, each against the same ideal.
                std::vector<Picture> outs;
                outs.reserve(2);
                for (const char* cap : {"scalar", "sse2"}) {
                    setenv("MIVO_CPU", cap, 1);
                    win32::ResetCpuInfoForTesting();
                    outs.emplace_back(sz.dw, sz.dh, L.format, L.layout);
                    ISclHandle h = ISclCreate();
                    ASSERT_EQ(ISclInit(h, &src.d, &outs.back().d, k.quality, 0), 0);
                    ASSERT_EQ(ISclDo(h, &src.d, &outs.back().d), 0);
                    ISclClose(h);
                }
                for (const Comparison& c : comps) {
                    const std::vector<uint8_t> in = Channel(src, c.plane, c.offset, c.every);
                    const int sh = src.planes[c.plane].height, sw = int(in.size()) / sh;
                    const int dh = outs[0].planes[c.plane].height;
                    const int dw = int(Channel(outs[0], c.plane, c.offset, c.every).size()) / dh;
                    const Plane2D ideal = Ideal(in, sw, sh, dw, dh, k, false);
                    double peer = 0;
                    if (c.swsPeer) peer = PsnrToIdeal(SwsScale(in, sw, sh, dw, dh, k.swsFlag), Ideal(in, sw, sh, dw, dh, k, true));
                    for (size_t level = 0; level < outs.size(); ++level) {
                        const double ours = PsnrToIdeal(Channel(outs[level], c.plane, c.offset, c.every), ideal);
                        const char* form = level ? "simd" : "plain";
                        std::printf("%-14s %-9s %4dx%-5d %-6s %-9s %8.2f %8.2f\n", L.name, k.name, sz.dw, sz.dh, form,
                                    c.what, ours, peer);
                        EXPECT_GE(ours, 40.0) << L.name << " " << k.name << " " << form << " " << c.what;
                    }
                }
            }
        }
    }
    unsetenv("MIVO_CPU");
    win32::ResetCpuInfoForTesting();
}

}  // namespace
}  // namespace iscl
