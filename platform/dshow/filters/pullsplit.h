// The frame of a parser or splitter that pulls one input and pushes several outputs: output pins that offer one
// media type each and report the stream's position, an input pin that hands the upstream reader to the filter,
// and one streaming thread from Pause to Stop whose run ends in end-of-stream on every connected output, or in an
// error event. A run stops at the first delivery that is not S_OK and passes that result on.
#pragma once

#include <atomic>
#include <initializer_list>
#include <thread>
#include <vector>

#include "platform/dshow/amfilter.h"
#include "platform/dshow/filters/posreport.h"
#include "platform/dshow/filters/pullpin.h"

class CPullSplitter;

class CSplitterOutputPin : public CBaseOutputPin, public CPositionReport {
public:
    CSplitterOutputPin(LPCTSTR pObjectName, CPullSplitter* pFilter, CCritSec* pLock, LPCWSTR pName, LONG buffers,
                       LONG bufferBytes);
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Nothing connects while the pin offers nothing.
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

    bool Offers() const { return !IsEqualGUID(m_type.majortype, GUID_NULL); }
    // The buffers this pin asks for; the allocator must give at least leastBytes per buffer.
    void SetBuffers(LONG buffers, LONG bufferBytes, LONG leastBytes) {
        m_buffers = buffers;
        m_bufferBytes = bufferBytes;
        m_leastBytes = leastBytes;
    }

    // How a run of bytes is cut into samples: pieces in whole blocks of `blockAlign` (a buffer smaller than one
    // block takes what fits); with `spread` every piece is a sync point with its share of the times, otherwise
    // only the first piece carries the times and the sync flag. `discontinuity` marks the first piece.
    struct Run {
        bool timed = false;
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        bool sync = false;
        bool spread = false;
        bool discontinuity = false;
        // Pictures there to be decoded, not shown: those before a container's edit starts presentation.
        bool preroll = false;
        LONG blockAlign = 1;
        // The decoding time of a packet whose pictures are reordered, carried as the first piece's media time.
        bool decodeTimed = false;
        REFERENCE_TIME decodeStart = 0;
        // The part of a sound packet that is heard, from the packet's start, where an edit list's cut falls inside
        // its frame: carried as the first piece's media time, the decoder drops the rest of what it decodes of it.
        bool heardPart = false;
        REFERENCE_TIME heardFrom = 0, heardTo = 0;
    };
    // Sends n bytes in as many samples as the buffers need; the result of the first delivery that is not S_OK.
    // Up to kZeroedPast bytes of a buffer after its data are zeros, so that a decoder whose engine reads that far
    // past a packet (libav*'s padding) may hand it the sample where it lies.
    HRESULT DeliverBytes(const BYTE* data, LONG n, const Run& run);
    static constexpr LONG kZeroedPast = 64;

    CMediaType m_type;  // what the pin offers; GUID_NULL major while nothing

protected:
    // The filter's answer for this pin.
    HRESULT StreamDuration(LONGLONG* p) override;
    CPullSplitter* m_pSplitter;

private:
    LONG m_buffers;
    LONG m_bufferBytes;
    LONG m_leastBytes;
};

// The input: a stream from an IAsyncReader, accepted by subtype; connecting opens the stream in the filter,
// breaking the connection disconnects every output and closes it.
class CSplitterInputPin final : public CPullInputPin {
public:
    CSplitterInputPin(LPCTSTR pObjectName, CPullSplitter* pFilter, CCritSec* pLock, LPCWSTR pName,
                      std::initializer_list<const GUID*> subtypes);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT BreakConnect() override;

private:
    HRESULT OpenReader(IAsyncReader* reader) override;
    CPullSplitter* m_pSplitter;
    std::vector<GUID> m_subtypes;
};

class CPullSplitter : public CBaseFilter {
    friend class CSplitterInputPin;
    friend class CSplitterOutputPin;

public:
    // A derived filter's destructor calls StopThread first: the thread runs the derived filter's code.
    ~CPullSplitter() override;

    // From stopped: PrepareRun, then the streaming thread.
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;

protected:
    __attribute__((always_inline)) CPullSplitter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid)
        : CBaseFilter(pName, pUnk, &m_lock, clsid) {}

    // The output pins that exist, in pin order.
    virtual std::vector<CSplitterOutputPin*> Outputs() = 0;
    // Reads the stream the reader gives (the filter keeps its own reference when it keeps it).
    virtual HRESULT OpenInput(IAsyncReader* reader) = 0;
    // The input is gone: drop the stream (the outputs are disconnected already).
    virtual void CloseInput() = 0;
    // Before a run starts: S_OK to start it, S_FALSE when there is nothing to stream, a failure for Pause.
    virtual HRESULT PrepareRun() = 0;
    // The streaming thread's work: S_OK at the end of the data, else the result that ended it.
    virtual HRESULT RunStream() = 0;
    // The stream's length for a pin's IMediaSeeking.
    virtual HRESULT Duration(CSplitterOutputPin* pin, LONGLONG* p) = 0;

    void StopThread();
    bool Stopping() const { return m_stop; }

    CCritSec m_lock;

private:
    void ThreadMain();
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};
