// Pairing by code, through the box, and unpairing; the save both pairings share.
#include "kiosk/pairing.hpp"

#include <chrono>

#include "core/log.hpp"
#include "http/client.hpp"
#include "kiosk/cloudtext.hpp"

namespace ovrin::kiosk {

Pairing::Pairing(Store& store, const CloudClient& cloud, const std::optional<Tesvo>& box, std::string version,
                 const TestHooks& hooks)
    : store_(store),
      cloud_(cloud),
      box_(box),
      version_(std::move(version)),
      boxPairLimit_(hooks.boxPairLimit),
      onWait_(hooks.onPairingWait) {}

Result<> Pairing::savePair(bool viaBox, const PairResp& r) {
    return store_.set(r.DeviceToken, r.Device.ID, r.Device.Name, r.Organization.Name,
                      r.Organization.BranchName.value_or(""), viaBox);
}

Result<PairResp> Pairing::byCode(const json& code, const Context& ctx) {
    json body = {
        {"appVersion", version_},
        {"pairingCode", code},
        {"platform", "windows"},  // the cloud's device registry expects this value
    };
    // A stored token that cannot be sent counts as refused: it is forgotten,
    // as the relay forgets a refused one, rather than failing the pairing
    // that is to replace it.
    if (State st = store_.get(); !http::validHeaderValue(st.DeviceToken)) (void)store_.clearIfToken(st.DeviceToken);
    PairResp resp;
    auto called = cloud_.cloudJSON(ctx, "POST", "/api/v1/devices/pair", "", &body, &resp);
    if (!called) return std::unexpected(called.error());
    // Saved, a token that cannot be sent back would fail every later call.
    if (!http::validHeaderValue(resp.DeviceToken))
        return fail(ErrorKind::invalid, unreadableReply("deviceToken yaroqsiz"));

    if (auto saved = savePair(false, resp); !saved) {
        Error why = std::move(saved.error());  // the store's own kind
        why.message = "Saqlab bo'lmadi: " + why.message;
        return std::unexpected(std::move(why));
    }
    logf("kod bilan ulandi: {} · {} ({})", resp.Organization.Name, resp.Device.Name, resp.Device.ID);
    return resp;
}

Result<> Pairing::unpair(const Context& ctx) {
    State st = store_.get();
    if (boxPairing(st))
        return fail(ErrorKind::refused,
                    "Kiosk Tesvo orqali ulangan — uni Qarmo → Sozlamalar → Tesvo'dan olib tashlang");
    if (!st.DeviceToken.empty()) {
        // Best effort: the kiosk forgets its pairing whatever the cloud says.
        (void)cloud_.cloudJSON(ctx.withTimeout(std::chrono::seconds(15)), "POST", "/api/v1/devices/unpair", "", nullptr,
                               nullptr);
    }
    (void)store_.set(State{});
    logLine("kiosk uzildi");
    return {};
}

bool Pairing::tesvoPair(const Context& ctx) {
    if (!box_) return false;
    {
        MutexLock lk(pairMu);
        if (pairBusy) return false;
        pairBusy = true;
    }

    Context c = ctx.withTimeout(boxPairLimit_);
    Result<> run;
    try {
        run = [&]() -> Result<> {
            auto token = box_->Token(c);
            if (!token) return std::unexpected(token.error());
            PairResp resp;
            json empty = json::object();
            if (auto r = cloud_.cloudJSON(c, "POST", "/api/v1/devices/tesvo-pair", "Bearer " + *token, &empty, &resp);
                !r)
                return r;
            if (resp.DeviceToken.empty() || !http::validHeaderValue(resp.DeviceToken))
                return fail(ErrorKind::invalid, "Ovrin servisi token bermadi");
            return savePair(true, resp);
        }();
    } catch (const std::exception& e) {
        // pairBusy must never stay set.
        run = fail(e.what());
    }

    {
        MutexLock lk(pairMu);
        pairBusy = false;
        pairErr = run ? std::string() : run.error().message;
    }
    pairIdle.notify_all();
    if (!run) {
        logf("Tesvo orqali ulanmadi: {}", run.error().message);
        return false;
    }
    State st = store_.get();
    logf("Tesvo orqali ulandi: {} · {} ({})", st.OrgName, st.BranchName, st.DeviceID);
    return true;
}

void Pairing::waitForPairing(const Context& ctx) const {
    if (onWait_) {
        bool busy = false;
        {
            MutexLock lk(pairMu);
            busy = pairBusy;
        }
        // Outside the lock: the hook may take its time, and the pairing it
        // holds up must be able to finish by itself.
        if (busy) onWait_();
    }
    MutexLock lk(pairMu);
    // In short steps, so a page that leaves is noticed.
    while (pairBusy && !ctx.done()) pairIdle.wait_for(pairMu, std::chrono::milliseconds(50));
}

Pairing::Flags Pairing::flags() const {
    MutexLock lk(pairMu);
    return {pairErr, pairBusy};
}

}  // namespace ovrin::kiosk
