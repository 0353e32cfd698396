// The overlay's picture services at 1920x1080, rows for bench/run: premultiplying RGB32 and 4:2:2 +
// alpha against libyuv's ARGBAttenuate (the same pixel count; libyuv masked to SSSE3, the lowest level
// of its vector attenuate, 128-bit like ours, and unmasked), and a frame copy against one memcpy a
// line. One thread, processor time, best of interleaved rounds of at least 50 ms
// (bench/common/bench_table.h).
#include <libyuv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_table.h"
#include "imaging/composite/overlay/overlay_picture_view.h"
#include "imaging/composite/overlay/overlay_premultiplier.h"
#include "imaging/composite/overlay/overlay_processor.h"
#include "imaging/composite/overlay/premultiply_kernels.h"
#include "platform/win32/cpu.h"

namespace {

using namespace Lumbo;
namespace mb = mivo::bench;

constexpr int32_t kW = 1920, kH = 1080;

OverlayImageRecord Header(uint32_t compression, uint16_t bits) {
    OverlayImageRecord r{};
    r.size = 160;
    r.width = kW;
    r.height = kH;
    r.bitCount = bits;
    r.compression = compression;
    r.planes = compression == kBiYuv && bits == 24 ? 2 : 1;
    r.interleaved = 1;
    r.lineAlignment = 64;
    if (compression == kBiYuv) {
        r.colorSpace = 1;
        r.componentBits = 8;
        r.yuvLayout = kYuvLayoutPacked422;
    }
    return r;
}

const uint32_t kSsse3 = libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3;

// A side: its name, one frame of work and the libyuv mask it runs under (0: unmasked).
mb::Paced Side(std::function<void()> frame, uint32_t mask = 0) {
    mb::Paced p;
    p.pass = std::move(frame);
    p.before = [mask] { libyuv::MaskCpuFlags(mask ? int(mask) : -1); };
    return p;
}

void Row(const std::string& work, const std::string& ours, const mb::Paced& o, const std::string& peer,
         const mb::Paced& p, const std::string& quality) {
    const double mpx = double(kW) * kH / 1e6;
    mb::Row("overlay pictures", work, mb::Rate(mpx, o.best, "Mpx/s") + " (" + ours + ")",
            peer + ": " + mb::Rate(mpx, p.best, "Mpx/s"), p.best / o.best, quality);
}

}  // namespace

int main() {
    std::vector<uint8_t> bgra(size_t(kW) * kH * 4), out(bgra.size()), uyvy(size_t(kW) * kH * 2),
        alpha(size_t(kW) * kH), uyvyOut(uyvy.size()), alphaOut(alpha.size());
    for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = uint8_t((i * 13) ^ (i >> 7));
    for (size_t i = 0; i < uyvy.size(); ++i) uyvy[i] = uint8_t(16 + (i * 7) % 220);
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = uint8_t((i * 5) ^ (i >> 9));
    const int32_t level = static_cast<int>(win32::GetCpuInfo().level);
    std::fprintf(stderr, "overlay pictures, %dx%d, processor level %d (4 = SSE2)\n", kW, kH, level);
    const int rounds = mb::Rounds(7);

    // Our premultiplication writes a separate destination through the same kernels the renderer
    // calls in place, so every round reads the same straight pixels.
    const auto routines = overlay::SelectPremultiplyRoutines(overlay::OverlayCpuLevel());
    auto rgb = [&] {
        for (int32_t y = 0; y < kH; ++y)
            overlay::RunPremultiplyRgb(routines, &out[size_t(y) * kW * 4], &bgra[size_t(y) * kW * 4], kW);
    };
    auto yuv = [&] {
        for (int32_t y = 0; y < kH; ++y)
            overlay::RunPremultiplyYuv(routines, &uyvyOut[size_t(y) * kW * 2], &alphaOut[size_t(y) * kW],
                                       &uyvy[size_t(y) * kW * 2], &alpha[size_t(y) * kW], kW);
    };
    auto attenuate = [&] { libyuv::ARGBAttenuate(bgra.data(), kW * 4, out.data(), kW * 4, kW, kH); };
    std::vector<mb::Paced> s{Side(rgb), Side(yuv), Side(attenuate, kSsse3), Side(attenuate)};
    mb::Interleave(s, rounds);
    libyuv::MaskCpuFlags(-1);
    // Both premultiplied outputs of the same RGB32 frame, compared.
    rgb();
    const std::vector<uint8_t> ours = out;
    std::string same[2];
    for (int i = 0; i < 2; ++i) {
        s[2 + i].before();
        attenuate();
        int worst = 0;
        for (size_t k = 0; k < out.size(); ++k) worst = std::max(worst, std::abs(int(out[k]) - int(ours[k])));
        same[i] = worst == 0 ? "same bytes" : "bytes within " + std::to_string(worst);
    }
    libyuv::MaskCpuFlags(-1);
    const char* other = "not compared: libyuv premultiplies RGB32 (same pixel count)";
    Row("premultiply RGB32 vs attenuate", "premultiply RGB32", s[0], "libyuv ARGBAttenuate, mask SSSE3", s[2], same[0]);
    Row("premultiply RGB32 vs attenuate", "premultiply RGB32", s[0], "libyuv ARGBAttenuate, unmasked", s[3], same[1]);
    Row("premultiply 4:2:2+A vs attenuate", "premultiply 4:2:2+A", s[1], "libyuv ARGBAttenuate (RGB32), mask SSSE3",
        s[2], other);
    Row("premultiply 4:2:2+A vs attenuate", "premultiply 4:2:2+A", s[1], "libyuv ARGBAttenuate (RGB32), unmasked",
        s[3], other);

    // Frame copy of RGB32 pictures against a plain memcpy of each line.
    OverlayImageRecord h = Header(kBiRgb, 32);
    CPicture src(h, kTopLeft, bgra.data(), kW * 4, nullptr, 0, 16), dst(h, kTopLeft, out.data(), kW * 4, nullptr, 0, 16);
    std::vector<mb::Paced> copy{Side([&] { CopyPicture(&dst, &src, 0); }), Side([&] {
                                    for (int32_t y = 0; y < kH; ++y)
                                        std::memcpy(&out[size_t(y) * kW * 4], &bgra[size_t(y) * kW * 4], size_t(kW) * 4);
                                })};
    mb::Interleave(copy, rounds);
    CopyPicture(&dst, &src, 0);
    Row("copy RGB32 frame", "CopyPicture", copy[0], "memcpy of each line", copy[1],
        out == bgra ? "same bytes" : "copy differs");
    return 0;
}
