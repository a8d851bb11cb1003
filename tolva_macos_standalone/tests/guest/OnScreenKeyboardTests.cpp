// The on-screen keyboard on a touch kiosk, under Xvfb at the screen's size: a
// tap on the guest's e-mail field brings it up (and so does the entry's
// opening), the field, its message and Send stay clear of it, its keys type
// into the field, and so does a hardware keyboard; the phone keypad's Send
// is tapped above the keypad.
#include "GuestActionsTestSupport.h"
#include "GuestRootTestSupport.h"
#include "guest/GuestExperienceActionsCardViewController.h"
#include "guest/GuestExperienceActionsViewController.h"
#include "guest/PhoneNumberInputView.h"
#include "guestsession/GuestSession.h"
#include "platform/ui/Animation.h"
#include "platform/ui/InputViews.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/ScreenMetrics.h"
#include "session/Current.h"
#include "testsupport/MainLoop.h"
#include "tests/support/OnScreenKeyboardSupport.h"
#include "widgets/CardContainerViewController.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

using namespace tolva;
using guestactionstest::HostRecorder;
using guestroottest::finishClockWork;
using keyboardtest::findKey;
using keyboardtest::keyboardWindow;
using modeltest::advance;
using modeltest::drainMain;
using platform::ui::ScreenMetrics;
using Card = GuestExperienceActionsCardViewController;
using CT = EventSettings::CaptureType;

namespace {

QRect globalRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// Every key the keyboard shows (each key type derives from the base key).
void collectKeys(QQuickItem* item, std::vector<QQuickItem*>& keys) {
    if (!item || !item->isVisible() || item->opacity() <= 0) return;
    for (const QMetaObject* m = item->metaObject(); m; m = m->superClass())
        if (QByteArray(m->className()).startsWith("BaseKey")) {
            keys.push_back(item);
            return;
        }
    for (QQuickItem* child : item->childItems()) collectKeys(child, keys);
}

class OnScreenKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a display (run under Xvfb)";
        screenRect = QGuiApplication::primaryScreen()->geometry();
        env.emplace();
        // As the program's start does.
        platform::ui::startKeyboardNotifications();
        ScreenMetrics::overrideIdiom(platform::ui::Idiom::pad);
        guestactionstest::cacheStripTemplate();
    }
    void TearDown() override {
        if (!env) return;
        delete window;
        window = nullptr;
        drainMain();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        finishClockWork();
        Current::setGuestSession(nullptr);
        Event::cache().clear();
        ScreenMetrics::overrideIdiom(std::nullopt);
        env.reset();
    }

    // The screen's size, named in a failure's trace.
    std::string screenName() const { return QStringLiteral("%1x%2").arg(screenRect.width()).arg(screenRect.height()).toStdString(); }

    // The actions screen filling the screen, its card's entry for the row's action open.
    Card* openEntry(std::set<QString> actions, const QString& rowName, const QRect& screenRect) {
        Event e = guestactionstest::galaEvent(std::move(actions));
        e.templateIds << "t";
        guestactionstest::setCurrentEvent(e);
        session = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", "event-1", CT::photo,
                                     Template::cache().value("t"), false, std::nullopt);
        session->showTakeMore = false;
        Current::setGuestSession(session);
        window = new platform::ui::Window;
        window->setGeometry(screenRect);
        screen = new GuestExperienceActionsViewController(
            WeakActionsRoot(&host, &host), session, ActionsVCInput{.canShowActions = true, .openedInGuestContext = true});
        window->setRootViewController(screen);
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window, 10000)) return nullptr;
        Card* card = nullptr;
        const bool shown = testsupport::spinUntil([&] {
            advance(0.05, 0.05);
            card = screen->bottomCardContainer()
                       ? dynamic_cast<Card*>(screen->bottomCardContainer()->currentCard.data())
                       : nullptr;
            return card && card->stackview;
        });
        if (!shown) return nullptr;
        advance(1.0, 0.05);
        QWidget* row = nullptr;
        for (auto* b : card->stackview->findChildren<UIClosureButton*>())
            if (b->accessibleName() == rowName) row = b;
        if (!row) return nullptr;
        QTest::mouseClick(row, Qt::LeftButton);
        advance(1.0, 0.05);
        return card->state() && card->state()->input.textfield ? card : nullptr;
    }

    std::optional<testsupport::TestEnvironment> env;
    QRect screenRect;
    HostRecorder host;
    std::shared_ptr<GuestSession> session;
    platform::ui::Window* window = nullptr;
    GuestExperienceActionsViewController* screen = nullptr;
};

}  // namespace

TEST_F(OnScreenKeyboardTest, TheEmailFieldBringsUpTheKeyboardStaysClearOfItAndTakesItsKeys) {
    ASSERT_EQ(qgetenv("QT_IM_MODULE"), "qtvirtualkeyboard");
    SCOPED_TRACE(screenName());

    Card* card = openEntry({"email"}, QStringLiteral("Email"), screenRect);
    ASSERT_TRUE(card);
    QLineEdit* field = card->state()->input.textfield;
    field->clearFocus();
    drainMain();

    // A tap on the field: the keyboard comes up below it.
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    QInputMethod* im = QGuiApplication::inputMethod();
    ASSERT_TRUE(testsupport::spinUntil([&] { return im->isVisible() && !im->keyboardRectangle().isEmpty(); }))
        << "the on-screen keyboard did not come up";
    advance(1.0, 0.05);
    const QRect keyboard = im->keyboardRectangle().toAlignedRect();
    EXPECT_TRUE(field->hasFocus());
    EXPECT_TRUE(screenRect.contains(keyboard)) << keyboard.x() << "," << keyboard.y();
    EXPECT_TRUE(screenRect.contains(globalRect(field)));
    EXPECT_FALSE(globalRect(field).intersects(keyboard))
        << "field bottom " << globalRect(field).bottom() << ", keyboard top " << keyboard.top();

    // Keys of the keyboard, touched, type into the field.
    QQuickWindow* panel = keyboardWindow();
    ASSERT_TRUE(panel);
    static QPointingDevice* const touchScreen = QTest::createTouchDevice();
    for (const QString& letter : {QStringLiteral("q"), QStringLiteral("a")}) {
        QQuickItem* key = findKey(panel->contentItem(), letter);
        ASSERT_TRUE(key) << letter.toStdString();
        const QPoint at = key->mapToScene(QPointF(key->width() / 2, key->height() / 2)).toPoint();
        QTest::touchEvent(panel, touchScreen).press(0, at, panel);
        QTest::touchEvent(panel, touchScreen).release(0, at, panel);
    }
    EXPECT_TRUE(testsupport::spinUntil([&] { return field->text() == QStringLiteral("qa"); }))
        << field->text().toStdString();
    // A hardware keyboard types too.
    QTest::keyClicks(field, QStringLiteral("z"));
    EXPECT_EQ(field->text(), QStringLiteral("qaz"));

    // Not an address: the message shows, clear of the keyboard, the field still in view.
    QTest::keyClick(field, Qt::Key_Return);
    advance(1.0, 0.05);
    ASSERT_TRUE(card->alertLabel);
    EXPECT_DOUBLE_EQ(platform::ui::alpha(card->alertLabel), 1.0);
    EXPECT_TRUE(im->isVisible());
    const QRect keyboardNow = im->keyboardRectangle().toAlignedRect();
    for (QWidget* w : {static_cast<QWidget*>(field), static_cast<QWidget*>(card->alertLabel.data())}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(screenRect.contains(globalRect(w)));
        EXPECT_FALSE(globalRect(w).intersects(keyboardNow))
            << "bottom " << globalRect(w).bottom() << ", keyboard top " << keyboardNow.top();
    }
}

// A key clicked with the mouse (a kiosk with a pointer, not a touch screen)
// types too; the keyboard's window goes before the application object, so
// the program ends without an abort (the run's exit status shows it).
TEST_F(OnScreenKeyboardTest, AKeyClickedWithTheMouseTypesAndTheKeyboardEndsBeforeTheApplication) {
    Card* card = openEntry({"email"}, QStringLiteral("Email"), screenRect);
    ASSERT_TRUE(card);
    QLineEdit* field = card->state()->input.textfield;
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    QInputMethod* im = QGuiApplication::inputMethod();
    ASSERT_TRUE(testsupport::spinUntil([&] { return im->isVisible() && !im->keyboardRectangle().isEmpty(); }))
        << "the on-screen keyboard did not come up";
    advance(1.0, 0.05);
    QQuickWindow* panel = keyboardWindow();
    ASSERT_TRUE(panel);
    QQuickItem* key = findKey(panel->contentItem(), QStringLiteral("w"));
    ASSERT_TRUE(key);
    const QPoint at = key->mapToScene(QPointF(key->width() / 2, key->height() / 2)).toPoint();
    QTest::mouseClick(panel, Qt::LeftButton, {}, at);
    EXPECT_TRUE(testsupport::spinUntil([&] { return field->text() == QStringLiteral("w"); })) << field->text().toStdString();
}

// Every key the keyboard shows lies whole inside its window, and the window
// on the screen: none is squeezed to nothing or cut at the screen's edges.
TEST_F(OnScreenKeyboardTest, EveryKeyOfTheKeyboardIsWholeOnTheScreen) {
    SCOPED_TRACE(screenName());
    Card* card = openEntry({"email"}, QStringLiteral("Email"), screenRect);
    ASSERT_TRUE(card);
    QLineEdit* field = card->state()->input.textfield;
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    QInputMethod* im = QGuiApplication::inputMethod();
    ASSERT_TRUE(testsupport::spinUntil([&] { return im->isVisible() && !im->keyboardRectangle().isEmpty(); }))
        << "the on-screen keyboard did not come up";
    QQuickWindow* panel = keyboardWindow();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(screenRect.contains(panel->geometry()));
    const QRectF inside(QPointF(0, 0), QSizeF(panel->size()));
    const auto sceneRect = [](QQuickItem* key) { return key->mapRectToScene(QRectF(0, 0, key->width(), key->height())); };
    const auto whole = [&](QQuickItem* key) {
        const QRectF r = sceneRect(key);
        return r.width() >= 1 && r.height() >= 1 && inside.contains(r);
    };
    std::vector<QQuickItem*> keys;
    testsupport::spinUntil([&] {
        advance(0.05, 0.05);
        keys.clear();
        collectKeys(panel->contentItem(), keys);
        return keys.size() >= 30 && std::all_of(keys.begin(), keys.end(), whole);
    });
    EXPECT_GE(keys.size(), 30u);
    // The keys at the rows' ends: shift, the symbols key, enter.
    for (const char* type : {"ShiftKey_", "SymbolModeKey_", "EnterKey_", "BackspaceKey_"})
        EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [&](QQuickItem* k) {
            return QByteArray(k->metaObject()->className()).startsWith(type);
        })) << type;
    for (QQuickItem* key : keys) {
        const QRectF r = sceneRect(key);
        EXPECT_TRUE(whole(key)) << key->metaObject()->className() << " '" << key->property("text").toString().toStdString()
                                << "' at " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height()
                                << " in a window " << panel->width() << " wide";
    }
}

// Before any keyboard shows, the entry's Send button is whole: inside the
// window and nothing drawn over any part of it.
TEST_F(OnScreenKeyboardTest, TheEntrysSendButtonIsWholeBeforeAnyKeyboardShows) {
    SCOPED_TRACE(screenName());
    Card* card = openEntry({"email"}, QStringLiteral("Email"), screenRect);
    ASSERT_TRUE(card);
    QAbstractButton* send = nullptr;
    for (auto* b : window->findChildren<QAbstractButton*>())
        if (b->accessibleName() == QStringLiteral("Send") && b->isVisible()) send = b;
    ASSERT_TRUE(send);
    const QRect sendRect(send->mapTo(window, QPoint(0, 0)), send->size());
    EXPECT_TRUE(window->rect().contains(sendRect));
    for (const QPoint at : {sendRect.center(), sendRect.topLeft() + QPoint(sendRect.width() / 2, sendRect.height() - 4),
                            sendRect.topLeft() + QPoint(sendRect.width() / 2, 3)}) {
        QWidget* shown = window->childAt(at);
        EXPECT_TRUE(shown == send || send->isAncestorOf(shown))
            << "at " << at.x() << "," << at.y() << " of " << sendRect.y() << ".." << sendRect.bottom() << ": "
            << (shown ? shown->metaObject()->className() : "nothing") << " '"
            << (shown ? shown->objectName().toStdString() : std::string()) << "'";
    }
}

// The phone field has the program's own keypad: no on-screen keyboard comes
// up over it, and the field and its message stay above the keypad.
TEST_F(OnScreenKeyboardTest, ThePhoneKeypadTakesThePlaceOfTheKeyboardAndStaysClearOfTheField) {
    SCOPED_TRACE(screenName());
    Card* card = openEntry({"sms"}, QStringLiteral("Text"), screenRect);
    ASSERT_TRUE(card);
    QLineEdit* field = card->state()->input.textfield;
    field->clearFocus();
    drainMain();
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    QWidget* keypad = platform::ui::inputView(field);
    ASSERT_TRUE(keypad);
    ASSERT_TRUE(testsupport::spinUntil([&] { return keypad->isVisible(); }));
    QTest::keyClicks(field, QStringLiteral("12"));
    QTest::keyClick(field, Qt::Key_Return);
    advance(1.0, 0.05);
    EXPECT_FALSE(QGuiApplication::inputMethod()->isVisible());
    ASSERT_TRUE(card->alertLabel);
    EXPECT_DOUBLE_EQ(platform::ui::alpha(card->alertLabel), 1.0);
    for (QWidget* w : {static_cast<QWidget*>(field), static_cast<QWidget*>(card->alertLabel.data())}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_TRUE(screenRect.contains(globalRect(w)));
        EXPECT_FALSE(globalRect(w).intersects(globalRect(keypad)))
            << "bottom " << globalRect(w).bottom() << ", keypad top " << globalRect(keypad).top();
    }
}

namespace {

// The visible Send of the entry.
QAbstractButton* sendButton(QWidget* window) {
    for (auto* b : window->findChildren<QAbstractButton*>())
        if (b->accessibleName() == QStringLiteral("Send") && b->isVisible()) return b;
    return nullptr;
}

// A tap where a finger would land: on whatever the window shows at the centre
// of the widget, which must be the widget itself.
void tapAsShown(QWidget* window, QWidget* widget) {
    const QPoint at = widget->mapTo(window, widget->rect().center());
    QWidget* shown = window->childAt(at);
    ASSERT_TRUE(shown == widget || widget->isAncestorOf(shown))
        << "at " << at.x() << "," << at.y() << " the window shows " << (shown ? shown->metaObject()->className() : "nothing") << " '"
        << (shown ? shown->objectName().toStdString() : std::string()) << "'";
    QTest::mouseClick(shown, Qt::LeftButton, {}, shown->mapFrom(window, at));
}

}  // namespace

// The e-mail entry opens with the keyboard up, no tap on the field needed,
// and its Send above the keyboard, where a tap sends the typed address.
TEST_F(OnScreenKeyboardTest, TheEmailEntryOpensWithTheKeyboardAndSendAboveIt) {
    SCOPED_TRACE(screenName());
    Card* card = openEntry({"email"}, QStringLiteral("Email"), screenRect);
    ASSERT_TRUE(card);
    QLineEdit* field = card->state()->input.textfield;
    QInputMethod* im = QGuiApplication::inputMethod();
    ASSERT_TRUE(testsupport::spinUntil([&] { return im->isVisible() && !im->keyboardRectangle().isEmpty(); }))
        << "the on-screen keyboard did not come up with the entry";
    advance(1.0, 0.05);
    EXPECT_TRUE(field->hasFocus());
    QAbstractButton* send = sendButton(window);
    ASSERT_TRUE(send);
    const QRect keyboard = im->keyboardRectangle().toAlignedRect();
    EXPECT_TRUE(screenRect.contains(globalRect(send)));
    EXPECT_FALSE(globalRect(send).intersects(keyboard)) << "Send " << globalRect(send).y() << ".." << globalRect(send).bottom()
                                                         << ", keyboard top " << keyboard.top();
    QTest::keyClicks(field, QStringLiteral("guest@example.com"));
    ASSERT_NO_FATAL_FAILURE(tapAsShown(window, send));
    advance(1.0, 0.05);
    ASSERT_TRUE(card->state());
    EXPECT_EQ(card->state()->kind, Card::State::Kind::confirmingInput);
    EXPECT_EQ(card->state()->input.text, QStringLiteral("guest@example.com"));
}

// A touch-only guest types a number on the keypad and taps Send, which lies
// above the keypad: the number comes to its confirmation.
TEST_F(OnScreenKeyboardTest, APhoneNumberTappedOnTheKeypadIsSentWithTheSendAboveTheKeypad) {
    SCOPED_TRACE(screenName());
    Card* card = openEntry({"sms"}, QStringLiteral("Text"), screenRect);
    ASSERT_TRUE(card);
    QLineEdit* field = card->state()->input.textfield;
    auto* keypad = qobject_cast<PhoneNumberInputView*>(platform::ui::inputView(field));
    ASSERT_TRUE(keypad);
    ASSERT_TRUE(testsupport::spinUntil([&] { return keypad->isVisible(); })) << "no keypad with the entry";
    advance(1.0, 0.05);
    ASSERT_NO_FATAL_FAILURE(tapAsShown(window, keypad->plusButton()));
    for (const QChar digit : QStringLiteral("12025550143"))
        ASSERT_NO_FATAL_FAILURE(tapAsShown(window, keypad->numericButtons()[size_t(digit.digitValue())]));
    EXPECT_TRUE(field->text().startsWith(QStringLiteral("+1"))) << field->text().toStdString();
    QAbstractButton* send = sendButton(window);
    ASSERT_TRUE(send);
    EXPECT_TRUE(screenRect.contains(globalRect(send)));
    EXPECT_FALSE(globalRect(send).intersects(globalRect(keypad)))
        << "Send " << globalRect(send).y() << ".." << globalRect(send).bottom() << ", keypad top " << globalRect(keypad).top();
    ASSERT_NO_FATAL_FAILURE(tapAsShown(window, send));
    advance(1.0, 0.05);
    ASSERT_TRUE(card->state());
    EXPECT_EQ(card->state()->kind, Card::State::Kind::confirmingInput);
    EXPECT_EQ(card->state()->input.phoneNumberE164, QStringLiteral("+12025550143"));
    // The keypad went with the entry, and Send with it back to its place.
    EXPECT_FALSE(keypad->isVisible());
}
