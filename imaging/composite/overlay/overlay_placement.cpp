#include "imaging/composite/overlay/overlay_placement.h"

#include <algorithm>

namespace overlay {

namespace {
// Lines of the view's region that the field walks, from the first line of the field in it.
int32_t RegionWalked(const Lumbo::CPictureView& v, int32_t step) {
    const Lumbo::CRect roi = v.GetROI(), placement = v.GetPlacement();
    const int32_t first = v.MapLine(roi.top - placement.top);
    return WalkedLines(roi.bottom - placement.top - first, step);
}
}  // namespace

LinePlan PlanLines(const Lumbo::CPictureView& region, Lumbo::CPictureView& other, const Lumbo::CRect& rect,
                   int32_t step, bool shiftOther) {
    LinePlan p;
    bool shifted = false;
    const int32_t upper = region.GetUpperLines(rect);
    int32_t middle = region.GetMiddleLines(rect, &shifted);
    if (shiftOther) other.SetLineShift(shifted ? 1 : 0);
    middle = std::min(middle, other.GetMiddleLines());
    p.upper = WalkedLines(upper, step);
    p.middle = WalkedLines(middle, step);
    p.lower = std::max(0, RegionWalked(region, step) - p.upper - p.middle);
    p.left = region.GetLeftPixels(rect);
    p.width = region.GetMiddlePixels(rect);
    p.right = region.GetRightPixels(rect);
    return p;
}

LinePlan PlanRegionOnly(const Lumbo::CPictureView& region, int32_t step) {
    LinePlan p;
    p.upper = RegionWalked(region, step);
    return p;
}

void EvenPairColumns(int32_t& fgSkipColumns, int32_t& bgSkipColumns, double& fracX) {
    const bool fOdd = fgSkipColumns & 1, bOdd = bgSkipColumns & 1;
    if (fOdd) --fgSkipColumns;
    if (bOdd) --bgSkipColumns;
    if (fOdd && !bOdd) fracX = 0.0;
    if (bOdd && !fOdd) fracX = 1.0;
}

SubPixelSplit SplitSubPixel(const Lumbo::CRect& frame, const Lumbo::CRect& fgFrame, const Lumbo::CRect& bgFrame,
                            const Lumbo::CRectD& overlap, Lumbo::CPointD target, bool pairs) {
    SubPixelSplit s;
    Lumbo::CCenterRect fg = PlaceInFrame(frame, fgFrame);
    fg.centre += target;
    const Lumbo::CCenterRect bg = PlaceInFrame(frame, bgFrame);
    int32_t bgLines, bgColumns;
    fg.GetSkips(overlap, s.lines, s.fgSkipLines, s.columns, s.fgSkipColumns, true);
    // The overlap's extent is a difference of two centre-based edges: a span of n pixels may come
    // out a hair below n - 1 (3.9999999999999996 for 4), which truncation would turn into a lost
    // last column or line. The same tolerance as the skips' rounding keeps it.
    const double eps = 1.1920928955078125e-07;
    if (s.lines > 0) {
        s.lines = static_cast<int32_t>(overlap.extent.y + eps) + 1;
        s.columns = static_cast<int32_t>(overlap.extent.x + eps) + 1;
    }
    bg.GetSkips(overlap, bgLines, s.bgSkipLines, bgColumns, s.bgSkipColumns, false);
    const Lumbo::CPointD back = bg.PointAt(s.bgSkipColumns, s.bgSkipLines);
    const Lumbo::CPointD fore = fg.PointAt(s.fgSkipColumns, s.fgSkipLines);
    s.fracX = std::clamp(fore.x - back.x, 0.0, 1.0);
    s.fracY = std::clamp(back.y - fore.y, 0.0, 1.0);
    if (pairs) EvenPairColumns(s.fgSkipColumns, s.bgSkipColumns, s.fracX);
    return s;
}

SubWeights SubPixelWeights(bool horizontal, bool vertical, double fracX, double fracY) {
    auto nearest = [](double v) { return static_cast<int32_t>(v + 0.5); };
    const double scale = horizontal && vertical ? 64.0 : 256.0;
    SubWeights w;
    w.h = horizontal ? nearest(scale * fracX) : 0;
    w.v = vertical ? nearest(scale * fracY) : 0;
    w.c = 256 - w.h - w.v;
    return w;
}

}  // namespace overlay
