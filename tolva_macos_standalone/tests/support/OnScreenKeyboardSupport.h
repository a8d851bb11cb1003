#pragma once
// The on-screen keyboard in tests under a display: its window and its keys.
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace keyboardtest {

// The keyboard's window while it shows.
inline QQuickWindow* keyboardWindow() {
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (auto* quick = qobject_cast<QQuickWindow*>(w); quick && quick->isVisible()) return quick;
    return nullptr;
}

// The visible key of the keyboard that types the given text.
inline QQuickItem* findKey(QQuickItem* item, const QString& text) {
    if (!item || !item->isVisible()) return nullptr;
    const QByteArray type = item->metaObject()->className();
    if (type.startsWith("Key_") && item->property("text").toString() == text && item->width() > 0) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findKey(child, text)) return found;
    return nullptr;
}

// Clicks the keys of `text` on the keyboard's window; false when one is missing.
inline bool clickKeys(const QString& text) {
    QQuickWindow* panel = keyboardWindow();
    if (!panel) return false;
    for (const QChar c : text) {
        QQuickItem* key = findKey(panel->contentItem(), QString(c));
        if (!key) return false;
        QTest::mouseClick(panel, Qt::LeftButton, {}, key->mapToScene(QPointF(key->width() / 2, key->height() / 2)).toPoint());
    }
    return true;
}

}  // namespace keyboardtest
