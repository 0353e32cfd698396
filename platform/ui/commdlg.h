// The open-file dialog, the folder browser and the shell allocator, as our own dialogs.
#pragma once

#include "platform/com/unknwn.h"
#include "platform/ui/user.h"

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;  // pairs of zero-terminated strings, ending with an empty one
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;  // 1-based
    LPSTR lpstrFile;
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCSTR lpTemplateName;
};
using LPOPENFILENAMEA = OPENFILENAMEA*;

constexpr DWORD OFN_READONLY = 0x1, OFN_OVERWRITEPROMPT = 0x2, OFN_HIDEREADONLY = 0x4, OFN_NOCHANGEDIR = 0x8,
                OFN_ENABLEHOOK = 0x20, OFN_ALLOWMULTISELECT = 0x200, OFN_PATHMUSTEXIST = 0x800,
                OFN_FILEMUSTEXIST = 0x1000, OFN_EXPLORER = 0x80000;
// A choice that does not fit lpstrFile fails with FNERR_BUFFERTOOSMALL, the first two bytes of lpstrFile holding the
// bytes it needs (0xFFFF: that many or more).
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003, FNERR_INVALIDFILENAME = 0x3002, CDERR_STRUCTSIZE = 0x0001;

// An explorer dialog with OFN_ENABLEHOOK makes a child dialog of its own whose dialog procedure is lpfnHook: it gets
// WM_INITDIALOG (lParam: the OPENFILENAMEA) and WM_NOTIFY with an OFNOTIFYA when the selection changes
// (CDN_SELCHANGE) and when the user confirms a choice (CDN_FILEOK), and may ask the dialog (its parent) for the
// text of the file name box (CDM_GETSPEC) and the folder shown (CDM_GETFOLDERPATH): wParam the buffer's size,
// lParam the buffer, the result the bytes the text needs with its zero. Meanwhile it may give lpstrFile a larger
// buffer (and nMaxFile its size), which the choice is then written to.
struct OFNOTIFYA {
    NMHDR hdr;
    LPOPENFILENAMEA lpOFN;
    LPSTR pszFile;
};
constexpr UINT CDN_FIRST = 0u - 601u;
constexpr UINT CDN_SELCHANGE = CDN_FIRST - 1, CDN_FILEOK = CDN_FIRST - 5;
constexpr UINT CDM_FIRST = WM_USER + 100;
constexpr UINT CDM_GETSPEC = CDM_FIRST, CDM_GETFILEPATH = CDM_FIRST + 1, CDM_GETFOLDERPATH = CDM_FIRST + 2;

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn);
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn);
DWORD CommDlgExtendedError();

// ---- folder browser ----
struct ITEMIDLIST;  // here: the folder's path, zero-terminated, in shell memory
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = LPITEMIDLIST;
using PCIDLIST_ABSOLUTE = LPCITEMIDLIST;
using BFFCALLBACK = int (*)(HWND, UINT, LPARAM, LPARAM);
struct BROWSEINFOA {
    HWND hwndOwner;
    PCIDLIST_ABSOLUTE pidlRoot;
    LPSTR pszDisplayName;  // MAX_PATH bytes: receives the folder's display name
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};
using LPBROWSEINFOA = BROWSEINFOA*;
constexpr UINT BIF_RETURNONLYFSDIRS = 0x1, BIF_EDITBOX = 0x10, BIF_NEWDIALOGSTYLE = 0x40;
constexpr UINT BFFM_INITIALIZED = 1, BFFM_SELCHANGED = 2;
constexpr UINT BFFM_SETSTATUSTEXTA = WM_USER + 100, BFFM_ENABLEOK = WM_USER + 101, BFFM_SETSELECTIONA = WM_USER + 102;

PIDLIST_ABSOLUTE SHBrowseForFolderA(LPBROWSEINFOA bi);
BOOL SHGetPathFromIDListA(PCIDLIST_ABSOLUTE pidl, LPSTR path);
void ILFree(LPITEMIDLIST pidl);

class IMalloc : public IUnknown {
public:
    STDMETHOD_(void*, Alloc)(SIZE_T cb) PURE;
    STDMETHOD_(void*, Realloc)(void* pv, SIZE_T cb) PURE;
    STDMETHOD_(void, Free)(void* pv) PURE;
    STDMETHOD_(SIZE_T, GetSize)(void* pv) PURE;
    STDMETHOD_(int, DidAlloc)(void* pv) PURE;
    STDMETHOD_(void, HeapMinimize)() PURE;
};
MIVO_GUID(IID_IMalloc, 0x00000002, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
// The shell allocator: the task allocator (item lists may also be freed with CoTaskMemFree).
HRESULT SHGetMalloc(IMalloc** out);

namespace ui {
// The video compressor configuration dialog that stand-in compressors show: asks the responder
// (kind "compressor", title = the compressor's name); headless without a responder: IDCANCEL.
int ShowCompressorDialog(HWND owner, const std::string& name);
}  // namespace ui
