// The AVI/WAV file source: loads an AVI or RIFF WAVE file itself (IFileSourceFilter) and delivers each audio
// stream on an output pin of its own, with the file's WAVEFORMATEX.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/amfilter.h"

// {D3588AB0-0781-11CE-B03A-0020AF0BA770}
MIVO_GUID(CLSID_AVIDoc, 0xD3588AB0, 0x0781, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

struct AVFormatContext;
class CAviWavSource;

class CAviWavOutputPin final : public CBaseOutputPin {
public:
    CAviWavOutputPin(CAviWavSource* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, int stream,
                     const CMediaType& mt);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    int Stream() const { return m_stream; }
    REFERENCE_TIME m_next = 0;  // where the next sample starts when a packet has no time

private:
    int m_stream;
    CMediaType m_type;
};

class CAviWavSource final : public CBaseFilter, public IFileSourceFilter {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CAviWavSource() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return static_cast<int>(m_pins.size()); }
    CBasePin* GetPin(int n) override;

    STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;

    static constexpr LONG kBufferBytes = 64 * 1024;

private:
    explicit CAviWavSource(LPUNKNOWN pUnk);
    void ThreadMain();
    HRESULT DeliverPacket(CAviWavOutputPin* pin, const BYTE* data, int size, REFERENCE_TIME start,
                          REFERENCE_TIME stop);

    CCritSec m_lock;
    std::u16string m_fileName;
    AVFormatContext* m_format = nullptr;
    std::vector<std::unique_ptr<CAviWavOutputPin>> m_pins;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    bool m_cut = false;  // a WAVE file whose data chunk runs past the end of the file
};
