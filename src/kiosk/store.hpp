#pragma once
// The device state and its copy in kiosk.json. One lock serialises readers
// and savers; a save holds it across the disk write so saves never mix.
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "kiosk/state.hpp"

namespace ovrin::kiosk {

class Store {
public:
    // Never fails: a missing or broken kiosk.json means not paired.
    static Store openStore(const std::string& dataDir);

    State get() const;
    Result<> set(std::string deviceToken, std::string deviceId, std::string deviceName, std::string orgName,
                 std::string branchName, bool viaBox);
    Result<> set(const State& s) {
        return set(s.DeviceToken, s.DeviceID, s.DeviceName, s.OrgName, s.BranchName, s.Tesvo);
    }

    // Clears the state (as `set` with every field empty) only while its
    // device token is still `token`, the one a refused request carried: a
    // pairing saved since then stays. True when it cleared.
    Result<bool> clearIfToken(std::string_view token);

    const std::string& path() const { return path_; }

    Store(Store&& o) noexcept : path_(std::move(o.path_)), st_(std::move(o.st_)) {}

private:
    Store() = default;
    Result<> saveLocked(State s);  // with mu_ held
    mutable std::mutex mu_;
    std::string path_;
    State st_;
};

// kiosk.json's exact bytes for a state, and the tolerant reading of them.
std::string encodeState(const State& s);
State decodeState(std::string_view text);

}  // namespace ovrin::kiosk
