// The converter's graph layer: shared graph routines, the source graph with its audio-stream choice, graph
// control with position and duration, and the audio-only builders. Everything runs on the window thread.
#pragma once

#include <functional>

#include "platform/dshow/interfaces.h"
#include "platform/ui/user.h"

// Graph events reach the main window as this posted message.
constexpr UINT WM_GRAPHNOTIFY = WM_USER + 42;

// The one conversion graph of the process; null while none exists.
extern IGraphBuilder* CurrentGraph;
// Duration of the current input in seconds, set by DetermineDuration.
extern double CurrentDuration;

// ---------------- graph routines ----------------

// The pin at `position` among the filter's pins of direction `dir` (counted in enumeration order), with one
// reference. E_FAIL for a null filter or no such pin.
HRESULT GetPin(IBaseFilter* filter, int position, PIN_DIRECTION dir, IPin** pin);
// Connects upstream output `outPos` to downstream input `inPos`: directly (no media type) or through
// intelligent connection.
HRESULT ConnectPins(IGraphBuilder* graph, IBaseFilter* upstream, int outPos, IBaseFilter* downstream, int inPos,
                    bool direct);
HRESULT DisconnectPins(IGraphBuilder* graph, IBaseFilter* upstream, int outPos, IBaseFilter* downstream, int inPos);
// Creates the class in-process and adds it under `name`. The filter is handed back even when adding failed.
HRESULT AddFilterByClsid(IGraphBuilder* graph, REFCLSID clsid, LPCWSTR name, IBaseFilter** filter);
// Creates the registered filter of that exact friendly name into the graph; E_NOTIMPL when none matches.
HRESULT AddRegisteredFilterByName(LPCWSTR friendlyName, IMediaControl* control, IUnknown** filter);
// Removes the filter when its input pin `inPos` is missing or unconnected. E_POINTER for a null graph,
// S_OK for a null filter.
HRESULT RemoveIfUnconnected(IGraphBuilder* graph, IBaseFilter* filter, int inPos);
// Pin counts of one direction: S_OK when at least one, E_NOTIMPL when none (count written either way).
HRESULT CountInputPins(IBaseFilter* filter, int* count);
HRESULT CountOutputPins(IBaseFilter* filter, int* count);
// Removes everything fed, directly or not, by the filter's outputs; the filter itself stays, losing only the links
// that come back into it from there.
void RemoveDownstream(IGraphBuilder* graph, IBaseFilter* filter);
// The first pin whose name is exactly `name`; E_NOTIMPL when none.
HRESULT FindPinByName(IBaseFilter* filter, LPCWSTR name, IPin** pin);
// Filters and pins, one media type: written to the trace log.
void DumpGraph(IFilterGraph* graph);
void DumpMediaType(const AM_MEDIA_TYPE* mt);
// Running object table entry "FilterGraph %08x pid %08x" for inspecting the graph from outside.
HRESULT AddGraphToRot(IUnknown* graph, DWORD* cookie);
HRESULT RemoveGraphFromRot(DWORD cookie);

// ---------------- source graph ----------------

// The program's side of the audio-stream question, set by the program (null members: defaults).
struct AudioStreamChoice {
    // Windows language identifier -> two-letter code (low 16 bits); default 0.
    std::function<DWORD(LCID)> langIdToLanguageCode;
    // Codes from the title's information files; S_OK when it replaced them. Default: E_FAIL.
    std::function<HRESULT(LPCWSTR file, int count, DWORD* table)> readIfoAudioLanguages;
    // Asks the user; returns the chosen stream index (the program keeps it as its Language setting).
    // Default: stream 0.
    std::function<LONG(HWND owner, int count, DWORD* table)> chooseAudioLanguage;
};
void SetAudioStreamChoice(AudioStreamChoice choice);

// Creates CurrentGraph with its events routed to `window`, finds a reader/splitter for the file and lets the
// user pick the audio stream. `primary` and `secondary` come back with one reference each; `secondary` is not
// written by the AVI/WAV file source path, so callers set it to null first.
HRESULT BuildSourceGraph(LPCWSTR file, HWND window, IBaseFilter** primary, IBaseFilter** secondary);
// The last filter in enumeration order with no input pin and at least one output pin (not AddRef'ed).
HRESULT FindSourceFilter(IGraphBuilder* graph, IBaseFilter** source);
// The pin's first offered media type (free with DeleteMediaType); E_FAIL when it offers none.
HRESULT GetFirstMediaType(IPin* pin, AM_MEDIA_TYPE** mt);

// ---------------- graph control ----------------

HRESULT RunGraph();
HRESULT PauseGraph();
HRESULT StopGraph();
// Stops the graph, removes its filters one by one, releases it; CurrentGraph becomes null.
HRESULT DestroyGraph();
// Fills CurrentDuration from the graph's filters and pins (or a temporary multiplexer).
HRESULT DetermineDuration();
HRESULT GetDurationSeconds(double* seconds);
// The longest length any filter or pin of the graph told DetermineDuration, in seconds (0: none told): how long
// the source's longest stream lasts.
HRESULT GetLongestStreamSeconds(double* seconds);
// How far the output's pictures have come, and how long the source's pictures last by the runs between its breaks
// that the filter placing them counted (joined end to end: a recording joined to another counts as long as both).
// In a graph without such a filter: the current position, and 0 counted.
HRESULT GetPictureLengthsSeconds(double* placed, double* counted);
// S_FALSE when the graph's filters that place pictures on the output's time line placed none, S_OK when one did or
// the graph has no such filter.
HRESULT PlacedPictures();
HRESULT GetCurrentPositionSeconds(double* seconds);
HRESULT FindSeekingInterface(IGraphBuilder* graph, double* seconds);

// ---------------- builders ----------------

// Input file -> 44100 Hz 16-bit stereo WAV / 128 kbit/s MP3. On failure the caller calls DestroyGraph.
HRESULT BuildWavGraph(LPCWSTR input, LPCWSTR output, HWND window);
HRESULT BuildMp3Graph(LPCWSTR input, LPCWSTR output, HWND window);
