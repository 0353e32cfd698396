// "Ardentis DV Encoder": 720-pixel-wide pictures in, one DV frame ("dvsd", "dv25" or "dv50"; 625/50
// or 525/60) per picture out. YUV input goes to the DV encoder library as it is; RGB input is first
// converted into packed 4:2:2 with the colour-conversion library, and accepted only when it loads. So is
// a YV12 picture (Cr plane before Cb): the library hands it over with its planes in the codec's order.
#pragma once

#include "filters/transform/dv/dv_filter.h"

// Settings ids of IVideoFilterSettings on the encoder.
enum DVEncoderSetting : LONG {
    DVEncResolution = 0,       // always 1000
    DVEncStudioRgb = 1,
    DVEncInputStride = 2,      // bytes; fixes the stride
    DVEncBottomUp = 3,
    DVEncQuality = 4,          // 0..63
    DVEncFourcc = 5,           // output compression: "dvsd", "dv25" or "dv50"
    DVEncInputFourcc = 6,      // the input format's biCompression
    DVEncInputBitCount = 7,
    DVEncInputFormat = 8,      // PictureFormat of ids 6 and 7
    DVEncInputLayout = 9,      // PictureLayout of ids 6 and 7
    DVEncFieldOrderChange = 10,
    DVEncVideoStandard = 101,  // 2001 625/50, 2000 525/60
};

// The platform's compression-control interface. The encoder implements it without handing it out.
MIVO_GUID(IID_IAMVideoCompression, 0xC6E13343, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
struct IAMVideoCompression : public IUnknown {
    STDMETHOD(put_KeyFrameRate)(LONG keyFrameRate) PURE;
    STDMETHOD(get_KeyFrameRate)(LONG* keyFrameRate) PURE;
    STDMETHOD(put_PFramesPerKeyFrame)(LONG pFramesPerKeyFrame) PURE;
    STDMETHOD(get_PFramesPerKeyFrame)(LONG* pFramesPerKeyFrame) PURE;
    STDMETHOD(put_Quality)(double quality) PURE;
    STDMETHOD(get_Quality)(double* quality) PURE;
    STDMETHOD(put_WindowSize)(DWORDLONG windowSize) PURE;
    STDMETHOD(get_WindowSize)(DWORDLONG* windowSize) PURE;
    STDMETHOD(GetInfo)(LPWSTR version, int* versionBytes, LPWSTR description, int* descriptionBytes,
                       LONG* defaultKeyFrameRate, LONG* defaultPFramesPerKey, double* defaultQuality,
                       LONG* capabilities) PURE;
    STDMETHOD(OverrideKeyFrame)(LONG frameNumber) PURE;
    STDMETHOD(OverrideFrameSize)(LONG frameNumber, LONG size) PURE;

protected:
    ~IAMVideoCompression() = default;
};
MIVO_INTERFACE_ID(IAMVideoCompression, IID_IAMVideoCompression);

class CDVEncoderFilter : public CDVFilterBase, public IDVEnc, public IDVFrameEncoder, public IAMVideoCompression {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CDVEncoderFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // CTransformFilter
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

    // IDVEnc
    STDMETHODIMP get_IFormatResolution(int* videoFormat, int* dvFormat, int* resolution, BYTE fDVInfo,
                                       DVINFO* sDVInfo) override;
    STDMETHODIMP put_IFormatResolution(int videoFormat, int dvFormat, int resolution, BYTE fDVInfo,
                                       DVINFO* sDVInfo) override;
    // IVideoFilterSettings
    STDMETHODIMP SetValue(LONG id, LONG value) override;
    STDMETHODIMP GetValue(LONG id, LONG* value) override;
    // IDVFrameEncoder
    STDMETHODIMP_(BOOL) OpenDirect(const DVDirectEncodeSetup* setup, DVDirectResult* result) override;
    STDMETHODIMP_(BOOL) ProcessFrame(const BYTE* picture, DWORD pictureBytes, BYTE* frame, DWORD frameBytes,
                                     BYTE* keyFrame, DVDirectResult* result) override;
    STDMETHODIMP_(BOOL) CloseDirect(DVDirectResult* result) override;
    // IAMVideoCompression
    STDMETHODIMP put_KeyFrameRate(LONG) override { return S_OK; }
    STDMETHODIMP get_KeyFrameRate(LONG* keyFrameRate) override;
    STDMETHODIMP put_PFramesPerKeyFrame(LONG) override { return S_OK; }
    STDMETHODIMP get_PFramesPerKeyFrame(LONG* pFramesPerKeyFrame) override;
    STDMETHODIMP put_Quality(double quality) override;
    STDMETHODIMP get_Quality(double* quality) override;
    STDMETHODIMP put_WindowSize(DWORDLONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_WindowSize(DWORDLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetInfo(LPWSTR version, int* versionBytes, LPWSTR description, int* descriptionBytes,
                         LONG* defaultKeyFrameRate, LONG* defaultPFramesPerKey, double* defaultQuality,
                         LONG* capabilities) override;
    STDMETHODIMP OverrideKeyFrame(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP OverrideFrameSize(LONG, LONG) override { return E_NOTIMPL; }
    // CPersistStream
    HRESULT WriteToStream(IStream* pStream) override;
    HRESULT ReadFromStream(IStream* pStream) override;

    // What the tests look at.
    IAMVideoCompression* Compression() { return this; }
    const PictureDesc& InputPicture() const { return m_inputPicture; }
    const VIDEOINFOHEADER2& InputFormat() const { return m_inputFormat; }

private:
    CDVEncoderFilter(LPUNKNOWN pUnk, HRESULT* phr);

    HRESULT PrepareEncodeConversion();
    HRESULT EncodeDvSample(const BYTE* picture, DWORD pictureBytes, BYTE* frame, DWORD frameBytes);

    BYTE m_fieldOrderChange = 0;
    LONG m_inputStride = 0;
    LONG m_resolution = DVDECODERRESOLUTION_720x480;
    LONG m_standard = DVENCODERVIDEOFORMAT_PAL;
    VIDEOINFOHEADER2 m_inputFormat{};
    PictureDesc m_inputPicture{};
    uint32_t m_inputBytes = 0;  // bytes the frame path reads from the input buffer (0: not known)
};

// The settings the base answers for both filters.
static_assert(LONG(DVEncStudioRgb) == CDVFilterBase::kStudioRgb &&
              LONG(DVEncInputStride) == CDVFilterBase::kStride &&
              LONG(DVEncBottomUp) == CDVFilterBase::kBottomUp &&
              LONG(DVEncQuality) == CDVFilterBase::kQuality &&
              LONG(DVEncInputFourcc) == CDVFilterBase::kPictureFourcc &&
              LONG(DVEncInputBitCount) == CDVFilterBase::kPictureBitCount &&
              LONG(DVEncInputFormat) == CDVFilterBase::kPictureFormat &&
              LONG(DVEncInputLayout) == CDVFilterBase::kPictureLayout);
