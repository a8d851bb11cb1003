/*
 * Tests Throttler and DispatchTimer, mostly by moving the clock by hand and draining the main
 * queue after each step, so that deadlines are met without real waiting. A table drives the two
 * interval behaviours with timed calls and compares which blocks ran and when. One test holds a
 * firing halfway on a serial queue while another thread replaces its timer. Tests that move the
 * clock create a TestEnvironment first.
 */
#include "AppTestSupport.h"
#include "support/DispatchTimer.h"
#include "support/Throttler.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <QFile>
#include <atomic>
#include <semaphore>
#include <thread>
#include <unistd.h>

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

struct ThrottleCase {
    const char* name;
    Throttler::IntervalBehavior behavior;
    double interval;
    // Must hold at least one time, in rising order: the loop walks it with a single index, and the
    // end of the run is worked out from the last entry.
    std::vector<double> calls;  // seconds from the start
    std::vector<ThrottleRun> runs;      // block index and time of each run
};

class ThrottlerTable : public ::testing::TestWithParam<ThrottleCase> {};

TEST_P(ThrottlerTable, RunsTheExpectedBlocksAtTheExpectedTimes) {
    const ThrottleCase& c = GetParam();
    testsupport::TestEnvironment environment;
    const auto start = Clock::shared().now();
    std::vector<ThrottleRun> runs;
    Throttler throttler(DispatchQueue::main(), c.interval, c.behavior);
    // The extra half second leaves room for a run too many to show up. The first table row ends at
    // 0.2 + 0.4 + 0.5 = 1.1.
    const double end = c.calls.back() + c.interval + 0.5;
    double now = 0;
    std::size_t next = 0;
    while (now < end) {
        // Adding 0.01 repeatedly can land just below a value such as 0.1. The small margin keeps
        // that call from slipping to the next step.
        while (next < c.calls.size() && c.calls[next] <= now + 1e-9) {
            const int index = static_cast<int>(next);
            const auto before = runs.size();
            throttler.throttle([&runs, index, start] {
                runs.push_back({index, platform::toSeconds(Clock::shared().now() - start)});
            });
            // Even a run that is due at once must go through the queue, so throttle() itself may
            // not add to runs.
            EXPECT_EQ(runs.size(), before) << "a block ran inside throttle()";
            ++next;
        }
        apptest::advanceAndDrain(0.01);
        now += 0.01;
    }
    ASSERT_EQ(runs.size(), c.runs.size()) << c.name;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].block, c.runs[i].block) << c.name << " run " << i;
        // Blocks run in the drain after a step, so a run due at 0 is recorded at 0.01. The
        // tolerance is that one step and a little more.
        EXPECT_NEAR(runs[i].at, c.runs[i].at, 0.011) << c.name << " run " << i;
    }
}

// With waitUntilEnd each call restarts the wait: calls at 0, 0.1 and 0.2 with interval 0.4 leave
// block 2, at 0.2 + 0.4 = 0.6. With regularExecution, in the last row, the call at 0.35 runs at
// once, as 0.3 has passed since the first run. Those at 0.4 and 0.5 are too early, so the later
// one runs at 0.35 + 0.3 = 0.65.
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
    testsupport::TestEnvironment environment;
    int runs = 0;
    for (auto behavior : {Throttler::IntervalBehavior::waitUntilEnd, Throttler::IntervalBehavior::regularExecution}) {
        auto throttler = std::make_unique<Throttler>(DispatchQueue::main(), 0.3, behavior);
        if (behavior == Throttler::IntervalBehavior::regularExecution) {
            throttler->throttle([] {});  // the first run is immediate: the second one is the pending run
            apptest::drainMain();
        }
        throttler->throttle([&runs] { ++runs; });
        // Destroys the throttler while its block is pending. The second that follows is over three
        // intervals long, enough for a leftover timer to fire.
        throttler.reset();
        apptest::advanceAndDrain(1.0);
    }
    EXPECT_EQ(runs, 0);
}

// A copy of the block that, once armed, stops the first thread that copies it
// until released. The timer's handler copies the block after its cancel check
// and before it takes the throttler's lock.
struct CopyGate {
    // Held by shared pointer, so that arming it from the test reaches the copy stored inside the
    // throttler's block.
    struct Shared {
        std::atomic<bool> armed{false};
        std::binary_semaphore inCopy{0};
        std::binary_semaphore release{0};
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    CopyGate() = default;
    CopyGate(const CopyGate& other) : shared(other.shared) {
        // The exchange reads and clears the flag in one step, so one copy stops here and later
        // ones pass.
        if (shared->armed.exchange(false)) {
            // Tells the test that the copy has begun. The wait that follows is limited to ten
            // seconds, so a failed test ends instead of hanging.
            shared->inCopy.release();
            (void)shared->release.try_acquire_for(std::chrono::seconds(10));
        }
    }
};

// The kernel's number of the system call the thread waits in (202: futex).
long waitingSyscall(pid_t tid) {
    // The first field is the call number for a blocked thread and the word "running" otherwise,
    // which fails to parse and gives -1. The numbers depend on the processor; 202 is futex on
    // x86-64.
    QFile f(QString("/proc/self/task/%1/syscall").arg(tid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    bool ok = false;
    const long number = QString::fromLatin1(f.readAll()).section(' ', 0, 0).toLong(&ok);
    return ok ? number : -1;
}

TEST(Throttler, AReplacedTimerIgnoresItsFiringInFlight) {
    testsupport::TestEnvironment environment;
    auto queue = DispatchQueue::serial("throttled");
    Throttler throttler(queue, 0.3, Throttler::IntervalBehavior::waitUntilEnd);
    std::atomic<int> first{0}, second{0};
    CopyGate gate;
    auto shared = gate.shared;
    throttler.throttle([gate, &first] { ++first; });
    // Armed only now, because handing the block to throttle() copies the gate too and would have
    // stopped this thread.
    shared->armed = true;

    // The firing starts on the queue and stops inside its copy of the block.
    Clock::shared().advance(platform::seconds(0.3));
    ASSERT_TRUE(shared->inCopy.try_acquire_for(std::chrono::seconds(10)));

    // Another thread replaces the timer while that firing is in flight; it
    // holds the throttler's lock until the firing lets go of the timer.
    std::atomic<pid_t> tid{0};
    std::thread replacing([&] {
        // Published before throttle() is called, since the thread can't report anything once it is
        // blocked.
        tid = ::gettid();
        throttler.throttle([&second] { ++second; });
    });
    // Waits until the replacing thread is blocked. If the gate opened sooner, the old firing could
    // finish before the replacement began, and running the first block would then be correct.
    ASSERT_TRUE(testsupport::spinUntil([&] { return tid.load() != 0 && waitingSyscall(tid) == 202; }));
    shared->release.release();
    replacing.join();
    // The firing's block, if it ran, queues one more block.
    const auto drainQueue = [&] { for (int i = 0; i < 3; ++i) queue->sync([] {}); };
    // On a serial queue an empty sync returns after everything queued before it. Repeating it also
    // covers blocks queued by those blocks.
    drainQueue();

    // The replacing timer got its own full interval, counted from the replacement, so it is due
    // now.
    Clock::shared().advance(platform::seconds(0.3));
    drainQueue();
    EXPECT_EQ(first.load(), 0) << "the replaced timer's firing ran its block";
    EXPECT_EQ(second.load(), 1);
}

TEST(Throttler, SerialQueueRunsBlocksOnThatQueue) {
    auto queue = DispatchQueue::serial("throttled");
    Throttler throttler(queue, 0.0, Throttler::IntervalBehavior::waitUntilEnd);
    std::atomic<bool> onQueue{false};
    throttler.throttle([&] { onQueue = queue->isCurrent(); });
    // No clock is moved by hand in this test. The interval is zero and the result is polled until
    // the queue has run the block.
    EXPECT_TRUE(testsupport::spinUntil([&] { return onQueue.load(); }));
}

TEST(DispatchTimer, OneShotFiresOnceAtItsDeadlineAndNotAfterCancel) {
    testsupport::TestEnvironment environment;
    int fired = 0;
    bool handedItself = false;
    auto timer = DispatchTimer::make(DispatchQueue::main());
    timer->schedule(7.0, false, [&](const DispatchTimerPtr& t) {
        ++fired;
        // Compares the handle passed to the handler with the one held here, which shows that the
        // handler gets its own timer.
        handedItself = t == timer;
    });
    // The last step is cut short, so time stops at 6.99 and not at 7.0. The next 0.02 then crosses
    // the deadline.
    apptest::advanceAndDrain(6.99, 0.5);
    EXPECT_EQ(fired, 0);
    apptest::advanceAndDrain(0.02);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(handedItself);
    // Twenty seconds would hold two more periods of 7, so a timer that repeated would be caught.
    apptest::advanceAndDrain(20.0, 1.0);
    EXPECT_EQ(fired, 1);

    int cancelledFired = 0;
    auto cancelled = DispatchTimer::make(DispatchQueue::main());
    cancelled->schedule(7.0, false, [&](const DispatchTimerPtr&) { ++cancelledFired; });
    cancelled->cancel();
    apptest::advanceAndDrain(10.0, 1.0);
    EXPECT_EQ(cancelledFired, 0);
    // Both values fit a tenth of the interval cut to whole milliseconds: 7.0 s gives 700, and
    // 0.009 s gives 0.9, which becomes 0.
    EXPECT_EQ(DispatchTimer::leeway(7.0), std::chrono::milliseconds(700));
    EXPECT_EQ(DispatchTimer::leeway(0.009), std::chrono::milliseconds(0));
}

TEST(DispatchTimer, RepeatingFiresEveryIntervalUntilCancelledOrReleased) {
    testsupport::TestEnvironment environment;
    int cancelledCount = 0, releasedCount = 0;
    auto cancelled = DispatchTimer::make(DispatchQueue::main());
    auto released = DispatchTimer::make(DispatchQueue::main());
    cancelled->schedule(1.0, true, [&](const DispatchTimerPtr&) { ++cancelledCount; });
    released->schedule(1.0, true, [&](const DispatchTimerPtr&) { ++releasedCount; });
    // Stops just after the third deadline at 3.0 and well before the fourth at 4.0.
    apptest::advanceAndDrain(3.05, 0.05);
    EXPECT_EQ(cancelledCount, 3);
    EXPECT_EQ(releasedCount, 3);
    cancelled->cancel();
    // Dropping the last handle must stop a repeating timer just as cancel() does. Three more
    // seconds would otherwise add three firings.
    released.reset();
    apptest::advanceAndDrain(3.0, 0.5);
    EXPECT_EQ(cancelledCount, 3);
    EXPECT_EQ(releasedCount, 3);
}

}  // namespace
