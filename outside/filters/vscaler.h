// "VideoScaler": fits the input picture into the target's frame. Settings (IVideoScalerSettings):
//   1, 2   width and height of the part of the input used, taken from its centre (default: all of it);
//   3, 4   width and height the part is scaled to (default: the part's size);
//   5, 6   (GetValue) width and height of the connected input;
//   7      level: the scaling filter's quality, 0-100 (below 60 bilinear, 60-89 bicubic, 90 and up Lanczos);
//   8      the converter sets 1: output pictures keep the input's times; recorded, this scaler always does so;
//   9      the converter sets 1 when a compressor follows: recorded (both output layouts are always offered);
//   10, 11 width and height of the output frame; the scaled picture sits in its centre on black (default: the
//          scaled picture's size);
//   12     1: the two fields of an interlaced picture are scaled apart, so lines of one never mix with the other;
//          a picture whose sample says it is woven (one instant) is scaled whole all the same.
// Input: YUY2, UYVY, I420, IYUV or YV12 with a VIDEOINFOHEADER or VIDEOINFOHEADER2. Output: I420 or YUY2 at the
// frame size with the input's frame time. Sizes are even; the frame size is fixed once the output connects. A
// picture that would come out as it went in (same layout, nothing cut, scaled or added) is passed on as it is.
#pragma once

#include "outside/filters/filter_with.h"
#include "outside/filters/scaler_geometry.h"
#include "outside/filters/settings.h"
#include "platform/dshow/filters/media/rawvideo.h"
#include "platform/dshow/transfrm.h"

// {946958E0-170E-11D4-AEE7-00600857EED8}
MIVO_GUID(CLSID_VideoScaler, 0x946958E0, 0x170E, 0x11D4, 0xAE, 0xE7, 0x00, 0x60, 0x08, 0x57, 0xEE, 0xD8);

struct SwsContext;

class CVideoScaler final : public CFilterWith<CTransformFilter, IVideoScalerSettings, ILongLines> {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CVideoScaler() override;
    DECLARE_IUNKNOWN

    STDMETHODIMP SetValue(LONG id, LONG value) override;
    STDMETHODIMP GetValue(LONG id, LONG* value) override;

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT StopStreaming() override;

    using Geometry = ScalerGeometry;

private:
    explicit CVideoScaler(LPUNKNOWN pUnk);
    bool InputSize(int* width, int* height);
    // `woven`: the input sample says its picture is one instant, not two fields.
    HRESULT ScaleInto(const RawPicture& in, BYTE* src, const RawPicture& out, BYTE* dst, const Geometry& g,
                      bool woven);

    CCritSec m_settingsLock;
    LONG m_values[13] = {};  // by id; 0 while unset
    SwsContext* m_sws[2] = {};  // the engines scaling whole pictures and single fields
    uint8_t* m_scratch[4] = {};  // one field (or frame) as scaled, lines with room after them
    int m_scratchStrides[4] = {};
    int m_scratchWidth = 0, m_scratchLines = 0, m_scratchFormat = -1;
};
