// The overlay's picture services at 1920x1080: premultiplying RGB32 and 4:2:2 + alpha against
// libyuv's ARGBAttenuate (the same pixel count; libyuv masked to SSE2 and unmasked), and a frame
// copy against one memcpy a line. One thread, processor time, best of interleaved rounds.
#include <libyuv.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/overlay/bench_timing.h"
#include "imaging/composite/overlay/overlay_picture_view.h"
#include "imaging/composite/overlay/overlay_premultiplier.h"
#include "imaging/composite/overlay/overlay_processor.h"
#include "imaging/composite/overlay/premultiply_kernels.h"
#include "platform/win32/cpu.h"

namespace {

using namespace Lumbo;
using overlaybench::Side;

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

}  // namespace

int main() {
    std::vector<uint8_t> bgra(size_t(kW) * kH * 4), out(bgra.size()), uyvy(size_t(kW) * kH * 2),
        alpha(size_t(kW) * kH), uyvyOut(uyvy.size()), alphaOut(alpha.size());
    for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = uint8_t((i * 13) ^ (i >> 7));
    for (size_t i = 0; i < uyvy.size(); ++i) uyvy[i] = uint8_t(16 + (i * 7) % 220);
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = uint8_t((i * 5) ^ (i >> 9));
    const int32_t level = static_cast<int>(win32::GetCpuInfo().level);
    std::printf("overlay pictures, %dx%d, processor level %d (4 = SSE2)\n", kW, kH, level);

    // Our premultiplication writes a separate destination through the same kernels the renderer
    // calls in place, so every round reads the same straight pixels.
    const auto routines = overlay::SelectPremultiplyRoutines(overlay::OverlayCpuLevel());
    Side rgb{"premultiply RGB32", [&] {
                 for (int32_t y = 0; y < kH; ++y)
                     overlay::RunPremultiplyRgb(routines, &out[size_t(y) * kW * 4], &bgra[size_t(y) * kW * 4], kW);
             }};
    Side yuv{"premultiply 4:2:2+A", [&] {
                 for (int32_t y = 0; y < kH; ++y)
                     overlay::RunPremultiplyYuv(routines, &uyvyOut[size_t(y) * kW * 2], &alphaOut[size_t(y) * kW],
                                                &uyvy[size_t(y) * kW * 2], &alpha[size_t(y) * kW], kW);
             }};
    auto attenuate = [&] { libyuv::ARGBAttenuate(bgra.data(), kW * 4, out.data(), kW * 4, kW, kH); };
    Side yuvSse2{"libyuv ARGBAttenuate SSE2", attenuate}, yuvBest{"libyuv ARGBAttenuate", attenuate};
    libyuv::MaskCpuFlags(libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2);
    std::vector<Side> masked{rgb, yuv, yuvSse2};
    overlaybench::Interleave(masked);
    libyuv::MaskCpuFlags(-1);
    std::vector<Side> unmasked{yuvBest};
    overlaybench::Interleave(unmasked);
    overlaybench::Row("premultiply RGB32 vs attenuate (SSE2)", masked[0], masked[2], double(kW) * kH);
    overlaybench::Row("premultiply 4:2:2+A vs attenuate (SSE2)", masked[1], masked[2], double(kW) * kH);
    overlaybench::Row("premultiply RGB32 vs attenuate (best)", masked[0], unmasked[0], double(kW) * kH);

    // Frame copy of RGB32 pictures against a plain memcpy of each line.
    OverlayImageRecord h = Header(kBiRgb, 32);
    CPicture src(h, kTopLeft, bgra.data(), kW * 4, nullptr, 0, 16), dst(h, kTopLeft, out.data(), kW * 4, nullptr, 0, 16);
    std::vector<Side> copy{{"CopyPicture", [&] { CopyPicture(&dst, &src, 0); }},
                           {"memcpy a line", [&] {
                                for (int32_t y = 0; y < kH; ++y)
                                    std::memcpy(&out[size_t(y) * kW * 4], &bgra[size_t(y) * kW * 4], size_t(kW) * 4);
                            }}};
    overlaybench::Interleave(copy);
    overlaybench::Row("copy RGB32 frame", copy[0], copy[1], double(kW) * kH);
    return 0;
}
