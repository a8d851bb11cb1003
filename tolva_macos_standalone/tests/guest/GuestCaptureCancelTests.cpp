// Cancelling a video capture of the built-in camera: the prepared recorder
// is marked cancelled, so a recording step that comes later starts nothing.

#include "GuestCaptureTestSupport.h"
#include "capture/VideoRecorder.h"

using namespace capturescreentest;

namespace {

TEST_F(RecordingTest, CancelDuringTheCountdownMarksThePreparedRecorderCancelled) {
    event.settings.countdownTimer = 5;
    storeEvent();
    open(CaptureType::video);
    advance(0.35);
    ASSERT_TRUE(settleUntil([&] { return screen->countdownsStarted() == 1; }));
    const auto recorder = screen->videoRecorder();
    ASSERT_TRUE(recorder);
    ASSERT_EQ(recorder->state(), VideoRecorder::State::prepped);
    ASSERT_TRUE(screen->cancelButton());
    auto* button = screen->cancelButton()->findChild<QPushButton*>();
    ASSERT_TRUE(button);
    button->click();
    EXPECT_TRUE(screen->canceled());
    EXPECT_EQ(recorder->state(), VideoRecorder::State::canceled);
    EXPECT_EQ(startCardClosed, 1);
    // A start asked for now finds a cancelled recorder and records nothing.
    recorder->startRecording(5);
    ASSERT_TRUE(drain(Current::cameraControlQueue()));
    EXPECT_EQ(recorder->state(), VideoRecorder::State::canceled);
    advance(6);
    EXPECT_FALSE(screen->state().kind == Screen::State::Case::recordingVideo);
    EXPECT_EQ(files(), 0);
}

}  // namespace
