#pragma once
// The local service's JSON replies, as every route writes them.
// Pure functions; any thread.
#include <nlohmann/json.hpp>

#include <string_view>

#include "core/result.hpp"
#include "http/message.hpp"

namespace ovrin::kiosk {

using json = nlohmann::json;

// A JSON reply: no-store, compact, sorted keys, HTML-safe, one line break.
http::Response writeJSON(unsigned status, const json& value);
// {"message": text}
http::Response jsonError(unsigned status, std::string_view message);
// A local action's failure (pairing, unpairing) as the page is told it,
// {"message": the error's message}: a save that failed is the kiosk's own
// fault (500); anything else (the cloud out of reach or refusing, whatever
// its status, a reply that cannot be read, a refusal of the kiosk's own) is
// a request that could not be done (400).
http::Response errorReply(const Error& e);

}  // namespace ovrin::kiosk
