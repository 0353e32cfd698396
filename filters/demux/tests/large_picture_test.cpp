// Pictures as large as the profiles allow, and larger: file -> system file reader -> filter -> sinks, in a transport
// stream, a program stream and as an elementary stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "filters/demux/tests/filter_fixture.h"

using namespace demux;
using namespace demuxtest;
using mivo::testing::MakeMedia;
using mivo::testing::ReadFileBytes;
using mivo::testing::ScratchPath;

namespace {

class LargePictures : public DemuxGraphTest {};

const char* const kContainers[] = {"mpegts", "vob", "mpeg2video"};

// The video pin's stream: the elementary stream the file was made of, a transport stream's from its first GOP
// (the stream's first sequence header, repeated there, describes it).
std::vector<uint8_t> ExpectedVideo(std::vector<uint8_t> es, const std::string& format) {
    if (format == "mpegts") {
        const uint8_t gop[4] = {0, 0, 1, 0xB8};
        es.erase(es.begin(), std::search(es.begin(), es.end(), gop, gop + 4));
    }
    return es;
}

// ffmpeg's copy of the audio from the first frame not earlier than the first picture (the frames before it are
// dropped by the pins' start agreement).
std::vector<uint8_t> ExpectedAudio(const std::string& file) {
    auto audio = FfmpegCopy(file, "0:a", "mp2", "large_a.mp2");
    // (Both streams' packets in one pass over the file.)
    const auto r = mivo::testing::Run("ffprobe -v error -show_entries packet=codec_type,pts,size -of csv=p=0 '" +
                                      file + "'");
    int64_t firstPicture = INT64_MAX;
    std::vector<std::pair<int64_t, size_t>> frames;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream cells(line);
        std::string kind, pts, size;
        if (!std::getline(cells, kind, ',') || !std::getline(cells, pts, ',') || !std::getline(cells, size, ',')) continue;
        if (pts == "N/A") continue;
        if (kind == "video") firstPicture = std::min<int64_t>(firstPicture, std::stoll(pts));
        else if (kind == "audio") frames.emplace_back(int64_t(std::stoll(pts)), size_t(std::stoul(size)));
    }
    size_t skipped = 0;
    for (const auto& [pts, size] : frames)
        if (pts < firstPicture) skipped += size;
    audio.erase(audio.begin(), audio.begin() + std::ptrdiff_t(std::min(skipped, audio.size())));
    return audio;
}

// Runs the file through the filter (a video and, but for an elementary stream, an audio sink) and returns the
// event that ended the play; 0 when none came within the deadline (a stall).
LONG Play(PullRun& run, int seconds = 120) {
    if (FAILED(run.g.control->Run())) return 0;
    LONG code = 0;
    LONG_PTR a = 0, b = 0;
    if (FAILED(run.g.events->GetEvent(&code, &a, &b, seconds * 1000))) return 0;
    run.g.events->FreeEventParams(code, a, b);
    return code;
}

// The picture `index` of an elementary stream with `zeros` bytes of zero stuffing before the start code that ends
// it: the picture grows by as much, and stays a valid one.
std::vector<uint8_t> WithPictureGrown(const std::vector<uint8_t>& es, size_t index, size_t zeros) {
    const uint8_t picture[4] = {0, 0, 1, 0};
    auto at = es.begin();
    for (size_t k = 0; k <= index; ++k) {
        at = std::search(at + (k ? 4 : 0), es.end(), picture, picture + 4);
        EXPECT_NE(at, es.end());
    }
    // Its end: the next start code that is not a slice's or an extension's.
    auto end = at + 4;
    for (;;) {
        const uint8_t prefix[3] = {0, 0, 1};
        end = std::search(end, es.end(), prefix, prefix + 3);
        if (end == es.end() || end + 3 >= es.end()) break;
        const uint8_t code = end[3];
        if (!(code >= 0x01 && code <= 0xAF) && code != 0xB5) break;
        end += 3;
    }
    std::vector<uint8_t> out(es.begin(), end);
    out.insert(out.end(), zeros, 0);
    out.insert(out.end(), end, es.end());
    return out;
}

}  // namespace

// Every picture arrives, byte-equal to ffmpeg's copy, in every container, whatever its size up to the largest a
// profile allows: intra 1080p pictures of about 1.1 MB (larger than the stream's 1 MiB ring), a 1080i stream at the
// limits of MP@HL (I pictures of about 600-800 KB), intra pictures of about 470 and 850 KB (larger than the ring's
// guard area, so that a picture across the ring's end must be shown whole), and one picture of 8 MB (High@HL's
// VBV buffer is 7.8 MB). The play ends; the audio comes whole.
TEST_F(LargePictures, EveryPictureArrivesWhole) {
    struct Case {
        const char* name;
        std::string video;  // the input and encoding of the video
        size_t growBy = 0;  // zero stuffing added to picture 2
    } cases[] = {
        {"intra 1080p, 1.1 MB", "-f lavfi -i testsrc2=size=1920x1080:rate=25,noise=alls=60:allf=t:all_seed=1 "
                                "-frames:v 6 -c:v mpeg2video -g 1 -qscale:v 6 -maxrate 300M -bufsize 80M"},
        {"MP@HL 1080i", "-f lavfi -i testsrc2=size=1920x1080:rate=25,noise=alls=40:allf=t:all_seed=1 "
                        "-frames:v 26 -c:v mpeg2video -flags +ildct+ilme -b:v 50M -maxrate 80M -bufsize 9781k "
                        "-g 12 -bf 2"},
        {"intra 470 KB", "-f lavfi -i testsrc2=size=1280x720:rate=25,noise=alls=50:allf=t:all_seed=1 "
                         "-frames:v 24 -c:v mpeg2video -g 1 -qscale:v 6 -maxrate 300M -bufsize 80M"},
        {"intra 850 KB", "-f lavfi -i testsrc2=size=1280x720:rate=25,noise=alls=60:allf=t:all_seed=1 "
                         "-frames:v 16 -c:v mpeg2video -g 1 -qscale:v 3 -maxrate 300M -bufsize 80M"},
        {"one picture of 8 MB", "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 6 -c:v mpeg2video -g 1 "
                                "-qscale:v 4",
         8000000},
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        const Case& k = cases[c];
        SCOPED_TRACE(k.name);
        // (Named by its recipe: the files made from it are made anew when it changes.)
        const std::string base = "large_" + std::to_string(std::hash<std::string>()(k.video) ^ k.growBy);
        std::string es = ScratchPath(base + ".m2v");
        MakeMedia(es, k.video + " -threads 1 -f mpeg2video");
        if (k.growBy) {
            const std::string grown = ScratchPath(base + "_grown.m2v");
            SettledFile(grown, WithPictureGrown(ReadFileBytes(es), 2, k.growBy));
            es = grown;
        }
        const auto esBytes = ReadFileBytes(es);
        const size_t pictures = Packets(es, "v:0").size();
        ASSERT_GT(pictures, 0u);
        for (const std::string format : kContainers) {
            SCOPED_TRACE(format);
            const bool withAudio = format != "mpeg2video";
            std::string file = es;
            if (withAudio) {
                file = ScratchPath(base + "." + format);
                MakeMedia(file, "-fflags +genpts -r 25 -f mpegvideo -i '" + es + "' " + kTone48 +
                                    "-map 0:v -map 1:a -shortest -c:v copy -c:a mp2 -b:a 192k -ac 2 -f " + format);
            }
            PullRun run(file);
            ASSERT_EQ(run.sinks.size(), withAudio ? 2u : 1u);
            ASSERT_EQ(Play(run), EC_COMPLETE) << "the play did not end";
            run.g.control->Stop();
            const auto want = ExpectedVideo(esBytes, format);
            EXPECT_EQ(run.sinks[0]->Samples().size(), pictures);
            EXPECT_EQ(run.sinks[0]->Bytes().size(), want.size());
            EXPECT_TRUE(run.sinks[0]->Bytes() == want);
            if (withAudio) {
                EXPECT_TRUE(run.sinks[1]->Bytes() == ExpectedAudio(file));
            }
        }
    }
}

// A picture larger than any profile allows and than a stream may hold (17 MB) cannot be delivered: the play ends
// with an error (EC_ERRORABORT, VFW_E_BUFFER_OVERFLOW), never stalls, and the pictures before it arrive whole.
TEST_F(LargePictures, APictureTooLargeEndsThePlayWithAnError) {
    const std::string small = ScratchPath("large_overflow.m2v");
    MakeMedia(small, "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 6 -c:v mpeg2video -g 1 -qscale:v 4 "
                     "-threads 1 -f mpeg2video");
    const auto es = ReadFileBytes(small);
    const std::string grown = ScratchPath("large_overflow_grown.m2v");
    const auto bytes = WithPictureGrown(es, 2, 17000000);
    SettledFile(grown, bytes);
    for (const std::string format : {"mpegts", "mpeg2video"}) {
        SCOPED_TRACE(format);
        std::string file = grown;
        if (format == "mpegts") {
            file = ScratchPath("large_overflow.ts");
            std::remove((file + ".args").c_str());
            MakeMedia(file, "-fflags +genpts -r 25 -f mpegvideo -i '" + grown + "' -c copy -f mpegts");
        }
        PullRun run(file, 1);
        ASSERT_EQ(run.sinks.size(), 1u);
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        ASSERT_EQ(run.g.control->Run(), S_OK);
        ASSERT_EQ(run.g.events->GetEvent(&code, &p1, &p2, 120000), S_OK) << "the play stalled";
        run.g.events->FreeEventParams(code, p1, p2);
        EXPECT_EQ(code, EC_ERRORABORT);
        EXPECT_EQ(HRESULT(p1), VFW_E_BUFFER_OVERFLOW);
        ASSERT_TRUE(run.sinks[0]->WaitForEnd(1, 60));
        run.g.control->Stop();
        // The two pictures before it, whole (a transport stream's from its first GOP on).
        std::vector<uint8_t> want = bytes;
        if (format == "mpegts") {
            const uint8_t gop[4] = {0, 0, 1, 0xB8};
            want.erase(want.begin(), std::search(want.begin(), want.end(), gop, gop + 4));
        }
        const auto got = run.sinks[0]->Bytes();
        ASSERT_LE(got.size(), want.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
        EXPECT_EQ(run.sinks[0]->Samples().size(), 2u);
    }
}
