#pragma once
// The device state and its copy in kiosk.json.
// Thread rules: every operation may run on any thread; one lock serialises
// readers and savers, and a save holds it across the disk write so saves
// never mix. The lock is never held while calling out of the store.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/thread_annotations.hpp"
#include "kiosk/state.hpp"

namespace ovrin::kiosk {

class Store {
public:
    // Never fails: a missing or broken kiosk.json means not paired.
    static Store openStore(const std::string& dataDir);

    State get() const EXCLUDES(mu_);
    // A save that fails is an error of kind storage; the state in memory
    // is the new one all the same.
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

    // Only while the store is not yet shared (as it leaves openStore).
    Store(Store&& o) noexcept NO_THREAD_SAFETY_ANALYSIS : path_(std::move(o.path_)), st_(std::move(o.st_)) {}

private:
    Store() = default;
    Result<> saveLocked(State s) REQUIRES(mu_);
    mutable Mutex mu_;
    std::string path_;
    State st_ GUARDED_BY(mu_);
};

// kiosk.json's exact bytes for a state, and the tolerant reading of them.
std::string encodeState(const State& s);
State decodeState(std::string_view text);

}  // namespace ovrin::kiosk
