#include "filters/transform/resampler/engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>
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

// The sample enters the delay line and the filtered value `y` the history.
inline void EnterDirect(int16_t* d, double* h, int16_t sample, double y) {
    for (int k = 6; k > 0; --k) d[k] = d[k - 1];
    d[0] = sample;
    h[0] = h[1];
    h[1] = h[2];
    h[2] = h[3];
    h[3] = y;
}

// One input sample through the pre-filter: the filter reads the delay line as it stands, then the sample
// enters it.
inline void PushDirect(int16_t* d, double* h, int16_t sample, const double* c) {
    EnterDirect(d, h, sample, c[0] * d[3] + c[1] * (d[2] + d[4]) + c[2] * (d[1] + d[5]) + c[3] * (d[0] + d[6]));
}

// PushDirect with the taps 1, 0, 0, 0: the filtered value is the delay line's centre.
inline void ShiftDirect(int16_t* d, double* h, int16_t sample) { EnterDirect(d, h, sample, d[3]); }

// A sum of coefficients scaled by 2^shift, rounded to the nearest whole sample (halves upward) and clamped
// to 16 bits. Rounding rather than truncating toward zero: truncation adds a error that follows the sign
// of the signal, which is distortion, not noise.
int16_t ToSample(int64_t acc, int shift) {
    const int64_t v = (acc + (int64_t(1) << (shift - 1))) >> shift;
    return int16_t(std::clamp<int64_t>(v, -32768, 32767));
}

constexpr int kLowBits = SampleRateEngine::kLowBits;

using Lanes32 = int32_t __attribute__((vector_size(16)));  // adds in place, without register copies

inline __m128i LoadAligned(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
template <bool kAligned>
inline __m128i Load(const int16_t* p) {
    return kAligned ? LoadAligned(p) : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Eight taps per instruction: pmaddwd multiplies eight frames of a channel by eight 16-bit values and adds
// them in pairs; each coefficient load serves both channels. Blocks of even and odd index go to two
// accumulators per channel, which keeps the additions in flight and halves what each lane gathers; the
// high parts of the split taps go to a third. Lane k of an accumulator gathers taps 2k and 2k + 1 of
// every eight it takes, whose magnitudes the coefficient design keeps to 65535 in all, so no lane can
// overflow and the sums equal the scalar ones exactly. kAligned: the windows start on 16-byte boundaries
// too.
struct LaneSums {
    __m128i left[3], right[3];  // even blocks, odd blocks, high parts
};
template <bool kAligned>
inline LaneSums Lanes(const int16_t* l, const int16_t* r, const int16_t* c, const RowShape& shape) {
    Lanes32 l0 = {}, l1 = {}, r0 = {}, r1 = {}, lh = {}, rh = {};
    const int n = shape.taps;
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i c0 = LoadAligned(c + k), c1 = LoadAligned(c + k + 8);
        l0 += Lanes32(_mm_madd_epi16(Load<kAligned>(l + k), c0));
        r0 += Lanes32(_mm_madd_epi16(Load<kAligned>(r + k), c0));
        l1 += Lanes32(_mm_madd_epi16(Load<kAligned>(l + k + 8), c1));
        r1 += Lanes32(_mm_madd_epi16(Load<kAligned>(r + k + 8), c1));
    }
    if (k < n) {
        const __m128i c0 = LoadAligned(c + k);
        l0 += Lanes32(_mm_madd_epi16(Load<kAligned>(l + k), c0));
        r0 += Lanes32(_mm_madd_epi16(Load<kAligned>(r + k), c0));
    }
    const int16_t* const high = c + n;
    const int from = 8 * shape.splitFrom;
    for (int b = 0; b < shape.splitBlocks; ++b) {
        const __m128i h = LoadAligned(high + 8 * b);
        lh += Lanes32(_mm_madd_epi16(Load<kAligned>(l + from + 8 * b), h));
        rh += Lanes32(_mm_madd_epi16(Load<kAligned>(r + from + 8 * b), h));
    }
    return {{__m128i(l0), __m128i(l1), __m128i(lh)}, {__m128i(r0), __m128i(r1), __m128i(rh)}};
}

// The two channels' whole sums as doubles (low lane left, high lane right), exactly: the lanes are below
// 2^31 and the high parts' sum is scaled by 2^kLowBits, so the total stays below 2^42.
inline __m128d SumsOf(const LaneSums& s) {
    auto pair = [](__m128i l, __m128i r) {
        const __m128d left = _mm_add_pd(_mm_cvtepi32_pd(l), _mm_cvtepi32_pd(_mm_srli_si128(l, 8)));
        const __m128d right = _mm_add_pd(_mm_cvtepi32_pd(r), _mm_cvtepi32_pd(_mm_srli_si128(r, 8)));
        return _mm_add_pd(_mm_unpacklo_pd(left, right), _mm_unpackhi_pd(left, right));
    };
    const __m128d low = _mm_add_pd(pair(s.left[0], s.right[0]), pair(s.left[1], s.right[1]));
    return _mm_add_pd(low, _mm_mul_pd(pair(s.left[2], s.right[2]), _mm_set1_pd(double(1 << kLowBits))));
}

// The joined design: all value blocks go to one accumulator per channel, the high parts to another. Lane k
// of a value accumulator gathers taps 2k and 2k + 1 of every block, whose magnitudes add up to 65535 at
// most; the high parts' magnitudes add up to 65535 at most over the whole row, so the four lanes of their
// accumulator add up in 32 bits. The sums are the exact ones, as from the three accumulators of Lanes.
template <bool kAligned>
[[gnu::always_inline]] inline __m128d JoinedSums(const int16_t* l, const int16_t* r, const int16_t* c,
                                                 const RowShape& shape) {
    Lanes32 sl = {}, sr = {}, hl = {}, hr = {};
    const int n = shape.taps;
    // The right channel reads the row through a pointer the compiler cannot tell from the left one's: each
    // product then takes its coefficients straight from memory, where one load for both channels would cost a
    // register copy per product (pmaddwd overwrites its register operand).
    const int16_t* cr = c;
    asm("" : "+r"(cr));
    auto block = [&](int k) __attribute__((always_inline)) {
        sl += Lanes32(_mm_madd_epi16(Load<kAligned>(l + k), LoadAligned(c + k)));
        sr += Lanes32(_mm_madd_epi16(Load<kAligned>(r + k), LoadAligned(cr + k)));
    };
    // Whole where the shape is a constant (see ProcessSinc).
#pragma GCC unroll 16
    for (int k = 0; k < n; k += 8) block(k);
    const int from = 8 * shape.splitFrom;
#pragma GCC unroll 4
    for (int b = 0; b < shape.splitBlocks; ++b) {
        hl += Lanes32(_mm_madd_epi16(Load<kAligned>(l + from + 8 * b), LoadAligned(c + n + 8 * b)));
        hr += Lanes32(_mm_madd_epi16(Load<kAligned>(r + from + 8 * b), LoadAligned(cr + n + 8 * b)));
    }
    // Values: (l0 r0 l1 r1) and (l2 r2 l3 r3), each half converted as (left, right).
    const __m128i lo = _mm_unpacklo_epi32(__m128i(sl), __m128i(sr)), hi = _mm_unpackhi_epi32(__m128i(sl), __m128i(sr));
    const __m128d values = _mm_add_pd(_mm_add_pd(_mm_cvtepi32_pd(lo), _mm_cvtepi32_pd(_mm_srli_si128(lo, 8))),
                                      _mm_add_pd(_mm_cvtepi32_pd(hi), _mm_cvtepi32_pd(_mm_srli_si128(hi, 8))));
    // High parts: (hl0 + hl2, hr0 + hr2, hl1 + hl3, hr1 + hr3), then the halves added.
    __m128i h = _mm_add_epi32(_mm_unpacklo_epi32(__m128i(hl), __m128i(hr)), _mm_unpackhi_epi32(__m128i(hl), __m128i(hr)));
    h = _mm_add_epi32(h, _mm_srli_si128(h, 8));
    return _mm_add_pd(values, _mm_mul_pd(_mm_cvtepi32_pd(h), _mm_set1_pd(double(1 << kLowBits))));
}

template <bool kAligned>
[[gnu::always_inline]] inline __m128d Sums(const int16_t* l, const int16_t* r, const int16_t* c,
                                           const RowShape& shape) {
    return shape.joined ? JoinedSums<kAligned>(l, r, c, shape) : SumsOf(Lanes<kAligned>(l, r, c, shape));
}

inline void DotSse2Inline(const int16_t* l, const int16_t* r, const int16_t* c, const RowShape& shape,
                          int64_t* left, int64_t* right) {
    const __m128d sums = Sums<false>(l, r, c, shape);
    *left = int64_t(_mm_cvtsd_f64(sums));
    *right = int64_t(_mm_cvtsd_f64(_mm_unpackhi_pd(sums, sums)));
}

// One output frame straight from the lanes, as ToSample makes it from the exact sums: the sums are scaled by
// 2^-shift (exact), rounded by adding 2^25 + 1/2 and truncating (the sum is then positive and the
// truncation a floor: an output sum stays below 2^24 in magnitude, and the fraction keeps all its bits),
// and clamped to 16 bits by the saturating pack. The windows start on 16-byte boundaries.
[[gnu::always_inline]] inline void FrameSse2(const int16_t* l, const int16_t* r, const int16_t* c,
                                             const RowShape& shape, __m128d scale, int16_t* out) {
    const __m128d sums = Sums<true>(l, r, c, shape);
    const __m128d biased = _mm_add_pd(_mm_mul_pd(sums, scale), _mm_set1_pd(33554432.5));
    const __m128i v = _mm_sub_epi32(_mm_cvttpd_epi32(biased), _mm_set1_epi32(33554432));
    const int32_t frame = _mm_cvtsi128_si32(_mm_packs_epi32(v, v));
    std::memcpy(out, &frame, sizeof(frame));
}

// Interleaved stereo frames split into the two channels, each written to its eight copies (copy j holds
// frame i at i + j, `stride` apart).
template <bool kSse2>
void Deinterleave(const int16_t* in, int n, int16_t* left, int16_t* right, size_t stride) {
    int i = 0;
    if constexpr (kSse2) {
        for (; i + 8 <= n; i += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 8));
            const __m128i l = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                                              _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
            const __m128i r = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
            for (int copy = 0; copy < 8; ++copy) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(left + copy * stride + copy + i), l);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(right + copy * stride + copy + i), r);
            }
        }
    }
    for (; i < n; ++i) {
        for (int copy = 0; copy < 8; ++copy) {
            left[copy * stride + copy + i] = in[2 * i];
            right[copy * stride + copy + i] = in[2 * i + 1];
        }
    }
}

// Splits the next input frames into the channels (none at the input's end) once every staged frame is
// read; when the space is used up, the window (the last `taps` frames before `fill`) moves back to the start
// first, in all sixteen copies. Returns the new fill and staged positions. Out of line and by value, so the
// caller's positions stay in registers.
template <bool kSse2>
[[gnu::noinline]] std::pair<int, int> Stage(const int16_t* in, size_t remaining, int16_t* history, size_t stride,
                                            int fill, int staged, int taps, int capacity) {
    if (staged == capacity) {
        for (int copy = 0; copy < 16; ++copy) {
            int16_t* base = history + size_t(copy) * stride + (copy & 7);
            std::memmove(base, base + fill - taps, size_t(taps) * sizeof(int16_t));
        }
        fill = staged = taps;
    }
    const int n =
        int(std::min<size_t>({remaining, size_t(capacity - staged), size_t(SampleRateEngine::kStageFrames)}));
    int16_t* const left = history + staged;
    int16_t* const right = history + 8 * stride + staged;
    Deinterleave<kSse2>(in, n, left, right, stride);
    return {fill, staged + n};
}

}  // namespace

void DotScalar(const int16_t* l, const int16_t* r, const int16_t* c, const RowShape& shape, int64_t* left,
               int64_t* right) {
    int64_t sl = 0, sr = 0;
    for (int j = 0; j < shape.taps; ++j) {
        sl += int32_t(l[j]) * c[j];
        sr += int32_t(r[j]) * c[j];
    }
    const int from = 8 * shape.splitFrom;
    for (int j = 0; j < 8 * shape.splitBlocks; ++j) {
        sl += int64_t(l[from + j]) * c[shape.taps + j] * (1 << kLowBits);
        sr += int64_t(r[from + j]) * c[shape.taps + j] * (1 << kLowBits);
    }
    *left = sl;
    *right = sr;
}

void DotSse2(const int16_t* l, const int16_t* r, const int16_t* c, const RowShape& shape, int64_t* left,
             int64_t* right) {
    DotSse2Inline(l, r, c, shape, left, right);
}

const ResamplerRoutines& SelectResamplerRoutines(win32::CpuLevel level) {
    static const ResamplerRoutines scalar = {DotScalar, &SampleRateEngine::SincLoop<false>};
    static const ResamplerRoutines sse2 = {DotSse2, &SampleRateEngine::SincLoop<true>};
    return level >= win32::CpuLevel::Sse2 ? sse2 : scalar;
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

SampleRateEngine::SampleRateEngine() : routines_(&SelectResamplerRoutines(win32::GetCpuInfo().level)) {}

void SampleRateEngine::SetupDirect(const PrefilterTaps& taps) {
    direct_ = true;
    prefilter_ = taps;
    identity_ = taps.c[0] == 1.0 && taps.c[1] == 0.0 && taps.c[2] == 0.0 && taps.c[3] == 0.0;
    half_ = 0;
    taps_ = 0;
    rows_.clear();
    history_.clear();
    Reset();
}

double SampleRateEngine::Kernel(double x) const {
    if (std::fabs(x) > half_) return 0;
    double r = x / half_;
    double w = BesselI0(beta_ * std::sqrt(std::max(0.0, 1 - r * r))) / i0Beta_;
    double arg = 2 * M_PI * cutoff_ * x;
    double s = x == 0 ? 1 : std::sin(arg) / arg;
    return 2 * cutoff_ * s * w;
}

void SampleRateEngine::Setup(double inRate, double outRate, bool driftCorrected) {
    inRate_ = inRate;
    outRate_ = outRate;
    const bool usable = inRate > 0 && outRate > 0 && std::isfinite(inRate) && std::isfinite(outRate);
    if (!usable || (inRate == outRate && !driftCorrected)) {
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
    i0Beta_ = BesselI0(beta_);
    double length = (kStopbandDb - 7.95) / (2.285 * 2 * M_PI * transition) + 1;
    int half = int(std::ceil(length / 2));
    half = std::min(kMaxHalfLength, (half + 3) & ~3);  // taps_ = 2 x half, a multiple of 8
    half_ = std::max(half, 4);
    taps_ = 2 * half_;

    // Whole rates with a common divisor g: output instants lie on multiples of g / output rate input frames.
    phases_ = kMinPhases;
    gridIn_ = gridOut_ = 0;
    schedule_.clear();
    position_.clear();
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
    // One period of the nominal step: from units left s (below gridOut_, just after an output) the next
    // output needs ceil((gridIn_ - s) / gridOut_) more input frames and falls on row (s' - gridIn_) x rows
    // per unit, s' being the units after those frames; every s below gridOut_ occurs once per period.
    if (gridIn_ > 0) {
        position_.assign(size_t(gridOut_), 0);
        int64_t units = 0;
        for (int64_t p = 0; p < gridOut_; ++p) {
            const int64_t reads = units >= gridIn_ ? 0 : (gridIn_ - units + gridOut_ - 1) / gridOut_;
            const int64_t at = units + reads * gridOut_ - gridIn_;
            position_[size_t(units)] = int32_t(p);
            schedule_.push_back({units, int32_t(reads), size_t(at * (phases_ / gridOut_))});  // a row index until the rows are laid out;
            units = at;
        }
    }
    std::vector<std::vector<double>> rows(size_t(phases_ + 1), std::vector<double>(taps_));
    double peak = 0;
    for (int i = 0; i <= phases_; ++i) {
        // Window slot j (oldest first) lies j - half_ + u frames after the output instant, which is
        // half_ - 1 + u frames behind the newest input frame (u = i / phases_, within 0..1): the window
        // covers the kernel's whole span of -half_..half_ whatever u is.
        const double u = double(i) / phases_;
        double sum = 0;
        for (int j = 0; j < taps_; ++j) sum += rows[i][j] = Kernel(j - half_ + u);
        for (int j = 0; j < taps_; ++j) peak = std::max(peak, std::fabs(rows[i][j] /= sum));
    }
    // Each coefficient is a whole number at scale 2^shift_ (2^19 where the lanes allow it), whose errors
    // stay below the 16-bit output's own noise. Most fit 16 bits at that scale; the largest ones, near the centre,
    // are split: the blocks [splitFrom, splitFrom + splitBlocks) hold their low kLowBits bits (within
    // +-2^(kLowBits - 1)) among the others, and extra blocks at the row's end their high parts.
    // The finest scale at which every value fits 16 bits, at most four blocks are split, and no 32-bit lane
    // of the SSE2 routine can overflow: a lane of the even-block, odd-block or high-part accumulator adds the
    // values of two in every eight slots of its blocks, whose magnitudes must add up to 65535 at most,
    // counted from an even and from an odd first tap alike (so the scale does not hang on the pairing).
    const int blocks = taps_ / 8;
    std::vector<std::vector<int64_t>> whole(size_t(phases_ + 1), std::vector<int64_t>(taps_));
    for (shift_ = 19; shift_ > 9; --shift_) {
        const double scale = std::ldexp(1.0, shift_);
        int first = blocks, last = -1;  // blocks holding a value beyond 16 bits, in any row
        for (int i = 0; i <= phases_; ++i) {
            int64_t total = 0;
            for (int j = 0; j < taps_; ++j) total += whole[i][j] = std::llround(rows[i][j] * scale);
            // Unity gain at DC exactly: the rounding remainder is spread one unit a tap over the taps that
            // rounding moved furthest the other way.
            const int64_t remainder = (int64_t(1) << shift_) - total, unit = remainder > 0 ? 1 : -1;
            std::vector<int> order(static_cast<size_t>(taps_));
            for (int j = 0; j < taps_; ++j) order[size_t(j)] = j;
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
                return unit * (rows[i][a] * scale - double(whole[i][a])) > unit * (rows[i][b] * scale - double(whole[i][b]));
            });
            for (int64_t k = 0; k < std::llabs(remainder); ++k) whole[i][order[size_t(k % taps_)]] += unit;
            for (int j = 0; j < taps_; ++j)
                if (whole[i][j] > 32767 || whole[i][j] < -32768) first = std::min(first, j / 8), last = std::max(last, j / 8);
        }
        shape_ = {taps_, last < 0 ? 0 : first, last < 0 ? 0 : last - first + 1, true};
        if (shape_.splitBlocks > 4 || peak * std::ldexp(scale, -kLowBits) > 32767) continue;
        const size_t stride = RowStride() / 8;
        rows_.assign(size_t(phases_ + 1) * stride, Block{});
        const int splitBegin = 8 * shape_.splitFrom, splitEnd = splitBegin + 8 * shape_.splitBlocks;
        bool fits = true;
        std::vector<int16_t> value(taps_), high(taps_);
        for (int i = 0; i <= phases_ && fits; ++i) {
            int16_t* const row = rows_[size_t(i) * stride].v;
            for (int j = 0; j < taps_; ++j) {
                int64_t h = 0, v = whole[i][j];
                if (j >= splitBegin && j < splitEnd) {
                    h = (v + (1 << (kLowBits - 1))) >> kLowBits;
                    v -= h * (1 << kLowBits);
                    row[taps_ + j - splitBegin] = int16_t(h);
                }
                row[j] = value[j] = int16_t(v);
                high[j] = int16_t(h);
            }
            // Lanes: (accumulator, lane) for slot j of the row as it stands (offset 0) and moved by one.
            for (int offset : {0, 1}) {
                int64_t lane[3][4] = {};
                for (int j = 0; j < taps_; ++j) {
                    const int slot = j + offset, k = (slot >> 1) & 3;
                    lane[(slot >> 3) & 1][k] += std::abs(int(value[j]));
                    lane[2][k] += std::abs(int(high[j]));
                }
                for (const auto& a : lane)
                    if (*std::max_element(a, a + 4) > 65535) fits = false;
                // Joined: the even and odd blocks' lanes together, and the high parts' four lanes together.
                for (int k = 0; k < 4; ++k)
                    if (lane[0][k] + lane[1][k] > 65535) shape_.joined = false;
                if (lane[2][0] + lane[2][1] + lane[2][2] + lane[2][3] > 65535) shape_.joined = false;
            }
        }
        if (fits) break;
    }
    for (ScheduleStep& step : schedule_) step.row *= RowStride();
    capacity_ = taps_ + kBlockFrames;
    stride_ = size_t(capacity_ + 8 + 7) / 8 * 8;
    history_.assign(16 * stride_ / 8, Block{});
    Reset();
}

void SampleRateEngine::Reset() {
    std::fill(std::begin(delayL_), std::end(delayL_), int16_t(0));
    std::fill(std::begin(delayR_), std::end(delayR_), int16_t(0));
    std::fill(std::begin(historyL_), std::end(historyL_), 0.0);
    std::fill(std::begin(historyR_), std::end(historyR_), 0.0);
    std::fill(history_.begin(), history_.end(), Block{});
    fill_ = taps_;
    phase_ = 0;
}

size_t SampleRateEngine::OwedFrames(double step) const {
    if (!(step > 0)) return 0;
    // Outputs lie 1 / step input frames apart from NextOutputOffset on; count those before offset 0. The
    // slack keeps an instant that lands on the end (rounding aside) out.
    const double owed = std::ceil(-NextOutputOffset(step) * step - 1e-9);
    return owed > 0 ? size_t(owed) : 0;
}

size_t SampleRateEngine::Process(const int16_t* in, size_t frames, double step, int16_t* out, size_t maxOut,
                                 size_t* consumed) {
    if (!direct_ && taps_ == 0) SetupDirect(DesignPrefilter(0.5));  // never set up: pass the input through
    if (direct_) return ProcessDirect(in, frames, step, out, maxOut, consumed);
    return routines_->sincLoop(*this, in, frames, step, out, maxOut, consumed);
}

// The SSE2 dot product inlined (kSse2), or the table's routine through its pointer.
template <bool kSse2, int kTaps, int kSplitFrom, int kSplitBlocks>
size_t SampleRateEngine::ProcessSinc(const int16_t* in, size_t frames, double step, int16_t* out, size_t maxOut,
                                     size_t* consumed) {
    if constexpr (kSse2 && kTaps == 0) {
        // The shapes of the common pairs (48000 -> 44100, and every rise in rate from 8000 to 48000) as
        // constants: their frames then run without a loop or a bound to read.
        if (shape_.joined && shape_.taps == 104 && shape_.splitFrom == 5 && shape_.splitBlocks == 3)
            return ProcessSinc<true, 104, 5, 3>(in, frames, step, out, maxOut, consumed);
        if (shape_.joined && shape_.taps == 96 && shape_.splitFrom == 5 && shape_.splitBlocks == 2)
            return ProcessSinc<true, 96, 5, 2>(in, frames, step, out, maxOut, consumed);
    }
    const RowShape shape = kTaps ? RowShape{kTaps, kSplitFrom, kSplitBlocks, true} : shape_;
    auto dot = [this, &shape](const int16_t* l, const int16_t* r, const int16_t* c, int64_t* sl, int64_t* sr) {
        if constexpr (kSse2)
            DotSse2Inline(l, r, c, shape, sl, sr);
        else
            routines_->dot(l, r, c, shape, sl, sr);
    };
    size_t used = 0, produced = 0;
    double phase = phase_;
    const int taps = taps_, capacity = capacity_, phases = phases_, shift = shift_;
    const size_t stride = stride_;
    int16_t* const history = history_.data()->v;  // set up: never empty here
    int16_t* const left = history;                 // copy 0 of each channel
    int16_t* const right = history + 8 * stride;
    size_t copyAt[8];  // where copy j of a channel holds its frame 0
    for (int j = 0; j < 8; ++j) copyAt[j] = size_t(j) * stride + size_t(j);
    // Frames [fill - taps, fill) are the window; frames up to `staged` are input split ahead of use (a frame
    // counts as read only when fill passes it, so an early return leaves the unread ones to the next call).
    int fill = fill_, staged = fill_;
    auto stage = [&] {
        const auto [f, st] =
            Stage<kSse2>(in + 2 * used, frames - used, history, stride, fill, staged, taps, capacity);
        fill = f;
        staged = st;
    };
    auto finish = [&](double endPhase) {
        phase_ = endPhase;
        fill_ = fill;
        *consumed = used;
        return produced;
    };
    auto frame = [&](const int16_t* row, const __m128d& scale) __attribute__((always_inline)) {
        if constexpr (kSse2) {
            // The copy in which the window starts on a 16-byte boundary.
            const int start = fill - taps;
            const size_t at = copyAt[-start & 7] + size_t(start);
            FrameSse2(left + at, right + at, row, shape, scale, out + 2 * produced);
        } else {
            int64_t l, r;
            dot(left + fill - taps, right + fill - taps, row, &l, &r);
            out[2 * produced] = ToSample(l, shift);
            out[2 * produced + 1] = ToSample(r, shift);
        }
        ++produced;
    };
    // At the nominal step of whole rates the phase stays on multiples of 1 / gridIn_: counted in those units
    // (k = phase x gridIn_), every output instant is a whole row, (k - gridIn_) x rows per unit, with no
    // rounding at all. Once an output has been made the units left lie below gridOut_, and from there the
    // outputs follow the schedule of one period: how many input frames to read before each, and its row.
    if (gridIn_ > 0 && step == outRate_ / inRate_) {
        const double k = phase * double(gridIn_);
        if (std::fabs(k - std::round(k)) < 1e-6) {
            int64_t units = int64_t(std::round(k));
            const int64_t unit = gridIn_, outUnits = gridOut_, rowsPerUnit = phases / gridOut_;
            const int16_t* const rows = Row(0);
            const __m128d scale = _mm_set1_pd(std::ldexp(1.0, -shift));
            // Frame by frame until the units left are a state of the schedule.
            while (units < 0 || units >= outUnits) {
                if (units >= unit) {
                    if (produced == maxOut) return finish(double(units) / double(unit));
                    frame(rows + size_t((units - unit) * rowsPerUnit) * RowStride(), scale);
                    units -= unit;
                } else {
                    if (fill == staged) stage();
                    if (fill == staged) return finish(double(units) / double(unit));  // input used up
                    ++fill;
                    ++used;
                    units += outUnits;
                }
            }
            const ScheduleStep* const schedule = schedule_.data();
            const size_t period = schedule_.size();
            for (size_t p = size_t(position_[size_t(units)]);;) {
                const ScheduleStep& next = schedule[p];
                if (fill + next.reads <= staged) {
                    fill += next.reads;
                    used += size_t(next.reads);
                } else {
                    int64_t need = next.reads;
                    units = next.units;
                    while (need > 0) {
                        if (fill == staged) stage();
                        if (fill == staged) return finish(double(units) / double(unit));  // input used up
                        const int take = int(std::min<int64_t>(need, staged - fill));
                        fill += take;
                        used += size_t(take);
                        units += take * outUnits;
                        need -= take;
                    }
                }
                if (produced == maxOut) return finish(double(next.units + next.reads * outUnits) / double(unit));
                frame(rows + next.row, scale);
                p = p + 1 == period ? 0 : p + 1;
            }
        }
    }
    // Rows per unit of phase: the output instant is (phase - 1) / step input frames behind the newest one.
    const double rowsPerPhase = step > 0 ? phases / step : 0.0;
    for (;;) {
        while (phase >= 1.0) {
            if (produced == maxOut) return finish(phase);
            const double pos = std::min((phase - 1.0) * rowsPerPhase, double(phases));
            const int nearest = int(pos + 0.5);
            const int start = fill - taps, copy = kSse2 ? -start & 7 : 0;
            const size_t at = size_t(copy) * stride + size_t(start + copy);
            const int16_t* l0 = left + at;
            const int16_t* r0 = right + at;
            int64_t l, r;
            if (std::fabs(pos - nearest) < 1e-6) {
                // On a row (within a millionth of a row: far below the 16-bit output's resolution).
                dot(l0, r0, Row(size_t(nearest)), &l, &r);
            } else {
                // Between two rows: both sums, weighted by the distance.
                const int i = std::min(int(pos), phases - 1);
                const double a = pos - i;
                int64_t l1, r1;
                dot(l0, r0, Row(size_t(i)), &l, &r);
                dot(l0, r0, Row(size_t(i) + 1), &l1, &r1);
                l = int64_t(std::trunc(double(l) + a * double(l1 - l)));
                r = int64_t(std::trunc(double(r) + a * double(r1 - r)));
            }
            out[2 * produced] = ToSample(l, shift);
            out[2 * produced + 1] = ToSample(r, shift);
            ++produced;
            phase -= 1.0;
        }
        if (used == frames) break;
        if (fill == staged) stage();
        ++fill;
        ++used;
        phase += step;
    }
    return finish(phase);
}

size_t SampleRateEngine::PassDelayed(const int16_t* in, size_t frames, int16_t* out) {
    // Frame by frame, each frame enters the delay line and the output is what the history held: the history's
    // newest value, then the delay line's frames 3 to 0, then the input five frames back. The same, a block
    // at once, with the delay line and history left as the frame-by-frame walk would leave them.
    constexpr size_t kHeld = 5, kKept = 8;  // frames the output lags by; frames the line and history hold
    if (frames < kKept) return 0;
    out[0] = int16_t(historyL_[3]);
    out[1] = int16_t(historyR_[3]);
    for (size_t k = 1; k < kHeld; ++k) {
        out[2 * k] = delayL_[4 - k];
        out[2 * k + 1] = delayR_[4 - k];
    }
    std::memcpy(out + 2 * kHeld, in, (frames - kHeld) * 2 * sizeof(int16_t));
    const int16_t* last = in + 2 * (frames - 1);  // the newest frame; frame k back is last - 2k
    for (size_t k = 0; k < std::size(delayL_); ++k) {
        delayL_[k] = last[-2 * ptrdiff_t(k)];
        delayR_[k] = last[-2 * ptrdiff_t(k) + 1];
    }
    for (size_t k = 0; k < std::size(historyL_); ++k) {
        historyL_[3 - k] = last[-2 * ptrdiff_t(k + 4)];
        historyR_[3 - k] = last[-2 * ptrdiff_t(k + 4) + 1];
    }
    return frames;
}

size_t SampleRateEngine::ProcessDirect(const int16_t* in, size_t frames, double step, int16_t* out, size_t maxOut,
                                       size_t* consumed) {
    size_t used = 0, produced = 0;
    if (identity_ && step == 1.0 && phase_ == std::floor(phase_)) {
        // Equal rates, no drift correction: every output falls on a whole frame, where the cubic gives its node
        // and the pre-filter its centre tap, so the output is the input delayed; the loop below would give the
        // same values by double arithmetic.
        bool bulk = true;
        for (;;) {
            while (phase_ >= 1.0) {
                if (produced == maxOut) {
                    *consumed = used;
                    return produced;
                }
                out[2 * produced] = int16_t(historyL_[2]);
                out[2 * produced + 1] = int16_t(historyR_[2]);
                ++produced;
                phase_ -= 1.0;
            }
            if (bulk && phase_ == 0.0) {  // each frame in gives a frame out
                const size_t n = PassDelayed(in + 2 * used, std::min(frames - used, maxOut - produced),
                                             out + 2 * produced);
                used += n;
                produced += n;
                bulk = false;
            }
            if (used == frames) break;
            ShiftDirect(delayL_, historyL_, in[2 * used]);
            ShiftDirect(delayR_, historyR_, in[2 * used + 1]);
            ++used;
            phase_ += 1.0;
        }
        *consumed = used;
        return produced;
    }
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
