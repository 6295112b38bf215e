#include "kiosk/urltext.hpp"

#include <string>
#include <vector>

#include "core/text.hpp"
#include "http/url.hpp"

namespace ovrin::kiosk {

std::optional<std::string> decodePath(std::string_view raw) { return http::percentDecode(raw); }

std::optional<std::string> queryValue(std::string_view q, std::string_view key) {
    while (!q.empty()) {
        auto amp = q.find('&');
        auto pair = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        auto eq = pair.find('=');
        auto k = http::percentDecode(pair.substr(0, eq), true);
        if (!k || *k != key) continue;
        auto v = http::percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
        if (!v) continue;
        return v;
    }
    return std::nullopt;
}

std::string cleanPath(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        auto j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        auto seg = path.substr(i, j - i);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out = "/";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    bool trailing = !path.empty() && (path.back() == '/' || path.ends_with("/.") || path.ends_with("/.."));
    if (trailing && out != "/") out += '/';
    return out;
}

std::string_view hostOnly(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        auto end = host.find(']');
        // Only "[addr]:port" sheds its brackets; a bare "[addr]" is kept
        // whole, so "[127.0.0.1]" is not taken for 127.0.0.1.
        if (end != std::string_view::npos && end + 1 < host.size() && host[end + 1] == ':')
            return host.substr(1, end - 1);
        return host;
    }
    auto colon = host.rfind(':');
    if (colon != std::string_view::npos && host.find(':') == colon) return host.substr(0, colon);
    return host;
}

bool hostAllowed(std::string_view hostHeader) {
    // Brackets belong to IPv6 literals, and neither allowed name is one:
    // "[localhost]:80" is no Host a browser sends.
    if (!hostHeader.empty() && hostHeader.front() == '[') return false;
    auto h = hostOnly(hostHeader);
    return h == "127.0.0.1" || h == "localhost";
}

bool originAllowed(std::string_view origin, unsigned short port) {
    if (origin.empty()) return true;  // not sent by a browser page
    auto p = std::to_string(port);
    for (std::string own : {"http://127.0.0.1", "http://localhost"}) {
        // A browser writes an origin on http's own port 80 without the port.
        if (origin == own + ":" + p || (port == 80 && origin == own)) return true;
    }
    return false;
}

bool ownFetchSite(std::string_view secFetchSite) {
    // Absent: a browser without fetch metadata, or no browser at all.
    return secFetchSite.empty() || secFetchSite == "same-origin" || secFetchSite == "none";
}

bool safePath(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    for (unsigned char c : path)
        if (isControl(c) || c == '\\') return false;
    return true;
}

namespace {

bool keepInPath(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-':
        case '.':
        case '_':
        case '~':  // unreserved
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':  // sub-delims
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case ':':
        case '@':
        case '/':
            return true;
        default:
            return false;
    }
}

void escapeByte(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
}

}  // namespace

std::string cloudTarget(std::string_view decodedPath, std::string_view rawQuery) {
    std::string out;
    out.reserve(decodedPath.size() + rawQuery.size() + 8);
    for (unsigned char c : decodedPath) {
        if (keepInPath(c)) out.push_back(static_cast<char>(c));
        else escapeByte(out, c);
    }
    if (!rawQuery.empty()) {
        out.push_back('?');
        // The query goes on as received; only bytes that may not appear in
        // a URL at all are escaped.
        for (unsigned char c : rawQuery) {
            if (c <= 0x20 || c >= 0x7f || c == '#') escapeByte(out, c);
            else out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace ovrin::kiosk
