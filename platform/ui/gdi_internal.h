// Internal to the drawing layer: surfaces, GDI objects and device contexts.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui/gdi.h"

namespace ui::detail {

constexpr UINT OBJ_REGION = 8, OBJ_DEFAULTBITMAP = 100;

// Top-down 0xAARRGGBB pixels (B, G, R, A bytes in memory).
struct Surface {
    Surface(int w, int h) : width(w), height(h), px(static_cast<size_t>(w) * h, 0xFFFFFFFFu) {}
    int width, height;
    std::vector<uint32_t> px;
};

struct Region {
    struct Shape {
        RECT r;
        int ew, eh;  // corner ellipse; 0 for a plain rectangle
    };
    std::vector<Shape> shapes;  // union
    bool Contains(int x, int y) const;
    // Contains for every pixel of `area` at once, row by row (1 inside): a region of many shapes (a skin's
    // outline) tested pixel by pixel made every repaint of a whole window cost shapes x pixels.
    std::vector<uint8_t> Mask(const RECT& area) const;
    RECT Box() const;
};

struct FontFace;

struct GdiObject {
    void* handle = nullptr;
    UINT type = 0;
    bool stock = false, nullObject = false;
    COLORREF color = 0;
    int width = 1;
    std::shared_ptr<Surface> surface;  // bitmaps
    HDC selectedIn = nullptr;
    std::shared_ptr<Region> region;
    LOGFONTA font{};
    std::shared_ptr<FontFace> face;  // loaded on first use
};

struct DC {
    HDC handle = nullptr;
    HWND hwnd = nullptr;
    bool memory = false;
    std::shared_ptr<Surface> surface;
    POINT origin{0, 0};  // of the DC's coordinates inside the surface
    RECT clip{0, 0, 0, 0};  // in surface coordinates
    std::shared_ptr<Region> clipRegion;  // in DC coordinates
    HBRUSH brush = nullptr;
    HPEN pen = nullptr;
    HFONT font = nullptr;
    HBITMAP bitmap = nullptr;
    COLORREF textColor = 0, bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    POINT pos{0, 0};
    struct Saved {
        HBRUSH brush;
        HPEN pen;
        HFONT font;
        HBITMAP bitmap;
        std::shared_ptr<Surface> surface;
        RECT clip;
        std::shared_ptr<Region> clipRegion;
        COLORREF textColor, bkColor;
        int bkMode;
        POINT pos;
    };
    std::vector<Saved> saved;

    void Blend(int x, int y, uint32_t color, int alpha);  // DC coordinates, clipped
    uint32_t Read(int x, int y) const;
    void Fill(RECT r, uint32_t color);
};

std::mutex& GdiLock();
std::shared_ptr<GdiObject> Lookup(void* h);
std::shared_ptr<DC> LookupDC(HDC h);
void* AddObject(std::shared_ptr<GdiObject> o);
uint32_t ToPixel(COLORREF c);
COLORREF ToColor(uint32_t p);
DWORD SysColor(int index);
bool BrushColor(HBRUSH brush, COLORREF* color);
std::shared_ptr<Surface> WindowSurface(HWND top);
// The window's pixels as drawn so far (nothing is painted), with the top-level region as alpha.
std::vector<uint32_t> SurfacePixels(HWND hwnd, int* width, int* height);
// Windows that have a device context open (GdiLock held by the caller).
std::vector<HWND> OpenWindowDCs();

}  // namespace ui::detail
