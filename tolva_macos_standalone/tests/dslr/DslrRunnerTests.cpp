// The dedicated camera's command runner: one chain at a time, busy answers
// retried after the timing's delay, time-outs on the Clock; and the timing.

#include "tests/model/RecordTestSupport.h"
#include "dslr/TarnwellCommandGate.h"
#include "dslr/TarnwellDelays.h"
#include "dslr/TarnwellManager.h"

#include "TarnwellCore/Core/TWLError.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "session/Current.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

using namespace tolva;
using TarnwellCore::TWLError;
using TarnwellCore::TWLErrorCode;

namespace {

using Answer = std::optional<platform::Error>;

// Wraps a code as a filled Answer. An empty Answer stands for success, so a script mixes the two
// freely.
Answer err(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

// Replaces the whole device settings with a fresh record in which just the timing is set, so
// whatever a test stored there before is gone.
void setTiming(const QString& timing) {
    DeviceSettings settings;
    settings.tarnwellDelaysTiming = timing;
    Current::setDeviceSettings(settings);
}

// Hands the manager a new camera record in place of the old one. Called again with false in the
// middle of a chain, it plays a camera that has been lost.
void connectHandWrapper(bool connected = true) {
    TarnwellCamera camera;
    camera.facts.connected = connected;
    camera.facts.connectionDate = QDateTime::currentDateTimeUtc();
    camera.model = QStringLiteral("Test");
    TarnwellManager::shared().setTarnwellCamera(camera);
}

// A camera command that answers from a script, on the main queue; it records
// the Clock time of every attempt.
struct ScriptedCommand {
    // Guards script, attempts and held while an attempt runs. An attempt is counted and its held
    // answer stored under one lock, so a test that sees attemptCount() reach N can also find the
    // Nth answer in held.
    std::mutex m;
    // One answer is taken from the front per attempt. An exhausted script answers with success, so
    // {busy} alone would mean one busy answer and then a good one.
    std::deque<Answer> script;
    std::vector<platform::Clock::TimePoint> attempts;
    // Goes up after the completion has returned, so a test that sees the new count knows the chain
    // has already been told.
    std::atomic<int> answered{0};
    bool holdAnswers = false;  // keep the answer for the test to give
    std::vector<TarnwellManager::CommandCompletion> held;
    // Runs on the main queue just before the answer is given, which lets a test change the state
    // between an attempt and its answer.
    std::function<void()> beforeAnswer;

    // The returned operation keeps a pointer to this object, so the command must outlive the chain
    // that uses it.
    TarnwellManager::CommandOperation operation() {
        return [this](TarnwellManager::CommandCompletion answer) {
            std::lock_guard lock(m);
            attempts.push_back(platform::Clock::shared().now());
            if (holdAnswers) {
                held.push_back(answer);
                return;
            }
            Answer next = script.empty() ? Answer{} : script.front();
            if (!script.empty()) script.pop_front();
            // The answer is given from a later block and not from inside the attempt, because m is
            // still held here and is not recursive: a next attempt started by the answer needs the
            // same lock.
            platform::DispatchQueue::main()->async([this, answer, next] {
                if (beforeAnswer) beforeAnswer();
                answer(next);
                ++answered;
            });
        };
    }
    int attemptCount() {
        std::lock_guard lock(m);
        return int(attempts.size());
    }
};

// Collects what a chain reports at its end. The completion writes error and calls first and sets
// the atomic done last, so a test that has seen done may read the plain error field.
struct Outcome {
    std::atomic<bool> done{false};
    std::optional<platform::Error> error;
    // Counted, and not just flagged, so that a chain that reports its end twice is noticed.
    std::atomic<int> calls{0};
    TarnwellManager::CommandCompletion completion() {
        return [this](const std::optional<platform::Error>& e) {
            error = e;
            ++calls;
            done = true;
        };
    }
};

// Starts a chain whose command keeps its answers for the test; returns once
// its first attempt runs.
void startHeldChain(ScriptedCommand& command, Outcome& outcome, bool retryAllErrors = false) {
    // Must be set before the chain starts, since the first attempt already looks at it.
    command.holdAnswers = true;
    TarnwellManager::shared().retryOnBusy(command.operation(), 0, retryAllErrors, false, outcome.completion());
    // A failed ASSERT in a helper leaves the helper and not the test, so the test's later lines
    // still run after a failure here.
    ASSERT_TRUE(testsupport::spinUntil([&] { return command.attemptCount() == 1; }));
}

// Starts a second chain; returns once its first attempt has reached the gate
// (a block sent to the command queue after it has run).
void startChainBehind(ScriptedCommand& command, Outcome& outcome) {
    TarnwellManager::shared().retryOnBusy(command.operation(), 0, false, false, outcome.completion());
    std::atomic<bool> behind{false};
    // The flag is captured by reference. The wait below keeps this frame alive until the block has
    // set it.
    TarnwellManager::shared().camQueue()->async([&] { behind = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return behind.load(); }));
}

// Runs the chain, advancing the Clock by `delay` after each answer.
void runToEnd(ScriptedCommand& command, Outcome& outcome, double delay) {
    // The number of answers already dealt with. The loop waits for the count to pass it, so each
    // answer leads to one advance of the Clock and no more.
    int seen = 0;
    while (!outcome.done) {
        ASSERT_TRUE(testsupport::spinUntil([&] { return command.answered > seen || outcome.done; }, 10000));
        if (outcome.done) break;
        seen = command.answered;
        // Lets the work that follows the answer on the main queue finish before the Clock moves.
        // An advance made before the pause is set up would not count towards it.
        ASSERT_TRUE(testsupport::drainMainQueue());
        // The drain may have ended the chain. The Clock then stays where it is, so
        // threeBusyThenSuccess advances three times and not a fourth time after its good answer.
        if (outcome.done) break;
        platform::Clock::shared().advance(platform::seconds(delay));
    }
}

struct RunnerCase {
    const char* name;
    std::vector<Answer> answers;
    bool retryAllErrors;
    // Counts the first attempt as well, so it is one more than the number of retries.
    int attempts;
    // The code of the error the completion receives; none means the chain ends in success.
    std::optional<int> finalCode;
    const char* label;  // final log label, or null
    // The highest retry number that must appear in the log; the higher ones up to 5 must be
    // absent.
    int retryLines;
    bool postsPhysicalInteraction;
};

class RunnerTableTest : public ::testing::TestWithParam<RunnerCase> {};

// Runs one chain through its script and checks everything it leaves behind: the number of attempts
// and their spacing, the single completion, the free semaphore, the log lines and the
// notification.
TEST_P(RunnerTableTest, AnswersAsTheScriptSays) {
    const RunnerCase& c = GetParam();
    testsupport::TestEnvironment env;
    connectHandWrapper();
    const qint64 mark = recordtest::startLogCapture();
    std::atomic<int> physical{0};
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        TarnwellManager::requiresPhysicalInteractionNotification, nullptr, nullptr,
        [&](const platform::Notification&) { ++physical; });

    ScriptedCommand command;
    command.script.assign(c.answers.begin(), c.answers.end());
    Outcome outcome;
    TarnwellManager::shared().retryOnBusy(command.operation(), 0, c.retryAllErrors, false, outcome.completion());
    // No timing is set in this test, and without device settings the busy pause is 0.7 seconds, so
    // this advance is just enough for the next retry.
    runToEnd(command, outcome, 0.7);
    // Gives a late notification or a second completion the chance to arrive before the counts are
    // checked.
    ASSERT_TRUE(testsupport::drainMainQueue());

    EXPECT_EQ(command.attemptCount(), c.attempts);
    EXPECT_EQ(outcome.calls.load(), 1);
    EXPECT_EQ(outcome.error ? std::optional<int>(outcome.error->code) : std::nullopt, c.finalCode);
    // The Clock moves by the test's own advances, so the gap between two attempts can be compared
    // exactly and not within a tolerance.
    for (size_t i = 1; i < command.attempts.size(); ++i)
        EXPECT_EQ(command.attempts[i] - command.attempts[i - 1], platform::seconds(0.7)) << "before retry " << i;
    EXPECT_FALSE(TarnwellManager::shared().camSema().isHeld());
    const QString log = recordtest::logSince(mark);
    // With retryLines 3, the lines for 1, 2 and 3 must be there and those for 4 and 5 must not.
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(log.contains(QStringLiteral("TarnwellManager: doing RETRY %1 of 5 in 0.7 sec").arg(n)), n <= c.retryLines)
            << n;
    if (c.label)
        EXPECT_TRUE(log.contains(QStringLiteral("TarnwellManager: %1 in retryBlock - ").arg(QLatin1String(c.label)))) << log.toStdString();
    else
        EXPECT_FALSE(log.contains(QStringLiteral("in retryBlock")));
    EXPECT_EQ(physical.load(), c.postsPhysicalInteraction ? 1 : 0);
    // The observer writes to a local counter by reference, so it has to go before the test
    // returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

const Answer ok{};
// In the table below these three errors show up as the final codes 1003 (busy), 1020
// (physicalNeeded) and 1005 (invalid).
const Answer busy = err(TWLErrorCode::DeviceBusy);
const Answer physicalNeeded = err(TWLErrorCode::RequiresPhysicalInteraction);
const Answer invalid = err(TWLErrorCode::InvalidPropertyValue);

// The limit is five retries after the first attempt, hence six attempts for alwaysBusy. The label
// depends on whether a retry came before the final error and not on the error itself:
// physicalNeeded gives ERROR at once, but TOO MANY BUSYS after one busy answer. With
// retryAllErrors even invalid is tried again.
INSTANTIATE_TEST_SUITE_P(
    Runner, RunnerTableTest,
    ::testing::Values(
        RunnerCase{"succeedsAtOnce", {ok}, false, 1, std::nullopt, nullptr, 0, false},
        RunnerCase{"threeBusyThenSuccess", {busy, busy, busy, ok}, false, 4, std::nullopt, nullptr, 3, false},
        RunnerCase{"alwaysBusy", {busy, busy, busy, busy, busy, busy}, false, 6, 1003, "TOO MANY BUSYS", 5, false},
        RunnerCase{"otherErrorNotRetried", {invalid}, false, 1, 1005, "ERROR", 0, false},
        RunnerCase{"busyThenPhysical", {busy, physicalNeeded}, false, 2, 1020, "TOO MANY BUSYS", 1, true},
        RunnerCase{"physicalAtOnce", {physicalNeeded}, false, 1, 1020, "ERROR", 0, true},
        RunnerCase{"everyErrorRetried", {invalid, invalid, ok}, true, 3, std::nullopt, nullptr, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DslrRunner, RetryPauseFollowsTheTiming) {
    testsupport::TestEnvironment env;
    setTiming(QStringLiteral("verySlow"));
    connectHandWrapper();
    ScriptedCommand command;
    command.script = {busy, ok};
    Outcome outcome;
    TarnwellManager::shared().retryOnBusy(command.operation(), 0, false, false, outcome.completion());
    ASSERT_TRUE(testsupport::spinUntil([&] { return command.answered == 1; }));
    // The busy answer has to be fully handled first, so that the pause is running when the Clock
    // moves.
    ASSERT_TRUE(testsupport::drainMainQueue());
    platform::Clock::shared().advance(platform::seconds(2.9));
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(command.attemptCount(), 1);
    platform::Clock::shared().advance(platform::seconds(0.1));
    ASSERT_TRUE(testsupport::spinUntil([&] { return outcome.done.load(); }));
    EXPECT_EQ(command.attemptCount(), 2);
    EXPECT_FALSE(outcome.error);
}

// Covers both ways of having no camera: none was ever set, and one is set but not connected. The
// chain then ends with the general error -1 without calling the command or needing the Clock to
// move.
TEST(DslrRunner, WithoutConnectedCameraNoAttemptIsMade) {
    for (bool wrapper : {false, true}) {
        // A new environment for each round keeps the camera of one round out of the other.
        testsupport::TestEnvironment env;
        if (wrapper) connectHandWrapper(false);
        ScriptedCommand command;
        Outcome outcome;
        TarnwellManager::shared().retryOnBusy(command.operation(), 0, false, false, outcome.completion());
        ASSERT_TRUE(testsupport::spinUntil([&] { return outcome.done.load(); }));
        EXPECT_EQ(command.attemptCount(), 0);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain, QStringLiteral("unknown"));
        EXPECT_EQ(outcome.error->code, -1);
        EXPECT_FALSE(TarnwellManager::shared().camSema().isHeld());
    }
}

TEST(DslrRunner, CameraLostBeforeTheAnswerEndsTheChainAndReleases) {
    testsupport::TestEnvironment env;
    connectHandWrapper();
    ScriptedCommand command;
    command.script = {ok};
    // The attempt starts with a connected camera and the connection goes just before the good
    // answer arrives. The chain must report -1 despite that success, and must not keep the
    // semaphore.
    command.beforeAnswer = [] { connectHandWrapper(false); };
    Outcome outcome;
    TarnwellManager::shared().retryOnBusy(command.operation(), 0, false, false, outcome.completion());
    ASSERT_TRUE(testsupport::spinUntil([&] { return outcome.done.load(); }));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, -1);
    EXPECT_FALSE(TarnwellManager::shared().camSema().isHeld());
}

TEST(DslrRunner, UnansweredCommandEndsWithTimeOutAndReleases) {
    testsupport::TestEnvironment env;
    connectHandWrapper();
    const qint64 mark = recordtest::startLogCapture();
    ScriptedCommand command;
    Outcome outcome;
    // All errors are to be retried here, yet the time-out still ends the chain: the attempt count
    // at the end of the test is 1.
    startHeldChain(command, outcome, true);
    // Stops at 14.9 of the 15.0 seconds, so the next 0.1 shows that the limit itself triggers the
    // time-out.
    platform::Clock::shared().advance(platform::seconds(TarnwellManager::commandAnswerTimeoutSeconds - 0.1));
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_FALSE(outcome.done);
    platform::Clock::shared().advance(platform::seconds(0.1));
    ASSERT_TRUE(testsupport::spinUntil([&] { return outcome.done.load(); }));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, 1014);
    EXPECT_FALSE(TarnwellManager::shared().camSema().isHeld());
    EXPECT_TRUE(recordtest::logSince(mark).contains(QStringLiteral("TarnwellManager: command not answered in 15.0 sec")));
    // A late answer changes nothing.
    command.held.front()(std::nullopt);
    EXPECT_EQ(outcome.calls.load(), 1);
    EXPECT_EQ(command.attemptCount(), 1);
}

TEST(DslrRunner, SecondChainWaitsForTheFirst) {
    testsupport::TestEnvironment env;
    connectHandWrapper();
    ScriptedCommand first;
    Outcome firstOutcome;
    startHeldChain(first, firstOutcome);
    ScriptedCommand second;
    second.script = {ok};
    Outcome secondOutcome;
    startChainBehind(second, secondOutcome);
    // Gives a wrongly started second attempt time to show up before the count of 0 is trusted.
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(second.attemptCount(), 0);

    // Answering the first chain ends it and frees the semaphore, and this alone lets the second
    // chain run, as the Clock never moves in this test.
    first.held.front()(std::nullopt);
    ASSERT_TRUE(testsupport::spinUntil([&] { return secondOutcome.done.load(); }));
    EXPECT_TRUE(firstOutcome.done);
    EXPECT_EQ(second.attemptCount(), 1);
    EXPECT_FALSE(secondOutcome.error);
    EXPECT_FALSE(TarnwellManager::shared().camSema().isHeld());
}

// A chain keeps the semaphore through its retry pause too, so the waiting chain gets no turn
// between two attempts. It gives up 20 seconds after it began to wait, and the first chain carries
// on undisturbed.
TEST(DslrRunner, SecondChainGivesUpAfterTwentySeconds) {
    testsupport::TestEnvironment env;
    connectHandWrapper();
    const qint64 mark = recordtest::startLogCapture();
    ScriptedCommand first;
    Outcome firstOutcome;
    startHeldChain(first, firstOutcome);
    ScriptedCommand second;
    Outcome secondOutcome;
    startChainBehind(second, secondOutcome);

    // The first chain stays busy: answers busy at 14 s, is retried at 14.7 s.
    platform::Clock::shared().advance(platform::seconds(14));
    // At 14 seconds the first attempt is still inside its 15-second answer limit. The retry at
    // 14.7 gets a limit of its own, so the first chain does not time out before the second gives
    // up at 20.
    first.held.back()(busy);
    ASSERT_TRUE(testsupport::drainMainQueue());
    platform::Clock::shared().advance(platform::seconds(0.7));
    ASSERT_TRUE(testsupport::spinUntil([&] { return first.attemptCount() == 2; }));
    // 14 + 0.7 + 5.2 makes 19.9 seconds, just short of the limit; the next 0.1 reaches it.
    platform::Clock::shared().advance(platform::seconds(5.2));
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_FALSE(secondOutcome.done);
    platform::Clock::shared().advance(platform::seconds(0.1));
    ASSERT_TRUE(testsupport::spinUntil([&] { return secondOutcome.done.load(); }));
    ASSERT_TRUE(secondOutcome.error);
    EXPECT_EQ(secondOutcome.error->code, -1);
    EXPECT_EQ(second.attemptCount(), 0);
    EXPECT_TRUE(recordtest::logSince(mark).contains(QStringLiteral("TarnwellCamera retryOnBusy: semaphore TIMED OUT")));

    // held now has two answers, and back() is the one of the retry. The front one was already used
    // for the busy answer.
    first.held.back()(std::nullopt);
    ASSERT_TRUE(testsupport::spinUntil([&] { return firstOutcome.done.load(); }));
    EXPECT_FALSE(firstOutcome.error);
    EXPECT_FALSE(TarnwellManager::shared().camSema().isHeld());
}

// The first caller gets the gate at once and the other two wait. Number 2 gives up at 5 seconds,
// so the release must pass it over and serve number 3.
TEST(DslrCommandGate, ServesWaitersInOrderAndDropsTheOnesThatGaveUp) {
    testsupport::TestEnvironment env;
    auto queue = platform::DispatchQueue::serial(QStringLiteral("gate-test"));
    TarnwellCommandGate gate;
    std::mutex m;
    std::vector<std::pair<int, bool>> told;
    auto record = [&](int who) {
        return [&, who](bool granted) {
            // The gate reports on the given queue while the test thread polls the count, so both
            // sides take the lock.
            std::lock_guard lock(m);
            told.emplace_back(who, granted);
        };
    };
    auto toldCount = [&] {
        std::lock_guard lock(m);
        return told.size();
    };
    gate.acquire(platform::seconds(20), queue, record(1));
    gate.acquire(platform::seconds(5), queue, record(2));
    gate.acquire(platform::seconds(20), queue, record(3));
    ASSERT_TRUE(testsupport::spinUntil([&] { return toldCount() == 1; }));
    platform::Clock::shared().advance(platform::seconds(5));
    ASSERT_TRUE(testsupport::spinUntil([&] { return toldCount() == 2; }));
    gate.release();
    ASSERT_TRUE(testsupport::spinUntil([&] { return toldCount() == 3; }));
    // A release with a waiter hands the gate on, so it is still held, now by number 3. It becomes
    // free with the second release.
    EXPECT_TRUE(gate.isHeld());
    gate.release();
    EXPECT_FALSE(gate.isHeld());
    const std::vector<std::pair<int, bool>> expected{{1, true}, {2, false}, {3, true}};
    EXPECT_EQ(told, expected);
    // Just 5 seconds have passed, so the 20-second time-outs of numbers 1 and 3 would still be
    // pending unless being served had cancelled them.
    EXPECT_EQ(platform::Clock::shared().pendingCount(), 0u);
}

struct TimingCase {
    std::optional<QString> timing;  // none: no device settings
    double settle;
    double retry;
};

TEST(DslrDelays, DelaysFollowTheTimingAtEveryRead) {
    const std::vector<TimingCase> cases{
        {std::nullopt, 1.0, 0.7},
        {QStringLiteral("regular"), 1.0, 0.7},
        {QStringLiteral("slow"), 3.0, 1.5},
        {QStringLiteral("verySlow"), 5.0, 3.0},
    };
    testsupport::TestEnvironment env;
    // All cases share one environment, so the delays must be worked out at each read and not kept
    // from the first use.
    for (const auto& c : cases) {
        if (c.timing)
            setTiming(*c.timing);
        else
            Current::setDeviceSettings(std::nullopt);
        EXPECT_DOUBLE_EQ(TarnwellDelays::shared().settleDelay(), c.settle) << c.timing.value_or("none").toStdString();
        EXPECT_DOUBLE_EQ(TarnwellDelays::shared().busyRetryDelay(), c.retry) << c.timing.value_or("none").toStdString();
        // This time-out stays at 30 seconds whatever the timing is.
        EXPECT_DOUBLE_EQ(TarnwellDelays::shared().TIMEOUT_PHOTO_VIDEO, 30.0);
    }
}

// The line is written when the shared object is first used, so two calls give one line. The inner
// scope ends the first environment, and the next one starts with a first use again.
TEST(DslrDelays, FirstUseLogsTheTimingOrNil) {
    {
        testsupport::TestEnvironment env;
        const qint64 mark = recordtest::startLogCapture();
        TarnwellDelays::shared();
        TarnwellDelays::shared();
        EXPECT_EQ(recordtest::logSince(mark).count(QStringLiteral("TarnwellDelays: INIT, timing=NIL!")), 1);
    }
    testsupport::TestEnvironment env;
    // Has to come before the first use, because the logged timing is the one found at that moment.
    setTiming(QStringLiteral("slow"));
    const qint64 mark = recordtest::startLogCapture();
    TarnwellDelays::shared();
    EXPECT_TRUE(recordtest::logSince(mark).contains(QStringLiteral("TarnwellDelays: INIT, timing=slow")));
}

TEST(DslrDelays, TimingRawValues) {
    for (auto t : {TarnwellDelays::Timing::regular, TarnwellDelays::Timing::slow, TarnwellDelays::Timing::verySlow})
        EXPECT_EQ(fromRawValue(platform::RawTag<TarnwellDelays::Timing>(), rawValue(t)), t);
    EXPECT_EQ(rawValue(TarnwellDelays::Timing::verySlow), QStringLiteral("verySlow"));
    // Raw values are matched with their case, so "Slow" is not "slow".
    EXPECT_FALSE(fromRawValue(platform::RawTag<TarnwellDelays::Timing>(), QStringLiteral("Slow")));
}

}  // namespace
