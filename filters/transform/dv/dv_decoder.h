// "Ardentis DV Decoder": DV frames ("dvsd", "dv25", "dv50"; 720 wide, 625/50 or 525/60) in, one
// uncompressed picture per frame out at full, half, quarter or eighth size. The DV decoder library
// decodes; at full size and quality 44 or more it may decode into the stream's native planar format
// and convert that with the colour-conversion library. Under "dvsd" each frame's own header says
// whether it is DV25, DVCPRO25 or DVCPRO50, since many writers tag every DV stream so.
//
// Orientation: every output is written top-down (the first line of the buffer is the top of the picture);
// the offered RGB types say so by a negative biHeight, as a DIB does. An output type stored bottom-up (RGB
// under a positive height, any other format under a negative one) is written bottom-up, and the BottomUp
// setting turns the output around once more.
#pragma once

#include "filters/transform/dv/dv_filter.h"

// Settings ids of IVideoFilterSettings on the decoder.
enum DVDecoderSetting : LONG {
    DVDecResolution = 0,       // 1000 full .. 1003 DC only
    DVDecStudioRgb = 1,
    DVDecOutputStride = 2,     // bytes; fixes the stride
    DVDecBottomUp = 3,
    DVDecQuality = 4,          // 0..63
    DVDecFourcc = 5,           // "dvsd", "dv25" or "dv50"
    DVDecOutputFourcc = 6,     // the output format's biCompression
    DVDecOutputBitCount = 7,
    DVDecOutputFormat = 8,     // PictureFormat of ids 6 and 7
    DVDecOutputLayout = 9,     // PictureLayout of ids 6 and 7
    DVDecAlpha = 101,
    DVDecDefaultOutput = 1001, // "YUY2", 32, 24, "UYVY", 25 (ARGB), "YUVA", or a native FOURCC
};

class CDVDecoderFilter : public CDVFilterBase, public IIPDVDec, public IDVFrameDecoder {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CDVDecoderFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // CTransformFilter
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
    HRESULT StartStreaming() override;
    // Passed on once a picture was delivered; a stream whose every frame was skipped ends in an error event.
    HRESULT EndOfStream() override;

    // IIPDVDec
    STDMETHODIMP get_IPDisplay(int* displayPix) override;
    STDMETHODIMP put_IPDisplay(int displayPix) override;
    // IVideoFilterSettings
    STDMETHODIMP SetValue(LONG id, LONG value) override;
    STDMETHODIMP GetValue(LONG id, LONG* value) override;
    // IDVFrameDecoder
    STDMETHODIMP_(BOOL) OpenDirect(const DVDirectDecodeSetup* setup, DVDirectResult* result) override;
    STDMETHODIMP_(BOOL) ProcessFrame(const BYTE* frame, DWORD frameBytes, BYTE* picture, DWORD pictureBytes,
                                     DVDirectResult* result) override;
    STDMETHODIMP_(BOOL) CloseDirect(DVDirectResult* result) override;
    // CPersistStream
    HRESULT WriteToStream(IStream* pStream) override;
    HRESULT ReadFromStream(IStream* pStream) override;

    // What the tests look at.
    const VIDEOINFOHEADER2& OutputFormat() const { return m_outputFormat; }

private:
    CDVDecoderFilter(LPUNKNOWN pUnk, HRESULT* phr);

    // The native output FOURCC of the stream ("P420", "P411" or "P422").
    uint32_t NativeFourcc(REFERENCE_TIME frameTime) const;
    // Picture size divisor of the resolution (1, 2, 4, 8), and the codec's scale property (1, 2, 4).
    int32_t Divisor() const;
    int32_t CodecScale() const;
    void PrepareConversion();
    // kUnreadableFrame for a frame that is not a whole DV frame of the stream's standard.
    HRESULT DecodeDvSample(const BYTE* frame, DWORD frameBytes, BYTE* picture, DWORD pictureBytes);
    static constexpr HRESULT kUnreadableFrame = VFW_E_INVALIDMEDIATYPE;

    LONG m_resolution = DVDECODERRESOLUTION_720x480;
    LONG m_alpha = 255;
    LONG m_outputStride = 0;
    LONG m_defaultIndex = 0;
    VIDEOINFOHEADER2 m_outputFormat{};
    PictureDesc m_outputPicture{};
    uint32_t m_outputBytes = 0;  // bytes the frame path writes into the output buffer (0: not known)
    uint32_t m_frameFourcc = dvbox::kFourccDvsd;  // of the frames in force: the type's, or under "dvsd" the frames' own
    bool m_formatRefused = false;  // the codec refused the output format for the frame type in force
    uint32_t m_picturesOut = 0;  // since streaming started
};

// The settings the base answers for both filters.
static_assert(LONG(DVDecStudioRgb) == CDVFilterBase::kStudioRgb &&
              LONG(DVDecOutputStride) == CDVFilterBase::kStride &&
              LONG(DVDecBottomUp) == CDVFilterBase::kBottomUp &&
              LONG(DVDecQuality) == CDVFilterBase::kQuality &&
              LONG(DVDecOutputFourcc) == CDVFilterBase::kPictureFourcc &&
              LONG(DVDecOutputBitCount) == CDVFilterBase::kPictureBitCount &&
              LONG(DVDecOutputFormat) == CDVFilterBase::kPictureFormat &&
              LONG(DVDecOutputLayout) == CDVFilterBase::kPictureLayout);
