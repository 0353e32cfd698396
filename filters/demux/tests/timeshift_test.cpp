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

// A writer process: it creates `recording` and holds it open, says so with `ready`, waits for `go`, copies
// `source` into it 64 KiB at a time with short pauses and closes it. While it waits it keeps touching the file, as
// a recorder that is about to write does: however long the graph takes to be built, the file is not taken for a
// finished one. It gives up waiting after 30 s.
struct Writer {
    std::string ready, go;
    Writer(const std::string& source, const std::string& recording) : ready(recording + ".ready"), go(recording + ".go") {
        std::remove(ready.c_str());
        std::remove(go.c_str());
        std::remove(recording.c_str());
        const std::string script = recording + ".sh";
        std::ofstream(script, std::ios::trunc)
            << "exec 3>\"$2\"\n"
               "touch \"$3\"\n"
               "n=0; while [ ! -e \"$4\" ] && [ $n -lt 600 ]; do touch \"$2\"; sleep 0.05; n=$((n+1)); done\n"
               "size=$(stat -c %s \"$1\"); i=0\n"
               "while [ $((i*65536)) -lt $size ]; do\n"
               "  dd if=\"$1\" bs=65536 skip=$i count=1 status=none >&3; i=$((i+1)); sleep 0.02\n"
               "done\n"
               "exec 3>&-\n";
        const auto r = mivo::testing::Run("sh '" + script + "' '" + source + "' '" + recording + "' '" + ready +
                                          "' '" + go + "' >/dev/null 2>&1 &");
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
