/*
 * Scales pictures between two descriptions with the image scaling library, and holds the helpers
 * the deinterlacer shares: preparing descriptions, translating field orders, measuring pictures
 * and running the library. In a graph, CheckInputType records the source through the input pin's
 * settings, CheckTransform records the destination, and Transform checks both samples against them
 * before the picture is scaled. The requested output size is kept apart from the destination
 * description, and a zero in it means the source's size. m_changed tells that the library must be
 * initialised again before its next picture.
 */
#include "filters/transform/csc/scaler_filter.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "filters/transform/shared/tonemill.h"
#include "platform/com/objbase.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/guard.h"

namespace oxelcsc {

// ---- shared with the deinterlacer ----

namespace {

// Frame times above this are 25 frames per second or slower; at or below, 30.
constexpr REFERENCE_TIME kFrameTimeBetween25And30 = 366667;
constexpr DWORD kIsInterlaced = 0x1, kOneFieldPerSample = 0x2, kField1First = 0x4;

// Gives null unless the type is video with a complete VIDEOINFOHEADER2 block; the length is
// checked before the cast so that the callers may read every field.
const VIDEOINFOHEADER2* Info2(const AM_MEDIA_TYPE* mt) {
    if (!mt || mt->majortype != MEDIATYPE_Video || mt->formattype != FORMAT_VideoInfo2 || !mt->pbFormat ||
        mt->cbFormat < sizeof(VIDEOINFOHEADER2))
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat);
}

}  // namespace

void PreparePictureDesc(PictureDesc* d, bool crFirst) {
    int32_t bytes = 0;
    // Called for what it does to the description: a stride of 0 is replaced by the format's
    // natural one, which the turn below needs. The byte count is not used.
    ToneMillFrameSize()(d, &bytes);
    // A bottom-up picture is turned by starting at its last line and stepping backwards. With
    // height -480 and stride 1440, plane0 moves on by 479 * 1440 = 689760 bytes, the height
    // becomes 480 and the stride -1440.
    if (d->height < 0) {
        d->height = -d->height;
        d->plane0 += ptrdiff_t(d->height - 1) * d->stride;
        d->stride = -d->stride;
    }
    // Comes last, when height, stride and first plane have their final values.
    PlaceChromaPlanes(d, crFirst);
}

// Gives 0 for progressive video, for single-field samples and for types without the larger header.
// Otherwise the first-field flag is read according to the frame rate: at 400000 (25 frames per
// second) the flag gives 2 and its absence 3, while at 333667 (29.97) the flag gives 3 and its
// absence 2.
int32_t FieldOrderFromMediaType(const AM_MEDIA_TYPE* mt) {
    const VIDEOINFOHEADER2* v = Info2(mt);
    if (!v || !(v->dwInterlaceFlags & kIsInterlaced) || (v->dwInterlaceFlags & kOneFieldPerSample)) return 0;
    const REFERENCE_TIME t = v->AvgTimePerFrame;
    if (v->dwInterlaceFlags & kField1First) return t <= kFrameTimeBetween25And30 ? 3 : 2;
    return t >= kFrameTimeBetween25And30 ? 3 : 2;
}

// The counterpart of FieldOrderFromMediaType. Order 2 at 400000 sets the first-field flag and at
// 333667 leaves it out, and both read back as 2. Order 1 is written like 2, so it does not come
// back as 1. Types without a complete VIDEOINFOHEADER2 are left unchanged.
void SetInterlaceFlags(CMediaType* mt, int32_t fieldOrder) {
    if (!Info2(mt)) return;
    auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(mt->pbFormat);
    const REFERENCE_TIME t = v->AvgTimePerFrame;
    constexpr DWORD kWeave = kIsInterlaced | 0x40, kWeaveField1First = kWeave | kField1First;
    switch (fieldOrder) {
        // Without the interlaced bit this reads back as 0.
        case 0: v->dwInterlaceFlags = kOneFieldPerSample; break;
        case 1:
        case 2: v->dwInterlaceFlags = t > kFrameTimeBetween25And30 ? kWeaveField1First : kWeave; break;
        case 3: v->dwInterlaceFlags = t >= kFrameTimeBetween25And30 ? kWeave : kWeaveField1First; break;
        default: v->dwInterlaceFlags = kWeave; break;
    }
}

// Measures twice on copies: once with stride 0, so the library fills in the shortest stride for a
// line, and once with the given stride. Where the natural stride is 1440, a given 1400 yields 0,
// and callers must treat 0 as a refusal. Negative strides are compared by their size.
int32_t DescriptionBytes(const PictureDesc& d) {
    PictureDesc natural = d;
    natural.stride = 0;
    int32_t bytes = 0, naturalBytes = 0;
    if (ToneMillFrameSize()(&natural, &naturalBytes) != 0 || natural.stride <= 0) return 0;
    PictureDesc given = d;
    if (ToneMillFrameSize()(&given, &bytes) != 0 || std::abs(given.stride) < natural.stride) return 0;
    return bytes;
}

HRESULT CheckScalePair(ISclHandle handle, const PictureDesc& s, const PictureDesc& d, bool changed,
                       int32_t quality, LONG* cost) {
    // An unchanged pair is not put to the library again unless the caller wants the cost.
    if (!changed && !cost) return S_OK;
    // Both sides must share format and layout. The source height has to be at least 8 as it
    // stands, so a negative one is refused; the destination may be bottom-up, so -480 passes and
    // -7 does not.
    if (s.format != d.format || s.layout != d.layout || d.width < 8 || s.width < 8 || s.height < 8 ||
        (d.height < 8 && d.height > -8))
        return E_INVALIDARG;
    return HRESULT(ImageScaler().check(handle, &s, &d, quality, cost));
}

HRESULT ScalePictures(ISclHandle handle, const PictureDesc& s, const PictureDesc& d, int32_t quality,
                      int32_t lowPass, BYTE* changed, bool srcCrFirst, bool dstCrFirst) {
    // Preparing moves pointers and turns signs, so it is done on copies; repeated on the stored
    // descriptions it would start from values already turned.
    PictureDesc src = s, dst = d;
    PreparePictureDesc(&src, srcCrFirst);
    PreparePictureDesc(&dst, dstCrFirst);
    if (*changed) {
        const int32_t r = ImageScaler().init(handle, &src, &dst, quality, lowPass);
        *changed = r < 0 ? 1 : 0;
        // A failed initialisation leaves the changed mark up, so the next picture tries again
        // instead of scaling with a handle that was not set up.
        if (r < 0) return HRESULT(r);
    }
    const HRESULT hr = HRESULT(ImageScaler().scale(handle, &src, &dst));
    // Uses the prepared copy, whose stride and planes are filled in, and runs only when the
    // library has produced a picture.
    if (SUCCEEDED(hr)) ClearLinePadding(dst);
    return hr;
}

// ---- the scaler ----

CUnknown* CImageScalerFilter::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
    return CreateWhenLoaded(LoadImageScaler() && ImageScalerComplete(), phr, [&]() -> CUnknown* {
        auto* filter = new (win32::noted) CImageScalerFilter(unk, phr);
        if (filter) filter->m_handle = ImageScaler().create();
        return filter;
    });
}

CImageScalerFilter::CImageScalerFilter(LPUNKNOWN unk, HRESULT* phr)
    : CVideoSettingsFilter(CLSID_ISclPropertyPage, unk, phr, "Ardentis Image Scaler", unk, CLSID_ImageScaler) {
    // Starting values only: CheckInputType replaces the source's order, and setting 112 or a
    // loaded stream the destination's.
    m_source.fieldOrder = PictureInterlaced;
    m_destination.fieldOrder = PictureInterlaced;
}

CImageScalerFilter::~CImageScalerFilter() { ImageScaler().close(m_handle); }

STDMETHODIMP CImageScalerFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IVideoScaleDirect) return GetInterface(static_cast<IVideoScaleDirect*>(this), ppv);
    return CVideoSettingsFilter::NonDelegatingQueryInterface(riid, ppv);
}

// ---- connection ----

HRESULT CImageScalerFilter::CheckInputType(const CMediaType* mt) {
    if (m_direct) return E_INVALIDARG;
    VIDEOINFOHEADER2 image;
    int32_t format = 0, layout = 0;
    if (FAILED(ClassifyInputType(mt, &image, &format, &layout))) return E_INVALIDARG;
    const int32_t fieldOrder = FieldOrderFromMediaType(mt);
    const BITMAPINFOHEADER& b = image.bmiHeader;
    const int32_t height = RecordHeight(b.biCompression, b.biHeight, b.biHeight);
    // Once the output is connected, the new input must be scalable to the size asked for, where 0
    // stands for the input's own size. The library's refusal refuses the type before anything is
    // stored.
    if (m_pGraph && m_pOutput && m_pOutput->IsConnected()) {
        const PictureDesc src{b.biWidth, height, 0, nullptr, nullptr, nullptr, format, layout, fieldOrder};
        PictureDesc dst = src;
        dst.width = m_outWidth ? m_outWidth : b.biWidth;
        dst.height = m_outHeight ? m_outHeight : height;
        if (ImageScaler().check(m_handle, &src, &dst, LibraryQuality(), nullptr) < 0) return E_INVALIDARG;
    }
    // The base class creates its pins on first request, so this must succeed before m_pInput is
    // used.
    if (!GetPin(0)) return E_OUTOFMEMORY;
    auto* pin = static_cast<CVideoConvertInputPin*>(m_pInput);
    pin->SetValue(103, format);
    pin->SetValue(104, layout);
    pin->SetValue(105, PictureWidth(image));
    pin->SetValue(106, DescribedHeight(image));
    pin->SetValue(107, StrideOf(image, layout));
    // Written after the pin's stride and format settings, so that the type's own values stand: its
    // stride is not held as fixed, and its code decides the plane order.
    m_sourceStrideFixed = 0;
    m_sourceCrFirst = IsCrFirst(b.biCompression) ? 1 : 0;
    pin->SetValue(112, fieldOrder);
    // A proposed output type is built from the input pin's current type, so the new one must be in
    // place before ProposeOutputType runs.
    if (m_streaming) m_pInput->CurrentMediaType() = *mt;
    return ProposeOutputType();
}

// Offers four types in the input's subtype: even positions use the VIDEOINFOHEADER2 block, odd
// ones the shorter header. The call also stores the resulting size in the destination description.
// It needs a connected input, because everything else in the type is copied from there.
HRESULT CImageScalerFilter::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) return E_INVALIDARG;
    if (position > 3) return VFW_S_NO_MORE_ITEMS;
    VIDEOINFOHEADER2 image;
    if (!m_pInput || !m_pInput->IsConnected() || FAILED(ParseVideoFormat(&m_pInput->CurrentMediaType(), &image)))
        return E_INVALIDARG;
    m_destination.width = m_outWidth ? m_outWidth : m_source.width;
    m_destination.height = m_outHeight ? m_outHeight : m_source.height;
    // The type carries the picture's size, written top-down (an RGB type says so by its sign); bottom-up output
    // is the filter's setting, not the type's (CheckTransform turns the height around again).
    const int32_t width = m_destination.width, height = std::abs(m_destination.height);
    image.bmiHeader.biWidth = width;
    image.bmiHeader.biHeight = TopDownTypeHeight(image.bmiHeader.biCompression, height);
    const GUID subtype = *m_pInput->CurrentMediaType().Subtype();
    const bool info2 = position == 0 || position == 2;
    // Positions 2 and 3 name the format at any size: no rectangle, variable-size samples.
    const HRESULT hr = position < 2 ? BuildVideoType(mt, subtype, image, info2, width, height)
                                    : BuildVideoType(mt, subtype, image, info2, 0, 0, 0);
    if (FAILED(hr)) return hr;
    // Has an effect only on the even positions, since the shorter header has no field flags.
    SetInterlaceFlags(mt, m_destination.fieldOrder);
    return S_OK;
}

// The input type is not looked at: m_source already describes it, so CheckInputType must have
// accepted the input first. The destination is overwritten only after the library has agreed to
// the pair.
HRESULT CImageScalerFilter::CheckTransform(const CMediaType*, const CMediaType* out) {
    VIDEOINFOHEADER2 image;
    if (m_direct || FAILED(ParseVideoFormat(out, &image))) return E_INVALIDARG;
    const BITMAPINFOHEADER& b = image.bmiHeader;
    int32_t format = 0, layout = 0;
    if (FAILED(FourccToPictureFormat(b.biCompression, b.biBitCount, &format, &layout))) return E_INVALIDARG;
    const PictureDesc candidate{b.biWidth, RecordHeight(b.biCompression, b.biHeight, b.biHeight), 0, nullptr, nullptr, nullptr,
                                format, layout, m_destination.fieldOrder};
    if (ImageScaler().check(m_handle, &m_source, &candidate, LibraryQuality(), nullptr) < 0) return E_INVALIDARG;
    m_destination.format = format;
    m_destination.layout = layout;
    // A type that gives no width or height takes the source's.
    m_destination.width = PictureWidth(image) ? PictureWidth(image) : m_source.width;
    m_destination.height = DescribedHeight(image) ? DescribedHeight(image) : m_source.height;
    // The type is written top-down, so the requested orientation is restored here: with an output
    // height of -480, a type of 480 lines gives a destination height of -480, which
    // PreparePictureDesc later turns.
    if (m_outHeight < 0) m_destination.height = -m_destination.height;
    m_destination.stride = StrideOf(image, layout);
    m_destinationStrideFixed = 0;
    m_destinationCrFirst = IsCrFirst(b.biCompression) ? 1 : 0;
    m_changed = 1;
    return S_OK;
}

HRESULT CImageScalerFilter::BuildProposedType(CMediaType* mt) {
    // Positions 0 and 1 differ only in the header block, so this keeps the kind the connected
    // output already uses. The output must be connected.
    return GetMediaType(*m_pOutput->CurrentMediaType().FormatType() == FORMAT_VideoInfo2 ? 0 : 1, mt);
}

// ---- samples ----

HRESULT CImageScalerFilter::Transform(IMediaSample* in, IMediaSample* out) {
    HRESULT hr = PrepareSample(in, out, true);
    if (FAILED(hr)) return hr;
    // Never read or write past the samples: both must hold the pictures their descriptions give.
    const int32_t srcBytes = DescriptionBytes(m_source), dstBytes = DescriptionBytes(m_destination);
    // The input is measured by the data it holds, the output by its capacity, because nothing has
    // been written to it yet.
    if (srcBytes <= 0 || in->GetActualDataLength() < srcBytes || dstBytes <= 0 || out->GetSize() < dstBytes)
        return E_INVALIDARG;
    return PictureWork();
}

// ---- settings ----

STDMETHODIMP CImageScalerFilter::SetValue(LONG id, LONG value) {
    if (SettingsRefused()) return VFW_E_WRONG_STATE;
    CAutoLock lock(&m_csReceive);
    // Quality and low pass leave through the common end, which marks the filter for saving and the
    // library for a new start; the other settings return from their own cases.
    switch (id) {
        case 1: {
            // Brought into range before the comparison, so sending 99 twice changes nothing the
            // second time.
            const int32_t q = value < 0 || value > 63 ? 30 : value;
            if (q == m_quality) return S_OK;
            m_quality = q;
            break;
        }
        case 2: {
            // Any nonzero value is stored as 1, so 1 followed by 5 is no change.
            const BYTE v = value ? 1 : 0;
            if (v == m_lowPass) return S_OK;
            m_lowPass = v;
            break;
        }
        case 101:
        case 102: {
            PictureDesc next = m_destination;
            BYTE crFirst = m_destinationCrFirst;
            const HRESULT hr = SetFourccValue(&next, id, value, &crFirst);
            if (FAILED(hr)) return hr;
            if (next.format == m_destination.format && next.layout == m_destination.layout &&
                crFirst == m_destinationCrFirst)
                return S_OK;
            m_destination = next;
            m_destinationCrFirst = crFirst;
            m_changed = 1;
            return S_OK;
        }
        case 103:
        case 104: {
            int32_t& word = id == 103 ? m_destination.format : m_destination.layout;
            if (word == value) return S_OK;
            word = value;
            m_destinationCrFirst = 0;  // format codes name no plane order
            // The old stride belonged to the old format. At 0 the library works out the natural
            // one, unless a client has fixed a stride.
            if (!m_destinationStrideFixed) m_destination.stride = 0;
            m_changed = 1;
            return S_OK;
        }
        case 105: {
            if (value == m_outWidth) return S_OK;
            m_outWidth = value;
            // The setting keeps the 0 while the description gets a real width; GetMediaType
            // applies the same rule again when the source changes.
            m_destination.width = value ? value : m_source.width;
            if (!m_destinationStrideFixed) m_destination.stride = 0;
            SetDirty(TRUE);
            m_changed = 1;
            return ProposeOutputType();
        }
        case 106: {
            if (value == m_outHeight) return S_OK;
            // Only the orientation changed: the type stays, the next sample is written the other way.
            const bool turned = value == -m_outHeight;
            // The raw value is kept with its sign, since CheckTransform reads the orientation from
            // it.
            m_outHeight = value;
            m_destination.height = value ? value : m_source.height;
            SetDirty(TRUE);
            m_changed = 1;
            return turned ? S_OK : ProposeOutputType();
        }
        case 107: {
            if (value == m_destination.stride) return S_OK;
            m_destination.stride = value;
            // From now on changes of format and width leave this stride alone, until
            // CheckTransform accepts a new type.
            m_destinationStrideFixed = 1;
            m_changed = 1;
            return S_OK;
        }
        case 112:
            // A new field order reaches the library through the next type; it needs no new tables.
            if (value >= 0 && value <= 3) m_destination.fieldOrder = value;
            // An order outside 0 to 3 is ignored and still answered with success.
            return S_OK;
        default: return E_INVALIDARG;
    }
    SetDirty(TRUE);
    m_changed = 1;
    return S_OK;
}

STDMETHODIMP CImageScalerFilter::GetValue(LONG id, LONG* value) {
    if (!value) return E_POINTER;
    switch (id) {
        case 1: *value = m_quality; return S_OK;
        case 2: *value = m_lowPass; return S_OK;
        case 101:
        case 102: return GetFourccValue(m_destination, m_destinationCrFirst, id, value);
        case 103: *value = m_destination.format; return S_OK;
        case 104: *value = m_destination.layout; return S_OK;
        // Width and height report the setting, not the picture: 0 means the output follows the
        // source.
        case 105: *value = m_outWidth; return S_OK;
        case 106: *value = m_outHeight; return S_OK;
        case 107: *value = m_destination.stride; return S_OK;
        case 112: *value = m_destination.fieldOrder; return S_OK;
        default: return E_INVALIDARG;
    }
}

// ---- direct scaling ----

STDMETHODIMP CImageScalerFilter::Init(LONG srcWidth, LONG srcHeight, LONG srcStride, LONG format, LONG layout,
                                      LONG dstWidth, LONG dstHeight, LONG dstStride) {
    m_outWidth = dstWidth;
    m_outHeight = dstHeight;
    m_sourceCrFirst = m_destinationCrFirst = 0;  // format codes name no plane order
    // Both sides get the same format and layout, as CheckScalePair demands, so direct use changes
    // size but never format.
    return OpenDirect(PictureDesc{srcWidth, srcHeight, srcStride, nullptr, nullptr, nullptr, format, layout, 1},
                      PictureDesc{dstWidth, dstHeight, dstStride, nullptr, nullptr, nullptr, format, layout, 1});
}

STDMETHODIMP CImageScalerFilter::Check(LONG* cost) {
    return CheckScalePair(m_handle, m_source, m_destination, m_changed != 0, LibraryQuality(), cost);
}

// ---- persistence ----

HRESULT CImageScalerFilter::WriteToStream(IStream* stream) {
    // Writes 17 bytes: one for low pass, then four each for quality, field order, width and
    // height. ReadFromStream relies on this order and these widths, so a change here must be made
    // there too.
    HRESULT hr;
    if (FAILED(hr = WriteBytes(stream, &m_lowPass, 1))) return hr;
    if (FAILED(hr = WriteBytes(stream, &m_quality, 4))) return hr;
    if (FAILED(hr = WriteBytes(stream, &m_destination.fieldOrder, 4))) return hr;
    if (FAILED(hr = WriteBytes(stream, &m_outWidth, 4))) return hr;
    if (FAILED(hr = WriteBytes(stream, &m_outHeight, 4))) return hr;
    SetDirty(FALSE);
    return S_OK;
}

HRESULT CImageScalerFilter::ReadFromStream(IStream* stream) {
    BYTE lowPass = 0;
    int32_t quality = 0, fieldOrder = 0, width = 0, height = 0;
    HRESULT hr;
    if (FAILED(hr = ReadBytes(stream, &lowPass, 1))) return hr;
    if (FAILED(hr = ReadBytes(stream, &quality, 4))) return hr;
    if (FAILED(hr = ReadBytes(stream, &fieldOrder, 4))) return hr;
    if (FAILED(hr = ReadBytes(stream, &width, 4))) return hr;
    if (FAILED(hr = ReadBytes(stream, &height, 4))) return hr;
    // Nothing is stored until all five reads have succeeded, so a stream that breaks off leaves
    // the present settings whole.
    m_lowPass = lowPass;
    m_quality = quality < 0 || quality > 63 ? 30 : quality;
    // An order out of range becomes 0, and a quality out of range 30. Width and height are taken
    // as they come, with 0 and negative values keeping their meaning.
    m_destination.fieldOrder = fieldOrder < 0 || fieldOrder > 3 ? 0 : fieldOrder;
    m_outWidth = width;
    m_outHeight = height;
    SetDirty(FALSE);
    // The loaded quality and low pass reach the library only through a new initialisation.
    m_changed = 1;
    return S_OK;
}

}  // namespace oxelcsc
