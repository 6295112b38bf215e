// The relay and the local routes against a cloud that misbehaves in every
// way a flaky network or a broken back office can: resets, stalls, cut and
// oversize bodies, malformed status lines and headers, broken chunked and
// gzip coding, storms of 401. Every page request must get exactly one reply
// of the kind the relay's rules give, and nothing may leak.
#include <gtest/gtest.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "core/log.hpp"
#include "http/listener.hpp"
#include "support/fake_cloud.hpp"
#include "support/tempdir.hpp"
#include "support/timing.hpp"

using namespace ovrin;
using namespace ovrin::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kNoReply = R"({"message":"Internet bilan aloqa yo'q — qayta urinib ko'ring"})"
                             "\n";
const std::string kOkBody = R"({"items":[1,2,3]})";
const std::string kRefused = R"({"message":"token"})";

// ---- a cloud that speaks broken HTTP on purpose ------------------------------

void sendAll(int fd, std::string_view s) {
    while (!s.empty()) {
        auto n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
}

void resetClose(int fd) {
    linger l{1, 0};  // close with RST instead of FIN
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// Waits up to `d`, ending early when the peer (the relay) gives up.
void stall(int fd, std::chrono::milliseconds d) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(d.count()));
}

std::string head(const std::string& status, const std::vector<std::string>& lines) {
    std::string h = "HTTP/1.1 " + status + "\r\n";
    for (const auto& l : lines) h += l + "\r\n";
    return h + "Connection: close\r\n\r\n";
}

// The fault is chosen by the last path segment: /api/v1/f/<fault>.
class FaultCloud {
public:
    explicit FaultCloud(std::chrono::milliseconds stallFor) : stallFor_(stallFor) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 512);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        accept_ = std::thread([this] {
            for (;;) {
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                ++live_;
                std::thread([this, c] {
                    serve(c);
                    --live_;
                }).detach();
            }
        });
    }
    ~FaultCloud() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        accept_.join();
        for (int i = 0; i < 500 && live_ > 0; ++i) std::this_thread::sleep_for(10ms);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::map<std::string, int> served() const {
        std::lock_guard lk(mu_);
        return served_;
    }

private:
    void serve(int c) {
        std::string in;
        char buf[8192];
        while (in.find("\r\n\r\n") == std::string::npos) {
            auto n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return (void)::close(c);
            in.append(buf, static_cast<std::size_t>(n));
        }
        auto sp1 = in.find(' '), sp2 = in.find(' ', sp1 + 1);
        std::string target = in.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string fault = target.substr(target.rfind('/') + 1);
        {
            std::lock_guard lk(mu_);
            ++served_[fault];
        }
        const std::string json = "Content-Type: application/json";
        if (fault == "ok") {
            sendAll(c, head("200 OK", {json, "Content-Length: " + std::to_string(kOkBody.size())}) + kOkBody);
        } else if (fault == "reset") {
            return resetClose(c);
        } else if (fault == "reset-mid") {
            sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"items\":[");
            std::this_thread::sleep_for(5ms);
            return resetClose(c);
        } else if (fault == "stall") {
            stall(c, stallFor_);
        } else if (fault == "stall-mid") {
            sendAll(c, head("200 OK", {json, "Content-Length: 100"}) + "{\"items\":");
            stall(c, stallFor_);
        } else if (fault == "truncated") {
            sendAll(c, head("200 OK", {json, "Content-Length: 100"}) + "{\"items\":[1,2");
        } else if (fault == "bad-status") {
            sendAll(c, "HTTP/1.1 OK 200\r\nContent-Length: 2\r\n\r\n{}");
        } else if (fault == "garbage") {
            sendAll(c, "\x16\x03\x01 this is no HTTP at all\r\n\r\n");
        } else if (fault == "bad-header") {
            sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 7\r\n\r\n{}");
        } else if (fault == "bad-chunk") {
            sendAll(c, head("200 OK", {json, "Transfer-Encoding: chunked"}) + "4\r\n{\"a\"\r\nzz\r\n");
        } else if (fault == "bad-gzip") {
            // A gzip header and then bytes that are no deflate stream.
            const std::string junk("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03garbage-not-deflate", 28);
            sendAll(c,
                    head("200 OK", {json, "Content-Encoding: gzip", "Content-Length: " + std::to_string(junk.size())}) +
                        junk);
        } else if (fault == "huge-type") {
            // More than a reply header field can hold (64 KiB); libcurl takes it.
            sendAll(c, head("200 OK", {"Content-Type: application/" + std::string(70 * 1024, 'x'),
                                       "Content-Length: " + std::to_string(kOkBody.size())}) +
                           kOkBody);
        } else if (fault.starts_with("type-")) {
            static const std::map<std::string, std::string> types = {
                {"type-ctl", "application/json\x01x"},
                {"type-cr", "application/json\rSet-Cookie: planted=1"},
                {"type-del", "application/json\x7f"},
                {"type-tab", "application/json;\tcharset=utf-8"},
            };
            sendAll(c, head("200 OK",
                            {"Content-Type: " + types.at(fault), "Content-Length: " + std::to_string(kOkBody.size())}) +
                           kOkBody);
        } else if (fault == "refused") {
            sendAll(c,
                    head("401 Unauthorized", {json, "Content-Length: " + std::to_string(kRefused.size())}) + kRefused);
        } else if (fault == "big") {
            std::string body(8 * 1024 * 1024, 'y');
            sendAll(c, head("200 OK", {"Content-Type: text/plain", "Content-Length: " + std::to_string(body.size())}) +
                           body);
        } else if (fault == "oversize") {
            // 17 MiB where 16 MiB is kept: the relay cuts it and says nothing.
            std::string chunk(1024 * 1024, 'x');
            sendAll(c, head("200 OK",
                            {"Content-Type: text/plain", "Content-Length: " + std::to_string(17 * chunk.size())}));
            for (int i = 0; i < 17; ++i) sendAll(c, chunk);
        }
        ::shutdown(c, SHUT_WR);
        stall(c, 2000ms);  // lets the relay read everything before the close
        ::close(c);
    }

    int fd_ = -1;
    unsigned short port_ = 0;
    std::chrono::milliseconds stallFor_;
    std::thread accept_;
    std::atomic<int> live_{0};
    mutable std::mutex mu_;
    std::map<std::string, int> served_;
};

// ---- the page side --------------------------------------------------------

struct PageReply {
    int status = 0;
    std::string body;
    bool extraBytes = false;  // anything after the one reply
    bool complete = false;
    Clock::duration took{};
    std::optional<std::string> contentType;
};

// One request on its own connection; reads until the service closes, so a
// second reply or stray bytes would show.
PageReply pageRequest(unsigned short port, const std::string& target, std::chrono::seconds limit = 20s) {
    PageReply out;
    auto t0 = Clock::now();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return (void)::close(fd), out;
    sendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string in;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - (Clock::now() - t0)).count();
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    out.took = Clock::now() - t0;
    namespace bhttp = boost::beast::http;
    bhttp::response_parser<bhttp::string_body> p;
    p.body_limit(64 * 1024 * 1024);
    p.eager(true);
    boost::beast::error_code ec;
    auto used = p.put(boost::asio::buffer(in), ec);
    if (ec || !p.is_done()) return out;
    out.complete = true;
    out.status = p.get().result_int();
    out.body = p.get().body();
    if (auto it = p.get().find(bhttp::field::content_type); it != p.get().end())
        out.contentType = std::string(it->value());
    out.extraBytes = used != in.size();
    return out;
}

std::size_t countEntries(const char* dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// TCP sockets by inode: "local port -> remote port state".
std::map<std::string, std::string> tcpSockets() {
    std::map<std::string, std::string> out;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, st, q, tr, rt, uid, timeout, inode;
        f >> sl >> local >> remote >> st >> q >> tr >> rt >> uid >> timeout >> inode;
        auto port = [](const std::string& a) {
            return std::to_string(std::stoi(a.substr(a.find(':') + 1), nullptr, 16));
        };
        out["socket:[" + inode + "]"] = port(local) + "->" + port(remote) + " st" + st;
    }
    return out;
}

// What the open descriptors are, for a failure message.
std::string describeFds() {
    std::map<std::string, int> kinds;
    auto tcp = tcpSockets();
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto t = std::filesystem::read_symlink(e.path(), ec).string();
        auto it = tcp.find(t);
        ++kinds[it != tcp.end() ? it->second : t.substr(0, t.find(':'))];
    }
    std::string out;
    for (const auto& [k, n] : kinds) out += " " + k + "=" + std::to_string(n);
    return out;
}

struct Baseline {
    std::size_t fds = countEntries("/proc/self/fd");
    std::size_t threads = countEntries("/proc/self/task");
};

// Counts settle once every connection's thread has ended.
bool backToBaseline(const Baseline& b, std::chrono::seconds within, Baseline* now) {
    auto until = Clock::now() + within;
    do {
        *now = Baseline{};
        if (now->fds <= b.fds && now->threads <= b.threads) return true;
        std::this_thread::sleep_for(50ms);
    } while (Clock::now() < until);
    return false;
}

// The cloud client keeps one pooled handle (with its wake-up socket pair)
// per exchange that ran at once; `n` stalled exchanges at once grow the pool
// to its size under a load of `n` clients, so the baseline includes it. The
// `n` connections are open before any request is sent, so the exchanges
// overlap however slowly threads start (under a sanitizer a late thread
// found a handle free and the pool stayed smaller than the load's).
void warmPool(unsigned short port, int n) {
    std::latch connected(n);
    std::vector<std::thread> ts;
    for (int i = 0; i < n; ++i)
        ts.emplace_back([port, &connected] {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            connected.arrive_and_wait();
            if (ok) {
                sendAll(fd, "GET /api/v1/f/stall HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
                char buf[4096];
                pollfd p{fd, POLLIN, 0};
                while (::poll(&p, 1, 60'000) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
                }
            }
            ::close(fd);
        });
    for (auto& t : ts) t.join();
}

struct Expect {
    int status;
    const std::string* body;  // null: not compared
};

}  // namespace

TEST(RelayFaults, MixedLoadGetsOneReplyOfTheRightKindEach) {
    constexpr auto kClientLimit = 700ms;
    FaultCloud cloud(3s);
    KioskOptions o;
    o.initial = kiosk::State{"dev-token", "dev-1", "Kiosk", "Org", "", false};
    o.clientLimit = kClientLimit;
    Kiosk k(cloud.url(), o);

    const std::map<std::string, Expect> kinds = {
        {"ok", {200, &kOkBody}},          {"reset", {502, &kNoReply}},     {"reset-mid", {502, &kNoReply}},
        {"stall", {502, &kNoReply}},      {"stall-mid", {502, &kNoReply}}, {"truncated", {502, &kNoReply}},
        {"bad-status", {502, &kNoReply}}, {"garbage", {502, &kNoReply}},   {"bad-header", {502, &kNoReply}},
        {"bad-chunk", {502, &kNoReply}},  {"bad-gzip", {502, &kNoReply}},  {"refused", {401, &kRefused}},
    };
    // Weights: mostly healthy traffic, every fault well represented, few stalls
    // (each costs the client's time limit).
    std::vector<std::string> deck;
    for (const auto& [name, e] : kinds) {
        int w = name == "ok" ? 12 : (name.starts_with("stall") ? 1 : 3);
        for (int i = 0; i < w; ++i) deck.push_back(name);
    }

    constexpr int kWorkers = 24, kPerWorker = 90;
    warmPool(k.port(), kWorkers);
    Baseline base;

    std::atomic<int> total{0}, wrong{0};
    std::mutex failMu;
    std::vector<std::string> failures;  // the first of each fault
    std::map<std::string, int> wrongBy;
    std::atomic<bool> loadDone{false};
    std::atomic<long long> worstStateMs{0};
    std::atomic<int> stateReads{0}, stateBad{0};

    // /local/state must stay prompt while the cloud stalls.
    std::thread prober([&] {
        while (!loadDone) {
            auto r = pageRequest(k.port(), "/local/state", 5s);
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(r.took).count();
            if (r.status != 200 || r.extraBytes) ++stateBad;
            ++stateReads;
            long long prev = worstStateMs;
            while (ms > prev && !worstStateMs.compare_exchange_weak(prev, ms)) {
            }
            std::this_thread::sleep_for(20ms);
        }
    });

    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            std::mt19937 rng(1234 + w);
            for (int i = 0; i < kPerWorker; ++i) {
                const std::string& fault = deck[rng() % deck.size()];
                auto r = pageRequest(k.port(), "/api/v1/f/" + fault);
                ++total;
                const Expect& e = kinds.at(fault);
                bool good = r.complete && !r.extraBytes && r.status == e.status && (!e.body || r.body == *e.body);
                if (!good) {
                    ++wrong;
                    std::lock_guard lk(failMu);
                    if (++wrongBy[fault] == 1)
                        failures.push_back(fault + ": status " + std::to_string(r.status) + " complete " +
                                           std::to_string(r.complete) + " extra " + std::to_string(r.extraBytes) +
                                           " body " + r.body.substr(0, 80));
                }
            }
        });
    }
    auto t0 = Clock::now();
    for (auto& t : workers) t.join();
    auto took = Clock::now() - t0;
    loadDone = true;
    prober.join();

    for (const auto& f : failures) ADD_FAILURE() << f << " (" << wrongBy[f.substr(0, f.find(':'))] << " times)";
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(total.load(), kWorkers * kPerWorker);
    EXPECT_LT(took, 120s);
    EXPECT_GT(stateReads.load(), 5);
    EXPECT_EQ(stateBad.load(), 0);
    // A loose bound: that the state never waits on a cloud exchange is shown
    // without a clock below; here the storm must not starve it.
    EXPECT_LT(worstStateMs.load(), scaled(std::chrono::milliseconds(2000)).count()) << "local state starved";

    // The storm of 401 under a code pairing left the kiosk unpaired.
    EXPECT_EQ(k.stored(), kiosk::State{});
    EXPECT_FALSE(k.localState()["paired"].get<bool>());

    auto served = cloud.served();
    int faults = 0;
    for (const auto& [name, n] : served)
        if (name != "ok") faults += n;
    std::printf("[ figures ] %d page requests, %d cloud exchanges with a fault, took %lld ms, worst state %lld ms\n",
                total.load(), faults,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                worstStateMs.load());

    Baseline now;
    EXPECT_TRUE(backToBaseline(base, 15s, &now)) << "fds " << base.fds << " -> " << now.fds << ", threads "
                                                 << base.threads << " -> " << now.threads << describeFds();
}

// The local state is answered while a cloud exchange is held open: the
// stalled request is answered (502) only at the client's limit, after them.
TEST(RelayFaults, StateNeverWaitsOnAHeldCloudExchange) {
    FaultCloud cloud(120s);
    KioskOptions o;
    o.clientLimit = scaled(std::chrono::milliseconds(5000));
    Kiosk k(cloud.url(), o);
    // The page's stalled request, on a connection the test holds.
    int page = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(k.port());
    ASSERT_EQ(::connect(page, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    sendAll(page, "GET /api/v1/f/stall HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(eventually([&] { return cloud.served()["stall"] == 1; })) << "the exchange never reached the cloud";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pageRequest(k.port(), "/local/state", 60s).status, 200);
    EXPECT_EQ(pageRequest(k.port(), "/api/v1/f/ok", 60s).status, 200);
    // Still held: nothing has come back to the stalled page yet.
    pollfd p{page, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "the held exchange ended before the state was read";
    // Its own answer comes at the limit; read whole, so the kiosk is done
    // with it before the kiosk goes away.
    std::string reply;
    char buf[4096];
    for (;;) {
        pollfd w{page, POLLIN, 0};
        if (::poll(&w, 1, 120'000) <= 0) break;
        auto n = ::recv(page, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(page);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 502 ")) << reply.substr(0, 80);
}

TEST(RelayFaults, OversizeReplyIsCutAndOthersStillServed) {
    FaultCloud cloud(1s);
    Kiosk k(cloud.url());
    warmPool(k.port(), 4);
    Baseline base;
    std::vector<std::thread> ts;
    std::atomic<int> good{0};
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            auto r = pageRequest(k.port(), "/api/v1/f/oversize", 60s);
            if (r.status == 200 && r.body.size() == 16u * 1024 * 1024 && !r.extraBytes) ++good;
        });
    // Read while all four are out at the cloud.
    EXPECT_TRUE(eventually([&] { return cloud.served()["oversize"] == 4; }));
    auto t0 = Clock::now();
    EXPECT_EQ(pageRequest(k.port(), "/local/state").status, 200);
    EXPECT_LT(Clock::now() - t0, scaled(std::chrono::milliseconds(2000)));
    for (auto& t : ts) t.join();
    EXPECT_EQ(good.load(), 4);
    Baseline now;
    EXPECT_TRUE(backToBaseline(base, 15s, &now)) << "fds " << base.fds << " -> " << now.fds << describeFds();
}

// A page client that sends slowly, or never reads, is cut off by the
// deadlines and holds neither a thread nor a cloud exchange.
TEST(SlowPage, SlowSendersAndNonReadersAreCutOff) {
    FaultCloud cloud(1s);
    TempDir dir;
    auto srv = kiosk::Server::New(
        {.Cloud = cloud.url(), .DataDir = dir.str(), .UI = kiosk::embeddedFiles(), .Version = "1.0.0"});
    http::Limits lim;
    lim.headerTimeout = 300ms;
    lim.idleTimeout = 300ms;
    lim.bodyTimeout = 300ms;
    lim.writeTimeout = 500ms;
    auto l = http::Listener::listen("127.0.0.1:0", lim);
    ASSERT_TRUE(l);
    (*l)->serve(srv->Routes());
    auto port = (*l)->port();
    warmPool(port, 5);
    Baseline base;

    auto connectRaw = [&] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    };
    std::vector<int> held;
    // Half a head; a whole head with a body that never comes; a big relayed
    // reply nobody reads.
    for (int i = 0; i < 5; ++i) {
        int a = connectRaw();
        sendAll(a, "POST /api/v1/orders HTTP/1.1\r\nHost: 127.0.");
        held.push_back(a);
        int b = connectRaw();
        sendAll(b, "POST /api/v1/orders HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"a\":");
        held.push_back(b);
        int c = connectRaw();
        sendAll(c, "GET /api/v1/f/big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        held.push_back(c);
    }
    // The service goes on answering meanwhile.
    EXPECT_EQ(pageRequest(port, "/local/state").status, 200);
    EXPECT_TRUE(eventually([&] { return (*l)->openConnections() == 0; }, 10s));
    EXPECT_EQ((*l)->openConnections(), 0u) << "a slow client still holds a connection";
    // Nothing half-sent reached the cloud; the ones that asked did.
    auto served = cloud.served();
    EXPECT_EQ(served["orders"], 0);
    EXPECT_EQ(served["big"], 5);
    for (int fd : held) ::close(fd);
    Baseline now;
    EXPECT_TRUE(backToBaseline(base, 10s, &now)) << "fds " << base.fds << " -> " << now.fds << ", threads "
                                                 << base.threads << " -> " << now.threads << describeFds();
}

// A gzip reply cut inside its deflate stream, under a Content-Length that
// matches what was sent, is a reply that cannot be read: 502, never a 200
// carrying half a menu.
TEST(RelayFaults, GzipCutInsideTheStreamIsUnreadable) {
    std::string full;
    for (int i = 0; i < 20000; ++i) full += std::to_string(i) + ",";
    std::string gz = gzipped("[" + full + "0]");
    RawServer cloud(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
        "Content-Length: " +
        std::to_string(gz.size() / 2) + "\r\nConnection: close\r\n\r\n" + gz.substr(0, gz.size() / 2));
    Kiosk k(cloud.url());
    auto r = pageRequest(k.port(), "/api/v1/menu");
    EXPECT_EQ(r.status, 502) << r.body.size() << " bytes passed on";
    EXPECT_TRUE(r.body == kNoReply) << r.body.substr(0, 80);
}

// Content-Type values the page must not get. One too long for a reply field
// makes copying it throw: the relay's 502, one log line, and the service
// goes on. One with control characters is dropped and the rest of the reply
// passed on, so nothing from the cloud can start a header of its own.
TEST(RelayFaults, CloudContentTypesThePageMustNotGet) {
    TempDir logDir;
    setupLog(logDir.str());
    FaultCloud cloud(1s);
    KioskOptions o;
    o.initial = kiosk::State{"dev-token", "dev-1", "Kiosk", "Org", "", false};
    Kiosk k(cloud.url(), o);
    struct Case {
        const char* fault;
        int status;
        const std::string* body;
        std::optional<std::string> type;  // none: no Content-Type at all
    } cases[] = {
        {"huge-type", 502, &kNoReply, "application/json; charset=utf-8"},
        {"type-ctl", 200, &kOkBody, std::nullopt},
        {"type-cr", 200, &kOkBody, std::nullopt},
        {"type-del", 200, &kOkBody, std::nullopt},
        {"type-tab", 200, &kOkBody, "application/json;\tcharset=utf-8"},
    };
    for (const auto& c : cases) {
        auto r = pageRequest(k.port(), std::string("/api/v1/f/") + c.fault);
        EXPECT_TRUE(r.complete && !r.extraBytes) << c.fault;
        EXPECT_EQ(r.status, c.status) << c.fault;
        EXPECT_EQ(r.body, *c.body) << c.fault;
        EXPECT_EQ(r.contentType, c.type) << c.fault;
        auto next = pageRequest(k.port(), "/api/v1/f/ok");
        EXPECT_EQ(next.status, 200) << "after " << c.fault;
    }
    std::string log = readFile(logDir / "app.log");
    EXPECT_NE(log.find("so'rov bajarilmadi: GET /api/v1/f/huge-type: "), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(k.stored().DeviceToken, "dev-token");
}
