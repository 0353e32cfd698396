// Small registry helpers shared by the filter libraries. Every routine answers 1 on success and 0
// otherwise; none reports more, none traces.
#pragma once

#include <cstdint>

#include "platform/win32/registry.h"
#include "platform/win32/types.h"

// Value kinds of ReadRegistryValue and WriteRegistryValue.
enum RegistryValueKind : int32_t {
    RegistryKindSubKeyText = 0,   // default text value of the sub-key named by the value name
    RegistryKindText = 1,         // REG_SZ; at most 100 characters written
    RegistryKindExpandText = 2,   // REG_EXPAND_SZ; at most 100 characters written
    RegistryKindBinary = 3,       // REG_BINARY; byte count from the caller
    RegistryKindDword = 4,        // REG_DWORD; size 4
    RegistryKindSubKeyInt = 1000, // int32 kept as decimal text in a sub-key's default value; size 4
    RegistryKindString = 2000,    // REG_SZ; at most 100 characters written
};

// One value's description, passed field by field to ReadRegistryValue.
struct RegistryValueRef {
    HKEY root;              // HKEY_LOCAL_MACHINE, or HKEY_CURRENT_USER when made per user
    const char* keyPath;    // below the root
    const char* valueName;
    int32_t kind;           // RegistryValueKind

    RegistryValueRef(int perUser, const char* key, const char* value, int32_t valueKind)
        : root(perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE), keyPath(key), valueName(value), kind(valueKind) {}
};

// Reads root\keyPath's value into `buffer` by kind; `size` is the buffer size in, the bytes read
// out. Kinds 4 and 1000 set the size to 4 first and may go without a size; the other kinds fail
// without one (the buffer's size would be unknown). A per-user read
// (HKEY_CURRENT_USER) that fails is retried once under HKEY_USERS at ".DEFAULT\" + keyPath (which
// must fit in 256 characters, else the retry fails); reads under other roots never fall back.
// Kind 1000 text that is not a decimal number fails and leaves the buffer as it was.
int ReadRegistryValue(HKEY root, const char* keyPath, const char* valueName, void* buffer, int32_t kind,
                      DWORD* size);

// Writes `data` as root\keyPath's value by kind, creating the key when it is missing. Texts (kinds
// 0, 1, 2, 2000) must end within their first 101 bytes and are written with their zero (the size
// becomes length + 1); kind 3 writes the caller's byte count; kinds 4 and 1000 take an int32. A
// size of 0 and unknown kinds fail.
int WriteRegistryValue(HKEY root, const char* keyPath, const char* valueName, const void* data, int32_t kind,
                       DWORD* size);

// The value's type and byte size (either out pointer may be null), without reading its data.
int QueryRegistryValueInfo(HKEY root, const char* keyPath, const char* valueName, DWORD* type, DWORD* size);
int DeleteRegistryValue(HKEY root, const char* keyPath, const char* valueName);
// Deletes keyPath's (empty) sub-key `subKey`.
int DeleteRegistryKey(HKEY root, const char* keyPath, const char* subKey);
// Deletes keyPath\subKey with everything below it (null subKey: keyPath itself). Stops with 0 when
// a branch cannot be deleted.
int DeleteRegistryTree(HKEY root, const char* keyPath, const char* subKey);
// Copies every sub-key (recursively) and value (types kept) of the source into the destination,
// which is created when missing. Names longer than 259 characters and values larger than 8192
// bytes are left out.
int CopyRegistryTree(HKEY srcRoot, const char* srcPath, HKEY dstRoot, const char* dstPath);
// Fills `buffer` with the key's value names, each with its zero, skipping names that would not fit
// in bufferSize - 1 bytes (the buffer always ends in an empty name). `unused` is not read. 1 when
// every value was enumerated.
int ListRegistryValueNames(HKEY root, const char* keyPath, const char* unused, char* buffer, DWORD bufferSize);
int FlushRegistryKey(HKEY root, const char* keyPath);
