// Placeholder until the relay lands.
#include "kiosk/server.hpp"

namespace ovrin::kiosk {

Result<> Server::cloudJSON(const Context&, std::string_view, std::string_view, std::string_view, const json*,
                           PairResp*) {
    return fail("Internet yoki Ovrin servisi bilan aloqa yo'q");
}

Result<Forwarded> Server::forward(const http::Request&, const std::string&, const Context&) {
    return fail("not built yet");
}

http::Response Server::proxy(http::Request&) {
    return jsonError(502, "Internet bilan aloqa yo'q — qayta urinib ko'ring");
}

}  // namespace ovrin::kiosk
