// Sockets over the POSIX calls.
#include "os/sockets.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ovrin::os {

std::string SocketError::message() const { return std::strerror(code); }

SocketError lastSocketError() {
    int e = errno;
    switch (e) {
        case EINTR:
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return {SocketFailure::retry, e};
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return {SocketFailure::exhausted, e};
        default:
            return {SocketFailure::fatal, e};
    }
}

void prepareListener(Socket s) {
    // Boost's acceptor opens it without SOCK_CLOEXEC: a browser started by
    // the kiosk must not inherit the port. SO_REUSEADDR only skips TIME_WAIT.
    ::fcntl(static_cast<int>(s), F_SETFD, FD_CLOEXEC);
    int one = 1;
    ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

Socket acceptConnection(Socket listener, PeerAddress& peer) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd =
        ::accept4(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        // A connection that went away before it was taken: take the next.
        if (errno == ECONNABORTED || errno == EPROTO) errno = EINTR;
        return kNoSocket;
    }
    peer = {};
    if (ss.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&ss);
        std::memcpy(peer.bytes.data(), &in->sin_addr.s_addr, 4);
    } else if (ss.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
        peer.v6 = true;
        std::memcpy(peer.bytes.data(), in6->sin6_addr.s6_addr, 16);
        peer.scope = in6->sin6_scope_id;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void stopListening(Socket listener) { ::shutdown(static_cast<int>(listener), SHUT_RDWR); }

void shutdownConnection(Socket s) { ::shutdown(static_cast<int>(s), SHUT_RDWR); }

void closeSocket(Socket s) { ::close(static_cast<int>(s)); }

std::ptrdiff_t receiveSome(Socket s, void* data, std::size_t size) {
    return ::recv(static_cast<int>(s), data, size, 0);
}

std::ptrdiff_t sendSome(Socket s, const std::string_view* pieces, std::size_t count) {
    iovec iov[8];
    std::size_t n = 0;
    for (std::size_t i = 0; i < count && n < std::size(iov); ++i)
        if (!pieces[i].empty()) iov[n++] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = n;
    return ::sendmsg(static_cast<int>(s), &msg, MSG_NOSIGNAL);
}

void sendAndForget(Socket s, std::string_view data) {
    [[maybe_unused]] auto n = ::send(static_cast<int>(s), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

int waitReady(Socket s, bool forWrite, int timeoutMs) {
    pollfd p{static_cast<int>(s), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    int r = ::poll(&p, 1, timeoutMs);
    return r > 0 ? 1 : r;
}

bool peerGone(Socket s) {
    pollfd p{static_cast<int>(s), static_cast<short>(POLLIN | POLLRDHUP), 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace ovrin::os
