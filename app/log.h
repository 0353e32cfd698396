// The converter's trace log: a fixed 64 KB in-memory text that every step writes to and that is
// handed to the user on the clipboard. Written from the window thread only.
#pragma once

#include <string>

#include "platform/ui/ui.h"

constexpr int kLogBufferSize = 65536;
constexpr int kLogLineSize = 264;  // prefix, text, CR LF and the zero of one line

// "MIVO: " + formatted text + CR LF. A line that would bring the log to 65,535 bytes or more is
// dropped whole. Formats follow wvsprintfA. Returns 0. With MIVO_DEBUG set, every line (of Trace too) is
// also written to stderr as it is made.
int AppendLog(const char* format, ...);
// "MIVO: > " + formatted text + CR LF; the formatted text is not formatted again.
int Trace(const char* format, ...);
int ClearLog();
// Puts the whole log on the clipboard as CF_TEXT; the log itself is kept.
int CopyLogToClipboard(HWND owner);

// The log as it stands (for the program's tests).
std::string LogText();
