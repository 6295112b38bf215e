// The relay of the page's /api/v1/ requests, and the reply to a request
// whose handler failed.
#include <string>

#include "core/log.hpp"
#include "http/client.hpp"
#include "kiosk/routes.hpp"
#include "kiosk/urltext.hpp"

namespace ovrin::kiosk {

namespace bhttp = boost::beast::http;

namespace {

constexpr std::string_view kNoReply = "Internet bilan aloqa yo'q — qayta urinib ko'ring";
constexpr std::string_view kBadBody = "So'rov o'qilmadi";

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

// Every relayed reply, the cloud's or the relay's own error: whatever
// fetched it must never take it for a script or a page.
http::Response noSniff(http::Response r) {
    r.set("X-Content-Type-Options", "nosniff");
    return r;
}

}  // namespace

http::Response RouteTable::proxy(http::Request& req) { return noSniff(relay(req)); }

http::Response RouteTable::relay(http::Request& req) {
    if (req.bodyError) return jsonError(400, kBadBody);
    Context ctx = Context::cancellable(req.alive);

    auto res = p_.cloud.forward(req, req.body, ctx);
    if (res && res->status == 401) {
        State st = p_.store.get();
        if (p_.pairing.boxPairing(st)) {
            // Pairs again only when the refused token is still the stored
            // one; a token saved meanwhile is simply tried. A pairing already
            // running for another refused request (an order and its payment
            // session sent together) is waited for, and its token tried, so
            // neither request fails while the other succeeds.
            bool again = st.DeviceToken != res->token || p_.pairing.tesvoPair(ctx);
            if (!again) {
                p_.pairing.waitForPairing(ctx);
                State now = p_.store.get();
                again = p_.pairing.boxPairing(now) && !now.DeviceToken.empty() && now.DeviceToken != res->token;
            }
            if (again) res = p_.cloud.forward(req, req.body, ctx);
        }
    }
    if (!res) return jsonError(502, kNoReply);

    if (res->status == 401 && !p_.pairing.boxPairing(p_.store.get())) {
        // A code pairing the cloud no longer accepts is forgotten before the
        // page hears of it, so its next state read says not paired; one
        // saved while this request was out is not the one refused.
        (void)p_.store.clearIfToken(res->token);
    }

    http::Response r(static_cast<unsigned>(res->status));
    for (const auto& [k, v] : res->headers) {
        if (bhttp::string_to_field(k) == bhttp::field::content_type) {
            // A value with control characters could end the header toward
            // the page; it is dropped, not repaired.
            if (!v.empty() && http::validHeaderValue(v)) r.set(bhttp::field::content_type, v);
            break;
        }
    }
    r.set(bhttp::field::cache_control, "no-store");
    r.body = std::move(res->body);
    return r;
}

http::Response RouteTable::handlerFailed(const http::Request& req, std::string_view what) const {
    logf("so'rov bajarilmadi: {} {}: {}", req.methodString(), req.rawPath(), printable(what));
    if (auto path = decodePath(req.rawPath()); path && path->starts_with("/api/v1/"))
        return noSniff(jsonError(502, kNoReply));
    return http::textReply(500, "internal server error");
}

}  // namespace ovrin::kiosk
