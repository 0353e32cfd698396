/*
 * Works on the X11 windows behind SDL windows: reads and changes their state, mapping and focus,
 * and recognises related X events. The functions that take an SDL window first call Info for the
 * display and X window, and fall back to a fixed answer or do nothing when there is none. The Ask
 * functions only send requests; AskIconic and AskNormal return a serial that can be compared with
 * the one IsStateChange reports. Xlib's error handler is shared by the whole process: one lasting
 * handler filters timing errors, while CheckWindow, KeepFocusOff and GiveFocus swap in a silent
 * one briefly, between two XSync calls.
 */
#include "platform/ui/x11_desktop.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// The platform's debug output (its header cannot come beside X's: both name a BOOL).
void OutputDebugStringA(const char* text);

namespace ui::detail::x11 {

namespace {

// SDL needs the version filled in before the query. The subsystem is tested before `info.x11` is
// read because that is one member of a union. After false, the contents of `info` must not be
// used.
bool Info(SDL_Window* window, SDL_SysWMinfo* info) {
    if (!window) return false;
    SDL_VERSION(&info->version);
    return SDL_GetWindowWMInfo(window, info) && info->subsystem == SDL_SYSWM_X11 && info->info.x11.display;
}

// A window of another client may go at any moment: its errors are expected, not fatal.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// The window a window's _NET_SUPPORTING_WM_CHECK names (None when it names none, or is gone).
::Window CheckWindow(Display* d, ::Window w, Atom check) {
    // Flushes out the errors of earlier requests, so that they reach the handler they belong to
    // and are not swallowed by the silent one.
    XSync(d, False);
    auto old = XSetErrorHandler(IgnoreErrors);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ::Window named = None;
    // Xlib hands out format 32 items as longs, 8 bytes each on 64-bit Linux, which is why the
    // value is read through unsigned long and not a 32-bit type.
    if (XGetWindowProperty(d, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && type == XA_WINDOW && format == 32 && count == 1)
        named = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    // Errors still on their way must arrive before the old handler returns.
    XSync(d, False);
    XSetErrorHandler(old);
    return named;
}

// The handler that was in force before KeepTimingErrors; it receives the errors that are not a
// matter of timing.
XErrorHandler g_nextHandler = nullptr;

// The requests whose failure the desktop's timing, not the program, decides: the error and the request's name.
const char* TimingError(const XErrorEvent& e) {
    // BadWindow is excused for every request listed below, BadMatch only for focus and stacking. A
    // null result means the error is a real one and goes on to the next handler.
    const bool gone = e.error_code == BadWindow;
    switch (e.request_code) {
        // Focus given to a window that is mapped but not yet viewable (its frame is still to come), or went.
        case X_SetInputFocus: return gone || e.error_code == BadMatch ? "X_SetInputFocus" : nullptr;
        // Stacking beside a window that the window manager has since reparented (no longer a sibling), or that went.
        case X_ConfigureWindow: return gone || e.error_code == BadMatch ? "X_ConfigureWindow" : nullptr;
        case X_CirculateWindow: return gone ? "X_CirculateWindow" : nullptr;
        // Properties and events of a window that went meanwhile (another client's, or one the desktop destroyed).
        case X_ChangeProperty: return gone ? "X_ChangeProperty" : nullptr;
        case X_DeleteProperty: return gone ? "X_DeleteProperty" : nullptr;
        case X_GetProperty: return gone ? "X_GetProperty" : nullptr;
        case X_SendEvent: return gone ? "X_SendEvent" : nullptr;
        case X_GetWindowAttributes: return gone ? "X_GetWindowAttributes" : nullptr;
        case X_TranslateCoords: return gone ? "X_TranslateCoords" : nullptr;
        default: return nullptr;
    }
}

// Runs inside Xlib's error handling, so it must not send X requests on this display. Returning is
// what lets the program go on; Xlib ignores the value. Xlib's default handler, if that is the next
// one, prints the error and exits.
int KeepTimingErrors(Display* display, XErrorEvent* e) {
    if (const char* request = TimingError(*e)) {
        char line[160];
        snprintf(line, sizeof line, "X error ignored: %s of request %d (%s) for window 0x%lx, serial %lu\n",
                 e->error_code == BadMatch ? "BadMatch" : "BadWindow", e->request_code, request, e->resourceid,
                 e->serial);
        OutputDebugStringA(line);
        return 0;
    }
    return g_nextHandler ? g_nextHandler(display, e) : 0;
}

}  // namespace

void KeepTimingErrorsFromEndingTheProgram() {
    static std::once_flag once;
    std::call_once(once, [] {
        const XErrorHandler before = XSetErrorHandler(KeepTimingErrors);
        // Chaining to itself would recurse without end, so its own address is never stored.
        if (before != KeepTimingErrors) g_nextHandler = before;
    });
}

void WatchTheScreen(SDL_Window* any) {
    SDL_SysWMinfo info;
    if (!Info(any, &info)) return;
    Display* d = info.info.x11.display;
    const ::Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, root, &a)) return;
    // XSelectInput replaces this connection's whole mask for the window. Without the existing mask
    // OR-ed in, events already selected on the root window through the same connection would stop.
    // The two added masks bring the events that IsScreenChange looks for.
    XSelectInput(d, root, a.your_event_mask | StructureNotifyMask | PropertyChangeMask);
    XFlush(d);
}

// `message` must be null or point to an SDL_SysWMmsg. Two events count: the root window being
// reconfigured, and a change of its _NET_WORKAREA property.
bool IsScreenChange(const void* message) {
    const auto* m = static_cast<const SDL_SysWMmsg*>(message);
    if (!m || m->subsystem != SDL_SYSWM_X11) return false;
    const XEvent& e = m->msg.x11.event;
    if (e.type == ConfigureNotify) return e.xconfigure.window == DefaultRootWindow(e.xconfigure.display);
    if (e.type != PropertyNotify || e.xproperty.window != DefaultRootWindow(e.xproperty.display)) return false;
    // True looks the atom up without creating it. If nobody has made it the result is None, which
    // no property event carries, so the comparison fails as it should.
    return e.xproperty.atom == XInternAtom(e.xproperty.display, "_NET_WORKAREA", True);
}

// Withdrawn is also the answer when there is no X11 window, when WM_STATE is absent or malformed,
// and for a value other than normal or iconic.
WmState StateOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!Info(window, &info)) return WmState::Withdrawn;
    Display* d = info.info.x11.display;
    const Atom wmState = XInternAtom(d, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    WmState state = WmState::Withdrawn;
    if (XGetWindowProperty(d, info.info.x11.window, wmState, 0, 2, False, wmState, &type, &format, &count, &after,
                           &data) == Success &&
        type == wmState && format == 32 && count >= 1) {
        const long value = reinterpret_cast<const long*>(data)[0];
        state = value == NormalState ? WmState::Normal : value == IconicState ? WmState::Iconic : WmState::Withdrawn;
    }
    if (data) XFree(data);
    return state;
}

namespace {

// A client message about `window` to the window manager (sent to the root window, as the ICCCM and EWMH ask).
void TellTheWindowManager(Display* d, ::Window window, const char* type, long first, long second = 0) {
    // Zeroing the event leaves the unused data items at 0.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, type, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = first;
    e.xclient.data.l[1] = second;
    // With these masks the event goes to the clients that selected them on the root window, the
    // window manager among them. It is a request only: nothing here tells whether it was honoured.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

}  // namespace

unsigned long AskIconic(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!Info(window, &info)) return 0;
    Display* d = info.info.x11.display;
    // Taken before anything is sent. An event with a lower serial was therefore produced before
    // the server reached this request and cannot be its effect.
    const unsigned long serial = XNextRequest(d);
    TellTheWindowManager(d, info.info.x11.window, "WM_CHANGE_STATE", IconicState);
    XFlush(d);
    return serial;
}

// The serial is taken before both the mapping and the activation, so it bounds the effects of
// either. 0 means there is no X11 window and nothing was asked.
unsigned long AskNormal(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!Info(window, &info)) return 0;
    Display* d = info.info.x11.display;
    // Mapping an iconic window is the request to show it again; the activation (asked by the application, 1)
    // brings it forward as well.
    const unsigned long serial = XNextRequest(d);
    XMapRaised(d, info.info.x11.window);
    TellTheWindowManager(d, info.info.x11.window, "_NET_ACTIVE_WINDOW", 1, CurrentTime);
    XFlush(d);
    return serial;
}

// Maps and raises like AskNormal, but sends no activation message and returns no serial to wait
// for.
void AskMapped(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!Info(window, &info)) return;
    XMapRaised(info.info.x11.display, info.info.x11.window);
    XFlush(info.info.x11.display);
}

// In doubt the window counts as mapped: with no X11 window, or when its attributes cannot be read.
// A mapped window inside an unmapped parent (IsUnviewable) counts as mapped too.
bool Mapped(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!Info(window, &info)) return true;
    XWindowAttributes a;
    return !XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &a) || a.map_state != IsUnmapped;
}

void Withdraw(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!Info(window, &info)) return;
    Display* d = info.info.x11.display;
    // Besides unmapping, this sends a synthetic UnmapNotify to the root window. An iconic window
    // may already be unmapped, and then the plain unmap alone would produce no event for the
    // window manager.
    XWithdrawWindow(d, info.info.x11.window, DefaultScreen(d));
    XFlush(d);
}

// Reports a WM_STATE change of whichever window it concerns, so the caller must compare `window`,
// for instance with XWindowOf. Both outputs are written only when the result is true.
bool IsStateChange(const void* message, unsigned long* window, unsigned long* serial) {
    const auto* m = static_cast<const SDL_SysWMmsg*>(message);
    if (!m || m->subsystem != SDL_SYSWM_X11) return false;
    const XEvent& e = m->msg.x11.event;
    if (e.type != PropertyNotify || e.xproperty.atom != XInternAtom(e.xproperty.display, "WM_STATE", True))
        return false;
    *window = e.xproperty.window;
    *serial = e.xproperty.serial;
    return true;
}

bool ScreenSize(SDL_Window* any, int* width, int* height) {
    SDL_SysWMinfo info;
    if (!Info(any, &info)) return false;
    Display* d = info.info.x11.display;
    ::Window root = None;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    // Asks the server for the root window's present size; the screen size Xlib stores on
    // connecting can be out of date after a mode change.
    if (!XGetGeometry(d, DefaultRootWindow(d), &root, &x, &y, &w, &h, &border, &depth)) return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

// Answers true when it cannot tell, that is without an X11 window or its attributes.
bool WindowManagerRunning(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!Info(window, &info)) return true;
    Display* d = info.info.x11.display;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, info.info.x11.window, &a)) return true;
    // A window manager names its check window on the root window, and the check window names itself
    // (_NET_SUPPORTING_WM_CHECK); some also own the selection WM_S<screen> (ICCCM).
    const ::Window root = RootWindowOfScreen(a.screen);
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const ::Window announced = CheckWindow(d, root, check);
    // The root property can outlive the window manager that set it. The window it names must then
    // exist and name itself: a vanished window yields None, and an id since reused for another
    // window does not point to itself.
    if (announced != None && CheckWindow(d, announced, check) == announced) return true;
    // Screen 0 gives "WM_S0".
    const std::string name = "WM_S" + std::to_string(XScreenNumberOfScreen(a.screen));
    return XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != None;
}

// Viewable alone is not enough. The window must also be a direct child of the root window, or no
// window manager may be running; a viewable window inside a window manager's frame gives false.
bool ShownByTheServer(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!Info(window, &info)) return false;
    Display* d = info.info.x11.display;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, info.info.x11.window, &a) || a.map_state != IsViewable) return false;
    ::Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    const bool onRoot = XQueryTree(d, info.info.x11.window, &root, &parent, &children, &count) && parent == root;
    // Xlib allocates the child list even though only the parent is wanted here.
    if (children) XFree(children);
    return onRoot || !WindowManagerRunning(window);
}

namespace {

// The window's _NET_WM_STATE, as a list of atoms.
std::vector<Atom> NetStates(Display* d, ::Window w) {
    std::vector<Atom> out;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads at most 64 atoms. A missing property, a wrong type or a failed request gives an empty
    // list.
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data && type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const unsigned long*>(data);
        out.assign(atoms, atoms + count);
    }
    if (data) XFree(data);
    return out;
}

void SetNetState(Display* d, ::Window w, Atom state, bool on) {
    std::vector<Atom> states = NetStates(d, w);
    const bool there = std::find(states.begin(), states.end(), state) != states.end();
    // Nothing is written when the state is already as wanted, which avoids a needless
    // PropertyNotify.
    if (there == on) return;
    if (on)
        states.push_back(state);
    else
        states.erase(std::remove(states.begin(), states.end(), state), states.end());
    // For format 32 XChangeProperty expects an array of longs, whatever their size in memory.
    std::vector<unsigned long> values(states.begin(), states.end());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
}

}  // namespace

// Removes the marks of a window manager from the window: StateOf then answers Withdrawn, and the
// hidden state is taken out while other _NET_WM_STATE entries stay.
void ForgetTheWindowManager(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!Info(window, &info)) return;
    Display* d = info.info.x11.display;
    XDeleteProperty(d, info.info.x11.window, XInternAtom(d, "WM_STATE", False));
    SetNetState(d, info.info.x11.window, XInternAtom(d, "_NET_WM_STATE_HIDDEN", False), false);
    XFlush(d);
}

// `state` is an atom name such as "_NET_WM_STATE_HIDDEN". The property is edited directly, with no
// message to the window manager.
void HoldState(SDL_Window* window, const char* state, bool on) {
    SDL_SysWMinfo info;
    if (!Info(window, &info)) return;
    Display* d = info.info.x11.display;
    SetNetState(d, info.info.x11.window, XInternAtom(d, state, False), on);
    XFlush(d);
}

void MakeTheDecorationHintsKnown() {
    // Uses a connection of its own, so no SDL window is needed. Atoms belong to the server, so
    // other connections can then find this one even with a look-up that does not create it.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    XInternAtom(d, "_MOTIF_WM_HINTS", False);  // atoms stay for the server's life
    XCloseDisplay(d);
}

void TakeNoInput(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!Info(window, &info)) return;
    Display* d = info.info.x11.display;
    XWMHints* hints = XGetWMHints(d, info.info.x11.window);
    XWMHints fresh{};
    // XGetWMHints returns null when the window has no hints. A zeroed local then takes their
    // place, and only the block Xlib allocated is freed below.
    XWMHints* h = hints ? hints : &fresh;
    // The flag marks `input` as valid; the other hints are written back as they were.
    h->flags |= InputHint;
    h->input = False;
    XSetWMHints(d, info.info.x11.window, h);
    if (hints) XFree(hints);
    XFlush(d);
}

unsigned long FocusWindow(SDL_Window* any) {
    SDL_SysWMinfo info;
    if (!Info(any, &info)) return 0;
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(info.info.x11.display, &focus, &revert);
    // None is 0 as well, so 0 covers both cases without a particular focus window. KeepFocusOff
    // accepts that 0 as `previous`.
    return focus == PointerRoot ? 0 : focus;
}

void KeepFocusOff(SDL_Window* shown, unsigned long previous) {
    SDL_SysWMinfo info;
    if (!Info(shown, &info)) return;
    Display* d = info.info.x11.display;
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // Focus that is already elsewhere is left alone.
    if (focus != info.info.x11.window) return;
    // Without a window manager the toolkit focuses every window it maps: give the focus back, to a window
    // that is still there to take it.
    XSync(d, False);
    auto old = XSetErrorHandler(IgnoreErrors);
    XWindowAttributes a;
    // The previous window can still vanish between this test and the focus request, so the silent
    // handler stays in place for both.
    if (previous && XGetWindowAttributes(d, previous, &a) && a.map_state == IsViewable)
        XSetInputFocus(d, previous, RevertToParent, CurrentTime);
    else
        XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
    // XSetInputFocus has no reply; without this sync its error could arrive after the old handler
    // is back.
    XSync(d, False);
    XSetErrorHandler(old);
}

void GiveFocus(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!Info(window, &info)) return;
    Display* d = info.info.x11.display;
    // The window may not be viewable (yet, or any more): its error is no fault of ours.
    XSync(d, False);
    auto old = XSetErrorHandler(IgnoreErrors);
    // If the request fails, the focus stays where it was. If the window later stops being
    // viewable, the focus reverts to PointerRoot.
    XSetInputFocus(d, info.info.x11.window, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    XSetErrorHandler(old);
}

bool Position(SDL_Window* window, int* x, int* y) {
    SDL_SysWMinfo info;
    if (!Info(window, &info)) return false;
    Display* d = info.info.x11.display;
    ::Window child = None;
    // Translates the window's own corner (0,0) to root coordinates. XGetGeometry would give a
    // position relative to the parent, which may be a window manager's frame.
    return XTranslateCoordinates(d, info.info.x11.window, DefaultRootWindow(d), 0, 0, x, y, &child) != 0;
}

// 0 stands for no X11 window; it is not a valid window id.
unsigned long XWindowOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    return Info(window, &info) ? info.info.x11.window : 0;
}

}  // namespace ui::detail::x11
