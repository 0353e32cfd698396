/*
 * Clips integer rectangles and works out where two centred pixel grids overlap. A CCenterRect
 * holds a size and a double centre, from which its outermost pixel centres follow.
 * IntersectCenterRects turns two grids into a visible span, and GetSkips turns such a span back
 * into whole line and column counts within one grid.
 */
#include "imaging/composite/overlay/overlay_rect.h"

#include <algorithm>
#include <cmath>

namespace Lumbo {

// True means nothing is left, not that the two meet: 0..10 with 12..20 gives left 12, right 10 and
// true.
bool CRect::Intersect(const CRect& other) {
    left = std::max(left, other.left);
    top = std::max(top, other.top);
    right = std::min(right, other.right);
    bottom = std::min(bottom, other.bottom);
    return IsEmpty();
}

CCenterRect::CCenterRect(CRect reference, CRect rect) {
    width = reference.right - reference.left;
    height = reference.bottom - reference.top;
    centre.x = reference.left + (width - 1) / 2.0;
    centre.y = reference.top + (height - 1) / 2.0;
    Recenter(rect.left, rect.top, rect.right, rect.bottom);
}

void CCenterRect::Recenter(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (width < 1 || height < 1) return;
    if (right >= left && bottom >= top) {
        width = right - left;
        height = bottom - top;
        // Subtracts from the stored centre, so repeated calls add up: centre 49.5 with 10..30
        // gives 49.5 - (9.5 + 10) = 30.
        centre.x -= (right - left - 1) * 0.5 + left;
        centre.y -= (bottom - top - 1) * 0.5 + top;
    } else {
        width = 0;
        height = 0;
    }
}

CPointD CCenterRect::PointFromPercent(CPointD percent) const {
    const CPointD s = GetSize() * percent;
    const CPointD q = s / CPointD(100.0, 100.0);
    return centre + q;
}

namespace {
// Double to a signed 32-bit integer toward zero; out-of-range values saturate instead of being
// undefined.
int32_t Trunc(double v) {
    // Only NaN differs from itself; both range tests are false for it, so without this line it
    // would reach the cast.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}
}  // namespace

void CCenterRect::GetSkips(const CRectD& visible, int32_t& lines, int32_t& skipLines, int32_t& columns,
                           int32_t& skipColumns, bool upward) const {
    skipColumns = columns = skipLines = lines = 0;
    if (width < 1 || height < 1) return;
    // An extent of 5 is 6 lines, and the -1 of an empty overlap gives 0.
    lines = Trunc(visible.extent.y) + 1;
    columns = Trunc(visible.extent.x) + 1;
    const double visibleTop = visible.extent.y * 0.5 + visible.centre.y;
    const double visibleLeft = visible.centre.x - visible.extent.x * 0.5;
    const double top = (height - 1.0) * 0.5 + centre.y;
    const double leftEdge = centre.x - (width - 1.0) * 0.5;
    skipLines = Trunc(top - visibleTop);
    skipColumns = Trunc(visibleLeft - leftEdge);
    if (upward) {
        const double eps = 1.1920928955078125e-07;
        if (visibleTop < top - skipLines - eps) skipLines += 1;
        if (visibleLeft > leftEdge + skipColumns + eps) skipColumns += 1;
    }
}

CRectD& IntersectCenterRects(CRectD& out, const CCenterRect& a, const CCenterRect& b) {
    out = CRectD{};
    const CRectD none{CPointD(-1.0, -1.0), CPointD(0.0, 0.0)};
    auto span = [](double centre, int32_t size, double& low, double& high) {
        // Size 0 gives half = -0.5 and so a low above its high, which ends as no overlap.
        const double half = (size - 1.0) * 0.5;
        low = centre - half;
        high = half + centre;
    };
    double aLow, aHigh, bLow, bHigh;
    span(a.centre.x, a.width, aLow, aHigh);
    span(b.centre.x, b.width, bLow, bHigh);
    const double left = aLow > bLow ? aLow : bLow;
    const double right = aHigh < bHigh ? aHigh : bHigh;
    if (!(left <= right)) return out = none;
    span(a.centre.y, a.height, aLow, aHigh);
    span(b.centre.y, b.height, bLow, bHigh);
    const double lower = aLow > bLow ? aLow : bLow;
    const double upper = aHigh < bHigh ? aHigh : bHigh;
    if (!(lower <= upper)) return out = none;
    out.extent.x = right - left;
    out.extent.y = upper - lower;
    out.centre.x = out.extent.x * 0.5 + left;
    out.centre.y = out.extent.y * 0.5 + lower;
    if (out.extent.x < 0.0) out.extent.x = 0.0;
    if (out.extent.y < 0.0) out.extent.y = 0.0;
    return out;
}

}  // namespace Lumbo
