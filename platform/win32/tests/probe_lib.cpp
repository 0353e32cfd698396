// A small library the loading tests copy around and load by the platform's rules.
#include <cstring>

#include "platform/win32/windows.h"

extern "C" int ProbeValue(int x) { return x * 3 + 1; }

// Finds the library's own file through an address inside it, as a library locating its folder does.
extern "C" int ProbeOwnPath(char* buffer, DWORD size) {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&ProbeOwnPath), &self))
        return -1;
    return static_cast<int>(GetModuleFileNameA(self, buffer, size));
}

// The library's own instance handle, as its code names it.
extern "C" HMODULE ProbeThisModule() { return win32::ThisModuleHandle(); }
