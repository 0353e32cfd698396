// Input fetch: chroma decimation and averaging, edges, and every picture format end to end.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codecs/dv/encoder/dvenc.h"
#include "codecs/dv/encoder/encoder.h"
#include "codecs/dv/encoder/tests/enc_test_util.h"
#include "testing/media.h"

namespace dvc::enc {
namespace {

using namespace mivo::testing;

TEST(DvEncodeFetch, FourOneOneChromaFromPackedPictures) {
    // 96 pixels of Y U Y V on 8 lines; the macroblock starts at pixel 32 (interior: context both sides).
    std::vector<uint8_t> pic(96 * 2 * 8);
    for (size_t i = 0; i < pic.size(); i += 4) {
        pic[i] = pic[i + 2] = 100;
        pic[i + 1] = pic[i + 3] = 128;
    }
    for (int z = 0; z < 8; ++z) pic[z * 192 + 64 + 4 + 1] = 192;  // U of the macroblock's pixel pair 1
    struct Case {
        bool filtered;
        int16_t cb[4];
    } cases[] = {{false, {160, 128, 128, 128}}, {true, {148, 148, 122, 132}}};
    for (const auto& c : cases) {
        int16_t blocks[6][64];
        Fetch411Scalar(kPixYuyv, c.filtered, pic.data() + 64, 192, kEdgeInterior, blocks);
        for (int z = 0; z < 8; ++z) {
            EXPECT_EQ(std::vector<int16_t>(blocks[5] + 8 * z, blocks[5] + 8 * z + 4),
                      std::vector<int16_t>(c.cb, c.cb + 4)) << c.filtered;
            EXPECT_EQ(blocks[4][8 * z], 128);
            EXPECT_EQ(blocks[0][8 * z], 100);
        }
    }
    // 32-bit: only pixel 3 of the group has chroma (200): weights 1/4, 1/8, 1/8, 1/2.
    std::vector<uint8_t> yuva(32 * 4 * 8, 0);
    for (int z = 0; z < 8; ++z) yuva[z * 128 + 3 * 4 + 2] = 200;
    int16_t blocks[6][64];
    Fetch411Scalar(kPixYuva, false, yuva.data(), 128, kEdgeLeft, blocks);
    EXPECT_EQ(blocks[4][0], 100);
    EXPECT_EQ(blocks[5][0], 0);
}

TEST(DvEncodeFetch, FlatGreyGivesFlatBlocksEverywhere) {
    std::vector<uint8_t> pic(128 * 4 * 16, 128);
    for (PixelKind k : {kPixYuyv, kPixUyvy, kPixYuva}) {
        const ptrdiff_t s = 128 * (k == kPixYuva ? 4 : 2);
        for (int edge : {kEdgeRight, kEdgeLeft, kEdgeInterior})
            for (bool filtered : {false, true}) {
                int16_t blocks[6][64];
                Fetch411Scalar(k, filtered, pic.data() + s / 4, s, edge, blocks);  // 32 pixels of context on the left
                for (auto& b : blocks)
                    for (int16_t v : b) ASSERT_EQ(v, 128);
            }
        int16_t blocks[6][64];
        Fetch420Scalar(k, pic.data(), s, blocks);
        for (auto& b : blocks)
            for (int16_t v : b) ASSERT_EQ(v, 128);
        Fetch422Scalar(k, pic.data(), s, blocks);
        for (int b = 0; b < 4; ++b)
            for (int16_t v : blocks[b]) ASSERT_EQ(v, 128);
    }
}

TEST(DvEncodeFetch, FourTwoZeroAveragesWithinAField) {
    // U Y V Y, 16 x 16: chroma 0 on even lines, 200 on odd lines.
    std::vector<uint8_t> pic(32 * 16);
    for (int z = 0; z < 16; ++z)
        for (int x = 0; x < 32; x += 4) {
            pic[z * 32 + x] = pic[z * 32 + x + 2] = uint8_t(z % 2 ? 200 : 0);
            pic[z * 32 + x + 1] = pic[z * 32 + x + 3] = 50;
        }
    int16_t blocks[6][64];
    Fetch420Scalar(kPixUyvy, pic.data(), 32, blocks);
    for (int z = 0; z < 8; ++z)
        for (int c = 4; c < 6; ++c) EXPECT_EQ(blocks[c][8 * z], z % 2 ? 200 : 0);
}

// Every input format and both picture orders encode a picture that ffmpeg decodes close to the
// source; the picture buffers are exactly as large as the format needs, so a read beyond either
// end (left-edge or right-edge macroblocks, bottom-up planes) shows under the address sanitizer.
TEST(DvEncodeFetch, EveryInputFormatEncodesTheSamePicture) {
    struct Case {
        uint8_t type;
        int height;
        const char* srcFmt;      // ffmpeg pixel format of the input picture
        int32_t format, layout;  // 0: as opened
        const char* streamFmt;
        double minPsnr;
    } cases[] = {
        {0, 480, "yuv411p", 0, 0, "yuv411p", 36},   {0, 480, "yuyv422", 7, 1, "yuv411p", 36},
        {5, 480, "uyvy422", 7, -1, "yuv411p", 36},  {6, 576, "yuv444p", 17, 1, "yuv411p", 36},
        {1, 576, "yuv420p", 0, 0, "yuv420p", 36},   {1, 576, "yuv422p", 7, 3, "yuv420p", 36},
        {1, 576, "uyvy422", 7, -1, "yuv420p", 36},  {1, 576, "yuv444p", 17, -1, "yuv420p", 36},
        {7, 576, "yuv422p", 0, 0, "yuv422p", 38},   {8, 480, "yuyv422", 7, 1, "yuv422p", 38},
        {7, 576, "yuv444p", 17, 1, "yuv422p", 38},
    };
    for (bool bottomUp : {false, true}) {
        for (const auto& c : cases) {
            const std::string name = "fmt_t" + std::to_string(c.type) + "_" + c.srcFmt + "_" + std::to_string(c.format) +
                                     (bottomUp ? "_bu" : "");
            SCOPED_TRACE(name);
            const std::string lavfi = "testsrc2=size=720x" + std::to_string(c.height) + ":rate=25";
            auto src = test::SourceFrames("fmt" + std::to_string(c.height), lavfi, 720, c.height, c.srcFmt, 1);
            const auto ref = test::SourceFrames("fmt" + std::to_string(c.height), lavfi, 720, c.height, c.streamFmt, 1);
            std::vector<uint8_t> pic;
            const size_t n = size_t(720) * c.height;
            if (std::string(c.srcFmt) == "yuv444p") {
                // Y, U, V, alpha per pixel.
                pic.resize(4 * n);
                for (size_t i = 0; i < n; ++i) {
                    pic[4 * i] = src[i];
                    pic[4 * i + 1] = src[n + i];
                    pic[4 * i + 2] = src[2 * n + i];
                    pic[4 * i + 3] = 255;
                }
            } else {
                pic = src;
            }
            if (bottomUp) {
                // Each plane stored last line first.
                const int planes = std::string(c.srcFmt).find('p', 3) != std::string::npos && c.format != 17 ? 3 : 1;
                std::vector<uint8_t> flipped(pic.size());
                size_t off = 0;
                for (int pl = 0; pl < planes; ++pl) {
                    const size_t bytes = planes == 1 ? pic.size() : pl == 0 ? n : (pic.size() - n) / 2;
                    const size_t line = planes == 1 ? pic.size() / c.height : pl == 0 ? 720 : std::string(c.srcFmt) == "yuv411p" ? 180 : 360;
                    const size_t lines = bytes / line;
                    for (size_t l = 0; l < lines; ++l)
                        std::memcpy(&flipped[off + l * line], &pic[off + (lines - 1 - l) * line], line);
                    off += bytes;
                }
                pic.swap(flipped);
            }
            test::EncodeSettings s;
            s.format = c.format;
            s.layout = c.layout;
            s.bottomUp = bottomUp;
            std::vector<uint8_t> dv;
            // An exactly sized heap copy: the sanitizer sees any read past it.
            std::vector<uint8_t> exact(pic.begin(), pic.end());
            ASSERT_EQ(test::Encode(c.type, exact, exact.size(), 1, s, &dv), 1);
            std::string msg;
            const auto dec = test::FfmpegDecode(dv, name, c.streamFmt, &msg);
            ASSERT_EQ(dec.size(), ref.size());
            EXPECT_GE(Psnr(dec.data(), ref.data(), n), c.minPsnr) << "luma";
            EXPECT_GE(Psnr(dec.data() + n, ref.data() + n, ref.size() - n), c.minPsnr - 4) << "chroma";
        }
    }
}

}  // namespace
}  // namespace dvc::enc
