// The installed MPEG-4 video compressors the converter finds: an MPEG-4 part 2 compressor listed in the video
// compressor category (FOURCC 'DIVX') and the one registered as "Microsoft MPEG-4 Video Codec V2" (FOURCC 'MP42').
// Both take I420 or YUY2 pictures (any layout RawPictureOf reads) and give one key-framed or predicted picture per
// sample with a VIDEOINFOHEADER, at a constant quantiser; IAMVfwCompressDialogs offers the configuration dialog.
#pragma once

#include "outside/filters/filter_with.h"
#include "platform/dshow/filters/media/rawvideo.h"
#include "platform/dshow/transfrm.h"
#include "platform/dshow/vfwdialogs.h"

// {6C4A3E23-8F0D-4B57-9A1E-2D7B58C3E901}: our own class ids.
MIVO_GUID(CLSID_Mpeg4Compressor, 0x6C4A3E23, 0x8F0D, 0x4B57, 0x9A, 0x1E, 0x2D, 0x7B, 0x58, 0xC3, 0xE9, 0x01);
// {6C4A3E24-8F0D-4B57-9A1E-2D7B58C3E901}
MIVO_GUID(CLSID_Mp42Compressor, 0x6C4A3E24, 0x8F0D, 0x4B57, 0x9A, 0x1E, 0x2D, 0x7B, 0x58, 0xC3, 0xE9, 0x01);

// The friendly names they are registered under.
inline constexpr const char16_t* kMpeg4CompressorName = u"MPEG-4 DivX-Compatible Video Codec 1.0";
inline constexpr const char16_t* kMp42CompressorName = u"Microsoft MPEG-4 Video Codec V2";

struct AVCodecContext;
struct AVPacket;

class CMpeg4Compressor final : public CFilterWith<CTransformFilter, IAMVfwCompressDialogs, ILongLines> {
public:
    static CUnknown* CreateMpeg4(LPUNKNOWN pUnk, HRESULT* phr);
    static CUnknown* CreateMp42(LPUNKNOWN pUnk, HRESULT* phr);
    ~CMpeg4Compressor() override;
    DECLARE_IUNKNOWN

    // QueryConfig: S_OK; Config: the UI layer's compressor dialog; no about box, no state, no driver messages.
    STDMETHODIMP ShowDialog(int iDialog, HWND hwnd) override;
    STDMETHODIMP GetState(LPVOID pState, int* pcbState) override;
    STDMETHODIMP SetState(LPVOID pState, int cbState) override;
    STDMETHODIMP SendDriverMessage(int uMsg, LONG dw1, LONG dw2) override;

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

private:
    CMpeg4Compressor(LPUNKNOWN pUnk, bool mp42);
    const bool m_mp42;
    AVCodecContext* m_enc = nullptr;
    EnginePicture m_picture;
    AVPacket* m_packet = nullptr;
    LONGLONG m_pictures = 0;
};
