/*
 * Keeps a source and a destination picture description for a transform filter and brings both up
 * to date before the derived class does the picture work. Settings on the input pin edit the
 * source description and raise m_changed when something differs. A new output type passes through
 * ProposeOutputType, ChangeOutputType and OfferOutputType, and a flag left behind makes
 * PrepareSample attach that type to the next output sample. Each sample then supplies the buffer
 * pointers and, unless a stride was fixed, the strides. Direct mode skips samples: OpenDirect must
 * succeed before ProcessDirect will run.
 */
#include "filters/transform/csc/video_filter.h"

#include <cstring>
#include <new>

#include "platform/com/ptr.h"
#include "platform/win32/guard.h"

namespace oxelcsc {

// ---- input pin ----

CVideoConvertInputPin::CVideoConvertInputPin(CVideoConvertFilter* filter, HRESULT* phr)
    : CTransformInputPin("Video convert input pin", filter, phr, u"In"), m_filter(filter) {}

// The casts matter because the pin has two base classes: each interface must be handed out through
// its own base subobject.
STDMETHODIMP CVideoConvertInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IVideoFilterSettings) return GetInterface(static_cast<IVideoFilterSettings*>(this), ppv);
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CTransformInputPin::NonDelegatingQueryInterface(riid, ppv);
}

namespace {

// SetValue and GetValue both check the id here first, so the last branch in each can only mean
// 112.
bool SourceId(LONG id, bool fieldOrder) { return (id >= 101 && id <= 107) || (fieldOrder && id == 112); }

}  // namespace

// Edits a copy of the source description and commits it at the end, so a refused FOURCC or bit
// count leaves the filter's state as it was.
STDMETHODIMP CVideoConvertInputPin::SetValue(LONG id, LONG value) {
    CVideoConvertFilter* f = m_filter;
    if (!SourceId(id, f->SourceFieldOrderSetting())) return E_INVALIDARG;
    PictureDesc& d = f->m_source;
    PictureDesc next = d;
    BYTE crFirst = f->m_sourceCrFirst;
    if (id == 101 || id == 102) {
        const HRESULT hr = CVideoConvertFilter::SetFourccValue(&next, id, value, &crFirst);
        if (FAILED(hr)) return hr;
    } else {
        // Format codes name no plane order.
        if (id == 103 || id == 104) crFirst = 0;
        int32_t* word = id == 103   ? &next.format
                        : id == 104 ? &next.layout
                        : id == 105 ? &next.width
                        : id == 106 ? &next.height
                        : id == 107 ? &next.stride
                                    : &next.fieldOrder;
        *word = value;
    }
    // Set even when the value equals the present stride: from here on PrepareSample no longer
    // takes the source stride from the samples' media types.
    if (id == 107) f->m_sourceStrideFixed = 1;
    // The plane order is compared separately because it lives outside PictureDesc; switching
    // between P420 and YV12 may change nothing else.
    if (std::memcmp(&next, &d, sizeof d) != 0 || crFirst != f->m_sourceCrFirst) {
        d = next;
        f->m_sourceCrFirst = crFirst;
        f->m_changed = 1;
    }
    return S_OK;
}

STDMETHODIMP CVideoConvertInputPin::GetValue(LONG id, LONG* value) {
    if (!value) return E_POINTER;
    CVideoConvertFilter* f = m_filter;
    if (!SourceId(id, f->SourceFieldOrderSetting())) return E_INVALIDARG;
    const PictureDesc& d = f->m_source;
    switch (id) {
        case 101:
        case 102: return CVideoConvertFilter::GetFourccValue(d, f->m_sourceCrFirst, id, value);
        case 103: *value = d.format; break;
        case 104: *value = d.layout; break;
        case 105: *value = d.width; break;
        case 106: *value = d.height; break;
        case 107: *value = d.stride; break;
        default: *value = d.fieldOrder; break;
    }
    return S_OK;
}

// ---- filter ----

CVideoConvertFilter::CVideoConvertFilter(LPCTSTR name, LPUNKNOWN unk, REFCLSID clsid)
    : CTransformFilter(name, unk, clsid) {}

// The test of m_pInput stands for both pins, so the two must exist together or not at all.
CBasePin* CVideoConvertFilter::GetPin(int n) {
    if (!m_pInput) {
        HRESULT hr = S_OK;
        m_pInput = new (win32::noted) CVideoConvertInputPin(this, &hr);
        if (!m_pInput) return nullptr;
        m_pOutput = new (win32::noted) CTransformOutputPin("Video convert output pin", this, &hr, u"Out");
        if (!m_pOutput) {
            // Removing the input pin again lets the next call retry both instead of finding an
            // input without an output.
            delete m_pInput;
            m_pInput = nullptr;
            return nullptr;
        }
    }
    if (n == 0) return m_pInput;
    if (n == 1) return m_pOutput;
    return nullptr;
}

// Takes the buffer size from the output pin's current type, so that type must be set first.
// ChangeOutputType relies on this when it calls here after OfferOutputType has stored the new
// type.
HRESULT CVideoConvertFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
    if (!allocator || !properties || !m_pOutput) return E_POINTER;
    if (properties->cBuffers < 4) properties->cBuffers = 4;
    if (properties->cbAlign < 1) properties->cbAlign = 1;
    properties->cbBuffer = LONG(m_pOutput->CurrentMediaType().GetSampleSize());
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(properties, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may succeed and still grant less than was asked, so the granted values are
    // checked too.
    if (actual.cBuffers < properties->cBuffers || actual.cbBuffer < properties->cbBuffer) return E_INVALIDARG;
    return S_OK;
}

HRESULT CVideoConvertFilter::StartStreaming() {
    m_streaming = 1;
    return S_OK;
}

HRESULT CVideoConvertFilter::StopStreaming() {
    m_streaming = 0;
    return S_OK;
}

// Callers must test the returned bool and not just FAILED(*hr): QueryAccept refuses with S_FALSE,
// which is a success code.
bool OfferOutputType(CBasePin* output, const CMediaType& mt, HRESULT* hr) {
    if (!output || !output->IsConnected()) {
        *hr = VFW_E_NOT_CONNECTED;
        return false;
    }
    IPin* downstream = output->GetConnected();
    bool accepted = false;
    com::Ptr<IPinConnection> dynamic;
    if (SUCCEEDED(downstream->QueryInterface(IID_IPinConnection, dynamic.PutVoid())) && dynamic &&
        dynamic->DynamicQueryAccept(&mt) == S_OK)
        accepted = true;
    if (!accepted) {
        *hr = downstream->QueryAccept(&mt);
        if (*hr != S_OK) return false;
    }
    // A downstream pin that accepted the type but then refuses the connection keeps the old one: say so.
    *hr = downstream->ReceiveConnection(output, &mt);
    // The output pin stores the type only after the downstream pin has received it, so a refusal
    // here leaves the output's own type untouched.
    if (FAILED(*hr)) return false;
    *hr = output->SetMediaType(&mt);
    return SUCCEEDED(*hr);
}

void AttachChangedType(IMediaSample* sample, CBasePin* output, BYTE* changed) {
    if (!*changed) return;
    // If the copy cannot be allocated the flag stays set, and the next sample tries again.
    if (AM_MEDIA_TYPE* copy = CreateMediaType(&output->CurrentMediaType())) {
        sample->SetMediaType(copy);
        // The copy is freed at once, which relies on the sample having taken its own in
        // SetMediaType.
        DeleteMediaType(copy);
        *changed = 0;
    }
}

bool SampleTypeStride(IMediaSample* sample, int32_t* stride) {
    AM_MEDIA_TYPE* mt = nullptr;
    // A sample without a type change answers S_FALSE and gives no type; the caller then keeps the
    // stride it has.
    if (sample->GetMediaType(&mt) != S_OK || !mt) return false;
    VIDEOINFOHEADER2 image;
    const bool parsed = SUCCEEDED(ParseVideoFormat(mt, &image));
    // ParseVideoFormat has refused a zero biHeight, so the division is defined. For 640x480 at 24
    // bits, 921600 / 480 gives 1920; a biHeight of -480 gives -1920, which becomes 1920 as well.
    if (parsed) {
        *stride = int32_t(image.bmiHeader.biSizeImage) / image.bmiHeader.biHeight;
        if (*stride < 0) *stride = -*stride;
    }
    DeleteMediaType(mt);
    return parsed;
}

HRESULT CVideoConvertFilter::ChangeOutputType(const CMediaType& mt) {
    HRESULT hr = S_OK;
    if (!OfferOutputType(m_pOutput, mt, &hr)) return hr;
    IPin* downstream = m_pOutput->GetConnected();
    com::Ptr<IMemInputPin> input;
    if (FAILED(downstream->QueryInterface(IID_IMemInputPin, input.PutVoid())) || !input) return hr;
    // AttachChangedType reads this flag from PrepareSample and clears it once a sample carries the
    // type.
    m_outputTypeChanged = 1;
    com::Ptr<IMemAllocator> allocator;
    if (FAILED(input->GetAllocator(allocator.Put())) || !allocator) return hr;
    ALLOCATOR_PROPERTIES wanted{}, current{};
    input->GetAllocatorRequirements(&wanted);
    allocator->GetProperties(&current);
    // Buffers are only ever grown. Going from 640x480 YUY2 (614400 bytes) to RGB32 (1228800 bytes)
    // needs new ones, while the opposite change keeps the larger buffers.
    if (current.cbBuffer < LONG(mt.GetSampleSize())) {
        if (wanted.cbAlign == 0) wanted.cbAlign = 1;
        // An allocator refuses new properties while it is committed, so it is decommitted first.
        hr = allocator->Decommit();
        if (SUCCEEDED(hr)) hr = DecideBufferSize(allocator.Get(), &wanted);
        hr = allocator->Commit();
        hr = input->NotifyAllocator(allocator.Get(), FALSE);
    }
    return hr;
}

HRESULT CVideoConvertFilter::ProposeOutputType() {
    if (!m_pOutput || !m_pOutput->IsConnected()) return S_OK;
    // Without a graph there is nobody to reconnect the pin, so a stopped filter then takes the
    // in-place change below.
    if (!m_streaming && m_pGraph) return m_pGraph->Reconnect(m_pOutput);
    CMediaType mt;
    const HRESULT hr = BuildProposedType(&mt);
    if (FAILED(hr)) return hr;
    return ChangeOutputType(mt);
}

HRESULT CVideoConvertFilter::GetSettings(DWORD which, IVideoFilterSettings** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (which == 0) {
        *out = OwnSettings();
        return S_OK;
    }
    // The input pin does not exist until GetPin has been called once.
    if (!m_pInput) return E_UNEXPECTED;
    return m_pInput->QueryInterface(IID_IVideoFilterSettings, reinterpret_cast<void**>(out));
}

// Turns the current format and layout into a FOURCC and bit count, replaces one of the two, and
// maps the pair back. The new value is therefore looked up together with the old other half:
// setting 32 bits on 24-bit RGB looks up RGB with 32. The description is written only after that
// lookup succeeds.
HRESULT CVideoConvertFilter::SetFourccValue(PictureDesc* d, LONG id, LONG value, BYTE* crFirst) {
    uint32_t fourcc = 0;
    uint16_t bits = 0;
    HRESULT hr = PictureFormatToFourcc(d->format, d->layout, &fourcc, &bits);
    if (FAILED(hr)) return hr;
    if (id == 101) fourcc = uint32_t(value);
    else bits = uint16_t(value);
    // Without this check 65552 would be cut to 16 by the cast above and taken as a valid bit
    // count.
    if (id == 102 && (value < 0 || value > 0xFFFF)) return E_INVALIDARG;
    int32_t format = 0, layout = 0;
    hr = FourccToPictureFormat(fourcc, bits, &format, &layout);
    if (FAILED(hr)) return hr;
    d->format = format;
    d->layout = layout;
    // Only a FOURCC names a plane order, so a new bit count leaves the flag alone.
    if (id == 101) *crFirst = IsCrFirst(fourcc) ? 1 : 0;
    return S_OK;
}

HRESULT CVideoConvertFilter::GetFourccValue(const PictureDesc& d, bool crFirst, LONG id, LONG* value) {
    uint32_t fourcc = 0;
    uint16_t bits = 0;
    const HRESULT hr = PictureFormatToFourcc(d.format, d.layout, &fourcc, &bits);
    if (FAILED(hr)) return hr;
    // P420 and YV12 share one format and layout, so the flag alone decides which of the two is
    // reported.
    if (crFirst && fourcc == kFourccP420) fourcc = kFourccYV12;
    *value = id == 101 ? LONG(fourcc) : LONG(bits);
    return S_OK;
}

void CVideoConvertFilter::StrideFromSample(IMediaSample* sample, PictureDesc* d) {
    int32_t stride = 0;
    if (!SampleTypeStride(sample, &stride)) return;
    if (stride != d->stride) m_changed = 1;
    d->stride = stride;
}

// CheckPictures takes no arguments and has to look at the members, so the descriptions are stored
// before it is asked. A refusal leaves them stored.
HRESULT CVideoConvertFilter::OpenDirect(const PictureDesc& source, const PictureDesc& destination) {
    m_source = source;
    m_destination = destination;
    m_changed = 1;
    m_sourceStrideFixed = m_destinationStrideFixed = 1;
    const HRESULT hr = CheckPictures();
    if (FAILED(hr)) return hr;
    m_direct = 1;
    return S_OK;
}

HRESULT CVideoConvertFilter::ProcessDirect(BYTE* src, BYTE* dst) {
    if (!m_direct) return E_UNEXPECTED;
    m_source.plane0 = src;
    m_destination.plane0 = dst;
    // Plane pointers from an earlier picture must not survive into this one; only plane 0 is given
    // by the caller.
    m_source.plane1 = m_source.plane2 = m_destination.plane1 = m_destination.plane2 = nullptr;
    return PictureWork();
}

HRESULT CVideoConvertFilter::PrepareSample(IMediaSample* in, IMediaSample* out, bool scalerTimes) {
    HRESULT hr = scalerTimes ? CopySamplePropertiesScale(in, out) : CopySamplePropertiesConvert(in, out);
    if (FAILED(hr)) return hr;
    m_source.plane1 = m_source.plane2 = nullptr;
    m_destination.plane1 = m_destination.plane2 = nullptr;
    BYTE* p = nullptr;
    if (FAILED(hr = in->GetPointer(&p))) return hr;
    m_source.plane0 = p;
    if (FAILED(hr = out->GetPointer(&p))) return hr;
    m_destination.plane0 = p;
    // Planar pictures are left out because size divided by height mixes all planes: 640x480 at 12
    // bits gives 460800 / 480 = 960, not the 640 bytes of a luma line.
    if (!m_sourceStrideFixed && m_source.layout != PictureLayoutPlanar) StrideFromSample(in, &m_source);
    if (!m_destinationStrideFixed && m_destination.layout != PictureLayoutPlanar) StrideFromSample(out, &m_destination);
    // Comes after the destination stride is read: attaching the type earlier would replace one
    // that the downstream side had put on this sample.
    AttachChangedType(out, m_pOutput, &m_outputTypeChanged);
    out->SetActualDataLength(LONG(m_pOutput->CurrentMediaType().GetSampleSize()));
    return S_OK;
}

}  // namespace oxelcsc
