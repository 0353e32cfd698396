// Angular sweeps: the level of a sample is the fractional part of a linear function of the angle
// under which it is seen from a centre (clock wipes, half and quarter turns around edges and
// corners, and mirrored or turned pairs of these). Symmetric patterns evaluate the arc tangent only
// for their distinct half or quarter.
#include <bit>
#include <cmath>

#include "imaging/effects/patterns/pattern_kernels.h"

namespace GradientGenerator::detail {

namespace {

// 1 / (2 pi) rounded to single precision: a whole turn maps to slightly less than one cycle.
const double kInvTwoPi = std::bit_cast<float>(0x3E22F983u);

// Turns a direction into a level. The constructor takes the number of cycles per whole turn and a
// phase, and callers choose the phase so that the sum stays non-negative over the angles they
// visit. The job is held by reference and must outlive the sweep.
class Sweep {
public:
    Sweep(const PatternJob& job, double turns, double offset) : job_(job), A_(turns * kInvTwoPi), C_(offset) {}
    int64_t Sample(double X, double Y) const {
        // With X as the first argument, angle 0 points along +Y and grows towards +X, up to half a
        // turn either way. A quarter turn to +X at 4 cycles and phase 1 gives about 2.
        const double t = std::atan2(X, Y) * A_ + C_;
        // The cast cuts towards zero, so 2.75 leaves 0.75, but a negative t would leave a negative
        // fraction.
        return job_.SampleOf(t - static_cast<int32_t>(t));
    }

private:
    const PatternJob& job_;
    double A_, C_;
};

// Geometry shared by most patterns here. The halves round up, so an odd count includes its middle
// row or column. For W 200, H 100 and aspect 2, s is 1: columns and rows are equally far apart.
struct Frame {
    explicit Frame(const PatternJob& job)
        : hW((job.W + 1) / 2),
          hH((job.H + 1) / 2),
          s(static_cast<double>(job.H) * job.r.aspect / job.W),
          step(static_cast<float>(s)) {}
    uint32_t hW, hH;
    double s;     // horizontal distance between neighbouring samples, in rows
    double step;  // the same rounded to single precision, the increment along a line
};

// The middle of a dimension: between the two central samples, or for an odd count the boundary
// after the middle sample, so no sample lies on it.
double Middle(uint32_t n) { return (n - 1) / 2.0 + ((n & 1) ? 0.5 : 0.0); }

}  // namespace

int32_t DrawCentredSweep(const PatternJob& job, const PatternArgs& a) {
    const Frame fr(job);
    // The phase of one half lifts the angle range of -0.5..0.5 cycles to 0..1. With f1 = 1 and f0
    // = 0 the seam points up, and the fraction is 0.25 to the left, 0.5 below and 0.75 to the
    // right.
    const Sweep sweep(job, a.f1, 0.5 + a.f0);
    const double cx = Middle(job.W), cy = Middle(job.H);
    for (uint32_t j = 0; j < job.H; ++j) {
        const double Y = j - cy;
        double X = (0 - cx) * fr.s;
        for (uint32_t i = 0; i < job.W; ++i, X += fr.step) job.Store(i, sweep.Sample(X, Y));
        job.Put(j);
    }
    return 0;
}

// Same walk as the centred sweep, but the centre (f0, f1) is given in samples, and f2 and f3 are
// used as phase and cycles without adjustment. The centre may lie outside the picture.
int32_t DrawSweepAroundPoint(const PatternJob& job, const PatternArgs& a) {
    const Frame fr(job);
    const Sweep sweep(job, a.f3, a.f2);
    const double cx = a.f0, cy = a.f1;
    for (uint32_t j = 0; j < job.H; ++j) {
        const double Y = j - cy;
        double X = (0 - cx) * fr.s;
        for (uint32_t i = 0; i < job.W; ++i, X += fr.step) job.Store(i, sweep.Sample(X, Y));
        job.Put(j);
    }
    return 0;
}

int32_t DrawFanMirroredSideways(const PatternJob& job, const PatternArgs& a) {
    const Frame fr(job);
    const bool edgeCentre = a.i0 != 0, flipRows = a.i1 != 0;
    // X is positive throughout. With the centre on the lower edge Y is negative too, so a quarter
    // turn is seen and 4 cycles spread it over one full ramp, t running from 3 to 4. With the
    // centre in the middle, half a turn needs only 2 cycles.
    const Sweep sweep(job, edgeCentre ? 4 : 2, edgeCentre ? 2 : 1);
    const double centreRow = edgeCentre ? job.H : fr.hH;
    for (uint32_t r = 0; r < job.H; ++r) {
        const double Y = r - centreRow;
        double X = fr.hW * fr.s;
        for (uint32_t i = 0; i < fr.hW; ++i, X -= fr.step) {
            const int64_t v = sweep.Sample(X, Y);
            job.Store(i, v);
            // For an odd width the last i is its own mirror image and simply gets the same value
            // twice.
            job.Store(job.W - 1 - i, v);
        }
        job.PutPlaced(r, flipRows);
    }
    return 0;
}

int32_t DrawFanMirroredUpDown(const PatternJob& job, const PatternArgs& a) {
    const Frame fr(job);
    const bool edgeCentre = a.i0 != 0, flipColumns = a.i1 != 0;
    // Y stays positive. From the left edge the angles cover 0 to a quarter turn, giving t in 1..2;
    // from the middle they cover a quarter turn to each side, giving t in 0..1.
    const Sweep sweep(job, edgeCentre ? 4 : 2, edgeCentre ? 1 : 0.5);
    for (uint32_t r = 0; r < fr.hH; ++r) {
        const double Y = fr.hH - 0.5 - r;
        double X = edgeCentre ? 0.5 * fr.s : (0.0 - fr.hW) * fr.s;
        // Flipping changes only the column written to, which moves the centre from the left edge
        // to the right one.
        for (uint32_t i = 0; i < job.W; ++i, X += fr.step) job.Store(flipColumns ? job.W - 1 - i : i, sweep.Sample(X, Y));
        job.PutMirrored(r);
    }
    return 0;
}

int32_t DrawQuadrantSweeps(const PatternJob& job, const PatternArgs& a) {
    const Frame fr(job);
    const double s = fr.s, hW = fr.hW, hH = fr.hH;
    // Start and increment of X and Y, with cycles and phase, for the one quarter that is computed;
    // the other three are mirrored from it.
    struct Row {
        double x0, dx, y0, dy, turns, offset;
    };
    Row q{};
    switch (a.i0) {
        // X is positive and Y negative, so angles run from a quarter to half a turn: 1..2 cycles,
        // 2..3 with the phase.
        case 213: q = {hW * s, -s, -hH, 1, 4, 1}; break;
        case 214: q = {-hW * s, s, -hH, 1, 4, 2}; break;
        case 235: q = {-hW * s, s, 1, 1, 4, 1}; break;
        case 236: q = {s, s, hH, -1, 4, 1}; break;
        case 263: q = {-hW * s, s, hH * 0.5, -1, 2, 1}; break;
        // This centre lies inside the quarter, so X changes sign where the angle jumps from half a
        // turn to minus half a turn. The phase gives about 2.5 on one side and 0.5 on the other,
        // so the fraction is continuous there.
        case 264: q = {-hW * s * 0.5, s, -hH, 1, 2, 1.5}; break;
        // An unknown code reports success without drawing anything.
        default: return 0;
    }
    const Sweep sweep(job, q.turns, q.offset);
    for (uint32_t r = 0; r < fr.hH; ++r) {
        const double Y = q.y0 + r * q.dy;
        double X = q.x0;
        for (uint32_t i = 0; i < fr.hW; ++i, X += q.dx) {
            const int64_t v = sweep.Sample(X, Y);
            job.Store(i, v);
            job.Store(job.W - 1 - i, v);
        }
        job.PutMirrored(r);
    }
    return 0;
}

int32_t DrawTurnedSweepPairSideways(const PatternJob& job, const PatternArgs&) {
    // The right half of row j is the left half of row H - 1 - j turned by half a turn, so rows are
    // computed in pairs.
    const Frame fr(job);
    const Sweep sweep(job, 4, 1);
    // Rows j and H - 1 - j each need both left halves, so both are kept until the two lines are
    // written.
    ScratchBlock upper(sizeof(int64_t) * fr.hW), lower(sizeof(int64_t) * fr.hW);
    if (!upper.Ok() || !lower.Ok()) return kPatternNoMemory;
    auto leftHalf = [&](uint32_t j, int64_t* out) {
        const double Y = static_cast<double>(job.H) - j;
        double X = fr.hW * fr.s;
        for (uint32_t i = 0; i < fr.hW; ++i, X -= fr.step) out[i] = sweep.Sample(X, Y);
    };
    auto line = [&](const int64_t* left, const int64_t* turned, uint32_t j) {
        for (uint32_t i = 0; i < fr.hW; ++i) job.Store(i, left[i]);
        // For W = 5 the half is 3, and columns 3 and 4 take entries 2 and 1. Entry 0 has no
        // counterpart, because the middle column belongs to the left part.
        for (uint32_t i = fr.hW; i < job.W; ++i) job.Store(i, turned[2 * fr.hW - 1 - i]);
        job.Put(j);
    };
    for (uint32_t j = 0; j < fr.hH; ++j) {
        // With an odd height the last j equals k, and the middle row is written twice with the
        // same content.
        const uint32_t k = job.H - 1 - j;
        int64_t* a = upper.As<int64_t>();
        int64_t* b = lower.As<int64_t>();
        leftHalf(j, a);
        leftHalf(k, b);
        line(a, b, j);
        line(b, a, k);
    }
    return 0;
}

int32_t DrawTurnedSweepPairUpDown(const PatternJob& job, const PatternArgs&) {
    const Frame fr(job);
    const Sweep sweep(job, 4, 2);
    for (uint32_t r = 0; r < fr.hH; ++r) {
        const double Y = static_cast<double>(r) - fr.hH;
        double X = 0.5 * fr.s;
        for (uint32_t i = 0; i < job.W; ++i, X += fr.step) job.Store(i, sweep.Sample(X, Y));
        job.Put(r);
        // The stored line is still there after Put and is used again in reverse. With an odd
        // height the middle row gets both writes, the reversed one last.
        job.PutReversed(job.H - 1 - r);
    }
    return 0;
}

int32_t DrawMirroredSweepPairUpDown(const PatternJob& job, const PatternArgs&) {
    const Frame fr(job);
    // Y is positive and X takes both signs, so half a turn is seen: -0.5..0.5 cycles, moved to
    // 0..1 by the phase. The centre sits on the top edge and mirroring gives its twin at the
    // bottom.
    const Sweep sweep(job, 2, 0.5);
    for (uint32_t r = 0; r < fr.hH; ++r) {
        const double Y = 0.5 + r;
        double X = (0.0 - fr.hW) * fr.s;
        for (uint32_t i = 0; i < job.W; ++i, X += fr.step) job.Store(i, sweep.Sample(X, Y));
        job.PutMirrored(r);
    }
    return 0;
}

int32_t DrawMirroredSweepPairSideways(const PatternJob& job, const PatternArgs&) {
    const Frame fr(job);
    const Sweep sweep(job, 2, 1);
    for (uint32_t j = 0; j < job.H; ++j) {
        const double Y = static_cast<double>(fr.hH) - j;
        // X starts half a sample left of zero and only decreases, so the angle never crosses the
        // jump at half a turn while Y changes sign.
        double X = -0.5 * fr.s;
        for (uint32_t i = 0; i < fr.hW; ++i, X -= fr.step) {
            const int64_t v = sweep.Sample(X, Y);
            job.Store(i, v);
            job.Store(job.W - 1 - i, v);
        }
        job.Put(j);
    }
    return 0;
}

int32_t DrawDiagonalCornerSweeps(const PatternJob& job, const PatternArgs& a) {
    // Independent of the aspect: the corner sweeps are measured in the picture's own proportions.
    const bool mainDiagonal = a.i0 != 0;
    const double W = job.W, H = job.H;
    const double q = static_cast<float>(H / W), p = static_cast<float>(W / H);
    // Each triangle fills an eighth of a turn at its corner, so 8 cycles give it one full ramp.
    // Phase 4 keeps t non-negative for any angle.
    const Sweep sweep(job, 8, 4);
    for (uint32_t j = 0; j < job.H; ++j) {
        const double along = mainDiagonal ? j : H - 1 - j;
        // Number of samples left of the diagonal. For W 200 and H 100 on the main diagonal, row 10
        // gives 20: columns 0 to 19 use one corner, column 20 is the diagonal and the rest use the
        // opposite corner.
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(static_cast<int64_t>(along * p + 0.5), job.W));
        double Y = H - 0.5 - j;
        double X = mainDiagonal ? (W - 0.5) * q : -0.5 * q;
        for (uint32_t i = 0; i < n; ++i, X -= q) job.Store(i, sweep.Sample(X, Y));
        // In a narrow picture n can reach W (W 10, H 100, row 99 gives 10), and then the row has
        // no diagonal sample.
        if (n < job.W) job.Store(n, 0);
        // The second part is measured from the opposite corner, so Y now counts from the top edge
        // and X restarts past the diagonal.
        Y = j + 0.5;
        X = mainDiagonal ? (n + 1 + 0.5) * q : -(W - 0.5 - (n + 1)) * q;
        for (uint32_t i = n + 1; i < job.W; ++i, X += q) job.Store(i, sweep.Sample(X, Y));
        job.Put(j);
    }
    return 0;
}

int32_t DrawCornerSweepsTopBottom(const PatternJob& job, const PatternArgs& a) {
    const Frame fr(job);
    const bool flipRows = a.i0 != 0;
    // X and Y are both negative, so t runs from 0 straight below the corner to 1 along the top
    // edge.
    const Sweep sweep(job, 4, 2);
    for (uint32_t r = 0; r < job.H; ++r) {
        const double Y = -0.5 - r;
        double X = -0.5 * fr.s;
        for (uint32_t i = 0; i < fr.hW; ++i, X -= fr.step) {
            const int64_t v = sweep.Sample(X, Y);
            job.Store(i, v);
            job.Store(job.W - 1 - i, v);
        }
        job.PutPlaced(r, flipRows);
    }
    return 0;
}

int32_t DrawCornerSweepsLeftRight(const PatternJob& job, const PatternArgs& a) {
    const Frame fr(job);
    const bool flipColumns = a.i0 != 0;
    const Sweep sweep(job, 4, 2);
    for (uint32_t r = 0; r < fr.hH; ++r) {
        const double Y = -0.5 - r;
        // X is positive here and Y negative, so t runs from 3 along the top edge to 4 straight
        // below the corner, the reverse of the top and bottom pair.
        double X = fr.s;
        for (uint32_t i = 0; i < job.W; ++i, X += fr.step) job.Store(flipColumns ? job.W - 1 - i : i, sweep.Sample(X, Y));
        job.PutMirrored(r);
    }
    return 0;
}

int32_t DrawStackedFullSweeps(const PatternJob& job, const PatternArgs&) {
    const Frame fr(job);
    const Sweep sweep(job, 1, 0.5);
    // The vertical centre is that of the upper half alone; the lower half is its mirror image.
    const double cx = Middle(job.W), cy2 = Middle(fr.hH);
    for (uint32_t r = 0; r < fr.hH; ++r) {
        const double Y = cy2 - r;
        double X = (0 - cx) * fr.s;
        for (uint32_t i = 0; i < job.W; ++i, X += fr.step) job.Store(i, sweep.Sample(X, Y));
        job.PutMirrored(r);
    }
    return 0;
}

int32_t DrawSideBySideFullSweeps(const PatternJob& job, const PatternArgs&) {
    const Frame fr(job);
    // Phase 0.75 makes t pass 1 a quarter turn round, on the +X side, so the seam of the left
    // sweep points at the middle of the picture and meets its mirrored twin there.
    const Sweep sweep(job, 1, 0.75);
    const double cx2 = Middle(fr.hW), cy = Middle(job.H);
    for (uint32_t j = 0; j < job.H; ++j) {
        const double Y = cy - j;
        double X = (0 - cx2) * fr.s;
        for (uint32_t i = 0; i < fr.hW; ++i, X += fr.step) {
            const int64_t v = sweep.Sample(X, Y);
            job.Store(i, v);
            job.Store(job.W - 1 - i, v);
        }
        job.Put(j);
    }
    return 0;
}

}  // namespace GradientGenerator::detail
