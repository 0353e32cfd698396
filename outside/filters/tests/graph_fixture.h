// The graph the filter tests build: a filter graph with its control and events, filters added and owned by the
// test, the platform's reader on a file, pins by direction, and a sink that keeps what it receives.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/dshow/fgmgr.h"
#include "platform/dshow/filters/asyncrdr.h"
#include "platform/dshow/filters/sinks.h"
#include "platform/dshow/filters/tests/filter_test_util.h"
#include "testing/media.h"

namespace filter_test {

MIVO_GUID(CLSID_Capture, 0x1A2B3C70, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x70);

// A sink that keeps every byte it receives and checks that the time line has no gaps.
class Capture final : public CSinkFilter {
public:
    Capture() : CSinkFilter("Capture", nullptr, CLSID_Capture, u"In") {}
    HRESULT Consume(IMediaSample* s) override {
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::lock_guard<std::mutex> l(m);
        bytes.insert(bytes.end(), p, p + s->GetActualDataLength());
        REFERENCE_TIME a = 0, b = 0;
        const bool timed = s->GetTime(&a, &b) == S_OK;
        if (timed) starts.push_back(a);
        if (gapless && timed) {
            if (samples > 0) {
                EXPECT_EQ(a, lastStop) << "samples follow each other without gaps";
            }
            lastStop = b;
        }
        ++samples;
        syncPoints += s->IsSyncPoint() == S_OK;
        return S_OK;
    }
    const CMediaType& Type() { return m_input.CurrentMediaType(); }
    std::mutex m;
    std::vector<BYTE> bytes;
    REFERENCE_TIME lastStop = 0;
    int samples = 0;
    int syncPoints = 0;
    std::vector<REFERENCE_TIME> starts;  // of the samples that carry times
    bool gapless = true;  // times taken from a container's time stamps need not meet exactly
};

class GraphFixture : public ::testing::Test {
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
    IBaseFilter* Reader(const std::string& path) {
        IBaseFilter* reader = Add(Create<IBaseFilter>(CAsyncReader::CreateInstance, IID_IBaseFilter), u"Reader");
        IFileSourceFilter* fs = nullptr;
        reader->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fs));
        EXPECT_EQ(fs->Load(Wide(path).c_str(), nullptr), S_OK) << path;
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
    LONG WaitEvent() {
        LONG code = 0;
        LONG_PTR a = 0, b = 0;
        EXPECT_EQ(events->GetEvent(&code, &a, &b, -1), S_OK);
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

// Friendly names of what a moniker enumerator shows.
inline std::vector<std::u16string> Names(IEnumMoniker* e) {
    std::vector<std::u16string> names;
    for (IMoniker* m = nullptr; e && e->Next(1, &m, nullptr) == S_OK; m->Release()) {
        IPropertyBag* bag = nullptr;
        VARIANT v;
        VariantInit(&v);
        if (m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)) == S_OK &&
            bag->Read(u"FriendlyName", &v, nullptr) == S_OK) {
            names.push_back(v.bstrVal);
        }
        VariantClear(&v);
        if (bag) bag->Release();
    }
    if (e) e->Release();
    return names;
}

// What ffprobe prints as key=value lines, by key, in order: as text, and as numbers (for numeric keys).
inline std::map<std::string, std::vector<std::string>> ProbeText(const std::string& args) {
    const auto r = mivo::testing::Run("ffprobe -v error -of default=nw=1 " + args);
    EXPECT_EQ(r.exitCode, 0) << args << "\n" << r.output;
    std::map<std::string, std::vector<std::string>> values;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && line.compare(eq + 1, std::string::npos, "N/A") != 0) {
            values[line.substr(0, eq)].push_back(line.substr(eq + 1));
        }
    }
    return values;
}
inline std::map<std::string, std::vector<double>> Probe(const std::string& args) {
    std::map<std::string, std::vector<double>> values;
    for (const auto& [key, texts] : ProbeText(args)) {
        for (const std::string& t : texts) values[key].push_back(std::stod(t));
    }
    return values;
}

}  // namespace filter_test
