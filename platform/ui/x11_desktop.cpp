#include "platform/ui/x11_desktop.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace ui::detail::x11 {

namespace {

bool Info(SDL_Window* window, SDL_SysWMinfo* info) {
    if (!window) return false;
    SDL_VERSION(&info->version);
    return SDL_GetWindowWMInfo(window, info) && info->subsystem == SDL_SYSWM_X11 && info->info.x11.display;
}

// A window of another client may go at any moment: its errors are expected, not fatal.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// The window a window's _NET_SUPPORTING_WM_CHECK names (None when it names none, or is gone).
::Window CheckWindow(Display* d, ::Window w, Atom check) {
    XSync(d, False);
    auto old = XSetErrorHandler(IgnoreErrors);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ::Window named = None;
    if (XGetWindowProperty(d, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && type == XA_WINDOW && format == 32 && count == 1)
        named = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    XSync(d, False);
    XSetErrorHandler(old);
    return named;
}

}  // namespace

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
    if (announced != None && CheckWindow(d, announced, check) == announced) return true;
    const std::string name = "WM_S" + std::to_string(XScreenNumberOfScreen(a.screen));
    return XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != None;
}

void TakeNoInput(SDL_Window* window) {
    SDL_SysWMinfo info;
    if (!Info(window, &info)) return;
    Display* d = info.info.x11.display;
    XWMHints* hints = XGetWMHints(d, info.info.x11.window);
    XWMHints fresh{};
    XWMHints* h = hints ? hints : &fresh;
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
    return focus == PointerRoot ? 0 : focus;
}

void KeepFocusOff(SDL_Window* shown, unsigned long previous) {
    SDL_SysWMinfo info;
    if (!Info(shown, &info)) return;
    Display* d = info.info.x11.display;
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus != info.info.x11.window) return;
    // Without a window manager the toolkit focuses every window it maps: give the focus back, to a window
    // that is still there to take it.
    XSync(d, False);
    auto old = XSetErrorHandler(IgnoreErrors);
    XWindowAttributes a;
    if (previous && XGetWindowAttributes(d, previous, &a) && a.map_state == IsViewable)
        XSetInputFocus(d, previous, RevertToParent, CurrentTime);
    else
        XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    XSetErrorHandler(old);
}

bool Position(SDL_Window* window, int* x, int* y) {
    SDL_SysWMinfo info;
    if (!Info(window, &info)) return false;
    Display* d = info.info.x11.display;
    ::Window child = None;
    return XTranslateCoordinates(d, info.info.x11.window, DefaultRootWindow(d), 0, 0, x, y, &child) != 0;
}

unsigned long XWindowOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    return Info(window, &info) ? info.info.x11.window : 0;
}

}  // namespace ui::detail::x11
