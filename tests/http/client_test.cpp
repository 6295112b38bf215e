// The libcurl client on its own: what goes on the wire, caps, decoding,
// time limits, cancellation, connection reuse and proxies.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "http/client.hpp"
#include "support/fake_cloud.hpp"
#include "support/timing.hpp"

using namespace ovrin;
using namespace ovrin::http;
using ovrin::testing::eventually;
using ovrin::testing::FakeCloud;
using ovrin::testing::RawServer;
using ovrin::testing::Reply;
using ovrin::testing::scaled;
using ovrin::testing::Seen;
using Clock = std::chrono::steady_clock;

namespace {

std::set<std::string> headerNames(const ovrin::testing::Seen& s) {
    std::set<std::string> out;
    for (const auto& [k, v] : s.headers) out.insert(k);
    return out;
}

ClientRequest get(const std::string& url) {
    ClientRequest r;
    r.url = url;
    return r;
}

}  // namespace

TEST(HttpClientWire, SendsOnlyTheGivenHeaders) {
    FakeCloud cloud;
    cloud.on("*", "/x", Reply::json(200, "{}"));
    HttpClient client;

    ASSERT_TRUE(client.send(get(cloud.url() + "/x"), Context{}));
    ClientRequest post;
    post.method = "POST";
    post.url = cloud.url() + "/x";
    post.body = std::string(4000, 'b');  // big enough that libcurl would add Expect
    post.headers = {{"Authorization", "Bearer s"}};
    ASSERT_TRUE(client.send(post, Context{}));
    ClientRequest empty = post;
    empty.body = std::string();
    ASSERT_TRUE(client.send(empty, Context{}));

    auto seen = cloud.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(headerNames(seen[0]), (std::set<std::string>{"host"}));
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(headerNames(seen[1]), (std::set<std::string>{"host", "authorization", "content-length"}));
    EXPECT_EQ(seen[1].body, std::string(4000, 'b'));
    EXPECT_EQ(seen[2].header("content-length"), "0");
    EXPECT_FALSE(seen[2].has("content-type"));
}

TEST(HttpClientWire, StatusTextAsReceived) {
    FakeCloud cloud;
    Reply odd = Reply::json(499, "");
    odd.reason = "Quite Odd";
    cloud.on("GET", "/odd", odd);
    cloud.on("GET", "/nf", Reply::json(404, ""));
    HttpClient client;
    auto a = client.send(get(cloud.url() + "/odd"), Context{});
    auto b = client.send(get(cloud.url() + "/nf"), Context{});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->status, 499);
    EXPECT_EQ(a->statusText, "499 Quite Odd");
    EXPECT_EQ(b->statusText, "404 Not Found");
    EXPECT_EQ(b->header("content-TYPE"), "application/json");
}

TEST(HttpClientWire, RefusesControlCharactersBeforeSending) {
    FakeCloud cloud;
    HttpClient client;
    auto badUrl = get(cloud.url() + "/a\r\nX-Evil: 1");
    auto badHeader = get(cloud.url() + "/a");
    badHeader.headers = {{"X-Device-Token", "t\r\nX-Evil: 1"}};
    auto noScheme = get("cloud.example/x");
    EXPECT_FALSE(client.send(badUrl, Context{}));
    EXPECT_FALSE(client.send(badHeader, Context{}));
    EXPECT_FALSE(HttpClient::validate(noScheme));
    EXPECT_TRUE(cloud.requests().empty());
}

TEST(HttpClientCaps, KeepsAtMostTheCapWithoutError) {
    FakeCloud cloud;
    cloud.on("GET", "/ten", Reply::json(200, "0123456789"));
    cloud.on("GET", "/eleven", Reply::json(200, "0123456789A"));
    HttpClient client;
    for (auto [path, want] : {std::pair{"/ten", "0123456789"}, std::pair{"/eleven", "0123456789"}}) {
        auto r = get(cloud.url() + path);
        r.bodyCap = 10;
        auto rep = client.send(r, Context{});
        ASSERT_TRUE(rep) << path;
        EXPECT_EQ(rep->status, 200);
        EXPECT_EQ(rep->body, want) << path;
        EXPECT_FALSE(rep->readError) << path;
    }
}

TEST(HttpClientCaps, DecodesGzipBeforeCounting) {
    FakeCloud cloud;
    Reply z = Reply::json(200, std::string(5000, 'z'));
    z.gzip = true;
    cloud.on("GET", "/z", z);
    HttpClient client;

    auto r = get(cloud.url() + "/z");
    r.decompress = true;
    auto whole = client.send(r, Context{});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body, std::string(5000, 'z'));
    EXPECT_FALSE(cloud.requests().back().header("accept-encoding").empty());

    r.bodyCap = 4096;
    auto cut = client.send(r, Context{});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->body, std::string(4096, 'z'));
}

TEST(HttpClientCaps, SkipBodyStillGivesTheStatus) {
    FakeCloud cloud;
    cloud.on("POST", "/h", Reply::json(202, std::string(100000, 'x')));
    HttpClient client;
    auto r = get(cloud.url() + "/h");
    r.method = "POST";
    r.body = "{}";
    r.skipBody = true;
    auto rep = client.send(r, Context{});
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->status, 202);
    EXPECT_FALSE(rep->readError);
    EXPECT_EQ(rep->body.size(), 0u);  // not even the part under the cap is kept
}

TEST(HttpClientCaps, BrokenBodyIsAReadErrorNotAMissingReply) {
    RawServer broken("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    RawServer dead("");
    HttpClient client;
    auto rep = client.send(get(broken.url() + "/"), Context{});
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->status, 200);
    EXPECT_EQ(rep->body, "abc");
    EXPECT_TRUE(rep->readError);
    EXPECT_FALSE(client.send(get(dead.url() + "/"), Context{}));
}

TEST(HttpClientLimits, TimeLimitDeadlineAndCancellation) {
    FakeCloud cloud;
    Reply slow = Reply::json(200, "{}");
    slow.delay = std::chrono::seconds(60);  // ends when the client leaves
    cloud.on("GET", "/slow", slow);

    HttpClient shortClient(std::chrono::milliseconds(300));
    HttpClient client;
    // The page "goes away" 300 ms after its case starts.
    Clock::time_point start;
    auto alive = [&] { return Clock::now() - start < std::chrono::milliseconds(300); };
    struct Case {
        const char* name;
        const HttpClient& c;
        std::function<Context()> ctx;
    } cases[] = {
        {"client limit", shortClient, [] { return Context{}; }},
        {"context deadline", client, [] { return Context{}.withTimeout(std::chrono::milliseconds(300)); }},
        {"page gone", client, [&] { return Context::cancellable(alive); }},
    };
    for (auto& c : cases) {
        start = Clock::now();
        auto rep = c.c.send(get(cloud.url() + "/slow"), c.ctx());
        auto took = Clock::now() - start;
        EXPECT_FALSE(rep) << c.name;
        EXPECT_LT(took, scaled(std::chrono::milliseconds(2000))) << c.name;
    }
    // The fake saw each of the three clients leave before it answered.
    EXPECT_TRUE(eventually([&] { return cloud.abandoned() >= 3; }));
    EXPECT_EQ(cloud.abandoned(), 3);
}

TEST(HttpClientPool, ReusesOneConnectionAcrossThreads) {
    FakeCloud cloud;
    cloud.on("GET", "/r", Reply::json(200, "{}"));
    HttpClient client;
    for (int i = 0; i < 6; ++i) {
        std::thread t([&] { ASSERT_TRUE(client.send(get(cloud.url() + "/r"), Context{})); });
        t.join();
    }
    EXPECT_EQ(cloud.requests().size(), 6u);
    EXPECT_EQ(cloud.openConnections(), 1u);
}

// Calls made at once each need a connection; all of them stay open for the
// next burst instead of being closed down to a handful and made again.
TEST(HttpClientPool, KeepsEveryConnectionOfABurst) {
    FakeCloud cloud;
    constexpr std::size_t kBurst = 12;
    // Each call of a round is held until the whole round has arrived, so
    // every call needs a connection of its own however slowly threads start.
    std::mutex mu;
    std::condition_variable cv;
    std::size_t arrived = 0;
    cloud.on("GET", "/r", [&](const Seen&) {
        std::unique_lock lk(mu);
        const std::size_t round = arrived++ / kBurst;
        cv.notify_all();
        cv.wait_for(lk, std::chrono::seconds(30), [&] { return arrived >= (round + 1) * kBurst; });
        return Reply::json(200, "{}");
    });
    HttpClient client;
    for (int round = 0; round < 2; ++round) {
        std::vector<std::thread> ts;
        for (std::size_t i = 0; i < kBurst; ++i)
            ts.emplace_back([&] { EXPECT_TRUE(client.send(get(cloud.url() + "/r"), Context{})); });
        for (auto& t : ts) t.join();
        EXPECT_EQ(cloud.acceptedConnections(), kBurst) << "round " << round << " connected anew";
    }
    EXPECT_EQ(cloud.openConnections(), kBurst);
    EXPECT_EQ(cloud.requests().size(), 2 * kBurst);
}

// ---- proxies ----

class ProxyEnv : public ::testing::Test {
protected:
    static constexpr const char* kVars[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                            "no_proxy",   "NO_PROXY",   "all_proxy",   "ALL_PROXY"};
    void SetUp() override {
        for (auto v : kVars) ::unsetenv(v);
    }
    void TearDown() override { SetUp(); }
};

TEST_F(ProxyEnv, HonoursBothSpellingsAndNoProxy) {
    FakeCloud proxy;
    proxy.on("GET", "/api/v1/menu", Reply::json(200, R"({"via":"proxy"})"));
    struct Case {
        const char* var;
        const char* url;
        const char* noProxy;
        const char* wantTarget;  // empty: the proxy must see nothing
    } cases[] = {
        {"HTTP_PROXY", "http://cloud.invalid/api/v1/menu?a=1", nullptr, "http://cloud.invalid/api/v1/menu?a=1"},
        {"http_proxy", "http://cloud.invalid/api/v1/menu", nullptr, "http://cloud.invalid/api/v1/menu"},
        {"HTTPS_PROXY", "https://cloud.invalid/api/v1/menu", nullptr, "cloud.invalid:443"},
        {"https_proxy", "https://cloud.invalid/api/v1/menu", nullptr, "cloud.invalid:443"},
        {"HTTP_PROXY", "http://cloud.invalid/api/v1/menu", "cloud.invalid", ""},
        {"HTTP_PROXY", "http://cloud.invalid/api/v1/menu", "example.org,.invalid", ""},
        {"HTTPS_PROXY", "http://cloud.invalid/api/v1/menu", nullptr, ""},  // other scheme's proxy
    };
    for (const auto& c : cases) {
        SetUp();
        proxy.clear();
        ::setenv(c.var, proxy.url().c_str(), 1);
        if (c.noProxy) ::setenv("NO_PROXY", c.noProxy, 1);
        HttpClient client(std::chrono::seconds(3));
        auto rep = client.send(get(c.url), Context{});
        auto seen = proxy.requests();
        if (*c.wantTarget) {
            ASSERT_EQ(seen.size(), 1u) << c.var << " " << c.url;
            EXPECT_EQ(seen[0].target, c.wantTarget);
            if (std::string(c.url).starts_with("http:")) {
                ASSERT_TRUE(rep);
                EXPECT_EQ(rep->body, R"({"via":"proxy"})");
            } else {
                EXPECT_EQ(seen[0].method, "CONNECT");
            }
        } else {
            EXPECT_TRUE(seen.empty()) << c.var << " " << c.url;
            EXPECT_FALSE(rep);  // cloud.invalid does not resolve
        }
    }
}

TEST_F(ProxyEnv, LoopbackServicesAreReachedDirectly) {
    FakeCloud proxy, box;
    box.on("POST", "/box/v1/token", Reply::json(200, R"({"token":"t"})"));
    ::setenv("HTTP_PROXY", proxy.url().c_str(), 1);
    ::setenv("http_proxy", proxy.url().c_str(), 1);
    HttpClient client;
    auto r = get(box.url() + "/box/v1/token");
    r.method = "POST";
    auto rep = client.send(r, Context{});
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->status, 200);
    EXPECT_TRUE(proxy.requests().empty());
    EXPECT_EQ(box.requests().size(), 1u);
}
