// The filter graph manager: one object answering IGraphBuilder, IMediaControl, IMediaEventEx, IMediaFilter,
// IMediaSeeking, IMediaPosition and (for its filters) IMediaEventSink. Graphs run without a reference clock.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ptr.h"
#include "platform/dshow/amfilter.h"
#include "platform/win32/kernel.h"

namespace dshow {

// Posts a window message: PostMessageA of the UI layer unless replaced (null: notify windows receive nothing).
using NotifyPoster = BOOL (*)(OAHWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void SetNotifyPoster(NotifyPoster poster);
NotifyPoster GetNotifyPoster();

}  // namespace dshow

class CFilterGraph final : public CUnknown,
                           public IGraphBuilder,
                           public IMediaControl,
                           public IMediaEventEx,
                           public IMediaFilter,
                           public IMediaSeeking,
                           public IMediaPosition,
                           public IMediaEventSink {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFilterGraph
    STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
    STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
    STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
    STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
    STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Reconnect(IPin* ppin) override;
    STDMETHODIMP Disconnect(IPin* ppin) override;
    STDMETHODIMP SetDefaultSyncSource() override;
    // IGraphBuilder
    STDMETHODIMP Connect(IPin* ppinOut, IPin* ppinIn) override;
    STDMETHODIMP Render(IPin* ppinOut) override;
    STDMETHODIMP RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override;
    STDMETHODIMP AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) override;
    STDMETHODIMP SetLogFile(DWORD_PTR hFile) override;
    STDMETHODIMP Abort() override;
    STDMETHODIMP ShouldOperationContinue() override;

    // IDispatch (shared by the automation interfaces): no type information.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT itinfo, DWORD lcid, ITypeInfo** pptinfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, DWORD lcid, DISPID* rgdispid) override;
    STDMETHODIMP Invoke(DISPID dispidMember, REFIID riid, DWORD lcid, WORD wFlags, DISPPARAMS* pdispparams,
                        VARIANT* pvarResult, EXCEPINFO* pexcepinfo, UINT* puArgErr) override;

    // IMediaControl and IMediaFilter (Stop and Pause serve both)
    STDMETHODIMP Run() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP GetState(LONG msTimeout, OAFilterState* pfs) override;
    STDMETHODIMP RenderFile(BSTR strFilename) override;
    STDMETHODIMP AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) override;
    STDMETHODIMP get_FilterCollection(IDispatch** ppUnk) override;
    STDMETHODIMP get_RegFilterCollection(IDispatch** ppUnk) override;
    STDMETHODIMP StopWhenReady() override;

    // IMediaEvent / IMediaEventEx
    STDMETHODIMP GetEventHandle(OAEVENT* hEvent) override;
    STDMETHODIMP GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override;
    STDMETHODIMP WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
    STDMETHODIMP CancelDefaultHandling(LONG lEvCode) override;
    STDMETHODIMP RestoreDefaultHandling(LONG lEvCode) override;
    STDMETHODIMP FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override;
    STDMETHODIMP SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) override;
    STDMETHODIMP SetNotifyFlags(LONG lNoNotifyFlags) override;
    STDMETHODIMP GetNotifyFlags(LONG* lplNoNotifyFlags) override;

    // IPersist / IMediaFilter
    STDMETHODIMP GetClassID(CLSID* pClassID) override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

    // IMediaPosition
    STDMETHODIMP get_Duration(REFTIME* plength) override;
    STDMETHODIMP put_CurrentPosition(REFTIME llTime) override;
    STDMETHODIMP get_CurrentPosition(REFTIME* pllTime) override;
    STDMETHODIMP get_StopTime(REFTIME* pllTime) override;
    STDMETHODIMP put_StopTime(REFTIME llTime) override;
    STDMETHODIMP get_PrerollTime(REFTIME* pllTime) override;
    STDMETHODIMP put_PrerollTime(REFTIME llTime) override;
    STDMETHODIMP put_Rate(double dRate) override;
    STDMETHODIMP get_Rate(double* pdRate) override;
    STDMETHODIMP CanSeekForward(LONG* pCanSeekForward) override;
    STDMETHODIMP CanSeekBackward(LONG* pCanSeekBackward) override;

    // IMediaEventSink: filters report here, on any thread.
    STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

    // Connection through filters already in the graph and then registered ones; ppinIn null renders.
    HRESULT ConnectVia(IPin* ppinOut, IPin* ppinIn, int depth);
    // Renders every free output pin of a filter; S_OK when all, VFW_S_PARTIAL_RENDER when some.
    HRESULT RenderFilterOutputs(IBaseFilter* filter, int depth);

    std::vector<com::Ptr<IBaseFilter>> FiltersSnapshot();
    LONG Version() const { return m_version; }
    CCritSec* GraphLock() { return &m_lock; }

private:
    CFilterGraph(LPUNKNOWN pUnk, HRESULT* phr);
    ~CFilterGraph() override;

    struct Entry {
        com::Ptr<IBaseFilter> filter;
        std::u16string name;
    };
    struct Event {
        LONG code;
        LONG_PTR p1;
        LONG_PTR p2;
    };

    int FindEntry(IBaseFilter* filter) const;
    bool NameTaken(const std::u16string& name) const;
    // Filters ordered so that every filter comes before the filters that feed it. A filter whose pins cannot be told
    // (no memory for their enumerator) leaves the order a guess: its result in *hr, when asked.
    std::vector<IBaseFilter*> DownstreamFirstOrder(HRESULT* hr = nullptr);
    // The order in which the filters stop: downstream first, but filters that write a file last, so that what
    // feeds them (a multiplexer) can still close the file as it stops.
    std::vector<IBaseFilter*> StopOrder();
    void DisconnectAllPins(IBaseFilter* filter);
    // The streams that end in the graph (in *count), or why they cannot be counted.
    HRESULT CountStreamEnds(int* count);
    void QueueEvent(LONG code, LONG_PTR p1, LONG_PTR p2);
    // The filters asked for seeking: stream ends answering IMediaSeeking, else any that answers.
    std::vector<com::Ptr<IMediaSeeking>> SeekingFilters();
    HRESULT ConnectThroughFilter(IPin* ppinOut, IPin* ppinIn, IBaseFilter* candidate, int depth);
    // Registered filters whose inputs take what the pin offers, by falling merit above "do not use".
    HRESULT ConnectRegistered(IPin* ppinOut, IPin* ppinIn, int depth);
    // While rendering a file: a stream nothing else takes ends in a null renderer.
    HRESULT RenderToNull(IPin* ppinOut);

    CCritSec m_lock;
    std::vector<Entry> m_filters;
    std::atomic<LONG> m_version{0};
    FILTER_STATE m_state = State_Stopped;
    com::Ptr<IReferenceClock> m_pClock;
    int m_reconnectDepth = 0;
    bool m_renderToNull = false;

    std::mutex m_eventMutex;
    std::condition_variable m_eventCond;
    HANDLE m_hEventsWaiting;  // manual-reset kernel event, set while the queue holds events
    std::deque<Event> m_events;
    // The ending event (completion, abort) that found no room in the queue: kept here, so no run ends unheard.
    Event m_end{};
    bool m_endHeld = false;
    OAHWND m_hwnd = 0;
    LONG m_msg = 0;
    LONG_PTR m_instance = 0;
    LONG m_noNotify = 0;
    int m_streamEnds = 0;       // stream ends counted when the graph left Stopped
    int m_completed = 0;        // EC_COMPLETE received from them since
    bool m_completeSent = false;
    bool m_defaultComplete = true;
};
