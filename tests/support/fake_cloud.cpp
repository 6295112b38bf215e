/*
 * Runs loopback servers and a client for driving a kiosk service in tests. FakeCloud's handler
 * turns each request into a Seen record, picks a scripted reply by method and path, may hold it
 * back, then builds the response; one mutex guards the rules and the records, while the abandoned
 * count is atomic. RawServer works below HTTP, writing fixed bytes from its own thread. Kiosk
 * starts a real service on a temporary folder, and its calls go through rawRequest over TCP. A
 * fake must outlive whatever still sends requests to it.
 */
#include "support/fake_cloud.hpp"

#include "kiosk/files.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace ovrin::testing {

namespace bhttp = boost::beast::http;

namespace {
std::string lower(std::string s) {
    // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

// Only the argument is lowered here; the stored names were already lowered when the request was
// recorded.
bool Seen::has(const std::string& name) const {
    auto n = lower(name);
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return h.first == n; });
}

// The first match wins when a header is repeated. A header sent with an empty value looks the same
// as an absent one, so use has() to tell them apart.
std::string Seen::header(const std::string& name) const {
    auto n = lower(name);
    for (const auto& [k, v] : headers)
        if (k == n) return v;
    return {};
}

// The body goes out as given, without being parsed, so a test can also send broken JSON.
Reply Reply::json(unsigned status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
}

FakeCloud::FakeCloud() {
    // Port 0 lets the system pick a free port, so fakes can run side by side; url() and port()
    // report the one chosen.
    auto l = http::Listener::listen("127.0.0.1:0");
    if (!l) throw std::runtime_error(l.error().message);
    listener_ = std::move(*l);
    listener_->serve([this](http::Request& req) { return handle(req); });
}

// Waits for every request still being answered: none reaches a destroyed fake.
FakeCloud::~FakeCloud() { listener_->stop(); }

std::string FakeCloud::url() const { return "http://" + listener_->address(); }
unsigned short FakeCloud::port() const { return listener_->port(); }
std::size_t FakeCloud::openConnections() const { return listener_->openConnections(); }
std::size_t FakeCloud::acceptedConnections() const { return listener_->acceptedConnections(); }

void FakeCloud::on(std::string method, std::string path, Script s) {
    std::lock_guard lk(mu_);
    rules_.push_back({std::move(method), std::move(path), std::move(s)});
}

// Wraps the fixed reply in a script that returns a fresh copy per request. The lock is left to the
// other overload, as this mutex can't be taken twice by one thread.
void FakeCloud::on(std::string method, std::string path, Reply r) {
    on(std::move(method), std::move(path), [r](const Seen&) { return r; });
}

std::vector<Seen> FakeCloud::requests() const {
    std::lock_guard lk(mu_);
    return seen_;
}

// Filters a snapshot, so the lock is not held during the comparison. Both arguments match exactly:
// "*" is no wildcard here, unlike in on().
std::vector<Seen> FakeCloud::requests(const std::string& method, const std::string& path) const {
    std::vector<Seen> out;
    for (auto& s : requests())
        if (s.method == method && s.path == path) out.push_back(s);
    return out;
}

// Forgets the recorded requests only; the rules and the abandoned count stay.
void FakeCloud::clear() {
    std::lock_guard lk(mu_);
    seen_.clear();
}

http::Response FakeCloud::handle(http::Request& req) {
    Seen s;
    s.method = std::string(req.methodString());
    s.target = std::string(req.target());
    std::string_view t = s.target;
    if (auto scheme = t.find("://"); scheme != std::string_view::npos) {
        auto slash = t.find('/', scheme + 3);
        t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
    }
    auto q = t.find('?');
    s.path = std::string(t.substr(0, q));
    if (q != std::string_view::npos) s.query = std::string(t.substr(q + 1));
    for (const auto& f : req.head) s.headers.emplace_back(lower(std::string(f.name_string())), std::string(f.value()));
    s.body = req.body;

    // The script is copied under the lock but run outside it, so it may call on() or requests()
    // without deadlock, and a slow one doesn't hold up other requests.
    Script script;
    {
        std::lock_guard lk(mu_);
        // Recorded before the reply is made, so a test can see a request whose answer is still
        // being delayed.
        seen_.push_back(s);
        // Searched from the newest rule back, which lets a test override an earlier reply by
        // adding another.
        for (auto it = rules_.rbegin(); it != rules_.rend(); ++it)
            if ((it->method == "*" || it->method == s.method) && it->path == s.path) {
                script = it->script;
                break;
            }
    }
    Reply r = script ? script(s) : Reply::json(404, R"({"message":"topilmadi"})");

    auto until = std::chrono::steady_clock::now() + r.delay;
    // Checks the client about every 10 ms. With no delay the loop never runs, so such a request
    // can't count as abandoned.
    while (std::chrono::steady_clock::now() < until) {
        if (!req.alive()) {
            abandoned_.fetch_add(1);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    http::Response res(r.status);
    if (!r.reason.empty()) res.head.reason(r.reason);
    // insert keeps repeated names, such as several Set-Cookie lines, where set would replace the
    // earlier one.
    for (const auto& [k, v] : r.headers) res.head.insert(k, v);
    res.body = r.gzip ? gzipped(r.body) : r.body;
    if (r.gzip) res.set(bhttp::field::content_encoding, "gzip");
    return res;
}

RawServer::RawServer(std::string reply, std::chrono::milliseconds holdOpen)
    : reply_(std::move(reply)), hold_(holdOpen) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("raw server");
    port_ = ntohs(a.sin_port);
    // Started last, since the thread uses the socket and the reply. It serves one connection at a
    // time; others wait in the backlog.
    thread_ = std::thread([this] {
        for (;;) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            // Reads the request head, answers, closes.
            std::string in;
            char buf[4096];
            while (in.find("\r\n\r\n") == std::string::npos) {
                auto n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                in.append(buf, static_cast<std::size_t>(n));
            }
            // In pieces, so what the client took before leaving is known.
            for (std::size_t at = 0; at < reply_.size();) {
                // MSG_NOSIGNAL turns a departed client into an error return instead of a SIGPIPE
                // that would end the process. A 150,000-byte reply is offered in pieces of at most
                // 65,536 bytes.
                auto w =
                    ::send(c, reply_.data() + at, std::min<std::size_t>(64 * 1024, reply_.size() - at), MSG_NOSIGNAL);
                if (w <= 0) break;
                at += static_cast<std::size_t>(w);
                sent_.fetch_add(static_cast<std::size_t>(w));
            }
            if (hold_.count() > 0) {
                // A client's close also makes the socket readable, so it ends the wait early; so
                // do further request bytes.
                pollfd p{c, POLLIN, 0};
                ::poll(&p, 1, static_cast<int>(hold_.count()));
            }
            ::shutdown(c, SHUT_RDWR);
            ::close(c);
        }
    });
}

// On Linux the shutdown makes a blocked accept fail, which ends the thread's loop. The join also
// waits out a connection being served, including its hold time.
RawServer::~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
}

std::string RawServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

namespace {

std::string deflated(const std::string& data, int windowBits) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound makes room for the whole result, so a single Z_FINISH call must reach
    // Z_STREAM_END; anything else is an error.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

}  // namespace

// In zlib, 15 selects a 32 KiB window, adding 16 asks for the gzip wrapper, and a negative value
// drops every wrapper.
std::string gzipped(const std::string& data) { return deflated(data, 16 + 15); }
std::string rawDeflated(const std::string& data) { return deflated(data, -15); }

RawReply rawRequest(unsigned short port, const std::string& method, const std::string& target, const std::string& body,
                    const std::vector<std::string>& headers) {
    namespace net = boost::asio;
    net::io_context ioc;
    net::ip::tcp::socket sock(ioc);
    sock.connect({net::ip::make_address("127.0.0.1"), port});
    std::string req =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
    for (const auto& h : headers) req += h + "\r\n";
    // A POST with no body still sends "Content-Length: 0"; a GET with no body sends no length at
    // all.
    if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    net::write(sock, net::buffer(req));

    boost::beast::flat_buffer buf;
    bhttp::response_parser<bhttp::string_body> p;
    p.body_limit(std::numeric_limits<std::uint64_t>::max());  // boost::none is mishandled by Boost 1.74
    // A HEAD reply may announce a length but carries no body; without this the parser would wait
    // for those bytes.
    if (method == "HEAD") p.skip(true);
    bhttp::read(sock, buf, p);
    RawReply out;
    out.status = static_cast<int>(p.get().result_int());
    // Repeated headers collapse into one map entry, the last value winning.
    for (const auto& f : p.get()) out.headers[lower(std::string(f.name_string()))] = std::string(f.value());
    out.body = std::move(p.get().body());
    return out;
}

Kiosk::Kiosk(const std::string& cloud, KioskOptions opts) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ovrin-cloud-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the folder's real name is known only after this call.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    auto s = kiosk::Server::New({.Cloud = cloud,
                                 .DataDir = dir_,
                                 .Tesvo = std::move(opts.box),
                                 .UI = kiosk::embeddedFiles(),
                                 .Version = "1.0.0",
                                 .Test = {.cloudLimit = opts.clientLimit,
                                          .healthInterval = opts.healthInterval,
                                          .boxPairLimit = opts.boxPairLimit,
                                          .onPairingWait = std::move(opts.onPairingWait)}});
    // Saved before Start, so the service comes up already holding it. Without a token the other
    // fields of the initial state are ignored.
    if (!opts.initial.DeviceToken.empty() && !s->store().set(opts.initial)) throw std::runtime_error("store");
    auto base = s->Start();
    if (!base) throw std::runtime_error(base.error().message);
    port_ = s->port();
    srv_ = std::move(s);
}

// The service goes first, as it may still use the folder. The error code overload keeps a failed
// removal from throwing out of the destructor.
Kiosk::~Kiosk() {
    srv_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// The status is not checked; a body that isn't JSON throws from parse.
nlohmann::json Kiosk::localState() const {
    auto r = call("GET", "/local/state");
    return nlohmann::json::parse(r.body);
}

// Box calls reach the same fake as cloud calls, so their rules and records have paths starting
// with "/box".
kiosk::Tesvo boxAt(const FakeCloud& fake, std::string secret) {
    kiosk::Tesvo t;
    t.API = fake.url() + "/box";
    t.Secret = std::move(secret);
    return t;
}

}  // namespace ovrin::testing
