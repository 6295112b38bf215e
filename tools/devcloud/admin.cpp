// The admin interface for tests and demos: reset, settings, injected faults,
// revoked tokens and what was received.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "cloud.hpp"

namespace ovrin::devcloud {

namespace bhttp = boost::beast::http;
using http::Request;
using http::Response;

namespace {

// Answers the /_admin/ calls and keeps the records they work on. admin() picks the action from
// path and verb; settings, faults and revocations each go to a function that checks the JSON and
// then changes the Cloud's members. Two functions serve ordinary traffic instead: takeFault() uses
// up the faults that adminFail() queued, and logRequest() fills the list that /_admin/requests
// returns. All of them share the same members and none takes a lock itself.
constexpr std::size_t kRequestsKept = 5000;

// The cast to unsigned char matters: toupper is undefined for negative values, which a plain char
// can hold.
std::string upperText(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A whole number within [lo, hi] under `key`, or an error text.
std::optional<std::string> readInt(const json& body, const char* key, long long lo, long long hi, int& out) {
    // A missing key is no error and leaves `out` alone, so callers put the default or current
    // value there first.
    auto it = body.find(key);
    if (it == body.end()) return std::nullopt;
    // The type is tested first, since get() on a string would throw. A float such as 3.0 is
    // refused too. The bounds callers pass fit an int, which keeps the narrowing below exact.
    if (!it->is_number_integer() || it->get<long long>() < lo || it->get<long long>() > hi)
        return fmt::format("{} must be a whole number from {} to {}", key, lo, hi);
    out = it->get<int>();
    return std::nullopt;
}

std::optional<std::string> readStrings(const json& v, const char* key, std::vector<std::string>& out) {
    if (!v.is_array()) return fmt::format("{} must be an array of strings", key);
    // Collected aside, so a bad element halfway through leaves `out` as it was.
    std::vector<std::string> list;
    for (const auto& s : v) {
        if (!s.is_string()) return fmt::format("{} must be an array of strings", key);
        list.push_back(s.get<std::string>());
    }
    out = std::move(list);
    return std::nullopt;
}

}  // namespace

// A known path with a verb it does not take falls through every branch to the 404 at the end.
Response Cloud::admin(Request& req, const std::string& path) {
    const auto verb = req.method();
    const bool get = verb == bhttp::verb::get, post = verb == bhttp::verb::post, del = verb == bhttp::verb::delete_;
    // An empty body counts as {}, which matters for calls with optional fields: a bare POST to
    // /_admin/revoke revokes every device. Text that does not parse, or JSON that is not an
    // object, gives nullopt and the caller answers 400.
    auto body = [&]() -> std::optional<json> {
        if (req.body.empty()) return json::object();
        auto b = parseBody(req);
        if (!b || !b->is_object()) return std::nullopt;
        return b;
    };

    if (path == "/_admin/reset" && post) {
        resetLocked();
        return jsonReply(200, {{"ok", true}});
    }
    if (path == "/_admin/config" && (post || get)) {
        if (get) {
            // Some fields do not read back as they were set: noCheckoutUrl is true or the provider
            // list, so a plain false shows as [], and menuItems is null while the menu carries a
            // raw record.
            return jsonReply(200, {{"providers", config_.providers},
                                   {"paidAfter", config_.paidAfter},
                                   {"paymentOutcome", config_.paymentOutcome},
                                   {"noCheckoutUrl", config_.noCheckoutUrl ? json(true) : json(config_.noCheckoutFor)},
                                   {"menuItems", menu_.raw.is_null() ? json(menu_.items.size()) : json(nullptr)},
                                   {"boxToken", config_.boxToken},
                                   {"boxFail", config_.boxFail ? json{{"status", config_.boxFail->first},
                                                                      {"message", config_.boxFail->second}}
                                                               : json(nullptr)}});
        }
        auto b = body();
        if (!b) return messageReply(400, "body must be a JSON object");
        return adminConfig(*b);
    }
    if (path == "/_admin/fail" && (post || del)) {
        if (del) {
            faults_.clear();
            return jsonReply(200, {{"ok", true}});
        }
        auto b = body();
        if (!b) return messageReply(400, "body must be a JSON object");
        return adminFail(*b);
    }
    if (path == "/_admin/revoke" && post) {
        auto b = body();
        if (!b) return messageReply(400, "body must be a JSON object");
        return adminRevoke(*b);
    }
    if (path == "/_admin/requests" && (get || del)) {
        if (del) {
            // Only the records go; requestSeq_ keeps counting, so a reader's last "since" value
            // stays valid.
            requests_.clear();
            return jsonReply(200, {{"ok", true}});
        }
        // "since=N": only what came after the record numbered N, so a long run
        // can read the log piece by piece before old records drop off.
        std::string_view q = req.rawQuery();
        // Only a query that begins with "since=" filters; with any other the whole list is
        // returned.
        if (!q.starts_with("since=")) return jsonReply(200, json(requests_));
        long long since = 0;
        auto digits = q.substr(6);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), since);
        // from_chars stops at the first character that is no digit, so the end has to be checked
        // too: "12a" and "5&x=1" are refused, as are an empty value and one too large for long
        // long.
        if (ec != std::errc() || end != digits.data() + digits.size())
            return messageReply(400, "since must be a whole number");
        json out = json::array();
        // Strictly greater, so a reader passes the last number it has seen: since=3 gives 4 and
        // later.
        for (const auto& r : requests_)
            if (r["seq"].get<long long>() > since) out.push_back(r);
        return jsonReply(200, out);
    }
    if (path == "/_admin/health" && get) return jsonReply(200, json(health_));
    if (path == "/_admin/state" && get) return adminState();
    return messageReply(404, "no such admin call");
}

// Settings left out of the body keep their values, and an unknown name is an error. If both "menu"
// and "menuItems" are given, the one visited later wins.
Response Cloud::adminConfig(const json& body) {
    // Checked whole before anything changes, so a bad setting changes nothing.
    Config next = config_;
    std::optional<Menu> menu;
    // The optional tells "not given" from an organization explicitly set to null, which is stored.
    std::optional<json> org;
    for (const auto& [key, v] : body.items()) {
        std::optional<std::string> err;
        if (key == "providers") {
            err = readStrings(v, "providers", next.providers);
        } else if (key == "paidAfter") {
            err = readInt(body, "paidAfter", 0, 1000000, next.paidAfter);
        } else if (key == "paymentOutcome") {
            // Anything but a string becomes "", which the list below refuses, so one message
            // covers both mistakes.
            std::string s = v.is_string() ? v.get<std::string>() : "";
            if (s != "PAID" && s != "FAILED" && s != "CANCELLED" && s != "PENDING")
                err = "paymentOutcome must be PAID, FAILED, CANCELLED or PENDING";
            else next.paymentOutcome = s;
        } else if (key == "noCheckoutUrl") {
            // true/false for every provider, or a list of the providers that give none.
            if (v.is_boolean()) {
                // The flag and the list are two forms of one setting; setting either clears the
                // other.
                next.noCheckoutUrl = v.get<bool>();
                next.noCheckoutFor.clear();
            } else if (!(err = readStrings(v, "noCheckoutUrl", next.noCheckoutFor))) {
                next.noCheckoutUrl = false;
                // Stored in upper case, so the caller may write the names in any case.
                for (auto& p : next.noCheckoutFor) p = upperText(p);
            }
        } else if (key == "menuItems") {
            int n = 0;
            // 0 brings back the sample menu; any other count builds a menu from that number.
            if (!(err = readInt(body, "menuItems", 0, 100000, n))) menu = n == 0 ? sampleMenu() : bigMenu(n);
        } else if (key == "menu") {
            if (!v.is_object()) err = "menu must be a menu record (a JSON object)";
            else menu = parseMenu(v);
        } else if (key == "organization") {
            if (!v.is_object() && !v.is_null()) err = "organization must be an object or null";
            else org = v;
        } else if (key == "boxToken") {
            if (!v.is_string()) err = "boxToken must be a string";
            else next.boxToken = v.get<std::string>();
        } else if (key == "boxFail") {
            if (v.is_null()) {
                next.boxFail.reset();
            } else {
                // The default when "status" is left out: {} fails with 500 and an empty message. A
                // message that is not a string also counts as empty.
                int status = 500;
                if (!v.is_object()) err = "boxFail must be an object or null";
                else if (!(err = readInt(v, "status", 100, 599, status))) {
                    auto m = v.find("message");
                    next.boxFail = std::pair<unsigned, std::string>(
                        static_cast<unsigned>(status), m != v.end() && m->is_string() ? m->get<std::string>() : "");
                }
            }
        } else {
            err = "unknown setting: " + key;
        }
        // Returns before anything is committed, dropping `next`, `menu` and `org` together.
        if (err) return messageReply(400, *err);
    }
    config_ = std::move(next);
    if (menu) {
        menu_ = std::move(*menu);
        // Cached entries belong to the menu just replaced and must go with it.
        menuCache_.clear();
    }
    if (org) organization_ = std::move(*org);
    return jsonReply(200, {{"ok", true}});
}

// Builds one fault and queues it only after every field has passed. Without "method" the field
// stays empty, which takeFault() reads as any method; "times" and "delayMs" keep the defaults of
// Fault when left out.
Response Cloud::adminFail(const json& body) {
    Fault f;
    f.message = "Sinov xatosi";
    if (auto m = body.find("method"); m != body.end()) {
        if (!m->is_string()) return messageReply(400, "method must be a string");
        // takeFault() compares methods exactly, so "post" has to become "POST" here.
        f.method = upperText(m->get<std::string>());
    }
    auto p = body.find("path");
    if (p == body.end() || !p->is_string() || !p->get<std::string>().starts_with("/"))
        return messageReply(400, "path must be a string starting with /");
    f.path = p->get<std::string>();
    int status = 500;
    if (auto e = readInt(body, "status", 0, 599, status)) return messageReply(400, *e);
    // Closes the gap readInt() leaves between 0 and 100: 42 passes the range above and is refused
    // here.
    if (status != 0 && status < 100) return messageReply(400, "status must be 0 (answer normally) or 100 to 599");
    f.status = static_cast<unsigned>(status);
    if (auto m = body.find("message"); m != body.end()) {
        if (!m->is_string()) return messageReply(400, "message must be a string");
        f.message = m->get<std::string>();
    }
    if (auto e = readInt(body, "times", -1, 1000000, f.times)) return messageReply(400, *e);
    // takeFault() counts down only positive values, so a 0 would never be used up and would act
    // like -1.
    if (f.times == 0) return messageReply(400, "times must be at least 1, or -1 for every request");
    if (auto e = readInt(body, "delayMs", 0, 600000, f.delayMs)) return messageReply(400, *e);
    if (auto r = body.find("reset"); r != body.end()) {
        if (!r->is_boolean()) return messageReply(400, "reset must be true or false");
        f.reset = r->get<bool>();
    }
    // Added at the end: when several faults match a request, the oldest is taken first.
    faults_.push_back(std::move(f));
    return jsonReply(200, {{"ok", true}, {"faults", faults_.size()}});
}

// Finds the first queued fault that fits the request and uses up one of its turns; nullopt means
// that no fault applies.
std::optional<Cloud::Fault> Cloud::takeFault(const Request& req, const std::string& path) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->method.empty() && it->method != req.methodString()) continue;
        bool match = it->path.ends_with('*')
                         ? path.starts_with(std::string_view(it->path).substr(0, it->path.size() - 1))
                         : path == it->path;
        if (!match) continue;
        // Copied before the count goes down, because erase() destroys the element. With times 2
        // the first match leaves 1 and the second removes the fault; -1 is never counted and stays
        // until the faults are cleared.
        Fault f = *it;
        if (it->times > 0 && --it->times == 0) faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

// Without a token every device is revoked and only those newly revoked are counted, so a second
// call gives 0. With a token the answer is 1 even if that device was revoked before.
Response Cloud::adminRevoke(const json& body) {
    auto t = body.find("token");
    if (t == body.end()) {
        int n = 0;
        for (auto& d : devices_)
            if (!d.revoked) d.revoked = true, ++n;
        return jsonReply(200, {{"revoked", n}});
    }
    if (!t->is_string()) return messageReply(400, "token must be a string");
    auto it = byToken_.find(t->get<std::string>());
    if (it == byToken_.end()) return messageReply(404, "unknown token");
    // byToken_ holds positions in devices_, so the two have to be kept in step.
    devices_[it->second].revoked = true;
    return jsonReply(200, {{"revoked", 1}});
}

Response Cloud::adminState() const {
    json devices = json::array();
    for (const auto& d : devices_)
        devices.push_back({{"token", d.token},
                           {"name", d.name},
                           {"id", d.id},
                           {"viaBox", d.viaBox},
                           {"revoked", d.revoked},
                           {"platform", d.platform},
                           {"appVersion", d.appVersion},
                           {"pairedAt", d.pairedAt}});
    json orders = json::array();
    for (const auto& o : orders_) orders.push_back(orderJSON(o));
    json payments = json::array();
    for (const auto& p : payments_) {
        json j = paymentJSON(p);
        // Added to the record here, since the poll count is wanted for the admin view.
        j["polls"] = p.polls;
        payments.push_back(std::move(j));
    }
    return jsonReply(
        200, {{"devices", std::move(devices)}, {"orders", std::move(orders)}, {"payments", std::move(payments)}});
}

// Records one request in full, body included, under the next sequence number.
void Cloud::logRequest(const Request& req, const std::string& path) {
    json headers = json::object();
    for (const auto& f : req.head) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value(f.value());
        // Names are in lower case by now, so repeats in any spelling share a slot and are joined
        // in order: "X-A: 1" and "x-a: 2" give "1, 2". A new slot is null, not a string, and
        // simply takes the value.
        auto& slot = headers[name];
        slot = slot.is_string() ? slot.get<std::string>() + ", " + value : value;
    }
    requests_.push_back({{"seq", ++requestSeq_},
                         {"at", nowMs()},
                         {"method", std::string(req.methodString())},
                         {"path", path},
                         {"query", std::string(req.rawQuery())},
                         {"headers", std::move(headers)},
                         {"body", req.body}});
    // Each call adds one record, so dropping one is enough to hold the limit: the 5001st pushes
    // out the oldest.
    if (requests_.size() > kRequestsKept) requests_.pop_front();
}

}  // namespace ovrin::devcloud
