// A transform filter between a source that pushes on the caller's thread and a sink that drops what it gets,
// so a bench times the filter's own work in a graph (plus the one copy into each sample, which stands for
// the upstream filter's work).
#pragma once

#include <cstring>
#include <vector>

#include "platform/dshow/transfrm.h"
#include "platform/dshow/uuids.h"

namespace mivo::bench {

MIVO_GUID(CLSID_BenchPushSource, 0x1A2B3C71, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x71);
MIVO_GUID(CLSID_BenchPushSink, 0x1A2B3C72, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x72);

class PushSourcePin final : public CBaseOutputPin {
public:
    PushSourcePin(CBaseFilter* f, CCritSec* lock, const CMediaType& mt, LONG bytes)
        : CBaseOutputPin("bench source pin", f, lock, &m_hr, u"Out"), m_type(mt), m_bytes(bytes) {}
    HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt == m_type ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int i, CMediaType* pmt) override {
        if (i != 0) return VFW_S_NO_MORE_ITEMS;
        *pmt = m_type;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        p->cBuffers = 1;
        p->cbBuffer = m_bytes;
        p->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual{};
        return a->SetProperties(p, &actual);
    }
    HRESULT Push(const uint8_t* data, LONG bytes) {
        IMediaSample* s = nullptr;
        HRESULT hr = GetDeliveryBuffer(&s, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::memcpy(p, data, size_t(bytes));
        s->SetActualDataLength(bytes);
        hr = Deliver(s);
        s->Release();
        return hr;
    }

private:
    HRESULT m_hr = S_OK;
    CMediaType m_type;
    LONG m_bytes;
};

class PushSource final : public CBaseFilter {
public:
    PushSource(const CMediaType& mt, LONG bytes) : CBaseFilter("bench source", nullptr, &m_lock, CLSID_BenchPushSource) {
        m_pin = new PushSourcePin(this, &m_lock, mt, bytes);
    }
    ~PushSource() override { delete m_pin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    PushSourcePin* Pin() { return m_pin; }

private:
    CCritSec m_lock;
    PushSourcePin* m_pin;
};

class DropSinkPin final : public CBaseInputPin {
public:
    DropSinkPin(CBaseFilter* f, CCritSec* lock) : CBaseInputPin("bench sink pin", f, lock, &m_hr, u"In") {}
    HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt->Type() == MEDIATYPE_Video ? S_OK : S_FALSE; }
    STDMETHODIMP Receive(IMediaSample* s) override {
        const HRESULT hr = CBaseInputPin::Receive(s);
        if (hr == S_OK) {
            ++received;
            if (keep) {
                BYTE* p = nullptr;
                s->GetPointer(&p);
                keep->emplace_back(p, p + s->GetActualDataLength());
            }
        }
        return hr;
    }
    int64_t received = 0;
    std::vector<std::vector<uint8_t>>* keep = nullptr;  // set only outside the timing: every sample is added

private:
    HRESULT m_hr = S_OK;
};

class DropSink final : public CBaseFilter {
public:
    DropSink() : CBaseFilter("bench sink", nullptr, &m_lock, CLSID_BenchPushSink) { m_pin = new DropSinkPin(this, &m_lock); }
    ~DropSink() override { delete m_pin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    DropSinkPin* Pin() { return m_pin; }

private:
    CCritSec m_lock;
    DropSinkPin* m_pin;
};

// source -> filter -> sink, paused. The chain holds a reference on the filter while it lives. `out` is the
// type of the filter's output connection; null lets the pins agree on it (the filter's first offer).
struct PushChain {
    PushSource* source;
    CTransformFilter* filter;
    DropSink* sink = new DropSink();
    bool ok = false;
    PushChain(CTransformFilter* f, const CMediaType& in, LONG inBytes, const CMediaType* out = nullptr)
        : source(new PushSource(in, inBytes)), filter(f) {
        source->NonDelegatingAddRef();
        filter->NonDelegatingAddRef();
        sink->NonDelegatingAddRef();
        ok = source->Pin()->Connect(filter->GetPin(0), &in) == S_OK &&
             filter->GetPin(1)->Connect(sink->Pin(), out) == S_OK && sink->Pause() == S_OK &&
             filter->Pause() == S_OK && source->Pause() == S_OK;
    }
    ~PushChain() {
        source->Stop();
        filter->Stop();
        sink->Stop();
        for (CBasePin* p : {static_cast<CBasePin*>(source->Pin()), filter->GetPin(0), filter->GetPin(1),
                            static_cast<CBasePin*>(sink->Pin())})
            if (p->IsConnected()) p->Disconnect();
        sink->NonDelegatingRelease();
        filter->NonDelegatingRelease();
        source->NonDelegatingRelease();
    }
    // Stops and pauses the chain again: the filter starts its stream anew.
    void Restart() {
        source->Stop();
        filter->Stop();
        sink->Stop();
        sink->Pause();
        filter->Pause();
        source->Pause();
    }
    PushChain(const PushChain&) = delete;
    PushChain& operator=(const PushChain&) = delete;
};

// A filter made through its class factory, not yet referenced (a PushChain takes its reference).
template <class F>
F* NewFilter() {
    HRESULT hr = S_OK;
    return static_cast<F*>(F::CreateInstance(nullptr, &hr));
}

}  // namespace mivo::bench
