// The HTTP layer's own promises: no request waits on another, deadlines on
// slow clients, and caps on headers and connections.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http/server.hpp"
#include "support/http_client.hpp"

using namespace ovrin;
using namespace ovrin::testing;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<http::Listener> serveWith(http::Limits limits, http::Handler h) {
    auto l = http::Listener::listen("127.0.0.1:0", limits);
    EXPECT_TRUE(l);
    (*l)->serve(std::move(h));
    return std::move(*l);
}

http::Handler slowOrFast() {
    return [](http::Request& req) {
        if (req.target() == "/slow") std::this_thread::sleep_for(1500ms);
        return http::textReply(200, std::string(req.target()));
    };
}

}  // namespace

TEST(Listener, SlowHandlerDoesNotHoldOthers) {
    auto l = serveWith({}, slowOrFast());
    std::thread slow([&] { EXPECT_EQ(get(l->port(), "/slow").body, "/slow\n"); });
    std::this_thread::sleep_for(100ms);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(get(l->port(), "/fast").status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
    slow.join();
}

TEST(Listener, KeepAliveAndPipelining) {
    auto l = serveWith({}, slowOrFast());
    std::string two = rawExchange(l->port(),
                                  "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto a = two.find("/a\n"), b = two.find("/b\n");
    EXPECT_NE(a, std::string::npos);
    EXPECT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
}

TEST(Listener, OversizeHeadersRefused) {
    auto l = serveWith({}, slowOrFast());
    std::string reply = rawExchange(l->port(), "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 431")) << reply.substr(0, 40);
    EXPECT_EQ(get(l->port(), "/after").status, 200);
}

TEST(Listener, MalformedRequests) {
    auto l = serveWith({}, [](http::Request& req) {
        return http::textReply(200, req.bodyError ? "body error" : "body ok");
    });
    EXPECT_TRUE(rawExchange(l->port(), "GARBAGE\r\n\r\n").starts_with("HTTP/1.1 400"));
    // A broken body still reaches the handler, flagged, so it can answer in
    // its own words; the connection then closes.
    std::string reply =
        rawExchange(l->port(), "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
    EXPECT_NE(reply.find("body error"), std::string::npos);
    EXPECT_NE(reply.find("Connection: close"), std::string::npos);
}

TEST(Listener, SlowClientIsCutOffAtTheDeadline) {
    http::Limits lim;
    lim.headerTimeout = 300ms;
    lim.idleTimeout = 300ms;
    auto l = serveWith(lim, slowOrFast());
    auto t0 = std::chrono::steady_clock::now();
    // Half a request line, then silence: the server closes, the client sees EOF.
    std::string reply = rawExchange(l->port(), "GET /sl", 5s);
    EXPECT_EQ(reply, "");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    for (int i = 0; i < 50 && l->openConnections() > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(l->openConnections(), 0u);
}

TEST(Listener, ConnectionCapAnswers503) {
    http::Limits lim;
    lim.maxConnections = 4;
    auto l = serveWith(lim, slowOrFast());
    std::vector<std::unique_ptr<tbeast::tcp_stream>> idle;
    tnet::io_context ioc;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<tbeast::tcp_stream>(ioc));
        idle.back()->connect(tnet::ip::tcp::endpoint(tnet::ip::make_address("127.0.0.1"), l->port()));
    }
    for (int i = 0; i < 50 && l->openConnections() < 4; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(rawExchange(l->port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n").starts_with("HTTP/1.1 503"));
    idle.clear();
    for (int i = 0; i < 100 && l->openConnections() > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(get(l->port(), "/back").status, 200);
}

TEST(Listener, BodyKeptToTheCapAndRestDrained) {
    http::Limits lim;
    lim.bodyKeep = 1000;
    std::atomic<size_t> seen{0};
    std::atomic<bool> cut{false};
    auto l = serveWith(lim, [&](http::Request& req) {
        seen = req.body.size();
        cut = req.bodyCut;
        return http::textReply(200, "ok");
    });
    auto r = request(l->port(), thttp::verb::post, "/", {}, std::string(5000, 'b'));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(seen.load(), 1000u);
    EXPECT_TRUE(cut.load());
    r = request(l->port(), thttp::verb::post, "/", {}, std::string(1000, 'b'));
    EXPECT_EQ(seen.load(), 1000u);
    EXPECT_FALSE(cut.load());
}

// Each body reaches the handler byte for byte, however it is framed, and the
// request pipelined behind it is still read from the right place.
TEST(Listener, BodiesArriveWholeAndLeaveTheNextRequestIntact) {
    http::Limits lim;
    lim.bodyKeep = 8;
    auto l = serveWith(lim, [](http::Request& req) {
        return http::textReply(200, std::string(req.target()) + "=" + req.body + (req.bodyCut ? "+cut" : ""));
    });
    const std::string next = "GET /next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
        const char* first;
    };
    std::string big(300000, 'z');  // cut at the cap, the rest drained in pieces
    const Case cases[] = {
        {"sized", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "/a=hello\n"},
        {"sized at the cap", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 8\r\n\r\n12345678", "/a=12345678\n"},
        {"sized past the cap", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\n\r\n123456789abc",
         "/a=12345678+cut\n"},
        {"large past the cap", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 300000\r\n\r\n" + big,
         "/a=zzzzzzzz+cut\n"},
        {"chunked", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n",
         "/a=hello\n"},
    };
    for (const auto& c : cases) {
        std::string reply = rawExchange(l->port(), c.request + next);
        auto a = reply.find(c.first), b = reply.find("/next=\n");
        EXPECT_NE(a, std::string::npos) << c.name << ": " << reply;
        EXPECT_NE(b, std::string::npos) << c.name << ": " << reply;
        EXPECT_LT(a, b) << c.name;
    }
}

// A sized body that stops early is a body error; nobody is left to answer.
TEST(Listener, SizedBodyCutShortByTheClient) {
    std::atomic<int> calls{0};
    auto l = serveWith({}, [&](http::Request&) {
        ++calls;
        return http::textReply(200, "ok");
    });
    tnet::io_context ioc;
    tbeast::tcp_stream s(ioc);
    s.expires_after(5s);
    s.connect(tnet::ip::tcp::endpoint(tnet::ip::make_address("127.0.0.1"), l->port()));
    tnet::write(s, tnet::buffer(std::string("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc")));
    s.socket().shutdown(tnet::ip::tcp::socket::shutdown_send);
    char buf[256];
    tbeast::error_code ec;
    auto n = s.read_some(tnet::buffer(buf), ec);
    EXPECT_EQ(ec, tnet::error::eof);  // closed, not timed out
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(calls.load(), 0);
}

// The quiet hook runs once the last client has gone, not while one stays.
TEST(Listener, QuietOnlyWhenTheLastConnectionCloses) {
    auto l = http::Listener::listen("127.0.0.1:0");
    ASSERT_TRUE(l);
    std::atomic<int> quiet{0};
    (*l)->onQuiet([&] { ++quiet; });
    (*l)->serve(slowOrFast());
    tnet::io_context ioc;
    auto stay = std::make_unique<tbeast::tcp_stream>(ioc);
    stay->connect(tnet::ip::tcp::endpoint(tnet::ip::make_address("127.0.0.1"), (*l)->port()));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(get((*l)->port(), "/x").status, 200);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(quiet.load(), 0);  // one connection is still open
    stay.reset();
    for (int i = 0; i < 100 && quiet.load() == 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(quiet.load(), 1);
}

TEST(Listener, AliveTurnsFalseWhenClientLeaves) {
    std::atomic<bool> sawGone{false};
    auto l = serveWith({}, [&](http::Request& req) {
        for (int i = 0; i < 100 && req.alive(); ++i) std::this_thread::sleep_for(20ms);
        sawGone = !req.alive();
        return http::textReply(200, "late");
    });
    {
        tnet::io_context ioc;
        tbeast::tcp_stream s(ioc);
        s.connect(tnet::ip::tcp::endpoint(tnet::ip::make_address("127.0.0.1"), l->port()));
        tnet::write(s, tnet::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
        std::this_thread::sleep_for(200ms);
    }  // closed before the reply
    for (int i = 0; i < 100 && !sawGone; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(sawGone.load());
}

// Whatever a handler throws ends that request with an error reply; the
// connection carries on with the next request and the process lives. With a
// failure hook, the hook's reply is sent, told what was thrown.
TEST(Listener, HandlerThatThrowsGetsAnErrorReplyAndServingGoesOn) {
    auto throwing = [](http::Request& req) -> http::Response {
        if (req.target() == "/std") throw std::length_error("field too large");
        if (req.target() == "/other") throw 42;
        return http::textReply(200, "fine");
    };
    const std::string pipelined = "GET /std HTTP/1.1\r\nHost: x\r\n\r\nGET /other HTTP/1.1\r\nHost: x\r\n\r\n"
                                  "GET /ok HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

    auto plain = serveWith({}, throwing);
    std::string replies = rawExchange(plain->port(), pipelined);
    EXPECT_EQ(replies.find("HTTP/1.1 500 "), 0u) << replies;
    EXPECT_NE(replies.find("HTTP/1.1 500 ", 1), std::string::npos) << replies;
    EXPECT_NE(replies.find("internal server error\n"), std::string::npos) << replies;
    EXPECT_TRUE(replies.ends_with("\r\n\r\nfine\n")) << replies;

    auto l = http::Listener::listen("127.0.0.1:0");
    ASSERT_TRUE(l);
    std::mutex mu;
    std::vector<std::string> told;
    (*l)->onFailure([&](const http::Request& req, std::string_view what) {
        std::lock_guard lk(mu);
        told.push_back(std::string(req.target()) + ": " + std::string(what));
        return http::textReply(503, "hooked");
    });
    (*l)->serve(throwing);
    replies = rawExchange((*l)->port(), pipelined);
    EXPECT_EQ(replies.find("HTTP/1.1 503 "), 0u) << replies;
    EXPECT_TRUE(replies.ends_with("\r\n\r\nfine\n")) << replies;
    std::lock_guard lk(mu);
    EXPECT_EQ(told, (std::vector<std::string>{"/std: field too large", "/other: unknown exception"}));
    EXPECT_EQ(get((*l)->port(), "/ok").status, 200);
}
