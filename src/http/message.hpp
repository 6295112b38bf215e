#pragma once
// One HTTP exchange as the listener and its handler see it: the request as
// read (its body cut at a cap), the reply to write, and how a reply goes on
// the wire. The body sink and the refusal text are the only places a body
// is capped or an error written before a handler runs.
// Thread rules: plain values; one connection thread owns each at a time.
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ovrin::http {

namespace bhttp = boost::beast::http;

struct Request {
    bhttp::request_header<> head;
    // The body as read, cut to Limits::bodyKeep bytes.
    std::string body;
    // More body was sent than was kept.
    bool bodyCut = false;
    // The body could not be read whole (broken chunked coding, peer gone).
    bool bodyError = false;
    std::string remoteAddress;
    bool remoteLoopback = false;
    // False once the client's connection has gone away; handlers that wait
    // on the network poll it to abandon work nobody will receive.
    std::function<bool()> alive = [] { return true; };

    bhttp::verb method() const { return head.method(); }
    std::string_view methodString() const { return head.method_string(); }
    std::string_view target() const { return head.target(); }
    // Path part of the target, still percent-encoded, and the raw query.
    std::string_view rawPath() const;
    std::string_view rawQuery() const;
    std::string_view header(bhttp::field f) const;
    std::string_view header(std::string_view name) const;
};

struct Response {
    bhttp::response_header<> head;
    std::string body;
    // Served instead of `body` when set: bytes that outlive the response
    // (the embedded page files), so they are never copied.
    std::string_view view;
    bool useView = false;
    // Close the connection without answering (fault injection in test tools).
    bool dropConnection = false;

    Response() { head.result(bhttp::status::ok); }
    explicit Response(unsigned status) { head.result(status); }

    void set(bhttp::field f, std::string_view v) { head.set(f, v); }
    void set(std::string_view name, std::string_view v) { head.set(name, v); }
    std::string_view payload() const { return useView ? view : std::string_view(body); }
};

using Handler = std::function<Response(Request&)>;

// A plain-text reply: the text and one line break, nosniff.
Response textReply(unsigned status, std::string_view text);

// ---- the wire form, for the listener ----------------------------------------

// The status line and header block of a reply, blank line included.
std::string renderHead(const bhttp::response_header<>& h);

// Marks a reply as keeping the connection open or closing it, in the way
// its HTTP version says so.
void setKeepAlive(bhttp::response_header<>& h, bool keep);

// A whole plain-text reply that closes the connection, for a client refused
// before any handler saw its request (header too large or unreadable, too
// many connections).
std::string refusalText(unsigned status, std::string_view text);

// Where a request body goes: kept up to the cap, the rest counted and
// dropped, so the connection can still be reused while the excess is small.
struct BodySink {
    Request& req;
    std::size_t keep;
    std::size_t dropped = 0;

    std::size_t room() const { return keep - std::min(keep, req.body.size()); }
    void take(const char* data, std::size_t n);
};

}  // namespace ovrin::http
