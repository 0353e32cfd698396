// The registry: one hierarchical key/value store kept in a human-readable text file.
//
// The file is MIVO_REGISTRY, else $XDG_CONFIG_HOME/mivo/registry.txt (else ~/.config/mivo/...).
// Every change is written at once, atomically (a new file renamed over the old one) while holding
// a lock on "<file>.lock", after re-reading the file if another process changed it: processes that
// write at the same time lose nothing. A change waits at most 5 seconds (on the process's clock) for a
// lock another process holds, then is given up (ERROR_CANTWRITE); while that hold lasts, later changes
// give up at the same deadline, so however many changes meet one hold, they wait 5 seconds in all. A
// change that cannot be written is said on stderr and in the debug output, once for each cause until a
// change is written again; a save finds and removes the temporary files of saves whose
// process was killed midway. A file that cannot be read back (damaged or cut short) is reported on
// stderr and in the debug output, every call then fails with ERROR_BADDB, and the file is never
// written over. The platform's limits hold for files and calls alike: keys 512 levels deep, key
// names of 255 characters, value names of 16383, values of 1 MB, and 64 MB for the whole file; a file
// beyond them is damaged, a call beyond them fails with ERROR_INVALID_PARAMETER (a change that would
// take the file past 64 MB also says so on stderr and in the debug output). HKEY_CLASSES_ROOT is
// HKEY_LOCAL_MACHINE\Software\Classes. Key and value names compare without regard to case and keep
// the case they were created with. Access rights are accepted and not checked.
#pragma once

#include <string>

#include "platform/win32/kernel.h"
#include "platform/win32/types.h"

using HKEY = struct HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr DWORD ERROR_NOACCESS = 998;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;

// All return ERROR_SUCCESS or an error code (ERROR_FILE_NOT_FOUND for a missing key or value).
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                        LPSECURITY_ATTRIBUTES attributes, PHKEY result, LPDWORD disposition);
LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LSTATUS RegCloseKey(HKEY key);
// Null or "" names the key's default value. With a null `data` only the size is returned; a
// buffer too small gives ERROR_MORE_DATA and the size needed.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
// The default value of a sub-key (created by RegSetValueA), as text; "" when it has none.
LSTATUS RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, PLONG dataSize);
LSTATUS RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD dataSize);
// Sub-keys in alphabetical order (ignoring case); values in the order they were first set.
// Name sizes count characters: in, the buffer with its zero; out, the name without it.
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR keyClass,
                      LPDWORD classSize, PFILETIME lastWrite);
LSTATUS RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize);
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize);
LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                         LPDWORD maxValueLength, LPDWORD securityDescriptor, PFILETIME lastWrite);
// A key with sub-keys is not deleted (ERROR_ACCESS_DENIED); RegDeleteTreeA removes a whole branch.
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);
LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName);
// Changes are on disk when each call returns; this also syncs the file's folder.
LSTATUS RegFlushKey(HKEY key);

namespace win32 {
// Reads a registry file's text as loading does, without touching the registry in use: true and the text as a
// save would write it, or false and why the file would be treated as damaged.
bool ReadRegistryText(const std::string& text, std::string* normalized, std::string* problem);
// The file the registry lives in now.
std::string RegistryPath();
// Why the registry file cannot be used ("" when it can).
std::string RegistryProblem();
// Why the last change that was to be written could not be ("" once one is written): the folder or file cannot be
// written, the file lock stayed held, the 64 MB limit, a damaged file.
std::string RegistrySaveProblem();
// The changes this process makes until the matching EndRegistryBatch, from any thread, are written in one save when
// it ends, the file lock held meanwhile (no other process's change comes between); batches nest. Each call answers
// as it would alone, and the changes are visible to this process at once. EndRegistryBatch answers whether they were
// written: when not (a full disk, the 64 MB limit, a damaged file), they are all undone.
void BeginRegistryBatch();
LSTATUS EndRegistryBatch();
}  // namespace win32
