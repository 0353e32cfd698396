// The MPEG-1 stream splitter: takes an MPEG audio elementary stream (layers I to III, MP3 files with their
// tags) from the upstream pin's IAsyncReader and delivers it frame by frame as MPEG1WAVEFORMAT audio.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dshow/amfilter.h"

// {336475D0-942A-11CE-A870-00AA002FEAB5}
MIVO_GUID(CLSID_MPEG1Splitter, 0x336475D0, 0x942A, 0x11CE, 0xA8, 0x70, 0x00, 0xAA, 0x00, 0x2F, 0xEA, 0xB5);

// One MPEG audio frame header.
struct MpegAudioHeader {
    int version = 0;  // 1 = MPEG-1, 2 = MPEG-2, 3 = MPEG-2.5
    int layer = 0;    // 1..3
    int bitRate = 0;  // bit/s; free format is refused
    int sampleRate = 0;
    int channels = 0;
    int modeBits = 0;   // the header's mode field
    int frameBytes = 0;
    int samples = 0;  // per channel in one frame
};
// Reads the 4 bytes at p; false when they are not a frame header this splitter can carry.
bool ParseMpegAudioHeader(const BYTE* p, MpegAudioHeader* h);

class CMpeg1Splitter;

class CMpeg1SplitterInputPin final : public CBaseInputPin {
public:
    CMpeg1SplitterInputPin(CMpeg1Splitter* pFilter, CCritSec* pLock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP Receive(IMediaSample*) override { return E_UNEXPECTED; }  // data is pulled
    HRESULT Inactive() override { return S_OK; }

private:
    CMpeg1Splitter* m_pSplitter;
};

class CMpeg1SplitterOutputPin final : public CBaseOutputPin, public IMediaSeeking {
public:
    CMpeg1SplitterOutputPin(CMpeg1Splitter* pFilter, CCritSec* pLock, HRESULT* phr);
    ~CMpeg1SplitterOutputPin() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    STDMETHODIMP GetCapabilities(DWORD* p) override;
    STDMETHODIMP CheckCapabilities(DWORD* p) override;
    STDMETHODIMP IsFormatSupported(const GUID* p) override;
    STDMETHODIMP QueryPreferredFormat(GUID* p) override;
    STDMETHODIMP GetTimeFormat(GUID* p) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* p) override;
    STDMETHODIMP SetTimeFormat(const GUID* p) override;
    STDMETHODIMP GetDuration(LONGLONG* p) override;
    STDMETHODIMP GetStopPosition(LONGLONG* p) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* p) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

private:
    void ThreadMain();
    CMpeg1Splitter* m_pSplitter;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<LONGLONG> m_position{0};
};

class CMpeg1Splitter final : public CBaseFilter {
    friend class CMpeg1SplitterInputPin;
    friend class CMpeg1SplitterOutputPin;

public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CMpeg1Splitter() override;
    int GetPinCount() override { return m_pReader ? 2 : 1; }
    CBasePin* GetPin(int n) override;

    // Finds the first frame of an MPEG audio stream (after an ID3v2 tag and a summary frame) and where the
    // frames end (before an ID3v1 tag). Fails when no two consistent frames start the stream.
    static HRESULT Probe(IAsyncReader* reader, LONGLONG* start, LONGLONG* end, MpegAudioHeader* first);

private:
    explicit CMpeg1Splitter(LPUNKNOWN pUnk);
    CCritSec m_lock;
    CMpeg1SplitterInputPin m_input;
    CMpeg1SplitterOutputPin m_output;
    IAsyncReader* m_pReader = nullptr;
    MpegAudioHeader m_first;
    CMediaType m_outType;
    LONGLONG m_start = 0;
    LONGLONG m_end = 0;
};
