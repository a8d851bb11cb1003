// Queued work for an owner: runs while the owner lives, dropped once it is
// gone, for QObject owners (on the main queue) and shared owners (on a
// serial queue of their own).

#include "support/WeakAsync.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>

using namespace tolva;
using namespace std::chrono_literals;

namespace {

// An owner whose blocks touch its own members, as the program's do.
class SharedOwner : public std::enable_shared_from_this<SharedOwner> {
public:
    // With no pointer given, the destructor records nothing. A given pointer is written at the
    // owner's very end, so what it points to must outlive the owner.
    explicit SharedOwner(std::atomic<QThread*>* destroyedOn = nullptr) : destroyedOn_(destroyedOn) {}
    // Whichever thread drops the last reference runs this, so the stored thread tells who let go
    // of the owner last.
    ~SharedOwner() {
        if (destroyedOn_) destroyedOn_->store(QThread::currentThread());
    }
    // Hands over a plain `this`, which works only while some shared_ptr holds the owner; the death
    // test at the end posts from an owner on the stack. The block uses the captured `this` without
    // a check of its own and relies on asyncIfAlive to keep or drop it. `ran` must outlive the
    // queued block.
    void post(const platform::DispatchQueuePtr& queue, std::atomic<int>* ran) {
        asyncIfAlive(queue, this, [this, ran] {
            ++count_;
            // Stores the owner's own count rather than a fixed mark, so a block that ran twice
            // would leave 2 and fail the checks for 1.
            ran->store(count_);
        });
    }
    int count_ = 0;
    std::atomic<QThread*>* destroyedOn_;
};

// The counterpart of SharedOwner whose life ends with a plain delete or the end of a scope, with
// no shared_ptr involved.
class QObjectOwner : public QObject {
public:
    void post(std::atomic<int>* ran) {
        asyncIfAlive(platform::DispatchQueue::main(), this, [this, ran] {
            ++count_;
            ran->store(count_);
        });
    }
    int count_ = 0;
    // Connections waiting on this owner's end.
    int watchers() const { return receivers(SIGNAL(destroyed(QObject*))); }
};

// Holds a serial queue until opened, so that work waits behind it.
struct Gate {
    std::promise<void> open;
    // Must stay declared after `open`: members are initialised in order of declaration, and this
    // one takes its future from that promise.
    std::shared_future<void> opened = open.get_future().share();
    // The block holds its own copy of the shared future. The 10 s limit frees the queue even if a
    // test fails before it opens the gate.
    explicit Gate(const platform::DispatchQueuePtr& queue) {
        queue->async([f = opened] { f.wait_for(10s); });
    }
};

// Counts on the queue being serial: the block queued here runs after those queued earlier, so true
// means that they have finished. False after 10 s.
bool queueDrained(const platform::DispatchQueuePtr& queue) {
    std::promise<void> done;
    auto future = done.get_future();
    queue->async([&done] { done.set_value(); });
    return future.wait_for(10s) == std::future_status::ready;
}

}  // namespace

TEST(WeakAsync, SharedOwnerAliveRunsItsBlock) {
    testsupport::TestEnvironment env;
    const auto queue = platform::DispatchQueue::serial(QStringLiteral("weak-async"));
    auto owner = std::make_shared<SharedOwner>();
    std::atomic<int> ran{0};
    owner->post(queue, &ran);
    ASSERT_TRUE(queueDrained(queue));
    EXPECT_EQ(ran.load(), 1);
}

TEST(WeakAsync, SharedOwnerGoneBeforeTheQueueRunsIsDropped) {
    testsupport::TestEnvironment env;
    const auto queue = platform::DispatchQueue::serial(QStringLiteral("weak-async"));
    // The gate goes in ahead of the post, so the owner's block cannot start before the owner is
    // reset below.
    Gate gate(queue);
    auto owner = std::make_shared<SharedOwner>();
    std::atomic<int> ran{0};
    owner->post(queue, &ran);
    owner.reset();
    gate.open.set_value();
    ASSERT_TRUE(queueDrained(queue));
    EXPECT_EQ(ran.load(), 0);
}

TEST(WeakAsync, SharedOwnerIsHeldWhileItsBlockRuns) {
    testsupport::TestEnvironment env;
    const auto queue = platform::DispatchQueue::serial(QStringLiteral("weak-async"));
    std::atomic<QThread*> destroyedOn{nullptr};
    auto owner = std::make_shared<SharedOwner>(&destroyedOn);
    std::promise<void> running, release;
    auto released = release.get_future().share();
    std::atomic<QThread*> queueThread{nullptr};
    // This form passes the owner to the block as `self`, so the block needs no pointer of its own
    // that would keep the owner alive and spoil the test.
    asyncIfAlive(queue, owner, [&, released](SharedOwner& self) {
        queueThread = QThread::currentThread();
        running.set_value();
        released.wait_for(10s);
        ++self.count_;
    });
    // The block must be under way before the reset; otherwise the owner could be gone first and
    // the block would be dropped instead.
    ASSERT_EQ(running.get_future().wait_for(10s), std::future_status::ready);
    owner.reset();  // the last outside reference goes while the block runs
    // Without a reference held for the running block, the reset above would have destroyed the
    // owner on this thread already.
    EXPECT_EQ(destroyedOn.load(), nullptr);
    release.set_value();
    ASSERT_TRUE(queueDrained(queue));
    // The drain ran behind the block, so the block's reference is gone by now, and it was let go
    // on the queue's thread.
    EXPECT_EQ(destroyedOn.load(), queueThread.load());
}

TEST(WeakAsync, QObjectOwnerAliveRunsItsBlock) {
    testsupport::TestEnvironment env;
    QObjectOwner owner;
    std::atomic<int> ran{0};
    owner.post(&ran);
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(ran.load(), 1);
}

TEST(WeakAsync, QObjectOwnerGoneBeforeTheQueueRunsIsDropped) {
    testsupport::TestEnvironment env;
    auto* owner = new QObjectOwner;
    std::atomic<int> ran{0};
    owner->post(&ran);
    delete owner;
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(ran.load(), 0);
}

TEST(WeakAsync, DelayedBlocksRunOnTheClockUnlessTheOwnerWentMeanwhile) {
    testsupport::TestEnvironment env;
    const auto queue = platform::DispatchQueue::serial(QStringLiteral("weak-async"));
    auto shared = std::make_shared<SharedOwner>();
    auto gone = std::make_shared<SharedOwner>();
    QObjectOwner qobject;
    auto* goneQObject = new QObjectOwner;
    std::atomic<int> ran{0};
    const auto count = [&ran] { ++ran; };
    asyncAfterIfAlive(queue, 2.0, shared, count);
    // The weak_ptr form. The local `gone` stays the only shared_ptr the test has, so the reset
    // below ends that owner.
    asyncAfterIfAlive(queue, 2.0, std::weak_ptr<SharedOwner>(gone), count);
    asyncAfterIfAlive(platform::DispatchQueue::main(), 2.0, &qobject, count);
    asyncAfterIfAlive(platform::DispatchQueue::main(), 2.0, goneQObject, count);
    gone.reset();
    delete goneQObject;
    // 1.9 s is short of the 2.0 s delay. Both queues are drained before the check, so a block sent
    // too early would show up in the count.
    platform::Clock::shared().advance(platform::seconds(1.9));
    ASSERT_TRUE(queueDrained(queue));
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(ran.load(), 0);
    platform::Clock::shared().advance(platform::seconds(0.1));
    ASSERT_TRUE(queueDrained(queue));
    ASSERT_TRUE(testsupport::drainMainQueue());
    // Four blocks were due at 2.0 s; the two whose owners were destroyed are missing, which leaves
    // `shared` and `qobject`.
    EXPECT_EQ(ran.load(), 2);
}

// A QObject owner that goes takes its delayed blocks off the Clock with it;
// a block that ran leaves nothing waiting on its owner.
TEST(WeakAsync, AQObjectOwnerGoneTakesItsDelayedBlocksOffTheClock) {
    testsupport::TestEnvironment env;
    const auto main = platform::DispatchQueue::main();
    QObjectOwner stays;
    auto goes = std::make_unique<QObjectOwner>();
    std::atomic<int> ran{0};
    const auto count = [&ran] { ++ran; };
    asyncAfterIfAlive(main, 2.0, goes.get(), count);
    asyncAfterIfAlive(main, 30.0, goes.get(), count);
    asyncAfterIfAlive(main, 2.0, &stays, count);
    // Two blocks belong to `goes` and one to `stays`.
    ASSERT_EQ(platform::Clock::shared().pendingCount(), 3u);
    goes.reset();
    // Checked before time moves: the entries leave when the owner is destroyed, not when they fall
    // due. The 30 s one would otherwise still be pending at the end.
    EXPECT_EQ(platform::Clock::shared().pendingCount(), 1u);
    platform::Clock::shared().advance(platform::seconds(2));
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(ran.load(), 1);
    // A connection to destroyed() left over from each block that ran would pile up on an owner
    // that lives long.
    EXPECT_EQ(stays.watchers(), 0);
    EXPECT_EQ(platform::Clock::shared().pendingCount(), 0u);
}

TEST(WeakAsync, CallbacksForwardTheirArgumentsOnlyWhileTheOwnerLives) {
    testsupport::TestEnvironment env;
    auto owner = std::make_shared<SharedOwner>();
    auto qobject = std::make_unique<QObjectOwner>();
    int sum = 0;
    auto sharedCallback = ifAlive(owner, [&sum](SharedOwner& self, int n) { sum += n + self.count_; });
    auto qobjectCallback = ifAlive(qobject.get(), [&sum](int n) { sum += n; });
    // Set after the callback was made, so the sum shows that the owner's state is read at the time
    // of the call.
    owner->count_ = 100;
    sharedCallback(1);
    qobjectCallback(10);
    // 1 + 100 from the shared owner's callback and 10 from the other: 111.
    EXPECT_EQ(sum, 111);
    owner.reset();
    qobject.reset();
    // Calls after the owner's end must be harmless no-ops; 1000 is large enough that either one
    // getting through would change the sum.
    sharedCallback(1000);
    qobjectCallback(1000);
    EXPECT_EQ(sum, 111);
}

TEST(WeakAsyncDeathTest, AnOwnerNoSharedPtrHoldsStopsTheProgram) {
    // In this style the child process runs the test binary afresh instead of going on from a fork,
    // which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SharedOwner onTheStack;
    std::atomic<int> ran{0};
    EXPECT_DEATH(onTheStack.post(platform::DispatchQueue::main(), &ran), "no shared_ptr holds");
}
