// The platform's DV video encoder: I420, IYUV, YV12, YUY2 or UYVY pictures of the full DV size in, DV ('dvsd')
// frames out, one per picture, with a VIDEOINFOHEADER. IDVEnc::put_IFormatResolution chooses the video format
// (DVENCODERVIDEOFORMAT_PAL: 720 x 576 at 25 frames/s, _NTSC: 720 x 480 at 29.97), the DV format (only 'dvsd')
// and the resolution (only DVENCODERRESOLUTION_720x480, the full size); it is refused while connected.
#pragma once

#include "platform/dshow/dvmedia.h"
#include "platform/dshow/filters/media/rawvideo.h"
#include "platform/dshow/transfrm.h"

// {13AA3650-BB6F-11D0-AFB9-00AA00B67A42}
MIVO_GUID(CLSID_DVVideoEnc, 0x13AA3650, 0xBB6F, 0x11D0, 0xAF, 0xB9, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42);

struct AVCodecContext;
struct AVPacket;

class CDvVideoEncoder final : public CTransformFilter, public IDVEnc, public ILongLines {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CDvVideoEncoder() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP get_IFormatResolution(int* VideoFormat, int* DVFormat, int* Resolution, BYTE fDVInfo,
                                       DVINFO* sDVInfo) override;
    STDMETHODIMP put_IFormatResolution(int VideoFormat, int DVFormat, int Resolution, BYTE fDVInfo,
                                       DVINFO* sDVInfo) override;

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

    // The output sample the engine codes the picture in hand into.
    struct Target {
        BYTE* data = nullptr;
        LONG room = 0;
    };

private:
    explicit CDvVideoEncoder(LPUNKNOWN pUnk);
    bool Pal() const { return m_videoFormat == DVENCODERVIDEOFORMAT_PAL; }
    int Height() const { return Pal() ? 576 : 480; }
    LONG FrameBytes() const { return Pal() ? 144000 : 120000; }

    int m_videoFormat = DVENCODERVIDEOFORMAT_PAL;
    AVCodecContext* m_enc = nullptr;
    EnginePicture m_picture;
    AVPacket* m_packet = nullptr;
    Target m_target;
};
