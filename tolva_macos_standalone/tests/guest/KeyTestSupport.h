#pragma once
// Key presses sent straight to a widget, as typing on a keyboard does.

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

namespace keytest {

inline void keyClick(QWidget* w, int key, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &release);
}

inline void keyClicks(QWidget* w, const QString& text) {
    for (const QChar c : text)
        keyClick(w, c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A') : int(c.unicode()), QString(c));
}

}  // namespace keytest
