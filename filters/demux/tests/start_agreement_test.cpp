// The output pins' agreement on a common start when the video pin, which leads it, never finds a picture to
// start from: its stream is cut inside a GOP, damaged, empty, or stopped, flushed or sought before it gets
// there. The audio pin then starts on its own and every pin ends. And audio ahead of the video's first picture,
// however much of it fills the audio's ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "filters/demux/tests/filter_fixture.h"

using namespace demux;
using namespace demuxtest;
using mivo::testing::MakeMedia;
using mivo::testing::ReadFileBytes;
using mivo::testing::ScratchPath;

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
    return SettledFile(ScratchPath(name), bytes);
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

// 25 s of MP2 before the first video packet, a GOP of two seconds that starts 23 s on: at 192 kbit/s (600 KB)
// the audio stream's ring holds it, at 384 kbit/s (1.2 MB) it does not.
std::string LateVideoTs(int kbits) {
    const std::string p = ScratchPath("late_video_" + std::to_string(kbits) + ".ts");
    MakeMedia(p, "-itsoffset 23 -f lavfi -i testsrc2=size=32x32:rate=25:duration=2 " + kTone48 +
                     "-t 25 -c:v mpeg2video -b:v 100k -g 12 -bf 2 -c:a mp2 -b:a " + std::to_string(kbits) +
                     "k -ac 2 -f mpegts");
    return p;
}

}  // namespace

// Audio ahead of the video's first picture is dropped whatever its amount: where the audio fills its ring before
// the video pin gets any data, the audio pin sets its frames aside until the video begins. Every pin ends; the
// video is every picture from its first GOP on, stamped from 0, and the audio every frame from the first
// picture's time on, byte for byte. When no video ever comes, the audio pin starts on its own with every frame.
TEST_F(StartAgreement, AudioAheadOfTheVideoIsDroppedWhateverItsAmount) {
    struct Case {
        const char* name;
        std::string file;
        bool video;
    } cases[] = {{"no video", WithoutVideo(LateVideoTs(384), "late_video_none.ts"), false},
                 {"late video, 192 kbit/s", LateVideoTs(192), true},
                 {"late video, 384 kbit/s", LateVideoTs(384), true}};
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
        if (!c.video) {
            ExpectEveryPinEndedAndAllTheAudio(run, c.file);
            EXPECT_TRUE(run.sinks[0]->Samples().empty());
            continue;
        }
        for (CaptureSink* s : run.sinks) EXPECT_EQ(s->endOfStreams.load(), 1);
        // Every picture from the first GOP header on (the stream's first sequence header only describes it),
        // its decode time counted from the first.
        const auto video = run.sinks[0]->Samples();
        const auto vp = Packets(c.file, "v:0");
        ASSERT_EQ(video.size(), vp.size());
        const auto refV = FfmpegCopy(c.file, "0:v", "mpeg2video", "late_video_v.m2v", "-analyzeduration 60M");
        const uint8_t gop[4] = {0, 0, 1, 0xB8};
        const auto from = std::search(refV.begin(), refV.end(), gop, gop + 4);
        EXPECT_TRUE(run.sinks[0]->Bytes() == std::vector<uint8_t>(from, refV.end()));
        EXPECT_TRUE(video[0].sync);
        for (size_t i = 0; i < video.size(); ++i) {
            EXPECT_EQ(video[i].start, vp[i].dts - vp[0].dts) << i;
            if (HasFailure()) break;
        }
        // The audio from the first picture's time on.
        const auto audio = run.sinks[1]->Samples();
        const auto ap = Packets(c.file, "a:0");
        size_t skipped = 0, skippedBytes = 0;
        for (; skipped < ap.size() && ap[skipped].pts < vp[0].pts; ++skipped) skippedBytes += ap[skipped].size;
        ASSERT_GT(skipped, 500u);  // the 23 s before the video
        ASSERT_EQ(audio.size(), ap.size() - skipped);
        const auto refA = FfmpegCopy(c.file, "0:a", "mp2", "late_video_a.mp2");
        EXPECT_TRUE(run.sinks[1]->Bytes() ==
                    std::vector<uint8_t>(refA.begin() + std::ptrdiff_t(skippedBytes), refA.end()));
        for (size_t i = 0; i < audio.size(); ++i) {
            EXPECT_EQ(audio[i].start, ap[skipped + i].pts - vp[0].pts) << i;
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
