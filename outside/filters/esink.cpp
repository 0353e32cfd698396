/*
 * One class serves as both the video and the audio sink: the flag passed by its two factory
 * functions picks the name, the class id and the major type it will accept.
 */
#include "outside/filters/esink.h"

#include <new>

#include "platform/win32/guard.h"

CUnknown* CStreamProbe::CreateVideo(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CStreamProbe(pUnk, true);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CUnknown* CStreamProbe::CreateAudio(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CStreamProbe(pUnk, false);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CStreamProbe::CStreamProbe(LPUNKNOWN pUnk, bool video)
    : CSinkFilter(video ? "Video ESink" : "Esink Audio", pUnk, video ? CLSID_VideoESink : CLSID_AudioESink, u"Input"),
      m_major(video ? MEDIATYPE_Video : MEDIATYPE_Audio) {}

// Subtype and format block are not looked at.
HRESULT CStreamProbe::CheckType(const CMediaType* pmt) {
    return IsEqualGUID(pmt->majortype, m_major) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}
