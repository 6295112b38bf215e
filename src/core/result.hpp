#pragma once
// Failures travel as values: every fallible operation returns Result<T>.
// Plain values; no thread rules of their own.
#include <expected>
#include <string>
#include <utility>

namespace ovrin {

// What went wrong, as far as a caller deciding what to do about it needs to
// know. The callers that answer a request turn a kind into a status; the
// rest only tell the message on.
enum class ErrorKind {
    // What was given or received cannot be used as it stands (an address or
    // header that cannot be sent, a reply that cannot be read). Also the
    // kind of an error whose maker does not sort its errors.
    invalid,
    // No reply at all: no connection, TLS, the time limit, cancelled, or
    // nothing could be sent.
    unreachable,
    // Someone said no: the cloud or the box (with its status in
    // remoteStatus), or the kiosk itself (remoteStatus 0).
    refused,
    // A file of the kiosk's own (kiosk.json) could not be written.
    storage,
};

struct Error {
    std::string message;  // for people; a refusal's is the remote's own text
    // The HTTP status of a remote's refusal, 0 when no remote gave one.
    int remoteStatus = 0;
    ErrorKind kind = ErrorKind::invalid;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error{std::move(message)}); }
inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected<Error>(Error{std::move(message), 0, kind});
}
// A remote's refusal, with the status it gave.
inline std::unexpected<Error> refusedBy(int remoteStatus, std::string message) {
    return std::unexpected<Error>(Error{std::move(message), remoteStatus, ErrorKind::refused});
}

}  // namespace ovrin
