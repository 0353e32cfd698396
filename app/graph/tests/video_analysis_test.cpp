// The video analysis of the converter's video targets: sequence headers (against ffprobe for every frame rate
// and aspect ratio ffmpeg writes), pin media types, the line rule and the scaler setup per target on a
// recording scaler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <map>
#include <vector>

#include "app/graph/outside_filters.h"
#include "app/graph/tests/graph_test_util.h"
#include "app/graph/video_graph.h"
#include "app/log.h"
#include "platform/dshow/mtype.h"
#include "testing/media.h"

using namespace graphtest;
namespace mt = mivo::testing;

namespace {

std::vector<BYTE> Header(std::initializer_list<int> bytes) {
    std::vector<BYTE> h;
    for (int b : bytes) h.push_back(static_cast<BYTE>(b));
    h.resize(16, 0);
    return h;
}

TEST(SequenceHeader, FieldsFromTheHeaderAndTheTables) {
    ClearLog();
    SequenceHeaderInfo info{};
    // 720 x 576, aspect 3, frame rate code 3, marker bit set.
    auto h = Header({0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0xFF, 0xFF, 0xE0});
    ASSERT_EQ(ParseMpegSequenceHeader(h.data(), &info), S_OK);
    EXPECT_EQ(info.width, 720);
    EXPECT_EQ(info.height, 576);
    EXPECT_EQ(info.aspectCode, 3);
    EXPECT_EQ(info.frameTime, 400000);
    EXPECT_EQ(info.framePeriod, 3600);
    EXPECT_TRUE(LogHas("AspectRatio: 0.7031 - 16:9, 625 line"));
    const struct {
        int code;
        HRESULT hr;
        int64_t frameTime;
    } cases[] = {{0x3C, S_OK, 333667},  // code 12 is read as 4
                 {0x3F, S_OK, 166833},  // 15 as 7
                 {0x30, E_FAIL, 0},     // no frame rate
                 {0x03, E_FAIL, 0}};    // no aspect ratio
    for (const auto& c : cases) {
        h[7] = static_cast<BYTE>(c.code);
        info = {};
        EXPECT_EQ(ParseMpegSequenceHeader(h.data(), &info), c.hr) << c.code;
        EXPECT_EQ(info.frameTime, c.frameTime) << c.code;
    }
    h[7] = 0x33;
    h[10] = 0xC0;  // the marker bit missing
    EXPECT_EQ(ParseMpegSequenceHeader(h.data(), &info), E_FAIL);
    h[10] = 0xE0;
    h[3] = 0xB5;
    EXPECT_EQ(ParseMpegSequenceHeader(h.data(), &info), E_FAIL);
}

// Every frame rate and both display aspect ratios ffmpeg writes, read from the streams' own headers, agree with
// what ffprobe says of them.
TEST(SequenceHeader, AgreesWithFfprobeOnWhatFfmpegWrites) {
    ASSERT_TRUE(mt::HaveTool("ffmpeg") && mt::HaveTool("ffprobe")) << "the oracles; scripts/deps installs them";
    const struct {
        const char* rate;
        const char* aspect;
    } cases[] = {{"24000/1001", "4:3"}, {"24", "16:9"}, {"25", "4:3"}, {"30000/1001", "16:9"}, {"30", "4:3"},
                 {"50", "16:9"},        {"60000/1001", "4:3"}, {"60", "16:9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string path = mt::ScratchPath(std::string("rate_") + std::to_string(std::hash<std::string>{}(c.rate)) +
                                                 ".m2v");
        mt::MakeMedia(path, std::string("-f lavfi -i testsrc2=size=64x48:rate=") + c.rate + " -frames:v 2 -aspect " +
                                c.aspect + " -c:v mpeg2video -f mpeg2video");
        const std::vector<uint8_t> es = mt::ReadFileBytes(path);
        ASSERT_GE(es.size(), 12u);
        SequenceHeaderInfo info{};
        ASSERT_EQ(ParseMpegSequenceHeader(es.data(), &info), S_OK);
        const auto r = mt::Run("ffprobe -v error -show_entries stream=r_frame_rate,display_aspect_ratio "
                               "-of default=nw=1 '" + path + "'");
        std::map<std::string, std::string> p;
        std::istringstream in(r.output);
        for (std::string line; std::getline(in, line);) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) p[line.substr(0, eq)] = line.substr(eq + 1);
        }
        const std::string rate = p["r_frame_rate"];
        const size_t slash = rate.find('/');
        ASSERT_NE(slash, std::string::npos) << r.output;
        const double fps = std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
        // The table holds whole 100 ns units; its entries are within one unit of the exact frame time.
        EXPECT_NEAR(static_cast<double>(info.frameTime), 1e7 / fps, 1.0) << rate;
        EXPECT_EQ(p["display_aspect_ratio"], c.aspect);
        EXPECT_EQ(info.aspectCode, std::string(c.aspect) == "16:9" ? 3 : 2);
    }
}

CMediaType MpegType(bool mpeg2, const std::vector<BYTE>& header, size_t cut = 0) {
    const size_t at = mpeg2 ? 132 : 96;
    std::vector<BYTE> block(at + header.size(), 0);
    const DWORD length = static_cast<DWORD>(header.size());
    memcpy(&block[mpeg2 ? 116 : 92], &length, 4);
    memcpy(&block[at], header.data(), header.size());
    block.resize(block.size() - std::min(cut, header.size()));
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(mpeg2 ? &MEDIASUBTYPE_MPEG2_VIDEO : &MEDIASUBTYPE_MPEG1Payload);
    mt.SetFormatType(mpeg2 ? &FORMAT_MPEG2Video : &FORMAT_MPEGVideo);
    mt.SetFormat(block.data(), static_cast<ULONG>(block.size()));
    return mt;
}

// Pin types by format type, and blocks too short for the field or header they should hold left unread.
TEST(VideoPin, AnalysisByFormatTypeAndShortBlocksNotParsed) {
    const auto wide = Header({0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0xFF, 0xFF, 0xE0});
    VideoSourceInfo info;
    ClearLog();
    AnalyseVideoPin(MpegType(true, wide), &info);
    EXPECT_EQ(info.frameTime, 400000);
    EXPECT_TRUE(info.wide && info.mpeg2);
    EXPECT_TRUE(LogHas("PSOutput: MPEG2 VideoInfo"));
    info = {};
    AnalyseVideoPin(MpegType(false, wide), &info);
    EXPECT_TRUE(info.wide && !info.mpeg2);
    // Short blocks: the header cut, a header length below what the parser reads, a VIDEOINFOHEADER cut.
    for (const CMediaType& shortType : {MpegType(true, wide, 8), MpegType(false, std::vector<BYTE>(wide.begin(), wide.begin() + 10))}) {
        info = {};
        ClearLog();
        AnalyseVideoPin(shortType, &info);
        EXPECT_EQ(info.frameTime, 0);
        EXPECT_FALSE(info.wide);
        EXPECT_TRUE(LogHas("not parsed"));
    }
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = 417083;
    CMediaType dv;
    dv.SetType(&MEDIATYPE_Video);
    dv.SetSubtype(&MEDIASUBTYPE_dvsd);
    dv.SetFormatType(&FORMAT_VideoInfo);
    dv.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
    info = {};
    AnalyseVideoPin(dv, &info);
    EXPECT_TRUE(info.dv);
    EXPECT_EQ(info.frameTime, 417083);
    dv.SetFormat(reinterpret_cast<const BYTE*>(&vih), 40);  // AvgTimePerFrame not covered
    info = {};
    AnalyseVideoPin(dv, &info);
    EXPECT_EQ(info.frameTime, 0);
}

// 363636 units per frame and more count as 576 lines, less as 480; a frame time above 400000 (or none) asks the
// TV standard, whose answer decides.
TEST(FrameTime, LineRuleAndTheQuestion) {
    int asked = 0;
    VideoTargetChoice choice;
    choice.chooseTvStandard = [&] {
        ++asked;
        return 0;  // NTSC
    };
    SetVideoTargetChoice(choice);
    const struct {
        int64_t frameTime;
        int lines;
        int64_t exact;
        int asks;
    } cases[] = {{363636, 576, 400000, 0}, {363635, 480, 333667, 0}, {400000, 576, 400000, 0}, {417083, 480, 333667, 1}};
    for (const auto& c : cases) {
        VideoSourceInfo info;
        info.frameTime = c.frameTime;
        int lines = 0;
        HRESULT hr = S_OK;
        asked = 0;
        CompleteFrameTime(nullptr, &info, 0, true, &lines, &hr);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(lines, c.lines) << c.frameTime;
        EXPECT_EQ(info.frameTime, c.exact) << c.frameTime;
        EXPECT_EQ(asked, c.asks) << c.frameTime;
    }
    SetVideoTargetChoice({});
}

// A scaler that records the settings it is given, in order, and reports an input size.
class RecordingScaler final : public IVideoScalerSettings {
public:
    RecordingScaler(LONG w, LONG h) : width(w), height(h) {}
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SetValue(LONG id, LONG value) override {
        set.emplace_back(id, value);
        return S_OK;
    }
    STDMETHODIMP GetValue(LONG id, LONG* value) override {
        *value = id == 5 ? width : id == 6 ? height : 0;
        return S_OK;
    }
    std::map<LONG, LONG> Values() const { return {set.begin(), set.end()}; }
    LONG width, height;
    std::vector<std::pair<LONG, LONG>> set;
};

TEST(ScalerSetup, EachTargetFitsThePictureAsItsNumbersSay) {
    const struct {
        ScalerTarget target;
        LONG w, h;
        bool wide;
        int lines;
        std::map<LONG, LONG> want;
    } cases[] = {
        {ScalerTarget::Mpeg2High, 720, 576, true, 576, {{1, 540}, {2, 576}, {3, 720}, {4, 576}, {10, 720}, {11, 576}, {7, 70}, {12, 0}}},
        {ScalerTarget::Mpeg2High, 640, 360, false, 576, {{1, 640}, {2, 352}, {3, 720}, {4, 400}, {10, 720}, {11, 576}}},
        {ScalerTarget::Mpeg1, 640, 360, false, 576, {{1, 640}, {2, 352}, {3, 352}, {4, 192}, {10, 352}, {11, 288}}},
        {ScalerTarget::Mpeg2Low, 720, 480, false, 480, {{1, 720}, {2, 480}, {3, 480}, {4, 480}, {10, 480}, {11, 480}}},
        {ScalerTarget::Dv, 720, 576, false, 576, {{7, 100}, {12, 1}, {3, 720}, {11, 576}, {8, 1}}},
        {ScalerTarget::Mpeg4, 720, 576, false, 576, {{7, 50}, {3, 352}, {10, 352}, {11, 288}}},
        // Larger than any SD frame: a 16:9 picture (by its pixels, or its header for 1440 x 1080) gives its centre
        // three quarters and its whole height to the frame, a 4:3 one all of it; what is still wider than 5:3
        // keeps its bars. 768 x 576 is whole where the limit would have cut it.
        {ScalerTarget::Mpeg2High, 1280, 720, false, 576, {{1, 960}, {2, 720}, {3, 720}, {4, 576}, {10, 720}, {11, 576}}},
        {ScalerTarget::Mpeg2High, 1920, 1080, true, 576, {{1, 1440}, {2, 1080}, {3, 720}, {4, 576}}},
        {ScalerTarget::Mpeg2High, 1440, 1080, true, 576, {{1, 1080}, {2, 1080}, {4, 576}}},
        {ScalerTarget::Mpeg2High, 1440, 1080, false, 576, {{1, 1440}, {2, 1080}, {4, 576}}},
        {ScalerTarget::Mpeg2High, 1920, 800, false, 576, {{1, 1440}, {2, 800}, {4, 400}}},
        {ScalerTarget::Mpeg2High, 768, 576, false, 576, {{1, 768}, {2, 576}, {4, 576}}},
        {ScalerTarget::Mpeg1, 1280, 720, false, 480, {{1, 960}, {2, 720}, {3, 352}, {4, 240}, {10, 352}, {11, 240}}},
        {ScalerTarget::Dv, 1920, 1080, false, 576, {{1, 1440}, {2, 1080}, {3, 720}, {4, 576}, {12, 1}}},
    };
    for (const auto& c : cases) {
        RecordingScaler scaler(c.w, c.h);
        VideoSourceInfo info;
        info.wide = c.wide;
        ASSERT_EQ(SetupScaler(c.target, &scaler, info, c.lines), S_OK);
        const auto values = scaler.Values();
        for (const auto& [id, value] : c.want) {
            EXPECT_EQ(values.count(id) ? values.at(id) : -1, value) << "target " << static_cast<int>(c.target) << " id " << id;
        }
        // Level, field mode and 8 first; the frame last.
        ASSERT_GE(scaler.set.size(), 9u);
        EXPECT_EQ(scaler.set[0].first, 7);
        EXPECT_EQ(scaler.set.back().first, 11);
    }
    // A picture too small for one macroblock fails instead of dividing by zero; so does an unknown target.
    RecordingScaler tiny(8, 8);
    EXPECT_EQ(SetupScaler(ScalerTarget::Mpeg2High, &tiny, VideoSourceInfo{}, 576), E_FAIL);
    RecordingScaler any(720, 576);
    EXPECT_EQ(SetupScaler(static_cast<ScalerTarget>(4), &any, VideoSourceInfo{}, 576), E_FAIL);
}

// The encoder's settings for the three program-stream formats (mode 0 reaches the encoder as 2), with and without
// a DV source, preferring quality or speed: the fixed order, and the ids that vary.
TEST(EncoderSettings, OrderAndValuesPerFormatSourceAndQuality) {
    const std::vector<LONG> order = {1, 2, 3, 4, 5, 6, 7, 9, 8, 11, 10, 12, 13};
    const struct {
        int mode;
        LONG bitRate;
        bool dv;
        int quality;
        int64_t frameTime;
        std::map<LONG, LONG> want;  // ids 1, 4-10; 2 = 13, 3 = 3, 11 = 4, 12 = 13 = 0 always
    } cases[] = {
        {2, 6500000, false, 0, 400000, {{1, 6500000}, {4, 25000}, {5, 0}, {6, 1}, {7, 20}, {8, 1}, {9, 2}, {10, 1}}},
        {2, 6500000, true, 1, 400000, {{1, 6500000}, {4, 25000}, {5, 1}, {6, 1}, {7, 10}, {8, 1}, {9, 2}, {10, 0}}},
        {1, 1150000, true, 0, 400000, {{1, 1150000}, {4, 25000}, {5, 0}, {6, 0}, {7, 10}, {8, 0}, {9, 1}, {10, 0}}},
        {1, 1150000, false, 1, 333667, {{1, 1150000}, {4, 29970}, {5, 1}, {6, 0}, {7, 10}, {8, 0}, {9, 1}, {10, 1}}},
        {2, 2500000, true, 0, 333667, {{1, 2500000}, {4, 29970}, {5, 0}, {6, 1}, {7, 20}, {8, 1}, {9, 2}, {10, 0}}},
        {2, 2500000, false, 1, 400000, {{1, 2500000}, {4, 25000}, {5, 1}, {6, 1}, {7, 10}, {8, 1}, {9, 2}, {10, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " dv " << c.dv << " quality " << c.quality);
        const auto values = MpegEncoderValues(c.mode, c.bitRate, c.quality, c.frameTime, c.dv);
        ASSERT_EQ(values.size(), order.size());
        std::map<LONG, LONG> got;
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(values[i].first, order[i]);
            got[values[i].first] = values[i].second;
        }
        for (const auto& [id, value] : c.want) EXPECT_EQ(got[id], value) << "id " << id;
        EXPECT_EQ(got[2], 13);
        EXPECT_EQ(got[3], 3);
        EXPECT_EQ(got[11], 4);
        EXPECT_EQ(got[12], 0);
        EXPECT_EQ(got[13], 0);
    }
}

}  // namespace
