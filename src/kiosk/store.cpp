#include "kiosk/store.hpp"

#include "core/text.hpp"
#include "kiosk/jsontext.hpp"
#include "os/files.hpp"

namespace ovrin::kiosk {

std::string encodeState(const State& s) {
    std::string out = "{\n";
    auto member = [&](const char* key, const std::string& v, bool last = false) {
        out += "  \"";
        out += key;
        out += "\": ";
        appendQuoted(out, v);
        out += last ? "\n" : ",\n";
    };
    member("deviceToken", s.DeviceToken);
    member("deviceId", s.DeviceID);
    member("deviceName", s.DeviceName);
    member("orgName", s.OrgName);
    member("branchName", s.BranchName);
    out += "  \"tesvo\": ";
    out += s.Tesvo ? "true" : "false";
    out += "\n}";
    return out;
}

State decodeState(std::string_view text) {
    State st;
    json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return st;

    struct Field {
        const char* key;
        std::string State::*text;
    };
    static constexpr Field fields[] = {
        {"deviceToken", &State::DeviceToken}, {"deviceId", &State::DeviceID},     {"deviceName", &State::DeviceName},
        {"orgName", &State::OrgName},         {"branchName", &State::BranchName},
    };
    // Members are taken in file order; an exact key match is preferred over
    // a match that ignores letter case.
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& k = it.key();
        const json& v = it.value();
        const Field* hit = nullptr;
        for (const auto& f : fields)
            if (k == f.key) hit = &f;
        if (!hit && k != "tesvo")
            for (const auto& f : fields)
                if (iequals(k, f.key)) hit = &f;
        if (hit) {
            if (v.is_string()) st.*(hit->text) = v.get<std::string>();
        } else if (iequals(k, "tesvo")) {
            if (v.is_boolean()) st.Tesvo = v.get<bool>();
        }
    }
    return st;
}

Store Store::openStore(const std::string& dataDir) {
    Store s;
    s.path_ = os::joinPath(dataDir, "kiosk.json");
    if (auto text = os::readWhole(s.path_)) {
        MutexLock lk(s.mu_);
        s.st_ = decodeState(*text);
    }
    return s;
}

State Store::get() const {
    MutexLock lk(mu_);
    return st_;
}

Result<> Store::set(std::string deviceToken, std::string deviceId, std::string deviceName, std::string orgName,
                    std::string branchName, bool viaBox) {
    MutexLock lk(mu_);
    return saveLocked(State{std::move(deviceToken), std::move(deviceId), std::move(deviceName), std::move(orgName),
                            std::move(branchName), viaBox});
}

Result<bool> Store::clearIfToken(std::string_view token) {
    MutexLock lk(mu_);
    if (st_.DeviceToken != token) return false;
    if (auto r = saveLocked(State{}); !r) return std::unexpected(r.error());
    return true;
}

Result<> Store::saveLocked(State s) {
    st_ = std::move(s);
    std::string tmp = path_ + ".tmp";
    auto saved = os::writeFileSynced(tmp, encodeState(st_));
    if (saved) saved = os::replaceFile(tmp, path_);
    if (!saved) saved.error().kind = ErrorKind::storage;
    return saved;
}

}  // namespace ovrin::kiosk
