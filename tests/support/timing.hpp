#pragma once
// Time bounds for tests on a loaded machine: stretched for sanitizer builds,
// which run the same code several times slower; and waiting for a condition
// in place of sleeping for a guess.
#include <chrono>
#include <thread>

namespace ovrin::testing {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 10;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSlowdown = 4;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int kSlowdown = 10;
#elif __has_feature(address_sanitizer)
inline constexpr int kSlowdown = 4;
#else
inline constexpr int kSlowdown = 1;
#endif
#else
inline constexpr int kSlowdown = 1;
#endif

// An upper bound on how long something may take, for this build.
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> d) {
    return d * kSlowdown;
}

// Polls `pred` until it holds or `limit` (scaled) passes; returns pred().
template <class F>
bool eventually(F pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + scaled(limit);
    while (!pred() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
}

}  // namespace ovrin::testing
