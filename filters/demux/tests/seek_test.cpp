// Where a seek restarts a stream: the I picture a decoder can start from for every target of an open-GOP
// stream, and audio frames timed by the whole stream's average frame length. ffprobe's decoded frames and
// ffmpeg's decoding of the bytes from the restart point on are the oracles.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "filters/demux/demultiplexer.h"
#include "filters/demux/tests/demux_oracles.h"
#include "testing/media.h"

using namespace demux;
using namespace demux::testing;
using mivo::testing::MakeMedia;
using mivo::testing::WriteFileBytes;

namespace {

struct Picture {
    int64_t time;
    char type;
};

// ffprobe's decoded pictures in presentation order (times rounded to 100 ns).
std::vector<Picture> ProbePictures(const std::string& file) {
    auto r = Shell("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time,pict_type "
                   "-of csv=p=0 '" + file + "'");
    std::vector<Picture> v;
    std::istringstream s(r.output);
    std::string line;
    while (std::getline(s, line)) {
        auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        // A picture without a time (the last one) comes one picture period after the one before it.
        const int64_t time = line.rfind("N/A", 0) == 0 ? v.back().time + 400000
                                                        : std::llround(std::stod(line.substr(0, comma)) * 1e7);
        v.push_back({time, line[comma + 1]});
    }
    return v;
}

// The MD5 of every picture ffmpeg decodes from a file, in presentation order.
std::vector<std::string> DecodedMd5s(const std::string& file, const std::string& format) {
    auto r = Shell("ffmpeg -v error -nostdin -f " + format + " -i '" + file + "' -map 0:v -f framemd5 -");
    std::vector<std::string> v;
    std::istringstream s(r.output);
    std::string line;
    while (std::getline(s, line))
        if (!line.empty() && line[0] != '#') v.push_back(line.substr(line.rfind(',') + 1));
    return v;
}

}  // namespace

// At every picture time of a -g 12 -bf 2 stream (open GOPs), and half a picture later, the seek's restart point
// is the latest I picture shown at or before the target (for the leading B pictures of a GOP: the previous
// GOP's I, which they reference), the next frame delivered is that I picture with its time, and ffmpeg decodes
// the target picture from the bytes at the restart point on exactly as from the whole stream. Program stream
// (low rate: one packet can end a picture and start the next GOP) and video elementary stream.
TEST(SeekRestart, EveryTargetOfAnOpenGopStream) {
    const std::string video = "-f lavfi -i testsrc2=size=352x288:rate=25 ";
    const std::string coding = "-t 2 -c:v mpeg2video -b:v 400k -g 12 -bf 2 ";
    std::string ps = ScratchPath("open_gop.mpg"), es = ScratchPath("open_gop.m2v");
    MakeMedia(ps, video + "-f lavfi -i sine=frequency=440:sample_rate=48000 " + coding +
                      "-c:a mp2 -b:a 64k -ac 2 -f vob");
    MakeMedia(es, video + coding + "-f mpeg2video");
    for (auto& [file, format, id] : {std::tuple<std::string, std::string, int32_t>{ps, "mpeg", 0xE0},
                                     {es, "mpegvideo", 0}}) {
        Opened o(file);
        ASSERT_EQ(o.hr, S_OK) << file;
        StreamInfo si{};
        int32_t streamId = -1;
        for (int32_t i = 0; streamId != id; ++i) {
            si.size = sizeof si;
            ASSERT_EQ(o.d->GetStreamInfoAt(i, &streamId, &si), S_OK);
        }
        auto pictures = ProbePictures(file);
        ASSERT_GT(pictures.size(), 40u);
        const int64_t base = si.firstTime - pictures.front().time;  // a raw stream is timed from its time codes
        for (auto& p : pictures) p.time += base;
        auto whole = DecodedMd5s(file, format);
        ASSERT_EQ(whole.size(), pictures.size());
        auto bytes = ReadFileBytes(file);

        std::map<int64_t, std::set<size_t>> byRestart;  // restart position -> pictures that must decode from it
        for (size_t k = 0; k < pictures.size(); ++k) {
            for (int64_t target : {pictures[k].time, pictures[k].time + 200000}) {
                int64_t pres, off, frameTime, endTime;
                int32_t flags;
                FramePosition restart;
                ASSERT_EQ(o.d->SeekStream(id, target, &pres, &off, &flags, &frameTime, &endTime, &restart), S_OK)
                    << file << " " << target;
                EXPECT_EQ(frameTime, pictures[k].time) << file << " " << target;
                size_t i = k;
                while (i > 0 && !(pictures[i].type == 'I' && pictures[i].time <= target)) --i;
                ASSERT_EQ(pictures[i].type, 'I');
                EXPECT_EQ(restart.time, pictures[i].time) << file << " target " << target;
                int32_t type, length, offset;
                uint8_t* data;
                int64_t time, end;
                ASSERT_EQ(o.d->GetNextFrame(id, &type, &data, &length, &offset, &time, &end), S_OK);
                EXPECT_EQ(type & 0xFFFF, 1) << file << " target " << target;
                EXPECT_EQ(time, restart.time) << file << " target " << target;
                byRestart[restart.sourcePosition].insert({i, k});
                if (HasFailure()) return;
            }
        }
        for (auto& [position, mustDecode] : byRestart) {
            ASSERT_LT(size_t(position), bytes.size());
            std::string cut = ScratchPath("open_gop_cut." + format);
            WriteFileBytes(cut, std::vector<uint8_t>(bytes.begin() + position, bytes.end()));
            auto decoded = DecodedMd5s(cut, format);
            std::set<std::string> got(decoded.begin(), decoded.end());
            for (size_t i : mustDecode)
                EXPECT_TRUE(got.count(whole[i])) << file << ": picture " << i << " from position " << position;
        }
    }
}

// A long constant-rate MP3 (with LAME's information frame first): a seek labels the frame it finds with the time
// ffprobe gives the frame at the same position (both counted from the first frame ffprobe lists), and that frame
// holds the target. Layer I frames at 44.1 kHz are as long as their headers say (hand-made stream, ffprobe's
// packet sizes).
TEST(AudioSeek, FramesTimedByTheWholeStream) {
    std::string mp3 = ScratchPath("long.mp3");
    MakeMedia(mp3, "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 120 -ac 2 -c:a libmp3lame -b:a 128k -f mp3");
    auto r = Shell("ffprobe -v error -show_entries packet=pts_time,pos -of csv=p=0 '" + mp3 + "'");
    std::map<int64_t, int64_t> probed;  // position -> time
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        auto comma = line.find(',');
        if (comma == std::string::npos || comma == 0 || line.rfind("N/A", 0) == 0) continue;
        probed[std::stoll(line.substr(comma + 1))] = std::llround(std::stod(line.substr(0, comma)) * 1e7);
    }
    ASSERT_GT(probed.size(), 4000u);
    const int64_t duration = 261224;  // 1152 samples at 44.1 kHz
    Opened o(mp3);
    ASSERT_EQ(o.hr, S_OK);
    o.Streams();
    // Our time of the first frame ffprobe lists, from frames read one by one.
    int64_t offset = kNoTime;
    for (int i = 0; i < 4 && offset == kNoTime; ++i) {
        int32_t flags, length, off;
        uint8_t* data;
        int64_t time, end, at;
        ASSERT_EQ(o.d->GetNextFrame(0, &flags, &data, &length, &off, &time, &end), S_OK);
        o.d->GetStreamTime(0, &at);
        if (at == probed.begin()->first) offset = time - probed.begin()->second;
    }
    ASSERT_NE(offset, kNoTime);
    for (int64_t seconds : {7, 30, 61, 100, 117}) {
        const int64_t target = seconds * 10000000 + offset;
        int64_t pres, off, frameTime, endTime, at;
        int32_t flags;
        FramePosition start;
        ASSERT_EQ(o.d->SeekStream(0, target, &pres, &off, &flags, &frameTime, &endTime, &start), S_OK) << seconds;
        ASSERT_EQ(o.d->GetStreamTime(0, &at), S_OK);
        ASSERT_TRUE(probed.count(at)) << seconds << " s: no frame begins at " << at;
        // Frame durations are whole 100 ns units (261224 for 261224.49): within a millisecond over two minutes.
        EXPECT_NEAR(double(frameTime - offset), double(probed[at]), 10000.0) << seconds << " s";
        EXPECT_LE(probed[at], target - offset) << seconds << " s";
        EXPECT_GT(probed[at] + duration, target - offset) << seconds << " s";
    }

    std::vector<uint8_t> layer1;
    for (int k = 0, remainder = 0; k < 200; ++k) {  // 384 kbit/s at 44.1 kHz: 104.49 slots, padded as encoders do
        remainder += 12 * 384000 % 44100;
        const int padding = remainder >= 44100;
        if (padding) remainder -= 44100;
        std::vector<uint8_t> frame(size_t((104 + padding) * 4), 0);
        frame[0] = frame[1] = 0xFF;
        frame[2] = uint8_t(0xC0 | padding << 1);
        layer1.insert(layer1.end(), frame.begin(), frame.end());
    }
    std::string mp1 = ScratchPath("layer1_44k.mp1");
    WriteFileBytes(mp1, layer1);
    auto sizes = Shell("ffprobe -v error -show_entries packet=size -of csv=p=0 '" + mp1 + "'");
    std::vector<int32_t> expected;
    std::istringstream s(sizes.output);
    while (std::getline(s, line)) expected.push_back(std::stoi(line));
    Opened l1(mp1);
    ASSERT_EQ(l1.hr, S_OK);
    std::vector<int32_t> ours;
    for (auto& f : AllFrames(l1.d, 0)) ours.push_back(int32_t(f.bytes.size()));
    EXPECT_EQ(ours, expected);
}
