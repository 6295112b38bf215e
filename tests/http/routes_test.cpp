#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include "support/closed_port.hpp"
#include "support/server_fixture.hpp"
#include "support/timing.hpp"

using namespace ovrin::testing;
using thttp::verb;

class LocalRoutes : public ServerTest {};

TEST_F(LocalRoutes, StartGivesLoopbackBaseURL) {
    EXPECT_EQ(baseURL, "http://127.0.0.1:" + std::to_string(port));
    // The port the base URL names is the one this service answers on.
    auto r = get(port, "/local/state");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("\"cloud\":\"http://cloud.test\""), std::string::npos) << r.body;
}

TEST_F(LocalRoutes, StateReplyBytes) {
    auto r = get(port, "/local/state");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_EQ(r.body,
              "{\"branchName\":\"\",\"cloud\":\"http://cloud.test\",\"deviceName\":\"\",\"orgName\":\"\","
              "\"pairError\":\"\",\"paired\":false,\"pairing\":false,\"tesvo\":false,\"version\":\"1.0.0\"}\n");

    ASSERT_TRUE(server->store().set("tok", "id", "Kassa <1>", "Cafe & Co", "", false));
    r = get(port, "/local/state");
    EXPECT_NE(r.body.find("\"deviceName\":\"Kassa \\u003c1\\u003e\""), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"orgName\":\"Cafe \\u0026 Co\""), std::string::npos);
    EXPECT_NE(r.body.find("\"paired\":true"), std::string::npos);
    EXPECT_EQ(r.body.find("tok"), std::string::npos);  // the token never reaches the page
    EXPECT_EQ(r.body.find("\"id\""), std::string::npos);

    auto h = request(port, verb::head, "/local/state");
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(h.body, "");
}

TEST_F(LocalRoutes, StateSaysTesvoUnderABoxWhateverThePairing) {
    ovrin::kiosk::Tesvo box;
    box.API = "http://127.0.0.1:1";
    box.Secret = "s";
    server.reset();
    startServer(ovrin::kiosk::embeddedFiles(), box);
    ASSERT_TRUE(server->store().set("tok", "", "", "", "", false));
    EXPECT_NE(get(port, "/local/state").body.find("\"tesvo\":true"), std::string::npos);
}

TEST_F(LocalRoutes, LoopbackGuardOnRemoteAddress) {
    auto handler = server->Routes();
    for (auto [addr, loop] : {std::pair{"10.0.0.7", false}, std::pair{"127.0.0.1", true}}) {
        ovrin::http::Request req;
        req.head.method(verb::get);
        req.head.target("/local/state");
        req.head.set(thttp::field::host, "localhost");
        req.remoteAddress = addr;
        req.remoteLoopback = loop;
        auto r = handler(req);
        EXPECT_EQ(r.head.result_int(), loop ? 200u : 403u) << addr;
    }
}

TEST_F(LocalRoutes, RouteTable) {
    struct Case {
        verb method;
        std::string target;
        int status;
        std::string body;
    } cases[] = {
        {verb::get, "/local/pair", 404, "404 page not found\n"},
        {verb::get, "/local/exit", 404, "404 page not found\n"},
        {verb::put, "/local/state", 405, "method\n"},
        {verb::post, "/local/state", 405, "method\n"},
        {verb::post, "/", 405, "method\n"},
        {verb::get, "/local/state/", 404, "404 page not found\n"},
        {verb::get, "/local/nothing", 404, "404 page not found\n"},
        {verb::post, "/local/exit", 204, ""},
    };
    for (const auto& c : cases) {
        auto r = request(port, c.method, c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
    }
}

TEST_F(LocalRoutes, ExitCallsOnExitAfter200ms) {
    auto r = request(port, verb::post, "/local/exit");
    EXPECT_EQ(r.status, 204);  // browser mode: nothing else happens

    std::atomic<int> calls{0};
    std::atomic<long long> at{0};
    auto t0 = std::chrono::steady_clock::now();
    server->setOnExit([&] {
        at = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        ++calls;
    });
    r = request(port, verb::post, "/local/exit");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.has("Content-Length"));
    EXPECT_EQ(calls.load(), 0);  // the reply comes first
    EXPECT_TRUE(eventually([&] { return calls.load() > 0; }));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_GE(at.load(), 195);
}

// The route table answers a request handed to it directly, guard included,
// with no listener and no socket.
TEST(LocalRoutesWithoutSocket, HandlerAnswersARequestObject) {
    TempDir dir;
    auto server = ovrin::kiosk::Server::New(
        {.Cloud = "http://cloud.test/", .DataDir = dir.str(), .UI = ovrin::kiosk::embeddedFiles(), .Version = "2.0.0"});
    auto routes = server->Routes();
    struct Case {
        std::string target, host;
        bool loopback;
        unsigned status;
    } cases[] = {
        {"/local/state", "127.0.0.1", true, 200},
        {"/", "localhost", true, 200},
        {"/local/state", "kiosk.example", true, 403},
        {"/local/state", "127.0.0.1", false, 403},
    };
    for (const auto& c : cases) {
        ovrin::http::Request req;
        req.head.method(boost::beast::http::verb::get);
        req.head.target(c.target);
        req.head.set(boost::beast::http::field::host, c.host);
        req.remoteLoopback = c.loopback;
        auto res = routes(req);
        EXPECT_EQ(res.head.result_int(), c.status) << c.target << " " << c.host << " " << c.loopback;
        if (c.status == 200 && c.target == "/local/state") {
            auto st = nlohmann::json::parse(res.body);
            EXPECT_EQ(st["cloud"], "http://cloud.test");
            EXPECT_EQ(st["version"], "2.0.0");
            EXPECT_EQ(st["paired"], false);
        }
    }
}

// Browsers write the origin of http://127.0.0.1:80 without its port. The
// guard is driven without a socket, so any port can be named.
TEST(LocalRoutesWithoutSocket, OriginWithoutThePortIsOursOnlyOnPort80) {
    TempDir dir;
    auto store = ovrin::kiosk::Store::openStore(dir.str());
    // Nothing listens there: a relayed request let through gets the relay's
    // 502 at once, one refused the guard's 403.
    ClosedPort closed;
    ovrin::kiosk::CloudClient cloudClient(closed.url(), store);
    std::optional<ovrin::kiosk::Tesvo> noBox;
    ovrin::kiosk::Pairing pairing(store, cloudClient, noBox, "1.0.0");
    ovrin::kiosk::RouteTable routes({store, cloudClient, pairing, ovrin::kiosk::embeddedFiles(), "1.0.0", false});
    struct Case {
        unsigned short port;
        std::string origin;
        unsigned status;
    } cases[] = {
        {80, "http://127.0.0.1", 204},        {80, "http://localhost", 204},   {80, "http://127.0.0.1:80", 204},
        {8080, "http://127.0.0.1", 403},      {8080, "http://localhost", 403}, {80, "https://127.0.0.1", 403},
        {80, "http://127.0.0.1:", 403},       {80, "http://127.0.0.1/", 403},  {443, "https://localhost", 403},
        {8080, "http://127.0.0.1:8080", 204},
    };
    for (const auto& c : cases) {
        routes.setPort(c.port);
        for (auto [method, target, ok] :
             {std::tuple{verb::post, "/local/exit", 204u}, {verb::get, "/api/v1/menu", 502u}}) {
            ovrin::http::Request req;
            req.head.method(method);
            req.head.target(target);
            req.head.set(thttp::field::host, "127.0.0.1");
            req.head.set(thttp::field::origin, c.origin);
            req.remoteLoopback = true;
            auto res = routes.handle(req);
            EXPECT_EQ(res.head.result_int(), c.status == 204 ? ok : 403u) << c.port << " " << c.origin << " " << target;
        }
    }
}

// Where port 80 can be bound (Windows needs no privilege for it), the page
// served there may post under the origin its browser writes.
TEST(LocalPort80, PageOriginWithoutThePortPasses) {
    TempDir dir;
    auto server = ovrin::kiosk::Server::New({.Cloud = "http://cloud.test",
                                             .DataDir = dir.str(),
                                             .UI = ovrin::kiosk::embeddedFiles(),
                                             .Version = "1.0.0",
                                             .Listen = "127.0.0.1:80"});
    auto base = server->Start();
    if (!base) GTEST_SKIP() << "port 80 cannot be bound here: " << base.error().message;
    EXPECT_EQ(*base, "http://127.0.0.1:80");
    for (const char* origin : {"http://127.0.0.1", "http://localhost"}) {
        EXPECT_EQ(request(80, verb::post, "/local/exit", {{"Origin", origin}}).status, 204) << origin;
    }
    EXPECT_EQ(request(80, verb::post, "/local/exit", {{"Origin", "http://127.0.0.1:81"}}).status, 403);
}

// The quiet hook set on the service (the launcher gives memory back there)
// reaches its listener: it runs once a burst of clients has gone.
TEST(LocalQuiet, HookRunsAfterTheLastClientLeaves) {
    TempDir dir;
    std::atomic<int> quiet{0};
    auto server = ovrin::kiosk::Server::New({.Cloud = "http://cloud.test",
                                             .DataDir = dir.str(),
                                             .UI = ovrin::kiosk::embeddedFiles(),
                                             .Version = "1.0.0",
                                             .OnQuiet = [&] { ++quiet; }});
    ASSERT_TRUE(server->Start());
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i) ts.emplace_back([&] { EXPECT_EQ(get(server->port(), "/local/state").status, 200); });
    for (auto& t : ts) t.join();
    EXPECT_TRUE(eventually([&] { return quiet.load() > 0; }));
    EXPECT_EQ(quiet.load(), 1);  // once for the burst
}
