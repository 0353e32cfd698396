// The overlay's geometry: integer rectangles in render coordinates (the background's pixel grid),
// and the centre-based rectangles that place a foreground at fractional positions.
#pragma once

#include <cstdint>

namespace Lumbo {

// Right and bottom exclusive; never normalised (an intersection may leave right < left).
class CRect {
public:
    CRect() = default;
    CRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
        : left(left), top(top), right(right), bottom(bottom) {}
    CRect(const CRect&) = default;
    virtual ~CRect() = default;
    CRect& operator=(const CRect& other) {
        if (*this != other) Set(other.left, other.top, other.right, other.bottom);
        return *this;
    }

    int32_t GetLeft() const { return left; }
    int32_t GetTop() const { return top; }
    int32_t GetRight() const { return right; }
    int32_t GetBottom() const { return bottom; }
    void Set(int32_t l, int32_t t, int32_t r, int32_t b) {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    void SetRight(int32_t value) { right = value; }
    void SetBottom(int32_t value) { bottom = value; }
    void Offset(int32_t dx, int32_t dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    // In place; answers IsEmpty of the result.
    bool Intersect(const CRect& other);
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool operator==(const CRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const CRect& o) const { return !(*this == o); }

    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

class CPointD {
public:
    CPointD() = default;
    CPointD(double x, double y) : x(x), y(y) {}
    double GetX() const { return x; }
    double GetY() const { return y; }
    // A NaN coordinate does not make the point empty.
    bool IsEmpty() const { return x <= 0.0 || y <= 0.0; }
    CPointD& operator+=(const CPointD& p) {
        x += p.x;
        y += p.y;
        return *this;
    }
    CPointD& operator*=(const CPointD& p) {
        x *= p.x;
        y *= p.y;
        return *this;
    }
    CPointD& operator/=(const CPointD& p) {
        x /= p.x;
        y /= p.y;
        return *this;
    }

    double x = 0.0;
    double y = 0.0;
};
inline CPointD operator+(CPointD a, const CPointD& b) { return a += b; }
inline CPointD operator*(CPointD a, const CPointD& b) { return a *= b; }
inline CPointD operator/(CPointD a, const CPointD& b) { return a /= b; }

// The visible part of a foreground: the distances between its outermost pixel centres (a span of
// n pixels has extent n - 1) and the centre of that span.
struct CRectD {
    CPointD extent;
    CPointD centre;
    // No pixel at all; an extent of 0 is one column or one line.
    bool IsEmpty() const { return !(extent.x >= 0.0 && extent.y >= 0.0); }
};

// A grid of width x height pixel centres around a double centre, y growing upwards: the top edge
// (centre.y + (height - 1) / 2) is the first line.
class CCenterRect {
public:
    // The reference's centre minus the rectangle's centre, with the rectangle's size.
    CCenterRect(CRect reference, CRect rect);
    void Recenter(int32_t left, int32_t top, int32_t right, int32_t bottom);

    CPointD GetSize() const { return CPointD(width, height); }
    double GetLeftEdge() const { return centre.x - (width - 1.0) / 2.0; }
    double GetTopEdge() const { return (height - 1.0) / 2.0 + centre.y; }
    CPointD PointAt(int32_t column, int32_t line) const { return CPointD(GetLeftEdge() + column, GetTopEdge() - line); }
    // centre + size x percent / 100, evaluated in that order.
    CPointD PointFromPercent(CPointD percent) const;
    // Whole lines and columns of this rectangle before the visible part, and the visible counts;
    // with `upward` a skip goes up to the next whole line or column unless the remainder is at
    // most 2^-23.
    void GetSkips(const CRectD& visible, int32_t& lines, int32_t& skipLines, int32_t& columns, int32_t& skipColumns,
                  bool upward) const;

    CPointD centre;
    int32_t width = 0;
    int32_t height = 0;
};

// Grids sharing one column or line overlap in it (extent 0): a one-pixel rule or a one-line caption
// is drawn. No overlap gives extent (-1, -1) and centre (0, 0).
CRectD& IntersectCenterRects(CRectD& out, const CCenterRect& a, const CCenterRect& b);

}  // namespace Lumbo
