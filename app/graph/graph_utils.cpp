// The graph routines every builder shares, and the two trace dumps.
#include <cstdio>
#include <cstring>

#include "app/graph/graph.h"
#include "app/graph/graph_internal.h"
#include "app/log.h"
#include "platform/com/objbase.h"
#include "platform/com/objidl.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/kernel.h"

IGraphBuilder* CurrentGraph = nullptr;

namespace graphutil {

DWORD Addr(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace graphutil

using graphutil::Addr;
using graphutil::SafeRelease;

HRESULT GetPin(IBaseFilter* filter, int position, PIN_DIRECTION dir, IPin** pin) {
    if (pin) *pin = nullptr;
    if (!filter || !pin) return E_FAIL;
    IEnumPins* pins = nullptr;
    HRESULT hr = filter->EnumPins(&pins);
    if (FAILED(hr)) return hr;
    hr = E_FAIL;
    int seen = 0;
    IPin* p = nullptr;
    while (pins->Next(1, &p, nullptr) == S_OK && p) {
        PIN_DIRECTION d;
        if (SUCCEEDED(p->QueryDirection(&d)) && d == dir && seen++ == position) {
            *pin = p;
            hr = S_OK;
            break;
        }
        SafeRelease(p);
    }
    pins->Release();
    return hr;
}

HRESULT ConnectPins(IGraphBuilder* graph, IBaseFilter* upstream, int outPos, IBaseFilter* downstream, int inPos,
                    bool direct) {
    if (!graph) return E_POINTER;
    IPin* out = nullptr;
    HRESULT hr = GetPin(upstream, outPos, PINDIR_OUTPUT, &out);
    if (FAILED(hr)) return hr;
    IPin* in = nullptr;
    hr = GetPin(downstream, inPos, PINDIR_INPUT, &in);
    if (SUCCEEDED(hr)) {
        hr = direct ? graph->ConnectDirect(out, in, nullptr) : graph->Connect(out, in);
        in->Release();
    }
    out->Release();
    return hr;
}

HRESULT DisconnectPins(IGraphBuilder* graph, IBaseFilter* upstream, int outPos, IBaseFilter* downstream, int inPos) {
    if (!graph) return E_POINTER;
    IPin* out = nullptr;
    if (SUCCEEDED(GetPin(upstream, outPos, PINDIR_OUTPUT, &out))) {
        graph->Disconnect(out);
        out->Release();
    }
    IPin* in = nullptr;
    const HRESULT hr = GetPin(downstream, inPos, PINDIR_INPUT, &in);
    if (SUCCEEDED(hr)) {
        graph->Disconnect(in);
        in->Release();
    }
    return hr;
}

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

HRESULT AddRegisteredFilterByName(LPCWSTR friendlyName, IMediaControl* control, IUnknown** filter) {
    if (!filter) return E_POINTER;
    *filter = nullptr;
    if (!control || !friendlyName) return E_POINTER;
    IDispatch* disp = nullptr;
    HRESULT hr = control->get_RegFilterCollection(&disp);
    if (FAILED(hr)) return hr;
    IAMCollection* collection = nullptr;
    hr = disp->QueryInterface(IID_IAMCollection, reinterpret_cast<void**>(&collection));
    disp->Release();
    if (FAILED(hr)) return hr;
    LONG count = 0;
    hr = collection->get_Count(&count);
    if (FAILED(hr)) {
        collection->Release();
        return hr;
    }
    hr = E_NOTIMPL;
    for (LONG i = 0; i < count; ++i) {
        IUnknown* item = nullptr;
        if (FAILED(collection->Item(i, &item)) || !item) break;
        IRegFilterInfo* info = nullptr;
        const HRESULT qi = item->QueryInterface(IID_IRegFilterInfo, reinterpret_cast<void**>(&info));
        item->Release();
        if (FAILED(qi)) continue;
        BSTR name = nullptr;
        const bool match = SUCCEEDED(info->get_Name(&name)) && name && std::u16string_view(name) == friendlyName;
        SysFreeString(name);
        if (match) {
            IDispatch* created = nullptr;
            hr = info->Filter(&created);
            if (SUCCEEDED(hr)) {
                IFilterInfo* filterInfo = nullptr;
                hr = created->QueryInterface(IID_IFilterInfo, reinterpret_cast<void**>(&filterInfo));
                created->Release();
                if (SUCCEEDED(hr)) {
                    hr = filterInfo->get_Filter(filter);
                    filterInfo->Release();
                    if (SUCCEEDED(hr)) hr = S_OK;
                }
            }
            info->Release();
            break;
        }
        info->Release();
    }
    collection->Release();
    return hr;
}

HRESULT RemoveIfUnconnected(IGraphBuilder* graph, IBaseFilter* filter, int inPos) {
    if (!graph) return E_POINTER;
    if (!filter) return S_OK;
    IPin* in = nullptr;
    HRESULT hr = GetPin(filter, inPos, PINDIR_INPUT, &in);
    if (SUCCEEDED(hr)) {
        IPin* peer = nullptr;
        hr = in->ConnectedTo(&peer);
        in->Release();
        if (SUCCEEDED(hr) && peer) {
            peer->Release();
            return hr;
        }
    }
    graph->RemoveFilter(filter);
    return hr;
}

static HRESULT CountPins(IBaseFilter* filter, PIN_DIRECTION dir, int* count) {
    if (count) *count = 0;
    if (!filter) return E_POINTER;
    IEnumPins* pins = nullptr;
    HRESULT hr = filter->EnumPins(&pins);
    if (FAILED(hr)) return hr;
    int n = 0;
    IPin* p = nullptr;
    while (pins->Next(1, &p, nullptr) == S_OK && p) {
        PIN_DIRECTION d;
        if (SUCCEEDED(p->QueryDirection(&d)) && d == dir) ++n;
        SafeRelease(p);
    }
    pins->Release();
    if (count) *count = n;
    return n >= 1 ? S_OK : E_NOTIMPL;
}

HRESULT CountInputPins(IBaseFilter* filter, int* count) { return CountPins(filter, PINDIR_INPUT, count); }
HRESULT CountOutputPins(IBaseFilter* filter, int* count) { return CountPins(filter, PINDIR_OUTPUT, count); }

void RemoveDownstream(IGraphBuilder* graph, IBaseFilter* filter) {
    if (!graph || !filter) return;
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return;
    pins->Reset();
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK && pin) {
        IPin* peer = nullptr;
        pin->ConnectedTo(&peer);
        if (peer) {
            PIN_INFO info{};
            if (FAILED(peer->QueryPinInfo(&info))) {
                peer->Release();
                pin->Release();
                break;
            }
            if (info.dir == PINDIR_INPUT) {
                RemoveDownstream(graph, info.pFilter);
                graph->Disconnect(peer);
                graph->Disconnect(pin);
                graph->RemoveFilter(info.pFilter);
            }
            SafeRelease(info.pFilter);
            peer->Release();
        }
        SafeRelease(pin);
    }
    pins->Release();
}

HRESULT FindPinByName(IBaseFilter* filter, LPCWSTR name, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (!filter || !name) return E_POINTER;
    IEnumPins* pins = nullptr;
    HRESULT hr = filter->EnumPins(&pins);
    if (FAILED(hr)) return hr;
    hr = E_NOTIMPL;
    IPin* p = nullptr;
    while (pins->Next(1, &p, nullptr) == S_OK && p) {
        PIN_INFO info{};
        if (SUCCEEDED(p->QueryPinInfo(&info))) {
            SafeRelease(info.pFilter);
            info.achName[MAX_PIN_NAME - 1] = 0;
            if (std::u16string_view(info.achName) == name) {
                *pin = p;
                hr = S_OK;
                break;
            }
        }
        SafeRelease(p);
    }
    pins->Release();
    return hr;
}

void DumpGraph(IFilterGraph* graph) {
    Trace("DumpGraph [%x]", Addr(graph));
    if (!graph) return;
    IEnumFilters* filters = nullptr;
    if (FAILED(graph->EnumFilters(&filters)) || !filters) {
        Trace("EnumFilters failed!");
        return;
    }
    IBaseFilter* filter = nullptr;
    while (filters->Next(1, &filter, nullptr) == S_OK && filter) {
        FILTER_INFO fi{};
        if (FAILED(filter->QueryFilterInfo(&fi))) {
            Trace("    Filter [%x]  -- failed QueryFilterInfo", Addr(filter));
        } else {
            SafeRelease(fi.pGraph);
            fi.achName[MAX_FILTER_NAME - 1] = 0;
            Trace("    Filter [%x]  '%ls'", Addr(filter), fi.achName);
            IEnumPins* pins = nullptr;
            if (FAILED(filter->EnumPins(&pins)) || !pins) {
                Trace("EnumPins failed!");
            } else {
                IPin* pin = nullptr;
                while (pins->Next(1, &pin, nullptr) == S_OK && pin) {
                    PIN_INFO pi{};
                    if (FAILED(pin->QueryPinInfo(&pi))) {
                        Trace("          Pin [%x]  -- failed QueryPinInfo", Addr(pin));
                    } else {
                        SafeRelease(pi.pFilter);
                        pi.achName[MAX_PIN_NAME - 1] = 0;
                        const char* dir = pi.dir == PINDIR_INPUT ? "In" : "Out";
                        IPin* peer = nullptr;
                        if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
                            Trace("          Pin [%x]  '%ls' [%sput]  Connected to pin [%x]", Addr(pin), pi.achName,
                                  dir, Addr(peer));
                            peer->Release();
                        } else {
                            Trace("          Pin [%x]  '%ls' [%sput]", Addr(pin), pi.achName, dir);
                        }
                    }
                    SafeRelease(pin);
                }
                pins->Release();
            }
        }
        SafeRelease(filter);
    }
    filters->Release();
}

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

HRESULT AddGraphToRot(IUnknown* graph, DWORD* cookie) {
    if (!graph || !cookie) return E_POINTER;
    IRunningObjectTable* rot = nullptr;
    if (FAILED(GetRunningObjectTable(0, &rot)) || !rot) return E_FAIL;
    char item[64];
    std::snprintf(item, sizeof(item), "FilterGraph %08x pid %08x", static_cast<unsigned>(Addr(graph)),
                  static_cast<unsigned>(GetCurrentProcessId()));
    const std::u16string wide(item, item + std::strlen(item));
    IMoniker* moniker = nullptr;
    HRESULT hr = CreateItemMoniker(u"!", wide.c_str(), &moniker);
    if (SUCCEEDED(hr)) {
        hr = rot->Register(0, graph, moniker, cookie);
        moniker->Release();
    }
    rot->Release();
    return hr;
}

HRESULT RemoveGraphFromRot(DWORD cookie) {
    IRunningObjectTable* rot = nullptr;
    if (FAILED(GetRunningObjectTable(0, &rot)) || !rot) return E_FAIL;
    const HRESULT hr = rot->Revoke(cookie);
    rot->Release();
    return hr;
}
