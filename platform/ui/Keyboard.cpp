#include "platform/ui/Keyboard.h"

#include "platform/foundation/NotificationCenter.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QWidget>
#include <QWindow>
#include <QCoreApplication>
#include <QMetaObject>
#include <QUrl>

namespace platform::ui {

namespace {

QVariantMap animationInfo() {
    QVariantMap info;
    info[keyboardAnimationCurveUserInfoKey] = 7;
    info[keyboardAnimationDurationUserInfoKey] = 0.25;
    return info;
}

QRect inFocusWindow(const QRect& screenRect) {
    QWindow* window = QGuiApplication::focusWindow();
    return window ? screenRect.translated(-window->mapToGlobal(QPoint(0, 0))) : screenRect;
}

}  // namespace

void postKeyboardWillShow(const QRect& windowFrame) {
    QVariantMap info = animationInfo();
    info[keyboardFrameEndUserInfoKey] = windowFrame;
    NotificationCenter::defaultCenter().post(keyboardWillShowNotification, nullptr, info);
}

void postKeyboardWillHide() {
    NotificationCenter::defaultCenter().post(keyboardWillHideNotification, nullptr, animationInfo());
}

QRect keyboardFrameIn(const QWidget* window) {
    QInputMethod* im = QGuiApplication::inputMethod();
    if (!im || !im->isVisible() || !window) return {};
    const QRect screenRect = im->keyboardRectangle().toAlignedRect();
    if (screenRect.isEmpty()) return {};
    return screenRect.translated(-window->mapToGlobal(QPoint(0, 0)));
}

void startKeyboardNotifications() {
    static bool started = false;
    if (started || !QGuiApplication::inputMethod()) return;
    started = true;
    QInputMethod* im = QGuiApplication::inputMethod();
    // The panel tells its frame after it shows: a show is posted once the
    // frame is known, again when it changes, and a hide once.
    auto update = [im] {
        static QRect posted;
        const QRect frame = im->isVisible() ? inFocusWindow(im->keyboardRectangle().toAlignedRect()) : QRect();
        if (frame == posted) return;
        posted = frame;
        if (frame.isEmpty()) postKeyboardWillHide();
        else postKeyboardWillShow(frame);
    };
    QObject::connect(im, &QInputMethod::visibleChanged, update);
    QObject::connect(im, &QInputMethod::keyboardRectangleChanged, update);
}

void endOnScreenKeyboard() {
    if (!QGuiApplication::instance()) return;
    if (QInputMethod* im = QGuiApplication::inputMethod()) im->hide();
    // The keyboard's own windows are the Qt Quick views among the top-level
    // windows (the program's screens are widgets): their scenes go now.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->inherits("QQuickView")) continue;
        window->hide();
        QMetaObject::invokeMethod(window, "setSource", Qt::DirectConnection, Q_ARG(QUrl, QUrl()));
        window->destroy();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace platform::ui
