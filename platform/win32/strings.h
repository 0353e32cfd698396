// Wide-string helpers. WCHAR is UTF-16 (char16_t); the 8-bit "system code page" is UTF-8, so
// CP_ACP, CP_OEMCP, CP_THREAD_ACP and CP_UTF8 all convert between UTF-16 and UTF-8.
#pragma once

#include <string>

#include "platform/win32/types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;

// A length of -1 converts up to and including the terminating zero. With an output size of 0 the
// size needed is returned; an output too small fails with ERROR_INSUFFICIENT_BUFFER (0). Malformed
// input follows the rule of platform/win32/utf.h, except that an unpaired surrogate becomes '?' on the
// way to 8 bits (the code page's default character, reported through usedDefaultChar).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int outSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out, int outSize,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);

int lstrlenA(LPCSTR text);
int lstrlenW(LPCWSTR text);
// Copies at most size - 1 characters and always terminates (size > 0).
LPSTR lstrcpynA(LPSTR to, LPCSTR from, int size);
LPWSTR lstrcpynW(LPWSTR to, LPCWSTR from, int size);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
// Ignores the case of ASCII letters.
int lstrcmpiW(LPCWSTR a, LPCWSTR b);
int lstrcmpiA(LPCSTR a, LPCSTR b);

// Conversions with the rule of platform/win32/utf.h.
namespace win32 {
std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);
std::string WideToUtf8(const WCHAR* text);  // null gives ""
}  // namespace win32
