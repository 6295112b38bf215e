#pragma once
// A client that asks before it sends its body ("Expect: 100-continue"), as
// many HTTP clients do for larger bodies.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>

#include <chrono>
#include <string>

namespace ovrin::testing {

// Sends `head`; sends `body` only once the server has answered "100
// Continue" (or, when nothing came within `wait`, marks "<no answer>"); gives
// everything the server sent until it closed.
inline std::string expectContinueExchange(unsigned short port, const std::string& head, const std::string& body,
                                          std::chrono::milliseconds wait) {
    namespace net = boost::asio;
    namespace beast = boost::beast;
    net::io_context ioc;
    beast::tcp_stream s(ioc);
    s.expires_after(wait);
    s.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    net::write(s, net::buffer(head));
    std::string got;
    char chunk[4096];
    beast::error_code ec;
    while (!ec && got.find("\r\n\r\n") == std::string::npos) got.append(chunk, s.read_some(net::buffer(chunk), ec));
    if (ec == beast::error::timeout) return got + "<no answer>";
    if (!ec && got.starts_with("HTTP/1.1 100 ")) {
        s.expires_after(wait);
        net::write(s, net::buffer(body));
    }
    while (!ec) got.append(chunk, s.read_some(net::buffer(chunk), ec));
    return got;
}

}  // namespace ovrin::testing
