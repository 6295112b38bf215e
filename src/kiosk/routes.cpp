// The route table behind the loopback guard.
#include <string>
#include <string_view>

#include "kiosk/server.hpp"
#include "kiosk/urltext.hpp"

namespace ovrin::kiosk {

namespace bhttp = boost::beast::http;

std::string_view hostOnly(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        auto end = host.find(']');
        // Only "[addr]:port" sheds its brackets; a bare "[addr]" is kept
        // whole, so "[127.0.0.1]" is not taken for 127.0.0.1.
        if (end != std::string_view::npos && end + 1 < host.size() && host[end + 1] == ':')
            return host.substr(1, end - 1);
        return host;
    }
    auto colon = host.rfind(':');
    if (colon != std::string_view::npos && host.find(':') == colon) return host.substr(0, colon);
    return host;
}

bool hostAllowed(std::string_view hostHeader) {
    // Brackets belong to IPv6 literals, and neither allowed name is one:
    // "[localhost]:80" is no Host a browser sends.
    if (!hostHeader.empty() && hostHeader.front() == '[') return false;
    auto h = hostOnly(hostHeader);
    return h == "127.0.0.1" || h == "localhost";
}

bool originAllowed(std::string_view origin, unsigned short port) {
    if (origin.empty()) return true;  // not sent by a browser page
    auto p = std::to_string(port);
    return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
}

bool safePath(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    return true;
}

namespace {

bool isRead(bhttp::verb m) { return m == bhttp::verb::get || m == bhttp::verb::head; }

}  // namespace

http::Handler Server::Routes() {
    return [this](http::Request& req) -> http::Response {
        if (!req.remoteLoopback || !hostAllowed(req.header(bhttp::field::host)))
            return http::textReply(403, "forbidden");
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
        if (path.starts_with("/api/v1/")) return proxy(req);
        if (path == "/local/state" && isRead(m)) return state(req);
        if (path == "/local/qr.png" && isRead(m)) return qrPNG(req);
        if (path == "/local/pair" && m == bhttp::verb::post) return pairCode(req);
        if (path == "/local/tesvo-pair" && m == bhttp::verb::post) return tesvoPairRoute(req);
        if (path == "/local/unpair" && m == bhttp::verb::post) return unpair(req);
        if (path == "/local/exit" && m == bhttp::verb::post) return exitRoute(req);
        return files(req);
    };
}

}  // namespace ovrin::kiosk
