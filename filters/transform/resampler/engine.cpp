#include "filters/transform/resampler/engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/win32/cpu.h"

namespace resampler {

namespace {

// Zeroth-order modified Bessel function of the first kind (power series; converges fast for our betas).
double BesselI0(double x) {
    double sum = 1, term = 1, q = x * x / 4;
    for (int k = 1; k < 200; ++k) {
        term *= q / (double(k) * k);
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

int16_t ToSample(double v) {
    if (!(v < 32767.0)) return v != v ? 0 : 32767;
    if (!(v > -32768.0)) return -32768;
    return int16_t(int32_t(v));
}

// The cubic through (0, h3), (1, h2), (2, h1), (3, h0) at t; t counts input frames back from the newest
// pre-filtered value. Divided by 6 rather than multiplied by 1/6, so whole values stay whole.
double Cubic(const double* h, double t) {
    const double a = h[0] - 3 * h[1] + 3 * h[2] - h[3];
    const double b = 3 * (4 * h[1] - h[0] - 5 * h[2] + 2 * h[3]);
    const double c = 2 * h[0] - 9 * h[1] + 18 * h[2] - 11 * h[3];
    return (a * t * t * t + b * t * t + c * t + 6 * h[3]) / 6;
}

// One input sample through the pre-filter: the filter reads the delay line as it stands, then the sample
// enters the delay line and the filtered value the history.
inline void PushDirect(int16_t* d, double* h, int16_t sample, const double* c) {
    const double y = c[0] * d[3] + c[1] * (d[2] + d[4]) + c[2] * (d[1] + d[5]) + c[3] * (d[0] + d[6]);
    for (int k = 6; k > 0; --k) d[k] = d[k - 1];
    d[0] = sample;
    h[0] = h[1];
    h[1] = h[2];
    h[2] = h[3];
    h[3] = y;
}

int16_t ToSample(float v) {
    // Truncation toward zero, then the 16-bit range; compared in float first so no conversion overflows.
    if (!(v < 32767.0f)) return v != v ? 0 : 32767;
    if (!(v > -32768.0f)) return -32768;
    return int16_t(int32_t(v));
}

}  // namespace

// Eight partial sums per channel, combined as the SSE routines combine their two accumulators and four
// lanes, so every level gives the same bits.
namespace {
inline float Combine(const float* p) {
    const float s[4] = {p[0] + p[4], p[1] + p[5], p[2] + p[6], p[3] + p[7]};
    return (s[0] + s[2]) + (s[1] + s[3]);
}
}  // namespace

void DotScalar(const float* xl, const float* xr, const float* t, const float* d, float a, int n, float* yl,
               float* yr) {
    float l[8] = {}, r[8] = {};
    for (int k = 0; k < n; k += 8) {
        for (int j = 0; j < 8; ++j) {
            const float c = t[k + j] + a * d[k + j];
            l[j] += xl[k + j] * c;
            r[j] += xr[k + j] * c;
        }
    }
    *yl = Combine(l);
    *yr = Combine(r);
}

void RowScalar(const float* xl, const float* xr, const float* t, int n, float* yl, float* yr) {
    float l[8] = {}, r[8] = {};
    for (int k = 0; k < n; k += 8) {
        for (int j = 0; j < 8; ++j) {
            l[j] += xl[k + j] * t[k + j];
            r[j] += xr[k + j] * t[k + j];
        }
    }
    *yl = Combine(l);
    *yr = Combine(r);
}

DotRoutine ChooseDotRoutine() {
    return win32::GetCpuInfo().sse ? DotSse : DotScalar;
}

RowRoutine ChooseRowRoutine() {
    return win32::GetCpuInfo().sse ? RowSse : RowScalar;
}

double HannFactor(int k) { return (1 + std::cos(k * M_PI / 4)) / 2; }

PrefilterTaps DesignPrefilter(double e) {
    PrefilterTaps p{};
    for (int k = 0; k < 4; ++k) {
        const double x = 2 * M_PI * e * k;
        // sin(x) / x is exactly 0 where 2ek is a whole number (k != 0); sin() of a rounded multiple of pi is not.
        const double halfTurns = 2 * e * k;
        double sinc = 1;
        if (k != 0) sinc = std::fabs(halfTurns - std::round(halfTurns)) < 1e-12 ? 0 : std::sin(x) / x;
        p.c[k] = 2 * e * sinc * HannFactor(k);
    }
    return p;
}

SampleRateEngine::SampleRateEngine() : dot_(ChooseDotRoutine()), row_(ChooseRowRoutine()) {}

void SampleRateEngine::SetupDirect(const PrefilterTaps& taps) {
    direct_ = true;
    prefilter_ = taps;
    half_ = 0;
    taps_ = 0;
    rows_.clear();
    diffs_.clear();
    left_.clear();
    right_.clear();
    Reset();
}

double SampleRateEngine::Kernel(double x) const {
    if (std::fabs(x) > half_) return 0;
    double r = x / half_;
    double w = BesselI0(beta_ * std::sqrt(std::max(0.0, 1 - r * r))) / BesselI0(beta_);
    double arg = 2 * M_PI * cutoff_ * x;
    double s = x == 0 ? 1 : std::sin(arg) / arg;
    return 2 * cutoff_ * s * w;
}

void SampleRateEngine::Setup(double inRate, double outRate) {
    inRate_ = inRate;
    outRate_ = outRate;
    const bool usable = inRate > 0 && outRate > 0 && std::isfinite(inRate) && std::isfinite(outRate);
    if (!usable || inRate == outRate) {
        // Nothing to band-limit: the pre-filter keeps the whole band (cut-off at half the rate).
        SetupDirect(DesignPrefilter(0.5));
        return;
    }
    direct_ = false;
    const double lower = std::min(inRate, outRate) / inRate;  // in cycles per input frame x 2
    // Pass band to 0.45 x the lower rate, stop band from 0.5 x.
    cutoff_ = 0.475 * lower;
    double transition = 0.05 * lower;
    beta_ = 0.1102 * (kStopbandDb - 8.7);
    double length = (kStopbandDb - 7.95) / (2.285 * 2 * M_PI * transition) + 1;
    int half = int(std::ceil(length / 2));
    half = std::min(kMaxHalfLength, (half + 3) & ~3);  // taps_ = 2 x half, a multiple of 8
    half_ = std::max(half, 4);
    taps_ = 2 * half_;

    // Whole rates with a common divisor g: output instants lie on multiples of g / output rate input frames.
    phases_ = kMinPhases;
    if (inRate == std::floor(inRate) && outRate == std::floor(outRate) &&
        inRate < 1e9 && outRate < 1e9) {
        int64_t a = int64_t(inRate), b = int64_t(outRate);
        while (b) {
            int64_t t = a % b;
            a = b;
            b = t;
        }
        const int64_t share = int64_t(outRate) / a;
        if (share <= 1024) phases_ = int(share * ((kMinPhases + share - 1) / share));
    }
    rows_.assign(size_t(phases_ + 1) * taps_, 0.0f);
    diffs_.assign(size_t(phases_ + 1) * taps_, 0.0f);
    std::vector<double> row(taps_);
    for (int i = 0; i <= phases_; ++i) {
        // Window slot j (oldest first) lies j - half_ + 1 + u frames from the output instant, which is
        // u = i / phases_ frames behind the newest input frame.
        double u = double(i) / phases_, sum = 0;
        for (int j = 0; j < taps_; ++j) {
            row[j] = Kernel(j - half_ + 1 + u);
            sum += row[j];
        }
        for (int j = 0; j < taps_; ++j) rows_[size_t(i) * taps_ + j] = float(row[j] / sum);  // unity DC gain
    }
    for (int i = 0; i < phases_; ++i)
        for (int j = 0; j < taps_; ++j)
            diffs_[size_t(i) * taps_ + j] = rows_[size_t(i + 1) * taps_ + j] - rows_[size_t(i) * taps_ + j];
    left_.assign(size_t(2) * taps_, 0.0f);
    right_.assign(size_t(2) * taps_, 0.0f);
    Reset();
}

void SampleRateEngine::Reset() {
    std::fill(std::begin(delayL_), std::end(delayL_), int16_t(0));
    std::fill(std::begin(delayR_), std::end(delayR_), int16_t(0));
    std::fill(std::begin(historyL_), std::end(historyL_), 0.0);
    std::fill(std::begin(historyR_), std::end(historyR_), 0.0);
    std::fill(left_.begin(), left_.end(), 0.0f);
    std::fill(right_.begin(), right_.end(), 0.0f);
    write_ = 0;
    phase_ = 0;
}

size_t SampleRateEngine::Process(const int16_t* in, size_t frames, double step, int16_t* out, size_t maxOut,
                                 size_t* consumed) {
    if (!direct_ && taps_ == 0) SetupDirect(DesignPrefilter(0.5));  // never set up: pass the input through
    if (direct_) return ProcessDirect(in, frames, step, out, maxOut, consumed);
    size_t used = 0, produced = 0;
    for (;;) {
        while (phase_ >= 1.0) {
            if (produced == maxOut) {
                *consumed = used;
                return produced;
            }
            // The output instant, in input frames behind the newest one.
            double u = step > 0 ? (phase_ - 1.0) / step : 0.0;
            const double pos = std::clamp(u, 0.0, 1.0) * phases_;
            const double nearest = std::floor(pos + 0.5);
            float yl, yr;
            const float* wl = &left_[size_t(write_) + 1];
            const float* wr = &right_[size_t(write_) + 1];
            if (std::fabs(pos - nearest) < 1e-6) {
                // On a row (within a millionth of a row: far below the 16-bit output's resolution).
                row_(wl, wr, &rows_[size_t(nearest) * taps_], taps_, &yl, &yr);
            } else {
                const int i = std::min(int(pos), phases_ - 1);
                dot_(wl, wr, &rows_[size_t(i) * taps_], &diffs_[size_t(i) * taps_], float(pos - i), taps_, &yl, &yr);
            }
            out[2 * produced] = ToSample(yl);
            out[2 * produced + 1] = ToSample(yr);
            ++produced;
            phase_ -= 1.0;
        }
        if (used == frames) break;
        write_ = write_ + 1 == taps_ ? 0 : write_ + 1;
        float l = in[2 * used], r = in[2 * used + 1];
        left_[size_t(write_)] = left_[size_t(write_) + taps_] = l;
        right_[size_t(write_)] = right_[size_t(write_) + taps_] = r;
        ++used;
        phase_ += step;
    }
    *consumed = used;
    return produced;
}

size_t SampleRateEngine::ProcessDirect(const int16_t* in, size_t frames, double step, int16_t* out, size_t maxOut,
                                       size_t* consumed) {
    size_t used = 0, produced = 0;
    for (;;) {
        while (phase_ >= 1.0) {
            if (produced == maxOut) {
                *consumed = used;
                return produced;
            }
            // Between the second and third newest pre-filtered values: the cubic's best-conditioned span.
            const double u = step > 0 ? std::clamp((phase_ - 1.0) / step, 0.0, 1.0) : 0.0;
            out[2 * produced] = ToSample(Cubic(historyL_, 1.0 + u));
            out[2 * produced + 1] = ToSample(Cubic(historyR_, 1.0 + u));
            ++produced;
            phase_ -= 1.0;
        }
        if (used == frames) break;
        PushDirect(delayL_, historyL_, in[2 * used], prefilter_.c);
        PushDirect(delayR_, historyR_, in[2 * used + 1], prefilter_.c);
        ++used;
        phase_ += step;
    }
    *consumed = used;
    return produced;
}

void DriftState::Reset() {
    int64_t duration = referenceDuration;  // a setting, not streaming state
    *this = DriftState{};
    referenceDuration = duration;
}

void DriftState::AddReference(bool haveTime, int64_t start) {
    if (haveTime) {
        int64_t dur = referenceDuration;
        if (previousReferenceStart >= 0 && dur > 0) {
            int64_t gap = start - previousReferenceStart;
            if (gap > dur / 2 + dur) gapTotal += gap / dur;
        }
        previousReferenceStart = start;
    }
    ++referenceCount;
}

void DriftState::Update(bool firstBlock, double outputSeconds) {
    if (firstBlock) referenceCount = 0;
    double m = (outputSeconds - offset) - double(referenceCount) * double(referenceDuration) * 1e-7;
    if (warmUp > 0 && std::fabs(offset) < std::fabs(m)) offset = m * 0.5;
    drift = 0.95 * drift + 0.05 * m;
    drift = std::clamp(drift, -1.0, 1.0);
    if (warmUp > 0) --warmUp;
}

double DriftState::Correction(uint32_t bytes, double inRate) const {
    // An empty block (or no input rate) has no duration to spread the correction over.
    if (bytes < 4 || !(inRate > 0)) return 0;
    return drift / (double(bytes) * 0.25 / inRate) * 0.01;
}

}  // namespace resampler
