// The end points of graphs: the null renderer (takes any type and drops the data) and the file writer
// (writes what it receives to a file, at the positions its upstream gives).
#pragma once

#include <string>

#include "platform/dshow/amfilter.h"
#include "platform/dshow/posseek.h"

// Both sinks: one input pin, EC_COMPLETE at the end of the stream, seeking answered by upstream.
class CSinkFilter;

class CSinkInputPin : public CBaseInputPin {
public:
    CSinkInputPin(CSinkFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

protected:
    CSinkFilter* m_pSink;
};

class CSinkFilter : public CBaseFilter {
public:
    ~CSinkFilter() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_input : nullptr; }
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP Stop() override;

    // What a sink does with the data and its type.
    virtual HRESULT CheckType(const CMediaType*) { return S_OK; }
    virtual HRESULT Consume(IMediaSample* pSample) = 0;
    virtual HRESULT OnStart() { return S_OK; }
    virtual HRESULT OnStop() { return S_OK; }
    // At the stream's end, before EC_COMPLETE: a failure is sent as EC_ERRORABORT instead.
    virtual HRESULT OnEndOfStream() { return S_OK; }

protected:
    CSinkFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, LPCWSTR pinName);
    CCritSec m_lock;
    CCritSec m_receiveLock;
    CSinkInputPin m_input;
    IUnknown* m_pPosition = nullptr;
    bool m_eosSent = false;
    // Since the last start from stopped: the graph ran, a sample arrived.
    bool m_ran = false;
    bool m_received = false;
    friend class CSinkInputPin;
};

class CNullRenderer final : public CSinkFilter {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    HRESULT Consume(IMediaSample*) override { return S_OK; }

private:
    explicit CNullRenderer(LPUNKNOWN pUnk);
};

// A sink writing the file named through IFileSinkFilter: the name, the type given with it, and the
// descriptor while running. It overwrites an existing file unless told (IFileSinkFilter2::SetMode(0))
// to create its file only where none exists, which a caller uses to never destroy another's file.
// A file it created and could not write is removed again: at once when the start fails, when it
// closes a file that a failed write left empty, and when it stops without the graph having run or a sample
// having come (the graph's start failed elsewhere). Write errors name their cause: STG_E_MEDIUMFULL (no
// space), ERROR_FILE_TOO_LARGE (the file size limit), ERROR_WRITE_PROTECT (a read-only file system),
// ERROR_ACCESS_DENIED (no permission), ERROR_PATH_NOT_FOUND (no such folder), else ERROR_CANTWRITE
// (ERROR_CANTOPEN when opening).
class CFileSinkFilter : public CSinkFilter, public IFileSinkFilter2 {
public:
    ~CFileSinkFilter() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP SetMode(DWORD dwFlags) override;
    STDMETHODIMP GetMode(DWORD* pdwFlags) override;

protected:
    // refuseEmptyName: SetFileName fails on "" at once instead of the run failing later.
    CFileSinkFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, bool refuseEmptyName);
    // Creates or truncates the named file (in mode 0 creates it, failing with ERROR_FILE_EXISTS when the name is
    // taken): S_OK when opened now, S_FALSE when it is already open.
    HRESULT OpenFile();
    HRESULT CloseFile();
    // Closes the file and removes it when this sink created it (for a start that failed).
    void DiscardFile();
    // Exactly `length` bytes at byte `at` of the file.
    HRESULT WriteAt(const BYTE* p, size_t length, LONGLONG at);

    std::u16string m_fileName;
    CMediaType m_fileType;
    int m_fd = -1;

private:
    void RemoveIfCreated();

    const bool m_refuseEmptyName;
    DWORD m_mode = AM_FILE_OVERWRITE;
    bool m_created = false;      // the open file did not exist before this sink opened it
    bool m_writeFailed = false;  // a write to the open file failed
};

class CFileWriter final : public CFileSinkFilter {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    // A sample with times is written at byte offset start (its times are byte positions); one without at
    // the end of what was written last. Every byte is written or the sample fails.
    HRESULT Consume(IMediaSample* pSample) override;
    HRESULT OnStart() override;
    HRESULT OnStop() override;

private:
    explicit CFileWriter(LPUNKNOWN pUnk);
    LONGLONG m_position = 0;
};
