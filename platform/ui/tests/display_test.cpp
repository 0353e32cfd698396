// The SDL2 display back end under a virtual X server. The test runs itself again on a virtual X
// server (without MIVO_UI=headless), so the inner run has a real display.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "platform/ui/tests/ui_test_util.h"
#include "platform/ui/tests/x11_desktop.h"
#include "platform/ui/ui.h"
#include "platform/win32/windows.h"
#include "testing/media.h"

namespace {


std::vector<int> g_clicks;
LRESULT HostProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND) g_clicks.push_back(LOWORD(wp));
    return DefWindowProcA(h, msg, wp, lp);
}

// A blue 300x200 window with a "Start" button (identifier 7) at (20, 20); the button's clicks land in g_clicks.
HWND HostWithStartButton(const char* title, int x, int y) {
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = HostProc;
        wc.hbrBackground = CreateSolidBrush(RGB(0, 128, 255));
        wc.lpszClassName = "DisplayHost";
        return RegisterClassA(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    HWND w = CreateWindowExA(0, "DisplayHost", title, WS_POPUP | WS_VISIBLE, x, y, 300, 200, nullptr, nullptr,
                             nullptr, nullptr);
    if (w)
        CreateWindowExA(0, WC_BUTTONA, "Start", WS_CHILD | WS_VISIBLE, 20, 20, 100, 30, w, reinterpret_cast<HMENU>(7),
                        nullptr, nullptr);
    return w;
}

// Every inner test runs on a bare X server and under a window manager (openbox), each on a display of its own;
// those where the window manager's own ways matter also under a second one (fluxbox).
TEST(Display, UnderXvfb) {
    ASSERT_TRUE(mivo::testing::RequireTools({"Xvfb", "xdotool", "openbox", "fluxbox"}));
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    using mivo::testing::Desktop;
    for (auto desktop : {Desktop::Bare, Desktop::Openbox, Desktop::Fluxbox}) {
        SCOPED_TRACE(mivo::testing::DesktopName(desktop));
        const bool second = desktop == Desktop::Fluxbox;
        const std::string filter = second ? "DisplayInner.*Minimise*:DisplayInner.*OwnedWindows*:"
                                            "DisplayInner.*MovesByTheDesktop*:DisplayInner.*Topmost*:"
                                            "DisplayInner.*TimingEndNothing*"
                                          : "DisplayInner.*";
        auto r = mivo::testing::Run(mivo::testing::OnVirtualDisplay(
            desktop, "env -u MIVO_UI MIVO_UI_DISPLAY_INNER=1 " + std::string(self) +
                         " --gtest_also_run_disabled_tests --gtest_filter='" + filter + "' 2>&1"));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(second ? "[  PASSED  ] 5 tests" : "[  PASSED  ] 14 tests"), std::string::npos)
            << r.output;
    }
}

TEST(DisplayInner, DISABLED_WindowClickScreenshotClipboard) {
    HWND w = HostWithStartButton("Mivo", 40, 50);
    ASSERT_TRUE(w);
    ASSERT_FALSE(ui::IsHeadless());
    ASSERT_TRUE(GetDlgItem(w, 7));
    for (int i = 0; i < 20; ++i) {
        ui::PumpMessages();
        SDL_Delay(10);
    }

    // A click as the desktop delivers it reaches the button.
    SDL_Window* sw = SDL_GetWindowFromID(1);
    ASSERT_TRUE(sw);
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = SDL_GetWindowID(sw);
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = 30;
        e.button.y = 30;
        SDL_PushEvent(&e);
    }
    for (int i = 0; i < 10 && g_clicks.empty(); ++i) {
        ui::PumpMessages();
        SDL_Delay(10);
    }
    EXPECT_EQ(g_clicks, std::vector<int>{7});
    for (int i = 0; i < 30; ++i) {
        ui::PumpMessages();
        SDL_Delay(10);
    }

    // A screenshot of the real screen shows the window's background where the window is.
    std::string png = mivo::testing::ScratchPath("screen.png");
    auto r = mivo::testing::Run("/usr/bin/python3 -c \"from PIL import ImageGrab; import os; "
                                "im = ImageGrab.grab(xdisplay=os.environ['DISPLAY']); im.save('" +
                                png + "'); print(*im.convert('RGB').getpixel((40 + 250, 50 + 150)))\"");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')), "0 128 255");

    // Text the program puts on the clipboard is read from the desktop side.
    ASSERT_TRUE(OpenClipboard(w));
    EmptyClipboard();
    const char text[] = "MIVO: Conversion stopped.";
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
    memcpy(GlobalLock(mem), text, sizeof text);
    GlobalUnlock(mem);
    SetClipboardData(CF_TEXT, mem);
    CloseClipboard();
    ASSERT_TRUE(mivo::testing::RequireTools({"xclip"}));
    {
        // The owner must keep answering while the other side reads: read in the background.
        std::string out = mivo::testing::ScratchPath("clip.txt");
        std::string cmd = "(timeout 5 xclip -o -selection clipboard > " + out + " 2>&1; echo done >> " + out + ") &";
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::string got;
        for (int i = 0; i < 300 && got.find("done") == std::string::npos; ++i) {
            ui::PumpMessages();
            SDL_Delay(10);
            std::ifstream in(out);
            got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        EXPECT_EQ(got, std::string(text) + "done\n");
    }
    ui::DestroyAllWindows();
}

using uitest::Rgb;
using uitest::ScreenColours;

void Pump(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        ui::PumpMessages();
        SDL_Delay(10);
    }
}

std::vector<std::string> g_drops;
int g_outsideClicks = 0;
int g_dropMessages = 0;
LRESULT FaceProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_LBUTTONDOWN && GetCapture() == h) {  // captured: a click anywhere
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        ClientToScreen(h, &p);
        if (p.x == 1100 && p.y == 900) ++g_outsideClicks;
        return 0;
    }
    if (msg == WM_LBUTTONDOWN) {  // a caption-less face moves the window
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        ClientToScreen(h, &p);
        return DefWindowProcA(h, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
    }
    if (msg == WM_DROPFILES) {
        char name[260];
        HDROP d = reinterpret_cast<HDROP>(wp);
        ++g_dropMessages;
        for (UINT i = 0; i < DragQueryFileA(d, 0xFFFFFFFF, nullptr, 0); ++i)
            if (DragQueryFileA(d, i, name, sizeof name)) g_drops.push_back(name);
        DragFinish(d);
        return 0;
    }
    return DefWindowProcA(h, msg, wp, lp);
}

// The screen's colours at `points` once they are `want` (a busy machine shows a change a little later), or as
// they are after five seconds.
std::vector<std::string> ColoursOnceShown(const std::vector<POINT>& points, const std::vector<std::string>& want) {
    std::vector<std::string> got;
    for (const DWORD start = GetTickCount(); (got = ScreenColours(points)) != want && GetTickCount() - start < 5000;)
        Pump(5);
    return got;
}

TEST(DisplayInner, DISABLED_RegionFlushMoveAndDrop) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = FaceProc;
    wc.hbrBackground = CreateSolidBrush(RGB(255, 128, 0));
    wc.lpszClassName = "Face";
    ASSERT_TRUE(RegisterClassA(&wc));
    HWND w = CreateWindowExA(WS_EX_ACCEPTFILES, "Face", "Face", WS_POPUP | WS_VISIBLE, 100, 100, 200, 150, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_TRUE(w);
    Pump(30);
    const std::string face = "255 128 0";
    EXPECT_EQ(ColoursOnceShown({{101, 101}, {200, 175}}, {face, face}), (std::vector<std::string>{face, face}));

    // A round region cuts the corners off the window on the desktop.
    SetWindowRgn(w, CreateRoundRectRgn(0, 0, 201, 151, 60, 60), TRUE);
    Pump(30);
    auto px = ScreenColours({{101, 101}, {200, 175}, {298, 248}});
    EXPECT_NE(px[0], face);
    EXPECT_EQ(px[1], face);
    EXPECT_NE(px[2], face);

    // Drawing outside painting shows at GdiFlush, without a message loop.
    HDC dc = GetDC(w);
    RECT blue{90, 65, 110, 85};
    HBRUSH b = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(dc, &blue, b);
    GdiFlush();
    EXPECT_EQ(ScreenColours({{200, 175}})[0], "0 0 255");
    ReleaseDC(w, dc);
    DeleteObject(b);

    // Pressed on its face and dragged by the desktop's mouse, the window follows.
    ASSERT_TRUE(mivo::testing::RequireTools({"xdotool"}));
    {
        ASSERT_EQ(system("xdotool mousemove 200 140 mousedown 1 mousemove 230 160 mousemove 260 180 mouseup 1 &"), 0);
        RECT r{};
        for (int i = 0; i < 1000 && r.left != 160; ++i) {
            Pump(1);
            GetWindowRect(w, &r);
        }
        EXPECT_EQ(r.left, 160);
        EXPECT_EQ(r.top, 140);
        EXPECT_EQ(GetCapture(), nullptr);
        Pump(30);
        px = ScreenColours({{101 + 60, 101 + 40}, {200 + 60, 175 + 40}, {150, 120}});
        EXPECT_NE(px[0], face);  // the corner, still cut, moved along
        EXPECT_EQ(px[1], face);
        EXPECT_NE(px[2], face);  // where the window was
    }

    // While the window holds the mouse capture, a click far outside it reaches it.
    ASSERT_TRUE(mivo::testing::RequireTools({"xdotool"}));
    {
        ASSERT_EQ(system("xdotool mousemove 250 200"), 0);
        for (int i = 0; i < 100 && SDL_GetMouseFocus() == nullptr; ++i) Pump(1);
        g_outsideClicks = 0;
        SetCapture(w);
        ASSERT_EQ(system("xdotool mousemove 1100 900 click 1 &"), 0);
        for (int i = 0; i < 1000 && g_outsideClicks == 0; ++i) Pump(1);
        EXPECT_EQ(g_outsideClicks, 1);
        ReleaseCapture();
    }

    // Files dropped from the desktop together arrive as one WM_DROPFILES; a file alone as another.
    auto push = [](Uint32 type, const char* file) {
        SDL_Event e{};
        e.type = type;
        e.drop.file = file ? SDL_strdup(file) : nullptr;
        e.drop.windowID = 0;
        SDL_PushEvent(&e);
    };
    push(SDL_DROPBEGIN, nullptr);
    push(SDL_DROPFILE, "/tmp/dropped clip.avi");
    push(SDL_DROPFILE, "/tmp/second.mpg");
    push(SDL_DROPCOMPLETE, nullptr);
    push(SDL_DROPFILE, "/tmp/alone.wav");
    for (int i = 0; i < 50 && g_drops.size() < 3; ++i) Pump(1);
    EXPECT_EQ(g_drops, (std::vector<std::string>{"/tmp/dropped clip.avi", "/tmp/second.mpg", "/tmp/alone.wav"}));
    EXPECT_EQ(g_dropMessages, 2);

    // A region given while the window is still hidden (as the program's main window gets its own)
    // cuts it from the moment it shows.
    HWND later = CreateWindowExA(0, "Face", "Later", WS_POPUP, 600, 100, 200, 150, nullptr, nullptr, nullptr, nullptr);
    SetWindowRgn(later, CreateRoundRectRgn(0, 0, 201, 151, 60, 60), TRUE);
    Pump(5);
    ShowWindow(later, SW_SHOW);
    Pump(30);
    px = ScreenColours({{601, 101}, {700, 175}});
    EXPECT_NE(px[0], face);
    EXPECT_EQ(px[1], face);
    ui::DestroyAllWindows();
}

// Our own open-file dialog (shown when there is a display and no responder) picks several files
// with the mouse: plain, shift and control clicks on its list.
void ClickRow(HWND list, int row, WPARAM keys) {
    RECT r;
    ASSERT_EQ(SendMessageA(list, LB_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r)), 1);
    LPARAM at = MAKELPARAM(static_cast<WORD>(r.left + 5), static_cast<WORD>((r.top + r.bottom) / 2));
    SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON | keys, at);
    SendMessageA(list, WM_LBUTTONUP, keys, at);
}

std::string g_nameBox;
void CALLBACK_Pick(HWND h, UINT, UINT_PTR id, DWORD) {
    KillTimer(h, id);
    HWND dlg = ui::TopLevelWindows().back();
    HWND list = GetDlgItem(dlg, 1002);
    ASSERT_TRUE(list);
    // Rows: "[..]", then a.avi, b.avi, c.avi (the filter hides note.txt).
    ClickRow(list, 1, 0);
    ClickRow(list, 3, MK_SHIFT);
    ClickRow(list, 2, MK_CONTROL);
    char name[512];
    GetDlgItemTextA(dlg, 1003, name, sizeof name);
    g_nameBox = name;
    SendDlgItemMessageA(dlg, IDOK, BM_CLICK, 0, 0);
}

// Typing on the display: the characters come from the keyboard layout, whatever it is, and reach the focused
// edit control as UTF-8. The layout gets keys for u umlaut, sharp s and two CJK ideographs first (typing
// through keys bound on the fly loses characters the window reads after the binding moved on).
TEST(DisplayInner, DISABLED_TypedTextReachesAnEditAsUtf8) {
    ASSERT_TRUE(mivo::testing::RequireTools({"xdotool", "xmodmap"}));
    const auto keys = mivo::testing::Run("xmodmap -e 'keycode 200 = udiaeresis' -e 'keycode 201 = ssharp' "
                                         "-e 'keycode 202 = U6771' -e 'keycode 203 = U4EAC' 2>&1");
    ASSERT_EQ(keys.exitCode, 0) << keys.output;
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "TypingHost";
    ASSERT_TRUE(RegisterClassA(&wc));
    HWND w = CreateWindowExA(0, "TypingHost", "", WS_POPUP | WS_VISIBLE, 300, 300, 320, 60, nullptr, nullptr,
                             nullptr, nullptr);
    HWND edit = CreateWindowExA(0, WC_EDITA, "", WS_CHILD | WS_VISIBLE, 10, 10, 300, 24, w, nullptr, nullptr, nullptr);
    ASSERT_TRUE(edit);
    SetFocus(edit);
    Pump(20);
    const std::string want = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\xB1\xE4\xBA\xAC";
    // The pointer over the window gives it the keyboard (no window manager); the keys go in the background
    // while the window takes them.
    ASSERT_EQ(system(("xdotool mousemove 400 320 sleep 0.2 type --delay 40 '" + want + "' &").c_str()), 0);
    char buf[64] = "";
    for (int i = 0; i < 500 && want != buf; ++i) {
        Pump(1);
        GetWindowTextA(edit, buf, sizeof buf);
    }
    EXPECT_EQ(std::string(buf), want);
    ui::DestroyAllWindows();
}

TEST(DisplayInner, DISABLED_OwnOpenFileDialogPicksSeveral) {
    std::string folder = mivo::testing::ScratchPath("pick");
    std::filesystem::create_directories(folder);
    for (const char* n : {"a.avi", "b.avi", "c.avi", "note.txt"}) mivo::testing::WriteFileBytes(folder + "/" + n, {1});
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "PickOwner";
    ASSERT_TRUE(RegisterClassA(&wc));
    HWND owner = CreateWindowExA(0, "PickOwner", "", WS_POPUP | WS_VISIBLE, 10, 10, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    SetTimer(owner, 1, 100, CALLBACK_Pick);
    char buf[512] = "";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = "Video\0*.avi\0All\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buf;
    ofn.nMaxFile = sizeof buf;
    ofn.lpstrInitialDir = folder.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST;
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(g_nameBox, "\"a.avi\" \"c.avi\"");
    EXPECT_EQ(std::string(buf, folder.size() + 14), folder + std::string("\0a.avi\0c.avi\0\0", 14));
    EXPECT_EQ(ofn.nFileOffset, folder.size() + 1);
    ui::DestroyAllWindows();
}

// Our own folder browser opens where the callback puts it, enters a folder on a double click and
// reports the choice.
std::string g_startFolder;
std::vector<std::string> g_browseEvents;
int CALLBACK_Browse(HWND h, UINT msg, LPARAM lp, LPARAM) {
    if (msg == BFFM_INITIALIZED) {
        g_browseEvents.push_back("init");
        SendMessageA(h, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(g_startFolder.c_str()));
    }
    if (msg == BFFM_SELCHANGED) g_browseEvents.push_back(reinterpret_cast<const char*>(lp));
    return 0;
}

void CALLBACK_Enter(HWND h, UINT, UINT_PTR id, DWORD) {
    KillTimer(h, id);
    HWND dlg = ui::TopLevelWindows().back();
    HWND list = GetDlgItem(dlg, 1002);
    ASSERT_TRUE(list);
    RECT r;  // rows: "[..]", "[one]", "[two]"
    ASSERT_EQ(SendMessageA(list, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r)), 1);
    LPARAM at = MAKELPARAM(static_cast<WORD>(r.left + 5), static_cast<WORD>((r.top + r.bottom) / 2));
    SendMessageA(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    SendDlgItemMessageA(dlg, IDOK, BM_CLICK, 0, 0);
}

TEST(DisplayInner, DISABLED_OwnFolderBrowserEntersAndChooses) {
    g_startFolder = mivo::testing::ScratchPath("browse");
    for (const char* d : {"one", "two"}) std::filesystem::create_directories(g_startFolder + "/" + d);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "BrowseOwner";
    ASSERT_TRUE(RegisterClassA(&wc));
    HWND owner = CreateWindowExA(0, "BrowseOwner", "", WS_POPUP | WS_VISIBLE, 10, 10, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    SetTimer(owner, 1, 100, CALLBACK_Enter);
    BROWSEINFOA bi{};
    bi.hwndOwner = owner;
    bi.lpfn = CALLBACK_Browse;
    PIDLIST_ABSOLUTE pidl = SHBrowseForFolderA(&bi);
    ASSERT_TRUE(pidl);
    char path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListA(pidl, path));
    EXPECT_EQ(std::string(path), g_startFolder + "/two");
    EXPECT_EQ(g_browseEvents, (std::vector<std::string>{"init", g_startFolder + "/two"}));
    ILFree(pidl);
    ui::DestroyAllWindows();
}

// ---------------------------------------------------------------- the window manager's part

// Pumps until `done` holds, for five seconds (or `seconds`) at most; whether it came to hold.
bool PumpUntil(const std::function<bool()>& done, int seconds = 5) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (done()) return true;
        Pump(1);
    }
    return done();
}

// What a window hears of being minimised and restored, and the colour it paints its face.
std::vector<std::string> g_heard;
COLORREF g_faceColour = RGB(0, 128, 255);  // of a window without an owner; an owned one paints red
LRESULT ListeningProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_SIZE) g_heard.push_back(wp == SIZE_MINIMIZED ? "size minimized" : "size restored");
    if (msg == WM_SYSCOMMAND) g_heard.push_back((wp & 0xFFF0) == SC_RESTORE ? "restore command" : "command");
    if (msg == WM_COMMAND) g_heard.push_back("clicked");
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        HBRUSH b = CreateSolidBrush(GetWindow(h, GW_OWNER) ? RGB(200, 40, 40) : g_faceColour);
        RECT r;
        GetClientRect(h, &r);
        FillRect(dc, &r, b);
        DeleteObject(b);
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProcA(h, msg, wp, lp);
}

HWND ListeningWindow(const char* title, int x, int y, HWND owner = nullptr) {
    static bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = ListeningProc;
        wc.lpszClassName = "Listening";
        return RegisterClassA(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    HWND w = CreateWindowExA(0, "Listening", title, WS_POPUP | WS_VISIBLE, x, y, 200, 150, owner, nullptr, nullptr,
                             nullptr);
    EXPECT_TRUE(PumpUntil([&] { return x11::Facts(ui::DesktopWindow(w)).viewable; })) << title << " never shown";
    return w;
}

// Minimised, the window is iconified by the window manager (not withdrawn), and it comes back from the desktop
// (as a taskbar or Alt+Tab brings it: the window manager is asked to activate it) painted whole. Where nothing
// minimises windows (a bare X server) it stays as it is.
TEST(DisplayInner, DISABLED_MinimiseIconifiesAndTheDesktopRestores) {
    ASSERT_TRUE(mivo::testing::RequireTools({"xdotool"}));
    const bool managed = x11::WindowManagerRunning();
    g_faceColour = RGB(0, 128, 255);
    HWND w = ListeningWindow("Minimised", 100, 100);
    const unsigned long shown = ui::DesktopWindow(w);
    ASSERT_TRUE(shown);
    g_heard.clear();
    ShowWindow(w, SW_MINIMIZE);
    if (!managed) {
        Pump(20);
        EXPECT_FALSE(IsIconic(w));
        EXPECT_TRUE(x11::Facts(shown).viewable);
        EXPECT_TRUE(g_heard.empty());
        ui::DestroyAllWindows();
        return;
    }
    EXPECT_TRUE(IsIconic(w));
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_TRUE(PumpUntil([&] { return x11::Facts(shown).wmState == 3; })) << "never iconified";
    EXPECT_FALSE(x11::Facts(shown).viewable);
    EXPECT_EQ(g_heard, std::vector<std::string>{"size minimized"});
    // The program changes its face while minimised: the restored window shows the new one.
    g_faceColour = RGB(40, 200, 60);
    InvalidateRect(w, nullptr, TRUE);
    g_heard.clear();
    ASSERT_EQ(mivo::testing::Run("xdotool windowactivate " + std::to_string(shown)).exitCode, 0);
    EXPECT_TRUE(PumpUntil([&] { return !IsIconic(w); })) << "never restored";
    EXPECT_EQ(g_heard, (std::vector<std::string>{"restore command", "size restored"}));
    EXPECT_TRUE(PumpUntil([&] { return x11::Facts(shown).viewable; }));
    const std::vector<std::string> restored(3, Rgb(g_faceColour));
    EXPECT_EQ(ColoursOnceShown({{101, 101}, {200, 175}, {298, 248}}, restored), restored);
    // Once more, and back through SW_RESTORE: the window manager maps it again.
    ShowWindow(w, SW_MINIMIZE);
    EXPECT_TRUE(PumpUntil([&] { return x11::Facts(shown).wmState == 3; }));
    ShowWindow(w, SW_RESTORE);
    EXPECT_FALSE(IsIconic(w));
    EXPECT_TRUE(PumpUntil([&] { return x11::Facts(shown).viewable && x11::Facts(shown).wmState == 1; }));
    // Minimised and restored at once: the window manager's late answer to the first does not win.
    ShowWindow(w, SW_MINIMIZE);
    ShowWindow(w, SW_RESTORE);
    Pump(50);
    EXPECT_FALSE(IsIconic(w));
    EXPECT_TRUE(PumpUntil([&] { return x11::Facts(shown).viewable && x11::Facts(shown).wmState == 1; }));
    // Restored from the desktop before the program heard it was minimised: the window follows the desktop, and
    // is not minimised again as though the desktop had never answered.
    g_heard.clear();
    ShowWindow(w, SW_MINIMIZE);
    for (int i = 0; i < 500 && x11::Facts(shown).wmState != 3; ++i) SDL_Delay(10);  // nothing pumped meanwhile
    ASSERT_EQ(mivo::testing::Run("xdotool windowactivate " + std::to_string(shown)).exitCode, 0);
    for (int i = 0; i < 500 && x11::Facts(shown).wmState != 1; ++i) SDL_Delay(10);
    EXPECT_TRUE(PumpUntil([&] { return !IsIconic(w); }));
    Pump(150);  // longer than the desktop is given to answer a request
    EXPECT_FALSE(IsIconic(w));
    EXPECT_TRUE(x11::Facts(shown).viewable && x11::Facts(shown).wmState == 1);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"size minimized", "restore command", "size restored"}));
    ui::DestroyAllWindows();
}

// A window with an owner is a dialog transient for it, so the window manager keeps it above its owner, even when
// the owner is clicked (and raised); a click on the owner or on its control while the dialog has disabled it
// acts on nothing there and brings the dialog forward.
TEST(DisplayInner, DISABLED_OwnedWindowsStayAboveTheirOwner) {
    ASSERT_TRUE(mivo::testing::RequireTools({"xdotool"}));
    const bool managed = x11::WindowManagerRunning();
    HWND owner = ListeningWindow("Owner", 100, 100);
    CreateWindowExA(0, WC_BUTTONA, "", WS_CHILD | WS_VISIBLE, 5, 110, 40, 30, owner, reinterpret_cast<HMENU>(9),
                    nullptr, nullptr);
    HWND owned = ListeningWindow("Owned", 150, 130, owner);
    const unsigned long ownerX = ui::DesktopWindow(owner), ownedX = ui::DesktopWindow(owned);
    const x11::WindowFacts facts = x11::Facts(ownedX);
    EXPECT_EQ(facts.types, std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DIALOG"});
    EXPECT_EQ(facts.transientFor, ownerX);
    EXPECT_EQ(x11::Facts(ownerX).types, std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NORMAL"});
    auto above = [&] {
        const auto order = x11::Stacking();
        auto a = std::find(order.begin(), order.end(), ownerX), b = std::find(order.begin(), order.end(), ownedX);
        return a != order.end() && b != order.end() && b > a;
    };
    // As a modal dialog does: the owner is disabled. A click on its control, then on its own face: the window
    // manager raises the owner, the click beeps and puts the dialog forward, above the owner with the keyboard.
    EnableWindow(owner, FALSE);
    g_heard.clear();
    for (const char* at : {"120 225", "110 150"}) {
        SCOPED_TRACE(at);
        ui::ClearBeeps();
        SetActiveWindow(owner);
        ASSERT_EQ(system(("xdotool mousemove " + std::string(at) + " click 1 &").c_str()), 0);
        EXPECT_TRUE(PumpUntil([] { return !ui::Beeps().empty(); }));
        EXPECT_EQ(GetActiveWindow(), owned);
        if (managed) {
            EXPECT_TRUE(PumpUntil([&] { return above() && x11::KeyboardFocus() == ownedX; }))
                << "the dialog is not above its owner with the keyboard";
        }
        EXPECT_EQ(ScreenColours({{170, 150}})[0], Rgb(RGB(200, 40, 40)));  // the dialog's face, where both lie
    }
    EXPECT_EQ(std::count(g_heard.begin(), g_heard.end(), "clicked"), 0) << "the disabled owner's control took a click";
    ui::DestroyAllWindows();
}

// The window manager moves a bare window (Alt and a drag): the window takes the place the desktop gave it and
// keeps it when it is drawn again, retitled or clicked.
TEST(DisplayInner, DISABLED_MovesByTheDesktopStay) {
    ASSERT_TRUE(mivo::testing::RequireTools({"xdotool"}));
    if (!x11::WindowManagerRunning()) return;  // nothing moves windows on a bare X server
    HWND w = HostWithStartButton("Moved", 100, 100);
    const unsigned long shown = ui::DesktopWindow(w);
    // Managed by the window manager (its state set), so that its drag reaches the window.
    ASSERT_TRUE(PumpUntil([&] { return x11::Facts(shown).viewable && x11::Facts(shown).wmState == 1; }));
    // Where the window layer and the screen have it.
    auto where = [&] {
        RECT r{};
        GetWindowRect(w, &r);
        const x11::ScreenBox box = x11::Outline(shown);
        return std::to_string(r.left) + "," + std::to_string(r.top) + " shown at " + std::to_string(box.x) + "," +
               std::to_string(box.y);
    };
    auto at = [&](int x, int y) {
        const std::string p = std::to_string(x) + "," + std::to_string(y);
        return where() == p + " shown at " + p;
    };
    int x = 100, y = 100;
    for (const char* redraw : {"drawn again", "retitled", "clicked"}) {
        SCOPED_TRACE(redraw);
        const int fromX = x + 200, fromY = y + 150, wasX = x, wasY = y;
        x += 40;
        y += 30;
        uitest::AltDrag drag{POINT{fromX, fromY}, 40, 30};
        ASSERT_TRUE(PumpUntil([&] { return at(x, y) || drag.Give(at(wasX, wasY)); }, 10))
            << "the window did not follow the drag: " << where();
        drag.Finish();
        g_clicks.clear();
        if (redraw == std::string("drawn again")) InvalidateRect(w, nullptr, TRUE);
        if (redraw == std::string("retitled")) SetWindowTextA(w, "Moved (50 %)");
        if (redraw == std::string("clicked")) {
            const std::string click = "xdotool mousemove " + std::to_string(x + 50) + " " + std::to_string(y + 30) +
                                      " click 1 &";
            ASSERT_EQ(system(click.c_str()), 0);
            EXPECT_TRUE(PumpUntil([] { return !g_clicks.empty(); }));
        }
        Pump(20);
        EXPECT_TRUE(at(x, y)) << "the move was undone: " << where();
    }
    ui::DestroyAllWindows();
}

// A topmost window asks the window manager to keep it above the others (the standard above state), and no longer
// once it is not topmost.
TEST(DisplayInner, DISABLED_TopmostWindowsAreAboveForTheWindowManager) {
    ASSERT_TRUE(mivo::testing::RequireTools({"xprop"}));
    if (!x11::WindowManagerRunning()) return;  // the state is the window manager's
    HWND w = HostWithStartButton("On top", 100, 100);
    const unsigned long shown = ui::DesktopWindow(w);
    ASSERT_TRUE(PumpUntil([&] { return x11::Facts(shown).viewable; }));
    auto above = [&] {
        const auto r = mivo::testing::Run("xprop -id " + std::to_string(shown) + " _NET_WM_STATE");
        return r.output.find("_NET_WM_STATE_ABOVE") != std::string::npos;
    };
    EXPECT_FALSE(above());
    SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_TRUE(PumpUntil(above)) << "not above";
    SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_TRUE(PumpUntil([&] { return !above(); })) << "still above";
    ui::DestroyAllWindows();
}

// On the desktop a window shows the program's icon (its class's, else its owner's) and a title: an untitled one
// (a question, say) its owner's.
TEST(DisplayInner, DISABLED_WindowsShowTheirIconAndATitle) {
    ui::RegisterIcon(137, 16, 16, std::vector<uint32_t>(16 * 16, 0xFF2080C0u));
    ui::RegisterIcon(137, 32, 32, std::vector<uint32_t>(32 * 32, 0xFF2080C0u));
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(137));
    wc.lpszClassName = "WithIcon";
    ASSERT_TRUE(RegisterClassA(&wc));
    HWND owner = CreateWindowExA(0, "WithIcon", "Mivo", WS_POPUP | WS_VISIBLE, 100, 100, 200, 150, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_TRUE(owner);
    HWND question = ListeningWindow("", 120, 120, owner);
    ASSERT_TRUE(PumpUntil([&] { return x11::Facts(ui::DesktopWindow(owner)).viewable; }));
    const x11::WindowFacts o = x11::Facts(ui::DesktopWindow(owner)), q = x11::Facts(ui::DesktopWindow(question));
    EXPECT_EQ(o.name, "Mivo");
    EXPECT_EQ(q.name, "Mivo");
    EXPECT_EQ(o.iconSize, "32x32");
    EXPECT_EQ(q.iconSize, "32x32");
    ui::DestroyAllWindows();
    UnregisterClassA("WithIcon", nullptr);
}

// The mouse wheel scrolls the list under the pointer, on the desktop's own wheel (buttons 4 and 5).
TEST(DisplayInner, DISABLED_TheWheelScrollsTheListUnderThePointer) {
    ASSERT_TRUE(mivo::testing::RequireTools({"xdotool"}));
    HWND w = HostWithStartButton("Wheel", 100, 100);
    HWND list = CreateWindowExA(0, WC_LISTBOXA, "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOTIFY, 20, 60, 200, 100,
                                w, nullptr, nullptr, nullptr);
    for (int i = 0; i < 30; ++i)
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(("entry " + std::to_string(i)).c_str()));
    ASSERT_TRUE(PumpUntil([&] { return x11::Facts(ui::DesktopWindow(w)).viewable; }));
    auto top = [&] { return SendMessageA(list, LB_GETTOPINDEX, 0, 0); };
    ASSERT_EQ(system("xdotool mousemove 200 210 click --repeat 2 5 &"), 0);  // two notches down
    EXPECT_TRUE(PumpUntil([&] { return top() == 6; })) << top();
    ASSERT_EQ(system("xdotool click 4 &"), 0);  // one up
    EXPECT_TRUE(PumpUntil([&] { return top() == 3; })) << top();
    ui::DestroyAllWindows();
}

// Tooltips and dropped lists are typed as such for the window manager, which neither frames nor focuses them,
// and they never take the keyboard: a click after one showed reaches its window at once.
TEST(DisplayInner, DISABLED_TipsAndDroppedListsNeverTakeTheKeyboard) {
    ASSERT_TRUE(mivo::testing::RequireTools({"xdotool"}));
    HWND w = HostWithStartButton("Host", 300, 300);
    HWND combo = CreateWindowExA(0, WC_COMBOBOXA, "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 20, 80, 150, 100, w,
                                 reinterpret_cast<HMENU>(8), nullptr, nullptr);
    for (const char* item : {"Video", "Audio", "All Files (every file in the folder)"})
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    ASSERT_TRUE(PumpUntil([&] { return x11::Facts(ui::DesktopWindow(w)).viewable; }));
    // The host has the keyboard (the window manager gave it, or the pointer over it on a bare server).
    ASSERT_EQ(system("xdotool mousemove 450 450 click 1"), 0);
    const unsigned long hostX = ui::DesktopWindow(w);
    ASSERT_TRUE(PumpUntil([&] { return x11::KeyboardFocus() == hostX; }));

    InitCommonControls();
    HWND tip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, w, nullptr, nullptr, nullptr);
    ASSERT_TRUE(tip);
    SetWindowPos(tip, HWND_TOPMOST, 320, 360, 120, 20, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    ASSERT_TRUE(PumpUntil([&] { return x11::Facts(ui::DesktopWindow(tip)).viewable; }));
    SendMessageA(combo, CB_SHOWDROPDOWN, TRUE, 0);
    HWND dropped = ui::TopLevelWindows().back();
    ASSERT_NE(dropped, tip);
    ASSERT_TRUE(PumpUntil([&] { return x11::Facts(ui::DesktopWindow(dropped)).viewable; }));
    struct Expect {
        HWND window;
        const char* type;
    };
    for (Expect e : {Expect{tip, "_NET_WM_WINDOW_TYPE_TOOLTIP"}, Expect{dropped, "_NET_WM_WINDOW_TYPE_POPUP_MENU"}}) {
        const x11::WindowFacts f = x11::Facts(ui::DesktopWindow(e.window));
        EXPECT_EQ(f.types, std::vector<std::string>{e.type});
        EXPECT_TRUE(f.overrideRedirect) << e.type;
        EXPECT_EQ(f.input, 0) << e.type;
    }
    // The dropped list is as wide as its widest entry needs (wider than its 150-pixel box here).
    RECT list{};
    GetWindowRect(dropped, &list);
    HDC dc = GetDC(combo);
    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(combo, WM_GETFONT, 0, 0)));
    SIZE widest{};
    const char longest[] = "All Files (every file in the folder)";
    GetTextExtentPoint32A(dc, longest, static_cast<int>(sizeof longest - 1), &widest);
    ReleaseDC(combo, dc);
    EXPECT_GT(widest.cx, 150);
    EXPECT_GE(list.right - list.left, widest.cx + 4);
    Pump(10);
    EXPECT_EQ(x11::KeyboardFocus(), hostX);
    SendMessageA(combo, CB_SHOWDROPDOWN, FALSE, 0);

    // Clicked at once while the tip is up, the button takes the click.
    g_clicks.clear();
    ASSERT_EQ(system("xdotool mousemove 350 330 click 1 &"), 0);
    EXPECT_TRUE(PumpUntil([] { return !g_clicks.empty(); }));
    EXPECT_EQ(g_clicks, std::vector<int>{7});
    EXPECT_EQ(x11::KeyboardFocus(), hostX);
    ui::DestroyAllWindows();
}

// ---------------------------------------------------------------- errors of the desktop's timing

std::string Self() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

// A window manager whose frames come a third of a second after the windows they hold (run by the test below).
TEST(LateFrameManager, DISABLED_Run) {
    const char* mark = getenv("MIVO_LATE_FRAME_MARK");
    ASSERT_TRUE(mark);
    const char* dropped = getenv("MIVO_LATE_FRAME_DROPS");
    EXPECT_TRUE(x11::RunLateFrameManager(300, mark, dropped ? std::atoi(dropped) : 0));
}

// The window manager of LateFrameManager.Run started beside the test, dropping each window's first `drops` map
// requests, once it holds the screen (null when it does not take it within five seconds); it ends with the pointer.
std::unique_ptr<mivo::testing::Background> StartLateFrameManager(int drops) {
    const std::string mark = mivo::testing::ScratchPath("late_frames_ready");
    std::filesystem::remove(mark);
    auto manager = std::make_unique<mivo::testing::Background>(
        "MIVO_LATE_FRAME_DROPS=" + std::to_string(drops) + " MIVO_LATE_FRAME_MARK='" + mark + "' exec '" + Self() +
        "' --gtest_also_run_disabled_tests --gtest_filter=LateFrameManager.* >/dev/null 2>&1");
    if (!PumpUntil([&] { return std::filesystem::exists(mark); })) manager.reset();
    return manager;
}

// A window manager that drops a window's first map requests (as one still starting up may) leaves nothing waiting
// for it: showing returns, the request is made again and the window comes; a window hidden while its map is still
// asked for stays off the screen. On a bare X server only, where the test can be the window manager.
TEST(DisplayInner, DISABLED_AMapTheDesktopDropsIsAskedAgain) {
    if (x11::WindowManagerRunning()) return;
    std::thread([] {  // a wait for the map with no end would hold the run until its time limit
        std::this_thread::sleep_for(std::chrono::seconds(60));
        std::fprintf(stderr, "showing a window waited a minute for the desktop\n");
        _exit(1);
    }).detach();
    const auto manager = StartLateFrameManager(2);
    ASSERT_TRUE(manager);
    HWND shown = HostWithStartButton("Asked three times", 60, 60);
    EXPECT_TRUE(PumpUntil([&] { return x11::Facts(ui::DesktopWindow(shown)).viewable; }, 10));
    HWND hidden = HostWithStartButton("Hidden at once", 400, 60);
    Pump(5);  // painted and asked for, twice by now, and dropped
    EXPECT_FALSE(x11::Facts(ui::DesktopWindow(hidden)).viewable);
    ShowWindow(hidden, SW_HIDE);
    Pump(300);  // longer than the requests would go on
    EXPECT_FALSE(x11::Facts(ui::DesktopWindow(hidden)).viewable);
    ShowWindow(hidden, SW_SHOW);
    EXPECT_TRUE(PumpUntil([&] { return x11::Facts(ui::DesktopWindow(hidden)).viewable; }, 10));
    ui::DestroyAllWindows();
}

// Xlib's own handler ends the process on any error; a program's own fault still does (run by the test below).
TEST(DisplayProgramError, DISABLED_EndsTheProcess) {
    HWND w = HostWithStartButton("Fault", 40, 50);
    ASSERT_TRUE(PumpUntil([&] { return x11::Facts(ui::DesktopWindow(w)).viewable; }));
    x11::MakeAProgramError();
    ADD_FAILURE() << "the process went on";
}

// Requests that the desktop's timing makes fail are logged and end nothing: a focus given to a window that is not
// viewable, a restack beside a window that is no sibling, a property of a window that went; where no window manager
// holds the screen, also the toolkit's own focus of a window that maps while its frame comes late (as under a busy
// window manager at start-up). Any other error still ends the process with Xlib's report.
TEST(DisplayInner, DISABLED_ErrorsOfTheDesktopsTimingEndNothing) {
    HWND w = HostWithStartButton("Timing", 40, 50);
    ASSERT_TRUE(PumpUntil([&] { return x11::Facts(ui::DesktopWindow(w)).viewable; }));
    ASSERT_TRUE(x11::MakeTimingErrors());
    const std::string debug = win32::DebugOutput();
    for (const char* line : {"X error ignored: BadMatch of request 42 (X_SetInputFocus)",
                             "X error ignored: BadMatch of request 12 (X_ConfigureWindow)",
                             "X error ignored: BadWindow of request 18 (X_ChangeProperty)",
                             "X error ignored: BadWindow of request 20 (X_GetProperty)"})
        EXPECT_NE(debug.find(line), std::string::npos) << line << "\n" << debug;
    if (!x11::WindowManagerRunning()) {
        win32::ClearDebugOutput();
        const auto manager = StartLateFrameManager(0);
        ASSERT_TRUE(manager);
        for (int i = 0; i < 3; ++i) {
            HWND late = HostWithStartButton("Late", 100 + 40 * i, 100);
            EXPECT_TRUE(PumpUntil([&] { return x11::Facts(ui::DesktopWindow(late)).viewable; })) << i;
            DestroyWindow(late);
            Pump(5);
        }
        EXPECT_NE(win32::DebugOutput().find("X error ignored: BadMatch of request 42 (X_SetInputFocus)"),
                  std::string::npos)
            << "the toolkit's focus of a window not yet viewable never failed";
    }
    ui::DestroyAllWindows();
    const auto fault = mivo::testing::Run("env ASAN_OPTIONS=detect_leaks=0 '" + Self() +
                                          "' --gtest_also_run_disabled_tests "
                                          "--gtest_filter=DisplayProgramError.* 2>&1");
    EXPECT_EQ(fault.exitCode, 1) << fault.output;
    EXPECT_NE(fault.output.find("X Error of failed request:  BadPixmap"), std::string::npos) << fault.output;
}

}  // namespace
