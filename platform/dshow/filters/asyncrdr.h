// The asynchronous file reader "File Source (Async.)": IFileSourceFilter, and an output pin that offers
// MEDIATYPE_Stream (subtype from the file's first bytes) and IAsyncReader over the file.
#pragma once

#include <time.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "platform/dshow/amfilter.h"

class CAsyncReader;

class CAsyncOutputPin final : public CBasePin, public IAsyncReader {
public:
    CAsyncOutputPin(CAsyncReader* pReader, CCritSec* pLock, HRESULT* phr);
    ~CAsyncOutputPin() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT CheckConnect(IPin* pPin) override;
    STDMETHODIMP BeginFlush() override;  // IAsyncReader and IPin share these two
    STDMETHODIMP EndFlush() override;

    // IAsyncReader
    STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps, IMemAllocator** ppActual) override;
    STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
    STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
    STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override;
    STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
    STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;

private:
    struct Done {
        IMediaSample* sample;
        DWORD_PTR user;
        HRESULT hr;
    };
    // Reads the byte range a sample's times give (start / UNITS .. stop / UNITS).
    HRESULT ReadIntoSample(IMediaSample* pSample);
    CAsyncReader* m_pReader;
    std::mutex m_queueMutex;
    std::deque<Done> m_done;
    HANDLE m_hDone;  // manual-reset: set while completed requests wait or a flush is on
    bool m_flushing = false;
};

class CAsyncReader final : public CBaseFilter, public IFileSourceFilter {
    friend class CAsyncOutputPin;

public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CAsyncReader() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return m_fd >= 0 ? 1 : 0; }
    CBasePin* GetPin(int n) override { return n == 0 && m_fd >= 0 ? &m_pin : nullptr; }

    // IFileSourceFilter
    STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

    // The subtype that a file's first bytes announce (GUID_NULL when none is recognised).
    static GUID SubtypeFromCheckBytes(const BYTE* p, size_t n);

private:
    explicit CAsyncReader(LPUNKNOWN pUnk);
    HRESULT ReadAt(LONGLONG position, LONG length, BYTE* buffer, LONG* done);
    // The file's size now (one fstat), and whether it still grows: its size or modification time changed
    // within the last kGrowthWindowMs.
    LONGLONG SizeAndGrowth(bool* growing);

    CCritSec m_lock;
    CAsyncOutputPin m_pin;
    int m_fd = -1;
    std::u16string m_fileName;
    CMediaType m_mt;
    std::mutex m_growthLock;  // over the few fields below only: Length takes it on every read
    LONGLONG m_seenSize = 0;
    timespec m_seenModified{};
    bool m_grew = false;     // a change was seen, or the file was modified recently when it was loaded
    int64_t m_grewAt = 0;    // when (the process clock, ms)
};

