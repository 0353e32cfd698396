/*
 * Holds the codec context and the settings common to both DV filters, and reaches the library
 * through the one entry point given to the constructor. For each frame a derived filter takes the
 * buffers with TakeSamples and then calls OpenCodec. m_reconfigure links the parts: a changed
 * stride or a newly opened context raises it, and the derived filter clears it once it has applied
 * its settings.
 */
#include "filters/transform/dv/dv_filter.h"

using namespace dvbox;
using namespace dvc;

CDVFilterBase::CDVFilterBase(LPCTSTR name, LPUNKNOWN unk, REFCLSID clsid, REFCLSID page, HRESULT* phr,
                             CodecCall codec, LONG quality)
    : CVideoSettingsFilter(page, unk, phr, name, unk, clsid), m_quality(quality), m_call(codec) {}

CDVFilterBase::~CDVFilterBase() {
    m_call(DVC_CMD_CLOSE, 0, &m_codec);
    m_scratch.Free();
}

HRESULT CDVFilterBase::StartStreaming() {
    // While this is set, the encoder refuses changes to its settings, so they cannot shift between
    // frames.
    m_streaming = 1;
    return S_OK;
}

HRESULT CDVFilterBase::StopStreaming() {
    m_streaming = 0;
    return S_OK;
}

STDMETHODIMP CDVFilterBase::SetRGB219(BOOL bState) {
    m_studioRgb = bState ? 1 : 0;
    return S_OK;
}

void CDVFilterBase::AskReconnect() {
    // Pin 1 is the output of a transform filter. Outside a graph there is nothing to reconnect.
    if (m_pGraph) m_pGraph->Reconnect(GetPin(1));
}

HRESULT CDVFilterBase::OpenCodec(uint8_t type) {
    // The close command must clear m_codec.context, since the test below relies on that to open a
    // new one.
    if (m_codec.context && (m_codec.type != type || m_reconfigure)) m_call(DVC_CMD_CLOSE, 0, &m_codec);
    if (!m_codec.context) {
        m_codec.type = type;
        const int32_t rc = m_call(DVC_CMD_OPEN, 0, &m_codec);
        if (rc < 0) {
            m_codec.type = kDvTypeNone;
            return static_cast<HRESULT>(rc);
        }
        // A fresh context has only the library's defaults, so the caller must set its properties
        // again.
        m_reconfigure = 1;
    }
    return S_OK;
}

HRESULT CDVFilterBase::TakeSamples(IMediaSample* in, IMediaSample* out, IMediaSample* typed, LONG* stride,
                                   BYTE** src, BYTE** dst) {
    HRESULT hr = CopySampleProperties(in, out);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = in->GetPointer(src))) return hr;
    if (FAILED(hr = out->GetPointer(dst))) return hr;
    LONG attached = 0;
    // A stride set through kStride wins over one that arrives with a sample.
    if (!m_strideFixed && AttachedTypeStride(typed, &attached)) {
        if (attached != *stride) m_reconfigure = 1;
        *stride = attached;
    }
    return S_OK;
}

// Only studio RGB, bottom-up and quality mark the settings dirty; the stride and picture format
// are not persisted.
HRESULT CDVFilterBase::SetPictureSideValue(LONG id, LONG value, BITMAPINFOHEADER* bi, LONG* stride, bool* dirty) {
    switch (id) {
    case kStudioRgb:
        if (BYTE(value ? 1 : 0) == m_studioRgb) return S_FALSE;
        m_studioRgb = value ? 1 : 0;
        *dirty = true;
        return S_OK;
    case kStride:
        if (value == *stride) return S_FALSE;
        *stride = value;
        m_strideFixed = 1;
        return S_OK;
    case kBottomUp:
        if (BYTE(value ? 1 : 0) == m_bottomUp) return S_FALSE;
        m_bottomUp = value ? 1 : 0;
        *dirty = true;
        return S_OK;
    case kQuality:
        if (value == m_quality) return S_FALSE;
        m_quality = value;
        *dirty = true;
        return S_OK;
    case kPictureFourcc:
        if (static_cast<uint32_t>(value) == bi->biCompression) return S_FALSE;
        bi->biCompression = static_cast<uint32_t>(value);
        return S_OK;
    case kPictureBitCount:
        if (static_cast<WORD>(value) == bi->biBitCount) return S_FALSE;
        bi->biBitCount = static_cast<WORD>(value);
        return S_OK;
    // Format and layout are not stored separately but are derived from the bitmap header, so one
    // helper serves both ids.
    case kPictureFormat:
    case kPictureLayout: return SetStoredFormatValue(bi, id == kPictureLayout, value);
    default: return E_INVALIDARG;
    }
}

HRESULT CDVFilterBase::GetPictureSideValue(LONG id, const BITMAPINFOHEADER& bi, LONG stride, LONG* value) const {
    switch (id) {
    case kStudioRgb: *value = m_studioRgb; return S_OK;
    case kStride: *value = stride; return S_OK;
    case kBottomUp: *value = m_bottomUp; return S_OK;
    case kQuality: *value = m_quality; return S_OK;
    case kPictureFourcc: *value = static_cast<LONG>(bi.biCompression); return S_OK;
    case kPictureBitCount: *value = bi.biBitCount; return S_OK;
    case kPictureFormat:
    case kPictureLayout: return GetStoredFormatValue(bi, id == kPictureLayout, value);
    default: return E_INVALIDARG;
    }
}
