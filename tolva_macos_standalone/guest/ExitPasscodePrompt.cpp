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
        askPasscode(over, std::move(answer));
        return;
    }
    askDeviceOwner(over, std::move(answer));
}

void ExitPasscodePrompt::askPasscode(platform::ui::ViewController* over, std::function<void(bool)> outcome) const {
    if (!over) {
        outcome(false);
        return;
    }
    auto* alert = new AlertController(
        reasonText(),
        localizedString(QStringLiteral("If you forget your passcode you can find it on the Devices & Uploads page of the website")));
    // Typed as a password: bystanders at the kiosk see no passcode.
    alert->addTextField({QString(), QString(), true, false});
    alert->addAction({localizedString(QStringLiteral("OK")), AlertController::ActionStyle::defaultStyle,
                      [outcome](AlertController* a) {
                          // The account's passcode as it is when OK is pressed.
                          outcome(a && exitPasscodeMatches(typedText(a)));
                      }});
    alert->addAction({localizedString(QStringLiteral("Cancel")), AlertController::ActionStyle::cancel,
                      [outcome](AlertController*) { outcome(false); }});
    over->present(alert, true);
}

void ExitPasscodePrompt::askDeviceOwner(platform::ui::ViewController* over, std::function<void(bool)> outcome) const {
    // Without a way to authenticate the exit is refused: the guest stays.
    if (!over || !authenticator_ || !authenticator_->canEvaluate()) {
        WLog(QStringLiteral("ExitPasscodePrompt: device-owner authentication unavailable, exit refused"));
        outcome(false);
        return;
    }
    // Name the account whose password this is: the operator may not know
    // which of the machine's users the program runs as.
    const QString user = authenticator_->userName();
    auto* alert = new AlertController(
        reasonText(), formatLocalized(QStringLiteral("Type the password of %1$@, the user account this computer runs the program as."),
                                      {QStringLiteral("\u201c") + user + QStringLiteral("\u201d")}));
    alert->addTextField({formatLocalized(QStringLiteral("Password of %1$@"), {user}), QString(), true, false});
    const std::shared_ptr<const platform::Authenticator> authenticator = authenticator_;
    alert->addAction({localizedString(QStringLiteral("OK")), AlertController::ActionStyle::defaultStyle,
                      [outcome, authenticator](AlertController* a) {
                          const QString secret = typedText(a);
                          if (a && !a->textFields().isEmpty()) a->textFields().first()->clear();
                          // The service may take seconds (its delay after a
                          // failure): it runs off the main thread.
                          platform::DispatchQueue::global()->async([outcome, authenticator, secret] {
                              const bool accepted = authenticator->authenticate(secret);
                              platform::DispatchQueue::main()->async([outcome, accepted] { outcome(accepted); });
                          });
                      }});
    alert->addAction({localizedString(QStringLiteral("Cancel")), AlertController::ActionStyle::cancel,
                      [outcome](AlertController*) { outcome(false); }});
    over->present(alert, true);
}

}  // namespace tolva
