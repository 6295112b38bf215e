/*
 * Cuts an address from left to right into scheme, host and port, returning an empty string at the
 * first part that does not fit, and rejoins them normalised for plain string comparison.
 */
#include "window/origin.hpp"

namespace ovrin::window {
namespace {

// ASCII letters only, whatever the locale; bytes of multi-byte UTF-8 characters pass unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::string originOf(std::string_view u) {
    size_t colon = u.find(':');
    if (colon == std::string_view::npos) return {};
    std::string scheme = lower(u.substr(0, colon));
    if (scheme != "http" && scheme != "https") return {};
    size_t start = colon + 1;
    // The length test comes first, so both index reads stay in range.
    if (u.size() < start + 2 || (u[start] != '/' && u[start] != '\\') || (u[start + 1] != '/' && u[start + 1] != '\\'))
        return {};
    start += 2;
    size_t end = u.find_first_of("/\\?#", start);
    std::string_view authority = u.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Credentials are no part of the origin.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    size_t portColon = authority.rfind(':');
    size_t bracket = authority.rfind(']');
    // A colon inside brackets belongs to an IPv6 host: "[::1]" has its last at 2, before "]" at 4,
    // so no port is split off.
    if (portColon != std::string_view::npos && (bracket == std::string_view::npos || portColon > bracket)) {
        host = authority.substr(0, portColon);
        port = authority.substr(portColon + 1);
    }
    if (host.empty() || port.size() > 5) return {};
    // Stays for a missing port and for a bare "host:".
    unsigned long number = scheme == "https" ? 443 : 80;
    if (!port.empty()) {
        number = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return {};
            number = number * 10 + static_cast<unsigned long>(c - '0');
        }
        // Five digits reach at most 99999, so the sum cannot overflow before this check.
        if (number > 65535) return {};
    }
    return scheme + "://" + lower(host) + ":" + std::to_string(number);
}

}  // namespace ovrin::window
