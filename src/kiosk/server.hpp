#pragma once
// The local kiosk service: page files, local routes and the cloud relay on a
// loopback port.
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/context.hpp"
#include "core/result.hpp"
#include "http/server.hpp"
#include "kiosk/files.hpp"
#include "kiosk/httpclient.hpp"
#include "kiosk/store.hpp"

namespace ovrin::kiosk {

using json = nlohmann::json;

// The companion box, detected once at start-up from the environment.
struct Tesvo {
    std::string API;     // base URL, no trailing "/"
    std::string Secret;  // sent as "Bearer " + Secret
    std::string DataDir; // may be empty

    // The box's own client, separate from the cloud client.
    std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>();

    Result<std::string> Token(const Context& ctx) const;
    void Health(const Context& ctx, bool ok, const std::string& message) const;
};

// The cloud's reply to a pairing call.
struct PairResp {
    std::string DeviceToken;
    struct {
        std::string ID, Name;
    } Device;
    struct {
        std::string Name;
        std::optional<std::string> BranchName;  // none: no branch
    } Organization;
};

// One cloud exchange of the relay.
struct Forwarded {
    int status = 0;
    Headers headers;
    std::string body;
    std::string token;  // the device token the request carried, empty for none
};

class Server {
public:
    static std::unique_ptr<Server> New(std::string cloud, const std::string& dataDir, std::optional<Tesvo> tesvo,
                                       std::shared_ptr<const FileTree> ui, std::string version);
    ~Server();

    std::string Cloud;
    std::optional<kiosk::Tesvo> Tesvo;
    std::shared_ptr<const FileTree> UI;
    std::string Version;
    std::string Listen;  // host:port; empty means "127.0.0.1:0"
    // Pause between two health reports to the box; shortened only by tests.
    std::chrono::milliseconds healthInterval{std::chrono::seconds(30)};
    // Longest a pairing through the box may take, box and cloud calls
    // together; shortened only by tests.
    std::chrono::milliseconds boxPairLimit{std::chrono::seconds(40)};

    // Called when no client is connected any more, after a request or a
    // burst of them; set before Start (the launcher gives memory back then).
    std::function<void()> OnQuiet;

    // Set once by the kiosk window before the page loads; read by the exit route.
    void setOnExit(std::function<void()> f);
    std::function<void()> onExit() const;

    // Listens, starts serving and (under a box) the companion task; gives
    // the base URL "http://127.0.0.1:PORT".
    Result<std::string> Start();
    // The whole service: route table behind the loopback guard.
    http::Handler Routes();

    Store& store() { return *store_; }
    const HttpClient& client() const { return *client_; }
    // Replaces the cloud client before Start (tests use a shorter limit).
    void setClient(std::unique_ptr<HttpClient> c) { client_ = std::move(c); }
    // The port the service listens on, 0 before Start.
    unsigned short port() const { return port_; }

    // ---- handlers ----
    http::Response state(http::Request& req);
    http::Response qrPNG(http::Request& req);
    http::Response exitRoute(http::Request& req);
    http::Response files(http::Request& req);
    http::Response proxy(http::Request& req);
    http::Response pairCode(http::Request& req);
    http::Response unpair(http::Request& req);
    http::Response tesvoPairRoute(http::Request& req);

    // ---- cloud ----
    // method, path under /api/v1/, whole Authorization value or empty for the
    // stored device token, optional JSON body, optional output record.
    Result<> cloudJSON(const Context& ctx, std::string_view method, std::string_view path,
                       std::string_view authorization, const json* body, PairResp* out);
    Result<Forwarded> forward(const http::Request& req, const std::string& body, const Context& ctx);
    Result<> savePair(bool viaBox, const PairResp& r);
    // A stored pairing that a box renews on a 401 and only the box removes:
    // made through the box, and a box is present in this run. Without a box
    // a box pairing is handled like a code pairing.
    bool boxPairing(const State& st) const { return st.Tesvo && Tesvo.has_value(); }

    // The reply to a request whose handler threw: logged; a relayed request
    // gets the relay's 502, any other a 500.
    http::Response handlerFailed(const http::Request& req, std::string_view what);

    // ---- companion box ----
    bool tesvoPair(const Context& ctx);
    // Waits while a box pairing runs (until `ctx` ends); a request refused
    // during another request's pairing then tries the token it saved.
    void waitForPairing(const Context& ctx) const;
    [[noreturn]] void healthLoop();
    std::pair<bool, std::string> check();

    // pairErr / pairBusy, read together under pairMu.
    std::pair<std::string, bool> pairFlags() const;

    // The local state reply as a JSON value.
    json stateValue() const;

private:
    Server() = default;
    void companionTask();

    std::unique_ptr<Store> store_;
    std::unique_ptr<HttpClient> client_;
    std::unique_ptr<http::Listener> listener_;
    unsigned short port_ = 0;

    mutable std::mutex exitMu_;
    std::function<void()> onExit_;

    mutable std::mutex pairMu;
    mutable std::condition_variable pairIdle;  // notified when pairBusy falls
    std::string pairErr;
    bool pairBusy = false;

    friend struct ServerTestAccess;
};

// A JSON reply: no-store, compact, sorted keys, HTML-safe, one line break.
http::Response writeJSON(unsigned status, const json& value);
// {"message": text}
http::Response jsonError(unsigned status, std::string_view message);

}  // namespace ovrin::kiosk
