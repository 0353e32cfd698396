#include "codecs/scaler/resample_kernel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace iscl {

double Sinc(double t) {
    double pt = M_PI * t;
    return pt == 0.0 ? 1.0 : std::sin(pt) / pt;
}

int32_t ResampleKernel::ScaledValue(double x) const { return static_cast<int32_t>(Value(x) * scale); }

HRESULT ResampleKernel::SetQuality(int32_t q) {
    q = std::clamp(q, 0, 10000);
    quality = q;
    threshold = 500.0 / (q + 1000);
    return S_OK;
}

HRESULT ResampleKernel::SetPrecision(int32_t bits) {
    if (bits > 15) return E_INVALIDARG;
    precision = bits;
    scale = std::ldexp(1.0, bits);
    return S_OK;
}

double ConstantKernel::Value(double) const { return 1.0; }

double BoxKernel::Value(double x) const { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }

double TriangleKernel::Value(double x) const {
    double a = std::fabs(x);
    return a < 1 ? 1 - a : 0;
}

double QuadraticBSplineKernel::Value(double x) const {
    double a = std::fabs(x);
    if (a < 0.5) return 0.75 - a * a;
    if (a < 1.5) return 0.5 * (a - 1.5) * (a - 1.5);
    return 0;
}

double CubicBSplineKernel::Value(double x) const {
    double a = std::fabs(x);
    if (a < 1) return a * a * a / 2 - a * a + 2.0 / 3.0;
    if (a < 2) return (2 - a) * (2 - a) * (2 - a) / 6;
    return 0;
}

double HermiteKernel::Value(double x) const {
    double a = std::fabs(x);
    return a < 1 ? 2 * a * a * a - 3 * a * a + 1 : 0;
}

double LanczosKernel::Value(double x) const {
    double a = std::fabs(x);
    return a < support ? Sinc(a) * Sinc(a / support) : 0;
}

double SincSquaredKernel::Value(double x) const {
    double a = std::fabs(x);
    if (a > 2) return 0;
    double s = Sinc(a);
    return s * std::fabs(s);
}

HRESULT ResampleKernel::ComputeTaps(TapRowRef row, double pos, double step, int32_t hi, int32_t lo) const {
    if (!row.p || row.tapCount() <= 0) return E_INVALIDARG;
    const int32_t capacity = row.tapCount();
    const double astep = std::fabs(step);
    const int32_t sgn = step < 0 ? -1 : 1;

    int32_t k = static_cast<int32_t>(-pos / step);
    double u = pos + k * step;
    while (u < 0) u += astep, k += sgn;
    while (u >= astep) u -= astep, k -= sgn;

    int32_t n = 8;
    if (8 * astep > support) n = static_cast<int32_t>(support / astep) + 1;
    n = std::min(n, capacity / 2);  // n never exceeds 8, so 2n + 1 weights fit below

    double w[17];
    double sum = 0;
    double x = u - n * step;
    for (int32_t j = 0; j <= 2 * n; ++j) {
        w[j] = Value(x);
        if (std::fabs(w[j]) < threshold) w[j] = 0;
        else sum += w[j];
        x += step;
    }

    int32_t i = 0, last = -1;
    if (sum != 0) {
        const double f = scale / sum;
        for (int32_t j = 0; j <= 2 * n; ++j) w[j] *= f;
        while (i <= 2 * n && w[i] == 0) ++i;
        last = 2 * n;
        while (last >= i && w[last] == 0) --last;
    }
    if (last < i) {
        // Nothing survived the threshold (or the weights cancel): fall back to the nearest sample
        // at full weight rather than dividing by zero.
        i = last = n;
        w[n] = scale;
    }
    const int32_t first0 = row.firstIndex() + k - n + i;  // source index of w[i]

    // Taps outside lo..hi-1 are mirrored about lo - 0.5 and hi - 0.5 (index lo - 1 - s goes to
    // lo + s, index hi + s to hi - 1 - s). For sources shorter than the kernel the mirror is applied
    // again until the tap lands inside, so no tap is ever lost or left outside the source (this
    // also moves the constant kernel's tap at hi back onto hi - 1). Weights are added in the order
    // taps inside, then those folded from the left, then those folded from the right (outermost
    // first), one addition per folded tap.
    auto reflect = [lo, hi](int32_t x) {
        if (hi - lo <= 1) return lo;
        while (x < lo || x >= hi) x = x < lo ? 2 * lo - 1 - x : 2 * hi - 1 - x;
        return x;
    };
    int32_t minIndex = std::numeric_limits<int32_t>::max(), maxIndex = std::numeric_limits<int32_t>::min();
    for (int32_t j = i; j <= last; ++j) {
        const int32_t r = reflect(first0 + j - i);
        minIndex = std::min(minIndex, r);
        maxIndex = std::max(maxIndex, r);
    }
    double b[40] = {};  // reflected taps span at most twice the 17 evaluated positions
    for (int32_t j = i; j <= last; ++j) {
        const int32_t x = first0 + j - i;
        if (x >= lo && x < hi) b[x - minIndex] += w[j];
    }
    for (int32_t j = i; j <= last; ++j) {
        const int32_t x = first0 + j - i;
        if (x < lo) b[reflect(x) - minIndex] += w[j];
    }
    for (int32_t j = last; j >= i; --j) {
        const int32_t x = first0 + j - i;
        if (x >= hi) b[reflect(x) - minIndex] += w[j];
    }
    int32_t tapCount = maxIndex - minIndex + 1;
    int32_t firstIndex = minIndex;
    i = 0;
    last = tapCount - 1;
    // A row never writes beyond its capacity: outer weights join their neighbours.
    while (tapCount > capacity) {
        if (std::fabs(b[i]) <= std::fabs(b[last])) {
            b[i + 1] += b[i];
            ++i, ++firstIndex;
        } else {
            b[last - 1] += b[last];
            --last;
        }
        --tapCount;
    }

    int16_t* out = row.weights();
    for (int32_t t = 0; t < tapCount; ++t) {
        double v = b[i + t];
        out[t] = v > 32767 ? 32767 : v < -32768 ? -32768 : static_cast<int16_t>(v);
    }
    // The unused rest of the row is zero, so SIMD readers may take whole groups up to maxTaps.
    for (int32_t t = tapCount; t < capacity; ++t) out[t] = 0;
    row.setTapCount(tapCount);
    row.setFirstIndex(firstIndex);
    return S_OK;
}

void ReplaceKernel(TapList& list, std::unique_ptr<ResampleKernel> kernel) {
    list.kernel.reset();
    list.maxTaps = 0;
    list.count = 0;
    list.srcCount = 0;
    list.rows = nullptr;
    list.lanes.clear();
    list.kernel = std::move(kernel);
}

void SizeTapList(TapList& list, int32_t srcCount, int32_t dstCount) {
    list.count = std::max(dstCount, 0);
    if (!list.kernel) {
        list.maxTaps = 16;
        return;
    }
    int64_t m = static_cast<int64_t>(2 * list.kernel->support);
    if (dstCount > 0 && dstCount < srcCount) m = m * srcCount / dstCount;
    list.maxTaps = static_cast<int32_t>(std::min<int64_t>(m + 1, std::numeric_limits<int32_t>::max() / 4));
}

HRESULT BuildTapList(int32_t srcCount, TapList& list) {
    list.lanes.clear();  // the rows change: a regrouping of the old ones must not survive
    if (srcCount <= 0 || !list.kernel || (list.count > 0 && !list.rows)) return E_INVALIDARG;
    const double ratio = static_cast<double>(list.count) / srcCount;
    const double step = ratio < 1 ? ratio : 1;
    const double inc = ratio < 1 ? 1 : 1 / ratio;
    double pos = 0;
    int32_t first = 0;
    bool single = true;
    for (int32_t i = 0; i < list.count; ++i) {
        while (pos < 0) pos += step, ++first;
        TapRowRef r = list.row(i);
        r.setTapCount(list.maxTaps);
        r.setFirstIndex(first);
        list.kernel->ComputeTaps(r, pos, step, srcCount, 0);
        single = single && r.tapCount() == 1;
        pos -= inc;
    }
    list.srcCount = srcCount;
    list.singleTap = single;
    list.identity = single && list.count == srcCount;
    return S_OK;
}

// Bands of q: the kernel when the condition holds, the one otherwise, and the quality it gets.
std::unique_ptr<ResampleKernel> MakeKernelForQuality(int32_t q, bool lowPass, bool up) {
    std::unique_ptr<ResampleKernel> k;
    int64_t kq;  // wide: q may be any value the caller passed
    if (q < 100) {
        k = lowPass ? std::unique_ptr<ResampleKernel>(new BoxKernel) : std::make_unique<ConstantKernel>();
        kq = q;
    } else if (q < 1000) {
        k = (up && lowPass) ? std::unique_ptr<ResampleKernel>(new HermiteKernel) : std::make_unique<BoxKernel>();
        kq = int64_t{10} * q;
    } else if (q < 2500) {
        k = (up && lowPass) ? std::unique_ptr<ResampleKernel>(new QuadraticBSplineKernel)
                            : std::make_unique<TriangleKernel>();
        kq = int64_t{10} * q - 5000;
    } else if (q < 4000) {
        k = (up && !lowPass) ? std::unique_ptr<ResampleKernel>(new SincSquaredKernel)
                             : std::make_unique<QuadraticBSplineKernel>();
        kq = int64_t{2} * q;
    } else {
        k = lowPass ? std::unique_ptr<ResampleKernel>(new CubicBSplineKernel) : std::make_unique<LanczosKernel>();
        kq = int64_t{4} * q - 10000;
    }
    k->SetQuality(static_cast<int32_t>(std::clamp<int64_t>(kq, 0, 10000)));
    return k;
}

}  // namespace iscl
