// The DV encoder filter: input and output types, and DV frames through a pushed chain, checked against
// the DV encoder library driven directly and by ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/dv/encoder/dvenc.h"
#include "filters/transform/dv/dv_encoder.h"
#include "filters/transform/dv/tests/dv_test_graph.h"
#include "filters/transform/shared/tonemill.h"
#include "platform/dshow/uuids.h"
#include "testing/media.h"

using namespace dvbox;
using namespace dvc;
using namespace dvtest;
using mivo::testing::ScratchPath;

namespace {

// The filter comes back without a reference. The caller either adds one and releases it at the
// end, or gives the filter to a Chain, which does both.
CDVEncoderFilter* NewEncoder() {
    HRESULT hr = S_OK;
    return static_cast<CDVEncoderFilter*>(CDVEncoderFilter::CreateInstance(nullptr, &hr));
}

// Library loader that finds nothing, whatever the name, to make the encoder run as if the colour
// library were not installed.
HMODULE NoLibrary(const char*) { return nullptr; }

// The flags reach the type only with vih2 set, as the shorter header has no field for them.
CMediaType Yuy2(LONG height, REFERENCE_TIME frameTime, bool vih2 = false, DWORD flags = 0) {
    return VideoType(MEDIASUBTYPE_YUY2, kFourccYUY2, 16, 720, height, frameTime, vih2, flags);
}
// Planar types declare three planes, unlike the packed ones, which keep VideoType's default of
// one.
CMediaType Planar(uint32_t fourcc, WORD bits, LONG height, REFERENCE_TIME frameTime, LONG width = 720) {
    return VideoType(FourccSubtype(fourcc), fourcc, bits, width, height, frameTime, false, 0, 3);
}

// Checks which inputs the filter takes for a given output compression, and that accepting one also
// sets the video standard from its line count and frame time: 2001 for 576 lines at 400000, 2000
// for 480 lines at 333667. A refused input must leave the standard as it was.
TEST(DvEncoder, InputTypes) {
    struct Case {
        const char* what;
        CMediaType mt;
        uint32_t fourcc;   // output compression set first
        bool toneMill;
        HRESULT hr;
        LONG standard = 0;
    } cases[] = {
        {"YUY2 625/50", Yuy2(576, 400000), kFourccDvsd, true, S_OK, 2001},
        {"YUY2 525/60", Yuy2(480, 333667), kFourccDvsd, true, S_OK, 2000},
        {"UYVY", VideoType(MEDIASUBTYPE_UYVY, kFourccUYVY, 16, 720, 480, 333667), kFourccDvsd, true, S_OK, 2000},
        {"YUVA", VideoType(FourccSubtype(kFourccYUVA), kFourccYUVA, 32, 720, 576, 400000), kFourccDvsd, true, S_OK, 2001},
        {"YV12", Planar(kFourccYV12, 12, 576, 400000), kFourccDvsd, true, S_OK, 2001},
        {"P420 625/50", Planar(kFourccP420, 12, 576, 400000), kFourccDvsd, true, S_OK, 2001},
        {"P420 at 480 lines", Planar(kFourccP420, 12, 480, 333667), kFourccDvsd, true, E_INVALIDARG},
        {"P411 525/60", Planar(kFourccP411, 12, 480, 333667), kFourccDvsd, true, S_OK, 2000},
        {"P411 at 576 lines for dvsd", Planar(kFourccP411, 12, 576, 400000), kFourccDvsd, true, E_INVALIDARG},
        {"P411 at 576 lines for dv25", Planar(kFourccP411, 12, 576, 400000), kFourccDv25, true, S_OK, 2001},
        {"P422 for dvsd", Planar(kFourccP422, 16, 576, 400000), kFourccDvsd, true, E_INVALIDARG},
        {"P422 for dv50", Planar(kFourccP422, 16, 576, 400000), kFourccDv50, true, S_OK, 2001},
        {"RGB24 with the colour library", VideoType(MEDIASUBTYPE_RGB24, 0, 24, 720, 576, 400000), kFourccDvsd, true,
         S_OK, 2001},
        {"RGB32 with the colour library", VideoType(MEDIASUBTYPE_RGB32, 0, 32, 720, 480, 333667), kFourccDvsd, true,
         S_OK, 2000},
        {"RGB24 without it", VideoType(MEDIASUBTYPE_RGB24, 0, 24, 720, 576, 400000), kFourccDvsd, false,
         E_INVALIDARG},
        {"360 wide", Yuy2(576, 400000), kFourccDvsd, true, E_INVALIDARG},
        {"576 lines at a 525/60 frame time", Yuy2(576, 333667), kFourccDvsd, true, E_INVALIDARG},
        {"480 lines at a 625/50 frame time", Yuy2(480, 400000), kFourccDvsd, true, E_INVALIDARG},
        {"500 lines", Yuy2(500, 400000), kFourccDvsd, true, E_INVALIDARG},
        {"ARGB32", VideoType(MEDIASUBTYPE_ARGB32, 0, 32, 720, 576, 400000), kFourccDvsd, true, E_INVALIDARG},
        {"dvsd", VideoType(MEDIASUBTYPE_dvsd, kFourccDvsd, 24, 720, 576, 400000), kFourccDvsd, true, E_INVALIDARG},
    };
    // Index 15 is the "360 wide" row, counting from 0, so rows added above it must move this
    // number. Only the width is changed; the image size still belongs to 720 by 576, leaving the
    // width as the one thing wrong.
    reinterpret_cast<VIDEOINFOHEADER*>(cases[15].mt.Format())->bmiHeader.biWidth = 360;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The loader is swapped before the filter is created, so that the filter never meets the
        // real library in this row.
        if (!c.toneMill) tonemill_testing::Reset(NoLibrary);
        CDVEncoderFilter* enc = NewEncoder();
        enc->NonDelegatingAddRef();
        ASSERT_EQ(enc->SetValue(DVEncFourcc, LONG(c.fourcc)), S_OK);
        // A standard that the input's will replace while the output is unconnected.
        ASSERT_EQ(enc->SetValue(DVEncVideoStandard, c.standard == 2001 ? 2000 : 2001), S_OK);
        LONG before = 0;
        enc->GetValue(DVEncVideoStandard, &before);
        // The standard was set to the opposite of the expected one, so an accepted type passes
        // only if this call really changes it. For refused rows the expected standard is 0, which
        // starts them at 2001.
        EXPECT_EQ(enc->CheckInputType(&c.mt), c.hr);
        LONG standard = 0, resolution = 0;
        enc->GetValue(DVEncVideoStandard, &standard);
        enc->GetValue(DVEncResolution, &resolution);
        EXPECT_EQ(standard, c.hr == S_OK ? c.standard : before);
        EXPECT_EQ(resolution, 1000);
        enc->NonDelegatingRelease();
        // Puts the loader back after each row; otherwise a later RGB case would run without its
        // colour library.
        tonemill_testing::Reset(nullptr);
    }
    // Apart from the major type this is the accepted YUY2 row, so the refusal can only come from
    // the major type.
    CMediaType audio = Yuy2(576, 400000);
    audio.SetType(&MEDIATYPE_Audio);
    CDVEncoderFilter* enc = NewEncoder();
    enc->NonDelegatingAddRef();
    EXPECT_EQ(enc->CheckInputType(&audio), E_INVALIDARG);
    enc->NonDelegatingRelease();
}

// The counterpart of InputTypes: there the output is free and the input decides the standard, here
// a connected output fixes it. A 525/60 type still passes while a 625/50 one is refused, because
// the output type already promises 480 lines and 120000-byte frames.
TEST(DvEncoder, AConnectedOutputKeepsItsStandard) {
    CDVEncoderFilter* enc = NewEncoder();
    Chain chain(enc, Yuy2(480, 333667), 720 * 480 * 2);
    ASSERT_EQ(chain.ConnectInput(), S_OK);
    CMediaType out;
    ASSERT_EQ(enc->GetMediaType(0, &out), S_OK);
    ASSERT_EQ(chain.ConnectOutput(out), S_OK);
    const CMediaType pal = Yuy2(576, 400000);
    EXPECT_EQ(enc->CheckInputType(&pal), E_INVALIDARG);
    const CMediaType ntsc = Yuy2(480, 333667);
    EXPECT_EQ(enc->CheckInputType(&ntsc), S_OK);
    EXPECT_EQ(enc->SetValue(DVEncVideoStandard, 2001), VFW_E_WRONG_STATE) << "the input is connected";
}

// Checks the two output types the filter offers for each compression and standard, then that small
// departures from them are refused. The filter needs no connection for this; the properties set
// beforehand decide the answers.
TEST(DvEncoder, OutputTypes) {
    struct Case {
        uint32_t fourcc;
        LONG standard;
        LONG height;
        DWORD bytes;
        REFERENCE_TIME frameTime;
        // Frame bytes times 8 times the frame rate: 144000 * 8 * 25 = 28800000, and 120000 * 8 *
        // 29.97 = 28771200.
        DWORD bitRate;
    } cases[] = {
        {kFourccDv50, 2001, 576, 288000, 400000, 57600000}, {kFourccDvsd, 2000, 480, 120000, 333667, 28771200},
        {kFourccDv25, 2001, 576, 144000, 400000, 28800000}, {kFourccDv50, 2000, 480, 240000, 333667, 57542400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        CDVEncoderFilter* enc = NewEncoder();
        enc->NonDelegatingAddRef();
        enc->SetValue(DVEncFourcc, LONG(c.fourcc));
        // Set directly because no input is connected that could supply the standard.
        enc->SetValue(DVEncVideoStandard, c.standard);
        CMediaType mt;
        EXPECT_EQ(enc->GetMediaType(-1, &mt), E_INVALIDARG);
        // Positions 0 and 1 are the same video in the two header forms, so 2 is the first one past
        // the end.
        EXPECT_EQ(enc->GetMediaType(2, &mt), VFW_S_NO_MORE_ITEMS);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(enc->GetMediaType(i, &mt), S_OK);
            EXPECT_EQ(*mt.Subtype(), FourccSubtype(c.fourcc));
            EXPECT_EQ(*mt.FormatType(), i == 0 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo);
            EXPECT_EQ(mt.GetSampleSize(), c.bytes);
            VIDEOINFOHEADER2 v;
            // Reads either header form into the larger one, so the checks below serve both
            // positions.
            ASSERT_EQ(NormaliseVideoFormat(&mt, &v), S_OK);
            EXPECT_EQ(v.AvgTimePerFrame, c.frameTime);
            EXPECT_EQ(v.dwBitRate, c.bitRate);
            EXPECT_EQ(v.bmiHeader.biHeight, c.height);
            EXPECT_EQ(v.bmiHeader.biSizeImage, c.bytes);
            EXPECT_EQ(v.bmiHeader.biCompression, c.fourcc);
            EXPECT_EQ(v.bmiHeader.biBitCount, 24);
            // Gives 768 for 576 lines and 640 for 480, the widths of a 4:3 picture with square
            // pixels.
            EXPECT_EQ(v.bmiHeader.biYPelsPerMeter, c.height * 4 / 3);
            // Read from the raw block, and for position 0 alone, since the other header has no
            // interlace field.
            if (i == 0) {
                EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format())->dwInterlaceFlags, 1u);
            }
            // What the filter offers it must also accept. The input type is null here, so the
            // verdict may rest on nothing but the output type and the properties.
            EXPECT_EQ(enc->CheckTransform(nullptr, &mt), S_OK);
        }
        // What CheckTransform refuses.
        struct Bad {
            const char* what;
            DWORD bytes;
            WORD bits;
            REFERENCE_TIME frameTime;
            uint32_t fourcc;
            LONG height;
        } bad[] = {
            {"a frame too small", c.bytes - 1, 24, c.frameTime, c.fourcc, c.height},
            {"bit count", c.bytes, 16, c.frameTime, c.fourcc, c.height},
            {"frame time", c.bytes, 24, c.frameTime + 1, c.fourcc, c.height},
            {"height", c.bytes, 24, c.frameTime, c.fourcc, c.height == 576 ? 480 : 576},
            {"compression", c.bytes, 24, c.frameTime, kFourccYUY2, c.height},
        };
        // Each row departs from an acceptable type in one respect, so that a refusal points at one
        // check. For a dv50 625/50 frame, the first row asks with 287999 bytes instead of 288000.
        for (const Bad& b : bad) {
            CMediaType o = VideoType(FourccSubtype(b.fourcc), b.fourcc, b.bits, 720, b.height, b.frameTime, true);
            // VideoType works out its own image size, which would follow the changed height or
            // compression; overwriting it keeps the size from being a second fault in those rows.
            reinterpret_cast<VIDEOINFOHEADER2*>(o.Format())->bmiHeader.biSizeImage = b.bytes;
            EXPECT_EQ(enc->CheckTransform(nullptr, &o), E_INVALIDARG) << b.what;
        }
        enc->NonDelegatingRelease();
    }
    // A dv50 frame needs 288000 bytes at 625/50.
    CDVEncoderFilter* enc = NewEncoder();
    enc->NonDelegatingAddRef();
    enc->SetValue(DVEncFourcc, LONG(kFourccDv50));
    // 144000 bytes would do for a dvsd frame of the same 576 lines, so the size has to be judged
    // by compression as well as by height.
    CMediaType dvsdSized = VideoType(FourccSubtype(kFourccDv50), kFourccDv50, 24, 720, 576, 400000, true);
    reinterpret_cast<VIDEOINFOHEADER2*>(dvsdSized.Format())->bmiHeader.biSizeImage = 144000;
    EXPECT_EQ(enc->CheckTransform(nullptr, &dvsdSized), E_INVALIDARG);
    enc->NonDelegatingRelease();
}

// One row of the ffmpeg test. The pixFmt and type fields must describe the same memory layout,
// because ffmpeg writes the raw pictures that are pushed under that type. dvPixFmt is what ffprobe
// should report for the resulting stream.
struct Source {
    const char* what;
    const char* pixFmt;  // ffmpeg's name of the input format
    CMediaType type;
    uint32_t fourcc;     // output compression
    bool is625;
    const char* dvPixFmt;
    bool rgb;
    bool native = false;  // the input has the stream's own chroma sampling
};

// Two frames, so that the comparison with the library can use one that was not the first through
// the filter.
constexpr int kFrames = 2;

std::vector<uint8_t> SourceFrames(const Source& s, const std::string& name) {
    const std::string path = ScratchPath(name + ".raw");
    const std::string size = s.is625 ? "720x576:rate=25" : "720x480:rate=30000/1001";
    mivo::testing::MakeMedia(path, "-f lavfi -i testsrc2=size=" + size + " -frames:v " + std::to_string(kFrames) +
                                       " -f rawvideo -pix_fmt " +
                                       std::string(s.pixFmt));
    return mivo::testing::ReadFileBytes(path);
}

// Encodes one picture with a freshly opened encoder, giving the bytes the filter should produce
// for it. Type, format, layout and quality must match the filter's own settings, or the comparison
// fails for reasons that have nothing to do with the filter.
std::vector<uint8_t> EncodeDirect(uint8_t type, const uint8_t* picture, int32_t format, int32_t layout,
                                  uint32_t frameBytes) {
    DVC_Params p{};
    p.type = type;
    EXPECT_EQ(DVC_Encode(DVC_CMD_OPEN, 0, &p), 0);
    p.value = uint16_t(format);
    EXPECT_EQ(DVC_Encode(DVC_CMD_SET, DVC_PROP_FORMAT, &p), 0);
    p.value = uint16_t(layout);
    DVC_Encode(DVC_CMD_SET, DVC_PROP_LAYOUT, &p);
    // The filter's frames say "no information" where the codec writes nothing (the bodies of audio blocks 1 to 8).
    std::vector<uint8_t> frame(frameBytes, 0xFF);
    p.input = const_cast<uint8_t*>(picture);
    p.output = frame.data();
    // The top of the 0 to 63 scale; the filter's frames are compared at its untouched quality
    // setting, so the two have to agree.
    p.quality = 63;
    EXPECT_EQ(DVC_Encode(DVC_CMD_PROCESS, 0, &p), 1);
    DVC_Encode(DVC_CMD_CLOSE, 0, &p);
    return frame;
}

// The encoder writes no timecode pack (its subcode is all 0xFF), which ffmpeg's DV reader notes on one
// line; every other message counts.
std::string WithoutTimecodeNote(const std::string& text) {
    // Goes through the text line by line and keeps each newline with its line, so text without the
    // note comes back unchanged. A last line without a newline is handled by taking the end of the
    // text instead.
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t e = text.find('\n', i);
        e = e == std::string::npos ? text.size() : e + 1;
        const std::string line = text.substr(i, e - i);
        if (line.find("Detected timecode is invalid") == std::string::npos) out += line;
        i = e;
    }
    return out;
}

// PSNR over every plane of two raw pictures in the same format.
double RawPsnr(const std::string& a, const std::string& b) {
    const auto x = mivo::testing::ReadFileBytes(a), y = mivo::testing::ReadFileBytes(b);
    // A missing file or a different frame count yields 0 dB, which falls below the 30 dB floor
    // instead of comparing unrelated bytes.
    if (x.empty() || x.size() != y.size()) return 0;
    return mivo::testing::Psnr(x.data(), y.data(), x.size());
}

// Takes pictures from ffmpeg through the filter and judges the DV in three ways: byte for byte
// against the library, by whether ffmpeg and ffprobe read it without complaint and describe it
// correctly, and by its PSNR against the source.
TEST(DvEncoder, FramesDecodeWithFfmpeg) {
    ASSERT_TRUE(mivo::testing::HaveTool("ffmpeg") && mivo::testing::HaveTool("ffprobe"))
        << "ffmpeg and ffprobe are the oracles of this test";
    // The RGB row has a height of -576 because ffmpeg writes raw rows from the top, while a
    // positive height would mean a bottom-up DIB and turn the picture upside down.
    const Source sources[] = {
        {"YUY2 to dvsd 625/50", "yuyv422", Yuy2(576, 400000), kFourccDvsd, true, "yuv420p", false},
        {"UYVY to dvsd 525/60", "uyvy422", VideoType(MEDIASUBTYPE_UYVY, kFourccUYVY, 16, 720, 480, 333667),
         kFourccDvsd, false, "yuv411p", false},
        {"P420 to dvsd 625/50", "yuv420p", Planar(kFourccP420, 12, 576, 400000), kFourccDvsd, true, "yuv420p", false, true},
        {"P411 to dvsd 525/60", "yuv411p", Planar(kFourccP411, 12, 480, 333667), kFourccDvsd, false, "yuv411p", false, true},
        {"P422 to dv50 625/50", "yuv422p", Planar(kFourccP422, 16, 576, 400000), kFourccDv50, true, "yuv422p", false, true},
        {"YUY2 to dv50 525/60", "yuyv422", Yuy2(480, 333667), kFourccDv50, false, "yuv422p", false},
        {"YUY2 to dv25 525/60", "yuyv422", Yuy2(480, 333667), kFourccDv25, false, "yuv411p", false},
        {"RGB24 (a top-down DIB) to dvsd 625/50", "bgr24", VideoType(MEDIASUBTYPE_RGB24, 0, 24, 720, -576, 400000),
         kFourccDvsd, true, "yuv420p", true},
    };
    int index = 0;
    for (const Source& s : sources) {
        SCOPED_TRACE(s.what);
        const std::string name = "enc" + std::to_string(index++);
        const auto pictures = SourceFrames(s, name);
        // This cast holds because the rows all use the shorter header; in a VIDEOINFOHEADER2 type
        // the bitmap header sits at another offset.
        const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(s.type.Format());
        const LONG pictureBytes = LONG(vih->bmiHeader.biSizeImage);
        // Confirms that ffmpeg's layout and the media type agree in size before any pointer steps
        // through the data: for RGB24 at 576 lines, 2 * 1244160 bytes.
        ASSERT_EQ(pictures.size(), size_t(kFrames) * size_t(pictureBytes));

        CDVEncoderFilter* enc = NewEncoder();
        Chain chain(enc, s.type, pictureBytes);
        // The compression goes first because it decides which inputs are accepted: P422, for one,
        // connects for dv50 but not for dvsd.
        ASSERT_EQ(enc->SetValue(DVEncFourcc, LONG(s.fourcc)), S_OK);
        ASSERT_EQ(chain.ConnectInput(), S_OK);
        CMediaType out;
        ASSERT_EQ(enc->GetMediaType(0, &out), S_OK);
        ASSERT_EQ(chain.ConnectOutput(out), S_OK);
        ASSERT_EQ(chain.Pause(), S_OK);
        for (int n = 0; n < kFrames; ++n)
            ASSERT_EQ(chain.Push(pictures.data() + size_t(n) * pictureBytes, pictureBytes), S_OK);
        chain.Stop();
        const auto frames = chain.Take();
        ASSERT_EQ(frames.size(), size_t(kFrames));
        const uint32_t frameBytes = DvFrameBytes(s.fourcc, s.is625);
        std::vector<uint8_t> file;
        // A raw DV file is just its frames one after another, so joining the samples is enough for
        // ffmpeg to read them.
        for (int n = 0; n < kFrames; ++n) {
            ASSERT_EQ(frames[size_t(n)].data.size(), frameBytes);
            file.insert(file.end(), frames[size_t(n)].data.begin(), frames[size_t(n)].data.end());
        }
        EXPECT_EQ(enc->Converting(), s.rgb);
        // RGB is converted by the filter before it reaches the library, so the pushed bytes are
        // not what was encoded and this comparison would not hold.
        if (!s.rgb) {
            // The filter passes the picture to the library as it is.
            const PictureDesc& codec = enc->CodecPicture();
            // Uses the second picture, so anything the filter carried over from the first would
            // show as a difference. Format and layout are taken from the filter, which leaves
            // their correctness to the ffmpeg checks further down.
            const auto want = EncodeDirect(SelectDvFrameType(s.fourcc, s.is625 ? 400000 : 333667, false),
                                           pictures.data() + size_t(pictureBytes), codec.format, codec.layout,
                                           frameBytes);
            EXPECT_EQ(Difference(frames[1].data, want), "");
        }
        const std::string dv = ScratchPath(name + ".dv");
        mivo::testing::WriteFileBytes(dv, file);
        // ffmpeg decodes every frame without a word; ffprobe names the stream.
        const std::string ours = ScratchPath(name + ".ours.yuv");
        // At this log level ffmpeg prints nothing unless something is wrong, so any text is a
        // failure even with exit code 0. Decoding to yuv444p gives every row the same planes to
        // compare, whatever its chroma sampling.
        auto decoded = mivo::testing::Run("ffmpeg -y -v error -f dv -i " + dv + " -f rawvideo -pix_fmt yuv444p " + ours);
        EXPECT_EQ(decoded.exitCode, 0);
        EXPECT_EQ(WithoutTimecodeNote(decoded.output), "") << "ffmpeg has something to say about the frames";
        auto probe = mivo::testing::Run("ffprobe -v error -select_streams v:0 -show_entries "
                                        "stream=codec_name,width,height,pix_fmt,r_frame_rate -of default=nw=1 " + dv);
        ASSERT_EQ(probe.exitCode, 0) << probe.output;
        std::ostringstream want;
        want << "codec_name=dvvideo\nwidth=720\nheight=" << (s.is625 ? 576 : 480) << "\npix_fmt=" << s.dvPixFmt
             << "\nr_frame_rate=" << (s.is625 ? "25/1" : "30000/1001") << "\n";
        EXPECT_EQ(WithoutTimecodeNote(probe.output), want.str());

        // Quality against the source; in the stream's own sampling beside ffmpeg's own encode of it.
        const std::string src = ScratchPath(name + ".raw");
        // Raw video has no header, so the format, size and rate must be spelled out to match how
        // SourceFrames wrote the file.
        const std::string geometry = std::string("-f rawvideo -pix_fmt ") + s.pixFmt + " -s 720x" +
                                     (s.is625 ? "576" : "480") + " -r " + (s.is625 ? "25" : "30000/1001") +
                                     " -i " + src + " -frames:v " + std::to_string(kFrames);
        const std::string ref = ScratchPath(name + ".ref.yuv");
        // The source goes through the same yuv444p conversion as the decoded DV, so that both
        // sides of the PSNR are in one format.
        ASSERT_EQ(mivo::testing::Run("ffmpeg -y -v error " + geometry + " -f rawvideo -pix_fmt yuv444p " + ref).exitCode, 0);
        const double oursPsnr = RawPsnr(ours, ref);
        // Chroma is resampled in these rows, as when 4:2:2 input becomes 4:2:0, so part of the
        // loss is not the encoder's and a fixed floor is used instead of a rival encode.
        if (!s.native) {
            // Other samplings are converted by the library (the filter hands them over as they are).
            EXPECT_GE(oursPsnr, 30.0);
            continue;
        }
        const std::string theirs = ScratchPath(name + ".theirs.yuv");
        const std::string peerDv = ScratchPath(name + ".peer.dv");
        ASSERT_EQ(mivo::testing::Run("ffmpeg -y -v error " + geometry + " -c:v dvvideo -pix_fmt " + s.dvPixFmt + " -f dv " +
                                     peerDv).exitCode,
                  0);
        ASSERT_EQ(mivo::testing::Run("ffmpeg -y -v error -i " + peerDv + " -f rawvideo -pix_fmt yuv444p " + theirs).exitCode, 0);
        const double theirPsnr = RawPsnr(theirs, ref);
        // The limit moves with the material: if ffmpeg's own encode reached 40 dB, ours would need
        // 38.5.
        EXPECT_GE(oursPsnr, theirPsnr - 1.5) << "ours " << oursPsnr << " dB, ffmpeg's " << theirPsnr << " dB";
    }
}

// Follows the input's interlace flags through the filter: to a property when the input connects,
// to the picture description, and finally into the library's line shift. The larger header is
// needed to carry the flags at all.
TEST(DvEncoder, FieldOrderOfTheInput) {
    const Source s{"", "yuyv422", Yuy2(576, 400000, true, 0x45), kFourccDvsd, true, "yuv420p", false};
    // Shares the file name of the first row of FramesDecodeWithFfmpeg, which is harmless as both
    // want the same yuyv422 pictures at 625/50.
    const auto pictures = SourceFrames(s, "enc0");
    CDVEncoderFilter* enc = NewEncoder();
    Chain chain(enc, s.type, 720 * 576 * 2);
    ASSERT_EQ(chain.ConnectInput(), S_OK);
    LONG change = 0;
    enc->GetValue(DVEncFieldOrderChange, &change);
    // The test never sets this property, so the 1 has to come from connecting the input.
    EXPECT_EQ(change, 1);
    CMediaType out;
    ASSERT_EQ(enc->GetMediaType(0, &out), S_OK);
    ASSERT_EQ(chain.ConnectOutput(out), S_OK);
    ASSERT_EQ(chain.Pause(), S_OK);
    ASSERT_EQ(chain.Push(pictures.data(), 720 * 576 * 2), S_OK);
    chain.Stop();
    EXPECT_EQ(enc->InputPicture().fieldOrder, 2);
    // Works on a copy, since the query returns its answer in the value field. It runs after Stop,
    // so the test relies on the filter keeping its encoder open until then.
    DVC_Params p = enc->CodecParams();
    ASSERT_EQ(DVC_Encode(DVC_CMD_GET, DVC_PROP_LINE_SHIFT, &p), 0);
    EXPECT_EQ(p.value, 1);
    EXPECT_EQ(chain.Take().size(), 1u);
}

// Separates two outcomes: a bad input picture is dropped with S_OK so that the stream goes on,
// while an output buffer that cannot hold a frame is an error returned to the source.
TEST(DvEncoder, BadSamplesAreSkippedOrFailedWithoutHarm) {
    CDVEncoderFilter* enc = NewEncoder();
    const LONG bytes = 720 * 576 * 2;
    Chain chain(enc, Yuy2(576, 400000), bytes);
    ASSERT_EQ(chain.ConnectInput(), S_OK);
    CMediaType out;
    ASSERT_EQ(enc->GetMediaType(1, &out), S_OK);
    ASSERT_EQ(chain.ConnectOutput(out), S_OK);
    std::vector<uint8_t> picture(size_t(bytes), 0x80);
    ASSERT_EQ(chain.Pause(), S_OK);
    // One byte short of 720 * 576 * 2 = 829440. Success alone would not show that it was dropped;
    // the count of one sample after three pushes does.
    EXPECT_EQ(chain.Push(picture.data(), bytes - 1), S_OK) << "a short picture is skipped";
    EXPECT_EQ(chain.Push(picture.data(), 0), S_OK);
    ASSERT_EQ(chain.Push(picture.data(), bytes), S_OK);
    chain.Stop();
    auto got = chain.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data.size(), 144000u);

    // Output buffers smaller than a frame fail every sample.
    CMediaType small = out;
    // Only the sample size shrinks, while the header still says 144000 bytes. The connection and
    // Pause therefore succeed, and the trouble first appears when a frame has to fit into 100000
    // bytes.
    small.SetSampleSize(100000);
    ASSERT_EQ(chain.ConnectOutput(small), S_OK);
    ASSERT_EQ(chain.Pause(), S_OK);
    EXPECT_TRUE(FAILED(chain.Push(picture.data(), bytes)));
    chain.Stop();
    EXPECT_TRUE(chain.Take().empty());
}

// The filter implements IAMVideoCompression but denies it to QueryInterface, so the test reaches
// it through the filter's own accessor.
TEST(DvEncoder, CompressionControlIsBuiltButNotHandedOut) {
    CDVEncoderFilter* enc = NewEncoder();
    enc->NonDelegatingAddRef();
    void* p = nullptr;
    EXPECT_EQ(enc->NonDelegatingQueryInterface(IID_IAMVideoCompression, &p), E_NOINTERFACE);
    // No reference is taken here, so the pointer is good only while the filter lives, and the
    // filter is released last.
    IAMVideoCompression* c = enc->Compression();
    LONG v = -1;
    EXPECT_EQ(c->get_KeyFrameRate(&v), S_OK);
    EXPECT_EQ(v, 1);
    // Accepted but without effect on the P-frame count or on the key frame rate GetInfo reports
    // below: in DV each frame stands alone.
    EXPECT_EQ(c->put_KeyFrameRate(7), S_OK);
    EXPECT_EQ(c->get_PFramesPerKeyFrame(&v), S_OK);
    EXPECT_EQ(v, 0);
    // The mapping is not a plain multiplication by 63, which would turn 0.52 into 32. From 0.98 up
    // the result is already 63, and -1 gives 63 as well. The 0.0 row must stay last, because
    // get_Quality is checked against it after the loop.
    struct Case {
        double put;
        LONG quality;
    } cases[] = {{0.99, 63}, {0.98, 63}, {0.95, 59}, {0.5, 31}, {0.52, 31}, {-1, 63}, {0.0, 0}};
    for (const Case& q : cases) {
        EXPECT_EQ(c->put_Quality(q.put), S_OK);
        enc->GetValue(DVEncQuality, &v);
        EXPECT_EQ(v, q.quality) << q.put;
    }
    double d = -1;
    EXPECT_EQ(c->get_Quality(&d), S_OK);
    EXPECT_DOUBLE_EQ(d, 0.0);
    EXPECT_EQ(c->put_WindowSize(1), E_NOTIMPL);
    EXPECT_EQ(c->OverrideKeyFrame(1), E_NOTIMPL);
    EXPECT_EQ(c->OverrideFrameSize(1, 2), E_NOTIMPL);
    // Sized to fit exactly: 17 characters and a terminator for the version, 19 and a terminator
    // for the description. The sizes passed are in bytes, so 36 and 40.
    WCHAR version[18], description[20];
    int vb = sizeof version, db = sizeof description;
    // Starting values differ from the expected ones, so the checks pass only if GetInfo really
    // writes each result.
    LONG key = 0, pf = 9, caps = 0;
    double dq = 0;
    EXPECT_EQ(c->GetInfo(version, &vb, description, &db, &key, &pf, &dq, &caps), S_OK);
    EXPECT_EQ(std::u16string(version), u"Version 1.2.71   ");
    EXPECT_EQ(std::u16string(description), u"Ardentis DV Encoder");
    EXPECT_EQ(key, 1);
    EXPECT_EQ(pf, 0);
    EXPECT_DOUBLE_EQ(dq, 1.0);
    EXPECT_EQ(caps, 1);
    // Ten bytes cannot hold the 36-byte version text. The call still succeeds, leaves the buffer
    // alone and reports the size needed; the null arguments show that each remaining result may be
    // left out.
    int tooSmall = 10;
    WCHAR keep[5] = {u'x'};
    EXPECT_EQ(c->GetInfo(keep, &tooSmall, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(keep[0], u'x') << "a text that does not fit is not written";
    EXPECT_EQ(tooSmall, 36);
    enc->NonDelegatingRelease();
}

}  // namespace
