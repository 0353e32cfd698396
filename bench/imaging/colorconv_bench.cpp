// Colour conversion at 1920x1080 against libyuv (masked to SSE2 and unmasked), swscale and memcpy:
// the same input, the same output format, one thread, processor time, interleaved rounds (ours,
// then each peer, repeated), the best round of each side. One row per comparison:
// module | case | ours | peer | ratio (peer time / our time; above 1 we are faster) | quality.
#include <libyuv.h>
#include <time.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/colorconv/color_space_converter.h"
#include "imaging/colorconv/simd/color_kernels.h"
#include "imaging/colorconv/simd_parameter_block.h"

namespace {

using namespace Oru;

constexpr uint32_t kW = 1920, kH = 1080;

double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Side {
    std::string name;
    std::function<void()> frame;  // one frame of work
    uint32_t libyuvMask = 0;      // 0: libyuv unmasked
    double best = 1e30;
};

// Ours first, then each peer, `rounds` times; each side's best frame time counts.
void Interleave(std::vector<Side>& sides, int rounds = 9, int frames = 4) {
    for (Side& s : sides) s.frame();  // warm caches and lazily built tables
    for (int r = 0; r < rounds; ++r)
        for (Side& s : sides) {
            libyuv::MaskCpuFlags(s.libyuvMask ? int(s.libyuvMask) : -1);
            const double t0 = CpuSeconds();
            for (int i = 0; i < frames; ++i) s.frame();
            const double t = (CpuSeconds() - t0) / frames;
            if (t < s.best) s.best = t;
        }
    libyuv::MaskCpuFlags(-1);
}

void Row(const char* work, const Side& ours, const Side& peer, const char* quality) {
    const double px = double(kW) * kH;
    std::printf("%-18s | %-26s | %-24s %8.1f Mpx/s | %-34s %8.1f Mpx/s | %5.2fx | %s\n", "colour conversion", work,
                ours.name.c_str(), px / ours.best / 1e6, peer.name.c_str(), px / peer.best / 1e6, peer.best / ours.best,
                quality);
}

struct Frames {
    std::vector<uint8_t> uyvy = std::vector<uint8_t>(size_t(kW) * kH * 2);
    std::vector<uint8_t> bgra = std::vector<uint8_t>(size_t(kW) * kH * 4);
    std::vector<uint8_t> i420 = std::vector<uint8_t>(size_t(kW) * kH * 3 / 2);
    std::vector<uint8_t> out = std::vector<uint8_t>(size_t(kW) * kH * 4);
    Frames() {
        for (size_t i = 0; i < uyvy.size(); ++i) uyvy[i] = uint8_t(16 + (i * 7 + (i >> 11)) % 220);
        for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = uint8_t((i * 13) ^ (i >> 9));
        for (size_t i = 0; i < i420.size(); ++i) i420[i] = uint8_t(16 + (i * 5 + (i >> 10)) % 220);
    }
    // The planes of the one-buffer I420 image (pitch = width, as the raw-pointer form takes it).
    uint8_t* y(std::vector<uint8_t>& v) { return v.data(); }
    uint8_t* u(std::vector<uint8_t>& v) { return v.data() + size_t(kW) * kH; }
    uint8_t* v(std::vector<uint8_t>& b) { return b.data() + size_t(kW) * kH * 5 / 4; }
};

// One raw-pointer conversion of the whole frame on the calling thread.
std::function<void()> Ours(ColorSpaceConverter& cc, const uint8_t* src, uint8_t* dst, uint32_t srcPitch,
                           uint32_t dstPitch, FormatCode s, FormatCode d, uint32_t style) {
    return [&cc, src, dst, srcPitch, dstPitch, s, d, style] {
        const int32_t r = cc.Do(reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(src)), reinterpret_cast<uint32_t*>(dst),
                                kW, kH, int32_t(srcPitch), int32_t(dstPitch), uint32_t(s), uint32_t(d), style, nullptr,
                                nullptr);
        if (r != 0) std::printf("conversion refused: %d\n", r);
    };
}

// Planes and pitches of one side of a swscale call: packed (one plane) or I420 (three).
struct SwsSide {
    uint8_t* plane[4];
    int pitch[4];
};
SwsSide PackedSide(uint8_t* p, int pitch) { return {{p, nullptr, nullptr, nullptr}, {pitch, 0, 0, 0}}; }
SwsSide I420Side(uint8_t* y, uint8_t* u, uint8_t* v) {
    return {{y, u, v, nullptr}, {int(kW), int(kW / 2), int(kW / 2), 0}};
}

std::function<void()> Swscale(SwsContext* ctx, SwsSide in, SwsSide out) {
    return [=] {
        const uint8_t* const src[4] = {in.plane[0], in.plane[1], in.plane[2], nullptr};
        sws_scale(ctx, src, in.pitch, 0, int(kH), out.plane, out.pitch);
    };
}

SwsContext* SwsFor(AVPixelFormat from, AVPixelFormat to, int flags) {
    return sws_getContext(int(kW), int(kH), from, int(kW), int(kH), to, flags, nullptr, nullptr, nullptr);
}

const uint32_t kSse2Only = libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2;

}  // namespace

int main() {
    Frames f;
    ColorSpaceConverter cc;
    std::printf("colour conversion, %ux%u, one thread, processor level %d (4 = SSE2)\n", kW, kH,
                int(ColorSpaceConverter::CPUinstructionSet.WhichInstructionSetIsSupported()));

    // UYVY -> BGRA: each pixel pair's chroma for both pixels, BT.601 studio YCbCr to full-range RGB.
    {
        SwsContext* sws = sws_getContext(int(kW), int(kH), AV_PIX_FMT_UYVY422, int(kW), int(kH), AV_PIX_FMT_BGRA,
                                         SWS_POINT, nullptr, nullptr, nullptr);
        auto peer = [&] { libyuv::UYVYToARGB(f.uyvy.data(), kW * 2, f.out.data(), kW * 4, kW, kH); };
        std::vector<Side> s{{"style 2", Ours(cc, f.uyvy.data(), f.out.data(), kW * 2, kW * 4, FormatCode::Uyvy,
                                             FormatCode::Rgb32, 2)},
                            {"libyuv UYVYToARGB SSE2", peer, kSse2Only},
                            {"libyuv UYVYToARGB", peer},
                            {"swscale (point)", Swscale(sws, PackedSide(f.uyvy.data(), kW * 2), PackedSide(f.out.data(), kW * 4))},
                            {"style 0", Ours(cc, f.uyvy.data(), f.out.data(), kW * 2, kW * 4, FormatCode::Uyvy,
                                             FormatCode::Rgb32, 0)}};
        Interleave(s);
        const char* q = "ours floors BT.601 in 1/4096; peers round";
        Row("UYVY -> BGRA", s[0], s[1], q);
        Row("UYVY -> BGRA", s[0], s[2], q);
        Row("UYVY -> BGRA", s[0], s[3], q);
        Row("UYVY -> BGRA", s[0], s[4], "identical bytes");
        sws_freeContext(sws);
    }
    // BGRA -> UYVY: luma per pixel, chroma of each pair's mean colour.
    {
        SwsContext* sws = SwsFor(AV_PIX_FMT_BGRA, AV_PIX_FMT_UYVY422, SWS_POINT);
        auto peer = [&] { libyuv::ARGBToUYVY(f.bgra.data(), kW * 4, f.out.data(), kW * 2, kW, kH); };
        std::vector<Side> s{{"style 2", Ours(cc, f.bgra.data(), f.out.data(), kW * 4, kW * 2, FormatCode::Rgb32,
                                             FormatCode::Uyvy, 2)},
                            {"libyuv ARGBToUYVY SSE2", peer, kSse2Only},
                            {"libyuv ARGBToUYVY", peer},
                            {"swscale (point)", Swscale(sws, PackedSide(f.bgra.data(), kW * 4), PackedSide(f.out.data(), kW * 2))}};
        Interleave(s);
        const char* q = "ours floors, chroma of the pair mean; libyuv averages the pair; swscale drops one";
        for (size_t i = 1; i < s.size(); ++i) Row("BGRA -> UYVY", s[0], s[i], q);
        sws_freeContext(sws);
    }
    // I420 -> BGRA and BGRA -> I420 (one buffer, pitch = width).
    {
        SwsContext* sws = SwsFor(AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, SWS_POINT);
        auto peer = [&] {
            libyuv::I420ToARGB(f.y(f.i420), kW, f.u(f.i420), kW / 2, f.v(f.i420), kW / 2, f.out.data(), kW * 4, kW, kH);
        };
        std::vector<Side> s{{"style 2", Ours(cc, f.i420.data(), f.out.data(), kW, kW * 4, FormatCode::Yuv420p,
                                             FormatCode::Rgb32, 2)},
                            {"libyuv I420ToARGB SSE2", peer, kSse2Only},
                            {"libyuv I420ToARGB", peer},
                            {"swscale (point)",
                             Swscale(sws, I420Side(f.y(f.i420), f.u(f.i420), f.v(f.i420)), PackedSide(f.out.data(), kW * 4))}};
        Interleave(s);
        const char* q = "chroma repeated (no interpolation) on every side; ours floors";
        for (size_t i = 1; i < s.size(); ++i) Row("I420 -> BGRA", s[0], s[i], q);
        sws_freeContext(sws);
    }
    {
        std::vector<uint8_t> planar(size_t(kW) * kH * 3 / 2);
        SwsContext* sws = SwsFor(AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, SWS_POINT);
        auto peer = [&] {
            libyuv::ARGBToI420(f.bgra.data(), kW * 4, f.y(planar), kW, f.u(planar), kW / 2, f.v(planar), kW / 2, kW, kH);
        };
        std::vector<Side> s{{"style 2", Ours(cc, f.bgra.data(), planar.data(), kW * 4, kW, FormatCode::Rgb32,
                                             FormatCode::Yuv420p, 2)},
                            {"libyuv ARGBToI420 SSE2", peer, kSse2Only},
                            {"libyuv ARGBToI420", peer},
                            {"swscale (point)",
                             Swscale(sws, PackedSide(f.bgra.data(), kW * 4), I420Side(f.y(planar), f.u(planar), f.v(planar)))}};
        Interleave(s);
        const char* q = "chroma of each 2 x 2 mean (swscale point: one pixel); ours floors";
        for (size_t i = 1; i < s.size(); ++i) Row("BGRA -> I420", s[0], s[i], q);
        sws_freeContext(sws);
    }
    // Premultiplying and un-premultiplying BGRA (Shape / Unshape's SIMD kernels) against libyuv's
    // attenuate and unattenuate; 4:2:2 + alpha plane to BGRA against libyuv's UYVY to ARGB followed by
    // its copy of an alpha plane into the ARGB (the same work in two passes).
    {
        std::vector<uint8_t> alpha(size_t(kW) * kH), premul(f.bgra.size());
        for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = uint8_t((i * 3) ^ (i >> 8));
        libyuv::ARGBAttenuate(f.bgra.data(), kW * 4, premul.data(), kW * 4, kW, kH);
        auto shape = [&] { ShapePackedSse2(f.bgra.data(), f.out.data(), kW, kH, kW * 4, kW * 4); };
        auto attenuate = [&] { libyuv::ARGBAttenuate(f.bgra.data(), kW * 4, f.out.data(), kW * 4, kW, kH); };
        std::vector<Side> s{{"ShapePackedSse2", shape}, {"libyuv ARGBAttenuate SSE2", attenuate, kSse2Only},
                            {"libyuv ARGBAttenuate", attenuate}};
        Interleave(s);
        for (size_t i = 1; i < s.size(); ++i) Row("premultiply BGRA", s[0], s[i], "both round c a / 255 to nearest");
        auto unshape = [&] { UnshapeRgb32Sse2(premul.data(), f.out.data(), kW, kH, kW * 4, kW * 4); };
        auto unattenuate = [&] { libyuv::ARGBUnattenuate(premul.data(), kW * 4, f.out.data(), kW * 4, kW, kH); };
        std::vector<Side> u{{"UnshapeRgb32Sse2", unshape}, {"libyuv ARGBUnattenuate SSE2", unattenuate, kSse2Only},
                            {"libyuv ARGBUnattenuate", unattenuate}};
        Interleave(u);
        for (size_t i = 1; i < u.size(); ++i)
            Row("un-premultiply BGRA", u[0], u[i], "ours floors (within 1 of exact), libyuv within 2");
        const SimdParameterBlock b = BuildSimdParameterBlock(FormatCode::UyvyAlpha, FormatCode::Rgb32, nullptr, nullptr);
        std::vector<Side> a{{"ConvertUyvyAlphaToRgb32Mmx", [&] {
                                 ConvertUyvyAlphaToRgb32Mmx(f.uyvy.data(), alpha.data(), f.out.data(), kW, kH, kW * 2, kW,
                                                            kW * 4, b, true);
                             }},
                            {"libyuv UYVYToARGB + ARGBCopyYToAlpha SSE2",
                             [&] {
                                 libyuv::UYVYToARGB(f.uyvy.data(), kW * 2, f.out.data(), kW * 4, kW, kH);
                                 libyuv::ARGBCopyYToAlpha(alpha.data(), kW, f.out.data(), kW * 4, kW, kH);
                             },
                             kSse2Only}};
        a.push_back({"libyuv UYVYToARGB + ARGBCopyYToAlpha", a[1].frame});
        Interleave(a);
        for (size_t i = 1; i < a.size(); ++i) Row("UYVY + alpha -> BGRA", a[0], a[i], "ours floors; libyuv rounds");
    }
    // Same-layout copies against a memcpy of each line.
    {
        auto lines = [&](const std::vector<uint8_t>& src, uint32_t bytes) {
            return [&src, &f, bytes] {
                for (uint32_t y = 0; y < kH; ++y) std::memcpy(&f.out[size_t(y) * bytes], &src[size_t(y) * bytes], bytes);
            };
        };
        std::vector<Side> rgb{
            {"style 2", Ours(cc, f.bgra.data(), f.out.data(), kW * 4, kW * 4, FormatCode::Rgb32, FormatCode::Rgb32, 2)},
            {"memcpy a line", lines(f.bgra, kW * 4)}};
        std::vector<Side> uyvy{
            {"style 2", Ours(cc, f.uyvy.data(), f.out.data(), kW * 2, kW * 2, FormatCode::Uyvy, FormatCode::Uyvy, 2)},
            {"memcpy a line", lines(f.uyvy, kW * 2)}};
        Interleave(rgb);
        Interleave(uyvy);
        Row("copy BGRA frame", rgb[0], rgb[1], "identical bytes");
        Row("copy UYVY frame", uyvy[0], uyvy[1], "identical bytes");
    }
    return 0;
}
