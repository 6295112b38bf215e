#pragma once
// The local kiosk service: page files, local routes and the cloud relay on a
// loopback port. A small composition: it owns the state store, the cloud
// client, pairing, the box link, the route table and the listener, and ends
// them in order when destroyed (requests first, then the companion task).
// Thread rules: Start once; setOnExit and the read accessors from any
// thread; destroy from a thread that is not serving.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/context.hpp"
#include "core/result.hpp"
#include "http/client.hpp"
#include "http/listener.hpp"
#include "kiosk/boxlink.hpp"
#include "kiosk/cloud.hpp"
#include "kiosk/files.hpp"
#include "kiosk/pairing.hpp"
#include "kiosk/routes.hpp"
#include "kiosk/store.hpp"
#include "kiosk/test_hooks.hpp"
#include "kiosk/tesvo.hpp"

namespace ovrin::kiosk {

class Server {
public:
    // What the service is built from. The first five are what the launcher
    // always gives; the rest may stay as they are.
    struct Options {
        std::string Cloud;                   // the cloud's base address; trailing "/" are removed
        std::string DataDir;                 // where kiosk.json lives
        std::optional<kiosk::Tesvo> Tesvo;   // the companion box, none without one
        std::shared_ptr<const FileTree> UI;  // the page files
        std::string Version;
        std::string Listen;  // host:port to listen on; empty means "127.0.0.1:0"
        // Called when no client is connected any more, after a request or a
        // burst of them (the launcher gives memory back then).
        std::function<void()> OnQuiet;
        // The receipt printer; without one the print route says so.
        std::unique_ptr<print::Printer> Printer;
        TestHooks Test;  // the launcher leaves these alone
    };

    static std::unique_ptr<Server> New(Options opts);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The cloud's base address, without trailing "/".
    const std::string& Cloud() const { return cloud_.base(); }
    const std::string& Version() const { return version_; }

    // Set once by the kiosk window before the page loads; read by the exit route.
    void setOnExit(std::function<void()> f) { routes_.setOnExit(std::move(f)); }
    std::function<void()> onExit() const { return routes_.onExit(); }

    // Listens, starts serving and (under a box) the companion task; gives
    // the base URL "http://127.0.0.1:PORT".
    Result<std::string> Start();
    // The whole service: route table behind the loopback guard.
    http::Handler Routes();

    Store& store() { return store_; }
    const http::HttpClient& client() const { return cloud_.client(); }
    // The port the service listens on, 0 before Start.
    unsigned short port() const { return port_; }

    // The service's own cloud call, and the relay's (see CloudClient).
    Result<> cloudJSON(const Context& ctx, std::string_view method, std::string_view path,
                       std::string_view authorization, const json* body, PairResp* out) {
        return cloud_.cloudJSON(ctx, method, path, authorization, body, out);
    }
    Result<Forwarded> forward(const http::Request& req, const std::string& body, const Context& ctx) {
        return cloud_.forward(req, body, ctx);
    }
    // One health check of the box link.
    BoxLink::Health check() { return link_.check(); }

private:
    explicit Server(Options opts);

    // Declared in the order they are built; the listener, then the
    // companion task, are stopped first by the destructor.
    std::optional<kiosk::Tesvo> tesvo_;
    std::string version_;
    std::string Listen;
    std::function<void()> onQuiet_;
    kiosk::Store store_;
    CloudClient cloud_;
    Pairing pairing_;
    BoxLink link_;
    PrintRoute print_;
    RouteTable routes_;
    std::unique_ptr<http::Listener> listener_;
    unsigned short port_ = 0;
};

}  // namespace ovrin::kiosk
