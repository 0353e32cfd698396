// Look-up tables, inversion, the 24-bit table and posterize: table shapes and fills against a model
// of the transfer curves, the view operations against cv2.LUT, posterize against a model of its
// three rules.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/colorcorrect/lookup_table.h"
#include "imaging/colorcorrect/posterize.h"
#include "imaging/model/image.h"
#include "testing/media.h"

namespace {

using namespace Oru;

// Checks table-driven byte mappings against a Python model run as a separate process, and against
// values worked by hand. A test writes job lines that name an output file each, RunModel runs the
// script over them, and the test reads those files back from the scratch directory, so RunModel
// must come before the reads. Pictures come from MakeImage with seeded random bytes, and Rows
// strips the line padding so that pictures can be compared. In the view operations status 0 means
// done and 4 means a format or table shape was refused.
const std::string kModel = std::string(MIVO_SOURCE_DIR) + "/imaging/colorcorrect/tests/lut_model.py";

// The probe for numpy and OpenCV runs once per process, as its result is static. A failed ASSERT
// leaves only this function, not the test that called it, so the caller goes on to read its result
// files even then.
void RunModel(const std::string& jobs, const std::string& name) {
    static const bool haveOracle = mivo::testing::Run("/usr/bin/python3 -c 'import numpy, cv2'").exitCode == 0;
    ASSERT_TRUE(haveOracle) << "/usr/bin/python3 with numpy and OpenCV (python3-opencv) is an oracle of this test";
    const std::string path = mivo::testing::ScratchPath(name);
    mivo::testing::WriteFileBytes(path, std::vector<uint8_t>(jobs.begin(), jobs.end()));
    const auto r = mivo::testing::Run("/usr/bin/python3 " + kModel + " " + path);
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// A packed picture of its own memory, random bytes.
std::unique_ptr<Image> MakeImage(uint32_t w, uint32_t h, AggregateChannelSamplingEnum sampling, uint32_t seed,
                                 ColorSpaceEnum space = ColorSpaceYCrCb) {
    // Component order follows the colour space: RGB order for RGB, Cb-Y-Cr order for the rest. The
    // tests rely on that order when they pick a table by byte position.
    const ImageDescriptor d(w, h, space, sampling, space == ColorSpaceRGB ? OrderRGB : OrderCbYCr, Packed, Progressive,
                            FieldPackingDefault, TopDown, 1.0f, Straight);
    auto im = std::make_unique<Image>(d, 64, 16);
    std::mt19937 rng(seed);
    // Fills the whole memory of each channel, line padding included; a channel without a pointer
    // is skipped. The same size, format and seed give the same bytes again, which the in-place
    // check relies on.
    for (uint32_t c = 0; c < im->GetNumberOfChannels(); ++c)
        if (uint8_t* p = im->GetMemoryPointer(c))
            for (uint32_t i = 0; i < im->GetMemorySize(c); ++i) p[i] = uint8_t(rng());
    return im;
}

// The colour plane's rows (2 bytes a pixel) and the alpha plane's (1 byte), `w` pixels a row.
std::vector<uint8_t> Rows(const Image& im, uint32_t channel, uint32_t bytes) {
    std::vector<uint8_t> v;
    const uint8_t* p = im.GetMemoryPointer(channel);
    // Steps by the pitch but copies only `bytes` of each line, so row y of the result starts at y
    // * bytes whatever the pitch was.
    for (uint32_t y = 0; y < im.GetHeight(); ++y) v.insert(v.end(), p + size_t(y) * im.GetPitch(channel), p + size_t(y) * im.GetPitch(channel) + bytes);
    return v;
}

TEST(LookUpTable, ShapesEntriesAndCopies) {
    struct Shape {
        uint32_t n, m, bits, wantBits, wantBytes;
    };
    // Requested bits are limited to 1..32 (0 becomes 1, 40 becomes 32), and an entry takes 1, 2 or
    // 4 bytes: 12 bits need 2, 24 bits need 4. The identity is cut to whole bytes, not to the
    // bits, so the 1-bit table still holds 0..15.
    for (const Shape& s : {Shape{1, 256, 8, 8, 1}, Shape{4, 256, 8, 8, 1}, Shape{2, 16, 0, 1, 1}, Shape{1, 8, 24, 24, 4},
                           Shape{1, 8, 40, 32, 4}, Shape{1, 8, 12, 12, 2}, Shape{1, 300, 8, 8, 1}}) {
        SCOPED_TRACE(std::to_string(s.bits) + " bits");
        LookUpTable t(s.n, s.m, s.bits);
        EXPECT_EQ(t.GetNumberOfLUTs(), s.n);
        EXPECT_EQ(t.GetNumberOfLUTentries(), s.m);
        EXPECT_EQ(t.GetNumberOfBitsPerEntry(), s.wantBits);
        EXPECT_EQ(t.GetNumberOfBytesPerEntry(), s.wantBytes);
        // Identity, truncated to the entry width.
        for (uint32_t i = 0; i < s.m; ++i)
            ASSERT_EQ(t.GetLUT(s.n - 1, i), uint32_t(i & ((uint64_t(1) << (8 * s.wantBytes)) - 1))) << i;
        EXPECT_EQ(t.GetLUT(s.n, 0), 0u);
        EXPECT_EQ(t.GetPointerToLUT(s.n), nullptr);
        ASSERT_NE(t.GetPointerToLUT(0), nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(t.GetPointerToLUT(0)) % 128, 0u);
    }
    LookUpTable t;
    // A default table has 256 entries, so entry 299 is out of range and reads as 0. The 300-entry
    // table below does have it, and stores 299 - 256 = 43.
    EXPECT_EQ(t.GetLUT(0, 299), 0u);
    // An 8-bit entry keeps the low byte: 300 - 256 = 44.
    t.SetLUT(0, 7, 300);
    EXPECT_EQ(t.GetLUT(0, 7), 44u);
    t.SetLUT(1, 7, 9);  // no table 1
    t.SetLUT(0, 256, 9);  // no entry 256
    LookUpTable wide(1, 300, 8);
    EXPECT_EQ(wide.GetLUT(0, 299), 43u);
    // Copies own their entries: changing one leaves the other; assignment releases the old tables.
    LookUpTable copy(t);
    copy.SetLUT(0, 7, 1);
    EXPECT_EQ(t.GetLUT(0, 7), 44u);
    // Starts with a different count, length and width, so the assignment has to take over the
    // shape of the source as well as its entries.
    LookUpTable assigned(3, 16, 16);
    assigned = copy;
    EXPECT_EQ(assigned.GetNumberOfLUTs(), 1u);
    EXPECT_EQ(assigned.GetLUT(0, 7), 1u);
    assigned = assigned;
    EXPECT_EQ(assigned.GetLUT(0, 7), 1u);
    // Init gives the object a new shape and the identity again; the earlier entries are gone.
    assigned.Init(2, 4, 8);
    EXPECT_EQ(assigned.GetLUT(1, 3), 3u);
    // Single values through a table the caller holds.
    const uint16_t sixteen[3] = {5, 60000, 7};
    const uint32_t thirtyTwo[2] = {1, 4000000000u};
    // The pointer type selects the entry width. 4000000000 does not fit a signed 32-bit integer,
    // so the result must be carried as unsigned.
    EXPECT_EQ(t.Do(t.GetPointerToLUT(0), 7), 44u);
    EXPECT_EQ(t.Do(sixteen, 1), 60000u);
    EXPECT_EQ(t.Do(thirtyTwo, 1), 4000000000u);
}

TEST(LookUpTable, CurveFills) {
    // `type` goes to the model as a number and is cast to TypeOfGamma for the table, so the script
    // and the enum must number the curves alike.
    struct Fill {
        uint32_t type, bits;
        double start, end;
    };
    const std::vector<Fill> fills = {{0, 8, 0, 1},   {1, 8, 0, 1},    {2, 8, 0, 1},     {3, 8, 0, 1},  {4, 8, 0, 1},
                                     {5, 8, 0, 1},   {9, 8, 0, 1},    {2, 16, 0, 1},    {3, 16, 0, 1}, {0, 32, 0, 1},
                                     {2, 32, 0, 1},  {0, 8, 0, 0.5},  {2, 8, 0.25, 0.75}, {3, 12, 0.1, 0.9},
                                     {2, 8, 0.5, 0.5}};
    std::string jobs;
    auto out = [](size_t i) { return mivo::testing::ScratchPath("gamma_" + std::to_string(i) + ".bin"); };
    // std::to_string writes six decimals. The bounds used here have at most two, so the model
    // reads the same start and end; a bound with more digits would be rounded on the way.
    for (size_t i = 0; i < fills.size(); ++i)
        jobs += "gamma " + out(i) + " " + std::to_string(fills[i].type) + " " + std::to_string(fills[i].bits) + " 256 " +
                std::to_string(fills[i].start) + " " + std::to_string(fills[i].end) + "\n";
    // All fills go through one run of the script, so Python starts once and not fifteen times.
    RunModel(jobs, "gamma_jobs.txt");
    for (size_t i = 0; i < fills.size(); ++i) {
        const Fill& f = fills[i];
        SCOPED_TRACE("type " + std::to_string(f.type) + " bits " + std::to_string(f.bits) + " " + std::to_string(f.start) +
                     ".." + std::to_string(f.end));
        LookUpTable t(1, 256, f.bits);
        t.SetLUTtoGammaCorrect(0, TypeOfGamma(f.type), f.start, f.end);
        const auto want = mivo::testing::ReadFileBytes(out(i));
        // The model writes each entry as a uint32 whatever the table's width: 256 * 4 = 1024
        // bytes.
        ASSERT_EQ(want.size(), 1024u);
        for (uint32_t j = 0; j < 256; ++j) {
            uint32_t w;
            std::memcpy(&w, &want[4 * j], 4);
            ASSERT_EQ(t.GetLUT(0, j), w) << "entry " << j;
        }
    }
    // Entries worked by hand from the curves.
    LookUpTable t(1, 256, 8);
    t.SetLUTtoGammaCorrect(0, Gamma709, 0, 1);
    // Entry 128: 128 / 255 = 0.502, and 1.099 * 0.502^0.45 - 0.099 = 0.707, which times 255 is
    // 180.3 and is stored as 180. Times 65535 the same value gives the 46329 expected of the
    // 16-bit table.
    for (auto [j, v] : {std::pair{16u, 55u}, {64u, 125u}, {128u, 180u}, {192u, 221u}, {255u, 255u}}) EXPECT_EQ(t.GetLUT(0, j), v);
    t.SetLUTtoGammaCorrect(0, Gamma709Inverse, 0, 1);
    // Results are rounded to the nearest: entry 192 gives ((0.753 + 0.099) / 1.099)^(1 / 0.45) =
    // 0.568, times 255 is 144.8, expected as 145.
    for (auto [j, v] : {std::pair{16u, 4u}, {64u, 20u}, {128u, 67u}, {192u, 145u}, {255u, 255u}}) EXPECT_EQ(t.GetLUT(0, j), v);
    EXPECT_DOUBLE_EQ(t.GetGammaCurve().GetExponent(), 1.0 / 0.45);
    LookUpTable sixteen(1, 256, 16), wide(1, 256, 32);
    sixteen.SetLUTtoGammaCorrect(0, Gamma709, 0, 1);
    EXPECT_EQ(sixteen.GetLUT(0, 128), 46329u);
    EXPECT_EQ(sixteen.GetLUT(0, 255), 65535u);
    wide.SetLUTtoGammaCorrect(0, GammaIdentity, 0, 1);
    // The full 32-bit range divides evenly: 4294967295 / 255 = 16843009, so entry 1 is exact. A
    // float in the calculation would lose these low digits.
    EXPECT_EQ(wide.GetLUT(0, 1), 16843009u);
    EXPECT_EQ(wide.GetLUT(0, 255), 4294967295u);

    // No infinity or NaN reaches a conversion: an end below the start keeps the table, a curve
    // answering NaN gives the start value, huge and NaN bounds change nothing or fill safely.
    LookUpTable u(1, 256, 8);
    u.SetLUT(0, 3, 99);
    // The reversed range leaves the entries alone, here the 99 set above, yet the curve object
    // still changes to Gamma709.
    u.SetLUTtoGammaCorrect(0, Gamma709, 0.75, 0.25);
    EXPECT_EQ(u.GetLUT(0, 3), 99u);
    EXPECT_EQ(u.GetGammaCurve().GetType(), Gamma709);
    u.SetLUTbyFunction(0, [](double) { return std::nan(""); }, 0.5, 1);
    // The start value is 0.5 * 255 = 127.5 and 127 is expected, so here the fraction is dropped.
    EXPECT_EQ(u.GetLUT(0, 200), 127u);
    EXPECT_EQ(u.GetLUT(0, 10), 127u);
    // The entries are not looked at after these two calls; they only have to return without a
    // failed conversion.
    u.SetLUTbyFunction(0, [](double x) { return x; }, std::nan(""), INFINITY);
    u.SetLUTbyFunction(0, [](double x) { return x; }, -1e300, 1e300);
    u.SetLUTtoGammaCorrect(5, Gamma709, 0, 1);  // no table 5: the curve is still set
    EXPECT_EQ(u.GetGammaCurve().GetType(), Gamma709);
}

TEST(LookUpTable, ViewsAgainstOpenCv) {
    // Random tables over a 4:2:2:4 pair of 37 x 5 (36 pixels mapped: the odd last one stays).
    LookUpTable t(4, 256, 8);
    std::mt19937 rng(3);
    std::vector<uint8_t> tables(1024);
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t i = 0; i < 256; ++i) {
            tables[k * 256 + i] = uint8_t(rng());
            t.SetLUT(k, i, tables[k * 256 + i]);
        }
    auto src = MakeImage(40, 5, Sampling4224, 1), dst = MakeImage(40, 5, Sampling4224, 2);
    // The source view is 37 pixels wide and the destination 40, so the narrower one sets the
    // mapped width. Chroma is shared by two pixels, hence 36 colour pixels or 72 bytes a row,
    // while alpha has no pairs and covers 37.
    ImageView sv(src.get(), Rectangle(0, 0, 37, 5), WholeFrame), dv(dst.get());
    // Kept to show that bytes 72..79 of each destination row are not written.
    const auto dstBefore = Rows(*dst, 0, 80);
    ASSERT_EQ(t.Do(sv, dv, IntegerSimd), 0);
    auto in = Rows(*src, 0, 72), alpha = Rows(*src, 3, 37);
    in.insert(in.end(), alpha.begin(), alpha.end());
    // cv2.LUT of 36 x 5 colour pixels and 37 x 5 alpha bytes: the model needs whole pairs, so alpha
    // is compared separately.
    std::vector<uint8_t> colourOnly = Rows(*src, 0, 72), a36 = Rows(*src, 3, 36);
    colourOnly.insert(colourOnly.end(), a36.begin(), a36.end());
    const std::string inPath = mivo::testing::ScratchPath("lut_in.bin"), tPath = mivo::testing::ScratchPath("lut_t.bin"),
                      outPath = mivo::testing::ScratchPath("lut_out.bin");
    mivo::testing::WriteFileBytes(inPath, colourOnly);
    mivo::testing::WriteFileBytes(tPath, tables);
    RunModel("lut " + inPath + " " + tPath + " " + outPath + "\n", "lut_jobs.txt");
    const auto want = mivo::testing::ReadFileBytes(outPath);
    ASSERT_EQ(want.size(), colourOnly.size());
    const auto got = Rows(*dst, 0, 80), gotAlpha = Rows(*dst, 3, 40);
    for (uint32_t y = 0; y < 5; ++y) {
        for (uint32_t x = 0; x < 72; ++x) ASSERT_EQ(got[y * 80 + x], want[y * 72 + x]) << y << "," << x;
        for (uint32_t x = 72; x < 80; ++x) ASSERT_EQ(got[y * 80 + x], dstBefore[y * 80 + x]) << y << "," << x;
        // The model's file holds the colour rows first, 72 * 5 = 360 bytes, then 36 alpha bytes a
        // row.
        for (uint32_t x = 0; x < 36; ++x) ASSERT_EQ(gotAlpha[y * 40 + x], want[360 + y * 36 + x]) << y << "," << x;
        // Pixel 36 has no partner and is not in the model's data. Table 3 starts at 3 * 256 = 768
        // in the flat array, so its value is looked up directly.
        EXPECT_EQ(gotAlpha[y * 40 + 36], tables[768 + alpha[y * 37 + 36]]);  // alpha covers the whole width
    }
    // Three or five tables leave the alpha plane; a 4:2:2 side has none; other formats are refused;
    // tables narrower than 8 bits or shorter than 256 entries are refused.
    for (uint32_t n : {3u, 5u}) {
        LookUpTable other(n, 256, 8);
        auto d = MakeImage(40, 5, Sampling4224, 4);
        ImageView v(d.get());
        const auto before = Rows(*d, 3, 40);
        ASSERT_EQ(other.Do(sv, v, FloatingPointScalar), 0);
        EXPECT_EQ(Rows(*d, 3, 40), before);
        EXPECT_EQ(Rows(*d, 0, 72), Rows(*src, 0, 72));  // identity tables
    }
    auto plain = MakeImage(40, 5, Sampling422, 5), rgb = MakeImage(40, 5, Sampling4444, 6, ColorSpaceRGB),
         full = MakeImage(40, 5, Sampling4444, 7);
    ImageView pv(plain.get()), rv(rgb.get()), fv(full.get());
    EXPECT_EQ(t.Do(sv, pv, IntegerSimd), 0);
    EXPECT_EQ(t.Do(rv, dv, IntegerSimd), 4);
    EXPECT_EQ(t.Do(sv, fv, IntegerSimd), 4);
    // Four bits are too narrow for a byte result, and with 100 entries a source byte of 100 or
    // more would index past the end.
    LookUpTable narrow(4, 256, 4), shortTables(4, 100, 8);
    EXPECT_EQ(narrow.Do(sv, dv, IntegerSimd), 4);
    EXPECT_EQ(shortTables.Do(sv, dv, IntegerSimd), 4);
    // In place equals separate.
    auto same = MakeImage(40, 5, Sampling4224, 1);
    // Seed 1 and the same size repeat the bytes of src. dst still holds the first result, because
    // the later calls on dv were refused; a successful call on dv in between would break the
    // comparison.
    ImageView same1(same.get(), Rectangle(0, 0, 37, 5), WholeFrame);
    ASSERT_EQ(t.Do(same1, same1, IntegerSimd), 0);
    EXPECT_EQ(Rows(*same, 0, 72), Rows(*dst, 0, 72));
}

TEST(LookUpTable, ComponentAndAlpha) {
    // 65536 entries are one for each pair of component and alpha: the index is component * 256 +
    // alpha, so component 2 with alpha 3 reads entry 515.
    LookUpTable t(3, 65536, 8);
    std::mt19937 rng(8);
    for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t i = 0; i < 65536; ++i) t.SetLUT(k, i, uint8_t(rng()));
    // Pitches are in bytes and larger than the data: 7 pixels take 14 of 32 colour bytes and 7 of
    // 9 alpha bytes. The odd width leaves one pixel without a partner.
    const uint32_t w = 7, h = 3, cp = 32, ap = 9;
    std::vector<uint8_t> colour(cp * h), alpha(ap * h), outColour(cp * h, 0xEE), outAlpha(ap * h, 0xEE);
    for (auto& b : colour) b = uint8_t(rng());
    for (auto& b : alpha) b = uint8_t(rng());
    ASSERT_EQ(t.Do_ButUseComponentAndAlphaYCrCb4224(reinterpret_cast<const uint32_t*>(colour.data()), alpha.data(),
                                                    reinterpret_cast<uint32_t*>(outColour.data()), outAlpha.data(), w,
                                                    h, cp, ap, cp, ap),
              0);
    const uint8_t* T[3] = {t.GetPointerToLUT(0), t.GetPointerToLUT(1), t.GetPointerToLUT(2)};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(outAlpha[y * ap + x], alpha[y * ap + x]);
        for (uint32_t x = 0; x + 1 < w; x += 2) {
            const uint8_t* s = &colour[y * cp + 2 * x];
            const uint8_t* d = &outColour[y * cp + 2 * x];
            // Cb, the first Y and Cr use the alpha of the pair's first pixel; only the second Y
            // uses a1. Both Y bytes go through table 1.
            const uint32_t a0 = alpha[y * ap + x], a1 = alpha[y * ap + x + 1];
            EXPECT_EQ(d[0], T[0][s[0] * 256 + a0]);
            EXPECT_EQ(d[1], T[1][s[1] * 256 + a0]);
            EXPECT_EQ(d[2], T[2][s[2] * 256 + a0]);
            EXPECT_EQ(d[3], T[1][s[3] * 256 + a1]);
        }
        EXPECT_EQ(outColour[y * cp + 12], 0xEE);  // the odd last pixel
    }
    // Tables shorter than 65536 entries: nothing written.
    LookUpTable small(3, 256, 8);
    std::vector<uint8_t> untouched(cp * h, 0xEE), untouchedAlpha(ap * h, 0xEE);
    // The status is 0 even though nothing is written, so a caller cannot tell from it that the
    // tables were too short. The 0xEE fill shows it instead.
    EXPECT_EQ(small.Do_ButUseComponentAndAlphaYCrCb4224(reinterpret_cast<const uint32_t*>(colour.data()), alpha.data(),
                                                        reinterpret_cast<uint32_t*>(untouched.data()),
                                                        untouchedAlpha.data(), w, h, cp, ap, cp, ap),
              0);
    EXPECT_EQ(untouched, std::vector<uint8_t>(cp * h, 0xEE));
    EXPECT_EQ(untouchedAlpha, std::vector<uint8_t>(ap * h, 0xEE));
}

TEST(InvertLUT, TablesAndViews) {
    InvertLUT inv;
    // Chroma becomes 256 - x, which keeps the neutral 128 in place; x = 0 would give 256 and is
    // held at 255.
    for (auto [x, v] : {std::pair{0u, 255u}, {1u, 255u}, {16u, 240u}, {128u, 128u}, {240u, 16u}, {255u, 1u}}) {
        EXPECT_EQ(inv.GetLUT(0, x), v);
        EXPECT_EQ(inv.GetLUT(2, x), v);
    }
    // Luma becomes 250 - x, held at 0: 235 gives 15, and 250 and 255 both give 0.
    for (auto [x, v] : {std::pair{0u, 250u}, {16u, 234u}, {128u, 122u}, {235u, 15u}, {250u, 0u}, {255u, 0u}})
        EXPECT_EQ(inv.GetLUT(1, x), v);
    for (uint32_t x = 0; x < 256; ++x) {
        ASSERT_EQ(inv.GetLUT(3, x), x);
        // Twice: chroma 1..255 and luma 0..250 come back; chroma 0 as 1, luma above 250 as 250.
        ASSERT_EQ(inv.GetLUT(0, inv.GetLUT(0, x)), x == 0 ? 1u : x);
        // Inputs above 250 all map to 0, and 0 maps back to 250, so the second pass cannot restore
        // them.
        ASSERT_EQ(inv.GetLUT(1, inv.GetLUT(1, x)), x > 250 ? 250u : x);
    }
    InvertLUT changed = inv;
    // Table 3 inverts as plain 255 - x, unlike chroma and luma. Switching channel 1 off brings its
    // identity back, and channel 7 does not exist, so that call must change nothing.
    changed.SetInvert(InvertLUT::Channel3, true);
    changed.SetInvert(InvertLUT::Channel1, false);
    changed.SetInvert(InvertLUT::WhichChannelEnum(7), true);
    for (uint32_t x = 0; x < 256; ++x) {
        ASSERT_EQ(changed.GetLUT(3, x), 255 - x);
        ASSERT_EQ(changed.GetLUT(1, x), x);
        ASSERT_EQ(changed.GetLUT(0, x), inv.GetLUT(0, x));
    }
    EXPECT_EQ(inv.GetLUT(3, 0), 0u);  // the copy's tables are its own
    // Views: alpha copied through the identity table 3; other formats refused.
    auto src = MakeImage(16, 3, Sampling4224, 9), dst = MakeImage(16, 3, Sampling4224, 10),
         rgb = MakeImage(16, 3, Sampling4444, 11, ColorSpaceRGB);
    ImageView sv(src.get()), dv(dst.get()), rv(rgb.get());
    ASSERT_EQ(inv.Do(sv, dv, IntegerSimd), 0);
    EXPECT_EQ(Rows(*dst, 3, 16), Rows(*src, 3, 16));
    const auto s = Rows(*src, 0, 32), d = Rows(*dst, 0, 32);
    // Byte 0 of each group of four uses table 0, byte 2 table 2, and the odd bytes table 1. A row
    // is 32 bytes, a multiple of 4, so i % 4 stays right across the joined rows.
    for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(d[i], inv.GetLUT(i % 4 == 0 ? 0 : i % 4 == 2 ? 2 : 1, s[i])) << i;
    EXPECT_EQ(inv.Do(rv, dv, IntegerSimd), 4);
    EXPECT_EQ(inv.Do(sv, rv, IntegerSimd), 4);
}

TEST(LookUpTable3D, IdentityPitchesAndBounds) {
    LookUpTable3D t;
    ASSERT_NE(t.GetTable(), nullptr);
    EXPECT_EQ(t.GetNumberOfEntries(), 1u << 24);
    EXPECT_EQ(t.GetBitsPerComponent(), 8u);
    // 360 pixels a line, 359 of them mapped, 3 lines (client pitches of any byte count: client_pitch_test).
    const uint32_t w = 359, h = 3;
    std::vector<uint32_t> src(360 * h + 1), dst(360 * h + 1, 0xDEADBEEF);
    std::mt19937 rng(12);
    for (auto& p : src) p = rng();
    ASSERT_EQ(t.Do(src.data(), dst.data(), w, h, 1440, 1440), 0);
    for (uint32_t y = 0; y < h; ++y) {
        // Only the low 24 bits index the table, so the identity returns the source with its top
        // byte cleared. The last pixel of each line keeps its 0xDEADBEEF mark.
        for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(dst[y * 360 + x], src[y * 360 + x] & 0xFFFFFF) << y << "," << x;
        EXPECT_EQ(dst[y * 360 + 359], 0xDEADBEEFu);
    }
    // A mapping of one's own, and a copy that keeps it while the original changes.
    t.GetTable()[0x123456] = 0xAABBCCDD;
    LookUpTable3D copy = t;
    t.GetTable()[0x123456] = 7;
    // The top byte 0xFF is dropped to reach entry 0x123456, but the entry comes back whole, its
    // own top byte 0xAA included.
    uint32_t p = 0xFF123456, q = 0;
    ASSERT_EQ(copy.Do(&p, &q, 1, 1, 4, 4), 0);
    EXPECT_EQ(q, 0xAABBCCDDu);
    // A width or height above 2^31 would turn negative as a signed 32-bit number and must be
    // rejected before a pixel is touched.
    EXPECT_EQ(t.Do(&p, &q, 0x80000001u, 1, 4, 4), -1);
    EXPECT_EQ(t.Do(&p, &q, 1, 0x80000001u, 4, 4), -1);
    q = 5;
    // A zero size is a success that writes nothing, so q keeps the 5 set just before.
    EXPECT_EQ(t.Do(&p, &q, 1, 0, 4, 4), 0);
    EXPECT_EQ(t.Do(&p, &q, 0, 1, 4, 4), 0);
    EXPECT_EQ(q, 5u);
    copy = t;
    ASSERT_EQ(copy.Do(&p, &q, 1, 1, 4, 4), 0);
    EXPECT_EQ(q, 7u);
}

TEST(Posterize, RulesAgainstTheModel) {
    const double levels[] = {1, 2.5, 4, 8, 100, 254, 255};
    std::string jobs;
    auto out = [](const std::string& rule, size_t i) {
        return mivo::testing::ScratchPath("posterize_" + rule + "_" + std::to_string(i) + ".bin");
    };
    for (size_t i = 0; i < std::size(levels); ++i)
        for (const char* rule : {"float", "fixed", "lut"})
            jobs += std::string("posterize ") + out(rule, i) + " " + rule + " " + std::to_string(levels[i]) + "\n";
    RunModel(jobs, "posterize_jobs.txt");
    // One 4:2:2:4 picture holding every byte value in every byte position of a pair.
    auto src = MakeImage(128, 4, Sampling4224, 13), dst = MakeImage(128, 4, Sampling4224, 14);
    // Each row shifts the values by one, so in four rows a value visits all four positions: 5 is
    // at position 1 in row 0, 0 in row 1, 3 in row 2 and 2 in row 3.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t i = 0; i < 256; ++i) src->GetMemoryPointer(0)[y * src->GetPitch(0) + i] = uint8_t(i + y);
    ImageView sv(src.get()), dv(dst.get());
    for (size_t i = 0; i < std::size(levels); ++i) {
        Posterize p;
        ASSERT_EQ(p.SetLevels(levels[i]), 0);
        PosterizeLUT lut;
        ASSERT_EQ(lut.SetLevels(levels[i]), 0);
        struct Run {
            std::string rule;
            std::function<int32_t()> run;
        };
        // Each run overwrites dst and is compared before the next. The style values 9 and 5 must
        // follow the float and the fixed rule; the table version has a rule of its own.
        const Run runs[] = {{"float", [&] { return p.Do(sv, dv, FloatingPointScalar); }},
                            {"fixed", [&] { return p.Do(sv, dv, FixedPointScalar); }},
                            {"float", [&] { return p.Do(sv, dv, ProcessingStyleEnum(9)); }},
                            {"fixed", [&] { return p.Do(sv, dv, ProcessingStyleEnum(5)); }},
                            {"lut", [&] { return lut.Do(sv, dv, IntegerSimd); }}};
        for (const Run& r : runs) {
            SCOPED_TRACE(r.rule + " levels " + std::to_string(levels[i]));
            const auto want = mivo::testing::ReadFileBytes(out(r.rule, i));
            ASSERT_EQ(r.run(), 0);
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t k = 0; k < 256; ++k) {
                    const uint8_t b = src->GetMemoryPointer(0)[y * src->GetPitch(0) + k];
                    // The model's file has 256 bytes per channel in the order 0, 1, 2, indexed by
                    // the source byte; both luma positions share channel 1.
                    const uint32_t channel = k % 4 == 0 ? 0 : k % 4 == 2 ? 2 : 1;
                    ASSERT_EQ(dst->GetMemoryPointer(0)[y * dst->GetPitch(0) + k], want[channel * 256 + b])
                        << "byte " << int(b) << " channel " << channel;
                }
        }
    }
}

TEST(Posterize, LevelsValuesAndAlpha) {
    Posterize p;
    PosterizeLUT lut;
    EXPECT_EQ(p.GetLevels(Posterize::Channel1), 255.0);
    // -1 reports a level outside 1..255, yet the nearest limit is stored: 0.5 leaves 1 and 300
    // leaves 255.
    EXPECT_EQ(p.SetLevels(0.5), -1);
    EXPECT_EQ(p.GetLevels(Posterize::Channel2), 1.0);
    EXPECT_EQ(p.SetLevels(300), -1);
    EXPECT_EQ(p.GetLevels(Posterize::Channel0), 255.0);
    EXPECT_EQ(p.SetLevels(1), 0);
    EXPECT_EQ(p.SetLevels(255), 0);
    // There is no channel 3 in Posterize, so setting it fails and reading it gives -1.0, which is
    // not a valid level. PosterizeLUT does have one.
    EXPECT_EQ(p.SetLevels(Posterize::WhichChannelEnum(3), 4), -1);
    EXPECT_EQ(p.GetLevels(Posterize::WhichChannelEnum(3)), -1.0);
    EXPECT_EQ(lut.GetLevels(PosterizeLUT::Channel3), 255.0);
    EXPECT_EQ(lut.GetLevels(PosterizeLUT::WhichChannelEnum(4)), -1.0);
    // The level of channel 3 is stored and can be read back, but its table must stay the identity,
    // as the loop below checks.
    EXPECT_EQ(lut.SetLevels(PosterizeLUT::Channel3, 9), 0);
    EXPECT_EQ(lut.GetLevels(PosterizeLUT::Channel3), 9.0);
    // A new PosterizeLUT is the identity (255 levels); its table 3 always is.
    for (uint32_t x = 0; x < 256; ++x)
        for (uint32_t k = 0; k < 4; ++k) ASSERT_EQ(lut.GetLUT(k, x), x);

    // Values worked by hand: one pixel pair (Cb, Y0, Cr, Y1) through each.
    auto pair = [](auto& effect, ProcessingStyleEnum style, std::array<uint8_t, 4> in) {
        auto s = MakeImage(2, 1, Sampling422, 1), d = MakeImage(2, 1, Sampling422, 2);
        std::memcpy(s->GetMemoryPointer(0), in.data(), 4);
        ImageView sv(s.get()), dv(d.get());
        EXPECT_EQ(effect.Do(sv, dv, style), 0);
        std::array<uint8_t, 4> o;
        std::memcpy(o.data(), d->GetMemoryPointer(0), 4);
        return o;
    };
    using A = std::array<uint8_t, 4>;
    p.SetLevels(1);
    // One level means a step of 255. Luma counts from 16: 143 is 127 / 255 = 0.498 steps away and
    // falls to 16, 144 is 0.502 away and rises to 16 + 255, held at 255. Both chroma ends are
    // under half a step from 128.
    EXPECT_EQ(pair(p, FloatingPointScalar, {0, 143, 255, 144}), (A{128, 16, 128, 255}));
    p.SetLevels(255);
    // With a step of 1 the bytes still move when they lie below the centre (128 or 16). Adding 0.5
    // and cutting towards zero, twice, shifts negative distances up: 100 is -28, then -27, then
    // -26, giving 102.
    EXPECT_EQ(pair(p, FloatingPointScalar, {100, 0, 0, 15}), (A{102, 2, 2, 16}));
    EXPECT_EQ(pair(p, FixedPointScalar, {100, 0, 0, 15}), (A{102, 2, 2, 16}));
    p.SetLevels(100);
    EXPECT_EQ(pair(p, FloatingPointScalar, {20, 16, 20, 16})[0], 24);
    // The fixed-point rule differs by one from the float rule here, so the two styles cannot share
    // expected values.
    EXPECT_EQ(pair(p, FixedPointScalar, {20, 16, 20, 16})[0], 25);
    lut.SetLevels(4);
    // The table rounds to the nearest on both sides of the centre. With a step of 63.75, chroma 0
    // is two steps below 128 and gives 0, where the float rule below stops one step down, at 65.
    EXPECT_EQ(pair(lut, IntegerSimd, {0, 100, 100, 200}), (A{0, 80, 128, 207}));
    EXPECT_EQ(pair(lut, IntegerSimd, {200, 16, 200, 16})[0], 192);
    p.SetLevels(4);
    EXPECT_EQ(pair(p, FloatingPointScalar, {0, 100, 100, 200}), (A{65, 80, 128, 207}));
    lut.SetLevels(8);
    p.SetLevels(8);
    // The step is 31.875 and 100 lies 0.88 steps below 128. The table rounds that to one step, 96;
    // the float rule cuts -0.88 + 0.5 to zero and stays at 128.
    EXPECT_EQ(pair(lut, IntegerSimd, {100, 16, 100, 16})[0], 96);
    EXPECT_EQ(pair(p, FloatingPointScalar, {100, 16, 100, 16})[0], 128);

    // Alpha: Posterize leaves the destination's, PosterizeLUT copies the source's.
    auto src = MakeImage(8, 2, Sampling4224, 20), d1 = MakeImage(8, 2, Sampling4224, 21),
         d2 = MakeImage(8, 2, Sampling4224, 22), rgb = MakeImage(8, 2, Sampling4444, 23, ColorSpaceRGB);
    ImageView sv(src.get()), v1(d1.get()), v2(d2.get()), rv(rgb.get());
    const auto before = Rows(*d1, 3, 8);
    ASSERT_EQ(p.Do(sv, v1, FloatingPointScalar), 0);
    EXPECT_EQ(Rows(*d1, 3, 8), before);
    ASSERT_EQ(lut.Do(sv, v2, FloatingPointScalar), 0);
    EXPECT_EQ(Rows(*d2, 3, 8), Rows(*src, 3, 8));
    EXPECT_EQ(p.Do(rv, v1, FloatingPointScalar), 4);
    EXPECT_EQ(lut.Do(sv, rv, FloatingPointScalar), 4);
}

}  // namespace
