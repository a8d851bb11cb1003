// The take-more card on the actions screen: headings and Done titles from
// the guest's counts, the Print card button, Take more and Done; and the
// actions screen marking the session's media final before its card shows.
#include "GuestActionsTestSupport.h"
#include "guest/GuestPrint.h"
#include "GuestRootTestSupport.h"
#include "widgets/CardContainerViewController.h"
#include "guest/GuestExperienceActionsViewController.h"
#include "guest/GuestExperiencePrintCopiesCardViewController.h"
#include "guest/GuestExperienceTakeMoreCardViewController.h"
#include "guest/GuestPlaceholderCard.h"
#include "guestsession/GuestSession.h"
#include "printing/AirprintPrinters.h"
#include "printing/GuestMediaProducer.h"
#include "printing/UIPrinter.h"
#include "printing/TemplatePrintOptions.h"
#include "printing/UIPrinterHolder.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "widgets/RoundShadowCloseButton.h"
#include "widgets/RoundedButton.h"
#include "tests/widgets/LayoutCheck.h"

#include <QPushButton>
#include <gtest/gtest.h>

using namespace tolva;
using guestactionstest::HostRecorder;
using guestroottest::finishClockWork;
using modeltest::advance;
using modeltest::drainMain;
using platform::ui::ScreenMetrics;
using CT = EventSettings::CaptureType;

namespace {

// Drives the take-more card through the real actions screen. A test calls loadEvent, startSession
// and showActions in that order, because the session is built from the cached template and the
// screen is built from the session; it then clicks the card's buttons and reads the result from
// the card, the session and the calls recorded by host. printWithALivePrinter belongs before
// showActions, so that the settings are in place when the card is built. Current and the event
// cache are shared beyond the fixture, so TearDown clears them. Tests that loop over cases call
// TearDown and SetUp themselves to give each case a fresh environment.
class TakeMoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.emplace();
        ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
        templ = guestactionstest::cacheStripTemplate();
    }
    // The window goes first, while the environment, session and event its controllers may use
    // still exist; env is reset last. It also works on a fixture that never showed a window, since
    // deleting a null pointer does nothing, and the looping tests rely on that in their first
    // pass.
    void TearDown() override {
        delete window;
        window = nullptr;
        drainMain();
        // A null receiver with DeferredDelete carries out pending deleteLater calls for all
        // objects, so none is left to run after the environment is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        finishClockWork();
        GuestPrint::makePrintCopiesCard = nullptr;
        Current::setGuestSession(nullptr);
        Event::cache().clear();
        ScreenMetrics::overrideIdiom(std::nullopt);
        env.reset();
    }

    // The template id "t" is the same key printWithALivePrinter uses for its print options, so the
    // two must change together.
    void loadEvent(std::set<QString> actions) {
        Event e = guestactionstest::galaEvent(std::move(actions));
        e.templateIds << "t";
        guestactionstest::setCurrentEvent(e);
    }
    std::shared_ptr<GuestSession> startSession(qint64 carriedPhotos, qint64 carriedVideos) {
        session = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", eventId, CT::photo, templ, false,
                                     std::nullopt);
        // With both counts zero takeMoreData stays unset, so startSession(0, 0) stands for a guest
        // who carries nothing over, not for one with an empty record.
        if (carriedPhotos || carriedVideos) session->takeMoreData = TakeMoreData(carriedPhotos, carriedVideos, {}, {}, 0);
        Current::setGuestSession(session);
        return session;
    }
    // The actions screen shown in a window; its card once the media are final.
    GuestExperienceTakeMoreCardViewController* showActions() {
        window = new platform::ui::Window;
        window->resize(1024, 768);
        actions = new GuestExperienceActionsViewController(WeakActionsRoot(&host, &host), session,
                                                           {.canShowActions = true, .openedInGuestContext = true});
        window->setRootViewController(actions);
        window->show();
        // The predicate calls advance itself, so every poll moves time on by 0.05 until the media
        // are final. A timeout only records a failure and the function carries on, which is why
        // callers assert the returned card before using it.
        EXPECT_TRUE(testsupport::spinUntil([&] {
            advance(0.05, 0.05);
            return actions->mediaFinal();
        }));
        advance(0.5, 0.05);
        // Null when no card is in front or when the front card is of another type.
        return qobject_cast<GuestExperienceTakeMoreCardViewController*>(actions->bottomCardContainer()->currentCard);
    }
    void printWithALivePrinter() {
        auto record = std::make_shared<AirprintPrinter>();
        record->name = "P";
        record->encodedUrl = QUrl("ipp://127.0.0.9:1/ipp/print");
        record->printer = UIPrinter::make(record->encodedUrl, record->name);
        UIPrinterHolder::shared().remember(record->printer);
        record->templatePrintOptions["t"] = TemplatePrintOptions{};
        DeviceSettings settings;
        settings.printingEnabled = true;
        settings.maxCopiesPerPrint = 4;
        // The printer record goes in together with the settings before they become current, so the
        // screen finds printing enabled and the printer present at the same time.
        AirprintPrinters::write(settings, {record});
        Current::setDeviceSettings(settings);
    }
    // A card without a label gives an empty string, so a comparison fails with a readable message
    // instead of crashing.
    static QString heading(GuestExperienceTakeMoreCardViewController* card) { return card->label ? card->label->text() : QString(); }

    const QString eventId = "event-1";
    std::optional<testsupport::TestEnvironment> env;
    Template templ;
    std::shared_ptr<GuestSession> session;
    HostRecorder host;
    platform::ui::Window* window = nullptr;
    // A QPointer becomes null by itself when the screen is destroyed with its window, so it can't
    // dangle between passes of a loop.
    QPointer<GuestExperienceActionsViewController> actions;
};

}  // namespace

// The heading adds photos and videos: 2 and 1 give "That's 3." The Done title names the medium
// only for a single shot, and otherwise counts shots, zero included. Without offered actions it is
// plain "Done", while a completed print changes the heading and leaves the Done title to the
// counts.
TEST_F(TakeMoreTest, HeadingsAndDoneTitlesFollowTheGuestsCounts) {
    struct Row {
        const char* name;
        qint64 photos, videos;
        bool actionsOffered;
        bool printed;
        QString heading, done;
    };
    const std::vector<Row> rows{
        {"one photo", 1, 0, true, false, "That's 1. What's next?", "Get my photo"},
        {"one video", 0, 1, true, false, "That's 1. What's next?", "Get my video"},
        {"two photos and a video", 2, 1, true, false, "That's 3. What's next?", "Get my 3 shots"},
        {"nothing yet", 0, 0, true, false, "That's 0. What's next?", "Get my 0 shots"},
        {"nothing to offer", 1, 0, false, false, "That's 1. What's next?", "Done"},
        {"printed", 2, 0, true, true, "Your print is processing!", "Get my 2 shots"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The test framework has already run SetUp once and will run TearDown after the last row,
        // so each pass closes the previous fixture before opening its own.
        TearDown();
        SetUp();
        loadEvent(row.actionsOffered ? std::set<QString>{"email"} : std::set<QString>{});
        startSession(row.photos, row.videos);
        // Must be recorded before showActions, as the heading is checked without any later
        // rebuild.
        if (row.printed) session->completedActions.push_back(GuestActionCompleted::of(GuestActionCompleted::Kind::print));
        GuestExperienceTakeMoreCardViewController* card = showActions();
        ASSERT_TRUE(card);
        EXPECT_EQ(heading(card), row.heading);
        ASSERT_TRUE(card->doneButton());
        EXPECT_EQ(card->doneButton()->text(), row.done);
        EXPECT_EQ(card->doneButton()->accessibleName(), "Done-takemore");
        EXPECT_EQ(card->doneButton()->height(), 80);
        // Printing is off: the row holds Take more only.
        EXPECT_FALSE(card->printButton());
        ASSERT_TRUE(card->takeMoreButton());
        // The actions screen's corner buttons are hidden while the card is up.
        EXPECT_FALSE(actions->bottomRightButtonClosure);
        EXPECT_DOUBLE_EQ(platform::ui::alpha(actions->topRightButton), 0.0);
        EXPECT_DOUBLE_EQ(platform::ui::alpha(actions->closeButton), 0.0);
    }
}

TEST_F(TakeMoreTest, NoSessionCountsNothingAndNoEventBuildsNothing) {
    loadEvent({"email"});
    startSession(0, 0);
    GuestExperienceTakeMoreCardViewController* card = showActions();
    ASSERT_TRUE(card);
    // Only the current session is dropped; the fixture's own pointer keeps the object alive for
    // the screen that was built with it.
    Current::setGuestSession(nullptr);
    card->updateLabel();
    EXPECT_EQ(heading(card), "That's 0. What's next?");
    // Take more without a session stores nothing and still hands over.
    card->takeMoreButton()->click();
    EXPECT_EQ(host.calls, QList<bool>({false}));
    // Without an event a rebuild leaves the white card empty.
    Current::setEventId(std::nullopt);
    GuestExperienceTakeMoreCardViewController bare(WeakActionsRoot(&host, &host), actions, nullptr);
    EXPECT_TRUE(bare.view()->findChildren<QWidget*>().isEmpty());
}

TEST_F(TakeMoreTest, TakeMoreCarriesTheCountsAndEndsTheSessionOnce) {
    loadEvent({"email"});
    startSession(2, 1);
    GuestExperienceTakeMoreCardViewController* card = showActions();
    ASSERT_TRUE(card);
    UIClosureButton* takeMore = card->takeMoreButton();
    ASSERT_TRUE(takeMore);
    EXPECT_EQ(takeMore->accessibleName(), "Take more");
    takeMore->click();
    // The second click must have no effect: host.calls holds a single entry, and the counts stay 2
    // and 1 instead of being added again.
    takeMore->click();
    EXPECT_FALSE(takeMore->isEnabled());
    EXPECT_EQ(host.calls, QList<bool>({false}));
    ASSERT_TRUE(session->takeMoreData);
    EXPECT_EQ(session->takeMoreData->photoCount, 2);
    EXPECT_EQ(session->takeMoreData->videoCount, 1);
    EXPECT_FALSE(card->isPrinting);
}

TEST_F(TakeMoreTest, DoneShowsTheActionsCardOrEndsTheSession) {
    for (bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "actions offered" : "nothing offered");
        TearDown();
        SetUp();
        // SetUp doesn't touch host, so calls from the previous pass would otherwise be counted in
        // this one.
        host.calls.clear();
        loadEvent(offered ? std::set<QString>{"email"} : std::set<QString>{});
        startSession(1, 0);
        GuestExperienceTakeMoreCardViewController* card = showActions();
        ASSERT_TRUE(card);
        card->doneButton()->click();
        card->doneButton()->click();
        // Gives the card change time to run before the front card is read.
        advance(0.5, 0.05);
        EXPECT_FALSE(card->doneButton()->isEnabled());
        platform::ui::ViewController* front = actions->bottomCardContainer()->currentCard;
        if (offered) {
            ASSERT_TRUE(front);
            EXPECT_EQ(front->typeName(), "GuestExperienceActionsCardViewController");
            EXPECT_TRUE(host.calls.isEmpty());
        } else {
            EXPECT_EQ(host.calls, QList<bool>({false}));
        }
    }
}

TEST_F(TakeMoreTest, PrintPushesTheCopiesCardAndTheRebuildSaysPrintAgain) {
    // Needed before the print button is clicked, since that click has to bring up the copies card.
    GuestExperiencePrintCopiesCardViewController::install();
    loadEvent({"email"});
    printWithALivePrinter();
    startSession(1, 0);
    GuestExperienceTakeMoreCardViewController* card = showActions();
    ASSERT_TRUE(card);
    ASSERT_TRUE(card->printButton());
    // With printing on, the row holds the print button beside Take more.
    EXPECT_EQ(card->stackview->findChildren<UIClosureButton*>().size(), 2);
    // Another card in front while not printing: the background with take-more.
    card->cardAnimatingToBehind();
    EXPECT_EQ(actions->lastReloadBackground, true);
    card->printButton()->click();
    advance(0.5, 0.05);
    EXPECT_TRUE(card->isPrinting);
    platform::ui::ViewController* copies = actions->bottomCardContainer()->currentCard;
    ASSERT_TRUE(copies);
    EXPECT_EQ(copies->typeName(), "GuestExperiencePrintCopiesCardViewController");
    // The same reload now reports false because isPrinting is set, in contrast to the true seen
    // before the click.
    EXPECT_EQ(actions->lastReloadBackground, false);
    // The guest leaves the copies card: the flow's completion rebuilds.
    session->completedActions.push_back(GuestActionCompleted::of(GuestActionCompleted::Kind::print));
    auto* copiesCard = qobject_cast<GuestExperiencePrintCopiesCardViewController*>(copies);
    ASSERT_TRUE(copiesCard && copiesCard->closeButton());
    copiesCard->closeButton()->button()->click();
    advance(0.5, 0.05);
    // Widgets queued with deleteLater remain children until this runs, and findChildren below
    // would still pick up their old titles.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The same card object comes back to the front with its content rebuilt, so card stays valid,
    // but its buttons must be fetched again.
    EXPECT_EQ(actions->bottomCardContainer()->currentCard, card);
    ASSERT_TRUE(card->printButton());
    EXPECT_TRUE(card->printButton()->parentWidget()->findChildren<QLabel*>().size() >= 1);
    QStringList titles;
    for (QLabel* l : card->stackview->findChildren<QLabel*>()) titles << l->text();
    EXPECT_TRUE(titles.contains("Print again")) << titles.join(", ").toStdString();
    EXPECT_EQ(heading(card), "Your print is processing!");
    EXPECT_TRUE(card->doneButton()->isEnabled());
    card->takeMoreButton()->click();
    EXPECT_FALSE(card->isPrinting);
}

// The three count pairs produce the three Done titles "Get my photo", "Get my video" and "Get my 2
// shots", each tried at every kiosk size.
TEST_F(TakeMoreTest, TheCardAndItsDoneTitleFitEveryKioskSize) {
    for (const auto& [photos, videos] : std::vector<std::pair<qint64, qint64>>{{1, 0}, {0, 1}, {2, 0}}) {
        for (const QSize size : layoutcheck::kioskSizes()) {
            SCOPED_TRACE(QStringLiteral("%1 photos, %2 videos at %3x%4").arg(photos).arg(videos).arg(size.width()).arg(size.height()).toStdString());
            TearDown();
            SetUp();
            loadEvent({"email"});
            startSession(photos, videos);
            GuestExperienceTakeMoreCardViewController* card = showActions();
            ASSERT_TRUE(card);
            // The resize comes after the card is up, so this checks that a card already laid out
            // at 1024x768 adapts to the new size.
            window->resize(size);
            advance(0.5, 0.05);
            EXPECT_TRUE(layoutcheck::fitsWindow(window));
        }
    }
}
