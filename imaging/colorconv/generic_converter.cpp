// The generic per-pixel converter (processing style 6 and the last fallback of style 5): every pixel
// unpacked, through one matrix step in and one out chosen by the levels of both formats, packed.
#include "imaging/colorconv/color_space_converter.h"
#include "imaging/colorconv/conversion_matrix.h"
#include "imaging/colorconv/kernel_util.h"
#include "imaging/colorconv/scalar_kernels.h"

namespace Oru {

namespace {

using F = FormatCode;
using namespace kernel;

struct Unpacked {
    uint8_t b = 0, g = 0, r = 0, a = 255, y = 16, cb = 128, cr = 128;
};

struct MatrixSet {
    double m[4][4];
    double o[2][4];
};

bool IsStudioRgb(F code) { return code == F::Rgb32StudioClamped || code == F::Rgb32Studio; }
bool IsClampedRgb(F code) { return code == F::Rgb32Clamped || code == F::Rgb32StudioClamped; }

bool IsYcc(F code) {
    switch (code) {
        case F::Uyva: case F::Uyvy: case F::Yuv420p: case F::Yuv422p: case F::Yuv420pInterlaced: case F::Yuv411p:
        case F::Yuy2: case F::Yuv422Block: case F::Yuva: case F::UyvaPremul: case F::UyvyAlphaPremul:
        case F::UyvyAlpha: case F::UyvyMono: case F::UyvyAlphaMono: case F::Uyv24: case F::UyvyAlphaPremulMono:
        case F::YuvaPremul: case F::Yuv24:
            return true;
        default:
            return false;
    }
}

// Formats with an unpack and a store rule.
bool HasRules(F code) {
    switch (code) {
        case F::Rgb32: case F::Rgb32Clamped: case F::Rgb32StudioClamped: case F::Rgb32Studio: case F::Rgb32Premul:
        case F::Rgb32PremulDesc2: case F::Uyva: case F::UyvaPremul: case F::Uyvy: case F::UyvyMono:
        case F::Yuv420p: case F::Yuv422p: case F::Yuv411p: case F::Rgb24: case F::Yuy2: case F::Yuv422Block:
        case F::Yuva: case F::YuvaPremul: case F::Uyv24: case F::Yuv24:
            return true;
        default:
            return false;
    }
}

struct Planes {
    uint8_t* const* p;
    const int32_t* pitch;
    uint8_t* row(int plane, uint32_t y) const { return Row(p[plane], y, pitch[plane]); }
};

inline uint32_t BlockColumn(uint32_t x) { return (x & ~15u) + ((x / 2) % 8); }

// A source without alpha gives every pixel the converter's alpha byte, as every engine does.
Unpacked UnpackPixel(F code, const Planes& s, uint32_t x, uint32_t y, uint8_t alpha) {
    Unpacked u;
    u.a = alpha;
    switch (code) {
        case F::Rgb32: case F::Rgb32Clamped: case F::Rgb32StudioClamped: case F::Rgb32Studio: case F::Rgb32Premul:
        case F::Rgb32PremulDesc2: {
            const uint8_t* p = s.row(0, y) + 4 * x;
            u.b = p[0], u.g = p[1], u.r = p[2], u.a = p[3];
            break;
        }
        case F::Uyva: case F::UyvaPremul: {
            const uint8_t* p = s.row(0, y) + 4 * x;
            u.cb = p[0], u.y = p[1], u.cr = p[2], u.a = p[3];
            break;
        }
        case F::Yuva: case F::YuvaPremul: {
            const uint8_t* p = s.row(0, y) + 4 * x;
            u.y = p[0], u.cb = p[1], u.cr = p[2], u.a = p[3];
            break;
        }
        case F::Uyvy: case F::UyvyMono: {
            const uint8_t* p = s.row(0, y) + 4 * (x / 2);
            u.cb = p[0], u.cr = p[2], u.y = p[(x & 1) ? 3 : 1];
            break;
        }
        case F::Yuy2: {
            const uint8_t* p = s.row(0, y) + 4 * (x / 2);
            u.cb = p[1], u.cr = p[3], u.y = p[(x & 1) ? 2 : 0];
            break;
        }
        case F::Yuv420p:
            u.y = s.row(0, y)[x], u.cb = s.row(1, y / 2)[x / 2], u.cr = s.row(2, y / 2)[x / 2];
            break;
        case F::Yuv422p:
            u.y = s.row(0, y)[x], u.cb = s.row(1, y)[x / 2], u.cr = s.row(2, y)[x / 2];
            break;
        case F::Yuv411p:
            u.y = s.row(0, y)[x], u.cb = s.row(1, y)[x / 4], u.cr = s.row(2, y)[x / 4];
            break;
        case F::Yuv422Block:
            u.y = s.row(0, y)[x], u.cb = s.row(1, y)[BlockColumn(x)], u.cr = s.row(2, y)[BlockColumn(x) + 8];
            break;
        case F::Rgb24: {
            const uint8_t* p = s.row(0, y) + 3 * x;
            u.b = p[0], u.g = p[1], u.r = p[2];
            break;
        }
        case F::Uyv24: {
            const uint8_t* p = s.row(0, y) + 3 * x;
            u.cb = p[0], u.y = p[1], u.cr = p[2];
            break;
        }
        case F::Yuv24: {
            const uint8_t* p = s.row(0, y) + 3 * x;
            u.y = p[0], u.cb = p[1], u.cr = p[2];
            break;
        }
        default:
            break;
    }
    return u;
}

void TransformPixel(F code, const Unpacked& u, const MatrixSet& set, float out[4]) {
    const bool ycc = IsYcc(code);
    const double in[4] = {double(ycc ? u.cb : u.b), double(ycc ? u.y : u.g), double(ycc ? u.cr : u.r), double(u.a)};
    for (int i = 0; i < 3; ++i)
        out[i] = float(set.m[i][0] * (in[0] + set.o[0][0]) + set.m[i][1] * (in[1] + set.o[0][1]) +
                       set.m[i][2] * (in[2] + set.o[0][2]) + set.o[1][i]);
    out[3] = float(in[3] + set.o[0][3] + set.o[1][3]);
}

Unpacked PackPixel(F code, const float in4[4], const MatrixSet& set) {
    double v[4];
    for (int i = 0; i < 3; ++i)
        v[i] = set.m[i][0] * (in4[0] + set.o[0][0]) + set.m[i][1] * (in4[1] + set.o[0][1]) +
               set.m[i][2] * (in4[2] + set.o[0][2]) + set.o[1][i];
    v[3] = double(in4[3]) + set.o[0][3] + set.o[1][3];
    Unpacked p;
    uint8_t b[4];
    for (int k = 0; k < 4; ++k) b[k] = ClampByte(v[k]);
    if (IsYcc(code))
        p.cb = b[0], p.y = b[1], p.cr = b[2];
    else
        p.b = b[0], p.g = b[1], p.r = b[2];
    p.a = b[3];
    return p;
}

void StorePixel(F code, const Planes& d, uint32_t x, uint32_t y, const Unpacked& u) {
    switch (code) {
        case F::Rgb32: case F::Rgb32Clamped: case F::Rgb32StudioClamped: case F::Rgb32Studio: case F::Rgb32Premul:
        case F::Rgb32PremulDesc2:
            Store32(d.row(0, y) + 4 * x, Word(u.b, u.g, u.r, u.a));
            break;
        case F::Uyva: case F::UyvaPremul:
            Store32(d.row(0, y) + 4 * x, Word(u.cb, u.y, u.cr, u.a));
            break;
        case F::Yuva: case F::YuvaPremul:
            Store32(d.row(0, y) + 4 * x, Word(u.y, u.cb, u.cr, u.a));
            break;
        case F::Uyvy: case F::UyvyMono: {
            uint8_t* p = d.row(0, y) + 4 * (x / 2);
            if (x & 1) {
                p[3] = u.y;
            } else {
                p[0] = u.cb, p[1] = u.y, p[2] = u.cr;
            }
            break;
        }
        case F::Yuy2: {
            uint8_t* p = d.row(0, y) + 4 * (x / 2);
            if (x & 1) {
                p[2] = u.y;
            } else {
                p[0] = u.y, p[1] = u.cb, p[3] = u.cr;
            }
            break;
        }
        case F::Yuv420p:
            d.row(0, y)[x] = u.y;
            if (!(x & 1) && !(y & 1)) d.row(1, y / 2)[x / 2] = u.cb, d.row(2, y / 2)[x / 2] = u.cr;
            break;
        case F::Yuv422p:
            d.row(0, y)[x] = u.y;
            if (!(x & 1)) d.row(1, y)[x / 2] = u.cb, d.row(2, y)[x / 2] = u.cr;
            break;
        case F::Yuv411p:
            d.row(0, y)[x] = u.y;
            if (!(x & 3)) d.row(1, y)[x / 4] = u.cb, d.row(2, y)[x / 4] = u.cr;
            break;
        case F::Yuv422Block:
            d.row(0, y)[x] = u.y;
            if (!(x & 1)) d.row(1, y)[BlockColumn(x)] = u.cb, d.row(2, y)[BlockColumn(x) + 8] = u.cr;
            break;
        case F::Rgb24:
            StorePixel24(d.p[0], x + 1, y + 1, d.pitch[0], x, y, Word(u.b, u.g, u.r, 0));
            break;
        case F::Uyv24:
            StorePixel24(d.p[0], x + 1, y + 1, d.pitch[0], x, y, Word(u.cb, u.y, u.cr, 0));
            break;
        case F::Yuv24:
            StorePixel24(d.p[0], x + 1, y + 1, d.pitch[0], x, y, Word(u.y, u.cb, u.cr, 0));
            break;
        default:
            break;
    }
}

inline uint8_t ClampStudio(uint8_t v) { return v < 16 ? 16 : v > 235 ? 235 : v; }

// A diagonal step between the RGB ranges: in' = (in + pre) * scale + post on B, G and R.
void RangeStep(MatrixSet& set, double pre, double scale, double post) {
    set = MatrixSet{};
    for (int i = 0; i < 4; ++i) set.m[i][i] = i < 3 ? scale : 1.0;
    for (int i = 0; i < 3; ++i) set.o[0][i] = pre, set.o[1][i] = post;
}

// The two matrix sets of a pair, by the levels of both sides: YCbCr to YCbCr passes through as it
// is; RGB and YCbCr meet through the one BT.601 matrix of their ranges, as the kernel engines
// convert them; two RGB ranges meet by a range step on the way in, so that the intermediate,
// stored in single precision, lands on a whole level where the exact result is one (white 235
// from 255, 255 from 235).
void SetsOfPair(F source, F destination, MatrixSet& in, MatrixSet& out) {
    BuildConversionMatrix(in.m, in.o, ConversionIdentity);
    BuildConversionMatrix(out.m, out.o, ConversionIdentity);
    if (source == destination) return;
    const bool yccIn = IsYcc(source), yccOut = IsYcc(destination);
    if (yccIn && !yccOut)
        BuildConversionMatrix(in.m, in.o, IsStudioRgb(destination) ? ConversionYccToStudioRgb : ConversionYccToFullRgb);
    else if (!yccIn && yccOut)
        BuildConversionMatrix(out.m, out.o, IsStudioRgb(source) ? ConversionStudioRgbToYcc : ConversionFullRgbToYcc);
    else if (!yccIn && IsStudioRgb(source) != IsStudioRgb(destination))
        IsStudioRgb(source) ? RangeStep(in, -16.0, 255.0 / 219.0, 0.0) : RangeStep(in, 0.0, 219.0 / 255.0, 16.0);
}

}  // namespace

int32_t ColorSpaceConverter::ConvertPixelsGeneric() {
    if (!srcPlanes_[0] || !dstPlanes_[0]) return kMissingImageOrPlane;
    if (width_ & 0x80000000u) return kImagesDisagree;
    // A format without unpack or store rules would convert to defaults or store nothing while
    // answering success: such pairs are refused.
    if (!HasRules(srcFormat_) || !HasRules(dstFormat_)) return kUnsupportedPair;
    MatrixSet in{}, out{};
    SetsOfPair(srcFormat_, dstFormat_, in, out);
    // Clamped RGB reads and writes 16..235, as the kernels of the clamped pairs read it; a copy to
    // the same code keeps its bytes, as every other engine's copy does.
    const bool clampIn = IsClampedRgb(srcFormat_) && srcFormat_ != dstFormat_;
    const bool clampOut = IsClampedRgb(dstFormat_) && srcFormat_ != dstFormat_;
    const Planes s{srcPlanes_, srcPitches_}, d{dstPlanes_, dstPitches_};
    auto unpack = [&](uint32_t x, uint32_t y) {
        Unpacked u = UnpackPixel(srcFormat_, s, x, y, alphaByte_);
        if (clampIn) u.b = ClampStudio(u.b), u.g = ClampStudio(u.g), u.r = ClampStudio(u.r);
        return u;
    };
    // A packed 4:2:2 pair takes the chroma of its mean colour (of its mean Cb and Cr from YCbCr), as
    // every other engine gives it.
    const bool pairs = dstFormat_ == F::Uyvy || dstFormat_ == F::UyvyMono || dstFormat_ == F::Yuy2;
    for (uint32_t y = 0; y < height_; ++y)
        for (uint32_t x = 0; x < width_; ++x) {
            float mid[4];
            TransformPixel(srcFormat_, unpack(x, y), in, mid);
            Unpacked packed = PackPixel(dstFormat_, mid, out);
            if (pairs && !(x & 1) && x + 1 < width_) {
                float next[4], mean[4];
                TransformPixel(srcFormat_, unpack(x + 1, y), in, next);
                for (int i = 0; i < 4; ++i) mean[i] = (mid[i] + next[i]) / 2;
                const Unpacked chroma = PackPixel(dstFormat_, mean, out);
                packed.cb = chroma.cb;
                packed.cr = chroma.cr;
            }
            if (clampOut)
                packed.b = ClampStudio(packed.b), packed.g = ClampStudio(packed.g), packed.r = ClampStudio(packed.r);
            StorePixel(dstFormat_, d, x, y, packed);
        }
    return kSuccess;
}

}  // namespace Oru
