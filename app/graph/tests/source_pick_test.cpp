// The source graph on the video inputs: the reader and splitter attempts pick the stand-in meant for each kind of
// file, and the rejected ones are gone from the graph.
#include <gtest/gtest.h>

#include <set>

#include "app/graph/graph.h"
#include "app/graph/graph_internal.h"
#include "app/graph/tests/graph_test_util.h"
#include "platform/com/objbase.h"
#include "platform/ui/user.h"
#include "testing/dvavi.h"

using namespace graphtest;
namespace mt = mivo::testing;

namespace {

// Runs once for the whole test program, not once per test: COM is started, and the four filter
// servers are registered before the first test creates a filter from them.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        // Initialised on the thread that runs the tests, and balanced by CoUninitialize after the
        // last one.
        CoInitialize(nullptr);
        for (const char* library : {"quartz.so", "qmedia.so", "oxelAudio.so", "oxelVideo.so"}) Regsvr(Bin(library));
    }
    void TearDown() override { CoUninitialize(); }
};
// The initialiser of this constant adds the environment before main runs the tests. GoogleTest
// takes ownership of the object and deletes it, so nothing here may.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

// Gives an empty string for a null filter or a failed query, so a missing primary shows up as a
// failed name comparison and not as a crash.
std::string NameOf(IBaseFilter* f) {
    FILTER_INFO fi{};
    if (!f || FAILED(f->QueryFilterInfo(&fi))) return "";
    // QueryFilterInfo hands out a counted reference to the graph. Keeping it would hold the graph
    // alive past DestroyGraph.
    if (fi.pGraph) fi.pGraph->Release();
    // Narrows one UTF-16 unit to one char, which keeps ASCII names intact; the expected names are
    // ASCII.
    return std::string(fi.achName, fi.achName + std::char_traits<char16_t>::length(fi.achName));
}

// The graph names of the filters DumpGraph lists.
std::set<std::string> DumpedFilters() {
    // Being a set, this drops the order of the filters and merges two of the same name into one
    // entry.
    std::set<std::string> names;
    for (const std::string& line : TraceLines()) {
        const size_t open = line.find("'");
        // Takes the text between the first and the last quote, so an apostrophe inside a name
        // survives. With quotes at 20 and 33 it copies 33 - 20 - 1 = 12 characters from 21, the
        // length of "AVI Splitter".
        if (line.rfind("    Filter [", 0) == 0 && open != std::string::npos) {
            names.insert(line.substr(open + 1, line.rfind('\'') - open - 1));
        }
    }
    return names;
}

TEST(SourceGraph, PicksTheSplitterMeantForEachVideoInput) {
    ASSERT_TRUE(mt::HaveTool("ffmpeg")) << "ffmpeg makes the inputs; scripts/deps installs it";
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "SourcePickEvents";
    RegisterClassA(&wc);
    // WS_POPUP without WS_VISIBLE keeps the window off the screen; it exists to be handed to
    // BuildSourceGraph.
    HWND window = CreateWindowExA(0, "SourcePickEvents", "events", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(window, nullptr);

    const std::string video = "-f lavfi -i testsrc2=size=176x144:rate=25 ";
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
    const std::string dv = mt::ScratchPath("pick.dv");
    // Made ahead of the table because two cases derive from it: the type 1 AVI is written from its
    // bytes, and the type 2 AVI is a stream copy of it. At 25 frames a second, 0.12 seconds is 3
    // frames.
    mt::MakeMedia(dv, "-f lavfi -i testsrc2=size=720x576:rate=25 " + tone +
                          "-t 0.12 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv");
    const std::string type1 = mt::ScratchPath("pick_type1.avi");
    // 144000 is the size in bytes of one 720x576 DV frame at 25 frames a second, so it has to
    // change together with the picture format above.
    mt::WriteType1DvAvi(type1, mt::ReadFileBytes(dv), 144000);
    const struct {
        const char* file;
        std::string make;  // empty: made above
        const char* primary;
        std::set<std::string> graph;  // every filter left in it
    } cases[] = {
        {"pick.mpg", video + tone + "-t 0.5 -c:v mpeg2video -c:a mp2 -ac 2 -f vob", "MPEG2 Splitter",
         {"AsyncFileReader", "MPEG2 Splitter"}},
        {"pick.m2v", video + "-t 0.5 -c:v mpeg2video -f mpeg2video", "OXEL MPEG Splitter",
         {"AsyncFileReader", "OXEL MPEG Splitter"}},
        {"pick.ts", video + tone + "-t 0.5 -c:v mpeg2video -c:a mp2 -ac 2 -f mpegts", "OXEL MPEG TS Splitter",
         {"AsyncFileReader", "OXEL MPEG TS Splitter"}},
        {"pick.ac3", tone + "-t 0.5 -c:a ac3 -ac 2 -f ac3", "AC3 Parser", {"AsyncFileReader", "AC3 Parser"}},
        {"pick.mov", video + tone + "-t 0.5 -c:v mpeg4 -c:a aac -ac 2 -f mov", "Quicktime Parser", {"Quicktime Parser"}},
        {"pick_type1.avi", "", "AVI DV Splitter", {"AsyncFileReader", "AVI Splitter", "AVI DV Splitter"}},
        {"pick_type2.avi", "-i '" + dv + "' -c copy -f avi", "AVI Splitter", {"AsyncFileReader", "AVI Splitter"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = mt::ScratchPath(c.file);
        // The type 1 file was already written under the same scratch name, so its case has nothing
        // to make.
        if (!c.make.empty()) mt::MakeMedia(path, c.make);
        IBaseFilter* primary = nullptr;
        IBaseFilter* secondary = nullptr;
        ASSERT_EQ(BuildSourceGraph(Wide(path).c_str(), window, &primary, &secondary), S_OK);
        EXPECT_EQ(NameOf(primary), c.primary);
        // One splitter serves both sound and pictures in these inputs, so no second source filter
        // is expected.
        EXPECT_EQ(secondary, nullptr);
        // Each delivers its streams from one thread in file order: the gap rule against the sound holds.
        EXPECT_TRUE(graphutil::InFileOrder(primary, secondary));
        // Emptied just before the dump, so that the names read back belong to this graph and not
        // to an earlier case.
        ClearLog();
        DumpGraph(CurrentGraph);
        EXPECT_EQ(DumpedFilters(), c.graph) << LogText();
        // The references handed out by BuildSourceGraph are given up before the graph goes, so
        // that they do not keep its filters alive into the next case.
        if (primary) primary->Release();
        if (secondary) secondary->Release();
        DestroyGraph();
    }
    DestroyWindow(window);
}

// The demultiplexer filter delivers each pin from a thread of its own, and two splitters run a thread each: which of
// sound and pictures comes first is chance, so the gap rule against the sound is not followed.
MIVO_GUID(CLSID_Demultiplexer, 0x7D9A5E44, 0x9382, 0x4CF8, 0x9D, 0x05, 0x26, 0xFE, 0x6F, 0xAA, 0xE8, 0x31);
MIVO_GUID(CLSID_MpegSplitter, 0xAD119551, 0xE651, 0x4587, 0x82, 0x3E, 0xB0, 0xAC, 0x99, 0x79, 0x84, 0xAD);

TEST(SourceGraph, OnlySplittersOfOneThreadTakeTheSoundAsInFileOrder) {
    ASSERT_NO_FATAL_FAILURE(Regsvr(Bin("OXELDemux4.so")));
    // Uses EXPECT because an ASSERT cannot return from a lambda that yields a value. After a
    // failed creation the pointer stays null, and the ASSERT_TRUE below stops the test before it
    // is used.
    const auto create = [](REFCLSID clsid) {
        IBaseFilter* f = nullptr;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f)),
                  S_OK);
        return f;
    };
    IBaseFilter* demux = create(CLSID_Demultiplexer);
    IBaseFilter* splitter = create(CLSID_MpegSplitter);
    ASSERT_TRUE(demux && splitter);
    // With no second filter the answer rests on the first one alone, here the one with a thread
    // for each output pin.
    EXPECT_FALSE(graphutil::InFileOrder(demux, nullptr));
    EXPECT_TRUE(graphutil::InFileOrder(splitter, nullptr));
    EXPECT_FALSE(graphutil::InFileOrder(splitter, splitter)) << "a second splitter beside the first";
    // Without a splitter there is no file order to rely on, so the answer is no.
    EXPECT_FALSE(graphutil::InFileOrder(nullptr, nullptr));
    demux->Release();
    splitter->Release();
}

}  // namespace
