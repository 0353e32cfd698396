#include "app/log.h"

#include <cstdarg>
#include <cstring>

namespace {

char LogBuffer[kLogBufferSize];
int LogLength = 0;

constexpr char kPrefix[] = "MIVO: ";
constexpr int kLogLimit = 0xFFFF;

// A text longer than the line buffer is cut so the line still ends in CR LF.
void AppendLine(const char* marker, const char* text) {
  char line[kLogLineSize];
  const int prefixLength = sizeof kPrefix - 1;
  const int markerLength = static_cast<int>(strlen(marker));
  const int room = kLogLineSize - prefixLength - markerLength - 3;
  int textLength = static_cast<int>(strnlen(text, room));
  memcpy(line, kPrefix, prefixLength);
  memcpy(line + prefixLength, marker, markerLength);
  memcpy(line + prefixLength + markerLength, text, textLength);
  int length = prefixLength + markerLength + textLength;
  line[length++] = '\r';
  line[length++] = '\n';
  if (LogLength + length >= kLogLimit) return;
  memcpy(LogBuffer + LogLength, line, length);
  LogLength += length;
}

}  // namespace

int AppendLog(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  wvsprintfA(text, format, args);
  va_end(args);
  AppendLine("", text);
  return 0;
}

int Trace(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  wvsprintfA(text, format, args);
  va_end(args);
  AppendLine("> ", text);
  return 0;
}

int ClearLog() {
  memset(LogBuffer, 0, kLogLimit);
  LogLength = 0;
  return 0;
}

int CopyLogToClipboard(HWND owner) {
  if (!OpenClipboard(owner)) return 0;
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(LogLength) + 1);
  if (block != nullptr) {
    if (void* data = GlobalLock(block)) {
      memcpy(data, LogBuffer, LogLength);
      GlobalUnlock(block);
      if (SetClipboardData(CF_TEXT, block) == nullptr) GlobalFree(block);
    } else {
      GlobalFree(block);
    }
  }
  CloseClipboard();
  return 0;
}

std::string LogText() { return std::string(LogBuffer, LogLength); }
