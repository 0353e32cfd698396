// Small filters that exercise the base classes: a push source, a byte-changing transform, an in-place
// filter, a recording sink, and a pull-mode pair (a reader source and a reading sink).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/cprop.h"
#include "platform/dshow/posseek.h"
#include "platform/dshow/transip.h"

namespace dstest {

MIVO_GUID(CLSID_TestSource, 0x1A2B3C01, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
MIVO_GUID(CLSID_TestTransform, 0x1A2B3C02, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);
MIVO_GUID(CLSID_TestInPlace, 0x1A2B3C03, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03);
MIVO_GUID(CLSID_TestSink, 0x1A2B3C04, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04);

// PCM of the given block size as the test streams' type; lSampleSize carries the sample bytes.
CMediaType PcmType(LONG sampleBytes, DWORD rate = 48000);

// The byte at position i of sample n as the source makes it.
inline BYTE SourceByte(int n, int i) { return static_cast<BYTE>((n * 31 + i * 7) & 0xFF); }
constexpr REFERENCE_TIME kSampleDuration = 1000;

// A counting gate: Wait blocks until the count reaches a target or the gate opens.
class Signal {
public:
    void Bump() {
        std::lock_guard<std::mutex> l(m);
        ++count;
        cv.notify_all();
    }
    // Waits (without a time limit: the tests must not depend on timing) until count >= n.
    void WaitFor(int n) {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return count >= n; });
    }
    int Count() {
        std::lock_guard<std::mutex> l(m);
        return count;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
};

// ---------------- push source ----------------

class PushSource;

class PushSourcePin final : public CBaseOutputPin, public IMediaSeeking {
public:
    PushSourcePin(PushSource* filter, CCritSec* lock, HRESULT* phr);
    ~PushSourcePin() override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // IMediaSeeking: duration N samples, position = start of the last delivered sample.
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
    STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetRate(double) override { return E_NOTIMPL; }
    STDMETHODIMP GetRate(double*) override { return E_NOTIMPL; }
    STDMETHODIMP GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

    // Test controls, used while stopped unless said otherwise.
    int total = 8;            // samples per run
    LONG sampleBytes = 64;    // bytes per sample
    int holdAfter = -1;       // stop delivering after this many samples until Resume (or Stop)
    void Resume();
    HRESULT lastDeliverResult = S_OK;
    std::atomic<int> delivered{0};
    Signal holding;           // bumped when the source starts holding

private:
    void ThreadMain();
    PushSource* m_source;
    std::thread m_thread;
    std::mutex m_holdMutex;
    std::condition_variable m_holdCond;
    bool m_stop = false;
    bool m_resume = false;
    std::atomic<LONGLONG> m_position{0};
};

// State changes of the test filters in the order they happened ("Sink:Pause", ...).
std::vector<std::string>& StateLog();

class PushSource final : public CBaseFilter {
public:
    PushSource();
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME t) override;
    STDMETHODIMP Stop() override;
    ~PushSource() override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    PushSourcePin* Pin() { return m_pin; }
    // EnumPins answers E_OUTOFMEMORY at its call numbered enumPinsFailsAt (from 1; 0: never), as when no enumerator
    // can be allocated; enumPinsCalls counts them.
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override {
        if (++enumPinsCalls == enumPinsFailsAt) {
            if (ppEnum) *ppEnum = nullptr;
            return E_OUTOFMEMORY;
        }
        return CBaseFilter::EnumPins(ppEnum);
    }
    int enumPinsFailsAt = 0;
    int enumPinsCalls = 0;
    CCritSec m_lock;

private:
    PushSourcePin* m_pin;
};

// ---------------- transform: XORs every byte with 0x5A, can skip chosen samples ----------------

class XorTransform final : public CTransformFilter {
public:
    XorTransform();
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT StartStreaming() override {
        ++startCount;
        return S_OK;
    }
    HRESULT StopStreaming() override {
        ++stopCount;
        return S_OK;
    }

    // Dynamic change of the output type while connected, as video filters of the system do it.
    HRESULT ChangeOutputType(const CMediaType& mt);

    std::vector<int> skip;  // sample indices answered with S_FALSE
    int seen = 0;
    int startCount = 0;
    int stopCount = 0;
    bool outputTypeChanged = false;
    CMediaType proposed;    // when valid, offered first by GetMediaType
};

// ---------------- in-place: adds 1 to every byte ----------------

class AddOneInPlace final : public CTransInPlaceFilter {
public:
    explicit AddOneInPlace(bool modifiesData = true);
    HRESULT Transform(IMediaSample* pSample) override;
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    int transformed = 0;
};

// ---------------- sink ----------------

struct Received {
    std::vector<BYTE> data;
    HRESULT timeResult;
    REFERENCE_TIME start, stop;
    bool sync, discontinuity, preroll;
    bool typeChanged;
    LONG typeSampleSize;  // lSampleSize of the type carried by the sample, when it carried one
};

class Sink;

class SinkPin final : public CBaseInputPin {
public:
    SinkPin(Sink* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;

private:
    Sink* m_sink;
};

class Sink final : public CBaseFilter {
public:
    Sink();
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME t) override;
    STDMETHODIMP Stop() override;
    ~Sink() override;
    DECLARE_IUNKNOWN
    // Answers IMediaSeeking and IMediaPosition by asking upstream, as renderers do.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    SinkPin* Pin() { return m_pin; }

    CCritSec m_lock;
    CCritSec m_receiveLock;
    std::mutex dataMutex;
    std::vector<Received> received;
    std::vector<IMediaSample*> queue;  // samples held until consumed or flushed (when holdSamples)
    bool holdSamples = false;
    int failAt = -1;                   // sample index answered with failCode
    HRESULT failCode = E_FAIL;
    bool acceptTypeChanges = true;
    ULONG requireSampleSize = 0;       // when set, only types of this sample size connect
    LONG minAlign = 0;                 // allocator requirements; 0 = none
    std::atomic<int> endOfStreams{0};
    std::atomic<int> flushes{0};
    Signal arrivals;
    void DropQueue();

private:
    SinkPin* m_pin;
    IUnknown* m_pPosition = nullptr;
};

// ---------------- pull mode ----------------

class ReaderSource;

class ReaderPin final : public CBasePin, public IAsyncReader {
public:
    ReaderPin(ReaderSource* filter, CCritSec* lock, HRESULT* phr);
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps, IMemAllocator** ppActual) override;
    STDMETHODIMP Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP WaitForNext(DWORD, IMediaSample**, DWORD_PTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
    STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;

private:
    ReaderSource* m_source;
};

class ReaderSource final : public CBaseFilter {
public:
    explicit ReaderSource(std::vector<BYTE> bytes);
    ~ReaderSource() override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    std::vector<BYTE> bytes;
    CCritSec m_lock;

private:
    ReaderPin* m_pin;
};

class PullSinkPin final : public CBaseInputPin {
public:
    PullSinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    std::vector<BYTE> pulled;
    LONGLONG total = -1, available = -1;
    HRESULT shortReadResult = S_OK;

private:
    IAsyncReader* m_reader = nullptr;
};

class PullSink final : public CBaseFilter {
public:
    PullSink();
    ~PullSink() override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    PullSinkPin* Pin() { return m_pin; }
    CCritSec m_lock;

private:
    PullSinkPin* m_pin;
};

// The site of a property frame: records the status changes a page reports; nothing else is asked of it.
class PageSite final : public IPropertyPageSite {
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP OnStatusChange(DWORD flags) override {
        status.push_back(flags);
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID* id) override {
        *id = 0;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** unk) override {
        *unk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
    ULONG refs = 1;
    std::vector<DWORD> status;
};

}  // namespace dstest
