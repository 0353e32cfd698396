// The skinned progress bar and sliders, drawn headless and checked pixel by pixel, partly from the
// PNG the layer saves.
#include <png.h>

#include <cstring>
#include <string>

#include "app/log.h"
#include "app/skin/artwork.h"
#include "app/skin/tests/skin_fixture.h"
#include "testing/media.h"

using skintest::Host;
using skintest::SkinTest;
using skintest::SolidBitmap;

namespace {

// A PNG read back with libpng: 0xRRGGBB pixels.
std::vector<uint32_t> ReadPng(const std::string& path, int* w, int* h) {
    png_image image;
    // libpng's simplified reader wants a zeroed control structure with its version field set, or
    // the begin call fails.
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // Either failure returns an empty vector and leaves w and h as they were. Callers start them
    // at 0, so their check of the width stops the test before a pixel is indexed.
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // BGRA bytes read as a little-endian 32-bit word give 0xAARRGGBB, which becomes 0xRRGGBB once
    // the loop below masks off the alpha.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> px(static_cast<size_t>(image.width) * image.height);
    // A row stride of 0 means tightly packed rows, which matches the width * height buffer.
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
    *w = static_cast<int>(image.width);
    *h = static_cast<int>(image.height);
    for (auto& p : px) p &= 0xFFFFFF;
    return px;
}

// The pixels of a bitmap resource.
std::vector<uint32_t> ResourcePixels(int id, int* w, int* h) {
    HBITMAP b = LoadBitmapA(nullptr, MAKEINTRESOURCEA(id));
    BITMAP bm{};
    GetObjectA(b, sizeof bm, &bm);
    *w = bm.bmWidth;
    *h = bm.bmHeight;
    HDC mem = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mem, b);
    std::vector<uint32_t> px(static_cast<size_t>(*w) * *h);
    for (int y = 0; y < *h; ++y)
        for (int x = 0; x < *w; ++x) {
            // A COLORREF is 0x00BBGGRR, so red and blue trade places to match the 0xRRGGBB order
            // that ReadPng and Pixels return.
            COLORREF c = GetPixel(mem, x, y);
            px[static_cast<size_t>(y) * *w + x] = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
        }
    // GDI does not delete a bitmap that is still selected into a DC, so the old one goes back in
    // first.
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(b);
    return px;
}

// True when every channel is below 0x50: 0x4F4F4F counts as dark, 0x505050 does not. One bright
// channel is enough to fail, so saturated colours in the artwork do not count as text.
bool Dark(uint32_t p) { return ((p >> 16) & 0xFF) < 0x50 && ((p >> 8) & 0xFF) < 0x50 && (p & 0xFF) < 0x50; }

}  // namespace

// The main window's bar: 480 x 29 from bitmaps 363 and 364 at (22, 308).
TEST_F(SkinTest, ProgressBarFillAndPercent) {
    // Bitmaps 363 and 364 are artwork resources and must be registered before CreateProgress loads
    // them.
    RegisterSkinArtwork();
    HWND bar = manager->CreateProgress(22, 308, host, 10035, 363, 364, 0, 0, 0, 100);
    ASSERT_NE(bar, nullptr);
    SkinControl* r = manager->FindByWindow(bar);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, SKIN_PROGRESS);
    EXPECT_EQ(r->width, 480);
    EXPECT_EQ(r->height, 29);
    // A bar's record names the bar itself as host window, unlike a button's record, which names
    // the parent.
    EXPECT_EQ(r->hostWindow, bar);
    // The fill bitmap's id is kept in the record's pressed field.
    EXPECT_EQ(r->pressed, 364u);

    int bw, bh, fw, fh;
    const std::vector<uint32_t> back = ResourcePixels(363, &bw, &bh);
    const std::vector<uint32_t> fill = ResourcePixels(364, &fw, &fh);
    // Bar pixel (60, 10) is covered by fill pixel (55, 6), because the fill starts at (5, 4). If
    // both pictures had the same colour there, the comparisons below could pass without showing
    // which one was drawn.
    ASSERT_NE(back[static_cast<size_t>(10) * bw + 60], fill[static_cast<size_t>(6) * fw + 55]);

    SendMessageA(bar, PBM_SETRANGE32, 0, 200);
    SendMessageA(bar, PBM_SETPOS, 50, 0);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 50);
    const std::string png = mivo::testing::ScratchPath("progress_25.png");
    ASSERT_TRUE(ui::SaveWindowPng(host, png));
    int w = 0, h = 0;
    std::vector<uint32_t> px = ReadPng(png, &w, &h);
    ASSERT_EQ(w, 525);
    // Takes bar coordinates and adds the bar's place in the host, since the PNG holds the whole
    // host window.
    auto at = [&](int x, int y) { return px[static_cast<size_t>(308 + y) * w + 22 + x]; };
    // 476 * 50 / 200 = 119 fill columns from x 5 (rows 4 to 24), the background from x 124 on. The
    // percentage sits at x 240 - 2, y 8, so compare below and beside it.
    int fillMismatch = 0, backMismatch = 0;
    for (int y = 4; y < 4 + fh; ++y) {
        for (int x = 5; x < 124; ++x) {
            if (x >= 230 && x < 290) continue;
            fillMismatch += at(x, y) != fill[static_cast<size_t>(y - 4) * fw + (x - 5)];
        }
        for (int x = 124; x < 480; ++x) {
            // The percentage lies over columns 230 to 289, so they are left out, except in row 24,
            // which is compared over its full width.
            if (x >= 230 && x < 290 && y < 24) continue;
            backMismatch += at(x, y) != back[static_cast<size_t>(y) * bw + x];
        }
    }
    EXPECT_EQ(fillMismatch, 0);
    EXPECT_EQ(backMismatch, 0);
    // "25 %" in black around the middle, nothing dark elsewhere on the right.
    int text = 0, stray = 0;
    // The conditional picks the counter that each dark pixel adds to: columns 236 to 274 are text,
    // the others stray. A stray count of 0 also needs background artwork with no dark pixel in
    // these rows from column 124 on.
    for (int y = 4; y < 25; ++y)
        for (int x = 124; x < 480; ++x) (x >= 236 && x < 275 ? text : stray) += Dark(at(x, y));
    EXPECT_GT(text, 20);
    EXPECT_EQ(stray, 0);

    // A new range alone repaints nothing; the next position does.
    SendMessageA(bar, PBM_SETRANGE32, 0, 100);
    HDC dc = GetDC(host);
    // Position 50 in the new range would fill 476 * 50 / 100 = 238 columns and cover column 200.
    // Finding the background there shows that the range change did not repaint. GetPixel reads the
    // window as it stands, while Pixels would paint first.
    EXPECT_EQ(GetPixel(dc, 22 + 200, 308 + 10) & 0xFFFFFF,
              RGB(back[10 * bw + 200] >> 16, (back[10 * bw + 200] >> 8) & 0xFF, back[10 * bw + 200] & 0xFF));
    ReleaseDC(host, dc);
    SendMessageA(bar, PBM_SETPOS, 30, 0);  // 476 * 30 / 100 = 142 columns
    int nw, nh;
    std::vector<uint32_t> now = Pixels(&nw, &nh);
    // Reads bar row 10, which is row 6 of the fill bitmap.
    auto row = [&](int x) { return now[static_cast<size_t>(308 + 10) * nw + 22 + x]; };
    EXPECT_EQ(row(5 + 100), fill[static_cast<size_t>(6) * fw + 100]);
    // The 142 columns are fill columns 0 to 141, at bar x 5 to 146. So 141 is the last filled one,
    // and bar x 147 below is background again.
    EXPECT_EQ(row(5 + 141), fill[static_cast<size_t>(6) * fw + 141]);
    EXPECT_EQ(row(5 + 142), back[static_cast<size_t>(10) * bw + 147]);
}

// Ranges of 0 or less show no bar and "0 %"; positions past the end or below zero stay inside the bar.
TEST_F(SkinTest, ProgressBarOddRanges) {
    SolidBitmap(9100, 100, 20, 0xFFFFFF);
    SolidBitmap(9101, 96, 12, 0x00C000);
    HWND bar = manager->CreateProgress(10, 10, host, 900, 9100, 9101, 0, 0, 0, 100);
    ASSERT_NE(bar, nullptr);
    struct Case {
        LONG lo, hi, pos;
        int greenColumns;
    };
    // The fill can take 100 - 4 = 96 columns from x 5, but the bar ends at x 99, so a full bar
    // shows 95. Position 1 of 100 gives 96 * 1 / 100 = 0 columns after truncation. The range 10 to
    // 5 has a negative length and must count as empty.
    const Case cases[] = {{0, 0, 5, 0}, {10, 5, 3, 0}, {0, 10, 20, 95}, {0, 10, -4, 0}, {0, 100, 100, 95}, {0, 100, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pos);
        // Range and position travel as message parameters, so the signed values are cast to WPARAM
        // and the bar has to read them back as signed: -4 must not turn into a huge position.
        SendMessageA(bar, PBM_SETRANGE32, static_cast<WPARAM>(c.lo), c.hi);
        SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(c.pos), 0);
        // The position is stored as given, even 20 in a range that ends at 10. Only the drawing is
        // limited.
        EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), c.pos);
        int w, h;
        std::vector<uint32_t> px = Pixels(&w, &h);
        int green = 0;
        // Row 14 of the bar lies within the fill, whose 12 rows start at row 4.
        for (int x = 0; x < 100; ++x) green += px[static_cast<size_t>(10 + 14) * w + 10 + x] == 0x00C000;
        EXPECT_EQ(green, c.greenColumns);
        // Outside the bar nothing was drawn.
        EXPECT_EQ(px[static_cast<size_t>(10 + 14) * w + 10 + 100], 0x112233u);
    }
    // No background bitmap, no bar.
    EXPECT_EQ(manager->CreateProgress(0, 0, host, 901, 9199, 9101, 0, 0, 0, 1), nullptr);
}

// The two conversions behind the sliders, without windows: both truncate, both limit their result
// to the valid span, and both need an answer when there is nothing to divide by.
TEST(SliderArithmetic, ValueAndPixel) {
    struct V {
        LONG v, lo, hi, travel, px;
    };
    // ValueToPixel scales the value's distance from the low end to the travel: 50 of 0 to 100 over
    // 180 pixels is 90, and 1 of 0 to 3 over 100 is 33. Values outside the range stop at 0 or at
    // the full travel, and an empty or reversed range gives 0.
    const V values[] = {{50, 0, 100, 180, 90}, {150, 0, 100, 180, 180}, {-5, 0, 100, 180, 0},
                        {7, 5, 5, 180, 0},     {7, 9, 5, 180, 0},       {1, 0, 3, 100, 33}};
    for (const V& c : values) EXPECT_EQ(ValueToPixel(c.v, c.lo, c.hi, c.travel), c.px) << c.v;
    struct P {
        LONG x, half, travel, lo, hi, v;
    };
    // PixelToValue first takes off half the thumb: (150 - 10) * 100 / 180 = 77 after truncation.
    // With a travel of 0 or less it returns the low end, here 3. The last row checks a negative
    // low end: 100 * 100 / 200 - 50 = 0.
    const P pixels[] = {{150, 10, 180, 0, 100, 77}, {10, 10, 180, 0, 100, 0}, {190, 10, 180, 0, 100, 100},
                        {50, 10, 0, 3, 9, 3},       {50, 10, -4, 3, 9, 3},    {100, 0, 200, -50, 50, 0}};
    for (const P& c : pixels) EXPECT_EQ(PixelToValue(c.x, c.half, c.travel, c.lo, c.hi), c.v) << c.x;
}

// Both orientations: placement by value, notifications while dragged and on release, traces, PNG.
TEST_F(SkinTest, SlidersFollowValuesAndTheMouse) {
    SolidBitmap(9200, 200, 20, 0x3060C0);  // horizontal track
    SolidBitmap(9201, 20, 200, 0x3060C0);  // vertical track
    SolidBitmap(9202, 20, 20, 0xE0E0E0);   // thumb
    SolidBitmap(9203, 20, 20, 0xF0A000);   // thumb pressed
    struct Case {
        bool horizontal;
        int x, y;
        DWORD thumbId, sliderId, track;
        UINT notify;
    };
    // Both tracks are 200 pixels long and the thumb is 20, which leaves 180 pixels of travel. The
    // same expected numbers therefore serve both orientations.
    const Case cases[] = {{true, 20, 100, 1001, 1002, 9200, kSkinHScroll},
                          {false, 300, 40, 1011, 1012, 9201, kSkinVScroll}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.horizontal ? "horizontal" : "vertical");
        // The list is static and shared. Without clearing it, notifications from the horizontal
        // case could satisfy the checks of the vertical one.
        Host::scrolls.clear();
        HWND thumb = c.horizontal ? manager->CreateHSlider(c.x, c.y, host, c.thumbId, c.sliderId, c.track, 9202, 9203,
                                                           9202, 9202, 0, 100)
                                  : manager->CreateVSlider(c.x, c.y, host, c.thumbId, c.sliderId, c.track, 9202, 9203,
                                                           9202, 9202, 0, 100);
        ASSERT_NE(thumb, nullptr);
        // The create call returns the thumb. The slider window is its parent, a child of the host
        // under its own id.
        HWND slider = GetDlgItem(host, static_cast<int>(c.sliderId));
        ASSERT_EQ(GetParent(thumb), slider);
        SkinControl* r = manager->FindById(c.thumbId);
        // One record, filed under the thumb's id, serves both windows, so looking up the slider
        // window finds it too.
        ASSERT_EQ(manager->FindByWindow(slider), r);
        EXPECT_EQ(r->kind, SKIN_SLIDERTHUMB);

        // The thumb's offset along the track, as the difference of two screen positions, so the
        // host's own place drops out.
        auto thumbAt = [&] {
            RECT tr, sr;
            GetWindowRect(thumb, &tr);
            GetWindowRect(slider, &sr);
            return c.horizontal ? tr.left - sr.left : tr.top - sr.top;
        };
        SendMessageA(slider, TBM_SETPOS, TRUE, 50);
        EXPECT_EQ(thumbAt(), 90);  // 180 * 50 / 100
        EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), 50);
        // The value is kept as given; the thumb stops at the end.
        SendMessageA(slider, TBM_SETPOS, TRUE, 250);
        EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), 250);
        EXPECT_EQ(thumbAt(), 180);

        // The log is emptied so that the three searches below can only match traces of the next
        // three messages.
        ClearLog();
        SendMessageA(slider, TBM_SETRANGE, TRUE, MAKELPARAM(10, 60));
        // Each of these two messages moves one end and keeps the other, which the traces show: 10
        // to 60 becomes 20 to 60, then 20 to 20, the empty range used next.
        SendMessageA(slider, TBM_SETRANGEMIN, TRUE, 20);
        SendMessageA(slider, TBM_SETRANGEMAX, TRUE, 20);
        EXPECT_NE(LogText().find("TBM_SETRANGE: min:10, max:60"), std::string::npos);
        EXPECT_NE(LogText().find("TBM_SETRANGEMIN: min:20, max:60"), std::string::npos);
        EXPECT_NE(LogText().find("TBM_SETRANGEMAX: min:20, max:20"), std::string::npos);
        // An empty range must not divide by zero.
        SendMessageA(slider, TBM_SETPOS, TRUE, 20);
        EXPECT_EQ(thumbAt(), 0);
        // Back to a usable range with the thumb at the start of the track, so the press at (10,
        // 10) lands on its centre.
        SendMessageA(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
        SendMessageA(slider, TBM_SETPOS, TRUE, 0);

        // Press the thumb, move the cursor to 150 pixels along the track, release.
        RECT sr;
        GetWindowRect(slider, &sr);
        // In screen coordinates, as SetCursorPos takes them. During the drag only the coordinate
        // along the track changes.
        POINT press{sr.left + 10, sr.top + 10};
        SendMessageA(thumb, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
        UpdateWindow(host);
        EXPECT_EQ(r->state, 1u);
        SetCursorPos(c.horizontal ? sr.left + 150 : press.x, c.horizontal ? press.y : sr.top + 150);
        // WM_NULL carries no position, so the tracked value can come only from the cursor. A held
        // slider follows the cursor when it handles a message, and no WM_MOUSEMOVE is needed.
        SendMessageA(slider, WM_NULL, 0, 0);
        ASSERT_FALSE(Host::scrolls.empty());
        // This reference is good only until the next notification, which may make the vector
        // reallocate. Its last use has to stay before the cursor moves again.
        const MSG& track = Host::scrolls.back();
        EXPECT_EQ(track.message, c.notify);
        EXPECT_EQ(LOWORD(track.wParam), TB_THUMBTRACK);
        EXPECT_EQ(HIWORD(track.wParam), 77);  // (150 - 10) / 180 * 100
        EXPECT_EQ(track.lParam, reinterpret_cast<LPARAM>(slider));
        // The thumb follows the cursor, 150 - 10 = 140, and is not placed back from the truncated
        // value, which would give 180 * 77 / 100 = 138.
        EXPECT_EQ(thumbAt(), 140);
        // Past the end the thumb stops at the last pixel of travel.
        SetCursorPos(c.horizontal ? sr.left + 500 : press.x, c.horizontal ? press.y : sr.top + 500);
        SendMessageA(slider, WM_NULL, 0, 0);
        EXPECT_EQ(HIWORD(Host::scrolls.back().wParam), 100);
        EXPECT_EQ(thumbAt(), 180);
        // Returns to the earlier point, so that the saved picture shows the thumb at 140 and the
        // release reports 77 again.
        SetCursorPos(c.horizontal ? sr.left + 150 : press.x, c.horizontal ? press.y : sr.top + 150);
        SendMessageA(slider, WM_NULL, 0, 0);

        // The pressed thumb is drawn from its pressed bitmap over the track.
        const std::string png = mivo::testing::ScratchPath(c.horizontal ? "hslider.png" : "vslider.png");
        ASSERT_TRUE(ui::SaveWindowPng(host, png));
        int w = 0, h = 0;
        std::vector<uint32_t> px = ReadPng(png, &w, &h);
        ASSERT_EQ(w, 525);
        // Swaps the axes for the vertical slider, so one set of points along and across the track
        // checks both.
        auto at = [&](int along, int across) {
            int x = c.x + (c.horizontal ? along : across), y = c.y + (c.horizontal ? across : along);
            return px[static_cast<size_t>(y) * w + x];
        };
        EXPECT_EQ(at(150, 10), 0xF0A000u);
        // The thumb covers 140 to 159 along the track. This point is just inside its start, and
        // the next two, 138 and 162, lie just outside either end.
        EXPECT_EQ(at(141, 2), 0xF0A000u);
        EXPECT_EQ(at(138, 10), 0x3060C0u);
        EXPECT_EQ(at(162, 10), 0x3060C0u);
        EXPECT_EQ(at(5, 10), 0x3060C0u);

        SendMessageA(thumb, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
        UpdateWindow(host);
        EXPECT_EQ(r->state, 0u);
        bool ended = false;
        // The whole list is searched because the end notification need not be the last one. It has
        // to carry the final position, 77.
        for (const MSG& m : Host::scrolls) ended |= LOWORD(m.wParam) == TB_ENDTRACK && HIWORD(m.wParam) == 77;
        EXPECT_TRUE(ended);
        // Released: no more tracking.
        size_t seen = Host::scrolls.size();
        // The same message that drove the tracking above must now add nothing.
        SendMessageA(slider, WM_NULL, 0, 0);
        EXPECT_EQ(Host::scrolls.size(), seen);

        // Removing the thumb's record takes the whole slider.
        EXPECT_EQ(manager->RemoveControl(c.thumbId), 1);
        EXPECT_FALSE(IsWindow(slider));
    }
    // A thumb as large as the track leaves no travel: dragging must not divide by zero.
    SolidBitmap(9204, 20, 20, 0x3060C0);
    HWND thumb = manager->CreateHSlider(0, 0, host, 1021, 1022, 9204, 9202, 9203, 9202, 9202, 0, 100);
    ASSERT_NE(thumb, nullptr);
    SendMessageA(thumb, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    UpdateWindow(host);
    SendMessageA(GetDlgItem(host, 1022), WM_NULL, 0, 0);
    // With no travel the value is the low end of the range, 0, as the zero-travel row of
    // SliderArithmetic expects from PixelToValue.
    EXPECT_EQ(HIWORD(Host::scrolls.back().wParam), 0);
    // No track or thumb bitmap, no slider.
    EXPECT_EQ(manager->CreateHSlider(0, 0, host, 1031, 1032, 9299, 9202, 9203, 9202, 9202, 0, 1), nullptr);
    // Here the track 9201 exists and only the thumb bitmap is missing. The lookups below check
    // that a failed creation leaves no slider window behind in either case.
    EXPECT_EQ(manager->CreateVSlider(0, 0, host, 1041, 1042, 9201, 9299, 9203, 9202, 9202, 0, 1), nullptr);
    EXPECT_EQ(GetDlgItem(host, 1032), nullptr);
    EXPECT_EQ(GetDlgItem(host, 1042), nullptr);
}
