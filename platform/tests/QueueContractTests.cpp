/*
 * Checks on which queue work runs. A completion is posted to its queue, or to the main thread when
 * it has none, and never runs inside the call that fires it; the queue assertions pass on the
 * right queue and abort elsewhere.
 */
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/Completion.h"
#include "testsupport/MainLoop.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

using namespace platform;
using testsupport::spinUntil;

TEST(Completion, RunsOnItsQueueNeverOnTheCallersStack) {
    auto queue = DispatchQueue::serial("completion.test");
    std::atomic<bool> ranOnQueue{false};
    std::atomic<int> value{0};
    bool returned = false;
    Completion<int> done(queue, [&](int v) {
        ranOnQueue = queue->isCurrent();
        value = v;
    });
    // sync keeps the serial queue busy until the block ends, so the posted completion can only run
    // afterwards and value is still 0 inside.
    queue->sync([&] {
        done(7);
        // Posted even when the caller already is on the completion's queue.
        EXPECT_EQ(value.load(), 0);
    });
    returned = true;
    ASSERT_TRUE(spinUntil([&] { return value.load() == 7; }));
    EXPECT_TRUE(returned);
    EXPECT_TRUE(ranOnQueue.load());
}

TEST(Completion, WithoutAQueueRunsOnMainAndEmptyDoesNothing) {
    bool onMain = false;
    int calls = 0;
    Completion<> done([&] {
        onMain = QThread::currentThread() == qApp->thread();
        ++calls;
    });
    auto other = DispatchQueue::serial("completion.caller");
    other->async([done] { done(); });
    ASSERT_TRUE(spinUntil([&] { return calls == 1; }));
    EXPECT_TRUE(onMain);

    Completion<int> empty;
    EXPECT_FALSE(bool(empty));
    empty(1);  // no effect, no crash
}

TEST(AssertOnDeathTest, AbortsOffItsQueueAndPassesOnIt) {
    auto queue = DispatchQueue::serial("contract.queue");
    queue->sync([&] { assertOn(queue); });
    assertOnMain();
#if PLATFORM_QUEUE_CHECKS
    // The threadsafe style starts the test binary afresh for the death check, since forking a
    // process with running queue threads is unreliable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(assertOn(queue), "must run on \"contract.queue\"");
#endif
}
