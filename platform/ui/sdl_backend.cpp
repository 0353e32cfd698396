// The display back end: every visible top-level window is an SDL window showing its surface; the
// desktop's mouse, keyboard, drops and clipboard come back as input to the window manager.
// Started on first use unless MIVO_UI=headless or no display can be opened.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/ui/commctrl.h"
#include "platform/ui/gdi_internal.h"
#include "platform/ui/internal.h"
#include "platform/ui/x11_desktop.h"
#include "platform/win32/kernel.h"

namespace ui::detail {
namespace {

std::recursive_mutex g_mutex;
std::map<HWND, SDL_Window*> g_windows;
std::map<HWND, bool> g_dirty;  // shown on the next pump
std::map<HWND, std::pair<HRGN, SDL_Point>> g_shapes;
// Where we asked the desktop to put each window, oldest first, since it last reported a move: a move it
// reports to one of these places is our own, answered late; a move to any other is the desktop's own (the
// user moved the window), and the window takes that place.
std::map<HWND, std::deque<SDL_Point>> g_asked;
// How each window stands with the desktop: shown by us (not hidden since), minimised as the window layer
// has it, and the one request the desktop has yet to answer: what it asked, its serial number and time, how
// often it was made, and since when the desktop, after it, shows the window otherwise than asked.
// A change made while a request is out waits for its answer, so that the answers never cross. The answer is
// the window manager's WM_STATE, read as it changes after the request; a change reported from before the
// request (the desktop answering an older one) is no answer.
struct DesktopState {
    bool shown = false;
    // Asked to be mapped the first time and not yet mapped: the toolkit is told once the desktop has mapped it,
    // since the toolkit's own show waits for the map with no limit and a window manager may never answer.
    bool mapping = false;
    Uint32 mapAskedAt = 0;
    bool noKeyboard = false;
    unsigned long focusBefore = 0;  // where the keyboard was when a window that must not take it was mapped
    bool minimized = false;
    bool pending = false;
    bool asked = false;
    unsigned long serial = 0;
    Uint32 askedAt = 0;
    int tries = 0;
    Uint32 otherwiseSince = 0;
    Uint32 lookedAt = 0;  // when a window held minimised was last looked at on the X server
};
// How long the desktop has to answer before it is asked again, how often it is asked, and how long a state
// other than the one asked must last before it counts as the desktop's own choice (a window manager may
// write an intermediate state, and the user may undo our change at once).
constexpr Uint32 kAnswerWait = 1000;
constexpr int kTries = 3;
constexpr Uint32 kSettle = 250;
// How often a window held minimised is looked at on the X server, in case no window manager holds it any more.
constexpr Uint32 kLookAgain = 250;
std::map<HWND, DesktopState> g_state;
// Windows to be shown the first time once they are painted whole.
std::set<HWND> g_waiting;
std::function<void(HWND)> g_presentHook;
// Files of one drop, from SDL_DROPBEGIN to SDL_DROPCOMPLETE: they reach the window as one drop.
bool g_dropping = false;
Uint32 g_dropWindow = 0;
std::vector<std::string> g_dropFiles;  // region and size each shaped window was cut to
bool g_started = false;

HWND WindowOf(Uint32 id) {
    for (auto& [h, w] : g_windows)
        if (SDL_GetWindowID(w) == id) return h;
    return nullptr;
}

void Present(HWND top, SDL_Window* sw) {
    // What is drawn so far: pending painting arrives later through the message loop.
    int w = 0, h = 0;
    std::vector<uint32_t> px = SurfacePixels(top, &w, &h);
    if (w <= 0 || h <= 0) return;
    if (SDL_IsShapedWindow(sw)) {
        // The window region cuts the window on the desktop: alpha 0 outside it.
        auto win = Get(top);
        HRGN rgn = win ? win->region : nullptr;
        auto& shaped = g_shapes[top];
        if (shaped.first != rgn || shaped.second.x != w || shaped.second.y != h) {
            SDL_Surface* mask =
                SDL_CreateRGBSurfaceWithFormatFrom(px.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_ARGB8888);
            SDL_WindowShapeMode mode{};
            mode.mode = ShapeModeBinarizeAlpha;
            mode.parameters.binarizationCutoff = 128;
            if (mask && SDL_SetWindowShape(sw, mask, &mode) == 0) shaped = {rgn, SDL_Point{w, h}};
            if (mask) SDL_FreeSurface(mask);
        }
    }
    SDL_Surface* s = SDL_GetWindowSurface(sw);
    if (!s) return;
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(px.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_ARGB8888);
    if (src) {
        SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
        SDL_BlitSurface(src, nullptr, s, nullptr);
        SDL_FreeSurface(src);
    }
    SDL_UpdateWindowSurface(sw);
    if (g_presentHook) g_presentHook(top);
}

// A top-level window with a caption gets the desktop's frame and title bar, so that the window
// manager lets the user move it; the others (the program's skinned face) stay bare.
bool Decorated(const Window& w) { return (w.style & WS_CAPTION) == WS_CAPTION && !(w.style & WS_CHILD) && !w.region; }

// What the window manager is told a window is. Tooltips and pop-ups never take the keyboard (nor does the
// window manager frame, stack or list them); a window with an owner is a dialog kept above its owner.
enum class Kind { Normal, Dialog, Tooltip, PopupMenu };
Kind KindOf(const Window& w) {
    if (w.exStyle & WS_EX_NOACTIVATE) return w.cls->name == TOOLTIPS_CLASSA ? Kind::Tooltip : Kind::PopupMenu;
    return w.owner ? Kind::Dialog : Kind::Normal;
}
bool TakesNoKeyboard(Kind kind) { return kind == Kind::Tooltip || kind == Kind::PopupMenu; }

// What the desktop's task bar and frame show of a window: its text, or for an untitled one its owner's.
std::string DesktopTitle(const Window& w) {
    std::string title = w.text;
    for (auto owner = Get(w.owner); title.empty() && owner; owner = Get(owner->owner)) title = owner->text;
    return title;
}

// The program's icon on the desktop: the window's class icon, else its owner's.
void GiveIcon(SDL_Window* sw, const Window& w) {
    HICON icon = w.cls->icon;
    for (auto owner = Get(w.owner); !icon && owner; owner = Get(owner->owner)) icon = owner->cls->icon;
    int cx = 0, cy = 0;
    std::vector<uint32_t> px = IconPixels(icon, &cx, &cy);
    if (px.empty()) return;
    if (SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(px.data(), cx, cy, 32, cx * 4, SDL_PIXELFORMAT_ARGB8888)) {
        SDL_SetWindowIcon(sw, s);
        SDL_FreeSurface(s);
    }
}

void AskPlace(HWND top, SDL_Point at) {
    auto& asked = g_asked[top];
    asked.push_back(at);
    if (asked.size() > 64) asked.pop_front();  // a desktop that never reports moves
}

SDL_Window* MakeWindow(HWND top, const Window& w, int cx, int cy) {
    const RECT r = w.rect;
    const Kind kind = KindOf(w);
    Uint32 flags = SDL_WINDOW_HIDDEN | (Decorated(w) ? 0 : SDL_WINDOW_BORDERLESS);
    if (kind == Kind::Tooltip) flags |= SDL_WINDOW_TOOLTIP | SDL_WINDOW_SKIP_TASKBAR;
    if (kind == Kind::PopupMenu) flags |= SDL_WINDOW_POPUP_MENU | SDL_WINDOW_SKIP_TASKBAR;
    // The type is read as the window is made.
    SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, kind == Kind::Dialog ? "_NET_WM_WINDOW_TYPE_DIALOG" : "");
    SDL_Window* sw = nullptr;
    if (w.region) {
        sw = SDL_CreateShapedWindow(DesktopTitle(w).c_str(), static_cast<unsigned>(std::max<LONG>(r.left, 0)),
                                    static_cast<unsigned>(std::max<LONG>(r.top, 0)), cx, cy, flags);
        g_shapes.erase(top);
    }
    if (!sw) sw = SDL_CreateWindow(DesktopTitle(w).c_str(), r.left, r.top, cx, cy, flags);
    SDL_SetHint(SDL_HINT_X11_WINDOW_TYPE, "");
    if (!sw) return nullptr;
    if (TakesNoKeyboard(kind)) x11::TakeNoInput(sw);
    else GiveIcon(sw, w);
    // Transient for its owner, so that the window manager keeps it above the owner.
    if (auto owner = g_windows.find(w.owner); kind == Kind::Dialog && owner != g_windows.end())
        SDL_SetWindowModalFor(sw, owner->second);
    return sw;
}

void Ask(SDL_Window* sw, DesktopState& st, bool minimized) {
    st.pending = true;
    st.asked = minimized;
    st.askedAt = SDL_GetTicks();
    st.otherwiseSince = 0;
    ++st.tries;
    st.serial = minimized ? x11::AskIconic(sw) : x11::AskNormal(sw);
}

// A request of its own, not one made again: the desktop has its tries anew.
void AskAnew(SDL_Window* sw, DesktopState& st, bool minimized) {
    st.tries = 0;
    Ask(sw, st, minimized);
}

// Asks the desktop for the state the window layer holds, at once or once the request out is answered.
void AskState(SDL_Window* sw, DesktopState& st, bool minimized) {
    if (st.minimized == minimized) return;
    st.minimized = minimized;
    if (!st.pending && !st.mapping) AskAnew(sw, st, minimized);
}

void AskMapped(SDL_Window* sw, DesktopState& st) {
    st.mapping = true;
    st.mapAskedAt = SDL_GetTicks();
    x11::AskMapped(sw);
}

// The desktop mapped the window: the toolkit hears it is shown (and, finding it mapped, does not wait), and the
// state the window layer holds is asked for.
void ShownByTheDesktop(SDL_Window* sw, DesktopState& st) {
    st.mapping = false;
    SDL_ShowWindow(sw);
    if (st.noKeyboard) x11::KeepFocusOff(sw, st.focusBefore);
    if (st.minimized) AskAnew(sw, st, true);
}

void WindowChanged(HWND top) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    auto w = Get(top);
    if (!w) return;
    bool visible = IsWindowVisible(top);
    auto it = g_windows.find(top);
    RECT r = w->rect;
    int cx = std::max<int>(1, r.right - r.left), cy = std::max<int>(1, r.bottom - r.top);
    if (it == g_windows.end() && !visible) return;
    if (it != g_windows.end() && w->region && !SDL_IsShapedWindow(it->second)) {
        // A region came after the window was made: only a window made for shaping can take one.
        SDL_DestroyWindow(it->second);
        g_windows.erase(it);
        g_state.erase(top);
        it = g_windows.end();
    }
    if (it == g_windows.end()) {
        SDL_Window* sw = MakeWindow(top, *w, cx, cy);
        if (!sw) return;
        static bool watching = false;
        if (!watching) watching = (x11::WatchTheScreen(sw), true);
        it = g_windows.emplace(top, sw).first;
        g_asked[top] = {SDL_Point{r.left, r.top}};
    }
    SDL_Window* sw = it->second;
    DesktopState& st = g_state[top];
    const bool bare = (SDL_GetWindowFlags(sw) & SDL_WINDOW_BORDERLESS) != 0;
    if (bare == Decorated(*w) && !SDL_IsShapedWindow(sw)) SDL_SetWindowBordered(sw, Decorated(*w) ? SDL_TRUE : SDL_FALSE);
    if (!visible) {
        if (st.mapping) x11::Withdraw(sw);  // the toolkit never heard it shown, so its hide does nothing
        SDL_HideWindow(sw);
        st = DesktopState{};
        g_waiting.erase(top);
        return;
    }
    int x, y, ow, oh;
    SDL_GetWindowPosition(sw, &x, &y);
    SDL_GetWindowSize(sw, &ow, &oh);
    if (x != r.left || y != r.top) {
        SDL_SetWindowPosition(sw, r.left, r.top);
        AskPlace(top, SDL_Point{r.left, r.top});
    }
    if (ow != cx || oh != cy) SDL_SetWindowSize(sw, cx, cy);
    if (const std::string title = DesktopTitle(*w); SDL_GetWindowTitle(sw) != title) SDL_SetWindowTitle(sw, title.c_str());
    // A topmost window asks the window manager to keep it above the others; with none there, the window keeps the
    // state itself for the one that comes.
    const bool above = (w->exStyle & WS_EX_TOPMOST) && !TakesNoKeyboard(KindOf(*w));
    if (above != ((SDL_GetWindowFlags(sw) & SDL_WINDOW_ALWAYS_ON_TOP) != 0)) {
        SDL_SetWindowAlwaysOnTop(sw, above ? SDL_TRUE : SDL_FALSE);
        if (!x11::WindowManagerRunning(sw)) x11::HoldState(sw, "_NET_WM_STATE_ABOVE", above);
    }
    if (!st.shown) {
        // Shown once painted whole, so that no half-painted window (a lone button over what lay below)
        // reaches the screen. Mapped once; after that only the window manager maps it again (from its
        // icon, say).
        if (PaintPending(top)) {
            g_waiting.insert(top);
            return;
        }
        g_waiting.erase(top);
        st.shown = true;
        st.noKeyboard = TakesNoKeyboard(KindOf(*w));
        st.focusBefore = st.noKeyboard ? x11::FocusWindow(sw) : 0;
        AskMapped(sw, st);
        // The map usually comes at once: wait a little, so that a window is on the screen when it is shown.
        const Uint32 asked = SDL_GetTicks();
        bool mapped = x11::Mapped(sw);
        while (!mapped && !SDL_TICKS_PASSED(SDL_GetTicks(), asked + kAnswerWait)) {
            SDL_Delay(5);
            mapped = x11::Mapped(sw);
        }
        if (mapped) ShownByTheDesktop(sw, st);
    }
    AskState(sw, st, IsIconic(top) != FALSE);
    g_dirty[top] = true;
}

void WindowGone(HWND top) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    auto it = g_windows.find(top);
    if (it == g_windows.end()) return;
    SDL_DestroyWindow(it->second);
    g_windows.erase(it);
    g_dirty.erase(top);
    g_shapes.erase(top);
    g_asked.erase(top);
    g_state.erase(top);
    g_waiting.erase(top);
}

// The desktop shows the window as `minimized` of its own choice (the user did it through the window manager):
// the window hears it as a system command.
void FollowTheDesktop(HWND h, DesktopState& st, bool minimized) {
    if (minimized == st.minimized) return;
    st.minimized = minimized;
    const auto it = g_windows.find(h);
    char line[96];
    snprintf(line, sizeof line, "Desktop: window 0x%lx %s by the desktop\n",
             it == g_windows.end() ? 0ul : x11::XWindowOf(it->second), minimized ? "minimised" : "shown");
    OutputDebugStringA(line);
    PostMessageA(h, WM_SYSCOMMAND, minimized ? SC_MINIMIZE : SC_RESTORE, 0);
}

// The request out is answered: the window layer's state is asked next if it changed meanwhile.
void Answered(SDL_Window* sw, DesktopState& st) {
    st.pending = false;
    if (st.asked != st.minimized) AskAnew(sw, st, st.minimized);
}

// The window manager changed the window's WM_STATE; `serial`: our last request the X server had taken then.
void DesktopStateChanged(HWND h, unsigned long serial) {
    auto it = g_windows.find(h);
    if (it == g_windows.end() || !IsWindowVisible(h)) return;  // the unmapping of a hidden window
    DesktopState& st = g_state[h];
    if (!st.shown || st.mapping || (st.pending && serial < st.serial)) return;
    const x11::WmState now = x11::StateOf(it->second);
    if (now == x11::WmState::Withdrawn) return;
    const bool minimized = now == x11::WmState::Iconic;
    if (!st.pending) {
        FollowTheDesktop(h, st, minimized);
    } else if (minimized == st.asked) {
        Answered(it->second, st);
    } else if (!st.otherwiseSince) {
        st.otherwiseSince = std::max<Uint32>(SDL_GetTicks(), 1);
    }
}

// Requests out that the desktop left unanswered: one it answered otherwise, and kept so, is its choice; one
// it did not answer is made again, and after a few tries the window is left as the desktop shows it.
void SettleRequests() {
    const Uint32 now = SDL_GetTicks();
    for (auto& [h, st] : g_state) {
        auto it = g_windows.find(h);
        if (it == g_windows.end()) continue;
        if (st.mapping) {
            // A map request the desktop dropped (a window manager that has just taken the screen may drop
            // several) is made again each second; one it took and holds back (a window it starts iconified) is not.
            if (x11::Mapped(it->second)) {
                ShownByTheDesktop(it->second, st);
            } else if (SDL_TICKS_PASSED(now, st.mapAskedAt + kAnswerWait) &&
                       x11::StateOf(it->second) == x11::WmState::Withdrawn) {
                AskMapped(it->second, st);
            }
            continue;
        }
        // A window held minimised that the X server shows with no window manager holding it (the one that iconified
        // it went, and the server gave it back) is shown: nothing else will ever say so.
        if (st.shown && st.minimized && !st.pending && SDL_TICKS_PASSED(now, st.lookedAt + kLookAgain)) {
            st.lookedAt = now;
            if (x11::ShownByTheServer(it->second)) {
                x11::ForgetTheWindowManager(it->second);
                FollowTheDesktop(h, st, false);
            }
        }
        if (!st.pending) continue;
        const bool chose = st.otherwiseSince && SDL_TICKS_PASSED(now, st.otherwiseSince + kSettle);
        if (!chose && !SDL_TICKS_PASSED(now, st.askedAt + kAnswerWait)) continue;
        const x11::WmState shows = x11::StateOf(it->second);
        const bool minimized = shows == x11::WmState::Iconic;
        if (shows != x11::WmState::Withdrawn && minimized == st.asked) {
            Answered(it->second, st);
        } else if (shows != x11::WmState::Withdrawn && minimized == st.minimized) {
            st.pending = false;  // unanswered, but the window shows as the window layer has it now
        } else if (!chose && st.tries < kTries) {
            Ask(it->second, st, st.minimized);
        } else {
            st.pending = false;
            if (shows != x11::WmState::Withdrawn) FollowTheDesktop(h, st, minimized);
        }
    }
}

// With no window manager the keyboard goes where the program puts it: to the window a click or the program
// activates (a dialog for the window it holds).
void FocusWithoutWindowManager(HWND top) {
    auto it = g_windows.find(ActivationFor(top));
    auto w = Get(it == g_windows.end() ? nullptr : it->first);
    if (w && IsWindowVisible(it->first) && !IsIconic(it->first) && !TakesNoKeyboard(KindOf(*w)) &&
        !x11::WindowManagerRunning(it->second))
        x11::GiveFocus(it->second);
}

void Activate(HWND top) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    auto it = g_windows.find(top);
    if (it != g_windows.end() && IsWindowVisible(top) && !IsIconic(top)) {
        SDL_RaiseWindow(it->second);
        FocusWithoutWindowManager(top);
    }
}

bool CanMinimize(HWND top) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    // A minimise that follows the desktop's own is taken even while its window manager is being replaced: the
    // desktop holds the window so.
    if (auto st = g_state.find(top); st != g_state.end() && st->second.minimized) return true;
    return g_windows.empty() || x11::WindowManagerRunning(g_windows.begin()->second);
}

bool ScreenArea(POINT near, RECT* whole, RECT* work) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    const SDL_Point p{near.x, near.y};
    const int display = std::max(0, SDL_GetPointDisplayIndex(&p));
    SDL_Rect all, usable;
    if (SDL_GetDisplayBounds(display, &all) != 0) return false;
    if (SDL_GetDisplayUsableBounds(display, &usable) != 0) usable = all;
    *whole = RECT{all.x, all.y, all.x + all.w, all.y + all.h};
    *work = RECT{usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
    // The toolkit keeps the screen's size from its start: a screen made smaller since holds only what it has now.
    int width = 0, height = 0;
    if (!g_windows.empty() && x11::ScreenSize(g_windows.begin()->second, &width, &height)) {
        for (RECT* r : {whole, work}) {
            r->right = std::max(r->left, std::min<LONG>(r->right, width));
            r->bottom = std::max(r->top, std::min<LONG>(r->bottom, height));
        }
    }
    return true;
}

int VirtualKey(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) return 'A' + (k - SDLK_a);
    if (k >= SDLK_0 && k <= SDLK_9) return '0' + (k - SDLK_0);
    switch (k) {
        case SDLK_RETURN: return VK_RETURN;
        case SDLK_ESCAPE: return VK_ESCAPE;
        case SDLK_TAB: return VK_TAB;
        case SDLK_BACKSPACE: return VK_BACK;
        case SDLK_SPACE: return VK_SPACE;
        case SDLK_DELETE: return VK_DELETE;
        case SDLK_LEFT: return VK_LEFT;
        case SDLK_RIGHT: return VK_RIGHT;
        case SDLK_UP: return VK_UP;
        case SDLK_DOWN: return VK_DOWN;
        case SDLK_HOME: return VK_HOME;
        case SDLK_END: return VK_END;
        case SDLK_INSERT: return VK_INSERT;
        case SDLK_PAGEUP: return VK_PRIOR;
        case SDLK_PAGEDOWN: return VK_NEXT;
        case SDLK_F1: return VK_F1;
        case SDLK_SEMICOLON: return VK_OEM_1;
        case SDLK_EQUALS: return VK_OEM_PLUS;
        case SDLK_COMMA: return VK_OEM_COMMA;
        case SDLK_MINUS: return VK_OEM_MINUS;
        case SDLK_PERIOD: return VK_OEM_PERIOD;
        case SDLK_SLASH: return VK_OEM_2;
        case SDLK_BACKQUOTE: return VK_OEM_3;
        case SDLK_LEFTBRACKET: return VK_OEM_4;
        case SDLK_BACKSLASH: return VK_OEM_5;
        case SDLK_RIGHTBRACKET: return VK_OEM_6;
        case SDLK_QUOTE: return VK_OEM_7;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT: return VK_SHIFT;
        case SDLK_LCTRL:
        case SDLK_RCTRL: return VK_CONTROL;
        case SDLK_LALT:
        case SDLK_RALT: return VK_MENU;
    }
    return 0;
}

void Flush() {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    // A window whose painting did not report itself (nothing drawn) is looked at again here.
    for (HWND h : std::vector<HWND>(g_waiting.begin(), g_waiting.end())) WindowChanged(h);
    auto dirty = g_dirty;
    g_dirty.clear();
    for (auto& [h, d] : dirty) {
        auto it = g_windows.find(h);
        if (d && it != g_windows.end() && IsWindowVisible(h) && !IsIconic(h)) Present(h, it->second);
    }
}

void Pump() {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    SDL_Event e;
    bool screenChanged = false;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_SYSWMEVENT: {
                screenChanged = screenChanged || x11::IsScreenChange(e.syswm.msg);
                unsigned long changed = 0, serial = 0;
                if (x11::IsStateChange(e.syswm.msg, &changed, &serial)) {
                    for (auto& [h, sw] : g_windows)
                        if (x11::XWindowOf(sw) == changed) {
                            DesktopStateChanged(h, serial);
                            break;
                        }
                }
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
            case SDL_MOUSEMOTION: {
                Uint32 id = e.type == SDL_MOUSEMOTION ? e.motion.windowID : e.button.windowID;
                HWND h = WindowOf(id);
                auto w = Get(h);
                if (!w) break;
                int x = e.type == SDL_MOUSEMOTION ? e.motion.x : e.button.x;
                int y = e.type == SDL_MOUSEMOTION ? e.motion.y : e.button.y;
                POINT p{w->rect.left + x, w->rect.top + y};
                UINT msg = WM_MOUSEMOVE;
                if (e.type != SDL_MOUSEMOTION) {
                    bool left = e.button.button == SDL_BUTTON_LEFT;
                    bool down = e.type == SDL_MOUSEBUTTONDOWN;
                    if (left)
                        msg = down ? (e.button.clicks == 2 ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP;
                    else if (e.button.button == SDL_BUTTON_RIGHT)
                        msg = down ? (e.button.clicks == 2 ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN) : WM_RBUTTONUP;
                    else
                        break;
                }
                if (e.type == SDL_MOUSEBUTTONDOWN) FocusWithoutWindowManager(h);
                WPARAM keys = 0;
                Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
                if (buttons & SDL_BUTTON_LMASK) keys |= MK_LBUTTON;
                if (buttons & SDL_BUTTON_RMASK) keys |= MK_RBUTTON;
                SDL_Keymod mods = SDL_GetModState();
                if (mods & KMOD_SHIFT) keys |= MK_SHIFT;
                if (mods & KMOD_CTRL) keys |= MK_CONTROL;
                ui::SendMouse(msg, p, keys);
                break;
            }
            case SDL_MOUSEWHEEL: {
                HWND h = WindowOf(e.wheel.windowID);
                auto w = Get(h);
                const int turn = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                if (!w || turn == 0) break;
                const POINT p{w->rect.left + e.wheel.mouseX, w->rect.top + e.wheel.mouseY};
                ui::SendMouse(WM_MOUSEWHEEL, p, MAKEWPARAM(0, static_cast<WORD>(turn * WHEEL_DELTA)));
                break;
            }
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                // The characters a key types come from the layout, as text input.
                if (int vk = VirtualKey(e.key.keysym.sym)) ui::SendKey(vk, e.type == SDL_KEYDOWN, true);
                break;
            case SDL_TEXTINPUT:
                ui::SendText(e.text.text);
                break;
            case SDL_DROPBEGIN:
                g_dropping = true;
                g_dropWindow = e.drop.windowID;
                g_dropFiles.clear();
                break;
            case SDL_DROPFILE:
                if (e.drop.file) g_dropFiles.push_back(e.drop.file);
                SDL_free(e.drop.file);
                if (g_dropping) break;
                g_dropWindow = e.drop.windowID;
                [[fallthrough]];  // a file without a drop around it goes alone
            case SDL_DROPCOMPLETE: {
                HWND h = WindowOf(g_dropWindow);
                if (!h && !g_windows.empty()) h = g_windows.begin()->first;
                if (h && !g_dropFiles.empty()) {
                    int mx = 0, my = 0;
                    SDL_GetMouseState(&mx, &my);
                    ui::DropFiles(h, g_dropFiles, POINT{mx, my});
                }
                g_dropping = false;
                g_dropFiles.clear();
                break;
            }
            case SDL_WINDOWEVENT: {
                HWND h = WindowOf(e.window.windowID);
                if (!h) break;
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: PostMessageA(h, WM_SYSCOMMAND, SC_CLOSE, 0); break;
                    case SDL_WINDOWEVENT_MOVED: {
                        // The window manager moved the window (the user dragged it, framed or not): the window
                        // takes the place it is shown at. Where it is now counts: the event's place may be one
                        // of our own older moves, or one the toolkit worked out from a frame since changed.
                        auto w = Get(h);
                        auto& asked = g_asked[h];
                        SDL_Point at{e.window.data1, e.window.data2};
                        x11::Position(g_windows[h], &at.x, &at.y);
                        const auto mine = std::find_if(asked.begin(), asked.end(),
                                                       [&](SDL_Point p) { return p.x == at.x && p.y == at.y; });
                        if (mine != asked.end()) {
                            asked.erase(asked.begin(), mine + 1);  // ours; those asked before it are past
                        } else if (w && (at.x != w->rect.left || at.y != w->rect.top)) {
                            asked.clear();
                            SetWindowPos(h, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                        }
                        g_dirty[h] = true;
                        break;
                    }
                    case SDL_WINDOWEVENT_MINIMIZED: break;  // whose choice it was, the WM_STATE tells
                    case SDL_WINDOWEVENT_LEAVE: PointerLeft(); break;
                    default:
                        // Exposed...: what was drawn before the window was mapped is lost.
                        g_dirty[h] = true;
                        break;
                }
                break;
            }
        }
    }
    if (screenChanged) KeepWindowsOnTheScreen();
    SettleRequests();
    Flush();
}

void ClipboardSet(const std::string& text) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    SDL_SetClipboardText(text.c_str());
}

// While a window holds the mouse capture, the desktop's mouse goes to it wherever it is. One taken for a button held
// down has it already (the X server grabs the mouse for the pressed window until the button is let go): a grab of
// ours then takes presses a second time when a click-to-focus window manager hands on the press it held, and a
// click acts twice.
void CaptureChanged(HWND top, bool pressed) {
    // No lock here: the window layer calls this holding its own.
    if (top && pressed) return;
    SDL_CaptureMouse(top ? SDL_TRUE : SDL_FALSE);
}

// The system's pointer shapes stand for the platform's cursors.
void CursorChanged(HCURSOR cursor) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    static std::map<SDL_SystemCursor, SDL_Cursor*> made;
    if (!cursor) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    SDL_SystemCursor shape = SDL_SYSTEM_CURSOR_ARROW;
    switch (reinterpret_cast<uintptr_t>(cursor)) {
        case 32513: shape = SDL_SYSTEM_CURSOR_IBEAM; break;
        case 32514: shape = SDL_SYSTEM_CURSOR_WAIT; break;
        case 32515: shape = SDL_SYSTEM_CURSOR_CROSSHAIR; break;
        case 32649: shape = SDL_SYSTEM_CURSOR_HAND; break;
        case 32650: shape = SDL_SYSTEM_CURSOR_WAITARROW; break;
    }
    SDL_Cursor*& c = made[shape];
    if (!c) c = SDL_CreateSystemCursor(shape);
    if (c) SDL_SetCursor(c);
    SDL_ShowCursor(SDL_ENABLE);
}

bool CursorPos(POINT* p) {
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    *p = POINT{x, y};
    return true;
}

bool ClipboardGet(std::string* text) {
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    if (!SDL_HasClipboardText()) return false;
    char* t = SDL_GetClipboardText();
    if (!t) return false;
    *text = t;
    SDL_free(t);
    return true;
}

}  // namespace

void StartDisplay() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* mode = getenv("MIVO_UI");
        if (mode && strcmp(mode, "headless") == 0) return;
        if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) return;
        // The surfaces go straight to the window system (no GPU texture in between).
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // A click that activates a window is a click too, as on the platform.
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return;  // no display: stay headless
        // The X events of the screen (its size, its work area) come through as the toolkit's system events.
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        // The toolkit's own requests (a focus given as a window maps) can fail by the window manager's timing.
        x11::KeepTimingErrorsFromEndingTheProgram();
        x11::MakeTheDecorationHintsKnown();
        SDL_StartTextInput();
        g_started = true;
        Backend& b = GetBackend();
        b.windowChanged = WindowChanged;
        b.windowDestroyed = WindowGone;
        b.clipboardSet = ClipboardSet;
        b.clipboardGet = ClipboardGet;
        b.pump = Pump;
        b.flush = Flush;
        b.cursorPos = CursorPos;
        b.captureChanged = CaptureChanged;
        b.cursorChanged = CursorChanged;
        b.activate = Activate;
        b.canMinimize = CanMinimize;
        b.screenArea = ScreenArea;
    });
}

}  // namespace ui::detail

void ui::SetPresentHook(std::function<void(HWND)> hook) {
    std::lock_guard<std::recursive_mutex> g(ui::detail::g_mutex);
    ui::detail::g_presentHook = std::move(hook);
}

unsigned long ui::DesktopWindow(HWND top) {
    std::lock_guard<std::recursive_mutex> g(ui::detail::g_mutex);
    auto it = ui::detail::g_windows.find(top);
    return it == ui::detail::g_windows.end() ? 0 : ui::detail::x11::XWindowOf(it->second);
}
