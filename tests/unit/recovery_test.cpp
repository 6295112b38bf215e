// When a window host brings a dead or hung page back, on a clock the test
// moves by hand.
#include "window/recovery.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace ovrin::window {
namespace {

using namespace std::chrono_literals;

class Recovery : public ::testing::Test {
protected:
    RecoveryPolicy::Clock::time_point now{RecoveryPolicy::Clock::duration(1000h)};
    RecoveryPolicy policy{[this] { return now; }};
};

// Each row: the page stays up this long after the last recovery, fails, and
// is brought back after the delay the policy gave.
TEST_F(Recovery, DelayDoublesToItsCapAndARowEndsAfterTwoMinutesUp) {
    struct Row {
        std::chrono::milliseconds up;
        unsigned inARow;
        std::chrono::milliseconds delay;
    };
    const Row rows[] = {
        {0ms, 1, 500ms},  // crashes on load
        {0ms, 2, 1000ms},  {5s, 3, 2000ms},       {0ms, 4, 4000ms},
        {0ms, 5, 8000ms},  {0ms, 6, 16000ms},     {0ms, 7, 30000ms},  // 32 s, held at the cap
        {0ms, 8, 30000ms}, {119s, 9, 30000ms},                        // up, but not long enough
        {120s, 1, 500ms},                                             // a new row
        {1s, 2, 1000ms},   {119999ms, 3, 2000ms}, {120001ms, 1, 500ms},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(&r - rows);
        now += r.up;
        auto step = policy.failed();
        EXPECT_EQ(step.inARow, r.inARow);
        EXPECT_EQ(step.delay, r.delay);
        now += step.delay;
        policy.recovered();
    }
}

// The time up counts from when the recovery ran, not from the failure: a
// long wait for the recovery is not time the page was up.
TEST_F(Recovery, TimeUpCountsFromTheRecovery) {
    for (int i = 0; i < 7; ++i) {
        now += policy.failed().delay;
        policy.recovered();
    }
    auto failedAt = now;
    auto step = policy.failed();
    ASSERT_EQ(step.delay, 30s);
    now += 100s;  // the recovery waited long (a timer held up), then ran
    policy.recovered();
    now = failedAt + 200s;  // 200 s after the failure, 100 s up
    EXPECT_EQ(policy.failed().inARow, 9u);

    // The very first failure is a first one whatever the clock says.
    RecoveryPolicy fresh{[this] { return RecoveryPolicy::Clock::time_point{}; }};
    EXPECT_EQ(fresh.failed().delay, 500ms);
}

TEST_F(Recovery, SilentPageIsNotHungWhileItStarts) {
    policy.loadStarted();
    EXPECT_TRUE(policy.starting());
    EXPECT_EQ(policy.graceLeft(), 60s);
    now += 59s;
    EXPECT_TRUE(policy.starting());
    EXPECT_EQ(policy.graceLeft(), 1s);
    now += 1s;
    EXPECT_FALSE(policy.starting()) << "a page that never commits is judged after the grace";
    EXPECT_EQ(policy.graceLeft(), 0s);
    now += 1h;
    EXPECT_EQ(policy.graceLeft(), 0s);

    // A committed page is judged at once; a new load starts a new grace.
    policy.loadStarted();
    now += 1s;
    policy.committed();
    EXPECT_FALSE(policy.starting());
    EXPECT_EQ(policy.graceLeft(), 0s);
    policy.loadStarted();
    EXPECT_TRUE(policy.starting());
}

// The runtime's "silent page" reports: a reload only after three in a row,
// each within 15 s of the one before; a gap, a committed document or a new
// load starts the count again, and a page still starting is left alone.
TEST_F(Recovery, SilentPageIsReloadedOnlyAfterReportsInARow) {
    struct Report {
        std::chrono::milliseconds after;  // since the report before
        bool reload;
    };
    policy.loadStarted();
    policy.committed();
    const Report reports[] = {
        {5s, false},  {5s, false}, {5s, true},        // silent for three reports
        {5s, false},  {5s, false}, {15001ms, false},  // a gap: the third is a first
        {15s, false}, {15s, true},                    // 15 s apart is still a row
        {1s, false},  {1s, false}, {1s, true},        // a fast cadence counts alike
    };
    for (const Report& r : reports) {
        SCOPED_TRACE(&r - reports);
        now += r.after;
        EXPECT_EQ(policy.unresponsive(), r.reload);
    }

    // A sign of life between reports: the page answered.
    EXPECT_FALSE(policy.unresponsive());
    EXPECT_FALSE(policy.unresponsive());
    policy.committed();
    EXPECT_FALSE(policy.unresponsive());
    EXPECT_FALSE(policy.unresponsive());
    EXPECT_TRUE(policy.unresponsive());

    // While the page starts, reports count for nothing, even those that
    // came before the start grace ended.
    policy.loadStarted();
    EXPECT_FALSE(policy.unresponsive());
    EXPECT_FALSE(policy.unresponsive());
    now += 60s;
    EXPECT_FALSE(policy.unresponsive());
    EXPECT_FALSE(policy.unresponsive());
    EXPECT_TRUE(policy.unresponsive()) << "a page that never commits is judged after the grace";
}

}  // namespace
}  // namespace ovrin::window
