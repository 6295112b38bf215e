// The cloud calls of the service itself and the relay's forwarding.
#include "kiosk/cloud.hpp"

#include "core/text.hpp"
#include "kiosk/cloudtext.hpp"
#include "kiosk/jsontext.hpp"
#include "kiosk/urltext.hpp"

namespace ovrin::kiosk {

namespace {

constexpr std::size_t kCloudJSONCap = 4 * 1024 * 1024;
constexpr std::size_t kRelayReplyCap = 16 * 1024 * 1024;

constexpr std::string_view kNoCloud = "Internet yoki Ovrin servisi bilan aloqa yo'q";
// A stored device token that cannot go in a header (a line break or a NUL
// in an old kiosk.json) is never sent: it is answered here as the cloud
// answers a token it refuses, so the callers' handling of a 401 renews or
// forgets the pairing it stands for instead of failing every call for ever.
constexpr std::string_view kUnsendableToken = "Qurilma tokeni yaroqsiz";
constexpr int kRefused = 401;

bool bodyMethod(std::string_view m) { return m == "POST" || m == "PUT" || m == "PATCH"; }

}  // namespace

CloudClient::CloudClient(std::string base, const Store& store, const TestHooks& hooks)
    : base_(std::move(base)), store_(store), client_(std::make_unique<http::HttpClient>(hooks.cloudLimit)) {
    base_ = std::string(trimEnd(base_, "/"));
}

Result<> CloudClient::cloudJSON(const Context& ctx, std::string_view method, std::string_view path,
                                std::string_view authorization, const json* body, PairResp* out) const {
    http::ClientRequest req;
    req.method = std::string(method);
    req.url = base_ + std::string(path);
    req.bodyCap = kCloudJSONCap;
    req.headers.emplace_back("Accept", "application/json");
    if (body) {
        req.body = compactJSON(*body);
        req.headers.emplace_back("Content-Type", "application/json");
    } else if (bodyMethod(method)) {
        req.body = std::string();  // a POST without body still says Content-Length: 0
    }
    if (!authorization.empty()) {
        req.headers.emplace_back("Authorization", std::string(authorization));
    } else if (auto token = store_.get().DeviceToken; !token.empty()) {
        if (!http::validHeaderValue(token)) return refusedBy(kRefused, std::string(kUnsendableToken));
        req.headers.emplace_back("X-Device-Token", std::move(token));
    }
    if (auto ok = http::HttpClient::validate(req); !ok) return ok;

    auto reply = client_->send(req, ctx);
    if (!reply) return fail(ErrorKind::unreachable, std::string(kNoCloud));
    // A body cut short by a broken connection counts as what was read.
    if (reply->status < 200 || reply->status > 299) {
        std::string msg = refusalMessage(reply->body);
        if (msg.empty()) msg = reply->statusText;
        return refusedBy(reply->status, std::move(msg));
    }
    if (out && !reply->body.empty()) return decodePairResp(reply->body, *out);
    return {};
}

Result<Forwarded> CloudClient::forward(const http::Request& req, const std::string& body, const Context& ctx) const {
    auto path = decodePath(req.rawPath());
    if (!path) return fail(ErrorKind::invalid, "malformed path");

    http::ClientRequest out;
    out.method = std::string(req.methodString());
    out.url = base_ + cloudTarget(*path, req.rawQuery());
    out.bodyCap = kRelayReplyCap;
    out.decompress = true;
    out.headers.emplace_back("Accept", "application/json");
    if (!body.empty()) {
        out.bodyView = body;  // lives in the page's request until the reply is made
        out.headers.emplace_back("Content-Type", "application/json");
    } else if (bodyMethod(out.method)) {
        out.body = std::string();  // sent with Content-Length: 0
    }
    std::string token = store_.get().DeviceToken;
    if (!http::validHeaderValue(token)) {
        std::string refusal = compactJSON(json{{"message", kUnsendableToken}}) + "\n";
        return Forwarded{
            kRefused, {{"Content-Type", "application/json; charset=utf-8"}}, std::move(refusal), std::move(token)};
    }
    if (!token.empty()) out.headers.emplace_back("X-Device-Token", token);

    auto reply = client_->send(out, ctx);
    if (!reply) return std::unexpected(reply.error());
    if (reply->readError) return fail(ErrorKind::unreachable, *reply->readError);
    if (reply->status < 100 || reply->status > 999) return fail(ErrorKind::invalid, "malformed status");
    return Forwarded{reply->status, std::move(reply->headers), std::move(reply->body), std::move(token)};
}

}  // namespace ovrin::kiosk
