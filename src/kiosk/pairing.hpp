#pragma once
// Pairing with the cloud: by a code the staff types, through the companion
// box, and unpairing; and the two flags of a box pairing (its last error and
// whether one runs), which the local state reply shows.
// Thread rules: every operation may run on any thread. At most one box
// pairing runs at a time; another caller returns at once and may wait for
// it. pairMu guards only the flags and is never held with the store's lock.
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/context.hpp"
#include "core/result.hpp"
#include "core/thread_annotations.hpp"
#include "kiosk/cloud.hpp"
#include "kiosk/state.hpp"
#include "kiosk/store.hpp"
#include "kiosk/test_hooks.hpp"
#include "kiosk/tesvo.hpp"

namespace ovrin::kiosk {

class Pairing {
public:
    // All three outlive the pairing; `box` is empty without a box.
    Pairing(Store& store, const CloudClient& cloud, const std::optional<Tesvo>& box, std::string version,
            const TestHooks& hooks = {});

    // Pairs with the staff's code (a JSON string) and saves the pairing.
    // Fails with the cloud call's error, invalid for a token that cannot be
    // sent back, or storage when the pairing could not be saved.
    Result<PairResp> byCode(const json& code, const Context& ctx);
    // Forgets the pairing (telling the cloud, best effort); refused for a
    // box pairing, which only the box removes.
    Result<> unpair(const Context& ctx);

    // Pairs through the box and saves the pairing; false without a box,
    // when another box pairing runs, or when it failed (pairErr says why).
    bool tesvoPair(const Context& ctx) EXCLUDES(pairMu);
    // Waits while a box pairing runs (until `ctx` ends).
    void waitForPairing(const Context& ctx) const EXCLUDES(pairMu);
    // pairErr and pairBusy, read together.
    struct Flags {
        std::string error;
        bool busy = false;
    };
    Flags flags() const EXCLUDES(pairMu);

    // A stored pairing that a box renews on a 401 and only the box removes:
    // made through the box, and a box is present in this run. Without a box
    // a box pairing is handled like a code pairing.
    bool boxPairing(const State& st) const { return st.Tesvo && box_.has_value(); }

    Result<> savePair(bool viaBox, const PairResp& r);

private:
    Store& store_;
    const CloudClient& cloud_;
    const std::optional<Tesvo>& box_;
    std::string version_;
    // Longest a pairing through the box may take, box and cloud calls together.
    std::chrono::milliseconds boxPairLimit_;
    std::function<void()> onWait_;  // TestHooks::onPairingWait

    mutable Mutex pairMu;
    mutable std::condition_variable_any pairIdle;  // notified when pairBusy falls
    std::string pairErr GUARDED_BY(pairMu);
    bool pairBusy GUARDED_BY(pairMu) = false;
};

}  // namespace ovrin::kiosk
