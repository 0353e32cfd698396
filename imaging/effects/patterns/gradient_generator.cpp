// The gradient generator's front end: record checks and clamps on a working copy, the random pick
// codes, and the dispatch of every pattern code to its kernel.
#include "imaging/effects/patterns/gradient_generator.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "imaging/effects/patterns/pattern_kernels.h"
#include "platform/win32/crt.h"

namespace GradientGenerator {

namespace {

using namespace detail;

// The pick tables list only codes that draw.
constexpr uint32_t kLinearCodes[] = {1,  2,  3,  4,  5,  6,  7,  8,  21, 22, 23, 24, 25, 26, 41, 42, 43,
                                     44, 45, 46, 47, 48, 61, 62, 63, 64, 65, 66, 67, 68, 71, 72, 73, 74};
constexpr uint32_t kCentredCodes[] = {101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
                                      112, 113, 114, 119, 120, 121, 122, 123, 127, 128, 129};
constexpr uint32_t kAngularCodes[] = {201, 202, 203, 204, 205, 206, 207, 211, 212, 213, 214, 221, 222,
                                      223, 224, 225, 226, 227, 228, 231, 232, 233, 234, 235, 236, 241,
                                      242, 243, 244, 245, 246, 251, 252, 253, 254, 261, 262, 263, 264};
constexpr uint32_t kTiledCodes[] = {301, 302, 303, 304, 305, 306, 310, 311, 312, 313, 314, 315,
                                    316, 317, 320, 321, 322, 323, 324, 325, 326, 327, 328, 329,
                                    340, 341, 342, 343, 344, 345, 350, 351, 352, 353};

constexpr auto kAnyCodes = [] {
    std::array<uint32_t, std::size(kLinearCodes) + std::size(kCentredCodes) + std::size(kAngularCodes) +
                             std::size(kTiledCodes)>
        all{};
    size_t i = 0;
    for (uint32_t c : kLinearCodes) all[i++] = c;
    for (uint32_t c : kCentredCodes) all[i++] = c;
    for (uint32_t c : kAngularCodes) all[i++] = c;
    for (uint32_t c : kTiledCodes) all[i++] = c;
    return all;
}();

// Picks draw from the process's C-runtime generator, which the noise source seeds.
template <class Table>
uint32_t Pick(const Table& table) {
    return table[static_cast<size_t>(win32::crt_rand()) % std::size(table)];
}

struct Dispatch {
    PatternKernel kernel = nullptr;
    PatternArgs args;
};

Dispatch Row(PatternKernel k, int32_t i0 = 0, int32_t i1 = 0) {
    Dispatch d;
    d.kernel = k;
    d.args.i0 = i0;
    d.args.i1 = i1;
    return d;
}

// The kernel and constant arguments of a code; no kernel for a dead code. The centred shapes,
// angular sweeps and tiled cells are drawn by kernels of their own families.
Dispatch Lookup(uint32_t code) {
    switch (code) {
        case 1: return Row(DrawRampHorizontal);
        case 2: return Row(DrawRampVertical);
        case 3: return Row(DrawCornerBox, 0, 0);
        case 4: return Row(DrawCornerBox, 0, 1);
        case 5: return Row(DrawCornerBox, 1, 1);
        case 6: return Row(DrawCornerBox, 1, 0);
        case 7: return Row(DrawCornerBoxes);
        case 8: return Row(DrawQuadrantBoxes);
        case 21: return Row(DrawTentHorizontal);
        case 22: return Row(DrawTentVertical);
        case 23: return Row(DrawEdgeBoxVertical, 0);
        case 25: return Row(DrawEdgeBoxVertical, 1);
        case 24: return Row(DrawEdgeBoxHorizontal, 0);
        case 26: return Row(DrawEdgeBoxHorizontal, 1);
        case 41: return Row(DrawDiagonalRamp, 0);
        case 42: return Row(DrawDiagonalRamp, 1);
        case 43: return Row(DrawHourglass, 0);
        case 44: return Row(DrawHourglass, 1);
        case 45: return Row(DrawDiagonalRidge, 0);
        case 46: return Row(DrawDiagonalRidge, 1);
        case 47: return Row(DrawQuadrantRidges, 0);
        case 48: return Row(DrawQuadrantRidges, 1);
        case 61: return Row(DrawChevronVertical, 0);
        case 63: return Row(DrawChevronVertical, 1);
        case 62: return Row(DrawChevronHorizontal, 1);
        case 64: return Row(DrawChevronHorizontal, 0);
        case 65: return Row(DrawChevronRidgeVertical, 0);
        case 67: return Row(DrawChevronRidgeVertical, 1);
        case 66: return Row(DrawChevronRidgeHorizontal, 1);
        case 68: return Row(DrawChevronRidgeHorizontal, 0);
        case 71: return Row(DrawZigzagRampHorizontal);
        case 72: return Row(DrawZigzagRampVertical);
        case 73: return Row(DrawZigzagTentHorizontal);
        case 74: return Row(DrawZigzagTentVertical);
        default: return {};
    }
}

// |pitch| and the bytes of a line, in 64 bits so no size wraps into a small one.
uint64_t BytesPerLine(uint32_t width, uint32_t bitDepth) { return (uint64_t{width} * bitDepth) >> 3; }

}  // namespace

int32_t WexGenerateGradient(const WexGradientData* data, uint32_t code) {
    if (!data) return kPatternNullRecord;
    if (data->size < sizeof(WexGradientData)) return kPatternRecordTooSmall;
    WexGradientData r = *data;
    if (r.bitDepth != 8 && r.bitDepth != 16) return kPatternBadBitDepth;
    if (r.significantBits > r.bitDepth || r.maxValue > (1u << r.significantBits) - 1) return kPatternBadRange;
    const uint64_t bytesPerLine = BytesPerLine(r.width, r.bitDepth);
    const uint64_t absPitch = static_cast<uint64_t>(std::llabs(static_cast<int64_t>(r.pitch)));
    if (r.width < 8 || r.height < 8 || absPitch < bytesPerLine) return kPatternBadSize;
    if (!r.buffer) return kPatternNullRecord;

    if (r.aspect < 0.01f) {
        r.aspect = 0.01f;
    } else if (!(r.aspect <= 100.0f)) {
        r.aspect = 100.0f;
    }
    if (r.cellSize < 0.001f) {
        r.cellSize = 0.001f;
    } else if (!(r.cellSize <= 1.0f)) {
        r.cellSize = 1.0f;
    }

    if (code == 409) code = Pick(kAnyCodes);
    if (code == 501) code = Pick(kLinearCodes);
    if (code == 502) code = Pick(kCentredCodes);
    if (code == 503) code = Pick(kAngularCodes);
    if (code == 504) code = Pick(kTiledCodes);

    if (code - 1 > 352) return kPatternUnsupported;
    const Dispatch d = Lookup(code);
    if (!d.kernel) return kPatternUnsupported;
    if (r.flags & kValidateOnly) return kPatternOk;

    ScratchBlock line(bytesPerLine);
    if (!line.Ok()) return kPatternNoMemory;
    PatternJob job(r, line.Data(), bytesPerLine);
    return d.kernel(job, d.args);
}

}  // namespace GradientGenerator
