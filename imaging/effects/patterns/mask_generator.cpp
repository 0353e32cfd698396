// Soft masks of one byte per sample: a straight soft edge through two points, a rectangle whose
// edges fade over horizontal and vertical bands, and an ellipse that fades toward its rim. Profiles
// run in 16.16 fixed point held in 64 bits, so no position far outside the picture wraps into it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "imaging/effects/patterns/gradient_generator.h"
#include "imaging/effects/patterns/pattern_kernels.h"

namespace GradientGenerator {

namespace {

// 257 entries cover 256 intervals, so interpolating in the last interval can still read the entry
// after it.
std::array<int32_t, 257> BuildCosineTable() {
    std::array<int32_t, 257> t{};
    for (int i = 0; i <= 256; ++i) {
        t[i] = static_cast<int32_t>(32768.0 * (1.0 - std::cos(std::numbers::pi * i / 256.0)));
    }
    t[128] = 32768;  // cos(pi / 2) is not exactly 0 in doubles
    // The formula gives 65536 here, one more than 16 bits hold.
    t[256] = 65535;
    return t;
}

}  // namespace

// Filled by a function that calls std::cos, so the filling may happen at program start. Static
// initialisers in other source files should not draw cosine masks, as they might run before it.
const std::array<int32_t, 257> MaskCosineTable = BuildCosineTable();

namespace {

// Coordinates beyond this many samples from the origin act as if they lay there; every picture
// is far smaller, and 16.16 values of such coordinates still fit 64 bits.
constexpr double kFar = 1099511627776.0;  // 2^40

// Adding half a unit rounds positive values to nearest. Negative whole numbers come out one unit
// higher: -1.0 gives -65535, for which Int still returns -1 and Frac returns 1.
int64_t Fix(double v) { return static_cast<int64_t>(v * 65536.0 + 0.5); }  // truncates toward zero
int64_t Int(int64_t f) { return f >> 16; }                                  // floor
// Pairs with Int so that f = Int(f) * 65536 + Frac(f) for negative values too: f = -1 splits into
// -1 and 65535.
int64_t Frac(int64_t f) { return f & 0xFFFF; }

// Interpolates the table and returns a byte value. t must lie in 0..65535, or the index leaves the
// table. t = 32768 gives entry 128 with weight 0 and the result 128; t = 16384 gives 37.
int32_t Curve(int64_t t) {
    const int64_t i = t >> 8, w = t & 255;
    return static_cast<int32_t>(((256 - w) * MaskCosineTable[i] + w * MaskCosineTable[i + 1]) >> 16);
}

// The mask's lines, placed top-down or bottom-up, and the scratch line they are built in.
class MaskCanvas {
public:
    // Keeps a reference to the record and a pointer to the scratch line, so both must outlive the
    // canvas.
    MaskCanvas(const WexMaskData& r, uint8_t* scratch)
        : W(r.width), H(r.height), r_(r), line(scratch), bottomUp_((r.flags & MaskBottomUp) != 0) {}

    const uint32_t W, H;

    // `row` counts in the mask's own direction; only here is it turned into a buffer line, so the
    // drawing code can ignore MaskBottomUp. The product is taken in 64 bits and signed, so a
    // negative pitch walks backwards from the buffer pointer.
    uint8_t* Row(uint32_t row) const {
        const uint32_t y = bottomUp_ ? H - 1 - row : row;
        return static_cast<uint8_t*>(r_.buffer) + static_cast<int64_t>(y) * r_.pitch;
    }
    // Copies W bytes, not the pitch, so padding between lines keeps its contents.
    void Put(uint32_t row) const { std::memcpy(Row(row), line, W); }
    // Both column bounds are inclusive. Samples outside them keep what the caller's buffer held,
    // which is how shapes are drawn over existing content.
    void PutColumns(uint32_t row, uint32_t c0, uint32_t c1) const { std::memcpy(Row(row) + c0, line + c0, c1 - c0 + 1); }
    void FillRow(uint32_t row, uint8_t value) const { std::memset(Row(row), value, W); }
    void ClearAll() const {
        for (uint32_t row = 0; row < H; ++row) FillRow(row, 0);
    }

private:
    const WexMaskData& r_;

public:
    uint8_t* const line;

private:
    const bool bottomUp_;
};

// ---- type 1: a soft straight edge ----

int32_t DrawMaskRamp(const WexMaskData& r, const MaskCanvas& c) {
    const double W = c.W, H = c.H;
    const double x0 = r.x0, y0 = r.y0, x1 = r.x1, y1 = r.y1;
    // Width of the soft band measured across the edge, at least one sample. Softness 0.1 on a 640
    // x 480 mask gives 64.
    const double S = std::max(1.0, static_cast<double>(r.softness) * std::max(W, H));

    // Taken out first because the slope below divides by y1 - y0. The softness has no effect in
    // this case.
    if (std::fabs(y1 - y0) < 0.0001) {
        // A horizontal edge: whole lines on either side and one line of coverage.
        const int64_t Y = Fix(y0), k = Int(Y), f = Frac(Y);
        // With y0 equal to y1 the order of x0 and x1 is what decides which side is white.
        const uint8_t nearValue = x0 < x1 ? 255 : 0, farValue = 255 - nearValue;
        const int64_t last = static_cast<int64_t>(c.H) - 1;
        for (int64_t row = 0; row <= std::min(k, last); ++row) c.FillRow(static_cast<uint32_t>(row), nearValue);
        if (k >= -1 && k <= last - 1) {
            c.FillRow(static_cast<uint32_t>(k + 1), static_cast<uint8_t>(x0 < x1 ? f >> 8 : (65535 - f) >> 8));
        }
        for (int64_t row = std::max<int64_t>(k + 2, 0); row <= last; ++row) c.FillRow(static_cast<uint32_t>(row), farValue);
        return kPatternOk;
    }

    // Horizontal shift of the edge from one line to the next.
    const double m = (1.0 / (y1 - y0)) * (x1 - x0);
    // Width of the band along a line. A slanted edge is crossed obliquely, so the band must be
    // wider there to measure S at right angles: with m = 1, S = 64 becomes about 90.5.
    const double T = std::sqrt(S * S * (1.0 + m * m));
    // The direction of y picks the white side. The band begins at the line through the two points
    // when rising and ends at it otherwise.
    const bool rising = y1 > y0;
    const uint8_t leftValue = rising ? 0 : 255, rightValue = 255 - leftValue;
    const int64_t w = c.W;
    for (uint32_t row = 0; row < c.H; ++row) {
        const double X = x0 + (row - y0) * m;
        double L = rising ? X : X - T;
        double R = rising ? X + T : X;
        int64_t Lf, Rf;
        // Band wholly to the right: both ends move to column w, and the line is filled with the
        // left value.
        if (L > W) {
            Lf = Rf = w * 65536;
        } else if (R < 0) {
            // Band wholly to the left: both ends collapse onto column 0, where the one-sample band
            // already yields the right value, and the fill after it covers the rest.
            Lf = Rf = 0;
        } else {
            // Beyond kFar the band is so wide that its step is 0: clamping changes no sample.
            Lf = Fix(std::max(L, -kFar));
            Rf = Fix(std::min(R, kFar));
        }
        const int64_t a = Int(Lf), b = Int(Rf);
        // 65280 is 255 * 256, so a full rise ends at byte 255 after the shift by 8. A band within
        // a single sample makes the whole rise in one step.
        const int64_t step = a == b ? 65280 : static_cast<int64_t>((1.0 / T) * 65280.0);
        uint8_t* out = c.line;
        if (b < 0) {
            std::memset(out, rightValue, c.W);
        } else if (a >= w) {
            std::memset(out, leftValue, c.W);
        } else {
            // The part of the band that lies on the picture; sample e is written apart from the
            // loop.
            const int64_t e = std::min(b, w - 1), s = std::max<int64_t>(a, 0);
            if (a > 0) std::memset(out, leftValue, static_cast<size_t>(a));
            // Rise reached at the first drawn sample. If the band starts on the picture, it is the
            // share of column a to the right of the start; the largest product, 65536 * 65280,
            // still fits 32 bits. If it starts left of the picture, the steps already passed are
            // added: a start at -3 gives four steps at column 0.
            const int64_t g = a >= 0 ? static_cast<int64_t>((static_cast<uint32_t>(65536 - Frac(Lf)) * static_cast<uint32_t>(step)) >> 16)
                                     : static_cast<int64_t>(step * (65536.0 - static_cast<double>(Lf)) / 65536.0);
            // A falling edge is the same rise subtracted from full value.
            int64_t v = rising ? g : 65535 - g;
            const int64_t dv = rising ? step : -step;
            for (int64_t x = s; x < e; ++x) {
                out[x] = static_cast<uint8_t>(v >> 8);
                v += dv;
            }
            // The last addition can pass the end of the range, and without the clamp the byte
            // would wrap: 65600 >> 8 is 256, which would be stored as 0.
            out[e] = static_cast<uint8_t>((rising ? std::min<int64_t>(v, 65535) : std::max<int64_t>(v, 0)) >> 8);
            if (e + 1 < w) std::memset(out + e + 1, rightValue, static_cast<size_t>(w - 1 - e));
        }
        c.Put(row);
    }
    return kPatternOk;
}

// ---- type 2: a soft rectangle ----

// One axis of the rectangle in 16.16: outer edges, band width, inner edges and the ramp's growth
// per sample.
struct EdgeAxis {
    int64_t outer0, outer1, band, inner0, inner1;
    int64_t step;
};

// Needs lo <= hi, which WexGenerateMask ensures by swapping. Each band takes softness times half
// the extent, so at softness 1 the two bands meet in the middle: 0 to 100 with softness 0.5 gives
// bands of 25 samples.
EdgeAxis BuildEdgeAxis(double lo, double hi, double softness) {
    EdgeAxis e{};
    e.outer0 = Fix(lo);
    e.outer1 = Fix(hi);
    e.band = static_cast<int64_t>((hi - lo) * 65536.0 * 0.5 * softness);
    e.inner0 = e.outer0 + e.band;
    e.inner1 = e.outer1 - e.band;
    // Spreads the full rise over the band plus one sample, which keeps the divisor above zero and
    // the band values within 0..65535, as Curve and the 32-bit product in Join need. A zero band
    // gives 65535, a band of 3 samples 16383.
    e.step = static_cast<int64_t>(uint64_t{0xFFFFFFFFu} / static_cast<uint64_t>(e.band + 65536));
    return e;
}

// The two bands of one axis over positions 0..n-1: ramp values in `value`, `inBand` set for band
// positions; the far band overwrites the near one where both cover a position. Returns the
// middle range [middleFirst, middleLast] (empty when first > last).
struct BandLayout {
    // The defaults describe empty ranges, so a band that misses the picture needs no special case
    // in the loops that use it.
    int64_t nearFirst = 0, nearLast = -1;  // band positions from the near edge, in order
    int64_t farFirst = -1, farLast = 0;    // from the far edge inward (farFirst >= farLast)
    int64_t middleFirst = 0, middleLast = -1;
};

BandLayout LayOutBands(const EdgeAxis& e, int64_t n, int64_t* value) {
    BandLayout b;
    // Near band: positions int(outer0) .. int(inner0).
    const int64_t nearStart = Int(e.outer0), nearEnd = Int(e.inner0);
    int64_t afterNear = 0;
    // Skipped when the band ends before position 0; the middle then starts at the first position.
    if (nearEnd >= 0) {
        // The first position counts only for the part of it inside the edge.
        int64_t v = ((65535 - Frac(e.outer0)) * e.step) >> 16;
        int64_t p = nearStart;
        if (p < 0) {
            // Adds the steps of the positions cut off on the left, so the ramp enters the picture
            // at the height it has there.
            v += -p * e.step;
            p = 0;
        }
        b.nearFirst = p;
        b.nearLast = std::min(nearEnd, n - 1);
        for (int64_t q = p; q <= b.nearLast; ++q, v += e.step) value[q] = v;
        afterNear = b.nearLast + 1;
    }
    // Far band: positions from the last covered one down to int(inner1).
    const int64_t farStart = Frac(e.outer1) == 0 ? Int(e.outer1) - 1 : Int(e.outer1);
    const int64_t farEnd = Int(e.inner1);
    int64_t beforeFar = n - 1;
    // Skipped when the band starts beyond the last position, in which case the middle runs to the
    // end.
    if (farEnd < n) {
        // An edge on a whole number covers its last position fully and earns a full step: 10.0
        // ends at position 9. An edge at 10.25 ends at position 10 with a quarter step.
        int64_t v = Frac(e.outer1) == 0 ? e.step : (Frac(e.outer1) * e.step) >> 16;
        int64_t p = farStart;
        if (p >= n) {
            // Steps for the positions cut off on the right, as for the near band.
            v += (p - (n - 1)) * e.step;
            p = n - 1;
        }
        b.farFirst = p;
        b.farLast = std::max<int64_t>(farEnd, 0);
        int64_t q = p;
        for (; q >= b.farLast; --q, v += e.step) value[q] = v;
        beforeFar = q;  // the far band's lowest position - 1 (the start itself when the band is empty)
    }
    // Bands that touch or overlap leave first above last, which users of the layout read as no
    // middle.
    b.middleFirst = afterNear;
    b.middleLast = beforeFar;
    return b;
}

class RectangleProfile {
public:
    explicit RectangleProfile(const WexMaskData& r)
        : round_((r.flags & MaskRoundCorners) != 0),
          multiply_((r.flags & MaskMultiplyEdges) != 0),
          cosine_((r.flags & MaskCosineProfile) != 0) {}

    uint8_t Byte(int64_t t) const { return static_cast<uint8_t>(cosine_ ? Curve(t) : t >> 8); }

    // A sample where a horizontal band value h meets a vertical one v.
    uint8_t Join(int64_t h, int64_t v) const {
        // Treats the shortfalls from full value on the two axes as the legs of a right triangle,
        // which rounds the corner. Two values of 32768 give 19196, byte 74, where the plain
        // minimum gives 128. This flag wins over MaskMultiplyEdges.
        if (round_) {
            const double dh = static_cast<double>(65535 - h), dv = static_cast<double>(65535 - v);
            return Byte(std::max<int64_t>(0, 65535 - static_cast<int64_t>(std::sqrt(dh * dh + dv * dv))));
        }
        if (multiply_) {
            // Fits unsigned 32 bits even for 65535 * 65535. The top byte is the linear result; for
            // the cosine profile it is the table index and the next byte the weight.
            const uint32_t p = static_cast<uint32_t>(h) * static_cast<uint32_t>(v);
            if (!cosine_) return static_cast<uint8_t>(p >> 24);
            const int64_t i = p >> 24, w = (p >> 16) & 255;
            return static_cast<uint8_t>(((256 - w) * MaskCosineTable[i] + w * MaskCosineTable[i + 1]) >> 16);
        }
        // The weaker of the two bands decides, which gives corners with a straight mitre.
        return Byte(std::min(h, v));
    }

private:
    bool round_, multiply_, cosine_;
};

// Lays out the bands once per axis, then combines each band row's value with the stored column
// values. Rows in the middle share a single line.
int32_t DrawMaskRectangle(const WexMaskData& r, const MaskCanvas& c) {
    const bool clearOutside = (r.flags & MaskClearOutside) != 0;
    const int64_t W = c.W, H = c.H;
    const EdgeAxis ex = BuildEdgeAxis(r.x0, r.x1, r.softness);
    const EdgeAxis ey = BuildEdgeAxis(r.y0, r.y1, r.softnessY);
    // Subtracting one unit keeps an edge on a whole number from claiming the next column: x1 =
    // 10.0 ends at column 9, x1 = 10.25 at column 10.
    const int64_t firstCol = Int(ex.outer0), lastCol = Int(ex.outer1 - 1);
    const int64_t firstRow = Int(ey.outer0), lastRow = Int(ey.outer1 - 1);
    // A box completely off the picture is still a success; the buffer changes only if clearing was
    // requested.
    if (lastCol < 0 || firstCol >= W || lastRow < 0 || firstRow >= H) {
        if (clearOutside) c.ClearAll();
        return kPatternOk;
    }
    const uint32_t c0 = static_cast<uint32_t>(std::clamp<int64_t>(firstCol, 0, W - 1));
    const uint32_t c1 = static_cast<uint32_t>(std::clamp<int64_t>(lastCol, 0, W - 1));
    const uint32_t r0 = static_cast<uint32_t>(std::clamp<int64_t>(firstRow, 0, H - 1));
    const uint32_t r1 = static_cast<uint32_t>(std::clamp<int64_t>(lastRow, 0, H - 1));

    // One ramp value per column and per row. Both blocks are obtained before drawing, so running
    // out of memory leaves the caller's buffer unchanged.
    detail::ScratchBlock columnBlock(sizeof(int64_t) * size_t{c.W});
    detail::ScratchBlock rowBlock(sizeof(int64_t) * size_t{c.H});
    if (!columnBlock.Ok() || !rowBlock.Ok()) return kPatternNoMemory;
    int64_t* h = columnBlock.As<int64_t>();
    int64_t* v = rowBlock.As<int64_t>();
    const BandLayout cols = LayOutBands(ex, W, h);
    const BandLayout rows = LayOutBands(ey, H, v);
    const RectangleProfile profile(r);

    // Done once: the builder below writes between c0 and c1, so these zeros stay in the scratch
    // line for each row.
    if (clearOutside) {
        std::memset(c.line, 0, c0);
        std::memset(c.line + c1 + 1, 0, c.W - 1 - c1);
    }
    // Fills the line for one row. On a middle row the vertical value is full, so lineValue is
    // ignored and just the horizontal bands fade.
    auto build = [&](int64_t lineValue, bool middleLine) {
        for (int64_t x = cols.nearFirst; x <= cols.nearLast; ++x) {
            c.line[x] = profile.Join(h[x], middleLine ? 65535 : lineValue);
        }
        for (int64_t x = cols.farFirst; x >= cols.farLast; --x) {
            c.line[x] = profile.Join(h[x], middleLine ? 65535 : lineValue);
        }
        // Horizontally the middle is at full value, so the vertical profile alone sets it.
        const uint8_t mid = middleLine ? 255 : profile.Byte(lineValue);
        if (cols.middleFirst <= cols.middleLast) {
            std::memset(c.line + cols.middleFirst, mid, static_cast<size_t>(cols.middleLast - cols.middleFirst + 1));
        }
    };
    auto put = [&](int64_t row) {
        // The whole line carries the cleared margins along; otherwise the samples beside the box
        // are left alone.
        if (clearOutside) {
            c.Put(static_cast<uint32_t>(row));
        } else {
            c.PutColumns(static_cast<uint32_t>(row), c0, c1);
        }
    };
    for (int64_t y = rows.nearFirst; y <= rows.nearLast; ++y) {
        build(v[y], false);
        put(y);
    }
    // If the row bands overlap, a row may be drawn twice, but both times with the same stored
    // value.
    for (int64_t y = rows.farFirst; y >= rows.farLast; --y) {
        build(v[y], false);
        put(y);
    }
    if (rows.middleFirst <= rows.middleLast) {
        build(0, true);
        for (int64_t y = rows.middleFirst; y <= rows.middleLast; ++y) put(y);
    }
    if (clearOutside) {
        for (uint32_t y = 0; y < r0; ++y) c.FillRow(y, 0);
        for (uint32_t y = r1 + 1; y < c.H; ++y) c.FillRow(y, 0);
    }
    return kPatternOk;
}

// ---- type 3: a soft ellipse ----

int32_t DrawMaskEllipse(const WexMaskData& r, const MaskCanvas& c) {
    const bool clearOutside = (r.flags & MaskClearOutside) != 0;
    const bool cosine = (r.flags & MaskCosineProfile) != 0;
    const int64_t W = c.W, H = c.H;
    const double x0 = r.x0, x1 = r.x1, y0 = r.y0, y1 = r.y1;
    // Half the distance between the first and last sample, not between the edges.
    const double rx = ((x1 - 1) - x0) * 0.5, ry = ((y1 - 1) - y0) * 0.5;
    // The extra 1 puts the zero rim one sample beyond the outermost one. As the box is ordered, rx
    // is at least -0.5 and the divisor stays positive. A box from 0 to 101 has rx = 50 and steps
    // of 1/51.
    const double dx = 1.0 / (1.0 + rx), dy = 1.0 / (1.0 + ry);
    const int64_t X0 = Fix(x0), X1 = Fix(x1), Y0 = Fix(y0), Y1 = Fix(y1);
    // As for the rectangle, an edge on a whole number excludes the sample that starts there.
    const int64_t xa = Int(X0), xe = Frac(X1) == 0 ? Int(X1) - 1 : Int(X1);
    const int64_t ya = Int(Y0), ye = Frac(Y1) == 0 ? Int(Y1) - 1 : Int(Y1);
    const int64_t xs = std::max<int64_t>(xa, 0), xl = std::min(xe, W - 1);
    const int64_t ys = std::max<int64_t>(ya, 0), yl = std::min(ye, H - 1);
    if (xl < 0 || xs >= W || yl < 0 || ys >= H) {
        if (clearOutside) c.ClearAll();
        return kPatternOk;
    }

    const double R = std::max({rx, ry, 1.0});
    // Softness is a share of the radius and is raised to at least one sample of the longer one:
    // with R = 50 the smallest is 0.02. This also keeps the division below away from zero.
    const double s = std::max(static_cast<double>(r.softness), 1.0 / R);
    // Gain that takes the profile from 0 at the rim to 256 at depth s: with s = 0.5 it is 512, and
    // a distance of 0.75 gives 128. The cap equals the gain at s = 1/8192.
    double G = s >= 1.0 / 8192.0 ? (1.0 / s) * 256.0 : 2097152.0;
    // Curve expects a 16-bit position, so the scale grows by another 256.
    if (cosine) G *= 256.0;
    const double shrink = 0.99900001f;
    // Normalised offset of the first column from the centre, adjusted for the fraction of x0. It
    // starts near 1 and falls by dx per sample, passing 0 at the middle.
    const double ua = 1.0 - shrink * dx * static_cast<double>(65536 - Frac(X0)) / 65536.0;
    const double va = 1.0 - shrink * dy * static_cast<double>(65536 - Frac(Y0)) / 65536.0;

    if (clearOutside) {
        std::memset(c.line, 0, static_cast<size_t>(xs));
        std::memset(c.line + xl + 1, 0, static_cast<size_t>(W - 1 - xl));
    }
    const int64_t maxT = cosine ? 65535 : 255;
    // Lines cut off above the picture are skipped in one multiplication.
    double vr = va - static_cast<double>(ys - ya) * dy;
    for (int64_t y = ys; y <= yl; ++y) {
        double u = ua - static_cast<double>(xs - xa) * dx;
        for (int64_t x = xs; x <= xl; ++x) {
            const double d = std::sqrt(u * u + vr * vr);
            const double t = (1.0 - d) * G;
            // Clamped before the conversion to integer: samples past the rim are negative and
            // become 0, and deep ones stop at maxT, which keeps the index in Curve within the
            // table.
            const int64_t ti = t <= 0 ? 0 : t >= static_cast<double>(maxT) ? maxT : static_cast<int64_t>(t);
            c.line[x] = static_cast<uint8_t>(cosine ? Curve(ti) : ti);
            u -= dx;
        }
        if (clearOutside) {
            c.Put(static_cast<uint32_t>(y));
        } else {
            c.PutColumns(static_cast<uint32_t>(y), static_cast<uint32_t>(xs), static_cast<uint32_t>(xl));
        }
        vr -= dy;
    }
    // The lines above and below the ellipse; its own lines already had their margins cleared
    // through the scratch line.
    if (clearOutside) {
        for (int64_t y = 0; y < ys; ++y) c.FillRow(static_cast<uint32_t>(y), 0);
        for (int64_t y = yl + 1; y < H; ++y) c.FillRow(static_cast<uint32_t>(y), 0);
    }
    return kPatternOk;
}

// NaN fails both tests' comparisons and therefore becomes 1.
float ClampUnit(float v) {
    if (v < 0.0f) return 0.0f;
    if (!(v <= 1.0f)) return 1.0f;
    return v;
}

}  // namespace

// Validates and normalises a copy of the record, then draws with one of the three routines. Those
// rely on what is settled here: finite coordinates, ordered boxes, softness in 0..1 and at least 8
// samples each way.
int32_t WexGenerateMask(const WexMaskData* data, uint32_t type) {
    if (!data) return kPatternNullRecord;
    if (data->size < sizeof(WexMaskData)) return kPatternRecordTooSmall;
    WexMaskData r = *data;
    // Mask samples are bytes; no layout of a 16-bit mask is defined.
    if (r.bitDepth != 8) return kPatternBadBitDepth;
    // significantBits is at most 8 when the shift is evaluated.
    if (r.significantBits > r.bitDepth || r.maxValue > (1u << r.significantBits) - 1) return kPatternBadRange;
    const uint64_t absPitch = static_cast<uint64_t>(std::llabs(static_cast<int64_t>(r.pitch)));
    if (r.width < 8 || r.height < 8 || absPitch < r.width) return kPatternBadSize;
    if (!r.buffer) return kPatternNullRecord;

    if (r.aspect < 0.01f) {
        r.aspect = 0.01f;
    } else if (!(r.aspect <= 100.0f)) {
        r.aspect = 100.0f;
    }
    r.softness = ClampUnit(r.softness);
    r.softnessY = ClampUnit(r.softnessY);
    for (float* p : {&r.x0, &r.y0, &r.x1, &r.y1}) {
        // The clamp would let NaN through, and converting it to fixed point is undefined.
        // Infinities are accepted and become plus or minus 2^40.
        if (std::isnan(*p)) return kPatternBadRange;
        *p = static_cast<float>(std::clamp(static_cast<double>(*p), -kFar, kFar));
    }
    // A ramp keeps its point order, because that order tells which side is white; for a box the
    // order of corners carries no meaning.
    if (type != MaskRamp) {
        if (r.x0 > r.x1) std::swap(r.x0, r.x1);
        if (r.y0 > r.y1) std::swap(r.y0, r.y1);
    }
    // Tested after the record, so a bad record is reported first whatever the type.
    if (type < MaskRamp || type > MaskEllipse) return kPatternUnsupported;

    detail::ScratchBlock scratch(r.width);
    if (!scratch.Ok()) return kPatternNoMemory;
    // Built on the clamped copy, which lives until the drawing routine returns.
    const MaskCanvas canvas(r, scratch.Data());
    switch (type) {
        case MaskRamp: return DrawMaskRamp(r, canvas);
        case MaskRectangle: return DrawMaskRectangle(r, canvas);
        default: return DrawMaskEllipse(r, canvas);
    }
}

}  // namespace GradientGenerator
