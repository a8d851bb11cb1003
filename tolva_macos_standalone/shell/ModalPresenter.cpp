/*
 * Turns notifications from the camera and gallery code into alerts and screens. The constructor
 * subscribes one small handler per notification, and each handler hands what it builds to
 * presentBlock_, whose answer tells whether it was presented. Two camera alerts are held back for
 * a while after they were shown, and pairing prompts are limited to one per request across all
 * presenters.
 */
#include "shell/ModalPresenter.h"

#include "guest/GalleryViewController.h"
#include "session/Current.h"
#include "session/LocalizedStrings.h"
#include "support/WLog.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/AlertController.h"
#include "widgets/ModalAlert.h"

#include <QSet>
#include <cmath>

namespace tolva {
namespace {
constexpr double rateLimitSec = 15.0;

// Pairing requests that have a prompt on screen, program-wide.
QSet<const TarnwellCore::TWLCameraAuthenticationContext*>& promptedRequests() {
    static QSet<const TarnwellCore::TWLCameraAuthenticationContext*> set;
    return set;
}

// The distance is taken without its sign, so a clock that was set back cannot block an alert for
// long. For an alert shown at 10:00:00, 10:00:14 is recent and 10:00:15 no longer is, as the limit
// itself is excluded.
bool recently(const std::optional<QDateTime>& date) {
    if (!date) return false;
    const QDateTime now = platform::Clock::shared().currentDate();
    return std::fabs(double(date->msecsTo(now)) / 1000.0) < rateLimitSec;
}
}  // namespace

ModalPresenter::ModalPresenter(PresentBlock presentBlock) : presentBlock_(std::move(presentBlock)) {
    auto& center = platform::NotificationCenter::defaultCenter();
    QPointer<ModalPresenter> self(this);
    auto on = [&](const QString& name, std::function<void(ModalPresenter*, const platform::Notification&)> fn) {
        // fn is copied into the observer because the one passed in ends with this call. self turns
        // null when the presenter is destroyed, so a late notification is ignored. The tokens are
        // kept for the destructor, which removes the observers.
        tokens_.push_back(center.addObserver(name, nullptr, nullptr, [self, fn](const platform::Notification& n) {
            if (self) fn(self, n);
        }));
    };
    on(cameraNeedsSetToJPG, [](ModalPresenter* p, const platform::Notification&) { p->needsJPGError(); });
    on(cameraPairingShowInteract, [](ModalPresenter* p, const platform::Notification&) { p->showCameraInteractAlert(); });
    on(cameraPairingRemove, [](ModalPresenter* p, const platform::Notification&) {
        if (p->cameraInteractAlert) p->cameraInteractAlert->dismiss(false);
    });
    on(cameraPairingShowNumericPasscode,
       [](ModalPresenter* p, const platform::Notification& n) { p->showPairingPrompt(n, false); });
    on(cameraPairingShowUserPassword,
       [](ModalPresenter* p, const platform::Notification& n) { p->showPairingPrompt(n, true); });
    on(liveviewNeedsAspectFit,
       [](ModalPresenter* p, const platform::Notification&) { p->presentBlock_(ModalAlert::needsLiveviewAspectFit()); });
    on(requiresPhysicalInteraction, [](ModalPresenter* p, const platform::Notification&) {
        p->presentBlock_(ModalAlert::requiresPhysicalInteraction());
    });
    on(showGallery, [](ModalPresenter* p, const platform::Notification& n) { p->showGalleryScreen(n); });
}

void ModalPresenter::showGalleryScreen(const platform::Notification& n) {
    const std::optional<Event> event = Current::event();
    if (!event) return WLog("ModalPresenter: showGallery without a current event");
    const auto source = GalleryViewController::makeDataSource(*event, n.userInfo.value(QStringLiteral("dataSource")).toString(),
                                                              n.userInfo.value(QStringLiteral("openedInGuestContext")).toBool());
    // No data source could be made for what the notification asked, so no gallery is opened.
    if (!source) return;
    auto* gallery = new GalleryViewController(*event, source, nullptr);
    if (!presentBlock_(gallery)) gallery->deleteLater();
}

ModalPresenter::~ModalPresenter() {
    for (auto& t : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(t);
}

void ModalPresenter::needsJPGError() {
    if (recently(lastJPGErrorDate)) return;
    auto* alert = ModalAlert::cameraNotWritingJPGs();
    // The time is noted only when the alert was really presented. A refused one does not use up
    // the 15 seconds, and the next notification may try again at once.
    if (presentBlock_(alert)) lastJPGErrorDate = platform::Clock::shared().currentDate();
    else alert->deleteLater();
}

void ModalPresenter::showCameraInteractAlert() {
    if (recently(lastPairingShowDate)) return;
    auto* alert = ModalAlert::cameraNeedsAttention();
    // Remembered so that cameraPairingRemove can dismiss the alert once the camera no longer waits
    // for the user.
    cameraInteractAlert = alert;
    if (presentBlock_(alert)) lastPairingShowDate = platform::Clock::shared().currentDate();
    else alert->deleteLater();
}

void ModalPresenter::showPairingPrompt(const platform::Notification& n, bool userPassword) {
    using Context = TarnwellCore::TWLCameraAuthenticationContext;
    const QVariant value = n.userInfo.value(authContextKey);
    // A notification without a pairing context ends here, and one with a null context two lines
    // further down; neither leads to a prompt.
    if (!value.canConvert<std::shared_ptr<Context>>()) return;
    const auto context = value.value<std::shared_ptr<Context>>();
    if (!context) return;
    // Another presenter already asks for this request.
    if (promptedRequests().contains(context.get())) return;
    auto* alert = new platform::ui::AlertController(
        localizedString("Connect your camera"),
        localizedString(userPassword ? "Enter the username and password shown on your camera."
                                     : "Enter the passcode shown on your camera."));
    platform::ui::AlertController::TextFieldOptions plain, secret, code;
    secret.secure = true;
    code.numeric = true;
    if (userPassword) {
        alert->addTextField(plain);
        alert->addTextField(secret);
    } else {
        alert->addTextField(code);
    }
    // A plain pointer used only as an identity and never followed. The cleanup below can run when
    // the context is already gone, so it must not need the object.
    const Context* key = context.get();
    // Both actions hold a share of the context, so the request stays alive until the user has
    // answered, even if the sender lets go of it. The text fields come back in the order they were
    // added: user name first, password second.
    alert->addAction({localizedString("Continue"), platform::ui::AlertController::ActionStyle::defaultStyle,
                      [context, userPassword](platform::ui::AlertController* a) {
                          if (!a) return;
                          const auto fields = a->textFields();
                          if (userPassword) {
                              if (fields.size() >= 2) context->submitUserName(fields[0]->text(), fields[1]->text());
                          } else if (!fields.isEmpty()) {
                              context->submitNumericCode(fields[0]->text());
                          }
                      }});
    alert->addAction({localizedString("Cancel"), platform::ui::AlertController::ActionStyle::cancel,
                      [context](platform::ui::AlertController*) { context->submitCancellation(); }});
    // Tied to the alert's destruction rather than to its buttons, so the request is released
    // however the alert ends. The function captures no presenter and therefore still works after
    // this one is gone.
    connect(alert, &QObject::destroyed, [key] { promptedRequests().remove(key); });
    // Entered before presenting, so that the same notification reaching another presenter
    // meanwhile finds the request taken. If presenting is refused, deleting the alert removes the
    // entry again and the request can be prompted for later.
    promptedRequests().insert(key);
    if (!presentBlock_(alert)) {
        WLog("***** WARNING, ModalPresenter - did not try to present camera alert!");
        alert->deleteLater();
    }
}

}  // namespace tolva
