// The demultiplexer filter: one input for a program, transport or video elementary stream, one video and one
// audio output for the first streams found, pass-through outputs on request, and the control interfaces a host
// or the property page uses (seeking, audio stream choice, DVB service choice, persisted settings).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "filters/demux/filter_ids.h"
#include "filters/demux/pins.h"
#include "platform/dshow/pstream.h"

namespace demux {

class CDemuxNGFilter final : public CCritSec,
                             public CBaseFilter,
                             public IMediaSeeking,
                             public IAMStreamSelect,
                             public ISpecifyPropertyPages,
                             public INotifySync,
                             public IMPEGDemuxDVBFilter,
                             public CPersistStream {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CDemuxNGFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    const AMOVIESETUP_FILTER* GetSetupData() override { return nullptr; }

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    // IMediaSeeking: media time through the first output pin.
    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_INVALIDARG; }
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP SetRate(double) override { return E_NOTIMPL; }
    STDMETHODIMP GetRate(double* pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

    // IAMStreamSelect: the audio streams found at open.
    STDMETHODIMP Count(DWORD* pcStreams) override;
    STDMETHODIMP Info(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid, DWORD* pdwGroup,
                      WCHAR** ppszName, IUnknown** ppObject, IUnknown** ppUnk) override;
    STDMETHODIMP Enable(LONG lIndex, DWORD dwFlags) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pPages) override;

    // INotifySync. A signal without a time (kNoTime) releases the waiting pins without a common start (the
    // wait then fails), unless a start was agreed on already. The first start agreed on holds for the run: a
    // later signal with a time leaves it and returns 1 (the signalling pin then takes it with WaitSyncTime).
    int32_t WaitSyncTime(int64_t* time) override;
    int32_t SignalSyncTime(int64_t time) override;
    // A slave pin is about to wait for the common start; `ownStart` is the start its own first frame gives.
    void AwaitingStart(int32_t identifier, int64_t ownStart);
    // A slave's wait for the common start: 0 with the start; 1 when released without one; 2 when the parsing
    // sleeps until the slave frees room in its stream's ring (the master can get no more data before it does):
    // the slave then sets frames aside and waits again.
    int32_t AwaitStart(int32_t identifier, int64_t* time);
    // The parsing sleeps until the reader of stream `identifier` frees room in its ring: a slave waiting for the
    // common start is told so.
    void StreamFull(int32_t identifier);
    // A slave that can set no more frames aside: its own start becomes the common one.
    void StartAlone(int32_t identifier);

    // IMPEGDemuxDVBFilter
    STDMETHODIMP GetServiceCount(int32_t* count) override;
    STDMETHODIMP GetService(int32_t index, ServiceRecord* record) override;
    STDMETHODIMP GetSelection(int32_t* program, int32_t* videoPid, int32_t* audioPid) override;
    STDMETHODIMP SetSelection(int32_t program, int32_t videoPid, int32_t audioPid) override;
    STDMETHODIMP ResetSelection() override;
    STDMETHODIMP EnablePSMux(int32_t enable, ISequentialStream* sink) override;
    STDMETHODIMP AddAudioPid(int32_t pid) override;
    STDMETHODIMP ClearPids() override;
    STDMETHODIMP CreateTSDataPin() override;
    STDMETHODIMP CreatePSPin() override;

    // IPersistStream (through CPersistStream)
    STDMETHODIMP GetClassID(CLSID* pClsID) override { return CBaseFilter::GetClassID(pClsID); }
    HRESULT WriteToStream(IStream* pStream) override;
    HRESULT ReadFromStream(IStream* pStream) override;
    int SizeMax() override { return 1024; }
    DWORD GetSoftwareVersion() override { return 2; }

    // Used by the input pin.
    HRESULT OpenSource(IAsyncReader* reader, const CMediaType* mt);
    void CloseSource();
    HRESULT ReceivePushed(IMediaSample* sample);
    void EndOfPushedStream();
    // A new output pin for the type (null at 8 pins or for a type without a pin class), kept by the filter.
    CStreamingOutputPin* CreateOutputPin(const CMediaType* mt, LPCWSTR name);

    // Turns a placeholder type (format type CLSID_DemuxNGFilter) into a usable one; other types pass unchanged.
    static BOOL FillDefaultMediaType(CMediaType* mt);

    // For the property page and tests.
    CDemultiplexer* Demultiplexer() const { return m_demux; }
    int OutputCount() const { return m_outputCount; }
    CStreamingOutputPin* OutputPin(int i) const { return i >= 0 && i < m_outputCount ? m_outputs[i] : nullptr; }
    const std::vector<int32_t>& AudioList() const { return m_audioList; }
    int32_t SelectedAudio() const { return m_selectedAudio; }
    CInputPin* InputPin() { return &m_input; }
    CTimeShiftControlPin* TimeShiftPin() { return &m_timeShift; }
    CCritSec* PinLock() { return &m_pinLock; }
    // A pin's seek has put the source where parsing must go on from.
    void SourcePositioned() { m_positioned = true; }
    // True while Stop or a seek halts the parse: the outputs end then without announcing an end of stream.
    bool Halting() const { return m_halting; }
    // True while a seek positions the source: what it reads is what the source holds now.
    bool Seeking() const { return m_seeking; }
    // The source's data has come to its end (transport streams): the pass-through outputs end too.
    void SourceEnded();

private:
    explicit CDemuxNGFilter(LPUNKNOWN pUnk);
    void ReleaseOutputPins();
    // A new agreement on the start time: nothing signalled yet.
    void ResetSync();
    // The source can be sought by time (program and elementary streams); the seeking capabilities say so.
    bool SeeksByTime() const;
    DWORD Capabilities() const;
    // The pulled source is a file still being written (more to come than it holds).
    bool SourceGrowing() const;
    // The first and last time of output stream `identifier` in what the source holds now, and how its pictures
    // are timed there; false when not found.
    bool WrittenRange(int32_t identifier, int64_t* first, int64_t* last, VideoTiming* timing);
    // A source opened while it was still being written and complete now: its range is measured again, over all of
    // it, once (its streams were described from the little it held then, or at a seek while it grew).
    void MeasureFinishedSource();
    // The streams of a source AttachStream did not describe (a transport stream, a pushed source, a recording
    // still being written), read as `source`.
    HRESULT DeclareDefaultStreams(SourceKind source, int32_t version, bool push, bool growing, IStream* wrapper,
                                  const CDemultiplexer::FirstAudio& firstAudio);
    // The first bytes (up to kHeadBytes) a file still being written holds now.
    static std::vector<uint8_t> WrittenHead(IAsyncReader* reader);

    CCritSec m_pinLock;
    CInputPin m_input;
    CTimeShiftControlPin m_timeShift;
    CStreamingOutputPin* m_outputs[8] = {};
    int m_outputCount = 0;
    // Pins taken off the filter stay allocated until it goes: a host may still hold one of them.
    std::vector<std::unique_ptr<CStreamingOutputPin>> m_retired;
    CDemultiplexer* m_demux = nullptr;
    int m_audioPin = -1;
    std::vector<int32_t> m_audioList;
    int32_t m_selectedAudio = -1;
    CAMEvent m_sync{TRUE};
    std::mutex m_syncLock;
    int64_t m_syncTime = 0;
    bool m_syncSignalled = false;
    struct AwaitingPin {
        int32_t identifier;
        int64_t ownStart;
        bool full;  // its ring is full: it is to set frames aside
    };
    std::condition_variable m_syncChanged;  // the common start or a slave's full ring
    std::vector<AwaitingPin> m_awaiting;  // the slaves waiting for this run's start
    CStreamingOutputPin* m_tsData = nullptr;
    CStreamingOutputPin* m_psPin = nullptr;
    int32_t m_tsDataFlag = 0, m_psPinFlag = 0, m_spare = 44100;
    int32_t m_program = 0, m_videoPid = -1, m_audioPid = -1;
    bool m_positioned = false;
    // Opened while still being written, and not measured since it was complete; the range measured then, which
    // the next seek gives the stream.
    bool m_measureWhenFinished = false;
    bool m_finishedPending = false;
    int64_t m_finishedFirst = 0, m_finishedLast = 0;
    VideoTiming m_finishedTiming;
    bool m_parsed = false;  // this run's parse has been started
    std::atomic<bool> m_halting{false};
    std::atomic<bool> m_seeking{false};
};

}  // namespace demux
