#pragma once
// JSON text: written the way the service writes it (compact, keys of maps
// sorted, and <, >, &, U+2028, U+2029 escaped so a reply is safe inside
// HTML), and read the way a streaming decoder reads a body (its first value).
// Pure functions, any thread; a JSONValueEnd belongs to one reader.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ovrin::kiosk {

using json = nlohmann::json;

// A JSON string literal with the usual escapes plus the HTML-safe ones.
void appendQuoted(std::string& out, std::string_view text);

// Compact JSON of `v` (object members in ascending key order).
std::string compactJSON(const json& v);

// The first JSON value at the start of `text`; what follows it is ignored,
// as a streaming decoder would. None when no complete value is there.
std::optional<json> firstJSONValue(std::string_view text);

// Finds, a piece of a stream at a time, where its first JSON value ends, so
// a reader can stop there as a streaming decoder would. Only the value's
// outline is followed (brackets, strings, escapes); firstJSONValue then
// decodes what was read. One stream per object, on one thread.
class JSONValueEnd {
public:
    // True once the pieces fed so far hold the whole first value.
    bool feed(std::string_view piece);

private:
    int depth_ = 0;
    bool started_ = false, scalar_ = false, inString_ = false, escaped_ = false, done_ = false;
};

}  // namespace ovrin::kiosk
