// "Ardentis CSC": video converted between pixel formats at the same picture size by the colour-conversion
// library's "CSConvert". The offer of output types follows what the library converts from the current
// input; a client may prefer a format, restrict the offer to it, ask for bottom-up output and set a
// quality, and may convert its own buffers through IVideoConvertDirect.
//
// Orientation: uncompressed RGB is stored as a DIB says, bottom-up under a positive biHeight and top-down under
// a negative one; any other format is top-down under a positive biHeight and bottom-up under a negative one.
// Input is read as its type says. Output is written top-down (offered RGB types carry a negative height), or
// bottom-up where the output type says so, and turned around once more when the BottomUp setting is on.
#pragma once

#include "filters/transform/csc/video_filter.h"
#include "filters/transform/shared/settings_filter.h"

MIVO_GUID(CLSID_ColorSpaceConverter, 0xFFC1DA18, 0xDA45, 0x4B32, 0xB4, 0xE6, 0x80, 0x8F, 0xF8, 0x7A, 0xB2, 0x1D);
MIVO_GUID(CLSID_CSCPropertyPage, 0x8D6157EA, 0x08F4, 0x4F68, 0x99, 0x91, 0x8A, 0xFA, 0xDA, 0x4F, 0xAC, 0xEC);
MIVO_GUID(IID_IVideoConvertDirect, 0x276B529E, 0xD30A, 0x4A0E, 0xB2, 0x9D, 0x83, 0x15, 0xEA, 0x47, 0x63, 0xCB);
// Answered with the filter object itself, for in-process clients that know the class.
MIVO_GUID(IID_ColorSpaceConverterSelf, 0xDC4B35A2, 0xE34F, 0x4329, 0x9C, 0x4D, 0x0E, 0x1B, 0x67, 0x9F, 0xBA, 0xBF);

// The converter on the client's own buffers, outside a graph.
struct IVideoConvertDirect : public IUnknown {
    STDMETHOD(Init)(LONG srcFormat, LONG srcLayout, LONG srcStride, LONG width, LONG height, LONG dstFormat,
                    LONG dstLayout, LONG dstStride) PURE;
    STDMETHOD(Check)() PURE;
    STDMETHOD(Process)(BYTE* src, BYTE* dst) PURE;
    STDMETHOD(Close)() PURE;
    STDMETHOD(GetSettings)(LONG which, IVideoFilterSettings** out) PURE;

protected:
    ~IVideoConvertDirect() = default;
};
MIVO_INTERFACE_ID(IVideoConvertDirect, IID_IVideoConvertDirect);

namespace oxelcsc {

// Whether the library converts source entry row `from` into row `to` (rows of the output type list, 0..11).
bool ConversionSupported(int32_t from, int32_t to);

class CColorSpaceConverterFilter : public CVideoSettingsFilter<CVideoConvertFilter>, public IVideoConvertDirect {
public:
    // Fails with E_OUTOFMEMORY (no object) unless the colour-conversion library and both its entry points
    // are there.
    static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);
    ~CColorSpaceConverterFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // CTransformFilter
    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;

    // IDVRGB219: nothing to do here.
    STDMETHODIMP SetRGB219(BOOL) override { return S_OK; }
    // IVideoFilterSettings (the output side)
    STDMETHODIMP SetValue(LONG id, LONG value) override;
    STDMETHODIMP GetValue(LONG id, LONG* value) override;
    // IVideoConvertDirect
    STDMETHODIMP Init(LONG srcFormat, LONG srcLayout, LONG srcStride, LONG width, LONG height, LONG dstFormat,
                      LONG dstLayout, LONG dstStride) override;
    STDMETHODIMP Check() override;
    STDMETHODIMP Process(BYTE* src, BYTE* dst) override { return ProcessDirect(src, dst); }
    STDMETHODIMP Close() override { return CloseDirect(); }
    STDMETHODIMP GetSettings(LONG which, IVideoFilterSettings** out) override {
        return CVideoConvertFilter::GetSettings(DWORD(which), out);
    }
    // CPersistStream
    HRESULT WriteToStream(IStream* stream) override;
    HRESULT ReadFromStream(IStream* stream) override;
    int SizeMax() override { return 26; }

    // What the tests look at.
    bool Enabled(int32_t entry) const { return entry >= 0 && entry < kOutputTypeCount && m_enabled[entry]; }
    int32_t DefaultEntry() const { return m_defaultEntry; }
    bool DirectMode() const { return m_direct != 0; }

protected:
    HRESULT BuildProposedType(CMediaType* mt) override;
    IVideoFilterSettings* OwnSettings() override { return AddRefSettings(); }
    HRESULT CheckPictures() override { return Check(); }
    HRESULT PictureWork() override;

private:
    CColorSpaceConverterFilter(LPUNKNOWN unk, HRESULT* phr);

    // The check of the stored descriptions (sizes equal, both formats listed, the pair converted).
    HRESULT CheckDescriptions();
    // Ids 101-104: the stride is reset unless fixed; 101-104 also move the default entry.
    void DestinationChanged(LONG id);

    BYTE m_bottomUp = 0;
    int32_t m_defaultEntry = 2;
    BYTE m_exclusive = 0;
    int32_t m_quality = 63;
    BYTE m_enabled[kOutputTypeCount] = {};
};

}  // namespace oxelcsc
