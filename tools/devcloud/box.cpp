// The companion box's side: the token it hands the kiosk and the health
// reports the kiosk sends it.
#include "cloud.hpp"

namespace ovrin::devcloud {

namespace bhttp = boost::beast::http;

namespace {

// Compares without stopping at the first difference, so the time taken
// does not tell how much of a guess was right.
bool sameSecret(std::string_view given, std::string_view secret) {
    if (given.size() != secret.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
    return diff == 0;
}

constexpr std::size_t kHealthKept = 1000;

}  // namespace

http::Response Cloud::box(http::Request& req, const std::string& path) {
    bool token = path == "/box/v1/token", health = path == "/box/v1/health";
    if (!token && !health) return messageReply(404, "Topilmadi");
    if (req.method() != bhttp::verb::post) return messageReply(405, "Bu usul qo‘llanmaydi");
    if (!sameSecret(req.header(bhttp::field::authorization), "Bearer " + options_.boxSecret))
        return messageReply(401, "Tesvo kaliti noto‘g‘ri");

    if (token) {
        if (config_.boxFail) return messageReply(config_.boxFail->first, config_.boxFail->second);
        std::string t = config_.boxToken.empty() ? "box_" + randomHex(24) : config_.boxToken;
        if (config_.boxToken.empty()) boxTokens_.push_back(t);
        return jsonReply(200, {{"token", t}});
    }

    auto body = parseBody(req);
    if (!body || !body->is_object()) return messageReply(400, "So‘rov JSON emas");
    auto ok = body->find("ok");
    auto message = body->find("message");
    if (ok == body->end() || !ok->is_boolean() || message == body->end() || !message->is_string())
        return messageReply(400, "ok va message kerak");
    health_.push_back({{"ok", ok->get<bool>()}, {"message", message->get<std::string>()}, {"at", nowMs()}});
    if (health_.size() > kHealthKept) health_.pop_front();
    return jsonReply(200, json::object());
}

}  // namespace ovrin::devcloud
