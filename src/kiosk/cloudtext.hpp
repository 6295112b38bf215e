#pragma once
// The cloud's replies read as text: the pairing reply, a refusal's message,
// and the error for a reply that cannot be used. Pure functions; any thread.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "kiosk/cloud.hpp"

namespace ovrin::kiosk {

// A pairing reply into `out`. Members absent or null leave fields as they
// were; a member of the wrong type, or a body that is not one JSON value,
// is an error.
Result<> decodePairResp(std::string_view body, PairResp& out);

// The error text of a cloud reply that cannot be used, with the reason.
std::string unreadableReply(std::string_view why);

// The cloud's message in a refusal body, empty when there is none.
std::string refusalMessage(std::string_view body);

}  // namespace ovrin::kiosk
