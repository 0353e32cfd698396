/*
 * Returns the cursor picture the X server shows, as size, hot spot and pixels. ShownPointer reads
 * it as it stands; ServerPointer first moves the pointer to a given place, over a short-lived
 * window with a font cursor unless the root's is wanted. Both open a connection for the one call
 * and get the picture through Read.
 */
#include "platform/ui/tests/x11_pointer.h"

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

namespace x11 {

namespace {

PointerImage Read(Display* d) {
    PointerImage out;
    if (XFixesCursorImage* img = XFixesGetCursorImage(d)) {
        out = {img->width, img->height, img->xhot, img->yhot};
        // The pixels come as unsigned long, 32 bits of ARGB each.
        for (int i = 0; i < img->width * img->height; ++i) out.push_back(static_cast<uint32_t>(img->pixels[i]));
        XFree(img);
    }
    return out;
}

}  // namespace

PointerImage ShownPointer() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return {};
    PointerImage out = Read(d);
    XCloseDisplay(d);
    return out;
}

PointerImage ServerPointer(ServerShape shape, int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return {};
    Window w = 0;
    Cursor cursor = 0;
    if (shape != ServerShape::Root) {
        XSetWindowAttributes a{};
        // Keeps a window manager from moving or delaying the window, whose 20x20 area around (x,
        // y) must lie under the pointer.
        a.override_redirect = True;
        cursor = XCreateFontCursor(d, shape == ServerShape::Arrow ? XC_left_ptr : XC_xterm);
        a.cursor = cursor;
        w = XCreateWindow(d, DefaultRootWindow(d), x - 10, y - 10, 20, 20, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWCursor, &a);
        XMapRaised(d, w);
    }
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    // The server must have handled the map and the warp before the cursor is read.
    XSync(d, False);
    PointerImage out = Read(d);
    if (w) XDestroyWindow(d, w);
    if (cursor) XFreeCursor(d, cursor);
    XCloseDisplay(d);
    return out;
}

}  // namespace x11
