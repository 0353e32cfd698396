// Four-sample test pictures for the defocus tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/model/image_view.h"

namespace defocus_test {

inline Oru::ImageDescriptor Rgba(uint32_t w, uint32_t h, Oru::OriginEnum origin = Oru::TopDown,
                                 Oru::AggregateChannelSamplingEnum sampling = Oru::Sampling4444) {
    return Oru::ImageDescriptor(w, h, Oru::ColorSpaceRGB, sampling, Oru::OrderRGB, Oru::Packed, Oru::Progressive,
                                Oru::FieldPackingDefault, origin, 1.0f, Oru::Straight);
}

// An own-memory image with its whole-frame view; pixels addressed top-down through the view.
struct Picture {
    // Must stay declared before view, since members are built in declaration order and view is
    // constructed from this image's address.
    Oru::Image image;
    Oru::ImageView view;
    explicit Picture(uint32_t w, uint32_t h, Oru::OriginEnum origin = Oru::TopDown)
        : image(Rgba(w, h, origin), 16, 16), view(&image) {}
    // The pitch is widened to a signed type before the multiplication, so a negative pitch steps
    // back in memory: at -64 bytes, row 2 starts 128 bytes before row 0.
    uint32_t* Row(uint32_t y) {
        return reinterpret_cast<uint32_t*>(view.GetMemoryPointer(0) + ptrdiff_t(view.GetPitch(0)) * y);
    }
    uint32_t& At(uint32_t x, uint32_t y) { return Row(y)[x]; }
    // Writes through At, so bytes between the end of a row and the next keep their values.
    void Fill(uint32_t v) {
        for (uint32_t y = 0; y < view.GetHeight(); ++y)
            for (uint32_t x = 0; x < view.GetWidth(); ++x) At(x, y) = v;
    }
    // Draws one value per pixel in top-down order, so the same seed and size give the same picture
    // whatever the origin.
    void Random(uint32_t seed) {
        std::mt19937 rng(seed);
        for (uint32_t y = 0; y < view.GetHeight(); ++y)
            for (uint32_t x = 0; x < view.GetWidth(); ++x) At(x, y) = rng();
    }
    // Rows top-down, tightly packed.
    std::vector<uint32_t> Pixels() {
        // Pixel (x, y) lands at y * width + x.
        std::vector<uint32_t> out;
        for (uint32_t y = 0; y < view.GetHeight(); ++y)
            out.insert(out.end(), Row(y), Row(y) + view.GetWidth());
        return out;
    }
};

}  // namespace defocus_test
