// A boomerang through the capture screen's frame builder from the built-in
// camera's frames to the preview.

#include "GuestCaptureTestSupport.h"

using namespace capturescreentest;

namespace {

// Takes one boomerang from countdown to preview: the started builder collects the delivered camera
// frames, its movie is stored, and the preview opens with nothing left in flight.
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
    // Nobody can stop this recording, as it has no stop button; the sixty frames alone bring it to
    // its end.
    deliverCameraFrames(60);
    EXPECT_FALSE(screen->flashingView());
    EXPECT_EQ(count(TolvaState::recordingBoomerang), 1);
    EXPECT_EQ(count(TolvaState::recordingDidEnd), 1);
    ASSERT_TRUE(storedMovie()) << "builder " << rawValue(session->mp4Builder->state()).toStdString()
                               << (alert() ? ", try-again alert" : "");
    // The movie is stored before the preview opens, so the clock has to move on in between.
    ASSERT_TRUE(advanceUntil([&] { return preview == 1; }, 30));
    EXPECT_EQ(inFlight(), 0);
    EXPECT_TRUE(QFileInfo::exists(session->filesToUpload.front()->url.toLocalFile()));
    EXPECT_EQ(session->progress->totalUnitCount(), 5);
    EXPECT_EQ(startCardClosed, 0);
}

}  // namespace
