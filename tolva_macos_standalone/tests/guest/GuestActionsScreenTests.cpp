// The guest actions screen: for each host, input and role exactly one
// outcome (take-more card, actions card, Done review or an at-once hand
// back) after a spinner that lasts until the media are final; the kiosk
// state; the Done button; the background built once and kept behind a
// sheet; the lower corner button's place; the close button's return to the
// actions and no tap on it while hidden; an address reported off the main
// thread.
#include "GuestActionsTestSupport.h"
#include "GuestRootTestSupport.h"
#include "services/Reachability.h"
#include "shell/RootViewController.h"
#include "widgets/CardContainerViewController.h"
#include "guest/GuestExperienceActionsCardViewController.h"
#include "guest/GuestExperienceActionsViewController.h"
#include "guest/GuestExperienceQRCodeModal.h"
#include "guest/PreviewCollectionView.h"
#include "guestsession/GuestSession.h"
#include "model/DeviceSettings.h"
#include "KioskStateRecorder.h"
#include "peripherals/TolvaDeviceManager.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "printing/GuestMediaProducer.h"
#include "session/Current.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/RoundedButton.h"
#include "widgets/SpinnerView.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QThread>
#include <QWindow>
#include <gtest/gtest.h>
#include <thread>

using namespace tolva;
using guestactionstest::HostRecorder;
using guestroottest::finishClockWork;
using modeltest::advance;
using modeltest::drainMain;
using platform::ui::ScreenMetrics;
using platform::ui::ViewController;
using CT = EventSettings::CaptureType;

namespace {

// A gallery item or remote session as the operator screens hand it over:
// final once the test says so, its address reported from any thread.
class PickedItem : public GuestMediaProducer {
public:
    std::optional<Template> producerTemplate() const override { return std::nullopt; }
    std::optional<QString> sessionUrl() const override { return url; }
    SessionKind sessionKind() const override { return kind; }
    qint64 printCount() const override { return 0; }
    void setPrintCount(qint64) override {}
    bool hasCompletedPrint() const override { return false; }
    void addCompletedPrint() override {}
    // Constant answers, so a difference in outcome between tests that use this item cannot come
    // from whether it is printable.
    bool mediaIsPrintable() const override { return true; }
    bool printingItemIsACollage() const override { return true; }
    void generatePrintData(std::optional<Insets>, std::shared_ptr<AirprintPrinter>, std::optional<platform::Image>,
                           PrintDataCompletion completion) override {
        // Answers inside the call with no data and false, so a caller waiting on the completion is
        // not left hanging.
        completion(std::nullopt, false);
    }
    // Keeps the address callback for the test to fire and counts the requests. With finalAtOnce
    // the completion runs before this call returns; otherwise it is parked in finished until the
    // test calls it. A second request overwrites both stored callbacks, so a test that needs the
    // earlier ones must use them first.
    void allMediaIsFinal(std::function<void()> ready, std::function<void()> completion) override {
        ++finalCalls;
        urlReady = std::move(ready);
        if (finalAtOnce)
            completion();
        else
            finished = std::move(completion);
    }
    // Records the flag of each call, so comparing loads with {true} checks both the value passed
    // and that the preview was loaded exactly once. The label is a child of the given widget and
    // goes with it; done is called before returning.
    void loadPreview(QWidget* into, bool includeTakeMore, std::function<void(QWidget*)> done) override {
        loads << includeTakeMore;
        auto* content = new QLabel(QStringLiteral("media"), into);
        done(content);
    }
    SessionKind kind = SessionKind::pickedSession;
    std::optional<QString> url;
    bool finalAtOnce = true;
    int finalCalls = 0;
    QList<bool> loads;
    // These stay set after the screen has been destroyed, which lets a test report an address late
    // on purpose.
    std::function<void()> urlReady, finished;
};

// The ways the screen can settle. They are meant to exclude one another, but outcomes() gathers
// them in a list so that two at once show up as a failure instead of one masking the other.
enum class Outcome { takeMoreCard, actionsCard, doneReview, handBack };

const char* name(Outcome o) {
    switch (o) {
    case Outcome::takeMoreCard: return "take-more card";
    case Outcome::actionsCard: return "actions card";
    case Outcome::doneReview: return "Done review";
    case Outcome::handBack: return "hand back";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new outcome is not named here.
    return "";
}

// Builds the world around one screen. A test sets the event, and where needed printing, role and
// session, then show() puts the screen in a window, settle() drives the clock until the media are
// final, and outcomes() reads the result. Tests with a table of cases also call TearDown() and
// SetUp() themselves between rows, so both must work repeatedly on the same object and TearDown()
// must cope with nothing having been shown.
class ActionsScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.emplace();
        ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
        // The recorder appends to states for as long as it exists. It is declared after states, so
        // it is destroyed first and never writes to a list that has gone.
        kioskStates.emplace([this](TolvaState state) { states << state; });
        templ = guestactionstest::cacheStripTemplate();
    }
    void TearDown() override {
        // The window goes first, and the screen with it, while the shell, the event and the
        // environment are still there. The pointer is nulled because TearDown() can run again
        // before another window is made.
        delete window;
        window = nullptr;
        shell.reset();
        drainMain();
        // Objects given to deleteLater() are normally freed when control returns to an event loop,
        // which does not happen here between rows, so their deletion is forced before the shared
        // state below is cleared.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        finishClockWork();
        Current::setGuestSession(nullptr);
        Event::cache().clear();
        ScreenMetrics::overrideIdiom(std::nullopt);
        ScreenMetrics::overrideMainScreenBounds(std::nullopt);
        env.reset();
        // Cleared last, so that nothing reported during the teardown itself counts for the next
        // row. A leftover entry in host.calls would make outcomes() see a hand back that never
        // happened.
        states.clear();
        host.calls.clear();
    }

    // Makes an event current that offers the named actions. With an empty set, printing is the one
    // thing left that can lead to the actions card, and allowPrinting() turns that on separately.
    void loadEvent(std::set<QString> actions) {
        Event e = guestactionstest::galaEvent(std::move(actions));
        e.templateIds << "t";
        e.settings.brismereEnabled = true;
        guestactionstest::setCurrentEvent(e);
    }
    static void allowPrinting() {
        DeviceSettings settings;
        settings.printingEnabled = true;
        settings.maxCopiesPerPrint = 4;
        Current::setDeviceSettings(settings);
    }
    // The take-more flag is set before the session becomes current, so nobody reading the current
    // session sees it half prepared.
    std::shared_ptr<GuestSession> startSession(bool takeMore) {
        session = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", "event-1", CT::photo, templ, false,
                                     std::nullopt);
        session->showTakeMore = takeMore;
        Current::setGuestSession(session);
        return session;
    }
    // No role means no shell at all. The old shell is destroyed before the next is built, so two
    // never exist together.
    void setRole(std::optional<AppRole> role) {
        shell.reset();
        if (!role) return;
        shell = std::make_unique<RootViewController>();
        shell->appRole = *role;
    }
    // Takes a freshly made screen and hands it to a window that the test owns and TearDown()
    // deletes. The screen member is set before the window is shown, since settle(),
    // visibleSpinners() and outcomes() all read it.
    GuestExperienceActionsViewController* show(GuestExperienceActionsViewController* made) {
        window = new platform::ui::Window;
        window->resize(1024, 768);
        screen = made;
        window->setRootViewController(made);
        window->show();
        return made;
    }
    // Runs until the screen has its outcome (or a generous cap).
    void settle() {
        EXPECT_TRUE(testsupport::spinUntil([&] {
            advance(0.05, 0.05);
            return screen && screen->mediaFinal();
        }));
        // One more second of clock time after the media are final, in steps of 0.05, lets the
        // spinner leave and the card or button arrive before a test looks.
        advance(1.0, 0.05);
    }
    // isVisibleTo() asks about hidden flags between the spinner and the screen's view, so the
    // count does not depend on whether the window itself is showing. A spinner that is merely
    // transparent would still be counted.
    int visibleSpinners() const {
        int n = 0;
        for (SpinnerView* s : screen->view()->findChildren<SpinnerView*>())
            if (s->isVisibleTo(screen->view())) ++n;
        return n;
    }
    // Reports all outcomes present, in a fixed order, so an exact comparison with a single entry
    // also rules out the others. Several hand backs still give one entry here; how many there
    // were, and with which flag, has to be checked on host.calls.
    std::vector<Outcome> outcomes() const {
        std::vector<Outcome> seen;
        ViewController* card = screen->bottomCardContainer()->currentCard;
        if (card && card->typeName() == "GuestExperienceTakeMoreCardViewController") seen.push_back(Outcome::takeMoreCard);
        if (card && card->typeName() == "GuestExperienceActionsCardViewController") seen.push_back(Outcome::actionsCard);
        if (screen->doneButton()) seen.push_back(Outcome::doneReview);
        if (!host.calls.isEmpty()) seen.push_back(Outcome::handBack);
        return seen;
    }

    std::optional<testsupport::TestEnvironment> env;
    Template templ;
    std::shared_ptr<GuestSession> session;
    HostRecorder host;
    std::unique_ptr<RootViewController> shell;
    platform::ui::Window* window = nullptr;
    // Turns null by itself when the window takes the screen down, so settle() can test it before
    // use.
    QPointer<GuestExperienceActionsViewController> screen;
    QList<TolvaState> states;
    std::optional<tolva::testing_support::KioskStateRecorder> kioskStates;
};

// The three hosts as inputs; fields not named keep their defaults. The preview does not ask for
// the background up front, while the gallery and the sharing station do and also say that the exit
// gesture is already there.
const ActionsVCInput fromPreview{.canShowActions = true, .openedInGuestContext = true};
const ActionsVCInput fromGallery{.canShowActions = true, .loadBackground = true, .exitGestureAlreadyLoaded = true};
const ActionsVCInput fromSharingStation{.canShowActions = true, .loadBackground = true, .exitGestureAlreadyLoaded = true,
                                        .openedInGuestContext = true};

}  // namespace

TEST_F(ActionsScreenTest, EachHostGetsExactlyOneOutcomeAfterTheMediaAreFinal) {
    struct Row {
        const char* name;
        bool liveSession;  // the guest root's session, else a picked item
        ActionsVCInput input;
        bool takeMore;
        std::set<QString> actions;
        bool printing;
        std::optional<AppRole> role;
        Outcome expected;
    };
    ActionsVCInput noActions = fromPreview;
    noActions.canShowActions = false;
    ActionsVCInput reviewed = fromPreview;
    reviewed.reviewOnlyShown = true;
    // Read from the top, the rows show an order of precedence. Take-more wins even where actions
    // are not allowed. Next, an offered action or printing gives the actions card, if actions are
    // allowed. What is left ends in the Done review, unless the review was already shown or the
    // role is camera or sharing station, which hand back at once. So e-mail plus printing with
    // actions not allowed still ends in the Done review.
    const std::vector<Row> rows{
        {"take-more without actions, actions not allowed", true, noActions, true, {}, false, std::nullopt, Outcome::takeMoreCard},
        {"take-more with actions", true, fromPreview, true, {"email"}, true, std::nullopt, Outcome::takeMoreCard},
        {"no take-more, printing only", true, fromPreview, false, {}, true, std::nullopt, Outcome::actionsCard},
        {"no take-more, e-mail", true, fromPreview, false, {"email"}, false, std::nullopt, Outcome::actionsCard},
        {"nothing, all-in-one", true, fromPreview, false, {}, false, AppRole::allInOne, Outcome::doneReview},
        {"actions not allowed, all-in-one", true, noActions, false, {"email"}, true, std::nullopt, Outcome::doneReview},
        {"nothing, review already shown", true, reviewed, false, {}, false, std::nullopt, Outcome::handBack},
        {"nothing, camera role", true, fromPreview, false, {}, false, AppRole::camera, Outcome::handBack},
        {"gallery with e-mail", false, fromGallery, false, {"email"}, false, std::nullopt, Outcome::actionsCard},
        {"gallery, nothing offered", false, fromGallery, false, {}, false, std::nullopt, Outcome::doneReview},
        {"sharing station, nothing offered", false, fromSharingStation, false, {}, false, AppRole::sharingStation,
         Outcome::handBack},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The test framework makes one fixture for the whole test, so each row takes down the
        // previous row's world and builds a new one. The calls stay paired: the framework's
        // SetUp() is matched by the first row's TearDown(), and the last row's SetUp() by the
        // framework's TearDown().
        TearDown();
        SetUp();
        loadEvent(row.actions);
        if (row.printing) allowPrinting();
        setRole(row.role);
        auto item = std::make_shared<PickedItem>();
        // Held back so that the time before the media are final can be looked at. Rows with a live
        // session leave this item unused.
        item->finalAtOnce = false;
        if (row.liveSession) {
            startSession(row.takeMore);
            show(new GuestExperienceActionsViewController(WeakActionsRoot(&host, &host), session, row.input));
        } else {
            show(new GuestExperienceActionsViewController(WeakActionsRoot(&host, &host), item, row.input));
            advance(0.5, 0.05);
            // Nothing happens before the media are final: the spinner covers the screen.
            EXPECT_EQ(visibleSpinners(), 1);
            EXPECT_TRUE(outcomes().empty());
            EXPECT_TRUE(states.isEmpty());
            ASSERT_TRUE(item->finished);
            item->finished();
        }
        settle();
        const std::vector<Outcome> seen = outcomes();
        // Must stop the test on failure, because the next line reads seen[0].
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], row.expected) << name(seen[0]);
        if (row.expected == Outcome::handBack) {
            // An at-once hand back passes true, whereas a tap on Done passes false. Comparing the
            // whole list also proves that it happened once.
            EXPECT_EQ(host.calls, QList<bool>({true}));
        }
        EXPECT_EQ(visibleSpinners(), 0);
        EXPECT_EQ(states, QList<TolvaState>({TolvaState::actionsScreen}));
        if (!row.liveSession) {
            EXPECT_EQ(item->finalCalls, 1);
        }
        // The gallery and the sharing station ask for the background at once.
        EXPECT_EQ(screen->backgroundLoaded, row.input.loadBackground || row.expected == Outcome::doneReview);
    }
}

TEST_F(ActionsScreenTest, WithoutACurrentEventNothingStarts) {
    auto item = std::make_shared<PickedItem>();
    show(new GuestExperienceActionsViewController(WeakActionsRoot(&host, &host), item, fromGallery));
    // Uses a plain second of clock time instead of settle(), which would wait for media that are
    // never asked for here.
    advance(1.0, 0.05);
    EXPECT_EQ(item->finalCalls, 0);
    EXPECT_EQ(visibleSpinners(), 0);
    EXPECT_TRUE(outcomes().empty());
    for (QWidget* w : {screen->topRightButton.data(), screen->bottomRightButton.data(), screen->closeButton.data()})
        EXPECT_DOUBLE_EQ(platform::ui::alpha(w), 0.0);
}

TEST_F(ActionsScreenTest, TheDoneReviewShowsTheMediaAndHandsBackOnce) {
    loadEvent({});
    auto item = std::make_shared<PickedItem>();
    show(new GuestExperienceActionsViewController(WeakActionsRoot(&host, &host), item, fromPreview));
    settle();
    RoundedButton* done = screen->doneButton();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->text(), "Done");
    EXPECT_EQ(done->height(), 120);
    EXPECT_TRUE(done->pulse);
    // The media sit in the preview view, which ends 40 points above the bottom.
    EXPECT_EQ(item->loads, QList<bool>({true}));
    ASSERT_TRUE(screen->previewView);
    EXPECT_EQ(screen->previewView->findChild<QLabel*>()->text(), "media");
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge. In a
    // view 768 high the preview must end at 728.
    EXPECT_EQ(screen->previewView->geometry().bottom() + 1, screen->view()->height() - 40);
    ASSERT_TRUE(screen->backgroundImageView);
    EXPECT_EQ(screen->backgroundImageView->geometry(), screen->view()->rect());
    done->click();
    // The second click stands for an impatient double tap: the first disables the button, and the
    // host must hear a single false.
    done->click();
    EXPECT_FALSE(done->isEnabled());
    EXPECT_EQ(host.calls, QList<bool>({false}));
}

// The lift is the gap between the button's lower edge and the bottom of the view. show() gives the
// window the same 1024 by 768 in each row, so the shape under test comes from the ScreenMetrics
// overrides and not from the window.
TEST_F(ActionsScreenTest, TheLowerCornerButtonSitsAboveTheCardByTheScreensShape) {
    struct Row {
        const char* name;
        platform::ui::Idiom idiom;
        QRect screen;
        int lift;
    };
    const std::vector<Row> rows{
        {"pad landscape", platform::ui::Idiom::pad, {0, 0, 1024, 768}, 130},
        {"pad portrait", platform::ui::Idiom::pad, {0, 0, 768, 1024}, 20},
        {"phone landscape", platform::ui::Idiom::phone, {0, 0, 844, 390}, 120},
        {"phone portrait", platform::ui::Idiom::phone, {0, 0, 390, 844}, 80},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        // Must follow SetUp(), which puts the idiom back to pad, and come before show(), so that
        // the screen is laid out with the row's values.
        ScreenMetrics::overrideIdiom(row.idiom);
        ScreenMetrics::overrideMainScreenBounds(row.screen);
        loadEvent({"email"});
        auto item = std::make_shared<PickedItem>();
        show(new GuestExperienceActionsViewController(WeakActionsRoot(&host, &host), item, fromGallery));
        settle();
        ASSERT_EQ(outcomes(), std::vector<Outcome>{Outcome::actionsCard});
        const QRect button = screen->bottomRightButton->geometry();
        // Adds y and height because QRect::bottom() would be one short. For pad landscape in a
        // view 768 high, the lower edge has to be at 638, leaving 130.
        EXPECT_EQ(screen->view()->height() - (button.y() + button.height()), row.lift);
        // The media end where the card container begins.
        EXPECT_EQ(screen->previewView->geometry().bottom() + 1, screen->bottomCardContainer()->view()->geometry().top());
        // The card's height depends on the idiom alone, while the lift also depends on
        // orientation.
        const int cardHeight = row.idiom == platform::ui::Idiom::pad ? 445 : 260;
        EXPECT_EQ(screen->bottomCardContainer()->currentCard->view()->height(), cardHeight);
        EXPECT_EQ(item->loads, QList<bool>({true}));
    }
}

TEST_F(ActionsScreenTest, TheBackgroundIsBuiltOnceAndStaysBehindASheet) {
    loadEvent({"email"});
    auto item = std::make_shared<PickedItem>();
    ActionsVCInput input = fromGallery;
    // Makes the screen add its own exit gesture, which the gallery input would otherwise say is
    // already there; without that there would be nothing to count for duplicates.
    input.exitGestureAlreadyLoaded = false;
    show(new GuestExperienceActionsViewController(WeakActionsRoot(&host, &host), item, input));
    settle();
    // The count after the first appearance is the baseline that the second one is compared with.
    const int gestures = int(screen->view()->findChildren<LongPressRecognizer*>().size());
    EXPECT_GE(gestures, 1);
    QPointer<QLabel> background = screen->backgroundImageView;
    ASSERT_TRUE(background);
    // A page sheet over the screen leaves it and its background in view.
    screen->present(new GuestExperienceQRCodeModal("https://gallery.tolva.events/s/1"), true);
    advance(1.0, 0.05);
    EXPECT_TRUE(screen->isVisible());
    ASSERT_TRUE(background);
    EXPECT_TRUE(background->isVisibleTo(screen->view()));
    screen->dismiss(false);
    advance(1.0, 0.05);
    // Hidden and shown again: no second background, still one exit gesture.
    screen->view()->hide();
    advance(0.5, 0.05);
    screen->view()->show();
    advance(1.0, 0.05);
    // The expected number follows the tracked label: one while it lives, none if hiding took it
    // away, and never two.
    EXPECT_EQ(screen->view()->findChildren<QLabel*>("actionsBackground").size(), background ? 1 : 0);
    EXPECT_EQ(int(screen->view()->findChildren<LongPressRecognizer*>().size()), gestures);
    // One request for each appearance. The sheet adds none, because the screen stays visible
    // underneath it.
    EXPECT_EQ(item->finalCalls, 2);
    EXPECT_EQ(outcomes(), std::vector<Outcome>{Outcome::actionsCard});
}

TEST_F(ActionsScreenTest, TheCloseButtonTakesTheCardBackToItsActionsAndNoTapWhileHidden) {
    loadEvent({"email"});
    auto item = std::make_shared<PickedItem>();
    show(new GuestExperienceActionsViewController(WeakActionsRoot(&host, &host), item, fromGallery));
    settle();
    // Tracked by a guarded pointer because the card is deleted by hand at the end of this test.
    QPointer<GuestExperienceActionsCardViewController> card =
        qobject_cast<GuestExperienceActionsCardViewController*>(screen->bottomCardContainer()->currentCard);
    ASSERT_TRUE(card);
    auto* round = static_cast<RoundShadowCloseButton*>(screen->closeButton.data());
    UIClosureButton* close = round->button();
    // Taken once in window coordinates, so the same point can be tapped later whether the button
    // is shown, transparent or hidden.
    const QPoint at = close->mapTo(window, close->rect().center());
    // Taps go through the window, which finds the widget under the point.
    const auto tap = [&] {
        QWindow* handle = window->windowHandle();
        // In Qt the buttons of a mouse event are those held after it, so the press carries the
        // left button and the release carries none.
        for (auto [type, buttons] : {std::pair{QEvent::MouseButtonPress, Qt::LeftButton}, std::pair{QEvent::MouseButtonRelease, Qt::NoButton}}) {
            QMouseEvent e(type, QPointF(at), handle->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
            QGuiApplication::sendEvent(handle, &e);
        }
        // Lets the animation started by the tap finish, so the state and alpha checked next are
        // final values.
        advance(1.0, 0.05);
    };
    using Kind = GuestExperienceActionsCardViewController::State::Kind;

    // Entry shows the close button; a tap on it leads back to the row of actions.
    card->makeEmailInput();
    advance(1.0, 0.05);
    ASSERT_TRUE(card->state());
    EXPECT_EQ(card->state()->kind, Kind::userInput);
    EXPECT_DOUBLE_EQ(platform::ui::alpha(round), 1.0);
    tap();
    EXPECT_EQ(card->state()->kind, Kind::showingActions);
    EXPECT_DOUBLE_EQ(platform::ui::alpha(round), 0.0);

    // A tap where the button is hidden or transparent reaches no closure.
    struct Case {
        const char* name;
        double alpha;
        bool hidden;
        int taps;
    };
    // Either condition must be enough to block a tap, so the first case has zero alpha without
    // being hidden and the second is hidden at full alpha. The shown case proves that the same tap
    // at the same point does work.
    for (const Case& c : {Case{"transparent", 0, false, 0}, Case{"hidden", 1, true, 0}, Case{"shown", 1, false, 1}}) {
        SCOPED_TRACE(c.name);
        int taps = 0;
        screen->closeButtonClosure = [&taps](UIClosureButton*) { ++taps; };
        platform::ui::setAlpha(round, c.alpha);
        round->setVisible(!c.hidden);
        if (!c.hidden) {
            // Confirms that the button really is the widget under the point, so zero taps in the
            // transparent case cannot be explained by something else lying on top.
            EXPECT_EQ(window->childAt(at), close);
        }
        tap();
        EXPECT_EQ(taps, c.taps);
    }

    // A card that has gone is not called.
    card->makeEmailInput();
    advance(1.0, 0.05);
    // Deleted while its entry is open, so the close button outlives the card it served. The click
    // has no expectation after it: the check is that it runs without reaching into the deleted
    // card.
    delete card.data();
    close->click();
    advance(0.2, 0.05);
}

TEST_F(ActionsScreenTest, AnAddressReportedOffTheMainThreadReachesTheCardOnMain) {
    loadEvent({"qrCode"});
    Reachability::shared().notifyOfNewStateAndSet(true);
    auto item = std::make_shared<PickedItem>();
    item->kind = GuestMediaProducer::SessionKind::remoteSession;  // the sharing station's
    show(new GuestExperienceActionsViewController(WeakActionsRoot(&host, &host), item, fromSharingStation));
    settle();
    auto* card = qobject_cast<GuestExperienceActionsCardViewController*>(screen->bottomCardContainer()->currentCard);
    ASSERT_TRUE(card);
    // A refresh replaces the button, so a different pointer is the sign that it took place. The
    // guarded pointer becomes null if the old button is deleted.
    QPointer<QWidget> loading = card->qrCodeButton;
    ASSERT_TRUE(item->urlReady);
    // Set before the thread starts, so the producer's report already has an address to go with it
    // and the write cannot race with a reader.
    item->url = "https://gallery.tolva.events/s/1";
    std::thread producerThread([&] { item->urlReady(); });
    // Joined before looking at the card. The clock has not been advanced in between, so work
    // handed over to the main thread is still waiting and the button must be the old one.
    producerThread.join();
    EXPECT_EQ(card->qrCodeButton, loading) << "nothing changes on the producer's thread";
    advance(2.0, 0.05);
    EXPECT_NE(card->qrCodeButton, loading) << "the QR button is refreshed on main";
    // The screen gone: the late report does nothing.
    delete window;
    // Keeps TearDown() from deleting the window a second time.
    window = nullptr;
    // The item is held by the test and outlives the screen, so its stored callback can still be
    // called.
    item->urlReady();
    advance(0.2, 0.05);
}

TEST_F(ActionsScreenTest, EachAppearanceWaitsForTheMediaAgainAndPushesAFreshCard) {
    loadEvent({"email"});
    auto item = std::make_shared<PickedItem>();
    item->finalAtOnce = false;
    show(new GuestExperienceActionsViewController(WeakActionsRoot(&host, &host), item, fromGallery));
    advance(0.5, 0.05);
    ASSERT_TRUE(item->finished);
    item->finished();
    settle();
    QPointer<ViewController> first = screen->bottomCardContainer()->currentCard;
    ASSERT_TRUE(first);

    // Covered by a full-screen screen and shown again (the operator's menu closed).
    screen->view()->hide();
    advance(0.5, 0.05);
    // Forgets the first appearance's callback, so the later check that finished is set proves that
    // the second appearance asked again.
    item->finished = nullptr;
    screen->view()->show();
    advance(0.5, 0.05);
    EXPECT_EQ(item->finalCalls, 2);
    EXPECT_EQ(visibleSpinners(), 1) << "the spinner covers the screen until the media are final again";
    // The old card stays in place under the spinner and is replaced only once the media are final
    // again.
    EXPECT_EQ(screen->bottomCardContainer()->currentCard, first);
    ASSERT_TRUE(item->finished);
    item->finished();
    advance(1.0, 0.05);
    EXPECT_EQ(visibleSpinners(), 0);
    ViewController* fresh = screen->bottomCardContainer()->currentCard;
    ASSERT_TRUE(fresh);
    // If the first card has been deleted its pointer is null, and fresh is already known not to
    // be, so this holds whether the old card was freed or is still alive.
    EXPECT_NE(fresh, first.data());
    EXPECT_EQ(fresh->typeName(), "GuestExperienceActionsCardViewController");
    EXPECT_EQ(states, QList<TolvaState>({TolvaState::actionsScreen})) << "the devices are told a state once";
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(ActionsScreenTest, TheLastRoundShowsTheEarlierTakeMoreRoundsWithIt) {
    // A collage of an earlier round and one of this round, as files.
    const auto collageFile = [&](const QString& name, QColor colour) {
        QImage image(60, 40, QImage::Format_RGB32);
        image.fill(colour);
        // Writes into the folder of whichever session is current at the call, so startSession()
        // has to come before the first use in each case.
        const QUrl url = session->folderUrl().resolved(QUrl(name + ".jpg"));
        EXPECT_TRUE(image.save(url.toLocalFile(), "JPG"));
        return GuestSessionFile::make(url, name, true, QSizeF(60, 40), MimeType::jpg);
    };
    struct Case {
        const char* name;
        bool takeMoreOffered;  // the take-more card, whose media leave the earlier rounds out
        bool grid;
    };
    for (const Case& c : {Case{"last round, actions card", false, true}, Case{"take-more card", true, false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        loadEvent({"email"});
        startSession(c.takeMoreOffered);
        session->takeMoreData = TakeMoreData(1, 0, {}, {collageFile("earlier", Qt::red)}, 0);
        // The list of files is changed between wait and signal on the session's semaphore. The
        // signal must not be skipped, or the next wait could block for good.
        session->semaphore.wait();
        session->filesToUpload.push_back(collageFile("now", Qt::blue));
        session->semaphore.signal();
        show(new GuestExperienceActionsViewController(WeakActionsRoot(&host, &host), session, fromPreview));
        settle();
        ASSERT_TRUE(screen->previewView);
        // Comparing with a filled optional also fails if the preview was never loaded, since an
        // empty one equals neither true nor false.
        EXPECT_EQ(screen->lastReloadBackground, std::optional<bool>(c.grid));
        // The session's preview may arrive after the outcome does, so this waits for some content
        // with no spinner left before looking for the grid.
        ASSERT_TRUE(testsupport::spinUntil([&] {
            advance(0.05, 0.05);
            return !screen->previewView->findChildren<QWidget*>().isEmpty() && visibleSpinners() == 0;
        }));
        auto* grid = screen->previewView->findChild<PreviewCollectionView*>();
        EXPECT_EQ(grid != nullptr, c.grid);
        if (grid) {
            // One collage from the earlier round and one from this round.
            EXPECT_EQ(grid->numberOfItems(), 2);
        }
    }
}

TEST_F(ActionsScreenTest, PresentedItDissolvesInOverItsHostWhichStaysInView) {
    loadEvent({"email"});
    auto item = std::make_shared<PickedItem>();
    // Set up by hand instead of through show(), because here the screen is presented over another
    // controller and is not the window's root. The screen member is still filled in for
    // outcomes().
    window = new platform::ui::Window;
    window->resize(1024, 768);
    auto* gallery = new ViewController;
    window->setRootViewController(gallery);
    window->show();
    screen = new GuestExperienceActionsViewController(WeakActionsRoot(&host, &host), item, fromGallery);
    EXPECT_EQ(screen->presentationStyle(), platform::ui::PresentationStyle::overCurrentContext);
    EXPECT_TRUE(screen->modalInPresentation);
    gallery->present(screen, true);
    auto* backdrop = window->findChild<QWidget*>("presentationHost");
    ASSERT_TRUE(backdrop);
    advance(0.15, 0.05);
    // The bounds are wide on purpose: they prove that the fade is under way 0.15 seconds in,
    // without tying the test to an exact curve or duration.
    const double halfway = platform::ui::displayedAlpha(backdrop);
    EXPECT_GT(halfway, 0.05);
    EXPECT_LT(halfway, 0.95);
    EXPECT_TRUE(gallery->view()->isVisible());
    advance(1.0, 0.05);
    EXPECT_DOUBLE_EQ(platform::ui::displayedAlpha(backdrop), 1.0);
    EXPECT_TRUE(gallery->view()->isVisible()) << "over full screen: the host stays behind";
    EXPECT_EQ(outcomes(), std::vector<Outcome>{Outcome::actionsCard});
}
