// Device contexts, surfaces, bitmaps, brushes, pens, regions and the primitives drawn on them.
#include "platform/ui/gdi.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/ui/gdi_internal.h"
#include "platform/ui/internal.h"
#include "platform/win32/windows.h"

namespace ui::detail {

// Emulates GDI drawing in memory: DCs draw into 32-bit surfaces that belong to a top-level window,
// a bitmap or a one-pixel scratch area. Handles are keys into maps guarded by one non-recursive
// mutex, so code that holds it must not call Lookup, LookupDC, AddObject or AddDC. GetDC picks the
// surface, origin and clip for a window; the primitives resolve handles, turn colours into pixels
// and draw through Blend or Fill, which apply the clipping. Releasing a window DC tells the
// backend that its window changed. SurfacePixels reads the result back, and SaveWindowPng writes
// it out as a PNG.
std::mutex& GdiLock() {
    static std::mutex m;
    return m;
}

namespace {

// Owns brushes, pens, fonts, bitmaps and regions by handle. Read and change it only with GdiLock
// held; erasing an entry drops the map's reference, while code that got the object from Lookup
// keeps it alive.
std::map<void*, std::shared_ptr<GdiObject>>& Objects() {
    static std::map<void*, std::shared_ptr<GdiObject>> o;
    return o;
}
// Keyed by top-level window: child windows have no entry and draw into their ancestor's surface at
// an offset.
std::map<HWND, std::shared_ptr<Surface>>& WindowSurfaces() {
    static std::map<HWND, std::shared_ptr<Surface>> s;
    return s;
}
std::map<HDC, std::shared_ptr<DC>>& DCs() {
    static std::map<HDC, std::shared_ptr<DC>> d;
    return d;
}
std::map<int, std::shared_ptr<Surface>>& BitmapResources() {
    static std::map<int, std::shared_ptr<Surface>> b;
    return b;
}
// Shared by objects and DCs and changed only under GdiLock, so the two kinds of handle cannot
// collide. The first handle is 0x200008, far above the small values 1 to 31 that BrushColor reads
// as system colours.
uintptr_t g_nextGdi = 0x200000;

void* NewHandle() {
    g_nextGdi += 8;
    return reinterpret_cast<void*>(g_nextGdi);
}

}  // namespace

// COLORREF keeps red in the low byte, a surface pixel keeps blue there, and alpha is set to
// opaque. RGB(0x11, 0x22, 0x33) is 0x00332211 as a COLORREF and becomes 0xFF112233.
uint32_t ToPixel(COLORREF c) { return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
COLORREF ToColor(uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

// Takes GdiLock itself, so the caller must not hold it. The handle is stored in the object as well
// as used as its key.
void* AddObject(std::shared_ptr<GdiObject> o) {
    std::lock_guard<std::mutex> g(GdiLock());
    void* h = NewHandle();
    o->handle = h;
    Objects()[h] = std::move(o);
    return h;
}

// Returns a shared reference, so the object outlives a DeleteObject on another thread for as long
// as the caller uses it. A null or unknown handle gives nullptr. The lock covers the search only,
// not later use of the object's fields.
std::shared_ptr<GdiObject> Lookup(void* h) {
    std::lock_guard<std::mutex> g(GdiLock());
    auto it = Objects().find(h);
    return it == Objects().end() ? nullptr : it->second;
}

std::shared_ptr<DC> LookupDC(HDC h) {
    std::lock_guard<std::mutex> g(GdiLock());
    auto it = DCs().find(h);
    return it == DCs().end() ? nullptr : it->second;
}

namespace {

// Whether the pixel (x, y) inside the shape's rectangle is inside its rounded corners.
bool InsideCorners(const Region::Shape& s, int x, int y) {
    const RECT& r = s.r;
    // A zero diameter means square corners; returning here also keeps the divisions below from
    // dividing by zero.
    if (s.ew <= 0 || s.eh <= 0) return true;
    double rx = s.ew / 2.0, ry = s.eh / 2.0;
    double cx = x + 0.5, cy = y + 0.5;
    double ex = cx < r.left + rx ? r.left + rx : (cx > r.right - rx ? r.right - rx : cx);
    double ey = cy < r.top + ry ? r.top + ry : (cy > r.bottom - ry ? r.bottom - ry : cy);
    double dx = (cx - ex) / rx, dy = (cy - ey) / ry;
    return dx * dx + dy * dy <= 1.0;
}

}  // namespace

// A region is the union of its shapes, so the first shape that holds the point decides. Right and
// bottom edges are exclusive, and a region without shapes contains nothing.
bool Region::Contains(int x, int y) const {
    for (const Shape& s : shapes) {
        const RECT& r = s.r;
        if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) continue;
        if (InsideCorners(s, x, y)) return true;
    }
    return false;
}

// Gives the same answer as Contains for every pixel of the area at once, one byte each, row by row
// from the area's top left corner. Fill and SurfacePixels use it to avoid a shape search per
// pixel. An empty or inverted area gives an empty vector.
std::vector<uint8_t> Region::Mask(const RECT& area) const {
    const int w = std::max<int>(0, area.right - area.left), h = std::max<int>(0, area.bottom - area.top);
    std::vector<uint8_t> mask(static_cast<size_t>(w) * h, 0);
    for (const Shape& s : shapes) {
        RECT r;
        // From here on r is the part of the shape inside the area, which keeps the row writes
        // within the mask; the curve itself is still computed from the uncut s.r.
        if (!IntersectRect(&r, &s.r, &area)) continue;
        for (int y = r.top; y < r.bottom; ++y) {
            uint8_t* row = mask.data() + static_cast<size_t>(y - area.top) * w;
            if (s.ew <= 0 || s.eh <= 0) {
                memset(row + (r.left - area.left), 1, static_cast<size_t>(r.right - r.left));
                continue;
            }
            // Only the corners' pixels need the ellipse: the rows between them, and the columns between them
            // on every row, are inside.
            const double rx = s.ew / 2.0, ry = s.eh / 2.0, cy = y + 0.5;
            if (cy >= s.r.top + ry && cy <= s.r.bottom - ry) {
                memset(row + (r.left - area.left), 1, static_cast<size_t>(r.right - r.left));
                continue;
            }
            // Columns whose centres lie between the corner centres need no ellipse test. For a
            // shape from 0 to 10 with rx = 2, from is ceil(1.5) = 2 and to is floor(7.5) + 1 = 8,
            // so columns 2 to 7 are set at once and 0, 1, 8 and 9 are tested. The clamps keep from
            // <= to within r even when the radius exceeds half the width.
            const int from = std::clamp(static_cast<int>(std::ceil(s.r.left + rx - 0.5)), r.left, r.right);
            const int to = std::clamp(static_cast<int>(std::floor(s.r.right - rx - 0.5)) + 1, from, r.right);
            memset(row + (from - area.left), 1, static_cast<size_t>(to - from));
            for (int x = r.left; x < from; ++x)
                if (!row[x - area.left] && InsideCorners(s, x, y)) row[x - area.left] = 1;
            for (int x = to; x < r.right; ++x)
                if (!row[x - area.left] && InsideCorners(s, x, y)) row[x - area.left] = 1;
        }
    }
    return mask;
}

RECT Region::Box() const {
    // Starting from an empty rectangle works because UnionRect ignores empty operands; the origin
    // is not drawn into the box.
    RECT b{0, 0, 0, 0};
    for (const Shape& s : shapes) UnionRect(&b, &b, &s.r);
    return b;
}

// Returns the window's surface, making it on first use and again whenever the window's size
// differs. DCs opened earlier hold their own reference, so the replaced surface stays alive until
// they let go of it. Must be called without GdiLock.
std::shared_ptr<Surface> WindowSurface(HWND top) {
    auto w = Get(top);
    if (!w) return nullptr;
    // At least one pixel each way, so a window with an empty rectangle still has a surface with
    // storage.
    int cx = std::max<int>(1, w->rect.right - w->rect.left), cy = std::max<int>(1, w->rect.bottom - w->rect.top);
    std::lock_guard<std::mutex> g(GdiLock());
    auto& s = WindowSurfaces()[top];
    if (!s || s->width != cx || s->height != cy) {
        auto n = std::make_shared<Surface>(cx, cy);
        if (s) {  // keep what was drawn where it still fits
            // Rows are copied one by one because the two widths differ. Shrinking from 100 to 60
            // columns copies 60 pixels, 240 bytes, per row, while each source row still starts 100
            // pixels after the last.
            for (int y = 0; y < std::min(cy, s->height); ++y)
                memcpy(&n->px[static_cast<size_t>(y) * cx], &s->px[static_cast<size_t>(y) * s->width],
                       static_cast<size_t>(std::min(cx, s->width)) * 4);
        }
        s = n;
    }
    return s;
}

// Does not lock: the caller must hold GdiLock, as GdiFlush does. A window appears once for each DC
// open on it, and DCs without a window are left out.
std::vector<HWND> OpenWindowDCs() {
    std::vector<HWND> out;
    for (auto& [h, dc] : DCs())
        if (dc->hwnd) out.push_back(dc->hwnd);
    return out;
}

// Drops only the map's reference; a DC still open on the window keeps the surface until it is
// released.
void WindowDestroyed(HWND hwnd) {
    std::lock_guard<std::mutex> g(GdiLock());
    WindowSurfaces().erase(hwnd);
}

DWORD SysColor(int index) {
    switch (index) {
        case COLOR_WINDOW: return RGB(255, 255, 255);
        case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
        case COLOR_HIGHLIGHT: return RGB(51, 153, 255);
        case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
        case COLOR_BTNFACE: return RGB(240, 240, 240);
        case COLOR_BTNSHADOW: return RGB(160, 160, 160);
        case COLOR_GRAYTEXT: return RGB(109, 109, 109);
        case COLOR_BTNTEXT: return RGB(0, 0, 0);
        case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
        case COLOR_3DDKSHADOW: return RGB(105, 105, 105);
        case COLOR_INFOTEXT: return RGB(0, 0, 0);
        case COLOR_INFOBK: return RGB(255, 255, 225);
    }
    // Indexes without a case come out black instead of failing, so callers get no sign that the
    // index was unknown.
    return RGB(0, 0, 0);
}

// A class brush may be a system colour index plus one, as the platform allows.
bool BrushColor(HBRUSH brush, COLORREF* color) {
    // Small values are indexes, not handles: COLOR_WINDOW + 1 is 6 and yields SysColor(5), white.
    // The plus one leaves 0 free to mean no brush.
    uintptr_t v = reinterpret_cast<uintptr_t>(brush);
    if (v > 0 && v <= 31) {
        *color = SysColor(static_cast<int>(v - 1));
        return true;
    }
    auto o = Lookup(brush);
    // False for a missing handle, another kind of object or the null brush, with *color left as it
    // was. Callers must check the result or set the colour beforehand.
    if (!o || o->type != OBJ_BRUSH || o->nullObject) return false;
    *color = o->color;
    return true;
}

void EraseWithClassBrush(HWND hwnd, HDC dc) {
    auto w = Get(hwnd);
    if (!w) return;
    HBRUSH b = w->cls->background;
    // A dialog whose class names no brush is erased in the button face colour; another window
    // without a brush is left as it is.
    if (w->isDialog && !b) b = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    if (!b || !dc) return;
    RECT r;
    GetClientRect(hwnd, &r);
    FillRect(dc, &r, b);
}

// ---------------------------------------------------------------- pixel access through a DC

void DC::Blend(int x, int y, uint32_t color, int alpha) {
    x += origin.x;
    y += origin.y;
    if (!surface || x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) return;
    if (x < 0 || y < 0 || x >= surface->width || y >= surface->height) return;
    // The clip rectangle is in surface coordinates but the region is in the DC's own, hence the
    // origin is taken off again.
    if (clipRegion && !clipRegion->Contains(x - origin.x, y - origin.y)) return;
    uint32_t& d = surface->px[static_cast<size_t>(y) * surface->width + x];
    if (alpha >= 255) {
        d = color | 0xFF000000u;
        return;
    }
    if (alpha <= 0) return;
    uint32_t out = 0xFF000000u;
    for (int sh = 0; sh < 24; sh += 8) {
        int s = (color >> sh) & 0xFF, t = (d >> sh) & 0xFF;
        // Weighted mean per channel, with 127 added to round to nearest. Source 200 over 100 at
        // alpha 128 gives (25600 + 12700 + 127) / 255 = 150.
        out |= static_cast<uint32_t>((s * alpha + t * (255 - alpha) + 127) / 255) << sh;
    }
    d = out;
}

// Checks the surface's bounds but not the clip, so pixels that may not be drawn can still be read.
// Outside the surface it returns all ones, which is also an opaque white pixel.
uint32_t DC::Read(int x, int y) const {
    x += origin.x;
    y += origin.y;
    if (!surface || x < 0 || y < 0 || x >= surface->width || y >= surface->height) return 0xFFFFFFFFu;
    return surface->px[static_cast<size_t>(y) * surface->width + x];
}

// Clips the whole rectangle once and then writes rows directly, which spares the checks Blend
// makes for each pixel. The colour is written opaque.
void DC::Fill(RECT r, uint32_t color) {
    OffsetRect(&r, origin.x, origin.y);
    RECT c = clip;
    if (surface) {
        RECT s{0, 0, surface->width, surface->height};
        IntersectRect(&c, &c, &s);
    }
    // IntersectRect returns FALSE for an empty result, so empty, inverted and fully clipped
    // rectangles stop here. The loops below can then index the surface without checks.
    if (!surface || !IntersectRect(&r, &r, &c)) return;
    std::vector<uint8_t> inside;
    if (clipRegion) {
        // The mask is asked for in the DC's coordinates, where the region lives, but has the same
        // size as r, so row and column offsets from r index it directly.
        RECT area = r;
        OffsetRect(&area, -origin.x, -origin.y);
        inside = clipRegion->Mask(area);
    }
    const int w = r.right - r.left;
    for (int y = r.top; y < r.bottom; ++y) {
        uint32_t* row = &surface->px[static_cast<size_t>(y) * surface->width];
        const uint8_t* in = inside.empty() ? nullptr : inside.data() + static_cast<size_t>(y - r.top) * w;
        for (int x = r.left; x < r.right; ++x)
            if (!in || in[x - r.left]) row[x] = color | 0xFF000000u;
    }
}

namespace {

HDC AddDC(std::shared_ptr<DC> dc) {
    std::lock_guard<std::mutex> g(GdiLock());
    HDC h = reinterpret_cast<HDC>(NewHandle());
    dc->handle = h;
    DCs()[h] = std::move(dc);
    return h;
}

// The clip of a window inside its top-level surface: its own rectangle cut by every ancestor's.
RECT WindowClip(HWND hwnd) {
    POINT o = OffsetInTop(hwnd);
    RECT r;
    GetClientRect(hwnd, &r);
    OffsetRect(&r, o.x, o.y);
    auto w = Get(hwnd);
    // Climbs until a window without WS_CHILD, so a child reaching past any of its ancestors is cut
    // there. All rectangles are first moved to the top-level window's coordinates, because only
    // there can they be intersected.
    while (w && (w->style & WS_CHILD)) {
        auto p = Get(w->parent);
        if (!p) break;
        RECT pr;
        GetClientRect(p->handle, &pr);
        POINT po = OffsetInTop(p->handle);
        OffsetRect(&pr, po.x, po.y);
        IntersectRect(&r, &r, &pr);
        w = p;
    }
    return r;
}

// Sets only the drawing tools; the caller must add a surface and a matching clip. GetStockObject
// may add an object under GdiLock, so that lock must not be held here.
std::shared_ptr<DC> MakeDefaultDC() {
    auto dc = std::make_shared<DC>();
    dc->brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    dc->pen = static_cast<HPEN>(GetStockObject(BLACK_PEN));
    dc->font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    return dc;
}

}  // namespace
}  // namespace ui::detail

using namespace ui::detail;

HDC GetDC(HWND hwnd) {
    return ui::detail::Answer<HDC>(nullptr, [&]() -> HDC {
        if (!hwnd) {
            auto dc = MakeDefaultDC();  // the screen: a small scratch surface for measuring text
            dc->surface = std::make_shared<Surface>(1, 1);
            dc->clip = RECT{0, 0, 1, 1};
            return AddDC(dc);
        }
        // An unknown window gives no DC, and nothing is registered that would need releasing.
        if (!Get(hwnd)) return nullptr;
        auto dc = MakeDefaultDC();
        HWND top = TopLevel(hwnd);
        // The DC shares the top-level window's surface, so the origin and clip set next are what
        // place a child's drawing and keep it inside the child.
        dc->surface = WindowSurface(top);
        dc->origin = OffsetInTop(hwnd);
        dc->clip = WindowClip(hwnd);
        dc->hwnd = hwnd;
        // The window's font; asked of the window only on its own thread, so that drawing from another
        // thread never waits for the window's message loop.
        auto w = Get(hwnd);
        HFONT f = w->thread == GetCurrentThreadId() ? reinterpret_cast<HFONT>(SendMessageA(hwnd, WM_GETFONT, 0, 0))
                                                    : w->font;
        if (f) dc->font = f;
        return AddDC(dc);
    });
}

// Gives a DC with the same surface, origin and clip as GetDC does.
HDC GetWindowDC(HWND hwnd) { return ui::detail::Answer<HDC>(nullptr, [&]() -> HDC { return GetDC(hwnd); }); }

int ReleaseDC(HWND, HDC dc) {
    HWND drawn = nullptr;
    {
        std::lock_guard<std::mutex> g(GdiLock());
        auto it = DCs().find(dc);
        // Memory DCs are refused and stay open; they end through DeleteDC.
        if (it == DCs().end() || it->second->memory) return 0;
        drawn = it->second->hwnd;
        DCs().erase(it);
    }
    // What was drawn outside painting is shown too.
    if (auto f = GetBackend().windowChanged)
        if (HWND top = drawn ? TopLevel(drawn) : nullptr) f(top);
    return 1;
}

// Order matters: take over and clear the pending area, mark the children, open the DC, then send
// the erase message, which needs that DC. Each DC from here is to be closed by EndPaint.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    return ui::detail::Answer<HDC>(nullptr, [&]() -> HDC {
        auto w = Get(hwnd);
        if (!w || !ps) return nullptr;
        memset(ps, 0, sizeof *ps);
        ps->rcPaint = w->invalid ? w->invalidRect : RECT{0, 0, 0, 0};
        bool erase = w->erase;
        // Cleared before the erase message and the program's drawing, so that an invalidation made
        // meanwhile is kept for the next paint and not wiped at the end.
        w->invalid = false;
        w->erase = false;
        // Children lie over their parent, whose painting does not leave them out: those in the painted area
        // paint again after it (one painted while its parent still waited to paint would be covered).
        for (HWND c : std::vector<HWND>(w->children)) {
            auto cw = Get(c);
            RECT x;
            if (cw && (cw->style & WS_VISIBLE) && IntersectRect(&x, &cw->rect, &ps->rcPaint)) InvalidateRect(c, nullptr, TRUE);
        }
        HDC dc = GetDC(hwnd);
        ps->hdc = dc;
        // fErase stays set when nobody erased the background.
        if (erase) ps->fErase = SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
        return dc;
    });
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    return ui::detail::Answer<BOOL>(FALSE, [&]() -> BOOL {
        if (!ps) return FALSE;
        ReleaseDC(hwnd, ps->hdc);  // reports the change to the display
        return TRUE;
    });
}

HDC CreateCompatibleDC(HDC) {
    return ui::detail::Answer<HDC>(nullptr, [&]() -> HDC {
        auto dc = MakeDefaultDC();
        // Marks the DC as one that accepts bitmaps in SelectObject and that ReleaseDC refuses.
        dc->memory = true;
        // A new memory DC holds a one-pixel bitmap until the program selects its own.
        dc->surface = std::make_shared<Surface>(1, 1);
        dc->clip = RECT{0, 0, 1, 1};
        return AddDC(dc);
    });
}

BOOL DeleteDC(HDC dc) {
    return ui::detail::Answer<BOOL>(FALSE, [&]() -> BOOL {
        std::lock_guard<std::mutex> g(GdiLock());
        auto it = DCs().find(dc);
        if (it == DCs().end()) return FALSE;
        if (it->second->bitmap) {
            // Clearing the mark lets the bitmap be deleted or selected into another DC. The map is
            // searched directly because Lookup would take the lock already held here.
            auto b = Objects().find(it->second->bitmap);
            if (b != Objects().end()) b->second->selectedIn = nullptr;
        }
        DCs().erase(it);
        return TRUE;
    });
}

// Returns the depth of the stack after the push, so the first save yields 1; RestoreDC takes that
// number back. The origin is not saved, as nothing changes it once GetDC has set it.
int SaveDC(HDC h) {
    return ui::detail::Answer<int>(0, [&]() -> int {
        auto dc = LookupDC(h);
        if (!dc) return 0;
        DC::Saved s{dc->brush, dc->pen, dc->font, dc->bitmap, dc->surface, dc->clip, dc->clipRegion, dc->textColor,
                    dc->bkColor, dc->bkMode, dc->pos};
        dc->saved.push_back(s);
        return static_cast<int>(dc->saved.size());
    });
}

BOOL RestoreDC(HDC h, int saved) {
    return ui::detail::Answer<BOOL>(FALSE, [&]() -> BOOL {
        auto dc = LookupDC(h);
        if (!dc || dc->saved.empty()) return FALSE;
        size_t n = dc->saved.size();
        // Negative counts back from the newest state, positive names a state from 1. With three
        // saved, -1 gives index 2, 1 gives index 0, and -5 is limited to 3 and also gives index 0.
        size_t index = saved < 0 ? n - static_cast<size_t>(std::min<int>(-saved, static_cast<int>(n)))
                                 : static_cast<size_t>(saved - 1);
        // For saved == 0 the index has wrapped round to a huge value; it names no state and is
        // refused.
        if (saved == 0 || index >= n) return FALSE;
        const DC::Saved& s = dc->saved[index];
        dc->brush = s.brush;
        dc->pen = s.pen;
        dc->font = s.font;
        dc->bitmap = s.bitmap;
        dc->surface = s.surface;
        dc->clip = s.clip;
        dc->clipRegion = s.clipRegion;
        dc->textColor = s.textColor;
        dc->bkColor = s.bkColor;
        dc->bkMode = s.bkMode;
        dc->pos = s.pos;
        // Drops the restored state and those saved after it. This must come last, because s refers
        // to an element of the vector being cut.
        dc->saved.resize(index);
        return TRUE;
    });
}

// Returns what was selected before, so that the program can put it back. Brushes, pens and fonts
// are merely remembered by handle; bitmaps also switch the surface and are marked as in use. A
// region or unknown handle yields nullptr.
HGDIOBJ SelectObject(HDC h, HGDIOBJ object) {
    return ui::detail::Answer<HGDIOBJ>(nullptr, [&]() -> HGDIOBJ {
        auto dc = LookupDC(h);
        auto o = Lookup(object);
        if (!dc || !o) return nullptr;
        switch (o->type) {
            // The swap leaves the previous handle in object, which is then the return value.
            case OBJ_BRUSH: std::swap(object, *reinterpret_cast<HGDIOBJ*>(&dc->brush)); return object;
            case OBJ_PEN: std::swap(object, *reinterpret_cast<HGDIOBJ*>(&dc->pen)); return object;
            case OBJ_FONT: std::swap(object, *reinterpret_cast<HGDIOBJ*>(&dc->font)); return object;
            case OBJ_BITMAP: {
                if (!dc->memory) return nullptr;
                // Fetched before GdiLock is taken: the first request for it calls AddObject, which
                // locks the same mutex and would deadlock further down.
                HGDIOBJ defaultBitmap = GetStockObject(-1);
                std::lock_guard<std::mutex> g(GdiLock());
                if (o->selectedIn && o->selectedIn != h) return nullptr;  // one DC at a time
                HGDIOBJ old = dc->bitmap;
                if (old) {
                    auto ob = Objects().find(old);
                    // The old mark is cleared before the new one is set, so selecting the bitmap
                    // that is already selected leaves it marked as in use.
                    if (ob != Objects().end()) ob->second->selectedIn = nullptr;
                }
                o->selectedIn = h;
                dc->bitmap = static_cast<HBITMAP>(object);
                dc->surface = o->surface;
                // The clip becomes the whole new bitmap, which undoes any IntersectClipRect made
                // before; the clip region stays in force.
                dc->clip = RECT{0, 0, o->surface->width, o->surface->height};
                if (!old) {
                    // The original one-pixel bitmap: a stock object the program may select back.
                    old = defaultBitmap;
                }
                return old;
            }
            // Putting the default bitmap back releases the program's own, so DeleteObject accepts
            // it again. The DC gets a fresh one-pixel surface, not an earlier one.
            case OBJ_DEFAULTBITMAP: {
                std::lock_guard<std::mutex> g(GdiLock());
                HGDIOBJ old = dc->bitmap;
                if (old) {
                    auto ob = Objects().find(old);
                    if (ob != Objects().end()) ob->second->selectedIn = nullptr;
                }
                dc->bitmap = nullptr;
                dc->surface = std::make_shared<Surface>(1, 1);
                dc->clip = RECT{0, 0, 1, 1};
                return old;
            }
        }
        return nullptr;
    });
}

// Stock objects and bitmaps in use are refused. A pen or brush may be deleted while selected: the
// DC then holds a handle that Lookup no longer finds, and shapes are drawn without that outline or
// fill.
BOOL DeleteObject(HGDIOBJ object) {
    return ui::detail::Answer<BOOL>(FALSE, [&]() -> BOOL {
        std::lock_guard<std::mutex> g(GdiLock());
        auto it = Objects().find(object);
        if (it == Objects().end() || it->second->stock) return FALSE;
        if (it->second->selectedIn) return FALSE;  // a bitmap still selected into a DC
        Objects().erase(it);
        return TRUE;
    });
}

HGDIOBJ GetStockObject(int index) {
    static std::map<int, HGDIOBJ> stock;
    static std::mutex m;
    // Held while AddObject takes GdiLock, so the order is this mutex first and GdiLock second.
    // Calling in here with GdiLock held would risk a deadlock.
    std::lock_guard<std::mutex> g(m);
    auto& h = stock[index];
    // Each stock object is made once and its handle reused. An unknown index leaves a null entry,
    // so it is tried again and fails again on the next call.
    if (h) return h;
    auto o = std::make_shared<GdiObject>();
    o->stock = true;
    switch (index) {
        case WHITE_BRUSH: o->type = OBJ_BRUSH; o->color = RGB(255, 255, 255); break;
        case LTGRAY_BRUSH: o->type = OBJ_BRUSH; o->color = RGB(192, 192, 192); break;
        case GRAY_BRUSH: o->type = OBJ_BRUSH; o->color = RGB(128, 128, 128); break;
        case DKGRAY_BRUSH: o->type = OBJ_BRUSH; o->color = RGB(64, 64, 64); break;
        case BLACK_BRUSH: o->type = OBJ_BRUSH; o->color = RGB(0, 0, 0); break;
        case NULL_BRUSH: o->type = OBJ_BRUSH; o->nullObject = true; break;
        case WHITE_PEN: o->type = OBJ_PEN; o->color = RGB(255, 255, 255); o->width = 1; break;
        case BLACK_PEN: o->type = OBJ_PEN; o->color = RGB(0, 0, 0); o->width = 1; break;
        case NULL_PEN: o->type = OBJ_PEN; o->nullObject = true; break;
        case ANSI_VAR_FONT:
        case SYSTEM_FONT:
        case DEFAULT_GUI_FONT:
            o->type = OBJ_FONT;
            memset(&o->font, 0, sizeof o->font);
            // A negative height asks for the character height and not the cell height, as the
            // platform defines it.
            o->font.lfHeight = -11;
            o->font.lfWeight = index == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
            strcpy(o->font.lfFaceName, "MS Shell Dlg");
            break;
        case -1: o->type = OBJ_DEFAULTBITMAP; break;
        default: return nullptr;
    }
    h = AddObject(o);
    return h;
}

HGDIOBJ GetCurrentObject(HDC h, UINT type) {
    auto dc = LookupDC(h);
    if (!dc) return nullptr;
    switch (type) {
        case OBJ_BRUSH: return dc->brush;
        case OBJ_PEN: return dc->pen;
        case OBJ_FONT: return dc->font;
        case OBJ_BITMAP: return dc->bitmap;
    }
    return nullptr;
}

// With no buffer it returns the size needed. A bitmap is all or nothing, whereas a font
// description is cut to the buffer's size and the number of bytes copied is returned.
int GetObjectA(HGDIOBJ object, int size, LPVOID out) {
    auto o = Lookup(object);
    if (!o) return 0;
    if (o->type == OBJ_BITMAP) {
        if (!out) return sizeof(BITMAP);
        if (size < static_cast<int>(sizeof(BITMAP))) return 0;
        // The row length is four bytes per pixel, so a width of 100 reports 400. The bits pointer
        // stays null, which keeps the surface's memory from the program.
        BITMAP b{0, o->surface->width, o->surface->height, o->surface->width * 4, 1, 32, nullptr};
        memcpy(out, &b, sizeof b);
        return sizeof b;
    }
    if (o->type == OBJ_FONT) {
        if (!out) return sizeof(LOGFONTA);
        int n = std::min<int>(size, sizeof(LOGFONTA));
        memcpy(out, &o->font, n);
        return n;
    }
    return 0;
}

// A fixed display: 1280 x 1024 at 96 dots per inch, 32 bits per pixel.
int GetDeviceCaps(HDC, int index) {
    switch (index) {
        case HORZRES: return 1280;
        case VERTRES: return 1024;
        // Millimetres that match the pixels and the density: 1280 / 96 * 25.4 is about 339, and
        // 1024 / 96 * 25.4 is about 271.
        case HORZSIZE: return 339;
        case VERTSIZE: return 271;
        case BITSPIXEL: return 32;
        case PLANES: return 1;
        // The platform reports -1 for displays with more than 8 bits per pixel.
        case NUMCOLORS: return -1;
        case RASTERCAPS: return RC_BITBLT | RC_STRETCHBLT;
        case LOGPIXELSX:
        case LOGPIXELSY: return 96;
    }
    return 0;
}

DWORD GetSysColor(int index) { return SysColor(index); }

HBRUSH GetSysColorBrush(int index) {
    static std::map<int, HBRUSH> brushes;
    static std::mutex m;
    std::lock_guard<std::mutex> g(m);
    auto& b = brushes[index];
    if (!b) {
        auto o = std::make_shared<GdiObject>();
        o->type = OBJ_BRUSH;
        // The brush is shared between callers through the map, so it is marked as stock and
        // DeleteObject leaves it alone.
        o->stock = true;
        o->color = SysColor(index);
        b = static_cast<HBRUSH>(AddObject(o));
    }
    return b;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    return ui::detail::Answer<HBRUSH>(nullptr, [&]() -> HBRUSH {
        auto o = std::make_shared<GdiObject>();
        o->type = OBJ_BRUSH;
        o->color = color & 0xFFFFFF;
        return static_cast<HBRUSH>(AddObject(o));
    });
}

HPEN CreatePen(int style, int width, COLORREF color) {
    return ui::detail::Answer<HPEN>(nullptr, [&]() -> HPEN {
        auto o = std::make_shared<GdiObject>();
        o->type = OBJ_PEN;
        o->color = color & 0xFFFFFF;
        // A pen of width 0 still draws one pixel, as on the platform. The null style is kept as a
        // flag, which makes the shape and line code skip the outline.
        o->width = std::max(1, width);
        o->nullObject = style == PS_NULL;
        return static_cast<HPEN>(AddObject(o));
    });
}

HBITMAP CreateBitmap(int width, int height, UINT, UINT bitsPerPixel, const void* bits) {
    return ui::detail::Answer<HBITMAP>(nullptr, [&]() -> HBITMAP {
        // The size limit bounds one bitmap at 16384 * 16384 * 4 bytes, 1 GiB. A depth of 0 is
        // taken as 32; other depths are refused because surfaces hold 32-bit pixels only.
        if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || (bitsPerPixel != 32 && bitsPerPixel != 0))
            return nullptr;
        auto o = std::make_shared<GdiObject>();
        o->type = OBJ_BITMAP;
        o->surface = std::make_shared<Surface>(width, height);
        if (bits) {
            // Reads width * height * 4 bytes, so the caller's buffer must be at least that long,
            // with rows packed from the top. Alpha is then forced to opaque, since bits from a
            // program often leave it 0.
            memcpy(o->surface->px.data(), bits, o->surface->px.size() * 4);
            for (auto& p : o->surface->px) p |= 0xFF000000u;
        }
        return static_cast<HBITMAP>(AddObject(o));
    });
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
    return ui::detail::Answer<HBITMAP>(nullptr, [&]() -> HBITMAP {
        HBITMAP b = CreateBitmap(width, height, 1, 32, nullptr);
        if (b) {
            auto o = Lookup(b);
            std::fill(o->surface->px.begin(), o->surface->px.end(), 0xFF000000u);
        }
        return b;
    });
}

// A pixel count that does not match the size is ignored without a sign. Registering an id again
// replaces the picture for later loads; bitmaps already loaded are copies and do not change.
void ui::RegisterBitmap(int id, int width, int height, std::vector<uint32_t> pixels) {
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height) return;
    auto s = std::make_shared<Surface>(width, height);
    s->px = std::move(pixels);
    std::lock_guard<std::mutex> g(GdiLock());
    BitmapResources()[id] = s;
}

HBITMAP LoadBitmapA(HINSTANCE, LPCSTR name) {
    return ui::detail::Answer<HBITMAP>(nullptr, [&]() -> HBITMAP {
        if (!IS_INTRESOURCE(name)) return nullptr;
        std::shared_ptr<Surface> src;
        {
            std::lock_guard<std::mutex> g(GdiLock());
            auto it = BitmapResources().find(static_cast<int>(reinterpret_cast<uintptr_t>(name)));
            if (it == BitmapResources().end()) return nullptr;
            // The shared reference keeps the picture alive after the lock goes, and the lock must
            // go because CreateBitmap ends in AddObject. The program gets a copy, so drawing on it
            // leaves the resource unchanged.
            src = it->second;
        }
        return CreateBitmap(src->width, src->height, 1, 32, src->px.data());
    });
}

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int, int, UINT) {
    return ui::detail::Answer<HANDLE>(nullptr, [&]() -> HANDLE {
        if (type == IMAGE_BITMAP) return LoadBitmapA(instance, name);
        if (type == IMAGE_ICON) return LoadIconA(instance, name);
        return nullptr;
    });
}

// ---------------------------------------------------------------- attributes and primitives

COLORREF SetTextColor(HDC h, COLORREF c) {
    auto dc = LookupDC(h);
    if (!dc) return 0xFFFFFFFF;
    // After the swap c holds the previous colour, which is returned so the caller can restore it.
    // The other attribute setters work the same way.
    std::swap(c, dc->textColor);
    return c;
}
COLORREF GetTextColor(HDC h) {
    auto dc = LookupDC(h);
    return dc ? dc->textColor : 0;
}
COLORREF SetBkColor(HDC h, COLORREF c) {
    auto dc = LookupDC(h);
    if (!dc) return 0xFFFFFFFF;
    std::swap(c, dc->bkColor);
    return c;
}
COLORREF GetBkColor(HDC h) {
    auto dc = LookupDC(h);
    return dc ? dc->bkColor : 0;
}
int SetBkMode(HDC h, int mode) {
    auto dc = LookupDC(h);
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    std::swap(mode, dc->bkMode);
    return mode;
}

COLORREF SetPixel(HDC h, int x, int y, COLORREF c) {
    auto dc = LookupDC(h);
    if (!dc) return 0xFFFFFFFF;
    dc->Blend(x, y, ToPixel(c), 255);
    return c & 0xFFFFFF;
}

COLORREF GetPixel(HDC h, int x, int y) {
    auto dc = LookupDC(h);
    if (!dc) return 0xFFFFFFFF;
    uint32_t p = dc->Read(x, y);
    return p == 0xFFFFFFFFu && (x < 0 || y < 0) ? 0xFFFFFFFF : ToColor(p);
}

// The null brush and unknown handles paint nothing and return 0. The brush may also be a system
// colour index plus one.
int FillRect(HDC h, const RECT* rect, HBRUSH brush) {
    return ui::detail::Answer<int>(0, [&]() -> int {
        auto dc = LookupDC(h);
        COLORREF c;
        if (!dc || !rect || !BrushColor(brush, &c)) return 0;
        dc->Fill(*rect, ToPixel(c));
        return 1;
    });
}

int FrameRect(HDC h, const RECT* r, HBRUSH brush) {
    return ui::detail::Answer<int>(0, [&]() -> int {
        auto dc = LookupDC(h);
        COLORREF c;
        if (!dc || !r || !BrushColor(brush, &c) || IsRectEmpty(r)) return 0;
        uint32_t p = ToPixel(c);
        // Four strips one pixel thick, all inside the rectangle. The corners are painted twice,
        // which does not show because Fill writes opaque pixels.
        dc->Fill(RECT{r->left, r->top, r->right, r->top + 1}, p);
        dc->Fill(RECT{r->left, r->bottom - 1, r->right, r->bottom}, p);
        dc->Fill(RECT{r->left, r->top, r->left + 1, r->bottom}, p);
        dc->Fill(RECT{r->right - 1, r->top, r->right, r->bottom}, p);
        return 1;
    });
}

namespace {

// Fills and outlines a shape given by a membership test over its bounding box (rectangles, round
// rectangles and ellipses share it): the pen draws the shape's border `width` pixels deep.
void DrawShape(DC& dc, const RECT& box, int ew, int eh) {
    auto pen = Lookup(dc.pen);
    COLORREF bc;
    bool fill = BrushColor(dc.brush, &bc);
    bool outline = pen && !pen->nullObject;
    int pw = outline ? pen->width : 0;
    Region outer, inner;
    outer.shapes.push_back({box, ew, eh});
    RECT in = box;
    // The inner shape is the outer one drawn in by the pen width, with corner diameters reduced by
    // twice that. For ew = 8 and a pen of 2 the radii are 4 and 2, so the border is 2 deep in the
    // corners too.
    InflateRect(&in, -pw, -pw);
    // A pen wider than half the box turns the inner rectangle inside out; it then contains no
    // pixel and the whole shape takes the pen's colour. Without a pen both shapes are equal and
    // the brush reaches the edge.
    inner.shapes.push_back({in, std::max(0, ew - 2 * pw), std::max(0, eh - 2 * pw)});
    uint32_t penPx = outline ? ToPixel(pen->color) : 0, brushPx = fill ? ToPixel(bc) : 0;
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x) {
            if (!outer.Contains(x, y)) continue;
            if (inner.Contains(x, y)) {
                if (fill) dc.Blend(x, y, brushPx, 255);
            } else if (outline) {
                dc.Blend(x, y, penPx, 255);
            }
        }
}

}  // namespace

BOOL Rectangle(HDC h, int l, int t, int r, int b) {
    return ui::detail::Answer<BOOL>(FALSE, [&]() -> BOOL {
        auto dc = LookupDC(h);
        if (!dc) return FALSE;
        DrawShape(*dc, RECT{l, t, r, b}, 0, 0);
        return TRUE;
    });
}

BOOL RoundRect(HDC h, int l, int t, int r, int b, int w, int e) {
    return ui::detail::Answer<BOOL>(FALSE, [&]() -> BOOL {
        auto dc = LookupDC(h);
        if (!dc) return FALSE;
        DrawShape(*dc, RECT{l, t, r, b}, w, e);
        return TRUE;
    });
}

BOOL Ellipse(HDC h, int l, int t, int r, int b) {
    return ui::detail::Answer<BOOL>(FALSE, [&]() -> BOOL {
        auto dc = LookupDC(h);
        if (!dc) return FALSE;
        // Corner diameters as large as the box make the four corners meet, which turns the rounded
        // rectangle into an ellipse.
        DrawShape(*dc, RECT{l, t, r, b}, r - l, b - t);
        return TRUE;
    });
}

BOOL MoveToEx(HDC h, int x, int y, LPPOINT old) {
    auto dc = LookupDC(h);
    if (!dc) return FALSE;
    if (old) *old = dc->pos;
    dc->pos = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC h, int x, int y) {
    return ui::detail::Answer<BOOL>(FALSE, [&]() -> BOOL {
        auto dc = LookupDC(h);
        if (!dc) return FALSE;
        auto pen = Lookup(dc->pen);
        if (pen && !pen->nullObject) {
            // Bresenham, end point excluded as the platform draws it.
            int x0 = dc->pos.x, y0 = dc->pos.y, dx = std::abs(x - x0), dy = -std::abs(y - y0);
            // The error term decides which axis steps. From (0,0) to (3,1) it starts at 3 - 1 = 2
            // and the loop draws (0,0), (1,0) and (2,1), then stops at (3,1) without drawing it.
            int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1, err = dx + dy;
            uint32_t p = ToPixel(pen->color);
            while (x0 != x || y0 != y) {
                for (int k = 0; k < pen->width; ++k)
                    for (int j = 0; j < pen->width; ++j) dc->Blend(x0 + k, y0 + j, p, 255);
                int e2 = 2 * err;
                if (e2 >= dy) {
                    err += dy;
                    x0 += sx;
                }
                if (e2 <= dx) {
                    err += dx;
                    y0 += sy;
                }
            }
        }
        // The position moves even when the pen draws nothing, so a chain of LineTo calls stays
        // connected.
        dc->pos = POINT{x, y};
        return TRUE;
    });
}

BOOL DrawEdge(HDC h, LPRECT r, UINT edge, UINT) {
    return ui::detail::Answer<BOOL>(FALSE, [&]() -> BOOL {
        auto dc = LookupDC(h);
        if (!dc || !r) return FALSE;
        uint32_t hi = ToPixel(SysColor(COLOR_BTNHIGHLIGHT)), lo = ToPixel(SysColor(COLOR_BTNSHADOW));
        // Either raised bit makes the whole edge raised: light at the top and left, shadow at the
        // bottom and right. Otherwise the two are exchanged.
        bool raised = (edge & (BDR_RAISEDOUTER | BDR_RAISEDINNER)) != 0;
        uint32_t tl = raised ? hi : lo, br = raised ? lo : hi;
        dc->Fill(RECT{r->left, r->top, r->right, r->top + 1}, tl);
        dc->Fill(RECT{r->left, r->top, r->left + 1, r->bottom}, tl);
        // Drawn after the top and left strips, so the bottom left and top right corner pixels take
        // the bottom and right colour.
        dc->Fill(RECT{r->left, r->bottom - 1, r->right, r->bottom}, br);
        dc->Fill(RECT{r->right - 1, r->top, r->right, r->bottom}, br);
        return TRUE;
    });
}

BOOL DrawFocusRect(HDC h, const RECT* r) {
    return ui::detail::Answer<BOOL>(FALSE, [&]() -> BOOL {
        auto dc = LookupDC(h);
        if (!dc || !r) return FALSE;
        // Dotted: every other pixel inverted.
        auto inv = [&](int x, int y) {
            // The choice depends only on the coordinates and the change is an inversion, so
            // drawing the same rectangle again restores what was there.
            if (((x + y) & 1) == 0) dc->Blend(x, y, dc->Read(x, y) ^ 0xFFFFFF, 255);
        };
        for (int x = r->left; x < r->right; ++x) {
            inv(x, r->top);
            inv(x, r->bottom - 1);
        }
        // Leaves out the first and last rows: the loop above has already inverted the corners, and
        // a second inversion would undo them.
        for (int y = r->top + 1; y < r->bottom - 1; ++y) {
            inv(r->left, y);
            inv(r->right - 1, y);
        }
        return TRUE;
    });
}

namespace {

// Works on whole pixels without regard to alpha; ~s, for example, fills the top byte, and
// StretchBlt masks it off. A code without a case copies the source.
uint32_t Rop(DWORD rop, uint32_t s, uint32_t d, uint32_t pat) {
    switch (rop) {
        case SRCCOPY: return s;
        case SRCPAINT: return s | d;
        case SRCAND: return s & d;
        case SRCINVERT: return s ^ d;
        case NOTSRCCOPY: return ~s;
        case PATCOPY: return pat;
        case BLACKNESS: return 0;
        case WHITENESS: return 0xFFFFFF;
    }
    return s;
}

// Must agree with Rop: codes unknown there use the source and so count as needing one here.
bool NeedsSource(DWORD rop) { return rop != PATCOPY && rop != BLACKNESS && rop != WHITENESS; }

}  // namespace

// Scales by picking the nearest lower source pixel, without smoothing. Every result passes through
// Blend, so the destination's clipping applies, while the source is read without regard to its
// clip.
BOOL StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int sx, int sy, int scx, int scy, DWORD rop) {
    return ui::detail::Answer<BOOL>(FALSE, [&]() -> BOOL {
        auto d = LookupDC(dst);
        if (!d) return FALSE;
        std::shared_ptr<DC> s;
        if (NeedsSource(rop)) {
            s = LookupDC(src);
            if (!s || scx == 0 || scy == 0) return FALSE;
        }
        // Stays black when the selected brush has no colour, because BrushColor then leaves it
        // untouched.
        COLORREF pc = 0;
        BrushColor(d->brush, &pc);
        uint32_t pat = ToPixel(pc) & 0xFFFFFF;
        // Reading the source first lets a DC copy onto itself.
        std::vector<uint32_t> srcPx;
        int w = std::abs(cx), h = std::abs(cy);
        if (s) {
            srcPx.resize(static_cast<size_t>(w) * h);
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i) {
                    // Stretching 2 source columns to 4 maps i = 0, 1, 2, 3 to columns 0, 0, 1, 1.
                    // The product is taken in 64 bits so that it cannot overflow, and a cx of 0 is
                    // not divided by because the loop then does not run.
                    int u = sx + static_cast<int>(static_cast<int64_t>(i) * scx / cx);
                    int v = sy + static_cast<int>(static_cast<int64_t>(j) * scy / cy);
                    srcPx[static_cast<size_t>(j) * w + i] = s->Read(u, v);
                }
        }
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                uint32_t sp = s ? srcPx[static_cast<size_t>(j) * w + i] & 0xFFFFFF : 0;
                // Read before writing, since codes such as SRCPAINT combine the source with what
                // is already there.
                uint32_t dp = d->Read(x + i, y + j) & 0xFFFFFF;
                d->Blend(x + i, y + j, Rop(rop, sp, dp, pat) & 0xFFFFFF, 255);
            }
        return TRUE;
    });
}

BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int sx, int sy, DWORD rop) {
    return ui::detail::Answer<BOOL>(FALSE, [&]() -> BOOL {
        // Equal source and destination sizes make the scaling an exact one-to-one copy.
        return StretchBlt(dst, x, y, cx, cy, src, sx, sy, cx, cy, rop);
    });
}

BOOL PatBlt(HDC dc, int x, int y, int cx, int cy, DWORD rop) {
    return ui::detail::Answer<BOOL>(FALSE, [&]() -> BOOL {
        // Passes no source DC, so only codes that do without a source succeed; the others return
        // FALSE because the null handle is not found.
        return StretchBlt(dc, x, y, cx, cy, nullptr, 0, 0, cx, cy, rop);
    });
}

// ---------------------------------------------------------------- regions

namespace {
HRGN NewRegion(std::vector<Region::Shape> shapes) {
    auto o = std::make_shared<GdiObject>();
    o->type = OBJ_REGION;
    o->region = std::make_shared<Region>();
    o->region->shapes = std::move(shapes);
    return static_cast<HRGN>(AddObject(o));
}
// Returns the live region, not a copy: changing its shapes changes what the handle means
// everywhere. Other kinds of object and unknown handles give nullptr.
std::shared_ptr<Region> RegionOf(HRGN h) {
    auto o = Lookup(h);
    return o && o->type == OBJ_REGION ? o->region : nullptr;
}
}  // namespace

HRGN CreateRectRgn(int l, int t, int r, int b) { return ui::detail::Answer<HRGN>(nullptr, [&]() -> HRGN { return NewRegion({{RECT{l, t, r, b}, 0, 0}}); }); }
HRGN CreateRoundRectRgn(int l, int t, int r, int b, int w, int h) { return ui::detail::Answer<HRGN>(nullptr, [&]() -> HRGN { return NewRegion({{RECT{l, t, r, b}, w, h}}); }); }
// Uses the box's full size as corner diameters, the same way Ellipse does, so InsideCorners tests
// a true ellipse.
HRGN CreateEllipticRgn(int l, int t, int r, int b) { return ui::detail::Answer<HRGN>(nullptr, [&]() -> HRGN { return NewRegion({{RECT{l, t, r, b}, r - l, b - t}}); }); }

int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode) {
    return ui::detail::Answer<int>(0, [&]() -> int {
        auto d = RegionOf(dst), ra = RegionOf(a);
        if (!d || !ra) return ERROR;
        if (mode == RGN_COPY) {
            d->shapes = ra->shapes;
        } else if (mode == RGN_OR) {
            auto rb = RegionOf(b);
            if (!rb) return ERROR;
            // Builds the union in a separate list, so dst may be the same region as a or b.
            auto shapes = ra->shapes;
            shapes.insert(shapes.end(), rb->shapes.begin(), rb->shapes.end());
            d->shapes = shapes;
        } else {
            return ERROR;  // unions and copies are what windows here need
        }
        // Judged by the number of shapes and not by their outline: two rectangles that overlap or
        // coincide still count as complex.
        return d->shapes.empty() ? NULLREGION : (d->shapes.size() == 1 ? SIMPLEREGION : COMPLEXREGION);
    });
}

BOOL PtInRegion(HRGN h, int x, int y) {
    auto r = RegionOf(h);
    return r && r->Contains(x, y);
}

// The box covers all shapes. The return value tells only empty from not empty, so a region of
// several shapes is also reported as simple.
int GetRgnBox(HRGN h, LPRECT rect) {
    auto r = RegionOf(h);
    if (!r || !rect) return ERROR;
    *rect = r->Box();
    return IsRectEmpty(rect) ? NULLREGION : SIMPLEREGION;
}

// The window takes over the region: the handle is stored, not copied, and deleted when another
// replaces it, so the caller must not delete it. A null region removes the shape.
int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw) {
    return ui::detail::Answer<int>(0, [&]() -> int {
        auto w = Get(hwnd);
        if (!w) return 0;
        if (region && !RegionOf(region)) return 0;
        HRGN old = w->region;
        w->region = region;
        // Setting the same handle again must not delete it, as the window still uses it.
        if (old && old != region) {
            std::lock_guard<std::mutex> g(GdiLock());
            Objects().erase(old);
        }
        // The new shape is painted as part of the call, so drawing that follows it stays on top and a later
        // UpdateWindow finds nothing left to paint over it.
        if (redraw) RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        if (auto f = GetBackend().windowChanged) {
            if (HWND top = TopLevel(hwnd)) f(top);
        }
        return 1;
    });
}

// Copies the window's shape into a region the caller already owns; the window's own handle is not
// given out. A window without a shape gives ERROR and leaves out unchanged.
int GetWindowRgn(HWND hwnd, HRGN out) {
    auto w = Get(hwnd);
    auto d = RegionOf(out);
    if (!w || !w->region || !d) return ERROR;
    return CombineRgn(out, w->region, nullptr, RGN_COPY);
}

// Replaces the clip region in the DC's own coordinates. A null region removes it, but the clip
// rectangle still limits drawing in either case.
int SelectClipRgn(HDC h, HRGN region) {
    return ui::detail::Answer<int>(0, [&]() -> int {
        auto dc = LookupDC(h);
        if (!dc) return ERROR;
        if (!region) {
            dc->clipRegion = nullptr;
            return SIMPLEREGION;
        }
        auto r = RegionOf(region);
        if (!r) return ERROR;
        dc->clipRegion = std::make_shared<Region>(*r);  // the DC keeps its own copy
        return SIMPLEREGION;
    });
}

int IntersectClipRect(HDC h, int l, int t, int r, int b) {
    return ui::detail::Answer<int>(0, [&]() -> int {
        auto dc = LookupDC(h);
        if (!dc) return ERROR;
        RECT c{l + dc->origin.x, t + dc->origin.y, r + dc->origin.x, b + dc->origin.y};
        // Can only make the clip smaller; the way back is SaveDC before and RestoreDC after. With
        // the origin at (10,20) the rectangle 0,0,5,5 becomes 10,20,15,25 on the surface.
        IntersectRect(&dc->clip, &dc->clip, &c);
        return IsRectEmpty(&dc->clip) ? NULLREGION : SIMPLEREGION;
    });
}

// ---------------------------------------------------------------- window pixels and PNG

std::vector<uint32_t> ui::WindowPixels(HWND hwnd, int* width, int* height) {
    if (!Get(hwnd)) return {};
    // Pending painting of the whole top-level window is done first, since its children share one
    // surface. SurfacePixels alone takes the surface as it stands.
    UpdateWindow(TopLevel(hwnd));
    return SurfacePixels(hwnd, width, height);
}

// Cuts the window's client area out of the top-level surface without painting. Pixels beyond the
// surface or outside the top-level window's shape are 0, fully transparent; the rest are opaque.
// For an unknown window the result is empty and width and height are not set.
std::vector<uint32_t> ui::detail::SurfacePixels(HWND hwnd, int* width, int* height) {
    if (!Get(hwnd)) return {};
    HWND top = TopLevel(hwnd);
    auto surface = WindowSurface(top);
    POINT o = OffsetInTop(hwnd);
    RECT r;
    GetClientRect(hwnd, &r);
    int w = r.right, h = r.bottom;
    std::vector<uint32_t> out(static_cast<size_t>(w) * h, 0);
    std::shared_ptr<Region> region = RegionOf(Get(top)->region);
    std::vector<uint8_t> inside;
    // The shape belongs to the top-level window, so the mask is taken at this window's offset in
    // it; afterwards it is indexed by this window's own x and y.
    if (region) inside = region->Mask(RECT{o.x, o.y, o.x + w, o.y + h});
    // The columns of each line that lie on the surface.
    const int x0 = std::max(0, -o.x), x1 = std::min(w, surface->width - o.x);
    for (int y = 0; y < h; ++y) {
        const int sy = y + o.y;
        if (sy < 0 || sy >= surface->height || x0 >= x1) continue;
        const uint32_t* from = surface->px.data() + static_cast<size_t>(sy) * surface->width;
        uint32_t* to = out.data() + static_cast<size_t>(y) * w;
        if (!region) {
            for (int x = x0; x < x1; ++x) to[x] = from[x + o.x] | 0xFF000000u;
            continue;
        }
        const uint8_t* in = inside.data() + static_cast<size_t>(y) * w;
        for (int x = x0; x < x1; ++x) to[x] = in[x] ? from[x + o.x] | 0xFF000000u : 0;  // masked: transparent
    }
    if (width) *width = w;
    if (height) *height = h;
    return out;
}

bool ui::SaveWindowPng(HWND hwnd, const std::string& path) {
    // Start at 0 because WindowPixels does not set them for an unknown window; the size check then
    // refuses to create a file.
    int w = 0, h = 0;
    std::vector<uint32_t> px = WindowPixels(hwnd, &w, &h);
    if (w <= 0 || h <= 0) return false;
    FILE* volatile f = fopen(path.c_str(), "wb");  // volatile: survives the error longjmp
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to this setjmp, so a failure in any later png call
    // arrives here and is cleaned up in one place.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(w) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t p = px[static_cast<size_t>(y) * w + x];
            // Splits the pixel into the byte order PNG expects: 0xFF336699 is written as 33 66 99
            // FF. Alpha is kept, so parts outside a shaped window stay transparent in the picture.
            row[x * 4 + 0] = (p >> 16) & 0xFF;
            row[x * 4 + 1] = (p >> 8) & 0xFF;
            row[x * 4 + 2] = p & 0xFF;
            row[x * 4 + 3] = (p >> 24) & 0xFF;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may only reach the disk on closing, so a full disk can show up here first and
    // must count as failure.
    return fclose(f) == 0;
}
