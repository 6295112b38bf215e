#pragma once
// The relay of the page's /api/v1/ requests to the cloud with the device
// token: a refused token pairs again through the box, or is forgotten under
// code pairing; only the reply's status, Content-Type and body come back.
// Thread rules: any number of requests at once, on their connection threads.
#include "http/message.hpp"
#include "kiosk/cloud.hpp"
#include "kiosk/pairing.hpp"
#include "kiosk/store.hpp"

namespace ovrin::kiosk {

class Relay {
public:
    // Every reference outlives the relay.
    Relay(Store& store, const CloudClient& cloud, Pairing& pairing) : store_(store), cloud_(cloud), pairing_(pairing) {}

    // One relayed request, answered (nosniff, never cached).
    http::Response proxy(http::Request& req) const;
    // The reply when no cloud reply can be given (the relay's own failure).
    static http::Response noReply();

private:
    http::Response relay(http::Request& req) const;  // proxy's work, before its common headers

    Store& store_;
    const CloudClient& cloud_;
    Pairing& pairing_;
};

}  // namespace ovrin::kiosk
