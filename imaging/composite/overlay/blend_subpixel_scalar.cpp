/*
 * Blends sub-pixel rows in plain integer code, mixing each foreground byte with its neighbours and
 * then laying the result over the background. Mode, operation and, for 4:2:2, the neighbour rule
 * are template parameters, and the lookup functions turn runtime values into a pointer to one
 * instantiation. Neighbours are taken from the raw foreground, not from mixed results, so the
 * filter does not build up along a row. Rows share no state between calls; a 4:2:2 row carries
 * only the previous pair's samples and alphas from step to step.
 */
#include "imaging/composite/overlay/blend_rgb0.h"
#include "imaging/composite/overlay/blend_subpixel.h"

namespace overlay {

namespace {

// Both limits are needed: a premultiplied luma F = 0 with a = 0 over B = 0 comes to 0 +
// scale255(255 * -16) = -16, and a colour above its alpha can pass 255.
inline uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Weights summing to 256 keep the result in 0..255: three inputs of 255 give 65280 >> 8 = 255. The
// shift truncates, so s = 255 with c = 128 and zero neighbours gives 127.
template <SubMode M>
inline int32_t Mix(const SubWeights& w, int32_t l, int32_t u, int32_t s) {
    if (M == SubMode::Horiz) return (w.h * l + w.c * s) >> 8;
    if (M == SubMode::Vert) return (w.v * u + w.c * s) >> 8;
    return (w.h * l + w.v * u + w.c * s) >> 8;
}

// ---- RGB ----

template <SubMode M, Rgb1Op Op>
void Rgb1(const Rgb1Line& l, const SubWeights& w) {
    constexpr int fb = Op == kRgb1_24_24 || Op == kRgb1_32_24 ? 3 : 4;  // foreground bytes
    // Background and destination share this pixel size; kRgb1_32_24 is the case where it differs
    // from a 3-byte foreground.
    constexpr int bb = Op == kRgb1_24_24 || Op == kRgb1_24_32 || Op == kRgb1_24_32_Premul ? 3 : 4;
    for (int32_t x = 0; x < l.width; ++x) {
        const uint8_t* c = l.fg + x * fb;
        const uint8_t* left = x == 0 ? l.left : c - fb;
        const uint8_t* up = l.up + x * fb;
        int32_t f[4];
        // Unused neighbours are replaced by 0 before any read, so their pointers are not
        // dereferenced in a mode that lacks that direction.
        for (int k = 0; k < fb; ++k)
            f[k] = Mix<M>(w, M == SubMode::Vert ? 0 : left[k], M == SubMode::Horiz ? 0 : up[k], c[k]);
        const uint8_t* b = l.bg + x * bb;
        uint8_t* d = l.dst + x * bb;
        switch (Op) {
            case kRgb1_24_24:
                // No clamp is needed, as the mix alone cannot leave 0..255.
                for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(f[k]);
                break;
            case kRgb1_32_24:
                for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(f[k]);
                d[3] = 255;
                break;
            case kRgb1_24_32_Premul:
                // Saturated like the vector forms: a colour above its alpha must not wrap around.
                for (int k = 0; k < 3; ++k) d[k] = Clamp(Scale255((255 - f[3]) * b[k]) + f[k]);
                break;
            case kRgb1_24_32:
                for (int k = 0; k < 3; ++k) d[k] = Clamp(Scale255((255 - f[3]) * b[k] + f[3] * f[k]));
                break;
            case kRgb1_32_32_Premul:
                // Byte 3 goes through the same formula, which makes it the combined alpha: A = 128
                // over 255 gives scale255(127 * 255) + 128 = 127 + 128 = 255.
                for (int k = 0; k < 4; ++k) d[k] = Clamp(Scale255((255 - f[3]) * b[k]) + f[k]);
                break;
            // The result is stored unpremultiplied, so the colour weight is the foreground's share
            // of the combined alpha. For a = ab = 128, ao = 256 - 64 = 192 and s = 255 * 128 / 192
            // = 170. ao is 0 only when both alphas are 0.
            case kRgb1_32_32: {
                const int32_t a = f[3], ab = b[3];
                const int32_t ao = a + ab - Scale255(a * ab);
                const int32_t s = StraightWeightTruncated(a, ao);
                for (int k = 0; k < 3; ++k) d[k] = Clamp(Scale255((255 - s) * b[k] + s * f[k]));
                d[3] = static_cast<uint8_t>(ao);
                break;
            }
            default:
                break;
        }
    }
}

// Any value without its own case gets the kRgb1_32_32 row.
template <SubMode M>
Rgb1Row Rgb1For(Rgb1Op op) {
    switch (op) {
        case kRgb1_24_24: return Rgb1<M, kRgb1_24_24>;
        case kRgb1_32_24: return Rgb1<M, kRgb1_32_24>;
        case kRgb1_24_32_Premul: return Rgb1<M, kRgb1_24_32_Premul>;
        case kRgb1_24_32: return Rgb1<M, kRgb1_24_32>;
        case kRgb1_32_32_Premul: return Rgb1<M, kRgb1_32_32_Premul>;
        default: return Rgb1<M, kRgb1_32_32>;
    }
}

// ---- 4:2:2 ----

inline int32_t Offset(int k) { return (k & 1) ? 16 : 128; }

// Works pair by pair: alphas are mixed first, then samples, then both are blended, and last the
// raw pair becomes the left neighbour of the next one.
template <SubMode M, Yuv1Op Op, bool VectorRule>
void Yuv1(const Yuv1Line& l, const SubWeights& w) {
    constexpr bool fgAlpha = Op != kYuv1_16_16;
    constexpr bool alphaOut = Op == kYuv1_24_24 || Op == kYuv1_24_24_Premul;
    uint8_t prev[4], prevA[2] = {0, 0};
    for (int k = 0; k < 4; ++k) prev[k] = l.prev[k];
    // Left alphas are read only where they count; in the vertical mode Mix ignores them, so the
    // zeros have no effect.
    if (fgAlpha && M != SubMode::Vert) {
        prevA[0] = l.prevA[0];
        prevA[1] = l.prevA[1];
    }
    for (int32_t x = 0; x < l.width; x += 2) {
        // False only for the last pixel of an odd width, whose pair has three samples and one
        // alpha; the fourth sample and second alpha lie past the row.
        const bool whole = x + 1 < l.width;
        const int32_t i = 2 * x;
        const uint8_t* s = l.fg + i;
        // Interpolated alphas of the pair's two pixels.
        int32_t a[2] = {0, 0};
        if (fgAlpha) {
            const uint8_t* sa = l.fgA + x;
            // With equal weights of 128, previous alphas 0 and 50 and own alphas 10 and 200, the
            // second pixel mixes to 105 under the scalar rule (10 and 200) and to 125 under the
            // vector rule (50 and 200).
            const int32_t leftA1 = VectorRule ? prevA[1] : sa[0];
            a[0] = Mix<M>(w, prevA[0], M == SubMode::Horiz ? 0 : l.upA[x], sa[0]);
            if (whole) a[1] = Mix<M>(w, leftA1, M == SubMode::Horiz ? 0 : l.upA[x + 1], sa[1]);
        }
        int32_t f[4];
        for (int k = 0; k < (whole ? 4 : 3); ++k) {
            // Must follow the same rule as leftA1, or Y1 and its alpha would be mixed from
            // different pixels. Y0 takes the previous pair's Y0, two pixels back, under both
            // rules.
            const int32_t left = k == 3 && !VectorRule ? s[1] : prev[k];  // Y1 after its own Y0
            f[k] = Mix<M>(w, M == SubMode::Vert ? 0 : left, M == SubMode::Horiz ? 0 : l.up[i + k], s[k]);
        }
        // Alphas of the pixels: chroma takes the pair's first.
        int32_t wpix[2] = {0, 0}, ao[2] = {0, 0};
        // Weights come before any output because bgA is overwritten further down when the blend
        // runs in place.
        if (Op == kYuv1_24_24) {
            for (int j = 0; j < (whole ? 2 : 1); ++j) {
                const int32_t b = l.bgA[x + j];
                ao[j] = a[j] + b - Scale255(a[j] * b);
                wpix[j] = StraightWeightTruncated(a[j], ao[j]);
            }
        }
        for (int k = 0; k < (whole ? 4 : 3); ++k) {
            const int j = k == 3 ? 1 : 0;
            const int32_t o = Offset(k), F = f[k];
            int32_t out = F;
            if (Op != kYuv1_16_16) {
                const int32_t B = l.bg[i + k];
                switch (Op) {
                    // B - o can be negative, which is why the shifts are arithmetic: a = 0, B = 0
                    // and o = 16 give 16 + scale255(-4080) = 16 - 16 = 0, the background
                    // unchanged.
                    case kYuv1_16_24: out = o + Scale255((255 - a[j]) * (B - o) + a[j] * (F - o)); break;
                    case kYuv1_16_24_Premul:
                    case kYuv1_24_24_Premul: out = F + Scale255((255 - a[j]) * (B - o)); break;
                    case kYuv1_24_24: out = o + Scale255((255 - wpix[j]) * (B - o) + wpix[j] * (F - o)); break;
                    default: break;
                }
            }
            l.dst[i + k] = Clamp(out);
        }
        if (alphaOut) {
            for (int j = 0; j < (whole ? 2 : 1); ++j) {
                const int32_t b = l.bgA[x + j];
                l.dstA[x + j] = Op == kYuv1_24_24 ? static_cast<uint8_t>(ao[j]) : Clamp(a[j] + Scale255((255 - a[j]) * b));
            }
        }
        // Copies the source samples, not f. A partial pair is skipped: it ends the row, and its
        // s[3] is past the width.
        for (int k = 0; k < 4 && whole; ++k) prev[k] = s[k];
        if (fgAlpha && whole) {
            prevA[0] = l.fgA[x];
            prevA[1] = l.fgA[x + 1];
        }
    }
}

template <SubMode M, bool V>
Yuv1Row Yuv1For(Yuv1Op op) {
    switch (op) {
        case kYuv1_16_16: return Yuv1<M, kYuv1_16_16, V>;
        case kYuv1_16_24: return Yuv1<M, kYuv1_16_24, V>;
        case kYuv1_16_24_Premul: return Yuv1<M, kYuv1_16_24_Premul, V>;
        case kYuv1_24_24: return Yuv1<M, kYuv1_24_24, V>;
        default: return Yuv1<M, kYuv1_24_24_Premul, V>;
    }
}

}  // namespace

Rgb1Row Rgb1Scalar(SubMode mode, Rgb1Op op) {
    switch (mode) {
        case SubMode::Both: return Rgb1For<SubMode::Both>(op);
        case SubMode::Horiz: return Rgb1For<SubMode::Horiz>(op);
        default: return Rgb1For<SubMode::Vert>(op);
    }
}

// Both terms are truncated separately, so inv plus the mixed alpha is 255 or 254. With h = 64, c =
// 192, left alpha 1 and own alpha 0, the mixed alpha is 0 but inv is 65216 >> 8 = 254, and a
// background byte of 255 contributes 254.
void rgb1_horiz_32_32_premul_vectorrule_scalar(const Rgb1Line& l, const SubWeights& w) {
    for (int32_t x = 0; x < l.width; ++x) {
        const uint8_t* c = l.fg + x * 4;
        const uint8_t* left = x == 0 ? l.left : c - 4;
        const int32_t inv = (w.h * (255 - left[3]) + w.c * (255 - c[3])) >> 8;
        for (int k = 0; k < 4; ++k) {
            const int32_t f = (w.h * left[k] + w.c * c[k]) >> 8;
            l.dst[x * 4 + k] = Clamp(Scale255(inv * l.bg[x * 4 + k]) + f);
        }
    }
}

Yuv1Row Yuv1Scalar(SubMode mode, Yuv1Op op) {
    switch (mode) {
        case SubMode::Both: return Yuv1For<SubMode::Both, false>(op);
        case SubMode::Horiz: return Yuv1For<SubMode::Horiz, false>(op);
        default: return Yuv1For<SubMode::Vert, false>(op);
    }
}

Yuv1Row Yuv1VectorRule(SubMode mode, Yuv1Op op) {
    switch (mode) {
        case SubMode::Both: return Yuv1For<SubMode::Both, true>(op);
        case SubMode::Horiz: return Yuv1For<SubMode::Horiz, true>(op);
        default: return Yuv1For<SubMode::Vert, true>(op);
    }
}

}  // namespace overlay
