// Images for the overlay front-end tests: the four layouts the overlay takes, their rows in
// top-down order whatever the origin, and seeded content.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "imaging/model/image.h"
#include "imaging/model/image_view.h"

namespace overlaytest {

enum class Fmt { Rgb24, Rgb32, Uyvy, Uyva };

inline std::unique_ptr<Oru::Image> MakeImage(Fmt f, uint32_t w, uint32_t h, Oru::OriginEnum origin = Oru::TopDown,
                                             Oru::ShapedEnum shaping = Oru::Straight,
                                             Oru::ScanStyleEnum scan = Oru::Progressive,
                                             Oru::FieldPackingEnum packing = Oru::FieldPackingDefault) {
    using namespace Oru;
    const bool yuv = f == Fmt::Uyvy || f == Fmt::Uyva;
    const AggregateChannelSamplingEnum s =
        f == Fmt::Rgb24 ? Sampling444 : f == Fmt::Rgb32 ? Sampling4444 : f == Fmt::Uyvy ? Sampling422 : Sampling4224;
    ImageDescriptor d(w, h, yuv ? ColorSpaceYCrCb : ColorSpaceRGB, s, yuv ? OrderCbYCr : OrderRGB, Packed, scan,
                      packing, origin, 1.0f, shaping);
    return std::make_unique<Image>(d, 16, 16);
}

inline uint32_t PixelBytes(Fmt f) { return f == Fmt::Rgb24 ? 3 : f == Fmt::Rgb32 ? 4 : 2; }

// Row y (0 = top line) of channel 0, or of the alpha plane (channel 3 of 4:2:2 + alpha).
inline uint8_t* Row(Oru::Image& im, uint32_t y, uint32_t channel = 0) {
    const uint32_t line = im.GetOrigin() == Oru::BottomUp ? im.GetHeight() - 1 - y : y;
    return im.GetMemoryPointer(channel) + size_t(line) * im.GetPitch(channel);
}

// Every byte of the picture (rows top-down, pixels only, no pitch padding) and of its alpha plane.
inline std::vector<uint8_t> Pixels(Oru::Image& im, Fmt f) {
    std::vector<uint8_t> v;
    for (uint32_t y = 0; y < im.GetHeight(); ++y) {
        const uint8_t* r = Row(im, y);
        v.insert(v.end(), r, r + im.GetWidth() * PixelBytes(f));
    }
    if (f == Fmt::Uyva)
        for (uint32_t y = 0; y < im.GetHeight(); ++y) {
            const uint8_t* r = Row(im, y, 3);
            v.insert(v.end(), r, r + im.GetWidth());
        }
    return v;
}

// Seeded random pixels; alphas favour 0 and 255; premultiplied content keeps colour within alpha.
inline void FillRandom(Oru::Image& im, Fmt f, uint32_t seed, bool premultiplied = false) {
    std::mt19937 rng(seed);
    auto alpha = [&] {
        const uint32_t r = rng();
        return uint8_t((r & 7) == 0 ? 0 : (r & 7) == 1 ? 255 : (r >> 8) & 255);
    };
    const uint32_t w = im.GetWidth();
    for (uint32_t y = 0; y < im.GetHeight(); ++y) {
        uint8_t* r = Row(im, y);
        for (uint32_t i = 0; i < w * PixelBytes(f); ++i) r[i] = uint8_t(rng());
        if (f == Fmt::Rgb32)
            for (uint32_t x = 0; x < w; ++x) {
                r[4 * x + 3] = alpha();
                if (premultiplied)
                    for (int c = 0; c < 3; ++c) r[4 * x + c] = uint8_t(r[4 * x + c] * r[4 * x + 3] / 255);
            }
        if (f == Fmt::Uyvy || f == Fmt::Uyva)
            for (uint32_t i = 0; i < w * 2; ++i) r[i] = uint8_t(i & 1 ? 16 + r[i] % 220 : 16 + r[i] % 225);
        if (f == Fmt::Uyva) {
            uint8_t* a = Row(im, y, 3);
            for (uint32_t x = 0; x < w; ++x) a[x] = alpha();
        }
    }
}

inline void FillConstant(Oru::Image& im, Fmt f, const std::vector<uint8_t>& pixel, uint8_t alpha = 255) {
    for (uint32_t y = 0; y < im.GetHeight(); ++y) {
        uint8_t* r = Row(im, y);
        for (uint32_t i = 0; i < im.GetWidth() * PixelBytes(f); ++i) r[i] = pixel[i % pixel.size()];
        if (f == Fmt::Uyva) std::memset(Row(im, y, 3), alpha, im.GetWidth());
    }
}

}  // namespace overlaytest
