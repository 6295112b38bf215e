#include "print/address.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/text.hpp"
#include "print/transport.hpp"

namespace ovrin::print {

namespace {

bool hostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

Result<std::uint16_t> parsePort(std::string_view s) {
    unsigned v = 0;
    if (s.empty() || s.size() > 5) return fail("port");
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v == 0 || v > 65535) return fail("port");
    return static_cast<std::uint16_t>(v);
}

Result<Address> parseTcp(std::string_view rest) {
    Address a;
    a.link = Link::tcp;
    std::string_view host = rest, port;
    if (rest.starts_with('[')) {
        auto close = rest.find(']');
        if (close == std::string_view::npos) return fail("host");
        host = rest.substr(1, close - 1);
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return fail("host");
            port = after.substr(1);
            if (port.empty()) return fail("port");
        }
        if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
            return fail("host");
    } else {
        if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
            if (port.empty()) return fail("port");
        }
        if (host.empty()) return fail("host");
        for (char c : host)
            if (!hostChar(c)) return fail("host");
    }
    a.host = std::string(host);
    if (!port.empty()) {
        auto p = parsePort(port);
        if (!p) return std::unexpected(p.error());
        a.port = *p;
    }
    return a;
}

}  // namespace

std::string Address::describe() const {
    std::string where;
    switch (link) {
        case Link::tcp:
            where = host.find(':') == std::string::npos ? fmt::format("tcp://{}:{}", host, port)
                                                        : fmt::format("tcp://[{}]:{}", host, port);
            break;
        case Link::device:
            where = target;
            break;
        case Link::spooler:
            where = "printer:" + target;
            break;
    }
    return fmt::format("{} {} mm", where, paperMm);
}

Result<Address> parseAddress(std::string_view value) {
    auto bad = [&](std::string_view why) {
        return fail(
            fmt::format("invalid value \"{}\" for -printer: {}; want tcp://HOST[:PORT], a device path or "
                        "printer:NAME",
                        value, why));
    };
    if (value.empty() || hasControl(value)) return bad("empty or control characters");
    if (value.starts_with("tcp://")) {
        auto a = parseTcp(value.substr(6));
        if (!a) return bad(a.error().message == "port" ? "bad port" : "bad host");
        return a;
    }
    if (value.starts_with("printer:")) {
        std::string name(trim(value.substr(8)));
        if (name.empty()) return bad("no printer name");
        if (!hasSpooler()) return bad("printer:NAME works on Windows only");
        Address a;
        a.link = Link::spooler;
        a.target = std::move(name);
        return a;
    }
    if (isDevicePath(value)) {
        Address a;
        a.link = Link::device;
        a.target = std::string(value);
        return a;
    }
    return bad("unknown kind");
}

Result<int> parsePaperWidth(std::string_view value) {
    if (value.empty() || value == "80") return 80;
    if (value == "58") return 58;
    return fail(fmt::format("invalid value \"{}\" for OVRIN_PRINTER_WIDTH: want 80 or 58", value));
}

}  // namespace ovrin::print
