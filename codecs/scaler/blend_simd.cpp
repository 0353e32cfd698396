// Motion-adaptive blending, SIMD form (levels 3..5), in the 8-bit domain.
//
// Per unit: i8 = clamp(acc >> 5); d = sum |i8 - src| over the judged bytes; still when d < a (the
// real line), moderate when a <= d < 2a (the rounded mean), motion when d >= 2a (the interpolated
// line). The threshold moves by shifts of e = d - a and stays within per-set bounds. The interpolated
// bytes and the unit differences are computed 16 bytes at a time (psadbw over masked units); the
// threshold is a running value and is followed unit by unit.
//
// A strong difference can push a below zero (motion after a below about a / 33); such a threshold
// is taken to the lower bound.
#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/scaler/line_routines.h"

namespace iscl {
namespace {

struct SimdThreshold {
    int32_t start, lower, upper;
};
constexpr SimdThreshold kPixelBounds = {25, 16, 36};
constexpr SimdThreshold kOutputPlanar = {15, 8, 25};
constexpr SimdThreshold kUpdatePlanar = {15, 8, 23};
constexpr SimdThreshold kOutputYuyv = {15, 8, 25};
constexpr SimdThreshold kOutputUyvy = {15, 8, 23};
constexpr SimdThreshold kUpdate422 = {15, 8, 23};

enum class Motion { Still, Moderate, Moving };

inline Motion Classify(int32_t d, int32_t a) { return d < a ? Motion::Still : d < 2 * a ? Motion::Moderate : Motion::Moving; }

inline int32_t Step(Motion c, int32_t d, int32_t a) {
    const int32_t e = d - a;
    return a - (c == Motion::Still ? e >> 3 : c == Motion::Moderate ? e >> 4 : e >> 5);
}
inline int32_t BoundOutput(const SimdThreshold& t, int32_t a) { return std::clamp(a, t.lower, t.upper); }
inline int32_t BoundUpdate(const SimdThreshold& t, Motion c, int32_t a) {
    if (c != Motion::Moving) return std::clamp(a, t.lower, t.upper);
    return a < 0 ? t.lower : std::min(a, t.upper);
}

// Interpolated bytes of 16 accumulator samples and the difference sums of the four 4-byte units
// they form; `judgedMask` selects the judged bytes of each unit (all four, or three for 4-byte pixels).
inline void Units16(const int16_t* acc, const uint8_t* src, uint32_t judgedMask, uint8_t i8[16], int32_t d[4]) {
    __m128i lo = _mm_srai_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc)), 5);
    __m128i hi = _mm_srai_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + 8)), 5);
    __m128i v = _mm_packus_epi16(lo, hi);
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    __m128i ad = _mm_or_si128(_mm_subs_epu8(v, s), _mm_subs_epu8(s, v));
    const __m128i even = _mm_set_epi32(0, static_cast<int32_t>(judgedMask), 0, static_cast<int32_t>(judgedMask));
    const __m128i odd = _mm_set_epi32(static_cast<int32_t>(judgedMask), 0, static_cast<int32_t>(judgedMask), 0);
    __m128i se = _mm_sad_epu8(_mm_and_si128(ad, even), _mm_setzero_si128());
    __m128i so = _mm_sad_epu8(_mm_and_si128(ad, odd), _mm_setzero_si128());
    d[0] = _mm_cvtsi128_si32(se);
    d[2] = _mm_cvtsi128_si32(_mm_srli_si128(se, 8));
    d[1] = _mm_cvtsi128_si32(so);
    d[3] = _mm_cvtsi128_si32(_mm_srli_si128(so, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(i8), v);
}

// The same for one unit of n bytes (n judged of them), for line ends.
inline int32_t UnitScalar(const int16_t* acc, const uint8_t* src, int n, int judged, uint8_t* i8) {
    int32_t d = 0;
    for (int k = 0; k < n; ++k) {
        i8[k] = ClampByte(acc[k] >> 5);
        if (k < judged) d += std::abs(i8[k] - src[k]);
    }
    return d;
}

inline uint8_t Mean(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

// Walks 4-byte units (planar groups, 4:2:2 pairs, 4-byte pixels with `Judged` = 3) in groups of up
// to four: group(off, n, i8, d) gets the group's byte offset, its unit count, its interpolated bytes
// and the unit differences. The group may rewrite its own accumulator samples. Always inlined, so the
// caller's running threshold stays in a register.
template <int Judged, class Group>
__attribute__((always_inline)) inline void ForEachUnitGroup(const int16_t* acc, const uint8_t* src, int32_t units,
                                                            Group group) {
    const uint32_t mask = Judged == 4 ? 0xFFFFFFFFu : 0x00FFFFFFu;
    int32_t u = 0;
    alignas(16) uint8_t i8[16];
    int32_t d[4];
    while (u < units) {
        const int32_t n = std::min(4, units - u);
        const int32_t off = 4 * u;
        if (n == 4) {
            Units16(acc + off, src + off, mask, i8, d);
        } else {
            for (int32_t k = 0; k < n; ++k) d[k] = UnitScalar(acc + off + 4 * k, src + off + 4 * k, 4, Judged, i8 + 4 * k);
        }
        group(off, n, i8, d);
        u += n;
    }
}

template <int Judged>
void BlendOutput4(const int16_t* acc, const uint8_t* src, uint8_t* dst, int32_t units, const SimdThreshold& th) {
    int32_t a = th.start;
    ForEachUnitGroup<Judged>(acc, src, units, [&](int32_t off, int32_t n, const uint8_t* i8, const int32_t* d) {
        uint8_t out[16];
        for (int32_t k = 0; k < n; ++k) {
            const Motion c = Classify(d[k], a);
            for (int b = 0; b < 4; ++b) {
                const uint8_t s = src[off + 4 * k + b], v = i8[4 * k + b];
                out[4 * k + b] = b >= Judged ? v : c == Motion::Still ? s : c == Motion::Moderate ? Mean(s, v) : v;
            }
            a = BoundOutput(th, Step(c, d[k], a));
        }
        std::memcpy(dst + off, out, static_cast<size_t>(4 * n));  // after reading src: dst may be src
    });
}

// Updates of 4-byte units. Moderate: planar and 4:2:2 take (acc + 32 src + 1) >> 1; 4-byte pixels
// take the mean of 32 i8 and 32 src with the fourth byte of src replaced by i8's.
template <int Judged>
void BlendUpdate4(int16_t* acc, const uint8_t* src, int32_t units, const SimdThreshold& th) {
    int32_t a = th.start;
    ForEachUnitGroup<Judged>(acc, src, units, [&](int32_t off, int32_t n, const uint8_t* i8, const int32_t* d) {
        for (int32_t k = 0; k < n; ++k) {
            const Motion c = Classify(d[k], a);
            int16_t* av = acc + off + 4 * k;
            const uint8_t* s = src + off + 4 * k;
            const uint8_t* v = i8 + 4 * k;
            for (int b = 0; b < 4; ++b) {
                const int32_t sb = b < Judged ? s[b] : v[b];
                if (c == Motion::Still) av[b] = static_cast<int16_t>(32 * sb);
                else if (c == Motion::Moderate)
                    av[b] = static_cast<int16_t>(Judged == 4 ? (av[b] + 32 * sb + 1) >> 1 : (32 * v[b] + 32 * sb + 1) >> 1);
            }
            a = BoundUpdate(th, c, Step(c, d[k], a));
        }
    });
}

void BlendOutputPlanar(const int16_t* acc, const uint8_t* src, uint8_t* dst, int32_t w) {
    const int32_t units = w / 4;
    BlendOutput4<4>(acc, src, dst, units, kOutputPlanar);
    for (int32_t i = 4 * units; i < w; ++i) dst[i] = ClampByte(acc[i] >> 5);
}
void BlendUpdatePlanar(int16_t* acc, const uint8_t* src, int32_t w) { BlendUpdate4<4>(acc, src, w / 4, kUpdatePlanar); }

void BlendOutputYuyv(const int16_t* acc, const uint8_t* src, uint8_t* dst, int32_t w) {
    BlendOutput4<4>(acc, src, dst, w / 2, kOutputYuyv);
}
void BlendOutputUyvy(const int16_t* acc, const uint8_t* src, uint8_t* dst, int32_t w) {
    BlendOutput4<4>(acc, src, dst, w / 2, kOutputUyvy);
}
void BlendUpdate422(int16_t* acc, const uint8_t* src, int32_t w) { BlendUpdate4<4>(acc, src, w / 2, kUpdate422); }

void BlendOutput32(const int16_t* acc, const uint8_t* src, uint8_t* dst, int32_t w) {
    BlendOutput4<3>(acc, src, dst, w, kPixelBounds);
}
void BlendUpdate32(int16_t* acc, const uint8_t* src, int32_t w) { BlendUpdate4<3>(acc, src, w, kPixelBounds); }

// 3-byte pixels: every pixel but the last is judged; the last takes i8 (output) or stays (update).
void BlendOutput24(const int16_t* acc, const uint8_t* src, uint8_t* dst, int32_t w) {
    int32_t a = kPixelBounds.start;
    for (int32_t i = 0; i + 1 < w; ++i) {
        uint8_t v[3];
        const int32_t d = UnitScalar(acc + 3 * i, src + 3 * i, 3, 3, v);
        const Motion c = Classify(d, a);
        for (int b = 0; b < 3; ++b) {
            const uint8_t s = src[3 * i + b];
            dst[3 * i + b] = c == Motion::Still ? s : c == Motion::Moderate ? Mean(s, v[b]) : v[b];
        }
        a = BoundOutput(kPixelBounds, Step(c, d, a));
    }
    if (w > 0)
        for (int b = 0; b < 3; ++b) dst[3 * (w - 1) + b] = ClampByte(acc[3 * (w - 1) + b] >> 5);
}
void BlendUpdate24(int16_t* acc, const uint8_t* src, int32_t w) {
    int32_t a = kPixelBounds.start;
    for (int32_t i = 0; i + 1 < w; ++i) {
        uint8_t v[3];
        const int32_t d = UnitScalar(acc + 3 * i, src + 3 * i, 3, 3, v);
        const Motion c = Classify(d, a);
        for (int b = 0; b < 3; ++b) {
            if (c == Motion::Still) acc[3 * i + b] = static_cast<int16_t>(32 * src[3 * i + b]);
            else if (c == Motion::Moderate) acc[3 * i + b] = static_cast<int16_t>(32 * Mean(v[b], src[3 * i + b]));
        }
        a = BoundUpdate(kPixelBounds, c, Step(c, d, a));
    }
}

}  // namespace

BlendRoutines SimdBlendRoutines(LineSetKind kind) {
    switch (kind) {
        case LineSetKind::Planar: return {BlendOutputPlanar, BlendUpdatePlanar};
        case LineSetKind::Yuyv: return {BlendOutputYuyv, BlendUpdate422};
        case LineSetKind::Uyvy: return {BlendOutputUyvy, BlendUpdate422};
        case LineSetKind::Packed24: return {BlendOutput24, BlendUpdate24};
        case LineSetKind::Packed32:
        default: return {BlendOutput32, BlendUpdate32};
    }
}

}  // namespace iscl
