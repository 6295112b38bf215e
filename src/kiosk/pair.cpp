// Placeholder until pairing by code lands.
#include "kiosk/server.hpp"

namespace ovrin::kiosk {

Result<> Server::savePair(bool viaBox, const PairResp& r) {
    return store_->set(r.DeviceToken, r.Device.ID, r.Device.Name, r.Organization.Name,
                       r.Organization.BranchName.value_or(""), viaBox);
}

http::Response Server::pairCode(http::Request&) { return jsonError(400, "Kodni kiriting"); }

http::Response Server::unpair(http::Request& req) { return state(req); }

}  // namespace ovrin::kiosk
