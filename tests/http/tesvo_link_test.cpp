// The companion box: its two calls, pairing through it (single-flight),
// the health loop, and the relay's and the check's 401 handling.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "core/log.hpp"
#include "support/closed_port.hpp"
#include "support/fake_cloud.hpp"
#include "support/tempdir.hpp"
#include "support/timing.hpp"

using namespace ovrin;
using namespace ovrin::testing;
using kiosk::json;
using kiosk::State;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

const char* kBoxPairReply = R"({"deviceToken":"box-device-token","device":{"id":"dev-b","name":"Kiosk B"},)"
                            R"("organization":{"name":"Org","branch":{"name":"Yunusobod"}}})";
const State kBoxPaired{"old-box-token", "dev-a", "Kiosk A", "Org", "", true};

// One fake playing both the cloud and the box.
void serveBox(FakeCloud& f, Reply token = Reply::json(200, R"({"token":"box-token-1"})")) {
    f.on("POST", "/box/v1/token", token);
    f.on("POST", "/box/v1/health", Reply::json(200, "{}"));
    f.on("POST", "/api/v1/devices/tesvo-pair", Reply::json(200, kBoxPairReply));
}

std::vector<json> healthReports(const FakeCloud& f) {
    std::vector<json> out;
    for (const auto& s : f.requests("POST", "/box/v1/health")) out.push_back(json::parse(s.body));
    return out;
}

}  // namespace

TEST(TesvoToken, ExactRequestAndReplies) {
    FakeCloud box;
    kiosk::Tesvo t = boxAt(box, "s3cret");
    struct Case {
        const char* name;
        Reply reply;
        std::string want;  // token, or the error text
        bool ok;
    } cases[] = {
        {"token", Reply::json(200, R"({"token":"bt","other":1})"), "bt", true},
        {"trailing bytes ignored", Reply::json(200, R"({"token":"bt"} and more)"), "bt", true},
        {"201 does not count", Reply::json(201, R"({"token":"bt"})"), "Tesvo tokeni olinmadi: 201 ", false},
        {"200 without token", Reply::json(200, "{}"), "Tesvo tokeni olinmadi: 200 ", false},
        {"refusal with message", Reply::json(403, R"({"message":"secret noto'g'ri"})"),
         "Tesvo tokeni olinmadi: 403 secret noto'g'ri", false},
        {"not JSON", Reply::json(500, "oops"), "Tesvo tokeni olinmadi: 500 ", false},
    };
    for (const auto& c : cases) {
        box.clear();
        box.on("POST", "/box/v1/token", c.reply);
        auto r = t.Token(Context{});
        if (c.ok) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().message;
            EXPECT_EQ(*r, c.want) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message, c.want) << c.name;
        }
        auto seen = box.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "POST");
        EXPECT_EQ(seen[0].target, "/box/v1/token");
        std::set<std::string> names;
        for (const auto& h : seen[0].headers) names.insert(h.first);
        EXPECT_EQ(names, (std::set<std::string>{"host", "authorization", "content-length"})) << c.name;
        EXPECT_EQ(seen[0].header("authorization"), "Bearer s3cret");
        EXPECT_EQ(seen[0].body, "");
    }
}

TEST(TesvoToken, NoReplyAndBadAddress) {
    ClosedPort refusing;
    const std::string closed = refusing.url();
    kiosk::Tesvo t;
    t.API = closed;
    t.Secret = "s3cret";
    auto r = t.Token(Context{});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("Tesvo javob bermadi: ")) << r.error().message;
    EXPECT_EQ(r.error().message.find("s3cret"), std::string::npos);

    t.API = "http://bad host";
    auto b = t.Token(Context{});
    ASSERT_FALSE(b);
    EXPECT_FALSE(b.error().message.starts_with("Tesvo")) << b.error().message;
}

// The token reply is one small JSON value: reading stops where it ends,
// and never goes past the cap, whatever the box sends after it or instead.
TEST(TesvoToken, ReplyIsReadNoFurtherThanItsValueOrTheCap) {
    constexpr std::size_t MiB = 1024 * 1024;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ";
    const std::string endless = std::string(64 * MiB, 'a');
    struct Case {
        const char* name;
        std::string reply;
        std::chrono::milliseconds hold;  // the box keeps the connection open this long
        std::string want;                // token, or the error text
        bool ok;
    } cases[] = {
        {"value, then the box holds the reply open", head + "1000\r\n\r\n{\"token\":\"bt\"}", milliseconds(8000), "bt",
         true},
        {"value with braces and escapes in its texts", head + "1000\r\n\r\n{\"message\":\"}\\\"]\",\"token\":\"b{t\"}",
         milliseconds(8000), "b{t", true},
        {"value, then 64 MiB more", head + std::to_string(64 * MiB + 14) + "\r\n\r\n{\"token\":\"bt\"}" + endless,
         milliseconds(0), "bt", true},
        {"a token of 64 MiB", head + std::to_string(64 * MiB + 12) + "\r\n\r\n{\"token\":\"" + endless + "\"}",
         milliseconds(0), "Tesvo tokeni olinmadi: 200 ", false},
    };
    for (const auto& c : cases) {
        RawServer box(c.reply, c.hold);
        kiosk::Tesvo t;
        t.API = box.url();
        t.Secret = "s";
        t.client = std::make_shared<http::HttpClient>(std::chrono::seconds(5));
        auto t0 = Clock::now();
        auto r = t.Token(Context{});
        // Where the box holds the connection open, the bound stays below the
        // hold, so waiting for the end of the reply cannot pass. Where it does
        // not, the bytes the box got out (below) say the reply was not read
        // whole; a time bound there would only measure the machine's load.
        if (c.hold > milliseconds(0)) {
            EXPECT_LT(Clock::now() - t0, milliseconds(6000)) << c.name;
        }
        if (c.ok) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().message;
            EXPECT_EQ(*r, c.want) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message, c.want) << c.name;
        }
        // What the kiosk took is bounded by the 4 MiB cap (plus what the
        // sockets hold in between), never the whole reply.
        EXPECT_LT(box.sent(), 32 * MiB) << c.name;
    }
}

TEST(TesvoHealth, ReportBody) {
    FakeCloud box;
    box.on("POST", "/box/v1/health", Reply::json(500, std::string(100000, 'x')));
    kiosk::Tesvo t = boxAt(box, "s3cret");
    t.Health(Context{}, true, "Kiosk ishlayapti — A & <B>");
    t.Health(Context{}, false, "Ulanmoqda…");
    auto seen = box.requests("POST", "/box/v1/health");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, R"({"message":"Kiosk ishlayapti — A \u0026 \u003cB\u003e","ok":true})");
    EXPECT_EQ(seen[1].body, R"({"message":"Ulanmoqda…","ok":false})");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer s3cret");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
}

TEST(TesvoPair, FirstStartPairsWhileStateShowsItThenReports) {
    FakeCloud f;
    serveBox(f);
    // The box holds its token until the test has looked at the state.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    f.on("POST", "/box/v1/token", [released](const Seen&) {
        released.wait_for(std::chrono::seconds(30));
        return Reply::json(200, R"({"token":"box-token-1"})");
    });
    f.on("GET", "/api/v1/organization", Reply::json(200, "{}"));
    KioskOptions o;
    o.box = boxAt(f);
    ::testing::internal::CaptureStderr();
    Kiosk k(f.url(), o);

    ASSERT_TRUE(eventually([&] { return f.requests("POST", "/box/v1/token").size() == 1; }));
    auto during = k.localState();
    EXPECT_EQ(during["pairing"], true);
    EXPECT_EQ(during["paired"], false);
    EXPECT_EQ(during["tesvo"], true);
    // A second pairing asked for meanwhile answers without waiting for the
    // first (the token is still held) and starts nothing.
    auto route = k.call("POST", "/local/tesvo-pair");
    EXPECT_EQ(json::parse(route.body)["pairing"], true);
    release.set_value();

    ASSERT_TRUE(eventually([&] { return !healthReports(f).empty(); }));
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.requests("POST", "/box/v1/token").size(), 1u);
    auto pair = f.requests("POST", "/api/v1/devices/tesvo-pair");
    ASSERT_EQ(pair.size(), 1u);
    EXPECT_EQ(pair[0].header("authorization"), "Bearer box-token-1");
    EXPECT_FALSE(pair[0].has("x-device-token"));
    EXPECT_EQ(pair[0].body, "{}");
    EXPECT_EQ(k.stored(), (State{"box-device-token", "dev-b", "Kiosk B", "Org", "Yunusobod", true}));
    auto after = k.localState();
    EXPECT_EQ(after["pairing"], false);
    EXPECT_EQ(after["paired"], true);
    EXPECT_EQ(after["pairError"], "");
    // The first report follows the pairing, checked with the new token.
    EXPECT_EQ(healthReports(f)[0], (json{{"message", "Kiosk ishlayapti — Org · Yunusobod"}, {"ok", true}}));
    EXPECT_EQ(f.requests("GET", "/api/v1/organization")[0].header("x-device-token"), "box-device-token");
    EXPECT_NE(log.find("Tesvo orqali ulandi: Org · Yunusobod (dev-b)"), std::string::npos) << log;
    for (const char* secret : {"box-secret", "box-token-1", "box-device-token"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST(TesvoPair, FailedRunsSetPairErrorAndTheReport) {
    struct Case {
        const char* name;
        Reply token, pair;
        std::string wantErr;
    } cases[] = {
        {"pairing reply without token", Reply::json(200, R"({"token":"bt"})"),
         Reply::json(200, R"({"device":{"id":"x"}})"), "Ovrin servisi token bermadi"},
        {"box refuses", Reply::json(500, R"({"message":"ichki xato"})"), Reply::json(200, kBoxPairReply),
         "Tesvo tokeni olinmadi: 500 ichki xato"},
        {"cloud refuses", Reply::json(200, R"({"token":"bt"})"), Reply::json(403, R"({"message":"Tesvo o'chirilgan"})"),
         "Tesvo o'chirilgan"},
        // A token that cannot be sent back in a header counts as none.
        {"pairing reply with a token that cannot be sent", Reply::json(200, R"({"token":"bt"})"),
         Reply::json(200, R"({"deviceToken":"t\r\nX-Evil: 1","device":{"id":"x"}})"), "Ovrin servisi token bermadi"},
    };
    for (const auto& c : cases) {
        FakeCloud f;
        serveBox(f, c.token);
        f.on("POST", "/api/v1/devices/tesvo-pair", c.pair);
        KioskOptions o;
        o.box = boxAt(f);
        ::testing::internal::CaptureStderr();
        Kiosk k(f.url(), o);
        ASSERT_TRUE(eventually([&] { return !healthReports(f).empty(); })) << c.name;
        std::string log = ::testing::internal::GetCapturedStderr();
        auto st = k.localState();
        EXPECT_EQ(st["pairError"], c.wantErr) << c.name;
        EXPECT_EQ(st["pairing"], false) << c.name;
        EXPECT_EQ(k.stored(), State{}) << c.name;
        EXPECT_EQ(healthReports(f)[0], (json{{"message", "Ulanmagan: " + c.wantErr}, {"ok", false}})) << c.name;
        EXPECT_NE(log.find("Tesvo orqali ulanmadi: " + c.wantErr), std::string::npos) << c.name;
    }
}

// A box or a cloud that takes its call and never answers ends the pairing at
// its limit (well before the clients' own 30 s): the failure is reported and
// the stalled call is given up, not left open.
TEST(TesvoPair, StalledBoxOrCloudEndsAtThePairingLimit) {
    for (const char* stalled : {"/box/v1/token", "/api/v1/devices/tesvo-pair"}) {
        SCOPED_TRACE(stalled);
        FakeCloud f;
        serveBox(f);
        Reply stall = Reply::json(200, R"({"token":"late"})");
        stall.delay = std::chrono::seconds(60);
        f.on("POST", stalled, stall);
        KioskOptions o;
        o.box = boxAt(f);
        o.boxPairLimit = milliseconds(300);
        ::testing::internal::CaptureStderr();
        Kiosk k(f.url(), o);
        ASSERT_TRUE(eventually([&] { return !healthReports(f).empty(); }, milliseconds(10'000)));
        std::string log = ::testing::internal::GetCapturedStderr();
        auto st = k.localState();
        EXPECT_EQ(st["pairing"], false);
        EXPECT_EQ(st["paired"], false);
        std::string err = st["pairError"];
        EXPECT_FALSE(err.empty());
        EXPECT_EQ(healthReports(f)[0], (json{{"message", "Ulanmagan: " + err}, {"ok", false}}));
        EXPECT_NE(log.find("Tesvo orqali ulanmadi"), std::string::npos) << log;
        EXPECT_EQ(k.stored(), State{});
        EXPECT_TRUE(eventually([&] { return f.abandoned() == 1; }));
    }
}

TEST(TesvoHealthLoop, PairedStartReportsAtOnceAndEveryInterval) {
    FakeCloud f;
    serveBox(f);
    f.on("GET", "/api/v1/organization", Reply::json(200, R"({"name":"Org"})"));
    KioskOptions o;
    o.box = boxAt(f);
    o.initial = State{"tok", "d", "K", "Org", "", false};  // paired by code, still under a box
    {
        // An interval far longer than the test: any report is the one made at start.
        o.healthInterval = std::chrono::hours(1);
        Kiosk k(f.url(), o);
        ASSERT_TRUE(eventually([&] { return !healthReports(f).empty(); }));
        EXPECT_TRUE(f.requests("POST", "/box/v1/token").empty());
        EXPECT_EQ(healthReports(f)[0], (json{{"message", "Kiosk ishlayapti — Org"}, {"ok", true}}));
        EXPECT_EQ(f.requests("GET", "/api/v1/organization")[0].header("x-device-token"), "tok");
        EXPECT_EQ(k.localState()["tesvo"], true);
    }
    f.clear();
    o.healthInterval = milliseconds(300);
    Kiosk k(f.url(), o);
    ASSERT_TRUE(eventually([&] { return !healthReports(f).empty(); }));
    auto first = Clock::now();
    // Every interval, not faster: two more reports take two intervals at least.
    ASSERT_TRUE(eventually([&] { return healthReports(f).size() >= 3; }));
    EXPECT_GE(Clock::now() - first, milliseconds(2 * 300 - 50));
}

TEST(TesvoHealthLoop, NoTokenNoFailureSaysConnecting) {
    FakeCloud f;
    serveBox(f);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    f.on("POST", "/box/v1/token", [released](const Seen&) {
        released.wait_for(std::chrono::seconds(30));
        return Reply::json(200, R"({"token":"bt"})");
    });
    KioskOptions o;
    o.box = boxAt(f);
    Kiosk k(f.url(), o);
    EXPECT_TRUE(eventually([&] { return k.localState()["pairing"] == true; }));
    EXPECT_EQ(k.srv().check(), (kiosk::BoxLink::Health{false, "Ulanmoqda…"}));
    release.set_value();
}

TEST(TesvoCheck, RefusedTokenRepairsOnlyForABoxPairing) {
    for (bool viaBox : {true, false}) {
        FakeCloud f;
        serveBox(f);
        f.on("GET", "/api/v1/organization", [](const Seen& s) {
            if (s.header("x-device-token") == "box-device-token") return Reply::json(200, "{}");
            return Reply::json(401, R"({"message":"Token bekor qilingan"})");
        });
        KioskOptions o;
        o.box = boxAt(f);
        o.initial = kBoxPaired;
        o.initial.Tesvo = viaBox;
        Kiosk k(f.url(), o);
        // The companion task's first check already met the 401.
        ASSERT_TRUE(eventually([&] { return !healthReports(f).empty(); }));
        EXPECT_EQ(healthReports(f)[0], (json{{"message", "Token bekor qilingan"}, {"ok", false}})) << viaBox;
        if (viaBox) {
            EXPECT_EQ(f.requests("POST", "/api/v1/devices/tesvo-pair").size(), 1u);
            EXPECT_EQ(k.stored().DeviceToken, "box-device-token");
            // The next cycle uses the new token.
            EXPECT_EQ(k.srv().check(), (kiosk::BoxLink::Health{true, "Kiosk ishlayapti — Org · Yunusobod"}));
        } else {
            EXPECT_TRUE(f.requests("POST", "/box/v1/token").empty());
            EXPECT_EQ(k.stored(), o.initial);
        }
    }
}

// A box pairing whose stored token cannot be sent (an old kiosk.json) is
// not stuck across restarts: the first check counts it as refused and
// pairs afresh through the box.
TEST(TesvoCheck, StoredTokenThatCannotBeSentIsRenewedAtStart) {
    FakeCloud f;
    serveBox(f);
    f.on("GET", "/api/v1/organization", Reply::json(200, "{}"));
    KioskOptions o;
    o.box = boxAt(f);
    o.initial = kBoxPaired;
    o.initial.DeviceToken = "old-box-token\n";
    Kiosk k(f.url(), o);
    ASSERT_TRUE(eventually([&] { return !healthReports(f).empty(); }));
    EXPECT_EQ(healthReports(f)[0], (json{{"message", "Qurilma tokeni yaroqsiz"}, {"ok", false}}));
    EXPECT_EQ(f.requests("POST", "/api/v1/devices/tesvo-pair").size(), 1u);
    EXPECT_EQ(k.stored(), (State{"box-device-token", "dev-b", "Kiosk B", "Org", "Yunusobod", true}));
    EXPECT_TRUE(f.requests("GET", "/api/v1/organization").empty()) << "the token that cannot be sent went out";
    EXPECT_EQ(k.srv().check(), (kiosk::BoxLink::Health{true, "Kiosk ishlayapti — Org · Yunusobod"}));
}

TEST(TesvoRelay, RefusedTokenRepairsAndRepeatsOnce) {
    FakeCloud f;
    serveBox(f);
    f.on("GET", "/api/v1/menu", [](const Seen& s) {
        if (s.header("x-device-token") == "box-device-token") return Reply::json(200, R"({"menu":"new"})");
        return Reply::json(401, R"({"message":"eski"})");
    });
    KioskOptions o;
    o.box = boxAt(f);
    o.initial = kBoxPaired;
    Kiosk k(f.url(), o);
    auto r = k.call("GET", "/api/v1/menu?x=1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"menu":"new"})");
    auto menu = f.requests("GET", "/api/v1/menu");
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].header("x-device-token"), "old-box-token");
    EXPECT_EQ(menu[1].header("x-device-token"), "box-device-token");
    EXPECT_EQ(menu[1].query, "x=1");
}

TEST(TesvoRelay, SecondRefusalPassesOnAndThePairingStays) {
    FakeCloud f;
    serveBox(f);
    f.on("POST", "/api/v1/orders", Reply::json(401, R"({"message":"yo'q"})"));
    KioskOptions o;
    o.box = boxAt(f);
    o.initial = kBoxPaired;
    Kiosk k(f.url(), o);
    auto r = k.call("POST", "/api/v1/orders", R"({"items":[1]})");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, R"({"message":"yo'q"})");
    auto orders = f.requests("POST", "/api/v1/orders");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[1].body, R"({"items":[1]})");
    EXPECT_EQ(k.stored().DeviceToken, "box-device-token");
    EXPECT_TRUE(k.stored().Tesvo);

    // When the box pairing fails, the first 401 stands and nothing repeats.
    f.on("POST", "/box/v1/token", Reply::json(503, "{}"));
    f.clear();
    auto again = k.call("POST", "/api/v1/orders", "{}");
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(f.requests("POST", "/api/v1/orders").size(), 1u);
    EXPECT_TRUE(k.stored().Tesvo);
}

// An order and its payment session posted together, both refused: one box
// pairing runs, and the request refused while it ran waits for it and is
// repeated with its token, so the page never hears "order failed" for an
// order the cloud holds.
TEST(TesvoRelay, ConcurrentRefusalsMakeOnePairingAndBothSucceed) {
    FakeCloud f;
    serveBox(f);
    // The box answers once both refused requests have reached the cloud, so
    // both were sent with the old token.
    f.on("POST", "/box/v1/token", [&f](const Seen&) {
        eventually(
            [&] {
                return !f.requests("POST", "/api/v1/orders").empty() &&
                       !f.requests("POST", "/api/v1/payments/session").empty();
            },
            milliseconds(30'000));
        return Reply::json(200, R"({"token":"box-token-1"})");
    });
    auto newTokenOnly = [](const Seen& s) {
        if (s.header("x-device-token") == "box-device-token") return Reply::json(201, "{\"ok\":\"" + s.target + "\"}");
        return Reply::json(401, "{}");
    };
    f.on("POST", "/api/v1/orders", newTokenOnly);
    f.on("POST", "/api/v1/payments/session", newTokenOnly);
    KioskOptions o;
    o.box = boxAt(f);
    o.initial = kBoxPaired;
    Kiosk k(f.url(), o);
    ASSERT_TRUE(eventually([&] { return !healthReports(f).empty(); }));  // the start-up check is out of the way
    f.clear();

    auto order = std::async(std::launch::async, [&] { return k.call("POST", "/api/v1/orders", R"({"o":1})"); });
    auto session =
        std::async(std::launch::async, [&] { return k.call("POST", "/api/v1/payments/session", R"({"s":2})"); });
    auto o1 = order.get();
    auto s1 = session.get();
    EXPECT_EQ(o1.status, 201);
    EXPECT_EQ(o1.body, R"({"ok":"/api/v1/orders"})");
    EXPECT_EQ(s1.status, 201);
    EXPECT_EQ(s1.body, R"({"ok":"/api/v1/payments/session"})");
    EXPECT_EQ(f.requests("POST", "/box/v1/token").size(), 1u);
    EXPECT_EQ(f.requests("POST", "/api/v1/devices/tesvo-pair").size(), 1u);
    for (const char* path : {"/api/v1/orders", "/api/v1/payments/session"}) {
        auto seen = f.requests("POST", path);
        ASSERT_EQ(seen.size(), 2u) << path;  // refused once, repeated once
        EXPECT_EQ(seen[0].header("x-device-token"), "old-box-token") << path;
        EXPECT_EQ(seen[1].header("x-device-token"), "box-device-token") << path;
        EXPECT_EQ(seen[1].body, seen[0].body) << path;
    }
    EXPECT_EQ(k.stored().DeviceToken, "box-device-token");
}

// A request refused while another's box pairing runs and fails keeps its 401.
TEST(TesvoRelay, RefusalDuringAFailingPairingPassesOn) {
    // The box holds its refusal until the second refused request waits for
    // the first one's pairing, so the second refusal meets it still running.
    std::atomic<int> waits{0};
    std::atomic<bool> heldUntilWait{false};
    FakeCloud f;
    serveBox(f);
    f.on("POST", "/box/v1/token", [&](const Seen&) {
        heldUntilWait = eventually([&] { return waits.load() > 0; }, milliseconds(30'000));
        return Reply::json(503, "{}");
    });
    f.on("POST", "/api/v1/orders", Reply::json(401, "{}"));
    f.on("POST", "/api/v1/payments/session", Reply::json(401, "{}"));
    KioskOptions o;
    o.box = boxAt(f);
    o.initial = kBoxPaired;
    o.onPairingWait = [&] { waits.fetch_add(1); };
    Kiosk k(f.url(), o);
    ASSERT_TRUE(eventually([&] { return !healthReports(f).empty(); }));
    f.clear();
    auto order = std::async(std::launch::async, [&] { return k.call("POST", "/api/v1/orders", "{}").status; });
    auto session =
        std::async(std::launch::async, [&] { return k.call("POST", "/api/v1/payments/session", "{}").status; });
    EXPECT_EQ(order.get(), 401);
    EXPECT_EQ(session.get(), 401);
    EXPECT_TRUE(heldUntilWait.load()) << "no refused request waited for the running pairing";
    EXPECT_EQ(waits.load(), 1);
    EXPECT_EQ(f.requests("POST", "/box/v1/token").size(), 1u);
    EXPECT_EQ(f.requests("POST", "/api/v1/orders").size(), 1u);
    EXPECT_EQ(f.requests("POST", "/api/v1/payments/session").size(), 1u);
    EXPECT_EQ(k.stored(), kBoxPaired);
}

// A pairing stored through a box, in a run where no box was detected, is
// handled like a code pairing: a 401 forgets it and unpairing is allowed,
// and the start says so in the log. Under a box it stays the box's.
TEST(TesvoAbsent, StoredBoxPairingWithoutABoxActsLikeACodePairing) {
    TempDir logDir;
    setupLog(logDir.str());
    const std::string kLine = "Tesvo yo'q: Tesvo orqali ulanish kod bilan ulanish kabi ishlatiladi";
    auto logged = [&] {
        std::string log = readFile(logDir / "app.log");
        int n = 0;
        for (auto at = log.find(kLine); at != std::string::npos; at = log.find(kLine, at + 1)) ++n;
        return n;
    };
    struct Case {
        bool boxHere, storedViaBox;
        bool actsAsCode;  // a 401 forgets the pairing, unpairing is allowed
    } cases[] = {
        {true, true, false},
        {true, false, true},
        {false, true, true},
        {false, false, true},
    };
    for (const auto& c : cases) {
        std::string name = std::string("box ") + (c.boxHere ? "present" : "absent") + ", stored " +
                           (c.storedViaBox ? "via box" : "by code");
        FakeCloud f;
        f.on("POST", "/box/v1/token", Reply::json(503, "{}"));  // a new box pairing fails
        f.on("POST", "/box/v1/health", Reply::json(200, "{}"));
        f.on("GET", "/api/v1/menu", Reply::json(401, R"({"message":"eski"})"));
        f.on("POST", "/api/v1/devices/unpair", Reply::json(200, "{}"));
        State st = kBoxPaired;
        st.Tesvo = c.storedViaBox;
        KioskOptions o;
        o.initial = st;
        if (c.boxHere) o.box = boxAt(f);
        int before = logged();
        Kiosk k(f.url(), o);
        EXPECT_EQ(logged() - before, !c.boxHere && c.storedViaBox ? 1 : 0) << name;

        auto refused = k.call("GET", "/api/v1/menu");
        EXPECT_EQ(refused.status, 401) << name;
        EXPECT_EQ(k.stored(), c.actsAsCode ? State{} : st) << name;
        EXPECT_EQ(k.localState()["paired"], !c.actsAsCode) << name;

        ASSERT_TRUE(k.srv().store().set(st)) << name;
        auto unpair = k.call("POST", "/local/unpair");
        EXPECT_EQ(unpair.status, c.actsAsCode ? 200 : 400) << name;
        EXPECT_EQ(k.stored(), c.actsAsCode ? State{} : st) << name;
    }
}

// The check's 401 under a box pairing pairs again only while the refused
// token is still stored: a pairing saved while the check was out stays.
TEST(TesvoCheck, LateRefusalKeepsAPairingSavedMeanwhile) {
    FakeCloud f;
    serveBox(f);
    std::atomic<bool> armed{false}, arrived{false};
    // The refusal is held until the new pairing has been saved.
    std::promise<void> saved;
    std::shared_future<void> savedLatch = saved.get_future().share();
    f.on("GET", "/api/v1/organization", [&, savedLatch](const Seen&) {
        if (!armed) return Reply::json(200, "{}");
        arrived = true;
        savedLatch.wait_for(std::chrono::seconds(30));
        return Reply::json(401, R"({"message":"eski token"})");
    });
    KioskOptions o;
    o.box = boxAt(f);
    o.initial = kBoxPaired;
    Kiosk k(f.url(), o);
    ASSERT_TRUE(eventually([&] { return !healthReports(f).empty(); }));  // the start-up check is out of the way

    armed = true;
    auto check = std::async(std::launch::async, [&] { return k.srv().check(); });
    EXPECT_TRUE(eventually([&] { return arrived.load(); }));
    const State fresh{"new-box-token", "dev-c", "Kiosk C", "Org", "", true};
    EXPECT_TRUE(k.srv().store().set(fresh));
    saved.set_value();
    EXPECT_EQ(check.get(), (kiosk::BoxLink::Health{false, "eski token"}));
    EXPECT_TRUE(f.requests("POST", "/box/v1/token").empty());
    EXPECT_EQ(k.stored(), fresh);
}
