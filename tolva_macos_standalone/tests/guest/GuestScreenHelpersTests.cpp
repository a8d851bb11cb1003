// The guest-screen helpers: the how-to-get-back panel's texts, width and
// fade-out; the attract-screen background (the built-in one when the
// event's is not loaded); the preview banner, red and bouncing from the fifth guest
// session; the launch-the-event alert; the fade-in; the internet alert
// without a closure; a one-line label's font fitted to its width.
#include "tests/model/ModelStoreSupport.h"
#include "tests/operator/RootPresenter.h"
#include "tests/widgets/UiTestSupport.h"
#include "guest/AttractScreenView.h"
#include "guest/GuestScreenHelpers.h"
#include "model/AttractScreen.h"
#include "guest/GuestViewHelpers.h"
#include "model/DeviceSettingsGlobal.h"
#include "model/Event.h"
#include "platform/ui/AlertController.h"
#include "services/Presenter.h"
#include "session/Current.h"
#include "widgets/CheckInternetAlert.h"
#include "widgets/ModalAlert.h"
#include "widgets/RoundIconView.h"
#include "widgets/RoundedButton.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <gtest/gtest.h>

using namespace tolva;
using platform::ui::ScreenMetrics;

namespace {

// The fixture behind the tests here: the helpers are called on the inherited root screen, and
// advance() moves the time their animations and delays run on.
class ScreenHelpersTest : public OffscreenScreenTest {
protected:
    // The screen overrides and the event cache are static, so they outlive a test and would leak
    // into the next one. Whatever is still presented is dismissed first and given a second to go,
    // and the base class tears down last.
    void TearDown() override {
        root.dismiss(false);
        advance(1);
        ScreenMetrics::overrideMainScreenBounds(std::nullopt);
        ScreenMetrics::overrideSafeAreaInsets(std::nullopt);
        Event::cache().clear();
        OffscreenScreenTest::TearDown();
    }
    // Stores the event under the same id it makes current, so a lookup by the current event id
    // finds "Gala". Each call writes a fresh entry, which also wipes changes an earlier table row
    // made to it.
    static void loadEvent() {
        Event e;
        e.id = "ev";
        e.name = "Gala";
        Event::cache()["ev"] = e;
        Current::setEventId(QStringLiteral("ev"));
    }
    // Looks at direct children only, so a label nested inside another child widget is not counted.
    // The texts come in child order, which lets the caller compare title, instruction and passcode
    // line as one list.
    static QStringList labelTexts(QWidget* panel) {
        QStringList texts;
        for (QLabel* l : panel->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) texts << l->text();
        return texts;
    }
};

}  // namespace

TEST_F(ScreenHelpersTest, ThePanelNamesTheEventAndTheWayOut) {
    struct Row {
        const char* name;
        bool preview, event;
        std::optional<QString> passcode;  // none: no shared settings loaded
        QString title, third;
    };
    // The device text is expected both when no settings are loaded and when the passcode is empty;
    // a non-empty passcode, even "9", calls for the custom text.
    const QString device = "You'll be asked to unlock the app the same way you unlock this device.";
    const QString custom = "You'll be asked for the custom passcode you set.";
    const std::vector<Row> rows{
        {"launched, custom passcode", false, true, QString("1234"), "Launched event: Gala", custom},
        {"previewing, no settings", true, true, std::nullopt, "Previewing event: Gala", device},
        {"no event, empty passcode", false, false, QString(""), "Launched event: n/a", device},
        {"previewing, no event", true, false, QString("9"), "Previewing event: n/a", custom},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Current::setIsPreviewMode(row.preview);
        if (row.event)
            loadEvent();
        else
            Current::setEventId(std::nullopt);
        // No settings at all and settings with an empty passcode are two different states, so the
        // optional keeps them apart: nullopt clears the global, while an empty string still stores
        // one.
        if (row.passcode) {
            DeviceSettingsGlobal global;
            global.exitEventPasscode = *row.passcode;
            Current::setDeviceSettingsGlobal(global);
        } else {
            Current::setDeviceSettingsGlobal(std::nullopt);
        }
        QPointer<QWidget> panel = showHowToGetBackAlert(&root);
        ASSERT_TRUE(panel);
        EXPECT_EQ(labelTexts(panel),
                  QStringList({row.title, "Press & hold two fingers on the screen to get back to event settings.", row.third}));
        // Deleted straight away, without its fade, so the next row starts with no panel on the
        // root.
        delete panel.data();
    }
}

TEST_F(ScreenHelpersTest, ThePanelIsAtMost500WideAndItsOKFadesItOut) {
    struct Row {
        int screenWidth, panelWidth;
        platform::ui::Idiom idiom;
        int buttonHeight;
    };
    // The two rows sit on either side of the limit: a 600 wide screen is held to 500, while a 400
    // wide one gives 360, which is 40 less than the screen. The idiom decides the button's height,
    // 60 on a pad and 48 on a phone.
    for (const Row& row : {Row{600, 500, platform::ui::Idiom::pad, 60}, Row{400, 360, platform::ui::Idiom::phone, 48}}) {
        SCOPED_TRACE(row.screenWidth);
        ScreenMetrics::overrideIdiom(row.idiom);
        ScreenMetrics::overrideMainScreenBounds(QRect(0, 0, row.screenWidth, 900));
        QPointer<QWidget> panel = showHowToGetBackAlert(&root);
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->width(), row.panelWidth);
        EXPECT_EQ(panel->y(), 160);
        EXPECT_EQ(panel->geometry().center().x(), root.view()->rect().center().x());
        auto* ok = panel->findChild<RoundedButton*>();
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->accessibleName(), "Got it");
        EXPECT_EQ(ok->text(), "OK");
        EXPECT_EQ(ok->height(), row.buttonHeight);
        // QRect::bottom() is the last row inside the rectangle, one less than top plus height, so
        // 1 is added to get the true edge. A button at y 100 and 60 high has bottom() 159 and its
        // edge at 160.
        EXPECT_EQ(panel->height() - (ok->geometry().bottom() + 1), 20);
        ok->click();
        // Caught in the middle of the fade, the panel must still exist and be partly transparent.
        // By 0.45 seconds in all the fade has ended.
        advance(0.15);
        ASSERT_TRUE(panel);
        EXPECT_GT(platform::ui::displayedAlpha(panel), 0.0);
        EXPECT_LT(platform::ui::displayedAlpha(panel), 1.0);
        advance(0.3);
        // A deleteLater() is carried out only when its DeferredDelete event is delivered, and
        // moving the time on need not do that. Sending these events here makes the removal visible
        // to the QPointer.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(panel) << "removed once faded";
    }
}

TEST_F(ScreenHelpersTest, TheBannerTurnsRedAndBouncesFromTheFifthSession) {
    // QMargins takes left, top, right, bottom, so this is a top inset of 24. The banner sits 20
    // below it, at y 44.
    ScreenMetrics::overrideSafeAreaInsets(QMargins(0, 24, 0, 0));
    // Four and five are the last count without the red, bouncing banner and the first with it.
    for (qint64 sessions : {4, 5}) {
        SCOPED_TRACE(sessions);
        Current::setStartGuestSessionCount(sessions);
        QPointer<RoundIconView> banner = addPreviewAndOfflineIndicators(&root);
        ASSERT_TRUE(banner && banner->label);
        EXPECT_EQ(banner->label->text(), QString::fromUtf8("PREVIEW MODE \u26A0\uFE0F\nNo uploads, email, text, QR"));
        EXPECT_EQ(banner->diameter, 80);
        EXPECT_EQ(banner->y(), 24 + 20);
        EXPECT_EQ(banner->geometry().center().x(), root.view()->rect().center().x());
        // QColor::name() gives the colour as lower-case "#de1919", hence the comparison that
        // ignores case.
        const bool red = banner->roundedView->styleSheet().contains(QColor(0xDE, 0x19, 0x19).name(), Qt::CaseInsensitive);
        EXPECT_EQ(red, sessions >= 5);
        EXPECT_EQ(banner->primaryColor == QColor(Qt::white), sessions >= 5);
        // The bounce is due about two seconds after the banner is added: at 1.9 there must be none
        // for either count, and at 2.1 only the fifth session has it.
        advance(1.9);
        EXPECT_FALSE(hasAnimation(banner, pulseAnimationKey));
        advance(0.2);
        EXPECT_EQ(hasAnimation(banner, pulseAnimationKey), sessions >= 5);
        delete banner.data();
    }
    // Gone before its bounce: nothing happens.
    QPointer<RoundIconView> banner = addPreviewAndOfflineIndicators(&root);
    // The session count is still 5 from the last pass of the loop, so this banner was due to
    // bounce. Advancing 3 seconds passes that moment with the widget already deleted, and a
    // delayed step that still used it would fail here.
    delete banner.data();
    advance(3);
}

TEST_F(ScreenHelpersTest, TheLaunchAlertHasOneOKThatCloses) {
    showLaunchEventRequiredAlert(&root);
    advance(1);
    auto* alert = qobject_cast<ModalAlert*>(root.presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->titleString, "PREVIEW MODE");
    EXPECT_EQ(alert->bodyString, "To use this feature you need to launch the event.");
    EXPECT_FALSE(alert->image);
    ASSERT_EQ(alert->builtButtons().size(), 1);
    EXPECT_EQ(alert->builtButtons()[0]->text(), "OK");
    alert->builtButtons()[0]->click();
    advance(1);
    EXPECT_EQ(root.presentedViewController(), nullptr);
}

TEST_F(ScreenHelpersTest, FadeInRestoresEachViewsAlphaOnlyWhenAnimated) {
    QWidget half(root.view()), full(root.view());
    platform::ui::setAlpha(&half, 0.5);
    // Without animation the call leaves each alpha as it was, so 0.5 stays 0.5 and is not raised
    // to 1.
    setAlphaAnimated({&half, &full}, false);
    EXPECT_DOUBLE_EQ(platform::ui::displayedAlpha(&half), 0.5);
    EXPECT_DOUBLE_EQ(platform::ui::displayedAlpha(&full), 1.0);
    // With animation both views drop to 0 at once and then climb back to their own earlier alpha,
    // 0.5 and 1, so the helper has to remember each view's value before hiding it.
    setAlphaAnimated({&half, &full}, true);
    EXPECT_DOUBLE_EQ(platform::ui::displayedAlpha(&half), 0.0);
    EXPECT_DOUBLE_EQ(platform::ui::displayedAlpha(&full), 0.0);
    advance(0.4);
    EXPECT_DOUBLE_EQ(platform::ui::displayedAlpha(&half), 0.5);
    EXPECT_DOUBLE_EQ(platform::ui::displayedAlpha(&full), 1.0);
}

TEST_F(ScreenHelpersTest, TheInternetAlertWithoutAClosureJustCloses) {
    auto* alert = qobject_cast<platform::ui::AlertController*>(showCheckInternetAlert(&root, {}));
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(),
              "Please check your internet connection by opening our webpage in Safari, and try again. If you continue to "
              "have this problem please contact support.");
    // With an empty closure the action has nothing of the caller's to run, yet it must still
    // dismiss the alert.
    alert->trigger(0);
    advance(1);
    EXPECT_EQ(root.presentedViewController(), nullptr);
}

TEST_F(ScreenHelpersTest, TheAttractBackgroundFallsBackToTheBuiltInOne) {
    struct Row {
        const char* name;
        bool event;
        std::optional<QString> attractScreenId;
    };
    // Three ways to have no usable attract screen: no current event, an event that names none, and
    // an event that names one that cannot be found. All three must end at the built-in one.
    const std::vector<Row> rows{
        {"no event", false, std::nullopt},
        {"event without its own", true, std::nullopt},
        {"event whose attract screen is not loaded", true, QString("missing")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.event) {
            loadEvent();
            // Set after loadEvent(), which replaces the cached entry and would otherwise drop the
            // id again.
            Event::cache()["ev"]._attractScreenId = row.attractScreenId;
        } else {
            Current::setEventId(std::nullopt);
        }
        // A sibling already in place gives the "topmost" check a meaning: Qt stacks later children
        // above earlier ones, so the background has to come after this widget in the child list.
        auto* other = new QWidget(root.view());
        QPointer<AttractScreenView> view = addAttractScreenBackground(&root, "ShareStationRoot", 0);
        ASSERT_TRUE(view);
        ASSERT_TRUE(view->attractScreen);
        EXPECT_EQ(view->attractScreen->id, AttractScreen::builtInDefault().id);
        EXPECT_DOUBLE_EQ(platform::ui::alpha(view), 0.0);
        EXPECT_EQ(root.view()->children().last(), view.data()) << "topmost";
        advance(0.1);
        EXPECT_EQ(view->geometry(), root.view()->rect());
        delete view.data();
        delete other;
    }
}

namespace {

// The program's presenter as the long press reaches it: the test's root
// screen, counting the event menus it makes.
struct MenuCountingPresenter : RootPresenter {
    using RootPresenter::RootPresenter;
    // Returns a bare view controller, so the test can count the menus and see one presented
    // without building a real event menu.
    platform::ui::ViewController* makeEventMenu(LongPressRecognizer*, const QString&) override {
        ++menus;
        return new platform::ui::ViewController;
    }
    int menus = 0;
};

}  // namespace

// A screen asks for the gesture each time it appears: one press held for a
// second still opens one event menu.
TEST_F(ScreenHelpersTest, OneLongPressOpensOneEventMenuHoweverOftenTheScreenAppeared) {
    loadEvent();
    MenuCountingPresenter presenter(&root);
    // The shared presenter is process-wide and this one lives on the test's stack, so the earlier
    // one is remembered here and put back at the end.
    Presenter* const before = Presenter::shared();
    Presenter::setShared(&presenter);
    QWidget screen(root.view());
    screen.setGeometry(root.view()->rect());
    screen.show();
    // The two calls stand for two appearances of the screen. The second must hand back the
    // recognizer that is already attached; a second one would open a second menu on the same
    // press.
    const auto first = addLongPressToLeaveGuestUX(&screen);
    const auto again = addLongPressToLeaveGuestUX(&screen);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(again, first);
    EXPECT_EQ(screen.findChildren<LongPressRecognizer*>().size(), 1);
    const QPointF at = screen.rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, screen.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&screen, &press);
    // Half a second is too short to open the menu; the further 0.6 brings the hold to 1.1 seconds,
    // past the one-second mark. The release afterwards must not open another.
    advance(0.5);
    EXPECT_EQ(presenter.menus, 0) << "opened before the second";
    advance(0.6);
    QMouseEvent release(QEvent::MouseButtonRelease, at, screen.mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(&screen, &release);
    advance(0.1);
    EXPECT_EQ(presenter.menus, 1);
    EXPECT_TRUE(root.presentedViewController());
    Presenter::setShared(before);
}

TEST_F(ScreenHelpersTest, AOneLineLabelsFontShrinksUntilItsTextFitsButNotBelowSixTenths) {
    // One font is sized in points and one in pixels. QFont keeps only the unit that was set and
    // reports -1 for the other, so the helper has to shrink in the unit it was given.
    QFont points;
    points.setPointSizeF(36);
    QFont pixels;
    pixels.setPixelSize(36);
    struct Row {
        const char* name;
        QFont font;
        double widthShare;  // of the text's width at full size
        bool shrunk, fits;
    };
    // The share decides the outcome: at 0.8 a font of roughly 0.8 times 36, about 29, fits and is
    // above the floor; at 0.3 the font would need to be about 11, below the floor of 21.6, so the
    // text stays too wide.
    for (const Row& row : {Row{"fits at once", points, 1.5, false, true}, Row{"shrinks to fit", points, 0.8, true, true},
                           Row{"in pixels", pixels, 0.8, true, true}, Row{"too long", points, 0.3, true, false}}) {
        SCOPED_TRACE(row.name);
        QLabel label(QStringLiteral("Mm").repeated(8), root.view());
        label.resize(int(QFontMetrics(row.font).horizontalAdvance(label.text()) * row.widthShare), 40);
        shrinkToFit(&label, row.font);
        const QFont got = label.font();
        // Reads the size back in the unit of the row's font, since pixelSize() is -1 for a font
        // set in points.
        const double size = row.font.pixelSize() > 0 ? got.pixelSize() : got.pointSizeF();
        const double fullSize = 36;  // both fonts
        EXPECT_EQ(size < fullSize, row.shrunk) << size;
        // The floor is 0.6 times 36, or 21.6. One unit of slack allows for whole pixel sizes and
        // for the step of the search.
        EXPECT_GE(size, 0.6 * fullSize - 1) << size;
        EXPECT_EQ(QFontMetrics(got).horizontalAdvance(label.text()) <= label.width(), row.fits);
        if (!row.fits) {
            EXPECT_NEAR(size, 0.6 * fullSize, 1.0);
        }
    }
}
