// The relay under /api/v1/, driven through the service's real routes.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "kiosk/urltext.hpp"
#include "support/closed_port.hpp"
#include "support/expect_continue.hpp"
#include "support/fake_cloud.hpp"
#include "support/same_bytes.hpp"
#include "support/timing.hpp"

using namespace ovrin;
using namespace ovrin::testing;
using kiosk::json;
using kiosk::State;
using Clock = std::chrono::steady_clock;

namespace {

const State kCodePaired{"dev-token", "dev-1", "Kiosk 1", "Org", "Branch", false};
constexpr std::size_t MiB = 1024 * 1024;
const std::string kNoReply = R"({"message":"Internet bilan aloqa yo'q — qayta urinib ko'ring"})"
                             "\n";

KioskOptions paired(State st = kCodePaired) {
    KioskOptions o;
    o.initial = std::move(st);
    return o;
}

}  // namespace

TEST(Relay, TargetsReachTheCloudAsSent) {
    FakeCloud cloud;
    cloud.on("*", "/api/v1/menu", Reply::json(200, "{}"));
    Kiosk k(cloud.url(), paired());
    struct Case {
        const char* page;
        const char* cloudTarget;
    } cases[] = {
        {"/api/v1/menu", "/api/v1/menu"},
        {"/api/v1/menu?", "/api/v1/menu"},
        {"/api/v1/menu?lang=uz&q=%20a+b&x", "/api/v1/menu?lang=uz&q=%20a+b&x"},
        {"/api/v1/orders/a%20b%2Fc", "/api/v1/orders/a%20b/c"},
        {"/api/v1/orders/50%25", "/api/v1/orders/50%25"},
        {"/api/v1/orders/%3F%23", "/api/v1/orders/%3F%23"},
    };
    for (const auto& c : cases) {
        cloud.clear();
        auto r = k.call("GET", c.page);
        auto seen = cloud.requests();
        ASSERT_EQ(seen.size(), 1u) << c.page;
        EXPECT_EQ(seen[0].target, c.cloudTarget) << c.page;
        EXPECT_FALSE(seen[0].has("x-evil")) << c.page;
    }
}

// Dot segments, however they are spelled, never carry a relayed request
// (and with it the device token) out of /api/v1/: the path is decoded and
// cleaned before the route is chosen, and an unclean path is redirected to
// its clean form, never relayed.
TEST(Relay, StaysUnderApiV1WhateverTheSpelling) {
    FakeCloud cloud;
    cloud.on("*", "/api/v1/menu", Reply::json(200, "{}"));
    Kiosk k(cloud.url(), paired());
    struct Case {
        const char* page;
        int status;
        const char* cloudTarget;    // nullptr: nothing reaches the cloud
        const char* location = "";  // of a redirect, which the page follows anew
    } cases[] = {
        {"/api/v1/../x", 301, nullptr, "/api/x"},
        {"/api/v1/%2e%2e/x", 301, nullptr, "/api/x"},
        {"/api/v1/%2E%2e/x", 301, nullptr, "/api/x"},
        {"/api/v1/.%2E/x", 301, nullptr, "/api/x"},
        {"/api/v1/%2e./x", 301, nullptr, "/api/x"},
        {"/api/v1/..%2Fx", 301, nullptr, "/api/x"},
        {"/api/v1%2F..%2Fx", 301, nullptr, "/api/x"},
        {"/api/v1/menu/../../x", 301, nullptr, "/api/x"},
        {"/api/v1/%2e%2e%2f%2e%2e%2fx", 301, nullptr, "/x"},
        {"/api/v1/./menu", 301, nullptr, "/api/v1/menu"},
        {"//api/v1/menu", 301, nullptr, "/api/v1/menu"},
        {"/api/v1/x%5C..%5C..%5Cy", 400, nullptr},
        {"/api/v1/%00/../x", 400, nullptr},
        {"/api/v1/%zz/menu", 400, nullptr},
        {"/API/v1/menu", 404, nullptr},
        {"/api/v1", 404, nullptr},
        // Escapes that decode to a clean path under /api/v1/ are relayed.
        {"/api%2Fv1/menu", 200, "/api/v1/menu"},
        {"/api/%76%31/menu", 200, "/api/v1/menu"},
        // An escaped escape stays one: the cloud reads a literal segment.
        {"/api/v1/%252e%252e/x", 404, "/api/v1/%252e%252e/x"},
    };
    for (const auto& c : cases) {
        cloud.clear();
        auto r = k.call("GET", c.page);
        EXPECT_EQ(r.status, c.status) << c.page;
        auto seen = cloud.requests();
        if (!c.cloudTarget) {
            EXPECT_TRUE(seen.empty()) << c.page << " reached the cloud as " << seen[0].target;
        } else {
            ASSERT_EQ(seen.size(), 1u) << c.page;
            EXPECT_EQ(seen[0].target, c.cloudTarget) << c.page;
        }
        for (const auto& s : seen) {
            auto path = kiosk::decodePath(s.path);
            ASSERT_TRUE(path) << s.target;
            EXPECT_TRUE(path->starts_with("/api/v1/") && kiosk::cleanPath(*path) == *path)
                << c.page << " sent the token to " << s.target;
        }
        EXPECT_EQ(r.headers["location"], c.location) << c.page;
    }
}

// HEAD is relayed as HEAD: the cloud's status and content type, no body,
// and a request behind it on the same connection is read from the right place.
TEST(Relay, HeadIsRelayedWithoutABody) {
    FakeCloud cloud;
    cloud.on("*", "/api/v1/menu", Reply::json(200, R"({"menu":[1,2,3]})"));
    Kiosk k(cloud.url(), paired());
    namespace net = boost::asio;
    net::io_context ioc;
    net::ip::tcp::socket sock(ioc);
    sock.connect({net::ip::make_address("127.0.0.1"), k.port()});
    const std::string host = "Host: 127.0.0.1:" + std::to_string(k.port()) + "\r\n";
    net::write(sock, net::buffer("HEAD /api/v1/menu HTTP/1.1\r\n" + host + "\r\nGET /api/v1/menu HTTP/1.1\r\n" + host +
                                 "Connection: close\r\n\r\n"));
    std::string got;
    char buf[4096];
    boost::system::error_code ec;
    while (!ec) got.append(buf, sock.read_some(net::buffer(buf), ec));
    auto second = got.find("HTTP/1.1 ", 1);
    ASSERT_NE(second, std::string::npos) << got;
    std::string head = got.substr(0, second);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
    EXPECT_NE(head.find("Content-Type: application/json"), std::string::npos) << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << "HEAD reply carried a body: " << head;
    EXPECT_TRUE(got.ends_with(R"({"menu":[1,2,3]})")) << got;
    auto seen = cloud.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "HEAD");
    EXPECT_EQ(seen[0].header("x-device-token"), "dev-token");
}

TEST(Relay, LineBreaksInThePathNeverBecomeHeaders) {
    FakeCloud cloud;
    Kiosk k(cloud.url(), paired());
    const std::string target = "/api/v1/orders/x%0D%0AX-Evil:%201?a=%0D%0A";
    // Through the routes the request is refused outright.
    auto r = k.call("GET", target);
    EXPECT_EQ(r.status, 400);  // a line break has no place in our paths
    EXPECT_TRUE(cloud.requests().empty());

    // The relay's own step percent-encodes what it is handed.
    cloud.clear();
    http::Request req;
    req.head.method(boost::beast::http::verb::get);
    req.head.target(target);
    auto fw = k.srv().forward(req, "", Context{});
    ASSERT_TRUE(fw) << fw.error().message;
    auto seen = cloud.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, target);
    EXPECT_FALSE(seen[0].has("x-evil"));
}

TEST(Relay, OnlyItsOwnHeadersGoToTheCloud) {
    FakeCloud cloud;
    cloud.on("*", "/api/v1/orders", Reply::json(201, R"({"id":"o1"})"));
    Kiosk k(cloud.url(), paired());
    const std::vector<std::string> pageHeaders = {"Cookie: a=b",
                                                  "Authorization: Bearer page",
                                                  "Accept-Language: ru",
                                                  "Cache-Control: no-cache",
                                                  "Content-Type: text/plain",
                                                  "X-Device-Token: forged"};
    auto post = k.call("POST", "/api/v1/orders", R"({"items":[]})", pageHeaders);
    auto get = k.call("GET", "/api/v1/orders", "", pageHeaders);
    auto del = k.call("DELETE", "/api/v1/orders", "", pageHeaders);
    EXPECT_EQ(post.status, 201);
    EXPECT_EQ(post.body, R"({"id":"o1"})");

    auto seen = cloud.requests();
    ASSERT_EQ(seen.size(), 3u);
    const std::set<std::string> allowed = {"host",           "accept",         "content-type",
                                           "content-length", "x-device-token", "accept-encoding"};
    for (const auto& s : seen) {
        for (const auto& [name, value] : s.headers) EXPECT_TRUE(allowed.count(name)) << s.method << " sent " << name;
        EXPECT_EQ(s.header("accept"), "application/json");
        EXPECT_EQ(s.header("x-device-token"), "dev-token");
    }
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].body, R"({"items":[]})");
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_FALSE(seen[1].has("content-type"));
    EXPECT_EQ(seen[1].body, "");
    EXPECT_EQ(seen[2].method, "DELETE");
    EXPECT_FALSE(seen[2].has("content-type"));
}

TEST(Relay, OnlyContentTypeComesBackAndNothingIsCached) {
    FakeCloud cloud;
    Reply withExtras = Reply::json(200, "a,b\n");
    withExtras.headers = {{"Content-Type", "text/csv"},
                          {"Set-Cookie", "s=1"},
                          {"ETag", "\"v1\""},
                          {"X-Cloud", "yes"},
                          {"Cache-Control", "max-age=600"}};
    cloud.on("GET", "/api/v1/export", withExtras);
    Reply bare;
    bare.status = 404;
    bare.body = "nope";
    cloud.on("GET", "/api/v1/bare", bare);
    Kiosk k(cloud.url(), paired());

    auto a = k.call("GET", "/api/v1/export");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "a,b\n");
    auto b = k.call("GET", "/api/v1/bare");
    EXPECT_EQ(b.status, 404);
    EXPECT_EQ(b.body, "nope");
    const std::set<std::string> framing = {"content-length", "connection"};
    for (auto* r : {&a, &b}) {
        EXPECT_EQ(r->headers["cache-control"], "no-store");
        EXPECT_EQ(r->headers["x-content-type-options"], "nosniff");
        for (const auto& [name, value] : r->headers)
            EXPECT_TRUE(name == "cache-control" || name == "content-type" || name == "x-content-type-options" ||
                        framing.count(name))
                << name;
    }
    EXPECT_EQ(a.headers["content-type"], "text/csv");
    EXPECT_FALSE(b.headers.count("content-type"));
}

TEST(Relay, PageBodyIsCutAtOneMiB) {
    FakeCloud cloud;
    cloud.on("POST", "/api/v1/orders", Reply::json(200, "{}"));
    Kiosk k(cloud.url(), paired());
    for (std::size_t size : {MiB, MiB + 1, MiB + 4096}) {
        cloud.clear();
        auto r = k.call("POST", "/api/v1/orders", std::string(size, 'p'));
        EXPECT_EQ(r.status, 200) << size;
        auto seen = cloud.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].body.size(), MiB) << size;
    }
}

TEST(Relay, ReplyIsCutAtSixteenMiBAfterDecoding) {
    FakeCloud cloud;
    Reply exact = Reply::json(206, std::string(16 * MiB, 'r'));
    Reply over = Reply::json(206, std::string(16 * MiB + 1, 'r'));
    Reply zipped = Reply::json(200, std::string(16 * MiB + 100, 'z'));
    zipped.gzip = true;
    Reply smallZip = Reply::json(200, R"({"menu":[1,2,3]})");
    smallZip.gzip = true;
    cloud.on("GET", "/api/v1/exact", exact);
    cloud.on("GET", "/api/v1/over", over);
    cloud.on("GET", "/api/v1/zipped", zipped);
    cloud.on("GET", "/api/v1/small", smallZip);
    Kiosk k(cloud.url(), paired());

    auto e = k.call("GET", "/api/v1/exact");
    auto o = k.call("GET", "/api/v1/over");
    auto z = k.call("GET", "/api/v1/zipped");
    auto s = k.call("GET", "/api/v1/small");
    EXPECT_EQ(e.status, 206);
    EXPECT_EQ(e.body.size(), 16 * MiB);
    EXPECT_EQ(o.status, 206);
    EXPECT_EQ(o.body.size(), 16 * MiB);
    EXPECT_EQ(z.status, 200);
    EXPECT_TRUE(sameBytes(z.body, std::string(16 * MiB, 'z')));
    EXPECT_EQ(s.body, R"({"menu":[1,2,3]})");
    EXPECT_FALSE(s.headers.count("content-encoding"));
}

TEST(Relay, RefusedTokenUnderCodePairingIsForgottenFirst) {
    FakeCloud cloud;
    cloud.on("GET", "/api/v1/menu", Reply::json(401, R"({"message":"Qurilma topilmadi"})"));
    Kiosk k(cloud.url(), paired());
    auto r = k.call("GET", "/api/v1/menu");
    // The reply is in hand only after the handler finished, so the state the
    // page reads next is the one it would read.
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, R"({"message":"Qurilma topilmadi"})");
    EXPECT_EQ(k.stored(), State{});
    EXPECT_EQ(k.localState()["paired"], false);
    EXPECT_EQ(cloud.requests().size(), 1u);

    // Unpaired now: the next request carries no token and its 401 passes on.
    auto again = k.call("GET", "/api/v1/menu");
    EXPECT_EQ(again.status, 401);
    ASSERT_EQ(cloud.requests().size(), 2u);
    EXPECT_FALSE(cloud.requests()[1].has("x-device-token"));
}

TEST(Relay, NoReplyAnswers502AndKeepsThePairing) {
    RawServer broken("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 50\r\n\r\n{\"a\"");
    FakeCloud slowCloud;
    Reply slow = Reply::json(200, "{}");
    slow.delay = std::chrono::seconds(60);
    slowCloud.on("GET", "/api/v1/menu", slow);
    ClosedPort closed;
    const std::string closedPort = closed.url();

    struct Case {
        const char* name;
        std::string cloud;
        std::chrono::milliseconds limit;
    } cases[] = {
        {"refused connection", closedPort, std::chrono::seconds(30)},
        {"body cut short", broken.url(), std::chrono::seconds(30)},
        {"no answer within the limit", slowCloud.url(), std::chrono::milliseconds(400)},
    };
    for (const auto& c : cases) {
        KioskOptions o = paired();
        o.clientLimit = c.limit;
        Kiosk k(c.cloud, o);
        auto t0 = Clock::now();
        auto r = k.call("GET", "/api/v1/menu");
        EXPECT_LT(Clock::now() - t0, scaled(std::chrono::seconds(3))) << c.name;
        EXPECT_EQ(r.status, 502) << c.name;
        EXPECT_EQ(r.body, kNoReply) << c.name;
        EXPECT_EQ(r.headers["cache-control"], "no-store") << c.name;
        EXPECT_EQ(r.headers["x-content-type-options"], "nosniff") << c.name;
        EXPECT_EQ(k.stored(), kCodePaired) << c.name;
    }
}

TEST(Relay, UnreadablePageBodyIsRefusedWithoutCallingTheCloud) {
    FakeCloud cloud;
    Kiosk k(cloud.url(), paired());
    namespace net = boost::asio;
    net::io_context ioc;
    net::ip::tcp::socket sock(ioc);
    sock.connect({net::ip::make_address("127.0.0.1"), k.port()});
    std::string req = "POST /api/v1/orders HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\n";
    net::write(sock, net::buffer(req));
    std::string got;
    char buf[4096];
    boost::system::error_code ec;
    for (;;) {
        auto n = sock.read_some(net::buffer(buf), ec);
        if (ec) break;
        got.append(buf, n);
    }
    EXPECT_TRUE(got.starts_with("HTTP/1.1 400")) << got;
    EXPECT_NE(got.find(R"({"message":"So'rov o'qilmadi"})"), std::string::npos) << got;
    EXPECT_TRUE(cloud.requests().empty());
}

// A page that asks before sending its body is invited to send it, and the
// body goes on as any other: whole, or cut at 1 MiB. The cloud is never
// asked to invite; the relay sends a body it already holds.
TEST(Relay, BodyAskedForWithExpectContinueIsRelayed) {
    FakeCloud cloud;
    cloud.on("POST", "/api/v1/orders", Reply::json(201, R"({"id":"o1"})"));
    Kiosk k(cloud.url(), paired());
    for (std::size_t size : {std::size_t{4000}, MiB + 10}) {
        SCOPED_TRACE(size);
        cloud.clear();
        const std::string body(size, 'p');
        std::string head = "POST /api/v1/orders HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(k.port()) +
                           "\r\nExpect: 100-continue\r\nContent-Type: application/json\r\nConnection: close\r\n"
                           "Content-Length: " +
                           std::to_string(size) + "\r\n\r\n";
        std::string got = expectContinueExchange(k.port(), head, body, scaled(std::chrono::milliseconds(5000)));
        EXPECT_TRUE(got.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 ")) << got.substr(0, 200);
        EXPECT_TRUE(got.ends_with(R"({"id":"o1"})")) << got.substr(0, 200);
        auto seen = cloud.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(sameBytes(seen[0].body, body.substr(0, MiB)));
        EXPECT_FALSE(seen[0].has("expect"));
    }
}

TEST(Relay, PageThatLeavesEndsTheCloudExchange) {
    FakeCloud cloud;
    Reply slow = Reply::json(200, "{}");
    slow.delay = std::chrono::seconds(20);
    cloud.on("GET", "/api/v1/payments/p1", slow);
    Kiosk k(cloud.url(), paired());

    namespace net = boost::asio;
    net::io_context ioc;
    {
        net::ip::tcp::socket sock(ioc);
        sock.connect({net::ip::make_address("127.0.0.1"), k.port()});
        net::write(sock, net::buffer(std::string("GET /api/v1/payments/p1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
        ASSERT_TRUE(eventually([&] { return !cloud.requests().empty(); }));
        ASSERT_EQ(cloud.requests().size(), 1u);
    }  // the page's connection closes here
    // Well before the cloud's 20 s: the kiosk hung up when the page did.
    EXPECT_TRUE(eventually([&] { return cloud.abandoned() > 0; }, std::chrono::seconds(3)));
    EXPECT_EQ(cloud.abandoned(), 1);
}

// Pooled client handles keep their connections: calls one after another use
// one connection, and a burst of calls at once leaves every connection it
// opened for the next burst.
TEST(Relay, CloudConnectionsAreReusedAcrossCallsAndBursts) {
    FakeCloud cloud;
    cloud.on("GET", "/api/v1/menu", Reply::json(200, R"({"menu":[]})"));
    constexpr int kBurst = 16;
    // Each call of a burst is held until the whole burst has arrived, so the
    // burst is truly concurrent however slowly its threads start (a sleep
    // let a late thread reuse a handle under sanitizers and load).
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    cloud.on("GET", "/api/v1/slow", [&](const Seen&) {
        std::unique_lock lk(mu);
        const int round = arrived++ / kBurst;
        cv.notify_all();
        cv.wait_for(lk, std::chrono::seconds(10), [&] { return arrived >= (round + 1) * kBurst; });
        return Reply::json(200, R"({"slow":true})");
    });
    Kiosk k(cloud.url(), paired());

    for (int i = 0; i < 8; ++i) ASSERT_EQ(k.call("GET", "/api/v1/menu").status, 200) << i;
    EXPECT_EQ(cloud.acceptedConnections(), 1u);

    std::size_t afterFirst = 0;
    for (int round = 0; round < 2; ++round) {
        std::atomic<int> good{0};
        std::vector<std::thread> ts;
        for (int i = 0; i < kBurst; ++i)
            ts.emplace_back([&] {
                auto r = k.call("GET", "/api/v1/slow");
                if (r.status == 200 && r.body == R"({"slow":true})") ++good;
            });
        for (auto& t : ts) t.join();
        EXPECT_EQ(good.load(), kBurst) << "round " << round;
        if (round == 0) afterFirst = cloud.acceptedConnections();
    }
    // The first connection is reused by one call of the burst; the other
    // fifteen connect anew.
    EXPECT_EQ(afterFirst, static_cast<std::size_t>(kBurst));
    EXPECT_EQ(cloud.acceptedConnections(), afterFirst) << "the second burst connected anew";
    EXPECT_EQ(cloud.requests().size(), 8u + 2 * kBurst);
}

// After a burst wider than the idle pool, the handles beyond it are closed
// with their connections: a burst leaves no more than 64 cloud connections
// open, though every one of its calls had one.
TEST(Relay, BurstLeavesAtMostTheIdleCapOfCloudConnections) {
    FakeCloud cloud;
    constexpr int kBurst = 80;
    // Every call is held until the whole burst has arrived, so each has its
    // own connection however slowly the threads start.
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    cloud.on("GET", "/api/v1/slow", [&](const Seen&) {
        std::unique_lock lk(mu);
        ++arrived;
        cv.notify_all();
        cv.wait_for(lk, std::chrono::seconds(30), [&] { return arrived >= kBurst; });
        return Reply::json(200, "{}");
    });
    Kiosk k(cloud.url(), paired());
    std::atomic<int> good{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < kBurst; ++i) ts.emplace_back([&] { good += k.call("GET", "/api/v1/slow").status == 200; });
    for (auto& t : ts) t.join();
    EXPECT_EQ(good.load(), kBurst);
    EXPECT_GT(cloud.acceptedConnections(), 64u) << "the burst never needed more than the pool";
    EXPECT_TRUE(eventually([&] { return cloud.openConnections() <= 64; }));
    EXPECT_LE(cloud.openConnections(), 64u);
    EXPECT_GT(cloud.openConnections(), 0u) << "nothing kept for the next burst";
}

// Only gzip is offered: "deflate" comes raw from some servers and wrapped
// from others. A server that answers deflate when it is offered must not
// turn every reply into a 502.
TEST(Relay, OffersOnlyGzipAndDecodesIt) {
    const std::string menu = R"({"menu":[)" + std::string(300, '1') + "]}";
    FakeCloud cloud;
    cloud.on("GET", "/api/v1/menu", [&](const Seen& s) {
        Reply r = Reply::json(200, menu);
        std::string offered = s.header("accept-encoding");
        if (offered.find("deflate") != std::string::npos) {
            r.body = rawDeflated(menu);
            r.headers.emplace_back("Content-Encoding", "deflate");
        } else if (offered.find("gzip") != std::string::npos) {
            r.gzip = true;
        }
        return r;
    });
    Kiosk k(cloud.url(), paired());
    auto r = k.call("GET", "/api/v1/menu");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, menu);
    ASSERT_EQ(cloud.requests().size(), 1u);
    EXPECT_EQ(cloud.requests()[0].header("accept-encoding"), "gzip");
}

// A proxy in front of the cloud may spell the coding its own way; the page
// gets the decoded body all the same. A coding not decoded here is a 502,
// never compressed bytes labelled JSON (the page would read them as an
// empty success).
TEST(Relay, ContentCodingsIgnoreCaseAndOthersAreNoReply) {
    const std::string menu = R"({"menu":[1,2,3]})";
    FakeCloud cloud;
    Kiosk k(cloud.url(), paired());
    struct Case {
        const char* coding;
        std::string body;
        int status;
    } cases[] = {
        {"GZIP", gzipped(menu), 200},
        {"X-Gzip", gzipped(menu), 200},
        {"Gzip , identity", gzipped(menu), 200},
        {"br", "\x1b\x0f\x00\xf8\x25", 502},
        {"gzip, br", gzipped(menu), 502},
        {"gzip, gzip", gzipped(gzipped(menu)), 502},
        {"compress", "\x1f\x9d\x90", 502},
    };
    for (const auto& c : cases) {
        Reply r = Reply::json(200, c.body);
        r.headers.emplace_back("Content-Encoding", c.coding);
        cloud.on("GET", "/api/v1/menu", r);
        auto got = k.call("GET", "/api/v1/menu");
        EXPECT_EQ(got.status, c.status) << c.coding;
        EXPECT_EQ(got.body, c.status == 200 ? menu : kNoReply) << c.coding;
        EXPECT_FALSE(got.headers.count("content-encoding")) << c.coding;
    }
    EXPECT_EQ(k.stored(), kCodePaired);
}

// A stored token that cannot go in a header (an old kiosk.json) is never
// sent and counts as refused: a code pairing is forgotten before the page
// hears 401; a box pairing is renewed through the box and the request
// repeated with the new token.
TEST(Relay, StoredTokenThatCannotBeSentCountsAsRefused) {
    struct Case {
        const char* name;
        std::string token;
        bool box;
        int wantStatus;
    } cases[] = {
        {"code pairing, line break", "tok\r\n", false, 401},
        {"code pairing, NUL", std::string("tok\0x", 5), false, 401},
        {"box pairing, line break", "tok\n", true, 200},
    };
    for (const auto& c : cases) {
        FakeCloud cloud;
        cloud.on("POST", "/box/v1/token", Reply::json(200, R"({"token":"box-token"})"));
        cloud.on("POST", "/box/v1/health", Reply::json(200, "{}"));
        cloud.on("POST", "/api/v1/devices/tesvo-pair", Reply::json(200, R"({"deviceToken":"box-pair-token"})"));
        cloud.on("GET", "/api/v1/organization", Reply::json(200, "{}"));
        cloud.on("GET", "/api/v1/menu", Reply::json(200, R"({"menu":[]})"));
        KioskOptions o = paired(State{c.token, "dev-1", "Kiosk 1", "Org", "", c.box});
        if (c.box) o.box = boxAt(cloud);
        Kiosk k(cloud.url(), o);

        auto r = k.call("GET", "/api/v1/menu");
        EXPECT_EQ(r.status, c.wantStatus) << c.name << ": " << r.body;
        EXPECT_EQ(r.headers["cache-control"], "no-store") << c.name;
        auto menu = cloud.requests("GET", "/api/v1/menu");
        if (c.box) {
            EXPECT_EQ(r.body, R"({"menu":[]})") << c.name;
            EXPECT_EQ(k.stored().DeviceToken, "box-pair-token") << c.name;
            EXPECT_TRUE(k.stored().Tesvo) << c.name;
            EXPECT_EQ(cloud.requests("POST", "/api/v1/devices/tesvo-pair").size(), 1u) << c.name;
            ASSERT_EQ(menu.size(), 1u) << c.name;
            EXPECT_EQ(menu[0].header("x-device-token"), "box-pair-token") << c.name;
        } else {
            EXPECT_FALSE(json::parse(r.body).value("message", "").empty()) << c.name;
            EXPECT_EQ(k.stored(), State{}) << c.name;
            EXPECT_EQ(k.localState()["paired"], false) << c.name;
            EXPECT_TRUE(menu.empty()) << c.name;
        }
    }
}

// A 401 to a request sent with the old token, arriving after a new pairing
// was saved, says nothing about the new one: it stays. Under a box pairing
// the request is repeated with the new token instead of pairing again.
TEST(Relay, LateRefusalKeepsAPairingSavedMeanwhile) {
    struct Case {
        const char* name;
        bool box;
        int wantStatus;  // the page's answer
    } cases[] = {
        {"code pairing", false, 401},
        {"box pairing", true, 200},
    };
    for (const auto& c : cases) {
        FakeCloud cloud;
        cloud.on("POST", "/box/v1/token", Reply::json(200, R"({"token":"box-token"})"));
        cloud.on("POST", "/box/v1/health", Reply::json(200, "{}"));
        cloud.on("POST", "/api/v1/devices/tesvo-pair", Reply::json(200, R"({"deviceToken":"box-pair-token"})"));
        std::atomic<bool> arrived{false};
        // The refusal is held until the new pairing has been saved.
        std::promise<void> saved;
        std::shared_future<void> savedLatch = saved.get_future().share();
        cloud.on("GET", "/api/v1/menu", [&, savedLatch](const Seen& s) {
            if (s.header("x-device-token") == "new-token") return Reply::json(200, R"({"menu":[]})");
            arrived = true;
            savedLatch.wait_for(std::chrono::seconds(30));
            return Reply::json(401, R"({"message":"eski token"})");
        });
        KioskOptions o = paired(State{"old-token", "dev-1", "Kiosk 1", "Org", "", c.box});
        if (c.box) o.box = boxAt(cloud);
        Kiosk k(cloud.url(), o);
        const State fresh{"new-token", "dev-2", "Kiosk 2", "Org", "", c.box};

        std::thread page([&] { EXPECT_EQ(k.call("GET", "/api/v1/menu").status, c.wantStatus) << c.name; });
        bool came = eventually([&] { return arrived.load(); });
        EXPECT_TRUE(came) << c.name;
        EXPECT_TRUE(k.srv().store().set(fresh)) << c.name;
        saved.set_value();
        page.join();
        if (!came) continue;

        EXPECT_EQ(k.stored(), fresh) << c.name;
        EXPECT_TRUE(cloud.requests("POST", "/box/v1/token").empty()) << c.name;
    }
}
