// Loading shared libraries by the platform's rules.
//
// A name ending in ".dll" or ".ax" (any case) loads the ".so" of the same name; a name without an
// extension gets ".so". A name with a folder ('/' or '\') is loaded from there. A bare name is
// found, in this order: among the libraries already loaded; in the program's folder; in the
// system folder (the folder of the kernel layer's own library); in the current folder; in the
// folders of PATH; and last by the dynamic loader's own search. File names match without regard
// to case when no exact match exists. LoadLibraryExA with LOAD_LIBRARY_SEARCH_DEFAULT_DIRS leaves
// out the current folder and PATH, so a library planted there is never picked up.
#pragma once

#include <string>

#include "platform/win32/kernel.h"
#include "platform/win32/types.h"

// A generic function pointer (casts from it to the real type draw no warning).
using FARPROC = void (*)();

constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x8;
constexpr DWORD LOAD_LIBRARY_SEARCH_DEFAULT_DIRS = 0x1000;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

HMODULE LoadLibraryA(LPCSTR name);
HMODULE LoadLibraryW(LPCWSTR name);
HMODULE LoadLibraryExA(LPCSTR name, HANDLE reserved, DWORD flags);
BOOL FreeLibrary(HMODULE module);
// Also finds a plain export by its stdcall-decorated name ("_Name@12" finds "Name").
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// Null: the program itself. Otherwise a loaded library by file name (the same .dll/.ax rule),
// without taking a reference.
HMODULE GetModuleHandleA(LPCSTR name);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, `name` is an address inside the module wanted.
BOOL GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module);
// The module's full path. A buffer too small gets the truncated path with its zero, the result is
// `size` and the last error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

namespace win32 {
// The file name a library name maps to ("x.dll" -> "x.so").
std::string LibraryFileName(const std::string& name);
// The dynamic loader's message for the last failed load on this thread.
std::string LastLoadError();

// The instance handle of the module whose code calls this (the program or a library): each shared object
// compiles its own copy, so a library's code gets the library's handle, as a DLL's own instance handle.
__attribute__((visibility("hidden"))) inline HMODULE ThisModuleHandle() {
    static const char anchor = 0;
    static const HMODULE module = [] {
        HMODULE h = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           &anchor, &h);
        return h;
    }();
    return module;
}
}  // namespace win32
