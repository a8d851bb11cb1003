#include "platform/ui/Keyboard.h"

#include "platform/foundation/NotificationCenter.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWidget>
#include <QWindow>
#include <QCoreApplication>
#include <QMetaObject>
#include <QUrl>

#include <algorithm>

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

// The keyboard's layouts weigh a key at 160 and a function key (shift, enter)
// at one and a half keys' width: their rows of ten keys need 1600 pixels. On
// a narrower screen a row does not fit and the layout squeezes the function
// keys at its ends to nothing, drawn cut at the screen's edges. Each layout's
// key weight is brought down to what its width holds, one key to spare.
constexpr double keysPerRow = 10;
constexpr char designWeightKey[] = "tolvaDesignKeyWeight";
constexpr char watchedKey[] = "tolvaKeyWeightWatched";
constexpr char relayoutPendingKey[] = "tolvaRelayoutPending";

bool derivesFrom(const QQuickItem* item, const char* typePrefix) {
    for (const QMetaObject* m = item->metaObject(); m; m = m->superClass())
        if (QByteArray(m->className()).startsWith(typePrefix)) return true;
    return false;
}
bool isKeyboardLayout(const QQuickItem* item) { return derivesFrom(item, "KeyboardLayout_"); }
bool isKey(const QQuickItem* item) { return derivesFrom(item, "BaseKey_"); }

void fitKeyWeight(QQuickItem* layout) {
    QVariant design = layout->property(designWeightKey);
    if (!design.isValid()) {
        design = layout->property("keyWeight");
        layout->setProperty(designWeightKey, design);
    }
    const double weight = design.toDouble();
    if (weight <= 0 || layout->width() <= 0) return;
    const double fitted = std::min(weight, layout->width() / (keysPerRow + 1));
    if (layout->property("keyWeight").toDouble() != fitted) layout->setProperty("keyWeight", fitted);
}

void polishTree(QQuickItem* item) {
    item->polish();
    for (QQuickItem* child : item->childItems()) polishTree(child);
}

// The function keys' widths follow a letter key's width, which the rows set
// while they lay themselves out; the rows do not take the change then and
// keep those keys at no width. Once a key's width changes, the layout's rows
// are laid out again (until the widths settle).
void relayoutLater(QQuickItem* key) {
    QQuickItem* layout = key->parentItem();
    while (layout && !isKeyboardLayout(layout)) layout = layout->parentItem();
    if (!layout || layout->property(relayoutPendingKey).toBool()) return;
    layout->setProperty(relayoutPendingKey, true);
    QPointer<QQuickItem> pending(layout);
    QMetaObject::invokeMethod(
        layout,
        [pending] {
            if (!pending) return;
            pending->setProperty(relayoutPendingKey, false);
            polishTree(pending);
        },
        Qt::QueuedConnection);
}

// Fits the layouts under the item, now and as the keyboard loads others
// (a change of mode or language) or changes width.
void fitKeyWeights(QQuickItem* item) {
    if (!item) return;
    if (!item->property(watchedKey).toBool()) {
        item->setProperty(watchedKey, true);
        QPointer<QQuickItem> watched(item);
        QObject::connect(item, &QQuickItem::childrenChanged, item, [watched] { fitKeyWeights(watched); });
        if (isKeyboardLayout(item))
            QObject::connect(item, &QQuickItem::widthChanged, item, [watched] {
                if (watched) fitKeyWeight(watched);
            });
        else if (isKey(item))
            QObject::connect(item, &QQuickItem::widthChanged, item, [watched] {
                if (watched) relayoutLater(watched);
            });
    }
    if (isKeyboardLayout(item)) fitKeyWeight(item);
    for (QQuickItem* child : item->childItems()) fitKeyWeights(child);
}

void fitKeyboardWindows() {
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->inherits("QQuickView")) fitKeyWeights(static_cast<QQuickWindow*>(window)->contentItem());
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
        fitKeyboardWindows();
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
