#include "filters/demux/filter.h"

#include <algorithm>
#include <cstring>

#include "filters/demux/parsers/bitstream.h"
#include "platform/com/objbase.h"
#include "platform/dshow/cprop.h"

namespace demux {

namespace {

constexpr uint32_t kInputRing = 0x200000;
// Pushed samples go into the input ring in pieces no larger than this, so any sample fits and the writer
// never waits for more room than the ring can offer.
constexpr ULONG kPushPiece = 0x8000;

}  // namespace

// The engine as the filter runs it: the end of a transport stream's data also ends the pass-through outputs.
class CFilterDemultiplexer final : public CDemultiplexer {
public:
    explicit CFilterDemultiplexer(CDemuxNGFilter* filter) : CDemultiplexer(kInputRing), m_filter(filter) {}
    bool OnPacket(int32_t id, int32_t length, int64_t pts, int64_t dts, int64_t position) override {
        const bool taken = CDemultiplexer::OnPacket(id, length, pts, dts, position);
        // The transport-stream parser announces the end of its data as a program end code.
        if (id == 0xB9 && SourceType() == 6) m_filter->SourceEnded();
        return taken;
    }
    void OnStreamFull(int32_t identifier) override { m_filter->StreamFull(identifier); }

private:
    CDemuxNGFilter* m_filter;
};

CUnknown* CDemuxNGFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* filter = new (std::nothrow) CDemuxNGFilter(pUnk);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

namespace {
HRESULT g_ignored = S_OK;
}

CDemuxNGFilter::CDemuxNGFilter(LPUNKNOWN pUnk)
    : CBaseFilter("CDemuxNGFilter", pUnk, static_cast<CCritSec*>(this), CLSID_DemuxNGFilter),
      CPersistStream(pUnk, &g_ignored),
      m_input(this, &m_pinLock, &g_ignored),
      m_timeShift(this, &m_pinLock, &g_ignored) {}

CDemuxNGFilter::~CDemuxNGFilter() { CloseSource(); }

STDMETHODIMP CDemuxNGFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_DemuxFilterObject) {
        static_cast<IBaseFilter*>(this)->AddRef();
        *ppv = this;
        return S_OK;
    }
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (riid == IID_IMPEGDemux) {
        // An engine of its own for the caller, not the one behind the pins.
        auto* d = new (std::nothrow) CDemultiplexer(kInputRing);
        if (!d) return E_OUTOFMEMORY;
        const HRESULT hr = d->QueryInterface(IID_IMPEGDemux, ppv);
        d->Release();
        return hr;
    }
    if (riid == IID_IMPEGDemuxDVBFilter && m_demux) return GetInterface(static_cast<IMPEGDemuxDVBFilter*>(this), ppv);
    if (riid == IID_IAMStreamSelect) return GetInterface(static_cast<IAMStreamSelect*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CDemuxNGFilter::GetPinCount() { return m_outputCount + 2; }

CBasePin* CDemuxNGFilter::GetPin(int n) {
    if (n == 0) return &m_input;
    if (n == 1) return &m_timeShift;
    if (n >= 2 && n < m_outputCount + 2) return m_outputs[n - 2];
    return nullptr;
}

// ---- the source ----

HRESULT CDemuxNGFilter::OpenSource(IAsyncReader* reader, const CMediaType* mt) {
    int32_t kind = 0, version = 0;
    const GUID& s = mt->subtype;
    if (s == GUID_NULL) kind = 15, version = 2;
    else if (s == MEDIASUBTYPE_MPEG1System) kind = 1, version = 1;
    else if (s == MEDIASUBTYPE_MPEG2_PROGRAM) kind = 1, version = 2;
    else if (s == MEDIASUBTYPE_MPEG1Video) kind = 2, version = 1;
    else if (s == MEDIASUBTYPE_MPEG2_TRANSPORT) kind = 8, version = 2;
    else return DEMUX_E_UNUSABLE_TYPE;

    m_audioList.clear();
    m_selectedAudio = -1;
    m_demux = new (std::nothrow) CFilterDemultiplexer(this);
    if (!m_demux) return E_OUTOFMEMORY;

    HRESULT hr = S_OK;
    int32_t count = 0;
    CStreamWpFromIAsyncReader* wrapper = nullptr;
    bool growing = false;
    CDemultiplexer::FirstAudio firstAudio;
    // What the source is read as: a pushed one by its type (its bytes come later), a pulled one by what it holds.
    SourceKind source = (kind & 8) ? SourceKind::Transport
                        : (kind & 1) ? SourceKind::Program
                                     : SourceKind::VideoElementary;
    if (reader) {
        wrapper = new (std::nothrow) CStreamWpFromIAsyncReader(reader, &m_input.m_check);
        if (!wrapper) return E_OUTOFMEMORY;
        growing = wrapper->Growing();
        m_measureWhenFinished = growing;
        m_finishedPending = false;
        if (!growing) {
            hr = m_demux->AttachStream(wrapper, &count);
            if (FAILED(hr)) m_demux->Close();
            source = SourceKind::Transport;  // (the kind whose streams the filter declares)
        } else {
            // A recording still being written is told by the same picker, over the bytes it holds so far; one that
            // tells no kind yet is looked at again as its bytes come (and delivers nothing if none tell one).
            source = CDemultiplexer::KindOfHead(WrittenHead(reader), nullptr, &firstAudio);
        }
    }
    if (SUCCEEDED(hr) && count == 0)
        hr = DeclareDefaultStreams(source, version, reader == nullptr, growing, wrapper, firstAudio);
    if (SUCCEEDED(hr)) {
        for (const GUID* major : {&MEDIATYPE_Video, &MEDIATYPE_Audio}) {
            const bool audio = *major == MEDIATYPE_Audio;
            bool first = true;
            for (int32_t n = 0;; ++n) {
                AM_MEDIA_TYPE raw{};
                if (FAILED(m_demux->GetStreamMediaType(n, nullptr, &raw, nullptr, nullptr))) break;
                CMediaType type(raw);
                FreeMediaType(raw);
                if (type.majortype != *major) continue;
                if (first) {
                    first = false;
                    if (CStreamingOutputPin* pin = CreateOutputPin(&type, nullptr)) {
                        if (audio) m_selectedAudio = int32_t(m_audioList.size());
                        pin->SetStream(m_demux, n);
                    }
                }
                if (audio && m_audioList.size() < 32) m_audioList.push_back(n);
            }
        }
    }
    if (wrapper) wrapper->Release();
    if (SUCCEEDED(hr)) {
        if (m_tsDataFlag) {
            CreateTSDataPin();
            m_tsDataFlag = 0;
        }
        if (m_psPinFlag) {
            CreatePSPin();
            m_psPinFlag = 0;
        }
        if (m_program > 0) m_demux->SetSelection(m_program, m_videoPid, m_audioPid);
    }
    return hr;
}

std::vector<uint8_t> CDemuxNGFilter::WrittenHead(IAsyncReader* reader) {
    std::vector<uint8_t> head(kHeadBytes);
    size_t got = 0;
    // (A wrapper without the pin never waits for the writer.)
    auto* written = new (std::nothrow) CStreamWpFromIAsyncReader(reader, nullptr);
    while (written && got < head.size()) {
        ULONG n = 0;
        if (FAILED(written->Read(head.data() + got, ULONG(head.size() - got), &n)) || n == 0) break;
        got += n;
    }
    if (written) written->Release();
    head.resize(got);
    return head;
}

HRESULT CDemuxNGFilter::DeclareDefaultStreams(SourceKind source, int32_t version, bool push, bool growing,
                                              IStream* wrapper, const CDemultiplexer::FirstAudio& firstAudio) {
    if (source == SourceKind::VideoElementary) {
        m_demux->AttachSource(push ? nullptr : wrapper, 1, 0);
        m_demux->SetDefaultVideo(0, 352, 288, 4, 3, 25, 1, 1150000, 0, 0);
    } else {
        // A pushed source, or a file still being written, gets its parser now: the bytes come while it runs. A
        // recording that shows nothing to tell its kind by yet is identified as its first bytes come.
        if (growing && source != SourceKind::Transport && source != SourceKind::Program)
            m_demux->AttachWhenIdentified(wrapper);
        else if (push || growing)
            m_demux->AttachSource(push ? nullptr : wrapper, source == SourceKind::Transport ? 6 : 5, 0);
        // A programme that its tables show to carry no MPEG video (radio, or video of another coding) has no
        // video pin, and one without MPEG audio (AC-3, or none) no audio pin. A source with neither is refused.
        auto* ts = dynamic_cast<CMPEGTransportStreamParser*>(m_demux->SourceParser());
        const bool known = ts && !push && !growing;
        // Without a PAT nothing is selected, so nothing would be delivered: such a stream is refused too.
        if (known && !ts->StartScanFoundPat()) return E_FAIL;
        const bool video = !(known && ts->WithoutMpegVideo()), audio = !(known && ts->WithoutMpegAudio());
        if (!video && !audio) return E_FAIL;
        if (video) m_demux->CreateStream(0xE0, 1, 1);
        // A program stream's default audio is the first one met, as in a finished file: where the bytes written
        // so far show it to be AC-3 or LPCM, the audio pin is that stream's, described by those bytes.
        const int32_t code = firstAudio.info.formatCode;
        const int32_t other = firstAudio.identifier && (code == 2 || code == 4) ? code : 0;
        if (audio && other) {
            m_demux->CreateStream(firstAudio.identifier, 0, other);
            m_demux->SetDefaultDescription(firstAudio.identifier, firstAudio.info);
        } else if (audio) {
            m_demux->CreateStream(0xC0, 0, 1);
        }
        if (version == 1) {
            if (video) m_demux->SetDefaultVideo(0xE0, 352, 288, 4, 3, 25, 1, 1150000, 0, 0);
            if (audio && !other) m_demux->SetDefaultAudio(0xC0, ACM_MPEG_LAYER2, ACM_MPEG_STEREO, 44100, 128000);
        } else if (version == 2) {
            if (video) m_demux->SetDefaultVideo(0xE0, 720, 576, 4, 3, 25, 1, 15000000, 4, 8);
            if (audio && !other) m_demux->SetDefaultAudio(0xC0, ACM_MPEG_LAYER2, ACM_MPEG_STEREO, 48000, 192000);
        } else {
            return DEMUX_E_UNUSABLE_TYPE;
        }
    }
    return S_OK;
}

void CDemuxNGFilter::CloseSource() {
    if (m_demux) {
        m_demux->Close();
        m_demux->Release();
        m_demux = nullptr;
    }
    ReleaseOutputPins();
}

void CDemuxNGFilter::ReleaseOutputPins() {
    IncrementPinVersion();
    for (int i = 0; i < m_outputCount; ++i) {
        CStreamingOutputPin* pin = m_outputs[i];
        if (IPin* peer = pin->GetConnected()) {
            peer->Disconnect();
            pin->Disconnect();
        }
        m_retired.emplace_back(pin);
        m_outputs[i] = nullptr;
    }
    m_outputCount = 0;
    m_audioPin = -1;
    m_tsData = nullptr;
    m_psPin = nullptr;
}

CStreamingOutputPin* CDemuxNGFilter::CreateOutputPin(const CMediaType* mt, LPCWSTR name) {
    if (m_outputCount >= 8 || !mt) return nullptr;
    CMediaType type(*mt);
    FillDefaultMediaType(&type);
    HRESULT hr = S_OK;
    CStreamingOutputPin* pin = nullptr;
    if (type.majortype == MEDIATYPE_Video) {
        pin = new (std::nothrow) CVideoOutputPin("CVideoOutputPin", this, &m_pinLock, &hr, u"Video", this);
    } else if (type.majortype == MEDIATYPE_Audio) {
        m_audioPin = m_outputCount;
        pin = new (std::nothrow) CAudioOutputPin("CAudioOutputPin", this, &m_pinLock, &hr, u"Audio", this);
    } else if (type.subtype == MEDIASUBTYPE_MPEG2_PROGRAM) {
        pin = new (std::nothrow) CStreamingOutputPin("CStreamingOutputPin", this, &m_pinLock, &hr, u"ISO 13818-1", this);
    } else if (type.subtype == MEDIASUBTYPE_MPEG2_TRANSPORT) {
        pin = new (std::nothrow) CStreamingOutputPin("CStreamingOutputPin", this, &m_pinLock, &hr, name, this);
    }
    if (!pin) return nullptr;
    m_outputs[m_outputCount++] = pin;
    IncrementPinVersion();
    return pin;
}

BOOL CDemuxNGFilter::FillDefaultMediaType(CMediaType* mt) {
    if (!mt || mt->formattype != CLSID_DemuxNGFilter) return TRUE;
    auto videoHeader = [](VIDEOINFOHEADER* h, LONG w, LONG ht, DWORD bitRate) {
        h->rcSource = RECT{0, 0, w, ht};
        h->rcTarget = RECT{0, 0, w, ht};
        h->dwBitRate = bitRate;
        h->AvgTimePerFrame = 400000;
        h->bmiHeader.biSize = 40;
        h->bmiHeader.biWidth = w;
        h->bmiHeader.biHeight = ht;
        h->bmiHeader.biPlanes = 1;
    };
    if (mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_MPEG1Payload) {
        mt->SetTemporalCompression(FALSE);
        mt->SetVariableSize();
        mt->lSampleSize = 0;
        mt->SetFormatType(&FORMAT_MPEGVideo);
        auto* v = reinterpret_cast<MPEG1VIDEOINFO*>(mt->AllocFormatBuffer(108));
        if (!v) return TRUE;
        std::memset(v, 0, 108);
        videoHeader(&v->hdr, 352, 288, 1000000);
        CMemoryBitStream w(mt->pbFormat + 96, 12);
        w.PutBits(32, 0x000001B3);
        w.PutBits(12, 352);
        w.PutBits(12, 288);
        w.PutBits(4, 8);
        w.PutBits(4, 3);
        w.PutBits(18, 2500);
        w.PutBits(1, 1);
        w.PutBits(10, 20);
        w.PutBits(1, 1);
        w.PutBits(1, 0);
        w.PutBits(1, 0);
        v->dwStartTimeCode = 0;
        v->cbSequenceHeader = DWORD(w.BytesWritten());
    } else if (mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_MPEG2_VIDEO) {
        mt->SetTemporalCompression(FALSE);
        mt->SetVariableSize();
        mt->lSampleSize = 0;
        mt->SetFormatType(&FORMAT_MPEG2Video);
        auto* v = reinterpret_cast<MPEG2VIDEOINFO*>(mt->AllocFormatBuffer(484));
        if (!v) return TRUE;
        std::memset(v, 0, 484);
        auto* h = &v->hdr;
        h->rcSource = RECT{0, 0, 720, 576};
        h->rcTarget = RECT{0, 0, 720, 576};
        h->dwBitRate = 15000000;
        h->AvgTimePerFrame = 400000;
        h->dwPictAspectRatioX = 4;
        h->dwPictAspectRatioY = 3;
        h->bmiHeader.biSize = 40;
        h->bmiHeader.biWidth = 720;
        h->bmiHeader.biHeight = 576;
        h->bmiHeader.biPlanes = 1;
        v->dwProfile = 2;
        v->dwLevel = 2;
        v->dwFlags = 0;
        v->dwStartTimeCode = 0;
        CMemoryBitStream w(mt->pbFormat + 132, 484 - 132);
        w.PutBits(32, 0x000001B3);
        w.PutBits(12, 720);
        w.PutBits(12, 576);
        w.PutBits(4, 2);
        w.PutBits(4, 3);
        w.PutBits(18, 37500);
        w.PutBits(1, 1);
        w.PutBits(10, 112);
        w.PutBits(1, 0);
        w.PutBits(1, 0);
        w.PutBits(1, 0);
        w.PutBits(32, 0x000001B5);
        w.PutBits(4, 1);
        w.PutBits(8, 0x48);
        w.PutBits(1, 1);
        w.PutBits(2, 0);
        w.PutBits(2, 0);
        w.PutBits(2, 0);
        w.PutBits(12, 0);
        w.PutBits(1, 1);
        w.PutBits(8, 0);
        w.PutBits(1, 0);
        w.PutBits(2, 0);
        w.PutBits(5, 0);
        w.PutBits(32, 0);
        v->cbSequenceHeader = DWORD(w.BytesWritten());
    } else if (mt->majortype == MEDIATYPE_Audio &&
               (mt->subtype == MEDIASUBTYPE_MPEG1AudioPayload || mt->subtype == MEDIASUBTYPE_MPEG2_AUDIO)) {
        mt->SetFormatType(&FORMAT_WaveFormatEx);
        auto* a = reinterpret_cast<MPEG1WAVEFORMAT*>(mt->AllocFormatBuffer(sizeof(MPEG1WAVEFORMAT)));
        if (!a) return TRUE;
        std::memset(a, 0, sizeof *a);
        a->wfx.wFormatTag = WAVE_FORMAT_MPEG;
        a->wfx.nChannels = 2;
        a->wfx.nSamplesPerSec = 44100;
        a->wfx.nAvgBytesPerSec = 192000 / 8;
        a->wfx.nBlockAlign = WORD(144u * 192000u / 44100u);
        a->wfx.wBitsPerSample = 0;
        a->wfx.cbSize = 22;
        a->fwHeadLayer = ACM_MPEG_LAYER2;
        a->dwHeadBitrate = 192000;
        a->fwHeadMode = ACM_MPEG_STEREO;
        a->fwHeadFlags = ACM_MPEG_ID_MPEG1;
    }
    return TRUE;
}

HRESULT CDemuxNGFilter::ReceivePushed(IMediaSample* sample) {
    if (!m_demux) return S_OK;
    // Nothing is parsed while the filter stands still or stops: what arrives then is dropped, so the writer
    // never blocks on a ring that nobody drains.
    if (IsStopped() || m_input.IsFlushing()) return S_OK;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const LONG n = sample->GetActualDataLength();
    if (!p || n <= 0) return S_OK;
    if (m_tsData && m_tsData->IsConnected()) {
        ULONG written = 0;
        m_tsData->Write(p, ULONG(n), &written);
    }
    for (ULONG at = 0; at < ULONG(n);) {
        const ULONG piece = std::min<ULONG>(kPushPiece, ULONG(n) - at);
        ULONG written = 0;
        m_demux->Write(p + at, piece, &written);
        if (written != piece) break;  // the input was aborted: the filter is stopping
        at += piece;
    }
    return S_OK;
}

void CDemuxNGFilter::EndOfPushedStream() {
    CDemultiplexer* d = m_demux;
    if (d && d->SourceParser()) d->SourceParser()->AbortInput();
}

void CDemuxNGFilter::SourceEnded() {
    if (m_halting || IsStopped()) return;
    for (CStreamingOutputPin* pin : {m_psPin, m_tsData})
        if (pin && pin->IsConnected()) pin->Write(nullptr, 0, nullptr);
}

// ---- state ----

STDMETHODIMP CDemuxNGFilter::Pause() {
    CAutoLock filterLock(this);
    CAutoLock pinLock(&m_pinLock);
    if (m_State != State_Stopped) return CBaseFilter::Pause();
    ResetSync();
    m_positioned = false;
    if (m_demux) {
        if (m_demux->SourceStream()) {
            m_demux->Seek(MakeLarge(0), STREAM_SEEK_SET, nullptr);
        } else if (CBitstreamParser* parser = m_demux->SourceParser()) {
            // A pushed source starts afresh with the bytes of the new run.
            parser->Input()->Clear();
            parser->ResetPosition(0);
        }
    }
    for (int i = 0; i < m_outputCount; ++i) m_outputs[i]->SetSyncMaster(0);
    for (int i = 0; i < m_outputCount; ++i) {
        CStreamingOutputPin* pin = m_outputs[i];
        if (pin->IsConnected() && (dynamic_cast<CVideoOutputPin*>(pin) || dynamic_cast<CAudioOutputPin*>(pin))) {
            pin->SetSyncMaster(1);
            break;
        }
    }
    const HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) return hr;
    if (m_demux) m_parsed = SUCCEEDED(m_demux->StartParsing(m_positioned ? 0 : 1));
    return hr;
}

STDMETHODIMP CDemuxNGFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock filterLock(this);
    CAutoLock pinLock(&m_pinLock);
    if (!m_demux || m_State == State_Running) return S_FALSE;
    // From a stop the pins start first, so that the parser finds its streams already taking data.
    if (m_State == State_Stopped) {
        const HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    // The run's parse began with the pause; one that has already come to the end is not started again.
    if (!m_parsed) m_demux->StartParsing(m_positioned ? 0 : 1);
    m_parsed = true;
    return CBaseFilter::Run(tStart);
}

STDMETHODIMP CDemuxNGFilter::Stop() {
    if (m_State == State_Stopped) return S_OK;
    CAutoLock filterLock(this);
    CAutoLock pinLock(&m_pinLock);
    m_halting = true;
    m_input.BeginFlush();
    if (m_demux) m_demux->StopParsing();
    SignalSyncTime(0);
    const HRESULT hr = CBaseFilter::Stop();
    m_input.EndFlush();
    m_halting = false;
    return hr;
}

int32_t CDemuxNGFilter::WaitSyncTime(int64_t* time) {
    if (!m_sync.Wait(INFINITE)) return 1;
    std::lock_guard<std::mutex> lock(m_syncLock);
    if (m_syncTime == kNoTime) return 1;  // released without a common start
    if (time) *time = m_syncTime;
    return 0;
}

int32_t CDemuxNGFilter::SignalSyncTime(int64_t time) {
    std::lock_guard<std::mutex> lock(m_syncLock);
    // A release without a time leaves a start that was agreed on; a start gives way to no other.
    if (m_syncSignalled && time == kNoTime) return 0;
    if (m_syncSignalled && m_syncTime != kNoTime) return 1;
    m_syncTime = time;
    m_syncSignalled = true;
    m_sync.Set();
    m_syncChanged.notify_all();
    return 0;
}

void CDemuxNGFilter::AwaitingStart(int32_t identifier, int64_t ownStart) {
    {
        std::lock_guard<std::mutex> lock(m_syncLock);
        if (m_syncSignalled) return;
        m_awaiting.push_back({identifier, ownStart, false});
    }
    // The parsing may have gone to sleep on this pin's stream before it was recorded here.
    if (m_demux && m_demux->StreamFull(identifier)) StreamFull(identifier);
}

int32_t CDemuxNGFilter::AwaitStart(int32_t identifier, int64_t* time) {
    std::unique_lock<std::mutex> lock(m_syncLock);
    auto full = [&]() -> AwaitingPin* {
        for (AwaitingPin& pin : m_awaiting)
            if (pin.identifier == identifier && pin.full) return &pin;
        return nullptr;
    };
    m_syncChanged.wait(lock, [&] { return m_syncSignalled || full(); });
    if (!m_syncSignalled) {
        full()->full = false;
        return 2;
    }
    if (m_syncTime == kNoTime) return 1;  // released without a common start
    if (time) *time = m_syncTime;
    return 0;
}

void CDemuxNGFilter::StreamFull(int32_t identifier) {
    std::lock_guard<std::mutex> lock(m_syncLock);
    if (m_syncSignalled) return;
    for (AwaitingPin& pin : m_awaiting) {
        if (pin.identifier != identifier) continue;
        pin.full = true;
        m_syncChanged.notify_all();
        return;
    }
}

void CDemuxNGFilter::StartAlone(int32_t identifier) {
    std::lock_guard<std::mutex> lock(m_syncLock);
    if (m_syncSignalled) return;
    for (const AwaitingPin& pin : m_awaiting) {
        if (pin.identifier != identifier) continue;
        m_syncTime = pin.ownStart;
        m_syncSignalled = true;
        m_sync.Set();
        m_syncChanged.notify_all();
        return;
    }
}

void CDemuxNGFilter::ResetSync() {
    std::lock_guard<std::mutex> lock(m_syncLock);
    m_syncSignalled = false;
    m_awaiting.clear();
    m_sync.Reset();
}

// ---- IMediaSeeking ----

bool CDemuxNGFilter::SeeksByTime() const {
    // Program and elementary streams are sought by time; a transport stream has no time seek, and a source
    // still waiting for its first bytes is not known to be one or the other.
    if (!m_demux) return true;
    const int32_t type = m_demux->SourceType();
    return type == 0 || type == 1 || type == 5;
}

DWORD CDemuxNGFilter::Capabilities() const {
    if (!SeeksByTime()) return DWORD(AM_SEEKING_CanGetCurrentPos);
    // A recording still being written has no duration yet.
    return SourceGrowing() ? 0x2F & ~DWORD(AM_SEEKING_CanGetDuration) : 0x2F;
}

STDMETHODIMP CDemuxNGFilter::GetCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities) return E_POINTER;
    CAutoLock lock(this);
    *pCapabilities = Capabilities();
    return S_OK;
}

STDMETHODIMP CDemuxNGFilter::CheckCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities) return E_POINTER;
    CAutoLock lock(this);
    const DWORD asked = *pCapabilities, have = Capabilities();
    *pCapabilities = have;
    if (asked == have) return S_OK;
    return (asked & have) ? S_FALSE : E_FAIL;
}

STDMETHODIMP CDemuxNGFilter::IsFormatSupported(const GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP CDemuxNGFilter::QueryPreferredFormat(GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CDemuxNGFilter::GetTimeFormat(GUID* pFormat) { return QueryPreferredFormat(pFormat); }

STDMETHODIMP CDemuxNGFilter::IsUsingTimeFormat(const GUID* pFormat) { return IsFormatSupported(pFormat); }

STDMETHODIMP CDemuxNGFilter::SetTimeFormat(const GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CDemuxNGFilter::GetDuration(LONGLONG* pDuration) {
    if (!pDuration) return E_POINTER;
    CAutoLock lock(this);
    CStreamingOutputPin* a = OutputPin(0);
    if (!m_demux || !a) return E_FAIL;
    if (!SeeksByTime() || SourceGrowing()) return E_NOTIMPL;  // no time range is known (yet)
    MeasureFinishedSource();
    *pDuration = a->LatestTime() - a->EarliestTime();
    return S_OK;
}

STDMETHODIMP CDemuxNGFilter::GetCurrentPosition(LONGLONG* pCurrent) {
    if (!pCurrent) return E_POINTER;
    CAutoLock lock(this);
    if (!m_demux) return S_FALSE;
    CStreamingOutputPin* a = OutputPin(0);
    if (!a) return E_FAIL;
    *pCurrent = a->PendingStart();
    return S_OK;
}

STDMETHODIMP CDemuxNGFilter::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    CAutoLock lock(this);
    CStreamingOutputPin* a = OutputPin(0);
    if (!a) return E_FAIL;
    if (m_demux && SeeksByTime()) MeasureFinishedSource();
    if (pEarliest) *pEarliest = a->EarliestTime();
    if (pLatest) *pLatest = a->LatestTime();
    return S_OK;
}

STDMETHODIMP CDemuxNGFilter::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    if (pCurrent) GetCurrentPosition(pCurrent);
    return GetStopPosition(pStop);
}

STDMETHODIMP CDemuxNGFilter::GetRate(double* pdRate) {
    if (!pdRate) return E_POINTER;
    *pdRate = 1.0;
    return S_OK;
}

STDMETHODIMP CDemuxNGFilter::SetPositions(LONGLONG* pCurrent, DWORD, LONGLONG*, DWORD) {
    if (!pCurrent) return E_POINTER;
    CAutoLock lock(this);
    CStreamingOutputPin* a = OutputPin(0);
    CStreamingOutputPin* b = OutputPin(1);
    if (!m_demux || !a) return E_FAIL;
    // Without a time seek the play goes on as it is: the seek is refused, not turned into a restart.
    if (!SeeksByTime()) return E_FAIL;
    if (*pCurrent == a->PendingStart()) return S_OK;
    // A recording still being written: the seek lands among the bytes written so far, as in a finished file; a
    // target past them is refused before anything stops. So is a target past a finished source's end.
    const bool growing = SourceGrowing();
    int64_t first = 0, last = 0;
    VideoTiming timing;
    if (growing && !WrittenRange(a->StreamIdentifier(), &first, &last, &timing)) return E_FAIL;
    if (!growing) MeasureFinishedSource();
    if (*pCurrent > (growing ? last : a->LatestTime())) return E_INVALIDARG;
    const int64_t before = a->PendingStart();
    // The seek reads what the source holds now: neither the parse it stops nor the seek waits for more.
    m_seeking = true;
    m_halting = true;
    m_demux->StopParsing();
    m_halting = false;
    // The seek ends the run's agreement: a pin still waiting for the start is released before its thread is
    // joined, and the restarted pins agree afresh (unless the seek gives them their start).
    SignalSyncTime(kNoTime);
    if (b) b->BeginFlush();
    a->BeginFlush();
    ResetSync();
    // (The stream is left alone by its pin's thread now.)
    if (growing) {
        m_demux->SetStreamTimes(a->StreamIdentifier(), first, last, &timing);
        a->SetTimeRange(first, last);
    } else if (m_finishedPending) {
        m_demux->SetStreamTimes(a->StreamIdentifier(), m_finishedFirst, m_finishedLast, &m_finishedTiming);
        m_finishedPending = false;
    }
    a->SetPendingStart(*pCurrent);
    m_positioned = false;
    HRESULT hr = a->EndFlush();
    if (b) hr = b->EndFlush();
    m_seeking = false;
    // A seek that found no frame is refused; the play starts again from the start.
    if (FAILED(a->SeekResult())) {
        a->TakeBackPendingStart(before);
        hr = a->SeekResult();
    }
    if (!IsStopped()) m_parsed = SUCCEEDED(m_demux->StartParsing(m_positioned ? 0 : 1));
    return hr;
}

bool CDemuxNGFilter::SourceGrowing() const {
    IAsyncReader* reader = m_input.Reader();
    LONGLONG total = 0, available = 0;
    return reader && SUCCEEDED(reader->Length(&total, &available)) && total > available;
}

void CDemuxNGFilter::MeasureFinishedSource() {
    CStreamingOutputPin* a = OutputPin(0);
    if (!m_measureWhenFinished || !a || SourceGrowing()) return;
    int64_t first = 0, last = 0;
    VideoTiming timing;
    if (!WrittenRange(a->StreamIdentifier(), &first, &last, &timing)) return;  // (asked again next time)
    m_measureWhenFinished = false;
    a->SetTimeRange(first, last);
    m_finishedFirst = first;
    m_finishedLast = last;
    m_finishedTiming = timing;
    m_finishedPending = true;
}

bool CDemuxNGFilter::WrittenRange(int32_t identifier, int64_t* first, int64_t* last, VideoTiming* timing) {
    // An engine of its own, over a reader wrapper that never waits for more bytes: the parse under way goes on
    // undisturbed.
    auto* written = new (std::nothrow) CStreamWpFromIAsyncReader(m_input.Reader(), nullptr);
    auto* probe = new (std::nothrow) CDemultiplexer(kInputRing);
    bool found = false;
    if (written && probe && SUCCEEDED(probe->AttachSource(written, m_demux->SourceType(), 1))) {
        for (int32_t n = 0; n < probe->StreamCount() && !found; ++n) {
            int32_t id = 0;
            StreamInfo info;
            if (FAILED(probe->GetStreamInfoAt(n, &id, &info)) || id != identifier) continue;
            *first = info.firstTime;
            *last = info.lastTime;
            found = info.firstTime < info.lastTime;
            if (timing) *timing = probe->TimingOf(identifier);
        }
    }
    if (probe) {
        probe->Close();
        probe->Release();
    }
    if (written) written->Release();
    return found;
}

// ---- IAMStreamSelect ----

STDMETHODIMP CDemuxNGFilter::Count(DWORD* pcStreams) {
    if (!pcStreams) return E_POINTER;
    CAutoLock lock(this);
    if (m_audioPin < 0 || m_audioPin >= m_outputCount) return E_FAIL;
    *pcStreams = DWORD(m_audioList.size());
    return S_OK;
}

STDMETHODIMP CDemuxNGFilter::Info(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid, DWORD* pdwGroup,
                                  WCHAR** ppszName, IUnknown** ppObject, IUnknown** ppUnk) {
    CAutoLock lock(this);
    if (lIndex < 0 || size_t(lIndex) >= m_audioList.size()) return S_FALSE;
    if (!m_demux || m_audioPin < 0 || m_audioPin >= m_outputCount) return E_FAIL;
    if (ppmt) {
        *ppmt = nullptr;
        AM_MEDIA_TYPE raw{};
        const HRESULT hr = m_demux->GetStreamMediaType(m_audioList[size_t(lIndex)], nullptr, &raw, nullptr, nullptr);
        if (FAILED(hr)) return hr;
        *ppmt = CreateMediaType(&raw);
        FreeMediaType(raw);
        if (!*ppmt) return E_OUTOFMEMORY;
    }
    if (pdwFlags) *pdwFlags = lIndex == m_selectedAudio ? DWORD(AMSTREAMSELECTINFO_ENABLED) : 0;
    if (plcid) *plcid = 0;
    if (pdwGroup) *pdwGroup = 0;
    if (ppszName) *ppszName = nullptr;
    if (ppObject) {
        IPin* pin = m_outputs[m_audioPin];
        pin->AddRef();
        *ppObject = pin;
    }
    if (ppUnk) *ppUnk = nullptr;
    return S_OK;
}

STDMETHODIMP CDemuxNGFilter::Enable(LONG lIndex, DWORD) {
    CAutoLock lock(this);
    if (lIndex < 0 || size_t(lIndex) >= m_audioList.size()) return S_FALSE;
    if (!m_demux || m_audioPin < 0 || m_audioPin >= m_outputCount) return E_FAIL;
    if (m_State != State_Stopped) return VFW_E_WRONG_STATE;
    const HRESULT hr = m_outputs[m_audioPin]->SwitchStream(m_demux, m_audioList[size_t(lIndex)]);
    if (FAILED(hr)) return hr;
    m_selectedAudio = lIndex;
    return S_OK;
}

STDMETHODIMP CDemuxNGFilter::GetPages(CAUUID* pPages) { return OnePropertyPage(pPages, CLSID_FilterProperties4); }

// ---- IMPEGDemuxDVBFilter ----

STDMETHODIMP CDemuxNGFilter::GetServiceCount(int32_t* count) {
    if (!count) return E_POINTER;
    return m_demux ? m_demux->GetServiceCount(count) : E_FAIL;
}

STDMETHODIMP CDemuxNGFilter::GetService(int32_t index, ServiceRecord* record) {
    if (!record) return E_POINTER;
    return m_demux ? m_demux->GetService(index, record) : E_FAIL;
}

STDMETHODIMP CDemuxNGFilter::GetSelection(int32_t* program, int32_t* videoPid, int32_t* audioPid) {
    if (!program || !videoPid || !audioPid) return E_POINTER;
    return m_demux ? m_demux->GetSelection(program, videoPid, audioPid) : E_FAIL;
}

STDMETHODIMP CDemuxNGFilter::SetSelection(int32_t program, int32_t videoPid, int32_t audioPid) {
    m_program = program;
    m_videoPid = videoPid;
    m_audioPid = audioPid;
    return m_demux ? m_demux->SetSelection(program, videoPid, audioPid) : E_FAIL;
}

STDMETHODIMP CDemuxNGFilter::ResetSelection() { return m_demux ? m_demux->ResetSelection() : E_FAIL; }

STDMETHODIMP CDemuxNGFilter::EnablePSMux(int32_t enable, ISequentialStream* sink) {
    return m_demux ? m_demux->EnablePSMux(enable, sink) : E_FAIL;
}

STDMETHODIMP CDemuxNGFilter::AddAudioPid(int32_t pid) { return m_demux ? m_demux->AddAudioPid(pid) : E_FAIL; }

STDMETHODIMP CDemuxNGFilter::ClearPids() { return m_demux ? m_demux->ClearPids() : E_FAIL; }

STDMETHODIMP CDemuxNGFilter::CreateTSDataPin() {
    if (m_tsData) return S_OK;
    if (m_input.CurrentMediaType().subtype != MEDIASUBTYPE_MPEG2_TRANSPORT) return DEMUX_E_UNUSABLE_TYPE;
    CMediaType mt(&MEDIATYPE_Stream);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
    mt.SetFormatType(&FORMAT_None);
    CStreamingOutputPin* pin = CreateOutputPin(&mt, u"TS-Data");
    if (!pin) return E_OUTOFMEMORY;
    pin->AddMediaType(mt);
    m_tsData = pin;
    return S_OK;
}

STDMETHODIMP CDemuxNGFilter::CreatePSPin() {
    if (m_psPin) return S_OK;
    CMediaType mt(&MEDIATYPE_Stream);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
    mt.SetFormatType(&FORMAT_None);
    CStreamingOutputPin* pin = CreateOutputPin(&mt, nullptr);
    if (!pin) return E_OUTOFMEMORY;
    pin->AddMediaType(mt);
    m_psPin = pin;
    return EnablePSMux(1, static_cast<ISequentialStream*>(pin));
}

// ---- persistence ----

HRESULT CDemuxNGFilter::WriteToStream(IStream* pStream) {
    const int32_t values[6] = {m_tsData ? 1 : 0, m_psPin ? 1 : 0, m_spare, m_program, m_videoPid, m_audioPid};
    for (int32_t v : values) {
        const HRESULT hr = WriteBytes(pStream, &v, sizeof v);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CDemuxNGFilter::ReadFromStream(IStream* pStream) {
    int32_t* fields[6] = {&m_tsDataFlag, &m_psPinFlag, &m_spare, &m_program, &m_videoPid, &m_audioPid};
    for (int32_t* f : fields) {
        int32_t v = 0;
        const HRESULT hr = ReadBytes(pStream, &v, sizeof v);
        if (FAILED(hr)) return hr;
        *f = v;
    }
    return S_OK;
}

}  // namespace demux
