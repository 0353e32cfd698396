// The SSE single-precision converter (processing style 3): Rgb32 -> Uyva only. Processors without
// SSE run the same single-precision arithmetic one lane at a time, so the style converts alike at
// every level rather than being refused below SSE.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cmath>

#include "imaging/colorconv/color_space_converter.h"
#include "imaging/colorconv/conversion_matrix.h"
#include "imaging/colorconv/kernel_util.h"

namespace Oru {

namespace {

// One lane of the vector step: round to nearest even as the conversion instruction does (which
// gives INT32_MIN, so 0 after saturation, for NaN and values out of range), then saturate to a byte.
uint8_t LaneByte(float v) {
    if (!(v >= -2147483648.0f && v < 2147483648.0f)) return 0;
    const float r = std::nearbyint(v);
    return r <= 0.0f ? 0 : r >= 255.0f ? 255 : uint8_t(r);
}

}  // namespace

int32_t ColorSpaceConverter::ConvertRgb32ToUyvaSse() {
    if (!srcPlanes_[0] || !dstPlanes_[0]) return kMissingImageOrPlane;
    if ((srcPitches_[0] | dstPitches_[0]) & 2) return kUnsupportedPacking;
    if (width_ & 0x80000000u) return kImagesDisagree;
    if (srcFormat_ != FormatCode::Rgb32 || dstFormat_ != FormatCode::Uyva) return kUnsupportedPair;
    const bool sse = CPUinstructionSet.IsSIMDsupported();
    double m[16], o[8];
    BuildConversionMatrixForFormats(m, o, srcFormat_, dstFormat_);
    if (matrixGiven_) std::memcpy(m, matrix_, sizeof m);
    if (offsetsGiven_) std::memcpy(o, offsets_, sizeof o);
    float mf[3][3], pref[4], postf[4];
    __m128 M[3][3], pre[4], post[4];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) M[i][j] = _mm_set1_ps(mf[i][j] = float(m[4 * i + j]));
    for (int k = 0; k < 4; ++k) {
        pre[k] = _mm_set1_ps(pref[k] = float(o[k]));
        post[k] = _mm_set1_ps(postf[k] = float(o[4 + k]));
    }
    const int32_t sp = srcPitches_[0], dp = dstPitches_[0];
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    for (uint32_t y = 0; y < height_; ++y) {
        const uint8_t* s = kernel::Row(srcPlanes_[0], y, sp);
        uint8_t* d = kernel::Row(dstPlanes_[0], y, dp);
        uint32_t x = 0;
        if (!sse)
            for (; x < (width_ & ~7u); ++x) {
                float in[4];
                for (int k = 0; k < 4; ++k) in[k] = float(s[4 * x + k]) + pref[k];
                for (int i = 0; i < 3; ++i)
                    d[4 * x + i] = LaneByte(((mf[i][0] * in[0] + mf[i][1] * in[1]) + mf[i][2] * in[2]) + postf[i]);
                d[4 * x + 3] = LaneByte(in[3] + postf[3]);
            }
        for (; x + 8 <= width_; x += 8)
            for (int half = 0; half < 2; ++half) {
                const uint32_t at = 4 * (x + 4 * half);
                const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
                __m128 in[4];
                for (int k = 0; k < 4; ++k)
                    in[k] = _mm_add_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 8 * k), lowByte)), pre[k]);
                __m128i out[4];
                for (int i = 0; i < 3; ++i) {
                    const __m128 v = _mm_add_ps(
                        _mm_add_ps(_mm_add_ps(_mm_mul_ps(M[i][0], in[0]), _mm_mul_ps(M[i][1], in[1])),
                                   _mm_mul_ps(M[i][2], in[2])),
                        post[i]);
                    out[i] = _mm_cvtps_epi32(v);  // current rounding mode: to nearest, ties to even
                }
                out[3] = _mm_cvtps_epi32(_mm_add_ps(in[3], post[3]));
                // Saturate each to 0..255 and pack the four bytes of every pixel.
                const __m128i c01 = _mm_packs_epi32(out[0], out[1]);
                const __m128i c23 = _mm_packs_epi32(out[2], out[3]);
                const __m128i bytes = _mm_packus_epi16(c01, c23);  // Cb0..3 Y0..3 Cr0..3 A0..3
                alignas(16) uint8_t b[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(b), bytes);
                uint8_t* q = d + at;
                for (int p = 0; p < 4; ++p) {
                    q[4 * p] = b[p];
                    q[4 * p + 1] = b[4 + p];
                    q[4 * p + 2] = b[8 + p];
                    q[4 * p + 3] = b[12 + p];
                }
            }
        // The last width mod 8 pixels in double precision, clamped and truncated.
        for (; x < width_; ++x) {
            const uint32_t p = kernel::Load32(s + 4 * x);
            double in[4];
            for (int k = 0; k < 4; ++k) in[k] = double(kernel::Byte(p, k)) + o[k];
            double v[4];
            for (int i = 0; i < 3; ++i) v[i] = m[4 * i] * in[0] + m[4 * i + 1] * in[1] + m[4 * i + 2] * in[2] + o[4 + i];
            v[3] = in[3] + o[7];
            kernel::Store32(d + 4 * x, kernel::Word(kernel::ClampByte(v[0]), kernel::ClampByte(v[1]),
                                                    kernel::ClampByte(v[2]), kernel::ClampByte(v[3])));
        }
    }
    return kSuccess;
}

}  // namespace Oru
