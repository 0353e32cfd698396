// The program under a desktop in chaos. A seed draws the window manager's changes (openbox, fluxbox or icewm started
// late, stopped, killed, restarted or replaced) and the moments they come, while the program starts, minimises, is
// given back, asks a question, converts a queue and closes, and what the user does meanwhile. After each change the
// program's windows show as the desktop holds them (iconified while a window manager keeps them so, else on the
// screen), the main window shows what it drew and takes a click; every queued file ends converted or failed with its
// cause, and the settings stored are those the user chose. A few fixed seeds run here (each on a virtual X server of
// its own); scripts/desktop-chaos runs random ones for as long as asked.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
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
#include "platform/ui/tests/ui_test_util.h"
#include "platform/ui/tests/x11_desktop.h"
#include "platform/win32/registry.h"
#include "platform/win32/windows.h"
#include "testing/media.h"

namespace fs = std::filesystem;
namespace mt = mivo::testing;
using namespace programdisplay;

namespace {

using Clock = std::chrono::steady_clock;
using mt::Desktop;

// A change of the desktop, drawn on the test's thread and made on one of its own.
struct Change {
    enum Kind { Start, Stop, Kill, Restart, Replace } kind = Start;
    Desktop manager = Desktop::Openbox;  // the one started (Start, Restart, Replace)
    int signal = SIGTERM;                // how the running one ends (Stop, Restart; Replace where it cannot yield)
    int delayMs = 0;
};

// A change's name, as the summary counts it.
const char* KindName(Change::Kind kind) {
    switch (kind) {
        case Change::Start: return "start";
        case Change::Stop: return "stop";
        case Change::Kill: return "kill";
        case Change::Restart: return "restart";
        case Change::Replace: return "replace";
    }
    return "?";
}

// Calls made on the program's thread from the test's, between two of its messages, in whichever loop takes them
// (the splash's, the message loop, a question's): the program runs as it does for a user, and the test looks at it
// only there. A call not taken within half a minute is a program that does not answer.
class ProgramThread {
public:
    void Install() {
        thread_ = GetCurrentThreadId();
        hook_ = SetWindowsHookExA(WH_GETMESSAGE, Hook, nullptr, thread_);
    }
    void Uninstall() {
        UnhookWindowsHookEx(hook_);
        RunDue();
    }

    template <class T>
    std::optional<T> Ask(std::function<T()> call) {
        auto answer = std::make_shared<std::optional<T>>();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            due_.push_back([answer, call] { *answer = call(); });
        }
        PostThreadMessageA(thread_, WM_NULL, 0, 0);  // wakes a loop that waits
        std::unique_lock<std::mutex> lock(mutex_);
        if (!taken_.wait_for(lock, std::chrono::seconds(30), [&] { return answer->has_value(); })) {
            if (!silent_) ADD_FAILURE() << "the program did not answer for 30 s";
            silent_ = true;  // said once
            return std::nullopt;
        }
        return *answer;
    }

private:
    static LRESULT Hook(int code, WPARAM wParam, LPARAM lParam);
    void RunDue() {
        for (;;) {
            std::function<void()> call;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (due_.empty()) return;
                call = std::move(due_.front());
                due_.pop_front();
            }
            std::lock_guard<std::mutex> lock(mutex_);  // the answer is written where the asker reads it
            call();
            taken_.notify_all();
        }
    }

    DWORD thread_ = 0;
    HHOOK hook_ = nullptr;
    std::mutex mutex_;
    std::condition_variable taken_;
    std::deque<std::function<void()>> due_;
    bool silent_ = false;
};
ProgramThread g_program;

LRESULT ProgramThread::Hook(int code, WPARAM wParam, LPARAM lParam) {
    g_program.RunDue();
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

template <class T>
std::optional<T> Ask(std::function<T()> call) {
    return g_program.Ask<T>(std::move(call));
}

// Asks until `done` holds, for `seconds` at most; whether it came to hold.
bool WaitUntil(const std::function<bool()>& done, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const std::optional<bool> now = Ask<bool>(done);
        if (!now) return false;
        if (*now) return true;
        if (Clock::now() >= until) return false;
        usleep(50000);
    }
}

// The program's visible windows that a window manager manages (not its tooltips, which it never does).
std::vector<HWND> ManagedWindows() {
    std::vector<HWND> out;
    for (HWND w : ui::TopLevelWindows())
        if (IsWindowVisible(w) && ui::DesktopWindow(w) && !(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_NOACTIVATE))
            out.push_back(w);
    return out;
}

POINT ControlCentre(HWND window, int id) { return CentreOf(GetDlgItem(window, id)); }

// Where the program has a window and where the screen shows it.
std::string WhereIs(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    const x11::ScreenBox box = x11::Outline(ui::DesktopWindow(window));
    return "\"" + Text(window) + "\" at " + std::to_string(r.left) + "," + std::to_string(r.top) + ", shown at " +
           std::to_string(box.x) + "," + std::to_string(box.y);
}

// Where a click on a window's point was to go, as the X server and the program each stack their windows.
std::string WhereTheClickWent(HWND window, std::optional<POINT> at) {
    std::string where = WhereIs(window) + "; the desktop stacks:";
    for (unsigned long w : x11::Stacking()) where += " " + std::to_string(w);
    where += "; the program:";
    for (HWND w : ui::TopLevelWindows())
        where += " " + std::to_string(ui::DesktopWindow(w)) + (IsIconic(w) ? "(iconic)" : "") +
                 (IsWindowVisible(w) ? "" : "(hidden)");
    if (at) {
        HWND under = WindowFromPoint(*at), top = under;
        while (top && (GetWindowLongA(top, GWL_STYLE) & WS_CHILD)) top = GetParent(top);
        where += "; under the point: \"" + Text(under) + "\" of " + std::to_string(ui::DesktopWindow(top));
    }
    return where + "; capture \"" + Text(GetCapture()) + "\", active \"" + Text(GetActiveWindow()) + "\", focus \"" +
           Text(GetFocus()) + "\"; the main window enabled " + std::to_string(IsWindowEnabled(hMainWindow));
}

class Chaos {
public:
    Chaos(uint32_t seed, std::vector<Desktop> managers)
        : seed_(seed), random_(seed), managers_(std::move(managers)), desktop_(mt::ScratchPath("window manager")),
          began_(Clock::now()) {}

    // On the program's thread before it starts: the media, the stored settings and the desktop it starts on.
    void Prepare();
    // On a thread of its own while the program runs: the user and the desktop.
    void Play();
    // The program has ended, with that exit code.
    void Ended(int code) {
        code_ = code;
        ended_ = true;
    }
    // After the end: what is stored and what was converted.
    void Verify();
    std::string Summary() const;
    const std::string& Timeline() const { return timeline_; }
    std::string CommandLine() const {
        std::string line;
        for (const std::string& f : queued_) line += "\"" + f + "\" ";
        return line;
    }

private:
    int Draw(int below) { return static_cast<int>(random_() % static_cast<uint32_t>(below)); }
    bool Chance(int percent) { return Draw(100) < percent; }
    void Note(const std::string& what) {
        const double at = std::chrono::duration<double>(Clock::now() - began_).count();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%8.3f s  ", at);
        std::lock_guard<std::mutex> lock(noting_);
        timeline_ += stamp + what + "\n";
    }
    std::string Told() {
        std::lock_guard<std::mutex> lock(noting_);
        return timeline_;
    }

    // ---- the desktop
    Change DrawChange(int maxDelayMs);
    // Makes a change drawn now, after its delay, on a thread of its own; the user goes on meanwhile.
    void Fire(int maxDelayMs);
    // Waits until the change fired is made.
    void Settle();
    std::string Make(const Change& c);

    // ---- what the desktop holds and the program shows
    bool Consistent(std::string* why);
    void Check(const std::string& after);
    bool ShowsWhatItDrew(std::string* wrong);
    bool Restore(bool strict);
    // A click on a control that must act; `acted` tells when it has. A click lost to a change of the desktop made
    // meanwhile is given again once.
    bool ClickUntil(HWND window, int id, const std::function<bool()>& acted, const std::string& what);

    // ---- the user
    void Act(int step);
    void AnswerQuestion();
    void Finish();
    void Close();

    uint32_t seed_;
    std::mt19937 random_;
    std::vector<Desktop> managers_;
    WindowManager desktop_;
    Clock::time_point began_;
    std::mutex noting_;
    std::string timeline_;

    std::thread changing_;
    std::string made_;  // what the change made, once it is made
    bool fired_ = false;  // a change came during the action under way

    std::map<std::string, int> tried_;  // changes made, by kind
    int actions_ = 0, lostGestures_ = 0;

    // What the user chose, to be found stored.
    int format_ = 2, quality_ = 0, pin_ = 0, pal_ = 1;
    bool started_ = false;
    std::string dest_;
    std::vector<std::string> queued_;
    std::atomic<bool> ended_{false};
    int code_ = -1;
};

Change Chaos::DrawChange(int maxDelayMs) {
    Change c;
    c.delayMs = maxDelayMs > 0 ? Draw(maxDelayMs) : 0;
    c.manager = managers_[static_cast<size_t>(Draw(static_cast<int>(managers_.size())))];
    c.signal = Chance(50) ? SIGTERM : SIGKILL;
    const std::optional<Desktop> running = desktop_.Running();
    if (!running) {
        c.kind = Change::Start;
        return c;
    }
    const int r = Draw(100);
    c.kind = r < 20 ? Change::Stop : r < 40 ? Change::Kill : r < 70 ? Change::Restart : Change::Replace;
    if (c.kind == Change::Stop) c.signal = SIGTERM;
    if (c.kind == Change::Kill) c.signal = SIGKILL;
    if (c.kind == Change::Restart) c.manager = *running;
    return c;
}

std::string Chaos::Make(const Change& c) {
    usleep(static_cast<useconds_t>(c.delayMs) * 1000);
    const std::optional<Desktop> running = desktop_.Running();
    std::string what = std::string(KindName(c.kind)) + " ";
    const char* how = c.signal == SIGKILL ? " (KILL)" : " (TERM)";
    bool ok = true;
    switch (c.kind) {
        case Change::Start:
            what += mt::DesktopName(c.manager);
            ok = desktop_.Start(c.manager, false);
            break;
        case Change::Stop:
        case Change::Kill:
            what += mt::DesktopName(*running) + std::string(how);
            if (!desktop_.Stop(c.signal)) what += ", killed after it hung";
            break;
        case Change::Restart:
            what += mt::DesktopName(*running) + std::string(how);
            if (!desktop_.Stop(c.signal)) what += ", killed after it hung";
            ok = desktop_.Start(c.manager, false);
            break;
        case Change::Replace:
            what += std::string(mt::DesktopName(*running)) + " by " + mt::DesktopName(c.manager);
            // Fluxbox neither takes the screen over nor gives it up: it goes first.
            if (*running == Desktop::Fluxbox || c.manager == Desktop::Fluxbox) {
                what += std::string(", the one before ended") + how;
                desktop_.Stop(c.signal);
                ok = desktop_.Start(c.manager, false);
            } else {
                ok = desktop_.Start(c.manager, true);
            }
            break;
    }
    if (!ok) what += ": the window manager did not start (see its log)";
    return what;
}

void Chaos::Fire(int maxDelayMs) {
    Settle();
    const Change c = DrawChange(maxDelayMs);
    ++tried_[KindName(c.kind)];
    fired_ = true;
    Note("desktop change due in " + std::to_string(c.delayMs) + " ms");
    changing_ = std::thread([this, c] {
        const std::string what = Make(c);
        Note("desktop: " + what);
        made_ = what;
    });
}

void Chaos::Settle() {
    if (!changing_.joinable()) return;
    changing_.join();
    if (made_.find("did not start") != std::string::npos) ADD_FAILURE() << made_ << "\n" << Told();
}

// Each of the program's windows shows as the desktop holds it: under a window manager as its WM_STATE says (normal
// and viewable, or iconic and unmapped) and the program's window layer alike; without one, on the screen.
bool Chaos::Consistent(std::string* why) {
    const bool managed = x11::WindowManagerRunning();
    for (HWND w : ManagedWindows()) {
        const x11::WindowFacts f = x11::Facts(ui::DesktopWindow(w));
        const bool iconic = IsIconic(w) != FALSE;
        const bool ok = managed ? (f.wmState == 1 && f.viewable && !iconic) || (f.wmState == 3 && !f.viewable && iconic)
                                : f.viewable && !iconic;
        if (!ok) {
            *why = "\"" + Text(w) + "\" " + (managed ? "under a window manager" : "with no window manager") +
                   ": WM_STATE " + std::to_string(f.wmState) + ", viewable " + std::to_string(f.viewable) +
                   ", the program holds it " + (iconic ? "minimised" : "shown");
            return false;
        }
    }
    return true;
}

bool Chaos::ClickUntil(HWND window, int id, const std::function<bool()>& acted, const std::string& what) {
    for (int click = 0; click < 2; ++click) {
        const std::optional<POINT> at = Ask<POINT>([window, id] { return ControlCentre(window, id); });
        if (!at) return false;
        ClickAt(*at);
        if (WaitUntil(acted, 10)) return true;
        if (!fired_) break;
        Settle();
        Note(what + ": the click was lost while the desktop changed; clicked again");
    }
    const std::optional<POINT> at = Ask<POINT>([window, id] { return ControlCentre(window, id); });
    static int shots = 0;
    const std::string shot = mt::ScratchPath("lost click " + std::to_string(++shots) + ".png");
    uitest::ScreenColours({}, shot);
    const std::string pointer =
        at ? mt::Run("xdotool mousemove " + std::to_string(at->x) + " " + std::to_string(at->y) + " getmouselocation")
                 .output
           : "";
    ADD_FAILURE() << what << ": the click was not taken; "
                  << Ask<std::string>([window, at] { return WhereTheClickWent(window, at); }).value_or("")
                  << "; the X pointer: " << pointer << "; the screen: " << shot << "\n" << Told();
    return false;
}

// The screen shows at the face's points what the main window drew there.
bool Chaos::ShowsWhatItDrew(std::string* wrong) {
    struct Drawn {
        RECT at{};
        int width = 0, height = 0;
        std::vector<uint32_t> pixels;
    };
    const std::optional<Drawn> drawn = Ask<Drawn>([] {
        Drawn d;
        GetWindowRect(hMainWindow, &d.at);
        d.pixels = ui::WindowPixels(hMainWindow, &d.width, &d.height);
        return d;
    });
    if (!drawn || drawn->pixels.empty()) return false;
    std::vector<POINT> screen;
    for (POINT p : kFaceSamples) screen.push_back(POINT{drawn->at.left + p.x, drawn->at.top + p.y});
    const std::vector<std::string> shown = uitest::ScreenColours(screen);
    wrong->clear();
    for (size_t i = 0; i < kFaceSamples.size(); ++i) {
        const uint32_t px = drawn->pixels[static_cast<size_t>(kFaceSamples[i].y) * drawn->width + kFaceSamples[i].x];
        const std::string colour = std::to_string((px >> 16) & 0xFF) + " " + std::to_string((px >> 8) & 0xFF) + " " +
                                   std::to_string(px & 0xFF);
        if (shown[i] != colour)
            *wrong += "(" + std::to_string(kFaceSamples[i].x) + "," + std::to_string(kFaceSamples[i].y) +
                      "): " + shown[i] + " for " + colour + "; ";
    }
    return wrong->empty();
}

void Chaos::Check(const std::string& after) {
    std::string why;
    if (!WaitUntil([&] { return Consistent(&why); }, 20)) {
        ADD_FAILURE() << "after " << after << ": " << why << "\n" << Told();
        return;
    }
    struct Shown {
        bool iconic;
        HWND question;
        bool questionIconic;
    };
    const auto state = Ask<Shown>([] {
        HWND question = OpenQuestion();
        return Shown{IsIconic(hMainWindow) != FALSE, question, question && IsIconic(question)};
    });
    // A minimised window, or a question that the desktop minimised alone (the window it holds takes no click), has
    // nothing to look at or click.
    if (!state || state->iconic || state->questionIconic) return;
    // The pointer away from the window, so that no tip covers what is looked at.
    mt::Run("xdotool mousemove 5 5");
    if (HWND question = state->question) {
        // The question takes the click: the TV standard not chosen yet.
        const auto chosen = [question](int id) {
            HWND button = GetDlgItem(question, id);
            DWORD on = 0;
            return !button || (SkinManagerOfControl(button)->GetState(id, &on) && on);
        };
        const int id = Ask<bool>([&] { return chosen(kChoicePalButton); }).value_or(false) ? kChoiceNtscButton
                                                                                             : kChoicePalButton;
        ClickUntil(question, id, [&] { return chosen(id); }, "a choice in the question after " + after);
        return;
    }
    std::string wrong;
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (!ShowsWhatItDrew(&wrong) && Clock::now() < until) usleep(100000);
    if (!wrong.empty())
        ADD_FAILURE() << "after " << after << " the screen does not show the window: " << wrong << "\n" << Told();
    const std::optional<int> pin = Ask<int>([] { return mivo::PIN; });
    if (pin && ClickUntil(hMainWindow, IDC_ON_TOP, [p = *pin] { return mivo::PIN != p; }, "on top after " + after))
        pin_ = 1 - *pin;
}

// Gives the iconified main window back through the desktop (the window manager's activation). When the window is not
// back within three seconds and the desktop did nothing with it (no map, no WM_STATE change), the desktop lost the
// gesture and it is made again; when the desktop did act, the window must come back.
bool Chaos::Restore(bool strict) {
    const std::optional<unsigned long> shown = Ask<unsigned long>([] { return ui::DesktopWindow(hMainWindow); });
    if (!shown) return false;
    const auto back = [w = *shown] { return !IsIconic(hMainWindow) && x11::Facts(w).viewable; };
    for (int gesture = 0; gesture < 3; ++gesture) {
        auto watch = std::make_shared<std::unique_ptr<x11::Watch>>();
        Ask<bool>([watch, w = *shown] {
            *watch = std::make_unique<x11::Watch>(w);
            return true;
        });
        mt::Run("xdotool windowactivate " + std::to_string(*shown));
        const bool ok = WaitUntil(back, 3);
        const std::optional<bool> acted = Ask<bool>([watch] {
            const bool a = (*watch)->Acted();
            watch->reset();
            return a;
        });
        if (ok) return true;
        if (!acted || *acted) break;
        ++lostGestures_;
        Note("the desktop lost the gesture (no map, no WM_STATE change): made again");
    }
    const bool ok = WaitUntil(back, 10);
    if (!ok && strict) {
        const auto facts = Ask<std::string>([w = *shown] {
            const x11::WindowFacts f = x11::Facts(w);
            return std::string("the program holds it ") + (IsIconic(hMainWindow) ? "minimised" : "shown") +
                   ", viewable " + std::to_string(f.viewable) + ", WM_STATE " + std::to_string(f.wmState);
        });
        ADD_FAILURE() << "not given back: " << facts.value_or("?") << "\n" << Told();
    }
    return ok;
}

void Chaos::AnswerQuestion() {
    const auto asked = Ask<std::pair<HWND, DWORD>>([] {
        HWND question = OpenQuestion();
        DWORD pal = 0;
        if (question && !IsIconic(question))
            SkinManagerOfControl(GetDlgItem(question, kChoicePalButton))->GetState(kChoicePalButton, &pal);
        return std::make_pair(question && !IsIconic(question) ? question : nullptr, pal);
    });
    if (!asked || !asked->first) return;
    const auto gone = [] { return OpenQuestion() == nullptr; };
    bool answered = false;
    if (Chance(50)) {
        answered = ClickUntil(asked->first, kChoiceOkButton, gone, "OK in the question");
    } else {
        // A click on the main window brings the question forward, and the keyboard with it: Enter answers it.
        const auto face = Ask<POINT>([] {
            RECT main{};
            GetWindowRect(hMainWindow, &main);
            return POINT{main.left + 10, main.top + 290};
        });
        if (face) ClickAt(*face);
        mt::Run("xdotool sleep 0.2 key Return");
        answered = WaitUntil(gone, 10);
        if (!answered) {
            if (!fired_)
                ADD_FAILURE() << "Enter did not answer the question; "
                              << Ask<std::string>([question = asked->first] {
                                     return "the keyboard on " + std::to_string(x11::KeyboardFocus()) +
                                            " (the question " + std::to_string(ui::DesktopWindow(question)) +
                                            ", the window " + std::to_string(ui::DesktopWindow(hMainWindow)) +
                                            "), the program's focus on \"" + Text(GetFocus()) + "\" of \"" +
                                            Text(GetActiveWindow()) + "\", a window manager " +
                                            std::to_string(x11::WindowManagerRunning());
                                 }).value_or("")
                              << "\n" << Told();
            answered = ClickUntil(asked->first, kChoiceOkButton, gone, "OK in the question");
        }
    }
    if (answered) pal_ = asked->second ? 1 : 0;
}

void Chaos::Act(int step) {
    enum Action { Minimise, Restore_, Format, PreferSpeed, Start, Answer, Nothing };
    static const char* kNames[] = {"minimise", "restore", "format", "prefer speed", "start", "answer", "nothing"};
    struct Now {
        bool iconic, question, converting, managed;
    };
    const std::optional<Now> now = Ask<Now>([] {
        return Now{IsIconic(hMainWindow) != FALSE, OpenQuestion() != nullptr, Converting, x11::WindowManagerRunning()};
    });
    if (!now) return;
    std::vector<Action> can;
    if (now->iconic) {
        can = {Restore_, Restore_};
    } else {
        can = {Minimise, Minimise};
        if (now->question) can.push_back(Answer);
        if (!now->converting && !now->question) {
            can.insert(can.end(), {Format, PreferSpeed});
            if (!started_) can.push_back(Start);
        }
    }
    can.push_back(Nothing);
    const Action a = can[static_cast<size_t>(Draw(static_cast<int>(can.size())))];
    fired_ = false;
    if (Chance(60)) Fire(1500);
    ++actions_;
    Note(std::string("step ") + std::to_string(step) + ": " + kNames[a]);
    switch (a) {
        case Minimise: {
            // By the window's own button; while a question holds the window, by the desktop's.
            if (now->question) {
                const auto shown = Ask<unsigned long>([] { return ui::DesktopWindow(hMainWindow); });
                if (shown) mt::Run("xdotool windowminimize " + std::to_string(*shown));
            } else if (const auto at = Ask<POINT>([] { return ControlCentre(hMainWindow, IDC_MINIMIZE); })) {
                ClickAt(*at);
            }
            // A window manager iconifies it when asked by the window's button; without one it stays as it is. The
            // desktop's own minimise is the desktop's to grant.
            const bool iconified = WaitUntil([] { return IsIconic(hMainWindow) != FALSE; }, now->managed ? 10 : 2);
            if (iconified != now->managed && !fired_ && !now->question)
                ADD_FAILURE() << "minimise: " << (now->managed ? "not iconified" : "iconified with no window manager")
                              << "; " << Ask<std::string>([] { return WhereIs(hMainWindow); }).value_or("") << "\n"
                              << Told();
            break;
        }
        case Restore_: Restore(!fired_); break;
        case Format: {
            const int format = 2 + Draw(3);
            if (ClickUntil(hMainWindow, IDC_FORMAT_FIRST + format, [format] { return mivo::OutputFormat == format; },
                           "format button"))
                format_ = format;
            break;
        }
        case PreferSpeed: {
            const int quality = quality_;
            if (ClickUntil(hMainWindow, IDC_PREFER_SPEED, [quality] { return mivo::Quality != quality; },
                           "prefer speed"))
                quality_ = 1 - quality;
            break;
        }
        case Start:
            started_ = ClickUntil(hMainWindow, IDC_START,
                                  [] { return LogText().find("Conversion started") != std::string::npos; }, "Start");
            break;
        case Answer: AnswerQuestion(); break;
        case Nothing: usleep(static_cast<useconds_t>(Draw(1000)) * 1000); break;
    }
    Settle();
    Check(kNames[a]);
}

// The run to its end: started if it was not, its questions answered (the window given back for them).
void Chaos::Finish() {
    fired_ = false;
    if (Ask<bool>([] { return IsIconic(hMainWindow) != FALSE; }).value_or(false)) Restore(true);
    if (!started_)
        started_ = ClickUntil(hMainWindow, IDC_START,
                              [] { return LogText().find("Conversion started") != std::string::npos; }, "Start");
    const auto until = Clock::now() + std::chrono::minutes(5);
    for (;;) {
        const auto now = Ask<std::pair<bool, HWND>>([] { return std::make_pair(Converting, OpenQuestion()); });
        if (!now || (!now->first && !now->second) || Clock::now() > until) break;
        if (HWND question = now->second) {
            if (Ask<bool>([] { return IsIconic(hMainWindow) != FALSE; }).value_or(false)) Restore(true);
            if (Ask<bool>([question] { return IsIconic(question) != FALSE; }).value_or(false)) {
                ADD_FAILURE() << "the question stays minimised\n" << Told();
                Ask<bool>([question] { return PostMessageA(question, WM_COMMAND, kChoiceOkButton, 0) != FALSE; });
            }
            AnswerQuestion();
        }
        usleep(100000);
    }
    EXPECT_FALSE(Ask<bool>([] { return Converting; }).value_or(true)) << "the run did not end\n" << Told();
    Note("the run ended");
}

// Every way out, with a change of the desktop as it closes: the close button, SIGTERM.
void Chaos::Close() {
    fired_ = false;
    if (Chance(60)) Fire(1000);
    const bool button = !Ask<bool>([] { return IsIconic(hMainWindow) != FALSE; }).value_or(true) && Chance(50);
    Note(button ? "close button" : "SIGTERM");
    if (button) {
        const auto at = Ask<POINT>([] { return ControlCentre(hMainWindow, IDC_CLOSE); });
        if (at) ClickAt(*at);
    } else {
        kill(getpid(), SIGTERM);  // to the process: the program's signal thread takes it
    }
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!ended_ && Clock::now() < until) usleep(20000);
    if (!ended_) {
        // A click lost to the desktop's change is given as the program's own close request.
        if (!button || !fired_) ADD_FAILURE() << "the close was not taken\n" << Told();
        Note("closed by the program's own request");
        PostMessageA(hMainWindow, WM_CLOSEREQUEST, 0, 0);
        while (!ended_) usleep(20000);
    }
    Settle();
    EXPECT_EQ(code_, 0);
    Note("closed");
}

void Chaos::Prepare() {
    ASSERT_TRUE(mt::RequireTools({"xdotool", "xprop", "ffmpeg", "ffprobe", "openbox", "fluxbox", "icewm"}));
    ASSERT_NO_FATAL_FAILURE(RegisterFilters());
    // A 23.976 fps picture asks for the TV standard; a 25 fps one decides it; a missing file fails.
    const std::string film = mt::ScratchPath("film clip.avi"), pal = mt::ScratchPath("pal clip.avi");
    mt::MakeMedia(film, "-f lavfi -i testsrc2=size=320x240:rate=24000/1001 -t 0.5 -c:v mjpeg -f avi");
    mt::MakeMedia(pal, "-f lavfi -i testsrc2=size=352x288:rate=25 -t 0.5 -c:v mjpeg -f avi");
    dest_ = FreshOutputFolder("chaos out");
    queued_ = {film, mt::ScratchPath("missing clip.avi"), pal};
    Store("OutputFormat", std::to_string(format_));
    Store("Quality", std::to_string(quality_));
    Store("PIN", std::to_string(pin_));
    Store("PAL_NOT_NTSC", std::to_string(pal_));
    ResetChoicesForTesting();
    // The desktop as the program starts: a window manager there already, or none yet.
    if (Chance(50)) {
        const Desktop first = managers_[static_cast<size_t>(Draw(static_cast<int>(managers_.size())))];
        ++tried_["start"];
        Note(std::string("desktop: ") + mt::DesktopName(first) + " before the program");
        if (!desktop_.Start(first, false)) ADD_FAILURE() << mt::DesktopName(first) << " did not start";
    }
}

void Chaos::Play() {
    // A change during the start.
    Fire(4000);
    Note("program starts");
    const auto started = [] {
        return hMainWindow && IsWindowVisible(hMainWindow) &&
               LogText().find("Application started") != std::string::npos;
    };
    if (!WaitUntil(started, 60)) {
        ADD_FAILURE() << "the program did not start\n" << Told();
        return;
    }
    Settle();
    Check("the start");
    for (int step = 1; step <= 10; ++step) Act(step);
    Finish();
    Close();
    desktop_.Stop(SIGKILL);
}

void Chaos::Verify() {
    const auto bytes = mt::ReadFileBytes(getenv("MIVO_REGISTRY"));
    const std::string registry(bytes.begin(), bytes.end());
    const auto stored = [&](const std::string& name) {
        const std::string key = "\"" + name + "\"=sz:\"";
        const size_t at = registry.find(key);
        if (at == std::string::npos) return std::string("<missing>");
        const size_t from = at + key.size();
        return registry.substr(from, registry.find("\"\n", from) - from);
    };
    EXPECT_EQ(stored("OutputFolder"), dest_);
    EXPECT_EQ(stored("OutputFormat"), std::to_string(format_));
    EXPECT_EQ(stored("Quality"), std::to_string(quality_));
    EXPECT_EQ(stored("PIN"), std::to_string(pin_));
    EXPECT_EQ(stored("PAL_NOT_NTSC"), std::to_string(pal_));
    const std::string log = LogText();
    for (const std::string& input : queued_) {
        SCOPED_TRACE(input);
        const std::string failed = "File <" + input + "> could not be converted: ";
        if (!fs::exists(input)) {
            EXPECT_NE(log.find(failed + "file not found."), std::string::npos) << log;
            continue;
        }
        EXPECT_EQ(log.find(failed), std::string::npos) << log;
        const std::string output = dest_ + "/" + fs::path(input).stem().string() + "." + FormatExtension(format_);
        // Half a second of pictures, at the rate of either TV standard, that decode without a word.
        const auto probe = mt::Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                   "stream=codec_name,nb_read_frames -of default=nw=1 '" + output + "'");
        EXPECT_EQ(probe.exitCode, 0) << probe.output << log;
        EXPECT_NE(probe.output.find("codec_name=mpeg"), std::string::npos) << probe.output;
        const size_t n = probe.output.find("nb_read_frames=");
        const int frames = n == std::string::npos ? 0 : std::atoi(probe.output.c_str() + n + 15);
        EXPECT_GE(frames, 11) << probe.output;
        EXPECT_LE(frames, 16) << probe.output;
        EXPECT_EQ(mt::Run("ffmpeg -v error -i '" + output + "' -f null -").output, "");
    }
}

std::string Chaos::Summary() const {
    std::string changes;
    int count = 0;
    for (const auto& [kind, n] : tried_) {
        changes += (changes.empty() ? "" : ", ") + kind + " " + std::to_string(n);
        count += n;
    }
    return "chaos seed " + std::to_string(seed_) + ": " + std::to_string(count) + " desktop changes (" + changes +
           "), " + std::to_string(actions_) + " actions, " + std::to_string(lostGestures_) +
           " gestures lost by the desktop";
}

// One seed's run, on the display the outer test gives it (MIVO_CHAOS_SEED, MIVO_CHAOS_MANAGERS: names joined by
// commas). The program runs on this thread as it does for a user; the user and the desktop on others. Disabled: only
// the test below and scripts/desktop-chaos run it.
TEST(DesktopChaosInner, DISABLED_Seed) {
    const char* seed = getenv("MIVO_CHAOS_SEED");
    ASSERT_TRUE(seed) << "run by DesktopChaos.FixedSeeds or scripts/desktop-chaos";
    std::vector<Desktop> managers;
    const std::string names = getenv("MIVO_CHAOS_MANAGERS") ? getenv("MIVO_CHAOS_MANAGERS") : "openbox,fluxbox,icewm";
    for (Desktop d : {Desktop::Openbox, Desktop::Fluxbox, Desktop::Icewm})
        if (names.find(mt::DesktopName(d)) != std::string::npos) managers.push_back(d);
    ASSERT_FALSE(managers.empty()) << names;
    ASSERT_TRUE(CloseOnSignals());
    Chaos chaos(static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)), managers);
    ASSERT_NO_FATAL_FAILURE(chaos.Prepare());
    g_program.Install();
    std::thread user([&] { chaos.Play(); });
    const std::string commandLine = chaos.CommandLine();
    int code = StartApplication(nullptr, commandLine.c_str());
    if (code == 0) code = FinishApplication(RunMessageLoop());
    chaos.Ended(code);
    user.join();
    g_program.Uninstall();
    chaos.Verify();
    std::printf("\n%s\n", chaos.Summary().c_str());
    if (::testing::Test::HasFailure()) std::printf("%s", chaos.Timeline().c_str());
}

// The fixed seeds, each on a virtual X server of its own, one after another: under all three window managers, seed 1
// once found a window left black by a window manager gone while it was minimised and a question's choice out of
// reach under a window kept on top, seed 724333774 clicks that acted twice on a window that openbox had just taken.
TEST(DesktopChaos, FixedSeeds) {
    ASSERT_TRUE(mt::RequireTools({"Xvfb", "xdotool", "xprop", "openbox", "fluxbox", "icewm"}));
    ASSERT_NO_FATAL_FAILURE(RegisterFilters());
    const std::string self = SelfPath();
    for (const char* seed : {"1", "724333774"}) {
        SCOPED_TRACE(std::string("seed ") + seed);
        const auto r = mt::Run(mt::OnVirtualDisplay(
            Desktop::Bare, "env -u MIVO_UI MIVO_CHAOS_SEED=" + std::string(seed) + " timeout -s KILL 600 '" + self +
                               "' --gtest_also_run_disabled_tests --gtest_filter='DesktopChaosInner.*'"));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
        const size_t line = r.output.find("\nchaos seed ");
        if (line != std::string::npos)
            std::printf("%s\n", r.output.substr(line + 1, r.output.find('\n', line + 1) - line - 1).c_str());
    }
}

}  // namespace
