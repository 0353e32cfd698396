// The placement the blends and the centring share: the lines of a picture's region above, inside
// and below the rectangle where the foreground (or source) lies, and the pixels left of, under and
// right of it. A field walks every second line.
#pragma once

#include <cstdint>

#include "imaging/composite/overlay/overlay_picture_view.h"
#include "imaging/composite/overlay/blend_subpixel.h"
#include "imaging/composite/overlay/overlay_rect.h"

namespace overlay {

// Lines walked for a part of n lines (every step-th line from its first).
inline int32_t WalkedLines(int32_t n, int32_t step) { return n <= 0 ? 0 : (n + step - 1) / step; }

// 4:2:2 bytes of a run of n pixels from placement-relative pixel x: an even pixel owns its pair's
// Cb, Y and Cr, an odd one only its Y.
inline int32_t RunBytes422(int32_t x, int32_t n) {
    if (n <= 0) return 0;
    if (!(n & 1)) return 2 * n;
    return (x & 1) ? 2 * n - 1 : 2 * n + 1;
}

struct LinePlan {
    int32_t upper = 0, middle = 0, lower = 0;  // walked lines
    int32_t left = 0, width = 0, right = 0;    // pixels
};

// The parts of `region`'s region (the background's or the destination's view) around `rect`, and
// `other`'s part under it. `other` must already have rect as its region. With `shiftOther` the
// other view (a frame-packed foreground) is read one line further down when the field moved
// rect's first line. The middle part never walks more lines than either view has there, and the
// lower part walks exactly the region's remaining lines of the field: no line is read past a
// region and none of the destination's is left out.
LinePlan PlanLines(const Lumbo::CPictureView& region, Lumbo::CPictureView& other, const Lumbo::CRect& rect,
                   int32_t step, bool shiftOther);

// Every line of the region in the field, as the upper part (nothing to place in it).
LinePlan PlanRegionOnly(const Lumbo::CPictureView& region, int32_t step);

// A rectangle of the render frame in centre-based coordinates, x to the right and y upwards, as its
// columns, its lines and the render target count. (The centre rectangle's own constructor takes the
// frame's centre minus the rectangle's on both axes, which mirrors x: a rectangle right of the
// frame's centre would come out left of it.)
inline Lumbo::CCenterRect PlaceInFrame(const Lumbo::CRect& frame, const Lumbo::CRect& rect) {
    Lumbo::CCenterRect c(frame, rect);
    c.centre.x = -c.centre.x;
    return c;
}

// The foreground's sub-pixel position split into whole lines and columns to skip in each picture,
// the size of the overlap in whole pixels, and the remaining fraction (0 to 1) in each direction:
// how far the foreground's first used pixel lies right of and below the background's.
struct SubPixelSplit {
    int32_t lines = 0, columns = 0;
    int32_t fgSkipLines = 0, fgSkipColumns = 0, bgSkipLines = 0, bgSkipColumns = 0;
    double fracX = 0.0, fracY = 0.0;
};
// frame: the destination's placement; target: the foreground's move in pixels (x right, y up).
// With `pairs` the skipped columns are made even so that no 4:2:2 pair is split.
SubPixelSplit SplitSubPixel(const Lumbo::CRect& frame, const Lumbo::CRect& fgFrame, const Lumbo::CRect& bgFrame,
                            const Lumbo::CRectD& overlap, Lumbo::CPointD target, bool pairs);
// Both skips odd: both lowered; only the foreground's: lowered and no horizontal fraction; only the
// background's: lowered and a whole pixel of fraction.
void EvenPairColumns(int32_t& fgSkipColumns, int32_t& bgSkipColumns, double& fracX);
// Weights out of 256: 64 for each neighbour when both directions mix, else 256.
SubWeights SubPixelWeights(bool horizontal, bool vertical, double fracX, double fracY);

}  // namespace overlay
