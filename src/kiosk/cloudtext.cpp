#include "kiosk/cloudtext.hpp"

#include <fmt/format.h>

#include <cctype>

namespace ovrin::kiosk {

std::optional<json> firstJSONValue(std::string_view text) {
    json value;
    nlohmann::detail::json_sax_dom_parser<json> sax(value, false);
    bool ok = false;
    try {
        ok = json::sax_parse(text, &sax, json::input_format_t::json, /*strict=*/false);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok || sax.is_errored()) return std::nullopt;
    return value;
}

bool JSONValueEnd::feed(std::string_view piece) {
    for (char c : piece) {
        if (done_) break;
        if (inString_) {
            if (escaped_) escaped_ = false;
            else if (c == '\\') escaped_ = true;
            else if (c == '"') {
                inString_ = false;
                done_ = depth_ == 0;
            }
        } else if (!started_) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
            started_ = true;
            if (c == '{' || c == '[') depth_ = 1;
            else if (c == '"') inString_ = true;
            else scalar_ = true;  // a number or a literal: it ends where its letters do
        } else if (scalar_) {
            bool part = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
            done_ = !part;
        } else if (c == '"') {
            inString_ = true;
        } else if (c == '{' || c == '[') {
            ++depth_;
        } else if (c == '}' || c == ']') {
            done_ = --depth_ == 0;
        }
    }
    return done_;
}

std::string unreadableReply(std::string_view why) {
    return fmt::format("Ovrin servisi javobini o'qib bo'lmadi: {}", why);
}

namespace {

// What the error says after nlohmann's "[json.exception.x.y] " tag.
std::string plainWhat(const std::exception& e) {
    std::string_view w = e.what();
    if (w.starts_with("[json.exception.")) {
        auto end = w.find("] ");
        if (end != std::string_view::npos) w.remove_prefix(end + 2);
    }
    return std::string(w);
}

Result<> badReply(std::string_view why) { return fail(unreadableReply(why)); }

// Copies a string member; absent or null leaves `to` alone.
Result<> takeText(const json& obj, const char* key, std::string& to, std::string_view where) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_string()) return badReply(fmt::format("{}{} matn emas", where, key));
    to = it->get<std::string>();
    return {};
}

}  // namespace

Result<> decodePairResp(std::string_view body, PairResp& out) {
    json v;
    try {
        v = json::parse(body);
    } catch (const std::exception& e) {
        return badReply(plainWhat(e));
    }
    if (v.is_null()) return {};
    if (!v.is_object()) return badReply("JSON obyekt emas");
    if (auto r = takeText(v, "deviceToken", out.DeviceToken, ""); !r) return r;
    if (auto it = v.find("device"); it != v.end() && !it->is_null()) {
        if (!it->is_object()) return badReply("device obyekt emas");
        if (auto r = takeText(*it, "id", out.Device.ID, "device."); !r) return r;
        if (auto r = takeText(*it, "name", out.Device.Name, "device."); !r) return r;
    }
    if (auto it = v.find("organization"); it != v.end() && !it->is_null()) {
        if (!it->is_object()) return badReply("organization obyekt emas");
        if (auto r = takeText(*it, "name", out.Organization.Name, "organization."); !r) return r;
        if (auto b = it->find("branch"); b != it->end()) {
            if (b->is_null()) {
                out.Organization.BranchName.reset();
            } else {
                if (!b->is_object()) return badReply("organization.branch obyekt emas");
                std::string name = out.Organization.BranchName.value_or("");
                if (auto r = takeText(*b, "name", name, "organization.branch."); !r) return r;
                out.Organization.BranchName = std::move(name);
            }
        }
    }
    return {};
}

std::string refusalMessage(std::string_view body) {
    json v = json::parse(body, nullptr, false);
    if (!v.is_object()) return {};
    auto it = v.find("message");
    if (it == v.end() || !it->is_string()) return {};
    return it->get<std::string>();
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

bool blankText(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            ++i;
            continue;
        }
        // Multi-byte spaces: U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028,
        // U+2029, U+202F, U+205F, U+3000.
        auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
        if (c == 0xC2 && i + 1 < s.size() && (at(1) == 0x85 || at(1) == 0xA0)) {
            i += 2;
            continue;
        }
        if (i + 2 < s.size()) {
            unsigned cp = ((c & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F);
            bool three = (c & 0xF0) == 0xE0 && (at(1) & 0xC0) == 0x80 && (at(2) & 0xC0) == 0x80;
            if (three && (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
                          cp == 0x202F || cp == 0x205F || cp == 0x3000)) {
                i += 3;
                continue;
            }
        }
        return false;
    }
    return true;
}

}  // namespace ovrin::kiosk
