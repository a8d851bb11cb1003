/*
 * Checks the throttler and the timer beneath it, mostly on a manual clock so that deadlines are
 * met exactly without real waiting. Table rows give call times and expected runs; one loop
 * advances the clock in small steps, makes the calls that are due and records which block ran
 * when. The other tests cover release while pending, the queue a block runs on, and one-shot and
 * repeating timers.
 */
#include "AppTestSupport.h"
#include "app/DispatchTimer.h"
#include "app/Throttler.h"
#include "testsupport/MainLoop.h"

#include <atomic>

#include <gtest/gtest.h>
#include <vector>

using namespace tolva;
using platform::Clock;
using platform::DispatchQueue;

namespace {

struct ThrottleRun {
    int block;
    double at;
};

// The call times must be ascending and not empty: the loop walks them in order and takes its end
// from the last one.
struct ThrottleCase {
    const char* name;
    Throttler::IntervalBehavior behavior;
    double interval;
    std::vector<double> calls;  // seconds from the start
    std::vector<ThrottleRun> runs;      // block index and time of each run
};

class ThrottlerTable : public ::testing::TestWithParam<ThrottleCase> {};

TEST_P(ThrottlerTable, RunsTheExpectedBlocksAtTheExpectedTimes) {
    const ThrottleCase& c = GetParam();
    apptest::ManualClock manual;
    const auto start = Clock::shared().now();
    std::vector<ThrottleRun> runs;
    Throttler throttler(DispatchQueue::main(), c.interval, c.behavior);
    // Runs on past the last possible deadline so that an extra run would be recorded too: calls up
    // to 0.2 with interval 0.4 end at 1.1.
    const double end = c.calls.back() + c.interval + 0.5;
    double now = 0;
    std::size_t next = 0;
    while (now < end) {
        // Adding 0.01 repeatedly can land just below a call time such as 0.1; the small tolerance
        // keeps that call from slipping to the next step.
        while (next < c.calls.size() && c.calls[next] <= now + 1e-9) {
            const int index = static_cast<int>(next);
            const auto before = runs.size();
            throttler.throttle([&runs, index, start] {
                runs.push_back({index, platform::toSeconds(Clock::shared().now() - start)});
            });
            EXPECT_EQ(runs.size(), before) << "a block ran inside throttle()";
            ++next;
        }
        apptest::advanceAndDrain(0.01);
        now += 0.01;
    }
    // Stops here on a mismatch, since the loop below indexes both lists by the same count.
    ASSERT_EQ(runs.size(), c.runs.size()) << c.name;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].block, c.runs[i].block) << c.name << " run " << i;
        // Allows one clock step of 0.01 plus rounding.
        EXPECT_NEAR(runs[i].at, c.runs[i].at, 0.011) << c.name << " run " << i;
    }
}

// In the last row, the call at 0.4 comes 0.05 after the run at 0.35 and is set for 0.25 later. The
// call at 0.5 replaces it with a wait of 0.15, so block 3 runs at 0.65, one interval after the
// previous run.
INSTANTIATE_TEST_SUITE_P(
    Behaviours, ThrottlerTable,
    ::testing::Values(
        ThrottleCase{"burst waits until its end", Throttler::IntervalBehavior::waitUntilEnd, 0.4, {0, 0.1, 0.2}, {{2, 0.6}}},
        ThrottleCase{"quiet calls each wait", Throttler::IntervalBehavior::waitUntilEnd, 0.3, {0, 1.0}, {{0, 0.3}, {1, 1.3}}},
        ThrottleCase{"regular: first at once, latest at the interval", Throttler::IntervalBehavior::regularExecution,
                     0.3, {0, 0.1, 0.2}, {{0, 0.0}, {2, 0.3}}},
        ThrottleCase{"regular: a call after a quiet spell runs at once",
                     Throttler::IntervalBehavior::regularExecution, 0.3, {0, 1.0}, {{0, 0.0}, {1, 1.0}}},
        ThrottleCase{"regular: runs stay an interval apart", Throttler::IntervalBehavior::regularExecution, 0.3,
                     {0, 0.35, 0.4, 0.5}, {{0, 0.0}, {1, 0.35}, {3, 0.65}}}));

TEST(Throttler, ReleasedWhilePendingNeverRuns) {
    apptest::ManualClock manual;
    int runs = 0;
    for (auto behavior : {Throttler::IntervalBehavior::waitUntilEnd, Throttler::IntervalBehavior::regularExecution}) {
        auto throttler = std::make_unique<Throttler>(DispatchQueue::main(), 0.3, behavior);
        if (behavior == Throttler::IntervalBehavior::regularExecution) {
            throttler->throttle([] {});  // the first run is immediate: the second one is the pending run
            apptest::drainMain();
        }
        throttler->throttle([&runs] { ++runs; });
        // Destroying the throttler cancels its timer; the clock then moves well past the 0.3
        // interval to show that nothing was left behind.
        throttler.reset();
        apptest::advanceAndDrain(1.0);
    }
    EXPECT_EQ(runs, 0);
}

TEST(Throttler, SerialQueueRunsBlocksOnThatQueue) {
    auto queue = DispatchQueue::serial("throttled");
    Throttler throttler(queue, 0.0, Throttler::IntervalBehavior::waitUntilEnd);
    // Atomic because the block writes it on the serial queue while the test polls it.
    std::atomic<bool> onQueue{false};
    throttler.throttle([&] { onQueue = queue->isCurrent(); });
    EXPECT_TRUE(testsupport::spinUntil([&] { return onQueue.load(); }));
}

TEST(DispatchTimer, OneShotFiresOnceAtItsDeadlineAndNotAfterCancel) {
    apptest::ManualClock manual;
    int fired = 0;
    bool handedItself = false;
    auto timer = DispatchTimer::make(DispatchQueue::main());
    timer->schedule(7.0, false, [&](const DispatchTimerPtr& t) {
        ++fired;
        // The throttler relies on this argument: it compares the fired timer with its current one
        // to drop stale firings.
        handedItself = t == timer;
    });
    apptest::advanceAndDrain(6.99, 0.5);
    EXPECT_EQ(fired, 0);
    apptest::advanceAndDrain(0.02);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(handedItself);
    apptest::advanceAndDrain(20.0, 1.0);
    EXPECT_EQ(fired, 1);

    int cancelledFired = 0;
    auto cancelled = DispatchTimer::make(DispatchQueue::main());
    cancelled->schedule(7.0, false, [&](const DispatchTimerPtr&) { ++cancelledFired; });
    cancelled->cancel();
    apptest::advanceAndDrain(10.0, 1.0);
    EXPECT_EQ(cancelledFired, 0);
    // Both values fit a tenth of the interval in whole milliseconds: 0.009 s would give 0.9 ms,
    // which is cut to 0.
    EXPECT_EQ(DispatchTimer::leeway(7.0), std::chrono::milliseconds(700));
    EXPECT_EQ(DispatchTimer::leeway(0.009), std::chrono::milliseconds(0));
}

TEST(DispatchTimer, RepeatingFiresEveryIntervalUntilCancelledOrReleased) {
    apptest::ManualClock manual;
    int cancelledCount = 0, releasedCount = 0;
    auto cancelled = DispatchTimer::make(DispatchQueue::main());
    auto released = DispatchTimer::make(DispatchQueue::main());
    cancelled->schedule(1.0, true, [&](const DispatchTimerPtr&) { ++cancelledCount; });
    released->schedule(1.0, true, [&](const DispatchTimerPtr&) { ++releasedCount; });
    // Stops just after the third deadline and well before the fourth.
    apptest::advanceAndDrain(3.05, 0.05);
    EXPECT_EQ(cancelledCount, 3);
    EXPECT_EQ(releasedCount, 3);
    cancelled->cancel();
    // Dropping the last pointer must stop a repeating timer just as cancel() does.
    released.reset();
    apptest::advanceAndDrain(3.0, 0.5);
    EXPECT_EQ(cancelledCount, 3);
    EXPECT_EQ(releasedCount, 3);
}

}  // namespace
