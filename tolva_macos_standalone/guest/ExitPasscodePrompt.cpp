#include "guest/ExitPasscodePrompt.h"

#include "session/ExitPasscode.h"
#include "session/LocalizedStrings.h"
#include "services/Presenter.h"
#include "services/ServiceSeams.h"
#include "platform/devices/Authenticator.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/AlertController.h"
#include "session/Current.h"
#include "support/WLog.h"

#include <QPointer>

namespace tolva {
namespace {

using platform::ui::AlertController;

QString reasonText() { return localizedString(QStringLiteral("Please enter passcode to exit the event")); }

platform::ui::ViewController* topScreen(platform::ui::ViewController* presenter) {
    platform::ui::ViewController* top = presenter ? presenter : (Presenter::shared() ? Presenter::shared()->screen() : nullptr);
    while (top && top->presentedViewController()) top = top->presentedViewController();
    return top;
}

// The first answer only: the alert and the authentication each answer once,
// and this keeps it so whatever path calls.
std::function<void(bool)> once(std::function<void(bool)> outcome) {
    auto pending = std::make_shared<std::function<void(bool)>>(std::move(outcome));
    return [pending](bool accepted) {
        if (!*pending) return;
        const auto call = std::move(*pending);
        *pending = nullptr;
        call(accepted);
    };
}

QString typedText(AlertController* alert) {
    if (!alert || alert->textFields().isEmpty()) return QString();
    return alert->textFields().first()->text();
}

// The first line of an alert that asks again after a wrong answer.
QString withRetryLine(const char* retryLine, const QString& message) {
    return localizedString(QString::fromLatin1(retryLine)) + QStringLiteral("\n\n") + message;
}

// The custom passcode's alert; a wrong passcode says so and asks again,
// until it is right or the operator cancels.
void askPasscode(QPointer<platform::ui::ViewController> over, std::function<void(bool)> outcome, bool retry) {
    if (!over) {
        outcome(false);
        return;
    }
    const QString help =
        localizedString(QStringLiteral("If you forget your passcode you can find it on the Devices & Uploads page of the website"));
    auto* alert = new AlertController(reasonText(), retry ? withRetryLine("Wrong passcode. Try again.", help) : help);
    // Typed as a password: bystanders at the kiosk see no passcode.
    alert->addTextField({QString(), QString(), true, false});
    alert->addAction({localizedString(QStringLiteral("OK")), AlertController::ActionStyle::defaultStyle,
                      [over, outcome](AlertController* a) {
                          // The account's passcode as it is when OK is pressed.
                          if (a && exitPasscodeMatches(typedText(a))) return outcome(true);
                          WLog(QStringLiteral("ExitPasscodePrompt: wrong passcode, asking again"));
                          askPasscode(over, outcome, true);
                      }});
    alert->addAction({localizedString(QStringLiteral("Cancel")), AlertController::ActionStyle::cancel,
                      [outcome](AlertController*) { outcome(false); }});
    over->present(alert, true);
}

// The device owner's password; a wrong one says so and asks again.
void askDeviceOwner(QPointer<platform::ui::ViewController> over, std::function<void(bool)> outcome,
                    std::shared_ptr<const platform::Authenticator> authenticator, bool retry) {
    // Without a way to authenticate the exit is refused: the guest stays.
    if (!over || !authenticator || !authenticator->canEvaluate()) {
        WLog(QStringLiteral("ExitPasscodePrompt: device-owner authentication unavailable, exit refused"));
        outcome(false);
        return;
    }
    // Name the account whose password this is: the operator may not know
    // which of the machine's users the program runs as.
    const QString user = authenticator->userName();
    const QString message = formatLocalized(
        QStringLiteral("Type the password of %1$@, the user account this computer runs the program as."),
        {QStringLiteral("\u201c") + user + QStringLiteral("\u201d")});
    auto* alert = new AlertController(reasonText(), retry ? withRetryLine("Wrong password. Try again.", message) : message);
    alert->addTextField({formatLocalized(QStringLiteral("Password of %1$@"), {user}), QString(), true, false});
    alert->addAction({localizedString(QStringLiteral("OK")), AlertController::ActionStyle::defaultStyle,
                      [over, outcome, authenticator](AlertController* a) {
                          const QString secret = typedText(a);
                          if (a && !a->textFields().isEmpty()) a->textFields().first()->clear();
                          // The service may take seconds (its delay after a
                          // failure): it runs off the main thread.
                          platform::DispatchQueue::global()->async([over, outcome, authenticator, secret] {
                              const bool accepted = authenticator->authenticate(secret);
                              platform::DispatchQueue::main()->async([over, outcome, authenticator, accepted] {
                                  if (accepted) return outcome(true);
                                  WLog(QStringLiteral("ExitPasscodePrompt: wrong device-owner password, asking again"));
                                  askDeviceOwner(over, outcome, authenticator, true);
                              });
                          });
                      }});
    alert->addAction({localizedString(QStringLiteral("Cancel")), AlertController::ActionStyle::cancel,
                      [outcome](AlertController*) { outcome(false); }});
    over->present(alert, true);
}

}  // namespace

ExitPasscodePrompt::ExitPasscodePrompt(std::shared_ptr<const platform::Authenticator> authenticator)
    : authenticator_(std::move(authenticator)) {}

void ExitPasscodePrompt::installSeam() {
    ServiceSeams::shared().promptExitPasscode = ExitPasscodePrompt(std::make_shared<platform::PamAuthenticator>());
}

void ExitPasscodePrompt::operator()(platform::ui::ViewController* presenter, std::function<void(bool)> outcome) const {
    auto answer = once(std::move(outcome));
    // Kiosk mode: the event is left from the website only.
    if (const auto settings = Current::deviceSettings(); settings && settings->kioskMode) {
        WLog(QStringLiteral("ExitPasscodePrompt: kiosk mode, exit refused"));
        answer(false);
        return;
    }
    platform::ui::ViewController* over = topScreen(presenter);
    if (const auto global = Current::deviceSettingsGlobal();
        global && global->exitEventPasscode && !global->exitEventPasscode->isEmpty()) {
        askPasscode(over, std::move(answer), false);
        return;
    }
    askDeviceOwner(over, std::move(answer), authenticator_, false);
}

}  // namespace tolva
