// What the display back end asks of the X desktop beyond SDL: whether a window manager runs, and the
// keyboard focus of windows that must never take it. Kept apart from the back end because the X headers
// define macros (None, Bool, Status, Window...) that clash with the window layer's names.
#pragma once

struct SDL_Window;

namespace ui::detail::x11 {

// True when a window manager manages the screen `window` is on (or no X display is behind it).
bool WindowManagerRunning(SDL_Window* window);
// True when the X server shows the window with no window manager holding it: viewable, and no window manager runs or
// the window stands on the root window again (a window manager that ends, or is killed, gives its windows back there
// and maps them).
bool ShownByTheServer(SDL_Window* window);
// Takes off the window what a window manager that has gone left on it (its WM_STATE, the hidden state among its
// _NET_WM_STATE), so that the next one takes the window as the X server shows it.
void ForgetTheWindowManager(SDL_Window* window);
// Sets or clears one of the window's _NET_WM_STATE states (_NET_WM_STATE_ABOVE...) in its own property, which a window
// manager that comes later reads. For a window no window manager holds: one that holds it keeps the property itself.
void HoldState(SDL_Window* window, const char* state, bool on);
// Makes the name of the decoration hints (_MOTIF_WM_HINTS) known to the X server of DISPLAY. The toolkit gives a
// borderless window those hints only when the server knows their name, which a window manager makes known as it
// starts: a program started before any window manager would have its bare windows framed by one that comes later.
void MakeTheDecorationHintsKnown();
// Tells the window manager that the window takes no keyboard input (the input hint off).
void TakeNoInput(SDL_Window* window);
// The X window holding the keyboard focus (0 for none), and putting the focus back there when the
// window `shown` took it.
unsigned long FocusWindow(SDL_Window* any);
void KeepFocusOff(SDL_Window* shown, unsigned long previous);
// Gives the window the keyboard: where no window manager runs, no one else does (a click gives it none).
void GiveFocus(SDL_Window* window);
// Where the window is on the screen now (its top-left corner in root coordinates); false when that is not known.
bool Position(SDL_Window* window, int* x, int* y);
// The X window id of the window (0 when it has none).
unsigned long XWindowOf(SDL_Window* window);
// From now on, for the display's life, an X error of a request that the desktop's timing can make fail (a focus
// given to a window the window manager has not yet shown, a restack beside a window it reparented, a property or
// event of a window that went) is written to the debug output and ignored; any other error goes to the handler
// installed before (the toolkit's, which ends the program as Xlib's own does). Installed once.
void KeepTimingErrorsFromEndingTheProgram();
// Asks the X server to tell the display's client when the screen changes size (the root window's configuration) or
// the window manager changes the work area (_NET_WORKAREA), in addition to what the client hears of the root window.
void WatchTheScreen(SDL_Window* any);
// True when an event the toolkit hands on (an SDL_SysWMmsg) says that the screen or its work area changed.
bool IsScreenChange(const void* message);
// How the window manager holds the window now (its WM_STATE): not at all (withdrawn, or no window manager),
// shown, or iconified.
enum class WmState { Withdrawn, Normal, Iconic };
WmState StateOf(SDL_Window* window);
// Asks the window manager to iconify the window, or to show it again (mapped and raised) and activate it; gives
// the serial number of the request, which the events that follow it reach or pass.
unsigned long AskIconic(SDL_Window* window);
unsigned long AskNormal(SDL_Window* window);
// Asks for the window to be mapped and raised (a window manager maps it when it takes the request), whether it
// is mapped now, and taking it off the screen again; none of them waits for the desktop.
void AskMapped(SDL_Window* window);
bool Mapped(SDL_Window* window);
void Withdraw(SDL_Window* window);
// True when an event the toolkit hands on says that the window manager changed a window's WM_STATE; `window` gets
// the X window, `serial` the serial number of the last request the X server had taken from us then.
bool IsStateChange(const void* message, unsigned long* window, unsigned long* serial);
// The size of the screen as the X server has it now (the toolkit keeps the size it found at its start).
bool ScreenSize(SDL_Window* any, int* width, int* height);

}  // namespace ui::detail::x11
