#include "app/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char LogBuffer[kLogBufferSize];
int LogLength = 0;

constexpr char kPrefix[] = "MIVO: ";
constexpr int kLogLimit = 0xFFFF;

// A text longer than the line buffer loses its middle (marked "..."), so the line keeps both its beginning and
// its ending ("... ok.", "... failed !") and still ends in CR LF; in the lines that name a file the middle is
// the middle of the path.
void AppendLine(const char* marker, const char* text) {
  char line[kLogLineSize];
  const int prefixLength = sizeof kPrefix - 1;
  const int markerLength = static_cast<int>(strlen(marker));
  const int room = kLogLineSize - prefixLength - markerLength - 3;
  const int fullLength = static_cast<int>(strlen(text));
  char* at = line + prefixLength + markerLength;
  memcpy(line, kPrefix, prefixLength);
  memcpy(line + prefixLength, marker, markerLength);
  int textLength = fullLength;
  if (fullLength <= room) {
    memcpy(at, text, fullLength);
  } else {
    constexpr char kCut[] = "...";
    const int head = (room - (sizeof kCut - 1)) / 2;
    const int tail = room - (sizeof kCut - 1) - head;
    memcpy(at, text, head);
    memcpy(at + head, kCut, sizeof kCut - 1);
    memcpy(at + head + sizeof kCut - 1, text + fullLength - tail, tail);
    textLength = room;
  }
  int length = prefixLength + markerLength + textLength;
  line[length++] = '\r';
  line[length++] = '\n';
  // With MIVO_DEBUG set the log is read as it grows, on stderr beside the debug output.
  const char* debug = std::getenv("MIVO_DEBUG");
  if (debug && *debug) {
    std::fwrite(line, 1, static_cast<size_t>(length - 2), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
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
