// Drawing of the standard controls.
#include <algorithm>
#include <cstring>

#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/internal.h"

namespace ui::detail {
namespace {

// Paints buttons, static controls, edit fields, list boxes and the closed field of a combo box
// from their current state, which it reads but does not change. Each painter gets its device
// context from BeginPaint, gives up when there is none, and otherwise ends with EndPaint. In
// between, it either asks the parent for colours and draws the control itself, or hands the
// drawing to the parent through WM_DRAWITEM. Nothing is composed off screen: later calls cover
// earlier ones, so the order of background, edges, text and marks decides what stays visible.
DWORD StyleOf(HWND h) { return static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)); }

// Returns a copy of the text, so painting can go on with it while messages run; a window that is
// gone gives an empty string.
std::string TextOf(HWND h) {
    auto w = Get(h);
    return w ? w->text : std::string();
}

// Asks the parent for the control's colours (WM_CTLCOLOR*); the face colour when it gives none.
HBRUSH ControlBrush(HWND h, HDC dc, UINT msg, int defaultColor) {
    // The default colours go into the device context before the parent is asked, so that its
    // handler can replace them. Setting them after the message would undo the parent's choice.
    SetTextColor(dc, GetSysColor(IsWindowEnabled(h) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    SetBkColor(dc, GetSysColor(defaultColor));
    HWND parent = GetParent(h);
    LRESULT r = parent ? SendMessageA(parent, msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h)) : 0;
    // A zero answer, or having no parent, selects the system brush. The brush is not the caller's
    // to delete, as it may belong to the parent or to the system.
    return r ? reinterpret_cast<HBRUSH>(r) : GetSysColorBrush(defaultColor);
}

// Has the parent draw a whole owner-drawn button or static control. The message is sent, not
// posted, because the device context is only good until the caller's EndPaint. The item number is
// 0 since such a control has no items.
void SendDrawItem(HWND h, HDC dc, UINT type, UINT state) {
    auto w = Get(h);
    DRAWITEMSTRUCT di{};
    di.CtlType = type;
    di.CtlID = static_cast<UINT>(w->id);
    di.itemID = 0;
    di.itemAction = ODA_DRAWENTIRE;
    di.itemState = state;
    di.hwndItem = h;
    di.hDC = dc;
    GetClientRect(h, &di.rcItem);
    SendMessageA(GetParent(h), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
}

// Copies a whole bitmap with its top-left corner at x, y. A null handle, or one that GetObjectA
// cannot describe, draws nothing.
void DrawImage(HDC dc, HANDLE image, int x, int y) {
    BITMAP bm{};
    if (!image || !GetObjectA(image, sizeof bm, &bm)) return;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, image);
    BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
    // The image belongs to the control, so it is taken out of the temporary context before that
    // context is deleted; otherwise it would stay selected and could not be used elsewhere.
    SelectObject(mem, old);
    DeleteDC(mem);
}

}  // namespace

void PaintButton(HWND h) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    if (!dc) return;
    auto& s = ButtonOf(h);
    DWORD type = StyleOf(h) & BS_TYPEMASK;
    bool enabled = IsWindowEnabled(h);
    RECT r;
    GetClientRect(h, &r);
    std::string text = TextOf(h);
    if (type == BS_OWNERDRAW) {
        UINT state = (s.pushed ? ODS_SELECTED : 0) | (enabled ? 0 : ODS_DISABLED) | (GetFocus() == h ? ODS_FOCUS : 0);
        SendDrawItem(h, dc, ODT_BUTTON, state);
    } else if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &r, s.pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
        // The black frame of a default button goes on after the edge and covers its outermost
        // pixels.
        if (type == BS_DEFPUSHBUTTON) FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
        RECT tr = r;
        // Text and image both sit relative to this rectangle, so moving it one pixel right and
        // down makes either follow the press.
        if (s.pushed) OffsetRect(&tr, 1, 1);
        if (s.image) {
            BITMAP bm{};
            GetObjectA(s.image, sizeof bm, &bm);
            // Half of the space left over goes on each side: a 16 pixel wide image in an 80 pixel
            // wide button starts at (80 - 16) / 2 = 32.
            DrawImage(dc, s.image, tr.left + (tr.right - tr.left - bm.bmWidth) / 2,
                      tr.top + (tr.bottom - tr.top - bm.bmHeight) / 2);
        } else {
            DrawTextA(dc, text.c_str(), -1, &tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
    } else if (type == BS_GROUPBOX) {
        HBRUSH bg = ControlBrush(h, dc, WM_CTLCOLORSTATIC, COLOR_BTNFACE);
        TEXTMETRICA tm;
        GetTextMetricsA(dc, &tm);
        // The frame starts at half the text height, so its top line runs through the middle of the
        // caption. The inside of the box is not filled here, which leaves controls lying within it
        // alone.
        RECT frame{r.left, r.top + tm.tmHeight / 2, r.right, r.bottom};
        FrameRect(dc, &frame, GetSysColorBrush(COLOR_BTNSHADOW));
        if (!text.empty()) {
            RECT tr{r.left + 8, r.top, r.right - 8, r.top + tm.tmHeight};
            // DT_CALCRECT draws nothing and fits the rectangle to the text. The fill below then
            // cuts a gap in the frame, two pixels wider at both ends: a caption measured as 8 to
            // 48 clears 6 to 50 and is drawn from 8 again.
            DrawTextA(dc, text.c_str(), -1, &tr, DT_SINGLELINE | DT_CALCRECT);
            tr.left -= 2;
            tr.right += 2;
            FillRect(dc, &tr, bg);
            tr.left += 2;
            SetBkMode(dc, TRANSPARENT);
            DrawTextA(dc, text.c_str(), -1, &tr, DT_SINGLELINE);
        }
    } else {  // check boxes and radio buttons
        HBRUSH bg = ControlBrush(h, dc, WM_CTLCOLORSTATIC, COLOR_BTNFACE);
        FillRect(dc, &r, bg);
        int box = 13;
        // Centres the 13 pixel box vertically: in a control 20 pixels high, (20 - 13) / 2 = 3, so
        // it covers rows 3 to 15.
        int top = (r.bottom - box) / 2;
        RECT br{0, top, box, top + box};
        bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
        HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
        HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
        HGDIOBJ oldPen = SelectObject(dc, pen);
        if (radio)
            Ellipse(dc, br.left, br.top, br.right, br.bottom);
        else
            Rectangle(dc, br.left, br.top, br.right, br.bottom);
        // The old pen goes back before the created one is deleted, since a pen must not be deleted
        // while selected. The brush came from GetSysColorBrush and is only deselected.
        SelectObject(dc, oldPen);
        DeleteObject(pen);
        SelectObject(dc, oldBrush);
        if (s.check == BST_CHECKED || s.check == BST_INDETERMINATE) {
            // Only a checked and enabled control gets the dark mark; the indeterminate state is
            // grey even when enabled.
            COLORREF mark = GetSysColor(s.check == BST_CHECKED && enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
            HBRUSH mb = CreateSolidBrush(mark);
            if (radio) {
                HGDIOBJ ob = SelectObject(dc, mb);
                // Without a pen the dot is just its filled inside, with no outline in another
                // colour. Insets of 4 leave a 5 pixel dot, while the check box's insets of 3 leave
                // a 7 pixel square.
                HGDIOBJ op = SelectObject(dc, GetStockObject(NULL_PEN));
                Ellipse(dc, br.left + 4, br.top + 4, br.right - 4, br.bottom - 4);
                SelectObject(dc, op);
                SelectObject(dc, ob);
            } else {
                RECT m = br;
                InflateRect(&m, -3, -3);
                FillRect(dc, &m, mb);
            }
            DeleteObject(mb);
        }
        SetBkMode(dc, TRANSPARENT);
        RECT tr{box + 4, r.top, r.right, r.bottom};
        DrawTextA(dc, text.c_str(), -1, &tr, DT_SINGLELINE | DT_VCENTER);
    }
    EndPaint(h, &ps);
}

void PaintStatic(HWND h) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    if (!dc) return;
    DWORD style = StyleOf(h);
    DWORD type = style & SS_TYPEMASK;
    RECT r;
    GetClientRect(h, &r);
    if (type == SS_OWNERDRAW) {
        SendDrawItem(h, dc, ODT_STATIC, IsWindowEnabled(h) ? 0 : ODS_DISABLED);
    } else if (type == SS_BITMAP) {
        HANDLE img = StaticOf(h).image;
        BITMAP bm{};
        // Without a usable bitmap nothing is drawn here, not even a background.
        if (img && GetObjectA(img, sizeof bm, &bm)) {
            int x = 0, y = 0;
            if (style & SS_CENTERIMAGE) {
                x = (r.right - bm.bmWidth) / 2;
                y = (r.bottom - bm.bmHeight) / 2;
            }
            DrawImage(dc, img, x, y);
        }
    } else if (type == SS_BLACKRECT) {
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    } else if (type == SS_ETCHEDHORZ) {
        RECT line{r.left, r.top, r.right, r.top + 2};
        DrawEdge(dc, &line, EDGE_ETCHED, BF_RECT);
    } else {
        HBRUSH bg = ControlBrush(h, dc, WM_CTLCOLORSTATIC, COLOR_BTNFACE);
        FillRect(dc, &r, bg);
        SetBkMode(dc, TRANSPARENT);
        UINT fmt = DT_WORDBREAK;
        if (type == SS_CENTER) fmt |= DT_CENTER;
        if (type == SS_RIGHT) fmt |= DT_RIGHT;
        // This assigns instead of adding, so these two types lose word wrapping and stay on one
        // line.
        if (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP) fmt = DT_SINGLELINE;
        // For text this style means vertical centring, which DrawTextA does only for single lines,
        // so wrapping is taken out. Horizontal alignment stays: SS_CENTER ends up as DT_CENTER,
        // DT_SINGLELINE and DT_VCENTER.
        if (style & SS_CENTERIMAGE) fmt = (fmt & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
        std::string text = TextOf(h);
        DrawTextA(dc, text.c_str(), -1, &r, fmt);
    }
    EndPaint(h, &ps);
}

void PaintEdit(HWND h) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    if (!dc) return;
    RECT r;
    GetClientRect(h, &r);
    // False for a read-only field too, which therefore asks for static colours and gets the face
    // colour as its default background. The text colour below looks at the window's enabled state
    // alone, so read-only text is not greyed.
    bool enabled = IsWindowEnabled(h) && !(StyleOf(h) & ES_READONLY);
    HBRUSH bg = ControlBrush(h, dc, enabled ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC, enabled ? COLOR_WINDOW : COLOR_BTNFACE);
    SetTextColor(dc, GetSysColor(IsWindowEnabled(h) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    FillRect(dc, &r, bg);
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
    SetBkMode(dc, TRANSPARENT);
    RECT tr{r.left + 3, r.top + 1, r.right - 3, r.bottom - 1};
    DWORD style = StyleOf(h);
    UINT fmt = DT_NOPREFIX | ((style & ES_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER);
    if ((style & 3) == ES_CENTER) fmt |= DT_CENTER;
    if ((style & 3) == ES_RIGHT) fmt |= DT_RIGHT;
    std::string text = TextOf(h);
    DrawTextA(dc, text.c_str(), -1, &tr, fmt);
    // The selection of a focused single line, in the highlight colours.
    const auto& s = EditOf(h);
    // Anchor and caret may stand in either order and are held to the text's length. With anchor 7,
    // caret 2 and five characters, the selection is 2 to 5; equal ends mean no selection.
    const size_t from = std::min({s.anchor, s.caret, text.size()}), to = std::min(std::max(s.anchor, s.caret), text.size());
    if (!(style & ES_MULTILINE) && GetFocus() == h && from < to) {
        SIZE before{}, upTo{};
        GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(from), &before);
        GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(to), &upTo);
        const int left = EditTextLeft(h, dc, text);
        // Both ends are measured from the start of the text, then moved by where the text begins.
        // The right end stops at the text area, and a selection starting beyond it is skipped by
        // the next test.
        RECT sel{left + before.cx, tr.top, std::min<LONG>(left + upTo.cx, tr.right), tr.bottom};
        if (sel.left < sel.right) {
            FillRect(dc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
            SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            const std::string part = text.substr(from, to - from);
            // Draws the selected part again over the plain text. The rectangle already starts at
            // the right place, so no alignment flag is passed, whatever the field's style.
            DrawTextA(dc, part.c_str(), -1, &sel, DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
        }
    }
    // The caret of a focused line (the keyboard's mark there): a bar of the text's height where typing goes.
    if (!(style & ES_MULTILINE) && GetFocus() == h) {
        SIZE upTo{};
        GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(std::min(s.caret, text.size())), &upTo);
        TEXTMETRICA tm{};
        GetTextMetricsA(dc, &tm);
        // Held one pixel inside the right edge, so the caret stays visible after text too long for
        // the field: with a client width of 100, tr.right is 97 and the bar covers column 96.
        const int x = std::min<int>(EditTextLeft(h, dc, text) + upTo.cx, tr.right - 1);
        // Centres the bar as the text is: in an area from 1 to 21 with a 14 pixel font it starts
        // at 1 + 3 = 4. A font taller than the area starts at its top and is cut at its bottom.
        const int top = tr.top + std::max<int>(0, ((tr.bottom - tr.top) - tm.tmHeight) / 2);
        RECT bar{x, top, x + 1, std::min<LONG>(top + tm.tmHeight, tr.bottom)};
        FillRect(dc, &bar, GetSysColorBrush(COLOR_WINDOWTEXT));
    }
    EndPaint(h, &ps);
}

// Draws a whole list box, or with `combo` only the closed field with its arrow and current item.
// Both read the same list state.
void PaintList(HWND h, bool combo) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    if (!dc) return;
    auto& s = ListOf(h);
    RECT r;
    GetClientRect(h, &r);
    bool enabled = IsWindowEnabled(h);
    HBRUSH bg = ControlBrush(h, dc, WM_CTLCOLORLISTBOX, enabled ? COLOR_WINDOW : COLOR_BTNFACE);
    SetBkMode(dc, TRANSPARENT);
    auto drawItem = [&](int i, RECT ir) {
        // With multiple selection each item carries its own flag; otherwise the current index
        // alone decides.
        bool sel = s.multi ? s.items[i].selected : i == s.cur;
        // A disabled list keeps its selection readable: white on grey (grey text on the highlight is not).
        if (sel) FillRect(dc, &ir, GetSysColorBrush(enabled ? COLOR_HIGHLIGHT : COLOR_GRAYTEXT));
        SetTextColor(dc, GetSysColor(sel ? COLOR_HIGHLIGHTTEXT : enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
        ir.left += 2;
        DrawTextA(dc, s.items[i].text.c_str(), -1, &ir, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    };
    if (!combo) {
        FillRect(dc, &r, bg);
        ListLayout l = LayoutList(h, s);
        bool focused = GetFocus() == h;
        // Rows may reach past the item area when scrolled sideways or cut off at the bottom. The
        // clip keeps them, and what an owner draws, out of the bars and border, and must be lifted
        // before those are painted.
        int saved = SaveDC(dc);
        IntersectClipRect(dc, l.items.left, l.items.top, l.items.right, l.items.bottom);
        int y = l.items.top;
        // Rows are as wide as the wider of the view and the content, moved left by the scroll
        // position. For a view from 2 to 102, content of 150 and a position of 30, they run from
        // -28 to 122.
        int x0 = l.items.left - s.hpos, x1 = std::max(l.items.right, l.items.left + s.hextent) - s.hpos;
        for (int i = s.top; i < static_cast<int>(s.items.size()) && y < l.items.bottom; ++i, y += s.itemHeight) {
            RECT ir{x0, y, x1, y + s.itemHeight};
            bool sel = s.multi ? s.items[i].selected : i == s.cur;
            if (s.ownerDraw) {
                // The owner draws each item; the list clears its background first.
                DRAWITEMSTRUCT di{};
                di.CtlType = ODT_LISTBOX;
                di.CtlID = static_cast<UINT>(GetDlgCtrlID(h));
                di.itemID = static_cast<UINT>(i);
                di.itemAction = ODA_DRAWENTIRE;
                di.itemState = (sel ? ODS_SELECTED : 0) | (!enabled ? ODS_DISABLED : 0) |
                               (focused && i == s.cur ? ODS_FOCUS : 0);
                di.hwndItem = h;
                di.hDC = dc;
                di.rcItem = ir;
                di.itemData = static_cast<ULONG_PTR>(s.items[i].data);
                SendMessageA(GetParent(h), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
                continue;
            }
            drawItem(i, ir);
            // With multiple selection the current row need not be a selected one, so it gets its
            // own mark; a single selection shows it by the highlight.
            if (focused && i == s.cur && s.multi) DrawFocusRect(dc, &ir);
        }
        RestoreDC(dc, saved);
        auto arrow = [&](RECT b, int dir) {  // dir: 0 up, 1 down, 2 left, 3 right
            FillRect(dc, &b, GetSysColorBrush(COLOR_BTNFACE));
            DrawEdge(dc, &b, EDGE_RAISED, BF_RECT);
            int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
            for (int k = 0; k < 4; ++k)
                for (int t = -3 + k; t <= 3 - k; ++t) {
                    // Row k holds 7 - 2k pixels: the narrowest row (the tip) lies toward the way the arrow scrolls.
                    int d = dir == 0 || dir == 2 ? 1 - k : k - 2;
                    if (dir < 2)
                        SetPixel(dc, cx + t, cy + d, GetSysColor(COLOR_BTNTEXT));
                    else
                        SetPixel(dc, cx + d, cy + t, GetSysColor(COLOR_BTNTEXT));
                }
        };
        for (int bar : {SB_VERT, SB_HORZ}) {
            if (!(bar == SB_VERT ? l.vbar : l.hbar)) continue;
            RECT b = bar == SB_VERT ? l.vrect : l.hrect;
            FillRect(dc, &b, GetSysColorBrush(COLOR_BTNFACE));
            bool vert = bar == SB_VERT;
            RECT first = vert ? RECT{b.left, b.top, b.right, b.top + kScrollSize}
                              : RECT{b.left, b.top, b.left + kScrollSize, b.bottom};
            RECT last = vert ? RECT{b.left, b.bottom - kScrollSize, b.right, b.bottom}
                             : RECT{b.right - kScrollSize, b.top, b.right, b.bottom};
            arrow(first, vert ? 0 : 2);
            arrow(last, vert ? 1 : 3);
            RECT t = ScrollThumb(l, s, bar);
            FillRect(dc, &t, GetSysColorBrush(COLOR_BTNFACE));
            DrawEdge(dc, &t, EDGE_RAISED, BF_RECT);
        }
        if (l.vbar && l.hbar) {  // the corner between the bars
            RECT c{l.vrect.left, l.hrect.top, l.vrect.right, l.hrect.bottom};
            FillRect(dc, &c, GetSysColorBrush(COLOR_BTNFACE));
        }
        // The border comes last, so that neither background nor bars cover it.
        DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
    } else {
        // A window lower than the usual field height gets a field cut to fit, and the arrow button
        // shrinks with it.
        int fh = std::min<int>(FieldHeight(h), r.bottom);
        RECT field{0, 0, r.right, fh};
        FillRect(dc, &field, bg);
        DrawEdge(dc, &field, EDGE_SUNKEN, BF_RECT);
        RECT arrow{r.right - fh, 1, r.right - 1, fh - 1};
        FillRect(dc, &arrow, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &arrow, EDGE_RAISED, BF_RECT);
        // The arrow: a small downward triangle.
        int cx = (arrow.left + arrow.right) / 2, cy = fh / 2 - 1;
        // Rows of 7, 5, 3 and 1 pixels: with cx at 109 the first spans 106 to 112 and the last is
        // 109 alone.
        for (int k = 0; k < 4; ++k)
            for (int x = cx - 3 + k; x <= cx + 3 - k; ++x) SetPixel(dc, x, cy + k, GetSysColor(COLOR_BTNTEXT));
        // An index outside the items, such as -1, leaves the field blank.
        if (s.cur >= 0 && s.cur < static_cast<int>(s.items.size())) {
            SetTextColor(dc, GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
            RECT tr{3, 0, arrow.left - 1, fh};
            DrawTextA(dc, s.items[s.cur].text.c_str(), -1, &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        }
    }
    EndPaint(h, &ps);
}

}  // namespace ui::detail
