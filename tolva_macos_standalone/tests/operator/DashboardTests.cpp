// The operator's dashboard offscreen: transfer views, global buttons, the
// event list sheet with its rows, and the dashboard screen itself, against
// the embedded store, and the menu of a running event.
#include "Actions/Core/ActionProcessor.h"
#include "Actions/Core/ActionProgress.h"
#include "services/HSBeaconManager.h"
#include "services/LocalNotificationSource.h"
#include "services/Reachability.h"
#include "services/ServiceSeams.h"
#include "backend/AccountSessionManager.h"
#include "backend/UserAccount.h"
#include "model/DataChangeMetadataKey.h"
#include "model/DeviceSettings.h"
#include "model/Event.h"
#include "widgets/AccountAvatar.h"
#include "operator/DashboardViewController.h"
#include "operator/EventMenuViewController.h"
#include "operator/EventTableViewCell.h"
#include "operator/EventTableViewController.h"
#include "operator/GlobalButton.h"
#include "model/Gallery.h"
#include "model/Template.h"
#include "operator/EventLaunchChecks.h"
#include "widgets/TransferProgressView.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/cloud/Database.h"
#include "platform/foundation/Progress.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ViewController.h"
#include "session/Current.h"
#include "testsupport/MainLoop.h"
#include "testsupport/http/LoopbackHttpServer.h"
#include "tests/operator/RootPresenter.h"
#include "tests/widgets/UiTestSupport.h"
#include "operator/LoggingViewController.h"
#include "widgets/BadgeLabel.h"
#include "widgets/StyleHelpers.h"
#include "widgets/RoundedButton.h"

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QTest>

using namespace tolva;
using platform::ui::Idiom;
using platform::ui::ScreenMetrics;

namespace {

// Gives each test a fresh standard action queue, installed as the shared one, and a screen of
// fixed size. The fixture keeps its own pointer so that tests can pause the queue and set its
// progress directly.
class DashboardTest : public OffscreenUiTest {
protected:
    void SetUp() override {
        OffscreenUiTest::SetUp();
        // The dashboard derives widths and the visibility of its logo from the screen, so the size
        // must not depend on the machine that runs the tests.
        ScreenMetrics::overrideMainScreenBounds(QRect(0, 0, 1000, 900));
        processor = Actions::ActionProcessor::makeStandard();
        Actions::ActionProcessor::setShared(processor);
    }
    void TearDown() override {
        // The shared pointer is cleared before the fixture gives up its own, so the queue can no
        // longer be reached through shared() when it is released.
        Actions::ActionProcessor::setShared(nullptr);
        processor.reset();
        ScreenMetrics::overrideMainScreenBounds(std::nullopt);
        OffscreenUiTest::TearDown();
    }
    static void setOnline(bool online) {
        // Sets the state and tells the observers in one call. The events are then processed so
        // that anything they queued has run before a test looks at a view.
        Reachability::shared().notifyOfNewStateAndSet(online);
        QCoreApplication::processEvents();
    }
    // The label shows styled text, so the words are read from a property that holds them without
    // styling.
    static QString middleText(TransferProgressView& view) { return view.middleLabel->property("plainText").toString(); }

    // Events in the cache, sorted and told as a snapshot would.
    static Event event(const QString& id, std::optional<int> daysFromToday) {
        // Without a day count the date stays unset, which makes an undated event. Days are counted
        // from the shared clock and not from the system's date, so that -3 or 2 means the same to
        // the test and to the rows.
        Event e;
        e.id = id;
        e.name = "Party " + id;
        e.galleryId = "g-" + id;
        if (daysFromToday) e.date = platform::Clock::shared().currentDate().addDays(*daysFromToday);
        return e;
    }
    // Stands in for a snapshot from the store. The old cache is copied before it is replaced,
    // because didApplySnapshot() is given the earlier state as well as finding the new one in
    // place. The error flag travels in the metadata, and the sheet uses it to tell a failed load
    // from a truly empty list.
    static void applyEvents(const std::vector<Event>& events, bool isError = false) {
        Event::Cache cache;
        for (const Event& e : events) cache.insert(*e.id, e);
        const Event::Cache previous = Event::cache();
        Event::setCache(cache);
        Event::setLoaded(true);
        Event::didApplySnapshot({{rawValue(DataChangeMetadataKey::isError), isError}}, previous);
    }

    std::shared_ptr<Actions::ActionProcessor> processor;
};

}  // namespace

// Transfer progress view

TEST_F(DashboardTest, TransferTextsFollowTheProgressTheOnlineStateAndThePause) {
    // The emptyState flag decides which columns count: when it is true, top and bottom are
    // compared, otherwise middle, boldPart, percent and fontSize.
    struct Case {
        const char* what;
        TransferProgressView::TransferDirection direction;
        qint64 completed, total;
        bool online, paused;
        QString middle, boldPart, percent;
        double fontSize;
        bool emptyState;
        QString top, bottom;
    };
    using D = TransferProgressView::TransferDirection;
    // 3 of 7 is 42.86 %, shown as 43%, and leaves 4 for the paused text; 5 of 12 leaves 7. Sizes
    // are in decimal units: 1048576 bytes read as 1 MB and 10485760 as 10.5 MB, although they are
    // 1 and 10 times 1024 x 1024. With a total of 0 the view switches to its empty state.
    const Case cases[] = {
        {"three of seven uploads", D::upload, 3, 7, true, false, "3 / 7", "3 ", "43%", 36, false, "", ""},
        {"the same, paused", D::upload, 3, 7, true, true, "Paused - 4 remaining", "", "", 24, false, "", ""},
        {"offline with 5 of 12 done", D::upload, 5, 12, false, false, "Offline - 7 remaining", "", "", 24, false, "", ""},
        {"downloads in bytes", D::download, 1048576, 10485760, true, false, "1 MB / 10.5 MB", "1 MB ", "10%", 20, false, "",
         ""},
        {"nothing pending, paused", D::upload, 0, 0, true, true, "", "", "", 0, true, "UPLOADS ARE PAUSED", "Tap to unpause"},
        {"nothing to download, offline", D::download, 0, 0, false, false, "", "", "", 0, true, "Offline",
         "You can start an event if it has already been downloaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setOnline(c.online);
        processor->setPaused(c.paused);
        // Uploads are counted by the action queue and downloads by the service seams, so the
        // numbers have to be put where the view for that direction looks.
        auto progress = c.direction == D::upload ? std::static_pointer_cast<platform::Progress>(processor->progress())
                                                 : ServiceSeams::shared().downloadProgress();
        progress->setTotalUnitCount(c.total);
        progress->setCompletedUnitCount(c.completed);
        // The view is made after the numbers, the pause and the online state are set, so what it
        // shows comes from its first reading with no refresh() in between.
        TransferProgressView view(c.direction, nullptr);
        EXPECT_EQ(view.noUploadsAlpha(), c.emptyState ? 1 : 0);
        EXPECT_EQ(view.verticalStackAlpha(), c.emptyState ? 0 : 1);
        if (c.emptyState) {
            EXPECT_EQ(view.noUploadsTopLabel->text(), c.top);
            EXPECT_EQ(view.noUploadsBottomLabel->text(), c.bottom);
            // In the empty state the stack with the middle text is hidden, so the checks that
            // follow have nothing to say about it.
            continue;
        }
        EXPECT_EQ(middleText(view), c.middle);
        EXPECT_EQ(view.middleLabel->property("boldPart").toString(), c.boldPart);
        EXPECT_EQ(view.middleLabel->property("fontSize").toDouble(), c.fontSize);
        EXPECT_EQ(view.percentLabel->text(), c.percent);
        EXPECT_EQ(view.percentLabel->font().italic(), !c.online);
        if (c.direction == D::upload) {
            EXPECT_EQ(view.pausedAlpha(), c.paused ? 1 : 0);
        }
        // Offline the bar is emptied even when part of the work is done, as in the case with 5 of
        // 12.
        if (!c.online) {
            EXPECT_EQ(view.progressView->value(), 0);
        }
    }
}

// 999 of 1000 is 99.9 %, which would round to 100%, and it must still have the colour for
// incomplete.
TEST_F(DashboardTest, TheBarTurnsToTheCompleteColourOnlyAtExactlyOne) {
    setOnline(true);
    const auto progress = ServiceSeams::shared().downloadProgress();
    progress->setTotalUnitCount(1000);
    TransferProgressView view(TransferProgressView::TransferDirection::download, nullptr);
    for (auto [completed, complete] : {std::pair{999, false}, std::pair{1000, true}}) {
        progress->setCompletedUnitCount(completed);
        // The count is changed after the view was made, so the view is told to read it again
        // before its tint is checked.
        view.refresh();
        EXPECT_EQ(view.barTint(), complete ? view.colorForComplete : view.colorForIncomplete) << completed;
    }
}

TEST_F(DashboardTest, ATapPausesAndResumesTheQueueAndResetsTheRetryIntervalLater) {
    setOnline(true);
    TransferProgressView view(TransferProgressView::TransferDirection::upload, nullptr);
    ASSERT_FALSE(processor->paused());
    // Toggling the pause clears the retry interval at once and brings back 60 seconds about five
    // seconds later. The checks at 4.9 and 5.1 seconds close in on that moment from both sides.
    view.togglePause();
    EXPECT_TRUE(processor->paused());
    EXPECT_EQ(processor->retryIntervalPerAction(), std::nullopt);
    EXPECT_EQ(view.noUploadsTopLabel->text(), "UPLOADS ARE PAUSED");
    advance(4.9);
    EXPECT_EQ(processor->retryIntervalPerAction(), std::nullopt);
    advance(0.2);
    EXPECT_EQ(processor->retryIntervalPerAction(), 60.0);
    // Resuming goes through the same steps as pausing: the interval is cleared again and returns
    // after another five seconds.
    view.togglePause();
    EXPECT_FALSE(processor->paused());
    EXPECT_EQ(view.noUploadsTopLabel->text(), "No uploads pending");
    EXPECT_EQ(processor->retryIntervalPerAction(), std::nullopt);
    advance(5.0);
    EXPECT_EQ(processor->retryIntervalPerAction(), 60.0);
}

TEST_F(DashboardTest, ASecondLongPressWhileTheDeleteAlertIsUpDoesNothing) {
    platform::ui::ViewController presenter;
    TransferProgressView view(TransferProgressView::TransferDirection::upload, &presenter);
    view.longPressed();
    ASSERT_TRUE(presenter.presentedViewController());
    // The first alert is remembered so that the second press can be shown to leave that very alert
    // up and not put a new one in its place. The gesture stays switched off meanwhile.
    auto* first = presenter.presentedViewController();
    view.longPressed();
    EXPECT_EQ(presenter.presentedViewController(), first);
    EXPECT_FALSE(view.longPressGesture->isEnabled);
}

// Global buttons

TEST_F(DashboardTest, NotificationBadgeFollowsTheUnseenCount) {
    // The count is set before the button is made, so the first three checks cover what it reads on
    // creation, and the ones after the notice cover the update.
    LocalNotificationSource::shared().setUnseenNotifications(3);
    GlobalButton button(GlobalButton::Global::notifications);
    EXPECT_EQ(button.notificationLabel->text(), "3");
    EXPECT_EQ(button.notificationPillAlpha(), 1);
    EXPECT_EQ(button.notificationLeadingConstant(), 10);
    LocalNotificationSource::shared().setUnseenNotifications(0);
    // The button learns of the new count through this notice. At 0 the pill is hidden and the
    // leading distance goes from 10 to 15.
    platform::NotificationCenter::defaultCenter().post(notificationsChangedNotification);
    EXPECT_EQ(button.notificationLabel->text(), "0");
    EXPECT_EQ(button.notificationPillAlpha(), 0);
    EXPECT_EQ(button.notificationLeadingConstant(), 15);
}

TEST_F(DashboardTest, HelpOpensTheFirstEventArticleOrTheHomePageAndOneLogPage) {
    QList<QUrl> opened;
    // Catches the addresses in place of a browser, and returning true says that one was opened.
    // The lambda refers to a local list, so it is taken out again before the test ends.
    HSBeaconManager::opener = [&](const QUrl& url) { opened << url; return true; };
    GlobalButton::openHelp();
    // One event in the cache is enough to change the target from the article on the first event to
    // the help site's home page.
    Event::cache()["e1"] = event("e1", 1);
    GlobalButton::openHelp();
    HSBeaconManager::opener = nullptr;
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened[0].toString().endsWith("/article/5-create-your-first-event")) << opened[0].toString().toStdString();
    EXPECT_EQ(opened[1], HSBeaconManager::articleAddress(std::nullopt));

    platform::ui::ViewController host;
    CardContainerViewController container(&host, CardContainerViewController::CardStyle::right(), nullptr, false, true);
    GlobalButton help(GlobalButton::Global::help);
    QList<platform::ui::ViewController*> pages;
    // Presenting is replaced by noting the page down, which leaves the pages to the test to
    // delete.
    const GlobalButton::Present present = [&](platform::ui::ViewController* page, QWidget*) { pages << page; };
    GlobalButton::openLogPage(&container, &help, present);
    GlobalButton::openLogPage(&container, &help, present);
    ASSERT_EQ(pages.size(), 1);
    // While the first page exists, a second request makes none. Deleting it opens the way for
    // another, so the list, emptied by takeFirst(), is back at one page after the third call.
    delete pages.takeFirst();
    GlobalButton::openLogPage(&container, &help, present);
    EXPECT_EQ(pages.size(), 1);
    qDeleteAll(pages);
}

// The dashboard's help button tapped on a kiosk whose system opens the
// address, and on one with no browser: there the operator reads the address.
TEST_F(DashboardTest, HelpWithoutABrowserShowsTheHelpSitesAddress) {
    // systemOpens is what the opener reports back, and it alone decides whether the alert comes
    // up.
    const struct {
        const char* what;
        bool systemOpens;
    } cases[] = {{"a browser opens it", true}, {"no browser", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ui::ViewController host;
        host.view()->resize(1000, 900);
        host.view()->show();
        RootPresenter presenter(&host);
        // The presenter lives for one round of the loop, so the former one is remembered and put
        // back before this one goes out of scope.
        Presenter* const before = Presenter::shared();
        Presenter::setShared(&presenter);
        CardContainerViewController container(&host, CardContainerViewController::CardStyle::right(), nullptr, false, true);
        // The given presenting function deletes its page at once, since this test is about the
        // alert and the pages would have no owner.
        const QList<GlobalButton*> buttons =
            GlobalButton::makeDashboardButtons(&container, [](platform::ui::ViewController* page, QWidget*) { delete page; });
        GlobalButton* help = buttons.last();
        ASSERT_EQ(help->globalType, GlobalButton::Global::help);
        // The button needs a parent and must be shown to take a real mouse click. The list still
        // owns it: qDeleteAll() below deletes it before the host goes, and a deleted widget takes
        // itself out of its parent, so it is not deleted twice.
        help->setParent(host.view());
        help->show();
        QList<QUrl> opened;
        HSBeaconManager::opener = [&](const QUrl& url) {
            opened << url;
            return c.systemOpens;
        };
        QTest::mouseClick(help, Qt::LeftButton, {}, help->rect().center());
        advance(0.5);
        HSBeaconManager::opener = nullptr;
        // No event has been put in the cache, so the help button leads to the article on creating
        // the first one.
        const QUrl home = *HSBeaconManager::articleAddress(QStringLiteral("5-create-your-first-event"));
        // The address is tried exactly once in both cases, and a failure to open it does not lead
        // to a second attempt.
        ASSERT_EQ(opened, QList<QUrl>{home});
        auto* alert = qobject_cast<platform::ui::AlertController*>(host.presentedViewController());
        if (c.systemOpens) {
            EXPECT_FALSE(alert);
        } else {
            ASSERT_TRUE(alert) << "nothing told the operator";
            EXPECT_TRUE(alert->message().contains(home.toString())) << alert->message().toStdString();
            ASSERT_EQ(alert->actions().size(), 1);
            // Takes the alert down without animation while the host, a local of this round, still
            // exists.
            host.dismiss(false);
        }
        Presenter::setShared(before);
        qDeleteAll(buttons);
    }
}

TEST_F(DashboardTest, SignedOutTheProfileButtonReadsYou) {
    GlobalButton profile(GlobalButton::Global::userProfile);
    EXPECT_EQ(profile.nameLabel->text(), "You");
    EXPECT_TRUE(profile.userProfileImageView);
}

// Event list sheet and rows

TEST_F(DashboardTest, SheetRowsInListOrderWithTheSeparatorWherePastEventsBegin) {
    // The events are given out of order on purpose. The list puts the coming ones first, the
    // nearest on top (2, then 9 days ahead), and then the past ones, the latest on top (3, then 20
    // days ago).
    applyEvents({event("past", -3), event("soon", 2), event("later", 9), event("old", -20)});
    EventTableViewController sheet;
    // Asking for the view builds it and its rows, so cells() has nothing to give before this call.
    sheet.view();
    const auto cells = sheet.cells();
    ASSERT_EQ(cells.size(), 4);
    QStringList ids, separators;
    for (EventTableViewCell* cell : cells) {
        ids << cell->eventId.value_or("?");
        // The separator lies below its row. The dark one is therefore on "later", the last event
        // still to come, and the last row of the list has none.
        separators << (cell->separator ? cell->separator->property("separatorColor").toString() : "none");
    }
    EXPECT_EQ(ids, (QStringList{"soon", "later", "past", "old"}));
    EXPECT_EQ(separators, (QStringList{"#d8d8d8", "#787878", "#d8d8d8", "none"}));
    EXPECT_EQ(sheet.noEventsAlpha(), 0);
    // A past event's date is grey; an undated one reads "TBD".
    EXPECT_EQ(cells[2]->findChild<QLabel*>("dayLabel")->styleSheet(), "color: #787878;");
}

TEST_F(DashboardTest, TwoNoticesGiveOneRefreshHalfASecondAfterTheSecond) {
    applyEvents({});
    EventTableViewController sheet;
    sheet.view();
    EXPECT_EQ(sheet.noEventsAlpha(), 1);
    Event::cache()["a"] = event("a", 1);
    // The first notice is given by hand, directly to the sheet, while the second one goes the
    // usual way through applyEvents().
    sheet.dataDidUpdate({}, typeid(Event), {}, {});
    advance(0.3);
    applyEvents({event("a", 1), event("b", std::nullopt)});  // sorted list and the second notice, 0.3 s later
    advance(0.3);  // the record throttler tells the sheet now
    EXPECT_EQ(sheet.refreshes, 0);
    // Counted from the first notice this is 1.05 seconds, and nothing has been refreshed yet. The
    // next 0.1 seconds bring the single refresh that answers both notices, and the further second
    // shows that no late one follows.
    advance(0.45);
    EXPECT_EQ(sheet.refreshes, 0);
    advance(0.1);
    EXPECT_EQ(sheet.refreshes, 1);
    EXPECT_EQ(sheet.cells().size(), 2);
    EXPECT_EQ(sheet.noEventsAlpha(), 0);
    advance(1);
    EXPECT_EQ(sheet.refreshes, 1);

    // An empty list told with an error keeps the no-events view hidden.
    applyEvents({}, true);
    // As before, the notice takes its 0.3 seconds to reach the sheet, and the 0.6 seconds that
    // follow cover the delay of the refresh.
    advance(0.3);
    advance(0.6);
    EXPECT_EQ(sheet.refreshes, 2);
    EXPECT_EQ(sheet.noEventsAlpha(), 0);
}

TEST_F(DashboardTest, APanResizesTheSheetOnlyVerticallyAndWithinItsLimits) {
    applyEvents({event("a", 1)});
    EventTableViewController sheet;
    sheet.view();
    // The sheet's height is the constant of this shared constraint, so the test reads the result
    // of a pan from it. The pans below must stay between 200 and 700, and the maximum comes from a
    // function so that it can be asked for when needed.
    sheet.sizeConstraint = std::make_shared<CardSizeConstraint>(CardSizeConstraint{400});
    sheet.sizeConstraintMin = 200;
    sheet.sizeConstraintMaxBlock = [] { return std::optional<double>(700); };
    using S = EventTableViewController::PanState;
    // The translation is the whole distance since the pan began, not the step since the last call,
    // and the height is the one expected after this step.
    struct Step {
        S state;
        QPointF translation;
        double height;
    };
    // Moving up is negative and makes the sheet taller: 400 + 100 = 500. A move of 400 more would
    // give 900 and stops at 700; 700 - 600 = 100 is raised to 200. A move of {10, 10} favours no
    // direction and leaves that open, so the next one may still resize. {40, 5} settles on
    // horizontal, and the later 80 upwards is ignored until the pan ends.
    const std::vector<std::pair<const char*, std::vector<Step>>> pans = {
        {"up by 100", {{S::began, {}, 400}, {S::changed, {0, -100}, 500}, {S::ended, {0, -100}, 500}}},
        {"beyond the maximum", {{S::began, {}, 500}, {S::changed, {0, -400}, 700}}},
        {"below the minimum", {{S::ended, {}, 700}, {S::began, {}, 700}, {S::changed, {0, 600}, 200}}},
        {"no direction, then vertical",
         {{S::ended, {}, 200}, {S::began, {}, 200}, {S::changed, {10, 10}, 200}, {S::changed, {0, -50}, 250}}},
        {"horizontal never resizes", {{S::ended, {}, 250}, {S::began, {}, 250}, {S::changed, {40, 5}, 250},
                                      {S::changed, {0, -80}, 250}}},
    };
    // One sheet goes through all the pans, so each starts from the height the one before it left.
    // Their opening "ended" step closes the previous pan.
    for (const auto& [what, steps] : pans) {
        SCOPED_TRACE(what);
        for (const Step& step : steps) {
            sheet.didPan(step.state, step.translation);
            EXPECT_EQ(sheet.sizeConstraint->constant, step.height);
        }
    }
    sheet.didPan(S::ended, {});
    EXPECT_FALSE(sheet.panSession);
}

TEST_F(DashboardTest, RowBadgesAndAPressThatOpensTheEvent) {
    // Notes the ids passed on by the sheet, which shows that a press on a row travels from the
    // cell through the sheet to its delegate.
    struct Opener : EventTableViewControllerDelegate {
        QStringList opened;
        void openEventSettings(const QString& id) override { opened << id; }
    } opener;
    Event owned = event("a", 0);
    owned.idUser = "u7";
    // A version other than the one in use makes the settings count as mismatched. Opening the
    // event below replaces them, and the version is then 1.
    owned.settings.version = 2;
    applyEvents({owned});
    EventTableViewController sheet;
    sheet.delegate = &opener;
    sheet.view();
    // value(0) gives null for an empty list, where an index would be out of range, so a missing
    // row ends the test at the assertion.
    EventTableViewCell* cell = sheet.cells().value(0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->badgeWhen->label->text(), "Today");
    EXPECT_EQ(cell->badgeOpenableState->label->text(), "Touch to download");
    EXPECT_EQ(cell->badgeMediaCount->label->text(), QString::fromUtf8("\u2026 photos/videos"));
    QStringList texts;
    // The badge with the owner's id is not looked up by a member, so the texts of all badges in
    // the row are gathered and searched.
    for (BadgeLabel* badge : cell->findChildren<BadgeLabel*>()) texts << badge->label->text();
    EXPECT_TRUE(texts.contains("ID: u7"));

    cell->wholeCellButtonPressed();
    EXPECT_EQ(opener.opened, QStringList{"a"});
    EXPECT_EQ(Event::cache()["a"].settings.version, 1);  // mismatched settings replaced in memory

    ServiceSeams::shared().setEventsShouldDownload({"a"});
    const int before = cell->refreshes;
    // Ten requests in a row are drawn together into one refresh after a pause. The counter is read
    // just before them, so refreshes made earlier do not matter.
    for (int i = 0; i < 10; ++i) cell->updateAfterPause();
    advance(0.6);
    EXPECT_EQ(cell->refreshes, before + 1);
    EXPECT_EQ(cell->badgeOpenableState->label->text(), "Downloaded");
}

TEST_F(DashboardTest, ARowShowsAKnownLaunchProblemElseTheDownloadState) {
    using P = EventLaunchProblem;
    // The channels are mixed with white by 0.7 and 0.3: 59 x 0.7 + 255 x 0.3 = 117.8 gives 0x76,
    // 48 x 0.7 + 76.5 = 110.1 gives 0x6E, and a full red stays at 0xFF.
    const QColor red70(0xFF, 0x76, 0x6E);  // the system red at 70 % over white
    // The cases show the order of precedence. An event not marked for download says so even if it
    // has a problem. Once marked, a missing capture type is filled red and an expired gallery is
    // named but only outlined, while a missing template is not shown here. As long as the records
    // are loading no problem is reported and the name is grey.
    struct Case {
        const char* name;
        std::optional<P> problem;
        bool loaded;  // the records the problem is judged on
        bool marked;  // for download
        QString badge;
        std::optional<QColor> filled;  // none: outlined in the account's colour
        const char* nameStyle;
    } cases[] = {
        // Marking cannot be undone, so the unmarked case comes first.
        {"not marked", P::noCaptureTypesEnabled, true, false, "Touch to download", std::nullopt, "color: black;"},
        {"no problem", std::nullopt, true, true, "Downloaded", std::nullopt, "color: black;"},
        {"expired gallery", P::galleryExpired, true, true, title(P::galleryExpired), std::nullopt, "color: black;"},
        {"no capture type", P::noCaptureTypesEnabled, true, true, title(P::noCaptureTypesEnabled), red70, "color: black;"},
        {"missing template", P::templateDoesNotExist, true, true, "Downloaded", std::nullopt, "color: black;"},
        {"records still loading", P::galleryDoesNotExist, false, true, "Downloaded", std::nullopt, "color: #919191;"},
    };
    applyEvents({event("a", 0)});
    EventTableViewController sheet;
    sheet.view();
    bool marked = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts a fixed answer in place of the real check. It refers to the current case, so it is
        // set anew in each round and taken out after the loop.
        EventLaunchChecks::shared().launchProblem = [&c](const Event&) { return c.problem; };
        Gallery::setLoaded(c.loaded);
        Template::setLoaded(c.loaded);
        // Done once, on the first case that needs it, as the mark then stays for the cases that
        // follow.
        if (c.marked && !marked) {
            // Marking refreshes the list: its rows are made anew.
            ServiceSeams::shared().setEventsShouldDownload({"a"});
            marked = true;
            advance(1);
        }
        // Fetched after the marking, since the refresh replaces the rows and a cell taken earlier
        // would be gone. The QPointer turns null if the row is rebuilt during the wait below, and
        // the second assertion catches that.
        QPointer<EventTableViewCell> cell = sheet.cells().value(0);
        ASSERT_TRUE(cell) << sheet.cells().size();
        cell->updateAfterPause();
        // updateAfterPause() holds its refresh back, so the badge is looked at after the pause has
        // run out.
        advance(0.6);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->badgeOpenableState->label->text(), c.badge);
        // Without a fill the badge has a faint background: the account's colour at 10 % over
        // white. Comparing names compares the red, green and blue values and leaves out alpha.
        EXPECT_EQ(cell->badgeOpenableState->backgroundColor().name(),
                  (c.filled ? *c.filled : BadgeLabel::blendedOntoWhite(accountBrandColor1(), 0.1)).name());
        EXPECT_EQ(cell->nameLabel->styleSheet(), c.nameStyle);
    }
    EventLaunchChecks::shared().launchProblem = {};
}

// Dashboard

namespace {

// Puts a dashboard into a window that is really shown, for tests that need it to appear and not
// merely to have its view built. The events are processed before the constructor returns, so the
// first appearance is already over. The dashboard is held by a QPointer, which reads null once the
// controller is gone.
struct Shown {
    explicit Shown(std::optional<QString> openId = std::nullopt) : dashboard(new DashboardViewController(std::move(openId))) {
        window.setRootViewController(dashboard);
        window.resize(1000, 900);
        window.show();
        QCoreApplication::processEvents();
    }
    platform::ui::Window window;
    QPointer<DashboardViewController> dashboard;
};

}  // namespace

TEST_F(DashboardTest, TransferWidthsFollowTheScreenWithAFloorOf275) {
    // The pad of 1000 points gives 444 for each view. The phone of 600 is too narrow for two views
    // of 275 beside its margins by the same reckoning, so the floor takes over.
    for (auto [idiom, width, expected] : {std::tuple{Idiom::pad, 1000, 444}, std::tuple{Idiom::phone, 600, 275}}) {
        // Idiom and screen size are set before the dashboard is made, because margin and widths
        // are taken from them when its view is built.
        ScreenMetrics::overrideIdiom(idiom);
        ScreenMetrics::overrideMainScreenBounds(QRect(0, 0, width, 900));
        DashboardViewController dashboard;
        dashboard.view();
        EXPECT_EQ(dashboard.margin, idiom == Idiom::pad ? 40 : 20);
        const auto views = dashboard.transferViews();
        ASSERT_EQ(views.size(), 2);
        EXPECT_EQ(views[0]->direction(), TransferProgressView::TransferDirection::download);
        for (TransferProgressView* view : views) EXPECT_EQ(view->width(), expected) << width;
    }
}

TEST_F(DashboardTest, ProductLogoNeedsAScreen833PointsHigh) {
    // The two heights lie on either side of the limit, which itself still shows the logo.
    for (auto [height, shown] : {std::pair{832, false}, std::pair{833, true}}) {
        ScreenMetrics::overrideMainScreenBounds(QRect(0, 0, 1000, height));
        DashboardViewController dashboard;
        dashboard.view();
        // The dashboard is not on screen here, so isVisible() would be false in both cases.
        // isHidden() tells whether the logo itself was hidden.
        EXPECT_EQ(!dashboard.tolvaEventsLogo->isHidden(), shown) << height;
    }
}

TEST_F(DashboardTest, GreetingWithoutASignedInNameIsHelloAlone) {
    DashboardViewController dashboard;
    dashboard.view();
    EXPECT_EQ(dashboard.greetingLabel->property("plainText").toString(), "Hello");
    EXPECT_EQ(dashboard.greetingLabel->property("semiboldPart").toString(), "");
}

TEST_F(DashboardTest, TheAccountObserverIsRegisteredOnceHoweverOftenTheScreenAppears) {
    Shown shown;
    ASSERT_TRUE(shown.dashboard);
    DashboardViewController& dashboard = *shown.dashboard;
    // Appear two more times.
    auto* cover = new platform::ui::ViewController;
    // Covering the dashboard and uncovering it makes it appear again, and the events are processed
    // after each half so that the appearance has taken place. A new cover is made for every round.
    for (int i = 0; i < 2; ++i) {
        dashboard.present(cover, false);
        QCoreApplication::processEvents();
        cover->dismiss(false);
        QCoreApplication::processEvents();
        cover = new platform::ui::ViewController;
    }
    // The cover made at the end of the last round was never presented, so the test itself has to
    // delete it.
    delete cover;
    const int before = dashboard.headerReloads;
    EXPECT_GE(before, 3);  // once per appearance
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(AccountSessionManager::fetchUserCompleted));
    // After three appearances, an observer added on each of them would bring three reloads for one
    // notice. A single reload shows that there is one registration.
    EXPECT_EQ(dashboard.headerReloads, before + 1);
}

TEST_F(DashboardTest, OpeningSettingsShowsOneDimmerAndTheDimmerSavesAndCloses) {
    applyEvents({event("e1", 1), event("e2", 2)});
    // The id given to the dashboard is opened on its own once it appears. It is then cleared, so
    // that a later appearance does not open the settings again, and the event is marked for
    // download along the way.
    Shown shown(QStringLiteral("e1"));
    DashboardViewController& dashboard = *shown.dashboard;
    advance(0.5);
    ASSERT_TRUE(dashboard.dimmerView);
    EXPECT_EQ(dashboard.lastEventOpenedInSettings, "e1");
    EXPECT_FALSE(dashboard.automaticallyOpenEventId);
    EXPECT_TRUE(ServiceSeams::shared().eventsToDownload().contains("e1"));

    // The second event is opened while the settings of the first are still up, which is where
    // another dimmer could be laid on top of the one already there.
    dashboard.openEventSettings("e2");
    advance(0.5);
    int dimmers = 0;
    for (QWidget* child : dashboard.view()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child == dashboard.dimmerView) ++dimmers;
    EXPECT_EQ(dimmers, 1);
    EXPECT_EQ(dashboard.view()->findChildren<QWidget*>().count(dashboard.dimmerView), 1);

    // An unknown event: the card is cleared, nothing opens, the id is kept.
    dashboard.openEventSettings("nope");
    EXPECT_EQ(dashboard.lastEventOpenedInSettings, "nope");
    EXPECT_FALSE(dashboard.rightCardContainer()->currentCard);

    // The document arrives through a callback. An optional without a value means that no answer
    // has come yet, while a missing document is an answer and gives an empty map, so the wait ends
    // in that case too.
    const auto stored = [] {
        std::optional<QVariantMap> data;
        platform::cloud::Database::database()->collection(Event::collection).document("e2").getDocument([&](const auto& doc, const auto&) {
            data = doc && doc->exists() ? doc->data() : QVariantMap();
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return data.has_value(); }, 5000));
        return data.value_or(QVariantMap());
    };
    // Read before the cached event is altered, to be compared with what is stored after the save.
    const QVariant created = stored().value("createdDate");
    dashboard.openEventSettings("e2");
    advance(0.5);
    Event::cache()["e2"].name = "Renamed";
    // A creation time that no stored event has, so if the save wrote this field the comparison at
    // the end would fail.
    Event::cache()["e2"].createdDate = QDateTime::fromSecsSinceEpoch(12345, Qt::UTC);
    // The changes were made in the cache while the settings of e2 are open. Tapping the dimmer
    // saves them from there and closes the card, with no button pressed.
    dashboard.dimmerViewTapped();
    advance(1);
    EXPECT_FALSE(dashboard.dimmerView);
    const QVariantMap after = stored();
    EXPECT_EQ(after.value("name").toString(), "Renamed");
    // The write leaves the stored creation time as it was.
    EXPECT_EQ(after.value("createdDate"), created);
}

TEST_F(DashboardTest, ARowShowsTheEventsPictureFromItsAddress) {
    // A single colour all over makes the check at the centre independent of how the row scales or
    // crops the picture.
    QImage picture(30, 50, QImage::Format_RGB32);
    picture.fill(QColor(0, 200, 0));
    const QByteArray png = *platform::encodePng(picture);
    testsupport::LoopbackHttpServer server;
    server.server().Get("/a.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(png.toStdString(), "image/png");
        res.set_header("Connection", "close");  // the server stops without waiting for a kept connection
    });
    ASSERT_TRUE(server.start());
    Event pictured = event("a", 0);
    // The address contains the base that the server gives, so the event is completed after the
    // server has started.
    pictured.imageStorageUrl = server.base() + "/a.png";
    applyEvents({pictured});
    EventTableViewController sheet;
    sheet.view();
    EventTableViewCell* cell = sheet.cells().value(0);
    ASSERT_TRUE(cell && cell->eventImageview);
    // Until the picture has arrived the pixmap is null and the result is an invalid colour, which
    // never equals the green, so the wait below goes on.
    const auto centre = [&] {
        const QImage shown = cell->eventImageview->pixmap().toImage();
        return shown.isNull() ? QColor() : shown.pixelColor(shown.width() / 2, shown.height() / 2);
    };
    ASSERT_TRUE(testsupport::spinUntil([&] { return centre() == QColor(0, 200, 0); }, 10000));
    server.stop();
}

TEST_F(DashboardTest, TheResellerLogoIsFetchedOverHttpAndDrawnAtTheHeaderHeight) {
    // The logo is twice as wide as it is high, so at the header's height of 46 its width must come
    // out as 92 if the proportions are kept.
    QImage logo(200, 100, QImage::Format_ARGB32);
    logo.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    testsupport::LoopbackHttpServer server;
    server.server().Get("/logo.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(png.toStdString(), "image/png");
    });
    ASSERT_TRUE(server.start());
    // At scale 1 a point is a pixel, so the size of the pixmap can be compared directly with the
    // height in the header.
    ScreenMetrics::overrideScale(1);

    // The first address is a file on the machine, from which no logo may be drawn. The second is
    // fetched over HTTP and must be.
    for (const QString& address : {QStringLiteral("file:///etc/hostname"), server.base() + "/logo.png"}) {
        SCOPED_TRACE(address.toStdString());
        UserAccount account;
        account.uid = "u1";
        account.resellerLogoUrl = address;
        // The account is set before the dashboard is shown, so the header finds the logo's address
        // when it first loads.
        AccountSessionManager::shared().setUserAccount(account);
        Shown shown;
        const bool web = address.startsWith("http");
        const bool drawn = waitForCondition(
            [&] { return shown.dashboard->logoImageView->pixmap().height() > 0; }, web ? 15000 : 300);
        EXPECT_EQ(drawn, web);
        if (web) {
            EXPECT_EQ(shown.dashboard->logoImageView->pixmap().height(), 46);
            EXPECT_EQ(shown.dashboard->logoImageView->pixmap().width(), 92);
        }
    }
    AccountSessionManager::shared().setUserAccount(std::nullopt);
    server.stop();
}

// Event menu

TEST_F(DashboardTest, EventMenuRowsTitleUploadLineAndARefusedExit) {
    bool prompted = false;
    // Replaces the passcode prompt with one that refuses at once, so the outcome is already known
    // when the press on the exit button returns.
    ServiceSeams::shared().promptExitPasscode = [&](platform::ui::ViewController*, std::function<void(bool)> outcome) {
        prompted = true;
        outcome(false);
    };
    EventMenuViewController menu(QStringLiteral("ev1"), nullptr);
    menu.view();
    for (const char* row : {"Camera Settings", "Filters", "LED", "Gallery Camera Roll", "Gallery Cloud", "Back to Event Settings"})
        EXPECT_TRUE(menu.button(row)) << row;
    // Rows are looked up by a fixed name that need not be the text on the button, as this one
    // shows.
    EXPECT_EQ(menu.button("Gallery Camera Roll")->text(), "This iPad");
    // No event with this id is in the cache, so the title falls back to "n/a".
    EXPECT_EQ(menu.titleLabel->text(), "Launched event: n/a");
    EXPECT_TRUE(menu.uploadsRemainingLabel->text().endsWith("No uploads pending"));
    EXPECT_FALSE(menu.uploadsRemainingLabel->font().bold());

    // A refused passcode leaves the menu with its exit button usable again.
    menu.button("Back to Event Settings")->onTouchUpInside(menu.button("Back to Event Settings"));
    EXPECT_TRUE(prompted);
    EXPECT_TRUE(menu.button("Back to Event Settings")->isEnabled());

    // Pending uploads make the line bold.
    processor->progress()->setTotalUnitCount(2);
    // With a total of 2 and none completed, 2 are pending. The line is brought up to date by hand
    // after the total has changed.
    menu.updateUploadsRemaining();
    EXPECT_TRUE(menu.uploadsRemainingLabel->text().endsWith("2 uploads pending"));
    EXPECT_TRUE(menu.uploadsRemainingLabel->font().bold());
}

TEST_F(DashboardTest, EventMenuInKioskModeShowsTheNoticeInsteadOfTheExit) {
    DeviceSettings settings;
    settings.kioskMode = true;
    // Set before the menu is made, because whether it gets an exit button or the notice is decided
    // while its view is built.
    Current::setDeviceSettings(settings);
    EventMenuViewController menu(QStringLiteral("ev1"), nullptr);
    menu.view();
    EXPECT_FALSE(menu.button("Back to Event Settings"));
    EXPECT_FALSE(menu.exitButton);
    // The notice has no member of its own, so it is looked for among all the labels by the way its
    // text begins.
    bool notice = false;
    for (QLabel* label : menu.view()->findChildren<QLabel*>())
        notice |= label->text().startsWith("This device is in Kiosk mode.");
    EXPECT_TRUE(notice);
}
