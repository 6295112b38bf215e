// Placeholder until the companion box link lands.
#include <thread>

#include "kiosk/server.hpp"

namespace ovrin::kiosk {

Result<std::string> Tesvo::Token(const Context&) const { return fail("not built yet"); }
void Tesvo::Health(const Context&, bool, const std::string&) const {}

bool Server::tesvoPair(const Context&) { return false; }

void Server::healthLoop() {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(30));
}

std::pair<bool, std::string> Server::check() { return {false, "Ulanmoqda…"}; }

http::Response Server::tesvoPairRoute(http::Request& req) {
    tesvoPair(Context::cancellable(req.alive));
    return state(req);
}

}  // namespace ovrin::kiosk
