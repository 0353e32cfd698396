// The standard controls, the clipboard and dropped files, driven as a user or the program would.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "platform/win32/windows.h"

namespace {

// Drives the standard controls on a host window, partly with simulated mouse and keyboard input,
// partly with the messages a program sends. Input from the ui::Send functions waits in the queue
// until ui::PumpMessages or a test's own loop handles it, so results are checked only after that.
// The host's window procedure records commands and dropped files in two globals, and the fixture
// clears both and creates a new host for each test. Positions are in the host's client area, and
// the click helper turns them into screen points.
std::vector<std::pair<int, int>> g_commands;  // (id, code)
// The paths of a drop in order, then its point as "x,y" in the last entry.
std::vector<std::string> g_dropped;

// Index 0xFFFFFFFF asks for the number of files, and a null buffer asks for the length of one name
// without its null; the copying call must report that same length. DragFinish frees the drop
// handle, so it comes after the last query. WM_COMMAND is only noted and still goes on to
// DefWindowProcA.
LRESULT HostProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND) g_commands.push_back({LOWORD(wp), HIWORD(wp)});
    if (msg == WM_DROPFILES) {
        HDROP d = reinterpret_cast<HDROP>(wp);
        UINT n = DragQueryFileA(d, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < n; ++i) {
            char buf[260];
            UINT len = DragQueryFileA(d, i, nullptr, 0);
            EXPECT_EQ(DragQueryFileA(d, i, buf, sizeof buf), len);
            g_dropped.push_back(buf);
        }
        POINT p;
        DragQueryPoint(d, &p);
        g_dropped.push_back(std::to_string(p.x) + "," + std::to_string(p.y));
        DragFinish(d);
        return 0;
    }
    return DefWindowProcA(h, msg, wp, lp);
}

class Controls : public ::testing::Test {
protected:
    void SetUp() override {
        // A class name can be registered only once in a process, while SetUp runs for each test;
        // the static initializer does it the first time and keeps the result.
        static bool registered = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = HostProc;
            wc.lpszClassName = "CtlHost";
            return RegisterClassA(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        g_commands.clear();
        g_dropped.clear();
        // Placed at 100,100 and not at the origin, so that mixing up client and screen coordinates
        // shows: the client point 20,20 is 120,120 on the screen.
        host = CreateWindowExA(0, "CtlHost", "host", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr, nullptr,
                               nullptr, nullptr);
        ASSERT_TRUE(host);
    }
    void TearDown() override { ui::DestroyAllWindows(); }
    // For a child window the menu argument carries the control's id, which comes back in the low
    // word of WM_COMMAND. The step through intptr_t widens the int to the size of a pointer.
    HWND Child(const char* cls, const char* text, DWORD style, int id, int x, int y, int w, int h) {
        return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, host,
                               reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    }
    // A left click at a point of the host's client area, as the mouse gives it.
    void Click(int x, int y) {
        POINT p{x, y};
        ClientToScreen(host, &p);
        ui::SendMouse(WM_LBUTTONDOWN, p, MK_LBUTTON);
        ui::SendMouse(WM_LBUTTONUP, p, 0);
        // Pumped here, so that whatever the click causes is already in g_commands when the caller
        // looks.
        ui::PumpMessages();
    }
    HWND host = nullptr;
};

TEST_F(Controls, ButtonsClickOnlyWhenEnabled) {
    HWND b = Child(WC_BUTTONA, "Go", BS_PUSHBUTTON, 5, 10, 10, 80, 24);
    Click(20, 20);
    EXPECT_EQ(g_commands, (std::vector<std::pair<int, int>>{{5, BN_CLICKED}}));
    EnableWindow(b, FALSE);
    g_commands.clear();
    Click(20, 20);
    // BM_CLICK reaches the button without passing through the mouse, so the disabled state has to
    // stop this way in as well.
    SendMessageA(b, BM_CLICK, 0, 0);
    EXPECT_TRUE(g_commands.empty());  // a disabled button sends no command
    EnableWindow(b, TRUE);
    // Pressed inside, released outside: no click.
    POINT in{20, 20}, out{200, 150};
    ClientToScreen(host, &in);
    ClientToScreen(host, &out);
    ui::SendMouse(WM_LBUTTONDOWN, in, MK_LBUTTON);
    ui::PumpMessages();
    EXPECT_EQ(GetCapture(), b);
    EXPECT_TRUE(SendMessageA(b, BM_GETSTATE, 0, 0) & BST_PUSHED);
    // The button took the capture when pressed, so it still gets this move and the release
    // although both are outside it. That is how it learns to give up the click and let go of the
    // capture.
    ui::SendMouse(WM_MOUSEMOVE, out, MK_LBUTTON);
    ui::SendMouse(WM_LBUTTONUP, out, 0);
    ui::PumpMessages();
    EXPECT_TRUE(g_commands.empty());
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Controls, CheckBoxesAndRadioGroups) {
    HWND c = Child(WC_BUTTONA, "Check", BS_AUTOCHECKBOX, 20, 10, 10, 100, 16);
    // WS_GROUP opens a group that runs until the next control with that style: the ids 21 to 23
    // belong together, and 24 starts a group of its own.
    HWND r1 = Child(WC_BUTTONA, "One", BS_AUTORADIOBUTTON | WS_GROUP, 21, 10, 30, 100, 16);
    HWND r2 = Child(WC_BUTTONA, "Two", BS_AUTORADIOBUTTON, 22, 10, 50, 100, 16);
    HWND r3 = Child(WC_BUTTONA, "Three", BS_AUTORADIOBUTTON, 23, 10, 70, 100, 16);
    HWND other = Child(WC_BUTTONA, "Other group", BS_AUTORADIOBUTTON | WS_GROUP, 24, 10, 90, 100, 16);
    Click(15, 15);
    EXPECT_EQ(IsDlgButtonChecked(host, 20), BST_CHECKED);
    Click(15, 15);
    EXPECT_EQ(IsDlgButtonChecked(host, 20), BST_UNCHECKED);
    SendMessageA(other, BM_SETCHECK, BST_CHECKED, 0);
    Click(15, 55);
    EXPECT_EQ(SendMessageA(r2, BM_GETCHECK, 0, 0), BST_CHECKED);
    Click(15, 75);
    EXPECT_EQ(SendMessageA(r2, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageA(r3, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageA(other, BM_GETCHECK, 0, 0), BST_CHECKED);  // another group: untouched
    CheckRadioButton(host, 21, 23, 21);
    EXPECT_EQ(SendMessageA(r1, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageA(r3, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    (void)c;
    // One for each of the four clicks. BM_SETCHECK and CheckRadioButton change the marks without
    // telling the host.
    EXPECT_EQ(g_commands.size(), 4u);
}

TEST_F(Controls, ListBoxMessages) {
    HWND lb = Child(WC_LISTBOXA, "", LBS_NOTIFY, 30, 10, 10, 150, 100);
    HWND sorted = Child(WC_LISTBOXA, "", LBS_SORT, 31, 170, 10, 100, 100);
    // An empty list has nothing to select.
    EXPECT_EQ(SendMessageA(lb, LB_SETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(SendMessageA(lb, LB_GETTEXTLEN, 0, 0), LB_ERR);
    for (const char* s : {"b.mpg", "a.avi", "c.wav"}) {
        SendMessageA(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        SendMessageA(sorted, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    }
    // Reads back all items in order and checks on the way that LB_GETTEXT returns the same length
    // as LB_GETTEXTLEN.
    auto texts = [](HWND l) {
        std::vector<std::string> out;
        LRESULT n = SendMessageA(l, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; ++i) {
            char buf[64];
            EXPECT_EQ(SendMessageA(l, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buf)),
                      SendMessageA(l, LB_GETTEXTLEN, i, 0));
            out.push_back(buf);
        }
        return out;
    };
    EXPECT_EQ(texts(lb), (std::vector<std::string>{"b.mpg", "a.avi", "c.wav"}));
    EXPECT_EQ(texts(sorted), (std::vector<std::string>{"a.avi", "b.mpg", "c.wav"}));
    // The list becomes b.mpg, x.vob, a.avi, c.wav. Index 9 is past the end, so the next call adds
    // nothing, and the selection then set at 2 is on a.avi.
    EXPECT_EQ(SendMessageA(lb, LB_INSERTSTRING, 1, reinterpret_cast<LPARAM>("x.vob")), 1);
    EXPECT_EQ(SendMessageA(lb, LB_INSERTSTRING, 9, reinterpret_cast<LPARAM>("bad")), LB_ERR);
    EXPECT_EQ(SendMessageA(lb, LB_SETCURSEL, 2, 0), 2);
    // Deleting an item before the selection moves the selection with its item.
    EXPECT_EQ(SendMessageA(lb, LB_DELETESTRING, 0, 0), 3);
    EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 1);
    // This removes the selected a.avi itself, so no selection is left instead of one sliding to
    // the next item. What remains is x.vob and c.wav.
    EXPECT_EQ(SendMessageA(lb, LB_DELETESTRING, 1, 0), 2);
    EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(SendMessageA(lb, LB_DELETESTRING, 5, 0), LB_ERR);
    EXPECT_EQ(SendMessageA(lb, LB_SETITEMDATA, 1, 0xABC), TRUE);
    EXPECT_EQ(SendMessageA(lb, LB_GETITEMDATA, 1, 0), 0xABC);
    // Starting at -1 searches from the first item. The comparison ignores case but wants the whole
    // text, so the shorter "c.wa" finds nothing.
    EXPECT_EQ(SendMessageA(lb, LB_FINDSTRINGEXACT, -1, reinterpret_cast<LPARAM>("C.WAV")), 1);
    EXPECT_EQ(SendMessageA(lb, LB_FINDSTRINGEXACT, -1, reinterpret_cast<LPARAM>("c.wa")), LB_ERR);
    // A click selects and notifies; items are 16 pixels high from the top.
    g_commands.clear();
    // The list starts at 10, so this is 21 pixels into it, in the second row: index 1.
    Click(20, 10 + 16 + 5);
    EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(g_commands, (std::vector<std::pair<int, int>>{{30, LBN_SELCHANGE}}));
    LRESULT hit = SendMessageA(lb, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, 90));
    EXPECT_EQ(HIWORD(static_cast<uintptr_t>(hit)), 1);  // below the last item
    SendMessageA(lb, LB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessageA(lb, LB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), LB_ERR);
}

TEST_F(Controls, ComboBoxAndEdit) {
    // The height of 120 given here is not that of the field; the field measures 20 below, and the
    // list is as high as its entries need.
    HWND cb = Child(WC_COMBOBOXA, "", CBS_DROPDOWNLIST, 40, 10, 10, 150, 120);
    for (const char* s : {"44100", "48000", "32000"}) SendMessageA(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    EXPECT_EQ(SendMessageA(cb, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(cb, CB_SETCURSEL, 1, 0), 1);
    char buf[32];
    GetWindowTextA(cb, buf, sizeof buf);
    EXPECT_STREQ(buf, "48000");
    EXPECT_EQ(SendMessageA(cb, CB_SETCURSEL, 7, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(cb, CB_GETLBTEXTLEN, 2, 0), 5);
    EXPECT_TRUE(g_commands.empty());  // programmatic changes do not notify
    // Opening the list and picking the third item, as a user does.
    Click(20, 15);
    EXPECT_TRUE(SendMessageA(cb, CB_GETDROPPEDSTATE, 0, 0));
    // The box is its field; the list is a pop-up of its own just below it, one row per entry.
    auto popup = [&] {
        for (HWND t : ui::TopLevelWindows())
            if (t != host && IsWindowVisible(t)) return t;
        return HWND{};
    };
    ASSERT_TRUE(popup());
    RECT field{}, list{};
    GetWindowRect(cb, &field);
    GetWindowRect(popup(), &list);
    EXPECT_EQ(field.bottom - field.top, 20);
    EXPECT_EQ(list.top, field.bottom);
    EXPECT_EQ(list.left, field.left);
    EXPECT_EQ(list.bottom - list.top, 3 * 16 + 2);
    EXPECT_EQ(WindowFromPoint(POINT{list.left + 5, list.bottom - 3}), popup());
    // The list begins at 30 in the host, below the field. This point is at 67, 37 pixels into the
    // list, and so in the third row: index 2.
    Click(20, 10 + 20 + 2 * 16 + 5);
    EXPECT_FALSE(SendMessageA(cb, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_FALSE(popup());
    EXPECT_EQ(SendMessageA(cb, CB_GETCURSEL, 0, 0), 2);
    EXPECT_NE(std::find(g_commands.begin(), g_commands.end(), std::pair<int, int>{40, CBN_SELCHANGE}),
              g_commands.end());
    // From the keyboard: arrows move in the open list, Enter picks and closes, Escape closes and keeps the pick;
    // a click outside the list closes it too.
    SetFocus(cb);
    struct KeyCase {
        std::vector<int> keys;
        LRESULT selected;
    } keyCases[] = {{{VK_UP, VK_RETURN}, 1}, {{VK_UP, VK_ESCAPE}, 1}, {{VK_DOWN, VK_DOWN, VK_RETURN}, 2}};
    for (const KeyCase& k : keyCases) {
        SendMessageA(cb, CB_SHOWDROPDOWN, TRUE, 0);
        for (int vk : k.keys) {
            ui::SendKey(vk, true);
            ui::SendKey(vk, false);
        }
        ui::PumpMessages();
        EXPECT_FALSE(SendMessageA(cb, CB_GETDROPPEDSTATE, 0, 0));
        EXPECT_EQ(SendMessageA(cb, CB_GETCURSEL, 0, 0), k.selected);
    }
    SendMessageA(cb, CB_SHOWDROPDOWN, TRUE, 0);
    Click(250, 150);
    EXPECT_FALSE(SendMessageA(cb, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_FALSE(popup());
    EXPECT_EQ(SendMessageA(cb, CB_GETCURSEL, 0, 0), 2);

    HWND e = Child(WC_EDITA, "", ES_NUMBER, 41, 10, 150, 100, 20);
    // Of "12a345" the letter is refused by ES_NUMBER and the 5 by this limit. Four characters get
    // in, so four EN_CHANGE commands are expected.
    SendMessageA(e, EM_LIMITTEXT, 4, 0);
    SetFocus(e);
    g_commands.clear();
    for (char c : std::string("12a345")) ui::SendChar(c);
    ui::PumpMessages();
    GetWindowTextA(e, buf, sizeof buf);
    EXPECT_STREQ(buf, "1234");  // letters refused, length limited
    EXPECT_EQ(std::count(g_commands.begin(), g_commands.end(), std::pair<int, int>{41, EN_CHANGE}), 4);
    BOOL ok = FALSE;
    EXPECT_EQ(GetDlgItemInt(host, 41, &ok, FALSE), 1234u);
    EXPECT_TRUE(ok);
    // Text set by the program does not go through the filter for typed characters, so "12x" gets
    // in. The number cannot be read then: the result is 0, and only the flag tells that from a
    // real zero.
    SetDlgItemTextA(host, 41, "12x");
    EXPECT_EQ(GetDlgItemInt(host, 41, &ok, FALSE), 0u);
    EXPECT_FALSE(ok);
    // The last argument says the value is signed, so the -5 that travels as a UINT is written as
    // "-5" and must be read back with the same flag.
    SetDlgItemInt(host, 41, static_cast<UINT>(-5), TRUE);
    EXPECT_EQ(static_cast<int>(GetDlgItemInt(host, 41, &ok, TRUE)), -5);
}

// Keys from the display come with their characters typed separately (from the keyboard layout, as UTF-8
// text): the keys make no characters of their own but control ones, and the editing keys step over whole
// characters.
TEST_F(Controls, EditTakesTypedTextAndEditsWholeCharacters) {
    HWND e = Child(WC_EDITA, "", 0, 42, 10, 10, 200, 20);
    SetFocus(e);
    // As the display delivers "Grüße 東京": each key down (when it has a key code), its text, the key up.
    const std::pair<int, const char*> typed[] = {{'G', "G"}, {'R', "r"}, {0, "\xC3\xBC"}, {0, "\xC3\x9F"}, {'E', "e"},
                                                 {VK_SPACE, " "}, {0, "\xE6\x9D\xB1"}, {0, "\xE4\xBA\xAC"}};
    for (const auto& [vk, text] : typed) {
        // A pair with code 0 is a character with no key of its own and sends only its text. The
        // third argument goes with keys whose text is sent apart: the result has a single G, so
        // the key itself added none.
        if (vk) ui::SendKey(vk, true, true);
        ui::SendText(text);
        if (vk) ui::SendKey(vk, false, true);
    }
    ui::PumpMessages();
    char buf[64];
    GetWindowTextA(e, buf, sizeof buf);
    // The literal is split before the "e" because e is also a hex digit and would otherwise be
    // read as part of the \x9F escape.
    EXPECT_STREQ(buf, "Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\xB1\xE4\xBA\xAC");
    struct Step {
        int vk;
        const char* after;
    };
    // The steps build on one another, starting with the caret at the end. After the first erasure
    // two Lefts pass one ideograph and the space, Delete takes the space, and one more Left puts
    // the caret before the "e", where Backspace takes the two-byte letter. Home and two Rights
    // lead to the last Delete. A null text marks a step that only moves.
    const Step steps[] = {
        {VK_BACK, "Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\xB1"},  // the last character, all three bytes
        {VK_LEFT, nullptr},
        {VK_LEFT, nullptr},
        {VK_DELETE, "Gr\xC3\xBC\xC3\x9F" "e\xE6\x9D\xB1"},
        {VK_LEFT, nullptr},
        {VK_BACK, "Gr\xC3\xBC" "e\xE6\x9D\xB1"},
        {VK_HOME, nullptr},
        {VK_RIGHT, nullptr},
        {VK_RIGHT, nullptr},
        {VK_DELETE, "Gr" "e\xE6\x9D\xB1"},
    };
    for (const Step& s : steps) {
        ui::SendKey(s.vk, true, true);
        ui::SendKey(s.vk, false, true);
        ui::PumpMessages();
        if (!s.after) continue;
        GetWindowTextA(e, buf, sizeof buf);
        EXPECT_STREQ(buf, s.after) << "after key " << s.vk;
    }
}

// A selection made by each gesture a user has, then typing: the selection answers EM_GETSEL, and what is
// typed or pasted takes its place.
TEST_F(Controls, EditSelectsByKeysMouseAndMessagesAndReplacesTheSelection) {
    const std::string start = "/home/me/My Videos";
    HWND e = Child(WC_EDITA, start.c_str(), 0, 43, 10, 10, 260, 20);
    // Each key handled before the next comes, as at a person's pace (the characters a key makes come after it).
    auto key = [](int vk) {
        ui::SendKey(vk, true);
        ui::SendKey(vk, false);
        ui::PumpMessages();
    };
    // The modifier stays down while the other keys are pressed and handled one by one, and goes up
    // only after the last.
    auto with = [&](int modifier, std::vector<int> vks) {
        ui::SendKey(modifier, true);
        for (int vk : vks) key(vk);
        ui::SendKey(modifier, false);
        ui::PumpMessages();
    };
    // The screen point of the boundary before byte `at` of the text (the text starts 3 pixels in).
    auto boundary = [&](size_t at) {
        // Measures the first `at` bytes in the control's own device context, so the point fits
        // whatever font is in use.
        HDC dc = GetDC(e);
        SIZE size{};
        GetTextExtentPoint32A(dc, start.c_str(), static_cast<int>(at), &size);
        ReleaseDC(e, dc);
        POINT p{3 + size.cx, 10};
        ClientToScreen(e, &p);
        return p;
    };
    auto clipboard = [](const std::string& text) {
        ASSERT_TRUE(OpenClipboard(nullptr));
        EmptyClipboard();
        HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
        memcpy(GlobalLock(mem), text.c_str(), text.size() + 1);
        GlobalUnlock(mem);
        // From here the clipboard owns the memory, so it is not freed; it has to be unlocked
        // before it is handed over.
        SetClipboardData(CF_TEXT, mem);
        CloseClipboard();
    };
    struct Case {
        const char* gesture;
        std::function<void()> make;
        DWORD from, to;        // EM_GETSEL after the gesture
        const char* typed;     // then typed ("" types nothing)
        const char* expected;  // the text at the end
    };
    // Offsets are bytes into the 18 of the start text: "home" is 1 to 5, "me" 6 to 8, "My" 9 to
    // 11, "Videos" 12 to 18. So three Shift+Left from the end select 15 to 18, the "eos", and
    // typing X leaves "My VidX". from is the lower end even when a gesture selects backwards;
    // equal ends mean a bare caret.
    const Case cases[] = {
        {"Shift+Left three times", [&] { with(VK_SHIFT, {VK_LEFT, VK_LEFT, VK_LEFT}); }, 15, 18, "X",
         "/home/me/My VidX"},
        {"Shift+Home", [&] { with(VK_SHIFT, {VK_HOME}); }, 0, 18, "/tmp", "/tmp"},
        {"Home, then Shift+Right twice and Shift+End", [&] { key(VK_HOME); with(VK_SHIFT, {VK_RIGHT, VK_RIGHT, VK_END}); },
         0, 18, "X", "X"},
        {"Home, Right, Shift+Right four times", [&] { key(VK_HOME); key(VK_RIGHT); with(VK_SHIFT, {VK_RIGHT, VK_RIGHT, VK_RIGHT, VK_RIGHT}); },
         1, 5, "root", "/root/me/My Videos"},
        {"Ctrl+A", [&] { with(VK_CONTROL, {'A'}); }, 0, 18, "/tmp", "/tmp"},
        {"Ctrl+A, then Left collapses to the start", [&] { with(VK_CONTROL, {'A'}); key(VK_LEFT); }, 0, 0, "X",
         "X/home/me/My Videos"},
        {"Ctrl+A, then Right collapses to the end", [&] { with(VK_CONTROL, {'A'}); key(VK_RIGHT); }, 18, 18, "X",
         "/home/me/My VideosX"},
        {"EM_SETSEL 0, -1", [&] { SendMessageA(e, EM_SETSEL, 0, -1); }, 0, 18, "X", "X"},
        {"EM_SETSEL 9, 11", [&] { SendMessageA(e, EM_SETSEL, 9, 11); }, 9, 11, "Our", "/home/me/Our Videos"},
        {"EM_SETSEL backwards 11, 9", [&] { SendMessageA(e, EM_SETSEL, 11, 9); }, 9, 11, "", "/home/me/My Videos"},
        {"EM_SETSEL -1 drops the selection", [&] { SendMessageA(e, EM_SETSEL, 0, -1); SendMessageA(e, EM_SETSEL, static_cast<WPARAM>(-1), 0); },
         18, 18, "X", "/home/me/My VideosX"},
        {"a mouse drag over \"home\"", [&] {
             // The press fixes one end at 1 and the moves carry the other through 3 to 5; the
             // release ends the drag there.
             ui::SendMouse(WM_LBUTTONDOWN, boundary(1), MK_LBUTTON);
             ui::SendMouse(WM_MOUSEMOVE, boundary(3), MK_LBUTTON);
             ui::SendMouse(WM_MOUSEMOVE, boundary(5), MK_LBUTTON);
             ui::SendMouse(WM_LBUTTONUP, boundary(5), 0);
         }, 1, 5, "X", "/X/me/My Videos"},
        {"a click, then a Shift+click", [&] {
             ui::SendMouse(WM_LBUTTONDOWN, boundary(9), MK_LBUTTON);
             ui::SendMouse(WM_LBUTTONUP, boundary(9), 0);
             // The Shift state travels in the message's key flags. The first click left the fixed
             // end at 9, so this one selects backwards to 1 and is still reported as 1 to 9.
             ui::SendMouse(WM_LBUTTONDOWN, boundary(1), MK_LBUTTON | MK_SHIFT);
             ui::SendMouse(WM_LBUTTONUP, boundary(1), MK_SHIFT);
         }, 1, 9, "", "/home/me/My Videos"},
        {"a double click on a word", [&] {
             // Offset 14 lies inside "Videos". The second press of a double click arrives as
             // WM_LBUTTONDBLCLK in place of WM_LBUTTONDOWN, and the selection grows to the whole
             // word, 12 to 18.
             POINT p = boundary(14);
             ui::SendMouse(WM_LBUTTONDOWN, p, MK_LBUTTON);
             ui::SendMouse(WM_LBUTTONUP, p, 0);
             ui::SendMouse(WM_LBUTTONDBLCLK, p, MK_LBUTTON);
             ui::SendMouse(WM_LBUTTONUP, p, 0);
         }, 12, 18, "Films", "/home/me/My Films"},
        {"Backspace erases the selection", [&] { SendMessageA(e, EM_SETSEL, 8, 11); key(VK_BACK); }, 8, 8, "",
         "/home/me Videos"},
        {"Delete erases the selection", [&] { SendMessageA(e, EM_SETSEL, 0, 9); key(VK_DELETE); }, 0, 0, "", "My Videos"},
        {"Ctrl+X cuts, End and Ctrl+V pastes it", [&] {
             // Cuts "My " with its space, which leaves 15 bytes; pasted at the end they make 18
             // again, with the caret behind them.
             SendMessageA(e, EM_SETSEL, 9, 12);
             with(VK_CONTROL, {'X'});
             key(VK_END);
             with(VK_CONTROL, {'V'});
         }, 18, 18, "", "/home/me/VideosMy "},
        {"Ctrl+C copies, the text stays; Ctrl+V over a selection replaces it", [&] {
             SendMessageA(e, EM_SETSEL, 1, 5);
             with(VK_CONTROL, {'C'});
             // Selects the six bytes of "Videos". The four of "home" take their place, so the
             // caret ends at 12 + 4 = 16.
             SendMessageA(e, EM_SETSEL, 12, 18);
             with(VK_CONTROL, {'V'});
         }, 16, 16, "", "/home/me/My home"},
        {"a pasted line break ends what a single line takes", [&] {
             // Only "/srv" gets in, so the caret is at 4, and the "/a" typed afterwards follows it
             // directly.
             clipboard("/srv\r\nsecond line");
             SendMessageA(e, EM_SETSEL, 0, -1);
             with(VK_CONTROL, {'V'});
         }, 4, 4, "/a", "/srv/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gesture);
        // Emptied first, so that a paste in one case cannot bring in what an earlier case copied.
        clipboard("");
        SetWindowTextA(e, start.c_str());
        SetFocus(e);
        ui::PumpMessages();
        c.make();
        ui::PumpMessages();
        // 99 lies past the end of the text, so a value the control did not write would show up.
        // The return value packs the same two offsets, the start in the low word.
        DWORD from = 99, to = 99;
        const LRESULT both = SendMessageA(e, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
        EXPECT_EQ(from, c.from);
        EXPECT_EQ(to, c.to);
        EXPECT_EQ(both, MAKELONG(c.from, c.to));
        for (const char* p = c.typed; *p; ++p) ui::SendChar(*p);
        ui::PumpMessages();
        char buf[128] = "";
        GetWindowTextA(e, buf, sizeof buf);
        EXPECT_STREQ(buf, c.expected);
    }
    // What Ctrl+C and Ctrl+X put on the clipboard.
    SetWindowTextA(e, start.c_str());
    SendMessageA(e, EM_SETSEL, 1, 5);
    with(VK_CONTROL, {'C'});
    ui::PumpMessages();
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE got = GetClipboardData(CF_TEXT);
    ASSERT_TRUE(got);
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(got)), "home");
    CloseClipboard();
}

// A dialog's edit control reached with Tab holds its whole text selected: typing replaces it.
TEST_F(Controls, TabIntoADialogEditSelectsItsText) {
    // OK comes first in the template and the edit second, so one Tab from the button reaches the
    // edit.
    const DialogTemplate t{WS_POPUP | WS_VISIBLE, 0, 0, 200, 60, "", nullptr, "MS Shell Dlg", 8,
                           {{WC_BUTTONA, "OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 40, 50, 14},
                            {WC_EDITA, "/home/me", 10, WS_VISIBLE | WS_TABSTOP, 10, 10, 150, 12}}};
    HWND dlg = CreateDialogIndirectParamA(nullptr, &t, nullptr, nullptr, 0);
    ASSERT_TRUE(dlg);
    HWND edit = GetDlgItem(dlg, 10);
    SetFocus(GetDlgItem(dlg, IDOK));
    ui::SendKey(VK_TAB, true);
    ui::SendKey(VK_TAB, false);
    MSG m;
    // IsDialogMessageA has to see each message first, because it turns Tab into a change of focus.
    // What it has handled must not be dispatched a second time.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        if (!IsDialogMessageA(dlg, &m)) DispatchMessageA(&m);
    ASSERT_EQ(GetFocus(), edit);
    // Null pointers are allowed here; the packed result alone gives 0 to 8, the length of
    // "/home/me".
    EXPECT_EQ(SendMessageA(edit, EM_GETSEL, 0, 0), MAKELONG(0, 8));
    for (char c : std::string("/tmp")) ui::SendChar(c);
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        if (!IsDialogMessageA(dlg, &m)) DispatchMessageA(&m);
    char buf[64] = "";
    GetWindowTextA(edit, buf, sizeof buf);
    EXPECT_STREQ(buf, "/tmp");
}

TEST_F(Controls, ClipboardText) {
    ASSERT_TRUE(OpenClipboard(host));
    EXPECT_FALSE(OpenClipboard(host));  // one opener at a time
    EXPECT_TRUE(EmptyClipboard());
    const char text[] = "MIVO: start\r\n";
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
    memcpy(GlobalLock(mem), text, sizeof text);
    GlobalUnlock(mem);
    // Success returns the handle passed in. The clipboard owns it from then on, so the test never
    // frees it.
    EXPECT_EQ(SetClipboardData(CF_TEXT, mem), mem);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE got = GetClipboardData(CF_TEXT);
    ASSERT_TRUE(got);
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(got)), text);
    // A format that was not put there gives null, even while the clipboard is open and holds text.
    EXPECT_EQ(GetClipboardData(2), nullptr);
    CloseClipboard();
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);  // not open
}

TEST_F(Controls, DroppedFiles) {
    HWND child = Child(WC_STATICA, "drop here", SS_LEFT, 50, 20, 30, 100, 40);
    EXPECT_FALSE(ui::DropFiles(child, {"/tmp/a.avi"}, POINT{1, 2}));  // nobody accepts yet
    DragAcceptFiles(host, TRUE);
    // The label has not asked for files itself, so the drop goes to its parent, the host. The
    // point 1,2 is in the label, which sits at 20,30, so the host sees 21,32.
    ASSERT_TRUE(ui::DropFiles(child, {"/tmp/a.avi", "/tmp/b c.mpg"}, POINT{1, 2}));
    ui::PumpMessages();
    // The host got them, with the point in its own client coordinates.
    EXPECT_EQ(g_dropped, (std::vector<std::string>{"/tmp/a.avi", "/tmp/b c.mpg", "21,32"}));
    // Withdrawing the acceptance takes effect at once: even a drop straight on the host is
    // refused.
    DragAcceptFiles(host, FALSE);
    EXPECT_FALSE(ui::DropFiles(host, {"/tmp/a.avi"}, POINT{0, 0}));
}

}  // namespace
