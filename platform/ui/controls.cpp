// The standard controls: button (push, owner-drawn, check, radio, group box), static, edit, list box
// and combo box. Behaviour and notifications here; drawing in paint_controls.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/ui/commctrl.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/internal.h"
#include "platform/win32/windows.h"

namespace ui::detail {

// The control's own state is made on first use and kept with the window, so whichever message
// comes first finds it ready. The cast is unchecked: a window must be asked for the same T every
// time, and the handle must belong to a live window, since the result of Get is used without a
// test.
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

// May be called repeatedly: the classes are added on the first call alone, and concurrent callers
// wait in call_once until the table is complete. The combo box's pop-up class is added in the same
// step, so it exists before a combo box can open its list.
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
            wc.hCursor = LoadCursorA(nullptr, c.proc == EditProc ? IDC_IBEAM : IDC_ARROW);
            AddClass(&wc, true);
        }
        RegisterDroppedListClass();
    });
}

namespace {

// Read from the window at each use, so a change made by BM_SETSTYLE or EM_SETREADONLY counts from
// the next look.
DWORD StyleOf(HWND h) { return static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)); }
DWORD ButtonType(HWND h) { return StyleOf(h) & BS_TYPEMASK; }

bool IsRadio(DWORD t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }

// The common end of a mouse click, a press of the space bar and BM_CLICK. Only the automatic types
// change their own check here; for the others the click is just reported, and the parent sets the
// check if it wants one.
void ButtonClicked(HWND h) {
    DWORD t = ButtonType(h);
    auto& s = ButtonOf(h);
    if (t == BS_AUTOCHECKBOX) {
        // Anything other than checked becomes checked, so an indeterminate box goes to checked
        // too.
        s.check = s.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        InvalidateRect(h, nullptr, TRUE);
    } else if (t == BS_AUTO3STATE) {
        // Cycles unchecked (0), checked (1), indeterminate (2) and back to 0.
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
            // A group runs from a sibling with WS_GROUP up to the next one that has it. With
            // children A (WS_GROUP), B, C, D (WS_GROUP) and a click on C, the walk back stops at A
            // and the walk forward stops before D, so A and B are cleared and D is left alone.
            size_t first = i;
            while (first > 0 && !(StyleOf(kids[first]) & WS_GROUP)) --first;
            for (size_t k = first; k < kids.size(); ++k) {
                if (k > first && (StyleOf(kids[k]) & WS_GROUP)) break;
                HWND o = kids[k];
                // Labels, push buttons and radio buttons that are not automatic may stand within
                // the group; they are passed over.
                if (o != h && Get(o) && Get(o)->cls->name == WC_BUTTONA && ButtonType(o) == BS_AUTORADIOBUTTON)
                    SendMessageA(o, BM_SETCHECK, BST_UNCHECKED, 0);
            }
        }
        // Through the message, which repaints only when the check really changes.
        SendMessageA(h, BM_SETCHECK, BST_CHECKED, 0);
    }
    // Last, so that a parent asking BM_GETCHECK in its handler gets the new check.
    NotifyParent(h, BN_CLICKED);
}

}  // namespace

// Two flags carry a press: `tracking` lasts from button down to button up or loss of the capture,
// while `pushed` says whether the button looks pressed just now. The space bar uses `pushed`
// alone.
LRESULT ButtonProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& s = ButtonOf(h);
    DWORD type = ButtonType(h);
    switch (msg) {
        case WM_GETDLGCODE:
            if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
            if (type == BS_PUSHBUTTON || type == BS_OWNERDRAW) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
            if (IsRadio(type)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
            return DLGC_BUTTON;
        case WM_NCHITTEST:
            // Lets the mouse through to the controls that the box surrounds.
            if (type == BS_GROUPBOX) return HTTRANSPARENT;
            break;
        case WM_LBUTTONDOWN:
        // The second press of a quick pair comes as a double click; it is taken as a press of its
        // own, so fast clicking loses none.
        case WM_LBUTTONDBLCLK:
            if (type == BS_GROUPBOX || !IsWindowEnabled(h)) return 0;
            // With the capture, the moves and the release arrive here even when the pointer has
            // left the button.
            SetCapture(h);
            s.pushed = true;
            s.tracking = true;
            if (GetWindowLongA(h, GWL_STYLE) & WS_TABSTOP) SetFocus(h);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_MOUSEMOVE:
            // During a press the button follows the pointer: it springs up when the pointer leaves
            // and goes down again when it returns.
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
                // The outcome is saved and both flags cleared before the capture is released,
                // because the release brings WM_CAPTURECHANGED, which cancels a press still being
                // tracked. The click itself comes last, after the button has its resting state,
                // since the parent's handler may do anything with the window.
                bool click = s.pushed;
                s.tracking = false;
                s.pushed = false;
                if (GetCapture() == h) ReleaseCapture();
                InvalidateRect(h, nullptr, TRUE);
                if (click && IsWindowEnabled(h)) ButtonClicked(h);
            }
            return 0;
        case WM_CAPTURECHANGED:
            // Another window took the capture in mid-press: the press is dropped without a click.
            if (s.tracking && reinterpret_cast<HWND>(lParam) != h) {
                s.tracking = false;
                s.pushed = false;
                InvalidateRect(h, nullptr, TRUE);
            }
            return 0;
        case WM_KEYDOWN:
            // The space bar clicks on release, as the mouse does. Repeated key-downs while it is
            // held just set the same flag again.
            if (wParam == VK_SPACE && IsWindowEnabled(h)) {
                s.pushed = true;
                InvalidateRect(h, nullptr, TRUE);
            }
            return 0;
        case WM_KEYUP:
            // A release whose press went elsewhere, for instance before the focus came here, finds
            // `pushed` false and clicks nothing.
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
            // Push buttons, owner-drawn buttons and group boxes have no check: the message is
            // accepted and changes nothing.
            if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
                IsRadio(type)) {
                if (v != s.check) {
                    s.check = v;
                    InvalidateRect(h, nullptr, TRUE);
                }
            }
            return 0;
        }
        // The check takes the two low bits and the flags sit above them: checked (1), pressed (4)
        // and focused (8) together give 13.
        case BM_GETSTATE: return s.check | (s.pushed ? BST_PUSHED : 0) | (GetFocus() == h ? BST_FOCUS : 0);
        case BM_SETSTATE:
            s.pushed = wParam != 0;
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case BM_SETSTYLE:
            // Only the low 16 bits, the button's own styles, are replaced. The window styles above
            // them, such as WS_TABSTOP and WS_GROUP, must survive.
            SetWindowLongA(h, GWL_STYLE, static_cast<LONG>((StyleOf(h) & ~0xFFFFu) | (wParam & 0xFFFF)));
            if (lParam) InvalidateRect(h, nullptr, TRUE);
            return 0;
        case BM_SETIMAGE: {
            HANDLE old = s.image;
            s.image = reinterpret_cast<HANDLE>(lParam);
            InvalidateRect(h, nullptr, TRUE);
            // The caller gets the earlier image back; nothing is freed here.
            return reinterpret_cast<LRESULT>(old);
        }
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_ENABLE: InvalidateRect(h, nullptr, TRUE); return 0;
        // Claims the background as erased, so the default procedure does not clear it before
        // WM_PAINT and cause flicker.
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: PaintButton(h); return 0;
    }
    return DefWindowProcA(h, msg, wParam, lParam);
}

LRESULT StaticProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& s = StaticOf(h);
    switch (msg) {
        case WM_GETDLGCODE: return DLGC_STATIC;
        // Without SS_NOTIFY a label is invisible to the mouse, and a press falls through to
        // whatever lies beneath it.
        case WM_NCHITTEST: return (StyleOf(h) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
        case WM_LBUTTONDOWN:
            if (StyleOf(h) & SS_NOTIFY) NotifyParent(h, STN_CLICKED);
            return 0;
        case STM_SETIMAGE: {
            // As with a button's image, the earlier handle goes back to the caller and is not
            // freed here.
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

// Text is UTF-8: the caret and the erasing keys step over whole characters (lead byte and continuations).
static size_t PreviousCharacter(const std::string& t, size_t at) {
    if (at == 0) return 0;
    --at;
    while (at > 0 && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) --at;
    return at;
}
// The counterpart of PreviousCharacter: in "aé" the step from 1 passes C3 and A9 and gives 3. At
// or past the end it answers the size, so a loop over it needs its own stop.
static size_t NextCharacter(const std::string& t, size_t at) {
    if (at >= t.size()) return t.size();
    ++at;
    while (at < t.size() && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) ++at;
    return at;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The caret is the end that moves, and it may lie before the anchor; code that needs the range
// goes through these two.
size_t SelStart(const EditState& s) { return std::min(s.anchor, s.caret); }
size_t SelEnd(const EditState& s) { return std::max(s.anchor, s.caret); }

// Call this after the text and the selection are stored, as the parent may read either of them in
// its handlers.
void EditChanged(HWND h) {
    InvalidateRect(h, nullptr, TRUE);
    NotifyParent(h, EN_UPDATE);
    NotifyParent(h, EN_CHANGE);
}

// Both ends inside the text (the text may have changed under them) and on character starts.
void ClampSelection(EditState& s, const std::string& t) {
    // The end of the text is a valid place and is kept. Otherwise an offset inside a character
    // moves back to its lead byte: offset 1 in "é" becomes 0.
    auto fix = [&](size_t at) {
        at = std::min(at, t.size());
        while (at > 0 && at < t.size() && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) --at;
        return at;
    };
    s.caret = fix(s.caret);
    s.anchor = fix(s.anchor);
}

void SetSelection(HWND h, EditState& s, size_t anchor, size_t caret) {
    // Nothing is repainted for an unchanged selection, which matters while the mouse drags across
    // one character. The offsets are taken as given; keeping them valid is up to the callers.
    if (anchor == s.anchor && caret == s.caret) return;
    s.anchor = anchor;
    s.caret = caret;
    InvalidateRect(h, nullptr, TRUE);
}

// The selection replaced by `text` (typing, pasting, erasing); the caret after what went in. Within a limit,
// only what fits goes in. False when nothing changed.
bool ReplaceSelection(HWND h, EditState& s, const std::string& text) {
    auto w = Get(h);
    // Works on a copy, so the stored text stays whole until the replacement is complete.
    std::string t = w->text;
    ClampSelection(s, t);
    const size_t from = SelStart(s), to = SelEnd(s);
    std::string in = text;
    if (s.limit) {
        // The limit counts bytes, and the selected ones are given back first: with a limit of 10,
        // 8 bytes of text and 3 of them selected, 5 remain and 5 may go in. Where the rest already
        // fills the limit the room is 0; testing first keeps the unsigned subtraction from
        // wrapping.
        const size_t room = s.limit > t.size() - (to - from) ? s.limit - (t.size() - (to - from)) : 0;
        if (in.size() > room) {
            // Cuts before a whole character. For "aé" with room for 2 bytes, in[2] is a
            // continuation byte, so the cut moves back to 1 and only "a" goes in.
            size_t cut = room;
            while (cut > 0 && (static_cast<unsigned char>(in[cut]) & 0xC0) == 0x80) --cut;
            in.resize(cut);
            NotifyParent(h, EN_MAXTEXT);
        }
    }
    // Empty text over a selection is an erasure and goes on. Empty text at a bare caret changes
    // nothing, so the parent hears of no change.
    if (from == to && in.empty()) return false;
    t.replace(from, to - from, in);
    // Text first, then the collapsed selection, then the notifications: a handler that reads or
    // sets the text must meet a consistent control.
    w->text = t;
    s.anchor = s.caret = from + in.size();
    EditChanged(h);
    return true;
}

// False when nothing is selected or the clipboard cannot be opened; WM_CUT then leaves the text
// alone.
bool CopySelection(HWND h, const EditState& s) {
    auto w = Get(h);
    // The state is const here, so the ends are held within the text on the way instead of through
    // ClampSelection.
    const size_t from = std::min(SelStart(s), w->text.size()), to = std::min(SelEnd(s), w->text.size());
    if (from == to || !OpenClipboard(h)) return false;
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, to - from + 1);
    memcpy(GlobalLock(block), w->text.data() + from, to - from);
    GlobalUnlock(block);
    // Once the clipboard accepts the block it owns it. Only a refused block is still ours to free.
    if (!SetClipboardData(CF_TEXT, block)) GlobalFree(block);
    CloseClipboard();
    return true;
}

// Gives an empty string when the clipboard cannot be opened or holds no text, which makes pasting
// at a bare caret do nothing.
std::string ClipboardText() {
    std::string text;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE block = GetClipboardData(CF_TEXT)) {
        const char* p = static_cast<const char*>(GlobalLock(block));
        // The search for the closing zero is bounded by the block's size, so a block without one
        // is not read past its end. The block stays the clipboard's and is not freed.
        if (p) text.assign(p, strnlen(p, GlobalSize(block)));
        GlobalUnlock(block);
    }
    CloseClipboard();
    return text;
}

// The character boundary nearest to client x on the single line.
size_t PositionAt(HWND h, int x) {
    // Measures the text up to each character boundary and keeps the closest. With the text
    // starting at 3 and prefixes 8 and 16 wide, x = 14 is 11 away from the start, 3 from the first
    // boundary and 5 from the second, so the first wins. A tie keeps the earlier one.
    auto w = Get(h);
    const std::string& t = w->text;
    HDC dc = GetDC(h);
    // The same alignment sum that EditTextLeft offers to others; without it, clicks on centred or
    // right-aligned text would land on the wrong character.
    const int left = EditTextLeft(h, dc, t);
    size_t best = 0;
    int bestDistance = std::abs(x - left);
    for (size_t at = NextCharacter(t, 0); at <= t.size() && !t.empty(); at = NextCharacter(t, at)) {
        SIZE size{};
        GetTextExtentPoint32A(dc, t.c_str(), static_cast<int>(at), &size);
        const int distance = std::abs(x - (left + size.cx));
        if (distance < bestDistance) {
            best = at;
            bestDistance = distance;
        }
        // NextCharacter stays at the size once it gets there, so the loop condition alone would
        // not end the loop.
        if (at == t.size()) break;
    }
    ReleaseDC(h, dc);
    return best;
}

// The word at a position: a run of characters other than blanks, or the run of blanks there.
std::pair<size_t, size_t> WordAt(const std::string& t, size_t at) {
    // The answer is a half-open byte range. In "ab  cd", position 3 is a blank, and the run around
    // it gives {2, 4}.
    if (t.empty()) return {0, 0};
    // Past the last character, the word that ends the text is meant.
    if (at >= t.size()) at = PreviousCharacter(t, t.size());
    const bool blank = IsBlank(t[at]);
    size_t from = at, to = at;
    while (from > 0 && IsBlank(t[from - 1]) == blank) --from;
    while (to < t.size() && IsBlank(t[to]) == blank) ++to;
    return {from, to};
}

}  // namespace

// Three pixels are kept free at either side. In a field 100 wide, text 40 wide starts at 57 when
// right-aligned and at 3 + (94 - 40) / 2 = 30 when centred. Text wider than the field may start
// left of the margin.
int EditTextLeft(HWND h, HDC dc, const std::string& text) {
    RECT r;
    GetClientRect(h, &r);
    const int left = r.left + 3, right = r.right - 3;
    const DWORD align = StyleOf(h) & 3;
    if (align == ES_LEFT) return left;
    SIZE size{};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return align == ES_RIGHT ? right - size.cx : left + (right - left - size.cx) / 2;
}

// ES_READONLY holds off what the user does: typing, erasing, cutting and pasting. WM_SETTEXT and
// EM_REPLACESEL, the program's own means, still change the text.
LRESULT EditProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& s = EditOf(h);
    auto w = Get(h);
    const bool readOnly = (StyleOf(h) & ES_READONLY) != 0;
    switch (msg) {
        case WM_GETDLGCODE: {
            LRESULT code = DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_HASSETSEL;
            if (StyleOf(h) & ES_MULTILINE) code |= DLGC_WANTALLKEYS;
            return code;
        }
        case WM_SETTEXT: {
            std::string t = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
            if (s.limit && t.size() > s.limit) t.resize(s.limit);
            w->text = t;
            // The old offsets mean nothing in the new text, so the caret goes to its end with
            // nothing selected.
            s.anchor = s.caret = t.size();
            EditChanged(h);
            return TRUE;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            if (!IsWindowEnabled(h)) return 0;
            // Taking the focus sends EN_SETFOCUS to the parent, so the selection is clamped
            // afterwards, against the text as it then stands.
            SetFocus(h);
            ClampSelection(s, w->text);
            const size_t at = PositionAt(h, GET_X_LPARAM(lParam));
            // A double click takes the whole word, or the run of blanks, and starts no dragging.
            if (msg == WM_LBUTTONDBLCLK) {
                const auto [from, to] = WordAt(w->text, at);
                SetSelection(h, s, from, to);
                return 0;
            }
            // With Shift the old anchor stays and the selection stretches to the click; otherwise
            // both ends meet there. The drag that follows moves the caret end.
            SetSelection(h, s, (wParam & MK_SHIFT) ? s.anchor : at, at);
            s.selecting = true;
            SetCapture(h);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (s.selecting && GetCapture() == h) SetSelection(h, s, s.anchor, PositionAt(h, GET_X_LPARAM(lParam)));
            return 0;
        case WM_LBUTTONUP:
            if (s.selecting) {
                s.selecting = false;
                if (GetCapture() == h) ReleaseCapture();
            }
            return 0;
        case WM_CAPTURECHANGED:
            // Losing the capture ends the dragging; what was selected so far stays selected.
            if (reinterpret_cast<HWND>(lParam) != h) s.selecting = false;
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
            const auto c = static_cast<unsigned char>(wParam);
            // The control characters Ctrl with a letter types: A selects all, C copies, X cuts, V pastes.
            if (c == 1) return SendMessageA(h, EM_SETSEL, 0, -1);
            // Sent as messages, so these keys and the Delete and Insert combinations share one
            // handler for each action.
            if (c == 3) return SendMessageA(h, WM_COPY, 0, 0);
            if (c == 0x18) return SendMessageA(h, WM_CUT, 0, 0);
            if (c == 0x16) return SendMessageA(h, WM_PASTE, 0, 0);
            // Select-all and copy have been dealt with above and so work in a read-only control.
            // Cut and paste make this check in their own handlers.
            if (readOnly) return 0;
            ClampSelection(s, w->text);
            if (c == '\b') {
                // With nothing selected, the character before the caret is selected and then
                // erased. At the start of the text the selection stays empty and ReplaceSelection
                // does nothing.
                if (s.anchor == s.caret) s.anchor = PreviousCharacter(w->text, s.caret);
                ReplaceSelection(h, s, "");
            } else if (c >= 32) {
                // Concerns typed characters; pasted text and text set by message do not pass here.
                if ((StyleOf(h) & ES_NUMBER) && (c < '0' || c > '9')) {
                    MessageBeep(0);
                    return 0;
                }
                // Selected bytes do not count, as the new character takes their place: with a
                // limit of 5, a full text of 5 and 2 selected, 3 is below 5 and the character goes
                // in.
                if (s.limit && w->text.size() - (SelEnd(s) - SelStart(s)) >= s.limit) {
                    NotifyParent(h, EN_MAXTEXT);
                    return 0;
                }
                ReplaceSelection(h, s, std::string(1, static_cast<char>(c)));
            }
            return 0;
        }
        case WM_KEYDOWN: {
            ClampSelection(s, w->text);
            const std::string& t = w->text;
            // GetKeyState has its high bit set while a key is down, which makes the value
            // negative.
            const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
            const bool selected = s.anchor != s.caret;
            size_t caret = s.caret;
            switch (wParam) {
                // Without Shift, an arrow first collapses the selection to its edge on that side:
                // with 2 to 5 selected, Left goes to 2 and Right to 5, wherever the caret was.
                case VK_LEFT: caret = selected && !shift ? SelStart(s) : PreviousCharacter(t, s.caret); break;
                case VK_RIGHT: caret = selected && !shift ? SelEnd(s) : NextCharacter(t, s.caret); break;
                case VK_HOME: caret = 0; break;
                case VK_END: caret = t.size(); break;
                case VK_DELETE:
                    if (shift) return SendMessageA(h, WM_CUT, 0, 0);
                    if (readOnly) return 0;
                    // Like backspace, but forward: the next character is selected and then erased.
                    // At the end of the text nothing is selected and nothing happens.
                    if (!selected) s.anchor = NextCharacter(t, s.caret);
                    ReplaceSelection(h, s, "");
                    return 0;
                case VK_INSERT:
                    if (ctrl) return SendMessageA(h, WM_COPY, 0, 0);
                    if (shift) return SendMessageA(h, WM_PASTE, 0, 0);
                    return 0;
                default: return 0;
            }
            // Shift leaves the anchor where it is, so the selection grows or shrinks with the
            // caret. Without it the two move together.
            SetSelection(h, s, shift ? s.anchor : caret, caret);
            return 0;
        }
        case WM_COPY: CopySelection(h, s); return 0;
        case WM_CUT:
            // The copy comes first and must report success before anything is erased.
            if (!readOnly && CopySelection(h, s)) ReplaceSelection(h, s, "");
            return 0;
        case WM_CLEAR:
            if (!readOnly && s.anchor != s.caret) ReplaceSelection(h, s, "");
            return 0;
        case WM_PASTE: {
            if (readOnly) return 0;
            std::string text = ClipboardText();
            // One line: a single-line control takes the text up to its first line break.
            if (!(StyleOf(h) & ES_MULTILINE)) text = text.substr(0, text.find_first_of("\r\n"));
            ReplaceSelection(h, s, text);
            return 0;
        }
        case EM_REPLACESEL: ReplaceSelection(h, s, lParam ? reinterpret_cast<LPCSTR>(lParam) : ""); return 0;
        // Zero means no limit, which EM_GETLIMITTEXT reports as 0x7FFFFFFE. Text already longer
        // than a new limit is not shortened here.
        case EM_LIMITTEXT: s.limit = wParam ? static_cast<size_t>(wParam) : 0; return 0;
        case EM_GETLIMITTEXT: return s.limit ? static_cast<LRESULT>(s.limit) : 0x7FFFFFFE;
        case EM_SETREADONLY:
            SetWindowLongA(h, GWL_STYLE, static_cast<LONG>(wParam ? StyleOf(h) | ES_READONLY : StyleOf(h) & ~ES_READONLY));
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case EM_SETSEL: {
            // A start of -1 removes the selection; an end of -1 (or any negative one) is the end of the text.
            const size_t n = w->text.size();
            // Signed, so that -1 and other negative values can be recognised in the unsigned
            // message parameters.
            const auto start = static_cast<intptr_t>(wParam);
            const auto end = static_cast<intptr_t>(lParam);
            if (start == -1) {
                ClampSelection(s, w->text);
                SetSelection(h, s, s.caret, s.caret);
                return 0;
            }
            // The second value is the caret's end, so the direction is kept: in "hello", (0, -1)
            // gives anchor 0 and caret 5, while (4, 2) selects the same range as (2, 4) but leaves
            // the caret at 2.
            const size_t caret = end < 0 ? n : std::min(n, static_cast<size_t>(end));
            const size_t anchor = start < 0 ? n : std::min(n, static_cast<size_t>(start));
            SetSelection(h, s, anchor, caret);
            ClampSelection(s, w->text);
            return 0;
        }
        case EM_GETSEL: {
            ClampSelection(s, w->text);
            const auto from = static_cast<DWORD>(SelStart(s)), to = static_cast<DWORD>(SelEnd(s));
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = from;
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = to;
            // The packed result has 16 bits for each end. Beyond 65535 it is -1, and the caller
            // has to use the two pointers, which receive the full values.
            return from > 0xFFFF || to > 0xFFFF ? -1 : MAKELONG(static_cast<WORD>(from), static_cast<WORD>(to));
        }
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: PaintEdit(h); return 0;
    }
    return DefWindowProcA(h, msg, wParam, lParam);
}

// ---------------------------------------------------------------- list box and combo box items

namespace {

// Returns the new item's index, or -1 for an index out of range. The sorted case expects the items
// to be in order already and goes in after equal ones, so entries that compare equal keep the
// order in which they came.
int InsertItem(ListState& s, bool sorted, int index, const char* text) {
    std::string t = text ? text : "";
    size_t pos;
    if (sorted) {
        pos = 0;
        while (pos < s.items.size() && lstrcmpiA(s.items[pos].text.c_str(), t.c_str()) <= 0) ++pos;
    } else if (index < 0 || static_cast<size_t>(index) >= s.items.size()) {
        // An index equal to the count still appends, as -1 does: with 3 items, 3 is accepted and 4
        // is refused.
        if (index >= 0 && static_cast<size_t>(index) > s.items.size()) return -1;
        pos = s.items.size();
    } else {
        pos = static_cast<size_t>(index);
    }
    s.items.insert(s.items.begin() + static_cast<std::ptrdiff_t>(pos), ListItem{t, 0, false});
    // Keeps the selection on the same item: with item 2 selected, an insertion at 1 makes it 3. No
    // selection (-1) is below every position and stays as it is.
    if (s.cur >= static_cast<int>(pos)) ++s.cur;
    return static_cast<int>(pos);
}

// A negative index becomes a huge unsigned number and fails the comparison too, so no separate
// test is needed.
bool Valid(const ListState& s, WPARAM i) { return static_cast<size_t>(i) < s.items.size(); }

int FindItem(const ListState& s, WPARAM start, const char* text, bool exact) {
    if (!text) return -1;
    size_t n = s.items.size();
    if (n == 0) return -1;
    // The search begins after `start`, wraps round and tries `start` itself last: with 4 items and
    // start 1 the order is 2, 3, 0, 1. A negative start, or one past the end, begins at the first
    // item.
    size_t from = (static_cast<intptr_t>(start) < 0 || start >= n) ? 0 : start + 1;
    size_t len = strlen(text);
    for (size_t k = 0; k < n; ++k) {
        size_t i = (from + k) % n;
        const std::string& t = s.items[i].text;
        // Both ways ignore case. The exact one wants the whole text, the other just the beginning
        // of the item.
        if (exact ? lstrcmpiA(t.c_str(), text) == 0 : strncasecmp(t.c_str(), text, len) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// Messages common to the list box and the combo box's list; `err` is LB_ERR/CB_ERR.
bool ListMessage(HWND h, ListState& s, bool sorted, UINT op, WPARAM wParam, LPARAM lParam, LRESULT* out) {
    // Every case handled here sets *out. With false it is left untouched, and the caller goes on
    // to its own messages.
    switch (op) {
        case LB_ADDSTRING:
        case LB_INSERTSTRING: {
            // An owner-drawn list without strings keeps the value itself as the item's data (it is
            // never read as text) and, having no text to compare, keeps the order of insertion.
            int at = op == LB_ADDSTRING ? -1 : static_cast<int>(static_cast<intptr_t>(wParam));
            int i = InsertItem(s, sorted && op == LB_ADDSTRING && !s.noStrings, at,
                               s.noStrings ? "" : reinterpret_cast<LPCSTR>(lParam));
            if (i >= 0 && s.noStrings) s.items[static_cast<size_t>(i)].data = lParam;
            // InsertItem has moved `cur` already; the anchor of a range selection has to move
            // along with its item as well.
            if (i >= 0 && s.anchor >= i) ++s.anchor;
            *out = i < 0 ? LB_ERR : i;
            break;
        }
        case LB_DELETESTRING:
            if (!Valid(s, wParam)) {
                *out = LB_ERR;
                break;
            }
            s.items.erase(s.items.begin() + static_cast<std::ptrdiff_t>(wParam));
            // Items after the deleted one move down by one, and the selection and the anchor go
            // with them. If either stood on the deleted item it becomes none (-1) rather than
            // passing to its neighbour.
            if (s.cur == static_cast<int>(wParam))
                s.cur = -1;
            else if (s.cur > static_cast<int>(wParam))
                --s.cur;
            if (s.anchor == static_cast<int>(wParam))
                s.anchor = -1;
            else if (s.anchor > static_cast<int>(wParam))
                --s.anchor;
            // Merely keeps the first row inside the list; ListBoxProc then tightens it to fill the
            // window.
            if (s.top >= static_cast<int>(s.items.size())) s.top = std::max(0, static_cast<int>(s.items.size()) - 1);
            *out = static_cast<LRESULT>(s.items.size());
            break;
        // Goes back to an empty, unscrolled list. The item height and the horizontal extent are
        // settings and stay.
        case LB_RESETCONTENT:
            s.items.clear();
            s.cur = s.anchor = -1;
            s.top = s.hpos = 0;
            *out = 0;
            break;
        case LB_GETCOUNT: *out = static_cast<LRESULT>(s.items.size()); break;
        case LB_GETCURSEL: *out = s.cur; break;
        case LB_SETCURSEL:
            // -1 clears the selection; an index past the end (0 on an empty list too) is an error.
            // Lists of several selections take LB_SETSEL instead.
            if (s.multi) {
                *out = LB_ERR;
            } else if (static_cast<intptr_t>(wParam) == -1) {
                // Clearing works and still answers LB_ERR, so the result alone does not tell it
                // from a refused index.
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
            if (s.noStrings) {  // the item's value
                // The caller's buffer receives sizeof(LPARAM) raw bytes with no closing zero, and
                // must be that large.
                if (lParam) memcpy(reinterpret_cast<char*>(lParam), &s.items[wParam].data, sizeof(LPARAM));
                *out = sizeof(LPARAM);
                break;
            }
            // The buffer needs the length from LB_GETTEXTLEN plus one byte: the zero is copied but
            // not counted in the result.
            if (lParam) memcpy(reinterpret_cast<char*>(lParam), s.items[wParam].text.c_str(), s.items[wParam].text.size() + 1);
            *out = static_cast<LRESULT>(s.items[wParam].text.size());
            break;
        case LB_GETTEXTLEN:
            *out = !Valid(s, wParam) ? LB_ERR
                   : s.noStrings     ? static_cast<LRESULT>(sizeof(LPARAM))
                                     : static_cast<LRESULT>(s.items[wParam].text.size());
            break;
        // LB_ERR is -1, so an item whose value is -1 looks the same as a bad index.
        case LB_GETITEMDATA: *out = Valid(s, wParam) ? s.items[wParam].data : LB_ERR; break;
        case LB_SETITEMDATA:
            if (!Valid(s, wParam)) {
                *out = LB_ERR;
                break;
            }
            s.items[wParam].data = lParam;
            *out = TRUE;
            break;
        case LB_FINDSTRING:
        case LB_FINDSTRINGEXACT:
            if (s.noStrings) {  // the item whose value is lParam
                *out = LB_ERR;
                size_t n = s.items.size();
                // The same starting point and wrap-around as in FindItem, but comparing values.
                size_t from = (static_cast<intptr_t>(wParam) < 0 || wParam >= n) ? 0 : wParam + 1;
                for (size_t k = 0; k < n; ++k)
                    if (s.items[(from + k) % n].data == lParam) {
                        *out = static_cast<LRESULT>((from + k) % n);
                        break;
                    }
                break;
            }
            *out = FindItem(s, wParam, reinterpret_cast<LPCSTR>(lParam), op == LB_FINDSTRINGEXACT);
            break;
        case LB_SELECTSTRING: {
            int i = FindItem(s, wParam, reinterpret_cast<LPCSTR>(lParam), false);
            // When nothing matches, the selection stays as it was, and FindItem's -1 goes back as
            // LB_ERR.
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
    // Zero stands for a message that is not one of these; no list box message used here has that
    // value. Results need no mapping back, as CB_ERR and LB_ERR are both -1.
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

// For choices made with the mouse or the keyboard, which the parent hears about; selecting by
// message goes through ListMessage and notifies nobody. Choosing the item already selected is
// silent.
void SelectByUser(HWND h, ListState& s, int index, bool combo) {
    if (index < 0 || index >= static_cast<int>(s.items.size()) || index == s.cur) return;
    s.cur = index;
    ListChanged(h);
    if (combo) {
        auto w = Get(h);
        // The field's text is set before CBN_SELCHANGE goes out, so a handler reading the box's
        // text gets the new entry.
        w->text = s.items[index].text;
        NotifyParent(h, CBN_SELCHANGE);
    } else if (StyleOf(h) & LBS_NOTIFY) {
        NotifyParent(h, LBN_SELCHANGE);
    }
}

}  // namespace

// Worked out afresh from the window's size, style and items at each call and stored nowhere, so it
// cannot go stale. A layout taken before the items or the size change must be taken again.
ListLayout LayoutList(HWND h, const ListState& s) {
    ListLayout l;
    RECT cr;
    GetClientRect(h, &cr);
    DWORD style = StyleOf(h);
    InflateRect(&cr, -2, -2);  // the sunken edge
    int n = static_cast<int>(s.items.size());
    int ih = std::max(1, s.itemHeight);
    // A bar shows only when the items do not fit; showing one narrows the room for the other.
    for (int pass = 0; pass < 2; ++pass) {
        // The first pass looks at each bar alone and the second takes the first's result into
        // account: items that just fit the height need a vertical bar once a horizontal one has
        // taken kScrollSize pixels. The room can only shrink, so two passes settle both.
        int w = cr.right - cr.left - (l.vbar ? kScrollSize : 0);
        int ht = cr.bottom - cr.top - (l.hbar ? kScrollSize : 0);
        l.vbar = (style & WS_VSCROLL) && n * ih > ht;
        l.hbar = (style & WS_HSCROLL) && s.hextent > w;
    }
    l.items = cr;
    if (l.vbar) l.items.right = std::max(l.items.left, l.items.right - kScrollSize);
    if (l.hbar) l.items.bottom = std::max(l.items.top, l.items.bottom - kScrollSize);
    // Each bar stops where the other begins, so the corner between two shown bars belongs to
    // neither.
    l.vrect = RECT{l.items.right, cr.top, cr.right, l.items.bottom};
    l.hrect = RECT{cr.left, l.items.bottom, l.items.right, cr.bottom};
    // Only whole rows count: 100 pixels with items 16 high show 6, and 10 items then give a maxTop
    // of 4. At least 1, so that a very low window still scrolls and the count can serve as a page.
    l.visible = std::max(1, (l.items.bottom - l.items.top) / ih);
    l.maxTop = std::max(0, n - l.visible);
    l.maxH = std::max(0, s.hextent - (l.items.right - l.items.left));
    return l;
}

// The thumb's length is to the track as the page is to the total. With a track of 100, 40 items
// and 10 visible, it is 25 long; with `top` at 15 of 30 it starts 75 * 15 / 30 = 37 pixels after
// the arrow. The result is in client coordinates.
RECT ScrollThumb(const ListLayout& l, const ListState& s, int bar) {
    bool vert = bar == SB_VERT;
    RECT r = vert ? l.vrect : l.hrect;
    int len = vert ? r.bottom - r.top : r.right - r.left;
    int track = std::max(0, len - 2 * kScrollSize);
    int total = vert ? static_cast<int>(s.items.size()) : s.hextent;
    int page = vert ? l.visible : l.items.right - l.items.left;
    int range = vert ? l.maxTop : l.maxH;
    int pos = vert ? s.top : s.hpos;
    // At least 8 pixels so that it can be grabbed in a long list, but not longer than a very short
    // track. With nothing to scroll it fills the track.
    int size = total > 0 ? std::max(std::min(8, track), track * std::min(page, total) / total) : track;
    int at = kScrollSize + (range > 0 ? (track - size) * pos / range : 0);
    if (vert) return RECT{r.left, r.top + at, r.right, r.top + at + size};
    return RECT{r.left + at, r.top, r.left + at + size, r.bottom};
}

namespace {

// ListOf takes any window at its word, so code that may be handed a foreign one, as GetScrollPos
// is, asks here first.
bool IsListBox(HWND h) {
    auto w = Get(h);
    return w && w->cls && w->cls->system && lstrcmpiA(w->cls->name.c_str(), WC_LISTBOXA) == 0;
}

// Scrolls so the item is in view.
void EnsureVisible(HWND h, ListState& s, int i) {
    if (i < 0) return;
    // Moves by the least that brings the item in: with 6 rows from 0, item 8 makes `top` 3 and
    // becomes the last row shown. The final clamp matters when the list has become shorter.
    ListLayout l = LayoutList(h, s);
    if (i < s.top) s.top = i;
    if (i >= s.top + l.visible) s.top = i - l.visible + 1;
    s.top = std::clamp(s.top, 0, l.maxTop);
}

// Vertical positions count items, horizontal ones pixels, with 8 pixels to a line. SB_ENDSCROLL
// and unknown codes return without any effect.
void Scroll(HWND h, ListState& s, int bar, WORD code, int thumb) {
    ListLayout l = LayoutList(h, s);
    bool vert = bar == SB_VERT;
    int pos = vert ? s.top : s.hpos;
    int line = vert ? 1 : 8;
    int page = vert ? l.visible : std::max(1, l.items.right - l.items.left);
    int range = vert ? l.maxTop : l.maxH;
    switch (code) {
        case SB_LINEUP: pos -= line; break;
        case SB_LINEDOWN: pos += line; break;
        case SB_PAGEUP: pos -= page; break;
        case SB_PAGEDOWN: pos += page; break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: pos = thumb; break;
        case SB_TOP: pos = 0; break;
        case SB_BOTTOM: pos = range; break;
        default: return;
    }
    pos = std::clamp(pos, 0, range);
    int& cur = vert ? s.top : s.hpos;
    // No repaint at the ends of the range, where a further step changes nothing.
    if (pos != cur) {
        cur = pos;
        ListChanged(h);
    }
}

// The position a thumb dragged to `at` (pixels along the bar, where its start should be) stands for.
int ThumbToPos(const ListLayout& l, const ListState& s, int bar, int at) {
    bool vert = bar == SB_VERT;
    RECT r = vert ? l.vrect : l.hrect;
    RECT t = ScrollThumb(l, s, bar);
    int len = vert ? r.bottom - r.top : r.right - r.left;
    int size = vert ? t.bottom - t.top : t.right - t.left;
    // The distance the thumb can travel between the arrows. With none, there is just one position
    // to stand for.
    int free = len - 2 * kScrollSize - size;
    int range = vert ? l.maxTop : l.maxH;
    if (free <= 0) return 0;
    int off = std::clamp(at - kScrollSize, 0, free);
    // Undoes ScrollThumb, rounding to the nearest: 37 pixels out of 75 over a range of 30 give
    // (1110 + 37) / 75 = 15, the position that put the thumb there. Plain truncation would give
    // 14.
    return (off * range + free / 2) / free;
}

// A press on a scroll bar: arrows scroll a line, the track a page, the thumb follows the mouse.
bool ScrollBarClick(HWND h, ListState& s, POINT p) {
    // True means that the press belonged to a bar, and the caller must not take it for a click on
    // an item.
    ListLayout l = LayoutList(h, s);
    for (int bar : {SB_VERT, SB_HORZ}) {
        bool shown = bar == SB_VERT ? l.vbar : l.hbar;
        RECT r = bar == SB_VERT ? l.vrect : l.hrect;
        if (!shown || !PtInRect(&r, p)) continue;
        bool vert = bar == SB_VERT;
        int along = vert ? p.y - r.top : p.x - r.left;
        int len = vert ? r.bottom - r.top : r.right - r.left;
        RECT t = ScrollThumb(l, s, bar);
        // Measured along the bar from its start, as `along` is, so that one set of comparisons
        // serves both directions.
        int tStart = vert ? t.top - r.top : t.left - r.left, tEnd = vert ? t.bottom - r.top : t.right - r.left;
        UINT msg = vert ? WM_VSCROLL : WM_HSCROLL;
        WORD code;
        if (along < kScrollSize)
            code = SB_LINEUP;
        else if (along >= len - kScrollSize)
            code = SB_LINEDOWN;
        else if (along < tStart)
            code = SB_PAGEUP;
        else if (along >= tEnd)
            code = SB_PAGEDOWN;
        else {
            s.dragBar = bar;
            // Remembers where on the thumb it was grabbed, so it does not jump to the pointer at
            // the first move. The scrolling itself happens in WM_MOUSEMOVE.
            s.dragGrab = along - tStart;
            SetCapture(h);
            return true;
        }
        // Goes through the control's own scroll messages, the same way as a scroll asked for from
        // outside. One press makes one step.
        SendMessageA(h, msg, code, 0);
        SendMessageA(h, msg, SB_ENDSCROLL, 0);
        return true;
    }
    return false;
}

int SelectedCount(const ListState& s) {
    return static_cast<int>(std::count_if(s.items.begin(), s.items.end(), [](const ListItem& i) { return i.selected; }));
}

// A click or key on item i of a list of several selections.
void MultiSelect(HWND h, ListState& s, int i, bool shift, bool ctrl, bool toggle) {
    int n = static_cast<int>(s.items.size());
    if (i < 0 || i >= n) return;
    std::vector<bool> before(n);
    // The earlier selection is kept, so that the parent is told only when something really came
    // out different.
    for (int k = 0; k < n; ++k) before[k] = s.items[k].selected;
    if (!s.extended || toggle) {
        s.items[i].selected = !s.items[i].selected;  // LBS_MULTIPLESEL: each click toggles
        s.anchor = i;
    } else if (shift && s.anchor >= 0) {
        // The anchor stays put, so each further Shift click spans anew from it: with anchor 2, a
        // click on 5 selects 2 to 5, and then one on 3 leaves 2 to 3. With Ctrl as well, items
        // outside the range keep their state.
        int a = std::min(s.anchor, i), b = std::max(s.anchor, i);
        for (int k = 0; k < n; ++k)
            if (k >= a && k <= b)
                s.items[k].selected = true;
            else if (!ctrl)
                s.items[k].selected = false;
    } else if (ctrl) {
        s.items[i].selected = !s.items[i].selected;
        s.anchor = i;
    } else {
        // A plain click leaves this item alone selected and starts the next range from it.
        for (int k = 0; k < n; ++k) s.items[k].selected = k == i;
        s.anchor = i;
    }
    s.cur = i;
    EnsureVisible(h, s, i);
    ListChanged(h);
    bool changed = false;
    for (int k = 0; k < n; ++k) changed |= before[k] != s.items[k].selected;
    if (changed && (StyleOf(h) & LBS_NOTIFY)) NotifyParent(h, LBN_SELCHANGE);
}

}  // namespace

int ListItemHeight(HWND h) {
    auto& s = ListOf(h);
    return s.itemHeight;
}

// The messages shared with the combo box are tried first; what ListMessage does not know is
// handled below.
LRESULT ListBoxProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& s = ListOf(h);
    LRESULT r;
    if (ListMessage(h, s, (StyleOf(h) & LBS_SORT) != 0, msg, wParam, lParam, &r)) {
        if (msg == LB_SETCURSEL || msg == LB_SELECTSTRING) EnsureVisible(h, s, s.cur);
        // With fewer items the last page starts earlier, and the list would otherwise show empty
        // rows beneath them.
        if (msg == LB_DELETESTRING || msg == LB_RESETCONTENT) s.top = std::min(s.top, LayoutList(h, s).maxTop);
        // The messages named here just read, so they cause no repaint; whatever else ListMessage
        // handles does.
        if (msg != LB_GETCOUNT && msg != LB_GETCURSEL && msg != LB_GETTEXT && msg != LB_GETTEXTLEN &&
            msg != LB_GETITEMDATA && msg != LB_FINDSTRING && msg != LB_FINDSTRINGEXACT)
            ListChanged(h);
        return r;
    }
    switch (msg) {
        case WM_CREATE: {
            DWORD style = StyleOf(h);
            // These styles are read once, at creation. LBS_SORT and LBS_NOTIFY are looked up at
            // each use instead.
            s.multi = (style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
            s.extended = (style & LBS_EXTENDEDSEL) != 0;
            s.ownerDraw = (style & LBS_OWNERDRAWFIXED) != 0;
            s.noStrings = s.ownerDraw && !(style & LBS_HASSTRINGS);
            if (s.ownerDraw) {
                // The owner tells the height of its items once, when the list is made.
                MEASUREITEMSTRUCT mi{ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(h)), 0, 0,
                                     static_cast<UINT>(s.itemHeight), 0};
                SendMessageA(GetParent(h), WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
                // A height of 0 or above 255 from the owner is ignored and the one set before
                // stays; LB_SETITEMHEIGHT keeps to the same range.
                if (mi.itemHeight > 0 && mi.itemHeight <= 255) s.itemHeight = static_cast<int>(mi.itemHeight);
            }
            return 0;
        }
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case LB_GETTOPINDEX: return s.top;
        case LB_SETTOPINDEX:
            // Index 0 is allowed in an empty list, so a program may reset the position without
            // looking at the count.
            if (!Valid(s, wParam) && !(wParam == 0 && s.items.empty())) return LB_ERR;
            s.top = std::min(static_cast<int>(wParam), LayoutList(h, s).maxTop);
            ListChanged(h);
            return 0;
        case LB_GETITEMHEIGHT: return s.itemHeight;
        case LB_SETITEMHEIGHT:
            if (lParam <= 0 || lParam > 255) return LB_ERR;
            s.itemHeight = static_cast<int>(lParam);
            ListChanged(h);
            return 0;
        case LB_GETSEL:
            if (!Valid(s, wParam)) return LB_ERR;
            // A list of single selection keeps no marks on its items; there, `cur` is the
            // selection.
            return s.multi ? s.items[wParam].selected : static_cast<int>(wParam) == s.cur;
        case LB_SETSEL: {
            // lParam -1: every item.
            int i = static_cast<int>(static_cast<intptr_t>(lParam));
            if (i != -1 && !Valid(s, static_cast<WPARAM>(i))) return LB_ERR;
            if (!s.multi) {
                s.cur = wParam ? i : -1;
            } else if (i == -1) {
                // The caret and the anchor do not move when all items are set at once.
                for (auto& it : s.items) it.selected = wParam != 0;
            } else {
                s.items[static_cast<size_t>(i)].selected = wParam != 0;
                s.cur = s.anchor = i;
            }
            ListChanged(h);
            return 0;
        }
        case LB_GETSELCOUNT: return s.multi ? SelectedCount(s) : LB_ERR;
        case LB_GETSELITEMS: {
            if (!s.multi) return LB_ERR;
            int* out = reinterpret_cast<int*>(lParam);
            int max = static_cast<int>(wParam), k = 0;
            if (!out && max > 0) return LB_ERR;
            // Writes the selected indices in rising order until the buffer, wParam entries long,
            // is full, and answers how many it wrote.
            for (size_t i = 0; i < s.items.size() && k < max; ++i)
                if (s.items[i].selected) out[k++] = static_cast<int>(i);
            return k;
        }
        case LB_GETHORIZONTALEXTENT: return s.hextent;
        case LB_SETHORIZONTALEXTENT:
            s.hextent = static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFF));
            // A narrower extent may leave the old position past the new end.
            s.hpos = std::min(s.hpos, LayoutList(h, s).maxH);
            ListChanged(h);
            return 0;
        case LB_GETITEMRECT: {
            if (!Valid(s, wParam) || !lParam) return LB_ERR;
            ListLayout l = LayoutList(h, s);
            // Items scrolled out of view get a rectangle too, above or below the window: with
            // `top` 3 and a height of 16, item 5 starts 32 pixels down and item 2 starts at -16.
            int y = l.items.top + (static_cast<int>(wParam) - s.top) * s.itemHeight;
            *reinterpret_cast<RECT*>(lParam) = RECT{l.items.left, y, l.items.right, y + s.itemHeight};
            return 1;
        }
        case LB_ITEMFROMPOINT: {
            ListLayout l = LayoutList(h, s);
            int y = GET_Y_LPARAM(lParam) - l.items.top;
            // With `top` 2, a height of 16 and y = 40, this is item 2 + 2 = 4. Only the height of
            // the point is looked at; the high word of the answer is 1 when it lies above, below
            // or past the last item, and the low word then names the nearest one.
            int i = s.top + (y < 0 ? 0 : y / s.itemHeight);
            bool outside = y < 0 || GET_Y_LPARAM(lParam) >= l.items.bottom || i >= static_cast<int>(s.items.size());
            if (s.items.empty()) return MAKELONG(0, 1);
            i = std::min(i, static_cast<int>(s.items.size()) - 1);
            return MAKELONG(static_cast<WORD>(i), outside ? 1 : 0);
        }
        case WM_VSCROLL:
        case WM_HSCROLL:
            Scroll(h, s, msg == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(wParam), static_cast<SHORT>(HIWORD(wParam)));
            return 0;
        case WM_MOUSEWHEEL: {
            // Three lines a notch, as the platform scrolls by default; a part of a notch waits for the rest.
            s.wheel += GET_WHEEL_DELTA_WPARAM(wParam);
            // With WHEEL_DELTA at 120, two turns of 60 give no notch and then one; the remainder
            // stays in s.wheel. A positive turn moves towards the start of the list.
            const int notches = s.wheel / WHEEL_DELTA;
            s.wheel -= notches * WHEEL_DELTA;
            if (notches) Scroll(h, s, SB_VERT, SB_THUMBPOSITION, s.top - 3 * notches);
            return 0;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            if (GetWindowLongA(h, GWL_STYLE) & WS_TABSTOP) SetFocus(h);
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // The bars come before the items, since a press on one must not change the selection.
            if (ScrollBarClick(h, s, p)) return 0;
            ListLayout l = LayoutList(h, s);
            if (!PtInRect(&l.items, p)) return 0;
            LRESULT hit = SendMessageA(h, LB_ITEMFROMPOINT, 0, lParam);
            // The press was below the last item: the selection stays as it is.
            if (HIWORD(static_cast<uintptr_t>(hit))) return 0;
            int i = LOWORD(static_cast<uintptr_t>(hit));
            if (s.multi)
                MultiSelect(h, s, i, (wParam & MK_SHIFT) != 0, (wParam & MK_CONTROL) != 0, false);
            else
                SelectByUser(h, s, i, false);
            // Sent after the selection has been made, so a handler finds the double-clicked item
            // selected.
            if (msg == WM_LBUTTONDBLCLK && (StyleOf(h) & LBS_NOTIFY)) NotifyParent(h, LBN_DBLCLK);
            return 0;
        }
        case WM_MOUSEMOVE:
            // SB_HORZ is 0 and SB_VERT is 1, so -1 serves as "no thumb is being dragged".
            if (s.dragBar >= 0) {
                ListLayout l = LayoutList(h, s);
                bool vert = s.dragBar == SB_VERT;
                RECT bar = vert ? l.vrect : l.hrect;
                // Taking off the grabbed offset gives the place where the thumb's start should be,
                // which is what ThumbToPos expects.
                int at = (vert ? GET_Y_LPARAM(lParam) - bar.top : GET_X_LPARAM(lParam) - bar.left) - s.dragGrab;
                int pos = ThumbToPos(l, s, s.dragBar, at);
                SendMessageA(h, vert ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, static_cast<WORD>(pos)), 0);
            }
            return 0;
        case WM_LBUTTONUP:
            if (s.dragBar >= 0) {
                UINT m = s.dragBar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
                int pos = s.dragBar == SB_VERT ? s.top : s.hpos;
                // Cleared before the capture is released, so that the drag is over by the time
                // other messages arrive. The position was saved first, because `dragBar` says
                // which one to report.
                s.dragBar = -1;
                if (GetCapture() == h) ReleaseCapture();
                SendMessageA(h, m, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(pos)), 0);
                SendMessageA(h, m, SB_ENDSCROLL, 0);
            }
            return 0;
        case WM_CAPTURECHANGED:
            if (reinterpret_cast<HWND>(lParam) != h) s.dragBar = -1;
            return 0;
        case WM_KEYDOWN: {
            int n = static_cast<int>(s.items.size());
            if (n == 0) return 0;
            // May be -1 with nothing selected; Down and Up then both arrive at item 0.
            int i = s.cur;
            ListLayout l = LayoutList(h, s);
            if (wParam == VK_DOWN) i = std::min(n - 1, i + 1);
            if (wParam == VK_UP) i = std::max(0, i - 1);
            if (wParam == VK_HOME) i = 0;
            if (wParam == VK_END) i = n - 1;
            // A page moves by one row less than is visible, so a row of the old page stays in
            // sight: with 6 rows, from item 0 to item 5.
            if (wParam == VK_NEXT) i = std::min(n - 1, std::max(i, 0) + l.visible - 1);
            if (wParam == VK_PRIOR) i = std::max(0, i - l.visible + 1);
            if (s.multi) {
                bool shift = GetKeyState(VK_SHIFT) < 0;
                if (wParam == VK_SPACE && s.cur >= 0)
                    MultiSelect(h, s, s.cur, shift, false, !s.extended || GetKeyState(VK_CONTROL) < 0);
                else if (i != s.cur && !s.extended) {  // the caret moves; the selection stays
                    s.cur = std::max(i, 0);
                    EnsureVisible(h, s, s.cur);
                    ListChanged(h);
                } else if (i != s.cur) {
                    // In an extended list the arrows select as a click does, and Shift stretches
                    // the range from the anchor. Keys that move nothing leave `i` equal to `cur`
                    // and do not get here.
                    MultiSelect(h, s, std::max(i, 0), shift, false, false);
                }
                return 0;
            }
            SelectByUser(h, s, i, false);
            EnsureVisible(h, s, s.cur);
            return 0;
        }
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_ENABLE: ListChanged(h); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: PaintList(h, false); return 0;
    }
    return DefWindowProcA(h, msg, wParam, lParam);
}

// ---------------------------------------------------------------- the combo box's dropped list

namespace {

constexpr char kDroppedListClass[] = "MivoComboDroppedList";

// Null until OpenList has stored the box's handle, after the window is made. The messages sent
// during creation therefore go to the default procedure.
HWND ComboOfList(HWND list) { return reinterpret_cast<HWND>(GetWindowLongPtrA(list, GWLP_USERDATA)); }

// The rows the dropped list shows: every entry, up to 30 (as the platform's newer lists do, whatever height the
// box was made with), and no more than the screen holds; at least one.
int DroppedRows(HWND combo, const ListState& s) {
    (void)combo;
    // Two pixels are for the frame: a screen 1080 high with items of 16 holds 1078 / 16 = 67 rows,
    // so the cap of 30 decides there. An empty list still gets one blank row.
    const int screen = (GetSystemMetrics(SM_CYSCREEN) - 2) / std::max(1, s.itemHeight);
    return std::max(1, std::min({static_cast<int>(s.items.size()), 30, screen}));
}

void ShowHot(HWND combo, ListState& s) {
    // Scrolls the open list by the least that shows the highlighted entry: with 30 rows from 0,
    // entry 35 moves `top` to 6.
    const int rows = DroppedRows(combo, s), n = static_cast<int>(s.items.size());
    if (s.hot >= 0 && s.hot < s.top) s.top = s.hot;
    if (s.hot >= s.top + rows) s.top = s.hot - rows + 1;
    s.top = std::clamp(s.top, 0, std::max(0, n - rows));
    if (s.popup) InvalidateRect(s.popup, nullptr, TRUE);
}

// A pop-up over every window, below the field, or above it when the screen has no room below.
void OpenList(HWND combo, ListState& s) {
    if (s.dropped) return;
    s.dropped = true;
    // The parent may fill the list in answer to this, so every size is worked out afterwards. It
    // may also close the list again or destroy the box, hence the check that follows.
    NotifyParent(combo, CBN_DROPDOWN);
    if (!s.dropped || !IsWindow(combo)) return;
    RECT field{};
    GetWindowRect(combo, &field);
    const int height = DroppedRows(combo, s) * s.itemHeight + 2;
    // As wide as the field, or as the widest entry where that is wider (up to the screen's width).
    int widest = 0;
    if (HDC dc = GetDC(combo)) {
        // The font that the pop-up draws with, so the widths measured here are the ones needed
        // there.
        if (HFONT font = reinterpret_cast<HFONT>(SendMessageA(combo, WM_GETFONT, 0, 0))) SelectObject(dc, font);
        for (const auto& item : s.items) {
            SIZE size{};
            if (GetTextExtentPoint32A(dc, item.text.c_str(), static_cast<int>(item.text.size()), &size))
                widest = std::max<int>(widest, size.cx);
        }
        ReleaseDC(combo, dc);
    }
    const int width = std::min<int>(std::max<int>(field.right - field.left, widest + 8), GetSystemMetrics(SM_CXSCREEN));
    int y = field.bottom;
    // On a screen 1080 high, a field from 1000 to 1020 with a list of 162 would reach 1182, so the
    // list starts at 1000 - 162 = 838. If it does not fit above either, it stays below.
    if (y + height > GetSystemMetrics(SM_CYSCREEN) && field.top - height >= 0) y = field.top - height;
    const int x = std::clamp<int>(field.left, 0, std::max(0, GetSystemMetrics(SM_CXSCREEN) - width));
    s.hot = s.cur;
    s.top = 0;
    // Created hidden and shown further down, once it knows its box and its first row. It is not
    // activated: the focus has to stay with the box, which receives the keys and closes the list
    // when it loses the focus.
    s.popup = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kDroppedListClass, "", WS_POPUP, x,
                              y, width, height, TopLevel(combo), nullptr, nullptr, nullptr);
    if (!s.popup) return;
    SetWindowLongPtrA(s.popup, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(combo));
    ShowHot(combo, s);
    SetWindowPos(s.popup, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    // The list takes the mouse: a press anywhere else closes it.
    SetCapture(s.popup);
    ListChanged(combo);
}

// Closes the list; `pick`: the highlighted entry becomes the selection.
void CloseList(HWND combo, ListState& s, bool pick) {
    if (!s.dropped) return;
    // The flag and the handle are cleared before the capture is released and the window destroyed.
    // Both can bring WM_CAPTURECHANGED to the pop-up, and a second pass through here has to find
    // nothing to do.
    s.dropped = false;
    HWND popup = s.popup;
    s.popup = nullptr;
    if (popup) {
        if (GetCapture() == popup) ReleaseCapture();
        DestroyWindow(popup);
    }
    NotifyParent(combo, CBN_CLOSEUP);
    // The choice takes effect once the pop-up is gone. The parent hears CBN_CLOSEUP, then
    // CBN_SELCHANGE if the entry is a new one, then CBN_SELENDOK.
    if (pick && s.hot >= 0 && s.hot < static_cast<int>(s.items.size())) {
        SelectByUser(combo, s, s.hot, true);
        NotifyParent(combo, CBN_SELENDOK);
    }
    ListChanged(combo);
}

// The entry under a point of the list's client area, or -1.
int RowAt(HWND popup, const ListState& s, POINT p) {
    RECT r;
    GetClientRect(popup, &r);
    // Leaves out the frame, one pixel wide, so that the rows match those WM_PAINT draws. With
    // `top` 6 and a height of 16, y = 40 gives 6 + 39 / 16 = 8.
    InflateRect(&r, -1, -1);
    if (!PtInRect(&r, p)) return -1;
    const int row = s.top + (p.y - r.top) / std::max(1, s.itemHeight);
    return row < static_cast<int>(s.items.size()) ? row : -1;
}

LRESULT DroppedListProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND combo = ComboOfList(h);
    if (!combo || !IsWindow(combo)) return DefWindowProcA(h, msg, wParam, lParam);
    auto& s = ListOf(combo);
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (msg) {
        case WM_MOUSEMOVE:
            // Off the rows, the last highlight stays, so the keyboard can go on from it.
            if (const int row = RowAt(h, s, p); row >= 0 && row != s.hot) {
                s.hot = row;
                InvalidateRect(h, nullptr, TRUE);
            }
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN: {
            RECT r;
            GetClientRect(h, &r);
            // Because of the capture, presses anywhere come here. One outside the list closes it
            // without a choice.
            if (!PtInRect(&r, p)) CloseList(combo, s, false);
            return 0;
        }
        case WM_LBUTTONUP:
            // The release of the press that opened the list (on the field) picks nothing.
            if (const int row = RowAt(h, s, p); row >= 0) {
                s.hot = row;
                CloseList(combo, s, true);
            }
            return 0;
        case WM_CAPTURECHANGED:
            // When CloseList itself gives up the capture, s.popup is already null and this does
            // not match; it is for another window taking the capture.
            if (s.popup == h && reinterpret_cast<HWND>(lParam) != h) CloseList(combo, s, false);
            return 0;
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            if (!dc) return 0;
            RECT r;
            GetClientRect(h, &r);
            FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
            FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            if (HFONT font = reinterpret_cast<HFONT>(SendMessageA(combo, WM_GETFONT, 0, 0))) SelectObject(dc, font);
            SetBkMode(dc, TRANSPARENT);
            const int rows = DroppedRows(combo, s);
            for (int k = 0; k < rows && s.top + k < static_cast<int>(s.items.size()); ++k) {
                const int i = s.top + k;
                // Inside the frame, and spaced as RowAt reckons; the two must change together.
                RECT ir{1, 1 + k * s.itemHeight, r.right - 1, 1 + (k + 1) * s.itemHeight};
                if (i == s.hot) FillRect(dc, &ir, GetSysColorBrush(COLOR_HIGHLIGHT));
                SetTextColor(dc, GetSysColor(i == s.hot ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
                ir.left += 2;
                // DT_NOPREFIX draws an ampersand as it is, instead of underlining the letter after
                // it.
                DrawTextA(dc, s.items[i].text.c_str(), -1, &ir, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            }
            EndPaint(h, &ps);
            return 0;
        }
    }
    return DefWindowProcA(h, msg, wParam, lParam);
}

}  // namespace

void RegisterDroppedListClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DroppedListProc;
    wc.lpszClassName = kDroppedListClass;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    AddClass(&wc, true);
}

LRESULT ComboBoxProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& s = ListOf(h);
    auto w = Get(h);
    if (UINT lm = ComboToList(msg)) {
        LRESULT r;
        // The return value can be left aside: each message ComboToList maps to is one that
        // ListMessage handles, so `r` is set.
        ListMessage(h, s, (StyleOf(h) & CBS_SORT) != 0, lm, wParam, lParam, &r);
        // The selection field shows the selected item.
        if (msg == CB_SETCURSEL || msg == CB_SELECTSTRING || msg == CB_DELETESTRING || msg == CB_RESETCONTENT ||
            msg == CB_ADDSTRING || msg == CB_INSERTSTRING) {
            // Any change of the items may have moved or removed the selection. Deleting the
            // selected entry leaves `cur` at -1 and the field empty. The parent gets no
            // notification for changes it makes by message.
            w->text = s.cur >= 0 && s.cur < static_cast<int>(s.items.size()) ? s.items[s.cur].text : "";
            ListChanged(h);
            if (s.popup) InvalidateRect(s.popup, nullptr, TRUE);
        }
        return r;
    }
    switch (msg) {
        case WM_CREATE: {
            // The height given is the field's and the dropped list's together; the window is the field.
            const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            // A box created 120 high becomes 20 high. The rest of the height is not kept, as
            // DroppedRows decides the list's size by itself.
            if (cs && cs->cy > FieldHeight(h))
                SetWindowPos(h, nullptr, 0, 0, cs->cx, FieldHeight(h), SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW);
            return 0;
        }
        case WM_GETDLGCODE:
            // With the list open, Enter and Escape are the list's, not the dialog's.
            return DLGC_WANTARROWS | DLGC_WANTCHARS | (s.dropped ? DLGC_WANTALLKEYS : 0);
        case CB_SHOWDROPDOWN:
            if (wParam)
                OpenList(h, s);
            else
                CloseList(h, s, false);
            return TRUE;
        case CB_GETDROPPEDSTATE: return s.dropped;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (GetWindowLongA(h, GWL_STYLE) & WS_TABSTOP) SetFocus(h);
            if (s.dropped)
                CloseList(h, s, false);
            else
                OpenList(h, s);
            return 0;
        case WM_KEYDOWN: {
            const int n = static_cast<int>(s.items.size());
            // With the list open, the arrows move just the highlight, and the selection changes on
            // Enter; Escape leaves it as it was. With the list closed, the arrows select at once.
            if (s.dropped) {
                if (wParam == VK_RETURN) CloseList(h, s, true);
                if (wParam == VK_ESCAPE) CloseList(h, s, false);
                if ((wParam == VK_DOWN || wParam == VK_UP) && n > 0) {
                    s.hot = wParam == VK_DOWN ? std::min(n - 1, s.hot + 1) : std::max(0, s.hot - 1);
                    ShowHot(h, s);
                }
                return 0;
            }
            if (n == 0) return 0;
            int i = s.cur;
            if (wParam == VK_DOWN) i = std::min(n - 1, i + 1);
            if (wParam == VK_UP) i = std::max(0, i - 1);
            // Other keys leave `i` equal to `cur`, and SelectByUser then does nothing.
            SelectByUser(h, s, i, true);
            return 0;
        }
        case WM_KILLFOCUS: CloseList(h, s, false); return 0;
        case WM_DESTROY:
            // The list goes with its box, without a word to the parent that goes too.
            if (HWND popup = s.popup) {
                // Forgotten before it is destroyed, so the pop-up's WM_CAPTURECHANGED does not
                // match and CloseList sends no notification.
                s.popup = nullptr;
                s.dropped = false;
                DestroyWindow(popup);
            }
            return 0;
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: PaintList(h, true); return 0;
    }
    return DefWindowProcA(h, msg, wParam, lParam);
}

}  // namespace ui::detail

int GetScrollPos(HWND hwnd, int bar) {
    using namespace ui::detail;
    // The position is known only for our own list boxes; other windows, and handles that Get does
    // not find, answer 0.
    if (!IsListBox(hwnd)) return 0;
    auto& s = ListOf(hwnd);
    return bar == SB_VERT ? s.top : bar == SB_HORZ ? s.hpos : 0;
}

namespace ui::detail {

// One fixed height for every combo box's field, used when the box cuts itself down at creation.
int FieldHeight(HWND h) {
    (void)h;
    return 20;
}

}  // namespace ui::detail
