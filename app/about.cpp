// The about panel: a child over the queue list where thirteen text lines slide up into place over a
// picture, closed by the first click or after a minute.
#include <iterator>

#include "app/shell.h"
#include "platform/win32/windows.h"

namespace {

constexpr int kPicture = 1000;
// Pixels within the main window's client area. kPanelHeight is also the y at which a text line
// starts its slide, just below the visible panel.
constexpr int kPanelX = 20, kPanelY = 46, kPanelWidth = 300, kPanelHeight = 178;
constexpr UINT_PTR kCloseTimer = 0, kStartTimer = 1;
constexpr COLORREF kWipeColour = 0xD6B5AD;  // the picture's background

// The size here is in dialog units and is replaced by pixels in WM_INITDIALOG, which also shows
// the window, since the style lacks WS_VISIBLE.
const DialogTemplate kAboutTemplate{WS_CHILD | DS_SETFONT,
                                    0,
                                    0,
                                    200,
                                    110,
                                    "",
                                    nullptr,
                                    "MS Sans Serif",
                                    8,
                                    {{WC_STATICA, "", kPicture, SS_BITMAP | WS_VISIBLE, 0, 0, 200, 110}}};

struct Line {
    int slot;
    const char* text;
};
// Slots 2 and 3 stay empty.
constexpr Line kLines[] = {
    {0, "Mivo Rev.1.7.4 - the batch media converter"},
    {1, "Queue files, pick a format, press start"},
    {4, "WAV: uncompressed 16-bit stereo sound"},
    {5, "MP3: MPEG-1 Layer III sound"},
    {6, "MPEG-1 and MPEG-2: video with Layer II sound"},
    {7, "DV: digital video with 16-bit sound"},
    {8, "MPEG-4: video with Layer III sound"},
    {9, "Drop files onto the list to queue them"},
    {10, "Right-click MPEG-4 to set up its compressor"},
    {11, "Closing puts the log on the clipboard"},
    {12, "Click anywhere to close this panel"},
};

// The UI font with whole pixels only: drawing a line again in the background colour must take it
// off completely, which smoothed edges would not allow.
HFONT SolidUiFont() {
    LOGFONTA lf{};
    if (!hUiFont || !GetObjectA(hUiFont, sizeof lf, &lf)) return nullptr;
    lf.lfQuality = NONANTIALIASED_QUALITY;
    // The caller owns the new font and deletes it; a nullptr makes SlideIn fall back to a stock
    // font.
    return CreateFontIndirectA(&lf);
}

void SlideIn(HWND panel) {
    HDC dc = GetDC(panel);
    if (!dc) return;
    HFONT font = SolidUiFont();
    HGDIOBJ oldFont = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    // ScrollInTextLine returns at once unless both slot numbers match, so the eleven lines slide
    // one after another from the top slot down. Their 513 steps of 10 ms hold the thread for at
    // least 5.1 seconds.
    for (int slot = 0; slot <= 12; ++slot)
        for (const Line& l : kLines) ScrollInTextLine(dc, slot, l.slot, l.text);
    // The font has to leave the device context before it can be deleted.
    SelectObject(dc, oldFont);
    if (font) DeleteObject(font);
    ReleaseDC(panel, dc);
}

}  // namespace

void ScrollInTextLine(HDC dc, int current, int slot, LPCSTR text) {
    if (current != slot) return;
    const int length = lstrlenA(text);
    const int top = 13 * slot;
    // The window thread is held for the whole slide, as the panel was always meant to run.
    for (int y = kPanelHeight; y >= top; y -= 2) {
        SetTextColor(dc, RGB(0, 0, 0));
        TextOutA(dc, 1, y + 2, text, length);
        // GDI may batch drawing calls; without the flush the text might not be on the screen
        // during the pause.
        GdiFlush();
        Sleep(10);
        SetTextColor(dc, kWipeColour);
        TextOutA(dc, 1, y + 2, text, length);
        GdiFlush();
    }
    SetTextColor(dc, RGB(0, 0, 0));
    // The slide moves by 2, so an odd top is never hit exactly: slot 1 has top 13 and a last y of
    // 14. This draw puts the text in its exact place, after the loop has wiped it.
    TextOutA(dc, 1, top + 2, text, length);
}

std::vector<std::pair<int, std::string>> AboutLines() {
    std::vector<std::pair<int, std::string>> lines;
    for (const Line& l : kLines) lines.emplace_back(l.slot, l.text);
    return lines;
}

INT_PTR ShowAboutPanel(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG: {
            // The static control does not free this bitmap, so WM_DESTROY asks for it back and
            // deletes it.
            HBITMAP picture = LoadBitmapA(hInstance, MAKEINTRESOURCEA(IDB_ABOUT));
            if (picture) SendDlgItemMessageA(hwnd, kPicture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
            SetWindowPos(hwnd, HWND_TOPMOST, kPanelX, kPanelY, kPanelWidth, kPanelHeight, SWP_SHOWWINDOW);
            SetTimer(hwnd, kCloseTimer, 60000, nullptr);
            // The slide blocks, so it waits for this timer; run here it would hold up the creation
            // of the panel.
            SetTimer(hwnd, kStartTimer, 50, nullptr);
            SetCapture(hwnd);
            break;
        }
        case WM_TIMER:
            if (wParam == kStartTimer) {
                // Win32 timers repeat. Stopping this one first keeps the slide from running again.
                KillTimer(hwnd, kStartTimer);
                SlideIn(hwnd);
            } else if (wParam == kCloseTimer) {
                DestroyWindow(hwnd);
            }
            break;
        case WM_LBUTTONDOWN:
            KillTimer(hwnd, kCloseTimer);
            KillTimer(hwnd, kStartTimer);
            DestroyWindow(hwnd);
            break;
        case WM_DESTROY: {
            // A window gets WM_DESTROY before its children are destroyed, so the picture control
            // can still answer.
            auto picture = reinterpret_cast<HBITMAP>(SendDlgItemMessageA(hwnd, kPicture, STM_GETIMAGE, IMAGE_BITMAP, 0));
            if (picture) DeleteObject(picture);
            if (HWND owner = GetParent(hwnd)) {
                HWND list = GetDlgItem(owner, IDC_QUEUE);
                InvalidateRect(list, nullptr, TRUE);
                UpdateWindow(list);
            }
            break;
        }
        default: break;
    }
    return FALSE;
}

// The panel is modeless and ends itself with DestroyWindow, so the returned handle goes stale once
// it closes.
HWND OpenAboutPanel(HWND mainWindow) {
    static const bool registered = [] {
        ui::RegisterDialogTemplate(IDD_ABOUT, &kAboutTemplate);
        return true;
    }();
    (void)registered;
    return CreateDialogParamA(hInstance, MAKEINTRESOURCEA(IDD_ABOUT), mainWindow, ShowAboutPanel, 0);
}
