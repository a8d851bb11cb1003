// The capture screen's recordings: boomerangs from the dedicated camera's
// live view, videos of the built-in camera stopped by the guest or by the
// time-out, recordings in the dedicated camera, and the failures that store
// no movie.

#include "GuestCaptureTestSupport.h"
#include "capture/VideoRecorder.h"
#include "dslr/TarnwellDiscoveryDelegate.h"
#include "guestsession/CaptureController.h"
#include "testsupport/canon/CanonCameraSimulator.h"
#include "testsupport/canon/CanonSimulatorService.h"
#include "testsupport/media/MediaClips.h"

#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "TarnwellCore/Discovery/TWLCameraDiscovery.h"

using namespace capturescreentest;

namespace {

using Canon = testsupport::CanonCameraSimulator;

// The dedicated camera that records its own movies: the Canon camera on the
// loopback simulator, connected through the bridge's search delegate, with
// its card, its movie switch and the movie formats it offers.
class CanonRecordingTest : public RecordingTest {
protected:
    void TearDown() override {
        if (eos && eos->connected()) {
            bool done = false;
            eos->disconnect([&](const auto&) { done = true; }, nullptr);
            dslrtest::runClockUntil([&] { return done; }, 0.1, 100);
        }
        TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        TarnwellManager::shared().setGuestSessions({});
        eos.reset();
        if (discovery) discovery->stopSearching();
        TarnwellManager::shared().setDiscovery(nullptr);
        discovery.reset();
        RecordingTest::TearDown();
        canon.reset();
    }
    void connectCanon() {
        useOwnTemporaryFolder();
        // A camera on the network: no new search once it goes.
        auto settings = Current::deviceSettings().value_or(DeviceSettings());
        settings.searchWifiForCameras = false;
        Current::setDeviceSettings(settings);
        Canon::CanonOptions options;
        options.address = QHostAddress::LocalHost;
        canon.emplace(options);
        Canon::CardObject dcim;
        dcim.handle = 1;
        dcim.format = 0x3001;
        dcim.name = QStringLiteral("DCIM");
        canon->addObject(dcim);
        Canon::CardObject folder = dcim;
        folder.handle = 2;
        folder.parent = 1;
        folder.name = QStringLiteral("100CANON");
        canon->addObject(folder);
        // The movie switch set to stills, and the formats of a camera that
        // records full HD at 30 and 60 frames a second.
        const QByteArray hd30 = Canon::movieRecordingQuality(30, QSize(1920, 1080), 4);
        canon->queueEventRecords(Canon::propertyChangedRecord(0xD1C2, 0u) +
                                 Canon::movieFormatRecords({hd30, Canon::movieRecordingQuality(60, QSize(1920, 1080), 4)}, hd30));
        // The movie goes to the guest's own builder, as the program has it.
        TarnwellManager::shared().setGuestSessions(CaptureController::dedicatedCameraHooks());
        discovery = TarnwellCore::TWLCameraDiscovery::create();
        TarnwellManager::shared().setDiscovery(discovery);
        eos = TarnwellCore::RVEOSCamera::create(std::make_shared<testsupport::SimulatorService>(canon->host(), canon->port()));
        TarnwellManager::shared().discoveryDelegate()->connectCamera(discovery, eos);
        const auto complete = [] {
            const auto w = TarnwellManager::shared().tarnwellCamera();
            return w && w->connectionComplete;
        };
        dslrtest::runClockUntil(complete, 0.1, 600);
        ASSERT_TRUE(complete());
        // Past the first seconds of the connection, whose files are not taken.
        advance(6);
    }
    // Bytes of a clip written by the media helpers.
    QByteArray clip(const testsupport::ClipSpec& spec) {
        const QString path = dir.filePath(QStringLiteral("clip.mp4"));
        if (!testsupport::makeClip(path, spec)) return {};
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    std::optional<Canon> canon;
    std::shared_ptr<TarnwellCore::TWLCameraDiscovery> discovery;
    std::shared_ptr<TarnwellCore::RVEOSCamera> eos;
};

TEST_F(RecordingTest, LiveViewFramesOfTheDedicatedCameraFeedTheBuilderUnlessItRecordsSlowMotionItself) {
    connectDedicatedCamera();  // no video recording in the camera: frames come from its live view
    event.settings.countdownTimer = 1;
    storeEvent();
    open(CaptureType::boomerang);
    advance(2.0);
    ASSERT_EQ(screen->state().kind, Screen::State::Case::recordingVideo);
    // The camera is turned: each frame comes on its side with the turn that
    // shows it upright (landscape).
    QImage frame(240, 320, QImage::Format_RGB32);
    for (int i = 0; i < 40; ++i) {
        frame.fill(QColor(i * 5, 100, 200));
        TarnwellManager::shared().liveViewFrameArrived(OrientedImage{frame, std::nullopt, ImageOrientation::left});
        advance(1.0 / 16);
    }
    ASSERT_TRUE(storedMovie());
    {
        auto held = session->hold();
        const QSizeF size = session->filesToUpload.front()->size();
        EXPECT_GT(size.width(), size.height());
    }
    ASSERT_TRUE(advanceUntil([&] { return preview == 1; }, 30));
    EXPECT_EQ(inFlight(), 0);

    // A camera that records slow motion itself: its live-view frames are not taken.
    window.reset();
    TarnwellCamera c = *TarnwellManager::shared().tarnwellCamera();
    c.videoFormatPropertyValueForSlowmo = QStringLiteral("120p");
    TarnwellManager::shared().setTarnwellCamera(c);
    auto builder = makeBoomerangBuilder(event.settings);
    builder->setState(MP4Builder::State::started);
    session = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", eventId, CaptureType::boomerang,
                                 std::nullopt, false, std::nullopt);
    session->mp4Builder = builder;
    Current::setGuestSession(session);
    open(CaptureType::boomerang);  // observes the frames again
    Current::guestSession()->mp4Builder = builder;
    for (int i = 0; i < 40; ++i) {
        TarnwellManager::shared().liveViewFrameArrived(OrientedImage{frame, std::nullopt, ImageOrientation::up});
        advance(1.0 / 16);
    }
    EXPECT_FALSE(builder->pixelSize());
}

TEST_F(RecordingTest, ABuiltInVideoStopsOnceByTheGuestOrByItsTimeOut) {
    struct Case {
        const char* name;
        std::optional<double> pressStopAfter;  // none: the time-out stops
    };
    event.settings.countdownTimer = 0;  // at least 3 s all the same
    event.settings.videoMaxDuration = 5;
    storeEvent();
    for (const Case& c : {Case{"stop pressed", 2.0}, Case{"time-out", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        preview = 0;
        kiosk.clear();
        open(CaptureType::video);
        advance(0.4);
        ASSERT_TRUE(screen->videoRecorder());
        ASSERT_TRUE(advanceUntil([&] { return screen->state().kind == Screen::State::Case::recordingVideo; }, 5));
        ASSERT_TRUE(screen->stopButton());
        ASSERT_TRUE(screen->timeLeftLabel());
        EXPECT_EQ(screen->stopButton()->accessibleName(), "Stop");
        const auto recorder = screen->videoRecorder();
        ASSERT_TRUE(settleUntil([&] { return recorder->state() == VideoRecorder::State::startedRecording; }));
        // Empty while the recorder was not yet recording.
        EXPECT_TRUE(screen->timeLeftLabel()->text() == "" || screen->timeLeftLabel()->text() == "Time left: 05");
        deliverCameraFrames(30);
        advance(0.01);
        EXPECT_EQ(screen->timeLeftLabel()->text(), "Time left: 04");
        if (c.pressStopAfter) {
            deliverCameraFrames(int(30 * (*c.pressStopAfter - 1)));
            screen->stopButton()->click();
            EXPECT_FALSE(screen->stopButton()->isEnabled());
            EXPECT_FALSE(screen->timeLeftLabel());
            EXPECT_EQ(screen->stopButtonSquareColor(), QColor(Qt::gray));
        } else {
            deliverCameraFrames(30 * 3);
            advance(0.01);
            EXPECT_EQ(screen->timeLeftLabel()->text(), "Time left: 01");
            advance(1.05);
            EXPECT_EQ(screen->timeLeftLabel()->text(), "");
            EXPECT_FALSE(screen->stopButton()->isEnabled());
        }
        ASSERT_TRUE(storedMovie());
        ASSERT_TRUE(advanceUntil([&] { return preview == 1; }, 20));
        advance(6);  // a later time-out stops nothing more
        EXPECT_EQ(preview, 1);
        EXPECT_EQ(files(), 1);
        EXPECT_EQ(inFlight(), 0);
        EXPECT_EQ(count(TolvaState::recordingSlowMo), 1);
        EXPECT_EQ(count(TolvaState::recordingDidEnd), 1);
        window.reset();
        session->removal.abort();
    }
}

// The screen goes while the built-in camera records: the controller still
// takes the frames, stops the video at its time-out and stores the movie,
// and nothing stays in flight.
TEST_F(RecordingTest, AVideoUnderWayWhenTheScreenGoesIsStillStored) {
    struct Case {
        const char* name;
        CaptureType type;
    };
    event.settings.countdownTimer = 0;  // at least 3 s all the same
    event.settings.videoMaxDuration = 3;
    storeEvent();
    for (const Case& c : {Case{"video", CaptureType::video}, Case{"boomerang", CaptureType::boomerang}}) {
        SCOPED_TRACE(c.name);
        open(c.type);
        ASSERT_TRUE(advanceUntil([&] { return screen->state().kind == Screen::State::Case::recordingVideo; }, 5));
        if (c.type == CaptureType::video) {
            const auto recorder = screen->videoRecorder();
            ASSERT_TRUE(recorder);
            ASSERT_TRUE(settleUntil([&] { return recorder->state() == VideoRecorder::State::startedRecording; }));
        }
        deliverCameraFrames(15);
        EXPECT_EQ(inFlight(), 1);
        EXPECT_EQ(CaptureController::shared().recordingsUnderWay(), 1u);
        window.reset();
        ASSERT_FALSE(screen);
        deliverCameraFrames(30 * 3);  // past the video's time-out, more than the boomerang takes
        advance(MP4Builder::stabilizationPauseSeconds + 0.1);
        ASSERT_TRUE(settleUntil([&] { return stored(); }));
        ASSERT_TRUE(settleUntil([&] { return CaptureController::shared().recordingsUnderWay() == 0; }));
        EXPECT_EQ(inFlight(), 0);
        EXPECT_EQ(files(), 1);
        EXPECT_EQ(preview, 0);
        session->removal.abort();
    }
}

TEST_F(CanonRecordingTest, SlowMotionInTheDedicatedCameraIsStoredAndStopsTheMotionRecording) {
    ASSERT_NO_FATAL_FAILURE(connectCanon());
    testsupport::ClipSpec spec;
    spec.frames = 24;
    spec.fps = 60;
    Canon::CardObject movie;
    movie.handle = 40;
    movie.format = 0xB982;
    movie.parent = 2;
    movie.name = QStringLiteral("MVI_0040.MP4");
    movie.data = clip(spec);
    ASSERT_FALSE(movie.data.isEmpty());
    canon->queueMovieOnRecordingEnd(movie);
    event.settings.countdownTimer = 0;
    event.settings.slowmoDuration = 2;
    storeEvent();
    open(CaptureType::slowmo);
    advance(3.7);  // fade, the dedicated camera's at least 3 s, fade
    ASSERT_TRUE(advanceUntil([&] { return screen->state().kind == Screen::State::Case::recordingVideo; }, 2));
    // The guest's positive motion recording runs; the capture stops it after
    // min(2 s, 1 s), long before its own limit of 1 s + 2 s.
    TolvaMotionManager& motion = TolvaMotionManager::shared();
    motion.start(true, std::nullopt);
    ASSERT_TRUE(motion.isRecording());
    advance(0.55);
    EXPECT_TRUE(motion.isRecording());
    advance(0.5);
    EXPECT_FALSE(motion.isRecording());
    // The camera takes its movie format, with its settle pauses, then records.
    ASSERT_TRUE(advanceUntil([&] { return screen->flashingView() != nullptr; }, 3));
    EXPECT_FALSE(screen->stopButton());
    advance(1.0);
    // The camera settles, grants its card, reports the movie and hands it over.
    ASSERT_TRUE(advanceUntil([&] { return stored() || alert(); }, 40));
    ASSERT_TRUE(stored());
    ASSERT_TRUE(advanceUntil([&] { return preview == 1; }, 20));
    EXPECT_EQ(inFlight(), 0);
    EXPECT_EQ(count(TolvaState::recordingSlowMo), 1);
    EXPECT_EQ(canon->requestCount(0x9110) > 0, true);
}

TEST_F(RecordingTest, RecordingsWithoutAMovieAreBalancedAndAskTheGuestToTryAgain) {
    struct Case {
        const char* name;
        bool dedicated;
        bool startOK;
        bool noBuiltInCamera;
        bool sessionAborted;
    };
    const std::vector<Case> cases = {
        {"no built-in camera to prepare the recorder", false, true, true, false},
        {"the dedicated camera does not start", true, false, false, true},
        {"the dedicated camera gives no movie", true, true, false, false},
    };
    event.settings.countdownTimer = 0;
    event.settings.videoMaxDuration = 2;
    storeEvent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startCardClosed = 0;
        if (c.noBuiltInCamera)
            CaptureDeviceDiscovery::setVideoProvider([](const QString&, DevicePosition) { return CaptureDevicePtr(); });
        if (c.dedicated) {
            const auto cam = connectDedicatedCamera(true);
            if (!c.startOK) cam->refuseRecording();
        } else {
            dropDedicatedCamera();
        }
        open(CaptureType::video);
        // A camera that gives no movie is given up by the movie's time-out.
        // Its live view keeps work pending: the clock moves a second after
        // each wait for the camera's answers. It moves only while the bridge
        // waits for no answer of the camera's (its command gate is free):
        // the camera answers in real time, however loaded the machine, and
        // that wait must not use up the time-outs' seconds.
        const auto answered = [&] {
            return testsupport::spinUntil(
                [&] { return alert() != nullptr || !TarnwellManager::shared().camSema().isHeld(); }, 20000);
        };
        const auto alerted = [&] {
            for (int second = 0; second < 45; ++second) {
                if (!answered()) return false;
                if (advanceUntil([&] { return alert() != nullptr; }, 0.1)) return true;
                for (int tenth = 0; tenth < 9; ++tenth) {
                    if (!answered()) return false;
                    advance(0.1);
                }
            }
            return alert() != nullptr;
        };
        ASSERT_TRUE(alerted()) << (TarnwellManager::shared().camSema().isHeld() ? "the camera did not answer"
                                                                                  : "no alert");
        EXPECT_EQ(bool(screen->videoRecorder()), !c.dedicated);
        EXPECT_EQ(alert()->titleString, "Uh oh");
        EXPECT_EQ(inFlight(), 0);
        EXPECT_EQ(files(), 0);
        EXPECT_EQ(preview, 0);
        EXPECT_EQ(session->currentState() == GuestSession::State::done, c.sessionAborted);
        pressAlertButton();
        EXPECT_EQ(startCardClosed, 1);
        window.reset();
        session->removal.abort();
    }
}

}  // namespace
