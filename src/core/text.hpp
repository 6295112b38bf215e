#pragma once
// Small text helpers every layer shares: ASCII case-insensitive equality and
// trimming. Pure functions; any thread.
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

}  // namespace ovrin
