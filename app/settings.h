// The converter's eight stored settings: process-wide variables, read once at start-up and written
// once at the orderly end, as text values under one registry key of the local machine.
#pragma once

#include <string>

#include "platform/ui/user.h"
#include "platform/win32/registry.h"

constexpr int kPathBytes = 264;  // every path and registry text buffer of the converter
// The longest path the converter takes, in bytes: a path buffer holds it with its terminating zero. Every name is
// queued whatever its length; a queued path or an output path longer than this fails with PathTooLong's words, and a
// stored folder longer than this is not used (the user is told).
constexpr size_t kLongestPath = kPathBytes - 1;
// "" when a path of `bytes` is taken; else why not: "<what> is N bytes long, longer than the 263 bytes a path can
// have".
std::string PathTooLong(const char* what, size_t bytes);

// In a namespace of their own: the platform has a type named Quality.
namespace mivo {
extern int Quality;       // prefer speed over quality (0/1)
extern int OutputFormat;  // 0 wav, 1 mp3, 2-4 mpg, 5-6 avi
extern char OutputFolder[kPathBytes];
extern int FilterIndex;  // 1-based filter of the open-file dialog
extern char InputFolder[kPathBytes];
extern int PAL_NOT_NTSC;  // 1 PAL, 0 NTSC
extern int Language;      // audio stream chosen in the audio-stream dialog
extern int PIN;           // main window kept on top
}  // namespace mivo

extern const char kSettingsKey[];  // "Software\Ardentis Systems\Ardentis Mivo"

// Sets the defaults, reads every value and applies them through the main window's commands.
int LoadSettings(HWND mainWindow);
// Writes every value (the argument is not used), once for each LoadSettings: settings never loaded are never saved.
int SaveSettings(HWND unused);

// Nonzero when the value was read as text into `buffer` (always zero-terminated on success).
BOOL RegReadString(HKEY root, LPCSTR keyPath, LPCSTR subKeyPath, LPCSTR valueName, LPSTR buffer, DWORD size);
// 0 when a key cannot be opened (nothing is created here), else 1.
int RegWriteString(HKEY root, LPCSTR keyPath, LPCSTR subKeyPath, LPCSTR valueName, LPCSTR text, DWORD length);
// 1 when the key path (and the sub-key path, when not empty) exists or was created, else 0.
int RegCreateKeyPath(HKEY root, LPCSTR keyPath, LPCSTR subKeyPath);

// The C library's atoi rule: leading blanks, an optional sign, digits up to the first other character.
int AtoiRule(const char* text);
// The user's home folder with a trailing separator: where the converter starts for both folders.
void DefaultFolder(char* out, size_t size);
// What LoadSettings could not take of the stored folders, in words for the user ("" when it took them all).
const std::string& StoredFolderProblem();
