// Cones: levels that fall linearly with a distance from the picture centre. Elliptical and lens
// distances are evaluated per sample over one quadrant; polygon and star distances are linear in
// each angular sector of the outline, so a line is a few linear runs whose ends are placed in
// 16.16 fixed point.
#include <algorithm>
#include <cmath>

#include "imaging/effects/patterns/pattern_kernels.h"
#include "imaging/effects/patterns/polygon_outline.h"

namespace GradientGenerator::detail {

namespace {

// The quadrant walk shared by the elliptic and lens cones: X and Y step down from their first
// values; every sample is stored with its mirror, every line twice.
template <class Fraction>
void DrawQuadrantCone(const PatternJob& job, double X0, double XS, double Y0, double YS, bool roundLaterStarts,
                      Fraction fraction) {
    const uint32_t cx = (job.W + 1) / 2, cy = (job.H + 1) / 2;
    double Y = Y0;
    for (uint32_t r = 0; r < cy; ++r) {
        double X = (r > 0 && roundLaterStarts) ? static_cast<double>(static_cast<float>(X0)) : X0;
        for (uint32_t i = 0; i < cx; ++i) {
            const int64_t v = job.SampleOf(fraction(std::sqrt(X * X + Y * Y)));
            job.Store(i, v);
            job.Store(job.W - 1 - i, v);
            X -= XS;
        }
        job.PutMirrored(r);
        Y -= YS;
    }
}

}  // namespace

int32_t DrawEllipticCone(const PatternJob& job, const PatternArgs& args) {
    const double cx = (job.W + 1) / 2, cy = (job.H + 1) / 2;
    const double k = static_cast<double>(job.H) * job.r.aspect / job.W;
    const double a = k * (cx - 1) * args.f0;
    const double R = std::sqrt((cy - 1) * (cy - 1) + a * a);
    const double X0 = a / R, XS = (1 / (cx - 1)) * X0;
    const double Y0 = (cy - 1) / R, YS = (1 / (cy - 1)) * Y0;
    DrawQuadrantCone(job, X0, XS, Y0, YS, false, [](double d) { return 1 - d; });
    return 0;
}

int32_t DrawLensCone(const PatternJob& job, const PatternArgs& args) {
    const bool horizontal = args.i0 != 0;
    const double cx = (job.W + 1) / 2, cy = (job.H + 1) / 2;
    const double k = static_cast<double>(job.H) * job.r.aspect / job.W;
    const double h = (1 + static_cast<double>(job.r.cellSize)) * 0.5, g = 1 / h;
    double X0, XS, Y0, YS, S;
    if (!horizontal) {
        const double b = g * (cy - 1), a = k * (cx - 1);
        const double R = std::sqrt(b * b + a * a);
        X0 = a / R, XS = (1 / (cx - 1)) * X0;
        Y0 = b / R, YS = ((1 / (cy - 1)) * Y0) * h;
        S = 1 / (1 - (Y0 - cy * YS));
    } else {
        const double a = k * (cx - 1) * g;
        const double R = std::sqrt((cy - 1) * (cy - 1) + a * a);
        Y0 = (cy - 1) / R, YS = (1 / (cy - 1)) * Y0;
        X0 = a / R, XS = ((1 / (cx - 1)) * X0) * h;
        S = 1 / (1 - (X0 - cx * XS));
    }
    DrawQuadrantCone(job, X0, XS, Y0, YS, true, [S](double d) { return (1 - d) * S; });
    return 0;
}

namespace {

// One line of a polygon cone: the sectors it crosses, in order from the centre outwards.
struct SectorStep {
    const LineEq* ray;  // where the sector ends on an inner step
    Vertex vertex;      // the outline vertex on that ray
    const LineEq* edge; // the sector's outline edge
};

int32_t DrawPolygonCone(const PatternJob& job, const PolygonOutline& outline) {
    const int64_t CX2 = (job.W + 2) / 2, CY = (job.H + 1) / 2;
    const int n = outline.n;
    const float kFlat = 0.0001f;

    // One spare sample after the line takes the value of the even width's outermost right
    // position; the line is cleared once so positions no line reaches hold 0, not stack bytes.
    const size_t lineBytes = job.r.bitDepth == 16 ? 2 * size_t{job.W} : job.W;
    ScratchBlock scratch(lineBytes + 2);
    if (!scratch.Ok()) return kPatternNoMemory;
    std::fill(scratch.Data(), scratch.Data() + lineBytes + 2, 0);
    const PatternJob line(job.r, scratch.Data(), lineBytes);

    SectorStep steps[8];
    for (uint32_t r = 0; r < job.H; ++r) {
        const double y = static_cast<double>(CY - static_cast<int64_t>(r));
        const double sigma = (1.0 / CX2) * y;
        int count = 0;
        double V;
        if (y >= 1) {
            int J = n;
            for (int j = 1; j <= n - 1; ++j) {
                if (sigma > outline.rays[j].slope) {
                    J = j;
                    break;
                }
            }
            for (int j = 1; j <= J; ++j) steps[count++] = {&outline.rays[std::min(j, n - 1)], outline.P[j], &outline.edges[j]};
            V = 1 - y / outline.P[0].y;
        } else {
            int J = 0;
            for (int m = n - 1; m >= 1; --m) {
                if (sigma <= outline.rays[m].slope) {
                    J = m;
                    break;
                }
            }
            for (int m = n - 1; m >= std::max(J, 1); --m) steps[count++] = {&outline.rays[m], outline.P[m], &outline.edges[m + 1]};
            V = 1 - y / outline.P[n].y;
        }

        double C = 0, XP = 0;
        int64_t i = 0;
        for (int k = 0; k < count; ++k) {
            const SectorStep& s = steps[k];
            double xe, ve;
            // A last edge flatter than kFlat is taken as parallel to the line and the run ends on the ray instead;
            // but a ray of slope 0 (the tips on the axis of codes 127 and 129, once a small aspect stretches their
            // edges below kFlat) never meets the line, or lies on it: there the edge is the end.
            const bool flatRay = s.ray->slope == 0 && s.edge->slope != 0;
            if (k == count - 1 && (std::fabs(s.edge->slope) > kFlat || flatRay)) {
                xe = (s.edge->intercept - y) * (1 / (0 - static_cast<double>(s.edge->slope)));
                ve = 0;
            } else {
                xe = (s.ray->intercept - y) * (1 / (0 - static_cast<double>(s.ray->slope)));
                ve = 1 - xe * (1 / static_cast<double>(s.vertex.x));
            }
            double d;
            if (y == 0) {
                d = std::fabs(xe) <= kFlat ? (ve - V) * (1 / static_cast<double>(s.vertex.x)) : (ve - V) * (1 / xe);
            } else {
                d = (ve - V) * (1 / (xe - XP));
            }
            // Run ends in 64 bits: outlines far from the centre must not wrap.
            const int64_t u = static_cast<int64_t>(xe >= 0 ? xe * 65536 + 0.5 : xe * 65536 - 0.5);
            const int64_t q = u / 65536;
            const int64_t rho = u & 0xFFFF;
            const double frac = xe >= 0 ? rho / 65536.0 : (65536 - rho) / 65536.0;
            const double carry = xe >= 0 ? (65536 - rho) / 65536.0 : rho / 65536.0;
            bool wrote = false;
            if (q > i && i < CX2) {
                const int64_t e = std::min(q, CX2);
                double v = V + C * d, last = v;
                for (; i < e; ++i, v += d) {
                    // The runs' fractions leave [0, 1] where a line crosses a star's notch
                    // (g > 1) and near the centre when the first sectors end before the first
                    // sample; such samples saturate instead of wrapping.
                    const int64_t sample = std::clamp<int64_t>(line.SampleOf(v), 0, job.r.maxValue);
                    line.Store(static_cast<uint32_t>(CX2 - 1 + i), sample);
                    line.Store(static_cast<uint32_t>(CX2 - 1 - i), sample);
                    last = v;
                }
                V = last + frac * d;
                wrote = true;
            } else if (q <= i) {
                V = V + d;
            }
            XP = wrote ? static_cast<double>(static_cast<float>(xe)) : xe;
            C = carry;
        }
        line.Put(r);
    }
    return 0;
}

}  // namespace

int32_t DrawPentagonPattern(const PatternJob& job, const PatternArgs& args) {
    return DrawPolygonCone(job, FitPolygonOutline(args.i0 ? PolygonShape::PentagonVertexDown : PolygonShape::Pentagon,
                                                  job.W, job.H, job.r.aspect));
}

int32_t DrawFourStarPattern(const PatternJob& job, const PatternArgs&) {
    return DrawPolygonCone(job, FitPolygonOutline(PolygonShape::FourStar, job.W, job.H, job.r.aspect));
}

int32_t DrawFiveStarPattern(const PatternJob& job, const PatternArgs&) {
    return DrawPolygonCone(job, FitPolygonOutline(PolygonShape::FiveStar, job.W, job.H, job.r.aspect));
}

int32_t DrawSixStarPattern(const PatternJob& job, const PatternArgs&) {
    return DrawPolygonCone(job, FitPolygonOutline(PolygonShape::SixStar, job.W, job.H, job.r.aspect));
}

}  // namespace GradientGenerator::detail
