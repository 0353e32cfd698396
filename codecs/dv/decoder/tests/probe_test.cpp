// Storage-order probe: ffmpeg codes a picture of flat 8 x 8 luma blocks, each with its own value;
// a flat block keeps its value exactly in its DC, so the DC of the first luma block of every
// compressed macroblock, read in storage order, must be the value at the position the macroblock
// table gives for that storage slot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/dv/common/geometry.h"
#include "testing/media.h"

namespace dvc {
namespace {

using namespace mivo::testing;

struct Probe {
    const char* name;
    int geometry;
    int width, height;
    const char* rate;
    const char* pixFmt;
    int chromaW, chromaH;     // chroma plane size
    int sequencesPerChannel;  // DIF sequences a channel occupies in the file
    int channels;
    int videoSequences[4];    // sequences of each channel that carry picture
};

const Probe kProbes[] = {
    {"dv625_420", GEO_420_625, 720, 576, "25", "yuv420p", 360, 288, 12, 1, {12}},
    {"dv525_411", GEO_411_525, 720, 480, "30000/1001", "yuv411p", 180, 480, 10, 1, {10}},
    {"dv625_411", GEO_411_625, 720, 576, "25", "yuv411p", 180, 576, 12, 1, {12}},
    {"dv625_422", GEO_422_625, 720, 576, "25", "yuv422p", 360, 576, 12, 2, {12, 12}},
    {"dv525_422", GEO_422_525, 720, 480, "30000/1001", "yuv422p", 360, 480, 10, 2, {10, 10}},
    {"hd1080_50", GEO_HD1080_50, 1440, 1080, "25", "yuv422p", 720, 1080, 12, 4, {12, 11, 11, 11}},
    {"hd1080_60", GEO_HD1080_60, 1280, 1080, "30000/1001", "yuv422p", 640, 1080, 10, 4, {10, 10, 10, 10}},
    {"hd720", GEO_HD720, 960, 720, "60000/1001", "yuv422p", 480, 720, 10, 2, {10, 10}},
};

// Value of the 8 x 8 luma block at block column bx, block row by: scattered so that a macroblock
// placed anywhere else almost surely reads another value.
uint8_t BlockValue(int bx, int by) { return uint8_t(16 + (bx * 7 + by * 13) % 211); }

TEST(DvStorageOrder, ProbeConfirmsPositionTables) {
    for (const auto& p : kProbes) {
        SCOPED_TRACE(p.name);
        std::vector<uint8_t> raw(size_t(p.width) * p.height + 2 * size_t(p.chromaW) * p.chromaH, 128);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) raw[size_t(y) * p.width + x] = BlockValue(x / 8, y / 8);
        const std::string yuv = ScratchPath(std::string("probe_") + p.name + ".yuv");
        const std::string dvPath = ScratchPath(std::string("probe_") + p.name + ".dv");
        WriteFileBytes(yuv, raw);
        const CommandResult r = mivo::testing::Run("ffmpeg -y -v error -f rawvideo -pix_fmt " + std::string(p.pixFmt) + " -s " +
                                    std::to_string(p.width) + "x" + std::to_string(p.height) + " -r " + p.rate +
                                    " -i " + yuv + " -frames:v 1 -c:v dvvideo -pix_fmt " + p.pixFmt + " -f dv " + dvPath);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto dv = ReadFileBytes(dvPath);
        const int count = MacroblockCount(p.geometry);
        std::vector<PositionEntry> pos(static_cast<size_t>(count));
        ASSERT_TRUE(BuildPositionTable(p.geometry, KIND_PACKED16, false, pos.data()));
        // The 720-line file holds one picture: the first half of the table.
        const int used = p.geometry == GEO_HD720 ? count / 2 : count;
        int m = 0, wrong = 0;
        for (int c = 0; c < p.channels; ++c)
            for (int s = 0; s < p.videoSequences[c]; ++s)
                for (int v = 0; v < 135; ++v, ++m) {
                    const size_t off = size_t(kDifSequenceBytes) * (c * p.sequencesPerChannel + s) + VideoBlockOffset(v);
                    ASSERT_LT(off + 5, dv.size());
                    ASSERT_LT(m, used);
                    const uint8_t dc = uint8_t(dv[off + 4] + 128);
                    const int x = pos[size_t(m)].lumaCol / 2, y = pos[size_t(m)].lumaRow;
                    if (dc != BlockValue(x / 8, y / 8) && ++wrong <= 5)
                        ADD_FAILURE() << "slot " << m << " at " << x << "," << y << " holds " << int(dc);
                }
        EXPECT_EQ(m, used);
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
}  // namespace dvc
