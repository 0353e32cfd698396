// The skin manager: control records, states, drawing from bitmaps, the UI font rule, static text
// shortening and dragging a window by its face.
#include "app/skin/skin.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "app/skin/artwork.h"
#include "app/skin/skin_records.h"
#include "platform/ui/dcmapping.h"
#include "platform/ui/drawdib.h"
#include "platform/win32/guard.h"

namespace {

// Draws bitmap-skinned buttons and statics and keeps a linked list of records, one for each
// control a manager has made. CreateButton and CreateStatic make a window, fill a record with
// skin::ControlRecord and pass it to Adopt, which appends it with AddControl and enters the window
// in a process-wide map, where SkinManagerOfControl finds the manager again. State changes and
// drawing look the record up by its id: SetState and ToggleAndRedraw change it and invalidate the
// window, and DrawControl turns state, focus and enabling into one bitmap. The two maps are shared
// by all managers, each behind its own mutex; the record lists have no lock.
constexpr UINT kClassVRedraw = 0x1, kClassHRedraw = 0x2;
constexpr DWORD kExTransparent = 0x20;

// The drag of a window by its face (one at a time in the process).
bool g_dragging = false;
// Distance in screen pixels from the window's horizontal middle and the middle of its caption
// height to the pressed point; DragWindow sets both on each press.
int g_dragDx = 0, g_dragDy = 0;

// Cuts the text at kSkinTextSize - 1 bytes and always terminates it, so `out` must hold
// kSkinTextSize bytes; `in` must not be null.
void CopyText(char* out, const char* in) {
    size_t n = strnlen(in, kSkinTextSize - 1);
    memcpy(out, in, n);
    out[n] = 0;
}

// Which manager made which button or static. The message hook finds managers here rather than in a
// window's user data, which any other code may have set to anything.
std::mutex g_controlsMutex;
// Built on first use. The reference leaves the function unguarded, so a caller holds
// g_controlsMutex for as long as it uses the map.
std::map<HWND, SkinManager*>& ControlManagers() {
    static std::map<HWND, SkinManager*> m;
    return m;
}

// Assignment rather than insertion: if a handle is already in the map, the newer manager replaces
// the older one.
void RememberControl(HWND control, SkinManager* manager) {
    std::lock_guard<std::mutex> g(g_controlsMutex);
    ControlManagers()[control] = manager;
}

// A button's or static's record into the list; the window then leads to its manager.
HWND Adopt(SkinManager* manager, const SkinControl& r) {
    // The record comes first: when it cannot be stored, the window is never entered in the map, so
    // no lookup leads to a manager that has no record of it.
    if (!manager->AddControl(r)) return nullptr;
    SetWindowLongPtrA(r.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(manager));
    RememberControl(r.window, manager);
    return r.window;
}

// Toggle buttons are the choices of a group (the format buttons, a question's answers): the dialog keys
// treat them as radio buttons, so the arrow keys move among them and choose.
std::mutex g_choicesMutex;
// The window procedure each toggle button had before MakeChoice replaced it. Use it only under
// g_choicesMutex.
std::map<HWND, WNDPROC>& ChoiceProcs() {
    static std::map<HWND, WNDPROC> m;
    return m;
}

// Answers the dialog-code question itself and hands every other message to the procedure stored
// for the button; a window without an entry gets the default handling.
LRESULT ChoiceButtonProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    {
        // The lock ends with this block, before the stored procedure is called: that procedure may
        // send the button further messages, which come back here and would deadlock on a mutex
        // still held.
        std::lock_guard<std::mutex> g(g_choicesMutex);
        auto it = ChoiceProcs().find(h);
        if (it == ChoiceProcs().end()) return DefWindowProcA(h, msg, wParam, lParam);
        proc = it->second;
        // WM_NCDESTROY is the last message a window gets, so its entry goes now and a reused
        // handle cannot find it. `proc` is already copied, so the message is still passed on.
        if (msg == WM_NCDESTROY) ChoiceProcs().erase(it);
    }
    if (msg == WM_GETDLGCODE) return DLGC_BUTTON | DLGC_RADIOBUTTON;
    return CallWindowProcA(proc, h, msg, wParam, lParam);
}

void MakeChoice(HWND button) {
    // Held across both the swap and the store, so that a message handled on another thread in
    // between waits for the old procedure instead of finding no entry.
    std::lock_guard<std::mutex> g(g_choicesMutex);
    ChoiceProcs()[button] =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ChoiceButtonProc)));
}

void ForgetControl(HWND control) {
    std::lock_guard<std::mutex> g(g_controlsMutex);
    ControlManagers().erase(control);
}

// Drops every control of one manager. The destructor needs this because the windows may outlive
// the manager, and the map would otherwise hand out a dangling pointer.
void ForgetManager(const SkinManager* manager) {
    std::lock_guard<std::mutex> g(g_controlsMutex);
    auto& m = ControlManagers();
    // erase returns the following element; advancing an erased iterator would be undefined.
    for (auto it = m.begin(); it != m.end();) it = it->second == manager ? m.erase(it) : std::next(it);
}

}  // namespace

namespace skin {

// Loads the bitmap just to measure it and deletes that handle again. On failure `width` and
// `height` are left untouched, so callers set them beforehand.
bool BitmapSize(HINSTANCE instance, DWORD resource, LONG* width, LONG* height) {
    HBITMAP b = LoadBitmapA(instance, MAKEINTRESOURCEA(resource));
    if (!b) return false;
    BITMAP bm{};
    bool ok = GetObjectA(b, sizeof bm, &bm) != 0;
    DeleteObject(b);
    if (!ok) return false;
    *width = bm.bmWidth;
    *height = bm.bmHeight;
    return true;
}

SkinControl ControlRecord(SkinManager* manager, const char* className, HWND window, HWND host, HWND owner, DWORD style,
                          LONG x, LONG y, LONG width, LONG height, DWORD background, DWORD id, DWORD kind) {
    SkinControl r;
    // Zeroing gives every field not set below a defined value: no neighbours in the list, state 0,
    // no pictures and no linked control.
    memset(&r, 0, sizeof r);
    CopyText(r.className, className);
    r.window = window;
    r.hostWindow = host;
    r.ownerWindow = owner;
    r.style = style;
    r.x = x;
    r.y = y;
    r.width = width;
    r.height = height;
    r.background = background;
    r.id = id;
    r.minimum = -1;
    r.maximum = -1;
    r.manager = manager;
    r.kind = kind;
    return r;
}

}  // namespace skin

// Null for a null handle and for a window no living manager has adopted. The lock covers the
// lookup only; it does not keep the returned manager alive.
SkinManager* SkinManagerOfControl(HWND control) {
    if (!control) return nullptr;
    std::lock_guard<std::mutex> g(g_controlsMutex);
    auto& m = ControlManagers();
    auto it = m.find(control);
    return it == m.end() ? nullptr : it->second;
}

SkinManager::SkinManager(HWND ownerWindow, HINSTANCE inst, HFONT uiFont)
    : owner(ownerWindow), instance(inst), font(uiFont) {
    // Comes before any button is made, since CreateButton takes its size from a registered bitmap
    // and fails without one.
    RegisterSkinArtwork();
    tooltipOwner = owner;
    tooltipInstance = instance;
    tooltipWindow = nullptr;
    hook = nullptr;
    hotControl = 0;
    drawDib = DrawDibOpen();
    RegisterClasses();
}

// Takes the controls out of the shared map before the records are freed. The windows themselves
// are not destroyed here.
SkinManager::~SkinManager() {
    ForgetManager(this);
    if (drawDib) DrawDibClose(static_cast<HDRAWDIB>(drawDib));
    FreeList();
}

void SkinManager::FreeList() {
    for (SkinControl* r = head; r;) {
        // Read before the delete, as the record holds the link to the next one.
        SkinControl* next = r->next;
        delete r;
        r = next;
    }
    head = cursor = nullptr;
}

// Returns 1 only if all three classes were newly registered, so a 0 from a later manager is no
// sign that the classes are unusable.
int SkinManager::RegisterClasses() {
    struct {
        LPCSTR name;
        WNDPROC proc;
    } const classes[] = {{"HSlider", HSliderWndProc}, {"VSlider", VSliderWndProc}, {"HProgress", HProgressWndProc}};
    bool all = true;
    for (const auto& c : classes) {
        WNDCLASSA wc{};
        wc.style = kClassHRedraw | kClassVRedraw;
        wc.lpfnWndProc = c.proc;
        wc.cbWndExtra = 8;
        wc.hInstance = instance;
        wc.lpszClassName = c.name;
        // Every further manager finds the class registered; that is harmless.
        all = RegisterClassA(&wc) != 0 && all;
    }
    // Registering also empties the record list: a call after controls were added would lose their
    // records while their windows stay.
    FreeList();
    return all ? 1 : 0;
}

// Stores a copy owned by the list and returns it, or null when memory runs out. The copy goes to
// the end, so with duplicate ids FindById keeps returning the older record.
SkinControl* SkinManager::AddControl(const SkinControl& record) {
    auto* copy = new (win32::noted) SkinControl(record);
    if (!copy) return nullptr;
    // Links carried over from the caller's record would point into another place in a list, or
    // nowhere.
    copy->next = nullptr;
    copy->previous = nullptr;
    if (!head) {
        head = copy;
    } else {
        SkinControl* last = head;
        while (last->next) last = last->next;
        last->next = copy;
        copy->previous = last;
    }
    cursor = copy;
    return copy;
}

// The button takes the size of its `normal` bitmap; without that bitmap no window is made and the
// result is null.
HWND SkinManager::CreateButton(int x, int y, HWND parent, DWORD style, DWORD id, DWORD normal, DWORD pressed,
                               DWORD disabled, DWORD hot, DWORD kind, DWORD linked) {
    LONG w = 0, h = 0;
    if (!skin::BitmapSize(instance, normal, &w, &h)) return nullptr;
    // INT_MAX for both coordinates asks for a hidden button: it is made at 0,0 without WS_VISIBLE.
    // INT_MAX in just one of them is taken as an ordinary position.
    if (x == INT_MAX && y == INT_MAX) {
        x = 0;
        y = 0;
        style &= ~WS_VISIBLE;
    }
    HWND hwnd = CreateWindowExA(WS_EX_ACCEPTFILES, "button", "", style, x, y, w, h, parent,
                                reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), instance, nullptr);
    if (!hwnd) return nullptr;
    if (kind == SKIN_TOGGLEBUTTON) MakeChoice(hwnd);
    SkinControl r = skin::ControlRecord(this, "button", hwnd, parent, parent, style, x, y, w, h, id, id, kind);
    r.normal = normal;
    r.pressed = pressed;
    r.disabled = disabled;
    r.hot = hot;
    r.linked = linked;
    return Adopt(this, r);
}

HWND SkinManager::CreateStatic(int x, int y, int width, int height, HWND parent, DWORD style, DWORD kind, DWORD id,
                               DWORD background) {
    HWND hwnd = CreateWindowExA(kExTransparent, "static", "", style, x, y, width, height, parent,
                                reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), instance, nullptr);
    if (!hwnd) return nullptr;
    return Adopt(this, skin::ControlRecord(this, "static", hwnd, parent, parent, style, x, y, width, height,
                                           background, id, kind));
}

SkinControl* SkinManager::FindById(DWORD id) const {
    for (SkinControl* r = head; r; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

// Compares the host, not the control's own window. Buttons and statics have their parent as host,
// so for a parent this gives the first record made on it.
SkinControl* SkinManager::FindByWindow(HWND host) const {
    for (SkinControl* r = head; r; r = r->next)
        if (r->hostWindow == host) return r;
    return nullptr;
}

// Returns 0 when the id, or the linked id it names, has no record.
int SkinManager::SetState(DWORD id, DWORD state) {
    SkinControl* r = FindById(id);
    if (!r) return 0;
    r->state = state;
    SkinControl* shown = r;
    // With a linked control both records take the state, but only the linked window is repainted.
    if (r->linked) {
        SkinControl* l = FindById(r->linked);
        if (!l) return 0;
        l->state = state;
        shown = l;
    }
    InvalidateRect(shown->window, nullptr, TRUE);
    UpdateWindow(shown->window);
    return 1;
}

int SkinManager::GetState(DWORD id, DWORD* state) const {
    SkinControl* r = FindById(id);
    if (!r) return 0;
    if (state) *state = r->state;
    return 1;
}

void SkinManager::ToggleState(DWORD id) {
    // The result is 0 or 1 whatever the state was: 5 becomes 0, then 1. A linked record is not
    // changed here; ToggleAndRedraw does that.
    if (SkinControl* r = FindById(id)) r->state = !r->state;
}

// Flips the state of `id`, copies the new value to the control linked from `record`, repaints both
// and returns the new state, or 0 for an unknown id.
DWORD SkinManager::ToggleAndRedraw(HWND parent, SkinControl* record, DWORD id) {
    ToggleState(id);
    SkinControl* r = FindById(id);
    DWORD state = r ? r->state : 0;
    HWND control = GetDlgItem(parent, static_cast<int>(id));
    // A control that is not a direct child of `parent` is reached through its record instead.
    if (!control && r) control = r->window;
    if (control) InvalidateRect(control, nullptr, FALSE);
    if (record && record->linked) {
        if (SkinControl* l = FindById(record->linked)) {
            l->state = state;
            InvalidateRect(l->window, nullptr, TRUE);
            UpdateWindow(l->window);
        }
    }
    if (control) UpdateWindow(control);
    return state;
}

// Unlinks the record, then destroys the window, then frees the record. Messages sent during the
// destruction therefore find neither the record by its id nor the manager by its window.
int SkinManager::RemoveControl(DWORD id) {
    SkinControl* r = FindById(id);
    if (!r) return 0;
    // A record whose neighbours do not point back at it means the list is broken.
    if ((r->previous ? r->previous->next != r : head != r) || (r->next && r->next->previous != r)) return 0;
    if (r->previous)
        r->previous->next = r->next;
    else
        head = r->next;
    if (r->next) r->next->previous = r->previous;
    // The cursor must not keep pointing at the freed record; it moves to the last one left, or
    // null when the list is empty.
    if (cursor == r) {
        cursor = head;
        while (cursor && cursor->next) cursor = cursor->next;
    }
    // A slider goes whole: its window holds the thumb.
    ForgetControl(r->window);
    if (r->kind == SKIN_SLIDERTHUMB && r->hostWindow)
        DestroyWindow(r->hostWindow);
    else
        DestroyWindow(r->window);
    delete r;
    return 1;
}

// ---------------------------------------------------------------- drawing

void SkinManager::DrawBitmap(HDC dc, HBITMAP bitmap, int x, int y, HWND window, DWORD rop) {
    RECT client{};
    GetClientRect(window, &client);
    DrawBitmapPart(dc, bitmap, x, y, 0, 0, client.right - client.left, client.bottom - client.top, window, rop);
}

void SkinManager::DrawBitmapPart(HDC dc, HBITMAP bitmap, int x, int y, int sx, int sy, int width, int height, HWND,
                                 DWORD rop) {
    BITMAP bm{};
    if (!dc || !bitmap || !GetObjectA(bitmap, sizeof bm, &bm)) return;
    // Only the bitmap's own pixels are copied; the rest of the destination stays as it is.
    if (sx < 0 || sy < 0 || sx >= bm.bmWidth || sy >= bm.bmHeight) return;
    // Cut to what the bitmap has: 50 pixels asked from sx 80 of a bitmap 100 wide become 20.
    width = std::min<int>(width, bm.bmWidth - sx);
    height = std::min<int>(height, bm.bmHeight - sy);
    if (width <= 0 || height <= 0) return;
    HDC mem = CreateCompatibleDC(dc);
    if (!mem) return;
    HGDIOBJ old = SelectObject(mem, bitmap);
    // BitBlt takes logical units, so the memory DC gets the target's map mode, and size and origin
    // are converted from pixels below.
    SetMapMode(mem, GetMapMode(dc));
    POINT size{width, height};
    DPtoLP(dc, &size, 1);
    POINT origin{sx, sy};
    DPtoLP(mem, &origin, 1);
    BitBlt(dc, x, y, size.x, size.y, mem, origin.x, origin.y, rop);
    // The bitmap has to leave the DC before the caller deletes it.
    SelectObject(mem, old);
    DeleteDC(mem);
}

void SkinManager::DrawResourceBitmap(HWND window, int x, int y, DWORD bitmap) {
    HBITMAP b = LoadBitmapA(instance, MAKEINTRESOURCEA(bitmap));
    if (!b) return;
    if (HDC dc = GetDC(window)) {
        DrawBitmap(dc, b, x, y, window, SRCCOPY);
        ReleaseDC(window, dc);
    }
    DeleteObject(b);
}

void SkinManager::DrawControlBitmap(HWND host, DWORD id, DWORD bitmap) {
    HWND control = GetDlgItem(host, static_cast<int>(id));
    if (!control) return;
    HBITMAP b = LoadBitmapA(instance, MAKEINTRESOURCEA(bitmap));
    if (!b) return;
    if (HDC dc = GetDC(control)) {
        DrawBitmap(dc, b, 0, 0, control, SRCCOPY);
        ReleaseDC(control, dc);
    }
    DeleteObject(b);
}

// Picks one picture, in the order hot, disabled, pressed, normal. A nonzero state counts as
// pressed, and a disabled window overrides pressed, focus and hot, so a switched-on toggle that is
// disabled shows its disabled picture.
void SkinManager::DrawControl(DWORD id, BOOL focus, BOOL pressed, BOOL disabled, BOOL hot) {
    if (id == 0) return;
    SkinControl* r = FindById(id);
    if (!r) return;
    if (r->state) pressed = TRUE;
    // The control holding the keyboard shows it, whoever asks for the drawing.
    if (GetFocus() == r->window && r->window) focus = TRUE;
    if (!IsWindowEnabled(r->window)) {
        pressed = FALSE;
        focus = FALSE;
        hot = FALSE;
        disabled = TRUE;
    }
    if (r->kind == SKIN_STATIC) {
        // A static has no picture of its own: its present text is read back and drawn again over
        // its background.
        char text[kSkinTextSize] = {};
        GetDlgItemTextA(r->ownerWindow, static_cast<int>(id), text, sizeof text);
        SetStaticText(r->ownerWindow, id, text);
        return;
    }
    DWORD bitmap;
    if (hot) {
        // A pressed control, or one without a hot picture, keeps what is on the screen.
        if (pressed || !r->hot) return;
        bitmap = r->hot;
    } else if (disabled) {
        bitmap = r->disabled;
    } else if (pressed) {
        bitmap = r->pressed;
    } else {
        bitmap = r->normal;
    }
    if (bitmap) DrawControlBitmap(r->hostWindow, id, bitmap);
    // After the picture, which would otherwise cover the mark.
    if (focus && r->kind != SKIN_PROGRESS) DrawFocusMark(r->window);
}

void SkinManager::DrawFocusMark(HWND control) {
    RECT box{};
    GetClientRect(control, &box);
    // A dotted frame inside the picture's edge (one pixel in on the smallest buttons).
    const int inset = std::min(box.right, box.bottom) >= 20 ? 3 : 1;
    // A 20 by 20 button gets a 14 by 14 frame, an 18 by 18 one a 16 by 16 frame.
    InflateRect(&box, -inset, -inset);
    if (IsRectEmpty(&box)) return;
    if (HDC dc = GetDC(control)) {
        DrawFocusRect(dc, &box);
        ReleaseDC(control, dc);
    }
}

// Height and width are in tenths of a point; a width of 0 leaves the font's natural proportions.
// The caller owns the font returned. The DC's mapping is reset for the calculation and restored at
// the end.
HFONT SkinManager::CreateFont(HDC dc, LPCSTR face, int height, int width, DWORD style, BOOL physical) {
    int saved = SaveDC(dc);
    SetGraphicsMode(dc, GM_ADVANCED);
    const XFORM identity{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    SetWorldTransform(dc, &identity);
    SetViewportOrgEx(dc, 0, 0, nullptr);
    SetWindowOrgEx(dc, 0, 0, nullptr);
    double resX, resY;
    if (physical) {
        int hs = GetDeviceCaps(dc, HORZSIZE), vs = GetDeviceCaps(dc, VERTSIZE);
        // Pixels per inch from the device's size in millimetres, or 96 when it reports none.
        resX = hs ? GetDeviceCaps(dc, HORZRES) * 25.4 / hs : 96.0;
        resY = vs ? GetDeviceCaps(dc, VERTRES) * 25.4 / vs : 96.0;
    } else {
        resX = GetDeviceCaps(dc, LOGPIXELSX);
        resY = GetDeviceCaps(dc, LOGPIXELSY);
    }
    // Tenths of a pixel.
    POINT p{static_cast<LONG>(width * resX / 72), static_cast<LONG>(height * resY / 72)};
    DPtoLP(dc, &p, 1);
    LOGFONTA lf{};
    // Example in pixel mapping at 96 dpi: height 80 (8 points) gives 106 tenths, 10.6 + 0.5 is cut
    // to 11, so lfHeight is -11. The minus sign asks for character height rather than cell height.
    lf.lfHeight = -static_cast<LONG>(std::abs(p.y) / 10.0 + 0.5);
    lf.lfWeight = (style & 1) ? FW_BOLD : 0;
    lf.lfItalic = (style & 2) ? 1 : 0;
    lf.lfUnderline = (style & 4) ? 1 : 0;
    lf.lfStrikeOut = (style & 8) ? 1 : 0;
    if (face) {
        size_t n = strnlen(face, LF_FACESIZE - 1);
        // No terminator is copied: the structure was zeroed and at most LF_FACESIZE - 1 bytes are
        // taken.
        memcpy(lf.lfFaceName, face, n);
    }
    HFONT f = CreateFontIndirectA(&lf);
    // Without a height there is nothing to scale the width by.
    if (f && width != 0 && p.y != 0) {
        HGDIOBJ old = SelectObject(dc, f);
        TEXTMETRICA tm{};
        GetTextMetricsA(dc, &tm);
        SelectObject(dc, old);
        DeleteObject(f);
        // The first font served to measure the average character width, which is scaled by width
        // to height: 53 and 106 tenths with an average of 6 give 3.
        lf.lfWidth = static_cast<LONG>(std::abs(p.x) * static_cast<double>(tm.tmAveCharWidth) / std::abs(p.y) + 0.5);
        f = CreateFontIndirectA(&lf);
    }
    RestoreDC(dc, saved);
    return f;
}

// Draws the text at once and also stores it as the window's text, shortened if it is too wide.
// Returns 0 when there is no record or DC, or when not even the last character fits.
int SkinManager::SetStaticText(HWND parent, DWORD id, LPCSTR text) {
    SkinControl* r = FindById(id);
    if (!r) return 0;
    // The converter's texts live in 264-byte buffers: never more than 263 characters.
    std::string full(text ? text : "", text ? strnlen(text, kSkinTextSize - 1) : 0);
    HDC dc = GetDC(r->window);
    if (!dc) return 0;
    HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    // Painted on the parent before the text, to cover what was drawn there earlier.
    if (r->background) DrawResourceBitmap(parent, r->x - 6, r->y - 7, r->background);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    // Every return from here on goes through this, so the font is deselected and the DC released.
    auto finish = [&](int result) {
        if (oldFont) SelectObject(dc, oldFont);
        ReleaseDC(r->window, dc);
        return result;
    };
    // Setting an unchanged text would only repaint the control and draw it again.
    auto show = [&](const std::string& s) {
        char current[kSkinTextSize] = {};
        GetWindowTextA(r->window, current, sizeof current);
        if (s != current) SetWindowTextA(r->window, s.c_str());
        if (!s.empty()) TextOutA(dc, 0, 0, s.c_str(), static_cast<int>(s.size()));
    };
    if (full.empty()) {
        show(full);
        return finish(1);
    }
    RECT client{};
    GetClientRect(r->window, &client);
    const LONG room = client.right - client.left;
    auto fits = [&](const char* s, size_t n) {
        SIZE size{};
        GetTextExtentPoint32A(dc, s, static_cast<int>(n), &size);
        return size.cx <= room;
    };
    if (fits(full.data(), full.size())) {
        show(full);
        return finish(1);
    }
    // Starts at 1 because the whole text has just failed to fit; the loop then drops leading
    // characters until the rest fits.
    size_t start = 1;
    while (start < full.size() && !fits(full.data() + start, full.size() - start)) ++start;
    if (start >= full.size()) return finish(0);
    const size_t tail = full.size() - start;
    std::string shown = full.substr(start);
    // Seven characters of the tail make way for a blank, the first three characters and three
    // dots. With 40 characters and start 10 the tail is 30: the blank, 3, the dots and the last 23
    // are again 30. A tail of seven or fewer is shown alone.
    if (tail > 7) shown = " " + full.substr(0, 3) + "..." + full.substr(full.size() - (tail - 7));
    show(shown);
    return finish(1);
}

// Passes a left press on the window's face to the default procedure as a press on the caption,
// which moves the window. The original message then gets its default handling too.
LRESULT SkinManager::DragWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_LBUTTONDOWN && (wParam & MK_LBUTTON)) {
        g_dragging = true;
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ClientToScreen(hwnd, &p);
        RECT r{};
        GetWindowRect(hwnd, &r);
        // For a window from 100 to 300 with top 50, a caption height of 20 and a press at 150,90,
        // the offsets are -50 and 30, so the press is reported at 200,60, inside the caption.
        g_dragDx = p.x - (r.left + r.right) / 2;
        g_dragDy = p.y - (r.top + GetSystemMetrics(SM_CYCAPTION) / 2);
        DefWindowProcA(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(HTCAPTION, WM_LBUTTONDOWN));
        DefWindowProcA(hwnd, WM_NCLBUTTONDOWN, HTCAPTION,
                       MAKELPARAM(static_cast<WORD>(p.x - g_dragDx), static_cast<WORD>(p.y - g_dragDy)));
    } else if (msg == WM_LBUTTONUP) {
        g_dragging = false;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}
