// The one UTF-8/UTF-16 conversion against Python's codecs, an independent decoder with the same rule for bad
// input (maximal subparts of ill-formed UTF-8, unpaired surrogates of UTF-16: one U+FFFD each).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/strings.h"
#include "platform/win32/utf.h"
#include "testing/media.h"

namespace {

using mivo::testing::ScratchPath;

// The platform's rand(): the sequence is fixed, so a failure names the same case every run.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 214013u + 2531011u;
        return (state >> 16) & 0x7FFF;
    }
};

std::string Hex(const void* data, size_t bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out.empty() ? "-" : out;
}

// Byte strings made of pieces that reach every branch: ASCII, well-formed sequences of each length, the boundary
// lead and continuation bytes, and well-formed sequences cut short.
std::vector<std::string> Utf8Cases() {
    const std::vector<std::string> pieces = {
        "a", "\x7f", std::string(1, '\0'), "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xac", "\xef\xbf\xbf",
        "\xf4\x8f\xbf\xbf", "\xed\x9f\xbf", "\xee\x80\x80",
        "\x80", "\xbf", "\xc0", "\xc1", "\xc2", "\xdf", "\xe0", "\xed", "\xef", "\xf0", "\xf4", "\xf5", "\xff",
        "\xa0", "\x9f", "\x90", "\x8f", "\xe2\x82", "\xf0\x9f\x8e", "\xf0\x9f", "\xe0\xa0", "\xed\xa0\x80",
        "\xc0\xaf", "\xe0\x80\xaf", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80",
    };
    std::vector<std::string> cases = {""};
    cases.insert(cases.end(), pieces.begin(), pieces.end());
    Lcg rng{12345};
    for (int n = 0; n < 3000; ++n) {
        std::string s;
        const uint32_t count = 1 + rng.Next() % 6;
        for (uint32_t k = 0; k < count; ++k) s += pieces[rng.Next() % pieces.size()];
        cases.push_back(s);
    }
    return cases;
}

std::vector<std::u16string> Utf16Cases() {
    const std::vector<char16_t> units = {u'a', 0, 0xE9, 0x20AC, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83C, 0xDFAC,
                                         0xFFFD, 0xFFFF, 0xD7FF, 0xE000};
    std::vector<std::u16string> cases = {u""};
    Lcg rng{777};
    for (int n = 0; n < 3000; ++n) {
        std::u16string s;
        const uint32_t count = 1 + rng.Next() % 6;
        for (uint32_t k = 0; k < count; ++k) s += units[rng.Next() % units.size()];
        cases.push_back(s);
    }
    return cases;
}

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Utf, AgreesWithPythonOnWellFormedAndIllFormedInput) {
    ASSERT_TRUE(mivo::testing::HaveTool("python3")) << "python3 is the oracle of this test; run scripts/deps";
    const std::vector<std::string> narrow = Utf8Cases();
    const std::vector<std::u16string> wide = Utf16Cases();
    const std::string in8 = ScratchPath("utf8_cases.txt"), in16 = ScratchPath("utf16_cases.txt");
    const std::string out8 = ScratchPath("utf8_python.txt"), out16 = ScratchPath("utf16_python.txt");
    {
        std::ofstream f8(in8), f16(in16);
        for (const std::string& s : narrow) f8 << Hex(s.data(), s.size()) << "\n";
        for (const std::u16string& s : wide) f16 << Hex(s.data(), s.size() * 2) << "\n";
    }
    // UTF-8 -> (UTF-16LE, UTF-32LE) and UTF-16LE -> UTF-8, each with replacement.
    const std::string script = ScratchPath("utf_oracle.py");
    std::ofstream(script) << R"PY(import sys
def un(h): return b'' if h == '-' else bytes.fromhex(h)
def hx(b): return b.hex() or '-'
a, b, c, d = sys.argv[1:5]
with open(a) as f, open(c, 'w') as o:
    for line in f:
        t = un(line.strip()).decode('utf-8', 'replace')
        o.write(hx(t.encode('utf-16-le')) + ' ' + hx(t.encode('utf-32-le')) + '\n')
with open(b) as f, open(d, 'w') as o:
    for line in f:
        o.write(hx(un(line.strip()).decode('utf-16-le', 'replace').encode('utf-8')) + '\n')
)PY";
    const auto result = mivo::testing::Run("python3 " + script + " " + in8 + " " + in16 + " " + out8 + " " + out16);
    ASSERT_EQ(result.exitCode, 0) << result.output;

    const std::vector<std::string> expect8 = Lines(out8);
    ASSERT_EQ(expect8.size(), narrow.size());
    int mismatches = 0;
    for (size_t i = 0; i < narrow.size() && mismatches < 10; ++i) {
        const std::u16string w = utf::Utf8ToUtf16(narrow[i]);
        const std::u32string cps = utf::Utf8ToCodePoints(narrow[i]);
        const std::string got = Hex(w.data(), w.size() * 2) + " " + Hex(cps.data(), cps.size() * 4);
        // The platform API and the helper give the same text.
        const bool sameApi = win32::Utf8ToWide(narrow[i]) == w;
        if (got != expect8[i] || !sameApi) {
            ++mismatches;
            ADD_FAILURE() << "UTF-8 input " << Hex(narrow[i].data(), narrow[i].size()) << ": ours " << got
                          << ", python " << expect8[i] << (sameApi ? "" : ", Utf8ToWide differs");
        }
    }
    const std::vector<std::string> expect16 = Lines(out16);
    ASSERT_EQ(expect16.size(), wide.size());
    for (size_t i = 0; i < wide.size() && mismatches < 10; ++i) {
        const std::string got = utf::Utf16ToUtf8(wide[i]);
        if (Hex(got.data(), got.size()) != expect16[i] || win32::WideToUtf8(wide[i]) != got) {
            ++mismatches;
            ADD_FAILURE() << "UTF-16 input " << Hex(wide[i].data(), wide[i].size() * 2) << ": ours "
                          << Hex(got.data(), got.size()) << ", python " << expect16[i];
        }
    }
}

}  // namespace
