// The deinterlacer: creation, settings, persistence, and pictures deinterlaced in place through a graph,
// checked against the scaling library's own same-buffer deinterlacing and by the combing they lose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "filters/transform/csc/deinterlacer_filter.h"
#include "filters/transform/csc/scaler_filter.h"
#include "filters/transform/csc/tests/csc_test_rig.h"
#include "filters/transform/csc/tests/scale_test_media.h"
#include "filters/transform/shared/tests/file_graph.h"
#include "platform/com/objbase.h"
#include "platform/com/objidl.h"
#include "platform/com/ptr.h"
#include "testing/media.h"

using namespace oxelcsc;
using namespace csctest;

namespace {

CDeinterlacerFilter* NewDeinterlacer() {
    HRESULT hr = S_OK;
    auto* f = static_cast<CDeinterlacerFilter*>(CDeinterlacerFilter::CreateInstance(nullptr, &hr));
    if (f) f->NonDelegatingAddRef();
    return f;
}

// The library's deinterlacing of a picture in its own buffer, with a handle of its own.
std::vector<uint8_t> DeinterlaceDirectly(const Format& f, const std::vector<uint8_t>& frame, bool bottomUp) {
    std::vector<uint8_t> buffer = frame;
    const PictureDesc s = Laid(f, 720, 576, buffer.data(), bottomUp, 1);
    const PictureDesc d = Laid(f, 720, 576, buffer.data(), bottomUp, 0);
    const ScalerEntryPoints& lib = ImageScaler();
    ISclHandle handle = lib.create();
    EXPECT_EQ(lib.init(handle, &s, &d, 30 * 158, 0), 0);
    EXPECT_EQ(lib.scale(handle, &s, &d), 0);
    lib.close(handle);
    return buffer;
}

// Luma samples that stand out from both vertical neighbours the same way: the teeth of a woven picture.
size_t CombTeeth(const std::vector<uint8_t>& yuy2, int32_t w, int32_t h) {
    size_t teeth = 0;
    const size_t line = size_t(w) * 2;
    for (int32_t y = 1; y + 1 < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int c = yuy2[y * line + 2 * x], up = yuy2[(y - 1) * line + 2 * x], down = yuy2[(y + 1) * line + 2 * x];
            if ((c - up > 40 && c - down > 40) || (up - c > 40 && down - c > 40)) ++teeth;
        }
    return teeth;
}

}  // namespace

TEST(DeinterlacerFilter, CreationInterfacesAndSettings) {
    scaler_library_testing::Reset([](const char*) -> HMODULE { return nullptr; });
    HRESULT hr = S_OK;
    EXPECT_EQ(CDeinterlacerFilter::CreateInstance(nullptr, &hr), nullptr);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    scaler_library_testing::Reset(nullptr);
    CDeinterlacerFilter* f = NewDeinterlacer();
    ASSERT_NE(f, nullptr);
    for (const GUID* iid : {&IID_ISpecifyPropertyPages, &IID_IPersistStream, &IID_IDVRGB219, &IID_IVideoScaleDirect,
                            &IID_IVideoFilterSettings, &IID_IBaseFilter}) {
        com::Ptr<IUnknown> p;
        EXPECT_EQ(f->NonDelegatingQueryInterface(*iid, p.PutVoid()), S_OK);
    }
    CAUUID pages{};
    ASSERT_EQ(f->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_EQ(pages.pElems[0], CLSID_DeIntPropertyPage);
    CoTaskMemFree(pages.pElems);
    com::Ptr<IVideoFilterSettings> s;
    EXPECT_EQ(f->GetSettings(1, s.Put()), E_UNEXPECTED) << "no pins yet";
    ASSERT_TRUE(f->GetPin(0));
    EXPECT_EQ(f->GetSettings(1, s.Put()), E_NOINTERFACE) << "the base input pin has no settings";
    EXPECT_EQ(f->GetSettings(0, nullptr), E_INVALIDARG);
    ASSERT_EQ(f->GetSettings(0, s.Put()), S_OK);

    struct Step {
        LONG id, value;
        HRESULT set;
        LONG get;  // -7: left unanswered
        bool dirty;
    } steps[] = {
        {1, 64, S_OK, 30, false},  {1, 40, S_OK, 40, true},   {105, 5, S_OK, 8, false},
        {106, -3, S_OK, -8, false}, {106, 0, S_OK, 8, false},  {106, 576, S_OK, 576, false},
        {106, -576, S_OK, -576, false}, {112, 1, E_INVALIDARG, 1, false}, {112, 0, E_INVALIDARG, 1, false},
        {2, 1, E_INVALIDARG, -7, false}, {101, LONG(kFourccYUY2), E_INVALIDARG, -7, false},
        {103, 7, S_OK, 7, false},  {104, 1, S_OK, 1, false},   {101, LONG(kFourccUYVY), S_OK, LONG(kFourccUYVY), false},
        {107, 1440, S_OK, 1440, false},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(::testing::Message() << "id " << st.id << " value " << st.value);
        f->SetDirty(FALSE);
        ASSERT_EQ(s->SetValue(st.id, st.value), st.set);
        LONG v = -7;
        s->GetValue(st.id, &v);
        EXPECT_EQ(v, st.get);
        EXPECT_EQ(f->Dirty(), st.dirty);
    }
    // Both descriptions share the geometry; only their field orders differ.
    EXPECT_EQ(f->Source().layout, -1);
    EXPECT_EQ(f->Source().height, -576);
    EXPECT_EQ(f->Source().stride, 1440);
    EXPECT_EQ(f->Source().fieldOrder, 1);
    EXPECT_EQ(f->Destination().fieldOrder, 0);

    // Persistence: the quality after the version prefix; a value out of range loads as 30.
    ULARGE_INTEGER max{};
    ASSERT_EQ(f->GetSizeMax(&max), S_OK);
    EXPECT_EQ(max.QuadPart, 24u + 32u);
    for (const auto& [stored, loaded] : std::vector<std::pair<int32_t, LONG>>{{40, 40}, {64, 30}, {-1, 30}, {0, 0}}) {
        s->SetValue(1, stored);
        com::Ptr<IStream> stream;
        ASSERT_EQ(com::CreateMemoryStream(stream.Put()), S_OK);
        ASSERT_EQ(f->Save(stream.Get(), TRUE), S_OK);
        LARGE_INTEGER zero{};
        std::vector<uint8_t> bytes(28);
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        ULONG got = 0;
        stream->Read(bytes.data(), 28, &got);
        ASSERT_EQ(got, 28u);
        std::memcpy(&bytes[24], &stored, 4);
        com::Ptr<IStream> back;
        ASSERT_EQ(com::CreateMemoryStream(back.Put()), S_OK);
        back->Write(bytes.data(), 28, nullptr);
        back->Seek(zero, STREAM_SEEK_SET, nullptr);
        CDeinterlacerFilter* g = NewDeinterlacer();
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->Load(back.Get()), S_OK);
        LONG v = -7;
        static_cast<IVideoFilterSettings*>(g)->GetValue(1, &v);
        EXPECT_EQ(v, loaded) << stored;
        EXPECT_TRUE(g->DescriptionsChanged());
        EXPECT_FALSE(g->Dirty());
        g->NonDelegatingRelease();
    }
    s.Reset();
    f->NonDelegatingRelease();
}

TEST(DeinterlacerFilter, InPlaceThroughAGraphEqualsTheLibrary) {
    ASSERT_TRUE(mivo::testing::RequireTools({"ffmpeg"}));
    for (const Format& fmt : {kYuy2, kUyvy, kP420, kRgb32})
        for (const bool up : {false, true}) {
            SCOPED_TRACE(::testing::Message() << fmt.name << (up ? " bottom-up" : " top-down"));
            const std::vector<uint8_t> frame = Frame720(fmt.ffmpeg);
            CDeinterlacerFilter* f = NewDeinterlacer();
            ASSERT_NE(f, nullptr);
            std::vector<ScriptedPin::Arrival> got;
            {
                const CMediaType type = TypeOf(fmt, 720, up ? -576 : 576);
                TestGraph<CDeinterlacerFilter> g(f, type);
                ASSERT_EQ(g.ConnectInput(), S_OK);
                ASSERT_EQ(g.ConnectOutput(&type), S_OK);
                EXPECT_EQ(f->Source().height, up ? -576 : 576);
                ASSERT_EQ(g.Pause(), S_OK);
                for (int i = 0; i < 2; ++i) ASSERT_EQ(g.source->pin->PushBytes(frame), S_OK);
                got = g.sink->pin->arrivals;
            }
            f->NonDelegatingRelease();
            const std::vector<uint8_t> want = DeinterlaceDirectly(fmt, frame, up);
            ASSERT_EQ(got.size(), 2u);
            EXPECT_NE(want, frame);
            for (const auto& a : got) {
                EXPECT_TRUE(a.data == want);
                EXPECT_EQ(a.start, 100) << "times pass unchanged";
                EXPECT_EQ(a.stop, 200);
            }
        }
}

// A picture the scaling library cannot deinterlace (one line of YUY2, one chroma line of YV12) is refused when its
// type connects, not at the first sample; a small one it can connects and is delivered.
TEST(DeinterlacerFilter, PicturesTheLibraryCannotTakeAreRefusedAtConnection) {
    const Format kYv12{"YV12", &MEDIASUBTYPE_YV12, kFourccYV12, 12, "yuv420p", 5, 3};
    const struct {
        const Format& format;
        int32_t height;
        bool refused;
    } cases[] = {{kYuy2, 1, true}, {kYv12, 2, true}, {kYuy2, 8, false}, {kYv12, 8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.format.name << " 720 x " << c.height);
        CDeinterlacerFilter* f = NewDeinterlacer();
        ASSERT_NE(f, nullptr);
        {
            const CMediaType type = TypeOf(c.format, 720, c.height);
            TestGraph<CDeinterlacerFilter> g(f, type);
            const HRESULT hr = g.ConnectInput();
            if (c.refused) {
                EXPECT_TRUE(FAILED(hr));
            } else {
                ASSERT_EQ(hr, S_OK);
                ASSERT_EQ(g.ConnectOutput(&type), S_OK);
                ASSERT_EQ(g.Pause(), S_OK);
                EXPECT_EQ(g.source->pin->PushBytes(std::vector<uint8_t>(Bytes(c.format, 720, c.height), 99)), S_OK);
                EXPECT_EQ(g.sink->pin->arrivals.size(), 1u);
            }
        }
        f->NonDelegatingRelease();
    }
}

TEST(DeinterlacerFilter, AWovenMovingBarLosesItsCombing) {
    // Two instants of a white bar on black, 48 pixels apart, woven line by line into one YUY2 picture.
    constexpr int32_t w = 720, h = 576;
    std::vector<uint8_t> woven(size_t(w) * h * 2);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t left = y % 2 ? 248 : 200;
            uint8_t* p = &woven[(size_t(y) * w + x) * 2];
            p[0] = x >= left && x < left + 96 ? 235 : 16;
            p[1] = 128;
        }
    const size_t before = CombTeeth(woven, w, h);
    ASSERT_GT(before, size_t(h - 2) * 96 / 2);
    CDeinterlacerFilter* f = NewDeinterlacer();
    ASSERT_NE(f, nullptr);
    {
        const CMediaType type = TypeOf(kYuy2, w, h);
        TestGraph<CDeinterlacerFilter> g(f, type);
        ASSERT_EQ(g.ConnectInput(), S_OK);
        ASSERT_EQ(g.ConnectOutput(&type), S_OK);
        ASSERT_EQ(g.Pause(), S_OK);
        ASSERT_EQ(g.source->pin->PushBytes(woven), S_OK);
        ASSERT_EQ(g.sink->pin->arrivals.size(), 1u);
        const size_t after = CombTeeth(g.sink->pin->arrivals[0].data, w, h);
        EXPECT_LT(after, before / 100) << before << " teeth before";
    }
    f->NonDelegatingRelease();
}

TEST(DeinterlacerFilter, SettingsWhileStreamingShortSamplesAndDirectMode) {
    const std::vector<uint8_t> frame = Frame720("yuyv422");
    CDeinterlacerFilter* f = NewDeinterlacer();
    ASSERT_NE(f, nullptr);
    IVideoFilterSettings* s = f;
    {
        const CMediaType type = TypeOf(kYuy2, 720, 576);
        TestGraph<CDeinterlacerFilter> g(f, type);
        ASSERT_EQ(g.ConnectInput(), S_OK);
        ASSERT_EQ(g.ConnectOutput(&type), S_OK);
        ASSERT_EQ(g.Pause(), S_OK);
        const std::vector<uint8_t> shortFrame(frame.begin(), frame.end() - 1440);
        EXPECT_EQ(g.source->pin->PushBytes(shortFrame), E_INVALIDARG) << "a short sample is refused";
        EXPECT_TRUE(g.sink->pin->arrivals.empty());
        EXPECT_EQ(s->SetValue(1, 50), VFW_E_WRONG_STATE);
        ASSERT_EQ(g.sink->Run(0), S_OK);
        ASSERT_EQ(f->Run(0), S_OK);
        ASSERT_EQ(g.source->Run(0), S_OK);
        ScriptedPin* down = g.sink->pin;
        // Turning the picture around asks nothing of downstream.
        ASSERT_EQ(s->SetValue(106, -576), S_OK);
        EXPECT_EQ(down->queryAccepts + down->reconnections, 0);
        ASSERT_EQ(s->SetValue(106, 576), S_OK);
        EXPECT_EQ(down->queryAccepts + down->reconnections, 0);
        ASSERT_EQ(g.source->pin->PushBytes(frame), S_OK);
        // A new width while streaming changes the output type (to the input's geometry) dynamically; the
        // next sample carries it.
        ASSERT_EQ(s->SetValue(105, 704), S_OK);
        EXPECT_EQ(down->reconnections, 1);
        EXPECT_TRUE(f->OutputTypeChanged());
        ASSERT_EQ(s->SetValue(105, 720), S_OK);
        ASSERT_EQ(g.source->pin->PushBytes(frame), S_OK);
        ASSERT_EQ(g.source->pin->PushBytes(frame), S_OK);
        ASSERT_EQ(down->arrivals.size(), 3u);
        EXPECT_FALSE(down->arrivals[0].hasType);
        EXPECT_TRUE(down->arrivals[1].hasType);
        EXPECT_FALSE(down->arrivals[2].hasType);
        EXPECT_TRUE(down->arrivals[1].data == down->arrivals[0].data);
    }
    // The client's own buffer gives the library's in-place result.
    std::vector<uint8_t> buffer = frame;
    EXPECT_EQ(f->Process(buffer.data(), nullptr), E_UNEXPECTED);
    EXPECT_EQ(f->Init(720, 576, 1440, 9, 1, 0, 0, 0), E_INVALIDARG) << "a format the library does not take";
    EXPECT_EQ(f->Init(720, 7, 1440, 7, 1, 0, 0, 0), E_INVALIDARG);
    ASSERT_EQ(f->Init(720, 576, 1440, 7, 1, 0, 0, 0), S_OK);
    ASSERT_EQ(f->Process(buffer.data(), nullptr), S_OK);
    EXPECT_TRUE(buffer == DeinterlaceDirectly(kYuy2, frame, false));
    EXPECT_EQ(f->Close(), S_OK);
    f->NonDelegatingRelease();
}

// What the filters hand the scaling library, seen through a library that records it.
namespace {

struct IsclSpyRecord {
    PictureDesc source, destination;
    int32_t quality, lowPass;
    int32_t inits, pictures;
};

HMODULE LoadSpy(const char*) { return LoadLibraryA(MIVO_TEST_BIN "/iscl_spy.so"); }

// The spy's record; the caller keeps `*module` loaded while it reads it.
const IsclSpyRecord* Spy(HMODULE* module) {
    using Fn = const IsclSpyRecord* (*)();
    *module = LoadSpy(nullptr);
    return *module ? reinterpret_cast<Fn>(GetProcAddress(*module, "IsclSpy"))() : nullptr;
}

}  // namespace

TEST(ScalingLibraryCalls, QualityLowPassAndFieldOrders) {
    scaler_library_testing::Reset(LoadSpy);
    HMODULE module = nullptr;
    const IsclSpyRecord* spy = Spy(&module);
    ASSERT_NE(spy, nullptr);
    const std::vector<uint8_t> frame(Bytes(kYuy2, 720, 576), 0x80);
    {
        // The deinterlacer: an interlaced source and a progressive destination over one buffer, the quality
        // times 158, and never the low-pass flag.
        CDeinterlacerFilter* f = NewDeinterlacer();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(static_cast<IVideoFilterSettings*>(f)->SetValue(1, 40), S_OK);
        {
            const CMediaType type = TypeOf(kYuy2, 720, 576);
            TestGraph<CDeinterlacerFilter> g(f, type);
            ASSERT_EQ(g.ConnectInput(), S_OK);
            ASSERT_EQ(g.ConnectOutput(&type), S_OK);
            ASSERT_EQ(g.Pause(), S_OK);
            ASSERT_EQ(g.source->pin->PushBytes(frame), S_OK);
        }
        EXPECT_EQ(spy->inits, 1);
        EXPECT_EQ(spy->quality, 40 * 158);
        EXPECT_EQ(spy->lowPass, 0);
        EXPECT_EQ(spy->source.fieldOrder, 1);
        EXPECT_EQ(spy->destination.fieldOrder, 0);
        EXPECT_EQ(spy->source.plane0, spy->destination.plane0);
        EXPECT_EQ(spy->source.stride, 1440);
        f->NonDelegatingRelease();
    }
    {
        // The scaler: its low-pass flag and quality; a new field order asks for no new initialisation.
        CImageScalerFilter* f = nullptr;
        HRESULT hr = S_OK;
        f = static_cast<CImageScalerFilter*>(CImageScalerFilter::CreateInstance(nullptr, &hr));
        ASSERT_NE(f, nullptr);
        f->NonDelegatingAddRef();
        IVideoFilterSettings* s = f;
        ASSERT_EQ(s->SetValue(2, 1), S_OK);
        ASSERT_EQ(s->SetValue(1, 20), S_OK);
        ASSERT_EQ(s->SetValue(105, 352), S_OK);
        ASSERT_EQ(s->SetValue(106, 288), S_OK);
        {
            TestGraph<CImageScalerFilter> g(f, TypeOf(kYuy2, 720, 576));
            ASSERT_EQ(g.ConnectInput(), S_OK);
            ASSERT_EQ(g.ConnectOutput(), S_OK);
            ASSERT_EQ(g.Pause(), S_OK);
            const int before = spy->inits;
            ASSERT_EQ(g.source->pin->PushBytes(frame), S_OK);
            EXPECT_EQ(spy->inits, before + 1);
            EXPECT_EQ(spy->quality, 20 * 158);
            EXPECT_EQ(spy->lowPass, 1);
            EXPECT_EQ(spy->destination.width, 352);
            EXPECT_EQ(spy->destination.stride, 704);
            ASSERT_EQ(g.sink->Run(0), S_OK);
            ASSERT_EQ(f->Run(0), S_OK);
            ASSERT_EQ(g.source->Run(0), S_OK);
            ASSERT_EQ(s->SetValue(112, 2), S_OK);
            ASSERT_EQ(g.source->pin->PushBytes(frame), S_OK);
            EXPECT_EQ(spy->inits, before + 1) << "a field order needs no new initialisation";
            ASSERT_EQ(s->SetValue(2, 0), S_OK);
            ASSERT_EQ(g.source->pin->PushBytes(frame), S_OK);
            EXPECT_EQ(spy->inits, before + 2);
            EXPECT_EQ(spy->lowPass, 0);
        }
        f->NonDelegatingRelease();
    }
    scaler_library_testing::Reset(nullptr);
    FreeLibrary(module);
}

// YV12 AVIs as writers make them: a header of 12 bits a pixel; the same file with its header saying 20; and ffmpeg's
// YV12 of yuva420p frames, whose header says 20 bits and 253,440 bytes and whose 253,440-byte chunks begin with the
// 152,064-byte 4:2:0 picture (the alpha plane after it is no part of a YV12 picture). The deinterlacer and the scaler
// (at the file's size) deliver samples of the picture, 352 x 288 x 3 / 2 bytes: sizes come from the format and the
// frame size, never from the bit count; the scaler's pictures are the file's.
TEST(DeinterlacerFiles, Yv12AviSamplesAreThePicture) {
    ASSERT_TRUE(mivo::testing::RequireTools({"ffmpeg"}));
    constexpr size_t kPicture = 352 * 288 * 3 / 2;
    const struct {
        const char* name;
        const char* pixFmt;  // what ffmpeg writes under the YV12 tag
        WORD bits;           // the header's bit count after the patch (0: as ffmpeg wrote it)
    } files[] = {{"yv12_12", "yuv420p", 0}, {"yv12_12_said_20", "yuv420p", 20}, {"yv12_yuva", "yuva420p", 0}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = mivo::testing::ScratchPath(std::string("deint_") + f.name + ".avi");
        mivo::testing::MakeMedia(path, std::string("-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 3 -c:v rawvideo "
                                                   "-pix_fmt ") + f.pixFmt + " -vtag YV12 -f avi");
        std::vector<uint8_t> bytes = mivo::testing::ReadFileBytes(path);
        const std::string strf = "strf", chunk = "00dc";
        const auto at = std::search(bytes.begin(), bytes.end(), strf.begin(), strf.end());
        ASSERT_NE(at, bytes.end());
        if (f.bits) {
            *(at + 8 + 14) = uint8_t(f.bits);  // biBitCount
            mivo::testing::WriteFileBytes(path, bytes);
        }
        // The pictures as the file holds them: the first kPicture bytes of each non-empty chunk.
        std::vector<uint8_t> pictures;
        for (auto c = std::search(at, bytes.end(), chunk.begin(), chunk.end()); c != bytes.end();
             c = std::search(c + 4, bytes.end(), chunk.begin(), chunk.end())) {
            uint32_t n = 0;
            std::memcpy(&n, &*(c + 4), 4);
            if (n >= kPicture && size_t(c - bytes.begin()) + 8 + n <= bytes.size())
                pictures.insert(pictures.end(), c + 8, c + 8 + long(kPicture));
        }
        ASSERT_EQ(pictures.size(), 3 * kPicture);
        for (const CLSID* filter : {&CLSID_VideoDeinterlacer, &CLSID_ImageScaler}) {
            SCOPED_TRACE(filter == &CLSID_ImageScaler ? "scaler" : "deinterlacer");
            filegraph::FileGraph g("oxelCSC.so");
            ASSERT_EQ(g.Open(path, *filter), S_OK);
            const CMediaType out = g.Offered(0);
            ASSERT_EQ(g.ConnectOutput(out), S_OK);
            EXPECT_EQ(g.Run(), EC_COMPLETE);
            EXPECT_EQ(g.sink->samples, 3);
            EXPECT_EQ(g.sink->bytes.size(), 3 * kPicture);
            if (filter == &CLSID_ImageScaler && g.sink->bytes.size() == pictures.size()) {
                EXPECT_EQ(out.GetSampleSize(), kPicture);
                EXPECT_GE(mivo::testing::Psnr(g.sink->bytes.data(), pictures.data(), pictures.size()), 45.0);
            }
        }
    }
}
