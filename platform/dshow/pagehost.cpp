// The built-in property-page host: a page's dialog is made from its module's dialog template as a
// borderless child of the frame's window, and its messages go to the page's OnReceiveMessage.
#include <string>

#include "platform/dshow/cprop.h"
#include "platform/ui/user.h"
#include "platform/win32/strings.h"

namespace {

INT_PTR PageDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The page arrives with WM_INITDIALOG, the first message a dialog procedure sees.
    if (msg == WM_INITDIALOG) SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    auto* page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrA(dialog, DWLP_USER));
    return page ? page->OnReceiveMessage(dialog, msg, wParam, lParam) : 0;
}

HRESULT CreatePageDialog(CBasePropertyPage* page, HINSTANCE module, int dialogId, HWND parent, LPCRECT rect,
                         HWND* dialog) {
    if (!page || !rect || !dialog) return E_POINTER;
    *dialog = nullptr;
    const DialogTemplate* found = ui::FindDialogTemplate(module, dialogId);
    if (!found) return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    if (!IsWindow(parent)) return E_INVALIDARG;
    // The frame draws the border and caption; the page stays hidden until the frame shows it.
    DialogTemplate t = *found;
    t.style = (t.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | WS_VISIBLE)) |
              WS_CHILD;
    HWND created = CreateDialogIndirectParamA(module, &t, parent, PageDialogProc, reinterpret_cast<LPARAM>(page));
    if (!created) return E_FAIL;
    MoveWindow(created, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, FALSE);
    *dialog = created;
    return S_OK;
}

HRESULT DestroyPageDialog(HWND dialog) { return DestroyWindow(dialog) ? S_OK : E_FAIL; }

HRESULT ShowPageDialog(HWND dialog, UINT nCmdShow) {
    if (!IsWindow(dialog)) return E_UNEXPECTED;
    ShowWindow(dialog, static_cast<int>(nCmdShow));
    return S_OK;
}

HRESULT MovePageDialog(HWND dialog, LPCRECT rect) {
    if (!rect) return E_POINTER;
    return MoveWindow(dialog, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE)
               ? S_OK
               : E_UNEXPECTED;
}

HRESULT PageInfo(HINSTANCE module, int titleId, int dialogId, std::u16string* title, SIZE* size) {
    if (!title || !size) return E_POINTER;
    char text[1024];
    const int n = LoadStringA(module, static_cast<UINT>(titleId), text, sizeof text);
    *title = win32::Utf8ToWide(std::string(text, n > 0 ? static_cast<size_t>(n) : 0));
    *size = SIZE{0, 0};
    if (const DialogTemplate* t = ui::FindDialogTemplate(module, dialogId)) {
        RECT r{0, 0, t->cx, t->cy};
        MapDialogRect(nullptr, &r);
        *size = SIZE{r.right, r.bottom};
    }
    return S_OK;
}

const dshow::PropertyPageUi kDialogHost = {CreatePageDialog, DestroyPageDialog, ShowPageDialog, MovePageDialog,
                                           PageInfo};

}  // namespace

const dshow::PropertyPageUi* dshow::DialogPropertyPageUi() { return &kDialogHost; }
