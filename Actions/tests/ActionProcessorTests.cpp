// The processor with the test action over real folders, queues and defaults;
// time is the manual Clock.
#include "ActionsTestSupport.h"
#include "Actions/Core/ActionProgress.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

using namespace actionstest;
using platform::Clock;
using testsupport::spinUntil;

namespace {

struct ProcessorTest : testing::Test {
    ProcessorTest() {
        // A post on another thread may still be calling the observer as it is
        // removed: what it writes to outlives the test.
        token = platform::NotificationCenter::defaultCenter().addObserver({}, nullptr, nullptr, [heard = heard](const platform::Notification& n) {
            std::lock_guard lock(heard->m);
            heard->names.append(n.name);
        });
    }
    ~ProcessorTest() override {
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    }

    static void goOnline(Harness& hh) {
        *hh.online = true;
        hh.processor->reachabilityChanged();
    }
    // Advances the Clock once what should wait on it has been scheduled.
    static void advanceWhen(const std::function<bool()>& scheduled, double s) {
        ASSERT_TRUE(spinUntil(scheduled));
        Clock::shared().advance(platform::seconds(s));
    }
    void advanceWhenDelayed(int runs, double s) {
        advanceWhen([&] { return h.recorder->scheduledCount() >= runs; }, s);
    }
    void advanceWhenDeferred(int deferrals, double s) {
        advanceWhen([&] { return log.count("reachabilityChanged() *in 2s*") >= deferrals; }, s);
    }
    int posted(const QString& name) {
        std::lock_guard lock(heard->m);
        return static_cast<int>(heard->names.count(name));
    }
    std::unique_ptr<Harness> fresh(int i) { return std::make_unique<Harness>(dir.path() + QStringLiteral("/%1").arg(i)); }

    testsupport::TestEnvironment env;  // first: manual time for everything below
    QTemporaryDir dir;
    LogCapture log;
    Harness h{dir.path()};
    struct Heard {
        std::mutex m;
        QStringList names;
    };
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
    platform::NotificationCenter::Token token;
};

}  // namespace

TEST_F(ProcessorTest, RunDecidesFromNeedReachabilityStartPermissionAndPause) {
    struct Case {
        const char* name;
        Need need;
        bool online, canStart, paused;
        Will will;
        RunResult result;
        int storedAfter;
        bool runs;
    };
    const Case cases[] = {
        {"not required, offline", Need::notRequired, false, false, false, Will::willExecuteNow, RunResult::executedWithSuccess, 0, true},
        {"offlineable, online", Need::internetRequiredOfflineable, true, true, false, Will::willExecuteNow, RunResult::executedWithSuccess, 0, true},
        {"not offlineable, online", Need::internetRequiredNotOfflineable, true, true, false, Will::willExecuteNow, RunResult::executedWithSuccess, 0, true},
        {"cannot start", Need::internetRequiredOfflineable, true, false, false, Will::willExecuteLater, RunResult::didNotExecutePending, 1, false},
        {"offlineable, offline", Need::internetRequiredOfflineable, false, true, false, Will::willExecuteLater, RunResult::didNotExecutePending, 1, false},
        {"paused", Need::internetRequiredNotOfflineable, true, true, true, Will::willExecuteLater, RunResult::didNotExecutePending, 1, false},
        {"not offlineable, offline", Need::internetRequiredNotOfflineable, false, true, false, Will::willNotExecuteFailure, RunResult::didNotExecuteWithFailure, 0, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto hc = fresh(++i);
        *hc->online = c.online;
        hc->processor->setPaused(c.paused);
        auto a = hc->recording(firstKind, R::success, c.need, 0, c.canStart);
        const Outcome o = hc->runAndWait(a);
        EXPECT_EQ(o.will(), c.will);
        EXPECT_EQ(o.result(), c.result);
        ASSERT_TRUE(spinUntil([&] { return !hc->processor->processing(); }));
        EXPECT_EQ(hc->stored(), c.storedAfter);
        const auto runs = hc->recorder->runs();
        ASSERT_EQ(runs.size(), c.runs ? 1u : 0u);
        // Whatever needs the network is on disk while it runs; the rest never is.
        if (c.runs) {
            EXPECT_EQ(runs[0].archivePresent, c.need != Need::notRequired);
        }
        hc->processor->setPaused(false);
        if (c.paused) {
            ASSERT_TRUE(hc->drain());
        }
    }
    EXPECT_EQ(log.count("ActionProcessor run: offline, failing action as it is not offlineable"), 1);
}

TEST_F(ProcessorTest, StoredWhileOfflineRunsWhenOnlineAndReportsOnce) {
    EXPECT_FALSE(h.processor->lastUpload());
    auto a = h.recording(firstKind, R::success);
    ASSERT_TRUE(h.serializer->saveActionData("photo", a->uuid()));
    EXPECT_EQ(h.runAndWait(a).result(), RunResult::didNotExecutePending);
    EXPECT_TRUE(h.archived(*a));
    EXPECT_EQ(h.recorder->runs().size(), 0u);

    goOnline(h);
    ASSERT_TRUE(h.drain());
    EXPECT_EQ(h.recorder->runCount(a->uuid()), 1);
    EXPECT_FALSE(h.serializer->actionDataURL(*a));
    ASSERT_TRUE(spinUntil([&] { return posted("OfflineDataWasUploaded") == 1; }));

    const auto last = h.processor->lastUpload();
    ASSERT_TRUE(last);
    EXPECT_LE(std::abs(last->secsTo(Clock::shared().currentDate())), 1);
    h.processor->setLastUpload(std::nullopt);  // absent keeps the stored date
    EXPECT_EQ(h.processor->lastUpload(), last);

    // A cycle whose only action fails for good reports nothing.
    *h.online = false;
    auto b = h.recording(firstKind, R::failureIsFinal);
    h.runAndWait(b);
    goOnline(h);
    ASSERT_TRUE(h.drain());
    const int looks = log.count("after exclusions = 0");
    advanceWhenDeferred(1, 2.0);  // the next look at the disk comes 2 s after a failure
    ASSERT_TRUE(spinUntil([&] { return log.count("after exclusions = 0") > looks; }));
    // Whatever that look posts is posted before the serializer takes the next look.
    const int seen = log.count("after exclusions = 0");
    h.processor->reachabilityChanged();
    ASSERT_TRUE(spinUntil([&] { return log.count("after exclusions = 0") > seen; }));
    EXPECT_EQ(posted("OfflineDataWasUploaded"), 1);
}

TEST_F(ProcessorTest, OutcomesRemoveOrKeepBothFiles) {
    const std::pair<R, bool> cases[] = {{R::success, false}, {R::failureIsFinal, false}, {R::failureNotFinal, true}, {R::none, true}};
    int i = 0;
    for (const auto& [result, kept] : cases) {
        auto hc = fresh(++i);
        *hc->online = true;
        auto a = hc->recording(plainKind, result);
        hc->serializer->saveActionData("payload", a->uuid());
        hc->runAndWait(a);
        ASSERT_TRUE(spinUntil([&] { return !hc->processor->processing(); }));
        EXPECT_EQ(hc->archived(*a), kept) << rawValue(result).toStdString();
        EXPECT_EQ(hc->serializer->actionDataURL(*a).has_value(), kept) << rawValue(result).toStdString();
        *hc->online = false;  // no retries into the next case
    }
}

TEST_F(ProcessorTest, BatchesHoldAtMostTheMaximumAndUploadsGoFirst) {
    std::vector<ActionPtr> actions;
    for (int i = 0; i < 3; ++i) actions.push_back(h.recording(secondKind, R::success, Need::internetRequiredOfflineable, 1.0));
    for (int i = 0; i < 8; ++i) actions.push_back(h.recording(firstKind, R::success, Need::internetRequiredOfflineable, 1.0));
    for (const auto& a : actions) h.runAndWait(a);
    ASSERT_EQ(h.stored(), 11);

    goOnline(h);
    ASSERT_TRUE(spinUntil([&] { return h.recorder->runs().size() == 6; }));
    h.processor->reachabilityChanged();
    ASSERT_TRUE(spinUntil([&] { return log.count(">= processBatchMax(6) - no-op") == 1; }));
    EXPECT_EQ(h.recorder->runs().size(), 6u);

    advanceWhenDelayed(6, 1.0);  // the six finish; the last two uploads follow
    ASSERT_TRUE(spinUntil([&] { return h.recorder->runs().size() == 8; }));
    h.processor->reachabilityChanged();  // the sends are held back while uploads run
    ASSERT_TRUE(spinUntil([&] { return log.count("applied prio filter=001|, filtered to 0") == 1; }));
    EXPECT_EQ(h.recorder->runs().size(), 8u);

    advanceWhenDelayed(8, 1.0);
    ASSERT_TRUE(spinUntil([&] { return h.recorder->runs().size() == 11; }));
    advanceWhenDelayed(11, 1.0);
    ASSERT_TRUE(h.drain());
    const auto runs = h.recorder->runs();
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].kind, i < 8 ? firstKind : secondKind) << i;
    EXPECT_EQ(h.recorder->maxActive(), 6);
}

TEST_F(ProcessorTest, RetryableFailureWaitsTheIntervalThenGoesLast) {
    auto a = h.recording(plainKind, R::failureNotFinal);
    h.runAndWait(a);
    goOnline(h);
    ASSERT_TRUE(spinUntil([&] { return log.count("failureCount=1. Left it on disk.") == 1; }));
    ASSERT_TRUE(spinUntil([&] { return !h.processor->processing(); }));

    advanceWhenDeferred(1, 2.0);  // the deferred look finds it too recent
    ASSERT_TRUE(spinUntil([&] { return log.count("after exclusions = 0") == 1; }));
    Clock::shared().advance(platform::seconds(28.0));
    h.processor->reachabilityChanged();
    ASSERT_TRUE(spinUntil([&] { return log.count("after exclusions = 0") == 2; }));
    EXPECT_EQ(h.recorder->runCount(a->uuid()), 1);

    *h.online = false;
    auto b = h.recording(plainKind, R::success);
    h.runAndWait(b);
    const int offlineLooks = log.count("ActionProcessor process: offline, no-op");
    Clock::shared().advance(platform::seconds(31.0));  // 61 s after the failure
    // The processor looks again by itself at the end of the interval (offline here).
    ASSERT_TRUE(spinUntil([&] { return log.count("ActionProcessor process: offline, no-op") > offlineLooks; }));
    goOnline(h);
    ASSERT_TRUE(spinUntil([&] { return h.recorder->runs().size() == 3; }));
    ASSERT_TRUE(spinUntil([&] { return log.count("failureCount=2. Left it on disk.") == 1; }));
    const auto runs = h.recorder->runs();
    EXPECT_EQ(runs[0].uuid, a->uuid());
    EXPECT_EQ(runs[1].uuid, b->uuid());  // the retry waited for the fresh action
    EXPECT_EQ(runs[2].uuid, a->uuid());
    EXPECT_EQ(log.count("ignoring 1 low-pri urls"), 1);
    EXPECT_TRUE(h.archived(*a));
    EXPECT_FALSE(h.archived(*b));
    *h.online = false;
}

// After a restart the stored actions fail retryably at first (the program's
// account is not loaded yet) and, from the second look on, every one is held
// back by its interval. Nothing outside nudges the processor: it must come
// back by itself when the intervals end, uploads first, then the send.
TEST_F(ProcessorTest, ActionsHeldBackAfterARestartRunWhenTheirIntervalEnds) {
    QList<QUuid> uploads;
    QUuid send;
    {
        // The process that stored them is gone; its files are all that is left,
        // as after a kill (one that was running then is stored just the same).
        auto before = fresh(1);
        for (const qint64 kind : {firstKind, firstKind, firstKind, secondKind}) {
            auto a = before->recording(kind, R::success);
            ASSERT_EQ(before->runAndWait(a).result(), RunResult::didNotExecutePending);
            (kind == firstKind ? uploads.append(a->uuid()) : void(send = a->uuid()));
        }
    }
    auto restarted = fresh(1);
    auto& r = *restarted;
    r.recorder->failing = true;
    goOnline(r);
    ASSERT_TRUE(spinUntil([&] { return log.count("failureCount=1. Left it on disk.") == 3 && !r.processor->processing(); }));
    advanceWhenDeferred(1, 2.0);  // the uploads are held back: the send runs alone and fails
    ASSERT_TRUE(spinUntil([&] { return log.count("failureCount=1. Left it on disk.") == 4 && !r.processor->processing(); }));
    advanceWhenDeferred(2, 2.0);
    ASSERT_TRUE(spinUntil([&] { return log.count("4 actionArchives, after exclusions = 0") == 1; }));
    EXPECT_EQ(log.count("next look in 58.0s"), 1);
    r.recorder->failing = false;  // the account is there now

    // 60 s after the uploads failed they run again, the send 2 s later.
    Clock::shared().advance(platform::seconds(56.0));
    ASSERT_TRUE(spinUntil([&] { return r.stored() == 1 && log.count("next look in 2.0s") == 1 && !r.processor->processing(); }));
    for (const auto& u : uploads) EXPECT_EQ(r.recorder->runCount(u), 2);
    EXPECT_EQ(r.recorder->runCount(send), 1);
    Clock::shared().advance(platform::seconds(2.0));
    ASSERT_TRUE(r.drain());
    EXPECT_EQ(r.recorder->runCount(send), 2);
    EXPECT_EQ(r.recorder->runs().size(), 8u);
    *r.online = false;
}

TEST_F(ProcessorTest, ProgressCountsAndPausesTheProcessor) {
    auto& progress = *h.processor->progress();
    for (int i = 0; i < 3; ++i) h.runAndWait(h.recording(plainKind, R::success));
    ASSERT_TRUE(spinUntil([&] { return progress.totalUnitCount() == 3 && progress.completedUnitCount() == 0; }));
    EXPECT_GE(posted("ActionProgressUpdated"), 3);

    progress.setCancellable(true);
    progress.setPausingHandler([] {});
    EXPECT_FALSE(progress.isCancellable());
    EXPECT_TRUE(progress.isPausable());
    progress.pause();
    EXPECT_TRUE(h.processor->paused());
    goOnline(h);
    ASSERT_TRUE(spinUntil([&] { return log.count("ActionProcessor process: paused, no-op") == 1; }));
    EXPECT_EQ(h.recorder->runs().size(), 0u);

    progress.resume();
    EXPECT_FALSE(h.processor->paused());
    ASSERT_TRUE(h.drain());
    ASSERT_TRUE(spinUntil([&] { return progress.totalUnitCount() == 3 && progress.completedUnitCount() == 3; }));
}

TEST_F(ProcessorTest, PendingActionThatCannotBeStoredIsReportedAsFailed) {
    const QString archive = h.serializer->actionArchiveURL();
    ASSERT_TRUE(QDir(archive).removeRecursively());
    QFile blocker(archive);  // a file where the folder was: every write fails
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const Outcome o = h.runAndWait(h.recording(plainKind, R::success));
    EXPECT_EQ(o.will(), Will::willNotExecuteFailure);
    EXPECT_EQ(o.result(), RunResult::didNotExecuteWithFailure);
    EXPECT_EQ(log.count("ActionSerializer ERROR: could not write to disk at file://"), 1);
    QFile::remove(archive);
    QDir().mkpath(archive);
}

TEST_F(ProcessorTest, NoStoredActionRunsTwiceUnderConcurrentTriggers) {
    std::vector<ActionPtr> actions;
    for (int i = 0; i < 40; ++i) actions.push_back(h.recording(plainKind, R::success));
    for (const auto& a : actions) h.runAndWait(a);
    *h.online = true;
    std::vector<std::thread> triggers;
    for (int t = 0; t < 4; ++t)
        triggers.emplace_back([&] {
            for (int i = 0; i < 150; ++i) {
                h.processor->reachabilityChanged();
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    ASSERT_TRUE(h.drain());
    for (auto& t : triggers) t.join();
    ASSERT_TRUE(spinUntil([&] { return !h.processor->processing(); }));
    for (const auto& a : actions) EXPECT_EQ(h.recorder->runCount(a->uuid()), 1);
    for (const auto& r : h.recorder->runs()) EXPECT_TRUE(r.archivePresent);
    // A batch of up to 6 may start while up to 5 are still in flight.
    EXPECT_LE(h.recorder->maxActive(), 11);
}

TEST_F(ProcessorTest, UnreadableStoredFilesHoldBackNothing) {
    for (int i = 0; i < 7; ++i) {
        QFile f(h.serializer->actionArchiveURL() + "/000|" + uuidText(QUuid::createUuid()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(i % 2 ? "{broken" : R"({"type":777})");
    }
    auto good = h.recording(firstKind, R::success);
    h.runAndWait(good);
    goOnline(h);
    ASSERT_TRUE(h.drain());
    EXPECT_EQ(h.recorder->runCount(good->uuid()), 1);
    EXPECT_EQ(QDir(h.serializer->quarantineURL() + "/archive").entryList(QDir::Files).size(), 7);
    EXPECT_EQ(log.count("ActionSerializer quarantined"), 7);
}

TEST_F(ProcessorTest, OverrideReplacesTheProviderAndItsWriteTriggersProcessing) {
    h.processor->setReachabilityOverridenToReachable(false);
    *h.online = true;  // the provider is not asked while the override is set
    auto a = h.recording(plainKind, R::success);
    EXPECT_EQ(h.runAndWait(a).will(), Will::willExecuteLater);
    EXPECT_TRUE(h.archived(*a));
    const int offline = log.count("ActionProcessor process: offline, no-op");
    h.processor->reachabilityChanged();
    ASSERT_TRUE(spinUntil([&] { return log.count("ActionProcessor process: offline, no-op") > offline; }));
    EXPECT_GE(log.count("ActionProcessor: warning, reachability overridden to unreachable"), 3);
    EXPECT_EQ(h.recorder->runs().size(), 0u);

    *h.online = false;
    h.processor->setReachabilityOverridenToReachable(true);  // writing it looks for stored actions
    ASSERT_TRUE(h.drain());
    EXPECT_EQ(h.recorder->runCount(a->uuid()), 1);
    EXPECT_GE(log.count("ActionProcessor: warning, reachability overridden to reachable"), 1);
    h.processor->setReachabilityOverridenToReachable(std::nullopt);
}

TEST_F(ProcessorTest, ActionThatCannotStartStaysStoredThroughEveryBatch) {
    auto a = h.recording(plainKind, R::success, Need::internetRequiredOfflineable, 0, false);
    EXPECT_EQ(h.runAndWait(a).result(), RunResult::didNotExecutePending);
    for (int batch = 1; batch <= 2; ++batch) {
        goOnline(h);
        ASSERT_TRUE(spinUntil([&] { return log.count(" cannot start") == batch; }));
    }
    EXPECT_TRUE(h.archived(*a));
    EXPECT_EQ(h.recorder->runs().size(), 0u);
    *h.online = false;
}

// An upload that cannot start yet holds back the sends behind it, as one in
// flight does: they would fail without it.
TEST_F(ProcessorTest, ALoadedActionThatCannotStartHoldsBackLargerPrefixes) {
    auto waiting = h.recording(firstKind, R::success, Need::internetRequiredOfflineable, 0, false);
    auto behind = h.recording(secondKind, R::success);
    EXPECT_EQ(h.runAndWait(waiting).result(), RunResult::didNotExecutePending);
    EXPECT_EQ(h.runAndWait(behind).result(), RunResult::didNotExecutePending);
    goOnline(h);
    ASSERT_TRUE(spinUntil([&] { return log.count("applied prio filter=001|, filtered to 0") == 1; }));
    EXPECT_EQ(log.count(" cannot start"), 1);
    EXPECT_EQ(h.recorder->runs().size(), 0u);
    EXPECT_TRUE(h.archived(*behind));
    *h.online = false;
}

// The counts come from memory now: each one taken for the progress must
// equal the archive folder's real contents at that moment, and the progress
// must publish exactly those counts, in order.
TEST_F(ProcessorTest, ProgressMatchesTheFolderAtEveryStepOfAReplay) {
    const int n = 15;
    // Earlier processors' last counts are on their way to main: let them pass.
    bool passed = false;
    platform::DispatchQueue::main()->async([&] { passed = true; });
    ASSERT_TRUE(spinUntil([&] { return passed; }));
    struct Steps {
        std::mutex m;
        std::vector<qint64> counted, real, published;
        qint64 completed = 0;
        bool countingStopped = false, publishingStopped = false;
    };
    auto steps = std::make_shared<Steps>();
    const QString archive = h.serializer->actionArchiveURL();
    const auto serializerQueue = h.serializer->queue();
    const QString line = QStringLiteral("ActionSerializer countOfActionsOnDisk() returning ");
    Action::setLogFunction([=](const QString& text) {
        // The progress counts on the serializer's queue, where nothing else
        // changes the folder meanwhile.
        if (!text.startsWith(line) || !serializerQueue->isCurrent()) return;
        std::lock_guard lock(steps->m);
        if (steps->countingStopped) return;
        steps->counted.push_back(text.mid(line.size()).toLongLong());
        steps->real.push_back(QDir(archive).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
    });
    auto progress = h.processor->progress();
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("ActionProgressUpdated"), nullptr, nullptr, [=](const platform::Notification&) {
            std::lock_guard lock(steps->m);
            if (steps->publishingStopped) return;
            steps->published.push_back(progress->totalUnitCount() - progress->completedUnitCount());
            EXPECT_GE(progress->completedUnitCount(), steps->completed);
            steps->completed = progress->completedUnitCount();
        });
    for (int i = 0; i < n; ++i) h.runAndWait(h.recording(i % 2 ? firstKind : plainKind, R::success));
    goOnline(h);
    ASSERT_TRUE(h.drain());
    ASSERT_TRUE(spinUntil([&] {
        std::lock_guard lock(steps->m);
        return steps->completed == n && steps->published.size() >= steps->counted.size() && steps->published.back() == 0;
    }));
    // Counting stops on the serializer's queue; a count goes to main from the
    // same task, so publishing stops right behind the last counted one.
    serializerQueue->sync([&] {
        std::lock_guard lock(steps->m);
        steps->countingStopped = true;
        platform::DispatchQueue::main()->async([steps] {
            std::lock_guard lock(steps->m);
            steps->publishingStopped = true;
        });
    });
    ASSERT_TRUE(spinUntil([&] {
        std::lock_guard lock(steps->m);
        return steps->publishingStopped;
    }));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    Action::setLogFunction({});
    std::lock_guard lock(steps->m);
    EXPECT_EQ(steps->counted, steps->real);
    // Recounts from before the hooks (all of an empty folder) may lead.
    auto published = steps->published;
    while (published.size() > steps->counted.size() && published.front() == 0) published.erase(published.begin());
    EXPECT_EQ(published, steps->counted);
    EXPECT_GE(steps->counted.size(), static_cast<size_t>(2 * n));
    EXPECT_EQ(*std::max_element(steps->counted.begin(), steps->counted.end()), n);
}

// Online, storing fails and the action runs anyway; with nothing on disk a
// retryable failure cannot be retried, so the caller hears it is final.
TEST_F(ProcessorTest, ActionThatRanUnstoredReportsARetryableFailureAsFinal) {
    *h.online = true;
    struct Case {
        R desired;
        RunResult expected;
    };
    for (const auto& c : {Case{R::failureNotFinal, RunResult::executedWithFailureIsFinal},
                          Case{R::success, RunResult::executedWithSuccess}}) {
        auto a = h.recording(plainKind, c.desired);
        ASSERT_TRUE(QDir().mkdir(h.serializer->archiveURL(*a)));  // a folder where the file goes: the write fails
        const Outcome o = h.runAndWait(a);
        EXPECT_EQ(o.will(), Will::willExecuteNow);
        EXPECT_EQ(o.result(), c.expected);
        EXPECT_EQ(h.recorder->runCount(a->uuid()), 1);
        ASSERT_TRUE(spinUntil([&] { return !h.processor->processing(); }));
        QDir().rmdir(h.serializer->archiveURL(*a));  // a batch may have quarantined it
    }
    EXPECT_EQ(log.count("Left it on disk."), 0);
    EXPECT_EQ(log.count("that could not be stored, final"), 1);
}
