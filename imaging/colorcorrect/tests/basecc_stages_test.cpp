// The luma, hue and saturation, and legal-range stages: statuses, the values their settings give,
// field modes and odd widths, each rule against an independent model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/colorcorrect/basecc/chroma_stages.h"
#include "imaging/colorcorrect/basecc/legal_range.h"
#include "imaging/colorcorrect/basecc/luma_stages.h"
#include "imaging/colorcorrect/tests/basecc_test_util.h"
#include "testing/media.h"

namespace {

using namespace BaseCC;
using namespace cctest;

// Every pair value a test wants, one pair per entry, as one line.
std::vector<uint8_t> PairsLine(const std::vector<std::array<uint8_t, 4>>& pairs) {
    // Bytes go out in entry order, Cb Y0 Cr Y1, so in a line built here, as in every packed line
    // of these tests, even bytes are chroma and odd bytes are luma.
    std::vector<uint8_t> v;
    for (const auto& p : pairs) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Luma x in Y0 and 255 - x in Y1, chroma x and 255 - x: 256 pairs.
std::vector<uint8_t> EveryValueLine() {
    // The value x sits at byte 4 * x (chroma) and 4 * x + 1 (Y0), so a test can look up the result
    // for x without searching. For x = 85 the pair is 85, 85, 170, 170, starting at byte 340.
    std::vector<uint8_t> v(1024);
    for (int x = 0; x < 256; ++x) {
        v[4 * x] = uint8_t(x);
        v[4 * x + 1] = uint8_t(x);
        v[4 * x + 2] = uint8_t(255 - x);
        v[4 * x + 3] = uint8_t(255 - x);
    }
    return v;
}

// Runs a stage over one line of pairs into an aligned (vector paths allowed) or misaligned
// destination.
std::vector<uint8_t> RunLine(CStage& stage, const std::vector<uint8_t>& in, bool alignedDestination = false,
                             int32_t* status = nullptr) {
    // Packed 4:2:2 takes two bytes a pixel, so the input length alone sets the width, and a single
    // line lets the pitch equal that length. Inputs should hold whole four-byte pairs.
    const int32_t width = int32_t(in.size() / 2);
    const OverlayImageRecord r = PackedRecord(width, 1, uint32_t(in.size()));
    // An offset of 4 puts the destination off the 16-byte boundary. The 0x77 fill shows up
    // wherever the stage leaves a byte unwritten, which the status test relies on.
    Aligned dst(in.size(), alignedDestination ? 0 : 4, 0x77);
    // One record describes both pictures, as they have the same size and layout. The last
    // argument, 0, selects every line.
    const int32_t s = stage.Process(&r, dst.data, &r, in.data(), 0);
    if (status) *status = s;
    // The result is copied out of dst before dst goes out of scope. Two pointers cannot become
    // uint8_t values, so the braces pick the vector's iterator-range constructor and not a
    // two-element list.
    return {dst.data, dst.data + in.size()};
}

TEST(BaseCCStages, NeverSetUpAndNeutralWriteNothing) {
    struct Case {
        std::string name;
        std::function<std::unique_ptr<CStage>(bool setUp)> make;
    };
    // Wraps a lambda returning a unique_ptr to one concrete stage so that it returns a unique_ptr
    // to CStage, which lets every stage share one Case type.
    auto make = [](auto setup) {
        return [setup](bool setUp) -> std::unique_ptr<CStage> { return setup(setUp); };
    };
    // The settings are the ones that change nothing: zeros, or for the legal range no clip flag
    // and no video range. Levels is set up with its video flag on and is still expected to count
    // as neutral.
    const std::vector<Case> cases = {
        {"levels", make([](bool s) { auto p = std::make_unique<CLumaLevels>(); if (s) p->Setup(0, 0, 0, true, true); return p; })},
        {"brightness", make([](bool s) { auto p = std::make_unique<CBrightnessContrast>(); if (s) p->Setup(0, 0, true, false); return p; })},
        {"combined", make([](bool s) { auto p = std::make_unique<CLumaLevelsBrightnessContrast>(); if (s) p->Setup(0, 0, 0, 0, 0, true, false); return p; })},
        {"hue", make([](bool s) { auto p = std::make_unique<CHue>(); if (s) p->Setup(0, true, false); return p; })},
        {"saturation", make([](bool s) { auto p = std::make_unique<CSaturation>(); if (s) p->Setup(0, true, false); return p; })},
        {"hueSaturation", make([](bool s) { auto p = std::make_unique<CHueSaturation>(); if (s) p->Setup(0, 0, true, false); return p; })},
        {"legalRange", make([](bool s) { auto p = std::make_unique<CLegalRange>(); if (s) p->Setup(false, false, true, false); return p; })},
    };
    const std::vector<uint8_t> in = RandomBytes(64, 1);
    for (const Case& c : cases)
        for (bool setUp : {false, true}) {
            SCOPED_TRACE(c.name + (setUp ? " set up neutral" : " never set up"));
            auto stage = c.make(setUp);
            // IsActive reports that Setup has been called, not that the settings change anything:
            // a neutral stage is active too.
            EXPECT_EQ(stage->IsActive(), setUp);
            int32_t status = 0;
            const auto out = RunLine(*stage, in, true, &status);
            // Two statuses keep the cases apart: 0x8000000B for a stage without a Setup call,
            // 0x80000020 for one whose settings do nothing. Both are negative as int32_t, so they
            // are compared as unsigned values.
            EXPECT_EQ(uint32_t(status), setUp ? 0x80000020u : 0x8000000Bu);
            // A neutral stage does not copy its source either. The destination keeps its fill, so
            // a caller that gets this status has to go on using the source picture.
            EXPECT_EQ(out, std::vector<uint8_t>(in.size(), 0x77));
        }
    // The planar operations answer the same.
    CHue hue;
    CLumaLevels levels;
    const OverlayImageRecord pr = PlanarRecord(4, 1, 4, 2);
    uint8_t planes[4] = {};
    EXPECT_EQ(uint32_t(hue.ProcessPlanar(&pr, planes, planes, &pr, planes, planes, 0)), 0x8000000Bu);
    EXPECT_EQ(uint32_t(levels.ProcessPlanar(&pr, planes, &pr, planes, 0)), 0x8000000Bu);
}

TEST(BaseCCStages, SettingsBeyond255ActAs255) {
    CBrightnessContrast a, b;
    // Brightness and contrast pass their limits in opposite directions, so one table comparison
    // covers the clamp at both ends.
    a.Setup(300, -300, true, false);
    b.Setup(255, -255, true, false);
    EXPECT_EQ(0, std::memcmp(a.Table(), b.Table(), 256));
    // The stored value is the clamped one, so 300 again is not "the same" and rebuilds alike.
    EXPECT_FALSE(a.IsSame(300, -300));
    EXPECT_TRUE(a.IsSame(255, -255));
    CLumaLevels c, d;
    c.Setup(-300, 300, 300, true, false);
    d.Setup(-255, 255, 255, true, false);
    EXPECT_EQ(0, std::memcmp(c.Table(), d.Table(), 256));
    // SaturationValue clamps its own argument, so a direct call gives the same value as one made
    // with a setting already held to 255.
    EXPECT_EQ(SaturationValue(300), SaturationValue(255));
}

TEST(BaseCCStages, LumaValues) {
    const auto in = EveryValueLine();
    CBrightnessContrast invert;
    // Contrast -255 with brightness 0 is an exact inversion, 255 - x, which gives every sample a
    // known answer. The field mode test uses the same setting for that reason.
    invert.Setup(0, -255, true, false);
    const auto inverted = RunLine(invert, in, true);
    for (int x = 0; x < 256; ++x) {
        ASSERT_EQ(inverted[4 * x + 1], 255 - x);
        ASSERT_EQ(inverted[4 * x], in[4 * x]);  // chroma copied
    }
    CBrightnessContrast steep;
    steep.Setup(0, 255, false, false);  // per sample, no table
    const auto s = RunLine(steep, in);
    // 85 and 170 are one third and two thirds of 255. At the steepest contrast they have already
    // reached black and white.
    EXPECT_EQ(s[4 * 85 + 1], 0);
    EXPECT_EQ(s[4 * 170 + 1], 255);

    struct Point {
        int gamma, in, out;
    };
    // Negative gamma darkens and positive gamma brightens. The ends need not stay fixed: at gamma
    // -255 an input of 255 comes out as 208, while at gamma 255 an input of 1 already rises to
    // 103.
    for (const Point p : {Point{-255, 128, 0}, {-255, 255, 208}, {255, 1, 103}, {255, 16, 162}, {255, 128, 228}}) {
        // The build flag chooses between a prepared table and computing each sample. Both ways
        // have to give the same points.
        for (bool build : {true, false}) {
            CLumaLevels levels;
            levels.Setup(0, p.gamma, 0, build, false);
            EXPECT_EQ(RunLine(levels, in)[4 * p.in + 1], p.out) << "gamma " << p.gamma << " at " << p.in;
        }
    }
}

TEST(BaseCCStages, CombinedLumaAgainstTheSequence) {
    const auto in = EveryValueLine();
    struct Settings {
        int black, gamma, white, brightness, contrast;
    };
    for (const Settings s : {Settings{10, 40, -20, 5, 30}, {-50, -100, 0, -40, -70}, {0, 0, 7, 200, 255}, {90, 255, -255, -3, 1}}) {
        for (bool video : {false, true}) {
            CLumaLevels levels;
            CBrightnessContrast bc;
            CLumaLevelsBrightnessContrast combined;
            levels.Setup(s.black, s.gamma, s.white, true, video);
            bc.Setup(s.brightness, s.contrast, true, video);
            combined.Setup(s.black, s.gamma, s.white, s.brightness, s.contrast, true, video);
            // The inner call runs first, so levels come before brightness and contrast. Its result
            // is stored as bytes in between, so the sequence rounds twice.
            const auto seq = RunLine(bc, RunLine(levels, in));
            const auto one = RunLine(combined, in);
            // Starting at 1 and stepping by 2 visits the luma bytes only.
            for (size_t i = 1; i < in.size(); i += 2) {
                if (!video) {
                    // Exact equality means the combined stage must reproduce the rounding to a
                    // byte between its two steps. Folding both into one unrounded formula could
                    // differ by one.
                    ASSERT_EQ(one[i], seq[i]) << "full range, byte " << i;
                } else {
                    // The combined stage holds its result to 16..235; brightness/contrast alone does not.
                    ASSERT_EQ(one[i], std::clamp<int>(seq[i], 16, 235)) << "video range, byte " << i;
                }
            }
        }
    }
    // Video range: the curve spans 16..235.
    CLumaLevels levels;
    levels.Setup(-30, 60, 40, true, true);
    const auto v = RunLine(levels, in);
    // Inputs outside the video range count too: 0 and 255 also have to land inside 16..235.
    for (int x = 0; x < 256; ++x) ASSERT_TRUE(v[4 * x + 1] >= 16 && v[4 * x + 1] <= 235);
}

TEST(BaseCCStages, EveryBrightnessContrastRuleGivesTheTableValue) {
    // The table (k in double), the per-sample computation (k in single precision) and both vector
    // rules agree for every contrast, brightness and sample.
    std::vector<uint8_t> line(1024), planeIn(256), planeOut(256);
    for (int x = 0; x < 256; ++x) {
        // Both luma bytes of pair x hold x and the chroma stays 0. The plane line holds the same
        // 256 values, one byte each.
        line[4 * x + 1] = line[4 * x + 3] = uint8_t(x);
        planeIn[size_t(x)] = uint8_t(x);
    }
    std::vector<uint8_t> out(1024);
    int mismatches = 0;
    // 511 contrasts, 6 brightness values and 256 samples make 784,896 comparisons, so mismatches
    // are counted and reported once.
    for (int c = -255; c <= 255; ++c)
        for (int b : {-255, -17, 0, 1, 128, 255}) {
            const double k = BrightnessContrastGain(c);
            const BrightnessContrastCoefficients v{static_cast<float>(k), b, c};
            // The count is in pairs for the packed row and in samples for the plane row. 256
            // therefore covers 1024 packed bytes but 256 plane bytes.
            brightnessContrastPackedRow_scalar(out.data(), line.data(), 256, v);
            brightnessContrastPlaneRow_scalar(planeOut.data(), planeIn.data(), 256, v);
            for (int x = 0; x < 256; ++x) {
                const int table = std::clamp(BrightnessContrastValue(x, k, b, c), 0, 255);
                // Narrowing the gain to float and widening it again keeps the single-precision
                // rounding while using the same formula. BrightnessContrastValue can leave the
                // byte range, hence the clamp here.
                const int sample = std::clamp(BrightnessContrastValue(x, double(float(k)), b, c), 0, 255);
                mismatches += sample != table || out[4 * x + 1] != table || planeOut[size_t(x)] != table;
            }
        }
    EXPECT_EQ(mismatches, 0);
}

TEST(BaseCCStages, FieldModesAndOddWidths) {
    // Width 7, 5 lines, each buffer exactly as long as its last line needs (2 x 7 + 1 bytes): the
    // half pair never reaches the missing Y1, which would be outside the buffer.
    const int32_t w = 7, h = 5;
    const uint32_t pitch = 16;
    // Four full pitches and a last line of 15 bytes make 79. Those 15 bytes are three whole pairs
    // (12) and the Cb, Y0 and Cr of the half pair.
    const size_t bytes = size_t(pitch) * (h - 1) + 2 * w + 1;
    const OverlayImageRecord r = PackedRecord(w, h, pitch);
    const std::vector<uint8_t> src = RandomBytes(bytes, 3);
    CBrightnessContrast bc;
    bc.Setup(0, -255, true, false);
    // Mode 0 takes all lines, 1 the even ones and 2 the odd ones. 5 is expected to act like 1.
    for (uint32_t mode : {0u, 1u, 2u, 5u}) {
        std::vector<uint8_t> dst(bytes, 0x11);
        ASSERT_EQ(bc.Process(&r, dst.data(), &r, src.data(), mode), 0);
        for (int32_t y = 0; y < h; ++y) {
            const bool processed = mode == 0 || (mode == 2 ? (y & 1) : !(y & 1));
            for (uint32_t i = 0; i < 2 * w + 1; ++i) {
                const uint8_t s = src[y * pitch + i], d = dst[y * pitch + i];
                // Skipped lines keep the 0x11 fill. On processed lines the odd bytes are luma and
                // come out inverted, while the even bytes are chroma copied from the source.
                const uint8_t want = !processed ? 0x11 : (i & 1) ? uint8_t(255 - s) : s;
                ASSERT_EQ(d, want) << "mode " << mode << " line " << y << " byte " << i;
            }
        }
    }
    // One line in field mode 2: nothing.
    const OverlayImageRecord one = PackedRecord(4, 1, 8);
    std::vector<uint8_t> line(8, 0x22);
    const std::vector<uint8_t> before = line;
    EXPECT_EQ(bc.Process(&one, line.data(), &one, RandomBytes(8, 4).data(), 2), 0);
    EXPECT_EQ(line, before);
}

TEST(BaseCCStages, ChromaValues) {
    const auto in = EveryValueLine();
    CHue hue;
    // Setting 1 turns the colours by nothing but is not the neutral 0, so the stage runs and its
    // rounding and limits can be seen on their own.
    hue.Setup(1, true, false);  // 0 degrees
    const auto scalar = RunLine(hue, in, false), aligned = RunLine(hue, in, true);
    for (int x = 0; x < 256; ++x) {
        // The per-sample rule holds the offset -128 to -127, so chroma 0 becomes 1.
        ASSERT_EQ(scalar[4 * x], x == 0 ? 1 : x);
        ASSERT_EQ(scalar[4 * x + 2], 255 - x == 0 ? 1 : 255 - x);
        ASSERT_EQ(aligned[4 * x], x == 0 ? 1 : x);  // the same rule at every processor level
    }
    // Half a turn: (0, 128) -> (255, 128), the +128 held to 127.
    CHue half;
    half.Setup(256, true, false);
    EXPECT_EQ(RunLine(half, PairsLine({{0, 50, 128, 60}})), (std::vector<uint8_t>{255, 50, 128, 60}));

    CSaturation none, most;
    none.Setup(-255, true, false);
    most.Setup(255, false, false);
    const auto grey = RunLine(none, in, true);
    const auto strong = RunLine(most, in);
    for (int x = 0; x < 256; ++x) {
        // At -255 the gain leaves no offset at all, so every chroma value falls on the centre,
        // 128.
        ASSERT_EQ(grey[4 * x], 128);
        ASSERT_EQ(grey[4 * x + 2], 128);
        const int o = x - 128;
        // With a gain of about 5.176, offset 24 gives 124.2, so 128 + 124 = 252. Offset 25 gives
        // 129.4, which is held to 127 and stored as 255, and -25 is held to -127 and stored as 1.
        // Offsets from -24 to 23 have no expected value here.
        const int want = o == 24 ? 252 : o >= 25 ? 255 : o <= -25 ? 1 : strong[4 * x];
        ASSERT_EQ(strong[4 * x], want) << "offset " << o;
    }
    // The curve is not linear: small settings about double, while 255 becomes 1065. The gain
    // expected below fits that last value, as 1 + 1065 / 255 is 5.176.
    const int s[] = {1, 10, 50, 100, 128, 200, 255}, sPrime[] = {2, 20, 111, 251, 347, 682, 1065};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(SaturationValue(s[i]), sPrime[i]);
    EXPECT_NEAR(most.Gain(), 5.176, 0.001);

    // Luma stays, also in place, on every path.
    const auto random = RandomBytes(400, 9);
    CHueSaturation both;
    both.Setup(-64, 200, true, false);
    // Covers a hue table, a saturation computed per sample and the combined stage, each with both
    // destination alignments.
    for (CStage* stage : std::initializer_list<CStage*>{&hue, &most, &both})
        for (bool alignedDst : {false, true}) {
            const auto out = RunLine(*stage, random, alignedDst);
            for (size_t i = 1; i < random.size(); i += 2) ASSERT_EQ(out[i], random[i]);
        }
}

TEST(BaseCCStages, CombinedChromaAgainstTheSequence) {
    // The combined stage is hue then saturation exactly, at every processor level and alignment.
    const auto in = RandomBytes(4096, 12);
    struct Case {
        int hue, saturation;
    };
    for (const Case c : {Case{30, 50}, {100, -100}, {-64, 200}}) {
        for (bool alignedDst : {false, true}) {
            CHue hue;
            CSaturation sat;
            CHueSaturation both;
            hue.Setup(c.hue, true, false);
            sat.Setup(c.saturation, true, false);
            both.Setup(c.hue, c.saturation, true, false);
            // Hue is stored as bytes before saturation reads it, so the combined stage has to
            // match that intermediate rounding and limiting as well.
            const auto seq = RunLine(sat, RunLine(hue, in, alignedDst), alignedDst);
            const auto one = RunLine(both, in, alignedDst);
            int worst = 0;
            // Only chroma bytes are compared. Keeping the largest difference shows how far off a
            // failing case is.
            for (size_t i = 0; i < in.size(); i += 2) worst = std::max(worst, std::abs(int(one[i]) - int(seq[i])));
            EXPECT_EQ(worst, 0) << c.hue << "/" << c.saturation;
        }
    }
}

// The stages against the numpy model, on every byte pattern of a random picture: the table rule at every level (the
// brightness and contrast stage's vector kernel where this machine takes it, which gives the same values).
TEST(BaseCCStages, AgainstTheNumpyModel) {
    // Checked first so that a missing numpy is reported by this message and not as a failure of
    // the model script.
    ASSERT_EQ(mivo::testing::Run("/usr/bin/python3 -c 'import numpy'").exitCode, 0)
        << "/usr/bin/python3 with numpy (python3-numpy) is an oracle of this test";
    const std::string model = std::string(MIVO_SOURCE_DIR) + "/imaging/colorcorrect/tests/stage_model.py";
    const auto in = RandomBytes(4 * 4096, 21);
    const std::string inPath = mivo::testing::ScratchPath("stage_in.bin");
    mivo::testing::WriteFileBytes(inPath, in);
    const bool bcVector = StageCpuLevel() >= win32::CpuLevel::Sse2;
    struct Case {
        std::string op, args;
        std::function<std::unique_ptr<CStage>()> make;
        bool hasVectorPath;
    };
    // The text arguments repeat the Setup call of the same entry and must change with it. For
    // levels and combined the last number is the video flag; the build flag is not passed on.
    const std::vector<Case> cases = {
        {"levels", "25 -70 -12 0", [] { auto p = std::make_unique<CLumaLevels>(); p->Setup(25, -70, -12, true, false); return p; }, false},
        {"levels", "-40 130 60 1", [] { auto p = std::make_unique<CLumaLevels>(); p->Setup(-40, 130, 60, true, true); return p; }, false},
        {"bc", "-33 140", [] { auto p = std::make_unique<CBrightnessContrast>(); p->Setup(-33, 140, true, false); return p; }, true},
        {"combined", "0 0 0 40 -20 1", [] { auto p = std::make_unique<CLumaLevelsBrightnessContrast>(); p->Setup(0, 0, 0, 40, -20, true, true); return p; }, false},
        {"combined", "12 -30 5 -8 77 0", [] { auto p = std::make_unique<CLumaLevelsBrightnessContrast>(); p->Setup(12, -30, 5, -8, 77, true, false); return p; }, false},
        {"hue", "-77", [] { auto p = std::make_unique<CHue>(); p->Setup(-77, true, false); return p; }, false},
        {"sat", "90", [] { auto p = std::make_unique<CSaturation>(); p->Setup(90, true, false); return p; }, false},
        {"sat", "-130", [] { auto p = std::make_unique<CSaturation>(); p->Setup(-130, true, false); return p; }, false},
        {"huesat", "150 -60", [] { auto p = std::make_unique<CHueSaturation>(); p->Setup(150, -60, true, false); return p; }, false},
    };
    // One model run for every case: its jobs first, then the comparisons.
    std::string jobs;
    for (size_t i = 0; i < cases.size(); ++i)
        for (bool alignedDst : {false, true}) {
            // The model is asked for the vector rule only where the stage can take it: an aligned
            // destination, a stage with such a path and a processor with at least SSE2.
            const bool vectorPath = alignedDst && cases[i].hasVectorPath && bcVector;
            // A job line holds the operation, the rule, the input path, the output path and the
            // arguments. The output number 2 * i + alignedDst is unique, for example 5 for case 2
            // aligned, and the reading loop below must form it the same way.
            jobs += cases[i].op + (vectorPath ? " vector " : " table ") + inPath + " " +
                    mivo::testing::ScratchPath("stage_want_" + std::to_string(2 * i + alignedDst) + ".bin") + " " +
                    cases[i].args + "\n";
        }
    const std::string jobsPath = mivo::testing::ScratchPath("stage_jobs.txt");
    mivo::testing::WriteFileBytes(jobsPath, std::vector<uint8_t>(jobs.begin(), jobs.end()));
    const auto r = mivo::testing::Run("/usr/bin/python3 " + model + " " + jobsPath);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (size_t i = 0; i < cases.size(); ++i)
        for (bool alignedDst : {false, true}) {
            SCOPED_TRACE(cases[i].op + " " + cases[i].args + (alignedDst ? " aligned" : " misaligned"));
            const auto want =
                mivo::testing::ReadFileBytes(mivo::testing::ScratchPath("stage_want_" + std::to_string(2 * i + alignedDst) + ".bin"));
            auto stage = cases[i].make();
            const auto got = RunLine(*stage, in, alignedDst);
            // The sizes must match before the loop, which indexes want by the length of got.
            ASSERT_EQ(got.size(), want.size());
            int bad = 0;
            for (size_t k = 0; k < got.size(); ++k) bad += got[k] != want[k];
            EXPECT_EQ(bad, 0);
        }
}

TEST(BaseCCLegalRange, LimitsOfTheFlags) {
    struct Case {
        bool clipA, clipB, videoRange;
        int lumaLo, lumaHi, chromaLo, chromaHi;
    };
    const auto in = EveryValueLine();
    // Video range or clipA limits luma to 16..235. Chroma is held to 44..212 with clipB and to
    // 16..240 otherwise, and clipB alone leaves luma at 0..255.
    for (const Case c : {Case{false, false, true, 16, 235, 16, 240}, {true, false, false, 16, 235, 16, 240},
                         {false, true, false, 0, 255, 44, 212}, {true, true, false, 16, 235, 44, 212}}) {
        CLegalRange stage;
        stage.Setup(c.clipA, c.clipB, true, c.videoRange);
        const auto out = RunLine(stage, in, true);
        for (size_t i = 0; i < in.size(); ++i) {
            const bool luma = i & 1;
            ASSERT_EQ(out[i], std::clamp<int>(in[i], luma ? c.lumaLo : c.chromaLo, luma ? c.lumaHi : c.chromaHi));
        }
    }
    // Three or four bytes a pixel (layout 16): byte 0 luma, 1 and 2 chroma, a fourth byte kept.
    CLegalRange narrow;
    narrow.Setup(false, true, true, false);
    // Pitches 6 and 8 are two pixels of three and of four bytes. Both records get the same layout
    // number, so the bit count alone tells the pixel sizes apart.
    OverlayImageRecord s = PackedRecord(2, 1, 6), d = PackedRecord(2, 1, 8);
    s.yuvLayout = d.yuvLayout = kYuvLayoutCommonPitch;
    s.bitCount = 24;
    d.bitCount = 32;
    const uint8_t src[6] = {3, 0, 255, 250, 100, 30};
    uint8_t dst[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    ASSERT_EQ(narrow.Process(&d, dst, &s, src, 0), 0);
    // Pixel (3, 0, 255) becomes (3, 44, 212) and (250, 100, 30) becomes (250, 100, 44). Luma 3 and
    // 250 pass because clipB limits chroma only, and the 9s show that the fourth byte is not
    // written.
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 8), (std::vector<uint8_t>{3, 44, 212, 9, 250, 100, 44, 9}));
}

TEST(BaseCCLegalRange, LayoutPairsItCannotConvertWriteNothing) {
    CLegalRange stage;
    stage.Setup(true, false, true, false);
    uint8_t y[64] = {}, cb[32] = {}, cr[32] = {};
    std::vector<uint8_t> packed(64, 0x55);
    const auto before = packed;
    OverlayImageRecord packedRecord = PackedRecord(8, 2, 16), planar = PlanarRecord(8, 2, 8, 4);
    // Packed into planar; planar into the three-or-four-byte layout; a planes count of 2.
    EXPECT_EQ(uint32_t(stage.ProcessPlanes(&planar, y, cb, cr, &packedRecord, packed.data(), nullptr, nullptr, 0)),
              0x80000019u);
    OverlayImageRecord layout16 = packedRecord;
    layout16.yuvLayout = kYuvLayoutCommonPitch;
    EXPECT_EQ(uint32_t(stage.ProcessPlanes(&layout16, packed.data(), nullptr, nullptr, &planar, y, cb, cr, 0)),
              0x80000019u);
    OverlayImageRecord two = packedRecord;
    two.planes = 2;
    // Source and destination are the same buffer, so any write before the refusal would show in
    // the final comparison.
    EXPECT_EQ(uint32_t(stage.Process(&packedRecord, packed.data(), &two, packed.data(), 0)), 0x80000019u);
    // A planar source through Process has no chroma planes to read.
    EXPECT_EQ(uint32_t(stage.Process(&packedRecord, packed.data(), &planar, y, 0)), 0x80000003u);
    EXPECT_EQ(packed, before);
}

// Packed and planar pictures against numpy's clip, per position, with field modes.
TEST(BaseCCLegalRange, AgainstNumpyClip) {
    ASSERT_EQ(mivo::testing::Run("/usr/bin/python3 -c 'import numpy'").exitCode, 0)
        << "/usr/bin/python3 with numpy (python3-numpy) is an oracle of this test";
    // An odd width brings in the half pair, and an odd height makes the fields unequal: five even
    // lines and four odd ones.
    const int32_t w = 37, h = 9;
    // The pitches exceed the bytes used (75, 37 and 19), leaving padding at the end of each line
    // where a stray write would be seen.
    const uint32_t packedPitch = 80, lumaPitch = 48, chromaPitch = 24;
    const auto packed = RandomBytes(size_t(packedPitch) * h, 31);
    const auto y = RandomBytes(size_t(lumaPitch) * h, 32), cb = RandomBytes(size_t(chromaPitch) * h, 33),
               cr = RandomBytes(size_t(chromaPitch) * h, 34);
    CLegalRange stage;
    stage.Setup(true, true, true, true);
    const OverlayImageRecord pr = PackedRecord(w, h, packedPitch), planar = PlanarRecord(w, h, lumaPitch, chromaPitch);
    std::vector<uint8_t> outPacked(packed.size(), 0), fromPlanes(packed.size(), 0), outY(y.size(), 0),
        outCb(cb.size(), 0), outCr(cr.size(), 0);
    // The three calls cover packed to packed on even lines, planes to packed on all lines and
    // planes to planes on odd lines. The script's slices 0::2 and 1::2 mirror the two field modes.
    ASSERT_EQ(stage.Process(&pr, outPacked.data(), &pr, packed.data(), 1), 0);
    ASSERT_EQ(stage.ProcessPlanes(&pr, fromPlanes.data(), nullptr, nullptr, &planar, y.data(), cb.data(), cr.data(), 0), 0);
    ASSERT_EQ(stage.ProcessPlanes(&planar, outY.data(), outCb.data(), outCr.data(), &planar, y.data(), cb.data(), cr.data(), 2), 0);
    // The trailing slash matters, because both this code and the script join names to the
    // directory by plain concatenation.
    const std::string dir = mivo::testing::ScratchDir() + "/";
    for (auto [name, bytes] : {std::pair{"p", &packed}, {"y", &y}, {"cb", &cb}, {"cr", &cr}})
        mivo::testing::WriteFileBytes(dir + name + ".bin", *bytes);
    const std::string script = dir + "clip.py";
    // Expected pictures; bytes outside the processed samples stay 0.
    mivo::testing::WriteFileBytes(script, [] {
        // The script repeats the size, the pitches and the limits as literals, so they must change
        // together with the constants above. For an odd width it appends the last luma column
        // again just to fill the 76-byte row. The cut at n = 75 drops that byte, so it does not
        // reach the expected picture.
        const std::string s = R"PY(import numpy as np, sys
d = sys.argv[1]; w, h = 37, 9
ld = lambda n, p: np.fromfile(d + n + '.bin', np.uint8).reshape(h, p)
pk, y, cb, cr = ld('p', 80), ld('y', 48), ld('cb', 24), ld('cr', 24)
lo = np.array([44, 16, 44, 16] * 20, np.uint8); hi = np.array([212, 235, 212, 235] * 20, np.uint8)
n = 2 * w + 1  # Cb Y0 Cr of the last half pair
a = np.zeros_like(pk); a[0::2, :n] = np.clip(pk[0::2, :n], lo[:n], hi[:n])
b = np.zeros_like(pk); half = (w + 1) // 2
inter = np.zeros((h, 4 * half), np.uint8)
inter[:, 0::4] = cb[:, :half]; inter[:, 2::4] = cr[:, :half]
inter[:, 1::4] = y[:, 0:2 * half:2]; inter[:, 3::4] = np.append(y[:, 1:w:2], y[:, w - 1:w], axis=1) if w % 2 else y[:, 1:w:2]
b[:, :n] = np.clip(inter[:, :n], lo[:n], hi[:n])
oy = np.zeros_like(y); oy[1::2, :w] = np.clip(y[1::2, :w], 16, 235)
ocb = np.zeros_like(cb); ocb[1::2, :half] = np.clip(cb[1::2, :half], 44, 212)
ocr = np.zeros_like(cr); ocr[1::2, :half] = np.clip(cr[1::2, :half], 44, 212)
for n_, v in (('a', a), ('b', b), ('oy', oy), ('ocb', ocb), ('ocr', ocr)): v.tofile(d + 'want_' + n_ + '.bin')
)PY";
        return std::vector<uint8_t>(s.begin(), s.end());
    }());
    const auto r = mivo::testing::Run("/usr/bin/python3 " + script + " " + dir);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto want = [&](const char* n) { return mivo::testing::ReadFileBytes(dir + "want_" + n + ".bin"); };
    // Whole buffers are compared, so padding and the lines a field mode skips must still hold
    // their initial zeros.
    EXPECT_EQ(outPacked, want("a"));
    EXPECT_EQ(fromPlanes, want("b"));
    EXPECT_EQ(outY, want("oy"));
    EXPECT_EQ(outCb, want("ocb"));
    EXPECT_EQ(outCr, want("ocr"));
}

}  // namespace
