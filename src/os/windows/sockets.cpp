// Sockets over Winsock. There is no way to wake a blocking accept() from
// another thread short of closing the socket under it, so the listener waits
// in slices and the accept loop looks at its stop flag in between.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

#include "os/sockets.hpp"
#include "os/windows/wintext.hpp"

namespace ovrin::os {
namespace {

constexpr int kAcceptSliceMs = 200;

SOCKET raw(Socket s) { return static_cast<SOCKET>(s); }

void keepFromChildren(Socket s) { ::SetHandleInformation(reinterpret_cast<HANDLE>(raw(s)), HANDLE_FLAG_INHERIT, 0); }

}  // namespace

std::string SocketError::message() const { return win::errorText(static_cast<DWORD>(code)); }

SocketError lastSocketError() {
    int e = ::WSAGetLastError();
    switch (e) {
        case WSAEINTR:
        case WSAEWOULDBLOCK:
        case WSAEINPROGRESS:
            return {SocketFailure::retry, e};
        case WSAEMFILE:
        case WSAENOBUFS:
            return {SocketFailure::exhausted, e};
        default:
            return {SocketFailure::fatal, e};
    }
}

void prepareListener(Socket s) {
    keepFromChildren(s);
    // SO_REUSEADDR on Windows would let another program bind the same port
    // and take our connections; exclusive use is the safe form (and Windows
    // has no TIME_WAIT problem for listeners).
    BOOL one = TRUE;
    ::setsockopt(raw(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
}

Socket acceptConnection(Socket listener, PeerAddress& peer) {
    WSAPOLLFD p{raw(listener), POLLRDNORM, 0};
    int r = ::WSAPoll(&p, 1, kAcceptSliceMs);
    if (r == 0) {
        ::WSASetLastError(WSAEWOULDBLOCK);
        return kNoSocket;
    }
    if (r < 0) return kNoSocket;
    sockaddr_storage ss{};
    int len = sizeof ss;
    SOCKET c = ::accept(raw(listener), reinterpret_cast<sockaddr*>(&ss), &len);
    if (c == INVALID_SOCKET) {
        // A connection that went away before it was taken: take the next.
        if (::WSAGetLastError() == WSAECONNRESET) ::WSASetLastError(WSAEWOULDBLOCK);
        return kNoSocket;
    }
    keepFromChildren(static_cast<Socket>(c));
    u_long nonBlocking = 1;
    ::ioctlsocket(c, FIONBIO, &nonBlocking);
    BOOL one = TRUE;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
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
    return static_cast<Socket>(c);
}

void stopListening(Socket) {}  // the accept loop wakes within a slice

void shutdownConnection(Socket s) { ::shutdown(raw(s), SD_BOTH); }

void closeSocket(Socket s) { ::closesocket(raw(s)); }

std::ptrdiff_t receiveSome(Socket s, void* data, std::size_t size) {
    int n = ::recv(raw(s), static_cast<char*>(data), static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

std::ptrdiff_t sendSome(Socket s, const std::string_view* pieces, std::size_t count) {
    WSABUF bufs[8];
    DWORD n = 0;
    for (std::size_t i = 0; i < count && n < std::size(bufs); ++i)
        if (!pieces[i].empty()) bufs[n++] = {static_cast<ULONG>(pieces[i].size()), const_cast<char*>(pieces[i].data())};
    DWORD sent = 0;
    if (::WSASend(raw(s), bufs, n, &sent, 0, nullptr, nullptr) != 0) return -1;
    return static_cast<std::ptrdiff_t>(sent);
}

void sendAndForget(Socket s, std::string_view data) {
    u_long nonBlocking = 1;
    ::ioctlsocket(raw(s), FIONBIO, &nonBlocking);
    ::send(raw(s), data.data(), static_cast<int>(data.size()), 0);
}

int waitReady(Socket s, bool forWrite, int timeoutMs) {
    WSAPOLLFD p{raw(s), static_cast<SHORT>(forWrite ? POLLWRNORM : POLLRDNORM), 0};
    int r = ::WSAPoll(&p, 1, timeoutMs);
    return r > 0 ? 1 : r;
}

bool peerGone(Socket s) {
    // Winsock has no "peer hung up" poll flag for a half-closed stream: a
    // readable socket whose peek finds the end of the stream is gone.
    WSAPOLLFD p{raw(s), POLLRDNORM, 0};
    if (::WSAPoll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    char c;
    int n = ::recv(raw(s), &c, 1, MSG_PEEK);
    if (n == 0) return true;
    return n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK;
}

}  // namespace ovrin::os
