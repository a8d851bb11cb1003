// Searching for and connecting the adaptable camera on the loopback
// simulator: the search's mode and name, the connection's steps and settle
// delays on the Clock, the connected notice, and the disconnection.

#include "DslrTestSupport.h"
#include "RecordTestSupport.h"
#include "dslr/TarnwellCameraSettings.h"
#include "dslr/TarnwellDiscoveryDelegate.h"
#include "dslr/TarnwellManager.h"

#include "TarnwellCore/Discovery/TWLCameraDiscovery.h"
#include "platform/foundation/NotificationCenter.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/ptpip/AdaptableFixtureAdapter.h"
#include "testsupport/ptpip/PTPIPTestDevice.h"
#include "video/SoundPlayer.h"

#include <gtest/gtest.h>

using namespace tolva;
using Sim = testsupport::AdaptableCameraSimulator;
using CC = TarnwellCore::TWLCameraAvailableCommandCategory;

namespace {

// The adaptable camera without video recording.
class StillsOnlyAdapter : public fixtureadapter::Adapter {
public:
    // One combined set, stills with file access (1 + 2 = 3), and none with video: the connection
    // then finds no recording to check and leaves out the settle that goes with it, which
    // WithoutVideoTwoSlowSettles measures.
    QList<CC> supportedCommandCategories() const override { return {CC::StillsShooting | CC::FilesystemAccess}; }
};

// Connections are started by hand through the discovery delegate and time passes by stepping the
// Clock. What came of it is read from the notices gathered by the observers, the requests kept by
// the simulator, and the log since mark.
class DslrConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.emplace();
        discovery = TarnwellCore::TWLCameraDiscovery::create();
        TarnwellManager::shared().setDiscovery(discovery);
        auto& center = platform::NotificationCenter::defaultCenter();
        tokens.push_back(center.addObserver(CameraSelection::tarnwellCameraConnectedNotification, nullptr, nullptr, [this](const auto&) {
            std::lock_guard lock(m);
            connectedAt.push_back(platform::Clock::shared().now());
        }));
        tokens.push_back(center.addObserver(CameraSelection::tarnwellCameraDisconnectedNotification, nullptr, nullptr,
                                            [this](const auto&) { ++disconnected; }));
        tokens.push_back(center.addObserver(SoundPlayer::soundNotification, nullptr, nullptr, [this](const platform::Notification& n) {
            // A notice whose playing value is false or missing (an invalid QVariant gives false)
            // is left out, so a sound is counted for its start alone.
            if (!n.userInfo.value(QStringLiteral("playing")).toBool()) return;
            std::lock_guard lock(m);
            sounds << n.userInfo.value(QStringLiteral("sound")).toString();
        }));
        mark = recordtest::startLogCapture();
    }
    void TearDown() override {
        // The handlers capture this and write to members, so they go first: clearing the camera
        // and dropping the connection below can then no longer reach them.
        for (const auto& t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
        TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        discovery->stopSearching();
        adaptable.drop();
        TarnwellManager::shared().setDiscovery(nullptr);
        discovery.reset();
        // The search's own requests run out.
        platform::Clock::shared().advance(platform::seconds(5));
        // Runs the blocks the steps above left on the main queue while the environment still
        // exists; env.reset() therefore comes last.
        EXPECT_TRUE(testsupport::drainMainQueue());
        // Sounds asked for are played while the context's players live.
        SoundPlayer::queue()->sync([] {});
        env.reset();
    }

    // Replaces the whole settings record, so fields not named here fall back to their defaults.
    // The timing sets the length of the settle delays, which is 3 s each with slow.
    void settings(const QString& timing, bool wifi) {
        DeviceSettings s;
        s.tarnwellDelaysTiming = timing;
        s.tarnwellIgnoreFilesystem = true;
        s.searchWifiForCameras = wifi;
        Current::setDeviceSettings(s);
    }
    void makeCamera(std::shared_ptr<fixtureadapter::Adapter> adapter) {
        adaptable.make(sim, std::move(adapter));
    }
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
        TarnwellManager::shared().discoveryDelegate()->connectCamera(discovery, camera);
        EXPECT_TRUE(testsupport::spinUntil([] { return TarnwellManager::shared().tarnwellCamera().has_value(); }));
        const auto start = platform::Clock::shared().now();
        // At most 400 steps of 0.1 s, or 40 s of Clock time, with up to 20 ms of real time before
        // each for the simulator's answers, which come over a real socket.
        for (int step = 0; step < 400 && !complete(); ++step) {
            testsupport::spinUntil([this] { return complete(); }, 20);
            // Asked again after the wait: a connection completed during it must not move the Clock
            // on once more, or the end time read by the tests would come out 0.1 s late.
            if (!complete()) platform::Clock::shared().advance(platform::seconds(0.1));
        }
        EXPECT_TRUE(complete());
        return start;
    }
    QString log() const { return recordtest::logSince(mark); }

    std::optional<testsupport::TestEnvironment> env;
    Sim sim;
    std::shared_ptr<TarnwellCore::TWLCameraDiscovery> discovery;
    dslrtest::AdaptableCamera adaptable;
    // An alias of the pointer in adaptable, which must therefore be declared above it: it follows
    // a second makeCamera() and reads null after drop().
    std::shared_ptr<TarnwellCore::AdaptablePTPCamera>& camera = adaptable.camera;
    std::vector<platform::NotificationCenter::Token> tokens;
    std::mutex m;
    std::vector<platform::Clock::TimePoint> connectedAt;
    QStringList sounds;
    std::atomic<int> disconnected{0};
    qint64 mark = 0;
};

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
        // Two layers tell two things apart: the outer one is filled once the callback has run, the
        // inner one stays empty when no reason was given. The check follows the call with no wait,
        // so the callback has to run within startSearching().
        std::optional<std::optional<QString>> reason;
        TarnwellManager::shared().startSearching([&](std::optional<QString> r) { reason = r; });
        ASSERT_TRUE(reason.has_value());
        EXPECT_FALSE(*reason);
        EXPECT_EQ(discovery->discoveryMode(), c.mode);
        discovery->stopSearching();
    }
    EXPECT_EQ(log().count(QStringLiteral("TarnwellManager startSearchingNow: calling beginSearching()")), 3);
    // Without device settings a teardown does not search again.
    Current::setDeviceSettings(std::nullopt);
    TarnwellManager::shared().teardown();
    EXPECT_FALSE(log().contains(QStringLiteral("TarnwellManager teardown: calling beginSearching()")));
}

// With slow timing a settle takes 3 s. The connected notice comes after the first, at 3 s or
// later, and the connection is complete after the third, at 3 x 3 = 9 s or later.
TEST_F(DslrConnectionTest, StoragelessCameraConnectsWithThreeSlowSettlesWithVideo) {
    settings(QStringLiteral("slow"), false);
    makeCamera(std::make_shared<fixtureadapter::Adapter>());
    const auto start = connectToTheEnd();
    const auto end = platform::Clock::shared().now();
    ASSERT_EQ(connectedAt.size(), 1u);
    EXPECT_GE(connectedAt[0] - start, platform::seconds(3.0));
    EXPECT_GE(end - start, platform::seconds(9.0));
    // The first set (3) finds the camera in 3 already, so the camera sends
    // only the video check (video with file access, 6) and the way back.
    QList<quint32> categories;
    for (const auto& r : sim.requests())
        if (r.code == Sim::opSetCommandCategories) categories << r.params.value(0);
    // The values are sums of bits: 6 is video (4) plus file access (2), and 3 is stills (1) plus
    // file access (2).
    EXPECT_EQ(categories, (QList<quint32>{6, 3}));
    EXPECT_EQ(camera->currentCommandCategories(), CC::StillsShooting | CC::FilesystemAccess);
    const QString text = log();
    EXPECT_TRUE(text.contains(QStringLiteral("Tarnwell Discovery didDiscover: using camera-initiated transfers")));
    EXPECT_LT(text.indexOf(QStringLiteral("initial setCurrentCommandCategories")),
              text.indexOf(QStringLiteral("Tarnwell Discovery: TarnwellCamera connected: ")));
    EXPECT_TRUE(text.contains(QStringLiteral("Tarnwell Discovery: no existing settings found; model=Adaptable Sim")));
    EXPECT_TRUE(TarnwellCameraSettings::forModel(QStringLiteral("Adaptable Sim")));
    ASSERT_TRUE(testsupport::spinUntil([&] { return soundCount(QStringLiteral("connected")) == 1; }));
}

TEST_F(DslrConnectionTest, WithoutVideoTwoSlowSettles) {
    settings(QStringLiteral("slow"), false);
    makeCamera(std::make_shared<StillsOnlyAdapter>());
    const auto start = connectToTheEnd();
    const auto end = platform::Clock::shared().now();
    EXPECT_GE(end - start, platform::seconds(6.0));
    // Two settles make 6 s, a third would make 9 s. The end time can run past the last settle by
    // part of a 0.1 s step, which the gap between the two bounds easily takes in.
    EXPECT_LT(end - start, platform::seconds(9.0));
    EXPECT_TRUE(log().contains(QStringLiteral("Tarnwell Discovery: camera does NOT support videoRecording")));
}

TEST_F(DslrConnectionTest, DisconnectionIsAnnouncedOnceAndSearchesAgainOnlyOnTheNetwork) {
    for (bool wifi : {false, true}) {
        settings(QStringLiteral("regular"), wifi);
        makeCamera(std::make_shared<fixtureadapter::Adapter>());
        connectToTheEnd();
        disconnected = 0;
        // log() would still hold the first round's DISCONNECTION line and give 2 in the second
        // round, so each round reads from its own mark.
        const qint64 before = recordtest::startLogCapture();
        sim.dropConnections();
        ASSERT_TRUE(testsupport::spinUntil([&] { return soundCount(QStringLiteral("disconnected")) >= 1; }));
        // The sound can come before the other notices; draining lets a second disconnected notice,
        // if there were one, be counted before the exact check.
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
            // The next round waits for at least one disconnected sound, which one left over from
            // this round would satisfy at once.
            sounds.clear();
        }
        adaptable.drop();
    }
}

TEST_F(DslrConnectionTest, FailedConnectionIsAnnouncedWithoutMessageAndKeepsTheCamera) {
    settings(QStringLiteral("regular"), false);
    Sim::Options options;
    options.initAnswer = Sim::InitAnswer::Fail;
    Sim refusing(options);
    dslrtest::AdaptableCamera other;
    other.make(refusing, std::make_shared<fixtureadapter::Adapter>());
    // Stands for a camera known from before. Unlike a connected one, it does not keep the delegate
    // from trying the new camera, and the failed attempt must leave it in place.
    TarnwellCamera before;
    before.model = QStringLiteral("Earlier");
    TarnwellManager::shared().setTarnwellCamera(before);
    std::optional<QVariantMap> info;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        TarnwellManagerDiscoveryDelegate::failedToConnectNotification, nullptr, nullptr,
        [&](const platform::Notification& n) { info = n.userInfo; });
    TarnwellManager::shared().discoveryDelegate()->connectCamera(discovery, other.camera);
    for (int step = 0; step < 200 && !info; ++step) {
        testsupport::spinUntil([&] { return info.has_value(); }, 20);
        if (!info) platform::Clock::shared().advance(platform::seconds(0.1));
    }
    // Removed before the first ASSERT that could leave the test, because the handler writes to the
    // local info.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->contains(QStringLiteral("errorMessage")));
    EXPECT_TRUE(log().contains(QStringLiteral("Tarnwell Discovery didDiscover: ERROR connecting to camera: ")));
    ASSERT_TRUE(testsupport::drainMainQueue());
    ASSERT_TRUE(TarnwellManager::shared().tarnwellCamera());
    EXPECT_EQ(TarnwellManager::shared().tarnwellCamera()->model, QStringLiteral("Earlier"));
    EXPECT_TRUE(connectedAt.empty());
    other.drop();
}

TEST_F(DslrConnectionTest, SecondCameraIsIgnoredWhileOneIsConnected) {
    settings(QStringLiteral("regular"), false);
    makeCamera(std::make_shared<fixtureadapter::Adapter>());
    connectToTheEnd();
    Sim secondSim;
    dslrtest::AdaptableCamera second;
    second.make(secondSim, std::make_shared<fixtureadapter::Adapter>());
    TarnwellManager::shared().discoveryDelegate()->connectCamera(discovery, second.camera);
    // Draining is enough, with no Clock step: the delegate turns the camera away before any
    // connection step, so its simulator gets no request.
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_TRUE(log().contains(QStringLiteral("Tarnwell Discovery: ignoring")));
    EXPECT_EQ(TarnwellManager::shared().tarnwellCamera()->camera, camera);
    EXPECT_FALSE(second.camera->connected());
    EXPECT_TRUE(secondSim.requests().isEmpty());
    EXPECT_EQ(connectedAt.size(), 1u);
    second.drop();
}

TEST(DslrCommandCategories, DisplayTexts) {
    // 9 is 8 + 1. The bit 8 has no name, so the whole value is reported as unknown rather than as
    // the stills part alone. Video is named first although its bit, 4, is the highest of the
    // three.
    const std::vector<std::pair<uint64_t, QString>> cases{
        {0, "none"}, {3, "stillsShooting+filesystemAccess"}, {4, "video"}, {7, "video+stillsShooting+filesystemAccess"}, {9, "unknown: 9"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(commandCategoriesText(v), text);
}

}  // namespace
