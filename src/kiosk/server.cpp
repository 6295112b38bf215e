#include "kiosk/server.hpp"

#include <chrono>
#include <thread>

#include "core/log.hpp"
#include "kiosk/jsontext.hpp"

namespace ovrin::kiosk {

namespace bhttp = boost::beast::http;

http::Response writeJSON(unsigned status, const json& value) {
    http::Response r(status);
    r.set(bhttp::field::content_type, "application/json; charset=utf-8");
    r.set(bhttp::field::cache_control, "no-store");
    r.body = compactJSON(value);
    r.body.push_back('\n');
    return r;
}

http::Response jsonError(unsigned status, std::string_view message) {
    return writeJSON(status, json{{"message", std::string(message)}});
}

std::unique_ptr<Server> Server::New(std::string cloud, const std::string& dataDir, std::optional<kiosk::Tesvo> tesvo,
                                    std::shared_ptr<const FileTree> ui, std::string version) {
    std::unique_ptr<Server> s(new Server());
    while (!cloud.empty() && cloud.back() == '/') cloud.pop_back();
    s->Cloud = std::move(cloud);
    s->Tesvo = std::move(tesvo);
    s->UI = std::move(ui);
    s->Version = std::move(version);
    s->store_ = std::make_unique<Store>(Store::openStore(dataDir));
    s->client_ = std::make_unique<HttpClient>(std::chrono::seconds(30));
    return s;
}

Server::~Server() {
    if (listener_) listener_->stop();
}

void Server::setOnExit(std::function<void()> f) {
    std::lock_guard lk(exitMu_);
    onExit_ = std::move(f);
}

std::function<void()> Server::onExit() const {
    std::lock_guard lk(exitMu_);
    return onExit_;
}

Result<std::string> Server::Start() {
    auto l = http::Listener::listen(Listen.empty() ? "127.0.0.1:0" : Listen);
    if (!l) return std::unexpected(l.error());
    listener_ = std::move(*l);
    port_ = listener_->port();
    if (OnQuiet) listener_->onQuiet(OnQuiet);
    listener_->onFailure([this](const http::Request& req, std::string_view what) { return handlerFailed(req, what); });
    listener_->serve(Routes(), [](const std::string& err) { logf("lokal server: {}", err); });
    if (!Tesvo && store_->get().Tesvo) logLine("Tesvo yo'q: Tesvo orqali ulanish kod bilan ulanish kabi ishlatiladi");
    if (Tesvo) std::thread([this] { companionTask(); }).detach();
    return "http://" + listener_->address();
}

void Server::companionTask() {
    if (store_->get().DeviceToken.empty()) tesvoPair(Context{});
    healthLoop();
}

std::pair<std::string, bool> Server::pairFlags() const {
    std::lock_guard lk(pairMu);
    return {pairErr, pairBusy};
}

json Server::stateValue() const {
    State st = store_->get();
    auto [err, busy] = pairFlags();  // taken after the store's lock is released
    return json{
        {"branchName", st.BranchName}, {"cloud", Cloud},    {"deviceName", st.DeviceName},
        {"orgName", st.OrgName},       {"pairError", err},  {"paired", !st.DeviceToken.empty()},
        {"pairing", busy},             {"tesvo", Tesvo.has_value()}, {"version", Version},
    };
}

http::Response Server::state(http::Request&) { return writeJSON(200, stateValue()); }

http::Response Server::exitRoute(http::Request&) {
    if (auto f = onExit()) {
        std::thread([f = std::move(f)] {
            // Lets the 204 reach the page before the window goes away.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            f();
        }).detach();
    }
    return http::Response(204);
}

}  // namespace ovrin::kiosk
