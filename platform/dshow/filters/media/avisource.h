// The AVI/WAV file source: loads an AVI or RIFF WAVE file itself (IFileSourceFilter) and delivers each audio
// stream on an output pin of its own, with the file's WAVEFORMATEX. The AVI splitter: the same reading of AVI
// files pulled through the upstream pin's IAsyncReader, one output per stream (audio and video).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/amfilter.h"

// {D3588AB0-0781-11CE-B03A-0020AF0BA770}
MIVO_GUID(CLSID_AVIDoc, 0xD3588AB0, 0x0781, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
// {1B544C20-FD0B-11CE-8C63-00AA0044B51E}
MIVO_GUID(CLSID_AviSplitter, 0x1B544C20, 0xFD0B, 0x11CE, 0x8C, 0x63, 0x00, 0xAA, 0x00, 0x44, 0xB5, 0x1E);

struct AVFormatContext;
struct AVIOContext;
class CAviWavSource;

class CAviWavOutputPin final : public CBaseOutputPin, public IMediaSeeking {
public:
    CAviWavOutputPin(CAviWavSource* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, int stream,
                     const CMediaType& mt, LONG blockAlign, LONG bufferBytes, REFERENCE_TIME duration);
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMediaSeeking: the stream's duration and the start of the last sample delivered, in media time.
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
    std::atomic<REFERENCE_TIME> m_position{0};
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    int Stream() const { return m_stream; }
    LONG BlockAlign() const { return m_blockAlign; }
    REFERENCE_TIME m_next = 0;  // where the next sample starts when a packet has no time

private:
    int m_stream;
    CMediaType m_type;
    LONG m_blockAlign;
    LONG m_bufferBytes;
    REFERENCE_TIME m_duration;  // 0 when the file does not tell
};

class CAviSplitterInputPin final : public CBaseInputPin {
public:
    CAviSplitterInputPin(CAviWavSource* pFilter, CCritSec* pLock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP Receive(IMediaSample*) override { return E_UNEXPECTED; }  // data is pulled
    HRESULT Inactive() override { return S_OK; }

private:
    CAviWavSource* m_pSource;
};

class CAviWavSource final : public CBaseFilter, public IFileSourceFilter {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    static CUnknown* CreateSplitter(LPUNKNOWN pUnk, HRESULT* phr);
    ~CAviWavSource() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return static_cast<int>(m_pins.size()) + (m_input ? 1 : 0); }
    CBasePin* GetPin(int n) override;

    STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;

    static constexpr LONG kBufferBytes = 64 * 1024;
    // The splitter's byte source for the container reader.
    static int ReadAt(CAviWavSource* self, uint8_t* buf, int size);
    static int64_t SeekTo(CAviWavSource* self, int64_t offset, int whence);

private:
    friend class CAviSplitterInputPin;
    CAviWavSource(LPUNKNOWN pUnk, bool splitter);
    HRESULT MakePins(bool allStreams);
    HRESULT OpenReader(IAsyncReader* reader);
    void Close();
    void ThreadMain();
    HRESULT DeliverPacket(CAviWavOutputPin* pin, const BYTE* data, int size, REFERENCE_TIME start,
                          REFERENCE_TIME stop);

    CCritSec m_lock;
    std::u16string m_fileName;
    AVFormatContext* m_format = nullptr;
    std::vector<std::unique_ptr<CAviWavOutputPin>> m_pins;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<CAviSplitterInputPin> m_input;  // the splitter's
    IAsyncReader* m_pReader = nullptr;
    AVIOContext* m_io = nullptr;
    LONGLONG m_readAt = 0;
    bool m_cut = false;
    bool m_ran = false;  // packets were read since the file was opened  // a WAVE file whose data chunk runs past the end of the file
};
