#include "outside/filters/vresampler.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/win32/guard.h"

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
    auto* p = new (win32::noted) CVideoResampler(pUnk);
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

STDMETHODIMP CVideoResampler::SetHoldOver(BOOL holdOver) {
    CAutoLock lock(&m_csFilter);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_holdOver = holdOver != FALSE;
    return S_OK;
}

STDMETHODIMP CVideoResampler::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_ISoundReach)) return GetInterface(static_cast<ISoundReach*>(this), ppv);
    if (IsEqualIID(riid, IID_ISharedRuns)) return GetInterface(static_cast<ISharedRuns*>(this), ppv);
    if (IsEqualIID(riid, IID_IPictureLengths)) return GetInterface(static_cast<IPictureLengths*>(this), ppv);
    return CFilterWith::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CVideoResampler::FollowSoundReach(std::shared_ptr<const SoundReach> reach) {
    CAutoLock lock(&m_csFilter);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_sound = std::move(reach);
    return S_OK;
}

STDMETHODIMP CVideoResampler::ShareRuns(std::shared_ptr<SharedRuns> runs) {
    CAutoLock lock(&m_csFilter);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_runs = runs;
    m_line.Share(std::move(runs));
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
    // The pictures go on as they come: long lines only to a filter that reads them.
    return want == *mtOut && LinesFit(*mtOut, m_pOutput->InputPin()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVideoResampler::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) {
    IMemAllocator* in = m_pInput->PeekAllocator();
    ALLOCATOR_PROPERTIES props{};
    if (!in || FAILED(in->GetProperties(&props))) return E_UNEXPECTED;
    return SetBufferProperties(pAlloc, pprop, PictureBuffers(m_pOutput->CurrentMediaType(), 4), props.cbBuffer);
}

void CVideoResampler::Forget() {
    if (m_held.sample) m_held.sample->Release();
    m_held = {};
    m_holding = false;
    m_waiting.clear();
    m_next = 0;
    m_shown = m_placed = false;
    m_line.Restart();
}

HRESULT CVideoResampler::StartStreaming() {
    Forget();
    if (m_runs) m_runs->Restart();
    return S_OK;
}

HRESULT CVideoResampler::StopStreaming() {
    Forget();
    return S_OK;
}

HRESULT CVideoResampler::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    {
        CAutoLock lock(&m_csReceive);
        Forget();
    }
    return CTransformFilter::NewSegment(tStart, tStop, dRate);
}

HRESULT CVideoResampler::EndFlush() {
    {
        // What was held belongs to the old position.
        CAutoLock lock(&m_csReceive);
        Forget();
    }
    return CTransformFilter::EndFlush();
}

CVideoResampler::ExactFrame CVideoResampler::Exact() const {
    for (const LONGLONG units : {3 * m_frameTime - 1, 3 * m_frameTime + 1}) {
        if (units % 1001 == 0 && 3 * UNITS * 1001 % units == 0) return {units, 3};
    }
    return {m_frameTime, 1};
}

namespace {

LONGLONG FloorDiv(LONGLONG a, LONGLONG b) { return a >= 0 ? a / b : -((b - 1 - a) / b); }

}  // namespace

LONGLONG CVideoResampler::InstantOf(REFERENCE_TIME t) const {
    const ExactFrame f = Exact();
    return FloorDiv(2 * t * f.parts + f.units, 2 * f.units);
}

REFERENCE_TIME CVideoResampler::EdgeBefore(LONGLONG k) const {
    const ExactFrame f = Exact();
    return FloorDiv(2 * k * f.units - f.units, 2 * f.parts);
}

namespace {

// How long after its pictures a recording's sound may start, its break still moving the run they opened.
constexpr REFERENCE_TIME kPicturesWait = 2 * UNITS;

}  // namespace

HRESULT CVideoResampler::Receive(IMediaSample* pSample) {
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT timed = pSample->GetTime(&start, &stop);
    // Untimed pictures follow the one before at the input's own rate.
    if (FAILED(timed)) start = m_placed ? m_lastStart + m_lastShows : 0;
    REFERENCE_TIME shows = timed == S_OK ? stop - start : InputFrameTime();
    if (shows <= 0) shows = InputFrameTime();
    // A picture claiming to last far beyond its start shows for one output frame time.
    if (FarApartInTime(shows, 0)) shows = m_frameTime;
    const bool first = !m_placed;
    m_placed = true;
    m_lastStart = start;
    m_lastShows = shows;
    // A picture after a discontinuity begins a sequence of its own (a recording joined).
    Picture p;
    p.start = start;
    p.shows = shows;
    p.at = m_line.Place(start, shows, m_sound.get(), true, 0, pSample->IsDiscontinuity() == S_OK);
    p.broke = m_line.Broke();
    const REFERENCE_TIME offset = p.at - start;
    if (!m_waiting.empty()) {
        HRESULT hr = S_OK;
        if (p.broke) {
            // Another run.
            hr = Release(0);
        } else if (m_runs->Together(SharedRuns::kPictures) && offset == m_runs->Offset(SharedRuns::kPictures)) {
            // The sound went on in the run, and the line took where it put it: however far that moved the run (a
            // sound that outlasted its pictures by seconds), this picture is no farther from the first waiting.
            hr = Release(std::max<REFERENCE_TIME>(offset - m_waitOffset, 0));
        } else if (p.at - m_waitFrom > kPicturesWait) {
            // No sound to move this run.
            hr = Release(0);
        } else {
            BYTE* bytes = nullptr;
            pSample->GetPointer(&bytes);
            if (bytes) p.bytes.assign(bytes, bytes + pSample->GetActualDataLength());
            m_waiting.push_back(std::move(p));
            return S_OK;
        }
        if (hr != S_OK) return hr;
    }
    // A run the pictures opened before the sound went on in it waits for the sound's break.
    if (p.broke && !first && m_runs && !m_runs->Together(SharedRuns::kPictures)) {
        BYTE* bytes = nullptr;
        pSample->GetPointer(&bytes);
        if (bytes) p.bytes.assign(bytes, bytes + pSample->GetActualDataLength());
        m_waitFrom = p.at;
        m_waitOffset = offset;
        m_waiting.push_back(std::move(p));
        return S_OK;
    }
    pSample->AddRef();
    p.sample = pSample;
    return Show(std::move(p));
}

HRESULT CVideoResampler::Release(REFERENCE_TIME moved) {
    std::vector<Picture> waiting = std::exchange(m_waiting, {});
    for (Picture& p : waiting) {
        p.at += moved;
        const HRESULT hr = Show(std::move(p));
        if (hr != S_OK) return hr;
    }
    return S_OK;
}

HRESULT CVideoResampler::Show(Picture p) {
    LONGLONG instant = InstantOf(p.at);
    // A picture that lies within a stamp's rounding of the next instant's edge takes that instant where the one
    // before took its own: pictures of the output's rate placed half an output picture off its instants fall on
    // either side of the edges by turns, and one of such a pair was dropped. Pictures that come faster than the
    // instants give one up where the nearest instant says.
    if (m_holding && instant == m_heldAt && EdgeBefore(instant + 1) - p.at <= kEdgeReach) ++instant;
    // How far apart the pictures come: a source of several rates, or of pictures that come slower now and then,
    // claims one length for all of them.
    const REFERENCE_TIME apart = m_holding && !p.broke ? p.start - m_held.start : 0;
    // Where this one takes the instant of the picture before, that one never shows and this one stands in for it:
    // were it the last, it lasts at least as long as that one would have. (An edit's piece that ends a few
    // milliseconds into a picture and the next piece's first picture meet so; by their spacing alone the stream's
    // pictures ended before the instant both fall on, and neither showed.)
    const REFERENCE_TIME standsIn =
        m_holding && !p.broke && instant <= std::max(m_next, m_heldAt) ? m_heldEnd : p.at;
    // The picture before shows until this one's instant: repeated over a gap, not at all where this one takes
    // its instant.
    if (m_holding) {
        const HRESULT hr = ShowHeld(instant);
        if (hr != S_OK) {
            if (p.sample) p.sample->Release();
            return hr;
        }
    }
    m_heldAt = instant;
    m_heldEnd = std::max(p.at + (apart > 0 ? apart : p.shows), standsIn);
    m_held = std::move(p);
    m_holding = true;
    return S_OK;
}

HRESULT CVideoResampler::EndOfStream() {
    // Pictures still waiting for the sound go with the run as far as it moved: no more pictures come to take it.
    if (!m_waiting.empty()) {
        const bool joined = m_runs->Together(SharedRuns::kPictures);
        const REFERENCE_TIME moved = joined ? m_runs->Offset(SharedRuns::kPictures) - m_waitOffset : 0;
        const HRESULT hr = Release(std::max<REFERENCE_TIME>(moved, 0));
        if (FAILED(hr)) return hr;
    }
    // The last picture shows for its own length, and a stream's only picture at least once; one that ends
    // nearer the instant where it would start than the one after is dropped, as one whose instant the next takes.
    // An end within an edge's reach of an instant reaches past it, as a picture's place does.
    if (m_holding) {
        const LONGLONG from = std::max(m_next, m_heldAt);
        const HRESULT hr = ShowHeld(std::max(m_shown ? from : from + 1, InstantOf(m_heldEnd + kEdgeReach)));
        if (FAILED(hr)) return hr;
    }
    return CTransformFilter::EndOfStream();
}

HRESULT CVideoResampler::ShowCopy(const BYTE* src, LONG n, LONGLONG k, bool discontinuity) {
    IMediaSample* out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryCopy(src, n, &out);
    if (FAILED(hr)) return hr;
    REFERENCE_TIME a = k * m_frameTime, b = (k + 1) * m_frameTime;
    out->SetTime(&a, &b);
    out->SetSyncPoint(TRUE);
    out->SetDiscontinuity(discontinuity);
    hr = m_pOutput->Deliver(out);
    out->Release();
    m_shown = true;
    m_next = k + 1;
    m_line.Reached(m_next * m_frameTime);
    return hr;
}

HRESULT CVideoResampler::ShowHeld(LONGLONG until) {
    Picture held = std::exchange(m_held, {});
    m_holding = false;
    // Instants before the output's start, and those delivered already, are not shown again.
    const LONGLONG from = std::max(m_next, m_heldAt);
    BYTE* src = held.bytes.data();
    LONG n = static_cast<LONG>(held.bytes.size());
    if (held.sample) {
        held.sample->GetPointer(&src);
        n = held.sample->GetActualDataLength();
    }
    HRESULT hr = S_OK;
    // Held over, the picture's first instant is all that goes out.
    const LONGLONG last = m_holdOver ? std::min(until, from + 1) : until;
    for (LONGLONG k = from; k < last && hr == S_OK; ++k) {
        const bool discontinuity = k == from && held.broke;
        if (k == from && held.sample) {
            // The picture's first instant takes its own sample; later ones read its bytes for copies.
            REFERENCE_TIME a = k * m_frameTime, b = (k + 1) * m_frameTime;
            held.sample->SetTime(&a, &b);
            held.sample->SetMediaTime(nullptr, nullptr);
            held.sample->SetSyncPoint(TRUE);
            held.sample->SetDiscontinuity(discontinuity);
            hr = m_pOutput->Deliver(held.sample);
            m_shown = true;
            m_next = k + 1;
            m_line.Reached(m_next * m_frameTime);
        } else {
            hr = ShowCopy(src, n, k, discontinuity);
        }
    }
    if (hr == S_OK && until > m_next) {
        m_next = until;
        m_line.Reached(m_next * m_frameTime);
    }
    if (held.sample) held.sample->Release();
    return hr;
}
