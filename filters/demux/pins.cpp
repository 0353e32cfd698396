#include "filters/demux/pins.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "filters/demux/filter.h"
#include "filters/demux/frame_allocator.h"
#include "filters/demux/parsers/lpcm.h"
#include "filters/transform/resampler/resampler_settings.h"
#include "platform/dshow/timeline.h"

MIVO_INTERFACE_ID(demux::IMPEGDemuxStreaming, demux::IID_IMPEGDemuxStreaming);

namespace demux {

namespace {

const WAVEFORMATEX* WaveFormatOf(const AM_MEDIA_TYPE& mt) {
    if (mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat || mt.cbFormat < 16) return nullptr;
    return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
}

}  // namespace

// ======================= input pin =======================

CInputPin::CInputPin(CDemuxNGFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("CInputPin", filter, lock, phr, u"Input"), m_filter(filter) {}

HRESULT CInputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt || pmt->majortype != MEDIATYPE_Stream) return S_FALSE;
    const GUID& s = pmt->subtype;
    return s == MEDIASUBTYPE_MPEG2_TRANSPORT || s == MEDIASUBTYPE_MPEG2_PROGRAM || s == MEDIASUBTYPE_MPEG1System ||
                   s == MEDIASUBTYPE_MPEG1Video || s == GUID_NULL
               ? S_OK
               : S_FALSE;
}

HRESULT CInputPin::SetMediaType(const CMediaType* pmt) { return CBaseInputPin::SetMediaType(pmt); }

HRESULT CInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    m_reader = com::Query<IAsyncReader>(pReceivePin);
    if (m_reader) {
        HRESULT ahr = S_OK;
        auto* alloc = new (std::nothrow) CMemAllocator("InputAllocator", nullptr, &ahr);
        if (!alloc) return E_OUTOFMEMORY;
        alloc->AddRef();
        if (m_pAllocator) m_pAllocator->Release();
        m_pAllocator = alloc;
        ALLOCATOR_PROPERTIES want{2, 0x8000, 1, 0}, got{};
        m_pAllocator->SetProperties(&want, &got);
    }
    return m_filter->OpenSource(m_reader.Get(), &m_mt);
}

HRESULT CInputPin::BreakConnect() {
    m_reader.Reset();
    const HRESULT hr = CBaseInputPin::BreakConnect();
    m_filter->CloseSource();
    return hr;
}

STDMETHODIMP CInputPin::Receive(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    return m_filter->ReceivePushed(pSample);
}

STDMETHODIMP CInputPin::EndOfStream() {
    FILTER_STATE state = State_Stopped;
    m_filter->GetState(0, &state);
    if (m_bFlushing || state == State_Stopped) return S_FALSE;
    const HRESULT hr = CBaseInputPin::EndOfStream();
    // A pushed source ends with its upstream: what it holds is parsed to the end, and the outputs then end.
    if (!m_reader) m_filter->EndOfPushedStream();
    return hr;
}

STDMETHODIMP CInputPin::BeginFlush() {
    m_bFlushing = TRUE;
    return S_OK;
}

STDMETHODIMP CInputPin::EndFlush() {
    FILTER_STATE state;
    const HRESULT hr = m_filter->GetState(0, &state);
    m_bFlushing = FALSE;
    return hr;
}

HRESULT CInputPin::StreamingCheck::CheckStreaming() {
    return m_pin->m_filter->Seeking() ? S_FALSE : m_pin->CheckStreaming();
}

CTimeShiftControlPin::CTimeShiftControlPin(CDemuxNGFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("CTimeShiftControlPin", filter, lock, phr, u"TS-Ctrl"), m_filter(filter) {}

HRESULT CTimeShiftControlPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    pMediaType->InitMediaType();
    pMediaType->SetType(&MEDIATYPE_Timecode);
    pMediaType->SetSubtype(&GUID_NULL);
    pMediaType->SetFormatType(&GUID_NULL);
    pMediaType->SetSampleSize(1);
    return S_OK;
}

// ======================= output pins =======================

CStreamingOutputPin::CStreamingOutputPin(LPCTSTR pObjectName, CDemuxNGFilter* filter, CCritSec* lock, HRESULT* phr,
                                         LPCWSTR pName, INotifySync* sync)
    : CBaseOutputPin(pObjectName, filter, lock, phr, pName), m_filter(filter), m_sync(sync) {}

CStreamingOutputPin::~CStreamingOutputPin() {
    StopDelivery();
    if (m_fill) m_fill->Release();
}

STDMETHODIMP CStreamingOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The first output pin, when it carries a stream, answers seeking through the filter, so that a graph's
    // seeking (which asks the renderers, and they ask upstream) reaches it.
    if (riid == IID_IMediaSeeking && HasStream() && m_filter->OutputPin(0) == this)
        return m_filter->NonDelegatingQueryInterface(riid, ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

namespace {

// The types a pin offers for a stream of type `mt`, in order.
std::vector<CMediaType> OfferedFor(const CMediaType& mt) {
    std::vector<CMediaType> types{mt};
    const WAVEFORMATEX* wfx = WaveFormatOf(mt);
    if (mt.subtype == MEDIASUBTYPE_DOLBY_AC3 && wfx) {
        CMediaType twin(mt);
        reinterpret_cast<WAVEFORMATEX*>(twin.pbFormat)->wFormatTag = 0;
        types.push_back(twin);
    }
    // DVD LPCM is also offered as PCM (the samples are converted on delivery); 20-bit samples have no PCM
    // layout of their own, so such streams keep their LPCM type only.
    const int bits = wfx ? wfx->wBitsPerSample : 0;
    if (mt.subtype == MEDIASUBTYPE_DVD_LPCM_AUDIO && wfx && (bits == 16 || bits == 24)) {
        CMediaType pcm(mt);
        pcm.SetSubtype(&MEDIASUBTYPE_PCM);
        auto* w = reinterpret_cast<WAVEFORMATEX*>(pcm.pbFormat);
        w->wFormatTag = WAVE_FORMAT_PCM;
        types.push_back(pcm);
        if (w->wBitsPerSample == 24) {
            CMediaType pcm16(pcm);
            auto* w16 = reinterpret_cast<WAVEFORMATEX*>(pcm16.pbFormat);
            w16->wBitsPerSample = 16;
            w16->nBlockAlign = WORD(w16->nBlockAlign * 2 / 3);
            w16->nAvgBytesPerSec = w16->nAvgBytesPerSec * 2 / 3;
            types.push_back(pcm16);
        }
    }
    return types;
}

HRESULT StreamType(IMPEGDemux* demux, int32_t index, int32_t* id, CMediaType* mt, int64_t* first, int64_t* last) {
    AM_MEDIA_TYPE raw{};
    const HRESULT hr = demux ? demux->GetStreamMediaType(index, id, &raw, first, last) : E_POINTER;
    if (FAILED(hr)) return hr;
    *mt = CMediaType(raw);
    FreeMediaType(raw);
    return S_OK;
}

}  // namespace

HRESULT CStreamingOutputPin::SetStream(IMPEGDemux* demux, int32_t index) {
    m_types.clear();
    m_demux = demux;
    m_index = index;
    int32_t id = 0;
    int64_t first = 0, last = 0;
    CMediaType mt;
    const HRESULT hr = StreamType(demux, index, &id, &mt, &first, &last);
    if (FAILED(hr)) return hr;
    m_identifier = id;
    m_earliest = first;
    m_latest = last;
    const WAVEFORMATEX* wfx = WaveFormatOf(mt);
    m_bits = wfx ? wfx->wBitsPerSample : 0;
    m_channels = wfx ? wfx->nChannels : 1;
    m_mode = 0;
    m_types = OfferedFor(mt);
    IncrementTypeVersion();
    m_filter->IncrementPinVersion();
    return S_OK;
}

HRESULT CStreamingOutputPin::SwitchStream(IMPEGDemux* demux, int32_t index) {
    if (!IsConnected()) return SetStream(demux, index);
    CMediaType mt;
    const HRESULT hr = StreamType(demux, index, nullptr, &mt, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    // Tracks of one format follow each other as they are.
    if (!m_types.empty() && mt.majortype == m_types[0].majortype && mt.subtype == m_types[0].subtype)
        return SetStream(demux, index);
    for (const CMediaType& type : OfferedFor(mt)) {
        if (m_Connected->QueryAccept(&type) != S_OK) continue;
        const HRESULT set = SetStream(demux, index);
        if (FAILED(set)) return set;
        SetMediaType(&type);
        m_announce = true;
        return S_OK;
    }
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CStreamingOutputPin::AddMediaType(const CMediaType& mt) {
    HRESULT hr = S_OK;
    CMediaType copy(mt, &hr);
    if (FAILED(hr)) return E_OUTOFMEMORY;
    m_types.push_back(copy);
    IncrementTypeVersion();
    return S_OK;
}

HRESULT CStreamingOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (size_t(iPosition) >= m_types.size()) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = m_types[size_t(iPosition)];
    return S_OK;
}

HRESULT CStreamingOutputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    if (m_checking.load()) return S_OK;
    ++m_checking;
    const bool known = std::any_of(m_types.begin(), m_types.end(), [&](const CMediaType& t) { return t == *pmt; });
    --m_checking;
    return known ? S_OK : S_FALSE;
}

HRESULT CStreamingOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (!pPin || !ppAlloc) return E_POINTER;
    *ppAlloc = nullptr;
    HRESULT hr = InitAllocator(ppAlloc);
    if (SUCCEEDED(hr)) {
        ALLOCATOR_PROPERTIES props{};
        hr = DecideBufferSize(*ppAlloc, &props);
        if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(*ppAlloc, TRUE);
    }
    if (FAILED(hr) && *ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    return hr;
}

namespace {
HRESULT AskFor(IMemAllocator* alloc, LONG count, LONG size) {
    if (!alloc) return E_POINTER;
    ALLOCATOR_PROPERTIES want{count, size, 1, 0}, got{};
    return alloc->SetProperties(&want, &got);
}
}  // namespace

HRESULT CStreamingOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES*) {
    return AskFor(pAlloc, 4, 0x8000);
}

HRESULT CStreamingOutputPin::InitAllocator(IMemAllocator** ppAlloc) { return CreateMemoryAllocator(ppAlloc); }

HRESULT CStreamingOutputPin::MakeFrameAllocator(uint32_t pool, uint32_t unit, IMemAllocator** ppAlloc) {
    if (!ppAlloc) return E_POINTER;
    HRESULT hr = S_OK;
    auto* a = new (std::nothrow) CFrameAllocator("CFrameAllocator", nullptr, &hr, pool, unit);
    if (!a) return E_OUTOFMEMORY;
    a->AddRef();
    *ppAlloc = a;
    return S_OK;
}

HRESULT CVideoOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES*) {
    return AskFor(pAlloc, 1024, 4096);
}
// The pool holds two of the largest pictures a video stream's ring delivers (kVideoRingLimit): a block of the
// buddy system for every picture, at every size a profile allows. (Memory the small pictures of most streams never
// touch is never committed.)
HRESULT CVideoOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
    return MakeFrameAllocator(2 * kVideoRingLimit, 4096, ppAlloc);
}

HRESULT CAudioOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES*) {
    return AskFor(pAlloc, 256, 1024);
}
HRESULT CAudioOutputPin::InitAllocator(IMemAllocator** ppAlloc) { return MakeFrameAllocator(0x40000, 1024, ppAlloc); }

// ---- state ----

HRESULT CStreamingOutputPin::Active() {
    const HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    // Looked up once a run, here, where the graph changes the state: the graph holds its lock while it stops
    // the filters, so a delivery thread must not wait for it; and a seek holds the filter lock, which comes
    // after the graph's.
    if (m_mt.majortype == MEDIATYPE_Audio) LookUpResampler();
    m_active = true;
    return StartDelivery();
}

HRESULT CStreamingOutputPin::Inactive() {
    m_active = false;
    const HRESULT hr = CBaseOutputPin::Inactive();
    StopDelivery();
    m_resampler.Reset();
    std::lock_guard<std::mutex> lock(m_passLock);
    if (m_fill) {
        m_fill->Release();
        m_fill = nullptr;
    }
    return hr;
}

void CStreamingOutputPin::SetSyncMaster(int32_t master) {
    m_master = master;
    // Each run agrees on its start afresh, unless a seek gives the pins their start.
    m_participates = 1;
}

void CStreamingOutputPin::SetSyncStart(int64_t start) {
    m_startTime = start;
    m_participates = 0;
}

void CStreamingOutputPin::SetPendingStart(int64_t position) {
    m_pending = 1;
    m_pendingStart = position;
}

void CStreamingOutputPin::LookUpResampler() {
    m_resampler.Reset();
    IFilterGraph* graph = m_filter->GetFilterGraph();
    com::Ptr<IBaseFilter> rater;
    if (!graph || FAILED(graph->FindFilterByName(u"SampleRater", rater.Put()))) return;
    m_resampler = rater.As<IResamplerSettings>();
}

HRESULT CStreamingOutputPin::StartDelivery() {
    CAutoLock lock(&m_flushLock);
    if (m_flushing || !m_demux) return S_OK;
    m_mode = 0;
    if (m_mt.subtype == MEDIASUBTYPE_PCM) {
        if (const WAVEFORMATEX* wfx = WaveFormatOf(m_mt)) {
            const int bits = wfx->wBitsPerSample;
            m_mode = bits == 16 ? (m_bits == 24 ? 5 : 2) : bits == 24 ? 1 : 0;
        }
    }
    if (m_pending) {
        const int64_t target = std::max(m_pendingStart, m_earliest);
        int64_t presentation = 0, offset = 0, frameTime = 0, endTime = 0;
        int32_t flags = 0;
        FramePosition restart{};
        HRESULT hr = m_demux->SeekStream(m_identifier, target, &presentation, &offset, &flags, &frameTime, &endTime,
                                         &restart);
        if (SUCCEEDED(hr) && (flags & 0xFFFF) != 1)
            hr = m_demux->SeekStream(m_identifier, restart.time, &presentation, &offset, &flags, &frameTime,
                                     &endTime, &restart);
        if (SUCCEEDED(hr)) {
            m_filter->SourcePositioned();
            const int64_t common = frameTime - offset;
            for (int i = 2; i < m_filter->GetPinCount(); ++i)
                static_cast<CStreamingOutputPin*>(m_filter->GetPin(i))->SetSyncStart(common);
        } else {
            // No frame for the target: the play starts again from the source's start, the pins agreeing on their
            // start anew (a start a seek gave them before is no longer theirs).
            for (int i = 2; i < m_filter->GetPinCount(); ++i) {
                auto* pin = static_cast<CStreamingOutputPin*>(m_filter->GetPin(i));
                pin->SetSyncMaster(pin->m_master);
            }
        }
        m_seekResult = hr;
        m_pending = 0;
    }
    if (auto streaming = com::Query<IMPEGDemuxStreaming>(m_demux)) streaming->StartStreaming(m_identifier);
    m_thread = std::thread([this] { DeliveryLoop(); });
    return S_OK;
}

void CStreamingOutputPin::StopDelivery() {
    if (m_thread.joinable() && m_demux) {
        if (auto streaming = com::Query<IMPEGDemuxStreaming>(m_demux)) streaming->StopStreaming(m_identifier);
    }
    if (m_thread.joinable()) m_thread.join();
}

STDMETHODIMP CStreamingOutputPin::BeginFlush() {
    CAutoLock lock(&m_flushLock);
    if (!IsConnected()) return S_OK;
    m_flushing = true;
    if (!IsStopped()) {
        if (m_pAllocator) m_pAllocator->Decommit();
        DeliverBeginFlush();
    }
    StopDelivery();
    return S_OK;
}

STDMETHODIMP CStreamingOutputPin::EndFlush() {
    CAutoLock lock(&m_flushLock);
    if (!IsConnected()) return S_OK;
    HRESULT hr = S_OK;
    if (!IsStopped()) {
        DeliverEndFlush();
        if (m_pAllocator) hr = m_pAllocator->Commit();
    }
    m_flushing = false;
    if (!IsStopped() && SUCCEEDED(hr)) hr = StartDelivery();
    return hr;
}

// ---- delivery ----

int32_t CStreamingOutputPin::CopyFrame(BYTE* to, const uint8_t* from, int32_t length) const {
    if (length <= 0) return 0;
    switch (m_mode) {
        case 2: return int32_t(DvdLpcmToPcm(from, size_t(length), 16, m_channels, 16, to));
        case 1: return int32_t(DvdLpcmToPcm(from, size_t(length), 24, m_channels, 24, to));
        case 5: return int32_t(DvdLpcmToPcm(from, size_t(length), 24, m_channels, 16, to));
        default: std::memcpy(to, from, size_t(length)); return length;
    }
}

namespace {
// What a pin waiting for the common start sets aside at most, and in one go when its ring is full.
constexpr size_t kAsideLimit = 16 << 20, kAsideBatch = 256 << 10;
// Bytes a frame of `length` takes once converted.
int32_t ConvertedLength(int32_t mode, int32_t length) { return mode == 5 ? length / 3 * 2 : length; }
}  // namespace

HRESULT CStreamingOutputPin::DeliveredType(CMediaType* mt) {
    AM_MEDIA_TYPE raw{};
    const HRESULT hr = m_demux->GetStreamMediaType(m_index, nullptr, &raw, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    *mt = CMediaType(raw);
    FreeMediaType(raw);
    // Converted samples announce the converted format.
    if (m_mode != 0 && WaveFormatOf(*mt)) {
        mt->SetSubtype(&MEDIASUBTYPE_PCM);
        auto* w = reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat);
        w->wFormatTag = WAVE_FORMAT_PCM;
        if (m_mode == 5) {
            w->wBitsPerSample = 16;
            w->nBlockAlign = WORD(w->nBlockAlign * 2 / 3);
            w->nAvgBytesPerSec = w->nAvgBytesPerSec * 2 / 3;
        }
    }
    return S_OK;
}

void CStreamingOutputPin::DeliveryLoop() {
    int32_t flags = 0, length = 0, offset = 0;
    uint8_t* data = nullptr;
    int64_t time = kNoTime, end = kNoTime;
    // Frames set aside while the pin waits for the common start; `aside` holds the one taken from them last.
    struct AsideFrame {
        int32_t flags, offset;
        int64_t time, end;
        std::vector<uint8_t> bytes;
    };
    std::deque<AsideFrame> setAside;
    std::vector<uint8_t> aside;
    size_t asideBytes = 0;
    HRESULT failed = S_OK;  // how the stream's last fetch failed
    auto fetch = [&] {
        const HRESULT r = m_demux->GetNextFrame(m_identifier, &flags, &data, &length, &offset, &time, &end);
        if (FAILED(r)) failed = r;
        return r;
    };
    auto next = [&]() -> HRESULT {
        if (setAside.empty()) return fetch();
        AsideFrame& f = setAside.front();
        flags = f.flags;
        offset = f.offset;
        time = f.time;
        end = f.end;
        aside.swap(f.bytes);
        data = aside.data();
        length = int32_t(aside.size());
        setAside.pop_front();
        return S_OK;
    };
    auto keep = [&] {
        setAside.push_back({flags, offset, time, end, std::vector<uint8_t>(data, data + length)});
        asideBytes += size_t(length);
    };
    HRESULT hr;
    do {
        hr = next();
    } while (SUCCEEDED(hr) && (flags & 0xFFFF) != 1);
    const int32_t perSample = m_mt.subtype == MEDIASUBTYPE_PCM ? 20 : 1;
    if (m_participates) {
        int64_t t = 0;
        if (m_master) {
            // A master that ends, fails or is stopped before it has a frame to start from releases the others
            // without a common start.
            m_startTime = SUCCEEDED(hr) && time != kNoTime ? time - offset : 0;
            // A slave that could not wait for it may have set the common start already.
            if (m_sync->SignalSyncTime(SUCCEEDED(hr) ? m_startTime : kNoTime) != 0 && m_sync->WaitSyncTime(&t) == 0)
                m_startTime = t;
        } else if (SUCCEEDED(hr)) {
            // Frames earlier than the common start are dropped, however many there are. While the master has
            // no frame yet and this pin's ring fills, the parsing cannot go on to the master's data: the frames
            // are set aside (up to kAsideLimit bytes, minutes of audio; past that the pin starts alone, from its
            // own first frame).
            const int64_t own = time != kNoTime ? time - offset : 0;
            m_filter->AwaitingStart(m_identifier, own);
            for (;;) {
                const int32_t r = m_filter->AwaitStart(m_identifier, &t);
                if (r != 2) {
                    // Without a common start the pin starts from its own first frame.
                    m_startTime = r == 0 ? t : own;
                    break;
                }
                if (asideBytes >= kAsideLimit) {
                    m_filter->StartAlone(m_identifier);
                    continue;
                }
                for (size_t batch = 0; SUCCEEDED(hr) && batch < kAsideBatch;) {
                    keep();
                    batch += size_t(length);
                    hr = fetch();
                }
            }
            if (!setAside.empty()) {
                if (SUCCEEDED(hr)) keep();  // the frame in hand comes after those set aside
                hr = next();
            }
            while (SUCCEEDED(hr) && time < m_startTime) hr = next();
        }
    }
    bool first = true, haveFrame = SUCCEEDED(hr);
    HRESULT refused = S_OK;  // what downstream answered the delivery that ended the stream
    StreamBreaks breaks;  // where the timed samples' stamps break
    while (haveFrame) {
        IMediaSample* sample = nullptr;
        REFERENCE_TIME request = REFERENCE_TIME(length) * perSample;
        if (FAILED(m_pAllocator->GetBuffer(&sample, &request, nullptr, 0)) || !sample) break;
        // The first sample of a play, and a frame after lost ones, say that frames before them are missing.
        sample->SetDiscontinuity(first || ((flags >> 16) & kFrameAfterLoss));
        const bool sync = (flags & 0xFFFF) == 1;
        sample->SetSyncPoint(sync);
        if (m_announce.exchange(false)) sample->SetMediaType(&m_mt);
        // The first sample also carries the stream's type when it is not the connection's: the frame that told
        // of the format may have been passed over before it (frames ahead of the common start are dropped).
        const bool firstSample = first;
        first = false;
        const bool changed = sync && m_demux->QueryFormatChange(m_identifier) == S_OK;
        if (changed || (sync && firstSample)) {
            CMediaType mt;
            if (SUCCEEDED(DeliveredType(&mt)) && (changed || !(mt == m_mt))) {
                sample->SetMediaType(&mt);
                const WAVEFORMATEX* wfx = WaveFormatOf(mt);
                if (wfx && m_resampler) m_resampler->SetValue(ResamplerInputRate, LONG(wfx->nSamplesPerSec));
            }
        }
        if (time == kNoTime) {
            REFERENCE_TIME start = 0, stop = 1;
            sample->SetTime(&start, &stop);
            sample->SetPreroll(TRUE);
        } else {
            REFERENCE_TIME start = time - offset - m_startTime, stop = start + 1;
            sample->SetTime(&start, &stop);
            sample->SetPreroll(FALSE);
            // A break in the stream's time line (recordings joined, a clock set anew): the sample says so.
            if (breaks.Next(start)) sample->SetDiscontinuity(TRUE);
        }
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        const LONG room = sample->GetSize();
        LONG used = 0;
        for (int32_t frames = 0;;) {
            // A frame longer than the room left waits for the next sample.
            const int32_t need = ConvertedLength(m_mode, length);
            if (frames > 0 && used + need > room) break;
            used += CopyFrame(p + used, data, std::min<int32_t>(length, room - used));
            if (end != kNoTime) breaks.Lasts(end - offset - m_startTime);
            haveFrame = false;
            if (++frames >= perSample) break;
            if (FAILED(next())) break;
            haveFrame = true;
        }
        sample->SetActualDataLength(used);
        const HRESULT delivered = Deliver(sample);
        sample->Release();
        if (delivered != S_OK) {
            refused = delivered;
            haveFrame = false;
            break;
        }
        if (!haveFrame) haveFrame = SUCCEEDED(next());
    }
    // (The pin's own flag, not the filter's state: a short stream can end before the filter has left Stopped.)
    if (m_active && !m_filter->Halting() && !m_flushing) {
        // A frame that could not be delivered (a picture larger than its stream may hold), or a source that could
        // not be read, ends the stream with an error, not as if it had come to its end.
        // So does a sample, or the end, that downstream failed (out of memory, say).
        const HRESULT error = EndsWithError(failed) ? failed : FailsTheRun(refused) ? refused : S_OK;
        if (error != S_OK) m_filter->NotifyEvent(EC_ERRORABORT, error, 0);
        const HRESULT ended = DeliverEndOfStream();
        if (error == S_OK && !m_filter->Halting() && !m_flushing && FailsTheRun(ended))
            m_filter->NotifyEvent(EC_ERRORABORT, ended, 0);
    }
}

// ---- pass-through ----

STDMETHODIMP CStreamingOutputPin::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    if (pcbWritten) *pcbWritten = 0;
    if (!IsConnected()) return E_FAIL;
    std::lock_guard<std::mutex> lock(m_passLock);
    const auto* bytes = static_cast<const uint8_t*>(pv);
    if (cb == 0) {
        HRESULT hr = S_OK;
        if (m_fill) {
            m_fill->SetActualDataLength(m_fillCount);
            if (m_fillCount) Deliver(m_fill);
            m_fill->Release();
            m_fill = nullptr;
        }
        hr = DeliverEndOfStream();
        return hr;
    }
    if (!bytes) return E_POINTER;
    // A time record: only a 56-byte write that starts with the media-time format; anything else is data.
    if (cb == 56 && std::memcmp(bytes, &TIME_FORMAT_MEDIA_TIME, sizeof(GUID)) == 0) {
        std::memcpy(&m_passStart, bytes + 16, 8);
        std::memcpy(&m_passStop, bytes + 24, 8);
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }
    ULONG done = 0;
    while (done < cb) {
        if (!m_fill) {
            REFERENCE_TIME hint = cb - done;
            if (!m_pAllocator || FAILED(m_pAllocator->GetBuffer(&m_fill, &hint, nullptr, 0)) || !m_fill) {
                m_fill = nullptr;
                return E_FAIL;
            }
            m_fill->SetTime(nullptr, nullptr);
            m_fillCount = 0;
            m_fillTimed = false;
        }
        if (m_fillCount >= m_fill->GetSize()) {
            m_fill->SetActualDataLength(m_fillCount);
            Deliver(m_fill);
            m_fill->Release();
            m_fill = nullptr;
            continue;
        }
        if (!m_fillTimed && m_passStart != kNoTime) {
            REFERENCE_TIME start = m_passStart, stop = m_passStop;
            m_fill->SetTime(&start, m_passStop != kNoTime ? &stop : nullptr);
            m_fillTimed = true;
        }
        BYTE* p = nullptr;
        m_fill->GetPointer(&p);
        const ULONG n = std::min<ULONG>(cb - done, ULONG(m_fill->GetSize() - m_fillCount));
        std::memcpy(p + m_fillCount, bytes + done, n);
        m_fillCount += LONG(n);
        done += n;
    }
    if (pcbWritten) *pcbWritten = done;
    return S_OK;
}

}  // namespace demux
