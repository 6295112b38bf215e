/*
 * Turns the print route's JSON body into a Ticket, or into an error that names what was refused.
 * Size and JSON shape are checked first, then the member names, then the values, so a misspelled
 * member is reported before a bad value. Reader copies one text at a time into the ticket and
 * keeps the name of the one it refused. The Ticket is returned only once every line has passed, so
 * a caller never gets a partly filled one.
 */
#include "print/ticket.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/text.hpp"

namespace ovrin::print {

namespace {

using json = nlohmann::json;

// Compared with std::string::size(), so it counts bytes, not letters: 120 letters of four UTF-8
// bytes take 480 and still fit.
constexpr std::size_t kTextMax = 512;  // the page sends at most 120 letters
constexpr std::size_t kNumberMax = 20;
constexpr std::size_t kLinesMax = 100;
constexpr std::size_t kOptionsMax = 30;
constexpr int kQtyMax = 999;

// C0, DEL and C1 controls (U+0080..U+009F, C2 80..C2 9F in UTF-8): nothing
// a ticket shows, and a C0 byte could be taken by a printer as a command.
bool hasControlOrC1(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return true;
        // The C2 lead byte has to be seen first, because 80..9F alone also ends ordinary letters:
        // D0 9F is a Cyrillic capital and passes, C2 85 is refused, C2 A0 (no-break space) passes.
        if (c == 0xc2 && i + 1 < s.size()) {
            auto d = static_cast<unsigned char>(s[i + 1]);
            if (d >= 0x80 && d <= 0x9f) return true;
        }
    }
    return false;
}

struct Reader {
    std::string bad;  // the first bad member's name

    bool text(const json& obj, const char* key, std::string& out, std::size_t max, bool required,
              const std::string& where) {
        auto it = obj.find(key);
        std::string name = where + key;
        if (it == obj.end()) {
            if (required) bad = name;
            return !required;
        }
        if (!it->is_string()) return fail(name);
        const auto& s = it->get_ref<const std::string&>();
        // Blank text is refused only where the member is required: "  " fails as a number but is
        // kept, untrimmed, as a note.
        if (s.size() > max || hasControlOrC1(s) || (required && trim(s).empty())) return fail(name);
        out = s;
        return true;
    }
    bool fail(std::string name) {
        bad = std::move(name);
        return false;
    }
};

bool onlyKeys(const json& obj, std::initializer_list<std::string_view> keys, std::string& unknown) {
    for (const auto& [k, v] : obj.items()) {
        bool known = false;
        for (auto want : keys) known = known || k == want;
        if (!known) {
            unknown = k;
            return false;
        }
    }
    return true;
}

}  // namespace

Result<Ticket> parseTicket(std::string_view body) {
    auto refuse = [](std::string_view what) { return ovrin::fail(fmt::format("Chek maʼlumoti noto‘g‘ri: {}", what)); };
    if (body.size() > kTicketBodyMax) return refuse("juda katta");
    // With exceptions off, malformed JSON comes back as a discarded value, tested on the next
    // line, instead of a throw.
    json v = json::parse(body, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return refuse("JSON obyekt kutiladi");
    std::string unknown;
    // "when" is not accepted from the body, so that field leaves here empty.
    if (!onlyKeys(v, {"title", "service", "numberLabel", "number", "lines", "totalLabel", "total", "note", "test"},
                  unknown))
        return refuse(unknown);

    Ticket t;
    Reader r;
    // The && chain stops at the first refusal, so r.bad still holds that member's name when it is
    // reported.
    bool ok = r.text(v, "number", t.number, kNumberMax, true, "") && r.text(v, "title", t.title, kTextMax, false, "") &&
              r.text(v, "service", t.service, kTextMax, false, "") &&
              r.text(v, "numberLabel", t.numberLabel, kTextMax, false, "") &&
              r.text(v, "totalLabel", t.totalLabel, kTextMax, false, "") &&
              r.text(v, "total", t.total, kTextMax, false, "") && r.text(v, "note", t.note, kTextMax, false, "");
    if (!ok) return refuse(r.bad);
    if (auto it = v.find("test"); it != v.end()) {
        if (!it->is_boolean()) return refuse("test");
        t.test = it->get<bool>();
    }

    auto lines = v.find("lines");
    // The array is required but may be empty; 100 lines pass, 101 do not.
    if (lines == v.end() || !lines->is_array() || lines->size() > kLinesMax) return refuse("lines");
    for (std::size_t i = 0; i < lines->size(); ++i) {
        const json& l = (*lines)[i];
        std::string at = fmt::format("lines[{}].", i);
        if (!l.is_object()) return refuse(fmt::format("lines[{}]", i));
        if (!onlyKeys(l, {"name", "options", "qty", "amount"}, unknown)) return refuse(at + unknown);
        TicketLine line;
        if (!r.text(l, "name", line.name, kTextMax, true, at) || !r.text(l, "amount", line.amount, kTextMax, false, at))
            return refuse(r.bad);
        auto qty = l.find("qty");
        // 2.0 is not an integer to the JSON library and is refused. An unsigned value beyond long
        // long turns negative in get and fails the lower bound.
        if (qty == l.end() || !qty->is_number_integer() || qty->get<long long>() < 1 || qty->get<long long>() > kQtyMax)
            return refuse(at + "qty");
        line.qty = static_cast<int>(qty->get<long long>());
        if (auto opts = l.find("options"); opts != l.end()) {
            if (!opts->is_array() || opts->size() > kOptionsMax) return refuse(at + "options");
            for (const json& o : *opts) {
                if (!o.is_string()) return refuse(at + "options");
                const auto& s = o.get_ref<const std::string&>();
                if (s.size() > kTextMax || hasControlOrC1(s) || trim(s).empty()) return refuse(at + "options");
                line.options.push_back(s);
            }
        }
        t.lines.push_back(std::move(line));
    }
    return t;
}

}  // namespace ovrin::print
