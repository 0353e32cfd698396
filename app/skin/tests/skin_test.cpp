// Skin manager: artwork, control records and states, drawing from the four bitmaps, static text
// shortening, fonts.
#include <climits>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "app/skin/artwork.h"
#include "app/skin/tests/skin_fixture.h"

using skintest::SkinTest;
using skintest::SolidBitmap;

namespace {

// Four different flat colours, so that a single pixel tells which of a button's bitmaps was drawn.
constexpr uint32_t kNormal = 0x102030, kPressed = 0x405060, kDisabled = 0x708090, kHot = 0xA0B0C0;

// Registers 20 x 10 bitmaps under consecutive ids: normal, pressed, disabled and, if wanted, hot.
// CreateButton takes them in the same order.
void ButtonBitmaps(int base, bool withHot = true) {
    SolidBitmap(base, 20, 10, kNormal);
    SolidBitmap(base + 1, 20, 10, kPressed);
    SolidBitmap(base + 2, 20, 10, kDisabled);
    if (withHot) SolidBitmap(base + 3, 20, 10, kHot);
}

// BS_OWNERDRAW makes Windows send WM_DRAWITEM to the parent, and that is how the fixture's host
// gets to call DrawControl.
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW | BS_BITMAP;

}  // namespace

// Every bitmap the layouts place, at the size they rely on, drawn (not one flat colour).
TEST(SkinArtwork, ResourcesHaveTheirSizes) {
    RegisterSkinArtwork();
    struct Art {
        std::vector<int> ids;
        int w, h;
    };
    // Each row lists resource ids that share one size, so a new picture goes into the row of its
    // size or into a row of its own.
    const Art table[] = {
        {{108}, 525, 346},
        {{337}, 287, 213},
        {{372}, 300, 178},
        {{347, 348, 345, 346}, 32, 26},
        {{390, 388, 391, 389, 343, 344, 341, 342, 339, 340, 349, 338}, 23, 21},
        {{335, 325, 327, 328, 329, 330, 333, 334, 331, 332, 336, 326, 374, 373, 387, 386}, 161, 25},
        {{352, 353, 357, 351, 356, 350, 354, 355}, 38, 20},
        {{360, 358, 361, 359, 395, 394, 396}, 32, 32},
        {{362}, 240, 29},
        {{366, 367, 370, 369, 365, 368}, 40, 40},
        {{363}, 480, 29},
        {{364}, 469, 21},
        {{381}, 48, 48},
        {{384, 376, 382, 383}, 94, 25},
        {{385, 377}, 17, 13},
    };
    // Collects the ids from the table, to be compared with the registered ones at the end.
    std::set<int> listed;
    for (const Art& a : table) {
        for (int id : a.ids) {
            listed.insert(id);
            HBITMAP b = LoadBitmapA(nullptr, MAKEINTRESOURCEA(id));
            ASSERT_NE(b, nullptr) << id;
            BITMAP bm{};
            ASSERT_TRUE(GetObjectA(b, sizeof bm, &bm));
            EXPECT_EQ(bm.bmWidth, a.w) << id;
            EXPECT_EQ(bm.bmHeight, a.h) << id;
            // Read the pixels back through a memory DC: a drawn picture has many colours.
            HDC mem = CreateCompatibleDC(nullptr);
            HGDIOBJ old = SelectObject(mem, b);
            std::set<COLORREF> colours;
            for (int y = 0; y < a.h; ++y)
                for (int x = 0; x < a.w; ++x) colours.insert(GetPixel(mem, x, y));
            SelectObject(mem, old);
            DeleteDC(mem);
            DeleteObject(b);
            // Picture 372 may have as few as two colours; the others need at least three.
            EXPECT_GE(colours.size(), id == 372 ? 2u : 3u) << id;
        }
    }
    // Nothing unused ships, nothing used is missing.
    std::vector<int> ids = SkinArtworkIds();
    // Comparing sets checks both directions at once and ignores order and repeats: an id that is
    // only registered fails, and so does one that is only listed.
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()), listed);
}

TEST_F(SkinTest, ButtonTakesItsNormalBitmapSizeAndHiddenPlacement) {
    ButtonBitmaps(9000);
    // No size is passed. The button takes the 20 x 10 of bitmap 9000.
    HWND b = manager->CreateButton(30, 40, host, kButtonStyle, 501, 9000, 9001, 9002, 9003, SKIN_PUSHBUTTON, 0);
    ASSERT_NE(b, nullptr);
    RECT r;
    GetWindowRect(b, &r);
    EXPECT_EQ(r.right - r.left, 20);
    EXPECT_EQ(r.bottom - r.top, 10);
    // The window's user data holds the manager pointer, so code that has only the window handle
    // can reach the manager.
    EXPECT_EQ(GetWindowLongPtrA(b, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(manager.get()));
    SkinControl* rec = manager->FindById(501);
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->className, "button");
    EXPECT_EQ(rec->hostWindow, host);
    // With no background given, a button's record carries its own id in this field.
    EXPECT_EQ(rec->background, 501u);
    // A range of -1 to -1 is what ControlRecord gives a new control, and a button keeps it.
    EXPECT_EQ(rec->minimum, -1);
    EXPECT_EQ(rec->maximum, -1);
    // FindByWindow also matches a record's host window. This button is the only record so far, so
    // the answer is unambiguous.
    EXPECT_EQ(manager->FindByWindow(host), rec);

    // INT_MAX for both coordinates asks for a hidden button at the host's client origin, even
    // though the style includes WS_VISIBLE.
    HWND hidden = manager->CreateButton(INT_MAX, INT_MAX, host, kButtonStyle, 502, 9000, 9001, 9002, 9003,
                                        SKIN_PUSHBUTTON, 0);
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(IsWindowVisible(hidden));
    GetWindowRect(hidden, &r);
    POINT origin{0, 0};
    ClientToScreen(host, &origin);
    EXPECT_EQ(r.left, origin.x);
    EXPECT_EQ(r.top, origin.y);

    // No normal bitmap, no button.
    EXPECT_EQ(manager->CreateButton(0, 0, host, kButtonStyle, 503, 8999, 9001, 9002, 9003, SKIN_PUSHBUTTON, 0),
              nullptr);
    // The refused button must not leave a child window behind.
    EXPECT_EQ(GetDlgItem(host, 503), nullptr);
}

// Which of the four bitmaps a draw request shows.
TEST_F(SkinTest, DrawControlChoosesTheBitmap) {
    ButtonBitmaps(9010);
    SolidBitmap(9020, 20, 10, kNormal);  // a second button without a hot bitmap
    SolidBitmap(9021, 20, 10, kPressed);
    ASSERT_NE(manager->CreateButton(10, 10, host, kButtonStyle, 601, 9010, 9011, 9012, 9013, SKIN_PUSHBUTTON, 0),
              nullptr);
    // Ids of 0 mean that this button has neither a disabled nor a hot bitmap.
    ASSERT_NE(manager->CreateButton(60, 10, host, kButtonStyle, 602, 9020, 9021, 0, 0, SKIN_PUSHBUTTON, 0), nullptr);
    // Differs from the four bitmap colours and from the host's background, so a draw request that
    // paints nothing is recognisable.
    const uint32_t kUntouched = 0x123456;
    struct Case {
        const char* what;
        DWORD id;
        DWORD state;
        bool enabled;
        BOOL pressed, disabled, hot;
        uint32_t expect;
    };
    // The table fixes the order of precedence. Disabled, by flag or by window, wins over
    // everything. Hot comes next and shows only while the state is off. Then pressed, by argument
    // or by state, and last normal. A missing bitmap draws nothing and does not fall back to
    // another.
    const Case cases[] = {
        {"plain", 601, 0, true, FALSE, FALSE, FALSE, kNormal},
        {"pressed", 601, 0, true, TRUE, FALSE, FALSE, kPressed},
        {"state on draws pressed", 601, 1, true, FALSE, FALSE, FALSE, kPressed},
        {"disabled flag", 601, 0, true, FALSE, TRUE, FALSE, kDisabled},
        {"disabled window with state on", 601, 1, false, TRUE, FALSE, FALSE, kDisabled},
        {"hot", 601, 0, true, FALSE, FALSE, TRUE, kHot},
        {"hot while pressed draws nothing", 601, 1, true, FALSE, FALSE, TRUE, kUntouched},
        {"hot on a disabled window is the disabled look", 601, 0, false, FALSE, FALSE, TRUE, kDisabled},
        {"hot without a hot bitmap draws nothing", 602, 0, true, FALSE, FALSE, TRUE, kUntouched},
        {"no disabled bitmap draws nothing", 602, 0, false, FALSE, FALSE, FALSE, kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWND b = GetDlgItem(host, static_cast<int>(c.id));
        // Written straight into the record, because SetState would also redraw the button.
        manager->FindById(c.id)->state = c.state;
        // Changing the enabled state can leave a repaint pending. The Pixel call below flushes it
        // before the mark goes on, so no late paint covers the mark.
        EnableWindow(b, c.enabled);
        Pixel(0, 0);  // paint everything pending first
        // Mark the button's place so that "nothing drawn" shows.
        HDC dc = GetDC(b);
        HBRUSH mark = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
        RECT r{0, 0, 20, 10};
        FillRect(dc, &r, mark);
        DeleteObject(mark);
        ReleaseDC(b, dc);
        manager->DrawControl(c.id, FALSE, c.pressed, c.disabled, c.hot);
        RECT wr;
        GetWindowRect(b, &wr);
        // A point 5 pixels inside the button, turned into host coordinates for the read below.
        POINT p{wr.left + 5, wr.top + 5};
        ScreenToClient(host, &p);
        int w = 0, h = 0;
        // Read without repainting: the draw request alone must show.
        HDC hdc = GetDC(host);
        EXPECT_EQ(GetPixel(hdc, p.x, p.y), RGB((c.expect >> 16) & 0xFF, (c.expect >> 8) & 0xFF, c.expect & 0xFF));
        ReleaseDC(host, hdc);
        (void)w;
        (void)h;
    }
    // Neither call may crash or touch a record; there is nothing further to compare.
    manager->DrawControl(0, FALSE, FALSE, FALSE, FALSE);    // identifier 0
    manager->DrawControl(999, FALSE, FALSE, FALSE, FALSE);  // no record
}

TEST_F(SkinTest, StatesTogglesLinksAndRemoval) {
    ButtonBitmaps(9030);
    // The last argument links 701 to 702, while 702 itself has no link.
    ASSERT_NE(manager->CreateButton(10, 10, host, kButtonStyle, 701, 9030, 9031, 9032, 9033, SKIN_TOGGLEBUTTON, 702),
              nullptr);
    ASSERT_NE(manager->CreateButton(40, 10, host, kButtonStyle, 702, 9030, 9031, 9032, 9033, SKIN_TOGGLEBUTTON, 0),
              nullptr);
    // An arbitrary starting value, so that a write by the failing GetState would show.
    DWORD s = 77;
    EXPECT_EQ(manager->GetState(799, &s), 0);
    EXPECT_EQ(s, 77u);  // untouched without a record
    EXPECT_EQ(manager->SetState(799, 1), 0);
    EXPECT_EQ(manager->ToggleAndRedraw(host, nullptr, 799), 0u);

    // A linked control shares the state and is the one redrawn.
    EXPECT_EQ(manager->SetState(701, 1), 1);
    // Only 701 was set, so the 1 read here arrived through the link.
    ASSERT_EQ(manager->GetState(702, &s), 1);
    EXPECT_EQ(s, 1u);
    // Point (45, 15) lies in button 702, which starts at (40, 10).
    EXPECT_EQ(Pixel(45, 15), kPressed);

    // Returns the new state: 1 becomes 0, for 702 as well. The caller may pass the record, or null
    // as in the call on 702 below, where the id is enough.
    EXPECT_EQ(manager->ToggleAndRedraw(host, manager->FindById(701), 701), 0u);
    manager->GetState(702, &s);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(Pixel(15, 15), kNormal);
    EXPECT_EQ(Pixel(45, 15), kNormal);
    EXPECT_EQ(manager->ToggleAndRedraw(host, nullptr, 702), 1u);
    EXPECT_EQ(Pixel(45, 15), kPressed);
    manager->ToggleState(702);
    manager->GetState(702, &s);
    EXPECT_EQ(s, 0u);

    // Removing the middle of three keeps the list whole.
    ASSERT_NE(manager->CreateStatic(10, 40, 100, 13, host, WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, SKIN_STATIC, 703, 0),
              nullptr);
    // Removal destroys the window and takes the record out of the list. Afterwards neither can be
    // found by id.
    EXPECT_EQ(manager->RemoveControl(702), 1);
    EXPECT_EQ(GetDlgItem(host, 702), nullptr);
    EXPECT_EQ(manager->FindById(702), nullptr);
    ASSERT_NE(manager->FindById(701), nullptr);
    ASSERT_NE(manager->FindById(703), nullptr);
    // The neighbours of the removed record must point at each other in both directions.
    EXPECT_EQ(manager->FindById(701)->next, manager->FindById(703));
    EXPECT_EQ(manager->FindById(703)->previous, manager->FindById(701));
    // The cursor is on the last record of the list: 703 now, and 701 once 703 is gone.
    EXPECT_EQ(manager->cursor, manager->FindById(703));
    // A second removal finds no record and returns 0.
    EXPECT_EQ(manager->RemoveControl(702), 0);
    EXPECT_EQ(manager->RemoveControl(703), 1);
    EXPECT_EQ(manager->cursor, manager->FindById(701));
    EXPECT_EQ(manager->RemoveControl(701), 1);
    // Removing the last record leaves an empty list with a null head.
    EXPECT_EQ(manager->head, nullptr);

    // A broken list is refused, not walked into.
    ASSERT_NE(manager->CreateButton(10, 10, host, kButtonStyle, 704, 9030, 9031, 9032, 9033, SKIN_PUSHBUTTON, 0),
              nullptr);
    ASSERT_NE(manager->CreateButton(40, 10, host, kButtonStyle, 705, 9030, 9031, 9032, 9033, SKIN_PUSHBUTTON, 0),
              nullptr);
    SkinControl* second = manager->FindById(705);
    SkinControl* saved = second->previous;
    // Record 705 is not the head, so a null previous pointer contradicts the list. RemoveControl
    // has to notice that and change nothing.
    second->previous = nullptr;
    EXPECT_EQ(manager->RemoveControl(705), 0);
    // The link is restored first, so that the same removal now succeeds and teardown meets a whole
    // list.
    second->previous = saved;
    EXPECT_EQ(manager->RemoveControl(705), 1);
}

TEST_F(SkinTest, StaticTextShortensFromTheFront) {
    const int x = 80, y = 267;
    SolidBitmap(9040, 240, 29, 0x55AA55);
    ASSERT_NE(manager->CreateStatic(x, y, 240, 20, host, WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, SKIN_STATIC, 10034,
                                    9040),
              nullptr);
    HWND st = GetDlgItem(host, 10034);
    HDC dc = GetDC(st);
    // Widths must be measured with the font the manager was given, or the expected cut would fall
    // at a different character.
    SelectObject(dc, font);
    auto width = [&](const std::string& s) {
        SIZE sz{};
        GetTextExtentPoint32A(dc, s.c_str(), static_cast<int>(s.size()), &sz);
        return sz.cx;
    };
    auto text = [&] {
        // Larger than the 263 characters a static may hold, so a text that was not cut to that
        // limit would show up as longer.
        char b[300] = {};
        GetWindowTextA(st, b, sizeof b);
        return std::string(b);
    };

    EXPECT_EQ(manager->SetStaticText(host, 10034, "/home/user/out"), 1);
    EXPECT_EQ(text(), "/home/user/out");
    // The background picture goes on the parent at (x - 6, y - 7).
    EXPECT_EQ(Pixel(x - 6, y - 7), 0x55AA55u);
    // The last pixel of the 240 x 29 background, which proves that the whole picture is drawn and
    // not just its corner.
    EXPECT_EQ(Pixel(x - 6 + 239, y - 7 + 28), 0x55AA55u);

    const std::string path = "C:/Documents and Settings/somebody/My Documents/converted media/holiday 2004/"
                             "second week/day three";
    // Guards the test itself: if this path fitted into 240 pixels, nothing would be shortened.
    ASSERT_GT(width(path), 240);
    // The loop below drops characters from the front until the rest fits, which leaves the length
    // of the longest tail that fits.
    size_t tail = path.size();
    while (width(path.substr(path.size() - tail)) > 240) --tail;
    EXPECT_EQ(manager->SetStaticText(host, 10034, path.c_str()), 1);
    const std::string shown = text();
    EXPECT_EQ(shown.size(), tail);
    // The prefix " C:/..." has 7 characters and replaces the first 7 of the tail, so the length
    // stays the same and the end of the path remains readable.
    EXPECT_EQ(shown, " C:/..." + path.substr(path.size() - (tail - 7)));

    // A short tail is used as it is; a text whose last character does not fit is refused.
    SolidBitmap(9041, 30, 13, 0x000000);
    ASSERT_NE(manager->CreateStatic(10, 10, 30, 13, host, WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, SKIN_STATIC, 704, 0),
              nullptr);
    std::string narrowTail;
    EXPECT_EQ(manager->SetStaticText(host, 704, "abcdefghijklmnop"), 1);
    char b[64];
    GetWindowTextA(GetDlgItem(host, 704), b, sizeof b);
    // A tail of up to 7 characters has no room for the 7-character prefix. The check below, that
    // the text is a plain ending of the original, shows that no prefix was added.
    EXPECT_LE(strlen(b), 7u);
    EXPECT_TRUE(std::string("abcdefghijklmnop").ends_with(b));
    // One pixel is too narrow for a single W, so no tail is left to show and the call returns 0.
    ASSERT_NE(manager->CreateStatic(10, 30, 1, 13, host, WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, SKIN_STATIC, 705, 0),
              nullptr);
    EXPECT_EQ(manager->SetStaticText(host, 705, "WWW"), 0);

    // Empty clears; no record fails; an over-long text is cut to the 263 the buffers hold.
    EXPECT_EQ(manager->SetStaticText(host, 10034, ""), 1);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(manager->SetStaticText(host, 4711, "x"), 0);
    std::string huge(5000, 'i');
    EXPECT_EQ(manager->SetStaticText(host, 10034, huge.c_str()), 1);
    EXPECT_LE(text().size(), 263u);
    ReleaseDC(st, dc);

    // Redrawing a static goes through its current text and settles (no endless repaint).
    manager->SetStaticText(host, 10034, path.c_str());
    InvalidateRect(st, nullptr, TRUE);
    // A draw that invalidated its own static again would keep this call from ever returning.
    ui::PumpMessages();
    // Redrawing starts from the already shortened text, so shortening must leave its own result
    // unchanged.
    EXPECT_EQ(text(), shown);
}

TEST_F(SkinTest, FontRule) {
    HDC dc = GetDC(host);
    // Tenths of a point; physical resolution from the display size.
    const double resX = GetDeviceCaps(dc, HORZRES) * 25.4 / GetDeviceCaps(dc, HORZSIZE);
    const double resY = GetDeviceCaps(dc, VERTRES) * 25.4 / GetDeviceCaps(dc, VERTSIZE);
    struct Case {
        int height, width;
        DWORD style;
        BOOL physical;
    };
    // Style bits: 1 bold, 2 italic, 4 underline, 8 strikeout. Height 75 at 96 dpi is 75 * 96 / 72
    // = 100 tenths of a pixel, so a height of 10 pixels.
    const Case cases[] = {{80, 0, 0, TRUE}, {140, 0, 1, TRUE}, {75, 0, 2 | 4 | 8, FALSE}, {100, 50, 0, FALSE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        HFONT f = SkinManager::CreateFont(dc, "Arial", c.height, c.width, c.style, c.physical);
        ASSERT_NE(f, nullptr);
        LOGFONTA lf{};
        ASSERT_TRUE(GetObjectA(f, sizeof lf, &lf));
        // Without the physical flag the font is sized for a fixed 96 dots per inch, whatever the
        // display reports.
        const double ry = c.physical ? resY : 96.0;
        const double rx = c.physical ? resX : 96.0;
        const int y = static_cast<int>(c.height * ry / 72);
        // Truncated to whole tenths first, then rounded to pixels: height 100 gives 133 tenths and
        // so 13. The minus sign asks for character height, not cell height.
        EXPECT_EQ(lf.lfHeight, -static_cast<int>(y / 10.0 + 0.5));
        // A weight of 0 leaves the choice to the font mapper; 700 is bold.
        EXPECT_EQ(lf.lfWeight, (c.style & 1) ? 700 : 0);
        EXPECT_EQ(lf.lfItalic != 0, (c.style & 2) != 0);
        EXPECT_EQ(lf.lfUnderline != 0, (c.style & 4) != 0);
        EXPECT_EQ(lf.lfStrikeOut != 0, (c.style & 8) != 0);
        EXPECT_STREQ(lf.lfFaceName, "Arial");
        if (c.width) {
            // The same font at its natural width, which supplies the average character width that
            // the scaling starts from.
            LOGFONTA plain = lf;
            plain.lfWidth = 0;
            HFONT p = CreateFontIndirectA(&plain);
            HGDIOBJ old = SelectObject(dc, p);
            TEXTMETRICA tm{};
            GetTextMetricsA(dc, &tm);
            // The probe font has to leave the DC before it can be deleted.
            SelectObject(dc, old);
            DeleteObject(p);
            const int x = static_cast<int>(c.width * rx / 72);
            // Width and height are both in tenths of a pixel, so their quotient is a plain factor.
            // With width 50 and height 100 at 96 dpi it is 66 / 133, about half the natural
            // average width.
            EXPECT_EQ(lf.lfWidth, static_cast<int>(x * static_cast<double>(tm.tmAveCharWidth) / y + 0.5));
        } else {
            EXPECT_EQ(lf.lfWidth, 0);
        }
        DeleteObject(f);
    }
    // A zero height gives a font without width scaling, not a division by zero.
    HFONT z = SkinManager::CreateFont(dc, "Arial", 0, 40, 0, TRUE);
    // The scaled height is the divisor in the width rule, and here it is 0 while a width of 40 is
    // requested.
    EXPECT_NE(z, nullptr);
    DeleteObject(z);
    ReleaseDC(host, dc);
}
