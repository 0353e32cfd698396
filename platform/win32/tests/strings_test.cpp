/*
 * Checks the UTF-8/UTF-16 conversions, the length-limited copies and the length and compare calls
 * of the platform's Windows string layer. Well-formed samples go through iconv first, and its
 * result is what both the win32 helpers and the platform calls are compared with, there and back.
 * Malformed bytes, lone surrogates, short buffers and unsupported code pages have literal expected
 * values instead. The tests share no state, though some read the last-error value straight after
 * the call that set it.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "platform/win32/windows.h"

namespace {

// glibc's converter as the independent reference for well-formed text.
std::u16string IconvToUtf16(const std::string& in) {
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    // Four bytes for one input byte is more than UTF-16 can need, and the extra four keep the
    // buffer non-empty for empty input.
    std::string out(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size(), dstLeft = out.size();
    char* dst = out.data();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    // iconv counts dstLeft down as it writes, so the difference is the output size in bytes, two
    // to a code unit.
    size_t bytes = out.size() - dstLeft;
    std::u16string w(bytes / 2, u'\0');
    std::memcpy(w.data(), out.data(), bytes);
    return w;
}

TEST(WideStrings, AgreeWithIconvBothWays) {
    const std::string samples[] = {
        "", "plain ASCII", "Gr\xc3\xbc\xc3\x9f" "e", "\xe2\x82\xac 100", "\xf0\x9f\x8e\xac film",
        "mixed \xc3\xa4\xe2\x82\xac\xf0\x90\x80\x80 end", std::string("\x7f\x01", 2),
    };
    for (const auto& s : samples) {
        const std::u16string expected = IconvToUtf16(s);
        EXPECT_EQ(win32::Utf8ToWide(s), expected) << s;
        EXPECT_EQ(win32::WideToUtf8(expected), s) << s;
        // The platform calls, with the terminating zero counted.
        const int need = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
        // The euro sample has 7 bytes but 5 code units, so need is 6 here and back is 8 below.
        ASSERT_EQ(need, static_cast<int>(expected.size()) + 1);
        // Filled with 'x' so that the check of the last element proves the call wrote the zero
        // itself.
        std::u16string w(need, u'x');
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), need), need);
        EXPECT_EQ(w.substr(0, need - 1), expected);
        EXPECT_EQ(w[need - 1], u'\0');
        const int back = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
        ASSERT_EQ(back, static_cast<int>(s.size()) + 1);
        std::string n(back, 'x');
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, n.data(), back, nullptr, nullptr), back);
        EXPECT_STREQ(n.c_str(), s.c_str());
    }
}

TEST(WideStrings, MalformedInputAndShortBuffers) {
    struct {
        std::string in;
        std::u16string out;
    } bad[] = {
        {"\xff", u"\xfffd"},
        {"a\xc3", u"a\xfffd"},              // cut inside a sequence
        {"\xc0\xaf", u"\xfffd\xfffd"},      // over-long form of '/': C0 starts nothing
        {"\xed\xa0\x80", u"\xfffd\xfffd\xfffd"},  // an encoded surrogate: A0 cannot follow ED
        {"\xf4\x90\x80\x80", u"\xfffd\xfffd\xfffd\xfffd"},  // above U+10FFFF: 90 cannot follow F4
        {"\x80x", u"\xfffdx"},              // a lone continuation byte
    };
    for (const auto& b : bad) EXPECT_EQ(win32::Utf8ToWide(b.in), b.out);
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    BOOL usedDefault = FALSE;
    char narrow[8];
    // The unpaired 0xD800 becomes one '?', so the count is three characters plus the zero.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lone, -1, narrow, sizeof narrow, nullptr, &usedDefault), 4);
    EXPECT_STREQ(narrow, "a?b");
    EXPECT_TRUE(usedDefault);

    struct {
        char16_t data[3];
        char16_t guard[4];
    } small;
    // The guard lies directly behind the three-unit buffer, so an overrun by the failing call
    // would change a '#'.
    for (auto& g : small.guard) g = u'#';
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcdef", -1, small.data, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    for (auto g : small.guard) EXPECT_EQ(g, u'#');
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 2, small.data, 3), 2) << "an explicit length excludes the zero";
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, small.data, 3), 0) << "other code pages are not offered";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(WideStrings, CopyCompareLength) {
    char a[4];
    // The size includes the zero: four leaves room for three characters.
    EXPECT_STREQ(lstrcpynA(a, "abcdef", sizeof a), "abc");
    char16_t w[4];
    lstrcpynW(w, u"abcdef", 4);
    EXPECT_EQ(std::u16string(w), u"abc");
    EXPECT_EQ(lstrlenW(u"abc"), 3);
    EXPECT_EQ(lstrlenW(nullptr), 0);
    EXPECT_EQ(lstrlenA(nullptr), 0);
    EXPECT_EQ(lstrcmpiW(u"InprocServer32", u"INPROCSERVER32"), 0);
    // Case counts here: 'A' (0x41) sorts before 'a' (0x61).
    EXPECT_LT(lstrcmpW(u"ABC", u"abc"), 0);
    EXPECT_GT(lstrcmpiW(u"abd", u"ABC"), 0);
    EXPECT_LT(lstrcmpiW(u"ab", u"abc"), 0);
    EXPECT_EQ(lstrcmpiA("Mivo_MUTEX", "mivo_mutex"), 0);
    EXPECT_EQ(win32::WideToUtf8(static_cast<const WCHAR*>(nullptr)), "");
}

}  // namespace
