// The output pins' agreement on a common start when the video pin, which leads it, never finds a picture to
// start from: its stream is cut inside a GOP, damaged, empty, or stopped, flushed or sought before it gets
// there. The audio pin then starts on its own and every pin ends. Likewise when the audio fills its ring before
// the video pin gets any data.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "filters/demux/tests/filter_fixture.h"

using namespace demux;
using namespace demuxtest;
using mivo::testing::MakeMedia;
using mivo::testing::ReadFileBytes;
using mivo::testing::ScratchPath;
using mivo::testing::WriteFileBytes;

namespace {

class StartAgreement : public DemuxGraphTest {};

int Pid(const uint8_t* packet) { return ((packet[1] & 0x1F) << 8) | packet[2]; }

// Six seconds in one GOP: the only I picture is the first.
std::string LongGopTs() {
    const std::string p = ScratchPath("long_gop.ts");
    MakeMedia(p, kTestVideo + kTone48 + "-t 6 -c:v mpeg2video -b:v 1M -g 300 -bf 2 -c:a mp2 -b:a 192k -ac 2 -f mpegts");
    return p;
}

// A copy of `file` made by `edit` (packets of 188 bytes), under `name`.
std::string Edited(const std::string& file, const std::string& name,
                   const std::function<void(std::vector<uint8_t>&)>& edit) {
    auto bytes = ReadFileBytes(file);
    edit(bytes);
    const std::string p = ScratchPath(name);
    WriteFileBytes(p, bytes);
    return p;
}

// The long GOP from 40 % on: video packets without an I picture, audio packets whole.
std::string MidGopCut() {
    return Edited(LongGopTs(), "long_gop_cut.ts", [](std::vector<uint8_t>& b) {
        b.erase(b.begin(), b.begin() + std::ptrdiff_t(b.size() * 4 / 10 / 188 * 188));
    });
}

// One byte in 300 of the video changed, the start code of the GOP's I picture among them (the audio packets and
// every packet header stay intact).
std::string DamagedLongGop() {
    return Edited(LongGopTs(), "long_gop_damaged.ts", [](std::vector<uint8_t>& b) {
        const int video = 0x100;
        size_t count = 0;
        bool pictureBroken = false;
        for (size_t at = 0; at + 188 <= b.size(); at += 188) {
            if (Pid(&b[at]) != video) continue;
            for (size_t i = at + 4; i < at + 188; ++i) {
                if (!pictureBroken && i + 3 < at + 188 && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0) {
                    b[i + 2] = 2;
                    pictureBroken = true;
                }
                if (++count % 300 == 0) b[i] ^= 0x5A;
            }
        }
    });
}

// `file` without its video packets: the program table still names a video stream, but none of its packets is
// there.
std::string WithoutVideo(const std::string& file, const std::string& name) {
    return Edited(file, name, [](std::vector<uint8_t>& b) {
        std::vector<uint8_t> kept;
        for (size_t at = 0; at + 188 <= b.size(); at += 188)
            if (Pid(&b[at]) != 0x100) kept.insert(kept.end(), b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + 188));
        b = kept;
    });
}

std::string EmptyVideo() { return WithoutVideo(LongGopTs(), "empty_video.ts"); }

// Both pins of a completed run sent their end of stream, and the audio pin delivered every MP2 packet ffmpeg
// finds, byte for byte, stamped from its first one.
void ExpectEveryPinEndedAndAllTheAudio(PullRun& run, const std::string& file) {
    for (CaptureSink* s : run.sinks) EXPECT_EQ(s->endOfStreams.load(), 1);
    const auto audio = run.sinks[1]->Samples();
    const auto ap = Packets(file, "a:0");
    ASSERT_FALSE(ap.empty());
    ASSERT_EQ(audio.size(), ap.size());
    EXPECT_TRUE(run.sinks[1]->Bytes() == FfmpegCopy(file, "0:a", "mp2", "agreement_a.mp2"));
    EXPECT_EQ(audio[0].start, 0);
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(audio[i].start, ap[i].pts - ap[0].pts) << i;
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace

// The video pin finds nothing to start from: every pin still ends, and the audio pin delivers every audio
// packet ffmpeg finds, byte for byte, its first one stamped 0.
TEST_F(StartAgreement, AudioStartsAloneWhenTheVideoNeverStarts) {
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {{"cut inside the GOP", MidGopCut()}, {"damaged", DamagedLongGop()}, {"no video", EmptyVideo()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PullRun run(c.file);
        ASSERT_EQ(run.sinks.size(), 2u);
        if (!run.g.RunToCompletion(20)) {
            ADD_FAILURE() << "a pin never ended";
            continue;
        }
        ExpectEveryPinEndedAndAllTheAudio(run, c.file);
    }
}

namespace {

// 25 s of 384 kbit/s MP2, 1.2 MB: more than the audio stream's ring holds comes before the first video packet, a
// GOP of two seconds that starts 23 s on.
std::string LateVideoTs() {
    const std::string p = ScratchPath("late_video.ts");
    MakeMedia(p, "-itsoffset 23 -f lavfi -i testsrc2=size=32x32:rate=25:duration=2 " + kTone48 +
                     "-t 25 -c:v mpeg2video -b:v 100k -g 12 -bf 2 -c:a mp2 -b:a 384k -ac 2 -f mpegts");
    return p;
}

}  // namespace

// The audio stream fills its ring before the video pin gets any data, so the video pin cannot find its start
// until the audio pin takes frames: the audio pin starts from its own first frame, which becomes the common
// start. Every pin ends, the audio pin delivers every audio packet byte for byte from 0, and a video that comes
// later is stamped from that start.
TEST_F(StartAgreement, AudioThatFillsItsRingStartsWithoutTheVideo) {
    struct Case {
        const char* name;
        std::string file;
        bool video;
    } cases[] = {{"no video", WithoutVideo(LateVideoTs(), "late_video_none.ts"), false},
                 {"late video", LateVideoTs(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PullRun run(c.file);
        ASSERT_EQ(run.sinks.size(), 2u);
        bool completed = false;
        WithinDeadline(60, std::string("a run on ") + c.name, [&] {
            completed = run.g.RunToCompletion(20);
            run.g.control->Stop();
        });
        if (!completed) {
            ADD_FAILURE() << "a pin never ended";
            continue;
        }
        ExpectEveryPinEndedAndAllTheAudio(run, c.file);
        if (HasFailure()) continue;
        const auto ap = Packets(c.file, "a:0");
        const auto video = run.sinks[0]->Samples();
        if (!c.video) {
            EXPECT_TRUE(video.empty());
            continue;
        }
        // Every picture from the first GOP header on (the stream's first sequence header only describes it),
        // its decode time counted from the audio's start.
        const auto vp = Packets(c.file, "v:0");
        ASSERT_EQ(video.size(), vp.size());
        const auto refV = FfmpegCopy(c.file, "0:v", "mpeg2video", "late_video_v.m2v", "-analyzeduration 60M");
        const uint8_t gop[4] = {0, 0, 1, 0xB8};
        const auto from = std::search(refV.begin(), refV.end(), gop, gop + 4);
        EXPECT_TRUE(run.sinks[0]->Bytes() == std::vector<uint8_t>(from, refV.end()));
        EXPECT_TRUE(video[0].sync);
        for (size_t i = 0; i < video.size(); ++i) {
            EXPECT_EQ(video[i].start, vp[i].dts - vp[0].dts + vp[0].pts - ap[0].pts) << i;
            if (HasFailure()) break;
        }
    }
}

namespace {

std::string SmallVob() {
    const std::string p = ScratchPath("cycles.vob");
    MakeMedia(p, kTestVideo + kTone48 + "-t 2 -c:v mpeg2video -b:v 500k -g 12 -bf 2 -c:a mp2 -b:a 128k -ac 2 -f vob");
    return p;
}

std::string SmallTs() {
    const std::string p = ScratchPath("cycles.ts");
    MakeMedia(p, kTestVideo + kTone48 + "-t 2 -c:v mpeg2video -b:v 500k -g 12 -bf 2 -c:a mp2 -b:a 128k -ac 2 -f mpegts");
    return p;
}

std::string SmallSystem() {
    const std::string p = ScratchPath("cycles.mpg");
    MakeMedia(p, kTestVideo + "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -c:v mpeg1video -b:v 500k "
                 "-g 12 -bf 2 -c:a mp2 -b:a 128k -ac 2 -f mpeg");
    return p;
}

}  // namespace

// A seek right after a pause from stopped (the video pin may not have started yet), again and again, on a VOB, a
// transport stream and an MPEG-1 system stream at once: no call hangs, and each graph still runs to its end.
TEST_F(StartAgreement, StopPauseSeekCyclesNeverHang) {
    const std::string files[] = {SmallVob(), SmallTs(), SmallSystem()};
    std::vector<std::unique_ptr<PullRun>> runs;
    for (const std::string& file : files) {
        runs.push_back(std::make_unique<PullRun>(file));
        ASSERT_EQ(runs.back()->sinks.size(), 2u) << file;
    }
    WithinDeadline(120, "200 Stop, Pause, SetPositions cycles", [&] {
        std::vector<std::thread> threads;
        for (size_t k = 0; k < runs.size(); ++k) {
            threads.emplace_back([&, k] {
                SCOPED_TRACE(files[k]);
                PullRun& run = *runs[k];
                CDemuxNGFilter* f = run.h.f;
                // (A transport stream has no time range and refuses its seeks.)
                const int64_t earliest = f->OutputPin(0)->EarliestTime();
                const int64_t latest = std::max(f->OutputPin(0)->LatestTime(), earliest + 20000000);
                uint32_t state = 2024;
                for (int cycle = 0; cycle < 200; ++cycle) {
                    ASSERT_EQ(run.g.control->Stop(), S_OK);
                    ASSERT_TRUE(SUCCEEDED(run.g.control->Pause()));
                    state = state * 214013 + 2531011;
                    LONGLONG t = earliest + int64_t((state >> 16) & 0x7FFF) * (latest - earliest) / 0x8000;
                    f->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
                }
                ASSERT_EQ(run.g.control->Stop(), S_OK);
                for (CaptureSink* s : run.sinks) s->Clear();
                ASSERT_TRUE(run.g.RunToCompletion(20));
                for (CaptureSink* s : run.sinks) EXPECT_EQ(s->endOfStreams.load(), 1);
                run.g.control->Stop();
            });
        }
        for (std::thread& t : threads) t.join();
    });
}
