// The operator screens in a window of 1366 x 1024 (the kiosk's display):
// what a click reaches on the dashboard, the header's buttons shown whole,
// the settings card inside the window and the tabs taking the whole bar,
// offscreen under the test clock.
#include "Actions/Core/ActionProcessor.h"
#include "widgets/CardContainerViewController.h"
#include "model/DataChangeMetadataKey.h"
#include "model/Event.h"
#include "model/Gallery.h"
#include "session/Current.h"
#include "operator/DashboardViewController.h"
#include "operator/EventMenuViewController.h"
#include "operator/EventSettingsCaptureViewController.h"
#include "operator/EventSettingsPages.h"
#include "operator/GlobalButton.h"
#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/ViewController.h"
#include "tests/widgets/LayoutCheck.h"
#include "tests/widgets/UiTestSupport.h"
#include "widgets/UITabBarControllerAdjustableHeight.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QWindow>
#include <algorithm>

using namespace tolva;
using platform::ui::ScreenMetrics;

namespace {

// Serves both as the overridden screen bounds and as the window size. Its origin is (0, 0), so a
// rectangle in window coordinates can be checked against it directly.
const QRect kioskScreen(0, 0, 1366, 1024);

class OperatorLayoutTest : public OffscreenUiTest {
protected:
    // The screen bounds are replaced and the settings pages installed before a test builds its
    // controllers, so the first layout already sees 1366 x 1024.
    void SetUp() override {
        OffscreenUiTest::SetUp();
        ScreenMetrics::overrideMainScreenBounds(kioskScreen);
        processor = Actions::ActionProcessor::makeStandard();
        Actions::ActionProcessor::setShared(processor);
        installEventSettingsPages();
    }
    void TearDown() override {
        // The shared pointer is cleared before the fixture drops its own reference, and the screen
        // override is lifted because it is static and would carry over into the next test.
        Actions::ActionProcessor::setShared(nullptr);
        processor.reset();
        ScreenMetrics::overrideMainScreenBounds(std::nullopt);
        OffscreenUiTest::TearDown();
    }
    // Processes the pending events first and then moves the test clock by 0.5 s, so that work
    // timed within that span has run before a test reads positions.
    void show(platform::ui::ViewController* screen) {
        window.setRootViewController(screen);
        window.resize(kioskScreen.size());
        window.show();
        QCoreApplication::processEvents();
        advance(0.5);
    }
    // The view a click at `point` (window coordinates) reaches.
    QWidget* clicked(QPoint point) { return window.childAt(point); }
    // Walks up the parents starting with the view itself, so a view counts as within itself. A
    // null view, which childAt() gives where no child lies, yields false, and a click that reaches
    // nothing therefore fails the check.
    static bool within(QWidget* view, QWidget* ancestor) {
        for (QWidget* w = view; w; w = w->parentWidget())
            if (w == ancestor) return true;
        return false;
    }
    // The window must be an ancestor of the view, as mapTo() requires. The full size is kept
    // without clipping, so a view that sticks out of the window shows up as such.
    QRect inWindow(QWidget* view) { return QRect(view->mapTo(&window, QPoint(0, 0)), view->size()); }
    // Sends the mouse events to the native window instead of a chosen widget, so Qt itself decides
    // which widget is hit and a view lying on top would take the click. The window handle exists
    // only once the window has been shown, so show() must come first.
    void click(QPoint point) {
        QWindow* handle = window.windowHandle();
        // The second value is the state of the buttons after the event: the left one is held after
        // the press and none after the release.
        for (auto [type, buttons] : {std::pair{QEvent::MouseButtonPress, Qt::LeftButton}, std::pair{QEvent::MouseButtonRelease, Qt::NoButton}}) {
            QMouseEvent e(type, QPointF(point), handle->mapToGlobal(QPointF(point)), Qt::LeftButton, buttons, Qt::NoModifier);
            QGuiApplication::sendEvent(handle, &e);
        }
        QCoreApplication::processEvents();
    }

    std::shared_ptr<Actions::ActionProcessor> processor;
    platform::ui::Window window;
};

// Replaces the whole event cache with one event dated a day after the test clock's date. The
// gallery id is derived from the event's: "e1" gives "g-e1", the id under which a test must cache
// the gallery if a page needs it.
void cacheOneEvent(const QString& id) {
    Event e;
    e.id = id;
    e.name = QStringLiteral("Party");
    e.galleryId = QStringLiteral("g-") + id;
    e.date = platform::Clock::shared().currentDate().addDays(1);
    Event::Cache cache;
    cache.insert(id, e);
    // Taken before setCache() replaces the cache, because didApplySnapshot() is handed the earlier
    // content along with the change data.
    const Event::Cache previous = Event::cache();
    Event::setCache(cache);
    Event::setLoaded(true);
    Event::didApplySnapshot({{rawValue(DataChangeMetadataKey::isError), false}}, previous);
}

}  // namespace

TEST_F(OperatorLayoutTest, TheDashboardsGreetingToolsAndHeaderButtonsAreOnTopAndWhole) {
    auto* dashboard = new DashboardViewController;
    show(dashboard);
    dashboard->reloadHeader();
    QCoreApplication::processEvents();
    struct Case {
        const char* name;
        QWidget* view;
    };
    const Case cases[] = {
        {"greeting", dashboard->greetingLabel},
        {"tool strip", dashboard->toolScrollview},
        {"header buttons", dashboard->topRightStackview},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.view);
        const QRect frame = inWindow(c.view);
        EXPECT_TRUE(kioskScreen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        // The centre must hit the view or one of its descendants. Another widget lying over it
        // would be returned instead and fail, even though the frame is inside the screen.
        EXPECT_TRUE(within(clicked(frame.center()), c.view));
    }
    // The profile button shows its name and its picture whole.
    GlobalButton* profile = nullptr;
    for (auto* b : dashboard->topRightStackview->findChildren<GlobalButton*>())
        if (b->globalType == GlobalButton::Global::userProfile) profile = b;
    ASSERT_TRUE(profile);
    ASSERT_TRUE(profile->nameLabel && profile->userProfileImageView);
    for (QWidget* part : {static_cast<QWidget*>(profile->nameLabel), profile->userProfileImageView.data()}) {
        EXPECT_TRUE(profile->rect().contains(part->geometry())) << part->metaObject()->className();
        // The width the part asks for, held between its own limits: a hint of 180 with a maximum
        // of 120 asks for 120. A part squeezed below this would be cut off although it still lies
        // inside the button.
        const int wanted = std::clamp(part->sizeHint().width(), part->minimumWidth(), part->maximumWidth());
        EXPECT_GE(part->width(), wanted) << part->metaObject()->className();
    }
    // geometry() is in the parent's coordinates, so this comparison relies on the profile button
    // being a direct child of the stack view.
    EXPECT_TRUE(dashboard->topRightStackview->rect().contains(profile->geometry()));
}

TEST_F(OperatorLayoutTest, TheEventSettingsCardLiesInsideTheWindowAndItsCaptureTabClickedLowOnTheBarSwitches) {
    cacheOneEvent(QStringLiteral("e1"));
    auto* dashboard = new DashboardViewController(QStringLiteral("e1"));
    show(dashboard);
    // With the 0.5 s in show() this makes 1.5 s on the test clock before the card's position is
    // read.
    advance(1);
    CardContainerViewController* settings = dashboard->rightCardContainer();
    // Guarded, because the click below could cause the card to be replaced. The second assertion
    // on it then stops the test instead of using a deleted controller. The cast gives null if the
    // current card is of another type.
    QPointer<UITabBarControllerAdjustableHeight> tabs = qobject_cast<UITabBarControllerAdjustableHeight*>(settings->currentCard.data());
    ASSERT_TRUE(tabs);
    const QRect card = inWindow(tabs->view());
    EXPECT_TRUE(kioskScreen.contains(card)) << card.x() << "," << card.y() << " " << card.width() << "x" << card.height();

    // The Capture tab, clicked low on the bar.
    QTabBar* bar = tabs->tabBar();
    ASSERT_EQ(bar->count(), 3);
    EXPECT_TRUE(kioskScreen.contains(inWindow(bar)));
    // Nine tenths down the bar, in whole pixels: a bar 120 high gives y = 108. A bar whose lower
    // part is covered or cut off would pass a click at its middle but not here.
    const QPoint at = bar->mapTo(&window, QPoint(bar->tabRect(1).center().x(), bar->height() * 9 / 10));
    EXPECT_TRUE(within(clicked(at), bar));
    click(at);
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->selectedIndex(), 1);
    QWidget* page = tabs->viewControllers().value(1)->view();
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(kioskScreen.contains(inWindow(page)));
}

TEST_F(OperatorLayoutTest, ATabIsClickedAnywhereOnItsPartOfTheBar) {
    auto* tabs = new UITabBarControllerAdjustableHeight(120);
    QList<platform::ui::ViewController*> pages;
    for (const char* title : {"Event", "Capture", "Actions"}) {
        auto* page = new platform::ui::ViewController;
        page->setTitle(QString::fromLatin1(title));
        pages << page;
    }
    tabs->setViewControllers(pages);
    show(tabs);
    QTabBar* bar = tabs->tabBar();
    // The bar was asked to be 120 high, so it starts at 1024 - 120 = 904 and spans the window's
    // full width.
    EXPECT_EQ(inWindow(bar), QRect(0, 1024 - 120, 1366, 120));
    struct Case {
        const char* name;
        int tab;
        double heightFraction;  // where on the bar, from its top
    };
    // The tabs are taken in the order 1, 2, 0, so a later click that has no effect leaves the
    // previous index selected and fails.
    for (const Case& c : {Case{"Capture, near the bar's top", 1, 0.1}, Case{"Actions, in the bar's middle", 2, 0.5},
                          Case{"Event, near the bar's bottom", 0, 0.95}}) {
        SCOPED_TRACE(c.name);
        // With the bar at 120, the fractions 0.1 and 0.5 give y = 12 and y = 60 from its top.
        const QPoint at = bar->mapTo(&window, QPoint(bar->tabRect(c.tab).center().x(), int(bar->height() * c.heightFraction)));
        click(at);
        EXPECT_EQ(tabs->selectedIndex(), c.tab);
        EXPECT_TRUE(pages[c.tab]->view()->isVisible());
        // The page ends where the bar begins, at 904, so neither covers the other.
        EXPECT_EQ(pages[c.tab]->view()->geometry(), QRect(0, 0, 1366, 1024 - 120));
    }
}

// The launched event's menu in a window smaller than the screen (the screen
// stays 1366 x 1024): the panel and its buttons stay inside the window.
TEST_F(OperatorLayoutTest, TheEventMenuFitsTheWindowAtEachKioskSize) {
    cacheOneEvent(QStringLiteral("e1"));
    auto* menu = new EventMenuViewController(QStringLiteral("e1"), nullptr);
    show(menu);
    // One menu goes through all the sizes, so this checks that an already built layout adapts, not
    // just that a new one fits.
    for (const QSize size : layoutcheck::kioskSizes()) {
        window.resize(size);
        advance(0.1);
        EXPECT_TRUE(layoutcheck::fitsWindow(&window)) << size.width() << "x" << size.height();
    }
}

TEST_F(OperatorLayoutTest, EveryRowOfTheEventSettingsPagesShowsItsTitleWholeAtEachKioskSize) {
    cacheOneEvent(QStringLiteral("e1"));
    // The actions page needs the event's gallery and the account's tenant.
    Gallery gallery;
    // Must equal the gallery id that cacheOneEvent() derives from "e1".
    gallery.id = QStringLiteral("g-e1");
    Gallery::setCache({{QStringLiteral("g-e1"), gallery}});
    Current::setUserAccount(QVariantMap{{"brismereTenants", QVariantList{QVariantMap{{"tenantId", "t1"}}}}});
    auto* dashboard = new DashboardViewController(QStringLiteral("e1"));
    show(dashboard);
    advance(1);
    QPointer<UITabBarControllerAdjustableHeight> tabs =
        qobject_cast<UITabBarControllerAdjustableHeight*>(dashboard->rightCardContainer()->currentCard.data());
    ASSERT_TRUE(tabs);
    for (const QSize size : layoutcheck::kioskSizes()) {
        // Unlike in the event menu test, the screen shrinks or grows with the window. It is set
        // first, so the layout started by the resize reads the new bounds.
        ScreenMetrics::overrideMainScreenBounds(QRect(QPoint(0, 0), size));
        window.resize(size);
        advance(0.5);
        for (int tab = 0; tab < 3; ++tab) {
            SCOPED_TRACE(QStringLiteral("%1x%2, tab %3").arg(size.width()).arg(size.height()).arg(tab).toStdString());
            // Checked again on every pass, since a resize or a tab change could have replaced the
            // card.
            ASSERT_TRUE(tabs);
            tabs->setSelectedIndex(tab);
            advance(0.5);
            QPointer<QWidget> page = tabs->viewControllers().value(tab)->view();
            // The capture page's advanced rows, opened.
            if (auto* capture = qobject_cast<EventSettingsCaptureViewController*>(tabs->viewControllers().value(tab))) {
                capture->setAdvancedExpanded(true);
                advance(0.5);
            }
            ASSERT_TRUE(page && page->isVisible());
            layoutcheck::Options options;
            // Leaves out what is neither the page, nor inside it, nor one of its ancestors. The
            // dashboard beside the card is thus not judged here, while the containers that could
            // clip the page still are.
            options.skip = [page](const QWidget* w) { return w != page && !page->isAncestorOf(w) && !w->isAncestorOf(page); };
            EXPECT_TRUE(layoutcheck::fitsWindow(&window, options));
        }
    }
}
