#pragma once
// JSON text the way the service writes it: compact, keys of maps sorted,
// and <, >, &, U+2028, U+2029 escaped so a reply is safe inside HTML.
// Pure functions; any thread.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace ovrin::kiosk {

using json = nlohmann::json;

// A JSON string literal with the usual escapes plus the HTML-safe ones.
void appendQuoted(std::string& out, std::string_view text);

// Compact JSON of `v` (object members in ascending key order).
std::string compactJSON(const json& v);

}  // namespace ovrin::kiosk
