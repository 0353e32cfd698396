// Running, stopping and destroying CurrentGraph; the input's duration and the current position.
#include <algorithm>
#include <cctype>

#include "app/graph/graph.h"
#include "app/graph/graph_internal.h"
#include "app/graph/outside_filters.h"
#include "app/log.h"
#include "platform/com/ptr.h"
#include "platform/dshow/timeline.h"
#include "platform/dshow/uuids.h"

using graphutil::Addr;

// DetermineDuration writes it and GetDurationSeconds reads it. DestroyGraph leaves it alone, so
// the last input's length outlives its graph.
double CurrentDuration = 0.0;

namespace {

double g_longest = 0.0;  // of every length DetermineDuration was told

// How long GetState may wait for a change of state to finish.
constexpr LONG kStateTimeoutMs = 2000;
constexpr OAFilterState kStopped = 0;
constexpr OAFilterState kRunning = 2;
// Media time counts in units of 100 ns: 25,000,000 units are 2.5 s.
constexpr double kUnitsPerSecond = 10000000.0;

// Asked of the graph afresh at each call, so no control interface outlives CurrentGraph. Callers
// test CurrentGraph for null first.
com::Ptr<IMediaControl> Control() { return com::Query<IMediaControl>(CurrentGraph); }

// `n` must not exceed the length of `prefix`. A name shorter than `n` fails at its terminating
// zero, so nothing behind it is read; a character beyond ASCII never matches.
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
    const com::Ptr<IMediaSeeking> seeking = com::Query<IMediaSeeking>(object);
    if (!seeking) return false;
    LONGLONG d = 0;
    // With setFormat false the object is asked in whatever time format it already uses. *seconds
    // is written only when every call succeeded.
    bool ok = !setFormat || SUCCEEDED(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME));
    ok = ok && SUCCEEDED(seeking->GetDuration(&d));
    if (ok) *seconds = static_cast<double>(d) / kUnitsPerSecond;
    return ok;
}

// An object's duration through IMediaPosition, else through `fallback`'s IMediaSeeking.
// Only a call that succeeds with a real length replaces what an earlier filter or pin reported.
void TakeDuration(IUnknown* object, IUnknown* fallback, double* duration) {
    double value = 0;
    bool ok = false;
    if (const com::Ptr<IMediaPosition> position = com::Query<IMediaPosition>(object)) {
        // IMediaPosition gives seconds as a floating-point number, so no conversion is needed
        // here.
        REFTIME t = 0;
        ok = SUCCEEDED(position->get_Duration(&t));
        if (ok) value = t;
    }
    if (!ok) ok = SeekingDuration(fallback, &value);
    // The last positive length wins, while g_longest keeps the greatest: answers of 90, 0 and 88
    // leave *duration at 88 and g_longest at 90.
    if (ok && value > 0) *duration = value;
    if (ok) g_longest = std::max(g_longest, value);
}

// A decoder known to need its output reconnected once the scaler is told so.
void CompressorFixUp(IGraphBuilder* graph, IBaseFilter* filter, const WCHAR* name) {
    if (!StartsWithNoCase(name, "DIVX", 4) && !StartsWithNoCase(name, "MICROSOFT MPEG-4", 16) &&
        !StartsWithNoCase(name, "MICROCRAP MPEG-4", 16)) {
        return;
    }
    Trace("MICROSOFT/DIVX Filter present <%ls>", name);
    com::Ptr<IPin> out;
    com::Ptr<IPin> peer;
    com::Ptr<IBaseFilter> scaler;
    com::Ptr<IVideoScalerSettings> settings;
    // Up to the first Disconnect nothing has changed, so a missing or unconnected output pin can
    // simply end the attempt.
    HRESULT hr = GetPin(filter, 0, PINDIR_OUTPUT, out.Put());
    if (SUCCEEDED(hr)) hr = out->ConnectedTo(peer.Put());
    if (SUCCEEDED(hr)) hr = graph->Disconnect(out.Get());
    if (FAILED(hr)) return;
    // Once the output is taken apart it is put back whatever the scaler says: a graph without "VideoScaler"
    // would otherwise run with the decoder cut off.
    hr = graph->Disconnect(peer.Get());
    // Each step runs only if the one before succeeded; a failure is traced and the reconnection
    // below still follows.
    if (SUCCEEDED(hr)) hr = graph->FindFilterByName(outside::kVideoScalerName, scaler.Put());
    if (SUCCEEDED(hr)) hr = scaler->QueryInterface(outside::IID_IVideoScalerSettings, settings.PutVoid());
    if (SUCCEEDED(hr)) hr = settings->SetValue(outside::kScalerParameter9, 1);
    if (FAILED(hr)) Trace("VideoScaler not told of the compressor [%x]", static_cast<DWORD>(hr));
    // A null media type lets the two pins agree on their format anew, now with the scaler's
    // setting in place.
    hr = graph->ConnectDirect(out.Get(), peer.Get(), nullptr);
    if (FAILED(hr)) Trace("Reconnecting <%ls> failed [%x]", name, static_cast<DWORD>(hr));
}

// Moves the stream feeding the writer (or the MPEG encoder) into a temporary AVI multiplexer to ask it for
// the duration, then puts the connection back.
void MeasureWithMultiplexer(IGraphBuilder* graph, double* duration) {
    com::Ptr<IBaseFilter> writer;
    // Without a file writer there is no stream to borrow, and *duration stays as it was.
    if (FAILED(graph->FindFilterByName(outside::kFileWriterName, writer.Put()))) return;
    com::Ptr<IPin> in;
    com::Ptr<IBaseFilter> encoder;
    // The encoder's input is preferred; the writer's own input serves when there is no encoder or
    // it has no such pin.
    if (SUCCEEDED(graph->FindFilterByName(outside::kMpegEncoderName, encoder.Put()))) {
        GetPin(encoder.Get(), 0, PINDIR_INPUT, in.Put());
    }
    if (!in) GetPin(writer.Get(), 0, PINDIR_INPUT, in.Put());
    com::Ptr<IPin> out;
    if (in && SUCCEEDED(in->ConnectedTo(out.Put())) && out) {
        // Disconnect breaks only the pin it is given, so both ends of the link are taken apart
        // before `out` can be connected elsewhere.
        graph->Disconnect(out.Get());
        graph->Disconnect(in.Get());
        com::Ptr<IBaseFilter> mux;
        com::Ptr<IPin> muxIn;
        if (SUCCEEDED(AddFilterByClsid(graph, CLSID_AviDest, u"AVI Mux TEMP", mux.Put()))) {
            if (SUCCEEDED(GetPin(mux.Get(), 0, PINDIR_INPUT, muxIn.Put()))) graph->ConnectDirect(out.Get(), muxIn.Get(), nullptr);
        }
        // muxIn is set once the pin was found, even if connecting it failed. The multiplexer is
        // then asked all the same, and only a positive answer is taken.
        if (muxIn) {
            double value = 0;
            if (SeekingDuration(mux.Get(), &value, false) && value > 0) *duration = value;
            // The borrowed output must be free again and the temporary multiplexer out of the
            // graph before the old link can be restored.
            graph->Disconnect(muxIn.Get());
            graph->Disconnect(out.Get());
            graph->RemoveFilter(mux.Get());
        } else if (mux) {
            graph->RemoveFilter(mux.Get());
        }
        muxIn.Reset();
        mux.Reset();
        // Reached whether or not a length was found, so the writer or encoder gets its stream
        // back.
        graph->ConnectDirect(out.Get(), in.Get(), nullptr);
    }
}

}  // namespace

HRESULT RunGraph() {
    Trace("Starting the graph ...");
    if (!CurrentGraph) return E_FAIL;
    if (const com::Ptr<IMediaFilter> filter = com::Query<IMediaFilter>(CurrentGraph)) {
        filter->SetSyncSource(nullptr);  // no clock: the conversion runs as fast as the filters can
    }
    const com::Ptr<IMediaControl> control = Control();
    if (!control) return E_NOINTERFACE;
    HRESULT hr = control->Run();
    // Run may return before the filters have got there, so GetState waits for them. A state that
    // is still not running, or could not be read and stays -1, leads to a second Run, whose result
    // is then the one returned.
    OAFilterState state = -1;
    control->GetState(kStateTimeoutMs, &state);
    if (state != kRunning) hr = control->Run();
    if (SUCCEEDED(hr)) Trace("Graph started succesfully.");
    return hr;
}

HRESULT PauseGraph() {
    Trace("Starting the graph ...");
    if (!CurrentGraph) return E_FAIL;
    const com::Ptr<IMediaControl> control = Control();
    if (!control) return E_NOINTERFACE;
    const HRESULT hr = control->Pause();
    // The call serves only to wait for the pause to take effect; the result returned is that of
    // Pause itself.
    OAFilterState state = -1;
    control->GetState(kStateTimeoutMs, &state);
    if (SUCCEEDED(hr)) Trace("Graph paused succesfully.");
    return hr;
}

HRESULT StopGraph() {
    Trace("Stopping the graph ...");
    if (!CurrentGraph) return E_FAIL;
    const com::Ptr<IMediaControl> control = Control();
    if (!control) return E_NOINTERFACE;
    HRESULT hr = control->Stop();
    // As in RunGraph: wait for the change, then ask once more if the graph is not known to have
    // stopped.
    OAFilterState state = -1;
    control->GetState(kStateTimeoutMs, &state);
    if (state != kStopped) hr = control->Stop();
    if (SUCCEEDED(hr)) Trace("Graph stopped succesfully.");
    return hr;
}

HRESULT DestroyGraph() {
    Trace("Destroying the graph ...");
    // The filters should be at rest before they are taken out. The result is not looked at: a
    // graph that would not stop is still dismantled.
    StopGraph();
    if (!CurrentGraph) return E_FAIL;
    com::Ptr<IEnumFilters> filters;
    HRESULT hr = CurrentGraph->EnumFilters(filters.Put());
    if (SUCCEEDED(hr)) {
        for (;;) {
            // Removing a filter makes the enumerator out of date, so each pass starts over and
            // takes whichever filter is now first. Three filters take three passes, and the fourth
            // finds none and ends the loop.
            filters->Reset();
            com::Ptr<IBaseFilter> filter;
            if (filters->Next(1, filter.Put(), nullptr) != S_OK || !filter) break;
            FILTER_INFO fi{};
            // QueryFilterInfo hands out a reference to the graph; unless released here, it would
            // keep the graph alive after CurrentGraph is gone.
            if (SUCCEEDED(filter->QueryFilterInfo(&fi))) com::Adopt(fi.pGraph).Reset();
            fi.achName[MAX_FILTER_NAME - 1] = 0;
            Trace("Destroying Filter [%x] '%ls'", Addr(filter.Get()), fi.achName);
            hr = CurrentGraph->RemoveFilter(filter.Get());
            // The graph has dropped its reference by now, so a count above 0 means that someone
            // else still holds the filter. That is only traced, and the loop goes on.
            const ULONG left = filter.Reset();
            if (left > 0) {
                Trace("!!! WARNING !!!");
                Trace("Trouble with reference count, should be 0 but it is [%ld] !", static_cast<LONG>(left));
            }
            // A filter the graph refuses to give up would come first again on every pass.
            if (FAILED(hr)) break;
        }
        // The enumerator is let go before the graph it belongs to.
        filters.Reset();
    }
    if (SUCCEEDED(hr)) Trace("Graph destroyed succesfully.");
    // Lists what is still in the graph, which after a full pass is nothing.
    DumpGraph(CurrentGraph);
    // The graph's reference was CurrentGraph's own.
    com::Adopt(std::exchange(CurrentGraph, nullptr)).Reset();
    // Carries the failure of the enumeration or of a removal, but CurrentGraph is null by now
    // either way.
    return hr;
}

// Returns the stored value without asking the graph, so DetermineDuration must have run for this
// input.
HRESULT GetDurationSeconds(double* seconds) {
    if (seconds) *seconds = CurrentDuration;
    return S_OK;
}

HRESULT GetCurrentPositionSeconds(double* seconds) {
    if (!seconds) return E_FAIL;
    *seconds = 0;
    if (!CurrentGraph) return E_POINTER;
    // The writer is asked first, then the multiplexer, and the graph as a whole only when neither
    // can answer.
    for (const char16_t* name : {outside::kFileWriterName, u"AVI Mux"}) {
        com::Ptr<IBaseFilter> filter;
        if (FAILED(CurrentGraph->FindFilterByName(name, filter.Put()))) continue;
        const com::Ptr<IMediaSeeking> seeking = filter.As<IMediaSeeking>();
        // The interface keeps its own reference, so the filter's can go at once.
        filter.Reset();
        if (!seeking) continue;
        LONGLONG position = 0;
        const bool ok = SUCCEEDED(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME)) &&
                        SUCCEEDED(seeking->GetCurrentPosition(&position));
        if (ok) {
            *seconds = static_cast<double>(position) / kUnitsPerSecond;
            return S_OK;
        }
        *seconds = 0;
    }
    // Here a failure is returned to the caller, with *seconds still 0.
    const com::Ptr<IMediaSeeking> seeking = com::Query<IMediaSeeking>(CurrentGraph);
    if (!seeking) return E_NOINTERFACE;
    LONGLONG position = 0;
    HRESULT hr = seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
    if (SUCCEEDED(hr)) hr = seeking->GetCurrentPosition(&position);
    if (SUCCEEDED(hr)) *seconds = static_cast<double>(position) / kUnitsPerSecond;
    return hr;
}

// Asks each filter of the graph that tells the lengths of the pictures it placed; `any` says whether one is there,
// and `told` (placed, counted) returns true to stop at the one that answered.
template <class Told>
static HRESULT ForEachPictureLengths(bool* any, Told&& told) {
    com::Ptr<IEnumFilters> filters;
    // CurrentGraph is not tested here; both callers do so first.
    const HRESULT hr = CurrentGraph->EnumFilters(filters.Put());
    if (FAILED(hr)) return hr;
    com::Ptr<IBaseFilter> filter;
    while (filters->Next(1, filter.Put(), nullptr) == S_OK && filter) {
        const com::Ptr<IPictureLengths> lengths = filter.As<IPictureLengths>();
        if (!lengths) continue;
        *any = true;
        REFERENCE_TIME placed = 0, counted = 0;
        // Only an S_OK answer reaches `told`. A filter that has the interface but nothing to
        // report still sets `any`, which is how PlacedPictures tells "placed none" from "no such
        // filter".
        if (lengths->GetPictureLengths(&placed, &counted) == S_OK && told(placed, counted)) break;
    }
    return S_OK;
}

HRESULT GetPictureLengthsSeconds(double* placed, double* counted) {
    if (!placed || !counted) return E_POINTER;
    *placed = *counted = 0;
    if (!CurrentGraph) return E_POINTER;
    // The filter that places the pictures tells: the Video Resampler where the target's road has one, else the
    // multiplexer of the copy road. (Filters after it count the output's time line it gives them.)
    com::Ptr<IBaseFilter> placer;
    if (SUCCEEDED(CurrentGraph->FindFilterByName(outside::kVideoResamplerName, placer.Put()))) {
        if (const com::Ptr<IPictureLengths> lengths = placer.As<IPictureLengths>()) {
            REFERENCE_TIME p = 0, c = 0;
            // A resampler with nothing to report yet gives 0 for both lengths and still settles
            // the matter; the other filters are not asked.
            if (lengths->GetPictureLengths(&p, &c) != S_OK) p = c = 0;
            *placed = static_cast<double>(p) / kUnitsPerSecond;
            *counted = static_cast<double>(c) / kUnitsPerSecond;
            return S_OK;
        }
    }
    bool any = false, told = false;
    REFERENCE_TIME bestPlaced = 0, bestCounted = 0;
    const HRESULT hr = ForEachPictureLengths(&any, [&](REFERENCE_TIME p, REFERENCE_TIME c) {
        // Among several filters the one whose placed length exceeds its counted length the most is
        // kept, both values from the same filter. With 100 placed and 90 counted against 120 and
        // 118, the first stays, 10 being more than 2.
        if (!told || p - c > bestPlaced - bestCounted) {
            bestPlaced = p;
            bestCounted = c;
        }
        told = true;
        // Returning false keeps the search going, since all answers must be compared.
        return false;
    });
    if (FAILED(hr)) return hr;
    // *counted remains 0 here. If filters had the interface but none answered, both lengths come
    // back as 0 with S_OK.
    if (!any) return GetCurrentPositionSeconds(placed);
    *placed = static_cast<double>(bestPlaced) / kUnitsPerSecond;
    *counted = static_cast<double>(bestCounted) / kUnitsPerSecond;
    return S_OK;
}

HRESULT PlacedPictures() {
    if (!CurrentGraph) return E_POINTER;
    bool any = false, told = false;
    // The assignment also yields true, so the search ends at the first filter that placed
    // something.
    const HRESULT hr = ForEachPictureLengths(&any, [&](REFERENCE_TIME, REFERENCE_TIME) { return told = true; });
    if (FAILED(hr)) return hr;
    return told || !any ? S_OK : S_FALSE;
}

// Walks all filters and their pins, letting TakeDuration gather lengths, and falls back on a
// temporary multiplexer. It may take apart and remake connections on the way, so it belongs before
// the graph runs.
HRESULT FindSeekingInterface(IGraphBuilder* graph, double* seconds) {
    Trace("FindSeekingInterface [%x]", Addr(graph));
    if (!seconds) return E_POINTER;
    *seconds = 0;
    if (!graph) return E_POINTER;
    com::Ptr<IEnumFilters> filters;
    const HRESULT hr = graph->EnumFilters(filters.Put());
    if (FAILED(hr)) return hr;
    double duration = 0;
    com::Ptr<IBaseFilter> filter;
    while (filters->Next(1, filter.Put(), nullptr) == S_OK && filter) {
        FILTER_INFO fi{};
        if (FAILED(filter->QueryFilterInfo(&fi))) continue;
        // Takes over the graph reference that QueryFilterInfo handed out, so that it is released
        // at the end of the pass.
        const com::Ptr<IFilterGraph> inGraph = com::Adopt(fi.pGraph);
        fi.achName[MAX_FILTER_NAME - 1] = 0;
        // Comes before the questions about length, so the filter is asked with its output already
        // reconnected.
        CompressorFixUp(graph, filter.Get(), fi.achName);
        TakeDuration(filter.Get(), filter.Get(), &duration);
        com::Ptr<IEnumPins> pins;
        if (FAILED(filter->EnumPins(pins.Put()))) continue;
        com::Ptr<IPin> pin;
        while (pins->Next(1, pin.Put(), nullptr) == S_OK && pin) {
            PIN_INFO pi{};
            if (SUCCEEDED(pin->QueryPinInfo(&pi))) {
                // PIN_INFO likewise carries a reference to the owning filter, which must be
                // released.
                const com::Ptr<IBaseFilter> owner = com::Adopt(pi.pFilter);
                // A pin without a usable IMediaPosition is answered for by its filter's
                // IMediaSeeking, not its own.
                TakeDuration(pin.Get(), filter.Get(), &duration);
            }
        }
    }
    // Released first because the multiplexer step adds and removes a filter, which would put the
    // enumerator out of date.
    filters.Reset();
    // An exact test for 0 is enough, as only values above 0 are ever stored in `duration`.
    if (duration == 0) MeasureWithMultiplexer(graph, &duration);
    if (duration == 0) return E_FAIL;
    *seconds = duration;
    return S_OK;
}

HRESULT DetermineDuration() {
    // Cleared before the null test: without a graph the longest length becomes 0 while
    // CurrentDuration keeps its old value.
    g_longest = 0;
    if (!CurrentGraph) return E_POINTER;
    Trace("Determing duration ...");
    HRESULT hr = FindSeekingInterface(CurrentGraph, &CurrentDuration);
    // Adds a length measured with the temporary multiplexer, which does not pass through
    // TakeDuration.
    g_longest = std::max(g_longest, CurrentDuration);
    if (SUCCEEDED(hr)) return hr;
    com::Ptr<IBaseFilter> mux;
    // Last resort when the search gave no length: the graph's own "AVI Mux", asked through
    // IMediaSeeking alone.
    hr = CurrentGraph->FindFilterByName(u"AVI Mux", mux.Put());
    double value = 0;
    if (SUCCEEDED(hr)) {
        const com::Ptr<IMediaSeeking> seeking = mux.As<IMediaSeeking>();
        hr = seeking ? S_OK : E_NOINTERFACE;
        LONGLONG d = 0;
        if (SUCCEEDED(hr)) hr = seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
        if (SUCCEEDED(hr)) hr = seeking->GetDuration(&d);
        if (SUCCEEDED(hr)) value = static_cast<double>(d) / kUnitsPerSecond;
    }
    // `value` is still 0 if any step failed, so a failed search leaves no length of an earlier
    // input behind.
    CurrentDuration = value;
    g_longest = std::max(g_longest, value);
    return hr;
}

// May exceed CurrentDuration, which holds the last length told rather than the greatest. Like
// GetDurationSeconds it reads a stored value and accepts null.
HRESULT GetLongestStreamSeconds(double* seconds) {
    if (seconds) *seconds = g_longest;
    return S_OK;
}
