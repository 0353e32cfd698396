// The compositor's operations on small pictures: the values their definitions give, the bytes they
// leave alone, and every style's kernel on the same input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "imaging/composite/compositor_kernels.h"
#include "imaging/tests/composite_images.h"

namespace {

using namespace Oru;
using namespace composetest;

// The list mixes named styles with bare numbers. The view forms of Fill and CrossDissolve have to
// answer 0 for all of them, unlike the raw cross-dissolve, which answers 100 for style 3.
constexpr ProcessingStyleEnum kStyles[] = {ProcessingStyleEnum(-1), FloatingPointScalar, FixedPointScalar, IntegerSimd,
                                           ProcessingStyleEnum(3),  ProcessingStyleEnum(4), ProcessingStyleEnum(5)};

// Fills a region of a picture whose bytes are all 0xAA and compares the start of both rows with a
// pattern. A pattern runs past the region, so it catches writes that go too far as well as wrong
// values.
TEST(CompositorFill, ValuesMasksAndOddPairs) {
    OruCompositor c;
    struct Case {
        Kind kind;
        uint32_t width, value, mask;
        // Expected bytes of row 0 from its start, over `width` pixels plus what follows up to 12 bytes;
        // 'k' marks a byte that keeps its old value.
        const char* expect;
    };
    // Old contents: every byte 0xAA.
    const Case cases[] = {
        {Kind::Rgba, 2, 0x44332211, 0xFFFFFFFF, "11223344 11223344 kkkkkkkk"},
        {Kind::Rgba, 2, 0x44332211, 0x00FFFFFF, "112233kk 112233kk kkkkkkkk"},
        {Kind::Gray8, 5, 0x12345678, 0xFF, "7878787878 kkkkkkk"},
        {Kind::Gray8, 5, 0x12345678, 0x0F, "a8a8a8a8a8 kkkkkkk"},
        // Width 5 of 4:2:2: two whole pairs and Cb, Y0, Cr of the third; masked the same way.
        {Kind::Uyvy, 5, 0x44332211, 0xFFFFFFFF, "11223344 11223344 112233kk"},
        {Kind::Uyvy, 5, 0x44332211, 0x000000FF, "11kkkkkk 11kkkkkk 11kkkkkk"},
        {Kind::UyvyAlpha, 4, 0x44332211, 0xFFFFFFFF, "11223344 11223344 kkkkkkkk"},
    };
    for (const Case& t : cases)
        for (ProcessingStyleEnum style : kStyles) {
            auto im = Make(t.kind, 6, 2);
            // Channels that share a plane set it more than once, which does no harm because the
            // value is the same each time.
            for (uint32_t ch = 0; ch < im->GetNumberOfChannels(); ++ch)
                if (im->GetMemoryPointer(ch)) std::memset(im->GetMemoryPointer(ch), 0xAA, im->GetMemorySize(ch));
            // The picture is 6 pixels wide and the view covers t.width of them, so for most cases
            // real pixels lie to the right of the region.
            ImageView v(im.get(), Rectangle(0, 0, int32_t(t.width), 2), WholeFrame);
            ASSERT_EQ(c.Fill(v, t.value, t.mask, style), 0);
            std::string expect = t.expect;
            // With the spaces gone, two characters stand for one byte, and byte i is found at 2 *
            // i.
            expect.erase(std::remove(expect.begin(), expect.end(), ' '), expect.end());
            for (uint32_t y = 0; y < 2; ++y)
                for (size_t i = 0; i < expect.size() / 2; ++i) {
                    const std::string hex = expect.substr(2 * i, 2);
                    // A masked byte is (old & ~mask) | (value & mask). For Gray8 with value
                    // 0x12345678 only the low byte 0x78 counts, and mask 0x0F gives 0xA0 | 0x08 =
                    // 0xA8, the pattern's a8.
                    const int want = hex == "kk" ? 0xAA : std::stoi(hex, nullptr, 16);
                    EXPECT_EQ(*At(v, 0, y, uint32_t(i)), want)
                        << "kind " << int(t.kind) << " mask " << std::hex << t.mask << " style " << std::dec << style
                        << " row " << y << " byte " << i;
                }
        }
    // FillAlpha: the alpha plane, every pixel of an odd width.
    auto im = Make(Kind::UyvyAlpha, 7, 2);
    // The alpha plane is channel 3. It is cleared first so that an untouched byte can't pass for
    // 0x34.
    std::memset(im->GetMemoryPointer(3), 0, im->GetMemorySize(3));
    ImageView v(im.get(), Rectangle(0, 0, 5, 2), WholeFrame);
    ASSERT_EQ(c.FillAlpha(v, 0x1234, IntegerSimd), 0);
    // Only the low byte of 0x1234 is stored. The comparison works both ways: pixels 0 to 4 must
    // hold 0x34, and pixels 5 and 6 must not.
    for (uint32_t x = 0; x < 7; ++x) EXPECT_EQ(*At(v, 3, 1, x) == 0x34, x < 5) << x;
}

// The SSE2 fills' alignment steps end at the row's end: nothing outside the row is written.
TEST(CompositorFill, ShortRowsNearVectorBoundaries) {
    alignas(64) uint8_t bytes[64];
    std::memset(bytes, 0xAA, sizeof bytes);
    // The array is aligned to 64, so bytes + 17 lies 15 bytes before the next 16-byte boundary, at
    // 32. The row is only 3 bytes long, and an alignment step not limited by the width would run
    // on to byte 32.
    FillRows8Sse2(bytes + 17, 0x5C, 3, 1, 0);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], i >= 17 && i < 20 ? 0x5C : 0xAA) << i;
    alignas(64) uint32_t words[16];
    std::fill(std::begin(words), std::end(words), 0xAAAAAAAAu);
    // Word 5 is at byte 20, three words before the boundary at byte 32, while the row has two
    // words. Word 7 must therefore keep its old value.
    FillRows32Sse2(words + 5, 0x01020304, 2, 1, 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(words[i], i == 5 || i == 6 ? 0x01020304u : 0xAAAAAAAAu) << i;
    // Rows of many lengths and starts, bottom-up pitch: exactly the rows' bytes.
    std::vector<uint8_t> area(3 * 96 + 64);
    // The starts take every position within 16 bytes, and the widths sit below, on and above
    // multiples of 16, so that leading bytes, whole vectors and tails meet in many combinations.
    for (uint32_t start = 0; start < 16; ++start)
        for (uint32_t width : {1u, 15u, 16u, 17u, 33u, 47u, 64u}) {
            std::fill(area.begin(), area.end(), 0xAA);
            // With a pitch of -96 the fill begins at the row highest in memory and ends at area +
            // 32 + start. The farthest byte written is at 32 + 15 + 192 + 63 = 302 of 352, which
            // leaves a margin on both sides.
            uint8_t* last = area.data() + 32 + start + 2 * 96;
            FillRows8Sse2(last, 7, width, 3, -96);
            for (size_t i = 0; i < area.size(); ++i) {
                const ptrdiff_t o = ptrdiff_t(i) - 32 - ptrdiff_t(start);
                // o counts from the first byte of the lowest row. It must be tested for a negative
                // value first, because a negative o % 96 is less than any width and would count
                // the margin before the rows as written.
                const bool in = o >= 0 && o % 96 < ptrdiff_t(width) && o / 96 < 3;
                ASSERT_EQ(area[i], in ? 7 : 0xAA) << start << " " << width << " " << i;
            }
        }
}

// Checks the view form against the definition, then the raw forms on extreme values, and last the
// integer and MMX kernels against each other.
TEST(CompositorDissolve, FactorsClampAndEveryStyleAgrees) {
    OruCompositor c;
    auto a = Make(Kind::Rgba, 21, 3), b = Make(Kind::Rgba, 21, 3);
    Randomize(*a, 1);
    Randomize(*b, 2);
    ImageView av(a.get()), bv(b.get());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double factor;
        int source;  // 0: b, 1: a, -1: mixed
    };
    // Factors above 1 act as 1, and factors below 0 and NaN act as 0. In those cases the output
    // must equal one source exactly, since even an error of one would show that the other source
    // still has weight.
    const Case cases[] = {{1.0, 1}, {1.7, 1}, {0.0, 0}, {-0.2, 0}, {nan, 0}, {0.3, -1}};
    for (const Case& t : cases)
        for (ProcessingStyleEnum style : kStyles) {
            auto d = Make(Kind::Rgba, 21, 3);
            ImageView dv(d.get());
            ASSERT_EQ(c.CrossDissolve(av, bv, dv, t.factor, style), 0);
            for (uint32_t y = 0; y < 3; ++y)
                for (uint32_t x = 0; x < 84; ++x) {
                    const int va = *At(av, 0, y, x), vb = *At(bv, 0, y, x), out = *At(dv, 0, y, x);
                    // The mixed case allows a difference of 1 because the styles round
                    // differently. With va = 200 and vb = 100 the exact value is 130, so 129 to
                    // 131 pass.
                    if (t.source >= 0)
                        ASSERT_EQ(out, t.source ? va : vb) << t.factor << " style " << style;
                    else
                        ASSERT_LE(std::abs(out - (va * 0.3 + vb * 0.7)), 1.0) << "style " << style;
                }
        }
    // 0.5 of 255 and 0 is 128 in every form; 255 and 255 stay 255 for every factor.
    for (uint32_t style : {0u, 1u, 2u}) {
        // 0.5 * 255 = 127.5 has to round up to 128, or 0x80 in each byte. One row is processed, so
        // the zero pitches are never needed to reach another.
        std::vector<uint32_t> x(19, 0xFFFFFFFFu), z(19, 0), out(19);
        ASSERT_EQ(c.CrossDissolve(x.data(), z.data(), out.data(), 19, 1, 0, 0, 0, 0.5, style), 0);
        for (uint32_t w : out) EXPECT_EQ(w, 0x80808080u) << style;
        // Mixing white with itself shows whether the two weights add up to the whole: if they fell
        // short for some factor, 255 would come out lower.
        for (double f : {0.1, 0.37, 0.5, 0.93}) {
            ASSERT_EQ(c.CrossDissolve(x.data(), x.data(), out.data(), 19, 1, 0, 0, 0, f, style), 0);
            for (uint32_t w : out) EXPECT_EQ(w, 0xFFFFFFFFu) << style << " " << f;
        }
    }
    std::vector<uint32_t> w(8);
    // The raw form refuses style 3 with 100, whereas the view form accepts it in the loop above.
    EXPECT_EQ(c.CrossDissolve(w.data(), w.data(), w.data(), 8, 1, 0, 0, 0, 0.5, 3), 100);
    // The MMX form weighs out of 255, the integer forms out of 256: within 1 of each other.
    std::vector<uint32_t> p(256), q(256), r1(256), r2(256);
    // p is a ramp with four equal bytes. In q, bytes 0, 1 and 3 fall from 255 while byte 2 rises
    // at a third of the speed: i = 30 gives p = 0x1E1E1E1E and q = 0xE10AE1E1. Byte 2 thus differs
    // from its neighbours, and mixed-up channels would show.
    for (uint32_t i = 0; i < 256; ++i) p[i] = i * 0x01010101u, q[i] = (255 - i) * 0x01000101u + (i / 3) * 0x10000u;
    // 1/64 is exact in binary, so the sum reaches exactly 1.0 and the loop tests 65 factors, both
    // ends included.
    for (double f = 0; f <= 1.0; f += 1.0 / 64) {
        CrossDissolveRowsInt(p.data(), q.data(), r1.data(), 256, 1, 0, 0, 0, f);
        CrossDissolveRowsMmx(p.data(), q.data(), r2.data(), 256, 1, 0, 0, 0, f, true);
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 0; k < 4; ++k)
                ASSERT_LE(std::abs(int((r1[i] >> (8 * k)) & 255) - int((r2[i] >> (8 * k)) & 255)), 1) << f;
    }
}

// 4:2:2: an odd width mixes Cb, Y0, Cr of the last pair and keeps its Y1, while the alpha planes mix
// every pixel; a source without alpha plane counts as opaque, and a destination without one gets none.
TEST(CompositorDissolve, PairsAndAlphaPlanes) {
    OruCompositor c;
    struct Case {
        Kind a, b, dst;
    };
    for (const Case& t : {Case{Kind::UyvyAlpha, Kind::UyvyAlpha, Kind::UyvyAlpha},
                          Case{Kind::UyvyAlpha, Kind::Uyvy, Kind::UyvyAlpha}, Case{Kind::Uyvy, Kind::Uyvy, Kind::UyvyAlpha},
                          Case{Kind::UyvyAlpha, Kind::UyvyAlpha, Kind::Uyvy}})
        for (ProcessingStyleEnum style : kStyles) {
            // a is bottom-up while b and d are top-down, so each picture has to be stepped by its
            // own pitch. The sources are viewed at their full 9 pixels, and the destination region
            // of 7 limits the work.
            auto a = Make(t.a, 9, 2, BottomUp), b = Make(t.b, 9, 2), d = Make(t.dst, 9, 2);
            Randomize(*a, 1);
            Randomize(*b, 2);
            Randomize(*d, 3);
            ImageView av(a.get()), bv(b.get()), dv(d.get(), Rectangle(0, 0, 7, 2), WholeFrame);
            ImageView whole(d.get());
            std::vector<uint8_t> old(9 * 2), oldAlpha(9);
            // Row 1 is saved before the call through the view of the whole picture, because the
            // region ends at pixel 7 and the bytes behind it are to be compared as well.
            std::memcpy(old.data(), At(whole, 0, 1), 18);
            if (t.dst == Kind::UyvyAlpha) std::memcpy(oldAlpha.data(), At(whole, 3, 1), 9);
            ASSERT_EQ(c.CrossDissolve(av, bv, dv, 0.25, style), 0);
            for (uint32_t i = 0; i < 18; ++i) {
                const int va = *At(av, 0, 1, i), vb = *At(bv, 0, 1, i), out = *At(dv, 0, 1, i);
                // Seven pixels are three whole pairs, 12 bytes, plus Cb, Y0 and Cr of the fourth,
                // which makes 15. Byte 15 is that pair's Y1.
                if (i < 15)
                    EXPECT_LE(std::abs(out - (va * 0.25 + vb * 0.75)), 1.0) << i << " style " << style;
                else
                    EXPECT_EQ(out, old[i]) << i;  // Y1 of the last pair, and the pixels past the region
            }
            if (t.dst == Kind::Uyvy) continue;
            for (uint32_t x = 0; x < 9; ++x) {
                const int va = t.a == Kind::UyvyAlpha ? *At(av, 3, 1, x) : 255;
                const int vb = t.b == Kind::UyvyAlpha ? *At(bv, 3, 1, x) : 255;
                // Factor 0.25 becomes the weights 64 and 192 out of 256, and 128 rounds to
                // nearest. An opaque a over a transparent b gives (255 * 64 + 128) >> 8 = 64.
                // Unlike the samples above, alpha has to match exactly in all styles.
                const int out = *At(dv, 3, 1, x);
                if (x < 7)
                    EXPECT_EQ(out, (va * 64 + vb * 192 + 128) >> 8) << x;
                else
                    EXPECT_EQ(out, oldAlpha[x]) << x;
            }
        }
}

// Tries every x from 0 to 255 * 255, the range of a byte times a byte and also of two bytes mixed
// with weights that add up to 255. No quotient lies exactly halfway, as 255 is odd, so the nearest
// integer is always unique.
TEST(CompositorRounding, Round255FormsAreTheNearestInteger) {
    for (uint32_t x = 0; x <= 255 * 255; ++x) {
        const uint32_t exact = uint32_t(std::floor(x / 255.0 + 0.5));
        ASSERT_EQ(composite::Round255(x), exact) << x;
        // At the first step, x = 127 gives (127 + 128) >> 8 = 0 and x = 128 gives (128 + 128) >> 8
        // = 1. The form below agrees: t is 255 and then 256, giving 255 >> 8 = 0 and 257 >> 8 = 1.
        ASSERT_EQ((x + (x >> 8) + (x >> 15) + 128) >> 8, exact) << x;
        const uint32_t t = x + 128;
        ASSERT_EQ((t + (t >> 8)) >> 8, exact) << x;
    }
}

TEST(CompositorTwoSources, AlphaOfBAndSeparateAlpha) {
    OruCompositor c;
    struct Case {
        uint32_t a, b, expect;
    };
    const Case cases[] = {
        {0x00102030, 0x80FFFFFF, 0},  // alpha round255(128 x 128) = 64
        {0x7F102030, 0xFF405060, 0xFF405060},  // opaque b: b
        {0x7F102030, 0x00405060, 0x7F102030},  // transparent b: a
    };
    for (const Case& t : cases)
        for (uint32_t style : {1u, 2u}) {
            // Seven words are one step of four and a tail of three, and the loop over d requires
            // the same result from both parts.
            uint32_t a[7], b[7], d[7];
            std::fill(a, a + 7, t.a);
            std::fill(b, b + 7, t.b);
            // Style 1 calls the row kernel directly and style 2 goes through the class, so both
            // paths are held to the same formula.
            if (style == 1)
                CompositeTwoSourcesRowsC(a, b, d, 7, 1, 0, 0, 0);
            else
                ASSERT_EQ(c.CompositeTwoSources(a, b, d, 7, 1, 0, 0, 0, style), 0);
            for (uint32_t w : d) {
                const uint32_t ab = t.b >> 24;
                uint32_t want = 0;
                for (int k = 0; k < 3; ++k)
                    want |= composite::Round255((255 - ab) * ((t.a >> (8 * k)) & 255) + ab * ((t.b >> (8 * k)) & 255))
                            << (8 * k);
                // The top byte of b is weighted by itself. For the first case that is (127 * 0 +
                // 128 * 128) / 255 = 64.25, stored as 64, while the low byte is (127 * 48 + 128 *
                // 255) / 255 = 151.9, stored as 152.
                want |= composite::Round255((255 - ab) * (t.a >> 24) + ab * ab) << 24;
                EXPECT_EQ(w, want);
                // The half-transparent case has no full word in the table, only its alpha of 64.
                // The others must give one of the two source words unchanged.
                if (t.b >> 24 != 0x80) {
                    EXPECT_EQ(w, t.expect);
                } else {
                    EXPECT_EQ(w >> 24, 64u);
                }
            }
        }
    // Separate alpha: 0 gives a, 255 gives b, 128 of 0 and 255 gives 128, in every word of 3 and 7.
    for (uint32_t words : {3u, 7u, 9u})
        for (uint32_t alpha : {0u, 255u, 128u})
            for (uint32_t style : {1u, 2u}) {
                // The destination starts as 0x12345678, which is none of the expected words, so a
                // word that was skipped shows up.
                std::vector<uint32_t> a(words, 0), b(words, 0xFFFFFFFF), d(words, 0x12345678);
                std::vector<uint8_t> al(words, uint8_t(alpha));
                // The map has one byte for each word, although it is passed through a word
                // pointer.
                ASSERT_EQ(c.CompositeTwoSrcAndAlpha(a.data(), b.data(), reinterpret_cast<uint32_t*>(al.data()),
                                                    d.data(), words, 1, 0, 0, 0, 0, style),
                          0);
                for (uint32_t w : d) EXPECT_EQ(w, alpha == 0 ? 0u : alpha == 255 ? 0xFFFFFFFFu : 0x80808080u);
            }
}

// A over B on 4:2:2:4: blended without the video offsets, stored with them and clamped, opaque.
TEST(CompositorAoverB, OffsetsOpaqueResultAndOddWidths) {
    // Blends constant pairs under five different alphas and recomputes each byte with the lambda
    // below. The destination is bottom-up, unlike the sources, and has random old contents so that
    // kept bytes can be recognised.
    OruCompositor c;
    auto a = Make(Kind::UyvyAlpha, 5, 2, TopDown, Straight), b = Make(Kind::UyvyAlpha, 5, 2, TopDown, ShapedEnum(2)),
         d = Make(Kind::UyvyAlpha, 5, 2, BottomUp, ShapedEnum(2));
    Randomize(*d, 9);
    ImageView av(a.get()), bv(b.get()), whole(d.get());
    // a: Cb 90 Y 235 Cr 200 Y 20; b: Cb 160 Y 16 Cr 60 Y 100. Alphas of a per pixel: 255, 0, 128, 1, 77.
    const uint8_t alphas[5] = {255, 0, 128, 1, 77};
    for (uint32_t y = 0; y < 2; ++y) {
        for (uint32_t p = 0; p < 3; ++p) {
            SetWord(av, y, p, 0x14C8EB5A);  // bytes 5A EB C8 14
            SetWord(bv, y, p, 0x643C10A0);  // bytes A0 10 3C 64
        }
        std::memcpy(At(av, 3, y), alphas, 5);
        // b's alpha is zero everywhere, yet the destination's alpha must come out as 255, so the
        // result can't have been taken from b.
        std::memset(At(bv, 3, y), 0, 5);
    }
    ImageView dv(d.get(), Rectangle(0, 0, 5, 2), WholeFrame);
    // Read before the call: byte 11 is Y1 of the third pair, which belongs to no pixel of a width
    // of 5, and alpha byte 5 lies just past the fifth pixel.
    const uint8_t oldY1 = *At(whole, 0, 1, 11), oldAlpha = *At(whole, 3, 1, 5);
    ASSERT_EQ(c.AoverB(av, bv, dv, IntegerSimd), 0);
    // The offset is 16 for luma and 128 for chroma. Under alpha 128 luma gives x = 219 * 128 =
    // 28032, q = 219, r = 110 and the result 126.
    auto blend = [](int va, int vb, int alpha, int offset) {
        const int x = (va - offset) * alpha + (vb - offset) * (255 - alpha);
        const int q = (2 * x) / 255;
        // floor matters for negative chroma. Cb under alpha 128 has x = -38 * 128 + 32 * 127 =
        // -800, so q = -6 and floor(-2.5) = -3, which gives 125. Integer division would cut -2.5
        // to -2 and give 126.
        const int r = int(std::floor((q + 1) / 2.0));
        return std::clamp(r + offset, 0, 255);
    };
    for (uint32_t y = 0; y < 2; ++y) {
        const uint8_t* out = At(dv, 0, y);
        for (uint32_t p = 0; p < 3; ++p) {
            // Cb, Y0 and Cr follow the alpha of the pair's first pixel, and Y1 that of its second.
            // In the third pair the second index would be 5, past the array, so a1 is set to -1
            // and Y1 isn't compared.
            const int a0 = alphas[2 * p], a1 = 2 * p + 1 < 5 ? alphas[2 * p + 1] : -1;
            EXPECT_EQ(out[4 * p], blend(0x5A, 0xA0, a0, 128)) << p;
            EXPECT_EQ(out[4 * p + 1], blend(0xEB, 0x10, a0, 16)) << p;
            EXPECT_EQ(out[4 * p + 2], blend(0xC8, 0x3C, a0, 128)) << p;
            if (a1 >= 0) {
                EXPECT_EQ(out[4 * p + 3], blend(0x14, 0x64, a1, 16)) << p;
            }
        }
        EXPECT_EQ(out[1], 235);  // a opaque: a's sample with its offset
        EXPECT_EQ(out[3], 100);  // a transparent: b's
        for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(*At(dv, 3, y, x), 255);
    }
    // Row 1's odd last pair keeps its second luma sample and the alpha byte past the region.
    EXPECT_EQ(*At(whole, 0, 1, 11), oldY1);
    EXPECT_EQ(*At(whole, 3, 1, 5), oldAlpha);
    // b straight, or no alpha plane: 4.
    auto straight = Make(Kind::UyvyAlpha, 5, 2), noAlpha = Make(Kind::Uyvy, 5, 2);
    ImageView sv(straight.get()), nv(noAlpha.get());
    // Each refusal has a single cause: here b is straight, and in the next call b is accepted but
    // the destination has no alpha plane.
    EXPECT_EQ(c.AoverB(av, sv, dv, IntegerSimd), 4);
    EXPECT_EQ(c.AoverB(av, bv, nv, IntegerSimd), 4);
}

TEST(CompositorDifferenceAndShift, MapBytesAndShiftedRows) {
    OruCompositor c;
    struct Sad {
        uint32_t a, b;
        uint8_t expect;
    };
    // The differences of the colour bytes are added and limited to 255. The last entry gives 2 + 0
    // + 2 = 4, the third 100 + 100 = 200, and the fourth would be 300 and stops at 255.
    const Sad sads[] = {{0x12345678, 0x12345678, 0},     {0x00FFFFFF, 0xFF000000, 255}, {0x00000064, 0x00640000, 200},
                        {0x00646464, 0xAA000000, 255},   {0x000A0B0C, 0x000C0B0A, 4}};
    for (const Sad& t : sads)
        for (uint32_t style : {1u, 2u})
            for (uint32_t width : {5u, 8u, 13u}) {
                std::vector<uint32_t> a(width, t.a), b(width, t.b);
                // Three bytes of 0xEE follow the map. The widths 5 and 13 leave tails, and a
                // kernel that stored a whole vector of map bytes there would overwrite them.
                std::vector<uint8_t> map(width + 3, 0xEE);
                ASSERT_EQ(c.SumOfAbsDiffs(a.data(), b.data(), map.data(), width, 1, 0, 0, 0, style), 0);
                for (uint32_t x = 0; x < width + 3; ++x) EXPECT_EQ(map[x], x < width ? t.expect : 0xEE) << x;
            }
    // Shift: 0 -> one pixel left with a zero last pixel; 0.5 of 0 and 255 -> 128; clamps; NaN as 0.
    const uint32_t src[4] = {0x000000FF, 0x00FF00FF, 0xFF000000, 0x80808080};
    struct Shift {
        double shift;
        uint32_t expect[4];
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A shift s weighs a word by s and its right neighbour by 1 - s, with zero to the right of the
    // last word. At 0.5 the third word's top byte is (255 + 128) / 2 = 191.5, stored as 0xC0, and
    // its other bytes are 128 / 2 = 0x40.
    const Shift shifts[] = {{0.0, {0x00FF00FF, 0xFF000000, 0x80808080, 0}},
                            {-1.0, {0x00FF00FF, 0xFF000000, 0x80808080, 0}},
                            {nan, {0x00FF00FF, 0xFF000000, 0x80808080, 0}},
                            {0.5, {0x008000FF, 0x80800080, 0xC0404040, 0x40404040}},
                            {2.0, {0x000100FF, 0x01FE00FE, 0xFF010101, 0x80808080}}};  // 2.0 acts as 255/256
    for (const Shift& t : shifts) {
        uint32_t out[4];
        // The const_cast is there because the raw form takes a non-const source pointer. src is
        // used again for each shift, so it has to stay unchanged.
        ASSERT_EQ(c.XSubPixelPosition(const_cast<uint32_t*>(src), out, 4, 1, 0, 0, t.shift, 1), 0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], t.expect[i]) << t.shift << " " << i;
        uint32_t inPlace[4] = {src[0], src[1], src[2], src[3]};
        // In place works only if a word's right neighbour is read before it is overwritten, so the
        // row has to be processed from left to right.
        ASSERT_EQ(c.XSubPixelPosition(inPlace, inPlace, 4, 1, 0, 0, t.shift, 1), 0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(inPlace[i], t.expect[i]) << "in place " << t.shift << " " << i;
    }
}

// Puts one non-zero word at a time into cleared pictures. The probes return the OR of what they
// read, so a word they skip leaves its bits out of the result.
TEST(CompositorProbes, ResultsCoverEveryWord) {
    OruCompositor c;
    for (uint32_t width : {1u, 5u, 16u, 21u, 37u})
        for (uint32_t at = 0; at < width * 3; at += 2) {
            auto a = Make(Kind::Rgba, width, 3, BottomUp), b = Make(Kind::Rgba, width, 3);
            ImageView av(a.get()), bv(b.get());
            // Cleared line by line through the views, so it doesn't matter that a is bottom-up.
            for (uint32_t y = 0; y < 3; ++y) std::memset(At(av, 0, y), 0, 4 * width), std::memset(At(bv, 0, y), 0, 4 * width);
            SetWord(av, at / width, at % width, 0x100);
            uint32_t r = 0;
            ASSERT_EQ(c.ReadOnlySingleSource(av, r, IntegerSimd), 0);
            EXPECT_EQ(r, 0x100u) << width << " " << at;
            SetWord(av, at / width, at % width, 0x0F);
            // b's word sits at the mirrored position: with width 5 and at = 6 that is 14 - 6 = 8,
            // row 1, word 3. The two sources are thus tested at different places in one call.
            SetWord(bv, (width * 3 - 1 - at) / width, (width * 3 - 1 - at) % width, 0xF0);
            ASSERT_EQ(c.ReadOnlyTwoSources(av, bv, r, ProcessingStyleEnum(5)), 0);
            // r still held 0x100 from the first probe, so 0xFF also shows that the call sets the
            // result and doesn't add to it.
            EXPECT_EQ(r, 0xFFu) << width << " " << at;
        }
    auto a = Make(Kind::Rgba, 19, 2), b = Make(Kind::Rgba, 19, 2), d = Make(Kind::Rgba, 19, 2);
    Randomize(*d, 1);
    ImageView av(a.get()), bv(b.get()), dv(d.get(), Rectangle(0, 0, 17, 2), WholeFrame), whole(d.get());
    // a uses only the top byte and b only the low one, so the OR of the two names both source
    // words: i = 2 gives 0x03000009. A word taken from the wrong column would differ.
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t i = 0; i < 19; ++i) SetWord(av, y, i, (i + 1) << 24), SetWord(bv, y, i, i + 7);
    // Word 17 is the first one past the region of 17. That width leaves one word after steps of
    // four, where a whole vector store would reach it.
    const uint32_t kept = Word(whole, 1, 17);
    ASSERT_EQ(c.ReadTwoSourcesWriteDst(av, bv, dv, IntegerSimd), 0);
    for (uint32_t i = 0; i < 17; ++i) EXPECT_EQ(Word(dv, 1, i), ((i + 1) << 24) | (i + 7));
    EXPECT_EQ(Word(whole, 1, 17), kept);
}

TEST(CompositorFade, FadeFactorsAndBothBForms) {
    OruCompositor c;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        uint32_t a, b;
        double fade;
        bool storedB;
        uint32_t expect;
    };
    // Premultiplying 0x80FF4000 by its alpha of 128 gives 255 * 128 / 255 = 0x80 and 64 * 128 /
    // 255 = 32.1, stored as 0x20, hence 0x80802000. Fades outside 0 to 1 are clamped, and NaN acts
    // as 0.
    const Case cases[] = {
        {0x00FFFFFF, 0x80FF4000, 1.0, false, 0x80802000},  // transparent A: B premultiplied
        {0x00FFFFFF, 0x80FF4000, 0.7, true, 0x80FF4000},   // ... or B as it is
        {0xFF102030, 0x80FF4000, 1.0, false, 0xFF102030},  // opaque A at full fade: A, opaque
        {0xFF102030, 0x80FF4000, -0.5, false, 0x80802000}, // fade below 0: as 0
        {0xFF102030, 0x80FF4000, nan, false, 0x80802000},
        {0xFF102030, 0x80FF4000, 2.0, false, 0xFF102030},
        {0x80102030, 0xFF000000, 1.0, true, 0},  // alpha checked below
    };
    for (const Case& t : cases)
        for (ProcessingStyleEnum style : {FixedPointScalar, IntegerSimd}) {
            auto a = Make(Kind::Rgba, 9, 1), b = Make(Kind::Rgba, 9, 1), d = Make(Kind::Rgba, 9, 1, TopDown, Shaped);
            // AlphaShapingIgnored on b's picture selects the form that takes b as stored, without
            // multiplying it by its alpha.
            if (t.storedB) b->SetAlphaChannelDescription(AlphaShapingIgnored);
            ImageView av(a.get()), bv(b.get()), dv(d.get());
            for (uint32_t i = 0; i < 9; ++i) SetWord(av, 0, i, t.a), SetWord(bv, 0, i, t.b);
            ASSERT_EQ(c.CompositeUnshapedAoverBwithFadeOfA(av, bv, dv, t.fade, style), 0);
            for (uint32_t i = 0; i < 9; ++i) {
                const uint32_t w = Word(dv, 0, i);
                // This case compares the alpha alone: (127 * 255 + 128 * 128) / 255 = 191.25,
                // stored as 191. Its expect of 0 isn't used.
                if (t.a == 0x80102030u) {
                    // Stored B opaque under a half-transparent A: the alphas mix, below 255.
                    EXPECT_EQ(w >> 24, composite::Round255(127 * 255 + 128 * 128)) << i;
                    EXPECT_LT(w >> 24, 255u);
                } else {
                    EXPECT_EQ(w, t.expect) << std::hex << t.a << " fade " << t.fade << " style " << style << " " << i;
                }
            }
        }
    // Fade 0.5: f = 128, aF = (aA + 1) >> 1, so an A of alpha 201 weighs 101 over a transparent B.
    uint32_t a[1] = {0xC9FF0000}, b[1] = {0x00000000}, d[1];
    // b is zero, so only a contributes: alpha and the top colour byte are both 101 * 255 / 255 =
    // 101 (0x65), and the word is 0x65650000.
    FadeAoverBRowsC(a, b, d, 1, 1, 0, 0, 0, 128, false);
    EXPECT_EQ(d[0], (composite::Round255(101 * 255) << 24) | (composite::Round255(101 * 255) << 16));
}

}  // namespace

namespace {

// Images over client buffers of exactly their rows' bytes (the heap tools see any byte past them).
struct Exact {
    // Each plane is its own heap block, which stays where it is when Exact is returned. image is
    // declared after planes and so is destroyed before the buffers it was built on.
    std::vector<std::unique_ptr<std::vector<uint8_t>>> planes;
    std::unique_ptr<Image> image;
};
// Gives one buffer for each distinct plane of the layout, with rows that follow each other without
// padding.
Exact MakeExact(Kind k, uint32_t w, uint32_t h, OriginEnum origin, ShapedEnum shaping = Straight) {
    auto model = Make(k, w, h, origin, shaping);  // for the layout's plane sizes
    Exact e;
    std::vector<uint8_t*> buffers;
    std::vector<uint32_t> lines;
    for (uint32_t c = 0; c < model->GetNumberOfChannels(); ++c) {
        if (c > 0 && model->GetMemoryPointer(c) == model->GetMemoryPointer(c - 1)) continue;
        // For the 4:2:2 kinds the first plane takes 2 * w bytes a row and the next one, the alpha
        // plane, takes w. That is enough only for an even w; an odd one would cut the last pair in
        // half.
        const uint32_t bytes = k == Kind::Rgba || k == Kind::Uyva ? 4 * w
                               : k == Kind::Gray8               ? w
                               : e.planes.empty()               ? 2 * w
                                                                : w;
        e.planes.push_back(std::make_unique<std::vector<uint8_t>>(size_t(bytes) * h));
        // The contents depend only on the channel, so two pictures of the same kind and size are
        // equal. The test below compares return codes and not pixels.
        std::mt19937 rng(c + 5);
        for (uint8_t& b : *e.planes.back()) b = uint8_t(rng());
        buffers.push_back(e.planes.back()->data());
        lines.push_back(bytes);
    }
    e.image = std::make_unique<Image>(buffers.data(), lines.data(), *model->GetImageDescriptor(), 1, 1);
    e.image->SetPixelShaping(shaping);
    return e;
}

}  // namespace

// Every view method on exactly sized planes, odd regions and both line orders: no access outside.
TEST(CompositorBounds, ExactlySizedPlanes) {
    OruCompositor c;
    for (OriginEnum origin : {TopDown, BottomUp})
        for (ProcessingStyleEnum style : {FloatingPointScalar, FixedPointScalar, IntegerSimd}) {
            for (Kind k : {Kind::Rgba, Kind::Uyva, Kind::Uyvy, Kind::UyvyAlpha, Kind::Gray8}) {
                // The 4:2:2 kinds get an even width because MakeExact gives them exactly 2 * w
                // bytes a row.
                const uint32_t w = k == Kind::Uyvy || k == Kind::UyvyAlpha ? 8 : 7;
                auto a = MakeExact(k, w, 3, origin), b = MakeExact(k, w, 3, origin), d = MakeExact(k, w, 3, origin);
                auto al = MakeExact(Kind::Gray8, w, 3, origin);
                ImageView av(a.image.get()), bv(b.image.get()), dv(d.image.get()), alv(al.image.get());
                // One pixel narrower than the picture: 7 of 8 for 4:2:2, which splits the last
                // pair, and 6 of 7 for the others.
                ImageView odd(d.image.get(), Rectangle(0, 0, int32_t(w - 1), 3), WholeFrame);
                ASSERT_EQ(c.Fill(dv, 0x11223344, 0xFFFFFFFF, style), 0) << int(k);
                ASSERT_EQ(c.Fill(odd, 0x11223344, 0x00FF00FF, style), 0) << int(k);
                // The braces keep the macro, which contains an if and else of its own, from
                // pairing with this if.
                if (k == Kind::UyvyAlpha) { ASSERT_EQ(c.FillAlpha(odd, 9, style), 0); }
                // Gray8 is only filled; the mixing methods and probes are tried on the four colour
                // kinds.
                if (k != Kind::Gray8) {
                    ASSERT_EQ(c.CrossDissolve(av, bv, odd, 0.4, style), 0) << int(k);
                    ASSERT_EQ(c.CompositeTwoSources(av, bv, odd, style), 0) << int(k);
                    ASSERT_EQ(c.CompositeTwoSrcAndAlpha(av, bv, alv, odd, style), 0) << int(k);
                    uint32_t r = 0;
                    // Of the three styles in this loop the probes take only IntegerSimd and answer
                    // 100 for the others.
                    ASSERT_EQ(c.ReadOnlyTwoSources(av, bv, r, style), style == IntegerSimd ? 0 : 100);
                    ASSERT_EQ(c.ReadTwoSourcesWriteDst(av, bv, odd, style), style == IntegerSimd ? 0 : 100);
                }
            }
            // AoverB has its own pictures because b and the destination need ShapedEnum(2). The
            // region of 7 out of 8 pixels again ends inside a pair.
            auto a = MakeExact(Kind::UyvyAlpha, 8, 3, origin), b = MakeExact(Kind::UyvyAlpha, 8, 3, origin, ShapedEnum(2)),
                 d = MakeExact(Kind::UyvyAlpha, 8, 3, origin, ShapedEnum(2));
            ImageView av(a.image.get()), bv(b.image.get()), dv(d.image.get(), Rectangle(0, 0, 7, 3), WholeFrame);
            ASSERT_EQ(c.AoverB(av, bv, dv, style), 0);
            // Seven words a row leave a tail of three after one step of four, and the last row
            // ends where its buffer ends, so a whole vector there would read or write past it.
            auto fa = MakeExact(Kind::Rgba, 7, 3, origin), fb = MakeExact(Kind::Rgba, 7, 3, origin),
                 fd = MakeExact(Kind::Rgba, 7, 3, origin, Shaped);
            ImageView fav(fa.image.get()), fbv(fb.image.get()), fdv(fd.image.get());
            ASSERT_EQ(c.CompositeUnshapedAoverBwithFadeOfA(fav, fbv, fdv, 0.6, style), 0);
        }
}
