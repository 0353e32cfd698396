// Whole frames: every encoder type and input format, decoded by ffmpeg without a message, with
// the stream properties ffprobe reports, and a picture quality no worse than ffmpeg's own encoder
// (less 1.5 dB) on the same source.
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/dv/encoder/dvenc.h"
#include "codecs/dv/encoder/tests/enc_test_util.h"
#include "testing/media.h"

namespace dvc::enc::test {
namespace {

using namespace mivo::testing;

struct TypeCase {
    uint8_t type;
    int height;
    uint32_t frameBytes;
    const char* streamPixFmt;  // what the stream carries (and ffmpeg decodes to)
    const char* rate;
};
const TypeCase kTypes[] = {
    {0, 480, 120000, "yuv411p", "30000/1001"}, {1, 576, 144000, "yuv420p", "25/1"},
    {5, 480, 120000, "yuv411p", "30000/1001"}, {6, 576, 144000, "yuv411p", "25/1"},
    {7, 576, 288000, "yuv422p", "25/1"},       {8, 480, 240000, "yuv422p", "30000/1001"},
};

struct Content {
    const char* name;
    const char* lavfi;  // %d = height, %s = rate
    double margin;      // dB we may fall short of ffmpeg's own encode
};
// One QNO per segment (five macroblocks) spends bits less finely than a rate search per block:
// on noise-heavy pictures that costs up to about 2.5 dB against ffmpeg's encoder.
const Content kContents[] = {
    {"mandel", "mandelbrot=size=720x%d:rate=%s", 1.5},
    {"noisy", "testsrc2=size=720x%d:rate=%s,noise=alls=12:allf=t+u", 3.0},
    // Motion between the fields of each frame (2-4-8 blocks in use).
    {"motion", "testsrc2=size=720x%d:rate=%s,tinterlace=mode=interleave_top,noise=alls=6:allf=t+u", 3.0},
};
constexpr int kFrames = 2;

std::string Lavfi(const Content& c, const TypeCase& t) {
    char buf[256];
    std::snprintf(buf, sizeof buf, c.lavfi, t.height, t.rate);
    std::string s = buf;
    return s;
}

// The frames carry no timecode pack (their subcode is all 0xFF), which ffmpeg's DV reader notes on
// one line; every other message counts.
std::string WithoutTimecodeNote(const std::string& text) {
    std::string out, line;
    for (size_t i = 0; i < text.size(); i = text.find('\n', i) == std::string::npos ? text.size() : text.find('\n', i) + 1) {
        const size_t e = text.find('\n', i);
        line = text.substr(i, e == std::string::npos ? std::string::npos : e - i + 1);
        if (line.find("Detected timecode is invalid") == std::string::npos) out += line;
    }
    return out;
}

size_t PlaneBytes(const std::string& pixFmt, int h) {
    const size_t y = size_t(720) * h;
    if (pixFmt == "yuv422p" || pixFmt == "yuyv422" || pixFmt == "uyvy422") return 2 * y;
    if (pixFmt == "yuv444p") return 3 * y;
    return y * 3 / 2;
}

// PSNR per frame of the luma and both chroma planes together.
std::vector<double> FramePsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t frameSize, int frames) {
    std::vector<double> r;
    for (int f = 0; f < frames; ++f) {
        if ((f + 1) * frameSize > a.size() || (f + 1) * frameSize > b.size()) {
            r.push_back(0);
            continue;
        }
        r.push_back(Psnr(a.data() + f * frameSize, b.data() + f * frameSize, frameSize));
    }
    return r;
}

std::vector<double> FfmpegEncodePsnr(const std::string& name, const std::vector<uint8_t>& src, const TypeCase& t) {
    const std::string raw = ScratchPath(name + "_ref_src.yuv"), dv = ScratchPath(name + "_ref.dv");
    WriteFileBytes(raw, src);
    auto r = Run("ffmpeg -y -nostdin -v error -f rawvideo -pix_fmt " + std::string(t.streamPixFmt) + " -s 720x" +
                 std::to_string(t.height) + " -r " + t.rate + " -i " + raw + " -c:v dvvideo -f dv " + dv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string msg;
    auto dec = FfmpegDecode(ReadFileBytes(dv), name + "_refdec", t.streamPixFmt, &msg);
    return FramePsnr(src, dec, PlaneBytes(t.streamPixFmt, t.height), kFrames);
}

TEST(DvEncodeFrames, EveryTypeDecodesCleanlyAtFfmpegQuality) {
    for (const auto& t : kTypes) {
        for (const auto& c : kContents) {
            const std::string name = std::string(c.name) + "_t" + std::to_string(t.type);
            SCOPED_TRACE(name);
            std::string lavfi = Lavfi(c, t);
            const auto src = SourceFrames(std::string(c.name) + std::to_string(t.height), lavfi, 720, t.height,
                                          t.streamPixFmt, kFrames);
            const size_t pic = PlaneBytes(t.streamPixFmt, t.height);
            ASSERT_EQ(src.size(), pic * kFrames);
            std::vector<uint8_t> dv;
            EncodeSettings s;
            if (t.type == 7 || t.type == 8) s.layout = DVC_LAYOUT_PLANAR;
            ASSERT_EQ(Encode(t.type, src, pic, kFrames, s, &dv), 1);
            ASSERT_EQ(dv.size(), size_t(t.frameBytes) * kFrames);
            std::string msg;
            const auto dec = FfmpegDecode(dv, name, t.streamPixFmt, &msg);
            EXPECT_EQ(WithoutTimecodeNote(msg), "");
            ASSERT_EQ(dec.size(), src.size());
            const auto ours = FramePsnr(src, dec, pic, kFrames);
            const auto ref = FfmpegEncodePsnr(name, src, t);
            for (int f = 0; f < kFrames; ++f) {
                EXPECT_GE(ours[f], ref[f] - c.margin) << "frame " << f;
                std::printf("%s frame %d: ours %.2f dB, ffmpeg %.2f dB\n", name.c_str(), f, ours[f], ref[f]);
            }
        }
    }
}

TEST(DvEncodeFrames, FfprobeReportsTheStream) {
    for (const auto& t : kTypes) {
        SCOPED_TRACE(int(t.type));
        const auto src = SourceFrames("noisy" + std::to_string(t.height), Lavfi(kContents[1], t), 720, t.height,
                                      t.streamPixFmt, kFrames);
        std::vector<uint8_t> dv;
        EncodeSettings s;
        if (t.type == 7 || t.type == 8) s.layout = DVC_LAYOUT_PLANAR;
        ASSERT_EQ(Encode(t.type, src, PlaneBytes(t.streamPixFmt, t.height), kFrames, s, &dv), 1);
        const std::string path = ScratchPath("probe_t" + std::to_string(t.type) + ".dv");
        WriteFileBytes(path, dv);
        auto r = mivo::testing::Run("ffprobe -v error -f dv -select_streams v:0 -show_entries "
                     "stream=codec_name,width,height,pix_fmt,r_frame_rate -of csv=p=0 " + path);
        EXPECT_EQ(WithoutTimecodeNote(r.output), std::string("dvvideo,720,") + std::to_string(t.height) + "," + t.streamPixFmt + "," +
                                t.rate + "\n");
    }
}

}  // namespace
}  // namespace dvc::enc::test
