#include "platform/dshow/filters/media/mpeg1split.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

const int kBitRatesKbps[2][3][15] = {
    // MPEG-1: layers I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    // MPEG-2 and 2.5
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
const int kRates[3] = {44100, 48000, 32000};

// How far into a file the first frame is looked for, and how much junk a stream may hold between frames.
constexpr LONG kProbeBytes = 256 * 1024;
constexpr LONG kMaxFrameBytes = 2 * 1729;

bool SameStream(const MpegAudioHeader& a, const MpegAudioHeader& b) {
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

// A frame that only describes the stream (frame count, encoder delay): its side information is all zero and
// "Xing" or "Info" follows it.
bool IsSummaryFrame(const BYTE* p, const MpegAudioHeader& h) {
    if (h.layer != 3) return false;
    const int side = h.version == 1 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    if (4 + side + 4 > h.frameBytes) return false;
    const BYTE* tag = p + 4 + side;
    return !memcmp(tag, "Xing", 4) || !memcmp(tag, "Info", 4);
}

}  // namespace

bool ParseMpegAudioHeader(const BYTE* p, MpegAudioHeader* h) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int versionBits = (p[1] >> 3) & 3;
    const int layerBits = (p[1] >> 1) & 3;
    const int rateIndex = p[2] >> 4;
    const int freqIndex = (p[2] >> 2) & 3;
    if (versionBits == 1 || layerBits == 0 || rateIndex == 0 || rateIndex == 15 || freqIndex == 3) return false;
    h->version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 3;
    h->layer = 4 - layerBits;
    h->bitRate = kBitRatesKbps[h->version == 1 ? 0 : 1][h->layer - 1][rateIndex] * 1000;
    h->sampleRate = kRates[freqIndex] >> (h->version - 1);
    h->modeBits = p[3] >> 6;
    h->channels = h->modeBits == 3 ? 1 : 2;
    const int pad = (p[2] >> 1) & 1;
    if (h->layer == 1) {
        h->frameBytes = (12 * h->bitRate / h->sampleRate + pad) * 4;
        h->samples = 384;
    } else if (h->layer == 2 || h->version == 1) {
        h->frameBytes = 144 * h->bitRate / h->sampleRate + pad;
        h->samples = 1152;
    } else {
        h->frameBytes = 72 * h->bitRate / h->sampleRate + pad;
        h->samples = 576;
    }
    return h->frameBytes > 4;
}

// ======================= filter =======================

CUnknown* CMpeg1Splitter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (std::nothrow) CMpeg1Splitter(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CMpeg1Splitter::CMpeg1Splitter(LPUNKNOWN pUnk)
    : CBaseFilter("MPEG-I Stream Splitter", pUnk, &m_lock, CLSID_MPEG1Splitter),
      m_input(this, &m_lock, nullptr),
      m_output(this, &m_lock, nullptr) {}

CMpeg1Splitter::~CMpeg1Splitter() {
    if (m_pReader) m_pReader->Release();
}

CBasePin* CMpeg1Splitter::GetPin(int n) {
    if (n == 0) return &m_input;
    if (n == 1 && m_pReader) return &m_output;
    return nullptr;
}

HRESULT CMpeg1Splitter::Probe(IAsyncReader* reader, LONGLONG* start, LONGLONG* end, MpegAudioHeader* first) {
    LONGLONG total = 0, available = 0;
    HRESULT hr = reader->Length(&total, &available);
    if (FAILED(hr)) return hr;
    const LONG n = static_cast<LONG>(std::min<LONGLONG>(total, kProbeBytes));
    std::vector<BYTE> b(static_cast<size_t>(n) + 4, 0);
    if (n < 4 || reader->SyncRead(0, n, b.data()) != S_OK) return VFW_E_UNSUPPORTED_STREAM;
    LONGLONG fileEnd = total;
    BYTE tail[3] = {};
    if (total >= 128 && reader->SyncRead(total - 128, 3, tail) == S_OK && !memcmp(tail, "TAG", 3)) fileEnd -= 128;
    LONG at = 0;
    if (n >= 10 && !memcmp(b.data(), "ID3", 3)) {
        const LONG size = (b[6] & 0x7F) << 21 | (b[7] & 0x7F) << 14 | (b[8] & 0x7F) << 7 | (b[9] & 0x7F);
        at = 10 + size + ((b[5] & 0x10) ? 10 : 0);
    }
    // The first header whose next frame follows with the same stream parameters (or the file ends there).
    for (; at + 4 <= n; ++at) {
        MpegAudioHeader h;
        if (!ParseMpegAudioHeader(&b[at], &h)) continue;
        const LONGLONG next = static_cast<LONGLONG>(at) + h.frameBytes;
        bool confirmed = next == fileEnd;
        if (!confirmed && next + 4 <= n) {
            MpegAudioHeader h2;
            confirmed = ParseMpegAudioHeader(&b[next], &h2) && SameStream(h, h2);
        }
        if (!confirmed) continue;
        LONGLONG s = at;
        if (next <= n && IsSummaryFrame(&b[at], h) && next < fileEnd) s = next;
        *start = s;
        *end = fileEnd;
        *first = h;
        return S_OK;
    }
    return VFW_E_UNSUPPORTED_STREAM;
}

// ======================= input pin =======================

CMpeg1SplitterInputPin::CMpeg1SplitterInputPin(CMpeg1Splitter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin("MPEG-1 splitter input", pFilter, pLock, phr, u"Input"), m_pSplitter(pFilter) {}

HRESULT CMpeg1SplitterInputPin::CheckMediaType(const CMediaType* pmt) {
    if (!IsEqualGUID(pmt->majortype, MEDIATYPE_Stream)) return S_FALSE;
    // The content decides: Probe refuses what is not MPEG audio when the connection completes.
    return IsEqualGUID(pmt->subtype, MEDIASUBTYPE_MPEG1Audio) || IsEqualGUID(pmt->subtype, GUID_NULL) ? S_OK : S_FALSE;
}

HRESULT CMpeg1SplitterInputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = CBaseInputPin::CheckConnect(pPin);
    if (FAILED(hr)) return hr;
    IAsyncReader* reader = nullptr;
    hr = pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
    if (FAILED(hr) || !reader) return E_NOINTERFACE;
    reader->Release();
    return S_OK;
}

HRESULT CMpeg1SplitterInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    IAsyncReader* reader = nullptr;
    hr = pReceivePin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
    if (FAILED(hr)) return hr;
    LONGLONG start = 0, end = 0;
    MpegAudioHeader h;
    hr = CMpeg1Splitter::Probe(reader, &start, &end, &h);
    if (FAILED(hr)) {
        reader->Release();
        return hr;
    }
    MPEG1WAVEFORMAT f{};
    f.wfx.wFormatTag = WAVE_FORMAT_MPEG;
    f.wfx.nChannels = static_cast<WORD>(h.channels);
    f.wfx.nSamplesPerSec = static_cast<DWORD>(h.sampleRate);
    f.wfx.nAvgBytesPerSec = static_cast<DWORD>(h.bitRate / 8);
    f.wfx.nBlockAlign = 1;
    f.wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
    f.fwHeadLayer = h.layer == 1 ? ACM_MPEG_LAYER1 : h.layer == 2 ? ACM_MPEG_LAYER2 : ACM_MPEG_LAYER3;
    f.dwHeadBitrate = static_cast<DWORD>(h.bitRate);
    static const WORD kModes[4] = {ACM_MPEG_STEREO, ACM_MPEG_JOINTSTEREO, ACM_MPEG_DUALCHANNEL, ACM_MPEG_SINGLECHANNEL};
    f.fwHeadMode = kModes[h.modeBits];
    f.fwHeadFlags = h.version == 1 ? ACM_MPEG_ID_MPEG1 : 0;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG1AudioPayload);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetSampleSize(0);
    mt.SetVariableSize();
    if (!mt.SetFormat(reinterpret_cast<const BYTE*>(&f), sizeof(f))) {
        reader->Release();
        return E_OUTOFMEMORY;
    }
    m_pSplitter->m_pReader = reader;
    m_pSplitter->m_first = h;
    m_pSplitter->m_start = start;
    m_pSplitter->m_end = end;
    m_pSplitter->m_outType = mt;
    m_pSplitter->IncrementPinVersion();
    return S_OK;
}

HRESULT CMpeg1SplitterInputPin::BreakConnect() {
    if (m_pSplitter->m_output.IsConnected()) {
        IPin* peer = m_pSplitter->m_output.GetConnected();
        peer->Disconnect();
        m_pSplitter->m_output.Disconnect();
    }
    if (m_pSplitter->m_pReader) {
        m_pSplitter->m_pReader->Release();
        m_pSplitter->m_pReader = nullptr;
        m_pSplitter->IncrementPinVersion();
    }
    return CBaseInputPin::BreakConnect();
}

// ======================= output pin =======================

CMpeg1SplitterOutputPin::CMpeg1SplitterOutputPin(CMpeg1Splitter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin("MPEG-1 splitter output", pFilter, pLock, phr, u"Audio"), m_pSplitter(pFilter) {}

CMpeg1SplitterOutputPin::~CMpeg1SplitterOutputPin() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

STDMETHODIMP CMpeg1SplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMpeg1SplitterOutputPin::CheckMediaType(const CMediaType* pmt) {
    if (!m_pSplitter->m_pReader) return E_UNEXPECTED;
    return *pmt == m_pSplitter->m_outType ? S_OK : S_FALSE;
}

HRESULT CMpeg1SplitterOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (!m_pSplitter->m_pReader) return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_pSplitter->m_outType;
    return S_OK;
}

HRESULT CMpeg1SplitterOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    if (pRequest->cBuffers < 8) pRequest->cBuffers = 8;
    if (pRequest->cbBuffer < kMaxFrameBytes) pRequest->cbBuffer = kMaxFrameBytes;
    if (pRequest->cbAlign < 1) pRequest->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer >= kMaxFrameBytes ? S_OK : E_FAIL;
}

HRESULT CMpeg1SplitterOutputPin::Active() {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    m_stop = false;
    m_position = 0;
    m_thread = std::thread([this] { ThreadMain(); });
    return S_OK;
}

HRESULT CMpeg1SplitterOutputPin::Inactive() {
    m_stop = true;
    const HRESULT hr = CBaseOutputPin::Inactive();
    if (m_thread.joinable()) m_thread.join();
    return hr;
}

void CMpeg1SplitterOutputPin::ThreadMain() {
    IAsyncReader* reader = m_pSplitter->m_pReader;
    const MpegAudioHeader first = m_pSplitter->m_first;
    const LONGLONG end = m_pSplitter->m_end;
    LONGLONG at = m_pSplitter->m_start;
    LONGLONG samplesOut = 0;
    while (!m_stop && at < end) {
        BYTE head[4];
        MpegAudioHeader h;
        HRESULT hr = end - at >= 4 ? reader->SyncRead(at, 4, head) : VFW_E_FILE_TOO_SHORT;
        if (hr == S_OK && (!ParseMpegAudioHeader(head, &h) || !SameStream(h, first))) hr = VFW_E_INVALID_FILE_FORMAT;
        if (hr == S_OK && at + h.frameBytes > end) hr = VFW_E_FILE_TOO_SHORT;
        if (hr != S_OK) {
            // A cut or damaged stream ends here: what came before it has been delivered.
            m_pSplitter->NotifyEvent(EC_ERRORABORT, FAILED(hr) ? hr : VFW_E_FILE_TOO_SHORT, 0);
            return;
        }
        IMediaSample* sample = nullptr;
        hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return;  // decommitted: stopping
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        hr = sample->GetSize() >= h.frameBytes ? reader->SyncRead(at, h.frameBytes, p) : E_FAIL;
        if (hr != S_OK) {
            sample->Release();
            m_pSplitter->NotifyEvent(EC_ERRORABORT, FAILED(hr) ? hr : VFW_E_FILE_TOO_SHORT, 0);
            return;
        }
        sample->SetActualDataLength(h.frameBytes);
        REFERENCE_TIME tStart = samplesOut * UNITS / h.sampleRate;
        REFERENCE_TIME tStop = (samplesOut + h.samples) * UNITS / h.sampleRate;
        sample->SetTime(&tStart, &tStop);
        sample->SetSyncPoint(TRUE);
        sample->SetDiscontinuity(samplesOut == 0);
        m_position = tStart;
        hr = Deliver(sample);
        sample->Release();
        if (hr != S_OK) {
            if (FAILED(hr) && hr != VFW_E_WRONG_STATE && hr != VFW_E_NOT_COMMITTED) {
                m_pSplitter->NotifyEvent(EC_ERRORABORT, hr, 0);
            }
            return;
        }
        samplesOut += h.samples;
        at += h.frameBytes;
    }
    if (!m_stop) {
        m_position = samplesOut * UNITS / first.sampleRate;
        DeliverEndOfStream();
    }
}

STDMETHODIMP CMpeg1SplitterOutputPin::GetCapabilities(DWORD* p) {
    if (!p) return E_POINTER;
    *p = AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos;
    return S_OK;
}
STDMETHODIMP CMpeg1SplitterOutputPin::CheckCapabilities(DWORD* p) {
    if (!p) return E_POINTER;
    DWORD have = 0;
    GetCapabilities(&have);
    const DWORD asked = *p;
    *p &= have;
    return *p == asked ? S_OK : (*p ? S_FALSE : E_FAIL);
}
STDMETHODIMP CMpeg1SplitterOutputPin::IsFormatSupported(const GUID* p) {
    if (!p) return E_POINTER;
    return IsEqualGUID(*p, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}
STDMETHODIMP CMpeg1SplitterOutputPin::QueryPreferredFormat(GUID* p) {
    if (!p) return E_POINTER;
    *p = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}
STDMETHODIMP CMpeg1SplitterOutputPin::GetTimeFormat(GUID* p) { return QueryPreferredFormat(p); }
STDMETHODIMP CMpeg1SplitterOutputPin::IsUsingTimeFormat(const GUID* p) { return IsFormatSupported(p); }
STDMETHODIMP CMpeg1SplitterOutputPin::SetTimeFormat(const GUID* p) {
    if (!p) return E_POINTER;
    return IsEqualGUID(*p, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}
STDMETHODIMP CMpeg1SplitterOutputPin::GetDuration(LONGLONG* p) {
    if (!p) return E_POINTER;
    if (!m_pSplitter->m_pReader) return E_UNEXPECTED;
    // Frames of the first frame's size fill the stream (exact for constant bit rate streams).
    const MpegAudioHeader& h = m_pSplitter->m_first;
    const LONGLONG bytes = m_pSplitter->m_end - m_pSplitter->m_start;
    *p = bytes * 8 * UNITS / h.bitRate;
    return S_OK;
}
STDMETHODIMP CMpeg1SplitterOutputPin::GetStopPosition(LONGLONG* p) { return GetDuration(p); }
STDMETHODIMP CMpeg1SplitterOutputPin::GetCurrentPosition(LONGLONG* p) {
    if (!p) return E_POINTER;
    *p = m_position;
    return S_OK;
}
STDMETHODIMP CMpeg1SplitterOutputPin::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                        const GUID* pSourceFormat) {
    if (!pTarget) return E_POINTER;
    if ((pTargetFormat && !IsEqualGUID(*pTargetFormat, TIME_FORMAT_MEDIA_TIME)) ||
        (pSourceFormat && !IsEqualGUID(*pSourceFormat, TIME_FORMAT_MEDIA_TIME))) {
        return E_INVALIDARG;
    }
    *pTarget = Source;
    return S_OK;
}
STDMETHODIMP CMpeg1SplitterOutputPin::SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) { return E_NOTIMPL; }
STDMETHODIMP CMpeg1SplitterOutputPin::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    if (pCurrent) GetCurrentPosition(pCurrent);
    if (pStop) return GetStopPosition(pStop);
    return S_OK;
}
STDMETHODIMP CMpeg1SplitterOutputPin::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    if (pEarliest) *pEarliest = 0;
    if (pLatest) return GetDuration(pLatest);
    return S_OK;
}
STDMETHODIMP CMpeg1SplitterOutputPin::SetRate(double dRate) { return dRate == 1.0 ? S_OK : E_NOTIMPL; }
STDMETHODIMP CMpeg1SplitterOutputPin::GetRate(double* pdRate) {
    if (!pdRate) return E_POINTER;
    *pdRate = 1.0;
    return S_OK;
}
STDMETHODIMP CMpeg1SplitterOutputPin::GetPreroll(LONGLONG* p) {
    if (!p) return E_POINTER;
    *p = 0;
    return S_OK;
}
