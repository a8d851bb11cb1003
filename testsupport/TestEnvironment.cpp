/*
 * Measures what a test leaves running and, under the fail policy, takes it away so that it cannot
 * run into the next test. The constructor notes the next timer id before it makes the fresh state;
 * the destructor settles sent work, drops that state, settles again and hands the noted id to
 * checkLeftovers(). leftovers() does the counting and builds the text, either just looking or
 * moving the callbacks it takes into kept(). The maker, the policy, the around-test pair and the
 * stack of timer ids are function-local statics that environments share without a lock.
 */
#include "testsupport/TestEnvironment.h"

#include "platform/foundation/PendingWork.h"
#include "testsupport/LeftoverWork.h"
#include "platform/ui/Animation.h"
#include "platform/ui/AnimationRemoval.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <vector>

namespace testsupport {

namespace {
// Function-local, so that a maker installed while another file's static objects are built finds
// this one constructed.
TestEnvironment::Maker& freshStateMaker() {
    static TestEnvironment::Maker maker;
    return maker;
}

// Work taken from a test that left it: never run, never destroyed (what it
// holds may need the test's state to go).
std::vector<std::function<void()>>& kept() {
    // Allocated and not deleted: a plain static vector would destroy the callbacks, and what they
    // captured, at process exit.
    static auto* work = new std::vector<std::function<void()>>();
    return *work;
}

// Adds nothing for zero or less, so the text stays empty when nothing was left, which
// checkLeftovers() relies on. Counts of 1 and 3 give "1 main-queue block, 3 Clock timers".
void count(std::string& out, long n, const char* one, const char* many) {
    if (n <= 0) return;
    if (!out.empty()) out += ", ";
    out += std::to_string(n) + " " + (n == 1 ? one : many);
}

// The first Clock timer of each environment alive, innermost last.
std::vector<platform::Clock::TimerId>& firstTimers() {
    // Used as a stack: the constructor pushes and the destructor reads and pops the back, so
    // nested environments have to end in reverse order.
    static std::vector<platform::Clock::TimerId> timers;
    return timers;
}

LeftoverPolicy& leftoverPolicy() {
    static LeftoverPolicy policy = LeftoverPolicy::fail;
    return policy;
}

// Also false when there is no application object; main-queue work is then neither sent nor
// counted.
bool onMain() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}
}  // namespace

TestEnvironment::TestEnvironment(Time time) {
    auto& clock = platform::Clock::shared();
    wasManual_ = clock.isManual();
    // Taken before the maker runs, so timers scheduled by the fresh state count as this test's
    // own.
    firstTimers().push_back(platform::pending::nextTimerId());
    clock.setManual(time == Time::manual);
    if (freshStateMaker()) fresh_ = freshStateMaker()();
}

// The first settling lets sent work finish while the fresh state is still held; releasing that
// state may send more, hence the second. The check comes before the clock's mode is put back,
// because it works out due times from the clock as the test had it.
TestEnvironment::~TestEnvironment() {
    settleSentWork();
    fresh_.reset();
    settleSentWork();
    checkLeftovers(firstTimers().back());
    firstTimers().pop_back();
    platform::Clock::shared().setManual(wasManual_);
}

void TestEnvironment::setFreshStateMaker(Maker maker) { freshStateMaker() = std::move(maker); }

// Returns nothing when the bound passes with work still queued: callers find out by counting
// afterwards. At least one pass is made, even with a bound of zero.
void settleSentWork(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const bool main = onMain();
    for (;;) {
        if (main) {
            QCoreApplication::sendPostedEvents();
            // Asked for by type, because outside an event loop the plain call above holds
            // deleteLater() requests back.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        const bool mainDone = !main || platform::pending::mainBlockCount() == 0;
        if (mainDone && platform::pending::backgroundBlockCount() == 0) return;
        if (std::chrono::steady_clock::now() >= deadline) return;
        QThread::usleep(500);
    }
}

std::string takeLeftovers(platform::Clock::TimerId firstTimer) { return leftovers(firstTimer, true); }

std::string leftovers(platform::Clock::TimerId firstTimer, bool take) {
    std::string left;
    // Blocks on background queues are counted in both modes but not taken.
    count(left, platform::pending::backgroundBlockCount(), "block on a serial or concurrent queue",
          "blocks on serial or concurrent queues");
    if (onMain()) {
        if (take) {
            auto blocks = platform::pending::takeMainBlocks();
            count(left, long(blocks.size()), "main-queue block", "main-queue blocks");
            for (auto& b : blocks) kept().push_back(std::move(b));
        } else {
            count(left, platform::pending::mainBlockCount(), "main-queue block", "main-queue blocks");
        }
        count(left, platform::ui::runningAnimationCount(), "running animation", "running animations");
    }
    auto& clock = platform::Clock::shared();
    auto timers = take ? platform::pending::takeTimersFrom(firstTimer) : platform::pending::timersFrom(firstTimer);
    if (!timers.empty()) {
        // Soonest first, so the first timer met for each kind of work carries that group's
        // earliest deadline. Timers due in 3 s for A, 1 s for B and 5 s for A read "3 Clock timers
        // (due in 1 s for B, 3 s for A x2)".
        std::sort(timers.begin(), timers.end(), [](const auto& a, const auto& b) { return a.deadline < b.deadline; });
        count(left, long(timers.size()), "Clock timer", "Clock timers");
        // By the work they run, which names where they were scheduled: the
        // first due of each, with how many more.
        struct Group {
            std::string work;
            platform::Clock::TimePoint first;
            int count;
        };
        std::vector<Group> groups;
        for (const auto& timer : timers) {
            std::string work = platform::pending::workName(*timer.label);
            auto same = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.work == work; });
            if (same == groups.end()) groups.push_back({std::move(work), timer.deadline, 1});
            else ++same->count;
        }
        left += " (due in";
        const auto now = clock.now();
        // Names five groups at most; the total above still covers the rest, which show as ", ...".
        for (std::size_t i = 0; i < groups.size() && i < 5; ++i) {
            char text[48];
            std::snprintf(text, sizeof text, "%s %.3g s", i ? "," : "", platform::toSeconds(groups[i].first - now));
            left += text;
            left += " for " + groups[i].work;
            if (groups[i].count > 1) left += " x" + std::to_string(groups[i].count);
        }
        left += groups.size() > 5 ? ", ...)" : ")";
        for (auto& timer : timers)
            if (timer.fn) kept().push_back(std::move(timer.fn));
    }
    // Moves and completions still waiting go (their timers are taken above).
    if (take && onMain()) platform::ui::resetAnimations();
    return left;
}

void setLeftoverPolicy(LeftoverPolicy policy) { leftoverPolicy() = policy; }

namespace {
AroundEveryTest& around() {
    static AroundEveryTest pair;
    return pair;
}
}  // namespace

void setAroundEveryTest(std::function<void()> start, std::function<void()> end) {
    around() = {std::move(start), std::move(end)};
}

const AroundEveryTest& aroundEveryTest() { return around(); }

// Under the fail policy the work is taken as it is counted, so a later check does not blame it on
// another test. Otherwise it stays in place and is named on stderr.
void checkLeftovers(platform::Clock::TimerId firstTimer) {
    const bool fail = leftoverPolicy() == LeftoverPolicy::fail;
    const std::string left = leftovers(firstTimer, fail);
    if (left.empty()) return;
    // Null outside a running test.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "(no test)";
    if (fail) {
        ADD_FAILURE() << name << " left work running: " << left;
        return;
    }
    // Left as it is: the test main's check after the environment's sees it
    // again.
    static std::string named;
    // Compares with the last name printed, so a test seen first by its environment's check and
    // then by the test main's gets one line.
    if (name == named) return;
    named = name;
    std::fprintf(stderr, "[ LEFTOVER ] %s left work running: %s\n", name.c_str(), left.c_str());
}

}  // namespace testsupport
