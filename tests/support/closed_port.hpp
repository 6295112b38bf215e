#pragma once
// A loopback port that refuses every connection: bound for the whole test but
// never listening, so no other program can take it meanwhile (a port freed
// after use could be).
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace ovrin::testing {

class ClosedPort {
public:
    ClosedPort() : sock_(ioc_) {
        namespace net = boost::asio;
        sock_.open(net::ip::tcp::v4());
        sock_.bind({net::ip::make_address("127.0.0.1"), 0});
        port_ = sock_.local_endpoint().port();
    }
    unsigned short port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::socket sock_;
    unsigned short port_ = 0;
};

}  // namespace ovrin::testing
