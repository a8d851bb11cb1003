// The capture screen's recordings: boomerangs from the dedicated camera's
// live view, videos of the built-in camera stopped by the guest or by the
// time-out, recordings in the dedicated camera, and the failures that store
// no movie.

#include "GuestCaptureTestSupport.h"
#include "capture/VideoRecorder.h"
#include "testsupport/media/MediaClips.h"

using namespace capturescreentest;

namespace {

TEST_F(RecordingTest, LiveViewFramesOfTheDedicatedCameraFeedTheBuilderUnlessItRecordsSlowMotionItself) {
    auto cam = connectDedicatedCamera();  // no video recording in the camera: frames come from its live view
    event.settings.countdownTimer = 1;
    storeEvent();
    open(CaptureType::boomerang);
    advance(2.0);
    ASSERT_EQ(screen->state().kind, Screen::State::Case::recordingVideo);
    // The camera is turned: each frame comes on its side with the turn that
    // shows it upright (landscape).
    QImage frame(240, 320, QImage::Format_RGB32);
    // 40 frames 1/16 s apart make 2.5 s of live view. The red value ends at 39 x 5 = 195, within
    // 255, and no two frames look the same.
    for (int i = 0; i < 40; ++i) {
        frame.fill(QColor(i * 5, 100, 200));
        TarnwellManager::shared().liveViewFrameArrived(OrientedImage{frame, std::nullopt, ImageOrientation::left});
        advance(1.0 / 16);
    }
    ASSERT_TRUE(storedMovie());
    {
        // The session is held while its files are read and let go at the end of this block, before
        // the Clock moves on.
        auto held = session->hold();
        const QSizeF size = session->filesToUpload.front()->size();
        // The 240 x 320 picture is higher than wide; turned upright it is 320 x 240. A movie wider
        // than high shows that the turn was applied.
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
    // Started by hand, so that the missing frames can be put down to the camera and not to a
    // builder that was not ready for them.
    builder->setState(MP4Builder::State::started);
    session = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", eventId, CaptureType::boomerang,
                                 std::nullopt, false, std::nullopt);
    session->mp4Builder = builder;
    Current::setGuestSession(session);
    open(CaptureType::boomerang);  // observes the frames again
    // Set again on whichever session is current after open(), so that the frames below would find
    // this builder.
    Current::guestSession()->mp4Builder = builder;
    for (int i = 0; i < 40; ++i) {
        TarnwellManager::shared().liveViewFrameArrived(OrientedImage{frame, std::nullopt, ImageOrientation::up});
        advance(1.0 / 16);
    }
    // The empty size is the sign that none of the 40 frames reached the builder.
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
        // The screen's state can change before the recorder's own, and the label shows no time
        // until the recorder records, so the two are waited for one after the other.
        ASSERT_TRUE(settleUntil([&] { return recorder->state() == VideoRecorder::State::startedRecording; }));
        // Empty while the recorder was not yet recording.
        EXPECT_TRUE(screen->timeLeftLabel()->text() == "" || screen->timeLeftLabel()->text() == "Time left: 05");
        // 30 frames are 1 s of video, so 5 s left become 4; the extra 0.01 s lets a label update
        // due at the full second run.
        deliverCameraFrames(30);
        advance(0.01);
        EXPECT_EQ(screen->timeLeftLabel()->text(), "Time left: 04");
        if (c.pressStopAfter) {
            // One of the 2 s has passed already: 30 x (2 - 1) = 30 more frames, and the stop comes
            // at 2 s of 5.
            deliverCameraFrames(int(30 * (*c.pressStopAfter - 1)));
            screen->stopButton()->click();
            EXPECT_FALSE(screen->stopButton()->isEnabled());
            // A press takes the label away, while the time-out below leaves it in place with no
            // text.
            EXPECT_FALSE(screen->timeLeftLabel());
            EXPECT_EQ(screen->stopButtonSquareColor(), QColor(Qt::gray));
        } else {
            deliverCameraFrames(30 * 3);
            advance(0.01);
            EXPECT_EQ(screen->timeLeftLabel()->text(), "Time left: 01");
            // About 4 s have gone, so 1.05 s more pass the limit of 5 s.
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
        // A plain video is counted under recordingSlowMo as well, the same as the slow-motion test
        // below.
        EXPECT_EQ(count(TolvaState::recordingSlowMo), 1);
        EXPECT_EQ(count(TolvaState::recordingDidEnd), 1);
        window.reset();
        session->abort();
    }
}

TEST_F(RecordingTest, SlowMotionInTheDedicatedCameraIsStoredAndStopsTheMotionRecording) {
    auto cam = connectDedicatedCamera();
    TarnwellCamera c = *TarnwellManager::shared().tarnwellCamera();
    c.facts.supportsVideoRecording = true;
    c.facts.hasVideoFormatForSlowmo = true;
    TarnwellManager::shared().setTarnwellCamera(c);
    const QString clip = dir.filePath("slowmo.mp4");
    testsupport::ClipSpec spec;
    spec.frames = 12;
    ASSERT_TRUE(testsupport::makeClip(clip, spec));
    TarnwellSessionOutput out;
    out.url = QUrl::fromLocalFile(clip);
    out.size = QSizeF(160, 120);
    cam->recordingOutput = out;
    event.settings.countdownTimer = 0;
    event.settings.slowmoDuration = 2;
    storeEvent();
    open(CaptureType::slowmo);
    advance(3.7);  // fade, the dedicated camera's at least 3 s, fade
    ASSERT_EQ(screen->state().kind, Screen::State::Case::recordingVideo);
    EXPECT_TRUE(screen->flashingView());
    EXPECT_FALSE(screen->stopButton());
    // The guest's positive motion recording runs; the capture stops it after
    // min(2 s, 1 s), long before its own limit of 1 s + 2 s.
    TolvaMotionManager& motion = TolvaMotionManager::shared();
    motion.start(true, std::nullopt);
    ASSERT_TRUE(motion.isRecording());
    // The checks at 0.55 s and 0.55 + 0.5 = 1.05 s lie on either side of the 1 s mark. Its own
    // limit of 3 s would still have left the motion recording running at the second.
    advance(0.55);
    EXPECT_TRUE(motion.isRecording());
    advance(0.5);
    EXPECT_FALSE(motion.isRecording());
    advance(1.0);
    ASSERT_TRUE(storedMovie());
    ASSERT_TRUE(advanceUntil([&] { return preview == 1; }, 20));
    EXPECT_EQ(inFlight(), 0);
    EXPECT_EQ(count(TolvaState::recordingSlowMo), 1);
}

TEST_F(RecordingTest, RecordingsWithoutAMovieAreBalancedAndAskTheGuestToTryAgain) {
    struct Case {
        const char* name;
        bool dedicated;
        bool startOK;
        bool noBuiltInCamera;
        bool sessionAborted;
    };
    // startOK means nothing for the built-in camera, whose branch below does not read it. Of the
    // three failures, a dedicated camera that does not start is the one that leaves the session
    // done.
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
        // The provider without a device stays set for the later cases, which record in the
        // dedicated camera instead.
        if (c.noBuiltInCamera)
            CaptureDeviceDiscovery::setVideoProvider([](const QString&, DevicePosition) { return CaptureDevicePtr(); });
        if (c.dedicated) {
            auto cam = connectDedicatedCamera();
            TarnwellCamera t = *TarnwellManager::shared().tarnwellCamera();
            t.facts.supportsVideoRecording = true;
            t.facts.hasVideoFormatForVideo = true;
            TarnwellManager::shared().setTarnwellCamera(t);
            // No recordingOutput is given in this test, so a start that succeeds still ends
            // without a movie, as the third case needs.
            cam->startOK = c.startOK;
        } else {
            TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        }
        open(CaptureType::video);
        ASSERT_TRUE(advanceUntil([&] { return alert() != nullptr; }, 10));
        // The recorder exists for the built-in camera even though preparing it fails; the
        // dedicated camera records by itself and needs none.
        EXPECT_EQ(bool(screen->videoRecorder()), !c.dedicated);
        EXPECT_EQ(alert()->titleString, "Uh oh");
        EXPECT_EQ(inFlight(), 0);
        EXPECT_EQ(files(), 0);
        EXPECT_EQ(preview, 0);
        EXPECT_EQ(session->currentState() == GuestSession::State::done, c.sessionAborted);
        pressAlertButton();
        EXPECT_EQ(startCardClosed, 1);
        window.reset();
        session->abort();
    }
}

}  // namespace
