// The demultiplexer filter's pins: the input pin that takes the multiplexed source (pulled through
// IAsyncReader or pushed through IMemInputPin), the time-shift control pin that takes anything and ignores it,
// and the output pins, which deliver one demultiplexed stream each or pass written bytes through.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "filters/demux/demultiplexer.h"
#include "filters/demux/source_async.h"
#include "platform/com/ptr.h"
#include "platform/dshow/amfilter.h"

#include "filters/transform/resampler/resampler_settings.h"

namespace demux {

class CDemuxNGFilter;

// How the output pins of one filter agree on a common start time: the master signals, the slaves wait.
class INotifySync {
public:
    // 0 with the signalled time, or 1 when the wait fails.
    virtual int32_t WaitSyncTime(int64_t* time) = 0;
    virtual int32_t SignalSyncTime(int64_t time) = 0;

protected:
    ~INotifySync() = default;
};

// ---- input pins ----

class CInputPin final : public CBaseInputPin {
public:
    CInputPin(CDemuxNGFilter* filter, CCritSec* lock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

    IAsyncReader* Reader() const { return m_reader.Get(); }

private:
    // What the reader wrapper asks of the pin. The wrapper lives inside the filter's demultiplexer, which the
    // filter closes before it goes, so it holds no count on the pin.
    class StreamingCheck final : public IStreamingCheck {
    public:
        explicit StreamingCheck(CInputPin* pin) : m_pin(pin) {}
        // A seek reads what the file holds: no wait for a growing file's next bytes.
        HRESULT CheckStreaming() override;
        ULONG AddRef() override { return 1; }
        ULONG Release() override { return 1; }

    private:
        CInputPin* m_pin;
    };

    CDemuxNGFilter* m_filter;
    com::Ptr<IAsyncReader> m_reader;
    StreamingCheck m_check{this};
    friend class CDemuxNGFilter;
};

class CTimeShiftControlPin final : public CBaseInputPin {
public:
    CTimeShiftControlPin(CDemuxNGFilter* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    STDMETHODIMP Receive(IMediaSample*) override { return S_OK; }

private:
    CDemuxNGFilter* m_filter;
};

// ---- output pins ----

class CStreamingOutputPin : public CBaseOutputPin, public ISequentialStream {
public:
    CStreamingOutputPin(LPCTSTR pObjectName, CDemuxNGFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pName,
                        INotifySync* sync);
    ~CStreamingOutputPin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    // Always the pin's own allocator, handed downstream as read-only.
    HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT InitAllocator(IMemAllocator** ppAlloc) override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // ISequentialStream: the input of a pass-through pin.
    STDMETHODIMP Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;

    // Binds the pin to stream `index` of the demultiplexer and offers that stream's types.
    HRESULT SetStream(IMPEGDemux* demux, int32_t index);
    // SetStream on a pin that may be connected: a stream of another format needs downstream to accept one of
    // its types first (VFW_E_TYPE_NOT_ACCEPTED, and nothing changes, when it accepts none); the pin is then
    // connected with that type and announces it on its first sample.
    HRESULT SwitchStream(IMPEGDemux* demux, int32_t index);
    HRESULT AddMediaType(const CMediaType& mt);
    // Also starts a new agreement on the start time (each run agrees afresh unless a seek gives the start).
    void SetSyncMaster(int32_t master);
    // A start time given by the filter: the pin neither waits for nor signals one.
    void SetSyncStart(int64_t start);
    void SetPendingStart(int64_t position);
    // A seek that found no frame is taken back: the position set before it holds again, with nothing pending.
    void TakeBackPendingStart(int64_t position) {
        m_pending = 0;
        m_pendingStart = position;
    }
    // How the last pending seek went (StartDelivery).
    HRESULT SeekResult() const { return m_seekResult; }
    // The stream's earliest and latest time as measured again (a source still being written).
    void SetTimeRange(int64_t earliest, int64_t latest) {
        m_earliest = earliest;
        m_latest = latest;
    }

    bool HasStream() const { return m_demux != nullptr; }
    int32_t StreamIdentifier() const { return m_identifier; }
    int32_t StreamIndex() const { return m_index; }
    int64_t PendingStart() const { return m_pendingStart; }
    int64_t EarliestTime() const { return m_earliest; }
    int64_t LatestTime() const { return m_latest; }
    int32_t ConversionMode() const { return m_mode; }
    size_t TypeCount() const { return m_types.size(); }

protected:
    HRESULT MakeFrameAllocator(uint32_t pool, uint32_t unit, IMemAllocator** ppAlloc);
    CDemuxNGFilter* m_filter;

private:
    HRESULT StartDelivery();
    void StopDelivery();
    void DeliveryLoop();
    // Copies one frame into the sample in the connection's byte order; returns the bytes written.
    int32_t CopyFrame(BYTE* to, const uint8_t* from, int32_t length) const;
    void LookUpResampler();
    // The stream's type as the samples carry it (converted PCM as converted).
    HRESULT DeliveredType(CMediaType* mt);

    std::vector<CMediaType> m_types;
    CCritSec m_flushLock;
    std::atomic<bool> m_flushing{false};
    std::atomic<bool> m_active{false};  // between Active and Inactive
    std::atomic<int> m_checking{0};

    IMPEGDemux* m_demux = nullptr;  // not counted: the filter keeps the demultiplexer
    int32_t m_identifier = 0;
    int32_t m_index = -1;
    std::thread m_thread;

    int32_t m_participates = 1;
    int32_t m_master = 0;
    INotifySync* m_sync;
    int64_t m_startTime = 0;

    int32_t m_pending = 0;
    int64_t m_pendingStart = 0;
    HRESULT m_seekResult = S_OK;
    int64_t m_earliest = 0, m_latest = 0;

    int32_t m_bits = 0, m_channels = 1;
    int32_t m_mode = 0;
    std::atomic<bool> m_announce{false};  // the next delivered sample carries the connection type
    com::Ptr<IResamplerSettings> m_resampler;

    std::mutex m_passLock;
    IMediaSample* m_fill = nullptr;
    LONG m_fillCount = 0;
    bool m_fillTimed = false;
    int64_t m_passStart = kNoTime, m_passStop = kNoTime;
};

class CVideoOutputPin final : public CStreamingOutputPin {
public:
    using CStreamingOutputPin::CStreamingOutputPin;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT InitAllocator(IMemAllocator** ppAlloc) override;
};

class CAudioOutputPin final : public CStreamingOutputPin {
public:
    using CStreamingOutputPin::CStreamingOutputPin;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT InitAllocator(IMemAllocator** ppAlloc) override;
};

}  // namespace demux
