// What a player sees of the converter's outputs, through the program's own graph builders: sound levels, time
// stamps, picture shapes and AVI indexes, checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/tests/video_targets.h"

using namespace videotest;

namespace {

const std::string kMonoTone = "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 1 ";

// Mono sound of every decoding road (PCM widened, MPEG audio, and the codecs of the generic decoder) comes out
// as the same channel on both sides, at the level the input has.
TEST_F(VideoTargets, MonoSoundKeepsItsLevelOnEveryRoad) {
    const struct {
        const char* name;
        const char* codec;
    } cases[] = {
        {"mono.wav", "-c:a pcm_s16le"}, {"mono.mp2", "-c:a mp2 -b:a 128k"}, {"mono.mp3", "-c:a libmp3lame -b:a 128k"},
        {"mono.m4a", "-c:a aac -b:a 128k"}, {"mono.ac3", "-c:a ac3 -b:a 128k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = Input(c.name, kMonoTone + c.codec);
        const std::string wav = in + ".wav";
        ASSERT_EQ(Build(0, in, wav), S_OK) << log;
        RunToEnd();
        EXPECT_EQ(Probe(wav, "stream=channels").at("channels").at(0), "2");
        EXPECT_NEAR(MeanVolume(wav), MeanVolume(in), 0.3);
        const auto sides = mt::Run("ffmpeg -nostdin -i '" + wav + "' -af 'pan=mono|c0=c0-c1,volumedetect' -f null - 2>&1");
        EXPECT_NE(sides.output.find("max_volume: -91"), std::string::npos) << "left and right the same\n" << sides.output;
    }
}

}  // namespace
