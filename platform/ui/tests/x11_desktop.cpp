/*
 * Asks the X server about windows, focus, stacking and work area, and brings about conditions for
 * display tests: failing requests, reserved screen edges, a slow window manager. The queries open
 * a Connection for one call, read list properties through Longs, and return plain values, with
 * defaults when the display cannot be opened. Watch and the panel of ReserveScreenEdges keep their
 * connections open between calls, since their event selection and window live only that long.
 * RunLateFrameManager loops in the calling process and returns only when it cannot start.
 */
#include "platform/ui/tests/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <map>

namespace x11 {

namespace {

// Xlib's default error handler ends the process; returning from this one lets the failed call
// report its failure instead.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// One connection per question, with errors of windows gone meanwhile ignored.
struct Connection {
    Display* d = XOpenDisplay(nullptr);
    XErrorHandler old = XSetErrorHandler(IgnoreErrors);
    ~Connection() {
        // Closing the display brings in the errors still outstanding, so the process-wide handler
        // is put back only after it.
        if (d) XCloseDisplay(d);
        XSetErrorHandler(old);
    }
};

// Reads a list of 32-bit items, at most 1024 of them. A missing property, one of another type and
// a failed request all give an empty vector.
std::vector<unsigned long> Longs(Display* d, ::Window w, const char* property, Atom type) {
    std::vector<unsigned long> out;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1024, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data && format == 32) {
        // Xlib hands 32-bit items over as an array of C long, even where long has 64 bits, so a
        // cast to a 32-bit type would misread them.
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
    // The list starts with the width and height, then the pixels, so these two are there even when
    // a large picture is cut at 1024 items.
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

Watch::Watch(unsigned long window) : window_(window) {
    Display* d = XOpenDisplay(nullptr);
    display_ = d;
    if (!d) return;
    // Event masks are kept per connection, so this selection leaves the one of the window's own
    // program alone.
    XSelectInput(d, window, StructureNotifyMask | PropertyChangeMask);
    XSync(d, False);  // watched from here on
}

Watch::~Watch() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

// Takes the events that have come so far without waiting for more. A hit is kept in acted_, so
// once true the answer stays true.
bool Watch::Acted() {
    auto* d = static_cast<Display*>(display_);
    if (!d) return false;
    const Atom wmState = XInternAtom(d, "WM_STATE", False);
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify && e.xmap.window == window_) acted_ = true;
        if (e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == wmState) acted_ = true;
    }
    return acted_;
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
    // A property left behind by a manager that ended names a window that is gone or no longer
    // names itself; the second read then comes back empty or different.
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
    // Without extents the four zeros make the box the window itself. A 300x200 window at (100,
    // 100) with extents 2, 2, 20, 2 gets left 98, top 80, right 402 and bottom 302.
    frame.resize(4, 0);
    o.left = x - static_cast<int>(frame[0]);
    o.top = y - static_cast<int>(frame[2]);
    o.right = x + a.width + static_cast<int>(frame[1]);
    o.bottom = y + a.height + static_cast<int>(frame[3]);
    return o;
}

bool MakeTimingErrors() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const ::Window root = DefaultRootWindow(d);
    const ::Window unmapped = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
    // The window was created but never mapped, so it cannot take the focus; the XSync brings the
    // error in before the next requests.
    XSetInputFocus(d, unmapped, RevertToParent, CurrentTime);
    XSync(d, False);
    // A child of `unmapped` is no sibling of a top-level window.
    const ::Window top = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
    const ::Window child = XCreateSimpleWindow(d, unmapped, 0, 0, 5, 5, 0, 0, 0);
    XWindowChanges above{};
    above.sibling = child;
    above.stack_mode = Above;
    XConfigureWindow(d, top, CWSibling | CWStackMode, &above);
    XSync(d, False);
    const ::Window gone = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d, gone);
    const unsigned char value[] = "x";
    XChangeProperty(d, gone, XA_WM_NAME, XA_STRING, 8, PropModeReplace, value, 1);
    XSync(d, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, gone, XA_WM_NAME, 0, 16, False, XA_STRING, &type, &format, &count, &after, &data);
    if (data) XFree(data);
    XCloseDisplay(d);
    return true;
}

void MakeAProgramError() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    XFreePixmap(d, 0x7FFFFF);
    XSync(d, False);
    XCloseDisplay(d);
}

void ReserveScreenEdges(int right, int bottom) {
    static Display* d = nullptr;  // the panel lives as long as its connection
    // The old panel goes with its connection, so a call replaces the reservation instead of adding
    // to it.
    if (d) {
        XCloseDisplay(d);
        d = nullptr;
    }
    if (right <= 0 && bottom <= 0) return;
    d = XOpenDisplay(nullptr);
    if (!d) return;
    const ::Window root = DefaultRootWindow(d);
    const int width = DisplayWidth(d, DefaultScreen(d)), height = DisplayHeight(d, DefaultScreen(d));
    // The panel is a single pixel in the bottom right corner; the reservation comes from the strut
    // properties, set before the map request so that the window manager finds them when it takes
    // the window in.
    const ::Window panel = XCreateSimpleWindow(d, root, width - 1, height - 1, 1, 1, 0, 0, 0);
    const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(d, panel, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dock), 1);
    // left, right, top, bottom, then the partial form's start and end of each edge.
    const long strut[12] = {0, right, 0, bottom, 0, 0, 0, height - 1, 0, 0, 0, width - 1};
    // Format 32 takes an array of long. For right 40 and bottom 30 on a 1920x1080 screen, strut
    // holds 0, 40, 0, 30, 0, 0, 0, 1079, 0, 0, 0, 1919; this property takes the first four.
    XChangeProperty(d, panel, XInternAtom(d, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strut), 4);
    XChangeProperty(d, panel, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strut), 12);
    XMapWindow(d, panel);
    XSync(d, False);
}

bool AnnouncedWorkArea(int* x, int* y, int* width, int* height) {
    Connection c;
    if (!c.d) return false;
    const auto area = Longs(c.d, DefaultRootWindow(c.d), "_NET_WORKAREA", XA_CARDINAL);
    // The property holds four numbers per desktop, of which the first desktop's are taken. The
    // outputs stay untouched when the answer is false.
    if (area.size() < 4) return false;
    *x = static_cast<int>(area[0]);
    *y = static_cast<int>(area[1]);
    *width = static_cast<int>(area[2]);
    *height = static_cast<int>(area[3]);
    return true;
}

bool RunLateFrameManager(int delayMs, const std::string& readyMark, int firstMapsDropped) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const ::Window root = DefaultRootWindow(d);
    // Only one client may redirect the root's children: a second window manager is refused.
    static bool refused = false;
    // Static because a handler without captures cannot reach a local variable, and cleared here
    // because it keeps its value from an earlier call.
    refused = false;
    XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent* e) {
        if (e->request_code == 2 /* X_ChangeWindowAttributes */ && e->error_code == BadAccess) refused = true;
        return 0;
    });
    XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask);
    // A refusal arrives as an error, so refused tells something only after this round trip.
    XSync(d, False);
    if (refused) {
        XSetErrorHandler(old);
        XCloseDisplay(d);
        return false;
    }
    // Written only once the redirect is held, so that a process waiting for the mark has its map
    // requests sent here.
    if (FILE* f = fopen(readyMark.c_str(), "w")) fclose(f);
    using Clock = std::chrono::steady_clock;
    std::map<::Window, ::Window> frames;              // client -> its frame
    std::map<::Window, Clock::time_point> framesDue;  // frames still to be mapped
    std::map<::Window, int> mapRequests;              // client -> map requests it made
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapRequest) {
                const ::Window client = e.xmaprequest.window;
                // With firstMapsDropped 1, count 1 is dropped and count 2 goes on; with 0 the
                // first request already passes.
                if (++mapRequests[client] <= firstMapsDropped) continue;
                XWindowAttributes a;
                if (!XGetWindowAttributes(d, client, &a)) continue;
                ::Window& frame = frames[client];
                if (!frame) {
                    frame = XCreateSimpleWindow(d, root, a.x, a.y, static_cast<unsigned>(a.width),
                                                static_cast<unsigned>(a.height), 0, 0, 0);
                    // Once reparented, the client is no child of the root, so its unmap and
                    // destroy events reach the manager through this selection on the frame.
                    XSelectInput(d, frame, SubstructureNotifyMask);
                    // Given back to the root window, not destroyed, when the manager ends.
                    XAddToSaveSet(d, client);
                    XReparentWindow(d, client, frame, 0, 0);
                }
                XMapWindow(d, client);
                // The delay counts from the latest map request; until it has passed, the client is
                // mapped inside an unmapped frame.
                framesDue[frame] = Clock::now() + std::chrono::milliseconds(delayMs);
            } else if (e.type == ConfigureRequest) {
                const XConfigureRequestEvent& r = e.xconfigurerequest;
                XWindowChanges c{};
                c.width = r.width;
                c.height = r.height;
                // The client gets only its size, since it stays at (0, 0) inside its frame. The
                // position goes to outer, which is the frame or, before there is one, the window
                // itself.
                XConfigureWindow(d, r.window, r.value_mask & (CWWidth | CWHeight), &c);
                auto f = frames.find(r.window);
                c.x = r.x;
                c.y = r.y;
                const ::Window outer = f != frames.end() ? f->second : r.window;
                XConfigureWindow(d, outer, r.value_mask & (CWX | CWY | CWWidth | CWHeight), &c);
            } else if (e.type == UnmapNotify || e.type == DestroyNotify) {
                const ::Window client = e.type == UnmapNotify ? e.xunmap.window : e.xdestroywindow.window;
                // Events about the frames themselves come here too and are passed over, as the map
                // is keyed by client.
                if (auto f = frames.find(client); f != frames.end()) {
                    // Without this, the emptied frame would still be shown when its time came.
                    framesDue.erase(f->second);
                    XUnmapWindow(d, f->second);
                    // After a mere unmap the hidden frame is kept for the client's next map
                    // request.
                    if (e.type == DestroyNotify) {
                        XDestroyWindow(d, f->second);
                        frames.erase(f);
                    }
                }
            }
        }
        const auto now = Clock::now();
        for (auto it = framesDue.begin(); it != framesDue.end();) {
            if (it->second <= now) {
                XMapWindow(d, it->first);
                it = framesDue.erase(it);
            } else {
                ++it;
            }
        }
        // The poll below watches the socket and knows nothing of Xlib's output buffer, so the
        // requests must be sent before the wait.
        XFlush(d);
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        // The 10 ms limit lets the loop map a frame that falls due while no event comes.
        poll(&p, 1, 10);
    }
}

}  // namespace x11
