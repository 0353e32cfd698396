// Motion-adaptive blending, plain form (levels 0..2), in the accumulator domain.
//
// Per unit: m = sum |acc - 32 src| over the judged samples; motion when m > 2a (take the
// interpolated line), moderate when a < m <= 2a (the mean), still otherwise (the real line).
// The running threshold a moves toward recent differences by integer division, within limits.
#include <algorithm>
#include <cstdlib>

#include "codecs/scaler/line_routines.h"

namespace iscl {
namespace {

struct PlainThreshold {
    int32_t start, dMotion, dModerate, floor, ceiling;
};
constexpr PlainThreshold kPixelThreshold = {800, 25, 12, 500, 1200};  // 3- and 4-byte pixels
constexpr PlainThreshold kGroupThreshold = {500, 30, 15, 256, 800};   // planar, packed 4:2:2

enum class Motion { Still, Moderate, Moving };

inline Motion Classify(int32_t m, int32_t a) { return m > 2 * a ? Motion::Moving : m > a ? Motion::Moderate : Motion::Still; }

inline int32_t NextThreshold(const PlainThreshold& p, Motion c, int32_t m, int32_t a) {
    switch (c) {
        case Motion::Moving: return std::max(p.floor, a + (a - m) / p.dMotion);
        case Motion::Moderate: return std::max(p.floor, a + (a - m) / p.dModerate);
        default: return std::min(p.ceiling, a + (a - m) / 7);
    }
}

// Judges `judged` samples of a unit and blends them; `extra` further samples of the unit (alpha)
// always take the interpolated value.
template <int Judged, int Extra>
inline void OutputUnit(const int16_t* acc, const uint8_t* src, uint8_t* dst, int32_t& a, const PlainThreshold& p) {
    int32_t m = 0;
    for (int i = 0; i < Judged; ++i) m += std::abs(acc[i] - 32 * src[i]);
    const Motion c = Classify(m, a);
    for (int i = 0; i < Judged; ++i) {
        if (c == Motion::Moving) dst[i] = ClampByte(acc[i] >> 5);
        else if (c == Motion::Moderate) dst[i] = ClampByte((acc[i] + 32 * src[i]) >> 6);
        else dst[i] = src[i];
    }
    for (int i = Judged; i < Judged + Extra; ++i) dst[i] = ClampByte(acc[i] >> 5);
    a = NextThreshold(p, c, m, a);
}

template <int Judged>
inline void UpdateUnit(int16_t* acc, const uint8_t* src, int32_t& a, const PlainThreshold& p) {
    int32_t m = 0;
    for (int i = 0; i < Judged; ++i) m += std::abs(acc[i] - 32 * src[i]);
    const Motion c = Classify(m, a);
    for (int i = 0; i < Judged; ++i) {
        if (c == Motion::Moderate) acc[i] = static_cast<int16_t>((acc[i] + 32 * src[i]) / 2);
        else if (c == Motion::Still) acc[i] = static_cast<int16_t>(32 * src[i]);
    }
    a = NextThreshold(p, c, m, a);
}

// Planar: groups of four samples; the one to three left over take the interpolated value
// (output) or stay as they are (update).
void BlendOutputPlanar(const int16_t* acc, const uint8_t* src, uint8_t* dst, int32_t w) {
    int32_t a = kGroupThreshold.start, i = 0;
    for (; i + 4 <= w; i += 4) OutputUnit<4, 0>(acc + i, src + i, dst + i, a, kGroupThreshold);
    for (; i < w; ++i) dst[i] = ClampByte(acc[i] >> 5);
}
void BlendUpdatePlanar(int16_t* acc, const uint8_t* src, int32_t w) {
    int32_t a = kGroupThreshold.start;
    for (int32_t i = 0; i + 4 <= w; i += 4) UpdateUnit<4>(acc + i, src + i, a, kGroupThreshold);
}

// Packed 4:2:2: one pixel pair (four bytes) per unit; the byte order does not matter here.
void BlendOutput422(const int16_t* acc, const uint8_t* src, uint8_t* dst, int32_t w) {
    int32_t a = kGroupThreshold.start;
    for (int32_t k = 0; k < (w + 1) / 2; ++k) OutputUnit<4, 0>(acc + 4 * k, src + 4 * k, dst + 4 * k, a, kGroupThreshold);
}
void BlendUpdate422(int16_t* acc, const uint8_t* src, int32_t w) {
    int32_t a = kGroupThreshold.start;
    for (int32_t k = 0; k < (w + 1) / 2; ++k) UpdateUnit<4>(acc + 4 * k, src + 4 * k, a, kGroupThreshold);
}

void BlendOutput24(const int16_t* acc, const uint8_t* src, uint8_t* dst, int32_t w) {
    int32_t a = kPixelThreshold.start;
    for (int32_t i = 0; i < w; ++i) OutputUnit<3, 0>(acc + 3 * i, src + 3 * i, dst + 3 * i, a, kPixelThreshold);
}
void BlendUpdate24(int16_t* acc, const uint8_t* src, int32_t w) {
    int32_t a = kPixelThreshold.start;
    for (int32_t i = 0; i < w; ++i) UpdateUnit<3>(acc + 3 * i, src + 3 * i, a, kPixelThreshold);
}

// 4-byte pixels: three bytes judged, the fourth follows the interpolated line.
void BlendOutput32(const int16_t* acc, const uint8_t* src, uint8_t* dst, int32_t w) {
    int32_t a = kPixelThreshold.start;
    for (int32_t i = 0; i < w; ++i) OutputUnit<3, 1>(acc + 4 * i, src + 4 * i, dst + 4 * i, a, kPixelThreshold);
}
void BlendUpdate32(int16_t* acc, const uint8_t* src, int32_t w) {
    int32_t a = kPixelThreshold.start;
    for (int32_t i = 0; i < w; ++i) UpdateUnit<3>(acc + 4 * i, src + 4 * i, a, kPixelThreshold);
}

}  // namespace

BlendRoutines PlainBlendRoutines(LineSetKind kind) {
    switch (kind) {
        case LineSetKind::Planar: return {BlendOutputPlanar, BlendUpdatePlanar};
        case LineSetKind::Yuyv:
        case LineSetKind::Uyvy: return {BlendOutput422, BlendUpdate422};
        case LineSetKind::Packed24: return {BlendOutput24, BlendUpdate24};
        case LineSetKind::Packed32:
        default: return {BlendOutput32, BlendUpdate32};
    }
}

}  // namespace iscl
