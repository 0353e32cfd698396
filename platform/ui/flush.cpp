// Flushing drawing to the display.
#include "platform/ui/gdi_internal.h"
#include "platform/ui/internal.h"

using namespace ui::detail;

BOOL GdiFlush() {
    // Drawing reaches the surfaces at once; the display is brought up to date here, so a thread
    // that draws without returning to its message loop is still seen.
    std::vector<HWND> windows;
    {
        std::lock_guard<std::mutex> g(GdiLock());
        windows = OpenWindowDCs();
    }
    auto& b = GetBackend();
    if (b.windowChanged)
        for (HWND h : windows)
            if (HWND top = TopLevel(h)) b.windowChanged(top);
    if (b.flush) b.flush();
    return TRUE;
}
