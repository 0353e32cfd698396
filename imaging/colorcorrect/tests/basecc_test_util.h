// Records and pictures for the base colour corrector's tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "imaging/colorcorrect/basecc/stage.h"

namespace cctest {

// One packed 4:2:2 plane as the corrector describes it.
inline OverlayImageRecord PackedRecord(int32_t width, int32_t height, uint32_t pitch, uint32_t alignment = 16) {
    OverlayImageRecord r{};
    r.size = 160;
    r.width = width;
    r.height = height;
    r.planes = 1;
    r.bitCount = 16;
    r.compression = kBiYuv;
    r.lineAlignment = alignment;
    r.pitch = pitch;
    r.colorSpace = 1;
    r.componentBits = 8;
    r.yuvLayout = kYuvLayoutPacked422;
    return r;
}

// Three planes: luma pitch and the pitch both chroma planes share.
inline OverlayImageRecord PlanarRecord(int32_t width, int32_t height, uint32_t lumaPitch, uint32_t chromaPitch,
                                       uint32_t alignment = 0) {
    OverlayImageRecord r = PackedRecord(width, height, lumaPitch, alignment);
    r.planes = 3;
    r.yuvLayout = kYuvLayoutPlanar;
    r.chromaPitch = chromaPitch;
    return r;
}

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// A buffer whose first byte lies on a 16-byte boundary plus `offset`.
struct Aligned {
    std::vector<uint8_t> storage;
    uint8_t* data = nullptr;
    Aligned(size_t bytes, size_t offset = 0, uint8_t fill = 0) : storage(bytes + 32, fill) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
        data = storage.data() + ((16 - base % 16) % 16) + offset;
    }
};

}  // namespace cctest
