#include <gtest/gtest.h>

#include <cstring>

#include "codecs/dv/decoder/dvdec.h"
#include "codecs/dv/decoder/tests/dv_test_util.h"
#include "testing/media.h"

namespace dvc::test {
namespace {

using namespace mivo::testing;

const DvMedia kMedia[] = {
    {"dv25_625", "-f lavfi -i testsrc2=size=720x576:rate=25 -t 0.12 -c:v dvvideo -pix_fmt yuv420p -f dv", 144000, 1, "yuv420p", 720, 576},
    {"dvcpro25_525", "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -t 0.1 -c:v dvvideo -pix_fmt yuv411p -f dv", 120000, 5, "yuv411p", 720, 480},
    {"dvcpro25_625", "-f lavfi -i testsrc2=size=720x576:rate=25 -t 0.12 -c:v dvvideo -pix_fmt yuv411p -f dv", 144000, 6, "yuv411p", 720, 576},
    {"dvcpro50_625", "-f lavfi -i testsrc2=size=720x576:rate=25 -t 0.12 -c:v dvvideo -pix_fmt yuv422p -f dv", 288000, 7, "yuv422p", 720, 576},
    {"dvcpro50_525", "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -t 0.1 -c:v dvvideo -pix_fmt yuv422p -f dv", 240000, 8, "yuv422p", 720, 480},
    {"hd1080_60", "-f lavfi -i testsrc2=size=1280x1080:rate=30000/1001 -t 0.1 -c:v dvvideo -pix_fmt yuv422p -f dv", 480000, 10, "yuv422p", 1280, 1080, 20},
};

TEST(DvDecode, PlanarMatchesFfmpeg) {
    for (const auto& m : kMedia) {
        SCOPED_TRACE(m.name);
        auto dv = LoadDv(m);
        auto ref = LoadReference(m, m.pixFmt);
        ASSERT_FALSE(dv.empty());
        const size_t frames = dv.size() / m.frameBytes;
        const size_t pic = ref.size() / frames;
        ASSERT_GE(frames, 2u);
        for (size_t f = 0; f < frames; ++f) {
            DecodeSettings s;
            if (m.pixFmt == "yuv422p") s.layout = DVC_LAYOUT_PLANAR;
            Decoded d = DecodeOne(m.type, dv.data() + f * m.frameBytes, s);
            ASSERT_EQ(d.rc, 1);
            ASSERT_GE(d.picture.size(), pic);
            const uint8_t* r = ref.data() + f * pic;
            const size_t ySize = size_t(m.width) * m.height;
            const size_t cSize = (pic - ySize) / 2;
            const size_t planes[3][2] = {{0, ySize}, {ySize, cSize}, {ySize + cSize, cSize}};
            for (int pl = 0; pl < 3; ++pl) {
                const double psnr = Psnr(d.picture.data() + planes[pl][0], r + planes[pl][0], planes[pl][1]);
                const int maxErr = MaxAbsDiff(d.picture.data() + planes[pl][0], r + planes[pl][0], planes[pl][1]);
                EXPECT_GE(psnr, 45.0) << "frame " << f << " plane " << pl;
                EXPECT_LE(maxErr, m.maxError) << "frame " << f << " plane " << pl;
            }
        }
    }
}

}  // namespace
}  // namespace dvc::test
