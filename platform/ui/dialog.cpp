// Dialogs from code templates, modal loops, message boxes, the clipboard, dropped files, rectangles
// and the test responder.
#include <algorithm>
#include <cstring>
#include <map>

#include "platform/ui/gdi.h"
#include "platform/ui/internal.h"
#include "platform/win32/windows.h"

using namespace ui::detail;

namespace {

// Guards the responder, the beep list and the clipboard state further down. It is not recursive,
// so responders and backend callbacks are called only after it has been released.
std::mutex g_mutex;
ui::Responder g_responder;
std::vector<UINT> g_beeps;
// Registered templates keyed by (module, id); the null module holds the process-wide ones. Never
// destroyed: libraries still loaded at exit drop theirs after static destructors have run.
struct TemplateTable {
    // Separate from g_mutex, so looking up a template never waits for the clipboard or the beep
    // list.
    std::mutex mutex;
    // The table borrows the templates: each one must stay alive until its entry is erased, because
    // lookups hand out the bare pointer and callers use it after the lock is released.
    std::map<std::pair<HINSTANCE, int>, const DialogTemplate*> entries;
};
TemplateTable& Templates() {
    static auto* t = new TemplateTable;
    return *t;
}

// Only integer resource names can be found; a string name gives null. The module's own entry wins,
// and the null module's entry with the same id is the fallback.
const DialogTemplate* LookUpTemplate(HINSTANCE module, LPCSTR name) {
    if (!IS_INTRESOURCE(name)) return nullptr;
    const int id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
    TemplateTable& t = Templates();
    std::lock_guard<std::mutex> g(t.mutex);
    auto it = t.entries.find({module, id});
    if (it == t.entries.end() && module) it = t.entries.find({nullptr, id});
    return it == t.entries.end() ? nullptr : it->second;
}

// Dialog base units: 6 x 13 pixels per 4 x 8 dialog units.
constexpr int kBaseX = 6, kBaseY = 13;
// The division truncates: 50 units across give 50 * 6 / 4 = 75 pixels, and 14 units down give 14 *
// 13 / 8 = 22 (from 22.75).
int DluX(int v) { return v * kBaseX / 4; }
int DluY(int v) { return v * kBaseY / 8; }

LRESULT CALLBACK_DialogClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefDlgProcA(hwnd, msg, wParam, lParam);
}

// call_once registers the class a single time, however many threads create their first dialog
// together. The extra window bytes hold the dialog's own slots, such as the DWLP_USER value the
// message box uses.
void EnsureDialogClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = CALLBACK_DialogClassProc;
        wc.cbWndExtra = DLGWINDOWEXTRA;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = WC_DIALOG;
        AddClass(&wc, true);
    });
}

// Returns a copy, so that the caller runs the responder without g_mutex held. A responder may
// itself call MessageBeep or Beeps, which lock it.
ui::Responder CurrentResponder() {
    std::lock_guard<std::mutex> g(g_mutex);
    return g_responder;
}

// A null control yields no code bits, so callers can test the result without checking the handle
// first.
UINT DlgCode(HWND control) { return control ? static_cast<UINT>(SendMessageA(control, WM_GETDLGCODE, 0, 0)) : 0; }

}  // namespace

void ui::RegisterDialogTemplate(int id, const DialogTemplate* tmpl) { RegisterDialogTemplate(nullptr, id, tmpl); }

void ui::RegisterDialogTemplate(HINSTANCE module, int id, const DialogTemplate* tmpl) {
    TemplateTable& t = Templates();
    std::lock_guard<std::mutex> g(t.mutex);
    if (tmpl) {
        t.entries[{module, id}] = tmpl;
    } else {
        t.entries.erase({module, id});
    }
}

void ui::UnregisterModuleResources(HINSTANCE module) {
    {
        // The inner block releases the table's lock before ForgetModuleStrings runs, so that call
        // is not made with the lock held.
        TemplateTable& t = Templates();
        std::lock_guard<std::mutex> g(t.mutex);
        std::erase_if(t.entries, [module](const auto& e) { return e.first.first == module; });
    }
    ForgetModuleStrings(module);
}

const DialogTemplate* ui::FindDialogTemplate(HINSTANCE module, int id) {
    return LookUpTemplate(module, MAKEINTRESOURCEA(id));
}

ui::Responder ui::SetModalResponder(Responder responder) {
    std::lock_guard<std::mutex> g(g_mutex);
    // After the swap the parameter holds the previous responder, which goes back to the caller so
    // that it can be restored later.
    std::swap(g_responder, responder);
    return responder;
}

std::vector<UINT> ui::Beeps() {
    std::lock_guard<std::mutex> g(g_mutex);
    return g_beeps;
}

void ui::ClearBeeps() {
    std::lock_guard<std::mutex> g(g_mutex);
    g_beeps.clear();
}

// The beep is recorded rather than sounded; ui::Beeps() returns the types in the order they came.
BOOL MessageBeep(UINT type) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_beeps.push_back(type);
    return TRUE;
}

// ---------------------------------------------------------------- rectangles

BOOL SetRect(LPRECT r, int left, int top, int right, int bottom) {
    if (!r) return FALSE;
    *r = RECT{left, top, right, bottom};
    return TRUE;
}
BOOL SetRectEmpty(LPRECT r) { return SetRect(r, 0, 0, 0, 0); }
// Null counts as empty, and so does a rectangle whose edges meet or are crossed.
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
// The left and top edges belong to the rectangle, the right and bottom ones do not: in 0,0,10,10
// the point 9,9 is inside and 10,9 is outside.
BOOL PtInRect(const RECT* r, POINT p) {
    return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL OffsetRect(LPRECT r, int dx, int dy) {
    if (!r) return FALSE;
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
    return TRUE;
}
// Each side moves by the full amount, so the width changes by twice dx. Negative values shrink:
// 0,0,10,10 by -2,-2 becomes 2,2,8,8.
BOOL InflateRect(LPRECT r, int dx, int dy) {
    if (!r) return FALSE;
    r->left -= dx;
    r->right += dx;
    r->top -= dy;
    r->bottom += dy;
    return TRUE;
}
BOOL IntersectRect(LPRECT out, const RECT* a, const RECT* b) {
    if (!out || !a || !b) return FALSE;
    // Built in a local, so `out` may be the same rectangle as `a` or `b`. Rectangles that only
    // touch do not intersect: 0,0,10,10 and 10,0,20,10 give left = right = 10, which is empty.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        *out = RECT{0, 0, 0, 0};
        return FALSE;
    }
    *out = r;
    return TRUE;
}
BOOL UnionRect(LPRECT out, const RECT* a, const RECT* b) {
    if (!out || !a || !b) return FALSE;
    // An empty rectangle adds nothing, not even its position: 0,0,0,0 with 5,5,9,9 gives 5,5,9,9
    // and not 0,0,9,9.
    if (IsRectEmpty(a)) {
        *out = *b;
    } else if (IsRectEmpty(b)) {
        *out = *a;
    } else {
        *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                    std::max(a->bottom, b->bottom)};
    }
    return !IsRectEmpty(out);
}
BOOL EqualRect(const RECT* a, const RECT* b) {
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
BOOL CopyRect(LPRECT out, const RECT* in) {
    if (!out || !in) return FALSE;
    *out = *in;
    return TRUE;
}

// ---------------------------------------------------------------- dialogs

LONG GetDialogBaseUnits() { return MAKELONG(kBaseX, kBaseY); }

// The window is not consulted, because the base units are the same for every dialog.
BOOL MapDialogRect(HWND, LPRECT rect) {
    if (!rect) return FALSE;
    *rect = RECT{DluX(rect->left), DluY(rect->top), DluX(rect->right), DluY(rect->bottom)};
    return TRUE;
}

HWND CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA t, HWND parent, DLGPROC proc, LPARAM param) {
    if (!t) return nullptr;
    EnsureDialogClass();
    // Visibility is held back until the controls exist and WM_INITDIALOG has run; the last step
    // shows the dialog if the template asked for it.
    DWORD style = t->style & ~WS_VISIBLE;
    int cx = DluX(t->cx), cy = DluY(t->cy);
    int x = DluX(t->x), y = DluY(t->y);
    // A child dialog keeps the template's position within its parent. Any other is placed relative
    // to the parent's window, or to the work area when it has no parent.
    if (!(style & WS_CHILD)) {
        const RECT work = WorkArea(parent ? TopLevel(parent) : nullptr);
        RECT area = work;
        if (parent) GetWindowRect(parent, &area);
        if (t->style & DS_CENTER) {
            // For an area from 0 to 800 and a width of 300 this gives 0 + (800 - 300) / 2 = 250.
            x = area.left + ((area.right - area.left) - cx) / 2;
            y = area.top + ((area.bottom - area.top) - cy) / 2;
        } else {
            x += area.left;
            y += area.top;
        }
        // Wholly on the screen, as far as it fits there.
        x = std::max<int>(work.left, std::min<int>(x, work.right - cx));
        // The lower bound is applied last, so a dialog too big for the work area keeps its top
        // left corner visible. With a work area from 0 to 600 and a height of 700, min gives at
        // most -100 and max brings it back to 0.
        y = std::max<int>(work.top, std::min<int>(y, work.bottom - cy));
    }
    HWND dlg = CreateWindowExA(t->exStyle, t->className ? t->className : WC_DIALOG, t->title, style, x, y, cx, cy,
                               parent, nullptr, instance, nullptr);
    auto w = Get(dlg);
    if (!w) return nullptr;
    w->isDialog = true;
    // Attached only after CreateWindowExA has returned, so this procedure does not answer the
    // messages sent during that call.
    w->dlgProc = proc;
    HFONT font = DialogFont();
    w->font = font;
    HWND firstTab = nullptr;
    for (const DialogItem& it : t->items) {
        DWORD s = it.style | WS_CHILD;
        if (!(it.style & WS_VISIBLE) && !(s & 0)) s |= 0;  // visibility is the item's own
        HWND c = CreateWindowExA(it.exStyle, it.className, it.text, s, DluX(it.x), DluY(it.y), DluX(it.cx),
                                 DluY(it.cy), dlg, reinterpret_cast<HMENU>(static_cast<intptr_t>(it.id)), instance,
                                 nullptr);
        // One control that cannot be created fails the whole dialog; destroying the window keeps a
        // half-built one from staying behind.
        if (!c) {
            DestroyWindow(dlg);
            return nullptr;
        }
        SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        // Remembers the first enabled tab stop of the template. WM_INITDIALOG receives it as
        // wParam, the control proposed for the focus.
        if (!firstTab && (s & WS_TABSTOP) && !(s & WS_DISABLED)) firstTab = c;
    }
    // Controls the procedure makes itself count too: the focus goes to the first tab stop there is then.
    if (SendMessageA(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), param) && Get(dlg) && !(style & WS_CHILD)) {
        // Reached only when WM_INITDIALOG answered non-zero. A procedure that has set the focus
        // itself answers FALSE, as MessageBoxDlgProc does, and its choice is kept.
        if (!firstTab) firstTab = GetNextDlgTabItem(dlg, nullptr, FALSE);
        if (firstTab) SetFocus(firstTab);
    }
    if (Get(dlg) && (t->style & WS_VISIBLE)) ShowWindow(dlg, SW_SHOW);
    // The procedure may have destroyed the dialog while it was being set up, so the handle is
    // looked up once more before it is returned.
    return Get(dlg) ? dlg : nullptr;
}

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    const DialogTemplate* t = LookUpTemplate(instance, name);
    return CreateDialogIndirectParamA(instance, t, parent, proc, param);
}

// Disables the owner and runs a nested message loop until EndDialog marks the dialog as ended,
// then undoes both and returns the result stored there. The answer is -1 when the dialog cannot be
// created, or when it goes away or the loop quits without EndDialog.
INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA t, HWND parent, DLGPROC proc, LPARAM param) {
    // The owner is the top-level window, so that disabling it blocks input to everything in it and
    // not just to the control that was passed.
    HWND owner = parent ? TopLevel(parent) : nullptr;
    HWND dlg = CreateDialogIndirectParamA(instance, t, owner, proc, param);
    if (!dlg) return -1;
    auto w = Get(dlg);
    w->modal = true;
    // Remembered so that only an owner disabled here is enabled again. One that an outer modal
    // dialog had already disabled must stay so.
    bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    if (ownerWasEnabled) EnableWindow(owner, FALSE);
    // EndDialog may already have been called during WM_INITDIALOG. The dialog is then neither
    // shown here nor given to the responder, the loop does not run, and the stored result is
    // returned.
    if (!w->ended) ShowWindow(dlg, SW_SHOW);
    // The responder's return value is ignored here. It finishes the dialog by acting on req.window
    // until EndDialog is called; otherwise the loop below goes on waiting.
    if (auto r = CurrentResponder(); r && !w->ended) {
        ui::ModalRequest req;
        req.kind = "dialog";
        req.window = dlg;
        req.title = w->text;
        r(req);
    }
    bool quit = false;
    int quitCode = 0;
    MSG m;
    while (Get(dlg) && !w->ended) {
        // GetMessageA returns 0 for WM_QUIT and thereby consumes it, so the exit code is kept and
        // posted again once the dialog is gone.
        if (!GetMessageA(&m, nullptr, 0, 0)) {
            quit = true;
            quitCode = static_cast<int>(m.wParam);
            break;
        }
        if (!IsDialogMessageA(dlg, &m)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }
    // The state behind `w` is read here even if the window was destroyed during the loop.
    INT_PTR result = w->ended ? w->result : -1;
    // The owner is enabled before the dialog is destroyed. In the other order the system finds it
    // disabled when it picks the next active window, and may activate another program's window.
    if (ownerWasEnabled) EnableWindow(owner, TRUE);
    if (Get(dlg)) DestroyWindow(dlg);
    if (owner && Get(owner)) SetActiveWindow(owner);
    if (quit) PostQuitMessage(quitCode);  // the outer loop must see it too
    return result;
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    const DialogTemplate* t = LookUpTemplate(instance, name);
    if (!t) return -1;
    return DialogBoxIndirectParamA(instance, t, parent, proc, param);
}

// Only records the result and hides the window. The modal loop sees `ended`, leaves and destroys
// the dialog; a modeless dialog has to be destroyed by its creator.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    auto w = Get(dialog);
    if (!w || !w->isDialog) return FALSE;
    w->ended = true;
    w->result = result;
    ShowWindow(dialog, SW_HIDE);
    PostMessageA(dialog, WM_NULL, 0, 0);  // wakes the modal loop
    return TRUE;
}

// Offers each message to the dialog procedure first and handles it by default only if that
// declines. A handled message normally returns msgResult; the few listed in the switch return the
// procedure's own value.
LRESULT DefDlgProcA(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto w = Get(dialog);
    if (!w) return 0;
    if (w->dlgProc) {
        // Cleared before each call, so a procedure that handles a message without setting a result
        // answers 0 and not the value left by an earlier message.
        w->msgResult = 0;
        INT_PTR handled = w->dlgProc(dialog, msg, wParam, lParam);
        switch (msg) {
            case WM_INITDIALOG:
            case WM_CTLCOLORSTATIC:
            case WM_CTLCOLORBTN:
            case WM_CTLCOLORDLG:
            case WM_CTLCOLOREDIT:
            case WM_CTLCOLORLISTBOX:
                // For the colour messages the return value is itself the brush. WM_INITDIALOG
                // passes on even a 0, because that tells the creator to leave the focus alone.
                if (handled || msg == WM_INITDIALOG) return handled;
                break;
            default:
                if (handled) {
                    // The procedure may have destroyed its own dialog, for instance on a button
                    // click, so the window is looked up again before its result is read.
                    auto again = Get(dialog);
                    return again ? again->msgResult : 0;
                }
        }
        // An unhandled message may have destroyed the dialog too; the default handling below needs
        // a live window.
        if (!Get(dialog)) return 0;
    }
    switch (msg) {
        case WM_INITDIALOG: return TRUE;
        case WM_CLOSE:
            // Closing a dialog is its Cancel button.
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
            return 0;
        case WM_ERASEBKGND: {
            // A dialog procedure colours its background by answering WM_CTLCOLORDLG with a brush.
            HDC dc = reinterpret_cast<HDC>(wParam);
            // The question goes through the dialog's own window procedure, so the dialog procedure
            // gets to answer it with a brush in the colour message branch above.
            auto brush = reinterpret_cast<HBRUSH>(
                SendMessageA(dialog, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(dialog)));
            if (brush && dc) {
                RECT r;
                GetClientRect(dialog, &r);
                FillRect(dc, &r, brush);
            } else {
                EraseWithClassBrush(dialog, dc);
            }
            // Non-zero reports that the background has been erased.
            return 1;
        }
        // Answers with the first enabled default button: its id in the low word and DC_HASDEFID in
        // the high word. 0 means there is none, which IsDialogMessageA recognises by the missing
        // flag.
        case DM_GETDEFID: {
            for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
                if ((DlgCode(c) & DLGC_DEFPUSHBUTTON) && IsWindowEnabled(c))
                    return MAKELONG(static_cast<WORD>(GetDlgCtrlID(c)), DC_HASDEFID);
            }
            return 0;
        }
    }
    return DefWindowProcA(dialog, msg, wParam, lParam);
}

// The next (or previous) tab stop from the control on, round the dialog; the control itself need not be one.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    auto w = Get(dialog);
    if (!w) return nullptr;
    // A copy, so the walk keeps a fixed list whatever happens to the dialog's children meanwhile.
    const std::vector<HWND> kids = w->children;
    auto stop = [](HWND c) {
        // Masking in WS_DISABLED but leaving it out of the expected value demands all three things
        // in one comparison: a tab stop, visible and not disabled.
        return (GetWindowLongA(c, GWL_STYLE) & (WS_TABSTOP | WS_VISIBLE | WS_DISABLED)) == (WS_TABSTOP | WS_VISIBLE);
    };
    const size_t n = kids.size();
    auto at = std::find(kids.begin(), kids.end(), control);
    // Without a control to start from, the first (or last) stop.
    size_t from = at == kids.end() ? (previous ? 0 : n - 1) : static_cast<size_t>(at - kids.begin());
    // With 4 children, going on from index 3 tests (3 + 1) % 4 = 0, and going back from 0 tests (0
    // + 4 - 1) % 4 = 3. Step n comes back to the start, so a lone tab stop finds itself. A dialog
    // without children skips the loop.
    for (size_t step = 1; step <= n; ++step) {
        HWND c = kids[previous ? (from + n - step) % n : (from + step) % n];
        if (stop(c)) return c;
    }
    return nullptr;
}

namespace {

// A control the arrow keys move to: shown, enabled, not a label, and a tab stop or a choice of a group.
bool ArrowStop(HWND c) {
    const DWORD style = static_cast<DWORD>(GetWindowLongA(c, GWL_STYLE));
    if ((style & (WS_VISIBLE | WS_DISABLED)) != WS_VISIBLE) return false;
    const UINT code = DlgCode(c);
    // A radio button counts even without WS_TABSTOP, since usually only one choice of a group is a
    // tab stop and the arrows must still reach the others.
    return !(code & DLGC_STATIC) && ((style & WS_TABSTOP) || (code & DLGC_RADIOBUTTON));
}

}  // namespace

// The controls from one with WS_GROUP up to the next one with it form a group (those before the first
// WS_GROUP belong to the first group); the arrow keys go round within it.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    auto w = Get(dialog);
    if (!w) return nullptr;
    const std::vector<HWND>& kids = w->children;
    auto at = std::find(kids.begin(), kids.end(), control);
    if (at == kids.end()) return nullptr;
    auto grouped = [](HWND c) { return (GetWindowLongA(c, GWL_STYLE) & WS_GROUP) != 0; };
    // Searches back for the group's start and forward for its end. With WS_GROUP on children 1 and
    // 4 and the control at 3, first = 1 and end = 4, so n = 3 and i = 2. The next item is then (2
    // + 1) % 3 = 0, which is child 1.
    size_t first = static_cast<size_t>(at - kids.begin());
    while (first > 0 && !grouped(kids[first])) --first;
    size_t end = static_cast<size_t>(at - kids.begin()) + 1;
    while (end < kids.size() && !grouped(kids[end])) ++end;
    const size_t n = end - first, i = static_cast<size_t>(at - kids.begin()) - first;
    // Stops short of step n, which would be the control itself; it is returned below when no other
    // member of the group qualifies.
    for (size_t step = 1; step < n; ++step) {
        HWND c = kids[first + (previous ? (i + n - step) % n : (i + step) % n)];
        if (ArrowStop(c)) return c;
    }
    return control;
}

// Handles the dialog keys and passes other messages on to their window. TRUE means the message is
// finished with, including one dispatched here, so the caller must not dispatch it again. FALSE
// means it does not belong to this dialog.
BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
    if (!msg || !Get(dialog)) return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
    if (msg->message == WM_KEYDOWN) {
        HWND focus = GetFocus();
        // A focus outside this dialog is treated as none: it contributes no key codes, and Tab
        // starts from the first or last stop.
        if (focus && focus != dialog && !IsChild(dialog, focus)) focus = nullptr;
        const UINT code = DlgCode(focus);
        int vk = static_cast<int>(msg->wParam);
        // A control that wants all keys gets Enter, Escape, Tab and the arrows through the normal
        // dispatch at the end.
        if (!(code & DLGC_WANTALLKEYS)) {
            if (vk == VK_RETURN) {
                // A focused push button is the one Enter presses; otherwise the default button.
                int id = IDOK;
                HWND btn = nullptr;
                if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
                    btn = focus;
                    id = GetDlgCtrlID(focus);
                } else {
                    LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
                    // Without a default button the id stays IDOK.
                    if (HIWORD(static_cast<uintptr_t>(def)) == DC_HASDEFID) id = LOWORD(static_cast<uintptr_t>(def));
                    btn = GetDlgItem(dialog, id);
                }
                // A disabled button swallows Enter without a command. A missing one does not: the
                // command is still sent, with a null control handle.
                if (!btn || IsWindowEnabled(btn))
                    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                                 reinterpret_cast<LPARAM>(btn));
                return TRUE;
            }
            if (vk == VK_ESCAPE) {
                // IDCANCEL is sent even when the dialog has no such button, so a dialog procedure
                // must be ready for it; MessageBoxDlgProc decides there whether to close.
                HWND btn = GetDlgItem(dialog, IDCANCEL);
                if (!btn || IsWindowEnabled(btn))
                    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(btn));
                return TRUE;
            }
            if (vk == VK_TAB && !(code & DLGC_WANTTAB)) {
                // GetKeyState is negative while the key is held, so Shift+Tab goes backwards.
                HWND next = GetNextDlgTabItem(dialog, focus, GetKeyState(VK_SHIFT) < 0);
                if (next) SetFocus(next);
                // An edit control reached by the keyboard holds its whole text selected, so typing replaces it.
                if (next && (DlgCode(next) & DLGC_HASSETSEL)) SendMessageA(next, EM_SETSEL, 0, -1);
                return TRUE;
            }
            if ((vk == VK_LEFT || vk == VK_RIGHT || vk == VK_UP || vk == VK_DOWN) && focus &&
                !(code & DLGC_WANTARROWS)) {
                // Within a group of choices the arrows move the focus, and a choice reached is chosen.
                HWND next = GetNextDlgGroupItem(dialog, focus, vk == VK_LEFT || vk == VK_UP);
                // The group search returns the control itself when there is nowhere to go;
                // clicking it again would then send a needless notification.
                if (next && next != focus) {
                    SetFocus(next);
                    if (DlgCode(next) & DLGC_RADIOBUTTON) SendMessageA(next, BM_CLICK, 0, 0);
                }
                return TRUE;
            }
        }
    }
    if (msg->message == WM_CHAR && (msg->wParam == '\r' || msg->wParam == 27 || msg->wParam == '\t') &&
        !(DlgCode(GetFocus()) & DLGC_WANTALLKEYS))
        return TRUE;  // the key was handled as a dialog key
    TranslateMessage(msg);
    DispatchMessageA(msg);
    return TRUE;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) { return SetWindowTextA(GetDlgItem(dialog, id), text); }

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
    // Terminated beforehand, so the buffer holds an empty string should GetWindowTextA write
    // nothing.
    if (buffer && size > 0) buffer[0] = 0;
    return static_cast<UINT>(GetWindowTextA(GetDlgItem(dialog, id), buffer, size));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // The same 32 bits are read in two ways: 0xFFFFFFFF becomes "-1" when signed and "4294967295"
    // when not.
    std::string s = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    return SetDlgItemTextA(dialog, id, s.c_str());
}

// The whole text must be one number, with spaces allowed around it and a minus sign only when
// isSigned is set. A failure returns 0, so only `translated` tells it from a real 0.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    char buf[64];
    // Set first, so that each early return below reports a failure.
    if (translated) *translated = FALSE;
    if (!GetDlgItem(dialog, id)) return 0;
    GetDlgItemTextA(dialog, id, buf, sizeof buf);
    const char* p = buf;
    while (*p == ' ') ++p;
    bool neg = false;
    if (isSigned && *p == '-') {
        neg = true;
        ++p;
    }
    if (*p < '0' || *p > '9') return 0;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        // Checked after each digit, so `v` is at most 0xFFFFFFFF before the next multiplication
        // and cannot overflow 64 bits. The signed limit is one above the largest int, to let
        // -2147483648 through.
        if (v > (isSigned ? 0x80000000ull : 0xFFFFFFFFull)) return 0;  // out of range: not translated
        ++p;
    }
    while (*p == ' ') ++p;
    if (*p) return 0;
    // Without a minus sign 2147483648 does not fit an int, though the limit in the loop let it
    // pass.
    if (isSigned && !neg && v > 0x7FFFFFFF) return 0;
    if (translated) *translated = TRUE;
    // Negated in 64 bits, because 2147483648 has no int to negate; the conversion to UINT then
    // gives the two's complement pattern 0x80000000.
    return neg ? static_cast<UINT>(-static_cast<int64_t>(v)) : static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND b = GetDlgItem(dialog, id);
    if (!b) return FALSE;
    SendMessageA(b, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    return static_cast<UINT>(SendMessageA(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0));
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    if (!Get(dialog)) return FALSE;
    // Both ends are included and ids without a control are skipped. If `check` lies outside the
    // range, every button in it ends up unchecked.
    for (int id = first; id <= last; ++id) {
        HWND b = GetDlgItem(dialog, id);
        if (b) SendMessageA(b, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return TRUE;
}

// ---------------------------------------------------------------- message box

namespace {

struct BoxSpec {
    std::vector<std::pair<int, const char*>> buttons;
};

// The low four bits of the type choose the set. The order here is both the order on screen and
// what the default button index counts. Any other value gives a lone OK, so the list is never
// empty.
BoxSpec ButtonsOf(UINT type) {
    switch (type & 0xF) {
        case MB_OKCANCEL: return {{{IDOK, "OK"}, {IDCANCEL, "Cancel"}}};
        case MB_ABORTRETRYIGNORE: return {{{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}}};
        case MB_YESNOCANCEL: return {{{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}}};
        case MB_YESNO: return {{{IDYES, "&Yes"}, {IDNO, "&No"}}};
        case MB_RETRYCANCEL: return {{{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}}};
    }
    return {{{IDOK, "OK"}}};
}

// Control id of the owner-drawn icon, by which WM_DRAWITEM recognises it.
constexpr int kBoxIcon = 20;

// The box's icon in 32 x 32 pixels: a red disc with a cross (error), a blue disc with "?" or "i",
// a yellow triangle with "!" (warning).
void DrawBoxIcon(const DRAWITEMSTRUCT& di, UINT icon) {
    HDC dc = di.hDC;
    const int x = di.rcItem.left, y = di.rcItem.top;
    COLORREF fill = icon == MB_ICONERROR ? RGB(204, 0, 0) : icon == MB_ICONWARNING ? RGB(255, 200, 0) : RGB(0, 90, 200);
    HBRUSH brush = CreateSolidBrush(fill);
    HPEN pen = CreatePen(PS_SOLID, 1, fill);
    HGDIOBJ oldBrush = SelectObject(dc, brush), oldPen = SelectObject(dc, pen);
    if (icon == MB_ICONWARNING) {
        for (int row = 0; row < 30; ++row) {  // a triangle standing on its base
            // Each second row is wider by a pixel on both sides: row 0 covers x + 15 to x + 17,
            // two pixels, and row 29 covers x + 1 to x + 31, thirty pixels.
            RECT line{x + 15 - row / 2, y + 1 + row, x + 17 + row / 2, y + 2 + row};
            FillRect(dc, &line, brush);
        }
    } else {
        Ellipse(dc, x, y, x + 32, y + 32);
    }
    // The old objects are selected back first, because a brush or pen must not be deleted while a
    // device context still uses it.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
    if (icon == MB_ICONERROR) {
        HPEN white = CreatePen(PS_SOLID, 3, RGB(255, 255, 255));
        oldPen = SelectObject(dc, white);
        MoveToEx(dc, x + 10, y + 10, nullptr);
        LineTo(dc, x + 22, y + 22);
        MoveToEx(dc, x + 22, y + 10, nullptr);
        LineTo(dc, x + 10, y + 22);
        SelectObject(dc, oldPen);
        DeleteObject(white);
        // The cross is the whole sign of an error; the other icons go on to draw a character.
        return;
    }
    HFONT font = CreateFontA(-20, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, 0, 0, 0, 0, 0, "Liberation Sans");
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, icon == MB_ICONWARNING ? RGB(0, 0, 0) : RGB(255, 255, 255));
    // The warning's mark starts 7 pixels lower, which centres it in the wide part of the triangle.
    RECT r{x, y + (icon == MB_ICONWARNING ? 7 : 0), x + 32, y + 32};
    DrawTextA(dc, icon == MB_ICONQUESTION ? "?" : icon == MB_ICONWARNING ? "!" : "i", -1, &r,
              DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    DeleteObject(font);
}

INT_PTR MessageBoxDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        // The creation parameter is the message box type; it is kept in the window because
        // WM_DRAWITEM needs its icon bits later.
        SetWindowLongPtrA(dlg, DWLP_USER, lParam);
        // The default button has the focus, so that Enter and Space both press it.
        for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            if (DlgCode(c) & DLGC_DEFPUSHBUTTON) SetFocus(c);
        // FALSE keeps the focus set above; otherwise the dialog's creator would move it to the
        // first tab stop.
        return FALSE;
    }
    if (msg == WM_DRAWITEM) {
        auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (di && di->CtlID == kBoxIcon) DrawBoxIcon(*di, static_cast<UINT>(GetWindowLongPtrA(dlg, DWLP_USER)) & 0xF0);
        return TRUE;
    }
    if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        int id = LOWORD(wParam);
        // Escape or closing ends a box only when it has a Cancel button (or just OK).
        if (id == IDCANCEL && !GetDlgItem(dlg, IDCANCEL)) {
            if (!GetDlgItem(dlg, IDOK)) return TRUE;
            id = IDOK;
        }
        EndDialog(dlg, id);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

// Gets its answer from the first source there is: the test responder, the default button when
// headless, or else a modal dialog built here from a temporary template.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    BoxSpec spec = ButtonsOf(type);
    // Bits 8 to 11 hold the default button's index, limited to the buttons there are: index 2 on
    // an OK/Cancel box becomes min(2, 1) = 1, which is Cancel.
    int defIndex = std::min<int>((type >> 8) & 0xF, static_cast<int>(spec.buttons.size()) - 1);
    std::string t = text ? text : "", c = caption ? caption : "Error";
    OutputDebugStringA(("MessageBox: " + c + ": " + t + "\n").c_str());
    if (auto r = CurrentResponder()) {
        ui::ModalRequest req;
        req.kind = "messagebox";
        req.window = owner;
        req.title = c;
        req.text = t;
        req.type = type;
        // The responder's answer is returned as it is, and no window is created.
        return r(req).result;
    }
    if (ui::IsHeadless()) return spec.buttons[defIndex].first;  // nobody to answer: the default button
    // The box as our own dialog: the icon and the text wrapped beside it, above a row of buttons.
    // Laid out in pixels, then given to the template in dialog units (rounded up).
    const UINT icon = type & 0xF0;
    const bool hasIcon = icon == MB_ICONERROR || icon == MB_ICONQUESTION || icon == MB_ICONWARNING ||
                         icon == MB_ICONINFORMATION;
    RECT tr{0, 0, 420, 0};
    HDC mdc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldFont = SelectObject(mdc, DialogFont());
    // DT_CALCRECT draws nothing: it wraps the text at 420 pixels and stores the size needed in
    // `tr`. The font must be the one the dialog's controls get, or the text would not fit its
    // field.
    DrawTextA(mdc, t.c_str(), -1, &tr, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(mdc, oldFont);
    DeleteDC(mdc);
    const int margin = 12, iconSize = 32, bw = 75, bh = 23, gap = 6;
    const int nb = static_cast<int>(spec.buttons.size());
    const int textW = std::max<int>(tr.right, 1), textH = std::max<int>(tr.bottom, 13);
    const int textX = margin + (hasIcon ? iconSize + margin : 0);
    const int contentH = std::max(textH, hasIcon ? iconSize : 0);
    // The widest of three needs wins. With an icon, text 100 pixels wide and three buttons, the
    // text needs 56 + 100 + 12 = 168 and the buttons 3 * 75 + 2 * 6 + 24 = 261, so the box is 261
    // wide.
    const int width = std::max({textX + textW + margin, nb * bw + (nb - 1) * gap + 2 * margin, 180});
    const int buttonsY = margin + contentH + 14;
    const int height = buttonsY + bh + margin;
    // Rounding up makes up for the truncation in DluX and DluY: 23 pixels become (23 * 8 + 12) /
    // 13 = 15 units, which turn back into 24 pixels and not 22.
    auto dx = [](int px) { return static_cast<short>((px * 4 + 5) / 6); };
    auto dy = [](int px) { return static_cast<short>((px * 8 + 12) / 13); };
    // The template borrows the character pointers of `c` and `t`, which live until the modal call
    // below has returned. DS_CENTER makes the 0,0 position irrelevant.
    DialogTemplate tmpl{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER | DS_MODALFRAME, 0, 0, dx(width), dy(height),
                        c.c_str(), nullptr, "MS Shell Dlg", 8, {}};
    if (hasIcon)
        tmpl.items.push_back({WC_STATICA, "", kBoxIcon, WS_VISIBLE | SS_OWNERDRAW, dx(margin), dy(margin), dx(iconSize),
                              dy(iconSize)});
    // Centres a text shorter than the icon beside it: with heights 13 and 32 it starts at 12 + 19
    // / 2 = 21.
    const int textY = margin + (contentH - textH) / 2;
    tmpl.items.push_back({WC_STATICA, t.c_str(), -1, WS_VISIBLE | SS_LEFT, dx(textX), dy(textY),
                          dx(textW), dy(textH)});
    const int x0 = (width - (nb * bw + (nb - 1) * gap)) / 2;
    for (int i = 0; i < nb; ++i) {
        // The style marks the default button; MessageBoxDlgProc finds it by its dialog code and
        // gives it the focus.
        DWORD s = WS_VISIBLE | WS_TABSTOP | (i == defIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        tmpl.items.push_back({WC_BUTTONA, spec.buttons[i].second, spec.buttons[i].first, s,
                              dx(x0 + i * (bw + gap)), dy(buttonsY), dx(bw), dy(bh)});
    }
    INT_PTR r = DialogBoxIndirectParamA(nullptr, &tmpl, owner, MessageBoxDlgProc, static_cast<LPARAM>(type));
    // A box that could not be shown gives -1, which becomes 0, the failure value of MessageBoxA.
    return r < 0 ? 0 : static_cast<int>(r);
}

// ---------------------------------------------------------------- global memory and clipboard

namespace {

struct GlobalBlock {
    // Block() compares this mark before a handle is used as a block, and turns a mismatch into
    // null.
    uint32_t magic = 0x474C4F42;
    std::vector<BYTE> data;
};

GlobalBlock* Block(HGLOBAL h) {
    auto* b = static_cast<GlobalBlock*>(h);
    return b && b->magic == 0x474C4F42 ? b : nullptr;
}

std::string g_clipText;
bool g_clipHasText = false;
bool g_clipOpen = false;
// The block handed out for the current text. The clipboard owns it; null means that none has been
// made for that text yet.
HGLOBAL g_clipHandle = nullptr;

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    auto* b = new GlobalBlock;
    // GetClipboardData relies on the zero fill for the end of its string.
    b->data.assign(bytes, 0);
    (void)flags;  // always zeroed
    return b;
}

// Follows the usual convention of this call: null means success, and the handle comes back when it
// was not freed.
HGLOBAL GlobalFree(HGLOBAL mem) {
    auto* b = Block(mem);
    if (!b) return mem;
    b->magic = 0;
    delete b;
    return nullptr;
}

LPVOID GlobalLock(HGLOBAL mem) {
    auto* b = Block(mem);
    if (!b) return nullptr;
    return b->data.empty() ? static_cast<void*>(b) : b->data.data();
}

BOOL GlobalUnlock(HGLOBAL mem) { return Block(mem) ? FALSE : FALSE; }
SIZE_T GlobalSize(HGLOBAL mem) {
    auto* b = Block(mem);
    return b ? b->data.size() : 0;
}

BOOL OpenClipboard(HWND) {
    std::lock_guard<std::mutex> g(g_mutex);
    // There is one open flag for the whole process, so a second open fails until CloseClipboard,
    // whichever window asks.
    if (g_clipOpen) return FALSE;
    g_clipOpen = true;
    return TRUE;
}

BOOL CloseClipboard() {
    std::lock_guard<std::mutex> g(g_mutex);
    if (!g_clipOpen) return FALSE;
    g_clipOpen = false;
    return TRUE;
}

BOOL EmptyClipboard() {
    std::lock_guard<std::mutex> g(g_mutex);
    if (!g_clipOpen) return FALSE;
    g_clipText.clear();
    g_clipHasText = false;
    // Handles that GetClipboardData returned earlier end here, so a caller must copy the text
    // before it empties the clipboard.
    if (g_clipHandle) GlobalFree(g_clipHandle);
    g_clipHandle = nullptr;
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    std::string text;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        auto* b = Block(data);
        // On this failure the block still belongs to the caller, who has to free it.
        if (!g_clipOpen || format != CF_TEXT || !b) return nullptr;
        // The text ends at its first zero (or at the end of the block when it has none).
        const char* p = reinterpret_cast<const char*>(b->data.data());
        text.assign(p, strnlen(p, b->data.size()));
        g_clipText = text;
        g_clipHasText = true;
        // Setting the handle that is already held must not free it, as it is about to be stored
        // again.
        if (g_clipHandle && g_clipHandle != data) GlobalFree(g_clipHandle);
        g_clipHandle = data;  // the clipboard owns it now
    }
    // Called after the lock is released, with the local copy of the text, so the backend may take
    // its time or call back into the clipboard.
    if (auto f = GetBackend().clipboardSet) f(text);
    return data;
}

HANDLE GetClipboardData(UINT format) {
    std::string desktop;
    bool fromDesktop = false;
    // The desktop is asked before the lock is taken, for the same reason as in SetClipboardData.
    if (auto f = GetBackend().clipboardGet) fromDesktop = f(&desktop);
    std::lock_guard<std::mutex> g(g_mutex);
    if (!g_clipOpen || format != CF_TEXT) return nullptr;
    // Different text from the desktop replaces the stored text and its block. Equal text keeps
    // both, so repeated calls return the same handle.
    if (fromDesktop && (!g_clipHasText || desktop != g_clipText)) {
        g_clipText = desktop;
        g_clipHasText = true;
        if (g_clipHandle) GlobalFree(g_clipHandle);
        g_clipHandle = nullptr;
    }
    if (!g_clipHasText) return nullptr;
    if (!g_clipHandle) {
        // The block is made on first demand, one byte longer than the text so that it ends in a
        // zero. It stays the clipboard's, and the caller must not free it.
        g_clipHandle = GlobalAlloc(GMEM_MOVEABLE, g_clipText.size() + 1);
        memcpy(Block(g_clipHandle)->data.data(), g_clipText.data(), g_clipText.size());
    }
    return g_clipHandle;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    std::string desktop;
    // A desktop that has text settles the question; otherwise the process's own copy decides. The
    // clipboard need not be open.
    if (auto f = GetBackend().clipboardGet; f && f(&desktop)) return format == CF_TEXT;
    std::lock_guard<std::mutex> g(g_mutex);
    return format == CF_TEXT && g_clipHasText;
}

// ---------------------------------------------------------------- dropped files

namespace {
// Travels as the wParam of WM_DROPFILES. The receiving window owns it from then on and frees it
// with DragFinish.
struct DropData {
    uint32_t magic = 0x44524F50;
    std::vector<std::string> files;
    POINT pt{};
};
DropData* Drop(HDROP h) {
    auto* d = reinterpret_cast<DropData*>(h);
    return d && d->magic == 0x44524F50 ? d : nullptr;
}
}  // namespace

void DragAcceptFiles(HWND hwnd, BOOL accept) {
    if (auto w = Get(hwnd)) {
        // DropFiles looks at this flag; the extended style is kept in step with it.
        w->acceptFiles = accept != 0;
        if (accept)
            w->exStyle |= WS_EX_ACCEPTFILES;
        else
            w->exStyle &= ~WS_EX_ACCEPTFILES;
    }
}

UINT DragQueryFileA(HDROP drop, UINT index, LPSTR buffer, UINT size) {
    auto* d = Drop(drop);
    if (!d) return 0;
    // The highest index asks for the number of files instead of a name.
    if (index == 0xFFFFFFFFu) return static_cast<UINT>(d->files.size());
    if (index >= d->files.size()) return 0;
    const std::string& f = d->files[index];
    // Without a buffer the result is the length needed, not counting the final zero, so the caller
    // must allocate one byte more.
    if (!buffer) return static_cast<UINT>(f.size());
    if (size == 0) return 0;
    // One byte is kept for the zero: "report.txt" with a size of 5 gives "repo" and returns 4.
    UINT n = std::min<UINT>(size - 1, static_cast<UINT>(f.size()));
    memcpy(buffer, f.data(), n);
    buffer[n] = 0;
    return n;
}

BOOL DragQueryPoint(HDROP drop, LPPOINT point) {
    auto* d = Drop(drop);
    if (!d || !point) return FALSE;
    *point = d->pt;
    return TRUE;
}

void DragFinish(HDROP drop) {
    auto* d = Drop(drop);
    if (!d) return;
    d->magic = 0;
    delete d;
}

bool ui::DropFiles(HWND hwnd, const std::vector<std::string>& paths, POINT clientPoint) {
    // The drop goes to the window or the nearest ancestor that accepts files.
    HWND target = hwnd;
    while (target) {
        auto w = Get(target);
        if (!w) return false;
        if (w->acceptFiles) break;
        // Only a child window passes the drop on. For any other the parent is its owner, and the
        // search ends there without a target.
        target = (w->style & WS_CHILD) ? w->parent : nullptr;
        if (target) {
            // Moves the point into the parent's coordinates: 5,6 in a child at 30,40 becomes
            // 35,46.
            clientPoint.x += w->rect.left;
            clientPoint.y += w->rect.top;
        }
    }
    if (!target || paths.empty()) return false;
    auto* d = new DropData;
    d->files = paths;
    d->pt = clientPoint;
    // Once posted, the data belongs to the receiver; if posting fails nobody else knows of it, so
    // it is deleted here.
    if (!PostMessageA(target, WM_DROPFILES, reinterpret_cast<WPARAM>(d), 0)) {
        delete d;
        return false;
    }
    return true;
}
