/*
 * Answers seeking and position calls by passing each one to the pin connected to m_pPin. Every
 * such call looks the peer up afresh, takes the interface, makes its call, releases it and returns
 * the result, so no peer pointer outlives a call and a new connection counts from the next one.
 * Calls in seconds go to the peer's IMediaPosition, and four of them can fall back on its
 * IMediaSeeking. QueryPosPassThru makes the object on demand and hands out its interfaces.
 */
#include "platform/dshow/posseek.h"

#include <new>

#include "platform/win32/guard.h"

CMediaPosition::CMediaPosition(LPCTSTR pName, LPUNKNOWN pUnk) : CUnknown(pName, pUnk) {}
// Nothing here can fail, so the result pointer is accepted but not written; a caller sets its
// HRESULT to S_OK beforehand.
CMediaPosition::CMediaPosition(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT*) : CUnknown(pName, pUnk) {}

// IDispatch is reached through IMediaPosition, which derives from it; other interfaces are left to
// CUnknown.
STDMETHODIMP CMediaPosition::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaPosition)) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    if (IsEqualIID(riid, IID_IDispatch)) return GetInterface(static_cast<IDispatch*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A count of zero agrees with the E_NOTIMPL of the three methods below: calls by name or DISPID
// are refused, and clients must call the interface methods directly.
STDMETHODIMP CMediaPosition::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}
STDMETHODIMP CMediaPosition::GetTypeInfo(UINT, DWORD, ITypeInfo**) { return E_NOTIMPL; }
STDMETHODIMP CMediaPosition::GetIDsOfNames(REFIID, LPOLESTR*, UINT, DWORD, DISPID*) { return E_NOTIMPL; }
STDMETHODIMP CMediaPosition::Invoke(DISPID, REFIID, DWORD, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

// A null pin is reported only through phr and the object is still built, so the caller has to test
// the result. The pin is kept as a plain pointer without AddRef: it must outlive this object or be
// replaced through SetPin.
CPosPassThru::CPosPassThru(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CMediaPosition(pName, pUnk), m_pPin(pPin) {
    if (!pPin && phr) *phr = E_POINTER;
}

STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CMediaPosition::NonDelegatingQueryInterface(riid, ppv);
}

// On S_OK the caller owns a reference and must release it. No pin, no connection and a peer
// without the interface all give the same E_NOTIMPL, with *ppMS cleared at the start.
HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** ppMS) {
    *ppMS = nullptr;
    IPin* connected = nullptr;
    HRESULT hr = m_pPin ? m_pPin->ConnectedTo(&connected) : E_POINTER;
    if (FAILED(hr) || !connected) return E_NOTIMPL;
    hr = connected->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(ppMS));
    // ConnectedTo gave a reference of its own; the interface just obtained holds another, so the
    // pin can be let go here.
    connected->Release();
    return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// The same lookup as GetPeerSeeking, with the same ownership and the same single failure code, for
// the seconds-based interface.
HRESULT CPosPassThru::GetPeerPosition(IMediaPosition** ppMP) {
    *ppMP = nullptr;
    IPin* connected = nullptr;
    HRESULT hr = m_pPin ? m_pPin->ConnectedTo(&connected) : E_POINTER;
    if (FAILED(hr) || !connected) return E_NOTIMPL;
    hr = connected->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(ppMP));
    connected->Release();
    return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// Makes up a whole method body: it declares pMS and hr and ends in a return whose semicolon comes
// from the place of use, so nothing can follow it. The reference is released before returning,
// whether or not the peer's call succeeded.
#define MIVO_PASS_SEEKING(call)                   \
    IMediaSeeking* pMS = nullptr;                 \
    HRESULT hr = GetPeerSeeking(&pMS);            \
    if (FAILED(hr)) return hr;                    \
    hr = pMS->call;                               \
    pMS->Release();                               \
    return hr

#define MIVO_PASS_POSITION(call)                  \
    IMediaPosition* pMP = nullptr;                \
    HRESULT hr = GetPeerPosition(&pMP);           \
    if (FAILED(hr)) return hr;                    \
    hr = pMP->call;                               \
    pMP->Release();                               \
    return hr

// Arguments go through unchecked, so a null pointer is the peer's to judge. Results come back
// unchanged too, which keeps success codes such as S_FALSE apart from S_OK for the methods that
// answer yes or no.
STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* p) { MIVO_PASS_SEEKING(GetCapabilities(p)); }
STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* p) { MIVO_PASS_SEEKING(CheckCapabilities(p)); }
STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* p) { MIVO_PASS_SEEKING(IsFormatSupported(p)); }
STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* p) { MIVO_PASS_SEEKING(QueryPreferredFormat(p)); }
STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* p) { MIVO_PASS_SEEKING(GetTimeFormat(p)); }
STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* p) { MIVO_PASS_SEEKING(IsUsingTimeFormat(p)); }
STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* p) { MIVO_PASS_SEEKING(SetTimeFormat(p)); }
STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* p) { MIVO_PASS_SEEKING(GetDuration(p)); }
STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* p) { MIVO_PASS_SEEKING(GetStopPosition(p)); }
STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* p) { MIVO_PASS_SEEKING(GetCurrentPosition(p)); }
STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                             const GUID* pSourceFormat) {
    MIVO_PASS_SEEKING(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat));
}
// The caller's own pointers are handed on, so positions the peer writes back under the flags reach
// the caller directly.
STDMETHODIMP CPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
    MIVO_PASS_SEEKING(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags));
}
STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    MIVO_PASS_SEEKING(GetPositions(pCurrent, pStop));
}
STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    MIVO_PASS_SEEKING(GetAvailable(pEarliest, pLatest));
}
STDMETHODIMP CPosPassThru::SetRate(double d) { MIVO_PASS_SEEKING(SetRate(d)); }
STDMETHODIMP CPosPassThru::GetRate(double* p) { MIVO_PASS_SEEKING(GetRate(p)); }
STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG* p) { MIVO_PASS_SEEKING(GetPreroll(p)); }

// A peer that only seeks in 100 ns units still answers the seconds-based interface.
#define MIVO_PASS_POSITION_OR_SEEKING(call, seekingCall)                      \
    IMediaPosition* pMP = nullptr;                                             \
    if (SUCCEEDED(GetPeerPosition(&pMP))) {                                    \
        const HRESULT hrPos = pMP->call;                                       \
        pMP->Release();                                                        \
        return hrPos;                                                          \
    }                                                                          \
    IMediaSeeking* pMS = nullptr;                                              \
    HRESULT hr = GetPeerSeeking(&pMS);                                         \
    if (FAILED(hr)) return hr;                                                 \
    if (pMS->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME) != S_OK) {             \
        pMS->Release();                                                        \
        return E_NOTIMPL;                                                      \
    }                                                                          \
    seekingCall;                                                               \
    pMS->Release();                                                            \
    return hr

STDMETHODIMP CPosPassThru::get_Duration(REFTIME* p) {
    if (!p) return E_POINTER;
    LONGLONG v = 0;
    // v is declared before the macro because the pasted seeking statement uses it, together with
    // the macro's own hr and pMS. A peer with IMediaPosition has the last word, even if it fails;
    // otherwise 25,000,000 units of 100 ns become 2.5 seconds. The macro's time-format test
    // matters here, since dividing frames or bytes by 1e7 would give no time. On failure the
    // fallback leaves *p as it was.
    MIVO_PASS_POSITION_OR_SEEKING(get_Duration(p), hr = pMS->GetDuration(&v); if (SUCCEEDED(hr)) *p = v / 1e7);
}
STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME t) {
    // Seconds to 100 ns units, with the fraction cut off: 1.5 becomes 15,000,000. Only the
    // fallback uses v; a peer with IMediaPosition gets t itself.
    LONGLONG v = static_cast<LONGLONG>(t * 1e7);
    // The stop position takes no part in the move, so its pointer may be null beside
    // AM_SEEKING_NoPositioning.
    MIVO_PASS_POSITION_OR_SEEKING(put_CurrentPosition(t),
                                  hr = pMS->SetPositions(&v, AM_SEEKING_AbsolutePositioning, nullptr,
                                                         AM_SEEKING_NoPositioning));
}
STDMETHODIMP CPosPassThru::get_CurrentPosition(REFTIME* p) {
    if (!p) return E_POINTER;
    LONGLONG v = 0;
    MIVO_PASS_POSITION_OR_SEEKING(get_CurrentPosition(p), hr = pMS->GetCurrentPosition(&v); if (SUCCEEDED(hr)) *p = v / 1e7);
}
STDMETHODIMP CPosPassThru::get_StopTime(REFTIME* p) {
    if (!p) return E_POINTER;
    LONGLONG v = 0;
    MIVO_PASS_POSITION_OR_SEEKING(get_StopTime(p), hr = pMS->GetStopPosition(&v); if (SUCCEEDED(hr)) *p = v / 1e7);
}
// From here on the calls go to IMediaPosition alone, so a peer that offers only IMediaSeeking
// gives E_NOTIMPL.
STDMETHODIMP CPosPassThru::put_StopTime(REFTIME t) { MIVO_PASS_POSITION(put_StopTime(t)); }
STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME* p) { MIVO_PASS_POSITION(get_PrerollTime(p)); }
STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME t) { MIVO_PASS_POSITION(put_PrerollTime(t)); }
STDMETHODIMP CPosPassThru::put_Rate(double d) { MIVO_PASS_POSITION(put_Rate(d)); }
STDMETHODIMP CPosPassThru::get_Rate(double* p) { MIVO_PASS_POSITION(get_Rate(p)); }
STDMETHODIMP CPosPassThru::CanSeekForward(LONG* p) { MIVO_PASS_POSITION(CanSeekForward(p)); }
STDMETHODIMP CPosPassThru::CanSeekBackward(LONG* p) { MIVO_PASS_POSITION(CanSeekBackward(p)); }

// Once *holder is set, owner and upstream are ignored: the object keeps the pin it was made with
// until SetPin changes it.
HRESULT QueryPosPassThru(IUnknown** holder, LPUNKNOWN owner, IPin* upstream, REFIID riid, void** ppv) {
    if (!*holder) {
        HRESULT hr = S_OK;
        auto* pass = new (win32::noted) CPosPassThru("Pass through", owner, &hr, upstream);
        if (!pass) return E_OUTOFMEMORY;
        *holder = pass->GetNonDelegatingUnknown();
        (*holder)->AddRef();
        // The reference taken just above lets this Release destroy the object after a null
        // upstream. Clearing *holder then makes the next question try again instead of using a
        // dead pointer.
        if (FAILED(hr)) {
            (*holder)->Release();
            *holder = nullptr;
            return hr;
        }
    }
    // Asks the non-delegating unknown, which looks up the pass-through's own interfaces; asking
    // the owner would lead back to the pin's query.
    return (*holder)->QueryInterface(riid, ppv);
}
