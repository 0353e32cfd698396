// Colour conversion of 1920x1080 frames against libyuv, swscale and memcpy: the same input, the same
// output format, one thread, processor time, interleaved rounds of at least 50 ms (ours, then each peer,
// repeated), the best round of each side. libyuv runs masked to SSSE3, the lowest level at which it has
// vector rows for these conversions (128-bit, like ours; masked to SSE2 it would run its C rows), and
// unmasked; swscale at its default flags (SWS_BICUBIC, its fast paths) and at its accurate full-chroma
// setting. Each side's quality is measured
// against a double-precision model of the conversion (BT.601, studio-range YCbCr, full-range RGB; chroma
// of a 4:2:2 pair or a 2 x 2 block from the mean colour) and printed beside the times. Rows go to
// bench/run's table.
#include <libyuv.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_table.h"
#include "imaging/colorconv/color_space_converter.h"
#include "imaging/colorconv/simd/color_kernels.h"
#include "imaging/colorconv/simd_parameter_block.h"

namespace {

using namespace Oru;
namespace mb = mivo::bench;

constexpr uint32_t kW = 1920, kH = 1080;
constexpr size_t kPixels = size_t(kW) * kH;

struct Side {
    std::string name;             // the side and its exact setting
    std::function<void()> frame;  // one frame of work
    const uint8_t* output;        // where the frame's bytes land (for the quality check)
    uint32_t libyuvMask = 0;      // libyuv's processor mask while this side runs; 0: unmasked
    double best = 1e30;           // seconds of one frame in the side's fastest round
};

void Mask(uint32_t mask) { libyuv::MaskCpuFlags(mask ? int(mask) : -1); }

// Ours first, then each peer, in turn (bench_table.h); each side's best frame time counts.
void Interleave(std::vector<Side>& sides, int rounds) {
    std::vector<mb::Paced> paced(sides.size());
    for (size_t i = 0; i < sides.size(); ++i) {
        paced[i].pass = sides[i].frame;
        paced[i].before = [mask = sides[i].libyuvMask] { Mask(mask); };
    }
    mb::Interleave(paced, rounds);
    for (size_t i = 0; i < sides.size(); ++i) sides[i].best = paced[i].best;
    Mask(0);
}

// The exact result of a conversion, byte by byte of its output; weight 0 leaves a byte out (the
// fourth byte of an RGB32 pixel where the conversion does not define it).
struct Model {
    std::vector<double> value;
    std::vector<uint8_t> counts;
};

// PSNR (over 255) and the largest difference of `out` from the model.
std::string Quality(const Model& m, const uint8_t* out) {
    double sum = 0, worst = 0;
    size_t n = 0;
    for (size_t i = 0; i < m.value.size(); ++i) {
        if (!m.counts[i]) continue;
        const double d = double(out[i]) - m.value[i];
        sum += d * d;
        worst = std::max(worst, std::fabs(d));
        ++n;
    }
    char s[64];
    if (sum == 0)
        std::snprintf(s, sizeof s, "exact");
    else
        std::snprintf(s, sizeof s, "%.1f dB, max %.2f", 10 * std::log10(255.0 * 255.0 * double(n) / sum), worst);
    return s;
}

// One row per peer: ours against it, with both qualities.
void Rows(const char* work, std::vector<Side>& sides, const Model& model) {
    Mask(sides[0].libyuvMask);
    sides[0].frame();
    const std::string oursQuality = Quality(model, sides[0].output);
    std::vector<uint8_t> ours(sides[0].output, sides[0].output + model.value.size());
    for (size_t i = 1; i < sides.size(); ++i) {
        Mask(sides[i].libyuvMask);
        sides[i].frame();
        std::string quality;
        if (std::memcmp(ours.data(), sides[i].output, ours.size()) == 0)
            quality = "same bytes; " + oursQuality;
        else
            quality = "ours " + oursQuality + "; peer " + Quality(model, sides[i].output);
        mb::Row("colour conversion", work, mb::Rate(double(kPixels) / 1e6, sides[0].best, "Mpx/s") + " (" + sides[0].name + ")",
                sides[i].name + ": " + mb::Rate(double(kPixels) / 1e6, sides[i].best, "Mpx/s"),
                sides[i].best / sides[0].best, quality);
    }
    Mask(0);
}

uint8_t Clamp(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
double ClampD(double v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// BT.601: studio-range Y, Cb, Cr to full-range R, G, B, and back.
void YccToRgb(double y, double cb, double cr, double rgb[3]) {
    const double l = (y - 16) * 255 / 219, u = (cb - 128) * 255 / 224, v = (cr - 128) * 255 / 224;
    rgb[0] = ClampD(l + 1.402 * v);
    rgb[1] = ClampD(l - 0.114 * 1.772 / 0.587 * u - 0.299 * 1.402 / 0.587 * v);
    rgb[2] = ClampD(l + 1.772 * u);
}
double Luma(double r, double g, double b) { return 16 + 219.0 / 255 * (0.299 * r + 0.587 * g + 0.114 * b); }
void Chroma(double r, double g, double b, double& cb, double& cr) {
    const double l = 0.299 * r + 0.587 * g + 0.114 * b;
    cb = ClampD(128 + 224.0 / 255 * (b - l) / 1.772);
    cr = ClampD(128 + 224.0 / 255 * (r - l) / 1.402);
}

// RGB32 pixels (B, G, R, A) from a Y, Cb, Cr source; alpha from `alpha` when given, else left out.
Model RgbModel(const std::function<void(uint32_t, uint32_t, double&, double&, double&)>& ycc, const uint8_t* alpha) {
    Model m{std::vector<double>(kPixels * 4), std::vector<uint8_t>(kPixels * 4, 1)};
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            double l, cb, cr, rgb[3];
            ycc(x, y, l, cb, cr);
            YccToRgb(l, cb, cr, rgb);
            const size_t i = (size_t(y) * kW + x) * 4;
            m.value[i] = rgb[2], m.value[i + 1] = rgb[1], m.value[i + 2] = rgb[0];
            if (alpha)
                m.value[i + 3] = alpha[size_t(y) * kW + x];
            else
                m.counts[i + 3] = 0;
        }
    return m;
}

struct Frames {
    std::vector<uint8_t> uyvy = std::vector<uint8_t>(kPixels * 2);
    std::vector<uint8_t> bgra = std::vector<uint8_t>(kPixels * 4);
    std::vector<uint8_t> i420 = std::vector<uint8_t>(kPixels * 3 / 2);
    std::vector<uint8_t> alpha = std::vector<uint8_t>(kPixels);
    std::vector<uint8_t> out = std::vector<uint8_t>(kPixels * 4);
    Frames() {
        // Smooth pictures with some detail: gradients plus a little pseudo-random noise, inside the
        // studio ranges on the YCbCr side.
        uint32_t seed = 12345;
        auto noise = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return int(seed >> 28) - 8;
        };
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                const size_t p = size_t(y) * kW + x;
                uint8_t* c = &bgra[p * 4];
                c[0] = Clamp(x * 255.0 / kW + noise());
                c[1] = Clamp(y * 255.0 / kH + noise());
                c[2] = Clamp((x + y) * 255.0 / (kW + kH) + noise());
                c[3] = uint8_t((x * 7 + y * 3) & 255);
                alpha[p] = uint8_t((x * 3 + y * 5) & 255);
                uyvy[p * 2 + 1] = Clamp(16 + (x * 219.0 / kW) * 0.7 + y * 0.05 + noise());
                if (x % 2 == 0) {
                    uyvy[p * 2] = Clamp(40 + y * 176.0 / kH + noise());
                    uyvy[p * 2 + 2] = Clamp(220 - x * 176.0 / kW + noise());
                }
                i420[p] = uyvy[p * 2 + 1];
            }
        for (uint32_t y = 0; y < kH / 2; ++y)
            for (uint32_t x = 0; x < kW / 2; ++x) {
                u(i420)[size_t(y) * kW / 2 + x] = uyvy[(size_t(2 * y) * kW + 2 * x) * 2];
                v(i420)[size_t(y) * kW / 2 + x] = uyvy[(size_t(2 * y) * kW + 2 * x) * 2 + 2];
            }
    }
    // The planes of the one-buffer I420 image (pitch = width, as the raw-pointer form takes it).
    static uint8_t* y(std::vector<uint8_t>& b) { return b.data(); }
    static uint8_t* u(std::vector<uint8_t>& b) { return b.data() + kPixels; }
    static uint8_t* v(std::vector<uint8_t>& b) { return b.data() + kPixels * 5 / 4; }
};

// One raw-pointer conversion of the whole frame on the calling thread.
std::function<void()> Ours(ColorSpaceConverter& cc, const uint8_t* src, uint8_t* dst, uint32_t srcPitch,
                           uint32_t dstPitch, FormatCode s, FormatCode d, uint32_t style) {
    return [&cc, src, dst, srcPitch, dstPitch, s, d, style] {
        const int32_t r = cc.Do(reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(src)), reinterpret_cast<uint32_t*>(dst),
                                kW, kH, int32_t(srcPitch), int32_t(dstPitch), uint32_t(s), uint32_t(d), style, nullptr,
                                nullptr);
        if (r != 0) std::fprintf(stderr, "conversion refused: %d\n", r);
    };
}

// Planes and pitches of one side of a swscale call: packed (one plane) or I420 (three).
struct SwsSide {
    uint8_t* plane[4];
    int pitch[4];
};
SwsSide PackedSide(uint8_t* p, int pitch) { return {{p, nullptr, nullptr, nullptr}, {pitch, 0, 0, 0}}; }
SwsSide I420Side(std::vector<uint8_t>& b) {
    return {{Frames::y(b), Frames::u(b), Frames::v(b), nullptr}, {int(kW), int(kW / 2), int(kW / 2), 0}};
}

// swscale at `flags`, BT.601 both ways (its default), studio-range YCbCr, full-range RGB.
struct Sws {
    SwsContext* ctx;
    Sws(AVPixelFormat from, AVPixelFormat to, int flags)
        : ctx(sws_getContext(int(kW), int(kH), from, int(kW), int(kH), to, flags, nullptr, nullptr, nullptr)) {}
    ~Sws() { sws_freeContext(ctx); }
    std::function<void()> Frame(SwsSide in, SwsSide out) const {
        SwsContext* c = ctx;
        return [c, in, out] {
            const uint8_t* const src[4] = {in.plane[0], in.plane[1], in.plane[2], nullptr};
            sws_scale(c, src, in.pitch, 0, int(kH), out.plane, out.pitch);
        };
    }
};

// libyuv's x86 rows up to SSSE3: its lowest vector level for UYVY/I420 to ARGB, attenuate and the
// ARGB to YUV rows (it has no SSE2 form of them).
const uint32_t kSsse3 = libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3;
std::string Libyuv(const char* calls, bool masked) {
    return std::string("libyuv ") + calls + (masked ? ", mask SSSE3" : ", unmasked");
}

// swscale's two settings: its default flags (what sws_flags holds when nothing is set), which take its
// fast paths (chroma interpolated at half width, vector yuv2rgb tables), and the accurate full-chroma
// setting (exact rounding, chroma at full width in and out).
const int kSwsDefault = SWS_BICUBIC;
const char* kSwsDefaultName = "swscale SWS_BICUBIC (its default flags)";
const int kSwsAccurate = SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
const char* kSwsAccurateName = "swscale SWS_POINT|ACCURATE_RND|FULL_CHR_H_INT|FULL_CHR_H_INP";

}  // namespace

int main() {
    Frames f;
    ColorSpaceConverter cc;
    const int rounds = mb::Rounds(9);
    std::fprintf(stderr, "colour conversion, %ux%u, one thread, processor level %d (4 = SSE2)\n", kW, kH,
                 int(ColorSpaceConverter::CPUinstructionSet.WhichInstructionSetIsSupported()));
    uint8_t* out = f.out.data();

    // UYVY -> BGRA: each pixel pair's chroma for both pixels.
    {
        const Sws sws(AV_PIX_FMT_UYVY422, AV_PIX_FMT_BGRA, kSwsAccurate);
        const Sws swsDefault(AV_PIX_FMT_UYVY422, AV_PIX_FMT_BGRA, kSwsDefault);
        auto peer = [&] { libyuv::UYVYToARGB(f.uyvy.data(), kW * 2, out, kW * 4, kW, kH); };
        std::vector<Side> s{
            {"style 2", Ours(cc, f.uyvy.data(), out, kW * 2, kW * 4, FormatCode::Uyvy, FormatCode::Rgb32, 2), out},
            {Libyuv("UYVYToARGB", true), peer, out, kSsse3},
            {Libyuv("UYVYToARGB", false), peer, out},
            {kSwsDefaultName, swsDefault.Frame(PackedSide(f.uyvy.data(), kW * 2), PackedSide(out, kW * 4)), out},
            {kSwsAccurateName, sws.Frame(PackedSide(f.uyvy.data(), kW * 2), PackedSide(out, kW * 4)), out},
            {"ours, style 0 (floating point)",
             Ours(cc, f.uyvy.data(), out, kW * 2, kW * 4, FormatCode::Uyvy, FormatCode::Rgb32, 0), out}};
        Interleave(s, rounds);
        const uint8_t* u = f.uyvy.data();
        Rows("UYVY -> BGRA", s,
             RgbModel(
                 [u](uint32_t x, uint32_t y, double& l, double& cb, double& cr) {
                     const uint8_t* p = u + (size_t(y) * kW + (x & ~1u)) * 2;
                     l = u[(size_t(y) * kW + x) * 2 + 1], cb = p[0], cr = p[2];
                 },
                 nullptr));
    }
    // BGRA -> UYVY: luma per pixel, chroma of each pair's mean colour.
    {
        const Sws sws(AV_PIX_FMT_BGRA, AV_PIX_FMT_UYVY422, kSwsAccurate);
        const Sws swsDefault(AV_PIX_FMT_BGRA, AV_PIX_FMT_UYVY422, kSwsDefault);
        auto peer = [&] { libyuv::ARGBToUYVY(f.bgra.data(), kW * 4, out, kW * 2, kW, kH); };
        std::vector<Side> s{
            {"style 2", Ours(cc, f.bgra.data(), out, kW * 4, kW * 2, FormatCode::Rgb32, FormatCode::Uyvy, 2), out},
            {Libyuv("ARGBToUYVY", true), peer, out, kSsse3},
            {Libyuv("ARGBToUYVY", false), peer, out},
            {kSwsDefaultName, swsDefault.Frame(PackedSide(f.bgra.data(), kW * 4), PackedSide(out, kW * 2)), out},
            {kSwsAccurateName, sws.Frame(PackedSide(f.bgra.data(), kW * 4), PackedSide(out, kW * 2)), out}};
        Interleave(s, rounds);
        Model m{std::vector<double>(kPixels * 2), std::vector<uint8_t>(kPixels * 2, 1)};
        for (size_t p = 0; p < kPixels; p += 2) {
            const uint8_t *a = &f.bgra[p * 4], *b = a + 4;
            m.value[p * 2 + 1] = Luma(a[2], a[1], a[0]);
            m.value[p * 2 + 3] = Luma(b[2], b[1], b[0]);
            Chroma((a[2] + b[2]) / 2.0, (a[1] + b[1]) / 2.0, (a[0] + b[0]) / 2.0, m.value[p * 2], m.value[p * 2 + 2]);
        }
        Rows("BGRA -> UYVY", s, m);
    }
    // I420 -> BGRA (one buffer, pitch = width): chroma repeated over its 2 x 2 block.
    {
        const Sws sws(AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, kSwsAccurate);
        const Sws swsDefault(AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, kSwsDefault);
        auto peer = [&] {
            libyuv::I420ToARGB(Frames::y(f.i420), kW, Frames::u(f.i420), kW / 2, Frames::v(f.i420), kW / 2, out, kW * 4,
                               kW, kH);
        };
        std::vector<Side> s{
            {"style 2", Ours(cc, f.i420.data(), out, kW, kW * 4, FormatCode::Yuv420p, FormatCode::Rgb32, 2), out},
            {Libyuv("I420ToARGB", true), peer, out, kSsse3},
            {Libyuv("I420ToARGB", false), peer, out},
            {kSwsDefaultName, swsDefault.Frame(I420Side(f.i420), PackedSide(out, kW * 4)), out},
            {kSwsAccurateName, sws.Frame(I420Side(f.i420), PackedSide(out, kW * 4)), out}};
        Interleave(s, rounds);
        const uint8_t *py = Frames::y(f.i420), *pu = Frames::u(f.i420), *pv = Frames::v(f.i420);
        Rows("I420 -> BGRA", s,
             RgbModel(
                 [=](uint32_t x, uint32_t y, double& l, double& cb, double& cr) {
                     const size_t c = size_t(y / 2) * kW / 2 + x / 2;
                     l = py[size_t(y) * kW + x], cb = pu[c], cr = pv[c];
                 },
                 nullptr));
    }
    // BGRA -> I420: luma per pixel, chroma of each 2 x 2 block's mean colour.
    {
        std::vector<uint8_t> planar(kPixels * 3 / 2);
        const Sws sws(AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, kSwsAccurate);
        const Sws swsDefault(AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, kSwsDefault);
        auto peer = [&] {
            libyuv::ARGBToI420(f.bgra.data(), kW * 4, Frames::y(planar), kW, Frames::u(planar), kW / 2,
                               Frames::v(planar), kW / 2, kW, kH);
        };
        const SwsSide in = PackedSide(f.bgra.data(), kW * 4), to = I420Side(planar);
        std::vector<Side> s{
            {"style 2", Ours(cc, f.bgra.data(), planar.data(), kW * 4, kW, FormatCode::Rgb32, FormatCode::Yuv420p, 2),
             planar.data()},
            {Libyuv("ARGBToI420", true), peer, planar.data(), kSsse3},
            {Libyuv("ARGBToI420", false), peer, planar.data()},
            {kSwsDefaultName, swsDefault.Frame(in, to), planar.data()},
            {kSwsAccurateName, sws.Frame(in, to), planar.data()}};
        Interleave(s, rounds);
        Model m{std::vector<double>(kPixels * 3 / 2), std::vector<uint8_t>(kPixels * 3 / 2, 1)};
        for (size_t p = 0; p < kPixels; ++p) m.value[p] = Luma(f.bgra[p * 4 + 2], f.bgra[p * 4 + 1], f.bgra[p * 4]);
        for (uint32_t y = 0; y < kH / 2; ++y)
            for (uint32_t x = 0; x < kW / 2; ++x) {
                double sum[3] = {0, 0, 0};
                for (uint32_t k = 0; k < 4; ++k) {
                    const uint8_t* c = &f.bgra[((size_t(2 * y + k / 2)) * kW + 2 * x + k % 2) * 4];
                    for (int j = 0; j < 3; ++j) sum[j] += c[j] / 4.0;
                }
                const size_t c = size_t(y) * kW / 2 + x;
                Chroma(sum[2], sum[1], sum[0], m.value[kPixels + c], m.value[kPixels * 5 / 4 + c]);
            }
        Rows("BGRA -> I420", s, m);
    }
    // Premultiplying and un-premultiplying BGRA (Shape / Unshape's SIMD kernels) against libyuv's
    // attenuate and unattenuate; 4:2:2 + alpha plane to BGRA against libyuv's UYVY to ARGB followed by
    // its copy of an alpha plane into the ARGB (the same work in two passes).
    {
        std::vector<uint8_t> premul(f.bgra.size());
        libyuv::ARGBAttenuate(f.bgra.data(), kW * 4, premul.data(), kW * 4, kW, kH);
        auto shape = [&] { ShapePackedSse2(f.bgra.data(), out, kW, kH, kW * 4, kW * 4); };
        auto attenuate = [&] { libyuv::ARGBAttenuate(f.bgra.data(), kW * 4, out, kW * 4, kW, kH); };
        std::vector<Side> s{{"ShapePackedSse2", shape, out},
                            {Libyuv("ARGBAttenuate", true), attenuate, out, kSsse3},
                            {Libyuv("ARGBAttenuate", false), attenuate, out}};
        Interleave(s, rounds);
        Model shaped{std::vector<double>(kPixels * 4), std::vector<uint8_t>(kPixels * 4, 1)};
        for (size_t i = 0; i < kPixels * 4; ++i)
            shaped.value[i] = i % 4 == 3 ? f.bgra[i] : f.bgra[i] * f.bgra[i | 3] / 255.0;
        Rows("premultiply BGRA", s, shaped);

        auto unshape = [&] { UnshapeRgb32Sse2(premul.data(), out, kW, kH, kW * 4, kW * 4); };
        auto unattenuate = [&] { libyuv::ARGBUnattenuate(premul.data(), kW * 4, out, kW * 4, kW, kH); };
        std::vector<Side> u{{"UnshapeRgb32Sse2", unshape, out},
                            {Libyuv("ARGBUnattenuate", true), unattenuate, out, kSsse3},
                            {Libyuv("ARGBUnattenuate", false), unattenuate, out}};
        Interleave(u, rounds);
        // The exact quotient, capped at 255; a colour over alpha 0 is left out (no colour to recover).
        Model unshaped{std::vector<double>(kPixels * 4), std::vector<uint8_t>(kPixels * 4, 1)};
        for (size_t i = 0; i < kPixels * 4; ++i) {
            const double a = premul[i | 3];
            if (i % 4 == 3)
                unshaped.value[i] = a;
            else if (a == 0)
                unshaped.counts[i] = 0;
            else
                unshaped.value[i] = std::min(255.0, premul[i] * 255.0 / a);
        }
        Rows("un-premultiply BGRA", u, unshaped);

        const SimdParameterBlock b = BuildSimdParameterBlock(FormatCode::UyvyAlpha, FormatCode::Rgb32, nullptr, nullptr);
        auto twoPasses = [&] {
            libyuv::UYVYToARGB(f.uyvy.data(), kW * 2, out, kW * 4, kW, kH);
            libyuv::ARGBCopyYToAlpha(f.alpha.data(), kW, out, kW * 4, kW, kH);
        };
        std::vector<Side> a{{"ConvertUyvyAlphaToRgb32Mmx",
                             [&] {
                                 ConvertUyvyAlphaToRgb32Mmx(f.uyvy.data(), f.alpha.data(), out, kW, kH, kW * 2, kW,
                                                            kW * 4, b, true);
                             },
                             out},
                            {Libyuv("UYVYToARGB + ARGBCopyYToAlpha", true), twoPasses, out, kSsse3},
                            {Libyuv("UYVYToARGB + ARGBCopyYToAlpha", false), twoPasses, out}};
        Interleave(a, rounds);
        const uint8_t* uy = f.uyvy.data();
        Rows("UYVY + alpha -> BGRA", a,
             RgbModel(
                 [uy](uint32_t x, uint32_t y, double& l, double& cb, double& cr) {
                     const uint8_t* p = uy + (size_t(y) * kW + (x & ~1u)) * 2;
                     l = uy[(size_t(y) * kW + x) * 2 + 1], cb = p[0], cr = p[2];
                 },
                 f.alpha.data()));
    }
    // Same-layout copies against a memcpy of each line.
    {
        auto lines = [out](const std::vector<uint8_t>& src, uint32_t bytes) {
            return [&src, out, bytes] {
                for (uint32_t y = 0; y < kH; ++y) std::memcpy(out + size_t(y) * bytes, &src[size_t(y) * bytes], bytes);
            };
        };
        std::vector<Side> rgb{
            {"style 2", Ours(cc, f.bgra.data(), out, kW * 4, kW * 4, FormatCode::Rgb32, FormatCode::Rgb32, 2), out},
            {"memcpy of each line", lines(f.bgra, kW * 4), out}};
        std::vector<Side> uyvy{
            {"style 2", Ours(cc, f.uyvy.data(), out, kW * 2, kW * 2, FormatCode::Uyvy, FormatCode::Uyvy, 2), out},
            {"memcpy of each line", lines(f.uyvy, kW * 2), out}};
        Interleave(rgb, rounds);
        Interleave(uyvy, rounds);
        Model rgbCopy{std::vector<double>(f.bgra.begin(), f.bgra.end()), std::vector<uint8_t>(kPixels * 4, 1)};
        Model uyvyCopy{std::vector<double>(f.uyvy.begin(), f.uyvy.end()), std::vector<uint8_t>(kPixels * 2, 1)};
        Rows("copy BGRA frame", rgb, rgbCopy);
        Rows("copy UYVY frame", uyvy, uyvyCopy);
    }
    return 0;
}
