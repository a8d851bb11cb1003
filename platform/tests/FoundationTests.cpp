/*
 * Checks queues, clock, semaphores, groups, timers, operations, notifications, observation,
 * progress, defaults, folders and errors by driving them and reading back what they did. Tests
 * that create a TestEnvironment move the shared Clock by hand with advance(); without one, delays
 * pass in real time. Advancing the clock may only hand a block to its queue, so those tests then
 * run an empty sync() on the serial queue before they read a result. Work on other threads or on
 * the main loop is awaited with spinUntil, which gives up after a while and so turns a hang into a
 * failure.
 */
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/DispatchGroup.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchSemaphore.h"
#include "platform/foundation/DispatchSourceTimer.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Folders.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Observable.h"
#include "platform/foundation/Operation.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Progress.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <set>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using testsupport::spinUntil;

TEST(DispatchQueue, SerialQueueRunsBlocksInOrderOnOneThread) {
    auto q = DispatchQueue::serial("order");
    std::mutex m;
    std::vector<int> seen;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 500; ++i)
        q->async([&, i] {
            std::lock_guard l(m);
            seen.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    // A serial queue reaches this empty block only after the 500 before it, so once sync()
    // returns, seen and threads are complete and can be read without the mutex.
    q->sync([] {});
    ASSERT_EQ(seen.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[i], i);
    // The set folds equal ids together, so a size of 1 means that the 500 blocks shared one
    // thread.
    EXPECT_EQ(threads.size(), 1u);
}

TEST(DispatchQueue, AsyncNeverRunsOnTheCallersStack) {
    auto q = DispatchQueue::serial("handed");
    std::atomic<bool> ran{false};
    // A plain bool is enough: sync() returns after the block has written it.
    bool ranInline = false;
    q->sync([&] {
        q->async([&] { ran = true; });
        ranInline = ran;  // still on the queue's block: the async block must wait
        EXPECT_TRUE(q->isCurrent());
    });
    EXPECT_FALSE(ranInline);
    ASSERT_TRUE(spinUntil([&] { return ran.load(); }));

    // Plain bools again, since the block runs on the main thread, which is the one running this
    // test. It gets its turn when spinUntil runs the main loop, so mainRan must still be false
    // right after async().
    bool onMain = false, mainRan = false;
    DispatchQueue::main()->async([&] {
        onMain = DispatchQueue::main()->isCurrent() && QThread::currentThread() == QCoreApplication::instance()->thread();
        mainRan = true;
    });
    EXPECT_FALSE(mainRan);
    ASSERT_TRUE(spinUntil([&] { return mainRan; }));
    EXPECT_TRUE(onMain);
}

TEST(DispatchQueue, SyncOntoMainFromMainAndOntoItselfRunInPlace) {
    int n = 0;
    // The test is already on the main thread. A sync() that queued the block and waited would
    // block the very thread that has to run it.
    DispatchQueue::main()->sync([&] { ++n; });
    auto q = DispatchQueue::serial("reentrant");
    // The inner sync() is called from the queue's own block and would wait for itself if it were
    // queued. Each of the two cases adds one, which gives n == 2.
    q->sync([&] { q->sync([&] { ++n; }); });
    EXPECT_EQ(n, 2);
    EXPECT_EQ(q->syncResult([] { return 41 + 1; }), 42);
}

// Run in a child process by the test below: the queue is kept until static
// destruction, after the application object is gone.
TEST(DispatchQueueChild, DISABLED_QueueOutlivesTheApplication) {
    // Being static, the queue is destroyed after main() has returned. The sync() makes it run a
    // block first, so it has really been in use.
    static auto survivor = DispatchQueue::serial("survivor");
    survivor->sync([] {});
}

// Starts this same test program again with a filter for the disabled test above, because the exit
// of a process can only be watched from outside it.
TEST(DispatchQueue, QueueOutlivingTheApplicationDoesNotHangTheExit) {
    QProcess child;
    // Standard error is merged into standard output, so readAll() gives the failure messages below
    // everything the child printed.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The queue's thread outlives the test on purpose: the test main names
    // it without failing the child, which must still end.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TOLVA_TEST_LEFTOVER_THREADS", "report");
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=DispatchQueueChild.DISABLED_QueueOutlivesTheApplication"});
    ASSERT_TRUE(child.waitForStarted(10000));
    // A hang at exit shows as a time-out here. The child is then killed before its output is read,
    // so it does not stay behind.
    const bool exited = child.waitForFinished(60000);
    if (!exited) child.kill();
    const QByteArray out = child.readAll();
    ASSERT_TRUE(exited) << "the child hung at exit:\n" << out.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // The exit code can be 0 even when the filter matches no test, so the summary line has to show
    // that one test ran.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

TEST(DispatchQueue, ConcurrentQueueDoesNotCapBlockingWork) {
    // More blocked blocks than cores must not starve a later one.
    auto q = DispatchQueue::global();
    // The semaphore starts at 0, so each block stays blocked until the test signals.
    DispatchSemaphore release(0);
    std::atomic<int> started{0}, ended{0};
    const int n = 64;
    for (int i = 0; i < n; ++i)
        q->async([&] {
            ++started;
            release.wait();
            ++ended;
        });
    // None of the 64 blocks can end yet, so started reaches 64 only if they are all in flight at
    // once. A pool with a fixed, smaller number of threads would stop short of it.
    ASSERT_TRUE(spinUntil([&] { return started.load() == n; }));
    // One signal lets one waiter go, hence one for each block.
    for (int i = 0; i < n; ++i) release.signal();
    ASSERT_TRUE(spinUntil([&] { return ended.load() == n; }));
}

TEST(Clock, DelayedBlockFiresOnlyWhenTheClockIsAdvanced) {
    testsupport::TestEnvironment manual;
    auto q = DispatchQueue::serial("delayed");
    std::atomic<bool> fired{false};
    q->asyncAfter(2.0, [&] { fired = true; });
    // One millisecond short of the 2 s delay. The empty sync() gives a block fired too early the
    // chance to run, so the check cannot pass merely because the queue was slow.
    Clock::shared().advance(seconds(1.999));
    q->sync([] {});
    EXPECT_FALSE(fired);
    // 1.999 s + 0.001 s reaches the deadline of 2.0 s.
    Clock::shared().advance(seconds(0.001));
    q->sync([] {});
    EXPECT_TRUE(fired);
}

// While an entry runs, now() gives that entry's own deadline, not the end of the advance. The
// entries are scheduled out of order, as 3 s, 1 s and 2 s, so the order seen has to come from the
// deadlines.
TEST(Clock, DueEntriesFireInDeadlineOrderWithTheirOwnTime) {
    testsupport::TestEnvironment manual;
    const auto start = Clock::shared().now();
    std::vector<std::pair<int, double>> seen;
    Clock::shared().scheduleAfter(seconds(3), [&] { seen.push_back({3, toSeconds(Clock::shared().now() - start)}); });
    Clock::shared().scheduleAfter(seconds(1), [&] {
        seen.push_back({1, toSeconds(Clock::shared().now() - start)});
        // Scheduled while advancing, still within the advance: fires too.
        Clock::shared().scheduleAfter(seconds(1), [&] { seen.push_back({2, toSeconds(Clock::shared().now() - start)}); });
    });
    const auto cancelled = Clock::shared().scheduleAfter(seconds(2), [&] { seen.push_back({99, 0}); });
    // The entry is still pending, so cancel() reports true, and 99 must not turn up in seen.
    EXPECT_TRUE(Clock::shared().cancel(cancelled));
    // Within these 5 s the entry at 1 s runs and adds one at 1 + 1 = 2 s, which runs before the
    // one at 3 s. The clock then goes on to 5 s although nothing is due there.
    Clock::shared().advance(seconds(5));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(1, 1.0));
    EXPECT_EQ(seen[1], std::make_pair(2, 2.0));
    EXPECT_EQ(seen[2], std::make_pair(3, 3.0));
    EXPECT_NEAR(toSeconds(Clock::shared().now() - start), 5.0, 1e-9);
}

// What a timer holds may end in code that uses the clock (an object
// cancelling its own timer as it goes): the clock lets it go unlocked,
// whether the timer fired or was cancelled.
TEST(Clock, ATimersWorkGoesOutsideTheClocksLock) {
    for (const bool fire : {false, true}) {
        SCOPED_TRACE(fire ? "fired" : "cancelled");
        testsupport::TestEnvironment manual;
        struct UsesTheClock {
            std::atomic<bool>* reached;
            // Schedules and cancels on the clock from a destructor. If the clock dropped the
            // timer's work while holding its lock, this call would wait for that same lock and
            // reached would stay false.
            ~UsesTheClock() {
                const auto own = Clock::shared().scheduleAfter(seconds(1), [] {});
                Clock::shared().cancel(own);
                *reached = true;
            }
        };
        std::atomic<bool> reached{false};
        auto holder = std::make_shared<UsesTheClock>(&reached);
        const auto timer = Clock::shared().scheduleAfter(seconds(1), [holder] {});
        // Leaves the timer's closure as the last owner, so the destructor runs at the moment the
        // clock lets the closure go.
        holder.reset();
        // Runs on a thread of its own, so a deadlock blocks that thread and not the test.
        std::thread letGo([&] {
            if (fire) Clock::shared().advance(seconds(1));
            else Clock::shared().cancel(timer);
        });
        if (!spinUntil([&] { return reached.load(); })) {
            // Joining a stuck thread would hang, and destroying a joinable std::thread ends the
            // program, so it is detached before the test fails.
            letGo.detach();
            FAIL() << "the clock stayed locked while the timer's work went";
        }
        letGo.join();
    }
}

TEST(Clock, RealTimeEntriesFireByThemselves) {
    std::atomic<bool> fired{false};
    // There is no TestEnvironment here, so the entry has to fire in real time, without an
    // advance().
    Clock::shared().scheduleAfter(std::chrono::milliseconds(20), [&] { fired = true; });
    EXPECT_TRUE(spinUntil([&] { return fired.load(); }));
}

TEST(DispatchSemaphore, TimedWaitEndsWithTheClock) {
    testsupport::TestEnvironment manual;
    DispatchSemaphore sema(0);
    // -1 means that wait() has not returned, 0 that it timed out, 1 that it got a signal.
    std::atomic<int> outcome{-1};
    std::thread waiter([&] { outcome = sema.wait(0.5) ? 1 : 0; });
    // A pending entry shows that the waiter has set its deadline. If the clock were advanced
    // before that, the deadline would be counted from the later time and the waiter would never
    // wake.
    ASSERT_TRUE(spinUntil([&] { return Clock::shared().pendingCount() > 0; }));
    EXPECT_EQ(outcome.load(), -1);
    Clock::shared().advance(seconds(0.5));
    waiter.join();
    EXPECT_EQ(outcome.load(), 0);

    std::thread waiter2([&] { outcome = sema.wait(0.5) ? 1 : 0; });
    ASSERT_TRUE(spinUntil([&] { return Clock::shared().pendingCount() > 0; }));
    sema.signal();
    waiter2.join();
    EXPECT_EQ(outcome.load(), 1);
    // The one signal was used up by waiter2, so the count is 0 again and a wait of no length fails
    // at once.
    EXPECT_FALSE(sema.wait(Clock::Duration::zero()));
}

TEST(DispatchGroup, NotifiesOnceAllWorkLeft) {
    DispatchGroup group;
    std::atomic<int> done{0};
    bool notified = false;
    for (int i = 0; i < 10; ++i) group.async(DispatchQueue::global(), [&] { ++done; });
    // The block reads done on the main thread after the tenth block has left the group, so it must
    // find 10 and not a partial count.
    group.notify(DispatchQueue::main(), [&] {
        EXPECT_EQ(done.load(), 10);
        notified = true;
    });
    ASSERT_TRUE(spinUntil([&] { return notified; }));
    EXPECT_TRUE(group.wait(1.0));
    // An enter() without its leave() keeps the group busy, so the wait below can end only by its
    // time-out. The leave() at the end restores the balance before the group is destroyed.
    group.enter();
    testsupport::TestEnvironment manual;
    std::atomic<int> waited{-1};
    std::thread t([&] { waited = group.wait(1.0) ? 1 : 0; });
    // As with the semaphore, the waiter's deadline must be set before the clock moves.
    ASSERT_TRUE(spinUntil([&] { return Clock::shared().pendingCount() > 0; }));
    Clock::shared().advance(seconds(1));
    t.join();
    EXPECT_EQ(waited.load(), 0);
    group.leave();
}

TEST(DispatchSourceTimer, RepeatsAtItsIntervalAndStopsWhenCancelled) {
    testsupport::TestEnvironment manual;
    auto q = DispatchQueue::serial("timer");
    std::atomic<int> fires{0};
    auto timer = DispatchSourceTimer::make(q);
    // First due after 1 s and then every 2 s, which gives t = 1, 3, 5 and so on, counted from this
    // call and not from resume().
    timer->schedule(seconds(1), seconds(2));
    timer->setEventHandler([&] { ++fires; });
    Clock::shared().advance(seconds(0.5));  // not resumed yet
    q->sync([] {});
    EXPECT_EQ(fires.load(), 0);
    timer->resume();
    // 0.5 + 0.4 = 0.9 s, still before the first deadline. Had the delay been counted from
    // resume(), the step to t = 1 below would not fire either.
    Clock::shared().advance(seconds(0.4));
    q->sync([] {});
    EXPECT_EQ(fires.load(), 0);
    Clock::shared().advance(seconds(0.1));  // t=1
    q->sync([] {});
    EXPECT_EQ(fires.load(), 1);
    Clock::shared().advance(seconds(4));  // t=3, t=5
    q->sync([] {});
    EXPECT_EQ(fires.load(), 3);
    timer->cancel();
    Clock::shared().advance(seconds(10));
    q->sync([] {});
    EXPECT_EQ(fires.load(), 3);
    // Nothing may be left on the clock: a cancelled timer that scheduled itself again would show
    // up here, even if its handler stayed silent.
    EXPECT_EQ(Clock::shared().pendingCount(), 0u);
}

TEST(OperationQueue, DependencyFinishesBeforeItsDependentStarts) {
    OperationQueue queue("deps");
    std::mutex m;
    std::vector<QString> order;
    // The first runs until the test has seen its dependent wait for it.
    QSemaphore firstMayEnd(0);
    // A plain bool written by the operation; the test reads it after the queue has reported that
    // its operations are finished.
    bool firstHeld = true;
    auto first = BlockOperation::make([&] {
        // The wait is limited to 10 s, so a test that fails early does not leave the operation
        // blocked for good. False means that the permit never came.
        firstHeld = firstMayEnd.tryAcquire(1, 10000);
        std::lock_guard l(m);
        order.push_back("first");
    });
    bool firstFinishedAtStart = false;
    auto second = BlockOperation::make([&] {
        firstFinishedAtStart = first->isFinished();
        std::lock_guard l(m);
        order.push_back("second");
    });
    second->addDependency(first);
    // The dependency alone makes the operation unready, before it is in a queue.
    EXPECT_FALSE(second->isReady());
    // The dependent goes in first, so plain insertion order would give the wrong result. The false
    // means that the call does not wait for the operations.
    queue.addOperations({second, first}, false);
    ASSERT_TRUE(spinUntil([&] { return first->isExecuting(); }, 10000));
    // A dependency that is executing is not enough: it has to be finished.
    EXPECT_FALSE(second->isReady());
    firstMayEnd.release();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(firstHeld);
    EXPECT_EQ(order, (std::vector<QString>{"first", "second"}));
    EXPECT_TRUE(firstFinishedAtStart);
    // Waiting on a queue that is already empty must return and not block.
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue.operationCount(), 0);
}

TEST(OperationQueue, CancelledBeforeStartNeverRunsButFinishes) {
    OperationQueue queue("cancel");
    // The suspended queue holds the operation back, so cancel() surely comes before its start.
    queue.setSuspended(true);
    std::atomic<bool> ran{false};
    std::atomic<bool> completion{false};
    auto op = BlockOperation::make([&] { ran = true; });
    op->setCompletionBlock([&] { completion = true; });
    std::vector<QVariant> finishedChanges;
    // The token has to be kept, because the observation ends with it. The handler counts how often
    // isFinished is announced.
    auto token = op->observe("isFinished", Observable::ObserveNew, [&](const Observable::Change& c) {
        finishedChanges.push_back(c.newValue);
    });
    queue.addOperation(op);
    op->cancel();
    queue.setSuspended(false);
    op->waitUntilFinished();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(op->isFinished());
    EXPECT_TRUE(op->isCancelled());
    // The completion block may still be on its way when waitUntilFinished() returns, so it is
    // awaited separately. It runs for a cancelled operation too.
    ASSERT_TRUE(spinUntil([&] { return completion.load(); }));
    // Exactly one announcement, although the operation was cancelled first and then passed through
    // the queue.
    EXPECT_EQ(finishedChanges.size(), 1u);
}

TEST(OperationQueue, HonoursTheMaximumConcurrentCount) {
    OperationQueue queue("max");
    queue.setMaxConcurrentOperationCount(2);
    std::atomic<int> running{0}, peak{0}, started{0};
    // The first two to start wait for each other, so two provably overlap.
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    bool met = true;
    std::vector<OperationPtr> ops;
    for (int i = 0; i < 12; ++i)
        ops.push_back(BlockOperation::make([&] {
            const int now = ++running;
            int p = peak.load();
            // Raises peak to now unless another thread has already stored more. A failed exchange
            // reloads p, so with now = 2 and p = 1 the loop ends once peak is 2 or higher.
            while (now > p && !peak.compare_exchange_weak(p, now)) {}
            // The first two to start wait here until both have arrived, while later ones pass
            // straight through. If the queue ran one at a time, the first would wait 10 s in vain
            // and met would become false.
            if (++started <= 2) {
                std::unique_lock l(m);
                ++arrived;
                cv.notify_all();
                if (!cv.wait_for(l, std::chrono::seconds(10), [&] { return arrived == 2; })) met = false;
            }
            --running;
        }));
    queue.addOperations(ops, true);
    EXPECT_TRUE(met) << "the first two operations never ran together";
    // The meeting makes the peak at least 2 and the limit keeps it at most 2, so it has to be
    // exactly 2.
    EXPECT_EQ(peak.load(), 2);
}

namespace {
// An asynchronous operation that keeps its own flags, as subclasses do.
class AsyncOp : public Operation {
public:
    bool isAsynchronous() const override { return true; }
    bool isExecuting() const override { return executing; }
    bool isFinished() const override { return finished; }
    // Returns while the operation is still executing; finish() follows about 10 ms later on a
    // global queue. The queue therefore cannot take the return of start() for the end of the work.
    void start() override {
        willChangeValue("isExecuting");
        executing = true;
        didChangeValue("isExecuting");
        // Alive until its own announcement is over, whoever lets go of it.
        auto self = std::static_pointer_cast<AsyncOp>(shared_from_this());
        DispatchQueue::global()->asyncAfter(0.01, [self] { self->finish(); });
    }
    // Both keys are opened before either flag changes and closed after both have, so an observer
    // told of one never sees a state that is half changed, neither executing nor finished.
    void finish() {
        willChangeValue("isExecuting");
        willChangeValue("isFinished");
        executing = false;
        finished = true;
        didChangeValue("isExecuting");
        didChangeValue("isFinished");
    }
    // Atomic, because finish() writes them on a global queue while other threads read them.
    std::atomic<bool> executing{false}, finished{false};
};
}  // namespace

TEST(OperationQueue, AsynchronousOperationFinishesThroughItsOwnAnnouncement) {
    OperationQueue queue("async");
    auto a = std::make_shared<AsyncOp>();
    std::atomic<bool> afterRan{false};
    // True only if the block ran and found a finished, so one flag covers both the start of the
    // dependent and its order.
    auto after = BlockOperation::make([&] { afterRan = a->isFinished(); });
    after->addDependency(a);
    queue.addOperations({a, after}, false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(afterRan);
}

TEST(NotificationCenter, DeliversByNameAndObjectAndStopsAfterRemoval) {
    NotificationCenter center;
    int any = 0, fromA = 0;
    // a and b serve only as sender addresses; their values are never used.
    int a = 0, b = 0;
    // No sender means any sender. No queue means that the handler runs inside post(), so the
    // counts can be checked right after it.
    auto t1 = center.addObserver("ping", nullptr, nullptr, [&](const Notification& n) {
        ++any;
        EXPECT_EQ(n.userInfo.value("k").toInt(), 7);
    });
    auto t2 = center.addObserver("ping", &a, nullptr, [&](const Notification&) { ++fromA; });
    // The first post reaches both observers, the second only the one without a sender, and "other"
    // reaches neither: any is 2 and fromA is 1.
    center.post("ping", &a, {{"k", 7}});
    center.post("ping", &b, {{"k", 7}});
    center.post("other");
    EXPECT_EQ(any, 2);
    EXPECT_EQ(fromA, 1);
    center.removeObserver(t1);
    center.post("ping", &a, {{"k", 7}});
    EXPECT_EQ(any, 2);
    EXPECT_EQ(fromA, 2);
}

TEST(NotificationCenter, QueuedObserverRunsOnItsQueueAndNotAfterRemoval) {
    NotificationCenter center;
    auto q = DispatchQueue::serial("observer");
    std::atomic<int> hits{0};
    std::atomic<bool> onQueue{false};
    auto token = center.addObserver("n", nullptr, q, [&](const Notification&) {
        onQueue = q->isCurrent();
        ++hits;
    });
    center.post("n");
    q->sync([] {});
    EXPECT_EQ(hits.load(), 1);
    EXPECT_TRUE(onQueue);
    // Posted, then removed before the queue got to it: never runs.
    DispatchSemaphore hold(0);
    // Blocks the serial queue, so the delivery of the next post is queued behind it and cannot
    // start before the observer is removed.
    q->async([&] { hold.wait(); });
    center.post("n");
    center.removeObserver(token);
    hold.signal();
    // Runs after the held block and after any delivery queued behind it, so an unwanted hit would
    // be counted by now.
    q->sync([] {});
    EXPECT_EQ(hits.load(), 1);
}

namespace {
// Has one stored key, state, and one derived from it: connected is true while state is 2.
class Camera : public Observable {
public:
    // Lets a change of state announce connected as well, so setState() need not name it.
    Camera() { setDependentKeys("connected", {"state"}); }
    // Computed afresh at each call, so the same key gives the old value before the assignment and
    // the new one after it. An unknown key gives an invalid QVariant.
    QVariant valueForKey(const QString& key) const override {
        if (key == "state") return state;
        if (key == "connected") return state == 2;
        return {};
    }
    void setState(int s) {
        // Has to come before the assignment: afterwards the old values of state and connected
        // could no longer be read.
        willChangeValue("state");
        state = s;
        didChangeValue("state");
    }
    int state = 0;
};
}  // namespace

TEST(Observable, DependentKeysAreAnnouncedWithOldAndNewValues) {
    Camera cam;
    std::vector<std::pair<QVariant, QVariant>> connected;
    int prior = 0;
    // With ObservePrior the handler is called twice for each change, first with isPrior set and
    // then with the values. The prior calls are counted apart so that connected holds one pair per
    // change.
    auto token = cam.observe("connected", Observable::ObserveNew | Observable::ObserveOld | Observable::ObservePrior,
                             [&](const Observable::Change& c) {
                                 if (c.isPrior) {
                                     ++prior;
                                     return;
                                 }
                                 connected.push_back({c.oldValue, c.newValue});
                             });
    // ObserveInitial calls the handler at registration too, and that first call must already carry
    // a valid value.
    auto initial = cam.observe("state", Observable::ObserveInitial | Observable::ObserveNew,
                               [&](const Observable::Change& c) { EXPECT_TRUE(c.newValue.isValid()); });
    cam.setState(2);
    cam.setState(0);
    ASSERT_EQ(connected.size(), 2u);
    EXPECT_EQ(connected[0], std::make_pair(QVariant(false), QVariant(true)));
    EXPECT_EQ(connected[1], std::make_pair(QVariant(true), QVariant(false)));
    EXPECT_EQ(prior, 2);
    // Dropping the token ends the observation, so the next setState() adds no pair.
    token.reset();
    cam.setState(2);
    EXPECT_EQ(connected.size(), 2u);
}

TEST(Observable, TokenMayOutliveTheObject) {
    Observable::Token token;
    auto handlerState = std::make_shared<int>(0);
    std::weak_ptr<int> handlerAlive = handlerState;
    {
        Camera cam;
        // Moves the last strong reference into the handler, so handlerAlive expires exactly when
        // the handler is destroyed. The camera goes at the end of this block while the token lives
        // on.
        token = cam.observe("state", [state = std::move(handlerState)](const Observable::Change&) { ++*state; });
    }
    EXPECT_TRUE(handlerAlive.expired()) << "the handler went with its object, not with the token";
    // A later object's observer with the same id is not the stale token's.
    Camera other;
    bool told = false;
    auto otherToken = other.observe("state", [&](const Observable::Change&) { told = true; });
    // The token's object is gone, so this must do nothing, and above all must not remove the
    // observer of the other camera.
    token->invalidate();
    token.reset();
    other.setState(2);
    EXPECT_TRUE(told);
}

TEST(Progress, CountsPauseAndResumeCallHandlersOncePerChange) {
    Progress p;
    int pauses = 0, resumes = 0;
    p.setPausingHandler([&] { ++pauses; });
    p.setResumingHandler([&] { ++resumes; });
    std::vector<double> fractions;
    auto token = p.observe("fractionCompleted", Observable::ObserveNew,
                           [&](const Observable::Change& c) { fractions.push_back(c.newValue.toDouble()); });
    // Sets the total while nothing is completed, which announces 0.0; the next line announces 1 /
    // 4 = 0.25.
    p.setTotalUnitCount(4);
    p.setCompletedUnitCount(1);
    EXPECT_DOUBLE_EQ(p.fractionCompleted(), 0.25);
    EXPECT_EQ(fractions, (std::vector<double>{0.0, 0.25}));
    // Not paused yet, so this calls no handler. The second pause() below is likewise no change,
    // which leaves one call of each handler.
    p.resume();
    p.pause();
    p.pause();
    p.resume();
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(resumes, 1);
}

TEST(Defaults, ValuesPersistAcrossInstancesAndAbsentWriteRemoves) {
    const QString file = Folders::config() + "/defaults-test.ini";
    {
        Defaults d(file);
        d.setValue("text", QString("hello"));
        d.setValue("flag", true);
        d.setValue("n", 42);
        // The length is given because the data starts with a zero byte, at which a plain C string
        // would end. The byte 0xff also shows that the blob is not passed through UTF-8 text.
        d.setValue("blob", QByteArray("\x00\x01\xff", 3));
    }
    Defaults d(file);
    EXPECT_EQ(d.string("text").value_or(""), "hello");
    EXPECT_TRUE(d.boolean("flag"));
    EXPECT_EQ(d.integer("n"), 42);
    EXPECT_EQ(d.data("blob").value_or(""), QByteArray("\x00\x01\xff", 3));
    EXPECT_FALSE(d.string("missing").has_value());
    // An invalid QVariant stands for no value: it removes the key and does not store an empty one.
    d.setValue("text", QVariant());
    EXPECT_FALSE(d.contains("text"));
}

TEST(Folders, LiveUnderTheProgramsFoldersAndTemporaryEmpties) {
    EXPECT_TRUE(Folders::applicationSupport().endsWith("/tolva"));
    EXPECT_TRUE(Folders::temporary().startsWith(Folders::caches()));
    // clearTemporary() empties this folder, so it must not be the one the whole system shares.
    EXPECT_NE(QDir(Folders::temporary()).absolutePath(), QDir::tempPath());
    QDir(Folders::temporary()).mkpath("sub/deeper");
    QFile f(Folders::temporary() + "/sub/deeper/x.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    // Closed first, so that the file is written out and no longer open when the folder is emptied.
    f.close();
    Folders::clearTemporary();
    EXPECT_TRUE(QDir(Folders::temporary()).isEmpty());
}

TEST(Error, DescriptionFallsBackToDomainAndCode) {
    // No description is given, so the text has to be built and must name the code. A given
    // description is returned unchanged, as f shows.
    Error e("TWLErrorDomain", 1002);
    EXPECT_TRUE(e.localizedDescription().contains("1002"));
    Error f("X", 1, QString("Not connected"));
    EXPECT_EQ(f.localizedDescription(), "Not connected");
}
