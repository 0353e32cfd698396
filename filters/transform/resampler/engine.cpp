#include "filters/transform/resampler/engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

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

// A sum of coefficients scaled by 2^shift, truncated toward zero and clamped to 16 bits.
int16_t ToSample(int64_t acc, int shift) {
    const int64_t v = acc >= 0 ? acc >> shift : -((-acc) >> shift);
    return int16_t(std::clamp<int64_t>(v, -32768, 32767));
}

// Offset of frame position q in the pair layout: L(2p) L(2p+1) R(2p) R(2p+1).
inline size_t PairOffset(int q) { return size_t(q >> 1) * 4 + size_t(q & 1); }

// Eight frames per step: pmaddwd multiplies L(k) L(k+1) and R(k) R(k+1) by c(k) c(k+1) and adds each
// pair, so one instruction does eight multiply-adds; two accumulators keep two in flight. No 32-bit lane
// can overflow (the coefficient design bounds them), so the sums equal the scalar ones exactly.
inline void DotSse2Inline(const int16_t* w, const int16_t* c, int n, int64_t* left, int64_t* right) {
    __m128i a0 = _mm_setzero_si128(), a1 = a0;
    for (int k = 0; k < 2 * n; k += 16) {
        const auto* wv = reinterpret_cast<const __m128i*>(w + k);
        const auto* cv = reinterpret_cast<const __m128i*>(c + k);
        a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_loadu_si128(wv), _mm_loadu_si128(cv)));
        a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_loadu_si128(wv + 1), _mm_loadu_si128(cv + 1)));
    }
    alignas(16) int32_t s0[4], s1[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(s0), a0);
    _mm_store_si128(reinterpret_cast<__m128i*>(s1), a1);
    *left = int64_t(s0[0]) + s0[2] + s1[0] + s1[2];
    *right = int64_t(s0[1]) + s0[3] + s1[1] + s1[3];
}

}  // namespace

void DotScalar(const int16_t* w, const int16_t* c, int n, int64_t* left, int64_t* right) {
    int64_t l = 0, r = 0;
    for (int j = 0; j < n; ++j) {
        l += int32_t(w[PairOffset(j)]) * c[PairOffset(j)];
        r += int32_t(w[PairOffset(j) + 2]) * c[PairOffset(j) + 2];
    }
    *left = l;
    *right = r;
}

void DotSse2(const int16_t* w, const int16_t* c, int n, int64_t* left, int64_t* right) {
    DotSse2Inline(w, c, n, left, right);
}

DotRoutine ChooseDotRoutine() {
    return win32::GetCpuInfo().sse2 ? DotSse2 : DotScalar;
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

SampleRateEngine::SampleRateEngine() : dot_(ChooseDotRoutine()) {}

void SampleRateEngine::SetupDirect(const PrefilterTaps& taps) {
    direct_ = true;
    prefilter_ = taps;
    half_ = 0;
    taps_ = 0;
    rows_.clear();
    ring_.clear();
    capacity_ = 0;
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
    // Stop band from 0.5 x the lower rate; the window's transition is a little wider than 0.45..0.5, which
    // costs at most 0.05 dB at 0.45 and saves a tenth of the taps.
    cutoff_ = 0.4725 * lower;
    double transition = 0.0545 * lower;
    beta_ = 0.1102 * (kStopbandDb - 8.7);
    double length = (kStopbandDb - 7.95) / (2.285 * 2 * M_PI * transition) + 1;
    int half = int(std::ceil(length / 2));
    half = std::min(kMaxHalfLength, (half + 3) & ~3);  // taps_ = 2 x half, a multiple of 8
    half_ = std::max(half, 4);
    taps_ = 2 * half_;

    // Whole rates with a common divisor g: output instants lie on multiples of g / output rate input frames.
    phases_ = kMinPhases;
    gridIn_ = gridOut_ = 0;
    if (inRate == std::floor(inRate) && outRate == std::floor(outRate) &&
        inRate < 1e9 && outRate < 1e9) {
        int64_t a = int64_t(inRate), b = int64_t(outRate);
        while (b) {
            int64_t t = a % b;
            a = b;
            b = t;
        }
        const int64_t share = int64_t(outRate) / a;
        if (share <= 1024) {
            phases_ = int(share * ((kMinPhases + share - 1) / share));
            gridIn_ = int64_t(inRate) / a;
            gridOut_ = share;
        }
    }
    std::vector<std::vector<double>> rows(size_t(phases_ + 1), std::vector<double>(taps_));
    double peak = 0;
    for (int i = 0; i <= phases_; ++i) {
        // Window slot j (oldest first) lies j - half_ + 1 + u frames from the output instant, which is
        // u = i / phases_ frames behind the newest input frame.
        const double u = double(i) / phases_;
        double sum = 0;
        for (int j = 0; j < taps_; ++j) sum += rows[i][j] = Kernel(j - half_ + 1 + u);
        for (int j = 0; j < taps_; ++j) peak = std::max(peak, std::fabs(rows[i][j] /= sum));
    }
    // The finest scale at which every coefficient fits 16 bits and no 32-bit lane of the SSE2 routine can
    // overflow: a lane adds the taps of two in every eight slots, whose magnitudes must add up to 65535 at most.
    rowLength_ = taps_ + 8;
    rows_.assign(size_t(phases_ + 1) * 4 * rowLength_, 0);
    std::vector<int16_t> even(rowLength_), odd(rowLength_);
    for (shift_ = 20; shift_ > 8; --shift_) {
        const double scale = std::ldexp(1.0, shift_);
        if (peak * scale > 32767) continue;
        bool fits = true;
        for (int i = 0; i <= phases_ && fits; ++i) {
            int64_t total = 0;
            int largest = 0;
            for (int j = 0; j < taps_; ++j) {
                even[j] = int16_t(std::lround(rows[i][j] * scale));
                total += even[j];
                if (std::abs(even[j]) > std::abs(even[largest])) largest = j;
            }
            // Unity gain at DC exactly: the rounding remainder goes to the largest tap.
            const int64_t fixed = even[largest] + (int64_t(1) << shift_) - total;
            if (fixed > 32767 || fixed < -32768) {
                fits = false;
                break;
            }
            even[largest] = int16_t(fixed);
            odd[0] = 0;
            std::copy(even.begin(), even.begin() + taps_, odd.begin() + 1);
            for (int parity = 0; parity < 2; ++parity) {
                const std::vector<int16_t>& row = parity ? odd : even;
                int64_t lane[4] = {};
                for (int j = 0; j < rowLength_; ++j) lane[(j >> 1) & 3] += std::abs(int(row[j]));
                if (*std::max_element(lane, lane + 4) > 65535) fits = false;
                // Stored as the window is: taps 2p and 2p + 1 once for each channel.
                int16_t* dst = &rows_[(size_t(i) * 2 + parity) * 2 * rowLength_];
                for (int j = 0; j < rowLength_; ++j) dst[PairOffset(j)] = dst[PairOffset(j) + 2] = row[j];
            }
        }
        if (fits) break;
    }
    // Positions up to capacity_ + taps_ + 7 are read: the ring holds two copies of capacity_ frames.
    capacity_ = taps_ + 8;
    ring_.assign(size_t(capacity_) * 4 + 8, 0);
    Reset();
}

void SampleRateEngine::Reset() {
    std::fill(std::begin(delayL_), std::end(delayL_), int16_t(0));
    std::fill(std::begin(delayR_), std::end(delayR_), int16_t(0));
    std::fill(std::begin(historyL_), std::end(historyL_), 0.0);
    std::fill(std::begin(historyR_), std::end(historyR_), 0.0);
    std::fill(ring_.begin(), ring_.end(), int16_t(0));
    write_ = 0;
    phase_ = 0;
}

size_t SampleRateEngine::Process(const int16_t* in, size_t frames, double step, int16_t* out, size_t maxOut,
                                 size_t* consumed) {
    if (!direct_ && taps_ == 0) SetupDirect(DesignPrefilter(0.5));  // never set up: pass the input through
    if (direct_) return ProcessDirect(in, frames, step, out, maxOut, consumed);
    if (dot_ == DotSse2) return ProcessSinc<true>(in, frames, step, out, maxOut, consumed);
    return ProcessSinc<false>(in, frames, step, out, maxOut, consumed);
}

// The SSE2 routine inlined (kSse2), or the chosen routine through its pointer.
template <bool kSse2>
size_t SampleRateEngine::ProcessSinc(const int16_t* in, size_t frames, double step, int16_t* out, size_t maxOut,
                                     size_t* consumed) {
    auto dot = [this](const int16_t* w, const int16_t* c, int n, int64_t* l, int64_t* r) {
        if constexpr (kSse2)
            DotSse2Inline(w, c, n, l, r);
        else
            dot_(w, c, n, l, r);
    };
    size_t used = 0, produced = 0;
    double phase = phase_;
    int write = write_;
    const int taps = taps_, capacity = capacity_, phases = phases_, shift = shift_;
    const size_t rowStride = size_t(2) * rowLength_;
    int16_t* const ring = ring_.data();
    const int16_t* const rows = rows_.data();
    // At the nominal step of whole rates the phase stays on multiples of 1 / gridIn_: counted in those units
    // (k = phase x gridIn_), every output instant is a whole row, (k - gridIn_) x rows per unit, with no
    // rounding at all.
    if (gridIn_ > 0 && step == outRate_ / inRate_) {
        const double k = phase * double(gridIn_);
        if (std::fabs(k - std::round(k)) < 1e-6) {
            int64_t units = int64_t(std::round(k));
            const int64_t unit = gridIn_, outUnits = gridOut_, rowsPerUnit = phases / gridOut_;
            for (;;) {
                while (units >= unit) {
                    if (produced == maxOut) {
                        phase_ = double(units) / double(unit);
                        write_ = write;
                        *consumed = used;
                        return produced;
                    }
                    int start = write - taps + 1;
                    if (start < 0) start += capacity;
                    const int odd = start & 1;
                    int64_t l, r;
                    dot(ring + size_t(start - odd) * 2, rows + (size_t((units - unit) * rowsPerUnit) * 2 + odd) * rowStride,
                        odd ? taps + 8 : taps, &l, &r);
                    out[2 * produced] = ToSample(l, shift);
                    out[2 * produced + 1] = ToSample(r, shift);
                    ++produced;
                    units -= unit;
                }
                if (used == frames) break;
                write = write + 1 == capacity ? 0 : write + 1;
                const size_t at = PairOffset(write), copy = PairOffset(write + capacity);
                ring[at] = ring[copy] = in[2 * used];
                ring[at + 2] = ring[copy + 2] = in[2 * used + 1];
                ++used;
                units += outUnits;
            }
            phase_ = double(units) / double(unit);
            write_ = write;
            *consumed = used;
            return produced;
        }
    }
    // Rows per unit of phase: the output instant is (phase - 1) / step input frames behind the newest one.
    const double rowsPerPhase = step > 0 ? phases / step : 0.0;
    for (;;) {
        while (phase >= 1.0) {
            if (produced == maxOut) {
                phase_ = phase;
                write_ = write;
                *consumed = used;
                return produced;
            }
            const double pos = std::min((phase - 1.0) * rowsPerPhase, double(phases));
            const int nearest = int(pos + 0.5);
            // The window starts on the oldest frame, or on the even frame before it (the odd rows).
            int start = write - taps + 1;
            if (start < 0) start += capacity;
            const int odd = start & 1;
            const int16_t* window = ring + size_t(start - odd) * 2;
            const int n = odd ? taps + 8 : taps;
            int64_t l, r;
            if (std::fabs(pos - nearest) < 1e-6) {
                // On a row (within a millionth of a row: far below the 16-bit output's resolution).
                dot(window, rows + (size_t(nearest) * 2 + odd) * rowStride, n, &l, &r);
            } else {
                // Between two rows: both sums, weighted by the distance.
                const int i = std::min(int(pos), phases - 1);
                const double a = pos - i;
                int64_t l1, r1;
                dot(window, rows + (size_t(i) * 2 + odd) * rowStride, n, &l, &r);
                dot(window, rows + (size_t(i + 1) * 2 + odd) * rowStride, n, &l1, &r1);
                l = int64_t(std::trunc(double(l) + a * double(l1 - l)));
                r = int64_t(std::trunc(double(r) + a * double(r1 - r)));
            }
            out[2 * produced] = ToSample(l, shift);
            out[2 * produced + 1] = ToSample(r, shift);
            ++produced;
            phase -= 1.0;
        }
        if (used == frames) break;
        write = write + 1 == capacity ? 0 : write + 1;
        const int16_t l = in[2 * used], r = in[2 * used + 1];
        const size_t at = PairOffset(write), copy = PairOffset(write + capacity);
        ring[at] = ring[copy] = l;
        ring[at + 2] = ring[copy + 2] = r;
        ++used;
        phase += step;
    }
    phase_ = phase;
    write_ = write;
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
