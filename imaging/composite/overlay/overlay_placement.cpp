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

}  // namespace overlay
