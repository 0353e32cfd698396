// Graph routines, the source graph's splitter choice and stream choice, graph control and the duration
// search, on graphs of small test filters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "app/graph/graph.h"
#include "app/graph/tests/graph_test_util.h"
#include "app/graph/tests/test_graph_filters.h"
#include "platform/com/objbase.h"
#include "platform/com/objidl.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/kernel.h"
#include "platform/win32/registry.h"

using namespace graphtest;
namespace mt = mivo::testing;

namespace {

// This id must stay unregistered: FiltersByClassIdAndByRegisteredName expects creation from it to
// fail with REGDB_E_CLASSNOTREG.
MIVO_GUID(CLSID_Nowhere, 0x6A7B8C7F, 0x0000, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F);

// Runs once for the whole program, before the first test. COM has to be initialised on this thread
// before a fixture calls CoCreateInstance, and the classes have to be in the registry before a
// test asks for one. A fatal failure recorded here, such as regsvr ending with a nonzero code,
// makes gtest skip the tests.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        CoInitialize(nullptr);
        // The test library first: the system library then takes back the reader's class.
        Regsvr(BesideTests("app_graph_test_filters.so"));
        // Registering a class again overwrites its server path. ReaderSwap later reads that path
        // for the reader and restores it as the system library's, so the test library must not
        // come last.
        for (const char* library : {"quartz.so", "oxelAudio.so", "SampleRater.so"}) Regsvr(Bin(library));
    }
    void TearDown() override { CoUninitialize(); }
};
// The initialiser is there for its side effect: it registers the environment while statics are
// being set up, before the tests are run. gtest takes ownership of the object and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// A graph of boxes; the graph holds the boxes, the fixture one more reference each until TearDown.
class GraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph)),
                  S_OK);
        // Tests compare the log's full list of lines, so whatever was traced while the graph was
        // being created has to go first.
        ClearLog();
    }
    // The order matters. Removing the boxes makes the graph give up its references; the graph's
    // own count must then reach zero, which shows that the routine under test leaked no graph
    // interface; last, each box must be down to the fixture's reference. A box that the test
    // already had removed is passed to RemoveFilter again, and that result is ignored.
    void TearDown() override {
        for (IBaseFilter* f : boxes) graph->RemoveFilter(f);
        EXPECT_EQ(graph->Release(), 0u);
        for (IBaseFilter* f : boxes) EXPECT_EQ(f->Release(), 0u);
    }
    // A new box starts with a count of zero, so the AddRef here is the fixture's own reference. It
    // keeps the box alive after a routine has taken it out of the graph, which lets a test still
    // ask it about its pins and its graph.
    template <class T>
    T* Add(T* box, const char16_t* name) {
        box->AddRef();
        boxes.push_back(box);
        EXPECT_EQ(graph->AddFilter(box, name), S_OK);
        return box;
    }
    Box* AddBox(const std::string& layout, const char16_t* name) { return Add(new Box(layout), name); }
    // Asks the filter rather than the graph: pGraph is null once the filter has left.
    // QueryFilterInfo hands out a reference to the graph, and without the Release the zero count
    // expected in TearDown would not be reached.
    bool InGraph(IBaseFilter* f) {
        FILTER_INFO fi{};
        f->QueryFilterInfo(&fi);
        const bool in = fi.pGraph != nullptr;
        if (fi.pGraph) fi.pGraph->Release();
        return in;
    }
    // ConnectedTo returns the peer with a reference, which is dropped at once because just the
    // fact of a connection is wanted.
    static bool Connected(IPin* pin) {
        IPin* peer = nullptr;
        if (pin->ConnectedTo(&peer) != S_OK) return false;
        peer->Release();
        return true;
    }
    IGraphBuilder* graph = nullptr;
    std::vector<IBaseFilter*> boxes;
};

// A position counts within one direction, not over all pins. The layout "IOIO" gives pins 0 to 3
// as In0, Out0, In1, Out1, so input position 1 is pin 2 and output position 1 is pin 3. Output
// position 2 and a negative position match nothing.
TEST_F(GraphTest, GetPinCountsEachDirectionSeparately) {
    Box* box = AddBox("IOIO", u"Box");
    const struct {
        int position;
        PIN_DIRECTION dir;
        int pinIndex;  // -1: no such pin
    } cases[] = {
        {0, PINDIR_INPUT, 0}, {1, PINDIR_INPUT, 2}, {0, PINDIR_OUTPUT, 1},
        {1, PINDIR_OUTPUT, 3}, {2, PINDIR_OUTPUT, -1}, {-1, PINDIR_INPUT, -1},
    };
    for (const auto& c : cases) {
        // The bogus start value is never followed; it shows that GetPin itself sets the pointer to
        // null when it fails.
        IPin* pin = reinterpret_cast<IPin*>(0x1);
        const HRESULT hr = GetPin(box, c.position, c.dir, &pin);
        if (c.pinIndex < 0) {
            EXPECT_EQ(hr, E_FAIL) << c.position;
            EXPECT_EQ(pin, nullptr);
        } else {
            ASSERT_EQ(hr, S_OK) << c.position;
            EXPECT_EQ(pin, box->Pin(c.pinIndex));
            pin->Release();
        }
    }
    IPin* pin = nullptr;
    EXPECT_EQ(GetPin(nullptr, 0, PINDIR_INPUT, &pin), E_FAIL);

    int n = -1;
    EXPECT_EQ(CountInputPins(box, &n), S_OK);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(CountOutputPins(box, &n), S_OK);
    EXPECT_EQ(n, 2);
    Box* renderer = AddBox("I", u"Renderer");
    // A filter with no pin of the asked direction gives E_NOTIMPL and still writes the count. n
    // held 2 from the call before, so the 0 must come from this one; a caller can't treat the
    // failure code as "count untouched".
    EXPECT_EQ(CountOutputPins(renderer, &n), E_NOTIMPL);
    EXPECT_EQ(n, 0);

    IPin* named = nullptr;
    // Names are numbered per direction as well: "In1" is the second input, pin 2 of the box. The
    // lookup is case sensitive, so "in1" finds nothing and clears the pointer.
    ASSERT_EQ(FindPinByName(box, u"In1", &named), S_OK);
    EXPECT_EQ(named, box->Pin(2));
    named->Release();
    EXPECT_EQ(FindPinByName(box, u"in1", &named), E_NOTIMPL);
    EXPECT_EQ(named, nullptr);
}

TEST_F(GraphTest, ConnectAndDisconnectPins) {
    Box* up = AddBox("OO", u"Up");
    Box* down = AddBox("II", u"Down");
    // A missing output is found before the downstream filter is looked at: nothing gets connected.
    EXPECT_EQ(ConnectPins(graph, up, 2, down, 0, true), E_FAIL);
    EXPECT_FALSE(Connected(down->Pin(0)));
    // The reverse case: output 0 exists and input 5 does not. The output that was already found
    // must be left unconnected.
    EXPECT_EQ(ConnectPins(graph, up, 0, down, 5, true), E_FAIL);
    EXPECT_FALSE(Connected(up->Pin(0)));

    ASSERT_EQ(ConnectPins(graph, up, 1, down, 1, true), S_OK);
    EXPECT_TRUE(Connected(up->Pin(1)));
    EXPECT_TRUE(Connected(down->Pin(1)));
    // Both values of the last argument are tried, and either one joins two boxes that accept each
    // other.
    ASSERT_EQ(ConnectPins(graph, up, 0, down, 0, false), S_OK);
    EXPECT_TRUE(Connected(down->Pin(0)));

    // Undoes just the named pair. The connection between output 0 and input 0, made above, must
    // survive.
    EXPECT_EQ(DisconnectPins(graph, up, 1, down, 1), S_OK);
    EXPECT_FALSE(Connected(up->Pin(1)));
    EXPECT_FALSE(Connected(down->Pin(1)));
    EXPECT_TRUE(Connected(down->Pin(0)));
}

// The input at the given position decides whether a filter stays. "Used" stays although its output
// leads nowhere, "Unused" goes because nothing feeds it, and "NoInput" goes because it has no
// input at position 0 at all. A null filter counts as nothing to do and gives S_OK, while a null
// graph is an error.
TEST_F(GraphTest, RemoveIfUnconnected) {
    Box* source = AddBox("O", u"Source");
    Box* used = AddBox("IO", u"Used");
    Box* unused = AddBox("IO", u"Unused");
    Box* noInput = AddBox("O", u"NoInput");
    ASSERT_EQ(ConnectPins(graph, source, 0, used, 0, true), S_OK);

    EXPECT_EQ(RemoveIfUnconnected(nullptr, used, 0), E_POINTER);
    EXPECT_EQ(RemoveIfUnconnected(graph, nullptr, 0), S_OK);
    EXPECT_EQ(RemoveIfUnconnected(graph, used, 0), S_OK);
    RemoveIfUnconnected(graph, unused, 0);
    RemoveIfUnconnected(graph, noInput, 0);
    EXPECT_TRUE(InGraph(used));
    EXPECT_FALSE(InGraph(unused));
    EXPECT_FALSE(InGraph(noInput));
    EXPECT_TRUE(InGraph(source));
}

// The chain is feeder, source, splitter and then two ends. Starting at the source, what hangs on
// its outputs goes, across both branches of the splitter, while its input side is untouched. The
// source has the layout "IO", so pin 0 is the input that stays connected and pin 1 the output that
// is freed.
TEST_F(GraphTest, RemoveDownstreamKeepsTheFilterAndWhatFeedsIt) {
    Box* feeder = AddBox("O", u"Feeder");
    Box* source = AddBox("IO", u"Source");
    Box* splitter = AddBox("IOO", u"Splitter");
    Box* left = AddBox("I", u"Left");
    Box* right = AddBox("I", u"Right");
    ASSERT_EQ(ConnectPins(graph, feeder, 0, source, 0, true), S_OK);
    ASSERT_EQ(ConnectPins(graph, source, 0, splitter, 0, true), S_OK);
    ASSERT_EQ(ConnectPins(graph, splitter, 0, left, 0, true), S_OK);
    ASSERT_EQ(ConnectPins(graph, splitter, 1, right, 0, true), S_OK);

    RemoveDownstream(graph, source);
    EXPECT_TRUE(InGraph(feeder));
    EXPECT_TRUE(InGraph(source));
    EXPECT_TRUE(Connected(source->Pin(0)));
    EXPECT_FALSE(Connected(source->Pin(1)));
    for (Box* gone : {splitter, left, right}) {
        EXPECT_FALSE(InGraph(gone));
        // Leaving the graph is not enough: the pins of a removed box must be disconnected too.
        // Asking the removed boxes works because the fixture still holds a reference to them.
        for (int i = 0; i < gone->GetPinCount(); ++i) EXPECT_FALSE(Connected(gone->Pin(i)));
    }
}

// A decoder's output rendered back into the splitter's second input (one that takes any connection): the loop ends
// at the splitter, which stays fed by its source.
TEST_F(GraphTest, RemoveDownstreamEndsAtALoopBackToTheFilter) {
    Box* source = AddBox("O", u"Source");
    Box* splitter = AddBox("IIO", u"Splitter");
    Box* decoder = AddBox("IO", u"Decoder");
    ASSERT_EQ(ConnectPins(graph, source, 0, splitter, 0, true), S_OK);
    ASSERT_EQ(ConnectPins(graph, splitter, 0, decoder, 0, true), S_OK);
    ASSERT_EQ(ConnectPins(graph, decoder, 0, splitter, 1, true), S_OK);

    RemoveDownstream(graph, splitter);
    EXPECT_TRUE(InGraph(splitter));
    // In the layout "IIO", pin 0 is the input fed by the source, pin 1 the input fed by the
    // decoder, and pin 2 the output. The walk leaves through pin 2 and comes back through pin 1,
    // so those two are freed and pin 0 keeps its connection.
    EXPECT_TRUE(Connected(splitter->Pin(0)));
    EXPECT_FALSE(Connected(splitter->Pin(1)));
    EXPECT_FALSE(Connected(splitter->Pin(2)));
    EXPECT_FALSE(InGraph(decoder));
}

// An empty graph gives the heading line alone, which NoSplitterTakesTheFile uses as its sign that
// no filter is left. With filters, they are listed in the order they were added, each followed by
// its pins, and the peer is named by address on both ends of a connection.
TEST_F(GraphTest, DumpGraphLines) {
    DumpGraph(graph);
    EXPECT_EQ(TraceLines(), std::vector<std::string>{"DumpGraph [" + Hex(graph) + "]"});

    ClearLog();
    Box* up = AddBox("O", u"Up");
    Box* down = AddBox("II", u"Down");
    ASSERT_EQ(ConnectPins(graph, up, 0, down, 1, true), S_OK);
    DumpGraph(graph);
    // The casts choose the address of the IBaseFilter part, which is the one the trace prints; the
    // address of the whole Box need not be the same. Hex cuts it to 32 bits, as the trace does.
    const std::vector<std::string> expected = {
        "DumpGraph [" + Hex(graph) + "]",
        "    Filter [" + Hex(static_cast<IBaseFilter*>(up)) + "]  'Up'",
        "          Pin [" + Hex(up->Pin(0)) + "]  'Out0' [Output]  Connected to pin [" + Hex(down->Pin(1)) + "]",
        "    Filter [" + Hex(static_cast<IBaseFilter*>(down)) + "]  'Down'",
        "          Pin [" + Hex(down->Pin(0)) + "]  'In0' [Input]",
        "          Pin [" + Hex(down->Pin(1)) + "]  'In1' [Input]  Connected to pin [" + Hex(up->Pin(0)) + "]",
    };
    EXPECT_EQ(TraceLines(), expected);
}

TEST(DumpMediaType, AudioLinesFollowTheFormatBlock) {
    // The numbers fit together: 2 channels of 16 bits make blocks of 4 bytes, and 44100 blocks of
    // 4 bytes make 176400 bytes a second.
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = 1;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = 44100;
    wfx.nAvgBytesPerSec = 176400;
    wfx.nBlockAlign = 4;
    wfx.wBitsPerSample = 16;
    wfx.cbSize = 0;
    const std::vector<std::string> head = {" ", "Not temporally compressed", "Sample size 4"};
    const std::vector<std::string> fields = {"wFormatTag 1",        "nChannels 2",   "nSamplesPerSec 44100",
                                             "nAvgBytesPerSec 176400", "nBlockAlign 4", "wBitsPerSample 16"};
    // The length of the block decides what may be read. WAVEFORMATEX takes 18 bytes and its last
    // two are cbSize, so 18 gives seven lines and 16 gives the six before cbSize. At 15 bytes the
    // sixth field is cut, and no field is printed. A subtype other than PCM gets no field lines
    // even with a full block.
    const struct {
        ULONG cbFormat;
        const GUID* subtype;
        size_t fieldLines;  // of `fields`, plus "cbSize 0" when 7
    } cases[] = {
        {18, &MEDIASUBTYPE_PCM, 7},
        {16, &MEDIASUBTYPE_PCM, 6},
        {15, &MEDIASUBTYPE_PCM, 0},
        {18, &MEDIASUBTYPE_MPEG1Packet, 0},
    };
    for (const auto& c : cases) {
        CMediaType m;
        m.SetType(&MEDIATYPE_Audio);
        m.SetSubtype(c.subtype);
        m.SetFormatType(&FORMAT_WaveFormatEx);
        m.SetFormat(reinterpret_cast<const BYTE*>(&wfx), c.cbFormat);
        m.SetSampleSize(4);
        ClearLog();
        DumpMediaType(&m);
        std::vector<std::string> expected = head;
        // `fields` holds six entries, so the index is capped there; the seventh line, cbSize, is
        // added separately for the full 18 bytes.
        for (size_t i = 0; i < c.fieldLines && i < 6; ++i) expected.push_back(fields[i]);
        if (c.fieldLines == 7) expected.push_back("cbSize 0");
        EXPECT_EQ(TraceLines(), expected) << c.cbFormat;
    }
}

TEST(DumpMediaType, VideoLinesAndAShortFormatBlock) {
    VIDEOINFOHEADER vih{};
    vih.rcSource = {0, 0, 720, 576};
    vih.rcTarget = {1, 2, 3, 4};
    vih.bmiHeader.biSize = 40;
    vih.bmiHeader.biWidth = 720;
    vih.bmiHeader.biHeight = -576;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 16;
    // The four letters are copied into the 32-bit code without a terminator, which is how a FOURCC
    // is stored. The image size matches the format: 720 x 576 pixels of 2 bytes are 829440 bytes.
    // The negative height is expected in the trace with its sign.
    std::memcpy(&vih.bmiHeader.biCompression, "YUY2", 4);
    vih.bmiHeader.biSizeImage = 829440;
    vih.bmiHeader.biXPelsPerMeter = 11;
    vih.bmiHeader.biYPelsPerMeter = 12;
    vih.bmiHeader.biClrUsed = 3;
    const std::vector<std::string> rects = {"Source rectangle (Left 0 Top 0 Right 720 Bottom 576)",
                                            "Target rectangle (Left 1 Top 2 Right 3 Bottom 4)",
                                            "Size of BITMAPINFO structure 40"};
    const std::vector<std::string> tail = {"Image size 829440", "Planes 1", "X Pels per metre 11",
                                           "Y Pels per metre 12", "Colours used 3"};
    // Takes the header by reference, so a change to vih between two calls shows up in the next
    // dump. The parameter is the length claimed for the format block, which lets the last check
    // pass one byte too few.
    auto dump = [&](ULONG cb) {
        CMediaType m;
        m.SetType(&MEDIATYPE_Video);
        m.SetFormatType(&FORMAT_VideoInfo);
        m.SetFormat(reinterpret_cast<const BYTE*>(&vih), cb);
        m.SetTemporalCompression(TRUE);
        m.SetVariableSize();
        ClearLog();
        DumpMediaType(&m);
        return TraceLines();
    };
    std::vector<std::string> expected = {" ", "Temporally compressed", "Variable size samples"};
    expected.insert(expected.end(), rects.begin(), rects.end());
    expected.push_back("720x-576x16 bit 'YUY2'");
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(dump(sizeof vih), expected);

    // A code that is not four letters is printed as a number in brackets. Entry 6 is the size
    // line: entries 0 to 2 are the general lines and 3 to 5 the two rectangles and the structure
    // size.
    vih.bmiHeader.biCompression = 3;
    expected[6] = "720x-576x16 bit  (3)";
    EXPECT_EQ(dump(sizeof vih), expected);

    // A block too short for the header it claims to be: nothing is read from it.
    EXPECT_EQ(dump(sizeof vih - 1), (std::vector<std::string>{" ", "Temporally compressed", "Variable size samples"}));
}

// Covers two ways of creating a filter: by class id, and by the name it is registered under. Both
// hand the caller a reference of its own beside the graph's, so a test removes the filter from the
// graph and then releases it.
TEST_F(GraphTest, FiltersByClassIdAndByRegisteredName) {
    IBaseFilter* f = reinterpret_cast<IBaseFilter*>(0x1);
    EXPECT_EQ(AddFilterByClsid(graph, CLSID_Nowhere, u"Nowhere", &f), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(f, nullptr);

    ASSERT_EQ(AddFilterByClsid(graph, CLSID_NullRenderer, u"Renderer", &f), S_OK);
    IBaseFilter* found = nullptr;
    ASSERT_EQ(graph->FindFilterByName(u"Renderer", &found), S_OK);
    EXPECT_EQ(found, f);
    found->Release();
    // The same name again: adding fails, the filter still comes back for the caller to release.
    IBaseFilter* second = nullptr;
    EXPECT_TRUE(FAILED(AddFilterByClsid(nullptr, CLSID_NullRenderer, u"Renderer", &second)));
    graph->RemoveFilter(f);
    // With the graph's reference gone through RemoveFilter, the caller's is the last one; another
    // count would mean that AddFilterByClsid kept or leaked a reference.
    EXPECT_EQ(f->Release(), 0u);

    IMediaControl* control = nullptr;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
    IUnknown* unk = nullptr;
    // The registered name is compared with its case, so the lower-case spelling matches no filter:
    // the result is E_NOTIMPL and the pointer is null.
    EXPECT_EQ(AddRegisteredFilterByName(u"null renderer", control, &unk), E_NOTIMPL);
    EXPECT_EQ(unk, nullptr);
    ASSERT_EQ(AddRegisteredFilterByName(u"Null Renderer", control, &unk), S_OK);
    ASSERT_NE(unk, nullptr);
    IBaseFilter* created = nullptr;
    ASSERT_EQ(unk->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&created)), S_OK);
    EXPECT_TRUE(InGraph(created));
    CLSID clsid{};
    created->GetClassID(&clsid);
    EXPECT_EQ(clsid, CLSID_NullRenderer);
    graph->RemoveFilter(created);
    created->Release();
    unk->Release();
    control->Release();
}

// The graph is registered under "!FilterGraph <address> pid <process>" and found there until revoked.
TEST_F(GraphTest, RunningObjectTableRegistration) {
    DWORD cookie = 0;
    ASSERT_EQ(AddGraphToRot(graph, &cookie), S_OK);
    char item[64];
    // Builds the same text on its own: the address of the IUnknown part, cut to 32 bits, and the
    // process id, both as eight hex digits padded with zeros. A change to the format in
    // AddGraphToRot has to be repeated here.
    std::snprintf(item, sizeof item, "FilterGraph %08x pid %08x",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(static_cast<IUnknown*>(graph))),
                  static_cast<unsigned>(GetCurrentProcessId()));
    IMoniker* name = nullptr;
    ASSERT_EQ(CreateItemMoniker(u"!", std::u16string(item, item + std::strlen(item)).c_str(), &name), S_OK);
    IRunningObjectTable* rot = nullptr;
    ASSERT_EQ(GetRunningObjectTable(0, &rot), S_OK);
    // The table compares monikers by content, so this separately created one finds the entry.
    // After revoking, IsRunning answers S_FALSE, which is a success code, so the test compares
    // exact values instead of using SUCCEEDED.
    EXPECT_EQ(rot->IsRunning(name), S_OK);
    EXPECT_EQ(RemoveGraphFromRot(cookie), S_OK);
    EXPECT_EQ(rot->IsRunning(name), S_FALSE);
    // A cookie is good for one revocation; using it again must fail.
    EXPECT_TRUE(FAILED(RemoveGraphFromRot(cookie)));
    EXPECT_EQ(AddGraphToRot(nullptr, &cookie), E_POINTER);
    name->Release();
    rot->Release();
}

// ---------------- graph control on CurrentGraph ----------------

class ControlTest : public ::testing::Test {
protected:
    // CurrentGraph is a global shared by these tests. One left over from an earlier test would be
    // overwritten by NewGraph and never released, so the test stops here if it is set.
    void SetUp() override {
        ASSERT_EQ(CurrentGraph, nullptr);
        ClearLog();
    }
    void TearDown() override {
        // The check is needed because a test may have destroyed its graph already, or never made
        // one.
        if (CurrentGraph) DestroyGraph();
    }
    // Writes straight over CurrentGraph. A test that needs several graphs has to call DestroyGraph
    // before the next NewGraph.
    void NewGraph() {
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&CurrentGraph)),
                  S_OK);
    }
    // Added to CurrentGraph, which then holds the only reference.
    template <class T>
    T* Put(T* box, const char16_t* name) {
        // The box starts at zero, so without this temporary reference a balanced AddRef and
        // Release inside AddFilter would delete it. After the Release below, the returned pointer
        // is good only while the filter is in the graph; it must not be used after DestroyGraph
        // unless the test took a reference.
        box->AddRef();
        EXPECT_EQ(CurrentGraph->AddFilter(box, name), S_OK);
        box->Release();
        return box;
    }
};

// The answers differ by function when CurrentGraph is null. RunGraph writes its opening line
// before it fails. GetCurrentPositionSeconds sets the result to 0 and returns E_POINTER, but a
// null result pointer gives E_FAIL. GetDurationSeconds needs no graph and accepts null.
TEST_F(ControlTest, WithoutAGraph) {
    EXPECT_EQ(RunGraph(), E_FAIL);
    EXPECT_EQ(TraceLines(), std::vector<std::string>{"Starting the graph ..."});
    EXPECT_EQ(StopGraph(), E_FAIL);
    EXPECT_EQ(DestroyGraph(), E_FAIL);
    EXPECT_EQ(DetermineDuration(), E_POINTER);
    double s = 1;
    EXPECT_EQ(GetCurrentPositionSeconds(&s), E_POINTER);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(GetCurrentPositionSeconds(nullptr), E_FAIL);
    EXPECT_EQ(GetDurationSeconds(nullptr), S_OK);
}

TEST_F(ControlTest, DestroyGraphRemovesEveryFilterAndWarnsOfHeldOnes) {
    NewGraph();
    std::vector<std::string> names = {"A", "B", "C", "D", "E"};
    // Removing a filter disturbs an enumeration in progress. With five filters, a walk that lost
    // its place after a removal would leave some behind, and the list of names below would come
    // out short.
    for (const auto& n : names) Put(new Box("IO"), Wide(n).c_str());
    ASSERT_EQ(PauseGraph(), S_OK);
    ASSERT_EQ(RunGraph(), S_OK);
    EXPECT_EQ(TraceLines(), (std::vector<std::string>{"Starting the graph ...", "Graph paused succesfully.",
                                                      "Starting the graph ...", "Graph started succesfully."}));
    ClearLog();
    EXPECT_EQ(DestroyGraph(), S_OK);
    EXPECT_EQ(CurrentGraph, nullptr);
    const auto lines = TraceLines();
    std::vector<std::string> destroying;
    for (const auto& l : lines) {
        // Cuts the line down to the quoted name, since the address before it changes from run to
        // run.
        if (l.rfind("Destroying Filter [", 0) == 0) destroying.push_back(l.substr(l.find('\'')));
    }
    EXPECT_EQ(destroying, (std::vector<std::string>{"'A'", "'B'", "'C'", "'D'", "'E'"}));
    EXPECT_FALSE(LogHas("WARNING"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Graph destroyed succesfully.");
    EXPECT_EQ(lines.back().rfind("DumpGraph [", 0), 0u);
    EXPECT_EQ(lines[0], "Destroying the graph ...");
    EXPECT_EQ(lines[1], "Stopping the graph ...");

    // A filter someone still holds: destruction goes on with the warning.
    NewGraph();
    Box* held = Put(new Box("I"), u"Held");
    // The count is 1 from the graph and 1 from here. DestroyGraph removes the filter, which leaves
    // 1, the number quoted in the warning. The box therefore outlives its graph, and the Release
    // at the end of the test frees it.
    held->AddRef();
    ClearLog();
    EXPECT_EQ(DestroyGraph(), S_OK);
    EXPECT_TRUE(LogHas("!!! WARNING !!!"));
    EXPECT_TRUE(LogHas("Trouble with reference count, should be 0 but it is [1] !"));
    EXPECT_EQ(held->Release(), 0u);
}

// The longest length told is kept apart: the source's longest stream, which the last report need not be.
TEST_F(ControlTest, DurationKeepsWhatAFilterReportedWhenALaterOneFails) {
    // Lengths are in units of 100 nanoseconds, so 50000000 is 5.0 seconds. Filters are asked in
    // the order they were added. In the last row the first reports 4.0 and the second 2.0: the
    // duration ends at 2.0 while the longest stream stays 4.0.
    const struct {
        LONGLONG first, second;
        bool secondFails;
        double expected, longest;
    } cases[] = {
        {50000000, 20000000, true, 5.0, 5.0},   // a later failure leaves the found duration
        {-1, 30000000, false, 3.0, 3.0},        // a filter without seeking is passed over
        {40000000, 20000000, false, 2.0, 4.0},  // the last successful report wins
    };
    for (const auto& c : cases) {
        NewGraph();
        Put(new Box("O", c.first), u"First");
        Box* second = Put(new Box("I", c.second), u"Second");
        second->failDuration = c.secondFails;
        EXPECT_EQ(DetermineDuration(), S_OK);
        double seconds = 0;
        GetDurationSeconds(&seconds);
        EXPECT_DOUBLE_EQ(seconds, c.expected);
        EXPECT_DOUBLE_EQ(CurrentDuration, c.expected);
        EXPECT_EQ(GetLongestStreamSeconds(&seconds), S_OK);
        EXPECT_DOUBLE_EQ(seconds, c.longest);
        DestroyGraph();
    }
}

TEST_F(ControlTest, DurationMeasuredThroughATemporaryMultiplexer) {
    NewGraph();
    Box* source = Put(new Box("O"), u"Source");
    Box* encoder = Put(new Box("IO"), u"MPEG Encoder");
    Box* writer = Put(new Box("I"), u"FileWriter");
    ASSERT_EQ(ConnectPins(CurrentGraph, source, 0, encoder, 0, true), S_OK);
    ASSERT_EQ(ConnectPins(CurrentGraph, encoder, 0, writer, 0, true), S_OK);
    ClearLog();
    EXPECT_EQ(DetermineDuration(), S_OK);
    // None of the three boxes offers seeking, so the 7 seconds can come only from the multiplexer
    // put in for the measurement.
    EXPECT_DOUBLE_EQ(CurrentDuration, 7.0);
    // Connections as before, the multiplexer gone.
    IPin* peer = nullptr;
    // The encoder has the layout "IO": pin 0 is its input, pin 1 its output. Both ends are
    // compared with the exact pins they had before, because a reconnection to some other pin would
    // also look connected.
    ASSERT_EQ(encoder->Pin(0)->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, source->Pin(0));
    peer->Release();
    ASSERT_EQ(writer->Pin(0)->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, encoder->Pin(1));
    peer->Release();
    IBaseFilter* mux = nullptr;
    EXPECT_EQ(CurrentGraph->FindFilterByName(u"AVI Mux TEMP", &mux), VFW_E_NOT_FOUND);
    EXPECT_EQ(TraceLines().front(), "Determing duration ...");

    // No writer: nothing to measure, no duration.
    DestroyGraph();
    NewGraph();
    Put(new Box("O"), u"Source");
    // The 7.0 from the first half must not survive: after a failed measurement CurrentDuration has
    // to be 0.
    EXPECT_TRUE(FAILED(DetermineDuration()));
    EXPECT_EQ(CurrentDuration, 0);
}

TEST_F(ControlTest, CompressorFixUpReconnectsTheDecoderOutput) {
    // The three names show that the match ignores case and may sit anywhere in the name. The log
    // line repeats the name in its original spelling.
    for (const char16_t* name : {u"dIvX decoder", u"Microsoft MPEG-4 Video Decompressor", u"Microcrap mpeg-4 x"}) {
        NewGraph();
        Box* source = Put(new Box("O"), u"Source");
        Box* decoder = Put(new Box("IO"), name);
        Scaler* scaler = Put(new Scaler(), u"VideoScaler");
        ASSERT_EQ(ConnectPins(CurrentGraph, source, 0, decoder, 0, true), S_OK);
        ASSERT_EQ(ConnectPins(CurrentGraph, decoder, 0, scaler, 0, true), S_OK);
        ClearLog();
        double seconds = -1;
        FindSeekingInterface(CurrentGraph, &seconds);
        // Exactly one setting must have reached the scaler, the pair 9 and 1. The scaler belongs
        // to the graph alone, so this is read before DestroyGraph.
        EXPECT_EQ(scaler->set, (std::vector<std::pair<LONG, LONG>>{{9, 1}}));
        IPin* peer = nullptr;
        ASSERT_EQ(decoder->Pin(1)->ConnectedTo(&peer), S_OK);
        EXPECT_EQ(peer, scaler->Pin(0));
        peer->Release();
        std::string narrow;
        for (const char16_t* p = name; *p; ++p) narrow += static_cast<char>(*p);
        EXPECT_TRUE(LogHas("MICROSOFT/DIVX Filter present <" + narrow + ">"));
        DestroyGraph();
    }
    // Without "VideoScaler" the decoder's output is put back as it was.
    NewGraph();
    Box* decoder = Put(new Box("IO"), u"DivX decoder");
    Box* sink = Put(new Box("I"), u"Sink");
    ASSERT_EQ(ConnectPins(CurrentGraph, decoder, 0, sink, 0, true), S_OK);
    ClearLog();
    double none = -1;
    FindSeekingInterface(CurrentGraph, &none);
    IPin* peer = nullptr;
    ASSERT_EQ(decoder->Pin(1)->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, sink->Pin(0));
    peer->Release();
    EXPECT_TRUE(LogHas("VideoScaler not told of the compressor"));
    DestroyGraph();

    NewGraph();
    ClearLog();
    // A near miss: "DIV" without the X must not count as a match, so the scaler gets no setting
    // and nothing is logged, although a scaler is present and connected.
    Box* plain = Put(new Box("IO"), u"DIV decoder");
    Scaler* scaler = Put(new Scaler(), u"VideoScaler");
    ASSERT_EQ(ConnectPins(CurrentGraph, plain, 0, scaler, 0, true), S_OK);
    double seconds = -1;
    FindSeekingInterface(CurrentGraph, &seconds);
    EXPECT_TRUE(scaler->set.empty());
    EXPECT_FALSE(LogHas("Filter present"));
}

TEST_F(ControlTest, PositionFromWriterElseMultiplexerElseGraph) {
    NewGraph();
    Put(new Box("I"), u"FileWriter");  // no IMediaSeeking
    // The second argument gives a box its length and with it the seeking interface; a box made
    // without one has none. The writer can't answer, so the multiplexer does: 30000000 units of
    // 100 nanoseconds are 3.0 seconds.
    Box* mux = Put(new Box("I", 0), u"AVI Mux");
    mux->position = 30000000;
    double s = 0;
    EXPECT_EQ(GetCurrentPositionSeconds(&s), S_OK);
    EXPECT_DOUBLE_EQ(s, 3.0);
    DestroyGraph();

    NewGraph();
    // Now the writer can seek and answers itself: 12500000 units are 1.25 seconds.
    Box* writer = Put(new Box("I", 0), u"FileWriter");
    writer->position = 12500000;
    EXPECT_EQ(GetCurrentPositionSeconds(&s), S_OK);
    EXPECT_DOUBLE_EQ(s, 1.25);
}

// ---------------- source graph ----------------

class SourceTest : public ControlTest {
protected:
    void TearDown() override {
        // The choice holds functions that refer to local variables of the test body, which are
        // gone by now. It is reset before the graph is destroyed, so nothing can call them.
        SetAudioStreamChoice({});
        ControlTest::TearDown();
    }
    // The text is what the test filters go by: it decides which splitter accepts the file and how
    // many streams it offers.
    std::string File(const std::string& name, const std::string& text) {
        const std::string path = mt::ScratchPath(name);
        mt::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
        return path;
    }
    // Which stream the splitter reports enabled (-1: none).
    static int Enabled(IBaseFilter* splitter) {
        IAMStreamSelect* select = nullptr;
        EXPECT_EQ(splitter->QueryInterface(IID_IAMStreamSelect, reinterpret_cast<void**>(&select)), S_OK);
        DWORD n = 0;
        select->Count(&n);
        int enabled = -1;
        for (DWORD i = 0; i < n; ++i) {
            DWORD flags = 0;
            // Just the flags are asked for, so the other results are passed as null. A stream
            // whose Info call fails counts as not enabled.
            if (SUCCEEDED(select->Info(static_cast<LONG>(i), nullptr, &flags, nullptr, nullptr, nullptr, nullptr,
                                       nullptr)) &&
                (flags & AMSTREAMSELECTINFO_ENABLED)) {
                enabled = static_cast<int>(i);
            }
        }
        select->Release();
        return enabled;
    }
};

// The far end of a filter's output pin, with a reference (null when unconnected).
IBaseFilter* Far(IBaseFilter* f, int output) {
    IPin* out = nullptr;
    if (FAILED(GetPin(f, output, PINDIR_OUTPUT, &out))) return nullptr;
    IPin* peer = nullptr;
    IBaseFilter* result = nullptr;
    if (out->ConnectedTo(&peer) == S_OK) {
        PIN_INFO info{};
        peer->QueryPinInfo(&info);
        // QueryPinInfo returns the filter with a reference. That one passes to the caller, who
        // must release it; the pins' references end here.
        result = info.pFilter;
        peer->Release();
    }
    out->Release();
    return result;
}

// An AVI splitter with one interleaved output gets the DV splitter behind it, which becomes the primary;
// with one video output the DV splitter does not connect and leaves.
TEST_F(SourceTest, DvSplitterBehindASingleAviOutput) {
    const struct {
        const char* text;
        const CLSID* primary;
        bool dvInGraph;
    } cases[] = {
        {"AVIDV", &CLSID_TestDvSplitter, true},
        {"AVIV", &CLSID_TestAviSplitter, false},
    };
    for (const auto& c : cases) {
        const std::string path = File("avi.bin", c.text);
        IBaseFilter* primary = nullptr;
        IBaseFilter* secondary = nullptr;
        ASSERT_EQ(BuildSourceGraph(Wide(path).c_str(), nullptr, &primary, &secondary), S_OK) << c.text;
        CLSID id{};
        primary->GetClassID(&id);
        EXPECT_EQ(id, *c.primary) << c.text;
        EXPECT_EQ(secondary, nullptr);
        IBaseFilter* f = nullptr;
        // Looks for the DV splitter by name in the finished graph: one that was tried and refused
        // must have been taken out again. The AVI splitter must be there in both cases, since in
        // the first it feeds the DV splitter.
        EXPECT_EQ(SUCCEEDED(CurrentGraph->FindFilterByName(u"AVI DV Splitter", &f)), c.dvInGraph) << c.text;
        if (f) f->Release();
        ASSERT_EQ(CurrentGraph->FindFilterByName(u"AVI Splitter", &f), S_OK);
        f->Release();
        // BuildSourceGraph returns the primary with a reference. It is given back before
        // DestroyGraph, which would otherwise find the filter still held and log its warning.
        primary->Release();
        DestroyGraph();
    }
}

TEST_F(SourceTest, AudioStreamChoice) {
    // With one stream there is nothing to choose, so the user is not asked and stream 0 is
    // enabled. With 300 the chooser is shown 256, the most its table takes. When stream
    // information can't be read, the user is not asked and no stream ends up enabled, yet the
    // build still succeeds.
    const struct {
        const char* text;
        int chosen;          // what the user picks
        int offered;         // streams the chooser sees (0: not asked)
        int enabled;         // stream enabled afterwards (-1: none)
    } cases[] = {
        {"STREAMS 1", 0, 0, 0},
        {"STREAMS 3", 2, 3, 2},
        {"STREAMS 300", 1, 256, 1},
        {"STREAMS 3 FAILINFO 1", 2, 0, -1},
    };
    for (const auto& c : cases) {
        int offered = 0;
        std::vector<DWORD> codes;
        AudioStreamChoice choice;
        // Doubling makes the conversion visible in the table. The streams' language ids count up
        // from 0x400, so the first code is 0x800; with 256 offered the last is 0x4FF doubled,
        // 0x9FE.
        choice.langIdToLanguageCode = [](LCID id) { return static_cast<DWORD>(id & 0xFFFF) * 2; };
        choice.chooseAudioLanguage = [&](HWND, int n, DWORD* table) {
            offered = n;
            codes.assign(table, table + n);
            return static_cast<LONG>(c.chosen);
        };
        SetAudioStreamChoice(choice);
        const std::string path = File("streams.bin", c.text);
        IBaseFilter* primary = nullptr;
        IBaseFilter* secondary = reinterpret_cast<IBaseFilter*>(0x1);
        ClearLog();
        ASSERT_EQ(BuildSourceGraph(Wide(path).c_str(), nullptr, &primary, &secondary), S_OK) << c.text;
        ASSERT_NE(primary, nullptr);
        EXPECT_EQ(secondary, nullptr);
        CLSID clsid{};
        primary->GetClassID(&clsid);
        EXPECT_EQ(clsid, CLSID_StreamSplitter);
        EXPECT_EQ(offered, c.offered) << c.text;
        if (c.offered > 0) {
            ASSERT_EQ(codes.size(), static_cast<size_t>(c.offered));
            EXPECT_EQ(codes[0], 0x800u);
            EXPECT_EQ(codes.back(), static_cast<DWORD>(0x400 + c.offered - 1) * 2);
        }
        EXPECT_EQ(Enabled(primary), c.enabled) << c.text;

        // The refused splitters (tried before this one) left the graph; the reader feeds the accepted one.
        DumpGraph(CurrentGraph);
        // The quotes match the way DumpGraph prints a name. The log has not been cleared since
        // before the build, so a quoted name must be missing from the build's own trace as well.
        EXPECT_FALSE(LogHas("'AVI Splitter'"));
        EXPECT_FALSE(LogHas("'MPEG1 Splitter'"));
        EXPECT_TRUE(LogHas("'OXEL MPEG Splitter'"));
        EXPECT_TRUE(LogHas("'AsyncFileReader'"));
        primary->Release();
        DestroyGraph();
    }
}

TEST_F(SourceTest, NoSplitterTakesTheFile) {
    const std::string unknown = File("nothing.bin", "NOTHING HERE");
    const std::string empty = File("empty.bin", "");
    // Three ways to fail: content that no splitter knows, a file of no length, and a file that
    // does not exist. In each the caller gets a null primary, and CurrentGraph stays set but
    // empty, so the caller still has to destroy it.
    for (const std::string& path : {unknown, empty, mt::ScratchPath("missing.bin")}) {
        IBaseFilter* primary = reinterpret_cast<IBaseFilter*>(0x1);
        IBaseFilter* secondary = nullptr;
        EXPECT_TRUE(FAILED(BuildSourceGraph(Wide(path).c_str(), nullptr, &primary, &secondary))) << path;
        EXPECT_EQ(primary, nullptr);
        ASSERT_NE(CurrentGraph, nullptr);
        ClearLog();
        DumpGraph(CurrentGraph);
        // One line is the dump's heading alone, so no reader or splitter was left behind by the
        // failed attempts.
        EXPECT_EQ(TraceLines().size(), 1u) << LogText();
        // The builders hand the failure on and add nothing; the graph left from before goes first.
        ClearLog();
        EXPECT_TRUE(FAILED(BuildWavGraph(Wide(path).c_str(), u"out.wav", nullptr)));
        EXPECT_EQ(TraceLines().front(), "Destroying the graph ...");
        ClearLog();
        DumpGraph(CurrentGraph);
        EXPECT_EQ(TraceLines().size(), 1u) << LogText();
        DestroyGraph();
    }
    IBaseFilter* primary = nullptr;
    IBaseFilter* secondary = nullptr;
    // A null path is refused before a graph is made, which is why CurrentGraph is still null after
    // the three calls.
    EXPECT_EQ(BuildSourceGraph(nullptr, nullptr, &primary, &secondary), E_POINTER);
    EXPECT_EQ(BuildWavGraph(nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(BuildMp3Graph(nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(CurrentGraph, nullptr);
}

// No listed splitter takes the file: the system renders it, the demultiplexers stay, stripped, and the one
// that carries video last (here the second) becomes the primary.
// Files with this extension open with that source filter when the system renders them.
void SourceForExtension(const std::string& extension, REFCLSID source) {
    // The entry is not removed afterwards and stays in the registry for later tests. The two
    // callers therefore use different extensions, so that neither gets the other's source filter.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, ("Media Type\\Extensions\\" + extension).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string clsid = win32::GuidToString(source);
    // The length given for a REG_SZ value includes the terminating zero, hence the + 1.
    ASSERT_EQ(RegSetValueExA(key, "Source Filter", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                             static_cast<DWORD>(clsid.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(SourceTest, FilesTheSystemRendersItself) {
    SourceForExtension(".autotest", CLSID_TestFileSource);
    const std::string path = File("render.autotest", "AUTO");

    IBaseFilter* primary = nullptr;
    IBaseFilter* secondary = nullptr;
    ASSERT_EQ(BuildSourceGraph(Wide(path).c_str(), nullptr, &primary, &secondary), S_OK) << LogText();
    ASSERT_NE(primary, nullptr);
    ASSERT_NE(secondary, nullptr);
    const std::string log = LogText();
    const size_t basic = log.find("Video is on Basic-Muliplexor");
    const size_t second = log.find("Video is on Secondary-Muliplexor");
    ASSERT_NE(basic, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    // The order of the two messages explains the result: the second demultiplexer is looked at
    // later and also carries video, so it replaces the first as primary. It hangs on output 1 of
    // the source, the former primary on output 0.
    EXPECT_LT(basic, second);

    IBaseFilter* source = nullptr;
    ASSERT_EQ(FindSourceFilter(CurrentGraph, &source), S_OK);
    CLSID id{};
    source->GetClassID(&id);
    EXPECT_EQ(id, CLSID_TestFileSource);
    IBaseFilter* onOutput0 = Far(source, 0);
    IBaseFilter* onOutput1 = Far(source, 1);
    EXPECT_EQ(onOutput1, primary);
    EXPECT_EQ(onOutput0, secondary);
    for (IBaseFilter* demux : {primary, secondary}) {
        for (int i = 0; i < 2; ++i) EXPECT_EQ(Far(demux, i), nullptr);
    }
    ClearLog();
    DumpGraph(CurrentGraph);
    int filters = 0;
    // Adds 1 for a line that begins with the filter prefix and 0 otherwise. The three expected are
    // the source and the two demultiplexers; the renderers and decoders the system added must be
    // gone.
    for (const auto& line : TraceLines()) filters += line.rfind("    Filter [", 0) == 0;
    EXPECT_EQ(filters, 3) << LogText();
    EXPECT_FALSE(LogHas("Video ESink"));
    // The four pointers name two filters, but each was obtained with its own reference, so all
    // four are released.
    for (IBaseFilter* f : {onOutput0, onOutput1, primary, secondary}) f->Release();
    DestroyGraph();

    // The WAV builder attaches the first output of the primary that reaches the resampler: the audio one.
    ASSERT_EQ(BuildWavGraph(Wide(path).c_str(), Wide(mt::ScratchPath("render.wav")).c_str(), nullptr), S_OK)
        << LogText();
    // DestroyGraph ended the first graph, and the builder made a new one, so the source has to be
    // looked up again; pointers from the first half are no longer good.
    ASSERT_EQ(FindSourceFilter(CurrentGraph, &source), S_OK);
    IBaseFilter* demux = Far(source, 1);
    ASSERT_NE(demux, nullptr);
    // Output 0 of the primary carries video and can't reach the resampler, so it is left open and
    // output 1 is attached. The other demultiplexer stays unconnected because one audio stream is
    // enough.
    EXPECT_EQ(Far(demux, 0), nullptr);
    IBaseFilter* resampler = Far(demux, 1);
    ASSERT_NE(resampler, nullptr);
    FILTER_INFO fi{};
    resampler->QueryFilterInfo(&fi);
    if (fi.pGraph) fi.pGraph->Release();
    EXPECT_EQ(std::u16string(fi.achName), u"SampleRater");
    IBaseFilter* other = Far(source, 0);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Far(other, i), nullptr);
    for (IBaseFilter* f : {demux, resampler, other}) f->Release();
}

// Video only on the demultiplexer that becomes the primary: the audio comes from the secondary's pins.
TEST_F(SourceTest, AudioFromTheSecondaryWhenThePrimaryHasNone) {
    SourceForExtension(".autotest2", CLSID_TestFileSource2);
    const std::string path = File("render.autotest2", "AUTO");
    ASSERT_EQ(BuildWavGraph(Wide(path).c_str(), Wide(mt::ScratchPath("render2.wav")).c_str(), nullptr), S_OK)
        << LogText();
    IBaseFilter* source = nullptr;
    ASSERT_EQ(FindSourceFilter(CurrentGraph, &source), S_OK);
    IBaseFilter* videoDemux = Far(source, 1);
    IBaseFilter* avDemux = Far(source, 0);
    ASSERT_NE(videoDemux, nullptr);
    ASSERT_NE(avDemux, nullptr);
    CLSID id{};
    videoDemux->GetClassID(&id);
    EXPECT_EQ(id, CLSID_TestVideoDemux);
    EXPECT_EQ(Far(videoDemux, 0), nullptr);
    EXPECT_EQ(Far(avDemux, 0), nullptr);
    IBaseFilter* resampler = Far(avDemux, 1);
    ASSERT_NE(resampler, nullptr);
    FILTER_INFO fi{};
    resampler->QueryFilterInfo(&fi);
    if (fi.pGraph) fi.pGraph->Release();
    EXPECT_EQ(std::u16string(fi.achName), u"SampleRater");
    for (IBaseFilter* f : {videoDemux, avDemux, resampler}) f->Release();
}

// A reader whose stream is of the swap major type makes way for the replacement reader, under the same name.
TEST_F(SourceTest, ReaderSwap) {
    const std::string key = "CLSID\\" + win32::GuidToString(CLSID_AsyncReader) + "\\InprocServer32";
    HKEY server = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_ALL_ACCESS, &server), ERROR_SUCCESS);
    // The buffer is zeroed and one byte is held back from the size, so the path ends in a zero
    // even if the stored value has none. It is kept to restore the registration below.
    char system[1024] = {};
    DWORD size = sizeof system - 1, type = 0;
    ASSERT_EQ(RegQueryValueExA(server, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(system), &size), ERROR_SUCCESS);
    // Writes the key's unnamed value, which COM reads as the path of the library that serves the
    // class. Changing it swaps the code behind the reader's class id while the id stays the same.
    auto point = [&](const std::string& library) {
        return RegSetValueExA(server, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                              static_cast<DWORD>(library.size() + 1));
    };
    ASSERT_EQ(point(BesideTests("app_graph_test_filters.so")), ERROR_SUCCESS);
    const std::string path = File("swap.bin", "SWAP");
    // The replacement reader leaves this marker beside the file when it loads it. A marker from an
    // earlier run would make the check pass without a swap.
    std::remove((path + ".loaded").c_str());
    IBaseFilter* primary = nullptr;
    IBaseFilter* secondary = nullptr;
    // No splitter takes what the replacement offers here; the swap itself is what is looked at.
    BuildSourceGraph(Wide(path).c_str(), nullptr, &primary, &secondary);
    if (primary) primary->Release();
    if (secondary) secondary->Release();
    // Puts the system library back before the result is checked. No ASSERT may be added between
    // the two calls of point: it would return early and leave later tests with the test library's
    // reader.
    EXPECT_EQ(point(system), ERROR_SUCCESS);
    RegCloseKey(server);
    EXPECT_TRUE(std::ifstream(path + ".loaded").good()) << "the replacement reader loaded the file";
    DestroyGraph();

    // With the system reader back, the same file is read by it: no replacement.
    std::remove((path + ".loaded").c_str());
    // The marker was deleted just above, so its absence afterwards shows that the system reader's
    // stream did not trigger the swap. Whether a splitter accepts the file is again left open,
    // hence the null checks before the releases.
    BuildSourceGraph(Wide(path).c_str(), nullptr, &primary, &secondary);
    EXPECT_FALSE(std::ifstream(path + ".loaded").good());
    if (primary) primary->Release();
    if (secondary) secondary->Release();
}

}  // namespace
