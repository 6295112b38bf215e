// The cloud calls of the service itself (cloudJSON) and the relay of the
// page's /api/v1/ requests.
#include <string>

#include "kiosk/cloudtext.hpp"
#include "kiosk/jsontext.hpp"
#include "kiosk/server.hpp"
#include "kiosk/urltext.hpp"

namespace ovrin::kiosk {

namespace bhttp = boost::beast::http;

namespace {

constexpr std::size_t kCloudJSONCap = 4 * 1024 * 1024;
constexpr std::size_t kRelayReplyCap = 16 * 1024 * 1024;

constexpr std::string_view kNoCloud = "Internet yoki Ovrin servisi bilan aloqa yo'q";
constexpr std::string_view kNoReply = "Internet bilan aloqa yo'q — qayta urinib ko'ring";
constexpr std::string_view kBadBody = "So'rov o'qilmadi";

bool bodyMethod(std::string_view m) { return m == "POST" || m == "PUT" || m == "PATCH"; }

}  // namespace

Result<> Server::cloudJSON(const Context& ctx, std::string_view method, std::string_view path,
                           std::string_view authorization, const json* body, PairResp* out) {
    ClientRequest req;
    req.method = std::string(method);
    req.url = Cloud + std::string(path);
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
    } else if (auto token = store_->get().DeviceToken; !token.empty()) {
        req.headers.emplace_back("X-Device-Token", std::move(token));
    }
    if (auto ok = HttpClient::validate(req); !ok) return ok;

    auto reply = client_->send(req, ctx);
    if (!reply) return fail(std::string(kNoCloud));
    // A body cut short by a broken connection counts as what was read.
    if (reply->status < 200 || reply->status > 299) {
        std::string msg = refusalMessage(reply->body);
        if (msg.empty()) msg = reply->statusText;
        return std::unexpected(Error{std::move(msg), reply->status});
    }
    if (out && !reply->body.empty()) return decodePairResp(reply->body, *out);
    return {};
}

Result<Forwarded> Server::forward(const http::Request& req, const std::string& body, const Context& ctx) {
    auto path = decodePath(req.rawPath());
    if (!path) return fail("malformed path");

    ClientRequest out;
    out.method = std::string(req.methodString());
    out.url = Cloud + cloudTarget(*path, req.rawQuery());
    out.bodyCap = kRelayReplyCap;
    out.decompress = true;
    out.headers.emplace_back("Accept", "application/json");
    if (!body.empty()) {
        out.bodyView = body;  // lives in the page's request until the reply is made
        out.headers.emplace_back("Content-Type", "application/json");
    } else if (bodyMethod(out.method)) {
        out.body = std::string();  // sent with Content-Length: 0
    }
    if (auto token = store_->get().DeviceToken; !token.empty()) out.headers.emplace_back("X-Device-Token", token);

    auto reply = client_->send(out, ctx);
    if (!reply) return std::unexpected(reply.error());
    if (reply->readError) return fail(*reply->readError);
    if (reply->status < 100 || reply->status > 999) return fail("malformed status");
    return Forwarded{reply->status, std::move(reply->headers), std::move(reply->body)};
}

http::Response Server::proxy(http::Request& req) {
    if (req.bodyError) return jsonError(400, kBadBody);
    Context ctx = Context::cancellable(req.alive);

    auto res = forward(req, req.body, ctx);
    if (res && res->status == 401 && store_->get().Tesvo && tesvoPair(ctx)) res = forward(req, req.body, ctx);
    if (!res) return jsonError(502, kNoReply);

    if (res->status == 401 && !store_->get().Tesvo) {
        // A code pairing the cloud no longer accepts is forgotten before the
        // page hears of it, so its next state read says not paired.
        (void)store_->set(State{});
    }

    http::Response r(static_cast<unsigned>(res->status));
    for (const auto& [k, v] : res->headers) {
        if (bhttp::string_to_field(k) == bhttp::field::content_type) {
            if (!v.empty()) r.set(bhttp::field::content_type, v);
            break;
        }
    }
    r.set(bhttp::field::cache_control, "no-store");
    r.body = std::move(res->body);
    return r;
}

}  // namespace ovrin::kiosk
