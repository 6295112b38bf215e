// The companion box's token and health calls.
#include "kiosk/tesvo.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kiosk/jsontext.hpp"

namespace ovrin::kiosk {

namespace {

constexpr std::size_t kTokenReplyCap = 4 * 1024 * 1024;

}  // namespace

Result<std::string> Tesvo::Token(const Context& ctx) const {
    http::ClientRequest req;
    req.method = "POST";
    req.url = API + "/v1/token";
    req.body = std::string();
    req.headers.emplace_back("Authorization", "Bearer " + Secret);
    // One small JSON value is expected: read no more than a cloud JSON call
    // would, and stop as soon as the value is whole, whatever follows it.
    req.bodyCap = kTokenReplyCap;
    JSONValueEnd end;
    req.enough = [&end](std::string_view piece) { return end.feed(piece); };
    if (auto ok = http::HttpClient::validate(req); !ok) return std::unexpected(ok.error());

    auto reply = client->send(req, ctx);
    if (!reply) return fail(ErrorKind::unreachable, "Tesvo javob bermadi: " + reply.error().message);

    std::string token, message;
    if (auto v = firstJSONValue(reply->body); v && v->is_object()) {
        if (auto it = v->find("token"); it != v->end() && it->is_string()) token = it->get<std::string>();
        if (auto it = v->find("message"); it != v->end() && it->is_string()) message = it->get<std::string>();
    }
    if (reply->status == 200 && !token.empty()) return token;
    std::string why = fmt::format("Tesvo tokeni olinmadi: {} {}", reply->status, message);
    if (reply->status != 200) return refusedBy(reply->status, std::move(why));
    return fail(ErrorKind::invalid, std::move(why));
}

void Tesvo::Health(const Context& ctx, bool ok, const std::string& message) const {
    http::ClientRequest req;
    req.method = "POST";
    req.url = API + "/v1/health";
    req.body = compactJSON(json{{"message", message}, {"ok", ok}});  // keys sorted: message, ok
    req.headers.emplace_back("Authorization", "Bearer " + Secret);
    req.headers.emplace_back("Content-Type", "application/json");
    req.skipBody = true;
    (void)client->send(req, ctx);
}

}  // namespace ovrin::kiosk
