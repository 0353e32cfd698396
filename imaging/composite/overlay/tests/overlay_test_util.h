// Records and pictures for the overlay tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/composite/overlay/overlay_image_record.h"
#include "imaging/composite/overlay/overlay_picture.h"

namespace overlaytest {

// A header as the front end fills it: RGB 24 or 32, YUV 16 (packed 4:2:2) or 24 (plus alpha plane).
inline OverlayImageRecord Header(uint32_t compression, uint16_t bitCount, int32_t width, int32_t height,
                                 uint32_t lineAlignment = 16) {
    OverlayImageRecord r{};
    r.size = 160;
    r.width = width;
    r.height = height;
    r.bitCount = bitCount;
    r.compression = compression;
    r.planes = compression == kBiYuv && bitCount == 24 ? 2 : 1;
    r.interleaved = 1;
    r.lineAlignment = lineAlignment;
    if (compression == kBiYuv) {
        r.colorSpace = 1;
        r.componentBits = 8;
        r.yuvLayout = kYuvLayoutPacked422;
    }
    return r;
}

// Client memory for one picture: a packed plane and, for 2-plane headers, an alpha plane, filled
// with seeded random bytes; `slack` bytes of pitch beyond the pixels.
struct Memory {
    std::vector<uint8_t> pixels, alpha;
    uint32_t pitch = 0, alphaPitch = 0;
};

inline uint32_t PackedBytes(const OverlayImageRecord& h) {
    const uint32_t bpp = h.planes == 2 ? h.bitCount / 8u - 1 : h.bitCount / 8u;
    return bpp * static_cast<uint32_t>(h.width) + (h.compression == kBiYuv ? (h.width & 1) : 0);
}

inline Memory MakeMemory(const OverlayImageRecord& h, uint32_t seed, uint32_t slack = 8) {
    Memory m;
    m.pitch = PackedBytes(h) + slack;
    std::mt19937 rng(seed);
    m.pixels.resize(size_t(m.pitch) * h.height);
    for (auto& b : m.pixels) b = static_cast<uint8_t>(rng());
    if (h.planes == 2) {
        m.alphaPitch = static_cast<uint32_t>(h.width) + slack;
        m.alpha.resize(size_t(m.alphaPitch) * h.height);
        for (auto& b : m.alpha) b = static_cast<uint8_t>(rng());
    }
    return m;
}

inline Lumbo::CPicture* Over(const OverlayImageRecord& h, Memory& m, uint32_t origin = Lumbo::kTopLeft) {
    auto* p = new Lumbo::CPicture(h, origin, m.pixels.data(), m.pitch, m.alpha.empty() ? nullptr : m.alpha.data(),
                                  m.alphaPitch, 16);
    p->SetPlacement(Lumbo::CRect(0, 0, h.width, h.height));
    p->SetROI(Lumbo::CRect(0, 0, h.width, h.height));
    return p;
}

}  // namespace overlaytest
