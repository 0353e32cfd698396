// Images for the compositor's tests: the layouts it takes, random contents, raw access to rows.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "imaging/composite/compositor.h"
#include "imaging/model/image.h"

namespace composetest {

using namespace Oru;

// Rgba and Uyva keep four bytes a pixel in one plane. Uyvy keeps two pixels in four bytes, and
// UyvyAlpha adds a plane of one alpha byte a pixel, reached as channel 3. Gray8 is one byte a
// pixel.
enum class Kind { Rgba, Uyva, Uyvy, UyvyAlpha, Gray8 };

inline ImageDescriptor Describe(Kind k, uint32_t w, uint32_t h, OriginEnum origin = TopDown,
                                ShapedEnum shaping = Straight) {
    // These defaults already describe Rgba, so each case below sets only what differs from it.
    ColorSpaceEnum cs = ColorSpaceRGB;
    AggregateChannelSamplingEnum s = Sampling4444;
    ComponentOrderEnum o = OrderRGB;
    switch (k) {
        case Kind::Rgba: break;
        case Kind::Uyva: cs = ColorSpaceYCrCb, o = OrderCbYCr; break;
        case Kind::Uyvy: cs = ColorSpaceYCrCb, s = Sampling422, o = OrderCbYCr; break;
        case Kind::UyvyAlpha: cs = ColorSpaceYCrCb, s = Sampling4224, o = OrderCbYCr; break;
        case Kind::Gray8: cs = ColorSpaceAlpha; break;
    }
    return ImageDescriptor(w, h, cs, s, o, Packed, Progressive, FieldPackingDefault, origin, 1.0f, shaping);
}

inline std::unique_ptr<Image> Make(Kind k, uint32_t w, uint32_t h, OriginEnum origin = TopDown,
                                   ShapedEnum shaping = Straight) {
    return std::make_unique<Image>(Describe(k, w, h, origin, shaping), 16, 4);
}

inline void Randomize(Image& image, uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint32_t c = 0; c < image.GetNumberOfChannels(); ++c) {
        uint8_t* p = image.GetMemoryPointer(c);
        // Channels packed into one plane report the same pointer. Without this test such a plane
        // would be refilled for each of its channels.
        if (!p || (c > 0 && p == image.GetMemoryPointer(c - 1))) continue;
        for (uint32_t i = 0; i < image.GetMemorySize(c); ++i) p[i] = uint8_t(rng());
    }
}

// Every byte of every plane, in memory order.
inline std::vector<uint8_t> Planes(Image& image) {
    std::vector<uint8_t> all;
    for (uint32_t c = 0; c < image.GetNumberOfChannels(); ++c) {
        const uint8_t* p = image.GetMemoryPointer(c);
        // The same test as in Randomize, so that a shared plane is appended once.
        if (!p || (c > 0 && p == image.GetMemoryPointer(c - 1))) continue;
        all.insert(all.end(), p, p + image.GetMemorySize(c));
    }
    return all;
}

// Byte `x` of view line `y` in channel `c`.
inline uint8_t* At(const ImageView& v, uint32_t c, uint32_t y, uint32_t x = 0) {
    // y is widened to a signed type first, so that a negative pitch steps backwards in memory
    // instead of wrapping.
    return v.GetMemoryPointer(c) + int64_t(y) * v.GetPitch(c) + x;
}
inline uint32_t Word(const ImageView& v, uint32_t y, uint32_t i) {
    uint32_t w;
    // memcpy keeps the read valid at any alignment.
    std::memcpy(&w, At(v, 0, y, 4 * i), 4);
    return w;
}
inline void SetWord(const ImageView& v, uint32_t y, uint32_t i, uint32_t w) { std::memcpy(At(v, 0, y, 4 * i), &w, 4); }

}  // namespace composetest
