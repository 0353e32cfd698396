// Centred shapes: levels highest at the picture centre that fall linearly towards the outline of a
// square, diamond, triangle, arrowhead or hexagon measured in display units. Each line is at most
// two linear ramps per half line, split at a column placed in 16.16 fixed point.
#include <algorithm>
#include <cmath>

#include "imaging/effects/patterns/pattern_kernels.h"

namespace GradientGenerator::detail {

namespace {

// The single-precision constants the shapes are built from.
const double k0866 = 0.866f;         // sqrt(3) / 2
// The division is done in single precision and then widened, so products with it differ slightly
// from dividing by 3.
const double kThird = 1.0f / 3.0f;
// Reciprocal of the rounded 0.866, not of sqrt(3) / 2, which would give 1.1547005; it has to
// change together with k0866.
const double kInv0866 = 1.1547344f;  // 1 / 0.866

// Halves round up so that the middle row or column of an odd size is computed too: W = 7 gives hW
// = 4. s is the display width of a column in row heights; 1920 x 1080 at aspect 16/9 gives 1.
struct ShapeFrame {
    explicit ShapeFrame(const PatternJob& job)
        : hW((job.W + 1) / 2), hH((job.H + 1) / 2), s(static_cast<double>(job.H) * job.r.aspect / job.W) {}
    uint32_t hW, hH;
    double s;
};

// Writes computed column i to the line, mirrored across the picture or reversed when asked.
class HalfLine {
public:
    HalfLine(const PatternJob& job, bool mirrored, bool reversed) : job_(job), mirrored_(mirrored), reversed_(reversed) {}
    void Set(int64_t i, double v) const {
        const uint32_t x = static_cast<uint32_t>(i);
        const int64_t s = job_.SampleOf(v);
        job_.Store(reversed_ ? job_.W - 1 - x : x, s);
        if (mirrored_) job_.Store(job_.W - 1 - x, s);
    }
    // Columns first..last-1 from v by d (write, then add); returns the value after the run.
    double Run(int64_t first, int64_t last, double v, double d) const {
        for (int64_t i = first; i < last; ++i, v += d) Set(i, v);
        return v;
    }
    void Fill(int64_t first, int64_t last, double v) const {
        for (int64_t i = first; i < last; ++i) Set(i, v);
    }

private:
    const PatternJob& job_;
    bool mirrored_, reversed_;
};

// A line of samples over `count` columns: a rising ramp up to the split column x (16.16), then a
// second ramp from the value at distance 1 - phi beyond x, falling by `fall` per column. For
// x < 0 the whole line lies on the second ramp, evaluated from x.
void RampsSplitAt(const HalfLine& line, int64_t count, double x, double firstStart, double rise, double peak,
                  double fall) {
    // The split lies left of column 0, which is therefore already -x columns down the second ramp:
    // x = -2 starts the line at peak - 2 * fall.
    if (x < 0) {
        line.Run(0, count, peak - (0 - x) * fall, -fall);
        return;
    }
    const Split1616 split = SplitFixed(x);
    const int64_t m = split.n;
    // Column m still belongs to the first ramp. For x = 3.25, columns 0 to 3 rise and column 4
    // gets peak - 0.75 * fall. Capping m + 1 at count keeps both runs on the line when the split
    // lies past its end.
    line.Run(0, std::min(m + 1, count), firstStart, rise);
    line.Run(std::min(m + 1, count), count, peak - (1 - split.g) * fall, -fall);
}

}  // namespace

// The level is the smaller of a column ramp and a row ramp. The longer display extent gets the
// full range; the other ramp starts at 1 minus the ratio of the extents, so both fall equally fast
// in display units.
int32_t DrawBoxPattern(const PatternJob& job, const PatternArgs&) {
    const ShapeFrame f(job);
    const double rx = (job.W - 1.0) * 0.5 * f.s, ry = (job.H - 1.0) * 0.5;
    double U0, DX, V0, DY;
    if (ry >= rx) {
        U0 = 1 - rx / ry, DX = (rx / ry) / f.hW, V0 = 1.0 / f.hH, DY = 1.0 / f.hH;
    } else {
        U0 = 1.0 / f.hW, DX = 1.0 / f.hW, V0 = 1 - ry / rx, DY = (ry / rx) / f.hH;
    }
    const HalfLine line(job, true, false);
    for (uint32_t r = 0; r < f.hH; ++r) {
        const double V = V0 + r * DY;
        // Counts the columns whose ramp is still below V, rounded. In an 8 x 8 picture with s = 1,
        // row 1 has V = 0.5, U0 = 0 and DX = 0.25, so n = 2 and the half line is 0, 0.25, 0.5,
        // 0.5.
        int64_t n = V >= U0 ? static_cast<int64_t>((V - U0) * (1 / DX) + 0.5) : 0;
        n = std::min<int64_t>(n, f.hW);
        line.Run(0, n, U0, DX);
        line.Fill(n, f.hW, V);
        job.PutMirrored(r);
    }
    return 0;
}

int32_t DrawDiamondPattern(const PatternJob& job, const PatternArgs&) {
    const ShapeFrame f(job);
    // dx equals s * dy, and hW * dx + hH * dy = 1, so the corner sample holds dx + dy and the
    // centre sample 1.
    const double dy = 1 / (f.hH + f.s * f.hW);
    const double dx = 1 / (f.hW + (1 / f.s) * f.hH);
    const HalfLine line(job, true, false);
    for (uint32_t r = 0; r < f.hH; ++r) {
        const double V = 1 - (f.hH - 1.0) * dy + r * dy;
        line.Run(0, f.hW, V - (f.hW - 1.0) * dx, dx);
        job.PutMirrored(r);
    }
    return 0;
}

int32_t DrawTrianglePattern(const PatternJob& job, const PatternArgs& a) {
    const ShapeFrame f(job);
    const double hW = f.hW, hH = f.hH;
    // The apex lies 2 * hH rows above the centre and the base hH below, which puts the centroid at
    // the centre; T is half the base in columns.
    double A2 = 2 * hH, Am = -hH, T = (k0866 * 2 * hH) * (1 / f.s);
    if (T * kThird < hW) {
        // Grow about the centroid until the left side passes through the top-left sample.
        const double k = ((1 / (T * kThird)) * hW - 1) * 0.5 + 1;
        // If T / 3, the half width at the picture's top, is 50 and hW is 100, k is 1.5. Scaling
        // all three lengths alike keeps the centroid in place.
        A2 *= k, Am *= k, T *= k;
    }
    const double SLOPE = (1 / (A2 - Am)) * T;
    const double DX = 1 / ((T + T) * kThird);
    const HalfLine line(job, true, false);
    for (uint32_t r = 0; r < job.H; ++r) {
        const double u0 = ((A2 - (hH - r)) * SLOPE - hW) * DX;
        if (r < f.hH) {
            line.Run(0, f.hW, u0, DX);
        } else {
            const double e = (hH - r) / Am;
            // Slanted side and base give equal levels e * T columns from the centre, so the
            // columns inside that distance take the base's level 1 - e. The clamp covers e * T
            // beyond hW.
            const int64_t n = std::clamp<int64_t>(f.hW - static_cast<int64_t>(e * T + 0.5), 0, f.hW);
            line.Run(0, n, u0, DX);
            line.Fill(n, f.hW, 1 - e);
        }
        job.PutPlaced(r, a.i0 != 0);
    }
    return 0;
}

int32_t DrawSideTrianglePattern(const PatternJob& job, const PatternArgs& args) {
    const ShapeFrame f(job);
    const double hW = f.hW, hH = f.hH;
    // In columns from the centre, a reaches the upright side and -B the tip; F is half the upright
    // side in rows.
    double a = (1 / f.s) * hH, B = -2 * a, F = k0866 * hH * 2;
    if (hW > a) {
        const double g = (1 / a) * hW;
        a *= g, B *= g, F *= g;
    }
    // The left-hand term is the triangle's half height at the picture edge on the tip side; f2
    // raises it to hH so that the corners are covered.
    if ((1 - (hW + a) * (1 / (a - B))) * F < hH) {
        const double f2 = ((1 / F) * (a - B) * hH + hW) * (1 / (-B));
        a *= f2, B *= f2, F *= f2;
    }
    const double rise = static_cast<float>(1 / a), fall = static_cast<float>(1 / (-B));
    const HalfLine line(job, false, args.i0 != 0);
    for (uint32_t r = 0; r < f.hH; ++r) {
        const double d = hH - r;
        const double e = 1 - d / F;
        const double x = hW - d * (a / F);
        // The start value works out to 1 - hW / a in each row, because the upright side is equally
        // far from column 0 everywhere.
        RampsSplitAt(line, job.W, x, e - x * rise, rise, e, fall);
        job.PutMirrored(r);
    }
    return 0;
}

int32_t DrawArrowheadPattern(const PatternJob& job, const PatternArgs& args) {
    const ShapeFrame f(job);
    const double hW = f.hW, hH = f.hH;
    // L is the tip's height above the centre in rows, picked so that the level falls to 0 at the
    // upper picture corners.
    double L = (1 / ((1 / f.s) * 0.75)) * 2 * hW + hH;
    // The notch lies L / 2 below the centre, so a shorter shape grows to L = 2 * hH, which takes
    // the notch to the bottom edge.
    if (-hH < -0.5 * L) L *= (1 / (-0.5 * L)) * (-hH);
    const double P = ((1 / f.s) * 0.75) * L;
    const double dx = 2 * (1 / P), fall = 1 / P, dy = 1 / L;
    const HalfLine line(job, true, false);
    for (uint32_t r = 0; r < job.H; ++r) {
        if (r < f.hH) {
            line.Run(0, f.hW, 1 - (hW - 1) * dx - (hH - r) * dy, dx);
        } else {
            const double peak = 1 - (r - hH) * dy;
            // Below the centre the level peaks at column z and falls towards the middle at half
            // the outer rate, which forms the notch.
            const double z = (hW - 1) - (r - hH) * (1 / L) * P;
            if (z >= 0) {
                const Split1616 split = SplitFixed(z);
                // Uses the position as held in fixed point, the one RampsSplitAt splits at, so
                // that the first ramp meets peak there.
                const double z16 = static_cast<double>(split.n) + split.g;
                RampsSplitAt(line, f.hW, z, peak - z16 * dx, dx, peak, fall);
            } else {
                RampsSplitAt(line, f.hW, z, 0, dx, peak, fall);
            }
        }
        job.PutPlaced(r, args.i0 != 0);
    }
    return 0;
}

int32_t DrawSideArrowheadPattern(const PatternJob& job, const PatternArgs& args) {
    const ShapeFrame f(job);
    const double hW = f.hW, hH = f.hH, s = f.s;
    // K makes the level reach 0 at the picture corners on the tip side. A, B and C are then
    // distances in columns, D one in rows.
    const double K = s * (hW + hH * (1 / ((1 / ((1 / s) - (-1 / s))) * 0.75)));
    double A = (1 / s) * K, B = (-1 / s) * K, C = ((1 / s) * -0.5) * K, D = 0.75 * K;
    // The notch lies -C columns from the centre; the shape grows until it reaches the picture
    // edge.
    if (-hW < C) {
        const double g = (1 / C) * (-hW);
        A *= g, B *= g, C *= g, D *= g;
    }
    const double dy = 1 / D, fall = 1 / A, rise = 1 / (-C);
    const HalfLine line(job, false, args.i0 != 0);
    for (uint32_t r = 0; r < f.hH; ++r) {
        const double d = hH - 1 - r;
        const double x = d * B * (1 / D) + hW;
        const double e = 1 - d * dy;
        double start = 0;
        if (x >= 0) {
            const Split1616 split = SplitFixed(x);
            start = e - (static_cast<double>(split.n) + split.g) * rise;
        }
        RampsSplitAt(line, job.W, x, start, rise, e, fall);
        job.PutMirrored(r);
    }
    return 0;
}

int32_t DrawHexagonPattern(const PatternJob& job, const PatternArgs&) {
    const ShapeFrame f(job);
    const double hW = f.hW, hH = f.hH;
    const double q1 = 1 / (f.s * k0866);
    // R is the distance to the side vertices in columns, hH2 the one to the flat top in rows. Both
    // must scale together to keep the angles.
    double R = hH * q1, hH2 = hH;
    const double q = q1 * 0.5;
    if (R < q * hH + hW) {
        const double g = (1 / R) * (q * hH + hW);
        R *= g, hH2 *= g;
    }
    const double dx = 1 / R;
    const HalfLine line(job, true, false);
    for (uint32_t r = 0; r < f.hH; ++r) {
        const double d = hH - 1 - r;
        const double v = 1 - d / hH2;
        const double o = d * q;
        const double u0 = ((R - hW) - o) * dx;
        // Sloping side and flat top give equal levels o columns from the centre. With s = 1 and d
        // = 10, o is about 5.77, so the innermost 6 columns take v.
        const int64_t n = std::clamp<int64_t>(f.hW - static_cast<int64_t>(0.5 + o), 0, f.hW);
        line.Run(0, n, u0, dx);
        line.Fill(n, f.hW, v);
        job.PutMirrored(r);
    }
    return 0;
}

int32_t DrawUprightHexagonPattern(const PatternJob& job, const PatternArgs&) {
    const ShapeFrame f(job);
    const double hW = f.hW, hH = f.hH;
    // The hexagon turned by a right angle: its sloping edges move t rows per column, Rv rows reach
    // the top vertex and hW2 columns the upright side.
    const double t = f.s * 0.5 * kInv0866;
    double Rv = (hW * f.s) * kInv0866, hW2 = hW;
    if (Rv < hW * t + hH) {
        const double g = (1 / Rv) * (hW * t + hH);
        Rv *= g, hW2 *= g;
    }
    const double dy = 1 / Rv, dx = 1 / hW2, dx2 = dx * 0.5;
    const HalfLine line(job, true, false);
    const int64_t half = f.hW;
    for (uint32_t r = 0; r < f.hH; ++r) {
        const double d = hH - 1 - r;
        const double x = (-1 / t) * d + hW;
        if (x >= 0) {
            const Split1616 split = SplitFixed(x);
            const int64_t m = split.n;
            const int64_t sideEnd = std::min(m + 1, half);
            double v = dx * (hW2 - hW), atSplit = v;
            for (int64_t i = 0; i < sideEnd; ++i, v += dx) {
                line.Set(i, v);
                atSplit = v;
            }
            // The step across the split is part steep, part shallow: g = 0.25 gives 0.25 * dx +
            // 0.75 * dx2 = 0.625 * dx.
            if (m + 1 < half) line.Run(m + 1, half, atSplit + split.g * dx + (1 - split.g) * dx2, dx2);
        } else {
            line.Run(0, half, 1 - hW * dx2 - d * dy, dx2);
        }
        job.PutMirrored(r);
    }
    return 0;
}

}  // namespace GradientGenerator::detail
