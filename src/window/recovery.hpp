#pragma once
// When the kiosk window brings its page back after the page's process (or
// the whole web view) died or stopped answering: the decisions only, on a
// clock, so they can be tested without a window. WindowEngine (engine.hpp)
// keeps the timers and calls in here when something happens.
//
// A page that dies on load would otherwise be brought back in a tight loop:
// the wait doubles from the first delay up to the last with every recovery
// in a row, and a failure once the page has stayed up for a while starts a
// new row. Starting the page's process is not a hang: on slow hardware a cold
// start takes longer than any hang limit, so a silent page counts as hung
// only once its document has committed, or once the start grace is over.
// A runtime that reports a silent page by itself repeats the report every
// few seconds while the page stays silent, and also reports a page that a
// busy machine merely slowed down; a reload wipes the guest's cart, so only
// a page silent across several reports in a row is reloaded.
//
// Thread rules: none of its own; the engine owns one and uses it on its UI
// thread. The clock is injectable for tests.
#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

namespace ovrin::window {

class RecoveryPolicy {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::chrono::milliseconds kFirstDelay{500};
    static constexpr std::chrono::milliseconds kMaxDelay{30000};
    // Up this long since the last recovery: the next failure is a first one.
    static constexpr std::chrono::seconds kStreakEnds{120};
    static constexpr std::chrono::seconds kStartGrace{60};
    // Reports in a row that make a page hung (with the runtime's cadence of
    // a few seconds, some 10 to 15 s of silence).
    static constexpr unsigned kHangReports = 3;
    // A report this long after the one before starts a new row: the page
    // answered in between, or the runtime would have reported it sooner.
    static constexpr std::chrono::seconds kReportGap{15};

    explicit RecoveryPolicy(Now now = &Clock::now) : now_(std::move(now)) {}

    // What to do about a failure: wait `delay`, then bring the page back.
    // `inARow` counts this failure too (1 for the first of a row).
    struct Step {
        unsigned inARow = 0;
        std::chrono::milliseconds delay{0};
    };

    // A failure was seen and a recovery is to be scheduled. Called once per
    // scheduled recovery: a failure reported while one is already waiting
    // belongs to it and is not counted.
    Step failed() {
        if (inARow_ > 0 && now_() - lastRecovery_ >= kStreakEnds) inARow_ = 0;
        ++inARow_;
        auto delay = kFirstDelay;
        for (unsigned i = 1; i < inARow_ && delay < kMaxDelay; ++i) delay *= 2;
        return Step{inARow_, std::min(delay, kMaxDelay)};
    }

    // The scheduled recovery runs now: the time the page is up is counted
    // from here.
    void recovered() { lastRecovery_ = now_(); }

    // The home page began to load in a new page process: the start grace
    // begins.
    void loadStarted() {
        loadStarted_ = now_();
        committed_ = false;
        reports_ = 0;
    }
    // Its document has committed: from now on a silent page is hung.
    void committed() {
        committed_ = true;
        reports_ = 0;
    }
    // True while a silent page must not count as hung.
    bool starting() const { return !committed_ && now_() - loadStarted_ < kStartGrace; }
    // How long the start grace still runs; zero when it is over.
    Clock::duration graceLeft() const {
        if (committed_) return Clock::duration::zero();
        return std::max(Clock::duration::zero(), kStartGrace - (now_() - loadStarted_));
    }

    // The runtime reports the page's process silent. True when the page is
    // to be reloaded now: the last of kHangReports reports in a row, none
    // further than kReportGap from the one before. Reports while the page
    // starts count for nothing.
    bool unresponsive() {
        if (starting()) {
            reports_ = 0;
            return false;
        }
        auto t = now_();
        if (reports_ > 0 && t - lastReport_ > kReportGap) reports_ = 0;
        lastReport_ = t;
        if (++reports_ < kHangReports) return false;
        reports_ = 0;
        return true;
    }

private:
    Now now_;
    unsigned inARow_ = 0;
    Clock::time_point lastRecovery_{};
    Clock::time_point loadStarted_{};
    bool committed_ = false;
    unsigned reports_ = 0;
    Clock::time_point lastReport_{};
};

}  // namespace ovrin::window
