// The placement the blends and the centring share: the lines of a picture's region above, inside
// and below the rectangle where the foreground (or source) lies, and the pixels left of, under and
// right of it. A field walks every second line.
#pragma once

#include <cstdint>

#include "imaging/composite/overlay/overlay_picture_view.h"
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

}  // namespace overlay
