// Searching for and connecting the adaptable camera on the loopback
// simulator: the search's mode and name, the camera found through a
// discovery provider, pairing answered through the program's prompts, the
// connection's steps and settle delays on the Clock, the connected notice,
// analytics and live view, refused connections, and the disconnection.

#include "DslrTestSupport.h"
#include "tests/model/RecordTestSupport.h"
#include "dslr/TarnwellCameraSettings.h"
#include "dslr/TarnwellDiscoveryDelegate.h"
#include "dslr/TarnwellManager.h"
#include "platform/devices/CameraDeviceBrowser.h"

#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "TarnwellCore/Discovery/TWLCameraDiscovery.h"
#include "dslr/TarnwellCameraObserver.h"
#include "testsupport/canon/CanonCameraSimulator.h"
#include "testsupport/canon/CanonSimulatorService.h"
#include "capture/CaptureDiagnostics.h"
#include "platform/ui/AlertController.h"
#include "shell/ModalPresenter.h"
#include "platform/foundation/NotificationCenter.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/ptpip/AdaptableFixtureAdapter.h"
#include "testsupport/ptpip/PTPIPTestDevice.h"
#include "video/SoundPlayer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTemporaryFile>
#include <gtest/gtest.h>

using namespace tolva;
using Sim = testsupport::AdaptableCameraSimulator;
using CC = TarnwellCore::TWLCameraAvailableCommandCategory;

namespace {

// The adaptable camera without video recording.
class StillsOnlyAdapter : public fixtureadapter::Adapter {
public:
    // The list has one element, the two flags combined, so this is a single category set and not
    // two separate ones. With 1 for stills and 2 for file access its value is 3. Bit 4, video, is
    // missing, and that is what lets the connection skip its video check.
    QList<CC> supportedCommandCategories() const override { return {CC::StillsShooting | CC::FilesystemAccess}; }
};

// Connects a simulated camera through the shared manager and records what is announced along the
// way. Delays are measured on the simulated Clock, which moves when a test advances it, while work
// on other queues is awaited in real time. The notification callbacks write to the fixture's
// members, taking the mutex for lists and using atomics for the counters.
class DslrConnectionTest : public ::testing::Test {
protected:
    // The environment comes up before any shared object is used, and the discovery is handed to
    // the manager before a test can start a search. The log mark is taken last, so log() leaves
    // out whatever set-up itself wrote.
    void SetUp() override {
        env.emplace();
        discovery = TarnwellCore::TWLCameraDiscovery::create();
        TarnwellManager::shared().setDiscovery(discovery);
        auto& center = platform::NotificationCenter::defaultCenter();
        // Stores the Clock's time and not the wall time, so a test can subtract the connection's
        // start from it and compare the result with the simulated settle delays.
        tokens.push_back(center.addObserver(CameraSelection::tarnwellCameraConnectedNotification, nullptr, nullptr, [this](const auto&) {
            std::lock_guard lock(m);
            connectedAt.push_back(platform::Clock::shared().now());
        }));
        tokens.push_back(center.addObserver(CameraSelection::tarnwellCameraDisconnectedNotification, nullptr, nullptr,
                                            [this](const auto&) { ++disconnected; }));
        // Only notices with a true "playing" value are counted. A missing key gives an invalid
        // QVariant, which reads as false and is passed over as well.
        tokens.push_back(center.addObserver(SoundPlayer::soundNotification, nullptr, nullptr, [this](const platform::Notification& n) {
            if (!n.userInfo.value(QStringLiteral("playing")).toBool()) return;
            std::lock_guard lock(m);
            sounds << n.userInfo.value(QStringLiteral("sound")).toString();
        }));
        tokens.push_back(center.addObserver(TarnwellManager::liveviewFrameReadyNotification, nullptr, nullptr,
                                            [this](const auto&) { ++frames; }));
        // The selection follows the connected notice from the start.
        Current::cameraSelection();
        clearRecentAnalyticsEvents();
        mark = recordtest::startLogCapture();
    }
    // The order matters. Observers go first because their callbacks capture this fixture; the
    // manager then lets go of the camera before the camera itself is dropped, and of the discovery
    // before the fixture releases its own reference. The environment goes last, since the steps
    // before it still use the Clock, the main queue and the sound queue.
    void TearDown() override {
        for (const auto& t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
        TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        discovery->stopSearching();
        adaptable.drop();
        TarnwellManager::shared().setDiscovery(nullptr);
        discovery.reset();
        // The search's own requests run out.
        platform::Clock::shared().advance(platform::seconds(5));
        // Work that the advance has put on the main queue runs here, while the environment still
        // exists.
        EXPECT_TRUE(testsupport::drainMainQueue());
        // Sounds asked for are played while the context's players live.
        SoundPlayer::queue()->sync([] {});
        clearRecentAnalyticsEvents();
        env.reset();
    }

    // Builds a fresh DeviceSettings each time, so fields not named here, such as
    // tarnwellSettingsApply, return to their defaults and nothing carries over from an earlier
    // pass of a loop. Ignoring the file system is the default and leads to camera-initiated
    // transfers; the storage test passes false to get the folder loading.
    void settings(const QString& timing, bool wifi, bool ignoreFilesystem = true) {
        DeviceSettings s;
        s.tarnwellDelaysTiming = timing;
        s.tarnwellIgnoreFilesystem = ignoreFilesystem;
        s.searchWifiForCameras = wifi;
        Current::setDeviceSettings(s);
    }
    // Attaches the camera to the fixture's one simulator. Tests that loop call adaptable.drop()
    // before they make the next camera.
    void makeCamera(std::shared_ptr<fixtureadapter::Adapter> adapter) {
        adaptable.make(sim, std::move(adapter));
    }
    // False in two situations: no wrapper exists yet, or one exists but its settle delays are
    // still running. Waiting for the wrapper alone would therefore stop too early.
    bool complete() const {
        const auto w = TarnwellManager::shared().tarnwellCamera();
        return w && w->connectionComplete;
    }
    int soundCount(const QString& name) {
        std::lock_guard lock(m);
        return int(sounds.count(name));
    }
    // Connects through the discovery delegate; returns the Clock time at
    // which the wrapper was made, and runs the Clock on to the last step.
    platform::Clock::TimePoint connectToTheEnd() {
        // Goes straight to the delegate, so no search or provider takes part. Tests that do search
        // call runToTheEnd() instead.
        TarnwellManager::shared().discoveryDelegate()->connectCamera(discovery, camera);
        return runToTheEnd();
    }
    // Waits for the wrapper of a connection already started.
    platform::Clock::TimePoint runToTheEnd() {
        // This wait does not move the Clock, so the time read next is taken before the settle
        // delays are stepped through.
        EXPECT_TRUE(testsupport::spinUntil([] { return TarnwellManager::shared().tarnwellCamera().has_value(); }));
        const auto start = platform::Clock::shared().now();
        // At most 400 steps of 0.1, that is 40 simulated seconds, which leaves ample room for the
        // slow timing's 9 seconds.
        runClockUntil([this] { return complete(); }, 0.1, 400);
        EXPECT_TRUE(complete());
        return start;
    }
    // Moves the Clock on in steps until the condition holds.
    static void runClockUntil(const std::function<bool()>& condition, double step, int steps) {
        // Each pass first gives queued work a short real wait, then moves the Clock one step.
        // Small steps matter because a later delay may be started only when an earlier one has
        // fired; a single large jump would pass before that delay existed. They also keep the
        // overshoot to about one step. Running out of steps is not reported, so callers check the
        // condition themselves.
        for (int i = 0; i < steps && !condition(); ++i) {
            testsupport::spinUntil(condition, 20);
            if (!condition()) platform::Clock::shared().advance(platform::seconds(step));
        }
    }
    // Covers the whole test so far. A loop that needs the text of one pass alone takes its own
    // mark with startLogCapture().
    QString log() const { return recordtest::logSince(mark); }

    // Optional so that SetUp and TearDown decide when it starts and ends, rather than the
    // fixture's constructor and destructor.
    std::optional<testsupport::TestEnvironment> env;
    Sim sim;
    std::shared_ptr<TarnwellCore::TWLCameraDiscovery> discovery;
    dslrtest::AdaptableCamera adaptable;
    // An alias for the pointer inside adaptable, not a second owner. It follows whatever camera
    // make() last put there, and it has to be declared after adaptable because members are
    // initialised in order of declaration.
    std::shared_ptr<TarnwellCore::AdaptablePTPCamera>& camera = adaptable.camera;
    std::vector<platform::NotificationCenter::Token> tokens;
    std::mutex m;
    std::vector<platform::Clock::TimePoint> connectedAt;
    QStringList sounds;
    std::atomic<int> disconnected{0};
    std::atomic<int> frames{0};
    // The log position at the end of SetUp, from which log() reads.
    qint64 mark = 0;
};

// Runs one search for each settings state and compares the discovery mode. Missing settings must
// act like Wi-Fi switched off: both give Wired, and only an explicit true adds the network.
TEST_F(DslrConnectionTest, SearchStartsAtOnceInTheSettingsMode) {
    struct Case {
        std::optional<bool> wifi;  // none: no device settings
        TarnwellCore::TWLCameraDiscoveryMode mode;
    };
    for (const Case c : {Case{std::nullopt, TarnwellCore::TWLCameraDiscoveryMode::Wired},
                         Case{false, TarnwellCore::TWLCameraDiscoveryMode::Wired},
                         Case{true, TarnwellCore::TWLCameraDiscoveryMode::NetworkAndWired}}) {
        if (c.wifi)
            settings(QStringLiteral("regular"), *c.wifi);
        else
            Current::setDeviceSettings(std::nullopt);
        // The two levels mean different things. An empty outer optional says the callback has not
        // run; an empty inner one says it ran and gave no reason for refusal.
        std::optional<std::optional<QString>> reason;
        TarnwellManager::shared().startSearching([&](std::optional<QString> r) { reason = r; });
        // Once the USB camera browser has granted its authorisations.
        ASSERT_TRUE(testsupport::spinUntil([&] { return reason.has_value(); }, 10000));
        // Tests the inner optional: the search was answered, and without a refusal.
        EXPECT_FALSE(*reason);
        EXPECT_EQ(discovery->discoveryMode(), c.mode);
        // Ends this pass's search so that the next case begins from an idle discovery and its mode
        // comes from its own settings.
        discovery->stopSearching();
    }
    // One line for each of the three cases, which also shows that no case began its search twice.
    EXPECT_EQ(log().count(QStringLiteral("TarnwellManager startSearchingNow: calling beginSearching()")), 3);
    // Without device settings a teardown does not search again.
    Current::setDeviceSettings(std::nullopt);
    TarnwellManager::shared().teardown();
    EXPECT_FALSE(log().contains(QStringLiteral("TarnwellManager teardown: calling beginSearching()")));
}

// The USB authorisations come from the camera browser's reading of the
// still-image device nodes: granted when each of them opens for reading and
// writing (or there is none), "denied" when one cannot be opened; a refusal
// starts no search.
TEST_F(DslrConnectionTest, TheSearchWaitsForTheUSBCameraBrowsersAuthorisations) {
    settings(QStringLiteral("regular"), false);
    // An ordinary file serves as a device node that opens for reading and writing. It must stay in
    // scope for the whole loop, because QTemporaryFile removes its file when destroyed.
    QTemporaryFile openable;
    ASSERT_TRUE(openable.open());
    struct Case {
        const char* name;
        QStringList nodes;
        std::optional<QString> reason;
    };
    // The refused case lists the openable file first and the forbidden node second, so it shows
    // that one node that cannot be opened is enough to deny the whole set.
    const std::vector<Case> cases{
        {"no camera", {}, std::nullopt},
        {"a camera the kiosk may use", {openable.fileName()}, std::nullopt},
        // A node that not even root may open for writing.
        {"a camera the kiosk may not use", {openable.fileName(), QStringLiteral("/proc/sys/kernel/osrelease")},
         QStringLiteral("noControlAuth(denied)")},
    };
    // A failed ASSERT returns from the test at once. Restoring the nodes in a destructor makes
    // sure the shared browser does not keep this test's list on that path either.
    struct NodesReset {
        ~NodesReset() { platform::CameraDeviceBrowser::shared().setDeviceNodesForAuthorization(std::nullopt); }
    } nodesReset;
    const QString searching = QStringLiteral("TarnwellManager startSearchingNow: calling beginSearching()");
    for (const Case& c : cases) {
        platform::CameraDeviceBrowser::shared().setDeviceNodesForAuthorization(c.nodes);
        // log() grows over all the cases, so the counts are taken before the search and compared
        // as differences. In the third case two searches have already been logged and the count
        // must stay at 2, while the denials go from 0 to 1.
        const qsizetype searches = log().count(searching);
        const qsizetype denials = log().count(QStringLiteral("TarnwellManager startSearching: controlStatus=denied"));
        std::optional<std::optional<QString>> reason;
        TarnwellManager::shared().startSearching([&](std::optional<QString> r) { reason = r; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return reason.has_value(); }, 10000)) << c.name;
        EXPECT_EQ(*reason, c.reason) << c.name;
        EXPECT_EQ(log().count(searching), searches + (c.reason ? 0 : 1)) << c.name;
        EXPECT_EQ(log().count(QStringLiteral("TarnwellManager startSearching: controlStatus=denied")), denials + (c.reason ? 1 : 0))
            << c.name;
        if (!c.reason) {
            EXPECT_TRUE(log().contains(QStringLiteral("TarnwellManager startSearching: contentsStatus=authorized"))) << c.name;
        }
        discovery->stopSearching();
    }
}

// Takes the full path from search to live view for a camera with video whose file system is
// ignored, and checks the settle times, the requests that reach the simulator and everything
// announced on the way.
TEST_F(DslrConnectionTest, StoragelessCameraConnectsWithThreeSlowSettlesWithVideo) {
    settings(QStringLiteral("slow"), false);
    makeCamera(std::make_shared<fixtureadapter::Adapter>());
    // Found by the search, through a registered provider.
    auto provider = std::make_shared<dslrtest::TestDiscoveryProvider>();
    // The provider is filled and registered before the search starts, so the camera is there to be
    // found. Nothing in this test calls connectCamera(); the connection has to come from the
    // discovery.
    provider->cameras = {camera};
    discovery->registerCameraDiscoveryProvider(provider);
    TarnwellManager::shared().startSearching();
    const auto start = runToTheEnd();
    const auto end = platform::Clock::shared().now();
    // An ASSERT, because the next line reads element 0.
    ASSERT_EQ(connectedAt.size(), 1u);
    // With slow timing the notice may come after the first settle of 3 seconds at the earliest,
    // while the last step needs all three: 3 × 3 = 9.
    EXPECT_GE(connectedAt[0] - start, platform::seconds(3.0));
    EXPECT_GE(end - start, platform::seconds(9.0));
    // The first set (3) finds the camera in 3 already, so the camera sends
    // only the video check (video with file access, 6) and the way back.
    QList<quint32> categories;
    // The requests are in the order sent, and the first parameter is the category bit set.
    // value(0) gives 0 when a request has no parameters, which would then show up as a mismatch in
    // the comparison.
    for (const auto& r : sim.requests())
        if (r.code == Sim::opSetCommandCategories) categories << r.params.value(0);
    // 6 is video 4 plus file access 2, and 3 is stills 1 plus file access 2. A redundant first
    // request for 3 would make the list 3, 6, 3 and fail here.
    EXPECT_EQ(categories, (QList<quint32>{6, 3}));
    EXPECT_EQ(camera->currentCommandCategories(), CC::StillsShooting | CC::FilesystemAccess);
    const QString text = log();
    EXPECT_TRUE(text.contains(QStringLiteral("Tarnwell Discovery didDiscover: using camera-initiated transfers")));
    EXPECT_LT(text.indexOf(QStringLiteral("initial setCurrentCommandCategories")),
              text.indexOf(QStringLiteral("Tarnwell Discovery: TarnwellCamera connected: ")));
    EXPECT_TRUE(text.contains(QStringLiteral("Tarnwell Discovery: no existing settings found; model=Adaptable Sim")));
    // The settings read from the camera during this first connection are now stored under its
    // model name, so a later connection of the same model would find them.
    EXPECT_TRUE(TarnwellCameraSettings::forModel(QStringLiteral("Adaptable Sim")));
    // Camera-initiated transfers leave no storage to watch. The storage-based connection further
    // down expects one such observer instead.
    EXPECT_EQ(TarnwellManager::shared().tarnwellCamera()->observer->fileStorageObserverCount(), 0);
    // The sound is requested apart from the connection's last step, so it is waited for and not
    // read at once.
    ASSERT_TRUE(testsupport::spinUntil([&] { return soundCount(QStringLiteral("connected")) == 1; }));
    // Comparing the filtered list with a one-element list checks the event's text and also that it
    // was sent once.
    EXPECT_EQ(recentAnalyticsEvents().filter(QStringLiteral("camConnectedTarnwell")),
              QStringList{QStringLiteral("camConnectedTarnwell tarnManufacturer=Tarnwell tarnModel=Adaptable Sim tarnVersion=1.0")});
    // Live view starts at the last step, without the high frame rate.
    EXPECT_TRUE(log().contains(QStringLiteral("TarnwellManager startLiveview: calling beginStream, useHighFrameRate=false")));
    EXPECT_EQ(TarnwellManager::shared().currentLiveviewIsHighFrameRate(), std::optional<bool>(false));
    ASSERT_TRUE(testsupport::spinUntil([&] { return frames.load() >= 1; }));
}

// Without the video check one settle falls away, so 2 × 3 = 6 seconds remain. The upper bound of 9
// leaves room for the Clock's 0.1 steps and still fails if a third settle is run.
TEST_F(DslrConnectionTest, WithoutVideoTwoSlowSettles) {
    settings(QStringLiteral("slow"), false);
    makeCamera(std::make_shared<StillsOnlyAdapter>());
    const auto start = connectToTheEnd();
    const auto end = platform::Clock::shared().now();
    EXPECT_GE(end - start, platform::seconds(6.0));
    EXPECT_LT(end - start, platform::seconds(9.0));
    EXPECT_TRUE(log().contains(QStringLiteral("Tarnwell Discovery: camera does NOT support videoRecording")));
}

// A model with stored settings has them applied only with the apply switch
// on; with it off they are neither applied nor read again from the camera.
TEST_F(DslrConnectionTest, StoredSettingsOfTheModelFollowTheApplySwitch) {
    const QString applying = QStringLiteral("Tarnwell Discovery: applying existing settings for model = Adaptable Sim");
    const QString notApplying =
        QStringLiteral("Tarnwell Discovery: NOT applying existing settings for model = Adaptable Sim bc tarnwellSettingsApply=false");
    const QString reading = QStringLiteral("Tarnwell Discovery: no existing settings found");
    for (const bool apply : {false, true}) {
        settings(QStringLiteral("regular"), false);
        // settings() has no parameter for the apply switch, so the current settings are copied,
        // changed and set again.
        auto device = *Current::deviceSettings();
        device.tarnwellSettingsApply = apply;
        Current::setDeviceSettings(device);
        // Stored before connecting, so the model is already known in both passes. That is why the
        // text about finding no settings must be absent even with the switch off.
        TarnwellCameraSettings().storeForModel(QStringLiteral("Adaptable Sim"));
        makeCamera(std::make_shared<fixtureadapter::Adapter>());
        // A mark for this pass alone. With the test-wide log the second pass would still see the
        // "NOT applying" line of the first.
        const qint64 before = recordtest::startLogCapture();
        connectToTheEnd();
        const QString text = recordtest::logSince(before);
        EXPECT_EQ(text.contains(applying), apply) << apply;
        EXPECT_EQ(text.contains(notApplying), !apply) << apply;
        EXPECT_FALSE(text.contains(reading)) << apply;
        // The manager ignores a new camera while one is connected, so the wrapper has to go before
        // the next pass can connect.
        TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        adaptable.drop();
    }
}

// Cuts the connection from the simulator's side and follows the teardown, once with a wired search
// setting and once with the network included.
TEST_F(DslrConnectionTest, DisconnectionIsAnnouncedOnceAndSearchesAgainOnlyOnTheNetwork) {
    for (bool wifi : {false, true}) {
        settings(QStringLiteral("regular"), wifi);
        makeCamera(std::make_shared<fixtureadapter::Adapter>());
        connectToTheEnd();
        // Cleared after the connection is complete, so that the count below covers the dropped
        // connection alone.
        disconnected = 0;
        const qint64 before = recordtest::startLogCapture();
        sim.dropConnections();
        ASSERT_TRUE(testsupport::spinUntil([&] { return soundCount(QStringLiteral("disconnected")) >= 1; }));
        // Draining after the sound lets a second announcement, if one were queued, arrive before
        // the count is compared with 1.
        ASSERT_TRUE(testsupport::drainMainQueue());
        EXPECT_EQ(disconnected.load(), 1) << wifi;
        EXPECT_FALSE(TarnwellManager::shared().tarnwellCamera()) << wifi;
        const QString text = recordtest::logSince(before);
        EXPECT_EQ(text.count(QStringLiteral("TarnwellCamera: DISCONNECTION")), 1) << wifi;
        EXPECT_EQ(text.contains(QStringLiteral("TarnwellManager teardown: calling beginSearching()")), wifi);
        EXPECT_EQ(Current::tarnwellSoftExposureSimulationMode(), Current::TarnwellSoftExposureSimulationMode::off);
        discovery->stopSearching();
        {
            std::lock_guard lock(m);
            // Without this the second pass would find the first pass's "disconnected" sound and
            // stop waiting before its own teardown had run.
            sounds.clear();
        }
        adaptable.drop();
    }
}

// Runs each pairing type through the program's own prompt and checks three things: the notices
// posted, the answer the transport receives, and that the interrupted connection then goes on to
// its last step.
TEST_F(DslrConnectionTest, PairingPromptsAreAnsweredAndTheConnectionResumes) {
    settings(QStringLiteral("regular"), false);
    struct Case {
        int type;
        QString shown;
        QStringList typed;  // none: the operator acts on the camera
        QString answer;
    };
    const QList<Case> cases{{0, ModalPresenter::cameraPairingShowInteract, {}, QStringLiteral("camera")},
                            {1, ModalPresenter::cameraPairingShowUserPassword, {"admin", "s3cret"}, QStringLiteral("user admin s3cret")},
                            {2, ModalPresenter::cameraPairingShowNumericPasscode, {"1234"}, QStringLiteral("code 1234")}};
    for (const Case& c : cases) {
        // QPointer turns null if a screen is deleted while its prompt is being dismissed, which
        // the clean-up at the end of the pass relies on.
        QList<QPointer<platform::ui::ViewController>> screens;
        // Only records the screens it is handed, so the test can fill in and trigger the prompt
        // directly.
        auto presenter = std::make_unique<ModalPresenter>([&](platform::ui::ViewController* screen) {
            screens << screen;
            return true;
        });
        QList<std::pair<QString, bool>> posted;  // name, with "authContext"
        auto& center = platform::NotificationCenter::defaultCenter();
        std::vector<platform::NotificationCenter::Token> watch;
        for (const QString& name : {ModalPresenter::cameraPairingShowInteract, ModalPresenter::cameraPairingShowUserPassword,
                                    ModalPresenter::cameraPairingShowNumericPasscode, ModalPresenter::cameraPairingRemove})
            watch.push_back(center.addObserver(name, nullptr, nullptr, [&posted, name](const platform::Notification& n) {
                // Notes whether the notice carried an authentication context, without keeping the
                // context itself alive.
                posted << std::pair(name, n.userInfo.contains(ModalPresenter::authContextKey));
            }));
        makeCamera(std::make_shared<fixtureadapter::Adapter>());
        const auto transport = adaptable.device->testTransport();
        // Set before connecting, since the pairing type decides which prompt the connection asks
        // for.
        transport->setPairingType(c.type);
        TarnwellManager::shared().discoveryDelegate()->connectCamera(discovery, camera);
        ASSERT_TRUE(testsupport::spinUntil([&] { return !screens.isEmpty(); })) << c.type;
        // While the prompt is open the connection is held up, so the manager must not have a
        // wrapper yet.
        EXPECT_FALSE(TarnwellManager::shared().tarnwellCamera()) << c.type;
        if (c.typed.isEmpty()) {
            transport->confirmPairingOnCamera();
        } else {
            auto* prompt = qobject_cast<platform::ui::AlertController*>(screens[0].data());
            ASSERT_TRUE(prompt) << c.type;
            prompt->view();
            // Has to stop the test on a mismatch, because the loop that follows indexes the fields
            // by the typed values. For type 1 the user name goes into field 0 and the password
            // into field 1.
            ASSERT_EQ(prompt->textFields().size(), c.typed.size()) << c.type;
            for (int i = 0; i < c.typed.size(); ++i) prompt->textFields()[i]->setText(c.typed[i]);
            prompt->trigger(0);
            // The answer goes once the prompt has gone.
            platform::Clock::shared().advance(platform::seconds(1));
        }
        // The connection was started above and is merely resumed by the answer, so this waits for
        // it and does not start another.
        runToTheEnd();
        EXPECT_EQ(transport->pairingAnswers(), QStringList{c.answer}) << c.type;
        // Type 2, for example, expects the numeric passcode notice with a context and then the
        // removal without one. Type 0 has no context in either, as the operator confirms on the
        // camera and there is nothing to submit.
        const QList<std::pair<QString, bool>> expected{{c.shown, c.type != 0}, {ModalPresenter::cameraPairingRemove, false}};
        EXPECT_EQ(posted, expected) << c.type;
        // These callbacks hold a reference to this pass's posted list, so they are removed before
        // it goes out of scope.
        for (const auto& t : watch) center.removeObserver(t);
        for (const auto& screen : screens)
            if (screen) screen->deleteLater();
        presenter.reset();
        // deleteLater() only posts an event. Sending the deferred deletions here destroys the
        // screens within this pass instead of whenever an event loop next handles them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        adaptable.drop();
    }
}

// Makes the connection fail in four ways and checks the error code, the optional message for the
// operator, and that the wrapper held by the manager beforehand is still there afterwards.
TEST_F(DslrConnectionTest, RefusedConnectionsAreAnnouncedAndKeepTheEarlierCamera) {
    settings(QStringLiteral("regular"), false);
    enum class Refusal { softwareUpdate, initFail, silence, cancelled };
    struct Case {
        Refusal refusal;
        int code;
        QString message;  // empty: none
    };
    const QList<Case> cases{
        {Refusal::softwareUpdate, 1013,
         QStringLiteral("Please update your camera firmware. If your camera is running an app, please update the firmware first, "
                        "then also update the app.")},
        {Refusal::initFail, 1018,
         QStringLiteral("Your camera is already paired with another app. Please clear the current pairing before connecting it "
                        "to Tolva.Events.")},
        {Refusal::silence, 1014, {}},
        {Refusal::cancelled, 1004, {}}};
    for (const Case& c : cases) {
        Sim::Options options;
        options.initAnswer = c.refusal == Refusal::initFail ? Sim::InitAnswer::Fail : Sim::InitAnswer::Ack;
        options.answerInitCommand = c.refusal != Refusal::silence;
        // A simulator of its own for each case, because the answer to the initial request is fixed
        // by the options at construction. It is declared before the camera that uses it and so
        // outlives it.
        Sim refusing(options);
        dslrtest::AdaptableCamera other;
        other.make(refusing, std::make_shared<fixtureadapter::Adapter>());
        const auto transport = other.device->testTransport();
        transport->setRequiresSoftwareUpdate(c.refusal == Refusal::softwareUpdate);
        if (c.refusal == Refusal::cancelled) transport->setPairingType(2);
        // A wrapper with just its model set. The name is enough to tell later whether the failed
        // attempt replaced it.
        TarnwellCamera before;
        before.model = QStringLiteral("Earlier");
        TarnwellManager::shared().setTarnwellCamera(before);
        // The operator cancels the prompt.
        std::shared_ptr<TarnwellCore::TWLCameraAuthenticationContext> request;
        // Optional, so that a failure notice with no user info can be told apart from no notice at
        // all.
        std::optional<QVariantMap> info;
        auto& center = platform::NotificationCenter::defaultCenter();
        auto prompted = center.addObserver(ModalPresenter::cameraPairingShowNumericPasscode, nullptr, nullptr,
                                           [&](const platform::Notification& n) {
                                               // Keeps the context from the notice so that the
                                               // cancellation can be submitted from the test after
                                               // the callback has returned.
                                               request = n.userInfo.value(ModalPresenter::authContextKey)
                                                             .value<std::shared_ptr<TarnwellCore::TWLCameraAuthenticationContext>>();
                                           });
        auto failed = center.addObserver(TarnwellManagerDiscoveryDelegate::failedToConnectNotification, nullptr, nullptr,
                                         [&](const platform::Notification& n) { info = n.userInfo; });
        const qint64 before_ = recordtest::startLogCapture();
        TarnwellManager::shared().discoveryDelegate()->connectCamera(discovery, other.camera);
        if (c.refusal == Refusal::cancelled) {
            ASSERT_TRUE(testsupport::spinUntil([&] { return request != nullptr; }));
            request->submitCancellation();
        }
        if (c.refusal == Refusal::silence) {
            // The unanswered Init Command Request times out on the Clock.
            auto armed = [&] {
                bool waiting = false;
                // The timeout state is read on the transport's own queue, in step with the work
                // done there. The PTP queue may not exist yet, and that counts as not armed.
                transport->transportQueue()->sync([&] {
                    const auto queue = transport->mainPTPQueue();
                    waiting = queue && queue->responseTimeoutArmed();
                });
                return waiting;
            };
            // The Clock may move only once the timeout is armed. Advancing earlier would use up
            // the time before the deadline was set, and the timeout would then lie ahead of a
            // Clock that no longer moves.
            ASSERT_TRUE(testsupport::spinUntil(armed));
            platform::Clock::shared().advance(platform::seconds(TarnwellCore::PTPIPQueue::defaultResponseTimeoutSeconds + 1));
        }
        // The result is not checked here but after the observers are gone: their callbacks refer
        // to locals of this pass, and a failing ASSERT before the removal would leave them
        // registered.
        testsupport::spinUntil([&] { return info.has_value(); });
        center.removeObserver(prompted);
        center.removeObserver(failed);
        ASSERT_TRUE(info) << c.code;
        EXPECT_EQ(info->value(QStringLiteral("errorMessage")).toString(), c.message) << c.code;
        // toString() gives an empty text both for an empty message and for a missing key. This
        // line makes the difference: where there is no message, the key itself must be absent.
        EXPECT_EQ(info->contains(QStringLiteral("errorMessage")), !c.message.isEmpty()) << c.code;
        const QString text = recordtest::logSince(before_);
        EXPECT_TRUE(text.contains(QStringLiteral("Tarnwell Discovery didDiscover: ERROR connecting to camera: "))) << c.code;
        // The full stop after the number ends the match, so 1013 cannot be found inside a longer
        // code.
        EXPECT_TRUE(text.contains(QStringLiteral("ErrorDomain error %1.").arg(c.code))) << c.code;
        // Lets work still queued by the failure run first, so that a late replacement of the
        // wrapper or a late connected notice would be seen by the checks below.
        ASSERT_TRUE(testsupport::drainMainQueue());
        ASSERT_TRUE(TarnwellManager::shared().tarnwellCamera());
        EXPECT_EQ(TarnwellManager::shared().tarnwellCamera()->model, QStringLiteral("Earlier")) << c.code;
        EXPECT_TRUE(connectedAt.empty()) << c.code;
        request.reset();
        other.drop();
    }
}

// Offers a second camera on its own simulator once the first is fully connected, and checks that
// the first stays in place.
TEST_F(DslrConnectionTest, SecondCameraIsIgnoredWhileOneIsConnected) {
    settings(QStringLiteral("regular"), false);
    makeCamera(std::make_shared<fixtureadapter::Adapter>());
    connectToTheEnd();
    Sim secondSim;
    dslrtest::AdaptableCamera second;
    second.make(secondSim, std::make_shared<fixtureadapter::Adapter>());
    TarnwellManager::shared().discoveryDelegate()->connectCamera(discovery, second.camera);
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_TRUE(log().contains(QStringLiteral("Tarnwell Discovery: ignoring")));
    EXPECT_EQ(TarnwellManager::shared().tarnwellCamera()->camera, camera);
    EXPECT_FALSE(second.camera->connected());
    // The second camera is turned away before anything is sent to it, not connected and then
    // dropped.
    EXPECT_TRUE(secondSim.requests().isEmpty());
    EXPECT_EQ(connectedAt.size(), 1u);
    second.drop();
}

// Connects a camera whose storage is used, first with a card that can be listed and then with
// listings that answer busy. The first pass must load the folders before announcing the camera;
// the second must disconnect without announcing it.
TEST_F(DslrConnectionTest, StorageCameraLoadsItsFoldersAndAFailedFolderDisconnectsIt) {
    using Canon = testsupport::CanonCameraSimulator;
    settings(QStringLiteral("regular"), false, false);
    for (const bool fails : {false, true}) {
        Canon::CanonOptions options;
        options.address = QHostAddress::LocalHost;
        Canon canon(options);
        auto object = [](uint32_t handle, uint16_t format, uint32_t parent, const QString& name) {
            Canon::CardObject o;
            o.handle = handle;
            o.format = format;
            o.parent = parent;
            o.name = name;
            // Objects of format 0x3001 are the folders here and carry no data; the image gets 64
            // bytes of filler.
            o.data = QByteArray(format == 0x3001 ? 0 : 64, 'j');
            return o;
        };
        // Each object names its parent's handle: DCIM (1) hangs from the root, 100CANON (2) from 1
        // and the image from 2. Together with the root that makes three folders to load.
        for (const auto& o : {object(1, 0x3001, 0xFFFFFFFF, QStringLiteral("DCIM")), object(2, 0x3001, 1, QStringLiteral("100CANON")),
                              object(3, 0x3801, 2, QStringLiteral("IMG_0001.JPG"))})
            canon.addObject(o);
        // Set before the camera is created, so the folder loading meets the busy answers from its
        // first listing.
        if (fails)
            for (uint16_t listing : {0x9109, 0x9173, 0x917A}) canon.setBusy(listing, 1000);
        auto service = std::make_shared<testsupport::SimulatorService>(canon.host(), canon.port());
        auto eos = TarnwellCore::RVEOSCamera::create(service);
        const qint64 from = recordtest::startLogCapture();
        // Cleared for each pass, since the count is compared with exactly 1 in the failing one.
        disconnected = 0;
        TarnwellManager::shared().discoveryDelegate()->connectCamera(discovery, eos);
        if (!fails) {
            runClockUntil([this] { return complete(); }, 0.1, 600);
            ASSERT_TRUE(complete());
            const QString text = recordtest::logSince(from);
            EXPECT_TRUE(text.contains(QStringLiteral("Tarnwell Discovery didDiscover: using storage-based connection")));
            // Root, DCIM, 100CANON, then the connected notice.
            EXPECT_EQ(text.count(QStringLiteral("TarnwellManager, loading folder: ")), 3);
            EXPECT_LT(text.indexOf(QStringLiteral("TarnwellManager loadFolders: done")),
                      text.indexOf(QStringLiteral("Tarnwell Discovery: TarnwellCamera connected: ")));
            EXPECT_EQ(connectedAt.size(), 1u);
            EXPECT_EQ(TarnwellManager::shared().tarnwellCamera()->observer->fileStorageObserverCount(), 1);
            EXPECT_TRUE(recentAnalyticsEvents().filter(QStringLiteral("TarnwellLoadFolderError")).isEmpty());
        } else {
            // The disconnection is announced, and the connection's last
            // step comes once the camera is disconnected.
            const QString stopped = QStringLiteral("finishConnection for a camera no longer connected, stopping");
            // Waits for both the notice and the log line, since seeing one does not show that the
            // other has happened. The 600 steps of 0.1 allow 60 simulated seconds for the loading
            // to give up.
            runClockUntil([&] { return disconnected.load() >= 1 && recordtest::logSince(from).contains(stopped); }, 0.1, 600);
            ASSERT_EQ(disconnected.load(), 1);
            ASSERT_TRUE(testsupport::drainMainQueue());
            const QString text = recordtest::logSince(from);
            EXPECT_TRUE(text.contains(QStringLiteral("TarnwellCamera: SERIOUS ERROR, error loading folder, *disconnecting*")));
            EXPECT_TRUE(text.contains(stopped));
            // The teardown took the storage's observer back.
            EXPECT_EQ(text.count(QStringLiteral("TarnwellCameraObserver removeObservers: removing a fileStorageObserverToken")), 1);
            EXPECT_EQ(recentAnalyticsEvents().filter(QStringLiteral("TarnwellLoadFolderError")).size(), 1);
            // Not announced, and gone.
            EXPECT_EQ(connectedAt.size(), 1u);
            EXPECT_FALSE(TarnwellManager::shared().tarnwellCamera());
            EXPECT_FALSE(eos->connected());
        }
        TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        // After the successful pass the camera is still connected although the manager has let go
        // of it, so it is disconnected here. The callback writes to a local, hence the wait for it
        // before the block ends; the failing pass has already disconnected and skips this.
        if (eos->connected()) {
            bool done = false;
            eos->disconnect([&](const auto&) { done = true; }, nullptr);
            runClockUntil([&] { return done; }, 0.1, 100);
        }
    }
}

TEST(DslrCommandCategories, DisplayTexts) {
    // The bits are 1 stills, 2 file access and 4 video, and the text names video first. 9 is 8 +
    // 1: the unknown bit 8 makes the whole value print as a number, and the known stills bit is
    // not named.
    const std::vector<std::pair<uint64_t, QString>> cases{
        {0, "none"}, {3, "stillsShooting+filesystemAccess"}, {4, "video"}, {7, "video+stillsShooting+filesystemAccess"}, {9, "unknown: 9"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(commandCategoriesText(v), text);
}

}  // namespace
