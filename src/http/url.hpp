#pragma once
// Percent-encoding of URLs, both ways of reading it: a path keeps "+", a
// query turns it into a space. Pure functions; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace ovrin::http {

// "%41b+c" -> "Ab+c" (or "Ab c" with plusIsSpace); nullopt when a "%" is not
// followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace = false);

}  // namespace ovrin::http
