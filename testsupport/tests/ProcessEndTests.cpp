// The test main's end, seen from outside: a child run of this binary whose
// test leaves a thread running, or whose exit hangs, fails within the bound
// and shows the threads' stacks.
#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

[[noreturn]] __attribute__((noinline)) void waitsForever() {
    for (;;) ::pause();
}

std::thread startWaiting(const char* name) {
    return std::thread([name] {
        ::pthread_setname_np(::pthread_self(), name);
        waitsForever();
    });
}

struct ChildRun {
    int exitCode = -1;
    QString output;
};

// `boundMs`: the child's end bound. A thread's origin is first looked at
// 500 ms after the last test, and again while the bound lasts when its stack
// did not come in time.
ChildRun runChild(const char* test, int boundMs = 500) {
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TOLVA_TEST_END_BOUND_MS", QString::number(boundMs));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ProcessEndChild.DISABLED_") + test, "--gtest_also_run_disabled_tests"});
    EXPECT_TRUE(child.waitForFinished(60000)) << "the child run did not end";
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
    }
    ChildRun run;
    run.output = QString::fromLocal8Bit(child.readAll());
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return run;
}

}  // namespace

TEST(ProcessEndChild, DISABLED_LeavesAThreadRunning) { startWaiting("left-running").detach(); }

// A thread a library starts for itself (here glib's, as GStreamer's and
// oneTBB's workers are) is the library's, not the tests'.
using GThreadNew = void* (*)(const char*, void* (*)(void*), void*);
GThreadNew glibThreadStart() { return reinterpret_cast<GThreadNew>(::dlsym(RTLD_DEFAULT, "g_thread_new")); }

TEST(ProcessEndChild, DISABLED_LeavesALibraryThreadRunning) {
    ASSERT_TRUE(glibThreadStart());
    glibThreadStart()("library-own", [](void*) -> void* { waitsForever(); }, nullptr);
}

TEST(ProcessEndChild, DISABLED_HangsAtExit) {
    // Joined as the process exits: the exit never ends by itself.
    static struct Joiner {
        std::thread thread = startWaiting("joined-at-exit");
        ~Joiner() { thread.join(); }
    } joiner;
}

TEST(ProcessEnd, AThreadLeftRunningFailsTheRunWithItsStack) {
    const ChildRun run = runChild("LeavesAThreadRunning");
    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("1 thread started by the tests: left-running")) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QRegularExpression("---- thread [0-9]+ \\(left-running\\):\n(.*\n)*.*waitsForever")))
        << run.output.toStdString();
}

TEST(ProcessEnd, AThreadALibraryStartedForItselfIsLetBe) {
    if (!glibThreadStart()) GTEST_SKIP() << "no glib in this process";
    // Time to look at the thread more than once on a loaded machine: the run
    // ends as soon as the thread is known to be the library's.
    const ChildRun run = runChild("LeavesALibraryThreadRunning", 5000);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains("still alive")) << run.output.toStdString();
}

TEST(ProcessEnd, AnExitThatHangsEndsWithEveryThreadsStack) {
    const ChildRun run = runChild("HangsAtExit");
    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("has not ended")) << run.output.toStdString();
    // The main thread's stack is shown wherever the bound caught it (in the
    // join, or still in main's own teardown on a loaded machine); the thread
    // it joins shows its loop.
    EXPECT_TRUE(run.output.contains(QRegularExpression("the main thread:\n[^\n]*\\[0x[0-9a-f]+\\]"))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QRegularExpression("\\(joined-at-exit\\):\n(.*\n)*.*waitsForever")))
        << run.output.toStdString();
}
