// The skin library: bitmap-drawn controls of one window (owner-drawn buttons and statics, the
// "HProgress" bar and the "HSlider"/"VSlider" sliders), one record per control in a list.
#pragma once

#include "platform/ui/ui.h"

// Control kinds.
constexpr DWORD SKIN_PUSHBUTTON = 1;    // hot-tracked push button
constexpr DWORD SKIN_TOGGLEBUTTON = 4;  // toggle and format buttons
constexpr DWORD SKIN_SLIDERTHUMB = 6;
constexpr DWORD SKIN_STATIC = 7;
constexpr DWORD SKIN_PROGRESS = 9;

// The system progress-bar and trackbar message numbers the skin classes answer.
constexpr UINT PBM_SETRANGE = WM_USER + 1, PBM_SETPOS = WM_USER + 2, PBM_SETRANGE32 = WM_USER + 6,
               PBM_GETPOS = WM_USER + 8;
constexpr UINT TBM_GETPOS = WM_USER + 0, TBM_SETPOS = WM_USER + 5, TBM_SETRANGE = WM_USER + 6,
               TBM_SETRANGEMIN = WM_USER + 7, TBM_SETRANGEMAX = WM_USER + 8;
constexpr WORD TB_THUMBTRACK = 5, TB_ENDTRACK = 8;
// The scroll notifications the sliders send (the window layer's WM_HSCROLL and WM_VSCROLL).
constexpr UINT kSkinHScroll = 0x0114, kSkinVScroll = 0x0115;

class SkinManager;

constexpr int kSkinTextSize = 264;

// The record of one control.
struct SkinControl {
    SkinControl* next;
    SkinControl* previous;
    char className[kSkinTextSize];  // "button", "static", "HProgress", "HSlider" or "VSlider"
    HWND window;       // the control's window (a slider's thumb)
    HWND hostWindow;   // parent (buttons, statics), slider window (thumb), the bar itself (progress)
    HWND ownerWindow;  // receives the notifications
    DWORD style;
    LONG x, y, width, height;
    DWORD background;  // bitmap resource; buttons hold their identifier here
    DWORD id;
    DWORD normal, pressed, disabled, hot;  // bitmap resources, 0 = none
    DWORD linked;                          // identifier of a control sharing the state, 0 = none
    DWORD state;
    LONG minimum, maximum, position;
    SkinManager* manager;
    DWORD kind;
};

class SkinManager {
public:
    SkinManager(HWND owner, HINSTANCE instance, HFONT font);
    ~SkinManager();
    SkinManager(const SkinManager&) = delete;
    SkinManager& operator=(const SkinManager&) = delete;

    // Registers "HSlider", "VSlider" and "HProgress" (harmless when they exist) and empties the list.
    int RegisterClasses();

    // Creation: the new control's window, or null. A button at (INT32_MAX, INT32_MAX) is created
    // hidden at 0,0.
    HWND CreateButton(int x, int y, HWND parent, DWORD style, DWORD id, DWORD normal, DWORD pressed, DWORD disabled,
                      DWORD hot, DWORD kind, DWORD linked);
    HWND CreateStatic(int x, int y, int width, int height, HWND parent, DWORD style, DWORD kind, DWORD id,
                      DWORD background);
    HWND CreateProgress(int x, int y, HWND parent, DWORD id, DWORD background, DWORD fill, DWORD unused1,
                        DWORD unused2, LONG minimum, LONG maximum);
    // Result: the thumb window, or null.
    HWND CreateHSlider(int x, int y, HWND parent, DWORD thumbId, DWORD sliderId, DWORD track, DWORD normal,
                       DWORD pressed, DWORD disabled, DWORD hot, LONG minimum, LONG maximum);
    HWND CreateVSlider(int x, int y, HWND parent, DWORD thumbId, DWORD sliderId, DWORD track, DWORD normal,
                       DWORD pressed, DWORD disabled, DWORD hot, LONG minimum, LONG maximum);
    // Appends a heap copy; the copy, or null when it cannot be allocated.
    SkinControl* AddControl(const SkinControl& record);

    SkinControl* FindById(DWORD id) const;
    SkinControl* FindByWindow(HWND host) const;
    int SetState(DWORD id, DWORD state);
    int GetState(DWORD id, DWORD* state) const;
    void ToggleState(DWORD id);
    DWORD ToggleAndRedraw(HWND parent, SkinControl* record, DWORD id);
    int RemoveControl(DWORD id);

    // Copies are limited to the source bitmap's size.
    void DrawBitmap(HDC dc, HBITMAP bitmap, int x, int y, HWND window, DWORD rop);
    void DrawBitmapPart(HDC dc, HBITMAP bitmap, int x, int y, int sx, int sy, int width, int height, HWND window,
                        DWORD rop);
    void DrawResourceBitmap(HWND window, int x, int y, DWORD bitmap);
    void DrawControlBitmap(HWND host, DWORD id, DWORD bitmap);
    // The control with the keyboard focus also gets its focus mark (a disabled one never).
    void DrawControl(DWORD id, BOOL focus, BOOL pressed, BOOL disabled, BOOL hot);
    static void DrawFocusMark(HWND control);

    // Height and width in tenths of a point; style bit 0 bold, 1 italic, 2 underline, 3 strike-out;
    // physical = TRUE: the resolution from the display size, else the logical resolution.
    static HFONT CreateFont(HDC dc, LPCSTR face, int height, int width, DWORD style, BOOL physical);

    // Shows the text in a skin static, shortened from the front (" C:\..." form) when it does not fit.
    int SetStaticText(HWND parent, DWORD id, LPCSTR text);
    // Moving the window by its face.
    LRESULT DragWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    // Tooltips for every child of the owner and the thread's message hook (relay, hot tracking,
    // forwarded right and double clicks). 1 on success; failures are traced and leave the program
    // without tooltips.
    int DoCreateDialogTooltip();
    // Removes the hook and the tooltip window: 1 when both existed, else 0.
    int DestroyDialogTooltip();

    // Fields, in the record's order.
    HWND owner;
    HINSTANCE instance;
    HFONT font;  // not owned
    SkinControl* cursor = nullptr;
    SkinControl* head = nullptr;
    HANDLE drawDib = nullptr;
    HWND tooltipOwner = nullptr;
    HWND tooltipWindow = nullptr;
    HINSTANCE tooltipInstance = nullptr;
    HHOOK hook = nullptr;
    DWORD hotControl = 0;

private:
    HWND CreateSlider(bool horizontal, int x, int y, HWND parent, DWORD thumbId, DWORD sliderId, DWORD track,
                      DWORD normal, DWORD pressed, DWORD disabled, DWORD hot, LONG minimum, LONG maximum);
    void FreeList();
};

BOOL EnumChildProc(HWND child, LPARAM manager);
LRESULT TooltipMessageHook(int code, WPARAM wParam, LPARAM lParam);

// The window-layer calls the tooltip set-up makes; tests put failing ones in their place.
struct TooltipCalls {
    HWND (*createWindow)(DWORD exStyle, LPCSTR className, LPCSTR name, DWORD style, int x, int y, int width,
                         int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
    BOOL (*enumChildWindows)(HWND parent, WNDENUMPROC proc, LPARAM lParam);
    int (*getClassName)(HWND hwnd, LPSTR buffer, int size);
    HHOOK (*setHook)(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId);
};
// Null: the window layer's own calls again.
void SetTooltipCalls(const TooltipCalls* calls);
// The manager that made this control window, or null (windows of other origin included).
SkinManager* SkinManagerOfControl(HWND control);

// Window procedures of the skin classes.
LRESULT HProgressWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT HSliderWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT VSliderWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Slider arithmetic. `travel` is the track length less the thumb; a range or travel of 0 or less
// maps everything to 0 and the minimum.
LONG ValueToPixel(LONG value, LONG minimum, LONG maximum, LONG travel);
LONG PixelToValue(LONG pixel, LONG half, LONG travel, LONG minimum, LONG maximum);
