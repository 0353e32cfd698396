// List boxes beyond the plain list: scroll bars, several selections and owner-drawn items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace {

std::vector<int> g_selChanges;  // LBN_SELCHANGE count per notification
struct Drawn {
    UINT item, state;
    ULONG_PTR data;
    RECT rc;
};
std::vector<Drawn> g_drawn;
UINT g_measureHeight = 0;

LRESULT HostProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND && HIWORD(wp) == LBN_SELCHANGE) g_selChanges.push_back(LOWORD(wp));
    if (msg == WM_MEASUREITEM) {
        auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
        EXPECT_EQ(mi->CtlType, ODT_LISTBOX);
        if (g_measureHeight) mi->itemHeight = g_measureHeight;
        return TRUE;
    }
    if (msg == WM_DRAWITEM) {
        auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
        g_drawn.push_back({di->itemID, di->itemState, di->itemData, di->rcItem});
        HBRUSH b = CreateSolidBrush(di->itemState & ODS_SELECTED ? RGB(200, 0, 0) : RGB(0, 0, 200));
        FillRect(di->hDC, &di->rcItem, b);
        DeleteObject(b);
        return TRUE;
    }
    return DefWindowProcA(h, msg, wp, lp);
}

class ListBoxes : public ::testing::Test {
protected:
    void SetUp() override {
        static bool registered = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = HostProc;
            wc.lpszClassName = "LbHost";
            return RegisterClassA(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        g_selChanges.clear();
        g_drawn.clear();
        g_measureHeight = 0;
        host = CreateWindowExA(0, "LbHost", "host", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr,
                               nullptr, nullptr);
        ASSERT_TRUE(host);
    }
    void TearDown() override { ui::DestroyAllWindows(); }
    // A list at (10, 10) of the host; its client area is w x h.
    HWND List(DWORD style, int w, int h, int items, int id = 30) {
        HWND lb = CreateWindowExA(0, WC_LISTBOXA, "", WS_CHILD | WS_VISIBLE | LBS_NOTIFY | style, 10, 10, w, h, host,
                                  reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        for (int i = 0; i < items; ++i)
            SendMessageA(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(("item " + std::to_string(i)).c_str()));
        return lb;
    }
    // Mouse input at a point of the list's client area.
    void Mouse(HWND lb, UINT msg, int x, int y, WPARAM keys = 0) {
        POINT p{x, y};
        ClientToScreen(lb, &p);
        ui::SendMouse(msg, p, keys);
        ui::PumpMessages();
    }
    void Click(HWND lb, int x, int y, WPARAM keys = 0) {
        Mouse(lb, WM_LBUTTONDOWN, x, y, keys | MK_LBUTTON);
        Mouse(lb, WM_LBUTTONUP, x, y, keys);
    }
    static std::vector<int> Selected(HWND lb) {
        int n = static_cast<int>(SendMessageA(lb, LB_GETSELCOUNT, 0, 0));
        std::vector<int> out(std::max(n, 0));
        if (n > 0) {
            EXPECT_EQ(SendMessageA(lb, LB_GETSELITEMS, n, reinterpret_cast<LPARAM>(out.data())), n);
        }
        return out;
    }
    HWND host = nullptr;
};

// Items are 16 pixels high; the list's item area is its client area less the 2-pixel edge and
// any scroll bar (16 pixels).
TEST_F(ListBoxes, VerticalScrollBarFollowsItemsAndInput) {
    HWND lb = List(WS_VSCROLL, 200, 84, 3);  // 80 pixels of items: 5 rows
    int w, h;
    auto px = ui::WindowPixels(lb, &w, &h);
    EXPECT_EQ(px[static_cast<size_t>(40) * w + 190], 0xFFFFFFFFu);  // fits: no bar, white items area
    for (int i = 3; i < 20; ++i)
        SendMessageA(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(("item " + std::to_string(i)).c_str()));
    px = ui::WindowPixels(lb, &w, &h);
    EXPECT_NE(px[static_cast<size_t>(40) * w + 190], 0xFFFFFFFFu);  // the bar is drawn at the right

    struct Step {
        const char* what;
        std::function<void()> act;
        int top;
    };
    std::vector<Step> steps = {
        {"down arrow", [&] { Click(lb, 190, 80); }, 1},
        {"track below the thumb: a page", [&] { Click(lb, 190, 60); }, 6},
        {"up arrow", [&] { Click(lb, 190, 4); }, 5},
        {"WM_VSCROLL bottom", [&] { SendMessageA(lb, WM_VSCROLL, SB_BOTTOM, 0); }, 15},
        {"line down stops at the end", [&] { SendMessageA(lb, WM_VSCROLL, SB_LINEDOWN, 0); }, 15},
        {"selecting an item above scrolls it into view", [&] { SendMessageA(lb, LB_SETCURSEL, 2, 0); }, 2},
        {"the End key selects and shows the last", [&] { SendMessageA(lb, WM_KEYDOWN, VK_END, 0); }, 15},
        {"thumb position", [&] { SendMessageA(lb, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 7), 0); }, 7},
    };
    for (auto& s : steps) {
        s.act();
        EXPECT_EQ(SendMessageA(lb, LB_GETTOPINDEX, 0, 0), s.top) << s.what;
        EXPECT_EQ(GetScrollPos(lb, SB_VERT), s.top) << s.what;
    }
    // A click on an item still selects the item under the mouse, counted from the top index.
    Click(lb, 50, 2 + 16 + 5);
    EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 8);
    RECT r;
    ASSERT_EQ(SendMessageA(lb, LB_GETITEMRECT, 8, reinterpret_cast<LPARAM>(&r)), 1);
    EXPECT_EQ(r.top, 18);
    EXPECT_EQ(r.right, 200 - 2 - 16);

    // Dragging the thumb to the far end of the track shows the last page.
    SendMessageA(lb, WM_VSCROLL, SB_TOP, 0);
    Mouse(lb, WM_LBUTTONDOWN, 190, 2 + 16 + 2, MK_LBUTTON);  // on the thumb, at the top of the track
    EXPECT_EQ(GetCapture(), lb);
    Mouse(lb, WM_MOUSEMOVE, 190, 84, MK_LBUTTON);
    EXPECT_EQ(GetScrollPos(lb, SB_VERT), 15);
    Mouse(lb, WM_LBUTTONUP, 190, 84);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(GetScrollPos(lb, SB_VERT), 15);

    // Emptying the list takes the bar away again.
    SendMessageA(lb, LB_RESETCONTENT, 0, 0);
    EXPECT_EQ(GetScrollPos(lb, SB_VERT), 0);
}

// The mouse wheel over a list scrolls it three lines a notch, a part of a notch waiting for the rest; over a
// control that does not scroll it goes to the parent; the selection stays.
TEST_F(ListBoxes, TheWheelScrollsThreeLinesANotch) {
    HWND lb = List(WS_VSCROLL, 200, 84, 20);  // 5 rows of 20: tops 0 to 15
    SendMessageA(lb, LB_SETCURSEL, 1, 0);
    HWND button = CreateWindowExA(0, WC_BUTTONA, "b", WS_CHILD | WS_VISIBLE, 250, 10, 80, 30, host, nullptr, nullptr,
                                  nullptr);
    POINT overButton{5, 5};
    ClientToScreen(button, &overButton);
    struct Turn {
        const char* what;
        int delta;
        int top;
    } turns[] = {
        {"a notch down", -WHEEL_DELTA, 3},      {"half a notch", -WHEEL_DELTA / 2, 3},
        {"the other half", -WHEEL_DELTA / 2, 6}, {"five notches stop at the end", -5 * WHEEL_DELTA, 15},
        {"a notch up", WHEEL_DELTA, 12},
    };
    for (const Turn& t : turns) {
        Mouse(lb, WM_MOUSEWHEEL, 50, 40, MAKEWPARAM(0, static_cast<WORD>(t.delta)));
        EXPECT_EQ(SendMessageA(lb, LB_GETTOPINDEX, 0, 0), t.top) << t.what;
    }
    EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 1);
    ui::SendMouse(WM_MOUSEWHEEL, overButton, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)));
    ui::PumpMessages();
    EXPECT_EQ(SendMessageA(lb, LB_GETTOPINDEX, 0, 0), 12) << "the list scrolled from beside it";
}

TEST_F(ListBoxes, HorizontalExtentScrollsTheText) {
    HWND lb = List(WS_HSCROLL | WS_VSCROLL, 200, 100, 2);
    EXPECT_EQ(SendMessageA(lb, LB_GETHORIZONTALEXTENT, 0, 0), 0);
    int w, h;
    auto before = ui::WindowPixels(lb, &w, &h);
    EXPECT_EQ(before[static_cast<size_t>(90) * w + 100], 0xFFFFFFFFu);  // no horizontal bar yet
    SendMessageA(lb, LB_SETHORIZONTALEXTENT, 500, 0);
    EXPECT_EQ(SendMessageA(lb, LB_GETHORIZONTALEXTENT, 0, 0), 500);
    auto withBar = ui::WindowPixels(lb, &w, &h);
    EXPECT_NE(withBar[static_cast<size_t>(90) * w + 100], 0xFFFFFFFFu);
    // The range is the extent less the 196-pixel view.
    SendMessageA(lb, WM_HSCROLL, SB_RIGHT, 0);
    EXPECT_EQ(GetScrollPos(lb, SB_HORZ), 500 - 196);
    SendMessageA(lb, WM_HSCROLL, SB_LEFT, 0);
    SendMessageA(lb, WM_HSCROLL, SB_LINERIGHT, 0);
    int step = GetScrollPos(lb, SB_HORZ);
    EXPECT_GT(step, 0);
    // The text moves left by the scrolled amount: the first text column lies `step` pixels further left.
    auto firstInk = [&](const std::vector<uint32_t>& px) {
        for (int x = 0; x < w; ++x)
            for (int y = 2; y < 18; ++y)
                if (((px[static_cast<size_t>(y) * w + x] >> 16) & 0xFF) < 96) return x;
        return -1;
    };
    SendMessageA(lb, WM_HSCROLL, SB_LEFT, 0);
    SendMessageA(lb, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 2), 0);
    int shifted = firstInk(ui::WindowPixels(lb, &w, &h));
    SendMessageA(lb, WM_HSCROLL, SB_LEFT, 0);
    int home = firstInk(ui::WindowPixels(lb, &w, &h));
    ASSERT_GT(home, 0);
    EXPECT_EQ(shifted, home - 2);
    // A smaller extent pulls the position back into range.
    SendMessageA(lb, WM_HSCROLL, SB_RIGHT, 0);
    SendMessageA(lb, LB_SETHORIZONTALEXTENT, 250, 0);
    EXPECT_EQ(GetScrollPos(lb, SB_HORZ), 250 - 196);
    SendMessageA(lb, LB_SETHORIZONTALEXTENT, 0, 0);
    EXPECT_EQ(GetScrollPos(lb, SB_HORZ), 0);
}

// Each arrow button of the two bars points the way it scrolls: its drawn triangle's narrow end (the tip) lies
// toward that side.
TEST_F(ListBoxes, ScrollBarArrowsPointTheWayTheyScroll) {
    HWND lb = List(WS_HSCROLL | WS_VSCROLL, 200, 100, 20);
    SendMessageA(lb, LB_SETHORIZONTALEXTENT, 500, 0);
    int w, h;
    const auto px = ui::WindowPixels(lb, &w, &h);
    ASSERT_EQ(w, 200);
    ASSERT_EQ(h, 100);
    // The bars lie inside the 2-pixel edge, 16 pixels thick; the buttons are their 16-pixel ends.
    struct Button {
        const char* what;
        RECT r;
        char way;  // 'u', 'd', 'l', 'r'
    };
    const Button buttons[] = {
        {"up", {182, 2, 198, 18}, 'u'},
        {"down", {182, 66, 198, 82}, 'd'},
        {"left", {2, 82, 18, 98}, 'l'},
        {"right", {166, 82, 182, 98}, 'r'},
    };
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.what);
        // Ink per row and per column of the button (the arrow is drawn in the button-text colour, black).
        std::vector<int> rows(16), cols(16);
        int ink = 0;
        for (int y = b.r.top; y < b.r.bottom; ++y)
            for (int x = b.r.left; x < b.r.right; ++x)
                if ((px[static_cast<size_t>(y) * w + x] & 0xFFFFFF) == 0) {
                    ++rows[y - b.r.top], ++cols[x - b.r.left], ++ink;
                }
        ASSERT_GT(ink, 3);
        // The first and last lines holding ink: the tip has one pixel, the base the most.
        auto ends = [](const std::vector<int>& v) {
            int first = 0, last = 15;
            while (first < 16 && v[first] == 0) ++first;
            while (last >= 0 && v[last] == 0) --last;
            return std::pair<int, int>{v[first], v[last]};
        };
        const bool vertical = b.way == 'u' || b.way == 'd';
        const auto [lead, trail] = ends(vertical ? rows : cols);
        const char way = vertical ? (lead < trail ? 'u' : 'd') : (lead < trail ? 'l' : 'r');
        EXPECT_EQ(way, b.way) << "ink at the first line " << lead << ", at the last " << trail;
    }
}

TEST_F(ListBoxes, ExtendedAndMultipleSelection) {
    HWND ext = List(LBS_EXTENDEDSEL, 150, 200, 6, 31);
    HWND mul = List(LBS_MULTIPLESEL, 150, 200, 6, 32);
    SetWindowPos(mul, nullptr, 200, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    auto row = [](int i) { return 2 + 16 * i + 8; };
    struct Case {
        HWND lb;
        int item;
        WPARAM keys;
        std::vector<int> selected;
    };
    std::vector<Case> cases = {
        {ext, 1, 0, {1}},
        {ext, 4, MK_SHIFT, {1, 2, 3, 4}},           // range from the anchor
        {ext, 2, MK_CONTROL, {1, 3, 4}},            // control toggles one, moves the anchor
        {ext, 0, MK_SHIFT, {0, 1, 2}},              // range from the new anchor replaces the rest
        {ext, 5, MK_SHIFT | MK_CONTROL, {0, 1, 2, 3, 4, 5}},  // control keeps the rest
        {ext, 3, 0, {3}},                           // a plain click selects one
        {mul, 1, 0, {1}},                           // each click toggles
        {mul, 4, 0, {1, 4}},
        {mul, 1, 0, {4}},
    };
    for (auto& c : cases) {
        Click(c.lb, 20, row(c.item), c.keys);
        EXPECT_EQ(Selected(c.lb), c.selected) << "item " << c.item << " keys " << c.keys;
        EXPECT_EQ(SendMessageA(c.lb, LB_GETCURSEL, 0, 0), c.item);  // the caret
        bool on = std::find(c.selected.begin(), c.selected.end(), c.item) != c.selected.end();
        EXPECT_EQ(SendMessageA(c.lb, LB_GETSEL, c.item, 0), on ? 1 : 0) << "item " << c.item;
    }
    EXPECT_EQ(g_selChanges.size(), cases.size());

    // Messages of the program.
    EXPECT_EQ(SendMessageA(ext, LB_SETCURSEL, 2, 0), LB_ERR);  // single-selection lists only
    SendMessageA(ext, LB_SETSEL, TRUE, -1);
    EXPECT_EQ(SendMessageA(ext, LB_GETSELCOUNT, 0, 0), 6);
    SendMessageA(ext, LB_SETSEL, FALSE, 2);
    int two[2] = {-1, -1};
    EXPECT_EQ(SendMessageA(ext, LB_GETSELITEMS, 2, reinterpret_cast<LPARAM>(two)), 2);  // no more than asked
    EXPECT_EQ(two[0], 0);
    EXPECT_EQ(two[1], 1);
    EXPECT_EQ(SendMessageA(ext, LB_SETSEL, TRUE, 9), LB_ERR);
    SendMessageA(ext, LB_DELETESTRING, 0, 0);  // selections move with their items
    EXPECT_EQ(Selected(ext), (std::vector<int>{0, 2, 3, 4}));
    SendMessageA(ext, LB_SETSEL, FALSE, -1);
    EXPECT_EQ(SendMessageA(ext, LB_GETSELCOUNT, 0, 0), 0);

    // A single-selection list answers LB_ERR to the several-selection messages.
    HWND single = List(0, 100, 100, 3, 33);
    EXPECT_EQ(SendMessageA(single, LB_GETSELCOUNT, 0, 0), LB_ERR);
    EXPECT_EQ(SendMessageA(single, LB_GETSELITEMS, 2, reinterpret_cast<LPARAM>(two)), LB_ERR);

    // Keys: shift+down extends an extended selection; space toggles the caret in a multiple one.
    SetFocus(ext);
    Click(ext, 20, row(1));
    ui::SetKeyDown(VK_SHIFT, true);
    SendMessageA(ext, WM_KEYDOWN, VK_DOWN, 0);
    SendMessageA(ext, WM_KEYDOWN, VK_DOWN, 0);
    ui::SetKeyDown(VK_SHIFT, false);
    EXPECT_EQ(Selected(ext), (std::vector<int>{1, 2, 3}));
    SendMessageA(mul, WM_KEYDOWN, VK_DOWN, 0);  // the caret moves from 1 to 2, nothing else changes
    EXPECT_EQ(Selected(mul), (std::vector<int>{4}));
    SendMessageA(mul, WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_EQ(Selected(mul), (std::vector<int>{2, 4}));
}

TEST_F(ListBoxes, OwnerDrawnItemsAskTheOwner) {
    g_measureHeight = 24;
    // Without LBS_HASSTRINGS the values are the items' data, never read as text.
    HWND lb = List(LBS_OWNERDRAWFIXED | LBS_EXTENDEDSEL | LBS_SORT | WS_VSCROLL, 150, 4 + 3 * 24, 0);
    EXPECT_EQ(SendMessageA(lb, LB_GETITEMHEIGHT, 0, 0), 24);
    for (LPARAM v : {0x30, 0x10, 0x20, 0x40}) SendMessageA(lb, LB_ADDSTRING, 0, v);
    LPARAM data = 0;
    EXPECT_EQ(SendMessageA(lb, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(&data)), static_cast<LRESULT>(sizeof data));
    EXPECT_EQ(data, 0x10);  // kept in the order added: no strings to sort by
    EXPECT_EQ(SendMessageA(lb, LB_FINDSTRING, static_cast<WPARAM>(-1), 0x20), 2);
    SendMessageA(lb, LB_SETSEL, TRUE, 1);
    SendMessageA(lb, WM_VSCROLL, SB_LINEDOWN, 0);
    g_drawn.clear();
    int w, h;
    auto px = ui::WindowPixels(lb, &w, &h);
    // The three visible items (1 to 3), each in its own rectangle, the selected one marked.
    ASSERT_EQ(g_drawn.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(g_drawn[k].item, k + 1);
        EXPECT_EQ(g_drawn[k].rc.top, static_cast<LONG>(2 + 24 * k));
        EXPECT_EQ(g_drawn[k].rc.bottom - g_drawn[k].rc.top, 24);
    }
    EXPECT_EQ(g_drawn[0].data, 0x10u);
    EXPECT_TRUE(g_drawn[0].state & ODS_SELECTED);
    EXPECT_FALSE(g_drawn[1].state & ODS_SELECTED);
    // What the owner drew is what shows.
    EXPECT_EQ(px[static_cast<size_t>(2 + 12) * w + 20] & 0xFFFFFF, 0xC80000u);
    EXPECT_EQ(px[static_cast<size_t>(2 + 36) * w + 20] & 0xFFFFFF, 0x0000C8u);
    EnableWindow(lb, FALSE);
    g_drawn.clear();
    ui::WindowPixels(lb, &w, &h);
    ASSERT_FALSE(g_drawn.empty());
    EXPECT_TRUE(g_drawn[0].state & ODS_DISABLED);
}

}  // namespace

namespace {

// Relative luminance and contrast ratio of two 0xRRGGBB colours (WCAG 2).
double Luminance(uint32_t c) {
    auto channel = [](uint32_t v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel((c >> 16) & 0xFF) + 0.7152 * channel((c >> 8) & 0xFF) + 0.0722 * channel(c & 0xFF);
}
double Contrast(uint32_t a, uint32_t b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// The selected entry of a disabled list stays readable (the converter disables its queue while it converts the
// selected first entry): its text against its background has at least the 4.5:1 contrast of readable text, and
// the selection still looks unlike the enabled list's.
TEST_F(ListBoxes, TheSelectionStaysReadableWhenTheListIsDisabled) {
    HWND lb = List(0, 200, 84, 3);
    SendMessageA(lb, LB_SETCURSEL, 0, 0);
    std::vector<uint32_t> backgrounds;
    for (BOOL enabled : {TRUE, FALSE}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        EnableWindow(lb, enabled);
        int w = 0, h = 0;
        const std::vector<uint32_t> px = ui::WindowPixels(lb, &w, &h);
        // The first row, inside the list's edge: its background is its most common colour, its text the colour
        // farthest from it.
        std::map<uint32_t, int> count;
        for (int y = 3; y < 17; ++y)
            for (int x = 3; x < 150; ++x) ++count[px[static_cast<size_t>(y) * w + x] & 0xFFFFFF];
        const uint32_t background =
            std::max_element(count.begin(), count.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        double best = 1;
        for (const auto& [colour, n] : count) best = std::max(best, Contrast(colour, background));
        if (!enabled) {
            EXPECT_GE(best, 4.5);
        }
        backgrounds.push_back(background);
    }
    EXPECT_NE(backgrounds[0], backgrounds[1]);
}
