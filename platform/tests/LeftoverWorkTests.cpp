// The end-of-test check of the common test main and TestEnvironment: a test
// that leaves work running fails with its name and what it left, and the
// next test starts with none of it.

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchSourceTimer.h"
#include "platform/foundation/PendingWork.h"
#include "platform/ui/Animation.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSemaphore>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

using namespace platform;

// Planted tests, run in a child process by the test below.
TEST(LeftoverWorkPlanted, DISABLED_LeavesATimerWaiting) {
    testsupport::TestEnvironment env;
    Clock::shared().scheduleAfter(seconds(30), [] {});
}

// Timers of a delayed block and of a repeating source timer, named after
// their work, not after the wrappers.
TEST(LeftoverWorkPlanted, DISABLED_LeavesWrappedTimersWaiting) {
    auto timer = DispatchSourceTimer::make(DispatchQueue::main());
    testsupport::TestEnvironment env;
    DispatchQueue::main()->asyncAfter(seconds(20), [] {});
    timer->schedule(seconds(25), seconds(25));
    timer->setEventHandler([] {});
    timer->resume();
}

TEST(LeftoverWorkPlanted, DISABLED_LeavesAnAnimationRunning) {
    QWidget view;
    testsupport::TestEnvironment env;
    ui::animate(10, [&] { ui::setAlpha(&view, 0); });
}

// A block a test sends to the main queue runs within it.
TEST(LeftoverWorkPlanted, DISABLED_SendsAMainQueueBlock) {
    testsupport::TestEnvironment env;
    DispatchQueue::main()->async([] {});
}

TEST(LeftoverWorkPlanted, DISABLED_LeavesABlockRunning) {
    // Ends only after the check has given up waiting for it, before the
    // next test's check gives up.
    auto gate = std::make_shared<QSemaphore>(0);
    DispatchQueue::global()->async([gate] { gate->tryAcquire(1, 8000); });
}

TEST(LeftoverWorkPlanted, DISABLED_StartsWithNothingLeft) {
    EXPECT_EQ(Clock::shared().pendingCount(), 0u);
    EXPECT_EQ(pending::mainBlockCount(), 0);
    EXPECT_EQ(ui::runningAnimationCount(), 0);
}

TEST(LeftoverWork, ATestThatLeavesWorkRunningFailsWithItsName) {
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=LeftoverWorkPlanted.*"});
    ASSERT_TRUE(child.waitForStarted(10000));
    const bool exited = child.waitForFinished(60000);
    if (!exited) child.kill();
    const std::string out = child.readAll().toStdString();
    ASSERT_TRUE(exited) << out;
    EXPECT_NE(child.exitCode(), 0) << out;
    // Each waiting timer is named after the function that scheduled its work.
    const char* named[] = {
        "LeftoverWorkPlanted.DISABLED_LeavesATimerWaiting left work running: 1 Clock timer (due in 30 s for "
        "LeftoverWorkPlanted_DISABLED_LeavesATimerWaiting_Test::TestBody)",
        "LeftoverWorkPlanted.DISABLED_LeavesWrappedTimersWaiting left work running: 2 Clock timers (due in 20 s "
        "for LeftoverWorkPlanted_DISABLED_LeavesWrappedTimersWaiting_Test::TestBody x2)",
        "LeftoverWorkPlanted.DISABLED_LeavesAnAnimationRunning left work running: 1 running animation, 1 Clock "
        "timer (due in 10 s for platform::ui::animate)",
        "LeftoverWorkPlanted.DISABLED_LeavesABlockRunning left work running: 1 block on a serial or concurrent "
        "queue",
        "[  FAILED  ] 4 tests",
        "[  PASSED  ] 2 tests",
    };
    for (const char* line : named) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find("DISABLED_SendsAMainQueueBlock left"), std::string::npos) << out;
}

// A block whose views are all destroyed ends there: its Clock entry goes and
// its completion runs once; a block with a view still alive runs on.
TEST(LeftoverWork, AnAnimationEndsWithTheViewsItMoves) {
    struct Case {
        const char* name;
        bool keepOne;
    };
    for (const Case c : {Case{"every view destroyed", false}, Case{"one view kept", true}}) {
        SCOPED_TRACE(c.name);
        testsupport::TestEnvironment env;
        QWidget kept;
        auto screen = std::make_unique<QWidget>();
        auto* a = new QWidget(screen.get());
        auto* b = new QWidget(screen.get());
        int completions = 0;
        ui::animate(5, [&] {
            ui::setAlpha(a, 0);
            ui::setAlpha(b, 0);
            if (c.keepOne) ui::setAlpha(&kept, 0);
        }, [&] { ++completions; });
        ASSERT_EQ(Clock::shared().pendingCount(), 1u);
        screen.reset();
        if (!c.keepOne) {
            EXPECT_EQ(Clock::shared().pendingCount(), 0u);
            EXPECT_EQ(ui::runningAnimationCount(), 0);
            ASSERT_TRUE(testsupport::spinUntil([&] { return completions == 1; }, 5000));
            continue;
        }
        EXPECT_EQ(Clock::shared().pendingCount(), 1u);
        EXPECT_EQ(ui::runningAnimationCount(), 1);
        Clock::shared().advance(seconds(5));
        ASSERT_TRUE(testsupport::spinUntil([&] { return completions == 1; }, 5000));
        EXPECT_EQ(Clock::shared().pendingCount(), 0u);
        EXPECT_EQ(ui::runningAnimationCount(), 0);
        EXPECT_EQ(ui::alpha(&kept), 0.0);
    }
}
