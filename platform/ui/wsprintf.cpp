/*
 * Formats printf-style text into a caller's byte buffer and truncates silently at a given size.
 * The two entry points without a size end in wvnsprintfA, which walks the format once, parses each
 * directive and takes its argument from the va_list. Converted values are built as strings and
 * pass through Emit for padding, while literal characters go straight to the Sink. The terminating
 * zero is written once, after the whole format has been read.
 */
#include "platform/ui/wsprintf.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/win32/strings.h"

namespace {

constexpr int kMaxOutput = 1024;  // bytes, zero included

// Bytes that do not fit are dropped and not counted, so `length` is what was stored, not what was
// needed: with size 4, "hello" leaves "hel" and length 3.
struct Sink {
  LPSTR out;
  int size;  // bytes, zero included
  int length = 0;
  void Put(char c) {
    if (length < size - 1) out[length++] = c;
  }
  void Put(const char* text, size_t count) {
    for (size_t i = 0; i < count; ++i) Put(text[i]);
  }
  void Pad(char c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
};

// Writes `body` (after any sign or prefix) padded to `width`.
void Emit(Sink& sink, const std::string& prefix, const std::string& body, int width, bool left, bool zero) {
  // Width counts bytes. For prefix "-", body "42" and width 6 the results are "-42   " (left),
  // "-00042" (zero) and "   -42" (neither); `left` is tested first, so '-' overrides '0'.
  int padding = width - static_cast<int>(prefix.size() + body.size());
  if (padding < 0) padding = 0;
  if (left) {
    sink.Put(prefix.data(), prefix.size());
    sink.Put(body.data(), body.size());
    sink.Pad(' ', padding);
  } else if (zero) {
    sink.Put(prefix.data(), prefix.size());
    sink.Pad('0', padding);
    sink.Put(body.data(), body.size());
  } else {
    sink.Pad(' ', padding);
    sink.Put(prefix.data(), prefix.size());
    sink.Put(body.data(), body.size());
  }
}

std::string Digits(uint64_t value, unsigned base, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  // The body runs once even for zero, which gives "0" rather than an empty string.
  do {
    text.insert(text.begin(), set[value % base]);
    value /= base;
  } while (value != 0);
  return text;
}

}  // namespace

int wvnsprintfA(LPSTR out, int size, LPCSTR format, va_list args) {
  if (size <= 0) return 0;
  Sink sink{out, size};
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      sink.Put(*p);
      continue;
    }
    const char* start = p++;
    bool left = false, zero = false, alternate = false;
    for (;; ++p) {
      if (*p == '-') left = true;
      else if (*p == '0') zero = true;
      else if (*p == '#') alternate = true;
      else break;
    }
    int width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    // -1 means no precision was given; a '.' without digits means 0.
    int precision = -1;
    if (*p == '.') {
      precision = 0;
      ++p;
      while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
    }
    bool wide = false, narrow = false;
    if (*p == 'l') { wide = true; ++p; }
    else if (*p == 'h') { narrow = true; ++p; }
    switch (*p) {
      case 'c':
      case 'C': {
        bool isWide = (*p == 'C') ? !narrow : wide;
        unsigned code = static_cast<unsigned>(va_arg(args, int));
        std::string body;
        if (isWide) {
          WCHAR w[2] = {static_cast<WCHAR>(code), 0};
          body = win32::WideToUtf8(w);
        } else {
          body.assign(1, static_cast<char>(code));
        }
        Emit(sink, "", body, width, left, false);
        break;
      }
      case 's':
      case 'S': {
        bool isWide = (*p == 'S') ? !narrow : wide;
        std::string body;
        if (isWide) {
          const WCHAR* text = va_arg(args, const WCHAR*);
          body = text ? win32::WideToUtf8(text) : "(null)";
        } else {
          const char* text = va_arg(args, const char*);
          body = text ? text : "(null)";
        }
        // The cut comes after conversion, so it counts bytes of the converted text, and "(null)"
        // is cut too: "%.3s" with a null pointer gives "(nu".
        if (precision >= 0 && static_cast<size_t>(precision) < body.size()) body.resize(precision);
        Emit(sink, "", body, width, left, false);
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'p': {
        uint64_t magnitude;
        std::string prefix;
        if (*p == 'p') {
          magnitude = reinterpret_cast<uintptr_t>(va_arg(args, void*));
          // Pointers get all their digits, 16 where a pointer has 8 bytes.
          if (precision < 0) precision = 2 * static_cast<int>(sizeof(void*));
        } else if (*p == 'd' || *p == 'i') {
          int32_t value = va_arg(args, int32_t);
          if (value < 0) prefix = "-";
          // Widening before negating keeps the lowest value right: -2147483648 has no positive
          // int32_t, but its magnitude 2147483648 fits here.
          magnitude = value < 0 ? uint64_t{0} - static_cast<int64_t>(value) : static_cast<uint64_t>(value);
        } else {
          magnitude = va_arg(args, uint32_t);
        }
        bool upper = (*p == 'X' || *p == 'p');
        unsigned base = (*p == 'd' || *p == 'i' || *p == 'u') ? 10 : 16;
        std::string body = Digits(magnitude, base, upper);
        if (precision >= 0 && static_cast<int>(body.size()) < precision)
          body.insert(0, precision - body.size(), '0');
        if (alternate && base == 16 && *p != 'p' && magnitude != 0) prefix = upper ? "0X" : "0x";
        // A precision switches zero padding off: "%08.3d" with 5 gives five spaces and "005".
        Emit(sink, prefix, body, width, left, zero && precision < 0);
        break;
      }
      case '%':
        sink.Put('%');
        break;
      case '\0':
        // The loop's own ++p must land on the terminator again; without this step it would go past
        // the end of the format.
        --p;  // a lone '%' at the end is written as is
        sink.Put(start, 1);
        break;
      default:
        // Unknown type: the character itself stands, as the platform's formatter does.
        sink.Put(*p);
        break;
    }
  }
  out[sink.length] = '\0';
  return sink.length;
}

// The real buffer size is unknown here, so `out` needs room for the result, up to kMaxOutput
// bytes.
int wvsprintfA(LPSTR out, LPCSTR format, va_list args) { return wvnsprintfA(out, kMaxOutput, format, args); }

int wsprintfA(LPSTR out, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int length = wvsprintfA(out, format, args);
  va_end(args);
  return length;
}
