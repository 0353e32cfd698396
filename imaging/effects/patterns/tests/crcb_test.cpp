// The Cb/Cr test pattern on every accepted layout, orientation and refusal.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/colorconv/color_space_converter.h"
#include "imaging/effects/patterns/crcb_pattern.h"
#include "imaging/tests/colorconv_images.h"

using Oru::FormatCode;

namespace {

// One pixel holds one Cb/Cr pair here, so 256 x 256 pixels show all 65536 pairs: Cb rises with x,
// Cr falls with y, while luma stays 128 and alpha 255.
TEST(CrCbGradient, FullSamplingCoversEveryPair) {
    auto image = colortest::MakeImage(FormatCode::Uyva, 256, 256);
    Oru::ImageView view(image.get());
    ASSERT_EQ(Oru::GenerateCrCbGradient(view), 0);
    for (uint32_t y = 0; y < 256; ++y) {
        // The row offset is formed in signed 64 bits, so a view that walks a bottom-up image with
        // a negative pitch is addressed correctly.
        const uint8_t* line = view.GetMemoryPointer(0) + static_cast<int64_t>(y) * view.GetPitch(0);
        for (uint32_t x = 0; x < 256; ++x) {
            ASSERT_EQ(line[4 * x + 0], x);
            ASSERT_EQ(line[4 * x + 1], 128);
            ASSERT_EQ(line[4 * x + 2], 255 - y);
            ASSERT_EQ(line[4 * x + 3], 255);
        }
    }
}

// Two neighbouring pixels share one Cb/Cr pair, so 512 pixels give 256 groups of four bytes, with
// luma in bytes 1 and 3. Alpha sits in plane 3, one byte per pixel.
TEST(CrCbGradient, PairsAlphaPlaneAndOrientation) {
    for (auto origin : {Oru::TopDown, Oru::BottomUp}) {
        auto image = colortest::MakeImage(FormatCode::UyvyAlpha, 512, 256, origin);
        // Cleared first, so that the 255s checked below can only come from the generator.
        std::memset(image->GetMemoryPointer(3), 0, image->GetPitch(3) * 256);
        Oru::ImageView view(image.get());
        ASSERT_EQ(Oru::GenerateCrCbGradient(view), 0);
        for (uint32_t y = 0; y < 256; ++y) {
            const uint8_t* line = view.GetMemoryPointer(0) + static_cast<int64_t>(y) * view.GetPitch(0);
            const uint8_t* alpha = view.GetMemoryPointer(3) + static_cast<int64_t>(y) * view.GetPitch(3);
            for (uint32_t x = 0; x < 256; ++x) {
                ASSERT_EQ(line[4 * x + 0], x);
                ASSERT_EQ(line[4 * x + 1], 128);
                ASSERT_EQ(line[4 * x + 2], 255 - y) << "origin " << origin;
                ASSERT_EQ(line[4 * x + 3], 128);
            }
            for (uint32_t x = 0; x < 512; ++x) ASSERT_EQ(alpha[x], 255);
        }
        // The picture's top line carries Cr 255 whatever the memory order.
        const uint8_t* top = image->GetMemoryPointer(0) +
                             (origin == Oru::BottomUp ? size_t{image->GetPitch(0)} * 255 : 0);
        EXPECT_EQ(top[2], 255);
    }
}

// The smallest pictures, a single shared pair and a single pixel, must still start with the pair
// for x = 0, y = 0: Cb 0 and Cr 255.
TEST(CrCbGradient, SmallRegions) {
    auto two = colortest::MakeImage(FormatCode::Uyvy, 2, 1);
    Oru::ImageView v2(two.get());
    ASSERT_EQ(Oru::GenerateCrCbGradient(v2), 0);
    EXPECT_EQ(v2.GetMemoryPointer(0)[0], 0);
    EXPECT_EQ(v2.GetMemoryPointer(0)[2], 255);
    auto one = colortest::MakeImage(FormatCode::Uyva, 1, 1);
    Oru::ImageView v1(one.get());
    ASSERT_EQ(Oru::GenerateCrCbGradient(v1), 0);
    EXPECT_EQ(v1.GetMemoryPointer(0)[0], 0);
    EXPECT_EQ(v1.GetMemoryPointer(0)[2], 255);
}

// Each kind of refusal has its own code: 1 for an empty view, 4 for a layout the generator does
// not take, 2 for an unsuitable pitch.
TEST(CrCbGradient, Refusals) {
    Oru::ImageView empty;
    EXPECT_EQ(Oru::GenerateCrCbGradient(empty), 1);
    for (FormatCode code : {FormatCode::Rgb32, FormatCode::Uyv24, FormatCode::Yuv420p, FormatCode::Yuy2,
                            FormatCode::Yuva}) {
        auto image = colortest::MakeImage(code, 16, 8);
        Oru::ImageView view(image.get());
        // The layout is printed as a number on failure, to tell which pass of the loop went wrong.
        EXPECT_EQ(Oru::GenerateCrCbGradient(view), 4) << static_cast<int>(code);
    }
    // A client buffer whose pitch is not a multiple of 4.
    std::vector<uint8_t> memory(1442 * 4, 0x33);
    Oru::Image image(memory.data(), 1442, colortest::Describe(FormatCode::Uyva, 360, 4), 1, 1);
    Oru::ImageView view(&image);
    EXPECT_EQ(Oru::GenerateCrCbGradient(view), 2);
    for (uint8_t b : memory) ASSERT_EQ(b, 0x33);
}

}  // namespace
