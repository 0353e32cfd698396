// Registration with regsvr, the filter mapper, the device enumerator, the registered-filter collection,
// intelligent connection through registered filters and RenderFile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "platform/com/objbase.h"
#include "platform/com/oleauto.h"
#include "platform/dshow/fgmgr.h"
#include "platform/dshow/fmapper.h"
#include "platform/dshow/tests/test_filters.h"
#include "testing/media.h"

namespace mt = mivo::testing;
using namespace dstest;

namespace {

// Checks registration from end to end: two libraries are registered through the regsvr program,
// then their filters are looked for through the mapper, the device enumerator, the graph's filter
// collection, Connect and RenderFile. The registry is shared state that the tests change, so a
// test that unregisters the test library registers it again before it ends, and the entry added to
// a category of its own is removed. Each graph's last Release must return 0, which shows that no
// reference to it was left behind.
MIVO_GUID(CLSID_EmptyCategory, 0x1A2B3C40, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40);

using mivo::testing::BinPath;

// The test library sits beside this program; the system library in bin/.
std::string Library(const std::string& name) {
    if (name == "quartz.so") return BinPath(name);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink writes no terminating zero, so the length it returns bounds the string. If it
    // fails, "./x" is cut at its last slash to ".", and the library is then looked for in the
    // working directory.
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./x");
    return dir.substr(0, dir.find_last_of('/')) + "/" + name;
}

// The library is named by its file name and quoted so that a path with spaces stays one argument.
// An ASSERT here returns from this function alone: the calling test carries on with the failure
// recorded.
void Regsvr(const std::string& library, bool unregister = false) {
    const auto r = mt::Run("'" + BinPath("regsvr") + "' " + (unregister ? "-u " : "") + "'" + Library(library) + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// Reads the enumerator to its end but does not release it, so the caller still has to, and must
// ask for a new one to list the entries again. A null enumerator, which an empty category gives,
// yields an empty list.
std::vector<std::u16string> Names(IEnumMoniker* e) {
    std::vector<std::u16string> names;
    if (!e) return names;
    IMoniker* m = nullptr;
    while (e->Next(1, &m, nullptr) == S_OK) {
        IPropertyBag* bag = nullptr;
        EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
        VARIANT v;
        VariantInit(&v);
        EXPECT_EQ(bag->Read(u"FriendlyName", &v, nullptr), S_OK);
        // The push copies the text into a string of its own, so VariantClear can free the BSTR
        // right after it.
        names.push_back(v.bstrVal);
        VariantClear(&v);
        bag->Release();
        m->Release();
    }
    return names;
}

bool Contains(const std::vector<std::u16string>& v, const std::u16string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

class Registration : public ::testing::Test {
protected:
    // Runs once before the tests of this suite. COM has to be initialised on this thread before a
    // test calls CoCreateInstance.
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        Regsvr("quartz.so");
        Regsvr("dshow_test_filters.so");
    }
    // Balances CoInitialize and nothing more: both libraries stay registered after the suite has
    // ended.
    static void TearDownTestSuite() { CoUninitialize(); }
};

// Follows the test library's entries through each way of finding them. The order matters: the
// listing, the matching and the creation by name need the entries present, so the library is
// unregistered near the end and then put back.
TEST_F(Registration, RegisteredFiltersAreFoundEverywhereUntilUnregistered) {
    IFilterMapper2* mapper = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               reinterpret_cast<void**>(&mapper)),
              S_OK);
    // The registry outlives a run: start without the entry this test adds below.
    mapper->UnregisterFilter(&CLSID_EmptyCategory, nullptr, CLSID_TestSink);
    // Matching by input type, highest merit first, "do not use" left out above its merit.
    const GUID pcm[2] = {MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
    IEnumMoniker* e = nullptr;
    // The count of 1 means one pair of major type and subtype, so it covers both GUIDs in pcm. The
    // merit given is the lowest accepted; one above MERIT_DO_NOT_USE leaves out filters registered
    // with exactly that merit.
    ASSERT_EQ(mapper->EnumMatchingFilters(&e, 0, FALSE, MERIT_DO_NOT_USE + 1, TRUE, 1, pcm, nullptr, nullptr, FALSE,
                                          FALSE, 0, nullptr, nullptr, nullptr),
              S_OK);
    std::vector<std::u16string> names = Names(e);
    e->Release();
    // Guards the index below: without it an empty list would be read out of bounds instead of
    // failing the test.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], u"Test Refuser");
    EXPECT_TRUE(Contains(names, u"Test Resizer"));
    EXPECT_FALSE(Contains(names, u"Test Forbidden"));
    // The same question with a merit floor of 0 must bring up the filter that was missing before,
    // which shows that merit kept it out and not its type.
    ASSERT_EQ(mapper->EnumMatchingFilters(&e, 0, FALSE, 0, TRUE, 1, pcm, nullptr, nullptr, FALSE, FALSE, 0, nullptr,
                                          nullptr, nullptr),
              S_OK);
    EXPECT_TRUE(Contains(Names(e), u"Test Forbidden"));
    e->Release();

    // The device enumerator shows the category with the filters' names; binding creates the filter.
    ICreateDevEnum* devenum = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                               reinterpret_cast<void**>(&devenum)),
              S_OK);
    ASSERT_EQ(devenum->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &e, 0), S_OK);
    names = Names(e);
    e->Release();
    for (const char16_t* n : {u"Test Resizer", u"Test Refuser", u"Test Forbidden", u"Wave Parser", u"File writer"}) {
        EXPECT_TRUE(Contains(names, n));
    }
    // An empty category answers S_FALSE with a null enumerator. S_FALSE is a success code, so a
    // caller has to compare with S_OK before it uses the pointer.
    EXPECT_EQ(devenum->CreateClassEnumerator(CLSID_EmptyCategory, &e, 0), S_FALSE);
    EXPECT_EQ(e, nullptr);

    // A category of its own, with a value a filter keeps in its property bag.
    ASSERT_EQ(mapper->CreateCategory(CLSID_EmptyCategory, MERIT_NORMAL, u"Own Category"), S_OK);
    // Zeroed first, so the entry is registered without a pin list. That is enough here, because it
    // is looked up by its category and not by media type.
    REGFILTER2 rf2{};
    rf2.dwVersion = 1;
    rf2.dwMerit = MERIT_NORMAL;
    IMoniker* entry = nullptr;
    ASSERT_EQ(mapper->RegisterFilter(CLSID_TestSink, u"Own Entry", &entry, &CLSID_EmptyCategory, nullptr, &rf2), S_OK);
    IPropertyBag* bag = nullptr;
    ASSERT_EQ(entry->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 48000;
    ASSERT_EQ(bag->Write(u"DstFrquency", &v), S_OK);
    bag->Release();
    entry->Release();
    // The value is read back through a moniker from a new enumeration, not through the one that
    // wrote it, so it must have reached the stored entry.
    ASSERT_EQ(devenum->CreateClassEnumerator(CLSID_EmptyCategory, &e, 0), S_OK);
    IMoniker* m = nullptr;
    ASSERT_EQ(e->Next(1, &m, nullptr), S_OK);
    e->Release();
    ASSERT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
    VariantInit(&v);
    ASSERT_EQ(bag->Read(u"DstFrquency", &v, nullptr), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 48000);
    bag->Release();
    m->Release();
    // Taking the entry out makes the category empty again, which the S_FALSE below confirms, and
    // leaves nothing behind for the next run.
    EXPECT_EQ(mapper->UnregisterFilter(&CLSID_EmptyCategory, nullptr, CLSID_TestSink), S_OK);
    EXPECT_EQ(devenum->CreateClassEnumerator(CLSID_EmptyCategory, &e, 0), S_FALSE);

    // The registered-filter collection creates a filter by its name into a graph.
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    IMediaControl* control = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    IDispatch* disp = nullptr;
    ASSERT_EQ(control->get_RegFilterCollection(&disp), S_OK);
    IAMCollection* collection = nullptr;
    ASSERT_EQ(disp->QueryInterface(IID_IAMCollection, reinterpret_cast<void**>(&collection)), S_OK);
    disp->Release();
    LONG count = 0;
    collection->get_Count(&count);
    bool created = false;
    // The collection is indexed from 0 and searched by name, since the position of an entry
    // depends on what else is registered. The loop stops after the first match, so one filter is
    // created.
    for (LONG i = 0; i < count && !created; ++i) {
        IUnknown* item = nullptr;
        ASSERT_EQ(collection->Item(i, &item), S_OK);
        IRegFilterInfo* info = nullptr;
        ASSERT_EQ(item->QueryInterface(IID_IRegFilterInfo, reinterpret_cast<void**>(&info)), S_OK);
        item->Release();
        BSTR name = nullptr;
        info->get_Name(&name);
        if (std::u16string(name) == u"Test Resizer") {
            IDispatch* fi = nullptr;
            // Filter creates the registered filter and puts it into the graph the collection came
            // from; what comes back describes that filter.
            ASSERT_EQ(info->Filter(&fi), S_OK);
            IFilterInfo* filterInfo = nullptr;
            ASSERT_EQ(fi->QueryInterface(IID_IFilterInfo, reinterpret_cast<void**>(&filterInfo)), S_OK);
            IUnknown* unk = nullptr;
            ASSERT_EQ(filterInfo->get_Filter(&unk), S_OK);
            // The references taken here are all given back. The graph holds its own, so the filter
            // can still be found by name below.
            unk->Release();
            filterInfo->Release();
            fi->Release();
            created = true;
        }
        SysFreeString(name);
        info->Release();
    }
    EXPECT_TRUE(created);
    collection->Release();
    IBaseFilter* found = nullptr;
    EXPECT_EQ(graph->FindFilterByName(u"Test Resizer", &found), S_OK);
    if (found) found->Release();
    control->Release();
    EXPECT_EQ(graph->Release(), 0u);

    // Unregistering removes exactly the library's entries.
    Regsvr("dshow_test_filters.so", true);
    ASSERT_EQ(devenum->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &e, 0), S_OK);
    names = Names(e);
    e->Release();
    EXPECT_FALSE(Contains(names, u"Test Resizer"));
    EXPECT_TRUE(Contains(names, u"Wave Parser"));
    IBaseFilter* gone = nullptr;
    // The class registration must be gone as well as the category entry, so creating the filter by
    // its class id fails too.
    EXPECT_EQ(CoCreateInstance(CLSID_TestTransform, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&gone)),
              REGDB_E_CLASSNOTREG);
    // Registers the library again, because the other tests of the suite count on its filters.
    Regsvr("dshow_test_filters.so");
    devenum->Release();
    mapper->Release();
}

TEST_F(Registration, IntelligentConnectionPicksTheBestWorkingFilter) {
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    auto* source = new PushSource();
    auto* sink = new Sink();
    // The test keeps a reference of its own on each filter, so it can check after the graph is
    // gone that this one is the last.
    source->AddRef();
    sink->AddRef();
    // The source's own type does not meet this size, so a direct connection fails and the graph
    // has to try registered filters between the two pins. The size is checked on the connected pin
    // below.
    sink->requireSampleSize = 128;
    graph->AddFilter(source, u"Source");
    graph->AddFilter(sink, u"Sink");
    ASSERT_EQ(graph->Connect(source->GetPin(0), sink->GetPin(0)), S_OK);
    IBaseFilter* f = nullptr;
    EXPECT_EQ(graph->FindFilterByName(u"Test Resizer", &f), S_OK) << "the working candidate stays";
    if (f) f->Release();
    // This filter comes first in the mapper's order, as the test above shows, so it is tried
    // before the one that works and must not be left in the graph.
    EXPECT_EQ(graph->FindFilterByName(u"Test Refuser", &f), VFW_E_NOT_FOUND) << "the failing candidate is removed";
    EXPECT_EQ(graph->FindFilterByName(u"Test Forbidden", &f), VFW_E_NOT_FOUND);
    EXPECT_EQ(sink->Pin()->CurrentMediaType().lSampleSize, 128u);

    // When only a "do not use" filter could help, there is no connection.
    auto* other = new PushSource();
    auto* picky = new Sink();
    other->AddRef();
    picky->AddRef();
    picky->requireSampleSize = 777;
    graph->AddFilter(other, u"Other");
    graph->AddFilter(picky, u"Picky");
    EXPECT_EQ(graph->Connect(other->GetPin(0), picky->GetPin(0)), VFW_E_CANNOT_CONNECT);
    EXPECT_EQ(graph->FindFilterByName(u"Test Forbidden", &f), VFW_E_NOT_FOUND);
    // The graph goes first and drops its references to the filters; the loop then expects each
    // count to fall to 0 with the test's own Release.
    EXPECT_EQ(graph->Release(), 0u);
    for (CBaseFilter* x : {static_cast<CBaseFilter*>(source), static_cast<CBaseFilter*>(sink),
                           static_cast<CBaseFilter*>(other), static_cast<CBaseFilter*>(picky)}) {
        EXPECT_EQ(x->Release(), 0u);
    }
}

TEST_F(Registration, RenderFileBuildsReaderParserRenderer) {
    ASSERT_TRUE(mt::RequireTools({"ffmpeg"}));
    const std::string wav = mt::ScratchPath("render.wav");
    mt::MakeMedia(wav, "-f lavfi -i sine=frequency=440:sample_rate=22050 -t 0.5 -ac 2 -c:a pcm_s16le");
    // Only the system's filters: the test library's PCM transforms would take the parser's output.
    Regsvr("dshow_test_filters.so", true);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    const std::u16string file(wav.begin(), wav.end());
    ASSERT_EQ(graph->RenderFile(file.c_str(), nullptr), S_OK);
    IEnumFilters* e = nullptr;
    graph->EnumFilters(&e);
    std::vector<std::u16string> names;
    IBaseFilter* f = nullptr;
    while (e->Next(1, &f, nullptr) == S_OK) {
        FILTER_INFO info{};
        f->QueryFilterInfo(&info);
        // QueryFilterInfo hands out a counted reference to the graph. If it were kept, the graph's
        // last Release at the end would not return 0.
        if (info.pGraph) info.pGraph->Release();
        names.push_back(info.achName);
        f->Release();
    }
    e->Release();
    // The source filter is named after the whole path of the file. The comparison also fixes the
    // order and rules out extra filters, such as candidates that were tried and left behind.
    const std::vector<std::u16string> want = {file, u"Wave Parser", u"Null Renderer"};
    EXPECT_EQ(names, want);
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(-1, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();

    // A file nothing can parse: a clear failure and an unchanged graph.
    const std::string junk = mt::ScratchPath("junk.bin");
    mt::WriteFileBytes(junk, std::vector<uint8_t>(1000, 0x5A));
    const std::u16string junkName(junk.begin(), junk.end());
    EXPECT_TRUE(FAILED(graph->RenderFile(junkName.c_str(), nullptr)));
    // The source had to be added before its data could be tried, so finding nothing under the
    // file's name shows that the failed call took it out again.
    EXPECT_EQ(graph->FindFilterByName(junkName.c_str(), &f), VFW_E_NOT_FOUND);
    events->Release();
    control->Release();
    EXPECT_EQ(graph->Release(), 0u);
    // Puts the test library back for the other tests of the suite.
    Regsvr("dshow_test_filters.so");
}

}  // namespace
