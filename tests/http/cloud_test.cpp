// The service's own cloud calls: headers, authentication, refusals, the
// 4 MiB cap and decoding into a pairing reply.
#include <gtest/gtest.h>

#include "kiosk/cloudtext.hpp"
#include "kiosk/jsontext.hpp"
#include "support/closed_port.hpp"
#include "support/fake_cloud.hpp"

using namespace ovrin;
using namespace ovrin::testing;
using kiosk::json;
using kiosk::PairResp;
using kiosk::State;

namespace {

constexpr std::size_t MiB = 1024 * 1024;

// A JSON object of exactly `size` bytes that decodes.
std::string paddedPair(std::size_t size) {
    std::string head = R"({"deviceToken":"t","pad":")";
    std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

KioskOptions withToken() {
    KioskOptions o;
    o.initial = State{"stored-token", "d", "n", "o", "", false};
    return o;
}

}  // namespace

TEST(CloudJSON, HeadersAndAuthentication) {
    FakeCloud cloud;
    cloud.on("*", "/api/v1/x", Reply::json(200, ""));
    Kiosk k(cloud.url(), withToken());
    json empty = json::object();
    json body = {{"b", "<&>"}, {"a", 1}};

    ASSERT_TRUE(k.srv().cloudJSON(Context{}, "GET", "/api/v1/x", "", nullptr, nullptr));
    ASSERT_TRUE(k.srv().cloudJSON(Context{}, "POST", "/api/v1/x", "Bearer box", &empty, nullptr));
    ASSERT_TRUE(k.srv().cloudJSON(Context{}, "POST", "/api/v1/x", "", &body, nullptr));
    (void)k.srv().store().set(State{});
    ASSERT_TRUE(k.srv().cloudJSON(Context{}, "GET", "/api/v1/x", "", nullptr, nullptr));

    auto s = cloud.requests();
    ASSERT_EQ(s.size(), 4u);
    for (const auto& r : s) EXPECT_EQ(r.header("accept"), "application/json");
    EXPECT_EQ(s[0].header("x-device-token"), "stored-token");
    EXPECT_FALSE(s[0].has("authorization"));
    EXPECT_FALSE(s[0].has("content-type"));
    EXPECT_EQ(s[0].body, "");

    EXPECT_EQ(s[1].header("authorization"), "Bearer box");
    EXPECT_FALSE(s[1].has("x-device-token"));
    EXPECT_EQ(s[1].header("content-type"), "application/json");
    EXPECT_EQ(s[1].body, "{}");

    EXPECT_EQ(s[2].body, R"({"a":1,"b":"\u003c\u0026\u003e"})");
    EXPECT_FALSE(s[3].has("x-device-token"));
    EXPECT_FALSE(s[3].has("authorization"));
}

TEST(CloudJSON, RefusalsAndReplies) {
    FakeCloud cloud;
    Kiosk k(cloud.url());
    struct Case {
        const char* name;
        Reply reply;
        bool withOut;
        int wantStatus;       // 0: success expected; -1: an unreadable reply
        std::string wantMsg;  // for failures: exact text, or a prefix ending in "*"
    } cases[] = {
        {"message passes", Reply::json(400, R"({"message":"Kod noto‘g‘ri yoki eskirgan"})"), true, 400,
         "Kod noto‘g‘ri yoki eskirgan"},
        {"empty body", Reply::json(404, ""), true, 404, "404 Not Found"},
        {"not JSON", Reply::json(404, "<html>"), true, 404, "404 Not Found"},
        {"empty message", Reply::json(404, R"({"message":""})"), true, 404, "404 Not Found"},
        {"message not text", Reply::json(500, R"({"message":7})"), false, 500, "500 Internal Server Error"},
        {"redirect not followed", Reply::json(302, ""), false, 302, "302 Found"},
        {"empty success", Reply::json(200, ""), true, 0, ""},
        {"undecodable success", Reply::json(200, "{oops"), true, -1, "Ovrin servisi javobini o'qib bo'lmadi: *"},
        {"undecodable, no output", Reply::json(200, "{oops"), false, 0, ""},
        {"wrong member type", Reply::json(200, R"({"deviceToken":5})"), true, -1,
         "Ovrin servisi javobini o'qib bo'lmadi: *"},
        {"4 MiB exactly", Reply::json(200, paddedPair(4 * MiB)), true, 0, ""},
        {"over 4 MiB is cut", Reply::json(200, paddedPair(4 * MiB + 1)), true, -1,
         "Ovrin servisi javobini o'qib bo'lmadi: *"},
        {"over 4 MiB, no output", Reply::json(200, paddedPair(4 * MiB + 1)), false, 0, ""},
    };
    for (auto& c : cases) {
        c.reply.headers.emplace_back("Location", "/elsewhere");
        cloud.on("GET", "/api/v1/case", c.reply);
        PairResp out;
        out.DeviceToken = "before";
        auto r = k.srv().cloudJSON(Context{}, "GET", "/api/v1/case", "", nullptr, c.withOut ? &out : nullptr);
        if (c.wantStatus == 0) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().message;
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().remoteStatus, c.wantStatus < 0 ? 0 : c.wantStatus) << c.name;
        EXPECT_EQ(r.error().kind, c.wantStatus < 0 ? ErrorKind::invalid : ErrorKind::refused) << c.name;
        if (c.wantMsg.ends_with("*"))
            EXPECT_TRUE(r.error().message.starts_with(c.wantMsg.substr(0, c.wantMsg.size() - 1)))
                << c.name << ": " << r.error().message;
        else EXPECT_EQ(r.error().message, c.wantMsg) << c.name;
    }
    EXPECT_EQ(cloud.requests("GET", "/elsewhere").size(), 0u);
}

TEST(CloudJSON, DecodesThePairingReply) {
    FakeCloud cloud;
    Kiosk k(cloud.url());
    struct Case {
        const char* body;
        std::string token, id, name, org;
        std::optional<std::string> branch;
    } cases[] = {
        {R"({"deviceToken":"t","device":{"id":"d1","name":"K"},"organization":{"name":"O","branch":{"name":"B"}},"x":[1]})",
         "t", "d1", "K", "O", "B"},
        {R"({"deviceToken":"t","organization":{"name":"O","branch":null}})", "t", "", "", "O", std::nullopt},
        {R"({"organization":{"name":"O"}})", "", "", "", "O", std::nullopt},
        {"null", "", "", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        cloud.on("POST", "/api/v1/devices/pair", Reply::json(200, c.body));
        PairResp out;
        json empty = json::object();
        auto r = k.srv().cloudJSON(Context{}, "POST", "/api/v1/devices/pair", "", &empty, &out);
        ASSERT_TRUE(r) << c.body << ": " << r.error().message;
        EXPECT_EQ(out.DeviceToken, c.token) << c.body;
        EXPECT_EQ(out.Device.ID, c.id) << c.body;
        EXPECT_EQ(out.Device.Name, c.name) << c.body;
        EXPECT_EQ(out.Organization.Name, c.org) << c.body;
        EXPECT_EQ(out.Organization.BranchName, c.branch) << c.body;
    }
}

TEST(CloudJSON, TransportAndBuildFailures) {
    ClosedPort refusing;
    const std::string closed = refusing.url();
    Kiosk down(closed);
    auto r = down.srv().cloudJSON(Context{}, "GET", "/api/v1/organization", "", nullptr, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Internet yoki Ovrin servisi bilan aloqa yo'q");
    EXPECT_EQ(r.error().kind, ErrorKind::unreachable);
    EXPECT_EQ(r.error().remoteStatus, 0);

    // A base address that cannot make a URL is reported as it is.
    Kiosk bad("http://bad host");
    auto b = bad.srv().cloudJSON(Context{}, "GET", "/api/v1/organization", "", nullptr, nullptr);
    ASSERT_FALSE(b);
    EXPECT_NE(b.error().message, "Internet yoki Ovrin servisi bilan aloqa yo'q");
    EXPECT_EQ(b.error().kind, ErrorKind::invalid);
    EXPECT_EQ(b.error().remoteStatus, 0);

    // A refusal whose body breaks off still yields the status text.
    RawServer broken("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 40\r\n\r\n{\"mess");
    Kiosk k(broken.url());
    auto c = k.srv().cloudJSON(Context{}, "GET", "/api/v1/organization", "", nullptr, nullptr);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, ErrorKind::refused);
    EXPECT_EQ(c.error().remoteStatus, 503);
    EXPECT_EQ(c.error().message, "503 Service Unavailable");
}

// Where the first JSON value of a stream ends, fed a byte at a time so every
// state crosses a piece boundary: the byte count at which it is whole.
TEST(JSONValueEnd, FindsTheEndOfTheFirstValue) {
    struct Case {
        std::string text;
        std::size_t endsAfter;  // 0: not whole within the text
    } cases[] = {
        {R"({"token":"t"} rest)", 13},
        {R"(  [1,[2,{"a":"]"}]] x)", 19},
        {R"({"a":"\"}\\"})", 13},
        {R"("a\"b" x)", 6},
        {"123 ", 4},
        {"true,", 5},
        {"12", 0},
        {R"({"a":"}")", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        kiosk::JSONValueEnd end;
        std::size_t at = 0;
        for (std::size_t i = 0; i < c.text.size() && at == 0; ++i)
            if (end.feed(std::string_view(c.text).substr(i, 1))) at = i + 1;
        EXPECT_EQ(at, c.endsAfter) << c.text;
        kiosk::JSONValueEnd whole;
        EXPECT_EQ(whole.feed(c.text), c.endsAfter != 0) << c.text;
    }
}
