#include "kiosk/jsontext.hpp"

#include <fmt/format.h>

#include <cctype>

namespace ovrin::kiosk {

void appendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '<':
                out += "\\u003c";
                break;
            case '>':
                out += "\\u003e";
                break;
            case '&':
                out += "\\u0026";
                break;
            default:
                if (c < 0x20) {
                    out += fmt::format("\\u{:04x}", c);
                } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                            static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                    out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

namespace {

void append(std::string& out, const json& v) {
    switch (v.type()) {
        case json::value_t::object: {
            // nlohmann's default object is a std::map, so iteration is sorted.
            out.push_back('{');
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                appendQuoted(out, it.key());
                out.push_back(':');
                append(out, it.value());
            }
            out.push_back('}');
            break;
        }
        case json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v) {
                if (!first) out.push_back(',');
                first = false;
                append(out, e);
            }
            out.push_back(']');
            break;
        }
        case json::value_t::string:
            appendQuoted(out, v.get_ref<const std::string&>());
            break;
        default:
            out += v.dump();
            break;
    }
}

}  // namespace

std::string compactJSON(const json& v) {
    std::string out;
    append(out, v);
    return out;
}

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

}  // namespace ovrin::kiosk
