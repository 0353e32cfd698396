#include "codecs/dv/decoder/tests/dv_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "codecs/dv/decoder/dvdec.h"
#include "testing/media.h"

namespace dvc::test {

using namespace mivo::testing;

std::vector<uint8_t> LoadDv(const DvMedia& m) {
    const std::string path = ScratchPath(m.name + ".dv");
    MakeMedia(path, m.ffmpegArgs);
    return ReadFileBytes(path);
}

void MarkConsumer(std::vector<uint8_t>* dv) {
    for (size_t seq = 0; seq + 12000 <= dv->size(); seq += 12000)
        for (int i = 4; i < 8; ++i) (*dv)[seq + size_t(i)] &= 0xF8;
}

std::vector<uint8_t> LoadReference(const DvMedia& m, const std::string& pixFmt) {
    const std::string dv = ScratchPath(m.name + ".dv");
    const std::string out = ScratchPath(m.name + "." + pixFmt + ".yuv");
    if (ReadFileBytes(out).empty()) {
        CommandResult r = Run("ffmpeg -y -v error -i " + dv + " -f rawvideo -pix_fmt " + pixFmt + " " + out);
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    return ReadFileBytes(out);
}

Decoded DecodeOne(uint8_t type, const uint8_t* frame, const DecodeSettings& s) {
    Decoded d;
    DVC_Params p{};
    p.type = type;
    p.input = const_cast<uint8_t*>(frame);
    if (DVC_Decode(DVC_CMD_OPEN, 0, &p) != 0) {
        d.rc = -1000;
        DVC_Decode(DVC_CMD_CLOSE, 0, &p);
        return d;
    }
    auto set = [&](uint32_t prop, int v) {
        p.value = uint16_t(v);
        return DVC_Decode(DVC_CMD_SET, prop, &p);
    };
    if (s.format) {
        EXPECT_EQ(set(DVC_PROP_FORMAT, s.format), 0);
    }
    if (s.layout) {
        EXPECT_EQ(set(DVC_PROP_LAYOUT, s.layout), 0);
    }
    if (s.bottomUp) set(DVC_PROP_BOTTOM_UP, 1);
    if (s.alpha >= 0) set(DVC_PROP_ALPHA, s.alpha);
    if (s.stride) set(DVC_PROP_STRIDE, s.stride);
    if (s.divisor != 1) {
        EXPECT_EQ(set(DVC_PROP_DIVISOR, s.divisor), 0);
    }
    if (s.lineShift) set(DVC_PROP_LINE_SHIFT, 1);
    size_t bytes = s.pictureBytes;
    if (!bytes) {
        DVC_Decode(DVC_CMD_GET, DVC_PROP_OUTPUT_BYTES, &p);
        bytes = p.result;
        DVC_Decode(DVC_CMD_GET, DVC_PROP_STRIDE, &p);
        const int stride = int16_t(p.value);
        const int lines = (type == 3 || type == 4) ? p.height : p.height / s.divisor;
        if (stride > 0 && size_t(stride) * lines > bytes) bytes = size_t(stride) * lines;
    }
    d.picture.assign(bytes, 0xCD);
    p.output = d.picture.data();
    p.quality = s.quality;
    p.value = s.value;
    p.secondHalf = s.secondHalf;
    d.rc = DVC_Decode(DVC_CMD_PROCESS, 0, &p);
    DVC_Decode(DVC_CMD_CLOSE, 0, &p);
    return d;
}

}  // namespace dvc::test
