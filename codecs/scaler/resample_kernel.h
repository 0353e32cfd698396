// Resampling kernels and tap lists. Every output sample of the scaler is a weighted sum of source
// samples; the weights come from a continuous kernel, evaluated once per initialisation into a tap
// list of 16-bit fixed-point weights (14 fractional bits). The per-picture path reads only the lists.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/win32/types.h"

namespace iscl {

// One row of a tap list, stored in place: tapCount, firstIndex, then maxTaps int16 weights.
// Weight t belongs to source index firstIndex + t; weights from tapCount to maxTaps - 1 are zero.
// Row stride is RowBytes(maxTaps).
struct TapRowRef {
    uint8_t* p = nullptr;
    // Rows are 2-byte aligned only (odd maxTaps), so the header words go through memcpy.
    int32_t tapCount() const { return Get(0); }
    int32_t firstIndex() const { return Get(4); }
    void setTapCount(int32_t v) const { std::memcpy(p, &v, 4); }
    void setFirstIndex(int32_t v) const { std::memcpy(p + 4, &v, 4); }
    int16_t* weights() const { return reinterpret_cast<int16_t*>(p + 8); }

private:
    int32_t Get(int off) const {
        int32_t v;
        std::memcpy(&v, p + off, 4);
        return v;
    }
};

class ResampleKernel {
public:
    virtual ~ResampleKernel() = default;
    virtual double Value(double x) const = 0;
    // Value(x) x scale, truncated toward zero.
    virtual int32_t ScaledValue(double x) const;
    // Fills one row (see TapRow) for a source sample spacing `step` in kernel units; hi is the
    // source count, lo the first valid index. The row's preset tapCount is its capacity.
    virtual HRESULT ComputeTaps(TapRowRef row, double pos, double step, int32_t hi, int32_t lo) const;
    // Clamps q to 0..10000; threshold = 500 / (q + 1000).
    virtual HRESULT SetQuality(int32_t q);
    // bits above 15: E_INVALIDARG; else precision = bits, scale = 2^bits.
    virtual HRESULT SetPrecision(int32_t bits);

    double support = 0;
    double scale = 16384.0;
    double threshold = 1.0 / 17.0;
    int32_t quality = 7500;
    int32_t precision = 14;
};

// sin(pi t) / (pi t), 1 where pi t is exactly 0.
double Sinc(double t);

class ConstantKernel final : public ResampleKernel {
public:
    ConstantKernel() { support = 0; }
    double Value(double x) const override;
};
class BoxKernel final : public ResampleKernel {
public:
    BoxKernel() { support = 0.5; }
    double Value(double x) const override;
};
class TriangleKernel final : public ResampleKernel {
public:
    TriangleKernel() { support = 1; }
    double Value(double x) const override;
};
class QuadraticBSplineKernel final : public ResampleKernel {
public:
    QuadraticBSplineKernel() { support = 1.5; }
    double Value(double x) const override;
};
class CubicBSplineKernel final : public ResampleKernel {
public:
    CubicBSplineKernel() { support = 2; }
    double Value(double x) const override;
};
class HermiteKernel final : public ResampleKernel {
public:
    HermiteKernel() { support = 1; }
    double Value(double x) const override;
};
class LanczosKernel final : public ResampleKernel {
public:
    LanczosKernel() { support = 3; }
    double Value(double x) const override;
};
class SincSquaredKernel final : public ResampleKernel {
public:
    SincSquaredKernel() { support = 2; }
    double Value(double x) const override;
};

// The horizontal rows of a list regrouped for the SIMD form, built at initialisation for one line
// layout: output samples in groups of 8 lanes; each group is a list of terms (offset o, 8 weights),
// lane i of a term taking the product of its weight and source sample o + i (or o + i / 2 in a
// group marked kPaired, which suits enlarging planar lines). A lane's terms are
// exactly the tap products of its output sample (zero weights elsewhere), so a wrapping 16-bit sum
// over the terms gives the sum of the row's products in any order.
struct LaneTable {
    struct alignas(16) Weights {
        int16_t w[8];
    };
    int32_t layout = -1;        // the line layout it was built for (LineSetKind), -1 when empty
    int32_t outSamples = 0;     // samples the lanes cover (a multiple of 8 groups may pass it)
    int32_t sourceSamples = 0;  // samples of the source line
    std::vector<int32_t> groupStart;  // first term of each group; one entry more than groups
    static constexpr uint8_t kInside = 1;  // every read of the group lies inside the source line
    static constexpr uint8_t kPaired = 2;  // lane i reads o + i / 2: 4 samples per term
    std::vector<uint8_t> flags;       // per group
    int32_t uniform = 0;              // terms of every group when all were padded to one count
    int32_t pairing = 0;              // 1 no group paired, 2 every group paired, 0 mixed
    std::vector<int32_t> offsets;
    std::vector<Weights> weights;

    bool empty() const { return groupStart.empty(); }
    int32_t groups() const { return groupStart.empty() ? 0 : static_cast<int32_t>(groupStart.size()) - 1; }
    void clear() {
        layout = -1;
        outSamples = sourceSamples = 0;
        uniform = pairing = 0;
        groupStart.clear();
        flags.clear();
        offsets.clear();
        weights.clear();
    }
};

struct TapList {
    int32_t maxTaps = 0;
    int32_t count = 0;      // rows = output samples
    int32_t srcCount = 0;   // source samples the rows were built for
    uint8_t* rows = nullptr;  // inside the scaler's work buffer
    std::unique_ptr<ResampleKernel> kernel;
    bool identity = false;   // one tap per row and count == source count: a plain copy
    bool singleTap = false;  // one tap per row: sample picking
    LaneTable lanes;         // empty unless built for a line layout (BuildLaneTable)

    static constexpr int32_t RowBytes(int32_t maxTaps) { return 2 * (maxTaps + 4); }
    int32_t rowBytes() const { return RowBytes(maxTaps); }
    TapRowRef row(int32_t i) const { return {rows + static_cast<ptrdiff_t>(i) * rowBytes()}; }
    // Bytes the rows take inside the work buffer: room for SIMD reads of a full 16-byte weight
    // group past the last row.
    int64_t StorageBytes() const { return (int64_t{2} * (maxTaps + 4) * count + 47) & ~int64_t{15}; }
};

// Replaces the list's kernel: the old kernel is destroyed and maxTaps, count and rows reset.
void ReplaceKernel(TapList& list, std::unique_ptr<ResampleKernel> kernel);

// count = dstCount; maxTaps from the kernel's support and the reduction ratio (16 without kernel).
void SizeTapList(TapList& list, int32_t srcCount, int32_t dstCount);

// Computes every row of the list (rows must point at StorageBytes() bytes).
HRESULT BuildTapList(int32_t srcCount, TapList& list);

// The kernel and SetQuality argument for one band of q (see the band table in resample_kernel.cpp).
std::unique_ptr<ResampleKernel> MakeKernelForQuality(int32_t q, bool lowPass, bool up);

}  // namespace iscl
