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
// Numbers 115 to 118 and 124 to 126 are left out because Lookup has no case for them. A code
// listed here without a kernel would make a random pick fail with kPatternUnsupported.
constexpr uint32_t kCentredCodes[] = {101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
                                      112, 113, 114, 119, 120, 121, 122, 123, 127, 128, 129};
// Each entry has its own case in Lookup, so a sweep added there reaches pick code 503 and, through
// kAnyCodes, code 409 when it is listed here as well.
constexpr uint32_t kAngularCodes[] = {201, 202, 203, 204, 205, 206, 207, 211, 212, 213, 214, 221, 222,
                                      223, 224, 225, 226, 227, 228, 231, 232, 233, 234, 235, 236, 241,
                                      242, 243, 244, 245, 246, 251, 252, 253, 254, 261, 262, 263, 264};
// These are the same ranges that IsCellCode accepts, so the two must change together.
constexpr uint32_t kTiledCodes[] = {301, 302, 303, 304, 305, 306, 310, 311, 312, 313, 314, 315,
                                    316, 317, 320, 321, 322, 323, 324, 325, 326, 327, 328, 329,
                                    340, 341, 342, 343, 344, 345, 350, 351, 352, 353};

// Joined at compile time from the four tables, with the length taken from their sizes, so a code
// added to one of them joins the overall pick too. The entries weigh equally, so a larger group
// comes up more often: 34 + 22 + 39 + 34 = 129 codes, 39 of them angular.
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
    // Each pick uses up one draw of shared state, so the codes a caller gets depend on what else
    // has drawn from the same generator before it.
    return table[static_cast<size_t>(win32::crt_rand()) % std::size(table)];
}

// What Lookup hands back: the function to run and its constants. A null kernel is the mark of a
// code that draws nothing, and the caller must test for it before calling.
struct Dispatch {
    PatternKernel kernel = nullptr;
    PatternArgs args;
};

// For kernels steered by integer flags, or by the pattern code itself passed as i0.
Dispatch Row(PatternKernel k, int32_t i0 = 0, int32_t i1 = 0) {
    Dispatch d;
    d.kernel = k;
    d.args.i0 = i0;
    d.args.i1 = i1;
    return d;
}

// For kernels steered by real numbers; the ones a table row leaves out are passed as zero.
Dispatch RowF(PatternKernel k, float f0, float f1 = 0, float f2 = 0, float f3 = 0) {
    Dispatch d;
    d.kernel = k;
    d.args.f0 = f0, d.args.f1 = f1, d.args.f2 = f2, d.args.f3 = f3;
    return d;
}

// The ranges have gaps (307 to 309, 318, 319, 330 to 339, 346 to 349). Codes in the gaps fall
// through to the switch in Lookup, which has no case for them, and end up unsupported.
bool IsCellCode(uint32_t code) {
    return (code >= 301 && code <= 306) || (code >= 310 && code <= 317) || (code >= 320 && code <= 329) ||
           (code >= 340 && code <= 345) || (code >= 350 && code <= 353);
}

// The kernel and constant arguments of a code; no kernel for a dead code. The sweeps around an
// edge or corner point get their centre from the picture size, in single precision.
Dispatch Lookup(uint32_t code, uint32_t width, uint32_t height) {
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    // A single kernel serves the whole 300 range, so it gets the code itself as i0 to tell the
    // patterns apart.
    if (IsCellCode(code)) return Row(DrawCellPattern, static_cast<int32_t>(code));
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
        // The flag does not follow the order of the codes here: 62 and 66 pass 1 while 64 and 68
        // pass 0, the reverse of the vertical pairs 61/63 and 65/67.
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

        case 101: return Row(DrawBoxPattern);
        case 102: return Row(DrawDiamondPattern);
        case 103: return Row(DrawTrianglePattern, 0);
        case 105: return Row(DrawTrianglePattern, 1);
        case 104: return Row(DrawSideTrianglePattern, 0);
        case 106: return Row(DrawSideTrianglePattern, 1);
        case 107: return Row(DrawArrowheadPattern, 0);
        case 109: return Row(DrawArrowheadPattern, 1);
        case 108: return Row(DrawSideArrowheadPattern, 0);
        case 110: return Row(DrawSideArrowheadPattern, 1);
        case 111: return Row(DrawPentagonPattern, 0);
        case 112: return Row(DrawPentagonPattern, 1);
        case 113: return Row(DrawHexagonPattern);
        case 114: return Row(DrawUprightHexagonPattern);
        case 119: return RowF(DrawEllipticCone, 1.0f);
        case 120: return RowF(DrawEllipticCone, 0.5f);
        case 121: return RowF(DrawEllipticCone, 2.0f);
        case 122: return Row(DrawLensCone, 0);
        case 123: return Row(DrawLensCone, 1);
        case 127: return Row(DrawFourStarPattern);
        case 128: return Row(DrawFiveStarPattern);
        case 129: return Row(DrawSixStarPattern);

        case 201: return RowF(DrawCentredSweep, 0.0f, 1);
        case 202: return RowF(DrawCentredSweep, 0.25f, 1);
        case 203: return RowF(DrawCentredSweep, 0.5f, 1);
        case 204: return RowF(DrawCentredSweep, 0.75f, 1);
        case 205: return RowF(DrawCentredSweep, 0.5f, 2);
        case 206: return RowF(DrawCentredSweep, 1.0f, 2);
        case 207: return RowF(DrawCentredSweep, 1.5f, 4);
        case 211: return Row(DrawFanMirroredSideways, 0, 0);
        case 231: return Row(DrawFanMirroredSideways, 1, 1);
        case 233: return Row(DrawFanMirroredSideways, 1, 0);
        case 212: return Row(DrawFanMirroredUpDown, 0, 0);
        case 232: return Row(DrawFanMirroredUpDown, 1, 1);
        case 234: return Row(DrawFanMirroredUpDown, 1, 0);
        // Six codes share one kernel, which receives the code instead of a flag.
        case 213: case 214: case 235: case 236: case 263: case 264:
            return Row(DrawQuadrantSweeps, static_cast<int32_t>(code));
        // The first two arguments are the centre, half a sample outside the picture on the edge
        // concerned. At 640 x 480 code 222 gets (639.5, 240) while the last column is 639, so at
        // such sizes no sample coincides with the centre.
        case 221: return RowF(DrawSweepAroundPoint, W * 0.5f, -0.5f, 0.5f, 2);
        case 222: return RowF(DrawSweepAroundPoint, W - 0.5f, H * 0.5f, 1, 2);
        case 223: return RowF(DrawSweepAroundPoint, W * 0.5f, H - 0.5f, 1.5f, 2);
        case 224: return RowF(DrawSweepAroundPoint, -0.5f, H * 0.5f, 0, 2);
        case 241: return RowF(DrawSweepAroundPoint, -0.5f, -0.5f, 1, 4);
        case 242: return RowF(DrawSweepAroundPoint, -0.5f, H - 0.5f, 5, -4);
        case 243: return RowF(DrawSweepAroundPoint, W - 0.5f, H - 0.5f, 2, 4);
        case 244: return RowF(DrawSweepAroundPoint, W - 0.5f, -0.5f, 5, -4);
        case 225: return Row(DrawTurnedSweepPairSideways);
        case 226: return Row(DrawTurnedSweepPairUpDown);
        case 227: return Row(DrawMirroredSweepPairUpDown);
        case 228: return Row(DrawMirroredSweepPairSideways);
        case 245: return Row(DrawDiagonalCornerSweeps, 1);
        case 246: return Row(DrawDiagonalCornerSweeps, 0);
        case 251: return Row(DrawCornerSweepsTopBottom, 0);
        case 253: return Row(DrawCornerSweepsTopBottom, 1);
        case 252: return Row(DrawCornerSweepsLeftRight, 0);
        case 254: return Row(DrawCornerSweepsLeftRight, 1);
        case 261: return Row(DrawStackedFullSweeps);
        case 262: return Row(DrawSideBySideFullSweeps);
        // Codes inside 1..353 that have no pattern, such as 9 or 115, come back with a null
        // kernel.
        default: return {};
    }
}

// |pitch| and the bytes of a line, in 64 bits so no size wraps into a small one.
uint64_t BytesPerLine(uint32_t width, uint32_t bitDepth) { return (uint64_t{width} * bitDepth) >> 3; }

}  // namespace

// Checks the record, clamps the two real parameters, resolves pick codes, then runs one kernel.
// The order of the checks decides which result a record with several faults gets. The buffer's
// real extent cannot be checked: the caller must provide `height` lines spaced by the pitch.
int32_t WexGenerateGradient(const WexGradientData* data, uint32_t code) {
    if (!data) return kPatternNullRecord;
    if (data->size < sizeof(WexGradientData)) return kPatternRecordTooSmall;
    // Clamping below changes this copy, so the caller's record stays as it was passed.
    WexGradientData r = *data;
    if (r.bitDepth != 8 && r.bitDepth != 16) return kPatternBadBitDepth;
    // The first test also guards the shift, since significantBits is at most 16 when the second
    // one runs. With 10 bits maxValue may reach 1023; with 0 bits it must be 0.
    if (r.significantBits > r.bitDepth || r.maxValue > (1u << r.significantBits) - 1) return kPatternBadRange;
    const uint64_t bytesPerLine = BytesPerLine(r.width, r.bitDepth);
    // Widened before taking the absolute value: the most negative 32-bit pitch becomes 2147483648,
    // where a 32-bit abs would overflow.
    const uint64_t absPitch = static_cast<uint64_t>(std::llabs(static_cast<int64_t>(r.pitch)));
    // The sign of the pitch is free, but neighbouring lines must not overlap. The minimum of 8
    // keeps the divisions by width and height in the kernels away from zero.
    if (r.width < 8 || r.height < 8 || absPitch < bytesPerLine) return kPatternBadSize;
    if (!r.buffer) return kPatternNullRecord;

    // The upper test is written negated so that NaN, which fails both comparisons, lands on 100
    // and does not slip through.
    if (r.aspect < 0.01f) {
        r.aspect = 0.01f;
    } else if (!(r.aspect <= 100.0f)) {
        r.aspect = 100.0f;
    }
    // NaN is handled as for the aspect and becomes 1.
    if (r.cellSize < 0.001f) {
        r.cellSize = 0.001f;
    } else if (!(r.cellSize <= 1.0f)) {
        r.cellSize = 1.0f;
    }

    // Picked codes are at most 353, so no more than one of these five lines takes effect. The pick
    // runs before the validate-only exit, so a validating call with a pick code also advances the
    // random generator; a record refused above does not.
    if (code == 409) code = Pick(kAnyCodes);
    if (code == 501) code = Pick(kLinearCodes);
    if (code == 502) code = Pick(kCentredCodes);
    if (code == 503) code = Pick(kAngularCodes);
    if (code == 504) code = Pick(kTiledCodes);

    // One unsigned comparison covers both ends: code 0 wraps to 4294967295 and is refused, 353
    // gives 352 and passes, 354 is refused.
    if (code - 1 > 352) return kPatternUnsupported;
    const Dispatch d = Lookup(code, r.width, r.height);
    if (!d.kernel) return kPatternUnsupported;
    // Placed after the lookup so that validation covers the pattern code as well, and before the
    // allocation, so neither scratch memory nor the caller's buffer is used. The buffer pointer
    // must still be non-null.
    if (r.flags & kValidateOnly) return kPatternOk;

    // Room for one line without the padding that the pitch may add.
    ScratchBlock line(bytesPerLine);
    if (!line.Ok()) return kPatternNoMemory;
    // The record copy and the scratch line both live until the kernel has returned, so the job can
    // rely on them while it draws.
    PatternJob job(r, line.Data(), bytesPerLine);
    return d.kernel(job, d.args);
}

}  // namespace GradientGenerator
