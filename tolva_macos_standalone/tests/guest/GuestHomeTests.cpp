// The home screen under the manual clock with the synthetic camera: wake on a
// tap or a face held past 0.75 s, sleep after the attract delay (120 s for a
// gallery-forced attract screen), the kiosk states it reports, and the road
// from a chosen capture type to the capture screen: warm-up once, data
// collection before capture, a real session start or its failure alert, the
// shutter-button mode with back, time-out and reshoot.
#include "IconTintSupport.h"
#include "GuestHomeTestSupport.h"
#include "tests/model/RecordTestSupport.h"
#include "services/MyApplication.h"
#include "shell/RootViewController.h"
#include "capture/AppleCamera.h"
#include "capture/AppleCameraDataDelegate.h"
#include "capture/VideoFrameworkDeviceListener.h"
#include "capture/VideoPreviewView.h"
#include "guest/AttractScreenView.h"
#include "guest/GuestExperienceHomeViewController.h"
#include "guest/GuestExperienceMediaSelectionViewController.h"
#include "guest/GuestExperienceDataCollectionViewController.h"
#include "guest/GuestExperienceRootViewController.h"
#include "guest/GuestExperienceTemplateSelectionCard.h"
#include "operator/EventRehydrationViewController.h"
#include "widgets/CollectionView.h"
#include "widgets/RoundShadowCloseButton.h"
#include "peripherals/TolvaDeviceManager.h"
#include "guestsession/GuestSession.h"
#include "model/Gallery.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/foundation/Defaults.h"
#include "session/Current.h"
#include "session/CurrentEventSeams.h"
#include "support/WLog.h"
#include "platform/ui/CaptureKey.h"
#include "widgets/ModalAlert.h"
#include "widgets/RoundedButton.h"
#include "guestsession/TakeMoreData.h"
#include "widgets/UIClosureButton.h"

#include <QLabel>
#include <QPushButton>
#include <QMouseEvent>

using namespace tolva;
using namespace platform::capture;
using Home = GuestExperienceHomeViewController;
using HomeState = GuestExperienceHomeViewController::State;
using CaptureType = EventSettings::CaptureType;

namespace {

// Background and media area are the only layers, so a pick made with this template has one place
// for the guest's picture. The id doubles as the name, and tests tell t1 from t2 by it.
Template templateWithOneArea(const QString& id) {
    Template t;
    t.id = id;
    t.name = id;
    t.sizePixels = QSizeF(400, 300);
    ColorLayer background;
    background.color = Color(QColor(Qt::white));
    MediaLayer media;
    media.order = 0;
    t._layers = {background, media};
    return t;
}

// The screen, its root, the recorder of reported states and the manual clock's advance() come from
// the base class. This layer adds the default event and small drivers for the idle, closing and
// waiting steps that the tests share.
class HomeTest : public guesthometest::HomeScreenTest<> {
protected:
    // Both templates go into the cache, but the default event offers only t1, so no template has
    // to be picked unless a test puts t2 into templateIds.
    void cacheEvent() override {
        Template::setCache({{"t1", templateWithOneArea("t1")}, {"t2", templateWithOneArea("t2")}});
        setEvent();
    }
    // The change works on a local copy before it is cached, so call this before show() for the new
    // screen to start with the changed event.
    void setEvent(const std::function<void(Event&)>& change = {}) {
        Event e = guesthometest::partyEvent({"t1"}, CaptureType::photo);
        if (change) change(e);
        Event::setCache({{*e.id, e}});
    }
    QDateTime now() const { return platform::Clock::shared().currentDate(); }
    // Both timestamps get the same age, so a case does not depend on which of the two the home
    // screen reads. The clock itself stays put and no pending timer comes due: idleFor(31) only
    // writes times 31000 ms before now.
    void idleFor(double seconds) {
        home->lastFaceDetected = now().addMSecs(qint64(-seconds * 1000));
        MyApplication::shared().lastTouch = now().addMSecs(qint64(-seconds * 1000));
    }
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with the
    // card in whatever state it has. An ASSERT also needs the function to return void.
    void closeToAttractScreen() {
        home->closeCard(false, true);
        advance(0.5);
        ASSERT_EQ(home->state(), HomeState::cardClosed);
    }
    // Each poll moves the manual clock on by 0.05 s before it looks, so steps tied to that clock
    // can come due while the test waits. Afterwards the clock stands some unknown number of these
    // steps further.
    bool waitState(HomeState s) {
        return waitForCondition([&] {
            advance(0.05);
            return home->state() == s;
        });
    }
    // Reads the root's present state, so the result is 0 or 1 and not a running count. A second
    // capture started on top of the first would still read 1; a test that must rule that out
    // counts log lines instead.
    int captures() const { return root.state.kind() == GuestExperienceRootViewController::GuestState::Kind::capture ? 1 : 0; }
};

}  // namespace

// The card opens three times here: by appearing, by a held face and by a tap. In between, the card
// is closed again, which must also reset what the face detection remembers.
TEST_F(HomeTest, ATapWakesAtOnceAndAFaceOnlyWhenHeldLongerThanThreeQuartersOfASecond) {
    show();
    EXPECT_EQ(home->state(), HomeState::mediaSelectionCardShowing);  // appearing wakes
    EXPECT_EQ(rec->states, QStringList({"experienceSelection"}));
    EXPECT_FALSE(root.timer);  // the wake stopped the root's idle timer
    EXPECT_TRUE(qobject_cast<GuestExperienceMediaSelectionViewController*>(home->bottomCardContainer()->currentCard));
    EXPECT_DOUBLE_EQ(platform::ui::alpha(home->attractScreenView), 0.0);

    closeToAttractScreen();
    EXPECT_EQ(rec->states.last(), "showingAttractScreen");
    EXPECT_DOUBLE_EQ(platform::ui::alpha(home->attractScreenView), 1.0);
    // A first sighting that outlived the closing would let a single later sighting open the card
    // at once, as far more than 0.75 s would lie between the two.
    EXPECT_FALSE(home->firstFaceDetected);
    EXPECT_FALSE(home->lastFaceDetected);
    EXPECT_FALSE(home->bottomCardContainer()->currentCard);

    home->faceDetected(true);  // first sighting
    advance(0.75);
    home->faceDetected(true);  // exactly 0.75 s later: not yet
    EXPECT_EQ(home->state(), HomeState::cardClosed);
    // The first sighting is now 0.76 s old. The comparison is strict, so 0.75 s left the card
    // closed and this next report opens it.
    advance(0.01);
    home->faceDetected(true);
    // The opening begins within the call itself; the card reaches its final state during the next
    // half second.
    EXPECT_EQ(home->state(), HomeState::cardChangingOrTemplateSelectionCardShowing);
    advance(0.5);
    EXPECT_EQ(home->state(), HomeState::mediaSelectionCardShowing);
    EXPECT_FALSE(home->tapShouldBegin());  // taps only while the card is closed

    // Closing cleared both face times, so the next guest again needs 0.75 s.
    closeToAttractScreen();
    home->faceDetected(true);
    // Only 0.5 s between the two sightings, so the card has to stay closed, and the tap below is
    // what opens it.
    advance(0.5);
    home->faceDetected(true);
    EXPECT_EQ(home->state(), HomeState::cardClosed);
    EXPECT_TRUE(home->tapShouldBegin());
    EXPECT_TRUE(home->tapReceivesTouch(home->attractScreenView));
    // The settings are copied, changed and stored back whole. The 60 s time-out gives the root an
    // idle timer to start.
    DeviceSettings withTimeout = *Current::deviceSettings();
    withTimeout.guestTimeoutDelay = 60;
    Current::setDeviceSettings(withTimeout);
    root.restartIdleTimer();
    // Without a running timer here, the check after the tap that the timer is gone would pass for
    // no reason.
    ASSERT_TRUE(root.timer);
    home->tapped();
    advance(0.5);
    EXPECT_EQ(home->state(), HomeState::mediaSelectionCardShowing);
    // One report for each opening: the appearance, the held face and the tap.
    EXPECT_EQ(rec->states.count("experienceSelection"), 3);
    EXPECT_FALSE(root.timer);
}

// Each row builds its own screen, makes it idle for a given time and reports one frame without a
// face. The delay is compared strictly: 30 s idle against a delay of 30 s keeps the card, 31 s
// closes it.
TEST_F(HomeTest, TheCardClosesOnlyAfterTheAttractDelayWhenNothingIsPresented) {
    struct Case {
        const char* name;
        // None means the event sets no attract delay, and then even 1000 s of idling leaves the
        // card open.
        std::optional<double> delay;
        std::optional<QString> galleryId;
        // Puts a forcing flag into the cached gallery. The event's 30 s then no longer count: 100
        // s idle is well past 30 but short of 120, so the card stays, while 121 s closes it.
        bool forcedByGallery;
        // Seconds since the last face and the last touch, as handed to idleFor().
        double idle;
        bool presentSomething;
        bool closes;
    } cases[] = {
        {"idle exactly the delay", 30.0, "g1", false, 30, false, false},
        {"idle past the delay", 30.0, "g1", false, 31, false, true},
        {"a presented screen keeps it", 30.0, "g1", false, 31, true, false},
        {"forced attract: 120 s, not yet", 30.0, "g1", true, 100, false, false},
        {"forced attract: 120 s, past", 30.0, "g1", true, 121, false, true},
        {"no gallery id: the event's delay", 30.0, std::nullopt, false, 31, false, true},
        {"no delay: never", std::nullopt, "g1", false, 1000, false, false},
        {"the camera role never closes", 30.0, "g1", false, 31, false, false},
    };
    // Gallery and event are cached before show(), so the new screen meets the row's values from
    // its start.
    for (const Case& c : cases) {
        Gallery gallery;
        gallery.id = "g1";
        if (c.forcedByGallery) gallery.privilegeFlags = {"forced-attract-x"};
        Gallery::setCache({{"g1", gallery}});
        setEvent([&](Event& e) {
            e.settings._attractScreenDelay = c.delay;
            e.galleryId = c.galleryId;
        });
        show();
        ASSERT_EQ(home->state(), HomeState::mediaSelectionCardShowing) << c.name;
        // An empty controller is enough, as the row is about something being presented and not
        // about what it shows.
        if (c.presentSomething) home->present(new platform::ui::ViewController, false);
        // Filled only for the camera-role row and destroyed at the end of the loop's pass, so no
        // other row runs with this shell.
        std::unique_ptr<RootViewController> shell;
        // The row is recognised by its text. Renaming it without changing this line would drop the
        // camera role, and the card would be expected to stay open with nothing to hold it.
        if (QString(c.name).contains("camera role")) {
            shell = std::make_unique<RootViewController>();
            shell->appRole = AppRole::camera;
        }
        // Set after show(), so that times written while the screen appears are overwritten by the
        // row's idle time.
        idleFor(c.idle);
        const auto lastFace = home->lastFaceDetected;
        // The idle time is judged when a frame is reported, here one without a face. The half
        // second after it lets the card finish closing.
        home->faceDetected(false);
        advance(0.5);
        EXPECT_EQ(home->state() == HomeState::cardClosed, c.closes) << c.name;
        // Without a delay, the report of no face still renews the last-face time. The old value
        // was read after idleFor(), so a difference can only come from the report.
        if (!c.delay) {
            EXPECT_NE(home->lastFaceDetected, lastFace) << c.name;  // counted as a wake
        }
        // Hiding comes before deleting, so the screen goes out of view while it still exists. The
        // next show() then builds a new one for the next row.
        home->view()->hide();
        delete home.data();
    }
}

// With a single template there is nothing to pick, and with live view behind the home screen no
// shutter button is needed, so choosing the type leads through the session start to the capture
// without another touch.
TEST_F(HomeTest, OneTypeOneTemplateAndALiveBackgroundGoStraightToTheCaptureScreen) {
    show();
    home->captureTypeSelected(CaptureType::photo, true);
    // The session start finishes later than the call that chose the type, so the test polls for
    // the capture state.
    ASSERT_TRUE(waitForCondition([&] {
        advance(0.05);
        return captures() == 1;
    }));
    EXPECT_EQ(rec->states.last(), "shutterButtonPressed");
    ASSERT_TRUE(Current::guestSession());
    EXPECT_EQ(Current::guestSession()->sessionTemplate->id, std::optional<QString>("t1"));
    EXPECT_FALSE(home->shutterButton);
    // Stays set once the capture has begun; going back or a failed start clears it, as the tests
    // below check.
    EXPECT_TRUE(home->didSelectTemplate);
}

// Three ways lead out of the shutter state, and each leaves the session differently: the time-out
// keeps it open, Back ends it, and the shutter carries it into the capture.
TEST_F(HomeTest, ShutterModeWithBackTimeOutAndShutter) {
    // A branding background without live view: the shutter button is shown.
    AttractScreen branding;
    branding.id = "bg";
    branding.modifiedDate = QDateTime::fromSecsSinceEpoch(1000);
    ColorLayer c;
    c.color = Color(QColor(Qt::blue));
    // A single colour layer and no live-view layer: this is what makes the home screen ask for the
    // shutter.
    branding._layers = {c};
    AttractScreen::setCache({{"bg", branding}});
    setEvent([](Event& e) {
        e.captureBranding = EventCaptureBranding();
        e.captureBranding->homeScreenBackgroundAttractScreenId = "bg";
        // Boomerang is offered as well because the last part of the test chooses it.
        e.settings._captureTypes = {CaptureType::photo, CaptureType::boomerang};
    });
    show();
    home->captureTypeSelected(CaptureType::photo, true);
    ASSERT_TRUE(waitState(HomeState::showingButton));
    ASSERT_TRUE(home->shutterButton);
    EXPECT_EQ(home->shutterButton->accessibleName(), "Shutter");
    EXPECT_EQ(rec->states.last(), "shutterScreenPhoto");
    const QList<QLabel*> labels = home->view()->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "Ready? Touch to start!"; }));
    ASSERT_TRUE(home->backButton);
    // The shared pointer keeps the session alive, so its state can still be read after the screen
    // has moved on.
    std::shared_ptr<GuestSession> session = Current::guestSession();
    ASSERT_TRUE(session);

    // The time-out reopens the card without ending the session.
    advance(119);
    EXPECT_EQ(home->state(), HomeState::showingButton);
    // 119 + 1.5 s make 120.5 s, just past the time-out, while 119 s were not enough. The further
    // half second belongs to the card's opening.
    advance(1.5);
    advance(0.5);
    EXPECT_EQ(home->state(), HomeState::mediaSelectionCardShowing);
    EXPECT_NE(session->currentState(), GuestSession::State::done);
    // The next guest must not inherit answers, even though the session itself has not ended.
    EXPECT_FALSE(home->dataCollectionResponse);

    // Back ends the session and reopens the card.
    home->captureTypeSelected(CaptureType::photo, true);
    ASSERT_TRUE(waitState(HomeState::showingButton));
    // Read again, since this second choice need not have kept the session object of the first
    // round.
    session = Current::guestSession();
    home->backTapped();
    advance(0.5);
    EXPECT_EQ(home->state(), HomeState::mediaSelectionCardShowing);
    EXPECT_EQ(session->currentState(), GuestSession::State::done);
    // Back withdraws the pick, so the screen is ready for another choice.
    EXPECT_FALSE(home->didSelectTemplate);

    // The shutter (or the capture key) starts the capture once.
    home->captureTypeSelected(CaptureType::boomerang, false);
    ASSERT_TRUE(waitState(HomeState::showingButton));
    EXPECT_EQ(rec->states.last(), "shutterScreenBoomerang");
    // The mark is set right before the key press, so the count at the end covers these two presses
    // alone.
    const qint64 mark = recordtest::startLogCapture();
    platform::NotificationCenter::defaultCenter().post(platform::ui::captureKeyPressedNotification);
    // The key press is handled from the event loop, so nothing has happened until the queued work
    // has run.
    QCoreApplication::processEvents();
    EXPECT_EQ(captures(), 1);
    EXPECT_EQ(rec->states.last(), "shutterButtonPressed");
    EXPECT_FALSE(home->shutterButton->isEnabled());
    // The second press arrives while the button is already disabled and must do nothing.
    platform::NotificationCenter::defaultCenter().post(platform::ui::captureKeyPressedNotification);
    QCoreApplication::processEvents();
    // captures() would read 1 even after two starts, so the log line is what proves the single
    // trigger.
    EXPECT_EQ(recordtest::logSince(mark).count("GuestExperienceHomeVC: triggered via volume button"), 1);
}

// The start fails only after the choice has been made, so the alert appears some time later and
// the test polls for it. With no close button on the alert, its own button is the way back to the
// card.
TEST_F(HomeTest, AFailedSessionStartShowsTheTryAgainAlertWhoseOKReopensTheCard) {
    show();
    Current::setUserAccount(QVariantMap{{"uid", "u1"}});  // no tenant: the start fails
    home->captureTypeSelected(CaptureType::photo, true);
    ASSERT_TRUE(waitForCondition([&] {
        advance(0.05);
        return home->presentedViewController() != nullptr;
    }));
    auto* alert = qobject_cast<ModalAlert*>(home->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->titleString, "Uh oh");
    EXPECT_FALSE(alert->hasCloseButton);
    // A failed start withdraws the pick just as Back does.
    EXPECT_FALSE(home->didSelectTemplate);
    // Checked first because first() on an empty list is not allowed.
    ASSERT_FALSE(alert->builtButtons().isEmpty());
    alert->builtButtons().first()->click();
    advance(0.5);
    EXPECT_EQ(home->state(), HomeState::mediaSelectionCardShowing);
}

// The form stands between the choice and the session. The first part answers it and checks that
// the answers reach the session; the second part lets the age of the take-more data decide whether
// the form returns.
TEST_F(HomeTest, DataCollectionComesBeforeCaptureUnlessATakeMoreUnderAMinuteCarriesAnswers) {
    setEvent([](Event& e) {
        e.dataCollectionEnabled = true;
        e.dataCollection = DataCollection();
    });
    // Nothing presented gives a null pointer, the cast of null is null again, and so the result is
    // simply false.
    auto formShown = [&] { return qobject_cast<GuestExperienceDataCollectionViewController*>(home->presentedViewController()) != nullptr; };
    show();
    home->captureTypeSelected(CaptureType::photo, true);
    // The form is up as soon as the choice returns, so no clock step or polling is needed here or
    // in the loop below.
    ASSERT_TRUE(formShown());
    EXPECT_EQ(captures(), 0);
    DataCollectionResponse answers;
    answers.createdDate = "2026-12-14T09:00:00Z";
    // The test takes the form away itself and then reports the answers directly, without filling
    // in any field.
    home->presentedViewController()->dismiss(false);
    home->dataCollectionCompleted(answers);  // as the form reports its answers
    // The same event without a form goes straight to the capture. After the form the guest has to
    // touch the shutter first.
    ASSERT_TRUE(waitState(HomeState::showingButton));  // answers given: the shutter button is shown
    std::shared_ptr<GuestSession> session = Current::guestSession();
    ASSERT_TRUE(session && session->dataCollectionResponse);
    EXPECT_EQ(session->dataCollectionResponse->createdDate, answers.createdDate);

    // The guest takes more: within 60 s the answers are carried over.
    session->takeMoreData = TakeMoreData::make(session);
    ASSERT_TRUE(session->takeMoreData);
    // The two ages lie on either side of the minute: at 59 s the answers still count and no form
    // appears, at 61 s it is shown again.
    for (const auto& [age, shown] : {std::pair{59.0, false}, std::pair{61.0, true}}) {
        // Only the date is moved back. The take-more data belongs to the session, which outlives
        // the home screen deleted below.
        session->takeMoreData->createdDate = now().addMSecs(qint64(-age * 1000));
        home->view()->hide();
        delete home.data();
        show();
        home->captureTypeSelected(CaptureType::photo, true);
        EXPECT_EQ(formShown(), shown) << age;
    }
}

// Three screens follow each other: a photo needs no video writer, the boomerang starts the
// warm-up, and the GIF on a third screen must find it done. The flag therefore has to outlive the
// single screen.
TEST_F(HomeTest, TheVideoWriterIsWarmedUpOnceForTheFirstMovingCapture) {
    show();
    const qint64 mark = recordtest::startLogCapture();
    home->captureTypeSelected(CaptureType::photo, true);
    // The flag belongs to the process and not to a screen, so this holds only if nothing has set
    // it earlier.
    EXPECT_FALSE(Home::videoWriterWarmedUp());
    ASSERT_TRUE(waitForCondition([&] {
        advance(0.05);
        return captures() == 1;
    }));
    home->view()->hide();
    delete home.data();
    show();
    home->captureTypeSelected(CaptureType::boomerang, true);
    // Already set when the warm-up begins, which keeps a second choice from starting another one
    // while the first still runs.
    EXPECT_TRUE(Home::videoWriterWarmedUp());
    // The flag says nothing about the end of the warm-up, so the wait looks for the log line, with
    // a limit of its own.
    ASSERT_TRUE(waitForCondition([&] {
        advance(0.05);
        return recordtest::logSince(mark).contains("video writer warmup finish, time taken = ");
    }, 60000));
    home->view()->hide();
    delete home.data();
    show();
    home->captureTypeSelected(CaptureType::gif, true);
    QCoreApplication::processEvents();
    // The mark was set before the first choice, so the count spans all three screens.
    EXPECT_EQ(recordtest::logSince(mark).count("video writer warmup start"), 1);
}

// A reshoot needs a running session, from which the screen takes its capture type. Only the photo
// names a number of shots; the boomerang has the usual invitation.
TEST_F(HomeTest, ReshootShowsItsTexts) {
    struct Case {
        CaptureType type;
        const char* message;
    } cases[] = {{CaptureType::photo, "You're reshooting 1 photo"}, {CaptureType::boomerang, "Ready? Touch to start!"}};
    for (const Case& c : cases) {
        setEvent([&](Event& e) {
            e.settings._captureTypes = {c.type};
            e.colors = QStringList{"#C02080"};
        });
        // Set before show(), because the screen looks for the session while it starts.
        Current::setGuestSession(GuestSession::make(std::nullopt, std::nullopt, "tenant", "g1", "ev1", c.type,
                                                    templateWithOneArea("t1"), false, std::nullopt));
        show(HomeState::reshoot);
        // Reshoot is only the state to start from; when show() returns, the screen is already
        // waiting for the shutter.
        EXPECT_EQ(home->state(), HomeState::showingButton);
        const QList<QLabel*> labels = home->view()->findChildren<QLabel*>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == c.message; }));
        ASSERT_TRUE(home->backButton);
        EXPECT_EQ(static_cast<QPushButton*>(home->backButton.data())->text(), "Start over");
        // The arrow in the first brand colour, as the title.
        const icontint::Ink ink = icontint::inkOf(static_cast<QPushButton*>(home->backButton.data())->icon(), QColor("#C02080"));
        // An empty icon would pass the next check with 0 equal to 0, so a minimum of inked pixels
        // is asked for first.
        EXPECT_GT(ink.inked, 20);
        EXPECT_EQ(ink.inColour, ink.inked);
        home->view()->hide();
        delete home.data();
    }
}

// Here the picture exists before the guest has chosen anything. The screen finds it on appearing,
// completes the session and moves to the preview without passing through the capture state.
TEST_F(HomeTest, ACaptureFromTheCamerasOwnShutterGoesToThePreviewWithItsTemplate) {
    // The session is made without a template, so the one found at the end must have been filled in
    // by the home screen.
    auto session = GuestSession::make(std::nullopt, std::nullopt, "tenant", "g1", "ev1", CaptureType::photo, std::nullopt,
                                      true, std::nullopt);
    // A session ready for media that already holds a preview is how such a capture looks to the
    // home screen.
    session->state = GuestSession::State::readyForMedia;
    QImage shot(40, 30, QImage::Format_RGB32);
    shot.fill(Qt::red);
    session->previews.append({shot, std::nullopt});
    Current::setGuestSession(session);
    // The capture is detected while the screen appears, so the mark has to come before show().
    const qint64 mark = recordtest::startLogCapture();
    show();
    ASSERT_TRUE(waitForCondition([&] {
        advance(0.05);
        return root.state.kind() == GuestExperienceRootViewController::GuestState::Kind::preview;
    }));
    EXPECT_TRUE(recordtest::logSince(mark).contains("detected camera-driven / tethered capture, type=Photos"));
    EXPECT_TRUE(home->previewView);
    EXPECT_EQ(session->sessionTemplate->id, std::optional<QString>("t1"));  // its one template with one media area
    // The type came from the session and not from a tap.
    EXPECT_FALSE(Home::lastChoiceWasByGuest());
    EXPECT_EQ(captures(), 0);
}

// The check is tied to the event id it was last shown for. A second screen for the same event must
// find that id recorded and stay quiet.
TEST_F(HomeTest, ThePrelaunchCheckIsPresentedWhenTheEventChangesAndItsCloseWakesUnforced) {
    EventRehydrationViewController::installSeams();
    // With no id recorded, the first screen takes its event for a changed one.
    Current::setRehydrationPromptedEventId(std::nullopt);
    auto checkShown = [&] {
        return home->presentedViewController() &&
               home->presentedViewController()->typeName() == QStringLiteral("EventRehydrationViewController");
    };
    show();
    EXPECT_TRUE(checkShown());
    home->presentedViewController()->dismiss(false);
    advance(0.1);
    home->view()->hide();
    delete home.data();
    show();  // the same event: not again
    EXPECT_FALSE(checkShown());
    // Closing the check wakes the screen without forcing it.
    closeToAttractScreen();
    // Called without arguments, it counts as one sighting and no more: the first-face time is set,
    // but the card would need another sighting more than 0.75 s later.
    home->closeCard();
    EXPECT_EQ(home->state(), HomeState::cardClosed);  // a first sighting only
    EXPECT_TRUE(home->firstFaceDetected);
}

// The template card is opened twice, once to be closed and once to be used. Only the pick may
// start a session.
TEST_F(HomeTest, TwoTemplatesShowTheTemplateCardWhosePickStartsTheSessionAndWhoseBackReturns) {
    setEvent([](Event& e) { e.templateIds = {"t1", "t2"}; });
    show();
    home->captureTypeSelected(CaptureType::photo, true);
    advance(0.5);
    auto* card = dynamic_cast<GuestExperienceTemplateSelectionCard*>(home->bottomCardContainer()->currentCard.data());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->templatesCollectionViewDelegate->templates.size(), 2u);
    // The opening card and the finished template card share one state, so the type of the current
    // card was checked as well.
    EXPECT_EQ(home->state(), HomeState::cardChangingOrTemplateSelectionCardShowing);
    // Close: the media-selection card again.
    ASSERT_TRUE(card->closeButton);
    card->closeButton->button()->click();
    advance(0.5);
    EXPECT_EQ(home->state(), HomeState::mediaSelectionCardShowing);
    EXPECT_TRUE(qobject_cast<GuestExperienceMediaSelectionViewController*>(home->bottomCardContainer()->currentCard));
    // A tap on the second thumbnail starts the session with that template.
    home->captureTypeSelected(CaptureType::photo, true);
    advance(0.5);
    // Fetched again, since the card container has shown other cards meanwhile and the earlier
    // pointer must not be used.
    card = dynamic_cast<GuestExperienceTemplateSelectionCard*>(home->bottomCardContainer()->currentCard.data());
    ASSERT_TRUE(card);
    ASSERT_TRUE(card->collectionView);
    // Section 0, item 1: the second thumbnail, which stands for t2.
    QWidget* second = card->collectionView->cellForItem(IndexPath{0, 1});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->objectName(), "Template1");
    // The cell's geometry is relative to its parent, and the point is used as a position in the
    // viewport, where the events are sent.
    const QPointF at = second->geometry().center();
    const QPointF global = card->collectionView->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // On release no button is held any more, so the set of pressed buttons is empty, while the
    // first button argument still names the one that was let go.
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(card->collectionView->viewport(), &press);
    QCoreApplication::sendEvent(card->collectionView->viewport(), &release);
    ASSERT_TRUE(waitState(HomeState::showingButton));
    ASSERT_TRUE(Current::guestSession());
    EXPECT_EQ(Current::guestSession()->sessionTemplate->id, std::optional<QString>("t2"));
}

// The two attract screens differ only in a live-view layer. Without it both cameras stop while the
// attract screen shows and start again on the tap; with it neither receives a stop or a new start.
TEST_F(HomeTest, AnAttractScreenWithoutLiveViewStopsBothCamerasUntilTheNextWake) {
    AttractScreen still;
    still.id = "still";
    ColorLayer c;
    c.color = Color(QColor(Qt::darkBlue));
    still._layers = {c};
    // Copied before the extra layer is added, so the first screen keeps its single colour layer.
    AttractScreen live = still;
    live.id = "live";
    live._layers.push_back(LiveviewLayer());
    AttractScreen::setCache({{"still", still}, {"live", live}});
    QStringList dslr;
    auto& seams = CurrentEventSeams::shared();
    // These hooks replace the second camera. It claims to be present, and its starts and stops are
    // written to the list instead of being carried out.
    seams.tarnwellHasCamera = [] { return true; };
    seams.tarnwellStartLiveView = [&](std::optional<bool> hfr) {
        EXPECT_FALSE(hfr);
        dslr << "start";
    };
    seams.tarnwellEndLiveViewStream = [&] { dslr << "stop"; };
    auto running = [] {
        const auto camera = Current::camera();
        return camera && camera->session() && camera->session()->isRunning();
    };
    for (const char* id : {"still", "live"}) {
        dslr.clear();
        setEvent([&](Event& e) { e._attractScreenId = QString(id); });
        show();
        ASSERT_TRUE(waitForCondition([&] {
            advance(0.05);
            return running();
        })) << id;
        // Clears the start that came with show(), so the counts below cover only the closing and
        // the tap.
        dslr.clear();
        closeToAttractScreen();
        const bool stops = QString(id) == "still";
        EXPECT_EQ(dslr.count("stop"), stops ? 1 : 0) << id;
        if (stops) {
            // The second camera's stop is recorded during the closing, but the app's own session
            // may take longer to stop, so it is polled for.
            EXPECT_TRUE(waitForCondition([&] {
                advance(0.05);
                return !running();
            })) << id;
        }
        home->tapped();
        // Counted right after the tap, so the start has to be asked for within that call.
        EXPECT_EQ(dslr.count("start"), stops ? 1 : 0) << id;
        EXPECT_TRUE(waitForCondition([&] {
            advance(0.05);
            return running();
        })) << id;
        home->view()->hide();
        delete home.data();
    }
}

// The rebuild waits a second after the rotation notice: 0.9 s still show the old view, 1.1 s the
// new one.
TEST_F(HomeTest, ARotationRebuildsTheAttractScreenASecondLaterAtItsAlpha) {
    show();
    closeToAttractScreen();
    // Turns null by itself if the old view is deleted, which the checks below allow for.
    QPointer<AttractScreenView> old = home->attractScreenView;
    ASSERT_TRUE(old);
    EXPECT_DOUBLE_EQ(platform::ui::alpha(old), 1.0);
    platform::NotificationCenter::defaultCenter().post(DeviceOrientation::didChangeNotification);
    QCoreApplication::processEvents();  // heard on the main queue
    advance(0.9);
    EXPECT_EQ(home->attractScreenView, old);
    advance(0.2);
    ASSERT_TRUE(home->attractScreenView);
    EXPECT_NE(home->attractScreenView.data(), old.data());  // replaced; the old one goes
    EXPECT_TRUE(!old || !old->isVisible());
    // The new view takes over the old one's alpha; otherwise a rotation would make a visible
    // attract screen vanish.
    EXPECT_DOUBLE_EQ(platform::ui::alpha(home->attractScreenView), 1.0);
}
