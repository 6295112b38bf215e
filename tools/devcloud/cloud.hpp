#pragma once
// The stand-in back office and companion box: one handler for the HTTP
// layer, all state behind one mutex. The handler can be built and driven
// without a listener, which is how the tests use it.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/listener.hpp"
#include "menu.hpp"

namespace ovrin::devcloud {

using json = nlohmann::json;

struct Options {
    // Pairing codes in addition to the two fixed ones.
    std::vector<std::string> codes;
    std::string boxSecret = "dev-box-secret";
    int paidAfter = 2;
};

inline const std::vector<std::string> kFixedCodes = {"ABC123", "K10SK1"};

class Cloud {
public:
    explicit Cloud(Options options);

    // The devcloud's own address ("http://127.0.0.1:PORT"): picture addresses
    // in the menu and the organization point back to it.
    void setBase(std::string base);

    std::vector<std::string> codes() const;

    http::Response handle(http::Request& req);

    // Records, public for the files that make them.
    struct Device {
        std::string token, id, name, platform, appVersion;
        bool viaBox = false;
        bool revoked = false;
        std::int64_t pairedAt = 0;
    };
    struct Order {
        std::string id, deviceId, serviceType, comment, status;
        json items;
        long long total = 0;
        long long number = 0;  // given when paid
        std::int64_t createdAt = 0;
    };
    struct Payment {
        std::string id, orderId, provider, status, checkoutUrl;
        long long amount = 0;
        int polls = 0;
        std::int64_t createdAt = 0;
    };
    struct Fault {
        std::string method;  // empty: any
        std::string path;    // exact, or a prefix when it ends with "*"
        unsigned status = 500;
        std::string message;
        int times = 1;  // below 0: until reset
        int delayMs = 0;
        bool reset = false;
    };
    struct Config {
        std::vector<std::string> providers = {"PAYME", "CLICK", "UZUM"};
        int paidAfter = 2;
        std::string paymentOutcome = "PAID";
        bool noCheckoutUrl = false;
        std::vector<std::string> noCheckoutFor;  // providers that give no checkout address
        std::string boxToken;                    // fixed token the box hands out
        std::optional<std::pair<unsigned, std::string>> boxFail;
    };

private:
    using Response = http::Response;

    // Each handler below runs with mu_ held.
    Response api(http::Request& req, const std::vector<std::string>& seg);
    Response pair(http::Request& req);
    Response tesvoPair(http::Request& req);
    Response createOrder(const Device& dev, http::Request& req);
    Response createSession(const Device& dev);
    Response createPayment(http::Request& req);
    Response pollPayment(const std::string& id);
    Response cancelOrder(const std::string& id);
    json organizationJSON() const;
    json orderJSON(const Order& o) const;
    json paymentJSON(const Payment& p) const;
    json pairReply(const Device& dev) const;
    Device& newDevice(bool viaBox, std::string platform, std::string appVersion);
    Device* deviceFor(const http::Request& req);
    void markPaid(Order& o);
    std::string menuBody();

    Response box(http::Request& req, const std::string& path);
    Response admin(http::Request& req, const std::string& path);
    Response adminConfig(const json& body);
    Response adminFail(const json& body);
    Response adminRevoke(const json& body);
    Response adminState() const;
    void logRequest(const http::Request& req, const std::string& path);
    std::optional<Fault> takeFault(const http::Request& req, const std::string& path);
    void resetLocked();

    mutable std::mutex mu_;
    Options options_;
    std::string base_;
    Config config_;
    Menu menu_;
    std::string menuCache_;  // the serialised menu record, rebuilt when the menu or base changes
    json organization_;
    std::vector<Device> devices_;
    std::map<std::string, std::size_t> byToken_;
    std::vector<Order> orders_;
    std::vector<Payment> payments_;
    std::vector<std::string> boxTokens_;
    std::vector<Fault> faults_;
    std::deque<json> requests_;
    long long requestSeq_ = 0;  // numbers the logged requests, 1 upwards; never reset
    std::deque<json> health_;
    long long nextNumber_ = 101;
    int nextDevice_ = 1;
};

// ---- helpers shared by the handler files ----

// JSON reply, never cached; invalid UTF-8 in recorded texts is replaced, not thrown on.
http::Response jsonReply(unsigned status, const json& v);
// The JSON error body.
http::Response messageReply(unsigned status, std::string_view message);
// A reply no HTTP client accepts: the client fails as on a dropped connection.
http::Response brokenReply();
// The body as a JSON value; none when it is not JSON.
std::optional<json> parseBody(const http::Request& req);
// Unguessable identifier: `bytes` random bytes in hex.
std::string randomHex(std::size_t bytes);
std::int64_t nowMs();
std::string percentDecode(std::string_view s);

// A small generated SVG picture for `name` ("osh.svg"); none when not a picture name.
std::optional<std::string> pictureSVG(std::string_view name);

}  // namespace ovrin::devcloud
