// The maker's stream probes: "Video ESink" takes any video type and "Esink Audio" any audio type on input 0.
// They only test whether a stream connects; should a graph run them, they drop what they get.
#pragma once

#include "platform/dshow/filters/sinks.h"

// {0E1BEBA1-F026-11D2-94CD-0080488345E8}
MIVO_GUID(CLSID_VideoESink, 0x0E1BEBA1, 0xF026, 0x11D2, 0x94, 0xCD, 0x00, 0x80, 0x48, 0x83, 0x45, 0xE8);
// {301BD8E1-1CEB-11D3-A9CA-00AA00C7EF04}
MIVO_GUID(CLSID_AudioESink, 0x301BD8E1, 0x1CEB, 0x11D3, 0xA9, 0xCA, 0x00, 0xAA, 0x00, 0xC7, 0xEF, 0x04);

class CStreamProbe final : public CSinkFilter {
public:
    static CUnknown* CreateVideo(LPUNKNOWN pUnk, HRESULT* phr);
    static CUnknown* CreateAudio(LPUNKNOWN pUnk, HRESULT* phr);
    HRESULT CheckType(const CMediaType* pmt) override;
    HRESULT Consume(IMediaSample*) override { return S_OK; }

private:
    CStreamProbe(LPUNKNOWN pUnk, bool video);
    const GUID m_major;
};
