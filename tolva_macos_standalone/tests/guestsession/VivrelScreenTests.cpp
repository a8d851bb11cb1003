// The guest's AI portrait screen offscreen, in the guest root, against the
// backend service's job runner and the test clock.

#include "VivrelTestSupport.h"
#include "guest/GuestExperienceRootViewController.h"
#include "guest/GuestExperienceActionsCardViewController.h"
#include "guest/GuestExperienceVivrelViewController.h"
#include "widgets/CardContainerViewController.h"
#include "widgets/ModalAlert.h"
#include "widgets/RoundedButton.h"
#include "model/DeviceSettings.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/ScreenMetrics.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QProgressBar>

namespace vivreltest {
namespace {

using Root = GuestExperienceRootViewController;
using Screen = GuestExperienceVivrelViewController;
using ScreenState = Screen::State;

// Shows the guest's portrait screen inside the real guest root and checks its pages, buttons and
// hand-overs while a scripted job runs. A test sets the script, then prepares the session, then
// shows the screen, and waits in awaitState until the wanted page is both built and visible.
// Timers and animations run on the test clock, so waits that depend on them advance it inside the
// loop, while answers of the backend arrive in real time. The screen makers, the event id, the
// preview mode and the idiom are process-wide and are put back in TearDown.
class VivrelScreenTest : public VivrelTest {
protected:
    // The idiom is fixed before any screen is built, so the layout does not depend on the machine
    // that runs the tests.
    void SetUp() override {
        VivrelTest::SetUp();
        platform::ui::ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
        Current::setEventId(eventId);
    }
    void TearDown() override {
        // The window goes first and takes the screens with it. Queued calls and deferred deletes
        // are then run while the rest of the fixture still exists, so that nothing left over from
        // this test runs in the next one. A test that has already deleted its window leaves a null
        // pointer here, which delete accepts.
        delete window;
        window = nullptr;
        modeltest::drainMain();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Root::screenMakers() = Root::defaultScreenMakers();
        Current::setIsPreviewMode(false);
        Current::setEventId(std::nullopt);
        platform::ui::ScreenMetrics::overrideIdiom(std::nullopt);
        VivrelTest::TearDown();
    }

    // A session with a source photo, a style and a person type.
    void prepareSession() {
        makeSession();
        session->vivrelFilter = "oil";
        session->vivrelPersonType = VivrelPersonType::man;
        std::atomic<bool> made{false};
        // The photo is taken in asynchronously and the callback writes to a local flag, so the
        // wait at the end has to come before this function returns.
        session->mediaProduced(GuestSession::MediaData{platform::encodeJpeg(photo()).value_or(QByteArray()), MimeType::jpg}, std::nullopt,
                               QSizeF(300, 200), std::nullopt, std::nullopt, false, std::nullopt,
                               [&made](GuestSessionFile::Ptr file, std::optional<QImage>) {
                                   // The date is set before the flag, so a job started after the
                                   // wait finds it on the file.
                                   if (file) file->shutterDate = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
                                   made = true;
                               });
        ASSERT_TRUE(testsupport::spinUntil([&] { return made.load(); }, 20000));
    }

    // The root shows the AI portrait screen.
    Screen* showScreen(QSize size = QSize(1366, 1024)) {
        window = new platform::ui::Window;
        window->resize(size);
        root = new Root;
        // Back to the defaults first, so a second call within one test does not build on the
        // replacement made by the first.
        Root::screenMakers() = Root::defaultScreenMakers();
        // The actions screen only as the place the guest is handed to.
        Root::screenMakers().actions = [](Root*, ActionsVCInput) -> platform::ui::ViewController* {
            auto* plain = new platform::ui::ViewController;
            plain->setTitle(QStringLiteral("actions"));
            return plain;
        };
        window->setRootViewController(root);
        window->show();
        // The root settles in its first state before it is sent to the portrait state; the longer
        // second advance covers that change of screens.
        modeltest::advance(0.3, 0.05);
        root->setState(Root::GuestState::vivrel(), true);
        modeltest::advance(0.6, 0.05);
        // Null when the root is showing some other screen, which the callers' assertions or
        // awaitState then catch.
        return qobject_cast<Screen*>(root->current.data());
    }
    // The page of the wanted state is built and shown.
    bool awaitState(Screen* screen, ScreenState wanted) {
        // The state alone is not enough: it can be set while widgets of the new page are still
        // hidden, and a button looked up then would not be found.
        return testsupport::spinUntil([&] { return screen && screen->state == wanted && pageShown(screen); }, 15000);
    }
    // Qt shows a widget added to the layout of a page on screen by a queued
    // call, not at once: none of the page's widgets waits for that call.
    static bool pageShown(Screen* screen) {
        if (!screen->mainView) return false;
        // A child counts as still waiting when it is hidden, nobody has shown or hidden it
        // explicitly, and its parent is already visible. A widget that was hidden on purpose is
        // passed over, because it would never appear and the wait would not end.
        for (auto* w : screen->mainView->findChildren<QWidget*>())
            if (!w->isWindow() && w->isHidden() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->parentWidget() &&
                w->parentWidget()->isVisible())
                return false;
        return true;
    }
    template <class W>
    static W* child(Screen* screen, const char* name) {
        return screen && screen->mainView ? screen->mainView->findChild<W*>(QString::fromLatin1(name)) : nullptr;
    }
    static QString text(Screen* screen, const char* name) {
        auto* label = child<QLabel>(screen, name);
        // A text that no label would carry: a comparison fails with a readable message instead of
        // a crash on a null pointer.
        return label ? label->text() : QStringLiteral("<none>");
    }
    // Finds only buttons that are shown on the page, so a null result also stands for a button
    // that exists but is hidden. The page must have been built before.
    static QAbstractButton* button(Screen* screen, const QString& accessibleName) {
        for (auto* b : screen->mainView->findChildren<QAbstractButton*>())
            if (b->accessibleName() == accessibleName && b->isVisibleTo(screen->mainView)) return b;
        return nullptr;
    }
    // A long wait's page with the e-mail entry of the actions card up;
    // null when it did not come.
    Screen* longWaitWithEmailCard(AiPortraitJobs::Script script) {
        setScript(script);
        prepareSession();
        Screen* screen = showScreen();
        if (!awaitState(screen, ScreenState::waitLong)) return nullptr;
        QAbstractButton* email = button(screen, "email");
        EXPECT_TRUE(email) << "event=" << Current::event().has_value();
        // This function returns a value, and the ASSERT macros work only in void functions; the
        // null result passes the failure on to the caller.
        if (!email) return nullptr;
        email->click();
        // The card is up when the screen has noted that the guest is typing and the back button
        // has turned into the close control. The slide runs on the test clock, so the clock moves
        // inside the wait.
        const bool up = testsupport::spinUntil([&] {
            modeltest::advance(0.1, 0.05);
            return screen->userInputInProgress && screen->backButton->property("iconName").toString() == "close-x";
        }, 15000);
        return up ? screen : nullptr;
    }
    // Advances the clock second by second, the main queue drained between.
    // An online probe in flight answers first: its time-out is on the clock.
    static void seconds(int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(testsupport::spinUntil([] { return !Reachability::shared().probing(); }, 15000));
            modeltest::advance(1, 1);
        }
    }

    platform::ui::Window* window = nullptr;
    // The root is destroyed along with the window; this pointer then turns null instead of
    // dangling.
    QPointer<Root> root;
};

// Runs a short wait to its end: the spinner, the bar up to its limit, and the change to the
// actions screen.
TEST_F(VivrelScreenTest, ShortWaitBarTicksToAtMost95AndTheDoneStateHandsOverToActions) {
    setScript({Failure::none, false, 40, 10});
    prepareSession();
    modeltest::LogTail log;
    Screen* screen = showScreen();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(awaitState(screen, ScreenState::waitShort));
    // The spinner page came first.
    const QString seen = log.text();
    // An absent line gives index -1, which would also be smaller than any real position. The first
    // check rules that out before the order is compared.
    EXPECT_GE(seen.indexOf("VivrelVC setState: determiningWait"), 0);
    EXPECT_LT(seen.indexOf("VivrelVC setState: determiningWait"), seen.indexOf("VivrelVC setState: waitShort"));
    auto* bar = child<QProgressBar>(screen, "vivrelProgress");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->height(), 32);
    EXPECT_EQ(text(screen, "label1"), "Not long now...");
    EXPECT_EQ(text(screen, "label2"), "Where should we send your AI Portrait?");
    seconds(3);
    // Three ticks of 30 make 90 on a scale where 950 is 95 percent.
    EXPECT_EQ(bar->value(), 90);
    int highest = 0;
    for (int i = 0; i < 36; ++i) {
        seconds(1);
        // The maximum is kept over all the seconds, so a bar that passed the limit and fell back
        // would be noticed. After 39 ticks, 30 each would have come to 1170; the bar stops at 950.
        highest = std::max(highest, bar->value());
    }
    EXPECT_EQ(highest, 950);
    // 3, 36 and 11 seconds make 50, which is the 40 and 10 of the script together.
    seconds(11);
    ASSERT_TRUE(testsupport::spinUntil([&] {
        // The portrait's arrival is passed on through the main queue, so the queue is drained in
        // each round.
        modeltest::drainMain();
        return root->state.kind() == Root::GuestState::Kind::actions;
    }, 20000));
    EXPECT_TRUE(root->state.actionsInput().canShowActions);
    EXPECT_TRUE(root->state.actionsInput().openedInGuestContext);
    // The session's media work has ended: the source photo and the portrait.
    ASSERT_TRUE(testsupport::spinUntil([&] { return session->guestSessionDispatchGroup.count() == 0; }, 15000));
    auto held = session->hold();
    EXPECT_EQ(session->filesToUpload.size(), 2u);
}

// After three seconds the ticks alone would put the bar at 90. A value of 500 or more can
// therefore come only from the job having begun to execute.
TEST_F(VivrelScreenTest, ExecutingLiftsTheBarToAtLeastHalf) {
    setScript({Failure::none, false, 2, 60});
    prepareSession();
    Screen* screen = showScreen();
    ASSERT_TRUE(awaitState(screen, ScreenState::waitShort));
    seconds(3);
    ASSERT_TRUE(testsupport::spinUntil([&] {
        modeltest::drainMain();
        auto* bar = child<QProgressBar>(screen, "vivrelProgress");
        return bar && bar->value() >= 500;
    }, 15000));
}

// The page depends on whether the guest has already given a target: without one it asks and offers
// the send tiles, with one it names the way of delivery and offers to go on or to end.
TEST_F(VivrelScreenTest, LongWaitTextsByTarget) {
    struct Case {
        const char* name;
        std::optional<GuestActionCompleted> target;
        QString message;
        QStringList buttons;
    };
    const Case cases[] = {
        {"no target", std::nullopt, "Where should we send your AI Portrait?", {"email", "Text"}},
        {"e-mail", GuestActionCompleted::email("g@example.com"), "We'll email you when your portrait is ready.", {"Take more", "Done"}},
        {"text", GuestActionCompleted::sms("+4915112345678"), "We'll text you when your portrait is ready.", {"Take more", "Done"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setScript({Failure::none, true, 100, 100});
        prepareSession();
        // The target is added before the screen is shown, because the page's text is chosen when
        // it is built.
        if (c.target) session->completedActions.push_back(*c.target);
        Screen* screen = showScreen();
        ASSERT_TRUE(awaitState(screen, ScreenState::waitLong));
        EXPECT_EQ(text(screen, "label2"), c.message);
        QStringList names;
        // The names are collected only for the failure message, which then tells a hidden button
        // from one that was never made.
        for (auto* b : screen->mainView->findChildren<QAbstractButton*>()) names << b->accessibleName() + (b->isVisibleTo(screen->mainView) ? "" : "(hidden)");
        for (const QString& name : c.buttons)
            EXPECT_TRUE(button(screen, name)) << c.name << ": " << name.toStdString() << " among " << names.join(",").toStdString()
                                              << " event=" << Current::event().has_value();
        // The progress bar belongs to the short wait; a long one shows none.
        EXPECT_FALSE(child<QProgressBar>(screen, "vivrelProgress"));
        // The screen of this case goes, and its queued calls are run, before the next case makes
        // its own session and window.
        delete window;
        window = nullptr;
        modeltest::drainMain();
        session->vivrelProcessor.reset();
    }
}

// As drawn: the background picture fills the screen around the white page,
// and the send tiles show their icons and titles on the tile's own colour,
// never on black.
TEST_F(VivrelScreenTest, TheLongWaitPageIsDrawnOverTheBackgroundWithoutBlackBoxes) {
    // A pixel counts as black only when all three channels are below 24, so a strong dark blue or
    // red in the picture does not count.
    const auto dark = [](QRgb p) { return qRed(p) < 24 && qGreen(p) < 24 && qBlue(p) < 24; };
    for (const QSize size : {QSize(1366, 1024), QSize(1024, 768)}) {
        SCOPED_TRACE(size.width());
        setScript({Failure::none, true, 100, 100});
        prepareSession();
        Screen* screen = showScreen(size);
        ASSERT_TRUE(awaitState(screen, ScreenState::waitLong));
        modeltest::advance(0.3, 0.05);
        QWidget* v = screen->view();
        ASSERT_EQ(v->size(), size);
        // The view is painted into an image and judged by its pixels, because a wrongly filled
        // background shows up neither in the geometry nor in the visibility flags.
        const QImage drawn = v->grab().toImage();
        const QRect page = screen->mainView->geometry();
        int darkOutside = 0, outside = 0;
        // Every eighth pixel in both directions is enough for large areas. The picture may have
        // dark spots of its own, so up to a twentieth of the samples outside the page may be dark.
        for (int y = 0; y < drawn.height(); y += 8)
            for (int x = 0; x < drawn.width(); x += 8) {
                if (page.contains(x, y)) continue;
                ++outside;
                if (dark(drawn.pixel(x, y))) ++darkOutside;
            }
        EXPECT_LT(darkOutside, outside / 20) << "the background does not cover the screen";
        for (const char* name : {"email", "Text"}) {
            QAbstractButton* tile = button(screen, name);
            ASSERT_TRUE(tile) << name;
            // The tile lies deeper in the page, so its position is translated to the view, whose
            // coordinates the image uses.
            const QRect r(tile->mapTo(v, QPoint(0, 0)), tile->size());
            int darkInTile = 0;
            // The outer 12 pixels are left out, which keeps the tile's edge from being counted.
            // Inside it not one dark sample is allowed.
            for (int y = r.top() + 12; y < r.bottom() - 12; y += 2)
                for (int x = r.left() + 12; x < r.right() - 12; x += 2)
                    if (dark(drawn.pixel(x, y))) ++darkInTile;
            EXPECT_EQ(darkInTile, 0) << name << " tile has black boxes";
        }
        delete window;
        window = nullptr;
        modeltest::drainMain();
        session->vivrelProcessor.reset();
    }
}

TEST_F(VivrelScreenTest, TextIsOfferedOnlyWhenTheAccountMaySendTexts) {
    setScript({Failure::none, true, 100, 100});
    QVariantMap account{{"uid", uid}, {"privilegeFlags", QStringList{"no-sms"}}};
    // The account is replaced before the screen is built, since the choice of tiles is made then.
    Current::setUserAccount(account);
    prepareSession();
    Screen* screen = showScreen();
    ASSERT_TRUE(awaitState(screen, ScreenState::waitLong));
    EXPECT_TRUE(button(screen, "email"));
    EXPECT_FALSE(button(screen, "Text"));
    // TearDown resets the event and the preview mode but not this account, so it is cleared here
    // for the tests that follow.
    Current::setUserAccount(std::nullopt);
}

TEST_F(VivrelScreenTest, OfflineFor14SecondsShowsTheErrorOnlyWhenTheProbeSaysOffline) {
    setScript({Failure::none, true, 100, 100});
    prepareSession();
    Screen* screen = showScreen();
    ASSERT_TRUE(awaitState(screen, ScreenState::waitLong));
    auto& center = platform::NotificationCenter::defaultCenter();
    // Back within 14 s: the timer is gone before it fires.
    center.post({QString::fromLatin1(Reachability::wentOnlineToOffline), nullptr, {}});
    // Ten seconds stay below the 14 of the timer, so it must still be running when the connection
    // returns.
    seconds(10);
    ASSERT_TRUE(screen->offlineTimer);
    center.post({QString::fromLatin1(Reachability::wentOfflineToOnline), nullptr, {}});
    ASSERT_TRUE(testsupport::spinUntil([&] { return !screen->offlineTimer; }, 15000));
    // Together with the first ten this makes 20 seconds since the loss. A timer that had not been
    // stopped would have fired by now and changed the state.
    seconds(10);
    EXPECT_EQ(screen->state, ScreenState::waitLong);
    // Offline for good: the probe after 14 s finds no service.
    modeltest::LogTail log;
    // Nothing answers at this address, so the probes fail from here on. No notification is posted
    // this time; the screen has to learn of the loss through the probing itself and start its
    // timer.
    Reachability::shared().setOnlineTxtURL(QUrl("http://127.0.0.1:1/online.txt"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return screen->offlineTimer != nullptr; }, 15000));
    // One second more than the timer needs. The page changes only after the probe it sets off has
    // failed as well, hence the further wait.
    seconds(15);
    ASSERT_TRUE(awaitState(screen, ScreenState::error));
    EXPECT_EQ(text(screen, "errorLabel"), "Please check your internet connection and try again.");
    // The source photo leaves the session with the error.
    auto held = session->hold();
    // If the photo stayed in the session, it would be sent as if it were the portrait the guest
    // had asked for.
    EXPECT_TRUE(session->filesToUpload.empty());
}

// With no card open, the back button gives up the whole session and the job with it.
TEST_F(VivrelScreenTest, BackCancelsTheJobAndEndsTheSession) {
    setScript({Failure::none, true, 100, 100});
    prepareSession();
    Screen* screen = showScreen();
    ASSERT_TRUE(awaitState(screen, ScreenState::waitLong));
    ASSERT_EQ(jobIds().size(), 1);
    screen->backButton->click();
    // The cancellation is a request to the backend and arrives in real time. The return to the
    // start screen below is an animation and needs the test clock.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return document({"vivrel", jobIds().front()}).value_or(QVariantMap()).value("cancelled").toBool();
    }, 15000));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        modeltest::advance(0.1, 0.05);
        return root->state.kind() == Root::GuestState::Kind::start;
    }, 15000));
    // A cancelled processor ends in done, not in failed, although no portrait was delivered.
    EXPECT_EQ(session->vivrelProcessor->currentState().kind, Kind::done);
}

TEST_F(VivrelScreenTest, EmailCardIsRefusedInPreviewModeAndItsCloseLeavesARunningJobsPage) {
    setScript({Failure::none, true, 100, 100});
    prepareSession();
    Screen* screen = showScreen();
    ASSERT_TRUE(awaitState(screen, ScreenState::waitLong));
    Current::setIsPreviewMode(true);
    ASSERT_TRUE(button(screen, "email")) << "event=" << Current::event().has_value();
    button(screen, "email")->click();
    modeltest::advance(0.5, 0.05);
    // In preview mode the tap brings up a presented controller instead of the card, so the screen
    // must not regard the guest as typing.
    EXPECT_FALSE(screen->userInputInProgress);
    EXPECT_TRUE(screen->presentedViewController());
    screen->dismiss(false);
    modeltest::advance(0.5, 0.05);

    Current::setIsPreviewMode(false);
    // The same button is used again after the card has closed. The guarded pointer would be null
    // had the page been rebuilt in the meantime.
    QPointer<QAbstractButton> email = button(screen, "email");
    email->click();
    ASSERT_TRUE(testsupport::spinUntil([&] {
        modeltest::advance(0.1, 0.05);
        return screen->backButton->property("iconName").toString() == "close-x";
    }, 15000));
    EXPECT_TRUE(screen->userInputInProgress);
    // The tile is disabled while its card is up, so a second tap cannot open another one.
    EXPECT_FALSE(email->isEnabled());
    // While the guest types, the page is not rebuilt.
    screen->setState(ScreenState::waitShort, true);
    // The change is dropped, not postponed: the state is still waitLong after the card has closed.
    EXPECT_EQ(screen->state, ScreenState::waitLong);
    screen->backButton->click();
    ASSERT_TRUE(testsupport::spinUntil([&] {
        modeltest::advance(0.1, 0.05);
        return !screen->userInputInProgress;
    }, 15000));
    EXPECT_EQ(screen->backButton->property("iconName").toString(), "icon-arrow-back");
    EXPECT_TRUE(email->isEnabled());
    EXPECT_EQ(screen->state, ScreenState::waitLong);
    // The same button ended the session in the test before. While the card is up it closes only
    // the card, and the job goes on.
    EXPECT_EQ(session->vivrelProcessor->currentState().kind, Kind::listening);
}

// Covers the send itself: the screen takes the address from the card, closes it and rebuilds the
// page around the new target.
TEST_F(VivrelScreenTest, ASendFromTheCardTurnsThePageIntoTheDeliveryMessage) {
    Screen* screen = longWaitWithEmailCard({Failure::none, true, 100, 100});
    ASSERT_TRUE(screen);
    ActionsCardUserInput input;
    input.action = GuestActionCompleted::email("guest@example.com");
    // The screen sends; the card itself must not.
    EXPECT_FALSE(static_cast<ActionsCardDelegate*>(screen)->actionsCardShouldSend({"guest@example.com"}, std::nullopt, input));
    // The screen clears its typing flag when the card closes and then builds the page anew; both
    // have to be over before texts and buttons are read.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        modeltest::advance(0.1, 0.05);
        return !screen->userInputInProgress && pageShown(screen);
    }, 15000));
    EXPECT_EQ(screen->state, ScreenState::waitLong);
    // The send has put the e-mail target on the session, so the page now reads as it does for a
    // guest who gave an address beforehand.
    EXPECT_EQ(text(screen, "label2"), "We'll email you when your portrait is ready.");
    EXPECT_TRUE(button(screen, "Done"));
    EXPECT_EQ(screen->backButton->property("iconName").toString(), "icon-arrow-back");
    // The back button has lost the closing action it carried for the card; otherwise the next tap
    // would try to close a card that is gone.
    EXPECT_FALSE(screen->closeButtonClosure);
    auto held = session->hold();
    // Exactly one action is recorded, so the send was not noted both by the card and by the
    // screen.
    ASSERT_EQ(session->completedActions.size(), 1u);
    EXPECT_EQ(session->completedActions.front().value, "guest@example.com");
}

TEST_F(VivrelScreenTest, APortraitArrivingWhileTheGuestTypesIsHandedOverWhenTheCardCloses) {
    Screen* screen = longWaitWithEmailCard({Failure::none, true, 2, 2});
    ASSERT_TRUE(screen);
    // Five seconds exceed the 2 and 2 of the script, so the job ends while the card is still open.
    seconds(5);
    ASSERT_TRUE(testsupport::spinUntil([&] {
        modeltest::drainMain();
        return session->vivrelProcessor->currentState().kind == Kind::done;
    }, 20000));
    // The page waits for the guest.
    EXPECT_EQ(screen->state, ScreenState::waitLong);
    // The root must not leave the portrait screen under the guest's hands: the address being typed
    // would be lost.
    EXPECT_EQ(root->state.kind(), Root::GuestState::Kind::vivrel);
    // Closing the card is what releases the finished portrait; no further event from the job is
    // needed.
    screen->backButton->click();
    ASSERT_TRUE(testsupport::spinUntil([&] {
        modeltest::advance(0.1, 0.05);
        return root->state.kind() == Root::GuestState::Kind::actions;
    }, 15000));
}

// Needs the page after a send, because that is where the test finds the Print button.
TEST_F(VivrelScreenTest, PrintRebuildsThePageWhenThePrintFlowEnds) {
    DeviceSettings settings;
    // Printing is enabled before the screen is built, and the limit of two is used up further down
    // to force the refusal.
    settings.printingEnabled = true;
    settings.maxCopiesPerPrint = 2;
    Current::setDeviceSettings(settings);
    Screen* screen = longWaitWithEmailCard({Failure::none, true, 100, 100});
    ASSERT_TRUE(screen);
    ActionsCardUserInput input;
    input.action = GuestActionCompleted::email("guest@example.com");
    static_cast<ActionsCardDelegate*>(screen)->actionsCardShouldSend({"guest@example.com"}, std::nullopt, input);
    // The page after the send, once the card has gone and the page settled.
    auto settled = [&](int steps) {
        // Each step moves the clock by 0.1 seconds and looks the button up again, as the page may
        // have been replaced in between. The page is at rest when no card is open, its widgets are
        // shown and Print can be tapped.
        for (int i = 0; i < steps; ++i) {
            modeltest::advance(0.1, 0.05);
            QAbstractButton* print = button(screen, "Print");
            if (!screen->userInputInProgress && pageShown(screen) && print && print->isEnabled()) return true;
        }
        return false;
    };
    ASSERT_TRUE(settled(50));
    // The page must still be at rest a second later. This guards against having caught a moment
    // just before another rebuild.
    modeltest::advance(1, 0.05);
    ASSERT_TRUE(settled(1));
    EXPECT_TRUE(screen->printButtonShown);
    // The guest has had the most prints: Print ends in the refusal, and its
    // OK rebuilds the page in the same state.
    {
        auto held = session->hold();
        // The count equals the limit of 2, so the next print is refused without a printer being
        // needed.
        session->printCount = 2;
    }
    // Serves as a mark of the current page: the guarded pointer turns null when this page is
    // deleted, which tells a rebuilt page from one left alone.
    QPointer<RoundedButton> doneBefore = screen->doneButton;
    ASSERT_TRUE(doneBefore);
    button(screen, "Print")->click();
    QPointer<ModalAlert> refusal;
    // Gives the refusal up to 20 steps of 0.1 seconds. It is presented before its buttons are
    // built, so both are awaited.
    for (int i = 0; i < 20 && !(refusal && !refusal->builtButtons().isEmpty()); ++i) {
        modeltest::advance(0.1, 0.05);
        refusal = qobject_cast<ModalAlert*>(screen->presentedViewController());
    }
    ASSERT_TRUE(refusal && !refusal->builtButtons().isEmpty());
    // The refusal has a single button, so the click below cannot pick a wrong answer.
    EXPECT_EQ(refusal->builtButtons().size(), 1);
    // An old page goes by a deferred delete.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(doneBefore) << "nothing is rebuilt before the flow ends";
    refusal->builtButtons()[0]->click();
    // Only the end of the flow rebuilds the page; the wait covers the alert closing and the new
    // page coming up.
    ASSERT_TRUE(settled(20));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(doneBefore) << "the page is rebuilt";
    EXPECT_TRUE(screen->doneButton);
    EXPECT_EQ(screen->state, ScreenState::waitLong);
    // The rebuilt page still knows the target, so printing has not thrown away the e-mail already
    // given.
    EXPECT_EQ(text(screen, "label2"), "We'll email you when your portrait is ready.");
    EXPECT_TRUE(button(screen, "Done"));
}

namespace {

// Puts widgets of different parents and the keyboard into one coordinate system, so that their
// rectangles can be compared.
QRect globalRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// The widget lies in the window, clear of the keyboard, and the window shows
// it (not something over it) at its centre and near each of its edges.
void expectWholeAboveKeyboard(QWidget* window, QWidget* w, const QRect& keyboard) {
    const QRect r = globalRect(w);
    // Describes the positions once, so that each failure below says where the widget and the
    // keyboard were.
    const std::string where = std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
                              std::to_string(r.height()) + ", keyboard top " + std::to_string(keyboard.top());
    EXPECT_TRUE(w->isVisible()) << where;
    EXPECT_TRUE(globalRect(window).contains(r)) << where;
    EXPECT_FALSE(r.intersects(keyboard)) << where;
    const QRect local(w->mapTo(window, QPoint(0, 0)), w->size());
    const QPoint c = local.center();
    // The four outer points lie 3 pixels inside the edges, so they belong to the widget itself and
    // not to its neighbour. Together with the centre they find something that covers only one
    // side.
    for (const QPoint at : {c, QPoint(c.x(), local.top() + 3), QPoint(c.x(), local.bottom() - 3), QPoint(local.left() + 3, c.y()),
                            QPoint(local.right() - 3, c.y())}) {
        QWidget* shown = window->childAt(at);
        // The topmost widget at the point may also be a part of the wanted one, such as a label
        // within a tile. A point where nothing is found fails, as no widget is an ancestor of a
        // null pointer.
        EXPECT_TRUE(shown == w || w->isAncestorOf(shown))
            << "at " << at.x() << "," << at.y() << " of " << where << ": " << (shown ? shown->metaObject()->className() : "nothing")
            << " '" << (shown ? shown->objectName().toStdString() : std::string()) << "'";
    }
}

}  // namespace

// Under a display of each kiosk size, with the on-screen keyboard: while the
// guest types an address, the page's send tiles, the entry's field and Send
// all show whole above the keyboard, and so does the close control, which
// takes the guest back to the page as it was.
TEST_F(VivrelScreenTest, WhileTheGuestTypesTheSendTilesTheFieldAndSendShowAboveTheKeyboard) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    // Qt picks its input method when the application starts, so the variable has to be set from
    // outside; the test can only check it.
    ASSERT_EQ(qgetenv("QT_IM_MODULE"), "qtvirtualkeyboard");
    platform::ui::startKeyboardNotifications();
    const QRect screenRect = QGuiApplication::primaryScreen()->geometry();
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(screenRect.width()).arg(screenRect.height()).toStdString());
    setScript({Failure::none, true, 100, 100});
    prepareSession();
    Screen* screen = showScreen(screenRect.size());
    ASSERT_TRUE(screen);
    // The window fills the display, so positions in it and the keyboard's rectangle refer to the
    // same area.
    window->setGeometry(screenRect);
    window->activateWindow();
    // The keyboard comes up for a focused field only, and a field gets the focus only in an active
    // window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 10000));
    ASSERT_TRUE(awaitState(screen, ScreenState::waitLong));
    modeltest::advance(0.5, 0.05);
    // Kept with the position of the first tile for the end of the test, where they show that the
    // same tiles are back in their old place.
    std::vector<QPointer<QWidget>> tiles = screen->squareButtons;
    ASSERT_FALSE(tiles.empty());
    const QRect tileBefore = globalRect(tiles.front());

    QAbstractButton* email = button(screen, "email");
    ASSERT_TRUE(email);
    QTest::mouseClick(email, Qt::LeftButton);
    QInputMethod* im = QGuiApplication::inputMethod();
    // The keyboard may be reported as visible before it has a size, so a rectangle that is not
    // empty is awaited as well.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        modeltest::advance(0.05, 0.05);
        return screen->userInputInProgress && im->isVisible() && !im->keyboardRectangle().isEmpty();
    }, 15000)) << "the entry came without the on-screen keyboard";
    // The card and the page may still be moving when the keyboard appears. Positions are read only
    // after another second on the clock.
    modeltest::advance(1.0, 0.05);
    auto* card = qobject_cast<GuestExperienceActionsCardViewController*>(screen->bottomCardContainer()->currentCard.data());
    ASSERT_TRUE(card && card->state() && card->state()->input.textfield);
    QLineEdit* field = card->state()->input.textfield;
    EXPECT_TRUE(field->hasFocus());
    QAbstractButton* send = nullptr;
    // More than one button may carry this name, and a visible one may sit in a fully transparent
    // parent. The parent's alpha tells the one the guest can see.
    for (auto* b : window->findChildren<QAbstractButton*>())
        if (b->accessibleName() == QStringLiteral("Send") && b->isVisible() && platform::ui::alpha(b->parentWidget()) > 0) send = b;
    ASSERT_TRUE(send);
    const QRect keyboard = im->keyboardRectangle().toAlignedRect();
    // The close control is checked with the rest, since a guest who cannot reach it could not get
    // back to the page.
    std::vector<std::pair<std::string, QWidget*>> shown{{"field", field}, {"Send", send}, {"close", screen->backButton}};
    for (const auto& tile : tiles) shown.emplace_back("tile " + tile->accessibleName().toStdString(), tile);
    for (const auto& [name, w] : shown) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(w);
        expectWholeAboveKeyboard(window, w, keyboard);
    }
    // Typed and sent from there.
    QTest::keyClicks(field, QStringLiteral("guest@example.com"));
    // The keys went to the real field under the raised page, so it takes input as well as being
    // visible.
    EXPECT_EQ(field->text(), QStringLiteral("guest@example.com"));

    // The close control: the card goes, the page is as it was.
    QTest::mouseClick(screen->backButton, Qt::LeftButton);
    // The typing flag and the card itself are separate; the page is back only when both are gone.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        modeltest::advance(0.1, 0.05);
        return !screen->userInputInProgress && !screen->bottomCardContainer()->currentCard;
    }, 15000));
    modeltest::advance(0.5, 0.05);
    // The tile still exists, so the page was moved back and not rebuilt, and its rectangle equals
    // the one from before the keyboard came.
    ASSERT_TRUE(tiles.front());
    EXPECT_EQ(globalRect(tiles.front()), tileBefore);
    EXPECT_TRUE(child<QLabel>(screen, "label2") && child<QLabel>(screen, "label2")->isVisible());
}

}  // namespace
}  // namespace vivreltest
