// The platform's DV splitter: takes interleaved DV frames (one sample per frame, MEDIATYPE_Interleaved with a
// DVINFO) and delivers the frames as DV video ("DVVidOut0", VIDEOINFOHEADER) and their audio as 16-bit PCM
// ("AudOut00"). Anything but interleaved DV is refused.
#pragma once

#include <memory>
#include <vector>

#include "platform/dshow/amfilter.h"

// {4EB31670-9FC6-11CF-AF6E-00AA00B67A42}
MIVO_GUID(CLSID_DVSplitter, 0x4EB31670, 0x9FC6, 0x11CF, 0xAF, 0x6E, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42);

// The audio of one DV frame as interleaved 16-bit samples of its first two channels, read by the container
// reader; false when the frame holds none.
bool ExtractDvAudio(const BYTE* frame, int size, std::vector<int16_t>* samples, int* rate);

class CDvSplitter;

class CDvSplitterInputPin final : public CBaseInputPin {
public:
    CDvSplitterInputPin(CDvSplitter* pFilter, CCritSec* pLock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

private:
    CDvSplitter* m_pSplitter;
};

class CDvSplitterOutputPin final : public CBaseOutputPin {
public:
    CDvSplitterOutputPin(CDvSplitter* pFilter, CCritSec* pLock, LPCWSTR pName, LONG bufferBytes);
    ~CDvSplitterOutputPin() override;
    // Answers IMediaSeeking and IMediaPosition by asking upstream of the splitter.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    // Copies n bytes into one sample with these times.
    HRESULT DeliverData(const BYTE* p, LONG n, REFERENCE_TIME start, REFERENCE_TIME stop, bool discontinuity);

    CMediaType m_type;

private:
    CDvSplitter* m_pSplitter;
    LONG m_bufferBytes;
    IUnknown* m_pPosition = nullptr;
};

class CDvSplitter final : public CBaseFilter {
    friend class CDvSplitterInputPin;
    friend class CDvSplitterOutputPin;

public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CDvSplitter() override;
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    STDMETHODIMP Pause() override;

private:
    explicit CDvSplitter(LPUNKNOWN pUnk);
    HRESULT Split(IMediaSample* pSample);

    CCritSec m_lock;
    CCritSec m_receiveLock;
    CDvSplitterInputPin m_input;
    CDvSplitterOutputPin m_video;
    CDvSplitterOutputPin m_audio;
    bool m_open = false;            // the input is connected and its outputs exist
    int m_rate = 0;                 // audio sample rate of the connection
    REFERENCE_TIME m_frameTime = 0;
    bool m_haveStart = false;       // of the run
    REFERENCE_TIME m_start = 0;
    LONGLONG m_frames = 0;
    LONGLONG m_audioSamples = 0;
};
