// Diagonal ramps, hourglasses, ridges, chevrons and zigzags: the linear family's patterns whose
// runs split or slant line by line.
#include <algorithm>

#include "imaging/effects/patterns/pattern_kernels.h"

namespace GradientGenerator::detail {

namespace {

// Samples first..last-1 of a half line from f by d (write, then add), each also mirrored across.
void MirroredRun(const PatternJob& job, uint32_t first, uint32_t last, double f, double d) {
    for (uint32_t x = first; x < last; ++x) {
        job.SetMirrored(x, f);
        f += d;
    }
}

// Ridge samples keep to full scale: the sample just left of the split overshoots by up to a step.
void SetClampedToMax(const PatternJob& job, uint32_t x, double f) {
    // The comparison is unsigned, so a negative sample would also be stored as full scale.
    int64_t v = job.SampleOf(f);
    if (static_cast<uint32_t>(v) > job.r.maxValue) v = job.r.maxValue;
    job.Store(x, v);
}

// The split run of a ridge: samples 0..n-1 from v by dx (add, then write), then from
// 1 - (1 - g) dx by -dx (write, then add), to `count` samples; `mirrored` also writes W - 1 - x.
void RidgeLine(const PatternJob& job, uint32_t count, int64_t n, double g, double v, double dx, bool mirrored,
               bool clampToMax) {
    // n may lie outside the line; clamped to 0 or count, it leaves one of the two runs empty.
    const uint32_t split = static_cast<uint32_t>(std::clamp<int64_t>(n, 0, count));
    auto put = [&](uint32_t x, double f) {
        if (clampToMax) {
            SetClampedToMax(job, x, f);
            if (mirrored) SetClampedToMax(job, job.W - 1 - x, f);
        } else if (mirrored) {
            job.SetMirrored(x, f);
        } else {
            job.Set(x, f);
        }
    };
    // v is the level one step before column 0, so the first sample written is v + dx.
    double f = v;
    for (uint32_t x = 0; x < split; ++x) {
        f += dx;
        put(x, f);
    }
    // The falling run restarts from the split's fraction instead of the accumulated f, so rounding
    // from the rising run does not carry over. With g = 0.25 and dx = 0.1 it begins at 0.925.
    f = 1.0 - (1.0 - g) * dx;
    for (uint32_t x = split; x < count; ++x) {
        put(x, f);
        f -= dx;
    }
}

// The offset of the zigzag patterns: a triangle wave between 0 and a, st per step.
class TriangleWave {
public:
    // The wave starts at 0 and is reflected at both ends: a = 10 and st = 4 give 0, 4, 8, 8, 4, 0,
    // 4. A step folds only once, so st must not exceed a for the value to stay within 0 to a.
    TriangleWave(double a, double st) : a_(a), st_(st) {}
    double Value() const { return o_; }
    void Advance() {
        o_ += st_;
        if (o_ > a_) {
            o_ = a_ - (o_ - a_);
            st_ = -st_;
        } else if (o_ <= 0) {
            o_ = -o_;
            st_ = -st_;
        }
    }

private:
    double a_, st_;
    double o_ = 0;
};

// Zigzag fractions stay within [0, 1]: amplitudes above 1 would otherwise wrap samples.
void SetUnit(const PatternJob& job, uint32_t x, double f) { job.Set(x, std::clamp(f, 0.0, 1.0)); }

// The per-column offsets of codes 72 and 74, rounded to single precision.
void FillColumnOffsets(const PatternJob& job, float* table, double a, double st) {
    // The table needs room for job.W floats; entry 0 is 0 because the value is read before the
    // first step.
    TriangleWave wave(a, st);
    for (uint32_t x = 0; x < job.W; ++x) {
        table[x] = static_cast<float>(wave.Value());
        wave.Advance();
    }
}

}  // namespace

int32_t DrawDiagonalRamp(const PatternJob& job, const PatternArgs& args) {
    const bool rightToLeft = args.i0 != 0;
    // Each direction takes half of the range, so the level falls from 1 in the first corner to sx
    // + sy in the opposite one.
    const double sx = (1.0 / job.W) * 0.5;
    const double sy = 0.5 * (1.0 / job.H);
    for (uint32_t y = 0; y < job.H; ++y) {
        double f = 1.0 - y * sy;
        for (uint32_t j = 0; j < job.W; ++j) {
            job.SetPlaced(j, f, rightToLeft);
            f -= sx;
        }
        job.Put(y);
    }
    return 0;
}

int32_t DrawHourglass(const PatternJob& job, const PatternArgs& args) {
    const uint32_t hw = LargerHalf(job.W), hh = LargerHalf(job.H);
    double sx = (1.0 / hw) * 0.5;
    const double sy = (1.0 / hh) * 0.5;
    if (args.i0 != 0) sx = -sx;
    // The signs of sx and t are opposite. With i0 = 0 the first line climbs to 1 at the middle
    // column and later lines sink, leaving the top and bottom middles brightest; otherwise the
    // left and right sides are.
    const double t = args.i0 == 0 ? -sy : sy;
    for (uint32_t r = 0; r < hh; ++r) {
        MirroredRun(job, 0, hw, (0.5 + sx) + r * t, sx);
        job.PutMirrored(r);
    }
    return 0;
}

int32_t DrawDiagonalRidge(const PatternJob& job, const PatternArgs& args) {
    const bool rightToLeft = args.i0 != 0;
    const double dx = 1.0 / job.W, dy = 1.0 / job.H;
    for (uint32_t y = 0; y < job.H; ++y) {
        // The ridge crosses line y at column p, which moves from W on the first line towards the
        // start of the line, and column 0 gets y / H.
        const double p = (1.0 - y * dy) * job.W;
        Split1616 s = SplitFixed(p);
        const double u = 1.0 - (static_cast<double>(s.n) + s.g) * dx;
        if (s.n < static_cast<int64_t>(job.W)) ++s.n;
        const uint32_t n = static_cast<uint32_t>(std::clamp<int64_t>(s.n, 0, job.W));
        double f = u;
        for (uint32_t j = 0; j < n; ++j) {
            job.SetPlaced(j, f, rightToLeft);
            f += dx;
        }
        f = 1.0 - (1.0 - s.g) * dx;
        for (uint32_t j = n; j < job.W; ++j) {
            job.SetPlaced(j, f, rightToLeft);
            f -= dx;
        }
        job.Put(y);
    }
    return 0;
}

int32_t DrawQuadrantRidges(const PatternJob& job, const PatternArgs& args) {
    const uint32_t hw = LargerHalf(job.W), hh = LargerHalf(job.H);
    const double dx = 1.0 / hw, dy = 1.0 / hh;
    for (uint32_t r = 0; r < hh; ++r) {
        // With i0 = 0 the ridges run from the picture corners to the centre; otherwise they join
        // the middles of neighbouring sides.
        const double v = args.i0 == 0 ? 1.0 - r * dy : (r + 1) * dy;
        Split1616 s = SplitFixed((1.0 - v) * hw);
        // Splitting at s.n ends the rising run at or below 1, so no clamp is requested: hw = 4 and
        // v = 0.5 give 0.75, 1, 0.75, 0.5.
        RidgeLine(job, hw, std::min<int64_t>(s.n, hw), s.g, v, dx, true, false);
        job.PutMirrored(r);
    }
    return 0;
}

int32_t DrawChevronVertical(const PatternJob& job, const PatternArgs& args) {
    const uint32_t hw = LargerHalf(job.W);
    const double sy = (1.0 / job.H) * 0.5;
    const double sx = 0.5 * (1.0 / hw);
    for (uint32_t y = 0; y < job.H; ++y) {
        // The middle column is the highest of each line. It falls from 1 to about 0.5 down the
        // picture when i0 is 0, and climbs from 0.5 to nearly 1 otherwise.
        const double start = args.i0 == 0 ? (0.5 + sx) - y * sy : sx + y * sy;
        MirroredRun(job, 0, hw, start, sx);
        job.Put(y);
    }
    return 0;
}

int32_t DrawChevronHorizontal(const PatternJob& job, const PatternArgs& args) {
    const uint32_t hh = LargerHalf(job.H);
    double sx = (1.0 / job.W) * 0.5;
    const double sy = 0.5 * (1.0 / hh);
    // The sign of sx decides which end of the middle line is brightest: the left for i0 = 0, the
    // right otherwise.
    if (args.i0 == 0) sx = -sx;
    for (uint32_t r = 0; r < hh; ++r) {
        double f = args.i0 == 0 ? (sx + 0.5) + r * sy : sx + r * sy;
        for (uint32_t x = 0; x < job.W; ++x) {
            job.Set(x, f);
            f += sx;
        }
        job.PutMirrored(r);
    }
    return 0;
}

int32_t DrawChevronRidgeVertical(const PatternJob& job, const PatternArgs& args) {
    const uint32_t hw = LargerHalf(job.W);
    const double dy = 1.0 / job.H, dx = 1.0 / hw;
    for (uint32_t y = 0; y < job.H; ++y) {
        const double v = args.i0 == 0 ? 1.0 - y * dy : y * dy;
        Split1616 s = SplitFixed((1.0 - v) * hw);
        // The rising run is one sample longer than in DrawQuadrantRidges, so its last sample can
        // pass 1 by (1 - g) * dx; the clamp catches that. With hw = 4 and v = 0.5 the samples are
        // 0.75, 1, 1.25 stored as full scale, then 0.75.
        RidgeLine(job, hw, std::min<int64_t>(s.n + 1, hw), s.g, v, dx, true, true);
        job.Put(y);
    }
    return 0;
}

int32_t DrawChevronRidgeHorizontal(const PatternJob& job, const PatternArgs& args) {
    const uint32_t hh = LargerHalf(job.H);
    const double dx = 1.0 / job.W, dy = 1.0 / hh;
    for (uint32_t r = 0; r < hh; ++r) {
        const double v = args.i0 == 0 ? 1.0 - r * dy : r * dy;
        Split1616 s = SplitFixed((1.0 - v) * job.W);
        // The same split as in DrawChevronRidgeVertical, but over the full width without a
        // mirrored half; the symmetry is between lines instead.
        RidgeLine(job, job.W, std::min<int64_t>(s.n + 1, job.W), s.g, v, dx, false, true);
        job.PutMirrored(r);
    }
    return 0;
}

int32_t DrawZigzagRampHorizontal(const PatternJob& job, const PatternArgs&) {
    const double c = static_cast<double>(job.r.cellSize) * 0.5;
    const double W = job.W, H = job.H;
    const double a = c * job.r.aspect * H / W;
    // The offset takes c * H lines to climb from 0 to a: cellSize 0.25 and H = 480 give 60 lines
    // up and 60 down.
    TriangleWave wave(a, a / (c * H));
    const double d = -(1.0 - a) / W;
    for (uint32_t y = 0; y < job.H; ++y) {
        // The ramp itself spans only 1 - a, which leaves room for the offset: a line starts
        // between 1 - a and 1 and ends near the offset.
        double f = (1.0 - a) + wave.Value();
        for (uint32_t x = 0; x < job.W; ++x) {
            SetUnit(job, x, f);
            f += d;
        }
        job.Put(y);
        wave.Advance();
    }
    return 0;
}

int32_t DrawZigzagTentHorizontal(const PatternJob& job, const PatternArgs&) {
    const double c = static_cast<double>(job.r.cellSize) * 0.5;
    const uint32_t hw = LargerHalf(job.W);
    const double W = job.W, H = job.H;
    const double a = 2 * c * job.r.aspect * H / W;
    const double s = (1.0 - a) / hw;
    TriangleWave wave(a, a / (c * H));
    for (uint32_t y = 0; y < job.H; ++y) {
        const double o = wave.Value();
        double f = o + s;
        for (uint32_t x = 0; x < hw; ++x) {
            SetUnit(job, x, f);
            f += s;
        }
        // The right half subtracts the offset that the left half adds, so the whole tent shifts
        // sideways instead of rising and sinking.
        f = 1.0 - o;
        for (uint32_t x = hw; x < job.W; ++x) {
            SetUnit(job, x, f);
            f -= s;
        }
        job.Put(y);
        wave.Advance();
    }
    return 0;
}

int32_t DrawZigzagRampVertical(const PatternJob& job, const PatternArgs&) {
    const double c = static_cast<double>(job.r.cellSize) * 0.5;
    const double W = job.W, H = job.H;
    const double a = c * W / (job.r.aspect * H);
    ScratchBlock offsets(sizeof(float) * size_t{job.W});
    if (!offsets.Ok()) return kPatternNoMemory;
    float* o = offsets.As<float>();
    // The wave runs along the columns here and is the same for each line, so it is computed once
    // and only lf changes from line to line.
    FillColumnOffsets(job, o, a, a / (c * W));
    double lf = 1.0 - a;
    const double d = -(1.0 - a) / H;
    for (uint32_t y = 0; y < job.H; ++y) {
        for (uint32_t x = 0; x < job.W; ++x) SetUnit(job, x, lf + o[x]);
        job.Put(y);
        lf += d;
    }
    return 0;
}

int32_t DrawZigzagTentVertical(const PatternJob& job, const PatternArgs&) {
    const double c = static_cast<double>(job.r.cellSize) * 0.5;
    const uint32_t hh = LargerHalf(job.H);
    const double W = job.W, H = job.H;
    const double a = 2 * c * W / (job.r.aspect * H);
    const double s = (1.0 - a) / hh;
    ScratchBlock offsets(sizeof(float) * size_t{job.W});
    // A failed allocation returns before any line is put.
    if (!offsets.Ok()) return kPatternNoMemory;
    float* o = offsets.As<float>();
    FillColumnOffsets(job, o, a, a / (c * W));
    double lf = s;
    for (uint32_t y = 0; y < hh; ++y) {
        for (uint32_t x = 0; x < job.W; ++x) SetUnit(job, x, lf + o[x]);
        job.Put(y);
        lf += s;
    }
    // Restarts at 1 instead of continuing from 1 - a, because the lower half subtracts the offset:
    // levels next to the middle then lie between 1 - a and 1 on both sides.
    lf = 1.0;
    for (uint32_t y = hh; y < job.H; ++y) {
        for (uint32_t x = 0; x < job.W; ++x) SetUnit(job, x, lf - o[x]);
        job.Put(y);
        lf -= s;
    }
    return 0;
}

}  // namespace GradientGenerator::detail
