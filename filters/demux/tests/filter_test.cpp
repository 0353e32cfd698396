// The demultiplexer filter as a host sees it: registration, pins, interfaces, default types and the output
// connections, on streams made by ffmpeg, pulled through the system file reader or pushed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "filters/demux/filter.h"
#include "filters/demux/frame_allocator.h"
#include "filters/demux/tests/filter_fixture.h"
#include "platform/dshow/cprop.h"
#include "platform/dshow/fmapper.h"
#include "platform/win32/registry.h"
#include "platform/win32/strings.h"

using namespace demux;
using namespace demuxtest;

namespace {

// Checks the filter from its registry entries to its connected outputs, without running a graph to
// the end of a stream. Most tests hold the filter object directly, so they can call its own
// methods beside the COM ones, and put it in a graph with a reader or a pusher. Connecting the
// input is the step that opens the source and makes the output pins; the tests then compare pins,
// types and allocators, and some look at what is left after a disconnect or a failed connection.
// The registry is shared by the suite, so the test that unregisters the library registers it
// again.
class DemuxFilter : public DemuxGraphTest {};

std::string ClassKey(const CLSID& clsid) { return "CLSID\\" + win32::GuidToString(clsid); }

std::string RegistryText(const std::string& key, const char* value) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<none>";
    // Zeroed, so that shorter text stored without its terminator still ends.
    char buf[1024] = {};
    DWORD size = sizeof buf, type = 0;
    const LSTATUS st = RegQueryValueExA(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    return st == ERROR_SUCCESS ? std::string(buf) : "<none>";
}

// The result points into `all`, so the caller keeps that vector alive for as long as it uses the
// entry.
const dshow::RegisteredFilter* FindRegistered(const std::vector<dshow::RegisteredFilter>& all) {
    for (const auto& f : all)
        if (f.clsid == CLSID_DemuxNGFilter) return &f;
    return nullptr;
}

// MSB-first bits of a byte block.
class BitReader {
public:
    BitReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    // Takes up to 32 bits, the width of the result. The bit at position 35, for example, is in
    // byte 35 / 8 = 4, shifted down by 7 - 35 % 8 = 4. The bytes 00 00 01 B3 read as 32 bits give
    // 0x1B3.
    uint32_t Get(int bits) {
        uint32_t v = 0;
        for (int i = 0; i < bits; ++i, ++at_) {
            EXPECT_LT(at_ / 8, n_);
            v = (v << 1) | ((p_[at_ / 8] >> (7 - at_ % 8)) & 1);
        }
        return v;
    }
    size_t Bits() const { return at_; }

private:
    // Borrowed from the media type under test, which has to outlive the reader.
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
};

}  // namespace

// regsvr writes both classes and the filter's entry with its merit and four pin records; unregistering takes
// them away again. The page comes from the library with its own title and dialog.
TEST_F(DemuxFilter, RegistrationAndUnregistration) {
    // The registry must name the very file that regsvr was given, so the full path is compared.
    const std::string module = mivo::testing::BinPath("OXELDemux4.so");
    for (const CLSID* c : {&CLSID_DemuxNGFilter, &CLSID_FilterProperties4}) {
        EXPECT_EQ(RegistryText(ClassKey(*c) + "\\InprocServer32", nullptr), module);
    }
    EXPECT_EQ(RegistryText(ClassKey(CLSID_DemuxNGFilter), nullptr), "Ardentis MPEG2 Demux r4");
    EXPECT_EQ(RegistryText(ClassKey(CLSID_FilterProperties4), nullptr), "Ardentis Demux Property Page");
    // Kept in a variable of its own because `f` points into it through the checks below.
    auto all = dshow::FiltersInCategory(CLSID_LegacyAmFilterCategory);
    const dshow::RegisteredFilter* f = FindRegistered(all);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, u"Ardentis MPEG2 Demux r4");
    EXPECT_EQ(f->merit, 0x00200000u);
    // The expected records in registration order: the input first, then the three outputs. The
    // loop compares by position, so a changed order fails as well as a changed type.
    struct Pin {
        DWORD flags;
        GUID major, minor;
    } pins[] = {
        {0, MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT},
        {REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_ZERO, MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO},
        {REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_ZERO, MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload},
        {REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_ZERO, MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM},
    };
    ASSERT_EQ(f->pins.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f->pins[i].flags, pins[i].flags);
        ASSERT_EQ(f->pins[i].types.size(), 1u);
        EXPECT_EQ(f->pins[i].types[0].major, pins[i].major);
        EXPECT_EQ(f->pins[i].types[0].minor, pins[i].minor);
    }

    // Created through COM, the filter names its page; the page takes its title and size from the library.
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DemuxNGFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    ISpecifyPropertyPages* specify = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify)), S_OK);
    CAUUID pages{};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    // The page list is a separate allocation, so the interface can go before the list is read.
    specify->Release();
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_EQ(pages.pElems[0], CLSID_FilterProperties4);
    IPropertyPage* page = nullptr;
    ASSERT_EQ(CoCreateInstance(pages.pElems[0], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               reinterpret_cast<void**>(&page)),
              S_OK);
    // The array belongs to the caller, and is freed only now because its first element was still
    // needed to create the page.
    CoTaskMemFree(pages.pElems);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), u"Ardentis Demux Properties");
    // The dialog is 292 by 213 dialog units. With base units of 6 by 13 pixels, a horizontal unit
    // is a quarter of 6 and a vertical one an eighth of 13, which gives 438 by 346 after integer
    // division.
    EXPECT_EQ(info.size.cx, 292 * 6 / 4);
    EXPECT_EQ(info.size.cy, 213 * 13 / 8);
    CoTaskMemFree(info.pszTitle);
    // A count of zero shows that the page was held by this reference alone.
    EXPECT_EQ(page->Release(), 0u);
    filter->Release();

    Regsvr("OXELDemux4.so", true);
    EXPECT_EQ(FindRegistered(dshow::FiltersInCategory(CLSID_LegacyAmFilterCategory)), nullptr);
    EXPECT_EQ(RegistryText(ClassKey(CLSID_DemuxNGFilter) + "\\InprocServer32", nullptr), "<none>");
    EXPECT_EQ(RegistryText(ClassKey(CLSID_FilterProperties4) + "\\InprocServer32", nullptr), "<none>");
    EXPECT_EQ(CoCreateInstance(CLSID_DemuxNGFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              REGDB_E_CLASSNOTREG);
    // Set-up registers the library once for the whole suite, so the entries are put back for
    // whatever runs after this test.
    Regsvr("OXELDemux4.so");
}

// The filter's fixed answers before and around a connection.
TEST_F(DemuxFilter, PinsAndInterfacesAtTheEdges) {
    FilterHolder h;
    CDemuxNGFilter* f = h.f;
    EXPECT_EQ(f->GetPinCount(), 2);
    EXPECT_EQ(PinName(f->GetPin(0)), u"Input");
    EXPECT_EQ(PinName(f->GetPin(1)), u"TS-Ctrl");
    EXPECT_EQ(f->GetPin(2), nullptr);
    EXPECT_EQ(f->GetPin(-1), nullptr);
    EXPECT_EQ(f->GetSetupData(), nullptr);
    void* p = nullptr;
    // Refused while no source is open, with the out pointer cleared. The tests that connect a
    // source ask for the same interface and get it.
    EXPECT_EQ(f->NonDelegatingQueryInterface(IID_IMPEGDemuxDVBFilter, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    for (const IID* iid : {&IID_IMediaSeeking, &IID_IAMStreamSelect, &IID_ISpecifyPropertyPages, &IID_IPersistStream,
                           &IID_IBaseFilter}) {
        ASSERT_EQ(f->NonDelegatingQueryInterface(*iid, &p), S_OK);
        // Each successful query adds a reference, which has to go back or the filter would outlive
        // its holder.
        static_cast<IUnknown*>(p)->Release();
    }
    // This identifier yields the address of the object itself and not of one of its interfaces,
    // hence the comparison with `f`. The query still counts a reference, returned through the base
    // interface.
    ASSERT_EQ(f->NonDelegatingQueryInterface(IID_DemuxFilterObject, &p), S_OK);
    EXPECT_EQ(p, static_cast<void*>(f));
    static_cast<IBaseFilter*>(f)->Release();

    // A sample pushed before anything is open is taken and dropped.
    IMemAllocator* alloc = nullptr;
    ASSERT_EQ(CreateMemoryAllocator(&alloc), S_OK);
    // One buffer of 188 bytes, alignment 1 and no prefix. The properties have to be set before
    // Commit, and GetBuffer hands out samples only after it.
    ALLOCATOR_PROPERTIES want{1, 188, 1, 0}, got{};
    alloc->SetProperties(&want, &got);
    alloc->Commit();
    IMediaSample* s = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(f->InputPin()->Receive(s), S_OK);
    // The sample goes back to the allocator before the allocator is decommitted and released.
    s->Release();
    alloc->Decommit();
    alloc->Release();

    // Eight outputs at most; a type without a pin class gets none.
    CMediaType video(&MEDIATYPE_Video), text(&MEDIATYPE_Text);
    EXPECT_EQ(f->CreateOutputPin(&text, nullptr), nullptr);
    // The two fixed pins take indexes 0 and 1, so eight outputs fill 2 to 9 and make ten pins. The
    // ninth request gets null and leaves the count as it is.
    for (int i = 0; i < 8; ++i) EXPECT_NE(f->CreateOutputPin(&video, nullptr), nullptr) << i;
    EXPECT_EQ(f->CreateOutputPin(&video, nullptr), nullptr);
    EXPECT_EQ(f->GetPinCount(), 10);
    EXPECT_EQ(PinName(f->GetPin(9)), u"Video");
    EXPECT_EQ(f->GetPin(f->GetPinCount()), nullptr);

    // A slave waiting for the master's start time is let go by Stop, with time 0.
    ASSERT_EQ(f->Pause(), S_OK);
    std::atomic<int> result{-1};
    // Neither -5 here nor -1 in `result` is an answer the test expects, so the zeros at the end
    // prove that the call wrote both.
    int64_t time = -5;
    std::thread slave([&] { result = f->WaitSyncTime(&time); });
    // Gives the thread time to enter the wait; a result still at -1 then shows that the call has
    // not returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(result.load(), -1);
    ASSERT_EQ(f->Stop(), S_OK);
    // `time` is a plain variable written by the other thread, so it may be read only after the
    // join.
    slave.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(time, 0);
    // Stopping a filter that is already stopped succeeds too.
    EXPECT_EQ(f->Stop(), S_OK);
}

// "Input" takes MPEG streams only; "TS-Ctrl" takes anything and offers one time-code type.
TEST_F(DemuxFilter, InputPinsTakeTheirTypes) {
    // GUID_NULL counts as acceptable: a source that doesn't know its subtype can still connect, as
    // the pushed transport stream further down does.
    struct Case {
        const GUID* subtype;
        bool input;
    } cases[] = {{&MEDIASUBTYPE_MPEG1VideoCD, false}, {&MEDIASUBTYPE_MPEG2_TRANSPORT, true},
                 {&MEDIASUBTYPE_MPEG2_PROGRAM, true}, {&MEDIASUBTYPE_MPEG1System, true},
                 {&MEDIASUBTYPE_MPEG1Video, true},     {&GUID_NULL, true},
                 {&MEDIASUBTYPE_Avi, false}};
    for (const Case& c : cases) {
        CMediaType mt(&MEDIATYPE_Stream);
        mt.SetSubtype(c.subtype);
        // A fresh filter for each case, living until the end of the statement. Refusal is S_FALSE,
        // which is a success code, so the exact value is compared; a FAILED test would miss it.
        EXPECT_EQ(FilterHolder().f->InputPin()->CheckMediaType(&mt), c.input ? S_OK : S_FALSE)
            << win32::GuidToString(*c.subtype);
    }
    CMediaType audio(&MEDIATYPE_Audio);
    EXPECT_EQ(FilterHolder().f->InputPin()->CheckMediaType(&audio), S_FALSE);

    Graph g;
    FilterHolder h;
    CMediaType vcd(&MEDIATYPE_Stream);
    vcd.SetSubtype(&MEDIASUBTYPE_MPEG1VideoCD);
    auto* pusher = g.Pusher(vcd, std::vector<uint8_t>(100), 100);
    ASSERT_EQ(g.graph->AddFilter(h.Base(), u"Demux"), S_OK);
    // The same pusher with the same type is refused here and taken by the other pin next, so the
    // refusal comes from the type check of "Input" and not from the source.
    EXPECT_EQ(g.graph->ConnectDirect(pusher->Pin(), h.f->InputPin(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    ASSERT_EQ(g.graph->ConnectDirect(pusher->Pin(), h.f->TimeShiftPin(), nullptr), S_OK);
    auto types = OfferedTypes(h.f->TimeShiftPin());
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0].majortype, MEDIATYPE_Timecode);
    EXPECT_EQ(types[0].subtype, GUID_NULL);
    EXPECT_EQ(types[0].formattype, GUID_NULL);
    EXPECT_TRUE(types[0].bFixedSizeSamples);
    EXPECT_EQ(types[0].lSampleSize, 1u);
    // A connection on "TS-Ctrl" makes no output pins.
    EXPECT_EQ(h.f->GetPinCount(), 2);
}

// The placeholder types filled field by field; the sequence headers read back bit by bit.
TEST_F(DemuxFilter, FillDefaultMediaTypeGoldenBlocks) {
    // The filter's own class identifier as format type is what marks a placeholder. Temporal
    // compression and the sample size of 77 are set to values the filled type must not have, so
    // the checks show that they were overwritten.
    auto placeholder = [](const GUID& major, const GUID& sub) {
        CMediaType mt(&major);
        mt.SetSubtype(&sub);
        mt.SetFormatType(&CLSID_DemuxNGFilter);
        mt.SetTemporalCompression(TRUE);
        mt.SetSampleSize(77);
        return mt;
    };
    // MPEG-1 video: 108 bytes.
    CMediaType v1 = placeholder(MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Payload);
    EXPECT_TRUE(CDemuxNGFilter::FillDefaultMediaType(&v1));
    EXPECT_EQ(v1.formattype, FORMAT_MPEGVideo);
    EXPECT_FALSE(v1.bTemporalCompression);
    EXPECT_FALSE(v1.bFixedSizeSamples);
    EXPECT_EQ(v1.lSampleSize, 0u);
    // The sequence header starts at byte 96 of the block and takes 12 bytes: 96 + 12 = 108.
    ASSERT_EQ(v1.cbFormat, 108u);
    {
        auto* m = reinterpret_cast<const MPEG1VIDEOINFO*>(v1.pbFormat);
        EXPECT_EQ(m->hdr.rcSource.right, 352);
        EXPECT_EQ(m->hdr.rcSource.bottom, 288);
        EXPECT_EQ(m->hdr.rcTarget.right, 352);
        EXPECT_EQ(m->hdr.rcTarget.bottom, 288);
        EXPECT_EQ(m->hdr.dwBitRate, 1000000u);
        EXPECT_EQ(m->hdr.AvgTimePerFrame, 400000);
        EXPECT_EQ(m->hdr.bmiHeader.biSize, 40u);
        EXPECT_EQ(m->hdr.bmiHeader.biWidth, 352);
        EXPECT_EQ(m->hdr.bmiHeader.biHeight, 288);
        EXPECT_EQ(m->hdr.bmiHeader.biPlanes, 1);
        EXPECT_EQ(m->dwStartTimeCode, 0u);
        EXPECT_EQ(m->cbSequenceHeader, 12u);
        BitReader b(v1.pbFormat + 96, 12);
        // Pairs of bit width and expected value, read in order; the widths add up to 96 bits, the
        // whole header. The bit rate field counts units of 400 bit/s, so 2500 agrees with the
        // 1000000 above.
        const uint32_t expect[][2] = {{32, 0x1B3}, {12, 352}, {12, 288}, {4, 8}, {4, 3}, {18, 2500},
                                      {1, 1},      {10, 20},  {1, 1},    {1, 0}, {1, 0}};
        for (auto& e : expect) EXPECT_EQ(b.Get(int(e[0])), e[1]) << b.Bits();
    }
    // MPEG-2 video: 484 bytes.
    CMediaType v2 = placeholder(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO);
    CDemuxNGFilter::FillDefaultMediaType(&v2);
    EXPECT_EQ(v2.formattype, FORMAT_MPEG2Video);
    EXPECT_FALSE(v2.bTemporalCompression);
    ASSERT_EQ(v2.cbFormat, 484u);
    {
        auto* m = reinterpret_cast<const MPEG2VIDEOINFO*>(v2.pbFormat);
        EXPECT_EQ(m->hdr.rcSource.right, 720);
        EXPECT_EQ(m->hdr.rcSource.bottom, 576);
        EXPECT_EQ(m->hdr.rcTarget.right, 720);
        EXPECT_EQ(m->hdr.dwBitRate, 15000000u);
        EXPECT_EQ(m->hdr.AvgTimePerFrame, 400000);
        EXPECT_EQ(m->hdr.dwPictAspectRatioX, 4u);
        EXPECT_EQ(m->hdr.dwPictAspectRatioY, 3u);
        EXPECT_EQ(m->hdr.bmiHeader.biSize, 40u);
        EXPECT_EQ(m->hdr.bmiHeader.biWidth, 720);
        EXPECT_EQ(m->hdr.bmiHeader.biHeight, 576);
        EXPECT_EQ(m->hdr.bmiHeader.biPlanes, 1);
        // Main profile and main level in DirectShow's numbering. The sequence extension below says
        // the same in MPEG-2's own coding, as 0x48.
        EXPECT_EQ(m->dwProfile, 2u);
        EXPECT_EQ(m->dwLevel, 2u);
        EXPECT_EQ(m->dwFlags, 0u);
        EXPECT_EQ(m->dwStartTimeCode, 0u);
        EXPECT_EQ(m->cbSequenceHeader, 26u);
        BitReader b(v2.pbFormat + 132, 26);
        // The sequence header takes 96 bits, its extension from 0x1B5 on takes 80, and 32 zero
        // bits follow: 208 bits, or 26 bytes. Here 37500 * 400 gives the 15000000 of the format
        // block.
        const uint32_t expect[][2] = {{32, 0x1B3}, {12, 720}, {12, 576}, {4, 2},  {4, 3},  {18, 37500}, {1, 1},
                                      {10, 112},   {1, 0},    {1, 0},    {1, 0},  {32, 0x1B5}, {4, 1},  {8, 0x48},
                                      {1, 1},      {2, 0},    {2, 0},    {2, 0},  {12, 0}, {1, 1},      {8, 0},
                                      {1, 0},      {2, 0},    {5, 0},    {32, 0}};
        for (auto& e : expect) EXPECT_EQ(b.Get(int(e[0])), e[1]) << b.Bits();
        EXPECT_EQ(b.Bits(), 26u * 8);
        // The header ends at 132 + 26 = 158, and the rest of the block up to 484 has to be zero.
        for (size_t i = 132 + 26; i < 484; ++i) ASSERT_EQ(v2.pbFormat[i], 0) << i;
    }
    // MPEG audio: 40 bytes, the same for both audio subtypes.
    for (const GUID* sub : {&MEDIASUBTYPE_MPEG1AudioPayload, &MEDIASUBTYPE_MPEG2_AUDIO}) {
        CMediaType a = placeholder(MEDIATYPE_Audio, *sub);
        CDemuxNGFilter::FillDefaultMediaType(&a);
        EXPECT_EQ(a.formattype, FORMAT_WaveFormatEx);
        // A WAVEFORMATEX of 18 bytes plus the 22 that `cbSize` announces.
        ASSERT_EQ(a.cbFormat, 40u);
        auto* w = reinterpret_cast<const MPEG1WAVEFORMAT*>(a.pbFormat);
        EXPECT_EQ(w->wfx.wFormatTag, 0x50);
        EXPECT_EQ(w->wfx.nChannels, 2);
        EXPECT_EQ(w->wfx.nSamplesPerSec, 44100u);
        // The values depend on each other: 192000 bit/s / 8 = 24000 bytes a second, and a layer II
        // frame is 144 * 192000 / 44100 = 626 bytes, rounded down.
        EXPECT_EQ(w->wfx.nAvgBytesPerSec, 24000u);
        EXPECT_EQ(w->wfx.nBlockAlign, 626);
        EXPECT_EQ(w->wfx.wBitsPerSample, 0);
        EXPECT_EQ(w->wfx.cbSize, 22);
        EXPECT_EQ(w->fwHeadLayer, 2);
        EXPECT_EQ(w->dwHeadBitrate, 192000u);
        EXPECT_EQ(w->fwHeadMode, 1);
        EXPECT_EQ(w->fwHeadModeExt, 0);
        EXPECT_EQ(w->wHeadEmphasis, 0);
        EXPECT_EQ(w->fwHeadFlags, 0x10);
        EXPECT_EQ(w->dwPTSLow, 0u);
        EXPECT_EQ(w->dwPTSHigh, 0u);
    }
    // Types that are not placeholders pass unchanged.
    CMediaType plain(&MEDIATYPE_Video);
    plain.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    // Major type and subtype match the MPEG-2 case above, so the format type alone keeps this one
    // from being filled. The call still returns true.
    plain.SetFormatType(&FORMAT_None);
    const CMediaType before = plain;
    EXPECT_TRUE(CDemuxNGFilter::FillDefaultMediaType(&plain));
    EXPECT_TRUE(plain == before);
}

// A pulled program stream with one video and three audio streams: exactly "Video" and "Audio", an audio list of
// three, types as the engine describes the streams, outputs on the frame allocators; disconnecting the input
// takes every output away.
TEST_F(DemuxFilter, PulledProgramStream) {
    Graph g;
    // Declared after the graph and so destroyed before it: the test's reference goes first, and
    // the graph gives up its own later.
    FilterHolder h;
    IBaseFilter* reader = g.Reader(Ps3Audio());
    ASSERT_EQ(g.graph->AddFilter(h.Base(), u"Demux"), S_OK);
    ASSERT_EQ(g.graph->ConnectDirect(FirstPin(reader), h.f->InputPin(), nullptr), S_OK);
    // A reader on the input pin means that the filter pulls its data; with the pusher this is
    // null.
    EXPECT_NE(h.f->InputPin()->Reader(), nullptr);
    ASSERT_EQ(h.f->GetPinCount(), 4);
    EXPECT_EQ(PinName(h.f->GetPin(2)), u"Video");
    EXPECT_EQ(PinName(h.f->GetPin(3)), u"Audio");
    // The further audio streams get no pins of their own. They appear in the list, where entry 0
    // is selected, and the one audio pin carries 0xC0.
    EXPECT_EQ(h.f->AudioList().size(), 3u);
    EXPECT_EQ(h.f->SelectedAudio(), 0);
    void* dvb = nullptr;
    EXPECT_EQ(h.f->NonDelegatingQueryInterface(IID_IMPEGDemuxDVBFilter, &dvb), S_OK);
    static_cast<IUnknown*>(dvb)->Release();

    // Each pin offers the engine's description of its stream, first.
    const int32_t ids[] = {0xE0, 0xC0};
    for (int i = 0; i < 2; ++i) {
        CStreamingOutputPin* pin = h.f->OutputPin(i);
        EXPECT_EQ(pin->StreamIdentifier(), ids[i]);
        AM_MEDIA_TYPE raw{};
        ASSERT_EQ(h.f->Demultiplexer()->GetStreamMediaType(pin->StreamIndex(), nullptr, &raw, nullptr, nullptr), S_OK);
        // CMediaType makes its own copy of the format block, so the raw type can be freed at once.
        CMediaType core(raw);
        FreeMediaType(raw);
        auto offered = OfferedTypes(pin);
        ASSERT_EQ(offered.size(), 1u);
        EXPECT_TRUE(offered[0] == core);
    }
    EXPECT_EQ(OfferedTypes(h.f->OutputPin(0))[0].subtype, MEDIASUBTYPE_MPEG2_VIDEO);
    EXPECT_EQ(OfferedTypes(h.f->OutputPin(1))[0].subtype, MEDIASUBTYPE_MPEG1AudioPayload);

    // The engine behind QueryInterface is a new one each time, never the one feeding the pins.
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(h.f->NonDelegatingQueryInterface(IID_IMPEGDemux, &a), S_OK);
    ASSERT_EQ(h.f->NonDelegatingQueryInterface(IID_IMPEGDemux, &b), S_OK);
    EXPECT_NE(a, b);
    // Cast to the same interface before comparing, since an object with several bases has a
    // different address for each of them.
    EXPECT_NE(a, static_cast<void*>(static_cast<IMPEGDemux*>(h.f->Demultiplexer())));
    EXPECT_NE(b, static_cast<void*>(static_cast<IMPEGDemux*>(h.f->Demultiplexer())));
    // Zero left after Release: the caller held the one reference, and the filter keeps no track of
    // the engine it gave out.
    EXPECT_EQ(static_cast<IMPEGDemux*>(a)->Release(), 0u);
    EXPECT_EQ(static_cast<IMPEGDemux*>(b)->Release(), 0u);

    // Outputs connect with the pins' own frame allocators, handed down read-only; the video pool holds two of the
    // largest pictures a stream delivers.
    CaptureSink* sinks[2];
    // Pool size and unit for each pin, video first. The audio pool of 0x40000 is 256 KiB.
    const uint32_t pools[2][2] = {{2 * kVideoRingLimit, 4096}, {0x40000, 1024}};
    for (int i = 0; i < 2; ++i) {
        sinks[i] = g.Sink(i == 0 ? u"Video sink" : u"Audio sink");
        ASSERT_EQ(g.graph->ConnectDirect(h.f->OutputPin(i), sinks[i]->Pin(), nullptr), S_OK);
        // The cast gives null for any other allocator class, so a fallback to a stock allocator
        // during the connection would fail here.
        auto* frames = dynamic_cast<CFrameAllocator*>(sinks[i]->allocator);
        ASSERT_NE(frames, nullptr) << i;
        EXPECT_EQ(frames->PoolSize(), pools[i][0]);
        EXPECT_EQ(frames->Unit(), pools[i][1]);
        EXPECT_TRUE(sinks[i]->readOnly);
    }
    EXPECT_EQ(g.graph->Disconnect(h.f->InputPin()), S_OK);
    EXPECT_EQ(h.f->GetPinCount(), 2);
    EXPECT_EQ(h.f->Demultiplexer(), nullptr);
    // Only the input was disconnected by the test, so this shows that removing an output pin also
    // breaks the connection on the sink's side.
    for (CaptureSink* s : sinks) EXPECT_FALSE(static_cast<CBasePin*>(s->GetPin(0))->IsConnected());
}

// A transport stream pushed with no subtype gets the default MPEG-2 streams 0xE0 and 0xC0; the transport
// interface answers once a source is open.
TEST_F(DemuxFilter, PushedTransportStreamGetsDefaultStreams) {
    Graph g;
    FilterHolder h;
    CMediaType any(&MEDIATYPE_Stream);
    // Chunks of 32 whole transport packets, 6016 bytes each.
    auto* pusher = g.Pusher(any, mivo::testing::ReadFileBytes(Ts1()), 188 * 32);
    ASSERT_EQ(g.graph->AddFilter(h.Base(), u"Demux"), S_OK);
    ASSERT_EQ(g.graph->ConnectDirect(pusher->Pin(), h.f->InputPin(), nullptr), S_OK);
    EXPECT_EQ(h.f->InputPin()->Reader(), nullptr);
    ASSERT_EQ(h.f->GetPinCount(), 4);
    EXPECT_EQ(h.f->OutputPin(0)->StreamIdentifier(), 0xE0);
    EXPECT_EQ(h.f->OutputPin(1)->StreamIdentifier(), 0xC0);
    for (int i = 0; i < 2; ++i) {
        AM_MEDIA_TYPE raw{};
        ASSERT_EQ(h.f->Demultiplexer()->GetStreamMediaType(h.f->OutputPin(i)->StreamIndex(), nullptr, &raw, nullptr,
                                                          nullptr),
                  S_OK);
        CMediaType core(raw);
        FreeMediaType(raw);
        EXPECT_TRUE(OfferedTypes(h.f->OutputPin(i))[0] == core) << i;
    }
    auto video = OfferedTypes(h.f->OutputPin(0))[0];
    ASSERT_EQ(video.subtype, MEDIASUBTYPE_MPEG2_VIDEO);
    auto* v = reinterpret_cast<const MPEG2VIDEOINFO*>(video.pbFormat);
    // The file holds 352x288 video encoded at 1 Mbit/s, so these figures can only be the engine's
    // defaults and not something read from the stream.
    EXPECT_EQ(v->hdr.bmiHeader.biWidth, 720);
    EXPECT_EQ(v->hdr.bmiHeader.biHeight, 576);
    EXPECT_EQ(v->hdr.dwBitRate, 15000000u);
    auto audio = OfferedTypes(h.f->OutputPin(1))[0];
    ASSERT_EQ(audio.subtype, MEDIASUBTYPE_MPEG1AudioPayload);
    ASSERT_EQ(audio.cbFormat, 40u);
    auto* a = reinterpret_cast<const MPEG1WAVEFORMAT*>(audio.pbFormat);
    // The engine's default audio runs at 48000 Hz, whereas FillDefaultMediaType fills in 44100.
    EXPECT_EQ(a->wfx.nSamplesPerSec, 48000u);
    EXPECT_EQ(a->dwHeadBitrate, 192000u);
    void* dvb = nullptr;
    ASSERT_EQ(h.f->NonDelegatingQueryInterface(IID_IMPEGDemuxDVBFilter, &dvb), S_OK);
    static_cast<IUnknown*>(dvb)->Release();
}

// A file that is no MPEG stream fails the connection with the engine's own answer and leaves no pins.
TEST_F(DemuxFilter, NonMpegFileFailsTheConnection) {
    const std::string path = mivo::testing::ScratchPath("not_mpeg.bin");
    std::string text;
    // Plain text has no zero bytes, so no start code can occur, and the letter G, the transport
    // sync byte 0x47, isn't in it either.
    for (int i = 0; i < 4000; ++i) text += "plain text, line " + std::to_string(i) + "\n";
    SettledFile(path, std::vector<uint8_t>(text.begin(), text.end()));
    // An engine of the test's own opens the file first, so the expected code is whatever the
    // engine returns and isn't fixed here.
    auto* core = new CDemultiplexer();
    int32_t count = 0;
    const HRESULT expected = core->OpenFile(path.c_str(), 0, &count);
    core->Release();
    ASSERT_TRUE(FAILED(expected));

    Graph g;
    FilterHolder h;
    IBaseFilter* reader = g.Reader(path);
    ASSERT_EQ(g.graph->AddFilter(h.Base(), u"Demux"), S_OK);
    IPin* out = FirstPin(reader);
    auto types = OfferedTypes(out);
    ASSERT_FALSE(types.empty());
    // Called on the pin itself to see its exact result. Through the graph, further down, just
    // failure is required.
    EXPECT_EQ(h.f->InputPin()->ReceiveConnection(out, &types[0]), expected);
    EXPECT_FALSE(h.f->InputPin()->IsConnected());
    EXPECT_EQ(h.f->GetPinCount(), 2);
    // A second attempt after the failed one has to end the same way, with no connection, no output
    // pins and no engine left behind.
    EXPECT_TRUE(FAILED(g.graph->ConnectDirect(out, h.f->InputPin(), nullptr)));
    EXPECT_FALSE(h.f->InputPin()->IsConnected());
    EXPECT_EQ(h.f->GetPinCount(), 2);
    EXPECT_EQ(h.f->Demultiplexer(), nullptr);
}
