// The SDL2 display back end under a virtual X server. The test runs itself again under xvfb-run
// (without MIVO_UI=headless), so the inner run has a real display.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/ui/ui.h"
#include "platform/win32/windows.h"
#include "testing/media.h"

namespace {

bool Inner() { return getenv("MIVO_UI_DISPLAY_INNER") != nullptr; }

std::vector<int> g_clicks;
LRESULT HostProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND) g_clicks.push_back(LOWORD(wp));
    return DefWindowProcA(h, msg, wp, lp);
}

TEST(Display, UnderXvfb) {
    if (Inner()) GTEST_SKIP() << "the outer run checks this";
    if (!mivo::testing::HaveTool("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // The desktop's message bus library keeps a small allocation for the process's life.
    std::string supp = mivo::testing::ScratchPath("lsan.supp");
    std::ofstream(supp) << "leak:libdbus-1.so\n";
    auto r = mivo::testing::Run("env -u MIVO_UI MIVO_UI_DISPLAY_INNER=1 LSAN_OPTIONS=suppressions=" + supp +
                                " xvfb-run -a -s '-screen 0 1280x1024x24' " +
                                std::string(self) + " --gtest_filter='DisplayInner.*' 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

TEST(DisplayInner, WindowClickScreenshotClipboard) {
    if (!Inner()) GTEST_SKIP() << "runs under xvfb-run from Display.UnderXvfb";
    WNDCLASSA wc{};
    wc.lpfnWndProc = HostProc;
    wc.hbrBackground = CreateSolidBrush(RGB(0, 128, 255));
    wc.lpszClassName = "DisplayHost";
    ASSERT_TRUE(RegisterClassA(&wc));
    HWND w = CreateWindowExA(0, "DisplayHost", "Mivo", WS_POPUP | WS_VISIBLE, 40, 50, 300, 200, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_TRUE(w);
    ASSERT_FALSE(ui::IsHeadless());
    HWND b = CreateWindowExA(0, WC_BUTTONA, "Start", WS_CHILD | WS_VISIBLE, 20, 20, 100, 30, w,
                             reinterpret_cast<HMENU>(7), nullptr, nullptr);
    ASSERT_TRUE(b);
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
    if (mivo::testing::HaveTool("xclip")) {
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

}  // namespace
