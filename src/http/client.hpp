#pragma once
// Outgoing HTTP on libcurl: the cloud client and the box client. Handles are
// pooled with their open connections, and share DNS answers and TLS sessions,
// so calls reuse connections across requests and threads. Thread rules:
// `send` may be called from any number of threads at once.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"

namespace ovrin::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Whether `value` can go out as a header's value as it is: no line break,
// NUL or other control character (a tab is allowed). Whatever is sent in a
// header (a device token, a type passed on) is held to this one rule.
bool validHeaderValue(std::string_view value);

struct ClientRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;                  // sent as given, nothing else added
    std::optional<std::string> body;  // none: no body at all
    // Sent instead of `body` when not empty: bytes the caller keeps alive
    // for the call (a relayed request body), so they are never copied.
    std::string_view bodyView;
    std::size_t bodyCap = 4 * 1024 * 1024;  // reply bytes kept; the rest is never read
    bool decompress = false;                // negotiate a compressed reply and decode it
    bool skipBody = false;                  // close the reply unread
    // Told each piece of the body as it is kept; true ends the reading
    // there, without error: for replies whose end the caller sees before
    // the server ends them (one JSON value).
    std::function<bool(std::string_view)> enough;
};

struct ClientReply {
    int status = 0;
    std::string statusText;  // as received: "404 Not Found"
    Headers headers;
    std::string body;
    // The body could not be read whole (connection broken mid-reply); what
    // was read is in `body`.
    std::optional<std::string> readError;

    std::string header(std::string_view name) const;
};

// The CURLOPT_SSL_OPTIONS bits every exchange sets, chosen by the TLS
// library libcurl was built with: on Schannel, revocation is checked on a
// best-effort basis; elsewhere nothing is changed (0). Any thread.
long tlsOptionBits();

class HttpClient {
public:
    explicit HttpClient(std::chrono::milliseconds exchangeLimit = std::chrono::seconds(30));
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // No reply at all (connect, TLS, time limit, cancelled) is an error of
    // kind unreachable; a request that cannot go out as given (see
    // validate), or a status line that cannot be read, is invalid.
    Result<ClientReply> send(const ClientRequest& req, const Context& ctx) const;

    // The checks `send` makes before anything goes out: a URL that parses,
    // and header names and values without line breaks or other controls.
    static Result<> validate(const ClientRequest& req);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ovrin::http
