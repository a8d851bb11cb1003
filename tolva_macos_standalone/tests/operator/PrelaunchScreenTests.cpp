// The pre-launch check card (waiting, upload token, launch problem, ready;
// its buttons, debounce and exit flow) and the rehydration wait screen,
// offscreen, against the asset downloader's own list file and the shared
// upload-token checker.
#include "shell/RootViewController.h"
#include "services/ServiceSeams.h"
#include "guestsession/EventCoordinator.h"
#include "assets/AssetDownloadLists.h"
#include "assets/DownloadManager.h"
#include "operator/EventRehydrationViewController.h"
#include "operator/RehydrationWaitViewController.h"
#include "guest/GuestFlowSeams.h"
#include "guestsession/UploadTokenStatusChecker.h"
#include "guestsession/EventLaunchProblem.h"
#include "model/Gallery.h"
#include "model/StickerSet.h"
#include "model/Template.h"
#include "widgets/TransferProgressView.h"
#include "platform/foundation/Folders.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ScreenMetrics.h"
#include "operator/PrinterSetupView.h"
#include "session/Current.h"
#include "tests/model/ModelStoreSupport.h"
#include "widgets/PlaceholderViewController.h"
#include "widgets/RoundedButton.h"

#include <QLabel>

using namespace tolva;
using namespace modeltest;
using Status = UploadTokenStatusChecker::UploadTokenStatus;
using Card = EventRehydrationViewController;
using platform::ui::ScreenMetrics;

namespace {

// The storage path is what ties a layer to an entry of the download list: the card counts a
// template as complete when its photo layer's path is listed there as downloaded.
LayerContainer photoLayer(const QString& path) {
    PhotoLayer layer;
    layer.storagePath = path;
    return layer;
}

// Has no storage path, so it adds nothing that must be downloaded. A template with this layer is
// complete once its frame image is.
LayerContainer mediaLayer(qint64 order) {
    MediaLayer layer;
    layer.order = order;
    return layer;
}

// The screen that presents the cards. The counter tells whether, and through which closure, a card
// reported that it is done.
class Home : public PlaceholderViewController {
public:
    Home() : PlaceholderViewController("Home", "GuestExperienceHomeViewController") {}
    int closed = 0;
};

// Gives each test a current event "e1" whose gallery, templates and sticker set are cached. A test
// then chooses which assets count as downloaded, opens a card with a token status and reads its
// state, labels and buttons.
class PrelaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
        ScreenMetrics::overrideMainScreenBounds(QRect(0, 0, 1024, 1366));
        // The tenant's id "t" matches the event's tenantId set below.
        Current::setUserAccount(QVariantMap{{"uid", "u1"}, {"brismereTenants", QVariantList{QVariantMap{{"id", "t"}}}}});
        Gallery gallery;
        gallery.id = "g1";
        Gallery::setCache({{"g1", gallery}});
        Template::Cache templates;
        // The event also lists "t2", which is deliberately left uncached here, so the tests cover
        // an event that names an unknown template.
        for (const QString& id : {QString("t1"), QString("t3")}) {
            Template t;
            t.id = id;
            t.name = "Frame " + id;
            t.setLayers({photoLayer("templates/" + id + "/frame.png"), mediaLayer(0)});
            templates.insert(id, t);
        }
        Template::setCache(templates);
        StickerSet stickers;
        stickers.id = "s1";
        stickers.storagePaths = {"stickers/s1/a.png"};
        // Cached but not yet used: the event has no stickerSetId until a test sets one and calls
        // cacheEvent() again.
        StickerSet::cache().insert("s1", stickers);
        event.id = "e1";
        event.name = "Party";
        event.tenantId = "t";
        event.galleryId = "g1";
        event.templateIds = {"t1", "t2", "t3"};
        event.storagePath = "events/e1";
        event.settings._captureTypes = {EventSettings::CaptureType::photo};
        cacheEvent();
        Current::setEventId(QString("e1"));
        host = new Home;
        window.setRootViewController(host);
        window.resize(1024, 1366);
        window.show();
    }
    // Both overrides are static and would otherwise reach the tests that follow.
    void TearDown() override {
        ScreenMetrics::overrideMainScreenBounds(std::nullopt);
        ScreenMetrics::overrideIdiom(std::nullopt);
    }
    // Stores a copy, so a later change to the member is not seen by the card until this is called
    // again.
    void cacheEvent() { Event::setCache({{"e1", event}}); }
    // The downloader's list as a restart reads it; call before its first use.
    static void downloaded(const QStringList& paths) {
        AssetDownloadLists::Downloads downloads;
        for (const QString& path : paths) {
            AssetDownload d;
            d.storagePath = path;
            d.downloaded = true;
            // The same for every entry, whatever its storage path. The tests therefore rest on the
            // storage path and the downloaded flag alone.
            d.pathRelativeToFolder = "template-t1/x.png";
            downloads[path] = d;
        }
        // A fatal assertion leaves only this helper, not the calling test, which would go on
        // without the list and fail further down.
        ASSERT_TRUE(AssetDownloadLists::writeDownloads(platform::Folders::applicationSupport() + "/downloads", downloads));
    }
    // Lists the assets of the cached templates and the sticker set. Nothing is listed for "t2",
    // and the card still gets ready.
    static void allDownloaded() { downloaded({"templates/t1/frame.png", "templates/t3/frame.png", "stickers/s1/a.png"}); }

    // The token status is set before the card exists, so its first checks already see it. The
    // result arrives through the main queue, so the state may be read only after drainMain().
    Card* open(const Status& status) {
        UploadTokenStatusChecker::shared().setUploadTokenStatus(status);
        auto* card = new Card({}, closer());
        host->present(card, false);
        drainMain();
        return card;
    }
    // Holds the home screen weakly, so a card that closes after the screen has gone changes
    // nothing.
    std::function<void()> closer() {
        QPointer<Home> home(host);
        return [home] {
            if (home) ++home->closed;
        };
    }
    // Every state must have a label named "header", as there is no null check here, unlike for the
    // message.
    QString header(Card* card) const { return card->stackview->findChild<QLabel*>("header")->text(); }
    // An empty string means that the state shows no message label.
    QString messageText(Card* card) const {
        auto* label = card->stackview->findChild<QLabel*>("message");
        return label ? label->text() : QString();
    }
    // Returns the titles in the order of the children. The tests compare whole lists, so both a
    // missing button and a changed order fail.
    QStringList buttons(Card* card) const {
        QStringList titles;
        for (RoundedButton* b : card->buttonContainer->findChildren<RoundedButton*>()) titles << b->accessibleName();
        return titles;
    }

    testsupport::TestEnvironment environment;
    platform::ui::Window window;
    QPointer<Home> host;
    Event event;
};

TEST_F(PrelaunchTest, ReadyShowsWhatTheEventDoesHere) {
    allDownloaded();
    struct Case {
        const char* name;
        bool preview;
        AppRole role;
        QString header;
        bool cameraLine;
    };
    const Case cases[] = {
        {"launched", false, AppRole::allInOne, "Event launched: Party", false},
        {"previewing", true, AppRole::allInOne, "PREVIEWING event: Party", false},
        {"camera role", false, AppRole::camera, "Event launched: Party", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RootViewController root;
        // The role belongs to a root controller that lives for one pass, so the camera role cannot
        // leak into another case.
        root.appRole = c.role;
        Current::setIsPreviewMode(c.preview);
        Card* card = open(Status::good(QString("token")));
        ASSERT_EQ(card->state, Card::State::ready());
        EXPECT_EQ(header(card), c.header);
        QStringList texts;
        for (QLabel* label : card->stackview->findChildren<QLabel*>()) texts << label->text();
        // Compared with the flag and not just expected to be true, so the line must also be absent
        // in the two all-in-one cases.
        EXPECT_EQ(texts.contains("Share Station is active: camera mode."), c.cameraLine);
        EXPECT_TRUE(texts.contains("During the event press & hold two fingers on the screen to show the menu."));
        // t2 is not cached: neither counted nor named.
        EXPECT_EQ(card->stackview->findChild<QLabel*>("templates")->text(), "2 Templates: Frame t1, Frame t3");
        EXPECT_TRUE(card->stackview->findChild<QWidget*>("templateGrid"));
        ASSERT_TRUE(card->uploadsRemainingLabel);
        EXPECT_TRUE(card->uploadsRemainingLabel->text().contains("Offline. No uploads pending"));
        EXPECT_TRUE(card->stackview->findChild<PrinterSetupView*>());
        EXPECT_EQ(buttons(card), (QStringList{"Settings", "OK"}));
        // The host must be free again before the next pass presents its card.
        card->dismiss(false);
        drainMain();
    }
}

TEST_F(PrelaunchTest, MissingAssetsWaitWithTheDownloadProgress) {
    // Leaves out the frame of "t3" and the sticker image. The message names kinds of assets, not
    // files, so these two gaps give "Templates, Sticker Set".
    downloaded({"templates/t1/frame.png"});
    event.stickerSetId = "s1";
    cacheEvent();
    Card* card = open(Status::good(QString("token")));
    EXPECT_EQ(card->state.kind, Card::State::Case::waiting);
    EXPECT_EQ(messageText(card), "Assets for this event have not finished downloading: Templates, Sticker Set.");
    EXPECT_TRUE(card->stackview->findChild<TransferProgressView*>());
    EXPECT_EQ(buttons(card), QStringList{"Settings"});

    // Only a finished download progress brings a new check, 0.5 s later.
    const int checks = card->checksRun();
    const auto& progress = DownloadManager::shared().progress();
    progress->setTotalUnitCount(1000);
    progress->setCompletedUnitCount(250);
    card->downloadProgress();
    // Twice the delay, yet no check may run, as only 250 of 1000 units are done.
    advance(1.0, 0.05);
    EXPECT_EQ(card->checksRun(), checks);
    progress->setCompletedUnitCount(1000);
    card->downloadProgress();
    // 0.45 s after the finished progress it is still too early. The next 0.1 s brings the total to
    // 0.55 s, past the 0.5 s delay, and exactly one check has run.
    advance(0.45, 0.05);
    EXPECT_EQ(card->checksRun(), checks);
    advance(0.1, 0.05);
    EXPECT_EQ(card->checksRun(), checks + 1);
}

// Only a bad token or a launch problem blocks the event. An unknown status, or one not checked for
// lack of a connection, lets it launch, so a kiosk without internet keeps working.
TEST_F(PrelaunchTest, TokenAndLaunchProblemDecideBetweenCannotLaunchAndReady) {
    allDownloaded();
    const QString generic =
        "There was a problem checking this event. Please check your internet connection. If you continue to see this error "
        "message please exit the event and re-launch it.";
    struct Case {
        const char* name;
        Status status;
        bool expired;
        std::optional<QString> reason;  // none: ready
    };
    const Case cases[] = {
        {"bad with its reason", Status::bad(QString("This gallery is full.")), false, QString("This gallery is full.")},
        {"bad without a reason", Status::bad(std::nullopt), false, generic},
        {"good, gallery expired", Status::good(QString("x")), true, message(EventLaunchProblem::galleryExpired)},
        {"unknown", Status::unknown(), false, std::nullopt},
        {"offline does not block", Status::notCheckedBecauseOffline(), false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag is written in every case, so the expired gallery of the third case does not
        // block those after it.
        Gallery gallery = Gallery::cache().value("g1");
        gallery.expired = c.expired;
        Gallery::setCache({{"g1", gallery}});
        Card* card = open(c.status);
        if (c.reason) {
            EXPECT_EQ(card->state, Card::State::cannotLaunch(*c.reason));
            EXPECT_EQ(header(card), "Event cannot launch: Party");
            EXPECT_EQ(messageText(card), *c.reason);
            EXPECT_EQ(buttons(card), (QStringList{"Settings", "Check again"}));
        } else {
            EXPECT_EQ(card->state, Card::State::ready());
        }
        card->dismiss(false);
        drainMain();
    }
    // The descriptions differ in form: the states that carry a text begin with a dot and show it
    // in brackets, while ready is the bare word.
    EXPECT_EQ(Card::State::cannotLaunch("x").description(), ".cannotLaunch(x)");
    EXPECT_EQ(Card::State::waiting("y").description(), ".waiting(y)");
    EXPECT_EQ(Card::State::ready().description(), "ready");
}

// Kiosk mode takes away Settings in every state. Skipping the checks puts OK into every state, in
// place of "Check again" where that stood. With kiosk mode alone, a waiting card is left without a
// button.
TEST_F(PrelaunchTest, ButtonsFollowTheSkipAndKioskFlags) {
    downloaded({"templates/t1/frame.png", "templates/t3/frame.png"});
    struct Case {
        bool skip, kiosk;
        QStringList waiting, cannotLaunch, ready;
    };
    const Case cases[] = {
        {false, false, {"Settings"}, {"Settings", "Check again"}, {"Settings", "OK"}},
        {true, false, {"OK"}, {"Settings", "OK"}, {"OK"}},
        {false, true, {}, {"Check again"}, {"OK"}},
        {true, true, {"OK"}, {"OK"}, {"OK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("skip %1 kiosk %2").arg(c.skip).arg(c.kiosk).toStdString());
        // Both settings are replaced in full on each pass, so no flag stays on from the case
        // before.
        DeviceSettingsGlobal global;
        global.skipEventRehydrationChecks = c.skip;
        Current::setDeviceSettingsGlobal(global);
        DeviceSettings settings;
        settings.kioskMode = c.kiosk;
        Current::setDeviceSettings(settings);
        // Waiting: the sticker set is not downloaded.
        event.stickerSetId = "s1";
        // Without this the card would still see the event without its sticker set and would be
        // ready.
        cacheEvent();
        Card* card = open(Status::good(QString("x")));
        ASSERT_EQ(card->state.kind, Card::State::Case::waiting);
        EXPECT_EQ(buttons(card), c.waiting);
        if (!c.skip && c.kiosk) {
            // The row keeps a button's height with only its spacer.
            bool spacerOfButtonHeight = false;
            // Looks for a direct child whose minimum and maximum height both equal a button's
            // height. Such a child keeps the row from collapsing when no button is in it.
            for (QWidget* w : card->buttonContainer->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                spacerOfButtonHeight |= w->minimumHeight() == int(RoundedButton::defaultHeight()) && w->maximumHeight() == w->minimumHeight();
            EXPECT_TRUE(spacerOfButtonHeight);
        }
        // The state is set by hand, so one card shows all three button rows without new checks or
        // other assets.
        card->setState(Card::State::cannotLaunch("no"));
        EXPECT_EQ(buttons(card), c.cannotLaunch);
        card->setState(Card::State::ready());
        EXPECT_EQ(buttons(card), c.ready);
        card->dismiss(false);
        drainMain();
        // Resets the member only; the cached event keeps "s1" until the next pass sets and caches
        // it again.
        event.stickerSetId.reset();
    }
}

TEST_F(PrelaunchTest, RecordUpdatesInABurstRunTheChecksOnce) {
    allDownloaded();
    Card* card = open(Status::good(QString("x")));
    const int checks = card->checksRun();
    // The change sets are empty. The notice that records of this type were updated is enough to
    // schedule the checks.
    Template::observersOfMultipleTypes().tellObserversDataDidUpdate({}, std::type_index(typeid(Template)), {}, {});
    advance(0.2, 0.05);
    Gallery::observersOfMultipleTypes().tellObserversDataDidUpdate({}, std::type_index(typeid(Gallery)), {}, {});
    // This is 0.65 s after the first update but 0.45 s after the second. No check has run, which
    // shows that each update restarts the 0.5 s delay. The next 0.1 s passes it.
    advance(0.45, 0.05);
    EXPECT_EQ(card->checksRun(), checks);
    advance(0.1, 0.05);
    EXPECT_EQ(card->checksRun(), checks + 1);
    // A full second more shows that the first update has left no check of its own behind.
    advance(1.0, 0.05);
    EXPECT_EQ(card->checksRun(), checks + 1);
}

TEST_F(PrelaunchTest, CheckAgainRunsAtOnceAndOKLetsGuestsIn) {
    allDownloaded();
    Card* card = open(Status::bad(QString("full")));
    ASSERT_EQ(card->state, Card::State::cannotLaunch("full"));
    const int checks = card->checksRun();
    // The new status is in place before the tap, so the repeated check can come to a different
    // result than the first.
    UploadTokenStatusChecker::shared().setUploadTokenStatus(Status::good(QString("x")));
    card->button("Check again")->onTouchUpInside(card->button("Check again"));
    // The count rises within the tap itself, without the 0.5 s delay that record updates have. The
    // card shows the waiting state until drainMain() delivers the result.
    EXPECT_EQ(card->checksRun(), checks + 1);
    EXPECT_EQ(card->state, Card::State::waiting("Please wait while we check this event."));
    drainMain();
    ASSERT_EQ(card->state, Card::State::ready());
    QPointer<Card> weak(card);
    card->button("OK")->onTouchUpInside(card->button("OK"));
    EXPECT_EQ(host->closed, 1);
    // The dismissal takes time on the test clock, so each round moves it by 0.05 s. The card is
    // deleted later through a posted event, which is sent by hand here because no event loop runs
    // that would handle it.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        platform::Clock::shared().advance(platform::seconds(0.05));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !weak;
    }));
    // OK closes the card only; the event stays the current one.
    EXPECT_EQ(Current::eventId(), QString("e1"));
}

TEST_F(PrelaunchTest, ATapOnOKKeepsItsButtonWhileTheChecksRunAgain) {
    allDownloaded();
    Card* card = open(Status::good(QString("x")));
    ASSERT_EQ(card->state, Card::State::ready());
    // A weak pointer turns null if the button is deleted, which tells a kept button from a rebuilt
    // one with the same title.
    QPointer<RoundedButton> ok = card->button("OK");
    QPointer<PrinterSetupView> printers = card->printerSetupView();
    ASSERT_TRUE(ok && ok->isVisible());
    // A finger on OK as a record update re-runs the checks to the same state.
    ok->setDown(true);
    const int checks = card->checksRun();
    Template::observersOfMultipleTypes().tellObserversDataDidUpdate({}, std::type_index(typeid(Template)), {}, {});
    advance(0.6, 0.05);
    // Carries out pending deletions, so that a button or printer view already given up is really
    // gone before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(card->checksRun(), checks + 1);
    EXPECT_EQ(card->button("OK"), ok.data());
    ASSERT_TRUE(ok && ok->isVisible() && ok->isDown());
    ASSERT_TRUE(printers);
    EXPECT_TRUE(printers->isVisible());
    ok->setDown(false);
    // The press that began before the checks must still be able to end as a tap, and it must close
    // the card once.
    ok->click();
    EXPECT_EQ(host->closed, 1);
    advance(1.0, 0.05);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(host->presentedViewController());

    // A state whose buttons differ builds them anew; the printer rows stay.
    Card* again = open(Status::good(QString("x")));
    QPointer<PrinterSetupView> kept = again->printerSetupView();
    // This state has "Check again" where ready has OK, so the button row has to be rebuilt on the
    // way there and back.
    again->setState(Card::State::cannotLaunch("no"));
    again->setState(Card::State::ready());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(buttons(again), (QStringList{"Settings", "OK"}));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->isVisible());
    // The kept view must also be the only one: a rebuild that added a second set of printer rows
    // would leave the first pointer valid.
    EXPECT_EQ(again->stackview->findChildren<PrinterSetupView*>().size(), 1);
}

TEST_F(PrelaunchTest, EveryRowFitsTheCardAtTheKiosksSizes) {
    allDownloaded();
    Current::setDeviceSettings(DeviceSettings{});
    for (const QSize size : {QSize(1024, 768), QSize(1366, 1024), QSize(1920, 1080)}) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        // Set before the card is opened, so the card is built for this size and not resized to it.
        ScreenMetrics::overrideMainScreenBounds(QRect(QPoint(0, 0), size));
        window.resize(size);
        Card* card = open(Status::good(QString("x")));
        ASSERT_EQ(card->state, Card::State::ready());
        drainMain();
        QWidget* content = card->stackview;
        ASSERT_TRUE(content->findChild<QWidget*>("addPrinter"));
        // The space that the content's parent offers. The rows are mapped into the parent's
        // coordinates to compare their right edges with it.
        const QRect room = content->parentWidget()->rect();
        EXPECT_LE(content->width(), room.width());
        for (QWidget* row : content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            // A hidden row takes no part in the layout, so its position says nothing.
            if (!row->isVisible()) continue;
            const QRect at(row->mapTo(content->parentWidget(), QPoint(0, 0)), row->size());
            EXPECT_LE(at.right(), room.right()) << row->metaObject()->className() << " " << row->objectName().toStdString();
        }
        auto* add = content->findChild<QWidget*>("addPrinter");
        // Looked up at any depth, since the row check above covers direct children only. The
        // mapped point lies one past the last pixel, so it is compared with the width and not with
        // right(): a button at 900 that is 100 wide gives 1000 and fits a width of 1000.
        EXPECT_LE(add->mapTo(content->parentWidget(), QPoint(add->width(), 0)).x(), room.width());
        card->dismiss(false);
        drainMain();
    }
}

TEST_F(PrelaunchTest, TheExitPromptFailsClosedAndAGrantLeavesTheEvent) {
    allDownloaded();
    RootViewController root;
    Card* card = open(Status::good(QString("x")));
    QPointer<Card> weak(card);
    // Without an exit prompt nobody is let out: the guest stays in the event.
    RoundedButton* settings = card->button("Settings");
    settings->onTouchUpInside(settings);
    // The button must be usable again after a refusal, or staff could not make another attempt.
    EXPECT_TRUE(settings->isEnabled());
    EXPECT_EQ(Current::eventId(), QString("e1"));
    EXPECT_EQ(host->presentedViewController(), card);

    // A refused prompt likewise.
    int prompts = 0;
    bool answer = false;
    // Captures the answer by reference, so the same prompt refuses at first and grants once the
    // variable is changed. The presenter must be the card itself.
    ServiceSeams::shared().promptExitPasscode = [&](platform::ui::ViewController* presenter, std::function<void(bool)> outcome) {
        ++prompts;
        EXPECT_EQ(presenter, weak.data());
        outcome(answer);
    };
    settings->onTouchUpInside(settings);
    EXPECT_EQ(prompts, 1);
    EXPECT_TRUE(settings->isEnabled());
    EXPECT_EQ(Current::eventId(), QString("e1"));

    answer = true;
    const int loads = root.loadsStarted();
    // The prompt answers at once, so the event is left and a new load started within this call.
    // Only the removal of the card needs the queue and the deferred deletion below.
    settings->onTouchUpInside(settings);
    EXPECT_EQ(prompts, 2);
    EXPECT_FALSE(Current::eventId());
    EXPECT_EQ(root.loadsStarted(), loads + 1);
    drainMain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(weak);
    EXPECT_FALSE(host->presentedViewController());
}

TEST_F(PrelaunchTest, ACardIsShownOncePerEventUntilTheEventIsLeft) {
    allDownloaded();
    // Forgets the event last prompted for, as a remembered "e1" would suppress the first card.
    Current::setRehydrationPromptedEventId(std::nullopt);
    Card::presentIfNeeded(host, {}, closer());
    auto* first = qobject_cast<Card*>(host->presentedViewController());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->modalInPresentation);
    EXPECT_EQ(first->modalPresentationStyle, platform::ui::PresentationStyle::overCurrentContext);
    first->dismiss(false);
    drainMain();
    // The same event is still current and its card has been shown, so nothing may be presented.
    Card::presentIfNeeded(host, {}, closer());
    EXPECT_FALSE(host->presentedViewController());
    // Leaving the event clears the memory of its card. Entering the same id again therefore shows
    // the card once more.
    EventCoordinator::setEvent(std::nullopt);
    Current::setEventId(QString("e1"));
    Card::presentIfNeeded(host, {}, closer());
    EXPECT_TRUE(qobject_cast<Card*>(host->presentedViewController()));
}

TEST_F(PrelaunchTest, TheGuestFlowGetsThisCardThroughItsSeam) {
    allDownloaded();
    Card::installSeams();
    QPointer<Home> home(host);
    platform::ui::ViewController* made = GuestFlowSeams::shared().makeEventRehydrationScreen([home] {
        // Adds 10 where closer() adds 1, so the final count shows that the closure given to the
        // seam was the one called.
        if (home) home->closed += 10;
    });
    auto* card = qobject_cast<Card*>(made);
    ASSERT_TRUE(card);
    // Does by hand what open() does, because the card has already been made by the seam and must
    // not be created again.
    UploadTokenStatusChecker::shared().setUploadTokenStatus(Status::good(QString("x")));
    host->present(card, false);
    drainMain();
    ASSERT_EQ(card->state, Card::State::ready());
    card->button("OK")->onTouchUpInside(card->button("OK"));
    EXPECT_EQ(host->closed, 10);
}

TEST_F(PrelaunchTest, NoCurrentEventDismissesTheCard) {
    allDownloaded();
    Card* card = open(Status::good(QString("x")));
    QPointer<Card> weak(card);
    Current::setEventId(std::nullopt);
    // Goes through the delayed path, so 0.6 s are needed to pass the 0.5 s. The check then finds
    // no current event and dismisses the card without a tap.
    card->scheduleRunChecks();
    advance(0.6, 0.05);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(weak);
    EXPECT_FALSE(host->presentedViewController());
}

// Rehydration wait screen

class RehydrationWaitTest : public PrelaunchTest {
protected:
    // Uses the id of the event that the inherited SetUp() has cached and made current.
    RehydrationWaitViewController* show() {
        auto* wait = new RehydrationWaitViewController("e1");
        host->present(wait, false);
        drainMain();
        return wait;
    }
};

TEST_F(RehydrationWaitTest, CancelAppearsAfterTheDelayButNeverInKioskMode) {
    struct Case {
        const char* name;
        std::optional<qint64> waitSec;
        bool kiosk;
        double appearsAfter;  // 0: never
    };
    const Case cases[] = {
        {"default delay", std::nullopt, false, 5},
        {"configured delay", 12, false, 12},
        {"kiosk mode", std::nullopt, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.waitSec) {
            DeviceSettingsGlobal global;
            global.rehydrationWaitSec = c.waitSec;
            Current::setDeviceSettingsGlobal(global);
        } else {
            // Clears the 12 s configured by the case before, so that the kiosk case runs without a
            // configured delay.
            Current::setDeviceSettingsGlobal(std::nullopt);
        }
        DeviceSettings settings;
        settings.kioskMode = c.kiosk;
        Current::setDeviceSettings(settings);
        RehydrationWaitViewController* wait = show();
        ASSERT_TRUE(wait->button);
        // The button exists from the start and is only transparent, so its appearance is read from
        // its alpha value.
        EXPECT_EQ(platform::ui::alpha(wait->button), 0);
        // Without a time to appear, a whole minute stands in. The two steps look 0.1 s before and
        // 0.1 s after the moment: 4.9 and 5.1 s for the default, 59.9 and 60.1 s in kiosk mode.
        const double until = c.appearsAfter ? c.appearsAfter : 60;
        advance(until - 0.1, 0.1);
        EXPECT_EQ(platform::ui::alpha(wait->button), 0);
        advance(0.2, 0.1);
        EXPECT_EQ(platform::ui::alpha(wait->button), c.appearsAfter ? 1 : 0);
        wait->dismiss(false);
        drainMain();
    }
}

TEST_F(RehydrationWaitTest, RecordUpdatesAskForARouteUntilTheScreenGoes) {
    RootViewController root;
    RehydrationWaitViewController* wait = show();
    const int loads = root.loadsStarted();
    Gallery::observersOfMultipleTypes().tellObserversDataDidUpdate({}, std::type_index(typeid(Gallery)), {}, {});
    // Asked for later, never inside the update.
    EXPECT_EQ(root.loadsStarted(), loads);
    drainMain();
    EXPECT_EQ(root.loadsStarted(), loads + 1);
    wait->dismiss(false);
    drainMain();
    // Counted anew after the dismissal, so that a load started by the dismissal itself would not
    // be taken for one caused by the update below.
    const int after = root.loadsStarted();
    Event::observersOfMultipleTypes().tellObserversDataDidUpdate({}, std::type_index(typeid(Event)), {}, {});
    drainMain();
    EXPECT_EQ(root.loadsStarted(), after);
}

TEST_F(RehydrationWaitTest, CancellingLeavesTheEventOnlyWhenTheExitIsGranted) {
    RootViewController root;
    RehydrationWaitViewController* wait = show();
    // Just past the default delay of 5 s, so the cancel button has appeared before it is tapped.
    advance(5.1, 0.1);
    // The default exit prompt denies: nothing changes.
    wait->button->onTouchUpInside(wait->button);
    drainMain();
    EXPECT_EQ(Current::eventId(), QString("e1"));
    const int loads = root.loadsStarted();
    ServiceSeams::shared().promptExitPasscode = [](platform::ui::ViewController*, std::function<void(bool)> outcome) { outcome(true); };
    // The grant comes back within the call, so the event is already left and the load counted
    // without draining the queue.
    wait->button->onTouchUpInside(wait->button);
    EXPECT_FALSE(Current::eventId());
    EXPECT_EQ(root.loadsStarted(), loads + 1);
}

}  // namespace
