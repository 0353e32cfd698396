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
    if (m_pGraph) m_pGraph->Reconnect(GetPin(1));
}

HRESULT CDVFilterBase::OpenCodec(uint8_t type) {
    if (m_codec.context && (m_codec.type != type || m_reconfigure)) m_call(DVC_CMD_CLOSE, 0, &m_codec);
    if (!m_codec.context) {
        m_codec.type = type;
        const int32_t rc = m_call(DVC_CMD_OPEN, 0, &m_codec);
        if (rc < 0) {
            m_codec.type = kDvTypeNone;
            return static_cast<HRESULT>(rc);
        }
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
    if (!m_strideFixed && AttachedTypeStride(typed, &attached)) {
        if (attached != *stride) m_reconfigure = 1;
        *stride = attached;
    }
    return S_OK;
}
