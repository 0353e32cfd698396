/*
 * Checks the overlay's rectangle arithmetic with small numbers that can be worked out by hand.
 * Integer rectangles are intersected first, and an inverted result is passed on to a centre
 * rectangle, which must turn it into an empty one. Centre rectangles hold a centre and a size;
 * intersecting two of them gives a visible part, from which the skipped and drawn lines and
 * columns are derived. Extents there run from first to last pixel, so n columns have extent n - 1
 * and a single column has extent 0 without being empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imaging/composite/overlay/overlay_rect.h"
#include "imaging/composite/overlay/overlay_renderer.h"

namespace {

using namespace Lumbo;

TEST(OverlayRect, IntersectNeverNormalises) {
    CRect a(0, 0, 10, 10);
    // Intersect returns true for an empty result. It keeps the larger left and the smaller right,
    // here 20 and 10, without swapping them.
    EXPECT_TRUE(a.Intersect(CRect(20, 2, 30, 8)));  // disjoint: empty, and left beyond right
    EXPECT_EQ(a, CRect(20, 2, 10, 8));
    CRect b(0, 0, 10, 10);
    EXPECT_FALSE(b.Intersect(CRect(-5, 3, 4, 20)));
    EXPECT_EQ(b, CRect(0, 3, 4, 10));
    // An inverted rectangle makes a centre rectangle empty.
    CCenterRect c(CRect(0, 0, 100, 100), CRect(0, 0, 20, 20));
    // Only the horizontal edges are inverted, 20 against 10, yet the height becomes 0 as well.
    c.Recenter(a.left, a.top, a.right, a.bottom);
    EXPECT_EQ(c.width, 0);
    EXPECT_EQ(c.height, 0);

    EXPECT_TRUE(CPointD(0.0, 5.0).IsEmpty());
    EXPECT_TRUE(CPointD(5.0, -1.0).IsEmpty());
    EXPECT_FALSE(CPointD(0.5, 0.5).IsEmpty());
    // Comparisons with NaN are false, so such a point does not count as empty.
    EXPECT_FALSE(CPointD(std::numeric_limits<double>::quiet_NaN(), 1.0).IsEmpty());
}

TEST(OverlayRect, CentreRectanglesIntersectionsAndSkips) {
    const CCenterRect self(CRect(3, 4, 50, 60), CRect(3, 4, 50, 60));
    EXPECT_EQ(self.centre.x, 0.0);
    EXPECT_EQ(self.centre.y, 0.0);
    EXPECT_EQ(self.width, 47);
    EXPECT_EQ(self.height, 56);
    const CCenterRect inner(CRect(0, 0, 100, 100), CRect(0, 0, 20, 20));
    // Half of 100 less half of 20 gives 40 on both axes.
    EXPECT_EQ(inner.centre.x, 40.0);
    EXPECT_EQ(inner.centre.y, 40.0);
    EXPECT_EQ(inner.width, 20);
    EXPECT_EQ(inner.PointFromPercent(CPointD(0, 0)).x, 40.0);
    const CCenterRect wide(CRect(0, 0, 720, 10), CRect(0, 0, 720, 10));
    EXPECT_EQ(wide.PointFromPercent(CPointD(50, 0)).x, 360.0);

    CRectD out;
    IntersectCenterRects(out, inner, inner);
    EXPECT_EQ(out.extent.x, 19.0);
    const CCenterRect ten(CRect(0, 0, 10, 10), CRect(0, 0, 10, 10));
    IntersectCenterRects(out, ten, ten);
    EXPECT_EQ(out.extent.x, 9.0);
    EXPECT_EQ(out.extent.y, 9.0);
    EXPECT_EQ(out.centre.x, ten.centre.x);
    EXPECT_EQ(out.centre.y, ten.centre.y);
    // A one-pixel grid inside another is that pixel; grids sharing exactly one column overlap in it.
    const CCenterRect one(CRect(0, 0, 10, 10), CRect(4, 4, 5, 5));
    IntersectCenterRects(out, ten, one);
    EXPECT_FALSE(out.IsEmpty());
    EXPECT_EQ(out.extent.x, 0.0);
    EXPECT_EQ(out.extent.y, 0.0);
    EXPECT_EQ(out.centre.x, one.centre.x);
    EXPECT_EQ(out.centre.y, one.centre.y);
    CCenterRect left(CRect(0, 0, 10, 10), CRect(0, 0, 10, 10)), right = left;
    // Moved by 9, the last column of one grid meets the first of the other, leaving extent 0. One
    // step further nothing is shared, and the result is empty with its centre at zero.
    right.centre.x += 9.0;
    IntersectCenterRects(out, left, right);
    EXPECT_FALSE(out.IsEmpty());
    EXPECT_EQ(out.extent.x, 0.0);
    EXPECT_EQ(out.extent.y, 9.0);
    right.centre.x += 1.0;
    IntersectCenterRects(out, left, right);
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(out.centre.x, 0.0);
    const CCenterRect none(CRect(0, 0, 10, 10), CRect(4, 4, 4, 5));
    IntersectCenterRects(out, ten, none);
    EXPECT_TRUE(out.IsEmpty()) << "a grid of no column";

    // Skips: a visible part starting 2.25 columns right of the left edge (and 1e-9 lines below
    // the top edge) skips 2 or 3 columns; the tiny remainder never raises a skip.
    const CCenterRect r(CRect(0, 0, 10, 10), CRect(0, 0, 10, 10));
    CRectD visible;
    // Extents 4 and 3 stand for 5 columns and 4 lines. The centre is the starting edge plus half
    // the extent, 2.0 across and 1.5 down, where down means a smaller y.
    visible.extent = CPointD(4.0, 3.0);
    visible.centre = CPointD(r.GetLeftEdge() + 2.25 + 2.0, r.GetTopEdge() - 1e-9 - 1.5);
    int32_t lines, skipLines, columns, skipColumns;
    r.GetSkips(visible, lines, skipLines, columns, skipColumns, false);
    EXPECT_EQ(skipColumns, 2);
    EXPECT_EQ(skipLines, 0);
    EXPECT_EQ(columns, 5);
    EXPECT_EQ(lines, 4);
    // The last argument selects rounding up: the same 2.25 columns now skip 3 instead of 2.
    r.GetSkips(visible, lines, skipLines, columns, skipColumns, true);
    EXPECT_EQ(skipColumns, 3);
    EXPECT_EQ(skipLines, 0);
    const CCenterRect empty(CRect(0, 0, 0, 10), CRect(0, 0, 0, 10));
    empty.GetSkips(visible, lines, skipLines, columns, skipColumns, true);
    // The combined value is zero only if all four outputs are. skipColumns held 3 before this
    // call, so the call must have written it.
    EXPECT_EQ(lines | skipLines | columns | skipColumns, 0);

    EXPECT_EQ(Mixup::COverlay::GetTempAlignment(), 64u);
}

}  // namespace
