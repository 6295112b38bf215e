// The listener (see listener.hpp): the accept thread, one thread per
// connection, and the reading of each request up to its handler. Shared
// state is atomic or under runMu; a connection's own state stays on its thread.
#include "http/listener.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>

#include <array>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "core/thread_annotations.hpp"
#include "http/deadline_stream.hpp"
#include "os/sockets.hpp"

namespace ovrin::http {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using os::Socket;
using os::SocketFailure;

namespace {

bool isLoopback(const net::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6()).is_loopback();
    return a.is_loopback();
}

// A refusal written straight to the socket before any request was made of
// it (a header too large or unreadable); the connection closes after it.
void writeRefusal(DeadlineStream& s, std::chrono::milliseconds writeTimeout, unsigned status, std::string_view text) {
    s.deadline(Clock::now() + writeTimeout);
    s.writeAll({refusalText(status, text)});
}

std::string hostPortText(const tcp::endpoint& ep) {
    auto a = ep.address();
    if (a.is_v6()) return "[" + a.to_string() + "]:" + std::to_string(ep.port());
    return a.to_string() + ":" + std::to_string(ep.port());
}

}  // namespace

struct Listener::Impl : std::enable_shared_from_this<Listener::Impl> {
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    Limits limits;
    Handler handler;
    std::function<void(const std::string&)> onError;
    std::atomic<std::size_t> open{0};
    std::atomic<bool> stopping{false};
    std::function<void()> quiet;
    std::atomic<Clock::rep> lastQuiet{0};
    Listener::FailureReply failure;
    std::atomic<std::size_t> accepted{0};

    // Connection threads still running and their sockets, so stop() can end
    // them and wait for them.
    Mutex runMu;
    std::condition_variable_any runIdle;
    std::set<Socket> conns GUARDED_BY(runMu);
    std::size_t running GUARDED_BY(runMu) = 0;
    void connectionStarted(Socket fd);
    void connectionGone(Socket fd);  // before the socket is closed
    void threadDone();

    Response answer(Request& req);

    void connectionEnded();
    std::thread acceptThread;

    void acceptLoop();
    // The peer as each request reports it, worked out once per connection.
    struct Peer {
        std::string address;
        bool loopback = false;
    };
    void serveConnection(Socket fd, const net::ip::address& peer);
    bool handleOne(DeadlineStream& s, Socket fd, beast::flat_buffer& buf, std::string& bodyRoom, const Peer& peer,
                   bool first);
    void readSizedBody(DeadlineStream& s, beast::flat_buffer& buf, std::uint64_t length, Request& req, bool& keepAlive,
                       beast::error_code& ec);
    void readChunkedBody(DeadlineStream& s, beast::flat_buffer& buf, bhttp::request_parser<bhttp::buffer_body>& p,
                         Request& req, bool& keepAlive, beast::error_code& ec);
};

Listener::Listener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Listener::~Listener() { stop(); }

Result<std::unique_ptr<Listener>> Listener::listen(const std::string& hostPort, Limits limits) {
    auto colon = hostPort.rfind(':');
    if (colon == std::string::npos) return fail("listen tcp " + hostPort + ": missing port in address");
    std::string host = hostPort.substr(0, colon);
    std::string port = hostPort.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) host = "0.0.0.0";
    // The hosts file may give ::1 first for "localhost", and the page then
    // names an address the loopback guard refuses: the IPv4 loopback, which
    // the base URL and the guard agree on.
    if (beast::iequals(host, "localhost")) host = "127.0.0.1";
    if (port.empty()) port = "0";

    auto impl = std::make_shared<Impl>();
    impl->limits = limits;
    boost::system::error_code ec;
    tcp::resolver resolver(impl->ioc);
    auto results = resolver.resolve(host, port, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) return fail("listen tcp " + hostPort + ": " + (ec ? ec.message() : "no address"));
    tcp::endpoint ep = results.begin()->endpoint();
    impl->acceptor.open(ep.protocol(), ec);
    if (!ec) os::prepareListener(static_cast<os::Socket>(impl->acceptor.native_handle()));
    if (!ec) impl->acceptor.bind(ep, ec);
    if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen tcp " + hostPort + ": " + ec.message());
    return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

std::string Listener::address() const {
    boost::system::error_code ec;
    auto ep = impl_->acceptor.local_endpoint(ec);
    return hostPortText(ep);
}

unsigned short Listener::port() const {
    boost::system::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

std::size_t Listener::openConnections() const { return impl_->open.load(); }

std::size_t Listener::acceptedConnections() const { return impl_->accepted.load(); }

void Listener::onQuiet(std::function<void()> f) { impl_->quiet = std::move(f); }

void Listener::onFailure(FailureReply f) { impl_->failure = std::move(f); }

void Listener::serve(Handler handler, std::function<void(const std::string&)> onError) {
    impl_->handler = std::move(handler);
    impl_->onError = std::move(onError);
    impl_->acceptThread = std::thread([impl = impl_] { impl->acceptLoop(); });
}

void Listener::stop() {
    if (!impl_ || impl_->stopping.exchange(true)) return;
    // Wakes the blocking accept() so its thread can end.
    os::stopListening(static_cast<Socket>(impl_->acceptor.native_handle()));
    if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
    // Open connections end: a read sees the end of the stream and a handler
    // waiting on the network sees its client gone. Then every connection
    // thread has finished, so nothing calls the handler afterwards.
    MutexLock lk(impl_->runMu);
    for (Socket fd : impl_->conns) os::shutdownConnection(fd);
    while (impl_->running != 0) impl_->runIdle.wait(impl_->runMu);
}

void Listener::Impl::connectionStarted(Socket fd) {
    MutexLock lk(runMu);
    conns.insert(fd);
    ++running;
}

void Listener::Impl::connectionGone(Socket fd) {
    MutexLock lk(runMu);
    conns.erase(fd);
}

void Listener::Impl::threadDone() {
    MutexLock lk(runMu);
    if (--running == 0) runIdle.notify_all();
}

void Listener::Impl::acceptLoop() {
    auto lfd = static_cast<Socket>(acceptor.native_handle());
    while (!stopping.load()) {
        os::PeerAddress pa;
        Socket fd = os::acceptConnection(lfd, pa);
        if (fd == os::kNoSocket) {
            if (stopping.load()) return;
            auto err = os::lastSocketError();
            if (err.kind == SocketFailure::retry) continue;
            if (err.kind == SocketFailure::exhausted) {
                // Out of descriptors for now: back off instead of spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            if (onError) onError("accept: " + err.message());
            return;
        }
        net::ip::address peer;
        if (pa.v6) {
            net::ip::address_v6::bytes_type b;
            std::memcpy(b.data(), pa.bytes.data(), 16);
            peer = net::ip::address_v6(b, pa.scope);
        } else {
            net::ip::address_v4::bytes_type b;
            std::memcpy(b.data(), pa.bytes.data(), 4);
            peer = net::ip::address_v4(b);
        }
        if (open.load() >= limits.maxConnections) {
            // Made once: the accept thread writes it without waiting and moves on.
            static const std::string busy = refusalText(503, "busy");
            os::sendAndForget(fd, busy);
            os::closeSocket(fd);
            continue;
        }
        open.fetch_add(1);
        accepted.fetch_add(1);
        connectionStarted(fd);
        try {
            std::thread([self = shared_from_this(), fd, peer] {
                self->serveConnection(fd, peer);
                self->connectionGone(fd);
                os::closeSocket(fd);
                self->connectionEnded();
                self->threadDone();
            }).detach();
        } catch (const std::exception& e) {
            // No thread could be made: drop this connection, keep accepting.
            connectionGone(fd);
            os::closeSocket(fd);
            threadDone();
            open.fetch_sub(1);
            if (onError) onError(std::string("no thread for a connection: ") + e.what());
        }
    }
}

void Listener::Impl::connectionEnded() {
    if (open.fetch_sub(1) != 1 || !quiet) return;
    // A burst of clients ends with many connections closing in a row: one
    // call for the lot.
    constexpr auto kGap = std::chrono::seconds(5);
    auto now = Clock::now().time_since_epoch().count();
    auto last = lastQuiet.load();
    if (last != 0 && now - last < std::chrono::duration_cast<Clock::duration>(kGap).count()) return;
    if (lastQuiet.compare_exchange_strong(last, now)) quiet();
}

void Listener::Impl::serveConnection(Socket fd, const net::ip::address& peer) {
    DeadlineStream s(fd);
    beast::flat_buffer buf;
    // The memory of the last request's body, for the next one on this
    // connection. A fresh megabyte per request went back to the allocator,
    // which handed it back to the system, and was faulted in again page by
    // page as the next body arrived: half the relay's CPU per request at 64
    // connections of 1 MiB uploads. Kept, it costs at most one body's
    // memory per open connection.
    std::string bodyRoom;
    const Peer who{peer.to_string(), isLoopback(peer)};
    bool first = true;
    while (!stopping.load() && handleOne(s, fd, buf, bodyRoom, who, first)) {
        first = false;
        // A client on a kept-alive connection sends its next request after
        // reading the reply: wait for it instead of first trying a read that
        // comes back empty.
        if (buf.size() == 0) s.pollBeforeNextRead();
    }
}

// A body of announced length goes from the socket straight into the kept
// string: a 1 MiB upload is one allocation and no copy of ours. Bytes past
// the cap are read and dropped, up to the drain limit.
void Listener::Impl::readSizedBody(DeadlineStream& s, beast::flat_buffer& buf, std::uint64_t length, Request& req,
                                   bool& keepAlive, beast::error_code& ec) {
    BodySink sink{req, static_cast<std::size_t>(std::min<std::uint64_t>(length, limits.bodyKeep))};
    req.body.reserve(sink.keep);
    std::uint64_t left = length;
    auto account = [&](const char* data, std::size_t n) {
        sink.take(data, n);
        left -= n;
    };
    // Whatever arrived with the header (and no further than this body).
    std::size_t ahead = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left));
    account(static_cast<const char*>(buf.data().data()), ahead);
    buf.consume(ahead);

    std::array<char, 64 * 1024> chunk;
    while (left > 0) {
        if (sink.dropped > limits.bodyDrain) {
            keepAlive = false;  // stop reading; the reply closes the connection
            return;
        }
        std::size_t got = 0;
        if (std::size_t room = sink.room(); room > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, left));
            std::size_t old = req.body.size();
            req.body.resize_and_overwrite(old + want, [&](char* d, std::size_t) noexcept {
                got = s.read_some(net::buffer(d + old, want), ec);
                return old + got;
            });
            left -= got;
        } else {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), left));
            got = s.read_some(net::buffer(chunk.data(), want), ec);
            account(chunk.data(), got);
        }
        if (ec) {
            req.bodyError = true;
            keepAlive = false;
            return;
        }
    }
}

// Chunked bodies go through the parser, a chunk of decoded bytes at a time.
void Listener::Impl::readChunkedBody(DeadlineStream& s, beast::flat_buffer& buf,
                                     bhttp::request_parser<bhttp::buffer_body>& p, Request& req, bool& keepAlive,
                                     beast::error_code& ec) {
    std::array<char, 64 * 1024> chunk;
    // Beast sizes each socket read by the buffer's spare room, which after
    // the header is a few hundred bytes: a 1 MiB body took thousands of
    // reads. Room for a whole chunk per read; given back after the body.
    buf.reserve(chunk.size());
    BodySink sink{req, limits.bodyKeep};
    while (!p.is_done()) {
        p.get().body().data = chunk.data();
        p.get().body().size = chunk.size();
        bhttp::read(s, buf, p, ec);
        if (ec == bhttp::error::need_buffer) ec = {};
        sink.take(chunk.data(), chunk.size() - p.get().body().size);
        if (ec) {
            req.bodyError = true;
            keepAlive = false;
            return;
        }
        if (sink.dropped > limits.bodyDrain) {
            keepAlive = false;  // stop reading; the reply closes the connection
            return;
        }
    }
}

// The one barrier around the handler: whatever it throws ends this request
// with an error reply, never the process.
Response Listener::Impl::answer(Request& req) {
    std::string what;
    try {
        return handler(req);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    if (failure) {
        try {
            return failure(req, what);
        } catch (...) {
            // falls through to the plain reply
        }
    }
    return textReply(500, "internal server error");
}

// Reads one request, answers it; true when the connection may carry another.
bool Listener::Impl::handleOne(DeadlineStream& s, Socket fd, beast::flat_buffer& buf, std::string& bodyRoom,
                               const Peer& peer, bool first) {
    bhttp::request_parser<bhttp::buffer_body> p;
    p.header_limit(static_cast<std::uint32_t>(limits.headerBytes));
    p.body_limit(std::numeric_limits<std::uint64_t>::max());  // the body loop caps what is kept
    beast::error_code ec;

    s.deadline(Clock::now() + (first ? limits.headerTimeout : limits.idleTimeout));
    bhttp::read_header(s, buf, p, ec);
    if (ec) {
        if (ec == bhttp::error::header_limit) {
            writeRefusal(s, limits.writeTimeout, 431, "request header too large");
        } else if (ec != net::error::eof && ec != beast::error::timeout && ec != net::error::connection_reset &&
                   buf.size() > 0) {
            writeRefusal(s, limits.writeTimeout, 400, "bad request: " + ec.message());
        }
        return false;
    }

    Request req;
    req.body = std::move(bodyRoom);
    req.body.clear();
    req.head = p.get().base();
    req.remoteAddress = peer.address;
    req.remoteLoopback = peer.loopback;
    bool keepAlive = p.keep_alive();

    if (!p.is_done()) {
        if (beast::iequals(req.header(bhttp::field::expect), "100-continue")) {
            s.deadline(Clock::now() + limits.writeTimeout);
            if (!s.writeAll({"HTTP/1.1 100 Continue\r\n\r\n"})) return false;
        }
        s.deadline(Clock::now() + limits.bodyTimeout);
        if (auto length = p.content_length()) readSizedBody(s, buf, *length, req, keepAlive, ec);
        else readChunkedBody(s, buf, p, req, keepAlive, ec);
        buf.shrink_to_fit();
        if (req.bodyError &&
            (ec == net::error::eof || ec == beast::error::timeout || ec == net::error::connection_reset))
            return false;  // nobody left to answer
    }

    req.alive = [fd] { return !os::peerGone(fd); };
    Response res = answer(req);
    if (res.dropConnection) return false;

    res.head.version(req.head.version());
    setKeepAlive(res.head, keepAlive);
    // HEAD answers carry the length the GET body would have.
    bool bodyless = req.method() == bhttp::verb::head || res.head.result_int() == 204 || res.head.result_int() == 304;
    if (res.head.result_int() == 204 || res.head.result_int() == 304) res.head.erase(bhttp::field::content_length);
    else res.head.set(bhttp::field::content_length, std::to_string(res.payload().size()));
    s.deadline(Clock::now() + limits.writeTimeout);
    std::string headText = renderHead(res.head);
    if (!s.writeAll({headText, bodyless ? std::string_view{} : res.payload()})) return false;
    bodyRoom = std::move(req.body);
    return keepAlive;
}

}  // namespace ovrin::http
