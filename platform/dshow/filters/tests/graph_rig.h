// The graph the filter tests build: a filter graph with its control and events, filters added to it and
// owned by the test (each freed with the graph), the platform's reader on a file, and pins by direction.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dshow/fgmgr.h"
#include "platform/dshow/filters/asyncrdr.h"
#include "platform/dshow/filters/tests/filter_test_util.h"

namespace filter_test {

class GraphRig : public ::testing::Test {
protected:
    void SetUp() override {
        graph = Create<IGraphBuilder>(CFilterGraph::CreateInstance, IID_IGraphBuilder);
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
    }
    void TearDown() override {
        control->Stop();
        events->Release();
        control->Release();
        EXPECT_EQ(graph->Release(), 0u);
        for (IBaseFilter* f : owned) EXPECT_EQ(f->Release(), 0u) << "filters are freed with the graph";
    }
    IBaseFilter* Add(IBaseFilter* f, const char16_t* name) {
        owned.push_back(f);
        EXPECT_TRUE(SUCCEEDED(graph->AddFilter(f, name)));
        return f;
    }
    // The platform's reader on a file; the load must succeed unless `loadResult` takes its answer.
    IBaseFilter* Reader(const std::string& path, HRESULT* loadResult = nullptr) {
        IBaseFilter* reader = Add(Create<IBaseFilter>(CAsyncReader::CreateInstance, IID_IBaseFilter), u"Reader");
        IFileSourceFilter* fs = nullptr;
        reader->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fs));
        const HRESULT hr = fs->Load(Wide(path).c_str(), nullptr);
        if (loadResult) {
            *loadResult = hr;
        } else {
            EXPECT_EQ(hr, S_OK) << path;
        }
        fs->Release();
        return reader;
    }
    static IPin* Pin(IBaseFilter* f, PIN_DIRECTION dir) {
        IEnumPins* e = nullptr;
        f->EnumPins(&e);
        IPin* pin = nullptr;
        IPin* found = nullptr;
        while (!found && e->Next(1, &pin, nullptr) == S_OK) {
            PIN_DIRECTION d;
            pin->QueryDirection(&d);
            if (d == dir) {
                found = pin;
            } else {
                pin->Release();
            }
        }
        e->Release();
        if (found) found->Release();  // the filter keeps it alive
        return found;
    }
    // The output pins in order, and the first whose first type has the given major type.
    static std::vector<IPin*> Outputs(IBaseFilter* f) {
        std::vector<IPin*> outputs;
        IEnumPins* e = nullptr;
        f->EnumPins(&e);
        for (IPin* p = nullptr; e->Next(1, &p, nullptr) == S_OK; p->Release()) {
            PIN_DIRECTION d;
            p->QueryDirection(&d);
            if (d == PINDIR_OUTPUT) outputs.push_back(p);  // the filter keeps it alive
        }
        e->Release();
        return outputs;
    }
    static IPin* Output(IBaseFilter* f, const GUID& major) {
        for (IPin* pin : Outputs(f)) {
            IEnumMediaTypes* types = nullptr;
            AM_MEDIA_TYPE* t = nullptr;
            const bool match = pin->EnumMediaTypes(&types) == S_OK && types->Next(1, &t, nullptr) == S_OK &&
                               IsEqualGUID(t->majortype, major);
            if (t) DeleteMediaType(t);
            if (types) types->Release();
            if (match) return pin;
        }
        return nullptr;
    }
    // The next event's code (and its first parameter where asked for).
    LONG WaitEvent(LONG_PTR* p1 = nullptr) {
        LONG code = 0;
        LONG_PTR a = 0, b = 0;
        EXPECT_EQ(events->GetEvent(&code, &a, &b, -1), S_OK);
        if (p1) *p1 = a;
        return code;
    }
    void RemoveAll() {
        control->Stop();
        for (IBaseFilter* f : owned) graph->RemoveFilter(f);
    }
    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IMediaEventEx* events = nullptr;
    std::vector<IBaseFilter*> owned;
};

}  // namespace filter_test
