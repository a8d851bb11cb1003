#include "platform/ui/Keyboard.h"

#include "platform/foundation/NotificationCenter.h"

#include <QGuiApplication>
#include <QInputMethod>

namespace platform::ui {

void startKeyboardNotifications() {
    static bool started = false;
    if (started || !QGuiApplication::inputMethod()) return;
    started = true;
    QInputMethod* im = QGuiApplication::inputMethod();
    QObject::connect(im, &QInputMethod::visibleChanged, [im] {
        QVariantMap info;
        info[keyboardAnimationCurveUserInfoKey] = 7;
        info[keyboardAnimationDurationUserInfoKey] = 0.25;
        if (im->isVisible()) {
            info[keyboardFrameEndUserInfoKey] = im->keyboardRectangle().toRect();
            NotificationCenter::defaultCenter().post(keyboardWillShowNotification, nullptr, info);
        } else {
            NotificationCenter::defaultCenter().post(keyboardWillHideNotification, nullptr, info);
        }
    });
}

}  // namespace platform::ui
