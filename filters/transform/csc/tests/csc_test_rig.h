// Test pieces of the video filters: a video type from a few words, a source that pushes samples from the
// test's thread, and a downstream pin whose answers a test scripts and which keeps what arrives.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "filters/transform/csc/video_types.h"
#include "platform/dshow/amfilter.h"
#include "platform/dshow/uuids.h"

namespace csctest {

using namespace oxelcsc;

MIVO_GUID(CLSID_TestSource, 0x1A2B3C62, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x62);
MIVO_GUID(CLSID_TestSink, 0x1A2B3C63, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x63);

// Header fields not set here, biSizeImage among them, are zero when BuildVideoType gets the
// header. The sign of h stays in biHeight, so a negative height describes a top-down or bottom-up
// picture as the format defines it.
inline CMediaType VideoType(const GUID& subtype, int32_t w, int32_t h, uint16_t bits, uint32_t compression) {
    VIDEOINFOHEADER2 v{};
    v.bmiHeader.biSize = sizeof v.bmiHeader;
    v.bmiHeader.biWidth = w;
    v.bmiHeader.biHeight = h;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = bits;
    v.bmiHeader.biCompression = compression;
    CMediaType mt;
    BuildVideoType(&mt, subtype, v, true, w, h);
    return mt;
}

class SourcePin final : public CBaseOutputPin {
public:
    SourcePin(CBaseFilter* f, CCritSec* lock, HRESULT* phr) : CBaseOutputPin("Source", f, lock, phr, u"Out") {}
    // An exact match is required, so a test sets the type before it connects the pin.
    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt == type ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        *mt = type;
        return S_OK;
    }
    // With a single buffer, a sample still held downstream makes the next push wait in
    // GetDeliveryBuffer.
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        p->cBuffers = 1;
        p->cbBuffer = bufferBytes ? bufferBytes : LONG(type.GetSampleSize());
        p->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual{};
        return a->SetProperties(p, &actual);
    }
    // One sample holding `bytes` (at most the buffer's size).
    HRESULT PushBytes(const std::vector<uint8_t>& bytes) {
        IMediaSample* s = nullptr;
        // Buffers come from the connection's allocator, which is committed when the source is
        // paused; before that the push ends here with the failure.
        HRESULT hr = GetDeliveryBuffer(&s, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        // Longer input is cut to the buffer, while shorter input shortens the sample: bytes 1,440
        // under the buffer's size arrive with an actual length 1,440 smaller, which is how a test
        // sends a short picture.
        const LONG n = std::min(LONG(bytes.size()), s->GetSize());
        std::memcpy(p, bytes.data(), size_t(n));
        s->SetActualDataLength(n);
        REFERENCE_TIME a = 100, b = 200;
        s->SetTime(&a, &b);
        // Deliver calls the next pin's Receive on this thread, so a filter's refusal comes back as
        // the result of the push.
        hr = Deliver(s);
        // Releasing on failure too returns the one buffer to the allocator; otherwise the next
        // push would wait for it forever.
        s->Release();
        return hr;
    }
    // Fills the whole buffer whatever the type's picture size, so bufferBytes, when set, also
    // decides the sample's length.
    HRESULT Push(uint8_t fill) {
        IMediaSample* s = nullptr;
        HRESULT hr = GetDeliveryBuffer(&s, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::memset(p, fill, size_t(s->GetSize()));
        s->SetActualDataLength(s->GetSize());
        REFERENCE_TIME a = 100, b = 200;
        s->SetTime(&a, &b);
        hr = Deliver(s);
        s->Release();
        return hr;
    }
    CMediaType type;
    LONG bufferBytes = 0;  // 0: the type's sample size
};

class Source final : public CBaseFilter {
public:
    explicit Source(const CMediaType& t) : CBaseFilter("Source", nullptr, &lock, CLSID_TestSource) {
        HRESULT hr = S_OK;
        pin = new SourcePin(this, &lock, &hr);
        pin->type = t;
    }
    // Pins share their filter's reference count, so the filter deletes its pin instead of
    // releasing it.
    ~Source() override { delete pin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin : nullptr; }
    CCritSec lock;
    SourcePin* pin;
};

// A downstream pin whose answers the test scripts, and which keeps what arrives.
class ScriptedPin final : public CBaseInputPin, public IPinConnection {
public:
    ScriptedPin(CBaseFilter* f, CCritSec* lock, HRESULT* phr) : CBaseInputPin("Scripted", f, lock, phr, u"In") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // The interface is hidden unless dynamic is set, so a filter that asks for it sees a pin
        // without dynamic format changes by default.
        if (riid == IID_IPinConnection) {
            if (!dynamic) return E_NOINTERFACE;
            return GetInterface(static_cast<IPinConnection*>(this), ppv);
        }
        return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt->Type() == MEDIATYPE_Video ? S_OK : S_FALSE; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override {
        ++queryAccepts;
        return queryAccept;
    }
    // The first connection runs the base class's checks. On a connected pin the call is counted
    // and answered from the script, and the proposed type is not stored, so the pin's connection
    // type stays the first one even when the answer is S_OK.
    STDMETHODIMP ReceiveConnection(IPin* pin, const AM_MEDIA_TYPE* mt) override {
        if (IsConnected()) {
            ++reconnections;
            return receiveAnswer;
        }
        return CBaseInputPin::ReceiveConnection(pin, mt);
    }
    STDMETHODIMP NotifyAllocator(IMemAllocator* a, BOOL readOnly) override {
        ++notifications;
        return CBaseInputPin::NotifyAllocator(a, readOnly);
    }
    STDMETHODIMP DynamicQueryAccept(const AM_MEDIA_TYPE*) override { return dynamicAnswer; }
    STDMETHODIMP NotifyEndOfStream(HANDLE) override { return E_NOTIMPL; }
    STDMETHODIMP IsEndPin() override { return S_FALSE; }
    STDMETHODIMP DynamicDisconnect() override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample* s) override {
        // The base class refuses samples while stopped or flushing; such samples are returned with
        // its answer and leave no arrival.
        HRESULT hr = CBaseInputPin::Receive(s);
        if (hr != S_OK) return hr;
        AM_MEDIA_TYPE* mt = nullptr;
        Arrival a;
        a.bytes = s->GetActualDataLength();
        BYTE* p = nullptr;
        // The bytes are copied because the buffer goes back to the allocator for reuse after
        // delivery.
        if (s->GetPointer(&p) == S_OK && a.bytes > 0) a.data.assign(p, p + a.bytes);
        // S_OK means the sample carries a type change, and an ordinary sample gives S_FALSE, so
        // hasType marks the samples that announce a new format.
        if (s->GetMediaType(&mt) == S_OK && mt) {
            a.type.Set(*mt);
            a.hasType = true;
            // GetMediaType hands over an allocated copy; Set has duplicated it by now, so it is
            // freed here.
            DeleteMediaType(mt);
        }
        s->GetTime(&a.start, &a.stop);
        arrivals.push_back(std::move(a));
        return S_OK;
    }

    struct Arrival {
        LONG bytes = 0;
        std::vector<uint8_t> data;
        bool hasType = false;
        CMediaType type;
        REFERENCE_TIME start = -1, stop = -1;
    };
    bool dynamic = false;
    HRESULT dynamicAnswer = S_OK;
    HRESULT queryAccept = S_OK;
    HRESULT receiveAnswer = S_OK;  // ReceiveConnection while connected
    int queryAccepts = 0, reconnections = 0, notifications = 0;
    // Receive appends without taking a lock of its own, so read this between pushes, not while
    // another thread delivers.
    std::vector<Arrival> arrivals;
};

class Sink final : public CBaseFilter {
public:
    Sink() : CBaseFilter("Sink", nullptr, &lock, CLSID_TestSink) {
        HRESULT hr = S_OK;
        pin = new ScriptedPin(this, &lock, &hr);
    }
    ~Sink() override { delete pin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin : nullptr; }
    CCritSec lock;
    ScriptedPin* pin;
};

// source -> filter -> recording sink, for any of the video filters (which the caller keeps).
template <class Filter>
struct TestGraph {
    // New filters start with no references; the one taken here keeps source and sink alive until
    // the destructor. The tested filter gets none, so the caller must hold it longer than this
    // object.
    TestGraph(Filter* f, const CMediaType& in) : source(new Source(in)), filter(f), sink(new Sink()) {
        source->NonDelegatingAddRef();
        sink->NonDelegatingAddRef();
    }
    // Streaming stops before the pins disconnect, since a pin refuses to disconnect while its
    // filter is active. Releasing comes last because it deletes source and sink together with
    // their pins.
    ~TestGraph() {
        sink->Stop();
        filter->Stop();
        source->Stop();
        // No graph manager is involved, so each end of both connections is disconnected
        // separately; a test that stopped early may have left some unconnected.
        for (CBasePin* p : {static_cast<CBasePin*>(source->pin), filter->GetPin(0), filter->GetPin(1),
                            static_cast<CBasePin*>(sink->pin)})
            if (p->IsConnected()) p->Disconnect();
        sink->NonDelegatingRelease();
        source->NonDelegatingRelease();
    }
    HRESULT ConnectInput() { return source->pin->Connect(filter->GetPin(0), &source->pin->type); }
    // With the filter's own offer when `out` is null.
    HRESULT ConnectOutput(const CMediaType* out = nullptr) { return filter->GetPin(1)->Connect(sink->pin, out); }
    // Downstream goes first, so each receiver is ready before its sender becomes active. The first
    // failure ends the sequence, and the destructor stops whatever was already paused.
    HRESULT Pause() {
        HRESULT hr = sink->Pause();
        if (SUCCEEDED(hr)) hr = filter->Pause();
        if (SUCCEEDED(hr)) hr = source->Pause();
        return hr;
    }
    Source* source;
    Filter* filter;
    Sink* sink;
};

}  // namespace csctest
