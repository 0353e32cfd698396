// The video filter base: pins, the source side's settings on "In", the change of the output type against a
// scripted downstream pin (with and without allocator growth), buffer sizing and the per-sample preparation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "filters/transform/csc/tests/csc_test_rig.h"
#include "filters/transform/csc/video_filter.h"
#include "platform/com/ptr.h"
#include "platform/dshow/amfilter.h"
#include "platform/dshow/uuids.h"

using namespace oxelcsc;
using namespace csctest;

namespace {

MIVO_GUID(CLSID_TestConvert, 0x1A2B3C61, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x61);

// A filter on the base that copies its input: the base's steps and nothing else.
class CopyFilter final : public CVideoConvertFilter, public VideoFilterSettingsImpl {
public:
    CopyFilter() : CVideoConvertFilter("Copy", nullptr, CLSID_TestConvert) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IVideoFilterSettings) return GetInterface(static_cast<IVideoFilterSettings*>(this), ppv);
        return CVideoConvertFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP SetValue(LONG, LONG) override { return E_INVALIDARG; }
    STDMETHODIMP GetValue(LONG, LONG*) override { return E_INVALIDARG; }

    // Classifies straight into m_source, so checking an input type also records its picture format
    // and layout. The copying and the stride rules then work on that description.
    HRESULT CheckInputType(const CMediaType* mt) override {
        return ClassifyInputType(mt, nullptr, &m_source.format, &m_source.layout);
    }
    HRESULT CheckTransform(const CMediaType*, const CMediaType*) override { return S_OK; }
    // Offers one output type, a copy of the input pin's current type. It reads m_pInput, so the
    // pins must have been created before position 0 is asked for.
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        *mt = m_pInput->CurrentMediaType();
        return S_OK;
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        // Must come before the copy, which reads the plane pointers of m_source and m_destination.
        // If it fails, the output buffer stays untouched and the error goes back to the caller.
        HRESULT hr = PrepareSample(in, out, scalerTimes);
        if (FAILED(hr)) return hr;
        // The shorter of the two lengths bounds the copy, because after a type change the samples
        // may differ in size. With 6144 bytes in and 12288 out, 6144 are copied and the rest of
        // the output is left as it was.
        std::memcpy(m_destination.plane0, m_source.plane0,
                    size_t(std::min(in->GetActualDataLength(), out->GetActualDataLength())));
        return S_OK;
    }
    // Hands back whatever the test stored in proposed; ProposeOutputType then tries that type on
    // the downstream pin.
    HRESULT BuildProposedType(CMediaType* mt) override {
        *mt = proposed;
        return S_OK;
    }
    // Returns a counted reference that the caller has to release. In the tests a com::Ptr takes it
    // over through GetSettings.
    IVideoFilterSettings* OwnSettings() override {
        AddRef();
        return this;
    }
    bool SourceFieldOrderSetting() const override { return fieldOrder; }

    void SetStreaming(bool on) { m_streaming = on; }
    PictureDesc& SourceWords() { return m_source; }

    CMediaType proposed;
    bool scalerTimes = false;
    // Answers SourceFieldOrderSetting. While it is false, the source side refuses setting 112.
    bool fieldOrder = false;
};

// source -> copy filter -> scripted sink, connected without a graph.
struct Rig {
    // Takes one reference on each object, matched by the releases in the destructor. Nothing is
    // connected yet, so a test can examine the unconnected filter first.
    explicit Rig(const CMediaType& in) : source(new Source(in)), filter(new CopyFilter()), sink(new Sink()) {
        source->NonDelegatingAddRef();
        filter->NonDelegatingAddRef();
        sink->NonDelegatingAddRef();
    }
    // Tears down in a fixed order: stop the filters, break the connections, then drop the
    // references. A DirectShow pin refuses to disconnect while its filter is not stopped, and the
    // pins must still exist when they are disconnected.
    ~Rig() {
        sink->Stop();
        filter->Stop();
        source->Stop();
        // Disconnect clears one side of a connection, so both ends of both connections are listed.
        // The check skips pins that a test left unconnected.
        for (CBasePin* p : {static_cast<CBasePin*>(source->pin), filter->GetPin(0), filter->GetPin(1),
                            static_cast<CBasePin*>(sink->pin)})
            if (p->IsConnected()) p->Disconnect();
        sink->NonDelegatingRelease();
        filter->NonDelegatingRelease();
        source->NonDelegatingRelease();
    }
    // The input side has to be connected first, since the filter's GetMediaType copies the input
    // pin's type. Both connections ask for the source's type, so input and output start out equal.
    HRESULT Connect() {
        HRESULT hr = source->pin->Connect(filter->GetPin(0), &source->pin->type);
        if (SUCCEEDED(hr)) hr = filter->GetPin(1)->Connect(sink->pin, &source->pin->type);
        return hr;
    }
    // Pauses from the sink back to the source, so that a filter is ready to receive before the one
    // feeding it becomes active. The first failure ends the sequence and is returned.
    HRESULT Pause() {
        HRESULT hr = sink->Pause();
        if (SUCCEEDED(hr)) hr = filter->Pause();
        if (SUCCEEDED(hr)) hr = source->Pause();
        return hr;
    }
    // Reads the properties of the allocator held by the sink's pin. If that pin has none, the
    // result is all zeros, which would fail the tests' minimum of 4 buffers.
    ALLOCATOR_PROPERTIES Allocator() {
        ALLOCATOR_PROPERTIES p{};
        com::Ptr<IMemAllocator> a;
        if (SUCCEEDED(sink->pin->GetAllocator(a.Put())) && a) a->GetProperties(&p);
        return p;
    }
    Source* source;
    CopyFilter* filter;
    Sink* sink;
};

}  // namespace

// Index 0 of GetSettings is the filter's own interface and index 1 the source side's. The order of
// calls matters: the first GetPin creates the pins, so the E_UNEXPECTED check has to run before
// it.
TEST(VideoFilterBase, PinsAndSourceSettings) {
    CopyFilter* f = new CopyFilter();
    f->NonDelegatingAddRef();
    // Before the pins exist the source side has no settings interface.
    com::Ptr<IVideoFilterSettings> s;
    EXPECT_EQ(f->GetSettings(1, s.Put()), E_UNEXPECTED);
    EXPECT_EQ(f->GetSettings(0, nullptr), E_INVALIDARG);
    ASSERT_EQ(f->GetSettings(0, s.Put()), S_OK);
    com::Ptr<IVideoFilterSettings> own;
    f->NonDelegatingQueryInterface(IID_IVideoFilterSettings, own.PutVoid());
    EXPECT_EQ(s.Get(), own.Get());

    CBasePin* in = f->GetPin(0);
    ASSERT_NE(in, nullptr);
    // Asking twice must give the same pin, not a second one.
    EXPECT_EQ(f->GetPin(1), f->GetPin(1));
    EXPECT_EQ(f->GetPin(2), nullptr);
    EXPECT_EQ(std::u16string(in->Name()), u"In");
    EXPECT_EQ(std::u16string(f->GetPin(1)->Name()), u"Out");
    com::Ptr<IVideoFilterSettings> src;
    ASSERT_EQ(f->GetSettings(1, src.Put()), S_OK);
    com::Ptr<IMemInputPin> mem;
    EXPECT_EQ(in->QueryInterface(IID_IMemInputPin, mem.PutVoid()), S_OK);

    // 101/102 need a format with a FOURCC first.
    EXPECT_EQ(src->SetValue(101, LONG(kFourccUYVY)), E_INVALIDARG);
    // The steps run on one filter and build on each other, so their order is part of the test.
    // Format 7 with layout 1 is 16-bit YUY2; setting 101 to UYVY keeps the 16 bits and gives 7,
    // -1; setting 102 to 24 keeps UYVY and gives 12, -1. The refused steps after that must leave
    // 12, -1 in place.
    struct Step {
        LONG id, value;
        HRESULT hr;
        int32_t format, layout;
    } steps[] = {
        {103, 7, S_OK, 7, 0},
        {104, 1, S_OK, 7, 1},
        {101, LONG(kFourccUYVY), S_OK, 7, -1},     // same bit count, other FOURCC
        {102, 24, S_OK, 12, -1},                   // same FOURCC, other bit count
        {102, 8, E_INVALIDARG, 12, -1},            // no such pair: nothing changes
        {101, LONG(MakeFourcc("ABCD")), E_INVALIDARG, 12, -1},
        {112, 2, E_INVALIDARG, 12, -1},            // field order only where the filter takes it
        {100, 0, E_INVALIDARG, 12, -1},
    };
    for (const auto& st : steps) {
        EXPECT_EQ(src->SetValue(st.id, st.value), st.hr) << st.id << " " << st.value;
        EXPECT_EQ(f->Source().format, st.format) << st.id;
        EXPECT_EQ(f->Source().layout, st.layout) << st.id;
    }
    // Reading 101 and 102 turns the stored format and layout back into a FOURCC and a bit count:
    // 12, -1 reads as UYVY and 24.
    LONG v = 0;
    EXPECT_EQ(src->GetValue(101, &v), S_OK);
    EXPECT_EQ(uint32_t(v), kFourccUYVY);
    EXPECT_EQ(src->GetValue(102, &v), S_OK);
    EXPECT_EQ(v, 24);
    EXPECT_EQ(src->GetValue(101, nullptr), E_POINTER);

    // Width, height and stride; a stride fixes it; each change marks the descriptions.
    EXPECT_FALSE(f->SourceStrideFixed());
    // Each id gets twice its own number, so a value stored in the wrong field shows up: 105 gives
    // width 210, 106 height 212 and 107 stride 214.
    for (LONG id : {105, 106, 107}) EXPECT_EQ(src->SetValue(id, id * 2), S_OK);
    EXPECT_EQ(f->Source().width, 210);
    EXPECT_EQ(f->Source().height, 212);
    EXPECT_EQ(f->Source().stride, 214);
    EXPECT_TRUE(f->SourceStrideFixed());
    EXPECT_TRUE(f->DescriptionsChanged());
    // The same id was refused in the steps above; now that the filter takes a field order, it is
    // stored and can be read back.
    f->fieldOrder = true;
    EXPECT_EQ(src->SetValue(112, 3), S_OK);
    EXPECT_EQ(src->GetValue(112, &v), S_OK);
    EXPECT_EQ(v, 3);
    // The interface references go back before the filter's own, so that the release below is the
    // last one the test holds.
    src.Reset();
    s.Reset();
    own.Reset();
    mem.Reset();
    f->NonDelegatingRelease();
}

// Follows ProposeOutputType through its stages: dynamic acceptance if the pin offers it, otherwise
// or on S_FALSE QueryAccept, then a reconnection with the new type, then a larger allocator if the
// samples outgrow the old one. An answer other than S_OK from QueryAccept or the reconnection is
// returned unchanged and the old type stays.
TEST(VideoFilterBase, ChangeOutputTypeAgainstADownstreamPin) {
    // At 64x48, YUY2 and UYVY both take 64 * 48 * 2 = 6144 bytes, while RGB32 takes 12288. A
    // switch to UYVY therefore fits the existing buffers and a switch to RGB32 does not.
    const CMediaType small = VideoType(MEDIASUBTYPE_YUY2, 64, 48, 16, kFourccYUY2);
    const CMediaType same = VideoType(MEDIASUBTYPE_UYVY, 64, 48, 16, kFourccUYVY);     // same sample size
    const CMediaType bigger = VideoType(MEDIASUBTYPE_RGB32, 64, 48, 32, kFourccRGB);  // twice the size
    // The first group of fields scripts the pin's answers, the last is what the filter should have
    // done. In the first row QueryAccept is set to E_FAIL although it should not be asked, so a
    // needless call would be noticed.
    struct Case {
        const char* what;
        bool dynamic;
        HRESULT dynamicAnswer, queryAccept, receiveAnswer;
        const CMediaType* type;
        HRESULT result;
        bool changed, grown;
        int queryAccepts, reconnections;
    } cases[] = {
        {"dynamic acceptance", true, S_OK, E_FAIL, S_OK, &same, S_OK, true, false, 0, 1},
        {"dynamic S_FALSE falls back to QueryAccept", true, S_FALSE, S_OK, S_OK, &same, S_OK, true, false, 1, 1},
        {"QueryAccept S_FALSE is the answer", false, S_OK, S_FALSE, S_OK, &same, S_FALSE, false, false, 1, 0},
        {"QueryAccept failure is the answer", true, S_FALSE, VFW_E_TYPE_NOT_ACCEPTED, S_OK, &bigger,
         VFW_E_TYPE_NOT_ACCEPTED, false, false, 1, 0},
        {"a refused reconnection is the answer", false, S_OK, S_OK, VFW_E_TYPE_NOT_ACCEPTED, &bigger,
         VFW_E_TYPE_NOT_ACCEPTED, false, false, 1, 1},
        {"a larger type grows the allocator", false, S_OK, S_OK, S_OK, &bigger, S_OK, true, true, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh rig for each case, because a successful change alters the connection type, the
        // allocator and the pin's counters.
        Rig rig(small);
        ASSERT_EQ(rig.Connect(), S_OK);
        ScriptedPin* pin = rig.sink->pin;
        // The answers are scripted after Connect, so a refusal meant for the type change cannot
        // spoil the initial connection.
        pin->dynamic = c.dynamic;
        pin->dynamicAnswer = c.dynamicAnswer;
        pin->queryAccept = c.queryAccept;
        pin->receiveAnswer = c.receiveAnswer;
        const ALLOCATOR_PROPERTIES before = rig.Allocator();
        EXPECT_GE(before.cBuffers, 4);
        EXPECT_EQ(before.cbBuffer, LONG(small.GetSampleSize()));
        ASSERT_EQ(rig.Pause(), S_OK);
        rig.filter->proposed = *c.type;
        EXPECT_EQ(rig.filter->ProposeOutputType(), c.result);
        EXPECT_EQ(pin->queryAccepts, c.queryAccepts);
        EXPECT_EQ(pin->reconnections, c.reconnections);
        EXPECT_EQ(rig.filter->OutputPin()->CurrentMediaType() == *c.type, c.changed);
        EXPECT_EQ(rig.filter->OutputTypeChanged(), c.changed);
        const ALLOCATOR_PROPERTIES after = rig.Allocator();
        EXPECT_EQ(pin->notifications, c.grown ? 2 : 1);  // the connection's own, then the renegotiation's
        EXPECT_EQ(after.cbBuffer, LONG(c.grown ? bigger.GetSampleSize() : small.GetSampleSize()));
        EXPECT_GE(after.cBuffers, 4);

        // The next sample carries the new type (once), at the new length; later ones carry none.
        ASSERT_EQ(rig.source->pin->Push(0x5A), S_OK);
        ASSERT_EQ(rig.source->pin->Push(0x5B), S_OK);
        ASSERT_EQ(pin->arrivals.size(), 2u);
        EXPECT_EQ(pin->arrivals[0].hasType, c.changed);
        if (c.changed) { EXPECT_TRUE(pin->arrivals[0].type == *c.type); }
        EXPECT_FALSE(pin->arrivals[1].hasType);
        // The length follows the type in force: 6144 bytes normally, 12288 after the switch to
        // RGB32, even though CopyFilter fills in no more than the input holds.
        EXPECT_EQ(pin->arrivals[0].bytes, LONG((c.changed ? *c.type : small).GetSampleSize()));
        EXPECT_EQ(pin->arrivals[0].start, 100);
        EXPECT_FALSE(rig.filter->OutputTypeChanged());
    }
}

// Covers two rules: a proposal without a connected output succeeds without doing anything, and the
// source stride follows a type attached to a sample unless setting 107 has fixed it.
TEST(VideoFilterBase, ProposalWhileUnconnectedAndStridesFromSamples) {
    const CMediaType in = VideoType(MEDIASUBTYPE_YUY2, 64, 48, 16, kFourccYUY2);
    Rig rig(in);
    // Nothing to propose while the output is unconnected.
    rig.filter->proposed = VideoType(MEDIASUBTYPE_RGB24, 64, 48, 24, kFourccRGB);
    EXPECT_EQ(rig.filter->ProposeOutputType(), S_OK);
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.Pause(), S_OK);
    rig.filter->SetStreaming(true);
    // A sample that carries its own type gives the stride |biSizeImage / biHeight|.
    VIDEOINFOHEADER2 v{};
    v.bmiHeader.biWidth = 64;
    v.bmiHeader.biHeight = -48;
    v.bmiHeader.biBitCount = 16;
    v.bmiHeader.biCompression = kFourccYUY2;
    // 160 bytes a line instead of the 128 that 64 YUY2 pixels need, so the stride can be told from
    // the usual one. The height is negative, hence the absolute value: |7680 / -48| = 160.
    v.bmiHeader.biSizeImage = 160 * 48;
    CMediaType wide;
    ASSERT_EQ(BuildVideoType(&wide, MEDIASUBTYPE_YUY2, v, true, 64, -48, 160 * 48), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(rig.source->pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
    sample->SetMediaType(&wide);
    sample->SetActualDataLength(sample->GetSize());
    ASSERT_EQ(rig.source->pin->Deliver(sample), S_OK);
    // Gives back the reference from GetDeliveryBuffer, so the buffer can return to its allocator.
    sample->Release();
    EXPECT_EQ(rig.filter->Source().stride, 160);
    // A fixed stride is not taken from the samples.
    com::Ptr<IVideoFilterSettings> src;
    ASSERT_EQ(rig.filter->GetSettings(1, src.Put()), S_OK);
    // The next sample carries the same wide type, which would give 160 again; the stride has to
    // stay at 128.
    ASSERT_EQ(src->SetValue(107, 128), S_OK);
    ASSERT_EQ(rig.source->pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
    sample->SetMediaType(&wide);
    ASSERT_EQ(rig.source->pin->Deliver(sample), S_OK);
    sample->Release();
    EXPECT_EQ(rig.filter->Source().stride, 128);
}

TEST(VideoFilterBase, DecideBufferSizeRules) {
    // The allocator's answer decides: fewer or smaller buffers than asked for are refused.
    class Scripted final : public CMemAllocator {
    public:
        Scripted(HRESULT* phr) : CMemAllocator("scripted", nullptr, phr) {}
        // Stands in for a real allocator: it keeps the request for the checks and grants it less
        // the scripted shortfall, without setting up buffers.
        STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* want, ALLOCATOR_PROPERTIES* actual) override {
            // Saved before actual is written, so the record holds the request even if both
            // pointers name the same structure.
            asked = *want;
            *actual = *want;
            actual->cBuffers -= fewer;
            actual->cbBuffer -= smaller;
            return answer;
        }
        ALLOCATOR_PROPERTIES asked{};
        LONG fewer = 0, smaller = 0;
        HRESULT answer = S_OK;
    };
    const CMediaType in = VideoType(MEDIASUBTYPE_YUY2, 64, 48, 16, kFourccYUY2);
    Rig rig(in);
    ASSERT_EQ(rig.Connect(), S_OK);
    // A request without a buffer count or alignment is raised to 4 buffers and alignment 1; 6 and
    // 16 are kept. One buffer fewer (3 of 4) or one byte less (6143 of 6144) gives E_INVALIDARG,
    // and the allocator's own error is passed through.
    struct Case {
        LONG buffers, align;
        LONG fewer, smaller;
        HRESULT answer, result;
        LONG askedBuffers, askedAlign;
    } cases[] = {
        {0, 0, 0, 0, S_OK, S_OK, 4, 1},
        {6, 16, 0, 0, S_OK, S_OK, 6, 16},
        {0, 0, 1, 0, S_OK, E_INVALIDARG, 4, 1},
        {0, 0, 0, 1, S_OK, E_INVALIDARG, 4, 1},
        {0, 0, 0, 0, E_OUTOFMEMORY, E_OUTOFMEMORY, 4, 1},
    };
    for (const auto& c : cases) {
        HRESULT hr = S_OK;
        auto* a = new Scripted(&hr);
        a->NonDelegatingAddRef();
        a->fewer = c.fewer;
        a->smaller = c.smaller;
        a->answer = c.answer;
        // cbBuffer stays 0 here, so the 6144 bytes asked for below must come from the filter's
        // connected type.
        ALLOCATOR_PROPERTIES p{};
        p.cBuffers = c.buffers;
        p.cbAlign = c.align;
        EXPECT_EQ(rig.filter->DecideBufferSize(a, &p), c.result);
        EXPECT_EQ(a->asked.cBuffers, c.askedBuffers);
        EXPECT_EQ(a->asked.cbAlign, c.askedAlign);
        EXPECT_EQ(a->asked.cbBuffer, LONG(in.GetSampleSize()));
        a->NonDelegatingRelease();
    }
}
