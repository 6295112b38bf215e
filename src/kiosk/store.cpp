#include "kiosk/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kiosk/jsontext.hpp"

namespace ovrin::kiosk {
namespace {

bool equalsFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

Error sysError(const std::string& what, const std::string& path) {
    return Error{what + " " + path + ": " + std::strerror(errno), 0};
}

Result<> writeFileSynced(const std::string& path, const std::string& data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(sysError("open", path));
    std::string_view rest = data;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            auto e = sysError("write", path);
            ::close(fd);
            return std::unexpected(e);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // On disk before the rename, so a power cut never leaves a short file.
    if (::fsync(fd) != 0) {
        auto e = sysError("sync", path);
        ::close(fd);
        return std::unexpected(e);
    }
    if (::close(fd) != 0) return std::unexpected(sysError("close", path));
    return {};
}

void syncFolder(const std::string& file) {
    auto dir = std::filesystem::path(file).parent_path();
    if (dir.empty()) dir = ".";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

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
        {"deviceToken", &State::DeviceToken}, {"deviceId", &State::DeviceID},   {"deviceName", &State::DeviceName},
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
                if (equalsFold(k, f.key)) hit = &f;
        if (hit) {
            if (v.is_string()) st.*(hit->text) = v.get<std::string>();
        } else if (equalsFold(k, "tesvo")) {
            if (v.is_boolean()) st.Tesvo = v.get<bool>();
        }
    }
    return st;
}

Store Store::openStore(const std::string& dataDir) {
    Store s;
    s.path_ = (std::filesystem::path(dataDir) / "kiosk.json").string();
    std::ifstream in(s.path_, std::ios::binary);
    if (in) {
        std::ostringstream buf;
        buf << in.rdbuf();
        s.st_ = decodeState(buf.str());
    }
    return s;
}

State Store::get() const {
    std::lock_guard lk(mu_);
    return st_;
}

Result<> Store::set(std::string deviceToken, std::string deviceId, std::string deviceName, std::string orgName,
                    std::string branchName, bool viaBox) {
    std::lock_guard lk(mu_);
    return saveLocked(State{std::move(deviceToken), std::move(deviceId), std::move(deviceName),
                            std::move(orgName), std::move(branchName), viaBox});
}

Result<bool> Store::clearIfToken(std::string_view token) {
    std::lock_guard lk(mu_);
    if (st_.DeviceToken != token) return false;
    if (auto r = saveLocked(State{}); !r) return std::unexpected(r.error());
    return true;
}

Result<> Store::saveLocked(State s) {
    st_ = std::move(s);
    std::string tmp = path_ + ".tmp";
    if (auto r = writeFileSynced(tmp, encodeState(st_)); !r) return r;
    if (::rename(tmp.c_str(), path_.c_str()) != 0) return std::unexpected(sysError("rename", tmp));
    syncFolder(path_);
    return {};
}

}  // namespace ovrin::kiosk
