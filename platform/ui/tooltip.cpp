// The tooltip control: tools, relayed mouse events, the initial and auto-pop delays on the window
// timers (so on the injectable clock), text asked of the owner with TTN_GETDISPINFOA.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/ui/commctrl.h"
#include "platform/ui/gdi.h"
#include "platform/ui/internal.h"

namespace {

// Implements the tooltip window class as a small state machine driven by relayed mouse messages
// and three timers. Mouse messages arrive through TTM_RELAYEVENT, from the owner or from
// SubclassProc; Relay finds the tool under the mouse and arms the show timer, and WM_TIMER then
// runs Show, which fetches the text, sizes the window and arms the pop timer. A third timer polls
// the cursor, because a tool sends nothing when the mouse leaves it. The state of one tooltip
// hangs on its window's control pointer, while the map of subclassed tool windows is shared by the
// tooltips under g_subclassMutex.
struct Tool {
    UINT flags;
    HWND hwnd;
    // With TTF_IDISHWND this holds a window handle, which FindTool and the leave check cast back.
    UINT_PTR id;
    // In client coordinates of hwnd; not consulted for TTF_IDISHWND tools.
    RECT rect;
    HINSTANCE hinst;
    std::string text;
    // The text pointer was LPSTR_TEXTCALLBACKA: text stays empty and TextFor asks the owner at
    // show time.
    bool callback;
    LPARAM lParam;
};

struct TipState {
    std::vector<Tool> tools;
    bool active = true;
    // Milliseconds. Reshow replaces initial when the mouse goes straight from a tool whose tip is
    // shown to another tool.
    int initial = 500, autopop = 5000, reshow = 100;
    // Zero or less keeps the text on one line; a positive width wraps it.
    int maxWidth = -1;
    COLORREF bk = RGB(255, 255, 225), fg = RGB(0, 0, 0);
    // An index into tools, so removing an earlier tool has to shift it down.
    int current = -1;  // the tool under the mouse
    bool shown = false;
    // The text as fetched by Show; painting uses this copy, so a repaint does not ask the owner
    // again.
    std::string shownText;
};

constexpr UINT_PTR kShowTimer = 1, kPopTimer = 2, kLeaveTimer = 3;
// How often the tip checks that the cursor is still over its tool (tools do not report leaving).
constexpr UINT kLeaveCheck = 100;

// Keyed by tool window, so a window is subclassed once and its messages go to the first tooltip
// that claimed it. Hold g_subclassMutex while using it.
std::map<HWND, std::pair<HWND, WNDPROC>>& Subclassed() {  // tool window -> (tooltip, original procedure)
    static std::map<HWND, std::pair<HWND, WNDPROC>> m;
    return m;
}
std::mutex g_subclassMutex;

// Creates the state on first use, which is the tooltip's first message. The handle must name a
// live window.
TipState& StateOf(HWND h) {
    auto w = ui::detail::Get(h);
    if (!w->control) w->control = std::make_shared<TipState>();
    return *static_cast<TipState*>(w->control.get());
}

// The tool whose window (and rectangle, for tools without TTF_IDISHWND) holds the message.
int FindTool(TipState& s, const MSG& m) {
    // The first match wins, so where rectangles overlap the tool added earlier is taken.
    for (size_t i = 0; i < s.tools.size(); ++i) {
        const Tool& t = s.tools[i];
        if (t.flags & TTF_IDISHWND) {
            if (reinterpret_cast<HWND>(t.id) == m.hwnd) return static_cast<int>(i);
        } else if (t.hwnd == m.hwnd) {
            POINT p{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
            if (PtInRect(&t.rect, p)) return static_cast<int>(i);
        }
    }
    return -1;
}

// Leaves current as it is: Relay ignores moves within the current tool, so a tip that timed out or
// was clicked away does not return while the mouse stays there.
void Hide(HWND tip, TipState& s) {
    KillTimer(tip, kPopTimer);
    if (s.shown) {
        s.shown = false;
        s.shownText.clear();
        ShowWindow(tip, SW_HIDE);
    }
}

std::string TextFor(HWND tip, Tool& t) {
    if (!t.callback) return t.text;
    // Zeroed first, so an owner that does not answer yields an empty text and Show displays
    // nothing.
    NMTTDISPINFOA info{};
    info.hdr.hwndFrom = tip;
    info.hdr.idFrom = t.id;
    info.hdr.code = TTN_GETDISPINFOA;
    info.hinst = t.hinst;
    info.uFlags = t.flags;
    info.lParam = t.lParam;
    SendMessageA(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&info));
    if (info.lpszText && info.lpszText != LPSTR_TEXTCALLBACKA) {
        if (IS_INTRESOURCE(info.lpszText)) {
            char buf[256];
            LoadStringA(info.hinst, static_cast<UINT>(reinterpret_cast<uintptr_t>(info.lpszText)), buf, sizeof buf);
            return buf;
        }
        return info.lpszText;
    }
    // The owner may have filled the whole array without a terminator.
    info.szText[sizeof info.szText - 1] = 0;
    return info.szText;
}

void Show(HWND tip, TipState& s) {
    if (s.current < 0 || !s.active) return;
    std::string text = TextFor(tip, s.tools[s.current]);
    if (text.empty()) return;
    s.shownText = text;
    s.shown = true;
    // Sized to the text (wrapped at the maximum width), below and right of the cursor.
    HDC dc = GetDC(tip);
    SelectObject(dc, ui::detail::DialogFont());
    // DT_CALCRECT widens or shrinks this to the text; 10000 is just ample room for a single line.
    RECT r{0, 0, s.maxWidth > 0 ? s.maxWidth : 10000, 0};
    DrawTextA(dc, text.c_str(), -1, &r, DT_CALCRECT | (s.maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
    ReleaseDC(tip, dc);
    // The 8 and 4 added below match the margins WM_PAINT leaves: a text of 60 by 13 gets a window
    // of 68 by 17.
    POINT p;
    GetCursorPos(&p);
    SetWindowPos(tip, HWND_TOPMOST, p.x, p.y + 20, r.right + 8, r.bottom + 4, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(tip, nullptr, TRUE);
    SetTimer(tip, kPopTimer, static_cast<UINT>(s.autopop), nullptr);
}

void Relay(HWND tip, TipState& s, const MSG& m) {
    switch (m.message) {
        case WM_MOUSEMOVE: {
            int t = FindTool(s, m);
            // Without this test each small move would restart the delay.
            if (t == s.current) return;
            // Read before Hide, which clears it.
            bool wasShown = s.shown;
            Hide(tip, s);
            s.current = t;
            KillTimer(tip, kShowTimer);
            // With the default delays, moving on from a shown tip waits 100 ms, a first entry 500
            // ms.
            if (t >= 0 && s.active) SetTimer(tip, kShowTimer, static_cast<UINT>(wasShown ? s.reshow : s.initial), nullptr);
            if (t >= 0)
                SetTimer(tip, kLeaveTimer, kLeaveCheck, nullptr);
            else
                KillTimer(tip, kLeaveTimer);
            return;
        }
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
            // A click hides the tip; it comes back only after the mouse moves to another tool.
            KillTimer(tip, kShowTimer);
            Hide(tip, s);
            return;
    }
}

LRESULT SubclassProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    std::pair<HWND, WNDPROC> entry;
    {
        // The entry is copied and the lock released before anything is sent: the mutex is not
        // recursive, and the handlers may add tools or subclass windows.
        std::lock_guard<std::mutex> g(g_subclassMutex);
        auto it = Subclassed().find(h);
        if (it == Subclassed().end()) return DefWindowProcA(h, msg, wp, lp);
        entry = it->second;
    }
    if ((msg >= WM_MOUSEMOVE && msg <= WM_RBUTTONUP) && IsWindow(entry.first)) {
        // Time and point stay zero; Relay reads the window, message and lParam.
        MSG m{h, msg, wp, lp, 0, {}};
        SendMessageA(entry.first, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
    }
    // The last message a window gets. The copied entry still lets the original procedure see it.
    if (msg == WM_NCDESTROY) {
        std::lock_guard<std::mutex> g(g_subclassMutex);
        Subclassed().erase(h);
    }
    return CallWindowProcA(entry.second, h, msg, wp, lp);
}

LRESULT TooltipProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    TipState& s = StateOf(h);
    switch (msg) {
        case WM_NCCREATE:
            // A tip floats above everything and is never activated: the keyboard stays where it is.
            SetWindowLongPtrA(h, GWL_EXSTYLE,
                              GetWindowLongPtrA(h, GWL_EXSTYLE) | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE);
            // CreateWindowExA destroys a window that answers 0 here.
            return TRUE;
        // Reactivating shows nothing by itself; the mouse has to enter a tool anew.
        case TTM_ACTIVATE:
            s.active = wp != 0;
            if (!s.active) {
                KillTimer(h, kShowTimer);
                Hide(h, s);
            }
            return 0;
        case TTM_SETDELAYTIME: {
            // The low word is taken as signed, so an lParam of -1 gives -1 and restores the
            // default.
            int v = static_cast<int>(static_cast<SHORT>(LOWORD(static_cast<uintptr_t>(lp))));
            switch (wp) {
                // 500 gives 5000 and 100, the starting values; 200 gives 2000 and 40.
                case TTDT_AUTOMATIC:
                    s.initial = v < 0 ? 500 : v;
                    s.autopop = s.initial * 10;
                    s.reshow = s.initial / 5;
                    break;
                case TTDT_INITIAL: s.initial = v < 0 ? 500 : v; break;
                case TTDT_AUTOPOP: s.autopop = v < 0 ? 5000 : v; break;
                case TTDT_RESHOW: s.reshow = v < 0 ? 100 : v; break;
            }
            return 0;
        }
        case TTM_GETDELAYTIME:
            return wp == TTDT_INITIAL ? s.initial : wp == TTDT_AUTOPOP ? s.autopop : wp == TTDT_RESHOW ? s.reshow : 0;
        case TTM_SETMAXTIPWIDTH: {
            int old = s.maxWidth;
            s.maxWidth = static_cast<int>(lp);
            return old;
        }
        case TTM_GETMAXTIPWIDTH: return s.maxWidth;
        case TTM_SETTIPBKCOLOR: s.bk = static_cast<COLORREF>(wp); return 0;
        case TTM_SETTIPTEXTCOLOR: s.fg = static_cast<COLORREF>(wp); return 0;
        case TTM_ADDTOOLA: {
            auto* ti = reinterpret_cast<const TOOLINFOA*>(lp);
            // Accepts shorter structures that end before lParam, which is then taken as 0.
            if (!ti || ti->cbSize < offsetof(TOOLINFOA, lParam)) return FALSE;
            Tool t{ti->uFlags, ti->hwnd, ti->uId, ti->rect, ti->hinst, "", ti->lpszText == LPSTR_TEXTCALLBACKA,
                   ti->cbSize >= offsetof(TOOLINFOA, lpReserved) ? ti->lParam : 0};
            if (!t.callback && ti->lpszText && !IS_INTRESOURCE(ti->lpszText)) t.text = ti->lpszText;
            s.tools.push_back(t);
            if ((ti->uFlags & TTF_SUBCLASS)) {
                HWND target = (ti->uFlags & TTF_IDISHWND) ? reinterpret_cast<HWND>(ti->uId) : ti->hwnd;
                std::lock_guard<std::mutex> g(g_subclassMutex);
                // Hooking a window twice would record SubclassProc as its own original and recurse
                // without end.
                if (IsWindow(target) && !Subclassed().count(target)) {
                    WNDPROC old = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(target, GWLP_WNDPROC));
                    Subclassed()[target] = {h, old};
                    SetWindowLongPtrA(target, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc));
                }
            }
            return TRUE;
        }
        // The window stays subclassed until it or the tooltip is destroyed; its messages simply
        // find no tool.
        case TTM_DELTOOLA: {
            auto* ti = reinterpret_cast<const TOOLINFOA*>(lp);
            if (!ti) return 0;
            auto& ts = s.tools;
            for (size_t i = 0; i < ts.size(); ++i)
                if (ts[i].hwnd == ti->hwnd && ts[i].id == ti->uId) {
                    if (s.current == static_cast<int>(i)) {
                        Hide(h, s);
                        s.current = -1;
                    } else if (s.current > static_cast<int>(i)) {
                        // With tool 2 current, removing tool 0 makes it tool 1.
                        --s.current;
                    }
                    ts.erase(ts.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                }
            return 0;
        }
        case TTM_UPDATETIPTEXTA: {
            auto* ti = reinterpret_cast<const TOOLINFOA*>(lp);
            if (!ti) return 0;
            // Updates every tool with this window and id. A tip already on screen keeps its old
            // text.
            for (auto& t : s.tools)
                if (t.hwnd == ti->hwnd && t.id == ti->uId) {
                    t.callback = ti->lpszText == LPSTR_TEXTCALLBACKA;
                    t.text = !t.callback && ti->lpszText && !IS_INTRESOURCE(ti->lpszText) ? ti->lpszText : "";
                }
            return 0;
        }
        case TTM_GETTOOLCOUNT: return static_cast<LRESULT>(s.tools.size());
        case TTM_RELAYEVENT:
            if (lp) Relay(h, s, *reinterpret_cast<const MSG*>(lp));
            return 0;
        case TTM_POP:
            KillTimer(h, kShowTimer);
            Hide(h, s);
            return 0;
        case WM_TIMER:
            if (wp == kShowTimer) {
                // Timers repeat, so killing it makes the delay fire once.
                KillTimer(h, kShowTimer);
                Show(h, s);
            } else if (wp == kPopTimer) {
                Hide(h, s);
            } else if (wp == kLeaveTimer) {
                bool inside = false;
                if (s.current >= 0) {
                    const Tool& t = s.tools[s.current];
                    POINT p;
                    GetCursorPos(&p);
                    RECT r;
                    if (t.flags & TTF_IDISHWND) {
                        GetWindowRect(reinterpret_cast<HWND>(t.id), &r);
                    } else {
                        r = t.rect;
                        // The rectangle moves to screen coordinates to be compared with the
                        // cursor: with the client origin at (100, 50), left 10 becomes 110.
                        POINT o{0, 0};
                        ClientToScreen(t.hwnd, &o);
                        OffsetRect(&r, o.x, o.y);
                    }
                    inside = PtInRect(&r, p);
                }
                // Also reached when the current tool was deleted, which ends the polling.
                // Resetting current lets a return to the same tool start a new delay.
                if (!inside) {
                    KillTimer(h, kLeaveTimer);
                    KillTimer(h, kShowTimer);
                    Hide(h, s);
                    s.current = -1;
                }
            }
            return 0;
        case WM_NCHITTEST: return HTTRANSPARENT;
        // WM_PAINT fills the whole client area, so erasing first would only flicker.
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            RECT r;
            GetClientRect(h, &r);
            HBRUSH b = CreateSolidBrush(s.bk);
            FillRect(dc, &r, b);
            DeleteObject(b);
            FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            SelectObject(dc, ui::detail::DialogFont());
            SetTextColor(dc, s.fg);
            SetBkMode(dc, TRANSPARENT);
            RECT tr{4, 2, r.right - 4, r.bottom - 2};
            DrawTextA(dc, s.shownText.c_str(), -1, &tr, s.maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE);
            EndPaint(h, &ps);
            return 0;
        }
        // Gives the tool windows their own procedures back, so none keeps relaying to a tooltip
        // that is gone.
        case WM_DESTROY: {
            std::lock_guard<std::mutex> g(g_subclassMutex);
            for (auto it = Subclassed().begin(); it != Subclassed().end();) {
                if (it->second.first == h) {
                    if (IsWindow(it->first))
                        SetWindowLongPtrA(it->first, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(it->second.second));
                    it = Subclassed().erase(it);
                } else {
                    ++it;
                }
            }
            return 0;
        }
    }
    return DefWindowProcA(h, msg, wp, lp);
}

}  // namespace

void InitCommonControls() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        // Added as a system class, which UnregisterClassA refuses to remove.
        wc.lpfnWndProc = TooltipProc;
        wc.lpszClassName = TOOLTIPS_CLASSA;
        ui::detail::AddClass(&wc, true);
    });
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
    if (!icc || icc->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
    InitCommonControls();
    return TRUE;
}

std::string ui::TooltipText(HWND tooltip) {
    auto w = detail::Get(tooltip);
    // The class is checked before StateOf, whose cast would misread the state of another kind of
    // control.
    if (!w || !w->control || w->cls->name != TOOLTIPS_CLASSA) return "";
    return StateOf(tooltip).shownText;
}
