// The Nikon camera against the simulator's Z 6 and D750 on 127.0.0.14x:
// connection (34 descriptions one at a time, the burst count, the clock),
// functionality and command categories, values set through the older
// per-identifier calls with their observers, the auto-exposure result and
// the readiness poll.

#include "CoreTestPrinters.h"
#include "NikonTestSupport.h"
#include "MainQueueDrain.h"

#include "TarnwellCore/Core/TWLCameraAEResult.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Discovery/TWLMDNSService.h"
#include "TarnwellCore/Nikon/Discovery/TWLNikonCameraMDNSDiscoveryService.h"
#include "TarnwellCore/Nikon/TWLNikonCamera.h"
#include "TarnwellCore/Nikon/TWLNikonPropertyProxy.h"
#include "platform/foundation/Clock.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/ptpip/NikonCameraSimulator.h"

#include "Exvara/TWLISOValue.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using testsupport::NikonCameraSimulator;
using Reply = testsupport::PTPIPCameraSimulator::Reply;
using ExposurePtr = std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>;

namespace {

using nikontest::advanceUntil;
using nikontest::cameraAt;

// The completion lambda and the waiting test share one of these through a shared_ptr, so a
// completion that arrives after the wait has given up still writes into live memory. waitFor uses
// the same struct and leaves warnings empty.
struct Connected {
    bool done = false;
    std::optional<platform::Error> error;
    std::optional<QList<TWLCameraConnectionWarning>> warnings;
};

// Returns while the connection is still under way, so that the caller can move the clock or count
// requests in the meantime. The lambda holds its own reference to the result.
std::shared_ptr<Connected> startConnecting(const std::shared_ptr<TWLNikonCamera>& camera, QVariantMap flags = {}) {
    auto c = std::make_shared<Connected>();
    camera->connectWithFlags(flags, nullptr, nullptr, [c](const auto& error, const auto& warnings) {
        c->error = error;
        c->warnings = warnings;
        // Set last: whoever sees done as true can rely on error and warnings being filled in.
        c->done = true;
    });
    return c;
}

// Spins the main loop until the completion has run. A timeout records a test failure but still
// returns, and then error is empty just as it is after a success, so done is what tells the two
// apart.
std::shared_ptr<Connected> connect(const std::shared_ptr<TWLNikonCamera>& camera, QVariantMap flags = {}) {
    auto c = startConnecting(camera, flags);
    EXPECT_TRUE(testsupport::spinUntil([&] { return c->done; }, 20000));
    return c;
}

// Waits for the completion and ignores any error it carries. The flag lives on the heap because
// the completion could outlast this function if the wait runs out.
void disconnect(const std::shared_ptr<TWLNikonCamera>& camera) {
    auto done = std::make_shared<bool>(false);
    camera->disconnect([done](const auto&) { *done = true; }, nullptr);
    EXPECT_TRUE(testsupport::spinUntil([&] { return *done; }, 20000));
}

// Keeps the order in which the simulator lists its requests, which lets the tests compare
// sequences and use first and last entries.
QList<testsupport::PTPIPCameraSimulator::Request> requestsOf(const NikonCameraSimulator& sim, uint16_t code) {
    QList<testsupport::PTPIPCameraSimulator::Request> out;
    for (const auto& r : sim.requests())
        if (r.code == code) out.append(r);
    return out;
}

// Turns a call that takes an error completion into one that returns its result: start receives the
// completion to pass on, and an empty optional means success.
std::optional<platform::Error> waitFor(const std::function<void(TWLErrorCompletion)>& start) {
    auto result = std::make_shared<Connected>();
    start([result](const std::optional<platform::Error>& e) {
        result->error = e;
        result->done = true;
    });
    EXPECT_TRUE(testsupport::spinUntil([&] { return result->done; }, 20000));
    // A completion that never ran comes back as a Timeout error, so a caller expecting success
    // fails and a caller reading ->code has something to dereference.
    return result->done ? result->error : TWLError::errorWithTWLErrorCode(TWLErrorCode::Timeout);
}

}  // namespace

// Runs the connection in lockstep with the clock: each pass of the loop lets exactly one answer
// out, so a request sent ahead of its turn shows up as a count that is too high.
TEST(NikonCameraConnection, LoadsThe34DescriptionsOneAtATimeAndWritesTheBurstCount) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator sim("127.0.0.141", NikonCameraSimulator::Profile::z6());
    // Each description comes 10 ms after it was asked for: the next request
    // may only follow the answer.
    sim.overrideOperation(0x1014, [&sim](const auto& request) {
        Reply r;
        // value(0) gives 0 when the request has no parameter, so a malformed request gets the
        // error code below instead of an out-of-range read.
        if (const auto d = sim.property(uint16_t(request.params.value(0))))
            r = Reply::withData(d->dataset());
        else
            r.code = 0x200A;
        r.delay = std::chrono::milliseconds(10);
        return r;
    });
    auto camera = cameraAt(sim);
    // The loop below counts to a fixed 34. A list of another length stops the test here, where the
    // reason is plain, and not later in a wait.
    ASSERT_EQ(camera->initialPropertyCodesToLoad().size(), 34);
    // The blocking connect would not do here, because the delayed answers need the clock advanced
    // while the connection is in progress.
    auto connection = startConnecting(camera);
    for (int asked = 1; asked <= 34; ++asked) {
        ASSERT_TRUE(testsupport::spinUntil([&] { return sim.requestCount(0x1014) >= asked; }, 10000)) << asked;
        // The wait above accepts any count from asked upwards; this line demands equality. In pass
        // 5, a sixth request sent before the fifth answer would fail it.
        ASSERT_EQ(sim.requestCount(0x1014), asked);
        sim.settle();
        // Matches the 10 ms delay of the reply, so each pass releases the one answer that is
        // outstanding.
        platform::Clock::shared().advance(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(testsupport::spinUntil([&] { return connection->done; }, 20000));
    EXPECT_FALSE(connection->error);
    EXPECT_FALSE(connection->warnings);
    QList<quint32> asked;
    for (const auto& r : requestsOf(sim, 0x1014)) asked.append(r.params.value(0));
    // Comparing the whole list checks the order too, and rules out both repeated and skipped
    // codes.
    EXPECT_EQ(asked, camera->initialPropertyCodesToLoad());

    // 0xD069 says 200: the burst count is capped at 6.
    const auto sets = requestsOf(sim, 0x1016);
    // A single set request also shows that the clock was left alone, since no flag asked for it.
    ASSERT_EQ(sets.size(), 1);
    EXPECT_EQ(sets[0].params, (QList<uint32_t>{0x5018}));
    // The value travels as two bytes, low byte first: 6 becomes 06 00.
    EXPECT_EQ(sets[0].dataOut, QByteArray::fromHex("0600"));
    EXPECT_EQ(sim.property(0x5018)->current, 6);

    EXPECT_EQ(camera->connectionState(), TWLCameraConnectionState::Connected);
    EXPECT_TRUE(camera->usesExtendedISOPropertyCode());
    EXPECT_TRUE(camera->usesLiveViewZoomArea());
    // The three added bits do not overlap 0xC370, so the expected mask is 0x2D770. The comparison
    // is exact: an extra capability fails it just as a missing one does.
    EXPECT_EQ(rawValue(camera->supportedFunctionality()), 0xC370u | 0x1000u | 0x400u | 0x20000u);
    EXPECT_EQ(rawValue(camera->currentCommandCategories()), 3u);  // stills and files: 0xD1A6 is 0 (photo)
    // ISO is read from 0xD0B4 on this body.
    EXPECT_EQ(camera->localizedDisplayValueForProperty(TWLPropertyIdentifier(0)), "160");
    EXPECT_EQ(camera->localizedDisplayValueForProperty(TWLPropertyIdentifier(2)), "f/4");
    EXPECT_TRUE(camera->knownProperties().contains(TWLPropertyIdentifier(0xD1A6)));
    // Program mode: the auto-exposure result holds aperture and shutter speed.
    ASSERT_TRUE(camera->autoexposureResult());
    EXPECT_TRUE(camera->autoexposureResult()->apertureValue);
    EXPECT_TRUE(camera->autoexposureResult()->shutterSpeed);
    disconnect(camera);
    EXPECT_EQ(rawValue(camera->currentCommandCategories()), 0u);
    // Disconnecting sends new shots to the camera's card again.
    const auto last = requestsOf(sim, 0x1016).last();
    EXPECT_EQ(last.params, (QList<uint32_t>{0xD10B}));
    EXPECT_EQ(last.dataOut, QByteArray::fromHex("00"));
}

// Each pass builds a fresh simulator on the same address. The camera is declared after it and so
// is destroyed first, and both are gone before the next pass starts.
TEST(NikonCameraConnection, BurstCountFollows0xD069AndTheClockIsSetOnlyWhenAsked) {
    testsupport::TestEnvironment environment;
    struct Case {
        const char* what;
        std::optional<int64_t> limit;  // none: no description
        bool syncClock;
        // The value written is the smaller of the limit and 6, and plain 6 when there is no limit
        // to read: a limit of 3 gives 03 00.
        QByteArray burst;
    };
    const Case cases[] = {
        {"no 0xD069", std::nullopt, false, QByteArray::fromHex("0600")},
        {"0xD069 is 3", 3, true, QByteArray::fromHex("0300")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NikonCameraSimulator sim("127.0.0.142", NikonCameraSimulator::Profile::d750());
        if (c.limit) {
            // This is a copy of the description, so the new limit counts only once setProperty has
            // stored it. It has to be in place before the camera connects and reads it.
            auto d = *sim.property(0xD069);
            d.current = *c.limit;
            sim.setProperty(d);
        } else {
            sim.removeProperty(0xD069);
        }
        auto camera = cameraAt(sim);
        QVariantMap flags;
        if (c.syncClock) flags.insert(TWLNikonCamera::syncClockFlag, true);
        const auto connection = connect(camera, flags);
        EXPECT_FALSE(connection->error);
        const auto sets = requestsOf(sim, 0x1016);
        // The burst count goes out first and the clock second; the indexes below depend on that
        // order.
        ASSERT_EQ(sets.size(), c.syncClock ? 2 : 1);
        EXPECT_EQ(sets[0].params.value(0), 0x5018u);
        EXPECT_EQ(sets[0].dataOut, c.burst);
        if (c.syncClock) {
            EXPECT_EQ(sets[1].params.value(0), 0x5011u);
            // Read from the same platform clock the camera uses. The text is exact to the second,
            // so the clock must not move between the camera's write and this line.
            const QString expected =
                platform::Clock::shared().currentDate().toLocalTime().toString("yyyyMMdd'T'HHmmss");
            EXPECT_EQ(sim.property(0x5011)->text, expected);
            // A PTP string starts with its length in characters, terminator included: 8 for the
            // date, 1 for the T, 6 for the time and 1 for the null make 16.
            EXPECT_EQ(quint8(sets[1].dataOut[0]), 16);
        }
        disconnect(camera);
    }
}

// The categories are a bit mask: 1 is stills, 2 is files and 4 is video. A request is met without
// talking to the camera only if all its bits are already current.
TEST(NikonCameraCategories, SwitchingSucceedsAtOnceOnlyWhenEveryRequestedCategoryIsCurrent) {
    testsupport::TestEnvironment environment;
    auto profile = NikonCameraSimulator::Profile::z6();
    NikonCameraSimulator sim("127.0.0.143", profile);
    auto mode = *sim.property(0xD1A6);
    // The mode property is made writable before connecting, so that the description loaded with
    // the connection already allows the switch.
    mode.readWrite = true;
    sim.setProperty(mode);
    auto camera = cameraAt(sim);
    ASSERT_FALSE(connect(camera)->error);
    ASSERT_EQ(rawValue(camera->currentCommandCategories()), 3u);
    // Connecting has already sent set requests, so the checks below compare against this count and
    // not against zero.
    const int before = sim.requestCount(0x1016);

    using CC = TWLCameraAvailableCommandCategory;
    // 3 is exactly the current mask and 1 is a part of it, so both succeed and the set count stays
    // where it was.
    EXPECT_FALSE(waitFor([&](auto done) { camera->setCurrentCommandCategories(CC(3), done); }));
    EXPECT_FALSE(waitFor([&](auto done) { camera->setCurrentCommandCategories(CC(1), done); }));
    EXPECT_EQ(sim.requestCount(0x1016), before);
    EXPECT_EQ(waitFor([&](auto done) { camera->setCurrentCommandCategories(CC(8), done); })->code,
              rawValue(TWLErrorCode::InvalidInput));
    // 5 would be stills and video together, which one value of the mode property cannot give.
    EXPECT_FALSE(camera->supportsCommandCategories(CC(5)));

    // Video with files overlaps the current categories but is not all current: 0xD1A6 becomes 1.
    EXPECT_FALSE(waitFor([&](auto done) { camera->setCurrentCommandCategories(CC(6), done); }));
    const auto sets = requestsOf(sim, 0x1016);
    // 6 shares only the files bit with the current 3. A test for mere overlap would have sent
    // nothing, so exactly one new request proves that every bit is compared.
    ASSERT_EQ(sets.size(), before + 1);
    EXPECT_EQ(sets.last().params.value(0), 0xD1A6u);
    EXPECT_EQ(sets.last().dataOut, QByteArray::fromHex("01"));
    EXPECT_EQ(camera->liveViewMode(), 1);
    EXPECT_EQ(rawValue(camera->currentCommandCategories()), 6u);

    // A read-only selector needs the operator.
    mode.readWrite = false;
    sim.setProperty(mode);
    camera->loadPropertyCode(0xD1A6, [](const auto&, const auto&) {});
    disconnect(camera);
}

// The extra operation is added to the profile before the simulator is built from it. The missing
// file access must not fail the connection: it arrives as a warning beside an empty error.
TEST(NikonCameraCategories, AWiFiCameraThatPollsItsStorageConnectsWithAWarning) {
    testsupport::TestEnvironment environment;
    auto profile = NikonCameraSimulator::Profile::d750();
    profile.operations.append(0x9010);
    NikonCameraSimulator sim("127.0.0.144", profile);
    auto camera = cameraAt(sim);
    const auto connection = connect(camera);
    ASSERT_FALSE(connection->error);
    ASSERT_TRUE(connection->warnings);
    ASSERT_EQ(connection->warnings->size(), 1);
    EXPECT_EQ(connection->warnings->first().category, TWLCameraConnectionWarningCategory::FilesystemAccess);
    EXPECT_EQ(connection->warnings->first().type, TWLCameraConnectionWarningType::LowerThanExpectedFunctionality);
    // Only the files bit is looked at, so the other categories of this body may change without
    // touching this test.
    EXPECT_EQ(rawValue(camera->currentCommandCategories()) & 2, 0u);
    EXPECT_FALSE(camera->supportsCommandCategories(TWLCameraAvailableCommandCategory(2)));
    disconnect(camera);
}

// Follows one ISO value through the proxy, the observers and the simulator, then repeats the set
// with a refusal and with a value that is not allowed.
TEST(NikonCameraProperties, SetThroughTheOlderCallsTellsObserversBeforeTheCompletion) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator sim("127.0.0.145", NikonCameraSimulator::Profile::z6());
    auto camera = cameraAt(sim);
    ASSERT_FALSE(connect(camera)->error);
    // Both observers append to this one list, so it records the order in which they were called as
    // well as what they heard.
    QStringList heard;
    const QString token = camera->observeChangesToProperty(TWLPropertyIdentifier(0), [&](auto, const QVariant&, const QString& text) {
        heard.append(text);
    });
    const QString second = camera->observeChangesToProperty(TWLPropertyIdentifier(0), [&](auto, const QVariant&, const QString&) {
        heard.append("second");
    });
    auto proxy = camera->proxyForProperty(TWLPropertyIdentifier(0));
    // Asking twice gives the same object while the first is held, so its pending value is shared
    // by everyone who uses it.
    EXPECT_EQ(proxy, camera->proxyForProperty(TWLPropertyIdentifier(0)));
    EXPECT_EQ(proxy->localizedDisplayValue(), "160");

    // Two stops above ISO 100 is 100 × 2 × 2 = 400. The value is wrapped as the base-class pointer
    // because a QVariant holding the derived pointer type would be a different type to its reader.
    const QVariant iso400 = QVariant::fromValue<ExposurePtr>(
        Exvara::TWLISOValue::initWithStopsFromISO100(Exvara::TWLExposureStops(2, 0, false)));
    bool completed = false;
    std::optional<platform::Error> error;
    proxy->setValue(iso400, [&](const auto& e) {
        // Checked inside the completion, not after the wait, because only here does it prove that
        // both observers ran first, in the order they were registered.
        EXPECT_EQ(heard, (QStringList{"400", "second"}));
        error = e;
        completed = true;
    });
    // The pending value is there as soon as setValue returns and is gone once the completion has
    // run. Until then it marks the change as not yet confirmed.
    EXPECT_TRUE(proxy->pendingValue().isValid());
    ASSERT_TRUE(testsupport::spinUntil([&] { return completed; }, 10000));
    EXPECT_FALSE(error);
    EXPECT_FALSE(proxy->pendingValue().isValid());
    EXPECT_EQ(proxy->localizedDisplayValue(), "400");
    // The write was made through identifier 0 but lands in 0xD0B4, the same property the display
    // value is read from on this body.
    EXPECT_EQ(sim.property(0xD0B4)->current, 400);

    // A busy camera: 1003, the value stays, nobody hears of it.
    camera->removePropertyObserverForProperty(TWLPropertyIdentifier(0), second);
    // Emptied so that anything in the list afterwards comes from the refused set. The first
    // observer stays registered, otherwise silence would prove nothing.
    heard.clear();
    sim.refuseSets(0xD0B4, 0x2019);
    const QVariant iso800 = QVariant::fromValue<ExposurePtr>(
        Exvara::TWLISOValue::initWithStopsFromISO100(Exvara::TWLExposureStops(3, 0, false)));
    // The completion has to run on the queue passed to setValue. It asks the queue from the
    // inside, since after the wait there is no way to tell where it ran.
    const auto worker = platform::DispatchQueue::serial("nikon-test-callbacks");
    bool onWorker = false;
    std::optional<platform::Error> refused;
    bool refusedDone = false;
    camera->setValue(iso800, TWLPropertyIdentifier(0), [&, worker](const auto& e) {
        onWorker = worker->isCurrent();
        refused = e;
        refusedDone = true;
    }, worker);
    ASSERT_TRUE(testsupport::spinUntil([&] { return refusedDone; }, 10000));
    EXPECT_TRUE(onWorker);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, rawValue(TWLErrorCode::DeviceBusy));
    EXPECT_TRUE(heard.isEmpty());
    // Still the value confirmed earlier: the refused 800, three stops above 100, must not show
    // through.
    EXPECT_EQ(camera->localizedDisplayValueForProperty(TWLPropertyIdentifier(0)), "400");

    // A value outside the camera's list is refused before anything is sent.
    const int sets = sim.requestCount(0x1016);
    EXPECT_EQ(waitFor([&](auto done) { camera->setNikonValue(QVariant::fromValue<qulonglong>(123), 0xD0B4, done, nullptr); })->code,
              rawValue(TWLErrorCode::InvalidPropertyValue));
    EXPECT_EQ(sim.requestCount(0x1016), sets);
    // The observer writes to heard, which is destroyed before camera because it is declared later.
    // Removing it keeps a late change from touching a dead list.
    camera->removePropertyObserverForProperty(TWLPropertyIdentifier(0), token);
    proxy.reset();
    disconnect(camera);
}

// The three parts share one simulator and its request counter, so later limits build on the 3
// requests of the first part.
TEST(NikonCameraReadiness, PollsWhileBusyStopsAfter30SecondsAndWhenDisconnected) {
    testsupport::TestEnvironment environment;
    NikonCameraSimulator sim("127.0.0.146", NikonCameraSimulator::Profile::d750());
    auto camera = cameraAt(sim);
    ASSERT_FALSE(connect(camera)->error);
    const auto main = platform::DispatchQueue::main();

    // Busy, busy, ready: one answer, 0x2001, after two 100 ms waits.
    sim.setDeviceReadyAnswers({0x2019, 0x2019, 0x2001});
    int calls = 0;
    std::optional<quint16> code;
    const auto start = platform::Clock::shared().now();
    camera->pollForDeviceReadyThen([&](auto c, const auto&) { code = c, ++calls; }, main);
    ASSERT_TRUE(advanceUntil([&] { return calls == 1; }, 50));
    EXPECT_GE(platform::Clock::shared().now() - start, std::chrono::milliseconds(200));
    // A second completion might already be queued. Draining the queue before counting makes sure
    // it would be seen.
    ASSERT_TRUE(transporttest::drainMainQueue());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(code, 0x2001);
    EXPECT_EQ(sim.requestCount(0x90C8), 3);
    EXPECT_FALSE(camera->isWaitingForBusyDevice());

    // Busy for ever: 1014 once 30 s have gone by.
    sim.setDeviceReadyAnswers(QList<uint16_t>(400, 0x2019));
    std::optional<platform::Error> error;
    bool done = false;
    const auto busyStart = platform::Clock::shared().now();
    camera->pollForDeviceReadyThen([&](auto, const auto& e) { error = e, done = true; }, main);
    ASSERT_TRUE(advanceUntil([&] { return done; }, 50));
    // Allows one polling interval less than 30 s, because the limit may be noticed up to 100 ms to
    // either side of a poll.
    EXPECT_GE(platform::Clock::shared().now() - busyStart, std::chrono::milliseconds(29900));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, rawValue(TWLErrorCode::Timeout));
    EXPECT_LE(sim.requestCount(0x90C8), 3 + 301);

    // A poll that outlives the connection ends with 1002.
    sim.setDeviceReadyAnswers({0x2019});
    done = false;
    camera->pollForDeviceReadyThen([&](auto, const auto& e) { error = e, done = true; }, main);
    const int asked = sim.requestCount(0x90C8);
    // The poll must have reached the camera before the disconnect; otherwise the test would cover
    // a poll that never got going.
    ASSERT_TRUE(testsupport::spinUntil([&] { return sim.requestCount(0x90C8) > asked; }, 10000));
    disconnect(camera);
    // Lets the 100 ms wait between two polls elapse, so that the poll wakes up and finds its
    // connection gone.
    platform::Clock::shared().advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 10000));
    // error still held Timeout from the part above, so NotConnected can only come from this poll's
    // own completion.
    EXPECT_EQ(error->code, rawValue(TWLErrorCode::NotConnected));
}
