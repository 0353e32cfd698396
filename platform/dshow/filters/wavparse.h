// The WAVE parser: reads a RIFF WAVE file through the upstream pin's IAsyncReader and delivers its
// sample data as audio with the file's WAVEFORMATEX (or WAVEFORMATEXTENSIBLE).
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dshow/amfilter.h"
#include "platform/dshow/filters/pullpin.h"
#include "platform/dshow/filters/posreport.h"

class CWavParser;

class CWavParserInputPin final : public CPullInputPin {
public:
    CWavParserInputPin(CWavParser* pFilter, CCritSec* pLock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT BreakConnect() override;

private:
    HRESULT OpenReader(IAsyncReader* reader) override;
    CWavParser* m_pParser;
};

class CWavParserOutputPin final : public CBaseOutputPin, public CPositionReport {
public:
    CWavParserOutputPin(CWavParser* pFilter, CCritSec* pLock, HRESULT* phr);
    ~CWavParserOutputPin() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

private:
    // Duration of the sample data.
    HRESULT StreamDuration(LONGLONG* p) override;
    void ThreadMain();
    CWavParser* m_pParser;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

class CWavParser final : public CBaseFilter {
    friend class CWavParserInputPin;
    friend class CWavParserOutputPin;

public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CWavParser() override;
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;

    // Parses a RIFF WAVE header: the format block, and where the sample data starts and how long it is.
    // Sizes beyond the end of the file are cut to what the file holds.
    static HRESULT ParseHeader(IAsyncReader* reader, std::vector<BYTE>* format, LONGLONG* dataStart,
                               LONGLONG* dataLength);

private:
    explicit CWavParser(LPUNKNOWN pUnk);
    const WAVEFORMATEX* Format() const { return reinterpret_cast<const WAVEFORMATEX*>(m_format.data()); }
    REFERENCE_TIME BytesToTime(LONGLONG bytes) const;

    CCritSec m_lock;
    CWavParserInputPin m_input;
    CWavParserOutputPin m_output;
    IAsyncReader* m_pReader = nullptr;
    std::vector<BYTE> m_format;
    CMediaType m_outType;
    LONGLONG m_dataStart = 0;
    LONGLONG m_dataLength = 0;
};
