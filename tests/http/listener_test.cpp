// The HTTP layer's own promises: no request waits on another, deadlines on
// slow clients, and caps on headers and connections.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http/listener.hpp"
#include "support/expect_continue.hpp"
#include "support/http_client.hpp"
#include "support/timing.hpp"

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

http::Handler echoTarget() {
    return [](http::Request& req) { return http::textReply(200, std::string(req.target())); };
}

}  // namespace

// A handler held inside its work (a latch, not a sleep) while other
// requests are answered.
TEST(Listener, SlowHandlerDoesNotHoldOthers) {
    std::promise<void> entered, release;
    auto go = release.get_future().share();
    auto l = serveWith({}, [&](http::Request& req) {
        if (req.target() == "/slow") {
            entered.set_value();
            go.wait();
        }
        return http::textReply(200, std::string(req.target()));
    });
    auto slow = std::async(std::launch::async, [&] { return get(l->port(), "/slow").body; });
    entered.get_future().wait();
    auto fast = std::async(std::launch::async, [&] {
        int ok = 0;
        for (int i = 0; i < 5; ++i) ok += get(l->port(), "/fast").status == 200;
        return ok;
    });
    bool answered = fast.wait_for(5s) == std::future_status::ready;
    release.set_value();
    EXPECT_TRUE(answered) << "requests waited on a handler still at work";
    EXPECT_EQ(fast.get(), 5);
    EXPECT_EQ(slow.get(), "/slow\n");
}

TEST(Listener, KeepAliveAndPipelining) {
    auto l = serveWith({}, echoTarget());
    std::string two = rawExchange(
        l->port(), "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto a = two.find("/a\n"), b = two.find("/b\n");
    EXPECT_NE(a, std::string::npos);
    EXPECT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
}

TEST(Listener, OversizeHeadersRefused) {
    auto l = serveWith({}, echoTarget());
    std::string reply =
        rawExchange(l->port(), "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 431")) << reply.substr(0, 40);
    EXPECT_EQ(get(l->port(), "/after").status, 200);
}

// A client that asks before sending its body is invited to send it, and the
// body then reaches the handler; nothing is invited where no body is read (a
// request without one, a header refused as too large: the refusal comes at
// once and the connection closes).
TEST(Listener, ExpectContinueInvitesOnlyABodyThatWillBeRead) {
    auto l = serveWith(
        {}, [](http::Request& req) { return http::textReply(200, std::string(req.target()) + "=" + req.body); });
    const std::string ask = "Expect: 100-continue\r\nConnection: close\r\n";
    struct Case {
        const char* name;
        std::string head, body;
        std::string startsWith, endsWith;
    } cases[] = {
        {"sized body", "POST /a HTTP/1.1\r\nHost: x\r\n" + ask + "Content-Length: 5\r\n\r\n", "hello",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 ", "\r\n\r\n/a=hello\n"},
        {"chunked body", "POST /c HTTP/1.1\r\nHost: x\r\n" + ask + "Transfer-Encoding: chunked\r\n\r\n",
         "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 ", "\r\n\r\n/c=hello\n"},
        {"no body", "POST /e HTTP/1.1\r\nHost: x\r\n" + ask + "Content-Length: 0\r\n\r\n", "", "HTTP/1.1 200 ",
         "\r\n\r\n/e=\n"},
        {"header too large",
         "POST /h HTTP/1.1\r\nHost: x\r\n" + ask + "X-Big: " + std::string(20000, 'a') +
             "\r\nContent-Length: 5\r\n\r\n",
         "hello", "HTTP/1.1 431 ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = expectContinueExchange(l->port(), c.head, c.body, scaled(std::chrono::milliseconds(5000)));
        EXPECT_TRUE(got.starts_with(c.startsWith)) << got.substr(0, 200);
        EXPECT_TRUE(got.ends_with(c.endsWith)) << got.substr(0, 200);
        auto invited = got.find("100 Continue");
        if (c.startsWith.starts_with("HTTP/1.1 100 ")) invited = got.find("100 Continue", invited + 1);
        EXPECT_EQ(invited, std::string::npos) << "invited more than once or where no body is read";
    }
}

TEST(Listener, MalformedRequests) {
    auto l = serveWith(
        {}, [](http::Request& req) { return http::textReply(200, req.bodyError ? "body error" : "body ok"); });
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
    auto l = serveWith(lim, echoTarget());
    auto t0 = std::chrono::steady_clock::now();
    // Half a request line, then silence: the server closes, the client sees EOF.
    std::string reply = rawExchange(l->port(), "GET /sl", 5s);
    EXPECT_EQ(reply, "");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, scaled(2s));
    EXPECT_TRUE(eventually([&] { return l->openConnections() == 0; }));
}

TEST(Listener, ConnectionCapAnswers503) {
    http::Limits lim;
    lim.maxConnections = 4;
    auto l = serveWith(lim, echoTarget());
    std::vector<std::unique_ptr<tbeast::tcp_stream>> idle;
    tnet::io_context ioc;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<tbeast::tcp_stream>(ioc));
        idle.back()->connect(tnet::ip::tcp::endpoint(tnet::ip::make_address("127.0.0.1"), l->port()));
    }
    ASSERT_TRUE(eventually([&] { return l->openConnections() == 4; }));
    EXPECT_TRUE(rawExchange(l->port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n").starts_with("HTTP/1.1 503"));
    idle.clear();
    ASSERT_TRUE(eventually([&] { return l->openConnections() == 0; }));
    EXPECT_EQ(get(l->port(), "/back").status, 200);
}

// A body past the drain limit is not read on: the reply closes the
// connection (cut bodies within the limit are in the table below).
TEST(Listener, BodyPastTheDrainLimitClosesTheConnection) {
    http::Limits lim;
    lim.bodyKeep = 1000;
    lim.bodyDrain = 200000;
    lim.bodyTimeout = 120s;  // far past the client's wait below
    auto l = serveWith(lim, [&](http::Request& req) {
        return http::textReply(200, std::to_string(req.body.size()) + (req.bodyCut ? " cut" : " whole"));
    });
    tnet::io_context ioc;
    // 1000 kept, then more than 200000 to drop of a body announced longer
    // still: the server stops reading, answers and closes at once rather
    // than waiting for the rest of the body.
    tbeast::tcp_stream c(ioc);
    c.expires_after(scaled(5s));
    c.connect(tnet::ip::tcp::endpoint(tnet::ip::make_address("127.0.0.1"), l->port()));
    tnet::write(c, tnet::buffer("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n" +
                                std::string(1000 + 250000, 'b')));
    std::string got;
    tbeast::error_code ec;
    char chunk[4096];
    while (!ec) got.append(chunk, c.read_some(tnet::buffer(chunk), ec));
    EXPECT_NE(ec, tbeast::error::timeout) << "the server waited for the rest of the body";
    // A close with body bytes still unread may reset the connection before
    // the reply is read; a reply that did arrive says so.
    if (!got.empty()) {
        EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
        EXPECT_TRUE(got.ends_with("1000 cut\n")) << got;
    }
}

// Each body reaches the handler byte for byte, however it is framed, and the
// request pipelined behind it is still read from the right place.
TEST(Listener, BodiesArriveWholeAndLeaveTheNextRequestIntact) {
    http::Limits lim;
    lim.bodyKeep = 8;
    lim.bodyDrain = 400000;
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
        {"chunked past the cap",
         "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nc\r\n123456789abc\r\n0\r\n\r\n",
         "/a=12345678+cut\n"},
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
    (*l)->serve(echoTarget());
    tnet::io_context ioc;
    auto stay = std::make_unique<tbeast::tcp_stream>(ioc);
    stay->connect(tnet::ip::tcp::endpoint(tnet::ip::make_address("127.0.0.1"), (*l)->port()));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(get((*l)->port(), "/x").status, 200);
    // Each later request fences the close of the one before; the last close
    // is waited for.
    ASSERT_TRUE(eventually([&] { return (*l)->openConnections() == 1; }));
    EXPECT_EQ(quiet.load(), 0);  // one connection is still open
    stay.reset();
    EXPECT_TRUE(eventually([&] { return quiet.load() > 0; }));
    EXPECT_EQ(quiet.load(), 1);
}

TEST(Listener, AliveTurnsFalseWhenClientLeaves) {
    std::promise<bool> wasAlive, sawGone;
    auto l = serveWith({}, [&](http::Request& req) {
        wasAlive.set_value(req.alive());
        auto end = std::chrono::steady_clock::now() + scaled(5s);
        while (req.alive() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
        sawGone.set_value(!req.alive());
        return http::textReply(200, "late");
    });
    {
        tnet::io_context ioc;
        tbeast::tcp_stream s(ioc);
        s.connect(tnet::ip::tcp::endpoint(tnet::ip::make_address("127.0.0.1"), l->port()));
        tnet::write(s, tnet::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
        EXPECT_TRUE(wasAlive.get_future().get());  // the handler is at work
    }                                              // closed before the reply
    EXPECT_TRUE(sawGone.get_future().get());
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
    const std::string pipelined =
        "GET /std HTTP/1.1\r\nHost: x\r\n\r\nGET /other HTTP/1.1\r\nHost: x\r\n\r\n"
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

namespace {

// A non-loopback IPv4 address of this machine, if it has one.
std::optional<std::string> outsideAddressV4() {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (auto* i = all; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        auto a = tnet::ip::make_address_v4(ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
        if (!a.is_loopback() && !a.is_unspecified()) found = a.to_string();
    }
    ::freeifaddrs(all);
    return found;
}

// Connects from `from` to `to`:port and gives what the handler was told of
// the peer ("<address> loopback|outside"), or the connection error.
std::string peerAsSeen(const std::string& from, const std::string& to, unsigned short port) {
    tnet::io_context ioc;
    tnet::ip::tcp::socket s(ioc);
    tbeast::error_code ec;
    auto dest = tnet::ip::make_address(to, ec);
    if (ec) return "bad address " + to;
    s.open(dest.is_v4() ? tnet::ip::tcp::v4() : tnet::ip::tcp::v6(), ec);
    if (!ec) s.bind(tnet::ip::tcp::endpoint(tnet::ip::make_address(from), 0), ec);
    if (!ec) s.connect(tnet::ip::tcp::endpoint(dest, port), ec);
    if (ec) return "connect: " + ec.message();
    tnet::write(s, tnet::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")), ec);
    std::string all;
    char buf[1024];
    for (;;) {
        auto n = s.read_some(tnet::buffer(buf), ec);
        all.append(buf, n);
        if (ec) break;
    }
    auto body = all.find("\r\n\r\n");
    return body == std::string::npos ? "no reply" : all.substr(body + 4);
}

}  // namespace

// The listener itself decides whether a peer is this machine, from the
// socket's address: IPv4 loopback, IPv6 loopback, IPv4 loopback arriving
// mapped on a dual-stack socket, and an outside address reaching a listener
// bound to every interface.
TEST(Listener, LoopbackFlagComesFromThePeerAddress) {
    auto tell = [](http::Request& req) {
        return http::textReply(200, req.remoteAddress + (req.remoteLoopback ? " loopback" : " outside"));
    };
    auto only = [&](const std::string& at) -> std::unique_ptr<http::Listener> {
        auto l = http::Listener::listen(at);
        if (!l) return nullptr;
        (*l)->serve(tell);
        return std::move(*l);
    };
    auto v4 = only("127.0.0.1:0");
    ASSERT_TRUE(v4);
    EXPECT_EQ(peerAsSeen("127.0.0.1", "127.0.0.1", v4->port()), "127.0.0.1 loopback\n");
    EXPECT_EQ(peerAsSeen("127.0.0.9", "127.0.0.1", v4->port()), "127.0.0.9 loopback\n");  // all of 127/8

    auto v6 = only("[::1]:0");
    auto dual = only("[::]:0");
    auto any4 = only("0.0.0.0:0");
    ASSERT_TRUE(any4);
    if (!v6 || !dual) {
        ADD_FAILURE() << "this machine has no IPv6 loopback; the IPv6 cases were not run";
    } else {
        EXPECT_EQ(peerAsSeen("::1", "::1", v6->port()), "::1 loopback\n");
        EXPECT_EQ(peerAsSeen("::1", "::1", dual->port()), "::1 loopback\n");
        // An IPv4 client of a dual-stack socket shows as ::ffff:a.b.c.d.
        EXPECT_EQ(peerAsSeen("127.0.0.1", "127.0.0.1", dual->port()), "::ffff:127.0.0.1 loopback\n");
    }
    auto outside = outsideAddressV4();
    if (!outside) GTEST_SKIP() << "no non-loopback IPv4 address on this machine; the outside cases were not run";
    EXPECT_EQ(peerAsSeen(*outside, *outside, any4->port()), *outside + " outside\n");
    if (dual) {
        EXPECT_EQ(peerAsSeen(*outside, *outside, dual->port()), "::ffff:" + *outside + " outside\n");
    }
}
