// Every output format and layout against a reference built, by formula, from the planar decode
// (itself checked against ffmpeg): chroma repetition rules, byte orders, RGB arithmetic,
// bottom-up storage, wider strides and the alpha byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "codecs/dv/decoder/dvdec.h"
#include "codecs/dv/decoder/tests/dv_test_util.h"
#include "testing/media.h"

namespace dvc::test {
namespace {

enum Family { F420, F411, F422 };

struct Source {
    DvMedia media;
    Family family;
};

const Source kSources[] = {
    {kDv25, F420},
    {kPro25n, F411},
    {kPro50, F422},
    {kHd1080, F422},
};

// The planar picture of one frame and where each pixel's chroma sample sits in it.
struct Planar {
    int w, h, cw, ch;
    Family family;
    std::vector<uint8_t> bytes;
    const uint8_t* Y() const { return bytes.data(); }
    const uint8_t* U() const { return bytes.data() + size_t(w) * h; }
    const uint8_t* V() const { return U() + size_t(cw) * ch; }
    int ChromaLine(int y) const {
        // 4:2:0 macroblocks: each field's chroma line serves two lines of its own field.
        return family == F420 ? (y / 16) * 8 + 2 * ((y % 16) / 4) + (y % 2) : y;
    }
    int ChromaColumn(int x) const { return family == F411 ? x / 4 : x / 2; }
    uint8_t Cb(int x, int y) const { return U()[size_t(ChromaLine(y)) * cw + ChromaColumn(x)]; }
    uint8_t Cr(int x, int y) const { return V()[size_t(ChromaLine(y)) * cw + ChromaColumn(x)]; }
};

Planar DecodePlanar(const Source& src, const uint8_t* frame) {
    Planar p;
    p.family = src.family;
    p.w = src.media.width;
    p.h = src.media.height;
    p.cw = src.family == F411 ? p.w / 4 : p.w / 2;
    p.ch = src.family == F420 ? p.h / 2 : p.h;
    DecodeSettings s;
    if (src.family == F422) s.layout = DVC_LAYOUT_PLANAR;
    Decoded d = DecodeOne(src.media.type, frame, s);
    EXPECT_EQ(d.rc, 1);
    p.bytes = d.picture;
    return p;
}

uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The default YUV-to-RGB arithmetic written out in plain integers.
void ReferenceBgr(int y, int cb, int cr, uint8_t* out) {
    auto mulhi = [](int a, int k) { return (a * k) >> 16; };
    const int ys = mulhi((y - 16) * 128, 19070);
    const int bc = mulhi((cb - 128) * 256, 16523);
    const int rc = mulhi((cr - 128) * 256, 13074);
    const int gc = (-12845 * (cb - 128) - 26640 * (cr - 128)) >> 10;
    out[0] = Clamp((bc + ys + 16) >> 5);
    out[1] = Clamp((gc + ys + 16) >> 5);
    out[2] = Clamp((rc + ys + 16) >> 5);
}

struct OutputCase {
    const char* name;
    int32_t format, layout;
    bool bottomUp;
    int32_t stride;  // 0: natural
    int32_t alpha;   // -1: default (255)
};

const OutputCase kOutputs[] = {
    {"UYVY", 7, -1, false, 0, -1},        {"YUYV", 7, 1, false, 0, -1},
    {"YUVA alpha 77", 17, 1, false, 0, 77}, {"RGB24", 8, 1, false, 0, -1},
    {"RGB32 bottom-up", 11, -1, true, 0, -1}, {"UYVY stride 3000", 7, -1, false, 3000, -1},
    {"RGB32 alpha 0", 11, 1, false, 0, 0},  {"planar 4:2:2", 7, 3, false, 0, -1},
    {"planar 4:2:2 bottom-up", 7, 3, true, 0, -1},
};

std::vector<uint8_t> Expected(const Planar& p, const OutputCase& c, size_t bytes) {
    std::vector<uint8_t> out(bytes, 0xCD);
    const int bpp = c.format == 8 ? 3 : (c.format == 11 || c.format == 17) ? 4 : c.layout == 3 ? 1 : 2;
    const int stride = c.stride ? c.stride : p.w * bpp;
    const uint8_t alpha = uint8_t(c.alpha < 0 ? 255 : c.alpha);
    auto lineOf = [&](int y) { return c.bottomUp ? p.h - 1 - y : y; };
    for (int y = 0; y < p.h; ++y) {
        uint8_t* d = out.data() + size_t(lineOf(y)) * stride;
        for (int x = 0; x < p.w; ++x) {
            const uint8_t Y = p.Y()[size_t(y) * p.w + x];
            const int pair = x & ~1;
            switch (c.format) {
            case 7:
                if (c.layout == 3) {
                    d[x] = Y;
                } else if (c.layout == -1) {
                    d[2 * x + 1] = Y;
                    if (x == pair) d[2 * x] = p.Cb(pair, y), d[2 * x + 2] = p.Cr(pair, y);
                } else {
                    d[2 * x] = Y;
                    if (x == pair) d[2 * x + 1] = p.Cb(pair, y), d[2 * x + 3] = p.Cr(pair, y);
                }
                break;
            case 17:
                d[4 * x] = Y, d[4 * x + 1] = p.Cb(x, y), d[4 * x + 2] = p.Cr(x, y), d[4 * x + 3] = alpha;
                break;
            default:
                ReferenceBgr(Y, p.Cb(x, y), p.Cr(x, y), d + bpp * x);
                if (bpp == 4) d[4 * x + 3] = alpha;
                break;
            }
        }
    }
    if (c.format == 7 && c.layout == 3) {
        // Chroma planes of 4:2:2 after the luma plane, each with half the stride.
        const int cs = stride / 2;
        uint8_t* u = out.data() + size_t(stride) * p.h;
        uint8_t* v = u + size_t(cs) * p.h;
        for (int y = 0; y < p.h; ++y)
            for (int j = 0; j < p.w / 2; ++j) {
                u[size_t(lineOf(y)) * cs + j] = p.Cb(2 * j, y);
                v[size_t(lineOf(y)) * cs + j] = p.Cr(2 * j, y);
            }
    }
    return out;
}

TEST(DvOutputs, EveryFormatMatchesTheFormulaReference) {
    for (const auto& src : kSources) {
        auto dv = LoadDv(src.media);
        ASSERT_GE(dv.size(), src.media.frameBytes);
        const uint8_t* frame = dv.data();
        const Planar planar = DecodePlanar(src, frame);
        for (const auto& c : kOutputs) {
            SCOPED_TRACE(src.media.name + " " + c.name);
            DecodeSettings s;
            s.format = c.format == 7 && src.family != F422 ? 7 : c.format;
            s.layout = c.layout;
            s.bottomUp = c.bottomUp;
            s.stride = c.stride;
            s.alpha = c.alpha;
            Decoded d = DecodeOne(src.media.type, frame, s);
            ASSERT_EQ(d.rc, 1);
            const auto expect = Expected(planar, c, d.picture.size());
            ASSERT_EQ(d.picture.size(), expect.size());
            size_t first = 0;
            while (first < expect.size() && d.picture[first] == expect[first]) ++first;
            EXPECT_EQ(first, expect.size()) << "first difference at byte " << first;
        }
    }
}

TEST(DvOutputs, RgbArithmetic) {
    struct Case {
        int y, cb, cr;
        uint8_t b, g, r;
    };
    const Case cases[] = {
        {16, 128, 128, 0, 0, 0}, {235, 128, 128, 255, 255, 255}, {81, 90, 240, 0, 0, 254},
        {128, 255, 128, 255, 81, 130}, {128, 128, 128, 130, 130, 130},
    };
    for (const auto& c : cases) {
        uint8_t bgr[3];
        ReferenceBgr(c.y, c.cb, c.cr, bgr);
        EXPECT_EQ(bgr[0], c.b) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(bgr[1], c.g);
        EXPECT_EQ(bgr[2], c.r);
    }
}

}  // namespace
}  // namespace dvc::test
