// What the DV decoder and encoder filters share over the transform filter: the settings both keep,
// the stream's compression, the codec context and when it is opened again, the front of every
// sample, the direct mode's flag, and the colour conversion's scratch picture.
#pragma once

#include "codecs/dv/common/dvc_api.h"
#include "filters/transform/dv/dv_format.h"
#include "filters/transform/dv/dv_interfaces.h"
#include "filters/transform/shared/settings_filter.h"
#include "platform/dshow/picture_desc.h"
#include "platform/dshow/transfrm.h"

class CDVFilterBase : public CVideoSettingsFilter<CTransformFilter> {
public:
    // The settings ids both filters number alike.
    enum PictureSideSetting : LONG {
        kStudioRgb = 1, kStride = 2, kBottomUp = 3, kQuality = 4,
        kPictureFourcc = 6, kPictureBitCount = 7, kPictureFormat = 8, kPictureLayout = 9,
    };

    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    // IDVRGB219
    STDMETHODIMP SetRGB219(BOOL bState) override;
    // CPersistStream
    int SizeMax() override { return 26; }

    // What the tests look at.
    bool Converting() const { return m_converting != 0; }
    const PictureDesc& CodecPicture() const { return m_codecPicture; }
    const DVC_Params& CodecParams() const { return m_codec; }
    bool Reconfigure() const { return m_reconfigure != 0; }

protected:
    // The library's one entry point (DVC_Decode or DVC_Encode).
    using CodecCall = int32_t (*)(uint32_t command, uint32_t propertyId, DVC_Params* params);

    CDVFilterBase(LPCTSTR name, LPUNKNOWN unk, REFCLSID clsid, REFCLSID page, HRESULT* phr, CodecCall codec,
                  LONG quality);
    ~CDVFilterBase() override;

    // Settings take no lock: the graph is asked directly; its answer is not needed.
    void AskReconnect();
    // A context for frame type `type`. New settings start from a fresh context: the library takes some
    // format changes only from its defaults. A failed open is the answer, and the next frame tries again.
    HRESULT OpenCodec(uint8_t type);
    // Sample properties copied and both buffers taken; the stride of a type attached to `typed` replaces
    // *stride (marking new settings when it differs) unless the stride is fixed.
    HRESULT TakeSamples(IMediaSample* in, IMediaSample* out, IMediaSample* typed, LONG* stride, BYTE** src,
                        BYTE** dst);
    bool PinConnected() const {
        return (m_pInput && m_pInput->IsConnected()) || (m_pOutput && m_pOutput->IsConnected());
    }
    // The settings both filters answer alike on their picture side (the decoder's output, the encoder's
    // input): studio RGB, the stride (setting it fixes it), bottom-up, the quality, and the FOURCC, bit
    // count, format and layout of the picture `bi` describes. Set: S_FALSE when the value is already in
    // force, E_INVALIDARG for any other id; `dirty` says whether it is persisted.
    HRESULT SetPictureSideValue(LONG id, LONG value, BITMAPINFOHEADER* bi, LONG* stride, bool* dirty);
    HRESULT GetPictureSideValue(LONG id, const BITMAPINFOHEADER& bi, LONG stride, LONG* value) const;
    BOOL LeaveDirect(DVDirectResult* result) {
        m_direct = 0;
        return dvbox::ReportDirect(result, DVDirectDone);
    }

    BYTE m_studioRgb = 0;
    BYTE m_bottomUp = 0;
    LONG m_quality;
    DWORD m_dvFourcc = dvbox::kFourccDvsd;
    DVC_Params m_codec{};
    BYTE m_streaming = 0;
    BYTE m_direct = 0;
    BYTE m_reconfigure = 1;
    BYTE m_strideFixed = 0;
    BYTE m_converting = 0;
    PictureDesc m_codecPicture{};
    dvbox::ScratchBuffer m_scratch;

private:
    CodecCall m_call;
};
