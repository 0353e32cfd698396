/*
 * Builds small DirectShow graphs around a filter under test and streams prepared samples through
 * them. RunChain ties the parts together: it adds source, filter and sink to a new graph, connects
 * them in that order and runs the graph only if both connections succeed. Activating the source
 * pin starts a thread that delivers the samples, and deactivating it joins that thread. The thread
 * reads the source's const members without a lock; an atomic flag tells it to stop.
 */
#include "testing/fuzz_graph.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dshow/fgmgr.h"
#include "testing/fuzz_seeds.h"

namespace fuzzing {

// ---------------- source ----------------

GraphSourcePin::GraphSourcePin(GraphSource* filter, CCritSec* lock)
    : CBaseOutputPin("fuzz source pin", filter, lock, nullptr, u"Out"), m_source(filter) {}

// Destroying a std::thread that is still joinable terminates the process, so the thread is joined
// first.
GraphSourcePin::~GraphSourcePin() {
    if (m_thread.joinable()) m_thread.join();
}

HRESULT GraphSourcePin::CheckMediaType(const CMediaType* pmt) { return *pmt == m_source->type ? S_OK : S_FALSE; }

HRESULT GraphSourcePin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    // There is one type to offer, at position 0.
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_source->type;
    return S_OK;
}

HRESULT GraphSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    // ThreadMain copies each sample whole into one buffer, so the largest sets the size: samples
    // of 10, 700 and 30 bytes ask for 700. Starting at 1 keeps the request above zero when there
    // are no samples or only empty ones.
    size_t largest = 1;
    for (const PushedSample& s : m_source->samples) largest = std::max(largest, s.bytes.size());
    pRequest->cBuffers = 2;
    pRequest->cbBuffer = static_cast<LONG>(largest);
    pRequest->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may succeed and still grant less than was asked; the copy in ThreadMain relies
    // on the full size.
    return actual.cbBuffer < pRequest->cbBuffer ? E_FAIL : S_OK;
}

HRESULT GraphSourcePin::Active() {
    const HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    // A thread that has run to its end stays joinable, and assigning over a joinable std::thread
    // terminates the process.
    if (m_thread.joinable()) m_thread.join();
    m_stop = false;
    m_thread = std::thread([this] { ThreadMain(); });
    return S_OK;
}

HRESULT GraphSourcePin::Inactive() {
    // Set before the decommit, so that a delivery failing because of the stop is not reported as
    // an error. The join comes last, since a thread still waiting for a buffer would never end.
    m_stop = true;
    // Decommitting wakes a thread that waits for a buffer.
    const HRESULT hr = CBaseOutputPin::Inactive();
    if (m_thread.joinable()) m_thread.join();
    return hr;
}

void GraphSourcePin::ThreadMain() {
    const std::vector<PushedSample>& samples = m_source->samples;
    for (size_t n = 0; n < samples.size(); ++n) {
        if (m_stop) return;
        // The default flushAt, SIZE_MAX, matches no index, so nothing is flushed. The new segment
        // reaches to the last sample's stop time, or has an open end when this sample is untimed.
        if (n == m_source->flushAt) {
            DeliverBeginFlush();
            DeliverEndFlush();
            DeliverNewSegment(0, samples[n].timed ? samples.back().stop : 0x7FFFFFFFFFFFFFFF, 1.0);
        }
        IMediaSample* sample = nullptr;
        if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return;  // decommitted: stopping
        const PushedSample& s = samples[n];
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        if (!s.bytes.empty()) std::memcpy(p, s.bytes.data(), s.bytes.size());
        sample->SetActualDataLength(static_cast<LONG>(s.bytes.size()));
        if (s.timed) {
            // SetTime takes pointers to non-const values, and the samples are const, hence the
            // copies.
            REFERENCE_TIME start = s.start, stop = s.stop;
            sample->SetTime(&start, &stop);
        }
        sample->SetSyncPoint(s.sync);
        sample->SetDiscontinuity(s.discontinuity);
        const HRESULT hr = Deliver(sample);
        sample->Release();
        if (hr == S_FALSE) break;  // the filter wants no more: the stream ends here
        if (FAILED(hr)) {
            // This event ends the wait in RunToCompletion, as no end of stream follows an error.
            if (!m_stop) m_source->NotifyEvent(EC_ERRORABORT, hr, 0);
            return;
        }
    }
    if (!m_stop) DeliverEndOfStream();
}

GraphSource::GraphSource(const CMediaType& mt, std::vector<PushedSample> pushed, size_t flush)
    : CBaseFilter("fuzz source", nullptr, &m_lock, GUID_NULL), type(mt), samples(std::move(pushed)), flushAt(flush) {
    m_pin = new GraphSourcePin(this, &m_lock);
}

// The pin's destructor joins the thread, which reads the samples; deleting it in the body does so
// before those members are destroyed.
GraphSource::~GraphSource() { delete m_pin; }

// ---------------- sink ----------------

GraphSink::GraphSink() : CSinkFilter("fuzz sink", nullptr, GUID_NULL, u"In") {}

HRESULT GraphSink::Consume(IMediaSample*) {
    Reached();
    return S_OK;
}

// ---------------- graph ----------------

com::Ptr<IGraphBuilder> NewGraph() {
    HRESULT hr = S_OK;
    CUnknown* manager = CFilterGraph::CreateInstance(nullptr, &hr);
    com::Ptr<IGraphBuilder> graph;
    if (!manager) {
        std::fprintf(stderr, "no filter graph manager\n");
        std::abort();
    }
    // A new CUnknown object has no references yet. This temporary one keeps it alive during the
    // query, and releasing it leaves the returned pointer as the owner.
    manager->NonDelegatingAddRef();
    manager->NonDelegatingQueryInterface(IID_PPV_ARGS(graph.Put()));
    manager->NonDelegatingRelease();
    return graph;
}

com::Ptr<IBaseFilter> MakeFilter(CUnknown* (*create)(LPUNKNOWN, HRESULT*)) {
    HRESULT hr = S_OK;
    CUnknown* object = create(nullptr, &hr);
    com::Ptr<IBaseFilter> filter;
    if (!object) return filter;
    // The same handover as in NewGraph. An object without IBaseFilter is deleted by the release,
    // and the result is null.
    object->NonDelegatingAddRef();
    object->NonDelegatingQueryInterface(IID_PPV_ARGS(filter.Put()));
    object->NonDelegatingRelease();
    return filter;
}

std::vector<com::Ptr<IPin>> Pins(IBaseFilter* filter, PIN_DIRECTION direction) {
    std::vector<com::Ptr<IPin>> pins;
    com::Ptr<IEnumPins> e;
    if (FAILED(filter->EnumPins(e.Put()))) return pins;
    com::Ptr<IPin> pin;
    while (e->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) pins.push_back(pin);
    }
    return pins;
}

com::Ptr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    std::vector<com::Ptr<IPin>> pins = Pins(filter, direction);
    return pins.empty() ? com::Ptr<IPin>() : pins.front();
}

bool Connect(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down, unsigned choice) {
    const com::Ptr<IPin> out = FirstPin(up, PINDIR_OUTPUT), in = FirstPin(down, PINDIR_INPUT);
    if (!out || !in) return false;
    std::vector<CMediaType> offers;
    com::Ptr<IEnumMediaTypes> e;
    if (SUCCEEDED(out->EnumMediaTypes(e.Put()))) {
        AM_MEDIA_TYPE* mt = nullptr;
        while (e->Next(1, &mt, nullptr) == S_OK && mt) {
            // The offer is copied because the enumerator's own block has to be freed here.
            offers.emplace_back(*mt);
            DeleteMediaType(mt);
            mt = nullptr;
        }
    }
    // With three offers, a choice of 7 takes offer 1 (7 % 3), so any fuzzed number is valid. The
    // null type further down leaves the pins to negotiate.
    if (!offers.empty() && SUCCEEDED(graph->ConnectDirect(out.Get(), in.Get(), &offers[choice % offers.size()])))
        return true;
    return SUCCEEDED(graph->ConnectDirect(out.Get(), in.Get(), nullptr));
}

// ---------------- running ----------------

void RunToCompletion(IGraphBuilder* graph, LONG deadlineMs, const char* what) {
    const com::Ptr<IMediaControl> control = com::Ptr<IGraphBuilder>(graph).As<IMediaControl>();
    const com::Ptr<IMediaEvent> events = com::Ptr<IGraphBuilder>(graph).As<IMediaEvent>();
    if (SUCCEEDED(control->Run())) {
        LONG code = 0;
        // E_ABORT is the timeout result; a graph that ended on an error event returns success
        // here.
        if (events->WaitForCompletion(deadlineMs, &code) == E_ABORT) {
            std::fprintf(stderr, "%s: the graph neither completed nor aborted within %d ms\n", what,
                         static_cast<int>(deadlineMs));
            std::abort();
        }
    }
    // Also reached when Run failed, since some filters may have started by then.
    control->Stop();
}

void RunChain(IBaseFilter* source, IBaseFilter* filter, unsigned choice, const char* what) {
    const com::Ptr<IBaseFilter> sink(new GraphSink);
    const com::Ptr<IGraphBuilder> graph = NewGraph();
    graph->AddFilter(source, u"source");
    graph->AddFilter(filter, u"filter");
    graph->AddFilter(sink.Get(), u"sink");
    // The source offers a single type, so its choice is fixed at 0.
    if (Connect(graph.Get(), source, filter, 0) && Connect(graph.Get(), filter, sink.Get(), choice))
        RunToCompletion(graph.Get(), 10000, what);
}

std::vector<PushedSample> Pieces(const uint8_t* bytes, size_t size, size_t piece, bool timed,
                                 REFERENCE_TIME frameTime) {
    std::vector<PushedSample> out;
    // `piece` must not be zero, or the loop would not advance. Ten bytes in pieces of 4 give
    // samples of 4, 4 and 2 bytes; with a frameTime of 400000 the third runs from 800000 to
    // 1200000. No bytes give no samples.
    for (size_t at = 0; at < size; at += piece) {
        PushedSample s;
        s.bytes.assign(bytes + at, bytes + std::min(size, at + piece));
        s.timed = timed;
        s.start = static_cast<REFERENCE_TIME>(out.size()) * frameTime;
        s.stop = s.start + frameTime;
        s.sync = true;
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace fuzzing
