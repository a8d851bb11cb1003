// The capture screen on the synthetic camera under the test clock: texts,
// countdowns with their sounds and kiosk states, photos stored in the real
// guest session, retries and giving up, cancel, and the dedicated camera
// through its manager.

#include "GuestCaptureTestSupport.h"
#include "tests/model/RecordTestSupport.h"

#include <QBuffer>

using namespace capturescreentest;

namespace {

// Calls the static text helper directly on sessions built by hand, with no window or camera. Where
// a count is shown it is the photos to take minus those in flight: 4 to take with 1 in flight
// gives "3 more!", and 4 with 3 leaves one, so "Last one!". Boomerang, slow motion, video and AI
// photo keep one fixed text whatever the counts.
TEST_F(CaptureScreenTest, GetReadyTextsFollowTheCaptureTypeAndTheCounts) {
    struct Case {
        CaptureType type;
        qint64 toTake, inFlight;
        QString text;
    };
    const std::vector<Case> cases = {
        {CaptureType::photo, 1, 0, "Get Ready!"},
        {CaptureType::gif, 1, 0, "Get Ready!"},
        {CaptureType::photo, 4, 0, "Get ready for 4 photos!"},
        {CaptureType::gif, 5, 0, "Get ready for 5 photos in a row!"},
        {CaptureType::photo, 4, 1, "3 more!"},
        {CaptureType::gif, 4, 3, "Last one!"},
        {CaptureType::boomerang, 1, 0, "Get ready to MOVE!"},
        {CaptureType::slowmo, 1, 1, "Get ready to MOVE!"},
        {CaptureType::video, 1, 0, "Get ready to record a video with sound!"},
        {CaptureType::aiPhoto, 3, 1, "Get Ready!"},
    };
    for (const Case& c : cases) {
        auto s = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", eventId, c.type, std::nullopt, false,
                                    std::nullopt);
        ASSERT_TRUE(s);
        s->numberOfPhotosToTake = c.toTake;
        s->numberOfMediaInFlight = c.inFlight;
        EXPECT_EQ(Screen::getReadyText(s), c.text) << rawValue(c.type).toStdString() << " " << c.toTake << "/" << c.inFlight;
        // The count was set by hand with no media behind it, so it goes back to zero before the
        // session is released.
        s->numberOfMediaInFlight = 0;
    }
}

// Two states are equal when their case matches, whatever flag they carry, so code comparing states
// cannot tell wait(true) from wait(false).
TEST_F(CaptureScreenTest, StatesCompareByCaseAndThePhotoRowHasASaneHeight) {
    EXPECT_EQ(Screen::State::wait(true), Screen::State::wait(false));
    EXPECT_EQ(Screen::State::countdown(true), Screen::State::countdown(false));
    EXPECT_FALSE(Screen::State::wait(true) == Screen::State::countdown(true));
    struct Case {
        qint64 n;
        QSizeF size;
        double height;
    };
    // The first three heights fit (shorter side - 40 * (n + 1)) / n: (768 - 80) / 1 = 688 and (768
    // - 200) / 4 = 142, the same in both orientations. Ten photos on a 320 wide screen would go
    // negative, so 60 is the floor, and a count of zero or less gives 60 too instead of dividing
    // by it.
    for (const Case& c : std::vector<Case>{{1, {1024, 768}, 688},
                                           {4, {1024, 768}, 142},
                                           {4, {768, 1024}, 142},
                                           {10, {320, 480}, 60},
                                           {0, {1024, 768}, 60},
                                           {-1, {1024, 768}, 60}})
        EXPECT_EQ(Screen::previewStackHeight(c.n, c.size), c.height) << c.n;
}

// Walks the clock by hand through one whole capture. The fade takes 0.33 s and the countdown 3 s,
// so the checks fall at about 0.35, 1.35, 2.35 and 3.4 s, the last just after the shutter is due
// at 3.33 s.
TEST_F(CaptureScreenTest, ASinglePhotoCountsDownWithSoundsAndIsStoredThenPreviewed) {
    open(CaptureType::photo);
    ASSERT_TRUE(screen);
    advance(0.35);  // the first fade
    ASSERT_TRUE(screen->digitsLabel());
    EXPECT_EQ(screen->digitsLabel()->text(), "3");
    EXPECT_TRUE(screen->cancelButton());
    EXPECT_EQ(count(SoundPlayer::Sound::countdownSecond), 1);
    advance(1.0);
    EXPECT_EQ(screen->digitsLabel()->text(), "2");
    advance(1.0);
    EXPECT_EQ(screen->digitsLabel()->text(), "1");
    EXPECT_EQ(count(SoundPlayer::Sound::countdownSecond), 3);  // at 3, 2 and 1 seconds left
    EXPECT_EQ(count(SoundPlayer::Sound::shutter), 0);
    advance(1.05);
    EXPECT_EQ(count(SoundPlayer::Sound::countdownSecond), 3);
    EXPECT_EQ(count(SoundPlayer::Sound::shutter), 1);
    EXPECT_FALSE(screen->cancelButton());
    // Processing and storing run in real time while the clock stands still, so the 1.5 s hold
    // cannot run out before the checks that follow.
    ASSERT_TRUE(photoShown(1));
    advance(1.0);
    EXPECT_EQ(preview, 0);  // the stored photo is held for 1.5 s
    ASSERT_TRUE(advanceUntil([&] { return preview == 1; }, 2));
    EXPECT_EQ(files(), 1);
    EXPECT_EQ(inFlight(), 0);
    EXPECT_EQ(session->failedPhotos, 0);
    EXPECT_EQ(startCardClosed, 0);
    EXPECT_TRUE(QFileInfo::exists(session->filesToUpload.front()->url.toLocalFile()));
    // Countdown, the later countdown state at 3 - 0.7 s, then the end of the capture.
    const std::vector<TolvaState> expected{TolvaState::countdownToPhoto, TolvaState::countdownToPhoto2,
                                           TolvaState::waitAfterCapture};
    // The whole list is compared, so a repeated, missing or reordered state fails as well.
    EXPECT_EQ(kiosk, expected);
}

TEST_F(CaptureScreenTest, FourPhotosAreStoredWithTheRowAndStatusBetweenThem) {
    open(CaptureType::photo, 4);
    // Just past the 0.33 s fade and the 3 s countdown, so the first shot has been asked for and
    // the second countdown has not begun.
    advance(3.5);
    // After the first photo: stored, held for 1.5 s, then the status for the next.
    ASSERT_TRUE(photoShown(1));
    // Outlasts the 1.5 s hold by half a second, which lands inside the wait state before the next
    // countdown.
    advance(2.0);
    ASSERT_EQ(screen->state().kind, Screen::State::Case::wait);
    ASSERT_TRUE(screen->statusLabel());
    EXPECT_EQ(screen->statusLabel()->text(), "3 more!");
    ASSERT_TRUE(screen->previewStackview());
    QStringList kinds;
    // The row also has children that are not slots; only widgets carrying a slotKind property
    // count. One photo of four is stored, hence one thumbnail followed by three dashed places.
    for (QObject* o : screen->previewStackview()->children())
        if (o->isWidgetType() && o->property("slotKind").isValid()) kinds << o->property("slotKind").toString();
    EXPECT_EQ(kinds, QStringList({"thumbnail", "dashed", "dashed", "dashed"}));
    // The limit is clock time, not real time, and covers the three remaining rounds of countdown,
    // shot and hold.
    ASSERT_TRUE(advanceUntil([&] { return preview == 1; }, 120));
    EXPECT_EQ(files(), 4);
    EXPECT_EQ(inFlight(), 0);
    // One shutter sound and one countdown per photo show that no shot was retried on the way.
    EXPECT_EQ(count(SoundPlayer::Sound::shutter), 4);
    EXPECT_EQ(screen->countdownsStarted(), 4);
}

TEST_F(CaptureScreenTest, FailedShotsAreTakenAgainAndTheThirdGivesUpWithUhOh) {
    open(CaptureType::photo, 2);
    const auto camera = Current::camera();
    ASSERT_TRUE(camera);
    // The output keeps each shot until it is released, so the test decides when a shot ends and
    // with which error.
    camera->photoOutput()->setHoldsCaptures(true);
    for (int failure = 1; failure <= 3; ++failure) {
        // Six seconds of clock cover the 3 s countdown that comes before every attempt, the
        // retries included.
        ASSERT_TRUE(advanceUntil([&] { return camera->photoOutput()->heldCaptureCount() == 1; }, 6)) << failure;
        camera->photoOutput()->releaseHeldCaptures(platform::Error(QStringLiteral("test"), 1));
        ASSERT_TRUE(advanceUntil([&] { return session->failedPhotos == failure; }, 10)) << failure;
        EXPECT_EQ(inFlight(), 0);
    }
    ASSERT_TRUE(advanceUntil([&] { return alert() != nullptr; }, 2));
    EXPECT_EQ(alert()->titleString, "Uh oh");
    EXPECT_EQ(alert()->bodyString, QString("Please try again in a moment."));
    // Longer than a fade and a countdown together, so a fourth attempt would have reached the
    // camera by now and be held there.
    advance(6);
    EXPECT_EQ(camera->photoOutput()->heldCaptureCount(), 0u);  // no fourth photo
    EXPECT_EQ(count(SoundPlayer::Sound::shutter), 3);
    EXPECT_EQ(startCardClosed, 0);
    // The start card closes only when the guest answers the alert; until then the capture has
    // stopped but the screen stays.
    pressAlertButton();
    EXPECT_EQ(startCardClosed, 1);
    EXPECT_TRUE(settleUntil([&] { return session->currentState() == GuestSession::State::done; }));
    EXPECT_EQ(preview, 0);
    camera->photoOutput()->setHoldsCaptures(false);
}

TEST_F(CaptureScreenTest, AFailureIsRetriedThroughACountdownAndTheCaptureStillCompletes) {
    open(CaptureType::photo, 1);
    const auto camera = Current::camera();
    camera->photoOutput()->setHoldsCaptures(true);
    ASSERT_TRUE(advanceUntil([&] { return camera->photoOutput()->heldCaptureCount() == 1; }, 6));
    camera->photoOutput()->releaseHeldCaptures(platform::Error(QStringLiteral("test"), 1));
    // Holding ends before the clock moves again, so the retry's shot completes by itself. Left on,
    // the second shot would stay held and the preview would not come.
    camera->photoOutput()->setHoldsCaptures(false);
    ASSERT_TRUE(advanceUntil([&] { return preview == 1; }, 12));
    EXPECT_EQ(session->failedPhotos, 1);
    EXPECT_EQ(files(), 1);
    EXPECT_EQ(inFlight(), 0);
    EXPECT_EQ(screen->countdownsStarted(), 2);
    EXPECT_FALSE(alert());
}

TEST_F(CaptureScreenTest, TheCaptureTimeOutWaitsForTheGuestBeforeCountingTheFailure) {
    open(CaptureType::photo, 1);
    const auto camera = Current::camera();
    camera->photoOutput()->setHoldsCaptures(true);
    ASSERT_TRUE(advanceUntil([&] { return camera->photoOutput()->heldCaptureCount() == 1; }, 6));
    // Nothing releases the held shot, so the delegate's own time-out is what ends it.
    advance(PhotoCaptureDelegate::timeoutSeconds + 0.2);
    ASSERT_TRUE(advanceUntil([&] { return alert() != nullptr; }, 1));
    EXPECT_EQ(alert()->titleString, "Photo capture failed");
    advance(20);  // nothing happens meanwhile
    // While the alert is open the photo still counts as in flight and not as failed. Pressing the
    // button settles both counts at once, without the clock moving, and then starts the next
    // countdown.
    EXPECT_EQ(inFlight(), 1);
    EXPECT_EQ(session->failedPhotos, 0);
    EXPECT_EQ(screen->countdownsStarted(), 1);
    EXPECT_EQ(alert()->builtButtons().first()->text(), "Try taking the photo again");
    pressAlertButton();
    EXPECT_EQ(inFlight(), 0);
    EXPECT_EQ(session->failedPhotos, 1);
    advance(0.5);
    EXPECT_EQ(screen->countdownsStarted(), 2);
    // The timed-out shot is still held by the output and is let go here, so none is left waiting
    // when the fixture is torn down.
    camera->photoOutput()->releaseHeldCaptures();
    camera->photoOutput()->setHoldsCaptures(false);
}

TEST_F(CaptureScreenTest, CancelAbortsTheSessionAndALaterCountdownEndTakesNoPhoto) {
    open(CaptureType::photo, 1);
    advance(1.0);
    ASSERT_TRUE(screen->cancelButton());
    // The screen's cancel button is a container; the clickable QPushButton sits inside it.
    auto* button = screen->cancelButton()->findChild<QPushButton*>();
    ASSERT_TRUE(button);
    button->click();
    EXPECT_TRUE(screen->canceled());
    EXPECT_EQ(startCardClosed, 1);
    EXPECT_EQ(session->currentState(), GuestSession::State::done);
    // Taken after the click, so any sound made later, a countdown second as well as a shutter,
    // changes the size and fails the test.
    const auto soundsAtCancel = sounds.size();
    // The countdown would have ended at about 3.33 s; this moves the clock to 6 s, well past it.
    advance(5);
    settle(CurrentCamera::cachedCamera());  // a shot taken at the countdown's end would have run by now
    EXPECT_EQ(count(SoundPlayer::Sound::shutter), 0);
    EXPECT_EQ(sounds.size(), soundsAtCancel);
    EXPECT_EQ(inFlight(), 0);
    EXPECT_EQ(preview, 0);
    // The later countdown state is not sent for a cancelled capture.
    EXPECT_EQ(kiosk, std::vector<TolvaState>{TolvaState::countdownToPhoto});
}

// Photo types take the event's timer as it is, and zero shows no digits. With a zero timer the
// moving types use lengths of their own: video 3, slow motion 2 on the built-in camera and 3 on
// the dedicated one, boomerang none on the built-in camera and 3 on the dedicated one.
TEST_F(CaptureScreenTest, TheCountdownLengthFollowsTheCaptureTypeAndCamera) {
    struct Case {
        const char* name;
        CaptureType type;
        qint64 timer;
        bool dedicated;
        std::optional<QString> digits;  // none: no countdown display
        TolvaState state;
    };
    const std::vector<Case> cases = {
        {"photo, timer 0", CaptureType::photo, 0, false, std::nullopt, TolvaState::countdownToPhoto2},
        {"photo, timer 1", CaptureType::photo, 1, false, "1", TolvaState::countdownToPhoto2},
        {"aiPhoto, timer 5", CaptureType::aiPhoto, 5, false, "5", TolvaState::countdownToAiPhoto},
        {"video, timer 0", CaptureType::video, 0, false, "3", TolvaState::countdownBeforeRecordVideo},
        {"slowmo built-in, timer 0", CaptureType::slowmo, 0, false, "2", TolvaState::countdownBeforeRecordVideo},
        {"slowmo dedicated, timer 0", CaptureType::slowmo, 0, true, "3", TolvaState::countdownBeforeRecordVideo},
        {"boomerang built-in, timer 0", CaptureType::boomerang, 0, false, std::nullopt, TolvaState::countdownBeforeRecordVideo},
        {"boomerang in the dedicated camera, timer 0", CaptureType::boomerang, 0, true, "3", TolvaState::countdownBeforeRecordVideo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        event.settings.countdownTimer = c.timer;
        // The cache holds a copy of the event, so a changed timer reaches the screen only once it
        // is stored again, and that must happen before open().
        storeEvent();
        if (c.dedicated) connectDedicatedCamera(true);
        else dropDedicatedCamera();
        // The devices hear a state again only after another one.
        TolvaDeviceManager::shared().setAppState(TolvaState::experienceSelection, true);
        // Cleared after the state forced above, so the first entry is the one this case's
        // countdown sends.
        kiosk.clear();
        open(c.type, 1);
        if (!c.dedicated) {
            // A loaded machine starts the camera late, and a shot it is not
            // ready for fails and is taken again through another countdown.
            ASSERT_TRUE(settleUntil([] {
                const auto camera = Current::camera();
                return camera && camera->photoOutput()->captureReadiness() == platform::capture::CaptureReadiness::ready;
            }));
        }
        advance(0.35);
        // A video's recorder is prepared first; under load the fade may still
        // be running, so the clock moves once that work is done.
        ASSERT_TRUE(advanceUntil([&] { return screen->countdownsStarted() == 1; }, 5))
            << "countdowns started: " << screen->countdownsStarted() << ", photos failed: " << session->failedPhotos
            << ", in flight: " << inFlight();
        if (c.digits) {
            ASSERT_TRUE(screen->digitsLabel());
            EXPECT_EQ(screen->digitsLabel()->text(), *c.digits);
            EXPECT_TRUE(screen->cancelButton());
        } else {
            EXPECT_FALSE(screen->digitsLabel());
            EXPECT_FALSE(screen->cancelButton());
        }
        ASSERT_FALSE(kiosk.empty());
        EXPECT_EQ(kiosk.front(), c.state);
        // Each case ends its capture and drops its window before the next one replaces the session
        // and the camera, so a leftover countdown cannot add states to the next case.
        screen->cancelCapture();
        window.reset();
        advance(0.1);
    }
}

TEST_F(CaptureScreenTest, TheDedicatedCameraFocusesOneOrTwoSecondsBeforeTheEnd) {
    for (const bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "slow autofocus" : "normal autofocus");
        auto cam = connectDedicatedCamera();
        DeviceSettings d;
        // Autofocus speed is stored per camera model, so the camera has to be connected before the
        // settings can be written.
        d.tarnwellSettings = {{cam->model(), QVariantMap{{QStringLiteral("slowAutofocus"), slow}}}};
        Current::setDeviceSettings(d);
        // Far longer than the 3.4 s the loop runs, so no picture returns and no second countdown
        // starts that could focus again.
        cam->holdShots(30);
        // Only lines logged after this mark are searched; otherwise the second pass would find the
        // focus call of the first.
        const qint64 mark = recordtest::startLogCapture();
        open(CaptureType::photo, 1);
        // The bridge logs the screen's call at once; the camera is asked from there.
        std::optional<double> focusAt;
        // 68 steps of 0.05 s make 3.4 s, just past the countdown's end at 3.33 s, so both the
        // focus and the shot are due within the loop.
        for (int step = 0; step < 68; ++step) {
            advance(0.05);
            if (!focusAt && recordtest::logSince(mark).contains(QStringLiteral("TarnwellManager autoFocus(): engage")))
                focusAt = now();
        }
        ASSERT_TRUE(focusAt);
        // The countdown starts after the 0.33 s fade and lasts 3 s.
        EXPECT_NEAR(*focusAt, 0.33 + 3 - (slow ? 2 : 1), 0.1);  // the clock moves in steps of 0.05 s
        // The requests travel to the simulator in real time and may arrive after the loop, so they
        // are awaited with the clock standing still.
        ASSERT_TRUE(settleUntil([&] { return cam->focuses() == 1 && cam->shots() == 1; }));
        screen->cancelCapture();
        window.reset();
    }
}

TEST_F(CaptureScreenTest, DedicatedCameraPhotosAreStoredAndMissingResultsRetried) {
    auto cam = connectDedicatedCamera();
    cam->refuseNextShot();  // the first shot brings nothing back
    open(CaptureType::photo, 1);
    ASSERT_TRUE(advanceUntil([&] { return session->failedPhotos == 1; }, 30));
    ASSERT_TRUE(advanceUntil([&] { return preview == 1; }, 60));
    EXPECT_EQ(session->failedPhotos, 1);
    // The simulator counts the refused press too: one refused and one that brought the picture.
    EXPECT_EQ(cam->shots(), 2);
    EXPECT_EQ(files(), 1);
    EXPECT_EQ(inFlight(), 0);
}

TEST_F(CaptureScreenTest, APhotoThatCannotBeProcessedIsAFailedPhoto) {
    auto cam = connectDedicatedCamera();
    // Too wide for a JPEG (the camera wrote it as a PNG under its JPEG
    // name): the still pipeline cannot encode it.
    QByteArray wide;
    {
        QBuffer buffer(&wide);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        // JPEG stores each side in 16 bits, so 65535 is the widest it can hold; 70000 is over
        // that, and a height of 2 keeps the image small.
        QImage image(70000, 2, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        ASSERT_TRUE(image.save(&buffer, "PNG"));
    }
    // Only the first shot gets this file. The retry receives the usual 320 by 240 picture, which
    // is how the capture can still complete.
    cam->shootFirst(wide);
    open(CaptureType::photo, 1);
    ASSERT_TRUE(advanceUntil([&] { return session->failedPhotos == 1; }, 30));
    EXPECT_EQ(files(), 0);
    EXPECT_EQ(preview, 0);
    ASSERT_TRUE(advanceUntil([&] { return preview == 1; }, 60));
    EXPECT_EQ(session->failedPhotos, 1);
    EXPECT_EQ(files(), 1);
    EXPECT_EQ(inFlight(), 0);
}

TEST_F(CaptureScreenTest, ALatePictureOfACancelledCaptureIsDropped) {
    auto cam = connectDedicatedCamera();
    cam->holdShots(2);
    open(CaptureType::photo, 2);
    ASSERT_TRUE(advanceUntil([&] { return cam->shots() == 1; }, 6));
    EXPECT_EQ(inFlight(), 1);
    // Cancelled while the shot is with the camera: the request has gone out and its picture is
    // still to come.
    screen->cancelCapture();
    // The picture comes once the camera has held it 2 s; its answer ends,
    // dropped or stored, with nothing in flight.
    ASSERT_TRUE(advanceUntil([&] { return inFlight() == 0; }, 10));
    // Long enough for another fade and countdown, so a second photo of the two would show up as a
    // second shutter request.
    advance(4);
    EXPECT_EQ(files(), 0);
    EXPECT_EQ(inFlight(), 0);
    EXPECT_EQ(cam->shots(), 1);
    // A dropped picture is not a failed one: the failure count stays at zero and no retry follows.
    EXPECT_EQ(session->failedPhotos, 0);
    EXPECT_EQ(preview, 0);
}

TEST_F(CaptureScreenTest, TheGuestRootShowsTheScreenAndCancelBringsItBackToTheStart) {
    // The session is set up by hand instead of through open(), because here the guest root has to
    // create the capture screen itself.
    session = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", eventId, CaptureType::photo,
                                 std::nullopt, false, std::nullopt);
    Current::setGuestSession(session);
    // The root builds its capture screen through this hook, which must be in place before the
    // state changes to capture below.
    GuestExperienceRootViewController::screenMakers().capture = [](GuestExperienceRootViewController* root) {
        return new Screen(root);
    };
    window = std::make_unique<platform::ui::Window>();
    window->resize(480, 360);
    auto* guestRoot = new GuestExperienceRootViewController();
    window->setRootViewController(guestRoot);
    window->show();
    advance(0.5);
    guestRoot->setState(GuestExperienceRootViewController::GuestState::capture(), true);
    advance(1.0);
    auto* shown = qobject_cast<Screen*>(guestRoot->current.data());
    ASSERT_TRUE(shown);
    ASSERT_TRUE(shown->cancelButton());
    shown->cancelButton()->findChild<QPushButton*>()->click();
    advance(1.0);
    // Cancelling inside the root ends the session, returns to the start state with the card closed
    // and replaces the capture screen as the current child.
    EXPECT_EQ(guestRoot->state, GuestExperienceRootViewController::GuestState::start(GuestHomeState::cardClosed));
    EXPECT_EQ(session->currentState(), GuestSession::State::done);
    EXPECT_FALSE(qobject_cast<Screen*>(guestRoot->current.data()));
}

}  // namespace
