// Transport streams as broadcast recordings are: a programme whose PMT moves it to new PIDs, a clock that wraps,
// two recordings joined, audio of another rate and channel count than the default type's. File -> system file
// reader -> filter -> sinks, against ffprobe's view of the pieces the file was made of.
#include <gtest/gtest.h>

#include <set>

#include "filters/demux/tests/filter_fixture.h"

using namespace demux;
using namespace demuxtest;
using mivo::testing::MakeMedia;
using mivo::testing::ReadFileBytes;
using mivo::testing::ScratchPath;

namespace {

class Continuity : public DemuxGraphTest {};

std::string Piece(const std::string& name, const std::string& audio, const std::string& options,
                  const std::string& format = "mpegts") {
    const std::string p = ScratchPath(name);
    MakeMedia(p, kTestVideo + audio + "-t 2 -c:v mpeg2video -b:v 1M -g 12 -bf 2 -c:a mp2 -b:a 128k " + options +
                     " -f " + format);
    return p;
}

// The pieces one after the other, as `cat` joins them.
std::string Joined(const std::string& name, const std::vector<std::string>& pieces) {
    std::vector<uint8_t> all;
    for (const std::string& p : pieces) {
        const auto b = ReadFileBytes(p);
        all.insert(all.end(), b.begin(), b.end());
    }
    return SettledFile(ScratchPath(name), all);
}

int ProbeInt(const std::string& file, const std::string& entry) {
    auto r = mivo::testing::Run("ffprobe -v error -select_streams a:0 -show_entries stream=" + entry +
                                " -of csv=p=0 '" + file + "'");
    return std::stoi(r.output);
}

struct Expected {
    std::vector<int64_t> times;  // every sample's start
    std::set<size_t> breaks;     // the samples marked as discontinuities
    std::vector<size_t> pieces;  // the first sample of each piece (audio)
};

}  // namespace

// Every picture and audio frame of every piece arrives, each sample at ffprobe's time for it; times increase
// except where a sample is marked as a discontinuity, which happens at the first sample and where a second
// recording begins, nowhere else; the first audio sample, and the first of each piece, carries its real type.
TEST_F(Continuity, BroadcastRecordingsPlayThrough) {
    const std::string tone48 = kTone48, tone441 = "-f lavfi -i sine=frequency=330:sample_rate=44100 ";
    const std::string before = Piece("pmt_a.ts", tone48, "-ac 2 -mpegts_service_id 1 -tables_version 0");
    // (The new version's audio is of another rate.)
    const std::string after = Piece("pmt_b.ts", tone441, "-ac 2 -mpegts_service_id 1 -tables_version 1 "
                                                         "-mpegts_start_pid 0x200 -output_ts_offset 2.04");
    // 2^33 ticks of 90 kHz are 95443.7 s: this clock wraps about a second into the recording.
    const std::string wrap = Piece("wrap.ts", tone48, "-ac 2 -output_ts_offset 95441.3");
    const std::string first = Piece("rec_1.ts", tone48, "-ac 2");
    const std::string second = Piece("rec_2.ts", "-f lavfi -i sine=frequency=880:sample_rate=48000 ", "-ac 2");
    const std::string mono = Piece("mono441.ts", tone441, "-ac 1");
    // A program stream whose clock goes on 9.996 s after its pictures end (its sound 9.98 s after its sound ends): a
    // gap, though the first stamps after it lie more than 10 s after the last ones (10.036 s, 10.004 s). (Transport
    // streams joined mark the join for their packets' counters.)
    const std::string early = Piece("early.vob", tone48, "-ac 2", "vob");
    const std::string later = Piece("later.vob", tone48, "-ac 2 -output_ts_offset 12.536", "vob");
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> pieces;
        bool newRecording;  // each piece after the first is a recording of its own, on a clock of its own
    } cases[] = {
        {"PMT version change with new PIDs", Joined("pmt_change.ts", {before, after}), {before, after}, false},
        {"PTS/PCR wrap", wrap, {wrap}, false},
        {"two recordings joined", Joined("joined.ts", {first, second}), {first, second}, true},
        {"44.1 kHz mono audio", mono, {mono}, false},
        {"a gap just short of the longest", Joined("gap.vob", {early, later}), {early, later}, false},
    };
    // Failures so far in this test: a row stops at its own first wrong sample, and the next row still runs.
    auto failures = [] {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    };
    auto row = [&](const Case& c) {
        const int failedBefore = failures();
        // What ffprobe sees in the pieces: the video's samples carry decode times counted from the first picture's,
        // the audio's presentation times counted from that picture's; audio frames ahead of it are dropped.
        const auto vp0 = Packets(c.pieces[0], "v:0");
        ASSERT_FALSE(vp0.empty());
        Expected video, audio;
        for (size_t k = 0; k < c.pieces.size(); ++k) {
            audio.pieces.push_back(audio.times.size());
            if (k > 0 && c.newRecording) {
                video.breaks.insert(video.times.size());
                audio.breaks.insert(audio.times.size());
            }
            for (const Packet& p : Packets(c.pieces[k], "v:0")) video.times.push_back(p.dts - vp0[0].dts);
            for (const Packet& p : Packets(c.pieces[k], "a:0"))
                if (k > 0 || p.pts >= vp0[0].pts) audio.times.push_back(p.pts - vp0[0].pts);
        }
        video.breaks.insert(0);
        audio.breaks.insert(0);

        PullRun run(c.file);
        ASSERT_EQ(run.sinks.size(), 2u);
        ASSERT_TRUE(run.g.RunToCompletion(60));
        const Expected* expected[2] = {&video, &audio};
        for (int pin = 0; pin < 2; ++pin) {
            SCOPED_TRACE(pin ? "audio" : "video");
            const auto samples = run.sinks[size_t(pin)]->Samples();
            ASSERT_EQ(samples.size(), expected[pin]->times.size());
            for (size_t i = 0; i < samples.size(); ++i) {
                ASSERT_EQ(samples[i].timeResult, S_OK) << i;
                // Within 0.1 ms: frames that follow the stamped one in a packet are timed by adding durations,
                // which each side rounds in its own way (1152 samples at 44.1 kHz are no whole number of ticks).
                EXPECT_NEAR(samples[i].start, expected[pin]->times[i], 1000) << i;
                EXPECT_EQ(samples[i].discontinuity, expected[pin]->breaks.count(i) == 1) << i;
                if (i > 0 && !samples[i].discontinuity) {
                    EXPECT_GT(samples[i].start, samples[i - 1].start) << i;
                }
                if (failures() > failedBefore) return;
            }
        }
        // The audio type in force at the first sample of each piece (the last one a sample carried, else the
        // connection's) is the piece's own.
        CMediaType type;
        ASSERT_EQ(run.h.f->OutputPin(1)->ConnectionMediaType(&type), S_OK);
        const auto samples = run.sinks[1]->Samples();
        for (size_t i = 0, k = 0; i < samples.size() && k < c.pieces.size(); ++i) {
            if (samples[i].typeChanged) type = samples[i].type;
            if (i != audio.pieces[k]) continue;
            ASSERT_GE(type.cbFormat, sizeof(WAVEFORMATEX));
            const auto* w = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
            EXPECT_EQ(int(w->nSamplesPerSec), ProbeInt(c.pieces[k], "sample_rate")) << "piece " << k;
            EXPECT_EQ(int(w->nChannels), ProbeInt(c.pieces[k], "channels")) << "piece " << k;
            ++k;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        row(c);
    }
}
