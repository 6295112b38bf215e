// What another program on this computer, or a web page in a browser here,
// can make the service do: DNS-rebinding Host names, foreign Origins on every
// route that changes something, header smuggling toward the cloud, floods of
// headers and connections, and whether the device token ever leaks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/log.hpp"
#include "support/fake_cloud.hpp"
#include "support/tempdir.hpp"
#include "support/timing.hpp"

using namespace ovrin;
using namespace ovrin::testing;
using namespace std::chrono_literals;
using kiosk::State;

namespace {

const State kPaired{"SECRET-device-token-7f3a", "dev-1", "Kiosk 1", "Org", "Branch", false};

// Sends raw bytes on a fresh connection; everything the service sends back
// until it closes (or 5 s pass).
std::string raw(unsigned short port, const std::string& bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

int statusOf(const std::string& reply) {
    return reply.starts_with("HTTP/1.") && reply.size() > 9 ? std::atoi(reply.c_str() + 9) : 0;
}

KioskOptions paired() {
    KioskOptions o;
    o.initial = kPaired;
    return o;
}

}  // namespace

// Only "localhost" and "127.0.0.1" themselves, with any port, pass the Host
// guard; names a rebinding page could make a browser send, and odd spellings
// of the loopback names, are refused before anything is read or relayed.
TEST(Rebinding, OnlyOurOwnHostNamesPass) {
    FakeCloud cloud;
    cloud.on("GET", "/api/v1/menu", Reply::json(200, "{}"));
    Kiosk k(cloud.url(), paired());
    std::string p = std::to_string(k.port());
    const std::vector<std::string> ours{"localhost", "127.0.0.1", "localhost:" + p, "127.0.0.1:80"};
    const std::vector<std::string> foreign{"LOCALHOST",
                                           "Localhost:" + p,
                                           "[::1]:" + p,
                                           "[::1]",
                                           "0.0.0.0:" + p,
                                           "192.168.1.5",
                                           "kiosk.example",
                                           "127.0.0.1.evil.test",
                                           "",
                                           "localhost.:" + p,
                                           "127.1",
                                           "2130706433",
                                           "0x7f000001",
                                           "127.0.0.01",
                                           "127.0.0.2",
                                           "[::ffff:127.0.0.1]:" + p,
                                           "[127.0.0.1]",
                                           "[localhost]",
                                           "[localhost]:" + p,
                                           "[127.0.0.1]:" + p,
                                           "localhost.localdomain",
                                           "sub.localhost",
                                           "evil.test#127.0.0.1",
                                           "127.0.0.1:" + p + ":" + p,
                                           "localhost%00.evil.test",
                                           "xn--localhost",
                                           "evil.test:" + p};
    for (const auto& host : ours) {
        std::string reply =
            raw(k.port(), "GET /local/state HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(statusOf(reply), 200) << "Host: " << host;
        EXPECT_EQ(
            statusOf(raw(k.port(), "GET /api/v1/menu HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n")),
            200)
            << "Host: " << host;
    }
    for (const auto& host : foreign) {
        for (std::string target : {"/local/state", "/api/v1/menu", "/"}) {
            std::string reply =
                raw(k.port(), "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
            int s = statusOf(reply);
            EXPECT_TRUE(s == 403 || s == 400) << "Host: " << host << " " << target << " -> " << s;
            if (s == 403) {
                EXPECT_TRUE(reply.ends_with("\r\n\r\nforbidden\n")) << "Host: " << host;
                EXPECT_NE(reply.find("Content-Type: text/plain; charset=utf-8"), std::string::npos) << "Host: " << host;
            }
            EXPECT_EQ(reply.find(kPaired.DeviceName), std::string::npos);
        }
    }
    // No Host at all (HTTP/1.0), a second Host, and an absolute target that
    // names another host are refused too.
    EXPECT_EQ(statusOf(raw(k.port(), "GET /local/state HTTP/1.0\r\n\r\n")), 403);
    EXPECT_EQ(
        statusOf(raw(k.port(),
                     "GET /local/state HTTP/1.1\r\nHost: evil.test\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")),
        403);
    int abs = statusOf(
        raw(k.port(), "GET http://evil.test/api/v1/menu HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    EXPECT_TRUE(abs == 400 || abs == 403) << abs;
    // Only the requests under our own names reached the cloud.
    EXPECT_EQ(cloud.requests().size(), ours.size()) << "a refused request reached the cloud";
}

// Every route that changes something, from every kind of foreign page:
// refused before any effect (nothing sent to the cloud, nothing saved, the
// window not closed).
TEST(ForeignOrigin, NoStateChangingRouteActsForAnotherPage) {
    FakeCloud cloud;
    cloud.on("*", "/api/v1/devices/pair", Reply::json(200, R"({"deviceToken":"new"})"));
    cloud.on("*", "/api/v1/orders", Reply::json(201, "{}"));
    kiosk::Tesvo box = boxAt(cloud);
    KioskOptions o = paired();
    o.box = box;  // so /local/tesvo-pair could act; never destroyed
    Kiosk k(cloud.url(), o);
    std::atomic<int> exits{0};
    k.srv().setOnExit([&] { ++exits; });
    cloud.clear();

    std::string p = std::to_string(k.port());
    struct Route {
        const char* method;
        const char* target;
        const char* body;
    } routes[] = {
        {"POST", "/local/pair", R"({"code":"ABC123"})"},
        {"POST", "/local/unpair", ""},
        {"POST", "/local/tesvo-pair", ""},
        {"POST", "/local/exit", ""},
        {"POST", "/api/v1/orders", "{}"},
        {"PUT", "/api/v1/orders/1", "{}"},
        {"PATCH", "/api/v1/orders/1", "{}"},
        {"DELETE", "/api/v1/orders/1", ""},
        {"POST", "/api/v1/orders/1/cancel", ""},
    };
    for (const std::string& origin : std::vector<std::string>{
             "http://evil.test", "null", "http://127.0.0.1:" + p + ".evil.test", "http://127.0.0.1:" + p + "@evil.test",
             "http://127.0.0.1:" + p + "/", "http://[::1]:" + p, "http://127.0.0.1",
             "http://localhost:" + std::to_string(k.port() + 1), "http://localhost:1", "https://localhost:" + p,
             "https://127.0.0.1:" + p, "file://"}) {
        for (const auto& r : routes) {
            auto reply = k.call(r.method, r.target, r.body, {"Origin: " + origin, "Content-Type: application/json"});
            EXPECT_EQ(reply.status, 403) << r.method << " " << r.target << " from " << origin;
            EXPECT_EQ(reply.body, "forbidden\n");
        }
    }
    // The kiosk's own exit, sent after every refused one: each exit fires a
    // fixed delay after its request, so one let through above would have
    // fired before this one.
    EXPECT_EQ(k.call("POST", "/local/exit", "", {"Origin: http://127.0.0.1:" + p}).status, 204);
    EXPECT_TRUE(eventually([&] { return exits.load() > 0; }));
    EXPECT_EQ(exits.load(), 1);
    EXPECT_EQ(k.stored(), kPaired);
    for (const auto& s : cloud.requests()) {
        // The companion task's own check and report may come at any time.
        if (s.path.starts_with("/box/") || s.path == "/api/v1/organization") continue;
        ADD_FAILURE() << "reached the cloud: " << s.method << " " << s.target;
    }

    // The kiosk's own page still may, under either of its names, and so may
    // a request that names no page at all; any page may read the state.
    for (std::string origin : {"http://127.0.0.1:" + p, "http://localhost:" + p, std::string()}) {
        std::vector<std::string> h;
        if (!origin.empty()) h.push_back("Origin: " + origin);
        EXPECT_EQ(k.call("POST", "/api/v1/orders", "{}", h).status, 201) << origin;
    }
    EXPECT_EQ(k.call("GET", "/local/state", "", {"Origin: http://evil.test"}).status, 200);
}

// Reads go through the relay too, with the device token, and a 401 they
// draw unpairs a code-paired kiosk: another page's GET or HEAD (an <img>,
// a no-cors fetch) is refused like its POST, by its Origin or by the fetch
// metadata a browser adds. The page's own requests pass.
TEST(ForeignOrigin, RelayedReadsOfAnotherPageAreRefused) {
    FakeCloud cloud;
    cloud.on("*", "/api/v1/menu", Reply::json(200, R"({"menu":[]})"));
    cloud.on("*", "/api/v1/gone", Reply::json(401, R"({"message":"Qurilma tokeni noto'g'ri"})"));
    Kiosk k(cloud.url(), paired());
    std::string own = "http://127.0.0.1:" + std::to_string(k.port());

    const std::vector<std::vector<std::string>> foreign{
        {"Origin: http://evil.test"},
        {"Origin: null"},
        {"Origin: http://127.0.0.1:" + std::to_string(k.port() + 1)},
        {"Sec-Fetch-Site: cross-site"},
        {"Sec-Fetch-Site: same-site"},
        {"Sec-Fetch-Site: cross-site", "Origin: " + own},
        {"Sec-Fetch-Site: same-origin", "Origin: http://evil.test"},
    };
    for (const auto& headers : foreign) {
        for (const char* method : {"GET", "HEAD"}) {
            auto r = k.call(method, "/api/v1/gone", "", headers);
            EXPECT_EQ(r.status, 403) << method << " " << headers[0];
            if (std::string(method) == "GET") {
                EXPECT_EQ(r.body, "forbidden\n") << headers[0];
            }
        }
    }
    EXPECT_TRUE(cloud.requests().empty()) << "a foreign read reached the cloud";
    EXPECT_EQ(k.stored(), kPaired);

    const std::vector<std::vector<std::string>> ours{
        {},
        {"Sec-Fetch-Site: same-origin"},
        {"Sec-Fetch-Site: none"},
        {"Sec-Fetch-Site: same-origin", "Origin: " + own},
    };
    for (const auto& headers : ours) {
        auto r = k.call("GET", "/api/v1/menu", "", headers);
        EXPECT_EQ(r.status, 200) << (headers.empty() ? "no fetch metadata" : headers[0]);
        EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
    }
    EXPECT_EQ(cloud.requests().size(), ours.size());
}

// Bytes that could end a header line or start a new one, in raw and in
// escaped form, in the path and in the query: the cloud never receives a
// header it did not get from the relay itself.
TEST(Smuggling, NothingInTheTargetBecomesAHeaderTowardTheCloud) {
    FakeCloud cloud;
    cloud.on("*", "*", Reply::json(200, "{}"));
    Kiosk k(cloud.url(), paired());
    for (const std::string& target : std::vector<std::string>{
             "/api/v1/a%0d%0aX-Evil:%201", "/api/v1/a?q=%0d%0aX-Evil:%201", "/api/v1/a?q=x%0AX-Evil:1%0A%0A",
             "/api/v1/a%0AX-Evil:1?%0d%0a", "/api/v1/a?q=\x7f\xff%00", "/api/v1/a%00b?x=%00", "/api/v1/a?q=x\rX-Evil:1",
             "/api/v1/a?q=x\tX-Evil: 1", "/api/v1/a\nX-Evil: 1"}) {
        cloud.clear();
        std::string reply =
            raw(k.port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_NE(statusOf(reply), 0) << "no reply for " << target;
        for (const auto& s : cloud.requests()) {
            EXPECT_FALSE(s.has("x-evil")) << target;
            EXPECT_EQ(s.target.find_first_of("\r\n\t "), std::string::npos) << target;
            EXPECT_EQ(s.header("x-device-token"), kPaired.DeviceToken);
        }
    }
}

// Oversize heads and a flood of connections are refused, and the service
// answers normally afterwards with its state intact.
TEST(Floods, OversizeHeadersAndTooManyConnectionsDoNoHarm) {
    FakeCloud cloud;
    Kiosk k(cloud.url(), paired());
    std::string big(20 * 1024, 'a');
    EXPECT_EQ(statusOf(raw(k.port(), "GET /local/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + big + "\r\n\r\n")),
              431);
    std::string many = "POST /local/unpair HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 3000; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
    int s = statusOf(raw(k.port(), many + "Content-Length: 0\r\n\r\n"));
    EXPECT_EQ(s, 431);
    EXPECT_EQ(k.stored(), kPaired) << "a refused request unpaired the kiosk";

    // More idle connections than the service takes.
    std::vector<int> fds;
    for (int i = 0; i < 300; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(k.port());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) fds.push_back(fd);
        else ::close(fd);
    }
    // The service takes them as fast as it can; once it holds its cap, a
    // further client is turned away.
    std::string busy;
    EXPECT_TRUE(eventually([&] {
        busy = raw(k.port(), "GET /local/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        return busy.starts_with("HTTP/1.1 503");
    })) << busy.substr(0, 40);
    for (int fd : fds) ::close(fd);
    RawReply after;
    EXPECT_TRUE(eventually([&] {
        after = k.call("GET", "/local/state");
        return after.status == 200;
    }));
    EXPECT_TRUE(nlohmann::json::parse(after.body)["paired"].get<bool>());
}

// The device token and the box secret go to the cloud and the box only:
// never into the log, a reply to the page, or an error text.
TEST(Secrets, TokenNeverReachesThePageOrTheLog) {
    TempDir logDir;
    setupLog(logDir.str());
    const std::string boxSecret = "SECRET-box-5ec2";
    const std::string pairedToken = "SECRET-paired-token-91";
    FakeCloud cloud;
    cloud.on("POST", "/api/v1/devices/pair",
             Reply::json(200, R"({"deviceToken":")" + pairedToken +
                                  R"(","device":{"id":"d","name":"K"},"organization":{"name":"O"}})"));
    cloud.on("GET", "/api/v1/menu", Reply::json(200, R"({"items":[]})"));
    cloud.on("GET", "/api/v1/gone", Reply::json(401, R"({"message":"Qurilma tokeni noto'g'ri"})"));
    cloud.on("GET", "/api/v1/broken", Reply::json(500, "not json"));
    cloud.on("POST", "/api/v1/devices/tesvo-pair", Reply::json(500, ""));

    std::vector<std::string> seenByPage;
    auto keep = [&](const RawReply& r) {
        std::string all = std::to_string(r.status) + "\n" + r.body;
        for (const auto& [n, v] : r.headers) all += "\n" + n + ": " + v;
        seenByPage.push_back(all);
        return r;
    };
    {
        Kiosk k(cloud.url(), paired());
        keep(k.call("GET", "/local/state"));
        keep(k.call("GET", "/api/v1/menu"));
        keep(k.call("GET", "/api/v1/broken"));
        keep(k.call("POST", "/local/pair", R"({"code":"ABC123"})"));  // replaces the stored token
        keep(k.call("GET", "/local/state"));
        keep(k.call("GET", "/api/v1/gone"));  // 401: forgets the pairing
        keep(k.call("GET", "/api/v1/nothing-here"));
        keep(k.call("POST", "/local/unpair"));
        keep(k.call("GET", "/local/qr.png?d=x"));
        keep(k.call("GET", "/"));
    }
    {
        // Through a box: the box refuses once with a message, then pairing fails at the cloud.
        cloud.on("POST", "/box/v1/token", Reply::json(200, R"({"token":"SECRET-box-token"})"));
        cloud.on("POST", "/box/v1/health", Reply::json(200, "{}"));
        KioskOptions o;
        o.box = boxAt(cloud, boxSecret);
        o.initial = State{kPaired.DeviceToken, "dev-1", "K", "O", "", true};
        Kiosk k(cloud.url(), o);
        keep(k.call("GET", "/api/v1/gone"));  // 401 under a box: pairs again, fails
        keep(k.call("POST", "/local/tesvo-pair"));
        keep(k.call("POST", "/local/unpair"));
        keep(k.call("GET", "/local/state"));
    }
    // The cloud did get the tokens, so the test would see them if they leaked.
    bool sent = false;
    for (const auto& s : cloud.requests()) sent = sent || s.header("x-device-token") == kPaired.DeviceToken;
    EXPECT_TRUE(sent);

    std::string log = readFile(logDir / "app.log");
    EXPECT_FALSE(log.empty());
    for (const std::string& secret : {kPaired.DeviceToken, pairedToken, boxSecret, std::string("SECRET-box-token")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << "in the log: " << secret;
        for (const auto& r : seenByPage)
            EXPECT_EQ(r.find(secret), std::string::npos) << "to the page: " << r.substr(0, 200);
    }
}
