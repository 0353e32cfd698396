// What the tests of the program on a real display share: its settings stored before it starts, its messages pumped
// while the desktop acts, the X server's mouse and keyboard (xdotool), and the screen held against what the program
// drew.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "testing/media.h"

namespace programdisplay {

// A setting stored as the program reads it at its start.
void Store(const char* name, const std::string& text);
// An empty folder in the scratch area, stored as the program's destination.
std::string FreshOutputFolder(const std::string& name);
// The filters the tests convert with, registered from the build into the tests' registry (once: each registration
// loads a whole library).
void RegisterFilters();
// This test program's own path, to run parts of it again in a process of their own.
std::string SelfPath();

void Pump(int rounds);
// Pumps the program's messages until `done` holds, for `seconds` at most; whether it came to hold.
bool PumpUntil(const std::function<bool()>& done, int seconds = 10);

std::string Text(HWND h);
// Runs xdotool in the background, so that the window keeps taking the input it makes.
void Xdotool(const std::string& args);
POINT CentreOf(HWND w);
// A click of the X server's mouse, as the user gives it.
void ClickAt(POINT p);

// The window's points (window coordinates) where the screen does not show what the window drew.
std::vector<std::string> NotOnTheScreen(HWND w, const std::vector<POINT>& points);
// Points of the main window's face, clear of the queue list (where a question opens).
extern const std::vector<POINT> kFaceSamples;

// The choice question open over the main window, or null.
HWND OpenQuestion();

// The window manager of the display, started and ended at the test's word. Only outside programs look at the screen
// here (xdotool, xprop), so that it can run on a thread of its own beside the program's own X connection.
class WindowManager {
public:
    explicit WindowManager(std::string home);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    std::optional<mivo::testing::Desktop> Running() const;
    // Starts one, taking the screen over from the one running when `replace`; true once it manages the screen (it has
    // announced its desktops). One that ends or does not manage the screen within a minute is started once more.
    bool Start(mivo::testing::Desktop kind, bool replace = false);
    // Ends the running one by `signal`; one that does not end within ten seconds is killed (fluxbox has been seen to
    // hang in its handler of a polite signal). False when it had to be killed.
    bool Stop(int signal);

private:
    std::string home_;
    mivo::testing::Desktop kind_ = mivo::testing::Desktop::Openbox;
    std::unique_ptr<mivo::testing::Background> process_;
};

}  // namespace programdisplay
