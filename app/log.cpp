#include "app/log.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char LogBuffer[kLogBufferSize];
int LogLength = 0;

constexpr char kPrefix[] = "MIVO: ";
constexpr int kLogLimit = 0xFFFF;
// The mark a full log ends with, at its longest count.
constexpr int kMarkRoom = sizeof "MIVO: log full, 4294967295 lines left out\r\n" - 1;
// Traced steps stop at three quarters, so that the lines the user reads still find room after them.
constexpr int kTraceLimit = kLogBufferSize / 4 * 3;

// Every line in the log, in order: its length and kind, so that a failure line can take the room of older ones.
enum class Kind : uint8_t { Trace, Event, Failure };
constexpr int kMaxLines = kLogLimit / 8 + 1;  // the shortest line is the prefix and CR LF
uint16_t LineLength[kMaxLines];
Kind LineKind[kMaxLines];
int LineCount = 0;
unsigned LeftOut = 0;  // lines dropped or taken out since the log was cleared

// Takes out the oldest line of that kind; false when there is none.
bool TakeOutOldest(Kind kind) {
  int offset = 0, i = 0;
  while (i < LineCount && LineKind[i] != kind) offset += LineLength[i++];
  if (i == LineCount) return false;
  const int length = LineLength[i];
  memmove(LogBuffer + offset, LogBuffer + offset + length, static_cast<size_t>(LogLength - offset - length));
  LogLength -= length;
  memmove(LineLength + i, LineLength + i + 1, sizeof LineLength[0] * static_cast<size_t>(LineCount - i - 1));
  memmove(LineKind + i, LineKind + i + 1, sizeof LineKind[0] * static_cast<size_t>(LineCount - i - 1));
  --LineCount;
  ++LeftOut;
  return true;
}

// A line goes in whole or not at all, and the log with its closing mark stays below 65,535 bytes. Traced steps
// stop at three quarters of the log; a line that tells of a failure is never dropped while older lines could make
// room for it: the oldest traced steps go first, then the oldest other lines, then the oldest failures, so that a
// log of failures alone tells how the queue ended.
void Store(const char* line, int length, Kind kind) {
  const int limit = kind == Kind::Trace ? kTraceLimit : kLogLimit - kMarkRoom;
  while (kind == Kind::Failure && LogLength + length >= limit) {
    if (!TakeOutOldest(Kind::Trace) && !TakeOutOldest(Kind::Event) && !TakeOutOldest(Kind::Failure)) break;
  }
  if (LogLength + length >= limit || LineCount == kMaxLines) {
    ++LeftOut;
    return;
  }
  memcpy(LogBuffer + LogLength, line, static_cast<size_t>(length));
  LogLength += length;
  LineLength[LineCount] = static_cast<uint16_t>(length);
  LineKind[LineCount++] = kind;
}

// The closing mark when lines were left out (empty otherwise); at most kMarkRoom bytes.
std::string LeftOutMark() {
  if (LeftOut == 0) return {};
  char mark[kMarkRoom + 1];
  snprintf(mark, sizeof mark, "MIVO: log full, %u %s left out\r\n", LeftOut, LeftOut == 1 ? "line" : "lines");
  return mark;
}

// A text longer than the line buffer loses its middle (marked "..."), so the line keeps both its beginning and
// its ending ("... ok.", "... failed !") and still ends in CR LF; in the lines that name a file the middle is
// the middle of the path.
void AppendLine(const char* marker, const char* text, Kind kind) {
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
  Store(line, length, kind);
}

void AppendFormatted(Kind kind, const char* format, va_list args) {
  // Room for the longest paths a line names (4,096 bytes each), so that a long line loses its middle by the rule
  // above and not its ending to the formatter's 1,024-byte cap.
  char text[16384];
  wvnsprintfA(text, sizeof text, format, args);
  AppendLine(kind == Kind::Trace ? "> " : "", text, kind);
}

}  // namespace

int AppendLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatted(Kind::Event, format, args);
  va_end(args);
  return 0;
}

int AppendFailure(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatted(Kind::Failure, format, args);
  va_end(args);
  return 0;
}

int Trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatted(Kind::Trace, format, args);
  va_end(args);
  return 0;
}

int ClearLog() {
  memset(LogBuffer, 0, kLogLimit);
  LogLength = 0;
  LineCount = 0;
  LeftOut = 0;
  return 0;
}

int CopyLogToClipboard(HWND owner) {
  if (!OpenClipboard(owner)) return 0;
  EmptyClipboard();
  const std::string mark = LeftOutMark();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(LogLength) + mark.size() + 1);
  if (block != nullptr) {
    if (void* data = GlobalLock(block)) {
      memcpy(data, LogBuffer, LogLength);
      memcpy(static_cast<char*>(data) + LogLength, mark.data(), mark.size());
      GlobalUnlock(block);
      if (SetClipboardData(CF_TEXT, block) == nullptr) GlobalFree(block);
    } else {
      GlobalFree(block);
    }
  }
  CloseClipboard();
  return 0;
}

std::string LogText() { return std::string(LogBuffer, LogLength) + LeftOutMark(); }
