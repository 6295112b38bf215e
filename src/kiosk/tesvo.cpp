// The companion box: its token and health calls, pairing through it, and
// the companion task's health loop.
#include <chrono>
#include <thread>

#include "core/log.hpp"
#include "kiosk/cloudtext.hpp"
#include "kiosk/jsontext.hpp"
#include "kiosk/server.hpp"

namespace ovrin::kiosk {

namespace {

constexpr std::size_t kTokenReplyCap = 4 * 1024 * 1024;

}  // namespace

Result<std::string> Tesvo::Token(const Context& ctx) const {
    ClientRequest req;
    req.method = "POST";
    req.url = API + "/v1/token";
    req.body = std::string();
    req.headers.emplace_back("Authorization", "Bearer " + Secret);
    // One small JSON value is expected: read no more than a cloud JSON call
    // would, and stop as soon as the value is whole, whatever follows it.
    req.bodyCap = kTokenReplyCap;
    JSONValueEnd end;
    req.enough = [&end](std::string_view piece) { return end.feed(piece); };
    if (auto ok = HttpClient::validate(req); !ok) return std::unexpected(ok.error());

    auto reply = client->send(req, ctx);
    if (!reply) return fail("Tesvo javob bermadi: " + reply.error().message);

    std::string token, message;
    if (auto v = firstJSONValue(reply->body); v && v->is_object()) {
        if (auto it = v->find("token"); it != v->end() && it->is_string()) token = it->get<std::string>();
        if (auto it = v->find("message"); it != v->end() && it->is_string()) message = it->get<std::string>();
    }
    if (reply->status == 200 && !token.empty()) return token;
    return fail(fmt::format("Tesvo tokeni olinmadi: {} {}", reply->status, message));
}

void Tesvo::Health(const Context& ctx, bool ok, const std::string& message) const {
    ClientRequest req;
    req.method = "POST";
    req.url = API + "/v1/health";
    req.body = compactJSON(json{{"message", message}, {"ok", ok}});  // keys sorted: message, ok
    req.headers.emplace_back("Authorization", "Bearer " + Secret);
    req.headers.emplace_back("Content-Type", "application/json");
    req.skipBody = true;
    (void)client->send(req, ctx);
}

bool Server::tesvoPair(const Context& ctx) {
    if (!Tesvo) return false;
    {
        std::lock_guard lk(pairMu);
        if (pairBusy) return false;
        pairBusy = true;
    }

    Context c = ctx.withTimeout(boxPairLimit);
    Result<> run;
    try {
        run = [&]() -> Result<> {
            auto token = Tesvo->Token(c);
            if (!token) return std::unexpected(token.error());
            PairResp resp;
            json empty = json::object();
            if (auto r = cloudJSON(c, "POST", "/api/v1/devices/tesvo-pair", "Bearer " + *token, &empty, &resp); !r)
                return r;
            if (resp.DeviceToken.empty()) return fail("Ovrin servisi token bermadi");
            return savePair(true, resp);
        }();
    } catch (const std::exception& e) {
        // pairBusy must never stay set.
        run = fail(e.what());
    }

    {
        std::lock_guard lk(pairMu);
        pairBusy = false;
        pairErr = run ? std::string() : run.error().message;
    }
    pairIdle.notify_all();
    if (!run) {
        logf("Tesvo orqali ulanmadi: {}", run.error().message);
        return false;
    }
    State st = store_->get();
    logf("Tesvo orqali ulandi: {} · {} ({})", st.OrgName, st.BranchName, st.DeviceID);
    return true;
}

void Server::waitForPairing(const Context& ctx) const {
    std::unique_lock lk(pairMu);
    // In short steps, so a page that leaves is noticed.
    while (pairBusy && !ctx.done()) pairIdle.wait_for(lk, std::chrono::milliseconds(50));
}

void Server::healthLoop() {
    for (;;) {
        if (Tesvo) {
            auto [ok, message] = check();
            Tesvo->Health(Context{}.withTimeout(std::chrono::seconds(10)), ok, message);
        }
        std::this_thread::sleep_for(healthInterval);
    }
}

std::pair<bool, std::string> Server::check() {
    State st = store_->get();
    if (st.DeviceToken.empty()) {
        auto [err, busy] = pairFlags();
        if (err.empty()) return {false, "Ulanmoqda…"};
        return {false, "Ulanmagan: " + err};
    }
    Context c = Context{}.withTimeout(std::chrono::seconds(15));
    auto r = cloudJSON(c, "GET", "/api/v1/organization", "", nullptr, nullptr);
    if (!r) {
        // Pairs again only while the refused token is still the stored one.
        if (boxPairing(st) && r.error().cloudStatus == 401 && store_->get().DeviceToken == st.DeviceToken)
            tesvoPair(c);
        return {false, r.error().message};
    }
    std::string message = "Kiosk ishlayapti — " + st.OrgName;
    if (!st.BranchName.empty()) message += " · " + st.BranchName;
    return {true, message};
}

http::Response Server::tesvoPairRoute(http::Request& req) {
    tesvoPair(Context::cancellable(req.alive));
    return state(req);
}

}  // namespace ovrin::kiosk
