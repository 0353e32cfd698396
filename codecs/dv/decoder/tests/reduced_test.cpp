// Reduced sizes against ffmpeg's decode scaled by area: half and quarter size through the full and
// the reduced-precision decoders, and the DC-only 1/8 pictures against the 8 x 8 block means.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/dv/decoder/dvdec.h"
#include "codecs/dv/decoder/tests/dv_test_util.h"
#include "testing/media.h"

namespace dvc::test {
namespace {

using namespace mivo::testing;


// Box average of the luma plane by n x n.
std::vector<double> AreaScaled(const uint8_t* y, int w, int h, int n) {
    std::vector<double> out(size_t(w / n) * (h / n));
    for (int by = 0; by < h / n; ++by)
        for (int bx = 0; bx < w / n; ++bx) {
            int sum = 0;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) sum += y[size_t(by * n + j) * w + bx * n + i];
            out[size_t(by) * (w / n) + bx] = double(sum) / (n * n);
        }
    return out;
}

double PsnrAgainst(const std::vector<double>& ref, const std::vector<uint8_t>& got) {
    double se = 0;
    for (size_t i = 0; i < ref.size(); ++i) se += (ref[i] - got[i]) * (ref[i] - got[i]);
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(ref.size()) / se);
}

TEST(DvReduced, HalfAndQuarterSize) {
    struct Case {
        const DvMedia* media;
        int divisor;
        uint32_t quality;  // below 44 at divisor 2: the reduced-precision decoder
        bool planar = false;  // planar 4:2:2 instead of 32-bit Y U V
    };
    const Case cases[] = {
        {&kDv25, 2, 63}, {&kDv25, 2, 10}, {&kDv25, 4, 63}, {&kPro25n, 2, 63}, {&kPro25n, 4, 0},
        {&kPro50, 2, 30}, {&kPro50, 4, 63}, {&kHd1080, 2, 63}, {&kHd1080, 2, 20}, {&kHd1080, 4, 63}, {&kHd1080_50, 2, 63},
        {&kHd720, 4, 63}, {&kPro50, 2, 63, true}, {&kPro50n, 4, 63, true}, {&kHd1080, 2, 63, true},
        {&kHd720, 4, 63, true},
    };
    for (const auto& c : cases) {
        const DvMedia& m = *c.media;
        SCOPED_TRACE(m.name + " /" + std::to_string(c.divisor) + " q" + std::to_string(c.quality) + (c.planar ? " planar" : ""));
        auto dv = LoadDv(m);
        auto ref = LoadReference(m, m.pixFmt);
        ASSERT_FALSE(ref.empty());
        const auto expect = AreaScaled(ref.data(), m.width, m.height, c.divisor);
        DecodeSettings s;
        s.format = c.planar ? DVC_FMT_YUV422 : DVC_FMT_YUVA;
        s.layout = c.planar ? DVC_LAYOUT_PLANAR : DVC_LAYOUT_YUYV;
        s.divisor = c.divisor;
        s.quality = c.quality;
        Decoded d = DecodeOne(m.type, dv.data(), s);
        ASSERT_EQ(d.rc, 1);
        std::vector<uint8_t> luma(expect.size());
        for (size_t i = 0; i < luma.size(); ++i) luma[i] = d.picture[c.planar ? i : 4 * i];
        EXPECT_GE(PsnrAgainst(expect, luma), 35.0);
    }
}

TEST(DvReduced, DcOnlyPictures) {
    struct Case {
        const DvMedia* media;
        uint8_t type;     // 3, 4, or an HD type at divisor 8
        uint16_t twoChannel;
    };
    const Case cases[] = {
        {&kDv25, 4, 0}, {&kPro25n, 3, 0}, {&kPro50, 4, 1}, {&kPro50n, 3, 1}, {&kHd1080, 10, 0}, {&kHd1080_50, 9, 0}, {&kHd720, 11, 0},
    };
    for (const auto& c : cases) {
        const DvMedia& m = *c.media;
        SCOPED_TRACE(m.name);
        auto dv = LoadDv(m);
        auto ref = LoadReference(m, m.pixFmt);
        const auto means = AreaScaled(ref.data(), m.width, m.height, 8);
        DecodeSettings s;
        s.value = c.twoChannel;
        if (c.type >= 9) {
            s.divisor = 8;
            s.layout = DVC_LAYOUT_UYVY;
        }
        Decoded d = DecodeOne(c.type, dv.data(), s);
        ASSERT_EQ(d.rc, 1);
        // U Y V Y: native for types 3 and 4, set for the HD types.
        const int w = m.width / 8, h = m.height / 8;
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int got = d.picture[size_t(y) * w * 2 + 2 * x + 1];
                const int diff = std::abs(got - int(std::lround(means[size_t(y) * w + x])));
                worst = std::max(worst, diff);
            }
        EXPECT_LE(worst, 2);
    }
}

// DC-only pictures in every packed output: Y, Cb and Cr of each pixel against the 8 x 8 block means of
// ffmpeg's decode (the chroma of a pixel pair from its macroblock), RGB against the studio-range BT.601
// conversion of the pixel's own Y, Cb, Cr (as the full decode converts), alpha bytes as set, top-down and
// bottom-up, with the natural stride and a wider one whose gap stays untouched.
TEST(DvReduced, DcOnlyPicturesInEveryOutput) {
    const DvMedia& m = kDv25;
    auto dv = LoadDv(m);
    auto ref = LoadReference(m, m.pixFmt);
    ASSERT_GE(ref.size(), size_t(m.width) * m.height * 3 / 2);
    const int w = m.width / 8, h = m.height / 8;
    const auto yMeans = AreaScaled(ref.data(), m.width, m.height, 8);
    const uint8_t* cbPlane = ref.data() + size_t(m.width) * m.height;
    const uint8_t* crPlane = cbPlane + size_t(m.width / 2) * (m.height / 2);
    const auto cbMeans = AreaScaled(cbPlane, m.width / 2, m.height / 2, 8);
    const auto crMeans = AreaScaled(crPlane, m.width / 2, m.height / 2, 8);
    // The macroblock (16 x 16) of pixel (x, y) owns the chroma block (x / 2, y / 2).
    auto chroma = [&](const std::vector<double>& means, int x, int y) { return means[size_t(y / 2) * (w / 2) + x / 2]; };
    struct Output {
        const char* name;
        int32_t format, layout, bytes;
    };
    const Output outputs[] = {{"YUYV", 7, 1, 2}, {"UYVY", 7, -1, 2}, {"YUVA", 17, 0, 4}, {"RGB24", 8, 0, 3}, {"RGB32", 11, 0, 4}};
    for (const Output& o : outputs)
        for (bool bottomUp : {false, true})
            for (int extra : {0, 20}) {
                SCOPED_TRACE(std::string(o.name) + (bottomUp ? " bottom-up" : " top-down") + " stride + " +
                             std::to_string(extra));
                DecodeSettings s;
                s.format = o.format;
                s.layout = o.layout;
                s.bottomUp = bottomUp;
                s.alpha = 0x3C;
                const int stride = w * o.bytes + extra;
                if (extra) s.stride = stride;
                Decoded d = DecodeOne(4, dv.data(), s);
                ASSERT_EQ(d.rc, 1);
                ASSERT_GE(d.picture.size(), size_t(stride) * h);
                int worstYuv = 0, worstRgb = 0;
                for (int y = 0; y < h; ++y) {
                    const uint8_t* line = d.picture.data() + size_t(bottomUp ? h - 1 - y : y) * stride;
                    for (int x = 0; x < w; ++x) {
                        const uint8_t* px = line + x * o.bytes;
                        int Y, U, V;
                        if (o.bytes == 2) {
                            const uint8_t* pair = line + (x / 2) * 4;
                            const bool yuyv = o.layout == 1;
                            Y = pair[yuyv ? (x % 2) * 2 : 1 + (x % 2) * 2];
                            U = pair[yuyv ? 1 : 0];
                            V = pair[yuyv ? 3 : 2];
                        } else if (o.format == 17) {
                            Y = px[0], U = px[1], V = px[2];
                            ASSERT_EQ(px[3], 0x3C);
                        } else {
                            // The same frame decoded to Y U V A gives the pixel's own values.
                            static std::vector<uint8_t> yuva;
                            if (yuva.empty()) {
                                DecodeSettings t;
                                t.format = 17;
                                yuva = DecodeOne(4, dv.data(), t).picture;
                            }
                            const uint8_t* q = yuva.data() + (size_t(y) * w + x) * 4;
                            const double c = 1.164 * (q[0] - 16), cb = q[1] - 128.0, cr = q[2] - 128.0;
                            const double want[3] = {c + 2.018 * cb, c - 0.813 * cr - 0.391 * cb, c + 1.596 * cr};
                            for (int k = 0; k < 3; ++k)
                                worstRgb = std::max(worstRgb, std::abs(int(px[k]) - int(std::lround(std::clamp(want[k], 0.0, 255.0)))));
                            if (o.bytes == 4) { ASSERT_EQ(px[3], 0x3C); }
                            Y = q[0], U = q[1], V = q[2];
                        }
                        worstYuv = std::max(worstYuv, std::abs(Y - int(std::lround(yMeans[size_t(y) * w + x]))));
                        worstYuv = std::max(worstYuv, std::abs(U - int(std::lround(chroma(cbMeans, x, y)))));
                        worstYuv = std::max(worstYuv, std::abs(V - int(std::lround(chroma(crMeans, x, y)))));
                    }
                    for (int g = w * o.bytes; g < stride; ++g) ASSERT_EQ(line[g], 0xCD) << "stride gap written";
                }
                EXPECT_LE(worstYuv, 2);
                EXPECT_LE(worstRgb, 2);
            }
}

}  // namespace
}  // namespace dvc::test
