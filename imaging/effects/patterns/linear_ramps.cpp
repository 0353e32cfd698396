// Ramps, boxes and tents: patterns built from runs of a fraction that moves by a fixed step per
// sample or per line. Fractions accumulate by addition, as the maps are defined, so every sample
// rounds exactly as a running sum does.
#include "imaging/effects/patterns/pattern_kernels.h"

namespace GradientGenerator::detail {

namespace {

// Samples first..last-1 from a fraction moving by d after each write; returns the next fraction.
double Run(const PatternJob& job, uint32_t first, uint32_t last, double f, double d, bool rightToLeft = false) {
    // An empty range writes nothing and hands f back unchanged; callers rely on this when their
    // flat part already fills the line.
    for (uint32_t j = first; j < last; ++j) {
        job.SetPlaced(j, f, rightToLeft);
        // Stepping after the write gives sample `first` exactly f, and leaves the returned value
        // one step past the last sample.
        f += d;
    }
    return f;
}

// The fraction of the vertical tent for each line, in line order.
class VerticalTent {
public:
    // dy_ is computed from hh_, so hh_ must stay declared before it: members are initialised in
    // declaration order.
    explicit VerticalTent(uint32_t h) : h_(h), hh_(LargerHalf(h)), dy_(1.0 / hh_) {}
    // Moves to line y (called for y = 0, 1, ...) and returns its fraction.
    double Next(uint32_t y) {
        // An even height repeats the peak, an odd one has a single peak line. Height 4 gives 1/2,
        // 1, 1, 1/2; height 5 gives 1/3, 2/3, 1, 2/3, 1/3.
        if (y < hh_) {
            f_ += dy_;
        } else if (y > hh_ || (h_ & 1)) {
            f_ -= dy_;
        }
        return f_;
    }

private:
    uint32_t h_, hh_;
    double dy_;
    // Running sum carried between calls, so skipping or repeating a line shifts the rest of the
    // tent.
    double f_ = 0;
};

}  // namespace

// Runs from the right edge, where the fraction is 1/W, to 1 at the left; a single line is built
// and used for the whole picture.
int32_t DrawRampHorizontal(const PatternJob& job, const PatternArgs&) {
    const double s = 1.0 / job.W;
    double f = s;
    for (uint32_t x = job.W; x-- > 0;) {
        job.Set(x, f);
        f += s;
    }
    job.PutAll();
    return 0;
}

// Falls from 1 on the top line to about 1/H on the bottom one, without reaching 0.
int32_t DrawRampVertical(const PatternJob& job, const PatternArgs&) {
    const double s = 1.0 / job.H;
    double f = 1.0;
    for (uint32_t y = 0; y < job.H; ++y) {
        job.Fill(0, job.W, f);
        job.Put(y);
        f -= s;
    }
    return 0;
}

// Each sample is the smaller of a horizontal and a vertical ramp, both 1 at the chosen corner. On
// line r the first k samples hold the vertical value v, and the rest follow the horizontal ramp,
// which is lower from there on.
int32_t DrawCornerBox(const PatternJob& job, const PatternArgs& a) {
    const bool bottomUp = a.i0 != 0, rightToLeft = a.i1 != 0;
    const double W = job.W;
    // Rounded to single precision, unlike dy. Dropping the cast could change the rounding of
    // samples.
    const double dxs = static_cast<float>(1.0 / W);
    const double dy = 1.0 / job.H;
    double v = 1.0;
    for (uint32_t r = 0; r < job.H; ++r) {
        uint32_t k = static_cast<uint32_t>((1.0 - v) * W + 0.5);
        if (k > job.W) k = job.W;
        for (uint32_t j = 0; j < k; ++j) job.SetPlaced(j, v, rightToLeft);
        Run(job, k, job.W, 1.0 - k * dxs, -dxs, rightToLeft);
        job.PutPlaced(r, bottomUp);
        v -= dy;
    }
    return 0;
}

// The shape of DrawCornerBox computed for one quarter and mirrored into the others, so the four
// corners are brightest.
int32_t DrawCornerBoxes(const PatternJob& job, const PatternArgs&) {
    const uint32_t hw = LargerHalf(job.W), hh = LargerHalf(job.H);
    const double dx = static_cast<float>(1.0 / hw);
    const double dy = static_cast<float>(1.0 / hh);
    double v = 1.0;
    for (uint32_t r = 0; r < hh; ++r) {
        uint32_t k = static_cast<uint32_t>((1.0 - v) * hw + 0.5);
        if (k > hw) k = hw;
        for (uint32_t x = 0; x < k; ++x) job.SetMirrored(x, v);
        double f = 1.0 - k * dx;
        for (uint32_t x = k; x < hw; ++x) {
            job.SetMirrored(x, f);
            f -= dx;
        }
        job.PutMirrored(r);
        v -= dy;
    }
    return 0;
}

// Computes a quarter of the half line and reflects it twice, so each picture quadrant gets its own
// box peaking in its middle.
int32_t DrawQuadrantBoxes(const PatternJob& job, const PatternArgs&) {
    const uint32_t hw = LargerHalf(job.W), hh = LargerHalf(job.H);
    const uint32_t qw = LargerHalf(hw), qh = LargerHalf(hh);
    const double dx = static_cast<float>(1.0 / qw);
    const double dy = static_cast<float>(1.0 / qh);
    double v = 0.0;
    for (uint32_t r = 0; r < hh; ++r) {
        // The vertical tent again, over the half height hh: the peak repeats if hh is even.
        if (r < qh) {
            v += dy;
        } else if (r > qh || (hh & 1)) {
            v -= dy;
        }
        uint32_t k = static_cast<uint32_t>(qw * v + 0.5);
        if (k > qw) k = qw;
        // Rises from the edge until it meets the line's value v, then stays flat at v up to the
        // quarter's middle.
        Run(job, 0, k, dx, dx);
        job.Fill(k, qw, v);
        // The half line is symmetric about its middle, and the whole line about the picture's.
        for (uint32_t i = 0; i < qw; ++i) job.CopySample(hw - 1 - i, i);
        // Needs the complete half line, so it must follow the copy loop above.
        job.MirrorAcross(hw);
        job.PutMirrored(r);
    }
    return 0;
}

int32_t DrawTentHorizontal(const PatternJob& job, const PatternArgs&) {
    const uint32_t hw = LargerHalf(job.W);
    const double dx = 1.0 / hw;
    double f = 0.0;
    for (uint32_t x = 0; x < hw; ++x) {
        f += dx;
        job.Set(x, f);
    }
    // After an odd width's single peak the next sample must already be one step down; an even
    // width repeats the peak.
    if (job.W & 1) f -= dx;
    for (uint32_t x = hw; x < job.W; ++x) {
        job.Set(x, f);
        f -= dx;
    }
    job.PutAll();
    return 0;
}

int32_t DrawTentVertical(const PatternJob& job, const PatternArgs&) {
    VerticalTent tent(job.H);
    for (uint32_t y = 0; y < job.H; ++y) {
        job.Fill(0, job.W, tent.Next(y));
        job.Put(y);
    }
    return 0;
}

// The smaller of a horizontal tent and a vertical ramp: column k is where the rising side reaches
// the line's value v, and v is held from there to the middle.
int32_t DrawEdgeBoxVertical(const PatternJob& job, const PatternArgs& a) {
    const bool bottomUp = a.i0 != 0;
    const uint32_t hw = LargerHalf(job.W);
    const double dx = 1.0 / hw;
    const double dy = 1.0 / job.H;
    double v = 1.0;
    for (uint32_t r = 0; r < job.H; ++r) {
        uint32_t k = static_cast<uint32_t>(hw * v + 0.5);
        if (k > hw) k = hw;
        double f = dx;
        for (uint32_t x = 0; x < k; ++x) {
            job.SetMirrored(x, f);
            f += dx;
        }
        for (uint32_t x = k; x < hw; ++x) job.SetMirrored(x, v);
        job.PutPlaced(r, bottomUp);
        v -= dy;
    }
    return 0;
}

// The same cut with the axes swapped: the ramp grows across the full width from one side and is
// capped by the vertical tent's value for the line.
int32_t DrawEdgeBoxHorizontal(const PatternJob& job, const PatternArgs& a) {
    const bool rightToLeft = a.i0 != 0;
    const double W = job.W;
    const double dx = 1.0 / W;
    VerticalTent tent(job.H);
    for (uint32_t y = 0; y < job.H; ++y) {
        const double v = tent.Next(y);
        uint32_t k = static_cast<uint32_t>(v * W + 0.5);
        if (k > job.W) k = job.W;
        Run(job, 0, k, dx, dx, rightToLeft);
        for (uint32_t j = k; j < job.W; ++j) job.SetPlaced(j, v, rightToLeft);
        job.Put(y);
    }
    return 0;
}

}  // namespace GradientGenerator::detail
