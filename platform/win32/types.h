// Base types of the Windows platform as the system uses them, fixed to their 32-bit widths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using BOOL = int32_t;
using BYTE = uint8_t;
using BOOLEAN = uint8_t;
using CHAR = char;
using UCHAR = uint8_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using INT = int32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using DWORDLONG = uint64_t;
using FLOAT = float;
using DOUBLE = double;
using HRESULT = int32_t;
using SCODE = int32_t;
using WCHAR = char16_t;
using OLECHAR = WCHAR;
using TCHAR = char;

using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPLONG = LONG*;
using PLONG = LONG*;
using PBYTE = BYTE*;

using HANDLE = void*;
using HMODULE = struct HMODULE__*;
using HINSTANCE = HMODULE;

#define VOID void
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define CONST const
#define WINAPI
#define STDMETHODCALLTYPE
#define CALLBACK
#define APIENTRY

constexpr uint32_t MAX_PATH = 260;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8);

struct RECT {
    LONG left, top, right, bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;
struct POINT {
    LONG x, y;
};
using LPPOINT = POINT*;
struct SIZE {
    LONG cx, cy;
};
using LPSIZE = SIZE*;

constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr BYTE LOBYTE(uintptr_t v) { return static_cast<BYTE>(v & 0xFF); }
constexpr BYTE HIBYTE(uintptr_t v) { return static_cast<BYTE>((v >> 8) & 0xFF); }
constexpr DWORD MAKELONG(WORD lo, WORD hi) { return static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16); }
constexpr WORD MAKEWORD(BYTE lo, BYTE hi) { return static_cast<WORD>(lo | (hi << 8)); }
constexpr DWORD MAKEFOURCC(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |
           (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(d)) << 24);
}
#define mmioFOURCC(a, b, c, d) MAKEFOURCC(a, b, c, d)

// ---- GUID ----

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPCLSID = CLSID*;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }
inline bool operator<(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }

// Defines a GUID constant by its published value: MIVO_GUID(Name, 0x..., 0x..., 0x..., b0, ... b7).
#define MIVO_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#define DEFINE_GUID MIVO_GUID

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

namespace win32 {
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, as the registry shows class ids.
std::string GuidToString(REFGUID guid);
// Accepts the braced and the bare form, any case; false when the text is not a GUID.
bool GuidFromString(const std::string& text, GUID* out);
}  // namespace win32

// ---- HRESULT ----

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr HRESULT MAKE_HRESULT(uint32_t sev, uint32_t fac, uint32_t code) {
    return static_cast<HRESULT>((sev << 31) | (fac << 16) | code);
}
constexpr uint32_t FACILITY_WIN32 = 7;
constexpr uint32_t FACILITY_ITF = 4;
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t err) {
    return static_cast<HRESULT>(err) <= 0 ? static_cast<HRESULT>(err)
                                          : static_cast<HRESULT>((err & 0xFFFF) | (FACILITY_WIN32 << 16) | 0x80000000u);
}
constexpr uint32_t HRESULT_CODE(HRESULT hr) { return static_cast<uint32_t>(hr) & 0xFFFF; }

#define MIVO_HR(name, value) inline constexpr HRESULT name = static_cast<HRESULT>(value)
MIVO_HR(S_OK, 0x00000000);
MIVO_HR(S_FALSE, 0x00000001);
MIVO_HR(E_UNEXPECTED, 0x8000FFFF);
MIVO_HR(E_NOTIMPL, 0x80004001);
MIVO_HR(E_OUTOFMEMORY, 0x8007000E);
MIVO_HR(E_INVALIDARG, 0x80070057);
MIVO_HR(E_NOINTERFACE, 0x80004002);
MIVO_HR(E_POINTER, 0x80004003);
MIVO_HR(E_HANDLE, 0x80070006);
MIVO_HR(E_ABORT, 0x80004004);
MIVO_HR(E_FAIL, 0x80004005);
MIVO_HR(E_ACCESSDENIED, 0x80070005);
MIVO_HR(E_PENDING, 0x8000000A);
MIVO_HR(CLASS_E_NOAGGREGATION, 0x80040110);
MIVO_HR(CLASS_E_CLASSNOTAVAILABLE, 0x80040111);
MIVO_HR(REGDB_E_CLASSNOTREG, 0x80040154);
MIVO_HR(REGDB_E_READREGDB, 0x80040150);
MIVO_HR(CO_E_NOTINITIALIZED, 0x800401F0);
MIVO_HR(CO_E_DLLNOTFOUND, 0x800401F8);
MIVO_HR(CO_E_ERRORINDLL, 0x800401F9);
MIVO_HR(SELFREG_E_CLASS, 0x80040201);
MIVO_HR(STG_E_INVALIDFUNCTION, 0x80030001);
MIVO_HR(STG_E_INVALIDPOINTER, 0x80030009);
MIVO_HR(STG_E_MEDIUMFULL, 0x80030070);
MIVO_HR(STG_E_READFAULT, 0x8003001E);
MIVO_HR(STG_E_WRITEFAULT, 0x8003001D);
MIVO_HR(STG_E_ACCESSDENIED, 0x80030005);
MIVO_HR(STG_E_CANTSAVE, 0x80030103);
MIVO_HR(DISP_E_UNKNOWNINTERFACE, 0x80020001);
MIVO_HR(DISP_E_MEMBERNOTFOUND, 0x80020003);
MIVO_HR(DISP_E_PARAMNOTFOUND, 0x80020004);
MIVO_HR(DISP_E_TYPEMISMATCH, 0x80020005);
MIVO_HR(DISP_E_UNKNOWNNAME, 0x80020006);
MIVO_HR(DISP_E_BADVARTYPE, 0x80020008);
MIVO_HR(DISP_E_EXCEPTION, 0x80020009);
MIVO_HR(DISP_E_BADPARAMCOUNT, 0x8002000E);
MIVO_HR(DISP_E_PARAMNOTOPTIONAL, 0x8002000F);
MIVO_HR(TYPE_E_ELEMENTNOTFOUND, 0x8002802B);

// DirectShow's codes (FACILITY_ITF, 0x200 upwards).
MIVO_HR(VFW_E_INVALIDMEDIATYPE, 0x80040200);
MIVO_HR(VFW_E_INVALIDSUBTYPE, 0x80040201);
MIVO_HR(VFW_E_NEED_OWNER, 0x80040202);
MIVO_HR(VFW_E_ENUM_OUT_OF_SYNC, 0x80040203);
MIVO_HR(VFW_E_ALREADY_CONNECTED, 0x80040204);
MIVO_HR(VFW_E_FILTER_ACTIVE, 0x80040205);
MIVO_HR(VFW_E_NO_TYPES, 0x80040206);
MIVO_HR(VFW_E_NO_ACCEPTABLE_TYPES, 0x80040207);
MIVO_HR(VFW_E_INVALID_DIRECTION, 0x80040208);
MIVO_HR(VFW_E_NOT_CONNECTED, 0x80040209);
MIVO_HR(VFW_E_NO_ALLOCATOR, 0x8004020A);
MIVO_HR(VFW_E_RUNTIME_ERROR, 0x8004020B);
MIVO_HR(VFW_E_BUFFER_NOTSET, 0x8004020C);
MIVO_HR(VFW_E_BUFFER_OVERFLOW, 0x8004020D);
MIVO_HR(VFW_E_BADALIGN, 0x8004020E);
MIVO_HR(VFW_E_ALREADY_COMMITTED, 0x8004020F);
MIVO_HR(VFW_E_BUFFERS_OUTSTANDING, 0x80040210);
MIVO_HR(VFW_E_NOT_COMMITTED, 0x80040211);
MIVO_HR(VFW_E_SIZENOTSET, 0x80040212);
MIVO_HR(VFW_E_NO_CLOCK, 0x80040213);
MIVO_HR(VFW_E_NO_SINK, 0x80040214);
MIVO_HR(VFW_E_NO_INTERFACE, 0x80040215);
MIVO_HR(VFW_E_NOT_FOUND, 0x80040216);
MIVO_HR(VFW_E_CANNOT_CONNECT, 0x80040217);
MIVO_HR(VFW_E_CANNOT_RENDER, 0x80040218);
MIVO_HR(VFW_E_CHANGING_FORMAT, 0x80040219);
MIVO_HR(VFW_E_STATE_CHANGED, 0x80040223);
MIVO_HR(VFW_E_NOT_STOPPED, 0x80040224);
MIVO_HR(VFW_E_NOT_PAUSED, 0x80040225);
MIVO_HR(VFW_E_NOT_RUNNING, 0x80040226);
MIVO_HR(VFW_E_WRONG_STATE, 0x80040227);
MIVO_HR(VFW_E_START_TIME_AFTER_END, 0x80040228);
MIVO_HR(VFW_E_INVALID_RECT, 0x80040229);
MIVO_HR(VFW_E_TYPE_NOT_ACCEPTED, 0x8004022A);
MIVO_HR(VFW_E_SAMPLE_REJECTED, 0x8004022B);
MIVO_HR(VFW_E_SAMPLE_REJECTED_EOS, 0x8004022C);
MIVO_HR(VFW_E_DUPLICATE_NAME, 0x8004022D);
MIVO_HR(VFW_S_DUPLICATE_NAME, 0x0004022D);
MIVO_HR(VFW_E_TIMEOUT, 0x8004022E);
MIVO_HR(VFW_E_INVALID_FILE_FORMAT, 0x8004022F);
MIVO_HR(VFW_E_ENUM_OUT_OF_RANGE, 0x80040230);
MIVO_HR(VFW_E_CIRCULAR_GRAPH, 0x80040231);
MIVO_HR(VFW_E_NOT_ALLOWED_TO_SAVE, 0x80040232);
MIVO_HR(VFW_S_STATE_INTERMEDIATE, 0x00040237);
MIVO_HR(VFW_E_UNKNOWN_FILE_TYPE, 0x80040240);
MIVO_HR(VFW_E_CANNOT_LOAD_SOURCE_FILTER, 0x80040241);
MIVO_HR(VFW_S_PARTIAL_RENDER, 0x00040242);
MIVO_HR(VFW_E_FILE_TOO_SHORT, 0x80040243);
MIVO_HR(VFW_E_INVALID_FILE_VERSION, 0x80040244);
MIVO_HR(VFW_S_SOME_DATA_IGNORED, 0x00040245);
MIVO_HR(VFW_S_CONNECTIONS_DEFERRED, 0x00040246);
MIVO_HR(VFW_E_INVALID_CLSID, 0x80040247);
MIVO_HR(VFW_E_INVALID_MEDIA_TYPE, 0x80040248);
MIVO_HR(VFW_E_SAMPLE_TIME_NOT_SET, 0x80040249);
MIVO_HR(VFW_S_RESOURCE_NOT_NEEDED, 0x00040250);
MIVO_HR(VFW_E_MEDIA_TIME_NOT_SET, 0x80040251);
MIVO_HR(VFW_E_NO_TIME_FORMAT_SET, 0x80040252);
MIVO_HR(VFW_S_MEDIA_TYPE_IGNORED, 0x00040254);
MIVO_HR(VFW_E_NO_DECOMPRESSOR, 0x80040255);
MIVO_HR(VFW_S_VIDEO_NOT_RENDERED, 0x00040257);
MIVO_HR(VFW_S_AUDIO_NOT_RENDERED, 0x00040258);
MIVO_HR(VFW_E_NOT_IN_GRAPH, 0x8004025F);
MIVO_HR(VFW_S_ESTIMATED, 0x00040260);
MIVO_HR(VFW_E_NO_TIME_FORMAT, 0x80040261);
MIVO_HR(VFW_E_READ_ONLY, 0x80040262);
MIVO_HR(VFW_E_BUFFER_UNDERFLOW, 0x80040264);
MIVO_HR(VFW_E_UNSUPPORTED_STREAM, 0x80040265);
MIVO_HR(VFW_S_STREAM_OFF, 0x00040267);
MIVO_HR(VFW_S_CANT_CUE, 0x00040268);
MIVO_HR(VFW_S_NO_STOP_TIME, 0x00040270);
MIVO_HR(VFW_S_NO_MORE_ITEMS, 0x00040103);
MIVO_HR(VFW_E_BAD_KEY, 0x800403F2);

// Win32 error codes the system tests for (GetLastError, HRESULT_FROM_WIN32).
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_BADDB = 1009;
constexpr DWORD ERROR_BADKEY = 1010;
constexpr DWORD ERROR_CANTOPEN = 1011;
constexpr DWORD ERROR_CANTREAD = 1012;
constexpr DWORD ERROR_CANTWRITE = 1013;
constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr DWORD ERROR_TIMEOUT = 1460;
