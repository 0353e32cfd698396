#include "outside/filters/mpegsplit.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstring>
#include <new>

#include "platform/com/objbase.h"
#include "platform/win32/guard.h"
#include "platform/win32/strings.h"

namespace {

bool StartCodeAt(const std::vector<BYTE>& b, BYTE code) {
    return b.size() >= 5 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == code;
}

}  // namespace

// ======================= OXEL MPEG Splitter =======================

CUnknown* COxelMpegSplitter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) COxelMpegSplitter(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

COxelMpegSplitter::COxelMpegSplitter(LPUNKNOWN pUnk)
    : CAvSplitter("OXEL MPEG Splitter", pUnk, CLSID_OxelMpegSplitter, Layout::VideoAndAudio,
                  {&MEDIASUBTYPE_MPEG1System, &MEDIASUBTYPE_MPEG2_PROGRAM, &MEDIASUBTYPE_MPEG1Video}) {}

HRESULT COxelMpegSplitter::ChooseDemuxer(const std::vector<BYTE>& head, IAsyncReader*, const char** demuxer) {
    if (StartCodeAt(head, 0xBA)) {
        *demuxer = "mpeg";
    } else if (StartCodeAt(head, 0xB3)) {
        *demuxer = "mpegvideo";
    } else {
        return VFW_E_UNSUPPORTED_STREAM;
    }
    return S_OK;
}

// ======================= OXEL MPEG TS Splitter =======================

CUnknown* COxelTsSplitter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) COxelTsSplitter(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

COxelTsSplitter::COxelTsSplitter(LPUNKNOWN pUnk)
    : CFilterWith("OXEL MPEG TS Splitter", pUnk, CLSID_OxelMpegTsSplitter, Layout::VideoAndAudio,
                  {&MEDIASUBTYPE_MPEG2_TRANSPORT}) {}

HRESULT COxelTsSplitter::ChooseDemuxer(const std::vector<BYTE>& head, IAsyncReader*, const char** demuxer) {
    // 188-byte packets from the first byte on (no time codes in front, no error-correction bytes behind).
    constexpr size_t kPackets = 4;
    if (head.size() < kPackets * 188) return VFW_E_UNSUPPORTED_STREAM;
    for (size_t i = 0; i < kPackets; ++i) {
        if (head[i * 188] != 0x47) return VFW_E_UNSUPPORTED_STREAM;
    }
    *demuxer = "mpegts";
    return S_OK;
}

STDMETHODIMP COxelTsSplitter::GetInfo(DWORD* value) {
    if (!value) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (!IsOpen()) return E_UNEXPECTED;
    *value = Container()->nb_programs;
    return S_OK;
}

// ======================= Quicktime Parser =======================

CUnknown* CQuicktimeParser::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CQuicktimeParser(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CQuicktimeParser::CQuicktimeParser(LPUNKNOWN pUnk)
    : CFilterWith("Quicktime Parser", pUnk, CLSID_QuicktimeParser, Layout::PinPerStream, {}) {}

STDMETHODIMP CQuicktimeParser::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) {
    if (!pszFileName) return E_POINTER;
    CAutoLock lock(&m_lock);
    const HRESULT hr = OpenFile(win32::WideToUtf8(pszFileName), "mov");
    if (SUCCEEDED(hr)) m_fileName = pszFileName;
    return hr;
}

STDMETHODIMP CQuicktimeParser::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
    if (!ppszFileName) return E_POINTER;
    CAutoLock lock(&m_lock);
    *ppszFileName = nullptr;
    if (m_fileName.empty()) return E_FAIL;
    const size_t bytes = (m_fileName.size() + 1) * sizeof(WCHAR);
    *ppszFileName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!*ppszFileName) return E_OUTOFMEMORY;
    memcpy(*ppszFileName, m_fileName.c_str(), bytes);
    if (pmt) {
        CMediaType mt;
        mt.SetType(&MEDIATYPE_Stream);
        mt.SetSubtype(&GUID_NULL);
        return CopyMediaType(pmt, &mt);
    }
    return S_OK;
}
