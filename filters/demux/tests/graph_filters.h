// Filters that surround the demultiplexer in the tests: a source that pushes bytes of a given media type, a
// sink that records what it receives, and a stand-in for the resampler that records its settings calls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filters/transform/resampler/resampler_settings.h"
#include "platform/dshow/amfilter.h"

namespace demuxtest {

MIVO_GUID(CLSID_BytePusher, 0x1A2B3D01, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x01);
MIVO_GUID(CLSID_CaptureSink, 0x1A2B3D02, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x02);

// ---- a source pushing bytes ----

class BytePusher;

class BytePusherPin final : public CBaseOutputPin {
public:
    BytePusherPin(BytePusher* filter, CCritSec* lock, HRESULT* phr);
    ~BytePusherPin() override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

private:
    void ThreadMain();
    BytePusher* m_source;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

// Pushes `bytes` in samples of `chunk` bytes when paused, then an end of stream (unless told not to).
class BytePusher final : public CBaseFilter {
public:
    BytePusher(const CMediaType& type, std::vector<uint8_t> bytes, LONG chunk);
    ~BytePusher() override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    IPin* Pin() { return m_pin; }

    CCritSec lock;
    CMediaType type;
    std::vector<uint8_t> bytes;
    LONG chunk;
    bool endOfStream = true;
    std::atomic<bool> done{false};

private:
    BytePusherPin* m_pin;
};

// ---- a recording sink ----

struct Sample {
    std::vector<uint8_t> bytes;
    LONG size = 0;  // the buffer's size
    HRESULT timeResult = E_FAIL;
    REFERENCE_TIME start = 0, stop = 0;
    bool sync = false, discontinuity = false, preroll = false;
    bool typeChanged = false;
    CMediaType type;  // the type the sample carried, when typeChanged
};

class CaptureSink;

class CapturePin final : public CBaseInputPin {
public:
    CapturePin(CaptureSink* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;

private:
    CaptureSink* m_sink;
};

class CaptureSink final : public CBaseFilter {
public:
    CaptureSink();
    ~CaptureSink() override;
    DECLARE_IUNKNOWN
    // Answers IMediaSeeking by asking upstream, as renderers do.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    IPin* Pin() { return m_pin; }

    // Waits until `n` ends of stream arrived; false after the deadline.
    bool WaitForEnd(int n = 1, int seconds = 120);
    // Waits until at least `n` samples arrived; false after the deadline.
    bool WaitForSamples(size_t n, int seconds = 120);
    std::vector<Sample> Samples();
    void Clear();
    // All bytes received, in order.
    std::vector<uint8_t> Bytes();

    CCritSec lock;
    std::function<bool(const CMediaType&)> accept;  // none: every type
    bool keepBytes = true;
    // The sample (counted from 0) answered with `refuseWith` instead of being taken, as a filter that fails it
    // answers, without an event of its own; -1: none.
    std::atomic<int> refuseAt{-1};
    HRESULT refuseWith = E_OUTOFMEMORY;
    bool refuseEnd = false;  // the end of stream answered so too
    std::atomic<int> endOfStreams{0};
    std::atomic<int> flushes{0};
    IMemAllocator* allocator = nullptr;  // as notified, not counted
    BOOL readOnly = FALSE;

private:
    friend class CapturePin;
    void Add(Sample s);
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Sample> m_samples;
    CapturePin* m_pin;
    IUnknown* m_position = nullptr;
};

// ---- a stand-in for the resampler: its settings interface only ----

class FakeSampleRater final : public CBaseFilter, public IResamplerSettings {
public:
    FakeSampleRater();
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return 0; }
    CBasePin* GetPin(int) override { return nullptr; }
    STDMETHODIMP SetValue(LONG id, intptr_t value) override;
    STDMETHODIMP GetValue(LONG id, LONG* value) override;

    CCritSec lock;
    std::mutex m;
    std::vector<std::pair<LONG, LONG>> calls;
};

}  // namespace demuxtest
