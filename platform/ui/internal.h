// Internal to the UI layer: the window record, the per-thread queues and the control hooks.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/user.h"
#include "platform/win32/guard.h"

namespace ui::detail {

// The answer of a call of the platform's interface that could not allocate what it needed: `failed`, with the failure
// noted (platform/win32/guard.h). Such calls never let an exception out into their caller's code, which may hold
// objects it would otherwise never give back (a bitmap left selected into a device context).
template <class R, class F>
R Answer(R failed, F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        win32::ResultOf(e);
        return failed;
    }
}

struct WndClass {
    std::string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int clsExtra = 0, wndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    std::vector<BYTE> extra;
    bool system = false;
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WndClass> cls;
    WNDPROC proc = nullptr;
    DWORD style = 0, exStyle = 0;
    RECT rect{};  // in the parent's client coordinates (screen for top-level windows)
    HWND parent = nullptr, owner = nullptr;
    HWND lastFocus = nullptr;  // a top-level window's focus as it was minimised, given back as it is restored
    LONG_PTR id = 0;
    std::string text;
    LONG_PTR userData = 0;
    std::vector<BYTE> extra;
    HINSTANCE instance = nullptr;
    DWORD thread = 0;
    std::vector<HWND> children;  // creation (tab) order; later ones lie on top
    bool destroyed = false;
    HFONT font = nullptr;
    // Painting.
    bool invalid = false, erase = false;
    RECT invalidRect{};
    HRGN region = nullptr;
    bool acceptFiles = false;
    // Dialogs.
    bool isDialog = false;
    DLGPROC dlgProc = nullptr;
    LONG_PTR msgResult = 0, dlgUser = 0;
    bool ended = false, modal = false;
    INT_PTR result = 0;
    // Control state (button, list box...), owned by the control's procedure.
    std::shared_ptr<void> control;
};

std::shared_ptr<Window> Get(HWND hwnd);
// Drops the module's registered strings (the rest of UnregisterModuleResources).
void ForgetModuleStrings(HINSTANCE module);
// The top-level window holding `hwnd` (itself when top-level).
HWND TopLevel(HWND hwnd);
// Where the activation of a top-level window goes: a window that a dialog of its own holds disabled hands it, and the
// keyboard with it, to that dialog (unless the dialog is minimised), as the platform does.
HWND ActivationFor(HWND top);
// Offset of the window's client origin inside its top-level window's client area.
POINT OffsetInTop(HWND hwnd);
void NotifyParent(HWND control, WORD code);

// Registers the built-in control classes (once).
void RegisterControlClasses();
ATOM AddClass(const WNDCLASSEXA* wc, bool system);
LRESULT ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ComboBoxProc(HWND, UINT, WPARAM, LPARAM);

// Dialog font handle (created lazily by the drawing layer; null until then).
HFONT DialogFont();
// Hooks the drawing layer installs: erase a window's background with its class brush, a window
// about to be destroyed (drop its surface).
void EraseWithClassBrush(HWND hwnd, HDC dc);
void WindowDestroyed(HWND hwnd);
// The display back end's hooks (null when headless).
struct Backend {
    void (*windowChanged)(HWND top) = nullptr;  // shown, hidden, moved, resized, repainted
    void (*windowDestroyed)(HWND top) = nullptr;
    bool (*cursorPos)(POINT* screen) = nullptr;  // where the desktop's pointer is
    // The mouse is captured by this window (null: released); `pressed`: taken for a button held down in it.
    void (*captureChanged)(HWND top, bool pressed) = nullptr;
    void (*cursorChanged)(HCURSOR cursor) = nullptr;  // the pointer's shape (null: hidden)
    void (*clipboardSet)(const std::string& text) = nullptr;
    bool (*clipboardGet)(std::string* text) = nullptr;
    void (*pump)() = nullptr;  // feeds the desktop's events into the queues
    void (*flush)() = nullptr;  // shows what changed, without reading the desktop's events
    void (*activate)(HWND top) = nullptr;  // asks the desktop to raise the window and give it the keyboard
    // False where nothing on the desktop minimises the top-level window (no window manager); true when the desktop
    // has minimised it already, whatever runs now.
    bool (*canMinimize)(HWND top) = nullptr;
    // The screen holding a point: all of it, and the part windows may take (without the desktop's panels).
    bool (*screenArea)(POINT near, RECT* whole, RECT* work) = nullptr;
};
Backend& GetBackend();
// Starts the display back end once, unless MIVO_UI=headless or no display opens.
void StartDisplay();
// The desktop's pointer left every window of the program.
void PointerLeft();
// Where a new top-level window goes: the work area of the screen its owner is on (without an owner, the screen
// the pointer is on). Headless, a fixed 1280 x 1024 screen, so that layout is the same on every machine.
RECT WorkArea(HWND owner);
// The screen or its work area changed (a smaller screen, a panel the desktop added): every window that no longer
// lies wholly inside the work area of its screen moves back inside, as a dialog is kept inside when it opens.
void KeepWindowsOnTheScreen();
// The largest picture registered for an icon (empty when none is).
std::vector<uint32_t> IconPixels(HICON icon, int* width, int* height);
// True while the window or a visible window inside it waits to be painted.
bool PaintPending(HWND hwnd);

}  // namespace ui::detail
