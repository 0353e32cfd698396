#include "outside/filters/writers.h"

#include <cstring>
#include <new>

#include "platform/com/objbase.h"
#include "platform/win32/guard.h"
#include "platform/win32/strings.h"

namespace {

void Put16(BYTE* p, uint32_t v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
void Put32(BYTE* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

const HRESULT kFileTooLarge = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);

}  // namespace

// ======================= CStreamWriter =======================

CStreamWriter::CStreamWriter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid)
    : CFilterWith(pName, pUnk, clsid, true) {}

HRESULT CStreamWriter::OnStart() {
    const HRESULT opened = OpenFile();
    if (opened != S_OK) return FAILED(opened) ? opened : S_OK;
    m_headerBytes = 0;
    m_payloadBytes = 0;
    m_lastEnd = 0;
    m_gathered.clear();
    const HRESULT hr = WriteHeader();
    if (FAILED(hr)) DiscardFile();
    return hr;
}

HRESULT CStreamWriter::OnStop() {
    if (m_fd < 0) return S_OK;
    HRESULT hr = WriteGathered();
    const HRESULT finished = Finish();
    if (SUCCEEDED(hr)) hr = finished;
    const HRESULT closed = CloseFile();
    return FAILED(hr) ? hr : closed;
}

HRESULT CStreamWriter::OnEndOfStream() { return WriteGathered(); }

HRESULT CStreamWriter::WriteGathered() {
    if (m_gathered.empty() || m_fd < 0) return S_OK;
    const HRESULT hr = WriteAt(m_gathered.data(), m_gathered.size(), m_gatheredAt);
    m_gathered.clear();
    return hr;
}

HRESULT CStreamWriter::Append(const BYTE* p, size_t length) {
    const LONGLONG at = m_headerBytes + m_payloadBytes;
    if (!m_gatherWrites) return WriteAt(p, length, at);
    // A piece of kWhole or more is written as it comes, after what is gathered: copying it costs more than the
    // call it would save (the MPEG multiplexer's output samples are 64 KiB).
    constexpr size_t kGather = 256 * 1024, kWhole = 64 * 1024;
    if (m_gathered.size() + length > kGather || length >= kWhole) {
        const HRESULT hr = WriteGathered();
        if (FAILED(hr)) return hr;
    }
    if (length >= kWhole) return WriteAt(p, length, at);
    if (m_gathered.empty()) {
        m_gathered.reserve(kGather);
        m_gatheredAt = at;
    }
    m_gathered.insert(m_gathered.end(), p, p + length);
    return S_OK;
}

HRESULT CStreamWriter::Consume(IMediaSample* pSample) {
    if (m_fd < 0) return E_UNEXPECTED;
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    const LONG length = pSample->GetActualDataLength();
    if (length < 0 || (length > 0 && !p)) return E_INVALIDARG;
    LONGLONG at = 0, end = 0;
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT timed = pSample->GetTime(&start, &stop);
    const bool stamped = SUCCEEDED(timed);  // a start time alone counts too
    if (m_positionedWrites && !stamped && pSample->GetMediaTime(&at, &end) == S_OK) {
        // Only over bytes already there: a write beyond them would leave a hole in the file.
        if (at < 0 || at > m_payloadBytes - length) return E_INVALIDARG;
        const HRESULT gathered = WriteGathered();  // the bytes it goes over may still be gathered
        if (FAILED(gathered)) return gathered;
        return WriteAt(p, static_cast<size_t>(length), m_headerBytes + at);
    }
    HRESULT hr = Append(p, static_cast<size_t>(length));
    if (FAILED(hr)) return hr;
    m_payloadBytes += length;
    // The header always describes what is on disk, so an aborted stream still leaves a readable file.
    hr = PatchHeader();
    if (FAILED(hr)) return hr;
    // No filter lock here: Stop holds it while it waits for the receive lock this call runs under.
    if (timed == S_OK) m_lastEnd = stop;
    return S_OK;
}

IMediaSeeking* CStreamWriter::Upstream() {
    IPin* peer = m_input.GetConnected();
    if (!peer) return nullptr;
    IMediaSeeking* s = nullptr;
    if (FAILED(peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s)))) return nullptr;
    return s;
}

#define MIVO_FORWARD(call)                           \
    IMediaSeeking* up = Upstream();                  \
    if (!up) return E_NOTIMPL;                       \
    const HRESULT hr = up->call;                     \
    up->Release();                                   \
    return hr

STDMETHODIMP CStreamWriter::GetCapabilities(DWORD* p) { MIVO_FORWARD(GetCapabilities(p)); }
STDMETHODIMP CStreamWriter::CheckCapabilities(DWORD* p) { MIVO_FORWARD(CheckCapabilities(p)); }
STDMETHODIMP CStreamWriter::IsFormatSupported(const GUID* p) {
    if (!p) return E_POINTER;
    return IsEqualGUID(*p, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}
STDMETHODIMP CStreamWriter::QueryPreferredFormat(GUID* p) {
    if (!p) return E_POINTER;
    *p = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}
STDMETHODIMP CStreamWriter::GetTimeFormat(GUID* p) { return QueryPreferredFormat(p); }
STDMETHODIMP CStreamWriter::IsUsingTimeFormat(const GUID* p) { return IsFormatSupported(p); }
STDMETHODIMP CStreamWriter::SetTimeFormat(const GUID* p) {
    if (!p) return E_POINTER;
    return IsEqualGUID(*p, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}
STDMETHODIMP CStreamWriter::GetDuration(LONGLONG* p) { MIVO_FORWARD(GetDuration(p)); }
STDMETHODIMP CStreamWriter::GetStopPosition(LONGLONG* p) { MIVO_FORWARD(GetStopPosition(p)); }
STDMETHODIMP CStreamWriter::GetCurrentPosition(LONGLONG* p) {
    if (!p) return E_POINTER;
    *p = m_lastEnd;
    return S_OK;
}
STDMETHODIMP CStreamWriter::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                              const GUID* pSourceFormat) {
    if (!pTarget) return E_POINTER;
    const bool targetOk = !pTargetFormat || IsEqualGUID(*pTargetFormat, TIME_FORMAT_MEDIA_TIME);
    const bool sourceOk = !pSourceFormat || IsEqualGUID(*pSourceFormat, TIME_FORMAT_MEDIA_TIME);
    if (!targetOk || !sourceOk) return E_INVALIDARG;
    *pTarget = Source;
    return S_OK;
}
STDMETHODIMP CStreamWriter::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
    MIVO_FORWARD(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags));
}
STDMETHODIMP CStreamWriter::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    if (!pCurrent || !pStop) return E_POINTER;
    GetCurrentPosition(pCurrent);
    IMediaSeeking* up = Upstream();
    *pStop = 0;
    if (!up) return S_OK;
    up->GetStopPosition(pStop);
    up->Release();
    return S_OK;
}
STDMETHODIMP CStreamWriter::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    MIVO_FORWARD(GetAvailable(pEarliest, pLatest));
}
STDMETHODIMP CStreamWriter::SetRate(double dRate) { MIVO_FORWARD(SetRate(dRate)); }
STDMETHODIMP CStreamWriter::GetRate(double* pdRate) { MIVO_FORWARD(GetRate(pdRate)); }
STDMETHODIMP CStreamWriter::GetPreroll(LONGLONG* pllPreroll) { MIVO_FORWARD(GetPreroll(pllPreroll)); }

#undef MIVO_FORWARD

// ======================= COxelFileWriter =======================

CUnknown* COxelFileWriter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) COxelFileWriter(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

COxelFileWriter::COxelFileWriter(LPUNKNOWN pUnk) : CStreamWriter("FileWriter", pUnk, CLSID_OxelFileWriter) {
    m_positionedWrites = true;
    m_gatherWrites = true;  // no header to keep in step with the payload
}

// ======================= CWavFileWriter =======================

CUnknown* CWavFileWriter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CWavFileWriter(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CWavFileWriter::CWavFileWriter(LPUNKNOWN pUnk) : CStreamWriter("FileWriter", pUnk, CLSID_WavFileWriter) {}

HRESULT CWavFileWriter::CheckType(const CMediaType* pmt) {
    if (!IsEqualGUID(pmt->majortype, MEDIATYPE_Audio) || !IsEqualGUID(pmt->subtype, MEDIASUBTYPE_PCM) ||
        !IsEqualGUID(pmt->formattype, FORMAT_WaveFormatEx) || !pmt->pbFormat || pmt->cbFormat < sizeof(WAVEFORMATEX))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat);
    const bool extensible = wfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE && pmt->cbFormat >= sizeof(WAVEFORMATEXTENSIBLE);
    if (wfx->wFormatTag != WAVE_FORMAT_PCM && !extensible) return VFW_E_TYPE_NOT_ACCEPTED;
    if (wfx->nChannels == 0 || wfx->nSamplesPerSec == 0 || wfx->nBlockAlign == 0 || wfx->wBitsPerSample == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// The format chunk: the 16-byte PCM record for plain PCM, the whole extensible record otherwise.
static ULONG FormatChunkBytes(const WAVEFORMATEX* wfx) {
    return wfx->wFormatTag == WAVE_FORMAT_PCM ? 16u : static_cast<ULONG>(sizeof(WAVEFORMATEX)) + wfx->cbSize;
}

LONGLONG CWavFileWriter::PayloadLimit() const {
    // RIFF size = header after the first 8 bytes + payload + pad byte, in 32 bits.
    return 0xFFFFFFFFLL - (m_headerBytes - 8) - 1;
}

HRESULT CWavFileWriter::WriteHeader() {
    const CMediaType& mt = m_input.CurrentMediaType();
    if (!m_input.IsConnected() || !mt.pbFormat) return S_OK;  // nothing will come
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    const ULONG fmtBytes = std::min<ULONG>(FormatChunkBytes(wfx), mt.cbFormat);
    std::vector<BYTE> h(12 + 8 + fmtBytes + (fmtBytes & 1) + 8, 0);
    memcpy(&h[0], "RIFF", 4);
    memcpy(&h[8], "WAVE", 4);
    memcpy(&h[12], "fmt ", 4);
    Put32(&h[16], fmtBytes);
    memcpy(&h[20], mt.pbFormat, fmtBytes);
    if (wfx->wFormatTag == WAVE_FORMAT_PCM) Put16(&h[20], WAVE_FORMAT_PCM);
    memcpy(&h[h.size() - 8], "data", 4);
    const HRESULT hr = WriteAt(h.data(), h.size(), 0);
    if (FAILED(hr)) return hr;
    m_headerBytes = static_cast<LONGLONG>(h.size());
    return PatchHeader();
}

HRESULT CWavFileWriter::PatchHeader() {
    if (m_headerBytes == 0) return m_payloadBytes ? E_UNEXPECTED : S_OK;
    if (m_payloadBytes > PayloadLimit()) return kFileTooLarge;
    BYTE riff[4], data[4];
    const LONGLONG pad = m_payloadBytes & 1;
    Put32(riff, static_cast<uint32_t>(m_headerBytes - 8 + m_payloadBytes + pad));
    Put32(data, static_cast<uint32_t>(m_payloadBytes));
    HRESULT hr = WriteAt(riff, 4, 4);
    if (SUCCEEDED(hr)) hr = WriteAt(data, 4, m_headerBytes - 4);
    return hr;
}

HRESULT CWavFileWriter::Finish() {
    if (m_headerBytes == 0 || !(m_payloadBytes & 1)) return S_OK;
    // A data chunk of odd length is followed by a pad byte, counted in the RIFF size already.
    const BYTE zero = 0;
    return WriteAt(&zero, 1, m_headerBytes + m_payloadBytes);
}
