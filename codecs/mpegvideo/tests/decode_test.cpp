// Whole streams made by ffmpeg, decoded as the filter drives the engine, against ffmpeg's own
// bit-exact decode (simple IDCT).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "codecs/mpegvideo/tests/support.h"
#include "testing/media.h"

using namespace mpvtest;
using mivo::testing::MaxAbsDiff;
using mivo::testing::Psnr;

namespace {

struct StreamCase {
    const char* name;
    int width, height;
    const char* args;
    bool intraOnly;
    const char* pixFmt;
};

// Per-plane quality of every frame against the reference, in display order.
struct Quality {
    double minPsnr = 99, meanPsnr = 0;
    int maxErr = 0;
    size_t frames = 0;
};

Quality Compare(const std::vector<Frame>& ours, const std::vector<Frame>& ref) {
    Quality q;
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < std::min(ours.size(), ref.size()); ++i) {
        const std::vector<uint8_t>* a[3] = {&ours[i].y, &ours[i].cb, &ours[i].cr};
        const std::vector<uint8_t>* b[3] = {&ref[i].y, &ref[i].cb, &ref[i].cr};
        for (int p = 0; p < 3; ++p) {
            double psnr = Psnr(a[p]->data(), b[p]->data(), a[p]->size());
            q.minPsnr = std::min(q.minPsnr, psnr);
            q.maxErr = std::max(q.maxErr, MaxAbsDiff(a[p]->data(), b[p]->data(), a[p]->size()));
            sum += psnr;
            ++n;
        }
    }
    q.meanPsnr = n ? sum / n : 0;
    q.frames = ours.size();
    return q;
}

std::vector<Frame> DecodeToFrames(const Media& m, const mpv::DecoderRoutineTable& table,
                                  std::vector<std::vector<uint8_t>>* raw = nullptr) {
    auto es = mivo::testing::ReadFileBytes(m.es);
    auto pictures = SplitPictures(es);
    mpv::VideoDecoderCore core;
    core.routines = &table;
    core.Init();
    auto yuy2 = DecodeAll(core, pictures, size_t(m.width) * m.height * 2);
    std::vector<Frame> frames;
    for (auto& f : yuy2) frames.push_back(Yuy2ToFrame(f, m.width, m.height));
    if (raw) *raw = std::move(yuy2);
    return frames;
}

const StreamCase kCases[] = {
    {"mpeg1_cif", 352, 288, "-c:v mpeg1video -b:v 1150k -g 12 -bf 2 -frames:v 14", false, "yuv420p"},
    {"mpeg1_intra", 352, 288, "-c:v mpeg1video -g 1 -q:v 3 -frames:v 4", true, "yuv420p"},
    {"mpeg2_intra", 720, 576, "-c:v mpeg2video -g 1 -q:v 4 -frames:v 4", true, "yuv420p"},
    {"mpeg2_intra_vlc", 352, 288,
     "-c:v mpeg2video -g 1 -q:v 2 -intra_vlc 1 -alternate_scan 1 -non_linear_quant 1 -qmax 28 "
     "-dc 10 -frames:v 3",
     true, "yuv420p"},
    {"mpeg2_pal_long_gop", 720, 576,
     "-c:v mpeg2video -b:v 6500k -maxrate 9000k -bufsize 1835k -g 12 -bf 2 -frames:v 14", false,
     "yuv420p"},
    {"mpeg2_interlaced", 720, 576,
     "-c:v mpeg2video -b:v 8M -flags +ildct+ilme -top 1 -g 12 -bf 2 -frames:v 10", false,
     "yuv420p"},
    {"mpeg2_odd_width", 200, 136, "-c:v mpeg2video -b:v 1M -g 6 -bf 2 -frames:v 9", false,
     "yuv420p"},
    {"mpeg2_1080", 1920, 1080,
     "-c:v mpeg2video -b:v 25M -flags +ildct+ilme -top 1 -g 4 -bf 1 -frames:v 4", false,
     "yuv420p"},
};

class StreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTest, MatchesReferenceDecode) {
    const StreamCase& c = GetParam();
    Media m = MakeStream(c.name, c.width, c.height, c.args, c.pixFmt);
    auto ref = ReadYuv420(m.yuv, m.width, m.height);
    ASSERT_FALSE(ref.empty());
    std::vector<std::vector<uint8_t>> raw;
    auto ours = DecodeToFrames(m, mpv::Sse2RoutineTable(), &raw);
    ASSERT_EQ(ours.size(), ref.size()) << "frame count differs from ffmpeg";
    Quality q = Compare(ours, ref);
    if (c.intraOnly) {
        EXPECT_GE(q.minPsnr, 50.0);
        EXPECT_LE(q.maxErr, 2);
    } else {
        EXPECT_GE(q.minPsnr, 40.0);
        EXPECT_GE(q.meanPsnr, 45.0);
    }
    // Every routine table gives the same bytes.
    for (const mpv::DecoderRoutineTable* t :
         {&mpv::DefaultRoutineTable(), &mpv::MmxRoutineTable(), &mpv::MmxExtRoutineTable()}) {
        std::vector<std::vector<uint8_t>> other;
        DecodeToFrames(m, *t, &other);
        ASSERT_EQ(other.size(), raw.size()) << t->name;
        for (size_t i = 0; i < raw.size(); ++i) ASSERT_TRUE(other[i] == raw[i]) << t->name << " frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
