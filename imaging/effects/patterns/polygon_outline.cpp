/*
 * Builds the right half of a polygon or star as a vertex list and derives the sector lines from
 * it. The unit shape is stretched sideways, scaled until its crossings with the corner diagonals
 * lie far enough out, and only then turned into rays and edges, which therefore match the final
 * vertices. Arithmetic runs in double and is rounded to float on each store.
 */
#include "imaging/effects/patterns/polygon_outline.h"

#include <initializer_list>

namespace GradientGenerator::detail {

// The two x values must differ, since a vertical line has no finite slope. The intercept uses the
// already rounded slope.
LineEq LineThroughPoints(float x0, float y0, float x1, float y1) {
    LineEq e;
    e.slope = static_cast<float>((1.0 / (static_cast<double>(x1) - x0)) * (static_cast<double>(y1) - y0));
    e.intercept = static_cast<float>(y0 - static_cast<double>(e.slope) * x0);
    return e;
}

LineEq LineThroughOrigin(float x, float y) { return LineThroughPoints(0, 0, x, y); }

// The slopes must differ. For y = x and y = -x + 2, inv is 0.5 and the result is (1, 1).
Vertex IntersectLines(const LineEq& a, const LineEq& b) {
    const double inv = 1.0 / (static_cast<double>(a.slope) - b.slope);
    return {static_cast<float>((static_cast<double>(b.intercept) - a.intercept) * inv),
            static_cast<float>(inv * (static_cast<double>(b.intercept) * a.slope - static_cast<double>(a.intercept) * b.slope))};
}

namespace {

const float kCos72 = 0.309017f, kCos36 = 0.809017f, kSin36 = 0.587785f, kSin72 = 0.951057f;

LineEq Through(const Vertex& a, const Vertex& b) { return LineThroughPoints(a.x, a.y, b.x, b.y); }

void Scale(PolygonOutline& o, double factor) {
    for (int j = 0; j <= o.n; ++j) {
        o.P[j].x = static_cast<float>(o.P[j].x * factor);
        o.P[j].y = static_cast<float>(o.P[j].y * factor);
    }
}

// Where the diagonal towards (x, y) crosses the outline.
Vertex CrossDiagonal(const PolygonOutline& o, float x, float y) {
    const LineEq diagonal = LineThroughOrigin(x, y);
    // Vertices run clockwise from the top, so y / x falls from one to the next; the first vertex
    // below the diagonal ends the crossed edge. If none is below, the last edge is taken. P[0] and
    // P[n] lie on the axis and are not divided.
    int j = o.n;
    for (int k = 1; k <= o.n - 1; ++k) {
        if (static_cast<double>(o.P[k].y) / o.P[k].x < diagonal.slope) {
            j = k;
            break;
        }
    }
    return IntersectLines(Through(o.P[j - 1], o.P[j]), diagonal);
}

}  // namespace

PolygonOutline UnitPolygon(PolygonShape shape) {
    PolygonOutline o;
    auto set = [&o](std::initializer_list<Vertex> vs) {
        // n is the last index, not the count: the six-pointed star fills all seven slots with n =
        // 6.
        o.n = static_cast<int>(vs.size()) - 1;
        int j = 0;
        for (const Vertex& v : vs) o.P[j++] = v;
    };
    switch (shape) {
        case PolygonShape::Pentagon: set({{0, 1}, {kSin72, kCos72}, {kSin36, -kCos36}, {0, -kCos36}}); break;
        case PolygonShape::PentagonVertexDown: set({{0, kCos36}, {kSin36, kCos36}, {kSin72, -kCos72}, {0, -1}}); break;
        case PolygonShape::FourStar: set({{0, 1}, {0.3f, 0.3f}, {1, 0}, {0.3f, -0.3f}, {0, -1}}); break;
        case PolygonShape::FiveStar: {
            const Vertex t0{0, 1}, t1{kSin72, kCos72}, t2{kSin36, -kCos36}, t1m{-kSin72, kCos72}, t2m{-kSin36, -kCos36};
            // Inner vertices are crossings of the star's long chords, so the left tips t1m and t2m
            // are needed although they are not stored.
            const Vertex p1 = IntersectLines(Through(t1m, t1), Through(t0, t2));
            const Vertex p3 = IntersectLines(Through(t1, t2m), Through(t0, t2));
            const Vertex p5 = IntersectLines(Through(t1, t2m), Through(t1m, t2));
            set({t0, p1, t1, p3, t2, p5});
            break;
        }
        case PolygonShape::SixStar:
            set({{0, 1}, {0.25f, 0.5f}, {0.75f, 0.5f}, {0.5f, 0}, {0.75f, -0.5f}, {0.25f, -0.5f}, {0, -1}});
            break;
    }
    return o;
}

PolygonOutline FitPolygonOutline(PolygonShape shape, uint32_t width, uint32_t height, float aspect) {
    PolygonOutline o = UnitPolygon(shape);
    // At 640 x 480 and aspect 1, k is 0.75 and x grows by 4/3.
    const double k = (1.0 / width) * (static_cast<double>(height) * aspect);
    for (int j = 0; j <= o.n; ++j) o.P[j].x = static_cast<float>(o.P[j].x * (1 / k));

    // For 640 x 480 the upper diagonal heads to (320, 240) and is made to cross at x = 321, one
    // column further out.
    const int64_t CX2 = (int64_t{width} + 2) / 2, CY = (int64_t{height} + 1) / 2;
    const Vertex top = CrossDiagonal(o, static_cast<float>(CX2 - 1), static_cast<float>(CY));
    Scale(o, (1.0 / top.x) * CX2);
    const Vertex bottom =
        CrossDiagonal(o, static_cast<float>(CX2 - 1), static_cast<float>(CY - int64_t{height} + 1));
    // The lower crossing may only enlarge the outline, so the upper corner stays covered.
    if (bottom.x < CX2) Scale(o, (1.0 / bottom.x) * CX2);

    for (int j = 1; j <= o.n - 1; ++j) o.rays[j] = LineThroughOrigin(o.P[j].x, o.P[j].y);
    for (int j = 1; j <= o.n; ++j) o.edges[j] = Through(o.P[j - 1], o.P[j]);
    return o;
}

}  // namespace GradientGenerator::detail
