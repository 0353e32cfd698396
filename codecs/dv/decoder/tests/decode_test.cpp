// Whole frames of every stream kind made by ffmpeg: type detection and planar decoding against
// ffmpeg's own decode.
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/dv/decoder/dvdec.h"
#include "codecs/dv/decoder/tests/dv_test_util.h"
#include "testing/media.h"

namespace dvc::test {
namespace {

using namespace mivo::testing;

struct Kind {
    DvMedia media;
    bool consumer;  // header marked as consumer DV (ffmpeg writes 525/60 as DVCPRO25)
};

const Kind kKinds[] = {
    {kDv25, false},
    {{"dvcpro25_525", "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -t 0.1 -c:v dvvideo -pix_fmt yuv411p -f dv", 120000, 0, "yuv411p", 720, 480}, true},
    {kPro25n, false},
    {kPro25, false},
    {kPro50, false},
    {kPro50n, false},
    {kHd1080_50, false},
    {kHd1080, false},
    {kHd720, false},
};

std::vector<uint8_t> Frames(const Kind& k) {
    auto dv = LoadDv(k.media);
    if (k.consumer) MarkConsumer(&dv);
    if (k.media.picturesPerFrame == 2) {
        // ffmpeg writes one 720-line picture (channels 0 and 1) at a time; a frame of this system
        // holds two, the second as channels 2 and 3 (FSP bit of every DIF block ID cleared).
        const size_t half = k.media.frameBytes / 2;
        for (size_t pic = half; pic + half <= dv.size(); pic += 2 * half)
            for (size_t b = pic; b < pic + half; b += 80) dv[b + 1] &= 0xFB;
    }
    return dv;
}

TEST(DvDecode, DetectsEveryKind) {
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.media.name);
        auto dv = Frames(k);
        ASSERT_GE(dv.size(), k.media.frameBytes);
        DVC_Params p{};
        p.type = DVC_TYPE_DETECT;
        p.input = dv.data();
        p.result = k.media.frameBytes;
        EXPECT_EQ(DVC_Decode(DVC_CMD_OPEN, 0, &p), 0);
        EXPECT_EQ(p.type, k.media.type);
        EXPECT_EQ(p.width, k.media.width);
        EXPECT_EQ(p.height, k.media.height);
        DVC_Decode(DVC_CMD_CLOSE, 0, &p);
    }
}

TEST(DvDecode, PlanarMatchesFfmpeg) {
    for (const auto& k : kKinds) {
        const DvMedia& m = k.media;
        SCOPED_TRACE(m.name + " type " + std::to_string(m.type));
        auto dv = Frames(k);
        auto ref = LoadReference(m, m.pixFmt);
        ASSERT_FALSE(dv.empty());
        ASSERT_FALSE(ref.empty());
        const size_t pictures = dv.size() / (m.frameBytes / m.picturesPerFrame);
        const size_t pic = ref.size() / pictures;
        ASSERT_GE(pictures, 2u);
        for (size_t i = 0; i + 1 < pictures + 1 && (i / m.picturesPerFrame + 1) * m.frameBytes <= dv.size(); ++i) {
            DecodeSettings s;
            if (m.pixFmt == "yuv422p") s.layout = DVC_LAYOUT_PLANAR;
            s.secondHalf = int16_t(i % m.picturesPerFrame);
            Decoded d = DecodeOne(m.type, dv.data() + (i / m.picturesPerFrame) * m.frameBytes, s);
            ASSERT_EQ(d.rc, 1);
            ASSERT_GE(d.picture.size(), pic);
            const uint8_t* r = ref.data() + i * pic;
            const size_t ySize = size_t(m.width) * m.height;
            const size_t cSize = (pic - ySize) / 2;
            const size_t planes[3][2] = {{0, ySize}, {ySize, cSize}, {ySize + cSize, cSize}};
            for (int pl = 0; pl < 3; ++pl) {
                const double psnr = Psnr(d.picture.data() + planes[pl][0], r + planes[pl][0], planes[pl][1]);
                const int maxErr = MaxAbsDiff(d.picture.data() + planes[pl][0], r + planes[pl][0], planes[pl][1]);
                EXPECT_GE(psnr, 45.0) << "picture " << i << " plane " << pl;
                EXPECT_LE(maxErr, m.maxError) << "picture " << i << " plane " << pl;
            }
        }
    }
}

}  // namespace
}  // namespace dvc::test
