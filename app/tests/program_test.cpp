// The converter program driven headless through messages on virtual time. A stand-in graph layer
// records what the queue driver asks for; each of its graphs is a real, empty graph manager whose
// events the test raises, so they reach the main window as the graph layer's would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/choices.h"
#include "app/failure.h"
#include "app/graph/dialogs.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/skin/skin.h"
#include "platform/ui/commctrl.h"
#include "platform/dshow/fgmgr.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/registry.h"
#include "platform/win32/windows.h"
#include "testing/media.h"

namespace fs = std::filesystem;
namespace mt = mivo::testing;

namespace {

struct FakeGraphs {
    std::vector<std::string> inputs, outputs;  // every build asked for
    std::set<std::string> failing;             // inputs whose build fails
    double duration = 0, position = 0, longest = 0;
    double lastBreak = 0;  // where the source's time line last broke, on the output's
    DWORD probeMs = 0;  // virtual time the MP3 probe takes
    bool mp3 = false;
    int destroyed = 0;
    std::vector<uintptr_t> depths;  // the stack address each build was called at
    IGraphBuilder* graph = nullptr;
    HRESULT run = S_OK;  // what starting the next graph gives (once)
    std::vector<std::string> shownAtBuild;  // the main window's title and progress as each build began
};
FakeGraphs g_fake;

std::string Narrow(LPCWSTR text) {
    char out[1024];
    WideCharToMultiByte(CP_ACP, 0, text, -1, out, sizeof out, nullptr, nullptr);
    return out;
}

HRESULT FakeDestroy() {
    if (g_fake.graph) {
        g_fake.graph->Release();
        g_fake.graph = nullptr;
        ++g_fake.destroyed;
    }
    return S_OK;
}

HRESULT FakeBuild(int, LPCWSTR input, LPCWSTR output, HWND window, int) {
    int marker = 0;
    g_fake.depths.push_back(reinterpret_cast<uintptr_t>(&marker));
    const std::string in = Narrow(input), out = Narrow(output);
    g_fake.inputs.push_back(in);
    g_fake.outputs.push_back(out);
    char title[64] = "";
    GetWindowTextA(window, title, sizeof title);
    g_fake.shownAtBuild.push_back(std::string(title) + " " +
                                  std::to_string(SendDlgItemMessageA(window, IDC_PROGRESS, PBM_GETPOS, 0, 0)));
    HRESULT hr = S_OK;
    CUnknown* manager = CFilterGraph::CreateInstance(nullptr, &hr);
    if (!manager) return E_OUTOFMEMORY;
    manager->NonDelegatingQueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&g_fake.graph));
    IMediaEventEx* events = nullptr;
    g_fake.graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
    events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), WM_GRAPHNOTIFY, 0);
    events->Release();
    if (g_fake.failing.count(in)) {
        NoteFailureCause("no reader for this file");
        return E_FAIL;
    }
    std::ofstream(out) << "converted";
    return S_OK;
}

HRESULT FakeRun() { return std::exchange(g_fake.run, S_OK); }
HRESULT FakeDuration() { return S_OK; }
HRESULT FakeGetDuration(double* s) {
    *s = g_fake.duration;
    return S_OK;
}
HRESULT FakePosition(double* s) {
    *s = g_fake.position;
    return S_OK;
}
HRESULT FakeLongest(double* s) {
    *s = g_fake.longest;
    return S_OK;
}
// The source's runs as its time line counts them: the run up to its break, then the last one, as long as it tells.
HRESULT FakePictureLengths(double* placed, double* counted) {
    *placed = g_fake.position;
    *counted = g_fake.lastBreak + g_fake.longest;
    return S_OK;
}
IGraphBuilder* FakeCurrent() { return g_fake.graph; }
HRESULT FakeMp3Probe() {
    win32::AdvanceClock(g_fake.probeMs);
    return g_fake.mp3 ? S_OK : E_FAIL;
}

const GraphLayer kFakeLayer{FakeBuild,    FakeRun,     FakeDestroy,        FakeDuration, FakeGetDuration,
                            FakePosition, FakeLongest, FakePictureLengths, FakeCurrent,  FakeMp3Probe,
                            nullptr};

std::string ClipboardText() {
    std::string text;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE h = GetClipboardData(CF_TEXT)) {
        text = static_cast<const char*>(GlobalLock(h));
        GlobalUnlock(h);
    }
    CloseClipboard();
    return text;
}

void SetStored(const char* name, const std::string& text, bool withZero = true) {
    RegCreateKeyPath(HKEY_LOCAL_MACHINE, kSettingsKey, "");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, kSettingsKey, &key), ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + (withZero ? 1 : 0)));
    RegCloseKey(key);
}

// The stored text and type of a value, or "<missing>".
std::string Stored(const char* name, DWORD* type = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, kSettingsKey, &key) != ERROR_SUCCESS) return "<missing>";
    char buf[400] = {};
    DWORD t = 0, n = sizeof buf - 1;
    LSTATUS s = RegQueryValueExA(key, name, nullptr, &t, reinterpret_cast<LPBYTE>(buf), &n);
    RegCloseKey(key);
    if (type) *type = t;
    return s == ERROR_SUCCESS ? std::string(buf) : "<missing>";
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        win32::UseVirtualClock(1000000);
        win32::SetSleepAdvancesClock(true);
        g_fake = FakeGraphs{};
        SetGraphLayer(&kFakeLayer);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey);
        dest_ = mt::ScratchPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dest_);
        fs::create_directories(dest_ + "/in");
        ui::ClearBeeps();
        ui::SetModalResponder({});
    }
    void TearDown() override {
        if (hMainWindow && IsWindow(hMainWindow)) DestroyWindow(hMainWindow);
        ui::PumpMessages();
        FinishApplication(0);
        ui::DestroyAllWindows();
        FakeDestroy();
        SetGraphLayer(nullptr);
        win32::SetSleepAdvancesClock(false);
        win32::UseRealClock();
    }

    void Start(const std::string& commandLine = "") {
        commandLine_ = commandLine;
        ASSERT_EQ(StartApplication(nullptr, commandLine_.c_str()), 0);
        ASSERT_TRUE(hMainWindow);
    }
    // An input file of that name in the scratch input folder.
    std::string Input(const std::string& name) {
        std::string p = dest_ + "/in/" + name;
        std::ofstream(p) << "input";
        return p;
    }
    HWND Item(int id) { return GetDlgItem(hMainWindow, id); }
    std::vector<std::string> Queue() {
        std::vector<std::string> q;
        LRESULT n = SendMessageA(Item(IDC_QUEUE), LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; ++i) {
            char buf[600] = {};
            SendMessageA(Item(IDC_QUEUE), LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
            q.push_back(buf);
        }
        return q;
    }
    void Queue(const std::string& path) {
        SendMessageA(Item(IDC_QUEUE), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path.c_str()));
    }
    // A command as a click gives it. After Start, the message loop takes the entries that follow a failed one, as
    // many as fail (and only those messages).
    void Command(int id) {
        SendMessageA(hMainWindow, WM_COMMAND, static_cast<WPARAM>(id), 0);
        if (id == IDC_START) TakeNextEntries();
    }
    static void TakeNextEntries() {
        MSG m;
        while (PeekMessageA(&m, hMainWindow, WM_NEXTENTRY, WM_NEXTENTRY, PM_REMOVE)) DispatchMessageA(&m);
    }
    void Finish(LONG code = EC_COMPLETE, LONG_PTR param1 = 0) {
        ASSERT_TRUE(g_fake.graph);
        IMediaEventSink* sink = nullptr;
        g_fake.graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink));
        sink->Notify(code, param1, 0);
        sink->Release();
        ui::PumpMessages();
    }
    DWORD State(int id) {
        DWORD s = 99;
        MainSkin->GetState(id, &s);
        return s;
    }
    bool Enabled(int id) { return IsWindowEnabled(Item(id)) != 0; }
    void ExpectIdle() {
        EXPECT_FALSE(Converting);
        EXPECT_TRUE(Enabled(IDC_START));
        EXPECT_FALSE(Enabled(IDC_ABORT));
        for (int id : {IDC_DESTINATION, IDC_ABOUT, IDC_QUEUE, IDC_ADD, IDC_REMOVE, 10010, 10012, 10015})
            EXPECT_TRUE(Enabled(id)) << id;
    }
    size_t Count(const std::string& text) {
        size_t n = 0;
        const std::string log = LogText();
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    std::string dest_;
    std::string commandLine_;
};

TEST_F(Program, SecondCopyExitsAtOnce) {
    // Another copy holds the mutex: in this process and as a program of its own.
    HANDLE other = CreateMutexA(nullptr, FALSE, "Mivo_MUTEX");
    ASSERT_TRUE(other);
    char line[] = "";
    EXPECT_EQ(WinMain(nullptr, line), -1);
    EXPECT_TRUE(ui::TopLevelWindows().empty());
    const char* bin = getenv("MIVO_BIN");
    ASSERT_TRUE(bin);
    auto r = mt::Run(std::string("timeout 60 '") + bin + "/mivo' some.wav");
    EXPECT_EQ(r.exitCode, 255) << r.output;
    CloseHandle(other);

    // With the copy gone, the check passes once and then reports the running copy.
    EXPECT_EQ(CheckSingleInstance(), 0);
    EXPECT_EQ(CheckSingleInstance(), 1);
    FinishApplication(0);  // lets the mutex go
}

// Watches for the splash window from inside the splash's own message pump and notes when it goes.
DWORD g_splashGone = 0;
WNDPROC g_splashProc = nullptr;
HWND g_splash = nullptr;
LRESULT SplashSpy(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_DESTROY) g_splashGone = timeGetTime();
    return CallWindowProcA(g_splashProc, h, msg, wp, lp);
}
LRESULT SpyHook(int code, WPARAM wp, LPARAM lp) {
    if (!g_splash)
        for (HWND w : ui::TopLevelWindows())
            if (w != hMainWindow && IsWindowVisible(w)) {
                g_splash = w;
                g_splashProc = reinterpret_cast<WNDPROC>(
                    SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SplashSpy)));
            }
    return CallNextHookEx(nullptr, code, wp, lp);
}

TEST_F(Program, SplashStaysAtLeastThreeSeconds) {
    struct Case {
        DWORD probeMs;
        DWORD shortest, longest;  // how long the splash stays
    };
    // Quick probes: the rest of the 3000 ms is waited; slow probes: no extra wait.
    for (Case c : {Case{0, 3000, 3000}, Case{1200, 3000, 3000}, Case{3500, 3500, 3500}}) {
        SCOPED_TRACE(c.probeMs);
        g_fake.probeMs = c.probeMs;
        g_splash = nullptr;
        g_splashGone = 0;
        HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, SpyHook, nullptr, GetCurrentThreadId());
        const DWORD t0 = timeGetTime();
        ASSERT_NO_FATAL_FAILURE(Start());
        UnhookWindowsHookEx(hook);
        EXPECT_TRUE(g_splash);
        EXPECT_FALSE(IsWindow(g_splash));
        EXPECT_GE(g_splashGone - t0, c.shortest);
        EXPECT_LE(g_splashGone - t0, c.longest);
        EXPECT_TRUE(IsWindowVisible(hMainWindow));
        EXPECT_NE(win32::DebugOutput().find("Destroy splashscreen\n"), std::string::npos);
        DestroyWindow(hMainWindow);
        ui::PumpMessages();
        FinishApplication(0);
        ui::DestroyAllWindows();
    }
}

TEST_F(Program, FreshStartShowsDefaults) {
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(mivo::OutputFormat, 3);
    EXPECT_EQ(State(10013), 1u);
    for (int id : {10010, 10012, 10014, 10015}) EXPECT_EQ(State(id), 0u) << id;
    EXPECT_EQ(State(IDC_PREFER_SPEED), 0u);
    EXPECT_EQ(State(IDC_ON_TOP), 0u);
    char home[kPathBytes];
    DefaultFolder(home, sizeof home);
    EXPECT_STREQ(mivo::OutputFolder, home);
    char title[64];
    GetWindowTextA(hMainWindow, title, sizeof title);
    EXPECT_STREQ(title, "Mivo");
    EXPECT_EQ(LogText(), "MIVO: Application started\r\n");

    // The selected format button shows its pressed picture, the others their plain one.
    int width = 0, height = 0;
    const std::vector<uint32_t> shown = ui::WindowPixels(hMainWindow, &width, &height);
    const std::tuple<int, int, int> buttons[] = {{10013, 334, 123}, {10010, 335, 63}, {10012, 329, 93}};
    for (auto [id, bitmap, y] : buttons) {
        HBITMAP picture = LoadBitmapA(nullptr, MAKEINTRESOURCEA(bitmap));
        ASSERT_TRUE(picture) << bitmap;
        HDC memory = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(memory, picture);
        for (POINT p : {POINT{6, 12}, POINT{30, 12}, POINT{150, 20}}) {
            const COLORREF want = GetPixel(memory, p.x, p.y);
            const uint32_t got = shown[static_cast<size_t>(y + p.y) * width + 340 + p.x];
            EXPECT_EQ(RGB((got >> 16) & 0xFF, (got >> 8) & 0xFF, got & 0xFF), want) << id << " at " << p.x;
        }
        SelectObject(memory, old);
        DeleteDC(memory);
        DeleteObject(picture);
    }
}

TEST_F(Program, StoredSettingsAreAppliedAndSavedAsText) {
    SetStored("Quality", "5");
    SetStored("OutputFormat", "  +0xyz");
    SetStored("OutputFolder", dest_, false);  // no zero of its own
    SetStored("FilterIndex", "2");
    SetStored("InputFolder", dest_ + "/in/");
    SetStored("PAL_NOT_NTSC", "0");
    SetStored("Language", "-4");
    SetStored("PIN", "7");
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(mivo::Quality, 1);
    EXPECT_EQ(State(IDC_PREFER_SPEED), 1u);
    EXPECT_EQ(mivo::OutputFormat, 0);
    EXPECT_EQ(State(10010), 1u);
    EXPECT_EQ(State(10013), 0u);
    EXPECT_EQ(mivo::PIN, 1);
    EXPECT_TRUE(GetWindowLongA(hMainWindow, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(std::string(mivo::OutputFolder), dest_);
    EXPECT_EQ(mivo::Language, 0);  // a stream index below 0 is never used
    EXPECT_EQ(mivo::PAL_NOT_NTSC, 0);

    // Changes made while running reach the registry at the end, all eight as text.
    Command(10015);
    EXPECT_EQ(mivo::OutputFormat, 5);
    EXPECT_EQ(State(10015), 1u);
    EXPECT_EQ(State(10010), 0u);
    Command(10015);  // the selected button stays selected
    EXPECT_EQ(State(10015), 1u);
    Command(IDC_ON_TOP);
    EXPECT_FALSE(GetWindowLongA(hMainWindow, GWL_EXSTYLE) & WS_EX_TOPMOST);
    Command(IDC_CLOSE);
    EXPECT_EQ(RunMessageLoop(), 0);
    const std::pair<const char*, std::string> expected[] = {
        {"Quality", "1"},          {"OutputFormat", "5"},   {"OutputFolder", dest_}, {"FilterIndex", "2"},
        {"InputFolder", dest_ + "/in/"}, {"PAL_NOT_NTSC", "0"}, {"Language", "0"},       {"PIN", "0"}};
    for (const auto& [name, text] : expected) {
        DWORD type = 0;
        EXPECT_EQ(Stored(name, &type), text) << name;
        EXPECT_EQ(type, REG_SZ) << name;
    }
}

// Closing writes the registry file once for all the settings: a file near its 64 MB limit takes seconds to write.
TEST_F(Program, SettingsAreSavedInOneWrite) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Command(IDC_PREFER_SPEED);
    const char* registry = getenv("MIVO_REGISTRY");
    ASSERT_TRUE(registry);
    EXPECT_EQ(mt::FileReplacements(registry, [] { SaveSettings(nullptr); }), 1);
    EXPECT_EQ(Stored("Quality"), "1");
    EXPECT_EQ(Stored("PIN"), "0");
}

TEST(Settings, RegistryTextsAreReadWithinTheirBuffer) {
    struct Case {
        std::string stored;
        bool withZero;
        bool read;
    };
    const Case cases[] = {
        {"abc", true, true},
        {"abc", false, true},
        {"", true, true},
        {std::string(263, 'x'), true, true},
        {std::string(263, 'x'), false, true},
        {std::string(264, 'x'), false, false},  // would need a 265th byte for its zero
        {std::string(300, 'x'), true, false},
    };
    RegCreateKeyPath(HKEY_LOCAL_MACHINE, kSettingsKey, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.size());
        SetStored("Probe", c.stored, c.withZero);
        std::vector<char> buffer(kPathBytes, '#');  // ASan sees any write past it
        BOOL ok = RegReadString(HKEY_LOCAL_MACHINE, kSettingsKey, "", "Probe", buffer.data(), kPathBytes);
        EXPECT_EQ(ok != 0, c.read);
        if (c.read) {
            EXPECT_EQ(std::string(buffer.data()), c.stored);
        }
    }
    EXPECT_FALSE(RegReadString(HKEY_LOCAL_MACHINE, kSettingsKey, "", "Absent", std::vector<char>(8).data(), 8));
    EXPECT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, "Software\\No Such Key", "", "X", "1", 1), 0);
}

TEST_F(Program, ExpandableTextSettingsAreReadAsTheyStand) {
    // A folder someone stored as expandable text: read like any text, "%HOME%" and all.
    RegCreateKeyPath(HKEY_LOCAL_MACHINE, kSettingsKey, "");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, kSettingsKey, &key), ERROR_SUCCESS);
    const char folder[] = "%HOME%/converted/";
    RegSetValueExA(key, "OutputFolder", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(folder), sizeof folder);
    RegSetValueExA(key, "FilterIndex", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("3"), 2);
    RegCloseKey(key);
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_STREQ(mivo::OutputFolder, folder);
    EXPECT_EQ(mivo::FilterIndex, 3);
}

TEST(Settings, NumbersFollowTheAtoiRule) {
    const std::pair<const char*, int> cases[] = {{"12", 12},  {"  -7", -7}, {"+3x", 3},  {"x3", 0},
                                                 {"", 0},     {"\t42 ", 42}, {"99999999999", INT_MAX}};
    for (const auto& [text, value] : cases) EXPECT_EQ(AtoiRule(text), value) << text;
}

TEST(CommandLine, TokensSplitAtBlanksAndGroupedByQuotes) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"a.mp3 b.wav", {"a.mp3", "b.wav"}},
        {"\"/x y/a.mp3\" /b.wav", {"/x y/a.mp3", "/b.wav"}},
        {"/b.wav \"/x y/a.mp3\"", {"/b.wav", "/x y/a.mp3"}},
        {"a.mp3  b.wav", {"a.mp3", "b.wav"}},
        {"\"/open ended", {"/open ended"}},
        {"x", {}},
        {"x ab", {"ab"}},
        {"", {}},
    };
    for (const auto& [line, tokens] : cases) EXPECT_EQ(SplitCommandLine(line), tokens) << line;

    const char* argv[] = {"mivo", "/a b/c.wav", "d.mp3"};
    EXPECT_EQ(JoinArguments(3, const_cast<char**>(argv)), "\"/a b/c.wav\" d.mp3");
}

TEST_F(Program, CommandLineFilesAreQueuedInLongForm) {
    fs::create_directories(dest_ + "/in/with blank");
    Input("with blank/a.mp3");
    Input("b.wav");
    const std::string quoted = dest_ + "/in/with blank/../with blank/a.mp3";
    ASSERT_NO_FATAL_FAILURE(Start("\"" + quoted + "\" " + dest_ + "/in/./b.wav"));
    EXPECT_EQ(Queue(), (std::vector<std::string>{fs::canonical(dest_ + "/in/with blank/a.mp3").string(),
                                                 fs::canonical(dest_ + "/in/b.wav").string()}));
}

// A symbolic link is queued, converted and named in the log under its own name, the one the user gave; one that
// leads nowhere too, and its conversion fails as its file is not found.
TEST_F(Program, LinkedFilesKeepTheNameTheyWereQueuedBy) {
    SetStored("OutputFolder", dest_);
    SetStored("OutputFormat", "0");
    const std::string real = Input("recording-2041.wav");
    fs::create_symlink(real, dest_ + "/in/concert.wav");
    fs::create_symlink(dest_ + "/in/gone.wav", dest_ + "/in/dangling.wav");
    const std::string folder = fs::canonical(dest_ + "/in").string();
    ASSERT_NO_FATAL_FAILURE(Start(dest_ + "/in/concert.wav " + dest_ + "/in/./dangling.wav"));
    EXPECT_EQ(Queue(), (std::vector<std::string>{folder + "/concert.wav", folder + "/dangling.wav"}));
    Command(IDC_START);
    Finish();
    EXPECT_EQ(g_fake.inputs, std::vector<std::string>{folder + "/concert.wav"});
    EXPECT_EQ(g_fake.outputs, std::vector<std::string>{dest_ + "/concert.wav"});
    EXPECT_EQ(Count("GraphBuilding for file <" + folder + "/concert.wav> ok."), 1u) << LogText();
    EXPECT_EQ(Count("File <" + folder + "/dangling.wav> could not be converted: file not found."), 1u) << LogText();
    ExpectIdle();
}

TEST_F(Program, QueueConvertsEachFileUnderAFreeName) {
    SetStored("OutputFolder", dest_);
    SetStored("OutputFormat", "0");
    ASSERT_NO_FATAL_FAILURE(Start());
    std::ofstream(dest_ + "/clip.wav") << "taken";
    std::ofstream(dest_ + "/clip#0.wav") << "taken";
    fs::create_symlink(dest_ + "/nowhere", dest_ + "/other.wav");  // a dangling link keeps its name too
    const std::string clip = Input("clip.mp3"), bad = Input("bad.avi"), other = Input("other.mpg");
    g_fake.failing = {bad};
    for (const auto& p : {clip, bad, other}) Queue(p);

    Command(IDC_START);
    EXPECT_EQ(Count("MIVO: Conversion started\r\n"), 1u);
    EXPECT_TRUE(Converting);
    EXPECT_FALSE(Enabled(IDC_START));
    EXPECT_TRUE(Enabled(IDC_ABORT));
    for (int id : {IDC_DESTINATION, IDC_ABOUT, IDC_QUEUE, IDC_ADD, IDC_REMOVE, 10012, 10013, 10015})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(Enabled(10010));
    EXPECT_EQ(Count("GraphBuilding for file <" + clip + "> ok."), 1u);
    EXPECT_EQ(Count("Starting the graph ok."), 1u);

    // The first ends; the second cannot be built and leaves at once; the third runs.
    Finish();
    EXPECT_EQ(Count("Graph signaled event. EventCode:1, Param1:0, Param2:0"), 1u);
    EXPECT_EQ(Count("GraphBuilding for file <" + bad + "> failed !\r\nMIVO: File <" + bad +
                    "> could not be converted: no reader for this file.\r\n"),
              1u);
    EXPECT_EQ(Queue(), std::vector<std::string>{other});
    EXPECT_TRUE(Converting);
    Finish(EC_ERRORABORT);
    EXPECT_EQ(Count("Conversion of file <" + other + "> failed ! EventCode:3, Param1:0"), 1u);
    EXPECT_EQ(Count("Conversion of file <" + clip), 0u);  // completed: no such line
    EXPECT_TRUE(Queue().empty());
    ExpectIdle();
    EXPECT_EQ(ui::Beeps(), std::vector<UINT>{MB_OK});

    EXPECT_EQ(g_fake.outputs,
              (std::vector<std::string>{dest_ + "/clip#1.wav", dest_ + "/bad.wav", dest_ + "/other#0.wav"}));
    EXPECT_EQ(mt::ReadFileBytes(dest_ + "/clip.wav").size(), 5u);  // nothing written over
    EXPECT_FALSE(g_fake.graph);
    const std::string log = LogText();
    EXPECT_NE(log.find("Manual stop requested\r\nMIVO: Conversion stopped.\r\n"), std::string::npos);
    EXPECT_EQ(ClipboardText(), log);
}

// Registers the build's libraries named, as the installation does.
void RegisterLibraries(std::initializer_list<const char*> libraries) {
    const char* bin = getenv("MIVO_BIN");
    ASSERT_TRUE(bin);
    for (const char* library : libraries) {
        auto r = mt::Run(std::string("'") + bin + "/regsvr' '" + bin + "/" + library + "'");
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
}

// Presses Start and lets the queue convert on the real clock, for at most `steps` hundredths of a second (a safety
// limit only: each file takes far less).
void ConvertOnTheRealClock(int steps = 6000) {
    win32::SetSleepAdvancesClock(false);
    win32::UseRealClock();
    SendMessageA(hMainWindow, WM_COMMAND, IDC_START, 0);
    for (int i = 0; i < steps && Converting; ++i) {
        ui::PumpMessages();
        Sleep(10);
    }
}

// The filters the program's own graph layer needs for the audio targets, registered from the build.
void RegisterAudioFilters() {
    ASSERT_NO_FATAL_FAILURE(RegisterLibraries({"quartz.so", "qmedia.so", "oxelAudio.so", "SampleRater.so"}));
}

TEST_F(Program, RealGraphsConvertTheQueueIntoFreeNames) {
    // The program's own graph layer with the installed filters; the conversions run on the real clock.
    SetGraphLayer(nullptr);
    ASSERT_NO_FATAL_FAILURE(RegisterAudioFilters());
    struct Source {
        const char* name;
        const char* ffmpegArgs;
    };
    const Source sources[] = {
        {"one.wav", "-f lavfi -i sine=frequency=440:duration=1 -ac 2 -ar 48000 -c:a pcm_s16le"},
        {"two.wav", "-f lavfi -i sine=frequency=660:duration=1.5 -ac 1 -ar 22050 -c:a pcm_s16le"},
        {"three.mp3", "-f lavfi -i sine=frequency=880:duration=1 -ac 2 -ar 44100 -c:a libmp3lame -b:a 128k"},
    };
    std::vector<std::string> inputs;
    for (const Source& s : sources) {
        inputs.push_back(mt::ScratchPath(s.name));
        mt::MakeMedia(inputs.back(), s.ffmpegArgs);
    }
    std::ofstream(dest_ + "/one.wav") << "taken";
    SetStored("OutputFolder", dest_);
    SetStored("OutputFormat", "0");
    ASSERT_NO_FATAL_FAILURE(Start("\"" + inputs[0] + "\" \"" + inputs[1] + "\" \"" + inputs[2] + "\""));
    ASSERT_EQ(Queue().size(), 3u);
    ConvertOnTheRealClock();
    EXPECT_FALSE(Converting) << LogText();
    EXPECT_TRUE(Queue().empty());
    EXPECT_EQ(Count("Starting the graph ok."), 3u) << LogText();
    EXPECT_EQ(mt::ReadFileBytes(dest_ + "/one.wav").size(), 5u);  // never written over
    const std::pair<std::string, double> outputs[] = {
        {dest_ + "/one#0.wav", 1.0}, {dest_ + "/two.wav", 1.5}, {dest_ + "/three.wav", 1.0}};
    for (const auto& [path, seconds] : outputs) {
        auto r = mt::Run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
                         "-show_entries format=duration -of default=nw=1 '" + path + "'");
        EXPECT_EQ(r.exitCode, 0) << path << r.output;
        EXPECT_NE(r.output.find("codec_name=pcm_s16le\nsample_rate=44100\nchannels=2\n"), std::string::npos)
            << path << r.output;
        const size_t at = r.output.find("duration=");
        ASSERT_NE(at, std::string::npos) << r.output;
        EXPECT_NEAR(std::atof(r.output.c_str() + at + 9), seconds, 0.1) << path;
    }
}

// A long queue fills the log with the graphs' traced steps; the failure of its last file still stands in the log,
// which ends by saying how many lines it left out.
TEST_F(Program, RealGraphsLogTheLastFailureOfALongQueue) {
    SetGraphLayer(nullptr);
    ASSERT_NO_FATAL_FAILURE(RegisterAudioFilters());
    const std::string tone = mt::ScratchPath("short.wav"), damaged = mt::ScratchPath("damaged.wav");
    mt::MakeMedia(tone, "-f lavfi -i sine=frequency=440:duration=0.05 -ac 2 -ar 44100 -c:a pcm_s16le");
    std::vector<uint8_t> bytes = mt::ReadFileBytes(tone);
    for (size_t i = 12; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37);  // all but "RIFF....WAVE"
    mt::WriteFileBytes(damaged, bytes);
    SetStored("OutputFolder", dest_);
    SetStored("OutputFormat", "0");
    ASSERT_NO_FATAL_FAILURE(Start());
    for (int i = 0; i < 79; ++i) Queue(tone);
    Queue(damaged);
    ConvertOnTheRealClock();
    ASSERT_FALSE(Converting);
    const std::string log = LogText();
    EXPECT_EQ(Count("Starting the graph ok."), 79u);
    EXPECT_EQ(Count("GraphBuilding for file <" + damaged + "> failed !\r\n"), 1u);
    EXPECT_LT(log.size(), 65535u);
    const size_t mark = log.rfind("MIVO: log full, ");
    ASSERT_NE(mark, std::string::npos) << log.substr(log.size() - 2000);
    EXPECT_NE(log.find(" lines left out\r\n", mark), std::string::npos);
    EXPECT_EQ(log.find("\r\n", mark), log.size() - 2) << "the mark is the last line";
}

// Signed 16-bit interleaved samples of a media file, decoded by ffmpeg.
std::vector<int16_t> DecodedSamples(const std::string& path) {
    const std::string raw = path + ".s16";
    const auto r = mt::Run("ffmpeg -v error -y -i '" + path + "' -f s16le '" + raw + "'");
    EXPECT_EQ(r.exitCode, 0) << path << r.output;
    const auto bytes = mt::ReadFileBytes(raw);
    std::vector<int16_t> v(bytes.size() / 2);
    std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

double ProbedDuration(const std::string& path) {
    const auto r = mt::Run("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" + path + "'");
    EXPECT_EQ(r.exitCode, 0) << path << r.output;
    return std::atof(r.output.c_str());
}

// Every input sample reaches the output, on the input's time: equal rates give the input's samples, and a
// rate change gives the input's duration, in step with sox's conversion of the same file.
TEST_F(Program, RealGraphsKeepEverySampleInPlace) {
    SetGraphLayer(nullptr);
    ASSERT_NO_FATAL_FAILURE(RegisterAudioFilters());
    const std::string same = mt::ScratchPath("same-rate.wav"), higher = mt::ScratchPath("higher-rate.wav");
    // Lengths that are no whole number of any block: the last frames are the ones at stake.
    mt::MakeMedia(same, "-f lavfi -i anoisesrc=r=44100:d=0.7371:a=0.5:seed=7 -ac 2 -c:a pcm_s16le");
    mt::MakeMedia(higher, "-f lavfi -i anoisesrc=r=48000:d=0.8123:a=0.5:c=pink:seed=9 -ac 2 -c:a pcm_s16le");
    SetStored("OutputFolder", dest_);
    SetStored("OutputFormat", "0");
    ASSERT_NO_FATAL_FAILURE(Start("\"" + same + "\" \"" + higher + "\""));
    ConvertOnTheRealClock();
    ASSERT_FALSE(Converting) << LogText();
    ASSERT_EQ(Count("Starting the graph ok."), 2u) << LogText();

    const std::vector<int16_t> in = DecodedSamples(same), out = DecodedSamples(dest_ + "/same-rate.wav");
    ASSERT_EQ(in.size(), size_t(32506 * 2));
    EXPECT_TRUE(out == in) << "frames in " << in.size() / 2 << ", out " << out.size() / 2;

    const std::string converted = dest_ + "/higher-rate.wav";
    EXPECT_NEAR(ProbedDuration(converted), ProbedDuration(higher), 1.0 / 44100);
    const std::string soxed = mt::ScratchPath("higher-rate-sox.wav");
    const auto r = mt::Run("sox '" + higher + "' '" + soxed + "' rate 44100");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<int16_t> ours = DecodedSamples(converted), theirs = DecodedSamples(soxed);
    ASSERT_GT(ours.size(), 1000u);
    // Normalised correlation of the left channels at lags -8..8 output frames.
    auto correlation = [&](int lag) {
        double xy = 0, xx = 0, yy = 0;
        const int frames = int(std::min(ours.size(), theirs.size()) / 2);
        for (int i = 8; i < frames - 8; ++i) {
            const double x = ours[2 * size_t(i)], y = theirs[2 * size_t(i + lag)];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        return xy / std::sqrt(xx * yy);
    };
    int best = -99;
    double bestValue = -2;
    for (int lag = -8; lag <= 8; ++lag)
        if (correlation(lag) > bestValue) bestValue = correlation(lag), best = lag;
    EXPECT_EQ(best, 0);
    EXPECT_GT(bestValue, 0.99);
}

// The program's arguments as a desktop passes them, each one file whatever its characters: every name that can be
// opened converts (to the same bytes as a plain name does), and one that cannot is logged with the true reason.
TEST_F(Program, RealGraphsTakeEveryArgumentAsOneFileWhateverItsName) {
    SetGraphLayer(nullptr);
    ASSERT_NO_FATAL_FAILURE(RegisterAudioFilters());
    const std::string in = dest_ + "/in/";
    mt::MakeMedia(in + "plain.wav", "-f lavfi -i sine=frequency=440:duration=0.3 -ac 2 -ar 44100 -c:a pcm_s16le");
    const auto tone = mt::ReadFileBytes(in + "plain.wav");
    // A leading dash and a name of one character as they come from a shell: relative to the current folder.
    const struct {
        std::string name;
        bool relative;
    } files[] = {{"say \"hi\".wav", false}, {"it's.wav", false}, {"two\nlines.wav", false}, {"-dash.wav", true},
                 {"x", true}, {"back\\slash.wav", false}};
    const std::string latin1 = "caf\xe9.wav";  // not UTF-8
    std::vector<std::string> arguments = {in + "plain.wav"}, queued = {in + "plain.wav"};
    for (const auto& f : files) {
        mt::WriteFileBytes(in + f.name, tone);
        arguments.push_back(f.relative ? f.name : in + f.name);
        queued.push_back(in + f.name);
    }
    mt::WriteFileBytes(in + latin1, tone);
    arguments.push_back(in + latin1);  // refused as it is given: the graphs cannot open it
    SetStored("OutputFolder", dest_);
    SetStored("OutputFormat", "0");
    std::vector<char*> argv = {const_cast<char*>("mivo")};
    for (std::string& a : arguments) argv.push_back(a.data());
    SetCommandLineFiles(arguments);
    const fs::path cwd = fs::current_path();
    fs::current_path(in);
    Start(JoinArguments(static_cast<int>(argv.size()), argv.data()));
    fs::current_path(cwd);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Queue(), queued);

    ConvertOnTheRealClock();
    ASSERT_FALSE(Converting) << LogText();
    EXPECT_EQ(Count("Starting the graph ok."), 7u) << LogText();
    EXPECT_NEAR(ProbedDuration(dest_ + "/plain.wav"), 0.3, 0.01);
    const auto plain = mt::ReadFileBytes(dest_ + "/plain.wav");
    for (const auto& f : files) {
        const std::string out = dest_ + "/" + fs::path(f.name).stem().string() + ".wav";
        EXPECT_TRUE(mt::ReadFileBytes(out) == plain) << f.name;
    }
    EXPECT_EQ(Count("File <" + in + latin1 + "> is not queued: its name is not valid UTF-8."), 1u) << LogText();
    EXPECT_EQ(Count("file not found"), 0u) << LogText();
}

// The video targets through the queue driver: a DV AVI and a transport stream to the 6.5 Mbit/s program stream
// (the DV one encoded again, the transport stream's video passed through), named ".mpg", checked with ffprobe.
TEST_F(Program, RealGraphsConvertVideoToProgramStreams) {
    SetGraphLayer(nullptr);
    ASSERT_NO_FATAL_FAILURE(RegisterLibraries(
        {"quartz.so", "qmedia.so", "qdv.so", "oxelAudio.so", "oxelVideo.so", "oxelEncode.so", "SampleRater.so"}));
    const std::string picture = "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 ";
    const std::string dv = mt::ScratchPath("queue_dv.avi"), ts = mt::ScratchPath("queue_ts.ts");
    mt::MakeMedia(dv, picture + "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f avi");
    mt::MakeMedia(ts, picture + "-c:v mpeg2video -b:v 4M -c:a mp2 -ac 2 -f mpegts");
    SetStored("OutputFolder", dest_);
    SetStored("OutputFormat", "2");
    ASSERT_NO_FATAL_FAILURE(Start("\"" + dv + "\" \"" + ts + "\""));
    ASSERT_EQ(Queue().size(), 2u);
    ConvertOnTheRealClock();
    EXPECT_FALSE(Converting) << LogText();
    EXPECT_EQ(Count("Starting the graph ok."), 2u) << LogText();
    for (const char* name : {"/queue_dv.mpg", "/queue_ts.mpg"}) {
        auto r = mt::Run("ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate "
                         "-show_entries format=format_name,duration -of default=nw=1 '" + dest_ + name + "'");
        EXPECT_EQ(r.exitCode, 0) << name << r.output;
        EXPECT_NE(r.output.find("codec_name=mpeg2video\nwidth=720\nheight=576\n"), std::string::npos) << name << r.output;
        EXPECT_NE(r.output.find("codec_name=mp2\nsample_rate=48000\n"), std::string::npos) << name << r.output;
        EXPECT_NE(r.output.find("format_name=mpeg\n"), std::string::npos) << name << r.output;
        const size_t at = r.output.find("duration=");
        ASSERT_NE(at, std::string::npos) << r.output;
        EXPECT_NEAR(std::atof(r.output.c_str() + at + 9), 1.0, 0.04) << name;
    }
}

// A finished VOB and transport stream convert to the 6.5 Mbit/s program stream the same, byte for byte, when an
// idle process holds them open read-write (a download client seeding them, an editor) and when they have only
// just been finished (modified a moment ago, as a copy that has just ended), as when nobody holds them. The
// converter reads a file as far as it is there and never waits for the file reader's growth window to pass: files
// stamped anew twice a second, so that they count as growing all along, convert the same, and end.
TEST_F(Program, RealGraphsConvertFinishedFilesWhoeverHoldsThemOpen) {
    SetGraphLayer(nullptr);
    ASSERT_NO_FATAL_FAILURE(RegisterLibraries(
        {"quartz.so", "qmedia.so", "qdv.so", "oxelAudio.so", "oxelVideo.so", "oxelEncode.so", "SampleRater.so"}));
    const std::string picture = "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 4 "
                                "-c:v mpeg2video -b:v 4M -g 12 -bf 2 -c:a mp2 -ac 2 ";
    const std::string inputs[2] = {mt::ScratchPath("held_vob.vob"), mt::ScratchPath("held_ts.ts")};
    mt::MakeMedia(inputs[0], picture + "-f vob");
    mt::MakeMedia(inputs[1], picture + "-f mpegts");
    SetStored("OutputFolder", dest_);
    SetStored("OutputFormat", "2");
    ASSERT_NO_FATAL_FAILURE(Start());
    const char* const rows[] = {"finished a minute ago", "held open read-write by an idle process", "just finished",
                                "stamped anew all along"};
    std::vector<uint8_t> outputs[4][2];
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(rows[row]);
        std::vector<std::unique_ptr<mt::Background>> holders;
        for (const std::string& input : inputs) {
            mt::SetModifiedAgo(input, row >= 2 ? 0 : 60);
            if (row == 1) {
                holders.push_back(std::make_unique<mt::Background>("exec 3<>'" + input + "' && exec sleep 600"));
                ASSERT_TRUE(holders.back()->Holds(input, 3));
            }
            Queue(input);
        }
        if (row == 3) {
            holders.push_back(std::make_unique<mt::Background>("while :; do touch -m '" + inputs[0] + "' '" + inputs[1] +
                                                               "'; sleep 0.5; done"));
        }
        ClearLog();
        ConvertOnTheRealClock();
        holders.clear();
        EXPECT_FALSE(Converting) << LogText();
        EXPECT_EQ(Count("Starting the graph ok."), 2u) << LogText();
        EXPECT_EQ(Count("failed"), 0u) << LogText();
        for (int k = 0; k < 2; ++k) {
            const std::string out = dest_ + (k ? "/held_ts.mpg" : "/held_vob.mpg");
            outputs[row][k] = mt::ReadFileBytes(out);
            EXPECT_GT(outputs[row][k].size(), 1000000u) << out;
            std::filesystem::remove(out);
            if (row > 0) {
                EXPECT_TRUE(outputs[row][k] == outputs[0][k]) << out;
            }
        }
    }
}

// Recordings joined end to end convert whole on the video targets, every picture in its place, and nothing fails
// or is removed as an output that ran past its source. Two joins: a 12 s recording twice over (the second one's
// clock starts again, and the file's stamps span 12 s), and recordings of unequal lengths (11 s, then 1 s recorded
// at 12 Mbit/s, more than the last MiB, so that the length the container tells is the last one's, which the first
// outlasts by more than 10 s: the output's bound rests on the runs the time line counted). A VOB on the roads that
// encode the pictures again (the Video Resampler places them), a transport stream on the one that keeps its MPEG-2
// video (the MPEG multiplexer places them).
TEST_F(Program, RealGraphsConvertRecordingsJoinedEndToEnd) {
    SetGraphLayer(nullptr);
    ASSERT_NO_FATAL_FAILURE(RegisterLibraries({"quartz.so", "qmedia.so", "qdv.so", "oxelAudio.so", "oxelVideo.so",
                                               "oxelEncode.so", "vfwcodecs.so", "SampleRater.so"}));
    // The recordings' ffmpeg settings, joined in their order into `name`.
    auto joined = [](const std::string& name, const std::vector<std::string>& parts) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::string path = mt::ScratchPath("part_" + std::to_string(i) + "_" + name);
            mt::MakeMedia(path, parts[i]);
            const auto more = mt::ReadFileBytes(path);
            bytes.insert(bytes.end(), more.begin(), more.end());
        }
        const std::string whole = mt::ScratchPath(name);
        mt::WriteFileBytes(whole, bytes);
        mt::SetModifiedAgo(whole, 60);  // a finished file
        return whole;
    };
    const auto twice = [&](const std::string& name, const std::string& container) {
        const std::string part = "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=sample_rate=48000 -t 12 "
                                 "-c:v mpeg2video -c:a mp2 -ac 2 -f " + container;
        return joined(name, {part, part});
    };
    const auto unequal = [&](const std::string& name, const std::string& container) {
        const std::string source = "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 ";
        const std::string coded = " -c:v mpeg2video -c:a mp2 -ac 2 -f " + container;
        return joined(name, {source + "-t 11.04" + coded,
                             source + "-t 0.96 -b:v 12M -minrate 12M -maxrate 12M -bufsize 1835k" + coded});
    };
    const std::string vob = twice("joined.vob", "vob"), ts = twice("joined.ts", "mpegts");
    const std::string unequalVob = unequal("unequal.vob", "vob"), unequalTs = unequal("unequal.ts", "mpegts");
    const struct {
        const std::string* in;
        int format;
        const char* pictures;  // ffprobe's count, as it prints it
        double seconds;
    } cases[] = {{&vob, 3, "nb_read_frames=600\n", 24},       {&vob, 5, "nb_read_frames=600\n", 24},
                 {&vob, 6, "nb_read_frames=600\n", 24},       {&ts, 2, "nb_read_frames=600\n", 24},
                 {&unequalVob, 5, "nb_read_frames=300\n", 12}, {&unequalTs, 2, "nb_read_frames=300\n", 12}};
    SetStored("OutputFolder", dest_);
    ASSERT_NO_FATAL_FAILURE(Start());
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.in + " to " + std::to_string(c.format));
        mivo::OutputFormat = c.format;
        ClearLog();
        Queue(*c.in);
        ConvertOnTheRealClock();
        ASSERT_FALSE(Converting) << LogText();
        EXPECT_EQ(Count("failed"), 0u) << LogText();
        EXPECT_EQ(Count("removed"), 0u) << LogText();
        const std::string out = dest_ + "/" + fs::path(*c.in).stem().string() + "." + FormatExtension(c.format);
        const auto r = mt::Run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                               "stream=nb_read_frames:format=duration -of default=nw=1 '" + out + "'");
        EXPECT_NE(r.output.find(c.pictures), std::string::npos) << r.output;
        const size_t at = r.output.find("duration=");
        EXPECT_NEAR(at == std::string::npos ? 0 : std::atof(r.output.c_str() + at + 9), c.seconds, 0.1) << r.output;
        fs::remove(out);
    }
}

// A file whose sound cannot be decoded (ffmpeg's noise filter over its AAC frames) is logged as failed, with the
// decoder's reason above the failure; the next file converts.
TEST_F(Program, RealGraphsLogWhySoundCouldNotBeDecoded) {
    SetGraphLayer(nullptr);
    ASSERT_NO_FATAL_FAILURE(
        RegisterLibraries({"quartz.so", "qmedia.so", "qdv.so", "oxelAudio.so", "oxelVideo.so", "SampleRater.so"}));
    const std::string noise = "-f lavfi -i anoisesrc=r=44100:a=0.3:seed=4 -t 1 -c:a aac ";
    const std::string spoiled = mt::ScratchPath("queue_spoiled.m4a"), fine = mt::ScratchPath("queue_fine.m4a");
    mt::MakeMedia(spoiled, noise + "-bsf:a noise=amount=2");
    mt::MakeMedia(fine, noise);
    SetStored("OutputFolder", dest_);
    SetStored("OutputFormat", "0");
    ASSERT_NO_FATAL_FAILURE(Start("\"" + spoiled + "\" \"" + fine + "\""));
    ConvertOnTheRealClock();
    ASSERT_FALSE(Converting) << LogText();
    const std::string log = LogText();
    const size_t reason = log.find("MIVO: Conversion error: Generic Audio Decoder: ");
    const size_t failure = log.find("MIVO: Conversion of file <" + spoiled + "> failed ! EventCode:3, Param1:");
    ASSERT_NE(reason, std::string::npos) << log;
    EXPECT_NE(log.find(" packets could not be decoded (aac: ", reason), std::string::npos) << log;
    ASSERT_NE(failure, std::string::npos) << log;
    EXPECT_LT(reason, failure);
    EXPECT_EQ(Count("failed !"), 1u) << log;
    EXPECT_NEAR(ProbedDuration(dest_ + "/queue_fine.wav"), 1.0, 0.03);
}

// A file whose pictures and sound are both damaged: the sound decoder's failure gives its own engine's last error as
// its reason, never the picture decoder's messages, which come on the same thread.
TEST_F(Program, RealGraphsGiveTheFailingFiltersOwnReason) {
    SetGraphLayer(nullptr);
    ASSERT_NO_FATAL_FAILURE(RegisterLibraries(
        {"quartz.so", "qmedia.so", "qdv.so", "oxelAudio.so", "oxelVideo.so", "oxelEncode.so", "SampleRater.so"}));
    const std::string spoiled = mt::ScratchPath("reason_spoiled.mp4");
    mt::MakeMedia(spoiled, "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i anoisesrc=r=44100:a=0.3:seed=4 -t 2 "
                           "-c:v mpeg1video -b:v 1M -bsf:v noise=amount=200 -c:a aac -bsf:a noise=amount=2 -f mp4");
    SetStored("OutputFolder", dest_);
    SetStored("OutputFormat", "3");
    ASSERT_NO_FATAL_FAILURE(Start("\"" + spoiled + "\""));
    ConvertOnTheRealClock();
    ASSERT_FALSE(Converting) << LogText();
    const std::string log = LogText();
    const size_t reason = log.find("MIVO: Conversion error: Generic Audio Decoder: ");
    ASSERT_NE(reason, std::string::npos) << log;
    const std::string line = log.substr(reason, log.find("\r\n", reason) - reason);
    EXPECT_EQ(line.find("mpeg1video"), std::string::npos) << line;
    EXPECT_NE(line.find(" (aac: "), std::string::npos) << line;
}

// Another program creates the chosen output name after the converter chose it and before the first write.
std::string g_intrude;  // the output name to take, once
HRESULT BuildThenIntrude(int format, LPCWSTR input, LPCWSTR output, HWND window, int quality) {
    const HRESULT hr = ProgramGraphLayer().build(format, input, output, window, quality);
    if (g_intrude.empty()) g_intrude = Narrow(output);
    if (g_intrude != "-") {
        const auto r = mt::Run("sh -c 'printf theirs > \"$0\"' '" + g_intrude + "'");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        g_intrude = "-";
    }
    return hr;
}

TEST_F(Program, RealGraphsLeaveANameTakenAfterItsChoiceAlone) {
    ASSERT_NO_FATAL_FAILURE(RegisterAudioFilters());
    static GraphLayer layer = ProgramGraphLayer();
    layer.build = BuildThenIntrude;
    SetGraphLayer(&layer);
    g_intrude.clear();
    const std::string input = mt::ScratchPath("taken.wav");
    mt::MakeMedia(input, "-f lavfi -i sine=frequency=440:duration=1 -ac 2 -ar 44100 -c:a pcm_s16le");
    SetStored("OutputFolder", dest_);
    SetStored("OutputFormat", "0");
    ASSERT_NO_FATAL_FAILURE(Start("\"" + input + "\""));
    ConvertOnTheRealClock(3000);
    EXPECT_FALSE(Converting) << LogText();
    EXPECT_EQ(g_intrude, "-") << "the intruder ran";
    const auto theirs = mt::ReadFileBytes(dest_ + "/taken.wav");
    EXPECT_EQ(std::string(theirs.begin(), theirs.end()), "theirs");
    EXPECT_EQ(Count("Output file <" + dest_ + "/taken.wav> was created meanwhile; taking the next free name."), 1u)
        << LogText();
    EXPECT_EQ(Count("Starting the graph ok."), 1u) << LogText();
    auto r = mt::Run("ffprobe -v error -show_entries stream=codec_name,channels -of default=nw=1 '" + dest_ +
                     "/taken#0.wav'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "codec_name=pcm_s16le\nchannels=2\n");
}

// Sources changed once their graphs are built, before their data is read, as another program changes a file while
// it converts: cut to two fifths, or grown by a megabyte.
std::set<std::string> g_cutAfterBuild, g_grownAfterBuild;
HRESULT BuildThenChange(int format, LPCWSTR input, LPCWSTR output, HWND window, int quality) {
    const HRESULT hr = ProgramGraphLayer().build(format, input, output, window, quality);
    const std::string in = Narrow(input);
    if (g_cutAfterBuild.count(in)) fs::resize_file(in, fs::file_size(in) * 2 / 5);
    if (g_grownAfterBuild.count(in)) fs::resize_file(in, fs::file_size(in) + (1 << 20));
    return hr;
}

// A source that loses bytes while it converts (a WAV file, a VOB, a DV AVI cut short) fails with that cause instead
// of ending "ok" with a part of it; one that grows (a recording going on) converts.
TEST_F(Program, RealGraphsFailASourceThatShrinksWhileItConverts) {
    ASSERT_NO_FATAL_FAILURE(RegisterAudioFilters());
    static GraphLayer layer = ProgramGraphLayer();
    layer.build = BuildThenChange;
    SetGraphLayer(&layer);
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
    const struct {
        const char* name;
        std::string args;
    } sources[] = {
        {"shrinking.wav", tone + "-t 20 -ac 2 -c:a pcm_s16le"},
        {"shrinking.vob", "-f lavfi -i testsrc2=size=352x288:rate=25 " + tone + "-t 6 -c:v mpeg2video -c:a mp2 -f vob"},
        {"shrinking.avi", "-f lavfi -i testsrc2=size=720x576:rate=25 " + tone +
                              "-t 3 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f avi"},
    };
    // Each run changes fresh copies: the files made are kept for the next run.
    const auto fresh = [](const std::string& name, const std::string& args) {
        const std::string made = mt::ScratchPath("whole_" + name), copy = mt::ScratchPath(name);
        mt::MakeMedia(made, args);
        fs::copy_file(made, copy, fs::copy_options::overwrite_existing);
        return copy;
    };
    g_cutAfterBuild.clear();
    g_grownAfterBuild = {fresh("growing.wav", tone + "-t 2 -ac 2 -c:a pcm_s16le")};
    for (const auto& source : sources) g_cutAfterBuild.insert(fresh(source.name, source.args));
    SetStored("OutputFolder", dest_);
    SetStored("OutputFormat", "0");
    ASSERT_NO_FATAL_FAILURE(Start());
    for (const std::string& cut : g_cutAfterBuild) Queue(cut);
    Queue(*g_grownAfterBuild.begin());
    ConvertOnTheRealClock();
    EXPECT_FALSE(Converting) << LogText();
    for (const std::string& cut : g_cutAfterBuild) {
        EXPECT_EQ(Count("File <" + cut + "> could not be converted: the file changed while it was converted.\r\n"), 1u)
            << LogText();
    }
    EXPECT_EQ(Count("could not be converted"), 3u) << LogText();
    EXPECT_NEAR(ProbedDuration(dest_ + "/growing.wav"), 2.0, 0.03);
}

// Every thread of the process, graph threads included, as ps shows it while the graph runs: "TID NI" lines.
std::string g_threads;
HRESULT RunThenList() {
    const HRESULT hr = ProgramGraphLayer().run();
    g_threads = mt::Run("ps -L -o tid=,ni= -p " + std::to_string(getpid())).output;
    return hr;
}

TEST_F(Program, RealGraphsRunAtIdleNice) {
    ASSERT_NO_FATAL_FAILURE(RegisterAudioFilters());
    ASSERT_EQ(getenv("MIVO_PRIORITIES"), nullptr) << "runs as ctest's app_program_priority_tests";
    static GraphLayer layer = ProgramGraphLayer();
    layer.run = RunThenList;
    SetGraphLayer(&layer);
    // Long enough to be converting still when ps looks (ten minutes at 8 kHz, made five times as many).
    const std::string input = mt::ScratchPath("long.wav");
    mt::MakeMedia(input, "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=600 -c:a pcm_s16le");
    SetStored("OutputFolder", dest_);
    SetStored("OutputFormat", "0");
    ASSERT_NO_FATAL_FAILURE(Start("\"" + input + "\""));
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(IDLE_PRIORITY_CLASS));
    win32::SetSleepAdvancesClock(false);
    win32::UseRealClock();
    Command(IDC_START);
    EXPECT_EQ(Count("Starting the graph ok."), 1u) << LogText();
    Command(IDC_ABORT);
    std::istringstream lines(g_threads);
    int threads = 0;
    for (std::string tid, nice; lines >> tid >> nice; ++threads) EXPECT_EQ(nice, "19") << "thread " << tid;
    EXPECT_GE(threads, 2) << g_threads;  // the window thread and the graph's streaming thread at least
}

// The program in a process of its own, converting until a signal closes it. Disabled: only the tests below
// run it, in a child process, with the media they made.
TEST(RealGraphsChild, DISABLED_ConvertsUntilASignalClosesIt) {
    const char* input = getenv("MIVO_SIGNAL_INPUT");
    const char* dest = getenv("MIVO_SIGNAL_DEST");
    ASSERT_TRUE(input && dest) << "run by SignalledRun, which sets MIVO_SIGNAL_INPUT and MIVO_SIGNAL_DEST";
    ASSERT_TRUE(CloseOnSignals());
    // Stored by the test beforehand where it holds the registry's lock: nothing to write then.
    if (Stored("OutputFolder") != dest) SetStored("OutputFolder", dest);
    if (Stored("OutputFormat") != "0") SetStored("OutputFormat", "0");
    // One queued file a line.
    std::string commandLine;
    std::istringstream files(input);
    for (std::string file; std::getline(files, file);) commandLine += "\"" + file + "\" ";
    ASSERT_EQ(StartApplication(nullptr, commandLine.c_str()), 0);
    SendMessageA(hMainWindow, WM_COMMAND, IDC_START, 0);
    ASSERT_TRUE(Converting);
    EXPECT_EQ(FinishApplication(RunMessageLoop()), 0);
}

struct SignalledChild {
    int exitCode = -1;
    int ms = -1;      // from the signal to the child's end
    std::string log;  // the program's debug output
};

// Runs the child above on `files` (one a line), sends it `signal` once its graph runs (the graph of the `started`th
// file) and waits for its end; a child that outlives the signal by a minute is killed (exit code 137).
SignalledChild SignalledRun(const std::string& files, const std::string& dest, int signal, int started = 1) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(n, 0);
    self[n > 0 ? n : 0] = 0;
    const std::string err = dest + "/stderr.txt";
    // The child's log comes on stderr (MIVO_DEBUG); once the graph runs, the signal goes and the time to the
    // child's exit is taken. The last run's log goes first: the child's shell truncates the file only some
    // time after the script goes on, and the old "Starting the graph" would send the signal at once (grep -s:
    // until the child's shell makes it, the file is not there).
    fs::remove(err);
    const std::string script = dest + "/signal.sh";
    // With job control on, the child is not started with SIGINT ignored, as a job started from a terminal.
    std::ofstream(script) << "set -m\n"
                          << "MIVO_DEBUG=1 MIVO_SIGNAL_INPUT='" << files << "' MIVO_SIGNAL_DEST='" << dest << "' '"
                          << self << "' --gtest_also_run_disabled_tests --gtest_filter='RealGraphsChild.*' >/dev/null 2>'" << err << "' &\n"
                          << "pid=$!; i=0\n"
                          << "until [ \"$(grep -cs 'Starting the graph ok' '" << err << "')\" -ge " << started
                          << " ] || [ $i -ge 3000 ]; do\n"
                          << "  i=$((i + 1)); sleep 0.02\n"
                          << "done\n"
                          << "t0=$(date +%s%N); kill -" << signal << " $pid\n"
                          << "(sleep 60; kill -KILL $pid) >/dev/null 2>&1 & watchdog=$!\n"
                          << "wait $pid; code=$?; t1=$(date +%s%N); kill $watchdog 2>/dev/null\n"
                          << "echo \"exit=$code $(( (t1 - t0) / 1000000 ))\"\n";
    const mt::CommandResult r = mt::Run("bash '" + script + "'");
    SignalledChild child;
    // After the shell's own notices (the watchdog's end).
    const size_t at = r.output.rfind("exit=");
    EXPECT_NE(at, std::string::npos) << r.output;
    if (at != std::string::npos) {
        EXPECT_EQ(std::sscanf(r.output.c_str() + at, "exit=%d %d", &child.exitCode, &child.ms), 2) << r.output;
    }
    const auto bytes = mt::ReadFileBytes(err);
    child.log.assign(bytes.begin(), bytes.end());
    return child;
}

// Twenty minutes at 8 kHz: still converting when a signal comes, whatever the machine's speed.
std::string MakeLongTone(const std::string& name) {
    const std::string input = mt::ScratchPath(name);
    mt::MakeMedia(input, "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1200 -c:a pcm_s16le");
    return input;
}

TEST_F(Program, RealGraphsCloseOnSignals) {
    ASSERT_NO_FATAL_FAILURE(RegisterAudioFilters());
    const std::string input = MakeLongTone("signalled.wav");
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        fs::remove(dest_ + "/signalled.wav");
        const SignalledChild child = SignalledRun(input, dest_, signal);
        const std::string& log = child.log;
        EXPECT_EQ(child.exitCode, 0) << log;
        EXPECT_LT(child.ms, 5000);
        // Ended as the abort button ends a run, then closed as the close button closes the program.
        for (const char* line : {"MIVO: Starting the graph ok.", "MIVO: Manual stop requested", "MIVO: Conversion stopped.",
                                 "MIVO: Application stopped"}) {
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        }
        // The partial output stays, short of the whole conversion (20 minutes of 44.1 kHz stereo); the settings were
        // saved into a whole registry file.
        ASSERT_TRUE(fs::exists(dest_ + "/signalled.wav"));
        EXPECT_LT(fs::file_size(dest_ + "/signalled.wav"), 1200u * 44100u * 4u) << "the signal ended the run";
        const auto registry = mt::ReadFileBytes(getenv("MIVO_REGISTRY"));
        std::string problem;
        EXPECT_TRUE(win32::ReadRegistryText(std::string(registry.begin(), registry.end()), nullptr, &problem)) << problem;
        EXPECT_EQ(Stored("OutputFolder"), dest_);
    }
}

// A build that asks the audio-stream question (the real dialog, over the main window) and then builds as the
// stand-in does; a build for a window that is gone fails, as the real one does. A queue driver that ran on after
// the window went would call it again and again: the third call ends the process.
int g_questionBuilds = 0;
HRESULT BuildAskingAQuestion(int format, LPCWSTR input, LPCWSTR output, HWND window, int quality) {
    if (++g_questionBuilds > 2) {
        ADD_FAILURE() << "the queue driver runs on: build " << g_questionBuilds << " for <" << Narrow(input) << ">";
        fflush(nullptr);
        _exit(1);
    }
    const DWORD codes[] = {0x6465, 0x656E};  // de, en
    LONG language = mivo::Language;
    ChooseAudioLanguage(window, hInstance, hUiFont, 2, codes, &language);
    if (!IsWindow(window)) return E_FAIL;
    return FakeBuild(format, input, output, window, quality);
}

// The question open, the program is closed (a signal's request, the close button) or the run aborted: the
// question ends, the build returns, the run ends as the abort button ends it; a close then closes the program.
// The queue is never touched again.
TEST_F(Program, CloseOrAbortWhileAQuestionIsOpenEndsTheRunOnce) {
    static GraphLayer layer = kFakeLayer;
    layer.build = BuildAskingAQuestion;
    struct Case {
        const char* what;
        UINT message;
        WPARAM wParam;
        bool closes;
    } cases[] = {
        {"a signal's close request", WM_CLOSEREQUEST, 0, true},
        {"the close button", WM_COMMAND, IDC_CLOSE, true},
        {"the abort button", WM_COMMAND, IDC_ABORT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_questionBuilds = 0;
        ResetChoicesForTesting();
        SetGraphLayer(&layer);
        SetStored("OutputFolder", dest_);
        const std::string input = Input("clip.wav");
        ASSERT_NO_FATAL_FAILURE(Start("\"" + input + "\""));
        int questions = 0;
        ui::SetModalResponder([&](const ui::ModalRequest& req) {
            if (req.kind == "dialog" && GetDlgItem(req.window, kChoiceOkButton)) {
                ++questions;
                PostMessageA(hMainWindow, c.message, c.wParam, 0);
            }
            return ui::ModalAnswer{};
        });
        Command(IDC_START);
        ui::SetModalResponder({});
        EXPECT_EQ(questions, 1);
        EXPECT_EQ(g_questionBuilds, 1);
        EXPECT_FALSE(Converting);
        EXPECT_EQ(g_fake.graph, nullptr);
        EXPECT_EQ(Count("Manual stop requested"), 1u) << LogText();
        EXPECT_EQ(Count("Conversion stopped."), 1u) << LogText();
        EXPECT_EQ(Count("GraphBuilding"), 0u) << LogText();
        if (c.closes) {
            EXPECT_EQ(RunMessageLoop(), 0);
            EXPECT_FALSE(IsWindow(hMainWindow));
            EXPECT_EQ(Count("Application stopped"), 1u) << LogText();
            FinishApplication(0);
            continue;
        }
        // An abort leaves the program as it was before the start: the entry stays, and the question, cut short,
        // is asked again at the next start (answered with OK now).
        ui::PumpMessages();
        ASSERT_TRUE(IsWindow(hMainWindow));
        ExpectIdle();
        EXPECT_EQ(Queue(), std::vector<std::string>{input});
        ui::SetModalResponder([&](const ui::ModalRequest& req) {
            if (req.kind == "dialog" && GetDlgItem(req.window, kChoiceOkButton)) {
                ++questions;
                PostMessageA(req.window, WM_COMMAND, kChoiceOkButton, 0);
            }
            return ui::ModalAnswer{};
        });
        Command(IDC_START);
        ui::SetModalResponder({});
        EXPECT_EQ(questions, 2);
        EXPECT_EQ(Count("GraphBuilding for file <" + input + "> ok."), 1u) << LogText();
        EXPECT_TRUE(Converting);
        Command(IDC_ABORT);
        DestroyWindow(hMainWindow);
        ui::PumpMessages();
        FinishApplication(0);
    }
}

// ---------------------------------------------------------------- a signal at every phase

// The signal a child sends itself once its phase has come (MIVO_PHASE), to the process: the thread that waits for
// signals takes it, as it takes one from outside.
struct PhaseSignal {
    std::string phase;
    int signal = 0;
    std::atomic<bool> sent{false};
    std::chrono::steady_clock::time_point at;
};
PhaseSignal g_phase;

void SendPhaseSignal() {
    if (g_phase.sent.exchange(true)) return;
    g_phase.at = std::chrono::steady_clock::now();
    kill(getpid(), g_phase.signal);
}

bool QuestionShown() {
    for (HWND w : ui::TopLevelWindows())
        if (IsWindowVisible(w) && GetDlgItem(w, kChoiceOkButton)) return true;
    return false;
}

// The phases that take messages send the signal at the first message taken in them.
LRESULT SignalAtThePhase(int code, WPARAM wParam, LPARAM lParam) {
    const MSG* m = reinterpret_cast<const MSG*>(lParam);
    const std::string& phase = g_phase.phase;
    bool now = false;
    if (phase == "splash") {
        for (HWND w : ui::TopLevelWindows()) now = now || (w != hMainWindow && IsWindowVisible(w));
    } else if (phase == "conversion") {
        now = Converting && g_fake.graph;
    } else if (phase == "question") {
        now = QuestionShown();
    } else if (phase == "close") {
        now = m && m->message == WM_COMMAND && LOWORD(static_cast<DWORD>(m->wParam)) == IDC_CLOSE;
    }
    if (now) SendPhaseSignal();
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The program in a process of its own, with one file queued and its settings stored, which a signal (MIVO_PHASE_SIGNAL)
// reaches at one phase of its life (MIVO_PHASE): "window" (before the window is made), "splash", "settings" (as they
// load), "idle", "conversion", "question" (the audio-stream question open), "close" (as the close button closes it).
// It prints when it ended. Disabled: only the test below runs it.
TEST(SignalAtAPhaseChild, DISABLED_IsTaken) {
    const char* phase = getenv("MIVO_PHASE");
    const char* signal = getenv("MIVO_PHASE_SIGNAL");
    const char* input = getenv("MIVO_PHASE_INPUT");
    ASSERT_TRUE(phase && signal && input) << "run by Program.ASignalAtEveryPhaseEndsTheProgramAndKeepsItsSettings";
    g_phase.phase = phase;
    g_phase.signal = std::atoi(signal);
    static GraphLayer layer = kFakeLayer;
    if (g_phase.phase == "question") layer.build = BuildAskingAQuestion;
    SetGraphLayer(&layer);
    SetStored("OutputFolder", fs::path(input).parent_path().string());
    SetStored("OutputFormat", "1");
    SetStored("Quality", "2");
    ASSERT_TRUE(CloseOnSignals());
    // Nothing takes messages while the settings load: the signal goes from a thread of its own as the load begins.
    std::atomic<bool> started{false};
    std::thread loading([&] {
        if (g_phase.phase != "settings") return;
        bool begun = false;
        while (!(begun = win32::DebugOutput().find("load application state\n") != std::string::npos) && !started)
            usleep(200);
        if (begun) SendPhaseSignal();
    });
    HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, SignalAtThePhase, nullptr, GetCurrentThreadId());
    if (g_phase.phase == "window") SendPhaseSignal();
    const std::string commandLine = "\"" + std::string(input) + "\"";
    int code = StartApplication(nullptr, commandLine.c_str());
    started = true;
    if (code == 0) {
        if (g_phase.phase == "idle") SendPhaseSignal();
        if (g_phase.phase == "conversion" || g_phase.phase == "question")
            PostMessageA(hMainWindow, WM_COMMAND, IDC_START, 0);
        if (g_phase.phase == "close") PostMessageA(hMainWindow, WM_COMMAND, IDC_CLOSE, 0);
        code = FinishApplication(RunMessageLoop());
    }
    const auto ended = std::chrono::steady_clock::now();
    loading.join();
    UnhookWindowsHookEx(hook);
    std::printf("\nphase %s: signal sent %d, exit code %d, ended %lld ms after it\n", phase, g_phase.sent ? 1 : 0,
                code,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(ended - g_phase.at).count()));
}

// A value of a registry file's text (its "Name"=sz:"text" line), or "<missing>".
std::string StoredText(const std::string& registry, const std::string& name) {
    const std::string key = "\"" + name + "\"=sz:\"";
    const size_t at = registry.find(key);
    if (at == std::string::npos) return "<missing>";
    const size_t from = at + key.size(), end = registry.find("\"\n", from);
    return registry.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// SIGTERM, SIGINT and SIGHUP at each phase of the program's life (before its window, during the splash, as its
// settings load, idle, mid-conversion, during a question, during its close): the program ends within five seconds
// with code 0, its settings file holds the user's values, saved again only once they were loaded (never the defaults
// of settings not yet read), and its log says what the signal cut: the start, the run and its file. The children run
// side by side, each with a registry of its own.
TEST_F(Program, ASignalAtEveryPhaseEndsTheProgramAndKeepsItsSettings) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    const char* phases[] = {"window", "splash", "settings", "idle", "conversion", "question", "close"};
    const std::pair<int, const char*> signals[] = {{SIGTERM, "TERM"}, {SIGINT, "INT"}, {SIGHUP, "HUP"}};
    std::ostringstream script, waits;
    // With job control on, the children are not started with SIGINT ignored, as jobs started from a terminal.
    script << "set -m\npids=\n";
    for (const char* phase : phases) {
        for (const auto& [signal, name] : signals) {
            const std::string dir = dest_ + "/" + phase + "_" + name;
            fs::create_directories(dir);
            std::ofstream(dir + "/clip.wav") << "input";
            script << "MIVO_DEBUG=1 MIVO_REGISTRY='" << dir << "/registry.txt' MIVO_PHASE=" << phase
                   << " MIVO_PHASE_SIGNAL=" << signal << " MIVO_PHASE_INPUT='" << dir << "/clip.wav' '" << self
                   << "' --gtest_also_run_disabled_tests --gtest_filter='SignalAtAPhaseChild.*' >'" << dir
                   << "/stdout.txt' 2>'" << dir << "/stderr.txt' &\n"
                   << "pid_" << phase << "_" << name << "=$!; pids=\"$pids $!\"\n";
            waits << "wait $pid_" << phase << "_" << name << "; echo $? >'" << dir << "/code'\n";
        }
    }
    // A child still there a minute on is killed (exit code 137).
    script << "(sleep 60; kill -KILL $pids) >/dev/null 2>&1 & watchdog=$!\n" << waits.str()
           << "kill $watchdog 2>/dev/null\n";
    std::ofstream(dest_ + "/phases.sh") << script.str();
    const mt::CommandResult r = mt::Run("bash '" + dest_ + "/phases.sh'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto text = [](const std::string& path) {
        const auto bytes = mt::ReadFileBytes(path);
        return std::string(bytes.begin(), bytes.end());
    };
    for (const char* phase : phases) {
        for (const auto& [signal, name] : signals) {
            SCOPED_TRACE(std::string(phase) + " " + name);
            const std::string dir = dest_ + "/" + phase + "_" + name;
            const std::string out = text(dir + "/stdout.txt"), log = text(dir + "/stderr.txt");
            const std::string registry = text(dir + "/registry.txt");
            EXPECT_EQ(std::atoi(text(dir + "/code").c_str()), 0) << out << log;
            int sent = -1, code = -1;
            long long ms = -1;
            const size_t at = out.find("\nphase ");
            EXPECT_TRUE(at != std::string::npos &&
                        std::sscanf(out.c_str() + out.find(':', at) + 1,
                                    " signal sent %d, exit code %d, ended %lld ms after it", &sent, &code, &ms) == 3)
                << "the child did not end on its own\n" << out << log;
            EXPECT_EQ(sent, 1);
            EXPECT_EQ(code, 0);
            EXPECT_LT(ms, 5000);
            // The user's values, read and saved again, or never read and so never written.
            const bool begun = log.find("MIVO: Application started") != std::string::npos;
            EXPECT_EQ(StoredText(registry, "OutputFolder"), dir) << registry;
            EXPECT_EQ(StoredText(registry, "OutputFormat"), "1") << registry;
            EXPECT_EQ(StoredText(registry, "Quality"), begun ? "1" : "2") << registry;
            std::string problem;
            EXPECT_TRUE(win32::ReadRegistryText(registry, nullptr, &problem)) << problem;
            // One end, the last line the program logged; and what the signal cut.
            const size_t stopped = log.find("MIVO: Application stopped");
            EXPECT_NE(stopped, std::string::npos) << log;
            EXPECT_EQ(log.find("MIVO: Application stopped", stopped + 1), std::string::npos) << log;
            for (size_t line = log.find("\nMIVO: ", stopped); line != std::string::npos; line = log.find("\nMIVO: ", line + 1))
                EXPECT_EQ(log.compare(line, 9, "\nMIVO: > "), 0) << "a line after the end\n" << log;
            const std::string p = phase;
            if (p == "window" || p == "splash") {
                EXPECT_FALSE(begun) << log;
                EXPECT_NE(log.find("MIVO: Closed while starting"), std::string::npos) << log;
            }
            if (p == "conversion") {
                EXPECT_NE(log.find("MIVO: Conversion of file <" + dir + "/clip.wav> cut short."), std::string::npos)
                    << log;
            }
            if (p == "question") {
                EXPECT_NE(log.find("MIVO: Manual stop requested"), std::string::npos) << log;
                EXPECT_EQ(log.find("GraphBuilding for file"), std::string::npos) << log;
            }
        }
    }
}

// From now on every positioned write of this process (and of the threads it starts) at byte `from` of its file or
// later fails with `error`, as on a disk that is full or fills at that size: the writers write so, nothing else
// the program does.
bool FailPositionedWrites(int error, uint32_t from = 0) {
    // pwrite64's fourth argument, the position: its high word first, then its low word (little-endian).
    const uint32_t position = offsetof(seccomp_data, args) + 3 * sizeof(uint64_t);
    const uint32_t fail = SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA);
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, position + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, position),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, from, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, fail),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The program in a process of its own: converts the files it is started with and closes when the queue is done.
// Disabled: only RunChild below runs it.
TEST(RealGraphsQueueChild, DISABLED_ConvertsTheQueueAndCloses) {
    const char* files = getenv("MIVO_CHILD_FILES");
    const char* dest = getenv("MIVO_CHILD_DEST");
    const char* format = getenv("MIVO_CHILD_FORMAT");
    ASSERT_TRUE(files && dest && format) << "run by RunChild, which sets MIVO_CHILD_FILES, _DEST and _FORMAT";
    if (const char* error = getenv("MIVO_CHILD_WRITE_ERROR")) {
        const char* from = getenv("MIVO_CHILD_WRITE_ERROR_FROM");
        ASSERT_TRUE(FailPositionedWrites(std::atoi(error), from ? static_cast<uint32_t>(std::atol(from)) : 0));
    }
    // A damaged registry keeps no setting; one that cannot be written had them stored by the test beforehand.
    if (win32::RegistryProblem().empty()) {
        if (Stored("OutputFolder") != dest) SetStored("OutputFolder", dest);
        if (Stored("OutputFormat") != format) SetStored("OutputFormat", format);
    }
    win32::UseVirtualClock(1000000);  // no waiting for the splash
    win32::SetSleepAdvancesClock(true);
    ASSERT_EQ(StartApplication(nullptr, files), 0);
    ConvertOnTheRealClock();
    EXPECT_FALSE(Converting);
    PostMessageA(hMainWindow, WM_CLOSEREQUEST, 0, 0);
    EXPECT_EQ(FinishApplication(RunMessageLoop()), 0);
}

struct ChildRun {
    int exitCode = -1;
    std::string log;  // the program's debug output
};

// Runs the test above on `files` (quoted) through `shell` (commands before it, such as a ulimit), started by
// `launcher` (a command that runs its arguments) when one is given.
ChildRun RunChild(const std::vector<std::string>& files, const std::string& dest, int format,
                  const std::string& environment, const std::string& shell = "", const std::string& launcher = "") {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(n, 0);
    self[n > 0 ? n : 0] = 0;
    std::string commandLine;
    for (const std::string& f : files) commandLine += "\"" + f + "\" ";
    const std::string err = mt::ScratchPath("child-stderr.txt"), script = mt::ScratchPath("child.sh");
    std::ofstream(script) << shell << "\n"
                          << "MIVO_DEBUG=1 MIVO_CHILD_FILES='" << commandLine << "' MIVO_CHILD_DEST='" << dest
                          << "' MIVO_CHILD_FORMAT=" << format << " " << environment << " " << launcher << " '" << self
                          << "' --gtest_also_run_disabled_tests --gtest_filter=RealGraphsQueueChild.DISABLED_ConvertsTheQueueAndCloses"
                          << " >/dev/null 2>'" << err << "'\n"
                          << "echo \"exit=$?\"\n";
    const mt::CommandResult r = mt::Run("bash '" + script + "'");
    ChildRun run;
    const size_t at = r.output.rfind("exit=");
    EXPECT_NE(at, std::string::npos) << r.output;
    if (at != std::string::npos) run.exitCode = std::atoi(r.output.c_str() + at + 5);
    const auto bytes = mt::ReadFileBytes(err);
    run.log.assign(bytes.begin(), bytes.end());
    return run;
}

// Name, size and time of change of everything in a folder.
std::string Listing(const std::string& folder) {
    std::string listing;
    for (const auto& e : fs::directory_iterator(folder)) {
        struct stat st {};
        lstat(e.path().c_str(), &st);
        listing += e.path().filename().string() + " " + std::to_string(st.st_size) + " " +
                   std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
    }
    return listing;
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Names in the queue that are no file to convert are refused at once, each with its cause, without being opened
// (a named pipe would hold the program in its open for good, deaf to signals); the queue goes on to the next file
// and the program still ends on SIGTERM.
TEST_F(Program, RealGraphsRefuseWhatIsNotAFile) {
    ASSERT_NO_FATAL_FAILURE(RegisterAudioFilters());
    const std::string tone = MakeLongTone("after_the_others.wav");
    const std::string in = dest_ + "/in";
    ASSERT_EQ(mkfifo((in + "/pipe.wav").c_str(), 0644), 0);
    fs::create_directories(in + "/folder.wav");
    fs::create_symlink(in + "/gone.wav", in + "/dangling.wav");
    // A socket's path must fit its address: made from inside the folder, by a short name.
    const auto made = mt::Run("cd '" + in + "' && python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('socket.wav')\"");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const struct {
        std::string file;
        const char* cause;
    } refused[] = {
        {in + "/pipe.wav", "a named pipe, not a file"},
        {in + "/folder.wav", "a folder, not a file"},
        {"/dev/zero", "a device, not a file"},
        {in + "/socket.wav", "a socket, not a file"},
        {in + "/dangling.wav", "file not found"},
    };
    std::string files;
    for (const auto& r : refused) files += r.file + "\n";
    files += tone;
    fs::create_directories(dest_ + "/out");
    const SignalledChild child = SignalledRun(files, dest_ + "/out", SIGTERM);
    EXPECT_EQ(child.exitCode, 0) << child.log;
    const size_t converting = child.log.find("MIVO: GraphBuilding for file <" + tone + "> ok.");
    EXPECT_NE(converting, std::string::npos) << child.log;
    for (const auto& r : refused) {
        SCOPED_TRACE(r.file);
        const std::string line = "MIVO: File <" + r.file + "> could not be converted: " + r.cause + ".\n";
        EXPECT_EQ(Occurrences(child.log, line), 1u) << child.log;
        EXPECT_LT(child.log.find(line), converting);
    }
    EXPECT_NE(child.log.find("MIVO: Application stopped"), std::string::npos) << child.log;
}

// Another program holds the registry's lock for good (a stopped tool, a hung network home): a conversion's end, where
// the resampler saves its rate, waits for it 5 seconds and goes on, saying so once; the next file converts, and the
// close that SIGTERM asks for waits no more (its saves meet the same hold) and says that the settings were not saved.
TEST_F(Program, RealGraphsGoOnAndCloseWhileAnotherProgramHoldsTheRegistryLock) {
    ASSERT_NO_FATAL_FAILURE(RegisterAudioFilters());
    const std::string first = mt::ScratchPath("held_first.wav");
    mt::MakeMedia(first, "-f lavfi -i sine=frequency=440:duration=1 -ac 2 -ar 44100 -c:a pcm_s16le");
    const std::string second = MakeLongTone("held_second.wav");
    const std::string out = dest_ + "/out";
    fs::create_directories(out);
    SetStored("OutputFolder", out);
    SetStored("OutputFormat", "0");
    const std::string registry = getenv("MIVO_REGISTRY");
    const auto before = mt::ReadFileBytes(registry);
    const int holder = open((registry + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const SignalledChild child = SignalledRun(first + "\n" + second, out, SIGTERM, 2);
    close(holder);
    EXPECT_EQ(child.exitCode, 0) << child.log;
    EXPECT_LT(child.ms, 5000) << "the close waits for the lock no longer than one change would, and that was spent";
    EXPECT_NEAR(ProbedDuration(out + "/held_first.wav"), 1.0, 0.01) << child.log;
    const std::string held = "another program has held its lock file \"registry.txt.lock\" for 5 seconds";
    EXPECT_EQ(Occurrences(child.log, "registry: changes to \"" + registry + "\" are not saved: " + held + "\n"), 1u)
        << child.log;
    EXPECT_EQ(Occurrences(child.log, "MIVO: Settings could not be saved to <" + registry + ">: " + held + ".\n"), 1u)
        << child.log;
    EXPECT_NE(child.log.find("MIVO: Application stopped"), std::string::npos) << child.log;
    EXPECT_EQ(mt::ReadFileBytes(registry), before) << "nothing written past the lock";
}

void RegisterVideoFilters() {
    ASSERT_NO_FATAL_FAILURE(RegisterLibraries({"quartz.so", "qmedia.so", "qdv.so", "oxelAudio.so", "oxelVideo.so",
                                               "oxelEncode.so", "vfwcodecs.so", "SampleRater.so"}));
}

// Writes into a full disk (or a read-only one) fail at the header of a WAVE file, when the graph starts, and at the
// first picture of the video targets, while it runs: either way the file the writer created goes again, the log
// names the cause for each queued file, and nothing in the folder changes.
TEST_F(Program, RealGraphsFailedWritesLeaveNoFileAndSayWhy) {
    ASSERT_NO_FATAL_FAILURE(RegisterVideoFilters());
    const std::string tone = mt::ScratchPath("tone.wav"), chirp = mt::ScratchPath("chirp.wav");
    mt::MakeMedia(tone, "-f lavfi -i sine=frequency=440:duration=1 -ac 2 -ar 44100 -c:a pcm_s16le");
    mt::MakeMedia(chirp, "-f lavfi -i sine=frequency=660:duration=1 -ac 1 -ar 22050 -c:a pcm_s16le");
    const std::string picture = "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 ";
    const std::string dv = mt::ScratchPath("full_dv.avi"), ts = mt::ScratchPath("full_ts.ts");
    mt::MakeMedia(dv, picture + "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f avi");
    mt::MakeMedia(ts, picture + "-c:v mpeg2video -b:v 4M -c:a mp2 -ac 2 -f mpegts");
    const struct {
        const char* what;
        int format;
        std::vector<std::string> files;
        int error;
        const char* cause;
    } cases[] = {
        {"WAVE, full", 0, {tone, chirp}, ENOSPC, "disk full"},
        {"WAVE, read-only", 0, {tone, chirp}, EROFS, "read-only file system"},
        {"MPEG-2, full", 2, {dv, ts}, ENOSPC, "disk full"},
        {"DV AVI, full", 5, {dv, ts}, ENOSPC, "disk full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest_);
        fs::create_directories(dest_);
        std::ofstream(dest_ + "/notes.txt") << "kept";
        std::ofstream(dest_ + "/tone.wav") << "taken";  // so the first output name is tone#0.wav
        const std::string before = Listing(dest_);
        const ChildRun run = RunChild(c.files, dest_, c.format, "MIVO_CHILD_WRITE_ERROR=" + std::to_string(c.error));
        EXPECT_EQ(run.exitCode, 0) << run.log;
        EXPECT_EQ(Listing(dest_), before) << run.log;
        EXPECT_EQ(Occurrences(run.log, std::string("cannot be written: ") + c.cause + "."), 2u) << run.log;
        EXPECT_EQ(Occurrences(run.log, "created meanwhile"), 0u) << run.log;
        EXPECT_NE(run.log.find("MIVO: Application stopped"), std::string::npos) << run.log;
    }
}

// A disk that fills while an AVI is written: the part written goes again (the log says so), so the disk is not
// left full, and the next file of the queue, which has room, converts.
TEST_F(Program, RealGraphsRemoveWhatAFullDiskCutShort) {
    ASSERT_NO_FATAL_FAILURE(RegisterVideoFilters());
    const std::string picture = "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 ";
    const std::string dv = "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f avi";
    const std::string longer = mt::ScratchPath("filling.avi"), shorter = mt::ScratchPath("fitting.avi");
    mt::MakeMedia(longer, picture + "-t 2 " + dv);
    mt::MakeMedia(shorter, picture + "-t 0.2 " + dv);
    const struct {
        const char* what;
        int format;
        uint32_t room;  // bytes a file may take
    } cases[] = {
        {"DV AVI", 5, 1u << 20},  // 2 s take 7 MB, 0.2 s 0.7 MB
        {"MPEG-4 AVI", 6, 64u << 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest_);
        fs::create_directories(dest_);
        const ChildRun run = RunChild({longer, shorter}, dest_, c.format,
                                      "MIVO_CHILD_WRITE_ERROR=" + std::to_string(ENOSPC) +
                                          " MIVO_CHILD_WRITE_ERROR_FROM=" + std::to_string(c.room));
        EXPECT_EQ(run.exitCode, 0) << run.log;
        const std::string filled = dest_ + "/filling.avi";
        EXPECT_EQ(Occurrences(run.log, "MIVO: Output file <" + filled + "> cannot be written: disk full.\n"), 1u)
            << run.log;
        EXPECT_EQ(Occurrences(run.log, "MIVO: Output file <" + filled + "> removed: the full disk cut it short.\n"), 1u)
            << run.log;
        EXPECT_FALSE(fs::exists(filled));
        EXPECT_EQ(Occurrences(run.log, "MIVO: Starting the graph ok."), 2u) << run.log;
        EXPECT_EQ(Occurrences(run.log, "failed !"), 1u) << run.log;
        EXPECT_NEAR(ProbedDuration(dest_ + "/fitting.avi"), 0.2, 0.05) << Listing(dest_);
    }
}

// A short MP4 with a picture and no sound.
std::string MakeSilentVideo() {
    const std::string path = mt::ScratchPath("cause_silent.mp4");
    mt::MakeMedia(path, "-f lavfi -i testsrc2=size=160x120:rate=25 -t 0.3 -c:v mpeg4");
    return path;
}

// AAC in MP4 whose decoder configuration names audio object type 0, which no decoder reads.
void MakeUndecodableAac(std::string* path) {
    const std::string made = mt::ScratchPath("cause_aac.m4a");
    *path = mt::ScratchPath("cause_undecodable.m4a");
    mt::MakeMedia(made, "-f lavfi -i anoisesrc=r=44100:a=0.3:seed=4 -t 0.3 -c:a aac");
    std::vector<uint8_t> b = mt::ReadFileBytes(made);
    // esds, version and flags, then descriptors (a tag, a length in 1-4 bytes of 7 bits): the stream (3: an id and
    // flags), its decoder (4: 13 bytes of type, buffer and bit rates), then the decoder-specific one (5), whose first
    // five bits are the object type.
    const std::string esds = "esds";
    size_t at = static_cast<size_t>(std::search(b.begin(), b.end(), esds.begin(), esds.end()) - b.begin()) + 8;
    auto descriptor = [&](uint8_t tag) {
        EXPECT_LT(at, b.size());
        EXPECT_EQ(b[at], tag) << made;
        while (++at < b.size() && (b[at] & 0x80)) {
        }
        ++at;
    };
    descriptor(3);
    at += 3;
    descriptor(4);
    at += 13;
    descriptor(5);
    ASSERT_LT(at, b.size());
    b[at] &= 0x07;
    mt::WriteFileBytes(*path, b);
}

// Files that cannot be converted, each for its own reason: the log names it in one line.
TEST_F(Program, RealGraphsSayWhyAFileCannotBeConverted) {
    ASSERT_NO_FATAL_FAILURE(RegisterVideoFilters());
    auto make = [](const std::string& name, const std::string& args) {
        const std::string path = mt::ScratchPath(name);
        mt::MakeMedia(path, "-f lavfi -i sine=frequency=440:duration=0.3:sample_rate=44100 " + args);
        return path;
    };
    const std::string tone = make("cause_tone.wav", "-ac 2 -c:a pcm_s16le");
    std::string undecodable;
    ASSERT_NO_FATAL_FAILURE(MakeUndecodableAac(&undecodable));
    const std::string damagedRegistry = mt::ScratchPath("cause_registry.txt");
    std::ofstream(damagedRegistry) << "MIVO REGISTRY 1\n[HKEY_LOCAL_MACHINE\n";
    const struct {
        std::string file;
        int format;
        std::string cause;  // the line's text after the file
        std::string environment = "";
        std::string dest = "";
        std::string alsoSaid = "";  // at start
    } cases[] = {
        {make("cause.mkv", "-c:a pcm_s16le -f matroska"), 0, "could not be converted: no reader for this file."},
        {make("cause.flac", "-c:a flac"), 0, "could not be converted: no reader for this file."},
        {make("cause24.wav", "-c:a pcm_s24le"), 0, "could not be converted: sound format not supported: 24-bit PCM."},
        {make("causefloat.wav", "-c:a pcm_f32le"), 0,
         "could not be converted: sound format not supported: 32-bit float."},
        {make("cause6.wav", "-ac 6 -c:a pcm_s16le"), 0,
         "could not be converted: sound format not supported: 16-bit PCM, 6 channels."},
        {MakeSilentVideo(), 0, "could not be converted: no sound in this file."},
        {tone, 3, "could not be converted: no picture for a video target."},
        // A sound file with its cover picture is a sound file on every video target, as one without.
        {make("cause_cover.m4a", "-f lavfi -i color=c=red:size=64x64:d=0.04 -map 0 -map 1 -c:a aac -c:v mjpeg "
                                 "-frames:v 1 -disposition:v:0 attached_pic"),
         5, "could not be converted: no picture for a video target."},
        {mt::ScratchPath("cause_cover.m4a"), 6, "could not be converted: no picture for a video target."},
        // Pictures smaller than a macroblock each way (a 2 x 2 H.264 MP4, a 14-pixel-wide strip) to every video road.
        {make("cause_tiny.mp4", "-f lavfi -i testsrc2=size=2x2:rate=25 -t 0.3 -c:v libx264 -pix_fmt yuv420p "
                                "-c:a aac"),
         3, "could not be converted: its picture is 2 x 2 pixels: a video target needs at least 16 x 16."},
        {mt::ScratchPath("cause_tiny.mp4"), 5,
         "could not be converted: its picture is 2 x 2 pixels: a video target needs at least 16 x 16."},
        {make("cause_strip.avi", "-f lavfi -i testsrc2=size=14x240:rate=25 -t 0.3 -c:v mjpeg -c:a pcm_s16le"), 2,
         "could not be converted: its picture is 14 x 240 pixels: a video target needs at least 16 x 16."},
        {undecodable, 0, "could not be converted: the decoder could not read the sound."},
        {tone, 0, "could not be converted: the registry file cannot be read.", "MIVO_REGISTRY='" + damagedRegistry + "'",
         "", "MIVO: No file can be converted and settings will not be saved: the registry file \""},
        {tone, 0, "cannot be written: folder not found.", "", "/missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " to " + std::to_string(c.format) + " " + c.environment + c.dest);
        fs::remove_all(dest_);
        fs::create_directories(dest_);
        const ChildRun run = RunChild({c.file}, dest_ + c.dest, c.format, c.environment);
        EXPECT_EQ(run.exitCode, 0) << run.log;
        EXPECT_EQ(Occurrences(run.log, "MIVO: Starting the graph ok."), 0u) << run.log;
        EXPECT_EQ(Occurrences(run.log, "could not be converted: ") + Occurrences(run.log, "cannot be written: "), 1u)
            << run.log;
        EXPECT_EQ(Occurrences(run.log, "> " + c.cause + "\n"), 1u) << run.log;
        EXPECT_EQ(fs::directory_iterator(dest_) == fs::directory_iterator(), true) << "nothing written";
        if (c.alsoSaid.empty()) continue;
        EXPECT_EQ(Occurrences(run.log, c.alsoSaid), 1u) << run.log;
        EXPECT_EQ(Occurrences(run.log, "MessageBox: Mivo: the registry file \"" + damagedRegistry + "\" is damaged"), 1u)
            << run.log;
    }
}

// An MP4 whose video track lost its table of sample sizes ("missing mandatory atoms, broken header", says ffprobe):
// ffmpeg reads its sound and no picture. On every video target the file fails with that cause and leaves no output:
// sound alone under a video target's name, or an empty file, is no conversion of it.
TEST_F(Program, RealGraphsSayWhyAVideoTargetHasNoPicture) {
    ASSERT_NO_FATAL_FAILURE(RegisterVideoFilters());
    const std::string intact = mt::ScratchPath("nopicture_intact.mp4"), broken = mt::ScratchPath("nopicture.mp4");
    mt::MakeMedia(intact, "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
                          "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2");
    std::vector<uint8_t> bytes = mt::ReadFileBytes(intact);
    const std::string text(bytes.begin(), bytes.end());
    const size_t sizes = text.find("stsz", text.find("vide"));
    ASSERT_NE(sizes, std::string::npos);
    std::memcpy(bytes.data() + sizes, "xxxx", 4);
    mt::WriteFileBytes(broken, bytes);
    const auto probe = mt::Run("ffprobe -v quiet -count_frames -show_entries stream=codec_type,nb_read_frames -of csv '" +
                               broken + "'");
    ASSERT_EQ(probe.output, "stream,video,N/A\nstream,audio,47\n") << "ffmpeg reads the sound and no picture";
    for (int format : {2, 5, 6}) {
        SCOPED_TRACE(format);
        fs::remove_all(dest_);
        fs::create_directories(dest_);
        const ChildRun run = RunChild({broken}, dest_, format, "");
        EXPECT_EQ(run.exitCode, 0) << run.log;
        EXPECT_EQ(Occurrences(run.log, "MIVO: File <" + broken + "> could not be converted: no picture for a video "
                                       "target.\n"),
                  1u)
            << run.log;
        EXPECT_TRUE(fs::is_empty(dest_)) << "nothing left";
    }
}

// Sources whose reads fail (a failing disk, a network file system): served by a file system of the test's own that
// answers every read past the first half of a file (of one file, every read) with EIO, mounted where only the child
// sees it. Each container, whoever reads it (the reader and a splitter behind it, a source that reads the file
// itself), fails as a file that could not be read, not as damaged data, and the queue goes on.
TEST_F(Program, RealGraphsSayThatAFileCouldNotBeRead) {
    ASSERT_NO_FATAL_FAILURE(RegisterVideoFilters());
    ASSERT_TRUE(mt::RequireTools({"unshare", "mountpoint", "umount"}));
    const char* bin = getenv("MIVO_BIN");
    ASSERT_TRUE(bin);
    ASSERT_EQ(access("/dev/fuse", R_OK | W_OK), 0) << "the read error file system needs /dev/fuse";
    const std::string back = dest_ + "/back", mount = dest_ + "/failing", out = dest_ + "/out";
    fs::create_directories(back);
    fs::create_directories(mount);
    fs::create_directories(out);
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 ";
    const std::string picture = "-f lavfi -i testsrc2=size=352x288:rate=25 ";
    const struct {
        const char* name;
        std::string args;
    } sources[] = {
        {"failing.wav", tone + "-ac 2 -c:a pcm_s16le"},
        {"failing.mp3", tone + "-ac 2 -c:a libmp3lame -b:a 128k"},
        {"failing.vob", picture + tone + "-c:v mpeg2video -c:a mp2 -f vob"},
        {"failing.mpg", picture + tone + "-c:v mpeg1video -c:a mp2 -f mpeg"},
        {"failing.ts", picture + tone + "-c:v mpeg2video -c:a mp2 -f mpegts"},
        {"failing.avi", picture + tone + "-c:v mpeg4 -c:a pcm_s16le -f avi"},
        {"failing_dv.avi", "-f lavfi -i testsrc2=size=720x576:rate=25 " + tone +
                               "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f avi"},
        {"failing.mp4", picture + tone + "-c:v mpeg4 -c:a aac -f mp4"},
        {"unreadable.mpg", picture + tone + "-c:v mpeg1video -c:a mp2 -f mpeg"},  // not even its first bytes
    };
    std::vector<std::string> files;
    for (const auto& s : sources) {
        const std::string made = mt::ScratchPath("eio_" + std::string(s.name));
        mt::MakeMedia(made, s.args);
        fs::copy_file(made, back + "/" + s.name, fs::copy_options::overwrite_existing);
        files.push_back(mount + "/" + s.name);
    }
    const std::string fine = mt::ScratchPath("eio_fine.wav");
    mt::MakeMedia(fine, "-f lavfi -i sine=frequency=440:duration=0.5 -ac 2 -ar 44100 -c:a pcm_s16le");
    files.push_back(fine);
    // The file system lives as long as the child, in a mount namespace of their own.
    const std::string launcher = "unshare -m sh -c '\"$1\" \"$2\" \"$3\" & fs=$!; m=$3; shift 3; "
                                 "until mountpoint -q \"$m\"; do kill -0 $fs || exit 125; sleep 0.02; done; "
                                 "\"$@\"; rc=$?; umount \"$m\" || kill $fs; wait $fs; exit $rc' sh '" +
                                 std::string(bin) + "/eio_fs' '" + back + "' '" + mount + "'";
    const ChildRun run = RunChild(files, out, 0, "", "", launcher);
    EXPECT_EQ(run.exitCode, 0) << run.log;
    for (const auto& s : sources) {
        SCOPED_TRACE(s.name);
        const std::string file = mount + "/" + s.name;
        EXPECT_EQ(Occurrences(run.log, "MIVO: File <" + file + "> could not be converted: read error (Input/output "
                                       "error).\n"),
                  1u)
            << run.log;
    }
    EXPECT_EQ(Occurrences(run.log, "could not be converted"), std::size(sources)) << run.log;
    EXPECT_EQ(Occurrences(run.log, "cannot be decoded"), 0u) << run.log;
    EXPECT_NEAR(ProbedDuration(out + "/eio_fine.wav"), 0.5, 0.01) << run.log;
}

// Settings that cannot be saved are said once, with where and why: the registry's folder on a read-only mount (here
// a mount of its own, made read-only in a mount namespace of the child's), and a registry damaged before the start,
// which the start has said already.
TEST_F(Program, RealGraphsSayOnceThatTheSettingsCouldNotBeSaved) {
    ASSERT_NO_FATAL_FAILURE(RegisterAudioFilters());
    const std::string tone = mt::ScratchPath("unsaved.wav");
    mt::MakeMedia(tone, "-f lavfi -i sine=frequency=440:duration=0.3 -ac 2 -ar 44100 -c:a pcm_s16le");
    // Short enough for the log line that names it to hold it whole.
    const std::string config = mt::ScratchPath("unsaved-config"), registry = config + "/mivo/registry.txt";
    fs::remove_all(config);
    fs::create_directories(config + "/mivo");
    SetStored("OutputFolder", dest_ + "/out");
    SetStored("OutputFormat", "0");
    fs::copy_file(getenv("MIVO_REGISTRY"), registry);  // the filters registered, the settings stored
    const std::string readOnly = "unshare -m sh -c 'mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" && "
                                 "shift && exec \"$@\"' sh '" + config + "'";
    const std::string damaged = mt::ScratchPath("unsaved_damaged.txt");
    const struct {
        const char* what;
        std::string environment, launcher, registry;
        std::string said;  // the line's text after the file ("" for no line)
    } cases[] = {
        {"read-only", "MIVO_REGISTRY= XDG_CONFIG_HOME='" + config + "'", readOnly, registry,
         "its lock file \"registry.txt.lock\" cannot be opened (Read-only file system)."},
        {"damaged", "MIVO_REGISTRY='" + damaged + "'", "", damaged, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(damaged) << "MIVO REGISTRY 1\n[HKEY_LOCAL_MACHINE\n";
        const auto before = mt::ReadFileBytes(c.registry);
        fs::remove_all(dest_ + "/out");
        fs::create_directories(dest_ + "/out");
        const ChildRun run = RunChild({tone}, dest_ + "/out", 0, c.environment, "", c.launcher);
        EXPECT_EQ(run.exitCode, 0) << run.log;
        EXPECT_EQ(Occurrences(run.log, "MIVO: Settings could not be saved"), c.said.empty() ? 0u : 1u) << run.log;
        if (!c.said.empty()) {
            EXPECT_EQ(Occurrences(run.log, "MIVO: Settings could not be saved to <" + c.registry + ">: " + c.said + "\n"),
                      1u)
                << run.log;
            EXPECT_NEAR(ProbedDuration(dest_ + "/out/unsaved.wav"), 0.3, 0.01) << "converted all the same";
        }
        EXPECT_EQ(mt::ReadFileBytes(c.registry), before);
    }
}

// Under a file size limit a conversion that outgrows it fails and the program goes on: the signal the limit sends
// would end it at once, without a log line or its settings saved.
TEST_F(Program, RealGraphsFileSizeLimitFailsTheConversionOnly) {
    ASSERT_NO_FATAL_FAILURE(RegisterAudioFilters());
    // Five seconds of 44.1 kHz stereo come to 882,000 bytes; the limit is 256 KiB.
    const std::string input = mt::ScratchPath("limited.wav");
    mt::MakeMedia(input, "-f lavfi -i sine=frequency=440:duration=5 -ac 2 -ar 44100 -c:a pcm_s16le");
    ASSERT_LT(fs::file_size(getenv("MIVO_REGISTRY")), 128u * 1024) << "the registry must fit under the limit";
    ASSERT_EQ(Stored("Quality"), "<missing>");
    const ChildRun run = RunChild({input}, dest_, 0, "", "ulimit -f 256");
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_NE(run.log.find("MIVO: Starting the graph ok."), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("MIVO: Conversion of file <" + input + "> failed ! EventCode:3, Param1:800700df"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("MIVO: Output file <" + dest_ + "/limited.wav> cannot be written: file too large."),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("MIVO: Application stopped"), std::string::npos) << run.log;
    // The part written stays, up to the limit; the program saved its settings as it closed.
    EXPECT_EQ(fs::file_size(dest_ + "/limited.wav"), 256u * 1024);
    EXPECT_NE(Stored("Quality"), "<missing>");
}

// A queue of files that all fail fills the log with failure lines alone (long names: 160 files do): the newest stay,
// so the log tells how the queue ended, and its last line says how many lines were left out, the oldest ones.
TEST_F(Program, AFullLogOfFailuresKeepsTheNewest) {
    SetStored("OutputFolder", dest_);
    ASSERT_NO_FATAL_FAILURE(Start());
    constexpr int kFiles = 160;
    // Paths of 250 characters, short of the longest one the queue converts.
    const std::string stem((dest_ + "/in/").size() < 230 ? 250 - 12 - (dest_ + "/in/").size() : 8, 'd');
    for (int i = 0; i < kFiles; ++i) {
        char name[256];
        snprintf(name, sizeof name, "%s-%03d.wav", stem.c_str(), i);
        g_fake.failing.insert(Input(name));
        Queue(dest_ + "/in/" + name);
    }
    Command(IDC_START);
    ExpectIdle();
    // Whether a file's two lines are in the log, by how they end (a line too long for the log loses the middle of its
    // path).
    const auto logged = [](const std::string& log, int i) {
        char ends[2][100];
        snprintf(ends[0], sizeof ends[0], "-%03d.wav> failed !\r\n", i);
        snprintf(ends[1], sizeof ends[1], "-%03d.wav> could not be converted: no reader for this file.\r\n", i);
        return log.find(ends[0]) != std::string::npos && log.find(ends[1]) != std::string::npos;
    };
    const std::string log = LogText();
    const size_t mark = log.rfind("MIVO: log full, ");
    ASSERT_NE(mark, std::string::npos) << log.substr(log.size() - 1000);
    char last[160];
    snprintf(last, sizeof last, "-%03d.wav> could not be converted: no reader for this file.\r\n", kFiles - 1);
    EXPECT_EQ(log.rfind(last), mark - strlen(last)) << "the last file's lines end the log";
    // Every line made: the start, two a file, the two of the run's end; the kept ones are those before the mark.
    const size_t kept = Count("\r\n") - 1, made = 1 + 1 + 2 * kFiles + 2;
    EXPECT_EQ(log.substr(mark), "MIVO: log full, " + std::to_string(made - kept) + " lines left out\r\n");
    // The newest files' lines are there, each after the one before; the oldest are gone.
    int first = kFiles - 1;
    while (first > 0 && logged(log, first - 1)) --first;
    EXPECT_LT(first, kFiles / 2) << "half the files at least";
    EXPECT_GT(first, 0);
    EXPECT_EQ(made - kept, 2u * first + 3) << "the oldest lines, the application's and the run's first among them";
}

TEST_F(Program, RunsThatFailEveryFileEndIdle) {
    SetStored("OutputFolder", dest_);
    ASSERT_NO_FATAL_FAILURE(Start());
    // An empty queue: started and stopped at once.
    Command(IDC_START);
    EXPECT_EQ(LogText(),
              "MIVO: Application started\r\nMIVO: Conversion started\r\nMIVO: Manual stop requested\r\n"
              "MIVO: Conversion stopped.\r\n");
    ExpectIdle();
    EXPECT_EQ(ui::Beeps().size(), 1u);

    // Failing files are dropped one after another, each taken from the message loop at the same level of the stack,
    // however many there are.
    const std::string failing = Input("failing.wav");
    g_fake.failing = {failing};
    for (int i = 0; i < 64; ++i) Queue(failing);
    Command(IDC_START);
    EXPECT_TRUE(Queue().empty());
    ASSERT_EQ(g_fake.inputs.size(), 64u);
    const std::set<uintptr_t> levels(g_fake.depths.begin() + 1, g_fake.depths.end());
    EXPECT_EQ(levels.size(), 1u) << "the entries after the first";
    ExpectIdle();
    EXPECT_EQ(ui::Beeps().size(), 2u);
}

// Why a graph could not start, or stopped while it ran, is one line of the log: a writer's error names the output
// file, any other result the input in words (or its code, for a result without them).
TEST_F(Program, FailuresNameTheirCause) {
    SetStored("OutputFolder", dest_);
    SetStored("OutputFormat", "0");
    ASSERT_NO_FATAL_FAILURE(Start());
    const struct {
        HRESULT hr;
        const char* cause;
        bool write;  // a writer's error
    } cases[] = {
        {STG_E_MEDIUMFULL, "disk full", true},
        {HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), "file too large", true},
        {HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT), "read-only file system", true},
        {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "no permission", true},
        {HRESULT_FROM_WIN32(ERROR_CANTWRITE), "write error", true},
        {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "folder not found", true},
        {VFW_E_INVALIDMEDIATYPE, "a stream's data does not match its format", false},
        {VFW_E_UNSUPPORTED_VIDEO, "the decoder could not read the video", false},
        {VFW_E_INVALID_FILE_FORMAT, "the data cannot be decoded", false},
        {E_FAIL, "error 80004005", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        const std::string a = Input("a.mp3"), b = Input("b.mp3");
        Queue(a);
        Queue(b);
        ClearLog();
        g_fake.run = c.hr;  // the first file's graph does not start
        Command(IDC_START);
        ASSERT_TRUE(Converting);
        Finish(EC_ERRORABORT, c.hr);  // the second one's stops while it runs
        ExpectIdle();
        auto cause = [&](const std::string& input, const char* output) {
            return c.write ? "MIVO: Output file <" + dest_ + output + "> cannot be written: " + c.cause + ".\r\n"
                           : "MIVO: File <" + input + "> could not be converted: " + c.cause + ".\r\n";
        };
        // What a full disk or a failed write cut short goes.
        const std::string removed =
            c.hr == STG_E_MEDIUMFULL ? "MIVO: Output file <" + dest_ + "/b.wav> removed: the full disk cut it short.\r\n"
            : c.hr == HRESULT_FROM_WIN32(ERROR_CANTWRITE)
                ? "MIVO: Output file <" + dest_ + "/b.wav> removed: it was cut short: write error.\r\n"
                : "";
        char code[16];
        snprintf(code, sizeof code, "%x", static_cast<unsigned>(c.hr));
        EXPECT_EQ(LogText(), "MIVO: Conversion started\r\nMIVO: GraphBuilding for file <" + a +
                                 "> ok.\r\nMIVO: Starting the graph failed !\r\n" + cause(a, "/a.wav") +
                                 "MIVO: GraphBuilding for file <" + b + "> ok.\r\nMIVO: Starting the graph ok.\r\n" +
                                 "MIVO: > Graph signaled event. EventCode:3, Param1:" + code + ", Param2:0\r\n" +
                                 "MIVO: Conversion of file <" + b + "> failed ! EventCode:3, Param1:" + code + "\r\n" +
                                 cause(b, "/b.wav") + removed +
                                 "MIVO: Manual stop requested\r\nMIVO: Conversion stopped.\r\n");
        for (const char* name : {"/a.wav", "/b.wav"}) fs::remove(dest_ + name);
    }
}

// A file is done only while its output is where it was written: a graph that completes after its output, or the
// output's folder, was removed fails with that cause.
TEST_F(Program, OutputRemovedWhileItIsWrittenFailsTheFile) {
    fs::create_directories(dest_ + "/out");
    SetStored("OutputFolder", dest_ + "/out");
    SetStored("OutputFormat", "0");
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string a = Input("a.mp3"), b = Input("b.mp3");
    Queue(a);
    Queue(b);
    Command(IDC_START);
    ASSERT_TRUE(Converting);
    const struct {
        std::string input;
        const char* removed;
        const char* cause;
    } cases[] = {{a, "/out/a.wav", "file not found"}, {b, "/out", "folder not found"}};
    std::string expected = LogText();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.removed);
        fs::remove_all(dest_ + c.removed);
        Finish(EC_COMPLETE);
        expected += "MIVO: > Graph signaled event. EventCode:1, Param1:0, Param2:0\r\n"
                    "MIVO: Conversion of file <" + c.input + "> failed !\r\n"
                    "MIVO: Output file <" + dest_ + "/out/" + fs::path(c.input).stem().string() + ".wav> is gone: " +
                    c.cause + ".\r\n";
        if (c.input == a) expected += "MIVO: GraphBuilding for file <" + b + "> ok.\r\nMIVO: Starting the graph ok.\r\n";
    }
    EXPECT_EQ(LogText(), expected + "MIVO: Manual stop requested\r\nMIVO: Conversion stopped.\r\n");
    ExpectIdle();
}

TEST_F(Program, NoFreeNameFailsTheFileInsteadOfOverwriting) {
    SetStored("OutputFolder", dest_);
    SetStored("OutputFormat", "0");
    ASSERT_NO_FATAL_FAILURE(Start());
    std::ofstream(dest_ + "/full.wav") << "taken";
    for (int i = 0; i < 999; ++i) std::ofstream(dest_ + "/full#" + std::to_string(i) + ".wav") << "taken";
    char path[kPathBytes];
    EXPECT_FALSE(MakeOutputPath((dest_ + "/in/full.mp3").c_str(), 0, path, sizeof path));
    fs::remove(dest_ + "/full#998.wav");
    ASSERT_TRUE(MakeOutputPath((dest_ + "/in/full.mp3").c_str(), 0, path, sizeof path));
    EXPECT_EQ(std::string(path), dest_ + "/full#998.wav");
    std::ofstream(dest_ + "/full#998.wav") << "taken";

    Queue(Input("full.mp3"));
    Command(IDC_START);
    EXPECT_TRUE(g_fake.inputs.empty());  // no builder was asked
    EXPECT_EQ(Count("GraphBuilding for file <" + dest_ + "/in/full.mp3> failed !"), 1u);
    EXPECT_TRUE(Queue().empty());
}

TEST_F(Program, AbortKeepsTheCurrentEntry) {
    SetStored("OutputFolder", dest_);
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string a = Input("a.wav"), b = Input("b.wav");
    Queue(a);
    Queue(b);
    Command(IDC_START);
    ASSERT_TRUE(g_fake.graph);
    SendMessageA(Item(IDC_ABORT), BM_CLICK, 0, 0);
    EXPECT_EQ(Queue(), (std::vector<std::string>{a, b}));
    EXPECT_FALSE(g_fake.graph);
    ExpectIdle();
    EXPECT_EQ(ClipboardText(), LogText());
    EXPECT_NE(LogText().find("MIVO: Manual stop requested\r\nMIVO: Conversion of file <" + a +
                             "> cut short.\r\nMIVO: Its partial output <" + dest_ + "/a.mpg> stays.\r\n"
                             "MIVO: Conversion stopped.\r\n"),
              std::string::npos)
        << LogText();

    // Starting again converts the same file afresh under the next free name.
    Command(IDC_START);
    EXPECT_EQ(g_fake.outputs, (std::vector<std::string>{dest_ + "/a.mpg", dest_ + "/a#0.mpg"}));
}

TEST_F(Program, TitleAndProgressFollowThePosition) {
    SetStored("OutputFolder", dest_);
    ASSERT_NO_FATAL_FAILURE(Start());
    Queue(Input("a.wav"));
    Queue(Input("b.wav"));
    g_fake.duration = 120.7;
    Command(IDC_START);
    char title[64];
    struct Step {
        double position;
        LRESULT bar;
        const char* title;
    };
    // A position of 0 (none yet) changes nothing.
    for (Step s : {Step{0, 0, "Mivo"}, Step{30.9, 30, "Mivo (25 %)"}, Step{120, 120, "Mivo (100 %)"}}) {
        g_fake.position = s.position;
        win32::AdvanceClock(1000);
        ui::PumpMessages();
        EXPECT_EQ(SendMessageA(Item(IDC_PROGRESS), PBM_GETPOS, 0, 0), s.bar);
        GetWindowTextA(hMainWindow, title, sizeof title);
        EXPECT_STREQ(title, s.title);
    }
    // The next file starts from nothing, before its graph is built (a question may come up meanwhile).
    Finish();
    EXPECT_EQ(g_fake.shownAtBuild, (std::vector<std::string>{"Mivo 0", "Mivo 0"}));
    Command(IDC_ABORT);
    GetWindowTextA(hMainWindow, title, sizeof title);
    EXPECT_STREQ(title, "Mivo");
    EXPECT_EQ(SendMessageA(Item(IDC_PROGRESS), PBM_GETPOS, 0, 0), 0);
    // Idle ticks leave the title alone.
    win32::AdvanceClock(1000);
    ui::PumpMessages();
    GetWindowTextA(hMainWindow, title, sizeof title);
    EXPECT_STREQ(title, "Mivo");
}

// A video target's output that runs more than 10 s past the end of its source's longest stream (a time in the source
// that cannot be true, its pictures repeated) fails with its reason and leaves no file, seen on a timer's tick or
// when the graph completes; the next file goes on. The output is counted from the source's last break (recordings
// joined end to end). An audio target is not held to it.
TEST_F(Program, OutputRunningPastItsSourceFailsAndLeavesNoFile) {
    SetStored("OutputFolder", dest_);
    SetStored("OutputFormat", "5");
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string a = Input("a.avi"), b = Input("b.avi"), c = Input("c.avi"), d = Input("d.avi");
    for (const std::string& in : {a, b, c, d}) Queue(in);
    g_fake.longest = 12;
    Command(IDC_START);
    const std::string cause = "could not be converted: its output ran more than 10 s past the end of its longest stream.";
    g_fake.position = 22;
    win32::AdvanceClock(1000);
    ui::PumpMessages();
    EXPECT_EQ(g_fake.inputs.size(), 1u) << "10 s past the end is still a conversion";
    g_fake.position = 22.5;
    win32::AdvanceClock(1000);
    ui::PumpMessages();
    EXPECT_EQ(Count("Conversion of file <" + a + "> failed !"), 1u);
    EXPECT_EQ(Count("File <" + a + "> " + cause), 1u);
    EXPECT_FALSE(fs::exists(dest_ + "/a.avi"));
    ASSERT_EQ(g_fake.inputs, (std::vector<std::string>{a, b}));

    g_fake.position = 40;
    Finish();
    EXPECT_EQ(Count("File <" + b + "> " + cause), 1u);
    EXPECT_FALSE(fs::exists(dest_ + "/b.avi"));
    g_fake.position = 12;
    Finish();
    EXPECT_TRUE(fs::exists(dest_ + "/c.avi"));
    // A tick at the position, then the end.
    const auto endAt = [&](double position) {
        g_fake.position = position;
        win32::AdvanceClock(1000);
        ui::PumpMessages();
        Finish();
    };
    g_fake.lastBreak = 12;
    endAt(34);
    EXPECT_TRUE(fs::exists(dest_ + "/d.avi"));
    EXPECT_EQ(Count(cause), 2u);
    ExpectIdle();

    mivo::OutputFormat = 0;
    Queue(a);
    Command(IDC_START);
    endAt(40);
    EXPECT_TRUE(fs::exists(dest_ + "/a.wav"));
    EXPECT_EQ(Count(cause), 2u);
}

TEST_F(Program, ClosingPutsTheWholeLogOnTheClipboard) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Command(IDC_START);  // a run of an empty queue writes a few lines
    PostMessageA(hMainWindow, WM_COMMAND, IDC_CLOSE, 0);
    EXPECT_EQ(RunMessageLoop(), 0);
    EXPECT_FALSE(IsWindow(hMainWindow));
    const std::string text = ClipboardText();
    EXPECT_EQ(text.rfind("MIVO: Application started\r\n", 0), 0u);
    const std::string last = "MIVO: Application stopped\r\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    EXPECT_NE(text.find("MIVO: > Saving settings ...\r\n"), std::string::npos);
}

TEST_F(Program, FormatColumnLeavesOutMissingTargets) {
    struct Case {
        bool mp3;
        const char* stored;  // OutputFormat in the registry
        int selected;        // the button shown on, 0 for none
        std::vector<std::pair<int, int>> buttons;  // identifier, y
    };
    const Case cases[] = {
        {false, "1", 0, {{10010, 63}, {10012, 93}, {10013, 123}, {10014, 153}, {10015, 183}}},
        {true, "1", 10011, {{10010, 48}, {10011, 78}, {10012, 108}, {10013, 138}, {10014, 168}, {10015, 198}}},
        {true, "9", 0, {{10010, 48}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        g_fake.mp3 = c.mp3;
        SetStored("OutputFormat", c.stored);
        ASSERT_NO_FATAL_FAILURE(Start());
        EXPECT_EQ(Mp3Available, c.mp3);
        EXPECT_EQ(mivo::OutputFormat, AtoiRule(c.stored));  // kept even without its button
        EXPECT_FALSE(Item(10016));
        EXPECT_EQ(Item(10011) != nullptr, c.mp3);
        for (int id = 10010; id <= 10016; ++id) {
            if (Item(id)) {
                EXPECT_EQ(State(id), id == c.selected ? 1u : 0u) << id;
            }
        }
        for (auto [id, y] : c.buttons) {
            RECT r{}, main{};
            ASSERT_TRUE(GetWindowRect(Item(id), &r)) << id;
            GetWindowRect(hMainWindow, &main);
            EXPECT_EQ(r.left - main.left, 340) << id;
            EXPECT_EQ(r.top - main.top, y) << id;
            EXPECT_EQ(r.right - r.left, 161) << id;
        }
        DestroyWindow(hMainWindow);
        ui::PumpMessages();
        FinishApplication(0);
        ui::DestroyAllWindows();
    }
}

TEST_F(Program, DropsAndRemovalsEditTheQueue) {
    SetStored("OutputFolder", dest_);
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string a = Input("a.wav"), folder = dest_ + "/in";
    ASSERT_TRUE(ui::DropFiles(hMainWindow, {a, folder}, POINT{100, 100}));
    ui::PumpMessages();
    EXPECT_EQ(Queue(), (std::vector<std::string>{a, folder}));

    // Removing the selected last entry selects the new last one; Delete works only while idle.
    SendMessageA(Item(IDC_QUEUE), LB_SETCURSEL, 1, 0);
    Command(ID_ACCEL_DELETE);
    EXPECT_EQ(Queue(), std::vector<std::string>{a});
    EXPECT_EQ(SendMessageA(Item(IDC_QUEUE), LB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(Count("MIVO: > VT_DELETE\r\n"), 1u);

    Command(IDC_START);
    ASSERT_TRUE(Converting);
    ui::DropFiles(hMainWindow, {Input("b.wav")}, POINT{100, 100});
    ui::PumpMessages();
    Command(ID_ACCEL_DELETE);
    Command(IDC_PREFER_SPEED);
    EXPECT_EQ(Queue(), std::vector<std::string>{a});
    EXPECT_EQ(mivo::Quality, 0);
    EXPECT_EQ(Count("VT_DELETE"), 1u);
}

// A name that is not UTF-8 (a Latin-1 byte) can never be opened by the graphs, which take wide names: dropped or chosen
// in the Add dialog it is refused at once, with the reason in the log, and the names beside it are queued.
TEST_F(Program, NamesThatAreNotUtf8AreRefusedWhenTheyAreGiven) {
    SetStored("OutputFolder", dest_);
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string good = Input("good.wav"), bad = Input("caf\xe9.wav");
    ASSERT_TRUE(ui::DropFiles(hMainWindow, {bad, good}, POINT{100, 100}));
    ui::PumpMessages();
    ui::SetModalResponder([&](const ui::ModalRequest& req) {
        ui::ModalAnswer ans;
        if (req.kind == "openfile") {
            ans.result = IDOK;
            ans.files = {good, bad};
        }
        return ans;
    });
    Command(IDC_ADD);
    EXPECT_EQ(Queue(), (std::vector<std::string>{good, good}));
    EXPECT_EQ(Count("MIVO: File <" + bad + "> is not queued: its name is not valid UTF-8.\r\n"), 2u) << LogText();
}

TEST_F(Program, AddButtonQueuesTheChosenFiles) {
    SetStored("InputFolder", dest_ + "/in/");
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string a = Input("a.wav"), b = Input("b.mp3"), c = Input("c.mpg");
    // The last: a name typed for a file that is not there (the dialog would add its default extension).
    std::vector<std::vector<std::string>> answers = {{a}, {a, b, c}, {dest_ + "/in/missing"}};
    size_t asked = 0;
    ui::SetModalResponder([&](const ui::ModalRequest& req) {
        ui::ModalAnswer ans;
        if (req.kind == "openfile" && asked < answers.size()) {
            ans.result = IDOK;
            ans.files = answers[asked++];
            ans.filterIndex = 2;
        }
        return ans;
    });
    auto extent = [&] { return SendMessageA(Item(IDC_QUEUE), LB_GETHORIZONTALEXTENT, 0, 0); };
    Command(IDC_ADD);
    EXPECT_EQ(Queue(), std::vector<std::string>{a});
    Command(ID_ACCEL_INSERT);
    EXPECT_EQ(Queue(), (std::vector<std::string>{a, a, b, c}));
    EXPECT_EQ(mivo::FilterIndex, 2);
    Command(IDC_ADD);  // refused: nothing added
    EXPECT_EQ(Queue().size(), 4u);
    Command(IDC_ADD);  // cancelled: nothing added
    EXPECT_EQ(Queue().size(), 4u);

    // Added names do not widen the scroll range until the next removal measures the queue again.
    EXPECT_EQ(extent(), 0);
    SendMessageA(Item(IDC_QUEUE), LB_SETCURSEL, 0, 0);
    Command(IDC_REMOVE);
    const LRESULT measured = extent();
    EXPECT_GT(measured, 100);
    for (int i = 0; i < 3; ++i) Command(IDC_REMOVE);
    EXPECT_TRUE(Queue().empty());
    EXPECT_EQ(extent(), 0);

    // A thousand files chosen at once, their names far more than the dialog's first 2,048 bytes (and than 64 KiB):
    // every one is queued, in the order chosen.
    std::vector<std::string> many;
    for (int i = 0; i < 1000; ++i) {
        char name[100];
        snprintf(name, sizeof name, "%s %04d.wav", std::string(70, 'v').c_str(), i);
        many.push_back(Input(name));
    }
    answers = {many};
    asked = 0;
    Command(IDC_ADD);
    EXPECT_EQ(Queue(), many);
}

TEST_F(Program, DeleteAndInsertKeysGoThroughTheAcceleratorTable) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Queue(Input("a.wav"));
    Queue(Input("b.wav"));
    SendMessageA(Item(IDC_QUEUE), LB_SETCURSEL, 1, 0);
    int asked = 0;
    ui::SetModalResponder([&](const ui::ModalRequest& req) {
        if (req.kind == "openfile") ++asked;
        return ui::ModalAnswer{};
    });
    PostMessageA(Item(IDC_QUEUE), WM_KEYDOWN, VK_DELETE, 1);
    PostMessageA(Item(IDC_QUEUE), WM_KEYDOWN, VK_INSERT, 1);
    PostMessageA(hMainWindow, WM_COMMAND, IDC_CLOSE, 0);
    EXPECT_EQ(RunMessageLoop(), 0);
    const std::string log = ClipboardText();
    EXPECT_NE(log.find("MIVO: > VT_DELETE\r\nMIVO: > VT_INSERT\r\n"), std::string::npos) << log;
    EXPECT_EQ(asked, 1);
}

TEST_F(Program, TooltipTextsComeFromTheControlTable) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::pair<int, const char*> cases[] = {{IDC_CLOSE, "Close application"},
                                                 {IDC_QUEUE, "Drag and drop file(s) to list"},
                                                 {10010, "44.1 kHz, 16 Bit, Stereo"},
                                                 {IDC_FOLDER_TEXT, nullptr},
                                                 {IDC_PROGRESS, nullptr}};
    for (auto [id, text] : cases) {
        NMTTDISPINFOA info{};
        info.hdr.code = TTN_GETDISPINFOA;
        info.hdr.idFrom = reinterpret_cast<UINT_PTR>(Item(id));
        SendMessageA(hMainWindow, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
        if (text)
            EXPECT_STREQ(info.lpszText, text) << id;
        else
            EXPECT_EQ(info.lpszText, nullptr) << id;
    }
}

// The screen centre of a control, or of a point of the main window's face.
POINT Centre(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Pixels of a control of the main window that differ from a picture (0: it shows exactly that picture).
int Differing(HWND control, int bitmap) {
    int width = 0, height = 0;
    const std::vector<uint32_t> px = ui::WindowPixels(hMainWindow, &width, &height);
    RECT r{}, main{};
    GetWindowRect(control, &r);
    GetWindowRect(hMainWindow, &main);
    HBITMAP picture = LoadBitmapA(nullptr, MAKEINTRESOURCEA(bitmap));
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(memory, picture);
    int differing = 0;
    for (int y = 0; y < r.bottom - r.top; ++y)
        for (int x = 0; x < r.right - r.left; ++x) {
            const uint32_t got = px[static_cast<size_t>(r.top - main.top + y) * width + (r.left - main.left + x)];
            if (RGB((got >> 16) & 0xFF, (got >> 8) & 0xFF, got & 0xFF) != GetPixel(memory, x, y)) ++differing;
        }
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(picture);
    return differing;
}

// Dark (text) pixels of a 0xAARRGGBB image in rows [top, bottom), columns 1 to width-2.
int DarkPixels(const std::vector<uint32_t>& px, int width, int top, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 1; x < width - 1; ++x) {
            const uint32_t p = px[static_cast<size_t>(y) * width + x];
            if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 90) ++n;
        }
    return n;
}

TEST_F(Program, AboutLinesSlideInStepByStepAndWipeTheirTrail) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Steps from y = 178 down to 13 x slot in steps of 2, 10 ms each; only the last draw stays.
    const std::pair<int, int> cases[] = {{0, 90}, {1, 83}, {4, 64}, {12, 12}};
    for (auto [slot, steps] : cases) {
        SCOPED_TRACE(slot);
        HDC screen = GetDC(nullptr);
        HDC memory = CreateCompatibleDC(screen);
        HBITMAP canvas = CreateCompatibleBitmap(screen, 300, 200);
        ReleaseDC(nullptr, screen);
        HGDIOBJ oldBitmap = SelectObject(memory, canvas);
        RECT all{0, 0, 300, 200};
        HBRUSH face = CreateSolidBrush(0xD6B5AD);
        FillRect(memory, &all, face);
        DeleteObject(face);
        LOGFONTA lf{};
        GetObjectA(hUiFont, sizeof lf, &lf);
        lf.lfQuality = NONANTIALIASED_QUALITY;
        HFONT font = CreateFontIndirectA(&lf);
        HGDIOBJ oldFont = SelectObject(memory, font);
        SetBkMode(memory, TRANSPARENT);
        const uint64_t t0 = win32::ClockNow();
        ScrollInTextLine(memory, slot + 1, slot, "not this slot");
        EXPECT_EQ(win32::ClockNow(), t0);
        ScrollInTextLine(memory, slot, slot, "Drop files onto the list");
        EXPECT_EQ(win32::ClockNow() - t0, static_cast<uint64_t>(steps) * 10);
        int black = 0, stray = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) {
                const COLORREF c = GetPixel(memory, x, y);
                const bool inSlot = y >= 13 * slot + 2 && y < 13 * slot + 2 + 13;
                if (c == 0 && inSlot) ++black;
                if (c != 0xD6B5AD && !inSlot) ++stray;
            }
        EXPECT_GT(black, 40);
        EXPECT_EQ(stray, 0);
        SelectObject(memory, oldFont);
        DeleteObject(font);
        SelectObject(memory, oldBitmap);
        DeleteObject(canvas);
        DeleteDC(memory);
    }
    // Every line fits the panel's width.
    HDC dc = GetDC(hMainWindow);
    SelectObject(dc, hUiFont);
    for (const auto& [slot, text] : AboutLines()) {
        SIZE size{};
        GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
        EXPECT_LE(size.cx, 299) << text;
        EXPECT_TRUE(slot >= 0 && slot <= 12 && slot != 2 && slot != 3) << slot;
    }
    ReleaseDC(hMainWindow, dc);
    EXPECT_EQ(AboutLines().size(), 11u);
}

TEST_F(Program, AboutPanelCoversTheQueueUntilAClickOrAMinute) {
    ASSERT_NO_FATAL_FAILURE(Start());
    int width = 0, height = 0;
    const std::vector<uint32_t> before = ui::WindowPixels(hMainWindow, &width, &height);
    auto queueArea = [&](const std::vector<uint32_t>& px) {
        std::vector<uint32_t> area;
        for (int y = 46; y < 224; ++y)
            for (int x = 20; x < 320; ++x) area.push_back(px[static_cast<size_t>(y) * width + x] & 0xFFFFFF);
        return area;
    };

    // Opened: a child at (20, 46), 300 x 178, above the queue list, holding the mouse.
    const uint64_t t0 = win32::ClockNow();
    Command(IDC_ABOUT);
    HWND panel = GetCapture();
    ASSERT_TRUE(panel);
    EXPECT_EQ(GetParent(panel), hMainWindow);
    RECT r{}, main{};
    GetWindowRect(panel, &r);
    GetWindowRect(hMainWindow, &main);
    EXPECT_EQ(r.left - main.left, 20);
    EXPECT_EQ(r.top - main.top, 46);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, 178);
    EXPECT_EQ(ChildWindowFromPoint(hMainWindow, POINT{100, 100}), panel);

    // 50 ms later the thirteen slots fill in 513 steps of 10 ms.
    win32::AdvanceClock(49);
    ui::PumpMessages();
    EXPECT_EQ(win32::ClockNow() - t0, 49u);
    win32::AdvanceClock(1);
    ui::PumpMessages();
    EXPECT_EQ(win32::ClockNow() - t0, 50u + 5130u);
    ASSERT_TRUE(IsWindow(panel));
    const std::string png = mt::ScratchPath("about_panel.png");
    ASSERT_TRUE(ui::SaveWindowPng(panel, png));
    int pw = 0, ph = 0;
    const std::vector<uint32_t> shown = ui::WindowPixels(panel, &pw, &ph);
    ASSERT_EQ(pw, 300);
    ASSERT_EQ(ph, 178);
    for (int slot = 0; slot <= 12; ++slot) {
        const int dark = DarkPixels(shown, pw, 13 * slot + 2, 13 * slot + 15);
        if (slot == 2 || slot == 3)
            EXPECT_EQ(dark, 0) << slot;
        else
            EXPECT_GT(dark, 30) << slot;
    }
    EXPECT_EQ(DarkPixels(shown, pw, 13 * 12 + 15, 177), 0);
    // The saved picture agrees (read back by Pillow).
    auto read = mt::Run("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + png +
                        "').convert('RGB'); print(sum(1 for y in range(2, 15) for x in range(1, 299)"
                        " if sum(im.getpixel((x, y))) < 90), im.size)\"");
    ASSERT_EQ(read.exitCode, 0) << read.output;
    EXPECT_EQ(read.output, std::to_string(DarkPixels(shown, pw, 2, 15)) + " (300, 178)\n");

    // Gone a minute after opening, and the queue list shows again.
    win32::AdvanceClock(60000 - 50 - 5130 - 10);
    ui::PumpMessages();
    EXPECT_TRUE(IsWindow(panel));
    win32::AdvanceClock(20);
    ui::PumpMessages();
    EXPECT_FALSE(IsWindow(panel));
    EXPECT_FALSE(GetCapture());
    EXPECT_EQ(queueArea(ui::WindowPixels(hMainWindow, &width, &height)), queueArea(before));

    // Each click on the button opens a further panel; a click within the first 50 ms closes the
    // newest one before any text is drawn, anywhere on the screen.
    Command(IDC_ABOUT);
    HWND first = GetCapture();
    Command(IDC_ABOUT);
    HWND second = GetCapture();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    const uint64_t t1 = win32::ClockNow();
    win32::AdvanceClock(30);
    ui::PumpMessages();
    ui::SendMouse(WM_LBUTTONDOWN, POINT{main.right + 200, main.bottom + 200}, MK_LBUTTON);
    ui::PumpMessages();
    EXPECT_FALSE(IsWindow(second));
    EXPECT_TRUE(IsWindow(first));
    win32::AdvanceClock(100);
    ui::PumpMessages();  // the first still slides its lines in; the second drew nothing
    EXPECT_EQ(win32::ClockNow() - t1, 130u + 5130u);
}

TEST_F(Program, TooltipsCoverEveryChildAndHotTrackPushButtons) {
    ASSERT_NO_FATAL_FAILURE(Start());
    HWND tip = MainSkin->tooltipWindow;
    ASSERT_TRUE(tip);
    ASSERT_TRUE(MainSkin->hook);
    EXPECT_EQ(reinterpret_cast<SkinManager*>(GetWindowLongPtrA(tip, GWLP_USERDATA)), MainSkin);
    int children = 0;
    for (HWND c = GetWindow(hMainWindow, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) ++children;
    EXPECT_GE(children, 17);
    EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), children);
    EXPECT_EQ(SendMessageA(tip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0), 10000);
    EXPECT_EQ(SendMessageA(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0), 500);
    EXPECT_EQ(SendMessageA(tip, TTM_GETDELAYTIME, TTDT_RESHOW, 0), 500);
    EXPECT_EQ(SendMessageA(tip, TTM_GETMAXTIPWIDTH, 0, 0), 128);

    // What a push button shows: compared with its pictures.
    auto shows = [&](int id, int bitmap) { return Differing(Item(id), bitmap) == 0; };
    RECT main{};
    GetWindowRect(hMainWindow, &main);
    const POINT face{main.left + 200, main.top + 30};
    struct Step {
        POINT at;
        DWORD hot;
        std::vector<std::pair<int, int>> pictures;  // control, bitmap it shows
    };
    const Step steps[] = {
        {Centre(Item(IDC_CLOSE)), IDC_CLOSE, {{IDC_CLOSE, 338}, {IDC_MINIMIZE, 343}}},
        {Centre(Item(IDC_MINIMIZE)), IDC_MINIMIZE, {{IDC_CLOSE, 339}, {IDC_MINIMIZE, 342}}},
        {face, 0, {{IDC_MINIMIZE, 343}}},
        {Centre(Item(10010)), 0, {{IDC_CLOSE, 339}}},
        {Centre(Item(IDC_ADD)), IDC_ADD, {{IDC_ADD, 351}}},
        {Centre(Item(IDC_QUEUE)), 0, {{IDC_ADD, 352}}},  // left for the list (no skin control): out too
        {face, 0, {{IDC_ADD, 352}}},
        // Leaving the window from a button (no move over the face on the way) draws it plain too.
        {Centre(Item(IDC_MINIMIZE)), IDC_MINIMIZE, {{IDC_MINIMIZE, 342}}},
        {POINT{main.right + 40, main.top + 10}, 0, {{IDC_MINIMIZE, 343}}},
        {Centre(Item(IDC_ON_TOP)), IDC_ON_TOP, {{IDC_ON_TOP, 389}}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.hot);
        ui::SendMouse(WM_MOUSEMOVE, s.at);
        ui::PumpMessages();
        EXPECT_EQ(MainSkin->hotControl, s.hot);
        for (auto [id, bitmap] : s.pictures) EXPECT_TRUE(shows(id, bitmap)) << id << " " << bitmap;
    }
    // Minimised from a hot button, the window comes back with the button plain.
    Command(IDC_MINIMIZE);
    ui::PumpMessages();
    EXPECT_TRUE(IsIconic(hMainWindow));
    EXPECT_EQ(MainSkin->hotControl, 0u);
    ShowWindow(hMainWindow, SW_RESTORE);
    ui::PumpMessages();
    EXPECT_TRUE(shows(IDC_ON_TOP, 390));

    // A tip 500 ms after the mouse rests on a control, gone 10 s later; lines wrap at 128 pixels.
    const std::pair<int, const char*> tips[] = {{IDC_CLOSE, "Close application"},
                                                {IDC_QUEUE, "Drag and drop file(s) to list"},
                                                {IDC_PREFER_SPEED, "Prefere speed (might result in loss of quality if active)"}};
    for (auto [id, text] : tips) {
        SCOPED_TRACE(text);
        ui::SendMouse(WM_MOUSEMOVE, face);
        ui::PumpMessages();
        win32::AdvanceClock(600);
        ui::PumpMessages();
        ui::SendMouse(WM_MOUSEMOVE, Centre(Item(id)));
        ui::PumpMessages();
        win32::AdvanceClock(490);
        ui::PumpMessages();
        EXPECT_EQ(ui::TooltipText(tip), "");
        win32::AdvanceClock(20);
        ui::PumpMessages();
        EXPECT_EQ(ui::TooltipText(tip), text);
        int w = 0, h = 0;
        const std::vector<uint32_t> px = ui::WindowPixels(tip, &w, &h);
        EXPECT_LE(w, 128 + 8);
        int background = 0, black = 0;
        for (uint32_t p : px) {
            background += (p & 0xFFFFFF) == 0xADB5D6;
            black += (p & 0xFFFFFF) == 0;
        }
        EXPECT_GT(background, static_cast<int>(px.size()) / 2);
        EXPECT_GT(black, 20);
        win32::AdvanceClock(9980);
        ui::PumpMessages();
        EXPECT_EQ(ui::TooltipText(tip), text);
        win32::AdvanceClock(40);
        ui::PumpMessages();
        EXPECT_EQ(ui::TooltipText(tip), "");
    }

    // Right and double clicks on skin controls reach the main window with the control's number.
    ui::SendMouse(WM_RBUTTONDOWN, Centre(Item(10010)));
    ui::SendMouse(WM_RBUTTONUP, Centre(Item(10010)));
    ui::PumpMessages();
    EXPECT_EQ(Count("MIVO: > RUp\r\n"), 1u);

    // Shut-down: hook and window removed once.
    EXPECT_EQ(MainSkin->DestroyDialogTooltip(), 1);
    EXPECT_FALSE(IsWindow(tip));
    EXPECT_EQ(MainSkin->DestroyDialogTooltip(), 0);
}

// ---------------------------------------------------------------- the keyboard

// The program's own message loop (accelerators, then the main window's dialog keys, then dispatch) until
// nothing is left to do.
void RunProgramLoop() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (hAccelerators && TranslateAcceleratorA(hMainWindow, hAccelerators, &m)) continue;
        if (IsDialogMessageA(hMainWindow, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

// A key as the keyboard gives it; VK_SHIFT + key stands for the two together.
constexpr int kShifted = 0x1000;
void PressKey(int key, const std::function<void()>& run) {
    if (key & kShifted) ui::SendKey(VK_SHIFT, true);
    ui::SendKey(key & 0xFF, true);
    ui::SendKey(key & 0xFF, false);
    if (key & kShifted) ui::SendKey(VK_SHIFT, false);
    run();
}

// Keys handed to a question one at a time inside its own dialog loop: each next key goes once the loop has
// retrieved a marker posted behind the one before. After the last, a question still open is noted and closed.
constexpr UINT kKeyMarker = WM_APP + 71;
struct QuestionKeys {
    std::vector<int> keys;
    size_t next = 0;
    HWND question = nullptr;
    bool stayedOpen = false;
};
QuestionKeys g_questionKeys;

void SendNextQuestionKey() {
    QuestionKeys& q = g_questionKeys;
    if (q.next < q.keys.size()) {
        PressKey(q.keys[q.next++], [] {});
        PostThreadMessageA(GetCurrentThreadId(), kKeyMarker, 0, 0);
    } else if (IsWindow(q.question)) {
        q.stayedOpen = true;
        PostMessageA(q.question, WM_COMMAND, kChoiceOkButton, 0);
    }
}

LRESULT QuestionKeysHook(int code, WPARAM wParam, LPARAM lParam) {
    const MSG* m = reinterpret_cast<const MSG*>(lParam);
    if (wParam == PM_REMOVE && m && m->message == kKeyMarker) SendNextQuestionKey();
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

HRESULT BuildAskingTheTvStandard(int format, LPCWSTR input, LPCWSTR output, HWND window, int quality) {
    LONG pal = mivo::PAL_NOT_NTSC;
    ChooseTvStandard(window, hInstance, hUiFont, &pal);
    mivo::PAL_NOT_NTSC = pal;
    return FakeBuild(format, input, output, window, quality);
}

HRESULT BuildAskingTheStream(int format, LPCWSTR input, LPCWSTR output, HWND window, int quality) {
    const DWORD codes[] = {0x6465, 0x656E};  // de, en
    LONG language = mivo::Language;
    ChooseAudioLanguage(window, hInstance, hUiFont, 2, codes, &language);
    mivo::Language = language;
    return FakeBuild(format, input, output, window, quality);
}

// The keyboard in the main window: Tab goes round the controls in their order, the control with the focus shows
// its focus mark, Enter and Space press the focused button, the arrows move within the format buttons and
// choose, Escape does nothing. Then in each question: Enter answers as OK does, the arrows move among the
// choices and choose, Space presses the focused button, Escape leaves the question with the answer it came up
// with.
TEST_F(Program, KeyboardDrivesTheMainWindowAndTheQuestions) {
    ASSERT_NO_FATAL_FAILURE(Start());
    int adds = 0;
    ui::SetModalResponder([&](const ui::ModalRequest& req) {
        adds += req.kind == "openfile";
        return ui::ModalAnswer{};
    });
    // The pictures of the skin buttons: normal and pressed (shown while on).
    const std::map<int, std::pair<int, int>> pictures = {
        {IDC_ABOUT, {347, 348}}, {IDC_ON_TOP, {390, 388}},       {IDC_MINIMIZE, {343, 344}}, {IDC_CLOSE, {339, 340}},
        {10010, {335, 325}},     {10012, {329, 330}},            {10013, {333, 334}},        {10014, {331, 332}},
        {10015, {336, 326}},     {IDC_ADD, {352, 353}},          {IDC_REMOVE, {356, 350}},   {IDC_DESTINATION, {360, 358}},
        {IDC_START, {366, 367}}, {IDC_PREFER_SPEED, {395, 394}},
    };
    auto picture = [&](int id) {
        auto it = pictures.find(id);
        return it == pictures.end() ? 0 : State(id) ? it->second.second : it->second.first;
    };
    struct Row {
        std::vector<int> keys;
        int focus;   // the control with the focus after them
        int format;  // OutputFormat then
        int quality;
        int adds;  // Add dialogs opened so far
    } rows[] = {
        {{VK_TAB}, IDC_ABOUT, 3, 0, 0},
        {{VK_TAB, VK_TAB, VK_TAB, VK_TAB}, 10010, 3, 0, 0},
        {{VK_TAB | kShifted}, IDC_CLOSE, 3, 0, 0},
        {{VK_TAB, VK_TAB, VK_TAB}, 10013, 3, 0, 0},
        {{VK_DOWN}, 10014, 4, 0, 0},
        {{VK_RIGHT}, 10015, 5, 0, 0},
        {{VK_DOWN}, 10010, 0, 0, 0},  // round within the group
        {{VK_UP}, 10015, 5, 0, 0},
        {{VK_TAB}, IDC_ADD, 5, 0, 0},
        {{VK_RETURN}, IDC_ADD, 5, 0, 1},
        {{VK_SPACE}, IDC_ADD, 5, 0, 2},
        {{VK_TAB, VK_TAB, VK_TAB, VK_TAB}, IDC_PREFER_SPEED, 5, 0, 2},  // the disabled abort button left out
        {{VK_SPACE}, IDC_PREFER_SPEED, 5, 1, 2},
        {{VK_RETURN}, IDC_PREFER_SPEED, 5, 0, 2},
        {{VK_ESCAPE}, IDC_PREFER_SPEED, 5, 0, 2},
        {{VK_TAB}, IDC_QUEUE, 5, 0, 2},
        {{VK_TAB}, IDC_ABOUT, 5, 0, 2},
    };
    int previous = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.focus);
        for (int key : r.keys) PressKey(key, RunProgramLoop);
        EXPECT_EQ(GetFocus(), Item(r.focus));
        EXPECT_EQ(mivo::OutputFormat, r.format);
        EXPECT_EQ(mivo::Quality, r.quality);
        EXPECT_EQ(adds, r.adds);
        EXPECT_TRUE(IsWindow(hMainWindow));
        // The mark: the focused button differs from its picture along a dotted frame; the one left shows its own.
        if (const int shown = picture(r.focus)) {
            const int marked = Differing(Item(r.focus), shown);
            RECT box{};
            GetClientRect(Item(r.focus), &box);
            EXPECT_GT(marked, 10);
            EXPECT_LT(marked, box.right + box.bottom) << "more than a dotted frame";
        }
        if (previous && previous != r.focus && picture(previous)) {
            EXPECT_EQ(Differing(Item(previous), picture(previous)), 0) << previous;
        }
        previous = r.focus;
    }
    ui::SetModalResponder({});

    // The questions, each row in a run of its own.
    static GraphLayer tvLayer = kFakeLayer, streamLayer = kFakeLayer;
    tvLayer.build = BuildAskingTheTvStandard;
    streamLayer.build = BuildAskingTheStream;
    struct QuestionRow {
        const GraphLayer* layer;
        std::vector<int> keys;
        LONG answer;  // PAL_NOT_NTSC or Language after the question
        bool open;    // the keys left it open
    } questions[] = {
        {&tvLayer, {VK_RETURN}, 1, false},
        {&tvLayer, {VK_RIGHT, VK_RETURN}, 0, false},
        {&tvLayer, {VK_RIGHT, VK_ESCAPE}, 1, false},
        {&tvLayer, {VK_LEFT}, 0, true},
        {&tvLayer, {VK_DOWN, VK_DOWN}, 1, true},
        {&tvLayer, {VK_TAB, VK_SPACE}, 0, true},
        {&tvLayer, {VK_TAB, VK_TAB, VK_SPACE}, 1, false},
        {&streamLayer, {VK_RETURN}, 0, false},
        {&streamLayer, {VK_TAB, VK_DOWN, VK_RETURN}, 1, false},
        {&streamLayer, {VK_TAB, VK_RIGHT, VK_ESCAPE}, 0, false},
    };
    const std::string input = Input("clip.avi");
    // The outputs go to the test's own folder: in the home folder each run left ten more, until no name was free.
    std::snprintf(mivo::OutputFolder, sizeof mivo::OutputFolder, "%s", dest_.c_str());
    HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, QuestionKeysHook, nullptr, GetCurrentThreadId());
    for (const QuestionRow& q : questions) {
        SCOPED_TRACE(::testing::PrintToString(q.keys));
        ResetChoicesForTesting();
        SetGraphLayer(q.layer);
        mivo::PAL_NOT_NTSC = 1;
        mivo::Language = 0;
        Queue(input);
        g_questionKeys = QuestionKeys{q.keys};
        ui::SetModalResponder([&](const ui::ModalRequest& req) {
            if (req.kind == "dialog" && GetDlgItem(req.window, kChoiceOkButton)) {
                g_questionKeys.question = req.window;
                SendNextQuestionKey();
            }
            return ui::ModalAnswer{};
        });
        Command(IDC_START);
        ui::SetModalResponder({});
        ui::PumpMessages();  // the marker behind keys that closed the question finds it gone
        EXPECT_EQ(g_questionKeys.next, q.keys.size());
        EXPECT_EQ(q.layer == &tvLayer ? mivo::PAL_NOT_NTSC : mivo::Language, q.answer);
        EXPECT_EQ(g_questionKeys.stayedOpen, q.open);
        EXPECT_TRUE(Converting);
        Command(IDC_ABORT);
        SendMessageA(Item(IDC_QUEUE), LB_RESETCONTENT, 0, 0);
    }
    UnhookWindowsHookEx(hook);
}

// The manager's right-click and double-click forwarding as the owner window sees it.
struct Forwarded {
    static inline std::vector<std::pair<UINT, LPARAM>> seen;
    static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_RBUTTONUP || msg == WM_LBUTTONDBLCLK || msg == WM_RBUTTONDBLCLK) seen.emplace_back(msg, lParam);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
};

TEST_F(Program, HookForwardsClicksAndLeavesForeignWindowsAlone) {
    ASSERT_NO_FATAL_FAILURE(Start());
    WNDCLASSA wc{};
    wc.lpfnWndProc = Forwarded::Proc;
    wc.lpszClassName = "ForwardedOwner";
    RegisterClassA(&wc);
    HWND owner = CreateWindowExA(0, "ForwardedOwner", "", WS_POPUP | WS_VISIBLE, 600, 0, 200, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_TRUE(owner);
    {
        // A dialog's own manager: no tooltip window, so forwarding only, never hot.
        SkinManager dialogSkin(owner, nullptr, hUiFont);
        HWND push = dialogSkin.CreateButton(10, 10, owner, WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 3001, 339, 340, 349,
                                            338, SKIN_PUSHBUTTON, 0);
        ASSERT_TRUE(push);
        // A foreign control whose user data holds something that is no manager.
        HWND foreign = CreateWindowExA(0, "button", "", WS_CHILD | WS_VISIBLE, 60, 10, 30, 30, owner,
                                       reinterpret_cast<HMENU>(3002), nullptr, nullptr);
        static int unrelated[64] = {};
        SetWindowLongPtrA(foreign, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(unrelated));
        Forwarded::seen.clear();
        for (UINT msg : {WM_MOUSEMOVE, WM_RBUTTONUP, WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK}) {
            PostMessageA(push, msg, 0, 0);
            PostMessageA(foreign, msg, 0, 0);
        }
        ui::PumpMessages();
        const std::vector<std::pair<UINT, LPARAM>> want = {
            {WM_RBUTTONUP, 3001}, {WM_LBUTTONDBLCLK, 3001}, {WM_RBUTTONDBLCLK, 3001}};
        EXPECT_EQ(Forwarded::seen, want);
        EXPECT_EQ(dialogSkin.hotControl, 0u);
        EXPECT_EQ(MainSkin->hotControl, 0u);
        for (int v : unrelated) EXPECT_EQ(v, 0);
        DestroyWindow(owner);
    }
    // The MPEG-4 button's right click reaches the main window as 10016.
    Forwarded::seen.clear();
    SendMessageA(hMainWindow, WM_RBUTTONUP, 0, IDC_FORMAT_LAST);
    EXPECT_EQ(Count("MIVO: > RUp\r\n"), 1u);
}

// Window-layer calls that fail on demand.
int g_failAt = 0;  // 1 tooltip window, 2 enumeration, 3 class name, 4 hook
HWND FailingCreate(DWORD ex, LPCSTR cls, LPCSTR name, DWORD style, int x, int y, int w, int h, HWND parent, HMENU menu,
                   HINSTANCE inst, LPVOID param) {
    return g_failAt == 1 ? nullptr : CreateWindowExA(ex, cls, name, style, x, y, w, h, parent, menu, inst, param);
}
BOOL FailingEnum(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    return g_failAt == 2 ? FALSE : EnumChildWindows(parent, proc, lParam);
}
int FailingClassName(HWND hwnd, LPSTR buffer, int size) {
    return g_failAt == 3 ? 0 : GetClassNameA(hwnd, buffer, size);
}
HHOOK FailingHook(int id, HOOKPROC proc, HINSTANCE module, DWORD thread) {
    return g_failAt == 4 ? nullptr : SetWindowsHookExA(id, proc, module, thread);
}
const TooltipCalls kFailing{FailingCreate, FailingEnum, FailingClassName, FailingHook};

TEST_F(Program, TooltipFailuresAreTracedAndTheProgramRunsOn) {
    const std::pair<int, const char*> cases[] = {
        {1, "MIVO: > DoCreateDialogTooltip: TTWindow failed !\r\n"},
        {2, "MIVO: > DoCreateDialogTooltip: EnumChildProc failed !\r\n"},
        {3, "MIVO: > EnumChildProc: GetClassName failed !\r\nMIVO: > DoCreateDialogTooltip: EnumChildProc failed !\r\n"},
        {4, "MIVO: > DoCreateDialogTooltip: Hook failed !\r\n"},
    };
    SetTooltipCalls(&kFailing);
    struct Restore {  // also when a failed start leaves the test early
        ~Restore() {
            SetTooltipCalls(nullptr);
            g_failAt = 0;
        }
    } restore;
    for (auto [failAt, trace] : cases) {
        SCOPED_TRACE(failAt);
        g_failAt = failAt;
        ASSERT_NO_FATAL_FAILURE(Start());
        EXPECT_FALSE(MainSkin->hook);
        ui::SendMouse(WM_MOUSEMOVE, Centre(Item(IDC_CLOSE)));
        ui::PumpMessages();
        EXPECT_EQ(MainSkin->hotControl, 0u);
        Command(IDC_START);  // the program goes on
        EXPECT_NE(LogText().find("Conversion"), std::string::npos);
        EXPECT_EQ(MainSkin->DestroyDialogTooltip(), 0);
        ClearLog();
        EXPECT_EQ(MainSkin->DoCreateDialogTooltip(), 0);
        EXPECT_EQ(LogText(), trace);
        if (MainSkin->tooltipWindow) DestroyWindow(MainSkin->tooltipWindow);
        MainSkin->tooltipWindow = nullptr;
        DestroyWindow(hMainWindow);
        ui::PumpMessages();
        FinishApplication(0);
        ui::DestroyAllWindows();
    }
}

// A program stream named with a backslash (as archives made elsewhere name files) converts to the MPEG-1 target
// under its own name, the backslash a character of it: read by the demultiplexer's own file source and written by the
// stream writer.
TEST_F(Program, RealGraphsConvertANameHoldingABackslash) {
    ASSERT_NO_FATAL_FAILURE(RegisterVideoFilters());
    const std::string source = dest_ + "/in/back\\slash.vob";
    mt::MakeMedia(source, "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
                          "-c:v mpeg2video -c:a mp2 -f vob");
    const ChildRun run = RunChild({source}, dest_, 3, "");
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_EQ(Occurrences(run.log, "MIVO: Starting the graph ok."), 1u) << run.log;
    EXPECT_EQ(Occurrences(run.log, "could not be converted"), 0u) << run.log;
    EXPECT_NEAR(ProbedDuration(dest_ + "/back\\slash.mpg"), 1.0, 0.1);
    EXPECT_FALSE(fs::exists(dest_ + "/slash.mpg"));
}

// ---------------------------------------------------------------- the longest path

// The queue takes every name it is given, by the command line, a drop or the Add dialog, whatever its length; the
// queue driver owns the limit: a path of 263 bytes converts, a longer one fails with its length in the log, and an
// output path longer than 263 bytes fails with that cause (not "no free name"). Nothing is left out unsaid.
TEST_F(Program, EveryNameIsQueuedAndTheLongestPathIsOneRule) {
    const std::string in = dest_ + "/in";
    const std::string fits = mt::PathOfLength(in, 263, "fits.wav"), over = mt::PathOfLength(in + "/q", 264, "over.wav"),
                      far = mt::PathOfLength(in + "/r", 300, "far.wav");
    for (const std::string& p : {fits, over, far}) std::ofstream(p) << "input";
    SetStored("OutputFolder", dest_);
    SetStored("InputFolder", fs::path(far).parent_path().string());
    ASSERT_NO_FATAL_FAILURE(Start("\"" + fits + "\" \"" + over + "\""));
    EXPECT_EQ(Queue(), (std::vector<std::string>{fits, over}));
    ASSERT_TRUE(ui::DropFiles(hMainWindow, {far}, POINT{100, 100}));
    ui::PumpMessages();
    ui::SetModalResponder([&](const ui::ModalRequest& req) {
        ui::ModalAnswer ans;
        if (req.kind == "openfile") {
            ans.result = IDOK;
            ans.files = {far};
        }
        return ans;
    });
    Command(IDC_ADD);
    ui::SetModalResponder({});
    ASSERT_EQ(Queue(), (std::vector<std::string>{fits, over, far, far}));
    Command(IDC_START);
    // The one that fits is built under its whole name (the builders' wide buffers hold 263 bytes and the zero).
    ASSERT_EQ(g_fake.inputs, std::vector<std::string>{fits});
    Finish();
    EXPECT_EQ(Count("could not be converted: "), 3u) << LogText();
    for (const auto& [bytes, times] : {std::pair{264, 1u}, std::pair{300, 2u}}) {
        const std::string cause = "its path is " + std::to_string(bytes) + " bytes long, longer than the 263 bytes a "
                                  "path can have.";
        EXPECT_EQ(Count(cause), times) << LogText();
    }
    EXPECT_TRUE(Queue().empty());
    ExpectIdle();

    // An output path of 263 bytes is written; one byte more, and the cause is the path's length.
    // Deeper than the inputs, so that only the output path is too long.
    const std::string folder = dest_ + "/out/" + std::string(20, 'd');
    fs::create_directories(folder);
    mivo::OutputFolder[0] = 0;
    strcat(mivo::OutputFolder, folder.c_str());
    ASSERT_LT(folder.size(), 263u - 5) << "the scratch folder is too deep for an output name to fit";
    const std::string longest(263 - folder.size() - 1 - 4, 'o');  // "/" and ".wav"
    const std::string exact = Input(longest + ".mp3"), oneMore = Input(longest + "x.mp3");
    mivo::OutputFormat = 0;
    g_fake = FakeGraphs{};
    Queue(exact);
    Queue(oneMore);
    Command(IDC_START);
    ASSERT_EQ(g_fake.outputs, std::vector<std::string>{folder + "/" + longest + ".wav"});
    Finish();
    EXPECT_EQ(Count("could not be converted: its output path is 264 bytes long, longer than the 263 bytes a path can "
                    "have."),
              1u)
        << LogText();
    EXPECT_EQ(Count("no free name"), 0u);
}

// A destination folder stored too long for a path is not used without a word: the log and a message say why and
// which folder is used instead; one of 263 bytes is used.
TEST_F(Program, AStoredFolderTooLongIsToldAndNotUsed) {
    const std::string ok = mt::PathOfLength(dest_, 263, "f"), tooLong = mt::PathOfLength(dest_ + "/g", 264, "h");
    fs::create_directories(ok);
    fs::create_directories(tooLong);
    std::vector<std::string> said;
    ui::SetModalResponder([&](const ui::ModalRequest& req) {
        if (req.kind == "messagebox") said.push_back(req.text);
        ui::ModalAnswer ok;
        ok.result = IDOK;
        return ok;
    });
    SetStored("OutputFolder", ok);
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(std::string(mivo::OutputFolder), ok);
    EXPECT_TRUE(said.empty());
    FinishApplication(0);
    ui::DestroyAllWindows();
    SetStored("OutputFolder", tooLong);
    ASSERT_NO_FATAL_FAILURE(Start());
    char home[kPathBytes];
    DefaultFolder(home, sizeof home);
    EXPECT_EQ(std::string(mivo::OutputFolder), home);
    const std::string why = "The destination folder stored cannot be used: its path is 264 bytes long, longer than "
                            "the 263 bytes a path can have. " + std::string(home) + " is used instead.";
    EXPECT_EQ(said, std::vector<std::string>{why});
    // The log's line as it fits a line (a long one loses its middle).
    EXPECT_EQ(Count("MIVO: The destination folder stored cannot be used: its path is 264 bytes long"), 1u) << LogText();
    EXPECT_EQ(Count(std::string(home) + " is used instead.\r\n"), 1u) << LogText();
    // Closing keeps the setting as stored: the folder used in its place is not saved over it.
    DestroyWindow(hMainWindow);
    EXPECT_EQ(Stored("OutputFolder"), tooLong);
    ui::SetModalResponder({});
}

// ---------------------------------------------------------------- closing during a conversion

// Every way out while a file converts (the close button, Alt+F4 and the desktop's close, a signal, the window
// destroyed) ends the run as Abort does: the log tells which file was cut short and that its partial output stays,
// before the run's and the program's end.
TEST_F(Program, EveryWayOutLogsTheCutRunAndItsPartialOutput) {
    SetStored("OutputFolder", dest_);
    SetStored("OutputFormat", "0");
    const struct {
        const char* way;
        std::function<void()> close;
    } ways[] = {
        {"close button", [] { PostMessageA(hMainWindow, WM_COMMAND, IDC_CLOSE, 0); }},
        {"Alt+F4 or the desktop's close", [] { PostMessageA(hMainWindow, WM_SYSCOMMAND, SC_CLOSE, 0); }},
        {"signal", [] { PostMessageA(hMainWindow, WM_CLOSEREQUEST, 0, 0); }},
        {"window destroyed", [] { DestroyWindow(hMainWindow); }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        const std::string input = Input("long.wav"), output = dest_ + "/long.wav";
        fs::remove(output);
        ASSERT_NO_FATAL_FAILURE(Start("\"" + input + "\""));
        Command(IDC_START);
        ASSERT_TRUE(Converting);
        w.close();
        EXPECT_EQ(RunMessageLoop(), 0);
        const std::string log = LogText();
        const std::string cut = "MIVO: Conversion of file <" + input + "> cut short.\r\nMIVO: Its partial output <" +
                                output + "> stays.\r\n";
        const size_t stop = log.find("MIVO: Manual stop requested\r\n"), line = log.find(cut),
                     stopped = log.find("MIVO: Conversion stopped.\r\n"), end = log.find("MIVO: Application stopped");
        EXPECT_NE(line, std::string::npos) << log;
        EXPECT_LT(stop, line) << log;
        EXPECT_LT(line, stopped) << log;
        EXPECT_LT(stopped, end) << log;
        EXPECT_TRUE(fs::exists(output)) << "the partial output stays";
        FinishApplication(0);
        ui::DestroyAllWindows();
    }
}

// ---------------------------------------------------------------- a long queue of failures

// A thousand names of missing files fail one after another, each from the message loop: a click and Abort that come
// while they do are taken at once, behind at most the entry already asked for, and the rest of the queue stays. (A
// program that ran the whole queue inside the Start click would take them only once every entry had failed.)
TEST_F(Program, AClickAndAbortAreTakenWhileAQueueOfFailuresGoesThrough) {
    SetStored("OutputFolder", dest_);
    ASSERT_NO_FATAL_FAILURE(Start());
    constexpr LRESULT kFiles = 1000;
    for (int i = 0; i < kFiles; ++i) Queue(dest_ + "/in/missing " + std::to_string(i) + ".vob");
    HWND list = Item(IDC_QUEUE);
    SendMessageA(hMainWindow, WM_COMMAND, IDC_START, 0);
    // The message loop, one message at a time, until ten files have failed.
    const auto step = [] {
        MSG m;
        if (!PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) return false;
        TranslateMessage(&m);
        DispatchMessageA(&m);
        return true;
    };
    for (int i = 0; i < 100000 && SendMessageA(list, LB_GETCOUNT, 0, 0) > kFiles - 10; ++i) step();
    ASSERT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), kFiles - 10) << "the run went through in one message";
    ASSERT_TRUE(Converting);
    // The user clicks "on top", then Abort.
    for (int id : {IDC_ON_TOP, IDC_ABORT}) {
        ui::SendMouse(WM_LBUTTONDOWN, Centre(Item(id)), MK_LBUTTON);
        ui::SendMouse(WM_LBUTTONUP, Centre(Item(id)));
    }
    for (int i = 0; i < 100000 && Converting; ++i) step();
    ui::PumpMessages();
    EXPECT_EQ(mivo::PIN, 1) << "the click was taken";
    EXPECT_FALSE(Converting);
    EXPECT_GE(SendMessageA(list, LB_GETCOUNT, 0, 0), kFiles - 11) << "files failed after the clicks came";
    EXPECT_EQ(Count("could not be converted: file not found."), static_cast<size_t>(kFiles - Queue().size()));
    EXPECT_EQ(Count("Manual stop requested"), 1u);
    ExpectIdle();
}

// The program in a process of its own with a thousand names of missing files; at the tenth taken from the message
// loop it stops itself, so that a signal comes at a known point of the run. Disabled: only the test below runs it.
TEST(QueueOfFailuresChild, DISABLED_FailsUntilASignalClosesIt) {
    const char* folder = getenv("MIVO_FAILURES_FOLDER");
    ASSERT_TRUE(folder) << "run by Program.SigtermIsTakenWhileAQueueOfFailuresGoesThrough";
    ASSERT_TRUE(CloseOnSignals());
    SetStored("OutputFolder", folder);
    std::string commandLine;
    for (int i = 0; i < 1000; ++i)
        commandLine += "\"" + std::string(folder) + "/missing " + std::to_string(i) + ".vob\" ";
    ASSERT_EQ(StartApplication(nullptr, commandLine.c_str()), 0);
    static int taken = 0;
    HHOOK hook = SetWindowsHookExA(
        WH_GETMESSAGE,
        [](int code, WPARAM remove, LPARAM lp) -> LRESULT {
            const MSG* m = reinterpret_cast<const MSG*>(lp);
            if (remove && m->message == WM_NEXTENTRY && ++taken == 10) raise(SIGSTOP);
            return CallNextHookEx(nullptr, code, remove, lp);
        },
        nullptr, GetCurrentThreadId());
    SendMessageA(hMainWindow, WM_COMMAND, IDC_START, 0);
    EXPECT_EQ(FinishApplication(RunMessageLoop()), 0);
    UnhookWindowsHookEx(hook);
}

// SIGTERM while a thousand missing files fail one after another: the program stops the run and closes as it does
// while a file converts, with most of the queue not yet tried (not once every file has failed).
TEST_F(Program, SigtermIsTakenWhileAQueueOfFailuresGoesThrough) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    const std::string err = dest_ + "/stderr.txt";
    // Waits (up to a minute) for the child to stop itself, then sends the signal and lets it go on; a child that never
    // stops (a run that never goes back to the message loop) gets the signal once its log says the run ended.
    std::ofstream(dest_ + "/failures.sh")
        << "set -m\n"
        << "MIVO_DEBUG=1 MIVO_FAILURES_FOLDER='" << dest_ << "/in' '" << self
        << "' --gtest_also_run_disabled_tests --gtest_filter='QueueOfFailuresChild.*' >/dev/null 2>'" << err << "' &\n"
        << "pid=$!; i=0\n"
        << "until [ \"$(cut -d' ' -f3 /proc/$pid/stat 2>/dev/null)\" = T ] || grep -qs 'Conversion stopped' '" << err
        << "' || [ $i -ge 3000 ]; do\n"
        << "  i=$((i + 1)); sleep 0.02\n"
        << "done\n"
        << "kill -TERM $pid; kill -CONT $pid\n"
        << "(sleep 60; kill -KILL $pid) >/dev/null 2>&1 & watchdog=$!\n"
        // A job-control shell's wait also returns when the child stops (147), not only when it ends.
        << "wait $pid; code=$?\n"
        << "while kill -0 $pid 2>/dev/null; do wait $pid; code=$?; done; kill $watchdog 2>/dev/null\n"
        << "echo \"exit=$code\"\n";
    const auto r = mt::Run("bash '" + dest_ + "/failures.sh'");
    const auto bytes = mt::ReadFileBytes(err);
    const std::string log(bytes.begin(), bytes.end());
    EXPECT_NE(r.output.find("exit=0"), std::string::npos) << r.output << log.substr(0, 4000);
    size_t failed = 0;
    for (size_t at = log.find("could not be converted: file not found."); at != std::string::npos;
         at = log.find("could not be converted: file not found.", at + 1))
        ++failed;
    EXPECT_GE(failed, 10u);
    EXPECT_LT(failed, 500u) << "the signal was taken only after the queue ran through";
    for (const char* line : {"MIVO: Manual stop requested", "MIVO: Conversion stopped.", "MIVO: Application stopped"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

}  // namespace
