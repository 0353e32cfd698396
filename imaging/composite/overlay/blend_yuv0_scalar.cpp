/*
 * Blends whole-pixel 4:2:2 rows one sample at a time, weighting each by the alpha of its pixel.
 * Three operations run through Walk, which calls one function per pixel for the alpha plane and
 * one per sample for the picture. The straight alpha-over-alpha blends use their own loops
 * instead, because their sample weights depend on the background alpha and must be worked out
 * before that plane is overwritten in place.
 */
#include "imaging/composite/overlay/blend_rgb0.h"
#include "imaging/composite/overlay/blend_yuv0.h"

namespace overlay {

namespace {

inline uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
inline int32_t Offset(int k) { return (k & 1) ? 16 : 128; }

// Walks the samples of `width` pixels: k is the byte's index in its pair (0 Cb, 1 Y0, 2 Cr, 3 Y1),
// p the pixel whose alpha it takes.
template <typename Sample, typename Pixel>
void Walk(int32_t width, Sample sample, Pixel pixel) {
    // Calls pixel before sample within a pair, so in place the background alpha is already
    // replaced when samples are blended; a sample function must not depend on it.
    for (int32_t x = 0; x < width; x += 2) {
        pixel(x);
        if (x + 1 < width) pixel(x + 1);
        for (int k = 0; k < 4; ++k) {
            // Y1 is the last index, so leaving the loop here drops nothing else of an odd row's
            // final pair.
            if (k == 3 && x + 1 >= width) break;
            sample(2 * x + k, k, k == 3 ? x + 1 : x);
        }
    }
}

// For a = 100 and b = 200 this is 300 - 78 = 222. The result is never below the larger alpha, so
// it is 0 only when both are.
int32_t Ao(int32_t a, int32_t b) { return a + b - Scale255(a * b); }

}  // namespace

void yuv0_16_24_scalar(uint8_t* dst, uint8_t*, const uint8_t* bg, const uint8_t*, const uint8_t* fg,
                       const uint8_t* fgA, int32_t width) {
    Walk(width, [&](int32_t i, int k, int32_t p) {
        const int32_t o = Offset(k), a = fgA[p];
        dst[i] = Clamp(o + Scale255((255 - a) * (bg[i] - o) + a * (fg[i] - o)));
    }, [](int32_t) {});
}

// The premultiplied forms saturate (the vector forms' rule): a sample above what its alpha allows
// must not wrap around.
void yuv0_16_24_premul_scalar(uint8_t* dst, uint8_t*, const uint8_t* bg, const uint8_t*, const uint8_t* fg,
                              const uint8_t* fgA, int32_t width) {
    // The offset is removed from B alone, as F already carries it: a = 0, F = 16 and B = 235 give
    // 16 + 219 = 235.
    Walk(width, [&](int32_t i, int k, int32_t p) {
        const int32_t o = Offset(k);
        dst[i] = Clamp(fg[i] + Scale255((255 - fgA[p]) * (bg[i] - o)));
    }, [](int32_t) {});
}

void yuv0_24_24_premul_scalar(uint8_t* dst, uint8_t* dstA, const uint8_t* bg, const uint8_t* bgA, const uint8_t* fg,
                              const uint8_t* fgA, int32_t width) {
    // Samples use only fgA, so the alpha plane may be written first.
    Walk(width, [&](int32_t i, int k, int32_t p) {
        const int32_t o = Offset(k);
        dst[i] = Clamp(fg[i] + Scale255((255 - fgA[p]) * (bg[i] - o)));
    }, [&](int32_t p) { dstA[p] = Clamp(fgA[p] + Scale255((255 - fgA[p]) * bgA[p])); });
}

void yuv0_24_24_scalar(uint8_t* dst, uint8_t* dstA, const uint8_t* bg, const uint8_t* bgA, const uint8_t* fg,
                       const uint8_t* fgA, int32_t width) {
    // Weights first: in place, the alpha plane written below is the one read here.
    int32_t w[2] = {0, 0};
    for (int32_t x = 0; x < width; x += 2) {
        const int32_t n = x + 1 < width ? 2 : 1;
        int32_t ao[2];
        for (int j = 0; j < n; ++j) {
            ao[j] = Ao(fgA[x + j], bgA[x + j]);
            w[j] = StraightWeightTruncated(fgA[x + j], ao[j]);
        }
        const int32_t i = 2 * x;
        for (int k = 0; k < 4; ++k) {
            if (k == 3 && n == 1) break;
            const int32_t wk = k == 3 ? w[1] : w[0];
            // A single product on the difference needs no offset. Alphas of 128 and 128 give ao =
            // 192 and w = 170, so F = 200 over B = 100 becomes 100 + scale255(17000) = 167.
            dst[i + k] = Clamp(bg[i + k] + Scale255(wk * (fg[i + k] - bg[i + k])));
        }
        for (int j = 0; j < n; ++j) dstA[x + j] = static_cast<uint8_t>(ao[j]);
    }
}

namespace {
// Both rules share the rounded weight and differ only in the sample formula. For alpha 100 and ao
// = 222 the quotient is about 114.9, so the weight is 115 where truncation would give 114.
template <bool Eight>
void Yuv24Rounded(uint8_t* dst, uint8_t* dstA, const uint8_t* bg, const uint8_t* bgA, const uint8_t* fg,
                  const uint8_t* fgA, int32_t width) {
    for (int32_t x = 0; x < width; x += 2) {
        const int32_t n = x + 1 < width ? 2 : 1;
        int32_t ao[2], w[2] = {0, 0};
        for (int j = 0; j < n; ++j) {
            ao[j] = Ao(fgA[x + j], bgA[x + j]);
            w[j] = StraightWeightRounded(fgA[x + j], ao[j]);
        }
        const int32_t i = 2 * x;
        for (int k = 0; k < 4; ++k) {
            if (k == 3 && n == 1) break;
            const int32_t wk = k == 3 ? w[1] : w[0];
            const int32_t o = Offset(k), F = fg[i + k], B = bg[i + k];
            dst[i + k] = Eight ? Clamp(o + Scale255(wk * (F - o) + (255 - wk) * (B - o)))
                               : Clamp(B + Scale255(wk * (F - B)));
        }
        // Written only after both weights of the pair are known, since dstA may be bgA.
        for (int j = 0; j < n; ++j) dstA[x + j] = static_cast<uint8_t>(ao[j]);
    }
}
}  // namespace

void yuv0_24_24_four_scalar(uint8_t* dst, uint8_t* dstA, const uint8_t* bg, const uint8_t* bgA, const uint8_t* fg,
                            const uint8_t* fgA, int32_t width) {
    Yuv24Rounded<false>(dst, dstA, bg, bgA, fg, fgA, width);
}

// The per-pixel form that SelectYuv0BlendRoutines installs for kYuv0_24_24, so it has to keep the
// same rule as the eight-pixel vector form.
void yuv0_24_24_eight_scalar(uint8_t* dst, uint8_t* dstA, const uint8_t* bg, const uint8_t* bgA, const uint8_t* fg,
                             const uint8_t* fgA, int32_t width) {
    Yuv24Rounded<true>(dst, dstA, bg, bgA, fg, fgA, width);
}

}  // namespace overlay
