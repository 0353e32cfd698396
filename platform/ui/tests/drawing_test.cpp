// Drawing: a window with an owner-drawn button, a list box, a bitmap and text is rendered to PNG and
// its pixels are read back by Pillow (an outside decoder).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/gdi_internal.h"
#include "platform/ui/ui.h"
#include "platform/win32/windows.h"
#include "testing/media.h"

namespace {

using mivo::testing::Run;
using mivo::testing::ScratchPath;

// Drives the Win32-style drawing calls in headless windows and compares the resulting pixels, text
// measures and draw states with fixed values or with what Pillow computes. Tests on the fixture
// get a window class and artwork registered once, and start with the recorded states cleared and
// erasing switched on. Creating or clicking a window sends messages to SkinProc, which paints and
// logs into the globals. The tests then read the result through ui::WindowPixels, a saved PNG or a
// device context. Expected pixels are written 0xRRGGBB, while COLORREF keeps red in the low byte,
// so the same colour looks reversed between the two.
constexpr COLORREF kBackground = RGB(30, 60, 90);
// Ties the artwork stored by ui::RegisterBitmap to the LoadBitmapA call in SkinProc; both must use
// the same id.
constexpr int kArt = 700;
// The itemState of each WM_DRAWITEM, in arrival order, so back() is the button's latest look.
std::vector<UINT> g_drawStates;
// When false, SkinProc declines WM_ERASEBKGND, which leaves the erase pending for WM_PAINT.
bool g_erase = true;

// Window procedure of the "SkinTest" class. It paints the owner-drawn button for the parent,
// erases with kBackground and writes the text; other messages go to DefWindowProcA.
LRESULT SkinProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_DRAWITEM: {
            auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
            g_drawStates.push_back(di->itemState);
            // The skin draws its button from its artwork: the bitmap at the item's corner.
            HBITMAP art = LoadBitmapA(nullptr, MAKEINTRESOURCEA(kArt));
            HDC mem = CreateCompatibleDC(di->hDC);
            // The previous bitmap is kept so it can be selected back before the DC and the artwork
            // are deleted; GDI does not delete a bitmap that is still selected into a DC.
            HGDIOBJ old = SelectObject(mem, art);
            // The artwork holds two 40-pixel looks side by side. A state with ODS_SELECTED copies
            // from x 40, the blue half; any other state copies from x 0, the green half.
            BitBlt(di->hDC, 0, 0, 40, 20, mem, (di->itemState & ODS_SELECTED) ? 40 : 0, 0, SRCCOPY);
            SelectObject(mem, old);
            DeleteDC(mem);
            DeleteObject(art);
            return TRUE;
        }
        case WM_ERASEBKGND: {
            // Returning 0 says the background was not erased, so BeginPaint reports it through
            // fErase.
            if (!g_erase) return 0;
            RECT r;
            GetClientRect(h, &r);
            HBRUSH b = CreateSolidBrush(kBackground);
            FillRect(reinterpret_cast<HDC>(wp), &r, b);
            DeleteObject(b);
            return 1;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            if (ps.fErase) {  // nobody erased: paint the background here
                HBRUSH b = CreateSolidBrush(RGB(200, 0, 0));
                FillRect(dc, &ps.rcPaint, b);
                DeleteObject(b);
            }
            LOGFONTA lf{};
            // A negative height asks for the character height, without the internal leading that a
            // positive cell height includes.
            lf.lfHeight = -24;
            lf.lfWeight = FW_BOLD;
            strcpy(lf.lfFaceName, "Arial");
            HFONT f = CreateFontIndirectA(&lf);
            HGDIOBJ old = SelectObject(dc, f);
            SetTextColor(dc, RGB(255, 255, 0));
            SetBkMode(dc, TRANSPARENT);
            TextOutA(dc, 10, 150, "Mivo", 4);
            SelectObject(dc, old);
            DeleteObject(f);
            EndPaint(h, &ps);
            return 0;
        }
    }
    return DefWindowProcA(h, msg, wp, lp);
}

// Pixels read by Pillow: "x,y" -> "r g b a".
std::vector<std::string> PillowPixels(const std::string& png, const std::vector<POINT>& points) {
    // The points become Python tuples such as "(120,5),(100,10),", and the trailing comma is legal
    // inside a list. The script prints the image size first, so the result has one line more than
    // there are points, and point i is at index i + 1. The path sits between single quotes within
    // a double-quoted shell argument, so it must contain neither kind of quote.
    std::ostringstream pts;
    for (auto& p : points) pts << "(" << p.x << "," << p.y << "),";
    std::string cmd = "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + png +
                      "').convert('RGBA'); print(im.size[0], im.size[1]); [print(*im.getpixel(p)) for p in [" +
                      pts.str() + "]]\"";
    auto r = mivo::testing::Run(cmd);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Shared setup for the window tests. Registration lasts for the whole process, while the windows
// and the two globals are reset around each test.
class Drawing : public ::testing::Test {
protected:
    void SetUp() override {
        // A static initializer runs only for the first test; registering the same class name a
        // second time would fail.
        static bool once = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = SkinProc;
            wc.lpszClassName = "SkinTest";
            RegisterClassA(&wc);
            // Artwork: 80 x 20, left half green with a white top-left corner pixel, right half blue.
            std::vector<uint32_t> px(80 * 20);
            // Pixels are 0xAARRGGBB in rows from the top, so 0xFF00C000 reads back from the PNG as
            // "0 192 0 255".
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 80; ++x) px[y * 80 + x] = x < 40 ? 0xFF00C000u : 0xFF0000C0u;
            px[0] = 0xFFFFFFFFu;
            ui::RegisterBitmap(kArt, 80, 20, px);
            return true;
        }();
        (void)once;
        g_drawStates.clear();
        g_erase = true;
    }
    void TearDown() override { ui::DestroyAllWindows(); }
};

// Follows one window through three looks of its button: at rest, pressed and disabled. The saved
// image is checked first, because the later clicks change the button.
TEST_F(Drawing, SkinnedWindowToPng) {
    HWND w = CreateWindowExA(0, "SkinTest", "skin", WS_POPUP | WS_VISIBLE, 50, 50, 240, 200, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_TRUE(w);
    HWND button = CreateWindowExA(0, WC_BUTTONA, "", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 100, 10, 40, 20, w,
                                  reinterpret_cast<HMENU>(1), nullptr, nullptr);
    HWND list = CreateWindowExA(0, WC_LISTBOXA, "", WS_CHILD | WS_VISIBLE, 10, 40, 120, 80, w,
                                reinterpret_cast<HMENU>(2), nullptr, nullptr);
    SendMessageA(list, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("first.avi"));
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("second.mpg"));
    // Index 1 is "second.mpg", the second row, whose highlight is sampled below.
    SendMessageA(list, LB_SETCURSEL, 1, 0);
    // A 20-pixel round region: the corners are cut off.
    SetWindowRgn(w, CreateRoundRectRgn(0, 0, 241, 201, 40, 40), TRUE);
    std::string png = ScratchPath("skin.png");
    ASSERT_TRUE(ui::SaveWindowPng(w, png));
    // Exactly one draw, in the plain state, is expected by the time the image is saved.
    EXPECT_EQ(g_drawStates, (std::vector<UINT>{0}));

    // Points are in window coordinates. The button starts at (100, 10), so (120, 20) is artwork
    // pixel (20, 10), in the green half. The last y is 66: 42, plus one 16-pixel row, plus 8 to
    // reach the middle of the second row.
    auto px = PillowPixels(png, {{120, 5},     // background
                                 {100, 10},    // bitmap's white corner on the button
                                 {120, 20},    // bitmap's green
                                 {0, 0},       // masked corner
                                 {239, 199},   // masked corner
                                 {12, 42 + 16 + 8}});  // the selected item's highlight
    // One size line plus six points.
    ASSERT_EQ(px.size(), 7u);
    EXPECT_EQ(px[0], "240 200");
    EXPECT_EQ(px[1], "30 60 90 255");
    EXPECT_EQ(px[2], "255 255 255 255");
    EXPECT_EQ(px[3], "0 192 0 255");
    // Only alpha is checked for a masked corner. The leading space matters: it stops a value such
    // as 10 from passing as 0.
    EXPECT_EQ(px[4].substr(px[4].size() - 2), " 0");
    EXPECT_EQ(px[5].substr(px[5].size() - 2), " 0");
    EXPECT_EQ(px[6], "51 153 255 255");

    // Text is present: yellow pixels inside the text's box, none outside it.
    auto r = mivo::testing::Run("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + png +
                 "').convert('RGB'); box = im.crop((10, 150, 80, 180)); "
                 "print(sum(1 for p in box.getdata() if p[0] > 200 and p[1] > 200 and p[2] < 80))\"");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The blue limit of 80 keeps the background, whose blue is 90, out of the count. Blended edge
    // pixels may miss the thresholds, so only a lower bound is asked for.
    EXPECT_GT(std::stoi(r.output), 40);

    // Pressed, the owner-drawn button is told ODS_SELECTED and shows the pressed half of its art.
    POINT p{110, 15};
    // SendMouse is given screen coordinates. The window is a borderless popup at (50, 50), so
    // client (110, 15) becomes (160, 65), inside the button.
    ClientToScreen(w, &p);
    ui::SendMouse(WM_LBUTTONDOWN, p, MK_LBUTTON);
    ui::PumpMessages();
    int width = 0, height = 0;
    auto pixels = ui::WindowPixels(button, &width, &height);
    ASSERT_EQ(width, 40);
    // The button's own pixels are indexed from its corner: (5, 5) in a 40-wide image is index 205.
    // Pressed, it shows artwork x 45, which is blue. The mask drops the top byte, leaving the
    // colour.
    EXPECT_EQ(pixels[5 * 40 + 5] & 0xFFFFFF, 0x0000C0u);
    // Only the one bit is compared, since a clicked button may carry other state bits too.
    EXPECT_EQ(g_drawStates.back() & ODS_SELECTED, static_cast<UINT>(ODS_SELECTED));
    // The button is released before it is disabled, because the final check wants ODS_DISABLED set
    // and ODS_SELECTED clear.
    ui::SendMouse(WM_LBUTTONUP, p, 0);
    EnableWindow(button, FALSE);
    ui::PumpMessages();
    EXPECT_EQ(g_drawStates.back() & (ODS_DISABLED | ODS_SELECTED), static_cast<UINT>(ODS_DISABLED));
}

// A region's mask, taken over areas that reach past it on every side, is its pixel test at every pixel.
TEST(Region, MaskIsContainsAtEveryPixel) {
    ui::detail::Region region;
    // The shapes cover the awkward cases: overlaps, square corners, negative coordinates, and a
    // last shape 7 wide whose corner value of 21 exceeds its width.
    region.shapes = {{{0, 0, 41, 31}, 20, 14}, {{30, 20, 60, 25}, 0, 0}, {{-5, 28, 3, 50}, 6, 6}, {{50, 30, 57, 40}, 21, 9}};
    // The first area surrounds all the shapes, the second cuts through them, and the third starts
    // at x 58, reaching only the last two columns of the second shape.
    for (const RECT& area : {RECT{-8, -3, 70, 55}, RECT{10, 5, 35, 29}, RECT{58, 0, 90, 24}}) {
        // The mask holds one byte per pixel, row by row, counted from the area's own corner. In
        // the second area, 25 wide, pixel (10, 6) is index 25.
        const std::vector<uint8_t> mask = region.Mask(area);
        const int w = area.right - area.left;
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                ASSERT_EQ(mask[static_cast<size_t>(y - area.top) * w + (x - area.left)] != 0, region.Contains(x, y))
                    << x << "," << y;
    }
}

TEST_F(Drawing, DefaultPaintErasesWithTheClassBrush) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    // The class keeps using this brush to erase its windows, so the test does not delete it.
    wc.hbrBackground = CreateSolidBrush(RGB(0, 128, 255));
    wc.lpszClassName = "PlainBrush";
    // Static, so repeating the test in one process does not register the name again.
    static bool registered = RegisterClassA(&wc) != 0;
    ASSERT_TRUE(registered);
    HWND w = CreateWindowExA(0, "PlainBrush", "", WS_POPUP | WS_VISIBLE, 0, 0, 20, 10, nullptr, nullptr, nullptr,
                             nullptr);
    int width, height;
    auto px = ui::WindowPixels(w, &width, &height);
    ASSERT_EQ(px.size(), 200u);
    // Index 110 is the pixel (10, 5), well inside the 20 x 10 window.
    EXPECT_EQ(px[5 * 20 + 10] & 0xFFFFFF, 0x0080FFu);
}

TEST_F(Drawing, EraseFlagWhenNobodyErases) {
    // Set before the window exists, because a WS_VISIBLE window can be asked to erase while it is
    // being created. SetUp puts it back to true for the next test.
    g_erase = false;
    HWND w = CreateWindowExA(0, "SkinTest", "plain", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                             nullptr);
    int width, height;
    auto px = ui::WindowPixels(w, &width, &height);
    ASSERT_EQ(px.size(), 2500u);
    EXPECT_EQ(px[25 * 50 + 25] & 0xFFFFFF, 0xC80000u);  // painted by WM_PAINT because fErase was set
}

TEST_F(Drawing, TextMeasuresLikeFreeTypeThroughPillow) {
    HDC dc = GetDC(nullptr);
    LOGFONTA lf{};
    // The height of -20 matches the size 20 given to Pillow below, since both name the em size in
    // pixels.
    lf.lfHeight = -20;
    strcpy(lf.lfFaceName, "Arial");
    HFONT f = CreateFontIndirectA(&lf);
    SelectObject(dc, f);
    const char* text = "Converting file 3 of 12";
    SIZE sz;
    ASSERT_TRUE(GetTextExtentPoint32A(dc, text, static_cast<int>(strlen(text)), &sz));
    std::string font = ui::FontFileFor("Arial", false, false);
    ASSERT_FALSE(font.empty());
    auto r = mivo::testing::Run("/usr/bin/python3 -c \"from PIL import ImageFont; f = ImageFont.truetype('" + font +
                 "', 20); print(round(f.getlength('" + text + "')))\"");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Three pixels of slack cover differences in rounding across the 23 characters.
    EXPECT_NEAR(sz.cx, std::stoi(r.output), 3);
    TEXTMETRICA tm;
    ASSERT_TRUE(GetTextMetricsA(dc, &tm));
    EXPECT_EQ(tm.tmHeight, sz.cy);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
    // DT_CALCRECT measures; a word break splits a long line into two.
    RECT rc{0, 0, 1000, 0};
    EXPECT_EQ(DrawTextA(dc, text, -1, &rc, DT_CALCRECT | DT_SINGLELINE), tm.tmHeight);
    EXPECT_EQ(rc.right, sz.cx);
    // Two thirds of the full width is too narrow for one line, yet leaves room for the text in
    // two.
    RECT narrow{0, 0, sz.cx * 2 / 3, 0};
    EXPECT_EQ(DrawTextA(dc, text, -1, &narrow, DT_CALCRECT | DT_WORDBREAK), 2 * tm.tmHeight);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
    ReleaseDC(nullptr, dc);
    DeleteObject(f);
}

// Characters the Liberation faces lack come from an installed font that has them, as fontconfig finds it:
// each CJK character is drawn with that font's glyph (Pillow draws the same character with the font that
// fc-match names), not the missing-glyph box.
TEST_F(Drawing, CharactersTheFaceLacksComeFromAFontThatHasThem) {
    ASSERT_TRUE(mivo::testing::RequireTools({"fc-match"}));
    // A 32-pixel glyph drawn at (8, 4) fits in the 48 x 48 bitmap with room to spare on each side.
    constexpr int kSize = 32, kW = 48, kH = 48;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made from the screen DC because a new memory DC holds a 1 x 1 monochrome bitmap, and a
    // bitmap compatible with that would be monochrome as well.
    HBITMAP bm = CreateCompatibleBitmap(screen, kW, kH);
    HGDIOBJ oldBm = SelectObject(dc, bm);
    LOGFONTA lf{};
    lf.lfHeight = -kSize;
    strcpy(lf.lfFaceName, "Arial");
    HFONT f = CreateFontIndirectA(&lf);
    HGDIOBJ oldFont = SelectObject(dc, f);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    // Dark pixels of one character drawn at (8, 4), and its advance.
    auto draw = [&](const char* utf8, int* advance) {
        // Refilling with white keeps ink from the previous character out of this one.
        RECT all{0, 0, kW, kH};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        TextOutA(dc, 8, 4, utf8, static_cast<int>(strlen(utf8)));
        SIZE sz{};
        GetTextExtentPoint32A(dc, utf8, static_cast<int>(strlen(utf8)), &sz);
        *advance = sz.cx;
        // One character per pixel, row by row, so two drawings can be compared as strings. Black
        // on white makes the red channel enough, and the limit of 128 is the one the Pillow script
        // uses.
        std::string ink;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) ink += GetRValue(GetPixel(dc, x, y)) < 128 ? '#' : '.';
        return ink;
    };
    int boxAdvance = 0;
    const std::string box = draw("\xF4\x8F\xBF\xBD", &boxAdvance);  // U+10FFFD: no font has it
    // With an empty picture here, the later check that a glyph differs from the box would prove
    // nothing.
    ASSERT_NE(box.find('#'), std::string::npos) << "the missing-glyph box is drawn";
    struct Case {
        const char* utf8;
        const char* codePoint;
    };
    std::vector<std::string> drawn;
    // Each case gives one character twice, as UTF-8 for the drawing calls and as hex for fc-match
    // and Python: E6 9D B1 carries the bits 0110 011101 110001, which is 6771.
    for (const Case& c : {Case{"\xE6\x9D\xB1", "6771"}, Case{"\xE4\xBA\xAC", "4eac"}, Case{"\xE5\x90\x8D", "540d"}}) {
        SCOPED_TRACE(c.codePoint);
        int advance = 0;
        const std::string ink = draw(c.utf8, &advance);
        EXPECT_NE(ink, box);
        // The format prints just the file path with no newline, so the output can go straight into
        // the Python command.
        const auto match = mivo::testing::Run(std::string("fc-match -f '%{file}' 'sans-serif:charset=") + c.codePoint + "'");
        ASSERT_EQ(match.exitCode, 0) << match.output;
        // Pillow's rendering of the character with that font: its dark pixel count and advance.
        const auto pil = mivo::testing::Run(
            "/usr/bin/python3 -c \"from PIL import Image, ImageDraw, ImageFont; "
            "f = ImageFont.truetype('" + match.output + "', " + std::to_string(kSize) + "); "
            "im = Image.new('L', (" + std::to_string(kW) + ", " + std::to_string(kH) + "), 255); "
            "ImageDraw.Draw(im).text((8, 4), chr(0x" + c.codePoint + "), font=f, fill=0); "
            "print(sum(1 for p in im.getdata() if p < 128), round(f.getlength(chr(0x" + c.codePoint + "))))\"");
        ASSERT_EQ(pil.exitCode, 0) << pil.output;
        int pilInk = 0, pilAdvance = 0;
        ASSERT_EQ(std::sscanf(pil.output.c_str(), "%d %d", &pilInk, &pilAdvance), 2) << pil.output;
        const int ours = static_cast<int>(std::count(ink.begin(), ink.end(), '#'));
        // Rasterizers differ at glyph edges, so the counts may be 15 percent plus 4 apart: for 300
        // dark pixels, up to 49.
        EXPECT_NEAR(ours, pilInk, pilInk * 0.15 + 4) << "dark pixels";
        EXPECT_NEAR(advance, pilAdvance, 1);
        drawn.push_back(ink);
    }
    // Guards against one substitute glyph being drawn for different characters. A failed ASSERT in
    // the loop leaves the test, so all three drawings exist here.
    EXPECT_NE(drawn[0], drawn[1]);
    EXPECT_NE(drawn[1], drawn[2]);
    // The original font and bitmap go back in first, so that the test's own objects are no longer
    // selected when they are deleted.
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBm);
    DeleteObject(f);
    DeleteObject(bm);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

}  // namespace

namespace {

TEST_F(Drawing, UpperCase) {
    // A writable array, because CharUpperA converts in place and returns the same pointer. Digits,
    // spaces and punctuation stay as they are.
    char text[] = "DivX 5.0 codec: ok";
    EXPECT_EQ(CharUpperA(text), text);
    EXPECT_STREQ(text, "DIVX 5.0 CODEC: OK");
    // A value below 0x10000 is one character.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(static_cast<uintptr_t>('q')))),
              static_cast<uintptr_t>('Q'));
    EXPECT_TRUE(GdiFlush());  // headless: nothing to show, nothing fails
}

}  // namespace

namespace {
// The brush ColouredDialog answers with; null makes it answer 0, which leaves the colour to
// default handling.
HBRUSH g_dialogBrush = nullptr;
// WM_CTLCOLORDLG is one of the messages whose answer a dialog procedure returns directly as its
// result. Returning true for WM_INITDIALOG accepts the default focus, and 0 for the rest passes
// them on.
INT_PTR CALLBACK ColouredDialog(HWND, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_CTLCOLORDLG) return reinterpret_cast<INT_PTR>(g_dialogBrush);
    return msg == WM_INITDIALOG;
}
}  // namespace

TEST_F(Drawing, DialogBackgroundComesFromCtlColorDlg) {
    DialogTemplate tmpl{};
    tmpl.style = WS_POPUP | WS_VISIBLE;
    tmpl.cx = 40;
    tmpl.cy = 24;
    tmpl.title = "coloured";
    // Must be set before the dialog is created, as a visible dialog can ask for its colour during
    // creation.
    g_dialogBrush = CreateSolidBrush(RGB(10, 200, 30));
    HWND dlg = CreateDialogIndirectParamA(nullptr, &tmpl, nullptr, ColouredDialog, 0);
    ASSERT_NE(dlg, nullptr);
    int width, height;
    auto px = ui::WindowPixels(dlg, &width, &height);
    ASSERT_FALSE(px.empty());
    // The template's size is in dialog units, so the centre is worked out from the pixel size
    // returned. RGB(10, 200, 30) is 0A, C8, 1E in hex.
    EXPECT_EQ(px[(height / 2) * width + width / 2] & 0xFFFFFF, 0x0AC81Eu);
    DestroyWindow(dlg);
    g_dialogBrush = nullptr;  // answered 0: the dialog face colour again
    dlg = CreateDialogIndirectParamA(nullptr, &tmpl, nullptr, ColouredDialog, 0);
    px = ui::WindowPixels(dlg, &width, &height);
    // The system colour is a COLORREF, so comparing it unswapped relies on a face colour whose red
    // and blue are equal.
    EXPECT_EQ(px[(height / 2) * width + width / 2] & 0xFFFFFF,
              static_cast<uint32_t>(GetSysColor(COLOR_BTNFACE)) & 0xFFFFFF);
    DestroyWindow(dlg);
}
