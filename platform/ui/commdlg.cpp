// The open-file dialog and the folder browser as our own dialogs, answered by the test responder
// when one is set; the shell allocator.
#include "platform/ui/commdlg.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"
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

constexpr int kIdFolder = 1001, kIdList = 1002, kIdName = 1003, kIdType = 1004, kIdUp = 1005, kIdPlaces = 1006,
              kIdHeading = 1007;

// A folder as the dialog keeps it: absolute, without "." or ".." parts, without a trailing separator
// (a folder given as "/home/me/" would otherwise be its own parent).
std::string NormalFolder(const std::string& path) {
    std::string p = fs::path(path.empty() || path[0] != '/' ? Join(CurrentFolder(), path) : path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p.empty() ? "/" : p;
}

std::string HomeFolder() {
    const char* h = getenv("HOME");
    return h && *h ? NormalFolder(h) : std::string("/");
}

// A typed path: absolute, from the home folder ("~"), or relative to the current folder.
std::string Resolve(const std::string& folder, const std::string& typed) {
    if (typed == "~" || typed.rfind("~/", 0) == 0) return NormalFolder(HomeFolder() + typed.substr(1));
    return NormalFolder(Join(folder, typed));
}

bool IsWildcard(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// Case-insensitive, with runs of digits compared by value: "file2" before "file10".
bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto lower = [](char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t si = i, sj = j;
            while (si < a.size() && a[si] == '0') ++si;
            while (sj < b.size() && b[sj] == '0') ++sj;
            size_t ei = si, ej = sj;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            if (ei - si != ej - sj) return ei - si < ej - sj;
            int c = a.compare(si, ei - si, b, sj, ej - sj);
            if (c != 0) return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (lower(a[i]) != lower(b[j])) return lower(a[i]) < lower(b[j]);
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) return j < b.size();
    return a < b;  // equal but for case or leading zeros: a fixed order all the same
}

struct Place {
    std::string name, path;
};

std::string PercentDecoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Home, the desktop and the user's folders that exist, the file-system root, then the bookmarks.
std::vector<Place> Places() {
    std::vector<Place> out;
    std::error_code ec;
    const std::string home = HomeFolder();
    out.push_back({"Home", home});
    const char* xdg = getenv("XDG_CONFIG_HOME");
    const std::string config = xdg && *xdg ? std::string(xdg) : home + "/.config";
    std::map<std::string, std::string> dirs;
    for (const char* key : {"DESKTOP", "DOCUMENTS", "DOWNLOAD", "MUSIC", "PICTURES", "VIDEOS"}) {
        static const std::map<std::string, std::string> defaults = {
            {"DESKTOP", "Desktop"}, {"DOCUMENTS", "Documents"}, {"DOWNLOAD", "Downloads"},
            {"MUSIC", "Music"},     {"PICTURES", "Pictures"},   {"VIDEOS", "Videos"}};
        dirs[key] = home + "/" + defaults.at(key);
    }
    std::ifstream userDirs(config + "/user-dirs.dirs");
    for (std::string line; std::getline(userDirs, line);) {
        // XDG_MUSIC_DIR="$HOME/Music"
        if (line.rfind("XDG_", 0) != 0) continue;
        size_t eq = line.find("_DIR=");
        if (eq == std::string::npos) continue;
        std::string key = line.substr(4, eq - 4), value = line.substr(eq + 5);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        if (dirs.count(key) && !value.empty() && value[0] == '/') dirs[key] = value;
    }
    for (const char* key : {"DESKTOP", "DOCUMENTS", "DOWNLOAD", "MUSIC", "PICTURES", "VIDEOS"}) {
        std::string d = NormalFolder(dirs[key]);
        if (d != home && fs::is_directory(d, ec)) out.push_back({NameOf(d), d});
    }
    out.push_back({"File System", "/"});
    std::ifstream marks(config + "/gtk-3.0/bookmarks");
    if (!marks) marks.open(home + "/.gtk-bookmarks");
    for (std::string line; std::getline(marks, line);) {
        // file:///path/with%20escapes Optional label
        if (line.rfind("file://", 0) != 0) continue;
        size_t space = line.find(' ');
        std::string path = NormalFolder(PercentDecoded(line.substr(7, space == std::string::npos ? space : space - 7)));
        std::string label = space == std::string::npos ? NameOf(path) : line.substr(space + 1);
        if (label.empty()) label = path;
        if (fs::is_directory(path, ec)) out.push_back({label, path});
    }
    return out;
}

enum RowKind { kParentRow = 0, kFolderRow = 1, kFileRow = 2 };

struct FileDialogState {
    std::string folder;
    std::vector<std::pair<std::string, std::string>> filters;
    int filterIndex = 1;
    std::string typedPattern;  // a wildcard typed in the name box stands in for the type's patterns
    bool multi = false;
    std::vector<std::string> chosen;
    struct Row {
        std::string name;
        RowKind kind;
    };
    std::vector<Row> rows;
    std::vector<Place> places;
    bool foldersOnly = false;
    DWORD flags = 0;  // the OFN_ flags the caller gave
    std::string defaultExtension;  // the caller's, for a name given without one
    bool save = false;
    std::string heading;  // the folder dialog's line above the list
    WNDPROC listProc = nullptr;
    LPOPENFILENAMEA ofn = nullptr;  // the caller's record, for its hook
    HWND hookDialog = nullptr;      // the child dialog the caller's hook runs
    std::string spec;               // what the file name box holds (the answer's names, without a dialog)
};

FileDialogState* StateOf(HWND dlg) { return reinterpret_cast<FileDialogState*>(GetWindowLongPtrA(dlg, DWLP_USER)); }

// ---------------------------------------------------------------- the caller's hook

// The hooks of the child dialogs made for callers, by dialog (a hook is not a dialog procedure by type).
std::map<HWND, LPOFNHOOKPROC>& Hooks() {
    static std::map<HWND, LPOFNHOOKPROC> hooks;
    return hooks;
}
thread_local LPOFNHOOKPROC t_newHook = nullptr;  // the hook of the child dialog being made

INT_PTR HookDialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto it = Hooks().find(h);
    if (it == Hooks().end()) {
        if (!t_newHook) return FALSE;
        it = Hooks().emplace(h, t_newHook).first;
    }
    const LPOFNHOOKPROC hook = it->second;
    if (msg == WM_NCDESTROY) Hooks().erase(it);
    return static_cast<INT_PTR>(hook(h, msg, wp, lp));
}

// The caller's hook runs in an empty child dialog of the file dialog `parent`, made at its start.
void MakeHookDialog(HWND parent, FileDialogState& s) {
    if (!s.ofn || !(s.ofn->Flags & OFN_ENABLEHOOK) || !s.ofn->lpfnHook) return;
    static const DialogTemplate child{WS_CHILD | DS_CONTROL, 0, 0, 0, 0, "", nullptr, "MS Shell Dlg", 8, {}};
    t_newHook = s.ofn->lpfnHook;
    s.hookDialog = CreateDialogIndirectParamA(nullptr, &child, parent, HookDialogProc, reinterpret_cast<LPARAM>(s.ofn));
    t_newHook = nullptr;
}

// Tells the caller's hook of a change (CDN_SELCHANGE, CDN_FILEOK).
void NotifyHook(HWND parent, FileDialogState& s, UINT code) {
    if (!s.hookDialog) return;
    OFNOTIFYA note{};
    note.hdr.hwndFrom = parent;
    note.hdr.code = code;
    note.lpOFN = s.ofn;
    SendMessageA(s.hookDialog, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&note));
}

// A control's whole text: the names of hundreds of files chosen at once outgrow any fixed buffer.
std::string ItemText(HWND dlg, int id) {
    HWND item = GetDlgItem(dlg, id);
    std::string text(static_cast<size_t>(std::max(GetWindowTextLengthA(item), 0)) + 1, '\0');
    GetWindowTextA(item, text.data(), static_cast<int>(text.size()));
    text.resize(strlen(text.c_str()));
    return text;
}

// A text for CDM_GETSPEC and CDM_GETFOLDERPATH: copied as far as the buffer holds it; the bytes it needs.
LRESULT AnswerText(const std::string& text, WPARAM size, LPARAM buffer) {
    if (buffer && size > 0) {
        const size_t n = std::min<size_t>(text.size(), size - 1);
        memcpy(reinterpret_cast<char*>(buffer), text.data(), n);
        reinterpret_cast<char*>(buffer)[n] = 0;
    }
    return static_cast<LRESULT>(text.size() + 1);
}

void Refill(HWND dlg, FileDialogState& s, const std::string& caretOn = "") {
    SetDlgItemTextA(dlg, kIdFolder, s.folder.c_str());
    HWND list = GetDlgItem(dlg, kIdList);
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    std::vector<std::string> dirs, files;
    const std::string pattern = !s.typedPattern.empty() ? s.typedPattern
                                : s.filterIndex >= 1 && s.filterIndex <= static_cast<int>(s.filters.size())
                                    ? s.filters[s.filterIndex - 1].second
                                    : "*.*";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(s.folder, fs::directory_options::skip_permission_denied, ec)) {
        std::string n = e.path().filename().string();
        if (n.empty() || n[0] == '.') continue;  // hidden
        std::error_code ec2;
        if (e.is_directory(ec2))
            dirs.push_back(n);
        else if (!s.foldersOnly && Matches(n, pattern))
            files.push_back(n);
    }
    std::sort(dirs.begin(), dirs.end(), NaturalLess);
    std::sort(files.begin(), files.end(), NaturalLess);
    s.rows.clear();
    if (s.folder != "/") s.rows.push_back({"..", kParentRow});
    for (auto& d : dirs) s.rows.push_back({d, kFolderRow});
    for (auto& f : files) s.rows.push_back({f, kFileRow});
    for (size_t i = 0; i < s.rows.size(); ++i) {
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.rows[i].name.c_str()));
        SendMessageA(list, LB_SETITEMDATA, i, s.rows[i].kind);
        if (!caretOn.empty() && s.rows[i].name == caretOn) {
            if (s.multi) SendMessageA(list, LB_SETSEL, TRUE, static_cast<LPARAM>(i));
            else SendMessageA(list, LB_SETCURSEL, i, 0);
        }
    }
    int place = -1;
    for (size_t i = 0; i < s.places.size() && place < 0; ++i)
        if (s.places[i].path == s.folder) place = static_cast<int>(i);
    SendDlgItemMessageA(dlg, kIdPlaces, LB_SETCURSEL, static_cast<WPARAM>(place), 0);
    EnableWindow(GetDlgItem(dlg, kIdUp), s.folder != "/");
}

bool Navigate(HWND dlg, FileDialogState& s, const std::string& typed, const std::string& caretOn = "") {
    std::string to = Resolve(s.folder, typed);
    std::error_code ec;
    if (!fs::is_directory(to, ec)) {
        MessageBeep(MB_ICONEXCLAMATION);
        SetDlgItemTextA(dlg, kIdFolder, s.folder.c_str());
        return false;
    }
    s.folder = to;
    Refill(dlg, s, caretOn);
    return true;
}

void GoUp(HWND dlg, FileDialogState& s) {
    if (s.folder == "/") return;
    Navigate(dlg, s, FolderOf(s.folder), NameOf(s.folder));  // the caret on the folder we came from
}

// Rows selected in the list (the caret's row in a single-choice list).
std::vector<int> SelectedRows(HWND dlg, const FileDialogState& s) {
    HWND list = GetDlgItem(dlg, kIdList);
    std::vector<int> sel;
    if (s.multi) {
        sel.resize(s.rows.size());
        int n = static_cast<int>(SendMessageA(list, LB_GETSELITEMS, static_cast<WPARAM>(sel.size()),
                                              reinterpret_cast<LPARAM>(sel.data())));
        sel.resize(static_cast<size_t>(std::max(n, 0)));
    } else if (int i = static_cast<int>(SendMessageA(list, LB_GETCURSEL, 0, 0)); i >= 0) {
        sel.push_back(i);
    }
    std::erase_if(sel, [&](int i) { return i < 0 || i >= static_cast<int>(s.rows.size()); });
    return sel;
}

// The selected files go to the name box, each in double quotes when there are several.
void ShowSelectionInNameBox(HWND dlg, const FileDialogState& s) {
    if (s.foldersOnly) return;
    std::vector<std::string> names;
    for (int i : SelectedRows(dlg, s))
        if (s.rows[i].kind == kFileRow) names.push_back(s.rows[i].name);
    if (names.empty()) return;  // a folder chosen keeps what was typed
    std::string text = names.size() == 1 ? names[0] : "";
    if (names.size() > 1)
        for (auto& nm : names) text += (text.empty() ? "\"" : " \"") + nm + "\"";
    SetDlgItemTextA(dlg, kIdName, text.c_str());
}

void SelectionChanged(HWND dlg, FileDialogState& s) {
    ShowSelectionInNameBox(dlg, s);
    NotifyHook(dlg, s, CDN_SELCHANGE);
}

// The dialog closes on a choice, after the caller's hook heard of it.
void Choose(HWND dlg, FileDialogState& s, std::vector<std::string> files) {
    s.chosen = std::move(files);
    NotifyHook(dlg, s, CDN_FILEOK);
    EndDialog(dlg, IDOK);
}

// Opens the folder row at i (the parent row goes up); false for a file row.
bool EnterRow(HWND dlg, FileDialogState& s, int i) {
    if (i < 0 || i >= static_cast<int>(s.rows.size())) return false;
    if (s.rows[i].kind == kParentRow) {
        GoUp(dlg, s);
        return true;
    }
    if (s.rows[i].kind != kFolderRow) return false;
    std::string name = s.rows[i].name;
    Navigate(dlg, s, name);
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

// The file a chosen name stands for: without an extension it takes the default one, unless an open dialog finds
// a file of that very name.
std::string GivenName(const std::string& path, const std::string& defaultExtension, bool save) {
    std::error_code ec;
    if (defaultExtension.empty() || NameOf(path).find('.') != std::string::npos) return path;
    if (!save && fs::exists(path, ec)) return path;
    return path + "." + defaultExtension;
}

// Refused aloud, with the dialog's title; the typed text stays in its line, selected, to be put right.
void Refuse(HWND dlg, HWND line, const std::string& text) {
    char title[256] = "";
    GetWindowTextA(dlg, title, sizeof title);
    MessageBoxA(dlg, text.c_str(), title, MB_OK | MB_ICONWARNING);
    SetFocus(line);
    SendMessageA(line, EM_SETSEL, 0, -1);
}

// True when `path` is a folder; otherwise says why it is none.
bool FolderOrRefuse(HWND dlg, HWND line, const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return true;
    Refuse(dlg, line,
           fs::exists(path, ec) ? "\"" + path + "\" is not a folder." : "The folder \"" + path + "\" does not exist.");
    return false;
}

// Enter or OK: what it does depends on where the user is.
void Accept(HWND dlg, FileDialogState& s) {
    HWND focus = GetFocus();
    char buf[4096];
    if (focus == GetDlgItem(dlg, kIdFolder)) {
        GetDlgItemTextA(dlg, kIdFolder, buf, sizeof buf);
        if (FolderOrRefuse(dlg, focus, Resolve(s.folder, buf))) Navigate(dlg, s, buf);
        return;
    }
    if (focus == GetDlgItem(dlg, kIdPlaces)) {
        int p = static_cast<int>(SendDlgItemMessageA(dlg, kIdPlaces, LB_GETCURSEL, 0, 0));
        if (p >= 0 && p < static_cast<int>(s.places.size())) Navigate(dlg, s, s.places[p].path);
        return;
    }
    std::vector<int> sel = SelectedRows(dlg, s);
    if (s.foldersOnly) {
        // The selected folder, else the one shown; the parent row goes up.
        if (sel.size() == 1 && s.rows[sel[0]].kind == kParentRow) {
            GoUp(dlg, s);
            return;
        }
        s.chosen = {sel.size() == 1 ? Join(s.folder, s.rows[sel[0]].name) : s.folder};
        EndDialog(dlg, IDOK);
        return;
    }
    const std::string text = ItemText(dlg, kIdName);
    if (focus == GetDlgItem(dlg, kIdList) || text.empty()) {
        std::vector<std::string> files;
        for (int i : sel)
            if (s.rows[i].kind == kFileRow) files.push_back(Join(s.folder, s.rows[i].name));
        if (!files.empty()) {
            Choose(dlg, s, std::move(files));
        } else if (sel.empty() || !EnterRow(dlg, s, sel[0])) {
            MessageBeep(0);
        }
        return;
    }
    std::vector<std::string> names = TypedNames(text);
    if (!s.multi && names.size() > 1) names.resize(1);
    if (names.size() == 1 && IsWildcard(names[0])) {
        s.typedPattern = names[0];
        Refill(dlg, s);
        return;
    }
    std::error_code ec;
    if (names.size() == 1 && fs::is_directory(Resolve(s.folder, names[0]), ec)) {
        Navigate(dlg, s, names[0]);
        SetDlgItemTextA(dlg, kIdName, "");
        return;
    }
    if (names.empty()) {
        MessageBeep(0);
        return;
    }
    // The dialog stays open for a name it cannot give: a folder typed as one ("name/") that is not there, a
    // file in a folder that is not there (when the path must exist), a file that is not there (when it must).
    HWND nameBox = GetDlgItem(dlg, kIdName);
    for (const auto& n : names) {
        const std::string full = Resolve(s.folder, n);
        const bool typedAsFolder = n.back() == '/';
        if ((typedAsFolder || (s.flags & OFN_PATHMUSTEXIST)) &&
            !FolderOrRefuse(dlg, nameBox, typedAsFolder ? full : FolderOf(full)))
            return;
        if (const std::string given = GivenName(full, s.defaultExtension, s.save);
            (s.flags & OFN_FILEMUSTEXIST) && !fs::exists(given, ec)) {
            Refuse(dlg, nameBox, "The file \"" + given + "\" does not exist.");
            return;
        }
    }
    std::vector<std::string> chosen;
    for (auto& n : names) chosen.push_back(Resolve(s.folder, n));
    Choose(dlg, s, std::move(chosen));
}

// The file list's keys beyond a list box's own: Backspace goes up, Ctrl+A selects every row.
LRESULT CALLBACK_FileListProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    HWND dlg = GetParent(h);
    FileDialogState* s = StateOf(dlg);
    if (!s) return 0;
    if (msg == WM_KEYDOWN && wp == VK_BACK) {
        GoUp(dlg, *s);
        return 0;
    }
    if (msg == WM_KEYDOWN && wp == 'A' && GetKeyState(VK_CONTROL) < 0) {
        if (s->multi) {
            SendMessageA(h, LB_SETSEL, TRUE, -1);
            SelectionChanged(dlg, *s);
        }
        return 0;
    }
    if (msg == WM_CHAR && (wp == '\b' || wp < ' ')) return 0;
    return CallWindowProcA(s->listProc, h, msg, wp, lp);
}

// A folder (or page) drawn in 16 x 16 pixels at x, y.
void DrawRowIcon(HDC dc, int x, int y, RowKind kind) {
    if (kind == kFileRow) {
        HBRUSH paper = CreateSolidBrush(RGB(255, 255, 255));
        HPEN edge = CreatePen(PS_SOLID, 1, RGB(96, 96, 96));
        HGDIOBJ oldBrush = SelectObject(dc, paper), oldPen = SelectObject(dc, edge);
        Rectangle(dc, x + 2, y, x + 14, y + 16);
        MoveToEx(dc, x + 10, y, nullptr);  // the folded corner
        LineTo(dc, x + 10, y + 4);
        LineTo(dc, x + 14, y + 4);
        for (int k = 0; k < 3; ++k) {  // lines of text
            MoveToEx(dc, x + 4, y + 7 + 3 * k, nullptr);
            LineTo(dc, x + 12, y + 7 + 3 * k);
        }
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        DeleteObject(paper);
        DeleteObject(edge);
        return;
    }
    HBRUSH body = CreateSolidBrush(RGB(236, 190, 72));
    HPEN edge = CreatePen(PS_SOLID, 1, RGB(150, 110, 20));
    HGDIOBJ oldBrush = SelectObject(dc, body), oldPen = SelectObject(dc, edge);
    Rectangle(dc, x, y + 2, x + 7, y + 5);  // the tab
    Rectangle(dc, x, y + 4, x + 16, y + 15);
    if (kind == kParentRow) {  // an arrow up on the folder
        MoveToEx(dc, x + 8, y + 13, nullptr);
        LineTo(dc, x + 8, y + 6);
        MoveToEx(dc, x + 5, y + 9, nullptr);
        LineTo(dc, x + 8, y + 6);
        LineTo(dc, x + 12, y + 10);
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(body);
    DeleteObject(edge);
}

void DrawRow(const DRAWITEMSTRUCT& di) {
    HDC dc = di.hDC;
    RECT r = di.rcItem;
    bool sel = (di.itemState & ODS_SELECTED) != 0;
    FillRect(dc, &r, GetSysColorBrush(sel ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    char text[1024] = "";
    SendMessageA(di.hwndItem, LB_GETTEXT, di.itemID, reinterpret_cast<LPARAM>(text));
    DrawRowIcon(dc, r.left + 3, r.top + (r.bottom - r.top - 16) / 2, static_cast<RowKind>(di.itemData));
    RECT tr{r.left + 24, r.top, r.right, r.bottom};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(sel ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    DrawTextA(dc, text, -1, &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (di.itemState & ODS_FOCUS) DrawFocusRect(dc, &r);
}

INT_PTR FileDialogProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    FileDialogState* s = StateOf(dlg);
    switch (msg) {
        case WM_MEASUREITEM:
            if (auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp); mi && mi->CtlID == kIdList) mi->itemHeight = 20;
            return TRUE;
        case WM_INITDIALOG: {
            SetWindowLongPtrA(dlg, DWLP_USER, lp);
            s = reinterpret_cast<FileDialogState*>(lp);
            HWND list = GetDlgItem(dlg, kIdList);
            s->listProc = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrA(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CALLBACK_FileListProc)));
            HWND type = GetDlgItem(dlg, kIdType);
            for (auto& f : s->filters) SendMessageA(type, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.first.c_str()));
            SendMessageA(type, CB_SETCURSEL, s->filterIndex - 1, 0);
            for (auto& p : s->places)
                SendDlgItemMessageA(dlg, kIdPlaces, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p.name.c_str()));
            SetDlgItemTextA(dlg, kIdHeading, s->heading.c_str());
            Refill(dlg, *s);
            MakeHookDialog(dlg, *s);
            SetFocus(s->foldersOnly ? list : GetDlgItem(dlg, kIdName));
            return FALSE;
        }
        case CDM_GETSPEC:
        case CDM_GETFOLDERPATH: {
            if (!s) return FALSE;
            const LRESULT needs = AnswerText(msg == CDM_GETSPEC ? ItemText(dlg, kIdName) : s->folder, wp, lp);
            SetWindowLongPtrA(dlg, DWLP_MSGRESULT, needs);
            return TRUE;
        }
        case WM_DRAWITEM:
            if (auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp); di && di->CtlID == kIdList) DrawRow(*di);
            return TRUE;
        case WM_COMMAND: {
            if (!s) return FALSE;
            int id = LOWORD(wp), code = HIWORD(wp);
            if (id == kIdType && code == CBN_SELCHANGE) {
                s->filterIndex = static_cast<int>(SendDlgItemMessageA(dlg, kIdType, CB_GETCURSEL, 0, 0)) + 1;
                s->typedPattern.clear();
                Refill(dlg, *s);
            } else if (id == kIdPlaces && code == LBN_SELCHANGE) {
                int p = static_cast<int>(SendDlgItemMessageA(dlg, kIdPlaces, LB_GETCURSEL, 0, 0));
                if (p >= 0 && p < static_cast<int>(s->places.size()) && s->places[p].path != s->folder)
                    Navigate(dlg, *s, s->places[p].path);
            } else if (id == kIdUp && code == BN_CLICKED) {
                GoUp(dlg, *s);
            } else if (id == kIdList && code == LBN_SELCHANGE) {
                SelectionChanged(dlg, *s);
            } else if (id == kIdList && code == LBN_DBLCLK) {
                // The row under the caret (a list of several choices keeps its caret there too).
                int i = static_cast<int>(SendDlgItemMessageA(dlg, kIdList, LB_GETCURSEL, 0, 0));
                if (i >= 0 && i < static_cast<int>(s->rows.size()) && !EnterRow(dlg, *s, i) && !s->foldersOnly)
                    Choose(dlg, *s, {Join(s->folder, s->rows[i].name)});
            } else if (id == IDOK) {
                Accept(dlg, *s);
            } else if (id == IDCANCEL) {
                EndDialog(dlg, IDCANCEL);
            }
            return TRUE;
        }
    }
    return FALSE;
}

DialogTemplate FileDialogTemplate(bool foldersOnly, bool multi) {
    const short top = foldersOnly ? 38 : 24;  // the folder dialog's heading line goes above the lists
    const short listH = 140;
    const short below = static_cast<short>(top + listH + 6);
    DialogTemplate t{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER | DS_MODALFRAME, 0, 0, 340,
                     static_cast<short>(below + (foldersOnly ? 22 : 40)), nullptr, nullptr, "MS Shell Dlg", 8, {}};
    const DWORD listStyle = WS_VISIBLE | WS_TABSTOP | LBS_NOTIFY | WS_VSCROLL | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS |
                            LBS_NOINTEGRALHEIGHT | (multi ? LBS_EXTENDEDSEL : 0);
    t.items = {
        {WC_STATICA, "Look in:", -1, WS_VISIBLE | SS_LEFTNOWORDWRAP, 7, 9, 36, 9},
        {WC_EDITA, "", kIdFolder, WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 45, 7, 240, 12},
        {WC_BUTTONA, "Up", kIdUp, WS_VISIBLE | WS_TABSTOP, 290, 6, 43, 14},
        {WC_STATICA, "", kIdHeading, foldersOnly ? WS_VISIBLE | SS_LEFTNOWORDWRAP : 0, 7, 24, 326, 10},
        {WC_LISTBOXA, "", kIdPlaces, WS_VISIBLE | WS_TABSTOP | LBS_NOTIFY | WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 7, top,
         70, listH},
        {WC_LISTBOXA, "", kIdList, listStyle, 82, top, 251, listH},
    };
    if (foldersOnly) {
        t.items.push_back({WC_BUTTONA, "OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 229, below, 50, 14});
        t.items.push_back({WC_BUTTONA, "Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 283, below, 50, 14});
    } else {
        t.items.push_back({WC_STATICA, "File name:", -1, WS_VISIBLE, 82, static_cast<short>(below + 2), 48, 9});
        t.items.push_back({WC_EDITA, "", kIdName, WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 132, below, 146,
                           12});
        t.items.push_back({WC_STATICA, "Files of type:", -1, WS_VISIBLE, 82, static_cast<short>(below + 20), 48, 9});
        t.items.push_back({WC_COMBOBOXA, "", kIdType, WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 132,
                           static_cast<short>(below + 18), 146, 80});
        t.items.push_back(
            {WC_BUTTONA, "OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 283, static_cast<short>(below - 1), 50, 14});
        t.items.push_back(
            {WC_BUTTONA, "Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 283, static_cast<short>(below + 17), 50, 14});
    }
    return t;
}

bool RunOwnDialog(HWND owner, const std::string& title, FileDialogState& s) {
    std::error_code ec;
    s.folder = NormalFolder(s.folder);
    if (!fs::is_directory(s.folder, ec)) s.folder = HomeFolder();
    s.places = Places();
    DialogTemplate t = FileDialogTemplate(s.foldersOnly, s.multi);
    t.title = title.c_str();
    return DialogBoxIndirectParamA(nullptr, &t, owner, FileDialogProc, reinterpret_cast<LPARAM>(&s)) == IDOK;
}

// Without a dialog on the screen (a responder answered), the caller's hook still hears of the choice as the dialog
// would tell it: a window of our own answers its questions with the answer's names and folder.
LRESULT CALLBACK_AnswerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == CDM_GETSPEC || msg == CDM_GETFOLDERPATH) {
        const auto* s = reinterpret_cast<const FileDialogState*>(GetWindowLongPtrA(h, GWLP_USERDATA));
        if (!s) return 0;
        return AnswerText(msg == CDM_GETSPEC ? s->spec : s->folder, wp, lp);
    }
    return DefWindowProcA(h, msg, wp, lp);
}

void HookHearsTheAnswer(FileDialogState& s, const std::vector<std::string>& names) {
    if (!s.ofn || !(s.ofn->Flags & OFN_ENABLEHOOK) || !s.ofn->lpfnHook) return;
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = CALLBACK_AnswerProc;
        wc.lpszClassName = "MivoFileDialogAnswer";
        return RegisterClassA(&wc) != 0;
    }();
    (void)registered;
    HWND answer = CreateWindowExA(0, "MivoFileDialogAnswer", "", WS_POPUP, 0, 0, 0, 0, s.ofn->hwndOwner, nullptr,
                                  nullptr, nullptr);
    if (!answer) return;
    SetWindowLongPtrA(answer, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&s));
    s.spec = names.size() == 1 ? names[0] : "";
    if (names.size() > 1)
        for (const auto& n : names) s.spec += (s.spec.empty() ? "\"" : " \"") + n + "\"";
    MakeHookDialog(answer, s);
    NotifyHook(answer, s, CDN_SELCHANGE);
    NotifyHook(answer, s, CDN_FILEOK);
    DestroyWindow(answer);
    s.hookDialog = nullptr;
}

ui::Responder CurrentResponder() {
    ui::Responder r = ui::SetModalResponder(nullptr);
    ui::SetModalResponder(r);
    return r;
}

// Writes the explorer layout: one file as its full path; several as the folder, then each name,
// every string zero-terminated and an empty string at the end.
BOOL WriteChoice(LPOPENFILENAMEA ofn, const std::vector<std::string>& files) {
    std::string block;
    size_t offset = 0, ext = 0;  // the record's WORDs
    bool multi = files.size() > 1;
    if (!multi) {
        const std::string path = files[0];
        block = path;
        block.push_back('\0');
        offset = path.size() - NameOf(path).size();
        size_t dot = NameOf(path).rfind('.');
        ext = dot == std::string::npos ? 0 : offset + dot + 1;
    } else {
        std::string folder = FolderOf(files[0]);
        for (auto& f : files)
            if (FolderOf(f) != folder) {
                t_lastError = FNERR_INVALIDFILENAME;  // a multiple choice lies in one folder
                return FALSE;
            }
        block = folder;
        block.push_back('\0');
        offset = folder.size() + 1;
        for (auto& f : files) {
            block += NameOf(f);
            block.push_back('\0');
        }
    }
    block.push_back('\0');
    if (block.size() > ofn->nMaxFile || offset > 0xFFFF) {
        t_lastError = FNERR_BUFFERTOOSMALL;
        // The first two bytes tell the size needed.
        if (ofn->nMaxFile >= 2) {
            WORD need = static_cast<WORD>(std::min<size_t>(block.size(), 0xFFFF));
            memcpy(ofn->lpstrFile, &need, 2);
        }
        return FALSE;
    }
    memcpy(ofn->lpstrFile, block.data(), block.size());
    ofn->nFileOffset = static_cast<WORD>(offset);
    ofn->nFileExtension = static_cast<WORD>(std::min<size_t>(ext, 0xFFFF));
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
    s.flags = ofn->Flags;
    s.defaultExtension = ofn->lpstrDefExt ? ofn->lpstrDefExt : "";
    s.save = save;
    s.ofn = ofn;
    std::string initial(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile));
    if (ofn->lpstrInitialDir && *ofn->lpstrInitialDir)
        s.folder = ofn->lpstrInitialDir;
    else if (!FolderOf(initial).empty())
        s.folder = FolderOf(initial);
    else
        s.folder = CurrentFolder();
    s.folder = NormalFolder(s.folder);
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
        std::vector<std::string> names;
        for (auto& f : files) names.push_back(FolderOf(f) == s.folder ? NameOf(f) : f);
        HookHearsTheAnswer(s, names);
    } else if (ui::IsHeadless()) {
        return FALSE;  // nobody to choose: cancelled
    } else {
        if (!RunOwnDialog(ofn->hwndOwner, title, s)) return FALSE;
        files = s.chosen;
        filterIndex = s.filterIndex;
    }
    if (!s.multi && files.size() > 1) files.resize(1);
    if (files.size() == 1) files[0] = GivenName(files[0], s.defaultExtension, save);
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
        fs.heading = bi->lpszTitle ? bi->lpszTitle : "";
        ok = RunOwnDialog(bi->hwndOwner, "Browse for Folder", fs);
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
