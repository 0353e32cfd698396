// The colour space converter: creation, interfaces and settings, the offered output types, the checks of a
// proposed output, persistence, and conversions through a graph checked against the colour-conversion
// library driven directly and against ffmpeg's BT.601 studio-range conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "filters/transform/csc/csc_filter.h"
#include "filters/transform/csc/tests/csc_test_rig.h"
#include "filters/transform/shared/tests/file_graph.h"
#include "filters/transform/shared/tonemill.h"
#include "platform/com/objbase.h"
#include "platform/com/ptr.h"
#include "platform/com/objidl.h"
#include "testing/media.h"

using namespace oxelcsc;
using namespace csctest;
using mivo::testing::MaxAbsDiff;
using mivo::testing::Psnr;

namespace {

constexpr int32_t kW = 64, kH = 48;

CColorSpaceConverterFilter* NewConverter() {
    HRESULT hr = S_OK;
    auto* f = static_cast<CColorSpaceConverterFilter*>(CColorSpaceConverterFilter::CreateInstance(nullptr, &hr));
    if (f) f->NonDelegatingAddRef();
    return f;
}

struct Format {
    const char* name;
    const GUID* subtype;
    uint32_t compression;
    uint16_t bits;
    const char* ffmpeg;  // the same bytes in ffmpeg's terms (null: none)
    int32_t format, layout;
    int32_t chromaX, chromaY;  // pixels per chroma sample across and down (RGB: 1, 1)
};

const Format kYuy2{"YUY2", &MEDIASUBTYPE_YUY2, kFourccYUY2, 16, "yuyv422", 7, 1, 2, 1};
const Format kUyvy{"UYVY", &MEDIASUBTYPE_UYVY, kFourccUYVY, 16, "uyvy422", 7, -1, 2, 1};
const Format kRgb24{"RGB24", &MEDIASUBTYPE_RGB24, kFourccRGB, 24, "bgr24", 8, 1, 1, 1};
const Format kRgb32{"RGB32", &MEDIASUBTYPE_RGB32, kFourccRGB, 32, "bgra", 11, 1, 1, 1};
const Format kP420{"P420", &MEDIASUBTYPE_P420, kFourccP420, 12, "yuv420p", 5, 3, 2, 2};
const Format kP422{"P422", &MEDIASUBTYPE_P422, kFourccP422, 16, "yuv422p", 7, 3, 2, 1};
const Format kP411{"P411", &MEDIASUBTYPE_P411, kFourccP411, 12, "yuv411p", 6, 3, 4, 1};
// Inputs whose bytes ffmpeg has no name for: made from (and compared with) the ffmpeg format named.
const Format kYv12{"YV12", &MEDIASUBTYPE_YV12, kFourccYV12, 12, "yuv420p", 5, 3, 2, 2};
const Format kYuva{"YUVA", &MEDIASUBTYPE_YUVA, kFourccYUVA, 32, "yuv444p", 17, 1, 1, 1};
const Format kArgb32{"ARGB32", &MEDIASUBTYPE_ARGB32, kFourccRGB, 32, "bgra", 11, 1, 1, 1};

// A type of the format for a picture stored as a record `h` lines high is: top-down, or bottom-up when h is
// negative (an RGB type says so by the opposite sign, as a DIB does).
CMediaType TypeOf(const Format& f, int32_t h = kH) {
    return VideoType(*f.subtype, kW, f.compression == kFourccRGB ? -h : h, f.bits, f.compression);
}

// One frame of a softened testsrc2 in an ffmpeg pixel format, made once per build tree.
std::vector<uint8_t> Frame(const char* pixFmt) {
    const std::string path = mivo::testing::ScratchPath(std::string("soft_") + pixFmt + ".raw");
    // Softened a little: at this size testsrc2 is all edges, where any two chroma filters part.
    mivo::testing::MakeMedia(path, "-f lavfi -i testsrc2=size=64x48:rate=25,format=yuv444p,gblur=sigma=1.5 "
                                   "-frames:v 1 -f rawvideo -pix_fmt " + std::string(pixFmt));
    return mivo::testing::ReadFileBytes(path);
}

// ffmpeg's conversion of the same frame: BT.601, studio-range YCbCr, full-range RGB. `nearestChroma` makes
// swscale repeat chroma samples where it widens them, as the converter does, instead of interpolating. One
// filter thread: swscale's nearest 4:2:0 chroma line shifts at slice borders, and the number of slices
// follows the processors the test may use.
std::vector<uint8_t> FfmpegConvert(const char* from, const char* to, bool fromRgb, bool toRgb, bool nearestChroma) {
    const std::string in = mivo::testing::ScratchPath(std::string("soft_") + from + ".raw");
    const std::string out = mivo::testing::ScratchPath(std::string("ff_") + from + "_to_" + to + ".raw");
    const std::string flags = nearestChroma ? "neighbor+full_chroma_int+accurate_rnd+bitexact" : "accurate_rnd+bitexact";
    const std::string range = std::string(":in_range=") + (fromRgb ? "pc" : "tv") + ":out_range=" + (toRgb ? "pc" : "tv");
    const auto r = mivo::testing::Run("ffmpeg -y -v error -filter_threads 1 -f rawvideo -pix_fmt " + std::string(from) +
                                      " -s 64x48 -i '" + in + "' -vf scale=flags=" + flags +
                                      ":in_color_matrix=bt601:out_color_matrix=bt601" + range + " -pix_fmt " + to +
                                      " -f rawvideo '" + out + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return mivo::testing::ReadFileBytes(out);
}

// The library driven directly on whole top-down pictures.
std::vector<uint8_t> ConvertDirectly(const std::vector<uint8_t>& src, const Format& from, const Format& to,
                                     int32_t fieldOrder = 0) {
    PictureDesc s{kW, kH, 0, const_cast<uint8_t*>(src.data()), nullptr, nullptr, from.format, from.layout, fieldOrder};
    PictureDesc d{kW, kH, 0, nullptr, nullptr, nullptr, to.format, to.layout, fieldOrder};
    int32_t srcBytes = 0, dstBytes = 0;
    ToneMillFrameSize()(&s, &srcBytes);
    ToneMillFrameSize()(&d, &dstBytes);
    std::vector<uint8_t> out(size_t(dstBytes), 0);
    d.plane0 = out.data();
    SetConvertAlpha(&d, 255);  // the converter's pictures are opaque
    EXPECT_EQ(ToneMillConvert()(&s, &d, 63 * kToneMillQualityScale), 0);
    return out;
}

// The frame in the input format's own bytes: YV12 is the 4:2:0 picture with its chroma planes exchanged, YUVA
// the 4:4:4 picture packed Y U V A (opaque).
std::vector<uint8_t> InputFrame(const Format& f) {
    std::vector<uint8_t> frame = Frame(f.ffmpeg);
    const size_t luma = size_t(kW) * kH;
    if (f.compression == kFourccYV12) {
        std::swap_ranges(frame.begin() + long(luma), frame.begin() + long(luma + luma / 4),
                         frame.begin() + long(luma + luma / 4));
    } else if (f.compression == kFourccYUVA) {
        std::vector<uint8_t> packed(luma * 4);
        for (size_t i = 0; i < luma; ++i) {
            packed[4 * i] = frame[i];
            packed[4 * i + 1] = frame[luma + i];
            packed[4 * i + 2] = frame[2 * luma + i];
            packed[4 * i + 3] = 255;
        }
        frame = packed;
    }
    return frame;
}

std::vector<uint8_t> Flip(const std::vector<uint8_t>& bytes, size_t line) {
    std::vector<uint8_t> out(bytes.size());
    const size_t lines = bytes.size() / line;
    for (size_t y = 0; y < lines; ++y) std::memcpy(&out[y * line], &bytes[(lines - 1 - y) * line], line);
    return out;
}

// source -> converter -> recording sink; the output connected with exactly `out`.
struct Graph {
    Graph(CColorSpaceConverterFilter* f, const CMediaType& in) : source(new Source(in)), filter(f), sink(new Sink()) {
        source->NonDelegatingAddRef();
        sink->NonDelegatingAddRef();
    }
    ~Graph() {
        sink->Stop();
        filter->Stop();
        source->Stop();
        for (CBasePin* p : {static_cast<CBasePin*>(source->pin), filter->GetPin(0), filter->GetPin(1),
                            static_cast<CBasePin*>(sink->pin)})
            if (p->IsConnected()) p->Disconnect();
        sink->NonDelegatingRelease();
        source->NonDelegatingRelease();
    }
    HRESULT ConnectInput() { return source->pin->Connect(filter->GetPin(0), &source->pin->type); }
    HRESULT ConnectOutput(const CMediaType& out) { return filter->GetPin(1)->Connect(sink->pin, &out); }
    HRESULT Pause() {
        HRESULT hr = sink->Pause();
        if (SUCCEEDED(hr)) hr = filter->Pause();
        if (SUCCEEDED(hr)) hr = source->Pause();
        return hr;
    }
    Source* source;
    CColorSpaceConverterFilter* filter;
    Sink* sink;
};

}  // namespace

TEST(CscFilter, CreationNeedsTheColourLibrary) {
    tonemill_testing::Reset([](const char*) -> HMODULE { return nullptr; });
    HRESULT hr = S_OK;
    EXPECT_EQ(CColorSpaceConverterFilter::CreateInstance(nullptr, &hr), nullptr);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    // The next creation searches again.
    tonemill_testing::Reset(nullptr);
    hr = S_OK;
    CUnknown* made = CColorSpaceConverterFilter::CreateInstance(nullptr, &hr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(hr, S_OK);
    made->NonDelegatingAddRef();
    made->NonDelegatingRelease();
}

TEST(CscFilter, InterfacesAndSettings) {
    CColorSpaceConverterFilter* f = NewConverter();
    ASSERT_NE(f, nullptr);
    for (const GUID* iid : {&IID_ISpecifyPropertyPages, &IID_IPersistStream, &IID_IDVRGB219, &IID_IVideoConvertDirect,
                            &IID_IVideoFilterSettings, &IID_IBaseFilter, &IID_IMediaFilter}) {
        com::Ptr<IUnknown> p;
        EXPECT_EQ(f->NonDelegatingQueryInterface(*iid, p.PutVoid()), S_OK);
    }
    void* self = nullptr;
    ASSERT_EQ(f->NonDelegatingQueryInterface(IID_ColorSpaceConverterSelf, &self), S_OK);
    EXPECT_EQ(self, static_cast<INonDelegatingUnknown*>(f));
    f->NonDelegatingRelease();
    com::Ptr<IVideoFilterSettings> own, direct;
    EXPECT_EQ(f->GetSettings(1, direct.Put()), E_UNEXPECTED);
    ASSERT_EQ(f->GetSettings(0, direct.Put()), S_OK);
    f->NonDelegatingQueryInterface(IID_IVideoFilterSettings, own.PutVoid());
    EXPECT_EQ(direct.Get(), own.Get());
    CAUUID pages{};
    ASSERT_EQ(f->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_EQ(pages.pElems[0], CLSID_CSCPropertyPage);
    CoTaskMemFree(pages.pElems);

    struct Step {
        LONG id, value;
        HRESULT set;
        LONG get;           // what GetValue answers afterwards (unchanged sentinel 777 when it leaves it)
        HRESULT getResult;
        bool dirty;
    } steps[] = {
        {0, 5, S_OK, 1, S_OK, true},
        {1, 20, S_OK, 777, E_INVALIDARG, true},   // quality is not readable
        {1, 64, S_OK, 777, E_INVALIDARG, true},   // stored as 63
        {1, -3, S_OK, 777, E_INVALIDARG, false},  // 63 again: no change
        {3, 1, S_OK, 1, S_OK, true},
        {1001, LONG(MakeFourcc("UYVY")), S_OK, LONG(MakeFourcc("UYVY")), S_OK, true},
        {1001, 25, S_OK, 25, S_OK, true},
        {1001, 7, S_OK, 777, S_OK, true},  // entry 7 has no code: the caller's value stays
        {1001, 24, S_OK, 24, S_OK, true},
        {1001, 99, E_INVALIDARG, 24, S_OK, false},
        {1001, -1, E_INVALIDARG, 24, S_OK, false},
        {101, LONG(kFourccYUY2), E_INVALIDARG, 777, E_INVALIDARG, false},  // no destination format yet
        {103, 7, S_OK, 7, S_OK, false},
        {104, -1, S_OK, -1, S_OK, false},
        {101, LONG(kFourccYUY2), S_OK, LONG(kFourccYUY2), S_OK, false},
        {102, 32, S_OK, 32, S_OK, false},
        {107, 300, S_OK, 300, S_OK, false},
        {9, 1, E_INVALIDARG, 777, E_INVALIDARG, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(::testing::Message() << "id " << s.id << " value " << s.value);
        f->SetDirty(FALSE);
        EXPECT_EQ(f->SetValue(s.id, s.value), s.set);
        LONG v = 777;
        EXPECT_EQ(f->GetValue(s.id, &v), s.getResult);
        EXPECT_EQ(v, s.get);
        EXPECT_EQ(f->Dirty(), s.dirty);
    }
    // 101 and 102 moved the preferred entry to the destination's: 32-bit YUY2 is YUVA's entry.
    EXPECT_EQ(f->DefaultEntry(), 18);
    EXPECT_EQ(f->Destination().stride, 300);
    // A format without an entry keeps the preferred one.
    EXPECT_EQ(f->SetValue(103, 18), S_OK);
    EXPECT_EQ(f->DefaultEntry(), 18);
    EXPECT_EQ(f->GetValue(1, nullptr), E_POINTER);
    // "YV12" is 4:2:0 like "P420" with the Cr plane first: the description keeps that and answers it back, until
    // a format code (which names no plane order) replaces it.
    for (const auto& [id, value, want] : {std::tuple{101, kFourccYV12, kFourccYV12}, {101, kFourccP420, kFourccP420},
                                          {101, kFourccYV12, kFourccYV12}, {103, 6u, kFourccP411},
                                          {103, 5u, kFourccP420}}) {
        EXPECT_EQ(f->SetValue(id, LONG(value)), S_OK);
        LONG fourcc = 0;
        EXPECT_EQ(f->GetValue(101, &fourcc), S_OK);
        EXPECT_EQ(uint32_t(fourcc), want) << id << " " << value;
    }
    own.Reset();
    direct.Reset();
    f->NonDelegatingRelease();
}

TEST(CscFilter, OfferedOutputTypes) {
    struct Case {
        const char* what;
        Format in;
        LONG exclusive;
        LONG preferred;  // id 1001, or -1
        std::vector<int32_t> offered;  // entries in the order offered
    } cases[] = {
        {"YUY2 input from entry 2", kYuy2, 0, -1, {4, 5, 6, 7, 8, 9, 18, 19, 0, 1}},
        {"exclusive with the preferred entry disabled", kYuy2, 1, -1, {4, 5}},
        {"entry 7 first", kYuy2, 0, 7, {7, 8, 9, 18, 19, 0, 1, 4, 5, 6}},
        {"exclusive from entry 7", kYuy2, 1, 7, {7, 8}},
        {"RGB24 input", kRgb24, 0, -1, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0, 1}},
        {"24-bit YUY2 has no outputs", Format{"YUY2 24", &MEDIASUBTYPE_YUY2, kFourccYUY2, 24, nullptr, 12, 1, 2, 1}, 0, -1,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CColorSpaceConverterFilter* f = NewConverter();
        ASSERT_NE(f, nullptr);
        CMediaType probe;
        EXPECT_EQ(f->GetMediaType(0, &probe), E_UNEXPECTED);  // nothing offered before the input connects
        {
            Graph g(f, TypeOf(c.in));
            ASSERT_EQ(g.ConnectInput(), S_OK);
            if (c.exclusive) { ASSERT_EQ(f->SetValue(3, 1), S_OK); }
            if (c.preferred >= 0) { ASSERT_EQ(f->SetValue(1001, c.preferred), S_OK); }
            std::vector<int32_t> offered;
            for (int position = 0;; ++position) {
                CMediaType mt;
                const HRESULT hr = f->GetMediaType(position, &mt);
                if (hr == VFW_S_NO_MORE_ITEMS) break;
                ASSERT_EQ(hr, S_OK);
                VIDEOINFOHEADER2 v;
                ASSERT_EQ(ParseVideoFormat(&mt, &v), S_OK);
                int32_t entry = -1;
                for (int32_t e = 0; e < kOutputTypeCount && entry < 0; ++e)
                    if (*mt.Subtype() == *OutputType(e).subtype && v.bmiHeader.biBitCount == OutputType(e).bitCount &&
                        v.bmiHeader.biCompression == OutputType(e).compression &&
                        (*mt.FormatType() == FORMAT_VideoInfo2) == OutputTypeIsInfo2(e))
                        entry = e;
                offered.push_back(entry);
                EXPECT_EQ(v.bmiHeader.biWidth, kW);
                EXPECT_EQ(v.bmiHeader.biHeight, v.bmiHeader.biCompression == kFourccRGB ? -kH : kH) << "top-down";
                EXPECT_EQ(mt.GetSampleSize(), uint32_t(v.bmiHeader.biBitCount * kW / 8 * kH));
                EXPECT_EQ(v.bmiHeader.biPlanes, OutputType(entry).planes);
            }
            EXPECT_EQ(offered, c.offered);
            EXPECT_EQ(f->GetMediaType(-1, &probe), E_INVALIDARG);
        }
        f->NonDelegatingRelease();
    }
}

TEST(CscFilter, ProposedOutputChecks) {
    CColorSpaceConverterFilter* f = NewConverter();
    ASSERT_NE(f, nullptr);
    {
        VIDEOINFOHEADER2 v{};
        v.bmiHeader.biWidth = 720;
        v.bmiHeader.biHeight = 576;
        v.bmiHeader.biBitCount = 16;
        v.bmiHeader.biCompression = kFourccYUY2;
        CMediaType in;
        ASSERT_EQ(BuildVideoType(&in, MEDIASUBTYPE_YUY2, v, true, 720, 576), S_OK);
        Graph g(f, in);
        ASSERT_EQ(g.ConnectInput(), S_OK);
        EXPECT_EQ(f->Source().width, 720);
        EXPECT_EQ(f->Source().stride, 1440);
        struct Case {
            const char* what;
            int32_t biWidth, biHeight;
            RECT target;
            uint16_t bits;
            uint32_t compression;
            HRESULT result;
            int32_t width, stride, height;  // of the destination (height negative: written bottom-up)
        } cases[] = {
            {"RGB32 in a 768 buffer, bottom-up as a DIB", 768, 576, {0, 0, 720, 576}, 32, 0, S_OK, 720, 768 * 4, -576},
            {"RGB24 top-down", 720, -576, {}, 24, 0, S_OK, 720, 2160, 576},
            {"UYVY bottom-up", 720, -576, {}, 16, kFourccUYVY, S_OK, 720, 1440, -576},
            {"narrower", 704, 576, {}, 32, 0, E_UNEXPECTED, 0, 0, 0},
            {"other height", 720, 480, {}, 32, 0, E_UNEXPECTED, 0, 0, 0},
            {"a wider picture", 768, 576, {}, 32, 0, E_UNEXPECTED, 0, 0, 0},
            {"no format", 720, 576, {}, 8, 0, E_INVALIDARG, 0, 0, 0},
            {"a format without an entry", 720, 576, {}, 8, MakeFourcc("8bpp"), E_UNEXPECTED, 0, 0, 0},
            {"a pair not converted", 720, 576, {}, 16, kFourccYUY2, E_UNEXPECTED, 0, 0, 0},
        };
        for (const auto& c : cases) {
            VIDEOINFOHEADER2 o{};
            o.rcTarget = c.target;
            o.bmiHeader.biWidth = c.biWidth;
            o.bmiHeader.biHeight = c.biHeight;
            o.bmiHeader.biBitCount = c.bits;
            o.bmiHeader.biCompression = c.compression;
            CMediaType out;
            out.SetType(&MEDIATYPE_Video);
            out.SetFormatType(&FORMAT_VideoInfo2);
            out.SetFormat(reinterpret_cast<const BYTE*>(&o), sizeof o);
            EXPECT_EQ(f->CheckTransform(&in, &out), c.result) << c.what;
            if (c.result == S_OK) {
                EXPECT_EQ(f->Destination().width, c.width) << c.what;
                EXPECT_EQ(f->Destination().stride, c.stride) << c.what;
                EXPECT_EQ(f->Destination().height, c.height) << c.what;
            }
        }
        // In direct mode nothing is accepted.
        ASSERT_EQ(f->Init(7, 1, 0, 64, 48, 11, 1, 0), S_OK);
        EXPECT_EQ(f->CheckInputType(&in), E_INVALIDARG);
        EXPECT_EQ(f->CheckTransform(&in, &in), E_INVALIDARG);
        EXPECT_EQ(f->Close(), S_OK);
    }
    f->NonDelegatingRelease();
}

TEST(CscFilter, Persistence) {
    CColorSpaceConverterFilter* f = NewConverter();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->SetValue(0, 1), S_OK);
    ASSERT_EQ(f->SetValue(1001, 10), S_OK);
    ASSERT_EQ(f->SetValue(1, 20), S_OK);
    ULARGE_INTEGER max{};
    ASSERT_EQ(f->GetSizeMax(&max), S_OK);
    EXPECT_EQ(max.QuadPart, 24u + 26u);
    com::Ptr<IStream> stream;
    ASSERT_EQ(com::CreateMemoryStream(stream.Put()), S_OK);
    ASSERT_EQ(f->Save(stream.Get(), TRUE), S_OK);
    EXPECT_FALSE(f->Dirty());
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    stream->Seek(zero, STREAM_SEEK_CUR, &end);
    ASSERT_EQ(end.QuadPart, 34u);
    std::vector<uint8_t> bytes(34);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    stream->Read(bytes.data(), 34, &got);
    // "00000000000 " in UTF-16, then the fields with their widths.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(bytes[size_t(2 * i)], i < 11 ? '0' : ' ');
        EXPECT_EQ(bytes[size_t(2 * i + 1)], 0);
    }
    const std::vector<uint8_t> fields(bytes.begin() + 24, bytes.end());
    EXPECT_EQ(fields, (std::vector<uint8_t>{1, 10, 0, 0, 0, 0, 20, 0, 0, 0}));
    f->NonDelegatingRelease();

    struct Load {
        int32_t entry, quality;
        int32_t wantEntry, wantQuality;
    } loads[] = {{10, 20, 10, 20}, {5, 64, 2, 63}, {24, -1, 2, 63}, {-2, 0, 2, 0}, {22, 63, 22, 63}};
    for (const auto& l : loads) {
        CColorSpaceConverterFilter* g = NewConverter();
        ASSERT_NE(g, nullptr);
        std::vector<uint8_t> b(bytes.begin(), bytes.begin() + 24);
        b.push_back(0);
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(l.entry) >> (8 * i)));
        b.push_back(1);
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(l.quality) >> (8 * i)));
        com::Ptr<IStream> s;
        ASSERT_EQ(com::CreateMemoryStream(s.Put()), S_OK);
        s->Write(b.data(), ULONG(b.size()), nullptr);
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
        ASSERT_EQ(g->Load(s.Get()), S_OK);
        EXPECT_EQ(g->DefaultEntry(), l.wantEntry);
        LONG v = 0;
        g->GetValue(3, &v);
        EXPECT_EQ(v, 1);
        EXPECT_TRUE(g->DescriptionsChanged());
        // Quality is not readable; a stored 63 makes setting 63 no change.
        g->SetDirty(FALSE);
        g->SetValue(1, l.wantQuality);
        EXPECT_FALSE(g->Dirty()) << l.quality;
        g->NonDelegatingRelease();
    }
}

TEST(CscFilter, ConversionsThroughAGraph) {
    ASSERT_TRUE(mivo::testing::RequireTools({"ffmpeg"}));
    const Format inputs[] = {kYuy2, kUyvy, kRgb24, kRgb32, kP420, kP422, kP411, kYv12, kYuva, kArgb32};
    const Format outputs[] = {kUyvy, kYuy2, kRgb24, kRgb32, kP420, kP411, kP422};
    for (const Format& in : inputs) {
        const std::vector<uint8_t> frame = InputFrame(in);
        for (const Format& out : outputs) {
            if (!ConversionSupported(OutputTypeIndex(in.format, in.layout) / 2, OutputTypeIndex(out.format, out.layout) / 2))
                continue;
            SCOPED_TRACE(::testing::Message() << in.name << " to " << out.name);
            CColorSpaceConverterFilter* f = NewConverter();
            ASSERT_NE(f, nullptr);
            std::vector<uint8_t> got;
            {
                Graph g(f, TypeOf(in));
                ASSERT_EQ(g.ConnectInput(), S_OK);
                ASSERT_EQ(g.ConnectOutput(TypeOf(out)), S_OK);
                ASSERT_EQ(g.Pause(), S_OK);
                ASSERT_EQ(g.source->pin->PushBytes(frame), S_OK);
                ASSERT_EQ(g.sink->pin->arrivals.size(), 1u);
                got = g.sink->pin->arrivals[0].data;
                EXPECT_EQ(g.sink->pin->arrivals[0].start, 100);
            }
            f->NonDelegatingRelease();
            // The library on the same picture (a YV12 picture's planes in the order the library reads by itself).
            const std::vector<uint8_t> direct =
                in.compression == kFourccYV12 ? ConvertDirectly(Frame(in.ffmpeg), kP420, out) : ConvertDirectly(frame, in, out);
            ASSERT_EQ(got.size(), direct.size());
            EXPECT_EQ(got, direct);
            // ffmpeg's conversion. The converter repeats chroma where it widens it and averages where it narrows
            // it; ffmpeg is asked to repeat too unless chroma gets narrower across. Where chroma is only widened
            // (or kept) that lies within 2 of every byte; where it is narrowed, the two filters part at colour
            // edges and 40 dB is asked. RGB32's fourth byte is not compared.
            const bool inRgb = in.format == 8 || in.format == 11, outRgb = out.format == 8 || out.format == 11;
            const bool widenOnly = out.chromaX <= in.chromaX && out.chromaY <= in.chromaY;
            std::vector<uint8_t> want = FfmpegConvert(in.ffmpeg, out.ffmpeg, inRgb, outRgb, !inRgb && out.chromaX <= in.chromaX);
            ASSERT_EQ(want.size(), got.size());
            if (out.format == 11)
                for (size_t i = 3; i < got.size(); i += 4) got[i] = want[i];
            if (widenOnly) EXPECT_LE(MaxAbsDiff(got.data(), want.data(), got.size()), 2);
            else EXPECT_GE(Psnr(got.data(), want.data(), got.size()), 40.0);
        }
    }
}

TEST(CscFilter, OrientationAndDirectMode) {
    const std::vector<uint8_t> rgb = Frame("bgr24");
    const std::vector<uint8_t> yuy2 = Frame("yuyv422");
    // Heights as records say them: negative for a picture stored bottom-up.
    auto run = [](const Format& in, int32_t inHeight, const Format& out, int32_t outHeight, bool bottomUp,
                  const std::vector<uint8_t>& frame, int samples) {
        std::vector<std::vector<uint8_t>> got;
        CColorSpaceConverterFilter* f = NewConverter();
        if (!f) return got;
        if (bottomUp) f->SetValue(0, 1);
        {
            Graph g(f, TypeOf(in, inHeight));
            if (g.ConnectInput() == S_OK && g.ConnectOutput(TypeOf(out, outHeight)) == S_OK && g.Pause() == S_OK)
                for (int i = 0; i < samples; ++i) g.source->pin->PushBytes(frame);
            for (auto& a : g.sink->pin->arrivals) got.push_back(a.data);
        }
        f->NonDelegatingRelease();
        return got;
    };
    // An RGB type of positive height is a DIB stored bottom-up: its lines turned around, it gives the plain
    // conversion. Bottom-up on both sides turns the picture around twice, sample after sample: the plain
    // conversion again. With the bottom-up flag the output is not turned, so only the source is: the result is
    // the plain conversion of the flipped source.
    const auto plain = run(kRgb24, kH, kYuy2, kH, false, rgb, 1);
    const auto plainFlipped = run(kRgb24, kH, kYuy2, kH, false, Flip(rgb, size_t(kW) * 3), 1);
    const auto dib = run(kRgb24, -kH, kYuy2, kH, false, Flip(rgb, size_t(kW) * 3), 2);
    const auto both = run(kRgb24, -kH, kYuy2, -kH, false, rgb, 2);
    const auto sourceOnly = run(kRgb24, -kH, kYuy2, -kH, true, rgb, 2);
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(plainFlipped.size(), 1u);
    ASSERT_EQ(dib.size(), 2u);
    ASSERT_EQ(both.size(), 2u);
    ASSERT_EQ(sourceOnly.size(), 2u);
    EXPECT_NE(plain[0], plainFlipped[0]);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(dib[size_t(i)], plain[0]);
        EXPECT_EQ(both[size_t(i)], plain[0]);
        EXPECT_EQ(sourceOnly[size_t(i)], plainFlipped[0]);
    }
    // The bottom-up flag writes the first picture line last.
    const auto up = run(kYuy2, kH, kRgb32, kH, true, yuy2, 1);
    const auto down = run(kYuy2, kH, kRgb32, kH, false, yuy2, 1);
    ASSERT_EQ(up.size(), 1u);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(up[0], Flip(down[0], size_t(kW) * 4));

    // Direct mode converts the client's buffers as the graph does.
    CColorSpaceConverterFilter* f = NewConverter();
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> out(size_t(kW) * kH * 4, 0xEE);
    std::vector<uint8_t> src = yuy2;
    EXPECT_EQ(f->Process(src.data(), out.data()), E_UNEXPECTED);
    EXPECT_EQ(f->Init(7, 1, kW * 2, kW, kH, 7, 1, kW * 2), E_INVALIDARG);  // YUY2 into itself is not converted
    EXPECT_FALSE(f->DirectMode());
    ASSERT_EQ(f->Init(7, 1, kW * 2, kW, kH, 11, 1, kW * 4), S_OK);
    EXPECT_TRUE(f->DirectMode());
    ASSERT_EQ(f->Process(src.data(), out.data()), S_OK);
    EXPECT_EQ(out, down[0]);
    EXPECT_EQ(f->Close(), S_OK);
    EXPECT_EQ(f->Process(src.data(), out.data()), E_UNEXPECTED);
    f->NonDelegatingRelease();
}

TEST(CscFilter, ShortSamplesAreRefused) {
    const std::vector<uint8_t> yuy2 = Frame("yuyv422");
    CColorSpaceConverterFilter* f = NewConverter();
    ASSERT_NE(f, nullptr);
    {
        Graph g(f, TypeOf(kYuy2));
        ASSERT_EQ(g.ConnectInput(), S_OK);
        ASSERT_EQ(g.ConnectOutput(TypeOf(kRgb24)), S_OK);
        ASSERT_EQ(g.Pause(), S_OK);
        // One line short: refused, nothing delivered, nothing read past the sample.
        const std::vector<uint8_t> shortFrame(yuy2.begin(), yuy2.end() - kW * 2);
        EXPECT_EQ(g.source->pin->PushBytes(shortFrame), E_INVALIDARG);
        EXPECT_TRUE(g.sink->pin->arrivals.empty());
        EXPECT_EQ(g.source->pin->PushBytes(yuy2), S_OK);
        EXPECT_EQ(g.sink->pin->arrivals.size(), 1u);
    }
    f->NonDelegatingRelease();
}

namespace {

// Files as ffmpeg writes them, joined to the converter by IGraphBuilder::Connect: the graph brings in the AVI
// splitter by itself. Three frames.

std::vector<uint8_t> RunFile(const std::string& path, const GUID& outSubtype, std::vector<std::u16string>* names) {
    filegraph::FileGraph g("oxelCSC.so");
    EXPECT_EQ(g.Open(path, CLSID_ColorSpaceConverter), S_OK);
    *names = g.Names();
    CMediaType out;
    for (int i = 0; i < 24 && !out.IsValid(); ++i) {
        const CMediaType offered = g.Offered(i);
        if (offered.IsValid() && *offered.Subtype() == outSubtype) out = offered;
    }
    EXPECT_TRUE(out.IsValid()) << "the converter offers the output";
    EXPECT_EQ(g.ConnectOutput(out), S_OK);
    EXPECT_EQ(g.Run(), EC_COMPLETE);
    EXPECT_EQ(g.sink->samples, 3);
    return g.sink->bytes;
}

// ffmpeg's decode of a file, converted (BT.601, studio-range YCbCr, full-range RGB) with chroma repeated where it
// is widened; top line first.
std::vector<uint8_t> FfmpegFile(const std::string& path, const char* pixFmt, bool toRgb) {
    const std::string out = path + "." + pixFmt;
    const auto r = mivo::testing::Run(
        "ffmpeg -y -v error -filter_threads 1 -i '" + path +
        "' -vf scale=flags=neighbor+full_chroma_int+accurate_rnd+bitexact:in_color_matrix=bt601:out_color_matrix=bt601"
        ":in_range=" + std::string(toRgb ? "tv" : "pc") + ":out_range=" + (toRgb ? "pc" : "tv") +
        " -pix_fmt " + pixFmt + " -f rawvideo '" + out + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return mivo::testing::ReadFileBytes(out);
}

// Packed 4:2:2 (Y0 U Y1 V) from 4:4:4 planes, each pair's chroma the rounded mean of its two samples, as the
// converter narrows chroma.
std::vector<uint8_t> Yuy2FromYuv444(const std::vector<uint8_t>& planes, int32_t width, int32_t height) {
    const size_t n = size_t(width) * height;
    std::vector<uint8_t> out(planes.size() / 3 * 2);
    for (size_t f = 0; f < planes.size() / (3 * n); ++f) {
        const uint8_t* y = &planes[f * 3 * n];
        const uint8_t* u = y + n;
        const uint8_t* v = u + n;
        uint8_t* d = &out[f * 2 * n];
        for (size_t i = 0; i < n; i += 2, d += 4) {
            d[0] = y[i], d[1] = uint8_t((u[i] + u[i + 1] + 1) / 2), d[2] = y[i + 1], d[3] = uint8_t((v[i] + v[i + 1] + 1) / 2);
        }
    }
    return out;
}

// RGB AVIs as writers store them: every line padded to whole 32-bit words (a DIB's lines; 350 x 3 bytes are not),
// top-down (a negative height, as ffmpeg writes them by default) or bottom-up (a positive height, the DIB's usual
// order). Each converts to YUY2 the right way up, within a level of ffmpeg's conversion.
TEST(CscFilterFiles, RgbAndYv12AvisConnectByThemselvesAndConvertAsFfmpegDoes) {
    ASSERT_TRUE(mivo::testing::RequireTools({"ffmpeg"}));
    const struct Case {
        const char* file;
        int32_t width, height;
        const char* make;
        GUID out;
        const char* oracle;  // ffmpeg's format of the output
        bool rgbIn;
        int tolerance;  // levels
    } cases[] = {
        // RGB in: YUY2 out, ffmpeg's 4:4:4 conversion narrowed as the converter narrows it.
        {"rgb24_720.avi", 720, 576, "-c:v rawvideo -pix_fmt bgr24", MEDIASUBTYPE_YUY2, "yuv444p", true, 1},
        {"rgb32_720.avi", 720, 576, "-c:v rawvideo -pix_fmt bgra", MEDIASUBTYPE_YUY2, "yuv444p", true, 1},
        {"rgb24_352.avi", 352, 288, "-c:v rawvideo -pix_fmt bgr24", MEDIASUBTYPE_YUY2, "yuv444p", true, 1},
        {"rgb24_350.avi", 350, 288, "-c:v rawvideo -pix_fmt bgr24", MEDIASUBTYPE_YUY2, "yuv444p", true, 1},
        {"rgb32_350.avi", 350, 288, "-c:v rawvideo -pix_fmt bgra", MEDIASUBTYPE_YUY2, "yuv444p", true, 1},
        // Bottom-up: ffmpeg stores the lines as they come, so they are turned first.
        {"rgb24_352_up.avi", 352, 288, "-vf vflip -c:v rawvideo -pix_fmt bgr24 -flipped_raw_rgb 1", MEDIASUBTYPE_YUY2,
         "yuv444p", true, 1},
        {"rgb24_350_up.avi", 350, 288, "-vf vflip -c:v rawvideo -pix_fmt bgr24 -flipped_raw_rgb 1", MEDIASUBTYPE_YUY2,
         "yuv444p", true, 1},
        {"rgb32_352_up.avi", 352, 288, "-vf vflip -c:v rawvideo -pix_fmt bgra -flipped_raw_rgb 1", MEDIASUBTYPE_YUY2,
         "yuv444p", true, 1},
        // A true YV12 AVI: the planes written in YV12 order (Y, V, U), as ffmpeg itself reads the tag.
        {"yv12.avi", 720, 576, "-vf shuffleplanes=0:2:1 -c:v rawvideo -pix_fmt yuv420p -vtag YV12", MEDIASUBTYPE_RGB24,
         "bgr24", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = mivo::testing::ScratchPath(std::string("file_") + c.file);
        mivo::testing::MakeMedia(path, "-f lavfi -i testsrc2=size=" + std::to_string(c.width) + "x" +
                                           std::to_string(c.height) +
                                           ":rate=25,format=yuv444p,gblur=sigma=1.5 -frames:v 3 " + c.make + " -f avi");
        std::vector<std::u16string> names;
        const std::vector<uint8_t> got = RunFile(path, c.out, &names);
        EXPECT_NE(std::find(names.begin(), names.end(), u"AVI Splitter"), names.end());
        std::vector<uint8_t> want = FfmpegFile(path, c.oracle, !c.rgbIn);
        if (c.rgbIn) want = Yuy2FromYuv444(want, c.width, c.height);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_LE(MaxAbsDiff(got.data(), want.data(), got.size()), c.tolerance);
        // The first line of the output is the top of the picture.
        const size_t line = size_t(c.width) * (c.rgbIn ? 2 : 3), frame = line * size_t(c.height);
        const std::vector<uint8_t> first(want.begin(), want.begin() + long(frame));
        EXPECT_GT(Psnr(got.data(), first.data(), frame), Psnr(got.data(), Flip(first, line).data(), frame) + 20.0);
    }
}

}  // namespace
