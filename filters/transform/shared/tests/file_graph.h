// A filter graph on a file as a player builds it: the platform's reader on the file, the filter under test
// made through COM, IGraphBuilder::Connect between the two (which brings in the platform's splitter by
// itself), and a sink on the filter's output that keeps every byte and counts the pictures.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "filters/transform/shared/tests/page_rig.h"
#include "outside/filters/tests/graph_fixture.h"
#include "platform/com/objbase.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/strings.h"

namespace filegraph {

class FileGraph {
public:
    // Registers the platform's filters (the reader, the graph, the splitters) and `library` (a file of the
    // build's bin folder) in the test's registry, once per test program.
    explicit FileGraph(const char* library) {
        CoInitialize(nullptr);
        static std::set<std::string> registered;
        for (const char* file : {"quartz.so", "qmedia.so", library}) {
            if (registered.insert(file).second) pagerig::Regsvr(file, false);
        }
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         reinterpret_cast<void**>(&graph));
        EXPECT_NE(graph, nullptr);
        sink = new filter_test::Capture();
        sink->AddRef();
        sink->gapless = false;
    }
    ~FileGraph() {
        if (graph) {
            IMediaControl* control = nullptr;
            if (graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)) == S_OK) {
                control->Stop();
                control->Release();
            }
            graph->Release();
        }
        if (filter) filter->Release();
        if (reader) reader->Release();
        sink->Release();
        CoUninitialize();
    }
    FileGraph(const FileGraph&) = delete;
    FileGraph& operator=(const FileGraph&) = delete;

    // The reader on `path` and the filter of class `clsid`, joined by the graph; its answer.
    HRESULT Open(const std::string& path, const CLSID& clsid) {
        if (!graph) return E_FAIL;
        HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      reinterpret_cast<void**>(&reader));
        if (FAILED(hr)) return hr;
        IFileSourceFilter* source = nullptr;
        reader->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&source));
        hr = source ? source->Load(win32::Utf8ToWide(path).c_str(), nullptr) : E_NOINTERFACE;
        if (source) source->Release();
        if (FAILED(hr)) return hr;
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
        if (FAILED(hr)) return hr;
        graph->AddFilter(reader, u"Reader");
        graph->AddFilter(filter, u"Filter");
        graph->AddFilter(sink, u"Pictures");
        return graph->Connect(PinOf(reader, PINDIR_OUTPUT), PinOf(filter, PINDIR_INPUT));
    }
    // The names of the filters in the graph.
    std::vector<std::u16string> Names() const {
        std::vector<std::u16string> names;
        IEnumFilters* e = nullptr;
        graph->EnumFilters(&e);
        for (IBaseFilter* f = nullptr; e && e->Next(1, &f, nullptr) == S_OK; f->Release()) {
            FILTER_INFO info{};
            f->QueryFilterInfo(&info);
            names.emplace_back(info.achName);
            if (info.pGraph) info.pGraph->Release();
        }
        if (e) e->Release();
        return names;
    }
    // The filter's output to the sink with exactly `mt`.
    HRESULT ConnectOutput(const AM_MEDIA_TYPE& mt) {
        return graph->ConnectDirect(PinOf(filter, PINDIR_OUTPUT), sink->GetPin(0), &mt);
    }
    // The filter's output type at `position` of its offer.
    CMediaType Offered(int position) {
        CMediaType mt;
        IEnumMediaTypes* e = nullptr;
        AM_MEDIA_TYPE* t = nullptr;
        IPin* out = PinOf(filter, PINDIR_OUTPUT);
        if (out && out->EnumMediaTypes(&e) == S_OK && e->Skip(ULONG(position)) == S_OK && e->Next(1, &t, nullptr) == S_OK) {
            mt = *t;
            DeleteMediaType(t);
        }
        if (e) e->Release();
        return mt;
    }
    // Runs the graph until it ends (within a minute): the event that ended it.
    LONG Run() {
        IMediaControl* control = nullptr;
        IMediaEvent* events = nullptr;
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
        LONG code = 0;
        if (control && events && control->Run() >= 0) {
            if (events->WaitForCompletion(60000, &code) != S_OK) code = -1;
            control->Stop();
        }
        if (events) events->Release();
        if (control) control->Release();
        return code;
    }

    static IPin* PinOf(IBaseFilter* f, PIN_DIRECTION dir) {
        IEnumPins* e = nullptr;
        IPin* found = nullptr;
        f->EnumPins(&e);
        for (IPin* p = nullptr; !found && e && e->Next(1, &p, nullptr) == S_OK; p->Release()) {
            PIN_DIRECTION d;
            p->QueryDirection(&d);
            if (d == dir) found = p;
        }
        if (e) e->Release();
        return found;  // the filter keeps it alive
    }

    IGraphBuilder* graph = nullptr;
    IBaseFilter* reader = nullptr;
    IBaseFilter* filter = nullptr;
    filter_test::Capture* sink = nullptr;
};

}  // namespace filegraph
