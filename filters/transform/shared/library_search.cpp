/*
 * The search builds a full path in one folder after another and returns the first module that
 * loads; a step without a usable folder, path or module falls through to the next.
 * EnterModuleFolder and LeaveModuleFolder stand apart from it: they change the current folder,
 * which the whole process shares, and keep the old one in the caller's buffer until it is
 * restored.
 */
#include "filters/transform/shared/library_search.h"

#include <cstring>
#include <string>

#include "filters/transform/shared/registry_helpers.h"
#include "platform/win32/files.h"

namespace {

// folder + "/" + name when it fits in a path buffer, else "".
std::string InFolder(const char* folder, const char* name) {
    std::string path = std::string(folder) + "/" + name;
    // The comparison leaves room for the closing zero: 259 characters pass, 260 do not.
    return path.size() < MAX_PATH ? path : std::string();
}

HMODULE LoadFromRegistryFolder(const char* keyPath, const char* valueName, const char* name) {
    char folder[MAX_PATH] = {};
    DWORD size = sizeof folder;
    if (!ReadRegistryValue(HKEY_LOCAL_MACHINE, keyPath, valueName, folder, RegistryKindText, &size)) return nullptr;
    // Registry text need not end in a zero and may fill the whole buffer, so the last byte is
    // forced to zero before the folder is read as a string.
    folder[MAX_PATH - 1] = 0;
    const std::string path = InFolder(folder, name);
    return path.empty() ? nullptr : LoadLibraryA(path.c_str());
}

// The folder of a loaded module, without its trailing separator; "" when unknown.
std::string ModuleFolder(HMODULE module) {
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    // A length of MAX_PATH or more means a truncated path, which could name the wrong folder.
    if (n == 0 || n >= MAX_PATH) return {};
    const char* slash = std::strrchr(path, '/');
    return slash ? std::string(path, static_cast<size_t>(slash - path)) : std::string();
}

}  // namespace

HMODULE LoadSharedLibraryFor(HMODULE asking, const char* name, const char* subKey) {
    if (!name || !*name) return nullptr;
    char drive[_MAX_DRIVE] = {}, dir[_MAX_DIR] = {};
    _splitpath(name, drive, dir, nullptr, nullptr);
    if (*drive || *dir) return LoadLibraryA(name);

    // Without a sub-key the search starts at the shared folder.
    if (subKey) {
        const std::string key = std::string(kMakerKey) + "\\" + subKey;
        if (HMODULE h = LoadFromRegistryFolder(key.c_str(), kMainPathValue, name)) return h;
    }
    if (HMODULE h = LoadFromRegistryFolder(kSharedFilesKey, kSharedFilesValue, name)) return h;
    const std::string own = ModuleFolder(asking);
    if (!own.empty()) {
        const std::string path = InFolder(own.c_str(), name);
        if (!path.empty())
            if (HMODULE h = LoadLibraryA(path.c_str())) return h;
    }
    return LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

HMODULE LoadSharedLibrary(const char* name, const char* subKey) {
    return LoadSharedLibraryFor(win32::ThisModuleHandle(), name, subKey);
}

char* EnterModuleFolder(char* saved, const char* moduleFileName) {
    if (!saved) return saved;
    std::memset(saved, 0, MAX_PATH);
    const DWORD n = GetCurrentDirectoryA(MAX_PATH, saved);
    if (n == 0 || n >= MAX_PATH) {
        // The empty buffer makes LeaveModuleFolder do nothing, and returning here keeps the
        // current folder unchanged when there is no way back to it.
        saved[0] = 0;
        return saved;
    }
    HMODULE module = moduleFileName ? GetModuleHandleA(moduleFileName) : nullptr;
    if (!module) return saved;
    char path[MAX_PATH] = {};
    const DWORD len = GetModuleFileNameA(module, path, MAX_PATH);
    if (len == 0 || len >= MAX_PATH) return saved;
    // Cut at the last separator rather than by the name's length: the file on disk may carry
    // another extension than the name asked for (".so" for ".ax" or ".dll").
    char* slash = std::strrchr(path, '/');
    if (!slash) return saved;
    // Cutting behind the separator turns "/opt/x/a.so" into "/opt/x/" and keeps "/" for a module
    // in the root folder.
    slash[1] = 0;
    SetCurrentDirectoryA(path);
    return saved;
}

void LeaveModuleFolder(const char* saved) {
    if (saved && *saved) SetCurrentDirectoryA(saved);
}
