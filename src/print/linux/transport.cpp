#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "print/transport.hpp"

namespace ovrin::print {

namespace {

using Clock = std::chrono::steady_clock;

// The kernel's buffer for a ticket on its way out, kept small so a printer
// that stops reading is noticed by the send limit instead of being handed
// a whole ticket it never takes.
constexpr int kSendBuffer = 16 * 1024;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until `fd` takes more bytes: ok, or why not.
Result<> waitWritable(int fd, Clock::time_point deadline, std::string_view what) {
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        int n = ::poll(&p, 1, msLeft(deadline));
        if (n > 0) {
            if (p.revents & (POLLERR | POLLHUP) && !(p.revents & POLLOUT)) return fail(fmt::format("{}: uzildi", what));
            return {};
        }
        if (n == 0) return fail(fmt::format("{}: vaqt tugadi", what));
        if (errno != EINTR) return fail(fmt::format("{}: {}", what, std::strerror(errno)));
    }
}

Result<> writeAll(int fd, std::string_view bytes, Clock::time_point deadline, bool socket) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = socket ? ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                           : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return fail(fmt::format("{} / {} bayt yuborildi: {}", done, bytes.size(), std::strerror(errno)));
        if (auto w = waitWritable(fd, deadline, fmt::format("{} / {} bayt yuborildi", done, bytes.size())); !w)
            return w;
    }
    return {};
}

// Until the printer closes its end, or this long; either is a ticket handed over.
constexpr auto kCloseWait = std::chrono::milliseconds(2000);

Result<> awaitClose(int fd, Clock::time_point deadline) {
    char scratch[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, msLeft(deadline));
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        ssize_t got = ::recv(fd, scratch, sizeof scratch, 0);  // status bytes some printers send
        if (got == 0) return {};
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return fail(fmt::format("printer ulanishni uzdi: {}", std::strerror(errno)));
    }
}

Result<> sendTcp(const Address& a, std::string_view bytes, const SendLimits& limits) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string port = std::to_string(a.port);
    if (int rc = ::getaddrinfo(a.host.c_str(), port.c_str(), &hints, &found); rc != 0)
        return fail(fmt::format("{}: {}", a.host, ::gai_strerror(rc)));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);

    std::string lastError = "manzil yo‘q";
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
        if (fd.get() < 0) {
            lastError = std::strerror(errno);
            continue;
        }
        int buf = kSendBuffer, one = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto connectBy = Clock::now() + limits.connect;
        if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                lastError = std::strerror(errno);
                continue;
            }
            if (auto w = waitWritable(fd.get(), connectBy, "ulanish"); !w) {
                lastError = w.error().message;
                continue;
            }
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                lastError = std::strerror(err);
                continue;
            }
        }
        auto sent = writeAll(fd.get(), bytes, Clock::now() + limits.send, true);
        if (!sent) return sent;
        // Tells the printer the job is whole, then waits a little for its
        // end: a printer that hung up before reading everything resets the
        // connection, and that ticket is tried again.
        ::shutdown(fd.get(), SHUT_WR);
        return awaitClose(fd.get(), std::min(Clock::now() + kCloseWait, Clock::now() + limits.send));
    }
    return fail(fmt::format("{}: {}", a.describe(), lastError));
}

Result<> sendDevice(const Address& a, std::string_view bytes, const SendLimits& limits) {
    Fd fd(::open(a.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return fail(fmt::format("{}: {}", a.target, std::strerror(errno)));
    return writeAll(fd.get(), bytes, Clock::now() + limits.send, false);
}

}  // namespace

Result<> sendToPrinter(const Address& a, std::string_view bytes, const SendLimits& limits) {
    switch (a.link) {
        case Link::tcp:
            return sendTcp(a, bytes, limits);
        case Link::device:
            return sendDevice(a, bytes, limits);
        case Link::spooler:
            break;
    }
    return fail("printer:NAME faqat Windowsda");
}

bool isDevicePath(std::string_view value) { return value.starts_with('/'); }

bool hasSpooler() { return false; }

}  // namespace ovrin::print
