// The installed video compressors and the file and folder dialogs.
#include "app/graph/dialogs.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/com/oleauto.h"
#include "platform/com/ptr.h"
#include "platform/dshow/fmapper.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/files.h"
#include "platform/win32/strings.h"

char VideoCompressorNames[kMaxVideoCompressors][kCompressorNameSize];

namespace {

// The monikers of the video compressor category, or null when there are none.
com::Ptr<IEnumMoniker> CompressorMonikers() {
    com::Ptr<ICreateDevEnum> devEnum;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(devEnum.Put())))) {
        return nullptr;
    }
    com::Ptr<IEnumMoniker> monikers;
    const HRESULT hr = devEnum->CreateClassEnumerator(CLSID_VideoCompressorCategory, monikers.Put(), 0);
    if (hr != S_OK || !monikers) return nullptr;  // S_FALSE: the category is empty
    monikers->Reset();
    return monikers;
}

// The moniker's friendly name in the system code page; false when it has none that can be read.
bool FriendlyName(IMoniker* moniker, std::string* name) {
    com::Ptr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(bag.Put())))) return false;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    const HRESULT hr = bag->Read(u"FriendlyName", &v, nullptr);
    bag.Reset();
    if (FAILED(hr) || v.vt != VT_BSTR) {
        VariantClear(&v);
        return false;
    }
    *name = win32::WideToUtf8(v.bstrVal);
    VariantClear(&v);
    return true;
}

void CopyBounded(char* out, size_t size, const char* in) {
    size_t n = strnlen(in, size - 1);
    memcpy(out, in, n);
    out[n] = 0;
}

// ---------------------------------------------------------------- folder browser

char g_browseFolder[264];

int BrowseFolderCallback(HWND hwnd, UINT msg, LPARAM, LPARAM) {
    if (msg == BFFM_INITIALIZED) SendMessageA(hwnd, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(g_browseFolder));
    return 0;
}

const char kOpenFilter[] =
    "Video(*.avi,*.mpg,*.mpv,*.m1v,*.m2v,*.trp,*.vob)\0*.avi;*.mpg;*.mpv;*.m1v;*.m2v;*.trp;*.vob\0"
    "Audio(*.wav,*.mp3,*.mpa,*.m1a,*.m2a)\0*.wav;*.mp3;*.mpa;*.m1a;*.m2a\0"
    "All Files(*.*)\0*.*\0";

constexpr size_t kFolderSize = 260;

// The destination dialog over the caller's name buffer; the two callers differ in their flags.
OPENFILENAMEA DestinationDialog(HWND owner, char* file, DWORD size, const LONG* filterIndex, DWORD flags) {
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = kOpenFilter;
    ofn.nFilterIndex = filterIndex ? static_cast<DWORD>(*filterIndex) : 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = size;
    ofn.lpstrTitle = "Destination";
    ofn.lpstrDefExt = "mpg";
    ofn.Flags = flags;
    return ofn;
}

// The open dialog's hook: as the user chooses, the buffer grows to hold the choice. The folder and the file name
// box's text (each name in quotes when there are several) are more than the names take in the buffer.
UINT_PTR GrowForTheChoice(HWND hook, UINT msg, WPARAM, LPARAM lp) {
    if (msg != WM_NOTIFY || !lp) return 0;
    const auto* note = reinterpret_cast<const OFNOTIFYA*>(lp);
    if ((note->hdr.code != CDN_SELCHANGE && note->hdr.code != CDN_FILEOK) || !note->lpOFN) return 0;
    HWND dialog = GetParent(hook);
    const LRESULT spec = SendMessageA(dialog, CDM_GETSPEC, 0, 0);
    const LRESULT folder = SendMessageA(dialog, CDM_GETFOLDERPATH, 0, 0);
    auto* buffer = reinterpret_cast<std::vector<char>*>(note->lpOFN->lCustData);
    const size_t needs = static_cast<size_t>(std::max<LRESULT>(spec, 0) + std::max<LRESULT>(folder, 0)) + 1;
    if (buffer && needs > buffer->size()) {
        buffer->resize(needs);
        note->lpOFN->lpstrFile = buffer->data();
        note->lpOFN->nMaxFile = static_cast<DWORD>(buffer->size());
    }
    return 0;  // CDN_FILEOK: the choice stands
}

// The drive and folder part of a path, with its trailing separator.
void CopyFolderOf(char* folder, const char* path) {
    char drive[_MAX_DRIVE], dir[_MAX_DIR];
    _splitpath(path, drive, dir, nullptr, nullptr);
    CopyBounded(folder, kFolderSize, (std::string(drive) + dir).c_str());
}

}  // namespace

void EnumVideoCompressors(LONG* lastIndex) {
    if (!lastIndex) return;
    *lastIndex = -1;
    const com::Ptr<IEnumMoniker> monikers = CompressorMonikers();
    if (!monikers) return;
    com::Ptr<IMoniker> m;
    while (monikers->Next(1, m.Put(), nullptr) == S_OK) {
        std::string name;
        if (FriendlyName(m.Get(), &name) && *lastIndex < kMaxVideoCompressors - 1) {
            ++*lastIndex;
            CopyBounded(VideoCompressorNames[*lastIndex], kCompressorNameSize, name.c_str());
        }
    }
}

HRESULT CreateVideoCompressor(IBaseFilter** filter, int position) {
    if (!filter) return E_POINTER;
    *filter = nullptr;
    const com::Ptr<IEnumMoniker> monikers = CompressorMonikers();
    if (!monikers) return E_FAIL;
    // Positions count the compressors the name table lists (those with a readable name), so that a
    // table index always creates the compressor of that name.
    HRESULT hr = E_FAIL;
    int index = 0;
    com::Ptr<IMoniker> m;
    while (monikers->Next(1, m.Put(), nullptr) == S_OK) {
        std::string name;
        const bool listed = FriendlyName(m.Get(), &name);
        if (listed && index == position) {
            hr = m->BindToObject(nullptr, nullptr, IID_PPV_ARGS(filter));
            break;
        }
        if (listed) ++index;
    }
    if (FAILED(hr)) *filter = nullptr;
    return hr;
}

int BrowseForFolder(HWND owner, char* folder) {
    if (!folder) return 1;
    CopyBounded(g_browseFolder, sizeof g_browseFolder, folder);
    char display[MAX_PATH] = {};
    BROWSEINFOA bi{};
    bi.hwndOwner = owner;
    bi.pidlRoot = nullptr;
    bi.pszDisplayName = display;
    bi.lpszTitle = "";
    bi.ulFlags = 0;
    bi.lpfn = BrowseFolderCallback;
    if (PIDLIST_ABSOLUTE pidl = SHBrowseForFolderA(&bi)) {
        // Written through a buffer of our own: a path that cannot be had leaves the folder as it was.
        char chosen[MAX_PATH];
        if (SHGetPathFromIDListA(pidl, chosen)) {
            CopyBounded(folder, kFolderSize, chosen);
        } else {
            // The only folder the shell cannot give in a path buffer is one too long for it: said, not ignored.
            const std::string why = "The folder chosen cannot be used: its path is longer than the " +
                                    std::to_string(kFolderSize - 1) + " bytes a folder can have.\n\n" + folder +
                                    " stays the folder.";
            MessageBoxA(owner, why.c_str(), "Mivo", MB_OK | MB_ICONWARNING);
        }
        com::Ptr<IMalloc> malloc;
        if (SUCCEEDED(SHGetMalloc(malloc.Put())) && malloc) malloc->Free(pidl);
    }
    return 1;
}

int OpenFileList(HWND owner, std::string* names, char* folder, LONG* filterIndex, LONG* length,
                 std::string* wholeFolder) {
    if (!names || !folder) return 0;
    std::vector<char> file(kFileListSize, 0);
    CopyBounded(file.data(), file.size(), names->c_str());
    OPENFILENAMEA ofn = DestinationDialog(
        owner, file.data(), static_cast<DWORD>(file.size()), filterIndex,
        // Only files that are there can be converted: a typed name of none is refused in the dialog.
        OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY |
            OFN_OVERWRITEPROMPT | OFN_ENABLEHOOK);
    ofn.lpstrInitialDir = folder;
    ofn.lpfnHook = GrowForTheChoice;
    ofn.lCustData = reinterpret_cast<LPARAM>(&file);
    if (!GetOpenFileNameA(&ofn)) {
        if (CommDlgExtendedError() == FNERR_BUFFERTOOSMALL) {
            // The buffer could not be made to hold them all: said, rather than queueing none without a word.
            MessageBoxA(owner, "The names of the files chosen are more than can be taken at once.\n\n"
                        "Choose fewer files at a time.", "Mivo", MB_OK | MB_ICONWARNING);
        }
        return 0;
    }
    const char* const data = ofn.lpstrFile;
    const size_t size = ofn.nMaxFile;
    if (ofn.nFileOffset == 0 || ofn.nFileOffset >= size) return 0;

    // Several files: the leading string is their folder and a zero stands before the first name. One file: the
    // leading string is its path, whose folder ends where its name starts. (Told by the zero, not by splitting the
    // path: a backslash is a character of a name here.)
    const bool several = data[ofn.nFileOffset - 1] == 0;
    const std::string chosen = several ? std::string(data) : std::string(data, ofn.nFileOffset);
    // A folder too long for the caller's buffer is not kept cut short there: the buffer keeps the folder it had,
    // and the names are joined to the whole folder.
    if (chosen.size() < kFolderSize) CopyBounded(folder, kFolderSize, chosen.c_str());
    if (wholeFolder) *wholeFolder = chosen;
    // The names, each with its zero; one chosen file gives one name.
    names->clear();
    for (size_t at = ofn.nFileOffset; at < size && data[at];) {
        const size_t n = strnlen(data + at, size - at);
        if (at + n >= size) break;
        names->append(data + at, n + 1);
        at += n + 1;
        if (!several) break;
    }
    if (length) *length = static_cast<LONG>(names->size());
    if (filterIndex) *filterIndex = static_cast<LONG>(ofn.nFilterIndex);
    return 1;
}

int ChooseDestinationFile(HWND owner, char* path, char* folder, LONG* filterIndex) {
    if (!path || !folder) return 0;
    char file[kFolderSize];
    CopyBounded(file, sizeof file, path);
    OPENFILENAMEA ofn =
        DestinationDialog(owner, file, sizeof file, filterIndex, OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
    if (!GetOpenFileNameA(&ofn)) return 0;
    CopyBounded(path, kFolderSize, file);
    CopyFolderOf(folder, file);
    if (filterIndex) *filterIndex = static_cast<LONG>(ofn.nFilterIndex);
    return 1;
}
