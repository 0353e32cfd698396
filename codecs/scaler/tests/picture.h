// Test pictures: every plane in its own exactly sized heap block (so the sanitizer sees any access
// past a plane), optional padding between lines, optional bottom-up storage (negative stride).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/dshow/picture_desc.h"

namespace iscl::test {

inline int BytesPerPixel(int32_t format, int32_t layout) {
    switch (format) {
        case PictureFormatYuv422Alt: return 2;
        case PictureFormatYuv422: return layout == PictureLayoutPlanar ? 1 : 2;
        case PictureFormatRgb24: return 3;
        case PictureFormatRgb32:
        case PictureFormatYuva: return 4;
        default: return 1;
    }
}

// Packed 4:2:2 lines hold whole pixel pairs (PictureLineBytes): an odd width's last pair is its last pixel's.
inline int32_t LineBytes(int32_t w, int32_t format, int32_t layout) {
    if (format == PictureFormatYuv422Alt || (format == PictureFormatYuv422 && layout != PictureLayoutPlanar))
        return 4 * ((w + 1) / 2);
    return w * BytesPerPixel(format, layout);
}

inline bool HasChroma(int32_t format, int32_t layout) {
    if (layout == PictureLayoutPacked || layout == PictureLayoutPackedUFirst) return false;
    return format == PictureFormatYuv420 || format == PictureFormatYuv411 || format == PictureFormatYuv422 ||
           format == PictureFormatYuva;
}

struct Plane {
    std::vector<uint8_t> bytes;
    int32_t width = 0, height = 0, stride = 0, lineBytes = 0;
    uint8_t* first = nullptr;  // line 0
    uint8_t* Line(int32_t y) { return first + static_cast<ptrdiff_t>(y) * stride; }
    const uint8_t* Line(int32_t y) const { return first + static_cast<ptrdiff_t>(y) * stride; }
};

struct Picture {
    PictureDesc d{};
    Plane planes[3];
    int count = 1;

    Picture(int32_t w, int32_t h, int32_t format, int32_t layout, int32_t fieldOrder = 0, int32_t pad = 0,
            bool bottomUp = false) {
        const int bpp = BytesPerPixel(format, layout);
        const int32_t stride = LineBytes(w, format, layout) + pad;
        d = {w, h, bottomUp ? -stride : stride, nullptr, nullptr, nullptr, format, layout, fieldOrder};
        count = HasChroma(format, layout) ? (layout == PictureLayoutPlanar ? 3 : 2) : 1;
        const PictureChromaGeometry g = PictureChromaOf(d);
        for (int p = 0; p < count; ++p) {
            Plane& pl = planes[p];
            pl.width = p ? g.width : w;
            pl.height = p ? g.height : h;
            pl.stride = p ? g.stride : d.stride;
            pl.lineBytes = p ? pl.width * bpp : LineBytes(w, format, layout);
            const int32_t a = std::abs(pl.stride);
            if (pl.height <= 0 || pl.lineBytes <= 0) {  // a plane too small to exist
                pl.bytes.assign(1, 0x77);
                pl.height = 0;
                pl.first = pl.bytes.data();
                continue;
            }
            pl.bytes.assign(static_cast<size_t>(a) * (pl.height - 1) + pl.lineBytes, 0x77);
            pl.first = pl.bytes.data() + (pl.stride < 0 ? static_cast<ptrdiff_t>(a) * (pl.height - 1) : 0);
        }
        d.plane0 = planes[0].first;
        if (count > 1) d.plane1 = planes[1].first;
        if (count > 2) d.plane2 = planes[2].first;
    }

    Picture(const Picture& o) : d(o.d), count(o.count) {
        for (int p = 0; p < 3; ++p) {
            planes[p] = o.planes[p];
            if (!o.planes[p].first) continue;
            planes[p].first = planes[p].bytes.data() + (o.planes[p].first - o.planes[p].bytes.data());
        }
        d.plane0 = planes[0].first;
        d.plane1 = count > 1 ? planes[1].first : nullptr;
        d.plane2 = count > 2 ? planes[2].first : nullptr;
    }
    Picture& operator=(const Picture&) = delete;

    // Fills the samples of every line (not the padding).
    template <typename F>
    void Fill(F f) {
        for (int p = 0; p < count; ++p)
            for (int32_t y = 0; y < planes[p].height; ++y)
                for (int32_t x = 0; x < planes[p].lineBytes; ++x) planes[p].Line(y)[x] = f(p, x, y);
    }
    void Random(uint32_t seed) {
        std::mt19937 rng(seed);
        Fill([&](int, int, int) { return uint8_t(rng()); });
    }
    // Samples of one plane, line by line, without padding.
    std::vector<uint8_t> Samples(int p) const {
        std::vector<uint8_t> v;
        for (int32_t y = 0; y < planes[p].height; ++y)
            v.insert(v.end(), planes[p].Line(y), planes[p].Line(y) + planes[p].lineBytes);
        return v;
    }
    std::vector<uint8_t> LineCopy(int p, int32_t y) const {
        return std::vector<uint8_t>(planes[p].Line(y), planes[p].Line(y) + planes[p].lineBytes);
    }
};

}  // namespace iscl::test
