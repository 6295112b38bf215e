#pragma once
// Failures travel as values: every fallible operation returns Result<T>.
// Plain values; no thread rules of their own.
#include <expected>
#include <string>
#include <utility>

namespace ovrin {

struct Error {
    std::string message;
    // Non-zero when the error is a refusal by the cloud (a cloudError): the
    // reply's HTTP status. Its text is `message` alone.
    int cloudStatus = 0;

    bool isCloud() const { return cloudStatus != 0; }
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error{std::move(message), 0}); }

}  // namespace ovrin
