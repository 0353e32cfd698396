/*
 * Checks the wsprintf family against known text. Format passes its arguments as a va_list to
 * wvsprintfA, with a buffer larger than the 1024 bytes that call fills at the most, and returns
 * the result for a plain comparison; SizedFormat does the same for wvnsprintfA with the caller's
 * buffer and size. The tests of the limits fill their buffers with 'Z' first, so that a write past
 * the terminator shows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace {

std::string Format(const char* format, ...) {
  char buffer[1100];
  va_list args;
  va_start(args, format);
  int length = wvsprintfA(buffer, format, args);
  va_end(args);
  // The returned length counts the characters without the terminator.
  EXPECT_EQ(length, static_cast<int>(strlen(buffer)));
  return buffer;
}

// The C library's printf is the oracle wherever the two agree on the format's meaning.
TEST(Wsprintf, IntegersMatchPrintf) {
  const char* formats[] = {"%d", "%i", "%u", "%x", "%X", "%5d", "%-5d|", "%05d", "%.3d", "%#x", "%#X", "%08X"};
  // The smallest int is written as a subtraction because 2147483648 does not fit an int.
  const int values[] = {0, 7, -7, 42, 0x7fffffff, -2147483647 - 1, 0x1234abcd};
  for (const char* format : formats) {
    for (int value : values) {
      char expected[64];
      snprintf(expected, sizeof expected, format, value);
      EXPECT_EQ(Format(format, value), expected) << format << " " << value;
    }
  }
}

TEST(Wsprintf, LongIsThirtyTwoBits) {
  // Negative as a 32-bit value: read as a 64-bit long it would be sign-extended and print as
  // ffffffff8004025f.
  LONG code = static_cast<LONG>(0x8004025F);
  EXPECT_EQ(Format("EventCode:%lx, %ld", code, static_cast<LONG>(-1)), "EventCode:8004025f, -1");
}

TEST(Wsprintf, StringsNarrowAndWide) {
  EXPECT_EQ(Format("<%s>", "a b"), "<a b>");
  EXPECT_EQ(Format("<%ls>", u"wide \u00e9"), "<wide \u00e9>");
  EXPECT_EQ(Format("<%S>", u"wide"), "<wide>");
  EXPECT_EQ(Format("<%-6s|%6s|%.2s>", "ab", "cd", "efgh"), "<ab    |    cd|ef>");
  EXPECT_EQ(Format("%c%C%%", 'x', u'y'), "xy%");
  EXPECT_EQ(Format("%s", static_cast<const char*>(nullptr)), "(null)");
}

TEST(Wsprintf, OutputStopsAt1023Characters) {
  std::string longText(3000, 'a');
  char buffer[1100];
  memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(wsprintfA(buffer, "%s%s", longText.c_str(), "tail"), 1023);
  EXPECT_EQ(buffer[1023], '\0');
  EXPECT_EQ(buffer[1024], 'Z');
}

int SizedFormat(char* out, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = wvnsprintfA(out, size, format, args);
  va_end(args);
  return length;
}

// The sized form holds what its buffer holds, beyond 1024 bytes too, and writes nothing past it.
TEST(Wsprintf, SizedOutputStopsAtItsBuffer) {
  const std::string longText(3000, 'a');
  for (const int size : {1, 5, 1024, 3005, 3100}) {
    std::vector<char> buffer(3200, 'Z');
    // The whole text is 3000 + 4 = 3004 characters and one byte goes to the terminator, so the
    // sizes give 0, 4, 1023, 3004 and 3004.
    const int want = std::min(size - 1, 3004);
    EXPECT_EQ(SizedFormat(buffer.data(), size, "%s%s", longText.c_str(), "tail"), want) << size;
    EXPECT_EQ(std::string(buffer.data()), (longText + "tail").substr(0, want)) << size;
    EXPECT_EQ(buffer[want + 1], 'Z') << size;
  }
  char untouched = 'Z';
  EXPECT_EQ(SizedFormat(&untouched, 0, "%s", "x"), 0);
  EXPECT_EQ(untouched, 'Z');
}

}  // namespace
