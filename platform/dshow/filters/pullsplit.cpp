#include "platform/dshow/filters/pullsplit.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/guard.h"

// ======================= output pin =======================

CSplitterOutputPin::CSplitterOutputPin(LPCTSTR pObjectName, CPullSplitter* pFilter, CCritSec* pLock, LPCWSTR pName,
                                       LONG buffers, LONG bufferBytes)
    : CBaseOutputPin(pObjectName, pFilter, pLock, nullptr, pName),
      m_pSplitter(pFilter),
      m_buffers(buffers),
      m_bufferBytes(bufferBytes),
      m_leastBytes(bufferBytes) {
    // Each stream goes out on a thread of its own, so the sound's filters and the picture's work side by side.
    DeliverOnOwnThread();
}

STDMETHODIMP CSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSplitterOutputPin::CheckConnect(IPin* pPin) {
    if (!Offers()) return E_UNEXPECTED;
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CSplitterOutputPin::CheckMediaType(const CMediaType* pmt) {
    if (!Offers()) return E_UNEXPECTED;
    return *pmt == m_type ? S_OK : S_FALSE;
}

HRESULT CSplitterOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    if (!Offers() || iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_type;
    return S_OK;
}

HRESULT CSplitterOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    return SetBufferProperties(pAlloc, pRequest, m_buffers, m_bufferBytes, m_leastBytes);
}

HRESULT CSplitterOutputPin::StreamDuration(LONGLONG* p) { return m_pSplitter->Duration(this, p); }

HRESULT CSplitterOutputPin::DeliverBytes(const BYTE* data, LONG n, const Run& run) {
    for (LONG done = 0; done < n;) {
        IMediaSample* sample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;  // decommitted: stopping
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        const LONG room = sample->GetSize();
        if (room <= 0) {
            sample->Release();
            return E_UNEXPECTED;  // a buffer that holds nothing would never finish the run
        }
        const LONG block = std::max<LONG>(run.blockAlign, 1);
        LONG chunk = std::min(room - room % block, n - done);
        if (chunk <= 0) chunk = std::min(room, n - done);
        memcpy(p, data + done, static_cast<size_t>(chunk));
        memset(p + chunk, 0, static_cast<size_t>(std::min(room - chunk, kZeroedPast)));
        sample->SetActualDataLength(chunk);
        if (run.timed && run.spread) {
            REFERENCE_TIME a = run.start + (run.stop - run.start) * done / n;
            REFERENCE_TIME b = run.start + (run.stop - run.start) * (done + chunk) / n;
            sample->SetTime(&a, &b);
        } else if (run.timed && done == 0) {
            REFERENCE_TIME a = run.start, b = run.stop;
            sample->SetTime(&a, &b);
        }
        if (run.timed && done == 0) m_position = run.start;
        if (run.decodeTimed && done == 0) {
            LONGLONG a = run.decodeStart, b = run.decodeStart + (run.stop - run.start);
            sample->SetMediaTime(&a, &b);
        } else if (run.heardPart && done == 0) {
            LONGLONG a = run.heardFrom, b = run.heardTo;
            sample->SetMediaTime(&a, &b);
        }
        sample->SetSyncPoint(run.sync && (run.spread || done == 0));
        sample->SetDiscontinuity(run.discontinuity && done == 0);
        sample->SetPreroll(run.preroll);
        hr = Deliver(sample);
        sample->Release();
        if (hr != S_OK) return hr;
        done += chunk;
    }
    return S_OK;
}

// ======================= input pin =======================

CSplitterInputPin::CSplitterInputPin(LPCTSTR pObjectName, CPullSplitter* pFilter, CCritSec* pLock, LPCWSTR pName,
                                     std::initializer_list<const GUID*> subtypes)
    : CPullInputPin(pObjectName, pFilter, pLock, nullptr, pName), m_pSplitter(pFilter) {
    for (const GUID* subtype : subtypes) m_subtypes.push_back(*subtype);
}

HRESULT CSplitterInputPin::CheckMediaType(const CMediaType* pmt) {
    if (!IsEqualGUID(pmt->majortype, MEDIATYPE_Stream)) return S_FALSE;
    // The content decides when the connection completes.
    for (const GUID& subtype : m_subtypes) {
        if (IsEqualGUID(pmt->subtype, subtype)) return S_OK;
    }
    return S_FALSE;
}

HRESULT CSplitterInputPin::OpenReader(IAsyncReader* reader) { return m_pSplitter->OpenInput(reader); }

HRESULT CSplitterInputPin::BreakConnect() {
    // Without a source the outputs have nothing to offer: their connections go too.
    for (CSplitterOutputPin* pin : m_pSplitter->Outputs()) {
        if (pin->IsConnected()) {
            pin->GetConnected()->Disconnect();
            pin->Disconnect();
        }
    }
    m_pSplitter->CloseInput();
    return CBaseInputPin::BreakConnect();
}

// ======================= filter =======================

CPullSplitter::~CPullSplitter() { StopThread(); }

void CPullSplitter::StopThread() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

STDMETHODIMP CPullSplitter::Pause() {
    CAutoLock lock(&m_lock);
    const bool starting = m_State == State_Stopped;
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr) || !starting) return hr;
    if (m_thread.joinable()) m_thread.join();
    const HRESULT prepared = PrepareRun();
    if (prepared != S_OK) return FAILED(prepared) ? prepared : hr;
    m_stop = false;
    const HRESULT started = win32::Guarded([this] {
        m_thread = std::thread([this] { ThreadMain(); });
        return S_OK;
    });
    return FAILED(started) ? started : hr;
}

STDMETHODIMP CPullSplitter::Stop() {
    m_stop = true;
    CAutoLock lock(&m_lock);
    const HRESULT hr = CBaseFilter::Stop();  // decommits: a thread waiting for a buffer wakes
    if (m_thread.joinable()) m_thread.join();
    return hr;
}

void CPullSplitter::ThreadMain() {
    // A failed allocation anywhere downstream ends the stream with its result, as any other failure does.
    HRESULT hr = win32::Guarded([this] { return RunStream(); });
    if (m_stop) return;
    // The list of the pins takes memory too; without it the run ends as one that failed.
    std::vector<CSplitterOutputPin*> pins;
    const HRESULT listed = win32::Guarded([&] {
        pins = Outputs();
        return S_OK;
    });
    if (FAILED(listed) && hr == S_OK) hr = listed;
    for (CSplitterOutputPin* pin : pins) {
        if (!pin->IsConnected()) continue;
        // What the run gave away has gone before its end or its error is told; a delivery that failed after
        // the run gave its sample away ends the run as one that failed during it.
        const HRESULT delivered = pin->Delivered();
        if (FAILED(delivered) && hr == S_OK) hr = delivered;
    }
    if (m_stop) return;
    if (hr == S_OK) {
        for (CSplitterOutputPin* pin : pins) {
            if (!pin->IsConnected()) continue;
            // An end that downstream could not pass on (no memory for its last work) fails the run.
            const HRESULT ended = pin->DeliverEndOfStream();
            if (hr == S_OK && !m_stop && CBaseOutputPin::FailsTheRun(ended)) hr = ended;
        }
    }
    // A cut or damaged stream ends here: what came before it has been delivered.
    if (!m_stop && CBaseOutputPin::FailsTheRun(hr)) NotifyEvent(EC_ERRORABORT, hr, 0);
}
