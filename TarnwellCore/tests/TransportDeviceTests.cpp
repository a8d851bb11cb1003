// The PTP device base with a test device over the PTP/IP transport and the
// loopback camera simulator: connection steps, polling under the test clock,
// command groups, disconnection and failures.

#include "TarnwellCore/Core/TWLCameraDiscoveryService.h"
#include "TarnwellCore/Core/TWLCoreException.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDevice.h"
#include "TransportTestSupport.h"
#include "platform/foundation/Clock.h"
#include "testsupport/ptpip/PTPIPCameraSimulator.h"
#include "testsupport/ptpip/PTPIPTestTransport.h"
#include "testsupport/TestEnvironment.h"

#include <gtest/gtest.h>
#include <optional>
#include <thread>

using namespace TarnwellCore;
using testsupport::PTPIPCameraSimulator;
using testsupport::PTPIPTestTransport;
using transporttest::Log;

namespace {

// Reports itself as resolved from the start, so code that checks first need not wait. Instances
// must be owned by a shared_ptr, because both resolve methods call shared_from_this.
class TestService : public TWLCameraDiscoveryService, public std::enable_shared_from_this<TestService> {
public:
    void resolveService(Completion completion, const platform::DispatchQueuePtr& queue) override {
        // Captures a strong reference, so the service outlives the queued block even if its owner
        // lets go meanwhile. The completion goes through the caller's queue and reports no error.
        queue->async([self = shared_from_this(), completion] { completion(self, std::nullopt); });
    }
    void resolveMetadata(Completion completion, const platform::DispatchQueuePtr& queue) override {
        queue->async([self = shared_from_this(), completion] { completion(self, std::nullopt); });
    }
    void forceRemoval() override {}
    bool serviceHasBeenResolved() const override { return true; }
    bool metadataHasBeenResolved() const override { return true; }
    TWLCameraTransport transport() const override { return TWLCameraTransport::Network; }
    std::shared_ptr<TWLCameraDiscoveryServiceDelegate> delegate() const override { return nullptr; }
    void setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>&) override {}
    QString clientName() const override { return QStringLiteral("Tests"); }
    QString model() const override { return QStringLiteral("Simulated"); }
    QString manufacturer() const override { return QStringLiteral("Tarnwell"); }
    QString cameraId() const override { return QStringLiteral("sim-1"); }
    QString serialNumber() const override { return QStringLiteral("1"); }
    std::optional<QString> ipv4Address() const override { return QStringLiteral("127.0.0.1"); }
    QString hostName() const override { return QStringLiteral("127.0.0.1"); }
    // Zero does no harm in these tests: TestDevice ignores the service it is handed when it builds
    // its steps, and the transport already holds the simulator's host and port.
    int64_t port() const override { return 0; }
    bool isEqual(const TWLCameraDiscoveryService& o) const override { return &o == this; }
    // Equality is by identity, so a constant hash still meets the rule that equal objects hash
    // alike.
    size_t hash() const override { return 1; }
};

// Connects with scripted steps (or the transport's own), and records each
// event fetch with the Clock's time.
class TestDevice : public TWLPTPDevice {
public:
    // The base is initialised before the members, so it gets its copy of the pointer before the
    // move empties the parameter.
    explicit TestDevice(std::shared_ptr<PTPIPTestTransport> transport, Log& log)
        : TWLPTPDevice(transport), testTransport_(std::move(transport)), log_(log) {}

    // When empty, the transport's own steps are used. When set, it is called again for each
    // attempt, so a test can answer differently after a restart.
    std::function<QList<ConnectionStep>()> steps;
    std::shared_ptr<TestService> testService = std::make_shared<TestService>();
    std::atomic<int> fetches{0};
    platform::Clock::TimePoint lastFetch;

    QList<ConnectionStep> connectionStepsForService(const std::shared_ptr<TWLCameraDiscoveryService>&,
                                                    AuthenticationRequestBlock, AuthenticationResolvedBlock) override {
        // One line per request for steps. Tests count these lines to see how often the device
        // started over, and connect() expects exactly one before its completion line.
        log_.add("steps asked");
        return steps ? steps() : testTransport_->connectionSteps();
    }
    quint32 sessionId() const override { return testTransport_->sessionId(); }
    std::shared_ptr<TWLCameraDiscoveryService> service() const override { return testService; }
    bool eventPollingAllowed() const override { return true; }
    // Succeeds without sending anything to the camera, so fetches leave no trace in the
    // simulator's request list. That is why tests can count the requests there exactly.
    void fetchAndUpdateFromEvents(ErrorCompletion completion, platform::DispatchQueuePtr queue) override {
        ++fetches;
        lastFetch = platform::Clock::shared().now();
        queue->async([completion] { completion(std::nullopt); });
    }

private:
    std::shared_ptr<PTPIPTestTransport> testTransport_;
    Log& log_;
};

class Delegate : public TWLPTPDeviceDelegate {
public:
    explicit Delegate(Log& log) : log_(log) {}
    void deviceDidEncounterConnectionFailure(TWLPTPDevice&) override { log_.add("connection failure"); }
    void deviceDidGetEvents(TWLPTPDevice&, const QList<TWLPTPMessage>&) override {}

private:
    Log& log_;
};

// The device, its delegate and the test's callbacks write to one log, so a test can compare the
// order of events across them. Lines from the library's logger go to the separate warnings log and
// don't disturb the counts that waitFor relies on.
class PTPDevice : public ::testing::Test {
protected:
    void SetUp() override {
        env.emplace();
        logToken = TWLLog::addObserver([this](TWLLogFlag, const QString& line) {
            if (line.contains(QLatin1String("TWLPTPDevice"))) warnings.add(line);
        });
        transport = std::make_shared<PTPIPTestTransport>(sim.host(), sim.port());
        device = std::make_shared<TestDevice>(transport, log);
        device->setDelegate(delegate);
        // The transport reports to the device on the transport's own queue. Without this link a
        // dropped channel would not reach the device, and the failure tests would see no reset.
        transport->setDelegate(device, transport->transportQueue());
    }
    void TearDown() override {
        // The observer captures the fixture, so it is removed before anything it uses goes away.
        // The device is then released while the test environment still exists.
        TWLLog::removeObserver(logToken);
        device.reset();
        env.reset();
    }

    void connect() {
        device->connectToDevice([this](const auto& e) { log.add("connected " + errorCode(e)); }, nullptr, nullptr);
        // The two lines are "steps asked" and the completion. The wait for the first fetch then
        // fixes the count at 1, the starting point for the polling test, and clearing the log lets
        // later waits count from zero.
        ASSERT_TRUE(log.waitFor(2));
        ASSERT_EQ(log.lines().last(), QStringLiteral("connected ok"));
        ASSERT_TRUE(testsupport::spinUntil([&] { return device->connected() && device->fetches == 1; }));
        log.clear();
    }

    static QString errorCode(const std::optional<platform::Error>& e) { return e ? QString::number(e->code) : "ok"; }

    // Reads the count on the camera queue, behind work already queued there. The value is the
    // number of open groups, or pollingDisallowed when the device is not connected.
    quint64 pollCount() { return camera()->syncResult([&] { return device->pollSuspendCount(); }); }
    platform::DispatchQueuePtr camera() { return device->cameraDispatchQueue(); }
    // Lets the camera queue, the transport queue and the main queue work off
    // what they were given (the clock's due work included).
    void settle() { settleDevice(*device); }
    static void settleDevice(TWLPTPDevice& d) {
        // Work on one queue may post to another. The first round follows the order camera,
        // transport, main; the second picks up what the main queue or the transport handed back to
        // the camera queue.
        for (int round = 0; round < 2; ++round) {
            d.cameraDispatchQueue()->sync([] {});
            d.transport()->transportQueue()->sync([] {});
            EXPECT_TRUE(transporttest::drainMainQueue());
        }
    }
    void advance(double seconds) {
        platform::Clock::shared().advance(platform::seconds(seconds));
        settle();
    }

    std::optional<testsupport::TestEnvironment> env;
    PTPIPCameraSimulator sim;
    Log log;
    Log warnings;
    int logToken = 0;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>(log);
    std::shared_ptr<PTPIPTestTransport> transport;
    std::shared_ptr<TestDevice> device;
};

// Before a connection, beginning a group must leave the count at pollingDisallowed and log a
// warning rather than start counting from the marker value.
TEST_F(PTPDevice, AFreshDeviceRefusesCommandsAndGroups) {
    EXPECT_EQ(pollCount(), TWLPTPDevice::pollingDisallowed);
    camera()->sync([&] { device->beginOperationGrouping(); });
    EXPECT_EQ(pollCount(), TWLPTPDevice::pollingDisallowed);
    EXPECT_TRUE(warnings.lines().join('\n').contains("beginOperationGrouping called while polling disallowed"));
    auto q = platform::DispatchQueue::serial(QStringLiteral("device-test"));
    device->sendPTPCommand(0x1001, std::nullopt, q,
                           [&](const auto& e, const auto& r) { log.add(errorCode(e) + (r ? " response" : "")); });
    ASSERT_TRUE(log.waitFor(1));
    // The bare code shows that the command failed without a response: with one, the line would
    // read "1002 response".
    EXPECT_EQ(log.lines(), QStringList({"1002"}));
    // Abstract members of the base are programming errors.
    TWLPTPDevice bare(transport);
    try {
        (void)bare.eventPollingAllowed();
        ADD_FAILURE() << "no exception";
    } catch (const TWLCoreException& e) {
        EXPECT_EQ(e.name, QStringLiteral("com.tarnwell.ios-client.Camera.incorrect-subclass-behaviour"));
        EXPECT_STREQ(e.what(), "-eventPollingAllowed has not been overridden correctly");
    }
}

TEST_F(PTPDevice, ConnectionStepsRunInOrderAndRestartOnlyAFewTimes) {
    // The domain is "vendor", not one made by TWLError, and the device is still expected to
    // restart on this code.
    const auto restart = platform::Error(QStringLiteral("vendor"), TWLErrorCodeRestartConnectionSteps);
    const auto other = TWLError::errorWithTWLErrorCode(TWLErrorCode::PairedWithAnotherDevice);
    struct Case {
        const char* name;
        int restartsAsked;          // runs of the second step that answer 8000
        std::optional<platform::Error> secondStepError;  // after the restarts
        QString completion;
        int stepRuns;               // times the steps are asked for
        bool thirdRuns;
    };
    // With one restart, run 0 answers 8000 and run 1 succeeds, so the steps are asked for twice. A
    // different error ends the first run and skips the third step. A camera that asks 100 times
    // exceeds the limit: the first run plus maximumConnectionRestarts more, after which 8000
    // itself becomes the result.
    const QList<Case> cases = {
        {"restart once", 1, std::nullopt, "ok", 2, true},
        {"second step fails", 0, other, "1018", 1, false},
        {"camera keeps restarting", 100, std::nullopt, "8000", TWLPTPDevice::maximumConnectionRestarts + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto thisDevice = std::make_shared<TestDevice>(std::make_shared<PTPIPTestTransport>(sim.host(), sim.port()), log);
        log.clear();
        int runs = 0;
        std::atomic<bool> thirdRan{false};
        thisDevice->steps = [&] {
            // The number is copied into the step below, so a step keeps the run it was made for
            // even after the counter moves on.
            const int run = runs++;
            auto async = [](std::function<void()> f) { platform::DispatchQueue::global()->async(std::move(f)); };
            return QList<TWLPTPDevice::ConnectionStep>{
                [async](auto done) { async([done] { done(std::nullopt); }); },
                [&, run, async](auto done) {
                    async([&, run, done] {
                        if (run < c.restartsAsked) return done(restart);
                        done(c.secondStepError);
                    });
                },
                [&, async](auto done) {
                    thirdRan = true;
                    async([done] { done(std::nullopt); });
                },
            };
        };
        thisDevice->connectToDevice([&](const auto& e) { log.add("completion " + errorCode(e)); }, nullptr, nullptr);
        // Waits for the word and not for a number of lines, because the count of "steps asked"
        // lines differs from case to case. Settling afterwards gives a second completion the
        // chance to show up and fail the check.
        ASSERT_TRUE(testsupport::spinUntil([&] { return log.lines().join(',').contains("completion"); }));
        settleDevice(*thisDevice);
        EXPECT_EQ(log.lines().count("steps asked"), c.stepRuns);
        EXPECT_EQ(log.lines().filter("completion"), QStringList({"completion " + c.completion}));
        EXPECT_EQ(thirdRan.load(), c.thirdRuns);
        EXPECT_FALSE(thisDevice->connectionStarted());
        EXPECT_EQ(thisDevice->connected(), c.completion == "ok");
    }
}

TEST_F(PTPDevice, PollsAtTheIntervalAndPausesInsideCommandGroups) {
    connect();
    const auto start = device->lastFetch;
    // The interval is 0.25 s: at 0.2 s the count is still 1, at 0.25 s it becomes 2, and at 0.5 s
    // it becomes 3. The time stamps come from the test clock, so the difference can be compared
    // exactly.
    advance(0.2);
    EXPECT_EQ(device->fetches, 1);
    advance(0.05);
    EXPECT_EQ(device->fetches, 2);
    EXPECT_EQ(device->lastFetch - start, platform::seconds(0.25));
    advance(0.25);
    EXPECT_EQ(device->fetches, 3);

    // Two open groups: no polling however long they stay open.
    device->beginCommandGroup([&] { log.add("group block on main"); });
    device->beginCommandGroup();
    ASSERT_TRUE(log.waitFor(1));
    advance(1.0);
    // The first second lets a fetch scheduled before the groups opened run out, taking the count
    // from 3 to 4 at most. The next second must then add nothing.
    const int atGroupStart = device->fetches;
    EXPECT_LE(atGroupStart, 4);  // at most the delayed fetch already scheduled
    advance(1.0);
    EXPECT_EQ(device->fetches, atGroupStart);
    // Groups nest by count: this call lowers it from 2 to 1, which must not resume polling.
    device->endCommandGroup();
    settle();
    EXPECT_EQ(pollCount(), 1u);
    EXPECT_EQ(device->fetches, atGroupStart);
    // Closing the last group fetches at once, without waiting for the clock.
    device->endCommandGroup();
    settle();
    EXPECT_EQ(device->fetches, atGroupStart + 1);
    // No group is open any more, so this third end call is expected to log a warning.
    device->endCommandGroup();
    settle();
    EXPECT_TRUE(warnings.lines().join('\n').contains("Mismatched end operation grouping call"));

    // A command sent outside a group is followed by a fetch.
    const int beforeCommand = device->fetches;
    auto q = platform::DispatchQueue::serial(QStringLiteral("device-test"));
    device->sendPTPCommand(0x1001, std::nullopt, q, [&](const auto& e, const auto& r) {
        log.add("command " + errorCode(e) + QStringLiteral(" %1").arg(r ? r->responseCode() : 0, 0, 16));
    });
    ASSERT_TRUE(log.waitFor(2));
    // The error is empty although the response code is 2005: an answer from the camera, even an
    // unfavourable one, counts as a completed exchange.
    EXPECT_EQ(log.lines().last(), QStringLiteral("command ok 2005"));
    settle();
    EXPECT_EQ(device->fetches, beforeCommand + 1);
}

TEST_F(PTPDevice, DisconnectingSendsCloseSessionFirst) {
    connect();
    auto q = platform::DispatchQueue::serial(QStringLiteral("device-test"));
    device->disconnectFromDevice([&](const auto& e) { log.add("disconnected " + errorCode(e)); }, q);
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_EQ(log.lines(), QStringList({"disconnected ok"}));
    // The simulator records requests in order of arrival, so CloseSession being last shows that it
    // was sent before the channels went down and that nothing followed it.
    EXPECT_EQ(sim.requests().last().code, TWLPTPDevice::closeSessionOperation);
    EXPECT_FALSE(sim.sessionOpen());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !device->connected(); }));
    EXPECT_EQ(pollCount(), TWLPTPDevice::pollingDisallowed);
    // Polling has stopped.
    const int fetches = device->fetches;
    // Four polling intervals pass, so a poll still scheduled would show in the count.
    advance(1.0);
    EXPECT_EQ(device->fetches, fetches);
}

TEST_F(PTPDevice, RequestsAreRefusedFromTheStartOfAResetBeforeConnectedChanges) {
    connect();
    sim.dropChannel(PTPIPCameraSimulator::Channel::Event);
    // Without running the main queue, where `connected` changes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log.size() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_EQ(log.lines(), QStringList({"connection failure"}));
    EXPECT_TRUE(device->connected()) << "connected changes on the main queue";
    const auto q = platform::DispatchQueue::serial(QStringLiteral("device-test"));
    device->sendPTPCommand(0x1001, std::nullopt, q, [this](const auto& e, const auto& r) {
        log.add(QStringLiteral("sent %1").arg(e ? QString::number(e->code) : QString::number(r->responseCode(), 16)));
    });
    ASSERT_TRUE(log.waitFor(2));
    settle();
    // Flushes the callback queue, so a second callback for the same command would be in the log
    // before it is compared.
    q->sync([] {});
    EXPECT_EQ(log.lines(), QStringList({"connection failure", "sent 1002"}));
    EXPECT_EQ(sim.requests().size(), 1) << "only OpenSession reached the camera";
    EXPECT_FALSE(device->connected());
}

// However many channels go down at once, the delegate must hear of it a single time. Settling
// after the disconnect gives a second report time to arrive before the log is compared.
TEST_F(PTPDevice, ATransportFailureInsideAGroupResetsTheDeviceAndTellsTheDelegateOnce) {
    connect();
    device->beginCommandGroup();
    settle();
    EXPECT_EQ(pollCount(), 1u);
    sim.dropConnections();
    ASSERT_TRUE(log.waitFor(1));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !device->connected(); }));
    settle();
    EXPECT_EQ(log.lines(), QStringList({"connection failure"}));
    EXPECT_EQ(pollCount(), TWLPTPDevice::pollingDisallowed);
    // The reset has already replaced the count of 1 with pollingDisallowed, so the late end call
    // must log a warning and not count down from that marker.
    device->endCommandGroup();
    settle();
    EXPECT_TRUE(warnings.lines().join('\n').contains("endOperationGrouping called while polling disallowed"));
}

}  // namespace
