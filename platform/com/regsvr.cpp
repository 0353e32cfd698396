// regsvr [-u] [-s] FILE.so: loads an in-process server and calls its DllRegisterServer (or, with -u,
// DllUnregisterServer). -s: quiet; a file that is not a self-registering server is skipped with success.
// Exit codes: 0 done, 1 bad arguments, 3 the file cannot be loaded, 4 no entry point, 5 the entry point failed.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/objbase.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: regsvr [-u] [-s] FILE.so\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false, silent = false;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-u") == 0) {
            unregister = true;
        } else if (std::strcmp(argv[i], "-s") == 0) {
            silent = true;
        } else if (argv[i][0] == '-' || file) {
            return Usage();
        } else {
            file = argv[i];
        }
    }
    if (!file) return Usage();

    // Loaded by absolute path so that the server registers where it really is.
    char resolved[PATH_MAX];
    if (!::realpath(file, resolved)) {
        std::fprintf(stderr, "regsvr: %s: file not found\n", file);
        return 3;
    }
    void* lib = ::dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = ::dlerror();
        std::fprintf(stderr, "regsvr: %s: cannot be loaded: %s\n", file, why ? why : "?");
        return 3;
    }
    const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto entry = reinterpret_cast<LPFNREGISTERSERVER>(::dlsym(lib, entryName));
    if (!entry) {
        ::dlclose(lib);
        if (silent) return 0;
        std::fprintf(stderr, "regsvr: %s: no entry point %s\n", file, entryName);
        return 4;
    }
    CoInitialize(nullptr);
    const HRESULT hr = entry();
    CoUninitialize();
    // Left loaded: objects the server created while registering may still be running down at exit.
    if (FAILED(hr)) {
        std::fprintf(stderr, "regsvr: %s: %s failed with 0x%08x\n", file, entryName, static_cast<unsigned>(hr));
        return 5;
    }
    if (!silent) std::printf("regsvr: %s in %s succeeded\n", entryName, file);
    return 0;
}
