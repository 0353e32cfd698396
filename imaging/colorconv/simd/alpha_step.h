// Per-sample rules of the premultiply and un-premultiply bodies, shared by the scalar models and
// the vector code's leftovers.
#pragma once

#include <xmmintrin.h>

#include <array>
#include <cstdint>

#include "imaging/colorconv/simd/fixed_step.h"

namespace Oru::alpha_step {

// p / 255 rounded to nearest for a product of two bytes: ((p + 128) + ((p + 128) >> 8)) >> 8.
inline uint8_t RoundedDivide255(uint32_t p) { return uint8_t(((p + 128) + ((p + 128) >> 8)) >> 8); }

// R[a] = round(65280 / a), R[0] = 0: the un-premultiply table of the SSE2 32-bit body.
inline uint32_t Reciprocal256(uint32_t a) {
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (uint32_t i = 1; i < 256; ++i) t[i] = uint16_t(65280.0 / i + 0.5);
        return t;
    }();
    return table[a];
}

// A sample premultiplied about its offset: o + (c - o) a / 255 rounded to nearest (no ties arise),
// computed on |c - o| so that negative distances round as positive ones do. It gives the bytes of
// the scalar kernels' double-precision rule; the flooring shifts of the signed form (one higher for
// 74 negative products) would make the vector kernels differ from the scalar ones.
inline uint8_t PremultiplyRounded(int32_t c, int32_t o, int32_t a) {
    const int32_t d = c - o, q = int32_t(RoundedDivide255(uint32_t(d < 0 ? -d : d) * uint32_t(a)));
    return fixed::Clamp8OfWord(o + (d < 0 ? -q : q));
}

// The processor's conversion of a single-precision value to an integer: nearest, ties to even;
// infinity, NaN and values out of range give the integer-indefinite value (INT32_MIN).
inline int32_t ConvertNearest(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }
inline float ApproximateReciprocal(float v) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(v))); }

// Rule U5: (d x 255) x rcp(max(a, 1)) in single precision, nearest even, o added, 0..255.
inline uint8_t UnpremultiplyU5(int32_t c, int32_t o, int32_t a) {
    const float r = ApproximateReciprocal(float(a < 1 ? 1 : a));
    const int32_t n = ConvertNearest((float(c - o) * 255.0f) * r);
    return fixed::Clamp8OfWord(fixed::Saturate16(n + o));  // |n| stays below 2^17: no overflow
}

// Rule U3: alpha 0 gives 0, else 255 c / a + 0.5 in double, at most 255, truncated.
inline uint8_t UnpremultiplyU3(uint32_t c, uint32_t a) {
    if (a == 0) return 0;
    const double v = double(c) * 255.0 / double(a) + 0.5;
    return uint8_t(v > 255.0 ? 255.0 : v);
}

// A premultiplied RGB component divided by its alpha in single precision through the approximate
// reciprocal, rounded to nearest even and saturated; alpha 0 gives 0 (the undefined conversion of
// the infinite product saturates to 0).
inline int16_t DivideByAlphaRcp(uint8_t c, uint8_t a) {
    const int32_t n = ConvertNearest((float(c) * 255.0f) * ApproximateReciprocal(float(a)));
    return int16_t(n < 0 ? 0 : n > 255 ? 255 : n);
}

}  // namespace Oru::alpha_step
