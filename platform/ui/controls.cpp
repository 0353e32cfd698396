// The standard controls: button (push, owner-drawn, check, radio, group box), static, edit, list box
// and combo box. Behaviour and notifications here; drawing in paint_controls.cpp.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/ui/commctrl.h"
#include "platform/ui/controls.h"
#include "platform/ui/internal.h"
#include "platform/win32/windows.h"

namespace ui::detail {

template <class T>
T& State(HWND hwnd) {
    auto w = Get(hwnd);
    if (!w->control) w->control = std::make_shared<T>();
    return *static_cast<T*>(w->control.get());
}

ButtonState& ButtonOf(HWND h) { return State<ButtonState>(h); }
ListState& ListOf(HWND h) { return State<ListState>(h); }
EditState& EditOf(HWND h) { return State<EditState>(h); }
StaticState& StaticOf(HWND h) { return State<StaticState>(h); }

void RegisterControlClasses() {
    InitCommonControls();
    static std::once_flag once;
    std::call_once(once, [] {
        struct {
            const char* name;
            WNDPROC proc;
        } classes[] = {{WC_BUTTONA, ButtonProc},
                       {WC_STATICA, StaticProc},
                       {WC_EDITA, EditProc},
                       {WC_LISTBOXA, ListBoxProc},
                       {WC_COMBOBOXA, ComboBoxProc}};
        for (auto& c : classes) {
            WNDCLASSEXA wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = c.proc;
            wc.lpszClassName = c.name;
            AddClass(&wc, true);
        }
    });
}

namespace {

DWORD StyleOf(HWND h) { return static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)); }
DWORD ButtonType(HWND h) { return StyleOf(h) & BS_TYPEMASK; }

bool IsRadio(DWORD t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }

void ButtonClicked(HWND h) {
    DWORD t = ButtonType(h);
    auto& s = ButtonOf(h);
    if (t == BS_AUTOCHECKBOX) {
        s.check = s.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        InvalidateRect(h, nullptr, TRUE);
    } else if (t == BS_AUTO3STATE) {
        s.check = (s.check + 1) % 3;
        InvalidateRect(h, nullptr, TRUE);
    } else if (t == BS_AUTORADIOBUTTON) {
        // Checks this one and clears the other automatic radio buttons of its group.
        HWND parent = GetParent(h);
        auto pw = Get(parent);
        if (pw) {
            auto& kids = pw->children;
            auto it = std::find(kids.begin(), kids.end(), h);
            size_t i = static_cast<size_t>(it - kids.begin());
            size_t first = i;
            while (first > 0 && !(StyleOf(kids[first]) & WS_GROUP)) --first;
            for (size_t k = first; k < kids.size(); ++k) {
                if (k > first && (StyleOf(kids[k]) & WS_GROUP)) break;
                HWND o = kids[k];
                if (o != h && Get(o) && Get(o)->cls->name == WC_BUTTONA && ButtonType(o) == BS_AUTORADIOBUTTON)
                    SendMessageA(o, BM_SETCHECK, BST_UNCHECKED, 0);
            }
        }
        SendMessageA(h, BM_SETCHECK, BST_CHECKED, 0);
    }
    NotifyParent(h, BN_CLICKED);
}

}  // namespace

LRESULT ButtonProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& s = ButtonOf(h);
    DWORD type = ButtonType(h);
    switch (msg) {
        case WM_GETDLGCODE:
            if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
            if (type == BS_PUSHBUTTON || type == BS_OWNERDRAW) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
            return DLGC_BUTTON;
        case WM_NCHITTEST:
            if (type == BS_GROUPBOX) return HTTRANSPARENT;
            break;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (type == BS_GROUPBOX || !IsWindowEnabled(h)) return 0;
            SetCapture(h);
            s.pushed = true;
            s.tracking = true;
            if (GetWindowLongA(h, GWL_STYLE) & WS_TABSTOP) SetFocus(h);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_MOUSEMOVE:
            if (s.tracking) {
                RECT r;
                GetClientRect(h, &r);
                bool in = PtInRect(&r, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
                if (in != s.pushed) {
                    s.pushed = in;
                    InvalidateRect(h, nullptr, TRUE);
                }
            }
            return 0;
        case WM_LBUTTONUP:
            if (s.tracking) {
                bool click = s.pushed;
                s.tracking = false;
                s.pushed = false;
                if (GetCapture() == h) ReleaseCapture();
                InvalidateRect(h, nullptr, TRUE);
                if (click && IsWindowEnabled(h)) ButtonClicked(h);
            }
            return 0;
        case WM_CAPTURECHANGED:
            if (s.tracking && reinterpret_cast<HWND>(lParam) != h) {
                s.tracking = false;
                s.pushed = false;
                InvalidateRect(h, nullptr, TRUE);
            }
            return 0;
        case WM_KEYDOWN:
            if (wParam == VK_SPACE && IsWindowEnabled(h)) {
                s.pushed = true;
                InvalidateRect(h, nullptr, TRUE);
            }
            return 0;
        case WM_KEYUP:
            if (wParam == VK_SPACE && s.pushed) {
                s.pushed = false;
                InvalidateRect(h, nullptr, TRUE);
                if (IsWindowEnabled(h)) ButtonClicked(h);
            }
            return 0;
        case BM_CLICK:
            // A disabled button ignores clicks, as it ignores the mouse.
            if (IsWindowEnabled(h) && type != BS_GROUPBOX) ButtonClicked(h);
            return 0;
        case BM_GETCHECK: return s.check;
        case BM_SETCHECK: {
            UINT v = static_cast<UINT>(wParam) & 3;
            if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
                IsRadio(type)) {
                if (v != s.check) {
                    s.check = v;
                    InvalidateRect(h, nullptr, TRUE);
                }
            }
            return 0;
        }
        case BM_GETSTATE: return s.check | (s.pushed ? BST_PUSHED : 0) | (GetFocus() == h ? BST_FOCUS : 0);
        case BM_SETSTATE:
            s.pushed = wParam != 0;
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case BM_SETSTYLE:
            SetWindowLongA(h, GWL_STYLE, static_cast<LONG>((StyleOf(h) & ~0xFFFFu) | (wParam & 0xFFFF)));
            if (lParam) InvalidateRect(h, nullptr, TRUE);
            return 0;
        case BM_SETIMAGE: {
            HANDLE old = s.image;
            s.image = reinterpret_cast<HANDLE>(lParam);
            InvalidateRect(h, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(old);
        }
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_ENABLE: InvalidateRect(h, nullptr, TRUE); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: PaintButton(h); return 0;
    }
    return DefWindowProcA(h, msg, wParam, lParam);
}

LRESULT StaticProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& s = StaticOf(h);
    switch (msg) {
        case WM_NCHITTEST: return (StyleOf(h) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
        case WM_LBUTTONDOWN:
            if (StyleOf(h) & SS_NOTIFY) NotifyParent(h, STN_CLICKED);
            return 0;
        case STM_SETIMAGE: {
            HANDLE old = s.image;
            s.image = reinterpret_cast<HANDLE>(lParam);
            InvalidateRect(h, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(old);
        }
        case STM_GETIMAGE: return reinterpret_cast<LRESULT>(s.image);
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: PaintStatic(h); return 0;
    }
    return DefWindowProcA(h, msg, wParam, lParam);
}

LRESULT EditProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& s = EditOf(h);
    auto w = Get(h);
    switch (msg) {
        case WM_GETDLGCODE: {
            LRESULT code = DLGC_WANTCHARS | DLGC_WANTARROWS;
            if (StyleOf(h) & ES_MULTILINE) code |= DLGC_WANTALLKEYS;
            return code;
        }
        case WM_SETTEXT: {
            std::string t = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
            if (s.limit && t.size() > s.limit) t.resize(s.limit);
            w->text = t;
            s.caret = t.size();
            InvalidateRect(h, nullptr, TRUE);
            NotifyParent(h, EN_UPDATE);
            NotifyParent(h, EN_CHANGE);
            return TRUE;
        }
        case WM_LBUTTONDOWN:
            if (IsWindowEnabled(h)) SetFocus(h);
            return 0;
        case WM_SETFOCUS:
            NotifyParent(h, EN_SETFOCUS);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_KILLFOCUS:
            NotifyParent(h, EN_KILLFOCUS);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_CHAR: {
            if (StyleOf(h) & ES_READONLY) return 0;
            char c = static_cast<char>(wParam);
            std::string t = w->text;
            s.caret = std::min(s.caret, t.size());
            if (c == '\b') {
                if (s.caret == 0) return 0;
                t.erase(s.caret - 1, 1);
                --s.caret;
            } else if (static_cast<unsigned char>(c) >= 32) {
                if ((StyleOf(h) & ES_NUMBER) && (c < '0' || c > '9')) {
                    MessageBeep(0);
                    return 0;
                }
                if (s.limit && t.size() >= s.limit) {
                    NotifyParent(h, EN_MAXTEXT);
                    return 0;
                }
                t.insert(t.begin() + static_cast<std::ptrdiff_t>(s.caret), c);
                ++s.caret;
            } else {
                return 0;
            }
            w->text = t;
            InvalidateRect(h, nullptr, TRUE);
            NotifyParent(h, EN_UPDATE);
            NotifyParent(h, EN_CHANGE);
            return 0;
        }
        case WM_KEYDOWN:
            if (wParam == VK_LEFT && s.caret > 0) --s.caret;
            if (wParam == VK_RIGHT && s.caret < w->text.size()) ++s.caret;
            if (wParam == VK_HOME) s.caret = 0;
            if (wParam == VK_END) s.caret = w->text.size();
            if (wParam == VK_DELETE && s.caret < w->text.size() && !(StyleOf(h) & ES_READONLY)) {
                w->text.erase(s.caret, 1);
                InvalidateRect(h, nullptr, TRUE);
                NotifyParent(h, EN_CHANGE);
            }
            return 0;
        case EM_LIMITTEXT: s.limit = wParam ? static_cast<size_t>(wParam) : 0; return 0;
        case EM_GETLIMITTEXT: return s.limit ? static_cast<LRESULT>(s.limit) : 0x7FFFFFFE;
        case EM_SETREADONLY:
            SetWindowLongA(h, GWL_STYLE, static_cast<LONG>(wParam ? StyleOf(h) | ES_READONLY : StyleOf(h) & ~ES_READONLY));
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case EM_SETSEL: {
            size_t n = w->text.size();
            s.caret = lParam < 0 ? n : std::min(n, static_cast<size_t>(lParam));
            return 0;
        }
        case EM_GETSEL: return MAKELONG(static_cast<WORD>(s.caret), static_cast<WORD>(s.caret));
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: PaintEdit(h); return 0;
    }
    return DefWindowProcA(h, msg, wParam, lParam);
}

// ---------------------------------------------------------------- list box and combo box items

namespace {

int InsertItem(ListState& s, bool sorted, int index, const char* text) {
    std::string t = text ? text : "";
    size_t pos;
    if (sorted) {
        pos = 0;
        while (pos < s.items.size() && lstrcmpiA(s.items[pos].text.c_str(), t.c_str()) <= 0) ++pos;
    } else if (index < 0 || static_cast<size_t>(index) >= s.items.size()) {
        if (index >= 0 && static_cast<size_t>(index) > s.items.size()) return -1;
        pos = s.items.size();
    } else {
        pos = static_cast<size_t>(index);
    }
    s.items.insert(s.items.begin() + static_cast<std::ptrdiff_t>(pos), ListItem{t, 0, false});
    if (s.cur >= static_cast<int>(pos)) ++s.cur;
    return static_cast<int>(pos);
}

bool Valid(const ListState& s, WPARAM i) { return static_cast<size_t>(i) < s.items.size(); }

int FindItem(const ListState& s, WPARAM start, const char* text, bool exact) {
    if (!text) return -1;
    size_t n = s.items.size();
    if (n == 0) return -1;
    size_t from = (static_cast<intptr_t>(start) < 0 || start >= n) ? 0 : start + 1;
    size_t len = strlen(text);
    for (size_t k = 0; k < n; ++k) {
        size_t i = (from + k) % n;
        const std::string& t = s.items[i].text;
        if (exact ? lstrcmpiA(t.c_str(), text) == 0 : strncasecmp(t.c_str(), text, len) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// Messages common to the list box and the combo box's list; `err` is LB_ERR/CB_ERR.
bool ListMessage(HWND h, ListState& s, bool sorted, UINT op, WPARAM wParam, LPARAM lParam, LRESULT* out) {
    switch (op) {
        case LB_ADDSTRING: *out = InsertItem(s, sorted, -1, reinterpret_cast<LPCSTR>(lParam)); break;
        case LB_INSERTSTRING: {
            int i = InsertItem(s, false, static_cast<int>(static_cast<intptr_t>(wParam)), reinterpret_cast<LPCSTR>(lParam));
            *out = i < 0 ? LB_ERR : i;
            break;
        }
        case LB_DELETESTRING:
            if (!Valid(s, wParam)) {
                *out = LB_ERR;
                break;
            }
            s.items.erase(s.items.begin() + static_cast<std::ptrdiff_t>(wParam));
            if (s.cur == static_cast<int>(wParam))
                s.cur = -1;
            else if (s.cur > static_cast<int>(wParam))
                --s.cur;
            if (s.top >= static_cast<int>(s.items.size())) s.top = std::max(0, static_cast<int>(s.items.size()) - 1);
            *out = static_cast<LRESULT>(s.items.size());
            break;
        case LB_RESETCONTENT:
            s.items.clear();
            s.cur = -1;
            s.top = 0;
            *out = 0;
            break;
        case LB_GETCOUNT: *out = static_cast<LRESULT>(s.items.size()); break;
        case LB_GETCURSEL: *out = s.cur; break;
        case LB_SETCURSEL:
            // -1 clears the selection; an index past the end (0 on an empty list too) is an error.
            if (static_cast<intptr_t>(wParam) == -1) {
                s.cur = -1;
                *out = LB_ERR;
            } else if (!Valid(s, wParam)) {
                *out = LB_ERR;
            } else {
                s.cur = static_cast<int>(wParam);
                *out = s.cur;
            }
            break;
        case LB_GETTEXT:
            if (!Valid(s, wParam)) {
                *out = LB_ERR;
                break;
            }
            if (lParam) memcpy(reinterpret_cast<char*>(lParam), s.items[wParam].text.c_str(), s.items[wParam].text.size() + 1);
            *out = static_cast<LRESULT>(s.items[wParam].text.size());
            break;
        case LB_GETTEXTLEN: *out = Valid(s, wParam) ? static_cast<LRESULT>(s.items[wParam].text.size()) : LB_ERR; break;
        case LB_GETITEMDATA: *out = Valid(s, wParam) ? s.items[wParam].data : LB_ERR; break;
        case LB_SETITEMDATA:
            if (!Valid(s, wParam)) {
                *out = LB_ERR;
                break;
            }
            s.items[wParam].data = lParam;
            *out = TRUE;
            break;
        case LB_FINDSTRING: *out = FindItem(s, wParam, reinterpret_cast<LPCSTR>(lParam), false); break;
        case LB_FINDSTRINGEXACT: *out = FindItem(s, wParam, reinterpret_cast<LPCSTR>(lParam), true); break;
        case LB_SELECTSTRING: {
            int i = FindItem(s, wParam, reinterpret_cast<LPCSTR>(lParam), false);
            if (i >= 0) s.cur = i;
            *out = i;
            break;
        }
        default: return false;
    }
    (void)h;
    return true;
}

// Combo box messages map one to one onto the list box's.
UINT ComboToList(UINT msg) {
    switch (msg) {
        case CB_ADDSTRING: return LB_ADDSTRING;
        case CB_INSERTSTRING: return LB_INSERTSTRING;
        case CB_DELETESTRING: return LB_DELETESTRING;
        case CB_RESETCONTENT: return LB_RESETCONTENT;
        case CB_GETCOUNT: return LB_GETCOUNT;
        case CB_GETCURSEL: return LB_GETCURSEL;
        case CB_SETCURSEL: return LB_SETCURSEL;
        case CB_GETLBTEXT: return LB_GETTEXT;
        case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
        case CB_GETITEMDATA: return LB_GETITEMDATA;
        case CB_SETITEMDATA: return LB_SETITEMDATA;
        case CB_FINDSTRING: return LB_FINDSTRING;
        case CB_FINDSTRINGEXACT: return LB_FINDSTRINGEXACT;
        case CB_SELECTSTRING: return LB_SELECTSTRING;
    }
    return 0;
}

void ListChanged(HWND h) { InvalidateRect(h, nullptr, TRUE); }

void SelectByUser(HWND h, ListState& s, int index, bool combo) {
    if (index < 0 || index >= static_cast<int>(s.items.size()) || index == s.cur) return;
    s.cur = index;
    ListChanged(h);
    if (combo) {
        auto w = Get(h);
        w->text = s.items[index].text;
        NotifyParent(h, CBN_SELCHANGE);
    } else if (StyleOf(h) & LBS_NOTIFY) {
        NotifyParent(h, LBN_SELCHANGE);
    }
}

}  // namespace

int ListItemHeight(HWND h) {
    auto& s = ListOf(h);
    return s.itemHeight;
}

LRESULT ListBoxProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& s = ListOf(h);
    LRESULT r;
    if (ListMessage(h, s, (StyleOf(h) & LBS_SORT) != 0, msg, wParam, lParam, &r)) {
        if (msg != LB_GETCOUNT && msg != LB_GETCURSEL && msg != LB_GETTEXT && msg != LB_GETTEXTLEN &&
            msg != LB_GETITEMDATA && msg != LB_FINDSTRING && msg != LB_FINDSTRINGEXACT)
            ListChanged(h);
        return r;
    }
    switch (msg) {
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case LB_GETTOPINDEX: return s.top;
        case LB_SETTOPINDEX:
            if (!Valid(s, wParam) && !(wParam == 0 && s.items.empty())) return LB_ERR;
            s.top = static_cast<int>(wParam);
            ListChanged(h);
            return 0;
        case LB_GETITEMHEIGHT: return s.itemHeight;
        case LB_SETITEMHEIGHT:
            if (lParam <= 0 || lParam > 255) return LB_ERR;
            s.itemHeight = static_cast<int>(lParam);
            ListChanged(h);
            return 0;
        case LB_GETSEL: return Valid(s, wParam) ? (static_cast<int>(wParam) == s.cur) : LB_ERR;
        case LB_SETSEL:
            if (static_cast<intptr_t>(lParam) == -1 || Valid(s, static_cast<WPARAM>(lParam))) {
                s.cur = wParam ? static_cast<int>(lParam) : -1;
                ListChanged(h);
                return 0;
            }
            return LB_ERR;
        case LB_GETSELCOUNT: return LB_ERR;  // single-selection lists
        case LB_GETITEMRECT: {
            if (!Valid(s, wParam) || !lParam) return LB_ERR;
            RECT cr;
            GetClientRect(h, &cr);
            int y = (static_cast<int>(wParam) - s.top) * s.itemHeight;
            *reinterpret_cast<RECT*>(lParam) = RECT{0, y, cr.right, y + s.itemHeight};
            return 1;
        }
        case LB_ITEMFROMPOINT: {
            int y = GET_Y_LPARAM(lParam);
            RECT cr;
            GetClientRect(h, &cr);
            int i = s.top + (y < 0 ? 0 : y / s.itemHeight);
            bool outside = y < 0 || y >= cr.bottom || i >= static_cast<int>(s.items.size());
            if (s.items.empty()) return MAKELONG(0, 1);
            i = std::min(i, static_cast<int>(s.items.size()) - 1);
            return MAKELONG(static_cast<WORD>(i), outside ? 1 : 0);
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            if (GetWindowLongA(h, GWL_STYLE) & WS_TABSTOP) SetFocus(h);
            LRESULT hit = SendMessageA(h, LB_ITEMFROMPOINT, 0, lParam);
            if (HIWORD(static_cast<uintptr_t>(hit))) return 0;
            SelectByUser(h, s, LOWORD(static_cast<uintptr_t>(hit)), false);
            if (msg == WM_LBUTTONDBLCLK && (StyleOf(h) & LBS_NOTIFY)) NotifyParent(h, LBN_DBLCLK);
            return 0;
        }
        case WM_KEYDOWN: {
            int n = static_cast<int>(s.items.size());
            if (n == 0) return 0;
            int i = s.cur;
            if (wParam == VK_DOWN) i = std::min(n - 1, i + 1);
            if (wParam == VK_UP) i = std::max(0, i - 1);
            if (wParam == VK_HOME) i = 0;
            if (wParam == VK_END) i = n - 1;
            SelectByUser(h, s, i, false);
            return 0;
        }
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: PaintList(h, false); return 0;
    }
    return DefWindowProcA(h, msg, wParam, lParam);
}

LRESULT ComboBoxProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& s = ListOf(h);
    auto w = Get(h);
    if (UINT lm = ComboToList(msg)) {
        LRESULT r;
        ListMessage(h, s, (StyleOf(h) & CBS_SORT) != 0, lm, wParam, lParam, &r);
        // The selection field shows the selected item.
        if (msg == CB_SETCURSEL || msg == CB_SELECTSTRING || msg == CB_DELETESTRING || msg == CB_RESETCONTENT ||
            msg == CB_ADDSTRING || msg == CB_INSERTSTRING) {
            w->text = s.cur >= 0 && s.cur < static_cast<int>(s.items.size()) ? s.items[s.cur].text : "";
            ListChanged(h);
        }
        return r;
    }
    switch (msg) {
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case CB_SHOWDROPDOWN:
            s.dropped = wParam != 0;
            NotifyParent(h, s.dropped ? CBN_DROPDOWN : CBN_CLOSEUP);
            ListChanged(h);
            return TRUE;
        case CB_GETDROPPEDSTATE: return s.dropped;
        case WM_LBUTTONDOWN: {
            if (GetWindowLongA(h, GWL_STYLE) & WS_TABSTOP) SetFocus(h);
            RECT cr;
            GetClientRect(h, &cr);
            int y = GET_Y_LPARAM(lParam);
            int field = FieldHeight(h);
            if (s.dropped && y >= field) {
                int i = (y - field) / s.itemHeight;
                s.dropped = false;
                NotifyParent(h, CBN_CLOSEUP);
                if (i < static_cast<int>(s.items.size())) {
                    SelectByUser(h, s, i, true);
                    NotifyParent(h, CBN_SELENDOK);
                }
                ListChanged(h);
                return 0;
            }
            s.dropped = !s.dropped;
            NotifyParent(h, s.dropped ? CBN_DROPDOWN : CBN_CLOSEUP);
            ListChanged(h);
            return 0;
        }
        case WM_KEYDOWN: {
            int n = static_cast<int>(s.items.size());
            if (n == 0) return 0;
            int i = s.cur;
            if (wParam == VK_DOWN) i = std::min(n - 1, i + 1);
            if (wParam == VK_UP) i = std::max(0, i - 1);
            SelectByUser(h, s, i, true);
            return 0;
        }
        case WM_KILLFOCUS:
            if (s.dropped) {
                s.dropped = false;
                NotifyParent(h, CBN_CLOSEUP);
                ListChanged(h);
            }
            return 0;
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: PaintList(h, true); return 0;
    }
    return DefWindowProcA(h, msg, wParam, lParam);
}

int FieldHeight(HWND h) {
    (void)h;
    return 20;
}

}  // namespace ui::detail
