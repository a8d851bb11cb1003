// The exit-passcode prompt offscreen: kiosk mode refuses, the custom passcode
// is typed hidden and compared exactly (up to Unicode normal form), and the
// device owner authenticates through real PAM on a service of the test's
// own; a wrong answer says so and asks again; whatever cannot ask refuses.
#include "services/ServiceSeams.h"
#include "guest/ExitPasscodePrompt.h"
#include "model/DeviceSettings.h"
#include "model/DeviceSettingsGlobal.h"
#include "operator/EventMenuViewController.h"
#include "platform/devices/Authenticator.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ViewController.h"
#include "session/Current.h"
#include "testsupport/PamService.h"
#include "tests/widgets/UiTestSupport.h"
#include "widgets/RoundedButton.h"

#include <QApplication>
#include <QTemporaryDir>

using namespace tolva;
using platform::ui::AlertController;

namespace {

// These tests run ExitPasscodePrompt against a bare host controller, then read the alert it
// presents, type into it and count how often its callback runs. The password defined here is
// handed to a PAM service of the fixture's, and the authenticator checks typed text against that
// service. The passcode sits in the shared Current state, so a test stores it before it invokes
// the prompt; with none stored, or an empty one, the prompt asks for the owner's password instead.
// The last test plugs the prompt into the event menu through ServiceSeams and follows its exit
// button and the current event.
const QString ownerPassword = QStringLiteral("owner pw");

class ExitPromptTest : public OffscreenUiTest {
protected:
    void SetUp() override {
        OffscreenUiTest::SetUp();
        host.view()->resize(1024, 768);
        host.view()->show();
        // pam is a member, so it already exists when SetUp runs; its directory is what leads the
        // lookup to the test's own service.
        auth = std::make_shared<platform::PamAuthenticator>(testsupport::PamService::name, QStringLiteral("operator"),
                                                            pam.confDir());
    }
    void TearDown() override {
        host.view()->hide();
        OffscreenUiTest::TearDown();
    }
    // Replaces the whole global settings object with a default one that carries this passcode. An
    // empty string counts as no passcode.
    void setPasscode(std::optional<QString> passcode) {
        DeviceSettingsGlobal global;
        global.exitEventPasscode = std::move(passcode);
        Current::setDeviceSettingsGlobal(global);
    }
    // The alert on screen that has not answered yet.
    AlertController* openAlert() {
        // The cast gives null both when nothing is presented and when something other than an
        // alert is. The answered() check keeps an alert that has taken its answer from passing for
        // a new question.
        auto* alert = qobject_cast<AlertController*>(host.presentedViewController());
        return alert && !alert->answered() ? alert : nullptr;
    }
    // Asks, and answers the alert that comes up with `typed` and OK (or
    // Cancel); a wrong answer brings the alert back saying so, which is
    // cancelled (`askedAgain`). The outcome, once it has arrived.
    std::optional<bool> ask(std::shared_ptr<platform::Authenticator> authenticator, std::optional<QString> typed,
                            int* outcomes = nullptr, bool* askedAgain = nullptr) {
        // Stays empty if the callback never runs, and an empty optional equals neither true nor
        // false, so callers can tell silence from refusal.
        std::optional<bool> result;
        int calls = 0;
        ExitPasscodePrompt{std::move(authenticator)}(&host, [&](bool accepted) {
            ++calls;
            result = accepted;
        });
        if (askedAgain) *askedAgain = false;
        // Without an alert the prompt has decided by itself and there is nothing to type.
        if (auto* alert = openAlert()) {
            EXPECT_EQ(alert->textFields().size(), 1);
            EXPECT_EQ(alert->textFields().first()->echoMode(), QLineEdit::Password);
            if (typed) alert->textFields().first()->setText(*typed);
            // Action 0 is OK and action 1 is Cancel. An empty string still presses OK; only
            // std::nullopt cancels.
            alert->trigger(typed ? 0 : 1);
            advance(1);
            // Either ending stops the wait: the callback has run, or a new alert is up. Waiting
            // for the callback alone would time out on a wrong answer, which brings no outcome
            // yet.
            EXPECT_TRUE(waitForCondition([&] { return calls > 0 || openAlert(); }, 20000));
            if (auto* again = openAlert()) {
                EXPECT_TRUE(again->message().startsWith("Wrong ")) << again->message().toStdString();
                EXPECT_EQ(calls, 0);
                if (askedAgain) *askedAgain = true;
                // The refusal reaches the callback through this Cancel, so a wrong answer also
                // ends with one call and false.
                again->trigger(1);
                advance(1);
            }
        }
        // Gives a second, unwanted callback the chance to show up in the count.
        advance(1);
        if (outcomes) *outcomes = calls;
        else EXPECT_LE(calls, 1);
        return result;
    }

    testsupport::PamService pam{ownerPassword};
    std::shared_ptr<platform::PamAuthenticator> auth;
    platform::ui::ViewController host;
};

TEST_F(ExitPromptTest, KioskModeRefusesWithoutAsking) {
    DeviceSettings settings;
    settings.kioskMode = true;
    Current::setDeviceSettings(settings);
    // With a passcode stored the prompt would have something to ask for, so the refusal has to
    // come from kiosk mode.
    setPasscode(QStringLiteral("1234"));
    std::optional<bool> result;
    ExitPasscodePrompt{auth}(&host, [&](bool accepted) { result = accepted; });
    // Checked without running the event loop: the refusal has to arrive within the call itself.
    EXPECT_EQ(result, false);
    EXPECT_FALSE(host.presentedViewController());
}

TEST_F(ExitPromptTest, TheCustomPasscodeIsTypedHiddenAndComparedExactly) {
    // Stored composed, as four characters. The second case types five, an e followed by U+0301,
    // and matches only once both are in one normal form. Letter case and the accent still count,
    // as the two cases after it show.
    setPasscode(QStringLiteral("Caf\u00e9"));
    const struct {
        std::optional<QString> typed;  // none: Cancel
        bool accepted;
    } cases[] = {
        {QStringLiteral("Caf\u00e9"), true},
        {QStringLiteral("Cafe\u0301"), true},  // decomposed accent
        {QStringLiteral("caf\u00e9"), false},
        {QStringLiteral("Cafe"), false},
        {QString(), false},
        {std::nullopt, false},
        // The device owner's password does not open a passcode prompt.
        {ownerPassword, false},
    };
    for (const auto& c : cases) {
        int calls = 0;
        bool askedAgain = false;
        const auto result = ask(auth, c.typed, &calls, &askedAgain);
        // A wrong passcode and Cancel both give one call and false; askedAgain is what tells them
        // apart.
        EXPECT_EQ(calls, 1) << c.typed.value_or("cancel").toStdString();
        EXPECT_EQ(result, c.accepted) << c.typed.value_or("cancel").toStdString();
        // A wrong passcode says so and asks again; Cancel ends the prompt.
        EXPECT_EQ(askedAgain, c.typed && !c.accepted) << c.typed.value_or("cancel").toStdString();
        EXPECT_FALSE(host.presentedViewController());
    }
}

TEST_F(ExitPromptTest, ThePasscodeAlertSaysWhereToFindIt) {
    setPasscode(QStringLiteral("1234"));
    ExitPasscodePrompt{auth}(&host, [](bool) {});
    auto* alert = qobject_cast<AlertController*>(host.presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), "Please enter passcode to exit the event");
    EXPECT_EQ(alert->message(), "If you forget your passcode you can find it on the Devices & Uploads page of the website");
    ASSERT_EQ(alert->actions().size(), 2);
    EXPECT_EQ(alert->actions()[0].title, "OK");
    EXPECT_EQ(alert->actions()[1].style, AlertController::ActionStyle::cancel);
}

TEST_F(ExitPromptTest, TheDeviceOwnerPromptNamesWhosePasswordItAsksFor) {
    setPasscode(QString());
    ExitPasscodePrompt{auth}(&host, [](bool) {});
    auto* alert = qobject_cast<AlertController*>(host.presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->alertTitle(), "Please enter passcode to exit the event");
    // The name shown is the user the authenticator was built with in SetUp.
    EXPECT_EQ(alert->message(), "Type the password of \u201coperator\u201d, the user account this computer runs the program as.");
    ASSERT_EQ(alert->textFields().size(), 1);
    EXPECT_EQ(alert->textFields().first()->placeholderText(), "Password of operator");
    alert->trigger(1);
    advance(1);
}

TEST_F(ExitPromptTest, WithoutAPasscodeTheDeviceOwnerAuthenticates) {
    // Shared settings not loaded, then loaded with an empty passcode.
    for (const bool loaded : {false, true}) {
        if (loaded) setPasscode(QString());
        // Starts as true so that the check for false passes only if ask() has written to it.
        bool askedAgain = true;
        EXPECT_EQ(ask(auth, ownerPassword, nullptr, &askedAgain), true) << loaded;
        EXPECT_FALSE(askedAgain);
        EXPECT_EQ(ask(auth, QStringLiteral("owner PW"), nullptr, &askedAgain), false) << loaded;
        EXPECT_TRUE(askedAgain);
        // An empty password is submitted with OK, while the next line presses Cancel; both end in
        // refusal.
        EXPECT_EQ(ask(auth, QString()), false) << loaded;
        EXPECT_EQ(ask(auth, std::nullopt), false) << loaded;
    }
}

TEST_F(ExitPromptTest, UnavailableAuthenticationFailsClosed) {
    // The directory exists but is empty, so it holds no configuration for the service name.
    QTemporaryDir noRules;
    const struct {
        const char* what;
        std::shared_ptr<platform::Authenticator> authenticator;
    } cases[] = {
        {"no service", std::make_shared<platform::PamAuthenticator>(testsupport::PamService::name, QStringLiteral("operator"),
                                                                    noRules.path())},
        {"no user", std::make_shared<platform::PamAuthenticator>(testsupport::PamService::name, QString(), pam.confDir())},
        {"none", nullptr},
    };
    for (const auto& c : cases) {
        std::optional<bool> result;
        ExitPasscodePrompt{c.authenticator}(&host, [&](bool accepted) { result = accepted; });
        EXPECT_EQ(result, false) << c.what;
        // No question is shown when its answer could not be checked.
        EXPECT_FALSE(host.presentedViewController()) << c.what;
    }
}

TEST_F(ExitPromptTest, TheEventMenuReEnablesItsExitOnRefusalAndLeavesOnSuccess) {
    ServiceSeams::shared().promptExitPasscode = ExitPasscodePrompt(auth);
    Current::setEventId(QStringLiteral("ev1"));
    auto* menu = new EventMenuViewController(QStringLiteral("ev1"), nullptr);
    host.present(menu, false);
    advance(1);
    ASSERT_TRUE(menu->exitButton);
    // A QPointer, because leaving the event may destroy the menu and its button; the wait below
    // tests it for null first.
    QPointer<RoundedButton> exit = menu->exitButton;
    exit->click();
    EXPECT_FALSE(exit->isEnabled());
    // openAlert() looks at what the host presents, which is the menu here; the menu presents the
    // alert itself.
    const auto openAlertOfMenu = [&]() -> AlertController* {
        auto* a = qobject_cast<AlertController*>(menu->presentedViewController());
        return a && !a->answered() ? a : nullptr;
    };
    auto* alert = openAlertOfMenu();
    ASSERT_TRUE(alert);
    alert->trigger(1);  // Cancel
    advance(1);
    ASSERT_TRUE(waitForCondition([&] { return exit && exit->isEnabled(); }, 20000));
    EXPECT_EQ(Current::eventId(), QString("ev1"));

    // A wrong password says so and asks again; the right one then leaves.
    exit->click();
    alert = openAlertOfMenu();
    ASSERT_TRUE(alert);
    alert->textFields().first()->setText(QStringLiteral("guess"));
    alert->trigger(0);
    advance(1);
    // The first alert is answered by now, so one found here must be the repeated question.
    ASSERT_TRUE(waitForCondition([&] { return openAlertOfMenu() != nullptr; }, 20000));
    alert = openAlertOfMenu();
    EXPECT_TRUE(alert->message().startsWith("Wrong password. Try again.")) << alert->message().toStdString();
    // The prompt has not reported an outcome yet, so the button stays disabled between the two
    // attempts.
    EXPECT_FALSE(exit->isEnabled());
    EXPECT_EQ(Current::eventId(), QString("ev1"));
    alert->textFields().first()->setText(ownerPassword);
    alert->trigger(0);
    advance(1);
    // Leaving shows as the current event id being cleared.
    ASSERT_TRUE(waitForCondition([&] { return !Current::eventId(); }, 20000));
}

}  // namespace
