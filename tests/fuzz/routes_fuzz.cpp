// Whole requests, parsed from raw bytes as the listener does, pushed through
// the service's routes in memory. The cloud is a closed loopback port, so
// relayed and pairing calls fail fast without leaving the machine.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "kiosk/server.hpp"
#include "kiosk/urltext.hpp"

namespace {

namespace bhttp = boost::beast::http;
using ovrin::kiosk::Server;

Server& service() {
    static std::unique_ptr<Server> s = [] {
        auto dir = std::filesystem::temp_directory_path() / ("ovrin-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        return Server::New({.Cloud = "http://127.0.0.1:1",
                            .DataDir = dir.string(),
                            .UI = ovrin::kiosk::embeddedFiles(),
                            .Version = "1.0.0",
                            .Test = {.cloudLimit = std::chrono::milliseconds(200)}});
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto routes = service().Routes();
    bhttp::request_parser<bhttp::string_body> p;
    p.header_limit(16 * 1024);
    p.body_limit(1024 * 1024);
    p.eager(true);
    boost::beast::error_code ec;
    p.put(boost::asio::buffer(data, size), ec);
    if (!p.is_header_done()) return 0;
    ovrin::http::Request req;
    req.head = p.get().base();
    req.body = p.get().body();
    req.bodyError = static_cast<bool>(ec) || !p.is_done();
    req.remoteAddress = "127.0.0.1";
    req.remoteLoopback = true;
    auto res = routes(req);
    // No cloud answers, so nothing can pair: whatever was asked, the kiosk
    // stays unpaired.
    if (!service().store().get().DeviceToken.empty()) std::abort();
    // A redirect stays on this service: a path, never "//host" or "/\\host".
    if (res.head.result_int() / 100 == 3) {
        auto loc = res.head[bhttp::field::location];
        if (!loc.starts_with("/") || loc.starts_with("//") || loc.starts_with("/\\")) std::abort();
    }
    // A path is cleaned to a fixed point that has no dot or empty segments.
    if (auto path = ovrin::kiosk::decodePath(req.rawPath())) {
        std::string clean = ovrin::kiosk::cleanPath(*path);
        if (clean.empty() || clean.front() != '/' || ovrin::kiosk::cleanPath(clean) != clean) std::abort();
        for (std::string_view bad : {"//", "/./", "/../"})
            if (clean.find(bad) != std::string::npos) std::abort();
        if (clean.ends_with("/..") || clean.ends_with("/.")) std::abort();
    }
    return 0;
}
