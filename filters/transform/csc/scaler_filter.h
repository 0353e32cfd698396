// "Ardentis Image Scaler": video scaled to a size a client sets (or left at the input size) in the same
// pixel format, optionally written bottom-up, with the field order changed on the way where asked; the
// pixel work is the image scaling library's, one handle per filter. Also what the deinterlacer shares: the
// preparation of picture descriptions for the library and the field order <-> interlace flags mapping.
#pragma once

#include "filters/transform/csc/scale_interfaces.h"
#include "filters/transform/csc/scaler_library.h"
#include "filters/transform/csc/video_filter.h"
#include "filters/transform/shared/settings_filter.h"

namespace oxelcsc {

// Quality travels as 0..63 in the filters and as quality x 158 to the library.
inline constexpr int32_t kScalerQualityScale = 158;

// A description made ready for the library: its stride filled in, a bottom-up picture turned into a
// top-down one that starts at its last line with a negative stride, and the chroma planes of a planar
// picture placed after the luma plane where not given (Cr first for a YV12 picture: `crFirst`).
void PreparePictureDesc(PictureDesc* d, bool crFirst = false);
// The field order a video type states: 0 unless a VIDEOINFOHEADER2 block says interlaced with both fields
// in a sample; then 2 or 3 by which field comes first, read against the frame time.
int32_t FieldOrderFromMediaType(const AM_MEDIA_TYPE* mt);
// The interlace flags of a VIDEOINFOHEADER2 type for a field order (other types are left alone).
void SetInterlaceFlags(CMediaType* mt, int32_t fieldOrder);
// The bytes a prepared-to-be description needs in its buffer (0 when it describes no picture), and
// whether its stride leaves room for a line.
int32_t DescriptionBytes(const PictureDesc& d);
// A direct-mode pair as the library checks it: one format and layout, at least 8 x 8 on both sides (the
// destination may be bottom-up); nothing to check while the pair is unchanged and no cost is asked for.
HRESULT CheckScalePair(ISclHandle handle, const PictureDesc& s, const PictureDesc& d, bool changed,
                       int32_t quality, LONG* cost);
// Both descriptions prepared for the library, its tables made again while `*changed` (cleared once they
// are), and the picture scaled. A YV12 side names its planes Cr first.
HRESULT ScalePictures(ISclHandle handle, const PictureDesc& s, const PictureDesc& d, int32_t quality,
                      int32_t lowPass, BYTE* changed, bool srcCrFirst, bool dstCrFirst);

class CImageScalerFilter : public CVideoSettingsFilter<CVideoConvertFilter>, public IVideoScaleDirect {
public:
    // Fails with E_OUTOFMEMORY (no object) unless both outside libraries and every entry point are there.
    static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);
    ~CImageScalerFilter() override;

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
    // IVideoScaleDirect
    STDMETHODIMP Init(LONG srcWidth, LONG srcHeight, LONG srcStride, LONG format, LONG layout, LONG dstWidth,
                      LONG dstHeight, LONG dstStride) override;
    STDMETHODIMP Check(LONG* cost) override;
    STDMETHODIMP Process(BYTE* src, BYTE* dst) override { return ProcessDirect(src, dst); }
    STDMETHODIMP Close() override { return CloseDirect(); }
    STDMETHODIMP GetSettings(LONG which, IVideoFilterSettings** out) override {
        return CVideoConvertFilter::GetSettings(DWORD(which), out);
    }
    // CPersistStream
    HRESULT WriteToStream(IStream* stream) override;
    HRESULT ReadFromStream(IStream* stream) override;
    int SizeMax() override { return 29; }

    // What the tests look at.
    bool DirectMode() const { return m_direct != 0; }
    ISclHandle Handle() const { return m_handle; }

protected:
    HRESULT BuildProposedType(CMediaType* mt) override;
    IVideoFilterSettings* OwnSettings() override { return AddRefSettings(); }
    bool SourceFieldOrderSetting() const override { return true; }
    HRESULT CheckPictures() override { return Check(nullptr); }
    HRESULT PictureWork() override {
        return ScalePictures(m_handle, m_source, m_destination, LibraryQuality(), m_lowPass, &m_changed,
                             m_sourceCrFirst, m_destinationCrFirst);
    }

private:
    CImageScalerFilter(LPUNKNOWN unk, HRESULT* phr);
    int32_t LibraryQuality() const { return m_quality * kScalerQualityScale; }

    int32_t m_quality = 30;
    int32_t m_outWidth = 0;
    int32_t m_outHeight = 0;
    BYTE m_lowPass = 0;
    ISclHandle m_handle = nullptr;
};

}  // namespace oxelcsc
