#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/model/image_compare.h"

namespace {

using Oru::ImageCompare;
using Oru::Miscompare;

TEST(ImageCompare, TolerancesCountsAndLargestDifference) {
    std::vector<Miscompare> list(4);
    const uint8_t a[3] = {10, 10, 50};
    const uint8_t b[3] = {12, 13, 50};
    ImageCompare cmp(1);
    cmp.SetLargestAllowableError(0, 2, 2);
    EXPECT_EQ(cmp.AreImagesEqual(a, b, 1, 1, 1, 1, 1, 1, list), 1);  // d = -2 within tolerance
    EXPECT_EQ(cmp.AreImagesEqual(a, b, 3, 1, 3, 3, 1, 1, list), 0);
    EXPECT_EQ(cmp.GetLargestDiff(), -3);
    EXPECT_EQ(cmp.GetAbsLargestDiff(), 3);
    EXPECT_EQ(cmp.GetNumComponentDiffs(), 1);
    EXPECT_EQ(list[0].x, 1);
    EXPECT_EQ(list[0].first, 10u);
    EXPECT_EQ(list[0].second, 13u);
    // Counts accumulate until reset: equal images still answer 0.
    EXPECT_EQ(cmp.AreImagesEqual(a, a, 3, 1, 3, 3, 1, 1, list), 0);
    cmp.ResetDiffs();
    EXPECT_EQ(cmp.AreImagesEqual(a, a, 3, 1, 3, 3, 1, 1, list), 1);
    EXPECT_EQ(cmp.GetLargestDiff(), 0);
}

TEST(ImageCompare, PixelFormatsAndRecording) {
    const uint32_t a[5] = {0x10, 1, 2, 3, 4};
    const uint32_t b[5] = {0x00, 0x100, 0x20000, 0x3000000, 5};
    std::vector<Miscompare> two(2);
    ImageCompare cmp(4);
    EXPECT_EQ(cmp.AreImagesEqual(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), 1, 1, 4, 4,
                                 0, 0, two),
              0);
    EXPECT_EQ(cmp.GetNumComponentDiffs(), 1);
    EXPECT_EQ(cmp.GetNumPixelDiffs(), 1);
    EXPECT_EQ(two[0].first, 0x10u);
    EXPECT_EQ(cmp.GetLargestDiff(), 16);
    cmp.ResetDiffs();
    // Five differing pixels, a list of two: the first two are kept.
    EXPECT_EQ(cmp.AreImagesEqual(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), 5, 1, 20,
                                 20, 0, 0, two),
              0);
    EXPECT_EQ(cmp.GetNumPixelDiffs(), 5);
    EXPECT_EQ(two[0].x, 0);
    EXPECT_EQ(two[1].x, 1);
    EXPECT_EQ(two[1].second, 0x100u);
    // Ties between channels: the lowest channel wins.
    EXPECT_EQ(cmp.GetLargestDiff(), 16);

    struct Refusal {
        uint32_t width, f1, f2;
        int32_t pitch;
        int32_t result;
    };
    const Refusal refusals[] = {{7, 2, 2, 16, -2}, {2, 0, 1, 16, -1}, {2, 0, 0, 6, -1}, {2, 2, 2, 6, -1}};
    for (const Refusal& r : refusals)
        EXPECT_EQ(cmp.AreImagesEqual(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), r.width,
                                     1, r.pitch, r.pitch, r.f1, r.f2, two),
                  r.result);
}

TEST(ImageCompare, PackedColourWithAlphaPlanes) {
    uint32_t colourA[2] = {0x80108010u, 0x80208020u}, colourB[2] = {0x80108010u, 0x80208020u};
    uint8_t alphaA[4] = {1, 2, 3, 4}, alphaB[4] = {1, 2, 3, 9};
    const uint8_t* first[2] = {reinterpret_cast<uint8_t*>(colourA), alphaA};
    const uint8_t* second[2] = {reinterpret_cast<uint8_t*>(colourB), alphaB};
    const int32_t pitches[2] = {8, 4};
    std::vector<Miscompare> list(1);
    ImageCompare cmp(4);
    EXPECT_EQ(cmp.AreImagesEqual(first, second, 4, 1, pitches, pitches, 3, 3, list), 0);
    EXPECT_EQ(list[0].x, 3);
    EXPECT_EQ(cmp.AreImagesEqual(first, second, 4, 1, pitches, pitches, 2, 2, list), -1);
    cmp.ResetDiffs();
    colourB[1] ^= 0x00010000u;  // one colour difference stops before the alpha plane
    EXPECT_EQ(cmp.AreImagesEqual(first, second, 4, 1, pitches, pitches, 3, 3, list), 0);
    EXPECT_EQ(cmp.GetNumComponentDiffs(), 1);
}

}  // namespace
