/*
 * Lets a filter edit samples in the buffer they arrived in, and copies them only when that cannot
 * work. While connecting, the pins pass media type questions to the peer on the other side and try
 * to settle on one allocator for both connections. Receive then compares the two pins' allocator
 * pointers: if they match and the buffer may be written as needed, the received sample itself is
 * transformed and delivered, otherwise Copy first fills a buffer from the output side. Those
 * pointers are therefore the link between connecting and streaming, and each pin holds its own
 * reference to its allocator.
 */
#include "platform/dshow/transip.h"

#include <cstring>
#include <new>

#include "platform/win32/guard.h"

// ======================= CTransInPlaceFilter =======================

CBasePin* CTransInPlaceFilter::GetPin(int n) {
    // Replaces the base version so that both pins are the in-place kinds, which negotiate the
    // shared allocator. As there, both pins exist or neither does.
    HRESULT hr = S_OK;
    if (!m_pInput) {
        m_pInput = new (win32::noted) CTransInPlaceInputPin("TransInPlace input pin", this, &hr, u"Input");
        if (!m_pInput) return nullptr;
        m_pOutput = new (win32::noted) CTransInPlaceOutputPin("TransInPlace output pin", this, &hr, u"Output");
        if (!m_pOutput) {
            delete m_pInput;
            m_pInput = nullptr;
            return nullptr;
        }
    }
    if (n == 0) return m_pInput;
    if (n == 1) return m_pOutput;
    return nullptr;
}

// Compares identity, not properties: two allocators with equal sizes still count as different and
// lead to copying.
bool CTransInPlaceFilter::UsingDifferentAllocators() const {
    return InputPin()->PeekAllocator() != OutputPin()->PeekAllocator();
}

// Takes the larger of the input allocator's properties and the caller's wishes, field by field.
// With 4 buffers of 1000 bytes on the input and a wish for 2 of 4096, the request is 4 of 4096, so
// any input sample fits when copied.
HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) {
    // Our own output allocator mirrors what the input side agreed.
    ALLOCATOR_PROPERTIES request{};
    if (m_pInput->IsConnected() && InputPin()->PeekAllocator()) {
        const HRESULT hr = InputPin()->PeekAllocator()->GetProperties(&request);
        if (FAILED(hr)) return hr;
    }
    // Without an input allocator the request is still all zeros; these floors turn it into one an
    // allocator can accept.
    if (request.cBuffers < 1) request.cBuffers = 1;
    if (request.cbBuffer < 1) request.cbBuffer = 1;
    if (pProperties) {
        if (pProperties->cBuffers > request.cBuffers) request.cBuffers = pProperties->cBuffers;
        if (pProperties->cbBuffer > request.cbBuffer) request.cbBuffer = pProperties->cbBuffer;
        if (pProperties->cbAlign > request.cbAlign) request.cbAlign = pProperties->cbAlign;
        if (pProperties->cbPrefix > request.cbPrefix) request.cbPrefix = pProperties->cbPrefix;
    }
    if (request.cbAlign < 1) request.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(&request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may succeed and still grant less than asked. Being granted 2048 bytes for a
    // request of 4096 is refused here, because Copy could not fit a full input sample.
    if (actual.cBuffers < request.cBuffers || actual.cbBuffer < request.cbBuffer) return E_FAIL;
    return S_OK;
}

HRESULT CTransInPlaceFilter::CompleteConnect(PIN_DIRECTION dir, IPin*) {
    // Both sides carry one type: when the other side was connected with a different one, reconnect it.
    if (dir == PINDIR_OUTPUT) {
        // The newest connection wins: the older side is reconnected with the new type. Once the
        // two types are equal neither branch acts, which ends the exchange.
        if (m_pInput->IsConnected() && m_pInput->CurrentMediaType() != m_pOutput->CurrentMediaType()) {
            return ReconnectPin(m_pInput, &m_pOutput->CurrentMediaType());
        }
    } else if (m_pOutput && m_pOutput->IsConnected()) {
        if (m_pInput->CurrentMediaType() != m_pOutput->CurrentMediaType()) {
            return ReconnectPin(m_pOutput, &m_pInput->CurrentMediaType());
        }
    }
    return S_OK;
}

// Produces a sample from the output side with the source's data, times and flags. Returns null on
// failure, having released any buffer it obtained; otherwise the caller owns the reference.
IMediaSample* CTransInPlaceFilter::Copy(IMediaSample* pSource) {
    const AM_SAMPLE2_PROPERTIES* const pProps = m_pInput->SampleProps();
    REFERENCE_TIME tStart = pProps->tStart, tStop = pProps->tStop;
    DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
    if (!(pProps->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)) flags |= AM_GBF_NOTASYNCPOINT;
    IMediaSample* pDest = nullptr;
    HRESULT hr = OutputPin()->GetDeliveryBuffer(&pDest, (pProps->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &tStart : nullptr,
                                                (pProps->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &tStop : nullptr, flags);
    if (FAILED(hr) || !pDest) return nullptr;

    const LONG length = pSource->GetActualDataLength();
    if (length > pDest->GetSize()) {
        // Never write past the end of the destination buffer.
        pDest->Release();
        return nullptr;
    }
    IMediaSample2* pDest2 = nullptr;
    if (SUCCEEDED(pDest->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&pDest2))) && pDest2) {
        AM_SAMPLE2_PROPERTIES props = *pProps;
        // The size ends before pbBuffer, so the destination keeps its own buffer address and
        // capacity, while a changed media type travels along inside the structure.
        props.cbData = offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer);
        // Set from the source sample, so the length written matches the number of bytes copied
        // below.
        props.lActual = length;
        hr = pDest2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), reinterpret_cast<BYTE*>(&props));
        pDest2->Release();
        if (FAILED(hr)) {
            pDest->Release();
            return nullptr;
        }
    } else {
        if (pProps->dwSampleFlags & AM_SAMPLE_TIMEVALID) {
            pDest->SetTime(&tStart, (pProps->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &tStop : nullptr);
        }
        pDest->SetSyncPoint((pProps->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) ? TRUE : FALSE);
        pDest->SetDiscontinuity((pProps->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) ? TRUE : FALSE);
        pDest->SetPreroll((pProps->dwSampleFlags & AM_SAMPLE_PREROLL) ? TRUE : FALSE);
        // This path has no structure to carry a format change, so the type is set separately.
        if (pProps->dwSampleFlags & AM_SAMPLE_TYPECHANGED) pDest->SetMediaType(pProps->pMediaType);
        pDest->SetActualDataLength(length);
    }
    if (pProps->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) m_bSampleSkipped = false;
    LONGLONG mediaStart = 0, mediaEnd = 0;
    if (pSource->GetMediaTime(&mediaStart, &mediaEnd) == S_OK) pDest->SetMediaTime(&mediaStart, &mediaEnd);

    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    pSource->GetPointer(&src);
    pDest->GetPointer(&dst);
    // An empty sample is valid: it keeps its times and flags and skips the copy.
    if (length > 0 && src && dst) std::memcpy(dst, src, static_cast<size_t>(length));
    return pDest;
}

HRESULT CTransInPlaceFilter::Receive(IMediaSample* pSample) {
    const AM_SAMPLE2_PROPERTIES* const pProps = m_pInput->SampleProps();
    if (pProps->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(pSample);

    HRESULT hr = S_OK;
    // Two reasons force a copy: downstream expects buffers from another allocator, or the filter
    // writes and the input's buffers are read-only. A filter that merely inspects read-only data
    // on a shared allocator still works in place.
    if (UsingDifferentAllocators() || (m_bModifiesData && InputPin()->IsReadOnly())) {
        IMediaSample* copy = Copy(pSample);
        // Copy reports no reason for its failure, so this general error stands for all of them.
        if (!copy) return E_UNEXPECTED;
        hr = Transform(copy);
        if (hr == S_OK) hr = m_pOutput->Deliver(copy);
        // Drops the reference obtained from Copy; in the other branch the sample belongs to the
        // caller and is not released.
        copy->Release();
    } else {
        hr = Transform(pSample);
        if (hr == S_OK) hr = m_pOutput->Deliver(pSample);
    }
    if (hr == S_FALSE) {
        m_bSampleSkipped = true;
        // One event covers a whole series of drops, until Pause clears the flag.
        if (!m_bQualityChanged) {
            NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
            m_bQualityChanged = true;
        }
        return S_OK;
    }
    if (hr == S_OK) m_bSampleSkipped = false;
    return hr;
}

// ======================= CTransInPlaceInputPin =======================

CTransInPlaceInputPin::CTransInPlaceInputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr,
                                             LPCWSTR pName)
    : CTransformInputPin(pObjectName, pFilter, phr, pName), m_pTIPFilter(pFilter) {}

STDMETHODIMP CTransInPlaceInputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    // The types on offer are those downstream takes.
    if (!m_pTIPFilter->m_pOutput->IsConnected()) {
        *ppEnum = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
    // The peer's own enumerator is returned, so the caller sees its types and its result code
    // unchanged.
    return m_pTIPFilter->m_pOutput->GetConnected()->EnumMediaTypes(ppEnum);
}

// Replaces the base check, which asks CheckTransform about a pair of types. Here one type serves
// both sides, so the filter must accept it and then the connected downstream pin must too.
HRESULT CTransInPlaceInputPin::CheckMediaType(const CMediaType* pmt) {
    const HRESULT hr = m_pTIPFilter->CheckInputType(pmt);
    if (hr != S_OK) return hr;
    if (m_pTIPFilter->m_pOutput->IsConnected()) return m_pTIPFilter->m_pOutput->GetConnected()->QueryAccept(pmt);
    return S_OK;
}

STDMETHODIMP CTransInPlaceInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_pTIPFilter->m_pOutput->IsConnected()) {
        IMemInputPin* downstream = m_pTIPFilter->OutputPin()->ConnectedIMemInputPin();
        // Offering downstream's allocator lets upstream write straight into buffers that can later
        // be delivered without a copy.
        if (downstream && SUCCEEDED(downstream->GetAllocator(ppAllocator)) && *ppAllocator) {
            // Remember it: the input side uses the allocator it hands out.
            IMemAllocator* old = m_pAllocator;
            m_pAllocator = *ppAllocator;
            // The reference obtained from downstream goes to the caller, so the pin needs one of
            // its own. It is added before the old one is released, since both may be the same
            // object.
            m_pAllocator->AddRef();
            if (old) old->Release();
            return S_OK;
        }
    }
    // Reached when the output is unconnected or downstream offers nothing; the base class then
    // supplies an allocator.
    return CTransformInputPin::GetAllocator(ppAllocator);
}

// Upstream announces its final choice here. The output side is settled first, and the input's
// pointer changes only if that succeeded.
STDMETHODIMP CTransInPlaceInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (!pAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    m_bReadOnly = static_cast<BYTE>(bReadOnly != FALSE);
    CTransInPlaceOutputPin* out = m_pTIPFilter->OutputPin();
    HRESULT hr = S_OK;
    if (out->IsConnected()) {
        // Pass the allocator on when downstream takes it; otherwise the output keeps its own and we copy.
        const BOOL readOnly = bReadOnly && !m_pTIPFilter->ModifiesData() ? TRUE : FALSE;
        // Sharing is not even tried when the buffers are read-only and the filter modifies them,
        // because Receive would have to copy anyway. If it is tried, downstream hears the same
        // read-only state that upstream reported.
        if (!(bReadOnly && m_pTIPFilter->ModifiesData()) &&
            SUCCEEDED(out->ConnectedIMemInputPin()->NotifyAllocator(pAllocator, readOnly))) {
            // Makes both pins' pointers equal, which is what lets Receive work in place.
            out->SetAllocator(pAllocator);
        } else if (out->PeekAllocator() == pAllocator || !out->PeekAllocator()) {
            // Keep a distinct output allocator so the copy path has somewhere to write.
            IMemAllocator* own = nullptr;
            // The qualified call skips CTransInPlaceOutputPin::DecideAllocator, which would try to
            // share the input's allocator again instead of finding a separate one.
            hr = out->CBaseOutputPin::DecideAllocator(out->ConnectedIMemInputPin(), &own);
            if (SUCCEEDED(hr)) {
                out->SetAllocator(own);
                // SetAllocator added a reference for the pin, so the one received from
                // DecideAllocator is given back.
                own->Release();
            }
        }
    }
    if (FAILED(hr)) return hr;
    IMemAllocator* old = m_pAllocator;
    // Added before the old allocator is released, because GetAllocator may already have stored
    // this same one.
    pAllocator->AddRef();
    m_pAllocator = pAllocator;
    if (old) old->Release();
    return S_OK;
}

// Upstream's buffers may go straight on, so downstream's requirements are the ones that matter.
// E_NOTIMPL tells upstream that there are none to respect.
STDMETHODIMP CTransInPlaceInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
    if (m_pTIPFilter->m_pOutput->IsConnected() && m_pTIPFilter->OutputPin()->ConnectedIMemInputPin()) {
        return m_pTIPFilter->OutputPin()->ConnectedIMemInputPin()->GetAllocatorRequirements(pProps);
    }
    return E_NOTIMPL;
}

HRESULT CTransInPlaceInputPin::CompleteConnect(IPin* pReceivePin) {
    // Calls CBaseInputPin directly, since the version in CTransformInputPin would run the filter's
    // hook before the base work. The hook may ask for a reconnection of the other side, so here it
    // runs last, and once.
    const HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    return m_pTIPFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
}

// ======================= CTransInPlaceOutputPin =======================

CTransInPlaceOutputPin::CTransInPlaceOutputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr,
                                               LPCWSTR pName)
    : CTransformOutputPin(pObjectName, pFilter, phr, pName), m_pTIPFilter(pFilter) {}

STDMETHODIMP CTransInPlaceOutputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    // The types on offer are those upstream produces.
    if (!m_pTIPFilter->m_pInput->IsConnected()) {
        *ppEnum = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
    return m_pTIPFilter->m_pInput->GetConnected()->EnumMediaTypes(ppEnum);
}

// Mirrors the input pin: CheckInputType serves for the output as well, because the type is the
// same on both sides, and the connected upstream pin must also accept it.
HRESULT CTransInPlaceOutputPin::CheckMediaType(const CMediaType* pmt) {
    const HRESULT hr = m_pTIPFilter->CheckInputType(pmt);
    if (hr != S_OK) return hr;
    if (m_pTIPFilter->m_pInput->IsConnected()) return m_pTIPFilter->m_pInput->GetConnected()->QueryAccept(pmt);
    return S_OK;
}

HRESULT CTransInPlaceOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (!pPin || !ppAlloc) return E_POINTER;
    *ppAlloc = nullptr;
    // Share the input's allocator when downstream accepts it.
    IMemAllocator* inputAlloc = m_pTIPFilter->InputPin()->PeekAllocator();
    if (inputAlloc) {
        const BOOL readOnly = m_pTIPFilter->InputPin()->IsReadOnly() && !m_pTIPFilter->ModifiesData() ? TRUE : FALSE;
        // NotifyAllocator is offer and announcement in one: success means that downstream will use
        // the input's allocator. As on the input pin, no offer is made when read-only buffers meet
        // a modifying filter.
        if (!(m_pTIPFilter->InputPin()->IsReadOnly() && m_pTIPFilter->ModifiesData()) &&
            SUCCEEDED(pPin->NotifyAllocator(inputAlloc, readOnly))) {
            *ppAlloc = inputAlloc;
            // The caller receives its own reference, separate from the one held by the input pin.
            inputAlloc->AddRef();
            return S_OK;
        }
    }
    // The usual negotiation takes over when sharing fails. If it ends with a different allocator,
    // Receive sees unequal pointers and copies.
    return CBaseOutputPin::DecideAllocator(pPin, ppAlloc);
}

HRESULT CTransInPlaceOutputPin::CompleteConnect(IPin* pReceivePin) {
    // As on the input pin, the base step comes first and the filter compares types afterwards.
    const HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    return m_pTIPFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
}

// Requires a non-null allocator. The new reference is taken before the old is released, so passing
// the current allocator again cannot destroy it. Downstream is not told here; NotifyAllocator has
// dealt with that before it calls this.
void CTransInPlaceOutputPin::SetAllocator(IMemAllocator* pAllocator) {
    pAllocator->AddRef();
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = pAllocator;
}
