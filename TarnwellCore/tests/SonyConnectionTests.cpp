// The Sony discovered device (description, services) and the camera's
// connection, heartbeat and disconnection against the simulator.

#include "SonyTestSupport.h"

#include "TarnwellCore/Discovery/TWLSonySearching.h"
#include "TarnwellCore/Discovery/WiFiReachability.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"

using namespace sonytest;

namespace {

// Follows a simulated Sony camera from its SSDP announcement through its device description to a
// connection, and on to heartbeat loss and disconnection. resolve() fetches the description and
// returns its error, nullopt on success, while methods() lists the request names in order so that
// a test can check a sequence. The fixture's simulator, device and camera carry the state between
// steps, and its removals counter shows how often a camera was taken away. Results arrive
// asynchronously, so tests spin until a flag is set, and simulator settings must be in place
// before the step that meets them.
std::optional<platform::Error> resolve(const std::shared_ptr<TWLSonyDiscoveredDeviceInfo>& device) {
    bool done = false;
    std::optional<platform::Error> error;
    device->resolveMetadata(
        [&](const auto&, const auto& e) {
            done = true;
            error = e;
        },
        platform::DispatchQueue::main());
    EXPECT_TRUE(testsupport::spinUntil([&] { return done; }));
    return error;
}

QStringList methods(const Simulator& simulator) {
    QStringList out;
    for (const auto& r : simulator.requests()) out.append(r.method);
    return out;
}

}  // namespace

TEST_F(SonyCameraTest, TheUSNGivesAProvisionalCameraId) {
    auto device = makeDevice();
    ASSERT_TRUE(device);
    // Nothing has been resolved yet at this point, so the id can only come from the announcement.
    EXPECT_EQ(device->cameraId(), simulator->uuid());
    EXPECT_EQ(device->port(), 8080);
    EXPECT_EQ(device->hostName(), simulator->address());
    // The USN is just uuid:abc, without the double colon that normally follows the uuid. The
    // device is still created, but its camera id stays empty instead of becoming abc.
    TWLSSDPService noSeparator(QByteArrayLiteral("NOTIFY * HTTP/1.1\r\nLOCATION: http://127.0.0.131:64321/dd.xml\r\n"
                                                 "USN: uuid:abc\r\n\r\n"));
    EXPECT_EQ(TWLSonyDiscoveredDeviceInfo::create(std::make_shared<TWLSSDPService>(noSeparator), "t")->cameraId(), "");
}

TEST_F(SonyCameraTest, TheDescriptionGivesTheServicesAndTheModel) {
    auto device = makeDevice();
    ASSERT_FALSE(resolve(device));
    EXPECT_TRUE(device->metadataHasBeenResolved());
    EXPECT_EQ(device->urlForService("camera"), simulator->apiURL("/sony/camera"));
    EXPECT_EQ(device->urlForService("avContent"), simulator->apiURL("/sony/avContent"));
    EXPECT_FALSE(device->urlForService("accessControl"));
    EXPECT_EQ(device->model(), "ILCE-7M3");
    EXPECT_EQ(device->friendlyModelName(), QString::fromUtf8("α7 III"));
    EXPECT_EQ(device->manufacturer(), "Sony Corporation");
    EXPECT_EQ(device->serialNumber(), simulator->uuid());
    // This is the version before any connection. Connecting replaces it with the one from the
    // camera's application info, as ConnectionRunsTheNineSteps checks.
    EXPECT_EQ(device->version(), "1.0");
}

TEST_F(SonyCameraTest, ADescriptionWithoutACameraServiceFails) {
    const QString base = simulator->apiURL("/sony").toString();
    struct Row {
        const char* name;
        std::vector<std::pair<QString, QString>> services;
    };
    // A camera service counts only when it is reached over plain http on the announcing host. The
    // second row fails on the host and the third on the scheme alone, since its address and port
    // are right.
    const Row rows[] = {
        {"guide and system only", {{"guide", base}, {"system", base}}},
        {"camera on another host", {{"camera", "http://127.0.0.1:8080/sony"}, {"system", base}}},
        {"camera over https", {{"camera", "https://" + simulator->address() + ":8080/sony"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        simulator->setServices(row.services);
        // Each row gets a new device, so services resolved for an earlier row cannot satisfy the
        // lookup.
        auto device = makeDevice();
        const auto error = resolve(device);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, 1011);
        EXPECT_FALSE(device->urlForService("camera"));
    }
}

TEST_F(SonyCameraTest, DescriptionsAreReadWithoutEntitiesOrNetwork) {
    struct Row {
        const char* name;
        QByteArray body;
        int code;
    };
    // Code 0 stands for no error. Text that is not XML gives 1, while the entity row, which also
    // lists no services, gives 1011, the same code as a description without a usable camera
    // service.
    const Row rows[] = {
        {"not xml", "not xml at all", 1},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><root><device>"
         "<friendlyName>&x;</friendlyName></device></root>",
         1011},
        {"no prefix, uuid-less UDN",
         "<root><device><friendlyName>ILCE-6400</friendlyName><UDN>plain-id</UDN><X_ScalarWebAPI_DeviceInfo>"
         "<X_ScalarWebAPI_ServiceList><X_ScalarWebAPI_Service><X_ScalarWebAPI_ServiceType>camera</X_ScalarWebAPI_ServiceType>"
         "<X_ScalarWebAPI_ActionList_URL>http://HOST:8080/sony</X_ScalarWebAPI_ActionList_URL></X_ScalarWebAPI_Service>"
         "</X_ScalarWebAPI_ServiceList></X_ScalarWebAPI_DeviceInfo></device></root>",
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray body = row.body;
        // The service address must be on the simulator's own host, or the last row would be
        // refused like the foreign host in the test above.
        body.replace("HOST", simulator->address().toLatin1());
        simulator->setDescriptionBody(body);
        auto device = makeDevice();
        const auto error = resolve(device);
        EXPECT_EQ(error ? error->code : 0, row.code);
        if (!error) {
            // A UDN without the uuid: prefix is taken whole, and it replaces the provisional id
            // that came from the USN.
            EXPECT_EQ(device->cameraId(), "plain-id");
            EXPECT_EQ(device->friendlyModelName(), QString::fromUtf8("α6400"));
        }
    }
}

TEST_F(SonyCameraTest, DevicesWithOneCameraIdAreEqual) {
    auto a = makeDevice();
    // Only the path of the description differs between the two announcements. Equality and hash go
    // by camera id, so both stand for one camera, and equal devices must also hash alike.
    TWLSSDPService other(simulator->notifyMessage().replace("64321/dd.xml", "64321/other.xml"));
    auto b = TWLSonyDiscoveredDeviceInfo::create(std::make_shared<TWLSSDPService>(other), "t");
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
}

TEST_F(SonyCameraTest, TheSonySearchFindsTheCamera) {
    TWLSonySearching searching;
    std::shared_ptr<TWLCamera> found;
    bool done = false;
    searching.attemptToDiscoverHTTPCameraAtIPAddress(simulator->address(), "tests", platform::DispatchQueue::main(),
                                                     [&](const auto& camera, const auto&) {
                                                         found = camera;
                                                         done = true;
                                                     });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
    // The search hands over the general camera type, so the cast also checks that a Sony camera
    // was built.
    auto sony = std::dynamic_pointer_cast<TWLSonyCamera>(found);
    ASSERT_TRUE(sony);
    EXPECT_EQ(sony->friendlyDisplayName(), QString::fromUtf8("α7 III"));
}

TEST_F(SonyCameraTest, ConnectionRunsTheNineSteps) {
    simulator->setAvailableAPIs(simulator->availableAPIs(), false);
    connectOrFail();
    const QStringList sent = methods(*simulator);
    const QStringList expected{"getEvent",       "getApplicationInfo", "getCameraFunction", "getMethodTypes", "startRecMode",
                               "getAvailableContShootingMode", "getStorageInformation"};
    qsizetype at = 0;
    for (const QString& m : expected) {
        // Searching from the previous hit checks the order while allowing other requests in
        // between. Starting at the hit itself is enough because the expected names are all
        // different. A missing or misplaced name gives -1 and ends the test.
        at = sent.indexOf(m, at);
        ASSERT_GE(at, 0) << m.toStdString() << " in " << sent.join(',').toStdString();
    }
    // The first getEvent passes false to get the current state at once. Later ones pass true,
    // which lets the camera hold the answer until something changes.
    EXPECT_FALSE(simulator->requestsNamed("getEvent").front().params.at(0).toBool());
    EXPECT_EQ(simulator->requestsNamed("getMethodTypes").front().params, QJsonArray{""});
    EXPECT_EQ(camera->getEventVersion(), "1.2");
    EXPECT_EQ(device->version(), "V2.1.4, Smart Remote Control");
    EXPECT_EQ(camera->currentMode(), 0u);
    EXPECT_EQ(camera->currentCommandCategories(), TWLCameraAvailableCommandCategory::StillsShooting);
    EXPECT_EQ(camera->valueForProperty(TWLPropertyIdentifier::ShotsAvailable).toLongLong(), 120);
    EXPECT_EQ(camera->storageDevices().size(), 1);
    EXPECT_EQ(camera->valueForProperty(TWLPropertyIdentifier::DriveMode).toLongLong(), 0);
    EXPECT_TRUE(camera->driveModePseudoProperty().hasSelfTimerValues());
    EXPECT_EQ(camera->supportedFunctionality(), TWLCameraSupportedFunctionality(49472));
    // The loop goes on as long polls, in the chosen version once it is known.
    ASSERT_TRUE(sawCount("getEvent", 3));
    // Index 0 is the connection's own request, 1 the first long poll and 2 the first one checked
    // for the chosen version, so three requests must have arrived before these reads.
    EXPECT_TRUE(simulator->requestsNamed("getEvent").at(1).params.at(0).toBool());
    EXPECT_EQ(simulator->requestsNamed("getEvent").at(2).version, "1.2");
}

TEST_F(SonyCameraTest, ASecondConnectionIsBusyAndLeavesTheFirstAlone) {
    device = makeDevice();
    camera = std::dynamic_pointer_cast<TWLSonyCamera>(device->createCamera());
    bool firstDone = false;
    std::optional<platform::Error> firstError;
    camera->connectWithFlags({}, nullptr, nullptr, [&](const auto& e, const auto&) {
        firstDone = true;
        firstError = e;
    });
    Outcome second;
    bool calledAtOnce = true;
    // No loop runs between the two calls, so this one meets the first attempt while it is still
    // under way.
    camera->connectWithFlags({}, nullptr, nullptr, [&](const auto& e, const auto&) {
        second.done = true;
        second.error = e;
    });
    // Sampled before the loop spins again: the busy error must be delivered later and not from
    // inside connectWithFlags().
    calledAtOnce = second.done;
    EXPECT_FALSE(calledAtOnce);
    ASSERT_TRUE(wait(second));
    EXPECT_EQ(codeOf(second), 1003);
    // The refused call must not disturb the attempt in progress, which still completes without an
    // error and leaves the camera connected.
    ASSERT_TRUE(testsupport::spinUntil([&] { return firstDone; }, 15000));
    EXPECT_FALSE(firstError);
    EXPECT_TRUE(camera->connected());
}

TEST_F(SonyCameraTest, ACameraInContentsTransferEndsInRemoteShooting) {
    simulator->setCameraFunction("Contents Transfer");
    connectOrFail();
    EXPECT_EQ(camera->currentMode(), 0u);
    // Exactly one switch is expected, and it leaves both the camera object and the simulator in
    // shooting mode.
    EXPECT_EQ(simulator->count("setCameraFunction"), 1);
    EXPECT_EQ(simulator->requestsNamed("setCameraFunction").front().params, QJsonArray{"Remote Shooting"});
    EXPECT_EQ(simulator->cameraFunction(), "Remote Shooting");
}

TEST_F(SonyCameraTest, TheClockSyncFlagGivesOneWarningAndNoClockRequest) {
    QList<TWLCameraConnectionWarning> warnings;
    // A flag the camera cannot honour does not fail the connection. It is reported through the
    // warnings list, while the returned error stays empty.
    ASSERT_FALSE(connect({{"TWLConnectionFlagSyncCameraClockToSystemClock", true}}, &warnings));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.front().category, TWLCameraConnectionWarningCategory::Misc);
    EXPECT_EQ(warnings.front().type, TWLCameraConnectionWarningType::ClockSyncNotSupported);
    EXPECT_EQ(simulator->count("setCurrentTime"), 0);
}

TEST_F(SonyCameraTest, ConnectionFailuresStopTheStepsAndResetTheCamera) {
    struct Row {
        const char* name;
        std::function<void(Simulator&)> knob;
        int code;
        // A request that belongs to a step after the failing one. Its count must stay 0, which
        // shows that the sequence stopped.
        const char* notSent;
    };
    const Row rows[] = {
        {"old firmware", [](Simulator& s) { s.setApplicationVersion("2.0.1"); }, 1013, "getCameraFunction"},
        {"application info fails", [](Simulator& s) { s.answerWithError("getApplicationInfo", 1); }, 1000, "getCameraFunction"},
        {"method types HTTP error", [](Simulator& s) { s.answerWithHTTPStatus("getMethodTypes", 500, ""); }, 1011, "startRecMode"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        simulator->clearRequests();
        simulator->clearKnobs();
        // The first row lowers the version to 2.0.1, which is refused with 1013, so an accepted
        // one is restored before each row applies its own change.
        simulator->setApplicationVersion("2.1.4");
        row.knob(*simulator);
        camera.reset();
        device.reset();
        // The counter adds up over the rows, so each failure is measured against the value before
        // it and must add exactly one removal.
        const int removalsBefore = removals->removals;
        const auto error = connect();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, row.code);
        EXPECT_FALSE(camera->connected());
        EXPECT_EQ(camera->connectionState(), TWLCameraConnectionState::NotConnected);
        EXPECT_EQ(simulator->count(row.notSent), 0);
        EXPECT_EQ(removals->removals, removalsBefore + 1);
    }
    // The last row fails only at getMethodTypes, after the application info was answered, so the
    // version learned there stays on the device despite the failed connection.
    EXPECT_EQ(device->version(), "V2.1.4, Smart Remote Control");
}

TEST_F(SonyCameraTest, NoStorageWhenTheCameraHasNoneOrNoMedia) {
    // The entry still carries a picture count, so the camera reports 120 shots even though no
    // storage device is created for it.
    simulator->setStorage(QJsonObject{{"storageID", "No Media"}, {"numberOfRecordableImages", 120}});
    connectOrFail();
    EXPECT_TRUE(camera->storageDevices().isEmpty());
    EXPECT_EQ(camera->valueForProperty(TWLPropertyIdentifier::ShotsAvailable).toLongLong(), 120);
}

TEST_F(SonyCameraTest, AHeartbeatThatTimesOutRemovesTheCamera) {
    connectOrFail();
    simulator->setDead(true);
    const int before = simulator->count("getApplicationInfo");
    // The reachability notification makes the camera send a heartbeat, visible as one more
    // getApplicationInfo. That request must be seen before the clock moves, so that its timeout is
    // already running.
    platform::NotificationCenter::defaultCenter().post(WiFiReachability::reachabilityChangedNotificationName());
    ASSERT_TRUE(sawCount("getApplicationInfo", before + 1));
    // The shared clock is moved by hand to pin down the limit: at 1.9 seconds the camera is still
    // connected, and the further 0.1 completes the two seconds after which it is removed.
    platform::Clock::shared().advance(platform::seconds(1.9));
    EXPECT_TRUE(camera->connected());
    platform::Clock::shared().advance(platform::seconds(0.1));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !camera->connected(); }));
    EXPECT_EQ(camera->connectionState(), TWLCameraConnectionState::NotConnected);
    EXPECT_EQ(removals->removals, 1);
    simulator->setDead(false);
}

TEST_F(SonyCameraTest, DisconnectingSwitchesTheAPIOffAndCompletesOnTheQueue) {
    connectOrFail();
    auto queue = platform::DispatchQueue::serial("sony-test-disconnect");
    Outcome outcome;
    bool onQueue = false;
    camera->disconnect(
        [&](const auto& e) {
            onQueue = queue->isCurrent();
            outcome.error = e;
            outcome.done = true;
        },
        queue);
    ASSERT_TRUE(wait(outcome));
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(simulator->count("stopRecMode"), 1);
    EXPECT_EQ(camera->connectionState(), TWLCameraConnectionState::NotConnected);
    EXPECT_EQ(removals->removals, 1);
    // Without startRecMode among the available APIs nothing is sent.
    simulator->setAvailableAPIs({"getEvent", "getApplicationInfo", "getMethodTypes", "getCameraFunction"});
    connectOrFail();
    // Taken as a baseline, because the first disconnection has already sent one stopRecMode.
    const int stops = simulator->count("stopRecMode");
    // The shortened API list reaches the device some time after connecting. Disconnecting while
    // startRecMode is still listed could send stopRecMode and spoil the count.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !device->httpHandler().hasAvailableAPI("startRecMode"); }));
    Outcome second;
    // No queue is given this time, and the completion must still run.
    camera->disconnect(record(second), nullptr);
    ASSERT_TRUE(wait(second));
    EXPECT_FALSE(second.error);
    EXPECT_EQ(simulator->count("stopRecMode"), stops);
}
