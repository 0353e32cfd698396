// Registers an in-process server in the registry MIVO_REGISTRY names, as regsvr does, without a process.
#pragma once

#include <dlfcn.h>

#include <string>

#include "platform/com/objbase.h"

namespace mivo::bench {

// `path` is absolute, so the server records where it really is.
inline bool RegisterServer(const std::string& path) {
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    auto entry = reinterpret_cast<LPFNREGISTERSERVER>(::dlsym(lib, "DllRegisterServer"));
    CoInitialize(nullptr);
    return entry && SUCCEEDED(entry());
}

}  // namespace mivo::bench
