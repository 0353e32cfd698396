// Running, stopping and destroying CurrentGraph; the input's duration and the current position.
#include <cctype>

#include "app/graph/graph.h"
#include "app/graph/graph_internal.h"
#include "app/graph/outside_filters.h"
#include "app/log.h"
#include "platform/dshow/uuids.h"

using graphutil::Addr;
using graphutil::SafeRelease;

double CurrentDuration = 0.0;

namespace {

constexpr LONG kStateTimeoutMs = 2000;
constexpr OAFilterState kStopped = 0;
constexpr OAFilterState kRunning = 2;
constexpr double kUnitsPerSecond = 10000000.0;

template <class I>
I* Ask(IUnknown* object, REFIID iid) {
    I* p = nullptr;
    if (!object || FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&p)))) return nullptr;
    return p;
}

IMediaControl* Control() { return Ask<IMediaControl>(CurrentGraph, IID_IMediaControl); }

bool StartsWithNoCase(const WCHAR* name, const char* prefix, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const WCHAR c = name[i];
        if (c == 0 || c > 0x7F) return false;
        if (std::toupper(static_cast<unsigned char>(c)) != std::toupper(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// Duration in seconds from an object's IMediaSeeking (media time); false when it has none or a call fails.
bool SeekingDuration(IUnknown* object, double* seconds, bool setFormat = true) {
    IMediaSeeking* seeking = Ask<IMediaSeeking>(object, IID_IMediaSeeking);
    if (!seeking) return false;
    LONGLONG d = 0;
    bool ok = !setFormat || SUCCEEDED(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME));
    ok = ok && SUCCEEDED(seeking->GetDuration(&d));
    seeking->Release();
    if (ok) *seconds = static_cast<double>(d) / kUnitsPerSecond;
    return ok;
}

// An object's duration through IMediaPosition, else through `fallback`'s IMediaSeeking.
// Only a call that succeeds with a real length replaces what an earlier filter or pin reported.
void TakeDuration(IUnknown* object, IUnknown* fallback, double* duration) {
    double value = 0;
    bool ok = false;
    if (IMediaPosition* position = Ask<IMediaPosition>(object, IID_IMediaPosition)) {
        REFTIME t = 0;
        ok = SUCCEEDED(position->get_Duration(&t));
        if (ok) value = t;
        position->Release();
    }
    if (!ok) ok = SeekingDuration(fallback, &value);
    if (ok && value > 0) *duration = value;
}

// A decoder known to need its output reconnected once the scaler is told so.
void CompressorFixUp(IGraphBuilder* graph, IBaseFilter* filter, const WCHAR* name) {
    if (!StartsWithNoCase(name, "DIVX", 4) && !StartsWithNoCase(name, "MICROSOFT MPEG-4", 16) &&
        !StartsWithNoCase(name, "MICROCRAP MPEG-4", 16)) {
        return;
    }
    Trace("MICROSOFT/DIVX Filter present <%ls>", name);
    IPin* out = nullptr;
    IPin* peer = nullptr;
    IBaseFilter* scaler = nullptr;
    IVideoScalerSettings* settings = nullptr;
    HRESULT hr = GetPin(filter, 0, PINDIR_OUTPUT, &out);
    if (SUCCEEDED(hr)) hr = out->ConnectedTo(&peer);
    if (SUCCEEDED(hr)) hr = graph->Disconnect(out);
    if (SUCCEEDED(hr)) hr = graph->Disconnect(peer);
    if (SUCCEEDED(hr)) hr = graph->FindFilterByName(outside::kVideoScalerName, &scaler);
    if (SUCCEEDED(hr)) {
        hr = scaler->QueryInterface(outside::IID_IVideoScalerSettings, reinterpret_cast<void**>(&settings));
    }
    if (SUCCEEDED(hr)) hr = settings->SetValue(outside::kScalerParameter9, 1);
    if (SUCCEEDED(hr)) graph->ConnectDirect(out, peer, nullptr);
    SafeRelease(settings);
    SafeRelease(scaler);
    SafeRelease(peer);
    SafeRelease(out);
}

// Moves the stream feeding the writer (or the MPEG encoder) into a temporary AVI multiplexer to ask it for
// the duration, then puts the connection back.
void MeasureWithMultiplexer(IGraphBuilder* graph, double* duration) {
    IBaseFilter* writer = nullptr;
    if (FAILED(graph->FindFilterByName(outside::kFileWriterName, &writer))) return;
    IPin* in = nullptr;
    IBaseFilter* encoder = nullptr;
    if (SUCCEEDED(graph->FindFilterByName(outside::kMpegEncoderName, &encoder))) {
        GetPin(encoder, 0, PINDIR_INPUT, &in);
    }
    if (!in) GetPin(writer, 0, PINDIR_INPUT, &in);
    IPin* out = nullptr;
    if (in && SUCCEEDED(in->ConnectedTo(&out)) && out) {
        graph->Disconnect(out);
        graph->Disconnect(in);
        IBaseFilter* mux = nullptr;
        IPin* muxIn = nullptr;
        if (SUCCEEDED(AddFilterByClsid(graph, CLSID_AviDest, u"AVI Mux TEMP", &mux))) {
            if (SUCCEEDED(GetPin(mux, 0, PINDIR_INPUT, &muxIn))) graph->ConnectDirect(out, muxIn, nullptr);
        }
        if (muxIn) {
            double value = 0;
            if (SeekingDuration(mux, &value, false) && value > 0) *duration = value;
            graph->Disconnect(muxIn);
            graph->Disconnect(out);
            graph->RemoveFilter(mux);
        } else if (mux) {
            graph->RemoveFilter(mux);
        }
        SafeRelease(muxIn);
        SafeRelease(mux);
        graph->ConnectDirect(out, in, nullptr);
    }
    SafeRelease(out);
    SafeRelease(in);
    SafeRelease(encoder);
    writer->Release();
}

}  // namespace

HRESULT RunGraph() {
    Trace("Starting the graph ...");
    if (!CurrentGraph) return E_FAIL;
    if (IMediaFilter* filter = Ask<IMediaFilter>(CurrentGraph, IID_IMediaFilter)) {
        filter->SetSyncSource(nullptr);  // no clock: the conversion runs as fast as the filters can
        filter->Release();
    }
    IMediaControl* control = Control();
    if (!control) return E_NOINTERFACE;
    HRESULT hr = control->Run();
    OAFilterState state = -1;
    control->GetState(kStateTimeoutMs, &state);
    if (state != kRunning) hr = control->Run();
    control->Release();
    if (SUCCEEDED(hr)) Trace("Graph started succesfully.");
    return hr;
}

HRESULT PauseGraph() {
    Trace("Starting the graph ...");
    if (!CurrentGraph) return E_FAIL;
    IMediaControl* control = Control();
    if (!control) return E_NOINTERFACE;
    const HRESULT hr = control->Pause();
    OAFilterState state = -1;
    control->GetState(kStateTimeoutMs, &state);
    control->Release();
    if (SUCCEEDED(hr)) Trace("Graph paused succesfully.");
    return hr;
}

HRESULT StopGraph() {
    Trace("Stopping the graph ...");
    if (!CurrentGraph) return E_FAIL;
    IMediaControl* control = Control();
    if (!control) return E_NOINTERFACE;
    HRESULT hr = control->Stop();
    OAFilterState state = -1;
    control->GetState(kStateTimeoutMs, &state);
    if (state != kStopped) hr = control->Stop();
    control->Release();
    if (SUCCEEDED(hr)) Trace("Graph stopped succesfully.");
    return hr;
}

HRESULT DestroyGraph() {
    Trace("Destroying the graph ...");
    StopGraph();
    if (!CurrentGraph) return E_FAIL;
    IEnumFilters* filters = nullptr;
    HRESULT hr = CurrentGraph->EnumFilters(&filters);
    if (SUCCEEDED(hr)) {
        for (;;) {
            filters->Reset();
            IBaseFilter* filter = nullptr;
            if (filters->Next(1, &filter, nullptr) != S_OK || !filter) break;
            FILTER_INFO fi{};
            if (SUCCEEDED(filter->QueryFilterInfo(&fi))) SafeRelease(fi.pGraph);
            fi.achName[MAX_FILTER_NAME - 1] = 0;
            Trace("Destroying Filter [%x] '%ls'", Addr(filter), fi.achName);
            hr = CurrentGraph->RemoveFilter(filter);
            const ULONG left = filter->Release();
            if (left > 0) {
                Trace("!!! WARNING !!!");
                Trace("Trouble with reference count, should be 0 but it is [%ld] !", static_cast<LONG>(left));
            }
            // A filter the graph refuses to give up would come first again on every pass.
            if (FAILED(hr)) break;
        }
        filters->Release();
    }
    if (SUCCEEDED(hr)) Trace("Graph destroyed succesfully.");
    DumpGraph(CurrentGraph);
    CurrentGraph->Release();
    CurrentGraph = nullptr;
    return hr;
}

HRESULT GetDurationSeconds(double* seconds) {
    if (seconds) *seconds = CurrentDuration;
    return S_OK;
}

HRESULT GetCurrentPositionSeconds(double* seconds) {
    if (!seconds) return E_FAIL;
    *seconds = 0;
    if (!CurrentGraph) return E_POINTER;
    for (const char16_t* name : {outside::kFileWriterName, u"AVI Mux"}) {
        IBaseFilter* filter = nullptr;
        if (FAILED(CurrentGraph->FindFilterByName(name, &filter))) continue;
        IMediaSeeking* seeking = Ask<IMediaSeeking>(filter, IID_IMediaSeeking);
        filter->Release();
        if (!seeking) continue;
        LONGLONG position = 0;
        const bool ok = SUCCEEDED(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME)) &&
                        SUCCEEDED(seeking->GetCurrentPosition(&position));
        seeking->Release();
        if (ok) {
            *seconds = static_cast<double>(position) / kUnitsPerSecond;
            return S_OK;
        }
        *seconds = 0;
    }
    IMediaSeeking* seeking = Ask<IMediaSeeking>(CurrentGraph, IID_IMediaSeeking);
    if (!seeking) return E_NOINTERFACE;
    LONGLONG position = 0;
    HRESULT hr = seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
    if (SUCCEEDED(hr)) hr = seeking->GetCurrentPosition(&position);
    seeking->Release();
    if (SUCCEEDED(hr)) *seconds = static_cast<double>(position) / kUnitsPerSecond;
    return hr;
}

HRESULT FindSeekingInterface(IGraphBuilder* graph, double* seconds) {
    Trace("FindSeekingInterface [%x]", Addr(graph));
    if (!seconds) return E_POINTER;
    *seconds = 0;
    if (!graph) return E_POINTER;
    IEnumFilters* filters = nullptr;
    HRESULT hr = graph->EnumFilters(&filters);
    if (FAILED(hr)) return hr;
    double duration = 0;
    IBaseFilter* filter = nullptr;
    while (filters->Next(1, &filter, nullptr) == S_OK && filter) {
        FILTER_INFO fi{};
        if (SUCCEEDED(filter->QueryFilterInfo(&fi))) {
            SafeRelease(fi.pGraph);
            fi.achName[MAX_FILTER_NAME - 1] = 0;
            CompressorFixUp(graph, filter, fi.achName);
            TakeDuration(filter, filter, &duration);
            IEnumPins* pins = nullptr;
            if (SUCCEEDED(filter->EnumPins(&pins))) {
                IPin* pin = nullptr;
                while (pins->Next(1, &pin, nullptr) == S_OK && pin) {
                    PIN_INFO pi{};
                    if (SUCCEEDED(pin->QueryPinInfo(&pi))) {
                        SafeRelease(pi.pFilter);
                        TakeDuration(pin, filter, &duration);
                    }
                    SafeRelease(pin);
                }
                pins->Release();
            }
        }
        SafeRelease(filter);
    }
    filters->Release();
    if (duration == 0) MeasureWithMultiplexer(graph, &duration);
    if (duration == 0) return E_FAIL;
    *seconds = duration;
    return S_OK;
}

HRESULT DetermineDuration() {
    if (!CurrentGraph) return E_POINTER;
    Trace("Determing duration ...");
    HRESULT hr = FindSeekingInterface(CurrentGraph, &CurrentDuration);
    if (SUCCEEDED(hr)) return hr;
    IBaseFilter* mux = nullptr;
    hr = CurrentGraph->FindFilterByName(u"AVI Mux", &mux);
    double value = 0;
    if (SUCCEEDED(hr)) {
        IMediaSeeking* seeking = Ask<IMediaSeeking>(mux, IID_IMediaSeeking);
        hr = seeking ? S_OK : E_NOINTERFACE;
        LONGLONG d = 0;
        if (SUCCEEDED(hr)) hr = seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
        if (SUCCEEDED(hr)) hr = seeking->GetDuration(&d);
        if (SUCCEEDED(hr)) value = static_cast<double>(d) / kUnitsPerSecond;
        SafeRelease(seeking);
        mux->Release();
    }
    CurrentDuration = value;
    return hr;
}
