// Drawing patterns into plain buffers and reading them back line by line, top line first.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/effects/patterns/gradient_generator.h"

namespace patterns_test {

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> samples;  // picture order, top line first
    uint32_t At(uint32_t x, uint32_t y) const { return samples[size_t{y} * width + x]; }
    std::vector<uint32_t> Line(uint32_t y) const {
        return {samples.begin() + size_t{y} * width, samples.begin() + size_t{y + 1} * width};
    }
};

struct DrawOptions {
    uint32_t bitDepth = 8;
    uint32_t maxValue = 255;
    float aspect = 1.0f;
    float cellSize = 0.1f;
    bool bottomUp = false;  // negative pitch, buffer at the last line in memory
    uint32_t padding = 0;   // bytes after each line, which must stay untouched
};

inline GradientGenerator::WexGradientData Record(uint32_t w, uint32_t h, const DrawOptions& o) {
    GradientGenerator::WexGradientData r{};
    r.size = sizeof r;
    r.width = w;
    r.height = h;
    r.bitDepth = o.bitDepth;
    r.significantBits = o.bitDepth;
    r.maxValue = o.maxValue;
    r.aspect = o.aspect;
    r.cellSize = o.cellSize;
    return r;
}

// Draws `code`; the result code goes to *result. Bytes outside the lines' samples must keep 0xA5.
inline Picture Draw(uint32_t code, uint32_t w, uint32_t h, const DrawOptions& o = {}, int32_t* result = nullptr,
                    bool* paddingIntact = nullptr) {
    const uint32_t bytes = o.bitDepth / 8;
    const uint32_t stride = w * bytes + o.padding;
    std::vector<uint8_t> memory(size_t{stride} * h, 0xA5);
    GradientGenerator::WexGradientData r = Record(w, h, o);
    r.pitch = o.bottomUp ? -static_cast<int32_t>(stride) : static_cast<int32_t>(stride);
    r.buffer = memory.data() + (o.bottomUp ? size_t{stride} * (h - 1) : 0);
    const int32_t rc = GradientGenerator::WexGenerateGradient(&r, code);
    if (result) *result = rc;
    Picture p;
    p.width = w;
    p.height = h;
    p.samples.resize(size_t{w} * h);
    bool intact = true;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* line = memory.data() + size_t{stride} * (o.bottomUp ? h - 1 - y : y);
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v = line[x * bytes];
            if (bytes == 2) v |= uint32_t{line[x * bytes + 1]} << 8;
            p.samples[size_t{y} * w + x] = v;
        }
        for (uint32_t i = w * bytes; i < stride; ++i) intact = intact && line[i] == 0xA5;
    }
    if (paddingIntact) *paddingIntact = intact;
    return p;
}

}  // namespace patterns_test
