// The call interface: commands, properties, open by type and by detection, result codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/dv/decoder/dvdec.h"

namespace dvc {
namespace {

struct Stream {
    DVC_Params p{};
    explicit Stream(uint8_t type) { p.type = type; }
    ~Stream() { DVC_Decode(DVC_CMD_CLOSE, 0, &p); }
    int32_t Open() { return DVC_Decode(DVC_CMD_OPEN, 0, &p); }
    int32_t Set(uint32_t prop, int v) {
        p.value = uint16_t(v);
        return DVC_Decode(DVC_CMD_SET, prop, &p);
    }
    int32_t Get(uint32_t prop) { return DVC_Decode(DVC_CMD_GET, prop, &p); }
};

TEST(DvApi, BasicCommands) {
    EXPECT_EQ(DVC_Decode(DVC_CMD_PROCESS, 0, nullptr), DVC_E_NULL);
    EXPECT_EQ(DVC_Decode(DVC_CMD_OPEN, 0, nullptr), DVC_E_NULL);
    DVC_Params p{};
    EXPECT_EQ(DVC_Decode(4, 0, &p), DVC_E_COMMAND);
    EXPECT_EQ(DVC_Decode(99, 0, &p), DVC_E_COMMAND);
    EXPECT_EQ(DVC_Decode(DVC_CMD_GET, DVC_PROP_FORMAT, &p), DVC_E_NOCONTEXT);
    EXPECT_EQ(DVC_Decode(DVC_CMD_SET, DVC_PROP_FORMAT, &p), DVC_E_NOCONTEXT);
    EXPECT_EQ(DVC_Decode(DVC_CMD_PROCESS, 0, &p), DVC_E_NULL);
    EXPECT_EQ(DVC_Decode(DVC_CMD_CLOSE, 0, &p), 0);
    EXPECT_EQ(DVC_Decode(DVC_CMD_CLOSE, 0, &p), 0);
    // Command and property are taken modulo 65536.
    Stream s(1);
    ASSERT_EQ(s.Open(), 0);
    EXPECT_EQ(DVC_Decode(0x10000 + DVC_CMD_GET, 0x10000 + DVC_PROP_DIVISOR, &s.p), 0);
    EXPECT_EQ(s.p.value, 1);
}

TEST(DvApi, OpenByType) {
    struct Case {
        uint8_t type;
        int32_t rc;
        uint16_t width, height;
        int32_t pictureBytes;
        int32_t format, layout;
        const char* id;
    };
    const Case cases[] = {
        {0, 0, 720, 480, 518400, 6, 3, "MMX "},   {1, 0, 720, 576, 622080, 5, 3, "MMX "},
        {3, 0, 90, 60, 10800, 7, -1, "PICN"},     {4, 0, 90, 72, 12960, 7, -1, "PICN"},
        {5, 0, 720, 480, 518400, 6, 3, "MMX "},   {6, 0, 720, 576, 622080, 6, 3, "MMX "},
        {7, 0, 720, 576, 829440, 7, -1, "MMX "},  {8, 0, 720, 480, 691200, 7, -1, "MMX "},
        {9, 0, 1440, 1080, 3110400, 7, 3, "ERR "}, {10, 0, 1280, 1080, 2764800, 7, 3, "ERR "},
        {11, 0, 960, 720, 1382400, 7, 3, "ERR "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        Stream s(c.type);
        s.p.secondHalf = 5;
        ASSERT_EQ(s.Open(), c.rc);
        EXPECT_NE(s.p.context, nullptr);
        EXPECT_EQ(s.p.quality, 0xBABECAFEu);
        EXPECT_EQ(s.p.result, 63u);
        EXPECT_EQ(s.p.secondHalf, 0);
        EXPECT_EQ(s.p.width, c.width);
        EXPECT_EQ(s.p.height, c.height);
        EXPECT_EQ(s.p.pictureBytes, c.pictureBytes);
        ASSERT_EQ(s.Get(DVC_PROP_FORMAT), 0);
        EXPECT_EQ(s.p.value, c.format);
        ASSERT_EQ(s.Get(DVC_PROP_LAYOUT), 0);
        EXPECT_EQ(int16_t(s.p.value), c.layout);
        ASSERT_EQ(s.Get(DVC_PROP_ID), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s.p.result), 4), c.id);
        EXPECT_EQ(s.p.value, 0);
        ASSERT_EQ(s.Get(DVC_PROP_CONSTANT), 0);
        EXPECT_EQ(s.p.value, 1);
        ASSERT_EQ(s.Get(DVC_PROP_ALPHA), 0);
        EXPECT_EQ(s.p.value, 255);
    }
    for (uint8_t bad : {uint8_t(2), uint8_t(12), uint8_t(200)}) {
        Stream s(bad);
        EXPECT_EQ(s.Open(), DVC_E_UNSUPPORTED);
        EXPECT_NE(s.p.context, nullptr);  // a failed open still leaves a context to close
    }
}

TEST(DvApi, OpenByDetection) {
    // Too few bytes: refused without reading the input.
    Stream shortInput(2);
    shortInput.p.result = 119999;
    shortInput.p.input = nullptr;
    EXPECT_EQ(shortInput.Open(), DVC_E_UNSUPPORTED);
    EXPECT_EQ(shortInput.p.type, 2);

    std::vector<uint8_t> frame(144000, 0);
    const uint8_t header[5] = {0x1F, 0x07, 0x00, 0x3F | 0x80, 0x00};  // 625/50 header block, APT 0
    std::memcpy(frame.data(), header, 5);
    Stream s(2);
    s.p.input = frame.data();
    s.p.result = 144000;
    ASSERT_EQ(s.Open(), 0);
    EXPECT_EQ(s.p.type, 1);
    EXPECT_EQ(s.p.width, 720);
    EXPECT_EQ(s.p.height, 576);
    EXPECT_EQ(s.p.pictureBytes, 622080);
    EXPECT_EQ(s.p.result, 63u);
}

TEST(DvApi, FormatSetRules) {
    struct Step {
        uint32_t prop;
        int value;
        int32_t rc;
    };
    struct Case {
        const char* name;
        uint8_t type;
        std::vector<Step> steps;
        int32_t finalFormat, finalLayout;
    };
    const Case cases[] = {
        {"6 on type 1", 1, {{100, 6, -64}}, 5, 3},
        {"5 on type 1 sets layout 3", 1, {{101, 1, 0}, {100, 8, 0}, {100, 5, 0}}, 5, 3},
        {"6 on type 5 after 7", 5, {{100, 7, 0}, {100, 6, -64}}, 7, 3},
        {"5 on type 0", 0, {{100, 5, -64}}, 6, 3},
        {"unknown formats", 7, {{100, 9, -64}, {100, 12, -64}, {100, 1, -64}}, 7, -1},
        {"0 keeps the pair", 7, {{101, 1, 0}, {100, 0, 0}}, 7, 1},
        {"RGB keeps layout", 7, {{100, 11, 0}}, 11, -1},
        {"17 on HD", 10, {{100, 17, 0}, {101, -1, 0}}, 17, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(c.type);
        ASSERT_EQ(s.Open(), 0);
        for (const auto& st : c.steps) EXPECT_EQ(s.Set(st.prop, st.value), st.rc) << st.prop << "=" << st.value;
        ASSERT_EQ(s.Get(DVC_PROP_FORMAT), 0);
        EXPECT_EQ(s.p.value, c.finalFormat);
        ASSERT_EQ(s.Get(DVC_PROP_LAYOUT), 0);
        EXPECT_EQ(int16_t(s.p.value), c.finalLayout);
    }
}

TEST(DvApi, PropertiesAndOutputBytes) {
    struct Case {
        uint8_t type;
        int32_t format, layout, divisor;
        uint32_t bytes;
    };
    const Case cases[] = {
        {0, 6, 3, 8, 8100},     {1, 8, 1, 2, 311040},  {1, 5, 3, 1, 622080}, {7, 7, -1, 4, 51840},
        {7, 17, 1, 1, 1658880}, {10, 11, 1, 2, 1382400}, {3, 7, -1, 1, 10800}, {11, 7, 3, 4, 86400},
    };
    for (const auto& c : cases) {
        Stream s(c.type);
        ASSERT_EQ(s.Open(), 0);
        ASSERT_EQ(s.Set(DVC_PROP_FORMAT, c.format), 0);
        ASSERT_EQ(s.Set(DVC_PROP_LAYOUT, c.layout), 0);
        ASSERT_EQ(s.Set(DVC_PROP_DIVISOR, c.divisor), 0);
        ASSERT_EQ(s.Get(DVC_PROP_OUTPUT_BYTES), 0);
        EXPECT_EQ(s.p.result, c.bytes) << int(c.type) << " " << c.format << " /" << c.divisor;
    }
    Stream s(7);
    ASSERT_EQ(s.Open(), 0);
    for (int bad : {0, 3, 5, 16}) EXPECT_EQ(s.Set(DVC_PROP_DIVISOR, bad), DVC_E_VALUE) << bad;
    for (uint32_t prop : {0u, 1u, 2u, 3u, 99u, 107u, 500u}) EXPECT_EQ(s.Set(prop, 1), DVC_E_PROPERTY) << prop;
    for (uint32_t prop : {3u, 99u, 107u}) EXPECT_EQ(s.Get(prop), DVC_E_PROPERTY) << prop;
    // Strides: a request narrower than the natural line is kept but not used.
    ASSERT_EQ(s.Set(DVC_PROP_LAYOUT, 1), 0);
    ASSERT_EQ(s.Get(DVC_PROP_STRIDE), 0);
    EXPECT_EQ(s.p.value, 1440);
    ASSERT_EQ(s.Set(DVC_PROP_STRIDE, 1000), 0);
    ASSERT_EQ(s.Get(DVC_PROP_STRIDE), 0);
    EXPECT_EQ(s.p.value, 1000);
    ASSERT_EQ(s.Set(DVC_PROP_STRIDE, 2000), 0);
    ASSERT_EQ(s.Get(DVC_PROP_STRIDE), 0);
    EXPECT_EQ(s.p.value, 2000);
    for (uint32_t prop : {DVC_PROP_BOTTOM_UP, DVC_PROP_LINE_SHIFT}) {
        ASSERT_EQ(s.Set(prop, 3), 0);
        ASSERT_EQ(s.Get(prop), 0);
        EXPECT_EQ(s.p.value, 1);
        ASSERT_EQ(s.Set(prop, 2), 0);
        ASSERT_EQ(s.Get(prop), 0);
        EXPECT_EQ(s.p.value, 0);
    }
    ASSERT_EQ(s.Set(DVC_PROP_ALPHA, 9), 0);
    ASSERT_EQ(s.Get(DVC_PROP_ALPHA), 0);
    EXPECT_EQ(s.p.value, 9);
}

// Frame commands whose combination of settings cannot be served fail clearly and write nothing.
TEST(DvApi, RefusedFrameCommands) {
    std::vector<uint8_t> dv(288000, 0), pic(720 * 576 * 4, 0x77);
    struct Case {
        const char* name;
        uint8_t type;
        int32_t format, layout, divisor, stride;
        int32_t rc;
    };
    const Case cases[] = {
        {"RGB with planar layout", 1, 8, 3, 1, 0, DVC_E_NOCONTEXT},
        {"4:1:1 to planar 4:2:2 with a wider stride", 5, 7, 3, 1, 800, DVC_E_VALUE},
        {"planar 4:2:0 at half size", 1, 5, 3, 2, 0, DVC_E_COMMAND},
        {"packed at divisor 8", 0, 7, 1, 8, 0, DVC_E_COMMAND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(c.type);
        ASSERT_EQ(s.Open(), 0);
        s.Set(DVC_PROP_FORMAT, c.format);
        s.Set(DVC_PROP_LAYOUT, c.layout);
        s.Set(DVC_PROP_DIVISOR, c.divisor);
        if (c.stride) s.Set(DVC_PROP_STRIDE, c.stride);
        s.p.input = dv.data();
        s.p.output = pic.data();
        EXPECT_EQ(DVC_Decode(DVC_CMD_PROCESS, 0, &s.p), c.rc);
        EXPECT_EQ(pic[0], 0x77);
    }
    Stream s(1);
    ASSERT_EQ(s.Open(), 0);
    s.p.input = dv.data();
    s.p.output = nullptr;
    EXPECT_EQ(DVC_Decode(DVC_CMD_PROCESS, 0, &s.p), DVC_E_NULL);
}

// A packed layout stored with a planar 4:2:0 or 4:1:1 format leaves the picture planar and within
// the bytes of property 2.
TEST(DvApi, PlanarFormatsIgnoreAPackedLayout) {
    for (uint8_t type : {uint8_t(1), uint8_t(6)}) {
        std::vector<uint8_t> dv(144000, 0);
        Stream s(type);
        ASSERT_EQ(s.Open(), 0);
        ASSERT_EQ(s.Set(DVC_PROP_LAYOUT, 1), 0);
        ASSERT_EQ(s.Set(DVC_PROP_LINE_SHIFT, 1), 0);
        ASSERT_EQ(s.Get(DVC_PROP_OUTPUT_BYTES), 0);
        std::vector<uint8_t> pic(s.p.result);  // exact size: any stray write is caught by the sanitizer
        s.p.input = dv.data();
        s.p.output = pic.data();
        EXPECT_EQ(DVC_Decode(DVC_CMD_PROCESS, 0, &s.p), 1);
    }
}

TEST(DvApi, NullPicture) {
    std::vector<uint8_t> dv(144000, 0);
    Stream s(1);
    ASSERT_EQ(s.Open(), 0);
    s.p.input = dv.data();
    s.p.output = nullptr;
    EXPECT_EQ(DVC_Decode(DVC_CMD_PROCESS, 0, &s.p), DVC_E_NULL);
}

}  // namespace
}  // namespace dvc
