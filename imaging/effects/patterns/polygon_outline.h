// The outlines of the polygon and star cones: a vertex list of the right half of a shape symmetric
// about the vertical axis, fitted to a picture so that it passes just outside its corners, and the
// rays and edges of its sectors. Values are kept in single precision, as the outline is defined.
#pragma once

#include <cstdint>

namespace GradientGenerator::detail {

struct LineEq {
    float intercept;
    float slope;  // y = slope x + intercept
};

struct Vertex {
    float x, y;  // y grows upwards
};

LineEq LineThroughPoints(float x0, float y0, float x1, float y1);
LineEq LineThroughOrigin(float x, float y);
Vertex IntersectLines(const LineEq& a, const LineEq& b);

enum class PolygonShape { Pentagon, PentagonVertexDown, FourStar, FiveStar, SixStar };

struct PolygonOutline {
    int n = 0;           // vertices P[0] .. P[n]
    Vertex P[7]{};
    LineEq rays[7]{};    // rays[1 .. n-1] through the origin and P[j]
    LineEq edges[7]{};   // edges[1 .. n] from P[j-1] to P[j]
};

// The shape's unit vertex list (the five-pointed star's inner vertices built from its tips).
PolygonOutline UnitPolygon(PolygonShape shape);

// The vertex list stretched to the display aspect and scaled to the picture, with its rays and edges.
PolygonOutline FitPolygonOutline(PolygonShape shape, uint32_t width, uint32_t height, float aspect);

}  // namespace GradientGenerator::detail
