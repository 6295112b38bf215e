// The cloud calls of the service itself (cloudJSON) and the relay of the
// page's /api/v1/ requests.
#include <algorithm>
#include <string>

#include "core/log.hpp"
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

bool controlText(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7f;
    });
}

// Bytes of an exception's text that could break a log line, as \xNN.
std::string printable(std::string_view s) {
    std::string out;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
        else out.push_back(ch);
    }
    return out;
}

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
    std::string token = store_->get().DeviceToken;
    if (!token.empty()) out.headers.emplace_back("X-Device-Token", token);

    auto reply = client_->send(out, ctx);
    if (!reply) return std::unexpected(reply.error());
    if (reply->readError) return fail(*reply->readError);
    if (reply->status < 100 || reply->status > 999) return fail("malformed status");
    return Forwarded{reply->status, std::move(reply->headers), std::move(reply->body), std::move(token)};
}

http::Response Server::proxy(http::Request& req) {
    if (req.bodyError) return jsonError(400, kBadBody);
    Context ctx = Context::cancellable(req.alive);

    auto res = forward(req, req.body, ctx);
    if (res && res->status == 401) {
        State st = store_->get();
        if (boxPairing(st)) {
            // Pairs again only when the refused token is still the stored
            // one; a token saved meanwhile is simply tried. A pairing already
            // running for another refused request (an order and its payment
            // session sent together) is waited for, and its token tried, so
            // neither request fails while the other succeeds.
            bool again = st.DeviceToken != res->token || tesvoPair(ctx);
            if (!again) {
                waitForPairing(ctx);
                State now = store_->get();
                again = boxPairing(now) && !now.DeviceToken.empty() && now.DeviceToken != res->token;
            }
            if (again) res = forward(req, req.body, ctx);
        }
    }
    if (!res) return jsonError(502, kNoReply);

    if (res->status == 401 && !boxPairing(store_->get())) {
        // A code pairing the cloud no longer accepts is forgotten before the
        // page hears of it, so its next state read says not paired; one
        // saved while this request was out is not the one refused.
        (void)store_->clearIfToken(res->token);
    }

    http::Response r(static_cast<unsigned>(res->status));
    for (const auto& [k, v] : res->headers) {
        if (bhttp::string_to_field(k) == bhttp::field::content_type) {
            // A value with control characters could end the header toward
            // the page; it is dropped, not repaired.
            if (!v.empty() && !controlText(v)) r.set(bhttp::field::content_type, v);
            break;
        }
    }
    r.set(bhttp::field::cache_control, "no-store");
    r.body = std::move(res->body);
    return r;
}

http::Response Server::handlerFailed(const http::Request& req, std::string_view what) {
    logf("so'rov bajarilmadi: {} {}: {}", req.methodString(), req.rawPath(), printable(what));
    if (auto path = decodePath(req.rawPath()); path && path->starts_with("/api/v1/")) return jsonError(502, kNoReply);
    return http::textReply(500, "internal server error");
}

}  // namespace ovrin::kiosk
