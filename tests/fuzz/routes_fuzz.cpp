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

#include "kiosk/server.hpp"

namespace {

namespace bhttp = boost::beast::http;
using ovrin::kiosk::Server;

Server& service() {
    static std::unique_ptr<Server> s = [] {
        auto dir = std::filesystem::temp_directory_path() / ("ovrin-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        auto srv = Server::New("http://127.0.0.1:1", dir.string(), std::nullopt, ovrin::kiosk::embeddedFiles(), "1.0.0");
        srv->setClient(std::make_unique<ovrin::kiosk::HttpClient>(std::chrono::milliseconds(200)));
        return srv;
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
    unsigned status = res.head.result_int();
    if (status < 100 || status > 599) std::abort();
    return 0;
}
