/*
 * Plain per-pixel loops that define the bytes the vector forms must match. They also finish the
 * pixels left over after the last whole vector step. Alpha is loaded before anything is stored, so
 * premultiplying a row in place works.
 */
#include "imaging/composite/overlay/premultiply_kernels.h"

namespace overlay {

namespace {
// For 200 at alpha 128, x is 25600, t is 25728, and (25728 + 100) >> 8 gives 100.
inline int32_t Scale255(int32_t x) {
    const int32_t t = x + 128;
    return (t + (t >> 8)) >> 8;
}
inline uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
}  // namespace

void premultiplyRgbRow_scalar(uint8_t* dst, const uint8_t* src, int32_t width) {
    for (int32_t x = 0; x < width; ++x, dst += 4, src += 4) {
        const int32_t a = src[3];
        dst[0] = static_cast<uint8_t>(Scale255(src[0] * a));
        dst[1] = static_cast<uint8_t>(Scale255(src[1] * a));
        dst[2] = static_cast<uint8_t>(Scale255(src[2] * a));
        dst[3] = static_cast<uint8_t>(a);
    }
}

void expandRgbRow_scalar(uint8_t* dst, const uint8_t* src, int32_t width) {
    for (int32_t x = 0; x < width; ++x, dst += 4, src += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 255;
    }
}

void premultiplyYuvRow_scalar(uint8_t* dst, uint8_t* dstAlpha, const uint8_t* src, const uint8_t* srcAlpha,
                              int32_t width) {
    for (int32_t x = 0; x < width; x += 2, dst += 4, src += 4) {
        const int32_t a0 = srcAlpha[x];
        // Scaling the distance from the offset makes alpha 0 give 128 and 16, not 0. Luma 235 at
        // alpha 128 becomes 219 x 128 / 255 = 110, plus 16 = 126.
        dst[0] = Clamp(Scale255((src[0] - 128) * a0) + 128);
        dst[1] = Clamp(Scale255((src[1] - 16) * a0) + 16);
        dst[2] = Clamp(Scale255((src[2] - 128) * a0) + 128);
        dstAlpha[x] = static_cast<uint8_t>(a0);
        if (x + 1 < width) {
            const int32_t a1 = srcAlpha[x + 1];
            dst[3] = Clamp(Scale255((src[3] - 16) * a1) + 16);
            dstAlpha[x + 1] = static_cast<uint8_t>(a1);
        }
    }
}

}  // namespace overlay
