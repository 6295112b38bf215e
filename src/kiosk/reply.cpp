#include "kiosk/reply.hpp"

#include <string>

#include "kiosk/jsontext.hpp"

namespace ovrin::kiosk {

http::Response writeJSON(unsigned status, const json& value) {
    http::Response r(status);
    r.set(http::bhttp::field::content_type, "application/json; charset=utf-8");
    r.set(http::bhttp::field::cache_control, "no-store");
    r.body = compactJSON(value);
    r.body.push_back('\n');
    return r;
}

http::Response jsonError(unsigned status, std::string_view message) {
    return writeJSON(status, json{{"message", std::string(message)}});
}

http::Response errorReply(const Error& e) {
    unsigned status = 400;
    switch (e.kind) {
        case ErrorKind::storage:
            status = 500;
            break;
        case ErrorKind::invalid:
        case ErrorKind::unreachable:
        case ErrorKind::refused:
            status = 400;
            break;
    }
    return jsonError(status, e.message);
}

}  // namespace ovrin::kiosk
