// What every pattern kernel shares: the checked working record, the scratch line the kernel builds
// picture lines in, sample conversion and line placement.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/effects/patterns/gradient_generator.h"

namespace GradientGenerator::detail {

// Memory for a kernel's line or table: on the stack up to kInline bytes, else from the heap.
// Aligned to 16 bytes; Ok() is false when the heap refused.
class ScratchBlock {
public:
    static constexpr size_t kInline = 16384;
    // Blocks up to `stackLimit` bytes (at most kInline) stay on the stack.
    explicit ScratchBlock(size_t bytes, size_t stackLimit = kInline) {
        if (bytes <= std::min(stackLimit, kInline)) {
            data_ = inline_;
        } else {
            heap_.reset(new (std::nothrow) uint8_t[bytes + 15]);
            if (heap_) data_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(heap_.get()) + 15) & ~uintptr_t{15});
        }
    }
    ScratchBlock(const ScratchBlock&) = delete;
    ScratchBlock& operator=(const ScratchBlock&) = delete;
    bool Ok() const { return data_ != nullptr; }
    uint8_t* Data() const { return data_; }
    template <class T>
    T* As() const { return reinterpret_cast<T*>(data_); }

private:
    alignas(16) uint8_t inline_[kInline];
    std::unique_ptr<uint8_t[]> heap_;
    uint8_t* data_ = nullptr;
};

// The working record and its scratch line. Samples are built in the scratch line and copied to
// picture lines whole (bytesPerLine bytes).
class PatternJob {
public:
    PatternJob(const WexGradientData& record, uint8_t* scratch, size_t bytesPerLine)
        : r(record),
          W(record.width),
          H(record.height),
          M(static_cast<double>(record.maxValue)),
          wide_(record.bitDepth == 16),
          scratch_(scratch),
          bytesPerLine_(bytesPerLine) {}

    const WexGradientData& r;
    const uint32_t W;
    const uint32_t H;
    const double M;

    // The sample of fraction f: trunc(f M + 0.5), low 8 or 16 bits stored.
    int64_t SampleOf(double f) const { return static_cast<int64_t>(f * M + 0.5); }
    void Store(uint32_t x, int64_t v) const {
        if (wide_) {
            uint16_t s = static_cast<uint16_t>(v);
            std::memcpy(scratch_ + 2 * size_t{x}, &s, 2);
        } else {
            scratch_[x] = static_cast<uint8_t>(v);
        }
    }
    void Set(uint32_t x, double f) const { Store(x, SampleOf(f)); }
    // Samples first..last-1 take fraction f.
    void Fill(uint32_t first, uint32_t last, double f) const {
        if (first >= last) return;
        int64_t v = SampleOf(f);
        if (!wide_) {
            std::memset(scratch_ + first, static_cast<uint8_t>(v), last - first);
        } else {
            for (uint32_t x = first; x < last; ++x) Store(x, v);
        }
    }
    // Sample x and its mirror W - 1 - x.
    void SetMirrored(uint32_t x, double f) const {
        int64_t v = SampleOf(f);
        Store(x, v);
        Store(W - 1 - x, v);
    }
    // Computed sample j placed from the left or, mirrored, from the right.
    void SetPlaced(uint32_t j, double f, bool rightToLeft) const { Set(rightToLeft ? W - 1 - j : j, f); }
    void CopySample(uint32_t to, uint32_t from) const {
        if (wide_) {
            std::memmove(scratch_ + 2 * size_t{to}, scratch_ + 2 * size_t{from}, 2);
        } else {
            scratch_[to] = scratch_[from];
        }
    }
    // Copies sample x to W - 1 - x for x < count.
    void MirrorAcross(uint32_t count) const {
        for (uint32_t x = 0; x < count; ++x) CopySample(W - 1 - x, x);
    }

    uint8_t* Line(uint32_t y) const {
        return static_cast<uint8_t*>(r.buffer) + static_cast<int64_t>(y) * r.pitch;
    }
    void Put(uint32_t y) const { std::memcpy(Line(y), scratch_, bytesPerLine_); }
    // The scratch line with its samples in reverse order.
    void PutReversed(uint32_t y) const {
        uint8_t* dst = Line(y);
        const size_t bytes = wide_ ? 2 : 1;
        for (uint32_t x = 0; x < W; ++x) std::memcpy(dst + bytes * x, scratch_ + bytes * (W - 1 - x), bytes);
    }
    // Computed line r at r, or at H - 1 - r when placed from the bottom.
    void PutPlaced(uint32_t row, bool bottomUp) const { Put(bottomUp ? H - 1 - row : row); }
    // Lines r and H - 1 - r (the middle line of an odd height twice, with the same content).
    void PutMirrored(uint32_t row) const {
        Put(row);
        Put(H - 1 - row);
    }
    void PutAll() const {
        for (uint32_t y = 0; y < H; ++y) Put(y);
    }

private:
    const bool wide_;
    uint8_t* const scratch_;
    const size_t bytesPerLine_;
};

// The constant arguments of a dispatch row: booleans and variants as integers, the rest as floats.
struct PatternArgs {
    int32_t i0 = 0;
    int32_t i1 = 0;
    float f0 = 0, f1 = 0, f2 = 0, f3 = 0;
};

// A kernel returns 0, or kPatternNoMemory when a table it needs could not be allocated (nothing is
// drawn then).
using PatternKernel = int32_t (*)(const PatternJob& job, const PatternArgs& args);

// ceil(n / 2): the larger half of a dimension.
inline uint32_t LargerHalf(uint32_t n) { return (n + 1) >> 1; }

// Split of a non-negative p into 16.16 parts: n whole, g the fraction.
struct Split1616 {
    int64_t n;
    double g;
};
inline Split1616 SplitFixed(double p) {
    int64_t q = static_cast<int64_t>(p * 65536.0 + 0.5);
    return {q >> 16, static_cast<double>(q & 0xFFFF) / 65536.0};
}

// Linear family.
int32_t DrawRampHorizontal(const PatternJob&, const PatternArgs&);
int32_t DrawRampVertical(const PatternJob&, const PatternArgs&);
int32_t DrawCornerBox(const PatternJob&, const PatternArgs&);   // i0 bottomUp, i1 rightToLeft
int32_t DrawCornerBoxes(const PatternJob&, const PatternArgs&);
int32_t DrawQuadrantBoxes(const PatternJob&, const PatternArgs&);
int32_t DrawTentHorizontal(const PatternJob&, const PatternArgs&);
int32_t DrawTentVertical(const PatternJob&, const PatternArgs&);
int32_t DrawEdgeBoxVertical(const PatternJob&, const PatternArgs&);    // i0 bottomUp
int32_t DrawEdgeBoxHorizontal(const PatternJob&, const PatternArgs&);  // i0 rightToLeft
int32_t DrawDiagonalRamp(const PatternJob&, const PatternArgs&);       // i0 rightToLeft
int32_t DrawHourglass(const PatternJob&, const PatternArgs&);          // i0 variant
int32_t DrawDiagonalRidge(const PatternJob&, const PatternArgs&);      // i0 rightToLeft
int32_t DrawQuadrantRidges(const PatternJob&, const PatternArgs&);     // i0 variant
int32_t DrawChevronVertical(const PatternJob&, const PatternArgs&);    // i0 variant
int32_t DrawChevronHorizontal(const PatternJob&, const PatternArgs&);  // i0 variant
int32_t DrawChevronRidgeVertical(const PatternJob&, const PatternArgs&);
int32_t DrawChevronRidgeHorizontal(const PatternJob&, const PatternArgs&);
int32_t DrawZigzagRampHorizontal(const PatternJob&, const PatternArgs&);
int32_t DrawZigzagRampVertical(const PatternJob&, const PatternArgs&);
int32_t DrawZigzagTentHorizontal(const PatternJob&, const PatternArgs&);
int32_t DrawZigzagTentVertical(const PatternJob&, const PatternArgs&);

// Tiled cells (i0: the pattern code).
int32_t DrawCellPattern(const PatternJob&, const PatternArgs&);

// Angular sweeps.
int32_t DrawCentredSweep(const PatternJob&, const PatternArgs&);          // f0 offset, f1 turns
int32_t DrawSweepAroundPoint(const PatternJob&, const PatternArgs&);      // f0 cx, f1 cy, f2 offset, f3 turns
int32_t DrawFanMirroredSideways(const PatternJob&, const PatternArgs&);   // i0 edge centre, i1 flip rows
int32_t DrawFanMirroredUpDown(const PatternJob&, const PatternArgs&);     // i0 edge centre, i1 flip columns
int32_t DrawQuadrantSweeps(const PatternJob&, const PatternArgs&);        // i0 the pattern code
int32_t DrawTurnedSweepPairSideways(const PatternJob&, const PatternArgs&);
int32_t DrawTurnedSweepPairUpDown(const PatternJob&, const PatternArgs&);
int32_t DrawMirroredSweepPairUpDown(const PatternJob&, const PatternArgs&);
int32_t DrawMirroredSweepPairSideways(const PatternJob&, const PatternArgs&);
int32_t DrawDiagonalCornerSweeps(const PatternJob&, const PatternArgs&);  // i0 main diagonal
int32_t DrawCornerSweepsTopBottom(const PatternJob&, const PatternArgs&); // i0 flip rows
int32_t DrawCornerSweepsLeftRight(const PatternJob&, const PatternArgs&); // i0 flip columns
int32_t DrawStackedFullSweeps(const PatternJob&, const PatternArgs&);
int32_t DrawSideBySideFullSweeps(const PatternJob&, const PatternArgs&);

// Centred shapes.
int32_t DrawBoxPattern(const PatternJob&, const PatternArgs&);
int32_t DrawDiamondPattern(const PatternJob&, const PatternArgs&);
int32_t DrawTrianglePattern(const PatternJob&, const PatternArgs&);        // i0 flip rows
int32_t DrawSideTrianglePattern(const PatternJob&, const PatternArgs&);    // i0 flip columns
int32_t DrawArrowheadPattern(const PatternJob&, const PatternArgs&);       // i0 flip rows
int32_t DrawSideArrowheadPattern(const PatternJob&, const PatternArgs&);   // i0 flip columns
int32_t DrawHexagonPattern(const PatternJob&, const PatternArgs&);
int32_t DrawUprightHexagonPattern(const PatternJob&, const PatternArgs&);

// Cones.
int32_t DrawEllipticCone(const PatternJob&, const PatternArgs&);  // f0 stretch
int32_t DrawLensCone(const PatternJob&, const PatternArgs&);      // i0 horizontal
int32_t DrawPentagonPattern(const PatternJob&, const PatternArgs&);  // i0 vertex down
int32_t DrawFourStarPattern(const PatternJob&, const PatternArgs&);
int32_t DrawFiveStarPattern(const PatternJob&, const PatternArgs&);
int32_t DrawSixStarPattern(const PatternJob&, const PatternArgs&);

}  // namespace GradientGenerator::detail
