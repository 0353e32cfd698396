// Library loading on the dynamic loader.
#include "platform/win32/module.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/win32/files.h"
#include "platform/win32/kobject.h"

namespace {

thread_local std::string t_loadError;

bool EndsWithNoCase(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

std::string BaseName(const std::string& p) {
    auto k = p.find_last_of('/');
    return k == std::string::npos ? p : p.substr(k + 1);
}

std::string DirName(const std::string& p) {
    auto k = p.find_last_of('/');
    return k == std::string::npos ? std::string(".") : k == 0 ? std::string("/") : p.substr(0, k);
}

bool IsFile(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ProgramPath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = 0;
    return buf;
}

// The file `name` in `dir`, by exact name or else by a name equal but for case.
std::string FindInFolder(const std::string& dir, const std::string& name) {
    if (dir.empty()) return {};
    std::string exact = dir + "/" + name;
    if (IsFile(exact)) return exact;
    std::string found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (strcasecmp(e->d_name, name.c_str()) == 0 && IsFile(dir + "/" + e->d_name)) {
                found = dir + "/" + e->d_name;
                break;
            }
        }
        closedir(d);
    }
    return found;
}

// Every loaded object, the program first.
std::vector<link_map*> LoadedMaps() {
    std::vector<link_map*> maps;
    void* self = dlopen(nullptr, RTLD_NOW);
    link_map* lm = nullptr;
    if (self && dlinfo(self, RTLD_DI_LINKMAP, &lm) == 0) {
        while (lm && lm->l_prev) lm = lm->l_prev;
        for (; lm; lm = lm->l_next) maps.push_back(lm);
    }
    if (self) dlclose(self);
    return maps;
}

bool IsLoaded(HMODULE module) {
    for (link_map* lm : LoadedMaps())
        if (reinterpret_cast<HMODULE>(lm) == module) return true;
    return false;
}

// The path of a loaded library with this file name (any case), or empty.
std::string LoadedPath(const std::string& fileName) {
    for (link_map* lm : LoadedMaps()) {
        if (lm->l_name && *lm->l_name && strcasecmp(BaseName(lm->l_name).c_str(), fileName.c_str()) == 0)
            return lm->l_name;
    }
    return {};
}

std::string SystemFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LoadLibraryA), &info) && info.dli_fname) {
        char* real = realpath(info.dli_fname, nullptr);
        if (real) {
            std::string dir = DirName(real);
            std::free(real);
            return dir;
        }
    }
    return {};
}

HMODULE Open(const std::string& path) {
    dlerror();
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        t_loadError = e ? e : "cannot load " + path;
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(h);
}

}  // namespace

namespace win32 {

std::string LibraryFileName(const std::string& name) {
    std::string n = name;
    if (EndsWithNoCase(n, ".dll")) return n.substr(0, n.size() - 4) + ".so";
    if (EndsWithNoCase(n, ".ax")) return n.substr(0, n.size() - 3) + ".so";
    if (!n.empty() && n.back() == '.') return n.substr(0, n.size() - 1);  // "x." means: no extension
    std::string base = BaseName(n);
    if (base.find('.') == std::string::npos) return n + ".so";
    return n;
}

std::string LastLoadError() { return t_loadError; }

}  // namespace win32

HMODULE LoadLibraryExA(LPCSTR name, HANDLE, DWORD flags) {
    t_loadError.clear();
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string file = win32::LibraryFileName(win32::PosixPath(name));
    std::string path;
    if (file.find('/') != std::string::npos) {
        path = IsFile(file) ? file : FindInFolder(DirName(file), BaseName(file));
    } else {
        path = LoadedPath(file);
        if (path.empty()) path = FindInFolder(DirName(ProgramPath()), file);
        if (path.empty()) path = FindInFolder(SystemFolder(), file);
        const bool defaultDirsOnly = (flags & LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != 0;
        if (path.empty() && !defaultDirsOnly) path = FindInFolder(".", file);
        if (path.empty() && !defaultDirsOnly) {
            const char* env = std::getenv("PATH");
            std::string list = env ? env : "";
            size_t i = 0;
            while (path.empty() && i <= list.size()) {
                size_t j = list.find(':', i);
                if (j == std::string::npos) j = list.size();
                if (j > i) path = FindInFolder(list.substr(i, j - i), file);
                i = j + 1;
            }
        }
        if (path.empty()) {
            // The dynamic loader's own search (LD_LIBRARY_PATH, run paths, its cache).
            if (HMODULE h = Open(file)) return h;
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
    }
    if (path.empty()) {
        t_loadError = file + ": no such file";
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    HMODULE h = Open(path);
    if (!h) {
        // The file is there: either it is no library, or something it needs is missing, or there was no memory to
        // map it (the loader says so in the system's words).
        const bool noMemory = t_loadError.find(std::strerror(ENOMEM)) != std::string::npos ||
                              t_loadError.find("failed to map segment") != std::string::npos;
        SetLastError(noMemory ? ERROR_NOT_ENOUGH_MEMORY
                     : t_loadError.find("cannot open shared object") != std::string::npos ? ERROR_MOD_NOT_FOUND
                                                                                         : ERROR_BAD_EXE_FORMAT);
    }
    return h;
}

HMODULE LoadLibraryA(LPCSTR name) { return LoadLibraryExA(name, nullptr, 0); }

HMODULE LoadLibraryW(LPCWSTR name) {
    std::string n;
    return LoadLibraryExA(win32::detail::WideToUtf8(name, &n) ? n.c_str() : nullptr, nullptr, 0);
}

BOOL FreeLibrary(HMODULE module) {
    if (!module || !IsLoaded(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return dlclose(module) == 0 ? TRUE : FALSE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    if (!module || !IsLoaded(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Ordinals (a "name" below 0x10000) are not offered.
    if (reinterpret_cast<uintptr_t>(name) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* p = dlsym(module, name);
    if (!p && name[0] == '_') {
        std::string n(name + 1);
        auto at = n.find('@');
        if (at != std::string::npos && at + 1 < n.size() &&
            n.find_first_not_of("0123456789", at + 1) == std::string::npos)
            p = dlsym(module, n.substr(0, at).c_str());
    }
    if (!p) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(p);
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module) {
    if (!module) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    link_map* lm = nullptr;
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        Dl_info info{};
        if (!dladdr1(name, &info, reinterpret_cast<void**>(&lm), RTLD_DL_LINKMAP) || !lm) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
    } else if (!name) {
        auto maps = LoadedMaps();
        lm = maps.empty() ? nullptr : maps.front();
    } else {
        std::string path = LoadedPath(win32::LibraryFileName(BaseName(win32::PosixPath(name))));
        for (link_map* m : LoadedMaps())
            if (!path.empty() && path == m->l_name) lm = m;
    }
    if (!lm) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
        // Take a reference, as the platform does: the caller frees it with FreeLibrary.
        dlopen(lm->l_name && *lm->l_name ? lm->l_name : nullptr,
               RTLD_NOW | RTLD_NOLOAD | ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) ? RTLD_NODELETE : 0));
    }
    *module = reinterpret_cast<HMODULE>(lm);
    return TRUE;
}

HMODULE GetModuleHandleA(LPCSTR name) {
    HMODULE h = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, name, &h);
    return h;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    std::string path;
    if (!module) {
        path = ProgramPath();
    } else {
        if (!IsLoaded(module)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        auto* lm = reinterpret_cast<link_map*>(module);
        path = (lm->l_name && *lm->l_name) ? lm->l_name : ProgramPath();
        if (char* real = realpath(path.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() + 1 > size) {
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}
