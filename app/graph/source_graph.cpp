// The source graph: a new graph, a reader and the first splitter that takes the file, then the audio-stream
// choice.
#include <utility>

#include "app/graph/graph.h"
#include "app/graph/graph_internal.h"
#include "app/graph/outside_filters.h"
#include "app/log.h"
#include "platform/com/objbase.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/uuids.h"

using graphutil::Addr;
using graphutil::SafeRelease;

namespace {

AudioStreamChoice g_choice;

MIVO_GUID(CLSID_AviSplitterSys, 0x1B544C20, 0xFD0B, 0x11CE, 0x8C, 0x63, 0x00, 0xAA, 0x00, 0x44, 0xB5, 0x1E);
MIVO_GUID(CLSID_DvSplitterSys, 0x4EB31670, 0x9FC6, 0x11CF, 0xAF, 0x6E, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42);
MIVO_GUID(CLSID_AviWavFileSource, 0xD3588AB0, 0x0781, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
MIVO_GUID(CLSID_Mpeg1SplitterSys, 0x336475D0, 0x942A, 0x11CE, 0xA8, 0x70, 0x00, 0xAA, 0x00, 0x2F, 0xEA, 0xB5);
MIVO_GUID(CLSID_Mpeg2SplitterSys, 0x3AE86B20, 0x7BE8, 0x11D1, 0xAB, 0xE6, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);
MIVO_GUID(CLSID_Ac3ParserSys, 0x280A3020, 0x86CF, 0x11D1, 0xAB, 0xE6, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);

constexpr DWORD kMaxStreams = 256;

HRESULT LoadFile(IBaseFilter* filter, LPCWSTR file) {
    if (!filter) return E_POINTER;
    IFileSourceFilter* source = nullptr;
    HRESULT hr = filter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&source));
    if (FAILED(hr)) return hr;
    hr = source->Load(file, nullptr);
    source->Release();
    return hr;
}

void Discard(IGraphBuilder* graph, IBaseFilter*& filter) {
    if (!filter) return;
    graph->RemoveFilter(filter);
    SafeRelease(filter);
}

// Adds a splitter behind the reader; kept only when it then shows at least one output pin.
HRESULT TrySplitter(IGraphBuilder* graph, IBaseFilter* reader, REFCLSID clsid, LPCWSTR name, IBaseFilter** accepted) {
    IBaseFilter* f = nullptr;
    HRESULT hr = AddFilterByClsid(graph, clsid, name, &f);
    if (SUCCEEDED(hr)) hr = ConnectPins(graph, reader, 0, f, 0, true);
    int outputs = 0;
    if (SUCCEEDED(hr)) hr = CountOutputPins(f, &outputs);
    if (FAILED(hr)) {
        Discard(graph, f);
        return hr;
    }
    *accepted = f;
    return hr;
}

// The filter at the far end of `filter`'s output pin `position`, with a reference; null when unconnected.
IBaseFilter* Downstream(IBaseFilter* filter, int position) {
    IPin* out = nullptr;
    if (FAILED(GetPin(filter, position, PINDIR_OUTPUT, &out))) return nullptr;
    IPin* peer = nullptr;
    IBaseFilter* result = nullptr;
    if (SUCCEEDED(out->ConnectedTo(&peer)) && peer) {
        PIN_INFO info{};
        if (SUCCEEDED(peer->QueryPinInfo(&info))) result = info.pFilter;
        peer->Release();
    }
    out->Release();
    return result;
}

// Connects `demux` output 0 to a fresh video sink: S_OK when the sink takes it. Failure to create the sink is
// the result; a refused connection is reported through `video`.
HRESULT ProbeVideo(IGraphBuilder* graph, IBaseFilter* demux, bool* video) {
    *video = false;
    IBaseFilter* sink = nullptr;
    HRESULT hr = AddFilterByClsid(graph, outside::CLSID_VideoESink, outside::kVideoSinkName, &sink);
    if (SUCCEEDED(hr)) {
        *video = SUCCEEDED(ConnectPins(graph, demux, 0, sink, 0, true));
        if (*video) RemoveDownstream(graph, demux);
    }
    Discard(graph, sink);
    return hr;
}

// The system renders the file itself; its source and one or two demultiplexers stay, stripped of what follows.
HRESULT AutomaticAttempt(IGraphBuilder* graph, LPCWSTR file, IBaseFilter** basic, IBaseFilter** secondary,
                         bool* videoOnSecondary) {
    HRESULT hr = graph->RenderFile(file, nullptr);
    IBaseFilter* source = nullptr;
    if (SUCCEEDED(hr)) hr = FindSourceFilter(graph, &source);
    if (SUCCEEDED(hr)) {
        *basic = Downstream(source, 0);
        if (!*basic) hr = VFW_E_NOT_CONNECTED;
    }
    if (SUCCEEDED(hr)) {
        RemoveDownstream(graph, *basic);
        bool video = false;
        hr = ProbeVideo(graph, *basic, &video);
        if (SUCCEEDED(hr) && video) {
            Trace("Video is on Basic-Muliplexor");
            *videoOnSecondary = false;
        }
    }
    if (SUCCEEDED(hr)) {
        *secondary = Downstream(source, 1);
        if (*secondary) {
            RemoveDownstream(graph, *secondary);
            bool video = false;
            hr = ProbeVideo(graph, *secondary, &video);
            if (SUCCEEDED(hr) && video) {
                Trace("Video is on Secondary-Muliplexor");
                *videoOnSecondary = true;
            }
        }
    }
    if (FAILED(hr)) {
        Discard(graph, *basic);
        Discard(graph, *secondary);
    }
    return hr;
}

void ChooseAudioStream(IBaseFilter* primary, LPCWSTR file, HWND window) {
    IAMStreamSelect* select = nullptr;
    if (FAILED(primary->QueryInterface(IID_IAMStreamSelect, reinterpret_cast<void**>(&select)))) return;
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
            IUnknown* object = nullptr;
            IUnknown* unk = nullptr;
            const HRESULT hr = select->Info(static_cast<LONG>(i), &mt, &flags, &lcid, &group, &name, &object, &unk);
            if (mt) DeleteMediaType(mt);
            if (name) CoTaskMemFree(name);
            SafeRelease(object);
            SafeRelease(unk);
            if (FAILED(hr)) {
                described = false;
                break;
            }
            table[i] = g_choice.langIdToLanguageCode ? g_choice.langIdToLanguageCode(lcid) : 0;
        }
        if (described) {
            LONG chosen = 0;
            if (count > 1) {
                if (g_choice.readIfoAudioLanguages) g_choice.readIfoAudioLanguages(file, static_cast<int>(count), table);
                if (g_choice.chooseAudioLanguage) chosen = g_choice.chooseAudioLanguage(window, static_cast<int>(count), table);
            }
            select->Enable(chosen, AMSTREAMSELECTENABLE_ENABLE);
        }
    }
    select->Release();
}

}  // namespace

void SetAudioStreamChoice(AudioStreamChoice choice) { g_choice = std::move(choice); }

HRESULT GetFirstMediaType(IPin* pin, AM_MEDIA_TYPE** mt) {
    if (!mt) return E_POINTER;
    *mt = nullptr;
    if (!pin) return E_POINTER;
    IEnumMediaTypes* types = nullptr;
    HRESULT hr = pin->EnumMediaTypes(&types);
    if (FAILED(hr)) return hr;
    ULONG fetched = 0;
    hr = types->Next(1, mt, &fetched);
    types->Release();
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
    IEnumFilters* filters = nullptr;
    HRESULT hr = graph->EnumFilters(&filters);
    if (FAILED(hr)) return hr;
    IBaseFilter* f = nullptr;
    while (filters->Next(1, &f, nullptr) == S_OK && f) {
        FILTER_INFO fi{};
        if (SUCCEEDED(f->QueryFilterInfo(&fi))) {
            SafeRelease(fi.pGraph);
            fi.achName[MAX_FILTER_NAME - 1] = 0;
            Trace("    Filter [%x]  '%ls'", Addr(f), fi.achName);
        }
        int inputs = 0, outputs = 0;
        CountInputPins(f, &inputs);
        CountOutputPins(f, &outputs);
        if (inputs == 0 && outputs >= 1) *source = f;  // the graph keeps it alive
        f->Release();
    }
    filters->Release();
    return *source ? S_OK : E_FAIL;
}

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
    IGraphBuilder* graph = CurrentGraph;
    IMediaEventEx* events = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events)))) {
        events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), WM_GRAPHNOTIFY, 0);
        events->SetNotifyFlags(0);
        events->Release();
    }

    // The reader, replaced by the outside reader for the streams that one serves.
    IBaseFilter* reader = nullptr;
    hr = AddFilterByClsid(graph, CLSID_AsyncReader, outside::kReaderName, &reader);
    if (SUCCEEDED(hr)) hr = LoadFile(reader, file);
    if (SUCCEEDED(hr)) {
        IPin* out = nullptr;
        AM_MEDIA_TYPE* mt = nullptr;
        if (SUCCEEDED(GetPin(reader, 0, PINDIR_OUTPUT, &out)) && SUCCEEDED(GetFirstMediaType(out, &mt)) &&
            mt->majortype == outside::MEDIATYPE_ReaderSwap) {
            Discard(graph, reader);
            if (SUCCEEDED(AddFilterByClsid(graph, outside::CLSID_ReplacementReader, outside::kReaderName, &reader))) {
                LoadFile(reader, file);
            }
        }
        if (mt) DeleteMediaType(mt);
        SafeRelease(out);
    }
    const bool readerReady = SUCCEEDED(hr);

    IBaseFilter* accepted = nullptr;
    IBaseFilter* second = nullptr;
    bool videoOnSecondary = false;

    // 1: AVI, with the DV splitter behind a single interleaved output.
    if (readerReady) {
        hr = TrySplitter(graph, reader, CLSID_AviSplitterSys, u"AVI Splitter", &accepted);
        int outputs = 0;
        if (SUCCEEDED(hr) && SUCCEEDED(CountOutputPins(accepted, &outputs)) && outputs == 1) {
            IBaseFilter* dv = nullptr;
            HRESULT dvr = AddFilterByClsid(graph, CLSID_DvSplitterSys, u"AVI DV Splitter", &dv);
            if (SUCCEEDED(dvr)) dvr = ConnectPins(graph, accepted, 0, dv, 0, true);
            if (SUCCEEDED(dvr)) {
                SafeRelease(accepted);
                accepted = dv;
            } else {
                Discard(graph, dv);
            }
        }
    }
    // 2: the AVI/WAV file source reads the file itself and ends the search at once.
    if (!accepted) {
        IBaseFilter* f = nullptr;
        hr = AddFilterByClsid(graph, CLSID_AviWavFileSource, u"AVIFileReader", &f);
        if (SUCCEEDED(hr)) hr = LoadFile(f, file);
        if (SUCCEEDED(hr)) {
            if (reader) Discard(graph, reader);
            *primary = f;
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
    for (const auto& s : kSplitters) {
        if (accepted) break;
        hr = TrySplitter(graph, reader, *s.clsid, s.name, &accepted);
    }
    // 9: the outside parser reads the file itself.
    IBaseFilter* parser = nullptr;
    if (!accepted) {
        Discard(graph, reader);
        hr = AddFilterByClsid(graph, outside::CLSID_QuicktimeParser, outside::kQuicktimeParserName, &parser);
        if (SUCCEEDED(hr)) hr = LoadFile(parser, file);
        int outputs = 0;
        if (SUCCEEDED(hr)) hr = CountOutputPins(parser, &outputs);
        if (SUCCEEDED(hr)) {
            accepted = parser;
            parser = nullptr;
        }
    }
    // 10: whatever the system itself would play the file with.
    if (!accepted) {
        Discard(graph, parser);
        Discard(graph, reader);
        IBaseFilter* basic = nullptr;
        hr = AutomaticAttempt(graph, file, &basic, &second, &videoOnSecondary);
        if (FAILED(hr)) return hr;
        accepted = basic;
    }

    if (second && videoOnSecondary) std::swap(accepted, second);
    *primary = accepted;
    *secondary = second;
    SafeRelease(reader);
    ChooseAudioStream(*primary, file, window);
    return S_OK;
}
