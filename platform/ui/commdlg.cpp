// The open-file dialog and the folder browser as our own dialogs, answered by the test responder
// when one is set; the shell allocator.
#include "platform/ui/commdlg.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/internal.h"

namespace fs = std::filesystem;

namespace {

thread_local DWORD t_lastError = 0;

std::vector<std::pair<std::string, std::string>> ParseFilters(LPCSTR f) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!f) return out;
    while (*f) {
        std::string name = f;
        f += name.size() + 1;
        if (!*f) break;  // a name without a pattern ends the list
        std::string pattern = f;
        f += pattern.size() + 1;
        out.emplace_back(name, pattern);
    }
    return out;
}

std::string Join(const std::string& folder, const std::string& name) {
    if (name.empty() || name[0] == '/') return name;
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string FolderOf(const std::string& path) {
    size_t s = path.rfind('/');
    if (s == std::string::npos) return "";
    return s == 0 ? "/" : path.substr(0, s);
}

std::string NameOf(const std::string& path) {
    size_t s = path.rfind('/');
    return s == std::string::npos ? path : path.substr(s + 1);
}

std::string CurrentFolder() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

bool Matches(const std::string& name, const std::string& patterns) {
    size_t start = 0;
    for (;;) {
        size_t semi = patterns.find(';', start);
        std::string p = patterns.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        while (!p.empty() && p.front() == ' ') p.erase(p.begin());
        if (p == "*.*" || p == "*" || (!p.empty() && fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0))
            return true;
        if (semi == std::string::npos) return false;
        start = semi + 1;
    }
}

// ---------------------------------------------------------------- our own file dialog

constexpr int kIdFolder = 1001, kIdList = 1002, kIdName = 1003, kIdType = 1004;

struct FileDialogState {
    std::string folder;
    std::vector<std::pair<std::string, std::string>> filters;
    int filterIndex = 1;
    bool multi = false;
    std::vector<std::string> chosen;
    std::vector<std::string> entries;  // list box rows: "[name]" for folders
    bool foldersOnly = false;
};

void Refill(HWND dlg, FileDialogState& s) {
    SetDlgItemTextA(dlg, kIdFolder, s.folder.c_str());
    HWND list = GetDlgItem(dlg, kIdList);
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    std::vector<std::string> dirs, files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(s.folder, fs::directory_options::skip_permission_denied, ec)) {
        std::string n = e.path().filename().string();
        if (n.empty() || n[0] == '.') continue;
        std::error_code ec2;
        if (e.is_directory(ec2)) {
            dirs.push_back("[" + n + "]");
        } else if (!s.foldersOnly) {
            std::string pattern =
                s.filterIndex >= 1 && s.filterIndex <= static_cast<int>(s.filters.size()) ? s.filters[s.filterIndex - 1].second : "*.*";
            if (Matches(n, pattern)) files.push_back(n);
        }
    }
    std::sort(dirs.begin(), dirs.end());
    std::sort(files.begin(), files.end());
    s.entries.clear();
    if (s.folder != "/") s.entries.push_back("[..]");
    s.entries.insert(s.entries.end(), dirs.begin(), dirs.end());
    s.entries.insert(s.entries.end(), files.begin(), files.end());
    for (auto& e : s.entries) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e.c_str()));
}

// Opens a folder row; returns false for a file row.
bool EnterRow(HWND dlg, FileDialogState& s, const std::string& row) {
    if (row.size() < 2 || row.front() != '[' || row.back() != ']') return false;
    std::string name = row.substr(1, row.size() - 2);
    s.folder = name == ".." ? FolderOf(s.folder) : Join(s.folder, name);
    if (s.folder.empty()) s.folder = "/";
    Refill(dlg, s);
    return true;
}

// Names typed in the name box: one name, or several in double quotes.
std::vector<std::string> TypedNames(const std::string& text) {
    std::vector<std::string> out;
    if (text.find('"') == std::string::npos) {
        if (!text.empty()) out.push_back(text);
        return out;
    }
    size_t i = 0;
    while ((i = text.find('"', i)) != std::string::npos) {
        size_t j = text.find('"', i + 1);
        if (j == std::string::npos) break;
        if (j > i + 1) out.push_back(text.substr(i + 1, j - i - 1));
        i = j + 1;
    }
    return out;
}

INT_PTR FileDialogProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = reinterpret_cast<FileDialogState*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            SetWindowLongPtrA(dlg, DWLP_USER, lp);
            s = reinterpret_cast<FileDialogState*>(lp);
            HWND type = GetDlgItem(dlg, kIdType);
            for (auto& f : s->filters) SendMessageA(type, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.first.c_str()));
            SendMessageA(type, CB_SETCURSEL, s->filterIndex - 1, 0);
            Refill(dlg, *s);
            return TRUE;
        }
        case WM_COMMAND: {
            int id = LOWORD(wp), code = HIWORD(wp);
            if (id == kIdType && code == CBN_SELCHANGE) {
                s->filterIndex = static_cast<int>(SendDlgItemMessageA(dlg, kIdType, CB_GETCURSEL, 0, 0)) + 1;
                Refill(dlg, *s);
            } else if (id == kIdList && (code == LBN_SELCHANGE || code == LBN_DBLCLK)) {
                // The row under the caret (the selection of a single-choice list).
                int i = static_cast<int>(SendDlgItemMessageA(dlg, kIdList, LB_GETCURSEL, 0, 0));
                if (i < 0 || i >= static_cast<int>(s->entries.size())) return TRUE;
                std::string row = s->entries[i];
                if (code == LBN_DBLCLK) {
                    if (!EnterRow(dlg, *s, row) && !s->foldersOnly) {
                        s->chosen = {Join(s->folder, row)};
                        EndDialog(dlg, IDOK);
                    }
                } else if (s->multi) {
                    // Every file row selected goes to the name box, each in double quotes when
                    // there are several.
                    HWND list = GetDlgItem(dlg, kIdList);
                    std::vector<int> sel(s->entries.size());
                    int n = static_cast<int>(SendMessageA(list, LB_GETSELITEMS, static_cast<WPARAM>(sel.size()),
                                                          reinterpret_cast<LPARAM>(sel.data())));
                    std::vector<std::string> names;
                    for (int k = 0; k < n; ++k)
                        if (sel[k] >= 0 && sel[k] < static_cast<int>(s->entries.size()) &&
                            s->entries[sel[k]].front() != '[')
                            names.push_back(s->entries[sel[k]]);
                    std::string text = names.size() == 1 ? names[0] : "";
                    if (names.size() > 1)
                        for (auto& nm : names) text += (text.empty() ? "\"" : " \"") + nm + "\"";
                    SetDlgItemTextA(dlg, kIdName, text.c_str());
                } else if (row.front() != '[' && !s->foldersOnly) {
                    SetDlgItemTextA(dlg, kIdName, row.c_str());
                }
            } else if (id == IDOK) {
                char buf[4096];
                GetDlgItemTextA(dlg, kIdName, buf, sizeof buf);
                std::vector<std::string> names = s->foldersOnly ? std::vector<std::string>{} : TypedNames(buf);
                if (!s->multi && names.size() > 1) names.resize(1);
                if (s->foldersOnly) {
                    s->chosen = {s->folder};
                } else if (names.size() == 1 && fs::is_directory(Join(s->folder, names[0]))) {
                    s->folder = Join(s->folder, names[0]);
                    SetDlgItemTextA(dlg, kIdName, "");
                    Refill(dlg, *s);
                    return TRUE;
                } else if (!names.empty()) {
                    s->chosen.clear();
                    for (auto& n : names) s->chosen.push_back(Join(s->folder, n));
                } else {
                    MessageBeep(0);
                    return TRUE;
                }
                EndDialog(dlg, IDOK);
            } else if (id == IDCANCEL) {
                EndDialog(dlg, IDCANCEL);
            }
            return TRUE;
        }
    }
    return FALSE;
}

DialogTemplate FileDialogTemplate(const std::string& title, bool foldersOnly, bool multi) {
    DialogTemplate t{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER | DS_MODALFRAME, 0, 0, 280, 200, nullptr, nullptr, "MS Shell Dlg", 8, {}};
    t.title = nullptr;
    (void)title;
    t.items = {
        {WC_STATICA, "", kIdFolder, WS_VISIBLE | SS_LEFTNOWORDWRAP, 7, 7, 266, 10},
        {WC_LISTBOXA, "", kIdList, WS_VISIBLE | WS_TABSTOP | LBS_NOTIFY | WS_VSCROLL | (multi ? LBS_EXTENDEDSEL : 0),
         7, 20, 266, 110},
        {WC_STATICA, foldersOnly ? "" : "File name:", -1, WS_VISIBLE, 7, 138, 50, 10},
        {WC_EDITA, "", kIdName, (foldersOnly ? 0 : WS_VISIBLE) | WS_TABSTOP | ES_AUTOHSCROLL, 60, 136, 150, 12},
        {WC_STATICA, foldersOnly ? "" : "Files of type:", -1, WS_VISIBLE, 7, 156, 50, 10},
        {WC_COMBOBOXA, "", kIdType, (foldersOnly ? 0 : WS_VISIBLE) | WS_TABSTOP | CBS_DROPDOWNLIST, 60, 154, 150, 80},
        {WC_BUTTONA, "OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 220, 136, 53, 14},
        {WC_BUTTONA, "Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 220, 154, 53, 14},
    };
    return t;
}

bool RunOwnDialog(HWND owner, const std::string& title, FileDialogState& s) {
    DialogTemplate t = FileDialogTemplate(title, s.foldersOnly, s.multi);
    t.title = title.c_str();
    return DialogBoxIndirectParamA(nullptr, &t, owner, FileDialogProc, reinterpret_cast<LPARAM>(&s)) == IDOK;
}

ui::Responder CurrentResponder() {
    ui::Responder r = ui::SetModalResponder(nullptr);
    ui::SetModalResponder(r);
    return r;
}

// Writes the explorer layout: one file as its full path; several as the folder, then each name,
// every string zero-terminated and an empty string at the end.
BOOL WriteChoice(LPOPENFILENAMEA ofn, std::vector<std::string> files) {
    std::string block;
    WORD offset = 0, ext = 0;
    bool multi = files.size() > 1;
    if (!multi) {
        std::string path = files[0];
        // A name without an extension gets the default one.
        std::string name = NameOf(path);
        if (ofn->lpstrDefExt && *ofn->lpstrDefExt && name.find('.') == std::string::npos)
            path += std::string(".") + ofn->lpstrDefExt;
        block = path;
        block.push_back('\0');
        offset = static_cast<WORD>(path.size() - NameOf(path).size());
        size_t dot = NameOf(path).rfind('.');
        ext = dot == std::string::npos ? 0 : static_cast<WORD>(offset + dot + 1);
        files[0] = path;
    } else {
        std::string folder = FolderOf(files[0]);
        for (auto& f : files)
            if (FolderOf(f) != folder) {
                t_lastError = FNERR_INVALIDFILENAME;  // a multiple choice lies in one folder
                return FALSE;
            }
        block = folder;
        block.push_back('\0');
        offset = static_cast<WORD>(folder.size() + 1);
        for (auto& f : files) {
            block += NameOf(f);
            block.push_back('\0');
        }
    }
    block.push_back('\0');
    if (block.size() > ofn->nMaxFile || block.size() > 0xFFFF) {
        t_lastError = FNERR_BUFFERTOOSMALL;
        // The first two bytes tell the size needed.
        if (ofn->nMaxFile >= 2) {
            WORD need = static_cast<WORD>(std::min<size_t>(block.size(), 0xFFFF));
            memcpy(ofn->lpstrFile, &need, 2);
        }
        return FALSE;
    }
    memcpy(ofn->lpstrFile, block.data(), block.size());
    ofn->nFileOffset = offset;
    ofn->nFileExtension = ext;
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
        std::string title = multi ? "" : NameOf(files[0]);
        size_t n = std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1);
        memcpy(ofn->lpstrFileTitle, title.data(), n);
        ofn->lpstrFileTitle[n] = 0;
    }
    return TRUE;
}

BOOL FileDialog(LPOPENFILENAMEA ofn, bool save) {
    t_lastError = 0;
    if (!ofn || ofn->lStructSize < sizeof(OPENFILENAMEA)) {
        t_lastError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
        t_lastError = FNERR_INVALIDFILENAME;
        return FALSE;
    }
    FileDialogState s;
    s.filters = ParseFilters(ofn->lpstrFilter);
    s.filterIndex = ofn->nFilterIndex >= 1 && ofn->nFilterIndex <= s.filters.size() ? static_cast<int>(ofn->nFilterIndex) : 1;
    s.multi = (ofn->Flags & OFN_ALLOWMULTISELECT) != 0 && !save;
    std::string initial(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile));
    if (ofn->lpstrInitialDir && *ofn->lpstrInitialDir)
        s.folder = ofn->lpstrInitialDir;
    else if (!FolderOf(initial).empty())
        s.folder = FolderOf(initial);
    else
        s.folder = CurrentFolder();
    std::string title = ofn->lpstrTitle ? ofn->lpstrTitle : (save ? "Save As" : "Open");
    std::vector<std::string> files;
    int filterIndex = s.filterIndex;
    if (auto r = CurrentResponder()) {
        ui::ModalRequest req;
        req.kind = save ? "savefile" : "openfile";
        req.window = ofn->hwndOwner;
        req.title = title;
        req.folder = s.folder;
        req.filters = s.filters;
        req.filterIndex = s.filterIndex;
        req.multiSelect = s.multi;
        req.text = NameOf(initial);
        ui::ModalAnswer a = r(req);
        if (a.result != IDOK || a.files.empty()) return FALSE;
        for (auto& f : a.files) files.push_back(Join(s.folder, f));
        if (a.filterIndex > 0) filterIndex = a.filterIndex;
    } else if (ui::IsHeadless()) {
        return FALSE;  // nobody to choose: cancelled
    } else {
        if (!RunOwnDialog(ofn->hwndOwner, title, s)) return FALSE;
        files = s.chosen;
        filterIndex = s.filterIndex;
    }
    if (!s.multi && files.size() > 1) files.resize(1);
    for (auto& f : files) {
        std::error_code ec;
        if ((ofn->Flags & OFN_PATHMUSTEXIST) && !fs::is_directory(FolderOf(f).empty() ? "/" : FolderOf(f), ec)) {
            t_lastError = FNERR_INVALIDFILENAME;
            return FALSE;
        }
        if ((ofn->Flags & OFN_FILEMUSTEXIST) && !fs::exists(f, ec)) {
            t_lastError = FNERR_INVALIDFILENAME;
            return FALSE;
        }
    }
    if (!WriteChoice(ofn, files)) return FALSE;
    ofn->nFilterIndex = static_cast<DWORD>(filterIndex);
    return TRUE;
}

// ---------------------------------------------------------------- folder browser

struct BrowseState {
    LPBROWSEINFOA bi;
    std::string selection;
};

LRESULT CALLBACK_BrowserProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == BFFM_SETSELECTIONA) {
        auto* s = reinterpret_cast<BrowseState*>(GetWindowLongPtrA(h, GWLP_USERDATA));
        // Only paths are understood (wParam TRUE); item lists here are paths too.
        if (s && lp) s->selection = reinterpret_cast<LPCSTR>(lp);
        return 0;
    }
    return DefWindowProcA(h, msg, wp, lp);
}

}  // namespace

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) { return FileDialog(ofn, false); }
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) { return FileDialog(ofn, true); }
DWORD CommDlgExtendedError() { return t_lastError; }

PIDLIST_ABSOLUTE SHBrowseForFolderA(LPBROWSEINFOA bi) {
    if (!bi) return nullptr;
    static bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = CALLBACK_BrowserProc;
        wc.lpszClassName = "MivoFolderBrowser";
        return RegisterClassA(&wc) != 0;
    }();
    (void)registered;
    BrowseState s{bi, CurrentFolder()};
    // A window of its own receives the callback's BFFM_* messages.
    HWND h = CreateWindowExA(0, "MivoFolderBrowser", bi->lpszTitle ? bi->lpszTitle : "", WS_POPUP, 0, 0, 0, 0,
                             bi->hwndOwner, nullptr, nullptr, nullptr);
    if (!h) return nullptr;
    SetWindowLongPtrA(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&s));
    if (bi->lpfn) bi->lpfn(h, BFFM_INITIALIZED, 0, bi->lParam);
    std::string chosen;
    bool ok = false;
    if (auto r = CurrentResponder()) {
        ui::ModalRequest req;
        req.kind = "folder";
        req.window = bi->hwndOwner;
        req.title = bi->lpszTitle ? bi->lpszTitle : "";
        req.folder = s.selection;
        ui::ModalAnswer a = r(req);
        ok = a.result == IDOK;
        chosen = a.files.empty() ? s.selection : Join(s.selection, a.files[0]);
        if (ok && chosen != s.selection && bi->lpfn) {
            std::string copy = chosen;
            bi->lpfn(h, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(copy.c_str()), bi->lParam);
        }
    } else if (!ui::IsHeadless()) {
        FileDialogState fs;
        fs.folder = s.selection;
        fs.foldersOnly = true;
        ok = RunOwnDialog(bi->hwndOwner, bi->lpszTitle && *bi->lpszTitle ? bi->lpszTitle : "Browse for Folder", fs);
        if (ok) chosen = fs.chosen.empty() ? fs.folder : fs.chosen[0];
        if (ok && chosen != s.selection && bi->lpfn) {
            std::string copy = chosen;
            bi->lpfn(h, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(copy.c_str()), bi->lParam);
        }
    }
    DestroyWindow(h);
    if (!ok || chosen.empty()) return nullptr;
    if (bi->pszDisplayName) {
        std::string name = NameOf(chosen).empty() ? chosen : NameOf(chosen);
        size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
        memcpy(bi->pszDisplayName, name.data(), n);
        bi->pszDisplayName[n] = 0;
    }
    auto* pidl = static_cast<char*>(malloc(chosen.size() + 1));
    if (!pidl) return nullptr;
    memcpy(pidl, chosen.c_str(), chosen.size() + 1);
    return reinterpret_cast<PIDLIST_ABSOLUTE>(pidl);
}

BOOL SHGetPathFromIDListA(PCIDLIST_ABSOLUTE pidl, LPSTR path) {
    if (!pidl || !path) return FALSE;
    const char* p = reinterpret_cast<const char*>(pidl);
    size_t n = strlen(p);
    if (n >= MAX_PATH) {  // the caller's buffer holds MAX_PATH bytes
        path[0] = 0;
        return FALSE;
    }
    memcpy(path, p, n + 1);
    return TRUE;
}

void ILFree(LPITEMIDLIST pidl) { free(pidl); }

namespace {
class ShellMalloc : public IMalloc {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMalloc) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }  // one instance for the process
    STDMETHODIMP_(void*) Alloc(SIZE_T cb) override { return malloc(cb ? cb : 1); }
    STDMETHODIMP_(void*) Realloc(void* pv, SIZE_T cb) override { return realloc(pv, cb); }
    STDMETHODIMP_(void) Free(void* pv) override { free(pv); }
    STDMETHODIMP_(SIZE_T) GetSize(void*) override { return static_cast<SIZE_T>(-1); }
    STDMETHODIMP_(int) DidAlloc(void*) override { return -1; }
    STDMETHODIMP_(void) HeapMinimize() override {}
};
}  // namespace

HRESULT SHGetMalloc(IMalloc** out) {
    static ShellMalloc m;
    if (!out) return E_POINTER;
    *out = &m;
    return S_OK;
}

int ui::ShowCompressorDialog(HWND owner, const std::string& name) {
    if (auto r = CurrentResponder()) {
        ModalRequest req;
        req.kind = "compressor";
        req.window = owner;
        req.title = name;
        return r(req).result;
    }
    if (IsHeadless()) return IDCANCEL;
    std::string text = name + "\n\nThis compressor has no settings to configure.";
    return MessageBoxA(owner, text.c_str(), name.c_str(), MB_OK) == IDOK ? IDOK : IDCANCEL;
}
