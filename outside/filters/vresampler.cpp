#include "outside/filters/vresampler.h"

#include <cstring>
#include <new>
#include <utility>

namespace {

// The frame-time field of a video type's format block, when it has one.
REFERENCE_TIME* FrameTimeField(AM_MEDIA_TYPE& mt) {
    if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        return &reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
    }
    if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        return &reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame;
    }
    return nullptr;
}

}  // namespace

CUnknown* CVideoResampler::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (std::nothrow) CVideoResampler(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CVideoResampler::CVideoResampler(LPUNKNOWN pUnk) : CFilterWith("Video Resampler", pUnk, CLSID_VideoResampler) {}

STDMETHODIMP CVideoResampler::SetFrameTime(LONGLONG frameTime) {
    if (SettingFails("Video Resampler", 0)) return E_FAIL;
    if (frameTime <= 0 || frameTime > 100 * UNITS) return E_INVALIDARG;
    CAutoLock lock(&m_csFilter);
    if (frameTime != m_frameTime && m_pOutput && m_pOutput->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    m_frameTime = frameTime;
    return S_OK;
}

STDMETHODIMP CVideoResampler::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_ISoundReach)) return GetInterface(static_cast<ISoundReach*>(this), ppv);
    if (IsEqualIID(riid, IID_IStreamRun)) return GetInterface(static_cast<IStreamRun*>(this), ppv);
    return CFilterWith::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CVideoResampler::FollowSoundReach(std::shared_ptr<const SoundReach> reach) {
    CAutoLock lock(&m_csFilter);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_sound = std::move(reach);
    return S_OK;
}

HRESULT CVideoResampler::CheckInputType(const CMediaType* mt) {
    CMediaType copy(*mt);
    return IsEqualGUID(mt->majortype, MEDIATYPE_Video) && FrameTimeField(copy) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

REFERENCE_TIME CVideoResampler::InputFrameTime() const {
    CMediaType in(m_pInput->CurrentMediaType());
    const REFERENCE_TIME* t = FrameTimeField(in);
    return t && *t > 0 ? *t : m_frameTime;
}

HRESULT CVideoResampler::GetMediaType(int iPosition, CMediaType* pmt) {
    if (!m_pInput->IsConnected()) return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_pInput->CurrentMediaType();
    REFERENCE_TIME* t = FrameTimeField(*pmt);
    if (!t) return E_UNEXPECTED;
    *t = m_frameTime;
    return S_OK;
}

HRESULT CVideoResampler::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    CMediaType want(*mtIn);
    REFERENCE_TIME* t = FrameTimeField(want);
    if (!t) return VFW_E_TYPE_NOT_ACCEPTED;
    *t = m_frameTime;
    return want == *mtOut ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVideoResampler::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) {
    IMemAllocator* in = m_pInput->PeekAllocator();
    ALLOCATOR_PROPERTIES props{};
    if (!in || FAILED(in->GetProperties(&props))) return E_UNEXPECTED;
    return SetBufferProperties(pAlloc, pprop, 4, props.cbBuffer);
}

HRESULT CVideoResampler::StartStreaming() {
    m_haveOrigin = false;
    m_next = 0;
    m_last = nullptr;
    m_run.Clear();
    return S_OK;
}

HRESULT CVideoResampler::StopStreaming() {
    // The upstream allocator gets its buffer back before it decommits.
    m_last = nullptr;
    return S_OK;
}

HRESULT CVideoResampler::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_haveOrigin = false;
    m_next = 0;
    m_last = nullptr;
    m_run.Clear();
    return CTransformFilter::NewSegment(tStart, tStop, dRate);
}

HRESULT CVideoResampler::Receive(IMediaSample* pSample) {
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT timed = pSample->GetTime(&start, &stop);
    if (FAILED(timed)) {
        // Untimed pictures follow the last one at the input's own rate.
        start = m_haveOrigin ? m_origin + m_next * m_frameTime : 0;
    }
    if (timed != S_OK) stop = start + InputFrameTime();
    bool restarted = !m_haveOrigin;
    if (!m_haveOrigin) {
        // The output keeps the source's time line, on whole frame times: pictures that start after the sound start
        // that much later. One far from the source's start (a break, not a delay) starts the output.
        m_next = start > 0 && !FarApartInTime(start, 0) ? (start + m_frameTime / 2) / m_frameTime : 0;
        m_origin = start - m_next * m_frameTime;
        m_haveOrigin = true;
    } else if (FarApartInTime(start, m_origin + m_next * m_frameTime) &&
               !(m_sound && m_sound->RanThrough(m_origin + m_next * m_frameTime, start))) {
        // A damaged time stamp or a cut, not a gap to fill: the output clock goes on from this picture, marked
        // as a discontinuity.
        m_origin = start - m_next * m_frameTime;
        m_run.Restart(m_next * m_frameTime);
        restarted = true;
    }
    // A picture claiming to last far beyond its start shows for one output frame time.
    if (FarApartInTime(stop, start)) stop = start + m_frameTime;
    BYTE* src = nullptr;
    pSample->GetPointer(&src);
    const LONG n = pSample->GetActualDataLength();
    AM_MEDIA_TYPE* changed = nullptr;
    const bool plain = pSample->GetMediaType(&changed) == S_FALSE;
    if (changed) DeleteMediaType(changed);
    // The instants before this picture that the one before it did not reach show that one still (not across a
    // change of format).
    if (!restarted && plain && m_last) {
        BYTE* last = nullptr;
        m_last->GetPointer(&last);
        const LONG bytes = m_last->GetActualDataLength();
        while (last && bytes > 0 && m_origin + m_next * m_frameTime < start) {
            const HRESULT hr = DeliverCopy(last, bytes, m_next == 0);
            if (hr != S_OK) return hr;
        }
    }
    if (src && n > 0) m_last = com::Ptr<IMediaSample>(pSample);
    if (plain && m_origin + m_next * m_frameTime < stop && m_origin + (m_next + 1) * m_frameTime >= stop) {
        // The picture covers one output instant alone: it goes on in its own sample with the output's times.
        REFERENCE_TIME a = m_next * m_frameTime, b = (m_next + 1) * m_frameTime;
        pSample->SetTime(&a, &b);
        pSample->SetMediaTime(nullptr, nullptr);
        pSample->SetSyncPoint(TRUE);
        pSample->SetDiscontinuity(restarted);
        m_run.Reached(++m_next * m_frameTime);
        return m_pOutput->Deliver(pSample);
    }
    // Every output instant this picture covers gets a copy of it.
    while (m_origin + m_next * m_frameTime < stop) {
        const HRESULT hr = DeliverCopy(src, n, restarted);
        restarted = false;
        if (hr != S_OK) return hr;
    }
    return S_OK;
}

HRESULT CVideoResampler::DeliverCopy(const BYTE* src, LONG n, bool discontinuity) {
    IMediaSample* out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryCopy(src, n, &out);
    if (FAILED(hr)) return hr;
    REFERENCE_TIME a = m_next * m_frameTime, b = (m_next + 1) * m_frameTime;
    out->SetTime(&a, &b);
    out->SetSyncPoint(TRUE);
    out->SetDiscontinuity(discontinuity);
    m_run.Reached(++m_next * m_frameTime);
    hr = m_pOutput->Deliver(out);
    out->Release();
    return hr;
}
