#include "kiosk/relay.hpp"

#include <string>

#include "http/client.hpp"
#include "kiosk/reply.hpp"

namespace ovrin::kiosk {

namespace bhttp = boost::beast::http;

namespace {

constexpr std::string_view kNoReply = "Internet bilan aloqa yo'q — qayta urinib ko'ring";
constexpr std::string_view kBadBody = "So'rov o'qilmadi";

// Every relayed reply, the cloud's or the relay's own error: whatever
// fetched it must never take it for a script or a page.
http::Response noSniff(http::Response r) {
    r.set("X-Content-Type-Options", "nosniff");
    return r;
}

}  // namespace

http::Response Relay::proxy(http::Request& req) const { return noSniff(relay(req)); }

http::Response Relay::noReply() { return noSniff(jsonError(502, kNoReply)); }

http::Response Relay::relay(http::Request& req) const {
    if (req.bodyError) return jsonError(400, kBadBody);
    Context ctx = Context::cancellable(req.alive);

    auto res = cloud_.forward(req, req.body, ctx);
    if (res && res->status == 401) {
        State st = store_.get();
        if (pairing_.boxPairing(st)) {
            // Pairs again only when the refused token is still the stored
            // one; a token saved meanwhile is simply tried. A pairing already
            // running for another refused request (an order and its payment
            // session sent together) is waited for, and its token tried, so
            // neither request fails while the other succeeds.
            bool again = st.DeviceToken != res->token || pairing_.tesvoPair(ctx);
            if (!again) {
                pairing_.waitForPairing(ctx);
                State now = store_.get();
                again = pairing_.boxPairing(now) && !now.DeviceToken.empty() && now.DeviceToken != res->token;
            }
            if (again) res = cloud_.forward(req, req.body, ctx);
        }
    }
    if (!res) return jsonError(502, kNoReply);

    if (res->status == 401 && !pairing_.boxPairing(store_.get())) {
        // A code pairing the cloud no longer accepts is forgotten before the
        // page hears of it, so its next state read says not paired; one
        // saved while this request was out is not the one refused.
        (void)store_.clearIfToken(res->token);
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

}  // namespace ovrin::kiosk
