// The modal alert's layout and presets, and the modal presenter's rate limits
// and pairing prompts (one per request, answered once, password hidden).
#include "shell/ModalPresenter.h"
#include "tests/widgets/UiTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Keyboard.h"
#include "session/Current.h"
#include "widgets/ModalAlert.h"
#include "widgets/RoundedButton.h"
#include "widgets/StyleHelpers.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

using namespace tolva;
using TarnwellCore::TWLCameraAuthenticationContext;

namespace {
using PresenterTest = ManualClockTest;

// Exercises the modal alert, the presenter that answers posted notifications with screens, and the
// keyboard handling of presented alerts. The context built here stands for a camera's pairing
// request: its three closures write down whether it was cancelled or answered with a user and
// password or a code. They hold the list by reference, so it has to outlive the request and any
// prompt that may still answer it. The presenter tests hand in their own function in place of real
// presentation and move a manual clock, while the keyboard tests present alerts on a root
// controller in an offscreen window.
std::shared_ptr<TWLCameraAuthenticationContext> context(QStringList& answers) {
    return std::make_shared<TWLCameraAuthenticationContext>(
        QString("Canon"), QString("EOS"), QString("1"), TarnwellCore::TWLCameraAuthenticationType::FourDigitNumericCode, false,
        [&answers] { answers << "cancel"; },
        [&answers](const QString& u, const QString& p) { answers << "user " + u + " " + p; },
        [&answers](const QString& c) { answers << "code " + c; });
}
}  // namespace

TEST(ModalAlertTest, LayoutStylesAndCloseButton) {
    ModalAlert alert("Title", QString("Body"), QString("Above"), std::nullopt,
                     QList<ModalAlert::Button>{{"One", {}}, {"Two", {}}});
    // Set before the first call of view(), which builds the widgets. The close button is still
    // created and merely hidden, as the checks below show.
    alert.hasCloseButton = false;
    alert.view();
    EXPECT_FALSE(alert.view()->findChild<QLabel*>("alertTextAboveImage"));  // no image: no text above it
    EXPECT_EQ(alert.view()->findChild<QLabel*>("alertBody")->text(), "Body");
    ASSERT_TRUE(alert.closeButton);
    EXPECT_TRUE(alert.closeButton->isHidden());
    ASSERT_EQ(alert.builtButtons().size(), 2);
    EXPECT_NE(alert.builtButtons()[0]->styleSheet(), alert.builtButtons()[1]->styleSheet());

    ModalAlert single("T", std::nullopt, std::nullopt, std::nullopt, QList<ModalAlert::Button>{{"Only", {}}});
    single.view();
    // A lone button gets the brand colour, whereas two buttons differ from each other in style.
    // The colour is compared in its form with alpha, the way it is written in the style sheet.
    EXPECT_TRUE(single.builtButtons()[0]->styleSheet().contains(accountBrandColor3().name(QColor::HexArgb)));
}

TEST(ModalAlertTest, PresetsReportTheirAnswerAndAReleasedAlertDoesNothing) {
    // Empty until the preset calls back, so a missing answer is not mistaken for a refusal. The
    // first button is the one that declines.
    std::optional<bool> answer;
    auto* beta = ModalAlert::betaFeatureConfirm([&](bool ok) { answer = ok; });
    beta->view();
    beta->builtButtons()[0]->click();
    EXPECT_EQ(answer, false);
    delete beta;
    auto* again = ModalAlert::tryAgainInAMoment();
    again->view();
    EXPECT_EQ(again->view()->findChild<QLabel*>("alertBody")->text(), "Please try again in a moment.");
    // A QPointer turns null when its object is destroyed, which shows below that the buttons go
    // together with their alert.
    QPointer<RoundedButton> button = again->builtButtons()[0];
    delete again;
    EXPECT_TRUE(button.isNull());

    DeviceSettings settings;
    // The preset's button changes the current device settings, so some must be in place before it
    // is clicked. They are cleared at the end because they are shared by the whole program.
    Current::setDeviceSettings(settings);
    std::optional<QSize> told;
    ModalAlert::liveviewSizeSeam() = [&](QSize s) { told = s; };
    auto* fit = ModalAlert::needsLiveviewAspectFit();
    fit->view();
    EXPECT_EQ(fit->buttonAxis, Qt::Vertical);
    fit->builtButtons()[0]->click();
    EXPECT_TRUE(Current::deviceSettings()->videoPreviewAspectFit);
    EXPECT_EQ(told, QSize(10, 10));
    delete fit;
    // The function stored here refers to a local variable, so it is taken out before that variable
    // goes out of scope.
    ModalAlert::liveviewSizeSeam() = {};
    Current::setDeviceSettings(std::nullopt);
}

TEST_F(PresenterTest, RateLimitsPresetsToOncePer15Seconds) {
    int shown = 0;
    bool accept = false;
    // Stands in for presenting the screen. The return value tells the presenter whether the screen
    // was taken. Nothing shows it here, so it is disposed of at once, and refused attempts are
    // counted too.
    ModalPresenter presenter([&](platform::ui::ViewController* screen) {
        ++shown;
        screen->deleteLater();
        return accept;
    });
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(ModalPresenter::cameraNeedsSetToJPG);  // refused: tries again next time
    advance(1);
    accept = true;
    center.post(ModalPresenter::cameraNeedsSetToJPG);
    advance(5);
    center.post(ModalPresenter::cameraNeedsSetToJPG);
    // The refusal at 0 s did not start the waiting time, so the post at 1 s got through. The one
    // at 6 s came 5 s after that and was dropped, which leaves two attempts.
    EXPECT_EQ(shown, 2);
    // Brings the clock to 17 s, 16 s after the accepted alert and so past the limit of 15.
    advance(11);
    center.post(ModalPresenter::cameraNeedsSetToJPG);
    EXPECT_EQ(shown, 3);
}

TEST_F(PresenterTest, OnePromptPerRequestAnsweredOnceWithThePasswordHidden) {
    QList<platform::ui::AlertController*> prompts;
    auto keep = [&](platform::ui::ViewController* screen) {
        prompts << qobject_cast<platform::ui::AlertController*>(screen);
        return true;
    };
    // Two presenters listen to the same notification centre at once. A single request must still
    // bring up a single prompt, which the size check after the post confirms.
    ModalPresenter root(keep), cameraSettings(keep);
    QStringList answers;
    auto request = context(answers);
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(ModalPresenter::cameraPairingShowUserPassword, nullptr,
                {{ModalPresenter::authContextKey, QVariant::fromValue(request)}});
    ASSERT_EQ(prompts.size(), 1);
    auto* prompt = prompts[0];
    ASSERT_EQ(prompt->textFields().size(), 0);  // built with its view
    prompt->view();
    ASSERT_EQ(prompt->textFields().size(), 2);
    EXPECT_EQ(prompt->textFields()[1]->echoMode(), QLineEdit::Password);
    prompt->textFields()[0]->setText("admin");
    prompt->textFields()[1]->setText("s3cret");
    prompt->trigger(0);
    // A second answer to a prompt that has already been answered. It must leave no entry, so the
    // list below holds the first one alone.
    prompt->trigger(1);
    advance(1);
    EXPECT_EQ(answers, QStringList({"user admin s3cret"}));

    // A numeric request once the first prompt has gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The call above carries out pending deleteLater requests, which removes the first prompt. The
    // new request then finds no other prompt open.
    QStringList codes;
    auto numeric = context(codes);
    center.post(ModalPresenter::cameraPairingShowNumericPasscode, nullptr,
                {{ModalPresenter::authContextKey, QVariant::fromValue(numeric)}});
    ASSERT_EQ(prompts.size(), 2);
    prompts[1]->view();
    prompts[1]->textFields()[0]->setText("1234");
    prompts[1]->trigger(0);
    advance(1);
    EXPECT_EQ(codes, QStringList({"code 1234"}));
    // Without a context nothing is shown.
    center.post(ModalPresenter::cameraPairingShowNumericPasscode);
    // Still the two earlier prompts: a notification that carries no request adds none.
    EXPECT_EQ(prompts.size(), 2);
}

namespace {
class AlertKeysTest : public OffscreenScreenTest {
protected:
    static void escape(QWidget* to) {
        // Sent straight to the given widget without regard to focus, so each case decides where
        // the key press arrives.
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(to, &e);
    }
};
}  // namespace

// Escape answers an alert with its cancel action (or its only action), from
// its field or wherever the focus is in the window, and stays put for an
// alert with neither; Return in its field runs the default action. The
// program's modal alert closes on Escape as on its close button.
TEST_F(AlertKeysTest, EscapeCancelsAndReturnConfirms) {
    using platform::ui::AlertController;
    enum class Key { escapeInField, escapeAtWindow, returnInField };
    const struct {
        QList<AlertController::ActionStyle> styles;
        Key key;
        int ran;  // -1: none, the alert stays
    } cases[] = {
        {{AlertController::ActionStyle::defaultStyle, AlertController::ActionStyle::cancel}, Key::escapeInField, 1},
        {{AlertController::ActionStyle::defaultStyle, AlertController::ActionStyle::cancel}, Key::escapeAtWindow, 1},
        {{AlertController::ActionStyle::defaultStyle, AlertController::ActionStyle::cancel}, Key::returnInField, 0},
        {{AlertController::ActionStyle::defaultStyle}, Key::escapeAtWindow, 0},
        {{AlertController::ActionStyle::defaultStyle, AlertController::ActionStyle::destructive}, Key::escapeAtWindow, -1},
    };
    for (const auto& c : cases) {
        int ran = -1;
        auto* alert = new AlertController("Title", "Message");
        alert->addTextField({});
        // Each action is titled with its index and stores it when it runs. The index is captured
        // by value because the loop goes on counting, and the result by reference so that it can
        // be read afterwards.
        for (int i = 0; i < c.styles.size(); ++i) alert->addAction({QString::number(i), c.styles[i], [&ran, i](AlertController*) { ran = i; }});
        root.present(alert, false);
        advance(0.5);
        // The fields exist once the view has been built, so they are fetched after the alert is
        // presented.
        QLineEdit* field = alert->textFields().first();
        switch (c.key) {
        case Key::escapeInField: escape(field); break;
        case Key::escapeAtWindow: escape(&window); break;
        case Key::returnInField: {
            QKeyEvent e(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(field, &e);
            break;
        }
        }
        advance(0.5);
        EXPECT_EQ(ran, c.ran) << int(c.key) << " " << c.styles.size();
        EXPECT_EQ(root.presentedViewController() == nullptr, c.ran >= 0);
        // An alert that nothing answered is still up and would be in the way of the next case,
        // which presents on the same root.
        if (root.presentedViewController()) root.presentedViewController()->dismiss(false);
        advance(0.5);
    }

    for (const bool hasClose : {true, false}) {
        auto* modal = ModalAlert::tryAgainInAMoment();
        // Has to be chosen before the alert is presented, as the close button is set up along with
        // the view. Without one, Escape leaves the alert open.
        modal->hasCloseButton = hasClose;
        root.present(modal, false);
        advance(0.5);
        escape(&window);
        advance(0.5);
        EXPECT_EQ(root.presentedViewController() == nullptr, hasClose);
        if (root.presentedViewController()) root.presentedViewController()->dismiss(false);
        advance(0.5);
    }
}

// A prompt stays clear of the on-screen keyboard: its panel moves into the
// room above the keyboard while it shows, and back when it hides.
TEST_F(AlertKeysTest, APromptSitsAboveTheOnScreenKeyboard) {
    using platform::ui::AlertController;
    auto* alert = new AlertController("Passcode to exit events", "Guests need it to leave the event.");
    alert->addTextField({});
    alert->addAction({"Set Passcode", AlertController::ActionStyle::defaultStyle, {}});
    alert->addAction({"Cancel", AlertController::ActionStyle::cancel, {}});
    root.present(alert, false);
    advance(0.5);
    QWidget* panel = alert->view()->findChild<QWidget*>("alertPanel");
    ASSERT_TRUE(panel);
    // Worked out anew at each call because the panel moves, and in window coordinates so that it
    // can be compared with the keyboard's rectangle.
    const auto panelInWindow = [&] { return QRect(panel->mapTo(&window, QPoint(0, 0)), panel->size()); };
    const QRect centred = panelInWindow();
    // The second keyboard reaches 60 pixels above the middle of the window, so a panel left in the
    // centre would be covered. It comes up without a hide in between, so the panel has to adjust
    // from where the first one left it.
    for (const int keyboardHeight : {window.height() / 3, window.height() / 2 + 60}) {
        SCOPED_TRACE(keyboardHeight);
        const QRect keyboard(0, window.height() - keyboardHeight, window.width(), keyboardHeight);
        platform::ui::postKeyboardWillShow(keyboard);
        advance(0.5);
        EXPECT_LE(panelInWindow().bottom(), keyboard.top()) << "panel " << panelInWindow().bottom() << " keyboard " << keyboard.top();
        // Making room for the keyboard must not push the panel out at the top.
        EXPECT_GE(panelInWindow().top(), 0);
    }
    platform::ui::postKeyboardWillHide();
    advance(0.5);
    EXPECT_EQ(panelInWindow(), centred);
    alert->dismiss(false);
    advance(0.5);
}
