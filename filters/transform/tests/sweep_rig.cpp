/*
 * Joins a source, the filter under test and a sink by calling the pins' Connect directly. Push
 * copies the bytes into the source's buffer and delivers it; the filter writes into buffers from
 * the sink's allocator, which fills them as they are handed out, and SinkPin::Receive copies each
 * result into a list that Take empties. The order is ConnectInput, ConnectOutput, Pause, any
 * number of Push calls, then Stop. The arrivals are guarded by a mutex and the fill byte is
 * atomic, so the filter may deliver from a thread of its own.
 */
#include "filters/transform/tests/sweep_rig.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/dshow/uuids.h"

namespace sweep {

namespace {

MIVO_GUID(CLSID_SweepSource, 0x1A2B3C71, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x71);
MIVO_GUID(CLSID_SweepSink, 0x1A2B3C72, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x72);

// Buffers in allocations of their own, each filled with the current fill byte when it is handed out.
class FillingAllocator final : public CBaseAllocator {
public:
    explicit FillingAllocator(HRESULT* phr) : CBaseAllocator("Filling buffers", nullptr, phr) {}
    ~FillingAllocator() override { ReallyFree(); }
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override {
        const HRESULT hr = CBaseAllocator::GetBuffer(sample, start, stop, flags);
        if (SUCCEEDED(hr) && *sample) {
            BYTE* p = nullptr;
            // GetSize is the whole buffer, not the length in use, so bytes past the picture carry
            // the fill too.
            if ((*sample)->GetPointer(&p) == S_OK && p) std::memset(p, fill.load(), size_t((*sample)->GetSize()));
        }
        return hr;
    }
    std::atomic<uint8_t> fill{0xA5};

protected:
    HRESULT Alloc() override {
        CAutoLock lock(&m_Lock);
        HRESULT hr = CBaseAllocator::Alloc();
        if (FAILED(hr)) return hr;
        // S_FALSE means the properties have not changed since the last commit, so the existing
        // buffers are kept.
        if (hr == S_FALSE) return S_OK;
        ReallyFree();
        for (LONG i = 0; i < m_lCount; ++i) {
            // The sample's pointer starts after the prefix: a prefix of 16 and a size of 100
            // allocate 116 bytes, with the data at byte 16.
            m_buffers.push_back(std::make_unique<BYTE[]>(size_t(m_lPrefix) + size_t(m_lSize)));
            m_lFree.Add(new CMediaSample("Filling buffer", this, &hr, m_buffers.back().get() + m_lPrefix, m_lSize));
            ++m_lAllocated;
        }
        // Lets the next commit with the same properties take the S_FALSE path above.
        m_bChanged = FALSE;
        return S_OK;
    }
    // Decommitting keeps the memory for the next commit; ReallyFree releases it when the
    // properties change or the allocator goes.
    void Free() override {}

private:
    // The samples point into m_buffers, so they are deleted before the memory is.
    void ReallyFree() {
        while (CMediaSample* sample = m_lFree.RemoveHead()) delete sample;
        m_lAllocated = 0;
        m_buffers.clear();
    }
    std::vector<std::unique_ptr<BYTE[]>> m_buffers;
};

class SourcePin final : public CBaseOutputPin {
public:
    SourcePin(CBaseFilter* f, CCritSec* lock, HRESULT* phr) : CBaseOutputPin("Sweep source", f, lock, phr, u"Out") {}
    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt == type ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        *mt = type;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        // With a single buffer, a filter that holds on to an input sample keeps the next Push
        // waiting in GetDeliveryBuffer.
        p->cBuffers = 1;
        p->cbBuffer = bufferBytes;
        p->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual{};
        return a->SetProperties(p, &actual);
    }
    CMediaType type;
    LONG bufferBytes = 0;
};

}  // namespace

class SweepSource final : public CBaseFilter {
public:
    explicit SweepSource(const CMediaType& t) : CBaseFilter("Sweep source", nullptr, &lock, CLSID_SweepSource) {
        HRESULT hr = S_OK;
        pin = new SourcePin(this, &lock, &hr);
        pin->type = t;
    }
    // A pin counts its references on its filter, so the filter deletes it outright.
    ~SweepSource() override { delete pin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin : nullptr; }
    CCritSec lock;
    SourcePin* pin;
};

namespace {

class SinkPin final : public CBaseInputPin {
public:
    SinkPin(CBaseFilter* f, CCritSec* lock, HRESULT* phr) : CBaseInputPin("Sweep sink", f, lock, phr, u"In") {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (*mt->Type() != MEDIATYPE_Video) return S_FALSE;
        // Without a predicate the first video type offered is taken.
        return !accept || accept(*mt) ? S_OK : S_FALSE;
    }
    STDMETHODIMP GetAllocator(IMemAllocator** out) override {
        if (!out) return E_POINTER;
        CAutoLock l(m_pLock);
        if (!m_pAllocator) {
            HRESULT hr = S_OK;
            allocator = new FillingAllocator(&hr);
            // A new object starts with no references; this query takes the first one, held in
            // m_pAllocator, and the AddRef below is the caller's own.
            allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
        }
        m_pAllocator->AddRef();
        *out = m_pAllocator;
        return S_OK;
    }
    STDMETHODIMP Receive(IMediaSample* s) override {
        const HRESULT hr = CBaseInputPin::Receive(s);
        // The base class answers S_FALSE while flushing and an error when stopped; neither kind of
        // sample is recorded.
        if (hr != S_OK) return hr;
        Arrival a;
        BYTE* p = nullptr;
        const LONG n = s->GetActualDataLength();
        // Copied because the buffer goes back to the allocator and is filled again for a later
        // picture.
        if (s->GetPointer(&p) == S_OK && p && n > 0) a.data.assign(p, p + n);
        a.size = s->GetSize();
        AM_MEDIA_TYPE* mt = nullptr;
        // GetMediaType hands over an allocated copy when the sample carries a type, so it has to
        // be deleted here.
        if (s->GetMediaType(&mt) == S_OK && mt) {
            a.hasType = true;
            DeleteMediaType(mt);
        }
        std::lock_guard<std::mutex> l(mutex);
        arrivals.push_back(std::move(a));
        return S_OK;
    }
    std::function<bool(const CMediaType&)> accept;
    // Does not own the allocator, whose reference is in m_pAllocator; null until GetAllocator is
    // first called.
    FillingAllocator* allocator = nullptr;
    std::mutex mutex;
    std::vector<Arrival> arrivals;
};

}  // namespace

class SweepSink final : public CBaseFilter {
public:
    SweepSink() : CBaseFilter("Sweep sink", nullptr, &lock, CLSID_SweepSink) {
        HRESULT hr = S_OK;
        pin = new SinkPin(this, &lock, &hr);
    }
    ~SweepSink() override { delete pin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin : nullptr; }
    CCritSec lock;
    SinkPin* pin;
};

Chain::Chain(CBaseFilter* filter, const CMediaType& input, std::function<bool(const CMediaType&)> accept,
             LONG inputBytes)
    : source_(new SweepSource(input)), filter_(filter), sink_(new SweepSink()) {
    source_->pin->bufferBytes = inputBytes ? inputBytes : LONG(input.GetSampleSize());
    // Takes the first reference on each filter, so the release in the destructor deletes it. The
    // filter under test gets none and must outlive the chain.
    source_->NonDelegatingAddRef();
    sink_->NonDelegatingAddRef();
    sink_->pin->accept = std::move(accept);
}

Chain::~Chain() {
    Stop();
    // Pins refuse to disconnect unless stopped, and Disconnect clears only its own side, so all
    // four are called. Connected pins hold references to each other, which must go before the
    // filters are released.
    for (CBasePin* p : {static_cast<CBasePin*>(source_->pin), filter_->GetPin(0), filter_->GetPin(1),
                        static_cast<CBasePin*>(sink_->pin)})
        if (p && p->IsConnected()) p->Disconnect();
    sink_->NonDelegatingRelease();
    source_->NonDelegatingRelease();
}

HRESULT Chain::ConnectInput() { return source_->pin->Connect(filter_->GetPin(0), &source_->pin->type); }
// With no type given, the filter's pin proposes its own until the sink accepts one; a transform
// filter usually has types to offer only once its input is connected.
HRESULT Chain::ConnectOutput() { return filter_->GetPin(1)->Connect(sink_->pin, nullptr); }

HRESULT Chain::Pause() {
    // Goes from the sink upstream, so that each filter is ready before the one that feeds it.
    // Pausing also commits the allocators, without which Push gets no buffer.
    HRESULT hr = sink_->Pause();
    if (SUCCEEDED(hr)) hr = filter_->Pause();
    if (SUCCEEDED(hr)) hr = source_->Pause();
    return hr;
}

void Chain::SetFill(uint8_t fill) {
    if (sink_->pin->allocator) sink_->pin->allocator->fill = fill;
}

HRESULT Chain::Push(const std::vector<uint8_t>& bytes, uint8_t fill, REFERENCE_TIME start, bool sync) {
    SetFill(fill);
    IMediaSample* s = nullptr;
    HRESULT hr = source_->pin->GetDeliveryBuffer(&s, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    // Input longer than the buffer is cut: 100 bytes into a buffer of 64 deliver 64.
    const LONG n = std::min(LONG(bytes.size()), s->GetSize());
    std::memcpy(p, bytes.data(), size_t(n));
    s->SetActualDataLength(n);
    // Times are in units of 100 ns, so 400000 is 40 ms, one frame at 25 a second.
    REFERENCE_TIME stop = start + 400000;
    s->SetTime(&start, &stop);
    s->SetSyncPoint(sync);
    hr = source_->pin->Deliver(s);
    s->Release();
    return hr;
}

HRESULT Chain::EndOfStream() { return source_->pin->DeliverEndOfStream(); }

void Chain::Stop() {
    // Stopping the sink first decommits its allocator, which wakes a filter waiting there for an
    // output buffer.
    sink_->Stop();
    filter_->Stop();
    source_->Stop();
}

const CMediaType& Chain::OutputType() const { return sink_->pin->CurrentMediaType(); }

std::vector<Arrival> Chain::Take() {
    std::lock_guard<std::mutex> l(sink_->pin->mutex);
    std::vector<Arrival> a;
    a.swap(sink_->pin->arrivals);
    return a;
}

}  // namespace sweep
