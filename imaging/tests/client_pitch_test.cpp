// The colour converter, posterize, the 24-bit table, the noise filters and the defocus on client
// rows any number of bytes apart and planes starting at any byte (harness in client_planes.h). The fixed-point conversion takes
// whole-word pitches only and the SSE one refuses pitches whose bit 1 is set; every pitch a call
// takes is stepped exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/colorconv/color_space_converter.h"
#include "imaging/colorconv/format_code.h"
#include "imaging/colorcorrect/lookup_table.h"
#include "imaging/colorcorrect/posterize.h"
#include "imaging/effects/defocus/deep_defocus.h"
#include "imaging/effects/noise/noise_reduction.h"
#include "imaging/tests/client_planes.h"

namespace {

using namespace Oru;
using namespace clientplanes;

// Nine 32-bit pixels (a vector group of eight and a pixel of tail) or eighteen 4:2:2 ones: 36-byte rows.
constexpr uint32_t kW = 9, kH = 5, kRow = 4 * kW;

// Pitches 39, 69, 71 and 133.
const uint32_t kOddPads[] = {3, 33, 35, 97};

Case Rgb32ToUyva(uint32_t style) {
    Case c;
    c.name = "Rgb32 to Uyva, style " + std::to_string(style);
    c.planes = {{kRow, kH}, {kRow, kH}};
    c.run = [=](std::vector<Plane>& p) {
        return ColorSpaceConverter().Do(p[0].Words(), p[1].Words(), kW, kH, p[0].Pitch(), p[1].Pitch(),
                                        uint32_t(FormatCode::Rgb32), uint32_t(FormatCode::Uyva), style, nullptr,
                                        nullptr);
    };
    return c;
}

bool Takes(uint32_t style, uint32_t pitch) {
    if (style == 1) return pitch % 4 == 0;
    if (style == 3) return (pitch & 2) == 0;
    return true;
}

Case Posterized(ProcessingStyleEnum style) {
    Case c;
    c.name = "posterize, style " + std::to_string(style);
    c.planes = {{kRow, kH}, {kRow, kH}};
    c.run = [=](std::vector<Plane>& p) {
        auto src = Over(composetest::Kind::Uyvy, 2 * kW, kH, p[0]);
        auto dst = Over(composetest::Kind::Uyvy, 2 * kW, kH, p[1]);
        ImageView sv(src.get()), dv(dst.get());
        Posterize posterize;
        posterize.SetLevels(5);
        return posterize.Do(sv, dv, style);
    };
    return c;
}

Case Table24() {
    Case c;
    c.name = "24-bit table";
    c.planes = {{kRow, kH}, {kRow, kH}};
    c.run = [](std::vector<Plane>& p) {
        static LookUpTable3D table = [] {
            LookUpTable3D t;
            for (uint32_t i = 0; i < (1u << 24); ++i) t.GetTable()[i] = ~i * 2654435761u;
            return t;
        }();
        return table.Do(p[0].Words(), p[1].Words(), kW, kH, uint32_t(p[0].Pitch()), uint32_t(p[1].Pitch()));
    };
    return c;
}

// Smoothing over three frames (3x3 windows): sampling 0 (nine 32-bit pixels) and sampling 2 in the
// exact and the single-precision styles (eighteen 4:2:2 pixels); and the motion-adaptive filter.
std::vector<Case> NoiseCases() {
    std::vector<Case> cases;
    for (auto [sampling, style] : {std::pair{0u, 0u}, {2u, 0u}, {2u, 3u}}) {
        Case c;
        c.name = "smoothing, sampling " + std::to_string(sampling) + ", style " + std::to_string(style);
        c.planes = {{kRow, kH}, {kRow, kH}, {kRow, kH}, {kRow, kH}};
        c.run = [=](std::vector<Plane>& p) {
            const uint32_t* frames[3] = {p[0].Words(), p[1].Words(), p[2].Words()};
            const float levels[4] = {6, 6, 6, 0};
            NoiseReduction n;
            n.SetBaseNoiseLevel(levels);
            return n.DoFilterSSF(frames, p[3].Words(), sampling == 2 ? 2 * kW : kW, kH, uint32_t(p[0].Pitch()),
                                 uint32_t(p[3].Pitch()), nullptr, 3, 3, 3, AlphaMinimum, false, 0.0, sampling,
                                 style);
        };
        cases.push_back(c);
    }
    Case sat;
    sat.name = "motion-adaptive filter";
    sat.planes = {{kRow, kH}, {kRow, kH}, {kRow, kH}, {kRow, kH}};
    sat.run = [](std::vector<Plane>& p) {
        return NoiseReduction().DoFilterSAT(p[0].Words(), p[1].Words(), p[2].Words(), p[3].Words(), 2 * kW, kH,
                                            uint32_t(p[0].Pitch()), uint32_t(p[3].Pitch()), 40, 160, nullptr,
                                            nullptr, 0);
    };
    cases.push_back(sat);
    return cases;
}

// The defocus's kernels by style (running sums, single precision, direct, the wide single precision),
// and on a pool of two workers.
std::vector<Case> DefocusCases() {
    std::vector<Case> cases;
    for (ProcessingStyleEnum style : {ProcessingStyleEnum(0), ProcessingStyleEnum(2), ProcessingStyleEnum(4),
                                      ProcessingStyleEnum(5)})
        for (bool pool : {false, true}) {
            if (pool && style != 5) continue;
            Case c;
            c.name = std::string(pool ? "defocus on two workers" : "defocus") + ", style " + std::to_string(style);
            c.planes = {{kRow, kH}, {kRow, kH}};
            c.run = [=](std::vector<Plane>& p) {
                auto src = Over(composetest::Kind::Rgba, kW, kH, p[0]);
                auto dst = Over(composetest::Kind::Rgba, kW, kH, p[1]);
                ImageView sv(src.get()), dv(dst.get());
                if (pool) return DeepDefocusMT(2, 8).Do(sv, dv, 3, 3, 0, kW, 0, kH, style);
                return DeepDefocus().Do(sv, dv, 3, 3, 0, kW, 0, kH, style);
            };
            cases.push_back(c);
        }
    return cases;
}

std::vector<Case> AnyPitchCases() {
    std::vector<Case> cases;
    for (ProcessingStyleEnum style : {FloatingPointScalar, FixedPointScalar, IntegerSimd, SseSinglePrecision})
        cases.push_back(Posterized(style));
    cases.push_back(Table24());
    for (Case& c : NoiseCases()) cases.push_back(c);
    for (Case& c : DefocusCases()) cases.push_back(c);
    return cases;
}

TEST(ClientPitches, ColorConversionStepsByTheExactPitch) {
    uint32_t seed = 1;
    for (uint32_t style : {0u, 1u, 2u, 3u}) {
        const Case c = Rgb32ToUyva(style);
        for (uint32_t pad : kOddPads) {
            if (Takes(style, kRow + pad)) {
                Check(c, {pad, 0}, seed++);
                continue;
            }
            SCOPED_TRACE(c.name + ", pitch " + std::to_string(kRow + pad));
            std::vector<Plane> p = PlanesOf(c, {pad, 0});
            std::mt19937 rng(seed++);
            p[0].Fill(rng);
            const std::vector<uint8_t> before = p[1].Rows();
            EXPECT_EQ(c.run(p), kUnsupportedPacking);
            EXPECT_EQ(p[1].Rows(), before);
        }
    }
}

TEST(ClientPitches, PosterizeTableNoiseFiltersAndDefocusStepByTheExactPitch) {
    uint32_t seed = 50;
    for (const Case& c : AnyPitchCases())
        for (uint32_t pad : kOddPads) Check(c, {pad, 0}, seed++);
}

TEST(ClientPitches, PlanesStartingAtAnyByte) {
    uint32_t seed = 100;
    for (uint32_t style : {0u, 1u, 2u, 3u})
        for (const Layout& l : kMisaligned)
            if (Takes(style, kRow + l.pad)) Check(Rgb32ToUyva(style), l, seed++);
    for (const Case& c : AnyPitchCases())
        for (const Layout& l : kMisaligned) Check(c, l, seed++);
}

}  // namespace
