/*
 * Answers kiosk requests from state held in memory: pairing, the menu, orders, sessions and
 * payments. Cloud::handle is the way in; it sorts requests by path into admin, pictures, the box
 * and the kiosk API, and takes mu_ around the parts that touch shared state. Pairing creates a
 * Device whose token the other API calls must bring. An order is priced from the menu, and a
 * payment made for it settles while the kiosk polls, which also marks the order paid. The mutex is
 * not recursive, so nothing called with it held may lock it again.
 */
#include "cloud.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "http/url.hpp"

namespace ovrin::devcloud {

namespace bhttp = boost::beast::http;
using http::Request;
using http::Response;

// ---- helpers --------------------------------------------------------------------

Response jsonReply(unsigned status, const json& v) {
    Response r(status);
    r.set(bhttp::field::content_type, "application/json; charset=utf-8");
    r.set(bhttp::field::cache_control, "no-store");
    // Compact output with non-ASCII text left unescaped. The default error handler would throw on
    // invalid UTF-8, which client-supplied text can contain.
    r.body = v.dump(-1, ' ', false, json::error_handler_t::replace);
    return r;
}

Response messageReply(unsigned status, std::string_view message) {
    return jsonReply(status, json{{"message", std::string(message)}});
}

Response brokenReply() {
    // The shared HTTP layer always answers; a status line no client can parse
    // makes the client give up exactly as on a connection dropped mid-way.
    Response r(0);
    r.head.reason("connection reset (devcloud fault)");
    return r;
}

std::optional<json> parseBody(const Request& req) {
    // The false turns parse exceptions off, so bad input, an empty body included, comes back as a
    // discarded value. A bare number or string is still valid JSON, which is why callers also
    // check is_object().
    auto v = json::parse(req.body, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

std::string randomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked for, or -1 when a signal interrupts it, so the
    // loop goes on from what it already has.
    while (got < bytes) {
        auto n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    std::string out;
    out.reserve(bytes * 2);
    // Two digits for each byte, zero-padded (5 becomes "05"), so the result is exactly twice as
    // long as asked: randomHex(8) gives 16 characters.
    for (unsigned char c : raw) out += fmt::format("{:02x}", c);
    return out;
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

std::string upper(std::string s) {
    // The cast to unsigned char matters: toupper is undefined for negative values, which bytes of
    // non-ASCII text can be where char is signed.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// A missing key, a value of another type and a non-object all give an empty string, so callers
// need just one check for empty.
std::string stringMember(const json& o, const char* key) {
    if (!o.is_object()) return {};
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// Path segments after the leading "/", each percent-decoded.
std::vector<std::string> segments(std::string_view raw) {
    // Splitting comes before decoding, so an encoded slash stays inside its segment. The loop runs
    // while i <= size, so a trailing slash adds an empty last segment: "/api/v1/menu/" gives
    // "api", "v1", "menu", "" and no longer matches the three-segment menu route.
    std::vector<std::string> out;
    std::size_t i = raw.starts_with('/') ? 1 : 0;
    while (i <= raw.size()) {
        auto j = raw.find('/', i);
        if (j == std::string_view::npos) j = raw.size();
        auto segment = raw.substr(i, j - i);
        // A segment that is not valid percent-encoding is taken as written.
        out.push_back(http::percentDecode(segment).value_or(std::string(segment)));
        i = j + 1;
    }
    return out;
}

constexpr std::string_view kBadJSON = "So‘rov JSON emas";
constexpr std::string_view kBadToken = "Qurilma tokeni noto‘g‘ri yoki bekor qilingan";

}  // namespace

// ---- the handler ----------------------------------------------------------------

Cloud::Cloud(Options options) : options_(std::move(options)) {
    // resetLocked expects mu_ to be held, so the lock is taken here too. base_ stays empty until
    // setBase is called.
    std::lock_guard lock(mu_);
    resetLocked();
}

void Cloud::setBase(std::string base) {
    std::lock_guard lock(mu_);
    base_ = std::move(base);
    // The cached menu text was built with the old base_, so it must be dropped along with it.
    menuCache_.clear();
}

// The fixed codes come first, and a configured code that repeats one already listed is left out.
std::vector<std::string> Cloud::codes() const {
    std::vector<std::string> out = kFixedCodes;
    for (const auto& c : options_.codes)
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    return out;
}

// Needs mu_ held. devices_ and byToken_ must be emptied together, because byToken_ holds positions
// in devices_. base_, options_ and requestSeq_ keep their values, and paidAfter comes from the
// options instead of the Config default.
void Cloud::resetLocked() {
    config_ = Config{};
    config_.paidAfter = options_.paidAfter;
    menu_ = sampleMenu();
    menuCache_.clear();
    organization_ = nullptr;
    devices_.clear();
    byToken_.clear();
    orders_.clear();
    payments_.clear();
    boxTokens_.clear();
    faults_.clear();
    requests_.clear();
    health_.clear();
    nextNumber_ = 101;
    nextDevice_ = 1;
}

Response Cloud::handle(Request& req) {
    try {
        std::string path(req.rawPath());
        // Admin requests branch off before the fault step, so an injected fault that matches every
        // path cannot block the calls that manage it.
        if (path == "/_admin" || path.starts_with("/_admin/")) {
            if (!req.remoteLoopback) return messageReply(403, "Faqat shu kompyuterdan");
            std::lock_guard lock(mu_);
            return admin(req, path);
        }

        std::optional<Fault> fault;
        {
            // The lock covers just the logging and the choice of fault. The fault is held as a
            // copy, so the delay below runs unlocked and does not hold up other requests.
            std::lock_guard lock(mu_);
            logRequest(req, path);
            fault = takeFault(req, path);
        }
        if (fault) {
            // The wait goes in steps of 10 ms so that it ends soon after the client has gone. The
            // steady clock keeps its length right when the system time is changed.
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault->delayMs);
            while (std::chrono::steady_clock::now() < until && req.alive())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (fault->reset) return brokenReply();
            // Status 0 means a delay alone: the request then goes on to its normal handler.
            if (fault->status != 0) return messageReply(fault->status, fault->message);
        }
        // Checked after the fault step, so an oversized request is still logged and can still meet
        // a fault, but before a handler could parse half a body.
        if (req.bodyCut) return messageReply(413, "So‘rov juda katta");

        // A picture depends on its name alone, so it is served without the lock. substr(5) drops
        // "/img/", leaving "logo.svg" of "/img/logo.svg".
        if (path.starts_with("/img/")) {
            auto svg = pictureSVG(path.substr(5));
            if (!svg) return messageReply(404, "Rasm topilmadi");
            Response r;
            r.set(bhttp::field::content_type, "image/svg+xml");
            r.set(bhttp::field::cache_control, "public, max-age=3600");
            r.body = std::move(*svg);
            return r;
        }

        std::lock_guard lock(mu_);
        if (path.starts_with("/box/")) return box(req, path);
        auto seg = segments(path);
        if (seg.size() >= 3 && seg[0] == "api" && seg[1] == "v1") return api(req, seg);
        return messageReply(404, "Topilmadi");
    } catch (const std::exception& e) {
        // A slip in a handler must not take the whole devcloud down.
        return messageReply(500, std::string("Ichki xato: ") + e.what());
    }
}

// Runs with mu_ held, and seg must have at least three entries, which handle checks. The order of
// the checks sets the reply: an unknown path gives 404, then a wrong method 405, then a missing or
// revoked device token 401.
Response Cloud::api(Request& req, const std::vector<std::string>& seg) {
    // seg: "api", "v1", then the resource.
    const auto n = seg.size();
    const auto verb = req.method();
    const bool get = verb == bhttp::verb::get, post = verb == bhttp::verb::post;
    const std::string& res = seg[2];
    auto wrongMethod = [] { return messageReply(405, "Bu usul qo‘llanmaydi"); };

    // Both pairing calls come before the token check, since a kiosk has no device token until one
    // of them succeeds.
    if (res == "devices" && n == 4 && seg[3] == "pair") return post ? pair(req) : wrongMethod();
    if (res == "devices" && n == 4 && seg[3] == "tesvo-pair") return post ? tesvoPair(req) : wrongMethod();

    // Everything else is asked for by a paired device.
    enum class Route { unpair, organization, menu, orders, order, cancel, sessions, payments, payment, none };
    Route route = Route::none;
    if (res == "devices" && n == 4 && seg[3] == "unpair") route = Route::unpair;
    else if (res == "organization" && n == 3) route = Route::organization;
    else if (res == "menu" && n == 3) route = Route::menu;
    else if (res == "orders" && n == 3) route = Route::orders;
    else if (res == "orders" && n == 4 && !seg[3].empty()) route = Route::order;
    else if (res == "orders" && n == 5 && !seg[3].empty() && seg[4] == "cancel") route = Route::cancel;
    else if (res == "sessions" && n == 3) route = Route::sessions;
    else if (res == "payments" && n == 3) route = Route::payments;
    else if (res == "payments" && n == 4 && !seg[3].empty()) route = Route::payment;
    if (route == Route::none) return messageReply(404, "Topilmadi");

    const bool wantGet =
        route == Route::organization || route == Route::menu || route == Route::order || route == Route::payment;
    // Routes outside wantGet accept POST alone. GET on "orders" finds its route, but wantGet is
    // false and post is false, so the reply is 405.
    if (wantGet ? !get : !post) return wrongMethod();

    // dev points into devices_. None of the routes below adds a device, so it stays valid to the
    // end of the switch.
    Device* dev = deviceFor(req);
    if (!dev) return messageReply(401, kBadToken);

    switch (route) {
        case Route::unpair:
            // The record is marked and not erased, because erasing would shift the positions
            // byToken_ holds. deviceFor refuses the token from now on.
            dev->revoked = true;
            return jsonReply(200, json::object());
        case Route::organization:
            return jsonReply(200, organizationJSON());
        case Route::menu: {
            Response r(200);
            r.set(bhttp::field::content_type, "application/json; charset=utf-8");
            r.set(bhttp::field::cache_control, "no-store");
            r.body = menuBody();
            return r;
        }
        case Route::orders:
            return createOrder(*dev, req);
        case Route::order: {
            for (const auto& o : orders_)
                if (o.id == seg[3]) return jsonReply(200, orderJSON(o));
            return messageReply(404, "Buyurtma topilmadi");
        }
        case Route::cancel:
            return cancelOrder(seg[3]);
        case Route::sessions:
            return createSession(*dev);
        case Route::payments:
            return createPayment(req);
        case Route::payment:
            return pollPayment(seg[3]);
        // Already answered with 404 above; listed so that the switch names each route.
        case Route::none:
            break;
    }
    return messageReply(404, "Topilmadi");
}

// Gives null for a missing, unknown or revoked token alike. The pointer is good until newDevice
// next grows the vector.
Cloud::Device* Cloud::deviceFor(const Request& req) {
    auto token = std::string(req.header("X-Device-Token"));
    if (token.empty()) return nullptr;
    auto it = byToken_.find(token);
    if (it == byToken_.end()) return nullptr;
    Device& d = devices_[it->second];
    return d.revoked ? nullptr : &d;
}

// ---- devices ---------------------------------------------------------------------

Cloud::Device& Cloud::newDevice(bool viaBox, std::string platform, std::string appVersion) {
    Device d;
    d.token = randomHex(32);
    int n = nextDevice_++;
    d.id = fmt::format("kiosk-{}", n);
    d.name = viaBox ? fmt::format("Tesvo kiosk {}", n) : fmt::format("Kiosk {}", n);
    d.viaBox = viaBox;
    d.platform = std::move(platform);
    d.appVersion = std::move(appVersion);
    d.pairedAt = nowMs();
    // The position must be taken before the append: the first device gets index 0 and the id
    // "kiosk-1". The token is also copied as the key here, before d is moved from on the next
    // line.
    byToken_[d.token] = devices_.size();
    // The reference is valid only until the next device is added, so callers use it at once.
    return devices_.emplace_back(std::move(d));
}

// Sends a reduced organization record: id, name and branch. The branch stays null when the record
// has none or it is not an object.
json Cloud::pairReply(const Device& dev) const {
    json org = organizationJSON();
    json branch = nullptr;
    if (auto b = org.find("branch"); b != org.end() && b->is_object())
        branch = {{"id", stringMember(*b, "id")}, {"name", stringMember(*b, "name")}};
    return {
        {"deviceToken", dev.token},
        {"device", {{"id", dev.id}, {"name", dev.name}}},
        {"organization", {{"id", stringMember(org, "id")}, {"name", stringMember(org, "name")}, {"branch", branch}}}};
}

Response Cloud::pair(Request& req) {
    auto body = parseBody(req);
    if (!body || !body->is_object()) return messageReply(400, kBadJSON);
    // Codes are read the way staff type them: case and stray spaces do not matter.
    std::string code = upper(trim(stringMember(*body, "pairingCode")));
    auto known = codes();
    // A code is not used up by pairing, so several kiosks can pair with the same one. Typed as "
    // abc123 ", it is compared as "ABC123".
    if (code.empty() || std::find(known.begin(), known.end(), code) == known.end())
        return messageReply(400, "Kod noto‘g‘ri yoki eskirgan");
    Device& d = newDevice(false, stringMember(*body, "platform"), stringMember(*body, "appVersion"));
    return jsonReply(200, pairReply(d));
}

Response Cloud::tesvoPair(Request& req) {
    std::string_view auth = req.header(bhttp::field::authorization);
    std::string token = auth.starts_with("Bearer ") ? trim(auth.substr(7)) : std::string{};
    // The empty check has to come first: boxToken is empty when no fixed token is configured, and
    // a request without a token would otherwise match it.
    bool ok = !token.empty() &&
              (token == config_.boxToken || std::find(boxTokens_.begin(), boxTokens_.end(), token) != boxTokens_.end());
    if (!ok) return messageReply(401, "Tesvo tokeni noto‘g‘ri");
    Device& d = newDevice(true, "windows", "");
    return jsonReply(200, pairReply(d));
}

json Cloud::organizationJSON() const {
    // A record set in organization_ is returned whole, in place of the built-in one below.
    if (!organization_.is_null()) return organization_;
    std::string logo = base_ + "/img/logo.svg";
    return {
        {"id", "org-1"},
        {"name", "Bodomzor kafe"},
        {"logoUrl", logo},
        {"brand", {{"logoUrl", logo}, {"color", "#C2552B"}}},
        {"branch", {{"id", "branch-1"}, {"name", "Chilonzor filiali"}, {"address", "Toshkent, Chilonzor 9-kvartal"}}},
        {"currency", "UZS"}};
}

std::string Cloud::menuBody() {
    // An empty cache means it must be built. Code that changes menu_ or base_ has to clear
    // menuCache_, or kiosks go on getting the old menu.
    if (menuCache_.empty()) menuCache_ = menuJSON(menu_, base_).dump(-1, ' ', false, json::error_handler_t::replace);
    return menuCache_;
}

// ---- orders, sessions, payments ------------------------------------------------------

json Cloud::orderJSON(const Order& o) const {
    json j = {{"id", o.id},           {"status", o.status},     {"serviceType", o.serviceType},
              {"comment", o.comment}, {"items", o.items},       {"totalAmount", o.total},
              {"currency", "UZS"},    {"deviceId", o.deviceId}, {"createdAt", o.createdAt}};
    // The guest's number is given once the order is paid.
    if (o.number > 0) j["number"] = o.number;
    return j;
}

Response Cloud::createOrder(const Device& dev, Request& req) {
    auto body = parseBody(req);
    if (!body || !body->is_object()) return messageReply(400, kBadJSON);
    std::string service = stringMember(*body, "serviceType");
    if (service != "DINE_IN" && service != "TAKEAWAY") return messageReply(400, "Xizmat turi noto‘g‘ri");
    // The comment may be absent or null, and both are stored as an empty string.
    if (auto c = body->find("comment"); c != body->end() && !c->is_string() && !c->is_null())
        return messageReply(400, "Izoh matn bo‘lishi kerak");
    auto items = body->find("items");
    // Missing items are passed on as a JSON null. The total comes from priceOrder and menu_, not
    // from a total in the request, and its error text becomes the 400 reply.
    auto priced = priceOrder(menu_, items == body->end() ? json() : *items);
    if (!priced) return messageReply(400, priced.error());

    Order o;
    o.id = "ord_" + randomHex(8);
    o.deviceId = dev.id;
    o.serviceType = service;
    o.comment = stringMember(*body, "comment");
    o.status = "NEW";
    o.items = std::move(priced->items);
    o.total = priced->total;
    o.createdAt = nowMs();
    orders_.push_back(std::move(o));
    return jsonReply(201, orderJSON(orders_.back()));
}

Response Cloud::createSession(const Device& dev) {
    // The session is not stored. It tells the kiosk which providers are enabled at this moment;
    // createPayment checks the provider again by itself.
    return jsonReply(201, {{"id", "ses_" + randomHex(8)},
                           {"deviceId", dev.id},
                           {"enabledPaymentMethods", config_.providers},
                           {"currency", "UZS"},
                           {"createdAt", nowMs()}});
}

json Cloud::paymentJSON(const Payment& p) const {
    json j = {{"id", p.id},         {"orderId", p.orderId}, {"provider", p.provider},  {"amount", p.amount},
              {"status", p.status}, {"currency", "UZS"},    {"createdAt", p.createdAt}};
    if (!p.checkoutUrl.empty()) j["checkoutUrl"] = p.checkoutUrl;
    return j;
}

// Does nothing on an order already paid. One order can have several pending payments, and without
// this check each that settles would replace the guest's number. Numbers start at 101 and rise by
// one with each paid order.
void Cloud::markPaid(Order& o) {
    if (o.status == "PAID") return;
    o.status = "PAID";
    o.number = nextNumber_++;
}

Response Cloud::createPayment(Request& req) {
    auto body = parseBody(req);
    if (!body || !body->is_object()) return messageReply(400, kBadJSON);
    std::string orderId = stringMember(*body, "orderId");
    auto o = std::find_if(orders_.begin(), orders_.end(), [&](const Order& x) { return x.id == orderId; });
    if (orderId.empty() || o == orders_.end()) return messageReply(404, "Buyurtma topilmadi");
    if (o->status == "CANCELLED") return messageReply(409, "Buyurtma bekor qilingan");
    if (o->status == "PAID") return messageReply(409, "Buyurtma allaqachon to‘langan");

    std::string provider = upper(stringMember(*body, "provider"));
    // Both sides are upper-cased, so "payme" matches "PAYME".
    bool enabled = std::any_of(config_.providers.begin(), config_.providers.end(),
                               [&](const std::string& p) { return upper(p) == provider; });
    if (provider.empty() || !enabled) return messageReply(400, "To‘lov usuli yoqilmagan: " + provider);
    auto amount = body->find("amount");
    // The amount must be a JSON number equal to the order's total. For a total of 25000, both
    // 25000 and 25000.0 pass, while the string "25000" is refused.
    if (amount == body->end() || !amount->is_number() || amount->get<double>() != static_cast<double>(o->total))
        return messageReply(400, "To‘lov summasi buyurtma summasiga mos emas");

    Payment p;
    p.id = "pay_" + randomHex(8);
    p.orderId = o->id;
    p.provider = provider;
    p.amount = o->total;
    p.status = "PENDING";
    p.createdAt = nowMs();
    // The checkout address can be withheld for all providers or for those listed. paymentJSON then
    // leaves the checkoutUrl key out.
    bool none = config_.noCheckoutUrl || std::find(config_.noCheckoutFor.begin(), config_.noCheckoutFor.end(),
                                                   provider) != config_.noCheckoutFor.end();
    if (!none)
        p.checkoutUrl = fmt::format("https://checkout.vexapay.example/{}/pay/{}?order={}&amount={}&sig={}",
                                    lower(provider), p.id, o->id, o->total, randomHex(4));
    // With paidAfter at 0 or below, the payment settles here and the first reply already carries
    // the outcome. An outcome of "PENDING" means it does not settle on its own, here or in
    // pollPayment.
    if (config_.paidAfter <= 0 && config_.paymentOutcome != "PENDING") {
        p.status = config_.paymentOutcome;
        if (p.status == "PAID") markPaid(*o);
    }
    payments_.push_back(std::move(p));
    return jsonReply(201, paymentJSON(payments_.back()));
}

// Polling itself moves the payment on. With paidAfter 2 and outcome "PAID", the first poll makes
// polls 1 and still replies PENDING; the second makes it 2, sets PAID and numbers the order. Once
// settled, further polls change nothing.
Response Cloud::pollPayment(const std::string& id) {
    auto p = std::find_if(payments_.begin(), payments_.end(), [&](const Payment& x) { return x.id == id; });
    if (p == payments_.end()) return messageReply(404, "To‘lov topilmadi");
    if (p->status == "PENDING") {
        auto o = std::find_if(orders_.begin(), orders_.end(), [&](const Order& x) { return x.id == p->orderId; });
        ++p->polls;
        // Looked at before the outcome, so that a poll cannot turn a cancelled order into a paid
        // one.
        if (o != orders_.end() && o->status == "CANCELLED") {
            p->status = "CANCELLED";
        } else if (p->polls >= config_.paidAfter && config_.paymentOutcome != "PENDING") {
            p->status = config_.paymentOutcome;
            if (p->status == "PAID" && o != orders_.end()) markPaid(*o);
        }
    }
    return jsonReply(200, paymentJSON(*p));
}

// Cancelling twice is harmless: the second call replies 200 with the same order.
Response Cloud::cancelOrder(const std::string& id) {
    auto o = std::find_if(orders_.begin(), orders_.end(), [&](const Order& x) { return x.id == id; });
    if (o == orders_.end()) return messageReply(404, "Buyurtma topilmadi");
    if (o->status == "PAID") return messageReply(409, "To‘langan buyurtmani bekor qilib bo‘lmaydi");
    o->status = "CANCELLED";
    // Pending payments are closed together with the order, so the next poll reports CANCELLED.
    // Payments that already have another status keep it.
    for (auto& p : payments_)
        if (p.orderId == o->id && p.status == "PENDING") p.status = "CANCELLED";
    return jsonReply(200, orderJSON(*o));
}

}  // namespace ovrin::devcloud
