// The whole-pixel blend forms: worked values, every level against the scalar forms where they must
// agree, and the rounded-weight forms against a model of their rule written from its description.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "imaging/composite/overlay/blend_rgb0.h"
#include "imaging/composite/overlay/blend_yuv0.h"
#include "platform/win32/cpu.h"

namespace {

using namespace overlay;
using win32::CpuLevel;

// Levels above the running processor's own are left out, since their instructions could not be
// executed there.
std::vector<CpuLevel> Levels() {
    std::vector<CpuLevel> v;
    for (CpuLevel l : {CpuLevel::Scalar, CpuLevel::Isse, CpuLevel::Sse, CpuLevel::Sse2})
        if (l <= win32::GetCpuInfo().level) v.push_back(l);
    return v;
}

// The range covers every product of two bytes. Because 255 is odd, no quotient falls exactly on a
// half. The second loop takes in negative multiples, which must come back exactly: -255 gives t =
// -127, then -128 >> 8 = -1.
TEST(OverlayBlendKernels, Scale255IsNearestOverTheProductRange) {
    for (int32_t s = 0; s <= 255 * 255; ++s) ASSERT_EQ(Scale255(s), int32_t(std::floor(s / 255.0 + 0.5))) << s;
    for (int32_t k = -255; k <= 255; ++k) ASSERT_EQ(Scale255(255 * k), k);
}

// The weight of the vector forms, from its description: a x 255 / (ao + 0.0001) in single
// precision, to nearest with ties to even.
int32_t ModelWeight(int32_t a, int32_t ao) {
    if (ao == 0) return 0;
    // The volatile store forces single precision even if the expression is evaluated wider. The
    // small addend pulls exact halves down: alpha 1 with ao 2 gives 127.4936, so 127, where plain
    // 127.5 would round to even 128.
    volatile float q = float(a * 255) / (float(ao) + 0.0001f);
    return int32_t(std::nearbyint(q));
}

// Runs through all 65536 alpha pairs. The combined alpha is never below a, so neither weight
// exceeds 255.
TEST(OverlayBlendKernels, RoundedWeightsAreTheTruncatedOnesOrOneMore) {
    for (int32_t a = 0; a < 256; ++a)
        for (int32_t b = 0; b < 256; ++b) {
            const int32_t ao = a + b - Scale255(a * b);
            const int32_t w = StraightWeightTruncated(a, ao), wr = StraightWeightRounded(a, ao);
            ASSERT_TRUE(wr - w == 0 || wr - w == 1) << a << " " << b;
            ASSERT_EQ(wr, ModelWeight(a, ao));
        }
}

// One 4:2:2 pair (Cb, Y0, Cr, Y1) with alphas through one form.
std::vector<uint8_t> Pair(Yuv0Row row, std::vector<uint8_t> bg, std::vector<uint8_t> bgA, std::vector<uint8_t> fg,
                          std::vector<uint8_t> fgA, std::vector<uint8_t>* alphaOut = nullptr) {
    std::vector<uint8_t> out(4), outA(2);
    // Width 2 makes exactly one pair, which fills the four sample bytes and two alpha bytes.
    row(out.data(), outA.data(), bg.data(), bgA.data(), fg.data(), fgA.data(), 2);
    if (alphaOut) *alphaOut = outA;
    return out;
}

TEST(OverlayBlendKernels, WorkedValues) {
    // Straight over an opaque background: luma 16 under 235 at a128 (the pair's second pixel) -> 126;
    // Cb 16 under 240 at a64 (its first) -> 72.
    EXPECT_EQ(Pair(yuv0_16_24_scalar, {16, 16, 128, 16}, {0, 0}, {240, 235, 128, 235}, {64, 128})[3], 126);
    // Here the sum is negative: 64 x 112 + 191 x -112 = -14224, which scales to -56, and adding
    // 128 gives 72.
    EXPECT_EQ(Pair(yuv0_16_24_scalar, {16, 16, 128, 16}, {0, 0}, {240, 235, 128, 235}, {64, 128})[0], 72);
    // The same luma premultiplied (126 at a128) gives 126 again.
    EXPECT_EQ(Pair(yuv0_16_24_premul_scalar, {128, 16, 128, 16}, {0, 0}, {128, 126, 128, 126}, {128, 128})[1], 126);
    // a128 over b128: ao 192, w 170; luma 100 under 200 -> 167 in every form.
    std::vector<uint8_t> ao;
    for (Yuv0Row row : {yuv0_24_24_scalar, yuv0_24_24_four_scalar, yuv0_24_24_eight_scalar}) {
        // The difference 100 times weight 170 is 17000, which scales to 67 on top of the
        // background's 100.
        EXPECT_EQ(Pair(row, {128, 100, 128, 100}, {128, 128}, {128, 200, 128, 200}, {128, 128}, &ao)[1], 167);
        EXPECT_EQ(ao[0], 192);
    }
    // a1 over b3: ao 4, weight 63 (scalar) or 64 (vector); luma 16 under 235 -> 70 or 71.
    EXPECT_EQ(Pair(yuv0_24_24_scalar, {128, 16, 128, 16}, {3, 3}, {128, 235, 128, 235}, {1, 1})[1], 70);
    // 64 x 219 = 14016 scales to 55 above 16, while the truncated weight gives 63 x 219 = 13797
    // and only 54.
    EXPECT_EQ(Pair(yuv0_24_24_four_scalar, {128, 16, 128, 16}, {3, 3}, {128, 235, 128, 235}, {1, 1})[1], 71);
    EXPECT_EQ(Pair(yuv0_24_24_eight_scalar, {128, 16, 128, 16}, {3, 3}, {128, 235, 128, 235}, {1, 1})[1], 71);

    // RGB straight: alpha 0 keeps the background (alpha a_b), 255 takes the foreground (alpha 255),
    // both alphas 0 give the background's colour with alpha 0.
    const uint8_t bg[12] = {10, 20, 30, 200, 40, 50, 60, 0, 70, 80, 90, 100};
    const uint8_t fg[12] = {200, 100, 50, 0, 1, 2, 3, 0, 5, 6, 7, 255};
    uint8_t out[12];
    rgb0_32_32_scalar(out, bg, fg, 3);
    const uint8_t want[12] = {10, 20, 30, 200, 40, 50, 60, 0, 5, 6, 7, 255};
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12), std::vector<uint8_t>(want, want + 12));
    // 24-bit foreground over 32 bits: colour copied, alpha 255.
    rgb0_32_24_scalar(out, bg, fg, 2);
    EXPECT_EQ(out[3], 255);
    // Read as three-byte pixels, the second foreground pixel starts at fg[3], which is 0; a
    // four-byte stride would have fetched 1.
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[7], 255);
    // Premultiplied with a colour byte above its alpha: saturated (300 -> 255), not wrapped.
    const uint8_t bgp[4] = {200, 200, 200, 255}, fgp[4] = {173, 10, 0, 10};
    for (CpuLevel level : Levels()) {
        const auto r = SelectRgb0BlendRoutines(level);
        r.Choose(kRgb0_32_32_Premul, 1)(out, bgp, fgp, 1);
        // The background keeps 245 / 255 of 200, which is 192. The sum 365 must stop at 255;
        // wrapping would leave 109.
        EXPECT_EQ(out[0], 255);  // 192 + 173
        EXPECT_EQ(out[1], 202);
    }
    const uint8_t fgy[4] = {128, 240, 128, 240}, fgyA[2] = {10, 10};
    const uint8_t bgy[4] = {128, 235, 128, 235};
    uint8_t outy[4];
    // Both the output alpha and the background alpha are null here, so this form must work without
    // touching either.
    yuv0_16_24_premul_scalar(outy, nullptr, bgy, nullptr, fgy, fgyA, 2);
    EXPECT_EQ(outy[1], 255);  // 240 + 211
}

struct RgbCase {
    Rgb0Form form;
    // The result has the background's pixel size, so bgBytes also sizes and strides the output
    // rows.
    int fgBytes, bgBytes;
    bool premultipliedInput;  // keep colour at or below alpha (valid premultiplied pixels)
};

// Random pictures with alphas that favour 0 and 255.
void Fill(std::vector<uint8_t>& v, std::mt19937& rng) {
    for (auto& b : v) {
        // The low three bits pick the kind of value and bits 8 to 15 supply it, so about a quarter
        // of the bytes are forced to an extreme where the blends have special results.
        const uint32_t r = rng();
        b = (r & 7) == 0 ? 0 : (r & 7) == 1 ? 255 : static_cast<uint8_t>(r >> 8);
    }
}

// The scalar table is the reference for each level. Widths 1 to 33 cover rows shorter than a
// vector step as well as tails of many lengths, and the odd offsets put the rows on unaligned
// addresses.
TEST(OverlayBlendKernels, RgbFormsMatchScalarAtEveryLevel) {
    const RgbCase cases[] = {{kRgb0_24_32_Premul, 4, 3, true}, {kRgb0_24_32, 4, 3, false}, {kRgb0_32_24, 3, 4, false},
                             {kRgb0_32_32_Premul, 4, 4, false}, {kRgb0_32_32, 4, 4, false}};
    const auto scalar = SelectRgb0BlendRoutines(CpuLevel::Scalar);
    // A fixed seed repeats the same pictures on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (CpuLevel level : Levels()) {
        const auto r = SelectRgb0BlendRoutines(level);
        for (const auto& c : cases)
            for (int32_t width = 1; width <= 33; ++width)
                for (int offset : {0, 1, 3}) {
                    std::vector<uint8_t> fg(width * c.fgBytes + offset), bg(width * c.bgBytes + offset);
                    Fill(fg, rng);
                    Fill(bg, rng);
                    // The two buffers start with different fills, so a pixel byte that both forms
                    // skip still shows as a mismatch. The 16 extra bytes catch writes past the
                    // row.
                    std::vector<uint8_t> want(width * c.bgBytes + offset + 16, 0x11), got(want.size(), 0xEE);
                    const Rgb0Row row = r.Choose(c.form, width);
                    // The choice depends on the width too, so both tables are asked with the same
                    // one.
                    scalar.Choose(c.form, width)(want.data() + offset, bg.data() + offset, fg.data() + offset, width);
                    row(got.data() + offset, bg.data() + offset, fg.data() + offset, width);
                    for (size_t i = offset + width * c.bgBytes; i < got.size(); ++i)
                        ASSERT_EQ(got[i], 0xEE) << "form " << c.form << " wrote past width " << width;
                    for (int32_t x = 0; x < width; ++x)
                        for (int k = 0; k < c.bgBytes; ++k) {
                            const size_t i = offset + x * c.bgBytes + k;
                            if (c.form == kRgb0_32_32 && k < 3) {
                                // Every form's weight rule, modelled.
                                const uint8_t* f = &fg[offset + x * 4];
                                const uint8_t* b = &bg[offset + x * 4];
                                const int32_t ao = f[3] + b[3] - Scale255(f[3] * b[3]);
                                const int32_t w = ModelWeight(f[3], ao);
                                // The weights add up to 255, so the sum stays in byte range
                                // without clamping. When both alphas are 0 the weight is 0 and the
                                // background colour remains.
                                ASSERT_EQ(int32_t(want[i]), Scale255(w * f[k] + (255 - w) * b[k]));
                            }
                            ASSERT_EQ(got[i], want[i]) << "form " << c.form << " level " << int(level) << " width "
                                                       << width << " pixel " << x;
                        }
                }
    }
}

// The model of every 4:2:2 form for one row, written from the formulas: (form, rule of weight).
void ModelYuv(Yuv0Form form, int rule, uint8_t* dst, uint8_t* dstA, const uint8_t* bg, const uint8_t* bgA,
              const uint8_t* fg, const uint8_t* fgA, int32_t width) {
    auto clamp = [](int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int32_t x = 0; x < width; ++x) {
        // A null background alpha row stands for an opaque background, for which ao comes to 255
        // whatever a is.
        const int32_t a = fgA[x], b = bgA ? bgA[x] : 255;
        const int32_t ao = a + b - Scale255(a * b);
        // Both expressions give the same number, as no quotient by 255 lies on a half: for 128
        // over 128, 128 + 64 and 256 - 64 are both 192.
        if (dstA) dstA[x] = uint8_t(form == kYuv0_24_24_Premul ? a + Scale255((255 - a) * b) : ao);
    }
    // An odd last pixel still has Cb, Y and Cr, so width 3 takes 7 bytes.
    for (int32_t i = 0; i < 2 * width + (width & 1); ++i) {
        const int k = i & 3;
        // Only the fourth byte of a pair belongs to the odd pixel; bytes 4 to 6 use pixel 2 and
        // byte 7 uses pixel 3.
        const int32_t p = (i / 4) * 2 + (k == 3);
        const int32_t o = (k & 1) ? 16 : 128, a = fgA[p], F = fg[i], B = bg[i];
        if (form == kYuv0_16_24) {
            dst[i] = clamp(o + Scale255((255 - a) * (B - o) + a * (F - o)));
        } else if (form == kYuv0_16_24_Premul || form == kYuv0_24_24_Premul) {
            // F already contains its offset, so only the background's distance from the offset is
            // scaled and added.
            dst[i] = clamp(F + Scale255((255 - a) * (B - o)));
        } else {
            // This branch reads bgA directly, so the straight form with alpha needs a non-null
            // row.
            const int32_t b = bgA[p], ao = a + b - Scale255(a * b);
            const int32_t w = rule == 0 ? StraightWeightTruncated(a, ao) : ModelWeight(a, ao);
            // Rule 2 sums both distances from the offset before one scaling; the other rules scale
            // the step from B to F.
            dst[i] = clamp(rule == 2 ? o + Scale255(w * (F - o) + (255 - w) * (B - o)) : B + Scale255(w * (F - B)));
        }
    }
}

// Each level is held to the model directly, not to the scalar table, so an error shared by all
// levels would still show.
TEST(OverlayBlendKernels, YuvFormsFollowTheirRulesAtEveryLevel) {
    std::mt19937 rng(11);
    const Yuv0Form forms[] = {kYuv0_16_24, kYuv0_16_24_Premul, kYuv0_24_24, kYuv0_24_24_Premul};
    for (CpuLevel level : Levels()) {
        const auto r = SelectYuv0BlendRoutines(level);
        for (Yuv0Form form : forms) {
            for (int32_t width = 1; width <= 35; ++width) {
                for (bool inPlace : {false, true}) {
                    // Only these two forms read background alpha and write result alpha; the
                    // others are given null for both.
                    const bool alphaOut = form == kYuv0_24_24 || form == kYuv0_24_24_Premul;
                    const size_t bytes = 2 * width + (width & 1);
                    std::vector<uint8_t> fg(bytes), fgA(width), bg(bytes), bgA(width);
                    Fill(fg, rng);
                    Fill(fgA, rng);
                    Fill(bg, rng);
                    Fill(bgA, rng);
                    const Yuv0Row row = r.Choose(form, width);
                    // The straight blend's eight-pixel rule in every form.
                    const int rule = form != kYuv0_24_24 ? 0 : 2;
                    std::vector<uint8_t> want(bytes), wantA(width);
                    ModelYuv(form, rule, want.data(), alphaOut ? wantA.data() : nullptr, bg.data(),
                             alphaOut ? bgA.data() : nullptr, fg.data(), fgA.data(), width);
                    std::vector<uint8_t> got(bytes + 8, 0xEE), gotA(width + 8, 0xDD);
                    // In place, the background rows are also the destination, so a form must load
                    // a step's samples and alphas before storing over them.
                    if (inPlace) {
                        std::copy(bg.begin(), bg.end(), got.begin());
                        std::copy(bgA.begin(), bgA.end(), gotA.begin());
                    }
                    row(got.data(), alphaOut ? gotA.data() : nullptr, inPlace ? got.data() : bg.data(),
                        alphaOut ? (inPlace ? gotA.data() : bgA.data()) : nullptr, fg.data(), fgA.data(), width);
                    ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin()))
                        << "form " << form << " level " << int(level) << " width " << width << (inPlace ? " in place" : "");
                    for (size_t i = bytes; i < got.size(); ++i) ASSERT_EQ(got[i], 0xEE) << "past width " << width;
                    if (alphaOut) {
                        ASSERT_TRUE(std::equal(wantA.begin(), wantA.end(), gotA.begin()));
                    }
                    // Without alpha output the check starts at 0, so the whole alpha buffer must
                    // be unchanged: the copied background alpha when in place, the fill otherwise.
                    // The width test keeps the index inside bgA.
                    for (size_t i = alphaOut ? width : 0; i < gotA.size(); ++i)
                        ASSERT_EQ(gotA[i], inPlace && !alphaOut && i < size_t(width) ? bgA[i] : 0xDD);
                }
            }
        }
    }
}

}  // namespace
