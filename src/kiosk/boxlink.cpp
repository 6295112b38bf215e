#include "kiosk/boxlink.hpp"

namespace ovrin::kiosk {

BoxLink::BoxLink(const std::optional<Tesvo>& box, const Store& store, const CloudClient& cloud, Pairing& pairing,
                 const TestHooks& hooks)
    : box_(box), store_(store), cloud_(cloud), pairing_(pairing), interval_(hooks.healthInterval) {}

void BoxLink::start() {
    if (!box_ || task_.joinable()) return;
    task_ = std::jthread([this](std::stop_token stop) { healthLoop(std::move(stop)); });
}

void BoxLink::stop() {
    if (!task_.joinable()) return;
    task_.request_stop();
    {
        // Under the lock, so the wake cannot fall between the loop's check
        // and its wait.
        MutexLock lk(sleepMu_);
    }
    wake_.notify_all();
    task_.join();
}

void BoxLink::healthLoop(std::stop_token stop) {
    // Every call of the task ends as soon as the link is stopped.
    const Context ctx = Context::cancellable([stop] { return !stop.stop_requested(); });
    if (store_.get().DeviceToken.empty()) pairing_.tesvoPair(ctx);
    while (!stop.stop_requested()) {
        auto [ok, message] = check(ctx);
        if (stop.stop_requested()) return;
        box_->Health(ctx.withTimeout(std::chrono::seconds(10)), ok, message);
        MutexLock lk(sleepMu_);
        wake_.wait_for(sleepMu_, stop, interval_, [] { return false; });
    }
}

BoxLink::Health BoxLink::check(const Context& ctx) {
    State st = store_.get();
    if (st.DeviceToken.empty()) {
        auto err = pairing_.flags().error;
        if (err.empty()) return {false, "Ulanmoqda…"};
        return {false, "Ulanmagan: " + err};
    }
    Context c = ctx.withTimeout(std::chrono::seconds(15));
    auto r = cloud_.cloudJSON(c, "GET", "/api/v1/organization", "", nullptr, nullptr);
    if (!r) {
        // Pairs again only while the refused token is still the stored one.
        if (pairing_.boxPairing(st) && r.error().remoteStatus == 401 && store_.get().DeviceToken == st.DeviceToken)
            pairing_.tesvoPair(c);
        return {false, r.error().message};
    }
    std::string message = "Kiosk ishlayapti — " + st.OrgName;
    if (!st.BranchName.empty()) message += " · " + st.BranchName;
    return {true, message};
}

}  // namespace ovrin::kiosk
