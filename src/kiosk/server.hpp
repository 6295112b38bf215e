#pragma once
// The local kiosk service: page files, local routes and the cloud relay on a
// loopback port. A small composition: it owns the state store, the cloud
// client, pairing, the box link, the route table and the listener, and ends
// them in order when destroyed (requests first, then the companion task).
// Thread rules: configure (set*) before Start; Start once; setOnExit and the
// read accessors from any thread; destroy from a thread that is not serving.
#include <chrono>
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
#include "kiosk/tesvo.hpp"

namespace ovrin::kiosk {

class Server {
public:
    static std::unique_ptr<Server> New(std::string cloud, const std::string& dataDir, std::optional<Tesvo> tesvo,
                                       std::shared_ptr<const FileTree> ui, std::string version);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The cloud's base address, without trailing "/".
    const std::string& Cloud() const { return cloud_.base(); }
    const std::string& Version() const { return version_; }

    // host:port to listen on; empty means "127.0.0.1:0".
    void setListen(std::string hostPort) { Listen = std::move(hostPort); }
    // Called when no client is connected any more, after a request or a
    // burst of them (the launcher gives memory back then).
    void setOnQuiet(std::function<void()> f) { onQuiet_ = std::move(f); }
    // Pause between two health reports to the box; shortened only by tests.
    void setHealthInterval(std::chrono::milliseconds d) { link_.setInterval(d); }
    // Longest a pairing through the box may take; shortened only by tests.
    void setBoxPairLimit(std::chrono::milliseconds d) { pairing_.setBoxPairLimit(d); }
    // Told when a refused request starts waiting for another's pairing
    // through the box (see Pairing::setOnWait); only for tests.
    void setOnPairingWait(std::function<void()> f) { pairing_.setOnWait(std::move(f)); }
    // Replaces the cloud client (tests use a shorter limit).
    void setClient(std::unique_ptr<http::HttpClient> c) { cloud_.setClient(std::move(c)); }

    // The receipt printer, before Start; without one the print route says so.
    void setPrinter(std::unique_ptr<print::Printer> p) { print_.setPrinter(std::move(p)); }
    PrintRoute& printRoute() { return print_; }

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
    Server(std::string cloud, const std::string& dataDir, std::optional<Tesvo> tesvo,
           std::shared_ptr<const FileTree> ui, std::string version);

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
