/*
 * Builds a one-button error alert, presents it on the given screen and returns without waiting for
 * an answer, so the caller's closure runs later, from the OK action. The screen must not be null.
 */
#include "widgets/CheckInternetAlert.h"

#include "session/LocalizedStrings.h"
#include "platform/ui/AlertController.h"

namespace tolva {

platform::ui::ViewController* showCheckInternetAlert(platform::ui::ViewController* screen,
                                                     std::function<void()> onOK) {
    using platform::ui::AlertController;
    auto* alert = new AlertController(
        localizedString("Error"),
        localizedString("Please check your internet connection by opening our webpage in Safari, and try again. If "
                        "you continue to have this problem please contact support."));
    alert->addAction({localizedString("OK"), AlertController::ActionStyle::cancel,
                      [onOK = std::move(onOK)](AlertController*) {
                          // An empty closure is accepted; OK then has nothing further to run.
                          if (onOK) onOK();
                      }});
    screen->present(alert, true);
    return alert;
}

}  // namespace tolva
