// Pairing by code and unpairing through the local routes.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/closed_port.hpp"
#include "support/fake_cloud.hpp"

using namespace ovrin;
using namespace ovrin::testing;
using kiosk::json;
using kiosk::State;

namespace {

// Fills each text field of the stored State: token, device id, device name, organization and
// branch.
const char* kFullReply = R"({"deviceToken":"new-token","device":{"id":"dev-7","name":"Kiosk 7"},)"
                         R"("organization":{"name":"Osh Markazi","branch":{"name":"Chilonzor"}}})";

// Gives an empty string when the reply has no message key, so a missing message shows up as a
// failed comparison.
std::string message(const RawReply& r) { return json::parse(r.body).value("message", ""); }

}  // namespace

TEST(PairCode, BodiesWithoutAUsableCodeSendNothing) {
    FakeCloud cloud;
    // The cloud would accept a pairing here, so a code that slipped through would show both as a
    // request and as a changed state.
    cloud.on("POST", "/api/v1/devices/pair", Reply::json(200, kFullReply));
    Kiosk k(cloud.url());
    // The head is 9 bytes, so the 4096 letters push the closing quote to byte 4106.
    std::string longCode = R"({"code":")" + std::string(4096, 'A') + R"("})";
    // Each body fails at a different step: nothing to parse, a root that is not an object, a blank
    // code, a code that is not a string, the wrong key, or an object that never closes. All must
    // end in the same 400 and the same message.
    const std::string bodies[] = {
        "",
        "not json",
        "[]",
        "null",
        R"({"code":"   "})",
        "{\"code\":\"\\t\\n \xC2\xA0\"}",  // ASCII and no-break spaces only
        R"({"code":123456})",
        R"({"code":null})",
        R"({"kod":"ABC123"})",
        longCode,  // the value does not end within the first 4096 bytes
        R"({"code":"ABC123")",
    };
    for (const auto& b : bodies) {
        auto r = k.call("POST", "/local/pair", b);
        EXPECT_EQ(r.status, 400) << b.substr(0, 40);
        EXPECT_EQ(r.body, "{\"message\":\"Kodni kiriting\"}\n") << b.substr(0, 40);
    }
    // No filter is given, so a call to any cloud route would fail this.
    EXPECT_TRUE(cloud.requests().empty());
    EXPECT_EQ(k.stored(), State{});
}

TEST(PairCode, SendsTheCodeAsTypedAndStoresTheReply) {
    FakeCloud cloud;
    cloud.on("POST", "/api/v1/devices/pair", Reply::json(200, kFullReply));
    Kiosk k(cloud.url());
    // The first value counts; what follows it, even past 4096 bytes, is ignored.
    std::string body = R"({"code":" abc 12 ","extra":{"x":[1,2]}} trailing)" + std::string(5000, '!');

    ::testing::internal::CaptureStderr();
    // The log is captured around this call alone, so that the checks at the end see what pairing
    // wrote.
    auto r = k.call("POST", "/local/pair", body);
    std::string log = ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(r.status, 200) << r.body;
    auto seen = cloud.requests("POST", "/api/v1/devices/pair");
    ASSERT_EQ(seen.size(), 1u);
    // The comparison is exact text, so key order and spacing count as well. The blanks around and
    // inside the code are kept: a code is refused for being only blanks, but is not trimmed.
    EXPECT_EQ(seen[0].body, R"({"appVersion":"1.0.0","pairingCode":" abc 12 ","platform":"windows"})");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    // This kiosk starts with no token, so there is none to send.
    EXPECT_FALSE(seen[0].has("x-device-token"));
    EXPECT_EQ(k.stored(), (State{"new-token", "dev-7", "Kiosk 7", "Osh Markazi", "Chilonzor", false}));
    auto st = json::parse(r.body);
    EXPECT_EQ(st["paired"], true);
    EXPECT_EQ(st["orgName"], "Osh Markazi");
    EXPECT_EQ(st["branchName"], "Chilonzor");
    // The token is stored, but neither the page's reply nor the log may show it.
    EXPECT_FALSE(st.contains("deviceToken"));
    EXPECT_NE(log.find("kod bilan ulandi: Osh Markazi · Kiosk 7 (dev-7)"), std::string::npos) << log;
    EXPECT_EQ(log.find("new-token"), std::string::npos) << log;
}

TEST(PairCode, OnlyTheFirst4096BytesAreRead) {
    FakeCloud cloud;
    cloud.on("POST", "/api/v1/devices/pair", Reply::json(200, kFullReply));
    Kiosk k(cloud.url());
    // Builds a valid object of exactly size bytes. Head and tail take 24 and 2, so 4096 gets 4070
    // letters of padding. A size below 26 would wrap the unsigned subtraction.
    auto object = [](std::size_t size) {
        std::string head = R"({"code":"ABC123","pad":")", tail = R"("})";
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    // The closing brace is byte 4096, the last one read, so the stray text behind it does no harm.
    auto fits = k.call("POST", "/local/pair", object(4096) + "}}} more");
    EXPECT_EQ(fits.status, 200) << fits.body;
    // One byte more and the brace falls outside the limit. The code itself was read in full, yet
    // the object is incomplete and is refused.
    auto over = k.call("POST", "/local/pair", object(4097));
    EXPECT_EQ(over.status, 400);
    // Only the body that fitted was sent on.
    EXPECT_EQ(cloud.requests().size(), 1u);
}

TEST(PairCode, CloudRepliesTable) {
    // A reply counts as success by its 2xx status and a readable body, even when fields are
    // missing or the body is empty. Cloud refusals and unusable replies all reach the page as 400,
    // whatever the cloud's own status: 429 becomes a 400 whose message names it.
    struct Case {
        const char* name;
        Reply reply;
        int wantStatus;
        // Left empty for a failure, it asks only that there be some message.
        std::string wantMessage;  // for failures
        State wantStored;         // after success; failures keep the earlier state
    } cases[] = {
        {"branch absent",
         Reply::json(200, R"({"deviceToken":"t","device":{"id":"i","name":"n"},"organization":{"name":"O"}})"), 200, "",
         State{"t", "i", "n", "O", "", false}},
        {"branch null", Reply::json(200, R"({"deviceToken":"t","organization":{"name":"O","branch":null}})"), 200, "",
         State{"t", "", "", "O", "", false}},
        {"no token: stored as it came",
         Reply::json(200, R"({"device":{"id":"i","name":"n"},"organization":{"name":"O"}})"), 200, "",
         State{"", "i", "n", "O", "", false}},
        {"empty body", Reply::json(201, ""), 200, "", State{}},
        {"refused",
         Reply::json(400, R"({"message":"Kod noto‘g‘ri yoki eskirgan"})"),
         400,
         "Kod noto‘g‘ri yoki eskirgan",
         {}},
        {"refused without message", Reply::json(429, "slow down"), 400, "429 Too Many Requests", {}},
        {"undecodable", Reply::json(200, R"({"deviceToken":["x"]})"), 400, "", {}},
        // Saved, such a token would fail every later call before it left.
        {"token with a line break",
         Reply::json(200, R"({"deviceToken":"t\n","organization":{"name":"O"}})"),
         400,
         "Ovrin servisi javobini o'qib bo'lmadi: deviceToken yaroqsiz",
         {}},
        {"token with a NUL",
         Reply::json(200, R"({"deviceToken":"t\u0000x"})"),
         400,
         "Ovrin servisi javobini o'qib bo'lmadi: deviceToken yaroqsiz",
         {}},
    };
    // Each field is filled and the box flag is set, so a value left over from the earlier pairing
    // would show after a success, and any loss would show after a failure.
    const State before{"old-token", "old-id", "Old", "Old Org", "Old Branch", true};
    for (const auto& c : cases) {
        // A fresh cloud per case keeps the request count below at exactly one.
        FakeCloud cloud;
        cloud.on("POST", "/api/v1/devices/pair", c.reply);
        KioskOptions o;
        o.initial = before;
        Kiosk k(cloud.url(), o);
        auto r = k.call("POST", "/local/pair", R"({"code":"K10SK1"})");
        EXPECT_EQ(r.status, c.wantStatus) << c.name << ": " << r.body;
        // A stored token, even a box pairing's, is sent along.
        ASSERT_EQ(cloud.requests().size(), 1u) << c.name;
        EXPECT_EQ(cloud.requests()[0].header("x-device-token"), "old-token") << c.name;
        if (c.wantStatus == 200) {
            EXPECT_EQ(k.stored(), c.wantStored) << c.name;
            auto st = json::parse(r.body);
            // Being paired means having a token: a reply without one is stored with its names, but
            // the page is told false.
            EXPECT_EQ(st["paired"], !c.wantStored.DeviceToken.empty()) << c.name;
            EXPECT_EQ(st["deviceName"], c.wantStored.DeviceName) << c.name;
        } else {
            // A failed attempt must not cost the kiosk the pairing it already had.
            EXPECT_EQ(k.stored(), before) << c.name;
            if (!c.wantMessage.empty()) EXPECT_EQ(message(r), c.wantMessage) << c.name;
            else EXPECT_FALSE(message(r).empty()) << c.name;
        }
    }
}

// A stored token that cannot go in a header (an old kiosk.json) does not
// ride on the pairing call: it counts as refused and is forgotten, so the
// pairing goes ahead, and a refused code still leaves the kiosk unpaired.
TEST(PairCode, StoredTokenThatCannotBeSentIsForgottenNotSent) {
    // In the table above a refused code keeps the old state. Here it leaves an empty one, because
    // the old token was dropped before the call.
    struct Case {
        const char* name;
        Reply reply;
        int wantStatus;
        State wantStored;
    } cases[] = {
        {"pairs", Reply::json(200, kFullReply), 200,
         State{"new-token", "dev-7", "Kiosk 7", "Osh Markazi", "Chilonzor", false}},
        {"code refused", Reply::json(400, R"({"message":"Kod noto'g'ri"})"), 400, State{}},
    };
    for (const auto& c : cases) {
        FakeCloud cloud;
        cloud.on("POST", "/api/v1/devices/pair", c.reply);
        KioskOptions o;
        // The trailing line break is what makes this token impossible to send as a header value.
        o.initial = State{"old-token\r\n", "old-id", "Old", "Old Org", "", false};
        Kiosk k(cloud.url(), o);
        auto r = k.call("POST", "/local/pair", R"({"code":"ABC123"})");
        EXPECT_EQ(r.status, c.wantStatus) << c.name << ": " << r.body;
        auto seen = cloud.requests("POST", "/api/v1/devices/pair");
        // The call must still go out once; the bad token is left off rather than stopping it.
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_FALSE(seen[0].has("x-device-token")) << c.name;
        EXPECT_EQ(k.stored(), c.wantStored) << c.name;
    }
}

TEST(PairCode, UnreachableCloudAndFailedSave) {
    ClosedPort refusing;
    const std::string closed = refusing.url();
    // No HTTP reply comes back here, so the message is the kiosk's own and not one taken from the
    // cloud.
    Kiosk down(closed);
    auto r = down.call("POST", "/local/pair", R"({"code":"ABC123"})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(message(r), "Internet yoki Ovrin servisi bilan aloqa yo'q");

    FakeCloud cloud;
    cloud.on("POST", "/api/v1/devices/pair", Reply::json(200, kFullReply));
    Kiosk k(cloud.url());
    // kiosk.json cannot be replaced while a folder stands in its place.
    std::filesystem::create_directory(std::filesystem::path(k.dir()) / "kiosk.json");
    // The cloud has accepted the code by now, so this failure is local and is a 500, unlike the
    // 400 for cloud trouble. The folder is made after the kiosk has started, so only the save
    // meets it.
    auto s = k.call("POST", "/local/pair", R"({"code":"ABC123"})");
    EXPECT_EQ(s.status, 500);
    EXPECT_TRUE(message(s).starts_with("Saqlab bo'lmadi: ")) << s.body;
    // Something must follow the prefix: the reason for the failed save.
    EXPECT_GT(message(s).size(), std::string("Saqlab bo'lmadi: ").size());
}

// Unpairing a code pairing clears the state whatever the cloud says, and without a token the cloud
// is not called at all. A box pairing is refused before any call and keeps its state.
TEST(Unpair, Table) {
    struct Case {
        const char* name;
        State before;
        Reply cloudReply;
        int wantStatus;
        int wantCloudCalls;
        bool cleared;
        bool box = false;  // a box is present in this run
    } cases[] = {
        {"code pairing, cloud agrees", State{"tok", "i", "n", "O", "B", false}, Reply::json(200, "{}"), 200, 1, true},
        {"code pairing, cloud refuses", State{"tok", "i", "n", "O", "B", false}, Reply::json(500, R"({"message":"x"})"),
         200, 1, true},
        {"names but no token", State{"", "i", "n", "O", "B", false}, Reply::json(200, "{}"), 200, 0, true},
        {"box pairing is refused", State{"tok", "i", "n", "O", "B", true}, Reply::json(200, "{}"), 400, 0, false, true},
    };
    for (const auto& c : cases) {
        FakeCloud cloud;
        cloud.on("POST", "/api/v1/devices/unpair", c.cloudReply);
        KioskOptions o;
        // With a box the state has to be there at start. The other cases get theirs through the
        // store just after start.
        if (c.box) {
            o.box = boxAt(cloud);
            o.initial = c.before;  // paired at start: the box is not asked
        }
        Kiosk k(cloud.url(), o);
        (void)k.srv().store().set(c.before);

        ::testing::internal::CaptureStderr();
        auto r = k.call("POST", "/local/unpair");
        std::string log = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(r.status, c.wantStatus) << c.name;
        auto calls = cloud.requests("POST", "/api/v1/devices/unpair");
        ASSERT_EQ(static_cast<int>(calls.size()), c.wantCloudCalls) << c.name;
        // The unpair call is an empty POST: it states a length of 0 and names no content type, and
        // the token alone tells the cloud which device it is.
        if (!calls.empty()) {
            EXPECT_EQ(calls[0].header("x-device-token"), "tok");
            EXPECT_EQ(calls[0].body, "");
            EXPECT_EQ(calls[0].header("content-length"), "0");
            EXPECT_FALSE(calls[0].has("content-type"));
        }
        if (c.cleared) {
            EXPECT_EQ(k.stored(), State{}) << c.name;
            EXPECT_EQ(json::parse(r.body)["paired"], false) << c.name;
            EXPECT_NE(log.find("kiosk uzildi"), std::string::npos) << c.name;
        } else {
            // The refusal leaves the stored state as it was and tells the user where a box pairing
            // is removed.
            EXPECT_EQ(k.stored(), c.before) << c.name;
            EXPECT_EQ(message(r), "Kiosk Tesvo orqali ulangan — uni Qarmo → Sozlamalar → Tesvo'dan olib tashlang");
        }
    }
}

TEST(Unpair, UnreachableCloudStillUnpairs) {
    ClosedPort refusing;
    const std::string closed = refusing.url();
    KioskOptions o;
    o.initial = State{"tok", "i", "n", "O", "", false};
    Kiosk k(closed, o);
    auto r = k.call("POST", "/local/unpair");
    // With no cloud to reach, the page still gets a plain success, just as when the cloud answers
    // with an error.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(k.stored(), State{});
}

// A cloud that takes the unpair call and never answers holds the page for
// 15 s at most (the client's own limit is 30 s); the pairing goes anyway.
TEST(Unpair, StalledCloudIsGivenUpAfterFifteenSeconds) {
    FakeCloud cloud;
    Reply stall = Reply::json(200, "{}");
    // Longer than both the 15 s and the 30 s limit, so the time measured below shows which one
    // ended the wait.
    stall.delay = std::chrono::seconds(60);
    cloud.on("POST", "/api/v1/devices/unpair", stall);
    KioskOptions o;
    o.initial = State{"tok", "i", "n", "O", "", false};
    Kiosk k(cloud.url(), o);
    auto t0 = std::chrono::steady_clock::now();
    auto r = k.call("POST", "/local/unpair");
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(k.stored(), State{});
    // The lower bound shows the cloud was really waited for, with half a second of slack. The
    // upper one stays well under 30 s, so the client's own limit cannot pass for the shorter one.
    EXPECT_GE(took, std::chrono::milliseconds(14'500));
    EXPECT_LT(took, std::chrono::seconds(20));
    // Giving up must not lead to a second try, which would hold the page again.
    EXPECT_EQ(cloud.requests("POST", "/api/v1/devices/unpair").size(), 1u);
}
