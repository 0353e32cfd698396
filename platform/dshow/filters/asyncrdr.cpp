#include "platform/dshow/filters/asyncrdr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/com/objbase.h"
#include "platform/dshow/checkbytes.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/guard.h"
#include "platform/win32/strings.h"

// ======================= CAsyncReader =======================

namespace {

// A file counts as still being written (recorded, time-shifted) while it grows: while its size or modification
// time changed within this window. Once it has stood still that long it is complete. Recorders write every
// second or so; a copy or download that has just finished is taken as complete this long after its last byte.
// Who holds the file open says nothing: an idle holder of a finished file is common, and a recorder may close
// the file between pieces.
constexpr int64_t kGrowthWindowMs = 5000;

// How long ago the file was last modified by the wall clock, in ms (negative: stamped ahead of this clock).
int64_t ModifiedAgoMs(const struct stat& st) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec - st.st_mtim.tv_sec) * 1000 + (now.tv_nsec - st.st_mtim.tv_nsec) / 1000000;
}

}  // namespace

CUnknown* CAsyncReader::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* p = new (win32::noted) CAsyncReader(pUnk);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CAsyncReader::CAsyncReader(LPUNKNOWN pUnk)
    : CBaseFilter("File Source (Async.)", pUnk, &m_lock, CLSID_AsyncReader), m_pin(this, &m_lock, nullptr) {}

CAsyncReader::~CAsyncReader() {
    if (m_fd >= 0) ::close(m_fd);
}

STDMETHODIMP CAsyncReader::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IFileSourceFilter)) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

GUID CAsyncReader::SubtypeFromCheckBytes(const BYTE* p, size_t n) { return dshow::SubtypeFromCheckBytes(p, n); }

STDMETHODIMP CAsyncReader::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) {
    if (!pszFileName) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_fd >= 0) return E_UNEXPECTED;  // one file per reader
    const std::string path = win32::WideToUtf8(pszFileName);
    const int fd = win32::OpenRegularFile(path.c_str());
    if (fd < 0) {
        return HRESULT_FROM_WIN32(errno == ENOENT || errno == EINVAL ? ERROR_FILE_NOT_FOUND
                                  : errno == EACCES                  ? ERROR_ACCESS_DENIED
                                                                     : ERROR_CANTOPEN);
    }
    struct stat st {};
    ::fstat(fd, &st);
    m_fd = fd;
    m_fileName = pszFileName;
    {
        // Until a change is seen, the stamp tells how long the file has stood still. A stamp ahead of this
        // clock by less than the window (another machine's clock, over a network file system) is a recent write.
        std::lock_guard<std::mutex> l(m_growthLock);
        const int64_t ago = ModifiedAgoMs(st);
        m_seenSize = st.st_size;
        m_seenModified = st.st_mtim;
        m_grew = ago < kGrowthWindowMs && ago > -kGrowthWindowMs;
        m_grewAt = int64_t(win32::ClockNow()) - std::max<int64_t>(ago, 0);
    }
    if (pmt) {
        m_mt = *pmt;
    } else {
        BYTE head[512];
        LONG got = 0;
        ReadAt(0, sizeof head, head, &got);
        m_mt.InitMediaType();
        m_mt.SetType(&MEDIATYPE_Stream);
        const GUID sub = SubtypeFromCheckBytes(head, static_cast<size_t>(got));
        m_mt.SetSubtype(&sub);
    }
    IncrementPinVersion();
    return S_OK;
}

STDMETHODIMP CAsyncReader::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
    if (!ppszFileName) return E_POINTER;
    CAutoLock lock(&m_lock);
    *ppszFileName = nullptr;
    if (m_fd < 0) return E_FAIL;
    const size_t bytes = (m_fileName.size() + 1) * sizeof(WCHAR);
    *ppszFileName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!*ppszFileName) return E_OUTOFMEMORY;
    std::memcpy(*ppszFileName, m_fileName.c_str(), bytes);
    if (pmt) return CopyMediaType(pmt, &m_mt);
    return S_OK;
}

LONGLONG CAsyncReader::SizeAndGrowth(bool* growing) {
    *growing = false;
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return 0;
    const int64_t now = int64_t(win32::ClockNow());
    std::lock_guard<std::mutex> l(m_growthLock);
    if (st.st_size != m_seenSize || st.st_mtim.tv_sec != m_seenModified.tv_sec ||
        st.st_mtim.tv_nsec != m_seenModified.tv_nsec) {
        m_seenSize = st.st_size;
        m_seenModified = st.st_mtim;
        m_grew = true;
        m_grewAt = now;
    }
    *growing = m_grew && now - m_grewAt < kGrowthWindowMs;
    return st.st_size;
}

HRESULT CAsyncReader::ReadAt(LONGLONG position, LONG length, BYTE* buffer, LONG* done) {
    *done = 0;
    if (position < 0 || length < 0) return E_INVALIDARG;
    while (*done < length) {
        const ssize_t n = win32::ReadAt(m_fd, buffer + *done, static_cast<size_t>(length - *done), position + *done);
        if (n < 0) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
        if (n == 0) break;  // end of file (for now: a growing file may have more later)
        *done += static_cast<LONG>(n);
    }
    return *done == length ? S_OK : S_FALSE;
}

// ======================= CAsyncOutputPin =======================

CAsyncOutputPin::CAsyncOutputPin(CAsyncReader* pReader, CCritSec* pLock, HRESULT* phr)
    : CBasePin("Async output pin", pReader, pLock, phr, u"Output", PINDIR_OUTPUT),
      m_pReader(pReader),
      m_hDone(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

CAsyncOutputPin::~CAsyncOutputPin() {
    if (m_hDone) CloseHandle(m_hDone);
}

STDMETHODIMP CAsyncOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IAsyncReader)) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAsyncOutputPin::CheckMediaType(const CMediaType* pmt) {
    if (!IsEqualGUID(pmt->majortype, m_pReader->m_mt.majortype)) return S_FALSE;
    if (IsEqualGUID(pmt->subtype, GUID_NULL) || IsEqualGUID(pmt->subtype, m_pReader->m_mt.subtype)) return S_OK;
    return S_FALSE;
}

HRESULT CAsyncOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = m_pReader->m_mt;
    return S_OK;
}

HRESULT CAsyncOutputPin::CheckConnect(IPin* pPin) {
    // Readers pull: the peer needs nothing from us beyond IAsyncReader.
    return CBasePin::CheckConnect(pPin);
}

STDMETHODIMP CAsyncOutputPin::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                               IMemAllocator** ppActual) {
    if (!pProps || !ppActual) return E_POINTER;
    *ppActual = nullptr;
    if (pProps->cbAlign == 0) pProps->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    if (pPreferred && SUCCEEDED(pPreferred->SetProperties(pProps, &actual))) {
        pPreferred->AddRef();
        *ppActual = pPreferred;
        return S_OK;
    }
    IMemAllocator* own = nullptr;
    HRESULT hr = CreateMemoryAllocator(&own);
    if (FAILED(hr)) return hr;
    hr = own->SetProperties(pProps, &actual);
    if (FAILED(hr)) {
        own->Release();
        return hr;
    }
    *ppActual = own;
    return S_OK;
}

HRESULT CAsyncOutputPin::ReadIntoSample(IMediaSample* pSample) {
    REFERENCE_TIME tStart = 0, tStop = 0;
    HRESULT hr = pSample->GetTime(&tStart, &tStop);
    if (FAILED(hr)) return hr;
    const LONGLONG position = tStart / UNITS;
    LONGLONG length = tStop / UNITS - position;
    if (position < 0 || length < 0) return E_INVALIDARG;
    if (length > pSample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    BYTE* buffer = nullptr;
    pSample->GetPointer(&buffer);
    LONG done = 0;
    hr = m_pReader->ReadAt(position, static_cast<LONG>(length), buffer, &done);
    pSample->SetActualDataLength(done);
    if (hr == S_FALSE) {
        // A short read: the sample's stop time tells how far it got.
        REFERENCE_TIME stop = (position + done) * UNITS;
        pSample->SetTime(&tStart, &stop);
    }
    return hr;
}

STDMETHODIMP CAsyncOutputPin::Request(IMediaSample* pSample, DWORD_PTR dwUser) {
    if (!pSample) return E_POINTER;
    {
        std::lock_guard<std::mutex> l(m_queueMutex);
        if (m_flushing) return VFW_E_WRONG_STATE;
    }
    // Reads complete at once; WaitForNext hands them back in request order.
    const HRESULT hr = ReadIntoSample(pSample);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> l(m_queueMutex);
    m_done.push_back({pSample, dwUser, hr});
    SetEvent(m_hDone);
    return S_OK;
}

STDMETHODIMP CAsyncOutputPin::WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
    if (!ppSample || !pdwUser) return E_POINTER;
    *ppSample = nullptr;
    *pdwUser = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> l(m_queueMutex);
            if (!m_done.empty()) {
                const Done d = m_done.front();
                m_done.pop_front();
                if (m_done.empty() && !m_flushing) ResetEvent(m_hDone);
                *ppSample = d.sample;
                *pdwUser = d.user;
                return m_flushing ? VFW_E_WRONG_STATE : d.hr;
            }
            if (m_flushing) return VFW_E_WRONG_STATE;
        }
        if (WaitForSingleObject(m_hDone, dwTimeout) != WAIT_OBJECT_0) return VFW_E_TIMEOUT;
    }
}

STDMETHODIMP CAsyncOutputPin::SyncReadAligned(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    return ReadIntoSample(pSample);
}

STDMETHODIMP CAsyncOutputPin::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
    if (!pBuffer) return E_POINTER;
    LONG done = 0;
    return m_pReader->ReadAt(llPosition, lLength, pBuffer, &done);
}

STDMETHODIMP CAsyncOutputPin::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
    if (!pTotal || !pAvailable) return E_POINTER;
    // Asked each time, so a file that is still being written shows its growth; while it grows there is more to
    // come than is there.
    bool growing = false;
    *pAvailable = m_pReader->SizeAndGrowth(&growing);
    *pTotal = *pAvailable + (growing ? 1 : 0);
    return S_OK;
}

STDMETHODIMP CAsyncOutputPin::BeginFlush() {
    std::lock_guard<std::mutex> l(m_queueMutex);
    m_flushing = true;
    SetEvent(m_hDone);
    return S_OK;
}

STDMETHODIMP CAsyncOutputPin::EndFlush() {
    std::lock_guard<std::mutex> l(m_queueMutex);
    m_flushing = false;
    if (m_done.empty()) ResetEvent(m_hDone);
    return S_OK;
}
