// UTF-8 <-> UTF-16 conversion, the one place the platform layer converts text.
//
// Bad input never fails a conversion and never vanishes: it becomes U+FFFD REPLACEMENT CHARACTER.
//  - UTF-8: each maximal subpart of an ill-formed sequence becomes one U+FFFD (Unicode's "substitution of maximal
//    subparts", the practice of the W3C encoding standard and of most decoders). A maximal subpart is a byte that
//    can start a well-formed sequence plus the continuation bytes that still fit it; a byte that can start no
//    sequence is a subpart alone. So a sequence cut short gives one U+FFFD ("\xE2\x82" -> U+FFFD), while an
//    overlong form, an encoded surrogate or a value above U+10FFFF gives one per byte ("\xC0\xAF" -> two), because
//    their first continuation byte already cannot follow the lead byte.
//  - UTF-16: each unpaired surrogate becomes one U+FFFD.
// The one exception belongs to a caller: WideCharToMultiByte substitutes the code page's default character
// ('?') and reports that it did, as the platform defines for characters a code page cannot carry.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// The code point at text[*pos] (U+FFFD for an ill-formed subpart); moves *pos past what it consumed.
char32_t DecodeUtf8(std::string_view text, size_t* pos);

std::u16string Utf8ToUtf16(std::string_view text);
std::u32string Utf8ToCodePoints(std::string_view text);
// `unpaired` is what stands for an unpaired surrogate; *replaced (when given) says whether one occurred.
std::string Utf16ToUtf8(std::u16string_view text, std::string_view unpaired = kReplacementUtf8,
                        bool* replaced = nullptr);

}  // namespace utf
