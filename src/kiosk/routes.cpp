// The route table behind the loopback guard.
#include <string>
#include <string_view>

#include "kiosk/server.hpp"
#include "kiosk/urltext.hpp"

namespace ovrin::kiosk {

namespace bhttp = boost::beast::http;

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
