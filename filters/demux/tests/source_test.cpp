// How the engine takes a source: the default descriptions of streams it has not parsed yet, which kind of
// source a file is, and how far its times reach; each checked against ffprobe's view of the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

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
        if (c.level) EXPECT_EQ(p["level"], std::to_string(c.level));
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
