#pragma once
// The box link: under a companion box, the companion task pairs through the
// box when no device token is stored, then checks the cloud connection and
// reports it to the box every interval, until stopped.
// Thread rules: start once; stop (also by the destructor) from any other
// thread ends the task, cancelling its calls in flight, and joins it.
// check may run on any thread.
#include <chrono>
#include <condition_variable>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "core/context.hpp"
#include "core/thread_annotations.hpp"
#include "kiosk/cloud.hpp"
#include "kiosk/pairing.hpp"
#include "kiosk/store.hpp"
#include "kiosk/test_hooks.hpp"
#include "kiosk/tesvo.hpp"

namespace ovrin::kiosk {

class BoxLink {
public:
    // All four outlive the link.
    BoxLink(const std::optional<Tesvo>& box, const Store& store, const CloudClient& cloud, Pairing& pairing,
            const TestHooks& hooks = {});
    ~BoxLink() { stop(); }
    BoxLink(const BoxLink&) = delete;
    BoxLink& operator=(const BoxLink&) = delete;

    // Starts the companion task; does nothing without a box.
    void start();
    void stop();

    // One health check: whether the kiosk works, and the text for the box.
    struct Health {
        bool ok = false;
        std::string text;
        bool operator==(const Health&) const = default;
    };
    Health check(const Context& ctx = {});

private:
    void healthLoop(std::stop_token stop);

    const std::optional<Tesvo>& box_;
    const Store& store_;
    const CloudClient& cloud_;
    Pairing& pairing_;
    std::chrono::milliseconds interval_;  // between two health reports

    Mutex sleepMu_;  // only for waiting between reports
    std::condition_variable_any wake_;
    std::jthread task_;  // last: joined before the rest goes
};

}  // namespace ovrin::kiosk
