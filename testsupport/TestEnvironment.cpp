#include "testsupport/TestEnvironment.h"
#include "testsupport/LeftoverWork.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PendingWork.h"
#include "platform/ui/Animation.h"
#include "platform/ui/AnimationRemoval.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <vector>

namespace testsupport {

namespace {
TestEnvironment::Maker& freshStateMaker() {
    static TestEnvironment::Maker maker;
    return maker;
}

// The first Clock timer of the running test, and the timers environments
// ended in it.
platform::Clock::TimerId testFirstTimer = 0;
std::size_t endedTimers = 0;
// The first Clock timer of each environment alive, innermost last.
std::vector<platform::Clock::TimerId>& environmentFirstTimers() {
    static std::vector<platform::Clock::TimerId> timers;
    return timers;
}

void count(std::string& out, long n, const char* one, const char* many) {
    if (n <= 0) return;
    if (!out.empty()) out += ", ";
    out += std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

TestEnvironment::TestEnvironment(Time time) {
    auto& clock = platform::Clock::shared();
    wasManual_ = clock.isManual();
    environmentFirstTimers().push_back(platform::pending::nextTimerId());
    clock.setManual(time == Time::manual);
    if (freshStateMaker()) fresh_ = freshStateMaker()();
}

TestEnvironment::~TestEnvironment() {
    fresh_.reset();
    // Timers set in manual time would fire at once in real time.
    auto& firstTimers = environmentFirstTimers();
    if (!firstTimers.empty()) {
        endedTimers += platform::pending::cancelTimersFrom(firstTimers.back());
        firstTimers.pop_back();
    }
    platform::Clock::shared().setManual(wasManual_);
}

void TestEnvironment::setFreshStateMaker(Maker maker) { freshStateMaker() = std::move(maker); }

void beginTest() {
    testFirstTimer = platform::pending::nextTimerId();
    endedTimers = 0;
}

Leftovers endLeftoverWork(std::chrono::milliseconds drain) {
    Leftovers out;
    std::string& left = out.running;
    // Background queues drain, and main-queue blocks they or the test sent
    // run now, within the test, until both are empty or time is up.
    const auto deadline = std::chrono::steady_clock::now() + drain;
    const bool hasMain = QCoreApplication::instance() != nullptr;
    for (;;) {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const bool drained = platform::DispatchQueue::waitForBackgroundWork(std::max(rest, std::chrono::milliseconds(0)));
        if (!hasMain || platform::pending::mainBlockCount() == 0) break;
        QCoreApplication::sendPostedEvents(platform::DispatchQueue::main()->context(), QEvent::MetaCall);
        if (!drained || std::chrono::steady_clock::now() >= deadline) break;
    }
    count(left, platform::pending::backgroundBlockCount(), "block on a background queue",
          "blocks on background queues");
    if (hasMain)
        count(left, platform::pending::dropMainBlocks(), "main-queue block", "main-queue blocks");
    // An animation's own timer counts among the timers.
    count(out.timers, long(endedTimers + platform::pending::cancelTimersFrom(testFirstTimer)), "Clock timer",
          "Clock timers");
    if (hasMain) {
        count(left, platform::ui::runningAnimationCount(), "running animation", "running animations");
        platform::ui::resetAnimations();
    }
    beginTest();
    return out;
}

void checkLeftoverWork(std::chrono::milliseconds drain) {
    const Leftovers left = endLeftoverWork(drain);
    if (left.running.empty() && left.timers.empty()) return;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "(no test)";
    if (!left.running.empty()) ADD_FAILURE() << name << " left work running: " << left.running;
    if (!left.timers.empty())
        std::fprintf(stderr, "[ LEFTOVER ] %s left %s (ended)\n", name.c_str(), left.timers.c_str());
}

}  // namespace testsupport
