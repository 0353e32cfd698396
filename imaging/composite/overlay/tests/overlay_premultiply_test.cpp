/*
 * Checks the multiplication of colour by alpha at two depths: the row routines chosen per CPU
 * level, and the picture-level CPremultiplier that accepts or refuses pairs of pictures. The first
 * test holds the routines of each level this machine can run against arithmetic written out here.
 * The last takes the scalar routines as its reference and varies width, start offset and in-place
 * use, so it leans on the first for the scalar multiplications being right. The middle test looks
 * at return values, the premultiplied mark and the bytes left in picture memory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "imaging/composite/overlay/overlay_premultiplier.h"
#include "imaging/composite/overlay/premultiply_kernels.h"
#include "imaging/composite/overlay/tests/overlay_test_util.h"
#include "platform/win32/cpu.h"

namespace {

using namespace Lumbo;
using namespace overlaytest;
using win32::CpuLevel;

// Rounds toward minus infinity where C++ division truncates toward zero; d must be positive.
// FloorDiv(-1, 256) is -((1 + 255) / 256) = -1, while -1 / 256 is 0.
int32_t FloorDiv(int32_t n, int32_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
// x / 255 to nearest, halves up: what the scaling gives for the products of two bytes.
int32_t Nearest255(int32_t x) { return FloorDiv(2 * x + 255, 510); }
// For negative products (colour below its video offset) the scaling is its own rule: t = x + 128,
// (t + t / 256) / 256 with floor divisions.
int32_t Scale255(int32_t x) {
    // Chroma 127 at alpha 128 gives x = -128, so t = 0 and the result is 0, where rounding to
    // nearest would give -1. Full alpha still changes nothing: luma 0 gives x = -16 * 255 = -4080,
    // t = -3952, and (-3952 - 16) / 256 floors to -16.
    const int32_t t = x + 128;
    return x >= 0 ? Nearest255(x) : FloorDiv(t + FloorDiv(t, 256), 256);
}

std::vector<CpuLevel> Levels() {
    std::vector<CpuLevel> levels;
    const CpuLevel top = win32::GetCpuInfo().level;
    // The <= relies on the enumerators rising with capability. Levels above the CPU's own are left
    // out because their instructions could not run here.
    for (CpuLevel l : {CpuLevel::Scalar, CpuLevel::Mmx, CpuLevel::Sse2})
        if (l <= top) levels.push_back(l);
    return levels;
}

TEST(OverlayPremultiply, EveryColourAlphaPairAtEveryLevel) {
    // Row a holds every colour value c with alpha a: all 65536 pairs, in each colour byte.
    std::vector<uint8_t> rgba(256 * 256 * 4);
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) {
            // 255 - c and c ^ 0x55 map the 256 values one to one, so a single row covers them in
            // each position. The three bytes differ within every pixel, which makes mixed-up
            // channels show.
            uint8_t* p = &rgba[(a * 256 + c) * 4];
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(255 - c);
            p[2] = static_cast<uint8_t>(c ^ 0x55);
            p[3] = static_cast<uint8_t>(a);
        }
    // 4:2:2 rows: every luma and chroma value under alpha a (even pixels) and 255 - a (odd ones).
    std::vector<uint8_t> uyvy(256 * 512 * 2), alpha(256 * 512);
    for (int a = 0; a < 256; ++a)
        for (int k = 0; k < 256; ++k) {
            // Each k is one pair of pixels in four bytes, Cb, Y, Cr, Y, so a row is 512 pixels and
            // 1024 bytes, with 512 alphas beside it.
            uint8_t* p = &uyvy[(a * 256 + k) * 4];
            p[0] = static_cast<uint8_t>(k);
            p[1] = static_cast<uint8_t>(k);
            p[2] = static_cast<uint8_t>(255 - k);
            p[3] = static_cast<uint8_t>(k ^ 0x3C);
            // The two alphas of a pair differ for every a, so scaling chroma by the wrong pixel's
            // alpha is noticed.
            alpha[a * 512 + 2 * k] = static_cast<uint8_t>(a);
            alpha[a * 512 + 2 * k + 1] = static_cast<uint8_t>(255 - a);
        }
    for (CpuLevel level : Levels()) {
        SCOPED_TRACE(static_cast<int>(level));
        const auto r = overlay::SelectPremultiplyRoutines(level);
        std::vector<uint8_t> out(rgba.size());
        for (int a = 0; a < 256; ++a) overlay::RunPremultiplyRgb(r, &out[a * 1024], &rgba[a * 1024], 256);
        int bad = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            // i | 3 is the index of the alpha byte in the same pixel: bytes 4 to 7 read byte 7.
            const int a = rgba[i | 3];
            const int want = (i & 3) == 3 ? a : Nearest255(rgba[i] * a);
            bad += out[i] != want;
        }
        EXPECT_EQ(bad, 0);
        std::vector<uint8_t> yout(uyvy.size()), aout(alpha.size());
        for (int a = 0; a < 256; ++a)
            overlay::RunPremultiplyYuv(r, &yout[a * 1024], &aout[a * 512], &uyvy[a * 1024], &alpha[a * 512], 512);
        bad = 0;
        for (size_t i = 0; i < yout.size(); ++i) {
            // Cb, the first Y and Cr use the even pixel's alpha, the last Y the odd one's: byte 6
            // maps to alpha 2, byte 7 to alpha 3.
            const size_t pixel = (i / 4) * 2 + ((i & 3) == 3);
            const int a = alpha[pixel];
            const int offset = (i & 1) ? 16 : 128;
            // The distance from the offset is what gets scaled, so alpha 0 gives 16 for luma and
            // 128 for chroma, not 0.
            bad += yout[i] != Scale255((uyvy[i] - offset) * a) + offset;
        }
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(aout, alpha);
    }
}

TEST(OverlayPremultiply, PicturesAndRefusals) {
    // RGB (200, 100, 0, a128) -> (100, 50, 0, 128); a255 unchanged; a0 -> zeros.
    OverlayImageRecord h = Header(kBiRgb, 32, 3, 1);
    Memory m;
    m.pitch = 12;
    m.pixels = {200, 100, 0, 128, 9, 99, 199, 255, 77, 66, 55, 0};
    std::unique_ptr<CPicture> p(Over(h, m));
    CPremultiplier pm;
    ASSERT_EQ(pm.PremultiplyRGB(p.get(), p.get()), 0);
    EXPECT_EQ(m.pixels, (std::vector<uint8_t>{100, 50, 0, 128, 9, 99, 199, 255, 0, 0, 0, 0}));
    EXPECT_TRUE(p->IsPremultiplied());
    // Already premultiplied: refused, nothing changes.
    m.pixels[0] = 201;
    // A second multiplication would turn 201 into 101, so the next check would notice it.
    EXPECT_EQ(pm.PremultiplyRGB(p.get(), p.get()), 1);
    EXPECT_EQ(m.pixels[0], 201);

    // 4:2:2 pairs: Y 235, 235 with alpha 128, 255 -> 126, 235; chroma follows the even pixel.
    OverlayImageRecord yh = Header(kBiYuv, 24, 4, 1);
    Memory y;
    y.pitch = 8;
    y.alphaPitch = 4;
    y.pixels = {128, 235, 128, 235, 200, 100, 50, 100};
    y.alpha = {128, 255, 0, 255};
    std::unique_ptr<CPicture> yp(Over(yh, y));
    // Luma 235 at alpha 128 gives 219 * 128 / 255 = 109.9, so 110 + 16 = 126. The third pixel has
    // alpha 0, which sends its luma to 16 and the pair's chroma to 128, while the fourth keeps its
    // luma of 100.
    ASSERT_EQ(pm.PremultiplyYUV(yp.get(), yp.get()), 0);
    EXPECT_EQ(y.pixels, (std::vector<uint8_t>{128, 126, 128, 235, 128, 16, 128, 100}));
    EXPECT_EQ(y.alpha, (std::vector<uint8_t>{128, 255, 0, 255}));
    EXPECT_EQ(pm.PremultiplyYUV(yp.get(), yp.get()), 1);

    // Wrong destination kinds, a larger source: refused; an empty source: 0, not marked.
    std::unique_ptr<CPicture> yuvAsRgb(Over(yh, y));
    EXPECT_EQ(pm.PremultiplyRGB(yuvAsRgb.get(), p.get()), 1);
    OverlayImageRecord y16 = Header(kBiYuv, 16, 4, 1);
    Memory m16 = MakeMemory(y16, 3);
    std::unique_ptr<CPicture> p16(Over(y16, m16));
    EXPECT_EQ(pm.PremultiplyYUV(p16.get(), p16.get()), 1);
    EXPECT_EQ(pm.PremultiplyRGB(p.get(), p16.get()), 1);
    OverlayImageRecord big = Header(kBiRgb, 32, 4, 1);
    Memory mb = MakeMemory(big, 4);
    std::unique_ptr<CPicture> pb(Over(big, mb));
    EXPECT_EQ(pm.PremultiplyRGB(p.get(), pb.get()), 1);
    // Tried in both roles: as a source it leaves nothing to do and the call succeeds, as a
    // destination it is refused.
    CPicture empty;
    std::unique_ptr<CPicture> fresh(Over(big, mb));
    EXPECT_EQ(pm.PremultiplyRGB(fresh.get(), &empty), 0);
    EXPECT_FALSE(fresh->IsPremultiplied());
    EXPECT_EQ(pm.PremultiplyRGB(&empty, pb.get()), 1);

    // 16-bit 4:2:2 into 4:2:2 + alpha: the pixels' bytes, opaque alpha, the pitch's slack untouched.
    OverlayImageRecord w6 = Header(kBiYuv, 16, 6, 2), w6a = Header(kBiYuv, 24, 6, 2);
    // Six pixels fill 12 of the 16 bytes between lines and 6 of the 10 alpha bytes, so each line
    // ends in 4 bytes of slack in both planes.
    Memory s6 = MakeMemory(w6, 5, 4), d6 = MakeMemory(w6a, 6, 4);
    const Memory before = d6;
    std::unique_ptr<CPicture> ps(Over(w6, s6)), pd(Over(w6a, d6));
    ASSERT_EQ(pm.PremultiplyYUV(pd.get(), ps.get()), 0);
    for (int line = 0; line < 2; ++line) {
        EXPECT_EQ(std::memcmp(&d6.pixels[line * 16], &s6.pixels[line * 16], 12), 0);
        EXPECT_EQ(std::memcmp(&d6.pixels[line * 16 + 12], &before.pixels[line * 16 + 12], 4), 0);
        for (int x = 0; x < 6; ++x) EXPECT_EQ(d6.alpha[line * 10 + x], 255);
        EXPECT_EQ(std::memcmp(&d6.alpha[line * 10 + 6], &before.alpha[line * 10 + 6], 4), 0);
    }
    // The mark is set although no colour changed: at alpha 255 plain and premultiplied values are
    // the same.
    EXPECT_TRUE(pd->IsPremultiplied());
}

// Every level against the scalar forms: widths 1 to 33 and the picture widths 714, 716, 720,
// starts off alignment by 0 to 3 bytes, destinations pre-filled differently, a canary band after
// each row, and the in-place call the renderer makes.
TEST(OverlayPremultiply, LevelsMatchScalar) {
    std::vector<int32_t> widths;
    // Widths 1 to 33 leave every possible remainder for steps of 2, 4, 8, 16 or 32 pixels.
    for (int32_t w = 1; w <= 33; ++w) widths.push_back(w);
    widths.insert(widths.end(), {714, 716, 720});
    // The fixed seed draws the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(20240601);
    // Puts the row routines behind one signature: destination, destination alpha, source, source
    // alpha, width. srcBytes == 2 also marks the routine with separate alpha planes; the RGB
    // entries ignore those pointers.
    struct Slot {
        const char* name;
        int srcBytes, dstBytes;  // per pixel in the packed plane
        std::function<void(const overlay::PremultiplyRoutines&, uint8_t*, uint8_t*, const uint8_t*, const uint8_t*,
                           int32_t)>
            run;
    };
    const Slot slots[] = {
        {"premultiplyRgb", 4, 4,
         [](const auto& r, uint8_t* d, uint8_t*, const uint8_t* s, const uint8_t*, int32_t w) {
             overlay::RunPremultiplyRgb(r, d, s, w);
         }},
        {"expandRgb", 3, 4,
         [](const auto& r, uint8_t* d, uint8_t*, const uint8_t* s, const uint8_t*, int32_t w) {
             overlay::RunExpandRgb(r, d, s, w);
         }},
        {"premultiplyYuv", 2, 2,
         [](const auto& r, uint8_t* d, uint8_t* da, const uint8_t* s, const uint8_t* sa, int32_t w) {
             overlay::RunPremultiplyYuv(r, d, da, s, sa, w);
         }},
    };
    const auto scalar = overlay::SelectPremultiplyRoutines(CpuLevel::Scalar);
    const size_t canary = 32;
    for (CpuLevel level : Levels()) {
        if (level == CpuLevel::Scalar) continue;
        const auto candidate = overlay::SelectPremultiplyRoutines(level);
        for (const auto& slot : slots)
            for (int32_t w : widths)
                for (int offset = 0; offset < 4; ++offset)
                    for (bool inPlace : {false, true}) {
                        // Expanding 3 bytes to 4 in place would overwrite source pixels not yet
                        // read.
                        if (inPlace && slot.srcBytes != slot.dstBytes) continue;
                        // A 4:2:2 row of odd width ends with Cb, Y, Cr, one byte more than 2 per
                        // pixel: 5 pixels take 11 bytes.
                        const size_t sBytes = size_t(w) * slot.srcBytes + (w & 1) * (slot.srcBytes == 2);
                        const size_t dBytes = size_t(w) * slot.dstBytes + (w & 1) * (slot.dstBytes == 2);
                        std::vector<uint8_t> src(sBytes + offset + canary), srcAlpha(w + offset);
                        for (auto& b : src) b = static_cast<uint8_t>(rng());
                        // About one alpha in four is forced to 0 or 255, ends of the range that a
                        // random byte would seldom hit.
                        for (auto& b : srcAlpha) b = static_cast<uint8_t>(rng() % 4 == 0 ? (rng() & 1) * 255 : rng());
                        // The fills differ so that a byte neither routine wrote shows as 0x11
                        // against 0xEE instead of matching by luck.
                        std::vector<uint8_t> want(dBytes + offset + canary, 0x11), got(want.size(), 0xEE);
                        std::vector<uint8_t> wantA(w + offset + canary, 0x22), gotA(wantA.size(), 0xDD);
                        // In place both rows start as the source, whose random tail then serves as
                        // the canary band; the alpha planes stay separate.
                        if (inPlace) want = got = src;
                        uint8_t* wd = want.data() + offset;
                        uint8_t* gd = got.data() + offset;
                        slot.run(scalar, wd, wantA.data() + offset, inPlace ? wd : src.data() + offset,
                                 srcAlpha.data() + offset, w);
                        slot.run(candidate, gd, gotA.data() + offset, inPlace ? gd : src.data() + offset,
                                 srcAlpha.data() + offset, w);
                        const bool same = std::equal(want.begin() + offset, want.begin() + offset + dBytes, gd);
                        ASSERT_TRUE(same) << slot.name << " level " << int(level) << " width " << w << " offset "
                                          << offset << (inPlace ? " in place" : "");
                        for (size_t i = offset + dBytes; i < got.size(); ++i)
                            ASSERT_EQ(got[i], inPlace ? src[i] : 0xEE)
                                << slot.name << " wrote past width " << w << " at level " << int(level);
                        // The RGB routines write no alpha plane, so there wantA and gotA keep
                        // their different fills and comparing them would fail.
                        if (slot.srcBytes == 2) {
                            ASSERT_TRUE(std::equal(wantA.begin() + offset, wantA.begin() + offset + w,
                                                   gotA.begin() + offset));
                            for (size_t i = offset + w; i < gotA.size(); ++i) ASSERT_EQ(gotA[i], 0xDD);
                        }
                    }
    }
}

}  // namespace
