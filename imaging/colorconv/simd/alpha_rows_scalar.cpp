/*
 * Premultiplies, un-premultiplies and converts rows of pixels with alpha in integer and scalar
 * steps, one pixel or one 4:2:2 pair at a time. Every routine takes planes and a range of x
 * counted from the start of the row, reads through `in`, and writes only inside that range of
 * `out`. The colour conversions take their matrix and offsets from the parameter block in `a`,
 * which must be set for them; the shaping and re-packing routines defined here ignore `a`. The
 * arithmetic sits in alpha_step and fixed, while the loops here choose which alpha goes with which
 * sample. The three Rest routines are tails that finish a row after a body has done its whole
 * groups, and their rounding can differ from the body's.
 */
#include <xmmintrin.h>

#include <array>
#include <cstring>

#include "imaging/colorconv/kernel_util.h"
#include "imaging/colorconv/scalar_kernels.h"
#include "imaging/colorconv/scalar_rows.h"
#include "imaging/colorconv/simd/alpha_rows.h"
#include "imaging/colorconv/simd/alpha_step.h"
#include "imaging/colorconv/simd/fixed_step.h"
#include "imaging/colorconv/simd/rgb_pair_step.h"

namespace Oru::alpha_rows {

using fixed::Clamp8;
using fixed::Saturate16;
using kernel::Load32;
using kernel::Store32;

MIVO_COLOR_ROW(ShapeRgb32_scalar) { rows::ShapeRgb32(in, out, begin, end, a); }

// The product is floored, not rounded: colour 100 with alpha 128 has the reciprocal 510, and 51000
// >> 8 gives 199. A colour larger than its alpha would pass 255, so the clamp is needed.
MIVO_COLOR_ROW(UnshapeRgb32_scalar) {
    (void)a;
    for (uint32_t x = begin; x < end; ++x) {
        const uint8_t* s = in.p[0] + 4 * x;
        uint8_t* d = out.p[0] + 4 * x;
        const uint32_t r = alpha_step::Reciprocal256(s[3]);
        // The pixel is built aside and stored at the end, so source and destination may be the
        // same row.
        uint8_t px[4];
        for (int c = 0; c < 3; ++c) px[c] = Clamp8(int32_t((s[c] * r) >> 8));
        px[3] = s[3];
        std::memcpy(d, px, 4);
    }
}

namespace {

// The alpha that scales component k (0..3) of pair word x / 2: the even pixel's for Cb, Y0, Cr.
inline uint32_t PairAlpha(const uint8_t* alpha, uint32_t even, int k) { return alpha[even + (k == 3 ? 1 : 0)]; }
// Indexed by byte position in the word: Cb, Y0, Cr, Y1.
constexpr int kOffset[4] = {128, 16, 128, 16};

// Each pixel's components of a 4:2:2 word through `op` (component, offset, alpha): an even pixel
// writes bytes 0..2, an odd one byte 3.
template <class Op>
void PairsWithAlpha(const RowIn& in, const RowOut& out, uint32_t begin, uint32_t end, Op op) {
    // Going by pixel and not by pair lets a range begin or end inside a word. An even x rewrites
    // Cb, Y0 and Cr with its own alpha, and an odd x touches Y1 alone.
    for (uint32_t x = begin; x < end; ++x) {
        const uint32_t even = x & ~1u;
        const uint8_t* s = in.p[0] + 2 * even;
        uint8_t* d = out.p[0] + 2 * even;
        if (x & 1) {
            d[3] = op(s[3], kOffset[3], in.p[3][x]);
        } else {
            for (int k = 0; k < 3; ++k) d[k] = op(s[k], kOffset[k], in.p[3][x]);
        }
    }
}

}  // namespace

// Samples are scaled about their offset, so alpha 0 gives 128 or 16 and not 0. Cb 28 with alpha
// 128 is 100 below its offset; 100 * 128 / 255 rounds to 50, giving 78.
MIVO_COLOR_ROW(ShapeUyvyAlpha_scalar) {
    (void)a;
    PairsWithAlpha(in, out, begin, end, [](int c, int o, int al) { return alpha_step::PremultiplyRounded(c, o, al); });
}

// Alpha 0 counts as 1 here, so any sample off its offset is pushed far out and saturates: Cb 129
// becomes 255.
MIVO_COLOR_ROW(UnshapeUyvyAlpha_scalar) {
    (void)a;
    PairsWithAlpha(in, out, begin, end, [](int c, int o, int al) { return alpha_step::UnpremultiplyU5(c, o, al); });
}

// Differs from the body at alpha 0, where this rule returns the offset itself.
MIVO_COLOR_ROW(UnshapeUyvyAlphaRest) {
    (void)a;
    PairsWithAlpha(in, out, begin, end, [](int c, int o, int al) { return UnpremultiplySample(c, o, al); });
}

MIVO_COLOR_ROW(ShapeRgb32Rest) {
    (void)a;
    for (uint32_t x = begin; x < end; ++x) {
        const uint8_t* s = in.p[0] + 4 * x;
        uint8_t* d = out.p[0] + 4 * x;
        const uint32_t A = s[3];
        uint8_t px[4] = {alpha_step::RoundedDivide255(s[0] * A), alpha_step::RoundedDivide255(s[1] * A),
                         alpha_step::RoundedDivide255(s[2] * A), uint8_t(A)};
        std::memcpy(d, px, 4);
    }
}

// Rounds where the body floors: colour 50 with alpha 128 is 99.6, which becomes 100 here and 99 in
// UnshapeRgb32_scalar.
MIVO_COLOR_ROW(UnshapeRgb32Rest) {
    (void)a;
    for (uint32_t x = begin; x < end; ++x) {
        const uint8_t* s = in.p[0] + 4 * x;
        uint8_t px[4] = {alpha_step::UnpremultiplyU3(s[0], s[3]), alpha_step::UnpremultiplyU3(s[1], s[3]),
                         alpha_step::UnpremultiplyU3(s[2], s[3]), s[3]};
        std::memcpy(out.p[0] + 4 * x, px, 4);
    }
}

namespace {

// 4:2:2 + alpha to 32-bit through the fixed-point step; `divide` first un-premultiplies the pair's
// components, `premultiply` weights B, G, R by the fourth byte afterwards.
void ColourAlphaToRgb32(const RowIn& in, const RowOut& out, uint32_t begin, uint32_t end, const RowArgs& a,
                        bool divide, bool premultiply, bool orFourth) {
    const SimdParameterBlock& b = *a.block;
    for (uint32_t x = begin; x < end; ++x) {
        const uint32_t even = x & ~1u;
        const uint8_t* s = in.p[0] + 2 * even;
        const uint8_t alpha = in.p[3][x];
        // Both pixels of a pair share Cb and Cr without interpolation; only the luma byte differs.
        const int yByte = (x & 1) ? 3 : 1;
        uint32_t cb = s[0], y = s[yByte], cr = s[2];
        // Chroma is divided by the even pixel's alpha, for the odd pixel too, matching how the
        // shaping routines weight it. Luma uses the pixel's own alpha.
        if (divide) {
            cb = alpha_step::UnpremultiplyU5(cb, 128, in.p[3][even]);
            cr = alpha_step::UnpremultiplyU5(cr, 128, in.p[3][even]);
            y = alpha_step::UnpremultiplyU5(y, 16, alpha);
        }
        // The result is packed with the first output byte lowest. The fourth input is 0, so the
        // top byte comes from the block alone.
        const uint32_t r = fixed::MatrixStep(b, cb, y, cr, 0);
        const uint32_t fourth = orFourth ? (r >> 24) | alpha : alpha;
        uint8_t px[4] = {uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16), uint8_t(fourth)};
        if (premultiply)
            for (int c = 0; c < 3; ++c) px[c] = alpha_step::RoundedDivide255(px[c] * fourth);
        std::memcpy(out.p[0] + 4 * x, px, 4);
    }
}

}  // namespace

// The alpha plane's byte is the fourth byte in both loops (ORing the computed one in would change the
// bytes with the loop, and so with the processor level, under a caller's alpha offsets).
MIVO_COLOR_ROW(UyvyAlphaToRgb32_scalar) { ColourAlphaToRgb32(in, out, begin, end, a, false, false, false); }
MIVO_COLOR_ROW(UyvyAlphaToRgb32Premul_scalar) { ColourAlphaToRgb32(in, out, begin, end, a, false, true, false); }
// One loop only, which ORs the computed fourth byte with the alpha byte.
MIVO_COLOR_ROW(UyvyAlphaPremulToRgb32_scalar) { ColourAlphaToRgb32(in, out, begin, end, a, true, false, true); }

namespace {

enum class PairAlphaKind { Straight, Premultiply, DivideFirst };

// RGB32 pairs to the 4:2:2 colour plane and the alpha plane (pairs only: the kernels' tails take
// the rest of a row).
void Rgb32ToColourAlpha(const RowIn& in, const RowOut& out, uint32_t begin, uint32_t end, const RowArgs& a,
                        PairAlphaKind kind) {
    const SimdParameterBlock& b = *a.block;
    const fixed::PairOffsets o = fixed::PairOffsetsOf(b);
    // `begin` must be even, since 2 * x has to land on the start of a word. An odd last pixel is
    // left unwritten.
    for (uint32_t x = begin; x + 2 <= end; x += 2) {
        int16_t p[4], q[4];
        fixed::PixelLanes(in.p[0] + 4 * x, 4, p);
        fixed::PixelLanes(in.p[0] + 4 * x + 4, 4, q);
        // Both alphas are kept before the division, which changes only the three colour lanes.
        const uint8_t ap = uint8_t(p[3]), aq = uint8_t(q[3]);
        if (kind == PairAlphaKind::DivideFirst)
            for (int c = 0; c < 3; ++c) {
                p[c] = alpha_step::DivideByAlphaRcp(uint8_t(p[c]), ap);
                q[c] = alpha_step::DivideByAlphaRcp(uint8_t(q[c]), aq);
            }
        uint8_t v[4];
        fixed::PairBytes(b, o, p, q, v);
        uint8_t* d = out.p[0] + 2 * x;
        for (int k = 0; k < 4; ++k) {
            uint8_t byte = v[k];
            // Works on the finished 4:2:2 bytes, not on RGB: Y0 116 with alpha 128 becomes 16 + 50
            // = 66. The limit to 1..254 comes after it and applies to colour only; alpha bytes
            // keep their full range.
            if (kind == PairAlphaKind::Premultiply) byte = alpha_step::PremultiplyRounded(byte, kOffset[k], k == 3 ? aq : ap);
            d[k] = Clamp8(byte, 1, 254);
        }
        out.p[3][x] = ap;
        out.p[3][x + 1] = aq;
    }
}

}  // namespace

MIVO_COLOR_ROW(Rgb32ToUyvyAlpha_scalar) { Rgb32ToColourAlpha(in, out, begin, end, a, PairAlphaKind::Straight); }
MIVO_COLOR_ROW(Rgb32ToUyvyAlphaPremul_scalar) {
    Rgb32ToColourAlpha(in, out, begin, end, a, PairAlphaKind::Premultiply);
}
MIVO_COLOR_ROW(Rgb32PremulToUyvyAlpha_scalar) {
    Rgb32ToColourAlpha(in, out, begin, end, a, PairAlphaKind::DivideFirst);
}

// The scalar engine's rows: the pair rule has one form.
MIVO_COLOR_ROW(UyvaToUyvyAlpha_scalar) { rows::UyvaToUyvyAlpha(in, out, begin, end, a); }
MIVO_COLOR_ROW(YuvaToUyvyAlpha_scalar) { rows::YuvaToUyvyAlpha(in, out, begin, end, a); }

// Repeats the pair's chroma for both pixels. An odd last pixel needs only the first three bytes of
// its word.
MIVO_COLOR_ROW(UyvyAlphaToUyva_scalar) {
    (void)a;
    for (uint32_t x = begin; x < end; ++x) {
        const uint8_t* s = in.p[0] + 2 * (x & ~1u);
        const uint8_t px[4] = {s[0], s[(x & 1) ? 3 : 1], s[2], in.p[3][x]};
        std::memcpy(out.p[0] + 4 * x, px, 4);
    }
}

namespace {

// The plus functions' body: B, G, R limited to 16..235 before the step; v_r the signed words
// before saturation, C_r and a the saturated bytes.
template <int kPlus>
void PlusBody(const RowIn& in, const RowOut& out, uint32_t begin, uint32_t end, const RowArgs& a) {
    const SimdParameterBlock& b = *a.block;
    for (uint32_t x = begin; x < end; ++x) {
        const uint8_t* s = in.p[0] + 4 * x;
        int16_t lanes[4];
        for (int c = 0; c < 4; ++c) {
            // Samples are carried at 128 times their value, so 16 and 235 become the limits 2048
            // and 30080. Alpha is not limited.
            int32_t w = 128 * s[c];
            if (c < 3) w = w < 2048 ? 2048 : w > 30080 ? 30080 : w;
            lanes[c] = Saturate16(w + b.B0[c]);
        }
        int16_t v[4];
        // The high half of the sum is saturated before and after the offset is added, then the
        // last shift drops four fraction bits. The result stays signed and may lie outside 0..255.
        for (int r = 0; r < 3; ++r)
            v[r] = int16_t(Saturate16(int32_t(Saturate16(fixed::Dot(b, r, lanes) >> 16)) + b.B1[r]) >> 4);
        // Alpha skips the matrix but ends at the same scale: with zero offsets, 200 goes 25600,
        // 3200, 200.
        v[3] = int16_t(Saturate16(int32_t(Saturate16(lanes[3] >> 3)) + b.B1[3]) >> 4);
        const uint32_t alpha = Clamp8(v[3]);
        uint8_t px[4];
        for (int r = 0; r < 3; ++r) {
            const uint32_t colour = Clamp8(v[r]);
            switch (kPlus) {
                case 2: px[r] = alpha_step::RoundedDivide255(colour * alpha); break;
                case 3: px[r] = alpha_step::RoundedDivide255(colour * (255 - alpha)); break;
                // Subtracts a level weighted by the inverse alpha. With alpha 155 a luma of 116
                // loses 6 in function 4 (level 16) and 92 in function 5 (level 235), giving 110
                // and 24.
                case 4:
                case 5: {
                    static constexpr int kLevel[2][3] = {{128, 16, 128}, {128, 235, 128}};
                    const int level = kLevel[kPlus - 4][r];
                    // Starts from the unsaturated word: 300 less 64 gives 236, where saturating
                    // first would give 191.
                    px[r] = Clamp8(v[r] - alpha_step::RoundedDivide255(uint32_t(level) * (255 - alpha)));
                    break;
                }
                default: px[r] = uint8_t(colour); break;
            }
        }
        // Functions 1 and 3 store the inverted alpha, which in 3 is also the weight of the colour;
        // 6 stores full opacity.
        px[3] = kPlus == 1 || kPlus == 3 ? uint8_t(255 - alpha) : kPlus == 6 ? 255 : uint8_t(alpha);
        std::memcpy(out.p[0] + 4 * x, px, 4);
    }
}

}  // namespace

// The function number is fixed by the template argument, so this body does not read `a.plus`.
MIVO_COLOR_ROW(Plus0_scalar) { PlusBody<0>(in, out, begin, end, a); }
MIVO_COLOR_ROW(Plus1_scalar) { PlusBody<1>(in, out, begin, end, a); }
MIVO_COLOR_ROW(Plus2_scalar) { PlusBody<2>(in, out, begin, end, a); }
MIVO_COLOR_ROW(Plus3_scalar) { PlusBody<3>(in, out, begin, end, a); }
MIVO_COLOR_ROW(Plus4_scalar) { PlusBody<4>(in, out, begin, end, a); }
MIVO_COLOR_ROW(Plus5_scalar) { PlusBody<5>(in, out, begin, end, a); }
MIVO_COLOR_ROW(Plus6_scalar) { PlusBody<6>(in, out, begin, end, a); }

}  // namespace Oru::alpha_rows
