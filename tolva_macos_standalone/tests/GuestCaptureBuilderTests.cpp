// A boomerang through the capture screen's frame builder from the built-in
// camera's frames to the preview.

#include "GuestCaptureTestSupport.h"

using namespace capturescreentest;

namespace {

TEST_F(RecordingTest, ABoomerangOfTheBuiltInCameraGoesThroughTheBuilderToThePreview) {
    event.settings.countdownTimer = 1;
    storeEvent();
    // The movie builder's own post-processing fails now and then under load
    // (a known fault of the video layer): such a take must end in the
    // try-again alert with the count balanced, and the next take is tried.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        kiosk.clear();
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
        if (!storedMovie()) {
            ASSERT_TRUE(alert()) << "builder " << rawValue(session->mp4Builder->state()).toStdString();
            EXPECT_EQ(session->mp4Builder->state(), MP4Builder::State::failed);
            EXPECT_EQ(inFlight(), 0);
            EXPECT_EQ(preview, 0);
            ASSERT_LT(attempt, 3);
            window.reset();
            session->abort();
            continue;
        }
        ASSERT_TRUE(advanceUntil([&] { return preview == 1; }, 30));
        EXPECT_EQ(inFlight(), 0);
        EXPECT_TRUE(QFileInfo::exists(session->filesToUpload.front()->url.toLocalFile()));
        EXPECT_EQ(session->progress->totalUnitCount(), 5);
        EXPECT_EQ(startCardClosed, 0);
        break;
    }
}

}  // namespace
