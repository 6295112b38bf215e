// Pairing by code and unpairing, and the save both pairings share.
#include <chrono>

#include "core/log.hpp"
#include "kiosk/cloudtext.hpp"
#include "kiosk/server.hpp"

namespace ovrin::kiosk {

namespace {

constexpr std::size_t kPairBodyRead = 4096;

}  // namespace

Result<> Server::savePair(bool viaBox, const PairResp& r) {
    return store_->set(r.DeviceToken, r.Device.ID, r.Device.Name, r.Organization.Name,
                       r.Organization.BranchName.value_or(""), viaBox);
}

http::Response Server::pairCode(http::Request& req) {
    std::string_view text(req.body);
    if (text.size() > kPairBodyRead) text = text.substr(0, kPairBodyRead);
    auto value = firstJSONValue(text);
    const json* code = nullptr;
    if (value && value->is_object()) {
        auto it = value->find("code");
        if (it != value->end() && it->is_string()) code = &*it;
    }
    if (!code || blankText(code->get_ref<const std::string&>())) return jsonError(400, "Kodni kiriting");

    json body = {
        {"appVersion", Version},
        {"pairingCode", *code},
        {"platform", "windows"},  // the cloud's device registry expects this value
    };
    PairResp resp;
    auto called = cloudJSON(Context::cancellable(req.alive), "POST", "/api/v1/devices/pair", "", &body, &resp);
    if (!called) return jsonError(400, called.error().message);

    if (auto saved = savePair(false, resp); !saved) return jsonError(500, "Saqlab bo'lmadi: " + saved.error().message);
    logf("kod bilan ulandi: {} · {} ({})", resp.Organization.Name, resp.Device.Name, resp.Device.ID);
    return state(req);
}

http::Response Server::unpair(http::Request& req) {
    State st = store_->get();
    if (boxPairing(st))
        return jsonError(400, "Kiosk Tesvo orqali ulangan — uni Qarmo → Sozlamalar → Tesvo'dan olib tashlang");
    if (!st.DeviceToken.empty()) {
        // Best effort: the kiosk forgets its pairing whatever the cloud says.
        auto ctx = Context::cancellable(req.alive).withTimeout(std::chrono::seconds(15));
        (void)cloudJSON(ctx, "POST", "/api/v1/devices/unpair", "", nullptr, nullptr);
    }
    (void)store_->set(State{});
    logLine("kiosk uzildi");
    return state(req);
}

}  // namespace ovrin::kiosk
