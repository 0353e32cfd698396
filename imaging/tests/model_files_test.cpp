#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/model/file_io.h"
#include "testing/media.h"

namespace {

using namespace Oru;
using mivo::testing::ReadFileBytes;
using mivo::testing::ScratchPath;
using mivo::testing::WriteFileBytes;

ImageDescriptor Rgba(uint32_t w, uint32_t h) {
    return ImageDescriptor(w, h, ColorSpaceRGB, Sampling4444, OrderRGB, Packed, Progressive, FieldPackingDefault,
                           TopDown, 1.0f, Straight);
}

uint32_t Pixel(const Image& image, uint32_t x, uint32_t y) {
    uint32_t p;
    std::memcpy(&p, image.GetMemoryPointer(0) + y * image.GetPitch(0) + 4 * x, 4);
    return p;
}

TEST(RawFiles, FileIOWriteClipsAndReadsBack) {
    Image image(Rgba(4, 2), 16, 16);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            const uint32_t p = 0x11000000u * (x + 1) | (y * 16 + x) << 16 | 0x2200u | (x * 7);
            std::memcpy(image.GetMemoryPointer(0) + y * image.GetPitch(0) + 4 * x, &p, 4);
        }
    ImageView view(&image);
    FileIO io;
    const std::string path = ScratchPath("rgb3.raw");
    ASSERT_TRUE(io.WriteRaw(path.c_str(), 6, 3, 3, view));
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(bytes[0], 0x00);  // R of pixel (0, 0)
    EXPECT_EQ(bytes[1], 0x22);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[3 * 5], 0x11);  // R of pixel (1, 1)

    Image back(Rgba(4, 2), 16, 16);
    ImageView backView(&back);
    ASSERT_TRUE(io.ReadRaw(path.c_str(), 6, 3, 3, backView));
    ImageImport import;
    std::vector<uint32_t> imported(4 * 2, 0xDEADBEEF);
    ASSERT_TRUE(import.FileReadRaw(path.c_str(), 6, 3, 3, imported.data(), 4, 2, 16));
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(Pixel(back, x, y), (Pixel(image, x, y) & 0xFFFFFFu) | 0xFF000000u);  // alpha 255
            EXPECT_EQ(imported[y * 4 + x], Pixel(image, x, y) & 0xFFFFFFu);               // alpha 0
        }
}

TEST(RawFiles, ByteOrderAndBytesPerPixel) {
    ImageImport import;
    uint32_t pixel = 0x11223344u;
    const std::string path = ScratchPath("one.raw");
    ASSERT_TRUE(import.FileWriteRaw(path.c_str(), 1, 1, 4, &pixel, 1, 1, 4));
    EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{0x22, 0x33, 0x44, 0x11}));
    // Two bytes a pixel: R and G, B and A 0.
    uint32_t read = 0xFFFFFFFFu;
    ASSERT_TRUE(import.FileReadRaw(path.c_str(), 1, 1, 2, &read, 1, 1, 4));
    EXPECT_EQ(read, 0x00223300u);
    EXPECT_FALSE(import.FileReadRaw(path.c_str(), 1, 1, 5, &read, 1, 1, 4));
    EXPECT_FALSE(import.FileReadRaw(ScratchPath("missing.raw").c_str(), 1, 1, 3, &read, 1, 1, 4));
    // A short file reads as zeros.
    WriteFileBytes(path, {0x01, 0x02});
    uint32_t two[2] = {5, 5};
    ASSERT_TRUE(import.FileReadRaw(path.c_str(), 2, 1, 3, two, 2, 1, 8));
    EXPECT_EQ(two[0], 0x00010200u);
    EXPECT_EQ(two[1], 0u);

    Image image(Rgba(2, 2), 16, 16);
    std::memset(image.GetMemoryPointer(0), 0x5A, image.GetMemorySize(0));
    FileIO io;
    EXPECT_FALSE(io.ReadRaw(path.c_str(), 2, 2, 2, ImageView(&image)));
    EXPECT_EQ(Pixel(image, 0, 0), 0x5A5A5A5Au);
    EXPECT_FALSE(io.WriteRaw(ScratchPath("no/such/folder.raw").c_str(), 2, 2, 3, ImageView(&image)));
    EXPECT_FALSE(io.ReadRaw(path.c_str(), 2, 2, 3, ImageView()));
}

TEST(RawFiles, ReadIntoNarrowPlaneStaysInside) {
    // A 4:2:2 plane holds two bytes a pixel: the 32-bit pixels must not run past its lines.
    const std::string path = ScratchPath("wide.raw");
    WriteFileBytes(path, std::vector<uint8_t>(16 * 2 * 4, 0x77));
    ImageDescriptor d(16, 2, ColorSpaceYCrCb, Sampling422, OrderCbYCr, Packed, Progressive, FieldPackingDefault,
                      TopDown, 1.0f, Straight);
    Image image(d, 16, 16);  // 32 bytes a line
    std::memset(image.GetMemoryPointer(0), 0, image.GetMemorySize(0));
    FileIO io;
    ASSERT_TRUE(io.ReadRaw(path.c_str(), 16, 2, 4, ImageView(&image)));
    EXPECT_EQ(image.GetMemoryPointer(0)[31], 0x77);
    EXPECT_EQ(image.GetMemoryPointer(0)[32 + 31], 0x77);
}

}  // namespace
