// sharedfiles [FOLDER]: names FOLDER (default: this program's own folder) as the folder of the shared
// libraries, the "SharedFiles" value that the filter libraries search first. Exit code 0 on success.
#include <cstdio>
#include <cstring>
#include <string>

#include "filters/transform/shared/library_search.h"
#include "platform/win32/files.h"
#include "platform/win32/registry.h"

int main(int argc, char** argv) {
    std::string folder;
    if (argc > 2) {
        std::fprintf(stderr, "usage: sharedfiles [FOLDER]\n");
        return 1;
    }
    char path[MAX_PATH] = {};
    if (argc == 2) {
        if (!GetFullPathNameA(argv[1], MAX_PATH, path, nullptr)) {
            std::fprintf(stderr, "sharedfiles: %s: no such folder\n", argv[1]);
            return 1;
        }
    } else {
        const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return 1;
        if (char* slash = std::strrchr(path, '/')) *slash = 0;
    }
    folder = path;
    // The filter libraries read the value into a path buffer: it must leave room for a file name.
    HKEY key = nullptr;
    if (folder.size() + 32 >= MAX_PATH || RegCreateKeyA(HKEY_LOCAL_MACHINE, kSharedFilesKey, &key) != ERROR_SUCCESS) {
        std::fprintf(stderr, "sharedfiles: cannot name %s\n", folder.c_str());
        return 2;
    }
    const LSTATUS rc = RegSetValueExA(key, kSharedFilesValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                      static_cast<DWORD>(folder.size() + 1));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "sharedfiles: cannot write the registry (%s)\n", win32::RegistryPath().c_str());
        return 2;
    }
    return 0;
}
