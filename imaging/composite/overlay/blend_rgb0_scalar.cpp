/*
 * Blends a row one pixel at a time in plain integer arithmetic, for each of the five whole-pixel
 * operations. These functions serve any width, and some vector forms hand them their leftover
 * pixels, so their rounding must match the vector results byte for byte.
 */
#include <cmath>
#include <cstring>

#include "imaging/composite/overlay/blend_rgb0.h"

namespace overlay {

namespace {
inline uint8_t Sat(int32_t v) { return static_cast<uint8_t>(v > 255 ? 255 : v); }
}  // namespace

// The premultiplied forms saturate like the vector forms: a colour byte above its alpha must not
// wrap around into a dark value.
void rgb0_24_32_premul_scalar(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width) {
    for (int32_t x = 0; x < width; ++x, dst += 3, bg += 3, fg += 4) {
        const int32_t inv = 255 - fg[3];
        for (int c = 0; c < 3; ++c) dst[c] = Sat(Scale255(bg[c] * inv) + fg[c]);
    }
}

void rgb0_24_32_scalar(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width) {
    for (int32_t x = 0; x < width; ++x, dst += 3, bg += 3, fg += 4) {
        const int32_t a = fg[3];
        // The weights add up to 255, so the sum is at most 65025 and the scaled result fits a byte
        // without saturation.
        for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>(Scale255(fg[c] * a + bg[c] * (255 - a)));
    }
}

void rgb0_32_24_scalar(uint8_t* dst, const uint8_t*, const uint8_t* fg, int32_t width) {
    for (int32_t x = 0; x < width; ++x, dst += 4, fg += 3) {
        dst[0] = fg[0];
        dst[1] = fg[1];
        dst[2] = fg[2];
        dst[3] = 255;
    }
}

void rgb0_32_32_premul_scalar(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width) {
    for (int32_t x = 0; x < width; ++x, dst += 4, bg += 4, fg += 4) {
        const int32_t inv = 255 - fg[3];
        for (int c = 0; c < 4; ++c) dst[c] = Sat(Scale255(bg[c] * inv) + fg[c]);
    }
}

void rgb0_32_32_scalar(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width) {
    for (int32_t x = 0; x < width; ++x, dst += 4, bg += 4, fg += 4) {
        const int32_t a = fg[3], ab = bg[3];
        // Alpha 128 over 128 gives 256 - 64 = 192, and the weight is 32640 / 192.0001, rounded to
        // 170.
        const int32_t ao = a + ab - Scale255(a * ab);
        const int32_t w = StraightWeightRounded(a, ao);
        for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>(Scale255(w * fg[c] + (255 - w) * bg[c]));
        dst[3] = static_cast<uint8_t>(ao);
    }
}

int32_t StraightWeightRounded(int32_t a, int32_t ao) {
    if (ao == 0) return 0;
    // The small addend mirrors the vector division and must stay equal to it. As ao is not below
    // a, the weight stays within 255.
    const float q = static_cast<float>(a * 255) / (static_cast<float>(ao) + 0.0001f);
    return static_cast<int32_t>(std::nearbyint(q));
}

}  // namespace overlay
