// The gradient wipes: weights at the edges of their rules, the layouts and their refusals, the border
// band and its colour, the colour-converting wipe; against ffmpeg's maskedmerge and OpenCV's UYVY
// conversion; the SIMD forms against the portable ones through the parity harness.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "imaging/composite/compositor_kernels.h"
#include "imaging/composite/wipe_kernels.h"
#include "imaging/tests/composite_images.h"
#include "testing/media.h"
#include "testing/parity.h"

namespace {

using namespace Oru;
using namespace composetest;
using mivo::testing::ReadFileBytes;
using mivo::testing::ScratchPath;
using mivo::testing::WriteFileBytes;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::unique_ptr<Image> Map(uint32_t w, uint32_t h, AggregateBitsPerChannelEnum bits = Bits8) {
    return std::make_unique<Image>(ImageDescriptor(w, h, ColorSpaceAlpha, Sampling4444, OrderRGB, Packed, Progressive,
                                                   FieldPackingDefault, TopDown, bits, 1.0f, Straight),
                                   16, 4);
}
void FillPlane(const ImageView& v, uint32_t channel, uint32_t rowBytes, uint8_t byte) {
    for (uint32_t y = 0; y < v.GetHeight(); ++y) std::memset(At(v, channel, y), byte, rowBytes);
}
// Map row y, pixel x = value.
void SetMap(const ImageView& m, uint32_t x, uint32_t y, uint8_t g) { *At(m, 0, y, x) = g; }

// A source of 0 bytes and a source of 255 bytes make every output byte the weight of B.
struct BlackWhite {
    std::unique_ptr<Image> a, b, d, m;
    ImageView av, bv, dv, mv;
    BlackWhite(Kind kind, uint32_t w, uint32_t h) {
        a = Make(kind, w, h), b = Make(kind, w, h), d = Make(kind, w, h), m = Map(w, h);
        av.Set(a.get()), bv.Set(b.get()), dv.Set(d.get()), mv.Set(m.get());
        const uint32_t rowBytes = kind == Kind::Rgba ? 4 * w : 4 * ((w + 1) / 2);
        FillPlane(av, 0, rowBytes, 0);
        FillPlane(bv, 0, rowBytes, 255);
        FillPlane(dv, 0, rowBytes, 77);
        if (kind == Kind::UyvyAlpha) {
            FillPlane(av, 3, w, 0), FillPlane(bv, 3, w, 255), FillPlane(dv, 3, w, 77);
        }
        FillPlane(mv, 0, w, 0);
        for (uint32_t x = 0; x < w; ++x) SetMap(mv, x, 0, uint8_t(x));
    }
};

TEST(Wipes, WeightsAtTheRulesEdges) {
    // Map levels 0..255 in one row; the byte written at a level is its weight.
    struct Case {
        double position, softness;
        ProcessingStyleEnum style;
        int level, weight;
    };
    const bool simd = OruCompositor::CPUinstructionSet.IsSSE_MMXsupported();
    const Case cases[] = {
        {0, 0.5, FloatingPointScalar, 0, 85},
        {0, 10, FloatingPointScalar, 0, 232},
        {0, 10, FloatingPointScalar, 1, 255},
        {0, 0, FloatingPointScalar, 0, 0},
        {0, 0, FloatingPointScalar, 1, 255},
        {1, 10, FloatingPointScalar, 255, 0},
        {1, 0, IntegerSimd, 255, 0},
        {1.5, 3, FloatingPointScalar, 255, 0},
        {-0.5, 0.5, FloatingPointScalar, 0, 85},
        {kNaN, 0.5, FloatingPointScalar, 0, 85},
        {0, -3, FloatingPointScalar, 0, 0},
        {0, kNaN, FloatingPointScalar, 1, 255},
        // The 8-pixel rule truncates: one less than the float rule.
        {0, 10, IntegerSimd, 0, simd ? 231 : 232},
        {0, 10, IntegerSimd, 1, simd ? 254 : 255},
    };
    OruCompositor c;
    for (const Case& k : cases) {
        BlackWhite im(Kind::Rgba, 256, 1);
        ASSERT_EQ(c.CompositeTwoSrcAndAlphaGradient(im.av, im.bv, im.mv, im.dv, k.position, k.softness, k.style), 0);
        EXPECT_EQ(*At(im.dv, 0, 0, 4 * k.level), k.weight)
            << "position " << k.position << " softness " << k.softness << " style " << k.style;
    }
    // Softness above 32768 acts as 32768; at position 0.3 the whole map lies in the ramp.
    BlackWhite s1(Kind::Rgba, 256, 1), s2(Kind::Rgba, 256, 1);
    ASSERT_EQ(c.CompositeTwoSrcAndAlphaGradient(s1.av, s1.bv, s1.mv, s1.dv, 0.3, 40000, FloatingPointScalar), 0);
    ASSERT_EQ(c.CompositeTwoSrcAndAlphaGradient(s2.av, s2.bv, s2.mv, s2.dv, 0.3, 32768, FloatingPointScalar), 0);
    EXPECT_EQ(Planes(*s1.d), Planes(*s2.d));
    EXPECT_NE(*At(s1.dv, 0, 0, 0), 0);
}

TEST(Wipes, RawFormStylesAndLanes) {
    // The raw form computes nothing: t and k go to the rule as given (here t 0, k 1: level g gives
    // weight 255 g, so 0 and 1+ only); style 0 and 3 are refused.
    OruCompositor c;
    BlackWhite im(Kind::Rgba, 37, 2);
    auto raw = [&](double t, double k, uint32_t style) {
        return c.CompositeTwoSrcAndAlphaGradient(
            reinterpret_cast<uint32_t*>(At(im.av, 0, 0)), reinterpret_cast<uint32_t*>(At(im.bv, 0, 0)),
            reinterpret_cast<uint32_t*>(At(im.mv, 0, 0)), reinterpret_cast<uint32_t*>(At(im.dv, 0, 0)), 37, 2,
            im.av.GetPitch(0), im.bv.GetPitch(0), im.mv.GetPitch(0), im.dv.GetPitch(0), t, k, style);
    };
    const auto before = Planes(*im.d);
    EXPECT_EQ(raw(0, 1, 0), 100);
    EXPECT_EQ(raw(0, 1, 3), 100);
    EXPECT_EQ(Planes(*im.d), before);
    for (uint32_t style : {1u, 2u}) {
        ASSERT_EQ(raw(0, 1, style), 0);
        EXPECT_EQ(*At(im.dv, 0, 0, 0), 0);
        EXPECT_EQ(*At(im.dv, 0, 0, 4), 255);
        EXPECT_EQ(*At(im.dv, 0, 0, 4 * 36 + 3), 255) << "the last pixel of a row of 37";
        EXPECT_EQ(*At(im.dv, 0, 1, 4 * 36), 0) << "map row 1 is level 0";
    }
    // A threshold far below the 16-bit lane saturates: B everywhere, as the float rule gives.
    SetMap(im.mv, 0, 1, 0);
    ASSERT_EQ(raw(-3, 0.01, 2), 0);
    EXPECT_EQ(*At(im.dv, 0, 1, 0), 255);
    EXPECT_EQ(raw(0.5, 0.5, 1), 0);
    c.SetMMXonlyStyle(true);
    EXPECT_EQ(raw(0.5, 0.5, 2), 0);
}

TEST(Wipes, LayoutsAlphaPlanesAndRefusals) {
    OruCompositor c;
    // 4:2:2 of odd width: chroma follows the even pixel; the last pair gets Cb, Y0, Cr, keeps Y1.
    {
        BlackWhite im(Kind::Uyvy, 5, 1);
        for (uint32_t x = 0; x < 5; ++x) SetMap(im.mv, x, 0, x % 2 ? 255 : 0);
        for (ProcessingStyleEnum s : {FloatingPointScalar, FixedPointScalar, IntegerSimd}) {
            FillPlane(im.dv, 0, 6, 77);
            ASSERT_EQ(c.CompositeTwoSrcAndAlphaGradient(im.av, im.bv, im.mv, im.dv, 0, 0, s), 0);
            const std::vector<uint8_t> row(At(im.dv, 0, 0), At(im.dv, 0, 0) + 12);
            EXPECT_EQ(row, (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 77})) << "style " << s;
        }
    }
    // 4:2:2:4: sources without alpha make the destination's alpha 255; a second source whose alpha is
    // marked shaping-neutral counts as opaque; the alpha plane is wiped across the odd width.
    {
        BlackWhite im(Kind::UyvyAlpha, 7, 2);
        auto plain = Make(Kind::Uyvy, 7, 2);
        ImageView pv(plain.get());
        ASSERT_EQ(c.CompositeTwoSrcAndAlphaGradient(pv, pv, im.mv, im.dv, 0.5, 0, FixedPointScalar), 0);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 7; ++x) EXPECT_EQ(*At(im.dv, 3, y, x), 255);
        FillPlane(im.bv, 3, 7, 10);
        ASSERT_EQ(c.CompositeTwoSrcAndAlphaGradient(im.av, im.bv, im.mv, im.dv, 0, 0, FloatingPointScalar), 0);
        EXPECT_EQ(*At(im.dv, 3, 0, 6), 10);
        EXPECT_EQ(*At(im.dv, 3, 0, 0), 0);
        im.b->SetAlphaChannelDescription(AlphaShapingIgnored);
        ASSERT_EQ(c.CompositeTwoSrcAndAlphaGradient(im.av, im.bv, im.mv, im.dv, 0, 0, FloatingPointScalar), 0);
        EXPECT_EQ(*At(im.dv, 3, 0, 6), 255);
    }
    // Refusals, each writing nothing.
    BlackWhite rgba(Kind::Rgba, 6, 2), uyvy(Kind::Uyvy, 6, 2);
    auto m16 = Map(6, 2, Bits16), m32 = Map(6, 2, Bits32);
    auto gray = Map(6, 2);
    auto full = std::make_unique<Image>(ImageDescriptor(6, 2, ColorSpaceRGB, Sampling444, OrderRGB, Packed, Progressive,
                                                        FieldPackingDefault, TopDown, 1.0f, Straight),
                                        16, 4);
    ImageView m16v(m16.get()), m32v(m32.get()), gv(gray.get()), fv(full.get()), none;
    const auto before = Planes(*rgba.d), beforeYuv = Planes(*uyvy.d);
    auto wipe = [&](ImageView& a, ImageView& b, ImageView& m, ImageView& d) {
        return c.CompositeTwoSrcAndAlphaGradient(a, b, m, d, 0.5, 1, IntegerSimd);
    };
    EXPECT_EQ(wipe(rgba.av, rgba.bv, m16v, rgba.dv), 4);
    EXPECT_EQ(wipe(rgba.av, rgba.bv, m32v, rgba.dv), 4);
    EXPECT_EQ(wipe(rgba.av, rgba.bv, rgba.av, rgba.dv), 4) << "a map must be single-component";
    EXPECT_EQ(wipe(rgba.av, rgba.bv, rgba.mv, uyvy.dv), 4);
    EXPECT_EQ(wipe(fv, fv, rgba.mv, fv), 4);
    EXPECT_EQ(wipe(gv, rgba.bv, rgba.mv, gv), 4) << "a single-component plane is not 32-bit pixels";
    EXPECT_EQ(wipe(rgba.av, none, rgba.mv, rgba.dv), 4);
    EXPECT_EQ(Planes(*rgba.d), before);
    EXPECT_EQ(Planes(*uyvy.d), beforeYuv);
}

// The hard cut (softness 0 at a whole threshold level) is a mix by a mask of 0 and 255: ffmpeg's
// maskedmerge of the pictures as gray rows four bytes per pixel, the mask repeated over the bytes.
TEST(CompositorOracles, HardWipeAgainstFfmpegMaskedmerge) {
    ASSERT_TRUE(mivo::testing::HaveTool("ffmpeg")) << "ffmpeg is an oracle of this test";
    constexpr uint32_t w = 45, h = 7;
    auto a = Make(Kind::Rgba, w, h), b = Make(Kind::Rgba, w, h), m = Map(w, h);
    Randomize(*a, 11), Randomize(*b, 12), Randomize(*m, 13);
    ImageView av(a.get()), bv(b.get()), mv(m.get());
    std::vector<uint8_t> pa, pb, mask;
    for (uint32_t y = 0; y < h; ++y) {
        pa.insert(pa.end(), At(av, 0, y), At(av, 0, y) + 4 * w);
        pb.insert(pb.end(), At(bv, 0, y), At(bv, 0, y) + 4 * w);
        for (uint32_t x = 0; x < w; ++x) mask.insert(mask.end(), 4, *At(mv, 0, y, x) > 100 ? 255 : 0);
    }
    WriteFileBytes(ScratchPath("wipe_a.gray"), pa);
    WriteFileBytes(ScratchPath("wipe_b.gray"), pb);
    WriteFileBytes(ScratchPath("wipe_m.gray"), mask);
    const std::string size = std::to_string(4 * w) + "x" + std::to_string(h), out = ScratchPath("wipe_out.gray");
    std::remove(out.c_str());
    std::string in;
    for (const char* n : {"wipe_a", "wipe_b", "wipe_m"})
        in += " -f rawvideo -pix_fmt gray -s " + size + " -i " + ScratchPath(std::string(n) + ".gray");
    mivo::testing::MakeMedia(out, in + " -filter_complex \"[0][1][2]maskedmerge\" -f rawvideo -pix_fmt gray");
    const auto peer = ReadFileBytes(out);
    ASSERT_EQ(peer.size(), pa.size());
    OruCompositor c;
    for (ProcessingStyleEnum style : {FloatingPointScalar, FixedPointScalar, IntegerSimd}) {
        auto d = Make(Kind::Rgba, w, h);
        ImageView dv(d.get());
        ASSERT_EQ(c.CompositeTwoSrcAndAlphaGradient(av, bv, mv, dv, 100.0 / 255.0, 0, style), 0);
        int worst = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < 4 * w; ++x)
                worst = std::max(worst, std::abs(int(*At(dv, 0, y, x)) - int(peer[y * 4 * w + x])));
        EXPECT_LE(worst, 1) << "style " << style;
    }
}

// ---- The border wipe ----

TEST(BorderWipe, ColourToYCbCr) {
    // B, G, R, A in; Cb, Y, Cr, A out (BT.601 studio levels).
    const uint32_t cases[][2] = {{0x00FF0000u, 0x00F0525Au},
                                 {0x80FFFFFFu, 0x8080EB80u},
                                 {0x00000000u, 0x00801080u},
                                 {0x120000FFu, 0x126E29F0u},
                                 {0x0000FF00u, 0x00229136u}};
    for (const auto& c : cases) EXPECT_EQ(ComputeBorderColorYCbCr(c[0]), c[1]) << std::hex << c[0];
}

// Band widths 64, 128, 64 at threshold 0 put the ramp position u = 255 g / 256 exactly, the first
// soft edge's end at 63.75 (level 64) and the band's end at 191.25 (level 192). A 255, B 250 and a
// border of 100 in every byte show which part a pixel fell in.
TEST(BorderWipe, BandPartsAtExactEdges) {
    struct Level {
        int g, out;
    };
    const Level levels[] = {{0, 255}, {32, 178}, {64, 101}, {65, 100}, {191, 100}, {192, 101}, {255, 248}};
    using Kernel = int32_t (*)(MIVO_BORDER_ARGS);
    const struct {
        const char* name;
        Kernel fn;
        bool pairs;
    } kernels[] = {{"float", BorderWipeRowsFloat, false},
                   {"fast", BorderWipeRowsFast, false},
                   {"4:2:2 float", BorderWipeRows422Float, true},
                   {"4:2:2 fast", BorderWipeRows422Fast, true},
                   {"4:2:2 single", BorderWipeRows422Sse2, true}};
    std::vector<uint8_t> map(256);
    for (int g = 0; g < 256; ++g) map[g] = uint8_t(g);
    const std::vector<uint32_t> a(256, 0xFFFFFFFFu), b(256, 0xFAFAFAFAu);
    for (const auto& k : kernels) {
        std::vector<uint32_t> d(256, 0);
        ASSERT_EQ(k.fn(a.data(), b.data(), map.data(), d.data(), 256, 1, 0, 0, 0, 0, 0x64646464u, 0, 64, 128, 64), 0);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(d.data());
        for (const Level& l : levels) {
            // 4:2:2: the even pixel governs bytes 0..2 of its pair, the odd one byte 3.
            const int at = k.pairs ? (l.g / 2) * 4 + (l.g % 2 ? 3 : 0) : 4 * l.g;
            EXPECT_EQ(bytes[at], l.out) << k.name << " level " << l.g;
        }
    }
    // The same on the alpha plane, and on a 16-bit map (values 256 g, away from the edges).
    std::vector<uint8_t> alphaA(256, 255), alphaB(256, 250), alphaD(256, 0);
    ASSERT_EQ(BorderWipeAlphaRows(alphaA.data(), alphaB.data(), map.data(), alphaD.data(), 256, 1, 0, 0, 0, 0, 100, 0,
                                  64, 128, 64, false),
              0);
    for (const Level& l : levels) EXPECT_EQ(alphaD[l.g], l.out) << "alpha level " << l.g;
    std::vector<uint8_t> map16(512);
    for (int x = 0; x < 256; ++x) map16[2 * x] = 0, map16[2 * x + 1] = uint8_t(x);
    std::vector<uint32_t> d(128, 0);
    ASSERT_EQ(BorderWipeRows422Map16(a.data(), b.data(), map16.data(), d.data(), 256, 1, 0, 0, 0, 0, 0x64646464u, 0, 64,
                                     128, 64),
              0);
    ASSERT_EQ(BorderWipeAlphaRows(alphaA.data(), alphaB.data(), map16.data(), alphaD.data(), 256, 1, 0, 0, 0, 0, 100, 0,
                                  64, 128, 64, true),
              0);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(d.data());
    for (int g : {0, 100, 150}) {
        const int expect = g == 0 ? 255 : 100;  // u about g: A, then the band
        EXPECT_EQ(bytes[(g / 2) * 4], expect) << "16-bit map level " << g;
        EXPECT_EQ(alphaD[g], expect) << "16-bit map alpha level " << g;
    }
}

TEST(BorderWipe, MethodPositionsColoursAlphaAndRefusals) {
    OruCompositor c;
    constexpr uint32_t w = 256;
    auto ramp = Map(w, 1);
    ImageView mv(ramp.get());
    for (uint32_t x = 0; x < w; ++x) SetMap(mv, x, 0, uint8_t(x));
    struct Images {
        std::unique_ptr<Image> a, b, d;
        ImageView av, bv, dv;
        explicit Images(Kind kind) {
            a = Make(kind, w, 1), b = Make(kind, w, 1), d = Make(kind, w, 1);
            Randomize(*a, 1), Randomize(*b, 2), Randomize(*d, 3);
            av.Set(a.get()), bv.Set(b.get()), dv.Set(d.get());
        }
    };
    const uint32_t red = 0x00FF0000u;
    for (ProcessingStyleEnum style : {FloatingPointScalar, FixedPointScalar, IntegerSimd, ProcessingStyleEnum(7)}) {
        Images rgb(Kind::Rgba), yuv(Kind::Uyva);
        // Position 1: A everywhere; position 0 with soft edges: B everywhere.
        ASSERT_EQ(c.CompositeTwoSrcAndAlphaGradientWithBorder(rgb.av, rgb.bv, mv, rgb.dv, 1, 5, 10, 5, red, style), 0);
        EXPECT_EQ(Planes(*rgb.d), Planes(*rgb.a));
        ASSERT_EQ(c.CompositeTwoSrcAndAlphaGradientWithBorder(rgb.av, rgb.bv, mv, rgb.dv, 0, 5, 10, 5, red, style), 0);
        EXPECT_EQ(Planes(*rgb.d), Planes(*rgb.b));
        // No widths: a cut at level 127.5 with no border at all.
        ASSERT_EQ(c.CompositeTwoSrcAndAlphaGradientWithBorder(rgb.av, rgb.bv, mv, rgb.dv, 0.5, 0, 0, 0, red, style), 0);
        for (uint32_t x = 0; x < w; ++x)
            ASSERT_EQ(Word(rgb.dv, 0, x), Word(x < 128 ? rgb.av : rgb.bv, 0, x)) << "style " << style << " x " << x;
        // A solid band about 10 levels wide: the colour as given on RGB, converted on YCbCr.
        for (Images* im : {&rgb, &yuv}) {
            ASSERT_EQ(
                c.CompositeTwoSrcAndAlphaGradientWithBorder(im->av, im->bv, mv, im->dv, 0.5, 0, 10, 0, red, style), 0);
            const uint32_t expect = im == &rgb ? red : 0x00F0525Au;
            int band = 0;
            for (uint32_t x = 0; x < w; ++x) band += Word(im->dv, 0, x) == expect;
            EXPECT_GE(band, 9);
            EXPECT_LE(band, 11);
        }
    }
    // 4:2:2:4: without source alpha planes the destination's alpha is 255 throughout, band included;
    // with both, the band takes the border's alpha.
    Images plain(Kind::Uyvy), alpha(Kind::UyvyAlpha);
    ASSERT_EQ(c.CompositeTwoSrcAndAlphaGradientWithBorder(plain.av, plain.bv, mv, alpha.dv, 0.5, 0, 10, 0, 0x40000000u,
                                                          FixedPointScalar),
              0);
    for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(*At(alpha.dv, 3, 0, x), 255);
    ASSERT_EQ(c.CompositeTwoSrcAndAlphaGradientWithBorder(alpha.av, alpha.bv, mv, alpha.dv, 0.5, 0, 10, 0, 0x40000000u,
                                                          FixedPointScalar),
              0);
    EXPECT_EQ(*At(alpha.dv, 3, 0, 128), 0x40);
    // A 16-bit map on 4:2:2 drives colour and alpha by its 16-bit values: 0x8000 lies in the band,
    // while its low byte alone would give A.
    auto m16 = Map(w, 1, Bits16);
    ImageView m16v(m16.get());
    for (uint32_t x = 0; x < w; ++x) *At(m16v, 0, 0, 2 * x) = 0, *At(m16v, 0, 0, 2 * x + 1) = 0x80;
    ASSERT_EQ(c.CompositeTwoSrcAndAlphaGradientWithBorder(alpha.av, alpha.bv, m16v, alpha.dv, 0.5, 0, 10, 0,
                                                          0x40000000u, IntegerSimd),
              0);
    EXPECT_EQ(*At(alpha.dv, 3, 0, 7), 0x40);
    EXPECT_EQ(*At(alpha.dv, 0, 0, 1), 0x10) << "luma of the border in YCbCr (black -> 16)";
    // Refusals: a 4-byte map; a 16-bit map on the 4:4:4:4 path (read as bytes there); mixed layouts.
    Images rgb(Kind::Rgba);
    auto m32 = Map(w, 1, Bits32);
    ImageView m32v(m32.get());
    const auto before = Planes(*rgb.d);
    EXPECT_EQ(
        c.CompositeTwoSrcAndAlphaGradientWithBorder(alpha.av, alpha.bv, m32v, alpha.dv, 0.5, 1, 1, 1, 0, IntegerSimd),
        4);
    EXPECT_EQ(c.CompositeTwoSrcAndAlphaGradientWithBorder(rgb.av, rgb.bv, m16v, rgb.dv, 0.5, 1, 1, 1, 0, IntegerSimd),
              4);
    EXPECT_EQ(c.CompositeTwoSrcAndAlphaGradientWithBorder(rgb.av, plain.bv, mv, rgb.dv, 0.5, 1, 1, 1, 0, IntegerSimd),
              4);
    EXPECT_EQ(Planes(*rgb.d), before);
    // Widths that are not numbers act as 0, a negative band as none.
    ASSERT_EQ(c.CompositeTwoSrcAndAlphaGradientWithBorder(rgb.av, rgb.bv, mv, rgb.dv, 0.5, kNaN, -50, kInf, red,
                                                          FloatingPointScalar),
              0);
}

// ---- The colour-converting wipe ----

// Rows of 4:2:2 words, a map and a BGRA destination, raw.
struct CscRows {
    uint32_t width, height;
    std::vector<uint32_t> a, b, d;
    std::vector<uint8_t> map;
    CscRows(uint32_t w, uint32_t h)
        : width(w), height(h), a((w + 1) / 2 * h), b(a.size()), d(size_t(w) * h, 0x5A5A5A5A), map(size_t(w) * h) {}
    int32_t Run(OruCompositor& c, double t, double k, uint32_t style) {
        const int32_t words = int32_t((width + 1) / 2 * 4);
        return c.CompositeTwoSrcCSCAndAlphaGradient(a.data(), b.data(), reinterpret_cast<uint32_t*>(map.data()),
                                                    d.data(), width, height, words, words, int32_t(width),
                                                    int32_t(4 * width), t, k, style);
    }
};
uint32_t Uyvy(uint8_t cb, uint8_t y0, uint8_t cr, uint8_t y1) { return cb | y0 << 8 | cr << 16 | uint32_t(y1) << 24; }

TEST(CscWipe, ConversionWeightsStylesAndOddWidths) {
    OruCompositor c;
    // t 1: A converted everywhere. Black and white at studio levels; alpha 255.
    CscRows r(33, 1);
    for (auto& w : r.a) w = Uyvy(128, 16, 128, 235);
    ASSERT_EQ(r.Run(c, 1, 1, 2), 0);
    for (uint32_t x = 0; x < r.width; ++x)
        ASSERT_EQ(r.d[x], x % 2 ? 0xFFFEFEFEu : 0xFF000000u) << "x " << x << " (the last pixel of an odd width too)";
    // t 0, k 1: level 0 gives A, 1 gives 127, 2 gives 254, 3 and above B; k 0.5 rises by 63 a level.
    // B is Y 255 (converted to 255), A Y 16 (0): every colour byte is the weight.
    for (auto& w : r.a) w = Uyvy(128, 16, 128, 16);
    for (auto& w : r.b) w = Uyvy(128, 255, 128, 255);
    for (uint32_t x = 0; x < r.width; ++x) r.map[x] = uint8_t(x % 8);
    const struct {
        double t, k;
        int weights[8];
    } cases[] = {{0, 1, {0, 127, 254, 255, 255, 255, 255, 255}},
                 {0, 0.5, {0, 63, 126, 189, 252, 255, 255, 255}},
                 {3.0 / 255.0, 1, {0, 0, 0, 0, 127, 254, 255, 255}},
                 {kNaN, 7, {0, 127, 254, 255, 255, 255, 255, 255}},  // clamped to 0 and 1
                 {-1, kNaN, {0, 0, 0, 0, 0, 0, 0, 0}}};
    for (const auto& k : cases)
        for (bool mmxOnly : {false, true}) {
            c.SetMMXonlyStyle(mmxOnly);
            ASSERT_EQ(r.Run(c, k.t, k.k, 2), 0);
            for (uint32_t x = 0; x < r.width; ++x)
                ASSERT_EQ(r.d[x], 0xFF000000u | k.weights[x % 8] * 0x010101u)
                    << "t " << k.t << " k " << k.k << " x " << x;
        }
    // Styles other than 2 are refused before anything is written.
    const auto before = r.d;
    EXPECT_EQ(r.Run(c, 0, 1, 0), 100);
    EXPECT_EQ(r.Run(c, 0, 1, 1), 100);
    EXPECT_EQ(r.d, before);
}

// A at t 1 and B at t 0 over a map of 255 are OpenCV's UYVY -> BGR conversion, within 2 (the wipe
// truncates in fixed point).
TEST(CompositorOracles, CscWipeAgainstOpenCv) {
    constexpr uint32_t w = 40, h = 3;
    CscRows r(w, h);
    // Studio levels: the peer lifts luma below 16 to 16 before converting.
    std::mt19937 rng(5);
    auto level = [&](int lo, int hi) { return uint8_t(lo + rng() % (hi - lo + 1)); };
    for (auto* v : {&r.a, &r.b})
        for (auto& x : *v) x = Uyvy(level(16, 240), level(16, 235), level(16, 240), level(16, 235));
    std::fill(r.map.begin(), r.map.end(), 255);
    for (const char* n : {"a", "b"}) {
        const auto& v = n[0] == 'a' ? r.a : r.b;
        WriteFileBytes(ScratchPath(std::string("csc_") + n + ".uyvy"),
                       std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(v.data()),
                                            reinterpret_cast<const uint8_t*>(v.data() + v.size())));
    }
    const std::string script = ScratchPath("csc.py");
    std::ofstream py(script);
    py << "import sys\nimport numpy as np\nimport cv2\nd = sys.argv[1]\n"
       << "for n in 'ab':\n"
       << "    u = np.fromfile(d + '/csc_' + n + '.uyvy', dtype=np.uint8).reshape(" << h << ", " << w << ", 2)\n"
       << "    cv2.cvtColor(u, cv2.COLOR_YUV2BGR_UYVY).tofile(d + '/csc_' + n + '.bgr')\n";
    py.close();
    const auto run = mivo::testing::Run("/usr/bin/python3 " + script + " " + mivo::testing::ScratchDir());
    // One Python start (OpenCV loads slowly): a failure here is also the oracle missing.
    ASSERT_EQ(run.exitCode, 0) << "/usr/bin/python3 with numpy and OpenCV is an oracle of this test\n" << run.output;
    OruCompositor c;
    for (const char* n : {"a", "b"}) {
        const auto peer = ReadFileBytes(ScratchPath(std::string("csc_") + n + ".bgr"));
        ASSERT_EQ(peer.size(), size_t(w) * h * 3);
        ASSERT_EQ(r.Run(c, n[0] == 'a' ? 1 : 0, 1, 2), 0);
        int worst = 0;
        for (size_t p = 0; p < size_t(w) * h; ++p) {
            for (int i = 0; i < 3; ++i)
                worst = std::max(worst, std::abs(int((r.d[p] >> (8 * i)) & 255) - peer[3 * p + i]));
            ASSERT_EQ(r.d[p] >> 24, 255u);
        }
        EXPECT_LE(worst, 2) << "source " << n;
    }
}

// ---- Every level's forms against the portable ones ----

// Thresholds and ramps from the seed: the view form's range, the edges, and values no caller should
// pass (negative, above 1, infinite, not a number).
double ParamOf(uint32_t seed, bool ramp) {
    static const double edge[] = {0.0, 1.0, 0.5, -0.25, -200.0, 1.5, 40.0, kNaN, kInf, -kInf, 1e-9, 0.99};
    if (seed % 4 == 0) return edge[seed / 4 % std::size(edge)];
    const double x = (seed % 100003) / 100003.0;
    return ramp ? x * 1.2 : x * 1.6 - 0.5;
}

TEST(CompositorParity, WipesAgainstThePortableForms) {
    namespace parity = mivo::parity;
    using wipe::WipeRoutines;
    const int checked = parity::CheckLevels<WipeRoutines>(
        "wipes", wipe::SelectWipeRoutines, [](const WipeRoutines& sc, const WipeRoutines& t, parity::Level& level) {
            level.Slot("gradientWipeRowsMmxRule", sc.gradientWipeRowsMmxRule, t.gradientWipeRowsMmxRule,
                       [lv = level.level()](auto ref, auto fn, parity::Rng& rng) {
                           for (parity::Shape s : parity::Shapes(8)) {
                               s.src.gap &= ~3, s.src.misalign &= ~3, s.dst.gap &= ~3, s.dst.misalign &= ~3;
                               parity::Area a(4 * s.width, s.height, s.src), b(4 * s.width, s.height, s.src),
                                   m(s.width, s.height, s.src);
                               a.Fill(s.pattern, rng), b.Fill(parity::Pattern::Random, rng),
                                   m.Fill(parity::Pattern::Random, rng);
                               parity::Area x(4 * s.width, s.height, s.dst, parity::kReferenceFill);
                               parity::Area y(4 * s.width, s.height, s.dst, parity::kCandidateFill);
                               const double tt = ParamOf(rng(), false), kk = ParamOf(rng(), true);
                               // Integer SSE only where the level has it.
                               const bool isse = lv >= win32::CpuLevel::Isse && (rng() & 1);
                               for (auto [f, d] : {std::pair{ref, &x}, std::pair{fn, &y}})
                                   f(reinterpret_cast<const uint32_t*>(a.Origin()),
                                     reinterpret_cast<const uint32_t*>(b.Origin()), m.Origin(),
                                     reinterpret_cast<uint32_t*>(d->Origin()), s.width, s.height, int32_t(a.Pitch()),
                                     int32_t(b.Pitch()), int32_t(m.Pitch()), int32_t(d->Pitch()), tt, kk, isse);
                               ASSERT_TRUE(parity::SameOutput(x, y)) << s << " t " << tt << " k " << kk;
                           }
                       });
            level.Slot("cscGradientWipeRows", sc.cscGradientWipeRows, t.cscGradientWipeRows,
                       [](auto ref, auto fn, parity::Rng& rng) {
                           const SimdParameterBlock block = wipe::CscParameterBlock();
                           for (parity::Shape s : parity::Shapes(16)) {
                               s.src.gap &= ~3, s.src.misalign &= ~3, s.dst.gap &= ~3, s.dst.misalign &= ~3;
                               const int words = (s.width + 1) / 2;
                               parity::Area a(4 * words, s.height, s.src), b(4 * words, s.height, s.src),
                                   m(s.width, s.height, s.src);
                               a.Fill(s.pattern, rng), b.Fill(parity::Pattern::Random, rng), m.Fill(s.pattern, rng);
                               parity::Area x(4 * s.width, s.height, s.dst, parity::kReferenceFill);
                               parity::Area y(4 * s.width, s.height, s.dst, parity::kCandidateFill);
                               const double tt = ParamOf(rng(), false), kk = ParamOf(rng(), true);
                               for (auto [f, d] : {std::pair{ref, &x}, std::pair{fn, &y}})
                                   f(reinterpret_cast<const uint32_t*>(a.Origin()),
                                     reinterpret_cast<const uint32_t*>(b.Origin()), m.Origin(),
                                     reinterpret_cast<uint32_t*>(d->Origin()), s.width, s.height, int32_t(a.Pitch()),
                                     int32_t(b.Pitch()), int32_t(m.Pitch()), int32_t(d->Pitch()), tt, kk, block, 255);
                               ASSERT_TRUE(parity::SameOutput(x, y)) << s << " t " << tt << " k " << kk;
                           }
                       });
        });
    std::printf("[ parity ] wipes: %d routines checked\n", checked);
}

}  // namespace
