// Time-shift from a recording opened while it is still empty: a writer process holds the file open and starts
// writing only after the graph (file -> system file reader -> filter -> sinks) runs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "filters/demux/tests/filter_fixture.h"

using namespace demux;
using namespace demuxtest;
using mivo::testing::MakeMedia;
using mivo::testing::ReadFileBytes;
using mivo::testing::ScratchPath;

namespace {

class TimeShift : public DemuxGraphTest {};

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void Touch(const std::string& path) { std::ofstream(path, std::ios::trunc); }

// A writer process: it creates `recording` and holds it open, writes the first `head` 64 KiB blocks of `source`,
// says so with `ready`, waits for `go`, copies the rest of `source` into it 64 KiB at a time with short pauses and
// closes it. While it waits it keeps touching the file, as a recorder that is about to write does: however long the
// graph takes to be built, the file is not taken for a finished one. It gives up waiting after two minutes.
struct Writer {
    std::string ready, go;
    Writer(const std::string& source, const std::string& recording, size_t head = 0)
        : ready(recording + ".ready"), go(recording + ".go") {
        std::remove(ready.c_str());
        std::remove(go.c_str());
        std::remove(recording.c_str());
        const std::string script = recording + ".sh";
        std::ofstream(script, std::ios::trunc)
            << "exec 3>\"$2\"\n"
               "size=$(stat -c %s \"$1\"); i=0\n"
               "while [ $i -lt $5 ]; do dd if=\"$1\" bs=65536 skip=$i count=1 status=none >&3; i=$((i+1)); done\n"
               "touch \"$3\"\n"
               "n=0; while [ ! -e \"$4\" ] && [ $n -lt 2400 ]; do touch \"$2\"; sleep 0.05; n=$((n+1)); done\n"
               "while [ $((i*65536)) -lt $size ]; do\n"
               "  dd if=\"$1\" bs=65536 skip=$i count=1 status=none >&3; i=$((i+1)); sleep 0.02\n"
               "done\n"
               "exec 3>&-\n";
        const auto r = mivo::testing::Run("sh '" + script + "' '" + source + "' '" + recording + "' '" + ready +
                                          "' '" + go + "' " + std::to_string(head) + " >/dev/null 2>&1 &");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        for (int i = 0; i < 400 && !Exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        EXPECT_TRUE(Exists(ready));
    }
    ~Writer() { Touch(go); }  // (never left waiting)
};

}  // namespace

// Whatever the container, every picture and every audio frame arrive, byte-equal to ffmpeg's copies of the
// finished recording (the video from its first GOP, the audio from the first picture on).
TEST_F(TimeShift, RecordingOpenedWhileEmpty) {
    for (const std::string format : {"mpegts", "vob"}) {
        SCOPED_TRACE(format);
        const std::string source = ScratchPath("timeshift_source." + format);
        MakeMedia(source, kTestVideo + kTone48 + "-t 4 -c:v mpeg2video -b:v 2M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 "
                                                 "-f " + format);
        const std::string recording = ScratchPath("timeshift_recording." + format);
        Writer writer(source, recording);
        PullRun run(recording);
        ASSERT_EQ(run.sinks.size(), 2u);
        LONG code = 0;
        LONG_PTR a = 0, b = 0;
        ASSERT_EQ(run.g.control->Run(), S_OK);
        Touch(writer.go);
        ASSERT_EQ(run.g.events->GetEvent(&code, &a, &b, 60000), S_OK);
        run.g.events->FreeEventParams(code, a, b);
        ASSERT_EQ(code, EC_COMPLETE);
        run.g.control->Stop();

        // The stream's first sequence header describes the stream (it comes with the first sample's type).
        auto video = FfmpegCopy(source, "0:v", "mpeg2video", "timeshift_v.m2v");
        const uint8_t gop[4] = {0, 0, 1, 0xB8};
        video.erase(video.begin(), std::search(video.begin(), video.end(), gop, gop + 4));
        auto audio = FfmpegCopy(source, "0:a", "mp2", "timeshift_a.mp2");
        const auto vp = Packets(source, "v:0");
        const auto ap = Packets(source, "a:0");
        size_t skipped = 0, skippedBytes = 0;
        for (; skipped < ap.size() && ap[skipped].pts < vp[0].pts; ++skipped) skippedBytes += ap[skipped].size;
        audio.erase(audio.begin(), audio.begin() + std::ptrdiff_t(skippedBytes));
        EXPECT_EQ(run.sinks[0]->Samples().size(), vp.size());
        EXPECT_EQ(run.sinks[1]->Samples().size(), ap.size() - skipped);
        EXPECT_TRUE(run.sinks[0]->Bytes() == video);
        EXPECT_TRUE(run.sinks[1]->Bytes() == audio);
    }
}

namespace {

// The bytes of the samples a sink got from the first one that starts a play (a seek's first) on: the samples
// before it are what the play before the seek still delivered. With `atLeast`, once that many have come (up to a
// minute).
std::vector<uint8_t> FromRestart(CaptureSink* sink, size_t atLeast = 0) {
    for (int wait = 0;; ++wait) {
        const auto samples = sink->Samples();
        size_t first = 0;
        while (first < samples.size() && !samples[first].discontinuity) ++first;
        if (samples.size() - first >= atLeast || wait == 6000) {
            std::vector<uint8_t> bytes;
            for (size_t k = first; k < samples.size(); ++k)
                bytes.insert(bytes.end(), samples[k].bytes.begin(), samples[k].bytes.end());
            return bytes;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

// A time-shift viewer seeks back in the program stream it is recording. The writer process has written about 11 s
// of 16 and goes on only once told: every seek below answers while it still waits, so none waited for the file to
// stand still. Seeks to 3 s and 10 s play from the I picture at or before the target, byte-equal to ffmpeg's copy
// of the finished stream from there; a seek past the written end is refused and the play goes on; a Pause from
// another thread during a seek comes back as well. The seeking capabilities say that there is no duration yet.
TEST_F(TimeShift, SeeksWhileTheRecordingGrows) {
    const std::string source = ScratchPath("timeshift_seek_source.mpg");
    MakeMedia(source, kTestVideo + kTone48 + "-t 16 -c:v mpeg2video -b:v 2M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 "
                                             "-f vob");
    const auto whole = ReadFileBytes(source);
    const auto es = FfmpegCopy(source, "0:v", "mpeg2video", "timeshift_seek_v.m2v");
    const auto vp = Packets(source, "v:0");
    // ffmpeg's copy of the video from the I picture at or before `seconds` (presentation order) on.
    auto videoFrom = [&](double seconds) { return StreamFrom(es, vp, vp[0].pts + int64_t(seconds * 1e7)); };

    const size_t head = whole.size() * 7 / 10 / 65536;
    const std::string recording = ScratchPath("timeshift_seek_recording.mpg");
    Writer writer(source, recording, head);
    auto stillWaiting = [&] { return ReadFileBytes(recording).size() == head * 65536; };
    PullRun run(recording);
    ASSERT_EQ(run.sinks.size(), 2u);
    CDemuxNGFilter* f = run.h.f;
    CaptureSink* video = run.sinks[0];
    // While the file grows it is sought as a finished one is, but has no duration yet.
    DWORD caps = 0;
    EXPECT_EQ(f->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps, 0x2Fu & ~DWORD(AM_SEEKING_CanGetDuration));
    LONGLONG duration = 0;
    EXPECT_EQ(f->GetDuration(&duration), E_NOTIMPL);
    ASSERT_EQ(run.g.control->Run(), S_OK);
    ASSERT_TRUE(video->WaitForSamples(25));
    auto seek = [&](double seconds) {
        LONGLONG t = vp[0].pts + int64_t(seconds * 1e7);
        return f->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    };

    // Back to 3 s, with a Pause from another thread meanwhile.
    video->Clear();
    HRESULT seeked = E_FAIL;
    std::thread viewer([&] { seeked = seek(3); });
    EXPECT_EQ(run.g.control->Pause(), S_OK);
    viewer.join();
    EXPECT_EQ(seeked, S_OK);
    EXPECT_TRUE(stillWaiting());
    ASSERT_EQ(run.g.control->Run(), S_OK);
    // Two seconds of pictures, all written long before the written end.
    const auto from3 = FromRestart(video, 50), want3 = videoFrom(3);
    ASSERT_GT(from3.size(), 0u);
    ASSERT_LE(from3.size(), want3.size());
    EXPECT_TRUE(std::equal(from3.begin(), from3.end(), want3.begin()));

    // On to 10 s; then past the written end: refused, nothing flushed, and the play from 10 s goes on to the end.
    video->Clear();
    EXPECT_EQ(seek(10), S_OK);
    EXPECT_TRUE(stillWaiting());
    const int flushes = video->flushes;
    EXPECT_EQ(seek(15), E_INVALIDARG);
    EXPECT_TRUE(stillWaiting());
    EXPECT_EQ(video->flushes, flushes);
    Touch(writer.go);
    ASSERT_TRUE(video->WaitForEnd(1, 60));
    run.g.control->Stop();
    ASSERT_TRUE(ReadFileBytes(recording) == whole);
    const auto from10 = FromRestart(video), want10 = videoFrom(10);
    EXPECT_EQ(from10.size(), want10.size());
    EXPECT_TRUE(from10 == want10);
}

// A recording opened while it was being written, which has finished since: once the file stands still its range is
// measured again over all of it, whether it was sought while it grew (the range of that seek's written bytes) or
// not (nothing measured at all): the duration is ffprobe's within a picture. A seek into what was written after the
// open lands on the I picture at or before its target, byte-equal to ffmpeg's copy from there; a seek past the end
// is refused before anything stops.
TEST_F(TimeShift, RecordingFinishedAfterItWasOpened) {
    const std::string source = ScratchPath("timeshift_seek_source.mpg");
    MakeMedia(source, kTestVideo + kTone48 + "-t 16 -c:v mpeg2video -b:v 2M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 "
                                             "-f vob");
    const auto whole = ReadFileBytes(source);
    const auto es = FfmpegCopy(source, "0:v", "mpeg2video", "timeshift_finished_v.m2v");
    const auto vp = Packets(source, "v:0");
    int64_t lastShown = 0;
    for (const Packet& p : vp) lastShown = std::max(lastShown, p.pts);
    const int64_t duration = lastShown + 400000 - vp[0].pts;
    auto videoFrom = [&](double seconds) { return StreamFrom(es, vp, vp[0].pts + int64_t(seconds * 1e7)); };
    for (const bool soughtWhileGrowing : {true, false}) {
        SCOPED_TRACE(soughtWhileGrowing ? "sought while it grew" : "not sought");
        const size_t head = whole.size() * 4 / 10 / 65536;
        const std::string recording = ScratchPath("timeshift_finished_recording.mpg");
        Writer writer(source, recording, head);
        PullRun run(recording);
        ASSERT_EQ(run.sinks.size(), 2u);
        CDemuxNGFilter* f = run.h.f;
        auto seek = [&](double seconds) {
            LONGLONG t = vp[0].pts + int64_t(seconds * 1e7);
            return f->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        };
        if (soughtWhileGrowing) {
            EXPECT_EQ(seek(2), S_OK);
        }
        Touch(writer.go);
        // Complete once it has stood still for the reader's growth window: the capabilities then give a duration.
        DWORD caps = 0;
        for (int wait = 0; wait < 600 && caps != 0x2F; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_EQ(f->GetCapabilities(&caps), S_OK);
        }
        ASSERT_EQ(caps, 0x2Fu);
        ASSERT_TRUE(ReadFileBytes(recording) == whole);
        LONGLONG measured = 0;
        ASSERT_EQ(f->GetDuration(&measured), S_OK);
        EXPECT_NEAR(double(measured), double(duration), 400000.0);
        const int flushes = run.sinks[0]->flushes;
        EXPECT_EQ(seek(20), E_INVALIDARG);
        EXPECT_EQ(run.sinks[0]->flushes, flushes);
        ASSERT_EQ(seek(13), S_OK);
        ASSERT_TRUE(run.g.RunToCompletion(60));
        const auto got = run.sinks[0]->Bytes(), want = videoFrom(13);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
        // Times from the target's I picture on, none before the play's start.
        const auto samples = run.sinks[0]->Samples();
        ASSERT_FALSE(samples.empty());
        EXPECT_GE(samples[0].start, 0);
    }
}

// A program stream whose stamps are sparse (only on the PES packets that begin B pictures, as ffmpeg's copy of an
// elementary stream writes them) or missing, opened while it is being written: a seek inside the written bytes is
// not refused as past their end but lands on the I picture at or before its target, byte-equal to the elementary
// stream from there; one past the written bytes is refused.
TEST_F(TimeShift, SparseStampsWhileTheRecordingGrows) {
    const std::string es = ScratchPath("timeshift_ibbp.m2v");
    MakeMedia(es, kTestVideo + "-t 12 -c:v mpeg2video -threads 1 -b:v 2M -g 12 -bf 2 -f mpeg2video");
    const std::string sparse = ScratchPath("timeshift_ibbp.vob");
    std::remove((sparse + ".args").c_str());  // (its recipe names the elementary stream, not how it was made)
    MakeMedia(sparse, "-f mpegvideo -i '" + es + "' -c copy -f vob");
    const std::string none = SettledFile(ScratchPath("timeshift_ibbp_unstamped.vob"),
                                         WithoutStamps(ReadFileBytes(sparse), false));
    const auto bytes = ReadFileBytes(es);
    const auto pictures = PicturesOf(bytes);
    for (const std::string& source : {sparse, none}) {
        SCOPED_TRACE(source == sparse ? "stamps on B pictures only" : "no stamps");
        const auto whole = ReadFileBytes(source);
        const size_t head = whole.size() / 2 / 65536;  // about 6 s of 12
        const std::string recording = ScratchPath("timeshift_ibbp_recording.vob");
        Writer writer(source, recording, head);
        PullRun run(recording, 1);
        ASSERT_EQ(run.sinks.size(), 1u);
        CDemuxNGFilter* f = run.h.f;
        const int64_t earliest = f->OutputPin(0)->EarliestTime();
        auto seek = [&](double seconds) {
            LONGLONG t = earliest + int64_t(seconds * 1e7);
            return f->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        };
        EXPECT_EQ(seek(10), E_INVALIDARG);
        ASSERT_EQ(seek(3), S_OK);
        Touch(writer.go);
        ASSERT_TRUE(run.g.RunToCompletion(60));
        // The stream's first picture shown is at the time its first stamp gives by counting back (0 without one).
        int64_t first = 0;
        const auto packets = Packets(source, "v:0");
        ASSERT_EQ(packets.size(), pictures.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            if (packets[i].pts == kNoTime) continue;
            first = packets[i].pts - int64_t(pictures[i].display) * 400000;
            break;
        }
        const int64_t target = (earliest + 30000000 - first) / 400000;
        size_t key = 0;
        for (size_t i = 0; i < pictures.size(); ++i)
            if (pictures[i].type == 1 && int64_t(pictures[i].display) <= target) key = i;
        const std::vector<uint8_t> want(bytes.begin() + std::ptrdiff_t(pictures[key].offset), bytes.end());
        const auto got = run.sinks[0]->Bytes();
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
}
