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
    std::string name;                 // _NET_WM_NAME: the title the task bar shows
    std::string iconSize;             // of the first picture of _NET_WM_ICON ("32x32"); empty without one
};
WindowFacts Facts(unsigned long window);
// Where a window lies on the screen (root coordinates): its own top-left corner, and the box with the window
// manager's frame around it (right and bottom exclusive).
struct ScreenBox {
    int x = 0, y = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
};
ScreenBox Outline(unsigned long window);

// What the desktop did to a window since the watch began, seen from a connection of the watch's own: whether the X
// server mapped it (a window manager giving an iconified window back maps it) and whether its WM_STATE changed. A
// gesture that neither followed was lost by the desktop before it reached the window.
class Watch {
public:
    explicit Watch(unsigned long window);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    bool Acted();

private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
    bool acted_ = false;
};

// The window holding the keyboard focus (0 for none or the pointer root).
unsigned long KeyboardFocus();
// The client windows the window manager manages, bottom to top (_NET_CLIENT_LIST_STACKING); empty without one.
std::vector<unsigned long> Stacking();
// True when a window manager manages the screen (it names its check window on the root window).
bool WindowManagerRunning();

// Requests that fail by the desktop's timing, made on a connection of their own with no handler of their own (the
// process's handler answers): the keyboard focus given to a window that is not viewable (BadMatch of
// X_SetInputFocus), a window restacked beside one that is no sibling of it (BadMatch of X_ConfigureWindow), a
// property set and read on a window that went (BadWindow of X_ChangeProperty and X_GetProperty). True when the
// process is still there to say so.
bool MakeTimingErrors();
// A request whose failure is the program's own fault (BadPixmap of X_FreePixmap): never the desktop's timing.
void MakeAProgramError();
// A window manager whose frames come late: it takes the screen over (without announcing itself), and each window
// that asks to be mapped is put in a frame of its own and mapped at once, the frame only `delayMs` later, so that the
// window is mapped but not viewable in between (a slow desktop's timing, every time). Size and place requests are
// granted. Writes `readyMark` once it holds the screen and runs until killed. False when it cannot take the screen.
// With `firstMapsDropped`, it drops that many of each window's first map requests, as a busy window manager
// starting up may.
bool RunLateFrameManager(int delayMs, const std::string& readyMark, int firstMapsDropped = 0);
// A panel (a dock window) that reserves the screen's right and bottom edges, so that the window manager makes its
// work area smaller, as a screen made smaller does; (0, 0) takes the panel away.
void ReserveScreenEdges(int right, int bottom);
// The work area the window manager announces (_NET_WORKAREA); false without one.
bool AnnouncedWorkArea(int* x, int* y, int* width, int* height);

}  // namespace x11
