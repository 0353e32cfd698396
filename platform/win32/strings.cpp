/*
 * Converts text between UTF-16 and the 8-bit code pages, and measures, copies and compares
 * zero-terminated strings under the Win32 names. Both converters check their arguments, build the
 * whole result in a temporary string, and only then report its size or copy it out, so a failed
 * call leaves the output buffer as it was. Their bodies run inside a wrapper that turns a failed
 * allocation into a 0 result with a last-error code. The lstr functions work directly on the
 * caller's memory and treat null source text as empty.
 */
#include "platform/win32/strings.h"

#include <strings.h>

#include <cstring>

#include "platform/win32/guard.h"
#include "platform/win32/kernel.h"
#include "platform/win32/utf.h"

namespace {

bool KnownCodePage(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_UTF8; }

// Counts UTF-16 units, so a surrogate pair counts as 2.
size_t WideLength(const WCHAR* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// A conversion that cannot allocate its text answers 0, as for any other failure, with ERROR_NOT_ENOUGH_MEMORY.
template <class F>
int Converted(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        win32::NoteResourceFailure(E_OUTOFMEMORY);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

}  // namespace

namespace win32 {
std::u16string Utf8ToWide(const std::string& text) { return utf::Utf8ToUtf16(text); }
std::string WideToUtf8(const std::u16string& text) { return utf::Utf16ToUtf8(text); }
std::string WideToUtf8(const WCHAR* text) { return text ? utf::Utf16ToUtf8(text) : std::string(); }
}  // namespace win32

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR text, int length, LPWSTR out, int outSize) {
    return Converted([&]() -> int {
        if (!KnownCodePage(codePage)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // An explicit length of 0 is an error here, not an empty result.
        if (!text || length < -1 || length == 0 || outSize < 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // With -1 the terminator is part of the input: "ab" gives n = 3. An explicit length adds
        // no terminator.
        size_t n = length == -1 ? std::strlen(text) + 1 : static_cast<size_t>(length);
        const std::u16string w = utf::Utf8ToUtf16(std::string_view(text, n));
        if (outSize == 0) return static_cast<int>(w.size());
        if (!out || w.size() > static_cast<size_t>(outSize)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(out, w.data(), w.size() * sizeof(WCHAR));
        return static_cast<int>(w.size());
    });
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR text, int length, LPSTR out, int outSize, LPCSTR,
                        BOOL* usedDefaultChar) {
    return Converted([&]() -> int {
        if (!KnownCodePage(codePage) || !text || length < -1 || length == 0 || outSize < 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        size_t n = length == -1 ? WideLength(text) + 1 : static_cast<size_t>(length);
        // What the code page cannot carry (an unpaired surrogate) becomes its default character.
        bool replaced = false;
        const std::string s = utf::Utf16ToUtf8(std::u16string_view(text, n), "?", &replaced);
        // Set ahead of the size checks, so a sizing call and a call with too small a buffer report
        // replacements too.
        if (usedDefaultChar) *usedDefaultChar = replaced;
        if (outSize == 0) return static_cast<int>(s.size());
        if (!out || s.size() > static_cast<size_t>(outSize)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(out, s.data(), s.size());
        return static_cast<int>(s.size());
    });
}

int lstrlenA(LPCSTR text) { return text ? static_cast<int>(std::strlen(text)) : 0; }
int lstrlenW(LPCWSTR text) { return text ? static_cast<int>(WideLength(text)) : 0; }

LPSTR lstrcpynA(LPSTR to, LPCSTR from, int size) {
    if (!to || size <= 0) return to;
    int i = 0;
    // With size 4 and "abcdef" the loop stops at i = 3, leaving "abc" and a zero. A null source
    // skips the loop and gives "".
    for (; from && i < size - 1 && from[i]; ++i) to[i] = from[i];
    to[i] = 0;
    return to;
}

LPWSTR lstrcpynW(LPWSTR to, LPCWSTR from, int size) {
    if (!to || size <= 0) return to;
    int i = 0;
    for (; from && i < size - 1 && from[i]; ++i) to[i] = from[i];
    to[i] = 0;
    return to;
}

// Orders by unit value, not by language: "ab" against "abc" meets 0 against 'c' and gives -1.
int lstrcmpW(LPCWSTR a, LPCWSTR b) {
    static const WCHAR empty[1] = {0};
    if (!a) a = empty;
    if (!b) b = empty;
    for (;; ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
        if (!*a) return 0;
    }
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
    static const WCHAR empty[1] = {0};
    if (!a) a = empty;
    if (!b) b = empty;
    // Folding goes to lower case, so '_' (0x5F) sorts before every letter.
    auto fold = [](WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c; };
    for (;; ++a, ++b) {
        WCHAR x = fold(*a), y = fold(*b);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

int lstrcmpiA(LPCSTR a, LPCSTR b) {
    int r = strcasecmp(a ? a : "", b ? b : "");
    // strcasecmp promises only a sign, so it is reduced to -1, 0 or 1.
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}
