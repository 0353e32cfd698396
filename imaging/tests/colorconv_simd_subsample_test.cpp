// The subsampling kernels (RGB to 4:2:2, 4:2:0 and 4:1:1 to and from RGB32, block 4:2:2): their
// numbers, the engine against the floating-point engine, libyuv and numpy.
#include <gtest/gtest.h>
#include <libyuv.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/colorconv/color_space_converter.h"
#include "imaging/colorconv/row_frame.h"
#include "imaging/colorconv/simd/color_kernels.h"
#include "imaging/colorconv/simd_parameter_block.h"
#include "imaging/tests/colorconv_images.h"
#include "testing/media.h"

namespace {

using namespace Oru;
using colortest::MakeImage;
using F = FormatCode;

// A block from a caller's matrix (row-major, outputs by inputs) and offsets (pre, then post).
SimdParameterBlock Block(F s, F d, std::vector<double> m, std::vector<double> o = std::vector<double>(8, 0.0)) {
    return BuildSimdParameterBlock(s, d, m.data(), o.data());
}
std::vector<double> Only(int row, int column, double value) {
    std::vector<double> m(16, 0.0);
    m[4 * row + column] = value;
    return m;
}

struct Planar {
    uint32_t w, h, cw, ch;
    std::vector<uint8_t> y, cb, cr;
    uint8_t* planes[4];
    int32_t pitches[4];
    Planar(uint32_t width, uint32_t height, uint32_t chromaWidth, uint32_t chromaHeight)
        : w(width), h(height), cw(chromaWidth), ch(chromaHeight), y(w * h), cb(cw * ch), cr(cw * ch) {
        planes[0] = y.data(), planes[1] = cb.data(), planes[2] = cr.data(), planes[3] = nullptr;
        pitches[0] = int32_t(w), pitches[1] = pitches[2] = int32_t(cw), pitches[3] = 0;
    }
};

TEST(SubsamplingKernels, FourTwoZeroToRgbNumbers) {
    const SimdParameterBlock full = BuildSimdParameterBlock(F::Yuv420p, F::Rgb32, nullptr, nullptr);
    const SimdParameterBlock studio = BuildSimdParameterBlock(F::Yuv420p, F::Rgb32Studio, nullptr, nullptr);
    struct Case {
        uint8_t y;
        const SimdParameterBlock* block;
        uint32_t expected;
    };
    // Y 16 is black (studio: 16), Y 235 floors to 254 (219 x 4769 / 4096 = 254.98), Y 255 saturates;
    // in the groups (pixels 0..15) and in the double-precision tail (16..19) alike.
    const Case cases[] = {{16, &full, 0u}, {16, &studio, 0x101010u}, {235, &full, 0xFEFEFEu}, {255, &full, 0xFFFFFFu}};
    for (const Case& c : cases)
        for (int variant = 0; variant < 3; ++variant) {
            Planar p(20, 2, 10, 1);
            std::memset(p.y.data(), c.y, p.y.size());
            std::memset(p.cb.data(), 128, p.cb.size());
            std::memset(p.cr.data(), 128, p.cr.size());
            std::vector<uint32_t> out(40, 0xEEEEEEEEu);
            uint8_t* d = reinterpret_cast<uint8_t*>(out.data());
            if (variant < 2) ConvertYuv420pToRgb32Mmx(p.planes, d, 20, 2, p.pitches, 80, *c.block, 0, variant == 0);
            if (variant == 2) ConvertYuv420pToRgb32Sse2(p.planes, d, 20, 2, p.pitches, 80, *c.block, 0, true);
            for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(out[i], c.expected) << int(c.y) << " variant " << variant << " " << i;
        }
    // Which chroma row each line takes: a matrix that passes Cb through to B shows it. Interlaced:
    // lines 0, 2 / 1, 3 / 4, 6 / 5, 7 -> rows 0 / 1 / 2 / 3.
    // The groups take the fixed offsets -128 and -16 whatever the block says; the tail reads them
    // from the block.
    std::vector<double> post = {-128, -16, -128, 0, 128, 0, 0, 0};
    const SimdParameterBlock cbToB = Block(F::Yuv420pInterlaced, F::Rgb32, Only(0, 0, 1.0), post);
    Planar p(18, 8, 9, 4);
    for (uint32_t r = 0; r < 4; ++r) std::memset(p.cb.data() + 9 * r, int(40 + r), 9);
    std::vector<uint32_t> out(18 * 8);
    ConvertYuv420pInterlacedToRgb32Mmx(p.planes, reinterpret_cast<uint8_t*>(out.data()), 18, 8, p.pitches, 72, cbToB, 0,
                                       true);
    const uint32_t rowOfLine[8] = {0, 1, 0, 1, 2, 3, 2, 3};
    for (uint32_t line = 0; line < 8; ++line)
        for (uint32_t x : {0u, 17u}) EXPECT_EQ(out[18 * line + x] & 0xFF, 40 + rowOfLine[line]) << line << " " << x;
    // The one-buffer form of a 32 x 4 picture with pitch 32: Cb at byte 128, Cr at 160, chroma
    // rows 16 bytes apart.
    std::vector<uint8_t> buffer(192, 16);
    for (uint32_t i = 0; i < 32; ++i) buffer[128 + i] = uint8_t(60 + i), buffer[160 + i] = 128;
    std::vector<uint32_t> rgb(32 * 4);
    ConvertYuv420pToRgb32OneBufferMmx(buffer.data(), reinterpret_cast<uint8_t*>(rgb.data()), 32, 4, 32, 128,
                                      Block(F::Yuv420p, F::Rgb32, Only(0, 0, 1.0), post), 0, true);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 32; x += 5) EXPECT_EQ(rgb[32 * y + x] & 0xFF, 60 + 16 * (y / 2) + x / 2) << x << "," << y;
}

TEST(SubsamplingKernels, RgbToFourTwoZeroNumbers) {
    auto luma = [](const SimdParameterBlock& b, uint32_t bgra) {
        uint32_t px[4] = {bgra, bgra, bgra, bgra};
        Planar p(2, 2, 1, 1);
        ConvertRgb32ToYuv420pMmx(reinterpret_cast<uint8_t*>(px), p.planes, 2, 2, 8, p.pitches, b, true);
        return std::vector<int>{p.y[0], p.cb[0], p.cr[0]};
    };
    // dotY of 8191 gives Y 16, 8192 gives 17 (B = 1 with a luma weight of 8191 or 8192 / 8192).
    EXPECT_EQ(luma(Block(F::Rgb32, F::Yuv420p, Only(1, 0, 8191.0 / 8192)), 1)[0], 16);
    EXPECT_EQ(luma(Block(F::Rgb32, F::Yuv420p, Only(1, 0, 1.0)), 1)[0], 17);
    // A black block is 16 / 128 / 128 whatever the coefficients.
    EXPECT_EQ(luma(Block(F::Rgb32, F::Yuv420p, std::vector<double>(16, 1.5)), 0), (std::vector<int>{16, 128, 128}));
    EXPECT_EQ(luma(BuildSimdParameterBlock(F::Rgb32, F::Yuv420p, nullptr, nullptr), 0xFFFFFFFFu)[0], 235);
    // Chroma: 128 + the block's dot >> 15, held to 1..254. A dot of -1 floors to -1: 127.
    {
        uint32_t px[4] = {1, 0, 0, 0};
        Planar p(2, 2, 1, 1);
        ConvertRgb32ToYuv420pMmx(reinterpret_cast<uint8_t*>(px), p.planes, 2, 2, 8, p.pitches,
                                 Block(F::Rgb32, F::Yuv420p, Only(0, 0, -1.0 / 8192)), false);
        EXPECT_EQ(p.cb[0], 127);
    }
    // With a weight of +-1 on B, u is +-B: -127 and below give 1, 126 and above 254.
    const std::pair<double, std::pair<uint32_t, int>> limits[] = {
        {-1.0, {126, 2}}, {-1.0, {127, 1}}, {-1.0, {200, 1}}, {1.0, {125, 253}}, {1.0, {126, 254}}, {1.0, {200, 254}}};
    for (const auto& [weight, c] : limits)
        EXPECT_EQ(luma(Block(F::Rgb32, F::Yuv420p, Only(0, 0, weight)), c.first)[1], c.second) << weight << " " << c.first;
    // Luma never above 254.
    EXPECT_EQ(luma(Block(F::Rgb32, F::Yuv420p, Only(1, 0, 1.0)), 255)[0], 254);
}

TEST(SubsamplingKernels, FourOneOneNumbers) {
    const SimdParameterBlock full = BuildSimdParameterBlock(F::Rgb32, F::Yuv411p, nullptr, nullptr);
    const SimdParameterBlock studio = BuildSimdParameterBlock(F::Rgb32Studio, F::Yuv411p, nullptr, nullptr);
    auto toYuv = [](const SimdParameterBlock& b, uint32_t bgra) {
        std::vector<uint32_t> px(8, bgra);
        Planar p(8, 1, 2, 1);
        ConvertRgb32ToYuv411pMmx(reinterpret_cast<uint8_t*>(px.data()), p.planes, 8, 1, 32, p.pitches, b, true);
        return std::vector<int>{p.y[0], p.y[7], p.cb[1], p.cr[1]};
    };
    EXPECT_EQ(toYuv(full, 0xFFFFFFFFu), (std::vector<int>{235, 235, 128, 128}));
    EXPECT_EQ(toYuv(full, 0xFF000000u), (std::vector<int>{16, 16, 128, 128}));
    // Studio levels reach luma through the input offsets: studio black and white are 16 and 235.
    EXPECT_EQ(toYuv(studio, 0xFF101010u), (std::vector<int>{16, 16, 128, 128}));
    EXPECT_EQ(toYuv(studio, 0xFFEBEBEBu), (std::vector<int>{235, 235, 128, 128}));
    // v of 238 and above gives 254.
    EXPECT_EQ(toYuv(Block(F::Rgb32, F::Yuv411p, Only(1, 0, 1.0)), 237)[0], 253);
    EXPECT_EQ(toYuv(Block(F::Rgb32, F::Yuv411p, Only(1, 0, 1.0)), 238)[0], 254);
    EXPECT_EQ(toYuv(Block(F::Rgb32, F::Yuv411p, Only(1, 0, 1.0)), 250)[0], 254);
    // Back to RGB with luma words 9539 in all four outputs: Y 235 -> 255, Y 16 -> 0, whatever the
    // chroma (a caller's column of 9539 / 8192 for Y, nothing else).
    std::vector<double> m(16, 0.0);
    for (int k = 0; k < 4; ++k) m[4 * k + 1] = 9539.0 / 8192;
    const SimdParameterBlock luma = Block(F::Yuv411p, F::Rgb32, m);
    for (auto [y, expected] : {std::pair<uint8_t, uint32_t>{235, 0xFFFFFFFFu}, {16, 0u}}) {
        Planar p(20, 1, 5, 1);
        std::memset(p.y.data(), y, 20);
        for (uint32_t i = 0; i < 5; ++i) p.cb[i] = uint8_t(37 * i), p.cr[i] = uint8_t(255 - 40 * i);
        std::vector<uint32_t> out(20);
        ConvertYuv411pToRgb32Mmx(p.planes, reinterpret_cast<uint8_t*>(out.data()), 20, 1, p.pitches, 80, luma, 0, false);
        for (uint32_t x = 0; x < 20; ++x) EXPECT_EQ(out[x], expected) << int(y) << " " << x;
    }
    // One buffer, 44 x 4, pitch 44: Cb at 176, Cr at 220, rows 11 apart.
    std::vector<uint32_t> rgb(44 * 4);
    for (uint32_t i = 0; i < rgb.size(); ++i) rgb[i] = (i / 44) * 0x00101010u;  // a grey per line
    std::vector<uint8_t> buffer(44 * 4 + 2 * 44 + 8, 0xEE);
    ConvertRgb32ToYuv411pOneBufferMmx(reinterpret_cast<uint8_t*>(rgb.data()), buffer.data(), 44, 4, 176, 44, full, true);
    for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t j = 0; j < 11; ++j) {
            EXPECT_EQ(buffer[176 + 11 * row + j], 128) << row << " " << j;
            EXPECT_EQ(buffer[220 + 11 * row + j], 128) << row << " " << j;
        }
    EXPECT_EQ(buffer[264], 0xEE);
}

TEST(SubsamplingKernels, BlockAndFourTwoTwoNumbers) {
    // Packed -> block -> packed gives the bytes back.
    for (uint32_t w : {16u, 34u, 48u}) {
        std::vector<uint8_t> uyvy(2 * w), back(2 * w, 0);
        std::mt19937 rng(w);
        for (uint8_t& b : uyvy) b = uint8_t(rng());
        std::vector<uint8_t> luma(w), chroma((w + 15) & ~15u);
        uint8_t* planes[4] = {luma.data(), chroma.data(), chroma.data(), nullptr};
        const int32_t pitches[4] = {int32_t(w), int32_t(chroma.size()), int32_t(chroma.size()), 0};
        ConvertUyvyToYuv422BlockMmx(uyvy.data(), planes, w, 1, 0, pitches, true);
        ConvertYuv422BlockToUyvyMmx(planes, back.data(), w, 1, pitches, 0, false);
        EXPECT_EQ(back, uyvy) << w;
    }
    // RGB to block: chroma of a pair from the pair's mean colour, floored, no 1..254 limit.
    {
        std::vector<double> post(8, 0.0);
        post[4] = 100;
        const SimdParameterBlock cb = Block(F::Rgb32, F::Yuv422Block, Only(0, 0, 1.0), post);
        uint32_t px[2] = {10, 13};  // B 10 and 13: mean 11.5 -> 111
        std::vector<uint8_t> luma(2), chroma(16, 0xEE);
        uint8_t* planes[4] = {luma.data(), chroma.data(), chroma.data(), nullptr};
        const int32_t pitches[4] = {2, 16, 16, 0};
        ConvertRgb32ToYuv422BlockMmx(reinterpret_cast<uint8_t*>(px), planes, 2, 1, 8, pitches, cb, true);
        EXPECT_EQ(chroma[0], 111);
        px[0] = px[1] = 200;  // 300: saturates to 255, not 254
        ConvertRgb32ToYuv422BlockMmx(reinterpret_cast<uint8_t*>(px), planes, 2, 1, 8, pitches, cb, true);
        EXPECT_EQ(chroma[0], 255);
    }
    // RGB to UYVY: the groups hold every byte to 1..254, the tail does not (width 5: pixels 0..3 in
    // groups, 4 in the tail); a lone last pixel is its own pair and keeps the word's fourth byte.
    {
        const SimdParameterBlock passB = Block(F::Rgb32, F::Uyvy, Only(0, 0, 1.0));
        std::vector<uint32_t> px(5, 0x000000FFu);
        std::vector<uint8_t> out(12, 0xEE);
        ConvertRgb32ToUyvyMmx(reinterpret_cast<uint8_t*>(px.data()), out.data(), 5, 1, 20, 12, passB, true);
        EXPECT_EQ(out[0], 254);
        EXPECT_EQ(out[1], 1);
        EXPECT_EQ(out[8], 255);
        EXPECT_EQ(out[9], 0);
        EXPECT_EQ(out[11], 0xEE);
    }
    // A caller's input offsets reach the pairs' chroma: Cb = floor(mean B + 10).
    {
        std::vector<double> offsets(8, 0.0);
        offsets[0] = 10;
        const SimdParameterBlock b = Block(F::Rgb32, F::Uyvy, Only(0, 0, 1.0), offsets);
        uint32_t px[4] = {20, 23, 20, 23};
        uint8_t out[8];
        ConvertRgb32ToUyvyMmx(reinterpret_cast<uint8_t*>(px), out, 4, 1, 16, 8, b, false);
        EXPECT_EQ(out[0], 31);
    }
    // RGB24 to YUY2 of an odd width: the last pixel writes Y0, Cb and Cr and keeps byte 2.
    {
        const uint8_t bgr[3 * 3] = {255, 255, 255, 0, 0, 0, 255, 255, 255};
        uint8_t out[8];
        std::memset(out, 0xEE, 8);
        ConvertRgb24ToYuy2Mmx(bgr, out, 3, 1, 9, 8, BuildSimdParameterBlock(F::Rgb24, F::Yuy2, nullptr, nullptr), true);
        EXPECT_EQ(out[4], 235);
        EXPECT_EQ(out[5], 128);
        EXPECT_EQ(out[6], 0xEE);
        EXPECT_EQ(out[7], 128);
    }
}

// A picture with smooth colour so that chroma averaging stays near the per-pixel values.
void FillSmooth(Image& image, F code, uint32_t seed) {
    const colortest::Access a = colortest::AccessOf(image);
    for (uint32_t y = 0; y < image.GetHeight(); ++y)
        for (uint32_t x = 0; x < image.GetWidth(); ++x) colortest::WritePixel(code, a, x, y, colortest::SmoothPixel(x, y, seed));
}

// Against the floating-point engine: from RGB the luma is equal (the integer kernels' clamps
// aside) and chroma (the mean colour's, floored, against the floored mean of floored values) is
// equal or one more; to RGB each product floored on its own gives equal or one less.
TEST(SubsamplingKernels, AgainstTheFloatingPointEngine) {
    struct Pair {
        F s, d;
        int low, high;  // integer minus floating point, per byte
    };
    const Pair pairs[] = {{F::Rgb32, F::Uyvy, 0, 1},       {F::Rgb32Studio, F::Uyvy, 0, 1}, {F::Rgb24, F::Uyvy, 0, 1},
                          {F::Rgb24, F::Yuy2, 0, 1},       {F::Rgb32, F::Yuv420p, 0, 1},    {F::Rgb32, F::Yuv420pInterlaced, 0, 1},
                          {F::Rgb32, F::Yuv411p, 0, 1},    {F::Rgb32Studio, F::Yuv411p, 0, 1},
                          {F::Rgb32, F::Yuv422Block, 0, 1}, {F::Yuv420p, F::Rgb32, -1, 0},  {F::Yuv420p, F::Rgb32Studio, -1, 0},
                          {F::Yuv420pInterlaced, F::Rgb32, -1, 0}, {F::Yuv411p, F::Rgb32, -1, 0},
                          {F::Uyvy, F::Yuv422Block, 0, 0}, {F::Yuv422Block, F::Uyvy, 0, 0}};
    const uint32_t w = 80, h = 8;  // whole groups of every kernel
    for (const Pair& p : pairs) {
        SCOPED_TRACE(testing::Message() << int(p.s) << " -> " << int(p.d));
        auto src = MakeImage(p.s, w, h), a = MakeImage(p.d, w, h), b = MakeImage(p.d, w, h);
        for (Image* image : {a.get(), b.get()})
            for (uint32_t c = 0; c < image->GetNumberOfChannels(); ++c)
                std::memset(image->GetMemoryPointer(c), 0, image->GetMemorySize(c));
        FillSmooth(*src, p.s, 3);
        ImageView sv(src.get()), av(a.get()), bv(b.get());
        ColorSpaceConverter cc;
        ASSERT_EQ(cc.Do(sv, av, FloatingPointScalar, nullptr, nullptr), 0);
        ASSERT_EQ(cc.Do(sv, bv, IntegerSimd, nullptr, nullptr), 0);
        for (uint32_t c = 0; c < a->GetNumberOfChannels(); ++c) {
            if (c > 0 && a->GetMemoryPointer(c) == a->GetMemoryPointer(c - 1)) continue;
            const uint8_t* fp = a->GetMemoryPointer(c);
            const uint8_t* in = b->GetMemoryPointer(c);
            for (uint32_t i = 0; i < a->GetMemorySize(c); ++i) {
                int diff = int(in[i]) - int(fp[i]);
                // The integer 4:2:2 kernel keeps bytes in 1..254, the 4:2:0 and 4:1:1 luma at most 254.
                if (fp[i] == 255 && in[i] == 254) diff = 0;
                if (fp[i] == 0 && in[i] == 1 && p.d == F::Uyvy) diff = 0;
                ASSERT_TRUE(diff >= p.low && diff <= p.high) << "plane " << c << " byte " << i << ": "
                                                             << int(in[i]) << " vs " << int(fp[i]);
            }
        }
    }
}

// libyuv's BT.601 conversions of the same pictures, within 2 (libyuv rounds, the kernels floor).
TEST(SubsamplingKernels, AgainstLibyuv) {
    const uint32_t w = 96, h = 32;
    std::vector<uint8_t> bgra(4 * w * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const colortest::Rgba p = colortest::SmoothPixel(x, y, 5);
            uint8_t* q = &bgra[4 * (y * w + x)];
            q[0] = colortest::Byte(p.b), q[1] = colortest::Byte(p.g), q[2] = colortest::Byte(p.r), q[3] = 255;
        }
    auto worst = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        int m = 0;
        for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
        return m;
    };
    ColorSpaceConverter cc;
    // ARGB -> I420.
    std::vector<uint8_t> ours(w * h * 3 / 2), theirs(w * h * 3 / 2);
    ASSERT_EQ(cc.Do(reinterpret_cast<uint32_t*>(bgra.data()), reinterpret_cast<uint32_t*>(ours.data()), w, h, int32_t(4 * w),
                    int32_t(w), uint32_t(F::Rgb32), uint32_t(F::Yuv420p), 2, nullptr, nullptr),
              0);
    libyuv::ARGBToI420(bgra.data(), int(4 * w), theirs.data(), int(w), theirs.data() + w * h, int(w / 2),
                       theirs.data() + w * h * 5 / 4, int(w / 2), int(w), int(h));
    EXPECT_LE(worst(ours, theirs), 2) << "ARGBToI420";
    // I420 -> ARGB, from libyuv's I420, opaque on both sides.
    std::vector<uint8_t> rgbOurs(4 * w * h), rgbTheirs(4 * w * h);
    ASSERT_EQ(cc.Do(reinterpret_cast<uint32_t*>(theirs.data()), reinterpret_cast<uint32_t*>(rgbOurs.data()), w, h,
                    int32_t(w), int32_t(4 * w), uint32_t(F::Yuv420p), uint32_t(F::Rgb32), 2, nullptr, nullptr),
              0);
    libyuv::I420ToARGB(theirs.data(), int(w), theirs.data() + w * h, int(w / 2), theirs.data() + w * h * 5 / 4,
                       int(w / 2), rgbTheirs.data(), int(4 * w), int(w), int(h));
    EXPECT_LE(worst(rgbOurs, rgbTheirs), 2) << "I420ToARGB";
    // ARGB -> UYVY.
    std::vector<uint8_t> uyvyOurs(2 * w * h), uyvyTheirs(2 * w * h);
    ASSERT_EQ(cc.Do(reinterpret_cast<uint32_t*>(bgra.data()), reinterpret_cast<uint32_t*>(uyvyOurs.data()), w, h,
                    int32_t(4 * w), int32_t(2 * w), uint32_t(F::Rgb32), uint32_t(F::Uyvy), 2, nullptr, nullptr),
              0);
    libyuv::ARGBToUYVY(bgra.data(), int(4 * w), uyvyTheirs.data(), int(2 * w), int(w), int(h));
    EXPECT_LE(worst(uyvyOurs, uyvyTheirs), 2) << "ARGBToUYVY";
}

// The raw-pointer form takes a one-buffer planar image only when its layout holds together: pitch
// equal to the width, and a width (and 4:2:0 height) the chroma subsampling divides.
TEST(SubsamplingKernels, OneBufferImagesThatDoNotFitAreRefused) {
    struct Case {
        F s, d;
        uint32_t w, h;
        int32_t planarPitch;
        int32_t result;
    };
    const Case cases[] = {
        {F::Rgb32, F::Yuv420p, 8, 4, 8, 0},    {F::Rgb32, F::Yuv420p, 8, 4, 16, 2}, {F::Rgb32, F::Yuv420p, 7, 4, 7, 2},
        {F::Rgb32, F::Yuv420p, 8, 3, 8, 2},    {F::Yuv420p, F::Rgb32, 8, 4, 16, 2}, {F::Uyvy, F::Yuv422p, 8, 4, 12, 2},
        {F::Rgb32, F::Yuv411p, 12, 2, 12, 0},  {F::Rgb32, F::Yuv411p, 10, 2, 10, 2}, {F::Uyvy, F::Yuv420p, 8, 4, -8, 2},
    };
    std::vector<uint32_t> a(512), b(512);
    for (const Case& c : cases)
        for (uint32_t style : {0u, 2u}) {
            const bool planarSource = c.s == F::Yuv420p;
            const int32_t packed = int32_t(4 * c.w);
            ColorSpaceConverter cc;
            EXPECT_EQ(cc.Do(a.data(), b.data() + (c.planarPitch < 0 ? 256 : 0), c.w, c.h,
                            planarSource ? c.planarPitch : packed, planarSource ? packed : c.planarPitch,
                            uint32_t(c.s), uint32_t(c.d), style, nullptr, nullptr),
                      c.result)
                << int(c.s) << "->" << int(c.d) << " " << c.w << "x" << c.h << " pitch " << c.planarPitch << " style "
                << style;
        }
}

}  // namespace
