// Our frames through our own decoder (bin/oxelDVdc.so) against ffmpeg's decode of the same frames.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/dv/encoder/tests/enc_test_util.h"
#include "testing/media.h"

namespace dvc::enc {
namespace {

using namespace mivo::testing;
using DecodeFn = int32_t (*)(uint32_t, uint32_t, DVC_Params*);

TEST(DvEncodeRoundTrip, OurDecoderAgreesWithFfmpeg) {
    const char* bin = std::getenv("MIVO_BIN");
    ASSERT_NE(bin, nullptr);
    void* lib = dlopen((std::string(bin) + "/oxelDVdc.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto decode = reinterpret_cast<DecodeFn>(dlsym(lib, "DVC_Decode"));
    ASSERT_NE(decode, nullptr);
    struct Case {
        uint8_t type;
        int height;
        const char* pixFmt;
        int32_t format, layout;  // planar output of the decoder
    } cases[] = {{0, 480, "yuv411p", 6, 3}, {1, 576, "yuv420p", 5, 3}, {6, 576, "yuv411p", 6, 3},
                 {7, 576, "yuv422p", 7, 3}, {8, 480, "yuv422p", 7, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        const std::string lavfi = "testsrc2=size=720x" + std::to_string(c.height) + ":rate=25,noise=alls=12:allf=t+u";
        const auto src = test::SourceFrames("rt" + std::to_string(c.height), lavfi, 720, c.height, c.pixFmt, 1);
        test::EncodeSettings s;
        if (c.type >= 7) s.layout = 3;
        std::vector<uint8_t> dv;
        ASSERT_EQ(test::Encode(c.type, src, src.size(), 1, s, &dv), 1);
        std::string msg;
        const auto ref = test::FfmpegDecode(dv, "rt_t" + std::to_string(c.type), c.pixFmt, &msg);
        ASSERT_EQ(ref.size(), src.size());
        DVC_Params p{};
        p.type = c.type;
        ASSERT_EQ(decode(DVC_CMD_OPEN, 0, &p), 0);
        p.value = uint16_t(c.format);
        ASSERT_EQ(decode(DVC_CMD_SET, DVC_PROP_FORMAT, &p), 0);
        p.value = uint16_t(c.layout);
        ASSERT_EQ(decode(DVC_CMD_SET, DVC_PROP_LAYOUT, &p), 0);
        std::vector<uint8_t> pic(src.size());
        p.input = dv.data();
        p.output = pic.data();
        p.quality = 63;
        EXPECT_EQ(decode(DVC_CMD_PROCESS, 0, &p), 1);
        decode(DVC_CMD_CLOSE, 0, &p);
        const size_t n = size_t(720) * c.height;
        EXPECT_LE(MaxAbsDiff(pic.data(), ref.data(), n), 3) << "luma";
        EXPECT_LE(MaxAbsDiff(pic.data() + n, ref.data() + n, ref.size() - n), 3) << "chroma";
        EXPECT_GE(Psnr(pic.data(), ref.data(), ref.size()), 45.0);
    }
    dlclose(lib);
}

}  // namespace
}  // namespace dvc::enc
