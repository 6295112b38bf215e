#pragma once
// Small text helpers every layer shares: ASCII case-insensitive equality,
// trimming, control characters and blank text. Pure functions; any thread.
#include <algorithm>
#include <string_view>

namespace ovrin {

// Every white-space byte of the C locale.
inline constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

// Equal when ASCII letters are folded to one case; other bytes must match.
inline bool iequals(std::string_view a, std::string_view b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// `s` without the leading, trailing, or both, bytes found in `chars`.
inline std::string_view trimStart(std::string_view s, std::string_view chars = kWhiteSpace) {
    auto i = s.find_first_not_of(chars);
    return i == std::string_view::npos ? std::string_view() : s.substr(i);
}
inline std::string_view trimEnd(std::string_view s, std::string_view chars = kWhiteSpace) {
    auto i = s.find_last_not_of(chars);
    return i == std::string_view::npos ? std::string_view() : s.substr(0, i + 1);
}
inline std::string_view trim(std::string_view s, std::string_view chars = kWhiteSpace) {
    return trimEnd(trimStart(s, chars), chars);
}

// An ASCII control character: C0 or DEL.
inline bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// True when any byte of `s` is a control character.
inline bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return isControl(static_cast<unsigned char>(c)); });
}

// True when `s` holds nothing but white space (ASCII and Unicode spaces).
inline bool blankText(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            ++i;
            continue;
        }
        // Multi-byte spaces: U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028,
        // U+2029, U+202F, U+205F, U+3000.
        auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
        if (c == 0xC2 && i + 1 < s.size() && (at(1) == 0x85 || at(1) == 0xA0)) {
            i += 2;
            continue;
        }
        if (i + 2 < s.size()) {
            unsigned cp = ((c & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F);
            bool three = (c & 0xF0) == 0xE0 && (at(1) & 0xC0) == 0x80 && (at(2) & 0xC0) == 0x80;
            if (three && (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
                          cp == 0x202F || cp == 0x205F || cp == 0x3000)) {
                i += 3;
                continue;
            }
        }
        return false;
    }
    return true;
}

}  // namespace ovrin
