/*
 * Builds and drives a graph of streaming filters: it joins their pins, starts and stops them
 * together, gathers their events and answers seeking for the whole. Connecting tries a direct join
 * first, then searches recursively through filters in between, undoing a branch that fails.
 * Starting walks from the stream ends back to the sources, so receivers are ready before data
 * arrives. m_lock guards the filter list, version, clock and state, and nested calls take it
 * again. m_eventMutex guards the events separately, so a filter's thread can report while a state
 * change holds m_lock.
 */
#include "platform/dshow/fgmgr.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>

#include "platform/ui/user.h"
#include "platform/win32/guard.h"

namespace dshow {
namespace {
// Graph events go to the notify window's message queue.
BOOL PostToWindow(OAHWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Posting does not wait for the window's thread, which matters because QueueEvent calls this
    // with m_eventMutex held.
    return PostMessageA(reinterpret_cast<HWND>(hwnd), msg, wParam, lParam);
}
// Atomic, because the poster can be replaced while filter threads are reporting events.
std::atomic<NotifyPoster> g_poster{PostToWindow};
}
// A null poster turns window messages off; events are still queued and the event handle is still
// set.
void SetNotifyPoster(NotifyPoster poster) { g_poster = poster; }
NotifyPoster GetNotifyPoster() { return g_poster.load(); }
}  // namespace dshow

namespace {

// Connections through intermediate filters stop this deep.
constexpr int kMaxDepth = 6;

// A pin counts as connected only when ConnectedTo returns S_OK and also hands over a peer; every
// other answer, failures included, counts as free.
bool PinIsFree(IPin* pin) {
    com::Ptr<IPin> peer;
    return !(pin->ConnectedTo(peer.Put()) == S_OK && peer);
}

PIN_DIRECTION DirectionOf(IPin* pin) {
    // A pin that fails to tell its direction is taken for an input, so it is never picked as an
    // output to connect from.
    PIN_DIRECTION dir = PINDIR_INPUT;
    pin->QueryDirection(&dir);
    return dir;
}

// The filter that owns a pin.
com::Ptr<IBaseFilter> OwnerOf(IPin* pin) {
    // QueryPinInfo hands over a counted reference in pFilter. Adopt takes that reference as it is,
    // without adding one, so it is released with the returned pointer. Callers must expect null
    // when the query fails.
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
    return com::Adopt(info.pFilter);
}

// The filter's pins; none, with the enumerator's failure in *hr when asked, when they cannot be enumerated.
std::vector<com::Ptr<IPin>> PinsOf(IBaseFilter* filter, HRESULT* hr = nullptr) {
    std::vector<com::Ptr<IPin>> pins;
    com::Ptr<IEnumPins> e;
    const HRESULT enumerated = filter->EnumPins(e.Put());
    if (FAILED(enumerated) || !e) {
        // Only the first failure is kept, so one *hr can be passed through a whole series of calls
        // and checked at the end. It must hold a success code before the first call.
        if (hr && SUCCEEDED(*hr)) *hr = FAILED(enumerated) ? enumerated : E_UNEXPECTED;
        return pins;
    }
    // The list ends at the first answer other than S_OK, so an enumerator that stops early gives a
    // shorter list and no error in *hr.
    com::Ptr<IPin> pin;
    while (e->Next(1, pin.Put(), nullptr) == S_OK && pin) pins.push_back(std::move(pin));
    return pins;
}

// The enumerator of the graph's filters: raw pointers, valid while the graph's version is unchanged.
class CEnumFilters final : public IEnumFilters {
public:
    // The caller holds the graph's lock and passes the version the pointers were read under. The
    // two must match, since the version is all that vouches for the pointers later.
    CEnumFilters(CFilterGraph* graph, std::vector<IBaseFilter*> filters, LONG version, size_t position)
        : m_graph(graph), m_filters(std::move(filters)), m_version(version), m_position(position) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IEnumFilters) || IsEqualIID(riid, IID_IUnknown)) return GetInterface(this, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
        // The result of the decrement is kept in a local because the object, and m_cRef with it,
        // may be gone by the return.
        const LONG left = --m_cRef;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    STDMETHODIMP Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override {
        if (!ppFilter) return E_POINTER;
        // Without pcFetched a caller could not learn of a short count, so only a single filter may
        // then be asked for.
        if (pcFetched) {
            *pcFetched = 0;
        } else if (cFilters > 1) {
            return E_INVALIDARG;
        }
        CAutoLock lock(m_graph->GraphLock());
        // This check must come before a pointer is touched: after an add or a removal, one of them
        // may belong to a filter already destroyed. The caller has to Reset before going on.
        if (m_graph->Version() != m_version) return VFW_E_ENUM_OUT_OF_SYNC;
        ULONG fetched = 0;
        while (fetched < cFilters && m_position < m_filters.size()) {
            IBaseFilter* f = m_filters[m_position++];
            // The reference is added under the lock, while the graph's own reference still keeps
            // the filter alive. The caller owns it and must release it.
            f->AddRef();
            ppFilter[fetched++] = f;
        }
        if (pcFetched) *pcFetched = fetched;
        // With three filters, Next(2) gives two and S_OK; a second Next(2) gives the last one and
        // S_FALSE.
        return fetched == cFilters ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG cFilters) override {
        CAutoLock lock(m_graph->GraphLock());
        if (m_graph->Version() != m_version) return VFW_E_ENUM_OUT_OF_SYNC;
        // Skipping past the end stops at the end with S_FALSE; skipping exactly the filters that
        // are left is still S_OK.
        if (m_position + cFilters > m_filters.size()) {
            m_position = m_filters.size();
            return S_FALSE;
        }
        m_position += cFilters;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        CAutoLock lock(m_graph->GraphLock());
        // Plain pointers: the version check keeps them valid.
        m_filters.clear();
        // FiltersSnapshot takes the graph's lock again on this thread, so the lock has to be
        // recursive. The snapshot's references end with the loop; the lock and the version read
        // below cover the plain pointers left behind.
        for (const com::Ptr<IBaseFilter>& f : m_graph->FiltersSnapshot()) m_filters.push_back(f.Get());
        m_version = m_graph->Version();
        m_position = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumFilters** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        CAutoLock lock(m_graph->GraphLock());
        // A stale enumerator is not copied, as the copy would carry pointers that may no longer be
        // valid. A current one passes its position on, so the copy continues from the same filter.
        if (m_graph->Version() != m_version) {
            *ppEnum = nullptr;
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        *ppEnum = new (win32::noted) CEnumFilters(m_graph.Get(), m_filters, m_version, m_position);
        return *ppEnum ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~CEnumFilters() = default;
    // Starts at one: the creator hands this first reference straight to its caller without an
    // AddRef.
    std::atomic<LONG> m_cRef{1};
    // A counted reference, so the graph and the lock each method takes outlive the enumerator.
    com::Ptr<CFilterGraph> m_graph;
    std::vector<IBaseFilter*> m_filters;
    LONG m_version;
    size_t m_position;
};

// What an event owns goes with it when no one takes it.
void FreeOwnedParams(LONG code, LONG_PTR, LONG_PTR p2) {
    // For every other code the parameters are treated as plain values and left alone. An event
    // must pass through here once at most, either when it is dropped or when its receiver calls
    // FreeEventParams.
    if (code == EC_ERRORABORTEX && p2) SysFreeString(reinterpret_cast<BSTR>(p2));
}

}  // namespace

// A graph can come back non-null with a failure in *phr, when its event handle could not be made,
// so the caller has to check both.
CUnknown* CFilterGraph::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* graph = new (win32::noted) CFilterGraph(pUnk, phr);
    if (!graph && phr) *phr = E_OUTOFMEMORY;
    return graph;
}

// The event is manual-reset and starts unset. It stays set while events are waiting, so several
// waiters can see it, and is reset by the code that empties the queue.
CFilterGraph::CFilterGraph(LPUNKNOWN pUnk, HRESULT* phr)
    : CUnknown("Filter Graph", pUnk), m_hEventsWaiting(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    if (!m_hEventsWaiting && phr) *phr = E_OUTOFMEMORY;
}

CFilterGraph::~CFilterGraph() {
    {
        // Nothing may reach a window once the graph is going away.
        std::lock_guard<std::mutex> lock(m_eventMutex);
        m_hwnd = 0;
    }
    // Stopping comes first, so that filters no longer stream when their pins are disconnected
    // below.
    Stop();
    CAutoLock lock(&m_lock);
    for (Entry& e : m_filters) DisconnectAllPins(e.filter.Get());
    std::vector<Entry> filters;
    // The list is emptied before the filters are told to leave, so a filter that calls back
    // meanwhile finds no entries in the graph.
    filters.swap(m_filters);
    ++m_version;
    for (Entry& e : filters) {
        // The filter is told that it has no graph any more before the graph's reference goes,
        // which may be the last one.
        e.filter->JoinFilterGraph(nullptr, nullptr);
        e.filter.Reset();
    }
    m_pClock.Reset();
    // Events nobody fetched may still own strings. The one in m_end needs no such care: only
    // ending codes are put there, and FreeOwnedParams frees nothing for those.
    for (const Event& e : m_events) FreeOwnedParams(e.code, e.p1, e.p2);
    if (m_hEventsWaiting) CloseHandle(m_hEventsWaiting);
}

STDMETHODIMP CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IGraphBuilder)) return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
    if (IsEqualIID(riid, IID_IFilterGraph)) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaControl)) return GetInterface(static_cast<IMediaControl*>(this), ppv);
    // IDispatch is a base of several of the graph's interfaces, so a plain cast would be
    // ambiguous. The answer is always the one under IMediaControl, so repeated queries give the
    // same pointer.
    if (IsEqualIID(riid, IID_IDispatch)) return GetInterface(static_cast<IMediaControl*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaEventEx)) return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaEvent)) return GetInterface(static_cast<IMediaEvent*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaFilter)) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    // IPersist is reached through IMediaFilter, whose GetClassID answers for the graph.
    if (IsEqualIID(riid, IID_IPersist)) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaPosition)) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaEventSink)) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------- filters ----------------

int CFilterGraph::FindEntry(IBaseFilter* filter) const {
    // Compares interface pointers as they are, so the filter must be given by the same IBaseFilter
    // pointer it was added with. The caller holds m_lock; the index is good only until the list
    // changes.
    for (size_t i = 0; i < m_filters.size(); ++i) {
        if (m_filters[i].filter == filter) return static_cast<int>(i);
    }
    return -1;
}

bool CFilterGraph::NameTaken(const std::u16string& name) const {
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == name; });
}

// The copies hold references, so a caller can walk them while connecting adds or removes filters,
// which would upset a walk over m_filters itself.
std::vector<com::Ptr<IBaseFilter>> CFilterGraph::FiltersSnapshot() {
    CAutoLock lock(&m_lock);
    std::vector<com::Ptr<IBaseFilter>> out;
    out.reserve(m_filters.size());
    for (const Entry& e : m_filters) out.push_back(e.filter);
    return out;
}

STDMETHODIMP CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
    return win32::Guarded([&]() -> HRESULT {
        if (!pFilter) return E_POINTER;
        CAutoLock lock(&m_lock);
        if (FindEntry(pFilter) >= 0) return E_INVALIDARG;

        // A name already in use gets " 0001", " 0002"... appended; a missing name is numbered alone.
        std::u16string base = pName ? std::u16string(pName) : std::u16string();
        // Leaves room for the terminator and for a space with four digits. With MAX_FILTER_NAME at
        // 128 this is 122, and 122 + 5 = 127 characters still fit.
        constexpr size_t kRoom = MAX_FILTER_NAME - 1 - 5;
        if (base.size() > MAX_FILTER_NAME - 1) base.resize(MAX_FILTER_NAME - 1);
        std::u16string name = base;
        HRESULT result = S_OK;
        // A second "Tee" becomes "Tee 0001" and a third "Tee 0002", as numbering starts at 1 each
        // time and takes the first free one. A filter added without a name becomes "0001", with no
        // leading space.
        if (!pName || NameTaken(name)) {
            std::u16string stem = base.substr(0, std::min(base.size(), kRoom));
            bool found = false;
            for (int n = 1; n <= 9999 && !found; ++n) {
                char digits[8];
                std::snprintf(digits, sizeof digits, "%04d", n);
                std::u16string candidate = stem;
                if (!stem.empty()) candidate += u' ';
                for (const char* d = digits; *d; ++d) candidate += static_cast<char16_t>(*d);
                if (!NameTaken(candidate)) {
                    name = candidate;
                    found = true;
                }
            }
            if (!found) return VFW_E_DUPLICATE_NAME;
            // The caller learns that the name was changed by a success code, so a test against
            // S_OK alone would take this for a failure. A missing name gets plain S_OK.
            if (pName) result = VFW_S_DUPLICATE_NAME;
        }

        // The entry goes in before the filter is told of the graph, so a filter that looks itself
        // up from JoinFilterGraph finds its final name.
        m_filters.push_back({com::Ptr<IBaseFilter>(pFilter), name});
        ++m_version;
        const HRESULT hr = pFilter->JoinFilterGraph(static_cast<IFilterGraph*>(static_cast<IGraphBuilder*>(this)), name.c_str());
        if (FAILED(hr)) {
            m_filters.pop_back();
            // The version moves on again instead of going back, so an enumerator made while the
            // filter was briefly listed does not pass for current.
            ++m_version;
            return hr;
        }
        // A graph without a clock: filters stream as fast as they can.
        pFilter->SetSyncSource(m_pClock.Get());
        return result;
    });
}

void CFilterGraph::DisconnectAllPins(IBaseFilter* filter) {
    // Both ends are told, since Disconnect on one pin undoes only that pin's side. The peer is
    // fetched first, because the pin no longer knows it afterwards.
    for (const com::Ptr<IPin>& pin : PinsOf(filter)) {
        com::Ptr<IPin> peer;
        if (pin->ConnectedTo(peer.Put()) == S_OK && peer) peer->Disconnect();
        pin->Disconnect();
    }
}

STDMETHODIMP CFilterGraph::RemoveFilter(IBaseFilter* pFilter) {
    return win32::Guarded([&]() -> HRESULT {
        if (!pFilter) return E_POINTER;
        CAutoLock lock(&m_lock);
        const int index = FindEntry(pFilter);
        if (index < 0) return VFW_E_NOT_FOUND;
        // A filter leaves the graph stopped and with every connection undone at both ends.
        FILTER_STATE fs = State_Stopped;
        // A timeout of zero asks for the state without waiting. Stopping before the disconnect
        // keeps data from moving through pins being taken apart.
        if (SUCCEEDED(pFilter->GetState(0, &fs)) && fs != State_Stopped) pFilter->Stop();
        DisconnectAllPins(pFilter);
        // The graph's reference is dropped only after the filter has left.
        const com::Ptr<IBaseFilter> leaving = std::move(m_filters[static_cast<size_t>(index)].filter);
        m_filters.erase(m_filters.begin() + index);
        ++m_version;
        pFilter->JoinFilterGraph(nullptr, nullptr);
        return S_OK;
    });
}

STDMETHODIMP CFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
    return win32::Guarded([&]() -> HRESULT {
        if (!ppEnum) return E_POINTER;
        CAutoLock lock(&m_lock);
        std::vector<IBaseFilter*> snapshot;
        // The pointers carry no references; the version passed along lets the enumerator notice
        // when they may have gone stale.
        for (const Entry& e : m_filters) snapshot.push_back(e.filter.Get());
        *ppEnum = new (win32::noted) CEnumFilters(this, std::move(snapshot), m_version, 0);
        return *ppEnum ? S_OK : E_OUTOFMEMORY;
    });
}

STDMETHODIMP CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
    return win32::Guarded([&]() -> HRESULT {
        if (!pName || !ppFilter) return E_POINTER;
        CAutoLock lock(&m_lock);
        const std::u16string name(pName);
        // Names match exactly, case included. AddFilter keeps them distinct, so the first match is
        // the only one.
        for (const Entry& e : m_filters) {
            if (e.name == name) return e.filter.CopyTo(ppFilter);
        }
        *ppFilter = nullptr;
        return VFW_E_NOT_FOUND;
    });
}

// ---------------- connections ----------------

STDMETHODIMP CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
    return win32::Guarded([&]() -> HRESULT {
        if (!ppinOut || !ppinIn) return E_POINTER;
        CAutoLock lock(&m_lock);
        const com::Ptr<IBaseFilter> up = OwnerOf(ppinOut);
        const com::Ptr<IBaseFilter> down = OwnerOf(ppinIn);
        const bool inGraph = up && down && FindEntry(up.Get()) >= 0 && FindEntry(down.Get()) >= 0;
        const bool sameFilter = up == down;
        if (!inGraph) return VFW_E_NOT_IN_GRAPH;
        if (sameFilter) return VFW_E_CIRCULAR_GRAPH;
        if (DirectionOf(ppinOut) != PINDIR_OUTPUT || DirectionOf(ppinIn) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
        return ppinOut->Connect(ppinIn, pmt);
    });
}

STDMETHODIMP CFilterGraph::Disconnect(IPin* ppin) {
    return win32::Guarded([&]() -> HRESULT {
        if (!ppin) return E_POINTER;
        // Undoes this end only; the peer needs a call of its own.
        return ppin->Disconnect();
    });
}

STDMETHODIMP CFilterGraph::Reconnect(IPin* ppin) {
    return win32::Guarded([&]() -> HRESULT {
        if (!ppin) return E_POINTER;
        CAutoLock lock(&m_lock);
        com::Ptr<IPin> peer;
        if (ppin->ConnectedTo(peer.Put()) != S_OK || !peer) return VFW_E_NOT_CONNECTED;
        // Connecting can lead a filter to ask for another reconnection from within, on the same
        // thread. The depth stops such a chain after four nested calls.
        if (m_reconnectDepth >= 4) return VFW_E_CANNOT_CONNECT;
        ++m_reconnectDepth;
        // The caller may pass either end. Connect has to be called on the output pin, so the two
        // are sorted out here.
        IPin* out = DirectionOf(ppin) == PINDIR_OUTPUT ? ppin : peer.Get();
        IPin* in = out == ppin ? peer.Get() : ppin;
        AM_MEDIA_TYPE old{};
        // The type must be read before the pins are disconnected, as it goes with the connection.
        // It owns memory, so it is freed below whether or not it was used.
        const bool haveOld = SUCCEEDED(out->ConnectionMediaType(&old));
        out->Disconnect();
        in->Disconnect();
        // A fresh negotiation first, so a changed preference is honoured; the old type as a fallback.
        HRESULT hr = out->Connect(in, nullptr);
        if (FAILED(hr) && haveOld) hr = out->Connect(in, &old);
        if (haveOld) FreeMediaType(old);
        --m_reconnectDepth;
        return hr;
    });
}

// Succeeds with no clock at all, so a caller cannot take S_OK to mean that the filters are now
// paced.
STDMETHODIMP CFilterGraph::SetDefaultSyncSource() {
    // No reference clock exists here; the graph runs unpaced.
    return SetSyncSource(nullptr);
}

// Tries to get from ppinOut through one candidate filter to ppinIn, or to a rendered end when
// ppinIn is null. It calls ConnectVia for the next stretch, which calls back here one level
// deeper; together they search depth first and take the first path that works, not the shortest.
HRESULT CFilterGraph::ConnectThroughFilter(IPin* ppinOut, IPin* ppinIn, IBaseFilter* candidate, int depth) {
    std::vector<com::Ptr<IPin>> pins;
    // Listing the pins can run out of memory. Caught here, it becomes a result code, so callers
    // further up can still undo their own half-made connections.
    HRESULT result = win32::Guarded([&] {
        pins = PinsOf(candidate);
        return S_OK;
    });
    if (FAILED(result)) return result;
    result = VFW_E_CANNOT_CONNECT;
    for (const com::Ptr<IPin>& input : pins) {
        // Inputs already in use are passed over, so the search never breaks a connection that
        // existed before it.
        if (DirectionOf(input.Get()) != PINDIR_INPUT || !PinIsFree(input.Get())) continue;
        if (FAILED(ConnectDirect(ppinOut, input.Get(), nullptr))) continue;
        // Now carry on from the candidate's outputs to the destination (or render them). A failed allocation on the
        // way undoes the try as any failure does: a half-made branch, its end unconnected, never completes a run.
        const HRESULT carried = win32::Guarded([&]() -> HRESULT {
            // A partly rendered candidate counts as success, since VFW_S_PARTIAL_RENDER is a
            // success code: one rendered output is enough to keep the branch.
            if (!ppinIn) return SUCCEEDED(RenderFilterOutputs(candidate, depth + 1)) ? S_OK : VFW_E_CANNOT_CONNECT;
            // A splitter makes its outputs once its input is connected: they are looked up now.
            for (const com::Ptr<IPin>& output : PinsOf(candidate)) {
                if (DirectionOf(output.Get()) != PINDIR_OUTPUT || !PinIsFree(output.Get())) continue;
                if (SUCCEEDED(ConnectVia(output.Get(), ppinIn, depth + 1))) return S_OK;
            }
            return VFW_E_CANNOT_CONNECT;
        });
        if (carried == S_OK) {
            result = S_OK;
            break;
        }
        // Back to the state before this try, at both ends, so that ppinOut is free for the next
        // input or the next candidate.
        ppinOut->Disconnect();
        input->Disconnect();
        // Lack of memory is not a matter of the wrong input, so the candidate's other inputs are
        // not tried.
        if (carried == E_OUTOFMEMORY) {
            result = carried;
            break;
        }
    }
    return result;
}

// Tries in a fixed order, cheapest first: the pins directly, filters already in the graph,
// registered filters, and last, only when rendering and when asked for, a null renderer. Callers
// hold m_lock.
HRESULT CFilterGraph::ConnectVia(IPin* ppinOut, IPin* ppinIn, int depth) {
    // Depths 0 to 6 are allowed, so a path through filters of the graph has at most six of them
    // between two given pins: the seventh would need a call at depth 7, which ends here. This also
    // ends searches that would otherwise go round and round.
    if (depth > kMaxDepth) return VFW_E_CANNOT_CONNECT;
    if (ppinIn) {
        if (SUCCEEDED(ConnectDirect(ppinOut, ppinIn, nullptr))) return S_OK;
    }
    HRESULT hr = VFW_E_CANNOT_CONNECT;
    {
        const com::Ptr<IBaseFilter> up = OwnerOf(ppinOut);
        const com::Ptr<IBaseFilter> down = ppinIn ? OwnerOf(ppinIn) : nullptr;
        // Filters already in the graph, in the order they were added.
        for (const com::Ptr<IBaseFilter>& f : FiltersSnapshot()) {
            // The filters at both ends are left out, as passing through either would lead the
            // stream back into itself.
            if (f == up || f == down) continue;
            if (SUCCEEDED(ConnectThroughFilter(ppinOut, ppinIn, f.Get(), depth))) {
                hr = S_OK;
                break;
            }
        }
    }
    if (FAILED(hr)) hr = ConnectRegistered(ppinOut, ppinIn, depth);
    if (FAILED(hr) && !ppinIn && m_renderToNull) hr = RenderToNull(ppinOut);
    // All kinds of failure are reduced to one code for each use, connecting or rendering, so the
    // reason of an inner failure does not reach the caller.
    return FAILED(hr) ? (ppinIn ? VFW_E_CANNOT_CONNECT : VFW_E_CANNOT_RENDER) : S_OK;
}

// Outputs that are already connected are not counted. With three free outputs of which two find an
// end, the result is VFW_S_PARTIAL_RENDER; with none it is a failure, and the caller undoes the
// branch.
HRESULT CFilterGraph::RenderFilterOutputs(IBaseFilter* filter, int depth) {
    int outputs = 0;
    int rendered = 0;
    for (const com::Ptr<IPin>& pin : PinsOf(filter)) {
        if (DirectionOf(pin.Get()) != PINDIR_OUTPUT || !PinIsFree(pin.Get())) continue;
        ++outputs;
        if (SUCCEEDED(ConnectVia(pin.Get(), nullptr, depth))) ++rendered;
    }
    if (outputs == 0) return S_OK;  // a renderer or sink: the stream ends here
    if (rendered == 0) return VFW_E_CANNOT_RENDER;
    return rendered == outputs ? S_OK : VFW_S_PARTIAL_RENDER;
}

STDMETHODIMP CFilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
    return win32::Guarded([&]() -> HRESULT {
        if (!ppinOut || !ppinIn) return E_POINTER;
        CAutoLock lock(&m_lock);
        if (DirectionOf(ppinOut) != PINDIR_OUTPUT || DirectionOf(ppinIn) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
        // Checked before the search, because a failed attempt disconnects ppinOut and would tear
        // down a connection that was there before.
        if (!PinIsFree(ppinOut) || !PinIsFree(ppinIn)) return VFW_E_ALREADY_CONNECTED;
        return ConnectVia(ppinOut, ppinIn, 0);
    });
}

STDMETHODIMP CFilterGraph::Render(IPin* ppinOut) {
    return win32::Guarded([&]() -> HRESULT {
        if (!ppinOut) return E_POINTER;
        CAutoLock lock(&m_lock);
        if (DirectionOf(ppinOut) != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
        if (!PinIsFree(ppinOut)) return VFW_E_ALREADY_CONNECTED;
        // A null destination makes the search accept any filter that ends the stream.
        return ConnectVia(ppinOut, nullptr, 0);
    });
}

// Building calls do not consult these: logging is ignored, nothing is cancelled, and a filter that
// asks whether to go on is told yes.
STDMETHODIMP CFilterGraph::SetLogFile(DWORD_PTR) { return S_OK; }
STDMETHODIMP CFilterGraph::Abort() { return S_OK; }
STDMETHODIMP CFilterGraph::ShouldOperationContinue() { return S_OK; }

// ---------------- IDispatch ----------------

STDMETHODIMP CFilterGraph::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}
STDMETHODIMP CFilterGraph::GetTypeInfo(UINT, DWORD, ITypeInfo**) { return E_NOTIMPL; }
STDMETHODIMP CFilterGraph::GetIDsOfNames(REFIID, LPOLESTR*, UINT, DWORD, DISPID*) { return E_NOTIMPL; }
STDMETHODIMP CFilterGraph::Invoke(DISPID, REFIID, DWORD, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

// ---------------- state ----------------

std::vector<IBaseFilter*> CFilterGraph::DownstreamFirstOrder(HRESULT* hr) {
    // Each filter waits until every filter it feeds is placed; a cycle places the rest in order.
    std::vector<IBaseFilter*> remaining;
    // Plain pointers are enough here, as the callers hold m_lock while they use the order and the
    // list keeps its references.
    for (const Entry& e : m_filters) remaining.push_back(e.filter.Get());
    std::vector<IBaseFilter*> order;
    // Each round places one filter and starts again from the front. For A feeding B feeding C,
    // added in that order, A and B wait in the first round and C is placed; then B, then A, giving
    // C, B, A.
    while (!remaining.empty()) {
        bool placed = false;
        for (size_t i = 0; i < remaining.size(); ++i) {
            IBaseFilter* f = remaining[i];
            bool ready = true;
            // A filter whose pins cannot be listed looks as if it fed nobody and is placed at
            // once. The order is then a guess, so Pause and Run check *hr before using it;
            // StopOrder passes none and takes what it gets.
            for (const com::Ptr<IPin>& pin : PinsOf(f, hr)) {
                if (DirectionOf(pin.Get()) != PINDIR_OUTPUT) continue;
                com::Ptr<IPin> peer;
                if (pin->ConnectedTo(peer.Put()) == S_OK && peer) {
                    const com::Ptr<IBaseFilter> down = OwnerOf(peer.Get());
                    if (down && std::find(remaining.begin(), remaining.end(), down.Get()) != remaining.end()) ready = false;
                }
            }
            if (ready) {
                order.push_back(f);
                remaining.erase(remaining.begin() + static_cast<long>(i));
                placed = true;
                break;
            }
        }
        if (!placed) {
            // No filter was ready, so those left wait on one another. They are placed as they
            // stand, which keeps the loop from running forever.
            order.insert(order.end(), remaining.begin(), remaining.end());
            break;
        }
    }
    return order;
}

HRESULT CFilterGraph::CountStreamEnds(int* count) {
    // A stream ends in a filter with a connected input and no output pins (renderers and sinks).
    HRESULT hr = S_OK;
    *count = 0;
    for (const Entry& e : m_filters) {
        bool anyOutput = false;
        bool connectedInput = false;
        for (const com::Ptr<IPin>& pin : PinsOf(e.filter.Get(), &hr)) {
            if (DirectionOf(pin.Get()) == PINDIR_OUTPUT) {
                anyOutput = true;
            } else if (!PinIsFree(pin.Get())) {
                connectedInput = true;
            }
        }
        // A renderer nobody feeds is not counted: it would never report its end, and Notify would
        // wait for it without end.
        if (connectedInput && !anyOutput) ++*count;
    }
    return hr;
}

std::vector<IBaseFilter*> CFilterGraph::StopOrder() {
    std::vector<IBaseFilter*> order = DownstreamFirstOrder();
    // Moves file sinks behind all others and keeps the order otherwise. Writer, multiplexer,
    // source becomes multiplexer, source, writer, so whatever the others still write as they stop
    // finds the sink not yet stopped.
    std::stable_partition(order.begin(), order.end(), [](IBaseFilter* f) { return !com::Query<IFileSinkFilter>(f); });
    return order;
}

STDMETHODIMP CFilterGraph::Pause() {
    return win32::Guarded([&]() -> HRESULT {
        CAutoLock lock(&m_lock);
        // Paused in a guessed order, a filter would feed one not yet paused, and miscounted, the ends of the streams
        // would complete the graph early or never: without its pins, nothing is paused.
        HRESULT result = S_OK;
        const std::vector<IBaseFilter*> order = DownstreamFirstOrder(&result);
        if (FAILED(result)) return result;
        // Only a start from stopped begins a new count. Pausing a running graph keeps it, so
        // streams that have already ended stay counted.
        if (m_state == State_Stopped) {
            int ends = 0;
            if (const HRESULT hr = CountStreamEnds(&ends); FAILED(hr)) return hr;
            // The counters are set before any filter is paused, as a filter may report its end as
            // soon as it starts. The mutex is let go at the end of this block, because a filter
            // may call Notify from within Pause and would then block on it.
            std::lock_guard<std::mutex> ev(m_eventMutex);
            m_streamEnds = ends;
            m_completed = 0;
            m_completeSent = false;
        }
        for (IBaseFilter* f : order) {
            // Guarded for each filter, so an exception in one becomes a code and the cleanup below
            // still runs.
            const HRESULT hr = win32::Guarded([f] { return f->Pause(); });
            if (FAILED(hr)) {
                result = hr;
                break;
            }
            if (hr != S_OK && result == S_OK) result = hr;
        }
        if (FAILED(result)) {
            // A graph never stays half paused.
            for (IBaseFilter* f : StopOrder()) f->Stop();
            m_state = State_Stopped;
            return result;
        }
        m_state = State_Paused;
        // S_FALSE tells the caller that the change is still under way in some filter; GetState can
        // then be used to wait for it.
        return result == VFW_S_STATE_INTERMEDIATE ? S_FALSE : S_OK;
    });
}

STDMETHODIMP CFilterGraph::Run(REFERENCE_TIME tStart) {
    return win32::Guarded([&]() -> HRESULT {
        CAutoLock lock(&m_lock);
        if (m_state == State_Running) return S_OK;
        // Filters are never run straight from stopped. Pause also sets up the count of stream
        // ends, so going round it would leave the count of the last run.
        if (m_state == State_Stopped) {
            const HRESULT hr = Pause();
            if (FAILED(hr)) return hr;
        }
        HRESULT ordered = S_OK;
        const std::vector<IBaseFilter*> order = DownstreamFirstOrder(&ordered);
        if (FAILED(ordered)) {
            // The filters may already be paused by now, so a failure here has to stop them and not
            // merely return.
            for (IBaseFilter* g : StopOrder()) g->Stop();
            m_state = State_Stopped;
            return ordered;
        }
        for (IBaseFilter* f : order) {
            // Every filter gets the same start time, so their streams line up.
            const HRESULT hr = win32::Guarded([f, tStart] { return f->Run(tStart); });
            if (FAILED(hr)) {
                for (IBaseFilter* g : StopOrder()) g->Stop();
                m_state = State_Stopped;
                return hr;
            }
        }
        m_state = State_Running;
        return S_OK;
    });
}

STDMETHODIMP CFilterGraph::Run() { return Run(0); }

STDMETHODIMP CFilterGraph::Stop() {
    return win32::Guarded([&]() -> HRESULT {
        CAutoLock lock(&m_lock);
        HRESULT result = S_OK;
        for (IBaseFilter* f : StopOrder()) {
            const HRESULT hr = win32::Guarded([f] { return f->Stop(); });
            // The first failure is remembered but the walk goes on, since one filter that refuses
            // must not leave the others streaming. The graph counts as stopped in any case.
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
        m_state = State_Stopped;
        return result;
    });
}

STDMETHODIMP CFilterGraph::StopWhenReady() { return Stop(); }

STDMETHODIMP CFilterGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
    if (!State) return E_POINTER;
    CAutoLock lock(&m_lock);
    *State = m_state;
    HRESULT result = S_OK;
    for (const Entry& e : m_filters) {
        FILTER_STATE fs;
        // The state given out is the graph's own; the filters only decide whether it has been
        // reached. Each gets the full timeout in turn, so waits of several filters can add up,
        // with m_lock held.
        const HRESULT hr = e.filter->GetState(dwMilliSecsTimeout, &fs);
        if (FAILED(hr)) return hr;
        if (hr == VFW_S_STATE_INTERMEDIATE) result = hr;
    }
    return result;
}

STDMETHODIMP CFilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
    if (!pfs) return E_POINTER;
    FILTER_STATE fs = State_Stopped;
    // A timeout of -1 becomes 0xFFFFFFFF, which is INFINITE.
    const HRESULT hr = GetState(static_cast<DWORD>(msTimeout), &fs);
    *pfs = fs;
    return hr;
}

STDMETHODIMP CFilterGraph::GetClassID(CLSID* pClassID) {
    if (!pClassID) return E_POINTER;
    *pClassID = CLSID_FilterGraph;
    return S_OK;
}

STDMETHODIMP CFilterGraph::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(&m_lock);
    // Kept as well as passed on, so that AddFilter can give the same clock to filters that join
    // later. Null is allowed and takes the clock away.
    m_pClock = com::Ptr<IReferenceClock>(pClock);
    for (const Entry& e : m_filters) e.filter->SetSyncSource(pClock);
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetSyncSource(IReferenceClock** pClock) {
    if (!pClock) return E_POINTER;
    CAutoLock lock(&m_lock);
    return m_pClock.CopyTo(pClock);
}

STDMETHODIMP CFilterGraph::RenderFile(BSTR strFilename) { return RenderFile(strFilename, nullptr); }

STDMETHODIMP CFilterGraph::AddSourceFilter(BSTR, IDispatch** ppUnk) {
    // The caller's pointer is cleared even though the call is refused, so it never holds a stale
    // value to release.
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::get_FilterCollection(IDispatch** ppUnk) {
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
}


// ---------------- events ----------------

void CFilterGraph::QueueEvent(LONG code, LONG_PTR p1, LONG_PTR p2) {
    // Caller holds m_eventMutex.
    if (m_noNotify & AM_MEDIAEVENT_NONOTIFY) {
        // With notification off the event goes nowhere, so what it owns has to be freed at once.
        FreeOwnedParams(code, p1, p2);
        return;
    }
    // These three codes mark the end of a run. A caller may be waiting for one of them without a
    // limit, so they get special care when memory runs out.
    const bool ending = code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT;
    const HRESULT queued = win32::Guarded([&] {
        m_events.push_back({code, p1, p2});
        return S_OK;
    });
    if (FAILED(queued)) {
        // The queue could not grow. One ending event is kept in a member that needs no allocation,
        // so a waiting caller still wakes; any other event, or a second ending one, is dropped.
        if (ending && !m_endHeld) {
            m_end = {code, p1, p2};
            m_endHeld = true;
        } else {
            FreeOwnedParams(code, p1, p2);
            return;
        }
    }
    // Both kinds of waiter are woken: GetEvent waits on the kernel event, WaitForCompletion on the
    // condition variable.
    SetEvent(m_hEventsWaiting);
    m_eventCond.notify_all();
    if (m_hwnd) {
        if (dshow::NotifyPoster poster = dshow::GetNotifyPoster()) {
            // Called with m_eventMutex held, and a std::mutex cannot be taken twice by one thread,
            // so a poster must not call back into the graph's event methods. The message carries
            // no event, only the caller's instance value; the receiver fetches events with
            // GetEvent.
            poster(m_hwnd, static_cast<UINT>(m_msg), 0, m_instance);
        }
    }
}

STDMETHODIMP CFilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    return win32::Guarded([&]() -> HRESULT {
        // Takes only m_eventMutex, never m_lock: a filter's thread may report while Stop holds
        // m_lock and waits for that thread to finish.
        std::lock_guard<std::mutex> lock(m_eventMutex);
        if (EventCode == EC_COMPLETE && m_defaultComplete) {
            // One completion for the whole graph, once every stream end has finished.
            ++m_completed;
            // With two stream ends the first report is counted and swallowed, and the second makes
            // 2 >= 2 and queues the event. m_completeSent keeps later reports from queuing another
            // until the next start from stopped.
            if (!m_completeSent && m_completed >= m_streamEnds) {
                m_completeSent = true;
                QueueEvent(EC_COMPLETE, EventParam1, 0);
            }
            return S_OK;
        }
        // With the default handling cancelled, each stream's completion arrives here and is passed
        // on by itself.
        QueueEvent(EventCode, EventParam1, EventParam2);
        return S_OK;
    });
}

STDMETHODIMP CFilterGraph::GetEventHandle(OAEVENT* hEvent) {
    if (!hEvent) return E_POINTER;
    *hEvent = reinterpret_cast<OAEVENT>(m_hEventsWaiting);
    return S_OK;
}

// Takes the oldest event, and the held ending event only once the queue is empty. The caller then
// owns the parameters and gives them back through FreeEventParams. Zero looks once without waiting
// and a negative timeout waits without limit.
STDMETHODIMP CFilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
    return win32::Guarded([&]() -> HRESULT {
        if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
        // The wait runs on the process clock through the kernel event; the queue is checked under its lock.
        const DWORD timeout = msTimeout < 0 ? INFINITE : static_cast<DWORD>(msTimeout);
        // Being woken does not promise an event: another thread may have taken it before this one
        // gets the mutex, so the queue is looked at again each time.
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_eventMutex);
                if (!m_events.empty() || m_endHeld) {
                    const Event e = m_events.empty() ? m_end : m_events.front();
                    if (m_events.empty()) {
                        m_endHeld = false;
                    } else {
                        m_events.pop_front();
                    }
                    // Done under the same lock that QueueEvent sets the event under, so a new
                    // event cannot slip in between the check and the reset and leave its signal
                    // lost.
                    if (m_events.empty() && !m_endHeld) ResetEvent(m_hEventsWaiting);
                    *lEventCode = e.code;
                    *lParam1 = e.p1;
                    *lParam2 = e.p2;
                    return S_OK;
                }
            }
            if (WaitForSingleObject(m_hEventsWaiting, timeout) != WAIT_OBJECT_0) {
                *lEventCode = 0;
                *lParam1 = 0;
                *lParam2 = 0;
                return E_ABORT;
            }
        }
    });
}

STDMETHODIMP CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
    if (!pEvCode) return E_POINTER;
    *pEvCode = 0;
    std::unique_lock<std::mutex> lock(m_eventMutex);
    // Waits on the condition variable and not on the kernel event, which is also set for events
    // that do not end a run and would wake this thread over and over.
    auto terminal = [this] {
        return m_endHeld || std::any_of(m_events.begin(), m_events.end(), [](const Event& e) {
                   return e.code == EC_COMPLETE || e.code == EC_ERRORABORT || e.code == EC_USERABORT;
               });
    };
    if (msTimeout < 0) {
        m_eventCond.wait(lock, terminal);
    } else if (!m_eventCond.wait_for(lock, std::chrono::milliseconds(msTimeout), terminal)) {
        return E_ABORT;
    }
    bool found = false;
    for (auto it = m_events.begin(); it != m_events.end(); ++it) {
        if (it->code == EC_COMPLETE || it->code == EC_ERRORABORT || it->code == EC_USERABORT) {
            *pEvCode = it->code;
            // Only the ending event is taken; the others stay queued in order for GetEvent. Its
            // parameters are dropped, which loses nothing owned, as these codes own nothing.
            m_events.erase(it);
            found = true;
            break;
        }
    }
    if (!found && m_endHeld) {
        *pEvCode = m_end.code;
        m_endHeld = false;
    }
    if (m_events.empty() && !m_endHeld) ResetEvent(m_hEventsWaiting);
    return S_OK;
}

STDMETHODIMP CFilterGraph::CancelDefaultHandling(LONG lEvCode) {
    std::lock_guard<std::mutex> lock(m_eventMutex);
    // Completion is the only event with a default handling here; S_FALSE tells the caller that
    // nothing changed.
    if (lEvCode != EC_COMPLETE) return S_FALSE;
    m_defaultComplete = false;
    return S_OK;
}

STDMETHODIMP CFilterGraph::RestoreDefaultHandling(LONG lEvCode) {
    std::lock_guard<std::mutex> lock(m_eventMutex);
    if (lEvCode != EC_COMPLETE) return S_FALSE;
    m_defaultComplete = true;
    return S_OK;
}

STDMETHODIMP CFilterGraph::FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) {
    FreeOwnedParams(lEvCode, lParam1, lParam2);
    return S_OK;
}

STDMETHODIMP CFilterGraph::SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) {
    std::lock_guard<std::mutex> lock(m_eventMutex);
    // Window, message and instance change together under the mutex, so QueueEvent never mixes old
    // and new ones. A zero window stops the messages. Events queued before this call are not
    // announced again.
    m_hwnd = hwnd;
    m_msg = lMsg;
    m_instance = lInstanceData;
    return S_OK;
}

STDMETHODIMP CFilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) {
    if (lNoNotifyFlags != 0 && lNoNotifyFlags != AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_eventMutex);
    m_noNotify = lNoNotifyFlags;
    if (lNoNotifyFlags) {
        // Turning notification off also throws away the queued events, so their strings are freed
        // first.
        for (const Event& e : m_events) FreeOwnedParams(e.code, e.p1, e.p2);
        m_events.clear();
        ResetEvent(m_hEventsWaiting);
    }
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
    if (!lplNoNotifyFlags) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_eventMutex);
    *lplNoNotifyFlags = m_noNotify;
    return S_OK;
}

// ---------------- seeking ----------------

std::vector<com::Ptr<IMediaSeeking>> CFilterGraph::SeekingFilters() {
    std::vector<com::Ptr<IMediaSeeking>> ends;
    std::vector<com::Ptr<IMediaSeeking>> any;
    CAutoLock lock(&m_lock);
    for (const Entry& e : m_filters) {
        com::Ptr<IMediaSeeking> ms = e.filter.As<IMediaSeeking>();
        if (!ms) continue;
        bool anyOutput = false;
        for (const com::Ptr<IPin>& pin : PinsOf(e.filter.Get())) anyOutput |= DirectionOf(pin.Get()) == PINDIR_OUTPUT;
        (anyOutput ? any : ends).push_back(std::move(ms));
    }
    if (!ends.empty()) return ends;
    return any;
}

// Runs body once for each seeker, as ms, and returns result, which starts as E_NOTIMPL and so
// stays unless body changes it. It returns from the method, so it must come last. A comma in body
// outside parentheses would split the macro's argument.
#define MIVO_FOR_SEEKING(body)                                                   \
    const std::vector<com::Ptr<IMediaSeeking>> seekers = SeekingFilters();       \
    if (seekers.empty()) return E_NOTIMPL;                                       \
    HRESULT result = E_NOTIMPL;                                                  \
    for (const com::Ptr<IMediaSeeking>& ms : seekers) {                          \
        body;                                                                    \
    }                                                                            \
    return result

STDMETHODIMP CFilterGraph::GetCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities) return E_POINTER;
    *pCapabilities = 0;
    // Starts with all bits set and keeps only what every answering filter can do: 0x1F and 0x17
    // give 0x17. Filters that fail to answer are left out.
    DWORD caps = 0xFFFFFFFF;
    HRESULT result = E_NOTIMPL;
    for (const com::Ptr<IMediaSeeking>& ms : SeekingFilters()) {
        DWORD c = 0;
        if (SUCCEEDED(ms->GetCapabilities(&c))) {
            caps &= c;
            result = S_OK;
        }
    }
    if (result == S_OK) *pCapabilities = caps;
    return result;
}

STDMETHODIMP CFilterGraph::CheckCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities) return E_POINTER;
    DWORD have = 0;
    const HRESULT hr = GetCapabilities(&have);
    if (FAILED(hr)) return hr;
    const DWORD wanted = *pCapabilities;
    *pCapabilities &= have;
    // The caller gets back the part of its request that can be met. Asked for 0x5 with 0x4
    // available, it gets 0x4 and S_FALSE; with only 0x2 available, it gets 0 and E_FAIL.
    if (*pCapabilities == wanted) return S_OK;
    return *pCapabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP CFilterGraph::IsFormatSupported(const GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    return IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

STDMETHODIMP CFilterGraph::QueryPreferredFormat(GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetTimeFormat(GUID* pFormat) { return QueryPreferredFormat(pFormat); }

STDMETHODIMP CFilterGraph::IsUsingTimeFormat(const GUID* pFormat) { return IsFormatSupported(pFormat); }

STDMETHODIMP CFilterGraph::SetTimeFormat(const GUID* pFormat) {
    if (!pFormat) return E_POINTER;
    // The graph reports in 100 ns units only.
    return IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CFilterGraph::GetDuration(LONGLONG* pDuration) {
    if (!pDuration) return E_POINTER;
    *pDuration = 0;
    // Each seeker is switched to 100 ns units first, as durations in different units could not be
    // compared. One that does not implement the switch is passed over.
    MIVO_FOR_SEEKING({
        LONGLONG d = 0;
        if (ms->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME) != E_NOTIMPL && SUCCEEDED(ms->GetDuration(&d))) {
            // The longest stream gives the graph's duration: 5 s and 3 s, as 50000000 and
            // 30000000, give 50000000.
            if (result != S_OK || d > *pDuration) *pDuration = d;
            result = S_OK;
        }
    });
}

STDMETHODIMP CFilterGraph::GetStopPosition(LONGLONG* pStop) {
    if (!pStop) return E_POINTER;
    *pStop = 0;
    MIVO_FOR_SEEKING({
        LONGLONG d = 0;
        if (SUCCEEDED(ms->GetStopPosition(&d))) {
            // The latest stop among the streams is reported, in line with the longest duration.
            if (result != S_OK || d > *pStop) *pStop = d;
            result = S_OK;
        }
    });
}

STDMETHODIMP CFilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
    if (!pCurrent) return E_POINTER;
    *pCurrent = 0;
    // The slowest stream tells how far the graph has come.
    MIVO_FOR_SEEKING({
        LONGLONG d = 0;
        if (SUCCEEDED(ms->GetCurrentPosition(&d))) {
            // The test of result lets the first answer replace the initial 0. Without it the
            // minimum would stay at 0 for good.
            if (result != S_OK || d < *pCurrent) *pCurrent = d;
            result = S_OK;
        }
    });
}

STDMETHODIMP CFilterGraph::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                             const GUID* pSourceFormat) {
    if (!pTarget) return E_POINTER;
    // A null format means the current one, which is media time here, so the value needs no
    // conversion and is copied.
    const bool targetOk = !pTargetFormat || IsEqualGUID(*pTargetFormat, TIME_FORMAT_MEDIA_TIME);
    const bool sourceOk = !pSourceFormat || IsEqualGUID(*pSourceFormat, TIME_FORMAT_MEDIA_TIME);
    if (!targetOk || !sourceOk) return E_INVALIDARG;
    *pTarget = Source;
    return S_OK;
}

STDMETHODIMP CFilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
    // Every seeker gets the same request and one success is enough. If all refuse, the last
    // failure is returned.
    MIVO_FOR_SEEKING({
        const HRESULT hr = ms->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
        if (FAILED(hr) && result != S_OK) result = hr;
        if (SUCCEEDED(hr)) result = S_OK;
    });
}

STDMETHODIMP CFilterGraph::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    HRESULT hr = S_OK;
    // Either pointer may be null when that position is not wanted. The stop is not asked for once
    // the current position has failed.
    if (pCurrent) hr = GetCurrentPosition(pCurrent);
    if (SUCCEEDED(hr) && pStop) hr = GetStopPosition(pStop);
    return hr;
}

STDMETHODIMP CFilterGraph::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    if (pEarliest) *pEarliest = 0;
    // What is available is taken to be the whole stream, from 0 to the duration.
    if (pLatest) return GetDuration(pLatest);
    return S_OK;
}

STDMETHODIMP CFilterGraph::SetRate(double dRate) {
    // A rate of zero would mean no movement at all, which is what Pause is for.
    if (dRate == 0.0) return E_INVALIDARG;
    MIVO_FOR_SEEKING({
        const HRESULT hr = ms->SetRate(dRate);
        if (SUCCEEDED(hr)) result = S_OK;
    });
}

STDMETHODIMP CFilterGraph::GetRate(double* pdRate) {
    if (!pdRate) return E_POINTER;
    *pdRate = 1.0;
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetPreroll(LONGLONG* pllPreroll) {
    if (!pllPreroll) return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
}

STDMETHODIMP CFilterGraph::get_Duration(REFTIME* plength) {
    if (!plength) return E_POINTER;
    LONGLONG d = 0;
    const HRESULT hr = GetDuration(&d);
    *plength = SUCCEEDED(hr) ? d / 1e7 : 0.0;
    return hr;
}

STDMETHODIMP CFilterGraph::put_CurrentPosition(REFTIME llTime) {
    // 1.5 s becomes 15000000; a fraction below 100 ns is cut off. Only the start is moved, the
    // stop being marked as not positioned.
    LONGLONG t = static_cast<LONGLONG>(llTime * 1e7);
    return SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

STDMETHODIMP CFilterGraph::get_CurrentPosition(REFTIME* pllTime) {
    if (!pllTime) return E_POINTER;
    LONGLONG t = 0;
    const HRESULT hr = GetCurrentPosition(&t);
    *pllTime = SUCCEEDED(hr) ? t / 1e7 : 0.0;
    return hr;
}

STDMETHODIMP CFilterGraph::get_StopTime(REFTIME* pllTime) {
    if (!pllTime) return E_POINTER;
    LONGLONG t = 0;
    const HRESULT hr = GetStopPosition(&t);
    *pllTime = SUCCEEDED(hr) ? t / 1e7 : 0.0;
    return hr;
}

STDMETHODIMP CFilterGraph::put_StopTime(REFTIME llTime) {
    LONGLONG t = static_cast<LONGLONG>(llTime * 1e7);
    return SetPositions(nullptr, AM_SEEKING_NoPositioning, &t, AM_SEEKING_AbsolutePositioning);
}

STDMETHODIMP CFilterGraph::get_PrerollTime(REFTIME* pllTime) {
    if (!pllTime) return E_POINTER;
    *pllTime = 0;
    return S_OK;
}

// Accepted and dropped, in keeping with get_PrerollTime, which reports 0.
STDMETHODIMP CFilterGraph::put_PrerollTime(REFTIME) { return S_OK; }
STDMETHODIMP CFilterGraph::put_Rate(double dRate) { return SetRate(dRate); }
STDMETHODIMP CFilterGraph::get_Rate(double* pdRate) { return GetRate(pdRate); }

STDMETHODIMP CFilterGraph::CanSeekForward(LONG* pCanSeekForward) {
    if (!pCanSeekForward) return E_POINTER;
    DWORD caps = 0;
    *pCanSeekForward = SUCCEEDED(GetCapabilities(&caps)) && (caps & AM_SEEKING_CanSeekForwards) ? -1 : 0;
    return S_OK;
}

STDMETHODIMP CFilterGraph::CanSeekBackward(LONG* pCanSeekBackward) {
    if (!pCanSeekBackward) return E_POINTER;
    DWORD caps = 0;
    *pCanSeekBackward = SUCCEEDED(GetCapabilities(&caps)) && (caps & AM_SEEKING_CanSeekBackwards) ? -1 : 0;
    return S_OK;
}
