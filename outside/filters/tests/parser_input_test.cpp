// The filters that hand runs of MPEG audio to a libav* parser, fed runs whose buffers end where the run ends: the
// parser reads past the end of what it is given, so a run must reach it with the padding the library asks for.
// Under AddressSanitizer a read past a sample's buffer, or past a piece the AVI multiplexer held in a vector of its
// size, stops the test. The same hand-fed buffers show what the AVI multiplexer's packets keep of their upstream's pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "outside/filters/mpadec.h"
#include "outside/filters/mpegmux.h"
#include "outside/filters/videodec.h"
#include "outside/filters/tests/graph_fixture.h"
#include "outside/filters/writers.h"
#include "platform/dshow/filters/media/avimux.h"
#include "platform/dshow/filters/media/mpegtypes.h"
#include "platform/dshow/filters/sinks.h"
#include "platform/dshow/mediatypes.h"
#include "platform/dshow/uuids.h"
#include "testing/media.h"

namespace mt = mivo::testing;

namespace {

using filter_test::Capture;
using filter_test::Create;
using filter_test::HandSource;
using filter_test::Probe;
using filter_test::Wide;
using Factory = CUnknown* (*)(LPUNKNOWN, HRESULT*);

MIVO_FOURCC_GUID(kMjpg, 0x47504A4D);

// Layer II at 44.1 kHz, 192 kbit/s: frames of 626 and 627 bytes.
CMediaType Mp2Type() {
    CMediaType type;
    type.SetType(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_MPEG1AudioPayload);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    MPEG1WAVEFORMAT f{};
    f.wfx.wFormatTag = WAVE_FORMAT_MPEG;
    f.wfx.nChannels = 2;
    f.wfx.nSamplesPerSec = 44100;
    f.wfx.nAvgBytesPerSec = 192000 / 8;
    f.wfx.nBlockAlign = 1;
    f.wfx.cbSize = sizeof f - sizeof f.wfx;
    f.fwHeadLayer = 2;  // ACM_MPEG_LAYER2
    f.dwHeadBitrate = 192000;
    type.SetFormat(reinterpret_cast<const BYTE*>(&f), sizeof f);
    return type;
}

// Tiny stand-in pictures: the multiplexer writes what it is given.
CMediaType PictureType() {
    CMediaType type;
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(&kMjpg);
    type.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER v{};
    v.AvgTimePerFrame = UNITS / 25;
    v.bmiHeader.biSize = sizeof v.bmiHeader;
    v.bmiHeader.biWidth = 16;
    v.bmiHeader.biHeight = 16;
    v.bmiHeader.biCompression = MAKEFOURCC('M', 'J', 'P', 'G');
    v.bmiHeader.biBitCount = 24;
    type.SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v);
    return type;
}

// 16-bit stereo PCM at 48 kHz.
CMediaType PcmType() {
    CMediaType type;
    type.SetType(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = 48000;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = 48000 * 4;
    type.SetFormat(reinterpret_cast<const BYTE*>(&f), sizeof f);
    return type;
}

class PaddedRuns : public filter_test::GraphFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(mt::HaveTool("ffmpeg") && mt::HaveTool("ffprobe")) << "the oracles; scripts/deps installs them";
        GraphFixture::SetUp();
        mp2 = mt::ScratchPath("parser_input.mp2");
        mt::MakeMedia(mp2, "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -ac 2 -c:a mp2 -b:a 192k -f mp2");
        bytes = mt::ReadFileBytes(mp2);
        frames = static_cast<int>(Probe("-count_packets -show_entries stream=nb_read_packets '" + mp2 + "'")
                                      .at("nb_read_packets")
                                      .at(0));
        ASSERT_GT(frames, 30);
    }
    HandSource* Source(const CMediaType& type, LONG runBytes, LONG buffers = 1) {
        auto* s = new HandSource(type, runBytes, buffers);
        s->AddRef();
        Add(s, u"Hand");
        return s;
    }
    IBaseFilter* Make(Factory create, const char16_t* name) {
        return Add(Create<IBaseFilter>(create, IID_IBaseFilter), name);
    }
    IPin* Input(IBaseFilter* f, int n) {
        int seen = 0;
        IEnumPins* e = nullptr;
        f->EnumPins(&e);
        IPin* found = nullptr;
        for (IPin* p = nullptr; !found && e->Next(1, &p, nullptr) == S_OK; p->Release()) {
            PIN_DIRECTION d;
            p->QueryDirection(&d);
            if (d == PINDIR_INPUT && seen++ == n) found = p;
        }
        e->Release();
        return found;
    }
    IBaseFilter* Writer(const std::string& path) {
        IBaseFilter* writer = Make(COxelFileWriter::CreateInstance, u"FileWriter");
        IFileSinkFilter* sink = nullptr;
        EXPECT_EQ(writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink)), S_OK);
        EXPECT_EQ(sink->SetFileName(Wide(path).c_str(), nullptr), S_OK);
        sink->Release();
        return writer;
    }
    // The MP2 stream in runs of kRun bytes, each filling its buffer (the last one shorter).
    void SendSound(HandSource* source) {
        for (size_t at = 0; at < bytes.size(); at += kRun) {
            const LONG n = static_cast<LONG>(std::min(bytes.size() - at, size_t{kRun}));
            ASSERT_EQ(source->pin.Send(bytes.data() + at, n), S_OK) << at;
        }
    }
    // The source's runs through a decoder into a sink that keeps all it is given, the graph paused; null when that
    // cannot be built.
    Capture* Decoding(HandSource* source, Factory create) {
        IBaseFilter* decoder = Make(create, u"Decoder");
        auto* sink = new Capture();
        sink->AddRef();
        sink->gapless = false;
        Add(sink, u"Capture");
        if (graph->ConnectDirect(&source->pin, Input(decoder, 0), nullptr) != S_OK) return nullptr;
        if (graph->ConnectDirect(Pin(decoder, PINDIR_OUTPUT), Pin(sink, PINDIR_INPUT), nullptr) != S_OK) return nullptr;
        return control->Pause() == S_OK ? sink : nullptr;
    }
    int AudioPackets(const std::string& file) {
        return static_cast<int>(Probe("-select_streams a -count_packets -show_entries stream=nb_read_packets '" +
                                      file + "'")
                                    .at("nb_read_packets")
                                    .at(0));
    }
    static constexpr LONG kRun = 160;  // shorter than a frame: every frame ends in a run that did not start it
    std::string mp2;
    std::vector<uint8_t> bytes;
    int frames = 0;
};

// The decoder gives every frame's 1,152 samples, as ffmpeg does.
TEST_F(PaddedRuns, MpegAudioDecoderDecodesRunsThatEndWithTheirBuffers) {
    HandSource* source = Source(Mp2Type(), kRun);
    Capture* sink = Decoding(source, CMpegAudioDecoder::CreateInstance);
    ASSERT_TRUE(sink);
    SendSound(source);
    source->pin.DeliverEndOfStream();
    control->Stop();
    EXPECT_EQ(sink->bytes.size(), size_t{4} * 1152 * static_cast<size_t>(frames));
}

// Sound that comes before the pictures' first stamp is held until the time line is known, then parsed into one
// chunk a frame; sound after it goes straight to the parser. Either way every frame is a chunk of the file.
TEST_F(PaddedRuns, AviMuxChunksEveryFrameOfSoundHeldOrNot) {
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held before the pictures" : "after the pictures");
        const std::string out = mt::ScratchPath(held ? "parser_held.avi" : "parser_direct.avi");
        HandSource* pictures = Source(PictureType(), 16);
        HandSource* sound = Source(Mp2Type(), kRun);
        IBaseFilter* mux = Make(CAviMux::CreateInstance, u"AVI Mux");
        ASSERT_EQ(graph->ConnectDirect(&pictures->pin, Input(mux, 0), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(&sound->pin, Input(mux, 1), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(Outputs(mux)[0], Pin(Writer(out), PINDIR_INPUT), nullptr), S_OK);
        ASSERT_EQ(control->Pause(), S_OK);
        const uint8_t picture[16] = {};
        if (held) SendSound(sound);
        for (int i = 0; i < 25; ++i) {
            ASSERT_EQ(pictures->pin.Send(picture, sizeof picture, i * UNITS / 25, (i + 1) * UNITS / 25), S_OK);
        }
        if (!held) SendSound(sound);
        pictures->pin.DeliverEndOfStream();
        sound->pin.DeliverEndOfStream();
        RemoveAll();
        EXPECT_EQ(AudioPackets(out), frames);
    }
}

// MPEG-2 video in runs cut anywhere: in buffers that end with the run (the parser is given a padded copy) and in
// buffers with room past the run for the parser's padding (it reads the run where it lies), every picture ffmpeg
// decodes, the same bytes both ways.
// The decoder gives ffmpeg's pictures however the stream is cut and wherever its runs lie: runs that fill their
// buffers or leave room after them, and whole pictures as a splitter gives them, from a source with one buffer
// (each picture gathered from its runs) or with several (a run kept until the next shows where its picture ends),
// with zeros after each (the engine reads the picture in the sample) or other bytes (it reads a copy).
TEST_F(PaddedRuns, MpegVideoDecoderDecodesRunsInTheirBuffersOrCopied) {
    const std::string m2v = mt::ScratchPath("parser_input.m2v");
    mt::MakeMedia(m2v, "-f lavfi -i testsrc=size=176x144:rate=25 -t 1 -c:v mpeg2video -g 12 -bf 2 -f mpeg2video");
    const std::vector<uint8_t> video = mt::ReadFileBytes(m2v);
    const int pictures = static_cast<int>(
        Probe("-count_frames -show_entries stream=nb_read_frames '" + m2v + "'").at("nb_read_frames").at(0));
    ASSERT_EQ(pictures, 25);
    const std::string yuv = m2v + ".yuv";
    ASSERT_EQ(mt::Run("ffmpeg -v error -y -i '" + m2v + "' -pix_fmt yuv420p -f rawvideo '" + yuv + "'").exitCode,
              0);
    const std::vector<uint8_t> expected = mt::ReadFileBytes(yuv);
    ASSERT_EQ(expected.size(), size_t{pictures} * 176 * 144 * 3 / 2);
    CMediaType type;
    ASSERT_EQ(MakeMpegVideoType(video.data(), video.size(), &type), S_OK);
    // Pictures of a few kB: most end in a run that did not start them (a multiple of 16, see HandPin).
    constexpr LONG kVideoRun = 1008;
    std::vector<size_t> fixed, whole;  // where each run starts
    for (size_t at = 0; at < video.size(); at += kVideoRun) fixed.push_back(at);
    const auto packets = Probe("-show_entries packet=pos '" + m2v + "'");  // where the parser cuts
    for (double at : packets.at("pos")) whole.push_back(static_cast<size_t>(at));
    ASSERT_EQ(whole.size(), size_t{pictures});
    ASSERT_EQ(whole[0], 0u);
    const struct {
        const char* name;
        const std::vector<size_t>& starts;
        LONG room, buffers;
        bool zeroed;
    } cases[] = {
        {"runs that end with their buffers", fixed, 0, 1, false},
        {"runs with room after them", fixed, 64, 1, false},
        {"runs kept", fixed, 0, 3, false},
        {"whole pictures", whole, 0, 1, false},
        {"whole pictures kept", whole, 64, 2, false},
        {"whole pictures kept, zeros after them", whole, 64, 2, true},
        {"whole pictures, zeros after them", whole, 64, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LONG longest = 0;
        for (size_t i = 0; i < c.starts.size(); ++i) {
            const size_t end = i + 1 < c.starts.size() ? c.starts[i + 1] : video.size();
            longest = std::max(longest, static_cast<LONG>(end - c.starts[i]));
        }
        HandSource* source = Source(type, (longest + 15) / 16 * 16 + c.room, c.buffers);
        source->pin.zeroedPast = c.zeroed;
        Capture* sink = Decoding(source, COxelMpegDecoder::CreateInstance);
        ASSERT_TRUE(sink);
        ASSERT_TRUE(IsEqualGUID(sink->Type().subtype, MEDIASUBTYPE_I420));
        for (size_t i = 0; i < c.starts.size(); ++i) {
            const size_t at = c.starts[i], end = i + 1 < c.starts.size() ? c.starts[i + 1] : video.size();
            ASSERT_EQ(source->pin.Send(video.data() + at, static_cast<LONG>(end - at), at == 0 ? 0 : -1,
                                       at == 0 ? UNITS / 25 : -1),
                      S_OK);
        }
        source->pin.DeliverEndOfStream();
        control->Stop();
        EXPECT_EQ(sink->samples, pictures);
        EXPECT_TRUE(sink->bytes == expected) << "the pictures ffmpeg decodes";
        RemoveAll();
    }
}

// The AVI multiplexer's packets keep the samples they came in while libavformat holds them to interleave the
// streams (here the pictures, while the sound lags), but never so many that the upstream's pool is left without a
// buffer to deliver the next one in (a pool of one lends none, else all but one); every sample is back once the
// file is written. The file holds every byte given, in order, though the upstream wrote each buffer again as soon
// as it had it back.
TEST_F(PaddedRuns, AviMuxLendsSamplesWhileTheirPoolKeepsOneSpare) {
    uint32_t seed = 1;
    auto fill = [&](std::vector<uint8_t>* all, LONG n) {
        for (LONG k = 0; k < n; ++k) all->push_back(static_cast<uint8_t>((seed = seed * 214013 + 2531011) >> 16));
        return all->data() + all->size() - static_cast<size_t>(n);
    };
    constexpr LONG kPictureBytes = 1008, kSoundBytes = 3840;  // 20 ms of sound
    constexpr REFERENCE_TIME kSoundTime = UNITS / 50;
    for (const LONG buffers : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << buffers << " buffers");
        const std::string out = mt::ScratchPath("lent" + std::to_string(buffers) + ".avi");
        HandSource* pictures = Source(PictureType(), kPictureBytes, buffers);
        HandSource* sound = Source(PcmType(), kSoundBytes, buffers);
        IBaseFilter* mux = Make(CAviMux::CreateInstance, u"AVI Mux");
        ASSERT_EQ(graph->ConnectDirect(&pictures->pin, Input(mux, 0), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(&sound->pin, Input(mux, 1), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(Outputs(mux)[0], Pin(Writer(out), PINDIR_INPUT), nullptr), S_OK);
        ASSERT_EQ(control->Pause(), S_OK);
        std::vector<uint8_t> picturesSent, soundSent;
        // The first 20 ms of sound, then 1.2 s of pictures ahead of it.
        ASSERT_EQ(sound->pin.Send(fill(&soundSent, kSoundBytes), kSoundBytes, 0, kSoundTime), S_OK);
        int mostLent = 0;
        for (int i = 0; i < 30; ++i) {
            ASSERT_GE(pictures->pin.Spare(), 1) << "picture " << i << " would wait for ever";
            ASSERT_EQ(pictures->pin.Send(fill(&picturesSent, kPictureBytes), kPictureBytes, i * UNITS / 25,
                                         (i + 1) * UNITS / 25),
                      S_OK);
            mostLent = std::max(mostLent, buffers - pictures->pin.Spare());
        }
        EXPECT_EQ(mostLent, buffers - 1);
        for (int i = 1; i < 60; ++i) {
            ASSERT_GE(sound->pin.Spare(), 1) << "sound " << i << " would wait for ever";
            ASSERT_EQ(sound->pin.Send(fill(&soundSent, kSoundBytes), kSoundBytes, i * kSoundTime, (i + 1) * kSoundTime),
                      S_OK);
        }
        pictures->pin.DeliverEndOfStream();
        sound->pin.DeliverEndOfStream();
        EXPECT_EQ(pictures->pin.Spare(), buffers) << "every sample back";
        EXPECT_EQ(sound->pin.Spare(), buffers) << "every sample back";
        RemoveAll();
        for (const auto& [stream, sent] : {std::pair{"v", &picturesSent}, std::pair{"a", &soundSent}}) {
            const std::string copied = out + "." + stream;
            ASSERT_EQ(mt::Run("ffmpeg -v error -y -i '" + out + "' -map 0:" + stream + " -c copy -f data '" + copied +
                              "' 2>&1")
                          .exitCode,
                      0);
            EXPECT_TRUE(mt::ReadFileBytes(copied) == *sent) << stream;
        }
    }
}

TEST_F(PaddedRuns, MpegMultiplexerWritesEveryFrameOfSound) {
    const std::string out = mt::ScratchPath("parser_mux.mpg");
    HandSource* sound = Source(Mp2Type(), kRun);
    IBaseFilter* mux = Make(COxelMultiplexor::CreateInstance, u"Multiplexer");
    ASSERT_EQ(graph->ConnectDirect(&sound->pin, Input(mux, 1), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(Outputs(mux)[0], Pin(Writer(out), PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(control->Pause(), S_OK);
    SendSound(sound);
    sound->pin.DeliverEndOfStream();
    RemoveAll();
    EXPECT_EQ(AudioPackets(out), frames);
}

}  // namespace
