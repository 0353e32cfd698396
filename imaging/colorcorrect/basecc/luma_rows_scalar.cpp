// Scalar forms of the luma rows: the reference every other level reproduces byte for byte.
#include <cmath>

#include "imaging/colorcorrect/basecc/luma_rows.h"

namespace BaseCC {

namespace {
inline uint8_t Saturate8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
// Round to nearest, ties to even: the vector forms' conversion in the default rounding mode.
inline int32_t RoundEven(float v) { return static_cast<int32_t>(std::nearbyint(v)); }
}  // namespace

void lumaTablePackedRow_scalar(uint8_t* dst, const uint8_t* src, int32_t pairs, const uint8_t* table) {
    for (int32_t i = 0; i < pairs; ++i, src += 4, dst += 4) {
        const uint8_t cb = src[0], y0 = src[1], cr = src[2], y1 = src[3];
        dst[0] = cb;
        dst[1] = table[y0];
        dst[2] = cr;
        dst[3] = table[y1];
    }
}

void brightnessContrastPackedRow_scalar(uint8_t* dst, const uint8_t* src, int32_t pairs,
                                        const BrightnessContrastCoefficients& c) {
    auto map = [&](uint8_t y) {
        return Saturate8(RoundEven(static_cast<float>(y) * c.k) - c.contrast + c.brightness);
    };
    for (int32_t i = 0; i < pairs; ++i, src += 4, dst += 4) {
        const uint8_t cb = src[0], y0 = src[1], cr = src[2], y1 = src[3];
        dst[0] = cb;
        dst[1] = map(y0);
        dst[2] = cr;
        dst[3] = map(y1);
    }
}

void brightnessContrastPlaneRow_scalar(uint8_t* dst, const uint8_t* src, int32_t samples,
                                       const BrightnessContrastCoefficients& c) {
    const float contrast = static_cast<float>(c.contrast), brightness = static_cast<float>(c.brightness);
    for (int32_t i = 0; i < samples; ++i)
        dst[i] = Saturate8(RoundEven(static_cast<float>(src[i]) * c.k - contrast + brightness));
}

}  // namespace BaseCC
