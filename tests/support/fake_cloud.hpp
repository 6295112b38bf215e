#pragma once
// A scriptable stand-in for the cloud service (and the box, and a proxy) on a
// loopback port: replies per method and path, and a record of every request.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/listener.hpp"
#include "kiosk/server.hpp"
#include "support/state_print.hpp"

namespace ovrin::testing {

struct Seen {
    std::string method;
    std::string target;  // as received (absolute form through a proxy)
    std::string path;    // still percent-encoded
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    bool has(const std::string& name) const;
    std::string header(const std::string& name) const;  // empty when absent
};

struct Reply {
    unsigned status = 200;
    std::string reason;  // empty: the standard phrase
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // before answering; ends early when the client goes away
    bool gzip = false;                   // send the body gzip-encoded

    static Reply json(unsigned status, std::string body);
};

class FakeCloud {
public:
    using Script = std::function<Reply(const Seen&)>;

    FakeCloud();
    ~FakeCloud();

    std::string url() const;  // "http://127.0.0.1:PORT"
    unsigned short port() const;

    // Exact method and path ("*" as method matches any); later rules win.
    void on(std::string method, std::string path, Script s);
    void on(std::string method, std::string path, Reply r);

    std::vector<Seen> requests() const;
    std::vector<Seen> requests(const std::string& method, const std::string& path) const;
    void clear();
    // Requests whose client went away while their reply was held back.
    int abandoned() const { return abandoned_.load(); }
    std::size_t openConnections() const;
    // TCP connections accepted so far: fewer than requests means reuse.
    std::size_t acceptedConnections() const;

private:
    struct Rule {
        std::string method, path;
        Script script;
    };
    http::Response handle(http::Request& req);

    mutable std::mutex mu_;
    std::vector<Rule> rules_;
    std::vector<Seen> seen_;
    std::atomic<int> abandoned_{0};
    std::unique_ptr<http::Listener> listener_;
};

// A server that answers every connection with the same raw bytes and then
// closes it: for replies no well-behaved server sends. With `holdOpen` it
// waits that long (or until the client leaves) before closing.
class RawServer {
public:
    explicit RawServer(std::string reply, std::chrono::milliseconds holdOpen = {});
    ~RawServer();
    std::string url() const;
    // Reply bytes the client's side took before it went away.
    std::size_t sent() const { return sent_.load(); }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
    std::string reply_;
    std::chrono::milliseconds hold_;
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

// The bytes of `data` as a gzip member, and as a raw deflate stream (no
// zlib or gzip wrapper, as some servers send "deflate").
std::string gzipped(const std::string& data);
std::string rawDeflated(const std::string& data);

// One HTTP/1.1 exchange over a fresh connection, for driving the service as
// the page would. `headers` are extra lines "Name: value".
struct RawReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};
RawReply rawRequest(unsigned short port, const std::string& method, const std::string& target,
                    const std::string& body = {}, const std::vector<std::string>& headers = {});

// A kiosk service on a loopback port with its own temporary data folder,
// started through Server::New and Start like the launcher does; destroyed
// with everything it runs (requests, the companion task) before its folder.
struct KioskOptions {
    std::optional<kiosk::Tesvo> box;
    kiosk::State initial;  // stored before Start when it has a token
    std::chrono::milliseconds clientLimit{30'000};
    std::chrono::milliseconds healthInterval{3'600'000};
    std::chrono::milliseconds boxPairLimit{40'000};
    // Called when a refused request starts waiting for another's box pairing.
    std::function<void()> onPairingWait;
};

class Kiosk {
public:
    explicit Kiosk(const std::string& cloud, KioskOptions opts = {});
    ~Kiosk();
    kiosk::Server& srv() { return *srv_; }
    kiosk::State stored() { return srv_->store().get(); }
    unsigned short port() const { return port_; }
    const std::string& dir() const { return dir_; }
    RawReply call(const std::string& method, const std::string& target, const std::string& body = {},
                  const std::vector<std::string>& headers = {}) const {
        return rawRequest(port_, method, target, body, headers);
    }
    // GET /local/state, decoded.
    nlohmann::json localState() const;

private:
    std::string dir_;
    std::unique_ptr<kiosk::Server> srv_;
    unsigned short port_ = 0;
};

// A box record pointing at `fake` + "/box".
kiosk::Tesvo boxAt(const FakeCloud& fake, std::string secret = "box-secret");

}  // namespace ovrin::testing
