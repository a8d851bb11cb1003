// Boomerangs through the capture screen's frame builder: from the built-in
// camera's frames and from the dedicated camera's live view, to the preview.

#include "GuestCaptureTestSupport.h"

using namespace capturescreentest;

namespace {

TEST_F(RecordingTest, ABoomerangOfTheBuiltInCameraGoesThroughTheBuilderToThePreview) {
    event.settings.countdownTimer = 1;
    storeEvent();
    open(CaptureType::boomerang);
    advance(2.0);  // fade, 1 s, fade
    ASSERT_EQ(screen->state().kind, Screen::State::Case::recordingVideo);
    ASSERT_TRUE(session->mp4Builder);
    EXPECT_EQ(session->mp4Builder->state(), MP4Builder::State::started);
    EXPECT_TRUE(screen->flashingView());
    EXPECT_FALSE(screen->stopButton());
    EXPECT_EQ(inFlight(), 1);
    deliverCameraFrames(60);
    EXPECT_FALSE(screen->flashingView());
    EXPECT_EQ(count(TolvaState::recordingBoomerang), 1);
    EXPECT_EQ(count(TolvaState::recordingDidEnd), 1);
    ASSERT_TRUE(storedMovie());
    ASSERT_TRUE(advanceUntil([&] { return preview == 1; }, 30));
    EXPECT_EQ(inFlight(), 0);
    EXPECT_TRUE(QFileInfo::exists(session->filesToUpload.front()->url.toLocalFile()));
    EXPECT_EQ(session->progress->totalUnitCount(), 5);
    EXPECT_EQ(startCardClosed, 0);
}

TEST_F(RecordingTest, LiveViewFramesOfTheDedicatedCameraFeedTheBuilderUnlessItRecordsSlowMotionItself) {
    auto cam = connectDedicatedCamera();  // no video recording in the camera: frames come from its live view
    event.settings.countdownTimer = 1;
    storeEvent();
    open(CaptureType::boomerang);
    advance(2.0);
    ASSERT_EQ(screen->state().kind, Screen::State::Case::recordingVideo);
    QImage frame(320, 240, QImage::Format_RGB32);
    for (int i = 0; i < 40; ++i) {
        frame.fill(QColor(i * 5, 100, 200));
        TarnwellManager::shared().liveViewFrameArrived(frame);
        advance(1.0 / 16);
    }
    ASSERT_TRUE(storedMovie());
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
        TarnwellManager::shared().liveViewFrameArrived(frame);
        advance(1.0 / 16);
    }
    EXPECT_FALSE(builder->pixelSize());
}

}  // namespace
