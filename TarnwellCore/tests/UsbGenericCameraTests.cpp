// The generic wired camera: connecting (the storage wait on the Clock, the
// clock-sync warning), categories and unsupported members, disconnecting
// and unplugging, against the in-process USB camera simulator.

#include "UsbTestSupport.h"

#include "TarnwellCore/Core/TWLCameraOptionKeys.h"
#include "TarnwellCore/GenericWired/GenericWiredCamera.h"
#include "testsupport/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using testsupport::spinUntil;
using usbtest::SimulatedCamera;
using State = TWLCameraConnectionState;
using CC = TWLCameraAvailableCommandCategory;

namespace {

// done is kept apart from error because a missing error means success once the completion has run.
// warnings likewise tells no list from an empty one.
struct Connected {
    bool done = false;
    std::optional<platform::Error> error;
    std::optional<QList<TWLCameraConnectionWarning>> warnings;
};

// The completion holds its own reference to the result, so it can run long after this function has
// returned. It also fails the test if it is called a second time.
std::shared_ptr<Connected> connect(GenericWiredCamera& camera, const QVariantMap& flags = {}) {
    auto c = std::make_shared<Connected>();
    camera.connectWithFlags(flags, {}, {}, [c](const auto& e, const auto& w) {
        EXPECT_FALSE(c->done) << "completion called twice";
        c->error = e;
        c->warnings = w;
        c->done = true;
    });
    return c;
}

// The cast gives null when the device creates another kind of camera. Cameras made from the same
// simulated device are separate objects, which the equality check relies on.
std::shared_ptr<GenericWiredCamera> makeCamera(SimulatedCamera& simulated) {
    auto device = WiredCameraDevice::create(simulated.device, "client");
    return std::dynamic_pointer_cast<GenericWiredCamera>(device->createCamera());
}

TEST(GenericWiredCamera, ConnectsAfterTheStorageWaitWithTheClockWarningAsked) {
    struct Row {
        const char* what;
        QVariantMap flags;
        // -1 means that the completion must get no warning list at all, and 1 that the list holds
        // the single clock-sync warning. The rows show that true and the number 1 count as asking
        // for it, while false and text do not.
        int warnings;
    };
    const QString key = TWLConnectionFlagSyncCameraClockToSystemClock;
    const Row rows[] = {
        {"no flags", {}, -1},
        {"clock sync asked", {{key, true}}, 1},
        {"clock sync as a number", {{key, 1}}, 1},
        {"clock sync false", {{key, false}}, -1},
        {"clock sync as text", {{key, QStringLiteral("yes")}}, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // A new environment per row, declared before the camera so that it outlives it; clock time
        // moved in one row does not carry over to the next.
        testsupport::TestEnvironment env;
        SimulatedCamera simulated;
        auto camera = makeCamera(simulated);
        ASSERT_TRUE(camera);
        auto c = connect(*camera, r.flags);
        EXPECT_EQ(camera->connectionState(), State::Connecting);
        ASSERT_TRUE(spinUntil([&] { return camera->device()->hasOpenSession(); }));
        // The session opens in real time, and the storage wait is set up after that. Draining the
        // main queue first makes sure the wait has begun, so that the advance below counts towards
        // it.
        ASSERT_TRUE(testsupport::drainMainQueue());
        // 4.9 s must not be enough and the further 0.1 s must be, which pins the wait at 5 s. The
        // drain that follows gives a completion that came too early the chance to show itself.
        platform::Clock::shared().advance(platform::seconds(4.9));
        ASSERT_TRUE(testsupport::drainMainQueue());
        EXPECT_FALSE(c->done);
        platform::Clock::shared().advance(platform::seconds(0.1));
        ASSERT_TRUE(spinUntil([&] { return c->done; }));
        EXPECT_FALSE(c->error);
        EXPECT_EQ(camera->connectionState(), State::Connected);
        EXPECT_TRUE(camera->connected());
        if (r.warnings < 0) {
            EXPECT_FALSE(c->warnings.has_value());
        } else {
            ASSERT_TRUE(c->warnings.has_value());
            ASSERT_EQ(c->warnings->size(), r.warnings);
            EXPECT_EQ((*c->warnings)[0].category, TWLCameraConnectionWarningCategory::Misc);
            EXPECT_EQ((*c->warnings)[0].type, TWLCameraConnectionWarningType::ClockSyncNotSupported);
        }
        EXPECT_TRUE(camera->supportsFunctionality(TWLCameraSupportedFunctionality::DeleteFiles));

        // Connected already: at once.
        auto again = connect(*camera);
        // Checked without any waiting in between, so the completion has to run inside the call to
        // connect.
        EXPECT_TRUE(again->done);
        EXPECT_EQ(camera->connectionState(), State::Connected);
    }
}

TEST(GenericWiredCamera, CategoriesAndUnsupportedMembers) {
    testsupport::TestEnvironment env;
    SimulatedCamera simulated;
    auto camera = makeCamera(simulated);
    // A combination is supported only if each of its parts is: FilesystemAccess is refused as soon
    // as StillsShooting is added.
    const std::pair<CC, bool> rows[] = {
        {CC::None, true},
        {CC::FilesystemAccess, true},
        {CC::StillsShooting, false},
        {CC::StillsShooting | CC::FilesystemAccess, false},
        {CC::VideoRecording, false},
    };
    for (const auto& [categories, supported] : rows) {
        SCOPED_TRACE(int(categories));
        EXPECT_EQ(camera->supportsCommandCategories(categories), supported);
        // The outer optional says whether the completion ran, the inner one whether it carried an
        // error.
        std::optional<std::optional<platform::Error>> answer;
        camera->setCurrentCommandCategories(categories, [&](const auto& e) { answer = e; });
        ASSERT_TRUE(answer.has_value());  // synchronously
        EXPECT_EQ(answer->has_value(), !supported);
        if (*answer) {
            EXPECT_EQ((*answer)->code, 1008);
        }
        // The current categories stay at FilesystemAccess after a refused request, and also after
        // None was accepted.
        EXPECT_EQ(camera->currentCommandCategories(), CC::FilesystemAccess);
    }
    std::optional<std::pair<TWLCameraLiveViewTerminationReason, int>> ended;
    camera->beginLiveViewStreamWithDelivery({}, platform::DispatchQueue::main(),
                                            [&](auto reason, const auto& e) { ended = {reason, e ? e->code : 0}; });
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->first, TWLCameraLiveViewTerminationReason::Failed);
    EXPECT_EQ(ended->second, 1008);
    EXPECT_FALSE(camera->liveViewStreamActive());
    // A null completion is allowed; the call must simply do nothing with its result.
    camera->engageShutter(nullptr);
    std::optional<int> shutter;
    camera->engageShutter([&](const auto& e) { shutter = e ? e->code : 0; });
    EXPECT_EQ(shutter, 1008);

    // Equality follows the device and not the object: a second camera on the same simulated device
    // is equal, one on another device is not.
    EXPECT_TRUE(camera->isEqual(makeCamera(simulated).get()));
    SimulatedCamera other;
    EXPECT_FALSE(camera->isEqual(makeCamera(other).get()));
}

TEST(GenericWiredCamera, DisconnectsAndFallsToNotConnectedWhenUnplugged) {
    testsupport::TestEnvironment env;
    SimulatedCamera simulated;
    auto camera = makeCamera(simulated);

    // No session: the completion comes later, the state stays.
    bool early = false;
    camera->disconnect([&](const auto& e) { early = !e; }, platform::DispatchQueue::main());
    EXPECT_FALSE(early);
    ASSERT_TRUE(spinUntil([&] { return early; }));
    EXPECT_EQ(camera->connectionState(), State::NotConnected);

    auto c = connect(*camera);
    ASSERT_TRUE(spinUntil([&] { return camera->device()->hasOpenSession(); }));
    ASSERT_TRUE(testsupport::drainMainQueue());
    platform::Clock::shared().advance(platform::seconds(5.0));
    ASSERT_TRUE(spinUntil([&] { return c->done; }));
    bool disconnected = false;
    camera->disconnect([&](const auto& e) { disconnected = !e; }, platform::DispatchQueue::main());
    // The state changes within the call, before the completion. disconnectionWasExpected is true
    // just while this disconnect is under way and is false again once it has ended.
    EXPECT_EQ(camera->connectionState(), State::Disconnecting);
    EXPECT_TRUE(camera->disconnectionWasExpected());
    ASSERT_TRUE(spinUntil([&] { return disconnected; }));
    EXPECT_EQ(camera->connectionState(), State::NotConnected);
    EXPECT_FALSE(camera->disconnectionWasExpected());
    EXPECT_FALSE(simulated.responder->sessionOpen());

    // Connecting again after a disconnect goes through the whole sequence once more, with a new
    // session and another 5 s wait.
    c = connect(*camera);
    ASSERT_TRUE(spinUntil([&] { return camera->device()->hasOpenSession(); }));
    ASSERT_TRUE(testsupport::drainMainQueue());
    platform::Clock::shared().advance(platform::seconds(5.0));
    ASSERT_TRUE(spinUntil([&] { return c->done; }));
    simulated.pipe->unplug();
    simulated.pipe->sendEvent(0x4002);
    ASSERT_TRUE(spinUntil([&] { return camera->connectionState() == State::NotConnected; }));
    // Unplugging leads to the same state as a disconnect that was asked for; this flag stays false
    // because nobody asked.
    EXPECT_FALSE(camera->disconnectionWasExpected());
}

// An open session must not let connect skip the storage wait. The camera stays in Connecting until
// the 5 s have passed, and the completion comes after that.
TEST(GenericWiredCamera, AConnectWithTheSessionAlreadyOpenReportsSuccessOnlyOnceConnected) {
    testsupport::TestEnvironment env;
    SimulatedCamera simulated;
    auto camera = makeCamera(simulated);
    std::optional<std::optional<platform::Error>> opened;
    // Opens the session on the device directly, so the camera itself is not yet connecting when
    // connect is called.
    camera->device()->openSession([&](const auto& e) { opened = e; });
    ASSERT_TRUE(spinUntil([&] { return opened.has_value(); }));
    ASSERT_TRUE(camera->device()->hasOpenSession());

    auto c = connect(*camera);
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_FALSE(c->done);
    EXPECT_EQ(camera->connectionState(), State::Connecting);
    platform::Clock::shared().advance(platform::seconds(5.0));
    ASSERT_TRUE(spinUntil([&] { return c->done; }));
    EXPECT_FALSE(c->error);
    EXPECT_EQ(camera->connectionState(), State::Connected);
}

}  // namespace
