// The platform's DV video decoder: DV video (VIDEOINFOHEADER) in, I420 or YUY2 pictures out at the display
// resolution set through IIPDVDec (full size by default; half, quarter and eighth size on request). Full-size
// 625-line 4:2:0 frames to I420, the converter's road, are decoded by the project's DV decoder (oxelDVdc) straight
// into the output sample; every other kind and layout by libavcodec.
#pragma once

#include "platform/dshow/dvmedia.h"
#include "platform/dshow/filters/media/avvideodec.h"
#include "codecs/dv/common/dvc_api.h"

// {B1B77C00-C3E4-11CF-AF79-00AA00B67A42}
MIVO_GUID(CLSID_DVVideoCodec, 0xB1B77C00, 0xC3E4, 0x11CF, 0xAF, 0x79, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42);

class CDvVideoDecoder final : public CAvVideoDecoder, public IIPDVDec {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CDvVideoDecoder() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IIPDVDec: one of DVRESOLUTION_FULL, _HALF, _QUARTER, _DC; a change is refused while the output is
    // connected.
    STDMETHODIMP get_IPDisplay(int* displayPix) override;
    STDMETHODIMP put_IPDisplay(int displayPix) override;

    HRESULT StopStreaming() override;

    // The DV video subtypes taken.
    static bool IsDvVideo(const GUID& subtype);

private:
    explicit CDvVideoDecoder(LPUNKNOWN pUnk);
    int CodecFor(const CMediaType* mt) override;
    void OutputSize(int width, int height, int* outWidth, int* outHeight) override;
    bool Takes(const BYTE* data, LONG n, const RawPicture& out) override;
    bool DecodeInto(const BYTE* data, LONG n, const RawPicture& out, BYTE* dst) override;
    void CloseEngine();

    int m_display = DVRESOLUTION_FULL;
    DVC_Params m_dvc{};  // the project's decoder, open while m_dvc.context is set
};
