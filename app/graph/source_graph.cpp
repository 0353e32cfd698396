// The source graph: a new graph, a reader and the first splitter that takes the file, then the audio-stream
// choice.
#include <utility>

#include "app/failure.h"
#include "app/graph/graph.h"
#include "app/graph/graph_internal.h"
#include "app/graph/outside_filters.h"
#include "app/log.h"
#include "platform/com/objbase.h"
#include "platform/com/ptr.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/uuids.h"

using graphutil::Addr;

namespace {

// Creates a filter graph in CurrentGraph and finds the filter that splits a given file into its
// streams. BuildSourceGraph tries candidates in a fixed order, and a candidate that fails is taken
// out of the graph before the next one is tried, so that the reader's output is free again. When
// no candidate fits, the system renders the file and its demultiplexers are kept without what
// followed them. The callbacks held in this variable pick the audio stream during the build, so
// SetAudioStreamChoice has to be called before it.
AudioStreamChoice g_choice;

// These class ids serve twice: BuildSourceGraph creates filters from them, and InFileOrder
// recognises the filter that was accepted by comparing against them.
MIVO_GUID(CLSID_AviSplitterSys, 0x1B544C20, 0xFD0B, 0x11CE, 0x8C, 0x63, 0x00, 0xAA, 0x00, 0x44, 0xB5, 0x1E);
MIVO_GUID(CLSID_DvSplitterSys, 0x4EB31670, 0x9FC6, 0x11CF, 0xAF, 0x6E, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42);
MIVO_GUID(CLSID_AviWavFileSource, 0xD3588AB0, 0x0781, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MIVO_GUID(CLSID_Mpeg1SplitterSys, 0x336475D0, 0x942A, 0x11CE, 0xA8, 0x70, 0x00, 0xAA, 0x00, 0x2F, 0xEA, 0xB5);
MIVO_GUID(CLSID_Mpeg2SplitterSys, 0x3AE86B20, 0x7BE8, 0x11D1, 0xAB, 0xE6, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);
MIVO_GUID(CLSID_Ac3ParserSys, 0x280A3020, 0x86CF, 0x11D1, 0xAB, 0xE6, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);

// Bounds the language table that ChooseAudioStream keeps on the stack; streams past this number
// are neither described nor offered.
constexpr DWORD kMaxStreams = 256;

HRESULT LoadFile(IBaseFilter* filter, LPCWSTR file) {
    if (!filter) return E_POINTER;
    com::Ptr<IFileSourceFilter> source;
    const HRESULT hr = com::Query(filter, &source);
    if (FAILED(hr)) return hr;
    return source->Load(file, nullptr);
}

// Takes the pointer by reference and leaves it empty, so a later test such as `if (!accepted)`
// sees that the filter is gone. An empty pointer is accepted, which lets failure paths call this
// without knowing how far they got.
void Discard(IGraphBuilder* graph, com::Ptr<IBaseFilter>& filter) {
    if (!filter) return;
    // The graph holds its own reference, so resetting the pointer alone would leave the filter in
    // the graph, still connected to the reader.
    graph->RemoveFilter(filter.Get());
    filter.Reset();
}

// Adds a splitter behind the reader; kept only when it then shows at least one output pin.
HRESULT TrySplitter(IGraphBuilder* graph, IBaseFilter* reader, REFCLSID clsid, LPCWSTR name,
                    com::Ptr<IBaseFilter>* accepted) {
    com::Ptr<IBaseFilter> f;
    HRESULT hr = AddFilterByClsid(graph, clsid, name, f.Put());
    if (SUCCEEDED(hr)) hr = ConnectPins(graph, reader, 0, f.Get(), 0, true);
    int outputs = 0;
    if (SUCCEEDED(hr)) hr = CountOutputPins(f.Get(), &outputs);
    // One exit for all three steps: whether creation, connection or the pin count failed, the
    // filter leaves the graph and `accepted` stays untouched.
    if (FAILED(hr)) {
        Discard(graph, f);
        return hr;
    }
    *accepted = std::move(f);
    return hr;
}

// The filter at the far end of `filter`'s output pin `position`; null when unconnected.
com::Ptr<IBaseFilter> Downstream(IBaseFilter* filter, int position) {
    com::Ptr<IPin> out;
    if (FAILED(GetPin(filter, position, PINDIR_OUTPUT, out.Put()))) return nullptr;
    com::Ptr<IPin> peer;
    // An unconnected pin makes ConnectedTo fail, which is how a source without a second
    // demultiplexer shows up in AutomaticAttempt.
    if (FAILED(out->ConnectedTo(peer.Put())) || !peer) return nullptr;
    PIN_INFO info{};
    if (FAILED(peer->QueryPinInfo(&info))) return nullptr;
    // QueryPinInfo hands out pFilter with a reference already added; adopting it passes that
    // reference to the caller without adding another.
    return com::Adopt(info.pFilter);
}

// Connects `demux` output 0 to a fresh video sink: S_OK when the sink takes it. Failure to create the sink is
// the result; a refused connection is reported through `video`.
HRESULT ProbeVideo(IGraphBuilder* graph, IBaseFilter* demux, bool* video) {
    *video = false;
    com::Ptr<IBaseFilter> sink;
    HRESULT hr = AddFilterByClsid(graph, outside::CLSID_VideoESink, outside::kVideoSinkName, sink.Put());
    if (SUCCEEDED(hr)) {
        *video = SUCCEEDED(ConnectPins(graph, demux, 0, sink.Get(), 0, true));
        // Connecting may have put further filters between the demultiplexer and the sink, so
        // everything behind the demultiplexer goes, not just the sink. Its output is then free for
        // the real connection.
        if (*video) RemoveDownstream(graph, demux);
    }
    Discard(graph, sink);
    return hr;
}

// The system renders the file itself; its source and one or two demultiplexers stay, stripped of what follows.
HRESULT AutomaticAttempt(IGraphBuilder* graph, LPCWSTR file, com::Ptr<IBaseFilter>* basic,
                         com::Ptr<IBaseFilter>* secondary, bool* videoOnSecondary) {
    HRESULT hr = graph->RenderFile(file, nullptr);
    IBaseFilter* source = nullptr;
    // The source pointer carries no reference of its own; it stays valid because the source filter
    // is left in the graph throughout this function.
    if (SUCCEEDED(hr)) hr = FindSourceFilter(graph, &source);
    if (SUCCEEDED(hr)) {
        *basic = Downstream(source, 0);
        if (!*basic) hr = VFW_E_NOT_CONNECTED;
    }
    if (SUCCEEDED(hr)) {
        // RenderFile has connected the demultiplexer to the rest of its own chain. That has to go
        // first, or ProbeVideo would find output 0 already taken.
        RemoveDownstream(graph, basic->Get());
        bool video = false;
        hr = ProbeVideo(graph, basic->Get(), &video);
        if (SUCCEEDED(hr) && video) {
            Trace("Video is on Basic-Muliplexor");
            *videoOnSecondary = false;
        }
    }
    // A second demultiplexer is optional: without one `secondary` stays empty and the result is
    // still a success. If both show video, the secondary wins, because its probe runs last. With
    // video on neither, the flag keeps the value the caller gave it.
    if (SUCCEEDED(hr)) {
        *secondary = Downstream(source, 1);
        if (*secondary) {
            RemoveDownstream(graph, secondary->Get());
            bool video = false;
            hr = ProbeVideo(graph, secondary->Get(), &video);
            if (SUCCEEDED(hr) && video) {
                Trace("Video is on Secondary-Muliplexor");
                *videoOnSecondary = true;
            }
        }
    }
    // Either pointer may be empty here, depending on the step that failed; Discard accepts that.
    if (FAILED(hr)) {
        Discard(graph, *basic);
        Discard(graph, *secondary);
    }
    return hr;
}

// Picks the audio stream on a splitter that offers IAMStreamSelect and does nothing on others. The
// language table is filled from the splitter's own LCIDs, may then be overwritten from the file by
// readIfoAudioLanguages, and is finally shown to chooseAudioLanguage, whose return value is the
// stream index to enable.
void ChooseAudioStream(IBaseFilter* primary, LPCWSTR file, HWND window) {
    const com::Ptr<IAMStreamSelect> select = com::Query<IAMStreamSelect>(primary);
    if (!select) return;
    DWORD count = 0;
    if (SUCCEEDED(select->Count(&count))) {
        if (count > kMaxStreams) count = kMaxStreams;
        DWORD table[kMaxStreams] = {};
        bool described = true;
        for (DWORD i = 0; i < count; ++i) {
            AM_MEDIA_TYPE* mt = nullptr;
            DWORD flags = 0, group = 0;
            LCID lcid = 0;
            WCHAR* name = nullptr;
            com::Ptr<IUnknown> object;
            com::Ptr<IUnknown> unk;
            const HRESULT hr =
                select->Info(static_cast<LONG>(i), &mt, &flags, &lcid, &group, &name, object.Put(), unk.Put());
            // Info allocates the media type and the name for the caller, so both are freed before
            // the result is tested; leaving the loop first would leak them.
            if (mt) DeleteMediaType(mt);
            if (name) CoTaskMemFree(name);
            if (FAILED(hr)) {
                // One stream that can't be described calls off the whole choice: Enable is not
                // reached and the splitter keeps its own selection.
                described = false;
                break;
            }
            table[i] = g_choice.langIdToLanguageCode ? g_choice.langIdToLanguageCode(lcid) : 0;
        }
        if (described) {
            LONG chosen = 0;
            // With a single stream there is nothing to ask, so index 0 is enabled without a
            // callback. The same index is used when no chooseAudioLanguage is set.
            if (count > 1) {
                if (g_choice.readIfoAudioLanguages) g_choice.readIfoAudioLanguages(file, static_cast<int>(count), table);
                if (g_choice.chooseAudioLanguage) chosen = g_choice.chooseAudioLanguage(window, static_cast<int>(count), table);
            }
            select->Enable(chosen, AMSTREAMSELECTENABLE_ENABLE);
        }
    }
}

}  // namespace

// Replaces all callbacks at once; passing `{}` clears them. They are kept until the next call, so
// whatever they capture by reference has to live that long.
void SetAudioStreamChoice(AudioStreamChoice choice) { g_choice = std::move(choice); }

namespace graphutil {

// True only for a lone primary filter whose class is in the table below. A second demultiplexer, a
// null primary or an unreadable class id gives false, so an unknown splitter counts as not in
// order.
bool InFileOrder(IBaseFilter* primary, IBaseFilter* secondary) {
    // The DV splitter runs on the AVI splitter's thread.
    static const GUID* const kOneThread[] = {
        &CLSID_AviSplitterSys,   &CLSID_DvSplitterSys,         &CLSID_AviWavFileSource,
        &CLSID_Mpeg1SplitterSys, &CLSID_Mpeg2SplitterSys,      &outside::CLSID_MpegSplitter,
        &CLSID_WAVEParser,       &outside::CLSID_MpegTsSplitter, &CLSID_Ac3ParserSys,
        &outside::CLSID_QuicktimeParser,
    };
    CLSID id = GUID_NULL;
    if (!primary || secondary || FAILED(primary->GetClassID(&id))) return false;
    for (const GUID* known : kOneThread) {
        if (IsEqualGUID(id, *known)) return true;
    }
    return false;
}

}  // namespace graphutil

// On S_OK `*mt` is non-null and belongs to the caller, who frees it with DeleteMediaType; on
// failure it is null whenever `mt` itself was given.
HRESULT GetFirstMediaType(IPin* pin, AM_MEDIA_TYPE** mt) {
    if (!mt) return E_POINTER;
    *mt = nullptr;
    if (!pin) return E_POINTER;
    com::Ptr<IEnumMediaTypes> types;
    HRESULT hr = pin->EnumMediaTypes(types.Put());
    if (FAILED(hr)) return hr;
    ULONG fetched = 0;
    hr = types->Next(1, mt, &fetched);
    // Next returns S_FALSE, a success code, when the pin offers no type, so the test is against
    // S_OK and not SUCCEEDED.
    if (hr != S_OK || fetched != 1 || !*mt) {
        *mt = nullptr;
        return E_FAIL;
    }
    return S_OK;
}

HRESULT FindSourceFilter(IGraphBuilder* graph, IBaseFilter** source) {
    if (!source) return E_POINTER;
    *source = nullptr;
    if (!graph) return E_POINTER;
    com::Ptr<IEnumFilters> filters;
    const HRESULT hr = graph->EnumFilters(filters.Put());
    if (FAILED(hr)) return hr;
    com::Ptr<IBaseFilter> f;
    // The loop doesn't stop at a match, since it also logs the filters of the graph. If several
    // have no input and at least one output, the last one enumerated is returned.
    while (filters->Next(1, f.Put(), nullptr) == S_OK && f) {
        FILTER_INFO fi{};
        if (SUCCEEDED(f->QueryFilterInfo(&fi))) {
            // QueryFilterInfo adds a reference to pGraph; adopting it here gives that reference
            // back at the end of the block.
            const com::Ptr<IFilterGraph> inGraph = com::Adopt(fi.pGraph);
            fi.achName[MAX_FILTER_NAME - 1] = 0;
            Trace("    Filter [%x]  '%ls'", Addr(f.Get()), fi.achName);
        }
        int inputs = 0, outputs = 0;
        CountInputPins(f.Get(), &inputs);
        CountOutputPins(f.Get(), &outputs);
        if (inputs == 0 && outputs >= 1) *source = f.Get();  // the graph keeps it alive
    }
    return *source ? S_OK : E_FAIL;
}

// On success the caller owns a reference to the primary filter. On failure after the graph was
// created, CurrentGraph stays set and the caller has to call DestroyGraph.
HRESULT BuildSourceGraph(LPCWSTR file, HWND window, IBaseFilter** primary, IBaseFilter** secondary) {
    if (!primary || !secondary) return E_POINTER;
    *primary = nullptr;
    if (!file) return E_POINTER;
    // A graph left behind would run on unseen; it goes before its successor takes its place.
    if (CurrentGraph) DestroyGraph();
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&CurrentGraph));
    if (FAILED(hr)) {
        CurrentGraph = nullptr;
        return hr;
    }
    // A borrowed pointer: CurrentGraph holds the reference, so nothing releases this one.
    IGraphBuilder* graph = CurrentGraph;
    if (const com::Ptr<IMediaEventEx> events = com::Query<IMediaEventEx>(graph)) {
        // Graph events reach the window as WM_GRAPHNOTIFY messages, and the flags value 0 on the
        // next line keeps notification switched on.
        events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), WM_GRAPHNOTIFY, 0);
        events->SetNotifyFlags(0);
    }

    // The reader, replaced by the outside reader for the streams that one serves.
    com::Ptr<IBaseFilter> reader;
    hr = AddFilterByClsid(graph, CLSID_AsyncReader, outside::kReaderName, reader.Put());
    if (SUCCEEDED(hr)) hr = LoadFile(reader.Get(), file);
    if (SUCCEEDED(hr)) {
        com::Ptr<IPin> out;
        AM_MEDIA_TYPE* mt = nullptr;
        // The order of the tests matters: `mt` is read only after GetFirstMediaType has succeeded,
        // which guarantees that it is non-null.
        if (SUCCEEDED(GetPin(reader.Get(), 0, PINDIR_OUTPUT, out.Put())) && SUCCEEDED(GetFirstMediaType(out.Get(), &mt)) &&
            mt->majortype == outside::MEDIATYPE_ReaderSwap) {
            Discard(graph, reader);
            if (SUCCEEDED(AddFilterByClsid(graph, outside::CLSID_ReplacementReader, outside::kReaderName, reader.Put()))) {
                LoadFile(reader.Get(), file);
            }
        }
        if (mt) DeleteMediaType(mt);
    }
    const bool readerReady = SUCCEEDED(hr);
    // Later attempts overwrite `hr`, so the reader's own result is saved for the failure cause
    // reported at the very end.
    const HRESULT readerResult = hr;

    com::Ptr<IBaseFilter> accepted;
    com::Ptr<IBaseFilter> second;
    bool videoOnSecondary = false;

    // 1: AVI, with the DV splitter behind a single interleaved output.
    if (readerReady) {
        hr = TrySplitter(graph, reader.Get(), CLSID_AviSplitterSys, u"AVI Splitter", &accepted);
        int outputs = 0;
        // Interleaved DV leaves the AVI splitter as one stream holding both picture and sound,
        // hence the test for exactly one output. A video-only AVI also has one output; there the
        // DV splitter refuses the connection, is discarded, and the AVI splitter stays accepted.
        if (SUCCEEDED(hr) && SUCCEEDED(CountOutputPins(accepted.Get(), &outputs)) && outputs == 1) {
            com::Ptr<IBaseFilter> dv;
            HRESULT dvr = AddFilterByClsid(graph, CLSID_DvSplitterSys, u"AVI DV Splitter", dv.Put());
            if (SUCCEEDED(dvr)) dvr = ConnectPins(graph, accepted.Get(), 0, dv.Get(), 0, true);
            if (SUCCEEDED(dvr)) {
                // The AVI splitter remains in the graph in front of the DV splitter; only this
                // function's reference to it is dropped.
                accepted = std::move(dv);
            } else {
                Discard(graph, dv);
            }
        }
    }
    // 2: the AVI/WAV file source reads the file itself and ends the search at once.
    if (!accepted) {
        com::Ptr<IBaseFilter> f;
        hr = AddFilterByClsid(graph, CLSID_AviWavFileSource, u"AVIFileReader", f.Put());
        if (SUCCEEDED(hr)) hr = LoadFile(f.Get(), file);
        if (SUCCEEDED(hr)) {
            // This filter opens the file by itself, so the reader would be left in the graph with
            // nothing connected to it.
            Discard(graph, reader);
            *primary = f.Detach();
            return S_OK;
        }
        Discard(graph, f);
    }
    // 3 to 8: splitters fed by the reader.
    static const struct {
        const GUID* clsid;
        const char16_t* name;
    } kSplitters[] = {
        {&CLSID_Mpeg1SplitterSys, u"MPEG1 Splitter"},
        {&CLSID_Mpeg2SplitterSys, u"MPEG2 Splitter"},
        {&outside::CLSID_MpegSplitter, outside::kMpegSplitterName},
        {&outside::CLSID_MpegTsSplitter, outside::kMpegTsSplitterName},
        {&CLSID_WAVEParser, u"WAVE Parser"},
        {&CLSID_Ac3ParserSys, u"AC3 Parser"},
    };
    // The order decides which splitter wins when several would take the file. TrySplitter removes
    // each refused one, so every round starts with the reader unconnected.
    for (const auto& s : kSplitters) {
        if (accepted) break;
        hr = TrySplitter(graph, reader.Get(), *s.clsid, s.name, &accepted);
    }
    // 9: the outside parser reads the file itself.
    com::Ptr<IBaseFilter> parser;
    if (!accepted) {
        Discard(graph, reader);
        hr = AddFilterByClsid(graph, outside::CLSID_QuicktimeParser, outside::kQuicktimeParserName, parser.Put());
        if (SUCCEEDED(hr)) hr = LoadFile(parser.Get(), file);
        int outputs = 0;
        if (SUCCEEDED(hr)) hr = CountOutputPins(parser.Get(), &outputs);
        if (SUCCEEDED(hr)) accepted = std::move(parser);
    }
    // 10: whatever the system itself would play the file with.
    if (!accepted) {
        // Non-empty only if step 9 created the parser but failed afterwards; on success it was
        // moved into `accepted`.
        Discard(graph, parser);
        Discard(graph, reader);
        hr = AutomaticAttempt(graph, file, &accepted, &second, &videoOnSecondary);
        if (FAILED(hr)) {
            // A file the reader could not open is not of a kind nothing reads.
            NoteFailureCause(readerReady ? "no reader for this file" : ResultCause(readerResult));
            return hr;
        }
    }

    // Callers get the filter carrying the video as primary. If the probe found video only behind
    // the source's second output, the two change places here, before the references are handed
    // over.
    if (second && videoOnSecondary) accepted.Swap(second);
    *primary = accepted.Detach();
    *secondary = second.Detach();
    reader.Reset();
    ChooseAudioStream(*primary, file, window);
    return S_OK;
}
