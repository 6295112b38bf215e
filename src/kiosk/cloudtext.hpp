#pragma once
// Text handling shared by the cloud calls: reply decoding, the first JSON
// value of a body, and the relayed request's target. Pure functions, any
// thread; a JSONValueEnd belongs to one reader.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "kiosk/cloud.hpp"

namespace ovrin::kiosk {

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

// A pairing reply into `out`. Members absent or null leave fields as they
// were; a member of the wrong type, or a body that is not one JSON value,
// is an error.
Result<> decodePairResp(std::string_view body, PairResp& out);

// The error text of a cloud reply that cannot be used, with the reason.
std::string unreadableReply(std::string_view why);

// The cloud's message in a refusal body, empty when there is none.
std::string refusalMessage(std::string_view body);

// Path (decoded) and raw query as they go on the cloud's URL: bytes that
// cannot stand in a URL are percent-encoded, so nothing in them can end
// the request line or start a header.
std::string cloudTarget(std::string_view decodedPath, std::string_view rawQuery);

// True when `s` holds nothing but white space (ASCII and Unicode spaces).
bool blankText(std::string_view s);

}  // namespace ovrin::kiosk
