// The FOURCC and picture format mapping, both ways.
#include <gtest/gtest.h>

#include "filters/transform/shared/fourcc_map.h"

namespace {

TEST(FourccMap, FourccToPictureFormat) {
    // Rows that expect E_INVALIDARG leave out format and layout, which are not compared for them.
    // The odd depths are deliberate: P420 with 7 bits and YUVA with 99 still succeed, while YUY2
    // and UYVY choose the format by depth (16, 24, 32 give 7, 12, 17) and fail on others.
    struct Case {
        uint32_t fourcc;
        uint16_t bits;
        HRESULT hr;
        int32_t format = 0, layout = 0;
    } cases[] = {
        {0, 15, S_OK, 9, 1},           {0, 16, S_OK, 10, 1},          {0, 24, S_OK, 8, 1},
        {0, 32, S_OK, 11, 1},          {0, 8, E_INVALIDARG},          {kFourccP420, 7, S_OK, 5, 3},
        {kFourccYV12, 12, S_OK, 5, 3}, {kFourccP411, 0, S_OK, 6, 3},  {kFourccP422, 16, S_OK, 7, 3},
        {kFourccYUY2, 16, S_OK, 7, 1}, {kFourccYUY2, 24, S_OK, 12, 1}, {kFourccYUY2, 32, S_OK, 17, 1},
        {kFourccYUY2, 12, E_INVALIDARG}, {kFourccYUVA, 99, S_OK, 17, 1}, {kFourccUYVY, 16, S_OK, 7, -1},
        {kFourccUYVY, 24, S_OK, 12, -1}, {kFourccUYVY, 32, S_OK, 17, -1}, {kFourccUYVY, 8, E_INVALIDARG},
        {kFourcc8bpp, 8, S_OK, 18, 1}, {MakeFourcc("dvsd"), 24, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        // No row expects -7, so a refused call that still writes an output is caught, as is a
        // successful one that leaves an output unset.
        int32_t format = -7, layout = -7;
        EXPECT_EQ(FourccToPictureFormat(c.fourcc, c.bits, &format, &layout), c.hr) << std::hex << c.fourcc << " " << c.bits;
        EXPECT_EQ(format, c.hr == S_OK ? c.format : -7);
        EXPECT_EQ(layout, c.hr == S_OK ? c.layout : -7);
    }
    int32_t v = 0;
    EXPECT_EQ(FourccToPictureFormat(kFourccYUY2, 16, nullptr, &v), E_INVALIDARG);
    EXPECT_EQ(FourccToPictureFormat(kFourccYUY2, 16, &v, nullptr), E_INVALIDARG);
    // The first character sits in the lowest byte: 'Y' 0x59, 'U' 0x55, 'Y' 0x59, '2' 0x32.
    EXPECT_EQ(kFourccYUY2, 0x32595559u);
}

// The layout picks among codes of one format: 7 gives YUY2 with layout 1, UYVY with -1, and fails
// with 2. Formats 4 and 7 both give 16-bit YUY2, so the mapping cannot be inverted exactly; the
// other direction answers 7.
TEST(FourccMap, PictureFormatToFourcc) {
    struct Case {
        int32_t format, layout;
        HRESULT hr;
        uint32_t fourcc = 0;
        uint16_t bits = 0;
    } cases[] = {
        {4, 1, S_OK, kFourccYUY2, 16},  {7, 1, S_OK, kFourccYUY2, 16},  {7, -1, S_OK, kFourccUYVY, 16},
        {4, 3, S_OK, kFourccP422, 16},  {7, 2, E_INVALIDARG},           {5, 3, S_OK, kFourccP420, 12},
        {5, 2, S_OK, kFourccP420, 12},  {6, -1, S_OK, kFourccP411, 12}, {8, 3, S_OK, 0, 24},
        {9, 1, S_OK, 0, 15},            {10, 1, S_OK, 0, 16},           {11, 1, S_OK, 0, 32},
        {12, 1, S_OK, kFourccYUY2, 24}, {12, -1, S_OK, kFourccUYVY, 24}, {12, 3, E_INVALIDARG},
        {17, 1, S_OK, kFourccYUY2, 32}, {17, -1, S_OK, kFourccUYVY, 32}, {17, 2, E_INVALIDARG},
        {18, 0, S_OK, kFourcc8bpp, 8},  {0, 1, E_INVALIDARG},           {13, 1, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        // Marker values that no row expects, to show that a failing call leaves both outputs as
        // they were.
        uint32_t fourcc = 0xDEAD;
        uint16_t bits = 0xBEEF;
        EXPECT_EQ(PictureFormatToFourcc(c.format, c.layout, &fourcc, &bits), c.hr) << c.format << "/" << c.layout;
        EXPECT_EQ(fourcc, c.hr == S_OK ? c.fourcc : 0xDEADu);
        EXPECT_EQ(bits, c.hr == S_OK ? c.bits : 0xBEEF);
    }
    uint32_t f = 0;
    uint16_t b = 0;
    EXPECT_EQ(PictureFormatToFourcc(7, 1, nullptr, &b), E_INVALIDARG);
    EXPECT_EQ(PictureFormatToFourcc(7, 1, &f, nullptr), E_INVALIDARG);
}

TEST(FourccMap, RoundTrips) {
    // "YUVA" comes back as 32-bit "YUY2"; "YV12" as "P420".
    struct Case {
        uint32_t in;
        uint16_t bits;
        uint32_t out;
        uint16_t outBits;
    } cases[] = {{kFourccYUVA, 32, kFourccYUY2, 32}, {kFourccYV12, 12, kFourccP420, 12}};
    for (const Case& c : cases) {
        int32_t format = 0, layout = 0;
        // YUVA at 32 bits becomes format 17, layout 1, which maps back to YUY2 at 32; YV12 becomes
        // 5, 3 and returns as P420 at 12. The assertion stops the test here because the second
        // call needs both values.
        ASSERT_EQ(FourccToPictureFormat(c.in, c.bits, &format, &layout), S_OK);
        uint32_t fourcc = 0;
        uint16_t bits = 0;
        ASSERT_EQ(PictureFormatToFourcc(format, layout, &fourcc, &bits), S_OK);
        EXPECT_EQ(fourcc, c.out);
        EXPECT_EQ(bits, c.outBits);
    }
}

}  // namespace
