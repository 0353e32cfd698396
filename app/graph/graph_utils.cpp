// The graph routines every builder shares, and the two trace dumps.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/graph/graph.h"
#include "app/graph/graph_internal.h"
#include "app/log.h"
#include "platform/com/objbase.h"
#include "platform/com/objidl.h"
#include "platform/com/ptr.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/kernel.h"

// Locates pins, joins and cuts connections, creates and prunes filters, and writes graphs and
// media types to the trace. Connecting, disconnecting and the unconnected check resolve a filter
// and a zero-based position through GetPin, which counts pins of one direction only. A created
// filter comes back as a reference the caller owns, separate from the graph's own, so removing it
// from the graph does not end the caller's reference. The functions take their graph as a
// parameter; CurrentGraph is a raw pointer that holds no reference by itself.
IGraphBuilder* CurrentGraph = nullptr;

namespace graphutil {

// On a 64-bit build only the low 32 bits survive, so the result labels an object in text and must
// not be turned back into a pointer.
DWORD Addr(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace graphutil

using graphutil::Addr;

// The position counts only pins of the wanted direction. With pins In, Out, Out and position 1 for
// outputs, the input is passed over, the first output compares as 0 and the second matches. A
// position past the end, or a negative one, gives E_FAIL with *pin null. On success the caller
// owns the reference.
HRESULT GetPin(IBaseFilter* filter, int position, PIN_DIRECTION dir, IPin** pin) {
    if (pin) *pin = nullptr;
    if (!filter || !pin) return E_FAIL;
    com::Ptr<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(pins.Put());
    if (FAILED(hr)) return hr;
    int seen = 0;
    com::Ptr<IPin> p;
    while (pins->Next(1, p.Put(), nullptr) == S_OK && p) {
        PIN_DIRECTION d;
        // The order of the tests matters: seen++ runs only once the direction has matched, so pins
        // of the other direction do not use up positions.
        if (SUCCEEDED(p->QueryDirection(&d)) && d == dir && seen++ == position) {
            *pin = p.Detach();
            return S_OK;
        }
    }
    return E_FAIL;
}

// A direct connection joins exactly these two pins or fails. Otherwise Connect may put further
// filters between them, which is how decoders enter the chain and why cleanup has to follow the
// links and not just the two filters named here.
HRESULT ConnectPins(IGraphBuilder* graph, IBaseFilter* upstream, int outPos, IBaseFilter* downstream, int inPos,
                    bool direct) {
    if (!graph) return E_POINTER;
    com::Ptr<IPin> out;
    HRESULT hr = GetPin(upstream, outPos, PINDIR_OUTPUT, out.Put());
    if (FAILED(hr)) return hr;
    com::Ptr<IPin> in;
    hr = GetPin(downstream, inPos, PINDIR_INPUT, in.Put());
    if (SUCCEEDED(hr)) hr = direct ? graph->ConnectDirect(out.Get(), in.Get(), nullptr) : graph->Connect(out.Get(), in.Get());
    return hr;
}

// Disconnect breaks one end only, so both pins are handled, and a missing output pin does not keep
// the input from being cut. The result tells only whether the input pin was found; what Disconnect
// returned is dropped.
HRESULT DisconnectPins(IGraphBuilder* graph, IBaseFilter* upstream, int outPos, IBaseFilter* downstream, int inPos) {
    if (!graph) return E_POINTER;
    com::Ptr<IPin> out;
    if (SUCCEEDED(GetPin(upstream, outPos, PINDIR_OUTPUT, out.Put()))) graph->Disconnect(out.Get());
    com::Ptr<IPin> in;
    const HRESULT hr = GetPin(downstream, inPos, PINDIR_INPUT, in.Put());
    if (SUCCEEDED(hr)) graph->Disconnect(in.Get());
    return hr;
}

// If creation succeeds but AddFilter fails, the failure code is returned with *filter still set,
// so the caller has a reference to release even then.
HRESULT AddFilterByClsid(IGraphBuilder* graph, REFCLSID clsid, LPCWSTR name, IBaseFilter** filter) {
    if (!filter) return E_POINTER;
    *filter = nullptr;
    if (!graph) return E_POINTER;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(filter));
    if (FAILED(hr)) {
        *filter = nullptr;
        return hr;
    }
    return graph->AddFilter(*filter, name);
}

// Walks the platform's list of registered filters and takes the first whose name equals
// friendlyName exactly, case included. No match gives E_NOTIMPL, as does an item that cannot be
// fetched, since that ends the search.
HRESULT AddRegisteredFilterByName(LPCWSTR friendlyName, IMediaControl* control, IUnknown** filter) {
    if (!filter) return E_POINTER;
    *filter = nullptr;
    if (!control || !friendlyName) return E_POINTER;
    com::Ptr<IDispatch> disp;
    HRESULT hr = control->get_RegFilterCollection(disp.Put());
    if (FAILED(hr)) return hr;
    com::Ptr<IAMCollection> collection;
    hr = disp.As(&collection);
    disp.Reset();
    if (FAILED(hr)) return hr;
    LONG count = 0;
    hr = collection->get_Count(&count);
    if (FAILED(hr)) return hr;
    for (LONG i = 0; i < count; ++i) {
        com::Ptr<IUnknown> item;
        if (FAILED(collection->Item(i, item.Put())) || !item) break;
        const com::Ptr<IRegFilterInfo> info = item.As<IRegFilterInfo>();
        item.Reset();
        if (!info) continue;
        BSTR name = nullptr;
        const bool match = SUCCEEDED(info->get_Name(&name)) && name && std::u16string_view(name) == friendlyName;
        // Freed before the match is acted on, so that every way out of the loop body is covered;
        // SysFreeString accepts null.
        SysFreeString(name);
        if (!match) continue;
        com::Ptr<IDispatch> created;
        // Filter() creates the registered filter and adds it to the graph behind the media
        // control, so no AddFilter call follows.
        hr = info->Filter(created.Put());
        if (FAILED(hr)) return hr;
        com::Ptr<IFilterInfo> filterInfo;
        hr = created.As(&filterInfo);
        created.Reset();
        if (FAILED(hr)) return hr;
        hr = filterInfo->get_Filter(filter);
        return SUCCEEDED(hr) ? S_OK : hr;
    }
    return E_NOTIMPL;
}

// A null filter counts as success, so callers can pass decoders they did not create. A failure
// code here usually reports the missing connection that led to the removal, not a failed removal:
// RemoveFilter's own result is dropped. A filter without an input at inPos is removed as well.
HRESULT RemoveIfUnconnected(IGraphBuilder* graph, IBaseFilter* filter, int inPos) {
    if (!graph) return E_POINTER;
    if (!filter) return S_OK;
    com::Ptr<IPin> in;
    HRESULT hr = GetPin(filter, inPos, PINDIR_INPUT, in.Put());
    if (SUCCEEDED(hr)) {
        com::Ptr<IPin> peer;
        hr = in->ConnectedTo(peer.Put());
        in.Reset();
        if (SUCCEEDED(hr) && peer) return hr;
    }
    graph->RemoveFilter(filter);
    return hr;
}

// Finding no pin of the direction is reported as E_NOTIMPL with a count of 0, so a caller may test
// either the result or the number. The count pointer may be null when only the result matters.
static HRESULT CountPins(IBaseFilter* filter, PIN_DIRECTION dir, int* count) {
    if (count) *count = 0;
    if (!filter) return E_POINTER;
    com::Ptr<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(pins.Put());
    if (FAILED(hr)) return hr;
    int n = 0;
    com::Ptr<IPin> p;
    while (pins->Next(1, p.Put(), nullptr) == S_OK && p) {
        PIN_DIRECTION d;
        if (SUCCEEDED(p->QueryDirection(&d)) && d == dir) ++n;
    }
    if (count) *count = n;
    return n >= 1 ? S_OK : E_NOTIMPL;
}

HRESULT CountInputPins(IBaseFilter* filter, int* count) { return CountPins(filter, PINDIR_INPUT, count); }
HRESULT CountOutputPins(IBaseFilter* filter, int* count) { return CountPins(filter, PINDIR_OUTPUT, count); }

namespace {

// `seen` holds the filters met on the way, the first one included: a filter that feeds one of them (a decoder's
// output rendered into a splitter's input that takes any connection) loses that link, and the filter stays.
void RemoveFedBy(IGraphBuilder* graph, IBaseFilter* filter, std::vector<IBaseFilter*>* seen) {
    com::Ptr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put()))) return;
    pins->Reset();
    com::Ptr<IPin> pin;
    while (pins->Next(1, pin.Put(), nullptr) == S_OK && pin) {
        com::Ptr<IPin> peer;
        // The result is not needed: an unconnected pin leaves peer null, and the next test skips
        // it.
        pin->ConnectedTo(peer.Put());
        if (!peer) continue;
        PIN_INFO info{};
        if (FAILED(peer->QueryPinInfo(&info))) break;
        // QueryPinInfo hands out a counted reference to the owning filter; adopting it releases
        // that reference at the end of each pass.
        const com::Ptr<IBaseFilter> downstream = com::Adopt(info.pFilter);
        // A peer that is an input means this pin is an output, so the walk goes downstream only
        // and links to upstream filters stay.
        if (info.dir == PINDIR_INPUT) {
            const bool met = std::find(seen->begin(), seen->end(), downstream.Get()) != seen->end();
            if (!met) {
                // Recorded before the recursion, so that loops end. For A to B and B back to A,
                // the call for B finds A already met, cuts that link and returns; then the link
                // from A to B is cut and B is removed.
                seen->push_back(downstream.Get());
                RemoveFedBy(graph, downstream.Get(), seen);
            }
            graph->Disconnect(peer.Get());
            graph->Disconnect(pin.Get());
            if (!met) graph->RemoveFilter(downstream.Get());
        }
    }
}

}  // namespace

// Starting the list with the filter itself keeps it in the graph even if something downstream
// feeds back into it.
void RemoveDownstream(IGraphBuilder* graph, IBaseFilter* filter) {
    if (!graph || !filter) return;
    std::vector<IBaseFilter*> seen{filter};
    RemoveFedBy(graph, filter, &seen);
}

// Compares the name in PIN_INFO, not the pin's id string. E_NOTIMPL means no pin has that name; on
// success the caller owns the returned pin.
HRESULT FindPinByName(IBaseFilter* filter, LPCWSTR name, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (!filter || !name) return E_POINTER;
    com::Ptr<IEnumPins> pins;
    const HRESULT hr = filter->EnumPins(pins.Put());
    if (FAILED(hr)) return hr;
    com::Ptr<IPin> p;
    while (pins->Next(1, p.Put(), nullptr) == S_OK && p) {
        PIN_INFO info{};
        if (SUCCEEDED(p->QueryPinInfo(&info))) {
            const com::Ptr<IBaseFilter> owner = com::Adopt(info.pFilter);
            // Forces a terminator, so that building the view cannot run past the array if a filter
            // filled it completely.
            info.achName[MAX_PIN_NAME - 1] = 0;
            if (std::u16string_view(info.achName) == name) {
                *pin = p.Detach();
                return S_OK;
            }
        }
    }
    return E_NOTIMPL;
}

// A filter or pin that cannot be queried is traced and skipped, so one failure does not hide the
// rest of the graph.
void DumpGraph(IFilterGraph* graph) {
    Trace("DumpGraph [%x]", Addr(graph));
    if (!graph) return;
    com::Ptr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.Put())) || !filters) {
        Trace("EnumFilters failed!");
        return;
    }
    com::Ptr<IBaseFilter> filter;
    while (filters->Next(1, filter.Put(), nullptr) == S_OK && filter) {
        FILTER_INFO fi{};
        if (FAILED(filter->QueryFilterInfo(&fi))) {
            Trace("    Filter [%x]  -- failed QueryFilterInfo", Addr(filter.Get()));
            continue;
        }
        const com::Ptr<IFilterGraph> inGraph = com::Adopt(fi.pGraph);
        fi.achName[MAX_FILTER_NAME - 1] = 0;
        Trace("    Filter [%x]  '%ls'", Addr(filter.Get()), fi.achName);
        com::Ptr<IEnumPins> pins;
        if (FAILED(filter->EnumPins(pins.Put())) || !pins) {
            Trace("EnumPins failed!");
            continue;
        }
        com::Ptr<IPin> pin;
        while (pins->Next(1, pin.Put(), nullptr) == S_OK && pin) {
            PIN_INFO pi{};
            if (FAILED(pin->QueryPinInfo(&pi))) {
                Trace("          Pin [%x]  -- failed QueryPinInfo", Addr(pin.Get()));
                continue;
            }
            const com::Ptr<IBaseFilter> owner = com::Adopt(pi.pFilter);
            pi.achName[MAX_PIN_NAME - 1] = 0;
            const char* dir = pi.dir == PINDIR_INPUT ? "In" : "Out";
            com::Ptr<IPin> peer;
            if (SUCCEEDED(pin->ConnectedTo(peer.Put())) && peer) {
                Trace("          Pin [%x]  '%ls' [%sput]  Connected to pin [%x]", Addr(pin.Get()), pi.achName, dir,
                      Addr(peer.Get()));
            } else {
                Trace("          Pin [%x]  '%ls' [%sput]", Addr(pin.Get()), pi.achName, dir);
            }
        }
    }
}

// The compression and sample size lines come out for any type; format details follow only for
// FORMAT_VideoInfo or for audio with a large enough block.
void DumpMediaType(const AM_MEDIA_TYPE* mt) {
    if (!mt) return;
    Trace(" ");
    if (mt->bTemporalCompression) {
        Trace("Temporally compressed");
    } else {
        Trace("Not temporally compressed");
    }
    if (mt->bFixedSizeSamples) {
        Trace("Sample size %d", static_cast<int>(mt->lSampleSize));
    } else {
        Trace("Variable size samples");
    }
    // Only as many bytes as the format block really holds are read.
    if (mt->formattype == FORMAT_VideoInfo) {
        if (!mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER)) return;
        VIDEOINFOHEADER vih;
        std::memcpy(&vih, mt->pbFormat, sizeof(vih));
        const RECT& s = vih.rcSource;
        const RECT& t = vih.rcTarget;
        const BITMAPINFOHEADER& bi = vih.bmiHeader;
        Trace("Source rectangle (Left %d Top %d Right %d Bottom %d)", s.left, s.top, s.right, s.bottom);
        Trace("Target rectangle (Left %d Top %d Right %d Bottom %d)", t.left, t.top, t.right, t.bottom);
        Trace("Size of BITMAPINFO structure %d", static_cast<int>(bi.biSize));
        // Small values such as BI_RGB (0) and BI_BITFIELDS (3) are plain numbers, while larger
        // ones are four characters packed into a DWORD: 0x32595559 lies in memory as Y, U, Y, 2.
        // The fifth byte of the buffer stays zero as terminator.
        if (bi.biCompression >= 256) {
            char fourcc[5] = {};
            std::memcpy(fourcc, &bi.biCompression, 4);
            Trace("%dx%dx%d bit '%4.4hs'", bi.biWidth, bi.biHeight, static_cast<int>(bi.biBitCount), fourcc);
        } else {
            Trace("%dx%dx%d bit  (%d)", bi.biWidth, bi.biHeight, static_cast<int>(bi.biBitCount),
                  static_cast<int>(bi.biCompression));
        }
        Trace("Image size %d", static_cast<int>(bi.biSizeImage));
        Trace("Planes %d", static_cast<int>(bi.biPlanes));
        Trace("X Pels per metre %d", bi.biXPelsPerMeter);
        Trace("Y Pels per metre %d", bi.biYPelsPerMeter);
        Trace("Colours used %d", static_cast<int>(bi.biClrUsed));
        return;
    }
    if (mt->majortype == MEDIATYPE_Audio && mt->subtype != MEDIASUBTYPE_MPEG1Packet && mt->pbFormat &&
        mt->cbFormat >= 16) {
        WAVEFORMATEX wfx{};
        // 16 bytes cover the fields up to wBitsPerSample and 18 add cbSize. A block of 16 or 17
        // bytes therefore leaves cbSize zero, and it is not traced.
        std::memcpy(&wfx, mt->pbFormat, mt->cbFormat >= 18 ? 18 : 16);
        Trace("wFormatTag %u", static_cast<unsigned>(wfx.wFormatTag));
        Trace("nChannels %u", static_cast<unsigned>(wfx.nChannels));
        Trace("nSamplesPerSec %lu", wfx.nSamplesPerSec);
        Trace("nAvgBytesPerSec %lu", wfx.nAvgBytesPerSec);
        Trace("nBlockAlign %u", static_cast<unsigned>(wfx.nBlockAlign));
        Trace("wBitsPerSample %u", static_cast<unsigned>(wfx.wBitsPerSample));
        if (mt->cbFormat >= 18) Trace("cbSize %u", static_cast<unsigned>(wfx.cbSize));
    }
}

// The name carries address and process id in hex, so several graphs and processes can be told
// apart: low address bits 0012ab40 in process 4660 give "FilterGraph 0012ab40 pid 00001234". Flags
// of 0 make a weak registration, which does not keep the graph alive; the cookie is needed to
// revoke it.
HRESULT AddGraphToRot(IUnknown* graph, DWORD* cookie) {
    if (!graph || !cookie) return E_POINTER;
    com::Ptr<IRunningObjectTable> rot;
    if (FAILED(GetRunningObjectTable(0, rot.Put())) || !rot) return E_FAIL;
    char item[64];
    std::snprintf(item, sizeof(item), "FilterGraph %08x pid %08x", static_cast<unsigned>(Addr(graph)),
                  static_cast<unsigned>(GetCurrentProcessId()));
    const std::u16string wide(item, item + std::strlen(item));
    com::Ptr<IMoniker> moniker;
    HRESULT hr = CreateItemMoniker(u"!", wide.c_str(), moniker.Put());
    if (SUCCEEDED(hr)) hr = rot->Register(0, graph, moniker.Get(), cookie);
    return hr;
}

HRESULT RemoveGraphFromRot(DWORD cookie) {
    com::Ptr<IRunningObjectTable> rot;
    if (FAILED(GetRunningObjectTable(0, rot.Put())) || !rot) return E_FAIL;
    return rot->Revoke(cookie);
}
