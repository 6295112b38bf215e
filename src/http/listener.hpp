#pragma once
// The HTTP/1.1 listener: accepts connections on a TCP address and runs a
// handler for each request, one thread per connection, so a handler may
// block (on the cloud, say) without holding up other requests. Every socket
// operation has a deadline, and the number of open connections is capped,
// so a slow or hostile local client cannot pin the service. Sockets go
// through os/sockets.hpp only.
// Thread rules: configure (onQuiet, onFailure) before serve; the handler
// runs on many connection threads at once; stop and the destructor wait for
// every one of them and must not be called from the handler.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "http/message.hpp"

namespace ovrin::http {

struct Limits {
    std::size_t headerBytes = 16 * 1024;
    // Bytes of request body kept for the handler (the relay's cap).
    std::size_t bodyKeep = 1024 * 1024;
    // Extra body bytes read and dropped so the connection can be reused;
    // past this the connection is closed after the reply.
    std::size_t bodyDrain = 4 * 1024 * 1024;
    std::size_t maxConnections = 256;
    std::chrono::milliseconds headerTimeout{10'000};
    std::chrono::milliseconds bodyTimeout{30'000};
    std::chrono::milliseconds idleTimeout{60'000};
    std::chrono::milliseconds writeTimeout{30'000};
};

class Listener {
public:
    // Listens on host:port ("127.0.0.1:0" picks a free port).
    static Result<std::unique_ptr<Listener>> listen(const std::string& hostPort, Limits limits = {});
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // host:port actually bound, e.g. "127.0.0.1:43127".
    std::string address() const;
    unsigned short port() const;

    // Called (on a connection's thread) when the last open connection has
    // closed, at most once every few seconds. Set before serve().
    void onQuiet(std::function<void()> f);

    // Gives the reply to a request whose handler threw, from what it threw;
    // without it such a request gets a plain-text 500. Set before serve().
    using FailureReply = std::function<Response(const Request&, std::string_view what)>;
    void onFailure(FailureReply f);

    // Starts the accept thread; each connection gets a thread of its own.
    // `onError` is called once if accepting fails for good, and for each
    // connection closed unanswered because no thread could be made for it.
    void serve(Handler handler, std::function<void(const std::string&)> onError = {});
    // Stops accepting, ends the open connections (a handler waiting on the
    // network sees its client gone) and waits until every connection thread
    // has finished; the destructor does the same. Not from a handler.
    void stop();

    std::size_t openConnections() const;
    // Connections accepted since serve(), for tests of connection reuse.
    std::size_t acceptedConnections() const;

    struct Impl;

private:
    explicit Listener(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace ovrin::http
