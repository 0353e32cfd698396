/*
 * Plays a fixed byte buffer into a filter graph and records what reaches the far end. The source's
 * pin cuts the buffer into samples on a worker thread, started by Active and joined by Inactive;
 * the sink's pin stores each sample it takes, with its times and flags, in a list. Test code can
 * read that list while streaming goes on, since one mutex guards it and a condition variable wakes
 * those waiting for samples or ends of stream. A third filter has no pins and just logs settings
 * calls.
 */
#include "filters/demux/tests/graph_filters.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/dshow/posseek.h"

namespace demuxtest {

// ======================= BytePusher =======================

BytePusher::BytePusher(const CMediaType& t, std::vector<uint8_t> b, LONG c)
    : CBaseFilter("BytePusher", nullptr, &lock, CLSID_BytePusher), type(t), bytes(std::move(b)), chunk(c) {
    HRESULT hr = S_OK;
    m_pin = new BytePusherPin(this, &lock, &hr);
}

BytePusher::~BytePusher() { delete m_pin; }

BytePusherPin::BytePusherPin(BytePusher* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("BytePusherPin", filter, lock, phr, u"Out"), m_source(filter) {}

BytePusherPin::~BytePusherPin() {
    // Destroying a std::thread that is still joinable terminates the process.
    if (m_thread.joinable()) m_thread.join();
}

HRESULT BytePusherPin::CheckMediaType(const CMediaType* pmt) { return *pmt == m_source->type ? S_OK : S_FALSE; }

HRESULT BytePusherPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_source->type;
    return S_OK;
}

HRESULT BytePusherPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES*) {
    ALLOCATOR_PROPERTIES want{4, m_source->chunk, 1, 0}, got{};
    return pAlloc->SetProperties(&want, &got);
}

HRESULT BytePusherPin::Active() {
    // The base class commits the allocator, which must happen before the thread asks for its first
    // buffer. Each start pushes from byte 0 again.
    const HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    m_stop = false;
    m_source->done = false;
    m_thread = std::thread([this] { ThreadMain(); });
    return S_OK;
}

HRESULT BytePusherPin::Inactive() {
    // The order matters: the flag ends the loop, then the base class decommits the allocator,
    // which wakes a thread blocked in GetDeliveryBuffer. Joining before that could wait forever.
    m_stop = true;
    const HRESULT hr = CBaseOutputPin::Inactive();
    if (m_thread.joinable()) m_thread.join();
    return hr;
}

void BytePusherPin::ThreadMain() {
    const auto& bytes = m_source->bytes;
    // With 10 bytes and a chunk of 4 the samples hold 4, 4 and 2 bytes. With no bytes the end of
    // stream goes out at once.
    for (size_t at = 0; at < bytes.size() && !m_stop;) {
        IMediaSample* s = nullptr;
        if (FAILED(GetDeliveryBuffer(&s, nullptr, nullptr, 0)) || !s) return;
        const size_t n = std::min<size_t>(bytes.size() - at, size_t(m_source->chunk));
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::memcpy(p, bytes.data() + at, n);
        s->SetActualDataLength(LONG(n));
        const HRESULT hr = Deliver(s);
        s->Release();
        // S_FALSE, though a success code, also means that downstream takes no more. Leaving here
        // sends no end of stream and keeps `done` false, whereas a loop ended by m_stop still sets
        // it.
        if (hr != S_OK) return;
        at += n;
    }
    if (!m_stop && m_source->endOfStream) DeliverEndOfStream();
    m_source->done = true;
}

// ======================= CaptureSink =======================

CaptureSink::CaptureSink() : CBaseFilter("CaptureSink", nullptr, &lock, CLSID_CaptureSink) {
    HRESULT hr = S_OK;
    m_pin = new CapturePin(this, &lock, &hr);
}

CaptureSink::~CaptureSink() {
    // The seeking helper was given the pin's pointer, so it goes before the pin.
    if (m_position) m_position->Release();
    delete m_pin;
}

STDMETHODIMP CaptureSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking) {
        if (!m_position) {
            HRESULT hr = S_OK;
            auto* pass = new CPosPassThru("CaptureSink seeking", GetOwner(), &hr, static_cast<IPin*>(m_pin));
            // The helper is aggregated with this filter, so its own lifetime hangs on the
            // non-delegating unknown; a reference through the delegating one would count on the
            // filter itself.
            m_position = pass->GetNonDelegatingUnknown();
            m_position->AddRef();
        }
        return m_position->QueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

void CaptureSink::Add(Sample s) {
    std::lock_guard<std::mutex> l(m_mutex);
    m_samples.push_back(std::move(s));
    m_cond.notify_all();
}

bool CaptureSink::WaitForEnd(int n, int seconds) {
    std::unique_lock<std::mutex> l(m_mutex);
    // The count is the total since the last Clear: once one end was seen, waiting for another
    // takes n = 2.
    return m_cond.wait_for(l, std::chrono::seconds(seconds), [&] { return endOfStreams.load() >= n; });
}

bool CaptureSink::WaitForSamples(size_t n, int seconds) {
    std::unique_lock<std::mutex> l(m_mutex);
    return m_cond.wait_for(l, std::chrono::seconds(seconds), [&] { return m_samples.size() >= n; });
}

std::vector<Sample> CaptureSink::Samples() {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_samples;
}

void CaptureSink::Clear() {
    std::lock_guard<std::mutex> l(m_mutex);
    m_samples.clear();
    endOfStreams = 0;
}

std::vector<uint8_t> CaptureSink::Bytes() {
    std::lock_guard<std::mutex> l(m_mutex);
    std::vector<uint8_t> all;
    // With keepBytes off this gives zeros of the right total length.
    for (const Sample& s : m_samples) all.insert(all.end(), s.bytes.begin(), s.bytes.end());
    return all;
}

CapturePin::CapturePin(CaptureSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("CapturePin", filter, lock, phr, u"In"), m_sink(filter) {}

HRESULT CapturePin::CheckMediaType(const CMediaType* pmt) {
    if (!m_sink->accept) return S_OK;
    return m_sink->accept(*pmt) ? S_OK : S_FALSE;
}

STDMETHODIMP CapturePin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    m_sink->allocator = pAllocator;
    m_sink->readOnly = bReadOnly;
    return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

STDMETHODIMP CapturePin::Receive(IMediaSample* pSample) {
    // Besides refusing samples while stopped or flushing, the base class fills m_SampleProps,
    // which is read below.
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    {
        std::lock_guard<std::mutex> l(m_sink->m_mutex);
        // A refused sample is not stored, so with refuseAt 2 the third sample and those after it
        // are refused until the list or refuseAt changes. The lock's scope ends before Add, which
        // takes the same non-recursive mutex.
        if (m_sink->refuseAt == int(m_sink->m_samples.size())) return m_sink->refuseWith;
    }
    Sample s;
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    if (m_sink->keepBytes) s.bytes.assign(p, p + pSample->GetActualDataLength());
    else s.bytes.resize(size_t(pSample->GetActualDataLength()));
    s.size = pSample->GetSize();
    s.timeResult = pSample->GetTime(&s.start, &s.stop);
    s.sync = pSample->IsSyncPoint() == S_OK;
    s.discontinuity = pSample->IsDiscontinuity() == S_OK;
    s.preroll = pSample->IsPreroll() == S_OK;
    s.typeChanged = (m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0;
    if (s.typeChanged && m_SampleProps.pMediaType) s.type = *m_SampleProps.pMediaType;
    m_sink->Add(std::move(s));
    return S_OK;
}

STDMETHODIMP CapturePin::EndOfStream() {
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    if (m_sink->refuseEnd) return m_sink->refuseWith;
    {
        std::lock_guard<std::mutex> l(m_sink->m_mutex);
        // The counter is atomic, yet it changes under the mutex so that a waiter between its check
        // and its sleep cannot miss the wake-up.
        ++m_sink->endOfStreams;
        m_sink->m_cond.notify_all();
    }
    m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

STDMETHODIMP CapturePin::BeginFlush() {
    ++m_sink->flushes;
    return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CapturePin::EndFlush() { return CBaseInputPin::EndFlush(); }

// ======================= FakeSampleRater =======================

FakeSampleRater::FakeSampleRater() : CBaseFilter("FakeSampleRater", nullptr, &lock, CLSID_SampleRater) {}

STDMETHODIMP FakeSampleRater::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IResamplerSettings) return GetInterface(static_cast<IResamplerSettings*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP FakeSampleRater::SetValue(LONG id, intptr_t value) {
    std::lock_guard<std::mutex> l(m);
    // Logged before the id is judged, so a call with id 3 is recorded although it gets E_FAIL.
    calls.emplace_back(id, LONG(value));
    return id == 1 || id == 2 ? S_OK : E_FAIL;
}

STDMETHODIMP FakeSampleRater::GetValue(LONG, LONG*) { return E_FAIL; }

}  // namespace demuxtest
