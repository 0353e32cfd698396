// A frame's segments spread over threads give the bytes one thread gives, for every stream kind and routine
// family, on whole and on damaged frames, and the frame's end is where one thread leaves it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codecs/dv/decoder/dvdec.h"
#include "codecs/dv/decoder/tests/dv_test_util.h"
#include "platform/win32/cpu.h"

namespace dvc::test {
namespace {


// Video DIF blocks with random bytes flipped, so that segments end blocks early, borrow damaged bits and leave
// odd states behind them.
std::vector<uint8_t> Damaged(std::vector<uint8_t> frame, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t b = 0; b + 80 <= frame.size(); b += 80) {
        if ((frame[b] >> 5) != 4 || rng() % 3 != 0) continue;  // video blocks only, one in three
        for (int n = 0; n < 4; ++n) frame[b + 3 + rng() % 77] ^= uint8_t(1u << (rng() % 8));
    }
    return frame;
}

Decoded DecodeWithThreads(int threads, uint8_t type, const uint8_t* frame, const DecodeSettings& s) {
    setenv("MIVO_ENGINE_THREADS", std::to_string(threads).c_str(), 1);
    Decoded d = DecodeOne(type, frame, s);
    unsetenv("MIVO_ENGINE_THREADS");
    return d;
}

TEST(DvDecoderThreads, SameBytesAsOneThread) {
    struct Case {
        const DvMedia* media;
        DecodeSettings settings;
    };
    auto with = [](int32_t format, int32_t layout, int divisor, uint32_t quality = 63) {
        DecodeSettings s;
        s.format = format;
        s.layout = layout;
        s.divisor = divisor;
        s.quality = quality;
        return s;
    };
    DecodeSettings upsideDown = with(8, 1, 1);
    upsideDown.bottomUp = true;
    upsideDown.lineShift = true;
    DecodeSettings secondPicture = with(7, 3, 1);
    secondPicture.secondHalf = 1;
    // Every driver with its direct planar paths, the generic store paths at each size and decoder, the right-edge
    // kernels of 4:1:1 and the HD runs of channels.
    const Case cases[] = {
        {&kDv25, with(0, 0, 1)},         {&kDv25, with(7, 3, 1)},       {&kDv25, with(7, 1, 1)},
        {&kDv25, with(11, 1, 2, 10)},    {&kDv25, with(17, 1, 4)},      {&kDv25, upsideDown},
        {&kPro25n, with(0, 0, 1)},       {&kPro25n, with(7, 3, 1)},     {&kPro25n, with(7, -1, 2, 63)},
        {&kPro25, with(8, 1, 1)},        {&kPro25, with(7, 1, 4)},      {&kPro50, with(0, 0, 1)},
        {&kPro50, with(7, 1, 2, 30)},    {&kHd1080_50, with(7, 3, 1)},  {&kHd1080, with(7, 1, 2)},
        {&kHd1080, with(11, 1, 4)},      {&kHd720, with(7, 3, 1)},      {&kHd720, secondPicture},
    };
    for (const Case& c : cases) {
        const auto dv = LoadDv(*c.media);
        ASSERT_GE(dv.size(), c.media->frameBytes) << c.media->name;
        const std::vector<uint8_t> whole(dv.begin(), dv.begin() + c.media->frameBytes);
        for (uint32_t seed = 0; seed < 3; ++seed) {
            const auto frame = seed == 0 ? whole : Damaged(whole, seed);
            SCOPED_TRACE(c.media->name + " format " + std::to_string(c.settings.format) + " layout " +
                         std::to_string(c.settings.layout) + " divisor " + std::to_string(c.settings.divisor) +
                         " damage seed " + std::to_string(seed));
            const Decoded one = DecodeWithThreads(1, c.media->type, frame.data(), c.settings);
            ASSERT_EQ(one.rc, 1);
            // Other counts split the frame's parts otherwise; repeated, for threads that meet in another order.
            for (int threads : {2, 3, 16, 16}) {
                const Decoded many = DecodeWithThreads(threads, c.media->type, frame.data(), c.settings);
                ASSERT_EQ(many.rc, 1) << threads << " threads";
                ASSERT_TRUE(many.picture == one.picture) << threads << " threads";
            }
        }
    }
}

// The cursor a frame leaves is the caller's to go on from: the end of the frame's last DIF sequence, the
// sequences without picture of 1080-line 50 Hz frames included.
TEST(DvDecoderThreads, CursorEndsAfterTheFrame) {
    setenv("MIVO_ENGINE_THREADS", "4", 1);
    for (const DvMedia* m : {&kPro25n, &kDv25, &kPro50, &kHd1080_50, &kHd720}) {
        SCOPED_TRACE(m->name);
        auto dv = LoadDv(*m);
        ASSERT_GE(dv.size(), m->frameBytes);
        DVC_Params p{};
        p.type = m->type;
        p.input = dv.data();
        ASSERT_EQ(DVC_Decode(DVC_CMD_OPEN, 0, &p), 0);
        p.value = 7;
        ASSERT_EQ(DVC_Decode(DVC_CMD_SET, DVC_PROP_FORMAT, &p), 0);
        DVC_Decode(DVC_CMD_GET, DVC_PROP_OUTPUT_BYTES, &p);
        std::vector<uint8_t> picture(p.result);
        p.output = picture.data();
        p.quality = 63;
        EXPECT_EQ(DVC_Decode(DVC_CMD_PROCESS, 0, &p), 1);
        const auto* ctx = static_cast<const DVC_Context*>(p.context);
        const uint32_t read = m->type == DVC_TYPE_HD720 ? m->frameBytes / 2 : m->frameBytes;
        EXPECT_EQ(ctx->dvCursor, dv.data() + read);
        DVC_Decode(DVC_CMD_CLOSE, 0, &p);
    }
    unsetenv("MIVO_ENGINE_THREADS");
}

}  // namespace
}  // namespace dvc::test
