// Requests, replies and their wire form (see message.hpp). Plain functions
// of their arguments, safe from any thread.
#include "http/message.hpp"

#include <algorithm>

namespace ovrin::http {

std::string_view Request::rawPath() const {
    auto t = target();
    auto q = t.find('?');
    return q == std::string_view::npos ? t : t.substr(0, q);
}

std::string_view Request::rawQuery() const {
    auto t = target();
    auto q = t.find('?');
    return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

std::string_view Request::header(bhttp::field f) const {
    auto it = head.find(f);
    return it == head.end() ? std::string_view{} : std::string_view(it->value());
}

std::string_view Request::header(std::string_view name) const {
    auto it = head.find(name);
    return it == head.end() ? std::string_view{} : std::string_view(it->value());
}

Response textReply(unsigned status, std::string_view text) {
    Response r(status);
    r.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    r.set("X-Content-Type-Options", "nosniff");
    r.body.reserve(text.size() + 1);
    r.body.append(text);
    r.body.push_back('\n');
    return r;
}

std::string renderHead(const bhttp::response_header<>& h) {
    std::string out;
    out.reserve(256);
    out += h.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    out += std::to_string(h.result_int());
    out += ' ';
    auto reason = h.reason();
    if (reason.empty()) reason = bhttp::obsolete_reason(h.result());
    out.append(reason.data(), reason.size());
    out += "\r\n";
    for (const auto& f : h) {
        out.append(f.name_string().data(), f.name_string().size());
        out += ": ";
        out.append(f.value().data(), f.value().size());
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

void setKeepAlive(bhttp::response_header<>& h, bool keep) {
    if (h.version() >= 11) {
        if (keep) h.erase(bhttp::field::connection);
        else h.set(bhttp::field::connection, "close");
    } else {
        if (keep) h.set(bhttp::field::connection, "keep-alive");
        else h.erase(bhttp::field::connection);
    }
}

std::string refusalText(unsigned status, std::string_view text) {
    auto r = textReply(status, text);
    setKeepAlive(r.head, false);
    r.set(bhttp::field::content_length, std::to_string(r.body.size()));
    return renderHead(r.head) + r.body;
}

void BodySink::take(const char* data, std::size_t n) {
    std::size_t r = room();
    req.body.append(data, std::min(n, r));
    if (n > r) {
        req.bodyCut = true;
        dropped += n - r;
    }
}

}  // namespace ovrin::http
