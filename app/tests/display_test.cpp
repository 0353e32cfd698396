// The program on a real display, on a bare X server and under a window manager (openbox): the main window comes
// up through the SDL2 back end, a screenshot of it is kept, the start button hovered shows its hot picture and its
// tip (a second screenshot), a queued name in CJK shows its glyphs, a click on the start button converts the queued
// WAV files to MP3 with the installed filters, and a destination typed into the destination dialog with non-ASCII
// characters becomes the program's. The minimise button iconifies the window and the desktop gives it back painted
// whole; clicks after a tip showed all act; a question stays above the window when the window is clicked, and
// Abort during it ends the run once. Each choice question comes up whole at its first paint, and closing the
// program while it is open ends the program. The test runs itself again on a virtual X server for the inner parts.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/choices.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/skin/skin.h"
#include "app/tests/program_display.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/tests/ui_test_util.h"
#include "platform/ui/tests/x11_desktop.h"
#include "platform/win32/clock.h"
#include "platform/win32/windows.h"
#include "testing/media.h"

namespace fs = std::filesystem;
namespace mt = mivo::testing;

namespace {

using namespace programdisplay;

std::map<std::string, std::string> Probe(const std::string& path) {
    const auto r = mt::Run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bit_rate"
                           " -show_entries format=duration -of default=nw=1 '" + path + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::map<std::string, std::string> values;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        if (size_t eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

// The folder dialog the destination button opens, driven by steps that run one per timer tick inside its
// modal loop; a step waiting for the display returns false to be run again (for ten seconds at most).
std::vector<std::function<bool(HWND)>> g_steps;
size_t g_step = 0;
int g_tries = 0;
// The topmost window but its tips: the tip of the button clicked to open the dialog may show above it.
HWND TopWindow() {
    const std::vector<HWND> tops = ui::TopLevelWindows();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        char name[64] = {};
        GetClassNameA(*it, name, sizeof name);
        if (std::string(name) != TOOLTIPS_CLASSA) return *it;
    }
    return nullptr;
}

void CALLBACK_Step(HWND h, UINT, UINT_PTR id, DWORD) {
    HWND dlg = TopWindow();
    if (g_step >= g_steps.size()) {
        // The last step closes the dialog; one left open would hold the test in its modal loop.
        if (dlg == h) {
            KillTimer(h, id);
        } else if (++g_tries > 10000 / 60) {
            ADD_FAILURE() << "the dialog stayed open";
            PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
        }
        return;
    }
    const bool done = dlg != h && g_steps[g_step](dlg);
    if (done) {
        ++g_step;
        g_tries = 0;
    } else if (++g_tries > 10000 / 60) {
        ADD_FAILURE() << "step " << g_step << " waited in vain; the focus holds \"" << Text(GetFocus()) << "\"";
        g_step = g_steps.size();
        if (dlg != h) PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
    }
}

// Every inner test runs on a bare X server; under a window manager (openbox) those about the desktop (minimise,
// tips and focus, stacking, moves): the conversion is the same on both; under a second window manager (fluxbox)
// those where its own ways matter. The small screen's on each. Each on a display of its own. The one whose window
// managers come and go starts them itself, on the bare server.
TEST(ProgramDisplay, UnderXvfb) {
    ASSERT_TRUE(mt::RequireTools({"Xvfb", "xdotool", "openbox", "fluxbox"}));
    ASSERT_NO_FATAL_FAILURE(RegisterFilters());
    const std::string self = SelfPath();
    using mt::Desktop;
    struct Run {
        Desktop desktop;
        std::string size, filter;
        int tests;
    } runs[] = {
        // The Add dialog's keyboard choice needs a window manager to give the dialog the keyboard.
        {Desktop::Bare, "1280x1024", "ProgramDisplayInner.*-*SmallScreen*:*MadeSmaller*:*FiveHundredFiles*", 10},
        {Desktop::Openbox, "1280x1024",
         "ProgramDisplayInner.*-*ScreenshotAndClickedConversion:*SmallScreen*:*ComesAndGoes*", 10},
        {Desktop::Fluxbox, "1280x1024",
         "ProgramDisplayInner.*Minimise*:ProgramDisplayInner.*QuestionOwns*:ProgramDisplayInner.*QueueOfFailures*:"
         "ProgramDisplayInner.*FiveHundredFiles*:ProgramDisplayInner.*LongPaths*:"
         "ProgramDisplayInner.*ClosingDuringAConversion*:ProgramDisplayInner.*MadeSmaller*",
         7},
    };
    std::vector<Run> all(std::begin(runs), std::end(runs));
    for (Desktop d : {Desktop::Bare, Desktop::Openbox, Desktop::Fluxbox})
        all.push_back({d, "800x600", "ProgramDisplayInner.*SmallScreen*", 1});
    // MIVO_DISPLAY_DESKTOP ("bare", "openbox" or "fluxbox") keeps one desktop's runs: the test entries split them.
    const char* only = getenv("MIVO_DISPLAY_DESKTOP");
    const auto key = [](Desktop d) { return d == Desktop::Bare ? "bare" : mt::DesktopName(d); };
    for (const Run& run : all) {
        if (only && *only && key(run.desktop) != std::string(only)) continue;
        SCOPED_TRACE(std::string(mt::DesktopName(run.desktop)) + " " + run.size);
        // The leak check as in every test entry (the desktop's message-bus library left out, see the suppressions).
        auto r = mt::Run(mt::OnVirtualDisplay(
            run.desktop,
            "env -u MIVO_UI MIVO_APP_DISPLAY_INNER=1 " + self +
                " --gtest_also_run_disabled_tests --gtest_filter='" + run.filter + "' 2>&1",
            run.size));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("[  PASSED  ] " + std::to_string(run.tests) + " test"), std::string::npos) << r.output;
    }
}

// The splash as the screen shows it while the start-up waits: caught from the message hook once it is up.
struct SplashShot {
    HWND window = nullptr;
    std::string pixels;  // "edge,text" counts of black pixels the screenshot found, or the grab's error
    int plainText = -1;  // black pixels of the text box in the plain picture
};
SplashShot g_shot;

LRESULT SplashShotHook(int code, WPARAM wp, LPARAM lp) {
    if (!g_shot.window) {
        for (HWND w : ui::TopLevelWindows()) {
            if (w == hMainWindow || !IsWindowVisible(w)) continue;
            g_shot.window = w;
            GdiFlush();
            RECT at{};
            GetWindowRect(w, &at);
            // Black pixels along the top edge of the outline (clear of the rounded corners) and in the box of
            // the revision text.
            const std::string script =
                "from PIL import ImageGrab; import os; "
                "im = ImageGrab.grab(xdisplay=os.environ['DISPLAY']).convert('RGB').crop((" +
                std::to_string(at.left) + "," + std::to_string(at.top) + "," + std::to_string(at.right) + "," +
                std::to_string(at.bottom) + ")); im.save('" + mt::ScratchPath("mivo_splash.png") + "'); "
                "black = lambda p: im.getpixel(p) == (0, 0, 0); "
                "edge = sum(black((x, 0)) for x in range(16, 270)); "
                "text = sum(black((x, y)) for x in range(158, 278) for y in range(84, 112)); "
                "print('%d,%d' % (edge, text))";
            g_shot.pixels = mt::Run("/usr/bin/python3 -c \"" + script + "\" 2>&1").output;
            // The same box of the picture alone.
            HDC dc = CreateCompatibleDC(nullptr);
            HBITMAP picture = LoadBitmapA(nullptr, MAKEINTRESOURCEA(IDB_SPLASH));
            HGDIOBJ old = SelectObject(dc, picture);
            g_shot.plainText = 0;
            for (int y = 84; y < 112; ++y)
                for (int x = 158; x < 278; ++x) g_shot.plainText += GetPixel(dc, x, y) == RGB(0, 0, 0);
            SelectObject(dc, old);
            DeleteObject(picture);
            DeleteDC(dc);
            break;
        }
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

TEST(ProgramDisplayInner, DISABLED_ScreenshotAndClickedConversion) {
    const std::string wav = mt::ScratchPath("tone 48k.wav");
    mt::MakeMedia(wav, "-f lavfi -i sine=frequency=440:duration=3 -ac 2 -ar 48000 -c:a pcm_s16le");
    const std::string dest = FreshOutputFolder("converted");
    Store("OutputFormat", "1");

    // A second file whose name is in a script the Liberation faces lack, in a short folder so the list shows
    // the name in full.
    const std::string cjkName = "\xE6\x9D\xB1\xE4\xBA\xAC\xE5\x90\x8D";  // three CJK ideographs
    const std::string cjkFolder = "/tmp/mivo" + std::to_string(getpid());
    fs::remove_all(cjkFolder);
    fs::create_directories(cjkFolder);
    const std::string cjk = cjkFolder + "/" + cjkName + ".wav";
    mt::MakeMedia(cjk, "-f lavfi -i sine=frequency=660:duration=0.5 -ac 2 -ar 44100 -c:a pcm_s16le");

    std::string commandLine = "\"" + wav + "\" \"" + cjk + "\"";
    HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, SplashShotHook, nullptr, GetCurrentThreadId());
    ASSERT_EQ(StartApplication(nullptr, commandLine.c_str()), 0);
    UnhookWindowsHookEx(hook);
    // The splash showed its rounded black outline and "Rev.1.7.4" in black over the picture.
    ASSERT_TRUE(g_shot.window);
    int edge = 0, text = 0;
    ASSERT_EQ(std::sscanf(g_shot.pixels.c_str(), "%d,%d", &edge, &text), 2) << g_shot.pixels;
    EXPECT_EQ(edge, 270 - 16) << "the outline's top edge";
    EXPECT_GT(text, g_shot.plainText + 150) << "the revision text; the picture alone has " << g_shot.plainText;
    ASSERT_FALSE(ui::IsHeadless());
    ASSERT_TRUE(Mp3Available);  // the MP3 target exists with the encoder installed
    ASSERT_EQ(SendDlgItemMessageA(hMainWindow, IDC_QUEUE, LB_GETCOUNT, 0, 0), 2);
    Pump(30);

    // The queued CJK name on the screen: each ideograph's cell holds a glyph's strokes, not an empty box. The
    // cells are found from the list's font measures; the ink is counted in the X server's pixels.
    {
        HWND queue = GetDlgItem(hMainWindow, IDC_QUEUE);
        RECT row{};
        ASSERT_EQ(SendMessageA(queue, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row)), 1);
        ClientToScreen(queue, reinterpret_cast<POINT*>(&row.left));
        ClientToScreen(queue, reinterpret_cast<POINT*>(&row.right));
        HDC dc = GetDC(queue);  // with the list's font
        SIZE prefix{}, one{};
        const std::string before = cjkFolder + "/";
        GetTextExtentPoint32A(dc, before.c_str(), static_cast<int>(before.size()), &prefix);
        GetTextExtentPoint32A(dc, cjkName.c_str(), 3, &one);
        ReleaseDC(queue, dc);
        ASSERT_GT(one.cx, 4);
        // Per cell: dark pixels in all, and inside the cell's ink box less two pixels each side (an empty box
        // has none there).
        const std::string script =
            "from PIL import ImageGrab; import os; "
            "im = ImageGrab.grab(xdisplay=os.environ['DISPLAY']).convert('L'); "
            "top, bottom, left = " + std::to_string(row.top) + ", " + std::to_string(row.bottom) + ", " +
            std::to_string(row.left) + "; "
            "dark = lambda x, y: im.getpixel((x, y)) < 110; "
            "first = next(x for x in range(left, left + 200) if any(dark(x, y) for y in range(top, bottom))); "
            "x0 = first + " + std::to_string(prefix.cx) + "; w = " + std::to_string(one.cx) + "; out = []\n"
            "for k in range(3):\n"
            " pts = [(x, y) for x in range(x0 + k * w + 1, x0 + (k + 1) * w - 1) for y in range(top, bottom) if dark(x, y)]\n"
            " if not pts: out.append('0,0'); continue\n"
            " xs = [p[0] for p in pts]; ys = [p[1] for p in pts]\n"
            " inner = sum(1 for p in pts if min(xs) + 2 <= p[0] <= max(xs) - 2 and min(ys) + 2 <= p[1] <= max(ys) - 2)\n"
            " out.append('%d,%d' % (len(pts), inner))\n"
            "print(' '.join(out))";
        mt::WriteFileBytes(mt::ScratchPath("cjk_cells.py"), std::vector<uint8_t>(script.begin(), script.end()));
        const auto cells = mt::Run("/usr/bin/python3 '" + mt::ScratchPath("cjk_cells.py") + "' 2>&1");
        ASSERT_EQ(cells.exitCode, 0) << cells.output;
        std::istringstream in(cells.output);
        for (int k = 0; k < 3; ++k) {
            int ink = -1, inner = -1;
            std::string cell;
            in >> cell;
            ASSERT_EQ(std::sscanf(cell.c_str(), "%d,%d", &ink, &inner), 2) << cells.output;
            EXPECT_GE(ink, 15) << "glyph " << k << ": " << cells.output;
            EXPECT_GE(inner, 4) << "glyph " << k << " is an empty box: " << cells.output;
        }
    }

    // The screen shows what the window drew: the X server's pixels against the window's own.
    RECT at{};
    GetWindowRect(hMainWindow, &at);
    int width = 0, height = 0;
    const std::vector<uint32_t> own = ui::WindowPixels(hMainWindow, &width, &height);
    ASSERT_EQ(width, kMainWidth);
    ASSERT_EQ(height, kMainHeight);
    const POINT samples[] = {{60, 30}, {262, 300}, {370, 277}, {420, 110}, {150, 240}, {500, 12}};
    std::string points;
    for (POINT p : samples) points += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + "),";
    const std::string png = mt::ScratchPath("mivo_main_window.png");
    auto grab = mt::Run("/usr/bin/python3 -c \"from PIL import ImageGrab; import os; "
                        "im = ImageGrab.grab(xdisplay=os.environ['DISPLAY']).convert('RGB').crop((" +
                        std::to_string(at.left) + "," + std::to_string(at.top) + "," + std::to_string(at.right) + "," +
                        std::to_string(at.bottom) + ")); im.save('" + png + "'); "
                        "print(' '.join('%d,%d,%d' % im.getpixel(p) for p in [" + points + "]))\"");
    ASSERT_EQ(grab.exitCode, 0) << grab.output;
    std::string expected;
    for (POINT p : samples) {
        const uint32_t px = own[static_cast<size_t>(p.y) * width + p.x];
        expected += (expected.empty() ? "" : " ") + std::to_string((px >> 16) & 0xFF) + "," +
                    std::to_string((px >> 8) & 0xFF) + "," + std::to_string(px & 0xFF);
    }
    EXPECT_EQ(grab.output.substr(0, grab.output.find('\n')), expected);
    EXPECT_TRUE(fs::exists(png));

    SDL_Window* shown = nullptr;
    for (Uint32 id = 1; id < 16 && !shown; ++id) {
        SDL_Window* w = SDL_GetWindowFromID(id);
        int cx = 0, cy = 0;
        if (w) SDL_GetWindowSize(w, &cx, &cy);
        if (w && cx == kMainWidth && cy == kMainHeight) shown = w;
    }
    ASSERT_TRUE(shown);
    // The mouse resting on the start button: its hot picture and, half a second later, its tip. The X
    // server's own pointer goes there too: the motion it reports when the window maps under it (the middle of
    // the screen, over the queue) could otherwise come after this one.
    ASSERT_TRUE(mt::RequireTools({"xdotool"}));
    ASSERT_EQ(mt::Run("xdotool mousemove " + std::to_string(at.left + 370) + " " + std::to_string(at.top + 277)).exitCode, 0);
    {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = SDL_GetWindowID(shown);
        e.motion.x = 370;
        e.motion.y = 277;
        SDL_PushEvent(&e);
    }
    // The queue's own tip may be up already (the pointer rested there since the window mapped): wait for the
    // start button's, not for any tip.
    for (int i = 0; i < 1000 && (MainSkin->hotControl != static_cast<DWORD>(IDC_START) ||
                                 ui::TooltipText(MainSkin->tooltipWindow) != "Start conversion");
         ++i)
        Pump(1);
    EXPECT_EQ(MainSkin->hotControl, static_cast<DWORD>(IDC_START));
    ASSERT_EQ(ui::TooltipText(MainSkin->tooltipWindow), "Start conversion");
    Pump(10);
    RECT tipAt{};
    GetWindowRect(MainSkin->tooltipWindow, &tipAt);
    const std::string hover = mt::ScratchPath("mivo_start_hover.png");
    auto tipGrab = mt::Run("/usr/bin/python3 -c \"from PIL import ImageGrab; import os; "
                           "im = ImageGrab.grab(xdisplay=os.environ['DISPLAY']).convert('RGB').crop((" +
                           std::to_string(at.left) + "," + std::to_string(at.top) + "," +
                           std::to_string(std::max(at.right, tipAt.right)) + "," +
                           std::to_string(std::max(at.bottom, tipAt.bottom)) + ")); im.save('" + hover + "'); "
                           "print('%d,%d,%d' % im.getpixel((" + std::to_string(tipAt.left - at.left + 2) + "," +
                           std::to_string((tipAt.top + tipAt.bottom) / 2 - at.top) + ")))\"");
    ASSERT_EQ(tipGrab.exitCode, 0) << tipGrab.output;
    EXPECT_EQ(tipGrab.output, "173,181,214\n");  // the tip's background on the screen
    EXPECT_TRUE(fs::exists(hover));

    // A click on the start button, as the desktop delivers it.
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = SDL_GetWindowID(shown);
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = 370;
        e.button.y = 277;
        SDL_PushEvent(&e);
    }
    // Waits for the run to end (a safety limit only: the file takes far less).
    for (int i = 0; i < 12000 && LogText().find("Conversion stopped.") == std::string::npos; ++i) Pump(1);
    const std::string log = LogText();
    EXPECT_NE(log.find("MIVO: Conversion started\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("MIVO: Starting the graph ok.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("MIVO: Conversion stopped.\r\n"), std::string::npos) << log;
    EXPECT_EQ(SendDlgItemMessageA(hMainWindow, IDC_QUEUE, LB_GETCOUNT, 0, 0), 0);
    EXPECT_TRUE(fs::exists(dest + "/" + cjkName + ".mp3")) << log;
    fs::remove_all(cjkFolder);

    auto mp3 = Probe(dest + "/tone 48k.mp3");
    EXPECT_EQ(mp3["codec_name"], "mp3");
    EXPECT_EQ(mp3["sample_rate"], "44100");
    EXPECT_EQ(mp3["channels"], "2");
    EXPECT_EQ(mp3["bit_rate"], "128000");
    EXPECT_NEAR(std::atof(mp3["duration"].c_str()), 3.0, 0.2);
    auto decode = mt::Run("ffmpeg -v error -i '" + dest + "/tone 48k.mp3' -f null - 2>&1");
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.output, "");

    // The destination button's folder dialog takes a path typed on the display's keyboard: "Grüße" and then
    // a CJK name appended in its "Look in" line give exactly those bytes there, navigate into the folders
    // of those names, and OK makes the last one the program's destination. The layout gets keys for the
    // characters first (as the UI layer's own typing test does).
    {
        ASSERT_TRUE(mt::RequireTools({"xmodmap"}));
        const auto keys = mt::Run("xmodmap -e 'keycode 200 = udiaeresis' -e 'keycode 201 = ssharp' "
                                  "-e 'keycode 202 = U6771' -e 'keycode 203 = U4EAC' 2>&1");
        ASSERT_EQ(keys.exitCode, 0) << keys.output;
        const std::string greeting = "Gr\xC3\xBC\xC3\x9F" "e", city = "\xE6\x9D\xB1\xE4\xBA\xAC";
        fs::create_directories(dest + "/" + greeting + "/" + city);
        auto lookIn = [](HWND dlg) { return GetDlgItem(dlg, 1001); };
        g_steps = {
            [&](HWND dlg) {
                if (Text(dlg) != "Browse for Folder") return false;
                EXPECT_EQ(Text(lookIn(dlg)), dest);
                // A click into the line puts the keyboard there.
                RECT r{};
                GetWindowRect(lookIn(dlg), &r);
                Xdotool("mousemove " + std::to_string(r.right - 20) + " " + std::to_string((r.top + r.bottom) / 2) +
                        " click 1");
                return true;
            },
            [&](HWND dlg) {
                if (GetFocus() != lookIn(dlg)) return false;
                // The click put the caret where it hit the path; End takes it to the path's end.
                Xdotool("key End type --delay 40 '/" + greeting + "'");
                return true;
            },
            [&](HWND dlg) {
                if (Text(lookIn(dlg)).size() < dest.size() + 1 + greeting.size()) return false;
                EXPECT_EQ(Text(lookIn(dlg)), dest + "/" + greeting);
                Xdotool("key Return");
                return true;
            },
            [&](HWND dlg) {
                if (SendDlgItemMessageA(dlg, 1002, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                        reinterpret_cast<LPARAM>(city.c_str())) < 0)
                    return false;  // not yet in the typed folder
                EXPECT_EQ(Text(lookIn(dlg)), dest + "/" + greeting);
                Xdotool("type --delay 40 '/" + city + "'");
                return true;
            },
            [&](HWND dlg) {
                if (Text(lookIn(dlg)).size() < dest.size() + 2 + greeting.size() + city.size()) return false;
                EXPECT_EQ(Text(lookIn(dlg)), dest + "/" + greeting + "/" + city);
                Xdotool("key Return");
                return true;
            },
            [&](HWND dlg) {
                if (SendDlgItemMessageA(dlg, 1002, LB_GETCOUNT, 0, 0) != 1) return false;  // only ".." there
                // OK clicked with the mouse (the button takes the focus, so it accepts the folder shown).
                RECT r{};
                GetWindowRect(GetDlgItem(dlg, IDOK), &r);
                Xdotool("mousemove " + std::to_string((r.left + r.right) / 2) + " " +
                        std::to_string((r.top + r.bottom) / 2) + " click 1");
                return true;
            },
        };
        g_step = 0;
        g_tries = 0;
        SetTimer(hMainWindow, 77, 60, CALLBACK_Step);
        RECT button{};
        GetWindowRect(GetDlgItem(hMainWindow, IDC_DESTINATION), &button);
        Xdotool("mousemove " + std::to_string((button.left + button.right) / 2) + " " +
                std::to_string((button.top + button.bottom) / 2) + " click 1");
        const std::string chosen = dest + "/" + greeting + "/" + city;
        for (int i = 0; i < 2000 && mivo::OutputFolder != chosen; ++i) Pump(1);
        KillTimer(hMainWindow, 77);
        EXPECT_EQ(g_step, g_steps.size());
        EXPECT_EQ(std::string(mivo::OutputFolder), chosen);
    }

    PostMessageA(hMainWindow, WM_COMMAND, IDC_CLOSE, 0);
    EXPECT_EQ(FinishApplication(RunMessageLoop()), 0);
}

// ---------------------------------------------------------------- minimising, questions and tips on a desktop

// The program started with these files queued, on the screen; the splash's seconds pass on virtual time.
void StartProgram(const std::string& commandLine) {
    win32::UseVirtualClock(1000000);
    win32::SetSleepAdvancesClock(true);
    ASSERT_EQ(StartApplication(nullptr, commandLine.c_str()), 0);
    win32::SetSleepAdvancesClock(false);
    win32::UseRealClock();
    ASSERT_FALSE(ui::IsHeadless());
    ASSERT_TRUE(PumpUntil([] { return x11::Facts(ui::DesktopWindow(hMainWindow)).viewable; }));
}

void CloseProgram() {
    PostMessageA(hMainWindow, WM_COMMAND, IDC_CLOSE, 0);
    EXPECT_EQ(FinishApplication(RunMessageLoop()), 0);
}

// Whether a control of the main window, as the window drew it, shows exactly that picture.
bool Shows(int id, int bitmap) {
    int width = 0, height = 0;
    const std::vector<uint32_t> own = ui::WindowPixels(hMainWindow, &width, &height);
    RECT r{}, main{};
    GetWindowRect(GetDlgItem(hMainWindow, id), &r);
    GetWindowRect(hMainWindow, &main);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP picture = LoadBitmapA(nullptr, MAKEINTRESOURCEA(bitmap));
    HGDIOBJ old = SelectObject(dc, picture);
    bool same = true;
    for (int y = 0; y < r.bottom - r.top && same; ++y)
        for (int x = 0; x < r.right - r.left && same; ++x) {
            const uint32_t px = own[static_cast<size_t>(r.top - main.top + y) * width + (r.left - main.left + x)];
            same = RGB((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF) == GetPixel(dc, x, y);
        }
    SelectObject(dc, old);
    DeleteObject(picture);
    DeleteDC(dc);
    return same;
}

// The minimise button iconifies the window (it is not withdrawn: the window manager keeps it to give back), and
// the desktop gives it back, from its taskbar and by Alt+Tab, painted whole and with the minimise button no
// longer lit. On a bare X server nothing minimises: the window stays as it is.
TEST(ProgramDisplayInner, DISABLED_MinimiseIconifiesAndTheDesktopRestores) {
    ASSERT_TRUE(mt::RequireTools({"xdotool"}));
    ASSERT_NO_FATAL_FAILURE(StartProgram(""));
    const unsigned long shown = ui::DesktopWindow(hMainWindow);
    const bool managed = x11::WindowManagerRunning();
    HWND minimise = GetDlgItem(hMainWindow, IDC_MINIMIZE);
    for (const char* restore : {"windowactivate", "key alt+Tab"}) {
        SCOPED_TRACE(restore);
        ClickAt(CentreOf(minimise));
        if (!managed) {
            ASSERT_TRUE(PumpUntil([] { return MainSkin->hotControl == IDC_MINIMIZE; }));
            Pump(30);
            EXPECT_FALSE(IsIconic(hMainWindow));
            EXPECT_TRUE(x11::Facts(shown).viewable);
            break;
        }
        EXPECT_TRUE(PumpUntil([&] { return IsIconic(hMainWindow) && x11::Facts(shown).wmState == 3; }))
            << "not iconified";
        EXPECT_FALSE(x11::Facts(shown).viewable);
        // The pointer goes elsewhere before the window comes back: the button it left is plain.
        Xdotool("mousemove 1100 900");
        Pump(10);
        const std::string gesture = "xdotool " + std::string(restore == std::string("windowactivate")
                                                                 ? "windowactivate " + std::to_string(shown)
                                                                 : restore);
        const auto restored = [&] {
            const x11::WindowFacts f = x11::Facts(shown);
            return !IsIconic(hMainWindow) && f.viewable && f.wmState == 1;
        };
        // Under heavy disk load openbox drops about one Alt+Tab in six that follows a minimise (its window list
        // never opens): a gesture the desktop lost (it neither mapped the window nor changed its WM_STATE) is made
        // again, as a person would. One the desktop acted on must give the window back as it is.
        for (int press = 0; press < 3; ++press) {
            x11::Watch watch(shown);
            ASSERT_EQ(mt::Run(gesture).exitCode, 0);
            if (PumpUntil(restored, 3) || watch.Acted()) break;
        }
        EXPECT_TRUE(PumpUntil(restored))
            << "not restored: iconic " << IsIconic(hMainWindow) << ", viewable " << x11::Facts(shown).viewable
            << ", WM_STATE " << x11::Facts(shown).wmState << ", focus on " << x11::KeyboardFocus() << " (the window "
            << shown << ")";
        // The button clicked holds the keyboard (its focus mark): looked at without it, it is plain again.
        EXPECT_EQ(MainSkin->hotControl, 0u);
        SetFocus(nullptr);
        EXPECT_TRUE(Shows(IDC_MINIMIZE, 343)) << "the minimise button is still lit";
        std::vector<std::string> wrong;
        EXPECT_TRUE(PumpUntil([&] { return (wrong = NotOnTheScreen(hMainWindow, kFaceSamples)).empty(); }, 3))
            << ::testing::PrintToString(wrong);
    }
    CloseProgram();
}

// The pointer rests on each format button until its tip shows; a click then chooses the format every time. The
// tip is a tooltip for the window manager and never holds the keyboard.
TEST(ProgramDisplayInner, DISABLED_EveryClickActsAfterATipShowed) {
    ASSERT_TRUE(mt::RequireTools({"xdotool"}));
    Store("OutputFormat", "3");
    ASSERT_NO_FATAL_FAILURE(StartProgram(""));
    HWND tip = MainSkin->tooltipWindow;
    ASSERT_TRUE(tip);
    std::vector<int> buttons;
    for (int id : {10010, 10011, 10012, 10014, 10015, 10016, 10013})
        if (GetDlgItem(hMainWindow, id)) buttons.push_back(id);
    int acted = 0;
    for (int id : buttons) {
        SCOPED_TRACE(id);
        const POINT at = CentreOf(GetDlgItem(hMainWindow, id));
        Xdotool("mousemove " + std::to_string(at.x) + " " + std::to_string(at.y));
        ASSERT_TRUE(PumpUntil([&] { return ui::TooltipText(tip) == TooltipTextFor(id); })) << "no tip";
        const unsigned long tipShown = ui::DesktopWindow(tip);
        ASSERT_TRUE(PumpUntil([&] { return x11::Facts(tipShown).viewable; }));
        const x11::WindowFacts facts = x11::Facts(tipShown);
        EXPECT_EQ(facts.types, std::vector<std::string>{"_NET_WM_WINDOW_TYPE_TOOLTIP"});
        EXPECT_TRUE(facts.overrideRedirect);
        EXPECT_EQ(facts.input, 0);
        EXPECT_NE(x11::KeyboardFocus(), tipShown);
        Xdotool("click 1");
        if (PumpUntil([&] { return mivo::OutputFormat == id - IDC_FORMAT_FIRST; }, 3)) ++acted;
    }
    EXPECT_EQ(acted, static_cast<int>(buttons.size()));
    CloseProgram();
}

// Steps run from a timer of the main window, so also inside a question's own dialog loop: one per tick, each
// until it says it is done (twenty seconds at most).
struct Steps {
    std::vector<std::function<bool()>> steps;
    size_t at = 0;
    int ticks = 0;
    bool busy = false;
    std::string why;  // what the waiting step last saw, told if it waits in vain
};
Steps g_run;

void CALLBACK_RunStep(HWND, UINT, UINT_PTR, DWORD) {
    if (g_run.busy || g_run.at >= g_run.steps.size()) return;
    g_run.busy = true;
    const bool done = g_run.steps[g_run.at]();
    g_run.busy = false;
    if (done) {
        ++g_run.at;
        g_run.ticks = 0;
    } else if (++g_run.ticks > 400) {
        ADD_FAILURE() << "step " << g_run.at << " waited in vain" << (g_run.why.empty() ? "" : ": ") << g_run.why;
        g_run.at = g_run.steps.size();
        if (HWND q = OpenQuestion()) {
            PostMessageA(q, WM_COMMAND, kChoiceOkButton, 0);
        } else {
            // Any other dialog left open (the Add dialog, a message) would hold the test in its own loop for ever.
            for (HWND w : ui::TopLevelWindows())
                if (w != hMainWindow && IsWindowVisible(w))
                    PostMessageA(w, WM_COMMAND, GetDlgItem(w, IDCANCEL) ? IDCANCEL : IDOK, 0);
        }
    }
}

// A question is open while the user clicks the main window: the question stays above it, comes forward with the
// keyboard, and its buttons answer. Abort (the window's one control that still acts, with close) then ends the run
// once, the file kept in the queue; the next Start asks again.
TEST(ProgramDisplayInner, DISABLED_AQuestionStaysAboveTheWindowAndAbortEndsTheRunOnce) {
    ASSERT_TRUE(mt::RequireTools({"xdotool"}));
    // A 25 fps picture decides the TV standard itself; a 23.976 fps one to the MPEG-2 target asks for it.
    const std::string pal = mt::ScratchPath("pal clip.avi"), film = mt::ScratchPath("film clip.avi");
    mt::MakeMedia(pal, "-f lavfi -i testsrc2=size=352x288:rate=25 -t 0.5 -c:v mjpeg -f avi");
    mt::MakeMedia(film, "-f lavfi -i testsrc2=size=320x240:rate=24000/1001 -t 0.5 -c:v mjpeg -f avi");
    const std::string dest = FreshOutputFolder("asked");
    Store("OutputFormat", "2");
    Store("PAL_NOT_NTSC", "1");
    ResetChoicesForTesting();
    ASSERT_NO_FATAL_FAILURE(StartProgram("\"" + pal + "\" \"" + film + "\""));
    const bool managed = x11::WindowManagerRunning();
    const unsigned long mainShown = ui::DesktopWindow(hMainWindow);
    RECT main{};
    GetWindowRect(hMainWindow, &main);
    const POINT face{main.left + 10, main.top + 290};  // the window's own face: no control there
    HWND question = nullptr;
    auto count = [](const std::string& line) {
        size_t n = 0;
        const std::string log = LogText();
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    };
    auto questionUp = [&] {
        question = OpenQuestion();
        return question && x11::Facts(ui::DesktopWindow(question)).viewable;
    };
    auto questionAbove = [&] {
        const auto order = x11::Stacking();
        auto m = std::find(order.begin(), order.end(), mainShown);
        auto q = std::find(order.begin(), order.end(), ui::DesktopWindow(question));
        return m != order.end() && q != order.end() && q > m;
    };
    // A step that clicks the control of a window.
    auto click = [](const HWND& window, int id) {
        return std::function<bool()>([&window, id] {
            ClickAt(CentreOf(GetDlgItem(window, id)));
            return true;
        });
    };
    g_run = Steps{{
        click(hMainWindow, IDC_START),
        questionUp,
        // A click on the window's face: the window manager raises the window, the question comes above it.
        [&] {
            ui::ClearBeeps();
            ClickAt(face);
            return true;
        },
        [&] {
            if (ui::Beeps().empty() || GetActiveWindow() != question) return false;
            if (managed && (!questionAbove() || x11::KeyboardFocus() != ui::DesktopWindow(question))) return false;
            // The question is what the screen shows where it lies.
            EXPECT_EQ(NotOnTheScreen(question, {{80, 90}, {260, 30}, {150, 150}}), std::vector<std::string>{});
            ClickAt(CentreOf(GetDlgItem(question, kChoiceNtscButton)));
            return true;
        },
        [&] {
            HWND ntsc = GetDlgItem(question, kChoiceNtscButton);
            DWORD on = 0;
            if (!SkinManagerOfControl(ntsc)->GetState(kChoiceNtscButton, &on) || !on) return false;
            ClickAt(CentreOf(GetDlgItem(hMainWindow, IDC_ABORT)));
            return true;
        },
        [&] {
            if (Converting || OpenQuestion()) return false;
            EXPECT_EQ(count("Manual stop requested"), 1u) << LogText();
            EXPECT_EQ(count("Conversion stopped."), 1u) << LogText();
            EXPECT_EQ(SendDlgItemMessageA(hMainWindow, IDC_QUEUE, LB_GETCOUNT, 0, 0), 1);
            EXPECT_TRUE(fs::exists(dest + "/pal clip.mpg"));
            return true;
        },
        click(hMainWindow, IDC_START),
        questionUp,
        click(question, kChoiceOkButton),
        [&] { return !OpenQuestion() && !Converting && count("Conversion stopped.") == 2; },
    }};
    SetTimer(hMainWindow, 79, 50, CALLBACK_RunStep);
    EXPECT_TRUE(PumpUntil([] { return g_run.at >= g_run.steps.size(); }, 60));
    KillTimer(hMainWindow, 79);
    EXPECT_EQ(count("GraphBuilding for file <" + film + "> ok."), 1u) << LogText();
    EXPECT_TRUE(fs::exists(dest + "/film clip.mpg"));
    EXPECT_EQ(mivo::PAL_NOT_NTSC, 0);
    CloseProgram();
}

// Whether the question is in front: the active window, and under a window manager above the main window with the
// keyboard.
bool InFront(HWND question) {
    if (!question || GetActiveWindow() != question || !x11::Facts(ui::DesktopWindow(question)).viewable) return false;
    if (!x11::WindowManagerRunning()) return true;
    const unsigned long shown = ui::DesktopWindow(question);
    const auto order = x11::Stacking();
    const auto m = std::find(order.begin(), order.end(), ui::DesktopWindow(hMainWindow));
    const auto q = std::find(order.begin(), order.end(), shown);
    return m != order.end() && q > m && x11::KeyboardFocus() == shown;
}

// The first file's question owns the input: Remove, a format button, Add and the destination button clicked while
// it is open change nothing and bring it forward (also back from the icon the desktop minimised it to); it has the
// program's title and icon on the desktop; Enter answers it, and every queued file is converted as chosen.
TEST(ProgramDisplayInner, DISABLED_AQuestionOwnsTheInput) {
    ASSERT_TRUE(mt::RequireTools({"xdotool"}));
    const std::string pal = mt::ScratchPath("pal clip.avi"), film = mt::ScratchPath("film clip.avi");
    mt::MakeMedia(pal, "-f lavfi -i testsrc2=size=352x288:rate=25 -t 0.5 -c:v mjpeg -f avi");
    mt::MakeMedia(film, "-f lavfi -i testsrc2=size=320x240:rate=24000/1001 -t 0.5 -c:v mjpeg -f avi");
    const std::string dest = FreshOutputFolder("owned");
    Store("OutputFormat", "2");
    Store("PAL_NOT_NTSC", "1");
    ResetChoicesForTesting();
    ASSERT_NO_FATAL_FAILURE(StartProgram("\"" + film + "\" \"" + pal + "\""));
    const bool managed = x11::WindowManagerRunning();
    RECT main{};
    GetWindowRect(hMainWindow, &main);
    const POINT face{main.left + 10, main.top + 290};
    HWND question = nullptr;
    // Nothing but the window and its question is open; anything else is closed again.
    auto nothingElseOpen = [&] {
        for (HWND w : ui::TopLevelWindows()) {
            if (w == hMainWindow || w == question || !IsWindowVisible(w) ||
                (GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_NOACTIVATE))
                continue;
            ADD_FAILURE() << "a window opened during the question: " << Text(w);
            PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
        }
    };
    std::vector<std::function<bool()>> steps = {
        [] {
            ClickAt(CentreOf(GetDlgItem(hMainWindow, IDC_START)));
            return true;
        },
        [&] {
            question = OpenQuestion();
            return question && InFront(question);
        },
    };
    for (int id : {IDC_REMOVE, IDC_FORMAT_FIRST + 3, IDC_ADD, IDC_DESTINATION}) {
        steps.push_back([id] {
            ui::ClearBeeps();
            ClickAt(CentreOf(GetDlgItem(hMainWindow, id)));
            return true;
        });
        steps.push_back([&, id] {
            if (ui::Beeps().empty() || !InFront(question)) return false;
            Pump(10);  // time for what must not come
            SCOPED_TRACE(id);
            EXPECT_EQ(SendDlgItemMessageA(hMainWindow, IDC_QUEUE, LB_GETCOUNT, 0, 0), 2);
            EXPECT_EQ(mivo::OutputFormat, 2);
            nothingElseOpen();
            EXPECT_TRUE(InFront(question));
            return true;
        });
    }
    if (managed) {
        // Minimised by the desktop, the question comes back with a click on the window. Fluxbox minimises the
        // question alone; openbox minimises its owner with it, and the owner comes back from the task bar first.
        steps.push_back([&] {
            Xdotool("windowminimize " + std::to_string(ui::DesktopWindow(question)));
            return true;
        });
        steps.push_back([&] {
            if (!IsIconic(question)) return false;
            if (IsIconic(hMainWindow)) Xdotool("windowactivate " + std::to_string(ui::DesktopWindow(hMainWindow)));
            return true;
        });
        steps.push_back([&] {
            if (IsIconic(hMainWindow) || !x11::Facts(ui::DesktopWindow(hMainWindow)).viewable) return false;
            ClickAt(face);
            return true;
        });
        steps.push_back([&] { return !IsIconic(question) && InFront(question); });
    }
    steps.push_back([&] {
        for (HWND w : {hMainWindow, question}) {
            const x11::WindowFacts f = x11::Facts(ui::DesktopWindow(w));
            EXPECT_EQ(f.name, "Mivo");
            EXPECT_EQ(f.iconSize, "32x32");
        }
        Xdotool("key Return");
        return true;
    });
    steps.push_back([] { return !OpenQuestion(); });
    g_run = Steps{steps};
    SetTimer(hMainWindow, 79, 50, CALLBACK_RunStep);
    EXPECT_TRUE(PumpUntil([] { return g_run.at >= g_run.steps.size(); }, 60));
    KillTimer(hMainWindow, 79);
    EXPECT_TRUE(PumpUntil([] { return !Converting; }, 60));
    EXPECT_EQ(mivo::PAL_NOT_NTSC, 1);
    EXPECT_EQ(SendDlgItemMessageA(hMainWindow, IDC_QUEUE, LB_GETCOUNT, 0, 0), 0);
    for (const char* out : {"/film clip.mpg", "/pal clip.mpg"}) {
        EXPECT_TRUE(fs::exists(dest + out)) << out << "\n" << LogText();
        // In the format chosen before the run.
        const auto video = mt::Run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name "
                                   "-of default=nw=1:nk=1 '" + dest + out + "'");
        EXPECT_EQ(video.output.substr(0, video.output.find('\n')), "mpeg2video") << out;
    }
    CloseProgram();
}

// Runs `work` on a thread of its own while the program's messages are pumped; its result.
bool WhilePumping(const std::function<bool()>& work) {
    std::atomic<bool> done{false};
    bool result = false;
    std::thread worker([&] {
        result = work();
        done = true;
    });
    PumpUntil([&] { return done.load(); }, 180);
    worker.join();
    return result;
}

// A window manager that comes after the program started and goes while its window is minimised (openbox stopped,
// fluxbox killed, icewm stopped): it takes the window as the program shows it (bare, at its place, kept above when
// "on top" was chosen before it came); minimised by the window's button, the window comes back when the window manager
// goes (the X server shows it again, and nothing else would say so): painted, taking a click (Add opens its dialog) and
// the keyboard (Escape closes it); the next window manager takes it as it is shown. Runs on a bare X server, where it
// starts the window managers itself.
TEST(ProgramDisplayInner, DISABLED_TheWindowFollowsAWindowManagerThatComesAndGoes) {
    ASSERT_TRUE(mt::RequireTools({"xdotool", "xprop", "openbox", "fluxbox", "icewm"}));
    ASSERT_FALSE(x11::WindowManagerRunning()) << "starts its own window managers on a bare X server";
    WindowManager desktop(mt::ScratchPath("comes and goes"));
    const struct {
        mt::Desktop manager;
        int signal;
    } cases[] = {{mt::Desktop::Openbox, SIGTERM}, {mt::Desktop::Fluxbox, SIGKILL}, {mt::Desktop::Icewm, SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(mt::DesktopName(c.manager));
        Store("PIN", "0");
        ASSERT_NO_FATAL_FAILURE(StartProgram(""));
        const unsigned long shown = ui::DesktopWindow(hMainWindow);
        RECT at{};
        GetWindowRect(hMainWindow, &at);
        ClickAt(CentreOf(GetDlgItem(hMainWindow, IDC_ON_TOP)));
        ASSERT_TRUE(PumpUntil([] { return mivo::PIN == 1; }));
        ASSERT_TRUE(WhilePumping([&] { return desktop.Start(c.manager); }));
        const auto managedShown = [&] {
            const x11::WindowFacts f = x11::Facts(shown);
            return f.wmState == 1 && f.viewable && !IsIconic(hMainWindow);
        };
        ASSERT_TRUE(PumpUntil(managedShown));
        const auto above = [&] {
            const auto states = x11::Facts(shown).states;
            return std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE") != states.end();
        };
        EXPECT_TRUE(PumpUntil(above)) << "not kept above";
        const x11::ScreenBox box = x11::Outline(shown);
        EXPECT_EQ(std::vector<int>({box.x, box.y, box.left, box.top}),
                  std::vector<int>({at.left, at.top, at.left, at.top}))
            << "framed or moved";

        ClickAt(CentreOf(GetDlgItem(hMainWindow, IDC_MINIMIZE)));
        ASSERT_TRUE(PumpUntil([&] { return IsIconic(hMainWindow) && x11::Facts(shown).wmState == 3; }));
        WhilePumping([&] { return desktop.Stop(c.signal); });
        EXPECT_TRUE(PumpUntil([&] { return !IsIconic(hMainWindow) && x11::Facts(shown).viewable; }))
            << "not back: the program holds it " << (IsIconic(hMainWindow) ? "minimised" : "shown") << ", viewable "
            << x11::Facts(shown).viewable;
        std::vector<std::string> wrong;
        EXPECT_TRUE(PumpUntil([&] { return (wrong = NotOnTheScreen(hMainWindow, kFaceSamples)).empty(); }, 5))
            << ::testing::PrintToString(wrong);
        HWND dialog = nullptr;
        g_run = Steps{{[&] {
            for (HWND w : ui::TopLevelWindows())
                if (w != hMainWindow && IsWindowVisible(w) && GetDlgItem(w, 1002)) dialog = w;
            if (!dialog || !x11::Facts(ui::DesktopWindow(dialog)).viewable) return false;
            Xdotool("key Escape");
            return true;
        }}};
        SetTimer(hMainWindow, 79, 50, CALLBACK_RunStep);
        ClickAt(CentreOf(GetDlgItem(hMainWindow, IDC_ADD)));
        EXPECT_TRUE(PumpUntil([&] { return g_run.at >= g_run.steps.size() && dialog && !IsWindow(dialog); }, 20))
            << (dialog ? "Escape did not close the Add dialog" : "a click on Add opened nothing");
        KillTimer(hMainWindow, 79);

        ASSERT_TRUE(WhilePumping([&] { return desktop.Start(c.manager); }));
        EXPECT_TRUE(PumpUntil(managedShown)) << "WM_STATE " << x11::Facts(shown).wmState;
        Pump(20);
        EXPECT_TRUE(managedShown()) << "iconified again by the next window manager";
        WhilePumping([&] { return desktop.Stop(SIGKILL); });
        CloseProgram();
    }
}

// The window manager moves the window (Alt and a drag on its face): the window stays there when it is clicked and
// while a conversion retitles it. "Set application on top" puts the window in the window manager's above state.
TEST(ProgramDisplayInner, DISABLED_MovesByTheDesktopStayAndOnTopIsAbove) {
    ASSERT_TRUE(mt::RequireTools({"xdotool", "xprop"}));
    // Converted while the move is seen: queued again and again until then, however long a loaded desktop takes to
    // move the window. Abort ends the run there.
    const std::string clip = mt::ScratchPath("clip 60s.avi");
    mt::MakeMedia(clip, "-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                        "-t 60 -c:v mjpeg -q:v 10 -c:a pcm_s16le -ac 1 -f avi");
    FreshOutputFolder("moved");
    Store("OutputFormat", "3");
    ASSERT_NO_FATAL_FAILURE(StartProgram("\"" + clip + "\""));
    if (!x11::WindowManagerRunning()) {  // nothing moves windows, and no one keeps one above, on a bare X server
        CloseProgram();
        return;
    }
    const unsigned long shown = ui::DesktopWindow(hMainWindow);
    // Where the window layer and the screen have the window.
    auto where = [&] {
        RECT r{};
        GetWindowRect(hMainWindow, &r);
        const x11::ScreenBox box = x11::Outline(shown);
        return std::to_string(r.left) + "," + std::to_string(r.top) + " shown at " + std::to_string(box.x) + "," +
               std::to_string(box.y);
    };
    auto at = [&](POINT p) {
        const std::string place = std::to_string(p.x) + "," + std::to_string(p.y);
        return where() == place + " shown at " + place;
    };
    auto keepQueued = [&] {
        if (SendDlgItemMessageA(hMainWindow, IDC_QUEUE, LB_GETCOUNT, 0, 0) < 2)
            SendDlgItemMessageA(hMainWindow, IDC_QUEUE, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(clip.c_str()));
    };
    auto drag = [&](POINT& place) {
        const POINT was = place;
        uitest::AltDrag alt{POINT{place.x + 10, place.y + 300}, -30, -20};  // from the face
        place = POINT{place.x - 30, place.y - 20};
        return PumpUntil([&] {
            if (Converting) keepQueued();
            return at(place) || alt.Give(at(was));
        });
    };
    RECT r{};
    GetWindowRect(hMainWindow, &r);
    POINT place{r.left, r.top};
    // Clicked: a format button, then on top.
    ASSERT_TRUE(drag(place)) << "the window did not follow the drag: " << where();
    ClickAt(CentreOf(GetDlgItem(hMainWindow, IDC_FORMAT_FIRST + 2)));
    EXPECT_TRUE(PumpUntil([] { return mivo::OutputFormat == 2; }));
    Pump(10);
    EXPECT_TRUE(at(place)) << "undone by a click: " << where();
    auto above = [&] {
        return mt::Run("xprop -id " + std::to_string(shown) + " _NET_WM_STATE").output.find("_NET_WM_STATE_ABOVE") !=
               std::string::npos;
    };
    EXPECT_FALSE(above());
    ClickAt(CentreOf(GetDlgItem(hMainWindow, IDC_ON_TOP)));
    EXPECT_TRUE(PumpUntil(above)) << "not above";
    EXPECT_EQ(mivo::PIN, 1);
    EXPECT_TRUE(at(place)) << "undone by on top: " << where();
    // During a conversion, which retitles the window and redraws its buttons (here as Abort ends it).
    keepQueued();
    ClickAt(CentreOf(GetDlgItem(hMainWindow, IDC_START)));
    ASSERT_TRUE(PumpUntil([&] {
        keepQueued();
        return LogText().find("Starting the graph ok.") != std::string::npos;
    }, 30)) << LogText();
    ASSERT_TRUE(drag(place)) << "the window did not follow the drag: " << where();
    ASSERT_TRUE(Converting) << "the run ended before the move\n" << LogText();
    ClickAt(CentreOf(GetDlgItem(hMainWindow, IDC_ABORT)));
    EXPECT_TRUE(PumpUntil([] { return !Converting; }));
    Pump(10);
    EXPECT_TRUE(at(place)) << "undone during the conversion: " << where();
    ClickAt(CentreOf(GetDlgItem(hMainWindow, IDC_ON_TOP)));
    EXPECT_TRUE(PumpUntil([&] { return !above(); })) << "still above";
    CloseProgram();
}

// The program's message loop, one message at a time, until `done` holds (a safety limit of messages only).
bool StepUntil(const std::function<bool()>& done, int messages = 200000) {
    for (int i = 0; i < messages && !done(); ++i) {
        MSG m;
        if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        } else {
            SDL_Delay(1);
        }
    }
    return done();
}

// A thousand names of missing files fail one after another while the user clicks "on top" and then Abort: both are
// taken behind at most a few more failures, and the rest of the queue stays. The clicks are made while the program's
// message loop waits (xdotool runs to its end first), so however slow the machine, no failure can come between the
// clicks reaching the window and the window taking them but those already asked for.
TEST(ProgramDisplayInner, DISABLED_AQueueOfFailuresLeavesTheWindowAnswering) {
    ASSERT_TRUE(mt::RequireTools({"xdotool"}));
    const std::string dest = FreshOutputFolder("failures");
    ASSERT_NO_FATAL_FAILURE(StartProgram(""));
    HWND list = GetDlgItem(hMainWindow, IDC_QUEUE);
    constexpr LRESULT kFiles = 1000;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = dest + "/missing " + std::to_string(i) + ".vob";
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    }
    UpdateListExtent(hMainWindow);
    Pump(10);
    const auto queued = [&] { return SendMessageA(list, LB_GETCOUNT, 0, 0); };
    const auto click = [](HWND control) {
        const POINT p = CentreOf(control);
        return "mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1 ";
    };
    ASSERT_EQ(mt::Run("xdotool " + click(GetDlgItem(hMainWindow, IDC_START))).exitCode, 0);
    ASSERT_TRUE(StepUntil([&] { return queued() <= kFiles - 10; })) << queued();
    ASSERT_TRUE(Converting) << "the run went through before the clicks";
    const int onTop = mivo::PIN;
    const LRESULT before = queued();
    const std::string clicks = click(GetDlgItem(hMainWindow, IDC_ON_TOP)) + click(GetDlgItem(hMainWindow, IDC_ABORT));
    ASSERT_EQ(mt::Run("xdotool " + clicks).exitCode, 0);
    EXPECT_TRUE(StepUntil([] { return !Converting; }));
    EXPECT_EQ(mivo::PIN, 1 - onTop) << "the click on \"on top\" was not taken";
    EXPECT_GE(queued(), before - 5) << "files failed after the clicks reached the window";
    EXPECT_GE(queued(), kFiles / 2);
    EXPECT_NE(LogText().find("MIVO: Manual stop requested"), std::string::npos);
    // The list shows the queue as it is now.
    Pump(20);
    EXPECT_EQ(SendMessageA(list, LB_GETTOPINDEX, 0, 0), 0);
    if (mivo::PIN != onTop) SendMessageA(hMainWindow, WM_COMMAND, IDC_ON_TOP, 0);
    CloseProgram();
}

// Five hundred files chosen in the Add dialog as a user does it (a click on the first, Shift+End, Return): their names
// are far more than the dialog's first 2,048 bytes, and every one is queued, in the folder's order.
TEST(ProgramDisplayInner, DISABLED_FiveHundredFilesChosenInTheAddDialogAreQueued) {
    ASSERT_TRUE(mt::RequireTools({"xdotool"}));
    const std::string folder = mt::ScratchPath("five hundred");
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<std::string> files;
    for (int i = 0; i < 500; ++i) {
        char name[64];
        snprintf(name, sizeof name, "recording of the day %03d.wav", i);
        std::ofstream(folder + "/" + name) << "x";
        files.push_back(folder + "/" + name);
    }
    Store("InputFolder", folder);
    Store("FilterIndex", "2");  // Audio
    ASSERT_NO_FATAL_FAILURE(StartProgram(""));
    HWND dialog = nullptr;
    // Click the first file and extend the choice to the last.
    const auto selectAll = [&] {
        HWND list = GetDlgItem(dialog, 1002);
        RECT row{};
        SendMessageA(list, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row));
        POINT at{(row.left + row.right) / 2, (row.top + row.bottom) / 2};
        ClientToScreen(list, &at);
        Xdotool("mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " click 1 sleep 0.3 key shift+End");
        const HWND under = WindowFromPoint(at);
        g_run.why = "clicked at " + std::to_string(at.x) + "," + std::to_string(at.y) +
                    (under == list ? " on the list" : under ? " on \"" + Text(under) + "\"" : " on no window");
    };
    g_run = Steps{{
        [&] {
            for (HWND w : ui::TopLevelWindows())
                if (w != hMainWindow && IsWindowVisible(w) && GetDlgItem(w, 1002)) dialog = w;
            if (!dialog || !x11::Facts(ui::DesktopWindow(dialog)).viewable) return false;
            if (SendMessageA(GetDlgItem(dialog, 1002), LB_GETCOUNT, 0, 0) != 501) return false;  // ".." and the files
            selectAll();
            return true;
        },
        [&] {
            HWND list = GetDlgItem(dialog, 1002);
            const LRESULT chosen = SendMessageA(list, LB_GETSELCOUNT, 0, 0);
            if (chosen != 500) {
                const size_t seen = g_run.why.find("; ");
                g_run.why = g_run.why.substr(0, seen) + "; " + std::to_string(chosen) + " chosen, the focus " +
                            (GetFocus() == list ? "in the list" : "holds \"" + Text(GetFocus()) + "\"");
                // A window manager that gives the dialog the keyboard only after the click, as fluxbox may under
                // load, lets the key go to the window before: a user presses it again.
                if (g_run.ticks % 40 == 39) selectAll();
                return false;
            }
            Xdotool("key Return");
            return true;
        },
        // The dialog closes and the names reach the queue, with no message in between.
        [&] { return SendMessageA(GetDlgItem(hMainWindow, IDC_QUEUE), LB_GETCOUNT, 0, 0) > 0; },
    }};
    SetTimer(hMainWindow, 79, 50, CALLBACK_RunStep);
    ClickAt(CentreOf(GetDlgItem(hMainWindow, IDC_ADD)));
    HWND queue = GetDlgItem(hMainWindow, IDC_QUEUE);
    EXPECT_TRUE(PumpUntil([&] { return SendMessageA(queue, LB_GETCOUNT, 0, 0) > 0; }, 60));
    KillTimer(hMainWindow, 79);
    EXPECT_EQ(g_run.at, g_run.steps.size());
    std::vector<std::string> queued;
    for (LRESULT i = 0, n = SendMessageA(queue, LB_GETCOUNT, 0, 0); i < n; ++i) {
        char text[600] = "";
        SendMessageA(queue, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        queued.push_back(text);
    }
    EXPECT_EQ(queued, files);
    CloseProgram();
}

// Files named on the command line with paths of 263, 264 and 300 bytes, converted with a click on Start: the first
// converts (to the WAV target, checked with ffprobe), the others fail with their length in the log; none is left
// out of the queue unsaid.
TEST(ProgramDisplayInner, DISABLED_LongPathsAreConvertedOrToldWhyNot) {
    ASSERT_TRUE(mt::RequireTools({"xdotool", "ffprobe"}));
    const std::string dest = FreshOutputFolder("long paths out");
    Store("OutputFormat", "0");
    const std::string base = mt::ScratchPath("long paths");
    fs::remove_all(base);
    std::vector<std::string> inputs;
    for (const size_t bytes : {263u, 264u, 300u}) {
        const std::string path = mt::PathOfLength(base + "/" + std::to_string(bytes), bytes, "tone.wav");
        mt::MakeMedia(path, "-f lavfi -i sine=frequency=440:duration=0.5 -ac 2 -ar 44100 -c:a pcm_s16le");
        inputs.push_back(path);
    }
    ASSERT_NO_FATAL_FAILURE(StartProgram("\"" + inputs[0] + "\" \"" + inputs[1] + "\" \"" + inputs[2] + "\""));
    ASSERT_EQ(SendDlgItemMessageA(hMainWindow, IDC_QUEUE, LB_GETCOUNT, 0, 0), 3);
    ClickAt(CentreOf(GetDlgItem(hMainWindow, IDC_START)));
    EXPECT_TRUE(PumpUntil([] { return LogText().find("MIVO: Conversion stopped.") != std::string::npos; }, 60));
    const std::string log = LogText();
    EXPECT_NE(log.find("MIVO: Starting the graph ok."), std::string::npos) << log;
    for (const char* bytes : {"264", "300"})
        EXPECT_NE(log.find(std::string("could not be converted: its path is ") + bytes +
                           " bytes long, longer than the 263 bytes a path can have."),
                  std::string::npos)
            << log;
    EXPECT_EQ(SendDlgItemMessageA(hMainWindow, IDC_QUEUE, LB_GETCOUNT, 0, 0), 0);
    const auto probe = mt::Run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + dest + "/tone.wav'");
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_NEAR(std::atof(probe.output.c_str()), 0.5, 0.05);
    CloseProgram();
}

// Closed by Alt+F4 (the window manager's close) and by its close button while a file converts: the log tells of the
// cut run and its partial output, which stays, before the program ends.
TEST(ProgramDisplayInner, DISABLED_ClosingDuringAConversionLogsTheCutRun) {
    ASSERT_TRUE(mt::RequireTools({"xdotool"}));
    const std::string dest = FreshOutputFolder("closed");
    Store("OutputFormat", "0");
    // Twenty minutes at 8 kHz: still converting when the close comes, whatever the machine's speed.
    const std::string input = mt::ScratchPath("closed tone.wav");
    mt::MakeMedia(input, "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1200 -c:a pcm_s16le");
    for (const char* way : {"key alt+F4", "close button"}) {
        SCOPED_TRACE(way);
        // Without a window manager nothing turns Alt+F4 into a close.
        if (way == std::string("key alt+F4") && !x11::WindowManagerRunning()) continue;
        fs::remove(dest + "/closed tone.wav");
        ClearLog();
        ASSERT_NO_FATAL_FAILURE(StartProgram("\"" + input + "\""));
        ClickAt(CentreOf(GetDlgItem(hMainWindow, IDC_START)));  // the click gives the window the keyboard too
        ASSERT_TRUE(PumpUntil([] { return LogText().find("Starting the graph ok.") != std::string::npos; }, 30));
        if (way == std::string("close button"))
            ClickAt(CentreOf(GetDlgItem(hMainWindow, IDC_CLOSE)));
        else
            Xdotool(way);
        EXPECT_EQ(RunMessageLoop(), 0);
        FinishApplication(0);
        const std::string log = LogText();
        EXPECT_NE(log.find("MIVO: Conversion of file <" + input + "> cut short.\r\nMIVO: Its partial output <" + dest +
                           "/closed tone.wav> stays."),
                  std::string::npos)
            << log;
        EXPECT_LT(log.find("MIVO: Conversion stopped."), log.find("MIVO: Application stopped")) << log;
        EXPECT_TRUE(fs::exists(dest + "/closed tone.wav"));
    }
}

// The screen made smaller under the window (1280 x 1024 to 800 x 600: a panel takes the rest, and the window manager
// announces the smaller work area; openbox takes no panel of more than half the screen): the window moves back
// wholly inside it.
TEST(ProgramDisplayInner, DISABLED_TheWindowComesBackInsideAScreenMadeSmaller) {
    ASSERT_NO_FATAL_FAILURE(StartProgram(""));
    const unsigned long shown = ui::DesktopWindow(hMainWindow);
    const x11::ScreenBox before = x11::Outline(shown);
    ASSERT_GT(before.right, 800) << "the window must stand outside the smaller screen first";
    x11::ReserveScreenEdges(1280 - 800, 1024 - 600);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(PumpUntil([&] { return x11::AnnouncedWorkArea(&x, &y, &w, &h) && x + w <= 800 && y + h <= 600; }))
        << "the window manager did not make the work area smaller: " << x << "," << y << " " << w << "x" << h;
    auto inside = [&] {
        const x11::ScreenBox box = x11::Outline(shown);
        return box.x >= x && box.y >= y && box.x + kMainWidth <= x + w && box.y + kMainHeight <= y + h;
    };
    EXPECT_TRUE(PumpUntil(inside)) << x11::Outline(shown).x << "," << x11::Outline(shown).y << " in " << x << "," << y
                                   << " " << w << "x" << h;
    RECT r{};
    GetWindowRect(hMainWindow, &r);
    EXPECT_LE(r.right, x + w);
    EXPECT_LE(r.bottom, y + h);
    x11::ReserveScreenEdges(0, 0);
    CloseProgram();
}

// On a small screen (the outer test gives 800 x 600) the window opens centred on it, and the Add and destination
// dialogs open wholly on it, with the window manager's frames; the mouse wheel scrolls the queue.
TEST(ProgramDisplayInner, DISABLED_SmallScreenHoldsTheWindowAndItsDialogs) {
    ASSERT_TRUE(mt::RequireTools({"xdotool"}));
    ASSERT_NO_FATAL_FAILURE(StartProgram(""));
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_EQ(width, 800);
    ASSERT_EQ(height, 600);
    auto inside = [&](HWND w) {
        const x11::ScreenBox box = x11::Outline(ui::DesktopWindow(w));
        EXPECT_GE(box.left, 0) << Text(w);
        EXPECT_GE(box.top, 0) << Text(w);
        EXPECT_LE(box.right, width) << Text(w);
        EXPECT_LE(box.bottom, height) << Text(w);
        return box;
    };
    // Centred in the work area at the face's size (within a pixel for the halves).
    int wx = 0, wy = 0, ww = width, wh = height;
    x11::AnnouncedWorkArea(&wx, &wy, &ww, &wh);
    const x11::ScreenBox main = inside(hMainWindow);
    EXPECT_LE(std::abs((main.x - wx) - (wx + ww - (main.x + kMainWidth))), 1) << main.x;
    EXPECT_LE(std::abs((main.y - wy) - (wy + wh - (main.y + kMainHeight))), 1) << main.y;
    for (int id : {IDC_ADD, IDC_DESTINATION}) {
        SCOPED_TRACE(id);
        HWND dialog = nullptr;
        g_run = Steps{{
            [&] {
                for (HWND w : ui::TopLevelWindows())
                    if (w != hMainWindow && IsWindowVisible(w) && GetDlgItem(w, IDCANCEL)) dialog = w;
                if (!dialog || !x11::Facts(ui::DesktopWindow(dialog)).viewable) return false;
                Pump(10);  // where the window manager puts it
                inside(dialog);
                PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
                return true;
            },
        }};
        SetTimer(hMainWindow, 79, 50, CALLBACK_RunStep);
        ClickAt(CentreOf(GetDlgItem(hMainWindow, id)));
        EXPECT_TRUE(PumpUntil([] { return g_run.at >= g_run.steps.size(); }, 30));
        KillTimer(hMainWindow, 79);
        EXPECT_TRUE(dialog);
    }
    // Forty names in the queue: the wheel turned two notches down and one up over it.
    HWND queue = GetDlgItem(hMainWindow, IDC_QUEUE);
    for (int i = 0; i < 40; ++i)
        SendMessageA(queue, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(("/tmp/clip " + std::to_string(i) + ".avi").c_str()));
    const POINT over = CentreOf(queue);
    Xdotool("mousemove " + std::to_string(over.x) + " " + std::to_string(over.y) + " click --repeat 2 5");
    EXPECT_TRUE(PumpUntil([&] { return SendMessageA(queue, LB_GETTOPINDEX, 0, 0) == 6; }));
    Xdotool("click 4");
    EXPECT_TRUE(PumpUntil([&] { return SendMessageA(queue, LB_GETTOPINDEX, 0, 0) == 3; }));
    CloseProgram();
}

// ---------------------------------------------------------------- closing while a question is open

// What the question on the screen shows the moment it first reaches the screen, checked where the display has just
// shown it: every choice's button in its own picture (the one set on pressed), every text whole. Then the close
// button's screen point goes to the mark file, where the outer test waits to close.
struct QuestionWatch {
    std::string mark;
    bool check = false;  // look at the question (once per question is enough: the screenshot takes its time)
    bool seen = false;
};
QuestionWatch g_watch;

void CheckQuestion(HWND question) {
    const bool tv = GetDlgItem(question, kChoicePalButton) != nullptr;
    // The buttons and the picture each of them must show: the stored answers preselect PAL and the second stream.
    struct Choice {
        HWND window;
        int shown;  // bitmap resource
        int other;  // the picture of the other state
    };
    std::vector<Choice> choices;
    if (tv) {
        choices = {{GetDlgItem(question, kChoicePalButton), 376, 384}, {GetDlgItem(question, kChoiceNtscButton), 382, 383}};
    } else {
        for (int k = 0; k < 2; ++k)
            choices.push_back({GetDlgItem(question, kChoiceFirstStream + k), k == 1 ? 377 : 385, k == 1 ? 385 : 377});
    }
    // Per button, the first pixel (row by row) where the two pictures differ and the shown one is not the
    // dialog's background: there the screen must show the shown picture.
    std::vector<POINT> at;
    std::vector<std::string> expected;
    for (const Choice& c : choices) {
        ASSERT_TRUE(c.window);
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP shown = LoadBitmapA(nullptr, MAKEINTRESOURCEA(c.shown));
        HBITMAP other = LoadBitmapA(nullptr, MAKEINTRESOURCEA(c.other));
        ASSERT_TRUE(shown && other);
        BITMAP bm{};
        GetObjectA(shown, sizeof bm, &bm);
        std::vector<COLORREF> a, b;
        for (HBITMAP h : {shown, other}) {
            HGDIOBJ old = SelectObject(dc, h);
            for (int y = 0; y < bm.bmHeight; ++y)
                for (int x = 0; x < bm.bmWidth; ++x) (h == shown ? a : b).push_back(GetPixel(dc, x, y));
            SelectObject(dc, old);
        }
        DeleteObject(shown);
        DeleteObject(other);
        DeleteDC(dc);
        RECT r{};
        GetWindowRect(c.window, &r);
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i] == b[i] || a[i] == RGB(0x84, 0x8C, 0xA5)) continue;
            at.push_back(POINT{r.left + static_cast<LONG>(i % bm.bmWidth), r.top + static_cast<LONG>(i / bm.bmWidth)});
            expected.push_back(uitest::Rgb(a[i]));
            break;
        }
    }
    ASSERT_EQ(at.size(), choices.size()) << "pictures that differ";
    const std::vector<std::string> screen =
        uitest::ScreenColours(at, mt::ScratchPath(tv ? "tv_question.png" : "audio_question.png"));
    for (size_t i = 0; i < at.size(); ++i) EXPECT_EQ(screen[i], expected[i]) << "choice " << i << " at first paint";
    // The texts appear whole.
    const std::vector<std::string> lines =
        tv ? std::vector<std::string>{"For the current file the application", "is unable to determine the destination",
                                      "FORMAT automatically. Please choose", "the standard you would prefere."}
           : std::vector<std::string>{"For the current file the application", "is unable to determine the destination",
                                      "LANGUAGE automatically. Please choose", "the one you would prefere."};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(Text(GetDlgItem(question, kChoiceFirstText + static_cast<int>(i))), lines[i]);
    }
}

void WatchQuestion(HWND shown) {
    if (g_watch.seen || shown == hMainWindow || !GetDlgItem(shown, kChoiceOkButton)) return;
    g_watch.seen = true;
    if (g_watch.check) CheckQuestion(shown);
    RECT close{};
    GetWindowRect(GetDlgItem(hMainWindow, IDC_CLOSE), &close);
    std::ofstream(g_watch.mark + ".part") << (close.left + close.right) / 2 << " " << (close.top + close.bottom) / 2 << "\n";
    fs::rename(g_watch.mark + ".part", g_watch.mark);
}

// The program in a process of its own with one file queued; Start opens a question, and the outer test closes the
// program while it is open.
TEST(QuestionInner, DISABLED_QuestionOpenWhenClosed) {
    const char* input = getenv("MIVO_QUESTION_INPUT");
    const char* format = getenv("MIVO_QUESTION_FORMAT");
    const char* mark = getenv("MIVO_QUESTION_MARK");
    ASSERT_TRUE(input && format && mark) << "run by ProgramDisplay.ClosingDuringAQuestionEndsTheProgram";
    g_watch.mark = mark;
    g_watch.check = getenv("MIVO_QUESTION_CHECK") != nullptr;
    ASSERT_TRUE(CloseOnSignals());
    Store("OutputFolder", fs::path(mark).parent_path().string());
    Store("OutputFormat", format);
    Store("PAL_NOT_NTSC", "1");
    Store("Language", "1");
    ASSERT_NO_FATAL_FAILURE(StartProgram("\"" + std::string(input) + "\""));
    ui::SetPresentHook(WatchQuestion);
    PostMessageA(hMainWindow, WM_COMMAND, IDC_START, 0);
    EXPECT_EQ(FinishApplication(RunMessageLoop()), 0);
    ui::SetPresentHook(nullptr);
    EXPECT_TRUE(g_watch.seen);
}

// Each question open, the program is closed by its close button and by SIGTERM, on a bare X server and under a
// window manager: the question ends, the run ends with it, and the process exits within five seconds as on any
// other close, without touching the queue again.
TEST(ProgramDisplay, ClosingDuringAQuestionEndsTheProgram) {
    ASSERT_TRUE(mt::RequireTools({"Xvfb", "xdotool", "openbox"}));
    ASSERT_NO_FATAL_FAILURE(RegisterFilters());
    // Two programmes of a picture and a tone each: the audio-stream question. A 23.976 fps picture to the MPEG-2
    // target: the TV-standard question.
    const std::string ts = mt::ScratchPath("two programmes.ts"), film = mt::ScratchPath("film.avi");
    mt::MakeMedia(ts, "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                      "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=880:sample_rate=48000 -t 1 "
                      "-map 0:v -map 1:a -map 2:v -map 3:a -c:v mpeg2video -b:v 2M -c:a mp2 -ac 2 "
                      "-program title=one:st=0:st=1 -program title=two:st=2:st=3 -f mpegts");
    mt::MakeMedia(film, "-f lavfi -i testsrc2=size=320x240:rate=24000/1001 -t 0.5 -c:v mjpeg -f avi");
    const std::string self = SelfPath();
    struct Case {
        std::string name, input, format, close;  // close: "button" or "TERM"
    } cases[] = {{"audio_button", ts, "0", "button"}, {"audio_term", ts, "0", "TERM"},
                 {"tv_button", film, "2", "button"},   {"tv_term", film, "2", "TERM"}};
    for (auto desktop : {mt::Desktop::Bare, mt::Desktop::Openbox}) {
        SCOPED_TRACE(mt::DesktopName(desktop));
        const std::string on = desktop == mt::Desktop::Bare ? "bare_" : "wm_";
        // Under the window manager each question and each way to close once: the button for one, the signal for
        // the other (the window manager plays no part in a signal's way).
        std::vector<Case> run(std::begin(cases), std::end(cases));
        if (desktop == mt::Desktop::Openbox) run = {cases[0], cases[3]};
        // One script under one virtual X server: per case the program starts in the background, the script waits
        // for the mark, closes, and times the exit. A program still running 30 s on is killed.
        std::ostringstream script;
        for (const Case& c : run) {
            const std::string dir = mt::ScratchPath("question_" + on + c.name);
            fs::remove_all(dir);
            fs::create_directories(dir);
            script << (c.close == "button" ? "MIVO_QUESTION_CHECK=1 " : "") << "MIVO_DEBUG=1 MIVO_QUESTION_INPUT='"
                   << c.input << "' MIVO_QUESTION_FORMAT=" << c.format << " MIVO_QUESTION_MARK='" << dir << "/mark' '"
                   << self << "' --gtest_also_run_disabled_tests --gtest_filter='QuestionInner.*'"
                   << " >'" << dir << "/stdout.txt' 2>'" << dir << "/stderr.txt' &\n"
                   << "pid=$!; i=0\n"
                   << "until [ -s '" << dir << "/mark' ] || ! kill -0 $pid 2>/dev/null || [ $i -ge 1500 ]; do\n"
                   << "  i=$((i + 1)); sleep 0.02\n"
                   << "done\n"
                   << "t0=$(date +%s%N)\n"
                   << (c.close == "TERM" ? "kill -TERM $pid\n"
                                         : "xdotool mousemove $(cat '" + dir + "/mark') click 1\n")
                   // The watchdog's sleep, left running, must not hold the output the test reads to its end.
                   << "(sleep 30; kill -KILL $pid) >/dev/null 2>&1 & watchdog=$!\n"
                   << "wait $pid; code=$?; t1=$(date +%s%N)\n"
                   << "kill $watchdog 2>/dev/null\n"
                   << "echo; echo \"" << c.name << " $code $(( (t1 - t0) / 1000000 ))\"\n";
        }
        const std::string path = mt::ScratchPath("questions_" + on + ".sh");
        std::ofstream(path) << script.str();
        const auto r = mt::Run(mt::OnVirtualDisplay(
            desktop, "env -u MIVO_UI bash '" + path + "' 2>&1"));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        for (const Case& c : run) {
            SCOPED_TRACE(c.name);
            // The case's line: its name, the exit code, the milliseconds from the close to the exit.
            const size_t at = r.output.find("\n" + c.name + " ");
            int code = -1, ms = -1;
            ASSERT_NE(at, std::string::npos) << r.output;
            ASSERT_EQ(std::sscanf(r.output.c_str() + at + 1 + c.name.size(), "%d %d", &code, &ms), 2) << r.output;
            const std::string dir = mt::ScratchPath("question_" + on + c.name);
            const auto out = mt::ReadFileBytes(dir + "/stdout.txt"), err = mt::ReadFileBytes(dir + "/stderr.txt");
            const std::string log(err.begin(), err.end());
            EXPECT_TRUE(fs::exists(dir + "/mark")) << "the question never came up\n" << log;
            EXPECT_EQ(code, 0) << std::string(out.begin(), out.end()) << log.substr(0, 20000);
            EXPECT_LT(ms, 5000);
            EXPECT_NE(log.find("MIVO: Application stopped"), std::string::npos) << log.substr(0, 20000);
            EXPECT_EQ(log.find("GraphBuilding for file"), std::string::npos) << log.substr(0, 20000);
        }
    }
}

// ---------------------------------------------------------------- starting while the desktop comes up

// A window manager whose frames come a third of a second after the windows they hold (run by the test below).
TEST(LateFrameManager, DISABLED_Run) {
    const char* mark = getenv("MIVO_LATE_FRAME_MARK");
    ASSERT_TRUE(mark);
    EXPECT_TRUE(x11::RunLateFrameManager(300, mark));
}

// The program whose display opened before the desktop's window manager took the screen: it starts once told to,
// shows its window and closes (run by the test below).
TEST(StartRaceInner, DISABLED_StartsAndCloses) {
    const char* dir = getenv("MIVO_RACE_DIR");
    ASSERT_TRUE(dir);
    // The display opens now, before any window manager: with the first window made.
    DestroyWindow(CreateWindowExA(0, WC_STATICA, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
    ASSERT_FALSE(ui::IsHeadless());
    std::ofstream(std::string(dir) + "/display");
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(std::string(dir) + "/go"); }, 60));
    ASSERT_NO_FATAL_FAILURE(StartProgram(""));
    Pump(20);
    CloseProgram();
}

// Started right after the desktop, the window manager takes the screen between the program's display opening and its
// windows mapping (the program then focuses each window itself as it maps, as without a window manager): under
// fluxbox and openbox, several times each, and under a window manager that maps each frame a third of a second after
// its window (the focus then fails every time). The program never dies of it: each start shows its window and ends
// with code 0.
TEST(ProgramDisplay, StartsWhileTheDesktopComesUp) {
    ASSERT_TRUE(mt::RequireTools({"Xvfb", "xdotool", "openbox", "fluxbox"}));
    const std::string self = SelfPath();
    struct Desktop {
        std::string name;
        mt::Desktop manager;  // Bare: the late frames' manager
        int starts;
    } desktops[] = {
        {"late", mt::Desktop::Bare, 2}, {"fluxbox", mt::Desktop::Fluxbox, 3}, {"openbox", mt::Desktop::Openbox, 3}};
    for (const Desktop& desktop : desktops) {
        SCOPED_TRACE(desktop.name);
        std::ostringstream script;
        // The program runs in the background and leaves its exit code in its folder ("code").
        script << "inner() { MIVO_RACE_DIR=\"$1\" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 '" << self
               << "' --gtest_also_run_disabled_tests --gtest_filter=StartRaceInner.* >\"$1/out.txt\" 2>&1;"
               << " echo $? >\"$1/code.part\"; mv \"$1/code.part\" \"$1/code\"; }\n"
               << "wait_for() { i=0; until [ -e \"$1\" ] || [ $i -ge 3000 ]; do i=$((i + 1)); sleep 0.02; done; }\n";
        for (int i = 0; i < desktop.starts; ++i) {
            const std::string dir = mt::ScratchPath("start_race_" + desktop.name + std::to_string(i));
            fs::remove_all(dir);
            fs::create_directories(dir);
            script << "inner '" << dir << "' &\n"
                   << "i=0; until [ -e '" << dir << "/display' ] || [ -e '" << dir << "/code' ] || [ $i -ge 3000 ];"
                   << " do\n"
                   << "  i=$((i + 1)); sleep 0.02\n"
                   << "done\n";
            if (desktop.manager == mt::Desktop::Bare) {
                script << "MIVO_LATE_FRAME_MARK='" << dir << "/managed' '" << self
                       << "' --gtest_also_run_disabled_tests --gtest_filter=LateFrameManager.* >/dev/null 2>&1 &"
                       << " manager=$!\n"
                       << "wait_for '" << dir << "/managed'; touch '" << dir << "/go'; wait_for '" << dir << "/code'\n"
                       << "kill $manager; wait $manager\n";
            } else {
                // The window manager comes up while the program waits; once it manages the screen the program goes on.
                const std::string waits = "touch \"" + dir + "/go\"; i=0; until [ -e \"" + dir +
                                          "/code\" ] || [ $i -ge 3000 ]; do i=$((i + 1)); sleep 0.05; done";
                script << mt::UnderWindowManager(desktop.manager, "sh -c '" + waits + "'")
                       << "\n";
            }
            script << "wait; echo \"start " << i << " $(cat '" << dir << "/code')\"\n";
        }
        const std::string path = mt::ScratchPath("start_race_" + desktop.name + ".sh");
        std::ofstream(path) << script.str();
        const auto r = mt::Run(mt::OnVirtualDisplay(mt::Desktop::Bare, "env -u MIVO_UI bash '" + path + "' 2>&1"));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        for (int i = 0; i < desktop.starts; ++i) {
            const std::string dir = mt::ScratchPath("start_race_" + desktop.name + std::to_string(i));
            const auto out = mt::ReadFileBytes(dir + "/out.txt");
            EXPECT_NE(r.output.find("start " + std::to_string(i) + " 0\n"), std::string::npos)
                << r.output << std::string(out.begin(), out.end());
        }
    }
}
}  // namespace
