#include "platform/dshow/filters/wavparse.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win32/guard.h"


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
    // Sample formats: one block is one sample of every channel, whatever else sizes buffers and loops from
    // the channels and the bits relies on that.
    if (wfx->wFormatTag == WAVE_FORMAT_PCM || wfx->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
        wfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        const DWORD bytesPerSample = (wfx->wBitsPerSample + 7u) / 8u;
        if (wfx->wBitsPerSample == 0 || wfx->wBitsPerSample > 64 || wfx->nBlockAlign != wfx->nChannels * bytesPerSample) {
            return VFW_E_INVALID_FILE_FORMAT;
        }
    }
    // Whole blocks only.
    *dataLength -= *dataLength % wfx->nBlockAlign;
    return S_OK;
}

// ======================= CWavParser =======================

CUnknown* CWavParser::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CWavParser(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CWavParser::CWavParser(LPUNKNOWN pUnk)
    : CPullSplitter("Wave Parser", pUnk, CLSID_WAVEParser),
      m_input("Wave parser input", this, &m_lock, u"input pin", {&MEDIASUBTYPE_WAVE, &GUID_NULL}),
      m_output("Wave parser output", this, &m_lock, u"output", 4, 0) {}

CWavParser::~CWavParser() {
    StopThread();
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

HRESULT CWavParser::OpenInput(IAsyncReader* reader) {
    std::vector<BYTE> format;
    LONGLONG start = 0, length = 0;
    HRESULT hr = ParseHeader(reader, &format, &start, &length);
    if (FAILED(hr)) return hr;
    reader->AddRef();
    m_pReader = reader;
    m_format = std::move(format);
    m_dataStart = start;
    m_dataLength = length;
    AM_MEDIA_TYPE mt{};
    hr = CreateAudioMediaType(Format(), &mt, TRUE);
    if (FAILED(hr)) return hr;
    m_output.m_type = mt;
    FreeMediaType(mt);
    // About a tenth of a second per buffer, in whole blocks.
    const WAVEFORMATEX* wfx = Format();
    LONG size = static_cast<LONG>(std::min<DWORD>(wfx->nAvgBytesPerSec / 10, 1 << 20));
    size -= size % wfx->nBlockAlign;
    if (size < wfx->nBlockAlign) size = wfx->nBlockAlign;
    m_output.SetBuffers(4, size, wfx->nBlockAlign);
    m_output.IncrementTypeVersion();
    return S_OK;
}

void CWavParser::CloseInput() {
    if (m_pReader) {
        m_pReader->Release();
        m_pReader = nullptr;
    }
    m_format.clear();
    m_output.m_type = CMediaType();
}

HRESULT CWavParser::PrepareRun() {
    if (!m_output.IsConnected()) return S_FALSE;
    m_output.m_position = 0;
    return S_OK;
}

HRESULT CWavParser::RunStream() {
    const WAVEFORMATEX* wfx = Format();
    const LONGLONG end = m_dataLength;
    LONGLONG done = 0;
    bool first = true;
    while (!Stopping() && done < end) {
        IMediaSample* sample = nullptr;
        HRESULT hr = m_output.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;  // decommitted: stopping
        LONG size = sample->GetSize();
        size -= size % wfx->nBlockAlign;
        const LONG chunk = static_cast<LONG>(std::min<LONGLONG>(size, end - done));
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        hr = m_pReader->SyncRead(m_dataStart + done, chunk, p);
        if (hr != S_OK) {
            sample->Release();
            return FAILED(hr) ? hr : VFW_E_FILE_TOO_SHORT;
        }
        sample->SetActualDataLength(chunk);
        REFERENCE_TIME start = BytesToTime(done);
        REFERENCE_TIME stop = BytesToTime(done + chunk);
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        sample->SetDiscontinuity(first);
        first = false;
        m_output.m_position = start;
        hr = m_output.Deliver(sample);
        sample->Release();
        if (hr != S_OK) return hr;
        done += chunk;
    }
    if (!Stopping()) m_output.m_position = BytesToTime(end);
    return S_OK;
}

HRESULT CWavParser::Duration(CSplitterOutputPin*, LONGLONG* p) {
    if (m_format.empty()) return E_UNEXPECTED;
    *p = BytesToTime(m_dataLength);
    return S_OK;
}
