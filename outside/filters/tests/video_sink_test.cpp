// The video road's sink side: scaler, video resampler, encoders, multiplexers and compressors in graphs fed by the
// platform's AVI splitter, their pictures and files checked with ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>

#include "outside/filters/mp3enc.h"
#include "outside/filters/mpaenc.h"
#include "outside/filters/mpeg4enc.h"
#include "outside/filters/mpegenc.h"
#include "outside/filters/mpegmux.h"
#include "outside/filters/tests/graph_fixture.h"
#include "outside/filters/vresampler.h"
#include "outside/filters/vscaler.h"
#include "outside/filters/writers.h"
#include "platform/com/objbase.h"
#include "platform/dshow/dvmedia.h"
#include "platform/dshow/filters/media/avimux.h"
#include "platform/dshow/filters/media/avisource.h"
#include "platform/dshow/filters/media/dvenc.h"
#include "platform/dshow/fmapper.h"
#include "platform/win32/strings.h"
#include "testing/media.h"

namespace mt = mivo::testing;

namespace {

using filter_test::Capture;
using filter_test::Create;
using filter_test::Names;
using filter_test::Probe;
using filter_test::ProbeText;
using filter_test::Wide;
using Factory = CUnknown* (*)(LPUNKNOWN, HRESULT*);

class VideoSink : public filter_test::GraphFixture {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe"}) {
            ASSERT_TRUE(mt::HaveTool(tool)) << tool << " is the oracle of these tests; scripts/deps installs it";
        }
        GraphFixture::SetUp();
    }
    IBaseFilter* Make(Factory create, const char16_t* name) {
        return Add(Create<IBaseFilter>(create, IID_IBaseFilter), name);
    }
    Capture* Sink() {
        auto* c = new Capture();
        c->AddRef();
        c->gapless = false;
        Add(c, u"Capture");
        return c;
    }
    // The AVI splitter on a file ffmpeg makes; its outputs in stream order.
    std::vector<IPin*> Source(const std::string& file, const std::string& make) {
        const std::string path = mt::ScratchPath(file);
        mt::MakeMedia(path, make + " -f avi");
        return Split(path);
    }
    // The outputs of the AVI splitter reading `path`.
    std::vector<IPin*> Split(const std::string& path) {
        IBaseFilter* reader = Reader(path);
        IBaseFilter* splitter = Make(CAviWavSource::CreateSplitter, u"AVI Splitter");
        EXPECT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(splitter, PINDIR_INPUT), nullptr), S_OK) << path;
        return Outputs(splitter);
    }
    HRESULT Connect(IPin* out, IBaseFilter* to, int input = 0) {
        std::vector<IPin*> inputs;
        IEnumPins* e = nullptr;
        to->EnumPins(&e);
        for (IPin* p = nullptr; e->Next(1, &p, nullptr) == S_OK; p->Release()) {
            PIN_DIRECTION d;
            p->QueryDirection(&d);
            if (d == PINDIR_INPUT) inputs.push_back(p);
        }
        e->Release();
        return input < static_cast<int>(inputs.size()) ? graph->ConnectDirect(out, inputs[input], nullptr) : E_FAIL;
    }
    void SetFile(IBaseFilter* writer, const std::string& path) {
        IFileSinkFilter* sink = nullptr;
        ASSERT_EQ(writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink)), S_OK);
        EXPECT_EQ(sink->SetFileName(Wide(path).c_str(), nullptr), S_OK);
        sink->Release();
    }
    // The scaler fed by `from`, its settings (id, value) set.
    IBaseFilter* Scaler(IPin* from, std::initializer_list<std::pair<LONG, LONG>> settings);
    void RunToCompletion(const std::string& what) {
        ASSERT_EQ(control->Run(), S_OK) << what;
        EXPECT_EQ(WaitEvent(), EC_COMPLETE) << what;
        control->Stop();
    }
};

template <class I>
I* Ask(IBaseFilter* f, REFIID iid) {
    I* p = nullptr;
    EXPECT_EQ(f->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK);
    return p;
}

template <class Settings>
void Set(IBaseFilter* f, std::initializer_list<std::pair<LONG, LONG>> values) {
    auto* s = Ask<Settings>(f, InterfaceId<Settings>::value);
    for (const auto& [id, value] : values) EXPECT_EQ(s->SetValue(id, value), S_OK) << "id " << id;
    s->Release();
}

IBaseFilter* VideoSink::Scaler(IPin* from, std::initializer_list<std::pair<LONG, LONG>> settings) {
    IBaseFilter* scaler = Make(CVideoScaler::CreateInstance, u"VideoScaler");
    EXPECT_EQ(Connect(from, scaler), S_OK);
    if (settings.size() > 0) Set<IVideoScalerSettings>(scaler, settings);
    return scaler;
}

// The decoding ffmpeg does of a file: whether it says anything (it should not).
std::string DecodeErrors(const std::string& path) {
    return mt::Run("ffmpeg -v error -i '" + path + "' -f null - 2>&1").output;
}

// The chunk ids at the top of a RIFF file's 'AVI ' list and inside its 'LIST' chunks.
std::vector<std::string> RiffChunks(const std::vector<uint8_t>& b) {
    std::vector<std::string> ids;
    auto u32 = [&](size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; };
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
        ids.push_back(id);
        const uint32_t size = u32(at + 4);
        at += 8 + size + (size & 1);
    }
    return ids;
}

// The 640 x 360 picture fitted into a 720 x 576 frame as the 6.5 Mbit/s target asks: the centre 640 x 352,
// scaled to 720 x 400, 88 lines of black above and below. The same numbers in ffmpeg's crop, scale and pad give
// the reference; a wrong crop or bar height would not come near it.
TEST_F(VideoSink, ScalerCropsScalesAndPadsAsFfmpegDoes) {
    const std::string make = "-f lavfi -i testsrc2=size=640x360:rate=25 -t 0.2 -c:v rawvideo -pix_fmt yuyv422";
    std::vector<IPin*> source = Source("wide.avi", make);
    ASSERT_EQ(source.size(), 1u);
    IBaseFilter* scaler = Make(CVideoScaler::CreateInstance, u"VideoScaler");
    auto* settings = Ask<IVideoScalerSettings>(scaler, IID_IVideoScalerSettings);
    LONG w = 0;
    EXPECT_EQ(settings->GetValue(5, &w), E_UNEXPECTED) << "no input yet";
    ASSERT_EQ(Connect(source[0], scaler), S_OK);
    LONG h = 0;
    EXPECT_EQ(settings->GetValue(5, &w), S_OK);
    EXPECT_EQ(settings->GetValue(6, &h), S_OK);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    for (auto [id, value] : {std::pair<LONG, LONG>{7, 70}, {12, 0}, {8, 1}, {1, 640}, {2, 352}, {3, 720}, {4, 400},
                             {10, 720}, {11, 576}}) {
        EXPECT_EQ(settings->SetValue(id, value), S_OK) << id;
    }
    EXPECT_EQ(settings->SetValue(5, 1), E_INVALIDARG);
    Capture* sink = Sink();
    ASSERT_EQ(Connect(Pin(scaler, PINDIR_OUTPUT), sink), S_OK);
    EXPECT_EQ(settings->SetValue(10, 352), VFW_E_ALREADY_CONNECTED) << "the frame is the output's type";
    EXPECT_EQ(settings->SetValue(9, 1), S_OK) << "recorded while connected";
    settings->Release();
    EXPECT_TRUE(IsEqualGUID(sink->Type().subtype, MEDIASUBTYPE_I420));
    RunToCompletion("wide.avi");
    const std::string path = mt::ScratchPath("wide.avi");
    const size_t frame = 720 * 576 * 3 / 2;
    ASSERT_EQ(sink->bytes.size(), 5 * frame);
    auto psnr = [&](const std::string& filter) {
        mt::Run("ffmpeg -v error -y -i '" + path + "' -vf " + filter + " -pix_fmt yuv420p -f rawvideo '" + path +
                ".ref'");
        const auto expected = mt::ReadFileBytes(path + ".ref");
        EXPECT_EQ(expected.size(), sink->bytes.size()) << filter;
        return expected.size() == sink->bytes.size() ? mt::Psnr(expected.data(), sink->bytes.data(), expected.size())
                                                     : 0.0;
    };
    const double right = psnr("crop=640:352,scale=720:400,pad=720:576:0:88");
    EXPECT_GE(right, 30.0);
    EXPECT_LT(psnr("crop=640:360,scale=720:400,pad=720:576:0:88"), right - 8) << "a wrong crop";
    EXPECT_LT(psnr("crop=640:352,scale=720:400,pad=720:576:0:80"), right - 8) << "a wrong bar height";
    RemoveAll();
}

// Field-aware scaling keeps the two fields apart: lines of the first field at 200 and of the second at 50 stay
// so when the picture doubles in height; scaled as one frame they would blend.
TEST_F(VideoSink, ScalerKeepsFieldsApartWhenAsked) {
    for (LONG fields : {1, 0}) {
        std::vector<IPin*> source = Source("fields.avi", "-f lavfi -i color=c=black:s=64x48:r=25 -t 0.08 "
                                                         "-vf geq=lum='if(mod(Y\\,2)\\,50\\,200)':cb=128:cr=128 "
                                                         "-c:v rawvideo -pix_fmt yuyv422");
        ASSERT_EQ(source.size(), 1u);
        IBaseFilter* scaler = Scaler(source[0], {{12, fields}, {3, 64}, {4, 96}, {10, 64}, {11, 96}});
        Capture* sink = Sink();
        ASSERT_EQ(Connect(Pin(scaler, PINDIR_OUTPUT), sink), S_OK);
        RunToCompletion("fields");
        ASSERT_GE(sink->bytes.size(), size_t{64 * 96});
        int worst = 0;
        for (int y = 4; y < 92; ++y) {
            const int want = y % 2 ? 50 : 200;
            worst = std::max(worst, std::abs(sink->bytes[static_cast<size_t>(y * 64 + 32)] - want));
        }
        if (fields) {
            EXPECT_LE(worst, 2) << "each field scaled on its own";
        } else {
            EXPECT_GT(worst, 20) << "scaled as one frame the fields blend";
        }
        RemoveAll();
    }
}

// Field by field from a planar 4:2:0 picture cut two lines down (the centre of 48 lines is 44 from line 2): each
// field keeps its own chroma lines, which alternate with the other field's (Cr 200 in the first, 60 in the second).
TEST_F(VideoSink, ScalerCutsFieldsWithTheirOwnChroma) {
    std::vector<IPin*> source = Source("field_chroma.avi", "-f lavfi -i color=c=black:s=64x48:r=25 -t 0.08 "
                                                           "-vf format=yuv420p,geq=lum='if(mod(Y\\,2)\\,50\\,200)':"
                                                           "cb=128:cr='if(mod(Y\\,2)\\,60\\,200)' "
                                                           "-c:v rawvideo -pix_fmt yuv420p");
    ASSERT_EQ(source.size(), 1u);
    IBaseFilter* scaler = Scaler(source[0], {{12, 1}, {1, 64}, {2, 44}, {3, 64}, {4, 88}, {10, 64}, {11, 88}});
    Capture* sink = Sink();
    ASSERT_EQ(Connect(Pin(scaler, PINDIR_OUTPUT), sink), S_OK);
    EXPECT_TRUE(IsEqualGUID(sink->Type().subtype, MEDIASUBTYPE_I420));
    RunToCompletion("field_chroma");
    const size_t luma = 64 * 88, chroma = 32 * 44;
    ASSERT_GE(sink->bytes.size(), luma + 2 * chroma);
    int worstLuma = 0, worstCr = 0;
    for (int y = 0; y < 88; ++y)
        worstLuma = std::max(worstLuma, std::abs(sink->bytes[static_cast<size_t>(y * 64 + 32)] - (y % 2 ? 50 : 200)));
    for (int c = 0; c < 44; ++c) {
        const int cr = sink->bytes[luma + chroma + static_cast<size_t>(c * 32 + 16)];
        worstCr = std::max(worstCr, std::abs(cr - (c % 2 ? 60 : 200)));
    }
    EXPECT_LE(worstLuma, 2) << "each field's lines";
    EXPECT_LE(worstCr, 2) << "each field's chroma";
    RemoveAll();
}

// Field by field into the frame, nothing the engine writes for one field reaches the other: a red 352 x 288
// picture brought to 720 x 576 is as red at the left edge of every chroma line as in its middle.
TEST_F(VideoSink, ScalerFieldsLeaveTheOtherFieldAlone) {
    std::vector<IPin*> source = Source("red288.avi", "-f lavfi -i color=c=red:s=352x288:r=25 -t 0.08 "
                                                     "-c:v rawvideo -pix_fmt yuyv422");
    ASSERT_EQ(source.size(), 1u);
    IBaseFilter* scaler = Scaler(source[0], {{7, 100}, {12, 1}, {3, 720}, {4, 576}, {10, 720}, {11, 576}});
    Capture* sink = Sink();
    ASSERT_EQ(Connect(Pin(scaler, PINDIR_OUTPUT), sink), S_OK);
    EXPECT_TRUE(IsEqualGUID(sink->Type().subtype, MEDIASUBTYPE_I420));
    RunToCompletion("red288");
    const size_t frame = 720 * 576 * 3 / 2;
    ASSERT_EQ(sink->bytes.size(), 2 * frame);
    int worst = 0;
    for (size_t f = 0; f < 2; ++f) {
        for (size_t plane : {720 * 576, 720 * 576 * 5 / 4}) {
            for (size_t line = 0; line < 288; ++line) {
                const uint8_t* row = &sink->bytes[f * frame + plane + line * 360];
                for (int x = 0; x < 360; ++x) worst = std::max(worst, std::abs(row[x] - row[180]));
            }
        }
    }
    EXPECT_LE(worst, 2);
    RemoveAll();
}

// A frame the picture fills: as it came when nothing is to be done (I420 in and out, no setting), else scaled
// over every pixel of the frame as ffmpeg's scale does (nothing left of what the buffer held before).
TEST_F(VideoSink, ScalerFillingTheFrameWritesEveryPixel) {
    const struct {
        LONG width, height;  // of the scaled picture and the frame; 0: the input's
        const char* reference;
    } cases[] = {{0, 0, "null"}, {128, 96, "scale=128:96"}, {48, 32, "scale=48:32"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        std::vector<IPin*> source =
            Source("fill.avi", "-f lavfi -i testsrc2=size=64x48:rate=25 -t 0.2 -c:v rawvideo -pix_fmt yuv420p");
        ASSERT_EQ(source.size(), 1u);
        IBaseFilter* scaler = Scaler(source[0], {});
        if (c.width) Set<IVideoScalerSettings>(scaler, {{3, c.width}, {4, c.height}, {10, c.width}, {11, c.height}});
        Capture* sink = Sink();
        ASSERT_EQ(Connect(Pin(scaler, PINDIR_OUTPUT), sink), S_OK);
        EXPECT_TRUE(IsEqualGUID(sink->Type().subtype, MEDIASUBTYPE_I420));
        RunToCompletion(c.reference);
        const std::string path = mt::ScratchPath("fill.avi");
        mt::Run("ffmpeg -v error -y -i '" + path + "' -vf " + c.reference + " -pix_fmt yuv420p -f rawvideo '" + path +
                ".ref'");
        const auto expected = mt::ReadFileBytes(path + ".ref");
        ASSERT_EQ(sink->bytes.size(), expected.size());
        if (!c.width) {
            EXPECT_TRUE(sink->bytes == expected) << "the pictures as they came";
        } else {
            EXPECT_GE(mt::Psnr(expected.data(), sink->bytes.data(), expected.size()), 35.0);
        }
        ASSERT_EQ(sink->starts.size(), 5u);
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(sink->starts[i], static_cast<REFERENCE_TIME>(i) * 400000);
        RemoveAll();
    }
}

// Inputs at 23.976, 25 and 30 pictures per second come out at 25, one picture per 400000 units, as many as the
// input's length holds, each an input picture as it was, in order (at 25 every one once). Every input picture
// differs from every other.
TEST_F(VideoSink, VideoResamplerRestampsEveryFrameTime) {
    for (const char* rate : {"24000/1001", "30", "25"}) {
        SCOPED_TRACE(rate);
        const std::string file = std::string("steps") + (rate[0] == '2' && rate[1] == '4' ? "2397" : rate) + ".avi";
        std::vector<IPin*> source =
            Source(file, std::string("-f lavfi -i color=c=black:size=32x24:rate=") + rate +
                             " -t 2 -vf geq=lum='mod(N*5+X\\,256)':cb=128:cr=128 -c:v rawvideo -pix_fmt yuyv422");
        ASSERT_EQ(source.size(), 1u);
        const double seconds =
            Probe("-show_entries format=duration '" + mt::ScratchPath(file) + "'").at("duration").at(0);
        const std::string path = mt::ScratchPath(file);
        mt::Run("ffmpeg -v error -y -i '" + path + "' -fps_mode passthrough -f rawvideo '" + path + ".yuyv'");
        const auto pictures = mt::ReadFileBytes(path + ".yuyv");
        const size_t bytes = 32 * 24 * 2;
        IBaseFilter* resampler = Make(CVideoResampler::CreateInstance, u"Video Resampler");
        auto* settings = Ask<IVideoResamplerSettings>(resampler, IID_IVideoResamplerSettings);
        EXPECT_EQ(settings->SetFrameTime(0), E_INVALIDARG);
        EXPECT_EQ(settings->SetFrameTime(400000), S_OK);
        settings->Release();
        ASSERT_EQ(Connect(source[0], resampler), S_OK);
        Capture* sink = Sink();
        ASSERT_EQ(Connect(Pin(resampler, PINDIR_OUTPUT), sink), S_OK);
        EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(sink->Type().pbFormat)->AvgTimePerFrame, 400000);
        RunToCompletion(rate);
        EXPECT_NEAR(static_cast<double>(sink->starts.size()), seconds * 25, 1.0);
        for (size_t i = 0; i < sink->starts.size(); ++i) {
            ASSERT_EQ(sink->starts[i], static_cast<REFERENCE_TIME>(i) * 400000) << i;
        }
        ASSERT_EQ(sink->bytes.size(), sink->starts.size() * bytes);
        size_t from = 0;
        for (size_t i = 0; i < sink->starts.size(); ++i) {
            const auto out = sink->bytes.begin() + static_cast<std::ptrdiff_t>(i * bytes);
            while (from * bytes < pictures.size() &&
                   !std::equal(out, out + static_cast<std::ptrdiff_t>(bytes),
                               pictures.begin() + static_cast<std::ptrdiff_t>(from * bytes))) {
                ++from;
            }
            ASSERT_LT(from * bytes, pictures.size()) << "picture " << i << " is no later input picture";
            if (rate[1] == '5') { EXPECT_EQ(from, i); }
        }
        RemoveAll();
    }
}

// 16 x 16 RGB24 pictures that carry their number in their first bytes, `frameTime` apart.
constexpr LONG kSmallPicture = 16 * 16 * 3;
CMediaType SmallPictures(REFERENCE_TIME frameTime) {
    CMediaType type;
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(&MEDIASUBTYPE_RGB24);
    type.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER v{};
    v.AvgTimePerFrame = frameTime;
    v.bmiHeader.biSize = sizeof v.bmiHeader;
    v.bmiHeader.biWidth = v.bmiHeader.biHeight = 16;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = 24;
    v.bmiHeader.biSizeImage = kSmallPicture;
    type.SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v);
    type.SetSampleSize(kSmallPicture);
    return type;
}

// Pictures onto the 29.97 target's instants, each instant showing the picture nearest it (the last such where two
// are nearest the same instant):
// - 29.97 pictures stamped in 100 ns units rounded from a 90 kHz clock (a program stream's), whose run starts half
//   an output picture off the instants: each lies just after an edge, by less than the instants' own time drifts
//   where it is rounded (333667 for 333666.67), and still takes an instant of its own, in order, over ten minutes;
// - 30 pictures a second (a phone's): the first to give its instant up is the one a player drops, 500 pictures in,
//   and the pictures after it are not shown a picture late for tens of instants.
TEST_F(VideoSink, VideoResamplerShowsThePictureNearestEachInstant) {
    struct Case {
        const char* name;
        int pictures;
        REFERENCE_TIME (*start)(int k);
    };
    const Case cases[] = {
        {"29.97 half off", 18000, [](int k) -> REFERENCE_TIME { return 166834 + std::llround(k * 1001 * 1e7 / 30000); }},
        {"30 on 29.97", 600, [](int k) -> REFERENCE_TIME { return std::llround(k * 1e7 / 30); }},
    };
    constexpr LONG kBytes = kSmallPicture;
    constexpr double kOutput = 30000.0 / 1001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CMediaType type = SmallPictures(c.start(1) - c.start(0));
        auto* source = new filter_test::HandSource(type, kBytes, 4);
        source->AddRef();
        Add(source, u"Hand");
        IBaseFilter* resampler = Make(CVideoResampler::CreateInstance, u"Video Resampler");
        auto* settings = Ask<IVideoResamplerSettings>(resampler, IID_IVideoResamplerSettings);
        EXPECT_EQ(settings->SetFrameTime(333667), S_OK);
        settings->Release();
        ASSERT_EQ(graph->ConnectDirect(&source->pin, Pin(resampler, PINDIR_INPUT), nullptr), S_OK);
        Capture* sink = Sink();
        ASSERT_EQ(graph->ConnectDirect(Pin(resampler, PINDIR_OUTPUT), Pin(sink, PINDIR_INPUT), nullptr), S_OK);
        ASSERT_EQ(control->Pause(), S_OK);
        // Each picture carries its number; the instant nearest it is counted from its time in seconds.
        std::map<long, int> nearest;
        for (int k = 0; k < c.pictures; ++k) {
            const REFERENCE_TIME start = c.start(k);
            std::vector<uint8_t> picture(kBytes);
            picture[0] = static_cast<uint8_t>(k);
            picture[1] = static_cast<uint8_t>(k >> 8);
            ASSERT_EQ(source->pin.Send(picture.data(), kBytes, start, c.start(k + 1)), S_OK) << k;
            nearest[std::lround(start / 1e7 * kOutput)] = k;
        }
        source->pin.DeliverEndOfStream();
        control->Stop();
        ASSERT_EQ(sink->starts.size(), nearest.size());
        ASSERT_EQ(sink->bytes.size(), nearest.size() * kBytes);
        size_t i = 0;
        for (const auto& [instant, k] : nearest) {
            EXPECT_EQ(sink->starts[i], instant * REFERENCE_TIME{333667}) << "instant " << instant;
            EXPECT_EQ(sink->bytes[i * kBytes] | sink->bytes[i * kBytes + 1] << 8, k) << "instant " << instant;
            ++i;
        }
        RemoveAll();
    }
}

// A stream that ends with an edit's cut: the first piece's last picture is cut a few milliseconds after it starts and
// the next piece's only picture follows, both nearest the same instant. The last picture shows in the one before's
// place, for as long as that one would have shown had it been the last (by their spacing alone the pictures ended
// before the instant both fall on, and neither showed).
TEST_F(VideoSink, VideoResamplerShowsALastPictureThatTakesTheInstantOfTheOneBefore) {
    constexpr LONG kBytes = kSmallPicture;
    constexpr REFERENCE_TIME kInput = UNITS / 12, kOutput = 400000;
    const CMediaType type = SmallPictures(kInput);
    // Which picture each output instant shows, for pictures at these starts.
    const auto run = [&](const std::vector<REFERENCE_TIME>& starts) {
        auto* source = new filter_test::HandSource(type, kBytes, 4);
        source->AddRef();
        Add(source, u"Hand");
        IBaseFilter* resampler = Make(CVideoResampler::CreateInstance, u"Video Resampler");
        auto* settings = Ask<IVideoResamplerSettings>(resampler, IID_IVideoResamplerSettings);
        EXPECT_EQ(settings->SetFrameTime(kOutput), S_OK);
        settings->Release();
        EXPECT_EQ(graph->ConnectDirect(&source->pin, Pin(resampler, PINDIR_INPUT), nullptr), S_OK);
        Capture* sink = Sink();
        EXPECT_EQ(graph->ConnectDirect(Pin(resampler, PINDIR_OUTPUT), Pin(sink, PINDIR_INPUT), nullptr), S_OK);
        EXPECT_EQ(control->Pause(), S_OK);
        for (size_t k = 0; k < starts.size(); ++k) {
            std::vector<uint8_t> picture(kBytes);
            picture[0] = static_cast<uint8_t>(k);
            EXPECT_EQ(source->pin.Send(picture.data(), kBytes, starts[k], starts[k] + kInput), S_OK) << k;
        }
        source->pin.DeliverEndOfStream();
        control->Stop();
        std::map<REFERENCE_TIME, int> shown;
        for (size_t i = 0; i < sink->starts.size(); ++i) shown[sink->starts[i] / kOutput] = sink->bytes[i * kBytes];
        RemoveAll();
        return shown;
    };
    std::vector<REFERENCE_TIME> starts;
    for (int k = 0; k < 27; ++k) starts.push_back(k * kInput);
    std::map<REFERENCE_TIME, int> expected = run(starts);
    ASSERT_FALSE(expected.empty());
    // The same stream with a last picture 3.3 ms after picture 26 (cut there): it takes picture 26's instants.
    for (auto& [instant, picture] : expected) picture = picture == 26 ? 27 : picture;
    starts.push_back(starts.back() + 33000);
    const std::map<REFERENCE_TIME, int> shown = run(starts);
    EXPECT_EQ(shown, expected) << "instants shown: " << shown.size() << ", expected " << expected.size();
    EXPECT_EQ(expected.rbegin()->second, 27);
}

// Recordings joined where the pictures meet the join before the sound, whose recording before outlasted its
// pictures by a second (or by three: a move longer than the pictures may wait): the sound's break moves the next
// recording's run that much later, after the first pictures of it were placed (one, four, or all of them before the
// pictures end), as threads let them come. Those pictures show with their run, the last picture before them held
// until then; the next recording's pictures follow them as they are stamped.
TEST_F(VideoSink, VideoResamplerShowsARunsFirstPicturesWhereTheSoundMovedTheRun) {
    constexpr LONG kBytes = kSmallPicture;
    constexpr REFERENCE_TIME kPicture = 400000, kClock = 3600 * UNITS;
    const CMediaType type = SmallPictures(kPicture);
    // Held over or repeated; the picture after which the sound's break comes; the instant where the sound before
    // ends, and the next recording's run with it.
    struct Case {
        bool holdOver;
        int soundAfter;
        int due;
    };
    const Case cases[] = {{false, 10, 35}, {true, 10, 35}, {false, 13, 35}, {true, 13, 35},
                          {false, 19, 35}, {true, 19, 35}, {false, 13, 85}, {true, 13, 85}};
    for (const auto& [holdOver, soundAfter, soundDue] : cases) {
        SCOPED_TRACE(std::string(holdOver ? "held over" : "repeated") + ", sound after picture " +
                     std::to_string(soundAfter) + ", due at instant " + std::to_string(soundDue));
        auto* source = new filter_test::HandSource(type, kBytes, 4);
        source->AddRef();
        Add(source, u"Hand");
        IBaseFilter* resampler = Make(CVideoResampler::CreateInstance, u"Video Resampler");
        auto* settings = Ask<IVideoResamplerSettings>(resampler, IID_IVideoResamplerSettings);
        EXPECT_EQ(settings->SetFrameTime(kPicture), S_OK);
        EXPECT_EQ(settings->SetHoldOver(holdOver), S_OK);
        settings->Release();
        auto runs = std::make_shared<SharedRuns>();
        auto* share = Ask<ISharedRuns>(resampler, IID_ISharedRuns);
        EXPECT_EQ(share->ShareRuns(runs), S_OK);
        share->Release();
        ASSERT_EQ(graph->ConnectDirect(&source->pin, Pin(resampler, PINDIR_INPUT), nullptr), S_OK);
        Capture* sink = Sink();
        ASSERT_EQ(graph->ConnectDirect(Pin(resampler, PINDIR_OUTPUT), Pin(sink, PINDIR_INPUT), nullptr), S_OK);
        ASSERT_EQ(control->Pause(), S_OK);
        // Ten pictures, then ten of a recording whose clock starts an hour on; its sound, stamped with its first
        // picture, meets the join after picture `soundAfter`, due where the sound before ends.
        for (int k = 0; k < 20; ++k) {
            const REFERENCE_TIME start = k < 10 ? k * kPicture : kClock + (k - 10) * kPicture;
            std::vector<uint8_t> picture(kBytes);
            picture[0] = static_cast<uint8_t>(k);
            ASSERT_EQ(source->pin.Send(picture.data(), kBytes, start, start + kPicture), S_OK) << k;
            if (k == soundAfter) runs->Break(SharedRuns::kSound, kClock, soundDue * kPicture, 0);
        }
        source->pin.DeliverEndOfStream();
        control->Stop();
        // Instant by instant: which picture shows (-1: none, a slot held over).
        std::map<REFERENCE_TIME, int> shown;
        for (size_t i = 0; i < sink->starts.size(); ++i) shown[sink->starts[i] / kPicture] = sink->bytes[i * kBytes];
        for (REFERENCE_TIME instant = 0; instant < soundDue + 10; ++instant) {
            const int due = instant < 10 ? static_cast<int>(instant)
                            : instant < soundDue ? 9
                                                 : static_cast<int>(instant) - soundDue + 10;
            const auto it = shown.find(instant);
            if (holdOver && instant > 9 && instant < soundDue) {
                EXPECT_TRUE(it == shown.end()) << "instant " << instant;
            } else {
                ASSERT_TRUE(it != shown.end()) << "instant " << instant;
                EXPECT_EQ(it->second, due) << "instant " << instant;
            }
        }
        EXPECT_EQ(shown.size(), holdOver ? 20u : static_cast<size_t>(soundDue) + 10);
        RemoveAll();
    }
}

// MPEG video and Layer II audio through the multiplexer into the maker's file writer: a program stream as the
// target asks (or the video elementary stream alone), which ffmpeg decodes without a word, about the size the bit
// rates give.
TEST_F(VideoSink, EncodersAndMultiplexerWriteTheProgramStreamTheTargetAsks) {
    const struct Case {
        const char* name;
        int width, height, rate;
        LONG bitRate, version;
        bool audio;
        const char* format;  // what ffprobe calls the file
        const char* video;
    } cases[] = {
        {"mpeg2.mpg", 720, 576, 48000, 6500000, 2, true, "mpeg", "mpeg2video"},
        {"mpeg1.mpg", 352, 288, 44100, 1150000, 1, true, "mpeg", "mpeg1video"},
        {"alone.m2v", 720, 576, 48000, 6500000, 2, false, "mpegvideo", "mpeg2video"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        std::vector<IPin*> source = Source(
            "raw" + size + ".avi",
            "-f lavfi -i testsrc2=size=" + size + ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=" +
                std::to_string(c.rate) + " -t 2 -vf noise=alls=12:allf=t+u -c:v rawvideo -pix_fmt yuv420p -ac 2 "
                "-c:a pcm_s16le");
        ASSERT_EQ(source.size(), 2u);
        IBaseFilter* encoder = Make(CMpegEncoder::CreateInstance, u"MPEG Encoder");
        Set<IMpegEncoderSettings>(encoder,
            {{1, c.bitRate}, {2, 13}, {3, 3}, {4, 25000}, {5, 1}, {6, c.version == 2}, {7, 10}, {9, c.version},
             {8, c.version == 2}, {11, 4}, {10, 1}, {12, 0}, {13, 0}});
        ASSERT_EQ(Connect(source[0], encoder), S_OK);
        const std::string out = mt::ScratchPath(c.name);
        IBaseFilter* writer = Make(COxelFileWriter::CreateInstance, u"FileWriter");
        SetFile(writer, out);
        if (c.audio) {
            IBaseFilter* layer2 = Make(CMpegAudioCompressor::CreateInstance, u"MPEG Audio Compressor");
            Set<IMpegAudioEncoderSettings>(layer2, {{1, 192000}, {2, 1}});
            ASSERT_EQ(Connect(source[1], layer2), S_OK);
            IBaseFilter* mux = Make(COxelMultiplexor::CreateInstance, u"OXEL MPEG Multiplexor");
            ASSERT_EQ(Connect(Pin(encoder, PINDIR_OUTPUT), mux, 0), S_OK);
            ASSERT_EQ(Connect(Pin(layer2, PINDIR_OUTPUT), mux, 1), S_OK);
            ASSERT_EQ(Connect(Pin(mux, PINDIR_OUTPUT), writer), S_OK);
        } else {
            ASSERT_EQ(Connect(Pin(encoder, PINDIR_OUTPUT), writer), S_OK);
        }
        RunToCompletion(c.name);
        RemoveAll();
        const auto p = ProbeText("-show_entries format=format_name,duration:stream=codec_name,width,height,"
                                 "r_frame_rate,sample_rate,bit_rate '" + out + "'");
        EXPECT_EQ(p.at("format_name").at(0), c.format);
        EXPECT_EQ(p.at("codec_name").at(0), c.video);
        EXPECT_EQ(p.at("width").at(0), std::to_string(c.width));
        EXPECT_EQ(p.at("height").at(0), std::to_string(c.height));
        EXPECT_EQ(p.at("r_frame_rate").at(0), "25/1");
        if (c.audio) {
            ASSERT_EQ(p.at("codec_name").size(), 2u);
            EXPECT_EQ(p.at("codec_name").at(1), "mp2");
            EXPECT_EQ(p.at("sample_rate").at(0), std::to_string(c.rate));
            EXPECT_EQ(p.at("bit_rate").back(), "192000");
        }
        EXPECT_EQ(DecodeErrors(out), "");
        const double bytes = static_cast<double>(mt::ReadFileBytes(out).size());
        const double expected = (c.bitRate + (c.audio ? 192000 : 0)) * 2.0 / 8;
        EXPECT_NEAR(bytes / expected, 1.0, 0.15) << bytes << " bytes";
    }
}

// DV from the DV encoder and PCM through the AVI multiplexer into the system file writer: the legacy index only
// with the compatibility index on, and with a master stream the other stream lasts as long as it.
TEST_F(VideoSink, AviMuxWritesDvAndPcmWithTheIndexAndMasterAsked) {
    // 6 s of pictures, 6.05 s of sound that its stream header times as 6 s (a clock running off by less than 1 %:
    // its 48000 samples a second take 1/48400 s each): the master stream decides how long the file says it is.
    const std::string made = mt::ScratchPath("dvsource.avi");
    mt::MakeMedia(made, "-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                        "-t 6.05 -vf trim=duration=6 -c:v rawvideo -pix_fmt yuyv422 -ac 2 -c:a pcm_s16le -f avi");
    std::vector<uint8_t> bytes = mt::ReadFileBytes(made);
    const std::string strh = "strh";
    const auto video = std::search(bytes.begin(), bytes.end(), strh.begin(), strh.end());
    const auto sound = std::search(video + 4, bytes.end(), strh.begin(), strh.end());
    ASSERT_NE(sound, bytes.end());
    const size_t rate = static_cast<size_t>(sound - bytes.begin()) + 8 + 24;  // dwRate, over dwScale 1
    ASSERT_EQ(bytes[rate] | bytes[rate + 1] << 8 | bytes[rate + 2] << 16, 48000);
    for (int k = 0; k < 4; ++k) bytes[rate + k] = static_cast<uint8_t>(48400 >> (8 * k));
    const std::string drifting = mt::ScratchPath("dvsource_drifting.avi");
    mt::WriteFileBytes(drifting, bytes);
    for (const bool compatibility : {false, true}) {
        SCOPED_TRACE(compatibility ? "compatibility index" : "no compatibility index");
        // The scaler brings the small pictures to the DV frame.
        std::vector<IPin*> source = Split(drifting);
        ASSERT_EQ(source.size(), 2u);
        IBaseFilter* scaler = Scaler(source[0], {{3, 720}, {4, 576}, {10, 720}, {11, 576}, {12, 1}});
        IBaseFilter* dv = Make(CDvVideoEncoder::CreateInstance, u"MS DV Encoder");
        auto* enc = Ask<IDVEnc>(dv, IID_IDVEnc);
        DVINFO info{};
        EXPECT_EQ(enc->put_IFormatResolution(DVENCODERVIDEOFORMAT_PAL, DVENCODERFORMAT_DVSD, DVENCODERRESOLUTION_720x480,
                                             FALSE, &info),
                  S_OK);
        EXPECT_EQ(enc->put_IFormatResolution(DVENCODERVIDEOFORMAT_PAL, DVENCODERFORMAT_DVHD, DVENCODERRESOLUTION_720x480,
                                             FALSE, &info),
                  E_INVALIDARG);
        enc->Release();
        ASSERT_EQ(Connect(Pin(scaler, PINDIR_OUTPUT), dv), S_OK);
        IBaseFilter* mux = Make(CAviMux::CreateInstance, u"AVI Mux");
        EXPECT_EQ(Outputs(mux).size(), 1u);
        ASSERT_EQ(Connect(Pin(dv, PINDIR_OUTPUT), mux, 0), S_OK);
        ASSERT_EQ(Connect(source[1], mux, 1), S_OK) << "a new input once the first is connected";
        auto* config = Ask<IConfigAviMux>(mux, IID_IConfigAviMux);
        EXPECT_EQ(config->SetOutputCompatibilityIndex(compatibility), S_OK);
        EXPECT_EQ(config->SetMasterStream(1), S_OK);
        config->Release();
        IMediaSeeking* seeking = Ask<IMediaSeeking>(mux, IID_IMediaSeeking);
        LONGLONG length = 0, longest = 0;
        EXPECT_EQ(seeking->GetDuration(&length), S_OK);
        for (IPin* pin : source) {
            IMediaSeeking* s = nullptr;
            LONGLONG d = 0;
            if (pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s)) == S_OK) {
                if (s->GetDuration(&d) == S_OK) longest = std::max(longest, d);
                s->Release();
            }
        }
        EXPECT_GT(longest, 0);
        EXPECT_EQ(length, longest) << "the longest stream upstream";
        seeking->Release();
        const std::string out = mt::ScratchPath(compatibility ? "dv_index.avi" : "dv_noindex.avi");
        IBaseFilter* writer = Make(CFileWriter::CreateInstance, u"FileWriter");
        SetFile(writer, out);
        ASSERT_EQ(graph->ConnectDirect(Outputs(mux)[0], Pin(writer, PINDIR_INPUT), nullptr), S_OK);
        RunToCompletion(out);
        RemoveAll();

        const auto p = ProbeText("-show_entries stream=codec_name,width,height,sample_rate,duration:format=duration '" +
                                 out + "'");
        ASSERT_EQ(p.at("codec_name").size(), 2u);
        EXPECT_EQ(p.at("codec_name")[0], "dvvideo");
        EXPECT_EQ(p.at("codec_name")[1], "pcm_s16le");
        EXPECT_EQ(p.at("width").at(0), "720");
        EXPECT_EQ(p.at("height").at(0), "576");
        EXPECT_EQ(p.at("sample_rate").at(0), "48000");
        const auto sizes = Probe("-select_streams v -show_entries packet=size '" + out + "'").at("size");
        EXPECT_EQ(sizes.size(), 150u);
        EXPECT_TRUE(std::all_of(sizes.begin(), sizes.end(), [](double s) { return s == 144000; }));
        // The audio is the master: the video's rate is set so that its 150 pictures last the sound's 6.05 s.
        ASSERT_EQ(p.at("duration").size(), 2u);  // the video stream's and the file's
        EXPECT_NEAR(std::stod(p.at("duration")[0]), 6.05, 0.001);
        EXPECT_NEAR(std::stod(p.at("duration")[1]), 6.05, 0.001);
        const std::vector<std::string> chunks = RiffChunks(mt::ReadFileBytes(out));
        EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "idx1"), compatibility ? 1 : 0);
        EXPECT_EQ(DecodeErrors(out), "");
    }
}

// The AVI Mux hands the writer its file in whole buffers: bytes that follow each other fill one sample before the
// next begins (a sample per flush of the library's writing buffer was seven times as many), and the samples
// laid at their places are the file, DV frames and sound whole.
TEST_F(VideoSink, AviMuxGathersItsFileIntoWholeBuffers) {
    std::vector<IPin*> source = Source("gathered_source.avi",
                                       "-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i "
                                       "sine=frequency=440:sample_rate=48000 -t 2 -c:v rawvideo -pix_fmt yuyv422 "
                                       "-ac 2 -c:a pcm_s16le");
    ASSERT_EQ(source.size(), 2u);
    IBaseFilter* scaler = Scaler(source[0], {{3, 720}, {4, 576}, {10, 720}, {11, 576}, {12, 1}});
    IBaseFilter* dv = Make(CDvVideoEncoder::CreateInstance, u"MS DV Encoder");
    ASSERT_EQ(Connect(Pin(scaler, PINDIR_OUTPUT), dv), S_OK);
    IBaseFilter* mux = Make(CAviMux::CreateInstance, u"AVI Mux");
    ASSERT_EQ(Connect(Pin(dv, PINDIR_OUTPUT), mux, 0), S_OK);
    ASSERT_EQ(Connect(source[1], mux, 1), S_OK);
    Capture* sink = Sink();
    ASSERT_EQ(graph->ConnectDirect(Outputs(mux)[0], Pin(sink, PINDIR_INPUT), nullptr), S_OK);
    RunToCompletion("gathered.avi");

    ASSERT_EQ(sink->starts.size(), static_cast<size_t>(sink->samples)) << "every sample says where it goes";
    std::vector<uint8_t> file;
    size_t taken = 0;
    REFERENCE_TIME longest = 0;
    for (size_t i = 0; i < sink->starts.size(); ++i) {
        const auto at = static_cast<size_t>(sink->starts[i]), n = static_cast<size_t>(sink->stops[i] - sink->starts[i]);
        ASSERT_LE(taken + n, sink->bytes.size());
        file.resize(std::max(file.size(), at + n));
        std::copy_n(sink->bytes.begin() + static_cast<long>(taken), n, file.begin() + static_cast<long>(at));
        taken += n;
        longest = std::max(longest, sink->stops[i] - sink->starts[i]);
    }
    EXPECT_EQ(taken, sink->bytes.size());
    EXPECT_GE(longest, 256 * 1024) << "the buffers the mux asks for";
    int cut = 0;  // samples cut short though the next one continues them
    for (size_t i = 0; i + 1 < sink->starts.size(); ++i) {
        cut += sink->starts[i + 1] == sink->stops[i] && sink->stops[i] - sink->starts[i] < longest;
    }
    EXPECT_EQ(cut, 0) << "of " << sink->samples << " samples";
    RemoveAll();

    const std::string out = mt::ScratchPath("gathered.avi");
    mt::WriteFileBytes(out, file);
    const auto sizes = Probe("-select_streams v -show_entries packet=size '" + out + "'").at("size");
    EXPECT_EQ(sizes.size(), 50u);
    EXPECT_TRUE(std::all_of(sizes.begin(), sizes.end(), [](double s) { return s == 144000; }));
    const auto sound = Probe("-select_streams a -show_entries packet=size '" + out + "'").at("size");
    EXPECT_EQ(std::accumulate(sound.begin(), sound.end(), 0.0), 2 * 48000 * 4);
    EXPECT_EQ(DecodeErrors(out), "");
}

// The DV encoder's pictures as ffmpeg decodes its frames, against the pictures it was given: an I420 picture goes
// to the engine in the sample it came in, a YUY2 one through a conversion; either way each plane is where the
// engine expects it (Cb and Cr not exchanged, lines not shifted) and every picture gives one frame.
TEST_F(VideoSink, DvEncoderCodesThePicturesItIsGivenWhateverTheirLayout) {
    const std::string reference = mt::ScratchPath("dvenc_ref.yuv");
    const std::string pictures = "-f lavfi -i testsrc2=size=720x576:rate=25 -t 0.2";
    mt::MakeMedia(reference, pictures + " -pix_fmt yuv420p -f rawvideo");
    const std::vector<uint8_t> original = mt::ReadFileBytes(reference);
    constexpr size_t kLuma = 720 * 576, kChroma = kLuma / 4, kPicture = kLuma + 2 * kChroma;
    ASSERT_EQ(original.size(), 5 * kPicture);
    for (const char* layout : {"yuv420p", "yuyv422"}) {
        SCOPED_TRACE(layout);
        std::vector<IPin*> source =
            Source(std::string("dvenc_") + layout + ".avi", pictures + " -c:v rawvideo -pix_fmt " + layout);
        ASSERT_EQ(source.size(), 1u);
        IBaseFilter* dv = Make(CDvVideoEncoder::CreateInstance, u"MS DV Encoder");
        ASSERT_EQ(Connect(source[0], dv), S_OK);
        Capture* sink = Sink();
        ASSERT_EQ(graph->ConnectDirect(Pin(dv, PINDIR_OUTPUT), Pin(sink, PINDIR_INPUT), nullptr), S_OK);
        RunToCompletion(layout);
        const std::string coded = mt::ScratchPath(std::string("dvenc_") + layout + ".dv");
        mt::WriteFileBytes(coded, sink->bytes);
        RemoveAll();
        ASSERT_EQ(sink->bytes.size(), 5u * 144000);
        const std::string decoded = coded + ".yuv";
        ASSERT_EQ(mt::Run("ffmpeg -v error -y -f dv -i '" + coded + "' -pix_fmt yuv420p -f rawvideo '" + decoded +
                          "' 2>&1")
                      .exitCode,
                  0);
        const std::vector<uint8_t> back = mt::ReadFileBytes(decoded);
        ASSERT_EQ(back.size(), original.size());
        for (size_t at = 0; at < back.size(); at += kPicture) {
            EXPECT_GT(mt::Psnr(&back[at], &original[at], kLuma), 38.0) << "Y of picture " << at / kPicture;
            for (size_t plane = kLuma; plane < kPicture; plane += kChroma) {
                EXPECT_GT(mt::Psnr(&back[at + plane], &original[at + plane], kChroma), 32.0)
                    << (plane == kLuma ? "Cb" : "Cr") << " of picture " << at / kPicture;
            }
        }
    }
}

// MPEG-4 (the category's compressor) and MP42 (the fallback) with MP3 or Layer II sound: AVIs ffmpeg decodes
// without a word, as long as their source.
TEST_F(VideoSink, Mpeg4CompressorsWriteAvisFfmpegDecodes) {
    const struct {
        Factory compressor;
        const char* codec;
        bool mp3;
    } cases[] = {{CMpeg4Compressor::CreateMpeg4, "mpeg4", true}, {CMpeg4Compressor::CreateMp42, "msmpeg4v2", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        std::vector<IPin*> source = Source("m4source.avi",
                                           "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i "
                                           "sine=frequency=440:sample_rate=44100 -t 1 -c:v rawvideo -pix_fmt yuv420p "
                                           "-ac 2 -c:a pcm_s16le");
        ASSERT_EQ(source.size(), 2u);
        IBaseFilter* compressor = Make(c.compressor, u"MPEG4 Codec");
        ASSERT_EQ(Connect(source[0], compressor), S_OK);
        IBaseFilter* audio = c.mp3 ? Make(CMp3Encoder::CreateInstance, u"MPEG Layer III Audio Compressor")
                                   : Make(CMpegAudioCompressor::CreateInstance, u"MPEG Layer II Audio Compressor");
        if (c.mp3) {
            Set<IMp3EncoderSettings>(audio, {{1, 128000}});
        } else {
            Set<IMpegAudioEncoderSettings>(audio, {{1, 192000}});
        }
        ASSERT_EQ(Connect(source[1], audio), S_OK);
        IBaseFilter* mux = Make(CAviMux::CreateInstance, u"AVI Mux");
        ASSERT_EQ(Connect(Pin(compressor, PINDIR_OUTPUT), mux, 0), S_OK);
        ASSERT_EQ(Connect(Pin(audio, PINDIR_OUTPUT), mux, 1), S_OK);
        const std::string out = mt::ScratchPath(std::string(c.codec) + ".avi");
        IBaseFilter* writer = Make(CFileWriter::CreateInstance, u"FileWriter");
        SetFile(writer, out);
        ASSERT_EQ(graph->ConnectDirect(Outputs(mux)[0], Pin(writer, PINDIR_INPUT), nullptr), S_OK);
        RunToCompletion(out);
        RemoveAll();
        const auto p = ProbeText("-show_entries stream=codec_name,width,height,duration:format=duration '" + out + "'");
        ASSERT_EQ(p.at("codec_name").size(), 2u);
        EXPECT_EQ(p.at("codec_name")[0], c.codec);
        EXPECT_EQ(p.at("codec_name")[1], c.mp3 ? "mp3" : "mp2");
        EXPECT_EQ(p.at("width").at(0), "352");
        EXPECT_EQ(p.at("height").at(0), "288");
        EXPECT_NEAR(std::stod(p.at("duration").at(0)), 1.0, 0.04);
        EXPECT_EQ(DecodeErrors(out), "");
    }
}

// Bad types are refused at connection; a stream ended early still leaves a file ffmpeg reads.
TEST_F(VideoSink, RefusesBadTypesAndEndsFilesCleanlyWhenStopped) {
    std::vector<IPin*> source = Source("odd.avi", "-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i "
                                                  "sine=frequency=440:sample_rate=22050 -t 1 -c:v mjpeg -ac 1 "
                                                  "-c:a pcm_s16le");
    ASSERT_EQ(source.size(), 2u);
    const struct {
        Factory create;
        int pin;  // which source output it must refuse
    } refusals[] = {{CVideoScaler::CreateInstance, 0},        {CMpegEncoder::CreateInstance, 0},
                    {CMpegAudioCompressor::CreateInstance, 1}, {CDvVideoEncoder::CreateInstance, 0},
                    {CMpeg4Compressor::CreateMpeg4, 0},        {COxelMultiplexor::CreateInstance, 1}};
    for (const auto& r : refusals) {
        IBaseFilter* f = Make(r.create, u"Refuser");
        EXPECT_TRUE(FAILED(Connect(source[static_cast<size_t>(r.pin)], f))) << r.pin;
        graph->RemoveFilter(f);
    }
    RemoveAll();

    // Stopped after a moment: what was written is a valid AVI.
    source = Source("long.avi", "-f lavfi -i testsrc2=size=352x288:rate=25 -t 3 -c:v rawvideo -pix_fmt yuv420p");
    IBaseFilter* compressor = Make(CMpeg4Compressor::CreateMpeg4, u"MPEG4 Codec");
    ASSERT_EQ(Connect(source[0], compressor), S_OK);
    IBaseFilter* mux = Make(CAviMux::CreateInstance, u"AVI Mux");
    ASSERT_EQ(Connect(Pin(compressor, PINDIR_OUTPUT), mux, 0), S_OK);
    const std::string out = mt::ScratchPath("stopped.avi");
    IBaseFilter* writer = Make(CFileWriter::CreateInstance, u"FileWriter");
    SetFile(writer, out);
    ASSERT_EQ(graph->ConnectDirect(Outputs(mux)[0], Pin(writer, PINDIR_INPUT), nullptr), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    Sleep(300);
    control->Stop();
    RemoveAll();
    EXPECT_EQ(mt::Run("ffprobe -v error '" + out + "'").exitCode, 0);
}

// The sink side's stand-ins exist while registered; the category lists the MPEG-4 compressor and the device
// enumerator binds it, the MP42 compressor is a registered filter of that name; unregistered, they are gone.
TEST(VideoSinkRegistration, FoundOnlyWhileRegistered) {
    CoInitialize(nullptr);
    auto regsvr = [](bool unregister, std::initializer_list<const char*> libraries) {
        for (const char* library : libraries) {
            const auto r = mt::Run("'" + mt::BinPath("regsvr") + "' " + (unregister ? "-u " : "") + "'" +
                                   mt::BinPath(library) + "'");
            ASSERT_EQ(r.exitCode, 0) << r.output;
        }
    };
    regsvr(false, {"quartz.so"});
    ICreateDevEnum* devenum = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                               reinterpret_cast<void**>(&devenum)),
              S_OK);
    const CLSID* classes[] = {&CLSID_VideoScaler,     &CLSID_VideoResampler, &CLSID_MpegEncoder,
                              &CLSID_MpegAudioCompressor, &CLSID_OxelMultiplexor, &CLSID_AviDest,
                              &CLSID_DVVideoEnc,     &CLSID_Mpeg4Compressor, &CLSID_Mp42Compressor};
    for (bool registered : {true, false}) {
        regsvr(!registered, {"oxelEncode.so", "vfwcodecs.so", "qmedia.so"});
        for (const CLSID* clsid : classes) {
            IBaseFilter* f = nullptr;
            EXPECT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f)),
                      registered ? S_OK : REGDB_E_CLASSNOTREG)
                << win32::GuidToString(*clsid);
            if (f) f->Release();
        }
        IEnumMoniker* e = nullptr;
        devenum->CreateClassEnumerator(CLSID_VideoCompressorCategory, &e, 0);
        if (registered) {
            ASSERT_NE(e, nullptr);
            IMoniker* m = nullptr;
            ASSERT_EQ(e->Next(1, &m, nullptr), S_OK);
            IBaseFilter* f = nullptr;
            EXPECT_EQ(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&f)), S_OK);
            if (f) f->Release();
            m->Release();
            e->Reset();
            const std::vector<std::u16string> names = Names(e);
            ASSERT_EQ(names.size(), 1u);
            std::string upper;
            for (char16_t ch : names[0]) upper += static_cast<char>(std::toupper(static_cast<int>(ch)));
            EXPECT_NE(upper.find("DIVX"), std::string::npos);
            EXPECT_NE(upper.find("CODEC"), std::string::npos);
            EXPECT_NE(upper.find("."), std::string::npos);
        } else {
            EXPECT_EQ(e, nullptr) << "the category is empty";
            if (e) e->Release();
        }
        e = nullptr;
        devenum->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &e, 0);
        const std::vector<std::u16string> filters = Names(e);
        EXPECT_EQ(std::count(filters.begin(), filters.end(), std::u16string(kMp42CompressorName)), registered ? 1 : 0);
    }
    devenum->Release();
    CoUninitialize();
}

}  // namespace
