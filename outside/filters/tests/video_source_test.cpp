// The video road's source side: splitters, parsers, the DV splitter and the decoders in graphs fed by the
// platform's reader, checked against what ffmpeg demuxes and decodes from the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "outside/filters/audiodec.h"
#include "outside/filters/esink.h"
#include "outside/filters/mpegsplit.h"
#include "outside/filters/tests/graph_fixture.h"
#include "outside/filters/videodec.h"
#include "platform/com/objbase.h"
#include "platform/com/oleauto.h"
#include "platform/dshow/dvmedia.h"
#include "platform/dshow/filters/media/avisource.h"
#include "platform/dshow/filters/media/dvsplit.h"
#include "platform/dshow/filters/media/mpeg1split.h"
#include "platform/dshow/filters/media/mpeg2split.h"
#include "platform/dshow/filters/media/rawvideo.h"
#include "platform/dshow/fmapper.h"
#include "platform/win32/strings.h"
#include "testing/dvavi.h"
#include "testing/media.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace mt = mivo::testing;

namespace {

using filter_test::Capture;
using filter_test::Create;
using filter_test::Names;
using filter_test::Probe;
using filter_test::ProbeText;
using filter_test::Wide;
using Factory = CUnknown* (*)(LPUNKNOWN, HRESULT*);

class VideoSource : public filter_test::GraphFixture {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe"}) {
            ASSERT_TRUE(mt::HaveTool(tool)) << tool << " is the oracle of these tests; scripts/deps installs it";
        }
        GraphFixture::SetUp();
    }
    Capture* Sink(const char16_t* name) {
        auto* c = new Capture();
        c->AddRef();
        c->gapless = false;  // times come from the containers' stamps
        Add(c, name);
        return c;
    }
    // A file source that loads the file itself.
    IBaseFilter* Load(Factory create, const std::string& path, HRESULT* hr) {
        IBaseFilter* f = Add(Create<IBaseFilter>(create, IID_IBaseFilter), u"Source");
        IFileSourceFilter* fs = nullptr;
        f->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fs));
        *hr = fs ? fs->Load(Wide(path).c_str(), nullptr) : E_NOINTERFACE;
        if (fs) fs->Release();
        return f;
    }
    // The reader and the splitter behind it; the connection's result in *hr.
    IBaseFilter* Split(Factory create, const std::string& path, HRESULT* hr) {
        IBaseFilter* reader = Reader(path);
        IBaseFilter* splitter = Add(Create<IBaseFilter>(create, IID_IBaseFilter), u"Splitter");
        *hr = graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(splitter, PINDIR_INPUT), nullptr);
        return splitter;
    }
    // A program stream's pictures through the MPEG-2 splitter (another stream's through `split`) and the MPEG
    // decoder into a sink (one that reads lines longer than a picture's: `longLines`); null when a connection failed.
    Capture* DecodeProgramStream(const std::string& path, bool longLines = false,
                                 Factory split = CMpeg2Splitter::CreateInstance) {
        HRESULT hr = E_FAIL;
        IBaseFilter* splitter = Split(split, path, &hr);
        if (hr != S_OK) return nullptr;
        IBaseFilter* decoder = Add(Create<IBaseFilter>(COxelMpegDecoder::CreateInstance, IID_IBaseFilter), u"Decoder");
        if (graph->ConnectDirect(Output(splitter, MEDIATYPE_Video), Pin(decoder, PINDIR_INPUT), nullptr) != S_OK) {
            return nullptr;
        }
        Capture* sink = Sink(u"Sink");
        sink->longLines = longLines;
        return graph->ConnectDirect(Pin(decoder, PINDIR_OUTPUT), Pin(sink, PINDIR_INPUT), nullptr) == S_OK ? sink
                                                                                                             : nullptr;
    }
    void RunToCompletion(const std::string& what) {
        ASSERT_EQ(control->Run(), S_OK) << what;
        EXPECT_EQ(WaitEvent(), EC_COMPLETE) << what;
        control->Stop();
    }
};

CMediaType FirstType(IPin* pin) {
    CMediaType out;
    IEnumMediaTypes* e = nullptr;
    AM_MEDIA_TYPE* t = nullptr;
    if (pin && pin->EnumMediaTypes(&e) == S_OK && e->Next(1, &t, nullptr) == S_OK) {
        out = *t;
        DeleteMediaType(t);
    }
    if (e) e->Release();
    return out;
}

std::vector<uint8_t> Oracle(const std::string& args, const std::string& out) {
    const auto r = mt::Run("ffmpeg -v error -y " + args + " '" + out + "'");
    EXPECT_EQ(r.exitCode, 0) << args << "\n" << r.output;
    return mt::ReadFileBytes(out);
}

LONGLONG PinDuration(IPin* pin) {
    IMediaSeeking* s = nullptr;
    LONGLONG d = -1;
    if (pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s)) == S_OK) {
        if (s->GetDuration(&d) != S_OK) d = -1;
        s->Release();
    }
    return d;
}

bool Answers(IBaseFilter* f, REFIID iid) {
    IUnknown* u = nullptr;
    if (f->QueryInterface(iid, reinterpret_cast<void**>(&u)) != S_OK) return false;
    u->Release();
    return true;
}

size_t FindStartCode(const std::vector<uint8_t>& b, uint8_t code, size_t from = 0) {
    for (size_t i = from; i + 4 <= b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code) return i;
    }
    return b.size();
}

const char kVideo[] = "-f lavfi -i testsrc2=size=352x288:rate=25 ";
const char kTone[] = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";

// Every splitter on the files it is for: the type and format block of each output, the bytes and times of the
// packets ffmpeg's own demuxing gives, the languages and the length.
TEST_F(VideoSource, SplittersDeliverTheStreamsAsFfmpegDemuxesThem) {
    const struct Case {
        const char* file;
        std::string make;
        Factory create;
        bool loads;            // the filter loads the file itself
        GUID video, audio;     // subtypes of the outputs (GUID_NULL: none)
        const char* videoCopy; // ffmpeg's stream-copy format for each
        const char* audioCopy;
        bool transport;
        std::vector<LCID> languages;
        bool timed;            // the container stamps every packet
    } cases[] = {
        {"ps.mpg", std::string(kVideo) + kTone + "-t 1.2 -c:v mpeg2video -b:v 2M -g 12 -bf 2 -c:a mp2 -b:a 192k "
                   "-ac 2 -f vob", CMpeg2Splitter::CreateInstance, false, MEDIASUBTYPE_MPEG2_VIDEO,
         MEDIASUBTYPE_MPEG1AudioPayload, "mpeg2video", "mp2", false, {0}, true},
        {"ac3.vob", std::string(kVideo) + kTone + "-t 1 -c:v mpeg2video -b:v 2M -c:a ac3 -b:a 192k -ac 2 -f vob",
         CMpeg2Splitter::CreateInstance, false, MEDIASUBTYPE_MPEG2_VIDEO, MEDIASUBTYPE_DOLBY_AC3, "mpeg2video", "ac3",
         false, {0}, true},
        {"lpcm.vob", std::string(kVideo) + kTone + "-t 1 -c:v mpeg2video -b:v 2M -c:a pcm_s16be -ac 2 -f vob",
         CMpeg2Splitter::CreateInstance, false, MEDIASUBTYPE_MPEG2_VIDEO, MEDIASUBTYPE_DVD_LPCM_AUDIO, "mpeg2video",
         "data", false, {0}, true},
        {"es.m2v", std::string(kVideo) + "-t 1 -c:v mpeg2video -b:v 2M -f mpeg2video",
         COxelMpegSplitter::CreateInstance, false, MEDIASUBTYPE_MPEG2_VIDEO, GUID_NULL, "mpeg2video", nullptr, false,
         {}, false},
        {"two.ts", std::string(kVideo) + kTone + "-f lavfi -i sine=frequency=880:sample_rate=48000 -map 0:v -map 1:a "
                   "-map 2:a -t 1.2 -c:v mpeg2video -b:v 2M -c:a mp2 -b:a 192k -ac 2 -metadata:s:a:0 language=deu "
                   "-metadata:s:a:1 language=eng -program program_num=101:title=One:st=0:st=1 "
                   "-program program_num=202:title=Two:st=2 -f mpegts", COxelTsSplitter::CreateInstance, false,
         MEDIASUBTYPE_MPEG2_VIDEO, MEDIASUBTYPE_MPEG1AudioPayload, "mpeg2video", "mp2", true, {0x0407, 0x0409},
         true},
        {"tone.ac3", std::string(kTone) + "-t 1 -c:a ac3 -b:a 192k -ac 2 -f ac3", CAc3Parser::CreateInstance, false,
         GUID_NULL, MEDIASUBTYPE_DOLBY_AC3, nullptr, "ac3", false, {0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = mt::ScratchPath(c.file);
        mt::MakeMedia(path, c.make);
        HRESULT hr = E_FAIL;
        IBaseFilter* splitter = c.loads ? Load(c.create, path, &hr) : Split(c.create, path, &hr);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(Answers(splitter, IID_ITransportStreamInfo), c.transport);
        if (c.transport) {
            ITransportStreamInfo* info = nullptr;
            splitter->QueryInterface(IID_ITransportStreamInfo, reinterpret_cast<void**>(&info));
            DWORD programs = 0;
            EXPECT_EQ(info->GetInfo(&programs), S_OK);
            EXPECT_EQ(programs, 2u);
            info->Release();
        }
        IPin* videoPin = IsEqualGUID(c.video, GUID_NULL) ? nullptr : Output(splitter, MEDIATYPE_Video);
        IPin* audioPin = IsEqualGUID(c.audio, GUID_NULL) ? nullptr : Output(splitter, MEDIATYPE_Audio);
        EXPECT_EQ(Outputs(splitter).size(), (videoPin ? 1u : 0u) + (audioPin ? 1u : 0u));
        ASSERT_EQ(videoPin != nullptr, !IsEqualGUID(c.video, GUID_NULL));
        ASSERT_EQ(audioPin != nullptr, !IsEqualGUID(c.audio, GUID_NULL));

        std::vector<uint8_t> es;
        if (videoPin) {
            es = Oracle("-i '" + path + "' -map 0:v:0 -c copy -f " + c.videoCopy, path + ".video");
            const CMediaType t = FirstType(videoPin);
            EXPECT_TRUE(IsEqualGUID(t.subtype, c.video));
            // The stream's first sequence header and its extension from byte 132, as far as the next start code.
            ASSERT_TRUE(IsEqualGUID(t.formattype, FORMAT_MPEG2Video));
            const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(t.pbFormat);
            const size_t at = FindStartCode(es, 0xB3);
            ASSERT_LT(at, es.size());
            EXPECT_EQ(t.cbFormat, 132u + info->cbSequenceHeader);
            ASSERT_LE(at + info->cbSequenceHeader + 4, es.size());
            EXPECT_EQ(memcmp(t.pbFormat + 132, &es[at], info->cbSequenceHeader), 0);
            const size_t end = at + info->cbSequenceHeader;
            EXPECT_TRUE(es[end] == 0 && es[end + 1] == 0 && es[end + 2] == 1)
                << "the block ends where the next start code begins";
            EXPECT_LT(FindStartCode(std::vector<uint8_t>(t.pbFormat + 132, t.pbFormat + t.cbFormat), 0xB5),
                      info->cbSequenceHeader)
                << "the sequence extension is part of it";
            EXPECT_EQ(info->hdr.bmiHeader.biWidth, 352);
            EXPECT_EQ(info->hdr.AvgTimePerFrame, 400000);
        }
        if (audioPin) {
            EXPECT_TRUE(IsEqualGUID(FirstType(audioPin).subtype, c.audio));
        }

        IAMStreamSelect* select = nullptr;
        if (splitter->QueryInterface(IID_IAMStreamSelect, reinterpret_cast<void**>(&select)) == S_OK) {
            DWORD count = 0;
            EXPECT_EQ(select->Count(&count), audioPin ? S_OK : E_FAIL);
            EXPECT_EQ(count, c.languages.size());
            for (DWORD i = 0; i < count && i < c.languages.size(); ++i) {
                LCID lcid = 1;
                EXPECT_EQ(select->Info(static_cast<LONG>(i), nullptr, nullptr, &lcid, nullptr, nullptr, nullptr, nullptr),
                          S_OK);
                EXPECT_EQ(lcid, c.languages[i]) << "stream " << i;
            }
            select->Release();
        }

        // One look with ffprobe: the container's start and length and the first packets' stamps of the stream
        // checked (or the pictures of an elementary stream, for its length).
        const std::map<std::string, std::vector<double>> probe =
            Probe(c.timed ? "-select_streams " + std::string(videoPin ? "v:0" : "a:0") +
                                " -show_entries format=start_time,duration:packet=pts_time -read_intervals %+#4 '" +
                                path + "'"
                          : "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames '" + path + "'");
        const double length = c.timed ? probe.at("duration").at(0) : probe.at("nb_read_frames").at(0) * 0.04;
        EXPECT_NEAR(static_cast<double>(PinDuration(videoPin ? videoPin : audioPin)), length * 1e7, 400000);

        Capture* videoSink = videoPin ? Sink(u"Video") : nullptr;
        Capture* audioSink = audioPin ? Sink(u"Audio") : nullptr;
        if (videoPin) {
            ASSERT_EQ(graph->ConnectDirect(videoPin, Pin(videoSink, PINDIR_INPUT), nullptr), S_OK);
        }
        if (audioPin) {
            ASSERT_EQ(graph->ConnectDirect(audioPin, Pin(audioSink, PINDIR_INPUT), nullptr), S_OK);
        }
        RunToCompletion(c.file);
        // Zeros after each sample's data, so that a decoder may hand the sample to its engine where it lies.
        for (const Capture* sink : {videoSink, audioSink}) {
            if (sink) EXPECT_EQ(sink->unzeroedPast, 0);
        }
        if (videoSink) {
            EXPECT_TRUE(videoSink->bytes == es) << videoSink->bytes.size() << " " << es.size();
        }
        if (audioSink) {
            const auto expected = Oracle("-i '" + path + "' -map 0:a:0 -c copy -f " + std::string(c.audioCopy),
                                         path + ".audio");
            EXPECT_FALSE(expected.empty());
            EXPECT_TRUE(audioSink->bytes == expected) << audioSink->bytes.size() << " " << expected.size();
        }
        if (c.timed) {
            const Capture* sink = videoSink ? videoSink : audioSink;
            const std::vector<double>& pts = probe.at("pts_time");
            ASSERT_GE(sink->starts.size(), 4u);
            ASSERT_EQ(pts.size(), 4u);
            for (size_t i = 0; i < 4; ++i) {
                EXPECT_NEAR(static_cast<double>(sink->starts[i]), (pts[i] - probe.at("start_time").at(0)) * 1e7, 10)
                    << "packet " << i;
            }
        }
        RemoveAll();
    }
}

// The QuickTime parser loads its file itself and shows every stream on a pin of its own, compressed as stored
// and typed so that the decoders find its codec again.
TEST_F(VideoSource, QuicktimeParserGivesEachStreamAsStored) {
    const std::string path = mt::ScratchPath("clip.mov");
    mt::MakeMedia(path, "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                        "-t 1 -c:v mpeg4 -c:a aac -ac 2 -f mov");
    HRESULT hr = E_FAIL;
    IBaseFilter* parser = Load(CQuicktimeParser::CreateInstance, path, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_FALSE(Answers(parser, IID_ITransportStreamInfo));
    const std::vector<IPin*> outputs = Outputs(parser);
    ASSERT_EQ(outputs.size(), 2u);
    const CMediaType video = FirstType(outputs[0]), audio = FirstType(outputs[1]);
    EXPECT_EQ(VideoCodecOfType(&video), AV_CODEC_ID_MPEG4);
    EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(video.pbFormat)->AvgTimePerFrame, 400000);
    EXPECT_EQ(AudioCodecOfType(&audio), AV_CODEC_ID_AAC);
    EXPECT_GT(reinterpret_cast<const WAVEFORMATEX*>(audio.pbFormat)->cbSize, 0) << "the codec's setup bytes";
    Capture* sinks[2] = {Sink(u"Video"), Sink(u"Audio")};
    for (int i = 0; i < 2; ++i) ASSERT_EQ(graph->ConnectDirect(outputs[i], Pin(sinks[i], PINDIR_INPUT), nullptr), S_OK);
    const auto mpeg4 = Oracle("-i '" + path + "' -map 0:v -c copy -f data", path + ".video");
    const auto aac = Oracle("-i '" + path + "' -map 0:a -c copy -f data", path + ".audio");
    for (int run = 0; run < 2; ++run) {  // a second run starts again at the beginning
        for (Capture* c : sinks) c->bytes.clear();
        RunToCompletion("clip.mov");
        EXPECT_TRUE(sinks[0]->bytes == mpeg4) << "run " << run;
        EXPECT_TRUE(sinks[1]->bytes == aac) << "run " << run << ": " << sinks[1]->bytes.size() << " " << aac.size();
    }
    EXPECT_NEAR(static_cast<double>(PinDuration(outputs[0])), 1e7, 400000);
    RemoveAll();
}

// Uncompressed video in an AVI is typed as RGB consumers ask for it: RGB by its bit count (BI_RGB at 16 bits is
// 5-5-5, BI_BITFIELDS 5-6-5), YUV by its FOURCC; the header keeps the file's compression and bit count, RGB the
// file's orientation (as a DIB: a negative height for lines stored top-down, as ffmpeg stores them by default),
// and the frames come as ffmpeg copies them out of the file.
TEST_F(VideoSource, AviSplitterTypesUncompressedVideoByItsPixels) {
    const struct {
        const char* file;
        const char* make;
        GUID subtype;
        DWORD compression;
        WORD bits;
        const char* ffmpegPixFmt;  // how ffmpeg reads the stream
        LONG height;
    } cases[] = {
        {"rgb24.avi", "-pix_fmt bgr24", MEDIASUBTYPE_RGB24, 0, 24, "bgr24", -16},
        {"rgb24_up.avi", "-vf vflip -pix_fmt bgr24 -flipped_raw_rgb 1", MEDIASUBTYPE_RGB24, 0, 24, "bgr24", 16},
        {"rgb32.avi", "-pix_fmt bgra", MEDIASUBTYPE_RGB32, 0, 32, "bgra", -16},
        {"rgb555.avi", "-pix_fmt rgb555le", MEDIASUBTYPE_RGB555, 0, 16, "rgb555le", -16},
        {"rgb565.avi", nullptr, MEDIASUBTYPE_RGB565, 3, 16, "rgb565le", -16},
        {"yuy2.avi", "-pix_fmt yuyv422", MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, "yuyv422", 16},
        {"yv12.avi", "-pix_fmt yuv420p -vtag YV12", MEDIASUBTYPE_YV12, MAKEFOURCC('Y', 'V', '1', '2'), 12, "yuv420p",
         16},
    };
    const std::string picture = "-f lavfi -i testsrc2=size=32x16:rate=25 -frames:v 3 -c:v rawvideo ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = mt::ScratchPath(c.file);
        if (c.make) {
            mt::MakeMedia(path, picture + c.make + " -f avi");
        } else {
            // ffmpeg writes no 5-6-5 AVI: its 5-5-5 one marked BI_BITFIELDS, which ffmpeg reads as 5-6-5.
            const std::string rgb555 = mt::ScratchPath("rgb555.avi");
            mt::MakeMedia(rgb555, picture + "-pix_fmt rgb555le -f avi");
            std::vector<uint8_t> bytes = mt::ReadFileBytes(rgb555);
            const std::string strf = "strf";
            const auto at = std::search(bytes.begin(), bytes.end(), strf.begin(), strf.end());
            ASSERT_NE(at, bytes.end());
            *(at + 8 + 16) = 3;  // biCompression
            mt::WriteFileBytes(path, bytes);
        }
        const auto probed = ProbeText("-select_streams v:0 -show_entries stream=pix_fmt '" + path + "'");
        ASSERT_EQ(probed.count("pix_fmt"), 1u);
        EXPECT_EQ(probed.at("pix_fmt").at(0), c.ffmpegPixFmt);
        HRESULT hr = E_FAIL;
        IBaseFilter* splitter = Split(CAviWavSource::CreateSplitter, path, &hr);
        ASSERT_EQ(hr, S_OK);
        IPin* video = Output(splitter, MEDIATYPE_Video);
        ASSERT_NE(video, nullptr);
        const CMediaType t = FirstType(video);
        EXPECT_TRUE(IsEqualGUID(t.subtype, c.subtype)) << win32::GuidToString(t.subtype);
        ASSERT_TRUE(IsEqualGUID(t.formattype, FORMAT_VideoInfo));
        const BITMAPINFOHEADER& bi = reinterpret_cast<const VIDEOINFOHEADER*>(t.pbFormat)->bmiHeader;
        EXPECT_EQ(bi.biCompression, c.compression);
        EXPECT_EQ(bi.biBitCount, c.bits);
        EXPECT_EQ(bi.biWidth, 32);
        EXPECT_EQ(bi.biHeight, c.height);
        Capture* sink = Sink(u"Video");
        ASSERT_EQ(graph->ConnectDirect(video, Pin(sink, PINDIR_INPUT), nullptr), S_OK);
        RunToCompletion(c.file);
        EXPECT_EQ(sink->samples, 3);
        const auto frames = Oracle("-i '" + path + "' -map 0:v:0 -c copy -f rawvideo", path + ".raw");
        EXPECT_EQ(frames.size(), 3u * 32 * 16 * c.bits / 8);
        EXPECT_TRUE(sink->bytes == frames) << sink->bytes.size() << " " << frames.size();
        RemoveAll();
    }
}

// Each splitter refuses what another one reads, with a clear connection failure; cut and damaged files give a
// failure or an error event, never a crash.
TEST_F(VideoSource, SplittersRefuseOtherFilesAndSurviveDamagedOnes) {
    const std::string ps = mt::ScratchPath("ps.mpg"), ts = mt::ScratchPath("two.ts"), es = mt::ScratchPath("es.m2v");
    const std::string ac3 = mt::ScratchPath("tone.ac3");
    const std::string system = mt::ScratchPath("system1.mpg");
    mt::MakeMedia(ps, std::string(kVideo) + kTone + "-t 1.2 -c:v mpeg2video -b:v 2M -g 12 -bf 2 -c:a mp2 -b:a 192k "
                      "-ac 2 -f vob");
    mt::MakeMedia(ts, std::string(kVideo) + kTone + "-t 1 -c:v mpeg2video -c:a mp2 -ac 2 -f mpegts");
    mt::MakeMedia(es, std::string(kVideo) + "-t 1 -c:v mpeg2video -b:v 2M -f mpeg2video");
    mt::MakeMedia(ac3, std::string(kTone) + "-t 1 -c:a ac3 -b:a 192k -ac 2 -f ac3");
    mt::MakeMedia(system, std::string(kVideo) + kTone + "-t 0.5 -c:v mpeg1video -c:a mp2 -ac 2 -f mpeg");
    const std::string m2ts = mt::ScratchPath("two.m2ts");
    mt::MakeMedia(m2ts, std::string(kVideo) + "-t 0.5 -c:v mpeg2video -mpegts_m2ts_mode 1 -f mpegts");
    const struct {
        Factory create;
        const char* name;
        std::vector<std::string> refused;
    } refusals[] = {
        {CMpeg2Splitter::CreateInstance, "MPEG-2 Splitter", {system, ts, es, ac3}},
        {COxelMpegSplitter::CreateInstance, "OXEL MPEG Splitter", {ts, ac3}},
        {COxelTsSplitter::CreateInstance, "OXEL MPEG TS Splitter", {ps, es, m2ts, ac3}},
        {CAc3Parser::CreateInstance, "AC3 Parser", {ps, ts, es}},
    };
    for (const auto& r : refusals) {
        for (const std::string& file : r.refused) {
            HRESULT hr = S_OK;
            IBaseFilter* splitter = Split(r.create, file, &hr);
            EXPECT_TRUE(FAILED(hr)) << r.name << " " << file;
            EXPECT_TRUE(Outputs(splitter).empty()) << r.name << " " << file;
            RemoveAll();
        }
    }
    for (const std::string& file : {ps, ts, es}) {
        HRESULT hr = S_OK;
        Load(CQuicktimeParser::CreateInstance, file, &hr);
        EXPECT_TRUE(FAILED(hr)) << file;
        RemoveAll();
    }

    // Cut after a third, and the same with every 97th byte of the rest turned over.
    const struct {
        const std::string* file;
        Factory create;
    } damaged[] = {{&ps, CMpeg2Splitter::CreateInstance}, {&ts, COxelTsSplitter::CreateInstance},
                   {&es, COxelMpegSplitter::CreateInstance}, {&ac3, CAc3Parser::CreateInstance}};
    for (const auto& d : damaged) {
        std::vector<uint8_t> bytes = mt::ReadFileBytes(*d.file);
        for (int variant = 0; variant < 2; ++variant) {
            std::vector<uint8_t> broken(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 3));
            if (variant == 1) {
                broken = bytes;
                for (size_t i = 2048; i < broken.size(); i += 97) broken[i] ^= 0xFF;
            }
            const std::string path = *d.file + ".broken" + std::to_string(variant);
            mt::WriteFileBytes(path, broken);
            HRESULT hr = E_FAIL;
            IBaseFilter* splitter = Split(d.create, path, &hr);
            if (SUCCEEDED(hr)) {
                for (IPin* out : Outputs(splitter)) {
                    graph->ConnectDirect(out, Pin(Sink(u"Sink"), PINDIR_INPUT), nullptr);
                }
                ASSERT_EQ(control->Run(), S_OK) << path;
                const LONG code = WaitEvent();
                EXPECT_TRUE(code == EC_COMPLETE || code == EC_ERRORABORT) << path << " " << code;
                control->Stop();
            }
            RemoveAll();
        }
    }
}

// A file the reader takes as still being written (modified within the last seconds: a copy or a download that has
// just finished) is read as far as it is there: each splitter delivers exactly what it delivers from the same file
// finished long ago, and the run completes.
TEST_F(VideoSource, SplittersReadAJustFinishedFileToItsEnd) {
    const struct {
        const char* file;
        std::string make;
        Factory create;
    } cases[] = {
        {"ps.mpg", std::string(kVideo) + kTone + "-t 1.2 -c:v mpeg2video -b:v 2M -g 12 -bf 2 -c:a mp2 -b:a 192k -ac 2 "
                   "-f vob", CMpeg2Splitter::CreateInstance},
        {"finished.ts", std::string(kVideo) + kTone + "-t 1 -c:v mpeg2video -c:a mp2 -ac 2 -f mpegts",
         COxelTsSplitter::CreateInstance},
        {"es.m2v", std::string(kVideo) + "-t 1 -c:v mpeg2video -b:v 2M -f mpeg2video", COxelMpegSplitter::CreateInstance},
        {"tone.ac3", std::string(kTone) + "-t 1 -c:a ac3 -b:a 192k -ac 2 -f ac3", CAc3Parser::CreateInstance},
        {"system1.mpg", std::string(kVideo) + kTone + "-t 0.5 -c:v mpeg1video -c:a mp2 -ac 2 -f mpeg",
         CMpeg1Splitter::CreateInstance},
        {"tone.mp3", std::string(kTone) + "-t 1 -c:a libmp3lame -b:a 128k -f mp3", CMpeg1Splitter::CreateInstance},
        {"finished.avi", std::string(kVideo) + kTone + "-t 0.5 -c:v mjpeg -c:a pcm_s16le -ac 2 -f avi",
         CAviWavSource::CreateSplitter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string finished = mt::ScratchPath(c.file), fresh = mt::ScratchPath(std::string("fresh_") + c.file);
        mt::MakeMedia(finished, c.make);
        mt::WriteFileBytes(fresh, mt::ReadFileBytes(finished));
        mt::SetModifiedAgo(fresh, 0);
        std::vector<std::vector<uint8_t>> delivered[2];
        for (int k = 0; k < 2; ++k) {
            HRESULT hr = E_FAIL;
            IBaseFilter* splitter = Split(c.create, k ? fresh : finished, &hr);
            ASSERT_EQ(hr, S_OK) << (k ? fresh : finished);
            std::vector<Capture*> sinks;
            for (IPin* out : Outputs(splitter)) {
                sinks.push_back(Sink(u"Sink"));
                ASSERT_EQ(graph->ConnectDirect(out, Pin(sinks.back(), PINDIR_INPUT), nullptr), S_OK);
            }
            RunToCompletion(k ? fresh : finished);
            for (Capture* sink : sinks) delivered[k].push_back(sink->bytes);
            RemoveAll();
        }
        ASSERT_FALSE(delivered[0].empty());
        EXPECT_FALSE(delivered[0][0].empty());
        EXPECT_TRUE(delivered[1] == delivered[0]);
    }
}

std::vector<uint8_t> CaptureAndCompare(Capture* sink, const std::vector<uint8_t>& expected, const std::string& what) {
    EXPECT_FALSE(expected.empty()) << what;
    EXPECT_EQ(sink->bytes.size(), expected.size()) << what;
    if (sink->bytes.size() == expected.size()) {
        EXPECT_EQ(mt::MaxAbsDiff(sink->bytes.data(), expected.data(), expected.size()), 0) << what;
    }
    return sink->bytes;
}

// A QuickTime file whose edit list cuts it into two pieces, each starting and ending inside a sound frame: the sound
// decoded is the uncut file's, cut at the pieces to the sample, as ffmpeg's trim of that file's decode cuts it (its
// reading of the cut file cuts every piece but the first to whole frames).
TEST_F(VideoSource, QuicktimeSoundIsCutToTheSampleByItsEditList) {
    const std::string whole = mt::ScratchPath("edited_whole.mov"), path = mt::ScratchPath("edited_sound.mov");
    mt::MakeMedia(whole, "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:a aac -ac 2 -f mov");
    const auto edit = mt::Run("python3 '" MIVO_SOURCE_DIR "/testing/edit-list' '" + whole + "' '" + path +
                              "' 0.5:1 2.01:0.7");
    ASSERT_EQ(edit.exitCode, 0) << edit.output;
    // The pieces in samples: [22050, 66150) and [88641, 119511).
    const auto expected = Oracle("-i '" + whole +
                                     "' -filter_complex '[0:a]atrim=start_sample=22050:end_sample=66150[a];"
                                     "[0:a]atrim=start_sample=88641:end_sample=119511[b];[a][b]concat=n=2:v=0:a=1' "
                                     "-ac 2 -f s16le",
                                 path + ".s16");
    EXPECT_EQ(expected.size(), (44100u + 30870u) * 4);
    HRESULT hr = E_FAIL;
    IBaseFilter* parser = Load(CQuicktimeParser::CreateInstance, path, &hr);
    ASSERT_EQ(hr, S_OK);
    const std::vector<IPin*> outputs = Outputs(parser);
    ASSERT_EQ(outputs.size(), 1u);
    IBaseFilter* decoder = Add(Create<IBaseFilter>(CGenericAudioDecoder::CreateInstance, IID_IBaseFilter), u"Decoder");
    ASSERT_EQ(graph->ConnectDirect(outputs[0], Pin(decoder, PINDIR_INPUT), nullptr), S_OK);
    Capture* sink = Sink(u"Sink");
    ASSERT_EQ(graph->ConnectDirect(Pin(decoder, PINDIR_OUTPUT), Pin(sink, PINDIR_INPUT), nullptr), S_OK);
    RunToCompletion("edited_sound.mov");
    CaptureAndCompare(sink, expected, "sound");
    RemoveAll();
}

// A type-1 DV AVI: the AVI splitter's one interleaved output goes through the DV splitter into the frames as they
// are and PCM equal to ffmpeg's decode of their audio (the DV video decoder behind it is tested with qdv.so, in
// filters/qdv). The DV splitter refuses the video of a type-2 AVI, which shows its two streams.
TEST_F(VideoSource, DvSplitterGivesTheFramesAndSamplesFfmpegDoes) {
    const std::string dv = mt::ScratchPath("pal.dv");
    mt::MakeMedia(dv, "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                      "-t 0.2 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv");
    const std::vector<uint8_t> frames = mt::ReadFileBytes(dv);
    ASSERT_EQ(frames.size(), 5u * 144000);
    const std::string avi = mt::ScratchPath("pal_type1.avi");
    mt::WriteType1DvAvi(avi, frames, 144000);
    const auto pcm = Oracle("-i '" + dv + "' -map 0:a -f s16le", dv + ".s16");
    {
        HRESULT hr = E_FAIL;
        IBaseFilter* avisplit = Split(CAviWavSource::CreateSplitter, avi, &hr);
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(Outputs(avisplit).size(), 1u);
        IBaseFilter* dvsplit = Add(Create<IBaseFilter>(CDvSplitter::CreateInstance, IID_IBaseFilter), u"DV Splitter");
        ASSERT_EQ(graph->ConnectDirect(Outputs(avisplit)[0], Pin(dvsplit, PINDIR_INPUT), nullptr), S_OK);
        const std::vector<IPin*> outputs = Outputs(dvsplit);
        ASSERT_EQ(outputs.size(), 2u);
        const CMediaType video = FirstType(outputs[0]), audio = FirstType(outputs[1]);
        EXPECT_TRUE(IsEqualGUID(video.subtype, MEDIASUBTYPE_dvsd));
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(video.pbFormat);
        EXPECT_EQ(vih->bmiHeader.biWidth, 720);
        EXPECT_EQ(vih->bmiHeader.biHeight, 576);
        EXPECT_EQ(vih->AvgTimePerFrame, 400000);
        EXPECT_TRUE(IsEqualGUID(audio.subtype, MEDIASUBTYPE_PCM));
        EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(audio.pbFormat)->nSamplesPerSec, 48000u);
        Capture* frameSink = Sink(u"Video");
        Capture* audioSink = Sink(u"Audio");
        ASSERT_EQ(graph->ConnectDirect(outputs[0], Pin(frameSink, PINDIR_INPUT), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(outputs[1], Pin(audioSink, PINDIR_INPUT), nullptr), S_OK);
        RunToCompletion("split");
        CaptureAndCompare(frameSink, frames, "frames");
        CaptureAndCompare(audioSink, pcm, "audio");
        ASSERT_EQ(frameSink->starts.size(), 5u);
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(frameSink->starts[i], static_cast<REFERENCE_TIME>(i) * 400000);
        RemoveAll();
    }

    const std::string type2 = mt::ScratchPath("pal_type2.avi");
    mt::MakeMedia(type2, "-i '" + dv + "' -c copy -f avi");
    HRESULT hr = E_FAIL;
    IBaseFilter* avisplit = Split(CAviWavSource::CreateSplitter, type2, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(Outputs(avisplit).size(), 2u);
    IBaseFilter* dvsplit = Add(Create<IBaseFilter>(CDvSplitter::CreateInstance, IID_IBaseFilter), u"DV Splitter");
    EXPECT_TRUE(FAILED(graph->ConnectDirect(Outputs(avisplit)[0], Pin(dvsplit, PINDIR_INPUT), nullptr)));
    RemoveAll();
}

// PCM sound in an AVI whose stream header's rate is far from its sample rate (the time scale or the rate damaged,
// which ffmpeg's stamps follow while its decoders do not) is timed by its blocks at its sample rate, as its decoders
// play it: a scale of 33 spread 1 s of sound over 33 s, full of gaps. (A rate within 1 % is a recording's measured
// clock and still times it: the AVI multiplexer's test of a drifting source.)
TEST_F(VideoSource, AviSplitterTimesPcmSoundAtItsSampleRate) {
    const std::string intact = mt::ScratchPath("pcm.avi");
    mt::MakeMedia(intact, std::string(kTone) + "-t 1 -c:a pcm_s16le -ac 2 -f avi");
    const auto pcm = Oracle("-i '" + intact + "' -map 0:a -f s16le", intact + ".s16");
    ASSERT_EQ(pcm.size(), 48000u * 4);
    const std::vector<uint8_t> bytes = mt::ReadFileBytes(intact);
    const std::string text(bytes.begin(), bytes.end());
    // The sound's stream header: its tag and size, then its fields from the stream's type on.
    size_t header = text.find("strh");
    while (header != std::string::npos && text.compare(header + 8, 4, "auds") != 0)
        header = text.find("strh", header + 4);
    ASSERT_NE(header, std::string::npos);
    const struct Case {
        const char* name;
        size_t field;  // from the stream header's type
        uint32_t bits;  // changed in the field
    } cases[] = {{"intact", 0, 0}, {"scale", 20, 1u << 5}, {"rate", 24, 1u << 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = mt::ScratchPath(std::string("pcm_") + c.name + ".avi");
        std::vector<uint8_t> damaged = bytes;
        damaged[header + 8 + c.field + 1] ^= static_cast<uint8_t>(c.bits >> 8);
        damaged[header + 8 + c.field] ^= static_cast<uint8_t>(c.bits);
        mt::WriteFileBytes(path, damaged);
        const auto stamps = ProbeText("-select_streams a -show_entries stream=time_base '" + path + "'");
        ASSERT_EQ(stamps.count("time_base"), 1u);
        EXPECT_EQ(stamps.at("time_base")[0] == "1/48000", !c.bits) << "ffmpeg's stamps follow the stream header";
        HRESULT hr = E_FAIL;
        IBaseFilter* splitter = Split(CAviWavSource::CreateSplitter, path, &hr);
        ASSERT_EQ(hr, S_OK);
        auto* sink = new Capture();  // checks that the samples follow each other without gaps
        sink->AddRef();
        Add(sink, u"Audio");
        ASSERT_EQ(graph->ConnectDirect(Output(splitter, MEDIATYPE_Audio), Pin(sink, PINDIR_INPUT), nullptr), S_OK);
        RunToCompletion(c.name);
        CaptureAndCompare(sink, pcm, "sound");
        ASSERT_FALSE(sink->starts.empty());
        EXPECT_EQ(sink->starts.front(), 0);
        EXPECT_EQ(sink->lastStop, UNITS) << "1 s of sound";
        RemoveAll();
    }
}

// A WAVE file's PCM goes out as sox reads it, its stamps meeting end to end, gathered into samples as large as
// the source's buffers: every sample passes from thread to thread and through each filter after, so the reader's
// 4 KB packets cost a WAV to MP3 conversion a tenth of its processor time in hand-offs.
TEST_F(VideoSource, WaveSourceGivesThePcmInFullBuffers) {
    ASSERT_TRUE(mt::RequireTools({"sox"}));
    const struct Case {
        const char* name;
        const char* make;
        int rate;
    } cases[] = {
        {"s16_stereo_44k1.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 3.1 -ac 2 -c:a pcm_s16le", 44100},
        {"u8_mono_8k.wav", "-f lavfi -i sine=frequency=300:sample_rate=8000 -t 9.3 -ac 1 -c:a pcm_u8", 8000},
        {"s24_6ch_48k.wav", "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 1.7 -ac 6 -c:a pcm_s24le", 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = mt::ScratchPath(std::string("source_") + c.name);
        mt::MakeMedia(path, c.make);
        ASSERT_EQ(mt::Run("sox '" + path + "' -t raw '" + path + ".raw'").exitCode, 0);
        const std::vector<uint8_t> pcm = mt::ReadFileBytes(path + ".raw");
        ASSERT_GT(pcm.size(), 64u * 1024);
        HRESULT hr = E_FAIL;
        IBaseFilter* source = Load(CAviWavSource::CreateInstance, path, &hr);
        ASSERT_EQ(hr, S_OK);
        Capture* sink = Sink(u"Audio");
        sink->gapless = true;  // the samples follow each other without gaps
        IPin* out = Output(source, MEDIATYPE_Audio);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(graph->ConnectDirect(out, Pin(sink, PINDIR_INPUT), nullptr), S_OK);
        const LONG block = reinterpret_cast<const WAVEFORMATEX*>(sink->Type().pbFormat)->nBlockAlign;
        RunToCompletion(c.name);
        EXPECT_TRUE(sink->bytes == pcm) << sink->bytes.size() << " " << pcm.size();
        EXPECT_EQ(sink->lastStop, static_cast<REFERENCE_TIME>(pcm.size() / block) * UNITS / c.rate);
        const size_t least = 60 * 1024;  // a 64 KB buffer less one of the reader's packets
        EXPECT_LE(static_cast<size_t>(sink->samples), (pcm.size() + least - 1) / least);
        RemoveAll();
    }
}

// A splitter's streams go out side by side: while the sound's filters hold its first sample, a picture stored
// after it still arrives (one thread that delivered every stream held them all).
TEST_F(VideoSource, SplitterStreamsGoOutSideBySide) {
    const std::string path = mt::ScratchPath("side_by_side.avi");
    mt::MakeMedia(path, std::string(kVideo) + kTone + "-t 1 -c:v mjpeg -c:a pcm_s16le -ac 2 -f avi");
    HRESULT hr = E_FAIL;
    IBaseFilter* splitter = Split(CAviWavSource::CreateSplitter, path, &hr);
    ASSERT_EQ(hr, S_OK);
    Capture* video = Sink(u"Video");
    Capture* audio = Sink(u"Audio");
    ASSERT_EQ(graph->ConnectDirect(Output(splitter, MEDIATYPE_Video), Pin(video, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(Output(splitter, MEDIATYPE_Audio), Pin(audio, PINDIR_INPUT), nullptr), S_OK);
    std::mutex m;
    std::condition_variable arrived;
    int pictures = 0;
    bool held = false, passed = false;
    video->before = [&] {
        std::lock_guard<std::mutex> l(m);
        ++pictures;
        arrived.notify_all();
    };
    audio->before = [&] {
        std::unique_lock<std::mutex> l(m);
        if (held) return;
        held = true;
        // Every picture may already be through when the sound's thread comes to its first sample: one thread
        // could not have delivered them past it either.
        const int before = pictures;
        passed = arrived.wait_for(l, std::chrono::seconds(10), [&] { return pictures > before || pictures == 25; });
    };
    RunToCompletion("split");
    EXPECT_TRUE(passed) << "no picture came while the sound's first sample was held";
    EXPECT_EQ(video->samples, 25);
    RemoveAll();
}

// The decoders on the streams they are for: pictures equal to ffmpeg's decode (I420, or YUY2 for motion JPEG),
// sound equal to ffmpeg's 16-bit stereo decode (five channels and LFE mixed down as ffmpeg mixes them). The oracle
// passes every decoded picture on as it comes (ffmpeg would otherwise fill gaps in the time line of an elementary stream).
TEST_F(VideoSource, DecodersGiveWhatFfmpegDecodes) {
    const struct Case {
        const char* file;
        std::string make;
        Factory splitter;
        Factory decoder;
        bool audio;
    } cases[] = {
        {"dec_mpeg2.mpg", std::string(kVideo) + "-t 0.6 -c:v mpeg2video -b:v 2M -g 6 -bf 2 -f vob",
         CMpeg2Splitter::CreateInstance, COxelMpegDecoder::CreateInstance, false},
        {"dec_mpeg1.m1v", std::string(kVideo) + "-t 0.6 -c:v mpeg1video -b:v 1M -bf 2 -f mpeg1video",
         COxelMpegSplitter::CreateInstance, COxelMpegDecoder::CreateInstance, false},
        {"dec_mjpeg.avi", "-f lavfi -i testsrc2=size=176x144:rate=25 -t 0.4 -c:v mjpeg -q:v 3 -pix_fmt yuvj422p -f avi",
         CAviWavSource::CreateSplitter, COxelMjpegDecoder::CreateInstance, false},
        {"dec_mpeg4.avi", "-f lavfi -i testsrc2=size=176x144:rate=25 -t 0.6 -c:v mpeg4 -vtag XVID -q:v 3 -f avi",
         CAviWavSource::CreateSplitter, CGenericVideoDecoder::CreateInstance, false},
        {"dec_51.ac3", "-f lavfi -i 'aevalsrc=sin(440*2*PI*t)|sin(550*2*PI*t)|sin(660*2*PI*t)|0.2*sin(60*2*PI*t)|"
                       "sin(770*2*PI*t)|sin(880*2*PI*t):s=48000:c=5.1' -t 0.5 -c:a ac3 -b:a 384k -f ac3",
         CAc3Parser::CreateInstance, CGenericAudioDecoder::CreateInstance, true},
        {"dec_lpcm.vob", std::string(kVideo) + kTone + "-t 0.5 -c:v mpeg2video -c:a pcm_s16be -ac 2 -f vob",
         CMpeg2Splitter::CreateInstance, CGenericAudioDecoder::CreateInstance, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = mt::ScratchPath(c.file);
        mt::MakeMedia(path, c.make);
        // The MPEG and generic decoders give I420 first (4:2:0 as decoded), the motion JPEG decoder YUY2.
        const bool planar = c.decoder != COxelMjpegDecoder::CreateInstance;
        const std::string layout = planar ? "yuv420p" : "yuyv422";
        const auto expected =
            c.audio ? Oracle("-i '" + path + "' -map 0:a -ac 2 -f s16le", path + ".s16")
                    : Oracle("-i '" + path + "' -map 0:v -fps_mode passthrough -pix_fmt " + layout + " -f rawvideo",
                             path + "." + layout);
        HRESULT hr = E_FAIL;
        IBaseFilter* splitter = Split(c.splitter, path, &hr);
        ASSERT_EQ(hr, S_OK);
        IBaseFilter* decoder = Add(Create<IBaseFilter>(c.decoder, IID_IBaseFilter), u"Decoder");
        ASSERT_EQ(graph->ConnectDirect(Output(splitter, c.audio ? MEDIATYPE_Audio : MEDIATYPE_Video),
                                       Pin(decoder, PINDIR_INPUT), nullptr),
                  S_OK);
        Capture* sink = Sink(u"Sink");
        ASSERT_EQ(graph->ConnectDirect(Pin(decoder, PINDIR_OUTPUT), Pin(sink, PINDIR_INPUT), nullptr), S_OK);
        const CMediaType out = sink->Type();
        if (c.audio) {
            const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(out.pbFormat);
            EXPECT_TRUE(wfx->nChannels == 2 && wfx->wBitsPerSample == 16 && wfx->nSamplesPerSec == 48000);
        } else {
            EXPECT_TRUE(IsEqualGUID(out.subtype, planar ? MEDIASUBTYPE_I420 : MEDIASUBTYPE_YUY2));
            EXPECT_GT(reinterpret_cast<const VIDEOINFOHEADER*>(out.pbFormat)->AvgTimePerFrame, 0);
        }
        RunToCompletion(c.file);
        CaptureAndCompare(sink, expected, c.file);
        RemoveAll();
    }
}

// MPEG video and H.264 to a filter that reads long lines go out in long lines, the engine decoding straight into
// the output samples: MPEG video in the engine's own line length (a picture size whose lines the engine pads, a
// height it needs no more lines for, and one it does: its pictures are then copied into the samples); H.264 a block
// longer where the picture fills the engine's blocks (a phone's 1280x720), at a height its coded picture has (also
// one whose fields are coded apart) and at one it crops from a taller coded picture (copied). ffmpeg's pictures all
// the same.
TEST_F(VideoSource, DecodersHandFiltersThatReadLongLinesTheEnginesOwn) {
    const struct Case {
        const char* file;
        const char* size;
        const char* codec;
        int stride;
    } cases[] = {
        {"lines_352x288.mpg", "352x288", "-c:v mpeg2video -b:v 2M -g 6 -bf 2 -f vob", 384},
        {"lines_720x200.mpg", "720x200", "-c:v mpeg2video -b:v 2M -g 6 -bf 2 -f vob", 768},
        {"lines_1280x720.mp4", "1280x720", "-c:v libx264 -preset fast -crf 20 -g 6 -bf 3 -f mp4", 1408},
        {"lines_352x200.mp4", "352x200", "-c:v libx264 -preset fast -crf 20 -g 6 -bf 3 -f mp4", 384},
        {"lines_fields.mp4", "352x288", "-c:v libx264 -preset fast -crf 20 -g 6 -bf 2 -flags +ildct+ilme -f mp4", 384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = mt::ScratchPath(c.file);
        mt::MakeMedia(path, std::string("-f lavfi -i testsrc2=size=") + c.size + ":rate=25 -t 0.6 " + c.codec);
        const auto expected = Oracle(
            "-i '" + path + "' -map 0:v -fps_mode passthrough -pix_fmt yuv420p -f rawvideo", path + ".yuv");
        Capture* sink = nullptr;
        if (std::string(c.file).find(".mp4") == std::string::npos) {
            sink = DecodeProgramStream(path, true);
        } else {
            HRESULT hr = E_FAIL;
            IBaseFilter* parser = Load(CQuicktimeParser::CreateInstance, path, &hr);
            ASSERT_EQ(hr, S_OK);
            IBaseFilter* decoder =
                Add(Create<IBaseFilter>(CGenericVideoDecoder::CreateInstance, IID_IBaseFilter), u"Decoder");
            ASSERT_EQ(graph->ConnectDirect(Output(parser, MEDIATYPE_Video), Pin(decoder, PINDIR_INPUT), nullptr), S_OK);
            sink = Sink(u"Sink");
            sink->longLines = true;
            ASSERT_EQ(graph->ConnectDirect(Pin(decoder, PINDIR_OUTPUT), Pin(sink, PINDIR_INPUT), nullptr), S_OK);
        }
        ASSERT_TRUE(sink);
        RawPicture picture;
        ASSERT_TRUE(RawPictureOf(sink->Type(), &picture));
        EXPECT_EQ(picture.stride, c.stride);
        RunToCompletion(c.file);
        RemoveAll();
        // Each picture's own bytes, line by line.
        std::vector<uint8_t> pictures;
        for (size_t at = 0; at + picture.Bytes() <= sink->bytes.size(); at += picture.Bytes()) {
            uint8_t* planes[4];
            int strides[4];
            picture.Planes(&sink->bytes[at], planes, strides);
            for (int i = 0; i < 3; ++i) {
                for (int y = 0; y < (i ? picture.height / 2 : picture.height); ++y) {
                    const uint8_t* line = planes[i] + y * strides[i];
                    pictures.insert(pictures.end(), line, line + (i ? picture.width / 2 : picture.width));
                }
            }
        }
        EXPECT_EQ(sink->bytes.size() % picture.Bytes(), 0u);
        ASSERT_EQ(pictures.size(), expected.size());
        EXPECT_EQ(mt::MaxAbsDiff(pictures.data(), expected.data(), expected.size()), 0);
    }
}

// Recordings joined end to end (a program stream's, each written alone): at another rate, the second one's clock
// restarted, each picture lasts as its own recording's sequence header says, those after the last stamp too, where
// the type the splitter gave at the start tells only the first recording's rate; at one rate, the second one's
// clock going on 3 s after the first's end, the first recording's last picture, which has no stamp of its own,
// follows the one before it and is held over the gap (not timed by the next recording's first packet). So whether
// the pictures are decoded into the output's samples (a filter that reads long lines, at a size whose lines the
// engine pads) or copied there.
TEST_F(VideoSource, MpegDecoderTimesEachRecordingByItsOwnPictures) {
    const struct Case {
        const char* first;
        const char* second;
        REFERENCE_TIME firstTime, secondTime;
        double offset;  // where the second recording's clock starts (0: afresh)
    } cases[] = {
        {"60000/1001", "24000/1001", 166833, 417083, 0},
        {"24000/1001", "50", 417083, 200000, 0},
        {"25", "25", 400000, 400000, 3.5},
    };
    constexpr int kFirst = 12, kSecond = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        // Pictures small enough to share their packets: some have no stamp of their own.
        const std::string path = mt::ScratchPath("joined.vob");
        for (int part = 0; part < 2; ++part) {
            mt::MakeMedia(path + std::to_string(part),
                          std::string("-f lavfi -i color=c=gray:size=352x288:rate=") + (part ? c.second : c.first) +
                              " -frames:v " + std::to_string(part ? kSecond : kFirst) +
                              " -c:v mpeg2video -g 12 -bf 2 -output_ts_offset " + std::to_string(part ? c.offset : 0) +
                              " -f vob");
        }
        ASSERT_EQ(mt::Run("cat '" + path + "0' '" + path + "1' > '" + path + "'").exitCode, 0);
        for (bool longLines : {false, true}) {
            SCOPED_TRACE(longLines ? "decoded into the output's samples" : "copied");
            Capture* sink = DecodeProgramStream(path, longLines);
            ASSERT_TRUE(sink);
            RunToCompletion(path);
            ASSERT_EQ(sink->starts.size(), static_cast<size_t>(kFirst + kSecond));
            for (size_t i = 0; i < sink->starts.size(); ++i) {
                const REFERENCE_TIME own = i < kFirst ? c.firstTime : c.secondTime;
                EXPECT_EQ(sink->stops[i] - sink->starts[i], own) << "picture " << i;
                // The stamps' 90 kHz clock rounds each start.
                if (i > 0 && i != kFirst) {
                    EXPECT_NEAR(sink->starts[i] - sink->starts[i - 1], own, 200) << "picture " << i;
                }
            }
            RemoveAll();
        }
    }
}

// A writer's damaged decoding stamp inside a recording: a group of pictures that goes on from the ones before it
// (open, its link intact) starts with the sequence header repeated, its decoding time a picture or two back from
// the one before. The sequence goes on: every picture comes out, in order, the B pictures after that group's first
// picture too (they predict from the picture before it, which emptying the engine there would lose).
TEST_F(VideoSource, MpegDecoderKeepsItsPicturesAcrossADamagedStampInASequence) {
    constexpr int kPictures = 36;
    const std::string made = mt::ScratchPath("stray.vob"), path = mt::ScratchPath("stray-damaged.vob");
    mt::MakeMedia(made, "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v " + std::to_string(kPictures) +
                            " -c:v mpeg2video -g 12 -bf 2 -f vob");
    std::vector<uint8_t> bytes = mt::ReadFileBytes(made);
    // The video packet that holds the second group's sequence header: its decoding time two pictures back.
    int groups = 0;
    bool damaged = false;
    for (size_t at = 0; at + 19 <= bytes.size() && !damaged; ++at) {
        if (bytes[at] || bytes[at + 1] || bytes[at + 2] != 1 || bytes[at + 3] != 0xE0) continue;
        const size_t payload = at + 9 + bytes[at + 8], end = std::min(bytes.size(), at + 6 + (bytes[at + 4] << 8 | bytes[at + 5]));
        bool sequence = false;
        for (size_t i = payload; i + 4 <= end; ++i) {
            sequence = sequence || (!bytes[i] && !bytes[i + 1] && bytes[i + 2] == 1 && bytes[i + 3] == 0xB3);
        }
        if (!sequence || ++groups != 2) continue;
        ASSERT_EQ(bytes[at + 7] & 0xC0, 0xC0) << "the group's first picture has both stamps";
        uint8_t* d = &bytes[at + 14];
        int64_t dts = (int64_t{d[0]} >> 1 & 7) << 30 | int64_t{d[1]} << 22 | (d[2] >> 1) << 15 | d[3] << 7 | d[4] >> 1;
        dts -= 2 * 3600;
        d[0] = static_cast<uint8_t>((d[0] & 0xF0) | (dts >> 29 & 0x0E) | 1);
        d[1] = static_cast<uint8_t>(dts >> 22);
        d[2] = static_cast<uint8_t>(dts >> 14 | 1);
        d[3] = static_cast<uint8_t>(dts >> 7);
        d[4] = static_cast<uint8_t>(dts << 1 | 1);
        damaged = true;
    }
    ASSERT_TRUE(damaged);
    mt::WriteFileBytes(path, bytes);
    Capture* sink = DecodeProgramStream(path);
    ASSERT_TRUE(sink);
    RunToCompletion(path);
    EXPECT_EQ(sink->starts.size(), static_cast<size_t>(kPictures));
    for (size_t i = 1; i < sink->starts.size(); ++i) EXPECT_GT(sink->starts[i], sink->starts[i - 1]) << "picture " << i;
}

// Recordings joined whose clock goes on, the next one started before the one before ended: the next recording's
// first picture (a group that needs none before it) shows 29 ms after the last picture before it began, while that
// one still shows, its decoding time no earlier. The decoder gives up the picture it holds there, at its own time,
// and marks the next recording's first picture as beginning a run (the time line joins the two by their sound, as
// it joins a recording whose stamps step back); every picture comes out at ffmpeg's time for it.
TEST_F(VideoSource, MpegDecoderBeginsARunAtARecordingStartedBeforeTheOneBeforeEnded) {
    const std::string path = mt::ScratchPath("overlap.ts");
    std::vector<uint8_t> joined;
    for (const char* offset : {"0", "3.6"}) {
        const std::string part = mt::ScratchPath(std::string("overlap-") + offset + ".ts");
        mt::MakeMedia(part, "-f lavfi -i testsrc2=size=160x120:rate=24000/1001 -t 3.6 -c:v mpeg2video -g 12 -bf 2 "
                            "-output_ts_offset " + std::string(offset) + " -f mpegts");
        const auto bytes = mt::ReadFileBytes(part);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    mt::WriteFileBytes(path, joined);
    // ffmpeg's pictures, in the order shown, and where the next recording begins (its clock 3.6 s on).
    const std::vector<double> shown = Probe("-select_streams v -show_entries frame=pts_time '" + path + "'")["pts_time"];
    const size_t next = std::find_if(shown.begin(), shown.end(), [&](double t) { return t >= shown[0] + 3.55; }) -
                        shown.begin();
    ASSERT_TRUE(next > 0 && next < shown.size());
    ASSERT_LT(shown[next] - shown[next - 1], 0.9 * (shown[next - 1] - shown[next - 2])) << "it starts early";
    Capture* sink = DecodeProgramStream(path, false, COxelTsSplitter::CreateInstance);
    ASSERT_TRUE(sink);
    RunToCompletion(path);
    ASSERT_EQ(sink->starts.size(), shown.size());
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_NEAR((sink->starts[i] - sink->starts[0]) / 1e7, shown[i] - shown[0], 0.001) << "picture " << i;
    }
    EXPECT_EQ(sink->breaks, (std::vector<size_t>{0, next}));
}

// Every stand-in of the source side is creatable by its class id while registered and absent when not; the
// graph manager finds the decoders (and the platform's splitters) by the types they take.
TEST(VideoSourceRegistration, FoundOnlyWhileRegistered) {
    CoInitialize(nullptr);
    const CLSID* classes[] = {&CLSID_MPEG2Splitter,      &CLSID_AC3Parser,           &CLSID_DVSplitter,
                              &CLSID_OxelMpegSplitter,   &CLSID_OxelMpegTsSplitter,
                              &CLSID_QuicktimeParser,    &CLSID_OxelMpegDecoder,     &CLSID_OxelMjpegDecoder,
                              &CLSID_GenericVideoDecoder, &CLSID_GenericAudioDecoder, &CLSID_VideoESink,
                              &CLSID_AudioESink};
    const struct {
        GUID major, minor;
        const char16_t* name;
    } matches[] = {{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM, u"MPEG-2 Splitter"},
                   {MEDIATYPE_Stream, MEDIASUBTYPE_DOLBY_AC3, u"AC3 Parser Filter"},
                   {MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd, u"DV Splitter"},
                   {MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO, u"OXEL MPEG Decoder"},
                   {MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, u"Generic Audio Decoder"},
                   {MEDIATYPE_Video, GUID{0x44495658, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}},
                    u"Generic Video Decoder"}};
    auto regsvr = [](bool unregister, std::initializer_list<const char*> libraries) {
        for (const char* library : libraries) {
            const auto r = mt::Run("'" + mt::BinPath("regsvr") + "' " + (unregister ? "-u " : "") + "'" +
                                   mt::BinPath(library) + "'");
            ASSERT_EQ(r.exitCode, 0) << r.output;
        }
    };
    regsvr(false, {"quartz.so"});  // the mapper
    IFilterMapper2* mapper = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               reinterpret_cast<void**>(&mapper)),
              S_OK);
    for (bool registered : {true, false}) {
        regsvr(!registered, {"qmedia.so", "oxelVideo.so"});
        for (const CLSID* clsid : classes) {
            IBaseFilter* f = nullptr;
            EXPECT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f)),
                      registered ? S_OK : REGDB_E_CLASSNOTREG)
                << win32::GuidToString(*clsid);
            if (f) f->Release();
        }
        for (const auto& m : matches) {
            const GUID type[2] = {m.major, m.minor};
            IEnumMoniker* e = nullptr;
            ASSERT_EQ(mapper->EnumMatchingFilters(&e, 0, FALSE, MERIT_DO_NOT_USE + 1, TRUE, 1, type, nullptr, nullptr,
                                                  FALSE, FALSE, 0, nullptr, nullptr, nullptr),
                      S_OK);
            const std::vector<std::u16string> found = Names(e);
            EXPECT_EQ(std::count(found.begin(), found.end(), std::u16string(m.name)), registered ? 1 : 0)
                << win32::GuidToString(m.minor);
        }
    }
    mapper->Release();
    CoUninitialize();
}

}  // namespace
