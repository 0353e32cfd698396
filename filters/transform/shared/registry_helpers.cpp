/*
 * Each function opens the key it needs, works on it and closes it before returning, so no handle
 * outlives a call; the results are 1 or 0, without the reason for a failure. The kind passed to a
 * read or write selects both the registry call and the form of the data, so a value should be read
 * with the kind it was written with. Reads under HKEY_CURRENT_USER fall back to the default user's
 * profile, while writes and deletions touch only the given root. Trees are deleted by path from
 * the leaves up, and copied through open handles from the top down.
 */
#include "filters/transform/shared/registry_helpers.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxText = 100;            // characters a written text may hold
constexpr size_t kDefaultPathChars = 256;   // ".DEFAULT\" + key path, with its zero
constexpr DWORD kTreeNameChars = 1024;      // sub-key names while deleting a tree
constexpr DWORD kCopyNameChars = 260;       // key and value names while copying
constexpr DWORD kCopyDataBytes = 8192;      // value data while copying
constexpr DWORD kListNameChars = 256;       // value names while listing

bool KnownReadKind(int32_t kind) {
    // The range test relies on the numeric order of the kind constants: a new kind numbered
    // between these two would be accepted here and read by the default case of ReadOnce.
    return (kind >= RegistryKindSubKeyText && kind <= RegistryKindDword) || kind == RegistryKindSubKeyInt ||
           kind == RegistryKindString;
}

// One read attempt under `root`; 1 when the value was read.
int ReadOnce(HKEY root, const char* keyPath, const char* valueName, void* buffer, int32_t kind, DWORD* size) {
    HKEY key = nullptr;
    if (RegOpenKeyA(root, keyPath, &key) != ERROR_SUCCESS) return 0;
    LSTATUS rc = ERROR_INVALID_DATA;
    switch (kind) {
    case RegistryKindSubKeyText: {
        // This older call counts in a signed LONG, so the size is copied in and back. It reads the
        // default value of the sub-key named valueName, not a named value of the key.
        LONG n = static_cast<LONG>(*size);
        rc = RegQueryValueA(key, valueName, static_cast<char*>(buffer), &n);
        *size = static_cast<DWORD>(n);
        break;
    }
    case RegistryKindSubKeyInt: {
        // The number is stored as text, the form WriteRegistryValue gives this kind. Text that
        // does not fit in 30 bytes makes the query fail, so it counts as not read.
        char text[30] = {};
        LONG n = sizeof text;
        rc = RegQueryValueA(key, valueName, text, &n);
        if (rc == ERROR_SUCCESS) {
            char* end = nullptr;
            // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE
            // would reject a good number.
            errno = 0;
            const long long v = std::strtoll(text, &end, 10);
            // Text that is no decimal number, or one that no int32 holds, is not a value.
            if (end == text || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
                rc = ERROR_INVALID_DATA;
            } else {
                const int32_t value = static_cast<int32_t>(v);
                // Copied bytewise, because the caller's buffer need not be aligned for an int32.
                std::memcpy(buffer, &value, sizeof value);
                *size = sizeof value;
            }
        }
        break;
    }
    // The remaining kinds are copied as stored: variables in expandable text are not replaced, and
    // text gets no closing zero if the stored data has none.
    default: {
        DWORD type = 0;
        rc = RegQueryValueExA(key, valueName, nullptr, &type, static_cast<BYTE*>(buffer), size);
        break;
    }
    }
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 1 : 0;
}

}  // namespace

int ReadRegistryValue(HKEY root, const char* keyPath, const char* valueName, void* buffer, int32_t kind,
                      DWORD* size) {
    if (!KnownReadKind(kind)) return 0;
    // Without a size only the fixed-size kinds can be read: any other read could overrun the buffer.
    DWORD local = 0;
    if (!size) {
        if (kind != RegistryKindDword && kind != RegistryKindSubKeyInt) return 0;
        size = &local;
    }
    // A dword buffer is taken to be 4 bytes whatever size the caller gave, so longer data fails
    // instead of overrunning it.
    if (kind == RegistryKindDword) *size = 4;
    // A failed query may overwrite the size, for example with the number of bytes it would have
    // needed. The second attempt must start from the real buffer size again, or it could write
    // past the buffer.
    const DWORD asked = *size;
    if (ReadOnce(root, keyPath, valueName, buffer, kind, size)) return 1;
    if (root != HKEY_CURRENT_USER) return 0;
    // The per-user value may only exist in the default user's profile.
    const std::string fallback = std::string(".DEFAULT\\") + (keyPath ? keyPath : "");
    // The prefix takes 9 characters and the closing zero one, so key paths of up to 246 characters
    // can fall back.
    if (fallback.size() + 1 > kDefaultPathChars) return 0;
    *size = asked;
    return ReadOnce(HKEY_USERS, fallback.c_str(), valueName, buffer, kind, size);
}

int WriteRegistryValue(HKEY root, const char* keyPath, const char* valueName, const void* data, int32_t kind,
                       DWORD* size) {
    DWORD local = 0;
    // The size is also an output: for text and number kinds it is replaced below by the bytes
    // counted here.
    if (!size) size = &local;
    if (!data) return 0;
    switch (kind) {
    case RegistryKindSubKeyText:
    case RegistryKindText:
    case RegistryKindExpandText:
    case RegistryKindString: {
        // The scan stops after 101 characters, so text without a closing zero is not followed
        // further. 100 characters pass and give a size of 101; 101 characters are refused.
        const size_t len = strnlen(static_cast<const char*>(data), kMaxText + 1);
        if (len > kMaxText) return 0;
        *size = static_cast<DWORD>(len + 1);
        break;
    }
    // Binary data is the one kind whose length comes from the caller. Without a size it stays 0
    // and is refused below.
    case RegistryKindBinary:
        break;
    case RegistryKindDword:
    case RegistryKindSubKeyInt:
        *size = 4;
        break;
    default:
        return 0;
    }
    if (*size == 0) return 0;

    HKEY key = nullptr;
    // An existing key is opened first, and only a missing one is created. All checks of the data
    // come before this, so a refused write leaves no empty key behind.
    if (RegOpenKeyA(root, keyPath, &key) != ERROR_SUCCESS && RegCreateKeyA(root, keyPath, &key) != ERROR_SUCCESS)
        return 0;
    const auto* bytes = static_cast<const BYTE*>(data);
    LSTATUS rc = ERROR_INVALID_DATA;
    switch (kind) {
    case RegistryKindSubKeyText:
        // Stored as the default value of the sub-key valueName, where ReadOnce looks for this
        // kind.
        rc = RegSetValueA(key, valueName, REG_SZ, static_cast<const char*>(data), *size);
        break;
    case RegistryKindText:
    case RegistryKindString:
        rc = RegSetValueExA(key, valueName, 0, REG_SZ, bytes, *size);
        break;
    case RegistryKindExpandText:
        rc = RegSetValueExA(key, valueName, 0, REG_EXPAND_SZ, bytes, *size);
        break;
    case RegistryKindBinary:
        rc = RegSetValueExA(key, valueName, 0, REG_BINARY, bytes, *size);
        break;
    case RegistryKindDword:
        rc = RegSetValueExA(key, valueName, 0, REG_DWORD, bytes, 4);
        break;
    case RegistryKindSubKeyInt: {
        int32_t value;
        std::memcpy(&value, data, sizeof value);
        // The longest int32, "-2147483648", needs 12 bytes with its zero.
        char text[16];
        std::snprintf(text, sizeof text, "%" PRId32, value);
        rc = RegSetValueA(key, valueName, REG_SZ, text, static_cast<DWORD>(std::strlen(text) + 1));
        break;
    }
    }
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 1 : 0;
}

int QueryRegistryValueInfo(HKEY root, const char* keyPath, const char* valueName, DWORD* type, DWORD* size) {
    HKEY key = nullptr;
    if (RegOpenKeyA(root, keyPath, &key) != ERROR_SUCCESS) return 0;
    // With no data buffer the query reports only the type and the size in bytes, which lets a
    // caller allocate before reading.
    const LSTATUS rc = RegQueryValueExA(key, valueName, nullptr, type, nullptr, size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 1 : 0;
}

int DeleteRegistryValue(HKEY root, const char* keyPath, const char* valueName) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, keyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 0;
    const LSTATUS rc = RegDeleteValueA(key, valueName);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 1 : 0;
}

int DeleteRegistryKey(HKEY root, const char* keyPath, const char* subKey) {
    if (!subKey || !*subKey) return 0;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, keyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 0;
    // Windows refuses to delete a key that still has sub-keys this way; DeleteRegistryTree empties
    // it first.
    const LSTATUS rc = RegDeleteKeyA(key, subKey);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 1 : 0;
}

int DeleteRegistryTree(HKEY root, const char* keyPath, const char* subKey) {
    std::string parent = keyPath ? keyPath : "";
    std::string name = subKey ? subKey : "";
    if (!subKey) {
        // The key itself: its parent deletes it.
        const size_t cut = parent.find_last_of('\\');
        // With "A\B\C" and no sub-key, name becomes "C" and parent "A\B". A path without a
        // backslash is all name, and its parent is the root itself.
        name = cut == std::string::npos ? parent : parent.substr(cut + 1);
        parent = cut == std::string::npos ? std::string() : parent.substr(0, cut);
    }
    // An empty name, as from a path ending in a backslash, would make the path below mean the
    // parent, and the whole parent would be emptied.
    if (name.empty()) return 0;
    const std::string path = parent.empty() ? name : parent + "\\" + name;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 0;
    std::vector<char> child(kTreeNameChars + 1);
    for (;;) {
        // The call replaces n by the length of the name found, so the buffer size is set again on
        // each round.
        DWORD n = kTreeNameChars + 1;
        // The index stays 0 because each deleted child moves the next one to the front; counting
        // up would skip every second child. Any error ends the loop, and if children remain, the
        // final deletion fails and reports 0.
        if (RegEnumKeyExA(key, 0, child.data(), &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // A branch that stays would be taken first again forever.
        if (!DeleteRegistryTree(root, path.c_str(), child.data())) {
            RegCloseKey(key);
            return 0;
        }
    }
    // Closed before the deletion, since a deleted key does not go away until its last handle is
    // closed.
    RegCloseKey(key);
    return DeleteRegistryKey(root, parent.c_str(), name.c_str());
}

namespace {

// Copies sub-keys first, then the values of this level. Entries that cannot be read, opened or
// created are skipped and the rest goes on. Existing entries in the target that the source lacks
// stay there.
bool CopyKey(HKEY src, HKEY dst, std::vector<BYTE>& data) {
    char name[kCopyNameChars];
    for (DWORD i = 0;; ++i) {
        DWORD n = kCopyNameChars;
        const LSTATUS rc = RegEnumKeyExA(src, i, name, &n, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) continue;  // a name too long for the buffer
        HKEY from = nullptr, to = nullptr;
        if (RegOpenKeyExA(src, name, 0, KEY_READ, &from) != ERROR_SUCCESS) continue;
        if (RegCreateKeyA(dst, name, &to) == ERROR_SUCCESS) {
            // The data buffer can be shared by all levels because it is used only in the value
            // loop, after the recursion is done. The name buffer is each level's own.
            CopyKey(from, to, data);
            RegCloseKey(to);
        }
        RegCloseKey(from);
    }
    for (DWORD i = 0;; ++i) {
        // Sizes are both input and output, so they are reset for each value; otherwise a short
        // name would shrink the room for the next one.
        DWORD n = kCopyNameChars, type = 0, bytes = kCopyDataBytes;
        const LSTATUS rc = RegEnumValueA(src, i, name, &n, nullptr, &type, data.data(), &bytes);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) continue;  // a name or data too large for the buffers
        // The type is passed on unchanged, so the data needs no interpretation and binary values
        // survive as they are.
        RegSetValueExA(dst, name, 0, type, data.data(), bytes);
    }
    return true;
}

}  // namespace

int CopyRegistryTree(HKEY srcRoot, const char* srcPath, HKEY dstRoot, const char* dstPath) {
    HKEY src = nullptr, dst = nullptr;
    if (RegOpenKeyExA(srcRoot, srcPath, 0, KEY_READ, &src) != ERROR_SUCCESS) return 0;
    if (RegCreateKeyA(dstRoot, dstPath, &dst) != ERROR_SUCCESS) {
        RegCloseKey(src);
        return 0;
    }
    std::vector<BYTE> data(kCopyDataBytes);
    // The result depends only on opening both ends; entries skipped on the way do not change it.
    CopyKey(src, dst, data);
    RegCloseKey(dst);
    RegCloseKey(src);
    return 1;
}

// The names are written one behind another, each with its zero, and an empty name ends the list:
// "ab" and "c" become "ab", 0, "c", 0, 0. The third parameter is not used.
int ListRegistryValueNames(HKEY root, const char* keyPath, const char*, char* buffer, DWORD bufferSize) {
    if (!buffer || bufferSize == 0) return 0;
    std::memset(buffer, 0, bufferSize);
    HKEY key = nullptr;
    if (RegOpenKeyA(root, keyPath, &key) != ERROR_SUCCESS) return 0;
    char name[kListNameChars + 1];
    DWORD used = 0;
    LSTATUS rc = ERROR_SUCCESS;
    for (DWORD i = 0;; ++i) {
        DWORD n = kListNameChars + 1;
        rc = RegEnumValueA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) break;
        // The last byte is kept back for the list's final zero, which the memset has already
        // written. With 6 bytes "ab" and "c" fit exactly (3 + 2 = 5); with 5 bytes "c" is left
        // out. A name that does not fit is skipped, and a later, shorter one may still be added.
        if (used + n + 1 <= bufferSize - 1) {
            std::memcpy(buffer + used, name, n + 1);
            used += n + 1;
        }
    }
    RegCloseKey(key);
    // Only reaching the end of the values counts as success, so a name longer than the name buffer
    // gives 0, with the names before it already in the list. Names left out for lack of room still
    // give 1.
    return rc == ERROR_NO_MORE_ITEMS ? 1 : 0;
}

int FlushRegistryKey(HKEY root, const char* keyPath) {
    HKEY key = nullptr;
    if (RegOpenKeyA(root, keyPath, &key) != ERROR_SUCCESS) return 0;
    // Registry changes normally reach the disk later; this call waits until they are written.
    const LSTATUS rc = RegFlushKey(key);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 1 : 0;
}
