#include "app/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/log.h"
#include "app/shell.h"
#include "platform/win32/registry.h"

int mivo::Quality = 0;
int mivo::OutputFormat = 3;
char mivo::OutputFolder[kPathBytes] = "";
int mivo::FilterIndex = 1;
char mivo::InputFolder[kPathBytes] = "";
int mivo::PAL_NOT_NTSC = 1;
int mivo::Language = 0;
int mivo::PIN = 0;

const char kSettingsKey[] = "Software\\Ardentis Systems\\Ardentis Mivo";

int AtoiRule(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;  // saturate
    }
    if (negative) v = -v;
    if (v > INT_MAX) v = INT_MAX;
    return static_cast<int>(v);
}

std::string PathTooLong(const char* what, size_t bytes) {
    if (bytes <= kLongestPath) return "";
    return std::string(what) + " is " + std::to_string(bytes) + " bytes long, longer than the " +
           std::to_string(kLongestPath) + " bytes a path can have";
}

void DefaultFolder(char* out, size_t size) {
    if (!out || size == 0) return;
    // The platform's "C:\" becomes the user's home folder.
    const char* home = getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = getpwuid(getuid());
        home = pw && pw->pw_dir ? pw->pw_dir : "/";
    }
    const size_t n = strlen(home);
    const bool slash = n > 0 && home[n - 1] == '/';
    if (n + (slash ? 0 : 1) >= size)
        snprintf(out, size, "/");
    else
        snprintf(out, size, slash ? "%s" : "%s/", home);
}

namespace {

// Opens key path and sub-key path; the sub-key handle is the key's own when the sub-key path is empty.
bool OpenKeys(HKEY root, LPCSTR keyPath, LPCSTR subKeyPath, HKEY* key, HKEY* sub) {
    if (RegOpenKeyA(root, keyPath, key) != ERROR_SUCCESS) return false;
    if (!subKeyPath || !*subKeyPath) {
        *sub = *key;
        return true;
    }
    if (RegOpenKeyA(*key, subKeyPath, sub) != ERROR_SUCCESS) {
        RegCloseKey(*key);
        return false;
    }
    return true;
}

void CloseKeys(HKEY key, HKEY sub) {
    if (sub != key) RegCloseKey(sub);
    RegCloseKey(key);
}

void ReadNumber(const char* name, int* variable) {
    char text[kPathBytes];
    if (RegReadString(HKEY_LOCAL_MACHINE, kSettingsKey, "", name, text, sizeof text)) *variable = AtoiRule(text);
}

std::string g_folderProblem;

// A stored folder that could not be used, and the folder used in its place: saved again only if the user chose
// another, so that one start does not replace the user's setting with the stand-in.
struct UnusedFolder {
    const char* name;
    std::string standIn;
};
std::vector<UnusedFolder> g_unusedFolders;

// The bytes of a stored text without its terminating zero; 0 when there is none.
size_t StoredTextBytes(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, kSettingsKey, &key) != ERROR_SUCCESS) return 0;
    DWORD type = 0, bytes = 0;
    const LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, nullptr, &bytes);
    std::vector<char> text(status == ERROR_SUCCESS ? bytes : 0);
    if (!text.empty())
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &bytes);
    RegCloseKey(key);
    return text.empty() ? 0 : strnlen(text.data(), text.size());
}

// A stored folder too long for a path buffer keeps its default, and the user hears why (`what`: the folder's role).
void ReadFolder(const char* name, char* variable, const char* what) {
    char text[kPathBytes];
    if (RegReadString(HKEY_LOCAL_MACHINE, kSettingsKey, "", name, text, sizeof text)) {
        memcpy(variable, text, kPathBytes);
        return;
    }
    const std::string tooLong = PathTooLong("its path", StoredTextBytes(name));
    if (tooLong.empty()) return;
    if (!g_folderProblem.empty()) g_folderProblem += "\n";
    g_folderProblem += std::string("The ") + what + " stored cannot be used: " + tooLong + ". " + variable +
                       " is used instead.";
    g_unusedFolders.push_back({name, variable});
}

void WriteNumber(const char* name, int value) {
    char text[32];
    snprintf(text, sizeof text, "%d", value);
    RegWriteString(HKEY_LOCAL_MACHINE, kSettingsKey, "", name, text, static_cast<DWORD>(strlen(text)));
}

void WriteFolder(const char* name, const char* value) {
    for (const UnusedFolder& f : g_unusedFolders)
        if (strcmp(f.name, name) == 0 && f.standIn == value) return;
    RegWriteString(HKEY_LOCAL_MACHINE, kSettingsKey, "", name, value, static_cast<DWORD>(strnlen(value, kPathBytes - 1)));
}

}  // namespace

BOOL RegReadString(HKEY root, LPCSTR keyPath, LPCSTR subKeyPath, LPCSTR valueName, LPSTR buffer, DWORD size) {
    if (!buffer || size == 0) return FALSE;
    HKEY key = nullptr, sub = nullptr;
    if (!OpenKeys(root, keyPath, subKeyPath, &key, &sub)) return FALSE;
    buffer[0] = 0;
    DWORD type = 0, bytes = size;
    LSTATUS status = RegQueryValueExA(sub, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &bytes);
    CloseKeys(key, sub);
    // Whatever type the value was stored with (expandable text included, read as it stands): a query
    // that succeeds is a value read.
    if (status != ERROR_SUCCESS) {
        buffer[0] = 0;
        return FALSE;
    }
    // The text ends at the bytes returned, stored zero or not. A text that fills the whole buffer
    // without a zero of its own does not fit with one: it counts as too long, never terminated past the end.
    if (bytes > 0 && buffer[bytes - 1] == 0) return TRUE;
    if (bytes >= size) {
        buffer[0] = 0;
        return FALSE;
    }
    buffer[bytes] = 0;
    return TRUE;
}

int RegWriteString(HKEY root, LPCSTR keyPath, LPCSTR subKeyPath, LPCSTR valueName, LPCSTR text, DWORD length) {
    HKEY key = nullptr, sub = nullptr;
    if (!OpenKeys(root, keyPath, subKeyPath, &key, &sub)) return 0;
    RegSetValueExA(sub, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), length + 1);
    CloseKeys(key, sub);
    return 1;
}

int RegCreateKeyPath(HKEY root, LPCSTR keyPath, LPCSTR subKeyPath) {
    HKEY key = nullptr;
    if (RegCreateKeyA(root, keyPath, &key) != ERROR_SUCCESS) return 0;
    int result = 1;
    if (subKeyPath && *subKeyPath) {
        HKEY sub = nullptr;
        if (RegCreateKeyA(key, subKeyPath, &sub) == ERROR_SUCCESS)
            RegCloseKey(sub);
        else
            result = 0;
    }
    RegCloseKey(key);
    return result;
}

namespace {
// A registry that cannot be read at start is said then, its settings included: not said again at the end.
std::string g_problemAtStart;
// Settings are saved only once they were loaded: what the variables hold before that is no choice of the user's.
bool g_loaded = false;
}  // namespace

int LoadSettings(HWND mainWindow) {
    g_problemAtStart = win32::RegistryProblem();
    DefaultFolder(mivo::OutputFolder, sizeof mivo::OutputFolder);
    DefaultFolder(mivo::InputFolder, sizeof mivo::InputFolder);
    mivo::Quality = 0;
    mivo::OutputFormat = 3;
    mivo::FilterIndex = 1;
    mivo::PAL_NOT_NTSC = 1;
    mivo::Language = 0;
    mivo::PIN = 0;

    ReadNumber("Quality", &mivo::Quality);
    ReadNumber("OutputFormat", &mivo::OutputFormat);
    g_folderProblem.clear();
    g_unusedFolders.clear();
    ReadFolder("OutputFolder", mivo::OutputFolder, "destination folder");
    ReadNumber("FilterIndex", &mivo::FilterIndex);
    ReadFolder("InputFolder", mivo::InputFolder, "folder the Add dialog opens on");
    ReadNumber("PAL_NOT_NTSC", &mivo::PAL_NOT_NTSC);
    ReadNumber("Language", &mivo::Language);
    ReadNumber("PIN", &mivo::PIN);
    // An audio stream index below 0 would index in front of every table it is used with.
    if (mivo::Language < 0) mivo::Language = 0;
    g_loaded = true;

    if (mivo::Quality != 0) SendMessageA(mainWindow, WM_COMMAND, IDC_PREFER_SPEED, 0);
    if (mivo::PIN != 0) SendMessageA(mainWindow, WM_COMMAND, IDC_ON_TOP, 0);
    if (mivo::OutputFormat >= 0 && mivo::OutputFormat <= 6)
        SendMessageA(mainWindow, WM_COMMAND, static_cast<WPARAM>(IDC_FORMAT_FIRST + mivo::OutputFormat), 0);
    return 0;
}

const std::string& StoredFolderProblem() { return g_folderProblem; }

int SaveSettings(HWND) {
    if (!g_loaded) {
        Trace("Settings not saved: they were never loaded");
        return 0;
    }
    g_loaded = false;  // saved once, at the end of the run that loaded them
    Trace("Saving settings ...");
    // One rewrite of the registry file for all of them, not one per value: a large file takes seconds to write.
    win32::BeginRegistryBatch();
    RegCreateKeyPath(HKEY_LOCAL_MACHINE, kSettingsKey, "");
    WriteNumber("Quality", mivo::Quality);
    WriteNumber("OutputFormat", mivo::OutputFormat);
    WriteFolder("OutputFolder", mivo::OutputFolder);
    WriteFolder("InputFolder", mivo::InputFolder);
    WriteNumber("FilterIndex", mivo::FilterIndex);
    WriteNumber("PAL_NOT_NTSC", mivo::PAL_NOT_NTSC);
    WriteNumber("Language", mivo::Language);
    WriteNumber("PIN", mivo::PIN);
    // Said once, with where and why: the next start would quietly use the old values.
    if (win32::EndRegistryBatch() != ERROR_SUCCESS &&
        (g_problemAtStart.empty() || win32::RegistryProblem() != g_problemAtStart)) {
        AppendFailure("Settings could not be saved to <%s>: %s.", win32::RegistryPath().c_str(),
                      win32::RegistrySaveProblem().c_str());
    }
    return 0;
}
