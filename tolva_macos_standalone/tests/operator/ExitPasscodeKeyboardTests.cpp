// The exit passcode as an operator sets and uses it, under Xvfb with the
// on-screen keyboard: the event settings' prompt takes the passcode from the
// keyboard's keys while the keyboard's notifications reach every page of the
// settings (the actions page keeps its own fields above the keyboard), and
// the launched event's menu leaves the event with it; a wrong passcode says
// so and asks again. Offscreen it skips.
#include "guest/ExitPasscodePrompt.h"
#include "model/DeviceSettings.h"
#include "model/DeviceSettingsGlobal.h"
#include "model/Event.h"
#include "operator/EventMenuViewController.h"
#include "operator/EventSettingsEventViewController.h"
#include "operator/EventSettingsPages.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/ScreenMetrics.h"
#include "services/ServiceSeams.h"
#include "session/Current.h"
#include "session/ExitPasscode.h"
#include "tests/model/ModelStoreSupport.h"
#include "tests/model/RecordTestSupport.h"
#include "tests/support/OnScreenKeyboardSupport.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "widgets/CardContainerViewController.h"
#include "widgets/RoundedButton.h"
#include "widgets/UITabBarControllerAdjustableHeight.h"

#include <QApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolva;
using platform::ui::AlertController;

namespace {

class ExitPasscodeKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
        env.emplace();
        // As the program's start does.
        platform::ui::startKeyboardNotifications();
        platform::ui::ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
        recordtest::useDefaultCloudApp("exitpasscodekeyboard");
        Event e;
        e.id = "ev1";
        e.name = "Party";
        e.tenantId = "t1";
        Event::setCache({{"ev1", e}});
        Current::setDeviceSettings(DeviceSettings{});
        DeviceSettingsGlobal global;
        global.id = DeviceSettingsGlobal::documentId;
        Current::setDeviceSettingsGlobal(global);
        installEventSettingsPages();
        ExitPasscodePrompt::installSeam();

        window = new platform::ui::Window;
        window->setGeometry(QGuiApplication::primaryScreen()->geometry());
        root = new platform::ui::ViewController;
        window->setRootViewController(root);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, 10000));
    }
    void TearDown() override {
        if (!env) return;
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        delete window;
        modeltest::drainMain();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Event::cache().clear();
        platform::ui::ScreenMetrics::overrideIdiom(std::nullopt);
        env.reset();
    }
    static void settle(double seconds = 1.0) {
        for (double done = 0; done < seconds; done += 0.05) {
            platform::Clock::shared().advance(platform::seconds(0.05));
            modeltest::drainMain();
            platform::ui::advanceAnimations();
        }
    }
    // The alert of `presenter` that has not answered yet.
    static AlertController* openAlert(platform::ui::ViewController* presenter) {
        auto* alert = qobject_cast<AlertController*>(presenter->presentedViewController());
        return alert && !alert->answered() && alert->view()->isVisible() ? alert : nullptr;
    }
    static QPushButton* button(AlertController* alert, const QString& title) {
        for (auto* b : alert->view()->findChildren<QPushButton*>())
            if (b->text() == title) return b;
        return nullptr;
    }
    // Types `text` into the alert's field on the on-screen keyboard, which
    // has come up for the field; then presses `action`.
    void typeOnKeyboard(AlertController* alert, const QString& text, const QString& action) {
        QLineEdit* field = alert->textFields().value(0);
        ASSERT_TRUE(field);
        QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
        QInputMethod* im = QGuiApplication::inputMethod();
        ASSERT_TRUE(testsupport::spinUntil([&] { return im->isVisible() && !im->keyboardRectangle().isEmpty(); }))
            << "the on-screen keyboard did not come up";
        settle();
        EXPECT_TRUE(field->hasFocus());
        ASSERT_TRUE(keyboardtest::clickKeys(text));
        ASSERT_TRUE(testsupport::spinUntil([&] { return field->text() == text; })) << field->text().toStdString();
        QPushButton* press = button(alert, action);
        ASSERT_TRUE(press) << action.toStdString();
        QTest::mouseClick(press, Qt::LeftButton);
        settle();
    }

    std::optional<testsupport::TestEnvironment> env;
    platform::ui::Window* window = nullptr;
    platform::ui::ViewController* root = nullptr;
};

}  // namespace

TEST_F(ExitPasscodeKeyboardTest, ThePasscodeSetWithTheKeyboardShowingLeavesTheLaunchedEvent) {
    // The event's settings as the dashboard shows them: the three pages in
    // their tabs, on the card container along the right edge.
    auto* container = new CardContainerViewController(root, CardContainerViewController::CardStyle::right(), nullptr, false, true);
    auto* tabs = new UITabBarControllerAdjustableHeight(120);
    const QList<platform::ui::ViewController*> pages = ServiceSeams::shared().makeEventSettingsPages("ev1", container);
    ASSERT_EQ(pages.size(), 3);
    tabs->setViewControllers(pages);
    tabs->setSelectedIndex(0);
    for (auto* page : pages) page->view();  // the actions page keeps its fields above the keyboard
    container->pushCard(tabs);
    settle();
    auto* eventPage = qobject_cast<EventSettingsEventViewController*>(pages[0]);
    ASSERT_TRUE(eventPage);

    QWidget* row = eventPage->contentView->findChild<QWidget*>("Passcode to exit events");
    ASSERT_TRUE(row);
    QPushButton* tap = row->findChild<QPushButton*>();
    ASSERT_TRUE(tap);
    eventPage->scrollview->ensureWidgetVisible(row);
    QTest::mouseClick(tap, Qt::LeftButton, {}, tap->rect().center());
    settle();
    AlertController* setAlert = openAlert(eventPage);
    ASSERT_TRUE(setAlert);
    typeOnKeyboard(setAlert, QStringLiteral("qa"), QStringLiteral("Set Passcode"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return exitPasscodeMatches(QStringLiteral("qa")); }));
    EXPECT_EQ(Current::deviceSettingsGlobal()->exitEventPasscode, std::optional<QString>(QStringLiteral("qa")));

    // The event launched, the guest's menu over it asks for the passcode.
    container->dismissNow();
    settle();
    Current::setEventId(QStringLiteral("ev1"));
    auto* menu = new EventMenuViewController(QStringLiteral("ev1"), nullptr);
    root->present(menu, false);
    settle();
    ASSERT_TRUE(menu->exitButton);
    QTest::mouseClick(menu->exitButton.data(), Qt::LeftButton);
    settle();
    AlertController* exitAlert = openAlert(menu);
    ASSERT_TRUE(exitAlert);
    EXPECT_EQ(exitAlert->alertTitle(), "Please enter passcode to exit the event");
    typeOnKeyboard(exitAlert, QStringLiteral("aq"), QStringLiteral("OK"));

    // Wrong: the prompt comes back saying so; the event goes on.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        settle(0.1);
        return openAlert(menu) != nullptr;
    }));
    AlertController* again = openAlert(menu);
    EXPECT_TRUE(again->message().startsWith("Wrong passcode. Try again.")) << again->message().toStdString();
    bool shown = false;
    for (QLabel* label : again->view()->findChildren<QLabel*>())
        shown = shown || (label->isVisible() && label->text().startsWith("Wrong passcode. Try again."));
    EXPECT_TRUE(shown);
    EXPECT_EQ(Current::eventId(), std::optional<QString>(QStringLiteral("ev1")));

    typeOnKeyboard(again, QStringLiteral("qa"), QStringLiteral("OK"));
    ASSERT_TRUE(testsupport::spinUntil([&] {
        settle(0.1);
        return !Current::eventId();
    }));
}
