#include "platform/dshow/filters/wavparse.h"

#include <algorithm>
#include <cstring>
#include <new>


namespace {

DWORD Le32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }

// The largest format block we keep; anything bigger is not a sane header.
constexpr DWORD kMaxFormat = 4096;

}  // namespace

HRESULT CWavParser::ParseHeader(IAsyncReader* reader, std::vector<BYTE>* format, LONGLONG* dataStart,
                                LONGLONG* dataLength) {
    LONGLONG total = 0, available = 0;
    HRESULT hr = reader->Length(&total, &available);
    if (FAILED(hr)) return hr;
    if (available < 12) return VFW_E_INVALID_FILE_FORMAT;
    BYTE riff[12];
    if (reader->SyncRead(0, 12, riff) != S_OK) return VFW_E_INVALID_FILE_FORMAT;
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return VFW_E_INVALID_FILE_FORMAT;

    format->clear();
    bool haveData = false;
    LONGLONG pos = 12;
    while (pos + 8 <= available) {
        BYTE head[8];
        if (reader->SyncRead(pos, 8, head) != S_OK) break;
        const DWORD size = Le32(head + 4);
        const LONGLONG body = pos + 8;
        if (std::memcmp(head, "fmt ", 4) == 0) {
            if (size < 16 || size > kMaxFormat || body + size > available) return VFW_E_INVALID_FILE_FORMAT;
            // Keep at least a whole WAVEFORMATEX; a 16-byte PCM block gets cbSize 0.
            format->assign(std::max<size_t>(size, sizeof(WAVEFORMATEX)), 0);
            if (reader->SyncRead(body, static_cast<LONG>(size), format->data()) != S_OK) return VFW_E_INVALID_FILE_FORMAT;
            auto* wfx = reinterpret_cast<WAVEFORMATEX*>(format->data());
            if (size < sizeof(WAVEFORMATEX)) wfx->cbSize = 0;
            if (sizeof(WAVEFORMATEX) + wfx->cbSize > format->size()) wfx->cbSize = static_cast<WORD>(format->size() - sizeof(WAVEFORMATEX));
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (format->empty()) return VFW_E_INVALID_FILE_FORMAT;  // data before its format
            *dataStart = body;
            // A file cut short keeps the data it has.
            *dataLength = std::min<LONGLONG>(size, available - body);
            haveData = true;
            break;
        }
        pos = body + size + (size & 1);
    }
    if (format->empty() || !haveData) return VFW_E_INVALID_FILE_FORMAT;
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(format->data());
    if (wfx->nChannels == 0 || wfx->nSamplesPerSec == 0 || wfx->nBlockAlign == 0 || wfx->nAvgBytesPerSec == 0) {
        return VFW_E_INVALID_FILE_FORMAT;
    }
    if (wfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE && wfx->cbSize < 22) return VFW_E_INVALID_FILE_FORMAT;
    // Whole blocks only.
    *dataLength -= *dataLength % wfx->nBlockAlign;
    return S_OK;
}

// ======================= CWavParser =======================

CUnknown* CWavParser::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (std::nothrow) CWavParser(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CWavParser::CWavParser(LPUNKNOWN pUnk)
    : CBaseFilter("Wave Parser", pUnk, &m_lock, CLSID_WAVEParser),
      m_input(this, &m_lock, nullptr),
      m_output(this, &m_lock, nullptr) {}

CWavParser::~CWavParser() {
    if (m_pReader) m_pReader->Release();
}

CBasePin* CWavParser::GetPin(int n) {
    if (n == 0) return &m_input;
    if (n == 1) return &m_output;
    return nullptr;
}

REFERENCE_TIME CWavParser::BytesToTime(LONGLONG bytes) const {
    const WAVEFORMATEX* wfx = Format();
    if (wfx->wFormatTag == WAVE_FORMAT_PCM || wfx->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
        wfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        const LONGLONG frames = bytes / wfx->nBlockAlign;
        return frames * UNITS / wfx->nSamplesPerSec;
    }
    return bytes * UNITS / wfx->nAvgBytesPerSec;
}

// ======================= input pin =======================

CWavParserInputPin::CWavParserInputPin(CWavParser* pFilter, CCritSec* pLock, HRESULT* phr)
    : CPullInputPin("Wave parser input", pFilter, pLock, phr, u"input pin"), m_pParser(pFilter) {}

HRESULT CWavParserInputPin::CheckMediaType(const CMediaType* pmt) {
    if (!IsEqualGUID(pmt->majortype, MEDIATYPE_Stream)) return S_FALSE;
    return IsEqualGUID(pmt->subtype, MEDIASUBTYPE_WAVE) || IsEqualGUID(pmt->subtype, GUID_NULL) ? S_OK : S_FALSE;
}

HRESULT CWavParserInputPin::OpenReader(IAsyncReader* reader) {
    std::vector<BYTE> format;
    LONGLONG start = 0, length = 0;
    HRESULT hr = CWavParser::ParseHeader(reader, &format, &start, &length);
    if (FAILED(hr)) return hr;
    reader->AddRef();
    m_pParser->m_pReader = reader;
    m_pParser->m_format = std::move(format);
    m_pParser->m_dataStart = start;
    m_pParser->m_dataLength = length;
    AM_MEDIA_TYPE mt{};
    hr = CreateAudioMediaType(m_pParser->Format(), &mt, TRUE);
    if (FAILED(hr)) return hr;
    m_pParser->m_outType = mt;
    FreeMediaType(mt);
    m_pParser->m_output.IncrementTypeVersion();
    return S_OK;
}

HRESULT CWavParserInputPin::BreakConnect() {
    // Without a source the output has nothing to offer: undo its connection too.
    if (m_pParser->m_output.IsConnected()) {
        IPin* peer = m_pParser->m_output.GetConnected();
        peer->Disconnect();
        m_pParser->m_output.Disconnect();
    }
    if (m_pParser->m_pReader) {
        m_pParser->m_pReader->Release();
        m_pParser->m_pReader = nullptr;
    }
    m_pParser->m_format.clear();
    return CBaseInputPin::BreakConnect();
}

// ======================= output pin =======================

CWavParserOutputPin::CWavParserOutputPin(CWavParser* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin("Wave parser output", pFilter, pLock, phr, u"output"), m_pParser(pFilter) {}

CWavParserOutputPin::~CWavParserOutputPin() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

STDMETHODIMP CWavParserOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CWavParserOutputPin::CheckMediaType(const CMediaType* pmt) {
    if (!m_pParser->m_input.IsConnected()) return E_UNEXPECTED;
    return *pmt == m_pParser->m_outType ? S_OK : S_FALSE;
}

HRESULT CWavParserOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    if (!m_pParser->m_input.IsConnected() || iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_pParser->m_outType;
    return S_OK;
}

HRESULT CWavParserOutputPin::CheckConnect(IPin* pPin) {
    if (!m_pParser->m_input.IsConnected()) return E_UNEXPECTED;
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CWavParserOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    // About a tenth of a second per buffer, in whole blocks.
    const WAVEFORMATEX* wfx = m_pParser->Format();
    LONG size = static_cast<LONG>(std::min<DWORD>(wfx->nAvgBytesPerSec / 10, 1 << 20));
    size -= size % wfx->nBlockAlign;
    if (size < wfx->nBlockAlign) size = wfx->nBlockAlign;
    ALLOCATOR_PROPERTIES want = *pRequest;
    want.cBuffers = std::max<LONG>(want.cBuffers, 4);
    want.cbBuffer = std::max<LONG>(want.cbBuffer, size);
    want.cbAlign = std::max<LONG>(want.cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(&want, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer >= wfx->nBlockAlign ? S_OK : E_FAIL;
}

HRESULT CWavParserOutputPin::Active() {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    m_stop = false;
    m_position = 0;
    m_thread = std::thread([this] { ThreadMain(); });
    return S_OK;
}

HRESULT CWavParserOutputPin::Inactive() {
    m_stop = true;
    const HRESULT hr = CBaseOutputPin::Inactive();  // wakes a thread waiting for a buffer
    if (m_thread.joinable()) m_thread.join();
    return hr;
}

void CWavParserOutputPin::ThreadMain() {
    const WAVEFORMATEX* wfx = m_pParser->Format();
    const LONGLONG end = m_pParser->m_dataLength;
    LONGLONG done = 0;
    bool first = true;
    while (!m_stop && done < end) {
        IMediaSample* sample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return;  // decommitted: stopping
        LONG size = sample->GetSize();
        size -= size % wfx->nBlockAlign;
        const LONG chunk = static_cast<LONG>(std::min<LONGLONG>(size, end - done));
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        hr = m_pParser->m_pReader->SyncRead(m_pParser->m_dataStart + done, chunk, p);
        if (hr != S_OK) {
            sample->Release();
            m_pParser->NotifyEvent(EC_ERRORABORT, FAILED(hr) ? hr : VFW_E_FILE_TOO_SHORT, 0);
            return;
        }
        sample->SetActualDataLength(chunk);
        REFERENCE_TIME start = m_pParser->BytesToTime(done);
        REFERENCE_TIME stop = m_pParser->BytesToTime(done + chunk);
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        sample->SetDiscontinuity(first);
        first = false;
        m_position = start;
        hr = Deliver(sample);
        sample->Release();
        if (hr != S_OK) {
            // Downstream refused: a real failure is reported, a stop or flush is not.
            if (FAILED(hr) && hr != VFW_E_WRONG_STATE && hr != VFW_E_NOT_COMMITTED) {
                m_pParser->NotifyEvent(EC_ERRORABORT, hr, 0);
            }
            return;
        }
        done += chunk;
    }
    if (!m_stop) {
        m_position = m_pParser->BytesToTime(end);
        DeliverEndOfStream();
    }
}

HRESULT CWavParserOutputPin::StreamDuration(LONGLONG* p) {
    if (m_pParser->m_format.empty()) return E_UNEXPECTED;
    *p = m_pParser->BytesToTime(m_pParser->m_dataLength);
    return S_OK;
}
