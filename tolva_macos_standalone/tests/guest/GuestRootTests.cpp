// The guest root: its state machine (debounce, force, the camera role),
// the idle timer under the test clock, the end of a session (also one the
// camera made), the way to the preview and the camera-driven overlay; and
// the right-side buttons of the guest action screens.
#include "GuestRootTestSupport.h"
#include "services/MyApplication.h"
#include "widgets/StyleHelpers.h"
#include "shell/RootViewController.h"
#include "guest/GuestExperienceRootViewController.h"
#include "guest/GuestExperienceVivrelViewController.h"
#include "guest/GuestRightSideButtons.h"
#include "guestsession/GuestSession.h"
#include "imaging/LocalAssetSeam.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "widgets/RoundedButton.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolva;
using guestroottest::finishClockWork;
using modeltest::advance;
using modeltest::drainMain;
using modeltest::LogTail;
using platform::ui::ScreenMetrics;
using Root = GuestExperienceRootViewController;
using State = Root::GuestState;
using CT = EventSettings::CaptureType;

namespace {

// Drives the guest root through setState, done, notifications and time, and checks which screen is
// shown, which timer or overlay exists and whether the session ends. Fades, timeouts and polls run
// on a manual clock, so a test can stop in the middle of one, while sessions finish on worker
// threads and are waited for in real time. Table tests call TearDown and SetUp before each row to
// start from a fresh root. Old screens are deleted through the event loop, so deferred deletes are
// sent before counting children or checking that a pointer has turned null.
class GuestRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment comes first, because the defaults, the clock and the cache used below
        // belong to the state that it sets up.
        env.emplace();
        // Several tests count log lines, and those are written only while logging is switched on.
        platform::Defaults::standard().setValue(QString::fromLatin1(loggingEnabledKey), true);
        ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
        Event e;
        e.id = eventId;
        e.name = "Gala";
        e.tenantId = "tenant";
        e.galleryId = "gallery";
        Event::cache()[eventId] = e;
        Current::setEventId(eventId);
        // Touch and face both start at the test clock's present time. Values left over from an
        // earlier test would make the guest look idle, or active, for the wrong span.
        MyApplication::shared().lastTouch = platform::Clock::shared().currentDate();
        MyApplication::shared().lastFace = MyApplication::shared().lastTouch;
    }
    // Table tests also call this themselves, so it must leave everything in a state that SetUp can
    // build on again. Screens go first, then the work they queued, then the shared state, and the
    // environment last.
    void TearDown() override {
        delete window;
        // Cleared so that a second call without a window in between deletes null.
        window = nullptr;
        drainMain();
        // Objects released with deleteLater are destroyed here, before the clock work is run and
        // the session and cache that they may read are cleared.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        finishClockWork();
        if (appRoot) delete appRoot;
        Current::setGuestSession(nullptr);
        Event::cache().clear();
        ScreenMetrics::overrideIdiom(std::nullopt);
        platform::Defaults::standard().setValue(QString::fromLatin1(loggingEnabledKey), false);
        env.reset();
    }

    // The guest root shown in a window of its own, its first screen in place
    // (and faded in, when `settled`).
    Root* show(bool settled = true) {
        // Besides building the window, this puts the default screen makers back, so a maker
        // replaced by one test does not reach the next. A test that wants its own maker has to set
        // it after calling show.
        window = new platform::ui::Window;
        window->resize(1024, 768);
        root = new Root;
        // Plainly titled screens stand for the guest screens here.
        Root::screenMakers() = Root::defaultScreenMakers();
        window->setRootViewController(root);
        window->show();
        // Without settling, the first fade is still running when the caller goes on, and an
        // unforced request would be ignored.
        if (settled) settle();
        return root;
    }
    // Long enough for one fade, in steps small enough for work that is scheduled by other clock
    // work to run as well.
    void settle() { advance(0.3, 0.05); }
    // Gives an empty string when there is no current screen, so a comparison fails with a readable
    // message and not a crash.
    std::string shown() const { return root->current ? root->current->typeName().toStdString() : std::string(); }
    void setTimeout(std::optional<double> seconds, std::optional<bool> wifi = std::nullopt) {
        // Replaces the whole settings object. A value that is not passed becomes unset and does
        // not keep what an earlier call gave it.
        DeviceSettings s;
        s.guestTimeoutDelay = seconds;
        s.searchWifiForCameras = wifi;
        Current::setDeviceSettings(s);
    }
    // Made current at once, because the root finds its session through Current and not through a
    // parameter. The caller's pointer lets a test watch the session after the root has let go of
    // it.
    std::shared_ptr<GuestSession> startSession(CT type, bool byCamera = false) {
        auto session = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", eventId, type, std::nullopt,
                                          byCamera, std::nullopt);
        Current::setGuestSession(session);
        return session;
    }
    // The application root screen, for its role.
    void useRole(AppRole role) {
        // This screen is never shown. It exists to carry the role, and TearDown deletes it if it
        // is still there.
        appRoot = new RootViewController;
        appRoot->appRole = role;
    }

    const QString eventId = "event-1";
    std::optional<testsupport::TestEnvironment> env;
    platform::ui::Window* window = nullptr;
    // Owned by the window, so it turns null when TearDown deletes that.
    QPointer<Root> root;
    QPointer<RootViewController> appRoot;
};

}  // namespace

TEST_F(GuestRootTest, StateSequencesWithDebounceAndForce) {
    struct Step {
        State state;
        bool force;
        bool settleAfter;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::string screen;
        QString state;
        // How many requests are to be dropped because a fade was running. A refusal for another
        // reason does not count here.
        int debounced;
    };
    // In the second row the preview request comes during the fade to capture, so it is dropped and
    // counted once. Forced, it goes through and nothing is counted. The last row stays on capture
    // because the actions need a session, and that refusal is not a debounce.
    const std::vector<Row> rows{
        {"first screen", {}, "GuestExperienceHomeViewController", ".start(cardClosed)", 0},
        {"two quick requests", {{State::capture(), false, false}, {State::preview(), false, true}},
         "GuestExperienceCaptureViewController", ".capture", 1},
        {"second forced", {{State::capture(), false, false}, {State::preview(), true, true}},
         "GuestExperiencePreviewViewController", ".preview", 0},
        {"after the fade", {{State::capture(), false, true}, {State::vivrel(), false, true}},
         "GuestExperienceVivrelViewController", ".vivrel", 0},
        {"home state", {{State::start(GuestHomeState::reshoot), false, true}}, "GuestExperienceHomeViewController",
         ".start(reshoot)", 0},
        {"actions without session", {{State::capture(), false, true}, {State::actions({}), false, true}},
         "GuestExperienceCaptureViewController", ".capture", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The framework has already run SetUp once, so each row first clears that, or the row
        // before it. The last row is cleared by the framework.
        TearDown();
        SetUp();
        // Opened after SetUp, so that it counts only what this row logs.
        LogTail log;
        show();
        for (const Step& step : row.steps) {
            root->setState(step.state, step.force);
            // Steps without settling follow one another with no clock time between them, which
            // puts the next request inside the fade.
            if (step.settleAfter) settle();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(shown(), row.screen);
        EXPECT_EQ(root->state.debugDescription(), row.state);
        // A flag left set would make the root ignore every later unforced request.
        EXPECT_FALSE(root->isLoadingNext);
        // Each completion removed its own old screen: one child remains.
        EXPECT_EQ(root->childViewControllers().size(), 1);
        EXPECT_EQ(log.count("isLoadingNext DEBOUNCE - ignoring state="), row.debounced);
    }
}

// The background picture, decoded once the first screen has faded in, shows
// behind the actions; asked for before that, it is decoded there and then.
TEST_F(GuestRootTest, TheBackgroundShowsBehindTheActionsAlsoWhenAskedBeforeTheFirstFadeEnds) {
    for (const bool beforeTheFadeEnds : {false, true}) {
        SCOPED_TRACE(beforeTheFadeEnds ? "asked during the first fade" : "asked after it");
        TearDown();
        SetUp();
        // In the second pass the first fade has not run, so the picture has not been decoded yet
        // when the actions ask for it.
        show(!beforeTheFadeEnds);
        // The actions are refused without a session, so one has to exist before the request.
        startSession(CT::photo);
        // Forced, since in the second pass the first fade is still running and would swallow an
        // ordinary request.
        root->setState(State::actions({}), true);
        settle();
        EXPECT_EQ(root->state.debugDescription(), ".actions");
        auto* background = root->view()->findChild<QLabel*>(QStringLiteral("guestRootBackground"));
        ASSERT_NE(background, nullptr);
        EXPECT_FALSE(background->pixmap().isNull());
        // The displayed alpha is read after settling, so a background that was found but left
        // faded out would fail here.
        EXPECT_DOUBLE_EQ(platform::ui::displayedAlpha(background), 1.0);
    }
}

TEST_F(GuestRootTest, ForcedRequestDuringAFadeReplacesTheScreenFadingIn) {
    show();
    root->setState(State::capture(), false);
    // A third of the time that settle allows, so the capture screen is still fading in when the
    // forced request comes.
    advance(0.1, 0.05);
    QPointer<platform::ui::ViewController> capture = root->current;
    root->setState(State::preview(), true);
    // The new screen is current at once, while the fades are still running.
    EXPECT_EQ(shown(), "GuestExperiencePreviewViewController");
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The half-faded screen must be deleted too. The fade it was part of was cut short, and its
    // completion must not remove the new screen by mistake.
    EXPECT_FALSE(capture);
    EXPECT_EQ(root->childViewControllers().size(), 1);
    EXPECT_DOUBLE_EQ(platform::ui::displayedAlpha(root->current->view()), 1.0);
    // Same state again: a new screen of the same kind.
    QPointer<platform::ui::ViewController> preview = root->current;
    root->setState(State::preview(), false);
    settle();
    // Asking for the state that is already shown is not skipped. The type stays the same but the
    // object is a new one.
    EXPECT_NE(root->current, preview);
    EXPECT_EQ(shown(), "GuestExperiencePreviewViewController");
}

TEST_F(GuestRootTest, CameraRoleEndsTheSessionInsteadOfActionsAndPreview) {
    struct Row {
        const char* name;
        State state;
        std::optional<CT> session;
        std::string screen;
        bool ends;
    };
    // An AI photo still needs its preview, so that session is the exception and goes on. Without a
    // session there is nothing to end, but the preview gives way to the home screen all the same.
    const std::vector<Row> rows{
        {"actions", State::actions({.canShowActions = true}), CT::photo, "GuestExperienceHomeViewController", true},
        {"preview of a photo", State::preview(), CT::photo, "GuestExperienceHomeViewController", true},
        {"preview of an AI photo", State::preview(), CT::aiPhoto, "GuestExperiencePreviewViewController", false},
        {"preview without session", State::preview(), std::nullopt, "GuestExperienceHomeViewController", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        useRole(AppRole::camera);
        // The timer is armed only when a timeout is set, and the timer check below depends on it.
        setTimeout(60);
        show();
        std::shared_ptr<GuestSession> session = row.session ? startSession(*row.session) : nullptr;
        root->setState(row.state, false);
        settle();
        EXPECT_EQ(shown(), row.screen);
        EXPECT_TRUE(root->currentIsHome() == (row.screen == "GuestExperienceHomeViewController"));
        // The idle timer runs for actions and preview whatever is shown.
        EXPECT_TRUE(root->timer);
        if (session) {
            // Finishing involves the main queue and a worker, so the queue is drained inside the
            // wait. For the session that must go on, the full 5 seconds pass before the result is
            // accepted as false.
            const bool finished = testsupport::spinUntil([&] {
                drainMain();
                return session->currentState() == GuestSession::State::done;
            }, 5000);
            EXPECT_EQ(finished, row.ends);
        }
    }
}

TEST_F(GuestRootTest, IdleTimerRunsForActionsAndPreviewOnly) {
    setTimeout(60);
    show();
    // The home screen is the place an idle guest is sent to, so nothing needs timing there.
    EXPECT_FALSE(root->timer);
    startSession(CT::photo);
    // Capture comes first and the home state last, so leaving one untimed screen for another is
    // covered too.
    for (const State& state : {State::capture(), State::vivrel(), State::start(GuestHomeState::cardClosed)}) {
        root->setState(state, false);
        settle();
        EXPECT_FALSE(root->timer) << state.debugDescription().toStdString();
    }
    // The two timed states follow each other, so the change from one to the other must leave a
    // timer running.
    for (const State& state : {State::preview(), State::actions({.canShowActions = true})}) {
        root->setState(state, false);
        settle();
        EXPECT_TRUE(root->timer) << state.debugDescription().toStdString();
    }
    // Without a guest timeout no timer runs at all.
    setTimeout(std::nullopt);
    // The preview is asked for again because the new setting is read when a state is entered, and
    // the timer from before must be gone afterwards.
    root->setState(State::preview(), false);
    settle();
    EXPECT_FALSE(root->timer);
    // Restarting directly must respect the missing timeout as well and not arm a timer with a
    // default.
    root->restartIdleTimer();
    EXPECT_FALSE(root->timer);
}

TEST_F(GuestRootTest, IdleGuestIsSentHomeOnceNoTouchOrFaceForTheTimeout) {
    setTimeout(60);
    show();
    auto session = startSession(CT::photo);
    // Only done clears this, so it shows below whether the session has been ended.
    session->takeMoreData = TakeMoreData(1, 0, {}, {}, 0);
    root->setState(State::preview(), false);
    settle();
    // A modal screen over the preview goes too, without animation.
    auto* modal = new platform::ui::ViewController;
    root->current->present(modal, false);
    QPointer<platform::ui::ViewController> modalRef(modal);
    // Touched 10 s in: at 60 s the guest has been idle 50 s, so the timer
    // is armed again for 60 - 50 + 3 = 13 s.
    advance(10, 0.5);
    MyApplication::shared().touched();
    // Counted from the preview request, 0.3 + 10 + 62.2 = 72.5 seconds have now passed, just short
    // of the 60 + 13 = 73 or so at which the rearmed timer is due. The next second crosses that
    // point.
    advance(50 - 0.3 + 13 - 0.5, 0.5);
    EXPECT_EQ(shown(), "GuestExperiencePreviewViewController");
    EXPECT_TRUE(session->takeMoreData);
    // Started only now, so the single line counted below is the real firing and not the earlier
    // rearming.
    LogTail log;
    advance(1.0, 0.1);
    settle();
    EXPECT_EQ(log.count("GuestExperienceRootVC: IDLE TIMER FIRED, calling done()"), 1);
    EXPECT_EQ(shown(), "GuestExperienceHomeViewController");
    EXPECT_FALSE(session->takeMoreData);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The modal belonged to the preview screen. Left in place, it would cover the home screen for
    // the next guest.
    EXPECT_FALSE(modalRef);
    EXPECT_TRUE(testsupport::spinUntil([&] {
        drainMain();
        return session->currentState() == GuestSession::State::done;
    }, 5000));
}

TEST_F(GuestRootTest, RecentFaceKeepsTheGuest) {
    setTimeout(30);
    show();
    startSession(CT::photo);
    root->setState(State::actions({.canShowActions = true}), false);
    settle();
    // Faces keep coming while nobody touches.
    for (int i = 0; i < 10; ++i) {
        // Ten rounds make 100 seconds without a touch, more than three times the timeout. Each
        // face is at most 10 seconds old when the next one comes, so the guest never counts as
        // idle.
        advance(10, 1);
        MyApplication::shared().lastFace = platform::Clock::shared().currentDate();
    }
    EXPECT_EQ(shown(), "GuestExperienceActionsViewController");
    // The timer must still be armed, so that the guest is sent home once the faces stop.
    EXPECT_TRUE(root->timer);
}

TEST_F(GuestRootTest, DoneWaitsForACameraCreatedSessionUnderASpinner) {
    struct Row {
        const char* name;
        std::optional<double> drainsAt;  // none: never finishes
        double stillWaitingAt;
        double homeBy;
    };
    // The times allow for polling. A session that finishes at 5 seconds must bring the home screen
    // by 7, and one that never does is given up between 24.5 and 27.
    const std::vector<Row> rows{{"finishes after 5 s", 5.0, 4.5, 7.0},
                                {"never finishes", std::nullopt, 24.5, 27.0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        show();
        auto session = startSession(CT::photo, true);
        // Work still in flight keeps the session from finishing.
        session->enterGroup("test");
        // The session has an open group from here on, so it cannot reach its done state until the
        // matching leaveGroup.
        root->setState(State::capture(), false);
        settle();
        // The session was made by the camera and still has work open, so this must put up the
        // overlay and wait instead of going home at once.
        root->done(false);
        drainMain();
        ASSERT_TRUE(root->doneOverlay());
        EXPECT_EQ(root->doneOverlay()->parentWidget(), root->view());
        // The overlay fills the root's whole view, so the guest cannot reach the screen underneath
        // while waiting.
        EXPECT_EQ(root->doneOverlay()->geometry(), root->view()->rect());
        bool left = false;
        // Each poll is scheduled when the one before ran: a step of the
        // test clock late each time.
        for (double t = 0.5; t <= row.homeBy + 1e-9; t += 0.5) {
            // Small steps keep each late poll close to its nominal time. One single step of half a
            // second would add much more delay per poll.
            advance(0.5, 0.05);
            // The group is left once only, at the first step that reaches the row's time. The
            // small margin guards against rounding in the sum of steps.
            if (row.drainsAt && !left && t >= *row.drainsAt - 1e-9) {
                session->leaveGroup("test");
                left = true;
                // The session finishes on a worker thread.
                ASSERT_TRUE(testsupport::spinUntil([&] { return session->currentState() == GuestSession::State::done; }));
            }
            // Checked at one moment shortly before the wait may end, which shows that the root did
            // not go home early.
            if (std::abs(t - row.stillWaitingAt) < 1e-6) {
                EXPECT_EQ(shown(), "GuestExperienceCaptureViewController");
            }
        }
        settle();
        EXPECT_EQ(shown(), "GuestExperienceHomeViewController");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(root->doneOverlay());
        // In the row that never finishes, the group is still open. Closing it lets the session
        // end, so no work is left over for the next test.
        if (!left) session->leaveGroup("test");
    }
}

TEST_F(GuestRootTest, DoneWithoutSessionOrForAnOrdinarySessionGoesHomeAtOnce) {
    show();
    root->setState(State::capture(), false);
    settle();
    // There is no session at this point, so there is nothing to wait for and no overlay is needed.
    root->done(false);
    settle();
    EXPECT_EQ(shown(), "GuestExperienceHomeViewController");
    // Not made by the camera, so done does not wait for it. The session finishes by itself while
    // the home screen is already up.
    auto session = startSession(CT::photo);
    root->setState(State::capture(), false);
    settle();
    // The actions screen's end, forced during a fade.
    root->setState(State::vivrel(), false);
    // An unforced end would be dropped here, as the fade to the AI portrait screen has only just
    // begun. The call goes through the interface that the actions screen uses.
    static_cast<GuestExperienceActionsRoot*>(root.data())->actionsScreenDone(true);
    settle();
    EXPECT_EQ(shown(), "GuestExperienceHomeViewController");
    EXPECT_FALSE(root->doneOverlay());
    EXPECT_TRUE(testsupport::spinUntil([&] {
        drainMain();
        return session->currentState() == GuestSession::State::done;
    }, 5000));
}

TEST_F(GuestRootTest, PreviewRequestIsForcedExceptForMovingCaptures) {
    struct Row {
        std::optional<CT> type;
        bool forced;
    };
    // Boomerang, slow motion and video are the three that are not forced. The row without a
    // session is forced like the stills.
    const std::vector<Row> rows{{std::nullopt, true}, {CT::photo, true},       {CT::gif, true},   {CT::aiPhoto, true},
                                {CT::boomerang, false}, {CT::slowmo, false}, {CT::video, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type ? rawValue(*row.type).toStdString() : "no session");
        TearDown();
        SetUp();
        show();
        if (row.type) startSession(*row.type);
        // Asked while a fade runs: only a forced request gets through.
        root->setState(State::capture(), false);
        // The fade to capture is still running, so the screen shown after settling tells whether
        // the request was forced.
        root->applyScenePrepareGifGoToPreview();
        settle();
        EXPECT_EQ(shown(), row.forced ? "GuestExperiencePreviewViewController" : "GuestExperienceCaptureViewController");
        // With no fade running, the same call must succeed for every type. This shows that the
        // earlier request was only dropped and that nothing blocks the preview for good.
        root->applyScenePrepareGifGoToPreview();
        settle();
        EXPECT_EQ(shown(), "GuestExperiencePreviewViewController");
    }
}

TEST_F(GuestRootTest, ForcedScenePictureIsMadeOffTheMainQueueAndReplacesTheLastPreviewThenThePreviewShows) {
    QTemporaryDir dir;
    const QString scenePath = dir.filePath("scene.png");
    QImage sceneImage(300, 200, QImage::Format_ARGB32);
    sceneImage.fill(Qt::darkGreen);
    ASSERT_TRUE(sceneImage.save(scenePath));
    // The scene's storage path is answered with the local file, so no download is needed. The
    // lookup is shared, and the last line of the test clears it again.
    LocalAssetSeam::setLocalUrlLookup([scenePath](const QString& storagePath) -> std::optional<QUrl> {
        if (storagePath == "scenes/one.png") return QUrl::fromLocalFile(scenePath);
        return std::nullopt;
    });
    const QVariantMap color{{"type", "color"}, {"color", QVariantMap{{"hex", "#FFFFFF"}}}, {"alpha", 1.0}};
    const QVariantMap media{{"type", "media"}, {"order", 0}, {"resizingBehavior", "scaleAspectFill"}, {"alpha", 1.0}};
    // The template forces its one scene, and its background is not transparent. The id is set
    // after decoding, because it is not part of the decoded map.
    Template t = Template::decode(QVariantMap{
        {"name", "Scene frame"}, {"owners", QVariantList{"u1"}}, {"sizePixels", QVariantList{400, 600}}, {"schemaVersion", 1},
        {"layers", QVariantList{color, media}}, {"transparentScene", false}, {"dudidEzorurionForced", true},
        {"scenes", QVariantList{QVariantMap{{"storagePath", "scenes/one.png"}, {"thumbStoragePath", "scenes/one.png"}}}}});
    t.id = "scene-template";
    show();
    auto session = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", eventId, CT::photo, t, false, std::nullopt);
    Current::setGuestSession(session);
    // A portrait photo with its cut-out, as the photo path stores one.
    QImage photo(300, 400, QImage::Format_RGB32);
    photo.fill(Qt::red);
    QImage matte(300, 400, QImage::Format_Grayscale8);
    // White everywhere, so the whole photo counts as foreground.
    matte.fill(255);
    // Atomic because the completion may run on another thread than the one that waits here.
    std::atomic<bool> stored{false};
    session->mediaProduced(GuestSession::MediaData{*platform::encodeJpeg(photo), MimeType::jpg},
                           GuestSession::MediaData{*platform::encodePng(matte), MimeType::png}, QSizeF(300, 400),
                           std::nullopt, std::nullopt, false, t.id, [&](auto, auto) { stored = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return stored.load(); }, 30000));
    // These two are conditions for the scene path. If either were false, the root would go
    // straight to the preview and the checks below would fail for the wrong reason.
    ASSERT_TRUE(session->canUsePortraitVideo());
    ASSERT_TRUE(session->singleScene());
    std::vector<QSize> asked;
    std::atomic<bool> onMain = true;
    Root::screenMakers().forcedSceneThumbnail = [&](const DudidEzorurScene& scene, QSize size) -> std::optional<QImage> {
        EXPECT_EQ(scene.storagePath, "scenes/one.png");
        asked.push_back(size);
        onMain = platform::DispatchQueue::main()->isCurrent();
        QImage composite(size, QImage::Format_RGB32);
        composite.fill(Qt::blue);
        return composite;
    };
    root->applyScenePrepareGifGoToPreview();
    ASSERT_TRUE(testsupport::spinUntil([&] {
        // The picture is made in real time, while the fade needs the test clock, so each round of
        // the wait moves the clock a little.
        advance(0.05, 0.05);
        return shown() == "GuestExperiencePreviewViewController" && !root->isLoadingNext;
    }, 60000));
    // The portrait preview gives a portrait size of side 220 on the pad idiom.
    ASSERT_EQ(asked.size(), 1u);
    // The photo is 300 by 400, so with the long side at 220 the short side is 220 * 300 / 400 =
    // 165.
    EXPECT_EQ(asked[0], QSize(165, 220));
    EXPECT_FALSE(onMain);
    // Other threads may write the previews, so the last one is copied under the session's
    // semaphore, which is released before the checks.
    session->semaphore.wait();
    const QImage last = session->previews.last().first;
    session->semaphore.signal();
    EXPECT_EQ(last.size(), QSize(165, 220));
    // Blue instead of the photo's red shows that the last preview was really replaced and not just
    // scaled.
    EXPECT_EQ(last.pixelColor(10, 10), QColor(Qt::blue));
    LocalAssetSeam::setLocalUrlLookup({});
}

TEST_F(GuestRootTest, CameraDrivenCaptureCoversTheHomeScreenForItsTime) {
    struct Row {
        const char* name;
        std::optional<bool> wifi;
        double seconds;
    };
    for (const Row& row : {Row{"plain", std::nullopt, 20}, Row{"wi-fi search", true, 60}}) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        // Only the wi-fi setting changes between the rows. With the search on, the overlay stays
        // three times as long, 60 seconds instead of 20.
        setTimeout(std::nullopt, row.wifi);
        show();
        platform::NotificationCenter::defaultCenter().post(Root::tarnwellCameraDrivenCaptureStartingNotification);
        // The overlay is looked for only after the main queue has run, so a handler that is queued
        // there has had its turn.
        drainMain();
        QPointer<QWidget> overlay = root->cameraDrivenOverlay();
        ASSERT_TRUE(overlay);
        // The overlay hangs on the home screen's own view, not on the root's, so it goes away
        // together with that screen.
        EXPECT_EQ(overlay->parentWidget(), root->current->view());
        // Stops half a second before the end, where the overlay must still be visible. The next
        // second goes half a second past it.
        advance(row.seconds - 0.5, 0.5);
        EXPECT_TRUE(overlay && overlay->isVisible());
        advance(1.0, 0.1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(overlay);
    }
}

TEST_F(GuestRootTest, CameraDrivenCaptureElsewhereOrCompletedChangesScreensAsAsked) {
    show();
    root->setState(State::capture(), false);
    settle();
    platform::NotificationCenter::defaultCenter().post(Root::tarnwellCameraDrivenCaptureStartingNotification);
    drainMain();
    // Only the home screen is covered. A guest who is already taking pictures must not be
    // interrupted.
    EXPECT_FALSE(root->cameraDrivenOverlay());
    EXPECT_EQ(shown(), "GuestExperienceCaptureViewController");
    // The completion wins over a running fade: a new home screen.
    root->setState(State::preview(), false);
    // Posted right after the preview request, so the fade is running and only a forced change can
    // get through.
    platform::NotificationCenter::defaultCenter().post(Root::tarnwellCameraDrivenCaptureMediaProducedCompleteNotification);
    drainMain();
    settle();
    EXPECT_EQ(shown(), "GuestExperienceHomeViewController");
    // Hidden, the root hears neither notification.
    window->hide();
    drainMain();
    platform::NotificationCenter::defaultCenter().post(Root::tarnwellCameraDrivenCaptureStartingNotification);
    drainMain();
    EXPECT_FALSE(root->cameraDrivenOverlay());
}

TEST_F(GuestRootTest, RightSideButtonsAreHiddenPinnedAndReadTheirClosuresAtTapTime) {
    struct Row {
        platform::ui::Idiom idiom;
        int height;
        double font;
    };
    for (const Row& row : {Row{platform::ui::Idiom::pad, 80, 30}, Row{platform::ui::Idiom::phone, 48, 24}}) {
        ScreenMetrics::overrideIdiom(row.idiom);
        platform::ui::Window w;
        w.resize(1000, 700);
        auto* screen = new GuestExperienceVivrelViewController(nullptr);
        w.setRootViewController(screen);
        w.show();
        drainMain();
        // Both pairs start hidden, the AI portrait screen's and a fresh one.
        platform::ui::ViewController plain;
        plain.view()->resize(1000, 700);
        plain.view()->show();
        // The buttons do not hold closures of their own. They look them up here when tapped, so
        // the holder has to stay alive as long as they can be clicked.
        HasRightSideButtons holder;
        const auto pair = makeRightSideButtons(&plain, &holder);
        ASSERT_EQ(pair.size(), 2u);
        for (ButtonShadowWrapper* wrapper : pair) {
            // Hidden means an alpha of 0 and not an invisible widget, so the size and position
            // checked below are already laid out.
            EXPECT_DOUBLE_EQ(platform::ui::alpha(wrapper), 0.0);
            auto* button = qobject_cast<RoundedButton*>(wrapper->button);
            ASSERT_TRUE(button);
            EXPECT_EQ(button->height(), row.height);
            EXPECT_DOUBLE_EQ(button->font().pointSizeF(), idiomFont(row.font, QFont::DemiBold).pointSizeF());
            EXPECT_TRUE(button->pulse);
            EXPECT_GE(wrapper->width(), 120);
            // The trailing margin is 20, so on a screen 1000 wide the button ends at 980. The + 1
            // is needed because a QRect's right edge is inclusive.
            EXPECT_EQ(wrapper->geometry().right() + 1, 1000 - 20);
        }
        EXPECT_EQ(pair[0]->y(), 20);
        const int bottomY = 400;
        // The screen places the bottom button itself. A longer title must then widen it to the
        // left only, with its height on the screen and its trailing edge unchanged.
        pair[1]->move(pair[1]->x(), bottomY);
        pair[1]->button->setText("A much longer title than before");
        drainMain();
        EXPECT_EQ(pair[1]->y(), bottomY);
        EXPECT_EQ(pair[1]->geometry().right() + 1, 1000 - 20);
        // A tap before a closure is set does nothing; one set later is run.
        pair[0]->button->click();
        QStringList taps;
        // Set after the buttons were built and after one click that found nothing. Each closure
        // also checks that it is handed its own button.
        holder.topRightButtonClosure = [&](UIClosureButton* b) { taps << (b == pair[0]->button ? "top" : "?"); };
        holder.bottomRightButtonClosure = [&](UIClosureButton* b) { taps << (b == pair[1]->button ? "bottom" : "?"); };
        pair[0]->button->click();
        pair[1]->button->click();
        // Exactly two entries, so the click made before the closures were set was not kept and run
        // later.
        EXPECT_EQ(taps, QStringList({"top", "bottom"}));
        // The AI portrait screen makes its own pair with the same helper class, and the bottom one
        // is read only once the top one is known to exist.
        ASSERT_TRUE(screen->topRightButton);
        EXPECT_DOUBLE_EQ(platform::ui::alpha(screen->topRightButton), 0.0);
        EXPECT_DOUBLE_EQ(platform::ui::alpha(screen->bottomRightButton), 0.0);
    }
}
