#include "platform/ui/tests/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11 {

namespace {

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// One connection per question, with errors of windows gone meanwhile ignored.
struct Connection {
    Display* d = XOpenDisplay(nullptr);
    XErrorHandler old = XSetErrorHandler(IgnoreErrors);
    ~Connection() {
        if (d) XCloseDisplay(d);
        XSetErrorHandler(old);
    }
};

std::vector<unsigned long> Longs(Display* d, ::Window w, const char* property, Atom type) {
    std::vector<unsigned long> out;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1024, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data && format == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        out.assign(values, values + count);
    }
    if (data) XFree(data);
    return out;
}

std::vector<std::string> AtomNames(Display* d, const std::vector<unsigned long>& atoms) {
    std::vector<std::string> out;
    for (unsigned long a : atoms) {
        char* name = XGetAtomName(d, a);
        out.push_back(name ? name : "?");
        if (name) XFree(name);
    }
    return out;
}

}  // namespace

WindowFacts Facts(unsigned long window) {
    WindowFacts f;
    Connection c;
    if (!c.d || !window) return f;
    XWindowAttributes a;
    if (!XGetWindowAttributes(c.d, window, &a)) return f;
    f.exists = true;
    f.viewable = a.map_state == IsViewable;
    f.overrideRedirect = a.override_redirect;
    const auto state = Longs(c.d, window, "WM_STATE", XInternAtom(c.d, "WM_STATE", False));
    if (!state.empty()) f.wmState = static_cast<long>(state[0]);
    f.types = AtomNames(c.d, Longs(c.d, window, "_NET_WM_WINDOW_TYPE", XA_ATOM));
    f.states = AtomNames(c.d, Longs(c.d, window, "_NET_WM_STATE", XA_ATOM));
    ::Window owner = 0;
    if (XGetTransientForHint(c.d, window, &owner)) f.transientFor = owner;
    const auto icon = Longs(c.d, window, "_NET_WM_ICON", XA_CARDINAL);
    if (icon.size() >= 2) f.iconSize = std::to_string(icon[0]) + "x" + std::to_string(icon[1]);
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(c.d, window, XInternAtom(c.d, "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(c.d, "UTF8_STRING", False), &type, &format, &count, &after, &data) == Success &&
            data && format == 8)
            f.name.assign(reinterpret_cast<char*>(data), count);
        if (data) XFree(data);
    }
    if (XWMHints* h = XGetWMHints(c.d, window)) {
        if (h->flags & InputHint) f.input = h->input ? 1 : 0;
        XFree(h);
    }
    return f;
}

unsigned long KeyboardFocus() {
    Connection c;
    if (!c.d) return 0;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(c.d, &focus, &revert);
    return focus == PointerRoot ? 0 : focus;
}

std::vector<unsigned long> Stacking() {
    Connection c;
    if (!c.d) return {};
    return Longs(c.d, DefaultRootWindow(c.d), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
}

bool WindowManagerRunning() {
    Connection c;
    if (!c.d) return false;
    // The check window the root window names names itself (_NET_SUPPORTING_WM_CHECK).
    const auto check = Longs(c.d, DefaultRootWindow(c.d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return check.size() == 1 && Longs(c.d, check[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) == check;
}

ScreenBox Outline(unsigned long window) {
    ScreenBox o;
    Connection c;
    XWindowAttributes a;
    if (!c.d || !window || !XGetWindowAttributes(c.d, window, &a)) return o;
    ::Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(c.d, window, DefaultRootWindow(c.d), 0, 0, &x, &y, &child);
    o.x = x;
    o.y = y;
    // The frame the window manager put around it: left, right, top, bottom.
    auto frame = Longs(c.d, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    frame.resize(4, 0);
    o.left = x - static_cast<int>(frame[0]);
    o.top = y - static_cast<int>(frame[2]);
    o.right = x + a.width + static_cast<int>(frame[1]);
    o.bottom = y + a.height + static_cast<int>(frame[3]);
    return o;
}

}  // namespace x11
