// How the engine takes a source: the default descriptions of streams it has not parsed yet, which kind of
// source a file is, and how far its times reach; each checked against ffprobe's view of the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <thread>
#include <tuple>

#include "filters/demux/demultiplexer.h"
#include "filters/demux/tests/demux_oracles.h"
#include "platform/com/objbase.h"
#include "testing/media.h"

using namespace demux;
using namespace demux::testing;
using mivo::testing::MakeMedia;
using mivo::testing::WriteFileBytes;

namespace {

// Pushes a whole file into a push-mode demultiplexer while two threads take every video and audio frame.
void PushAndDrain(CDemultiplexer* d, const std::string& file, std::vector<Frame>* video, std::vector<Frame>* audio) {
    auto whole = ReadFileBytes(file);
    d->StartStreaming(0xE0);
    d->StartStreaming(0xC0);
    ASSERT_EQ(d->StartParsing(), S_OK);
    std::thread tv([&] { *video = AllFrames(d, 0xE0); });
    std::thread ta([&] { *audio = AllFrames(d, 0xC0); });
    ULONG written = 0;
    d->Write(whole.data(), ULONG(whole.size()), &written);
    d->SourceParser()->AbortInput();
    tv.join();
    ta.join();
    d->StopParsing();
    EXPECT_EQ(written, whole.size());
}

StreamInfo InfoOf(CDemultiplexer* d, int32_t wanted) {
    StreamInfo si{};
    for (int32_t i = 0; i < d->StreamCount(); ++i) {
        int32_t id = -1;
        si.size = sizeof si;
        if (SUCCEEDED(d->GetStreamInfoAt(i, &id, &si)) && id == wanted) return si;
    }
    ADD_FAILURE() << "no stream " << std::hex << wanted;
    return si;
}

}  // namespace

// The streams a push-mode source starts with (as the filter declares them for each MPEG version) describe
// themselves from their defaults, with a sequence header that ffprobe reads back as the same format; once the
// pushed bytes have been parsed they describe the stream that came.
TEST(DefaultStreams, HoldUntilTheParserHasRealValues) {
    struct Case {
        int32_t sourceType;
        int32_t width, height, bitRate, profile, level;
        int32_t rate, audioBitRate;
        std::string codec, pushedArgs;
    } cases[] = {
        {5, 352, 288, 1150000, 0, 0, 44100, 128000, "mpeg1video",
         "-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=32000 -t 2 "
         "-c:v mpeg1video -b:v 500k -c:a mp2 -b:a 64k -ac 1 -f mpeg"},
        {6, 720, 576, 15000000, 4, 8, 48000, 192000, "mpeg2video",
         "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 "
         "-c:v mpeg2video -b:v 1M -c:a mp2 -b:a 128k -ac 2 -f mpegts"},
    };
    for (auto& c : cases) {
        const std::string tag = std::to_string(c.sourceType);
        auto* d = new CDemultiplexer();
        ASSERT_EQ(d->AttachSource(nullptr, c.sourceType, 0), S_OK);
        d->CreateStream(0xE0, 1, c.profile ? 1 : 0);
        d->CreateStream(0xC0, 0, c.profile ? 1 : 0);
        ASSERT_EQ(d->SetDefaultVideo(0xE0, c.width, c.height, 4, 3, 25, 1, c.bitRate, c.profile, c.level), S_OK);
        ASSERT_EQ(d->SetDefaultAudio(0xC0, 2, 1, c.rate, c.audioBitRate), S_OK);

        StreamInfo v = InfoOf(d, 0xE0), a = InfoOf(d, 0xC0);
        EXPECT_EQ(v.formatCode, c.profile ? 1 : 0);
        EXPECT_EQ(v.width, c.width);
        ASSERT_GE(v.headerLength, 12);
        std::vector<uint8_t> header(v.header, v.header + v.headerLength);
        header.insert(header.end(), {0, 0, 1, 0xB7});
        std::string headerFile = ScratchPath("default_header" + tag + ".m2v");
        WriteFileBytes(headerFile, header);
        auto p = FirstOfKind(ProbeStreams(headerFile, "codec_name,width,height,r_frame_rate,bit_rate,level",
                                          "mpegvideo"), "video");
        EXPECT_EQ(p["codec_name"], c.codec);
        EXPECT_EQ(p["width"], std::to_string(c.width));
        EXPECT_EQ(p["height"], std::to_string(c.height));
        EXPECT_EQ(p["r_frame_rate"], "25/1");
        EXPECT_EQ(p["bit_rate"], std::to_string(c.bitRate));
        if (c.level) {
            EXPECT_EQ(p["level"], std::to_string(c.level));
        }
        EXPECT_EQ(a.formatCode, 0);
        EXPECT_EQ(a.mpegWaveFormat.wfx.wFormatTag, 0x50);
        EXPECT_EQ(a.mpegWaveFormat.wfx.nChannels, 2);
        EXPECT_EQ(a.mpegWaveFormat.wfx.nSamplesPerSec, uint32_t(c.rate));
        EXPECT_EQ(a.mpegWaveFormat.wfx.nBlockAlign, c.audioBitRate * 144 / c.rate);
        EXPECT_EQ(a.mpegWaveFormat.fwHeadLayer, 2);
        EXPECT_EQ(a.mpegWaveFormat.dwHeadBitrate, uint32_t(c.audioBitRate));
        AM_MEDIA_TYPE mt;
        int32_t id = -1;
        for (int32_t i = 0; id != 0xE0; ++i) ASSERT_EQ(d->GetStreamMediaType(i, &id, &mt, nullptr, nullptr), S_OK);
        EXPECT_TRUE(mt.subtype == (c.profile ? MEDIASUBTYPE_MPEG2_VIDEO : MEDIASUBTYPE_MPEG1Payload));
        CoTaskMemFree(mt.pbFormat);

        std::string pushed = ScratchPath("default_pushed" + tag + ".mpg");
        MakeMedia(pushed, c.pushedArgs);
        std::vector<Frame> video, audio;
        PushAndDrain(d, pushed, &video, &audio);
        v = InfoOf(d, 0xE0);
        a = InfoOf(d, 0xC0);
        auto streams = ProbeStreams(pushed, "width,height,sample_rate,channels,bit_rate,nb_read_packets");
        auto pv = FirstOfKind(streams, "video"), pa = FirstOfKind(streams, "audio");
        EXPECT_EQ(std::to_string(video.size()), pv["nb_read_packets"]);
        EXPECT_EQ(std::to_string(audio.size()), pa["nb_read_packets"]);
        EXPECT_EQ(std::to_string(v.width), pv["width"]);
        EXPECT_EQ(std::to_string(v.height), pv["height"]);
        EXPECT_EQ(std::to_string(a.mpegWaveFormat.wfx.nSamplesPerSec), pa["sample_rate"]);
        EXPECT_EQ(std::to_string(a.mpegWaveFormat.wfx.nChannels), pa["channels"]);
        EXPECT_EQ(std::to_string(a.mpegWaveFormat.dwHeadBitrate), pa["bit_rate"]);
        d->Release();
    }
}

// MP3 (LAME), MP2 (ffmpeg's and TwoLAME's) and AC-3 files at several rates, tones and noise, open as
// one audio elementary stream each at the rate they were encoded at: chance 00 00 01 C0-EF bytes in their data
// (several of these files hold some) are no program stream.
TEST(SourceKinds, AudioFilesOpenAsTheirElementaryStreams) {
    const struct {
        const char* codec;
        int32_t rate;
        const char* rest;
    } specs[] = {{"libmp3lame", 44100, "-b:a 128k -f mp3"}, {"libmp3lame", 22050, "-b:a 32k -f mp3"},
                 {"libmp3lame", 44100, "-b:a 320k -f mp3"}, {"libmp3lame", 24000, "-b:a 48k -f mp3"},
                 {"mp2", 48000, "-b:a 192k -f mp2"},        {"mp2", 24000, "-b:a 64k -f mp2"},
                 {"libtwolame", 44100, "-b:a 160k -f mp2"}, {"ac3", 48000, "-b:a 192k -f ac3"},
                 {"ac3", 44100, "-b:a 128k -f ac3"},        {"ac3", 32000, "-b:a 96k -f ac3"}};
    for (const auto& spec : specs) {
        for (const char* source : {"sine=frequency=440", "anoisesrc=amplitude=0.3:seed=7"}) {
            const std::string codec = spec.codec;
            const std::string args = std::string("-f lavfi -i ") + source + " -t 10 -ac 2 -c:a " + codec + " -ar " +
                                     std::to_string(spec.rate) + " " + spec.rest;
            std::string file = ScratchPath("audio_es" + std::to_string(std::hash<std::string>{}(args)));
            MakeMedia(file, args);
            Opened o(file);
            ASSERT_EQ(o.hr, S_OK) << args;
            EXPECT_EQ(o.d->SourceType(), 0) << args;
            auto streams = o.Streams();
            ASSERT_EQ(streams.size(), 1u) << args;
            const StreamInfo& si = streams.begin()->second;
            const bool ac3 = codec == "ac3";
            const uint32_t rate = ac3 ? si.waveFormat.nSamplesPerSec : si.mpegWaveFormat.wfx.nSamplesPerSec;
            EXPECT_EQ(si.formatCode, ac3 ? 2 : rate < 32000 ? 1 : 0) << args;
            EXPECT_EQ(rate, uint32_t(spec.rate)) << args;
        }
    }
}

// The program streams and VOBs of the media recipes (MPEG-1 and MPEG-2, NAV packs, AC-3 and LPCM audio) open as
// program streams with the video and audio streams ffprobe lists.
TEST(SourceKinds, ProgramStreamsAndVobsStillOpen) {
    const std::string video = "-f lavfi -i testsrc2=size=720x576:rate=25 ";
    const std::string tone48 = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
    const std::string tone44 = "-f lavfi -i sine=frequency=440:sample_rate=44100 ";
    const std::string recipes[] = {
        video + tone48 + "-t 1 -c:v mpeg2video -b:v 6500k -maxrate 9000k -bufsize 1835k -g 12 -bf 2 -c:a mp2 "
                         "-b:a 224k -ac 2 -f vob",
        "-f lavfi -i testsrc2=size=720x576:rate=25,noise=alls=12:allf=t+u " + tone48 +
            "-t 1 -target pal-dvd -b:v 6500k -c:a mp2 -b:a 224k -ac 2 -f dvd",
        "-f lavfi -i testsrc2=size=352x288:rate=25 " + tone44 + "-t 1 -target pal-vcd -f vcd",
        video + tone44 + "-t 1 -c:v mpeg1video -b:v 1150k -minrate 1150k -maxrate 1150k -bufsize 327680 -c:a mp2 "
                         "-b:a 224k -ac 2 -f mpeg",
        "-f lavfi -i testsrc2=size=480x576:rate=25 " + tone44 + "-t 1 -target pal-svcd -b:v 2500k -f svcd",
        video + tone48 + "-t 1 -target pal-dvd -ac 2 -f dvd",
        video + tone48 + "-t 1 -target pal-dvd -c:a pcm_s16be -ac 2 -f dvd",
    };
    int n = 0;
    for (const std::string& recipe : recipes) {
        std::string file = ScratchPath("recipe_ps" + std::to_string(n++) + ".mpg");
        MakeMedia(file, recipe);
        Opened o(file);
        ASSERT_EQ(o.hr, S_OK) << recipe;
        EXPECT_EQ(o.d->SourceType(), 5) << recipe;
        auto ours = o.Streams();
        auto probed = ProbeStreams(file, "codec_name");
        int32_t videos = 0, audios = 0;
        for (auto& [id, si] : ours) (si.type == 1 ? videos : audios) += 1;
        int32_t probedVideos = 0, probedAudios = 0;
        for (auto& m : probed) {
            probedVideos += m["codec_type"] == "video";
            probedAudios += m["codec_type"] == "audio";
        }
        EXPECT_EQ(videos, probedVideos) << recipe;
        EXPECT_EQ(audios, probedAudios) << recipe;
    }
}

// A program stream whose last mebibyte holds no time stamp (padding appended by hand): its last time comes from
// further back and equals ffprobe's, and a seek into its second half lands.
TEST(SourceKinds, ProgramStreamWithoutTimesInItsTail) {
    std::string plain = ScratchPath("ps20.mpg");
    MakeMedia(plain, "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                     "-t 20 -c:v mpeg2video -b:v 400k -g 12 -bf 2 -c:a mp2 -b:a 64k -ac 2 -f vob");
    auto bytes = ReadFileBytes(plain);
    const uint8_t endCode[4] = {0, 0, 1, 0xB9};
    if (bytes.size() >= 4 && std::equal(endCode, endCode + 4, bytes.end() - 4)) bytes.resize(bytes.size() - 4);
    std::vector<uint8_t> padding = {0, 0, 1, 0xBE, 0x07, 0xFA};
    padding.resize(6 + 0x7FA, 0xFF);
    for (int i = 0; i < 800; ++i) bytes.insert(bytes.end(), padding.begin(), padding.end());
    bytes.insert(bytes.end(), endCode, endCode + 4);
    std::string padded = ScratchPath("ps20_padded_tail.mpg");
    WriteFileBytes(padded, bytes);

    Opened o(padded);
    ASSERT_EQ(o.hr, S_OK);
    EXPECT_EQ(o.d->SourceType(), 5);
    auto streams = o.Streams();
    for (auto& [id, select, frame] : {std::tuple<int32_t, std::string, int64_t>{0xE0, "v:0", 400000},
                                      {0xC0, "a:0", 240000}}) {
        // Decoded frames: low-rate packets carry a stamp for the first frame beginning in them only, and the
        // last pictures have none; at 25 pictures/s the last one shows at the first plus the count less one.
        auto pts = ProbeTimes(padded, select, "frame=best_effort_timestamp_time");
        ASSERT_FALSE(pts.empty());
        auto counted = FirstOfKind(ProbeStreams(padded, "nb_read_frames"), "video");
        const int64_t frames = std::stoll(counted["nb_read_frames"]);
        const int64_t last = id == 0xE0 ? *std::min_element(pts.begin(), pts.end()) + (frames - 1) * frame
                                        : *std::max_element(pts.begin(), pts.end());
        EXPECT_GE(streams[id].lastTime, last) << select;
        EXPECT_LE(streams[id].lastTime, last + frame) << select;
        const int64_t target = 150000000;
        int64_t pres, off, frameTime, endTime;
        int32_t flags;
        FramePosition start;
        ASSERT_EQ(o.d->SeekStream(id, target, &pres, &off, &flags, &frameTime, &endTime, &start), S_OK) << select;
        EXPECT_LE(frameTime, target);
        EXPECT_GT(frameTime + frame, target);
    }
}

// Every frame reports the source position of the packet it begins in, also when it begins inside a packet
// whose time stamp an earlier frame used (GetStreamTime): ffprobe's packet positions, its blanks being frames
// of the packet before.
TEST(SourceKinds, FramesBeginningInsideAPacketReportItsPosition) {
    std::string file = ScratchPath("ps20.mpg");
    MakeMedia(file, "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                    "-t 20 -c:v mpeg2video -b:v 400k -g 12 -bf 2 -c:a mp2 -b:a 64k -ac 2 -f vob");
    for (auto& [id, select] : {std::pair<int32_t, std::string>{0xE0, "v:0"}, {0xC0, "a:0"}}) {
        auto r = Shell("ffprobe -v error -select_streams " + select + " -show_entries packet=pos -of csv=p=0 '" + file +
                     "'");
        std::vector<int64_t> expected;
        std::istringstream lines(r.output);
        std::string line;
        while (std::getline(lines, line))
            expected.push_back(line.rfind("N/A", 0) == 0 ? expected.back() : std::stoll(line));
        Opened o(file);
        ASSERT_EQ(o.hr, S_OK);
        o.Streams();
        std::vector<int64_t> ours;
        int32_t flags, len, off;
        uint8_t* p;
        int64_t t, e, at;
        while (SUCCEEDED(o.d->GetNextFrame(id, &flags, &p, &len, &off, &t, &e))) {
            ASSERT_EQ(o.d->GetStreamTime(id, &at), S_OK);
            ours.push_back(at);
        }
        EXPECT_EQ(ours, expected) << select;
    }
}
