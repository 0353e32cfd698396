/*
 * Prepares and observes a real display session: settings go into the registry before the program
 * reads them, input is made by xdotool, and the calling thread pumps window messages so the
 * program can react to it. A test typically stores settings, starts the program, clicks, waits
 * with PumpUntil, then compares window pixels with screen pixels. The window manager is a separate
 * child process, held by one owning pointer that Start, Stop and Running share.
 */
#include "app/tests/program_display.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "app/choices.h"
#include "app/settings.h"
#include "app/shell.h"
#include "platform/ui/tests/ui_test_util.h"
#include "testing/media.h"

namespace fs = std::filesystem;
namespace mt = mivo::testing;

namespace programdisplay {

void Store(const char* name, const std::string& text) {
    RegCreateKeyPath(HKEY_LOCAL_MACHINE, kSettingsKey, "");
    RegWriteString(HKEY_LOCAL_MACHINE, kSettingsKey, "", name, text.c_str(), static_cast<DWORD>(text.size()));
}

// Leftovers of an earlier run go first, since a taken output name makes the program pick another,
// such as clip#0.wav.
std::string FreshOutputFolder(const std::string& name) {
    const std::string dest = mt::ScratchPath(name);
    fs::remove_all(dest);
    fs::create_directories(dest);
    Store("OutputFolder", dest);
    return dest;
}

std::string SelfPath() {
    char self[4096];
    // readlink writes no terminating zero, so the string is built from the returned length; a
    // failure (-1) gives an empty path.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(n, 0);
    return std::string(self, n > 0 ? static_cast<size_t>(n) : 0);
}

void Pump(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        ui::PumpMessages();
        SDL_Delay(10);
    }
}

std::string Text(HWND h) {
    char t[1024] = "";
    GetWindowTextA(h, t, sizeof t);
    return t;
}

void Xdotool(const std::string& args) {
    // The trailing & makes the shell return at once, so 0 means only that the command was
    // launched, not that xdotool succeeded.
    EXPECT_EQ(system(("xdotool " + args + " &").c_str()), 0) << args;
}

void RegisterFilters() {
    static bool done = false;
    if (done) return;
    for (const char* library : {"quartz.so", "qmedia.so", "qdv.so", "oxelAudio.so", "oxelVideo.so", "oxelEncode.so",
                                "vfwcodecs.so", "SampleRater.so"}) {
        auto r = mt::Run("'" + mt::BinPath("regsvr") + "' '" + mt::BinPath(library) + "'");
        // A failed assertion returns from here with done still false, so the next call registers
        // again from the first library.
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    done = true;
}

bool PumpUntil(const std::function<bool()>& done, int seconds) {
    const DWORD until = GetTickCount() + static_cast<DWORD>(seconds) * 1000;
    // The signed difference stays right when the tick count wraps: until 0x00000500 and now
    // 0xFFFFFF00 leave 0x600, or 1536 ms.
    while (static_cast<int32_t>(until - GetTickCount()) > 0) {
        if (done()) return true;
        Pump(1);
    }
    // Checked once more, for a condition that came to hold during the last round.
    return done();
}

POINT CentreOf(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void ClickAt(POINT p) { Xdotool("mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1"); }

std::vector<std::string> NotOnTheScreen(HWND w, const std::vector<POINT>& points) {
    RECT at{};
    GetWindowRect(w, &at);
    int width = 0, height = 0;
    const std::vector<uint32_t> own = ui::WindowPixels(w, &width, &height);
    std::vector<POINT> screen;
    for (POINT p : points) screen.push_back(POINT{at.left + p.x, at.top + p.y});
    const std::vector<std::string> shown = uitest::ScreenColours(screen);
    std::vector<std::string> wrong;
    for (size_t i = 0; i < points.size(); ++i) {
        // Rows lie one after another, so each point must be inside the window: (60,30) in a width
        // of 520 is index 15660.
        const uint32_t px = own[static_cast<size_t>(points[i].y) * width + points[i].x];
        // Written as decimal "R G B" to compare with the screen's text: 0xFFADB5D6 becomes "173
        // 181 214".
        const std::string drawn = std::to_string((px >> 16) & 0xFF) + " " + std::to_string((px >> 8) & 0xFF) + " " +
                                  std::to_string(px & 0xFF);
        if (shown[i] != drawn)
            wrong.push_back("(" + std::to_string(points[i].x) + "," + std::to_string(points[i].y) + "): " + shown[i] +
                            " for " + drawn);
    }
    return wrong;
}

const std::vector<POINT> kFaceSamples = {{60, 30},   {262, 300}, {370, 277}, {420, 110},
                                         {150, 240}, {471, 15},  {500, 12}};

HWND OpenQuestion() {
    for (HWND w : ui::TopLevelWindows())
        if (w != hMainWindow && IsWindowVisible(w) && GetDlgItem(w, kChoiceOkButton)) return w;
    return nullptr;
}

// The folder must exist before Start, whose shell command opens its log there.
WindowManager::WindowManager(std::string home) : home_(std::move(home)) { fs::create_directories(home_); }

WindowManager::~WindowManager() = default;

std::optional<mt::Desktop> WindowManager::Running() const {
    return process_ ? std::optional<mt::Desktop>(kind_) : std::nullopt;
}

bool WindowManager::Start(mt::Desktop kind, bool replace) {
    // The old process is kept aside rather than dropped, so that it can be put back if the new one
    // never takes the screen.
    std::unique_ptr<mt::Background> before = std::move(process_);
    const mt::Desktop kindBefore = kind_;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The server keeps its root window's properties: a window manager killed before left its own.
        mt::Run("xprop -root -remove _NET_CURRENT_DESKTOP");
        process_ = std::make_unique<mt::Background>("exec " + mt::WindowManagerCommand(kind, home_, replace) + " >>'" +
                                                    home_ + "/log' 2>&1");
        kind_ = kind;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until && !process_->Ended()) {
            // A replaced one goes by itself once the new one holds the screen.
            if ((!before || before->Ended()) && mt::Run("xdotool get_desktop").exitCode == 0) return true;
            usleep(20000);
        }
        process_.reset();
        if (before && !before->Ended()) break;  // it did not yield the screen: it stays
    }
    // If the old one has ended too, process_ stays empty and Running gives nothing.
    if (before && !before->Ended()) {
        process_ = std::move(before);
        kind_ = kindBefore;
    }
    return false;
}

bool WindowManager::Stop(int signal) {
    if (!process_) return true;
    process_->Signal(signal);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until && !process_->Ended()) usleep(20000);
    // Read before the reset, which discards the process and with it the answer.
    const bool ended = process_->Ended();
    process_.reset();  // killed if still there
    return ended;
}

}  // namespace programdisplay
