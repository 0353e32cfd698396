// The platform's DV video decoder (qdv.so) in a graph fed by the AVI and DV splitters: full-size 625-line pictures
// to I420 are the project's DV decoder's, within its bound of ffmpeg's decode; YUY2, other sizes and frames the
// project's decoder does not take are libavcodec's, equal to ffmpeg's decode; every frame gives one picture with
// its time either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/dv/decoder/dvdec.h"
#include "filters/qdv/dvdec.h"
#include "outside/filters/tests/graph_fixture.h"
#include "platform/com/objbase.h"
#include "platform/dshow/fmapper.h"
#include "platform/dshow/filters/media/avisource.h"
#include "platform/dshow/filters/media/dvsplit.h"
#include "platform/win32/strings.h"
#include "testing/dvavi.h"
#include "testing/media.h"

namespace mt = mivo::testing;

namespace {

using filter_test::Capture;
using filter_test::Create;
using filter_test::Names;

constexpr int kFrames = 5;
constexpr size_t kFrameBytes = 144000, kI420Bytes = 720 * 576 * 3 / 2, kYuy2Bytes = 720 * 576 * 2;

std::vector<uint8_t> Oracle(const std::string& args, const std::string& out) {
    const auto r = mt::Run("ffmpeg -v error -y " + args + " '" + out + "'");
    EXPECT_EQ(r.exitCode, 0) << args << "\n" << r.output;
    return mt::ReadFileBytes(out);
}

// The project's DV decoder's full-size planar 4:2:0 pictures of 625-line frames, called directly.
std::vector<uint8_t> ProjectDecode(const std::vector<uint8_t>& frames) {
    DVC_Params p{};
    p.type = dvc::DVC_TYPE_DV625;
    EXPECT_EQ(DVC_Decode(dvc::DVC_CMD_OPEN, 0, &p), dvc::DVC_OK);
    p.value = uint16_t(dvc::DVC_FMT_YUV420P);
    EXPECT_EQ(DVC_Decode(dvc::DVC_CMD_SET, dvc::DVC_PROP_FORMAT, &p), dvc::DVC_OK);
    p.value = uint16_t(dvc::DVC_LAYOUT_PLANAR);
    EXPECT_EQ(DVC_Decode(dvc::DVC_CMD_SET, dvc::DVC_PROP_LAYOUT, &p), dvc::DVC_OK);
    std::vector<uint8_t> pictures(frames.size() / kFrameBytes * kI420Bytes);
    for (size_t f = 0; f < frames.size() / kFrameBytes; ++f) {
        p.input = const_cast<uint8_t*>(frames.data() + f * kFrameBytes);
        p.output = pictures.data() + f * kI420Bytes;
        p.quality = 63;
        EXPECT_EQ(DVC_Decode(dvc::DVC_CMD_PROCESS, 0, &p), dvc::DVC_FRAME_DONE);
    }
    DVC_Decode(dvc::DVC_CMD_CLOSE, 0, &p);
    return pictures;
}

class DvDecoder : public filter_test::GraphFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(mt::HaveTool("ffmpeg")) << "ffmpeg is the oracle of these tests; scripts/deps installs it";
        GraphFixture::SetUp();
        dv = mt::ScratchPath("pal.dv");
        mt::MakeMedia(dv, "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                          "-t 0.2 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv");
        frames = mt::ReadFileBytes(dv);
        ASSERT_EQ(frames.size(), kFrames * kFrameBytes);
    }
    // The frames of a type-1 DV AVI through the DV splitter and the decoder (display size `display`) into a
    // sink, on the decoder's first type or on `subtype`; the sink after the run.
    Capture* Decode(const std::vector<uint8_t>& dvFrames, const GUID& subtype, int display = DVRESOLUTION_FULL) {
        const std::string avi = mt::ScratchPath("pal_type1.avi");
        mt::WriteType1DvAvi(avi, dvFrames, kFrameBytes);
        IBaseFilter* reader = Reader(avi);
        IBaseFilter* avisplit = Add(Create<IBaseFilter>(CAviWavSource::CreateSplitter, IID_IBaseFilter), u"AVI");
        EXPECT_EQ(graph->ConnectDirect(Pin(reader, PINDIR_OUTPUT), Pin(avisplit, PINDIR_INPUT), nullptr), S_OK);
        IBaseFilter* dvsplit = Add(Create<IBaseFilter>(CDvSplitter::CreateInstance, IID_IBaseFilter), u"DV Splitter");
        EXPECT_EQ(graph->ConnectDirect(Outputs(avisplit).at(0), Pin(dvsplit, PINDIR_INPUT), nullptr), S_OK);
        IBaseFilter* decoder = Add(Create<IBaseFilter>(CDvVideoDecoder::CreateInstance, IID_IBaseFilter), u"MS DV Decoder");
        IIPDVDec* size = nullptr;
        EXPECT_EQ(decoder->QueryInterface(IID_IIPDVDec, reinterpret_cast<void**>(&size)), S_OK);
        EXPECT_EQ(size->put_IPDisplay(display), S_OK);
        EXPECT_EQ(size->put_IPDisplay(999), E_INVALIDARG);
        size->Release();
        EXPECT_EQ(graph->ConnectDirect(Outputs(dvsplit).at(0), Pin(decoder, PINDIR_INPUT), nullptr), S_OK);
        IPin* out = Pin(decoder, PINDIR_OUTPUT);
        CMediaType asked;
        IEnumMediaTypes* types = nullptr;
        EXPECT_EQ(out->EnumMediaTypes(&types), S_OK);
        for (AM_MEDIA_TYPE* t = nullptr; types->Next(1, &t, nullptr) == S_OK; DeleteMediaType(t)) {
            if (IsEqualGUID(t->subtype, subtype) && IsEqualGUID(asked.subtype, GUID_NULL)) asked = *t;
        }
        types->Release();
        EXPECT_TRUE(IsEqualGUID(asked.subtype, subtype));
        auto* sink = new Capture();
        sink->AddRef();
        Add(sink, u"Pictures");
        EXPECT_EQ(graph->ConnectDirect(out, Pin(sink, PINDIR_INPUT), &asked), S_OK);
        EXPECT_EQ(control->Run(), S_OK);
        EXPECT_EQ(WaitEvent(), EC_COMPLETE);
        control->Stop();
        EXPECT_TRUE(IsEqualGUID(sink->Type().subtype, subtype));
        EXPECT_EQ(sink->starts.size(), static_cast<size_t>(kFrames));
        for (size_t i = 0; i < sink->starts.size(); ++i) {
            EXPECT_EQ(sink->starts[i], static_cast<REFERENCE_TIME>(i) * 400000) << "picture " << i;
        }
        return sink;
    }
    std::string dv;
    std::vector<uint8_t> frames;
};

// I420 at full size, the converter's road: the project's decoder's pictures, held to ffmpeg's decode (they differ
// by rounding alone: at most 2 levels, PSNR above 60 dB). YUY2 is libavcodec's, as ffmpeg's decode.
TEST_F(DvDecoder, FullSizeI420IsTheProjectDecodersPictureAndYuy2IsFfmpegs) {
    const auto ffmpegI420 = Oracle("-i '" + dv + "' -map 0:v -pix_fmt yuv420p -f rawvideo", dv + ".i420");
    ASSERT_EQ(ffmpegI420.size(), kFrames * kI420Bytes);
    Capture* i420 = Decode(frames, MEDIASUBTYPE_I420);
    ASSERT_EQ(i420->bytes.size(), kFrames * kI420Bytes);
    EXPECT_TRUE(i420->bytes == ProjectDecode(frames)) << "the project's decoder made the I420 pictures";
    EXPECT_LE(mt::MaxAbsDiff(i420->bytes.data(), ffmpegI420.data(), ffmpegI420.size()), 2);
    EXPECT_GT(mt::Psnr(i420->bytes.data(), ffmpegI420.data(), ffmpegI420.size()), 60.0);
    RemoveAll();

    const auto ffmpegYuy2 = Oracle("-i '" + dv + "' -map 0:v -pix_fmt yuyv422 -f rawvideo", dv + ".yuyv");
    Capture* yuy2 = Decode(frames, MEDIASUBTYPE_YUY2);
    ASSERT_EQ(yuy2->bytes.size(), ffmpegYuy2.size());
    EXPECT_EQ(mt::MaxAbsDiff(yuy2->bytes.data(), ffmpegYuy2.data(), ffmpegYuy2.size()), 0);
}

// A frame whose header the project's decoder does not recognise goes to libavcodec, which decodes it on the
// stream's profile: every frame still gives its picture at its time, the others stay the project decoder's.
// Half size is libavcodec's throughout.
TEST_F(DvDecoder, FramesAndSizesTheProjectDecoderDoesNotTakeAreLibavcodecs) {
    std::vector<uint8_t> damaged = frames;
    std::memset(damaged.data() + 2 * kFrameBytes, 0, 4);  // the header block's identification
    const auto ffmpegI420 = Oracle("-i '" + dv + "' -map 0:v -pix_fmt yuv420p -f rawvideo", dv + ".i420");
    const auto ours = ProjectDecode(frames);
    Capture* sink = Decode(damaged, MEDIASUBTYPE_I420);
    ASSERT_EQ(sink->bytes.size(), kFrames * kI420Bytes);
    for (int f = 0; f < kFrames; ++f) {
        const uint8_t* got = sink->bytes.data() + f * kI420Bytes;
        const uint8_t* want = (f == 2 ? ffmpegI420.data() : ours.data()) + f * kI420Bytes;
        EXPECT_EQ(mt::MaxAbsDiff(got, want, kI420Bytes), 0) << "picture " << f;
    }
    RemoveAll();

    const auto half = Oracle("-i '" + dv + "' -map 0:v -vf scale=360:288:flags=bicubic -pix_fmt yuv420p -f rawvideo",
                             dv + ".half");
    Capture* small = Decode(frames, MEDIASUBTYPE_I420, DVRESOLUTION_HALF);
    ASSERT_EQ(small->bytes.size(), kFrames * size_t{360 * 288 * 3 / 2});
    ASSERT_EQ(half.size(), small->bytes.size());
    EXPECT_GT(mt::Psnr(small->bytes.data(), half.data(), half.size()), 40.0);
}

// qdv.so serves the decoder by its class id while registered, and the graph manager finds it for DV video.
TEST(DvDecoderRegistration, FoundOnlyWhileRegistered) {
    CoInitialize(nullptr);
    auto regsvr = [](bool unregister, const char* library) {
        const auto r = mt::Run("'" + mt::BinPath("regsvr") + "' " + (unregister ? "-u " : "") + "'" +
                               mt::BinPath(library) + "'");
        ASSERT_EQ(r.exitCode, 0) << r.output;
    };
    regsvr(false, "quartz.so");  // the mapper
    IFilterMapper2* mapper = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               reinterpret_cast<void**>(&mapper)),
              S_OK);
    for (bool registered : {true, false}) {
        regsvr(!registered, "qdv.so");
        IBaseFilter* f = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_DVVideoCodec, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&f)),
                  registered ? S_OK : REGDB_E_CLASSNOTREG);
        if (f) f->Release();
        const GUID type[2] = {MEDIATYPE_Video, MEDIASUBTYPE_dvsd};
        IEnumMoniker* e = nullptr;
        ASSERT_EQ(mapper->EnumMatchingFilters(&e, 0, FALSE, MERIT_DO_NOT_USE + 1, TRUE, 1, type, nullptr, nullptr,
                                              FALSE, FALSE, 0, nullptr, nullptr, nullptr),
                  S_OK);
        const std::vector<std::u16string> found = Names(e);
        EXPECT_EQ(std::count(found.begin(), found.end(), u"DV Video Decoder"), registered ? 1 : 0);
    }
    mapper->Release();
    CoUninitialize();
}

}  // namespace
