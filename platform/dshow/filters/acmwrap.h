// The platform's audio format converter: PCM of 8 or 16 bits with one or two channels becomes 16-bit stereo
// PCM at the same rate, so intelligent connection can bring any PCM stream to a filter that takes only
// 16-bit stereo.
#pragma once

#include "platform/dshow/transfrm.h"

MIVO_GUID(CLSID_ACMWrapper, 0x6A08CF80, 0x0E18, 0x11CF, 0xA2, 0x4D, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67);

class CAcmWrapper final : public CTransformFilter {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

private:
    explicit CAcmWrapper(LPUNKNOWN pUnk);
    WORD m_channels = 0;  // of the connected input
    WORD m_bits = 0;
    DWORD m_rate = 0;
};
