#pragma once
// Cancellation and deadline of one operation, handed down to network calls.
// Thread rules: a value; copies may be read on any thread at once, and the
// cancellation check it carries must be callable from any of them.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ovrin {

class Context {
public:
    using Clock = std::chrono::steady_clock;

    Context() = default;

    // A context that ends when `alive` answers false (a page connection that
    // went away), in addition to any deadline.
    static Context cancellable(std::function<bool()> alive) {
        Context c;
        c.alive_ = std::make_shared<std::function<bool()>>(std::move(alive));
        return c;
    }

    // A child context: the nearer deadline wins, the parent's cancellation stays.
    Context withTimeout(std::chrono::milliseconds d) const {
        Context c = *this;
        auto t = Clock::now() + d;
        if (!c.deadline_ || t < *c.deadline_) c.deadline_ = t;
        return c;
    }

    bool hasDeadline() const { return deadline_.has_value(); }
    Clock::time_point deadline() const { return deadline_.value_or(Clock::time_point::max()); }

    // Milliseconds left, or -1 without a deadline.
    long long remainingMs() const {
        if (!deadline_) return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
        return left < 0 ? 0 : left;
    }

    bool done() const {
        if (deadline_ && Clock::now() >= *deadline_) return true;
        return alive_ && *alive_ && !(*alive_)();
    }

private:
    std::optional<Clock::time_point> deadline_;
    std::shared_ptr<std::function<bool()>> alive_;
};

}  // namespace ovrin
