// The route table behind the loopback guard, and the local routes; the
// relay and the page files answer through their own modules.
#include "kiosk/routes.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "kiosk/jsontext.hpp"
#include "kiosk/qr.hpp"
#include "kiosk/urltext.hpp"

namespace ovrin::kiosk {

namespace bhttp = boost::beast::http;

namespace {

constexpr std::size_t kPairBodyRead = 4096;

bool isRead(bhttp::verb m) { return m == bhttp::verb::get || m == bhttp::verb::head; }

// Bytes of an exception's text that could break a log line, as \xNN.
std::string printable(std::string_view s) {
    std::string out;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (isControl(c)) out += fmt::format("\\x{:02x}", c);
        else out.push_back(ch);
    }
    return out;
}

}  // namespace

RouteTable::RouteTable(Parts parts) : p_(std::move(parts)), relay_(p_.store, p_.cloud, p_.pairing) {}

void RouteTable::setOnExit(std::function<void()> f) {
    MutexLock lk(exitMu_);
    onExit_ = std::move(f);
}

std::function<void()> RouteTable::onExit() const {
    MutexLock lk(exitMu_);
    return onExit_;
}

http::Response RouteTable::handle(http::Request& req) {
    if (!req.remoteLoopback || !hostAllowed(req.header(bhttp::field::host))) return http::textReply(403, "forbidden");
    // A page elsewhere in a browser on this computer may post here; only
    // the kiosk's own page may change anything.
    if (!isRead(req.method()) && !originAllowed(req.header(bhttp::field::origin), port_))
        return http::textReply(403, "forbidden");

    auto decoded = decodePath(req.rawPath());
    // Control characters and backslashes have no place in our paths; a
    // redirect carrying "/\" would even leave the service in a browser.
    if (!decoded || !safePath(*decoded)) return http::textReply(400, "bad request");
    const std::string& path = *decoded;
    if (auto clean = cleanPath(path); clean != path) {
        http::Response r(301);
        std::string loc = clean;
        if (!req.rawQuery().empty()) loc += "?" + std::string(req.rawQuery());
        r.set(bhttp::field::location, loc);
        return r;
    }

    auto m = req.method();
    if (path.starts_with("/api/v1/")) {
        // The relay sends the device token, and a 401 it meets may unpair
        // the kiosk: another page's request (an <img> is a GET) must not
        // get there, whatever its method.
        if (!originAllowed(req.header(bhttp::field::origin), port_) || !ownFetchSite(req.header("Sec-Fetch-Site")))
            return http::textReply(403, "forbidden");
        return relay_.proxy(req);
    }
    if (path == "/local/state" && isRead(m)) return state(req);
    if (path == "/local/qr.png" && isRead(m)) return qrPNG(req);
    if (path == "/local/pair" && m == bhttp::verb::post) return pairCode(req);
    if (path == "/local/tesvo-pair" && m == bhttp::verb::post) return tesvoPairRoute(req);
    if (path == "/local/unpair" && m == bhttp::verb::post) return unpair(req);
    if (path == "/local/exit" && m == bhttp::verb::post) return exitRoute(req);
    if (path == "/local/print" && m == bhttp::verb::post && p_.print) return p_.print->handle(req);
    return servePage(*p_.ui, req);
}

json RouteTable::stateValue() const {
    State st = p_.store.get();
    auto [err, busy] = p_.pairing.flags();  // taken after the store's lock is released
    json v{
        {"branchName", st.BranchName},
        {"cloud", p_.cloud.base()},
        {"deviceName", st.DeviceName},
        {"orgName", st.OrgName},
        {"pairError", err},
        {"paired", !st.DeviceToken.empty()},
        {"pairing", busy},
        {"tesvo", p_.tesvo},
        {"version", p_.version},
    };
    // Said only when a printer is configured, so the page offers the test ticket.
    if (p_.print && p_.print->configured()) v["printer"] = true;
    return v;
}

http::Response RouteTable::state(http::Request&) { return writeJSON(200, stateValue()); }

http::Response RouteTable::qrPNG(http::Request& req) {
    auto d = queryValue(req.rawQuery(), "d");
    if (!d || d->empty() || d->size() > 2048) return http::textReply(400, "d");
    auto png = qrPNGBytes(*d);
    if (!png) return http::textReply(400, png.error().message);
    http::Response r(200);
    r.set(bhttp::field::content_type, "image/png");
    r.set(bhttp::field::cache_control, "no-store");
    r.body = std::move(*png);
    return r;
}

http::Response RouteTable::exitRoute(http::Request&) {
    if (auto f = onExit()) {
        std::thread([f = std::move(f)] {
            // Lets the 204 reach the page before the window goes away.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            f();
        }).detach();
    }
    return http::Response(204);
}

http::Response RouteTable::pairCode(http::Request& req) {
    std::string_view text(req.body);
    if (text.size() > kPairBodyRead) text = text.substr(0, kPairBodyRead);
    auto value = firstJSONValue(text);
    const json* code = nullptr;
    if (value && value->is_object()) {
        auto it = value->find("code");
        if (it != value->end() && it->is_string()) code = &*it;
    }
    if (!code || blankText(code->get_ref<const std::string&>())) return jsonError(400, "Kodni kiriting");

    auto paired = p_.pairing.byCode(*code, Context::cancellable(req.alive));
    if (!paired) return errorReply(paired.error());
    return state(req);
}

http::Response RouteTable::unpair(http::Request& req) {
    auto done = p_.pairing.unpair(Context::cancellable(req.alive));
    if (!done) return errorReply(done.error());
    return state(req);
}

http::Response RouteTable::tesvoPairRoute(http::Request& req) {
    p_.pairing.tesvoPair(Context::cancellable(req.alive));
    return state(req);
}

http::Response RouteTable::handlerFailed(const http::Request& req, std::string_view what) const {
    logf("so'rov bajarilmadi: {} {}: {}", req.methodString(), req.rawPath(), printable(what));
    if (auto path = decodePath(req.rawPath()); path && path->starts_with("/api/v1/")) return Relay::noReply();
    return http::textReply(500, "internal server error");
}

}  // namespace ovrin::kiosk
