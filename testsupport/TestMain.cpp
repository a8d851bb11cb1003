// Common main of every test binary: an offscreen Qt application and a private
// home folder, so tests never touch the user's settings or each other's files.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PendingWork.h"
#include "platform/ui/Keyboard.h"
#include "testsupport/LeftoverWork.h"

#include <chrono>
#include <memory>
#include <cstdio>

namespace {

// After every test, work it left running fails it by name (a test with a
// TestEnvironment was checked at the environment's end already). The state
// the binary keeps around every test ends first, so that its work ends with
// it. Appended after the binary's own listeners, so it hears of a test's end
// before them.
class LeftoverCheck : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        firstTimer_ = platform::pending::nextTimerId();
        if (const auto& start = testsupport::aroundEveryTest().start) start();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        testsupport::settleSentWork();
        if (const auto& end = testsupport::aroundEveryTest().end) {
            end();
            testsupport::settleSentWork();
        }
        testsupport::checkLeftovers(firstTimer_);
    }
    platform::Clock::TimerId firstTimer_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home(QDir::tempPath() + "/tolva-test-XXXXXX");
    // A child process started by a test inherits its parent's home.
    if (!qEnvironmentVariableIsSet("TOLVA_TEST_HOME")) qputenv("TOLVA_TEST_HOME", home.path().toUtf8());
    const QByteArray root = qgetenv("TOLVA_TEST_HOME");
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    auto app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName("tolva");
    QCoreApplication::setOrganizationName("");
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new LeftoverCheck);
    const int result = RUN_ALL_TESTS();
    // Work the tests left on other threads ends before static objects go,
    // or it runs into the exit.
    if (!platform::DispatchQueue::waitForBackgroundWork(std::chrono::seconds(5)))
        std::fprintf(stderr, "test main: background work still running after 5 s\n");
    // What the last test released with deleteLater goes now, as the program's
    // event loop would have done it, not left behind at exit.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Every test that ran was skipped: tell CTest, which shows the binary as
    // skipped rather than passed.
    const auto& unit = *::testing::UnitTest::GetInstance();
    if (result == 0 && unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count())
        return TOLVA_SKIP_RETURN_CODE;
    // The on-screen keyboard ends before the application object, as the
    // program's own main has it.
    platform::ui::endOnScreenKeyboard();
    return result;
}
