#pragma once
// The local service's JSON replies, as every route writes them.
// Pure functions; any thread.
#include <nlohmann/json.hpp>

#include <string_view>

#include "http/message.hpp"

namespace ovrin::kiosk {

using json = nlohmann::json;

// A JSON reply: no-store, compact, sorted keys, HTML-safe, one line break.
http::Response writeJSON(unsigned status, const json& value);
// {"message": text}
http::Response jsonError(unsigned status, std::string_view message);

}  // namespace ovrin::kiosk
