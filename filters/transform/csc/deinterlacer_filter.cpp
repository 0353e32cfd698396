/*
 * Turns interlaced pictures progressive in place: a source and a destination description of the
 * same geometry point at one buffer, and the scaling library converts between their field orders.
 * In a graph, CheckInputType fills both descriptions from the media type and Transform points them
 * at each sample; outside a graph, Init and Process do the same for a client's buffer. Both routes
 * end in DeinterlacePicture. m_changed is raised whenever a description or the quality changes,
 * and makes ScalePictures initialise the library again before the next picture.
 */
#include "filters/transform/csc/deinterlacer_filter.h"

#include <cstring>
#include <new>

#include "platform/com/objbase.h"
#include "platform/com/ptr.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/guard.h"

namespace oxelcsc {

CUnknown* CDeinterlacerFilter::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
    // The order of the test counts: the entry points are only asked about once the library has
    // been loaded. The handle is created after the object exists, and the destructor closes it.
    return CreateWhenLoaded(LoadImageScaler() && ImageScalerComplete(), phr, [&]() -> CUnknown* {
        auto* filter = new (win32::noted) CDeinterlacerFilter(unk, phr);
        if (filter) filter->m_handle = ImageScaler().create();
        return filter;
    });
}

// The closing true is the in-place base's flag for a transform that modifies its data, since the
// result is written over the input sample.
CDeinterlacerFilter::CDeinterlacerFilter(LPUNKNOWN unk, HRESULT* phr)
    : CVideoSettingsFilter(CLSID_DeIntPropertyPage, unk, phr, "Ardentis Video Deinterlacer", unk,
                          CLSID_VideoDeinterlacer, phr, true) {}

CDeinterlacerFilter::~CDeinterlacerFilter() { ImageScaler().close(m_handle); }

STDMETHODIMP CDeinterlacerFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IVideoScaleDirect) return GetInterface(static_cast<IVideoScaleDirect*>(this), ppv);
    return CVideoSettingsFilter::NonDelegatingQueryInterface(riid, ppv);
}

// m_streaming decides how later calls behave: a new input type is taken dynamically instead of by
// reconnection, and settings are refused while the filter is paused.
HRESULT CDeinterlacerFilter::StartStreaming() {
    m_streaming = 1;
    return S_OK;
}

HRESULT CDeinterlacerFilter::StopStreaming() {
    m_streaming = 0;
    return S_OK;
}

// ---- connection ----

HRESULT CDeinterlacerFilter::CheckInputType(const CMediaType* mt) {
    // Direct use owns the two descriptions, so no graph type may overwrite them until Close ends
    // it.
    if (m_direct) return E_INVALIDARG;
    VIDEOINFOHEADER2 image;
    int32_t format = 0, layout = 0;
    if (FAILED(ClassifyInputType(mt, &image, &format, &layout))) return E_INVALIDARG;
    const int32_t width = PictureWidth(image), height = DescribedHeight(image);
    // With the output already connected, the new picture must also be one the library can bring to
    // the present destination, or the type is refused.
    if (m_pGraph && m_pOutput && m_pOutput->IsConnected()) {
        const PictureDesc candidate{width, height, 0, nullptr, nullptr, nullptr, format, layout,
                                    FieldOrderFromMediaType(mt)};
        if (ImageScaler().check(m_handle, &candidate, &m_destination, LibraryQuality(), nullptr) < 0)
            return E_INVALIDARG;
    }
    // A picture the library cannot deinterlace (too few lines for its fields) would refuse every sample.
    const PictureDesc interlaced{width, height, 0, nullptr, nullptr, nullptr, format, layout, PictureInterlaced};
    PictureDesc progressive = interlaced;
    progressive.fieldOrder = PictureProgressive;
    if (ImageScaler().check(m_handle, &interlaced, &progressive, LibraryQuality(), nullptr) < 0) return E_INVALIDARG;
    // The descriptions are written only after every test has passed, so a refused type leaves the
    // earlier ones intact. The field orders are not touched here.
    for (PictureDesc* d : {&m_source, &m_destination}) {
        d->format = format;
        d->layout = layout;
        d->width = width;
        d->height = height;
        d->stride = StrideOf(image, layout);
    }
    // A stride set earlier through setting 107 gives way to the new type's, and Transform may
    // again follow strides that come with samples.
    m_strideFixed = 0;
    m_crFirst = IsCrFirst(image.bmiHeader.biCompression) ? 1 : 0;
    m_changed = 1;
    // ProposeOutputType builds from the input pin's current type, so the new type must be stored
    // there first.
    if (m_streaming) {
        m_pInput->CurrentMediaType() = *mt;
        ProposeOutputType();
    }
    return S_OK;
}

HRESULT CDeinterlacerFilter::ChangeOutputType(const CMediaType& mt) {
    HRESULT hr = S_OK;
    // A false answer ends the change with whatever result the offer left in hr; only an offer that
    // goes ahead marks a type to be sent with the next sample.
    if (!OfferOutputType(m_pOutput, mt, &hr)) return hr;
    m_outputTypeChanged = 1;
    return hr;
}

HRESULT CDeinterlacerFilter::ProposeOutputType() {
    if (!m_pOutput || !m_pOutput->IsConnected()) return S_OK;
    // Without a graph there is nobody to reconnect the pin, so the call goes on to the dynamic
    // change even when not streaming.
    if (!m_streaming && m_pGraph) return m_pGraph->Reconnect(m_pOutput);
    VIDEOINFOHEADER2 image;
    if (FAILED(ParseVideoFormat(&m_pInput->CurrentMediaType(), &image))) return E_UNEXPECTED;
    const CMediaType& out = m_pOutput->CurrentMediaType();
    CMediaType mt;
    const BITMAPINFOHEADER& b = image.bmiHeader;
    HRESULT hr = BuildVideoType(&mt, *out.Subtype(), image, *out.FormatType() == FORMAT_VideoInfo2, b.biWidth,
                                b.biHeight, b.biSizeImage);
    if (FAILED(hr)) return hr;
    return ChangeOutputType(mt);
}

// ---- samples ----

HRESULT CDeinterlacerFilter::DeinterlacePicture() {
    // One plane order serves both sides because both describe the same buffer. ScalePictures works
    // on copies, so turned heights and placed chroma planes never reach the members.
    return ScalePictures(m_handle, m_source, m_destination, LibraryQuality(), 0, &m_changed, m_crFirst, m_crFirst);
}

HRESULT CDeinterlacerFilter::Transform(IMediaSample* sample) {
    m_source.plane1 = m_source.plane2 = m_destination.plane1 = m_destination.plane2 = nullptr;
    BYTE* p = nullptr;
    HRESULT hr = sample->GetPointer(&p);
    if (FAILED(hr)) return hr;
    m_source.plane0 = m_destination.plane0 = p;
    int32_t stride = 0;
    // A sample's own stride counts only for layouts that are not planar, and only while no client
    // has fixed one. A different stride forces a new initialisation of the library before this
    // picture.
    if (!m_strideFixed && m_destination.layout != PictureLayoutPlanar && SampleTypeStride(sample, &stride)) {
        if (stride != m_destination.stride) m_changed = 1;
        m_source.stride = m_destination.stride = stride;
    }
    AttachChangedType(sample, m_pOutput, &m_outputTypeChanged);
    // Never read or write past the sample: it must hold the picture its description gives. Bytes after it (a
    // writer's chunk larger than the picture) go no further.
    const int32_t bytes = DescriptionBytes(m_source);
    // DescriptionBytes gives 0 for a description the library refuses or a stride shorter than a
    // line, so those pictures stop here as well as samples that are too short.
    if (bytes <= 0 || sample->GetActualDataLength() < bytes) return E_INVALIDARG;
    sample->SetActualDataLength(bytes);
    return DeinterlacePicture();
}

// ---- settings ----

STDMETHODIMP CDeinterlacerFilter::SetValue(LONG id, LONG value) {
    if (SettingsRefused()) return VFW_E_WRONG_STATE;
    // The base class holds this lock while it receives a sample, so a setting cannot change
    // halfway through a picture.
    CAutoLock lock(&m_csReceive);
    switch (id) {
        case 1: {
            // Values outside 0 to 63 fall back to the default: -1 and 64 both become 30, while 0
            // and 63 are kept.
            const int32_t q = value < 0 || value > 63 ? 30 : value;
            if (q == m_quality) return S_OK;
            m_quality = q;
            // Quality is the one setting WriteToStream saves, so it alone marks the filter as
            // needing to be saved.
            SetDirty(TRUE);
            m_changed = 1;
            return S_OK;
        }
        case 101:
        case 102: {
            // The change is tried on a copy, so a refused code leaves both descriptions alone.
            // Plane order is compared too, because two codes can agree in format and layout and
            // differ only there.
            PictureDesc next = m_destination;
            BYTE crFirst = m_crFirst;
            const HRESULT hr = CVideoConvertFilter::SetFourccValue(&next, id, value, &crFirst);
            if (FAILED(hr)) return hr;
            if (next.format == m_destination.format && next.layout == m_destination.layout && crFirst == m_crFirst)
                return S_OK;
            m_crFirst = crFirst;
            m_source.format = m_destination.format = next.format;
            m_source.layout = m_destination.layout = next.layout;
            m_changed = 1;
            return S_OK;
        }
        case 103:
        case 104:
        case 107: {
            int32_t PictureDesc::*word = id == 103 ? &PictureDesc::format
                                         : id == 104 ? &PictureDesc::layout
                                                     : &PictureDesc::stride;
            // Set before the comparison, so that naming the present stride also fixes it against
            // strides carried by samples.
            if (id == 107) m_strideFixed = 1;
            if (m_destination.*word == value && m_source.*word == value) return S_OK;
            m_source.*word = m_destination.*word = value;
            if (id != 107) m_crFirst = 0;  // format codes name no plane order
            m_changed = 1;
            return S_OK;
        }
        case 105: {
            // CheckScalePair refuses widths below 8, so smaller values are raised: 5 and -3 both
            // become 8.
            const int32_t width = value < 8 ? 8 : value;
            if (width == m_destination.width && width == m_source.width) return S_OK;
            m_source.width = m_destination.width = width;
            m_changed = 1;
            return ProposeOutputType();
        }
        case 106: {
            // Small heights are moved out to 8 lines with their sign kept, because a negative
            // height means a bottom-up picture: -5 becomes -8, 0 and 7 become 8, and -480 stays.
            const int32_t height = value >= -7 && value <= -1 ? -8 : value >= 0 && value <= 7 ? 8 : value;
            if (height == m_destination.height && height == m_source.height) return S_OK;
            // Only the orientation changed: the type stays, the next sample is read the other way.
            const bool turned = m_destination.height == -height;
            m_source.height = m_destination.height = height;
            m_changed = 1;
            // Going from 480 to -480 returns at once, while 480 to 240 needs a new output type.
            return turned ? S_OK : ProposeOutputType();
        }
        default: return E_INVALIDARG;
    }
}

// Geometry is read from the destination, which every change here keeps equal to the source. The
// field order comes from the source, the side that is interlaced.
STDMETHODIMP CDeinterlacerFilter::GetValue(LONG id, LONG* value) {
    if (!value) return E_POINTER;
    switch (id) {
        case 1: *value = m_quality; return S_OK;
        case 101:
        case 102: return CVideoConvertFilter::GetFourccValue(m_destination, m_crFirst != 0, id, value);
        case 103: *value = m_destination.format; return S_OK;
        case 104: *value = m_destination.layout; return S_OK;
        case 105: *value = m_destination.width; return S_OK;
        case 106: *value = m_destination.height; return S_OK;
        case 107: *value = m_destination.stride; return S_OK;
        case 112: *value = m_source.fieldOrder; return S_OK;
        default: return E_INVALIDARG;
    }
}

// ---- direct deinterlacing ----

STDMETHODIMP CDeinterlacerFilter::Init(LONG width, LONG height, LONG stride, LONG format, LONG layout, LONG, LONG,
                                       LONG) {
    m_source = PictureDesc{width, height, stride, nullptr, nullptr, nullptr, format, layout, PictureInterlaced};
    m_destination = PictureDesc{width, height, stride, nullptr, nullptr, nullptr, format, layout, PictureProgressive};
    m_changed = 1;
    m_strideFixed = 1;
    m_crFirst = 0;  // format codes name no plane order
    // CheckScalePair skips the library when nothing has changed and no cost is wanted; m_changed
    // was raised above so that this call really asks. Direct mode begins only if the pair is
    // accepted.
    const HRESULT hr = Check(nullptr);
    if (FAILED(hr)) return hr;
    m_direct = 1;
    return S_OK;
}

STDMETHODIMP CDeinterlacerFilter::Check(LONG* cost) {
    return CheckScalePair(m_handle, m_source, m_destination, m_changed != 0, LibraryQuality(), cost);
}

// The buffer must hold the whole picture described to Init, since no length comes with it. The
// result replaces the input.
STDMETHODIMP CDeinterlacerFilter::Process(BYTE* buffer, BYTE*) {
    if (!m_direct) return E_UNEXPECTED;
    m_source.plane0 = m_destination.plane0 = buffer;
    m_source.plane1 = m_source.plane2 = m_destination.plane1 = m_destination.plane2 = nullptr;
    return DeinterlacePicture();
}

// Only the mode ends: the descriptions and the library handle remain, and CheckInputType accepts
// graph types again.
STDMETHODIMP CDeinterlacerFilter::Close() {
    m_direct = 0;
    return S_OK;
}

STDMETHODIMP CDeinterlacerFilter::GetSettings(LONG which, IVideoFilterSettings** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // 0 asks for this filter's settings; any other number goes to the input pin. Either way the
    // caller receives a reference it must release.
    if (which == 0) {
        *out = AddRefSettings();
        return S_OK;
    }
    // The base input pin has no settings of its own.
    if (!m_pInput) return E_UNEXPECTED;
    return m_pInput->QueryInterface(IID_IVideoFilterSettings, reinterpret_cast<void**>(out));
}

// ---- persistence ----

HRESULT CDeinterlacerFilter::WriteToStream(IStream* stream) {
    const HRESULT hr = WriteBytes(stream, &m_quality, 4);
    if (FAILED(hr)) return hr;
    SetDirty(FALSE);
    return S_OK;
}

HRESULT CDeinterlacerFilter::ReadFromStream(IStream* stream) {
    int32_t quality = 0;
    // Read into a local first, so a failed read keeps the present quality. A stored value out of
    // range becomes 30, as in SetValue.
    const HRESULT hr = ReadBytes(stream, &quality, 4);
    if (FAILED(hr)) return hr;
    m_quality = quality < 0 || quality > 63 ? 30 : quality;
    SetDirty(FALSE);
    m_changed = 1;
    return S_OK;
}

}  // namespace oxelcsc
