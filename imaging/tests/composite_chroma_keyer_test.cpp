// The chroma keyer: setters, the wedge against an angle computed another way, spill, inversions,
// backgrounds, key views, split screens, the opaque alpha fill, odd widths and refusals; the SIMD
// form against the portable single-precision one through the parity harness.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/composite/chroma_key_kernels.h"
#include "imaging/composite/chroma_keyer.h"
#include "imaging/tests/composite_images.h"
#include "testing/parity.h"

namespace {

using namespace Oru;
using namespace composetest;
// Checks a chroma keyer on three levels: its setters and Do on image views, its kernels called
// directly with a hand-built job, and the single-precision 4:2:2 routine of each processor level
// against a reference on random jobs. Small helpers make the images and pack four bytes into one
// 32-bit word, so a result can be compared as a whole word. Expected values come from worked
// arithmetic or from separate trigonometry, not from the keyer. Where stray writes matter, the
// destination is filled with known bytes first and compared afterwards.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;

// The colour space is a parameter so that Refusals can build a plane of the same size that Do must
// turn down as a key view; the other tests take the alpha default.
std::unique_ptr<Image> KeyPlane(uint32_t w, uint32_t h, ColorSpaceEnum cs = ColorSpaceAlpha) {
    return std::make_unique<Image>(ImageDescriptor(w, h, cs, Sampling4444, OrderRGB, Packed, Progressive,
                                                   FieldPackingDefault, TopDown, 1.0f, Straight),
                                   16, 4);
}
// Cb sits in the lowest byte. The same packing serves 4:2:2, where the four bytes are Cb, Y0, Cr
// and Y1, so the last argument is then the second luma and not an alpha. Only a needs the cast: as
// a promoted int, a value of 128 or more shifted by 24 would not fit in the positive range.
uint32_t Pixel(uint8_t cb, uint8_t y, uint8_t cr, uint8_t a) { return cb | y << 8 | cr << 16 | uint32_t(a) << 24; }
void FillWords(const ImageView& v, uint32_t word) {
    // A 4:4:4:4 word holds one pixel and a 4:2:2 word holds two, rounded up: width 7 gives 4
    // words. The last word of an odd width is therefore filled whole, including the Y1 byte that
    // belongs to no pixel.
    const uint32_t words = v.GetImage()->GetChannelSampling() == Sampling4444 ? v.GetWidth() : (v.GetWidth() + 1) / 2;
    for (uint32_t y = 0; y < v.GetHeight(); ++y)
        for (uint32_t i = 0; i < words; ++i) SetWord(v, y, i, word);
}

TEST(ChromaKeyer, SettersClampAndNotANumberIsTheLowerBound) {
    ChromaKeyerYUV k;
    EXPECT_EQ(k.acceptanceAngle, 20.0);
    EXPECT_EQ(k.splitScreenHeight, 0xFFFFFFFFu);
    EXPECT_TRUE(k.keyUpperPart);
    struct Case {
        void (ChromaKeyerYUV::*set)(double);
        double ChromaKeyerYUV::*field;
        double in, stored;
    };
    // Each row names a setter, the field it writes, the input and the value that must be stored.
    // Rows cover inputs below, above and inside the range, and NaN. All rows act on the same
    // keyer, so a field holds what its latest row stored.
    const Case cases[] = {
        {&ChromaKeyerYUV::SetAcceptanceAngle, &ChromaKeyerYUV::acceptanceAngle, 0.5, 1.0},
        {&ChromaKeyerYUV::SetAcceptanceAngle, &ChromaKeyerYUV::acceptanceAngle, 179.0, 179.0},
        {&ChromaKeyerYUV::SetAcceptanceAngle, &ChromaKeyerYUV::acceptanceAngle, kNaN, 1.0},
        {&ChromaKeyerYUV::SetKeyGain, &ChromaKeyerYUV::keyGain, 300, 256.0},
        {&ChromaKeyerYUV::SetKeyGain, &ChromaKeyerYUV::keyGain, kNaN, 0.0},
        {&ChromaKeyerYUV::SetHueAngle, &ChromaKeyerYUV::hueAngle, -10, 0.0},
        {&ChromaKeyerYUV::SetHueAngle, &ChromaKeyerYUV::hueAngle, 400, 360.0},
        {&ChromaKeyerYUV::SetKeyOffset, &ChromaKeyerYUV::keyOffset, -3, -1.0},
        {&ChromaKeyerYUV::SetKeyOffset, &ChromaKeyerYUV::keyOffset, kNaN, -1.0},
        {&ChromaKeyerYUV::SetSaturationMinimum, &ChromaKeyerYUV::saturationMinimum, 1.5, 1.0},
        {&ChromaKeyerYUV::SetSpillSuppressionAngle, &ChromaKeyerYUV::spillSuppressionAngle, 90, 90.0},
        {&ChromaKeyerYUV::SetSpillSuppressionGain, &ChromaKeyerYUV::spillSuppressionGain, -1, 0.0},
    };
    for (const Case& c : cases) {
        (k.*c.set)(c.in);
        // A NaN that slipped through would fail here too, since NaN compares unequal to
        // everything, itself included.
        EXPECT_EQ(k.*c.field, c.stored) << c.in;
    }
    // keyOffset is -1 at this point because of the last SetKeyOffset row above, so the copy is
    // checked with a value that a setter has stored.
    ChromaKeyerYUV copy;
    copy = k;
    EXPECT_EQ(copy.keyOffset, -1.0);
}

// One 4:4:4:4 pixel through the double and fixed-point kernels: destination and key byte.
struct OnePixel {
    uint32_t dst;
    uint8_t key;
};
// Runs Do on 1x1 images with a key view, and with a background only when bg is given. The keyer is
// copied, so the caller's settings stay as they were from one call to the next. The result code is
// checked with EXPECT because ASSERT cannot be used in a function that returns a value.
OnePixel KeyOnePixel(const ChromaKeyerYUV& k, uint32_t pixel, ProcessingStyleEnum style, const uint32_t* bg = nullptr) {
    auto s = Make(Kind::Uyva, 1, 1), d = Make(Kind::Uyva, 1, 1), b = Make(Kind::Uyva, 1, 1), kp = KeyPlane(1, 1);
    ImageView sv(s.get()), dv(d.get()), bv(b.get()), kv(kp.get());
    SetWord(sv, 0, 0, pixel);
    if (bg) SetWord(bv, 0, 0, *bg);
    ChromaKeyerYUV keyer = k;
    EXPECT_EQ(keyer.Do(sv, bg ? &bv : nullptr, dv, &kv, style), 0);
    return {Word(dv, 0, 0), *At(kv, 0, 0)};
}

TEST(ChromaKeyer, KeyHueSpillAndTheFixedPointWedge) {
    ChromaKeyerYUV k;
    // Cb 255 at hue 0: k = 127/128; spill along 20 degrees.
    const OnePixel f = KeyOnePixel(k, Pixel(255, 60, 128, 9), FloatingPointScalar);
    // Spill suppression moves the chroma by 127 units against a 20-degree direction: Cb is 255 -
    // 127 * cos 20 = 135.7, stored as 136, and Cr is 128 - 127 * sin 20 = 84.6, stored as 85. Luma
    // and alpha pass through. The key is 255 * 127 / 128 = 253.0.
    EXPECT_EQ(f.dst, Pixel(136, 60, 85, 9));
    EXPECT_EQ(f.key, 253);
    const OnePixel x = KeyOnePixel(k, Pixel(255, 60, 128, 9), FixedPointScalar);
    EXPECT_EQ(x.dst, Pixel(136, 60, 85, 9));
    EXPECT_EQ(x.key, 254);
    // Over a background of zeros: 127/128 of the spill-suppressed foreground, alpha 255.
    const uint32_t zero = 0;
    const OnePixel o = KeyOnePixel(k, Pixel(255, 60, 128, 9), FloatingPointScalar, &zero);
    // The three products round to Cb 135, Y 60 and Cr 84. The source alpha of 9 is not carried
    // over once there is a background.
    EXPECT_EQ(o.dst, Pixel(uint8_t(136 * 127 / 128.0 + 0.5), uint8_t(60 * 127 / 128.0 + 0.5),
                           uint8_t(85 * 127 / 128.0 + 0.5), 255));
    // A chroma 30 degrees off the key hue lies outside the 20-degree wedge in double precision; the
    // fixed-point form clamps its wedge factor at 1 (90 degrees) and keys it.
    const double a = 30 * kPi / 180;
    // This gives Cb 214 and Cr 178, that is 86 along the hue and 50 across it, a ratio of about
    // 0.58. Half of 20 degrees allows only tan 10 = 0.18, while half of 90 degrees allows tan 45 =
    // 1, so the two forms must disagree on this pixel.
    const uint32_t off = Pixel(uint8_t(128 + 100 * std::cos(a)), 50, uint8_t(128 + 100 * std::sin(a)), 255);
    EXPECT_EQ(KeyOnePixel(k, off, FloatingPointScalar).key, 0);
    EXPECT_GT(KeyOnePixel(k, off, FixedPointScalar).key, 0);
    // Neutral chroma is never keyed: the destination is the source in every style.
    for (ProcessingStyleEnum s : {FloatingPointScalar, FixedPointScalar, IntegerSimd, ProcessingStyleEnum(-3)}) {
        EXPECT_EQ(KeyOnePixel(k, Pixel(128, 77, 128, 200), s).dst, Pixel(128, 77, 128, 200)) << s;
        // 4:2:2 of odd width (two pairs a step, a last pair, an odd pixel): the region as it was.
        auto src = Make(Kind::Uyvy, 11, 2), dst = Make(Kind::Uyvy, 11, 2);
        // Different seeds keep the destination unlike the source, so a kernel that wrote nothing
        // would not pass the comparison below.
        Randomize(*src, 4), Randomize(*dst, 5);
        ImageView sv(src.get()), dv(dst.get());
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t i = 0; i < 6; ++i) *At(sv, 0, y, 4 * i) = 128, *At(sv, 0, y, 4 * i + 2) = 128;
        ChromaKeyerYUV neutral;
        ASSERT_EQ(neutral.Do(sv, nullptr, dv, nullptr, s), 0);
        // Width 11 takes 6 words, or 24 bytes, but the last word's Y1 lies outside the picture.
        // The comparison therefore stops after 2 * 11 + 1 = 23 bytes.
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 23; ++x) EXPECT_EQ(*At(dv, 0, y, x), *At(sv, 0, y, x)) << s << " " << y << " " << x;
    }
}

// The wedge computed as an angle: a chroma is keyed (key above 0) when it lies within half the
// acceptance angle of the hue and its component along the hue reaches the saturation minimum.
TEST(ChromaKeyer, WedgeAgainstTheAngleOfTheChroma) {
    std::mt19937 rng(3);
    for (double hue : {0.0, 45.0, 120.0, 250.0, 359.0})
        for (double acceptance : {10.0, 60.0, 150.0}) {
            ChromaKeyerYUV k;
            k.SetHueAngle(hue), k.SetAcceptanceAngle(acceptance), k.SetSaturationMinimum(0.1);
            for (int n = 0; n < 64; ++n) {
                const int cb = int(rng() % 256), cr = int(rng() % 256);
                const double u = (cb - 128) / 128.0, v = (cr - 128) / 128.0;
                double off = std::atan2(v, u) * 180 / kPi - hue;
                // Wraps the difference into -180 up to 180. Adding 540 first keeps the value
                // positive, because fmod keeps the sign of its first argument. For a chroma at -10
                // degrees and hue 359, off is -369, then 171 after the addition, and finally -9.
                off = std::fmod(off + 540.0, 360.0) - 180.0;
                const double along = std::hypot(u, v) * std::cos(off * kPi / 180);
                // Skip chroma within a hair of an edge, where rounding decides.
                if (std::fabs(std::fabs(off) - acceptance / 2) < 1.0 || std::fabs(along - 0.1) < 0.01 ||
                    std::hypot(u, v) < 0.05)
                    continue;
                const bool inside = std::fabs(off) < acceptance / 2 && along >= 0.1;
                const uint8_t key = KeyOnePixel(k, Pixel(uint8_t(cb), 100, uint8_t(cr), 255), FloatingPointScalar).key;
                EXPECT_EQ(key > 0, inside)
                    << "hue " << hue << " acceptance " << acceptance << " cb " << cb << " cr " << cr;
            }
        }
}

TEST(ChromaKeyer, InversionsOffsetAndGain) {
    // Cb 230 at hue 0: k = 102/128.
    const uint32_t keyedPixel = Pixel(230, 80, 128, 255), neutral = Pixel(128, 80, 128, 255);
    struct Case {
        uint32_t pixel;
        bool before, after;
        double offset;
        double A;
    };
    const double k = 102.0 / 128.0;
    // The order is: invert, add the offset, limit to 0..1, invert again. With k = 0.797 and offset
    // -0.5 the three keyed rows give 0.297; then 0.203 - 0.5, which is limited to 0; then 1 -
    // 0.297 = 0.703. Neutral chroma has k = 0, so one inversion gives 1 and two give 0 again.
    const Case cases[] = {{neutral, true, false, 0, 1},       {neutral, false, true, 0, 1},
                          {neutral, true, true, 0, 0},        {keyedPixel, false, false, -0.5, k - 0.5},
                          {keyedPixel, true, false, -0.5, 0}, {keyedPixel, false, true, -0.5, 1.5 - k}};
    for (const Case& c : cases) {
        ChromaKeyerYUV keyer;
        keyer.SetInvertKeyBeforePostProcessing(c.before), keyer.SetInvertKeyAfterPostProcessing(c.after);
        keyer.SetKeyOffset(c.offset);
        const OnePixel r = KeyOnePixel(keyer, c.pixel, FloatingPointScalar);
        EXPECT_EQ(r.key, uint8_t(255 * c.A + 0.5)) << c.before << c.after << c.offset;
        // Spill follows k itself, whatever the inversions.
        if (c.pixel == keyedPixel) {
            // The half for rounding is already inside 230.5, and the cast cuts off the rest: 230.5
            // - 102 * cos 20 = 134.65 gives 134. The formula uses the plain k, so an offset or
            // inversion leaking into spill suppression would fail here.
            EXPECT_EQ(r.dst & 0xFF, uint32_t(230.5 - 128 * k * std::cos(20 * kPi / 180)));
        }
    }
}

// Split screens, display rows, key views and the opaque alpha plane, over every 4:2:2 kernel.
TEST(ChromaKeyer, SplitScreenDisplayRowsAndOpaqueAlpha) {
    constexpr uint32_t w = 7, h = 120;
    const uint32_t keyed = Pixel(255, 60, 128, 70);  // one pair: Cb 255, Y0 60, Cr 128, Y1 70
    for (ProcessingStyleEnum style : {FloatingPointScalar, FixedPointScalar, IntegerSimd}) {
        for (bool upper : {true, false}) {
            auto s = Make(Kind::Uyvy, w, h), d = Make(Kind::Uyvy, w, h), kp = KeyPlane(w, h);
            ImageView sv(s.get()), dv(d.get()), kv(kp.get());
            FillWords(sv, keyed);
            FillWords(dv, 0x11111111u);
            // The key plane gets a different fill from the destination's 0x11, so a key byte left
            // unwritten matches neither A nor 255.
            for (uint32_t y = 0; y < h; ++y) std::memset(At(kv, 0, y), 0x22, w);
            ChromaKeyerYUV k;
            k.SetSplitScreenHeight(100, upper);
            ASSERT_EQ(k.Do(sv, nullptr, dv, &kv, style), 0);
            const uint8_t A = style == FixedPointScalar ? 254 : 253;
            for (uint32_t y = 0; y < h; ++y) {
                const bool keyedRow = upper ? y < 100 : y >= 100;
                // Rows outside the keyed part show the key as a grey picture: neutral chroma, with
                // the key value in both lumas. In those same rows the key view itself receives
                // 255, not the key value.
                const uint32_t expect = keyedRow ? Pixel(136, 60, 85, 70) : Pixel(128, A, 128, A);
                EXPECT_EQ(Word(dv, y, 0), expect) << "style " << style << " row " << y;
                EXPECT_EQ(*At(kv, 0, y, 1), keyedRow ? A : 255) << "row " << y;
                // Width 7: the last pair's even pixel is keyed, the pair's Y1 keeps its value.
                EXPECT_EQ(Word(dv, y, 3), (expect & 0x00FFFFFFu) | 0x11000000u) << "row " << y;
                EXPECT_EQ(*At(kv, 0, y, 6), keyedRow ? A : 255);
            }
        }
    }
    // A split beyond the picture keys every row, or none.
    for (bool upper : {true, false}) {
        auto s = Make(Kind::Uyva, 2, 3), d = Make(Kind::Uyva, 2, 3);
        ImageView sv(s.get()), dv(d.get());
        FillWords(sv, keyed);
        ChromaKeyerYUV k;
        k.SetSplitScreenHeight(1000, upper);
        ASSERT_EQ(k.Do(sv, nullptr, dv, nullptr, FloatingPointScalar), 0);
        // Here the images are 4:4:4:4, so the top byte 70 of the same word is an alpha. It
        // survives both in a keyed row and in a row that shows the key, whereas in 4:2:2 that byte
        // was a luma and took the key value. Row 2, pixel 1 is the last pixel of the picture.
        EXPECT_EQ(Word(dv, 2, 1), upper ? Pixel(136, 60, 85, 70) : Pixel(128, 253, 128, 70));
    }
    // 4:2:2:4 destinations over a background: the alpha plane of the destination view's region is
    // opaque, by the plane's own signed pitch, bottom-up and on field views alike; the rest of the
    // plane keeps its bytes. Without a background the plane is not touched.
    for (OriginEnum origin : {TopDown, BottomUp})
        for (WhichFieldEnum field : {WholeFrame, EvenLinesField, OddLinesField}) {
            auto s = Make(Kind::Uyvy, 9, 6), b = Make(Kind::Uyvy, 9, 6), d = Make(Kind::UyvyAlpha, 9, 6, origin);
            Randomize(*s, 1), Randomize(*b, 2), Randomize(*d, 3);
            ImageView sv(s.get()), bv(b.get()), whole(d.get());
            ImageView dv(d.get(), Rectangle(1, 1, 6, 4), field);
            const uint8_t* base = d->GetMemoryPointer(3);
            // The snapshot takes the plane's whole allocation, not just the view, so bytes around
            // the region and between rows are compared too.
            const std::vector<uint8_t> alphaBefore(base, base + d->GetMemorySize(3));
            ChromaKeyerYUV k;
            ASSERT_EQ(k.Do(sv, nullptr, dv, nullptr, IntegerSimd), 0);
            ASSERT_EQ(std::vector<uint8_t>(base, base + d->GetMemorySize(3)), alphaBefore);
            ASSERT_EQ(k.Do(sv, &bv, dv, nullptr, IntegerSimd), 0);
            std::vector<uint8_t> expect = alphaBefore;
            for (uint32_t y = 0; y < dv.GetHeight(); ++y)
                for (uint32_t x = 0; x < 6; ++x) expect[size_t(At(dv, 3, y, x) - base)] = 255;
            EXPECT_EQ(std::vector<uint8_t>(base, base + d->GetMemorySize(3)), expect) << origin << " " << field;
        }
}

TEST(ChromaKeyer, Refusals) {
    auto s = Make(Kind::Uyva, 4, 2), d = Make(Kind::Uyva, 4, 2), u = Make(Kind::Uyvy, 4, 2),
         rgb = Make(Kind::Rgba, 4, 2);
    auto kp = KeyPlane(4, 2), k0 = KeyPlane(4, 2, ColorSpaceRGB);
    Randomize(*d, 5);
    ImageView sv(s.get()), dv(d.get()), uv(u.get()), rv(rgb.get()), kv(kp.get()), k0v(k0.get()), none;
    const auto before = Planes(*d);
    ChromaKeyerYUV k;
    EXPECT_EQ(k.Do(sv, nullptr, dv, &k0v, IntegerSimd), 4) << "a key view of colour space 0";
    EXPECT_EQ(k.Do(sv, nullptr, dv, &sv, IntegerSimd), 4);
    EXPECT_EQ(k.Do(sv, &uv, dv, &kv, IntegerSimd), 4) << "4:4:4:4 with a 4:2:2 background";
    EXPECT_EQ(k.Do(rv, nullptr, dv, &kv, IntegerSimd), 4) << "RGB";
    EXPECT_EQ(k.Do(none, nullptr, dv, &kv, IntegerSimd), 4);
    // One comparison covers all the refused calls above, since none of them may change a byte of
    // the randomised destination.
    EXPECT_EQ(Planes(*d), before);
    // The kernels: missing planes answer 1, a pitch that is not whole words 2 (where checked).
    std::vector<uint8_t> buf(64);
    chromakey::Job j{};
    // Two rows of 8 bytes fit in the 32 bytes given to each side, and 8 bytes hold two 4:4:4:4
    // pixels or two 4:2:2 pairs. One job therefore suits the kernels of both layouts.
    j.src = buf.data(), j.dst = buf.data() + 32, j.width = 2, j.height = 2, j.pitchSrc = 8, j.pitchDst = 8;
    j.settings = {0, 20, 0, 20, 1, 0, 1, false, false, 0xFFFFFFFFu, true};
    chromakey::Job noSrc = j, oddPitch = j;
    noSrc.src = nullptr;
    oddPitch.pitchDst = 10;
    for (auto kernel : {chromakey::ChromaKey444Float, chromakey::ChromaKey444Fixed, chromakey::ChromaKey422Float,
                        chromakey::ChromaKey422Fixed, chromakey::ChromaKey422SingleC, chromakey::ChromaKey422Sse})
        EXPECT_EQ(kernel(noSrc), 1);
    for (auto kernel : {chromakey::ChromaKey444Float, chromakey::ChromaKey444Fixed, chromakey::ChromaKey422Fixed})
        EXPECT_EQ(kernel(oddPitch), 2);
}

TEST(ChromaKeyer, KernelChoice) {
    // Styles -1 0 1 2 3 4 5 6: 4:4:4:4, then 4:2:2 (on every processor).
    using K = chromakey::Kernel;
    // The first string collects the 4:4:4:4 choices and the second the 4:2:2 ones, one letter per
    // style. X is the fixed-point kernel and S the single-precision one; F stands for whatever
    // else is returned. Position 2 is style 1, because the list starts at -1.
    std::string got[2];
    for (int64_t style : {-1, 0, 1, 2, 3, 4, 5, 6}) {
        got[0] += chromakey::ChooseKernel(0, style) == K::Fixed444 ? 'X' : 'F';
        const K k = chromakey::ChooseKernel(2, style);
        got[1] += k == K::Fixed422 ? 'X' : k == K::Single422 ? 'S' : 'F';
    }
    EXPECT_EQ(got[0], "FFXFFFFF");
    EXPECT_EQ(got[1], "FFXSSFSF");
}

TEST(CompositorParity, ChromaKeyAgainstThePortableSinglePrecisionForm) {
    namespace parity = mivo::parity;
    using chromakey::ChromaKeyRoutines;
    const int checked = parity::CheckLevels<ChromaKeyRoutines>(
        "chroma key", chromakey::SelectChromaKeyRoutines,
        [](const ChromaKeyRoutines& sc, const ChromaKeyRoutines& t, parity::Level& level) {
            level.Slot("chromaKey422Single", sc.chromaKey422Single, t.chromaKey422Single,
                       [](auto ref, auto fn, parity::Rng& rng) {
                           for (parity::Shape s : parity::Shapes(8)) {
                               // Clearing the low two bits keeps gaps and misalignments at
                               // multiples of 4, so rows start and follow each other on whole
                               // 32-bit words.
                               s.src.gap &= ~3, s.src.misalign &= ~3, s.dst.gap &= ~3, s.dst.misalign &= ~3;
                               const int words = (s.width + 1) / 2;
                               parity::Area src(4 * words, s.height, s.src), bg(4 * words, s.height, s.src),
                                   alpha(s.width, s.height, s.src);
                               src.Fill(s.pattern, rng), bg.Fill(parity::Pattern::Random, rng);
                               alpha.Fill(parity::Pattern::Random, rng);
                               // Chroma near a green key, so that every part of the wedge shows.
                               if (rng() & 1)
                                   for (int y = 0; y < s.height; ++y)
                                       for (int i = 0; i < words; ++i)
                                           src.Row(y)[4 * i] = uint8_t(40 + rng() % 40),
                                                          src.Row(y)[4 * i + 2] = uint8_t(30 + rng() % 40);
                               // An odd width's last pair gets Cb, Y0 and Cr; its Y1 lies outside.
                               const int dstBytes = 2 * s.width + (s.width & 1);
                               // An even width already fills whole words, so it adds nothing. An
                               // odd width always leaves 3 bytes over and adds 1: width 7 has 15
                               // bytes a row and needs 16. This must come before the destination
                               // areas are made, as they take their gap from s.dst.
                               s.dst.gap += (4 - dstBytes % 4) % 4;  // rows of whole words apart
                               parity::Area d1(dstBytes, s.height, s.dst, parity::kReferenceFill),
                                   d2(dstBytes, s.height, s.dst, parity::kCandidateFill),
                                   k1(s.width, s.height, s.dst, parity::kReferenceFill),
                                   k2(s.width, s.height, s.dst, parity::kCandidateFill);
                               // This single draw decides which optional planes are present and
                               // every setting of the job. The failure messages print it along
                               // with the shape, so the settings of a failing job can be worked
                               // out again.
                               const uint32_t r = rng();
                               chromakey::Job j{};
                               j.src = src.Origin(), j.pitchSrc = int32_t(src.Pitch());
                               if (r & 1) j.background = bg.Origin(), j.pitchBackground = int32_t(bg.Pitch());
                               if (r & 2) j.srcAlpha = alpha.Origin(), j.pitchAlpha = int32_t(alpha.Pitch());
                               const bool withKey = r & 4;
                               j.width = uint32_t(s.width), j.height = uint32_t(s.height);
                               // The settings are filled by position, so their order must match
                               // the struct. The remainders keep values in useful ranges: the
                               // second runs from 1 to 179, and the sixth from -0.5 to 0.5 in
                               // steps of 0.25. The split row is 0 to 3, low enough to fall inside
                               // small pictures.
                               j.settings = {double(r % 360),        1.0 + (r >> 3) % 179, (r >> 5) % 3 * 0.2,
                                             double((r >> 7) % 360), ((r >> 9) % 4) * 0.7, ((r >> 11) % 5) * 0.25 - 0.5,
                                             ((r >> 13) % 4) * 0.8,  bool(r & 0x10000),    bool(r & 0x20000),
                                             (r >> 18) % 4,          bool(r & 0x400000)};
                               // Both routines get a copy of the same job, and only the
                               // destination and key pointers and pitches differ. Without a key
                               // the pointer stays null in both, so that path is compared as well.
                               for (auto [f, d, k] : {std::tuple{ref, &d1, &k1}, std::tuple{fn, &d2, &k2}}) {
                                   chromakey::Job x = j;
                                   x.dst = d->Origin(), x.pitchDst = int32_t(d->Pitch());
                                   if (withKey) x.key = k->Origin(), x.pitchKey = int32_t(k->Pitch());
                                   ASSERT_EQ(f(x), 0);
                               }
                               ASSERT_TRUE(parity::SameOutput(d1, d2)) << s << " r " << r;
                               if (withKey) {
                                   ASSERT_TRUE(parity::SameOutput(k1, k2)) << s << " r " << r;
                               }
                           }
                       });
        });
    std::printf("[ parity ] chroma key: %d routines checked\n", checked);
}

}  // namespace
