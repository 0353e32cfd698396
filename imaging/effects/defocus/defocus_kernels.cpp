/*
 * Replaces each pixel of a rectangle by the average of an odd window around it, in three ways that
 * use no vector intrinsics. One sums the whole window afresh for every pixel. The other two hand
 * RunBox a policy, which holds the type of the sums and turns a finished sum into a pixel, while
 * RunBox keeps the column sums and slides the window. The integer policy needs a multiplier and
 * shifts that are worked out from the window size before the walk starts. Source and destination
 * must not overlap, because source lines are read again after output has been written.
 */
#include "imaging/effects/defocus/defocus_kernels.h"

#include <cmath>

#include "imaging/effects/defocus/running_box.h"

namespace Oru {

using defocus::CheckWindow;
using defocus::Line;
using defocus::Mirror;
using defocus::PixelAt;
using defocus::SetPixel;

int32_t DefocusKernelDirect(const uint32_t* source, uint32_t* destination, uint32_t width, uint32_t height,
                            int32_t sourcePitch, int32_t destinationPitch, uint32_t sx, uint32_t sy,
                            uint32_t /*bitsPerSample*/, uint32_t firstColumn, uint32_t endColumn, uint32_t firstLine,
                            uint32_t endLine) {
    // CheckWindow keeps each window side below the image's, so an index leaves the image by less
    // than its size and a single reflection in Mirror brings it back: in a width of 8, column -1
    // reads 1 and column 8 reads 6.
    const int32_t check = CheckWindow(width, height, sx, sy);
    if (check != 0) return check;
    const double r = 1.0 / (double(sx) * double(sy));
    const int64_t hx = (sx - 1) / 2, hy = (sy - 1) / 2;
    for (uint32_t y = firstLine; y < endLine && y < height; ++y) {
        uint32_t* out = Line(destination, destinationPitch, y);
        for (uint32_t x = firstColumn; x < endColumn && x < width; ++x) {
            uint32_t s[4] = {0, 0, 0, 0};
            for (int64_t j = -hy; j <= hy; ++j) {
                const uint32_t* row = Line(source, sourcePitch, Mirror(y + j, height));
                for (int64_t i = -hx; i <= hx; ++i) {
                    const uint32_t p = PixelAt(row, Mirror(x + i, width));
                    s[0] += p & 0xFF;
                    s[1] += (p >> 8) & 0xFF;
                    s[2] += (p >> 16) & 0xFF;
                    s[3] += p >> 24;
                }
            }
            uint32_t v = 0;
            // Adding 0.5 and cutting off rounds to nearest: over 9 pixels a sum of 13 gives 1 and
            // 14 gives 2. An odd window has an odd pixel count, so an exact mean never ends in one
            // half and the choice of tie rule cannot matter.
            for (int k = 0; k < 4; ++k) v |= uint32_t(s[k] * r + 0.5) << (8 * k);
            SetPixel(out, x, v);
        }
    }
    return 0;
}

// Takes the smallest k for which 2^k / windowPixels reaches target, so the multiplier keeps as
// many significant bits as a 32-bit product has room for. For 441 pixels of 8 bits the largest
// sum, 112455, leads to shift 1, lc 16, k 24 and multiplier 38044.
DefocusScale DefocusNormalisation(uint32_t windowPixels, uint32_t bitsPerSample) {
    const uint32_t maxSample = (1u << (bitsPerSample & 31)) - 1u;
    DefocusScale scale{false, 0, 0, 0};
    // Counts the halvings that bring the largest sum into 16 bits. Up to 257 pixels at 8 bits
    // there are none, as 257 * 255 is 65535.
    for (double m = double(windowPixels) * maxSample; m > 65535.0; m /= 2) ++scale.shift;
    const uint32_t largest = windowPixels * maxSample;  // 32-bit, as the sums are
    uint32_t bits = 1;
    while (bits < 32 && (largest >> bits) != 0) ++bits;
    const uint32_t lc = bits < 16 ? bits : 16;
    const double target = std::ldexp(1.0, int(31 - lc));
    // A shifted sum below 2^lc times a multiplier of at most cap stays below 2^32, so the product
    // in Mean cannot wrap.
    const double cap = std::ldexp(1.0, int(32 - lc)) - 1.0;
    const double r = 1.0 / windowPixels;
    for (uint32_t k = 1; k <= 31; ++k) {
        const double f = std::ldexp(r, int(k));
        if (f >= target) {
            scale.valid = true;
            scale.k = k;
            scale.multiplier = uint32_t(f + 0.5 <= cap ? f + 0.5 : f);
            return scale;
        }
    }
    return scale;
}

namespace {

struct IntegerSums {
    struct Sum {
        uint32_t s[4];
    };
    uint32_t shift, down, multiplier;

    static Sum Zero() { return Sum{{0, 0, 0, 0}}; }
    static Sum Load(uint32_t p) { return Sum{{p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF, p >> 24}}; }
    static Sum Add(Sum a, const Sum& b) {
        for (int k = 0; k < 4; ++k) a.s[k] += b.s[k];
        return a;
    }
    static Sum Sub(Sum a, const Sum& b) {
        // Unsigned lanes wrap modulo 2^32, so the order of additions and subtractions does not
        // affect the final sum. The float policies have no such freedom.
        for (int k = 0; k < 4; ++k) a.s[k] -= b.s[k];
        return a;
    }
    static void MoveColumns(Sum* entries, const uint32_t* entering, const uint32_t* leaving, uint32_t from,
                            uint32_t to) {
        for (uint32_t c = from; c < to; ++c)
            entries[c] = Sub(Add(entries[c], Load(PixelAt(entering, c))), Load(PixelAt(leaving, c)));
    }
    uint32_t Mean(const Sum& w) const {
        uint32_t v = 0;
        // An all-white window of 441 pixels: 112455 >> 1 is 56227, times 38044 is 2139099988, and
        // >> 23 gives 255.
        for (int k = 0; k < 4; ++k) v |= (((w.s[k] >> shift) * multiplier >> down) & 0xFF) << (8 * k);
        return v;
    }
    static void Done() {}
};

// The single-precision running sums lane by lane in plain float arithmetic: the operations of the
// SSE kernels in their order, so the same sums and the same rounded means.
struct PortableFloatSums {
    struct Sum {
        float s[4];
    };
    float reciprocal;

    static Sum Zero() { return Sum{{0, 0, 0, 0}}; }
    static Sum Load(uint32_t p) {
        return Sum{{float(p & 0xFF), float((p >> 8) & 0xFF), float((p >> 16) & 0xFF), float(p >> 24)}};
    }
    static Sum Add(Sum a, const Sum& b) {
        for (int k = 0; k < 4; ++k) a.s[k] += b.s[k];
        return a;
    }
    static Sum Sub(Sum a, const Sum& b) {
        for (int k = 0; k < 4; ++k) a.s[k] -= b.s[k];
        return a;
    }
    // The difference of two samples is exact in float, so each entry is rounded at most once per
    // line. Adding and subtracting separately could round differently once the sums outgrow the
    // integers that float holds exactly.
    static void MoveColumns(Sum* entries, const uint32_t* entering, const uint32_t* leaving, uint32_t from,
                            uint32_t to) {
        for (uint32_t c = from; c < to; ++c)
            entries[c] = Add(entries[c], Sub(Load(PixelAt(entering, c)), Load(PixelAt(leaving, c))));
    }
    uint32_t Mean(const Sum& w) const {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            // Nearest, ties to even (the default rounding), held to 0..255 as the packing saturates.
            const float q = std::nearbyint(w.s[k] * reciprocal);
            v |= uint32_t(q < 0.0f ? 0.0f : q > 255.0f ? 255.0f : q) << (8 * k);
        }
        return v;
    }
    static void Done() {}
};

}  // namespace

int32_t DefocusKernelSinglePortable(const uint32_t* source, uint32_t* destination, uint32_t width, uint32_t height,
                                    int32_t sourcePitch, int32_t destinationPitch, uint32_t sx, uint32_t sy, uint32_t,
                                    uint32_t firstColumn, uint32_t endColumn, uint32_t firstLine, uint32_t endLine) {
    // This runs before RunBox checks the window. A side of 0 gives infinity here, which is never
    // used because RunBox then returns -1.
    PortableFloatSums sums{float(1.0 / (double(sx) * double(sy)))};
    return defocus::RunBox(source, destination, width, height, sourcePitch, destinationPitch, sx, sy, firstColumn,
                           endColumn, firstLine, endLine, sums);
}

int32_t DefocusKernelRunningSums(const uint32_t* source, uint32_t* destination, uint32_t width, uint32_t height,
                                 int32_t sourcePitch, int32_t destinationPitch, uint32_t sx, uint32_t sy,
                                 uint32_t bitsPerSample, uint32_t firstColumn, uint32_t endColumn,
                                 uint32_t firstLine, uint32_t endLine) {
    // Checked ahead of RunBox's own check because the normalisation divides by the window size and
    // converts the result to an integer, which must not happen with 0 pixels.
    const int32_t check = CheckWindow(width, height, sx, sy);
    if (check != 0) return check;
    const DefocusScale scale = DefocusNormalisation(sx * sy, bitsPerSample);
    if (!scale.valid) return -5;
    // The sums lose shift bits before the multiplication, so only the rest of the k bits is taken
    // off afterwards.
    IntegerSums sums{scale.shift, scale.k - scale.shift, scale.multiplier};
    return defocus::RunBox(source, destination, width, height, sourcePitch, destinationPitch, sx, sy, firstColumn,
                           endColumn, firstLine, endLine, sums);
}

}  // namespace Oru
