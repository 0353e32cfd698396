// "Ardentis Video Deinterlacer": interlaced video made progressive in place, at the same size and format,
// by the image scaling library (an interlaced source and a progressive destination over one buffer are
// its deinterlacing case). A client sets the quality; the settings also report the picture's geometry.
#pragma once

#include "filters/transform/csc/scaler_filter.h"
#include "platform/dshow/transip.h"

namespace oxelcsc {

class CDeinterlacerFilter : public CVideoSettingsFilter<CTransInPlaceFilter>, public IVideoScaleDirect {
public:
    // Fails with E_OUTOFMEMORY (no object) unless both outside libraries and every entry point are there.
    static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);
    ~CDeinterlacerFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // CTransInPlaceFilter
    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT Transform(IMediaSample* sample) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;

    // IDVRGB219: nothing to do here.
    STDMETHODIMP SetRGB219(BOOL) override { return S_OK; }
    // IVideoFilterSettings
    STDMETHODIMP SetValue(LONG id, LONG value) override;
    STDMETHODIMP GetValue(LONG id, LONG* value) override;
    // IVideoScaleDirect: one geometry (the last three numbers of Init and the second buffer are not used).
    STDMETHODIMP Init(LONG width, LONG height, LONG stride, LONG format, LONG layout, LONG, LONG, LONG) override;
    STDMETHODIMP Check(LONG* cost) override;
    STDMETHODIMP Process(BYTE* buffer, BYTE*) override;
    STDMETHODIMP Close() override;
    STDMETHODIMP GetSettings(LONG which, IVideoFilterSettings** out) override;
    // CPersistStream
    HRESULT WriteToStream(IStream* stream) override;
    HRESULT ReadFromStream(IStream* stream) override;
    int SizeMax() override { return 32; }

    // Makes mt the output type while connected, asked of the downstream pin as the scaler does, without
    // touching the allocator (the samples keep their size); the next sample carries the new type.
    HRESULT ChangeOutputType(const CMediaType& mt);
    // Nothing while the output is unconnected; a reconnection by the graph while not streaming; else the
    // input's geometry in the output's subtype and block, changed dynamically.
    HRESULT ProposeOutputType();

    // What the tests look at.
    const PictureDesc& Source() const { return m_source; }
    const PictureDesc& Destination() const { return m_destination; }
    bool DescriptionsChanged() const { return m_changed != 0; }
    bool OutputTypeChanged() const { return m_outputTypeChanged != 0; }
    bool DirectMode() const { return m_direct != 0; }

private:
    CDeinterlacerFilter(LPUNKNOWN unk, HRESULT* phr);
    int32_t LibraryQuality() const { return m_quality * kScalerQualityScale; }
    bool SettingsRefused() const { return m_streaming && m_State == State_Paused; }
    HRESULT DeinterlacePicture();

    BYTE m_outputTypeChanged = 0;
    int32_t m_quality = 30;
    PictureDesc m_source{0, 0, 0, nullptr, nullptr, nullptr, 0, 0, PictureInterlaced};
    PictureDesc m_destination{};
    ISclHandle m_handle = nullptr;
    BYTE m_streaming = 0;
    BYTE m_changed = 1;
    BYTE m_direct = 0;
    BYTE m_strideFixed = 0;
    BYTE m_crFirst = 0;  // a YV12 picture: its Cr plane before its Cb plane
};

}  // namespace oxelcsc
