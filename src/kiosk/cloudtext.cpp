#include "kiosk/cloudtext.hpp"

#include <fmt/format.h>

namespace ovrin::kiosk {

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

Result<> badReply(std::string_view why) { return fail(ErrorKind::invalid, unreadableReply(why)); }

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

}  // namespace ovrin::kiosk
