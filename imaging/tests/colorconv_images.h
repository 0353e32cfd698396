// Test images of every format the converter classifies, and a BT.601 model of each format written
// from the format descriptions (independent of the converter's matrices and kernels).
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "imaging/colorconv/color_space_converter.h"

namespace colortest {

using Oru::FormatCode;

// Builds the descriptor for a code by starting from straight 32-bit RGB and replacing the layout
// where the code differs. Codes that differ only in levels or in the monochrome mark share a
// descriptor here, and MarkAs tells them apart afterwards.
inline Oru::ImageDescriptor Describe(FormatCode code, uint32_t w, uint32_t h, Oru::OriginEnum origin = Oru::TopDown) {
    using namespace Oru;
    struct Layout {
        ColorSpaceEnum cs;
        AggregateChannelSamplingEnum s;
        ComponentOrderEnum o;
        PixelPackingEnum p;
        ShapedEnum shaped;
        ScanStyleEnum scan;
    };
    // Also the result for a code that the switch does not list.
    Layout l{ColorSpaceRGB, Sampling4444, OrderRGB, Packed, Straight, Progressive};
    switch (code) {
        case FormatCode::Rgb32: case FormatCode::Rgb32Clamped: case FormatCode::Rgb32StudioClamped:
        case FormatCode::Rgb32Studio:
            break;
        // Shaped marks premultiplied alpha in this table; the other Premul codes use it the same
        // way.
        case FormatCode::Rgb32Premul: l.shaped = Shaped; break;
        case FormatCode::Uyva: l = {ColorSpaceYCrCb, Sampling4444, OrderCbYCr, Packed, Straight, Progressive}; break;
        case FormatCode::UyvaPremul: l = {ColorSpaceYCrCb, Sampling4444, OrderCbYCr, Packed, Shaped, Progressive}; break;
        case FormatCode::Uyvy: case FormatCode::UyvyMono: l = {ColorSpaceYCrCb, Sampling422, OrderCbYCr, Packed, Straight, Progressive}; break;
        case FormatCode::Yuy2: l = {ColorSpaceYCrCb, Sampling422, OrderYCbCr422, Packed, Straight, Progressive}; break;
        case FormatCode::Yuv420p: l = {ColorSpaceYCrCb, Sampling420, OrderPlanar, Planar, Straight, Progressive}; break;
        // Differs from progressive 4:2:0 in the scan style alone; that is what makes lines of one
        // field share chroma, as in Access::InterlacedRow.
        case FormatCode::Yuv420pInterlaced:
            l = {ColorSpaceYCrCb, Sampling420, OrderPlanar, Planar, Straight, InterlacedEvenFirst};
            break;
        case FormatCode::Yuv422p: l = {ColorSpaceYCrCb, Sampling422, OrderPlanar, Planar, Straight, Progressive}; break;
        case FormatCode::Yuv411p: l = {ColorSpaceYCrCb, Sampling411, OrderPlanar, Planar, Straight, Progressive}; break;
        // Planar 4:2:2 with another component order: chroma is stored in blocks of 8 bytes, as
        // ReadYccBytes shows.
        case FormatCode::Yuv422Block:
            l = {ColorSpaceYCrCb, Sampling422, OrderPlanarBlock, Planar, Straight, Progressive};
            break;
        case FormatCode::Rgb24: l = {ColorSpaceRGB, Sampling444, OrderRGB, Packed, Straight, Progressive}; break;
        case FormatCode::Yuva: l = {ColorSpaceYCrCb, Sampling4444, OrderYCbCr, Packed, Straight, Progressive}; break;
        case FormatCode::YuvaPremul: l = {ColorSpaceYCrCb, Sampling4444, OrderYCbCr, Packed, Shaped, Progressive}; break;
        // 4:2:2 with an alpha sample for each pixel, which the model reads and writes in plane 3.
        case FormatCode::UyvyAlpha: case FormatCode::UyvyAlphaMono:
            l = {ColorSpaceYCrCb, Sampling4224, OrderCbYCr, Packed, Straight, Progressive};
            break;
        case FormatCode::UyvyAlphaPremul: case FormatCode::UyvyAlphaPremulMono:
            l = {ColorSpaceYCrCb, Sampling4224, OrderCbYCr, Packed, Shaped, Progressive};
            break;
        case FormatCode::Uyv24: l = {ColorSpaceYCrCb, Sampling444, OrderCbYCr, Packed, Straight, Progressive}; break;
        case FormatCode::Yuv24: l = {ColorSpaceYCrCb, Sampling444, OrderYCbCr, Packed, Straight, Progressive}; break;
        case FormatCode::Single8: l = {ColorSpaceAlpha, Sampling4444, OrderRGB, Packed, Straight, Progressive}; break;
        default: break;
    }
    return ImageDescriptor(w, h, l.cs, l.s, l.o, l.p, l.scan, FieldPackingDefault, origin, 1.0f, l.shaped);
}

// Sets the levels and the colour a described image needs to classify as `code`.
inline void MarkAs(Oru::Image& image, FormatCode code) {
    // Levels are fractions of the 8-bit range: 16 / 255 is about 0.063 and 235 / 255 about 0.922.
    const float lo = 16.0f / 255, hi = 235.0f / 255;
    for (uint32_t c = 0; c < 2; ++c) {
        if (code == FormatCode::Rgb32Clamped) image.SetClampLowAndHighLevel(lo, hi, c);
        // This code needs both pairs of levels. With the clamp levels alone the image stands for
        // Rgb32Clamped, and with black and white alone for Rgb32Studio.
        if (code == FormatCode::Rgb32StudioClamped) {
            image.SetBlackAndWhiteLevel(lo, hi, c);
            image.SetClampLowAndHighLevel(lo, hi, c);
        }
        if (code == FormatCode::Rgb32Studio) image.SetBlackAndWhiteLevel(lo, hi, c);
    }
    if (code == FormatCode::UyvyMono || code == FormatCode::UyvyAlphaMono || code == FormatCode::UyvyAlphaPremulMono)
        image.SetColor(Oru::ColorMonochrome);
}

// An image that classifies as `code` (levels set where the code depends on them).
inline std::unique_ptr<Oru::Image> MakeImage(FormatCode code, uint32_t w, uint32_t h,
                                             Oru::OriginEnum origin = Oru::TopDown) {
    auto image = std::make_unique<Oru::Image>(Describe(code, w, h, origin), 64, 16);
    // The descriptor cannot carry levels or colour, so the marks go on the finished image.
    MarkAs(*image, code);
    return image;
}

// ---- The model: BT.601 with Kr 0.299, Kb 0.114; studio Y 16..235, chroma 16..240. ----

struct Rgba {
    double r, g, b, a;  // full-range 0..255, straight (not premultiplied)
};

// Limits a model value to the byte range without rounding it, so the model keeps its fractions
// until Byte stores them.
inline double Clamp255(double v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The divisors follow from the weights: 1.772 = 2 * (1 - 0.114) and 1.402 = 2 * (1 - 0.299). White
// gives Y 235 with both chromas at 128; pure blue has l = 29.07, so cb = 128 + 224 * 225.93 /
// 1.772 / 255 = 240. Alpha is ignored, and premultiplying is left to WritePixel.
inline void RgbToYcc(const Rgba& p, double& y, double& cb, double& cr) {
    const double l = 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
    y = 16 + 219 * l / 255;
    cb = 128 + 224 * (p.b - l) / 1.772 / 255;
    cr = 128 + 224 * (p.r - l) / 1.402 / 255;
}

inline Rgba YccToRgb(double y, double cb, double cr, double a) {
    const double l = (y - 16) * 255 / 219, u = (cb - 128) * 255 / 224, v = (cr - 128) * 255 / 224;
    return {Clamp255(l + 1.402 * v), Clamp255(l - 0.114 * 1.772 / 0.587 * u - 0.299 * 1.402 / 0.587 * v),
            Clamp255(l + 1.772 * u), a};
}

// Bytes of one pixel for the model: where each sample of a format lives.
struct Access {
    // Borrowed pointers: they are usable only while the image they came from is alive.
    uint8_t* planes[4];
    int32_t pitch[4];
    uint32_t chromaRows;  // rows of a vertically halved chroma plane (interlaced 4:2:0 holds to its last)
    // Here x is a byte offset, not a pixel index, so callers multiply by the pixel size first. The
    // row offset is worked out in signed 64 bits, which keeps a negative pitch correct.
    uint8_t* at(int plane, uint32_t x, uint32_t y) const { return planes[plane] + int64_t(y) * pitch[plane] + x; }
    // The chroma row of line y with interlaced chroma: lines y and y + 2 of one field share a row.
    uint32_t InterlacedRow(uint32_t y) const {
        const uint32_t r = 2 * (y / 4) + (y % 2);
        return chromaRows && r >= chromaRows ? chromaRows - 1 : r;
    }
};

inline Access AccessOf(Oru::Image& image) {
    Oru::ImageView v(&image);
    // Zeroed first, so planes the image does not have stay null and chromaRows stays 0 for a
    // one-channel image.
    Access a{};
    for (uint32_t i = 0; i < image.GetNumberOfChannels() && i < 4; ++i) {
        a.planes[i] = v.GetMemoryPointer(i);
        a.pitch[i] = v.GetPitch(i);
    }
    if (image.GetNumberOfChannels() > 1) a.chromaRows = image.GetHeight(1);
    return a;
}

// Rgb32PremulDesc2 is not in this list; ReadPixel divides it in its own RGB branch.
inline bool IsPremultiplied(FormatCode c) {
    return c == FormatCode::Rgb32Premul || c == FormatCode::UyvaPremul || c == FormatCode::UyvyAlphaPremul ||
           c == FormatCode::YuvaPremul || c == FormatCode::UyvyAlphaPremulMono;
}
// Rgb32Clamped is left out: its values are limited to a range but not rescaled, so black is still
// 0.
inline bool IsStudioRgb(FormatCode c) {
    return c == FormatCode::Rgb32Studio || c == FormatCode::Rgb32StudioClamped;
}
// Tells whether the format stores alpha. For the others the model reads 255, so a caller can use
// this to decide if alpha is worth comparing.
inline bool HasAlpha(FormatCode c) {
    switch (c) {
        case FormatCode::Rgb32: case FormatCode::Rgb32Clamped: case FormatCode::Rgb32StudioClamped:
        case FormatCode::Rgb32Studio: case FormatCode::Rgb32Premul: case FormatCode::Uyva: case FormatCode::UyvaPremul:
        case FormatCode::Yuva: case FormatCode::YuvaPremul: case FormatCode::UyvyAlpha:
        case FormatCode::UyvyAlphaPremul: case FormatCode::UyvyAlphaMono: case FormatCode::UyvyAlphaPremulMono:
            return true;
        default:
            return false;
    }
}

// The stored Y, Cb, Cr (and alpha: 255 where the format has none) of pixel (x, y) of a YCbCr
// format, as the bytes hold them (premultiplied formats not divided); false for the RGB formats.
inline bool ReadYccBytes(FormatCode c, const Access& a, uint32_t x, uint32_t y, double& Y, double& U, double& V,
                         double& A) {
    using F = FormatCode;
    // The monochrome codes have the byte layout of their colour counterparts, so they are folded
    // together before the switch.
    if (c == F::UyvyMono) c = F::Uyvy;
    if (c == F::UyvyAlphaMono) c = F::UyvyAlpha;
    if (c == F::UyvyAlphaPremulMono) c = F::UyvyAlphaPremul;
    // Set before the switch, so a false return still leaves opaque black in the outputs, and
    // formats without alpha keep 255.
    Y = 16, U = 128, V = 128, A = 255;
    switch (c) {
        case F::Uyva: case F::UyvaPremul: {
            const uint8_t* p = a.at(0, 4 * x, y);
            U = p[0], Y = p[1], V = p[2], A = p[3];
            return true;
        }
        case F::Yuva: case F::YuvaPremul: {
            const uint8_t* p = a.at(0, 4 * x, y);
            Y = p[0], U = p[1], V = p[2], A = p[3];
            return true;
        }
        case F::Uyv24: {
            const uint8_t* p = a.at(0, 3 * x, y);
            U = p[0], Y = p[1], V = p[2];
            return true;
        }
        case F::Yuv24: {
            const uint8_t* p = a.at(0, 3 * x, y);
            Y = p[0], U = p[1], V = p[2];
            return true;
        }
        case F::Uyvy: case F::UyvyAlpha: case F::UyvyAlphaPremul: {
            // Two pixels share 4 bytes. Pixel 5 belongs to the pair at byte 8 and takes its Y from
            // byte 11; pixel 4 takes it from byte 9.
            const uint8_t* p = a.at(0, 4 * (x / 2), y);
            U = p[0], V = p[2], Y = p[(x & 1) ? 3 : 1];
            if (c != F::Uyvy) A = *a.at(3, x, y);
            return true;
        }
        case F::Yuy2: {
            // The same pairs as Uyvy with luma first: pixel 5 takes its Y from byte 10.
            const uint8_t* p = a.at(0, 4 * (x / 2), y);
            U = p[1], V = p[3], Y = p[(x & 1) ? 2 : 0];
            return true;
        }
        case F::Yuv420p:
            Y = *a.at(0, x, y), U = *a.at(1, x / 2, y / 2), V = *a.at(2, x / 2, y / 2);
            return true;
        case F::Yuv420pInterlaced: {
            const uint32_t cy = a.InterlacedRow(y);
            Y = *a.at(0, x, y), U = *a.at(1, x / 2, cy), V = *a.at(2, x / 2, cy);
            return true;
        }
        case F::Yuv422p:
            Y = *a.at(0, x, y), U = *a.at(1, x / 2, y), V = *a.at(2, x / 2, y);
            return true;
        case F::Yuv411p:
            Y = *a.at(0, x, y), U = *a.at(1, x / 4, y), V = *a.at(2, x / 4, y);
            return true;
        case F::Yuv422Block: {
            // A chroma row is laid out in 16-byte groups, one for each 16 pixels: 8 bytes of Cb,
            // then 8 of Cr. Pixel 18 gives col = 16 + 9 % 8 = 17, so Cb is at byte 17 and Cr at
            // byte 25.
            const uint32_t col = (x & ~15u) + (x / 2) % 8;
            Y = *a.at(0, x, y), U = *a.at(1, col, y), V = *a.at(2, col + 8, y);
            return true;
        }
        default:
            return false;
    }
}

// Reads pixel (x, y) of an image of the given format as straight full-range RGBA.
inline Rgba ReadPixel(FormatCode c, const Access& a, uint32_t x, uint32_t y) {
    using F = FormatCode;
    // A monochrome mark changes no byte's meaning; one component is read as a grey level.
    if (c == F::UyvyMono) c = F::Uyvy;
    if (c == F::UyvyAlphaMono) c = F::UyvyAlpha;
    if (c == F::UyvyAlphaPremulMono) c = F::UyvyAlphaPremul;
    // Handled before ReadYccBytes, because the byte is a full-range grey level and must not go
    // through the studio-range conversion.
    if (c == F::Single8) {
        const double v = *a.at(0, x, y);
        return {v, v, v, 255};
    }
    double Y = 16, U = 128, V = 128, A = 255;
    if (!ReadYccBytes(c, a, x, y, Y, U, V, A)) {
        double R = 0, G = 0, B = 0;
        if (c == F::Rgb24) {
            const uint8_t* p = a.at(0, 3 * x, y);
            B = p[0], G = p[1], R = p[2];
        } else if (c == F::Rgb32 || c == F::Rgb32Clamped || c == F::Rgb32StudioClamped || c == F::Rgb32Studio ||
                   c == F::Rgb32Premul || c == F::Rgb32PremulDesc2) {
            const uint8_t* p = a.at(0, 4 * x, y);
            B = p[0], G = p[1], R = p[2], A = p[3];
        } else {
            return YccToRgb(Y, U, V, A);  // a code without bytes to read: the defaults
        }
        // Stretches 16..235 to 0..255. Stored values outside that range overshoot and are limited
        // by the clamps on return.
        if (IsStudioRgb(c)) R = (R - 16) * 255 / 219, G = (G - 16) * 255 / 219, B = (B - 16) * 255 / 219;
        if (c == F::Rgb32Premul || c == F::Rgb32PremulDesc2) {
            // Undoes the premultiplication: a stored 64 with alpha 128 becomes 64 * 255 / 128 =
            // 127.5. Alpha 0 gives black instead of a division by zero.
            const double k = A ? 255 / A : 0;
            R *= k, G *= k, B *= k;
        }
        return {Clamp255(R), Clamp255(G), Clamp255(B), A};
    }
    if (c == F::UyvyAlphaPremul) {
        // The pair's chroma was premultiplied by its even pixel's alpha.
        const double a0 = *a.at(3, x & ~1u, y);
        // Chroma is scaled about its neutral value 128, not about 0: a stored 160 with even alpha
        // 128 becomes 128 + 32 * 255 / 128 = 191.75. With alpha 0 the colour is lost, so neutral
        // is returned.
        U = a0 ? 128 + (U - 128) * 255 / a0 : 128;
        V = a0 ? 128 + (V - 128) * 255 / a0 : 128;
        // Unlike the chroma, luma was scaled by the pixel's own alpha, and about 16, which is
        // black.
        Y = A ? 16 + (Y - 16) * 255 / A : 16;
        return YccToRgb(Y, U, V, A);
    }
    // UyvyAlphaPremul has already returned above, so the formats that reach this have their own
    // chroma and alpha in each pixel, and one alpha serves the three samples.
    if (IsPremultiplied(c)) {
        Y = A ? 16 + (Y - 16) * 255 / A : 16;
        U = A ? 128 + (U - 128) * 255 / A : 128;
        V = A ? 128 + (V - 128) * 255 / A : 128;
    }
    return YccToRgb(Y, U, V, A);
}

// Rounds to the nearest value. Clamping first keeps the cast from wrapping: 255.6 is stored as
// 255, not 0.
inline uint8_t Byte(double v) { return uint8_t(std::lround(Clamp255(v))); }

// Writes a straight full-range RGBA pixel in the given format (chroma of shared samples from the
// pixel that writes last; the test pictures are smooth, so this is their value).
inline void WritePixel(FormatCode c, const Access& a, uint32_t x, uint32_t y, const Rgba& p) {
    using F = FormatCode;
    if (c == F::UyvyMono) c = F::Uyvy;
    if (c == F::UyvyAlphaMono) c = F::UyvyAlpha;
    if (c == F::UyvyAlphaPremulMono) c = F::UyvyAlphaPremul;
    // Stores full-range luma with no 16..235 scaling, which matches ReadPixel returning the byte
    // unchanged as grey.
    if (c == F::Single8) {
        *a.at(0, x, y) = Byte(0.299 * p.r + 0.587 * p.g + 0.114 * p.b);
        return;
    }
    double Y, U, V;
    RgbToYcc(p, Y, U, V);
    const double A = p.a;
    // Scales toward black (16) and neutral (128), the reverse of the division in ReadPixel. At
    // alpha 0 the stored values are exactly 16, 128, 128.
    if (IsPremultiplied(c)) {
        Y = 16 + (Y - 16) * A / 255, U = 128 + (U - 128) * A / 255, V = 128 + (V - 128) * A / 255;
    }
    // Writes blue, green, red and leaves alpha to the caller, since Rgb24 has no fourth byte and
    // writing one would hit the next pixel.
    auto rgb = [&](uint8_t* q) {
        double r = p.r, g = p.g, b = p.b;
        // Full-range 255 becomes 235 and 0 becomes 16; ReadPixel undoes this.
        if (IsStudioRgb(c)) r = 16 + r * 219 / 255, g = 16 + g * 219 / 255, b = 16 + b * 219 / 255;
        if (c == F::Rgb32Premul) r = r * A / 255, g = g * A / 255, b = b * A / 255;
        q[0] = Byte(b), q[1] = Byte(g), q[2] = Byte(r);
    };
    switch (c) {
        case F::Rgb32: case F::Rgb32Clamped: case F::Rgb32StudioClamped: case F::Rgb32Studio: case F::Rgb32Premul: {
            uint8_t* q = a.at(0, 4 * x, y);
            rgb(q);
            q[3] = Byte(A);
            break;
        }
        case F::Rgb24: rgb(a.at(0, 3 * x, y)); break;
        case F::Uyva: case F::UyvaPremul: {
            uint8_t* q = a.at(0, 4 * x, y);
            q[0] = Byte(U), q[1] = Byte(Y), q[2] = Byte(V), q[3] = Byte(A);
            break;
        }
        case F::Yuva: case F::YuvaPremul: {
            uint8_t* q = a.at(0, 4 * x, y);
            q[0] = Byte(Y), q[1] = Byte(U), q[2] = Byte(V), q[3] = Byte(A);
            break;
        }
        case F::Uyv24: {
            uint8_t* q = a.at(0, 3 * x, y);
            q[0] = Byte(U), q[1] = Byte(Y), q[2] = Byte(V);
            break;
        }
        case F::Yuv24: {
            uint8_t* q = a.at(0, 3 * x, y);
            q[0] = Byte(Y), q[1] = Byte(U), q[2] = Byte(V);
            break;
        }
        case F::Uyvy: case F::UyvyAlpha: case F::UyvyAlphaPremul: {
            uint8_t* q = a.at(0, 4 * (x / 2), y);
            if (c == F::UyvyAlphaPremul) {
                // Chroma and Y0 go with the even pixel's alpha, Y1 with its own.
                double y0, u0, v0;
                RgbToYcc(p, y0, u0, v0);
                Y = 16 + (y0 - 16) * A / 255;
            }
            q[(x & 1) ? 3 : 1] = Byte(Y);
            // Only the even pixel stores the pair's chroma, so in the premultiplied format it
            // carries that pixel's alpha, the one ReadPixel divides by. If odd pixels wrote it
            // too, the two would disagree wherever alpha changes within a pair.
            if (!(x & 1)) q[0] = Byte(U), q[2] = Byte(V);
            if (c != F::Uyvy) *a.at(3, x, y) = Byte(A);
            break;
        }
        case F::Yuy2: {
            uint8_t* q = a.at(0, 4 * (x / 2), y);
            q[(x & 1) ? 2 : 0] = Byte(Y);
            // As in Uyvy, the pair's chroma comes from the even pixel, whatever order the pixels
            // are written in.
            if (!(x & 1)) q[1] = Byte(U), q[3] = Byte(V);
            break;
        }
        case F::Yuv420p: case F::Yuv420pInterlaced: case F::Yuv422p: case F::Yuv411p: case F::Yuv422Block: {
            *a.at(0, x, y) = Byte(Y);
            // The starting values fit planar 4:2:2, with half width and full height; the lines
            // below change them for the other layouts. Here each pixel writes its shared sample,
            // so the last write stays.
            uint32_t cx = x / 2, cy = y;
            if (c == F::Yuv420p) cy = y / 2;
            if (c == F::Yuv420pInterlaced) cy = a.InterlacedRow(y);
            if (c == F::Yuv411p) cx = x / 4;
            if (c == F::Yuv422Block) {
                // Must stay the same as the column rule in ReadYccBytes, or pictures written by
                // the model would read back with the wrong chroma.
                const uint32_t col = (x & ~15u) + (x / 2) % 8;
                *a.at(1, col, y) = Byte(U), *a.at(2, col + 8, y) = Byte(V);
            } else {
                *a.at(1, cx, cy) = Byte(U), *a.at(2, cx, cy) = Byte(V);
            }
            break;
        }
        default:
            break;
    }
}

// A smooth picture: neighbouring pixels differ by little, so subsampled chroma stays close to the
// per-pixel model. Alpha stays at 128 or more so premultiplied forms keep their precision.
inline Rgba SmoothPixel(uint32_t x, uint32_t y, uint32_t seed) {
    // The seed shifts the phase of the three colour waves by different amounts, so different seeds
    // give different pictures. The alpha wave does not use it.
    const double t = seed * 0.7;
    // Colours stay within 27.5..227.5, clear of the clamps, and alpha within 132..252. The
    // steepest colour wave changes by at most 100 * 0.012 = 1.2 levels from one pixel to the next.
    return {127.5 + 100 * std::sin(0.012 * x + 0.008 * y + t), 127.5 + 100 * std::sin(0.01 * x - 0.012 * y + 2 * t),
            127.5 + 100 * std::cos(0.008 * x + 0.011 * y + 3 * t), 192 + 60 * std::sin(0.02 * x + 0.01 * y)};
}

}  // namespace colortest
