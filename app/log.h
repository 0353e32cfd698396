// The converter's trace log: a fixed 64 KB in-memory text that every step writes to and that is
// handed to the user on the clipboard. Written from the window thread only.
#pragma once

#include <string>

#include "platform/ui/ui.h"

constexpr int kLogBufferSize = 65536;
constexpr int kLogLineSize = 264;  // prefix, text, CR LF and the zero of one line

// "MIVO: " + formatted text + CR LF. A line goes in whole or not at all: one that would bring the log, with the
// mark below, to 65,535 bytes or more is dropped. Formats follow wvsprintfA. Returns 0. With MIVO_DEBUG set,
// every line (of Trace too) is also written to stderr as it is made.
int AppendLog(const char* format, ...);
// A line that says a file failed, or why, in the form of AppendLog. When the log is full it takes the room of the
// oldest traced lines, then of the oldest other lines, then of the oldest failure lines, instead of being dropped.
int AppendFailure(const char* format, ...);
// "MIVO: > " + formatted text + CR LF; the formatted text is not formatted again. Traced lines stop once the log
// is three quarters full, so that the user's lines still find room.
int Trace(const char* format, ...);
int ClearLog();
// Puts the whole log on the clipboard as CF_TEXT; the log itself is kept.
int CopyLogToClipboard(HWND owner);

// Once lines were left out, the log (as copied and as LogText gives it) ends with one more line,
// "MIVO: log full, N lines left out".

// The log as it stands (for the program's tests).
std::string LogText();
