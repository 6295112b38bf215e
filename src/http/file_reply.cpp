#include "http/file_reply.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "core/text.hpp"

namespace ovrin::http {

bool etagMatches(std::string_view list, std::string_view etag) {
    if (list == "*") return true;
    std::size_t i = 0;
    while (i < list.size()) {
        auto comma = list.find(',', i);
        auto item = list.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i);
        item = trim(item, " ");
        if (item.starts_with("W/")) item.remove_prefix(2);
        if (item == etag) return true;
        if (comma == std::string_view::npos) break;
        i = comma + 1;
    }
    return false;
}

RangeResult parseRange(std::string_view h, std::size_t size, ByteRange& out) {
    if (!h.starts_with("bytes=")) return RangeResult::none;
    h.remove_prefix(6);
    if (h.find(',') != std::string_view::npos) return RangeResult::none;
    auto dash = h.find('-');
    if (dash == std::string_view::npos) return RangeResult::none;
    auto num = [](std::string_view s, std::size_t& v) {
        if (s.empty() || s.size() > 18) return false;
        v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<std::size_t>(c - '0');
        }
        return true;
    };
    std::size_t a = 0, b = 0;
    auto sa = h.substr(0, dash), sb = h.substr(dash + 1);
    if (sa.empty()) {  // suffix: the last b bytes
        if (!num(sb, b)) return RangeResult::none;
        if (b == 0 || size == 0) return RangeResult::unsatisfiable;
        out = {size - std::min(b, size), size - 1};
        return RangeResult::ok;
    }
    if (!num(sa, a)) return RangeResult::none;
    if (sb.empty()) b = size ? size - 1 : 0;
    else if (!num(sb, b) || b < a) return RangeResult::none;
    if (a >= size) return RangeResult::unsatisfiable;
    out = {a, std::min(b, size - 1)};
    return RangeResult::ok;
}

std::string httpDate(long long t) {
    return fmt::format("{:%a, %d %b %Y %H:%M:%S GMT}", fmt::gmtime(static_cast<std::time_t>(t)));
}

Response fileReply(const Request& req, const StoredFile& file, Response r) {
    r.set(bhttp::field::content_type, file.contentType);
    r.set(bhttp::field::accept_ranges, "bytes");
    r.set(bhttp::field::etag, file.etag);
    if (file.mtime) r.set(bhttp::field::last_modified, httpDate(file.mtime));

    auto inm = req.header(bhttp::field::if_none_match);
    if (!inm.empty() && etagMatches(inm, file.etag)) {
        r.head.result(304);
        r.head.erase(bhttp::field::content_type);
        return r;
    }

    const std::string_view content = file.content;
    const std::size_t size = content.size();
    auto setBody = [&](std::string_view bytes) {
        if (file.lasting) {
            r.view = bytes;
            r.useView = true;
        } else {
            r.body.assign(bytes);
        }
    };
    auto rangeHeader = req.header(bhttp::field::range);
    auto ifRange = req.header(bhttp::field::if_range);
    bool rangeApplies = !rangeHeader.empty() && (ifRange.empty() || ifRange == file.etag);
    ByteRange rg;
    switch (rangeApplies ? parseRange(rangeHeader, size, rg) : RangeResult::none) {
        case RangeResult::ok:
            r.head.result(206);
            r.set(bhttp::field::content_range, fmt::format("bytes {}-{}/{}", rg.first, rg.last, size));
            setBody(content.substr(rg.first, rg.last - rg.first + 1));
            return r;
        case RangeResult::unsatisfiable: {
            auto u = textReply(416, "invalid range: failed to overlap");
            u.set(bhttp::field::content_range, fmt::format("bytes */{}", size));
            return u;
        }
        case RangeResult::none:
            break;
    }
    setBody(content);
    return r;
}

}  // namespace ovrin::http
