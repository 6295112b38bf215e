#pragma once
// Compares two byte strings, megabytes long, say, as a failed check can show
// them: both sizes, the offset of the first difference and a few bytes either
// side of it in hex, never the whole value.
//
//   EXPECT_TRUE(sameBytes(reply.body, want)) << "what was asked";
//
// A plain function, safe from any thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace ovrin::testing {

namespace detail {
// Bytes [from, to) of `s` in hex, "|" before the byte at `mark`; "(end)"
// where `s` stops short of `to`.
inline std::string hexAround(std::string_view s, std::size_t from, std::size_t to, std::size_t mark) {
    std::string out;
    if (from > 0) out += "... ";
    for (std::size_t i = from; i < to; ++i) {
        if (i == mark) out += "| ";
        if (i >= s.size()) {
            out += "(end)";
            return out;
        }
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x ", static_cast<unsigned char>(s[i]));
        out += hex;
    }
    if (to < s.size()) out += "...";
    return out;
}
}  // namespace detail

inline ::testing::AssertionResult sameBytes(std::string_view actual, std::string_view expected) {
    std::size_t n = std::min(actual.size(), expected.size());
    auto diff = std::mismatch(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(n), expected.begin());
    auto at = static_cast<std::size_t>(diff.first - actual.begin());
    if (at == n && actual.size() == expected.size()) return ::testing::AssertionSuccess();
    constexpr std::size_t kContext = 8;
    std::size_t from = at > kContext ? at - kContext : 0;
    return ::testing::AssertionFailure() << "actual has " << actual.size() << " bytes, expected " << expected.size()
                                         << "; first difference at byte " << at
                                         << "\n  actual:   " << detail::hexAround(actual, from, at + kContext, at)
                                         << "\n  expected: " << detail::hexAround(expected, from, at + kContext, at);
}

}  // namespace ovrin::testing
