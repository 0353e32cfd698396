#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "imaging/colorconv/color_space_converter_mt.h"
#include "imaging/tests/colorconv_images.h"

namespace {

using namespace Oru;
using colortest::MakeImage;
using F = FormatCode;

void Randomize(Image& image, uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint32_t c = 0; c < image.GetNumberOfChannels(); ++c) {
        uint8_t* p = image.GetMemoryPointer(c);
        if (c > 0 && p == image.GetMemoryPointer(c - 1)) continue;
        for (uint32_t i = 0; i < image.GetMemorySize(c); ++i) p[i] = uint8_t(16 + rng() % 220);
    }
}

std::vector<uint8_t> Planes(Image& image) {
    std::vector<uint8_t> all;
    for (uint32_t c = 0; c < image.GetNumberOfChannels(); ++c) {
        const uint8_t* p = image.GetMemoryPointer(c);
        if (c > 0 && p == image.GetMemoryPointer(c - 1)) continue;
        all.insert(all.end(), p, p + image.GetMemorySize(c));
    }
    return all;
}

TEST(ColorSpaceConverterMT, BandsMatchTheSingleConverterByteForByte) {
    struct Pair {
        F s, d;
    };
    // Pairs whose chroma rows a misplaced band boundary would split or mix.
    const Pair pairs[] = {{F::Rgb32, F::Yuv420p}, {F::Yuv420p, F::Rgb32}, {F::Rgb32, F::Yuv420pInterlaced},
                          {F::Yuv420pInterlaced, F::Rgb32}, {F::Uyvy, F::Yuv420p}};
    struct Size {
        uint32_t w, h;
    };
    const Size sizes[] = {{721, 481}, {24, 1080}};
    for (ProcessingStyleEnum style : {FloatingPointScalar, IntegerSimd})
        for (const Size& size : sizes)
            for (const Pair& p : pairs) {
                auto src = MakeImage(p.s, size.w, size.h);
                Randomize(*src, size.w + uint32_t(p.s));
                auto ref = MakeImage(p.d, size.w, size.h);
                Randomize(*ref, 7);
                ImageView sv(src.get()), rv(ref.get());
                ColorSpaceConverter single;
                ASSERT_EQ(single.Do(sv, rv, style, nullptr, nullptr), 0);
                const std::vector<uint8_t> expected = Planes(*ref);
                const std::vector<uint32_t> counts =
                    style == FloatingPointScalar ? std::vector<uint32_t>{1, 2, 3, 5, 8, 16}
                                                 : std::vector<uint32_t>{1, 3, 5, 8};
                for (uint32_t workers : counts) {
                    auto dst = MakeImage(p.d, size.w, size.h);
                    Randomize(*dst, 7);  // the same background as the reference
                    ImageView dv(dst.get());
                    ColorSpaceConverterMT mt(workers);
                    ASSERT_EQ(mt.Do(sv, dv, style, nullptr, nullptr), 0);
                    ASSERT_EQ(Planes(*dst), expected) << size.w << "x" << size.h << " " << int(p.s) << "->"
                                                      << int(p.d) << " style " << style << " workers " << workers;
                }
            }
}

// Bands follow a view's field: a field-to-field conversion writes only that field's rows, and an odd
// field into a half-height frame fills its rows 0, 1, 2, ... from frame rows 1, 3, 5, ...; each as
// the single converter does.
TEST(ColorSpaceConverterMT, BandsFollowTheFieldOfAView) {
    struct Case {
        WhichFieldEnum sourceField, destinationField;
        uint32_t destinationHeight;
        Rectangle region;  // of both views, in frame lines
        OriginEnum origin;
    };
    const Case cases[] = {
        {OddLinesField, OddLinesField, 24, Rectangle(0, 0, 20, 24), TopDown},
        {EvenLinesField, EvenLinesField, 24, Rectangle(2, 3, 14, 17), TopDown},
        {OddLinesField, WholeFrame, 12, Rectangle(0, 0, 20, 24), TopDown},
        {OddLinesField, OddLinesField, 24, Rectangle(0, 1, 20, 22), BottomUp},
    };
    for (const Case& c : cases)
        for (ProcessingStyleEnum style : {FloatingPointScalar, IntegerSimd}) {
            auto src = MakeImage(F::Uyvy, 20, 24, c.origin);
            Randomize(*src, 5);
            auto ref = MakeImage(F::Rgb32, 20, c.destinationHeight, c.origin);
            Randomize(*ref, 9);
            const Rectangle destinationRegion =
                c.destinationField == WholeFrame ? Rectangle(0, 0, 20, int32_t(c.destinationHeight)) : c.region;
            ImageView sv(src.get(), c.region, c.sourceField), rv(ref.get(), destinationRegion, c.destinationField);
            ColorSpaceConverter single;
            ASSERT_EQ(single.Do(sv, rv, style, nullptr, nullptr), 0);
            const std::vector<uint8_t> expected = Planes(*ref);
            for (uint32_t workers : {2u, 3u, 5u}) {
                auto dst = MakeImage(F::Rgb32, 20, c.destinationHeight, c.origin);
                Randomize(*dst, 9);
                ImageView dv(dst.get(), destinationRegion, c.destinationField);
                ColorSpaceConverterMT mt(workers);
                ASSERT_EQ(mt.Do(sv, dv, style, nullptr, nullptr), 0);
                EXPECT_EQ(Planes(*dst), expected) << "field " << c.sourceField << " -> " << c.destinationField
                                                  << " top " << c.region.getTop() << " workers " << workers;
            }
        }
}

TEST(ColorSpaceConverterMT, BandSizesAndWorkerCounts) {
    struct Case {
        uint32_t rows, workers, alignment, band;
    };
    const Case cases[] = {
        {100, 3, 1, 33}, {1080, 8, 1, 135}, {1080, 8, 2, 134}, {1080, 8, 4, 132}, {2, 5, 1, 0}, {481, 16, 2, 30},
    };
    for (const Case& c : cases) EXPECT_EQ(BandRows(c.rows, c.workers, c.alignment), c.band) << c.rows << "/" << c.workers;
    EXPECT_EQ(ColorSpaceConverterMT(0).GetWorkerCount(), 1u);
    EXPECT_EQ(ColorSpaceConverterMT(65).GetWorkerCount(), 64u);
    ColorSpaceConverterMT byProcessors;
    EXPECT_EQ(byProcessors.GetWorkerCount(), uint32_t(ColorSpaceConverterMT::CPUinstructionSet.GetNumberOfPhysicalProcessors()));
}

TEST(ColorSpaceConverterMT, SettingsReachEveryWorkerAndMatrixComesFromTheFirst) {
    ColorSpaceConverterMT mt(4);
    double m[16];
    mt.GetMatrixCoef(m);
    EXPECT_EQ(m[0], 1.0);
    EXPECT_EQ(m[1], 0.0);
    auto src = MakeImage(F::Uyvy, 6, 9), dst = MakeImage(F::Rgb32, 6, 9);
    Randomize(*src, 3);
    ImageView sv(src.get()), dv(dst.get());
    mt.SetAlphaChannel(77);
    ASSERT_EQ(mt.Do(sv, dv, FloatingPointScalar, nullptr, nullptr), 0);
    for (uint32_t y = 0; y < 9; ++y)
        for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(dst->GetMemoryPointer(0)[y * dst->GetPitch(0) + 4 * x + 3], 77);
    mt.GetMatrixCoef(m);
    EXPECT_EQ(m[0] * 4096, 8263);
    // Fewer rows than workers: the last worker converts them all; worker 0's empty band answers 0.
    auto few = MakeImage(F::Rgb32, 6, 2);
    ImageView fv(few.get());
    std::memset(few->GetMemoryPointer(0), 0, few->GetMemorySize(0));
    ASSERT_EQ(mt.Do(sv, fv, FloatingPointScalar, nullptr, nullptr), 0);
    EXPECT_EQ(few->GetMemoryPointer(0)[few->GetPitch(0) + 3], 77);
    // A failure of worker 0 is what the caller hears.
    auto odd = MakeImage(F::Rgb32, 6, 9);
    ImageView ov(odd.get());
    EXPECT_EQ(mt.Do(sv, ov, SseSinglePrecision, nullptr, nullptr), 4);
}

}  // namespace
