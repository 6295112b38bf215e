#include "kiosk/server.hpp"

#include "core/log.hpp"

namespace ovrin::kiosk {

Server::Server(Options opts)
    : tesvo_(std::move(opts.Tesvo)),
      version_(std::move(opts.Version)),
      Listen(std::move(opts.Listen)),
      onQuiet_(std::move(opts.OnQuiet)),
      store_(Store::openStore(opts.DataDir)),
      cloud_(std::move(opts.Cloud), store_, opts.Test),
      pairing_(store_, cloud_, tesvo_, version_, opts.Test),
      link_(tesvo_, store_, cloud_, pairing_, opts.Test),
      print_(std::move(opts.Printer), opts.Test),
      routes_(RouteTable::Parts{store_, cloud_, pairing_, std::move(opts.UI), version_, tesvo_.has_value(), &print_}) {}

std::unique_ptr<Server> Server::New(Options opts) { return std::unique_ptr<Server>(new Server(std::move(opts))); }

Server::~Server() {
    // Requests in flight are cancelled and waited for before the parts they
    // use go; then the companion task.
    if (listener_) listener_->stop();
    link_.stop();
}

Result<std::string> Server::Start() {
    auto l = http::Listener::listen(Listen.empty() ? "127.0.0.1:0" : Listen);
    if (!l) return std::unexpected(l.error());
    listener_ = std::move(*l);
    port_ = listener_->port();
    routes_.setPort(port_);
    if (onQuiet_) listener_->onQuiet(onQuiet_);
    listener_->onFailure(
        [this](const http::Request& req, std::string_view what) { return routes_.handlerFailed(req, what); });
    listener_->serve(Routes(), [](const std::string& err) { logf("lokal server: {}", err); });
    if (!tesvo_ && store_.get().Tesvo) logLine("Tesvo yo'q: Tesvo orqali ulanish kod bilan ulanish kabi ishlatiladi");
    link_.start();
    return "http://" + listener_->address();
}

http::Handler Server::Routes() {
    return [this](http::Request& req) { return routes_.handle(req); };
}

}  // namespace ovrin::kiosk
