// The skin's own window classes: the "HProgress" bar and the "HSlider"/"VSlider" sliders.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/log.h"
#include "app/skin/skin.h"
#include "app/skin/skin_records.h"

namespace {

// Runs the progress bar and both sliders as window classes whose range and position live in a
// SkinControl record, not in the window. The manager travels as the creation parameter, is kept in
// the window's user data on WM_CREATE, and leads later messages to the record through
// FindByWindow. Until the record has joined the list, messages take the default handling. The
// progress bar repaints itself when its position is set, while a slider converts between values
// and thumb pixels and reports drags to its owner window.
SkinManager* ManagerOf(HWND hwnd) { return reinterpret_cast<SkinManager*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)); }

// On WM_CREATE the skin's classes keep the manager their creator passed (true); other messages: false.
bool KeepCreator(HWND hwnd, UINT msg, LPARAM lParam) {
    if (msg != WM_CREATE) return false;
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
    // WM_CREATE arrives inside CreateWindowExA, before any record exists, so the creation
    // parameter is the only way the window can learn its manager here.
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs ? cs->lpCreateParams : nullptr));
    return true;
}

// ---------------------------------------------------------------- progress bar

void DrawProgress(SkinManager* m, SkinControl* r, HDC dc) {
    HWND hwnd = r->window;
    HBITMAP back = LoadBitmapA(m->instance, MAKEINTRESOURCEA(r->background));
    // The fill bitmap sits in the record's pressed slot, where CreateProgress puts it.
    HBITMAP fill = LoadBitmapA(m->instance, MAKEINTRESOURCEA(r->pressed));
    if (back) m->DrawBitmap(dc, back, 0, 0, hwnd, SRCCOPY);
    // Widened before subtracting, because the distance between two LONG limits can exceed 32 bits.
    const int64_t range = static_cast<int64_t>(r->maximum) - r->minimum;
    // An empty or inverted range shows no bar and "0 %".
    int64_t w = range > 0 ? (static_cast<int64_t>(r->width) - 4) * r->position / range : 0;
    // The upper bound keeps the later bar + 5 within an int. With a width of 204 and position 50
    // in 0..100, the bar is 200 * 50 / 100 = 100 pixels: the fill starts at x = 5 and the
    // background resumes at 105.
    w = std::clamp<int64_t>(w, 0, INT32_MAX / 2);
    const int bar = static_cast<int>(w);
    if (fill && bar > 0) m->DrawBitmapPart(dc, fill, 5, 4, 0, 0, bar, r->height, hwnd, SRCCOPY);
    // Everything right of the bar comes back from the background.
    if (back) m->DrawBitmapPart(dc, back, bar + 5, 0, bar + 5, 0, r->width, r->height, hwnd, SRCCOPY);
    if (back) DeleteObject(back);
    if (fill) DeleteObject(fill);

    // The manager's font must be out of the DC before the DC goes back, hence the restore at the
    // end.
    HGDIOBJ oldFont = m->font ? SelectObject(dc, m->font) : nullptr;
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    // Multiplying by 100.0 keeps the product out of 32-bit arithmetic; the cast then cuts the
    // fraction, so 1 of 3 shows 33.
    const LONG percent = range > 0 ? static_cast<LONG>(r->position * 100.0 / static_cast<double>(range)) : 0;
    char text[32];
    int n = snprintf(text, sizeof text, "%d %%", static_cast<int>(percent));
    // Centred by half the character count, as the bar always placed it.
    TextOutA(dc, r->width / 2 - n / 2, r->height / 2 - 6, text, n);
    if (oldFont) SelectObject(dc, oldFont);
}

// ---------------------------------------------------------------- sliders

struct SliderGeometry {
    LONG half, travel;
};

// The thumb is measured from its window because the record's width and height are the track's.
// Halving rounds down and travel subtracts both halves: a track of 200 with a thumb of 21 gives
// half 10 and travel 180.
SliderGeometry Geometry(SkinControl* r, bool horizontal) {
    RECT tc{};
    GetClientRect(r->window, &tc);
    LONG thumb = horizontal ? tc.right - tc.left : tc.bottom - tc.top;
    LONG half = thumb / 2;
    LONG length = horizontal ? r->width : r->height;
    return {half, length - 2 * half};
}

void MoveThumb(SkinControl* r, bool horizontal, LONG at) {
    SetWindowPos(r->window, nullptr, horizontal ? at : 0, horizontal ? 0 : at, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

// Sent synchronously, so the owner has handled it before the drag goes on. The position shares
// wParam with the code and keeps only its low 16 bits (70000 arrives as 4464); TBM_GETPOS on the
// slider passed in lParam returns it whole.
void Notify(SkinControl* r, bool horizontal, HWND slider, WORD code) {
    SendMessageA(r->ownerWindow, horizontal ? kSkinHScroll : kSkinVScroll,
                 MAKEWPARAM(code, static_cast<WORD>(r->position)), reinterpret_cast<LPARAM>(slider));
}

void DrawTrack(SkinManager* m, SkinControl* r, HWND slider, HDC given) {
    HBITMAP track = LoadBitmapA(m->instance, MAKEINTRESOURCEA(r->background));
    if (!track) return;
    // A DC handed in stays the caller's; only one fetched here is released here.
    HDC dc = given ? given : GetDC(slider);
    if (dc) m->DrawBitmap(dc, track, 0, 0, slider, SRCCOPY);
    if (dc && !given) ReleaseDC(slider, dc);
    DeleteObject(track);
}

// Serves both orientations. Cases that return skip the drag code at the bottom; those that break,
// and messages without a case, reach it. The thumb is a child of the slider, so its WM_DRAWITEM
// and WM_COMMAND arrive here.
LRESULT SliderProc(bool horizontal, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (KeepCreator(hwnd, msg, lParam)) return 0;
    SkinManager* m = ManagerOf(hwnd);
    SkinControl* r = m ? m->FindByWindow(hwnd) : nullptr;
    if (!r) return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
        case TBM_SETPOS: {
            SliderGeometry g = Geometry(r, horizontal);
            r->position = static_cast<LONG>(lParam);
            // ValueToPixel limits only the thumb's place; the record keeps the value as given.
            MoveThumb(r, horizontal, ValueToPixel(r->position, r->minimum, r->maximum, g.travel));
            return 0;
        }
        case TBM_SETRANGE:
            // Both limits are unsigned 16-bit halves of lParam. Changing the range moves neither
            // position nor thumb, so the position has to be set again afterwards for the thumb to
            // match.
            r->minimum = LOWORD(static_cast<uintptr_t>(lParam));
            r->maximum = HIWORD(static_cast<uintptr_t>(lParam));
            Trace("TBM_SETRANGE: min:%ld, max:%ld", r->minimum, r->maximum);
            return 0;
        case TBM_SETRANGEMIN:
            r->minimum = static_cast<LONG>(lParam);
            Trace("TBM_SETRANGEMIN: min:%ld, max:%ld", r->minimum, r->maximum);
            return 0;
        case TBM_SETRANGEMAX:
            r->maximum = static_cast<LONG>(lParam);
            Trace("TBM_SETRANGEMAX: min:%ld, max:%ld", r->minimum, r->maximum);
            return 0;
        case TBM_GETPOS: return r->position;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (dc && ps.fErase) DrawTrack(m, r, hwnd, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        // Returning 0 reports the background as not erased, which leaves fErase set for WM_PAINT
        // to draw the track.
        case WM_ERASEBKGND: return 0;
        case WM_DRAWITEM: {
            auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
            if (di && di->CtlID == r->id) {
                // This flag is what turns dragging on and off: it follows the button's selected
                // state at each redraw.
                r->state = (di->itemState & ODS_SELECTED) ? 1 : 0;
                // The track is restored before the thumb is drawn, which wipes the thumb's image
                // from the place it has left.
                DrawTrack(m, r, hwnd, nullptr);
                m->DrawControl(r->id, FALSE, r->state ? TRUE : FALSE, (di->itemState & ODS_DISABLED) ? TRUE : FALSE,
                               FALSE);
                return TRUE;
            }
            break;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == r->id) Notify(r, horizontal, hwnd, TB_ENDTRACK);
            break;
    }
    // While the thumb is held, it follows the cursor.
    if (r->state) {
        SliderGeometry g = Geometry(r, horizontal);
        POINT p{};
        GetCursorPos(&p);
        ScreenToClient(hwnd, &p);
        LONG length = horizontal ? r->width : r->height;
        LONG at = horizontal ? p.x : p.y;
        // Here the coordinate is the thumb's centre. With a track of 200 and a thumb of 20, a
        // cursor at 250 becomes 190, so the thumb starts at 180 and the value is the maximum. If
        // the thumb is longer than the track, the outer max wins and the thumb stays at 0.
        at = std::max(g.half, std::min(at, length - g.half));
        r->position = PixelToValue(at, g.half, g.travel, r->minimum, r->maximum);
        MoveThumb(r, horizontal, at - g.half);
        Notify(r, horizontal, hwnd, TB_THUMBTRACK);
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

LONG ValueToPixel(LONG value, LONG minimum, LONG maximum, LONG travel) {
    // An empty range would divide by zero: everything sits at the start.
    if (maximum <= minimum) return 0;
    value = std::clamp(value, minimum, maximum);
    // The 64-bit product cannot overflow, and the division drops the fraction: value 33 in 0..100
    // with travel 180 gives pixel 59.
    return static_cast<LONG>(static_cast<int64_t>(travel) * (static_cast<int64_t>(value) - minimum) /
                             (static_cast<int64_t>(maximum) - minimum));
}

LONG PixelToValue(LONG pixel, LONG half, LONG travel, LONG minimum, LONG maximum) {
    // A thumb as long as the track leaves no travel to divide by.
    if (travel <= 0) return minimum;
    // Pixel is the thumb's centre, so half is taken off first. The final cast truncates, so a
    // round trip can lose a step: an offset of 59 in a travel of 180 is 32.8 and comes back as 32,
    // not 33. The result is not limited to the range; the caller limits the pixel instead.
    double v = static_cast<double>(pixel - half) / travel * (static_cast<double>(maximum) - minimum) + minimum;
    // Converting a double outside the LONG range is undefined, so it is limited before the cast.
    v = std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX));
    return static_cast<LONG>(v);
}

LRESULT HProgressWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (KeepCreator(hwnd, msg, lParam)) return 0;
    SkinManager* m = ManagerOf(hwnd);
    SkinControl* r = m ? m->FindByWindow(hwnd) : nullptr;
    if (!r) return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
        case PBM_SETPOS: {
            r->position = static_cast<LONG>(wParam);
            // Drawn at once instead of invalidated, so the bar advances even while its thread is
            // too busy to handle paint messages.
            if (HDC dc = GetDC(hwnd)) {
                DrawProgress(m, r, dc);
                ReleaseDC(hwnd, dc);
            }
            return 0;
        }
        case PBM_SETRANGE32:
            // Nothing is redrawn here; a new range shows with the next PBM_SETPOS or erasing
            // paint.
            r->minimum = static_cast<LONG>(wParam);
            r->maximum = static_cast<LONG>(lParam);
            return 0;
        case PBM_GETPOS: return r->position;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (dc && ps.fErase) DrawProgress(m, r, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND: return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

LRESULT HSliderWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return SliderProc(true, hwnd, msg, wParam, lParam);
}

LRESULT VSliderWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return SliderProc(false, hwnd, msg, wParam, lParam);
}

// ---------------------------------------------------------------- creation

HWND SkinManager::CreateProgress(int x, int y, HWND parent, DWORD id, DWORD background, DWORD fill, DWORD, DWORD,
                                 LONG minimum, LONG maximum) {
    LONG w = 0, h = 0;
    // The background bitmap sets the control's size, so without it no window is made.
    if (!skin::BitmapSize(instance, background, &w, &h)) return nullptr;
    HWND hwnd = CreateWindowExA(0, "HProgress", "", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, x, y, w, h, parent,
                                reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), instance, this);
    if (!hwnd) return nullptr;
    // The bar is both window and host in its record, which lets its procedure find the record by
    // its own handle.
    SkinControl r = skin::ControlRecord(this, "HProgress", hwnd, hwnd, parent, WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, x,
                                        y, w, h, background, id, SKIN_PROGRESS);
    r.normal = background;
    r.pressed = fill;
    r.disabled = background;
    r.hot = background;
    r.minimum = minimum;
    r.maximum = maximum;
    if (!AddControl(r)) return nullptr;
    return hwnd;
}

HWND SkinManager::CreateHSlider(int x, int y, HWND parent, DWORD thumbId, DWORD sliderId, DWORD track, DWORD normal,
                                DWORD pressed, DWORD disabled, DWORD hot, LONG minimum, LONG maximum) {
    return CreateSlider(true, x, y, parent, thumbId, sliderId, track, normal, pressed, disabled, hot, minimum,
                        maximum);
}

HWND SkinManager::CreateVSlider(int x, int y, HWND parent, DWORD thumbId, DWORD sliderId, DWORD track, DWORD normal,
                                DWORD pressed, DWORD disabled, DWORD hot, LONG minimum, LONG maximum) {
    return CreateSlider(false, x, y, parent, thumbId, sliderId, track, normal, pressed, disabled, hot, minimum,
                        maximum);
}

HWND SkinManager::CreateSlider(bool horizontal, int x, int y, HWND parent, DWORD thumbId, DWORD sliderId, DWORD track,
                               DWORD normal, DWORD pressed, DWORD disabled, DWORD hot, LONG minimum, LONG maximum) {
    LONG tw = 0, th = 0, bw = 0, bh = 0;
    // The track bitmap sizes the slider and the normal face sizes the thumb; both are checked
    // before any window exists.
    if (!skin::BitmapSize(instance, track, &tw, &th) || !skin::BitmapSize(instance, normal, &bw, &bh)) return nullptr;
    const char* cls = horizontal ? "HSlider" : "VSlider";
    // Clipping children keeps a track repaint from painting over the thumb.
    const DWORD sliderStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN;
    HWND slider = CreateWindowExA(0, cls, "", sliderStyle, x, y, tw, th, parent,
                                  reinterpret_cast<HMENU>(static_cast<uintptr_t>(sliderId)), instance, this);
    if (!slider) return nullptr;
    const DWORD thumbStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW | BS_BITMAP;
    HWND thumb = CreateWindowExA(0, "button", "", thumbStyle, 0, 0, bw, bh, slider,
                                 reinterpret_cast<HMENU>(static_cast<uintptr_t>(thumbId)), instance, nullptr);
    if (!thumb) {
        // A slider without its thumb is of no use, so it is taken down again.
        DestroyWindow(slider);
        return nullptr;
    }
    // The host is the slider, the handle SliderProc searches with, while the identifier is the
    // thumb's, which WM_DRAWITEM and WM_COMMAND carry.
    SkinControl r =
        skin::ControlRecord(this, cls, thumb, slider, parent, sliderStyle, x, y, tw, th, track, thumbId, SKIN_SLIDERTHUMB);
    r.normal = normal;
    r.pressed = pressed;
    r.disabled = disabled;
    r.hot = hot;
    r.minimum = minimum;
    r.maximum = maximum;
    if (!AddControl(r)) return nullptr;
    // The thumb is a plain button that never passes through KeepCreator, so its manager is stored
    // by hand.
    SetWindowLongPtrA(thumb, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Callers get the thumb, but the TBM_ messages are answered by its parent, the slider window.
    return thumb;
}
