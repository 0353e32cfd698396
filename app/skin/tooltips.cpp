// Tooltips and hot tracking: one tooltip window for every child of the managed window and one
// thread-wide message hook that relays mouse messages to it, lights up the push button under the
// mouse and forwards right and double clicks on skin controls to their window.
#include <cstring>

#include "app/log.h"
#include "app/skin/skin.h"
#include "platform/ui/commctrl.h"
#include "platform/win32/kernel.h"

namespace {

// Creates and tears down a skin manager's tooltip and follows the mouse over its skinned children.
// DoCreateDialogTooltip makes the tip window, has EnumChildProc register each enumerated child as
// a tool and then installs TooltipMessageHook, so the children must exist before it is called.
// From then on the hook finds the manager from the message's window and hands mouse messages to
// Relay, which shares hotControl with the hook's leave handling. Window creation, enumeration,
// class names and hooking go through g_calls, which can be swapped.
constexpr TooltipCalls kWindowLayer{CreateWindowExA, EnumChildWindows, GetClassNameA, SetWindowsHookExA};
const TooltipCalls* g_calls = &kWindowLayer;

// The hook handle of the manager whose hook is installed (one per thread in practice).
HHOOK g_hook = nullptr;

void Relay(SkinManager* manager, const MSG* m) {
    if (!manager->tooltipWindow) return;
    const DWORD id = static_cast<DWORD>(GetDlgCtrlID(m->hwnd));
    const SkinControl* record = manager->FindById(id);
    if (!record) return;
    // Acts only when the pointer reaches a different button, so the stream of moves over one
    // button draws it once. Going from button 5 to 7 draws 5 plain, then 7 hot; a hotControl of 0
    // means no button is lit.
    if (record->kind == SKIN_PUSHBUTTON && manager->hotControl != id) {
        const DWORD previous = manager->hotControl;
        manager->hotControl = id;
        if (previous) manager->DrawControl(previous, FALSE, FALSE, FALSE, FALSE);
        manager->DrawControl(id, FALSE, FALSE, FALSE, TRUE);
        // The pointer may leave the window from the button itself (or the window go from under it): the
        // button hears it and is drawn plain again.
        TRACKMOUSEEVENT leave{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m->hwnd, 0};
        // A tracking request yields one WM_MOUSELEAVE and then lapses, so it is made anew each
        // time a button becomes hot.
        TrackMouseEvent(&leave);
    }
    MSG copy{};
    copy.hwnd = m->hwnd;
    copy.message = m->message;
    copy.wParam = m->wParam;
    copy.lParam = m->lParam;
    // The tip reads the message through this pointer; a stack copy is enough because SendMessageA
    // returns only after it is handled.
    SendMessageA(manager->tooltipWindow, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&copy));
}

}  // namespace

// Null restores the real window calls.
void SetTooltipCalls(const TooltipCalls* calls) { g_calls = calls ? calls : &kWindowLayer; }

// Returning FALSE stops the enumeration, which DoCreateDialogTooltip then reports as failure.
BOOL EnumChildProc(HWND child, LPARAM lParam) {
    auto* manager = reinterpret_cast<SkinManager*>(lParam);
    if (!child) {
        Trace("EnumChildProc: ControlWindow invalid !");
        return FALSE;
    }
    char className[kSkinTextSize];
    if (!g_calls->getClassName(child, className, sizeof className)) {
        Trace("EnumChildProc: GetClassName failed !");
        return FALSE;
    }
    if (HWND tip = manager->tooltipWindow) {
        TOOLINFOA tool{};
        tool.cbSize = sizeof tool;
        // TTF_IDISHWND makes uId a window handle, so the child's whole area is the tool.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = manager->tooltipOwner;
        tool.uId = reinterpret_cast<UINT_PTR>(child);
        tool.hinst = manager->tooltipInstance;
        // No text is stored here: the tip asks tooltipOwner for it when it is about to show.
        tool.lpszText = LPSTR_TEXTCALLBACKA;
        SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
        SendMessageA(tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 10000);
        SendMessageA(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 500);
        SendMessageA(tip, TTM_SETDELAYTIME, TTDT_RESHOW, 500);
        SendMessageA(tip, TTM_SETMAXTIPWIDTH, 0, 128);
        // Colours are stored as 0x00BBGGRR, so this is red 0xAD, green 0xB5, blue 0xD6.
        SendMessageA(tip, TTM_SETTIPBKCOLOR, 0xD6B5AD, 0);
        SendMessageA(tip, TTM_SETTIPTEXTCOLOR, 0, 0);
        SendMessageA(tip, TTM_ACTIVATE, TRUE, 0);
    }
    return TRUE;
}

int SkinManager::DoCreateDialogTooltip() {
    tooltipWindow = g_calls->createWindow(0, TOOLTIPS_CLASSA, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                          CW_USEDEFAULT, CW_USEDEFAULT, tooltipOwner, nullptr, tooltipInstance,
                                          nullptr);
    if (!tooltipWindow) {
        Trace("DoCreateDialogTooltip: TTWindow failed !");
        return 0;
    }
    SetWindowLongPtrA(tooltipWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (!g_calls->enumChildWindows(tooltipOwner, EnumChildProc, reinterpret_cast<LPARAM>(this))) {
        Trace("DoCreateDialogTooltip: EnumChildProc failed !");
        return 0;
    }
    // The hook covers only the calling thread, so this must run on the thread that fetches the
    // window's messages.
    hook = g_calls->setHook(WH_GETMESSAGE, TooltipMessageHook, nullptr, GetCurrentThreadId());
    if (!hook) {
        Trace("DoCreateDialogTooltip: Hook failed !");
        return 0;
    }
    g_hook = hook;
    Trace("DoCreateDialogTooltip succeeded.");
    return 1;
}

// Returns 1 only when both a hook and a tip were there to remove; a repeated call finds hook null
// and returns 0.
int SkinManager::DestroyDialogTooltip() {
    if (!hook) return 0;
    UnhookWindowsHookEx(hook);
    if (g_hook == hook) g_hook = nullptr;
    hook = nullptr;
    if (!tooltipWindow) return 0;
    // The window goes with its owner; the owner may already be gone.
    if (IsWindow(tooltipWindow)) DestroyWindow(tooltipWindow);
    tooltipWindow = nullptr;
    hotControl = 0;
    return 1;
}

LRESULT TooltipMessageHook(int code, WPARAM wParam, LPARAM lParam) {
    const MSG* m = reinterpret_cast<const MSG*>(lParam);
    SkinManager* manager = m ? SkinManagerOfControl(m->hwnd) : nullptr;
    if (!manager) return CallNextHookEx(g_hook, code, wParam, lParam);
    // A negative code must be passed on without processing.
    if (code < 0 || !IsChild(manager->tooltipOwner, m->hwnd)) return CallNextHookEx(manager->hook, code, wParam, lParam);
    // Sent to the owner as lParam in place of the mouse coordinates, so the owner learns which
    // control was clicked.
    const LPARAM id = GetDlgCtrlID(m->hwnd);
    switch (m->message) {
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK: SendMessageA(manager->tooltipOwner, m->message, wParam, id); break;
        case WM_RBUTTONUP:
            SendMessageA(manager->tooltipOwner, WM_RBUTTONUP, wParam, id);
            Relay(manager, m);
            break;
        case WM_RBUTTONDOWN:
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_NCMOUSEMOVE: Relay(manager, m); break;
        case WM_MOUSELEAVE:
            // A leave that arrives after another button became hot is ignored: Relay has already
            // redrawn the old one, and clearing hotControl here would lose the new one.
            if (manager->hotControl && manager->hotControl == static_cast<DWORD>(id)) {
                manager->hotControl = 0;
                manager->DrawControl(static_cast<DWORD>(id), FALSE, FALSE, FALSE, FALSE);
            }
            break;
        default: break;
    }
    return CallNextHookEx(manager->hook, code, wParam, lParam);
}
