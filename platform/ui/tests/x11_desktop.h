// What the X server and its window manager hold of a window, read by the display tests. Kept apart from the
// tests' own sources because the X headers define macros (None, Bool, Status) that clash with the test
// framework's.
#pragma once

#include <string>
#include <vector>

namespace x11 {

struct WindowFacts {
    bool exists = false;
    bool viewable = false;          // mapped, and its parents too
    bool overrideRedirect = false;  // no window manager places, stacks or focuses it
    long wmState = -1;              // WM_STATE: 0 withdrawn, 1 normal, 3 iconic; -1 none set
    std::vector<std::string> types;  // _NET_WM_WINDOW_TYPE atom names
    unsigned long transientFor = 0;  // WM_TRANSIENT_FOR
    int input = -1;                  // the WM_HINTS input hint: 1 takes keyboard input, 0 does not, -1 none set
    std::vector<std::string> states;  // _NET_WM_STATE atom names
};
WindowFacts Facts(unsigned long window);

// The window holding the keyboard focus (0 for none or the pointer root).
unsigned long KeyboardFocus();
// The client windows the window manager manages, bottom to top (_NET_CLIENT_LIST_STACKING); empty without one.
std::vector<unsigned long> Stacking();
// True when a window manager manages the screen.
bool WindowManagerRunning();

}  // namespace x11
