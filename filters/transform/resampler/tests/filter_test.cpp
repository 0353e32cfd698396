// The resampler filter: settings ids, media types, buffer decisions, a graph run, the stored output rate
// and the property page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "filters/transform/resampler/resampler.h"
#include "platform/com/objbase.h"
#include "platform/com/oleauto.h"
#include "platform/dshow/fgmgr.h"
#include "platform/dshow/fmapper.h"
#include "platform/dshow/tests/test_filters.h"
#include "platform/win32/faults.h"
#include "platform/ui/user.h"
#include "testing/media.h"

using namespace dstest;

namespace {

using mivo::testing::BinPath;

void Regsvr(const std::string& library, bool unregister = false) {
    const auto r = mivo::testing::Run("'" + BinPath("regsvr") + "' " + (unregister ? "-u " : "") + "'" + BinPath(library) + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// A filter object with one reference held by the test.
struct FilterRef {
    CResamplerFilter* f = nullptr;
    FilterRef() {
        HRESULT hr = S_OK;
        f = static_cast<CResamplerFilter*>(CResamplerFilter::CreateInstance(nullptr, &hr));
        f->NonDelegatingAddRef();
    }
    ~FilterRef() { f->NonDelegatingRelease(); }
    IResamplerSettings* settings() { return static_cast<IResamplerSettings*>(f); }
};

CMediaType WaveType(WORD channels, WORD bits, DWORD rate, ULONG formatBytes = sizeof(WAVEFORMATEX),
                    const GUID& formatType = FORMAT_WaveFormatEx, const GUID& subtype = MEDIASUBTYPE_PCM) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&formatType);
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = channels;
    wfx.nSamplesPerSec = rate;
    wfx.wBitsPerSample = bits;
    wfx.nBlockAlign = WORD(channels * bits / 8);
    wfx.nAvgBytesPerSec = rate * wfx.nBlockAlign;
    if (formatBytes) mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), formatBytes);
    return mt;
}

class ResamplerFilter : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        Regsvr("quartz.so");
        Regsvr("SampleRater.so");
    }
    static void TearDownTestSuite() { CoUninitialize(); }
};

}  // namespace

TEST_F(ResamplerFilter, SettingsIds) {
    FilterRef r;
    struct Case {
        LONG id;
        intptr_t value;
        HRESULT set;
        HRESULT get;
        LONG got;
    };
    const Case cases[] = {
        {1, 48000, S_OK, S_OK, 48000},
        {2, 22050, S_OK, S_OK, 22050},
        {1, 0, E_INVALIDARG, S_OK, 48000},      // a rate of 0 is refused and the old one kept
        {2, -44100, E_INVALIDARG, S_OK, 22050},
        {4, 400000, S_OK, E_FAIL, 0},
        {5, 1, S_OK, E_FAIL, 0},
        {5, 2, E_INVALIDARG, E_FAIL, 0},
        {3, 0, S_OK, E_FAIL, 0},                // no sample: counted, no time
        {0, 1, E_FAIL, E_FAIL, 0},
        {6, 1, E_FAIL, E_FAIL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(r.settings()->SetValue(c.id, c.value), c.set);
        LONG v = 0;
        EXPECT_EQ(r.settings()->GetValue(c.id, &v), c.get);
        if (c.get == S_OK) {
            EXPECT_EQ(v, c.got);
        }
    }
    EXPECT_EQ(r.f->Drift().referenceDuration, 400000);
    EXPECT_EQ(r.f->Drift().referenceCount, 1);

    IResamplerSettings* s = nullptr;
    EXPECT_EQ(r.f->NonDelegatingQueryInterface(IID_IResamplerSettings, reinterpret_cast<void**>(&s)), S_OK);
    s->Release();
    EXPECT_EQ(r.f->NonDelegatingQueryInterface(IID_IResamplerSettings, nullptr), E_POINTER);
    ISpecifyPropertyPages* pages = nullptr;
    ASSERT_EQ(r.f->NonDelegatingQueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)), S_OK);
    CAUUID list{};
    ASSERT_EQ(pages->GetPages(&list), S_OK);
    ASSERT_EQ(list.cElems, 1u);
    EXPECT_EQ(list.pElems[0], CLSID_SampleRaterPropertyPage);
    CoTaskMemFree(list.pElems);
    pages->Release();
}

TEST_F(ResamplerFilter, MediaTypes) {
    FilterRef r;
    struct Case {
        const char* what;
        CMediaType mt;
        bool accepted;
        bool asInput = true;  // also at the input, where the rate must lie in 1000..768000 Hz
    };
    const Case cases[] = {
        {"stereo 16", WaveType(2, 16, 44100), true},
        {"any output rate", WaveType(2, 16, 7), true, false},
        {"lowest input rate", WaveType(2, 16, 1000), true},
        {"highest input rate", WaveType(2, 16, 768000), true},
        {"input rate too high", WaveType(2, 16, 768001), true, false},
        {"mono", WaveType(1, 16, 44100), false},
        {"8-bit", WaveType(2, 8, 44100), false},
        {"rate 0", WaveType(2, 16, 0), false},
        {"no format block", WaveType(2, 16, 44100, 0), false},
        {"short format block", WaveType(2, 16, 44100, 14), false},
        {"other format type", WaveType(2, 16, 44100, sizeof(WAVEFORMATEX), FORMAT_VideoInfo), false},
        {"other subtype", WaveType(2, 16, 44100, sizeof(WAVEFORMATEX), FORMAT_WaveFormatEx, MEDIASUBTYPE_RGB24),
         false},
    };
    const CMediaType good = WaveType(2, 16, 48000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(r.f->CheckInputType(&c.mt), c.accepted && c.asInput ? S_OK : E_FAIL);
        EXPECT_EQ(r.f->CheckTransform(&good, &c.mt), c.accepted ? S_OK : E_FAIL);
        EXPECT_EQ(r.f->SetMediaType(PINDIR_OUTPUT, &c.mt), c.accepted ? S_OK : E_UNEXPECTED);
    }
    // The input's rate becomes the input rate.
    const CMediaType in = WaveType(2, 16, 32000);
    EXPECT_EQ(r.f->SetMediaType(PINDIR_INPUT, &in), S_OK);
    LONG v = 0;
    r.settings()->GetValue(ResamplerInputRate, &v);
    EXPECT_EQ(v, 32000);
    // Nothing is offered before the input is connected.
    CMediaType out;
    EXPECT_EQ(r.f->GetMediaType(0, &out), E_UNEXPECTED);
    ALLOCATOR_PROPERTIES props{};
    EXPECT_EQ(r.f->DecideBufferSize(nullptr, &props), E_UNEXPECTED);
}

// Source -> SampleRater -> sink through the graph manager.
class ResamplerGraph : public ResamplerFilter {
protected:
    void SetUp() override {
        HRESULT hr = S_OK;
        CUnknown* obj = CFilterGraph::CreateInstance(nullptr, &hr);
        ASSERT_NE(obj, nullptr);
        obj->NonDelegatingAddRef();
        ASSERT_EQ(obj->NonDelegatingQueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
        obj->NonDelegatingRelease();
        ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
        ASSERT_EQ(graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events)), S_OK);
        IMediaFilter* mf = nullptr;
        graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mf));
        mf->SetSyncSource(nullptr);
        mf->Release();

        source = new PushSource();
        source->AddRef();
        sink = new Sink();
        sink->AddRef();
        ASSERT_EQ(CoCreateInstance(CLSID_SampleRater, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&rater)),
                  S_OK);
        ASSERT_EQ(rater->QueryInterface(IID_IResamplerSettings, reinterpret_cast<void**>(&settings)), S_OK);
        graph->AddFilter(source, u"Source");
        graph->AddFilter(rater, u"SampleRater");
        graph->AddFilter(sink, u"Sink");
    }
    void TearDown() override {
        if (control) {
            control->Stop();
            control->Release();
        }
        if (events) events->Release();
        if (settings) settings->Release();
        if (graph) graph->Release();
        if (rater) rater->Release();
        if (sink) sink->Release();
        if (source) source->Release();
    }
    IPin* Pin(IBaseFilter* f, const char16_t* id) {
        IPin* p = nullptr;
        EXPECT_EQ(f->FindPin(id, &p), S_OK);
        return p;
    }
    void Connect() {
        IPin* in = Pin(rater, u"In");
        IPin* out = Pin(rater, u"Out");
        ASSERT_EQ(graph->ConnectDirect(source->GetPin(0), in, nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(out, sink->GetPin(0), nullptr), S_OK);
        in->Release();
        out->Release();
    }
    // A filter object of our own in place of the one made through COM, so its methods can be called.
    CResamplerFilter* OwnFilter() {
        graph->RemoveFilter(rater);
        settings->Release();
        rater->Release();
        HRESULT hr = S_OK;
        auto* f = static_cast<CResamplerFilter*>(CResamplerFilter::CreateInstance(nullptr, &hr));
        rater = f;
        rater->AddRef();
        settings = f;
        settings->AddRef();
        graph->AddFilter(rater, u"SampleRater");
        return f;
    }
    void RunToEnd() {
        ASSERT_EQ(control->Run(), S_OK);
        LONG code = 0;
        LONG_PTR a = 0, b = 0;
        ASSERT_EQ(events->GetEvent(&code, &a, &b, -1), S_OK);
        events->FreeEventParams(code, a, b);
        EXPECT_EQ(code, EC_COMPLETE);
        control->Stop();
    }

    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IMediaEventEx* events = nullptr;
    PushSource* source = nullptr;
    Sink* sink = nullptr;
    IBaseFilter* rater = nullptr;
    IResamplerSettings* settings = nullptr;
};

TEST_F(ResamplerGraph, OutputCountAndTimesFollowTheRates) {
    // 48000 -> 44100 with input blocks of 1200 frames; then 48000 -> 8000 and 48000 -> 48000.
    for (LONG outRate : {44100, 8000, 48000}) {
        SCOPED_TRACE(outRate);
        ASSERT_EQ(settings->SetValue(ResamplerOutputRate, outRate), S_OK);
        source->Pin()->sampleBytes = 4800;
        source->Pin()->total = 20;
        Connect();
        AM_MEDIA_TYPE mt{};
        IPin* out = Pin(rater, u"Out");
        ASSERT_EQ(out->ConnectionMediaType(&mt), S_OK);
        const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
        EXPECT_EQ(wfx->nSamplesPerSec, DWORD(outRate));
        EXPECT_EQ(wfx->nAvgBytesPerSec, DWORD(outRate * 4));
        EXPECT_EQ(wfx->nBlockAlign, 4);
        FreeMediaType(mt);
        out->Release();

        sink->received.clear();
        RunToEnd();
        std::lock_guard<std::mutex> l(sink->dataMutex);
        // One output sample per input sample, and one at the end of the stream with the frames the filter's
        // window still held: as many output frames as the input's duration covers.
        ASSERT_EQ(sink->received.size(), 21u);
        const double step = double(outRate) / 48000;
        LONGLONG position = 0;
        for (size_t n = 0; n < sink->received.size(); ++n) {
            const Received& rc = sink->received[n];
            const LONGLONG frames = LONGLONG(rc.data.size() / 4);
            // Output frame p holds input instant p / step. Block b starts at input frame 1200 b and is stamped
            // b x kSampleDuration; the tail continues from the last block.
            const size_t b = std::min<size_t>(n, 19);
            auto at = [&](LONGLONG p) {
                return double(b * kSampleDuration) + (double(p) - double(b * 1200) * step) / outRate * 1e7;
            };
            ASSERT_EQ(rc.timeResult, S_OK);
            EXPECT_NEAR(double(rc.start), at(position), 1.0) << n;
            EXPECT_NEAR(double(rc.stop), at(position + frames), 1.0) << n;
            position += frames;
        }
        EXPECT_EQ(position, LONGLONG(std::ceil(20 * 1200 * step)));
        IPin* in = Pin(rater, u"In");
        out = Pin(rater, u"Out");
        graph->Disconnect(in);
        graph->Disconnect(source->GetPin(0));
        graph->Disconnect(out);
        graph->Disconnect(sink->GetPin(0));
        in->Release();
        out->Release();
    }
}

TEST_F(ResamplerGraph, ADownstreamFailureIsTheAnswerToReceive) {
    CResamplerFilter* f = OwnFilter();
    ASSERT_EQ(settings->SetValue(ResamplerOutputRate, 44100), S_OK);
    source->Pin()->sampleBytes = 4800;
    // The source holds its one sample until the graph stops, and so sends no end of stream either, which would
    // bring the window's frames out between the test's own samples.
    source->Pin()->total = 1;
    source->Pin()->holdAfter = 0;
    Connect();
    ASSERT_EQ(control->Pause(), S_OK);
    IMemAllocator* alloc = f->InputPin()->PeekAllocator();
    ASSERT_NE(alloc, nullptr);
    auto send = [&] {
        IMediaSample* s = nullptr;
        EXPECT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        if (!s) return E_UNEXPECTED;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::memset(p, 0, 4800);
        s->SetActualDataLength(4800);
        const HRESULT hr = f->Receive(s);
        s->Release();
        return hr;
    };
    EXPECT_EQ(send(), S_OK);
    sink->failAt = 1;
    sink->failCode = VFW_E_SAMPLE_REJECTED;
    EXPECT_EQ(send(), VFW_E_SAMPLE_REJECTED);
    control->Stop();
}

// The stream's end, which brings out the frames still in the window, under each failed allocation it makes: every
// output buffer is free again afterwards (a buffer kept held its allocator, and with it the whole graph, for ever).
TEST_F(ResamplerGraph, EveryFailedAllocationAtTheEndKeepsNoBuffer) {
    namespace faults = win32::faults;
    CResamplerFilter* f = OwnFilter();
    ASSERT_EQ(settings->SetValue(ResamplerOutputRate, 44100), S_OK);
    source->Pin()->sampleBytes = 4800;
    source->Pin()->total = 1;  // held until the graph stops (as above): the sample below is the test's
    source->Pin()->holdAfter = 0;
    Connect();
    // The allocations of one end, the one `nth` failed (0: none).
    const auto end = [&](uint64_t nth) -> uint64_t {
        EXPECT_EQ(control->Pause(), S_OK);
        IMediaSample* s = nullptr;
        EXPECT_EQ(f->InputPin()->PeekAllocator()->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        if (!s) return 0;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::memset(p, 1, 4800);
        s->SetActualDataLength(4800);
        EXPECT_EQ(f->Receive(s), S_OK);
        s->Release();
        faults::Arm(faults::Resource::Memory, nth);
        // (Guarded as the pins that deliver it call it.)
        win32::Guarded([&] { return f->InputPin()->EndOfStream(); });
        const uint64_t calls = faults::Calls(faults::Resource::Memory);
        faults::Disarm();
        IMemAllocator* out = f->OutputPin()->Allocator();
        ALLOCATOR_PROPERTIES props{};
        out->GetProperties(&props);
        std::vector<IMediaSample*> free;
        for (LONG i = 0; i < props.cBuffers; ++i) {
            IMediaSample* b = nullptr;
            EXPECT_EQ(out->GetBuffer(&b, nullptr, nullptr, AM_GBF_NOWAIT), S_OK) << "buffer " << i << " is held";
            if (b) free.push_back(b);
        }
        for (IMediaSample* b : free) b->Release();
        control->Stop();
        return calls;
    };
    const uint64_t calls = end(0);
    ASSERT_GT(calls, 0u) << "the end allocates";
    for (uint64_t n = 1; n <= calls; ++n) {
        SCOPED_TRACE(n);
        end(n);
    }
}

TEST_F(ResamplerGraph, BufferDecisions) {
    CResamplerFilter* f = OwnFilter();
    source->Pin()->sampleBytes = 4096;
    Connect();
    // The input allocator as each case sets it up, and a fresh output allocator.
    IMemAllocator* inAlloc = f->InputPin()->PeekAllocator();
    ASSERT_NE(inAlloc, nullptr);
    struct Case {
        LONG mode, inCount, inSize, inRate, wantCount, wantSize;
    };
    const Case cases[] = {
        {0, 4, 4096, 44100, 1, 192000},
        {1, 4, 4096, 44100, 41, 4459},
        {1, 8, 88200, 44100, 8, 96000},
        {1, 3, 48000, 48000, 3, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inSize);
        ALLOCATOR_PROPERTIES want{c.inCount, c.inSize, 1, 0}, got{};
        ASSERT_EQ(inAlloc->SetProperties(&want, &got), S_OK);
        ASSERT_EQ(settings->SetValue(ResamplerBufferMode, c.mode), S_OK);
        ASSERT_EQ(settings->SetValue(ResamplerInputRate, c.inRate), S_OK);
        HRESULT hr = S_OK;
        auto* alloc = new CMemAllocator("test", nullptr, &hr);
        alloc->AddRef();
        ALLOCATOR_PROPERTIES props{0, 0, 1, 0};
        EXPECT_EQ(f->DecideBufferSize(alloc, &props), S_OK);
        EXPECT_EQ(props.cBuffers, c.wantCount);
        EXPECT_EQ(props.cbBuffer, c.wantSize);
        alloc->Release();
    }

    // An allocator that grants fewer or smaller buffers than asked, or fails: the decision fails.
    struct Stingy : CMemAllocator {
        Stingy(LONG lessCount, LONG lessBytes, HRESULT fail, HRESULT* phr)
            : CMemAllocator("stingy", nullptr, phr), lessCount(lessCount), lessBytes(lessBytes), fail(fail) {}
        STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override {
            if (FAILED(fail)) return fail;
            ALLOCATOR_PROPERTIES less = *pRequest;
            less.cBuffers -= lessCount;
            less.cbBuffer -= lessBytes;
            return CMemAllocator::SetProperties(&less, pActual);
        }
        LONG lessCount, lessBytes;
        HRESULT fail;
    };
    settings->SetValue(ResamplerBufferMode, 1);
    const struct {
        LONG lessCount, lessBytes;
        HRESULT fail, want;
    } grants[] = {{1, 0, S_OK, E_FAIL}, {0, 4, S_OK, E_FAIL}, {0, 0, E_OUTOFMEMORY, E_OUTOFMEMORY}, {0, 0, S_OK, S_OK}};
    for (const auto& g : grants) {
        HRESULT hr = S_OK;
        auto* alloc = new Stingy(g.lessCount, g.lessBytes, g.fail, &hr);
        alloc->AddRef();
        ALLOCATOR_PROPERTIES props{0, 0, 1, 0};
        EXPECT_EQ(f->DecideBufferSize(alloc, &props), g.want) << g.lessCount << " " << g.lessBytes;
        alloc->Release();
    }
}

TEST_F(ResamplerFilter, StoredOutputRateInEveryCategoryEntry) {
    // A second entry of the same name in the filter category.
    IFilterMapper2* mapper = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               reinterpret_cast<void**>(&mapper)),
              S_OK);
    static const GUID kOther = {0x1A2B3C99, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x99}};
    REGFILTER2 rf2{};
    rf2.dwVersion = 1;
    rf2.dwMerit = 0x200000;
    IMoniker* second = nullptr;
    ASSERT_EQ(mapper->RegisterFilter(kOther, u"SampleRater", &second, &CLSID_LegacyAmFilterCategory, nullptr, &rf2),
              S_OK);
    mapper->Release();

    LONG v = 0;
    {
        FilterRef r;
        ASSERT_EQ(r.settings()->SetValue(ResamplerOutputRate, 32000), S_OK);
    }
    // Both entries hold the rate now.
    ICreateDevEnum* devEnum = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                               reinterpret_cast<void**>(&devEnum)),
              S_OK);
    IEnumMoniker* e = nullptr;
    ASSERT_EQ(devEnum->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &e, 0), S_OK);
    int holding = 0;
    IMoniker* m = nullptr;
    while (e->Next(1, &m, nullptr) == S_OK) {
        IPropertyBag* bag = nullptr;
        ASSERT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
        VARIANT name, rate;
        VariantInit(&name);
        VariantInit(&rate);
        bag->Read(u"FriendlyName", &name, nullptr);
        rate.vt = VT_I4;
        if (std::u16string(name.bstrVal) == u"SampleRater") {
            EXPECT_EQ(bag->Read(u"DstFrquency", &rate, nullptr), S_OK);
            EXPECT_EQ(rate.lVal, 32000);
            ++holding;
        }
        VariantClear(&name);
        VariantClear(&rate);
        bag->Release();
        m->Release();
    }
    e->Release();
    devEnum->Release();
    EXPECT_EQ(holding, 2);
    {
        FilterRef r;  // a new filter starts at the stored rate
        r.settings()->GetValue(ResamplerOutputRate, &v);
        EXPECT_EQ(v, 32000);
        r.settings()->SetValue(ResamplerOutputRate, 44100);
    }
    second->Release();
}

namespace {
// What a page host does with the page's dialog: its messages go to OnReceiveMessage.
INT_PTR PageProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) SetWindowLongPtrA(dlg, DWLP_USER, lp);
    auto* page = reinterpret_cast<CResamplerPropertyPage*>(GetWindowLongPtrA(dlg, DWLP_USER));
    return page ? page->OnReceiveMessage(dlg, msg, wp, lp) : 0;
}

std::vector<std::string> ComboEntries(HWND combo) {
    std::vector<std::string> texts;
    const LRESULT n = SendMessageA(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        char buf[32] = {};
        SendMessageA(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(buf));
        texts.push_back(buf);
    }
    return texts;
}
}  // namespace

// The page's dialog driven through messages: it lists the seven rates with the current one selected, and a
// selection sets the filter's output rate at once, without an apply step.
TEST_F(ResamplerFilter, PageListsTheRatesAndAppliesAtOnce) {
    FilterRef r;
    HRESULT hr = S_OK;
    auto* page = static_cast<CResamplerPropertyPage*>(CResamplerPropertyPage::CreateInstance(nullptr, &hr));
    page->NonDelegatingAddRef();
    EXPECT_EQ(page->OnConnect(nullptr), E_POINTER);
    EXPECT_EQ(page->OnDisconnect(), E_UNEXPECTED);
    ASSERT_EQ(page->OnConnect(r.settings()), S_OK);

    const DialogTemplate* t = CResamplerPropertyPage::Template();
    EXPECT_EQ(t->cx, 186);
    EXPECT_EQ(t->cy, 94);
    EXPECT_STREQ(t->fontName, "MS Sans Serif");
    EXPECT_STREQ(CResamplerPropertyPage::kTitle, "SampleRater");
    const std::vector<std::string> rates = {"8000", "11025", "16000", "22050", "32000", "44100", "48000"};
    // The frame the page sits in.
    HWND frame = CreateWindowExA(0, WC_STATICA, "", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(frame);
    struct Case {
        LONG rate;
        LRESULT selected;
    } cases[] = {{44100, 5}, {8000, 0}, {44000, CB_ERR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        r.settings()->SetValue(ResamplerOutputRate, c.rate);
        HWND dlg = CreateDialogIndirectParamA(nullptr, t, frame, PageProc, reinterpret_cast<LPARAM>(page));
        ASSERT_TRUE(dlg);
        char label[64] = {};
        GetDlgItemTextA(dlg, -1, label, sizeof label);
        EXPECT_STREQ(label, "Destination SampleFrequency");
        HWND combo = GetDlgItem(dlg, CResamplerPropertyPage::kRateCombo);
        ASSERT_TRUE(combo);
        EXPECT_EQ(ComboEntries(combo), rates);
        EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), c.selected);

        // Entry 32000 chosen: the rate changes with the notification, whatever its code.
        SendMessageA(combo, CB_SETCURSEL, 4, 0);
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(1012, CBN_SELENDOK), reinterpret_cast<LPARAM>(combo));
        LONG v = 0;
        r.settings()->GetValue(ResamplerOutputRate, &v);
        EXPECT_EQ(v, 32000);
        EXPECT_EQ(page->IsPageDirty(), S_FALSE);
        // Nothing selected, or another control: the rate stays.
        r.settings()->SetValue(ResamplerOutputRate, 22050);
        SendMessageA(combo, CB_SETCURSEL, WPARAM(-1), 0);
        EXPECT_EQ(page->OnReceiveMessage(dlg, WM_COMMAND, MAKEWPARAM(1012, CBN_SELCHANGE), 0), 1);
        SendMessageA(combo, CB_SETCURSEL, 6, 0);
        EXPECT_EQ(page->OnReceiveMessage(dlg, WM_COMMAND, MAKEWPARAM(1013, CBN_SELCHANGE), 0), 1);
        r.settings()->GetValue(ResamplerOutputRate, &v);
        EXPECT_EQ(v, 22050);
        EXPECT_EQ(page->OnReceiveMessage(dlg, WM_DESTROY, 0, 0), 1);
        EXPECT_EQ(page->OnReceiveMessage(dlg, WM_PAINT, 0, 0), 0);
        DestroyWindow(dlg);
    }
    DestroyWindow(frame);
    EXPECT_EQ(page->OnDisconnect(), S_OK);
    r.settings()->SetValue(ResamplerOutputRate, 44100);
    page->NonDelegatingRelease();
}


// The page as a property frame shows it: named by the filter, created through COM from the library, its
// dialog and title taken from the library's own resources, and a user's choice in the list applied to the
// filter at once.
TEST_F(ResamplerFilter, PageInAPropertyFrame) {
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SampleRater, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    IResamplerSettings* settings = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IResamplerSettings, reinterpret_cast<void**>(&settings)), S_OK);
    ISpecifyPropertyPages* specify = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify)), S_OK);
    CAUUID pages{};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    specify->Release();
    ASSERT_EQ(pages.cElems, 1u);
    IPropertyPage* page = nullptr;
    ASSERT_EQ(CoCreateInstance(pages.pElems[0], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               reinterpret_cast<void**>(&page)),
              S_OK);
    CoTaskMemFree(pages.pElems);

    dstest::PageSite site;
    ASSERT_EQ(page->SetPageSite(&site), S_OK);
    IUnknown* objects[] = {filter};
    ASSERT_EQ(page->SetObjects(1, objects), S_OK);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), u"SampleRater");
    // 186 x 94 dialog units at 6 x 13 pixels per 4 x 8 units.
    EXPECT_EQ(info.size.cx, 279);
    EXPECT_EQ(info.size.cy, 152);
    CoTaskMemFree(info.pszTitle);

    settings->SetValue(ResamplerOutputRate, 22050);
    HWND frame = CreateWindowExA(0, WC_STATICA, "SampleRater Properties", WS_POPUP | WS_VISIBLE, 100, 50, 400, 300,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(frame);
    RECT area{8, 8, 8 + info.size.cx, 8 + info.size.cy};
    ASSERT_EQ(page->Activate(frame, &area, FALSE), S_OK);
    ASSERT_EQ(page->Show(SW_SHOW), S_OK);
    HWND dlg = GetWindow(frame, GW_CHILD);
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(IsWindowVisible(dlg));
    char label[64] = {};
    GetDlgItemTextA(dlg, -1, label, sizeof label);
    EXPECT_STREQ(label, "Destination SampleFrequency");
    HWND combo = GetDlgItem(dlg, CResamplerPropertyPage::kRateCombo);
    ASSERT_TRUE(combo);
    EXPECT_TRUE(IsWindowVisible(combo));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dlg, -1)));
    EXPECT_EQ(ComboEntries(combo),
              (std::vector<std::string>{"8000", "11025", "16000", "22050", "32000", "44100", "48000"}));
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 3);

    // The list opened with the mouse and its second entry picked (20-pixel field, 16-pixel items).
    RECT c{};
    GetWindowRect(combo, &c);
    for (POINT p : {POINT{c.left + 10, c.top + 10}, POINT{c.left + 10, c.top + 20 + 16 + 5}}) {
        ui::SendMouse(WM_LBUTTONDOWN, p, MK_LBUTTON);
        ui::SendMouse(WM_LBUTTONUP, p, 0);
        ui::PumpMessages();
    }
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 1);
    LONG rate = 0;
    settings->GetValue(ResamplerOutputRate, &rate);
    EXPECT_EQ(rate, 11025);
    // The next entry by the keyboard.
    SetFocus(combo);
    ui::SendKey(VK_DOWN, true);
    ui::SendKey(VK_DOWN, false);
    ui::PumpMessages();
    settings->GetValue(ResamplerOutputRate, &rate);
    EXPECT_EQ(rate, 16000);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_TRUE(site.status.empty());

    EXPECT_EQ(page->Deactivate(), S_OK);
    EXPECT_FALSE(IsWindow(dlg));
    EXPECT_EQ(GetWindow(frame, GW_CHILD), nullptr);
    DestroyWindow(frame);
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
    EXPECT_EQ(page->Release(), 0u);
    // The stored rate goes back to the default for the other tests.
    settings->SetValue(ResamplerOutputRate, 44100);
    settings->Release();
    filter->Release();
}

// Samples handed straight to the filter while the graph is paused (the source holds back): empty and odd
// sizes, untimed samples, flushing, and an output larger than one delivery buffer.
TEST_F(ResamplerGraph, DirectSamples) {
    CResamplerFilter* f = OwnFilter();
    settings->SetValue(ResamplerOutputRate, 48000);
    source->Pin()->holdAfter = 0;
    Connect();
    ASSERT_EQ(control->Pause(), S_OK);
    source->Pin()->holding.WaitFor(1);

    HRESULT hr = S_OK;
    auto* alloc = new CMemAllocator("inputs", nullptr, &hr);
    alloc->AddRef();
    ALLOCATOR_PROPERTIES want{2, 8192, 1, 0}, got{};
    ASSERT_EQ(alloc->SetProperties(&want, &got), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    auto send = [&](LONG bytes, REFERENCE_TIME start, bool timed) {
        IMediaSample* s = nullptr;
        ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        for (LONG i = 0; i < bytes; ++i) p[i] = BYTE(i * 13);
        s->SetActualDataLength(bytes);
        REFERENCE_TIME stop = start + 1000;
        s->SetTime(timed ? &start : nullptr, timed ? &stop : nullptr);
        EXPECT_EQ(f->Receive(s), S_OK);
        s->Release();
    };
    auto frames = [&](size_t i) { return LONGLONG(sink->received[i].data.size() / 4); };

    send(0, 5000, true);     // empty: an empty output, stamped
    send(4 * 100 + 2, 6000, true);  // a trailing half frame is ignored
    send(400, 0, false);     // untimed: continues from the last stamped input
    {
        std::lock_guard<std::mutex> l(sink->dataMutex);
        ASSERT_EQ(sink->received.size(), 3u);
        EXPECT_EQ(frames(0), 0);
        EXPECT_EQ(sink->received[0].start, 5000);
        EXPECT_EQ(sink->received[0].stop, 5000);
        // Equal rates: one frame out per frame in, but the first input's last five wait in the window for
        // the next input.
        EXPECT_EQ(frames(1), 95);
        EXPECT_EQ(sink->received[1].start, 6000);
        EXPECT_EQ(sink->received[1].stop, 6000 + REFERENCE_TIME(95 / 48000.0 * 1e7));
        EXPECT_EQ(frames(2), 100);
        EXPECT_EQ(sink->received[2].start, 6000 + REFERENCE_TIME(95 / 48000.0 * 1e7));
        EXPECT_EQ(sink->received[2].stop, 6000 + REFERENCE_TIME(195 / 48000.0 * 1e7));
        sink->received.clear();
    }

    // Flushing: samples are dropped; afterwards the output count and the base time restart.
    IPin* in = Pin(rater, u"In");
    in->BeginFlush();
    send(400, 9000, true);
    in->EndFlush();
    send(400, 0, false);
    {
        std::lock_guard<std::mutex> l(sink->dataMutex);
        ASSERT_EQ(sink->received.size(), 1u);
        EXPECT_EQ(sink->received[0].start, -1);  // no stamped input since the flush
        sink->received.clear();
    }
    in->Release();

    // 1000 Hz in, 48000 Hz out: 1024 input frames make 49152 output frames, more than one 192000-byte buffer.
    settings->SetValue(ResamplerInputRate, 1000);
    send(4096, 100000, true);
    {
        std::lock_guard<std::mutex> l(sink->dataMutex);
        ASSERT_EQ(sink->received.size(), 2u);
        EXPECT_EQ(frames(0), 48000);
        EXPECT_NEAR(double(frames(0) + frames(1)), 1024 * 48.0, 2.0);
        // The first frames hold the earlier input still in the window (six frames at most, now 6 ms), so the
        // stamps start that much before this input's; the two buffers follow each other.
        EXPECT_LE(sink->received[0].start, 100000);
        EXPECT_GT(sink->received[0].start, 100000 - 60000);
        EXPECT_NEAR(double(sink->received[1].start), double(sink->received[0].stop), 1.0);
        EXPECT_EQ(sink->received[0].stop - sink->received[0].start, 10000000);
    }
    control->Stop();
    alloc->Decommit();
    alloc->Release();
}

// Drift correction in a running filter: with no reference time arriving the output runs ahead and is
// shortened; with reference time arriving faster than the output it is lengthened.
TEST_F(ResamplerGraph, DriftCorrectionDirection) {
    CResamplerFilter* f = OwnFilter();
    settings->SetValue(ResamplerOutputRate, 48000);
    settings->SetValue(ResamplerBufferMode, 0);
    source->Pin()->holdAfter = 0;
    Connect();

    HRESULT hr = S_OK;
    auto* alloc = new CMemAllocator("inputs", nullptr, &hr);
    alloc->AddRef();
    ALLOCATOR_PROPERTIES want{4, 1920, 1, 0}, got{};
    ASSERT_EQ(alloc->SetProperties(&want, &got), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    constexpr REFERENCE_TIME kBlock = 100000;  // 480 frames at 48 kHz
    auto run = [&](int referencesPerBlock, REFERENCE_TIME duration) {
        sink->received.clear();
        EXPECT_EQ(settings->SetValue(ResamplerReferenceDuration, duration), S_OK);
        EXPECT_EQ(control->Pause(), S_OK);
        // Equal rates pass frames through unless a correction will move the instants between them.
        EXPECT_EQ(f->Engine().Direct(), duration == 0);
        REFERENCE_TIME refStart = 0;
        for (int b = 0; b < 40; ++b) {
            for (int k = 0; k < referencesPerBlock; ++k) {
                IMediaSample* ref = nullptr;
                EXPECT_EQ(alloc->GetBuffer(&ref, nullptr, nullptr, 0), S_OK);
                REFERENCE_TIME stop = refStart + kBlock;
                ref->SetTime(&refStart, &stop);
                refStart = stop;
                EXPECT_EQ(settings->SetValue(ResamplerReferenceSample, reinterpret_cast<intptr_t>(ref)), S_OK);
                ref->Release();
            }
            IMediaSample* s = nullptr;
            EXPECT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
            BYTE* p = nullptr;
            s->GetPointer(&p);
            std::memset(p, 0, 1920);
            s->SetActualDataLength(1920);
            REFERENCE_TIME start = b * kBlock, stop = start + kBlock;
            s->SetTime(&start, &stop);
            EXPECT_EQ(f->Receive(s), S_OK);
            s->Release();
        }
        control->Stop();
        std::lock_guard<std::mutex> l(sink->dataMutex);
        LONGLONG frames = 0;
        for (const Received& r : sink->received) frames += LONGLONG(r.data.size() / 4);
        return frames;
    };
    const LONGLONG nominal = 40 * 480;
    EXPECT_LT(run(0, kBlock), nominal - 1);
    EXPECT_GT(run(3, kBlock), nominal + 1);
    // Duration 0 turns the correction off: one frame out per frame in, less the five still in the window
    // (no end of stream is sent).
    EXPECT_EQ(run(3, 0), nominal - 5);

    // The reference samples' own times inside the paused filter: one that starts three durations after the
    // previous one counts three missing; one without times counts only as a reference.
    EXPECT_EQ(settings->SetValue(ResamplerReferenceDuration, kBlock), S_OK);
    EXPECT_EQ(control->Pause(), S_OK);
    EXPECT_EQ(f->Drift().referenceCount, 0);
    struct Ref {
        bool timed;
        REFERENCE_TIME start;
        int64_t gaps;
    } refs[] = {{true, 0, 0}, {true, kBlock, 0}, {true, 4 * kBlock, 3}, {false, 0, 3}, {true, 5 * kBlock, 3}};
    for (const Ref& r : refs) {
        IMediaSample* ref = nullptr;
        ASSERT_EQ(alloc->GetBuffer(&ref, nullptr, nullptr, 0), S_OK);
        REFERENCE_TIME start = r.start, stop = r.start + kBlock;
        ref->SetTime(r.timed ? &start : nullptr, r.timed ? &stop : nullptr);
        EXPECT_EQ(settings->SetValue(ResamplerReferenceSample, reinterpret_cast<intptr_t>(ref)), S_OK);
        ref->Release();
        EXPECT_EQ(f->Drift().gapTotal, r.gaps) << r.start;
    }
    EXPECT_EQ(f->Drift().referenceCount, 5);
    control->Stop();
    alloc->Decommit();
    alloc->Release();
}
