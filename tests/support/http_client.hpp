/*
 * Two ways for a test to talk to a server over TCP, each on a connection of its own that ends with
 * the call. One builds a well-formed request through Beast, parses the answer and copies status,
 * headers and body into a plain struct, so nothing refers back to the parser. The other writes the
 * given bytes untouched and collects the answer unparsed, for input that Beast would not build.
 */
#pragma once
// A small blocking HTTP client for tests, on Beast, so each test says exactly
// which bytes it sends (Host, Origin, Range, ...).
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <map>
#include <string>

namespace ovrin::testing {

namespace tnet = boost::asio;
namespace tbeast = boost::beast;
namespace thttp = boost::beast::http;

struct Reply {
    int status = 0;
    thttp::fields headers;
    std::string body;
    // A missing header and an empty one both give ""; has() tells them apart. Beast matches names
    // without regard to case.
    std::string header(std::string_view name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : std::string(it->value());
    }
    bool has(std::string_view name) const { return headers.find(name) != headers.end(); }
};

// One request on a fresh connection. `headers` may override Host.
inline Reply request(unsigned short port, thttp::verb method, const std::string& target,
                     const std::map<std::string, std::string>& headers = {}, const std::string& body = "",
                     const std::string& address = "127.0.0.1") {
    tnet::io_context ioc;
    tbeast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(20));
    // Called without an error code, as are the write and read below, so a failure throws instead
    // of returning a Reply with status 0.
    stream.connect(tnet::ip::tcp::endpoint(tnet::ip::make_address(address), port));
    thttp::request<thttp::string_body> req(method, target, 11);
    req.set(thttp::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [k, v] : headers) {
        // {"Host", ""} sends a request with no Host at all; under any other name an empty value is
        // sent as an empty header.
        if (v.empty() && k == "Host") req.erase(thttp::field::host);
        else req.set(k, v);
    }
    // An empty POST still goes through here to carry Content-Length: 0. This runs after the
    // caller's headers, so a Content-Length given there is replaced by the real size.
    if (!body.empty() || method == thttp::verb::post) {
        req.body() = body;
        req.prepare_payload();
    }
    thttp::write(stream, req);
    tbeast::flat_buffer buf;
    thttp::response_parser<thttp::string_body> p;
    // Beast's default for a response is 8 MB; a body over this 64 MB makes the read throw.
    p.body_limit(64 * 1024 * 1024);
    // A HEAD reply may announce a Content-Length but has no body; without this the read would wait
    // for bytes that never come.
    p.skip(method == thttp::verb::head);
    thttp::read(stream, buf, p);
    auto res = p.release();
    Reply r;
    r.status = res.result_int();
    r.headers = res.base();
    r.body = std::move(res.body());
    return r;
}

inline Reply get(unsigned short port, const std::string& target, const std::map<std::string, std::string>& h = {}) {
    return request(port, thttp::verb::get, target, h);
}

// Sends raw bytes and returns everything the server sends until it closes
// (or the timeout passes).
inline std::string rawExchange(unsigned short port, const std::string& bytes,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    tnet::io_context ioc;
    tbeast::tcp_stream stream(ioc);
    stream.expires_after(timeout);
    stream.connect(tnet::ip::tcp::endpoint(tnet::ip::make_address("127.0.0.1"), port));
    tnet::write(stream, tnet::buffer(bytes));
    std::string out;
    char buf[4096];
    for (;;) {
        tbeast::error_code ec;
        auto n = stream.read_some(tnet::buffer(buf), ec);
        out.append(buf, n);
        // The server's close arrives as an error too, so this is the normal way out; what came
        // before it is already in `out`.
        if (ec) break;
    }
    return out;
}

}  // namespace ovrin::testing
