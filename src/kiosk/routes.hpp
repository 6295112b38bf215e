#pragma once
// The route table of the local service: the loopback guard, then the local
// routes (state, QR image, pairing, unpairing, box pairing, exit), the relay
// under /api/v1/ and the page files. Driven by the HTTP listener, or
// directly with a Request (no socket needed).
// Thread rules: the handler runs on many connection threads at once; the
// port is set before serving; the exit hook may be set at any time.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/thread_annotations.hpp"
#include "http/message.hpp"
#include "kiosk/cloud.hpp"
#include "kiosk/files.hpp"
#include "kiosk/pairing.hpp"
#include "kiosk/print_route.hpp"
#include "kiosk/relay.hpp"
#include "kiosk/reply.hpp"
#include "kiosk/store.hpp"

namespace ovrin::kiosk {

class RouteTable {
public:
    // What the routes serve from; every reference outlives the table.
    struct Parts {
        Store& store;
        const CloudClient& cloud;
        Pairing& pairing;
        std::shared_ptr<const FileTree> ui;
        std::string version;
        bool tesvo = false;  // a box is present in this run
        // The receipt printer's route.
        PrintRoute* print = nullptr;
    };
    explicit RouteTable(Parts parts);

    // One request, answered.
    http::Response handle(http::Request& req);
    // The reply to a request whose handler threw: logged; a relayed request
    // gets the relay's 502, any other a 500.
    http::Response handlerFailed(const http::Request& req, std::string_view what) const;

    // The port the page's origin names; set before serving.
    void setPort(unsigned short port) { port_ = port; }
    void setOnExit(std::function<void()> f);
    std::function<void()> onExit() const;

    // The local state reply as a JSON value.
    json stateValue() const;

private:
    http::Response state(http::Request& req);
    http::Response qrPNG(http::Request& req);
    http::Response exitRoute(http::Request& req);
    http::Response pairCode(http::Request& req);
    http::Response unpair(http::Request& req);
    http::Response tesvoPairRoute(http::Request& req);

    Parts p_;
    Relay relay_;
    unsigned short port_ = 0;
    mutable Mutex exitMu_;
    std::function<void()> onExit_ GUARDED_BY(exitMu_);
};

}  // namespace ovrin::kiosk
