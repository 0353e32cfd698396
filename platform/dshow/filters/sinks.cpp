/*
 * Implements filters that end a graph: a common sink, a null renderer, and a file sink with a
 * writer built on it. The pin's Receive passes each accepted sample to the filter's Consume, while
 * Pause from stopped calls OnStart and Stop calls OnStop, which the file writer uses to open and
 * close its file. State changes run under m_lock and streaming calls under m_receiveLock; code
 * that needs both takes m_lock first. The flags m_ran and m_received, cleared at each start, later
 * decide whether a file created for the run is kept.
 */
#include "platform/dshow/filters/sinks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/com/objbase.h"
#include "platform/dshow/filters/asyncrdr.h"
#include "platform/win32/faults.h"
#include "platform/win32/guard.h"
#include "platform/win32/strings.h"

namespace {

// Turns an errno into the HRESULT a DirectShow caller expects. Codes without a case become the
// caller's fallback, which is ERROR_CANTOPEN when opening and ERROR_CANTWRITE when writing.
HRESULT WriteError(int error, DWORD otherwise) {
    switch (error) {
        case ENOSPC:
        case EDQUOT: return STG_E_MEDIUMFULL;
        case EFBIG: return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
        case EROFS: return HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT);
        case EACCES:
        case EPERM: return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        case ENOENT:
        case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        case EMFILE:
        case ENFILE: return HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES);
        case ENOMEM: return E_OUTOFMEMORY;
        default: return HRESULT_FROM_WIN32(otherwise);
    }
}

}  // namespace

// ======================= CSinkFilter =======================

CSinkFilter::CSinkFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, LPCWSTR pinName)
    : CBaseFilter(pName, pUnk, &m_lock, clsid), m_input(this, &m_lock, nullptr, pinName) {}

CSinkFilter::~CSinkFilter() {
    if (m_pPosition) m_pPosition->Release();
}

STDMETHODIMP CSinkFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaSeeking) || IsEqualIID(riid, IID_IMediaPosition)) {
        CAutoLock lock(&m_lock);
        // Made at the first request and kept, under the lock so that two callers cannot each
        // create one.
        if (!m_pPosition) {
            HRESULT hr = S_OK;
            // The helper is aggregated on the filter's owner, so its interfaces share the filter's
            // identity and count. The filter therefore keeps the non-delegating unknown: a
            // reference through a delegating interface would count on the filter itself and keep
            // it alive forever.
            auto* pass = new (win32::noted) CPosPassThru("Sink seeking", GetOwner(), &hr, static_cast<IPin*>(&m_input));
            if (!pass) return E_OUTOFMEMORY;
            m_pPosition = pass->GetNonDelegatingUnknown();
            m_pPosition->AddRef();
        }
        return m_pPosition->QueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CSinkFilter::Pause() {
    CAutoLock lock(&m_lock);
    // Only a start from stopped resets the run. Pausing a running graph must keep the flags and
    // the open file. OnStart comes before the base call, so a file that cannot be opened fails
    // Pause before the base class changes state.
    if (m_State == State_Stopped) {
        m_eosSent = false;
        m_ran = false;
        m_received = false;
        const HRESULT hr = OnStart();
        if (FAILED(hr)) return hr;
    }
    return CBaseFilter::Pause();
}

STDMETHODIMP CSinkFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_lock);
    const HRESULT hr = CBaseFilter::Run(tStart);  // pauses first when stopped
    if (SUCCEEDED(hr)) m_ran = true;
    return hr;
}

STDMETHODIMP CSinkFilter::Stop() {
    CAutoLock lock(&m_lock);
    const HRESULT hr = CBaseFilter::Stop();
    // Waits for a Receive in progress, so that OnStop cannot close the file under a write. OnStop
    // runs even when the base Stop failed, but the base failure is the one returned.
    CAutoLock receive(&m_receiveLock);
    const HRESULT hrStop = OnStop();
    return FAILED(hr) ? hr : hrStop;
}

CSinkInputPin::CSinkInputPin(CSinkFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin("Sink input", pFilter, pLock, phr, pName), m_pSink(pFilter) {}

HRESULT CSinkInputPin::CheckMediaType(const CMediaType* pmt) { return m_pSink->CheckType(pmt); }

STDMETHODIMP CSinkInputPin::Receive(IMediaSample* pSample) {
    CAutoLock lock(&m_pSink->m_receiveLock);
    bool taken = false;
    // A failed allocation, in the type's check or in the sink's work, stops the stream as any failure does: upstream
    // would only see its result, and nothing else would end the run.
    const HRESULT hr = win32::Guarded([&] {
        // A result other than S_OK means the sample was not accepted, and it goes back upstream
        // without reaching Consume.
        const HRESULT received = CBaseInputPin::Receive(pSample);
        if (received != S_OK) return received;
        taken = true;
        m_pSink->m_received = true;
        return m_pSink->Consume(pSample);
    });
    // Before the sample is taken only a lack of memory is reported; other refusals are just
    // returned. After that every failure counts: a full disk in Consume, for example, raises the
    // event.
    if (FAILED(hr) && (taken || hr == E_OUTOFMEMORY)) {
        // The stream cannot go on: say so once, and refuse what follows.
        m_bRunTimeError = true;
        m_pSink->NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    return hr;
}

STDMETHODIMP CSinkInputPin::EndOfStream() {
    CAutoLock lock(&m_pSink->m_receiveLock);
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    // Completion is told once per run: a repeated end answers S_OK without another event. Pause
    // from stopped and EndFlush clear the flag.
    if (!m_pSink->m_eosSent) {
        m_pSink->m_eosSent = true;
        const HRESULT ended = m_pSink->OnEndOfStream();
        if (FAILED(ended)) {
            m_bRunTimeError = true;
            m_pSink->NotifyEvent(EC_ERRORABORT, ended, 0);
            return ended;
        }
        m_pSink->NotifyEvent(EC_COMPLETE, S_OK, 0);
    }
    return S_OK;
}

// Does not wait for m_receiveLock, so a flush can begin while a Receive is still at work.
STDMETHODIMP CSinkInputPin::BeginFlush() { return CBaseInputPin::BeginFlush(); }

STDMETHODIMP CSinkInputPin::EndFlush() {
    // The filter's lock before the receive lock, in Stop's order: a flush ending on upstream's thread while the
    // graph stops would otherwise deadlock.
    CAutoLock filter(&m_pSink->m_lock);
    CAutoLock lock(&m_pSink->m_receiveLock);
    // Data after a flush has an end of its own, which must be announced again.
    m_pSink->m_eosSent = false;
    return CBaseInputPin::EndFlush();
}

// ======================= CNullRenderer =======================

CUnknown* CNullRenderer::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CNullRenderer(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CNullRenderer::CNullRenderer(LPUNKNOWN pUnk) : CSinkFilter("Null Renderer", pUnk, CLSID_NullRenderer, u"In") {}

// ======================= CFileSinkFilter =======================

CFileSinkFilter::CFileSinkFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, bool refuseEmptyName)
    : CSinkFilter(pName, pUnk, clsid, u"in"), m_refuseEmptyName(refuseEmptyName) {}

CFileSinkFilter::~CFileSinkFilter() {
    if (m_fd >= 0) ::close(m_fd);
}

STDMETHODIMP CFileSinkFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IFileSinkFilter)) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
    if (IsEqualIID(riid, IID_IFileSinkFilter2)) return GetInterface(static_cast<IFileSinkFilter2*>(this), ppv);
    return CSinkFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFileSinkFilter::SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) {
    if (!pszFileName) return E_POINTER;
    // CFileWriter lets an empty name through, which clears the name; its next start then fails in
    // OpenFile with E_FAIL.
    if (m_refuseEmptyName && !*pszFileName) return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    // The name must hold still during a run, because RemoveIfCreated uses it to find the file
    // again.
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_fileName = pszFileName;
    if (pmt) {
        m_fileType = *pmt;
    } else {
        m_fileType.InitMediaType();
    }
    return S_OK;
}

STDMETHODIMP CFileSinkFilter::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
    if (!ppszFileName) return E_POINTER;
    CAutoLock lock(&m_lock);
    *ppszFileName = nullptr;
    if (m_fileName.empty()) return E_FAIL;
    // Room for the terminator too: a name of 5 characters takes 12 bytes. The caller frees the
    // block with CoTaskMemFree.
    const size_t bytes = (m_fileName.size() + 1) * sizeof(WCHAR);
    *ppszFileName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!*ppszFileName) return E_OUTOFMEMORY;
    std::memcpy(*ppszFileName, m_fileName.c_str(), bytes);
    if (pmt) return CopyMediaType(pmt, &m_fileType);
    return S_OK;
}

STDMETHODIMP CFileSinkFilter::SetMode(DWORD dwFlags) {
    if (dwFlags & ~AM_FILE_OVERWRITE) return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_mode = dwFlags;
    return S_OK;
}

STDMETHODIMP CFileSinkFilter::GetMode(DWORD* pdwFlags) {
    if (!pdwFlags) return E_POINTER;
    CAutoLock lock(&m_lock);
    *pdwFlags = m_mode;
    return S_OK;
}

// Returns S_OK for a file opened now and S_FALSE for one already open, which is left as it is.
HRESULT CFileSinkFilter::OpenFile() {
    if (m_fileName.empty()) return E_FAIL;
    if (m_fd >= 0) return S_FALSE;
    const std::string path = win32::WideToUtf8(m_fileName.c_str());
    // Without AM_FILE_OVERWRITE the name must be free at the moment of creation (a dangling link included),
    // so a file created by anyone since the name was chosen keeps its bytes.
    // Tried as a new file first either way: only a file this sink created is ever removed again.
    m_writeFailed = false;
    m_fd = win32::faults::Open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    m_created = m_fd >= 0;
    if (m_fd < 0 && errno == EEXIST && (m_mode & AM_FILE_OVERWRITE))
        m_fd = win32::faults::Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd >= 0) return S_OK;
    if (errno == EEXIST) return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    return WriteError(errno, ERROR_CANTOPEN);
}

// Needs m_fd still open for the comparison. The flag is cleared first, so a second call in the
// same close does nothing.
void CFileSinkFilter::RemoveIfCreated() {
    if (!m_created) return;
    m_created = false;
    // Only while the name still leads to this file: a file put there since keeps its name.
    const std::string path = win32::WideToUtf8(m_fileName.c_str());
    struct stat mine {}, named {};
    // Device and inode together identify a file. lstat does not follow links, so a symbolic link
    // now standing at the name does not match.
    if (::fstat(m_fd, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
        mine.st_ino == named.st_ino) {
        ::unlink(path.c_str());
    }
}

HRESULT CFileSinkFilter::CloseFile() {
    if (m_fd < 0) return S_OK;
    struct stat st {};
    // A graph that never got going leaves nothing behind: the file holds no more than its start wrote.
    if (!m_ran && !m_received) RemoveIfCreated();
    // A run whose write failed with nothing stored, such as on a full disk, leaves no empty file.
    // One with some bytes in it stays.
    if (m_writeFailed && ::fstat(m_fd, &st) == 0 && st.st_size == 0) RemoveIfCreated();
    // A delayed write error may surface only here, hence the write error as result. The descriptor
    // is forgotten either way, since closing its number again could hit another file.
    const int rc = ::close(m_fd);
    m_fd = -1;
    m_created = false;
    return rc == 0 ? S_OK : HRESULT_FROM_WIN32(ERROR_CANTWRITE);
}

void CFileSinkFilter::DiscardFile() {
    if (m_fd < 0) return;
    // Must precede CloseFile, which gives up the descriptor. An existing file that was overwritten
    // is only closed.
    RemoveIfCreated();
    CloseFile();
}

// Repeats until all bytes are written, as one call may take fewer: if 4 of 10 bytes for offset 100
// go through, the next call writes 6 at 104. An interrupted call is retried, and a write of
// nothing counts as a full medium.
HRESULT CFileSinkFilter::WriteAt(const BYTE* p, size_t length, LONGLONG at) {
    if (m_fd < 0) return E_UNEXPECTED;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = win32::faults::WriteAt(m_fd, p + done, length - done, at + static_cast<LONGLONG>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_writeFailed = true;
            return n == 0 ? STG_E_MEDIUMFULL : WriteError(errno, ERROR_CANTWRITE);
        }
        done += static_cast<size_t>(n);
    }
    return S_OK;
}

// ======================= CFileWriter =======================

CUnknown* CFileWriter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CFileWriter(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CFileWriter::CFileWriter(LPUNKNOWN pUnk) : CFileSinkFilter("File writer", pUnk, CLSID_FileWriter, false) {}

HRESULT CFileWriter::OnStart() {
    const HRESULT hr = OpenFile();
    // S_FALSE means the file was already open, so the position is kept.
    if (hr == S_OK) m_position = 0;
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CFileWriter::OnStop() { return CloseFile(); }

// A sample's start time is a byte offset in the file, not a time. One with start 4096 and length
// 512 fills bytes 4096 to 4607, and a following sample without a time goes to 4608.
HRESULT CFileWriter::Consume(IMediaSample* pSample) {
    if (m_fd < 0) return E_UNEXPECTED;
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    const LONG length = pSample->GetActualDataLength();
    REFERENCE_TIME start = 0, stop = 0;
    LONGLONG position = m_position;
    if (SUCCEEDED(pSample->GetTime(&start, &stop))) {
        if (start < 0) return E_INVALIDARG;
        position = start;
    }
    if (length < 0) return E_INVALIDARG;
    const HRESULT hr = WriteAt(p, static_cast<size_t>(length), position);
    if (FAILED(hr)) return hr;
    // Follows the last write, not the furthest one, so a sample with an earlier start moves it
    // back. A failed write leaves it unchanged.
    m_position = position + length;
    return S_OK;
}
