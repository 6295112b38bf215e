#pragma once
// Stream sockets as the HTTP listener drives them, over each system's own
// calls: accepted sockets are non-blocking and never inherited by child
// processes; deadlines are kept by waiting for readiness. Free functions,
// safe from any thread on distinct sockets.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovrin::os {

// A socket as the system numbers it (a descriptor, or a Windows SOCKET).
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// What the last failed call on this thread means to its caller.
enum class SocketFailure {
    retry,      // interrupted or would block (also a connection that went away before accept)
    exhausted,  // out of descriptors or memory for now: back off, then retry
    fatal,      // anything else
};
struct SocketError {
    SocketFailure kind = SocketFailure::fatal;
    int code = 0;  // errno or WSAGetLastError()
    std::string message() const;
};
SocketError lastSocketError();

// The other end of an accepted connection.
struct PeerAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4
    std::uint32_t scope = 0;
};

// Readies a listening socket made by someone else, before its bind: kept
// out of child processes, and its address reusable at once after a restart
// but never shared with another program's socket.
void prepareListener(Socket s);
// Waits for the next connection: non-blocking, not inherited, no Nagle
// delay. kNoSocket with lastSocketError() set on failure; a listener that
// cannot be woken by stopListening() returns now and then with `retry`.
Socket acceptConnection(Socket listener, PeerAddress& peer);
// Wakes an acceptConnection() blocked on this listener.
void stopListening(Socket listener);
// Ends both directions of a connection: its reader meets the end of the
// stream and peerGone() says so. The socket stays open until closeSocket.
void shutdownConnection(Socket s);
void closeSocket(Socket s);

// Bytes read (0 at the end of the stream), or -1.
std::ptrdiff_t receiveSome(Socket s, void* data, std::size_t size);
// Sends what it can of the pieces in order, without blocking; bytes sent or -1.
std::ptrdiff_t sendSome(Socket s, const std::string_view* pieces, std::size_t count);
// Sends without blocking and without a signal, ignoring the outcome.
void sendAndForget(Socket s, std::string_view data);
// Waits until the socket can be read (or written): 1 ready, 0 timed out, -1 failed.
int waitReady(Socket s, bool forWrite, int timeoutMs);
// True when the peer has closed or reset its end.
bool peerGone(Socket s);

}  // namespace ovrin::os
