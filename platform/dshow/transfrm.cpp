/*
 * Moves media samples from one input pin to one output pin, with a derived filter's Transform
 * turning an input buffer into a separately allocated output buffer. Streaming calls arrive at the
 * input pin, which runs the base class checks and hands over to the filter, and the filter then
 * drives the output pin. When a connection is checked, completed or broken, a pin calls the
 * filter's hook first and its base class second. Two locks divide the work, m_csFilter for state
 * and connection and m_csReceive for samples; Stop and Pause take m_csFilter first when they need
 * both.
 */
#include "platform/dshow/transfrm.h"

#include <cstring>
#include <new>

#include "platform/com/objbase.h"

#include "platform/dshow/posseek.h"
#include "platform/win32/guard.h"

// Both strings must be non-null. The loop ends at the first terminator, and the last test succeeds
// only when both ended together: "In" against "Input" stops at i = 2, where 0 differs from 'p', so
// the result is false.
static bool WideEquals(LPCWSTR a, const char16_t* b) {
    size_t i = 0;
    for (; a[i] && b[i]; ++i) {
        if (a[i] != b[i]) return false;
    }
    return a[i] == b[i];
}

// ======================= CTransformFilter =======================

CTransformFilter::~CTransformFilter() {
    // The filter owns both pins through plain pointers. They are null when GetPin never ran, which
    // delete accepts.
    delete m_pInput;
    delete m_pOutput;
}

// Creates both pins on the first call, whatever n is. If the second cannot be made the first is
// deleted too, so a non-null m_pInput implies a non-null m_pOutput and a later call can try again.
// Other methods rely on this pairing when they test one pointer and dereference the other. The
// returned pin carries no added reference.
CBasePin* CTransformFilter::GetPin(int n) {
    HRESULT hr = S_OK;
    if (!m_pInput) {
        m_pInput = new (win32::noted) CTransformInputPin("Transform input pin", this, &hr, u"XForm In");
        if (!m_pInput) return nullptr;
        m_pOutput = new (win32::noted) CTransformOutputPin("Transform output pin", this, &hr, u"XForm Out");
        if (!m_pOutput) {
            delete m_pInput;
            m_pInput = nullptr;
            return nullptr;
        }
        // Read just once, while the pins are being made; setting the flag afterwards changes
        // nothing.
        if (m_outputOnOwnThread) m_pOutput->DeliverOnOwnThread();
    }
    if (n == 0) return m_pInput;
    if (n == 1) return m_pOutput;
    return nullptr;
}

// Matches the ids that the pins' QueryId hands out, not the longer names given to their
// constructors. On success the caller owns a reference to the pin.
STDMETHODIMP CTransformFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!Id || !ppPin) return E_POINTER;
    if (WideEquals(Id, u"In")) {
        *ppPin = GetPin(0);
    } else if (WideEquals(Id, u"Out")) {
        *ppPin = GetPin(1);
    } else {
        *ppPin = nullptr;
        return VFW_E_NOT_FOUND;
    }
    // The id was known, so null here means that GetPin could not create the pins.
    if (!*ppPin) return E_OUTOFMEMORY;
    (*ppPin)->AddRef();
    return S_OK;
}

STDMETHODIMP CTransformFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped) return S_OK;
    // Pause skips StartStreaming when a side is unconnected, so in that case the state changes
    // here without StopStreaming.
    if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
        return S_OK;
    }
    // The input stops taking samples first, so the streaming thread leaves Receive before the
    // output decommits.
    m_pInput->Inactive();
    // Waits for a Receive in progress, because the input pin holds this lock for the whole call.
    // StopStreaming therefore never overlaps a Transform started from there.
    CAutoLock lock2(&m_csReceive);
    m_pOutput->Inactive();
    const HRESULT hr = StopStreaming();
    // If StopStreaming fails, m_State keeps its old value, so another Stop goes through the whole
    // sequence again.
    if (SUCCEEDED(hr)) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
    }
    return hr;
}

// StartStreaming is tied to leaving the stopped state, so going from running to paused does not
// repeat it. With either side unconnected the state is set directly and no streaming starts.
STDMETHODIMP CTransformFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    HRESULT hr = S_OK;
    if (m_State == State_Paused) {
        // nothing to do
    } else if (!m_pInput || !m_pInput->IsConnected()) {
        // Nothing will ever arrive: tell downstream the stream is over.
        if (m_pOutput && m_pOutput->IsConnected() && !m_bEOSDelivered) {
            // Sent once per run: the flag keeps a later Pause from repeating it, and Stop clears
            // the flag.
            m_pOutput->DeliverEndOfStream();
            m_bEOSDelivered = true;
        }
        m_State = State_Paused;
    } else if (!m_pOutput->IsConnected()) {
        m_State = State_Paused;
    } else {
        if (m_State == State_Stopped) {
            // Held so that StartStreaming finishes before the input pin can pass a sample on. If
            // it fails, CBaseFilter::Pause is not called and the filter stays stopped.
            CAutoLock lock2(&m_csReceive);
            hr = StartStreaming();
        }
        if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
    }
    // Starting afresh here lets the next dropped sample raise EC_QUALITY_CHANGE again.
    m_bSampleSkipped = false;
    m_bQualityChanged = false;
    return hr;
}

// Not pure virtual, because a filter may replace Receive and never call this form, as
// CTransInPlaceFilter does with its one-argument Transform.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }

// Takes an empty buffer from the output pin and stamps it with the input's properties. Those come
// from the input pin's SampleProps(); pSample itself supplies just the media times. On success the
// caller owns the reference in ppOutSample.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) {
    *ppOutSample = nullptr;
    const AM_SAMPLE2_PROPERTIES* const pProps = m_pInput->SampleProps();
    // Hints for the buffer request: a sample that is no sync point and follows a dropped one asks
    // with both flags set.
    DWORD dwFlags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
    if (!(pProps->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)) dwFlags |= AM_GBF_NOTASYNCPOINT;
    REFERENCE_TIME tStart = pProps->tStart;
    REFERENCE_TIME tStop = pProps->tStop;
    IMediaSample* pOutSample = nullptr;
    // A time is passed only when its flag marks it valid; otherwise null says there is none.
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&pOutSample, (pProps->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &tStart : nullptr,
                                              (pProps->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &tStop : nullptr, dwFlags);
    if (FAILED(hr)) return hr;
    *ppOutSample = pOutSample;

    IMediaSample2* pOut2 = nullptr;
    if (SUCCEEDED(pOutSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&pOut2))) && pOut2) {
        AM_SAMPLE2_PROPERTIES out{};
        // Reads the fields ahead of tStart, so lActual keeps the output buffer's own value when
        // the structure is written back below.
        pOut2->GetProperties(offsetof(AM_SAMPLE2_PROPERTIES, tStart), reinterpret_cast<BYTE*>(&out));
        out.dwTypeSpecificFlags = pProps->dwTypeSpecificFlags;
        // The type-change bit describes the buffer's own format, so it is kept from the output
        // sample while the other bits come from the input. An input with SPLICEPOINT and
        // TYPECHANGED set, going to a buffer with neither, yields SPLICEPOINT alone.
        out.dwSampleFlags = (out.dwSampleFlags & AM_SAMPLE_TYPECHANGED) | (pProps->dwSampleFlags & ~AM_SAMPLE_TYPECHANGED);
        out.tStart = pProps->tStart;
        out.tStop = pProps->tStop;
        // Stopping before dwStreamId leaves the output sample's stream id, media type and buffer
        // pointer untouched.
        out.cbData = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
        hr = pOut2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), reinterpret_cast<BYTE*>(&out));
        pOut2->Release();
        if (FAILED(hr)) return hr;
    } else {
        // Without IMediaSample2 the same facts are set one at a time. A stop time needs a valid
        // start time to be set at all.
        if (pProps->dwSampleFlags & AM_SAMPLE_TIMEVALID) {
            pOutSample->SetTime(&tStart, (pProps->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &tStop : nullptr);
        }
        pOutSample->SetSyncPoint((pProps->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) ? TRUE : FALSE);
        pOutSample->SetDiscontinuity((pProps->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) ? TRUE : FALSE);
        pOutSample->SetPreroll((pProps->dwSampleFlags & AM_SAMPLE_PREROLL) ? TRUE : FALSE);
    }
    if (pProps->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) m_bSampleSkipped = false;

    LONGLONG mediaStart = 0, mediaEnd = 0;
    if (pSample->GetMediaTime(&mediaStart, &mediaEnd) == S_OK) pOutSample->SetMediaTime(&mediaStart, &mediaEnd);
    return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
    const AM_SAMPLE2_PROPERTIES* const pProps = m_pInput->SampleProps();
    // Anything but media data bypasses Transform and goes on as the same sample.
    if (pProps->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(pSample);

    IMediaSample* pOutSample = nullptr;
    HRESULT hr = InitializeOutputSample(pSample, &pOutSample);
    if (FAILED(hr)) return hr;
    hr = Transform(pSample, pOutSample);
    if (SUCCEEDED(hr)) {
        // Success codes other than S_OK also count as a drop; nothing is delivered for them.
        if (hr == S_OK) {
            hr = m_pOutput->Deliver(pOutSample);
            m_bSampleSkipped = false;
        } else {
            // S_FALSE: the filter chose to drop this sample; tell the graph once that quality changed.
            m_bSampleSkipped = true;
            if (!m_bQualityChanged) {
                NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
                m_bQualityChanged = true;
            }
            // Upstream must see S_OK, since S_FALSE from a pin's Receive tells the sender to stop
            // sending.
            hr = S_OK;
        }
    }
    // Gives up this method's reference; a downstream filter that keeps the sample holds its own.
    pOutSample->Release();
    return hr;
}

HRESULT CTransformFilter::EndOfStream() {
    return m_pOutput ? m_pOutput->DeliverEndOfStream() : S_OK;
}

HRESULT CTransformFilter::BeginFlush() {
    return m_pOutput ? m_pOutput->DeliverBeginFlush() : S_OK;
}

HRESULT CTransformFilter::EndFlush() {
    return m_pOutput ? m_pOutput->DeliverEndFlush() : S_OK;
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    return m_pOutput ? m_pOutput->DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

// ======================= CTransformInputPin =======================

CTransformInputPin::CTransformInputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                       LPCWSTR pName)
    : CBaseInputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

// The caller frees the string with CoTaskMemFree. sizeof counts the terminator: "In" takes 3 units
// of 2 bytes, so 6 bytes are copied.
STDMETHODIMP CTransformInputPin::QueryId(LPWSTR* Id) {
    if (!Id) return E_POINTER;
    static const WCHAR kIn[] = u"In";
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(kIn)));
    if (!*Id) return E_OUTOFMEMORY;
    std::memcpy(*Id, kIn, sizeof(kIn));
    return S_OK;
}

HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CheckConnect(pPin);
}

// The filter's hook runs while the base pin has not yet undone the connection.
HRESULT CTransformInputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
    const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

// Tests for S_OK rather than SUCCEEDED, so S_FALSE from the filter also refuses the type. With the
// output already connected, the new input type must convert to the type in use there.
HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mtIn) {
    HRESULT hr = m_pTransformFilter->CheckInputType(mtIn);
    if (hr != S_OK) return hr;
    if (m_pTransformFilter->m_pOutput && m_pTransformFilter->m_pOutput->IsConnected()) {
        hr = m_pTransformFilter->CheckTransform(mtIn, &m_pTransformFilter->m_pOutput->CurrentMediaType());
    }
    return hr;
}

// The pin stores the type first, so the filter's hook can already read it from the pin.
HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
    const HRESULT hr = CBasePin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

STDMETHODIMP CTransformInputPin::EndOfStream() {
    // Taking the receive lock makes the end of stream wait behind a sample still being processed.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CheckStreaming();
    if (hr == S_OK) hr = m_pTransformFilter->EndOfStream();
    return hr;
}

// Takes the state lock, not the receive lock: a Receive blocked downstream holds the latter, and
// the flush is what frees it. This pin enters the flush before downstream is told.
STDMETHODIMP CTransformInputPin::BeginFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
    const HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->BeginFlush();
}

// Runs in the reverse order of BeginFlush: downstream leaves the flush first, so it is ready when
// this pin takes samples again.
STDMETHODIMP CTransformInputPin::EndFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
    const HRESULT hr = m_pTransformFilter->EndFlush();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CBasePin::NewSegment(tStart, tStop, dRate);
    return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* pSample) {
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    // The base call checks the sample and fills the properties that the filter reads through
    // SampleProps(). Any result but S_OK goes back to the sender without reaching the filter.
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr == S_OK) hr = m_pTransformFilter->Receive(pSample);
    return hr;
}

// ======================= CTransformOutputPin =======================

CTransformOutputPin::CTransformOutputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                         LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

CTransformOutputPin::~CTransformOutputPin() {
    if (m_pPosition) m_pPosition->Release();
}

STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Positions are answered through the input pin, because this filter keeps no timeline of its
    // own.
    if (IsEqualIID(riid, IID_IMediaPosition) || IsEqualIID(riid, IID_IMediaSeeking)) {
        return QueryPosPassThru(&m_pPosition, GetOwner(), static_cast<IPin*>(m_pTransformFilter->m_pInput), riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CTransformOutputPin::QueryId(LPWSTR* Id) {
    if (!Id) return E_POINTER;
    static const WCHAR kOut[] = u"Out";
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(kOut)));
    if (!*Id) return E_OUTOFMEMORY;
    std::memcpy(*Id, kOut, sizeof(kOut));
    return S_OK;
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
    // The output type depends on the input: connect the input first.
    if (!m_pTransformFilter->m_pInput->IsConnected()) return E_UNEXPECTED;
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
    const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    return CBaseOutputPin::CompleteConnect(pReceivePin);
}

// The sample goes out without times or flags. If n is 4096 and the buffer holds 2048, the buffer
// is released and *ppSample stays null; on success the caller owns the reference.
HRESULT CTransformOutputPin::GetDeliveryCopy(const BYTE* p, LONG n, IMediaSample** ppSample) {
    *ppSample = nullptr;
    IMediaSample* out = nullptr;
    const HRESULT hr = GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* dst = nullptr;
    out->GetPointer(&dst);
    if (!dst || out->GetSize() < n) {
        out->Release();
        return VFW_E_BUFFER_OVERFLOW;
    }
    memcpy(dst, p, static_cast<size_t>(n));
    out->SetActualDataLength(n);
    *ppSample = out;
    return S_OK;
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

// An output type is judged only against the input's current type, so without an input connection
// there is nothing to compare and the type is refused.
HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mtOut) {
    if (!m_pTransformFilter->m_pInput->IsConnected()) return E_INVALIDARG;
    return m_pTransformFilter->CheckTransform(&m_pTransformFilter->m_pInput->CurrentMediaType(), mtOut);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmt) {
    const HRESULT hr = CBasePin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    // A success code: the list of types is simply empty until the input is connected.
    if (!m_pTransformFilter->m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
}

STDMETHODIMP CTransformOutputPin::Notify(IBaseFilter*, Quality q) {
    const HRESULT hr = m_pTransformFilter->AlterQuality(q);
    // S_FALSE, the default of AlterQuality, means not handled and sends the message upstream. Any
    // other result, errors included, ends here.
    if (hr != S_FALSE) return hr;
    return m_pTransformFilter->m_pInput->PassNotify(q);
}
