// The devcloud's handler driven directly, plus a few exchanges over a real
// socket where the wire matters (dropped replies, the start-up lines).
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cloud.hpp"
#include "http/client.hpp"

namespace {

using ovrin::devcloud::Cloud;
using ovrin::devcloud::json;
namespace bhttp = boost::beast::http;

// Nothing connects to this address: the fixture's tests hand requests to the handler in memory. It
// only has to be a recognisable prefix, so that a test can check a picture URL and cut the prefix
// off to get a request target.
const std::string kBase = "http://127.0.0.1:9";

// One answer in two forms. raw is the text as sent, for bodies such as SVG and for failure
// messages. body is its parsed form, or a discarded value if the text isn't JSON, for which
// is_array() and is_object() are both false.
struct Reply {
    unsigned status = 0;
    json body;
    std::string raw;
};

// gtest builds a new fixture for each TEST_F, so devices, orders, numbers and the log start afresh
// and tests can run in any order. api() and admin() both end in call(), which is where a request
// meets the handler.
class Devcloud : public ::testing::Test {
protected:
    // The options are given by position: one extra pairing code, the box secret, and the number of
    // status reads after which a payment settles. Tests below rely on all three, such as "s3cret"
    // in the box test and the 2 that a reset brings back.
    Devcloud() : cloud(ovrin::devcloud::Options{{"XYZ789"}, "s3cret", 2}) { cloud.setBase(kBase); }

    // Builds the request in memory, with just the headers given. Tests use it directly where a
    // device token must be absent, where a header is set by hand, or where the body must be sent
    // as exact text, broken JSON included.
    Reply call(std::string_view method, std::string_view target, std::string body = {},
               std::vector<std::pair<std::string, std::string>> headers = {}) {
        ovrin::http::Request req;
        req.head.method_string(method);
        req.head.target(target);
        for (auto& [k, v] : headers) req.head.set(k, v);
        req.body = std::move(body);
        // Admin paths answer 403 to a request that isn't marked as local, so without this line the
        // calls made through admin() would fail.
        req.remoteLoopback = true;
        auto res = cloud.handle(req);
        // The false turns off parse exceptions, so a picture or an empty body gives a discarded
        // value and the test can still look at status and raw.
        Reply r{res.head.result_int(), json::parse(res.body, nullptr, false), res.body};
        return r;
    }
    // Sends as a paired device: an explicit tok wins over the fixture's token. A null body becomes
    // an empty one, not the text "null".
    Reply api(std::string_view method, std::string_view target, const json& body = nullptr,
              const std::string& tok = "") {
        std::vector<std::pair<std::string, std::string>> h;
        // With both tokens empty the header is left out altogether, which is how a kiosk that has
        // not paired is played. Once token is set, passing "" no longer does that; it falls back
        // to token.
        if (!(tok.empty() ? token : tok).empty()) h.emplace_back("X-Device-Token", tok.empty() ? token : tok);
        return call(method, target, body.is_null() ? "" : body.dump(), h);
    }
    // The code goes out untouched, so callers can test spacing and case. The status check is an
    // EXPECT because gtest's ASSERT macros need a function that returns void. A code can be used
    // again: tests pair ABC123 more than once and get a separate device each time.
    std::string pairDevice(const std::string& code = "ABC123") {
        auto r = call("POST", "/api/v1/devices/pair",
                      json{{"appVersion", "1.2.3"}, {"pairingCode", code}, {"platform", "windows"}}.dump());
        EXPECT_EQ(r.status, 200u) << r.raw;
        return r.body.value("deviceToken", "");
    }
    Reply admin(std::string_view method, std::string_view path, const json& body = nullptr) {
        return call(method, path, body.is_null() ? "" : body.dump());
    }
    // The explicit json(...) turns the vector into an array whatever its length, so order({})
    // sends "items": [] and not null or an object.
    static json order(std::vector<json> lines) {
        return {{"serviceType", "DINE_IN"}, {"comment", ""}, {"items", json(std::move(lines))}};
    }
    // Without mods the line still carries "modifiers": []. The quantity is an int here, so the
    // case with 1.5 portions has to write its line by hand.
    static json line(const std::string& id, int qty, std::vector<json> mods = {}) {
        return {{"menuItemId", id}, {"quantity", qty}, {"modifiers", json(std::move(mods))}};
    }
    static json mod(const std::string& id, int qty) { return {{"modifierId", id}, {"quantity", qty}}; }

    Cloud cloud;
    // Empty until a test stores a pairing result here; from then on api() sends it by default.
    std::string token;
};

TEST_F(Devcloud, PairMenuOrderPaymentUntilPaidGivesNumber) {
    // Codes are taken as staff type them; an extra code from the command line works too.
    token = pairDevice("  abc123 ");
    ASSERT_EQ(token.size(), 64u);
    // The second device gets its own token and does not push out the first, which the rest of this
    // test goes on using.
    EXPECT_NE(pairDevice("XYZ789"), token);

    auto org = api("GET", "/api/v1/organization");
    ASSERT_EQ(org.status, 200u);
    EXPECT_FALSE(org.body["name"].get<std::string>().empty());
    EXPECT_FALSE(org.body["branch"]["name"].get<std::string>().empty());
    EXPECT_TRUE(org.body["logoUrl"].get<std::string>().starts_with(kBase + "/img/"));

    auto menu = api("GET", "/api/v1/menu");
    ASSERT_EQ(menu.status, 200u);
    bool soldOut = false, imagesOnly = false;
    // The items are read through a const reference, where [] can't add a missing key, so each item
    // of the built-in menu must have "available", "imageUrl" and "images".
    for (const auto& it : menu.body["items"]) {
        soldOut |= it["available"] == false;
        // An item with pictures in "images" but an empty "imageUrl". The built-in menu must keep
        // at least one of these, and one sold-out item, so that a kiosk run against it meets both
        // shapes.
        imagesOnly |= it["imageUrl"] == "" && !it["images"].empty();
        if (!it["imageUrl"].get<std::string>().empty()) {
            // Every picture stays on the devcloud and is served by it.
            std::string url = it["imageUrl"];
            ASSERT_TRUE(url.starts_with(kBase + "/img/")) << url;
            // Cutting off the base leaves "/img/…". The request goes through call(), with no
            // token, so pictures must be served to a client that sends none.
            auto pic = call("GET", url.substr(kBase.size()));
            EXPECT_EQ(pic.status, 200u);
            EXPECT_TRUE(pic.raw.starts_with("<svg")) << url;
        }
    }
    EXPECT_TRUE(soldOut);
    EXPECT_TRUE(imagesOnly);

    // Large lavash with two cheeses, twice: (32000 + 9000 + 2 × 4000) × 2.
    auto o = api("POST", "/api/v1/orders",
                 order({line("lavash-mol", 2, {mod("size-big", 1), mod("cheese", 2)}), line("somsa", 3)}));
    ASSERT_EQ(o.status, 201u) << o.raw;
    // Options count per portion: 32000 + 9000 + 8000 = 49000, twice is 98000. Three somsa at 9000
    // add 27000. The payment below must name the same sum, 125000.
    EXPECT_EQ(o.body["totalAmount"], 98000 + 27000);
    // An order has no number until it is paid; the key is absent, not null or 0.
    EXPECT_FALSE(o.body.contains("number"));
    std::string orderId = o.body["id"];

    auto s = api("POST", "/api/v1/sessions");
    ASSERT_EQ(s.status, 201u);
    EXPECT_EQ(s.body["enabledPaymentMethods"], json({"PAYME", "CLICK", "UZUM"}));

    auto p = api("POST", "/api/v1/payments", {{"orderId", orderId}, {"provider", "PAYME"}, {"amount", 125000}});
    ASSERT_EQ(p.status, 201u) << p.raw;
    EXPECT_EQ(p.body["status"], "PENDING");
    std::string checkout = p.body["checkoutUrl"];
    EXPECT_TRUE(checkout.starts_with("https://")) << checkout;
    EXPECT_GE(checkout.size(), 100u);  // about 120 bytes, like a real provider's
    EXPECT_LE(checkout.size(), 140u);

    std::string payPath = "/api/v1/payments/" + p.body["id"].get<std::string>();
    // Each read moves the payment on, so these three lines depend on their count and order. With a
    // setting of 2 the first read still says PENDING, the second turns it PAID, and the third
    // shows that it stays there. An extra read added before them would break the first check.
    EXPECT_EQ(api("GET", payPath).body["status"], "PENDING");
    EXPECT_EQ(api("GET", payPath).body["status"], "PAID");
    EXPECT_EQ(api("GET", payPath).body["status"], "PAID");

    auto paid = api("GET", "/api/v1/orders/" + orderId);
    EXPECT_EQ(paid.body["status"], "PAID");
    // The read that settled the payment also marked the order as paid and gave it a number.
    // Numbering starts at 101 in a new Cloud.
    EXPECT_EQ(paid.body["number"], 101);
    // 409 and not 404: the order exists, but its state no longer allows a cancel.
    EXPECT_EQ(api("POST", "/api/v1/orders/" + orderId + "/cancel").status, 409u);

    // With paidAfter 0 the payment is paid in its creation reply; numbers go on.
    ASSERT_EQ(admin("POST", "/_admin/config", {{"paidAfter", 0}}).status, 200u);
    auto o2 = api("POST", "/api/v1/orders", order({line("kola", 1)}));
    // The provider is matched without regard to case: "click" here, "CLICK" in the session's list.
    // One kola costs 9000.
    auto p2 = api("POST", "/api/v1/payments", {{"orderId", o2.body["id"]}, {"provider", "click"}, {"amount", 9000}});
    EXPECT_EQ(p2.body["status"], "PAID");
    EXPECT_EQ(api("GET", "/api/v1/orders/" + o2.body["id"].get<std::string>()).body["number"], 102);

    // The log shows what the kiosk sent, header names in lower case; admin calls are left out.
    auto log = admin("GET", "/_admin/requests");
    ASSERT_TRUE(log.body.is_array());
    EXPECT_EQ(log.body[0]["path"], "/api/v1/devices/pair");
    // The log keeps the body as the text that arrived, so it is parsed a second time here. The
    // spaces and small letters are still there although the pairing itself ignored them.
    EXPECT_EQ(json::parse(log.body[0]["body"].get<std::string>())["pairingCode"], "  abc123 ");
    bool sawToken = false;
    for (const auto& r : log.body) {
        EXPECT_FALSE(r["path"].get<std::string>().starts_with("/_admin"));
        // Pairing requests carry no token header, hence value() with a default instead of a plain
        // lookup.
        sawToken |= r["headers"].value("x-device-token", "") == token;
    }
    EXPECT_TRUE(sawToken);
}

TEST_F(Devcloud, RefusesBadPairingAndUnknownOrRevokedTokens) {
    auto bad = call("POST", "/api/v1/devices/pair", R"({"pairingCode":"NOPE42"})");
    EXPECT_EQ(bad.status, 400u);
    // Compared byte for byte: the marks in this text are ‘ and not the ASCII apostrophe, so
    // retyping it on a plain keyboard fails the test.
    EXPECT_EQ(bad.body["message"], "Kod noto‘g‘ri yoki eskirgan");

    EXPECT_EQ(api("GET", "/api/v1/menu").status, 401u);  // no token at all
    EXPECT_EQ(api("GET", "/api/v1/menu", nullptr, "deadbeef").status, 401u);

    token = pairDevice();
    std::string other = pairDevice("K10SK1");
    ASSERT_EQ(api("GET", "/api/v1/menu").status, 200u);

    ASSERT_EQ(admin("POST", "/_admin/revoke", {{"token", token}}).status, 200u);
    auto refused = api("GET", "/api/v1/menu");
    EXPECT_EQ(refused.status, 401u);
    EXPECT_FALSE(refused.body["message"].get<std::string>().empty());
    // Revoking one token leaves the other device paired.
    EXPECT_EQ(api("GET", "/api/v1/organization", nullptr, other).status, 200u);

    // Unpairing gives the token up; {} revokes every token.
    std::string third = pairDevice();
    EXPECT_EQ(api("POST", "/api/v1/devices/unpair", nullptr, third).status, 200u);
    EXPECT_EQ(api("GET", "/api/v1/menu", nullptr, third).status, 401u);
    // Three devices have paired by now. One was revoked and one unpaired, so just "other" is left
    // to revoke: 3 - 1 - 1 = 1. Tokens that are already dead aren't counted again.
    EXPECT_EQ(admin("POST", "/_admin/revoke", json::object()).body["revoked"], 1);
    EXPECT_EQ(api("GET", "/api/v1/menu", nullptr, other).status, 401u);

    auto state = admin("GET", "/_admin/state");
    // Revoked and unpaired devices stay in the state list, in pairing order, so index 0 is still
    // the first one.
    ASSERT_EQ(state.body["devices"].size(), 3u);
    EXPECT_EQ(state.body["devices"][0]["token"], token);
    EXPECT_EQ(state.body["devices"][0]["viaBox"], false);
}

TEST_F(Devcloud, OrderLinesAreCheckedAgainstTheMenu) {
    token = pairDevice();
    struct Case {
        const char* what;
        json body;
    };
    // Each row is meant to break one rule, so a lavash row about extras also picks a size. Amounts
    // of the same option are added up before the check: cheese 2 + 2 is refused just like cheese
    // 4. Across a group the sum counts: 3 + 2 + 1 = 6 is too many. When adding a row, keep the
    // rest of the order valid, or the 400 may come from another rule.
    const std::vector<Case> refused = {
        {"no items", order({})},
        {"unknown item", order({line("pizza", 1)})},
        {"sold out", order({line("shorva", 1)})},
        {"no portions", order({line("kola", 0)})},
        {"100 portions", order({line("kola", 100)})},
        {"fractional portions", order({json{{"menuItemId", "kola"}, {"quantity", 1.5}}})},
        {"required choice missing", order({line("burger-klassik", 1)})},
        {"two choices in a single-choice group",
         order({line("lavash-mol", 1, {mod("size-std", 1), mod("size-big", 1)})})},
        {"group minimum of two not met", order({line("burger-tovuq", 1, {mod("dip-bbq", 1)})})},
        {"option above its own limit", order({line("lavash-mol", 1, {mod("size-std", 1), mod("cheese", 4)})})},
        {"group above its limit",
         order({line("lavash-mol", 1, {mod("size-std", 1), mod("cheese", 3), mod("jalapeno", 2), mod("meat", 1)})})},
        {"same option twice adds up past its limit",
         order({line("lavash-mol", 1, {mod("size-std", 1), mod("cheese", 2), mod("cheese", 2)})})},
        {"options on an item without them", order({line("burger-dubl", 1, {mod("cheese", 1)})})},
        {"option of another item", order({line("kola", 1, {mod("size-big", 1)})})},
        {"unknown service", {{"serviceType", "DELIVERY"}, {"items", json::array({line("kola", 1)})}}},
        {"not an object", json::array()},
    };
    for (const auto& c : refused) {
        auto r = api("POST", "/api/v1/orders", c.body);
        EXPECT_EQ(r.status, 400u) << c.what;
        // The order of the && matters: [] with a key throws on an array or a string, and
        // get<std::string>() throws on anything but a string, so both checks come first.
        EXPECT_TRUE(r.body.is_object() && r.body["message"].is_string() &&
                    !r.body["message"].get<std::string>().empty())
            << c.what << ": " << r.raw;
    }
    // A refused order leaves nothing behind. This has to run before the accepted order below is
    // placed.
    EXPECT_TRUE(admin("GET", "/_admin/state").body["orders"].empty());

    // Accepted: a required group without options is never offered, so never
    // required; listed options of an item without them are ignored when none are sent;
    // two dips of one kind fill a group that needs two; free sauces have no total limit.
    auto ok = api(
        "POST", "/api/v1/orders",
        order({line("osh", 1, {mod("quail", 4)}), line("burger-dubl", 1), line("burger-tovuq", 1, {mod("dip-bbq", 2)}),
               line("lavash-tovuq", 1, {mod("size-std", 1), mod("ketchup", 1), mod("mayo", 1), mod("hot", 1)})}));
    ASSERT_EQ(ok.status, 201u) << ok.raw;
    // 54000 + 46000 + 31000 + 29000 = 160000. The two dips add nothing to the 31000, while the
    // lavash's options add 1000 between them.
    EXPECT_EQ(ok.body["totalAmount"], (42000 + 4 * 3000) + 46000 + 31000 + (28000 + 1000));
}

TEST_F(Devcloud, PaymentSettingsAndCancel) {
    token = pairDevice();
    // json::array() makes the single name a list for certain; braces around one value can be taken
    // as the value itself. With paidAfter 1 the first status read already gives the outcome, here
    // FAILED.
    ASSERT_EQ(admin("POST", "/_admin/config",
                    {{"providers", {"uzum", "payme", "VISA"}},
                     {"noCheckoutUrl", json::array({"payme"})},
                     {"paymentOutcome", "FAILED"},
                     {"paidAfter", 1}})
                  .status,
              200u);
    // The names come back as they were set, case and order included, though a payment may spell
    // them differently: "PAYME" below matches "payme".
    EXPECT_EQ(api("POST", "/api/v1/sessions").body["enabledPaymentMethods"], json({"uzum", "payme", "VISA"}));

    std::string id = api("POST", "/api/v1/orders", order({line("kola", 2)})).body["id"];
    // The amount is a json so that a test can also send it as text.
    auto pay = [&](const char* provider, json amount) {
        return api("POST", "/api/v1/payments", {{"orderId", id}, {"provider", provider}, {"amount", amount}});
    };
    EXPECT_EQ(pay("CLICK", 18000).status, 400u);  // not enabled
    EXPECT_EQ(pay("PAYME", 17000).status, 400u);  // not the order's total
    // The right digits, 2 × 9000, but in a string: the amount must be a JSON number.
    EXPECT_EQ(pay("PAYME", "18000").status, 400u);
    // A provider listed in noCheckoutUrl still gets its payment created, and the reply lacks the
    // key altogether.
    auto noUrl = pay("PAYME", 18000);
    ASSERT_EQ(noUrl.status, 201u);
    EXPECT_FALSE(noUrl.body.contains("checkoutUrl"));
    // The order takes a second payment while the first is still pending.
    auto uzum = pay("UZUM", 18000);
    ASSERT_TRUE(uzum.body.contains("checkoutUrl"));
    EXPECT_EQ(api("GET", "/api/v1/payments/" + uzum.body["id"].get<std::string>()).body["status"], "FAILED");
    // A failed payment gives the order no number and does not close it, since the next payment on
    // it is accepted.
    EXPECT_FALSE(api("GET", "/api/v1/orders/" + id).body.contains("number"));

    // Cancelling the order closes its open payments; a cancelled order takes no payment.
    ASSERT_EQ(admin("POST", "/_admin/config", {{"paymentOutcome", "PENDING"}}).status, 200u);
    // With the outcome PENDING, reading the status doesn't settle a payment. It is still open when
    // the cancel comes, so the CANCELLED below must come from the cancel.
    auto open = pay("UZUM", 18000);
    auto cancelled = api("POST", "/api/v1/orders/" + id + "/cancel");
    ASSERT_EQ(cancelled.status, 200u);
    EXPECT_EQ(cancelled.body["status"], "CANCELLED");
    EXPECT_EQ(api("GET", "/api/v1/payments/" + open.body["id"].get<std::string>()).body["status"], "CANCELLED");
    EXPECT_EQ(pay("UZUM", 18000).status, 409u);
    EXPECT_EQ(api("GET", "/api/v1/payments/pay_unknown").status, 404u);
    EXPECT_EQ(api("GET", "/api/v1/orders/ord_unknown").status, 404u);

    // A bad setting changes nothing, not even the settings before it.
    EXPECT_EQ(admin("POST", "/_admin/config", {{"paidAfter", 5}, {"paymentOutcome", "MAYBE"}}).status, 400u);
    EXPECT_EQ(admin("POST", "/_admin/config", {{"colour", "red"}}).status, 400u);
    // Still 1 from the start of the test. The refused body had a valid paidAfter of 5 ahead of the
    // bad outcome, so the settings must all be checked before one is stored.
    EXPECT_EQ(admin("GET", "/_admin/config").body["paidAfter"], 1);
}

TEST_F(Devcloud, InjectedFaultsMatchCountAndDelay) {
    token = pairDevice();
    // The method is given in small letters and still matches GET. "times" counts matching
    // requests: the first two menu reads get the 503, the third goes through.
    ASSERT_EQ(
        admin(
            "POST", "/_admin/fail",
            {{"method", "get"}, {"path", "/api/v1/menu"}, {"status", 503}, {"message", "Texnik ishlar"}, {"times", 2}})
            .status,
        200u);
    ASSERT_EQ(admin("POST", "/_admin/fail", {{"path", "/api/v1/orders/*"}, {"status", 500}}).status, 200u);

    for (int i = 0; i < 2; ++i) {
        auto r = api("GET", "/api/v1/menu");
        EXPECT_EQ(r.status, 503u);
        EXPECT_EQ(r.body["message"], "Texnik ishlar");
    }
    EXPECT_EQ(api("GET", "/api/v1/menu").status, 200u);

    // Prefix match: "/api/v1/orders/*" does not cover "/api/v1/orders".
    EXPECT_EQ(api("POST", "/api/v1/orders", order({line("kola", 1)})).status, 201u);
    // This fault was set without "times" and fires once: the first read gets the 500, the next
    // reaches the real handler and its 404. The POST above did not use it up.
    EXPECT_EQ(api("GET", "/api/v1/orders/x").status, 500u);
    EXPECT_EQ(api("GET", "/api/v1/orders/x").status, 404u);

    // A delay-only fault (status 0) answers normally, late.
    ASSERT_EQ(admin("POST", "/_admin/fail", {{"path", "/api/v1/organization"}, {"status", 0}, {"delayMs", 300}}).status,
              200u);
    // A steady clock, so a change of the system time can't upset the measurement. Only the lower
    // bound is checked, because a busy machine may take much longer than 300 ms.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(api("GET", "/api/v1/organization").status, 200u);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));

    // Faulted requests are still logged.
    int menus = 0;
    // The loop keeps the whole temporary Reply alive because body is a plain data member; a getter
    // returning a reference would leave it dangling. The sum is two faulted reads plus one normal
    // one.
    for (const auto& r : admin("GET", "/_admin/requests").body) menus += r["path"] == "/api/v1/menu";
    EXPECT_EQ(menus, 3);

    // In turn: no path, a path without its leading slash, zero times, a status that is out of
    // range, and a reset that isn't a boolean.
    for (const json& bad : {json{{"status", 500}}, json{{"path", "x"}}, json{{"path", "/a"}, {"times", 0}},
                            json{{"path", "/a"}, {"status", 42}}, json{{"path", "/a"}, {"reset", "yes"}}})
        EXPECT_EQ(admin("POST", "/_admin/fail", bad).status, 400u) << bad.dump();
}

// Nothing is paired here, so the calls are refused for want of a token, and they are logged all
// the same.
TEST_F(Devcloud, RequestLogReadsPieceByPieceAcrossAClear) {
    call("GET", "/api/v1/menu");
    call("GET", "/api/v1/organization");
    auto all = admin("GET", "/_admin/requests").body;
    ASSERT_EQ(all.size(), 2u);
    // The first number is read and not assumed to be 1; the checks below count from it.
    long long first = all[0]["seq"].get<long long>();
    EXPECT_EQ(all[1]["seq"].get<long long>(), first + 1);
    EXPECT_GT(all[0]["at"].get<long long>(), 0);

    // "since" leaves out the number it names: asking since the first entry returns the second one
    // only.
    auto after = admin("GET", "/_admin/requests?since=" + std::to_string(first)).body;
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["path"], "/api/v1/organization");

    // A clear does not number again from 1, so a reader's mark stays valid.
    admin("DELETE", "/_admin/requests");
    call("GET", "/api/v1/menu");
    auto next = admin("GET", "/_admin/requests?since=" + std::to_string(first + 1)).body;
    ASSERT_EQ(next.size(), 1u);
    // The admin calls in between used up no numbers, and the clear did not turn the counter back:
    // first and first + 1 are gone, and the next is first + 2.
    EXPECT_EQ(next[0]["seq"].get<long long>(), first + 2);

    // The whole value must be a number: "1x" is not read as 1, and an empty value is not the same
    // as leaving "since" out.
    for (std::string bad : {"x", "", "1x", "-"})
        EXPECT_EQ(admin("GET", "/_admin/requests?since=" + bad).status, 400u) << bad;
}

// Two credentials are at work. The secret fetches a box token and also signs health reports; the
// box token is what pairs a device.
TEST_F(Devcloud, BoxChecksItsSecretAndKeepsHealth) {
    auto bearer = [](std::string s) {
        return std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer " + s}};
    };
    EXPECT_EQ(call("POST", "/box/v1/token").status, 401u);
    EXPECT_EQ(call("POST", "/box/v1/token", "", bearer("dev-box-secret")).status, 401u);  // not this box's secret
    // A correct beginning of the secret is not enough.
    EXPECT_EQ(call("POST", "/box/v1/token", "", bearer("s3cre")).status, 401u);
    auto tok = call("POST", "/box/v1/token", "", bearer("s3cret"));
    ASSERT_EQ(tok.status, 200u);
    std::string boxToken = tok.body["token"];

    EXPECT_EQ(call("POST", "/api/v1/devices/tesvo-pair", "{}", bearer("guess")).status, 401u);
    auto paired = call("POST", "/api/v1/devices/tesvo-pair", "{}", bearer(boxToken));
    ASSERT_EQ(paired.status, 200u) << paired.raw;
    EXPECT_EQ(api("GET", "/api/v1/organization", nullptr, paired.body["deviceToken"]).status, 200u);
    // The device list tells devices paired through the box from those that typed a code, where
    // viaBox is false.
    EXPECT_EQ(admin("GET", "/_admin/state").body["devices"][0]["viaBox"], true);

    // Unlike a fault with "times", boxFail stays on until it is set to null, and it refuses even
    // the right secret.
    ASSERT_EQ(admin("POST", "/_admin/config", {{"boxFail", {{"status", 503}, {"message", "band"}}}}).status, 200u);
    auto refused = call("POST", "/box/v1/token", "", bearer("s3cret"));
    EXPECT_EQ(refused.status, 503u);
    EXPECT_EQ(refused.body["message"], "band");
    ASSERT_EQ(admin("POST", "/_admin/config", {{"boxFail", nullptr}, {"boxToken", "fixed-box-token"}}).status, 200u);
    EXPECT_EQ(call("POST", "/box/v1/token", "", bearer("s3cret")).body["token"], "fixed-box-token");

    EXPECT_EQ(call("POST", "/box/v1/health", R"({"message":"x","ok":true})").status, 401u);
    EXPECT_EQ(call("POST", "/box/v1/health", "not json", bearer("s3cret")).status, 400u);
    EXPECT_EQ(call("POST", "/box/v1/health", R"({"message":"Ulanmoqda…","ok":false})", bearer("s3cret")).status, 200u);
    auto health = admin("GET", "/_admin/health");
    // Of the three reports, the one without the secret and the one with a broken body left no
    // entry.
    ASSERT_EQ(health.body.size(), 1u);
    EXPECT_EQ(health.body[0]["ok"], false);
    EXPECT_EQ(health.body[0]["message"], "Ulanmoqda…");
    // The bound shows that the time is in milliseconds: the same moment in seconds would be a
    // thousand times smaller and fail.
    EXPECT_GT(health.body[0]["at"].get<long long>(), 1'600'000'000'000LL);
}

TEST_F(Devcloud, BadInputGetsJsonMessagesAndResetForgetsAll) {
    token = pairDevice();
    // Broken JSON and odd shapes everywhere a body is read.
    for (const char* path : {"/api/v1/devices/pair", "/api/v1/orders", "/api/v1/payments"})
        for (const char* body : {"", "{", "[1,2]", "\"x\"", "{\"items\":{}}"}) {
            // The token is valid, so a refusal is about the body and not a 401 for an unknown
            // device.
            auto r = call("POST", path, body, {{"X-Device-Token", token}});
            EXPECT_GE(r.status, 400u) << path << " " << body;
            EXPECT_LT(r.status, 500u) << path << " " << body;
            EXPECT_TRUE(r.body.is_object() && r.body.contains("message")) << path << " " << body << ": " << r.raw;
        }
    // A known path with the wrong method gives 405, an unknown path 404.
    EXPECT_EQ(api("GET", "/api/v1/orders").status, 405u);
    EXPECT_EQ(api("GET", "/api/v1/nothing").status, 404u);
    // The null becomes an empty body, which counts as a change of no settings; broken JSON, as in
    // the next line, is refused.
    EXPECT_EQ(admin("POST", "/_admin/config", nullptr).status, 200u);
    EXPECT_EQ(call("POST", "/_admin/config", "{oops").status, 400u);

    // Bytes that are not UTF-8 are logged and still come back as valid JSON.
    call("POST", "/api/v1/orders", std::string("{\"comment\":\"\xff\xfe\"}"), {{"X-Device-Token", token}});
    auto log = admin("GET", "/_admin/requests");
    ASSERT_EQ(log.status, 200u);
    // By default the JSON library throws when it has to write a string that isn't UTF-8, so one
    // such request could make the whole log unreadable if its bytes were passed on as they are.
    EXPECT_TRUE(log.body.is_array()) << log.raw.substr(0, 200);

    // Admin calls are for this computer only.
    ovrin::http::Request remote;
    remote.head.method(bhttp::verb::post);
    remote.head.target("/_admin/reset");
    EXPECT_EQ(cloud.handle(remote).head.result_int(), 403u);

    ASSERT_EQ(admin("POST", "/_admin/config", {{"menuItems", 500}, {"paidAfter", 7}}).status, 200u);
    EXPECT_EQ(api("GET", "/api/v1/menu").body["items"].size(), 500u);
    ASSERT_EQ(admin("POST", "/_admin/reset").status, 200u);
    EXPECT_TRUE(admin("GET", "/_admin/requests").body.empty());
    // The fixture still holds the old token string; it is the Cloud that no longer knows it. The
    // test has to pair again before it can read the menu.
    EXPECT_EQ(api("GET", "/api/v1/menu").status, 401u);  // devices forgotten
    token = pairDevice();
    EXPECT_LT(api("GET", "/api/v1/menu").body["items"].size(), 500u);
    // Back to the 2 given to the constructor, not to the 7 set above.
    EXPECT_EQ(admin("GET", "/_admin/config").body["paidAfter"], 2);
}

TEST_F(Devcloud, GivenMenuAndOrganizationAreServedAsGiven) {
    // Odd shapes on purpose: no sortOrder, an item without "available", a price-less option.
    json menu = json::parse(R"({"categories":[{"id":"c","name":"Hammasi"}],
        "items":[{"id":"a","name":"Non","price":3000,"categoryId":"c","available":true,"hasModifiers":true,
                  "modifierGroups":[{"id":"g","name":"Kunjut","options":[{"id":"o","name":"Ha"}]}]},
                 {"id":"b","name":"Qatiq","price":5000,"categoryId":"c"}]})");
    json org = {
        {"id", "org-9"}, {"name", "Yakka"}, {"logoUrl", ""}, {"brand", {{"logoUrl", "http://127.0.0.1:1/l.png"}}}};
    ASSERT_EQ(admin("POST", "/_admin/config", {{"menu", menu}, {"organization", org}}).status, 200u);

    auto paired = call("POST", "/api/v1/devices/pair", R"({"pairingCode":"K10SK1"})");
    EXPECT_EQ(paired.body["organization"]["name"], "Yakka");
    // [] on a json that isn't const adds a missing key as null, so this holds whether "branch" is
    // absent or null. It shows that no branch from the built-in organization was mixed in.
    EXPECT_TRUE(paired.body["organization"]["branch"].is_null());
    token = paired.body["deviceToken"];
    // The whole menu is compared, so a field that was filled in or dropped on the way would fail
    // here.
    EXPECT_EQ(api("GET", "/api/v1/menu").body, menu);
    EXPECT_EQ(api("GET", "/api/v1/organization").body, org);

    // 2 × 3000: an option without a price costs nothing.
    EXPECT_EQ(api("POST", "/api/v1/orders", order({line("a", 2, {mod("o", 1)})})).body["totalAmount"], 6000);
    EXPECT_EQ(api("POST", "/api/v1/orders", order({line("b", 1)})).status, 400u);  // not "available": true

    // A null organization brings the built-in one back, and menuItems 0 does the same for the
    // menu, replacing the one given above.
    ASSERT_EQ(admin("POST", "/_admin/config", {{"organization", nullptr}, {"menuItems", 0}}).status, 200u);
    EXPECT_EQ(api("GET", "/api/v1/organization").body["branch"]["name"], "Chilonzor filiali");
    EXPECT_GT(api("GET", "/api/v1/menu").body["items"].size(), 10u);
}

// ---- over a socket -------------------------------------------------------------------

TEST(DevcloudWire, ResetFaultFailsTheKiosksClientLikeADroppedConnection) {
    // Declared before the listener, so it is destroyed after it; the serving lambda holds a
    // reference to it.
    Cloud cloud(ovrin::devcloud::Options{});
    // Port 0 lets the system pick a free one, so test runs don't collide. The real port is known
    // only from address(), which is why setBase() follows this and comes before serving starts.
    auto listener = ovrin::http::Listener::listen("127.0.0.1:0");
    ASSERT_TRUE(listener.has_value());
    std::string base = "http://" + (*listener)->address();
    cloud.setBase(base);
    (*listener)->serve([&cloud](ovrin::http::Request& r) { return cloud.handle(r); });

    ovrin::http::HttpClient client(std::chrono::seconds(5));
    // The result has no value when no reply arrived, which is the case this test is about.
    auto send = [&](const std::string& method, const std::string& path, std::optional<std::string> body,
                    ovrin::http::Headers headers = {}) {
        ovrin::http::ClientRequest req;
        req.method = method;
        req.url = base + path;
        req.body = std::move(body);
        req.headers = std::move(headers);
        if (req.body) req.headers.emplace_back("Content-Type", "application/json");
        return client.send(req, ovrin::Context{});
    };
    // Pairing and arming the fault over the wire, as the kiosk and the browser tests do.
    auto paired =
        send("POST", "/api/v1/devices/pair", R"({"appVersion":"1","pairingCode":"ABC123","platform":"linux"})");
    ASSERT_TRUE(paired.has_value()) << paired.error().message;
    ASSERT_EQ(paired->status, 200) << paired->body;
    ovrin::http::Headers auth = {{"X-Device-Token", json::parse(paired->body)["deviceToken"].get<std::string>()}};
    auto armed = send("POST", "/_admin/fail", R"({"method":"GET","path":"/api/v1/organization","reset":true})");
    ASSERT_TRUE(armed.has_value());
    ASSERT_EQ(armed->status, 200) << armed->body;

    // The fault has no "times", so it is spent by this one request. A client that quietly tried
    // again would get the normal answer and fail this check; the next send shows that the server
    // is still up.
    EXPECT_FALSE(send("GET", "/api/v1/organization", std::nullopt, auth).has_value());
    auto after = send("GET", "/api/v1/organization", std::nullopt, auth);
    ASSERT_TRUE(after.has_value()) << after.error().message;
    EXPECT_EQ(after->status, 200);
    (*listener)->stop();
}

TEST(DevcloudWire, StartUpLinesNameAddressCodesAndBox) {
    // Handed over by CTest, so the compile line names no absolute path.
    const char* bin = std::getenv("DEVCLOUD_BIN");
    ASSERT_TRUE(bin && *bin) << "DEVCLOUD_BIN is not set: run this test through ctest, or set it to ovrin-devcloud";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output goes into the pipe, and the child closes the read end, which it
    // has no use for.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    // Both ways of writing an option are used, "--codes value" and "--box-secret=value". The list
    // must end with a null pointer.
    const char* argv[] = {bin, "--listen", "127.0.0.1:0", "--codes", "qwe123,RTY456", "--box-secret=b0x", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, bin, &fa, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // The parent's own write end is closed by now. If it were open, fgets would wait forever for a
    // child that died before printing three lines, instead of seeing the end of the output.
    FILE* out = ::fdopen(fds[0], "r");
    std::vector<std::string> lines;
    char buf[512];
    while (lines.size() < 3 && std::fgets(buf, sizeof buf, out)) lines.emplace_back(buf);
    std::fclose(out);

    std::string base;
    if (lines.size() == 3 && lines[0].starts_with("devcloud listening on http://127.0.0.1:")) {
        base = lines[0].substr(std::string("devcloud listening on ").size());
        // fgets keeps the line break, so it is taken off here before the address becomes part of a
        // URL.
        base.pop_back();
        // Built-in codes come first, then those from the command line, raised to capitals:
        // "qwe123" is listed as QWE123.
        EXPECT_EQ(lines[1], "pairing codes: ABC123 K10SK1 QWE123 RTY456\n");
        EXPECT_EQ(lines[2], "box: TESVO_API=" + base + "/box TESVO_APP_SECRET=b0x\n");
        ovrin::http::HttpClient client(std::chrono::seconds(5));
        ovrin::http::ClientRequest req;
        req.url = base + "/_admin/health";
        auto r = client.send(req, ovrin::Context{});
        ASSERT_TRUE(r.has_value());
        // Proof that the printed address is really served. A new process has had no health
        // reports, so the list is empty.
        EXPECT_EQ(r->body, "[]");
    } else {
        // This failure doesn't leave the test, so the child is still stopped and waited for below.
        ADD_FAILURE() << "unexpected start-up output: " << (lines.empty() ? "" : lines[0]);
    }
    ::kill(pid, SIGTERM);
    // If waitpid fails this stays -1, which doesn't count as a normal exit, so the check below
    // fails too.
    int status = -1;
    ::waitpid(pid, &status, 0);
    // The child must catch SIGTERM and end by itself with 0; being killed by the signal would make
    // WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
