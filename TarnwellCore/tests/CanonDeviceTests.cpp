// The Canon PTP device against the Canon simulator, under the test Clock:
// modes by model and transport, the connection steps, GetEvent throttling,
// the 10 s watchdog and 15 s ping, the record walk, property writes, the
// legacy PowerShot allow-list and disconnection.

#include "CanonTestSupport.h"
#include "TarnwellCore/Canon/PTPIP/RVCanonPTPDevice.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/TransportHelpers/TWLPTPDeviceInfo.h"
#include "platform/foundation/Clock.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/canon/CanonCameraSimulator.h"
#include "testsupport/ptpip/PTPIPBytes.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using canontest::SimulatorService;
using canontest::u32;
using testsupport::CanonCameraSimulator;
using Sim = CanonCameraSimulator;

namespace {

// Runs the device class against a simulated camera reached by host and port, with the fixture as
// the shared ground. start() makes the simulator and a service that points at it, connect() makes
// the device if a test has not done so, and the delegate collects the event batches that come
// back. Answers arrive asynchronously, so tests spin until a flag is set and then compare the
// simulator's request log with what they expect. Timers follow the Clock, which a test moves by
// hand; a baseline count is taken after a round trip so that earlier traffic cannot blur it.
class RecordingDelegate : public RVCanonPTPDeviceDelegate {
public:
    void deviceDidEncounterConnectionFailure(TWLPTPDevice&) override { ++failures; }
    void deviceDidGetEvents(TWLPTPDevice&, const QList<TWLPTPMessage>&) override {}
    void deviceDidGetEOSEvents(RVCanonPTPDevice&, const QList<EOSPTPEvent>& events) override {
        batches.append(events);
    }
    int failures = 0;
    QList<QList<EOSPTPEvent>> batches;  // main thread only
};

// Held by shared_ptr in both the waiting helper and the callback, so an answer that comes after
// the wait gave up still has somewhere to write. The callback stores error first and done second;
// a reader that has seen done may then read error.
struct ErrorResult {
    std::atomic<bool> done{false};
    std::optional<platform::Error> error;
};

// start() has to come first, because makeDevice() hands the service to the device and connect()
// reads both the service and the simulator.
class CanonDeviceTest : public ::testing::Test {
protected:
    // Makes no device, so a test can still change the service, such as its legacyPowerShot flag,
    // before connecting. The service gets the profile's model name, which keeps the modes the
    // device picks in step with the simulator.
    void start(Sim::Profile profile = Sim::Profile::eosR6()) {
        Sim::CanonOptions options;
        options.profile = profile;
        sim = std::make_unique<Sim>(options);
        service = std::make_shared<SimulatorService>(sim->host(), sim->port());
        service->modelValue = profile.model;
    }
    void makeDevice() {
        device = RVCanonPTPDevice::create(service);
        device->setDelegate(delegate);
    }
    // Connects, letting the settle second pass on the Clock.
    std::optional<platform::Error> connect() {
        // A device made earlier by the test is kept, which lets a test try it unconnected first
        // and then connect the same object.
        if (!device) makeDevice();
        auto result = std::make_shared<ErrorResult>();
        device->connectToDevice(
            [result](const std::optional<platform::Error>& error) {
                result->error = error;
                result->done = true;
            },
            nullptr, nullptr);
        // A legacy PowerShot has no settle time, so waiting for it or moving the Clock would not
        // fit that case.
        if (!service->legacyPowerShot) {
            // The second condition ends the wait when the connection fails before it gets as far
            // as settling.
            EXPECT_TRUE(testsupport::spinUntil([&] { return device->isSettling() || result->done; }));
            EXPECT_EQ(sim->requestCount(0x9114), 0) << "remote mode before the settle time";
            // Moved after the device reports that it is settling: time that passes on the Clock
            // before the delay begins would not shorten it.
            platform::Clock::shared().advance(platform::seconds(RVCanonPTPDevice::settleSeconds));
        }
        EXPECT_TRUE(testsupport::spinUntil([&] { return result->done.load(); }));
        return result->error;
    }
    // Returns no error both for a fetch that sent a request and for one that was throttled, so
    // tests that care which it was count the 0x9116 requests as well.
    std::optional<platform::Error> fetch() {
        auto result = std::make_shared<ErrorResult>();
        device->fetchAndUpdateFromEvents(
            [result](const std::optional<platform::Error>& error) {
                result->error = error;
                result->done = true;
            },
            platform::DispatchQueue::main());
        EXPECT_TRUE(testsupport::spinUntil([&] { return result->done.load(); }));
        return result->error;
    }
    // A round trip through the device: everything sent before it has been answered.
    void roundTrip() {
        std::atomic<bool> done{false};
        device->sendPTPCommand(0x1001, std::nullopt, [&](const auto&, const auto&) { done = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done.load(); }));
    }
    void advance(double seconds) { platform::Clock::shared().advance(platform::seconds(seconds)); }

    // Closes a connection the test left open while the simulator can still answer. The wait also
    // keeps the local flag alive until the callback has used it, and its limit stops a lost answer
    // from hanging the run. Tests that never connected, or have disconnected already, skip this
    // part.
    ~CanonDeviceTest() override {
        if (device && device->connected()) {
            std::atomic<bool> done{false};
            device->disconnectFromDevice([&](const auto&) { done = true; }, platform::DispatchQueue::main());
            testsupport::spinUntil([&] { return done.load(); }, 5000);
        }
        device.reset();
    }

    // Declared first and so destroyed last, after the device, the service and the simulator that
    // run inside it.
    testsupport::TestEnvironment env;
    std::unique_ptr<Sim> sim;
    std::shared_ptr<SimulatorService> service;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<RVCanonPTPDevice> device;
};

// Nothing connects here: building the list of steps is enough to set the modes. The second and
// third rows share a model and differ in transport, which changes the event mode from 2 to 1 and
// leaves the remote mode at 0x15.
TEST_F(CanonDeviceTest, ModesByModelAndTransport) {
    struct Case {
        const char* model;
        TWLCameraTransport transport;
        bool powerShot;
        quint32 remote;
        quint32 event;
    } cases[] = {
        {"Canon EOS R6", TWLCameraTransport::Network, false, 0x05, 1},
        {"Canon EOS 2000D", TWLCameraTransport::Network, false, 0x15, 2},
        {"Canon EOS 2000D", TWLCameraTransport::USB, false, 0x15, 1},
        {"Canon PowerShot SX730 HS", TWLCameraTransport::Network, true, 0x11, 2},
        {"Canon EOS 5D Mark III", TWLCameraTransport::USB, false, 0x05, 1},
    };
    start();
    for (const Case& c : cases) {
        service->modelValue = QString::fromLatin1(c.model);
        service->transportValue = c.transport;
        service->legacyPowerShot = c.powerShot;
        // A new device for each row, so modes left by the previous row cannot make this one pass.
        makeDevice();
        device->connectionStepsForService(service, nullptr, nullptr);
        EXPECT_EQ(device->connectionRemoteMode(), c.remote) << c.model;
        EXPECT_EQ(device->connectionEventMode(), c.event) << c.model;
        // Polling goes with event mode 1; in mode 2 the device must not poll.
        EXPECT_EQ(device->eventPollingAllowed(), c.event == 1) << c.model;
    }
    device.reset();
}

TEST_F(CanonDeviceTest, ConnectionRunsCanonStepsInOrder) {
    start();
    ASSERT_FALSE(connect());
    QList<uint16_t> codes;
    for (const auto& r : sim->requests()) codes.append(r.code);
    // Just the first seven requests are compared, since a connected device in event mode 1 may go
    // on to send more before the log is read.
    const QList<uint16_t> expected = {0x1002, 0x9114, 0x902F, 0x9115, 0x913D, 0x1001, 0x9116};
    EXPECT_EQ(codes.mid(0, expected.size()), expected);
    // The parameters carry the modes chosen for this model: remote mode 0x05 to 0x9114 and event
    // mode 1 to 0x9115.
    EXPECT_EQ(sim->requestsOf(0x9114).first().params, QList<uint32_t>{0x05});
    EXPECT_EQ(sim->requestsOf(0x9115).first().params, QList<uint32_t>{1});
    EXPECT_EQ(sim->requestsOf(0x913D).first().params, QList<uint32_t>{0x0FFF});
    ASSERT_TRUE(device->deviceInfo());
    EXPECT_EQ(device->deviceHostName(), QStringLiteral("Canon EOS R6"));
    // One code that must be in the operation list and one that must not, so a lookup giving the
    // same answer for both would fail.
    EXPECT_TRUE(device->deviceInfo()->supportsOperation(0x9173));
    EXPECT_FALSE(device->deviceInfo()->supportsOperation(0x917A));
    EXPECT_TRUE(device->pingTimerRunning());
}

TEST_F(CanonDeviceTest, NonCanonServiceIsRefused) {
    start();
    makeDevice();
    class Plain : public SimulatorService {
        using SimulatorService::SimulatorService;
    };
    // The accepted case for contrast: a usable service yields several steps, while the refusal
    // below yields exactly one.
    auto steps = device->connectionStepsForService(std::make_shared<canontest::SimulatorService>("h", 1), nullptr, nullptr);
    EXPECT_GT(steps.size(), 1);
    // Implements the plain discovery interface with inert answers and has nothing of
    // SimulatorService in it.
    struct Other : TWLCameraDiscoveryService {
        void resolveService(Completion, const platform::DispatchQueuePtr&) override {}
        void resolveMetadata(Completion, const platform::DispatchQueuePtr&) override {}
        void forceRemoval() override {}
        bool serviceHasBeenResolved() const override { return true; }
        bool metadataHasBeenResolved() const override { return true; }
        TWLCameraTransport transport() const override { return TWLCameraTransport::Network; }
        std::shared_ptr<TWLCameraDiscoveryServiceDelegate> delegate() const override { return nullptr; }
        void setDelegate(const std::weak_ptr<TWLCameraDiscoveryServiceDelegate>&) override {}
        QString clientName() const override { return {}; }
        QString model() const override { return {}; }
        QString manufacturer() const override { return {}; }
        QString cameraId() const override { return {}; }
        QString serialNumber() const override { return {}; }
        std::optional<QString> ipv4Address() const override { return {}; }
        QString hostName() const override { return {}; }
        int64_t port() const override { return 0; }
        bool isEqual(const TWLCameraDiscoveryService&) const override { return false; }
        size_t hash() const override { return 0; }
    };
    steps = device->connectionStepsForService(std::make_shared<Other>(), nullptr, nullptr);
    ASSERT_EQ(steps.size(), 1);
    // The refusal is not reported by connectionStepsForService itself. It is packed into the
    // single step and appears when that step runs, so it reaches the caller the way any failed
    // step does.
    const auto error = canontest::waitFor(canontest::runSteps(steps));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 1002);
    EXPECT_EQ(error->userInfo.value(TWLErrorCodeDescriptionKey).toString(),
              QStringLiteral("Tried to connect to a non-Canon service."));
}

TEST_F(CanonDeviceTest, TwoFetchesWithinATenthOfASecondSendOneGetEvent) {
    start(Sim::Profile::eos2000D());  // event mode 2: no fetch but the ones asked for here
    ASSERT_FALSE(connect());
    // Makes sure the 0x9116 sent while connecting has been counted before the baseline is taken.
    roundTrip();
    const int before = sim->requestCount(0x9116);
    // Moves past the throttle window of the fetch made during connection; otherwise the first
    // fetch below could be swallowed too.
    advance(0.2);
    EXPECT_FALSE(fetch());
    // The Clock has not moved since the previous fetch, so this one completes without error and
    // without a request, leaving the count at before + 1.
    EXPECT_FALSE(fetch());
    EXPECT_EQ(sim->requestCount(0x9116), before + 1);
    // A full tenth of a second after the last request is enough to let the next one through,
    // giving before + 2.
    advance(0.1);
    EXPECT_FALSE(fetch());
    EXPECT_EQ(sim->requestCount(0x9116), before + 2);
}

TEST_F(CanonDeviceTest, WatchdogFetchesAfterTenQuietSecondsAndPingEveryFifteen) {
    start(Sim::Profile::eos2000D());  // low-end on Wi-Fi: event mode 2, no polling
    ASSERT_FALSE(connect());
    EXPECT_FALSE(device->eventPollingAllowed());
    roundTrip();
    // Baselines are needed because the connection steps include both of these codes.
    const int events = sim->requestCount(0x9116);
    const int pings = sim->requestCount(0x902F);
    advance(9.9);
    // Gives a request sent too early the chance to show up before the count is checked. This
    // command does not restart the quiet period either: the watchdog still fires at 10.0 s, a
    // tenth after it.
    roundTrip();
    EXPECT_EQ(sim->requestCount(0x9116), events);
    advance(0.1);
    EXPECT_TRUE(testsupport::spinUntil([&] { return sim->requestCount(0x9116) == events + 1; }));
    EXPECT_EQ(sim->requestCount(0x902F), pings);
    // The Clock now stands 15 s after connecting, the first ping; the 15 s added next bring it to
    // 30 s and the second.
    advance(5.0);
    EXPECT_TRUE(testsupport::spinUntil([&] { return sim->requestCount(0x902F) == pings + 1; }));
    advance(15.0);
    EXPECT_TRUE(testsupport::spinUntil([&] { return sim->requestCount(0x902F) == pings + 2; }));
}

TEST_F(CanonDeviceTest, RecordsReachTheDelegateAndARecordPastTheEndEndsTheWalk) {
    start();
    ASSERT_FALSE(connect());
    roundTrip();
    // Drops batches from the connection, so that first() below is the one queued here.
    delegate->batches.clear();
    const QByteArray first = Sim::propertyChangedRecord(0xD101, 0x30);
    // A record whose first parameter is 0x2000 is left out of the batch, but the walk goes on to
    // the record after it.
    const QByteArray empty = Sim::eventRecord(0xC189, u32(0x2000));
    const QByteArray last = Sim::eventRecord(0xC18A, u32(0xD102));
    // The last record is cut to ten bytes and ends before its declared size. That stops the walk
    // without an error and keeps the events already read, so four records give a batch of two.
    sim->queueRawEventData(first + empty + last + Sim::eventRecord(0xC189, u32(1)).left(10));
    // Without this step the fetch would fall in the throttle window and leave the queued data
    // unread.
    advance(0.1);
    EXPECT_FALSE(fetch());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !delegate->batches.isEmpty(); }));
    ASSERT_EQ(delegate->batches.first().size(), 2);
    EXPECT_EQ(delegate->batches.first()[0].eventCode(), 0xC189u);
    // The raw packet is the complete record, size and code included, not just its parameters.
    EXPECT_EQ(delegate->batches.first()[0].rawPacket(), first);
    EXPECT_EQ(delegate->batches.first()[1].eventCode(), 0xC18Au);

    // Three bytes cannot hold even the four-byte size of a first record, so the fetch fails with
    // 1005. The same three bytes after a good record merely end the walk.
    sim->queueRawEventData(QByteArray(3, '\0'));
    advance(0.1);
    const auto error = fetch();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 1005);
}

TEST(CanonEventWalk, MalformedDataStopsTheWalk) {
    const QByteArray good = Sim::propertyChangedRecord(0xD101, 1);
    // Rows with a good record behind the odd one tell skipping from stopping. After a 0x2000
    // parameter or a single parameter byte the good record is still found. Sizes 0 and 7 are below
    // the eight bytes of size and code, so the walk stops there and the record behind is not
    // counted; a size of 0 would otherwise never move it forward. Adding 0xFFFFFFFF to an offset
    // in 32 bits would step back by one, hence the overflow row.
    struct Case {
        const char* name;
        QByteArray data;
        int events;
    } cases[] = {
        {"only the terminator", Sim::terminatorRecord(), 0},
        {"first parameter 0x2000", Sim::eventRecord(0xC189, u32(0x2000)) + good, 1},
        {"one parameter byte", Sim::eventRecord(0xC189, QByteArray(1, '\x01')) + good, 1},
        {"size zero", good + u32(0) + u32(0xC189) + good, 1},
        {"size seven", good + u32(7) + u32(0xC189) + good, 1},
        {"three trailing bytes", good + QByteArray(3, '\x20'), 1},
        {"size past the end", good + u32(0x7FFFFFF0) + u32(0xC189), 1},
        {"size overflowing", good + u32(0xFFFFFFFF) + u32(0xC189), 1},
        {"two whole records", good + good, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(EOSPTPEvent::eventsFromDataPhase(c.data).size(), c.events) << c.name;
}

TEST_F(CanonDeviceTest, PropertyWriteSendsATwelveByteDataPhaseAndIsEchoed) {
    start();
    makeDevice();
    std::atomic<bool> refused{false};
    // Not connected yet, so the write must be refused through its callback, with error 1002 and
    // code 0x2000. Any other outcome leaves the flag false and the wait runs out.
    device->setEOSProperty(
        0xD101, 5,
        [&](const std::optional<platform::Error>& error, quint16 code) {
            refused = error && error->code == 1002 && code == 0x2000;
        },
        platform::DispatchQueue::main());
    ASSERT_TRUE(testsupport::spinUntil([&] { return refused.load(); }));

    ASSERT_FALSE(connect());
    // 0 means no answer yet, -1 an error, and anything else is the camera's response code.
    std::atomic<int> response{0};
    device->setEOSProperty(
        0xD101, 5, [&](const std::optional<platform::Error>& error, quint16 code) { response = error ? -1 : code; },
        platform::DispatchQueue::main());
    ASSERT_TRUE(testsupport::spinUntil([&] { return response.load() != 0; }));
    EXPECT_EQ(response.load(), 0x2001);
    // Three little-endian 32-bit values: 0c000000 is the length 12, which counts itself, 01d10000
    // is property 0xD101 and 05000000 is the value 5.
    EXPECT_EQ(sim->requestsOf(0x9110).first().dataOut.toHex(), QByteArray("0c00000001d1000005000000"));
    EXPECT_TRUE(sim->requestsOf(0x9110).first().params.isEmpty());
    // Clears the events of the connection so that the first batch seen is the echo of the write.
    delegate->batches.clear();
    advance(0.1);
    EXPECT_FALSE(fetch());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !delegate->batches.isEmpty(); }));
    EXPECT_EQ(delegate->batches.first().first().rawPacket(), Sim::propertyChangedRecord(0xD101, 5));
}

TEST_F(CanonDeviceTest, LegacyPowerShotSkipsSettlePingAndRefusesPartialObject) {
    start(Sim::Profile::eos2000D().withModel(QStringLiteral("Canon PowerShot SX730 HS")));
    // Has to be set before connect(), which reads it to decide whether to wait for settling.
    service->legacyPowerShot = true;
    ASSERT_FALSE(connect());
    EXPECT_EQ(sim->requestCount(0x902F), 0);
    EXPECT_EQ(sim->requestCount(0x913D), 0);
    EXPECT_EQ(sim->requestsOf(0x9114).first().params, QList<uint32_t>{0x11});
    EXPECT_FALSE(device->pingTimerRunning());

    // The preflight is asked before the allow-list: one that returns false gives 1004, while a
    // missing one or one that returns true gets as far as the list and gives 1008.
    struct Case {
        TWLPTPDevice::Preflight preflight;
        int error;
    } cases[] = {{nullptr, 1008}, {[] { return true; }, 1008}, {[] { return false; }, 1004}};
    for (const Case& c : cases) {
        std::optional<int> code;
        device->sendPTPCommand(0x101B, std::nullopt, c.preflight, platform::DispatchQueue::main(),
                               [&](const std::optional<platform::Error>& error, const auto&) {
                                   code = error ? error->code : 0;
                               });
        // Checked without spinning, so the callback must have run inside sendPTPCommand, even
        // though a queue was passed along.
        ASSERT_TRUE(code) << "refusal comes at once";
        EXPECT_EQ(*code, c.error);
    }
    EXPECT_EQ(sim->requestCount(0x101B), 0);
    EXPECT_TRUE(device->isSafeToSendCommand(0x9116));
}

TEST_F(CanonDeviceTest, DisconnectionLeavesModesStopsTimersAndDropsTheService) {
    start();
    ASSERT_FALSE(connect());
    std::atomic<bool> done{false};
    // The flag is set on success alone, so a disconnection that reports an error fails at the wait
    // below.
    device->disconnectFromDevice([&](const auto& error) { done = !error; }, platform::DispatchQueue::main());
    ASSERT_TRUE(testsupport::spinUntil([&] { return done.load(); }));
    const auto requests = sim->requests();
    // Keeps the mode changes and 0x1003 and leaves out other traffic. Connecting sent 0x9115 and
    // 0x9114 as well, which is why the last three entries are compared.
    QList<uint16_t> tail;
    for (const auto& r : requests)
        if (r.code == 0x9115 || r.code == 0x9114 || r.code == 0x1003) tail.append(r.code);
    EXPECT_EQ(tail.mid(tail.size() - 3), (QList<uint16_t>{0x9115, 0x9114, 0x1003}));
    // Parameter 0 takes the camera out of the event mode, and likewise out of the remote mode
    // below.
    EXPECT_EQ(sim->requestsOf(0x9115).last().params, QList<uint32_t>{0});
    EXPECT_EQ(sim->requestsOf(0x9114).last().params, QList<uint32_t>{0});
    EXPECT_FALSE(device->pingTimerRunning());
    EXPECT_GE(service->forcedRemovals.load(), 1);
    // Waited for rather than checked at once, as the device info may be cleared after the
    // completion has run.
    EXPECT_TRUE(testsupport::spinUntil([&] { return !device->deviceInfo(); }));
}

}  // namespace
